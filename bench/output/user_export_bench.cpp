// A user's export as the editor makes it: two generated 1080p30 10 s H.264+AAC clips put on the main
// track of the engine manager's main timeline (over its black background track, each clip with the
// default raw effects and the positioner the timeline gives a dropped clip; A up to 9.5 s, B from
// 0.5 s), a 1 s "Fade" at the cut (19 s out), exported through the engine manager with x264 "medium", crf 23, GOP 30 (closed, as
// the writer always makes it) and AAC 128 kb/s. Against it, in the same process and the same
// iteration, a plain libav* program doing the same work on the CPU: decode both clips, convert each
// picture to RGBA and back with swscale (BT.709 both ways), cross-fade the two sources across the
// dissolve, encode with the same encoder settings.
//
// Reported: wall time, pictures per second and CPU milliseconds per picture of each side, the
// ratio (plain time / export time, goal >= 0.9), and for each output the PSNR of its Y, U and V
// planes against the sources over the pictures outside the dissolve (8-bit 4:2:0 compared as
// planes, no RGB round trip in the measurement), and the busy share of each stage of the export
// (decode, GPU work, download, encode: busy time over wall time), and the host buffers and GPU
// textures the export made after its first second. Each file must hold 570 pictures, so a no-op
// cannot look fast.
//
// Needs a GL context: run under xvfb-run with QT_QPA_PLATFORM=offscreen; for the 2-core figure run
// the whole program under `taskset -c 0,1`.

#include "bench/bench_bare_export.h"
#include "bench/bench_plain_decoder.h"
#include "bench/bench_support.h"
#include "bench/bench_user_timeline.h"
#include "engine/foundation/nv_buffer_counters.h"
#include "engine/foundation/nv_stage_clock.h"
#include "engine/foundation/nv_thread.h"
#include "engine/streaming/nv_streaming_context.h"
#include "engine/streaming/nv_streaming_file_writer.h"
#include "tests/support/indexed_clips.h"

#include <benchmark/benchmark.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libswscale/swscale.h>
}

#include <QApplication>
#include <QDir>
#include <QFile>

#include <sys/resource.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cmath>
#include <vector>

using namespace vantrel::test;

namespace {

constexpr int kWidth = 1920;
constexpr int kHeight = 1080;
constexpr int kFps = 30;
constexpr int kClipFrames = 300;
constexpr int64_t kFade = 1000000;
constexpr int64_t kClipUs = 10000000;
constexpr int kFrames = 570;
constexpr int kFadeFirst = 270; // first output picture of the dissolve
constexpr int kFadeLength = 30;
constexpr int kRate = 48000;

const SBenchClipPair& SharedClips()
{
    static const SBenchClipPair clips = BenchMarkedClipPair(kWidth, kHeight, kFps, kClipFrames);
    return clips;
}

QString OutputPath(const char* name)
{
    return QDir::tempPath() + "/vantrel-bench-user-export-" + name + ".mp4";
}

// ---------------------------------------------------------------------------------------------------
// Truth to the sources: each output plane against the source picture it shows, outside the dissolve.

struct SPlanePsnr
{
    double y = 0, u = 0, v = 0;
    int pictures = 0; // pictures of the output
};

double PlaneSse(const AVFrame* a, const AVFrame* b, int plane, int width, int height)
{
    double sse = 0;
    for (int y = 0; y < height; ++y) {
        const uint8_t* p = a->data[plane] + ptrdiff_t(y) * a->linesize[plane];
        const uint8_t* q = b->data[plane] + ptrdiff_t(y) * b->linesize[plane];
        int64_t row = 0;
        for (int x = 0; x < width; ++x) {
            const int d = int(p[x]) - int(q[x]);
            row += d * d;
        }
        sse += double(row);
    }
    return sse;
}

SPlanePsnr PsnrAgainstSources(const QString& output)
{
    SPlanePsnr result;
    const SBenchClipPair& clips = SharedClips();
    SBenchPlainDecoder out, a, b;
    if (!out.Open(output) || !a.Open(clips.a) || !b.Open(clips.b))
        return result;
    double sse[3] = {0, 0, 0};
    double samples[3] = {0, 0, 0};
    for (int k = 0; out.Next(); ++k) {
        ++result.pictures;
        // Picture k shows A's picture k before the dissolve and B's picture k - 270 from it on.
        const bool fromA = k < kFadeFirst + kFadeLength, fromB = k >= kFadeFirst;
        const bool haveA = fromA && a.Next();
        const bool haveB = fromB && b.Next();
        const AVFrame* source = fromA && !fromB && haveA ? a.frame : (fromB && !fromA && haveB ? b.frame : nullptr);
        if (!source || out.frame->format != AV_PIX_FMT_YUV420P || source->format != AV_PIX_FMT_YUV420P ||
            out.frame->width != source->width || out.frame->height != source->height)
            continue;
        for (int plane = 0; plane < 3; ++plane) {
            const int w = plane ? (kWidth + 1) / 2 : kWidth, h = plane ? (kHeight + 1) / 2 : kHeight;
            sse[plane] += PlaneSse(out.frame, source, plane, w, h);
            samples[plane] += double(w) * h;
        }
    }
    auto psnr = [](double e, double n) { return e > 0 ? 10.0 * std::log10(255.0 * 255.0 * n / e) : 99.0; };
    result.y = psnr(sse[0], samples[0]);
    result.u = psnr(sse[1], samples[1]);
    result.v = psnr(sse[2], samples[2]);
    return result;
}

// ---------------------------------------------------------------------------------------------------
// The plain program.

// Each picture through RGBA and back (BT.709 limited range both ways, as the sources are read and the
// export is tagged), the mix rounded.
int64_t ExportWithPlainLibav(const QString& path)
{
    const SBenchClipPair& clips = SharedClips();
    const SBenchBareExport settings{kWidth, kHeight, kFps, kRate, kFrames, kFadeFirst, kFadeLength};
    CBenchRgbaPictures pictures(settings, clips.a, clips.b, true, true);
    return BenchBareExport(
        settings, path, clips.a, clips.b,
        [&](int k) { return pictures.Picture(k); }, CBenchRgbaPictures::Sent);
}

SBenchUserTimeline* g_editor = nullptr;

void BM_UserExportAgainstPlain(benchmark::State& state)
{
    const SBenchClipPair& clips = SharedClips();
    if (clips.a.isEmpty() || clips.b.isEmpty() || !g_editor) {
        state.SkipWithError("the clips or the editor's timeline could not be made");
        return;
    }
    av_log_set_level(AV_LOG_QUIET);
    double exportWall = 0, plainWall = 0, exportCpu = 0, plainCpu = 0;
    int64_t stageBusy[NV_STAGE_COUNT] = {};
    double hostBuffersAfterFirstSecond = 0, texturesAfterFirstSecond = 0;
    for (auto _ : state) {
        bool plainDone = false, exported = false;
        {
            QuietStderr quiet;
            auto start = std::chrono::steady_clock::now();
            double cpu = BenchCpuSeconds();
            plainDone = ExportWithPlainLibav(OutputPath("plain")) > 0;
            plainWall += BenchSecondsSince(start);
            plainCpu += BenchCpuSeconds() - cpu;
            start = std::chrono::steady_clock::now();
            cpu = BenchCpuSeconds();
            int64_t busyBefore[NV_STAGE_COUNT];
            for (int i = 0; i < NV_STAGE_COUNT; ++i)
                busyBefore[i] = NvStageBusyNs(ENvStage(i));
            // The export's first second is behind it at 6% (1 s of 19 is 5.3%).
            exported = g_editor->Export(OutputPath("editor"), g_editor->timeline->getDuration(), 6);
            const double elapsed = BenchSecondsSince(start);
            for (int i = 0; i < NV_STAGE_COUNT; ++i)
                stageBusy[i] += NvStageBusyNs(ENvStage(i)) - busyBefore[i];
            hostBuffersAfterFirstSecond += double(g_editor->listener.hostBuffers);
            texturesAfterFirstSecond += double(g_editor->listener.textures);
            exportCpu += BenchCpuSeconds() - cpu;
            exportWall += elapsed;
            state.SetIterationTime(elapsed);
        }
        if (!plainDone || !exported) {
            state.SkipWithError("an export failed");
            break;
        }
    }
    const SPlanePsnr plain = PsnrAgainstSources(OutputPath("plain"));
    const SPlanePsnr editor = PsnrAgainstSources(OutputPath("editor"));
    if (plain.pictures != kFrames || editor.pictures != kFrames) {
        std::fprintf(stderr, "pictures: plain %d, editor %d (files kept: %s, %s)\n", plain.pictures,
                     editor.pictures, qPrintable(OutputPath("plain")), qPrintable(OutputPath("editor")));
        state.SkipWithError("an export came out short");
        return;
    }
    QFile::remove(OutputPath("plain"));
    QFile::remove(OutputPath("editor"));
    const double pictures = double(state.iterations()) * kFrames;
    state.counters["export_fps"] = pictures / std::max(exportWall, 1e-9);
    state.counters["plain_fps"] = pictures / std::max(plainWall, 1e-9);
    state.counters["export_cpu_ms_per_frame"] = 1000.0 * exportCpu / pictures;
    state.counters["plain_cpu_ms_per_frame"] = 1000.0 * plainCpu / pictures;
    state.counters["export_speed_ratio"] = plainWall / std::max(exportWall, 1e-9);
    // Busy time of each stage over the export's wall time (several threads decode at once, so a
    // share can pass 1).
    const char* stageNames[NV_STAGE_COUNT] = {"busy_decode", "busy_gpu", "busy_download", "busy_encode"};
    for (int i = 0; i < NV_STAGE_COUNT; ++i)
        state.counters[stageNames[i]] = double(stageBusy[i]) * 1e-9 / std::max(exportWall, 1e-9);
    // Host buffers and GPU textures the export made after its first second, per export (goal 0).
    state.counters["host_buffers_after_1s"] = hostBuffersAfterFirstSecond / double(state.iterations());
    state.counters["textures_after_1s"] = texturesAfterFirstSecond / double(state.iterations());
    state.counters["export_psnr_y"] = editor.y;
    state.counters["export_psnr_u"] = editor.u;
    state.counters["export_psnr_v"] = editor.v;
    state.counters["plain_psnr_y"] = plain.y;
    state.counters["plain_psnr_u"] = plain.u;
    state.counters["plain_psnr_v"] = plain.v;
}

} // namespace


int main(int argc, char** argv)
{
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    // Three interleaved runs of both sides unless VANTREL_BENCH_ITERATIONS says otherwise.
    const int iterations = std::max(1, qEnvironmentVariableIntValue("VANTREL_BENCH_ITERATIONS"));
    benchmark::RegisterBenchmark("BM_UserExportAgainstPlain", BM_UserExportAgainstPlain)
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond)
        ->Iterations(qEnvironmentVariableIsSet("VANTREL_BENCH_ITERATIONS") ? iterations : 3);
    SharedClips();
    SBenchUserTimeline editor;
    if (editor.Build(SharedClips(), {kWidth, kHeight, kFps, kClipUs, kFade, kFrames}))
        g_editor = &editor;
    benchmark::RunSpecifiedBenchmarks();
    g_editor = nullptr;
    benchmark::Shutdown();
    return 0;
}
