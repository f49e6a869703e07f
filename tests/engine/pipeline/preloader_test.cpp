// The video source's preloader: readers of the next cut opened ahead on "preloader" and reused at
// the cut, the window rules, dropping a plan, and stops that do not wait for a hanging open.

#include "engine/foundation/nv_thread.h"
#include "tests/engine/pipeline/pipeline_test_support.h"
#include "tests/support/capture_stderr.h"

namespace vantrel::test {
namespace {

constexpr int64_t kSecond = 1000000;

class Preloader : public ::testing::Test
{
protected:
    struct SCreation
    {
        CNvString path;
        CNvString thread;
        INvVideoFileReader* reader;
    };

    void SetUp() override
    {
        factory = CNvComPtr<CountingFactory>::Adopt(new CountingFactory(
            [this](const CNvString& path, const CNvVideoReaderOptions&, INvVideoFileReader** out) {
                if (path.contains("hang")) {
                    // On the preloader an open that never ends by itself: only the preloader's
                    // interruption ends it. The source's own open of the file simply fails.
                    if (CNvThread::currentThread()->objectName() != QStringLiteral("preloader"))
                        return NV_E_FAIL;
                    hanging.Set();
                    while (!source->Preloader().Interruption()->IsInterrupted())
                        NvSleepMilliseconds(1);
                    return NV_E_INTERRUPTED;
                }
                auto* reader = new ScriptedReader(6, 30 * kSecond);
                for (int i = 0; i < 750; ++i)
                    reader->script.push_back(i * 40000);
                *out = reader;
                std::lock_guard<std::mutex> lock(mutex);
                creations.push_back({path, CNvThread::currentThread()->objectName(), reader});
                created.Set();
                return NV_NOERROR;
            }));
        source = std::make_unique<CNvStreamingVideoSource>(&engine);
        source->InitializeReaders();
        source->EnsureVideoReaderFactories();
        source->SetVideoReaderFactory(source->ReaderPools().Software(), factory.Get());
        source->SetStreamingFormat(Resolution(), {25, 1}, NV_SOURCE_MODE_PLAYBACK, 0);
    }
    void TearDown() override
    {
        source->Preloader().ResetPreloads();
        source->ReleaseAllClipSourceStates();
        EXPECT_EQ(source->ReaderPools().InUseTotal(), 0);
        std::string why;
        EXPECT_TRUE(source->ReaderPools().CheckConsistency(&why)) << why;
        source.reset();
    }

    // One track: /first.mp4 up to the cut, then `second` until the cut + 3 s.
    CNvEngineTimeline* CutAt(int64_t cut, const QString& second = "/second.mp4")
    {
        CNvEngineTimelineDesc description(Resolution(), {25, 1}, 1, 44100, 2, nullptr);
        const int32_t track = description.AddTrack(nullptr);
        EXPECT_TRUE(description.AddClipToTrack(track, "/first.mp4", 0, cut, 0, cut, false, &callback, 0));
        EXPECT_TRUE(description.AddClipToTrack(track, second, cut, cut + 3 * kSecond, 0, 3 * kSecond, false,
                                               &callback, 0));
        return engine.AddTimeline(description);
    }
    void Step(CNvEngineTimeline* timeline, int64_t t)
    {
        std::vector<SNvDecodedClipFrame> frames;
        ASSERT_TRUE(source->DecodeTimelineStep(timeline, t, t + 40000, 0, &frames));
    }
    // Waits (bounded, so a fault fails instead of hanging) until the worker has made the path's reader.
    bool WaitForCreation(const QString& path)
    {
        for (int i = 0; i < 200; ++i) {
            if (!CreationsOf(path).empty())
                return true;
            created.Wait(50);
        }
        return false;
    }
    std::vector<SCreation> CreationsOf(const QString& path)
    {
        std::lock_guard<std::mutex> lock(mutex);
        std::vector<SCreation> found;
        for (const SCreation& c : creations)
            if (c.path == path)
                found.push_back(c);
        return found;
    }

    RecordingEngine engine;
    PipelineClipCallback callback;
    CNvComPtr<CountingFactory> factory;
    std::unique_ptr<CNvStreamingVideoSource> source;
    std::mutex mutex;
    std::vector<SCreation> creations;
    CNvWaitObject created{false, false};
    CNvWaitObject hanging{true, false};
};

TEST_F(Preloader, ACutThreeSecondsAheadIsOpenedOnThePreloaderAndReusedAtTheCut)
{
    CNvEngineTimeline* timeline = CutAt(5 * kSecond);
    Step(timeline, 2 * kSecond);
    int64_t start = 0, end = 0;
    ASSERT_TRUE(source->Preloader().WindowOf(timeline->EngineTimelineId(), &start, &end));
    EXPECT_EQ(start, 2 * kSecond) << "the window starts now: the cut is less than 5 s away";
    EXPECT_EQ(end, 5 * kSecond);
    EXPECT_EQ(source->Preloader().StateOf(timeline->EngineTimelineId()), NV_PRELOAD_RUNNING);
    for (int64_t t = 2 * kSecond + 40000; t < 5 * kSecond; t += 40000)
        Step(timeline, t);
    ASSERT_TRUE(WaitForCreation("/second.mp4")) << "made before the cut";
    const std::vector<SCreation> before = CreationsOf("/second.mp4");
    ASSERT_EQ(before.size(), 1u);
    EXPECT_EQ(before[0].thread, QStringLiteral("preloader"));
    // Not handed out yet: the reader waits in the preloader until playback reaches its clip.
    EXPECT_EQ(source->ReaderPools().PooledReaders().count(before[0].reader), 0u);
    const int callsBeforeCut = factory->calls;
    Step(timeline, 5 * kSecond);
    EXPECT_EQ(factory->calls, callsBeforeCut) << "no factory call at the cut";
    EXPECT_TRUE(source->ReaderPools().IsInUse(before[0].reader)) << "the preloaded reader serves the clip";
    EXPECT_EQ(source->TimelineState(timeline->EngineTimelineId())->tracks[0].videoReader.Get(),
              before[0].reader);
}

TEST_F(Preloader, CutsTooCloseOrTooFarPlanNothingYet)
{
    // 20 ms ahead: a window under 33,333 µs plans nothing.
    CNvEngineTimeline* close = CutAt(kSecond);
    Step(close, kSecond - 20000);
    EXPECT_EQ(source->Preloader().StateOf(close->EngineTimelineId()), NV_PRELOAD_IDLE);
    EXPECT_TRUE(CreationsOf("/second.mp4").empty());

    // 20 s ahead: planned, but nothing is opened until 5 s before the cut.
    CNvEngineTimeline* far = CutAt(20 * kSecond, "/far.mp4");
    Step(far, 0);
    EXPECT_EQ(source->Preloader().StateOf(far->EngineTimelineId()), NV_PRELOAD_PLANNED);
    Step(far, 14 * kSecond);
    EXPECT_EQ(source->Preloader().StateOf(far->EngineTimelineId()), NV_PRELOAD_PLANNED);
    EXPECT_TRUE(CreationsOf("/far.mp4").empty());
    Step(far, 15 * kSecond);
    EXPECT_EQ(source->Preloader().StateOf(far->EngineTimelineId()), NV_PRELOAD_RUNNING);
    ASSERT_TRUE(WaitForCreation("/far.mp4"));
    ASSERT_EQ(CreationsOf("/far.mp4").size(), 1u);
    EXPECT_EQ(CreationsOf("/far.mp4")[0].thread, QStringLiteral("preloader"));
}

TEST_F(Preloader, JumpingPastTheWindowDropsThePlan)
{
    CNvEngineTimeline* timeline = CutAt(20 * kSecond, "/dropped.mp4");
    Step(timeline, 0);
    ASSERT_EQ(source->Preloader().StateOf(timeline->EngineTimelineId()), NV_PRELOAD_PLANNED);
    Step(timeline, 21 * kSecond);
    EXPECT_EQ(source->Preloader().QueuedCount(), 0u);
    const std::vector<SCreation> made = CreationsOf("/dropped.mp4");
    ASSERT_EQ(made.size(), 1u) << "opened once, by the source itself";
    EXPECT_NE(made[0].thread, QStringLiteral("preloader"));
}

TEST_F(Preloader, AStopWhileTheWorkerHangsInAnOpenReturns)
{
    CNvEngineTimeline* timeline = CutAt(5 * kSecond, "/hang.mp4");
    Step(timeline, 2 * kSecond);
    ASSERT_TRUE(hanging.Wait(10000)) << "the worker is inside the open";
    // What a stop does: the preloader is reset. Its wait raises the interruption first, so the
    // open gives up and the reset returns.
    source->Preloader().ResetPreloads();
    EXPECT_EQ(source->Preloader().QueuedCount(), 0u);
    EXPECT_FALSE(source->Preloader().Interruption()->IsInterrupted()) << "lowered again after the wait";

    // The same open hanging while playback reaches the end of the window.
    hanging.Reset();
    Step(timeline, 2 * kSecond);
    ASSERT_TRUE(hanging.Wait(10000));
    Step(timeline, 6 * kSecond);
    EXPECT_EQ(source->Preloader().StateOf(timeline->EngineTimelineId()), -1) << "the plan was dropped";
}

} // namespace
} // namespace vantrel::test
