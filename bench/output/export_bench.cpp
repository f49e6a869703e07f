// The editor's export of a two-clip 1080p30 timeline (10 s marked clips, 1 s video fade with an
// audio crossfade under it, 19 s out) through the streaming engine's compile request with every
// real component, against a plain libav* loop in the same program doing the same work: decode both
// clips, convert every picture to RGBA and back with swscale (blending the two sources across the
// fade), encode with the same x264 settings (preset "faster", crf 23, High 4.2, two B-frames, GOP
// 30) and the mixed sound as AAC 128 kb/s into an MP4. BM_ExportAgainstPlain runs both in every
// iteration and reports export_speed_ratio = plain time / export time (goal ≥ 0.9). Each file is
// read back and must hold 570 pictures, so a no-op cannot look fast.
//
// Needs a GL context: run under xvfb-run with QT_QPA_PLATFORM=offscreen.

#include "bench/bench_bare_export.h"
#include "bench/bench_stream_decoder.h"
#include "bench/bench_support.h"
#include "engine/audio/nv_audio_effect_members.h"
#include "engine/foundation/nv_platform_event_handler.h"
#include "engine/foundation/nv_thread.h"
#include "engine/project/descriptions/nv_engine_timeline_desc.h"
#include "engine/project/nv_engine_desc_callbacks.h"
#include "engine/streaming/nv_streaming_context.h"
#include "engine/streaming/nv_streaming_engine.h"
#include "engine/streaming/nv_streaming_engine_callback.h"
#include "engine/streaming/nv_streaming_file_writer.h"
#include "tests/support/ignoring_engine_callback.h"
#include "tests/support/indexed_clips.h"

#include <benchmark/benchmark.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libswscale/swscale.h>
}

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QGuiApplication>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <vector>

using namespace vantrel::test;

namespace {

constexpr int kWidth = 1920;
constexpr int kHeight = 1080;
constexpr int kFps = 30;
constexpr int64_t kSecond = 1000000;
constexpr int64_t kCut = 9500000;
constexpr int64_t kFadeIn = 9000000;
constexpr int64_t kFadeOut = 10000000;
constexpr int64_t kEnd = 19000000;
constexpr int kFrames = 570;
constexpr int kFadeFirst = 270; // first output picture of the fade
constexpr int kFadeLength = 30;
constexpr int kRate = 48000;

struct Clips
{
    QString a, b;
};

const Clips& SharedClips()
{
    static const Clips clips = [] {
        Clips c;
        SMarkedClip a, b;
        a.clip = 0;
        b.clip = 1;
        for (SMarkedClip* m : {&a, &b}) {
            m->width = kWidth;
            m->height = kHeight;
            m->fps = kFps;
        }
        c.a = MarkedClip(a);
        c.b = MarkedClip(b);
        return c;
    }();
    return clips;
}

QString OutputPath(const char* name)
{
    return QDir::tempPath() + "/vantrel-bench-export-" + name + ".mp4";
}

// Video packets in a file, or -1.
int CountVideoPackets(const QString& path)
{
    AVFormatContext* input = nullptr;
    if (avformat_open_input(&input, path.toUtf8().constData(), nullptr, nullptr) < 0)
        return -1;
    int count = -1;
    const int stream = avformat_find_stream_info(input, nullptr) >= 0
                           ? av_find_best_stream(input, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0)
                           : -1;
    if (stream >= 0) {
        count = 0;
        AVPacket* packet = av_packet_alloc();
        while (av_read_frame(input, packet) >= 0) {
            count += packet->stream_index == stream;
            av_packet_unref(packet);
        }
        av_packet_free(&packet);
    }
    avformat_close_input(&input);
    return count;
}

// ---------------------------------------------------------------------------------------------------
// The engine's side.

class ExportCallback : public vantrel::test::IgnoringEngineCallback
{
public:
    void OnCompileFinished(int32_t, bool, int32_t r, const CNvString&, int32_t) override
    {
        result = r;
        finished = true;
    }

    std::atomic<bool> finished{false};
    std::atomic<int32_t> result{-1};
};

// A transition that asks for nothing of its own: the engine uses the named effect's defaults.
class PlainTransition : public SNvTransitionCallback
{
public:
    bool GetEffectDescriptor(INvEffectDescriptor** out) override
    {
        if (out)
            *out = nullptr;
        return false;
    }
    void GetEffect(INvEffectContext** effect) override
    {
        if (effect)
            *effect = nullptr;
    }
    bool FillEffectSettings(INvEffectSettings*) override { return false; }
    float GetEffectRatio() override { return 1.0f; }
    int32_t GetMatchMode() override { return 0; }
    bool IsCovering() override { return false; }
    bool GetSubEffectDescriptor(int32_t, INvEffectDescriptor** out) override
    {
        return GetEffectDescriptor(out);
    }
    void GetSubEffect(int32_t, INvEffectContext** effect) override { GetEffect(effect); }
    bool FillSubEffectSettings(int32_t, INvEffectSettings*) override { return false; }
};

struct EngineSide
{
    EngineSide()
    {
        NvCreateQtEventBridge();
        NvRegisterBuiltinAudioEffects();
        engine.reset(NvCreateStreamingEngine(0, NvGetStreamingComponentFactory()));
        engine->SetCallback(&callback);
        const Clips& clips = SharedClips();
        CNvEngineTimelineDesc d(SNvVideoResolution{kWidth, kHeight, 1, 1, 1, 1, 0}, {kFps, 1}, 1, kRate, 2,
                                nullptr);
        const int32_t video = d.AddTrack(nullptr);
        d.AddClipToTrack(video, clips.a, 0, kCut, 0, kCut, false, &clip, 0);
        d.AddClipToTrack(video, clips.b, kCut, kEnd, 500000, 10 * kSecond, false, &clip, 0);
        d.AddTransitionToTrack(video, 0, kFadeIn, kFadeOut, QStringLiteral("video fade"), &fade, {});
        const int32_t audio = d.AddAudioTrack();
        d.AddClipToAudioTrack(audio, clips.a, 0, kCut, 0, kCut, -1, false, false, &clip);
        d.AddClipToAudioTrack(audio, clips.b, kCut, kEnd, 500000, 10 * kSecond, -1, false, false, &clip);
        d.AddTransitionToAudioTrack(audio, 0, kFadeIn, kFadeOut, QStringLiteral("audio_fading"), &crossfade);
        id = engine->AllocateTimelineId();
        engine->AddEngineTimeline(&d, id);
        if (INvStreamingVideoSource* source = engine->VideoSource())
            source->AddTimeline(id);
        if (INvStreamingAudioSource* source = engine->AudioSource())
            source->AddTimeline(id);
    }

    bool Export(const QString& path)
    {
        callback.finished = false;
        if (!engine->CompileTimeline(id, 0, kEnd, path, SNvVideoResolution{kWidth, kHeight, 1, 1, 1, 1, 0},
                                     SNvRational{kFps, 1}, {}, 0))
            return false;
        while (!callback.finished || engine->GetState() != NV_STREAMING_STATE_STOPPED) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
            NvSleepMilliseconds(1);
        }
        return callback.result == NV_COMPILE_RESULT_COMPLETED;
    }

    CNvBaseClipCallback clip;
    PlainTransition fade, crossfade;
    ExportCallback callback;
    std::unique_ptr<CNvStreamingEngine> engine;
    int32_t id = 0;
};

// ---------------------------------------------------------------------------------------------------
// The plain loop.

int64_t ExportWithPlainLibav(const QString& path)
{
    const Clips& clips = SharedClips();
    // The sound's fade (kFadeIn to kFadeOut) falls on the pictures' fade.
    SBenchBareExport settings{kWidth, kHeight, kFps, kRate, kFrames, kFadeFirst, kFadeLength};
    settings.encoder = "libx264";
    settings.preset = "faster";
    settings.tagged = false;
    settings.frameDurations = false;
    settings.engineTimes = false;
    // The pictures: each through RGBA and back, the two sources blended across the fade.
    CBenchRgbaPictures pictures(settings, clips.a, clips.b, false, false);
    return BenchBareExport(
        settings, path, clips.a, clips.b,
        [&](int k) { return pictures.Picture(k); }, CBenchRgbaPictures::Sent);
}

EngineSide* g_engine = nullptr;

void BM_ExportAgainstPlain(benchmark::State& state)
{
    const Clips& clips = SharedClips();
    if (clips.a.isEmpty() || clips.b.isEmpty()) {
        state.SkipWithError("the clips could not be made");
        return;
    }
    QuietStderr quiet;
    av_log_set_level(AV_LOG_QUIET);
    double exportTime = 0.0, plainTime = 0.0;
    for (auto _ : state) {
        auto start = std::chrono::steady_clock::now();
        const bool plainDone = ExportWithPlainLibav(OutputPath("plain")) > 0;
        plainTime += BenchSecondsSince(start);
        start = std::chrono::steady_clock::now();
        const bool exported = g_engine->Export(OutputPath("engine"));
        const double elapsed = BenchSecondsSince(start);
        exportTime += elapsed;
        state.SetIterationTime(elapsed);
        if (!plainDone || !exported || CountVideoPackets(OutputPath("plain")) != kFrames ||
            CountVideoPackets(OutputPath("engine")) != kFrames) {
            state.SkipWithError("an export failed or came out short");
            break;
        }
    }
    QFile::remove(OutputPath("plain"));
    QFile::remove(OutputPath("engine"));
    const double iterations = double(state.iterations());
    state.counters["export_fps"] = iterations * kFrames / std::max(exportTime, 1e-9);
    state.counters["plain_fps"] = iterations * kFrames / std::max(plainTime, 1e-9);
    state.counters["export_speed_ratio"] = plainTime / std::max(exportTime, 1e-9);
}

} // namespace

BENCHMARK(BM_ExportAgainstPlain)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(2);

int main(int argc, char** argv)
{
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QGuiApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    SharedClips();
    {
        EngineSide engine;
        g_engine = &engine;
        benchmark::RunSpecifiedBenchmarks();
        g_engine = nullptr;
    }
    benchmark::Shutdown();
    return 0;
}
