/*
 * Checks the copier that moves pictures between host memory and GPU textures, and its direct
 * conversion of one host 4:2:0 picture into another. Tests run on a render thread around a rig
 * that owns the copier and its allocators; the usual path is to fill a host frame with noise, set
 * its colour properties, copy, read the result back and compare it with values worked out in
 * doubles. Downloads are also held against an older packed route, the host converter and plain GL
 * programs. Expected values follow the driver's texture formats, so the same tests can run again
 * in child processes whose drivers hide some of them.
 */
#include "engine/effects/nv_effect_settings.h"
#include "engine/effects/nv_host_gpu_copier.h"
#include "engine/effects/nv_render_video_effect.h"
#include "engine/media/convert/nv_high_bit_convert.h"
#include "engine/media/convert/nv_image_convert.h"
#include "engine/media/convert/nv_layout_convert.h"
#include "engine/media/frames/nv_frame_conform_helpers.h"
#include "engine/media/frames/nv_host_video_frame.h"
#include "engine/media/readers/nv_ffmpeg_video_reader.h"
#include "engine/media/readers/nv_interruption_ref_object.h"
#include "engine/render/abstraction/nv_gpu_video_frame.h"
#include "engine/render/abstraction/nv_zeb_resource_holders.h"
#include "engine/render/opengl/zeb_ogl_context.h"
#include "engine/render/opengl/zeb_ogl_resources.h"
#include "tests/engine/effects/test_render_thread.h"
#include "tests/engine/effects/test_video_effect_support.h"
#include "tests/support/capture_stderr.h"
#include "tests/support/hdr_reference.h"
#include "tests/support/media_fixtures.h"

#include <QCoreApplication>
#include <QProcess>
#include <QProcessEnvironment>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

using namespace vantrel::test;

namespace {

// Splits a half float into sign, five exponent bits and ten mantissa bits. Exponent 0 means a
// subnormal, m times 2 to the -24; otherwise the hidden bit adds 1024 and the scale is 2 to the e
// - 25. For 0x3C00 e is 15 and m is 0, so 1024 / 1024 gives 1.0.
double Half(uint16_t h)
{
    const int e = (h >> 10) & 31, m = h & 1023;
    const double v = e == 0 ? std::ldexp(m, -24) : std::ldexp(1024 + m, e - 25);
    return (h & 0x8000) ? -v : v;
}

// Everything a copier test needs on its render thread.
struct SCopierRig
{
    CNvComPtr<CFakeResourceManager> manager;
    CNvComPtr<INvVideoEffect> copier;
    CNvComPtr<INvVideoFrameAllocator> host;
    // Borrowed from the render thread. The rig uses it for read-backs and capability questions and
    // does not release it.
    CZebContext* context = nullptr;

    // The GPU allocator is put into the manager before the copier is created from that manager, so
    // the copier finds it whenever it asks. A failed creation is only recorded, because a
    // constructor cannot return early through a fatal assertion.
    explicit SCopierRig(CZebContext* c) : context(c)
    {
        manager = CNvComPtr<CFakeResourceManager>::Adopt(new CFakeResourceManager(0));
        EXPECT_EQ(NvCreateGpuVideoFrameAllocator(256 << 20, false, true,
                                                 manager->gpuAllocator.ReleaseAndGetAddressOf()),
                  NV_NOERROR);
        EXPECT_EQ(NvCreateHostVideoFrameAllocator(0, host.ReleaseAndGetAddressOf()), NV_NOERROR);
        EXPECT_EQ(NvCreateHostGPUCopier("host_gpu_copier", manager.Get(), 1, copier.ReleaseAndGetAddressOf()),
                  NV_NOERROR);
    }
    // Teardown order matters: the copier drops its renderer objects and is released while
    // allocator and context still exist, then the allocator shuts down, then the manager. Frames
    // that a test declares after the rig are destroyed before this runs, since locals go in
    // reverse order, so declare the rig first.
    ~SCopierRig()
    {
        copier->CleanupRenderer();
        copier.Reset();
        manager->gpuAllocator->Shutdown();
        manager->Shutdown();
    }
    // Steps down through the base effect class to the concrete copier, which offers the draw and
    // download counters and the direct 4:2:0 conversion that the effect interface used here does
    // not. The casts are unchecked and hold because the constructor made this copier; the pointer
    // is borrowed and dies with the rig.
    CNvHostGPUCopier* Impl() const
    {
        return static_cast<CNvHostGPUCopier*>(static_cast<CNvBaseVideoEffect*>(copier.Get()));
    }
    CNvComPtr<INvVideoFrame> HostFrame(int32_t format, int32_t w, int32_t h)
    {
        const SNvImagePosition pos = {w, h, 0, 0};
        const SNvRational one = {1, 1};
        CNvComPtr<INvVideoFrame> f;
        EXPECT_EQ(host->AllocateVideoFrame(format, &pos, &one, &one, 0, f.ReleaseAndGetAddressOf()),
                  NV_NOERROR);
        return f;
    }
    CNvComPtr<INvVideoFrame> GpuFrame(int32_t format, int32_t w, int32_t h)
    {
        const SNvImagePosition pos = {w, h, 0, 0};
        const SNvRational one = {1, 1};
        CNvComPtr<INvVideoFrame> f;
        EXPECT_EQ(manager->gpuAllocator->AllocateVideoFrame(format, &pos, &one, &one, 0,
                                                            f.ReleaseAndGetAddressOf()),
                  NV_NOERROR);
        return f;
    }
    // The kinds of the two frames decide the direction: host to GPU is an upload, GPU to host a
    // download, and two of one kind are refused. Settings are made afresh for each call, so a gain
    // given once does not carry over to the next copy.
    NvResult Copy(INvVideoFrame* in, INvVideoFrame* out, float gain = 1.0f)
    {
        CNvComPtr<INvEffectSettings> settings;
        copier->CreateEffectSettings(settings.ReleaseAndGetAddressOf());
        settings->SetHdrGain(gain);
        INvVideoFrame* inputs[1] = {in};
        return copier->Render(inputs, 1, out, settings.Get(), nullptr, 0);
    }
    // RGBA of a GPU frame, top row first, as doubles in [0, 1] (or beyond for half floats).
    std::vector<double> ReadRgba(INvVideoFrame* frame)
    {
        // Sizes come from the texture, not from the frame's picture rectangle, so the rows of the
        // result are as wide as the texture. Callers that index by picture width therefore need a
        // texture of exactly the picture's size.
        CZebTexture* t = frame->GetTexture();
        const int w = t->Size().width, h = t->Size().height;
        std::vector<double> out(size_t(w * h * 4));
        const bool half = t->Format() == ZEB_FORMAT_RGBA16F;
        std::vector<uint8_t> bytes(size_t(w * h * (half ? 8 : 4)));
        EXPECT_TRUE(context->DownloadTextureImage(t, bytes.data(), w * (half ? 8 : 4), 0, 0, w, h, 0, 0));
        for (int y = 0; y < h; ++y) {
            // Turns stored rows into picture rows. In a bottom-up texture 9 rows high, picture row
            // 0 is stored row 8; a top-down one is read as it lies.
            const int row = t->IsBottomUp() ? h - 1 - y : y;
            for (int i = 0; i < w * 4; ++i) {
                const size_t at = size_t(row * w * 4 + i);
                double v;
                if (half) {
                    uint16_t bits;
                    // A half-float texel has 8 bytes, so channel number at starts at byte 2 * at.
                    // Copying the two bytes avoids reading a byte vector through a 16-bit pointer.
                    std::memcpy(&bits, &bytes[at * 2], 2);
                    v = Half(bits);
                } else {
                    v = bytes[at] / 255.0;
                }
                out[size_t(y * w * 4 + i)] = v;
            }
        }
        return out;
    }
};

// Deterministic sample values.
uint32_t Noise(uint32_t x, uint32_t y, uint32_t p)
{
    // Unsigned products wrap by definition, so the value is the same on each platform. Adding 1 to
    // p keeps plane 0 from dropping out of the mix. The shifts and the last multiplication bring
    // high bits down, which matters because callers use only the low 8 or 10 bits.
    uint32_t v = x * 73856093u ^ y * 19349663u ^ (p + 1) * 83492791u;
    v ^= v >> 13;
    v *= 0x5bd1e995u;
    return v ^ (v >> 15);
}

int32_t BytesPerSample(int32_t format)
{
    // Formats not named here count as one byte per sample, packed ones included, where a sample is
    // then one byte of the pixel group.
    return format == NV_PIXFMT_YUV420P10 || format == NV_PIXFMT_YUV422P10 || format == NV_PIXFMT_P010 ? 2 : 1;
}

// The 16-bit plane textures the copier can take, as it chooses them: unsigned ones when R16 and
// RG16 both exist, half-float ones otherwise.
struct SPlanes16
{
    bool single; // one channel: luma and planar chroma
    bool pair;   // two channels: P010 chroma
};

SPlanes16 Planes16(CZebContext* c)
{
    // Unsigned planes are used only as a pair of formats. With R16 but no RG16, both16 is false
    // and luma too needs R16F; if R16F is missing as well, single is false although R16 exists.
    const bool both16 = c->GetTextureFormatCaps(ZEB_FORMAT_R16) && c->GetTextureFormatCaps(ZEB_FORMAT_RG16);
    return {both16 || c->GetTextureFormatCaps(ZEB_FORMAT_R16F),
            both16 || c->GetTextureFormatCaps(ZEB_FORMAT_RG16F)};
}

// Without both plane kinds P010 is brought to 8-bit NV12 on the host first.
bool P010GoesUpAsEightBit(CZebContext* c)
{
    // P010 has a one-channel luma plane and a two-channel chroma plane, so missing either kind
    // sends it down the 8-bit way. Planar 10-bit formats need single only, which is why
    // ExpectUpload asks for that separately.
    const SPlanes16 planes = Planes16(c);
    return !planes.single || !planes.pair;
}

// Fills every plane with noise; 10-bit formats get 10-bit codes where the format keeps them.
void FillNoise(INvVideoFrame* frame, int32_t w, int32_t h)
{
    const int32_t format = frame->GetPixelFormat();
    SNvImagePlanes planes{};
    frame->GetPlanes(&planes);
    for (uint32_t p = 0; p < NvcPlaneCountOfPixFmt(format); ++p) {
        // The line length is in bytes and covers the visible picture only, so padding keeps
        // whatever it held. For two-byte samples the loop below halves it to get the sample count.
        const uint32_t line = NvcGetLineInfoForImagePlane(format, uint32_t(w), p);
        const uint32_t rows = NvcGetActualHeightForImagePlane(format, uint32_t(h), p);
        for (uint32_t y = 0; y < rows; ++y) {
            uint8_t* r = planes.planes[p] + int64_t(y) * planes.pitches[p];
            if (BytesPerSample(format) == 2) {
                for (uint32_t x = 0; x < line / 2; ++x) {
                    uint16_t code = uint16_t(Noise(x, y, p) % 1024);
                    // P010 keeps its code in the upper ten bits: 1023 becomes 65472, or 0xFFC0,
                    // with the low six bits zero. The planar 10-bit formats keep the code in the
                    // low bits as it is.
                    if (format == NV_PIXFMT_P010)
                        code = uint16_t(code << 6);
                    std::memcpy(r + x * 2, &code, 2);
                }
            } else {
                for (uint32_t x = 0; x < line; ++x)
                    r[x] = uint8_t(Noise(x, y, p));
            }
        }
    }
}

// Here x counts samples, not bytes, and the raw stored value is returned, so a P010 luma of code 1
// comes back as 64. The copy through memcpy matters for frames with odd pitches, whose 16-bit
// samples can start at odd addresses. Interleaved chroma is addressed by the callers themselves.
uint32_t Sample(const SNvImagePlanes& planes, int32_t format, int p, int x, int y)
{
    const uint8_t* r = planes.planes[p] + int64_t(y) * planes.pitches[p];
    if (BytesPerSample(format) == 2) {
        uint16_t v;
        std::memcpy(&v, r + x * 2, 2);
        return v;
    }
    return r[x];
}

// The expected RGBA of pixel (x, y) of a host frame, in double precision. transfer 1 (PQ) or 2
// (HLG) takes planar and semi-planar YUV on into the working space, tone-mapped when toneMap;
// packed 4:2:2 has no HDR program and keeps its plain conversion.
void Reference(const SNvImagePlanes& planes, int32_t format, int x, int y, int32_t index, double gain,
               bool nonPremul, bool both16, double rgba[4], int transfer = 0, bool toneMap = false)
{
    // The five gains are luma to all three colours, V to red, U to green, V to green and U to
    // blue. The two green chroma gains are stored positive and subtracted below. Indexes from 4 up
    // are the full-range ones, which have no luma offset.
    double gains[5];
    NvHostGpuCopierYuvToRgb(index, gains);
    const bool full = index >= 4;
    const bool hdr = (transfer == 1 || transfer == 2) && format != NV_PIXFMT_YUYV422;
    auto yuvToRgb = [&](double Y, double U, double V, bool tenBit) {
        // Subtracting these offsets puts black and neutral chroma at zero: with 8-bit narrow
        // range, Y = 16 and U = V = 128 give 0, 0, 0. The 10-bit offsets are over 1023 even where
        // half-float planes read code / 1024, so code 64 then gives about -0.00006 before the
        // gain, far inside the tolerances.
        const double yo = full ? 0.0 : tenBit ? 64.0 / 1023.0 : 16.0 / 255.0;
        const double co = tenBit ? 512.0 / 1023.0 : 128.0 / 255.0;
        Y -= yo;
        U -= co;
        V -= co;
        rgba[0] = (gains[0] * Y + gains[1] * V) * gain;
        rgba[1] = (gains[0] * Y - gains[2] * U - gains[3] * V) * gain;
        rgba[2] = (gains[0] * Y + gains[4] * U) * gain;
        rgba[3] = 1.0;
        if (hdr) {
            // The gain is already in the signal when the HDR curve is applied; as the curve is not
            // linear, applying the gain afterwards would give other colours. The signal is copied
            // first because the result goes back into rgba.
            const double signal[3] = {rgba[0], rgba[1], rgba[2]};
            HdrSignalToWorking(signal, transfer, toneMap, 1000.0, rgba);
        }
    };
    switch (format) {
    case NV_PIXFMT_YUV420P:
        // Chroma is taken from the nearest sample without blending: pixels 4 and 5 of a row both
        // read chroma column 2, and rows 4 and 5 both read chroma row 2.
        yuvToRgb(Sample(planes, format, 0, x, y) / 255.0, Sample(planes, format, 1, x / 2, y / 2) / 255.0,
                 Sample(planes, format, 2, x / 2, y / 2) / 255.0, false);
        return;
    case NV_PIXFMT_YUYV422: {
        // Four bytes Y0 U Y1 V serve two pixels. For x = 5 the group starts at byte 8 and the luma
        // is the byte at 10, while pixel 4 takes the one at 8; both share the chroma at 9 and 11.
        const uint8_t* r = planes.planes[0] + int64_t(y) * planes.pitches[0] + (x / 2) * 4;
        yuvToRgb(r[(x & 1) ? 2 : 0] / 255.0, r[1] / 255.0, r[3] / 255.0, false);
        return;
    }
    case NV_PIXFMT_NV12:
    case NV_PIXFMT_NV21: {
        // The two chroma bytes of a pair lie side by side, U first in NV12 and V first in NV21.
        // Only the order of the arguments differs, so a mix-up in the copier shows as exchanged
        // colours.
        const uint8_t* c = planes.planes[1] + int64_t(y / 2) * planes.pitches[1] + (x / 2) * 2;
        const double a = c[0] / 255.0, b = c[1] / 255.0;
        yuvToRgb(Sample(planes, format, 0, x, y) / 255.0, format == NV_PIXFMT_NV12 ? a : b,
                 format == NV_PIXFMT_NV12 ? b : a, false);
        return;
    }
    case NV_PIXFMT_YUV420P10:
    case NV_PIXFMT_YUV422P10: {
        // Only the 4:2:0 layout halves the chroma rows; 4:2:2 has one chroma row for each picture
        // row.
        const int cy = format == NV_PIXFMT_YUV420P10 ? y / 2 : y;
        // Unsigned 16-bit planes are rescaled to code / 1023; half-float ones read code / 1024.
        const double scale = both16 ? 1023.0 : 1024.0;
        yuvToRgb(Sample(planes, format, 0, x, y) / scale, Sample(planes, format, 1, x / 2, cy) / scale,
                 Sample(planes, format, 2, x / 2, cy) / scale, true);
        return;
    }
    case NV_PIXFMT_P010: {
        // A chroma pair is two 16-bit words here, so x / 2 steps by 4 bytes: pixel 7 uses the pair
        // that starts at byte 12.
        const uint8_t* c = planes.planes[1] + int64_t(y / 2) * planes.pitches[1] + (x / 2) * 4;
        uint16_t u, v;
        std::memcpy(&u, c, 2);
        std::memcpy(&v, c + 2, 2);
        // Unsigned 16-bit planes read v16 / 65535; half-float ones the exact 10-bit code.
        auto n = [both16](uint32_t v16) { return both16 ? v16 / 65535.0 : (v16 >> 6) / 1024.0; };
        // A luma word of 32768, code 512, becomes 32768 / 65535, about 0.50001, on unsigned planes
        // and exactly 0.5 on half-float ones. On half-float planes the low six bits are shifted
        // away first.
        yuvToRgb(n(Sample(planes, format, 0, x, y)), n(u), n(v), true);
        return;
    }
    case NV_PIXFMT_GRAY8: {
        const double g = Sample(planes, format, 0, x, y) / 255.0 * gain;
        rgba[0] = rgba[1] = rgba[2] = g;
        rgba[3] = 1.0;
        return;
    }
    default: {
        const uint8_t* r = planes.planes[0] + int64_t(y) * planes.pitches[0];
        double c[4];
        if (format == NV_PIXFMT_RGB24 || format == NV_PIXFMT_BGR24) {
            const uint8_t* p = r + x * 3;
            const bool bgr = format == NV_PIXFMT_BGR24;
            c[0] = (bgr ? p[2] : p[0]) / 255.0;
            c[1] = p[1] / 255.0;
            c[2] = (bgr ? p[0] : p[2]) / 255.0;
            c[3] = 1.0;
            // These formats have no alpha to multiply by, so the flag is dropped and alpha is
            // taken as 1.
            nonPremul = false;
        } else {
            const uint8_t* p = r + x * 4;
            // Entry i of a row names the byte that holds channel i in R, G, B, A order. For BGRA
            // red comes from byte 2 and blue from byte 0; for ARGB alpha comes from byte 0. A
            // format that is neither RGBA nor BGRA is taken as ARGB.
            const int order[3][4] = {{0, 1, 2, 3}, {2, 1, 0, 3}, {1, 2, 3, 0}}; // RGBA, BGRA, ARGB
            const int* o = order[format == NV_PIXFMT_RGBA ? 0 : format == NV_PIXFMT_BGRA ? 1 : 2];
            for (int i = 0; i < 4; ++i)
                c[i] = p[o[i]] / 255.0;
        }
        // Gain and premultiplication touch the three colours only. With red 0.8, gain 0.5 and
        // alpha 0.5 a non-premultiplied pixel gives 0.8 * 0.5 * 0.5 = 0.2, and alpha stays 0.5.
        for (int i = 0; i < 3; ++i)
            rgba[i] = c[i] * gain * (nonPremul ? c[3] : 1.0);
        rgba[3] = c[3];
    }
    }
}

// Compares an upload with the reference; 8-bit outputs within one code, half floats within one
// 8-bit code of the unclamped value (or 1/1023 for 10-bit sources).
void ExpectUpload(SCopierRig& rig, INvVideoFrame* in, INvVideoFrame* out, int32_t index, double gain,
                  bool nonPremul, const std::string& what, int transfer = 0)
{
    SNvImagePosition pos{};
    in->GetImagePosition(&pos);
    SNvImagePlanes planes{};
    in->GetPlanes(&planes);
    const bool half = out->GetPixelFormat() == NV_PIXFMT_GPU_RGBA16F;
    const std::vector<double> got = rig.ReadRgba(out);
    const bool both16 = rig.context->GetTextureFormatCaps(ZEB_FORMAT_R16) &&
                        rig.context->GetTextureFormatCaps(ZEB_FORMAT_RG16);
    int32_t format = in->GetPixelFormat();
    // Declared outside the branches because planes points into this frame's memory after the 8-bit
    // fallback; were it local to a branch, the comparison below would read freed memory.
    CNvComPtr<INvVideoFrame> eight;
    if ((format == NV_PIXFMT_YUV420P10 || format == NV_PIXFMT_YUV422P10) && !Planes16(rig.context).single) {
        // Without a one-channel 16-bit texture 10-bit planes are brought to 8 bits on the host first.
        eight = rig.HostFrame(NV_PIXFMT_YUV420P, pos.width, pos.height);
        SNvImagePlanes e{};
        eight->GetPlanes(&e);
        if (format == NV_PIXFMT_YUV420P10)
            NvcConvertYuv420P10ToYuv420P(&planes, &e, pos.width, pos.height);
        else
            NvcConvert10BitPlanarTo8Bit(&planes, &e, pos.width, pos.height);
        planes = e;
        // From here on the picture counts as plain 8-bit 4:2:0, so Reference uses the 8-bit
        // offsets and scale, as the fallback upload does. A 4:2:2 source loses half its chroma
        // rows in this step too.
        format = NV_PIXFMT_YUV420P;
    } else if (format == NV_PIXFMT_P010 && P010GoesUpAsEightBit(rig.context)) {
        eight = rig.HostFrame(NV_PIXFMT_NV12, pos.width, pos.height);
        SNvImagePlanes e{};
        eight->GetPlanes(&e);
        NvcConvertP010ToNV12(&planes, &e, pos.width, pos.height);
        planes = e;
        format = NV_PIXFMT_NV12;
    }
    // Both pixel loops stop once three failures are on record, so a wrong matrix does not flood
    // the log. The channel loop is not cut short, so a pixel begun with two failures can still add
    // up to four.
    int failures = 0;
    for (int y = 0; y < pos.height && failures < 3; ++y)
        for (int x = 0; x < pos.width && failures < 3; ++x) {
            double ref[4];
            // Passing !half as the tone mapping flag encodes the copier's rule: HDR input is
            // tone-mapped into 8-bit targets and left unmapped in half-float ones, which can hold
            // values above 1.
            Reference(planes, format, x, y, index, gain, nonPremul, both16, ref, transfer, !half);
            for (int c = 0; c < 4; ++c) {
                const double expected = half ? ref[c] : std::min(1.0, std::max(0.0, ref[c]));
                // The HDR curves are steep: the programs' single precision costs a little more.
                const double slack = transfer ? 0.5 / 255.0 : 0.0;
                // Half-float targets get an allowance that grows with the value: at 5.0 it is
                // 1/255 + 0.01, about 0.014. For 8-bit targets the extra 1e-9 only lets a
                // difference of exactly one code pass in spite of rounding in the doubles.
                const double tolerance =
                    (half ? 1.0 / 255.0 + std::fabs(expected) * 0.002 : 1.0 / 255.0 + 1e-9) + slack;
                // The index uses the picture width as the row length, which matches the read-back
                // only when texture and picture have the same size.
                const double v = got[size_t((y * pos.width + x) * 4 + c)];
                if (std::fabs(v - expected) > tolerance) {
                    ADD_FAILURE() << what << ": pixel " << x << "," << y << " channel " << c << " is " << v
                                  << ", expected " << expected;
                    ++failures;
                }
            }
        }
}

} // namespace

TEST(HostGpuCopier, UploadsEveryHostFormatWithEveryMatrixIntoBothTargets)
{
    VANTREL_REQUIRE_GL();
    OnRenderThread([](CZebContext* c) {
        SCopierRig rig(c);
        // 35 x 9 is odd both ways, so the last column and row of 4:2:0 chroma serve fewer pixels
        // than the others. That catches chroma sizes rounded down and sampling that drifts towards
        // the far edge.
        const int32_t formats[] = {0, 1, 4, 5, 6, 7, 8, 9, 10, 11, 14, 15, 16};
        const int w = 35, h = 9;
        for (int32_t format : formats) {
            // YUV formats run through three matrices and two ranges, six descriptions in all,
            // times two targets. The other formats have no matrix to choose, so both loops shrink
            // to a single pass for them.
            const bool yuv = NvIsYuvPixelFormat(format);
            for (int matrix = 0; matrix < (yuv ? 3 : 1); ++matrix)
                for (int full = 0; full < (yuv ? 2 : 1); ++full)
                    for (int32_t target : {NV_PIXFMT_GPU_RGBA8, NV_PIXFMT_GPU_RGBA16F}) {
                        if (target == NV_PIXFMT_GPU_RGBA16F && !c->GetTextureFormatCaps(ZEB_FORMAT_RGBA16F))
                            continue; // a driver without half-float textures has no such frames
                        const std::string what = "format " + std::to_string(format) + " matrix " +
                                                 std::to_string(matrix) + " full " + std::to_string(full) +
                                                 " into " + std::to_string(target);
                        auto in = rig.HostFrame(format, w, h);
                        FillNoise(in.Get(), w, h);
                        NvSetYuvColorSpace(in.Get(), matrix, full);
                        auto out = rig.GpuFrame(target, w, h);
                        ASSERT_EQ(rig.Copy(in.Get(), out.Get()), NV_NOERROR) << what;
                        // Uploads leave row 0 of the picture in row 0 of the texture, whether they
                        // are drawn or written directly. Code that binds the texture later relies
                        // on this flag to know the row order.
                        EXPECT_FALSE(out->GetTexture()->IsBottomUp()) << what;
                        ExpectUpload(rig, in.Get(), out.Get(), NvHostGpuCopierMatrixIndex(matrix, full), 1.0,
                                     false, what);
                    }
        }
    });
}

// Every YUV input kind, SDR, PQ and HLG, into both targets, against the host reference: each HDR
// picture goes through the program of its own layout and bit depth.
TEST(HostGpuCopier, UploadsEveryYuvKindWithAndWithoutHdrIntoBothTargets)
{
    VANTREL_REQUIRE_GL();
    OnRenderThread([](CZebContext* c) {
        SCopierRig rig(c);
        const int w = 21, h = 7;
        for (int32_t format : {NV_PIXFMT_YUV420P, NV_PIXFMT_YUYV422, NV_PIXFMT_NV12, NV_PIXFMT_NV21,
                               NV_PIXFMT_YUV420P10, NV_PIXFMT_YUV422P10, NV_PIXFMT_P010})
            for (int transfer : {0, 1, 2})
                for (int32_t target : {NV_PIXFMT_GPU_RGBA8, NV_PIXFMT_GPU_RGBA16F}) {
                    if (target == NV_PIXFMT_GPU_RGBA16F && !c->GetTextureFormatCaps(ZEB_FORMAT_RGBA16F))
                        continue;
                    const std::string what = "format " + std::to_string(format) + " transfer " +
                                             std::to_string(transfer) + " into " + std::to_string(target);
                    auto in = rig.HostFrame(format, w, h);
                    FillNoise(in.Get(), w, h);
                    // Matrix 2 in narrow range is the description that HDR material usually
                    // carries; it is kept for the SDR runs too, so that only the transfer changes
                    // between them.
                    NvSetYuvColorSpace(in.Get(), 2, 0);
                    // The transfer travels as a property of the input frame, not as a setting of
                    // the effect: 0 leaves the picture plain, 1 is PQ and 2 is HLG. The same
                    // number goes to ExpectUpload, which derives tone mapping from it and from the
                    // target.
                    in->SetProperty(NV_FRAME_PROPERTY_COLOR_TRANSFER, CNvVariant(int32_t(transfer)));
                    auto out = rig.GpuFrame(target, w, h);
                    ASSERT_EQ(rig.Copy(in.Get(), out.Get()), NV_NOERROR) << what;
                    ExpectUpload(rig, in.Get(), out.Get(), NvHostGpuCopierMatrixIndex(2, 0), 1.0, false, what,
                                 transfer);
                }
    });
}

namespace {

// A host frame over planes of its own pitches (row bytes plus pad, so an odd pad gives odd pitches
// and 16-bit samples off their alignment), filled with 10-bit noise; P010 samples carry noise in
// their low 6 bits too, which no path may take for picture.
struct SPaddedFrame
{
    // The frame only points into this buffer, so both must live together. Returning the struct by
    // value is fine because moving a vector keeps its storage where it is. As memory is declared
    // first, it is destroyed last, after the frame that refers to it.
    std::vector<uint8_t> memory;
    CNvComPtr<INvVideoFrame> frame;
};

SPaddedFrame PaddedTenBitFrame(int32_t format, int32_t w, int32_t h, int32_t pad)
{
    SPaddedFrame f;
    SNvVideoFramePlanes planes{};
    size_t offsets[3] = {}, total = 0;
    const uint32_t count = NvcPlaneCountOfPixFmt(format);
    for (uint32_t p = 0; p < count; ++p) {
        // With w = 5 and pad = 3 a 10-bit luma row has 10 bytes and a pitch of 13, so rows start
        // at 0, 13 and 26 and the second row's samples lie at odd addresses. Pitches that are no
        // whole number of samples also cannot be given to GL as a row length.
        planes.pitches[p] = int32_t(NvcGetLineInfoForImagePlane(format, uint32_t(w), p)) + pad;
        offsets[p] = total;
        total += size_t(planes.pitches[p]) * NvcGetActualHeightForImagePlane(format, uint32_t(h), p);
    }
    // The padding gets a known value, so a write outside the picture can be seen later by
    // comparing the whole buffer with a copy taken before the upload.
    f.memory.assign(total, 0xEE);
    for (uint32_t p = 0; p < count; ++p) {
        planes.planes[p] = f.memory.data() + offsets[p];
        for (uint32_t y = 0; y < NvcGetActualHeightForImagePlane(format, uint32_t(h), p); ++y)
            for (uint32_t x = 0; x < NvcGetLineInfoForImagePlane(format, uint32_t(w), p) / 2; ++x) {
                const uint32_t n = Noise(x, y, p);
                // The code takes the low ten bits of the noise and the stray part six bits from
                // further up, so the two are not tied to each other. With code 512 and stray bits
                // 63 the word is 32831. The stray part adds at most 63 / 65535, about a quarter of
                // an 8-bit level, when a driver reads the whole word.
                const uint16_t v = format == NV_PIXFMT_P010 ? uint16_t(((n % 1024) << 6) | (n >> 20) % 64)
                                                            : uint16_t(n % 1024);
                std::memcpy(planes.planes[p] + int64_t(y) * planes.pitches[p] + 2 * x, &v, 2);
            }
    }
    f.frame = CNvComPtr<INvVideoFrame>::Adopt(
        new CNvHostVideoFrameWrapper(nullptr, &planes, format, w, h, nullptr, 0));
    return f;
}

// How far an uploaded picture lies from the full driver's (its exact 10-bit colours) where a
// picture shows, in [0, 1], in 8-bit levels: the worst channel and the mean over the colour channels.
struct SLevels
{
    double worst = 0, mean = 0;
};

SLevels LevelsFromFullDriver(SCopierRig& rig, INvVideoFrame* in, INvVideoFrame* out, int32_t index)
{
    SNvImagePosition pos{};
    in->GetImagePosition(&pos);
    SNvImagePlanes planes{};
    in->GetPlanes(&planes);
    const std::vector<double> got = rig.ReadRgba(out);
    SLevels levels;
    for (int y = 0; y < pos.height; ++y)
        for (int x = 0; x < pos.width; ++x) {
            double ref[4];
            // The both16 argument is fixed to true, whatever the driver can do, so the distance is
            // measured from what a driver with unsigned 16-bit planes would show. ExpectUpload
            // instead follows the driver's own path and allows far less.
            Reference(planes, in->GetPixelFormat(), x, y, index, 1.0, false, true, ref);
            for (int k = 0; k < 3; ++k) {
                // Both sides are limited to what can be shown before they are subtracted. A
                // half-float target keeps values outside 0 to 1 that an 8-bit one cannot store,
                // and without the limits these would count as errors in one target only.
                const double shown = std::clamp(got[size_t((y * pos.width + x) * 4 + k)], 0.0, 1.0);
                const double e = std::fabs(shown - std::clamp(ref[k], 0.0, 1.0)) * 255.0;
                levels.worst = std::max(levels.worst, e);
                levels.mean += e;
            }
        }
    // Three colour channels per pixel went into the sum; alpha is left out since it is 1 for these
    // formats. For a 1 x 1 picture with errors 0.3, 0.6 and 0 the worst is 0.6 and the mean 0.3.
    levels.mean /= 3.0 * pos.width * pos.height;
    return levels;
}

} // namespace

// 10-bit pictures draw the picture the full driver draws (its unsigned 16-bit planes, held to the
// exact 10-bit colours within one level by the tests above) on every driver: through half-float
// planes, or brought to 8 bits on the host where the driver lacks one- or two-channel 16-bit
// textures (P010 to NV12, planar to YUV420P, by one rule), on odd sizes and odd pitches. Each 8-bit
// sample is off by up to 3/4 of a level; through the matrices' chroma gains (up to 2.1) that is at
// most 3 levels at the saturated extremes of the range, plus half a level of output rounding, and
// well under one level on average.
TEST(HostGpuCopier, UploadsTenBitPicturesAsTheFullDriverDrawsThem)
{
    VANTREL_REQUIRE_GL();
    OnRenderThread([](CZebContext* c) {
        SCopierRig rig(c);
        // 1 x 1 has a single chroma sample that serves a single pixel, and 5 x 3 ends on half-used
        // chroma both ways. 66 is even but no multiple of 4, so with an odd pad its rows still lie
        // off any texel boundary.
        const struct
        {
            int32_t w, h;
        } sizes[] = {{1, 1}, {5, 3}, {35, 9}, {66, 7}};
        for (int32_t format : {NV_PIXFMT_P010, NV_PIXFMT_YUV420P10})
            for (const auto& size : sizes)
                for (int32_t pad : {0, 3}) {
                    SPaddedFrame in = PaddedTenBitFrame(format, size.w, size.h, pad);
                    // Taken once per input and compared after all targets and matrices have used
                    // the same frame, so a write by any of those uploads is found, in the padding
                    // as well as in the picture.
                    const std::vector<uint8_t> before = in.memory;
                    for (int32_t target : {NV_PIXFMT_GPU_RGBA8, NV_PIXFMT_GPU_RGBA16F}) {
                        if (target == NV_PIXFMT_GPU_RGBA16F && !c->GetTextureFormatCaps(ZEB_FORMAT_RGBA16F))
                            continue;
                        for (int32_t matrix = 0; matrix < 3; ++matrix)
                            for (int32_t full = 0; full < 2; ++full) {
                                const std::string what =
                                    "format " + std::to_string(format) + " " + std::to_string(size.w) + "x" +
                                    std::to_string(size.h) + " pad " + std::to_string(pad) + " matrix " +
                                    std::to_string(matrix) + " full " + std::to_string(full) + " into " +
                                    std::to_string(target);
                                NvSetYuvColorSpace(in.frame.Get(), matrix, full);
                                auto out = rig.GpuFrame(target, size.w, size.h);
                                ASSERT_EQ(rig.Copy(in.frame.Get(), out.Get()), NV_NOERROR) << what;
                                const SLevels levels = LevelsFromFullDriver(
                                    rig, in.frame.Get(), out.Get(), NvHostGpuCopierMatrixIndex(matrix, full));
                                // The worst case is the sum of the two parts named above, 3 levels
                                // from the chroma gains and half a level of rounding. The mean has
                                // its own, tighter bound, because a constant shift of two levels
                                // would pass the first check alone.
                                EXPECT_LE(levels.worst, 3.5) << what;
                                EXPECT_LE(levels.mean, 1.0) << what;
                            }
                    }
                    EXPECT_TRUE(in.memory == before) << "the upload wrote into its picture";
                }
    });
}

// Uploads take their plane textures in turn (three sets): an upload never writes the planes the
// previous two conversion draws read, and every picture still comes out right.
TEST(HostGpuCopier, UploadsTakeTheirPlaneTexturesInTurn)
{
    VANTREL_REQUIRE_GL();
    OnRenderThread([](CZebContext* c) {
        SCopierRig rig(c);
        const int w = 16, h = 8;
        std::vector<CNvComPtr<INvVideoFrame>> inputs, outputs;
        std::vector<CZebTexture*> planes;
        for (int k = 0; k < 4; ++k) {
            auto in = rig.HostFrame(NV_PIXFMT_YUV420P, w, h);
            FillNoise(in.Get(), w, h);
            SNvImagePlanes p{};
            in->GetPlanes(&p);
            for (int y = 0; y < h; ++y)
                for (int x = 0; x < w; ++x)
                    p.planes[0][y * p.pitches[0] + x] += uint8_t(61 * k); // a picture of its own
            auto out = rig.GpuFrame(NV_PIXFMT_GPU_RGBA8, w, h);
            ASSERT_EQ(rig.Copy(in.Get(), out.Get()), NV_NOERROR);
            // Must be asked right after the copy it belongs to, as the next upload replaces it.
            // The pointers are only compared with one another, not used.
            planes.push_back(rig.Impl()->LastUploadLumaTexture());
            inputs.push_back(in);
            outputs.push_back(out);
        }
        // Three different textures followed by a return to the first pin the length of the cycle
        // to exactly three: two sets would make planes 0 and 2 equal, four would make planes 3 and
        // 0 differ.
        EXPECT_NE(planes[0], planes[1]);
        EXPECT_NE(planes[1], planes[2]);
        EXPECT_NE(planes[0], planes[2]);
        EXPECT_EQ(planes[3], planes[0]) << "the fourth upload takes the first set again";
        // Read back only now, after every upload: each output holds its own picture.
        for (int k = 0; k < 4; ++k)
            ExpectUpload(rig, inputs[size_t(k)].Get(), outputs[size_t(k)].Get(), NvHostGpuCopierMatrixIndex(0, 0),
                         1.0, false, "upload " + std::to_string(k));
    });
}

TEST(HostGpuCopier, UploadAgreesWithTheHostConverterForEveryMatrix)
{
    VANTREL_REQUIRE_GL();
    OnRenderThread([](CZebContext* c) {
        SCopierRig rig(c);
        const int w = 32, h = 8;
        for (int matrix = 0; matrix < 3; ++matrix)
            for (int full = 0; full < 2; ++full) {
                auto in = rig.HostFrame(NV_PIXFMT_YUV420P, w, h);
                FillNoise(in.Get(), w, h);
                NvSetYuvColorSpace(in.Get(), matrix, full);
                auto out = rig.GpuFrame(NV_PIXFMT_GPU_RGBA8, w, h);
                ASSERT_EQ(rig.Copy(in.Get(), out.Get()), NV_NOERROR);
                auto host = rig.HostFrame(NV_PIXFMT_RGBA, w, h);
                SNvImagePlanes src{}, dst{};
                in->GetPlanes(&src);
                host->GetPlanes(&dst);
                SNvImageConvertBuffers buffers{{nullptr, nullptr}, {0, 0}};
                // The format given as 0 is YUV420P, and matrix and range are passed as plain
                // arguments, as this call takes planes and not frames. They must be the pair set
                // on the input frame above.
                ASSERT_TRUE(
                    NvcDirectConvertImage(&buffers, &src, 0, w, h, &dst, NV_PIXFMT_RGBA, matrix, full));
                NvcReleaseConvertBuffers(&buffers);
                const std::vector<double> got = rig.ReadRgba(out.Get());
                for (int y = 0; y < h; ++y)
                    for (int x = 0; x < w * 4; ++x)
                        ASSERT_NEAR(got[size_t(y * w * 4 + x)] * 255.0, dst.planes[0][y * dst.pitches[0] + x],
                                    1.01)
                            << "matrix " << matrix << " full " << full << " at " << x / 4 << "," << y;
            }
    });
}

TEST(HostGpuCopier, OddAndWideSizesGainAndPremultiplication)
{
    VANTREL_REQUIRE_GL();
    OnRenderThread([](CZebContext* c) {
        SCopierRig rig(c);
        // Width 1 and height 1 leave chroma planes with a single column or row, and 1921 is an odd
        // width whose last chroma column is 960. An error in the texture coordinates that grows
        // with x would be largest there.
        struct
        {
            int32_t format, w, h;
        } sizes[] = {{0, 1, 1}, {0, 3, 3}, {0, 1921, 2}, {4, 1, 3},  {4, 3, 1},   {4, 1921, 3},
                     {1, 1, 2}, {1, 3, 2}, {16, 3, 3},   {14, 1, 1}, {5, 1921, 2}};
        for (const auto& s : sizes) {
            const std::string what =
                "format " + std::to_string(s.format) + " " + std::to_string(s.w) + "x" + std::to_string(s.h);
            auto in = rig.HostFrame(s.format, s.w, s.h);
            FillNoise(in.Get(), s.w, s.h);
            NvSetYuvColorSpace(in.Get(), 1, 0);
            // Where it exists the half-float target is taken, since a gain of 1.5 pushes bright
            // pixels above 1 and an 8-bit target would clip them, which would hide a wrong gain in
            // the brightest areas.
            const bool half = c->GetTextureFormatCaps(ZEB_FORMAT_RGBA16F);
            auto out = rig.GpuFrame(half ? NV_PIXFMT_GPU_RGBA16F : NV_PIXFMT_GPU_RGBA8, s.w, s.h);
            ASSERT_EQ(rig.Copy(in.Get(), out.Get(), 1.5f), NV_NOERROR) << what;
            ExpectUpload(rig, in.Get(), out.Get(), 2 - 1, 1.5, false, what);
        }

        // Premultiplied RGBA into 8-bit with gain 1: no draw; with a gain, or marked non-premultiplied,
        // the shuffles run.
        auto rgba = rig.HostFrame(NV_PIXFMT_RGBA, 17, 5);
        FillNoise(rgba.Get(), 17, 5);
        auto out = rig.GpuFrame(NV_PIXFMT_GPU_RGBA8, 17, 5);
        // The counter already holds the draws of the uploads above, so the checks below are
        // relative to it. The count of direct uploads can be compared with 1 as it stands, because
        // the earlier copies had a gain of 1.5 and so went through a program.
        const int draws = rig.Impl()->DrawCount();
        ASSERT_EQ(rig.Copy(rgba.Get(), out.Get()), NV_NOERROR);
        EXPECT_EQ(rig.Impl()->DrawCount(), draws);
        EXPECT_EQ(rig.Impl()->DirectUploadCount(), 1);
        ExpectUpload(rig, rgba.Get(), out.Get(), 2, 1.0, false, "direct");
        // Any gain other than 1 needs a program, because the bytes can no longer go into the
        // texture unchanged. The direct count staying at 1 shows that the copy did not take both
        // ways.
        ASSERT_EQ(rig.Copy(rgba.Get(), out.Get(), 0.5f), NV_NOERROR);
        EXPECT_EQ(rig.Impl()->DrawCount(), draws + 1);
        EXPECT_EQ(rig.Impl()->DirectUploadCount(), 1);
        ExpectUpload(rig, rgba.Get(), out.Get(), 2, 0.5, false, "gain 0.5");
        // The property stays on the frame, so the copy below multiplies colour by alpha although
        // its gain is 1 again. The matching flag is given to ExpectUpload, which reads the picture
        // but not this property.
        rgba->SetProperty(NV_FRAME_PROPERTY_NON_PREMUL, CNvVariant(true));
        ASSERT_EQ(rig.Copy(rgba.Get(), out.Get()), NV_NOERROR);
        EXPECT_EQ(rig.Impl()->DrawCount(), draws + 2);
        ExpectUpload(rig, rgba.Get(), out.Get(), 2, 1.0, true, "non-premultiplied");
    });
}

namespace {

double HableRef(double x)
{
    // At x = 0 the fraction is 0.004 / 0.06 = 0.0666..., which the last term takes away again, so
    // black stays black up to about -3e-8. That tiny negative value is why the caller limits its
    // result before raising it to a power.
    return (x * (0.15 * x + 0.05) + 0.004) / (x * (0.15 * x + 0.5) + 0.06) - 0.0666667;
}

// A grey HLG signal e (R = G = B) in the working space, tone-mapped or not.
double HlgGreyToWorking(double e, bool toneMap)
{
    // The inverse HLG curve, joined from a square for dark signals and an exponential above 0.5.
    // Both give about 0.0833 at 0.5, and a full signal of 1 gives (11.715 + 0.285) / 12 = 1.
    const double scene =
        e <= 0.5 ? e * e / 3.0 : (std::exp((e - 0.55991073) / 0.17883277) + 0.28466892) / 12.0;
    // The power 0.2 on top of the linear factor makes the display light grow as scene to the 1.2.
    // A scene value of 1 gives 1000 / 100 = 10 here, ten times the working space's 1.0.
    double lin = scene * 1000.0 * std::pow(scene, 0.2) / 100.0; // luma of a grey is the grey itself
    lin *= 1.6605 - 0.5876 - 0.0728;                            // a grey stays a grey (rows sum to ~1)
    if (toneMap)
        lin = HableRef(lin) / HableRef(10.0);
    // Dividing by the curve at 10 above sends the brightest HLG value to about 1.0, so it fits an
    // 8-bit target. Without tone mapping the same 10 becomes 10 to the 1 / 2.4, about 2.61. The
    // limit at 0 keeps a negative base out of the power, which would give a NaN.
    return std::pow(std::max(lin, 0.0), 1.0 / 2.4);
}

} // namespace

TEST(HostGpuCopier, HlgIsToneMappedInto8BitOnly)
{
    VANTREL_REQUIRE_GL();
    OnRenderThread([](CZebContext* c) {
        SCopierRig rig(c);
        // 128 / 255 is 0.502, just above the join of the two curve parts; 255 is the peak, where
        // the two targets differ most.
        for (int level : {128, 200, 255}) {
            auto in = rig.HostFrame(NV_PIXFMT_YUV420P, 4, 2);
            SNvImagePlanes planes{};
            in->GetPlanes(&planes);
            for (int p = 0; p < 3; ++p) {
                // A 4 x 2 picture has four luma columns in two rows but only two chroma columns in
                // one row. The second row is therefore written for plane 0 only, one pitch further
                // on; for the chroma planes it would lie outside the picture.
                for (int i = 0; i < (p ? 2 : 4); ++i) {
                    planes.planes[p][i] = p ? 128 : uint8_t(level);
                    if (p == 0)
                        planes.planes[p][planes.pitches[p] + i] = uint8_t(level);
                }
            }
            // Full range makes the signal exactly level / 255, without an offset or a stretch, and
            // chroma 128 cancels against its own offset. The three colours are then equal, and the
            // grey formula applies.
            NvSetYuvColorSpace(in.Get(), 2, 1);
            in->SetProperty(NV_FRAME_PROPERTY_COLOR_TRANSFER, CNvVariant(int32_t(2)));
            auto sdr = rig.GpuFrame(NV_PIXFMT_GPU_RGBA8, 4, 2),
                 hdr = rig.GpuFrame(NV_PIXFMT_GPU_RGBA16F, 4, 2);
            ASSERT_EQ(rig.Copy(in.Get(), sdr.Get()), NV_NOERROR);
            ASSERT_EQ(rig.Copy(in.Get(), hdr.Get()), NV_NOERROR);
            const double e = level / 255.0;
            // One channel of one pixel is enough, because the picture is a uniform grey. The 8-bit
            // value is near the mapped curve, the half-float one near the unmapped one.
            const double mapped = rig.ReadRgba(sdr.Get())[0], plain = rig.ReadRgba(hdr.Get())[0];
            EXPECT_LE(mapped, 1.0);
            EXPECT_NEAR(mapped, HlgGreyToWorking(e, true), 2.0 / 255.0) << level;
            // The unmapped values reach about 2.6, so the allowance is 1 percent of the value plus
            // one 8-bit step, about 0.03 at the peak and less for the darker greys.
            EXPECT_NEAR(plain, HlgGreyToWorking(e, false), 0.01 * HlgGreyToWorking(e, false) + 1.0 / 255.0)
                << level;
            if (level == 255) {
                // Proves that the half-float target really keeps light above 1 and was not clipped
                // or tone-mapped; the tolerance check alone does not say so in plain terms.
                EXPECT_GT(plain, 1.0);
            }
        }
    });
}

TEST(HostGpuCopier, DownloadsMatchTheReferenceAndTheHostConverter)
{
    VANTREL_REQUIRE_GL();
    OnRenderThread([](CZebContext* c) {
        SCopierRig rig(c);
        const int w = 30, h = 10;
        // Colours constant over 2×2 blocks: chroma subsampling takes any pixel of a block.
        std::vector<uint8_t> rgba(size_t(w * h * 4));
        // Halving x and y before the noise gives the four pixels of a block the same colour; 30
        // and 10 are even, so no block is cut at an edge. The comparison is then free of any
        // choice of which pixel, or which average, chroma comes from.
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                for (int ch = 0; ch < 4; ++ch)
                    rgba[size_t((y * w + x) * 4 + ch)] = ch == 3 ? 255 : uint8_t(Noise(x / 2, y / 2, ch));
        auto source = rig.GpuFrame(NV_PIXFMT_GPU_RGBA8, w, h);
        ASSERT_TRUE(c->UploadTextureImage(source->GetTexture(), rgba.data(), w * 4, 0, 0, w, h, 0, 0));
        // The same picture in host memory, copied row by row because the frame's pitch may be
        // larger than w * 4. It is the input for the host converter further down.
        auto reference = rig.HostFrame(NV_PIXFMT_RGBA, w, h);
        SNvImagePlanes rp{};
        reference->GetPlanes(&rp);
        for (int y = 0; y < h; ++y)
            std::memcpy(rp.planes[0] + y * rp.pitches[0], &rgba[size_t(y * w * 4)], size_t(w * 4));

        for (int matrix = 0; matrix < 3; ++matrix)
            for (int full = 0; full < 2; ++full) {
                const int32_t index = NvHostGpuCopierMatrixIndex(matrix, full);
                double k[9];
                NvHostGpuCopierRgbToYuv(index, k);
                auto expected = [&](int x, int y, int plane, bool tenBit) {
                    // The coefficients are stored positive and get their signs here: U falls with
                    // red and green and rises with blue, V rises with red and falls with the other
                    // two. A black pixel in narrow range gives 16, 128, 128 in 8 bits and 64, 512,
                    // 512 in 10 bits.
                    const uint8_t* p = &rgba[size_t((y * w + x) * 4)];
                    const double r = p[0] / 255.0, g = p[1] / 255.0, b = p[2] / 255.0;
                    const double yo = full ? 0.0 : tenBit ? 64.0 / 1023.0 : 16.0 / 255.0;
                    const double co = tenBit ? 512.0 / 1023.0 : 128.0 / 255.0;
                    double v = plane == 0   ? k[0] * r + k[1] * g + k[2] * b + yo
                               : plane == 1 ? -k[3] * r - k[4] * g + k[5] * b + co
                                            : k[6] * r - k[7] * g - k[8] * b + co;
                    v = std::min(1.0, std::max(0.0, v));
                    // Adding a half and taking the floor rounds to the nearest code, as writing to
                    // a normalised target does. The limits come first, so the result stays within
                    // 0 to 255 or 0 to 1023.
                    return int(std::floor(v * (tenBit ? 1023.0 : 255.0) + 0.5));
                };
                for (int32_t format : {0, 1, 14, 15, 16}) {
                    const std::string what =
                        "format " + std::to_string(format) + " index " + std::to_string(index);
                    auto out = rig.HostFrame(format, w, h);
                    // For a download the matrix is taken from the output frame, because the RGBA
                    // source has none. It has to be set before the copy.
                    NvSetYuvColorSpace(out.Get(), matrix, full);
                    ASSERT_EQ(rig.Copy(source.Get(), out.Get()), NV_NOERROR) << what;
                    SNvImagePlanes planes{};
                    out->GetPlanes(&planes);
                    const bool tenBit = BytesPerSample(format) == 2;
                    int failures = 0;
                    for (int y = 0; y < h && failures < 3; ++y)
                        for (int x = 0; x < w && failures < 3; ++x) {
                            int got[3];
                            // Brings the layouts to one form, three codes Y, U, V for a pixel, so
                            // that a single comparison serves them. Here the packed layout puts
                            // both lumas and the shared chroma in one group of four bytes.
                            if (format == 1) {
                                const uint8_t* r = planes.planes[0] + y * planes.pitches[0] + (x / 2) * 4;
                                got[0] = r[(x & 1) ? 2 : 0], got[1] = r[1], got[2] = r[3];
                            } else if (format == 16) {
                                // P010 words are shifted down by 6 to give the 10-bit code that
                                // expected returns: a word of 65472 is code 1023. The chroma pair
                                // below gets the same shift.
                                got[0] = int(Sample(planes, format, 0, x, y) >> 6);
                                const uint8_t* cr =
                                    planes.planes[1] + (y / 2) * planes.pitches[1] + (x / 2) * 4;
                                uint16_t u, v;
                                std::memcpy(&u, cr, 2);
                                std::memcpy(&v, cr + 2, 2);
                                got[1] = u >> 6, got[2] = v >> 6;
                            } else {
                                // Format 15 is the 4:2:2 one and has a chroma row for each picture
                                // row; in the planar 4:2:0 formats two rows share one.
                                const int cy = format == 15 ? y : y / 2;
                                got[0] = int(Sample(planes, format, 0, x, y));
                                got[1] = int(Sample(planes, format, 1, x / 2, cy));
                                got[2] = int(Sample(planes, format, 2, x / 2, cy));
                            }
                            for (int p = 0; p < 3; ++p)
                                if (std::abs(got[p] - expected(x, y, p, tenBit)) > 1) {
                                    ADD_FAILURE() << what << " pixel " << x << "," << y << " plane " << p
                                                  << ": " << got[p] << " vs " << expected(x, y, p, tenBit);
                                    ++failures;
                                }
                        }
                    // The check above rests on the copier's own coefficients, so an error in them
                    // would stay hidden. The converter brings its own RGBA to YUV arithmetic and
                    // closes that gap for 8-bit 4:2:0.
                    if (format == 0) {
                        // And against the host converter's own RGBA to YUV420P.
                        auto host = rig.HostFrame(0, w, h);
                        SNvImageConvertBuffers buffers{{nullptr, nullptr}, {0, 0}};
                        SNvImagePlanes hp{};
                        host->GetPlanes(&hp);
                        ASSERT_TRUE(
                            NvcDirectConvertImage(&buffers, &rp, NV_PIXFMT_RGBA, w, h, &hp, 0, matrix, full));
                        NvcReleaseConvertBuffers(&buffers);
                        for (int p = 0; p < 3; ++p)
                            for (uint32_t y = 0; y < NvcGetActualHeightForImagePlane(0, h, p); ++y)
                                for (uint32_t x = 0; x < NvcGetLineInfoForImagePlane(0, w, p); ++x)
                                    ASSERT_NEAR(int(Sample(planes, 0, p, x, y)), int(Sample(hp, 0, p, x, y)),
                                                1)
                                        << what << " plane " << p << " at " << x << "," << y;
                    }
                }
            }

        // RGBA read-back: a rendered (bottom-up) frame comes back top row first, "non-premul" false.
        auto rendered = rig.GpuFrame(NV_PIXFMT_GPU_RGBA8, w, h);
        auto upload = rig.HostFrame(NV_PIXFMT_RGBA, w, h);
        SNvImagePlanes up{};
        upload->GetPlanes(&up);
        for (int y = 0; y < h; ++y)
            std::memcpy(up.planes[0] + y * up.pitches[0], &rgba[size_t(y * w * 4)], size_t(w * 4));
        // A gain just below 1 rules out the direct upload, so a program draws the frame. The
        // colours hardly move: 255 * 0.999 = 254.7 rounds back to 255, and the comparison below
        // allows one code.
        ASSERT_EQ(rig.Copy(upload.Get(), rendered.Get(), 0.999f), NV_NOERROR); // a drawn upload
        auto back = rig.HostFrame(NV_PIXFMT_RGBA, w, h);
        // Set to true beforehand, so that the check at the end shows the copier writing the
        // property and not merely finding it unset.
        back->SetProperty(NV_FRAME_PROPERTY_NON_PREMUL, CNvVariant(true));
        ASSERT_EQ(rig.Copy(rendered.Get(), back.Get()), NV_NOERROR);
        SNvImagePlanes bp{};
        back->GetPlanes(&bp);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w * 4; ++x)
                ASSERT_NEAR(int(bp.planes[0][y * bp.pitches[0] + x]), int(rgba[size_t(y * w * 4 + x)]), 1)
                    << x << "," << y;
        EXPECT_FALSE(back->GetProperty(NV_FRAME_PROPERTY_NON_PREMUL).ToBool());
    });
}

namespace {

// The 8-bit 4:2:0 download as it was made before its own passes: the 4:2:2 pack read back, then
// split into planes on the host (chroma of the first row of each pair).
void PackedAndSplit(SCopierRig& rig, INvVideoFrame* source, INvVideoFrame* out, int32_t w, int32_t h)
{
    auto packed = rig.HostFrame(NV_PIXFMT_YUYV422, w, h);
    // The packed frame takes its colour space from out, so the caller has to set that one first.
    // If the copy fails, the assertion leaves only this helper; the caller runs on and the later
    // comparison fails as well.
    NvCopyYuvColorSpace(out, packed.Get());
    ASSERT_EQ(rig.Copy(source, packed.Get()), NV_NOERROR);
    SNvImagePlanes in{}, planes{};
    packed->GetPlanes(&in);
    out->GetPlanes(&planes);
    NvcDeinterleavePackedRows(&in, &planes, uint32_t(w), uint32_t(h));
}

// For a colour index 1..6 (BT.601, BT.709, BT.2020 in narrow range, then in full range): the packed
// download of the source split into 4:2:0 planes (the reference), and an empty frame in the same
// colour space for the passes to fill.
struct SYuv420Pair
{
    CNvComPtr<INvVideoFrame> expected, got;
};
SYuv420Pair PackedReferenceAndTarget(SCopierRig& rig, INvVideoFrame* source, int32_t w, int32_t h,
                                     int32_t index)
{
    // Turns the index back into the matrix and range numbers that the frame helpers take: 1 and 4
    // give matrix 1, 2 and 5 give matrix 0, 3 and 6 give matrix 2. Index 5, for example, is matrix
    // 0 in full range.
    const int32_t matrix = index == 1 || index == 4 ? 1 : index == 3 || index == 6 ? 2 : 0;
    SYuv420Pair pair;
    pair.expected = rig.HostFrame(NV_PIXFMT_YUV420P, w, h);
    NvSetYuvColorSpace(pair.expected.Get(), matrix, index >= 4 ? 1 : 0);
    // Runs after the colour space is set, because the split download reads it from the expected
    // frame. The second frame then takes the same description, so both ways convert with equal
    // numbers.
    PackedAndSplit(rig, source, pair.expected.Get(), w, h);
    pair.got = rig.HostFrame(NV_PIXFMT_YUV420P, w, h);
    NvCopyYuvColorSpace(pair.expected.Get(), pair.got.Get());
    return pair;
}

// First differing sample of two YUV420P frames, or an empty text.
std::string FirstDifference(INvVideoFrame* a, INvVideoFrame* b, int32_t w, int32_t h)
{
    SNvImagePlanes pa{}, pb{};
    a->GetPlanes(&pa);
    b->GetPlanes(&pb);
    for (int p = 0; p < 3; ++p) {
        // Chroma sizes round up: a width of 5 has 3 chroma columns, the last one for a single
        // pixel. Rounding down would leave that column unchecked. Padding is not looked at.
        const int pw = p ? (w + 1) / 2 : w, ph = p ? (h + 1) / 2 : h;
        for (int y = 0; y < ph; ++y)
            for (int x = 0; x < pw; ++x) {
                // The search goes plane by plane and row by row, so the text names the first
                // differing place in that order. Tests compare it with an empty text, which makes
                // the place and both values part of the failure message.
                const int va = int(Sample(pa, 0, p, x, y)), vb = int(Sample(pb, 0, p, x, y));
                if (va != vb)
                    return "plane " + std::to_string(p) + " at " + std::to_string(x) + "," + std::to_string(y) +
                           ": " + std::to_string(va) + " vs " + std::to_string(vb);
            }
    }
    return {};
}

// A GPU frame of w × h holding the picture; bottomUp stores its rows the other way round (as
// rendered frames are), and `larger` puts it in a texture wider and taller than the picture.
CNvComPtr<INvVideoFrame> SourceFrame(SCopierRig& rig, const std::vector<uint8_t>& rgba, int32_t w, int32_t h,
                                     bool bottomUp, bool larger = false)
{
    CNvComPtr<INvVideoFrame> frame;
    if (larger) {
        // The picture rectangle stays w x h while the texture is 3 texels wider and 5 rows taller.
        // A pass that divides by the picture's size where it needs the texture's would then sample
        // the wrong texels.
        const SNvImagePosition pos = {w, h, 0, 0};
        const SNvRational one = {1, 1};
        CZebTexture* texture =
            rig.context->CreateTexture(ZEB_FORMAT_RGBA8, {w + 3, h + 5}, 1, ZEB_TEXTURE_USAGE_RENDER_TARGET);
        frame = CNvComPtr<INvVideoFrame>::Adopt(
            new CNvGpuVideoFrame(nullptr, texture, NV_PIXFMT_GPU_RGBA8, pos, one, one, 0));
    } else {
        frame = rig.GpuFrame(NV_PIXFMT_GPU_RGBA8, w, h);
    }
    CZebTexture* t = frame->GetTexture();
    const int32_t TW = t->Size().width, TH = t->Size().height;
    // Texels outside the picture hold 77 in each channel, neither black nor transparent, so a read
    // past the picture's edge changes the result.
    std::vector<uint8_t> texels(size_t(TW) * size_t(TH) * 4, 77);
    for (int32_t y = 0; y < h; ++y) {
        // Counting from the texture's last row puts the picture at the far end of a larger
        // texture. With h = 11 and TH = 16, picture row 0 goes to stored row 15 and row 10 to row
        // 5, while rows 0 to 4 keep the filler.
        const int32_t row = bottomUp ? TH - 1 - y : y;
        std::memcpy(&texels[size_t(row) * size_t(TW) * 4], &rgba[size_t(y) * size_t(w) * 4], size_t(w) * 4);
    }
    EXPECT_TRUE(rig.context->UploadTextureImage(t, texels.data(), TW * 4, 0, 0, TW, TH, 0, 0));
    // The flag has to match the order in which the rows were just written; the copier reads it to
    // know which stored row is the top one. Uploading raw texels does not say anything about the
    // order.
    static_cast<CZebOglTexture*>(t)->SetBottomUp(bottomUp);
    return frame;
}

} // namespace

// The 4:2:0 passes give the bytes the 4:2:2 pack and its split gave, for every matrix, odd and
// even sizes, both row orders and sources larger than the picture.
TEST(HostGpuCopier, Yuv420PassesGiveThePackedRowsBytes)
{
    VANTREL_REQUIRE_GL();
    OnRenderThread([](CZebContext* c) {
        SCopierRig rig(c);
        // The small sizes cover rows shorter than one packed texel and widths with different
        // remainders when divided by 4, besides odd heights. The last one is a full picture, where
        // errors in coordinates would have room to add up.
        const struct
        {
            int32_t w, h;
        } sizes[] = {{1, 1}, {2, 2}, {3, 3}, {5, 2}, {6, 7}, {30, 10}, {37, 11}, {64, 17}, {1920, 1080}};
        for (const auto& size : sizes) {
            const int32_t w = size.w, h = size.h;
            std::vector<uint8_t> rgba(size_t(w) * size_t(h) * 4);
            for (int32_t y = 0; y < h; ++y)
                for (int32_t x = 0; x < w; ++x)
                    for (int ch = 0; ch < 4; ++ch)
                        rgba[size_t((y * w + x) * 4 + ch)] = ch == 3 ? 255 : uint8_t(Noise(x, y, ch));
            for (int layout = 0; layout < 4; ++layout) {
                // The two bits of layout give the four combinations: 0 is plain, 1 bottom-up, 2
                // larger, 3 both. Bottom-up and larger together matter most, because the picture's
                // first row is then found from the texture's height and not from its own.
                const bool bottomUp = layout & 1, larger = layout & 2;
                auto source = SourceFrame(rig, rgba, w, h, bottomUp, larger);
                for (int32_t index = 1; index <= 6; ++index) {
                    const std::string what = std::to_string(w) + "x" + std::to_string(h) +
                                             (bottomUp ? " bottom-up" : "") + (larger ? " larger" : "") +
                                             " index " + std::to_string(index);
                    auto [expected, got] = PackedReferenceAndTarget(rig, source.Get(), w, h, index);
                    // Read after the reference was made, since that also runs a copy. The count
                    // must rise by exactly one: if the copier went back to the packed route, the
                    // bytes would match without the passes having been tested.
                    const int32_t before = rig.Impl()->Yuv420DownloadCount();
                    ASSERT_EQ(rig.Copy(source.Get(), got.Get()), NV_NOERROR) << what;
                    ASSERT_EQ(rig.Impl()->Yuv420DownloadCount(), before + 1) << what;
                    EXPECT_EQ(FirstDifference(got.Get(), expected.Get(), w, h), "") << what;
                }
            }
        }

        // Planes whose rows are narrower than the passes' texel rows (a wrapper over tight planes)
        // get exactly their samples and nothing past them.
        const int32_t w = 7, h = 5;
        std::vector<uint8_t> rgba(size_t(w * h * 4));
        for (size_t i = 0; i < rgba.size(); ++i)
            rgba[i] = uint8_t(Noise(uint32_t(i), 3, 1));
        auto source = SourceFrame(rig, rgba, w, h, false);
        auto expected = rig.HostFrame(NV_PIXFMT_YUV420P, w, h);
        NvSetYuvColorSpace(expected.Get(), 0, 0);
        PackedAndSplit(rig, source.Get(), expected.Get(), w, h);
        // 7 x 5 luma samples take 35 bytes and each chroma plane 4 x 3 = 12, so the planes start
        // at 0, 35 and 47, the picture ends at 59 and the guard fills the bytes up to 75.
        std::vector<uint8_t> tight(size_t(w * h + 2 * 4 * 3 + 16), 0xEE); // 16 guard bytes at the end
        SNvVideoFramePlanes planes{};
        planes.planes[0] = tight.data();
        planes.planes[1] = tight.data() + w * h;
        planes.planes[2] = tight.data() + w * h + 4 * 3;
        planes.pitches[0] = w;
        planes.pitches[1] = planes.pitches[2] = 4;
        CNvComPtr<INvVideoFrame> wrapper = CNvComPtr<INvVideoFrame>::Adopt(
            new CNvHostVideoFrameWrapper(nullptr, &planes, NV_PIXFMT_YUV420P, w, h, nullptr, 0));
        NvSetYuvColorSpace(wrapper.Get(), 0, 0);
        ASSERT_EQ(rig.Copy(source.Get(), wrapper.Get()), NV_NOERROR);
        EXPECT_EQ(FirstDifference(wrapper.Get(), expected.Get(), w, h), "");
        // The planes touch one another, so only bytes written past the last plane reach the guard.
        // Bytes that spill from one plane into the next show up as wrong samples in the comparison
        // above, unless the next plane is written later.
        EXPECT_EQ(std::vector<uint8_t>(tight.end() - 16, tight.end()), std::vector<uint8_t>(16, 0xEE));
    });
}

// A picture placed alone over a clear states its content rectangle (transparent black outside it),
// a composite of placed pictures over a black clear its surround: its 4:2:0 download draws and reads
// back only the rows and texel columns the rectangle touches and fills the rest, giving the bytes
// the whole picture's passes give, for every matrix (the fill is each matrix's black), rectangles
// at odd places and sizes, at the edges and empty, odd picture sizes, both row orders and sources
// larger than the picture. A rectangle that is the whole picture, or a surround of another colour
// than black, takes the whole passes.
TEST(HostGpuCopier, Yuv420DownloadOfAPlacedPictureConvertsOnlyItsContent)
{
    VANTREL_REQUIRE_GL();
    OnRenderThread([](CZebContext* c) {
        SCopierRig rig(c);
        const struct
        {
            const char* name;
            int32_t w, h;
            // Left, top, width and height, in picture coordinates with row 0 at the top, whatever
            // way the texture stores its rows. A width and height of 0 mean that nothing was
            // placed.
            int32_t rect[4];
            // The last flag says whether the copier is expected to convert only the rectangle. It
            // is false where that is no gain, with a rectangle covering the whole picture, or not
            // possible with a fixed black fill, with a coloured surround.
            bool bottomUp, larger, banded;
            // Outside the rectangle: transparent black said as the content rectangle, or this one
            // colour said as the surround.
            bool surround = false;
            uint8_t outside[4] = {0, 0, 0, 0};
        } cases[] = {
            {"centred inset", 1920, 1080, {480, 270, 960, 540}, true, false, true},
            {"odd place and size", 37, 11, {5, 3, 13, 5}, false, false, true},
            {"odd place, bottom-up", 37, 11, {6, 1, 9, 8}, true, false, true},
            {"at the top-left, larger source", 38, 22, {0, 0, 9, 7}, true, true, true},
            {"at the bottom-right", 30, 10, {27, 9, 3, 1}, false, false, true},
            {"a full-width band", 30, 10, {0, 4, 30, 3}, true, false, true},
            {"nothing placed", 30, 10, {4, 2, 0, 0}, true, false, true},
            {"the whole picture", 30, 10, {0, 0, 30, 10}, true, false, false},
            {"opaque black around", 37, 11, {6, 1, 9, 8}, true, false, true, true, {0, 0, 0, 255}},
            {"opaque black around a centred inset", 1920, 1080, {478, 268, 964, 544}, true, false, true, true,
             {0, 0, 0, 255}},
            {"a colour around", 37, 11, {6, 1, 9, 8}, true, false, false, true, {40, 90, 200, 255}},
        };
        for (const auto& k : cases) {
            const int32_t w = k.w, h = k.h;
            std::vector<uint8_t> rgba(size_t(w) * size_t(h) * 4, 0);
            // Lays the surround's four bytes over the whole picture first; the loop below then
            // overwrites the rectangle. An empty rectangle leaves the loop without a turn, and the
            // picture is the surround alone.
            for (size_t i = 0; i < rgba.size(); ++i)
                rgba[i] = k.outside[i % 4];
            for (int32_t y = k.rect[1]; y < k.rect[1] + k.rect[3]; ++y)
                for (int32_t x = k.rect[0]; x < k.rect[0] + k.rect[2]; ++x) {
                    // Premultiplied: an edge's partial alpha holds no more colour than itself.
                    const uint8_t alpha = (x + y) % 5 == 0 ? uint8_t(Noise(x, y, 3)) : 255;
                    // The modulus is alpha + 1 in 32 bits, so alpha 255 allows the values 0 to 255
                    // without an overflow, and alpha 0 forces the colour to 0.
                    for (int ch = 0; ch < 3; ++ch)
                        rgba[size_t((y * w + x) * 4 + ch)] = uint8_t(Noise(x, y, ch) % (uint32_t(alpha) + 1));
                    rgba[size_t((y * w + x) * 4 + 3)] = alpha;
                }
            auto source = SourceFrame(rig, rgba, w, h, k.bottomUp, k.larger);
            for (int32_t index = 1; index <= 6; ++index) {
                // The large pictures run with index 2 only, BT.709 in narrow range; the small ones
                // already go through all six descriptions.
                if (w > 64 && index != 2)
                    continue;
                SCOPED_TRACE(std::string(k.name) + " index " + std::to_string(index));
                auto [whole, got] = PackedReferenceAndTarget(rig, source.Get(), w, h, index);
                // One source serves all indexes, so the rectangle or surround of the previous turn
                // is taken off first. The frame named whole is then filled again by the complete
                // passes, and it is these bytes the banded download has to match.
                NvSetFrameContentRect(source.Get(), nullptr);
                NvSetFrameSurround(source.Get(), nullptr, nullptr);
                int32_t before = rig.Impl()->Yuv420ContentDownloadCount();
                ASSERT_EQ(rig.Copy(source.Get(), whole.Get()), NV_NOERROR);
                ASSERT_EQ(rig.Impl()->Yuv420ContentDownloadCount(), before) << "no rectangle: the whole passes";

                int32_t rect[4];
                uint8_t colour[4];
                if (k.surround) {
                    NvSetFrameSurround(source.Get(), k.rect, k.outside);
                    // Reading the value back proves that the frame carries the hint. Without this,
                    // a setter that had no effect would make the cases with banded false pass for
                    // the wrong reason.
                    ASSERT_TRUE(NvFrameSurround(source.Get(), rect, colour));
                } else {
                    NvSetFrameContentRect(source.Get(), k.rect);
                    ASSERT_TRUE(NvFrameContentRect(source.Get(), rect));
                }
                // Both counters are read again because the copy into whole has just raised the
                // general one. The banded download counts in both: it is one 4:2:0 download and,
                // in addition, one that converted only the content.
                before = rig.Impl()->Yuv420ContentDownloadCount();
                const int32_t downloads = rig.Impl()->Yuv420DownloadCount();
                // What the planes held before must not show through anywhere.
                SNvImagePlanes planes{};
                got->GetPlanes(&planes);
                for (int p = 0; p < 3; ++p)
                    for (int32_t y = 0; y < (p ? (h + 1) / 2 : h); ++y)
                        std::memset(planes.planes[p] + int64_t(y) * planes.pitches[p], 0xA5,
                                    size_t(p ? (w + 1) / 2 : w));
                ASSERT_EQ(rig.Copy(source.Get(), got.Get()), NV_NOERROR);
                EXPECT_EQ(rig.Impl()->Yuv420DownloadCount(), downloads + 1);
                EXPECT_EQ(rig.Impl()->Yuv420ContentDownloadCount(), before + (k.banded ? 1 : 0));
                EXPECT_EQ(FirstDifference(got.Get(), whole.Get(), w, h), "") << "against the whole passes";
            }
            NvSetFrameContentRect(source.Get(), nullptr);
            NvSetFrameSurround(source.Get(), nullptr, nullptr);
        }
    });
}

// Every 8-bit colour through both ways, for every matrix: the luma of all 2^24 colours, and over
// four pictures the chroma of all of them (the pixels chroma is taken from cycle through them).
TEST(HostGpuCopier, Yuv420PassesGiveThePackedRowsBytesForEveryColour)
{
    VANTREL_REQUIRE_GL();
    OnRenderThread([](CZebContext* c) {
        SCopierRig rig(c);
        // 4096 x 4096 is 2 to the 24, exactly the number of 8-bit RGB colours, so each colour
        // appears once in a picture and the luma is covered by any single one.
        const int32_t w = 4096, h = 4096;
        std::vector<uint8_t> rgba(size_t(w) * size_t(h) * 4);
        for (uint32_t shift = 0; shift < 4; ++shift) {
            for (uint32_t y = 0; y < uint32_t(h); ++y)
                for (uint32_t x = 0; x < uint32_t(w); ++x) {
                    // Pixels of even row and column (the chroma ones) hold the colours 4m + shift.
                    const uint32_t colour =
                        4 * ((y / 2) * (uint32_t(w) / 2) + x / 2) + (2 * (y & 1) + (x & 1) + shift) % 4;
                    uint8_t* p = &rgba[(size_t(y) * size_t(w) + x) * 4];
                    // The number is split with red in its top byte: colour 0x123456 gives 0x12,
                    // 0x34, 0x56.
                    p[0] = uint8_t(colour >> 16);
                    p[1] = uint8_t(colour >> 8);
                    p[2] = uint8_t(colour);
                    p[3] = 255;
                }
            auto source = SourceFrame(rig, rgba, w, h, false);
            for (int32_t index = 1; index <= 6; ++index) {
                const std::string what = "shift " + std::to_string(shift) + " index " + std::to_string(index);
                auto [expected, got] = PackedReferenceAndTarget(rig, source.Get(), w, h, index);
                ASSERT_EQ(rig.Copy(source.Get(), got.Get()), NV_NOERROR) << what;
                EXPECT_EQ(FirstDifference(got.Get(), expected.Get(), w, h), "") << what;
            }
        }
    });
}

TEST(HostGpuCopier, RefusalsAndTheirMessages)
{
    VANTREL_REQUIRE_GL();
    OnRenderThread([](CZebContext* c) {
        SCopierRig rig(c);
        auto gpuA = rig.GpuFrame(12, 8, 8), gpuB = rig.GpuFrame(12, 8, 8);
        auto host422 = rig.HostFrame(NV_PIXFMT_YUV422P, 8, 8), hostA = rig.HostFrame(0, 8, 8),
             hostB = rig.HostFrame(0, 8, 8);
        // Each Take has to return just what the copy before it wrote, so the copies and the checks
        // alternate. The property lines further down need no capture, as that copy is expected to
        // succeed.
        CapturedStderr err;
        EXPECT_EQ(rig.Copy(gpuA.Get(), gpuB.Get()), NV_E_INVALID_ARGUMENT);
        EXPECT_TRUE(err.Take().contains("Both input and output frames are GPU frame!"));
        EXPECT_EQ(rig.Copy(hostA.Get(), hostB.Get()), NV_E_INVALID_ARGUMENT);
        EXPECT_TRUE(err.Take().contains("Both input and output frames are host frame!"));
        // The direction is valid here and only the host format is refused; the 2 in the message is
        // the number of that format.
        EXPECT_EQ(rig.Copy(gpuA.Get(), host422.Get()), NV_E_INVALID_ARGUMENT);
        EXPECT_TRUE(err.Take().contains("Can't upload host frame(pixfmt=2)!"));
        // YUV422P is not an accepted input.
        EXPECT_EQ(rig.Copy(host422.Get(), gpuA.Get()), NV_E_INVALID_ARGUMENT);
        // "hdr-info" shorter than two floats is ignored, never read past its end.
        hostA->SetProperty(NV_FRAME_PROPERTY_COLOR_TRANSFER, CNvVariant(int32_t(1)));
        // Three bytes stand where two floats, eight bytes, would be read. The length is given
        // explicitly, and the transfer is set to PQ so that the copier has a reason to look at the
        // property at all.
        hostA->SetProperty(NV_FRAME_PROPERTY_HDR_INFO, CNvVariant(CNvByteArray("\x01\x02\x03", 3)));
        EXPECT_EQ(rig.Copy(hostA.Get(), gpuA.Get()), NV_NOERROR);
    });
}

namespace {

QByteArray CapsLine(CZebContext* c)
{
    // The parent test looks for this text in the child's output, so names, order and spacing must
    // match the strings in its driver table. Only the prefix is free, because the table entries
    // start after it.
    return QByteArray("copier caps: r8=") + (c->GetTextureFormatCaps(ZEB_FORMAT_R8) ? "1" : "0") +
           " rg8=" + (c->GetTextureFormatCaps(ZEB_FORMAT_RG8) ? "1" : "0") +
           " r16=" + (c->GetTextureFormatCaps(ZEB_FORMAT_R16) ? "1" : "0") +
           " rg16=" + (c->GetTextureFormatCaps(ZEB_FORMAT_RG16) ? "1" : "0") +
           " r16f=" + (c->GetTextureFormatCaps(ZEB_FORMAT_R16F) ? "1" : "0") +
           " rg16f=" + (c->GetTextureFormatCaps(ZEB_FORMAT_RG16F) ? "1" : "0") +
           " r32f=" + (c->GetTextureFormatCaps(ZEB_FORMAT_R32F) ? "1" : "0") +
           " half=" + (c->GetTextureFormatCaps(ZEB_FORMAT_RGBA16F) ? "1" : "0") +
           " float=" + (c->GetTextureFormatCaps(ZEB_FORMAT_RGBA32F) ? "1" : "0") +
           " render-half=" + (c->IsFeatureSupported(3) ? "1" : "0");
}

} // namespace

// Run by FallbackFormatsUnderReducedDrivers with a driver made to hide texture formats.
TEST(HostGpuCopier, DISABLED_FallbackChild)
{
    VANTREL_REQUIRE_GL();
    // Prints to standard output, which the parent reads through a pipe. The googletest name prefix
    // keeps this out of normal runs; the parent passes the flag that runs disabled tests.
    OnRenderThread([](CZebContext* c) { std::printf("%s\n", CapsLine(c).constData()); });
}

TEST(HostGpuCopier, FallbackFormatsUnderReducedDrivers)
{
    VANTREL_REQUIRE_GL();
    struct
    {
        // The version and extension strings go to Mesa's override variables, where a leading minus
        // hides an extension. The third string is the capability line this driver must then
        // report; it guards against a run in which the override had no effect and the fallbacks
        // were not used.
        const char* version;
        const char* extensions;
        const char* caps;
    } drivers[] = {
        // Float textures without RG formats: no one- or two-channel texture of any depth, so 10-bit
        // planar and P010 are brought to 8 bits on the host, while half-float frames stay.
        {"2.1", "-GL_ARB_texture_rg -GL_EXT_texture_norm16",
         "r8=0 rg8=0 r16=0 rg16=0 r16f=0 rg16f=0 r32f=0 half=1 float=1 render-half=1"},
        // Neither RG formats nor float textures: luminance planes for R8/RG8, the same 10-bit
        // fallbacks, no half-float frames.
        {"2.1", "-GL_ARB_texture_rg -GL_EXT_texture_norm16 -GL_ARB_texture_float",
         "r8=0 rg8=0 r16=0 rg16=0 r16f=0 rg16f=0 r32f=0 half=0 float=0 render-half=0"},
        // RG and float textures but no 16-bit normalised ones (desktop GL 3 has them by version, so
        // only 2.1 shows this): 10-bit planes and P010 go up as half floats.
        {"2.1", "", "r8=1 rg8=1 r16=0 rg16=0 r16f=1 rg16f=1 r32f=1 half=1 float=1 render-half=1"},
        // The same without rendering into float colour buffers: the half-float planes are only
        // sampled, so the 10-bit pictures still go up through them.
        {"2.1", "-GL_ARB_color_buffer_float",
         "r8=1 rg8=1 r16=0 rg16=0 r16f=1 rg16f=1 r32f=1 half=1 float=1 render-half=0"},
    };
    for (const auto& d : drivers) {
        QProcess child;
        // Starts from the parent's environment, so display and library paths still work in the
        // child, and changes only the two override variables. They are read when a driver starts
        // up, which is why a new process is needed.
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("MESA_GL_VERSION_OVERRIDE", d.version);
        env.insert("MESA_EXTENSION_OVERRIDE", d.extensions);
        child.setProcessEnvironment(env);
        // Puts error output into the same stream, so that the text read below holds the capability
        // line, failures and driver messages together.
        child.setProcessChannelMode(QProcess::MergedChannels);
        // Runs this same binary with a filter. The filter names the printing test and the upload,
        // odd size, download and refusal tests, but not this one, so a child does not start
        // children of its own.
        child.start(
            QCoreApplication::applicationFilePath(),
            {"--gtest_also_run_disabled_tests",
             "--gtest_filter=HostGpuCopier.DISABLED_FallbackChild:HostGpuCopier.Uploads*:HostGpuCopier.Odd*:"
             "HostGpuCopier.Downloads*:HostGpuCopier.Refusals*"});
        // The wait is limited to 300000 milliseconds, five minutes. If it runs out the test ends
        // here, and destroying the process object kills the child.
        ASSERT_TRUE(child.waitForFinished(300000));
        const QByteArray output = child.readAll();
        // Googletest exits with 0 only when no selected test failed. The end of the output is
        // attached, since the summary with the failed names comes last.
        EXPECT_EQ(child.exitCode(), 0) << d.extensions << "\n" << output.right(4000).constData();
        EXPECT_TRUE(output.contains(d.caps)) << d.extensions << "\n" << output.left(2000).constData();
    }
}

namespace {

// Adds nothing to the reference-counted base; it only gives the reader factory an object to hold
// as its context.
class CReaderContext : public CNvRefCountedObjBase
{
};

double Psnr(const SNvImagePlanes& a, const SNvImagePlanes& b, int w, int h)
{
    double sum = 0;
    int64_t n = 0;
    for (uint32_t p = 0; p < 3; ++p)
        for (uint32_t y = 0; y < NvcGetActualHeightForImagePlane(0, h, p); ++y)
            for (uint32_t x = 0; x < NvcGetLineInfoForImagePlane(0, w, p); ++x) {
                const double d = double(a.planes[p][int64_t(y) * a.pitches[p] + x]) -
                                 double(b.planes[p][int64_t(y) * b.pitches[p] + x]);
                sum += d * d;
                ++n;
            }
    // The squared errors of the three planes share one average, so luma, with four times the
    // samples of a chroma plane, weighs most. Equal pictures would divide by zero and are given
    // 99. If each sample is off by 1, the mean is 1 and the result 48.1 dB.
    const double mse = sum / double(n);
    return mse == 0 ? 99.0 : 10.0 * std::log10(255.0 * 255.0 / mse);
}

} // namespace

TEST(HostGpuCopier, DecodedH264FrameSurvivesTheRoundTrip)
{
    VANTREL_REQUIRE_GL();
    QString error;
    // Half saturation: fully saturated test colours leave the RGB gamut once their chroma is
    // subsampled, and an 8-bit GPU frame clips them; that loss is not the copier's.
    const QString path =
        MediaFixture({"-f", "lavfi", "-i", "testsrc2=s=1920x1080:r=25", "-vf", "hue=s=0.5", "-frames:v", "2",
                      "-c:v", "libx264", "-pix_fmt", "yuv420p", "-crf", "18"},
                     "copier_round_trip_1080p.mp4", &error);
    ASSERT_FALSE(path.isEmpty()) << error.toStdString();
    // Made with a bare new, so the test holds a reference of its own to both objects and gives it
    // back by hand at the end.
    auto* context = new CReaderContext();
    auto* interruption = new CNvInterruptionRefObject();
    CNvComPtr<INvVideoFileReaderFactory> factory;
    ASSERT_EQ(
        NvCreateFFmpegVideoReaderFactory(context, 0, interruption, nullptr, factory.ReleaseAndGetAddressOf()),
        NV_NOERROR);
    CNvComPtr<INvVideoFileReader> reader;
    ASSERT_EQ(factory->CreateReader(path, {}, nullptr, nullptr, reader.ReleaseAndGetAddressOf()), NV_NOERROR);
    CNvComPtr<INvVideoFrame> decoded;
    ASSERT_EQ(reader->GetFrameAtTime(0, 0, nullptr, 0, nullptr, decoded.ReleaseAndGetAddressOf()),
              NV_NOERROR);
    // The planes compared below are walked with 4:2:0 sizes, so any other decoded format has to
    // stop the test here.
    ASSERT_EQ(decoded->GetPixelFormat(), NV_PIXFMT_YUV420P);

    OnRenderThread([&](CZebContext* c) {
        SCopierRig rig(c);
        auto gpu = rig.GpuFrame(NV_PIXFMT_GPU_RGBA8, 1920, 1080);
        auto back = rig.HostFrame(NV_PIXFMT_YUV420P, 1920, 1080);
        // The output takes the decoded frame's description, so the way back undoes the matrix of
        // the way up. With another matrix the picture would look the same but its samples would
        // not.
        NvCopyYuvColorSpace(decoded.Get(), back.Get());
        ASSERT_EQ(rig.Copy(decoded.Get(), gpu.Get()), NV_NOERROR);
        ASSERT_EQ(rig.Copy(gpu.Get(), back.Get()), NV_NOERROR);
        SNvImagePlanes a{}, b{};
        decoded->GetPlanes(&a);
        back->GetPlanes(&b);
        const double psnr = Psnr(a, b, 1920, 1080);
        // 45 dB corresponds to a mean squared error of about 2.06, so errors of one level at each
        // sample, at 48.1 dB, still pass, while two levels, at 42.1 dB, fail.
        EXPECT_GT(psnr, 45.0);
    });
    // The frame, the reader and the factory go first, and the test's own references to the
    // interruption object and the context last, so both still exist while the objects that were
    // given them shut down. The frame was captured by reference above, so it may be dropped only
    // after the render thread's work is done.
    decoded.Reset();
    reader.Reset();
    factory.Reset();
    interruption->Release();
    context->Release();
}

// A phone's HDR recording (10-bit HEVC, HLG or PQ) decoded by the reader goes up as the host
// reference says, into both targets.
TEST(HostGpuCopier, DecodedHdrHevcFramesUploadAsTheReferenceSays)
{
    VANTREL_REQUIRE_GL();
    struct
    {
        const char* params;
        const char* name;
        // The number the reader must find in the stream: 2 for the HLG clip, 1 for the PQ clip.
        // The same number then selects the curve in the reference.
        int32_t transfer;
    } clips[] = {{"transfer=arib-std-b67:colorprim=bt2020:colormatrix=bt2020nc", "copier_hlg_hevc.mp4", 2},
                 {"transfer=smpte2084:colorprim=bt2020:colormatrix=bt2020nc", "copier_pq_hevc.mp4", 1}};
    for (const auto& clip : clips) {
        const QString path = RequiredMediaFixture(
            {"-f", "lavfi", "-i", "testsrc2=size=320x180:rate=25:duration=2", "-pix_fmt", "yuv420p10le",
             "-c:v", "libx265", "-x265-params", QString::fromLatin1(clip.params) + ":log-level=error"},
            clip.name);
        ASSERT_FALSE(path.isEmpty());
        // The video source keeps the ten bits; other readers bring them to eight, the transfer kept.
        for (const bool keepTenBits : {true, false}) {
            CNvVideoReaderOptions options;
            // The option is left out for the 8-bit run instead of being set to false, so that run
            // shows what a reader does by default.
            if (keepTenBits)
                options.insert(QStringLiteral("reader-enable-hdr-origin-video-frame"), CNvVariant(true));
            const std::string what = std::string(clip.name) + (keepTenBits ? " 10-bit" : " 8-bit");
            auto* context = new CReaderContext();
            auto* interruption = new CNvInterruptionRefObject();
            CNvComPtr<INvVideoFileReaderFactory> factory;
            ASSERT_EQ(NvCreateFFmpegVideoReaderFactory(context, 0, interruption, nullptr,
                                                       factory.ReleaseAndGetAddressOf()),
                      NV_NOERROR);
            CNvComPtr<INvVideoFileReader> reader;
            ASSERT_EQ(factory->CreateReader(path, options, nullptr, nullptr, reader.ReleaseAndGetAddressOf()),
                      NV_NOERROR);
            CNvComPtr<INvVideoFrame> decoded;
            ASSERT_EQ(
                reader->GetFrameAtTime(1000000, 0, nullptr, 0, nullptr, decoded.ReleaseAndGetAddressOf()),
                NV_NOERROR);
            ASSERT_EQ(decoded->GetPixelFormat(), keepTenBits ? NV_PIXFMT_YUV420P10 : NV_PIXFMT_YUV420P)
                << what;
            // The transfer has to survive the reduction to 8 bits too. Without it the copier would
            // treat the picture as SDR and the colours would come out flat.
            ASSERT_EQ(decoded->GetProperty(NV_FRAME_PROPERTY_COLOR_TRANSFER).ToInt(), clip.transfer) << what;
            int32_t matrix = 0, full = 0;
            // Matrix and range are asked from the decoded frame and not assumed, so the reference
            // uses the description the copier sees.
            NvGetYuvColorSpace(decoded.Get(), &matrix, &full);
            OnRenderThread([&](CZebContext* c) {
                SCopierRig rig(c);
                for (int32_t target : {NV_PIXFMT_GPU_RGBA8, NV_PIXFMT_GPU_RGBA16F}) {
                    if (target == NV_PIXFMT_GPU_RGBA16F && !c->GetTextureFormatCaps(ZEB_FORMAT_RGBA16F))
                        continue;
                    auto gpu = rig.GpuFrame(target, 320, 180);
                    ASSERT_EQ(rig.Copy(decoded.Get(), gpu.Get()), NV_NOERROR);
                    // Luma and chroma are compared with the decoded planes, so losses from the
                    // encoder do not matter here; only the upload is measured.
                    ExpectUpload(rig, decoded.Get(), gpu.Get(), NvHostGpuCopierMatrixIndex(matrix, full), 1.0,
                                 false, what + " into " + std::to_string(target), clip.transfer);
                }
            });
            decoded.Reset();
            reader.Reset();
            factory.Reset();
            interruption->Release();
            context->Release();
        }
    }
}

namespace {

// The arithmetic of the copier's conversion programs, written the plain way: every parameter a
// uniform read at each pixel, every sample fetched at its texel's centre. The copier hands its
// parameters to the fragment programs another way; its pictures must stay these, bit for bit.
const char* kPlainVertex = R"(#version 120
attribute vec2 pos;
void main() { gl_Position = vec4(pos, 0.0, 1.0); }
)";

// KIND: 0 three planes, 1 luma and interleaved chroma, 2 packed 4:2:2, 3 RGBA shuffle, 4 pack
// two pixels per texel into Y0 U Y1 V.
const char* kPlainFragment = R"(
uniform sampler2D t0, t1, t2;
uniform vec2 size0, size1, size2;
uniform vec2 chromaScale;
uniform vec3 yuvOffset;
uniform mat3 matYuvToRgb;
uniform float rgbGain, scaleFactor, scaleOffset;
uniform vec4 coeffY, coeffU, coeffV;
uniform ivec4 order;
uniform int premultiply;
vec4 at(sampler2D t, vec2 size, vec2 texel) { return texture2D(t, (texel + 0.5) / size); }
void main()
{
    vec2 p = floor(gl_FragCoord.xy);
    vec2 c = floor(p * chromaScale);
#if KIND == 0
    vec3 yuv = vec3(at(t0, size0, p).r, at(t1, size1, c).r, at(t2, size2, c).r);
#elif KIND == 1
    vec4 uv = at(t1, size1, c);
    vec2 ab = TWO_CHANNEL;
    vec3 yuv = vec3(at(t0, size0, p).r, ab);
#elif KIND == 2
    vec4 q = at(t0, size0, c);
    float y = mod(p.x, 2.0) < 0.5 ? q.r : q.b;
    vec3 yuv = vec3(y, q.g, q.a);
#endif
#if KIND <= 2
#if TEN_BIT
    yuv = yuv * scaleFactor - scaleOffset;
#endif
    gl_FragColor = vec4(matYuvToRgb * (yuv - yuvOffset) * rgbGain, 1.0);
#elif KIND == 3
    vec4 s = at(t0, size0, p);
    vec4 r = vec4(s[order.x], s[order.y], s[order.z], s[order.w]);
    r.rgb *= rgbGain;
    if (premultiply != 0)
        r.rgb *= r.a;
    gl_FragColor = r;
#else
    vec3 left = at(t0, size0, vec2(p.x * 2.0, p.y)).rgb;
    vec3 right = at(t0, size0, vec2(p.x * 2.0 + 1.0, p.y)).rgb;
    vec4 texel = vec4(dot(vec4(left, 1.0), coeffY), dot(vec4(left, 1.0), coeffU),
                      dot(vec4(right, 1.0), coeffY), dot(vec4(left, 1.0), coeffV));
#if TEN_BIT
    gl_FragColor = (floor(clamp(texel, 0.0, 1.0) * 1023.0 + 0.5) + scaleOffset) * scaleFactor;
#else
    gl_FragColor = texel;
#endif
#endif
}
)";

// Draws with plain GL calls in the copier's own context, beside that context's record of its
// state. Textures made here belong to the object and go with it, while a program lives for one
// draw. The order is: make the textures, build a program, set its uniforms, draw, read. Destroy
// the object before the copier draws again.
struct SPlainGL
{
    CZebOglContext* context;
    CNvOpenGLFunctions* gl;
    // Zero means not created. For the vertex array that is a normal state on drivers without such
    // objects, and the destructor tests for it.
    GLuint fbo = 0, vbo = 0, vao = 0;
    std::vector<GLuint> textures;

    explicit SPlainGL(CZebContext* c) : context(static_cast<CZebOglContext*>(c)), gl(context->GL())
    {
        gl->GenFramebuffers(1, &fbo);
        gl->GenBuffers(1, &vbo);
        // The function pointer is null where the driver lacks vertex arrays. Where they exist one
        // of its own is bound, so that the attribute settings made here do not alter an array the
        // copier uses.
        if (gl->GenVertexArrays) {
            gl->GenVertexArrays(1, &vao);
            gl->BindVertexArray(vao);
        }
        // The corners in strip order, left bottom, right bottom, left top, right top. Two
        // triangles cover the whole viewport, so the fragment program runs once for each texel of
        // the target.
        const float quad[8] = {-1, -1, 1, -1, -1, 1, 1, 1};
        gl->BindBuffer(GL_ARRAY_BUFFER, vbo);
        gl->BufferData(GL_ARRAY_BUFFER, sizeof(quad), quad, GL_STATIC_DRAW);
    }
    ~SPlainGL()
    {
        // Everything is unbound before it is deleted, and the record of the state is thrown away
        // last. Otherwise the context could believe that one of the deleted names, or an old
        // binding, was still in force and leave out a call it needs.
        gl->BindFramebuffer(GL_FRAMEBUFFER, 0);
        if (vao) {
            gl->BindVertexArray(0);
            gl->DeleteVertexArrays(1, &vao);
        }
        gl->DeleteBuffers(1, &vbo);
        gl->DeleteFramebuffers(1, &fbo);
        if (!textures.empty())
            gl->DeleteTextures(GLsizei(textures.size()), textures.data());
        context->InvalidateStateCache(); // the raw calls bypassed the cache
        context->RestoreBackendState();
    }
    GLuint Texture(GLenum internal, int w, int h, GLenum format, GLenum type, const void* data, int rowLength)
    {
        GLuint t = 0;
        gl->GenTextures(1, &t);
        // Listing the name here hands it to the destructor, so callers can drop the returned
        // value.
        textures.push_back(t);
        gl->ActiveTexture(GL_TEXTURE0);
        gl->BindTexture(GL_TEXTURE_2D, t);
        gl->PixelStorei(GL_UNPACK_ALIGNMENT, 1);
        // The row length counts pixels, not bytes, which is why callers divide their pitch by the
        // size of a texel; 0 means rows as long as w. It is set back to 0 after the upload, as it
        // would otherwise bend the next one.
        gl->PixelStorei(GL_UNPACK_ROW_LENGTH, rowLength);
        gl->TexImage2D(GL_TEXTURE_2D, 0, GLint(internal), w, h, 0, format, type, data);
        gl->PixelStorei(GL_UNPACK_ROW_LENGTH, 0);
        // The default minifying filter expects mipmaps, and a texture with one level would count
        // as incomplete and read as black. Nearest filtering also hands the program the stored
        // values without blending, which the exact comparison needs.
        for (GLenum p : {GL_TEXTURE_MIN_FILTER, GL_TEXTURE_MAG_FILTER})
            gl->TexParameteri(GL_TEXTURE_2D, p, GL_NEAREST);
        for (GLenum p : {GL_TEXTURE_WRAP_S, GL_TEXTURE_WRAP_T})
            gl->TexParameteri(GL_TEXTURE_2D, p, GL_CLAMP_TO_EDGE);
        return t;
    }
    GLuint Program(int kind, bool tenBit, bool rgChroma)
    {
        // The version line has to come before anything else, so it is put in front of the switches
        // and the common text. Where two-channel textures are missing the pair sits in a luminance
        // and alpha texture, whose second value is read from alpha, hence uv.ra.
        const std::string fragment = std::string("#version 120\n#define KIND ") + std::to_string(kind) +
                                     "\n#define TEN_BIT " + (tenBit ? "1" : "0") + "\n#define TWO_CHANNEL " +
                                     (rgChroma ? "uv.rg" : "uv.ra") + "\n" + kPlainFragment;
        auto stage = [this](GLenum type, const char* text) {
            GLuint s = gl->CreateShader(type);
            gl->ShaderSource(s, 1, &text, nullptr);
            gl->CompileShader(s);
            GLint ok = 0;
            gl->GetShaderiv(s, GL_COMPILE_STATUS, &ok);
            // A failed compile is reported with the driver's log, and the code goes on; the
            // comparison then fails as well, but the log tells why.
            if (!ok) {
                char log[2048] = {};
                gl->GetShaderInfoLog(s, sizeof(log), nullptr, log);
                ADD_FAILURE() << log;
            }
            return s;
        };
        GLuint v = stage(GL_VERTEX_SHADER, kPlainVertex), f = stage(GL_FRAGMENT_SHADER, fragment.c_str());
        GLuint program = gl->CreateProgram();
        gl->AttachShader(program, v);
        gl->AttachShader(program, f);
        // Attribute locations take effect when the program is linked, so the name is tied to 0
        // before that; Draw sets up attribute 0.
        gl->BindAttribLocation(program, 0, "pos");
        gl->LinkProgram(program);
        // Deleting here only marks the shaders. They stay alive while they are attached and go
        // together with the program.
        gl->DeleteShader(v);
        gl->DeleteShader(f);
        // Uniforms are written to the program in use, so it is made current before it is returned.
        // Build the next program only when this one has its uniforms and has been drawn.
        gl->UseProgram(program);
        return program;
    }
    // Draws `program` into `target` (w × h) with `inputs` on units 0, 1, 2.
    void Draw(GLuint program, GLuint target, int w, int h, const std::vector<GLuint>& inputs)
    {
        const char* names[3] = {"t0", "t1", "t2"};
        for (size_t i = 0; i < inputs.size(); ++i) {
            gl->ActiveTexture(GLenum(GL_TEXTURE0 + i));
            gl->BindTexture(GL_TEXTURE_2D, inputs[i]);
            // A sampler object left on the unit would override the texture's own filter and
            // wrapping. The call is missing on older drivers, which have no sampler objects
            // either.
            if (gl->BindSampler)
                gl->BindSampler(GLuint(i), 0);
            gl->Uniform1i(gl->GetUniformLocation(program, names[i]), GLint(i));
        }
        gl->BindFramebuffer(GL_FRAMEBUFFER, fbo);
        gl->FramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, target, 0);
        gl->Viewport(0, 0, w, h);
        // These states may be left over from the copier's draws. Blending, a scissor rectangle or
        // a closed colour mask would change the expected picture without any error.
        gl->Disable(GL_BLEND);
        gl->Disable(GL_SCISSOR_TEST);
        gl->Disable(GL_DEPTH_TEST);
        gl->Disable(GL_STENCIL_TEST);
        gl->Disable(GL_CULL_FACE);
        gl->ColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
        gl->BindBuffer(GL_ARRAY_BUFFER, vbo);
        // Two floats for each corner, so the step is 8 bytes. The other attributes are switched
        // off below, since one left on could point at a buffer that is gone.
        gl->VertexAttribPointer(0, 2, GL_FLOAT, GL_FALSE, 8, nullptr);
        gl->EnableVertexAttribArray(0);
        for (GLuint i = 1; i < 8; ++i)
            gl->DisableVertexAttribArray(i);
        gl->DrawArrays(GL_TRIANGLE_STRIP, 0, 4);
        // The program is deleted here, so it serves one draw and its name must not be used again.
        // GL keeps it until another program is made current.
        gl->DeleteProgram(program);
    }
    // The texels of a texture's top-left w × h, rows from GL row 0, as the given type.
    std::vector<uint8_t> Read(GLuint texture, int w, int h, GLenum type, int bytesPerTexel)
    {
        std::vector<uint8_t> out(size_t(w * h * bytesPerTexel));
        gl->BindFramebuffer(GL_FRAMEBUFFER, fbo);
        gl->FramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, texture, 0);
        gl->PixelStorei(GL_PACK_ALIGNMENT, 1);
        gl->PixelStorei(GL_PACK_ROW_LENGTH, 0);
        // With a pack buffer bound, GL would take the pointer as an offset into that buffer and
        // leave the vector untouched. Alignment 1 and row length 0 above make the rows follow each
        // other without gaps.
        if (gl->BindBuffer)
            gl->BindBuffer(GL_PIXEL_PACK_BUFFER, 0);
        gl->ReadPixels(0, 0, w, h, GL_RGBA, type, out.data());
        return out;
    }
    void Uniform(GLuint program, const char* name, std::initializer_list<float> v)
    {
        // A name the program does not use gives -1, and GL ignores writes there. The test can
        // therefore set the full list of parameters for any KIND.
        const GLint at = gl->GetUniformLocation(program, name);
        const std::vector<float> values(v);
        // The number of values chooses the call: 1 to 4 are a float or a vector, anything else is
        // taken as a 3 x 3 matrix of nine values by columns.
        if (values.size() == 1)
            gl->Uniform1f(at, values[0]);
        else if (values.size() == 2)
            gl->Uniform2fv(at, 1, values.data());
        else if (values.size() == 3)
            gl->Uniform3fv(at, 1, values.data());
        else if (values.size() == 4)
            gl->Uniform4fv(at, 1, values.data());
        else
            gl->UniformMatrix3fv(at, 1, GL_FALSE, values.data());
    }
};

// The floats the copier writes for an upload: Y/chroma offsets, the matrix by columns (U and V
// columns exchanged for NV21).
void UploadParameters(int32_t index, bool tenBit, bool swapChroma, float offsets[3], float matrix[9])
{
    double g[5];
    NvHostGpuCopierYuvToRgb(index, g);
    const bool full = index >= 4;
    offsets[0] = float(full ? 0.0 : tenBit ? 64.0 / 1023.0 : 16.0 / 255.0);
    offsets[1] = offsets[2] = float(tenBit ? 512.0 / 1023.0 : 128.0 / 255.0);
    // One column holds what one of Y, U or V adds to red, green and blue: Y the same to all three,
    // U nothing to red, V nothing to blue. The cast to float comes last, so the program gets
    // numbers narrowed once from the same doubles.
    const float colY[3] = {float(g[0]), float(g[0]), float(g[0])};
    const float colU[3] = {0.0f, float(-g[2]), float(g[4])};
    const float colV[3] = {float(g[1]), float(-g[3]), 0.0f};
    // NV21 stores V before U, so the program's second value is V. Exchanging the columns corrects
    // this without another program. The two chroma offsets are equal and need no exchange.
    const float* cols[3] = {colY, swapChroma ? colV : colU, swapChroma ? colU : colV};
    for (int c = 0; c < 3; ++c)
        for (int r = 0; r < 3; ++r)
            matrix[c * 3 + r] = cols[c][r];
}

} // namespace

TEST(HostGpuCopier, UploadsAndDownloadsMatchPlainPerPixelUniformProgramsExactly)
{
    VANTREL_REQUIRE_GL();
    OnRenderThread([](CZebContext* c) {
        SCopierRig rig(c);
        const bool r8 = c->GetTextureFormatCaps(ZEB_FORMAT_R8), rg8 = c->GetTextureFormatCaps(ZEB_FORMAT_RG8);
        const bool both16 =
            c->GetTextureFormatCaps(ZEB_FORMAT_R16) && c->GetTextureFormatCaps(ZEB_FORMAT_RG16);
        // Half-float targets count only if they can be drawn into as well, because the plain
        // programs render their expected picture into such a texture.
        const bool half = c->GetTextureFormatCaps(ZEB_FORMAT_RGBA16F) && c->IsFeatureSupported(3);
        const bool pack16 = c->GetTextureFormatCaps(ZEB_FORMAT_RGBA16);
        // The width is even because the packed download puts two pixels in one texel and w / 2 =
        // 19 has to be exact. The height is odd, so the last 4:2:0 chroma row serves a single
        // picture row.
        const int w = 38, h = 11;
        // Without one-channel formats the plane goes into a luminance texture. Its value is read
        // from red all the same, so the programs need no change for it.
        const GLenum one = r8 ? GL_RED : GL_LUMINANCE, oneInternal = r8 ? GL_R8 : GL_LUMINANCE8;
        const GLenum two = rg8 ? GL_RG : GL_LUMINANCE_ALPHA,
                     twoInternal = rg8 ? GL_RG8 : GL_LUMINANCE8_ALPHA8;
        const int32_t formats[] = {NV_PIXFMT_YUV420P, NV_PIXFMT_NV12,      NV_PIXFMT_NV21,
                                   NV_PIXFMT_YUYV422, NV_PIXFMT_YUV420P10, NV_PIXFMT_YUV422P10,
                                   NV_PIXFMT_P010,    NV_PIXFMT_RGBA,      NV_PIXFMT_BGRA,
                                   NV_PIXFMT_ARGB,    NV_PIXFMT_GRAY8};
        // Counts the comparisons actually made, so that a driver for which the conditions below
        // skip everything cannot pass the test unnoticed.
        int compared = 0;
        for (int32_t format : formats) {
            const bool tenBit = BytesPerSample(format) == 2;
            if (tenBit && !both16)
                continue; // 8 bits on the host or half-float planes without both
            const bool yuv = NvIsYuvPixelFormat(format);
            for (int32_t index = 1; index <= (yuv ? 6 : 1); ++index)
                for (float gain : {1.0f, 0.7f, 1.6f})
                    for (int32_t target : {NV_PIXFMT_GPU_RGBA8, NV_PIXFMT_GPU_RGBA16F}) {
                        if (target == NV_PIXFMT_GPU_RGBA16F && !half)
                            continue;
                        // The flag goes to the frame inverted, as the property says
                        // non-premultiplied. One run of formats then covers both settings of the
                        // programs' premultiply switch.
                        const bool premultiplied = format == NV_PIXFMT_ARGB; // the others marked non-premul
                        if (format == NV_PIXFMT_RGBA && target == NV_PIXFMT_GPU_RGBA8 && gain == 1.0f &&
                            premultiplied)
                            continue; // no draw
                        const std::string what = "format " + std::to_string(format) + " index " +
                                                 std::to_string(index) + " gain " + std::to_string(gain) +
                                                 " into " + std::to_string(target);
                        auto in = rig.HostFrame(format, w, h);
                        FillNoise(in.Get(), w, h);
                        NvSetYuvColorSpace(in.Get(),
                                           index == 1 || index == 4   ? 1
                                           : index == 3 || index == 6 ? 2
                                                                      : 0,
                                           index >= 4 ? 1 : 0);
                        in->SetProperty(NV_FRAME_PROPERTY_NON_PREMUL, CNvVariant(!premultiplied));
                        auto out = rig.GpuFrame(target, w, h);
                        ASSERT_EQ(rig.Copy(in.Get(), out.Get(), gain), NV_NOERROR) << what;

                        SNvImagePlanes planes{};
                        in->GetPlanes(&planes);
                        {
                            // Raw GL beside the context's state cache: done (and the cache reset) before
                            // the copier draws again.
                            SPlainGL plain(c);
                            const GLenum targetInternal =
                                target == NV_PIXFMT_GPU_RGBA16F ? GL_RGBA16F : GL_RGBA8;
                            // The target has the same internal format as the copier's frame, so
                            // both results are rounded to the same steps; a wider target would
                            // show differences that come only from storage.
                            const GLuint expected =
                                plain.Texture(targetInternal, w, h, GL_RGBA, GL_UNSIGNED_BYTE, nullptr, 0);
                            // For 38 x 11 chroma is 19 columns wide and 6 rows high, or 11 rows
                            // for 4:2:2.
                            const int cw = (w + 1) / 2, ch = format == NV_PIXFMT_YUV422P10 ? h : (h + 1) / 2;
                            std::vector<GLuint> inputs;
                            GLuint program = 0;
                            float texSizes[3][2] = {
                                {float(w), float(h)}, {float(cw), float(ch)}, {float(cw), float(ch)}};
                            // The program multiplies the pixel position by this and takes the
                            // floor, so row 7 reads chroma row 3 at 0.5 and row 7 at 1.0.
                            float chromaScale[2] = {0.5f, ch == h ? 1.0f : 0.5f};
                            const GLenum sampleType = tenBit ? GL_UNSIGNED_SHORT : GL_UNSIGNED_BYTE;
                            const int bytes = tenBit ? 2 : 1;
                            switch (format) {
                            case NV_PIXFMT_YUV420P:
                            case NV_PIXFMT_YUV420P10:
                            case NV_PIXFMT_YUV422P10:
                                for (int p = 0; p < 3; ++p)
                                    inputs.push_back(plain.Texture(tenBit ? GL_R16 : oneInternal, p ? cw : w,
                                                                   p ? ch : h, tenBit ? GL_RED : one,
                                                                   sampleType, planes.planes[p],
                                                                   planes.pitches[p] / bytes));
                                program = plain.Program(0, tenBit, true);
                                break;
                            case NV_PIXFMT_NV12:
                            case NV_PIXFMT_NV21:
                            case NV_PIXFMT_P010:
                                inputs.push_back(plain.Texture(tenBit ? GL_R16 : oneInternal, w, h,
                                                               tenBit ? GL_RED : one, sampleType,
                                                               planes.planes[0], planes.pitches[0] / bytes));
                                // One chroma texel holds two samples, so the pitch is divided by
                                // twice the sample size: with 16-bit samples by 4, with 8-bit ones
                                // by 2.
                                inputs.push_back(plain.Texture(
                                    tenBit ? GL_RG16 : twoInternal, cw, ch, tenBit ? GL_RG : two, sampleType,
                                    planes.planes[1], planes.pitches[1] / (2 * bytes)));
                                program = plain.Program(1, tenBit, tenBit || rg8);
                                break;
                            case NV_PIXFMT_YUYV422:
                                // A group of four bytes is loaded as one RGBA texel: red is the
                                // first luma, green U, blue the second luma and alpha V. The
                                // texture is thus 19 texels wide for 38 pixels, and the size and
                                // scale below are set to match.
                                inputs.push_back(plain.Texture(GL_RGBA8, cw, h, GL_RGBA, GL_UNSIGNED_BYTE,
                                                               planes.planes[0], planes.pitches[0] / 4));
                                texSizes[0][0] = float(cw);
                                chromaScale[1] = 1.0f;
                                program = plain.Program(2, false, true);
                                break;
                            default:
                                if (format == NV_PIXFMT_GRAY8)
                                    inputs.push_back(plain.Texture(oneInternal, w, h, one, GL_UNSIGNED_BYTE,
                                                                   planes.planes[0], planes.pitches[0]));
                                else
                                    inputs.push_back(plain.Texture(GL_RGBA8, w, h, GL_RGBA, GL_UNSIGNED_BYTE,
                                                                   planes.planes[0], planes.pitches[0] / 4));
                                program = plain.Program(3, false, true);
                                break;
                            }
                            float offsets[3], matrix[9];
                            UploadParameters(index, tenBit, format == NV_PIXFMT_NV21, offsets, matrix);
                            plain.Uniform(program, "yuvOffset", {offsets[0], offsets[1], offsets[2]});
                            plain.Uniform(program, "matYuvToRgb",
                                          {matrix[0], matrix[1], matrix[2], matrix[3], matrix[4], matrix[5],
                                           matrix[6], matrix[7], matrix[8]});
                            plain.Uniform(program, "rgbGain", {gain});
                            // A planar code n reads as n / 65535, and the factor turns that into n
                            // / 1023: code 512 becomes about 0.5005. P010 words already carry the
                            // code in their upper bits and read close to that scale, so they need
                            // no factor.
                            plain.Uniform(program, "scaleFactor",
                                          {format == NV_PIXFMT_P010 ? 1.0f : 65535.0f / 1023.0f});
                            plain.Uniform(program, "scaleOffset", {0.0f});
                            plain.Uniform(program, "chromaScale", {chromaScale[0], chromaScale[1]});
                            const char* sizeNames[3] = {"size0", "size1", "size2"};
                            for (int i = 0; i < 3; ++i)
                                plain.Uniform(program, sizeNames[i], {texSizes[i][0], texSizes[i][1]});
                            // The first three rows are the byte orders of the RGBA kinds. The last
                            // spreads the single grey channel over the three colours and takes
                            // alpha from the texture's fourth channel, which reads as 1 when the
                            // format has none.
                            const GLint orders[4][4] = {
                                {0, 1, 2, 3}, {2, 1, 0, 3}, {1, 2, 3, 0}, {0, 0, 0, 3}};
                            const int o = format == NV_PIXFMT_RGBA   ? 0
                                          : format == NV_PIXFMT_BGRA ? 1
                                          : format == NV_PIXFMT_ARGB ? 2
                                                                     : 3;
                            plain.gl->Uniform4iv(plain.gl->GetUniformLocation(program, "order"), 1,
                                                 orders[o]);
                            plain.gl->Uniform1i(plain.gl->GetUniformLocation(program, "premultiply"),
                                                format != NV_PIXFMT_GRAY8 && !premultiplied);
                            plain.Draw(program, expected, w, h, inputs);
                            // Both pictures are read as floats, four to a texel, so an 8-bit and a
                            // half-float target go through the same comparison, and no rounding in
                            // the read-back hides a difference.
                            const std::vector<uint8_t> want = plain.Read(expected, w, h, GL_FLOAT, 16);
                            const std::vector<uint8_t> got =
                                plain.Read(NvGetFrameTextureGLName(out.Get()), w, h, GL_FLOAT, 16);
                            ASSERT_EQ(got.size(), want.size());
                            size_t differ = 0, first = 0;
                            // Compares the raw bits of one float at a time. The counter rises only
                            // on a mismatch, and its old value of 0 marks the first one. A first
                            // of 157 means texel 39, so pixel 1 of row 1, channel 1.
                            for (size_t i = 0; i < got.size(); i += 4)
                                if (std::memcmp(&got[i], &want[i], 4) != 0 && differ++ == 0)
                                    first = i / 4;
                            EXPECT_EQ(differ, 0u) << what << ": first at pixel " << (first / 4) % w << ","
                                                  << (first / 4) / w << " channel " << first % 4;
                            ++compared;
                        }

                        // Downloads of 8-bit results into 8- and 10-bit YUV, through the same matrix.
                        if (target != NV_PIXFMT_GPU_RGBA8 || gain != 1.0f || format != NV_PIXFMT_YUV420P)
                            continue;
                        for (int32_t down : {NV_PIXFMT_YUV420P, NV_PIXFMT_YUV420P10}) {
                            const bool down10 = down == NV_PIXFMT_YUV420P10;
                            if (down10 && !pack16)
                                continue;
                            auto back = rig.HostFrame(down, w, h);
                            NvCopyYuvColorSpace(in.Get(), back.Get());
                            ASSERT_EQ(rig.Copy(out.Get(), back.Get()), NV_NOERROR) << what;
                            SPlainGL pack(c); // last in the loop: gone before the copier's next draw
                            // Each texel takes two pixels as Y0 U Y1 V, so the target is 19 texels
                            // wide for 38 pixels. The 10-bit form needs 16 bits per channel.
                            const GLuint packed = pack.Texture(down10 ? GL_RGBA16 : GL_RGBA8, w / 2, h,
                                                               GL_RGBA, GL_UNSIGNED_BYTE, nullptr, 0);
                            const GLuint prog = pack.Program(4, down10, true);
                            double k[9];
                            NvHostGpuCopierRgbToYuv(index, k);
                            const double yo = index >= 4 ? 0.0 : down10 ? 64.0 / 1023.0 : 16.0 / 255.0;
                            const double co = down10 ? 512.0 / 1023.0 : 128.0 / 255.0;
                            // The fourth value is multiplied by the 1.0 the program appends to the
                            // colour and so adds the offset within the same dot product. The signs
                            // follow the download formula: only blue raises U, only red raises V.
                            pack.Uniform(prog, "coeffY", {float(k[0]), float(k[1]), float(k[2]), float(yo)});
                            pack.Uniform(prog, "coeffU",
                                         {float(-k[3]), float(-k[4]), float(k[5]), float(co)});
                            pack.Uniform(prog, "coeffV",
                                         {float(k[6]), float(-k[7]), float(-k[8]), float(co)});
                            // The program rounds to a whole code first, and dividing by 65535 then
                            // makes a 16-bit channel store that very number: code 700 is kept as
                            // 700 and not stretched over the 16-bit range.
                            pack.Uniform(prog, "scaleFactor", {float(1.0 / 65535.0)});
                            pack.Uniform(prog, "scaleOffset", {0.0f});
                            const SZebSize source = out->GetTexture()->Size();
                            pack.Uniform(prog, "size0", {float(source.width), float(source.height)});
                            pack.Draw(prog, packed, w / 2, h, {NvGetFrameTextureGLName(out.Get())});
                            std::vector<uint8_t> texels =
                                pack.Read(packed, w / 2, h, down10 ? GL_UNSIGNED_SHORT : GL_UNSIGNED_BYTE,
                                          down10 ? 8 : 4);
                            auto ref = rig.HostFrame(down, w, h);
                            SNvImagePlanes refPlanes{}, gotPlanes{};
                            ref->GetPlanes(&refPlanes);
                            back->GetPlanes(&gotPlanes);
                            // Describes the texels as a packed picture of one plane, with rows of
                            // 19 * 8 = 152 bytes for 10 bits or 76 for 8 bits, so that the host
                            // code that splits packed rows can make the reference planes.
                            const SNvImagePlanes packedPlanes{{texels.data(), nullptr, nullptr, nullptr},
                                                              {(w / 2) * (down10 ? 8 : 4), 0, 0, 0}};
                            if (down10)
                                NvcDeinterleavePackedRowsDispatch(&packedPlanes, &refPlanes, w, h, false);
                            else
                                NvcDeinterleavePackedRows(&packedPlanes, &refPlanes, w, h);
                            for (int p = 0; p < 3; ++p) {
                                const uint32_t line =
                                    NvcGetLineInfoForImagePlane(down, uint32_t(w), uint32_t(p));
                                const uint32_t rows =
                                    NvcGetActualHeightForImagePlane(down, uint32_t(h), uint32_t(p));
                                // Only the visible bytes of a row are compared, since the two
                                // frames' padding need not agree. The match has to be exact, as
                                // both sides use the same arithmetic.
                                for (uint32_t y = 0; y < rows; ++y)
                                    ASSERT_EQ(std::memcmp(refPlanes.planes[p] + y * refPlanes.pitches[p],
                                                          gotPlanes.planes[p] + y * gotPlanes.pitches[p],
                                                          line),
                                              0)
                                        << what << ": download " << down << " plane " << p << " row " << y;
                            }
                            ++compared;
                        }
                    }
        }
        // Even with 8-bit formats and targets alone, the four YUV layouts with six indexes and
        // three gains give 72 comparisons, so a count of 40 or less means that whole groups were
        // left out.
        EXPECT_GT(compared, 40);
    });
}

namespace {

// The output's Y', U and V (in levels) of a source pixel and its chroma sample after a 4:2:0
// conversion from one colour description into another, with the copier's own numbers in doubles: at
// a level, or through a colour transform (the RGB limited to 0 … 1 before and after it).
struct SConversionReference
{
    // The source's five gains from YUV to RGB, and the output's nine from RGB to YUV. The offsets
    // below belong to the source and the output in the same way.
    double g[5], k[9];
    SNvYuvOffsets s0, o0;
    // Borrowed: the planes, and the frame they belong to, must outlive this object.
    const SNvImagePlanes* src;
    // Level and transform are set by the tests after construction. They start as a plain
    // conversion: full level and no transform.
    double level = 1.0;
    const float* transform = nullptr;

    // The two frames are read only for their colour descriptions, so these must be set before.
    // Pixels come through the planes pointer alone.
    SConversionReference(INvVideoFrame* in, INvVideoFrame* out, const SNvImagePlanes* planes)
        : src(planes)
    {
        int32_t matrix = 0, full = 0;
        NvGetYuvColorSpace(in, &matrix, &full);
        const int32_t si = NvHostGpuCopierMatrixIndex(matrix, full);
        NvGetYuvColorSpace(out, &matrix, &full);
        const int32_t oi = NvHostGpuCopierMatrixIndex(matrix, full);
        NvHostGpuCopierYuvToRgb(si, g);
        NvHostGpuCopierRgbToYuv(oi, k);
        s0 = NvHostGpuCopierYuvOffsets(si, false);
        o0 = NvHostGpuCopierYuvOffsets(oi, false);
    }
    // Gives unrounded levels that may lie outside 0 to 255; rounding and limits are left to the
    // comparison. If both sides share one narrow description, luma 235 with neutral chroma at
    // level 0.4 gives about 16 + 0.4 * 219 = 103.6.
    void operator()(int32_t x, int32_t y, double result[3]) const
    {
        auto at = [&](int plane, int32_t px, int32_t py) {
            return src->planes[plane][int64_t(py) * src->pitches[plane] + px] / 255.0;
        };
        const double yy = at(0, x, y) - s0.luma;
        const double u = at(1, x / 2, y / 2) - s0.chroma;
        const double v = at(2, x / 2, y / 2) - s0.chroma;
        double rgb[3] = {level * (g[0] * yy + g[1] * v), level * (g[0] * yy - g[2] * u - g[3] * v),
                         level * (g[0] * yy + g[4] * u)};
        // Only the way through a transform limits the colours. Without one, values outside 0 to 1
        // pass on, and the two matrices act as one map, so a colour outside the RGB cube keeps its
        // luma and chroma.
        if (transform) {
            auto unit = [](double c) { return std::clamp(c, 0.0, 1.0); };
            const double limited[3] = {unit(rgb[0]), unit(rgb[1]), unit(rgb[2])};
            // The matrix is stored by columns with the offset behind it, so output channel r uses
            // entries r, 3 + r, 6 + r and 9 + r. The limited copy is needed because rgb is
            // overwritten while the loop still reads its input.
            for (int r = 0; r < 3; ++r)
                rgb[r] = unit(transform[r] * limited[0] + transform[3 + r] * limited[1] + transform[6 + r] * limited[2] +
                              transform[9 + r]);
        }
        result[0] = (k[0] * rgb[0] + k[1] * rgb[1] + k[2] * rgb[2] + o0.luma) * 255.0;
        result[1] = (-k[3] * rgb[0] - k[4] * rgb[1] + k[5] * rgb[2] + o0.chroma) * 255.0;
        result[2] = (k[6] * rgb[0] - k[7] * rgb[1] - k[8] * rgb[2] + o0.chroma) * 255.0;
    }
};

// Misses of a 4:2:0 conversion against the reference: every luma sample against its pixel's
// value, every chroma sample against the value of the top-left pixel it serves, each within
// rounding (the first three misses reported).
int ConversionMisses(const SNvImagePlanes& dst, int32_t w, int32_t h, const SConversionReference& convert,
                     const std::string& what)
{
    auto at = [&](int plane, int32_t x, int32_t y) { return dst.planes[plane][int64_t(y) * dst.pitches[plane] + x]; };
    // Half a level is the most that correct rounding can cost, and 0.002 is left for single
    // precision in the programs. A wanted value of 100.5 may thus come out as 100 or 101, while
    // 100.6 must be 101.
    auto near = [](double want, int got) { return std::fabs(std::clamp(want, 0.0, 255.0) - double(got)) <= 0.502; };
    int misses = 0;
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x) {
            double want[3];
            convert(x, y, want);
            // The counter rises only if the sample is off, and only the first three are written
            // out. The full number is returned, so a caller sees how widespread the error is.
            if (!near(want[0], at(0, x, y)) && ++misses <= 3)
                ADD_FAILURE() << what << ": Y at " << x << "," << y << " " << want[0] << " got " << int(at(0, x, y));
        }
    for (int32_t y = 0; y < (h + 1) / 2; ++y)
        for (int32_t x = 0; x < (w + 1) / 2; ++x) {
            double want[3];
            // The chroma sample at x, y belongs to the pixel at 2x, 2y, which is inside the
            // picture for odd sizes too: width 5 has chroma columns 0 to 2 and uses pixel 4 for
            // the last.
            convert(2 * x, 2 * y, want);
            for (int p = 1; p < 3; ++p)
                if (!near(want[p], at(p, x, y)) && ++misses <= 3)
                    ADD_FAILURE() << what << ": plane " << p << " at " << x << "," << y << " " << want[p] << " got "
                                  << int(at(p, x, y));
        }
    return misses;
}

} // namespace

// A decoded 4:2:0 picture converted straight into another picture's planes: every sample is the
// rounded value of the affine map the two colour descriptions and the level give, worked out here
// in doubles from the copier's own matrices (each luma from its pixel and the chroma serving it,
// each chroma sample from its own samples and the luma of the top-left pixel it serves), for every
// pair of descriptions, two levels and odd, even and wide sizes; values outside the RGB cube are not
// clipped on the way, only to the 8-bit range at the end.
TEST(HostGpuCopier, Yuv420PicturesConvertStraightIntoEveryColour)
{
    VANTREL_REQUIRE_GL();
    OnRenderThread([](CZebContext* c) {
        SCopierRig rig(c);
        // Source index (matrix 0 BT.709, 1 BT.601, 2 BT.2020; full range) to output index.
        struct SColour
        {
            int32_t matrix, full;
        };
        // Five descriptions on both sides give 25 pairs. The equal pairs are part of it: at level
        // 1 they ask for the source's own samples back, within rounding.
        const SColour colours[] = {{0, 0}, {1, 0}, {2, 0}, {0, 1}, {1, 1}};
        const struct
        {
            int32_t w, h;
        } sizes[] = {{1, 1}, {5, 3}, {37, 11}, {64, 18}};
        for (const auto& size : sizes)
            for (const SColour& from : colours)
                for (const SColour& to : colours)
                    for (const float level : {1.0f, 0.4f}) {
                        const int32_t w = size.w, h = size.h;
                        const std::string what = std::to_string(w) + "x" + std::to_string(h) + " from " +
                                                 std::to_string(from.matrix) + "/" +
                                                 std::to_string(from.full) + " to " +
                                                 std::to_string(to.matrix) + "/" + std::to_string(to.full) +
                                                 " level " + std::to_string(level);
                        auto in = rig.HostFrame(NV_PIXFMT_YUV420P, w, h);
                        auto out = rig.HostFrame(NV_PIXFMT_YUV420P, w, h);
                        FillNoise(in.Get(), w, h);
                        NvSetYuvColorSpace(in.Get(), from.matrix, from.full);
                        NvSetYuvColorSpace(out.Get(), to.matrix, to.full);
                        // The conversion has a counter of its own. Checking it shows that the
                        // picture took this way and was not accepted without work.
                        const int32_t before = rig.Impl()->Yuv420ConversionCount();
                        // Called on the copier itself, because a render between two host frames is
                        // refused. No GPU frame is passed in or out.
                        ASSERT_EQ(rig.Impl()->ConvertYuv420Picture(in.Get(), level, out.Get()), NV_NOERROR)
                            << what;
                        ASSERT_EQ(rig.Impl()->Yuv420ConversionCount(), before + 1) << what;

                        SNvImagePlanes src{}, dst{};
                        in->GetPlanes(&src);
                        out->GetPlanes(&dst);
                        SConversionReference convert(in.Get(), out.Get(), &src);
                        convert.level = level;
                        ASSERT_EQ(ConversionMisses(dst, w, h, convert, what), 0) << what;
                    }
    });
}

// The conversion's planes go up packed (four luma samples a texel, U and V interleaved), the luma
// rows as they lie where their pitch allows and through tight copies where it does not: pictures
// whose rows lie at any pitch (here as tight as they come: odd, two apart, a whole number of
// texels) convert alike, plain and through a colour transform, every sample within rounding of
// the reference, the right and bottom edges included.
TEST(HostGpuCopier, Yuv420PicturesConvertStraightFromRowsAtAnyPitch)
{
    VANTREL_REQUIRE_GL();
    OnRenderThread([](CZebContext* c) {
        SCopierRig rig(c);
        // The allocator made with 1 in place of the rig's 0 lays rows without padding, which the
        // pitch check below confirms. The outputs still come from the rig's own allocator, so the
        // two sides have different pitches.
        CNvComPtr<INvVideoFrameAllocator> tight;
        ASSERT_EQ(NvCreateHostVideoFrameAllocator(1, tight.ReleaseAndGetAddressOf()), NV_NOERROR);
        const float transform[12] = {1.1f,   0.05f, -0.1f, 0.2f,  0.8f,   0.1f,
                                     -0.05f, 0.15f, 1.3f,  0.04f, -0.03f, -0.1f};
        // Widths 37 and 1 give odd pitches, 38 and 6 leave two samples over after whole texels of
        // four, and 36 is exactly 9 texels. Widths of 3 and less do not even fill one texel.
        const struct
        {
            int32_t w, h;
        } sizes[] = {{37, 11}, {38, 7}, {36, 10}, {6, 4}, {3, 2}, {1, 1}};
        const SNvRational one = {1, 1};
        for (const auto& size : sizes)
            for (const bool transformed : {false, true}) {
                const int32_t w = size.w, h = size.h;
                const std::string what =
                    std::to_string(w) + "x" + std::to_string(h) + (transformed ? " transformed" : " plain");
                const SNvImagePosition pos = {w, h, 0, 0};
                CNvComPtr<INvVideoFrame> in;
                ASSERT_EQ(tight->AllocateVideoFrame(NV_PIXFMT_YUV420P, &pos, &one, &one, 0,
                                                    in.ReleaseAndGetAddressOf()),
                          NV_NOERROR);
                auto out = rig.HostFrame(NV_PIXFMT_YUV420P, w, h);
                FillNoise(in.Get(), w, h);
                SNvImagePlanes src{}, dst{};
                in->GetPlanes(&src);
                // If the allocator padded its rows, all the sizes would have convenient pitches,
                // and the test would pass without reaching the tight copies.
                ASSERT_EQ(src.pitches[0], w) << what;
                NvSetYuvColorSpace(in.Get(), 0, 0);
                NvSetYuvColorSpace(out.Get(), 1, 0);
                ASSERT_EQ(rig.Impl()->ConvertYuv420Picture(in.Get(), 1.0f, out.Get(),
                                                           transformed ? transform : nullptr),
                          NV_NOERROR)
                    << what;
                out->GetPlanes(&dst);
                SConversionReference convert(in.Get(), out.Get(), &src);
                // Both runs use the same source and colours, so a failure in only one of them
                // points at the program and not at the way the rows went up.
                convert.transform = transformed ? transform : nullptr;
                ASSERT_EQ(ConversionMisses(dst, w, h, convert, what), 0) << what;
            }
    });
}

// The same conversion through a colour transform (a look drawn by the picture's upload): each
// sample is what drawing the picture and reading it back gives, worked out here in doubles: the
// source's RGB limited to 0 … 1, transformed, limited again, then the output's Y', U, V. The
// transform mixes the channels and pushes some colours out of the cube, so both limits show.
TEST(HostGpuCopier, Yuv420PicturesConvertStraightThroughAColourTransform)
{
    VANTREL_REQUIRE_GL();
    OnRenderThread([](CZebContext* c) {
        SCopierRig rig(c);
        // Column-major 3 x 3, then the offset.
        const float transform[12] = {1.1f, 0.05f, -0.1f, 0.2f, 0.8f, 0.1f, -0.05f, 0.15f, 1.3f, 0.04f, -0.03f, -0.1f};
        const struct
        {
            int32_t w, h, fromMatrix, fromFull, toMatrix, toFull;
        } cases[] = {{5, 3, 0, 0, 0, 0}, {37, 11, 1, 1, 0, 0}, {64, 18, 0, 0, 1, 0}};
        for (const auto& k : cases) {
            const int32_t w = k.w, h = k.h;
            const std::string what = std::to_string(w) + "x" + std::to_string(h);
            auto in = rig.HostFrame(NV_PIXFMT_YUV420P, w, h);
            auto out = rig.HostFrame(NV_PIXFMT_YUV420P, w, h);
            FillNoise(in.Get(), w, h);
            NvSetYuvColorSpace(in.Get(), k.fromMatrix, k.fromFull);
            NvSetYuvColorSpace(out.Get(), k.toMatrix, k.toFull);
            // A level below 1 together with a transform is turned down. The call comes first and
            // the valid one follows on the same frames, so this also shows that a refusal does not
            // spoil the next conversion.
            EXPECT_EQ(rig.Impl()->ConvertYuv420Picture(in.Get(), 0.5f, out.Get(), transform), NV_E_INVALID_ARGUMENT)
                << what << ": a transform only at full opacity";
            ASSERT_EQ(rig.Impl()->ConvertYuv420Picture(in.Get(), 1.0f, out.Get(), transform), NV_NOERROR) << what;

            SNvImagePlanes src{}, dst{};
            in->GetPlanes(&src);
            out->GetPlanes(&dst);
            SConversionReference convert(in.Get(), out.Get(), &src);
            // Set after the constructor, which leaves it null; without this line the reference
            // would expect the plain conversion. The array has to live as long as the reference is
            // used.
            convert.transform = transform;
            ASSERT_EQ(ConversionMisses(dst, w, h, convert, what), 0) << what;
        }
    });
}
