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
// BM_DrawnPicturesAgainstDirect exports the first 3 s (A alone), interleaved, as decoded and as two
// pictures the GPU draws: A in a picture-in-picture at half size (the positioner's scale 0.5, centred
// over the black background) and A with a colour look ("Color Offset", a warm colour). Reported:
// pip_cpu_ratio, look_cpu_ratio = CPU per drawn picture / CPU per picture as decoded (goal <= 1.3);
// pip_psnr_*, look_psnr_*: the drawn pictures, exported once more near-lossless (crf 1) so that the
// encoder hides nothing, against the same drawing computed here in double precision from the
// decoded source. The inset's reference stays in YUV: each luma sample the 2x2 mean of the source's,
// each chroma sample the source's own (chroma i/2 serves pixel i, and each output chroma sample is
// that of the top-left pixel it serves), so a colour outside the RGB cube that the drawing loses
// counts against it (the clips are untagged BT.601 read as BT.709: their red is R 276); its edge,
// which the positioner smooths, is left out. The look's reference is drawn in RGB held in [0, 1],
// as the effect computes it. Goal >= 45 dB every plane. *_host_buffers_after_1s,
// *_textures_after_1s: what each drawn export made after its first second (goal 0).
//
// BM_InsetPrecision exports the first 3 s interleaved as decoded, as the half-size inset placed in
// 8 bits (half-float placements turned off) and as the inset the engine draws (placed in half
// floats when, as here, the clip's colours leave the RGB cube). Reported: pip8_*, pip16_* CPU and
// wall ratios against the undrawn export, pip16_over_pip8_cpu/wall (the half floats' cost), each
// side's PSNR against the YUV-domain reference above, half_placements_per_round (must be > 0).
//
// Every output is decoded back and must hold all its pictures, so a no-op cannot look fast.
// Needs a GL context: run under xvfb-run with QT_QPA_PLATFORM=offscreen. VANTREL_BENCH_ITERATIONS
// sets the number of interleaved rounds (3 by default).

#include "app/model/jn_filter.h"
#include "bench/bench_bare_export.h"
#include "bench/bench_plain_decoder.h"
#include "bench/bench_support.h"
#include "bench/bench_user_timeline.h"
#include "engine/effects/nv_gpu_positioner.h"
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
#include <string>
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

// False, with the benchmark skipped, when the editor's timeline could not be made; otherwise
// FFmpeg's own messages are silenced for the exports that follow.
bool EditorReady(benchmark::State& state)
{
    if (!g_editor) {
        state.SkipWithError("the editor's timeline could not be made");
        return false;
    }
    av_log_set_level(AV_LOG_QUIET);
    return true;
}

// What one side of a three-way comparison spent and made, summed over the rounds.
struct SSideTotals
{
    double cpu = 0, wall = 0, hostBuffers = 0, textures = 0;
};

// One round of a three-way comparison: each side set up by `prepare(side)` (false: it could not be),
// exported and timed; side 1's wall time is the iteration's. False when a side failed or its file
// came out short.
template <typename Prepare>
bool ExportThreeSides(benchmark::State& state, const char* const names[3], int64_t end, SSideTotals totals[3],
                      Prepare prepare)
{
    bool done = true;
    {
        QuietStderr quiet;
        for (int side = 0; side < 3; ++side) {
            done = prepare(side) && done;
            const auto start = std::chrono::steady_clock::now();
            const double before = BenchCpuSeconds();
            done = g_editor->Export(OutputPath(names[side]), end, 34) && done;
            totals[side].cpu += BenchCpuSeconds() - before;
            const double elapsed = BenchSecondsSince(start);
            totals[side].wall += elapsed;
            totals[side].hostBuffers += double(g_editor->listener.hostBuffers);
            totals[side].textures += double(g_editor->listener.textures);
            if (side == 1)
                state.SetIterationTime(elapsed);
        }
    }
    for (int side = 0; side < 3; ++side)
        done = done && CountPictures(OutputPath(names[side])) == kAloneFrames;
    return done;
}

// The counters of a three-way comparison, named after its sides: each side's CPU per picture, and
// sides 1 and 2 against side 0 (with `psnr`, also their planes' PSNR).
void CountSides(benchmark::State& state, const char* const names[3], const SSideTotals totals[3],
                const SPlanePsnr* psnr = nullptr)
{
    const double pictures = double(state.iterations()) * kAloneFrames;
    state.counters[std::string(names[0]) + "_cpu_ms_per_frame"] = 1000.0 * totals[0].cpu / pictures;
    for (int side = 1; side < 3; ++side) {
        const std::string n = names[side];
        state.counters[n + "_cpu_ms_per_frame"] = 1000.0 * totals[side].cpu / pictures;
        state.counters[n + "_cpu_ratio"] = totals[side].cpu / std::max(totals[0].cpu, 1e-9);
        state.counters[n + "_wall_ratio"] = totals[side].wall / std::max(totals[0].wall, 1e-9);
        if (psnr) {
            state.counters[n + "_psnr_y"] = psnr[side].y;
            state.counters[n + "_psnr_u"] = psnr[side].u;
            state.counters[n + "_psnr_v"] = psnr[side].v;
        }
    }
}

void BM_GpuPicturesAgainstDirect(benchmark::State& state)
{
    if (!EditorReady(state))
        return;
    const int64_t end = int64_t(kAloneFrames) * kSecond / kFps;
    // 0 as decoded, 1 planes converted on the GPU, 2 drawn in RGB.
    const char* names[3] = {"direct", "gpu", "rgb"};
    SSideTotals totals[3];
    for (auto _ : state) {
        const bool done = ExportThreeSides(state, names, end, totals, [](int side) {
            NvSetDirectExportPicturesAllowed(side == 0);
            NvSetPlaneExportPicturesAllowed(side != 2);
            return true;
        });
        NvSetDirectExportPicturesAllowed(true);
        NvSetPlaneExportPicturesAllowed(true);
        if (!done) {
            state.SkipWithError("an export failed or came out short");
            return;
        }
    }
    for (const char* name : names)
        QFile::remove(OutputPath(name));
    CountSides(state, names, totals);
}

// ---------------------------------------------------------------------------------------------------
// Drawn pictures: a half-size inset and a colour look, against the same drawing in doubles.

// Limited-range BT.709, as the export writes and the marked clips are.
void YuvToRgb(double y, double u, double v, double rgb[3])
{
    const double l = (y - 16.0) / 219.0, pb = (u - 128.0) / 224.0, pr = (v - 128.0) / 224.0;
    rgb[0] = std::clamp(l + 1.5748 * pr, 0.0, 1.0);
    rgb[1] = std::clamp(l - 0.187324 * pb - 0.468124 * pr, 0.0, 1.0);
    rgb[2] = std::clamp(l + 1.8556 * pb, 0.0, 1.0);
}

void RgbToYuv(const double rgb[3], double yuv[3])
{
    const double l = 0.2126 * rgb[0] + 0.7152 * rgb[1] + 0.0722 * rgb[2];
    yuv[0] = 16.0 + 219.0 * l;
    yuv[1] = 128.0 + 224.0 * (rgb[2] - l) / 1.8556;
    yuv[2] = 128.0 + 224.0 * (rgb[0] - l) / 1.5748;
}

// The decoded source's pixel (x, y) in RGB, its chroma from sample (x/2, y/2).
void SourceRgb(const AVFrame* f, int x, int y, double rgb[3])
{
    YuvToRgb(f->data[0][ptrdiff_t(y) * f->linesize[0] + x],
             f->data[1][ptrdiff_t(y / 2) * f->linesize[1] + x / 2],
             f->data[2][ptrdiff_t(y / 2) * f->linesize[2] + x / 2], rgb);
}

enum EDrawing
{
    kDrawInset,
    kDrawLook
};
constexpr int kInsetLeft = kWidth / 4, kInsetTop = kHeight / 4;
// "Color Offset"'s colour for the look (opaque: the effect applies).
constexpr float kLook[4] = {1.0f, 0.9f, 0.8f, 1.0f};

// The drawing's output pixel (x, y) in YUV; false where it is left out of the comparison.
bool DrawnYuv(EDrawing drawing, const AVFrame* source, int x, int y, double yuv[3])
{
    if (drawing == kDrawInset) {
        const int ix = x - kInsetLeft, iy = y - kInsetTop;
        const bool inside = ix >= 0 && ix < kWidth / 2 && iy >= 0 && iy < kHeight / 2;
        const bool edge = ix >= -2 && ix < kWidth / 2 + 2 && iy >= -2 && iy < kHeight / 2 + 2 &&
                          (ix < 2 || iy < 2 || ix >= kWidth / 2 - 2 || iy >= kHeight / 2 - 2);
        if (edge)
            return false;
        yuv[0] = 16.0;
        yuv[1] = yuv[2] = 128.0;
        if (!inside)
            return true;
        // The four source pixels share chroma sample (ix, iy): the half size is the mean of their
        // luma and that chroma as it is.
        const uint8_t* top = source->data[0] + ptrdiff_t(2 * iy) * source->linesize[0] + 2 * ix;
        const uint8_t* bottom = top + source->linesize[0];
        yuv[0] = (double(top[0]) + top[1] + bottom[0] + bottom[1]) / 4.0;
        yuv[1] = source->data[1][ptrdiff_t(iy) * source->linesize[1] + ix];
        yuv[2] = source->data[2][ptrdiff_t(iy) * source->linesize[2] + ix];
        return true;
    }
    // The look, as the effect computes it (its own luma and colour-difference weights).
    double s[3];
    SourceRgb(source, x, y, s);
    const double ky = 0.2126 * kLook[0] + 0.7152 * kLook[1] + 0.0722 * kLook[2];
    const double ku = -0.09991 * kLook[0] - 0.33609 * kLook[1] + 0.436 * kLook[2];
    const double kv = 0.615 * kLook[0] - 0.55861 * kLook[1] - 0.05639 * kLook[2];
    const double l = (0.2126 * s[0] + 0.7152 * s[1] + 0.0722 * s[2]) * ky;
    const double u = -0.09991 * s[0] - 0.33609 * s[1] + 0.436 * s[2] + ku;
    const double v = 0.615 * s[0] - 0.55861 * s[1] - 0.05639 * s[2] + kv;
    const double rgb[3] = {std::clamp(l + 1.28033 * v, 0.0, 1.0),
                           std::clamp(l - 0.21482 * u - 0.38059 * v, 0.0, 1.0),
                           std::clamp(l + 2.12798 * u, 0.0, 1.0)};
    RgbToYuv(rgb, yuv);
    return true;
}

// Every picture of `output` against the drawing of A's pictures, per plane.
SPlanePsnr DrawnPsnr(const QString& output, EDrawing drawing, int pictures)
{
    SPlanePsnr result;
    SBenchPlainDecoder out, a;
    if (!out.Open(output) || !a.Open(SharedClips().a))
        return result;
    double sse[3] = {0, 0, 0}, samples[3] = {0, 0, 0};
    while (result.pictures < pictures && out.Next() && a.Next()) {
        ++result.pictures;
        const AVFrame* o = out.frame;
        if (o->format != AV_PIX_FMT_YUV420P || o->width != kWidth || o->height != kHeight)
            return SPlanePsnr{};
        for (int y = 0; y < kHeight; ++y)
            for (int x = 0; x < kWidth; ++x) {
                const bool chroma = (x % 2) == 0 && (y % 2) == 0;
                double yuv[3];
                if (!DrawnYuv(drawing, a.frame, x, y, yuv))
                    continue;
                const double dy = double(o->data[0][ptrdiff_t(y) * o->linesize[0] + x]) - yuv[0];
                sse[0] += dy * dy;
                samples[0] += 1;
                if (!chroma)
                    continue;
                for (int plane = 1; plane < 3; ++plane) {
                    const double d =
                        double(o->data[plane][ptrdiff_t(y / 2) * o->linesize[plane] + x / 2]) - yuv[plane];
                    sse[plane] += d * d;
                    samples[plane] += 1;
                }
            }
    }
    auto psnr = [](double e, double n) { return e > 0 ? 10.0 * std::log10(255.0 * 255.0 * n / e) : 99.0; };
    result.y = psnr(sse[0], samples[0]);
    result.u = psnr(sse[1], samples[1]);
    result.v = psnr(sse[2], samples[2]);
    return result;
}

// Sides 1 and 2 of a three-way comparison exported again near-lossless, each set up by
// `prepare(side)`, and their pictures against A's drawn as `drawing(side)` gives; a side that could
// not be set up or exported keeps no pictures.
template <typename Prepare, typename Drawing>
void DrawnSidesPsnr(const char* const names[3], int64_t end, Prepare prepare, Drawing drawing,
                    SPlanePsnr psnr[3])
{
    for (int side = 1; side < 3; ++side) {
        QuietStderr quiet;
        if (prepare(side) && g_editor->Export(OutputPath(names[side]), end, 34, 1))
            psnr[side] = DrawnPsnr(OutputPath(names[side]), drawing(side), kAloneFrames);
    }
}

// A drawn as `drawing` asks (or undrawn for -1) for the exports that follow.
bool DrawA(int drawing)
{
    CJNVideoClip* a = g_editor->placedClips.empty() ? nullptr : g_editor->placedClips[0];
    CJNVideoClipFilter* positioner = a ? a->getPositioner() : nullptr;
    if (!positioner)
        return false;
    const double scale = drawing == kDrawInset ? 0.5 : 1.0;
    if (!positioner->setFloatParam("Scale X", scale) || !positioner->setFloatParam("Scale Y", scale))
        return false;
    const QString look = QStringLiteral("Color Offset");
    for (int i = a->getFxCount() - 1; i >= 0; --i)
        if (CJNVideoClipFilter* fx = a->getFxByIndex(i); fx && fx->getName() == look)
            a->removeFx(i);
    if (drawing != kDrawLook)
        return true;
    CJNVideoClipFilter* fx = a->appendBuiltinFx(look);
    return fx && fx->setColorParam("Color", kLook[0], kLook[1], kLook[2], kLook[3]);
}

void BM_DrawnPicturesAgainstDirect(benchmark::State& state)
{
    if (!EditorReady(state))
        return;
    const int64_t end = int64_t(kAloneFrames) * kSecond / kFps;
    // 0 as decoded, 1 the half-size inset, 2 the colour look.
    const char* names[3] = {"undrawn", "pip", "look"};
    const int drawings[3] = {-1, kDrawInset, kDrawLook};
    SSideTotals totals[3];
    for (auto _ : state) {
        if (!ExportThreeSides(state, names, end, totals, [&](int side) { return DrawA(drawings[side]); })) {
            DrawA(-1);
            state.SkipWithError("an export failed or came out short");
            return;
        }
    }
    // The drawings' truth, near-lossless.
    SPlanePsnr psnr[3];
    DrawnSidesPsnr(
        names, end, [&](int side) { return DrawA(drawings[side]); },
        [&](int side) { return EDrawing(drawings[side]); }, psnr);
    DrawA(-1);
    for (const char* name : names)
        QFile::remove(OutputPath(name));
    if (psnr[1].pictures != kAloneFrames || psnr[2].pictures != kAloneFrames) {
        state.SkipWithError("a near-lossless drawn export failed or came out short");
        return;
    }
    CountSides(state, names, totals, psnr);
    const double rounds = double(state.iterations());
    for (int side = 1; side < 3; ++side) {
        const std::string n = names[side];
        state.counters[n + "_host_buffers_after_1s"] = totals[side].hostBuffers / rounds;
        state.counters[n + "_textures_after_1s"] = totals[side].textures / rounds;
    }
}

// The inset interleaved as decoded, placed in 8 bits (what it was before half-float placements)
// and placed in half floats (what the engine chooses for these clips, whose colours leave the RGB
// cube).
void BM_InsetPrecision(benchmark::State& state)
{
    if (!EditorReady(state))
        return;
    const int64_t end = int64_t(kAloneFrames) * kSecond / kFps;
    const char* names[3] = {"undrawn", "pip8", "pip16"};
    SSideTotals totals[3];
    uint64_t halfPlacements = 0;
    auto prepare = [](int side) {
        NvSetHalfFloatPlacementAllowed(side != 1);
        return DrawA(side == 0 ? -1 : kDrawInset);
    };
    for (auto _ : state) {
        const uint64_t before = NvHalfFloatPlacementCount();
        const bool done = ExportThreeSides(state, names, end, totals, prepare);
        halfPlacements += NvHalfFloatPlacementCount() - before;
        NvSetHalfFloatPlacementAllowed(true);
        if (!done) {
            DrawA(-1);
            state.SkipWithError("an export failed or came out short");
            return;
        }
    }
    SPlanePsnr psnr[3];
    DrawnSidesPsnr(
        names, end, prepare, [](int) { return kDrawInset; }, psnr);
    NvSetHalfFloatPlacementAllowed(true);
    DrawA(-1);
    for (const char* name : names)
        QFile::remove(OutputPath(name));
    if (psnr[1].pictures != kAloneFrames || psnr[2].pictures != kAloneFrames) {
        state.SkipWithError("a near-lossless inset export failed or came out short");
        return;
    }
    state.counters["half_placements_per_round"] = double(halfPlacements) / double(state.iterations());
    CountSides(state, names, totals, psnr);
    state.counters["pip16_over_pip8_cpu"] = totals[2].cpu / std::max(totals[1].cpu, 1e-9);
    state.counters["pip16_over_pip8_wall"] = totals[2].wall / std::max(totals[1].wall, 1e-9);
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
    for (auto* b :
         {benchmark::RegisterBenchmark("BM_DissolveAgainstBareLoop", BM_DissolveAgainstBareLoop),
          benchmark::RegisterBenchmark("BM_GpuPicturesAgainstDirect", BM_GpuPicturesAgainstDirect),
          benchmark::RegisterBenchmark("BM_DrawnPicturesAgainstDirect", BM_DrawnPicturesAgainstDirect),
          benchmark::RegisterBenchmark("BM_InsetPrecision", BM_InsetPrecision)})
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
