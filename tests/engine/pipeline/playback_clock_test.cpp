// The playback clock of the video source: steps by the frame counter, speed segments of a time
// remap, late output making the source jump ahead, pause and resume.

#include "tests/engine/pipeline/pipeline_test_support.h"

namespace vantrel::test {
namespace {

constexpr int64_t kSecond = 1000000;

class PlaybackClock : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // A timeline without clips: the clock is what is measured.
        CNvEngineTimelineDesc description(Resolution(), {25, 1}, 1, 44100, 2, nullptr);
        const int32_t track = description.AddTrack(nullptr);
        // An image clip keeps the timeline 10 s long without reading any file.
        EXPECT_TRUE(description.AddImageClipToTrack(track, ":none", 0, 10 * kSecond, nullptr));
        timeline = engine.AddTimeline(description);
        engine.credits = 1000;
    }
    RecordingEngine engine;
    CNvEngineTimeline* timeline = nullptr;
    CNvStreamingVideoSource source{&engine};
};

TEST_F(PlaybackClock, StepsFollowTheCounterOrTheRemapFactor)
{
    source.StartPlayback(timeline->EngineTimelineId(), 0, 10 * kSecond, Resolution(), {25, 1}, nullptr,
                         NV_PLAYBACK_FLAG_NO_PRELOAD);
    for (int i = 0; i < 3; ++i)
        source.DeliverNextFrame();
    EXPECT_EQ(source.CurrentTime(), 120000);
    EXPECT_EQ(source.FrameCounter(), 3);

    SNvTimeRemapSegment segment;
    segment.inputIn = 0;
    segment.inputOut = 5 * kSecond;
    segment.stepFactor = 2;
    auto remap = CNvComPtr<CNvTimeRemapSegments>::Adopt(new CNvTimeRemapSegments({segment}));
    source.StopStreaming();
    source.StartPlayback(timeline->EngineTimelineId(), 0, 10 * kSecond, Resolution(), {25, 1}, remap.Get(),
                         NV_PLAYBACK_FLAG_NO_PRELOAD);
    source.DeliverNextFrame();
    EXPECT_EQ(source.CurrentTime(), 80000) << "a factor-2 segment steps two frame durations";
    source.DeliverNextFrame();
    EXPECT_EQ(source.CurrentTime(), 160000);
    const std::vector<RecordingEngine::SOperation> operations = engine.Operations();
    ASSERT_GE(operations.size(), 5u);
    EXPECT_EQ(operations[3].time, 0);
    EXPECT_EQ(operations[4].time, 80000);
    source.StopStreaming();
}

TEST_F(PlaybackClock, LateOutputMakesTheSourceJumpAhead)
{
    source.StartPlayback(timeline->EngineTimelineId(), 0, 10 * kSecond, Resolution(), {25, 1}, nullptr,
                         NV_PLAYBACK_FLAG_NO_PRELOAD);
    for (int i = 0; i < 28; ++i)
        source.DeliverNextFrame();
    ASSERT_EQ(source.CurrentTime(), 1120000);
    // Far enough ahead: nothing.
    source.HandleOutputDelay(100000, 1000000);
    EXPECT_EQ(source.FrameCounter(), 28);
    // 200 ms late with the output at 1 s: the source skips to frame 31.
    source.HandleOutputDelay(200000, 1000000);
    EXPECT_EQ(source.FrameCounter(), 31);
    EXPECT_EQ(source.CurrentTime(), 1240000);
    // Near the end the jump stops at the last frame.
    source.HandleOutputDelay(20 * kSecond, 1200000);
    EXPECT_EQ(source.FrameCounter(), 250);
    EXPECT_EQ(source.CurrentTime(), 9960000);
    source.StopStreaming();

    // A playback of 1 s to 5 s stops its jumps at its own last frame, not the timeline's.
    source.StartPlayback(timeline->EngineTimelineId(), kSecond, 5 * kSecond, Resolution(), {25, 1}, nullptr,
                         NV_PLAYBACK_FLAG_NO_PRELOAD);
    for (int i = 0; i < 3; ++i)
        source.DeliverNextFrame();
    source.HandleOutputDelay(20 * kSecond, 1040000);
    EXPECT_EQ(source.FrameCounter(), 100);
    EXPECT_EQ(source.CurrentTime(), 4960000);
    source.StopStreaming();
}

} // namespace
} // namespace vantrel::test
