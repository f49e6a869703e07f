// Waits on work that shows its progress as a counter: they go on past the stall limit while the
// counter moves, give up when it stands still or the total is reached, and stop when asked; the
// limits grow with a picture's area beyond 1920x1080.

#include "engine/foundation/nv_wait_progress.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include <time.h>

TEST(WaitProgress, LimitsGrowWithThePicturesArea)
{
    const struct
    {
        int64_t width, height;
        double factor;
    } rows[] = {{0, 0, 1},           {-5, 100, 1},         {640, 360, 1},        {1920, 1080, 1},
                {2560, 1440, 1.7778}, {3840, 2160, 4},      {4096, 2160, 4.2667}, {7680, 4320, 16}};
    for (const auto& row : rows)
        EXPECT_NEAR(NvPictureAreaFactor(row.width, row.height), row.factor, 1e-4)
            << row.width << "x" << row.height;
    EXPECT_EQ(NvScaledWaitMs(5000, 1280, 720), 5000u);
    EXPECT_EQ(NvScaledWaitMs(5000, 3840, 2160), 20000u);
    EXPECT_EQ(NvScaledWaitMs(10000, 7680, 4320), 160000u);
    // A nonsense size cannot wrap the limit round.
    EXPECT_GE(NvScaledWaitMs(10000, int64_t(1) << 40, int64_t(1) << 40), 10000u);
}

TEST(WaitProgress, WorkThatKeepsMovingIsWaitedForPastTheStallLimit)
{
    // Each slice the work moves on by one; it takes 300 slices of 5 ms (1.5 s or more) against a
    // stall limit of 1 s.
    uint64_t counter = 0;
    int slices = 0;
    const auto done = [&](uint32_t ms) {
        std::this_thread::sleep_for(std::chrono::milliseconds(ms));
        ++counter;
        return ++slices >= 300;
    };
    EXPECT_EQ(NvWaitWhileProgressing(done, [&] { return counter; }, 1000, 0, 5), ENvProgressWait::Done);
    EXPECT_EQ(slices, 300);
}

TEST(WaitProgress, WorkStandingStillOrPastTheTotalOrStoppedIsGivenUp)
{
    uint64_t counter = 0;
    const auto never = [](uint32_t ms) {
        std::this_thread::sleep_for(std::chrono::milliseconds(ms));
        return false;
    };
    EXPECT_EQ(NvWaitWhileProgressing(never, [&] { return counter; }, 50, 0, 5), ENvProgressWait::Stalled);

    const auto moving = [&](uint32_t ms) {
        std::this_thread::sleep_for(std::chrono::milliseconds(ms));
        ++counter;
        return false;
    };
    EXPECT_EQ(NvWaitWhileProgressing(moving, [&] { return counter; }, 100000, 100, 5), ENvProgressWait::OverTotal);

    int asked = 0;
    EXPECT_EQ(NvWaitWhileProgressing(moving, [&] { return counter; }, 100000, 0, 5, [&] { return ++asked == 3; }),
              ENvProgressWait::Stopped);
    EXPECT_EQ(asked, 3);

    // Finished work is not waited for at all.
    EXPECT_EQ(NvWaitWhileProgressing([](uint32_t) { return true; }, [&] { return counter; }, 0, 0, 5),
              ENvProgressWait::Done);
}

TEST(WaitProgress, APictureWaitGoesOnWhileDecodingOrDrawingMoves)
{
    // A wait for a picture reads decoding and drawing together: an effect drawn in software with
    // nothing left to decode still shows the picture coming, and with neither moving the wait
    // gives up. The work takes 100 slices of 5 ms (0.5 s or more) against a stall limit of 50 ms.
    const struct
    {
        const char* moving;
        void (*note)();
        ENvProgressWait expected;
    } rows[] = {
        {"decoding", NvNoteMediaProgress, ENvProgressWait::Done},
        {"drawing", NvNoteRenderProgress, ENvProgressWait::Done},
        {"nothing", nullptr, ENvProgressWait::Stalled},
    };
    for (const auto& row : rows) {
        int slices = 0;
        const auto done = [&](uint32_t ms) {
            std::this_thread::sleep_for(std::chrono::milliseconds(ms));
            if (row.note)
                row.note();
            return ++slices >= 100;
        };
        EXPECT_EQ(NvWaitWhileProgressing(done, NvPictureWorkProgress, 50, 0, 5), row.expected) << row.moving;
    }
}

TEST(WaitProgress, ProcessorTimeInsideRenderWorkIsProgressAndBlockingIsNot)
{
    // A thread building a shader's code inside a draw computes for seconds in one call: its
    // processor time counts. One blocked inside a call (a driver that hangs) uses none and adds
    // nothing, nor does work outside a scope.
    const auto cpuNs = [] {
        timespec now{};
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
        return int64_t(now.tv_sec) * 1000000000 + now.tv_nsec;
    };
    const auto compute = [&](int64_t ms) {
        volatile uint64_t sink = 0;
        for (const int64_t start = cpuNs(); cpuNs() - start < ms * 1000000;)
            for (int i = 0; i < 10000; ++i)
                sink = sink + uint64_t(i);
    };
    uint64_t before = NvRenderProgress();
    std::thread([&] {
        const CNvRenderWorkScope working;
        const CNvRenderWorkScope nested; // counted once
        compute(200);
    }).join();
    const uint64_t computed = NvRenderProgress() - before;
    EXPECT_GE(computed, 200u);
    EXPECT_LT(computed, 400u);

    before = NvRenderProgress();
    std::thread([&] {
        {
            const CNvRenderWorkScope working;
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
        }
        compute(200);
    }).join();
    EXPECT_LT(NvRenderProgress() - before, 20u);

    // A running scope counts while it runs, before it ends.
    std::atomic<bool> computed200{false}, seen{false};
    before = NvRenderProgress();
    std::thread running([&] {
        const CNvRenderWorkScope working;
        compute(200);
        computed200 = true;
        while (!seen)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    });
    while (!computed200)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_GE(NvRenderProgress() - before, 200u);
    seen = true;
    running.join();
}

TEST(WaitProgress, ProgressCountsEveryNote)
{
    const uint64_t media = NvMediaProgress();
    const uint64_t render = NvCompletedRenderPasses();
    const uint64_t picture = NvPictureWorkProgress();
    NvNoteMediaProgress();
    NvNoteMediaProgress();
    NvNoteRenderProgress();
    EXPECT_EQ(NvMediaProgress(), media + 2);
    EXPECT_EQ(NvCompletedRenderPasses(), render + 1);
    EXPECT_EQ(NvPictureWorkProgress(), picture + 3);
}
