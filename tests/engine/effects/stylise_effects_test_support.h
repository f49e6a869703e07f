#pragma once
// Shared by the tests of the stylise and distortion members (vortex, echo, LUT, mid-tones, colour
// remap, distortion, line colour): half-float pictures written as they are, the failures every
// single-pass member meets the same way (each copies the input and fails), the lifetime of the two
// program variants, and the render without a current context.

#include "engine/effects/nv_detail_effect_support.h"
#include "engine/effects/nv_effect_context.h"
#include "engine/effects/nv_gpu_image_effect_helpers.h"
#include "tests/engine/effects/detail_effects_test_support.h"
#include "tests/support/capture_stderr.h"
#include "tests/support/kv_lut_file.h"

#include <QFile>
#include <QString>
#include <QtEndian>
#include <gtest/gtest.h>

#include <functional>

#include <cstring>
#include <vector>

namespace vantrel::test {
inline namespace stylise_effects {

// A smooth, partly transparent, premultiplied picture: neighbouring texels differ little, so a
// sample that lands one texel off changes a value by a few 8-bit steps at most.
inline SPicture Smooth(int w, int h)
{
    SPicture p = Solid(w, h, {});
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const double u = double(x) / (w - 1), v = double(y) / (h - 1);
            const double a = x < w / 6 ? 0.5 : 1.0;
            p.at(x, y) = {u * a, v * a, (0.5 + 0.4 * std::sin(3.0 * (u + v))) * a, a};
        }
    return Quantised(p);
}

// Writes the picture's values unrounded (beyond 1 too) into a half-float frame, top row first;
// bottomUp stores it the other way round through a copy, as rendered frames are.
inline CNvComPtr<INvVideoFrame> HalfPictureFrame(SDetailRig& rig, const SPicture& p, bool bottomUp)
{
    CNvComPtr<INvVideoFrame> top = GpuFrame(rig.manager.Get(), NV_PIXFMT_GPU_RGBA16F, Geo(p.width, p.height));
    std::vector<qfloat16> halves;
    for (const SRgba& px : p.px)
        for (int ch = 0; ch < 4; ++ch)
            halves.push_back(qfloat16(float(px[ch])));
    EXPECT_TRUE(rig.context->UploadTextureImage(top->GetTexture(), halves.data(), p.width * 8, 0, 0, p.width,
                                                p.height, 0, 0));
    if (!bottomUp)
        return top;
    CNvComPtr<INvVideoFrame> f = GpuFrame(rig.manager.Get(), NV_PIXFMT_GPU_RGBA16F, Geo(p.width, p.height));
    NvCopyGpuVideoFrame(top.Get(), f.Get(), rig.manager.Get());
    return f;
}

class CNoPipelinesResourceManager : public CFakeResourceManager
{
public:
    CNoPipelinesResourceManager() : CFakeResourceManager(0) {}
    CNvCommonPipelines* GetCommonPipelines() override { return nullptr; }

protected:
    ~CNoPipelinesResourceManager() override = default;
};

// Renders into an output of the input's size pre-filled with the sentinel, with an effect context.
inline NvResult RenderWithContext(SDetailRig& rig, INvVideoFrame* in, const SettingsFill& fill,
                                  int32_t outFormat, SPicture* result, INvEffectContext* effectContext)
{
    const SZebSize size = in->GetTexture()->Size();
    CNvComPtr<INvVideoFrame> out = GpuFrame(rig.manager.Get(), outFormat, Geo(size.width, size.height));
    rig.Sentinel(out.Get());
    CNvComPtr<INvEffectSettings> s = rig.Settings(fill);
    INvVideoFrame* inputs[1] = {in};
    const NvResult r = rig.effect->Render(inputs, 1, out.Get(), s.Get(), effectContext, 0);
    if (result)
        *result = ReadBack(rig.context, out.Get());
    return r;
}

// Hands out frames from the inner allocator, counting the requests, and fails the failAt-th
// (counting from 0).
class CCountingAllocator : public CNvLightUnknown, public INvVideoFrameAllocator
{
public:
    NV_DECLARE_IUNKNOWN
    explicit CCountingAllocator(INvVideoFrameAllocator* inner) : m_inner(inner) {}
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
    ~CCountingAllocator() override = default;

private:
    CNvComPtr<INvVideoFrameAllocator> m_inner;
};

using EffectFactory = NvResult (*)(const CNvByteArray&, INvVideoEffectResourceManager*, uint8_t,
                                   INvVideoEffect**);

// A pass that cannot be drawn never leaves a stale pooled texture behind: a uniform buffer that
// cannot be mapped and a program that cannot be built copy the input and fail; a busy command
// buffer and missing common pipelines fail (logged). Afterwards the effect renders again.
inline void ExpectSkippedDrawsCopyTheInputAndFail(CZebContext* c, SDetailRig& rig, EffectFactory create,
                                                  const char* name, const SettingsFill& fill,
                                                  const char* fragmentShader, bool mapsUniforms = true,
                                                  INvEffectContext* effectContext = nullptr)
{
    const SPicture picture = Smooth(12, 8);
    CNvComPtr<INvVideoFrame> in = rig.Frame(picture);
    SPicture got;
    if (mapsUniforms) {
        CapturedStderr err;
        NvFailGpuBufferWritesForTests(1);
        EXPECT_EQ(RenderWithContext(rig, in.Get(), fill, NV_PIXFMT_GPU_RGBA8, &got, effectContext), NV_E_FAIL)
            << name;
        NvFailGpuBufferWritesForTests(0);
        EXPECT_TRUE(err.Take().contains("Failed to map the")) << name;
        EXPECT_EQ(Compare(got, picture, 0.5 / 255, "copied on a failed mapping"), 0) << name;
    }
    {
        CNvComPtr<INvVideoFrame> real = GpuFrame(rig.manager.Get(), NV_PIXFMT_GPU_RGBA8, Geo(12, 8));
        auto thief = CNvComPtr<CCommandThiefFrame>::Adopt(new CCommandThiefFrame(real.Get(), c));
        CNvComPtr<INvEffectSettings> s = rig.Settings(fill);
        INvVideoFrame* inputs[1] = {in.Get()};
        CapturedStderr err;
        const NvResult r = rig.effect->Render(inputs, 1, thief.Get(), s.Get(), effectContext, 0);
        ASSERT_TRUE(thief->Stolen());
        c->EndCommandEncoding();
        EXPECT_EQ(r, NV_E_FAIL) << name;
        // The pass cannot begin (or a table cannot go up before it): either way a logged failure.
        EXPECT_FALSE(err.Take().isEmpty()) << name;
    }
    {
        rig.effect->CleanupRenderer();
        CapturedStderr err;
        NvHideShaderForTests(QString::fromLatin1(fragmentShader));
        EXPECT_EQ(RenderWithContext(rig, in.Get(), fill, NV_PIXFMT_GPU_RGBA8, &got, effectContext), NV_E_FAIL)
            << name;
        NvHideShaderForTests(QString());
        EXPECT_TRUE(err.Take().contains(fragmentShader)) << name;
        EXPECT_EQ(Compare(got, picture, 0.5 / 255, "copied without a program"), 0) << name;
        rig.effect->CleanupRenderer();
    }
    {
        auto bare = CNvComPtr<CNoPipelinesResourceManager>::Adopt(new CNoPipelinesResourceManager());
        bare->gpuAllocator = rig.manager->gpuAllocator;
        CNvComPtr<INvVideoEffect> effect;
        ASSERT_EQ(create(name, bare.Get(), 1, effect.ReleaseAndGetAddressOf()), NV_NOERROR);
        CNvComPtr<INvVideoFrame> out = GpuFrame(rig.manager.Get(), NV_PIXFMT_GPU_RGBA8, Geo(12, 8));
        CNvComPtr<INvEffectSettings> s;
        ASSERT_EQ(effect->CreateEffectSettings(s.ReleaseAndGetAddressOf()), NV_NOERROR);
        fill(s.Get());
        CNvComPtr<INvEffectContext> ownContext;
        if (effectContext) {
            ASSERT_EQ(effect->CreateEffectContext(0, ownContext.ReleaseAndGetAddressOf()), NV_NOERROR);
        }
        INvVideoFrame* inputs[1] = {in.Get()};
        CapturedStderr err;
        EXPECT_EQ(effect->Render(inputs, 1, out.Get(), s.Get(), ownContext.Get(), 0), NV_E_FAIL) << name;
        EXPECT_TRUE(err.Take().contains("No common pipelines")) << name;
        effect.Reset();
    }
    EXPECT_EQ(RenderWithContext(rig, in.Get(), fill, NV_PIXFMT_GPU_RGBA8, nullptr, effectContext), NV_NOERROR)
        << name;
    EXPECT_EQ(GlErrors(), 0);
}

// The half-float program is built on the first half-float frame and kept: with its shader hidden
// before that frame the render fails, once built it renders without the shader until the renderer
// is cleaned up, and after the clean-up it is built again.
inline void ExpectHalfFloatProgramBuiltOnceOnFirstUse(SDetailRig& rig, const SettingsFill& fill,
                                                      const char* fragmentShader,
                                                      INvEffectContext* effectContext = nullptr)
{
    CNvComPtr<INvVideoFrame> in = rig.Frame(Smooth(12, 8));
    rig.effect->CleanupRenderer();
    ASSERT_EQ(RenderWithContext(rig, in.Get(), fill, NV_PIXFMT_GPU_RGBA8, nullptr, effectContext),
              NV_NOERROR);
    const QString shader = QString::fromLatin1(fragmentShader);
    {
        CapturedStderr err;
        NvHideShaderForTests(shader);
        EXPECT_EQ(RenderWithContext(rig, in.Get(), fill, NV_PIXFMT_GPU_RGBA16F, nullptr, effectContext),
                  NV_E_FAIL)
            << "the half-float program is not built ahead of its first frame";
        NvHideShaderForTests(QString());
    }
    ASSERT_EQ(RenderWithContext(rig, in.Get(), fill, NV_PIXFMT_GPU_RGBA16F, nullptr, effectContext),
              NV_NOERROR);
    NvHideShaderForTests(shader);
    EXPECT_EQ(RenderWithContext(rig, in.Get(), fill, NV_PIXFMT_GPU_RGBA16F, nullptr, effectContext),
              NV_NOERROR)
        << "kept, not rebuilt";
    EXPECT_EQ(RenderWithContext(rig, in.Get(), fill, NV_PIXFMT_GPU_RGBA8, nullptr, effectContext), NV_NOERROR)
        << "kept, not rebuilt";
    NvHideShaderForTests(QString());
    rig.effect->CleanupRenderer();
    EXPECT_EQ(RenderWithContext(rig, in.Get(), fill, NV_PIXFMT_GPU_RGBA16F, nullptr, effectContext),
              NV_NOERROR)
        << "after the clean-up";
}

// Without a current render context the render fails with 0x8666600E, before and after the renderer
// was set up. Ends the test's use of the context for drawing.
inline void ExpectNoContextFails(CZebContext* c, SDetailRig& rig, const SettingsFill& fill,
                                 INvEffectContext* effectContext = nullptr)
{
    CNvComPtr<INvVideoFrame> in = rig.Frame(Smooth(12, 8));
    CNvComPtr<INvVideoFrame> out = GpuFrame(rig.manager.Get(), NV_PIXFMT_GPU_RGBA8, Geo(12, 8));
    CNvComPtr<INvEffectSettings> s = rig.Settings(fill);
    INvVideoFrame* inputs[1] = {in.Get()};
    rig.effect->CleanupRenderer();
    c->DoneCurrent();
    const NvResult fresh = rig.effect->Render(inputs, 1, out.Get(), s.Get(), effectContext, 0);
    ASSERT_TRUE(c->MakeCurrent());
    EXPECT_EQ(fresh, NV_E_NO_RENDER_CONTEXT);
    ASSERT_EQ(rig.effect->Render(inputs, 1, out.Get(), s.Get(), effectContext, 0), NV_NOERROR);
    c->DoneCurrent();
    const NvResult ready = rig.effect->Render(inputs, 1, out.Get(), s.Get(), effectContext, 0);
    ASSERT_TRUE(c->MakeCurrent());
    EXPECT_NE(ready, NV_NOERROR);
}

} // namespace stylise_effects
} // namespace vantrel::test
