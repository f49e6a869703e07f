// The real streaming engine (video source decoding on "DecodePool", video processor building and
// running a graph per output time) over a generated 1080p H.264 clip, each figure against the plain
// mechanism underneath in the same program:
//   - BM_EngineComposite/3: a two-track 1080p timeline whose tracks overlap for its whole 6 s plays
//     through the engine, the upper clip at half opacity so that both tracks make every picture;
//     frames are counted at the engine's output, which returns every credit at once (no pacing)
//     after waiting on the frame's GPU fence, so each counted frame is really drawn (/2: the same
//     with the upper clip opaque, which hides the lower one; /1: the one-track timeline, for how
//     the cost grows with the sources);
//   - BM_PlainQuads: a plain GL loop over a Qt context: upload a 1080p RGBA picture, draw it as two
//     full-frame quads (the second blended), read the 1080p result back;
//   - BM_CompositeRatio: both in each iteration; "ratio" is the engine's frames per second over the
//     plain loop's (the engine should keep at least 0.8); /3 is the composite of two mixing tracks,
//     the plain loop's own work, /2 the upper track hiding the lower one;
//   - BM_RawEffectsRatio/5: the one-track timeline with the five raw effects the editor gives every
//     clip ("basicimageadjust", "sharpen" at amount 0, "tint", "gpu_transform2d", "mask generator"),
//     all at rest, against the same timeline without them; "ratio" is the plain timeline's time over
//     the one with effects (target at least 0.95); /2: the adjust panel's two alone
//     ("basicimageadjust", "tint"), which pass the picture through at rest;
//   - BM_SeekToShown: a seek request until its frame reaches the engine's receiver, its GPU work
//     finished (arg 0: one track, shown to the live window's callback; 1: one track, grabbed into a
//     host RGBA picture; 2: the two-track timeline, shown), cycling through times inside groups of
//     pictures;
//   - BM_PlainDecodeSeek: libavcodec alone: seek to the key frame before the same time, flush,
//     decode up to the frame;
//   - BM_SeekRatio: both (arg 0 against the plain decode); "ratio" is the plain decode's time over
//     the engine's (1.0: the engine adds nothing).
// Each checks that the work happened (every frame counted, every seek answered with a picture; a
// grabbed picture must show something), and before anything is measured a grab of each timeline
// must show a picture, so that no figure counts black fallback frames.
// Needs a GL context: run under xvfb-run with QT_QPA_PLATFORM=offscreen.

#include "bench/bench_media.h"
#include "bench/bench_support.h"
#include "engine/components/nv_streaming_engine_host.h"
#include "engine/effects/nv_effect_settings.h"
#include "engine/foundation/nv_com_ptr.h"
#include "engine/foundation/nv_platform_event_handler.h"
#include "engine/foundation/nv_thread.h"
#include "engine/media/frames/nv_video_frame.h"
#include "engine/project/descriptions/nv_engine_timeline_desc.h"
#include "engine/render/abstraction/zeb_resource.h"
#include "engine/render/abstraction/zeb_sync_object.h"
#include "engine/streaming/nv_streaming_context.h"
#include "engine/streaming/nv_streaming_engine.h"
#include "engine/streaming/nv_streaming_engine_callback.h"
#include "tests/engine/project/engine_desc_fakes.h"
#include "tests/support/forwarding_component_factory.h"
#include "tests/support/ignoring_engine_callback.h"

#include <benchmark/benchmark.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include <QCoreApplication>
#include <QGuiApplication>
#include <QOffscreenSurface>
#include <QOpenGLContext>
#include <QOpenGLFramebufferObject>
#include <QOpenGLFunctions>
#include <QOpenGLShaderProgram>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>
#include <mutex>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kWidth = 1920;
constexpr int kHeight = 1080;
constexpr int kFps = 30;
constexpr int kFrames = 180;    // the timeline's 6 s
constexpr int kClipSeconds = 8; // the second track starts 1 s into the clip
constexpr int64_t kSecond = 1000000;
constexpr int32_t kLiveWindow = 7;
const SNvVideoResolution kResolution{kWidth, kHeight, 1, 1, 1, 1, 0};
// Frames inside groups of pictures (a key frame every 60), in an order that jumps back and forth.
constexpr int kSeekFrames[] = {27, 99, 51, 153, 75, 126, 12, 170, 88, 40};
constexpr int kSeekCount = int(sizeof(kSeekFrames) / sizeof(kSeekFrames[0]));

int64_t FrameTime(int n)
{
    return (int64_t(n) * kSecond + kFps / 2) / kFps;
}

const QString& ClipPath()
{
    static QString path;
    if (path.isEmpty())
        path = BenchMediaFile("playback_bench_1080p.mp4",
                              BenchTestPatternClipArguments(kWidth, kHeight, kFps, kClipSeconds));
    return path;
}

// Waits on the GPU fence of a processed frame. Called on the video processor's thread, whose
// context shares objects with the frame's.
void WaitUntilDrawn(INvVideoFrame* frame)
{
    if (frame && frame->GetMemoryLocation() == NV_MEMORY_LOCATION_GPU)
        if (CZebTexture* texture = frame->GetTexture())
            texture->WaitSyncObject(ZEB_WAIT_INFINITE);
}

// The engine's output without pacing: counts the frames it is handed and gives each credit back
// once the frame is drawn.
class CountingOutput : public INvStreamingOutputComponent
{
public:
    explicit CountingOutput(INvStreamingEngineHost* engine) : m_engine(engine) {}
    CNvThread* Thread() override { return &m_thread; }
    void StartOutput(CNvEngineTimeline*, int64_t, CNvTimeRemapSegments*, bool) override
    {
        frames.store(0);
        ended.store(false);
    }
    void QueueFrame(INvVideoFrame* frame, int64_t, const CNvStreamingVideoFrameInfo*) override
    {
        WaitUntilDrawn(frame);
        frames.fetch_add(1);
        m_engine->ReturnVideoCredit();
    }
    void MarkEndOfStream() override
    {
        ended.store(true);
        m_engine->NotifyPlaybackEnd();
    }
    void PushAudioSamples(INvAudioSamples*, int64_t) override { m_engine->ReturnAudioCredit(); }
    void StopOutput() override {}
    void RequestQuit() override { m_thread.quit(); }

    std::atomic<int> frames{0};
    std::atomic<bool> ended{false};

private:
    INvStreamingEngineHost* m_engine;
    CNvThread m_thread;
};

// The default components, with the counting output in place of the paced one.
class BenchFactory : public vantrel::test::ForwardingComponentFactory
{
public:
    using ForwardingComponentFactory::ForwardingComponentFactory;
    INvStreamingOutputComponent* CreateStreamingOutput(INvStreamingEngineHost* e) override
    {
        output = new CountingOutput(e);
        return output;
    }

    CountingOutput* output = nullptr;
};

// Seek results: the time each one reached the receiver, drawn (the live window's callback) or read
// back (the grabber). A grab seek reaches both; each side counts its own answers.
class Receiver : public vantrel::test::IgnoringEngineCallback, public INvStreamingVideoFrameGrabberCallback
{
public:
    struct SAnswers
    {
        Clock::time_point arrivedAt;
        int count = 0;
        int pictures = 0;
    };
    void OnVideoFrameReady(INvVideoFrame* frame, int64_t, int32_t, const CNvStreamingVideoFrameInfo*) override
    {
        WaitUntilDrawn(frame);
        Arrived(&shown, frame != nullptr);
    }
    int32_t GetPixelFormat() override { return 10; }
    // A grabbed picture counts when it shows something: a transparent black fallback does not.
    void OnVideoFrameGrabbed(INvVideoFrame* frame, int64_t) override { Arrived(&grabbed, Lit(frame)); }
    static bool Lit(INvVideoFrame* frame)
    {
        SNvImagePosition position{};
        SNvVideoFramePlanes planes{};
        if (!frame || frame->GetPixelFormat() != 10 || NV_FAILED(frame->GetImagePosition(&position)) ||
            NV_FAILED(frame->GetPlanes(&planes)) || !planes.planes[0] || position.height <= 0)
            return false;
        const uint8_t* row = planes.planes[0] + int64_t(planes.pitches[0]) * (position.height / 2);
        for (int x = 0; x < position.width; ++x)
            if (row[4 * x] > 64 || row[4 * x + 1] > 64 || row[4 * x + 2] > 64)
                return true;
        return false;
    }

    void Arrived(SAnswers* answers, bool picture)
    {
        std::lock_guard<std::mutex> lock(mutex);
        answers->arrivedAt = Clock::now();
        answers->pictures += picture ? 1 : 0;
        ++answers->count;
    }
    SAnswers Read(bool grab)
    {
        std::lock_guard<std::mutex> lock(mutex);
        return grab ? grabbed : shown;
    }

    std::mutex mutex;
    SAnswers shown;
    SAnswers grabbed;

    void OnAudioPeakLevels(int32_t, float, float, int64_t) override {}
};

// The raw effects the editor gives every clip, at rest: "Sharpen" is given amount 0 as the editor does.
class CDefaultRawEffects : public vantrel::test::FakeClipCallback
{
public:
    explicit CDefaultRawEffects(bool adjustPanelOnly)
    {
        int64_t id = 1;
        for (const char* name : {"basicimageadjust", "sharpen", "tint", "gpu_transform2d", "mask generator"}) {
            const bool adjustPanel = id == 1 || id == 3;
            if (adjustPanelOnly && !adjustPanel) {
                ++id;
                continue;
            }
            SNvClipFxDescription fx;
            fx.effectName = QString::fromLatin1(name);
            fx.raw = true;
            videoFx[id++] = fx;
        }
    }
    bool FillFxSettings(int64_t id, INvEffectSettings* settings, bool) override
    {
        if (id == 2 && settings)
            settings->SetFloatParam(200, 0.0);
        return true;
    }
};

struct SEngineBench
{
    BenchFactory factory{NvGetStreamingComponentFactory()};
    Receiver receiver;
    std::unique_ptr<CNvStreamingEngine> engine;
    int32_t twoTracks = 0;
    int32_t oneTrack = 0;
    int32_t mixing = 0; // two tracks, the upper one at half opacity
    int32_t rawEffects = 0;  // one track whose clip carries the default raw effects
    int32_t adjustPanel = 0; // the same with the adjust panel's two of them
    vantrel::test::FakeClipCallback halfOpaque;
    CDefaultRawEffects defaultRawEffects{false};
    CDefaultRawEffects adjustPanelEffects{true};
};
SEngineBench* g = nullptr;

// Pumps the GUI thread until the condition holds (false after a minute: a broken build).
template <typename Condition> bool PumpUntil(Condition condition)
{
    const auto deadline = Clock::now() + std::chrono::seconds(60);
    while (!condition()) {
        if (Clock::now() > deadline)
            return false;
        QCoreApplication::processEvents();
        NvSleepMilliseconds(1); // no busy loop: the engine's threads need the cores
    }
    return true;
}

// The upper clip, when there is one, is drawn through `upper` (nullptr: opaque).
int32_t AddTimeline(bool secondTrack, SNvClipCallback* upper = nullptr, SNvClipCallback* lower = nullptr)
{
    CNvEngineTimelineDesc d(kResolution, {kFps, 1}, 1, 44100, 2, nullptr);
    const int64_t length = int64_t(kFrames) * kSecond / kFps;
    d.AddClipToTrack(d.AddTrack(nullptr), ClipPath(), 0, length, 0, length, false, lower, 0);
    if (secondTrack) // over the first for the whole timeline, 1 s further into the clip
        d.AddClipToTrack(d.AddTrack(nullptr), ClipPath(), 0, length, kSecond, kSecond + length, false,
                         upper, 0);
    const int32_t id = g->engine->AllocateTimelineId();
    if (!g->engine->AddEngineTimeline(&d, id))
        return 0;
    if (INvStreamingVideoSource* source = g->engine->VideoSource())
        source->AddTimeline(id);
    return id;
}

bool SetUpEngine()
{
    static SEngineBench bench;
    g = &bench;
    if (ClipPath().isEmpty() || !NvCreateQtEventBridge())
        return false;
    bench.engine.reset(NvCreateStreamingEngine(0, &bench.factory));
    if (!bench.engine || !bench.factory.output)
        return false;
    bench.engine->SetCallback(&bench.receiver);
    bench.engine->SetImageGrabber(&bench.receiver);
    bench.twoTracks = AddTimeline(true);
    bench.oneTrack = AddTimeline(false);
    bench.halfOpaque.properties[QStringLiteral("videoclip-opacity")] = CNvVariant(0.5f);
    bench.mixing = AddTimeline(true, &bench.halfOpaque);
    bench.rawEffects = AddTimeline(false, nullptr, &bench.defaultRawEffects);
    bench.adjustPanel = AddTimeline(false, nullptr, &bench.adjustPanelEffects);
    return bench.twoTracks && bench.oneTrack && bench.mixing && bench.rawEffects && bench.adjustPanel;
}

void TearDownEngine()
{
    if (!g || !g->engine)
        return;
    g->engine->Stop(0);
    g->engine->SetImageGrabber(nullptr);
    g->engine.reset();
}

bool StopEngine()
{
    g->engine->Stop(0);
    return PumpUntil([] { return g->engine->GetState() == NV_STREAMING_STATE_STOPPED; });
}

// The timeline of a composite argument: 1 one track, 2 two tracks the upper one hiding the lower,
// 3 two tracks mixing.
int32_t CompositeTimeline(int64_t tracks)
{
    return tracks == 3 ? g->mixing : tracks == 2 ? g->twoTracks : g->oneTrack;
}

// Plays a timeline through; the frames the output counted (-1: no end).
int PlayThroughEngine(int32_t timeline)
{
    CountingOutput* output = g->factory.output;
    if (!g->engine->PlaybackTimeline(timeline, 0,
                                     int64_t(kFrames) * kSecond / kFps, kLiveWindow, kResolution, false,
                                     nullptr, 0))
        return -1;
    const bool ended = PumpUntil([&] { return output->ended.load(); });
    const int frames = output->frames.load();
    if (!StopEngine() || !ended)
        return -1;
    return frames;
}

// ---------------------------------------------------------------------------------------------------
// The plain GL loop

struct SPlainGl
{
    QOffscreenSurface surface;
    QOpenGLContext context;
    std::unique_ptr<QOpenGLFramebufferObject> target;
    std::unique_ptr<QOpenGLShaderProgram> program;
    GLuint texture = 0;
    std::vector<uint8_t> picture;
    std::vector<uint8_t> readBack;
};
SPlainGl* gl = nullptr;

bool SetUpPlainGl()
{
    gl = new SPlainGl; // destroyed before the application: its context needs the platform
    SPlainGl& plain = *gl;
    plain.surface.create();
    if (!plain.context.create() || !plain.context.makeCurrent(&plain.surface))
        return false;
    QOpenGLFunctions* f = plain.context.functions();
    plain.target = std::make_unique<QOpenGLFramebufferObject>(
        kWidth, kHeight, QOpenGLFramebufferObject::NoAttachment, GL_TEXTURE_2D, GL_RGBA8);
    plain.program = std::make_unique<QOpenGLShaderProgram>();
    plain.program->addShaderFromSourceCode(
        QOpenGLShader::Vertex,
        "attribute vec2 position;\n"
        "varying vec2 uv;\n"
        "void main() { uv = position * 0.5 + 0.5; gl_Position = vec4(position, 0.0, 1.0); }\n");
    plain.program->addShaderFromSourceCode(
        QOpenGLShader::Fragment, "uniform sampler2D picture;\n"
                                 "uniform float opacity;\n"
                                 "varying vec2 uv;\n"
                                 "void main() { gl_FragColor = texture2D(picture, uv) * opacity; }\n");
    plain.program->bindAttributeLocation("position", 0);
    if (!plain.program->link())
        return false;
    f->glGenTextures(1, &plain.texture);
    f->glBindTexture(GL_TEXTURE_2D, plain.texture);
    f->glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    f->glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    f->glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, kWidth, kHeight, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
    plain.picture.resize(size_t(kWidth) * kHeight * 4);
    for (size_t i = 0; i < plain.picture.size(); ++i)
        plain.picture[i] = uint8_t((i * 7) >> 4);
    plain.readBack.resize(plain.picture.size());
    plain.context.doneCurrent();
    return true;
}

void TearDownPlainGl()
{
    if (!gl || !gl->context.makeCurrent(&gl->surface))
        return;
    gl->context.functions()->glDeleteTextures(1, &gl->texture);
    gl->target.reset();
    gl->program.reset();
    gl->context.doneCurrent();
    delete gl;
    gl = nullptr;
}

// One 1080p picture: upload, two full-frame quads (the second blended over the first), read back.
void PlainFrame(QOpenGLFunctions* f)
{
    static const float quad[8] = {-1, -1, 1, -1, -1, 1, 1, 1};
    f->glBindTexture(GL_TEXTURE_2D, gl->texture);
    f->glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, kWidth, kHeight, GL_RGBA, GL_UNSIGNED_BYTE,
                       gl->picture.data());
    gl->target->bind();
    f->glViewport(0, 0, kWidth, kHeight);
    gl->program->bind();
    gl->program->setUniformValue("picture", 0);
    f->glEnableVertexAttribArray(0);
    f->glVertexAttribPointer(0, 2, GL_FLOAT, GL_FALSE, 0, quad);
    f->glDisable(GL_BLEND);
    gl->program->setUniformValue("opacity", 1.0f);
    f->glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
    f->glEnable(GL_BLEND);
    f->glBlendFunc(GL_ONE, GL_ONE_MINUS_SRC_ALPHA);
    gl->program->setUniformValue("opacity", 0.5f);
    f->glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
    f->glReadPixels(0, 0, kWidth, kHeight, GL_RGBA, GL_UNSIGNED_BYTE, gl->readBack.data());
}

// Seconds for kFrames plain pictures; negative when the context is lost.
double RunPlainLoop()
{
    if (!gl->context.makeCurrent(&gl->surface))
        return -1;
    QOpenGLFunctions* f = gl->context.functions();
    const auto start = Clock::now();
    for (int n = 0; n < kFrames; ++n)
        PlainFrame(f);
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    gl->target->release();
    gl->context.doneCurrent();
    return seconds;
}

// ---------------------------------------------------------------------------------------------------
// Composite throughput

void BM_EngineComposite(benchmark::State& state)
{
    int64_t frames = 0;
    for (auto _ : state) {
        const int got = PlayThroughEngine(CompositeTimeline(state.range(0)));
        if (got != kFrames)
            return state.SkipWithError("frames missing");
        frames += got;
    }
    state.counters["fps"] = benchmark::Counter(double(frames), benchmark::Counter::kIsRate);
}
// Arg: 3 two mixing tracks, 2 the upper track hiding the lower one, 1 one track (one source upload
// and no compositing per frame).
BENCHMARK(BM_EngineComposite)->Arg(3)->Arg(2)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

void BM_PlainQuads(benchmark::State& state)
{
    int64_t frames = 0;
    for (auto _ : state) {
        if (RunPlainLoop() < 0)
            return state.SkipWithError("no GL context");
        frames += kFrames;
    }
    state.counters["fps"] = benchmark::Counter(double(frames), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_PlainQuads)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

void BM_CompositeRatio(benchmark::State& state)
{
    double engineSeconds = 0;
    double plainSeconds = 0;
    for (auto _ : state) {
        const auto a = Clock::now();
        const int got = PlayThroughEngine(CompositeTimeline(state.range(0)));
        engineSeconds += std::chrono::duration<double>(Clock::now() - a).count();
        const double plain = RunPlainLoop();
        if (got != kFrames || plain < 0)
            return state.SkipWithError("frames missing");
        plainSeconds += plain;
    }
    // Same number of frames each way: the rate ratio is the inverse time ratio.
    state.counters["ratio"] = engineSeconds > 0 ? plainSeconds / engineSeconds : 0;
    state.counters["engine_fps"] =
        engineSeconds > 0 ? kFrames * double(state.iterations()) / engineSeconds : 0;
    state.counters["plain_fps"] = plainSeconds > 0 ? kFrames * double(state.iterations()) / plainSeconds : 0;
}
BENCHMARK(BM_CompositeRatio)->Arg(3)->Arg(2)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

void BM_RawEffectsRatio(benchmark::State& state)
{
    double plainSeconds = 0;
    double rawSeconds = 0;
    for (auto _ : state) {
        const auto a = Clock::now();
        const int plain = PlayThroughEngine(g->oneTrack);
        const auto b = Clock::now();
        const int raw = PlayThroughEngine(state.range(0) == 5 ? g->rawEffects : g->adjustPanel);
        rawSeconds += std::chrono::duration<double>(Clock::now() - b).count();
        plainSeconds += std::chrono::duration<double>(b - a).count();
        if (plain != kFrames || raw != kFrames)
            return state.SkipWithError("frames missing");
    }
    state.counters["ratio"] = rawSeconds > 0 ? plainSeconds / rawSeconds : 0;
    state.counters["raw_fps"] = rawSeconds > 0 ? kFrames * double(state.iterations()) / rawSeconds : 0;
    state.counters["plain_fps"] = plainSeconds > 0 ? kFrames * double(state.iterations()) / plainSeconds : 0;
}
BENCHMARK(BM_RawEffectsRatio)->Arg(5)->Arg(2)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

// ---------------------------------------------------------------------------------------------------
// Seek latency

// Seconds from the seek request to its picture at the receiver; negative when none came. Kinds: 0
// one track shown, 1 one track grabbed, 2 two tracks shown, 3 two tracks grabbed, 4 the mixing
// tracks grabbed.
double SeekThroughEngine(int kind, int frame)
{
    Receiver& r = g->receiver;
    const bool grab = kind == 1 || kind == 3 || kind == 4;
    const Receiver::SAnswers before = r.Read(grab);
    const int32_t timeline = kind == 4 ? g->mixing : kind >= 2 ? g->twoTracks : g->oneTrack;
    const auto start = Clock::now();
    if (!g->engine->SeekTimeline(timeline, FrameTime(frame), kLiveWindow, kResolution, grab ? 1 : 0))
        return -1;
    if (!PumpUntil([&] { return r.Read(grab).count > before.count; }))
        return -1;
    const Receiver::SAnswers after = r.Read(grab);
    if (after.pictures == before.pictures)
        return -1;
    return std::chrono::duration<double>(after.arrivedAt - start).count();
}

struct SPlainDecoder
{
    AVFormatContext* format = nullptr;
    AVCodecContext* decoder = nullptr;
    AVPacket* packet = nullptr;
    AVFrame* frame = nullptr;
    int stream = -1;
    ~SPlainDecoder()
    {
        av_frame_free(&frame);
        av_packet_free(&packet);
        avcodec_free_context(&decoder);
        avformat_close_input(&format);
    }
    bool Open(const QString& path)
    {
        if (avformat_open_input(&format, path.toUtf8().constData(), nullptr, nullptr) < 0 ||
            avformat_find_stream_info(format, nullptr) < 0)
            return false;
        const AVCodec* codec = nullptr;
        stream = av_find_best_stream(format, AVMEDIA_TYPE_VIDEO, -1, -1, &codec, 0);
        if (stream < 0 || !codec)
            return false;
        decoder = avcodec_alloc_context3(codec);
        avcodec_parameters_to_context(decoder, format->streams[stream]->codecpar);
        decoder->thread_count = 0; // as the ffmpeg tool decodes: threads chosen by the library
        packet = av_packet_alloc();
        frame = av_frame_alloc();
        return avcodec_open2(decoder, codec, nullptr) >= 0;
    }
    // Decodes the picture of that frame number; false when it never comes.
    bool DecodeFrame(int n)
    {
        const AVRational tb = format->streams[stream]->time_base;
        const int64_t target =
            av_rescale_q(FrameTime(n), {1, 1000000}, tb) + format->streams[stream]->start_time;
        if (av_seek_frame(format, stream, target, AVSEEK_FLAG_BACKWARD) < 0)
            return false;
        avcodec_flush_buffers(decoder);
        bool draining = false;
        for (;;) {
            int result = avcodec_receive_frame(decoder, frame);
            if (result == 0) {
                const int64_t pts = frame->best_effort_timestamp;
                av_frame_unref(frame);
                if (pts >= target - 1)
                    return true;
                continue;
            }
            if (result != AVERROR(EAGAIN) || draining)
                return false;
            if (av_read_frame(format, packet) < 0) {
                avcodec_send_packet(decoder, nullptr);
                draining = true;
                continue;
            }
            if (packet->stream_index == stream)
                avcodec_send_packet(decoder, packet);
            av_packet_unref(packet);
        }
    }
};

// Both timelines decode: a grab of each shows a picture (else the throughput figures would count
// black fallback frames).
bool TimelinesShowPictures()
{
    const bool shown =
        SeekThroughEngine(1, 30) >= 0 && SeekThroughEngine(3, 30) >= 0 && SeekThroughEngine(4, 30) >= 0;
    return StopEngine() && shown;
}

void BM_SeekToShown(benchmark::State& state)
{
    const int kind = int(state.range(0));
    int k = 0;
    for (auto _ : state) {
        const double seconds = SeekThroughEngine(kind, kSeekFrames[k++ % kSeekCount]);
        if (seconds < 0)
            return state.SkipWithError("seek not answered with a picture");
        state.SetIterationTime(seconds);
    }
    StopEngine();
}
BENCHMARK(BM_SeekToShown)
    ->Arg(0)
    ->Arg(1)
    ->Arg(2)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(30);

void BM_PlainDecodeSeek(benchmark::State& state)
{
    SPlainDecoder plain;
    if (!plain.Open(ClipPath()))
        return state.SkipWithError("libavcodec cannot open the clip");
    int k = 0;
    for (auto _ : state)
        if (!plain.DecodeFrame(kSeekFrames[k++ % kSeekCount]))
            return state.SkipWithError("frame not decoded");
}
BENCHMARK(BM_PlainDecodeSeek)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(30);

void BM_SeekRatio(benchmark::State& state)
{
    SPlainDecoder plain;
    if (!plain.Open(ClipPath()))
        return state.SkipWithError("libavcodec cannot open the clip");
    double engineSeconds = 0;
    double plainSeconds = 0;
    int k = 0;
    for (auto _ : state) {
        const int frame = kSeekFrames[k++ % kSeekCount];
        const double viaEngine = SeekThroughEngine(0, frame);
        const auto a = Clock::now();
        const bool decoded = plain.DecodeFrame(frame);
        plainSeconds += std::chrono::duration<double>(Clock::now() - a).count();
        if (viaEngine < 0 || !decoded)
            return state.SkipWithError("seek not answered with a picture");
        engineSeconds += viaEngine;
    }
    StopEngine();
    state.counters["ratio"] = engineSeconds > 0 ? plainSeconds / engineSeconds : 0;
    state.counters["engine_ms"] = 1000 * engineSeconds / double(state.iterations());
    state.counters["plain_ms"] = 1000 * plainSeconds / double(state.iterations());
}
BENCHMARK(BM_SeekRatio)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(30);

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QGuiApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    bool ready = false;
    {
        QuietStderr quiet;
        ready = SetUpEngine() && TimelinesShowPictures() && SetUpPlainGl();
    }
    if (!ready) {
        std::fprintf(stderr, "playback_bench: no engine, clip or GL context (run under xvfb-run)\n");
        return 1;
    }
    {
        QuietStderr quiet;
        benchmark::RunSpecifiedBenchmarks();
    }
    benchmark::Shutdown();
    TearDownEngine();
    TearDownPlainGl();
    return 0;
}
