// The video source driven through its events on "Video Source Thread": playback paced by video
// credits, the seek queue under storms from several threads, stops, and image-grab seeks that are
// always answered. After each scenario: credits taken = returned + operations in flight, and no
// reader is left in use.

#include "engine/foundation/nv_thread.h"
#include "tests/engine/pipeline/pipeline_test_support.h"

#include <random>
#include <thread>

namespace vantrel::test {
namespace {

constexpr int64_t kSecond = 1000000;

class PlaybackAndSeek : public ::testing::Test
{
protected:
    void SetUp() override
    {
        clip = IndexedClip();
        ASSERT_FALSE(clip.isEmpty());
        CNvEngineTimelineDesc description(Resolution(), {25, 1}, 1, 44100, 2, nullptr);
        const int32_t a = description.AddTrack(nullptr);
        const int32_t b = description.AddTrack(nullptr);
        ASSERT_TRUE(description.AddClipToTrack(a, clip, 0, 4 * kSecond, 0, 4 * kSecond, false, &callback, 0));
        // The second track shows the clip 2 s later, from its second half.
        ASSERT_TRUE(description.AddClipToTrack(b, clip, 0, 2 * kSecond, 2 * kSecond, 4 * kSecond, false,
                                               &callback, 0));
        timeline = engine.AddTimeline(description);
        thread.setObjectName(QStringLiteral("Video Source Thread"));
        source = new CNvStreamingVideoSource(&engine);
        source->moveToThread(&thread);
        thread.start();
        engine.source = source;
        CNvObject::postEvent(source, new CNvEvent(NV_VIDEO_SOURCE_EVENT_INIT));
        source->AddTimeline(timeline->EngineTimelineId());
    }
    void TearDown() override
    {
        if (source) {
            Stop();
            CheckBalance();
            engine.source = nullptr;
            source->deleteLater();
        }
        thread.quit();
        thread.wait();
    }

    // A synchronous stop as the state manager sends it; false when the source does not answer.
    bool Stop()
    {
        source->SetStopping(true);
        CNvWaitObject done(true, false);
        CNvObject::postEvent(source, new CNvStreamingSyncRequestEvent(&done, NV_SYNC_REQUEST_STOP, 0));
        const bool answered = done.Wait(30000);
        source->SetStopping(false);
        return answered;
    }
    void CheckBalance()
    {
        source->CallOnSourceThread([this] {
            EXPECT_EQ(source->ReaderPools().InUseTotal(), 0);
            std::string why;
            EXPECT_TRUE(source->ReaderPools().CheckConsistency(&why)) << why;
        });
        EXPECT_EQ(engine.taken.load(), engine.returned.load() + engine.inFlight.load());
    }
    // Waits (bounded) until the predicate holds, letting the source work.
    template <typename Predicate> bool WaitFor(Predicate predicate)
    {
        for (int i = 0; i < 3000; ++i) {
            if (predicate())
                return true;
            NvSleepMilliseconds(5);
        }
        return predicate();
    }
    static int ExpectedIndex(int32_t engineTrack, int64_t t)
    {
        return engineTrack / 2 == 0 ? int(t / 40000)
                                    : (t < 2 * kSecond ? int((t + 2 * kSecond) / 40000) : -1);
    }

    RecordingEngine engine;
    PipelineClipCallback callback;
    QString clip;
    CNvEngineTimeline* timeline = nullptr;
    CNvThread thread;
    CNvStreamingVideoSource* source = nullptr;
};

TEST_F(PlaybackAndSeek, PlaybackPacedByCreditsDeliversEveryTrackAndEnds)
{
    engine.credits = 3;
    CNvObject::postEvent(source,
                         new CNvVideoSourceStartPlaybackEvent(timeline->EngineTimelineId(), 0, 3 * kSecond,
                                                              Resolution(), {25, 1}, nullptr, 0));
    ASSERT_TRUE(WaitFor([this] { return engine.sourceEnds.load() == 1; }));
    const std::vector<RecordingEngine::SOperation> operations = engine.Operations();
    ASSERT_EQ(operations.size(), 75u);
    for (size_t n = 0; n < operations.size(); ++n) {
        EXPECT_EQ(operations[n].operationNumber, n);
        EXPECT_EQ(operations[n].time, int64_t(n) * 40000);
        EXPECT_TRUE(operations[n].root);
    }
    std::map<std::pair<int32_t, int64_t>, int> shown;
    for (const RecordingEngine::SFrame& frame : engine.Frames())
        shown[std::make_pair(frame.track / 2, frame.streamTime)] = frame.index;
    for (int64_t n = 0; n < 75; ++n) {
        const int64_t t = n * 40000;
        EXPECT_EQ(shown[std::make_pair(0, t)], ExpectedIndex(0, t)) << t;
        if (t < 2 * kSecond)
            EXPECT_EQ(shown[std::make_pair(1, t)], ExpectedIndex(2, t)) << t;
        else
            EXPECT_EQ(shown.count(std::make_pair(1, t)), 0u) << t;
    }
    EXPECT_TRUE(WaitFor([this] { return source->IsIdle(); }));
}

TEST_F(PlaybackAndSeek, SeekStormsFromTwoThreadsKeepTheQueueShortAndServeTheLast)
{
    CNvObject::postEvent(source,
                         new CNvVideoSourceStartPlaybackEvent(timeline->EngineTimelineId(), 0, 4 * kSecond,
                                                              Resolution(), {25, 1}, nullptr, 0));
    const int32_t id = timeline->EngineTimelineId();
    // A second timeline: seeks that change timelines make the source walk all its timeline states.
    CNvEngineTimelineDesc otherDescription(Resolution(), {25, 1}, 1, 44100, 2, nullptr);
    ASSERT_TRUE(otherDescription.AddClipToTrack(otherDescription.AddTrack(nullptr), clip, 0, 4 * kSecond, 0,
                                                4 * kSecond, false, &callback, 0));
    const int32_t other = engine.AddTimeline(otherDescription)->EngineTimelineId();
    source->AddTimeline(other);
    std::atomic<bool> go{false};
    const auto storm = [&](uint32_t seed) {
        std::mt19937 random(seed);
        std::uniform_int_distribution<int64_t> frame(0, 99);
        while (!go.load())
            std::this_thread::yield();
        for (int i = 0; i < 100; ++i)
            source->QueueSeekRequest(i % 3 == 0 ? other : id, frame(random) * 40000, 7, Resolution(), 0);
    };
    std::atomic<int> stormsDone{0};
    std::thread first([&] {
        storm(1);
        ++stormsDone;
    });
    std::thread second([&] {
        storm(2);
        ++stormsDone;
    });
    // Timelines are added and removed from here while the source decodes on its thread (from its
    // first operation until both storms are over).
    ASSERT_TRUE(WaitFor([this] { return !engine.Operations().empty(); }));
    go = true;
    for (int i = 0; i < 5000 && (i < 50 || stormsDone.load() < 2); ++i) {
        source->AddTimeline(1000 + i);
        EXPECT_TRUE(source->RemoveTimeline(1000 + i));
    }
    first.join();
    second.join();
    const int64_t last = 37 * 40000;
    source->QueueSeekRequest(id, last, 7, Resolution(), 0);
    const auto lastFramesIn = [&] {
        int found = 0;
        for (const RecordingEngine::SFrame& frame : engine.Frames())
            found += frame.streamTime == last;
        return found >= 2;
    };
    ASSERT_TRUE(WaitFor([&] {
        const auto operations = engine.Operations();
        return !operations.empty() && operations.back().seek && operations.back().time == last &&
               source->SeekQueueLength() == 0 && lastFramesIn();
    }));
    EXPECT_LE(source->SeekQueuePeak(), NV_MAX_QUEUED_SEEKS);
    // The last seek's pictures are the ones its time names.
    std::map<int32_t, int> lastShown;
    for (const RecordingEngine::SFrame& frame : engine.Frames())
        if (frame.streamTime == last)
            lastShown[frame.track / 2] = frame.index;
    EXPECT_EQ(lastShown[0], 37);
    EXPECT_EQ(lastShown[1], 87);
    // Seeking keeps the clips' readers bound; the stop of the tear-down gives them back.
    EXPECT_EQ(engine.taken.load(), engine.returned.load() + engine.inFlight.load());
}

TEST_F(PlaybackAndSeek, AStopInTheMiddleOfASeekStormRepliesAndLeavesNoReaderInUse)
{
    const int32_t id = timeline->EngineTimelineId();
    std::atomic<bool> done{false};
    std::thread storm([&] {
        for (int i = 0; i < 200 && !done.load(); ++i)
            source->QueueSeekRequest(id, (i * 7 % 100) * 40000, 7, Resolution(), 0);
    });
    // Frames still in the processor hold their credits while the stop runs.
    engine.finishOperations = false;
    NvSleepMilliseconds(5);
    EXPECT_TRUE(Stop()) << "the stop was answered";
    done = true;
    storm.join();
    EXPECT_TRUE(Stop());
    CheckBalance();
    // The stand-in processor finishes what it held.
    while (engine.inFlight.load() > 0) {
        --engine.inFlight;
        engine.ReturnVideoCredit();
    }
    CheckBalance();
}

TEST_F(PlaybackAndSeek, ImageGrabSeeksAreAnsweredWhenDroppedStoppedOrPastTheEnd)
{
    engine.credits = 0; // nothing can be served: the queue only fills
    const int32_t id = timeline->EngineTimelineId();
    for (int i = 0; i < 3; ++i)
        source->QueueSeekRequest(id, i * 40000, 7, Resolution(), NV_SEEK_FLAG_IMAGE_GRAB);
    EXPECT_EQ(engine.grabAnswers.load(), 1) << "the oldest was dropped";
    EXPECT_TRUE(Stop());
    EXPECT_EQ(engine.grabAnswers.load(), 3) << "the stop emptied the queue";
    engine.credits = 2;
    source->QueueSeekRequest(id, 60 * kSecond, 7, Resolution(), NV_SEEK_FLAG_IMAGE_GRAB);
    EXPECT_TRUE(WaitFor([this] { return engine.grabAnswers.load() == 4; })) << "past the end";
    source->QueueSeekRequest(9999, 0, 7, Resolution(), NV_SEEK_FLAG_IMAGE_GRAB);
    EXPECT_TRUE(WaitFor([this] { return engine.grabAnswers.load() == 5; })) << "unknown timeline";
    EXPECT_TRUE(WaitFor([this] { return engine.CountStatus(NV_STREAMING_STATUS_SOURCE_NOTICE) == 1; }));
}

} // namespace
} // namespace vantrel::test
