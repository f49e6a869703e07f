// Fast clips: the decoding-rate threshold by picture size, which clips count as fast, and the cue
// plan a fast clip hands to a reader that accepts cue times.

#include "engine/media/readers/nv_av_file_extra_info.h"
#include "tests/engine/pipeline/pipeline_test_support.h"

namespace vantrel::test {
namespace {

// One second in microseconds, the unit of the times below: a picture at 25 per second lasts 40000.
constexpr int64_t kSecond = 1000000;

// The threshold follows the pixel count, not one side: 3840x1080 (about 4.1 million pixels) gives
// 2, while 3840x2160 (about 8.3 million) gives 1.
TEST(FastClips, TheThresholdFallsWithThePictureSize)
{
    struct SCase
    {
        int32_t width, height;
        double initialised, beforeInitialisation;
    };
    // 7680x4320 is the one size whose two expectations differ: 0.25 before InitializeReaders, 1
    // after it.
    const SCase cases[] = {
        {1280, 720, 4.0, 4.0},  {1920, 1080, 4.0, 4.0}, {2560, 1440, 4.0, 4.0},
        {3840, 1080, 2.0, 2.0}, {3000, 2000, 2.0, 2.0}, {2880, 2160, 4.0 / 3, 4.0 / 3},
        {4096, 2048, 1.0, 1.0}, {3840, 2160, 1.0, 1.0}, {7680, 4320, 1.0, 0.25},
    };
    for (const SCase& c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
        RecordingEngine engine;
        CNvStreamingVideoSource fresh(&engine);
        // The base reads -1 until the first threshold query fills it in, so this check has to come
        // before that query.
        EXPECT_EQ(fresh.FastSpeedBase(), -1.0);
        EXPECT_DOUBLE_EQ(fresh.GetFastSpeedThreshold(c.width, c.height), c.beforeInitialisation);
        EXPECT_EQ(fresh.FastSpeedBase(), 4.0);
        CNvStreamingVideoSource source(&engine);
        source.InitializeReaders();
        EXPECT_DOUBLE_EQ(source.GetFastSpeedThreshold(c.width, c.height), c.initialised);
    }
}

// Speed is the source span over the timeline span: /b.mp4 plays 3 s of source in 2 s, so 1.5. That
// beats the threshold of 1 at 3840x2160 but not the 4 at 2560x1440.
TEST(FastClips, AClipIsFastAboveTheThresholdOrWithASpeedCurve)
{
    RecordingEngine engine;
    PipelineClipCallback curve;
    curve.properties[QStringLiteral("enable-curves-variable-speed")] = CNvVariant(true);
    CNvEngineTimelineDesc description(Resolution(), {25, 1}, 1, 44100, 2, nullptr);
    const int32_t track = description.AddTrack(nullptr);
    // Speeds 5, 1.5, 4 and a curve at speed 1.
    ASSERT_TRUE(description.AddClipToTrack(track, "/a.mp4", 0, kSecond, 0, 5 * kSecond, false, nullptr, 0));
    ASSERT_TRUE(
        description.AddClipToTrack(track, "/b.mp4", kSecond, 3 * kSecond, 0, 3 * kSecond, false, nullptr, 0));
    ASSERT_TRUE(description.AddClipToTrack(track, "/c.mp4", 3 * kSecond, 4 * kSecond, 0, 4 * kSecond, false,
                                           nullptr, 0));
    ASSERT_TRUE(
        description.AddClipToTrack(track, "/d.mp4", 4 * kSecond, 5 * kSecond, 0, kSecond, false, &curve, 0));
    CNvEngineTimeline* timeline = engine.AddTimeline(description);
    // The clips abut on a single track, so index 0 is the clip wanted; at a shared boundary the
    // checks expect the clip that starts there. An empty result throws from at().
    const auto clipAt = [timeline](int64_t t) {
        std::vector<CNvEngineClip*> clips;
        timeline->GetVideoClipsAt(t, &clips);
        return clips.at(0);
    };
    CNvStreamingVideoSource source(&engine);
    source.InitializeReaders();
    EXPECT_TRUE(source.IsFastClip(clipAt(0), 1920, 1080));
    EXPECT_TRUE(source.IsFastClip(clipAt(0), 3840, 2160));
    EXPECT_TRUE(source.IsFastClip(clipAt(kSecond), 3840, 2160));
    EXPECT_FALSE(source.IsFastClip(clipAt(kSecond), 2560, 1440));
    EXPECT_FALSE(source.IsFastClip(clipAt(3 * kSecond), 1280, 720)) << "the speed must exceed the threshold";
    // At speed 1 this clip is far below the threshold of 4, so only the curve property can make it
    // fast.
    EXPECT_TRUE(source.IsFastClip(clipAt(4 * kSecond), 640, 360));
}

// Half a second of timeline covers 8 s of source, hence speed 16. One 40000 output step then spans
// 640000 of source, more than the 480000 between key frames, so key frames alone can feed the
// steps.
TEST(FastClips, ASpeed16ClipOverKeyFramesEvery12PicturesQueuesOnlyKeyFrames)
{
    QString error;
    const QString path = MediaFixture(
        IndexedClipArguments(250) + QStringList{"-g", "12", "-keyint_min", "12"}, "source_g12.mp4", &error);
    ASSERT_FALSE(path.isEmpty()) << error.toStdString();
    CNvComPtr<INvAVFileExtraInfo> keyframes;
    ASSERT_TRUE(NvGetAVFileExtraInfo(path, true, keyframes.ReleaseAndGetAddressOf()));
    // The modulus in the final loop relies on this interval: 12 pictures of 40000 make 480000.
    ASSERT_EQ(keyframes->GetKeyframeInterval(), 12);

    RecordingEngine engine;
    engine.state = 3;
    PipelineClipCallback callback;
    callback.keyframes = keyframes.Get();
    CNvEngineTimelineDesc description(Resolution(), {25, 1}, 1, 44100, 2, nullptr);
    const int32_t track = description.AddTrack(nullptr);
    ASSERT_TRUE(description.AddClipToTrack(track, path, 0, kSecond / 2, 0, 8 * kSecond, false, &callback, 0));
    CNvEngineTimeline* timeline = engine.AddTimeline(description);

    ScriptedReader* reader = nullptr;
    auto factory = CNvComPtr<CountingFactory>::Adopt(new CountingFactory(
        [&reader](const CNvString&, const CNvVideoReaderOptions&, INvVideoFileReader** out) {
            reader = new ScriptedReader(6, 10 * kSecond);
            // The scripted times match the 250 pictures of the fixture, 40000 apart, filling the
            // 10 s the reader is given.
            for (int i = 0; i < 250; ++i)
                reader->script.push_back(i * 40000);
            *out = reader;
            return NV_NOERROR;
        }));
    CNvStreamingVideoSource source(&engine);
    source.InitializeReaders();
    source.EnsureVideoReaderFactories();
    source.SetVideoReaderFactory(source.ReaderPools().Software(), factory.Get());
    source.SetStreamingFormat(Resolution(), {25, 1}, NV_SOURCE_MODE_PLAYBACK, NV_PLAYBACK_FLAG_FAST_PLANNING);
    // Cleared so that the later check proves a reader was created by the decoding steps
    // themselves.
    reader = nullptr;
    for (int n = 0; n < 3; ++n) {
        source.SetPlaybackClock(0, n);
        std::vector<SNvDecodedClipFrame> frames;
        ASSERT_TRUE(source.DecodeTimelineStep(timeline, n * 40000, (n + 1) * 40000,
                                              NV_PLAYBACK_FLAG_FAST_PLANNING, &frames));
    }
    ASSERT_TRUE(reader);
    // Without this check an empty cue list would let the loop below pass without testing anything.
    ASSERT_FALSE(reader->cues.empty());
    for (const SNvCuePoint& cue : reader->cues) {
        EXPECT_TRUE(cue.keyframe) << cue.time;
        EXPECT_EQ(cue.time % 480000, 0) << cue.time << " is not a key frame";
    }
    // The test holds only a plain pointer to the reader, so its cues are read before the source
    // lets go of its clip states.
    source.ReleaseAllClipSourceStates();
}

} // namespace
} // namespace vantrel::test
