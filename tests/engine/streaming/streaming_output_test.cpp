// The streaming output paced by a clock the test moves by hand (shared with its audio output and
// the silent device): the first frame's due time with and without the start-at-once mode, late
// frames skipped or shown without moving the schedule, stops inside a wait, the end notice,
// refused frames, and pacing held until the audio clock runs.

#include "engine/components/nv_streaming_video_frame_info.h"
#include "engine/media/frames/nv_audio_samples.h"
#include "engine/media/frames/nv_host_audio_samples.h"
#include "engine/media/frames/nv_host_video_frame.h"
#include "engine/media/frames/nv_video_frame.h"
#include "engine/project/descriptions/nv_engine_timeline.h"
#include "engine/project/descriptions/nv_engine_timeline_desc.h"
#include "engine/streaming/nv_streaming_output.h"
#include "tests/engine/audio/recording_engine_host.h"
#include "tests/support/capture_stderr.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

using namespace vantrel::test;

namespace {

constexpr int64_t kMs = 1000;

struct SClock
{
    std::atomic<int64_t> now{7000000000};
    NvAudioDeviceClock Function()
    {
        return [this] { return now.load(); };
    }
};

CNvComPtr<INvVideoFrame> Frame()
{
    static CNvComPtr<INvVideoFrameAllocator> allocator = [] {
        CNvComPtr<INvVideoFrameAllocator> a;
        NvCreateHostVideoFrameAllocator(16, a.ReleaseAndGetAddressOf());
        return a;
    }();
    const SNvImagePosition position = {16, 16, 0, 0};
    const SNvRational par = {1, 1}, proxy = {1, 1};
    CNvComPtr<INvVideoFrame> frame;
    allocator->AllocateVideoFrame(NV_PIXFMT_RGBA, &position, &par, &proxy, 0, frame.ReleaseAndGetAddressOf());
    return frame;
}

bool WaitFor(const std::function<bool()>& done, int ms = 20000)
{
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (!done()) {
        if (std::chrono::steady_clock::now() > until)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

class StreamingOutput : public ::testing::Test
{
protected:
    void SetUp() override
    {
        engine.clock = [this] { return (clock.now.load() - startNs) / 1000000; };
        SNvStreamingAudioOutputDevice device;
        device.info = CNvComPtr<CNvAbstractAudioOutputDeviceInfo>::Adopt(new CNvSilentAudioOutputDeviceInfo);
        device.clock = clock.Function();
        output = std::make_unique<CNvStreamingOutput>(&engine, std::move(device));
        output->StartThreads();

        auto d = std::make_unique<CNvEngineTimelineDesc>(SNvVideoResolution{64, 64, 1, 1, 1, 1, 0},
                                                         SNvRational{25, 1}, 1, 44100, 2, nullptr);
        // A clip gives the timeline a duration, so positions up to 10 s are kept.
        d->AddClipToAudioTrack(d->AddAudioTrack(), "ten-seconds.wav", 0, 10000000, 0, 10000000, -1, false, false,
                               nullptr);
        timeline = CNvEngineTimeline::Create(d.get());
    }
    void TearDown() override
    {
        output->StopOutput();
        output->RequestQuit();
        output.reset();
        timeline->Release();
        EXPECT_EQ(engine.videoCreditsBack, queued) << "every queued frame gives its credit back";
    }
    void Start(int64_t streamStart, uint32_t mode)
    {
        startNs = clock.now.load();
        output->StartOutputWithMode(timeline, streamStart, nullptr, mode);
    }
    void Queue(int64_t streamTime)
    {
        ++queued;
        output->QueueFrame(Frame().Get(), streamTime, nullptr);
    }
    // Moves the clock in 1 ms steps until `done` (or `maxMs`), giving the output time to look.
    bool Advance(const std::function<bool()>& done, int64_t maxMs = 3000)
    {
        for (int64_t i = 0; i < maxMs; ++i) {
            if (done())
                return true;
            clock.now += 1000000;
            std::this_thread::sleep_for(std::chrono::microseconds(700));
        }
        return done();
    }
    size_t Shown() { return engine.Presented().size(); }
    // The stream times (ms) of the pictures shown, in order.
    std::vector<int64_t> PresentedTimes()
    {
        std::vector<int64_t> times;
        for (const auto& shown : engine.Presented())
            times.push_back(shown.first / kMs);
        return times;
    }
    int64_t ElapsedMs() const { return (clock.now.load() - startNs) / 1000000; }

    SClock clock;
    int64_t startNs = 0;
    CRecordingEngine engine;
    std::unique_ptr<CNvStreamingOutput> output;
    CNvEngineTimeline* timeline = nullptr;
    int32_t queued = 0;
};

} // namespace

TEST_F(StreamingOutput, FirstFrameIsDueAfterTheStartOffset)
{
    struct SCase
    {
        uint32_t mode;
        int64_t dueMs;
    };
    for (const SCase& c : {SCase{NV_OUTPUT_PACING_NO_AUDIO, 300},
                           SCase{NV_OUTPUT_PACING_NO_AUDIO | NV_OUTPUT_PACING_START_AT_ONCE, 10}}) {
        const size_t before = Shown();
        Start(0, c.mode);
        Queue(0);
        ASSERT_TRUE(Advance([&] { return Shown() > before; }));
        const int64_t shownAt = engine.Presented().back().second;
        EXPECT_GE(shownAt, c.dueMs) << c.mode;
        EXPECT_LE(shownAt, c.dueMs + 40) << c.mode; // the clock moves on while the thread looks
        EXPECT_EQ(timeline->GetCurrentPosition(), 0);
        output->StopOutput();
    }
}

// Behind the clock (a slow consumer, a busy machine) the schedule never moves: a late picture
// gives way to a newer one that is due already, the newest is shown at once, and a far one is
// reported so that the video source jumps ahead. The needle (the pictures shown) keeps the clock.
TEST_F(StreamingOutput, BehindTheClockLatePicturesAreSkippedAndTheScheduleIsKept)
{
    Start(0, NV_OUTPUT_PACING_NO_AUDIO);
    Queue(0);
    ASSERT_TRUE(Advance([&] { return Shown() == 1; })); // at 300 ms
    ASSERT_EQ(output->GetOffset(), 300);

    // 16 ms late: shown at once.
    clock.now = startNs + (300 + 40 + 16) * 1000000LL;
    Queue(40 * kMs);
    ASSERT_TRUE(WaitFor([&] { return Shown() == 2; }));
    EXPECT_EQ(engine.Presented().back().second, 356);

    // Picture 80 is waited for (due at 380 ms) while 120, 160 and 200 queue behind it; then the
    // clock is at 700 ms, as when the machine did not serve the output in time. 80, 120 and 160
    // each have a newer picture due: skipped. 200 is the newest: shown at once, 200 ms late, and
    // reported.
    for (int64_t t : {80, 120, 160, 200})
        Queue(t * kMs);
    clock.now = startNs + 700 * 1000000LL;
    ASSERT_TRUE(WaitFor([&] { return engine.videoCreditsBack == 6; })) << "each picture gives its credit back";
    EXPECT_EQ(PresentedTimes(), (std::vector<int64_t>{0, 40, 200}));
    EXPECT_EQ(engine.Presented().back().second, 700);
    EXPECT_EQ(engine.VideoDelays(), std::vector<int64_t>{200});
    EXPECT_EQ(timeline->GetCurrentPosition(), 200 * kMs);

    // Far behind (900 ms): shown at once all the same; the schedule, and with it the sound's clock,
    // stays where it was.
    clock.now = startNs + (300 + 240 + 900) * 1000000LL;
    Queue(240 * kMs);
    ASSERT_TRUE(WaitFor([&] { return Shown() == 4; }));
    EXPECT_EQ(engine.Presented().back().second, 1440);
    EXPECT_EQ(engine.VideoDelays(), (std::vector<int64_t>{200, 900}));
    EXPECT_EQ(output->GetOffset(), 300) << "the schedule keeps the clock";

    // Back on time: the next picture waits for its due time on the unchanged schedule.
    Queue(1200 * kMs);
    ASSERT_TRUE(Advance([&] { return Shown() == 5; }));
    EXPECT_GE(engine.Presented().back().second, 1500);
    EXPECT_LE(engine.Presented().back().second, 1540);
    EXPECT_EQ(PresentedTimes(), (std::vector<int64_t>{0, 40, 200, 240, 1200}));
}

TEST_F(StreamingOutput, LateFramesAreReportedFromOneHundredMillisecondsWhenAsked)
{
    engine.creationFlags = NV_ENGINE_FLAG_REPORT_LATE_FRAMES;
    engine.state = NV_STREAMING_STATE_PLAYING;
    Start(0, NV_OUTPUT_PACING_NO_AUDIO);
    Queue(0);
    ASSERT_TRUE(Advance([&] { return Shown() == 1; }));

    clock.now = startNs + (300 + 40 + 99) * 1000000LL;
    Queue(40 * kMs);
    ASSERT_TRUE(WaitFor([&] { return Shown() == 2; }));
    EXPECT_TRUE(engine.VideoDelays().empty());
    clock.now = startNs + (300 + 80 + 100) * 1000000LL;
    Queue(80 * kMs);
    ASSERT_TRUE(WaitFor([&] { return Shown() == 3; }));
    ASSERT_EQ(engine.VideoDelays().size(), 1u);
    EXPECT_EQ(engine.VideoDelays().front(), 100);
    EXPECT_EQ(output->GetOffset(), 300) << "reported frames are shown, the schedule kept";
}

TEST_F(StreamingOutput, StopInsideAWaitReturnsEveryCredit)
{
    Start(0, NV_OUTPUT_PACING_NO_AUDIO);
    for (int i = 0; i < 4; ++i)
        Queue(i * 40 * kMs);
    std::this_thread::sleep_for(std::chrono::milliseconds(20)); // the output waits for 300 ms
    EXPECT_EQ(Shown(), 0u);
    output->StopOutput(); // returns although the clock never reaches the due time
    EXPECT_TRUE(output->IsIdle());
    EXPECT_EQ(engine.videoCreditsBack, 4);

    // Idle: frames are refused with their credit.
    Queue(0);
    EXPECT_EQ(engine.videoCreditsBack, 5);
}

TEST_F(StreamingOutput, EndOfStreamRefusesLaterFramesAndGivesOneNotice)
{
    Start(0, NV_OUTPUT_PACING_NO_AUDIO);
    Queue(0);
    std::this_thread::sleep_for(std::chrono::milliseconds(10)); // frame 0 waits for its due time
    output->MarkEndOfStream();
    Queue(40 * kMs); // after the end mark: refused at once
    EXPECT_EQ(engine.videoCreditsBack, 1);
    ASSERT_TRUE(Advance([&] { return engine.playbackEnds == 1; }));
    EXPECT_EQ(Shown(), 1u) << "the last frame is shown before the end notice";
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(engine.playbackEnds, 1);
    EXPECT_EQ(engine.videoCreditsBack, 2);
}

TEST_F(StreamingOutput, FramesBeforeTheStartAreDroppedAndASecondStartChangesNothing)
{
    Start(500 * kMs, NV_OUTPUT_PACING_NO_AUDIO);
    CapturedStderr err;
    Queue(400 * kMs);
    ASSERT_TRUE(WaitFor([&] { return engine.videoCreditsBack == 1; }));
    EXPECT_TRUE(err.Take().contains("Frame's stream time is little than start stream time!"));
    EXPECT_EQ(Shown(), 0u);

    output->StartOutputWithMode(timeline, 0, nullptr, NV_OUTPUT_PACING_NO_AUDIO);
    Queue(400 * kMs); // still before the running playback's start
    ASSERT_TRUE(WaitFor([&] { return engine.videoCreditsBack == 2; }));
    EXPECT_EQ(Shown(), 0u);
}

TEST_F(StreamingOutput, PacingWaitsForTheAudioClock)
{
    Start(0, 0); // audio plays: the audio output's first period starts the clock
    Queue(0);
    Advance([] { return false; }, 400);
    EXPECT_EQ(Shown(), 0u) << "no audio yet, so the clock has not started";

    CNvComPtr<INvAudioSamplesAllocator> allocator;
    NvCreateHostAudioSamplesAllocator(allocator.ReleaseAndGetAddressOf());
    engine.credits -= 8; // as the audio source took them
    for (int i = 0; i < 8; ++i) {
        CNvComPtr<INvAudioSamples> block;
        allocator->AllocateAudioSamples(NV_SAMPLEFMT_S16, 44100, 1024, 2, block.ReleaseAndGetAddressOf());
        block->SetActualSampleCount(1024);
        output->PushAudioSamples(block.Get(), i * 23220);
    }
    ASSERT_TRUE(Advance([&] { return Shown() == 1; }));
    output->StopOutput();
    EXPECT_EQ(engine.credits, 14) << "the audio blocks' credits came back";
}

TEST_F(StreamingOutput, VideoPacesWithoutAnAudioClockThatNeverStarts)
{
    Start(0, 0); // audio expected, but no block ever comes
    Queue(0);
    CapturedStderr err;
    ASSERT_TRUE(Advance([&] { return Shown() == 1; }, 3000));
    const int64_t shownAt = engine.Presented().back().second;
    EXPECT_GE(shownAt, 1000) << "the audio clock is waited for a while";
    EXPECT_LE(shownAt, 1000 + 340) << "then the frame is paced on its own";
    EXPECT_TRUE(err.Take().contains("Audio clock did not start"));
}
