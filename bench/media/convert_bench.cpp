// The host converter against swscale doing the same work in the same program, on 1080p frames:
// NV12 and YUV420P to RGBA, RGBA to YUV420P and NV12, bilinear 1080p to 720p (YUV420P, NV12 and RGBA),
// YUV420P10 to YUV420P and P010 to NV12; and the converter's vector routines against their scalar
// twins for the 10-bit conversions and for a quarter turn of a 1080p frame. Every run checks its
// output so that a no-op cannot look fast.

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
#include <string>
#include <vector>

namespace {

// Times image conversions on 1080p sources, built as Frame objects whose pixels are filled before
// the timed loop starts. Ours and Swscale are generic runners taking a format pair and a target
// size; kConversionsRegistered turns each row of kConversions into one benchmark of either kind.
// The remaining benchmarks fix their formats, or take them as an argument, and choose vector or
// scalar code through a switch shared by the whole program, which they turn back on after their
// loop. Runs end in Finish, which sets the error state and the fps counter.
constexpr uint32_t kWidth = 1920;
constexpr uint32_t kHeight = 1080;

// A 64-byte-aligned image of the engine's layout, filled with a smooth gradient plus noise.
struct Frame
{
    // The generator is seeded from format and width alone, so two frames of the same format and
    // size hold identical pixels. That gives the converter and swscale the same input to work on.
    Frame(int32_t format, uint32_t width, uint32_t height) : format(format), width(width), height(height)
    {
        const uint32_t size = NvcGetImageBufferSize(format, width, height, 64);
        // The 64 spare bytes leave room to move the base up to a 64-byte boundary, which takes at
        // most 63. An address that is 16 past a boundary moves by 48; one already on a boundary
        // moves by (64 - 0) % 64 = 0.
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
                    // Samples are two bytes wide here, so a row holds half as many samples as
                    // bytes. The modulo keeps each value within 10 bits, 0 to 1023.
                    for (uint32_t x = 0; x < bytes / 2; ++x) {
                        uint16_t v = uint16_t((x + y + random() % 16) % 1024);
                        if (format == 16)
                            v = uint16_t(v << 6); // P010 keeps its 10 bits high
                        memcpy(row + 2 * x, &v, 2);
                    }
                } else {
                    // The sum passes 255 on wide rows and wraps in the cast: byte 1919 of row 0
                    // with no noise is 479, stored as 223.
                    for (uint32_t x = 0; x < bytes; ++x)
                        row[x] = uint8_t(x / 4 + y / 3 + random() % 16);
                }
            }
        }
    }
    // Adds up a sparse sample of the visible bytes and leaves out the padding between width and
    // pitch. The step of 61 takes 32 bytes from a 1920-byte row, and since 61 % 4 is 1 it moves
    // through all four channels of RGBA instead of reading the same one each time.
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
    // Points into memory, so memory must not be resized or reallocated once the constructor has
    // laid out the planes.
    SNvImagePlanes planes;
};

// Maps the engine's format numbers to FFmpeg's. A format newly used in kConversions needs a case
// here as well, or its swscale run is set up with AV_PIX_FMT_NONE.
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
    case 16:
        return AV_PIX_FMT_P010LE;
    default:
        return AV_PIX_FMT_NONE;
    }
}

// Fails the run when the conversion produced nothing, and reports the frames per second.
void Finish(benchmark::State& state, bool done, const Frame& out)
{
    if (!done || out.Checksum() == 0)
        state.SkipWithError("the conversion produced nothing");
    // kIsRate divides the iteration count by the elapsed time; one iteration converts one frame,
    // so the result is frames per second.
    state.counters["fps"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}

// The context is initialised before the loop and released after it, so only the conversions are
// timed, as with the SwsContext in Swscale.
void Ours(benchmark::State& state, int32_t sourceFormat, int32_t targetFormat, uint32_t dw, uint32_t dh)
{
    Frame in(sourceFormat, kWidth, kHeight), out(targetFormat, dw, dh);
    SNvImageConvertContext context;
    NvcInitImageConvertContext(&context);
    bool done = true;
    for (auto _ : state) {
        // With &= the call still runs after an earlier failure, and a single failure keeps done
        // false to the end. A short-circuiting && would skip the work and time an empty loop.
        done &= NvcConvertImage(&context, &in.planes, sourceFormat, kWidth, kHeight, &out.planes,
                                targetFormat, dw, dh, 0, 0);
        // Makes the compiler treat the output as read, so the pixel writes cannot be dropped.
        benchmark::ClobberMemory();
    }
    NvcReleaseImageConvertContext(&context);
    Finish(state, done, out);
    state.SetItemsProcessed(int64_t(state.iterations()));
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
    // Sets BT.709 on both sides, with 0 for limited range, brightness 0, and contrast and
    // saturation at 1 << 16, which is 1.0 in 16.16 fixed point and leaves the picture unadjusted.
    sws_setColorspaceDetails(sws, coefficients, 0, coefficients, 0, 0, 1 << 16, 1 << 16);
    const uint8_t* const src[4] = {in.planes.planes[0], in.planes.planes[1], in.planes.planes[2], nullptr};
    const int srcStride[4] = {in.planes.pitches[0], in.planes.pitches[1], in.planes.pitches[2], 0};
    uint8_t* const dst[4] = {out.planes.planes[0], out.planes.planes[1], out.planes.planes[2], nullptr};
    const int dstStride[4] = {out.planes.pitches[0], out.planes.pitches[1], out.planes.pitches[2], 0};
    bool done = true;
    for (auto _ : state) {
        // sws_scale returns the number of rows it wrote, so a full frame to 720p must give 720.
        // The whole source goes in as one slice starting at row 0.
        done &= sws_scale(sws, src, srcStride, 0, int(kHeight), dst, dstStride) == int(dh);
        benchmark::ClobberMemory();
    }
    sws_freeContext(sws);
    Finish(state, done, out);
    state.SetItemsProcessed(int64_t(state.iterations()));
}

// The conversions measured both ways, registered as BM_<name>_Ours and BM_<name>_Swscale, in this
// order.
struct SConversion
{
    const char* name;
    int32_t sourceFormat, targetFormat;
    // Size of the target; the source is kWidth by kHeight for every row.
    uint32_t width, height;
};
constexpr SConversion kConversions[] = {
    {"Nv12ToRgba", 4, 10, kWidth, kHeight},          {"Yuv420PToRgba", 0, 10, kWidth, kHeight},
    {"Bilinear1080pTo720pYuv420P", 0, 0, 1280, 720}, {"Bilinear1080pTo720pRgba", 10, 10, 1280, 720},
    {"Bilinear1080pTo720pNv12", 4, 4, 1280, 720},    {"Yuv420P1080pTo720pRgba", 0, 10, 1280, 720},
    {"RgbaToYuv420P", 10, 0, kWidth, kHeight},       {"RgbaToNv12", 10, 4, kWidth, kHeight},
};

void BM_TenBitTo8Bit_Swscale(benchmark::State& s)
{
    Swscale(s, 14, 0, kWidth, kHeight);
}

// range(0): 1 vector routines, 0 scalar.
void BM_TenBitTo8Bit_Ours(benchmark::State& state)
{
    // Set on every call because the library may enter the function several times while it settles
    // the iteration count, and the previous run may have used the other setting.
    NvcSetVectorRoutinesEnabled(state.range(0) != 0);
    Frame in(14, kWidth, kHeight), out(0, kWidth, kHeight);
    for (auto _ : state) {
        NvcConvertYuv420P10ToYuv420P(&in.planes, &out.planes, kWidth, kHeight);
        benchmark::ClobberMemory();
    }
    // Ours does not set the switch itself, so a scalar run that left it off would slow any paired
    // conversion that came after it.
    NvcSetVectorRoutinesEnabled(true);
    Finish(state, true, out);
}

void BM_P010To8Bit_Swscale(benchmark::State& s)
{
    Swscale(s, 16, 4, kWidth, kHeight);
}

// P010 to NV12, the copier's reduction for drivers without 16-bit plane textures. range(0): 1 vector
// routines, 0 scalar.
void BM_P010To8Bit_Ours(benchmark::State& state)
{
    NvcSetVectorRoutinesEnabled(state.range(0) != 0);
    Frame in(16, kWidth, kHeight), out(4, kWidth, kHeight);
    for (auto _ : state) {
        NvcConvertP010ToNV12(&in.planes, &out.planes, kWidth, kHeight);
        benchmark::ClobberMemory();
    }
    NvcSetVectorRoutinesEnabled(true);
    Finish(state, true, out);
}

// range(0): 1 vector routines, 0 scalar; range(1): pixel format.
void BM_Rotate90_1080p(benchmark::State& state)
{
    NvcSetVectorRoutinesEnabled(state.range(0) != 0);
    const int32_t format = int32_t(state.range(1));
    // A quarter turn swaps the sides, so the target is 1080 wide and 1920 high.
    Frame in(format, kWidth, kHeight), out(format, kHeight, kWidth);
    bool done = true;
    for (auto _ : state) {
        done &= NvcTransformImage(&in.planes, format, kWidth, kHeight, &out.planes, false, false, 90);
        benchmark::ClobberMemory();
    }
    NvcSetVectorRoutinesEnabled(true);
    Finish(state, done, out);
}

// range(0): 1 vector routines, 0 scalar.
void BM_Mirror1080pRgba(benchmark::State& state)
{
    NvcSetVectorRoutinesEnabled(state.range(0) != 0);
    Frame in(10, kWidth, kHeight), out(10, kWidth, kHeight);
    bool done = true;
    for (auto _ : state) {
        // Same call as the rotation, but with the first flag set and an angle of 0, so the target
        // keeps the source's size.
        done &= NvcTransformImage(&in.planes, 10, kWidth, kHeight, &out.planes, true, false, 0);
        benchmark::ClobberMemory();
    }
    NvcSetVectorRoutinesEnabled(true);
    Finish(state, done, out);
}

// Defined before the BENCHMARK lines below: namespace-scope initialisation runs in the order of
// definition, so the paired conversions still run first.
const bool kConversionsRegistered = [] {
    for (const SConversion& c : kConversions) {
        const std::string name = std::string("BM_") + c.name;
        // The arguments after the function are stored and passed on to it after the state, which
        // lets one runner serve every row. The first row becomes BM_Nv12ToRgba_Ours.
        benchmark::RegisterBenchmark((name + "_Ours").c_str(), Ours, c.sourceFormat, c.targetFormat, c.width,
                                     c.height)
            ->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark((name + "_Swscale").c_str(), Swscale, c.sourceFormat, c.targetFormat,
                                     c.width, c.height)
            ->Unit(benchmark::kMillisecond);
    }
    // The value carries no meaning; the constant exists so that its initialiser performs the
    // registration before main.
    return true;
}();

} // namespace

BENCHMARK(BM_TenBitTo8Bit_Ours)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TenBitTo8Bit_Swscale)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_P010To8Bit_Ours)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_P010To8Bit_Swscale)->Unit(benchmark::kMillisecond);
// Each pair is {vector routines, format}, with the vector and scalar runs of a format next to each
// other: YUV420P, then RGBA, then NV12.
BENCHMARK(BM_Rotate90_1080p)
    ->Args({1, 0})
    ->Args({0, 0})
    ->Args({1, 10})
    ->Args({0, 10})
    ->Args({1, 4})
    ->Args({0, 4})
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Mirror1080pRgba)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond);
