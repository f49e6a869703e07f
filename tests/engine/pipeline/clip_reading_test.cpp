// Frame-exact reading of timeline clips by the video source: per track and output time the picture
// the clip's time mapping names, through cuts, speed changes, reverse, loop, freeze frames, stills
// and nested timelines, in playback and in random seeks.

#include "tests/engine/pipeline/pipeline_test_support.h"
#include "tests/support/capture_stderr.h"

#include <QFile>

#include <random>

namespace vantrel::test {
namespace {

constexpr int64_t kSecond = 1000000;

// The index shown by a decoded picture: YUV pictures through the shared helper, RGBA or BGRA
// pictures (stills) by their green channel.
int IndexOfPicture(INvVideoFrame* frame)
{
    if (!frame)
        return -1;
    const int32_t format = frame->GetPixelFormat();
    if (format != NV_PIXFMT_RGBA && format != NV_PIXFMT_BGRA)
        return FrameIndexOf(frame);
    SNvVideoFramePlanes planes = {};
    SNvImagePosition position = {};
    if (NV_FAILED(frame->GetPlanes(&planes)) || NV_FAILED(frame->GetImagePosition(&position)))
        return -1;
    const int block = position.width / 8;
    const uint8_t* row = planes.planes[0] + int64_t(planes.pitches[0]) * (position.height / 2);
    int index = 0;
    for (int bit = 0; bit < 8; ++bit) {
        const int value = row[4 * (bit * block + block / 2) + 1]; // green: grey pictures
        if (value > 160)
            index |= 1 << bit;
        else if (value > 90)
            return -1;
    }
    return index;
}

QString ShortIndexedClip()
{
    QString error;
    const QString path = MediaFixture(IndexedClipArguments(25), "source_index_25.mp4", &error);
    EXPECT_FALSE(path.isEmpty()) << error.toStdString();
    return path;
}

QString StillOfIndex7()
{
    QString error;
    const QString path =
        MediaFixture({"-f", "lavfi", "-i", IndexedSource(10), "-vf", "select=eq(n\\,7)", "-frames:v", "1"},
                     "source_still7.png", &error);
    EXPECT_FALSE(path.isEmpty()) << error.toStdString();
    return path;
}

// Two description tracks at 25 fps (engine tracks 0/1 and 2/3):
//   track 0: 0-1 s plain, 1-2 s speed 2, 2-3 s speed 0.5 from 1 s, 3-4 s reversed over 1-2 s;
//   track 1: 0-2 s a 1 s clip looping, 2-3 s frozen at picture 50, 3-4 s a still of picture 7,
//            4-6 s a nested timeline that shows the clip from 2 s.
class ClipReading : public ::testing::Test
{
protected:
    void SetUp() override
    {
        clip = IndexedClip();
        loopClip = ShortIndexedClip();
        still = StillOfIndex7();
        ASSERT_FALSE(clip.isEmpty() || loopClip.isEmpty() || still.isEmpty());
        freeze.properties[QStringLiteral("enable-video-freeze-frame")] = CNvVariant(true);
        freeze.properties[QStringLiteral("video-freeze-frame-pos")] = CNvVariant(int64_t(2 * kSecond));

        CNvEngineTimelineDesc inner(Resolution(), {25, 1}, 1, 44100, 2, nullptr);
        const int32_t innerTrack = inner.AddTrack(nullptr);
        ASSERT_TRUE(inner.AddClipToTrack(innerTrack, clip, 0, 2 * kSecond, 2 * kSecond, 4 * kSecond, false,
                                         &plain, 0));
        nested = engine.AddTimeline(inner);

        CNvEngineTimelineDesc outer(Resolution(), {25, 1}, 1, 44100, 2, nullptr);
        const int32_t a = outer.AddTrack(nullptr);
        const int32_t b = outer.AddTrack(nullptr);
        ASSERT_TRUE(outer.AddClipToTrack(a, clip, 0, kSecond, 0, kSecond, false, &plain, 0));
        ASSERT_TRUE(outer.AddClipToTrack(a, clip, kSecond, 2 * kSecond, 0, 2 * kSecond, false, &plain, 0));
        ASSERT_TRUE(outer.AddClipToTrack(a, clip, 2 * kSecond, 3 * kSecond, kSecond, 3 * kSecond / 2, false,
                                         &plain, 0));
        ASSERT_TRUE(
            outer.AddClipToTrack(a, clip, 3 * kSecond, 4 * kSecond, 2 * kSecond, kSecond, false, &plain, 0));
        ASSERT_TRUE(outer.AddClipToTrack(b, loopClip, 0, 2 * kSecond, 0, 2 * kSecond, false, &plain, 2));
        ASSERT_TRUE(outer.AddClipToTrack(b, clip, 2 * kSecond, 3 * kSecond, 0, kSecond, false, &freeze, 0));
        ASSERT_TRUE(outer.AddImageClipToTrack(b, still, 3 * kSecond, 4 * kSecond, &plain));
        ASSERT_TRUE(outer.AddTimelineClipToTrack(b, nested->EngineTimelineId(), 4 * kSecond, 6 * kSecond, 0,
                                                 2 * kSecond, false, &plain, 0));
        timeline = engine.AddTimeline(outer);
        source = std::make_unique<CNvStreamingVideoSource>(&engine);
        source->InitializeReaders();
    }
    void TearDown() override
    {
        if (source) {
            source->ReleaseAllClipSourceStates();
            EXPECT_EQ(source->ReaderPools().InUseTotal(), 0);
            std::string why;
            EXPECT_TRUE(source->ReaderPools().CheckConsistency(&why)) << why;
        }
        source.reset();
    }

    // The picture index the mapping names for a description track at output time t (-1: none).
    static int Expected(int track, int64_t t)
    {
        const auto at = [](int64_t s) { return int(s / 40000); };
        if (track == 0) {
            if (t < kSecond)
                return at(t);
            if (t < 2 * kSecond)
                return at(2 * (t - kSecond));
            if (t < 3 * kSecond)
                return at(kSecond + (t - 2 * kSecond) / 2);
            if (t < 4 * kSecond)
                return at(2 * kSecond - (t - 3 * kSecond) - 1);
            return -1;
        }
        if (t < 2 * kSecond)
            return at(t % kSecond);
        if (t < 3 * kSecond)
            return 50;
        if (t < 4 * kSecond)
            return 7;
        if (t < 6 * kSecond)
            return at(2 * kSecond + (t - 4 * kSecond));
        return -1;
    }

    // Decodes one time and checks every track's picture; the pictures of the nested timeline count
    // for description track 1.
    void CheckTime(int64_t t, int64_t next)
    {
        SCOPED_TRACE(t);
        std::vector<SNvDecodedClipFrame> frames;
        ASSERT_TRUE(source->DecodeTimelineStep(timeline, t, next, 0, &frames));
        std::map<int, int> shown;
        for (const SNvDecodedClipFrame& frame : frames) {
            const int track = frame.timelineId == nested->EngineTimelineId() ? 1 : frame.trackIndex / 2;
            EXPECT_EQ(shown.count(track), 0u) << "two pictures for track " << track;
            shown[track] = IndexOfPicture(frame.frame.Get());
        }
        for (int track = 0; track < 2; ++track) {
            const int expected = Expected(track, t);
            if (expected < 0)
                EXPECT_EQ(shown.count(track), 0u) << "track " << track;
            else
                EXPECT_EQ(shown[track], expected) << "track " << track;
        }
        std::string why;
        EXPECT_TRUE(source->ReaderPools().CheckConsistency(&why)) << why;
    }

    RecordingEngine engine;
    PipelineClipCallback plain;
    PipelineClipCallback freeze;
    QString clip, loopClip, still;
    CNvEngineTimeline* nested = nullptr;
    CNvEngineTimeline* timeline = nullptr;
    std::unique_ptr<CNvStreamingVideoSource> source;
};

TEST_F(ClipReading, PlaybackShowsThePictureEachClipsMappingNames)
{
    source->SetStreamingFormat(Resolution(), {25, 1}, NV_SOURCE_MODE_PLAYBACK, 0);
    for (int64_t n = 0; n < 150; ++n) {
        const int64_t t = CNvStreamingVideoSource::FrameTimeOf(0, n, {25, 1});
        CheckTime(t, CNvStreamingVideoSource::FrameTimeOf(0, n + 1, {25, 1}));
        if (HasFatalFailure() || ::testing::Test::HasFailure())
            break;
    }
    EXPECT_EQ(engine.CountStatus(NV_STREAMING_STATUS_TIMELINE_FILE_ERROR), 0);
}

TEST_F(ClipReading, RandomSeeksShowThePictureEachClipsMappingNames)
{
    source->SetStreamingFormat(Resolution(), {25, 1}, NV_SOURCE_MODE_SEEK, 0);
    std::mt19937 random(20);
    std::uniform_int_distribution<int64_t> frame(0, 149);
    for (int i = 0; i < 60; ++i) {
        const int64_t t = frame(random) * 40000;
        CheckTime(t, t);
        if (::testing::Test::HasFailure())
            break;
    }
}

TEST(FrameClock, FrameTimesComeFromTheCounterWithRoundingAndNeverDrift)
{
    const SNvRational ntsc{30000, 1001};
    // Ten minutes of frames: each time is the exact rational rounded to the microsecond.
    for (int64_t n = 0; n <= 18000; ++n) {
        const int64_t exact2 = (2 * n * 1001 * 1000000 + 30000) / 60000; // round half up of n*1001e6/30000
        ASSERT_EQ(CNvStreamingVideoSource::FrameTimeOf(0, n, ntsc), exact2) << n;
    }
    EXPECT_EQ(CNvStreamingVideoSource::FrameTimeOf(0, 18000, ntsc), 600600000);
    EXPECT_EQ(CNvStreamingVideoSource::FrameTimeOf(500, 3, {25, 1}), 120500);
    EXPECT_EQ(CNvStreamingVideoSource::FrameTimeOf(0, 1, {0, 0}), 40000) << "an unset rate counts as 25";
}

} // namespace
} // namespace vantrel::test
