#pragma once
// Shared by the looks' golden tests (colour looks, lens remaps, fringes, grain, sparkle, texture and
// frame-rearranging effects): test pictures, wrapped bilinear sampling, PSNR, resource managers and
// allocators that fail on purpose, and the check that a failing pass copies its input and says so.

#include "engine/effects/nv_detail_effect_support.h"
#include "engine/effects/nv_gpu_image_effect_helpers.h"
#include "engine/effects/nv_video_effect_registry.h"
#include "engine/media/frames/nv_host_video_frame.h"
#include "tests/engine/effects/colour_basic_reference.h"
#include "tests/engine/effects/detail_effects_test_support.h"
#include "tests/support/capture_stderr.h"

#include <gtest/gtest.h>

#include <QString>

namespace vantrel::test {
inline namespace looks {

// A smooth premultiplied picture, a fifth of its columns half transparent and one fully transparent.
inline SPicture Looks(int w, int h)
{
    SPicture p = Solid(w, h, {});
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const SVec3 hue = HueColour(360.0 * (x + 0.5) / w);
            const double a = x == 1 ? 0.0 : x % 5 == 0 ? 0.5 : 1.0;
            SRgba c;
            for (int ch = 0; ch < 3; ++ch)
                c[ch] = (0.15 + 0.7 * (y + 0.5) / h) * (0.35 + 0.65 * hue[size_t(ch)]) * a;
            c.a = a;
            p.at(x, y) = c;
        }
    return Quantised(p);
}

// Hands out frames from the inner allocator until the failAt-th request (counting from 0).
class CFailingAllocator : public CNvLightUnknown, public INvVideoFrameAllocator
{
public:
    NV_DECLARE_IUNKNOWN
    explicit CFailingAllocator(INvVideoFrameAllocator* inner) : m_inner(inner) {}
    NvResult AllocateVideoFrame(int32_t format, const SNvImagePosition* position, const SNvRational* par,
                                const SNvRational* proxy, int32_t rotation, INvVideoFrame** out) override
    {
        if (requests++ == failAt)
            return NV_E_FAIL;
        return m_inner->AllocateVideoFrame(format, position, par, proxy, rotation, out);
    }
    NvResult Cleanup() override { return m_inner->Cleanup(); }
    NvResult Shutdown() override { return m_inner->Shutdown(); }
    void PrintDebugInfo() override {}

    int requests = 0;
    int failAt = -1;

protected:
    ~CFailingAllocator() override = default;

private:
    CNvComPtr<INvVideoFrameAllocator> m_inner;
};

// The host allocator and the GPU-to-host copier the mean-luma download goes through.
inline void EquipForDownload(SDetailRig& rig)
{
    EXPECT_EQ(NvCreateHostVideoFrameAllocator(1, rig.manager->hostAllocator.ReleaseAndGetAddressOf()), NV_NOERROR);
    EXPECT_EQ(NvCreateVideoEffect("host_gpu_copier", rig.manager.Get(), true,
                                  rig.manager->hostGpuCopier.ReleaseAndGetAddressOf()),
              NV_NOERROR);
}

// A shader that is missing and a uniform buffer that cannot be mapped: each logged, the input
// copied and the render failed; afterwards the effect renders again.
inline void ExpectFailuresCopyTheInput(SDetailRig& rig, const SettingsFill& fill, const char* fragmentShader)
{
    const SPicture picture = Looks(12, 8);
    CNvComPtr<INvVideoFrame> in = rig.Frame(picture);
    SPicture got;
    {
        CapturedStderr err;
        NvFailGpuBufferWritesForTests(1);
        EXPECT_EQ(rig.Render(in.Get(), fill, NV_PIXFMT_GPU_RGBA8, &got), NV_E_FAIL);
        NvFailGpuBufferWritesForTests(0);
        EXPECT_TRUE(err.Take().contains("Failed to map the uniform buffer")) << fragmentShader;
        EXPECT_EQ(Compare(got, picture, 0.5 / 255, "copied on a failed mapping"), 0) << fragmentShader;
    }
    {
        rig.effect->CleanupRenderer();
        CapturedStderr err;
        NvHideShaderForTests(QString::fromLatin1(fragmentShader));
        EXPECT_EQ(rig.Render(in.Get(), fill, NV_PIXFMT_GPU_RGBA8, &got), NV_E_FAIL);
        NvHideShaderForTests(QString());
        EXPECT_TRUE(err.Take().contains(fragmentShader));
        EXPECT_EQ(Compare(got, picture, 0.5 / 255, "copied without a program"), 0) << fragmentShader;
        rig.effect->CleanupRenderer();
    }
    EXPECT_EQ(rig.Render(in.Get(), fill, NV_PIXFMT_GPU_RGBA8, nullptr), NV_NOERROR);
    EXPECT_EQ(GlErrors(), 0);
}

class CNoPipelinesManager : public CFakeResourceManager
{
public:
    CNoPipelinesManager() : CFakeResourceManager(0) {}
    CNvCommonPipelines* GetCommonPipelines() override { return nullptr; }

protected:
    ~CNoPipelinesManager() override = default;
};

// A texel index under a sampler address mode: 0 clamp to edge, 1 repeat, 2 mirrored repeat.
inline int Address(int i, int n, int mode)
{
    if (mode == 0)
        return std::clamp(i, 0, n - 1);
    if (mode == 1)
        return ((i % n) + n) % n;
    const int m = ((i % (2 * n)) + 2 * n) % (2 * n);
    return m < n ? m : 2 * n - 1 - m;
}

inline SRgba WrapSample(const SPicture& p, double u, double v, int mode)
{
    const double fx = u * p.width - 0.5, fy = v * p.height - 0.5;
    const int x0 = int(std::floor(fx)), y0 = int(std::floor(fy));
    const double tx = fx - x0, ty = fy - y0;
    auto at = [&](int x, int y) { return p.at(Address(x, p.width, mode), Address(y, p.height, mode)); };
    SRgba r;
    for (int ch = 0; ch < 4; ++ch)
        r[ch] = (at(x0, y0)[ch] * (1 - tx) + at(x0 + 1, y0)[ch] * tx) * (1 - ty) +
                (at(x0, y0 + 1)[ch] * (1 - tx) + at(x0 + 1, y0 + 1)[ch] * tx) * ty;
    return r;
}

// Smooth colours in every channel, opaque, so that resampling is checked away from sharp edges.
inline SPicture Smooth(int w, int h)
{
    SPicture p = Solid(w, h, {});
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const double u = (x + 0.5) / w, v = (y + 0.5) / h;
            p.at(x, y) = {0.1 + 0.8 * u, 0.1 + 0.8 * v, 0.5 + 0.4 * std::sin(6.0 * u + 3.0 * v), 1};
        }
    return Quantised(p);
}

inline double Psnr(const SPicture& a, const SPicture& b, int margin)
{
    double sum = 0;
    int n = 0;
    for (int y = margin; y < a.height - margin; ++y)
        for (int x = margin; x < a.width - margin; ++x)
            for (int ch = 0; ch < 3; ++ch) {
                const double d = a.at(x, y)[ch] - b.at(x, y)[ch];
                sum += d * d;
                ++n;
            }
    return sum == 0 ? 100 : 10 * std::log10(1.0 / (sum / n));
}

} // namespace looks
} // namespace vantrel::test
