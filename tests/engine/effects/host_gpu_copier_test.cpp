#include "engine/effects/nv_effect_settings.h"
#include "engine/effects/nv_host_gpu_copier.h"
#include "engine/media/convert/nv_high_bit_convert.h"
#include "engine/media/convert/nv_image_convert.h"
#include "engine/media/frames/nv_frame_conform_helpers.h"
#include "engine/media/frames/nv_host_video_frame.h"
#include "engine/media/readers/nv_ffmpeg_video_reader.h"
#include "engine/media/readers/nv_interruption_ref_object.h"
#include "engine/render/abstraction/nv_gpu_video_frame.h"
#include "tests/engine/effects/test_render_thread.h"
#include "tests/engine/effects/test_video_effect_support.h"
#include "tests/support/capture_stderr.h"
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
    CZebContext* context = nullptr;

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
    ~SCopierRig()
    {
        copier->CleanupRenderer();
        copier.Reset();
        manager->gpuAllocator->Shutdown();
        manager->Shutdown();
    }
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
        CZebTexture* t = frame->GetTexture();
        const int w = t->Size().width, h = t->Size().height;
        std::vector<double> out(size_t(w * h * 4));
        const bool half = t->Format() == ZEB_FORMAT_RGBA16F;
        std::vector<uint8_t> bytes(size_t(w * h * (half ? 8 : 4)));
        EXPECT_TRUE(context->DownloadTextureImage(t, bytes.data(), w * (half ? 8 : 4), 0, 0, w, h, 0, 0));
        for (int y = 0; y < h; ++y) {
            const int row = t->IsBottomUp() ? h - 1 - y : y;
            for (int i = 0; i < w * 4; ++i) {
                const size_t at = size_t(row * w * 4 + i);
                double v;
                if (half) {
                    uint16_t bits;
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
    uint32_t v = x * 73856093u ^ y * 19349663u ^ (p + 1) * 83492791u;
    v ^= v >> 13;
    v *= 0x5bd1e995u;
    return v ^ (v >> 15);
}

int32_t BytesPerSample(int32_t format)
{
    return format == NV_PIXFMT_YUV420P10 || format == NV_PIXFMT_YUV422P10 || format == NV_PIXFMT_P010 ? 2 : 1;
}

// Fills every plane with noise; 10-bit formats get 10-bit codes where the format keeps them.
void FillNoise(INvVideoFrame* frame, int32_t w, int32_t h)
{
    const int32_t format = frame->GetPixelFormat();
    SNvImagePlanes planes{};
    frame->GetPlanes(&planes);
    for (uint32_t p = 0; p < NvcPlaneCountOfPixFmt(format); ++p) {
        const uint32_t line = NvcGetLineInfoForImagePlane(format, uint32_t(w), p);
        const uint32_t rows = NvcGetActualHeightForImagePlane(format, uint32_t(h), p);
        for (uint32_t y = 0; y < rows; ++y) {
            uint8_t* r = planes.planes[p] + int64_t(y) * planes.pitches[p];
            if (BytesPerSample(format) == 2) {
                for (uint32_t x = 0; x < line / 2; ++x) {
                    uint16_t code = uint16_t(Noise(x, y, p) % 1024);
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

// The expected RGBA of pixel (x, y) of a host frame, in double precision.
void Reference(const SNvImagePlanes& planes, int32_t format, int x, int y, int32_t index, double gain,
               bool nonPremul, bool both16, double rgba[4])
{
    double gains[5];
    NvHostGpuCopierYuvToRgb(index, gains);
    const bool full = index >= 4;
    auto yuvToRgb = [&](double Y, double U, double V, bool tenBit) {
        const double yo = full ? 0.0 : tenBit ? 64.0 / 1023.0 : 16.0 / 255.0;
        const double co = tenBit ? 512.0 / 1023.0 : 128.0 / 255.0;
        Y -= yo;
        U -= co;
        V -= co;
        rgba[0] = (gains[0] * Y + gains[1] * V) * gain;
        rgba[1] = (gains[0] * Y - gains[2] * U - gains[3] * V) * gain;
        rgba[2] = (gains[0] * Y + gains[4] * U) * gain;
        rgba[3] = 1.0;
    };
    switch (format) {
    case NV_PIXFMT_YUV420P:
        yuvToRgb(Sample(planes, format, 0, x, y) / 255.0, Sample(planes, format, 1, x / 2, y / 2) / 255.0,
                 Sample(planes, format, 2, x / 2, y / 2) / 255.0, false);
        return;
    case NV_PIXFMT_YUYV422: {
        const uint8_t* r = planes.planes[0] + int64_t(y) * planes.pitches[0] + (x / 2) * 4;
        yuvToRgb(r[(x & 1) ? 2 : 0] / 255.0, r[1] / 255.0, r[3] / 255.0, false);
        return;
    }
    case NV_PIXFMT_NV12:
    case NV_PIXFMT_NV21: {
        const uint8_t* c = planes.planes[1] + int64_t(y / 2) * planes.pitches[1] + (x / 2) * 2;
        const double a = c[0] / 255.0, b = c[1] / 255.0;
        yuvToRgb(Sample(planes, format, 0, x, y) / 255.0, format == NV_PIXFMT_NV12 ? a : b,
                 format == NV_PIXFMT_NV12 ? b : a, false);
        return;
    }
    case NV_PIXFMT_YUV420P10:
    case NV_PIXFMT_YUV422P10: {
        const int cy = format == NV_PIXFMT_YUV420P10 ? y / 2 : y;
        // Unsigned 16-bit planes are rescaled to code / 1023; half-float ones read code / 1024.
        const double scale = both16 ? 1023.0 : 1024.0;
        yuvToRgb(Sample(planes, format, 0, x, y) / scale, Sample(planes, format, 1, x / 2, cy) / scale,
                 Sample(planes, format, 2, x / 2, cy) / scale, true);
        return;
    }
    case NV_PIXFMT_P010: {
        const uint8_t* c = planes.planes[1] + int64_t(y / 2) * planes.pitches[1] + (x / 2) * 4;
        uint16_t u, v;
        std::memcpy(&u, c, 2);
        std::memcpy(&v, c + 2, 2);
        // Unsigned 16-bit planes read v16 / 65535; half-float ones the exact 10-bit code.
        auto n = [both16](uint32_t v16) { return both16 ? v16 / 65535.0 : (v16 >> 6) / 1024.0; };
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
            nonPremul = false;
        } else {
            const uint8_t* p = r + x * 4;
            const int order[3][4] = {{0, 1, 2, 3}, {2, 1, 0, 3}, {1, 2, 3, 0}}; // RGBA, BGRA, ARGB
            const int* o = order[format == NV_PIXFMT_RGBA ? 0 : format == NV_PIXFMT_BGRA ? 1 : 2];
            for (int i = 0; i < 4; ++i)
                c[i] = p[o[i]] / 255.0;
        }
        for (int i = 0; i < 3; ++i)
            rgba[i] = c[i] * gain * (nonPremul ? c[3] : 1.0);
        rgba[3] = c[3];
    }
    }
}

// Compares an upload with the reference; 8-bit outputs within one code, half floats within one
// 8-bit code of the unclamped value (or 1/1023 for 10-bit sources).
void ExpectUpload(SCopierRig& rig, INvVideoFrame* in, INvVideoFrame* out, int32_t index, double gain,
                  bool nonPremul, const std::string& what)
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
    CNvComPtr<INvVideoFrame> eight;
    if ((format == NV_PIXFMT_YUV420P10 || format == NV_PIXFMT_YUV422P10) &&
        !rig.context->IsFeatureSupported(3)) {
        // Without half-float targets 10-bit planes are brought to 8 bits on the host first.
        eight = rig.HostFrame(NV_PIXFMT_YUV420P, pos.width, pos.height);
        SNvImagePlanes e{};
        eight->GetPlanes(&e);
        if (format == NV_PIXFMT_YUV420P10)
            NvcConvertYuv420P10ToYuv420P(&planes, &e, pos.width, pos.height);
        else
            NvcConvert10BitPlanarTo8Bit(&planes, &e, pos.width, pos.height);
        planes = e;
        format = NV_PIXFMT_YUV420P;
    }
    int failures = 0;
    for (int y = 0; y < pos.height && failures < 3; ++y)
        for (int x = 0; x < pos.width && failures < 3; ++x) {
            double ref[4];
            Reference(planes, format, x, y, index, gain, nonPremul, both16, ref);
            for (int c = 0; c < 4; ++c) {
                const double expected = half ? ref[c] : std::min(1.0, std::max(0.0, ref[c]));
                const double tolerance =
                    half ? 1.0 / 255.0 + std::fabs(expected) * 0.002 : 1.0 / 255.0 + 1e-9;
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
        const int32_t formats[] = {0, 1, 4, 5, 6, 7, 8, 9, 10, 11, 14, 15, 16};
        const int w = 35, h = 9;
        for (int32_t format : formats) {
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
                        if (format == NV_PIXFMT_P010 && !c->IsFeatureSupported(3)) {
                            EXPECT_EQ(rig.Copy(in.Get(), out.Get()), NV_E_FAIL) << what;
                            continue;
                        }
                        ASSERT_EQ(rig.Copy(in.Get(), out.Get()), NV_NOERROR) << what;
                        EXPECT_FALSE(out->GetTexture()->IsBottomUp()) << what;
                        ExpectUpload(rig, in.Get(), out.Get(), NvHostGpuCopierMatrixIndex(matrix, full), 1.0,
                                     false, what);
                    }
        }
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
            const bool half = c->GetTextureFormatCaps(ZEB_FORMAT_RGBA16F);
            auto out = rig.GpuFrame(half ? NV_PIXFMT_GPU_RGBA16F : NV_PIXFMT_GPU_RGBA8, s.w, s.h);
            if (s.format == NV_PIXFMT_P010 && !c->IsFeatureSupported(3))
                continue;
            ASSERT_EQ(rig.Copy(in.Get(), out.Get(), 1.5f), NV_NOERROR) << what;
            ExpectUpload(rig, in.Get(), out.Get(), 2 - 1, 1.5, false, what);
        }

        // Premultiplied RGBA into 8-bit with gain 1: no draw; with a gain, or marked non-premultiplied,
        // the shuffles run.
        auto rgba = rig.HostFrame(NV_PIXFMT_RGBA, 17, 5);
        FillNoise(rgba.Get(), 17, 5);
        auto out = rig.GpuFrame(NV_PIXFMT_GPU_RGBA8, 17, 5);
        const int draws = rig.Impl()->DrawCount();
        ASSERT_EQ(rig.Copy(rgba.Get(), out.Get()), NV_NOERROR);
        EXPECT_EQ(rig.Impl()->DrawCount(), draws);
        EXPECT_EQ(rig.Impl()->DirectUploadCount(), 1);
        ExpectUpload(rig, rgba.Get(), out.Get(), 2, 1.0, false, "direct");
        ASSERT_EQ(rig.Copy(rgba.Get(), out.Get(), 0.5f), NV_NOERROR);
        EXPECT_EQ(rig.Impl()->DrawCount(), draws + 1);
        EXPECT_EQ(rig.Impl()->DirectUploadCount(), 1);
        ExpectUpload(rig, rgba.Get(), out.Get(), 2, 0.5, false, "gain 0.5");
        rgba->SetProperty(NV_FRAME_PROPERTY_NON_PREMUL, CNvVariant(true));
        ASSERT_EQ(rig.Copy(rgba.Get(), out.Get()), NV_NOERROR);
        EXPECT_EQ(rig.Impl()->DrawCount(), draws + 2);
        ExpectUpload(rig, rgba.Get(), out.Get(), 2, 1.0, true, "non-premultiplied");
    });
}

namespace {

double HableRef(double x)
{
    return (x * (0.15 * x + 0.05) + 0.004) / (x * (0.15 * x + 0.5) + 0.06) - 0.0666667;
}

// A grey HLG signal e (R = G = B) in the working space, tone-mapped or not.
double HlgGreyToWorking(double e, bool toneMap)
{
    const double scene =
        e <= 0.5 ? e * e / 3.0 : (std::exp((e - 0.55991073) / 0.17883277) + 0.28466892) / 12.0;
    double lin = scene * 1000.0 * std::pow(scene, 0.2) / 100.0; // luma of a grey is the grey itself
    lin *= 1.6605 - 0.5876 - 0.0728;                            // a grey stays a grey (rows sum to ~1)
    if (toneMap)
        lin = HableRef(lin) / HableRef(10.0);
    return std::pow(std::max(lin, 0.0), 1.0 / 2.4);
}

} // namespace

TEST(HostGpuCopier, HlgIsToneMappedInto8BitOnly)
{
    VANTREL_REQUIRE_GL();
    OnRenderThread([](CZebContext* c) {
        SCopierRig rig(c);
        for (int level : {128, 200, 255}) {
            auto in = rig.HostFrame(NV_PIXFMT_YUV420P, 4, 2);
            SNvImagePlanes planes{};
            in->GetPlanes(&planes);
            for (int p = 0; p < 3; ++p) {
                for (int i = 0; i < (p ? 2 : 4); ++i) {
                    planes.planes[p][i] = p ? 128 : uint8_t(level);
                    if (p == 0)
                        planes.planes[p][planes.pitches[p] + i] = uint8_t(level);
                }
            }
            NvSetYuvColorSpace(in.Get(), 2, 1);
            in->SetProperty(NV_FRAME_PROPERTY_COLOR_TRANSFER, CNvVariant(int32_t(2)));
            auto sdr = rig.GpuFrame(NV_PIXFMT_GPU_RGBA8, 4, 2),
                 hdr = rig.GpuFrame(NV_PIXFMT_GPU_RGBA16F, 4, 2);
            ASSERT_EQ(rig.Copy(in.Get(), sdr.Get()), NV_NOERROR);
            ASSERT_EQ(rig.Copy(in.Get(), hdr.Get()), NV_NOERROR);
            const double e = level / 255.0;
            const double mapped = rig.ReadRgba(sdr.Get())[0], plain = rig.ReadRgba(hdr.Get())[0];
            EXPECT_LE(mapped, 1.0);
            EXPECT_NEAR(mapped, HlgGreyToWorking(e, true), 2.0 / 255.0) << level;
            EXPECT_NEAR(plain, HlgGreyToWorking(e, false), 0.01 * HlgGreyToWorking(e, false) + 1.0 / 255.0)
                << level;
            if (level == 255) {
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
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                for (int ch = 0; ch < 4; ++ch)
                    rgba[size_t((y * w + x) * 4 + ch)] = ch == 3 ? 255 : uint8_t(Noise(x / 2, y / 2, ch));
        auto source = rig.GpuFrame(NV_PIXFMT_GPU_RGBA8, w, h);
        ASSERT_TRUE(c->UploadTextureImage(source->GetTexture(), rgba.data(), w * 4, 0, 0, w, h, 0, 0));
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
                    const uint8_t* p = &rgba[size_t((y * w + x) * 4)];
                    const double r = p[0] / 255.0, g = p[1] / 255.0, b = p[2] / 255.0;
                    const double yo = full ? 0.0 : tenBit ? 64.0 / 1023.0 : 16.0 / 255.0;
                    const double co = tenBit ? 512.0 / 1023.0 : 128.0 / 255.0;
                    double v = plane == 0   ? k[0] * r + k[1] * g + k[2] * b + yo
                               : plane == 1 ? -k[3] * r - k[4] * g + k[5] * b + co
                                            : k[6] * r - k[7] * g - k[8] * b + co;
                    v = std::min(1.0, std::max(0.0, v));
                    return int(std::floor(v * (tenBit ? 1023.0 : 255.0) + 0.5));
                };
                for (int32_t format : {0, 1, 14, 15, 16}) {
                    const std::string what =
                        "format " + std::to_string(format) + " index " + std::to_string(index);
                    auto out = rig.HostFrame(format, w, h);
                    NvSetYuvColorSpace(out.Get(), matrix, full);
                    ASSERT_EQ(rig.Copy(source.Get(), out.Get()), NV_NOERROR) << what;
                    SNvImagePlanes planes{};
                    out->GetPlanes(&planes);
                    const bool tenBit = BytesPerSample(format) == 2;
                    int failures = 0;
                    for (int y = 0; y < h && failures < 3; ++y)
                        for (int x = 0; x < w && failures < 3; ++x) {
                            int got[3];
                            if (format == 1) {
                                const uint8_t* r = planes.planes[0] + y * planes.pitches[0] + (x / 2) * 4;
                                got[0] = r[(x & 1) ? 2 : 0], got[1] = r[1], got[2] = r[3];
                            } else if (format == 16) {
                                got[0] = int(Sample(planes, format, 0, x, y) >> 6);
                                const uint8_t* cr =
                                    planes.planes[1] + (y / 2) * planes.pitches[1] + (x / 2) * 4;
                                uint16_t u, v;
                                std::memcpy(&u, cr, 2);
                                std::memcpy(&v, cr + 2, 2);
                                got[1] = u >> 6, got[2] = v >> 6;
                            } else {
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
        ASSERT_EQ(rig.Copy(upload.Get(), rendered.Get(), 0.999f), NV_NOERROR); // a drawn upload
        auto back = rig.HostFrame(NV_PIXFMT_RGBA, w, h);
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

TEST(HostGpuCopier, RefusalsAndTheirMessages)
{
    VANTREL_REQUIRE_GL();
    OnRenderThread([](CZebContext* c) {
        SCopierRig rig(c);
        auto gpuA = rig.GpuFrame(12, 8, 8), gpuB = rig.GpuFrame(12, 8, 8);
        auto host422 = rig.HostFrame(NV_PIXFMT_YUV422P, 8, 8), hostA = rig.HostFrame(0, 8, 8),
             hostB = rig.HostFrame(0, 8, 8);
        CapturedStderr err;
        EXPECT_EQ(rig.Copy(gpuA.Get(), gpuB.Get()), NV_E_INVALID_ARGUMENT);
        EXPECT_TRUE(err.Take().contains("Both input and output frames are GPU frame!"));
        EXPECT_EQ(rig.Copy(hostA.Get(), hostB.Get()), NV_E_INVALID_ARGUMENT);
        EXPECT_TRUE(err.Take().contains("Both input and output frames are host frame!"));
        EXPECT_EQ(rig.Copy(gpuA.Get(), host422.Get()), NV_E_INVALID_ARGUMENT);
        EXPECT_TRUE(err.Take().contains("Can't upload host frame(pixfmt=2)!"));
        // YUV422P is not an accepted input.
        EXPECT_EQ(rig.Copy(host422.Get(), gpuA.Get()), NV_E_INVALID_ARGUMENT);
        // "hdr-info" shorter than two floats is ignored, never read past its end.
        hostA->SetProperty(NV_FRAME_PROPERTY_COLOR_TRANSFER, CNvVariant(int32_t(1)));
        hostA->SetProperty(NV_FRAME_PROPERTY_HDR_INFO, CNvVariant(CNvByteArray("\x01\x02\x03", 3)));
        EXPECT_EQ(rig.Copy(hostA.Get(), gpuA.Get()), NV_NOERROR);
    });
}

namespace {

QByteArray CapsLine(CZebContext* c)
{
    return QByteArray("copier caps: r8=") + (c->GetTextureFormatCaps(ZEB_FORMAT_R8) ? "1" : "0") +
           " rg8=" + (c->GetTextureFormatCaps(ZEB_FORMAT_RG8) ? "1" : "0") +
           " r16=" + (c->GetTextureFormatCaps(ZEB_FORMAT_R16) ? "1" : "0") +
           " rg16=" + (c->GetTextureFormatCaps(ZEB_FORMAT_RG16) ? "1" : "0") +
           " half=" + (c->GetTextureFormatCaps(ZEB_FORMAT_RGBA16F) ? "1" : "0") +
           " render-half=" + (c->IsFeatureSupported(3) ? "1" : "0");
}

} // namespace

// Run by FallbackFormatsUnderReducedDrivers with a driver made to hide texture formats.
TEST(HostGpuCopier, DISABLED_FallbackChild)
{
    VANTREL_REQUIRE_GL();
    OnRenderThread([](CZebContext* c) { std::printf("%s\n", CapsLine(c).constData()); });
}

TEST(HostGpuCopier, FallbackFormatsUnderReducedDrivers)
{
    VANTREL_REQUIRE_GL();
    struct
    {
        const char* version;
        const char* extensions;
        const char* caps;
    } drivers[] = {
        // GL 2.1 without RG and 16-bit normalised textures: luminance planes for R8/RG8, 10-bit
        // planar brought to 8 bits on the host, P010 refused, no half-float frames. (Mesa offers
        // no way to keep half floats while hiding R16/RG16: desktop GL 3 has both by version.)
        {"2.1", "-GL_ARB_texture_rg -GL_EXT_texture_norm16", "r8=0 rg8=0 r16=0 rg16=0 half=0 render-half=0"},
    };
    for (const auto& d : drivers) {
        QProcess child;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("MESA_GL_VERSION_OVERRIDE", d.version);
        env.insert("MESA_EXTENSION_OVERRIDE", d.extensions);
        child.setProcessEnvironment(env);
        child.setProcessChannelMode(QProcess::MergedChannels);
        child.start(
            QCoreApplication::applicationFilePath(),
            {"--gtest_also_run_disabled_tests",
             "--gtest_filter=HostGpuCopier.DISABLED_FallbackChild:HostGpuCopier.Uploads*:HostGpuCopier.Odd*:"
             "HostGpuCopier.Downloads*:HostGpuCopier.Refusals*"});
        ASSERT_TRUE(child.waitForFinished(300000));
        const QByteArray output = child.readAll();
        EXPECT_EQ(child.exitCode(), 0) << d.extensions << "\n" << output.right(4000).constData();
        EXPECT_TRUE(output.contains(d.caps)) << d.extensions << "\n" << output.left(2000).constData();
    }
}

namespace {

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
    ASSERT_EQ(decoded->GetPixelFormat(), NV_PIXFMT_YUV420P);

    OnRenderThread([&](CZebContext* c) {
        SCopierRig rig(c);
        auto gpu = rig.GpuFrame(NV_PIXFMT_GPU_RGBA8, 1920, 1080);
        auto back = rig.HostFrame(NV_PIXFMT_YUV420P, 1920, 1080);
        NvCopyYuvColorSpace(decoded.Get(), back.Get());
        ASSERT_EQ(rig.Copy(decoded.Get(), gpu.Get()), NV_NOERROR);
        ASSERT_EQ(rig.Copy(gpu.Get(), back.Get()), NV_NOERROR);
        SNvImagePlanes a{}, b{};
        decoded->GetPlanes(&a);
        back->GetPlanes(&b);
        const double psnr = Psnr(a, b, 1920, 1080);
        EXPECT_GT(psnr, 45.0);
    });
    decoded.Reset();
    reader.Reset();
    factory.Reset();
    interruption->Release();
    context->Release();
}
