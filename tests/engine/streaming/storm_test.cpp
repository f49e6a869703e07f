// Storms: threads fire requests into the GUI thread's queue (and a few straight from their own
// thread, which are refused) while the fake components flood the engine with frames, audio blocks,
// credits and statuses. Every request runs, parks or is refused; only legal state sequences reach
// the callback; credits are back at the budget at every notified stop and at the end. Run under
// ThreadSanitizer too.

#include "engine/media/frames/nv_audio_samples.h"
#include "tests/engine/streaming/engine_fixture.h"

#include <random>
#include <thread>

using namespace vantrel::test;

namespace {

// Runs functions posted from other threads on the GUI thread, through the engine's own delivery
// to the GUI thread.
class GuiRunner : public CNvPlatformEventHandler
{
public:
    ~GuiRunner() override { StopDelivery(); }
    void event(CNvEvent* e) override
    {
        if (e->type() == kRunEvent)
            static_cast<RunEvent*>(e)->fn();
    }
};

struct SequenceChecker
{
    int32_t current = 0;
    int32_t before = 0;
    int violations = 0;
    int stopsSeen = 0;

    void Check(const std::vector<std::string>& lines)
    {
        for (const std::string& line : lines) {
            int value = 0;
            if (sscanf(line.c_str(), "cb OnStreamingEngineStateChanged %d", &value) == 1) {
                // A stop that only prepares the next request is not announced, so 3 may follow 3;
                // but a stopped engine is never announced twice.
                const bool known = value == 0 || value == 3 || value == 4 || value == 5;
                if (!known || (value == 0 && current == 0))
                    ++violations;
                before = current;
                current = value;
            } else if (line.rfind("cb OnPlaybackStopped", 0) == 0) {
                ++stopsSeen;
                // Only a playback that was running stops: the notice follows a stop from 3, with or
                // without the state notice (a stop that prepares the next request has none).
                if (!(current == 3 || (current == 0 && before == 3)))
                    ++violations;
            }
        }
    }
};

class StormTest : public EngineTest, public ::testing::WithParamInterface<uint32_t>
{
};

} // namespace

TEST_P(StormTest, RequestsAndComponentTrafficStayConsistent)
{
    Make(GetParam());
    const int32_t ids[2] = {AddTimeline(1280, 720), AddTimeline(1920, 1088)};
    std::atomic<int> creditMismatches{0};
    callback.onStateChanged = [&](int32_t state) {
        if (state == 0 && engine->GetVideoCredits() != engine->GetVideoBudget())
            creditMismatches.fetch_add(1);
    };
    CNvComPtr<INvVideoFrame> frame = SmallFrame();
    CNvComPtr<INvAudioSamples> block;
    engine->GetHostAudioSamplesAllocator()->AllocateAudioSamples(1, 44100, 1024, 2,
                                                                 block.ReleaseAndGetAddressOf());
    ASSERT_TRUE(block);

    constexpr int kRequestsPerThread = 60;
    constexpr int kFloodEvents = 400;
    std::atomic<int> requestsRun{0};
    std::atomic<int> offThreadRefused{0};
    std::atomic<int> requestersDone{0};

    GuiRunner runner;
    std::vector<std::thread> threads;
    for (int t = 0; t < 3; ++t) {
        threads.emplace_back([&, t] {
            std::mt19937 random(1234 + t);
            for (int i = 0; i < kRequestsPerThread; ++i) {
                const int kind = int(random() % 6);
                const int32_t id = ids[random() % 2];
                const int64_t time = int64_t(random() % 10000000);
                if (i % 20 == 19) {
                    // Straight from this thread: refused.
                    if (!Play(id))
                        offThreadRefused.fetch_add(1);
                    continue;
                }
                runner.postEvent(new RunEvent([&, kind, id, time] {
                    switch (kind) {
                    case 0:
                        Play(id, time);
                        break;
                    case 1:
                    case 2:
                        Seek(id, time);
                        break;
                    case 3:
                        Compile(id, time, time + 2000000);
                        break;
                    case 4:
                        engine->Stop(0);
                        break;
                    default:
                        engine->Stop(NV_STOP_FLAG_ASYNC);
                        break;
                    }
                    requestsRun.fetch_add(1);
                }));
                NvSleepMilliseconds(1);
            }
            requestersDone.fetch_add(1);
        });
    }
    // Component floods, each step an event on the component's own thread.
    threads.emplace_back([&] {
        for (int i = 0; i < kFloodEvents; ++i) {
            CNvObject::postEvent(factory.source, new RunEvent([&, i] {
                                     if (factory.source->IsRunning() && engine->TryTakeVideoCredit())
                                         engine->OnProcessedVideoFrame(frame.Get(), i * 40000, nullptr, 7,
                                                                       nullptr, 0);
                                 }));
            CNvObject::postEvent(factory.audio, new RunEvent([&, i] {
                                     if (factory.audio->IsRunning() && engine->TryTakeAudioCredit())
                                         engine->DeliverAudioSamples(block.Get(), i * 23219);
                                 }));
            CNvObject::postEvent(factory.processor, new RunEvent([&, i] {
                                     engine->PostStatus(NV_STREAMING_STATUS_POSITION, 0, i);
                                     engine->PostStatus(NV_STREAMING_STATUS_COMPILE_PROGRESS, i % 100, 0);
                                     const float levels[4] = {0.5f, 0.25f, 0, 0};
                                     engine->NotifyAudioPeakLevels(levels, i);
                                     engine->NotifyVideoOutputDelay(3, i);
                                 }));
            if (i % 50 == 0)
                NvSleepMilliseconds(2);
        }
    });

    ASSERT_TRUE(PumpUntil([&] { return requestersDone.load() == 3; }));
    for (std::thread& thread : threads)
        thread.join();
    FlushComponents();
    ASSERT_TRUE(PumpUntil([&] { return requestsRun.load() == 3 * (kRequestsPerThread - 3); }));
    engine->Stop(0);
    ASSERT_TRUE(PumpUntil([&] { return !engine->StateManager()->IsAsyncStopping(); }));
    engine->Stop(0);
    FlushComponents();
    Deliver();
    callback.onStateChanged = nullptr;

    EXPECT_EQ(offThreadRefused.load(), 9);
    EXPECT_EQ(engine->GetState(), NV_STREAMING_STATE_STOPPED);
    EXPECT_EQ(engine->GetVideoCredits(), 6);
    EXPECT_EQ(engine->GetVideoBudget(), 6);
    EXPECT_EQ(engine->GetAudioCredits(), 14);
    EXPECT_EQ(factory.output->QueuedFrames(), 0);
    EXPECT_EQ(creditMismatches.load(), 0);
    SequenceChecker checker;
    checker.Check(log.With("cb "));
    EXPECT_EQ(checker.violations, 0);
    if (checker.violations != 0)
        for (const std::string& line : log.With("cb O"))
            if (line.find("State") != std::string::npos || line.find("Stopped") != std::string::npos)
                ADD_FAILURE() << line;
    EXPECT_GT(log.Count("cb OnStreamingEngineStateChanged"), 0);
}

INSTANTIATE_TEST_SUITE_P(SyncAndAsyncStops, StormTest,
                         ::testing::Values(0u, uint32_t(NV_ENGINE_FLAG_ASYNC_STOP)));
