// Bad media while the video source reads clips: missing files, files without video, truncated
// files, pictures whose times go backwards and repeated read failures end in the documented status
// codes and log lines, the last picture held, and no crash or hang.

#include "tests/engine/pipeline/pipeline_test_support.h"
#include "tests/support/capture_stderr.h"

#include <QFile>

#include <set>

namespace vantrel::test {
namespace {

constexpr int64_t kSecond = 1000000;

class BadMedia : public ::testing::Test
{
protected:
    // A one-track timeline with one clip of the path over 0..duration.
    CNvEngineTimeline* OneClip(const QString& path, int32_t repeatMode = 0, int64_t duration = 4 * kSecond)
    {
        CNvEngineTimelineDesc description(Resolution(), {25, 1}, 1, 44100, 2, nullptr);
        const int32_t track = description.AddTrack(nullptr);
        EXPECT_TRUE(
            description.AddClipToTrack(track, path, 0, duration, 0, duration, false, &callback, repeatMode));
        return engine.AddTimeline(description);
    }
    // Scripted readers for every path through the software pool.
    void UseScriptedReaders(std::function<void(ScriptedReader*)> script, int64_t duration = 4 * kSecond)
    {
        factory = CNvComPtr<CountingFactory>::Adopt(new CountingFactory(
            [script, duration](const CNvString&, const CNvVideoReaderOptions&, INvVideoFileReader** out) {
                auto* reader = new ScriptedReader(6, duration);
                script(reader);
                *out = reader;
                return NV_NOERROR;
            }));
        source.EnsureVideoReaderFactories();
        source.SetVideoReaderFactory(source.ReaderPools().Software(), factory.Get());
    }
    // Plays the timeline from 0 for `frames` output frames; the picture time of each step (-1: none).
    std::vector<int64_t> Play(CNvEngineTimeline* timeline, int frames)
    {
        source.SetStreamingFormat(Resolution(), {25, 1}, NV_SOURCE_MODE_PLAYBACK, 0);
        std::vector<int64_t> shown;
        for (int n = 0; n < frames; ++n) {
            std::vector<SNvDecodedClipFrame> decoded;
            EXPECT_TRUE(source.DecodeTimelineStep(timeline, n * 40000, (n + 1) * 40000, 0, &decoded));
            shown.push_back(decoded.size() == 1 && decoded[0].frame ? decoded[0].frame->GetStreamTime() : -1);
        }
        return shown;
    }
    void TearDown() override
    {
        source.ReleaseAllClipSourceStates();
        EXPECT_EQ(source.ReaderPools().InUseTotal(), 0);
        std::string why;
        EXPECT_TRUE(source.ReaderPools().CheckConsistency(&why)) << why;
    }

    RecordingEngine engine;
    PipelineClipCallback callback;
    CNvStreamingVideoSource source{&engine};
    CNvComPtr<CountingFactory> factory;
};

TEST_F(BadMedia, AMissingFileReportsStatus15AndYieldsNoPicture)
{
    CapturedStderr log;
    CNvEngineTimeline* timeline = OneClip("/nowhere/missing.mp4");
    const std::vector<int64_t> shown = Play(timeline, 3);
    EXPECT_EQ(shown, (std::vector<int64_t>{-1, -1, -1}));
    EXPECT_GE(engine.CountStatus(NV_STREAMING_STATUS_TIMELINE_FILE_ERROR), 1);
    EXPECT_TRUE(log.Take().contains("Failed to create software video file reader for /nowhere/missing.mp4"));
}

TEST_F(BadMedia, AFileWithoutVideoIsLoggedAndGivesItsReaderBack)
{
    QString error;
    const QString audio =
        MediaFixture({"-f", "lavfi", "-i", "sine=d=1", "-c:a", "aac"}, "source_audio_only.m4a", &error);
    ASSERT_FALSE(audio.isEmpty()) << error.toStdString();
    CapturedStderr log;
    CNvEngineTimeline* timeline = OneClip(audio, 0, kSecond);
    const std::vector<int64_t> shown = Play(timeline, 2);
    EXPECT_EQ(shown, (std::vector<int64_t>{-1, -1}));
    const QByteArray text = log.Take();
    // The FFmpeg reader refuses a file without video when it opens; a reader that opens such a file
    // is given back with the source's own line.
    EXPECT_TRUE(text.contains("video file reader for " + audio.toUtf8()) ||
                text.contains("File " + audio.toUtf8() + " doesn't contain video stream!"))
        << text.constData();
    UseScriptedReaders([](ScriptedReader* reader) { reader->streams = 0; });
    CNvEngineTimeline* scripted = OneClip("/scripted/no-video.mp4");
    EXPECT_EQ(Play(scripted, 1), (std::vector<int64_t>{-1}));
    EXPECT_TRUE(log.Take().contains("File /scripted/no-video.mp4 doesn't contain video stream!"));
}

TEST_F(BadMedia, ATruncatedFileHoldsItsLastDecodedPicture)
{
    const QString whole = IndexedClip();
    ASSERT_FALSE(whole.isEmpty());
    QByteArray bytes = ReadFileBytes(whole);
    const QString truncated = MediaFixtureCacheDir() + "/source_truncated.mp4";
    ASSERT_TRUE(WriteFileBytes(truncated, bytes.left(bytes.size() / 2)));
    CNvEngineTimeline* timeline = OneClip(truncated);
    const std::vector<int64_t> shown = Play(timeline, 100);
    ASSERT_GE(shown.front(), 0);
    int64_t last = -1;
    for (int64_t time : shown) {
        if (time < 0)
            continue;
        EXPECT_GE(time, last) << "pictures never go back";
        last = time;
    }
    EXPECT_GT(last, 0);
    EXPECT_EQ(shown.back(), last) << "the last picture is held";
}

TEST_F(BadMedia, PicturesGoingBackwardsAreSkippedSixTimesPerRead)
{
    CapturedStderr log;
    // Picture 0, six pictures that go back to 0, then picture 1: the read skips all six.
    UseScriptedReaders(
        [](ScriptedReader* reader) { reader->script = {0, 0, 0, 0, 0, 0, 0, 40000, 80000, 120000}; });
    CNvEngineTimeline* timeline = OneClip("/scripted/backwards.mp4");
    const std::vector<int64_t> shown = Play(timeline, 2);
    EXPECT_EQ(shown, (std::vector<int64_t>{0, 40000}));
    EXPECT_EQ(log.Take().count("video frame's timestamp has go backward for file /scripted/backwards.mp4"),
              6);
    // A seventh backward picture in one read ends it: the held picture comes back.
    UseScriptedReaders([](ScriptedReader* reader) { reader->script = {0, 0, 0, 0, 0, 0, 0, 0, 40000}; });
    CNvEngineTimeline* worse = OneClip("/scripted/worse.mp4");
    EXPECT_EQ(Play(worse, 1), (std::vector<int64_t>{0}));
    EXPECT_EQ(log.Take().count("video frame's timestamp has go backward for file /scripted/worse.mp4"), 7);
}

TEST_F(BadMedia, ThreeReadFailuresEndTheClipsStreamAndHoldItsLastPicture)
{
    CapturedStderr log;
    UseScriptedReaders([](ScriptedReader* reader) {
        reader->script = {
            0, 40000, int64_t(NV_E_FAIL), int64_t(NV_E_MEDIA_READ_REFUSED), int64_t(NV_E_FAIL), 80000};
    });
    CNvEngineTimeline* timeline = OneClip("/scripted/failing.mp4");
    const std::vector<int64_t> shown = Play(timeline, 4);
    EXPECT_EQ(shown, (std::vector<int64_t>{0, 40000, 40000, 40000}));
    const QByteArray text = log.Take();
    EXPECT_EQ(
        text.count("Failed to get next video frame for playback to file /scripted/failing.mp4, errno=0x"), 3);
    EXPECT_TRUE(text.contains("We have encounter two many errors while getting next video frame for file "
                              "/scripted/failing.mp4"));
    EXPECT_EQ(engine.CountStatus(NV_STREAMING_STATUS_TIMELINE_FILE_ERROR), 3);
    // Once for the refused read, once for the third failure.
    EXPECT_EQ(engine.CountFileErrors(NV_FILE_ERROR_READ), 2);
}

// A start seek that fails ends the clip's stream and is reported against the file. One the engine
// interrupted (an export stopped because its output could not be written) ends it as well, but is
// no fault of the file: nothing is said of it, so the log keeps the real reason alone.
TEST_F(BadMedia, AStartSeekFailureEndsTheStreamAndIsReportedUnlessInterrupted)
{
    const struct
    {
        NvResult seek;
        const char* path;
        bool reported;
    } cases[] = {
        {NV_E_FAIL, "/scripted/noseek.mp4", true},
        {NV_E_INTERRUPTED, "/scripted/stopped.mp4", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        CapturedStderr log;
        UseScriptedReaders([&c](ScriptedReader* reader) {
            reader->seekResult = c.seek;
            reader->script = {0};
        });
        const int errorsBefore = engine.CountFileErrors(NV_FILE_ERROR_READ);
        CNvEngineTimeline* timeline = OneClip(c.path);
        EXPECT_EQ(Play(timeline, 1), (std::vector<int64_t>{-1}));
        const QByteArray text = log.Take();
        EXPECT_EQ(
            text.contains(QByteArray("Failed to start playback to video file ") + c.path + "! errno=0x"),
            c.reported)
            << text.constData();
        EXPECT_EQ(engine.CountFileErrors(NV_FILE_ERROR_READ) - errorsBefore, c.reported ? 1 : 0);
    }
}

// A reader whose frame seeks fail at some times: an interrupted one once (a newer request cut it
// short), a failing one every time it is asked (a stretch of the file that cannot be read).
class SeekScriptedReader : public ScriptedReader
{
public:
    SeekScriptedReader(std::set<int64_t> interrupted, std::set<int64_t> failing)
        : ScriptedReader(6, 4 * kSecond), m_interrupted(std::move(interrupted)), m_failing(std::move(failing))
    {
    }
    NvResult GetFrameAtTime(int64_t time, int64_t, const void*, int32_t, const SNvVideoReaderRequestOptions*,
                            INvVideoFrame** out) override
    {
        requestedTimes.push_back(time);
        *out = nullptr;
        if (m_interrupted.erase(time))
            return NV_E_INTERRUPTED;
        if (m_failing.count(time))
            return NV_E_FAIL;
        return MakeFrame(time, out);
    }

private:
    std::set<int64_t> m_interrupted;
    std::set<int64_t> m_failing;
};

// Scrubbing over a clip: seeks cut short by newer ones say nothing, and a stretch that cannot be
// read is said once however often the needle crosses it; the held picture stands in meanwhile.
TEST_F(BadMedia, ASeekSessionLogsNoInterruptedSeekAndARealFailureOnce)
{
    factory = CNvComPtr<CountingFactory>::Adopt(
        new CountingFactory([](const CNvString&, const CNvVideoReaderOptions&, INvVideoFileReader** out) {
            *out = new SeekScriptedReader({400000, 2000000}, {1000000, 1200000});
            return NV_NOERROR;
        }));
    source.EnsureVideoReaderFactories();
    source.SetVideoReaderFactory(source.ReaderPools().Software(), factory.Get());
    CapturedStderr log;
    CNvEngineTimeline* timeline = OneClip("/scripted/seeks.mp4");
    source.SetStreamingFormat(Resolution(), {25, 1}, NV_SOURCE_MODE_SEEK, 0);
    const struct
    {
        int64_t time;
        int64_t shown; // the picture the seek shows
    } seeks[] = {
        {200000, 200000},   {400000, 200000},   {400000, 400000},   {1000000, 400000},  {1200000, 400000},
        {1400000, 1400000}, {1000000, 1400000}, {2000000, 1400000}, {2200000, 2200000}, {1200000, 2200000},
    };
    for (const auto& seek : seeks) {
        SCOPED_TRACE(seek.time);
        std::vector<SNvDecodedClipFrame> decoded;
        source.DecodeTimelineStep(timeline, seek.time, seek.time, 0, &decoded);
        ASSERT_EQ(decoded.size(), 1u);
        ASSERT_TRUE(decoded[0].frame);
        EXPECT_EQ(decoded[0].frame->GetStreamTime(), seek.shown);
    }
    const QByteArray text = log.Take();
    EXPECT_FALSE(text.contains("Interrupted seek video frame")) << text.constData();
    EXPECT_EQ(text.count("seek video frame"), 1) << text.constData();
    EXPECT_EQ(text.count("Failed to seek video frame to file /scripted/seeks.mp4, errno=0x"), 1)
        << text.constData();
}

TEST(ClipFileTime, AnUnknownDurationNeitherWrapsNorClampsFromAbove)
{
    RecordingEngine engine;
    CNvEngineTimelineDesc description(Resolution(), {25, 1}, 1, 44100, 2, nullptr);
    const int32_t track = description.AddTrack(nullptr);
    ASSERT_TRUE(
        description.AddClipToTrack(track, "/a.mp4", 0, 8 * kSecond, 0, 8 * kSecond, false, nullptr, 2));
    ASSERT_TRUE(description.AddClipToTrack(track, "/b.mp4", 8 * kSecond, 16 * kSecond, 0, 8 * kSecond, false,
                                           nullptr, 0));
    ASSERT_TRUE(description.AddClipToTrack(track, "/c.mp4", 16 * kSecond, 20 * kSecond, kSecond, 5 * kSecond,
                                           false, nullptr, 1));
    CNvEngineTimeline* timeline = engine.AddTimeline(description);
    std::vector<CNvEngineClip*> loop, once, hold;
    timeline->GetVideoClipsAt(0, &loop);
    timeline->GetVideoClipsAt(8 * kSecond, &once);
    timeline->GetVideoClipsAt(16 * kSecond, &hold);
    ASSERT_TRUE(loop.size() == 1 && once.size() == 1 && hold.size() == 1);
    struct SCase
    {
        CNvEngineClip* clip;
        int64_t t;
        int64_t duration;
        int64_t expected;
    };
    const SCase cases[] = {
        {loop[0], 5 * kSecond, 4 * kSecond, kSecond}, // wraps
        {loop[0], 5 * kSecond, 0, 5 * kSecond},       // no wrap, no division
        {loop[0], 5 * kSecond, -1, 5 * kSecond},      {once[0], 15 * kSecond, 4 * kSecond, 4 * kSecond - 1},
        {once[0], 15 * kSecond, 0, 7 * kSecond}, // only the lower clamp
        {hold[0], 19 * kSecond, 0, kSecond},          {hold[0], 19 * kSecond, kSecond / 2, kSecond / 2 - 1},
    };
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.t);
        SCOPED_TRACE(c.duration);
        EXPECT_EQ(CNvStreamingVideoSource::MapClipFileTime(c.clip, c.t, c.duration, 1), c.expected);
    }
    // A stream that reports no duration plays its loop clip without wrapping (and without a crash).
    CNvStreamingVideoSource source(&engine);
    auto factory = CNvComPtr<CountingFactory>::Adopt(
        new CountingFactory([](const CNvString&, const CNvVideoReaderOptions&, INvVideoFileReader** out) {
            auto* reader = new ScriptedReader(6, 0);
            for (int i = 0; i < 10; ++i)
                reader->script.push_back(i * 40000);
            *out = reader;
            return NV_NOERROR;
        }));
    source.EnsureVideoReaderFactories();
    source.SetVideoReaderFactory(source.ReaderPools().Software(), factory.Get());
    source.SetStreamingFormat(Resolution(), {25, 1}, NV_SOURCE_MODE_PLAYBACK, 0);
    for (int n = 0; n < 5; ++n) {
        std::vector<SNvDecodedClipFrame> frames;
        ASSERT_TRUE(source.DecodeTimelineStep(timeline, n * 40000, (n + 1) * 40000, 0, &frames));
        ASSERT_EQ(frames.size(), 1u);
        ASSERT_TRUE(frames[0].frame);
        EXPECT_EQ(frames[0].frame->GetStreamTime(), n * 40000);
    }
    source.ReleaseAllClipSourceStates();
}

} // namespace
} // namespace vantrel::test
