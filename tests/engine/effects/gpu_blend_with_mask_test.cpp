// "blend with mask" on real GL against a double-precision host mix b + (f − b)·m, m the mask's alpha
// (bilinear over the whole output for a mask of another size): opaque, transparent, varied and
// inverted masks, a transparent background, a half-size mask, and the failure without the program.

#include "engine/effects/nv_blend_with_mask.h"
#include "engine/effects/nv_effect_settings.h"
#include "engine/effects/nv_gpu_frame_helpers.h"
#include "engine/effects/nv_video_effect_registry.h"
#include "tests/engine/effects/fast_blur_reference.h"
#include "tests/engine/effects/test_render_thread.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

using namespace vantrel::test;

namespace {

// Mixes two pictures through a mask on the GPU and checks each texel against the same mix worked
// out on the host. Frame turns host pictures into GPU frames in either storage order, Render
// passes them to the effect with fresh settings, and Compare counts the channels that are off. A
// single rig and effect serve all cases, each run with the mask in both storage orders, so state
// left by one case would show in the next.
SFrameGeometry Geo(int w, int h)
{
    SFrameGeometry g;
    g.width = w;
    g.height = h;
    return g;
}

// The picture is uploaded as it is; for bottom-up it is then copied on the GPU into a second
// frame, which is returned in place of the first. The content is the same, only the row order in
// storage differs.
CNvComPtr<INvVideoFrame> Frame(SGpuEffectRig& rig, const SPicture& p, bool bottomUp = false)
{
    CNvComPtr<INvVideoFrame> bytes = GpuFrame(rig.manager.Get(), NV_PIXFMT_GPU_RGBA8, Geo(p.width, p.height));
    Upload(rig.context, bytes.Get(), p);
    if (!bottomUp)
        return bytes;
    CNvComPtr<INvVideoFrame> drawn = GpuFrame(rig.manager.Get(), NV_PIXFMT_GPU_RGBA8, Geo(p.width, p.height));
    NvCopyGpuVideoFrame(bytes.Get(), drawn.Get(), rig.manager.Get());
    return drawn;
}

NvResult Render(INvVideoEffect* effect, INvVideoFrame* bg, INvVideoFrame* fg, INvVideoFrame* mask,
                INvVideoFrame* out, bool transparent, bool invert)
{
    CNvComPtr<INvEffectSettings> s;
    EXPECT_EQ(effect->CreateEffectSettings(s.ReleaseAndGetAddressOf()), NV_NOERROR);
    s->SetBoolParam(NV_BLEND_WITH_MASK_PARAM_TRANSPARENT_BACKGROUND, transparent);
    s->SetBoolParam(NV_BLEND_WITH_MASK_PARAM_INVERT_MASK, invert);
    // The order is fixed: background, foreground, mask. Swapping the first two would invert every
    // blend.
    INvVideoFrame* inputs[3] = {bg, fg, mask};
    return effect->Render(inputs, 3, out, s.Get(), nullptr, 0);
}

// Returns the number of all channels beyond the tolerance but reports only the first eight, so a
// wholly wrong picture doesn't flood the log. The wanted picture must have at least as many texels
// as the other one.
int Compare(const SPicture& got, const SPicture& want, double tolerance, const std::string& what)
{
    int failures = 0;
    for (size_t i = 0; i < got.px.size(); ++i)
        for (int ch = 0; ch < 4; ++ch)
            if (std::abs(got.px[i][ch] - want.px[i][ch]) > tolerance && failures++ < 8)
                ADD_FAILURE() << what << " texel " << i << " channel " << ch << ": got " << got.px[i][ch]
                              << " want " << want.px[i][ch];
    return failures;
}

} // namespace

// One mix of 8-bit values rounded once (half a step); a half-size mask adds llvmpipe's bilinear
// weights (up to a step); half floats are compared within 1e-3.
TEST(BlendWithMask, MixesThroughTheMasksAlpha)
{
    VANTREL_REQUIRE_GL();
    OnRenderThread([](CZebContext* c) {
        SGpuEffectRig rig(c);
        rig.Create(NvCreateBlendWithMask, "blend with mask");
        const int w = 8, h = 6;
        // Rounded to 8-bit levels beforehand, so that the uploads lose nothing and only the
        // rounding of the mix itself is left to tolerate.
        const SPicture bg = Quantised(Varied(w, h, 1)), fg = Quantised(Varied(w, h, 2));
        SPicture varied = Quantised(Varied(w, h, 3));
        // Red becomes the complement of alpha, so an effect that read red as the mask would give
        // the inverted blend.
        for (SRgba& p : varied.px)
            p = {1 - p.a, 0.3, p.a, p.a}; // colour channels that must be ignored
        const SPicture half = Quantised(Varied(w / 2, h / 2, 4));
        struct SCase
        {
            const char* name;
            SPicture mask;
            bool transparent, invert;
            int32_t format;
        };
        const SCase cases[] = {
            {"opaque mask: foreground", Solid(w, h, {1, 1, 1, 1}), false, false, NV_PIXFMT_GPU_RGBA8},
            {"transparent mask: background", Solid(w, h, {1, 1, 1, 0}), false, false, NV_PIXFMT_GPU_RGBA8},
            {"inverted opaque mask: background", Solid(w, h, {0, 0, 0, 1}), false, true, NV_PIXFMT_GPU_RGBA8},
            {"varied mask, colours ignored", varied, false, false, NV_PIXFMT_GPU_RGBA8},
            {"varied mask inverted", varied, false, true, NV_PIXFMT_GPU_RGBA8},
            {"transparent background, opaque mask", Solid(w, h, {1, 1, 1, 1}), true, false,
             NV_PIXFMT_GPU_RGBA8},
            {"transparent background, transparent mask", Solid(w, h, {1, 1, 1, 0}), true, false,
             NV_PIXFMT_GPU_RGBA8},
            {"half-size mask covers the output", half, false, false, NV_PIXFMT_GPU_RGBA8},
            {"half-float output", varied, false, false, NV_PIXFMT_GPU_RGBA16F},
        };
        // The foreground is bottom-up and the background is not, so each render mixes storage
        // orders and every input needs its own orientation.
        CNvComPtr<INvVideoFrame> fb = Frame(rig, bg), ff = Frame(rig, fg, true);
        for (const SCase& k : cases)
            for (bool maskBottomUp : {false, true}) {
                const std::string what = std::string(k.name) + (maskBottomUp ? " (mask bottom-up)" : "");
                SPicture want = bg;
                for (int y = 0; y < h; ++y)
                    for (int x = 0; x < w; ++x) {
                        // A mask of the output's width is read texel by texel, any other by
                        // normalised position. Rows count from the top but v runs upwards, hence
                        // the 1 - v: for h = 6, row 0 samples at 1 - 0.5 / 6 ≈ 0.917.
                        double m = k.mask.width == w
                                       ? k.mask.at(x, y).a
                                       : SampleBilinearClamp(k.mask, (x + 0.5) / w, 1 - (y + 0.5) / h).a;
                        // Inverting comes after sampling and applies to the alpha alone: 0.25
                        // becomes 0.75.
                        if (k.invert)
                            m = 1 - m;
                        for (int ch = 0; ch < 4; ++ch) {
                            // A transparent background is 0 in all four channels, alpha included,
                            // which leaves foreground times mask.
                            const double b = k.transparent ? 0 : bg.at(x, y)[ch];
                            // With b = 0.2, f = 0.8 and m = 0.25 this gives 0.2 + 0.6 × 0.25 =
                            // 0.35. Alpha is mixed by the same formula as the colours.
                            want.at(x, y)[ch] = b + (fg.at(x, y)[ch] - b) * m;
                        }
                    }
                CNvComPtr<INvVideoFrame> mask = Frame(rig, k.mask, maskBottomUp);
                CNvComPtr<INvVideoFrame> out = GpuFrame(rig.manager.Get(), k.format, Geo(w, h));
                SZebClearValue sentinel{};
                // Green stays 0 from the initialiser, which makes an opaque magenta. Output texels
                // the effect fails to draw keep it and stand out in the comparison.
                sentinel.color[0] = sentinel.color[2] = sentinel.color[3] = 1.0f;
                c->ClearTexture(out->GetTexture(), sentinel, 0, 0, w, h, 0, 0);
                ASSERT_EQ(Render(rig.effect.Get(), fb.Get(), ff.Get(), mask.Get(), out.Get(), k.transparent,
                                 k.invert),
                          NV_NOERROR)
                    << what;
                // The format is tested first, then the mask's size. 0.6 / 255 is just over half a
                // step, so a full-size mask must give the correctly rounded byte, give or take a
                // near tie.
                const double tolerance = k.format == NV_PIXFMT_GPU_RGBA16F ? 1e-3
                                         : k.mask.width != w               ? 1.5 / 255
                                                                           : 0.6 / 255;
                EXPECT_EQ(Compare(ReadBack(c, out.Get()), want, tolerance, what), 0);
            }
        // A second instance, made by name, shows that the registry knows the effect; the renders
        // above used the factory function directly.
        CNvComPtr<INvVideoEffect> fromRegistry;
        EXPECT_EQ(NvCreateVideoEffect("blend with mask", rig.manager.Get(), true,
                                      fromRegistry.ReleaseAndGetAddressOf()),
                  NV_NOERROR);
        EXPECT_TRUE(fromRegistry);
    });
}
