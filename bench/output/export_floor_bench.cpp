// The export's floor: how close a user's export of a dissolve comes to the least work that makes the
// same file, and what a picture costs when it goes through the GPU.
//
// The timeline is made as the editor makes it: two generated 1080p30 clips with sound (4 s each) on
// the main track of the engine manager's main timeline (each with the timeline widget's default raw
// effects and its positioner), A up to 3.5 s, B from 0.5 s, and a 1 s "Fade" at the cut (7 s out,
// 210 pictures, the dissolve on pictures 90 to 119), exported with x264 "medium", crf 23, GOP 30 and
// AAC 128 kb/s.
//
// BM_DissolveAgainstBareLoop runs, in every iteration, the export and a bare libav* loop doing the
// least work for the same file: decode both clips, hand the decoded pictures to the encoder as they
// are, blend the two sources' 8-bit 4:2:0 planes (rounded fixed point) across the dissolve, the same
// encoder settings, the same sound crossfade into AAC. Reported:
// - floor_ratio = export wall time / bare wall time. Goal <= 1.1.
// - CPU milliseconds per picture of each side.
// - dissolve_psnr_y/u/v: each output's dissolve pictures against the blend of the decoded sources
//   computed in double precision (bare_psnr_*: the bare loop's, the encoder's own loss at crf 23).
//   The engine's own path is held to 45 dB near-lossless by the export dissolve test.
// - host_buffers_after_1s, textures_after_1s: what the export made after its first second. Goal 0.
//
// BM_GpuPicturesAgainstDirect exports the first 3 s (A alone), interleaved, once as the engine
// chooses (A's pictures go to the encoder as decoded), once with every picture through the GPU as
// an undrawn decoded picture takes it (another colour description or an opacity): its planes go up
// and are converted straight into the stream's 4:2:0 planes, and once drawn in RGB and read back
// (what a picture an effect draws takes, and what every GPU picture took before). Reported:
// gpu_cpu_ratio = CPU per picture through the GPU's plane conversion / CPU per picture as decoded
// (goal <= 1.3); rgb_cpu_ratio the same for pictures drawn in RGB.
//
// Every output is decoded back and must hold all its pictures, so a no-op cannot look fast.
// Needs a GL context: run under xvfb-run with QT_QPA_PLATFORM=offscreen. VANTREL_BENCH_ITERATIONS
// sets the number of interleaved rounds (3 by default).

#include "bench/bench_bare_export.h"
#include "bench/bench_plain_decoder.h"
#include "bench/bench_support.h"
#include "bench/bench_user_timeline.h"
#include "engine/foundation/nv_buffer_counters.h"
#include "engine/foundation/nv_thread.h"
#include "engine/pipeline/nv_streaming_video_processor.h"
#include "engine/streaming/nv_streaming_context.h"
#include "tests/support/indexed_clips.h"

#include <benchmark/benchmark.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
}

#include <QApplication>
#include <QDir>
#include <QFile>

#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <vector>

using namespace vantrel::test;

namespace {

constexpr int kWidth = 1920;
constexpr int kHeight = 1080;
constexpr int kFps = 30;
constexpr int kClipFrames = 120;
constexpr int64_t kSecond = 1000000;
constexpr int64_t kFade = 1000000;
constexpr int64_t kClipUs = 4 * kSecond;
constexpr int kFrames = 210;
constexpr int kFadeFirst = 90; // first output picture of the dissolve
constexpr int kFadeLength = 30;
constexpr int kAloneFrames = 90; // the first 3 s show A alone
constexpr int kRate = 48000;

const SBenchClipPair& SharedClips()
{
    static const SBenchClipPair clips = BenchMarkedClipPair(kWidth, kHeight, kFps, kClipFrames);
    return clips;
}

QString OutputPath(const char* name)
{
    return QDir::tempPath() + "/vantrel-bench-export-floor-" + name + ".mp4";
}

// ---------------------------------------------------------------------------------------------------
// Truth: the dissolve's pictures against the double-precision blend of the decoded sources.

struct SPlanePsnr
{
    double y = 0, u = 0, v = 0;
    int pictures = 0; // pictures of the output
};

SPlanePsnr DissolvePsnr(const QString& output)
{
    SPlanePsnr result;
    const SBenchClipPair& clips = SharedClips();
    SBenchPlainDecoder out, a, b;
    if (!out.Open(output) || !a.Open(clips.a) || !b.Open(clips.b))
        return result;
    double sse[3] = {0, 0, 0}, samples[3] = {0, 0, 0};
    for (int k = 0; out.Next(); ++k) {
        ++result.pictures;
        const bool fromA = k < kFadeFirst + kFadeLength, fromB = k >= kFadeFirst;
        const bool haveA = fromA && a.Next();
        const bool haveB = fromB && b.Next();
        if (!haveA || !haveB || out.frame->format != AV_PIX_FMT_YUV420P || out.frame->width != kWidth)
            continue;
        const double progress = double(k - kFadeFirst) / kFadeLength;
        for (int plane = 0; plane < 3; ++plane) {
            const int w = plane ? kWidth / 2 : kWidth, h = plane ? kHeight / 2 : kHeight;
            for (int y = 0; y < h; ++y) {
                const uint8_t* o = out.frame->data[plane] + ptrdiff_t(y) * out.frame->linesize[plane];
                const uint8_t* p = a.frame->data[plane] + ptrdiff_t(y) * a.frame->linesize[plane];
                const uint8_t* q = b.frame->data[plane] + ptrdiff_t(y) * b.frame->linesize[plane];
                for (int x = 0; x < w; ++x) {
                    const double d = double(o[x]) - (double(p[x]) + (double(q[x]) - double(p[x])) * progress);
                    sse[plane] += d * d;
                }
            }
            samples[plane] += double(w) * h;
        }
    }
    auto psnr = [](double e, double n) { return e > 0 ? 10.0 * std::log10(255.0 * 255.0 * n / e) : 99.0; };
    result.y = psnr(sse[0], samples[0]);
    result.u = psnr(sse[1], samples[1]);
    result.v = psnr(sse[2], samples[2]);
    return result;
}

int CountPictures(const QString& path)
{
    SBenchPlainDecoder decoder;
    if (!decoder.Open(path))
        return -1;
    int count = 0;
    while (decoder.Next())
        ++count;
    return count;
}

// ---------------------------------------------------------------------------------------------------
// The bare loop.

// A's and B's planes mixed by progress/65536 into `out`, rounded.
void BlendPlanes(const AVFrame* a, const AVFrame* b, int progress, AVFrame* out)
{
    for (int plane = 0; plane < 3; ++plane) {
        const int w = plane ? kWidth / 2 : kWidth, h = plane ? kHeight / 2 : kHeight;
        for (int y = 0; y < h; ++y) {
            const uint8_t* p = a->data[plane] + ptrdiff_t(y) * a->linesize[plane];
            const uint8_t* q = b->data[plane] + ptrdiff_t(y) * b->linesize[plane];
            uint8_t* o = out->data[plane] + ptrdiff_t(y) * out->linesize[plane];
            for (int x = 0; x < w; ++x)
                o[x] = uint8_t((uint32_t(p[x]) * uint32_t(65536 - progress) +
                                uint32_t(q[x]) * uint32_t(progress) + 32768u) >>
                               16);
        }
    }
}

int64_t ExportWithBareLoop(const QString& path)
{
    const SBenchClipPair& clips = SharedClips();
    CBenchStreamDecoder a(clips.a, AVMEDIA_TYPE_VIDEO), b(clips.b, AVMEDIA_TYPE_VIDEO);
    // One picture for the blends, made once (the encoder copies what it is given).
    AVFrame* mixed = av_frame_alloc();
    mixed->format = AV_PIX_FMT_YUV420P;
    mixed->width = kWidth;
    mixed->height = kHeight;
    av_frame_get_buffer(mixed, 0);
    const int64_t size = BenchBareExport(
        {kWidth, kHeight, kFps, kRate, kFrames, kFadeFirst, kFadeLength}, path, clips.a, clips.b,
        [&](int k) -> AVFrame* {
            const bool fromA = k < kFadeFirst + kFadeLength, fromB = k >= kFadeFirst;
            AVFrame* frameA = fromA ? a.Next() : nullptr;
            AVFrame* frameB = fromB ? b.Next() : nullptr;
            if ((fromA && !frameA) || (fromB && !frameB))
                return nullptr;
            AVFrame* picture = fromA && fromB ? mixed : (fromA ? frameA : frameB);
            if (fromA && fromB) {
                av_frame_make_writable(mixed);
                BlendPlanes(frameA, frameB, int((int64_t(k - kFadeFirst) * 65536) / kFadeLength), mixed);
            }
            // Decoded pictures go on as they are, without the decoder's picture types (the
            // encoder would make key frames of them).
            picture->pict_type = AV_PICTURE_TYPE_NONE;
            return picture;
        });
    av_frame_free(&mixed);
    return size;
}

SBenchUserTimeline* g_editor = nullptr;

void BM_DissolveAgainstBareLoop(benchmark::State& state)
{
    const SBenchClipPair& clips = SharedClips();
    if (clips.a.isEmpty() || clips.b.isEmpty() || !g_editor) {
        state.SkipWithError("the clips or the editor's timeline could not be made");
        return;
    }
    av_log_set_level(AV_LOG_QUIET);
    double exportWall = 0, bareWall = 0, exportCpu = 0, bareCpu = 0;
    double hostBuffers = 0, textures = 0;
    for (auto _ : state) {
        bool bareDone = false, exported = false;
        {
            QuietStderr quiet;
            auto start = std::chrono::steady_clock::now();
            double cpu = BenchCpuSeconds();
            bareDone = ExportWithBareLoop(OutputPath("bare")) > 0;
            bareWall += BenchSecondsSince(start);
            bareCpu += BenchCpuSeconds() - cpu;
            start = std::chrono::steady_clock::now();
            cpu = BenchCpuSeconds();
            exported = g_editor->Export(OutputPath("editor"), g_editor->timeline->getDuration(), 15);
            const double elapsed = BenchSecondsSince(start);
            exportCpu += BenchCpuSeconds() - cpu;
            exportWall += elapsed;
            hostBuffers += double(g_editor->listener.hostBuffers);
            textures += double(g_editor->listener.textures);
            state.SetIterationTime(elapsed);
        }
        if (!bareDone || !exported) {
            state.SkipWithError("an export failed");
            return;
        }
    }
    const SPlanePsnr bare = DissolvePsnr(OutputPath("bare"));
    const SPlanePsnr editor = DissolvePsnr(OutputPath("editor"));
    if (bare.pictures != kFrames || editor.pictures != kFrames) {
        std::fprintf(stderr, "pictures: bare %d, editor %d\n", bare.pictures, editor.pictures);
        state.SkipWithError("an export came out short");
        return;
    }
    QFile::remove(OutputPath("bare"));
    QFile::remove(OutputPath("editor"));
    const double pictures = double(state.iterations()) * kFrames;
    state.counters["floor_ratio"] = exportWall / std::max(bareWall, 1e-9);
    state.counters["export_cpu_ms_per_frame"] = 1000.0 * exportCpu / pictures;
    state.counters["bare_cpu_ms_per_frame"] = 1000.0 * bareCpu / pictures;
    state.counters["export_fps"] = pictures / std::max(exportWall, 1e-9);
    state.counters["bare_fps"] = pictures / std::max(bareWall, 1e-9);
    state.counters["dissolve_psnr_y"] = editor.y;
    state.counters["dissolve_psnr_u"] = editor.u;
    state.counters["dissolve_psnr_v"] = editor.v;
    state.counters["bare_psnr_y"] = bare.y;
    state.counters["bare_psnr_u"] = bare.u;
    state.counters["bare_psnr_v"] = bare.v;
    state.counters["host_buffers_after_1s"] = hostBuffers / double(state.iterations());
    state.counters["textures_after_1s"] = textures / double(state.iterations());
}

void BM_GpuPicturesAgainstDirect(benchmark::State& state)
{
    if (!g_editor) {
        state.SkipWithError("the editor's timeline could not be made");
        return;
    }
    av_log_set_level(AV_LOG_QUIET);
    const int64_t end = int64_t(kAloneFrames) * kSecond / kFps;
    // 0 as decoded, 1 planes converted on the GPU, 2 drawn in RGB.
    const char* names[3] = {"direct", "gpu", "rgb"};
    double cpu[3] = {0, 0, 0}, wall[3] = {0, 0, 0};
    for (auto _ : state) {
        bool done = true;
        {
            QuietStderr quiet;
            for (int side = 0; side < 3; ++side) {
                NvSetDirectExportPicturesAllowed(side == 0);
                NvSetPlaneExportPicturesAllowed(side != 2);
                const auto start = std::chrono::steady_clock::now();
                const double before = BenchCpuSeconds();
                done = g_editor->Export(OutputPath(names[side]), end, 34) && done;
                cpu[side] += BenchCpuSeconds() - before;
                const double elapsed = BenchSecondsSince(start);
                wall[side] += elapsed;
                if (side == 1)
                    state.SetIterationTime(elapsed);
            }
            NvSetDirectExportPicturesAllowed(true);
            NvSetPlaneExportPicturesAllowed(true);
        }
        for (const char* name : names)
            done = done && CountPictures(OutputPath(name)) == kAloneFrames;
        if (!done) {
            state.SkipWithError("an export failed or came out short");
            return;
        }
    }
    for (const char* name : names)
        QFile::remove(OutputPath(name));
    const double pictures = double(state.iterations()) * kAloneFrames;
    state.counters["direct_cpu_ms_per_frame"] = 1000.0 * cpu[0] / pictures;
    state.counters["gpu_cpu_ms_per_frame"] = 1000.0 * cpu[1] / pictures;
    state.counters["rgb_cpu_ms_per_frame"] = 1000.0 * cpu[2] / pictures;
    state.counters["gpu_cpu_ratio"] = cpu[1] / std::max(cpu[0], 1e-9);
    state.counters["rgb_cpu_ratio"] = cpu[2] / std::max(cpu[0], 1e-9);
    state.counters["gpu_wall_ratio"] = wall[1] / std::max(wall[0], 1e-9);
    state.counters["rgb_wall_ratio"] = wall[2] / std::max(wall[0], 1e-9);
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    const int iterations = qEnvironmentVariableIsSet("VANTREL_BENCH_ITERATIONS")
                               ? std::max(1, qEnvironmentVariableIntValue("VANTREL_BENCH_ITERATIONS"))
                               : 3;
    for (auto* b : {benchmark::RegisterBenchmark("BM_DissolveAgainstBareLoop", BM_DissolveAgainstBareLoop),
                    benchmark::RegisterBenchmark("BM_GpuPicturesAgainstDirect", BM_GpuPicturesAgainstDirect)})
        b->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(iterations);
    SharedClips();
    SBenchUserTimeline editor;
    if (editor.Build(SharedClips(), {kWidth, kHeight, kFps, kClipUs, kFade, kFrames}))
        g_editor = &editor;
    benchmark::RunSpecifiedBenchmarks();
    g_editor = nullptr;
    benchmark::Shutdown();
    return 0;
}
