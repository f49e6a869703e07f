// The storyboard layer programs on the GL backend (llvmpipe under Xvfb): a quadrant picture drawn as
// a transformed quad at an opacity with a blend kind, checked against the same placement and
// blending computed on the host, on 8-bit and half-float targets.

#include "engine/render/abstraction/zeb_context.h"
#include "engine/storyboard/nv_storyboard_layer_programs.h"
#include "tests/engine/effects/gpu_image_effect_test_support.h"
#include "tests/engine/effects/test_render_thread.h"
#include "tests/support/gl_test_environment.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

using namespace vantrel::test;

namespace {

// The colours carry premultiplied alpha: the orange 0.4, 0.2, 0 at alpha 0.5 stands for a straight
// 0.8, 0.4, 0. Blend() and the opacity step below depend on that form.
const SRgba kQuadrant[4] = {{1, 0, 0, 1}, {0, 1, 0, 1}, {0, 0, 1, 1}, {0.4, 0.2, 0, 0.5}};
const SRgba kBackground = {0.2, 0.4, 0.6, 1};

// 16 × 16: left-top red, right-top green, left-bottom blue, right-bottom half-transparent orange.
SPicture Quadrants()
{
    SPicture p = Solid(16, 16, {});
    // The index is two per lower half plus one per right half, so pixel (10, 3) takes entry 1,
    // green, and (10, 12) takes entry 3, orange. The host check repeats this index in texel space,
    // so both must change together.
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 16; ++x)
            p.at(x, y) = kQuadrant[(y >= 8 ? 2 : 0) + (x >= 8 ? 1 : 0)];
    return Quantised(p);
}

// One draw of the quadrant picture: the target's format, how the image's rows are stored, and the
// placement. A bottom-up image must give the same picture as a top-down one, because the expected
// values ignore that flag.
struct SCase
{
    const char* name;
    int32_t format;
    bool bottomUpImage;
    int32_t blendMode;
    double opacity;
    double degrees;
};

SRgba Blend(int32_t kind, const SRgba& s, const SRgba& d)
{
    SRgba o;
    for (int ch = 0; ch < 3; ++ch) {
        if (kind == 1)
            o[ch] = s[ch] + d[ch] * (1 - s.a);
        else if (kind == 4)
            o[ch] = s[ch] + d[ch] * (1 - s[ch]);
        else
            o[ch] = s[ch];
    }
    // Kind 0 copies the source alpha as well, while the other kinds accumulate coverage: 0.25 over
    // an opaque background stays 1.
    o.a = kind == 0 ? s.a : s.a + d.a * (1 - s.a);
    return o;
}

TEST(StoryboardLayerProgramsGl, TransformedQuadMatchesTheHost)
{
    VANTREL_REQUIRE_GL();
    // The blend mode is not the program kind. Mode 3 selects kind 4 on the 8-bit target but kind 0
    // on half-float, where the quad overwrites the background, so the last case expects alpha 0.5
    // in the orange quadrant.
    const SCase cases[] = {
        {"8-bit screen", NV_PIXFMT_GPU_RGBA8, false, 3, 0.5, 30},
        {"8-bit normal, bottom-up image", NV_PIXFMT_GPU_RGBA8, true, 0, 0.8, -20},
        {"half-float normal", NV_PIXFMT_GPU_RGBA16F, true, 0, 0.5, 30},
        {"half-float screen replaces", NV_PIXFMT_GPU_RGBA16F, false, 3, 1.0, 0},
    };
    // A failed ASSERT returns from this lambda and not from the test body, so the steps after it
    // in the lambda do not run.
    OnRenderThread([&](CZebContext* c) {
        auto manager = GpuEffectManager();
        CNvStoryboardLayerPrograms programs;
        ASSERT_TRUE(programs.Init());
        for (const SCase& k : cases) {
            SCOPED_TRACE(k.name);
            const int W = 64, H = 48;
            auto target = UploadedGpuFrame(manager.Get(), c, Solid(W, H, kBackground), k.format, false);
            auto image = UploadedGpuFrame(manager.Get(), c, Quadrants(), NV_PIXFMT_GPU_RGBA8, k.bottomUpImage);
            // The view has y up and spans 64 by 48, the target's size, with its origin at the
            // target's centre.
            const CNvRectF view(-32, 24, 32, -24); // one scene unit per pixel
            // The 16 × 16 picture is stretched over 32 by 24 units, so one texel covers 2 pixels
            // across and 1.5 down.
            const CNvRectF rect(-16, 12, 16, -12);
            CNvTransform transform;
            transform.rotate(float(k.degrees));
            SNvStoryboardQuadDraw draw;
            draw.target = target->GetTexture();
            // This flag has to agree with the target's format, since it also feeds the program
            // choice used for the expected colours.
            draw.halfFloat = k.format == NV_PIXFMT_GPU_RGBA16F;
            draw.outputWidth = W;
            draw.outputHeight = H;
            draw.mvp = NvStoryboardLayerMvp(c->GetClipSpaceCorrection(), view, transform);
            draw.rect = rect;
            draw.blendMode = k.blendMode;
            draw.opacity = float(k.opacity);
            draw.image = image->GetTexture();
            ASSERT_TRUE(programs.DrawQuad(draw));
            programs.Recycle();
            const SPicture got = ReadBack(c, target.Get());
            ASSERT_EQ(got.width, W);

            // The expected kind comes from the engine's own selector, so this test covers what a
            // program draws and not which one is chosen.
            const int32_t kind = SelectStoryboardDrawProgram(k.blendMode, draw.halfFloat);
            bool invertible = false;
            // The host works backwards from each pixel to the layer point that lands on it, which
            // needs an invertible placement.
            const CNvTransform inverse = transform.inverted(&invertible);
            ASSERT_TRUE(invertible);
            int compared = 0, inside = 0, bad = 0;
            for (int py = 0; py < H; ++py) {
                for (int px = 0; px < W; ++px) {
                    float lx = 0, ly = 0;
                    // Takes the pixel's centre and turns row order into y up: pixel (0, 0) becomes
                    // (-31.5, 23.5).
                    inverse.map(px + 0.5f - 32, 24 - (py + 0.5f), &lx, &ly);
                    // Texel space of the 16 × 16 picture (top row first): quadrants meet at 8.
                    const double tx = (lx - rect.left) / 32.0 * 16, ty = (rect.top - ly) / 24.0 * 16;
                    // Compared pixels stay 1.5 texels away from the quad's edges and the seams
                    // between quadrants, where neighbouring colours can mix. For an unrotated
                    // quad, pixel column 20 gives lx -11.5 and tx 2.25, which is far enough in.
                    const bool in = tx > 1.5 && tx < 14.5 && ty > 1.5 && ty < 14.5 && std::fabs(tx - 8) > 1.5 &&
                                    std::fabs(ty - 8) > 1.5;
                    // Pixels well outside the quad must still hold the background, which catches a
                    // quad drawn too large or in the wrong place.
                    const bool out = tx < -1.5 || tx > 17.5 || ty < -1.5 || ty > 17.5;
                    if (!in && !out)
                        continue;
                    SRgba want = kBackground;
                    if (in) {
                        SRgba s = kQuadrant[(ty >= 8 ? 2 : 0) + (tx >= 8 ? 1 : 0)];
                        // The image is 8-bit, so the expected colour is rounded the same way
                        // before opacity scales all four channels. Alpha 0.5 becomes 128/255,
                        // about 0.502, and 0.251 at opacity 0.5.
                        for (int ch = 0; ch < 4; ++ch)
                            s[ch] = std::round(s[ch] * 255) / 255 * k.opacity;
                        want = Blend(kind, s, kBackground);
                        ++inside;
                    }
                    ++compared;
                    // The comparison is negated so that a NaN read back from a half-float target
                    // counts as bad; a plain "greater than" would let it pass.
                    for (int ch = 0; ch < 4; ++ch)
                        if (!(std::fabs(got.at(px, py)[ch] - want[ch]) <= 2.0 / 255)) {
                            // At most six mismatches are printed for each case, but bad keeps
                            // counting for the final check.
                            if (++bad <= 6)
                                ADD_FAILURE() << "pixel " << px << "," << py << " ch " << ch << " got "
                                              << got.at(px, py)[ch] << " want " << want[ch];
                        }
                }
            }
            // These floors keep the loop from passing with next to nothing compared. The four
            // inner areas are 5 by 5 texels at 3 pixels each, about 300 pixels, and roughly 2000
            // more lie outside.
            EXPECT_GT(inside, 200);
            EXPECT_GT(compared, 1200);
            EXPECT_EQ(bad, 0);
        }
        // Once the variants exist, frames make no GPU object.
        const int32_t made = programs.ObjectsMade();
        // Each frame uses a fresh target and image, so the unchanged count shows that new textures
        // alone do not make the programs create objects.
        for (int frame = 0; frame < 3; ++frame) {
            auto target = GpuFrame(manager.Get(), NV_PIXFMT_GPU_RGBA8, SizedGeometry(64, 48));
            auto image = UploadedGpuFrame(manager.Get(), c, Quadrants(), NV_PIXFMT_GPU_RGBA8, false);
            SNvStoryboardQuadDraw draw;
            draw.target = target->GetTexture();
            draw.outputWidth = 64;
            draw.outputHeight = 48;
            draw.mvp = NvStoryboardLayerMvp(c->GetClipSpaceCorrection(), CNvRectF(-32, 24, 32, -24), CNvTransform());
            draw.rect = CNvRectF(-16, 12, 16, -12);
            // Mode 3 was already drawn by the cases above.
            draw.blendMode = 3;
            draw.image = image->GetTexture();
            ASSERT_TRUE(programs.DrawQuad(draw));
            programs.Recycle();
        }
        EXPECT_EQ(programs.ObjectsMade(), made);
        programs.Cleanup();
        manager->gpuAllocator->Shutdown();
    });
}

// Host counterpart of GLSL smoothstep; e0 and e1 must differ, as their distance is the divisor.
// For 0.45 between 0.4 and 0.6, t is 0.25 and the result 0.15625.
double SmoothStep(double e0, double e1, double x)
{
    const double t = std::clamp((x - e0) / (e1 - e0), 0.0, 1.0);
    return t * t * (3 - 2 * t);
}

// An alpha pattern (a left-to-right ramp) at progress 0.5 with border 0.2 in yellow: the left shows
// the layer, the right the background, the middle band the border colour.
TEST(StoryboardLayerProgramsGl, AlphaPatternRevealsWithABorder)
{
    VANTREL_REQUIRE_GL();
    OnRenderThread([&](CZebContext* c) {
        auto manager = GpuEffectManager();
        CNvStoryboardLayerPrograms programs;
        ASSERT_TRUE(programs.Init());
        for (int32_t format : {NV_PIXFMT_GPU_RGBA8, NV_PIXFMT_GPU_RGBA16F}) {
            SCOPED_TRACE(format);
            const int W = 64, H = 16;
            auto target = UploadedGpuFrame(manager.Get(), c, Solid(W, H, kBackground), format, false);
            const SRgba layerColour = {0.8, 0.2, 0.4, 1};
            auto image = UploadedGpuFrame(manager.Get(), c, Quantised(Solid(8, 8, layerColour)), NV_PIXFMT_GPU_RGBA8,
                                          false);
            SPicture ramp = Solid(16, 4, {});
            // Column x holds x/15 in every row, from 0 at the left to 1 at the right, so the mask
            // value depends on the horizontal position alone.
            for (int y = 0; y < 4; ++y)
                for (int x = 0; x < 16; ++x)
                    ramp.at(x, y) = {x / 15.0, x / 15.0, x / 15.0, 1};
            auto mask = UploadedGpuFrame(manager.Get(), c, Quantised(ramp), NV_PIXFMT_GPU_RGBA8, true);
            SNvStoryboardQuadDraw draw;
            draw.target = target->GetTexture();
            draw.halfFloat = format == NV_PIXFMT_GPU_RGBA16F;
            draw.outputWidth = W;
            draw.outputHeight = H;
            // View and rect are the same, so the layer fills the target and a pixel's position
            // across the target is also its position across the mask.
            draw.mvp = NvStoryboardLayerMvp(c->GetClipSpaceCorrection(), CNvRectF(-32, 8, 32, -8), CNvTransform());
            draw.rect = CNvRectF(-32, 8, 32, -8);
            draw.image = image->GetTexture();
            draw.mask = mask->GetTexture();
            // This gives a reveal ramp from 0.4 to 0.6 and a border from 0.1 to 0.101 around 0.5,
            // the constants repeated in the host formulas below.
            draw.window = ComputeAlphaPatternWindow(0.5f, 0.2f, 0);
            const float yellow[4] = {1, 1, 0, 1};
            std::copy(yellow, yellow + 4, draw.borderColor);
            SNvStoryboardPatternTransform neutral;
            neutral.intuitive = true;
            // The 4 is the layer's aspect, 64 by 16, and the orientation is taken from the mask
            // texture itself.
            MapStoryboardPatternCorners(neutral, 4, draw.mask->IsBottomUp() ? 1 : 0, draw.maskCorners);
            ASSERT_TRUE(programs.DrawQuad(draw));
            programs.Recycle();
            const SPicture got = ReadBack(c, target.Get());
            int compared = 0, bad = 0, border = 0;
            for (int px = 1; px < W - 1; ++px) {
                const double u = (px + 0.5) / W;
                // Reproduces linear filtering of the 16-column ramp: texel centres sit half a
                // texel in, and the ends clamp. Column 32 has u 0.5078 and m 0.5083.
                const double m = std::clamp((u * 16 - 0.5) / 15, 0.0, 1.0);
                if (std::fabs(std::fabs(m - 0.5) - 0.1) < 0.01)
                    continue; // the border's hard rim
                // The layer is fully shown up to m 0.4 and gone from 0.6 on.
                const double reveal = 1 - SmoothStep(0.4, 0.6, m);
                const double level = 1 - SmoothStep(0.1, 0.101, std::fabs(m - 0.5));
                SRgba s;
                // Mixes the faded layer towards the opaque border colour by level. Where reveal
                // and level are both 0, s is fully transparent and the background remains.
                for (int ch = 0; ch < 4; ++ch) {
                    const double t = layerColour[ch] * reveal;
                    const double b = ch < 3 ? yellow[ch] : 1.0;
                    s[ch] = t + (b - t) * level;
                }
                // Counts columns, not pixels: 27 to 36 lie in the border, ten for each format.
                border += level > 0.5 ? 1 : 0;
                const SRgba want = Blend(1, s, kBackground);
                for (int py = 1; py < H - 1; ++py) {
                    ++compared;
                    for (int ch = 0; ch < 4; ++ch)
                        if (!(std::fabs(got.at(px, py)[ch] - want[ch]) <= 2.0 / 255) && ++bad <= 6)
                            ADD_FAILURE() << "pixel " << px << "," << py << " ch " << ch << " got "
                                          << got.at(px, py)[ch] << " want " << want[ch];
                }
            }
            EXPECT_GT(border, 4);
            EXPECT_GT(compared, 500);
            EXPECT_EQ(bad, 0);
        }
        programs.Cleanup();
        manager->gpuAllocator->Shutdown();
    });
}

} // namespace
