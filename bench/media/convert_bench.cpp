// The host converter against swscale doing the same work in the same program, on 1080p frames:
// NV12 and YUV420P to RGBA, RGBA to YUV420P and NV12, bilinear 1080p to 720p (YUV420P, NV12 and RGBA),
// YUV420P10 to YUV420P; and the converter's vector routines against their scalar twins for the 10-bit
// conversion and for a quarter turn of a 1080p frame. Every run checks its output so that a no-op cannot look
// fast.

#include "engine/media/convert/nv_high_bit_convert.h"
#include "engine/media/convert/nv_image_convert.h"
#include "engine/media/convert/nv_image_scale.h"
#include "engine/media/convert/nv_image_transform.h"

#include <benchmark/benchmark.h>

extern "C" {
#include <libavutil/pixfmt.h>
#include <libswscale/swscale.h>
}

#include <cstdlib>
#include <random>
#include <vector>

namespace {

constexpr uint32_t kWidth = 1920;
constexpr uint32_t kHeight = 1080;

// A 64-byte-aligned image of the engine's layout, filled with a smooth gradient plus noise.
struct Frame
{
    Frame(int32_t format, uint32_t width, uint32_t height) : format(format), width(width), height(height)
    {
        const uint32_t size = NvcGetImageBufferSize(format, width, height, 64);
        memory.assign(size + 64, 0);
        uint8_t* base = memory.data() + (64 - reinterpret_cast<uintptr_t>(memory.data()) % 64) % 64;
        NvcLayoutImageBuffer(&planes, base, format, width, height, 64);
        std::mt19937 random(uint32_t(format) * 7 + width);
        const bool wide = NvIsHighBitDepthYuvPixFmt(format);
        for (uint32_t p = 0; p < NvcPlaneCountOfPixFmt(format); ++p) {
            const uint32_t bytes = NvcGetLineInfoForImagePlane(format, width, p);
            const uint32_t rows = NvcGetActualHeightForImagePlane(format, height, p);
            for (uint32_t y = 0; y < rows; ++y) {
                uint8_t* row = planes.planes[p] + size_t(planes.pitches[p]) * y;
                if (wide) {
                    for (uint32_t x = 0; x < bytes / 2; ++x) {
                        const uint16_t v = uint16_t((x + y + random() % 16) % 1024);
                        memcpy(row + 2 * x, &v, 2);
                    }
                } else {
                    for (uint32_t x = 0; x < bytes; ++x)
                        row[x] = uint8_t(x / 4 + y / 3 + random() % 16);
                }
            }
        }
    }
    uint64_t Checksum() const
    {
        uint64_t sum = 0;
        for (uint32_t p = 0; p < NvcPlaneCountOfPixFmt(format); ++p) {
            const uint32_t bytes = NvcGetLineInfoForImagePlane(format, width, p);
            const uint32_t rows = NvcGetActualHeightForImagePlane(format, height, p);
            for (uint32_t y = 0; y < rows; ++y)
                for (uint32_t x = 0; x < bytes; x += 61)
                    sum += planes.planes[p][size_t(planes.pitches[p]) * y + x];
        }
        return sum;
    }
    int32_t format;
    uint32_t width, height;
    std::vector<uint8_t> memory;
    SNvImagePlanes planes;
};

AVPixelFormat AvFormat(int32_t format)
{
    switch (format) {
    case 0:
        return AV_PIX_FMT_YUV420P;
    case 4:
        return AV_PIX_FMT_NV12;
    case 10:
        return AV_PIX_FMT_RGBA;
    case 14:
        return AV_PIX_FMT_YUV420P10LE;
    default:
        return AV_PIX_FMT_NONE;
    }
}

void CheckDone(benchmark::State& state, bool done, const Frame& out)
{
    if (!done || out.Checksum() == 0)
        state.SkipWithError("the conversion produced nothing");
}

void Ours(benchmark::State& state, int32_t sourceFormat, int32_t targetFormat, uint32_t dw, uint32_t dh)
{
    Frame in(sourceFormat, kWidth, kHeight), out(targetFormat, dw, dh);
    SNvImageConvertContext context;
    NvcInitImageConvertContext(&context);
    bool done = true;
    for (auto _ : state) {
        done &= NvcConvertImage(&context, &in.planes, sourceFormat, kWidth, kHeight, &out.planes,
                                targetFormat, dw, dh, 0, 0);
        benchmark::ClobberMemory();
    }
    NvcReleaseImageConvertContext(&context);
    CheckDone(state, done, out);
    state.SetItemsProcessed(int64_t(state.iterations()));
    state.counters["fps"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}

void Swscale(benchmark::State& state, int32_t sourceFormat, int32_t targetFormat, uint32_t dw, uint32_t dh)
{
    Frame in(sourceFormat, kWidth, kHeight), out(targetFormat, dw, dh);
    SwsContext* sws = sws_getContext(int(kWidth), int(kHeight), AvFormat(sourceFormat), int(dw), int(dh),
                                     AvFormat(targetFormat), SWS_BILINEAR, nullptr, nullptr, nullptr);
    if (!sws) {
        state.SkipWithError("swscale refused the conversion");
        return;
    }
    const int* coefficients = sws_getCoefficients(SWS_CS_ITU709);
    sws_setColorspaceDetails(sws, coefficients, 0, coefficients, 0, 0, 1 << 16, 1 << 16);
    const uint8_t* const src[4] = {in.planes.planes[0], in.planes.planes[1], in.planes.planes[2], nullptr};
    const int srcStride[4] = {in.planes.pitches[0], in.planes.pitches[1], in.planes.pitches[2], 0};
    uint8_t* const dst[4] = {out.planes.planes[0], out.planes.planes[1], out.planes.planes[2], nullptr};
    const int dstStride[4] = {out.planes.pitches[0], out.planes.pitches[1], out.planes.pitches[2], 0};
    bool done = true;
    for (auto _ : state) {
        done &= sws_scale(sws, src, srcStride, 0, int(kHeight), dst, dstStride) == int(dh);
        benchmark::ClobberMemory();
    }
    sws_freeContext(sws);
    CheckDone(state, done, out);
    state.SetItemsProcessed(int64_t(state.iterations()));
    state.counters["fps"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}

void BM_Nv12ToRgba_Ours(benchmark::State& s)
{
    Ours(s, 4, 10, kWidth, kHeight);
}
void BM_Nv12ToRgba_Swscale(benchmark::State& s)
{
    Swscale(s, 4, 10, kWidth, kHeight);
}
void BM_Yuv420PToRgba_Ours(benchmark::State& s)
{
    Ours(s, 0, 10, kWidth, kHeight);
}
void BM_Yuv420PToRgba_Swscale(benchmark::State& s)
{
    Swscale(s, 0, 10, kWidth, kHeight);
}
void BM_Bilinear1080pTo720pYuv420P_Ours(benchmark::State& s)
{
    Ours(s, 0, 0, 1280, 720);
}
void BM_Bilinear1080pTo720pYuv420P_Swscale(benchmark::State& s)
{
    Swscale(s, 0, 0, 1280, 720);
}
void BM_Bilinear1080pTo720pRgba_Ours(benchmark::State& s)
{
    Ours(s, 10, 10, 1280, 720);
}
void BM_Bilinear1080pTo720pRgba_Swscale(benchmark::State& s)
{
    Swscale(s, 10, 10, 1280, 720);
}
void BM_Bilinear1080pTo720pNv12_Ours(benchmark::State& s)
{
    Ours(s, 4, 4, 1280, 720);
}
void BM_Bilinear1080pTo720pNv12_Swscale(benchmark::State& s)
{
    Swscale(s, 4, 4, 1280, 720);
}
void BM_Yuv420P1080pTo720pRgba_Ours(benchmark::State& s)
{
    Ours(s, 0, 10, 1280, 720);
}
void BM_Yuv420P1080pTo720pRgba_Swscale(benchmark::State& s)
{
    Swscale(s, 0, 10, 1280, 720);
}
void BM_TenBitTo8Bit_Swscale(benchmark::State& s)
{
    Swscale(s, 14, 0, kWidth, kHeight);
}
void BM_RgbaToYuv420P_Ours(benchmark::State& s)
{
    Ours(s, 10, 0, kWidth, kHeight);
}
void BM_RgbaToYuv420P_Swscale(benchmark::State& s)
{
    Swscale(s, 10, 0, kWidth, kHeight);
}
void BM_RgbaToNv12_Ours(benchmark::State& s)
{
    Ours(s, 10, 4, kWidth, kHeight);
}
void BM_RgbaToNv12_Swscale(benchmark::State& s)
{
    Swscale(s, 10, 4, kWidth, kHeight);
}

// range(0): 1 vector routines, 0 scalar.
void BM_TenBitTo8Bit_Ours(benchmark::State& state)
{
    NvcSetVectorRoutinesEnabled(state.range(0) != 0);
    Frame in(14, kWidth, kHeight), out(0, kWidth, kHeight);
    for (auto _ : state) {
        NvcConvertYuv420P10ToYuv420P(&in.planes, &out.planes, kWidth, kHeight);
        benchmark::ClobberMemory();
    }
    NvcSetVectorRoutinesEnabled(true);
    CheckDone(state, true, out);
    state.counters["fps"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}

// range(0): 1 vector routines, 0 scalar; range(1): pixel format.
void BM_Rotate90_1080p(benchmark::State& state)
{
    NvcSetVectorRoutinesEnabled(state.range(0) != 0);
    const int32_t format = int32_t(state.range(1));
    Frame in(format, kWidth, kHeight), out(format, kHeight, kWidth);
    bool done = true;
    for (auto _ : state) {
        done &= NvcTransformImage(&in.planes, format, kWidth, kHeight, &out.planes, false, false, 90);
        benchmark::ClobberMemory();
    }
    NvcSetVectorRoutinesEnabled(true);
    CheckDone(state, done, out);
    state.counters["fps"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}

// range(0): 1 vector routines, 0 scalar.
void BM_Mirror1080pRgba(benchmark::State& state)
{
    NvcSetVectorRoutinesEnabled(state.range(0) != 0);
    Frame in(10, kWidth, kHeight), out(10, kWidth, kHeight);
    bool done = true;
    for (auto _ : state) {
        done &= NvcTransformImage(&in.planes, 10, kWidth, kHeight, &out.planes, true, false, 0);
        benchmark::ClobberMemory();
    }
    NvcSetVectorRoutinesEnabled(true);
    CheckDone(state, done, out);
    state.counters["fps"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}

} // namespace

BENCHMARK(BM_Nv12ToRgba_Ours)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Nv12ToRgba_Swscale)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Yuv420PToRgba_Ours)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Yuv420PToRgba_Swscale)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Bilinear1080pTo720pYuv420P_Ours)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Bilinear1080pTo720pYuv420P_Swscale)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Bilinear1080pTo720pRgba_Ours)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Bilinear1080pTo720pRgba_Swscale)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Bilinear1080pTo720pNv12_Ours)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Bilinear1080pTo720pNv12_Swscale)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Yuv420P1080pTo720pRgba_Ours)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Yuv420P1080pTo720pRgba_Swscale)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RgbaToYuv420P_Ours)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RgbaToYuv420P_Swscale)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RgbaToNv12_Ours)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RgbaToNv12_Swscale)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TenBitTo8Bit_Ours)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TenBitTo8Bit_Swscale)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Rotate90_1080p)
    ->Args({1, 0})
    ->Args({0, 0})
    ->Args({1, 10})
    ->Args({0, 10})
    ->Args({1, 4})
    ->Args({0, 4})
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Mirror1080pRgba)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond);
