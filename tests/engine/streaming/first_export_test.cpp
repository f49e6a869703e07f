// The editor's first export, through the engine's compile request with every real component (video
// source, video processor, audio source, file-writer feed, FFmpeg export writer): two marked clips
// on one track with a 1 s video fade and an audio crossfade under it, written to H.264 + AAC MP4 and
// decoded back with the ffmpeg tool. The pictures come in order (the marks say which clip and
// picture each is), the file lasts the timeline, each flash comes with its beep, the middle of the
// dissolve is the even blend of its two sources, and after the export both credit budgets are whole
// with exactly one completion notice, and nothing on the way failed to wait for a GPU frame.
//
// The clips are 640x360: the same export at 1920x1080 takes about a minute on a two-core machine
// under llvmpipe (and holds 1.2 GB of decoded luma to check), too much for the suite;
// bench_output_export runs the full 1080p30 timeline.

#include "engine/audio/nv_audio_effect_members.h"
#include "engine/foundation/nv_platform_event_handler.h"
#include "engine/project/descriptions/nv_engine_timeline_desc.h"
#include "engine/render/abstraction/zeb_context.h"
#include "engine/streaming/nv_streaming_engine.h"
#include "engine/streaming/nv_streaming_file_writer.h"
#include "tests/engine/project/engine_desc_fakes.h"
#include "tests/engine/streaming/streaming_test_support.h"
#include "tests/support/capture_stderr.h"
#include "tests/support/forwarding_component_factory.h"
#include "tests/support/gl_test_environment.h"
#include "tests/support/indexed_clips.h"
#include "tests/support/media_probe.h"
#include "tests/support/test_environment.h"

#include <QCoreApplication>
#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>

#include <gtest/gtest.h>

#include <cmath>
#include <mutex>

namespace vantrel::test {
namespace {

constexpr int64_t kSecond = 1000000;
constexpr int kWidth = 640;
constexpr int kHeight = 360;
constexpr int kFps = 30;
// A covers [0, 9.5 s) from its start, B covers [9.5 s, 19 s) from 0.5 s in; the fade spans
// [9 s, 10 s), where A plays on past its out point and B shows what lies before its in point.
constexpr int64_t kCut = 9500000;
constexpr int64_t kFadeIn = 9000000;
constexpr int64_t kFadeOut = 10000000;
constexpr int64_t kEnd = 19000000;
constexpr int kFrames = 570;

struct SFinished
{
    int32_t result = -1;
    int32_t videoCredits = -1;
    int32_t videoBudget = -1;
    int32_t audioCredits = -1;
};

class ExportCallback : public RecordingEngineCallback
{
public:
    explicit ExportCallback(CallLog* log) : RecordingEngineCallback(log) {}
    void OnCompileFinished(int32_t, bool, int32_t result, const CNvString&, int32_t) override
    {
        std::lock_guard<std::mutex> lock(mutex);
        finished.push_back(
            {result, engine->GetVideoCredits(), engine->GetVideoBudget(), engine->GetAudioCredits()});
    }
    void OnFileError(int32_t kind, const CNvString&) override
    {
        std::lock_guard<std::mutex> lock(mutex);
        fileErrors.push_back(kind);
    }
    size_t Finished()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return finished.size();
    }
    CNvStreamingEngine* engine = nullptr;
    std::mutex mutex;
    std::vector<SFinished> finished;
    std::vector<int32_t> fileErrors;
};

// How long ffprobe and ffmpeg may take reading a written file back.
constexpr int kToolWaitMs = 120000;

double Psnr(const uint8_t* a, const uint8_t* b, size_t size)
{
    double sum = 0;
    for (size_t i = 0; i < size; ++i) {
        const double d = double(a[i]) - double(b[i]);
        sum += d * d;
    }
    const double mse = sum / double(size);
    return mse == 0 ? 99 : 10 * std::log10(255.0 * 255.0 / mse);
}

// The time of the first sample at or after `from` whose level passes the threshold, or -1.
double OnsetAfter(const std::vector<float>& samples, int rate, double from)
{
    for (size_t i = size_t(std::max(0.0, from) * rate); i < samples.size(); ++i)
        if (std::fabs(samples[i]) > 0.05f)
            return double(i) / rate;
    return -1;
}

// The real components, but a video processor that never gets its GL parameters: it can make no
// render context, as when the GUI thread (which makes the engine threads' GL contexts) could not
// answer it in time.
class ProcessorWithoutContextFactory : public ForwardingComponentFactory
{
public:
    ProcessorWithoutContextFactory() : ForwardingComponentFactory(NvGetStreamingComponentFactory()) {}
    INvStreamingVideoProcessor* CreateVideoProcessor(INvStreamingEngineHost* engine,
                                                     SZebOglContextInitParams* params) override
    {
        delete params;
        return Real()->CreateVideoProcessor(engine, nullptr);
    }
};

class FirstExport : public ::testing::Test
{
protected:
    void SetUp() override
    {
        VANTREL_REQUIRE_GL();
        NvCreateQtEventBridge();
        NvRegisterBuiltinAudioEffects();
        a.clip = 0;
        b.clip = 1;
        for (SMarkedClip* c : {&a, &b}) {
            c->width = kWidth;
            c->height = kHeight;
            c->fps = kFps;
        }
        pathA = MarkedClip(a);
        pathB = MarkedClip(b);
        ASSERT_FALSE(pathA.isEmpty());
        ASSERT_FALSE(pathB.isEmpty());
        engine.reset(NvCreateStreamingEngine(0, NvGetStreamingComponentFactory()));
        ASSERT_TRUE(engine);
        callback.engine = engine.get();
        engine->SetCallback(&callback);
    }
    void TearDown() override { engine.reset(); }

    template <typename Condition> bool PumpUntil(Condition condition)
    {
        for (int i = 0; i < 120000 && !condition(); ++i) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
            NvSleepMilliseconds(1);
        }
        return condition();
    }

    // The two clips on one video track with the fade, and their sound on one audio track with a
    // crossfade over the same second, as a project's video track lays them.
    int32_t AddTimeline()
    {
        CNvEngineTimelineDesc d(SNvVideoResolution{kWidth, kHeight, 1, 1, 1, 1, 0}, {kFps, 1}, 1, 48000, 2,
                                nullptr);
        const int32_t video = d.AddTrack(nullptr);
        EXPECT_TRUE(d.AddClipToTrack(video, pathA, 0, kCut, 0, kCut, false, &clipCallback, 0));
        EXPECT_TRUE(
            d.AddClipToTrack(video, pathB, kCut, kEnd, 500000, 10 * kSecond, false, &clipCallback, 0));
        EXPECT_TRUE(
            d.AddTransitionToTrack(video, 0, kFadeIn, kFadeOut, QStringLiteral("video fade"), &fade, {}));
        const int32_t audio = d.AddAudioTrack();
        EXPECT_TRUE(d.AddClipToAudioTrack(audio, pathA, 0, kCut, 0, kCut, -1, false, false, &clipCallback));
        EXPECT_TRUE(d.AddClipToAudioTrack(audio, pathB, kCut, kEnd, 500000, 10 * kSecond, -1, false, false,
                                          &clipCallback));
        EXPECT_TRUE(d.AddTransitionToAudioTrack(audio, 0, kFadeIn, kFadeOut, QStringLiteral("audio_fading"),
                                                &crossfade));
        const int32_t id = engine->AllocateTimelineId();
        EXPECT_TRUE(engine->AddEngineTimeline(&d, id));
        if (INvStreamingVideoSource* source = engine->VideoSource())
            source->AddTimeline(id);
        if (INvStreamingAudioSource* source = engine->AudioSource())
            source->AddTimeline(id);
        return id;
    }

    SMarkedClip a, b;
    QString pathA, pathB;
    CallLog log;
    ExportCallback callback{&log};
    std::unique_ptr<CNvStreamingEngine> engine;
    FakeClipCallback clipCallback;
    FakeTransitionCallback fade;
    FakeTransitionCallback crossfade;
};

TEST_F(FirstExport, TwoClipsWithADissolveComeBackInOrderInSyncAndBlended)
{
    const int32_t id = AddTimeline();
    const QString folder = MakeTempDir("first-export");
    const QString path = folder + "/first.mp4";
    CapturedStderr log;
    ASSERT_TRUE(engine->CompileTimeline(id, 0, kEnd, path, SNvVideoResolution{kWidth, kHeight, 1, 1, 1, 1, 0},
                                        SNvRational{kFps, 1}, {}, 0));
    ASSERT_TRUE(PumpUntil([&] { return callback.Finished() > 0; }));
    EXPECT_TRUE(PumpUntil([&] { return engine->GetState() == NV_STREAMING_STATE_STOPPED; }));
    // A late second notice would arrive while the engine settles.
    for (int i = 0; i < 50; ++i) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        NvSleepMilliseconds(2);
    }

    const QByteArray logged = log.Take();
    EXPECT_FALSE(logged.contains("Can't wait on a GL fence"))
        << "the feed read a GPU frame without waiting for it";
    ASSERT_EQ(callback.Finished(), 1u) << "one completion notice per export";
    const SFinished finished = callback.finished[0];
    EXPECT_EQ(finished.result, NV_COMPILE_RESULT_COMPLETED);
    EXPECT_TRUE(callback.fileErrors.empty());
    EXPECT_EQ(finished.videoCredits, finished.videoBudget);
    EXPECT_EQ(finished.audioCredits, 14);
    EXPECT_EQ(engine->GetVideoCredits(), engine->GetVideoBudget());
    EXPECT_EQ(engine->GetAudioCredits(), 14);
    EXPECT_EQ(QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot),
              QStringList{"first.mp4"});

    // Streams and length: 19 s within one frame.
    const QJsonObject probe = ProbeStreamsAndFormat(path, kToolWaitMs);
    const QJsonObject video = ProbedStreamOf(probe, "video");
    const QJsonObject audio = ProbedStreamOf(probe, "audio");
    EXPECT_EQ(video.value("codec_name").toString(), "h264");
    EXPECT_EQ(video.value("width").toInt(), kWidth);
    EXPECT_EQ(video.value("height").toInt(), kHeight);
    EXPECT_EQ(video.value("nb_read_frames").toString(), QString::number(kFrames));
    EXPECT_EQ(audio.value("codec_name").toString(), "aac");
    const double frame = 1.0 / kFps;
    EXPECT_NEAR(video.value("duration").toString().toDouble(), 19.0, frame);
    EXPECT_NEAR(audio.value("duration").toString().toDouble(), 19.0, frame);
    EXPECT_NEAR(probe.value("format").toObject().value("duration").toString().toDouble(), 19.0, frame);

    // Pictures in order: A's own up to the fade, B's from its 0.5 s in after it.
    const QByteArray luma = DecodeFileLuma(path, kToolWaitMs);
    const size_t pictureSize = size_t(kWidth) * kHeight;
    ASSERT_EQ(size_t(luma.size()), pictureSize * kFrames);
    auto picture = [&](int k) {
        return reinterpret_cast<const uint8_t*>(luma.constData()) + pictureSize * k;
    };
    const int fadeFirst = int(kFadeIn * kFps / kSecond), fadeEnd = int(kFadeOut * kFps / kSecond);
    int wrong = 0;
    for (int k = 0; k < kFrames; ++k) {
        if (k > fadeFirst && k < fadeEnd)
            continue; // blends: checked below
        const int expected = k <= fadeFirst ? k : kMarkClipStride + k - (kCut - 500000) * kFps / kSecond;
        const int mark = MarkOf(picture(k), kWidth, kHeight, kWidth);
        if (mark != expected && ++wrong <= 10)
            ADD_FAILURE() << "picture " << k << " shows " << mark << ", expected " << expected;
    }
    EXPECT_EQ(wrong, 0);

    // The flashes: A's picture 90 at 3 s, B's picture 90 at 12 s; each beep starts with its flash.
    std::vector<int> flashes;
    for (int k = 0; k < kFrames; ++k) {
        const uint8_t* p = picture(k);
        double sum = 0;
        const int rows = kHeight - a.BandHeight();
        for (int i = 0; i < kWidth * rows; ++i)
            sum += p[i];
        if (sum / (kWidth * rows) > 220)
            flashes.push_back(k);
    }
    const int flashB = int((kCut - 500000 + b.FlashUs()) * kFps / kSecond);
    ASSERT_EQ(flashes, (std::vector<int>{a.flashFrame, flashB}));
    const std::vector<float> samples = DecodeFileFirstAudioChannel(path, kToolWaitMs);
    ASSERT_GT(samples.size(), size_t(18 * 48000));
    for (int k : flashes) {
        SCOPED_TRACE(k);
        const double flashTime = double(k) / kFps;
        const double beep = OnsetAfter(samples, 48000, flashTime - 1.0);
        EXPECT_NEAR(beep, flashTime, frame) << "the beep starts within a frame of its flash";
    }

    // The middle of the dissolve against the even blend of its sources: A's picture at 9.5 s and
    // B's at 0.5 s.
    const int middle = int((kFadeIn + kFadeOut) / 2 * kFps / kSecond);
    const QByteArray sourceA = DecodeFileLuma(pathA, kToolWaitMs);
    const QByteArray sourceB = DecodeFileLuma(pathB, kToolWaitMs);
    ASSERT_EQ(size_t(sourceA.size()), pictureSize * a.frames);
    ASSERT_EQ(size_t(sourceB.size()), pictureSize * b.frames);
    const uint8_t* pa = reinterpret_cast<const uint8_t*>(sourceA.constData()) + pictureSize * middle;
    const uint8_t* pb = reinterpret_cast<const uint8_t*>(sourceB.constData()) + pictureSize * (kFps / 2);
    EXPECT_EQ(MarkOf(pa, kWidth, kHeight, kWidth), middle);
    EXPECT_EQ(MarkOf(pb, kWidth, kHeight, kWidth), kMarkClipStride + kFps / 2);
    std::vector<uint8_t> blend(pictureSize);
    for (size_t i = 0; i < pictureSize; ++i)
        blend[i] = uint8_t((int(pa[i]) + int(pb[i]) + 1) / 2);
    EXPECT_LT(Psnr(pa, pb, pictureSize), 20.0) << "the two sources must differ for the blend to tell";
    EXPECT_GE(Psnr(picture(middle), blend.data(), pictureSize), 35.0);
    EXPECT_LT(Psnr(picture(middle), pa, pictureSize), 25.0) << "the middle is a blend, not one source";
}

// An export whose pictures cannot be made at all ends as failed, and leaves no file: it neither
// waits for ever for a video end that never comes nor reports a file without pictures as complete.
TEST_F(FirstExport, AnExportWhoseProcessorCannotMakePicturesEndsAsFailed)
{
    static ProcessorWithoutContextFactory factory; // outlives the engine whatever ends the test
    engine.reset(NvCreateStreamingEngine(0, &factory));
    ASSERT_TRUE(engine);
    callback.engine = engine.get();
    engine->SetCallback(&callback);
    const int32_t id = AddTimeline();
    const QString folder = MakeTempDir("export-without-pictures");
    const QString path = folder + "/none.mp4";
    CapturedStderr log;
    ASSERT_TRUE(engine->CompileTimeline(id, 0, kEnd, path, SNvVideoResolution{kWidth, kHeight, 1, 1, 1, 1, 0},
                                        SNvRational{kFps, 1}, {}, 0));
    ASSERT_TRUE(PumpUntil([&] { return callback.Finished() > 0; })) << "the export never ended";
    EXPECT_TRUE(PumpUntil([&] { return engine->GetState() == NV_STREAMING_STATE_STOPPED; }));
    for (int i = 0; i < 50; ++i) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        NvSleepMilliseconds(2);
    }
    EXPECT_TRUE(log.Take().contains("The video processor has no render context"));
    ASSERT_EQ(callback.Finished(), 1u) << "one completion notice per export";
    EXPECT_EQ(callback.finished[0].result, NV_COMPILE_RESULT_SOURCE_FAILED);
    EXPECT_EQ(engine->GetVideoCredits(), engine->GetVideoBudget());
    EXPECT_EQ(engine->GetAudioCredits(), 14);
    EXPECT_TRUE(QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot).isEmpty());
    engine.reset();
}

} // namespace
} // namespace vantrel::test
