// The video source on clips whose pictures do not sit on a frame grid starting at 0 (muxer start
// delays, a late start, variable frame rates), on MPEG-4 in AVI without presentation times and on
// two MPEG-TS recordings joined into one file: at every output time of seeks, scrubbing and
// playback, each track shows the picture an independent decode shows at the clip's file time (the
// last one starting at or before it), compared by the hash of its planes.

#include "engine/media/readers/nv_av_file_info.h"
#include "tests/engine/pipeline/pipeline_test_support.h"
#include "tests/support/shown_pictures.h"

#include <algorithm>
#include <cctype>
#include <random>

namespace vantrel::test {
namespace {

// One timeline over the clip: track 0 plays it whole at speed 1, track 1 at half speed, so output
// times fall inside its pictures as well as on their starts.
class SourcePictureTimes : public ::testing::TestWithParam<EShownClip>
{
protected:
    void SetUp() override
    {
        const QString path = ShownClip(GetParam());
        ASSERT_FALSE(path.isEmpty());
        pictures = ShownPicturesOf(GetParam());
        ASSERT_GE(pictures.size(), size_t(30));
        SNvAVFileInfo info{};
        ASSERT_TRUE(NvGetAVFileInfo(path, &info, 0, 0, nullptr));
        duration = info.duration;
        ASSERT_GT(duration, pictures.back().time);

        CNvEngineTimelineDesc description(Resolution(), {25, 1}, 1, 44100, 2, nullptr);
        const int32_t plainTrack = description.AddTrack(nullptr);
        const int32_t slowTrack = description.AddTrack(nullptr);
        ASSERT_TRUE(
            description.AddClipToTrack(plainTrack, path, 0, duration, 0, duration, false, &callback, 0));
        ASSERT_TRUE(
            description.AddClipToTrack(slowTrack, path, 0, 2 * duration, 0, duration, false, &callback, 0));
        timeline = engine.AddTimeline(description);
        source = std::make_unique<CNvStreamingVideoSource>(&engine);
        source->InitializeReaders();
    }
    void TearDown() override
    {
        if (source) {
            source->ReleaseAllClipSourceStates();
            EXPECT_EQ(source->ReaderPools().InUseTotal(), 0);
        }
        source.reset();
    }

    // Decodes output time t and checks the picture of each track that shows one.
    void Check(int64_t t, int64_t next)
    {
        SCOPED_TRACE(testing::Message() << "output time " << t);
        std::vector<SNvDecodedClipFrame> frames;
        ASSERT_TRUE(source->DecodeTimelineStep(timeline, t, next, 0, &frames));
        int checked = 0;
        for (const SNvDecodedClipFrame& frame : frames) {
            const bool slow = frame.trackIndex / 2 == 1;
            const int64_t fileTime = std::min(slow ? t / 2 : t, duration - 1);
            const SShownPicture* shown = PictureShownAt(pictures, fileTime);
            EXPECT_EQ(VideoFramePlaneHash(frame.frame.Get()), shown->hash)
                << (slow ? "half speed" : "speed 1") << " track at file time " << fileTime
                << " shows the picture of " << shown->time;
            ++checked;
        }
        EXPECT_EQ(checked, t < duration ? 2 : 1);
    }

    RecordingEngine engine;
    PipelineClipCallback callback;
    std::vector<SShownPicture> pictures;
    int64_t duration = 0;
    CNvEngineTimeline* timeline = nullptr;
    std::unique_ptr<CNvStreamingVideoSource> source;
};

TEST_P(SourcePictureTimes, SeeksShowThePictureOfTheirTime)
{
    source->SetStreamingFormat(Resolution(), {25, 1}, NV_SOURCE_MODE_SEEK, 0);
    // Scrubbing forward over the 25 and the 30 fps grids, then random seeks.
    std::vector<int64_t> times;
    for (int64_t n = 0; CNvStreamingVideoSource::FrameTimeOf(0, n, {30, 1}) < 2 * duration; ++n)
        times.push_back(CNvStreamingVideoSource::FrameTimeOf(0, n, {30, 1}));
    for (int64_t n = 0; n * kShownFrameUs < 2 * duration; ++n)
        times.push_back(n * kShownFrameUs);
    std::vector<int64_t> shuffled = times;
    std::shuffle(shuffled.begin(), shuffled.end(), std::mt19937(3));
    shuffled.resize(60);
    times.insert(times.end(), shuffled.begin(), shuffled.end());
    for (int64_t t : times) {
        Check(t, t);
        if (HasFailure())
            break;
    }
}

TEST_P(SourcePictureTimes, PlaybackShowsThePictureOfEachOutputTime)
{
    source->SetStreamingFormat(Resolution(), {30, 1}, NV_SOURCE_MODE_PLAYBACK, 0);
    for (int64_t n = 0;; ++n) {
        const int64_t t = CNvStreamingVideoSource::FrameTimeOf(0, n, {30, 1});
        if (t >= 2 * duration)
            break;
        Check(t, CNvStreamingVideoSource::FrameTimeOf(0, n + 1, {30, 1}));
        if (HasFailure())
            break;
    }
    EXPECT_EQ(engine.CountStatus(NV_STREAMING_STATUS_TIMELINE_FILE_ERROR), 0);
}

// A 30 fps clip in Matroska (its stamps rounded to milliseconds) on a 30 fps timeline: seeks and
// playback show every picture at its own output time, none twice.
TEST(SourcePictureTimesMillisecondStamps, Every30FpsPictureShowsAtItsOwnOutputTime)
{
    const QString path = ShownMkv30Clip();
    ASSERT_FALSE(path.isEmpty());
    const std::vector<SShownPicture> pictures = DecodeShownPictures(path);
    ASSERT_EQ(pictures.size(), 60u);
    RecordingEngine engine;
    PipelineClipCallback callback;
    CNvEngineTimelineDesc description(Resolution(), {30, 1}, 1, 44100, 2, nullptr);
    const int32_t track = description.AddTrack(nullptr);
    ASSERT_TRUE(description.AddClipToTrack(track, path, 0, 2000000, 0, 2000000, false, &callback, 0));
    CNvEngineTimeline* timeline = engine.AddTimeline(description);
    auto source = std::make_unique<CNvStreamingVideoSource>(&engine);
    source->InitializeReaders();
    for (int32_t mode : {NV_SOURCE_MODE_SEEK, NV_SOURCE_MODE_PLAYBACK}) {
        source->SetStreamingFormat(Resolution(), {30, 1}, mode, 0);
        for (int64_t n = 0; n < 60; ++n) {
            const int64_t t = CNvStreamingVideoSource::FrameTimeOf(0, n, {30, 1});
            std::vector<SNvDecodedClipFrame> frames;
            ASSERT_TRUE(source->DecodeTimelineStep(
                timeline, t, CNvStreamingVideoSource::FrameTimeOf(0, n + 1, {30, 1}), 0, &frames));
            ASSERT_EQ(frames.size(), 1u) << n;
            EXPECT_EQ(VideoFramePlaneHash(frames[0].frame.Get()), pictures[n].hash)
                << "mode " << mode << " picture " << n;
        }
        source->ReleaseAllClipSourceStates();
    }
}

INSTANTIATE_TEST_SUITE_P(Clips, SourcePictureTimes, ::testing::ValuesIn(AllShownClips()),
                         [](const ::testing::TestParamInfo<EShownClip>& info) {
                             std::string name = ShownClipName(info.param);
                             std::replace_if(
                                 name.begin(), name.end(), [](char c) { return !std::isalnum(uint8_t(c)); },
                                 '_');
                             return name;
                         });

} // namespace
} // namespace vantrel::test
