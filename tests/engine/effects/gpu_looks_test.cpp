// The colour looks ("fill color", "color offset") on real GL against double-precision host
// computations: the colour's alpha as the only switch, the kept luma and the mean-luma match, narrow
// and black pictures, transparent texels, half floats with a gain, hostile settings and the failures
// the pass can meet.

#include "engine/effects/nv_camera_distortion.h"
#include "engine/effects/nv_detail_effect_support.h"
#include "engine/effects/nv_fill_color.h"
#include "engine/effects/nv_gpu_image_effect_helpers.h"
#include "engine/effects/nv_multi_shots.h"
#include "engine/effects/nv_optical_compensation.h"
#include "engine/effects/nv_video_effect_registry.h"
#include "engine/effects/nv_vignette.h"
#include "engine/media/frames/nv_host_video_frame.h"
#include "tests/engine/effects/colour_basic_reference.h"
#include "tests/engine/effects/detail_effects_test_support.h"
#include "tests/support/capture_stderr.h"
#include "tests/engine/effects/looks_test_support.h"

#include <gtest/gtest.h>

#include <QString>

#include <limits>

using namespace vantrel::test;

namespace {

// Fed to settings as a hostile value. NaN compares unequal even to itself, so the tests find it
// with std::isnan or keep a separate value for what the effect is expected to read.
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

// A straight colour as handed to SetColorParam. Its components may lie outside 0 to 1 or be NaN.
// The reference functions below use r, g and b only; the alpha matters just to the pass-through
// checks.
struct SColour
{
    float r, g, b, a;
};

SettingsFill FillColour(SColour c, bool fillLuma = false, double gain = 1)
{
    // The captures are copies because the returned function runs later, on a settings object, when
    // the arguments of this call are gone.
    return [=](INvEffectSettings* s) {
        s->SetColorParam(NV_FILL_COLOR_PARAM_COLOR, c.r, c.g, c.b, c.a);
        s->SetBoolParam(NV_FILL_COLOR_PARAM_FILL_LUMA, fillLuma);
        s->SetHdrGain(float(gain));
    };
}

SettingsFill OffsetColour(SColour c, double gain = 1)
{
    return [=](INvEffectSettings* s) {
        s->SetColorParam(NV_COLOR_OFFSET_PARAM_COLOR, c.r, c.g, c.b, c.a);
        s->SetHdrGain(float(gain));
    };
}

// An 8-bit target cannot hold values outside 0 to 1, so the reference cuts them there too. For
// half floats the texel comes back unchanged, and a gain can push it above 1.
SRgba Limited(SRgba p, bool eightBit)
{
    if (eightBit)
        for (int ch = 0; ch < 4; ++ch)
            p[ch] = std::clamp(p[ch], 0.0, 1.0);
    return p;
}

// The texel's luma times lumaScale, the colour's chroma times the texel's alpha.
SRgba FillPixel(const SRgba& p, SColour c, double lumaScale, double gain, bool eightBit)
{
    // The texel is premultiplied, so its luma already carries the alpha, while the colour's chroma
    // does not and has to be multiplied by p.a. A half-transparent white texel (0.5, 0.5, 0.5,
    // 0.5) has luma 0.5 and takes half the chroma. A fully transparent one gets luma 0 and chroma
    // 0 and so stays transparent black. The gain acts on all three components, and the alpha
    // passes through.
    const SVec3 yuv = RgbToYuv({c.r, c.g, c.b});
    const double y = (0.2126 * p.r + 0.7152 * p.g + 0.0722 * p.b) * lumaScale * gain;
    const SVec3 rgb = YuvToRgb({y, yuv[1] * gain * p.a, yuv[2] * gain * p.a});
    return Limited({rgb[0], rgb[1], rgb[2], p.a}, eightBit);
}

// Works on the straight colour, unlike FillPixel: the alpha is divided out, the look is applied in
// luma and chroma, and the alpha is multiplied back in before the 8-bit limit.
SRgba OffsetPixel(const SRgba& p, SColour c, double gain, bool eightBit)
{
    const SVec3 yuv = RgbToYuv({c.r, c.g, c.b});
    SVec3 s = Straight(p);
    // A premultiplied channel larger than its alpha gives a straight value above 1. It is held at
    // 1 before the conversion, so such texels do not carry extra luma into the product below.
    for (double& v : s)
        v = std::min(v, 1.0);
    SVec3 t = RgbToYuv(s);
    // The luma is a product and the chroma a sum. White has luma 1 and no chroma, so it leaves the
    // picture as it was. Black makes the luma 0 but keeps the picture's own chroma. The gain
    // multiplies only what comes from the colour, not the texel's chroma.
    t[0] *= yuv[0] * gain;
    t[1] += yuv[1] * gain;
    t[2] += yuv[2] * gain;
    return Limited(Premultiplied(YuvToRgb(t), p.a), eightBit);
}

// A checkerboard of two colours whose byte values sum to even numbers, so that every halving of
// the mean reduction is exact in 8 bits and the mean is known.
SPicture Checker(int w, int h)
{
    SPicture p = Solid(w, h, {});
    // Direct neighbours always hold one texel of each colour. With even sides, or one side of 1
    // and the other even, the first halving gives the bytes (100, 80, 100) everywhere, from 40 +
    // 160, 100 + 60 and 180 + 20, and later levels change nothing.
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            p.at(x, y) = (x + y) % 2 ? SRgba{40 / 255.0, 100 / 255.0, 180 / 255.0, 1}
                                     : SRgba{160 / 255.0, 60 / 255.0, 20 / 255.0, 1};
    return p;
}

} // namespace

// ---------------------------------------------------------------------------------------------------
// Fill colour and colour offset

TEST(ColourLooks, AreRegisteredAndTheColoursAlphaAloneSwitchesThem)
{
    VANTREL_REQUIRE_GL();
    OnRenderThread([](CZebContext* c) {
        for (const char* name : {"fill color", "color offset"}) {
            // The name is turned into a std::string because comparing two char pointers would
            // compare addresses, not text. The result picks the factory that goes with the name.
            SDetailRig rig(c, name == std::string("fill color") ? NvCreateFillColor : NvCreateColorOffset, name);
            CNvComPtr<INvVideoEffect> fromRegistry;
            // The rig builds the effect straight from its factory, so a missing registry entry
            // would go unnoticed without this second creation by name.
            EXPECT_EQ(NvCreateVideoEffect(name, rig.manager.Get(), true, fromRegistry.ReleaseAndGetAddressOf()),
                      NV_NOERROR)
                << name;
            CNvComPtr<INvVideoFrame> in = rig.Frame(Looks(6, 4));
            // The components vary while the alpha decides: 0, a negative value, NaN and 0.000009
            // all count as switched off, whatever the colour. Opaque black is not an identity,
            // although its components equal those of the first row.
            const struct
            {
                SColour colour;
                bool identity;
            } rows[] = {{{0, 0, 0, 0}, true},          {{1, 0.3f, 0.7f, 0}, true}, {{1, 0.3f, 0.7f, 0.000009f}, true},
                        {{1, 0.3f, 0.7f, kNaN}, true}, {{1, 0.3f, 0.7f, -2}, true}, {{1, 0.3f, 0.7f, 0.5f}, false},
                        {{0, 0, 0, 1}, false}};
            for (const auto& row : rows) {
                int32_t index = -1;
                // FillColour sets the parameters for both effects. The rows expect different
                // answers, so they can hold for "color offset" only if it reads its colour from
                // the same parameter id as "fill color".
                EXPECT_EQ(rig.PassThrough(FillColour(row.colour), in.Get(), &index), row.identity)
                    << name << " alpha " << row.colour.a;
                // The index starts at -1, so a 0 here shows that the effect itself named its first
                // input as the one to pass on. Its value is not checked when the effect has to
                // draw.
                if (row.identity) {
                    EXPECT_EQ(index, 0);
                }
            }
        }
    });
}

TEST(ColourLooks, FillColourKeepsTheLumaAndTakesTheColoursChromaInBothStorageOrders)
{
    VANTREL_REQUIRE_GL();
    OnRenderThread([](CZebContext* c) {
        SDetailRig rig(c, NvCreateFillColor, "fill color");
        const SPicture picture = Looks(20, 12);
        // The third colour has alpha 0.5 and the reference ignores it: once the effect is switched
        // on, the alpha does not weaken the fill. The last colour holds a NaN and a component
        // above 1.
        const SColour colours[] = {{0.5f, 0.5f, 0.5f, 1}, {1, 0, 0, 1}, {0.2f, 0.6f, 0.9f, 0.5f},
                                   {0.9f, 0.8f, 0.1f, 1}, {0.2f, kNaN, 2.0f, 1}};
        for (bool bottomUp : {false, true}) {
            CNvComPtr<INvVideoFrame> in = rig.Frame(picture, NV_PIXFMT_GPU_RGBA8, bottomUp);
            for (const SColour& colour : colours) {
                SPicture got;
                ASSERT_EQ(rig.Render(in.Get(), FillColour(colour), NV_PIXFMT_GPU_RGBA8, &got), NV_NOERROR);
                // Settings keep NaN and out-of-range components; the effect reads them as 0 … 1.
                SColour read = colour;
                // The last colour {0.2, NaN, 2} is thus compared as {0.2, 0, 1}, and the others
                // pass through these two lines unchanged.
                read.g = std::isnan(read.g) ? 0.0f : read.g;
                read.b = std::min(read.b, 1.0f);
                // The reference depends on the texel alone and not on its position, so the same
                // expectation serves both storage orders. A mistake in the flip shows up as
                // misplaced texels.
                const SPicture want =
                    MapPixels(picture, [&](const SRgba& p) { return FillPixel(p, read, 1, 1, true); });
                EXPECT_EQ(Compare(got, want, 2.0 / 255, "fill"), 0)
                    << colour.r << " " << colour.g << " " << colour.b << " bottom-up " << bottomUp;
            }
        }
        // Grey fills give a grey picture.
        SPicture grey;
        CNvComPtr<INvVideoFrame> in = rig.Frame(picture);
        ASSERT_EQ(rig.Render(in.Get(), FillColour({0.3f, 0.3f, 0.3f, 1}), NV_PIXFMT_GPU_RGBA8, &grey), NV_NOERROR);
        for (const SRgba& p : grey.px) {
            // A grey colour has no chroma, so the three channels should be equal. The tolerance
            // lets them differ by one byte step through rounding, but not by two.
            EXPECT_NEAR(p.r, p.g, 1.5 / 255);
            EXPECT_NEAR(p.b, p.g, 1.5 / 255);
        }
    });
}

TEST(ColourLooks, FillLumaMatchesTheMeanOfEveryShapeOfPictureAndLeavesBlackAlone)
{
    VANTREL_REQUIRE_GL();
    OnRenderThread([](CZebContext* c) {
        using Sizes = std::vector<std::pair<int32_t, int32_t>>;
        // Each level halves both sides, rounding down but never below 1, and the list ends at 1x1.
        // It starts with the first reduced size, not the picture's own: 3x1 goes straight to 1x1,
        // and 16x2 gives 8x1, 4x1, 2x1, 1x1. Pictures of 1x1 and 0x0 still get one 1x1 level, so
        // there is always a last texel to read the mean from.
        EXPECT_EQ(CNvFillColor::ReductionSizes(1, 1), (Sizes{{1, 1}}));
        EXPECT_EQ(CNvFillColor::ReductionSizes(3, 1), (Sizes{{1, 1}}));
        EXPECT_EQ(CNvFillColor::ReductionSizes(1, 8), (Sizes{{1, 4}, {1, 2}, {1, 1}}));
        EXPECT_EQ(CNvFillColor::ReductionSizes(16, 2), (Sizes{{8, 1}, {4, 1}, {2, 1}, {1, 1}}));
        EXPECT_EQ(CNvFillColor::ReductionSizes(0, 0), (Sizes{{1, 1}}));

        SDetailRig rig(c, NvCreateFillColor, "fill color");
        EquipForDownload(rig);
        const SColour colour = {0.8f, 0.5f, 0.2f, 1};
        const double colourLuma = RgbToYuv({0.8, 0.5, 0.2})[0];
        // Each bracket term is the sum of the checker's two byte values, and the division by 2
        // gives their mean: (0.2126 * 100 + 0.7152 * 80 + 0.0722 * 100) / 255, or about 0.336.
        const double checkerLuma = (0.2126 * 200 + 0.7152 * 160 + 0.0722 * 200) / 2 / 255;
        // The shapes cover a wide picture, a single column and one whose height reaches 1 long
        // before its width. The 1x1 picture is its own mean, and the black one has no luma to
        // match.
        const struct
        {
            SPicture picture;
            double meanLuma; // 0: black, the luma is not scaled
        } rows[] = {{Checker(8, 4), checkerLuma},  {Checker(1, 8), checkerLuma}, {Checker(32, 2), checkerLuma},
                    {Solid(1, 1, {0.4, 0.6, 0.2, 1}), 0.2126 * 0.4 + 0.7152 * 0.6 + 0.0722 * 0.2},
                    {Solid(6, 4, {0, 0, 0, 1}), 0}};
        for (const auto& row : rows)
            for (bool bottomUp : {false, true}) {
                const SPicture picture = Quantised(row.picture);
                CNvComPtr<INvVideoFrame> in = rig.Frame(picture, NV_PIXFMT_GPU_RGBA8, bottomUp);
                SPicture got;
                // Capture covers only this render. The check for silence matters because a failed
                // reduction is merely logged and the render still succeeds, so the return code
                // alone would not tell the two apart.
                CapturedStderr err;
                ASSERT_EQ(rig.Render(in.Get(), FillColour(colour, true), NV_PIXFMT_GPU_RGBA8, &got), NV_NOERROR);
                EXPECT_TRUE(err.Take().isEmpty());
                // The scale brings the picture's mean luma to the colour's luma. For black a mean
                // of 0 cannot be a divisor, so 1 stands in for it and the scale is the colour's
                // luma alone. The texels' luma is 0 either way, which leaves just the colour's
                // chroma in the result.
                const double scale = row.meanLuma > 0 ? colourLuma / row.meanLuma : colourLuma;
                const SPicture want =
                    MapPixels(picture, [&](const SRgba& p) { return FillPixel(p, colour, scale, 1, true); });
                EXPECT_TRUE(AllFinite(got));
                EXPECT_EQ(Compare(got, want, 3.0 / 255, "fill luma"), 0)
                    << row.picture.width << "x" << row.picture.height << " bottom-up " << bottomUp;
            }

        // A reduction level that cannot be allocated leaves the factor at 1, logged.
        CNvComPtr<INvVideoFrameAllocator> allocator = rig.manager->gpuAllocator;
        const SPicture picture = Checker(8, 4);
        // Both frames are made before the allocator is swapped, so they come from the working one
        // and the refused request is one the effect makes for itself.
        CNvComPtr<INvVideoFrame> in = rig.Frame(picture);
        CNvComPtr<INvVideoFrame> out = GpuFrame(rig.manager.Get(), NV_PIXFMT_GPU_RGBA8, Geo(8, 4));
        auto failing = CNvComPtr<CFailingAllocator>::Adopt(new CFailingAllocator(allocator.Get()));
        // failAt selects which request is refused; the wrapper is given the real allocator for the
        // others.
        failing->failAt = 1;
        rig.manager->gpuAllocator = CNvComPtr<INvVideoFrameAllocator>(failing.Get());
        CNvComPtr<INvEffectSettings> s = rig.Settings(FillColour(colour, true));
        INvVideoFrame* inputs[1] = {in.Get()};
        CapturedStderr err;
        // The effect is called directly with the frame made above, because rig.Render takes no
        // output frame and would have to create one through the failing allocator. Success is
        // expected: a lost mean changes the look but does not fail the render.
        EXPECT_EQ(rig.effect->Render(inputs, 1, out.Get(), s.Get(), nullptr, 0), NV_NOERROR);
        // The working allocator goes back before ReadBack and the rest of the rig need it again.
        rig.manager->gpuAllocator = allocator;
        EXPECT_TRUE(err.Take().contains("Failed to allocate a level of the picture's mean luma"));
        // With no mean to divide by, the divisor is 1, so the expected luma scale is the bare
        // colourLuma, as for a black picture.
        const SPicture want = MapPixels(picture, [&](const SRgba& p) { return FillPixel(p, colour, colourLuma, 1, true); });
        EXPECT_EQ(Compare(ReadBack(c, out.Get()), want, 2.0 / 255, "unscaled"), 0);
        // Dropped here, inside the render-thread function and while the rig is still alive.
        rig.manager->hostGpuCopier.Reset();
    });
}

// The colours include both ends of the range: white, which must leave the picture alone, and
// black, which takes the luma to 0. The alpha of 0.5 in the third colour does not weaken the
// offset, as OffsetPixel never reads it.
TEST(ColourLooks, ColourOffsetScalesTheLumaAndAddsTheChroma)
{
    VANTREL_REQUIRE_GL();
    OnRenderThread([](CZebContext* c) {
        SDetailRig rig(c, NvCreateColorOffset, "color offset");
        const SPicture picture = Looks(20, 12);
        const SColour colours[] = {{1, 1, 1, 1}, {0, 0, 0, 1}, {0.9f, 0.4f, 0.3f, 0.5f}, {0.2f, 0.7f, 1, 1},
                                   {-1, kNaN, 0.5f, 1}};
        for (bool bottomUp : {false, true}) {
            CNvComPtr<INvVideoFrame> in = rig.Frame(picture, NV_PIXFMT_GPU_RGBA8, bottomUp);
            for (const SColour& colour : colours) {
                SPicture got;
                ASSERT_EQ(rig.Render(in.Get(), OffsetColour(colour), NV_PIXFMT_GPU_RGBA8, &got), NV_NOERROR);
                SColour read = colour;
                // The hostile colour {-1, NaN, 0.5} is compared as {0, 0, 0.5}. Only the two
                // components that can be bad in this table are corrected.
                read.r = std::max(read.r, 0.0f);
                read.g = std::isnan(read.g) ? 0.0f : read.g;
                const SPicture want = MapPixels(picture, [&](const SRgba& p) { return OffsetPixel(p, read, 1, true); });
                EXPECT_EQ(Compare(got, want, 2.0 / 255, "offset"), 0)
                    << colour.r << " " << colour.g << " " << colour.b << " bottom-up " << bottomUp;
                // Transparent texels stay transparent black, never NaN.
                EXPECT_TRUE(AllFinite(got));
                EXPECT_EQ(got.at(1, 3).a, 0.0);
                EXPECT_EQ(got.at(1, 3).r, 0.0);
            }
        }
        // White changes nothing.
        CNvComPtr<INvVideoFrame> in = rig.Frame(picture);
        SPicture white;
        ASSERT_EQ(rig.Render(in.Get(), OffsetColour({1, 1, 1, 1}), NV_PIXFMT_GPU_RGBA8, &white), NV_NOERROR);
        EXPECT_EQ(Compare(white, picture, 2.0 / 255, "white"), 0);
    });
}

TEST(ColourLooks, HalfFloatOutputMultipliesTheInjectedColourByAGainAboveOne)
{
    VANTREL_REQUIRE_GL();
    OnRenderThread([](CZebContext* c) {
        const SPicture picture = Stored(Looks(14, 8), false);
        const SColour colour = {0.7f, 0.3f, 0.6f, 1};
        for (double gain : {0.5, 1.0, 2.0}) {
            // A gain below 1 does not darken the colour. Of the three gains, 0.5 and 1 are both
            // expected to act as 1, and 2 acts as 2.
            const double applied = gain > 1 ? gain : 1;
            for (bool bottomUp : {false, true}) {
                {
                    // Each effect has its own block, so the first rig is gone before the second is
                    // built on the same context.
                    SDetailRig rig(c, NvCreateFillColor, "fill color");
                    CNvComPtr<INvVideoFrame> in = rig.Frame(picture, NV_PIXFMT_GPU_RGBA16F, bottomUp);
                    SPicture got;
                    ASSERT_EQ(rig.Render(in.Get(), FillColour(colour, false, gain), NV_PIXFMT_GPU_RGBA16F, &got),
                              NV_NOERROR);
                    const SPicture want = MapPixels(
                        picture, [&](const SRgba& p) { return FillPixel(p, colour, 1, applied, false); });
                    // Half floats between 1 and 2 lie 1/1024 apart, so 2e-3 is about two steps
                    // there. The byte tolerance of the other tests would be about four times
                    // looser.
                    EXPECT_EQ(Compare(got, want, 2e-3, "half fill"), 0) << gain << " " << bottomUp;
                }
                {
                    SDetailRig rig(c, NvCreateColorOffset, "color offset");
                    CNvComPtr<INvVideoFrame> in = rig.Frame(picture, NV_PIXFMT_GPU_RGBA16F, bottomUp);
                    SPicture got;
                    ASSERT_EQ(rig.Render(in.Get(), OffsetColour(colour, gain), NV_PIXFMT_GPU_RGBA16F, &got),
                              NV_NOERROR);
                    const SPicture want =
                        MapPixels(picture, [&](const SRgba& p) { return OffsetPixel(p, colour, applied, false); });
                    EXPECT_EQ(Compare(got, want, 2e-3, "half offset"), 0) << gain << " " << bottomUp;
                }
            }
        }
    });
}

TEST(ColourLooks, FailuresCopyTheInputAndFail)
{
    VANTREL_REQUIRE_GL();
    OnRenderThread([](CZebContext* c) {
        {
            SDetailRig rig(c, NvCreateFillColor, "fill color");
            EquipForDownload(rig);
            // Luma matching is switched on so that the failures are also tried with the mean
            // reduction in play, not just the final draw.
            ExpectFailuresCopyTheInput(rig, FillColour({0.3f, 0.8f, 0.1f, 1}, true), ":/shaders/FillColor.frag.kvc");
            rig.manager->hostGpuCopier.Reset();
        }
        {
            SDetailRig rig(c, NvCreateColorOffset, "color offset");
            ExpectFailuresCopyTheInput(rig, OffsetColour({0.3f, 0.8f, 0.1f, 1}), ":/shaders/ColorOffset.frag.kvc");
        }
    });
}

// ---------------------------------------------------------------------------------------------------
// Vignette

namespace {

// The defaults give degree 0, which passes the picture through, so a test has to set a degree to
// see anything drawn. The colour's alpha is sent to the settings, but the reference does not use
// it.
struct SVignette
{
    double degree = 0;
    SColour colour = {0, 0, 0, 1};
    double minAlpha = 0, maxAlpha = 1;
};

SettingsFill Vignette(const SVignette& v, double gain = 1)
{
    return [=](INvEffectSettings* s) {
        s->SetFloatParam(NV_VIGNETTE_PARAM_DEGREE, v.degree);
        s->SetColorParam(NV_VIGNETTE_PARAM_COLOR, v.colour.r, v.colour.g, v.colour.b, v.colour.a);
        s->SetFloatParam(NV_VIGNETTE_PARAM_MIN_ALPHA, v.minAlpha);
        s->SetFloatParam(NV_VIGNETTE_PARAM_MAX_ALPHA, v.maxAlpha);
        s->SetHdrGain(float(gain));
    };
}

// The opacity at texture coordinate (u, v) and the picture's texel under it, blended as the pass
// does: the colour weighted by the picture's alpha, the alpha kept.
SPicture VignetteReference(const SPicture& in, const SVignette& v, double gain, bool eightBit)
{
    // In texture coordinates 0.7071 is the distance from the centre to a corner. The clear radius
    // and the feather share it: degree 0.5 leaves the picture at minAlpha up to 0.354 and ramps
    // over the remaining 0.354, while degree 1 starts the ramp at the centre.
    const double radius = (1 - v.degree) * 0.7071, feather = v.degree * 0.7071;
    SPicture out = in;
    for (int y = 0; y < in.height; ++y)
        for (int x = 0; x < in.width; ++x) {
            // Both axes run from -0.5 to 0.5 whatever the picture's size, so on a picture that is
            // not square the vignette is an ellipse.
            const double u = (x + 0.5) / in.width - 0.5, w = (y + 0.5) / in.height - 0.5;
            const double d = std::max(std::sqrt(u * u + w * w) - radius, 0.0);
            // The ramp is squared: at degree 1, halfway to the corner, f is 0.25, and with alphas
            // 0 and 1 the opacity is 0.25. The lower limit on the feather prevents a division by
            // zero as the degree nears 0. No upper limit is needed because texel centres stay
            // inside the corner, which keeps f at or below 1.
            const double f = std::pow(d / std::max(feather, 0.001), 2);
            const double a = v.minAlpha + (v.maxAlpha - v.minAlpha) * f;
            const SRgba& bg = in.at(x, y);
            const double colour[3] = {v.colour.r * gain, v.colour.g * gain, v.colour.b * gain};
            SRgba& o = out.at(x, y);
            for (int ch = 0; ch < 3; ++ch) {
                double s = colour[ch] * a + bg[ch] * (1 - a);
                // The cut comes before the weighting with alpha, and the order matters: a mix of
                // 1.5 under alpha 0.5 ends at 0.5, not at 0.75.
                if (eightBit)
                    s = std::clamp(s, 0.0, 1.0);
                o[ch] = s * bg.a;
            }
            o.a = bg.a;
        }
    return out;
}

} // namespace

TEST(Vignette, IsRegisteredAndDegreeZeroPassesThrough)
{
    VANTREL_REQUIRE_GL();
    OnRenderThread([](CZebContext* c) {
        SDetailRig rig(c, NvCreateVignette, "vignette");
        CNvComPtr<INvVideoEffect> fromRegistry;
        EXPECT_EQ(NvCreateVideoEffect("vignette", rig.manager.Get(), true, fromRegistry.ReleaseAndGetAddressOf()),
                  NV_NOERROR);
        CNvComPtr<INvVideoFrame> in = rig.Frame(Looks(6, 4));
        // The switch lies between 0.000009 and 0.0001. A NaN or negative degree also counts as no
        // vignette.
        const struct
        {
            double degree;
            bool identity;
        } rows[] = {{0, true}, {0.000009, true}, {double(kNaN), true}, {-3, true}, {0.0001, false}, {1, false}};
        for (const auto& row : rows) {
            SVignette v;
            v.degree = row.degree;
            int32_t index = -1;
            EXPECT_EQ(rig.PassThrough(Vignette(v), in.Get(), &index), row.identity) << row.degree;
            if (row.identity) {
                EXPECT_EQ(index, 0);
            }
        }
    });
}

TEST(Vignette, OpacityGrowsFromTheClearCentreToMaxAlphaAtTheCornersInsideThePicturesAlpha)
{
    VANTREL_REQUIRE_GL();
    OnRenderThread([](CZebContext* c) {
        SDetailRig rig(c, NvCreateVignette, "vignette");
        const SPicture picture = Looks(40, 24);
        // Plain rows repeat the same values in set and read; the two differ only where a setting
        // is out of range or NaN. In the third row both alphas are 0.3, so the ramp has no effect
        // and the opacity is 0.3 over the whole picture.
        const struct
        {
            SVignette set;  // as given to the settings
            SVignette read; // as the effect reads it
        } rows[] = {
            {{1, {0, 0, 0, 1}, 0, 1}, {1, {0, 0, 0, 1}, 0, 1}},
            {{0.5, {1, 0, 0, 1}, 0, 1}, {0.5, {1, 0, 0, 1}, 0, 1}},
            {{0.7, {0.2f, 0.4f, 0.9f, 1}, 0.3, 0.3}, {0.7, {0.2f, 0.4f, 0.9f, 1}, 0.3, 0.3}},
            // The colour's own alpha changes nothing.
            {{0.6, {0.9f, 0.9f, 0.2f, 0}, 0.1, 0.8}, {0.6, {0.9f, 0.9f, 0.2f, 0}, 0.1, 0.8}},
            // Hostile values read inside their ranges, NaN as the default.
            {{5, {0.5f, kNaN, 3, 1}, double(kNaN), 7}, {1, {0.5f, 0, 1, 1}, 0, 1}},
            {{0.4, {0.3f, 0.3f, 0.3f, 1}, -2, double(kNaN)}, {0.4, {0.3f, 0.3f, 0.3f, 1}, 0, 1}},
        };
        for (bool bottomUp : {false, true}) {
            CNvComPtr<INvVideoFrame> in = rig.Frame(picture, NV_PIXFMT_GPU_RGBA8, bottomUp);
            for (const auto& row : rows) {
                SPicture got;
                ASSERT_EQ(rig.Render(in.Get(), Vignette(row.set), NV_PIXFMT_GPU_RGBA8, &got), NV_NOERROR);
                // The reference needs no storage order, unlike the lens references further down:
                // the opacity depends on the distance from the centre and is the same when the
                // picture is turned upside down.
                EXPECT_EQ(Compare(got, VignetteReference(picture, row.read, 1, true), 2.0 / 255, "vignette"), 0)
                    << "degree " << row.set.degree << " bottom-up " << bottomUp;
                // The transparent column stays transparent black.
                EXPECT_EQ(got.at(1, 0).a, 0.0);
                EXPECT_EQ(got.at(1, 0).r, 0.0);
            }
        }
        // Degree 1 on an opaque white picture: the centre stays, the corners reach Max Alpha.
        CNvComPtr<INvVideoFrame> white = rig.Frame(Solid(41, 41, {1, 1, 1, 1}));
        SPicture got;
        ASSERT_EQ(rig.Render(white.Get(), Vignette({1, {0, 0, 0, 1}, 0, 0.8}), NV_PIXFMT_GPU_RGBA8, &got), NV_NOERROR);
        EXPECT_NEAR(got.at(20, 20).g, 1.0, 1.0 / 255);
        // The corner texel's centre lies half a texel inside the corner, so it does not quite
        // reach the full 0.8. Its distance is 0.690, f is (0.690 / 0.7071) squared, about 0.952,
        // the opacity 0.761 and the result 0.239. That is why the tolerance around 0.2 is 0.04; a
        // smaller picture would exceed it.
        EXPECT_NEAR(got.at(0, 0).g, 0.2, 0.04);
        EXPECT_NEAR(got.at(40, 40).g, 0.2, 0.04);
    });
}

TEST(Vignette, HalfFloatOutputMultipliesTheColourByAGainAboveOne)
{
    VANTREL_REQUIRE_GL();
    OnRenderThread([](CZebContext* c) {
        SDetailRig rig(c, NvCreateVignette, "vignette");
        const SPicture picture = Stored(Looks(20, 12), false);
        const SVignette v = {0.8, {0.6f, 0.2f, 0.4f, 1}, 0.1, 0.9};
        for (double gain : {0.5, 2.0})
            for (bool bottomUp : {false, true}) {
                CNvComPtr<INvVideoFrame> in = rig.Frame(picture, NV_PIXFMT_GPU_RGBA16F, bottomUp);
                SPicture got;
                ASSERT_EQ(rig.Render(in.Get(), Vignette(v, gain), NV_PIXFMT_GPU_RGBA16F, &got), NV_NOERROR);
                // The gain of 0.5 is expected to act as 1, hence the lower limit in the reference.
                EXPECT_EQ(Compare(got, VignetteReference(picture, v, std::max(gain, 1.0), false), 2e-3, "half"), 0)
                    << gain << " " << bottomUp;
            }
    });
}

TEST(Vignette, FailuresCopyTheInputAndFail)
{
    VANTREL_REQUIRE_GL();
    OnRenderThread([](CZebContext* c) {
        SDetailRig rig(c, NvCreateVignette, "vignette");
        ExpectFailuresCopyTheInput(rig, Vignette({0.7, {1, 0, 0, 1}, 0.2, 1}), ":/shaders/Vignette.frag.kvc");
        // Without common pipelines nothing can be drawn (not even the copy): the render fails, logged.
        auto bare = CNvComPtr<CNoPipelinesManager>::Adopt(new CNoPipelinesManager());
        bare->gpuAllocator = rig.manager->gpuAllocator;
        CNvComPtr<INvVideoEffect> effect;
        ASSERT_EQ(NvCreateVignette("vignette", bare.Get(), 1, effect.ReleaseAndGetAddressOf()), NV_NOERROR);
        CNvComPtr<INvVideoFrame> in = rig.Frame(Looks(12, 8));
        CNvComPtr<INvVideoFrame> out = GpuFrame(rig.manager.Get(), NV_PIXFMT_GPU_RGBA8, Geo(12, 8));
        CNvComPtr<INvEffectSettings> s;
        ASSERT_EQ(effect->CreateEffectSettings(s.ReleaseAndGetAddressOf()), NV_NOERROR);
        // The effect under test is not the rig's, so its settings are created by hand and the
        // filler is run on them directly.
        Vignette({0.7, {1, 0, 0, 1}, 0.2, 1})(s.Get());
        INvVideoFrame* inputs[1] = {in.Get()};
        CapturedStderr err;
        EXPECT_EQ(effect->Render(inputs, 1, out.Get(), s.Get(), nullptr, 0), NV_E_FAIL);
        EXPECT_TRUE(err.Take().contains("No common pipelines"));
        effect.Reset();
    });
}

// ---------------------------------------------------------------------------------------------------
// Camera distortion

namespace {

// centre runs from -1 to 1 with 0 in the middle of the picture. kx and ky hold one coefficient for
// each term of the polynomial, for r, r squared and r to the fourth, separately for the two axes.
struct SDistortion
{
    double intensity = 0.5;
    const char* wrap = "mirror";
    double centre[2] = {0, 0};
    double kx[3] = {1, 1, 1}, ky[3] = {1, 1, 1};
};

SettingsFill Distortion(const SDistortion& d)
{
    return [=](INvEffectSettings* s) {
        s->SetFloatParam(NV_CAMERA_DISTORTION_PARAM_INTENSITY, d.intensity);
        s->SetStringParam(NV_CAMERA_DISTORTION_PARAM_WRAP_MODE, QString::fromLatin1(d.wrap));
        s->SetFloatParam(NV_CAMERA_DISTORTION_PARAM_CENTER_X, d.centre[0]);
        s->SetFloatParam(NV_CAMERA_DISTORTION_PARAM_CENTER_Y, d.centre[1]);
        for (int k = 0; k < 3; ++k) {
            // The ids are computed, not named: x uses K1_X plus 0, 100 and 200, and y uses K1_X
            // plus 300, 400 and 500. Renumbering these parameters would break this loop without a
            // compile error.
            s->SetFloatParam(NV_CAMERA_DISTORTION_PARAM_K1_X + 100 * k, d.kx[k]);
            s->SetFloatParam(NV_CAMERA_DISTORTION_PARAM_K1_X + 300 + 100 * k, d.ky[k]);
        }
    };
}

// The mapping works in the texture's coordinates: a picture stored bottom-up sees its centre from
// the bottom.
SPicture DistortionReference(const SPicture& in, const SDistortion& d, int mode, bool bottomUp)
{
    SPicture out = in;
    // Moves the centre from -1 to 1 into texture coordinates: 0.4 becomes 0.7 and -0.3 becomes
    // 0.35.
    const double c[2] = {(d.centre[0] + 1) / 2, (d.centre[1] + 1) / 2};
    for (int y = 0; y < in.height; ++y)
        for (int x = 0; x < in.width; ++x) {
            const double u = (x + 0.5) / in.width, pv = (y + 0.5) / in.height;
            const double v = bottomUp ? 1 - pv : pv;
            const double ox = u - c[0], oy = v - c[1];
            // Doubling the distance makes r equal 1 at the middle of an edge when the centre is 0;
            // the corners then lie at about 1.41.
            const double r = 2 * std::sqrt(ox * ox + oy * oy);
            auto scale = [&](const double k[3]) {
                // With the defaults at the middle of the right edge, r is 1 and the scale 1 + 3 *
                // 0.5 = 2.5. The offset 0.5 grows to 1.25 and the sample position to 1.75, which
                // mirrors back to 0.25. Negative coefficients could take the scale through 0 and
                // turn the picture over, so it is held at 0.001.
                return std::max(0.001, 1 + k[0] * d.intensity * r + k[1] * d.intensity * r * r +
                                           k[2] * d.intensity * r * r * r * r);
            };
            const double su = c[0] + scale(d.kx) * ox, sv = c[1] + scale(d.ky) * oy;
            // The mapping was done in texture coordinates, but the host picture is not flipped, so
            // a bottom-up v is turned back before sampling.
            out.at(x, y) = WrapSample(in, su, bottomUp ? 1 - sv : sv, mode);
        }
    return out;
}

} // namespace

TEST(CameraDistortion, IsRegisteredAndIntensityZeroPassesThrough)
{
    VANTREL_REQUIRE_GL();
    OnRenderThread([](CZebContext* c) {
        SDetailRig rig(c, NvCreateCameraDistortion, "camera distortion");
        CNvComPtr<INvVideoEffect> fromRegistry;
        EXPECT_EQ(NvCreateVideoEffect("camera distortion", rig.manager.Get(), true,
                                      fromRegistry.ReleaseAndGetAddressOf()),
                  NV_NOERROR);
        CNvComPtr<INvVideoFrame> in = rig.Frame(Smooth(6, 4));
        // A NaN intensity still draws, so it is not read as 0, in contrast to a NaN vignette
        // degree.
        const struct
        {
            double intensity;
            bool identity;
        } rows[] = {{0, true}, {0.000009, true}, {-2, true}, {double(kNaN), false}, {0.5, false}};
        for (const auto& row : rows) {
            SDistortion d;
            d.intensity = row.intensity;
            int32_t index = -1;
            EXPECT_EQ(rig.PassThrough(Distortion(d), in.Get(), &index), row.identity) << row.intensity;
        }
        // Upper and lower case do not matter, but the whole word must match: "clamped" is not
        // clamp. An empty or unknown word falls back to 2, the value mirroring uses.
        EXPECT_EQ(NvLensWrapAddress("CLAMP"), 0);
        EXPECT_EQ(NvLensWrapAddress("Repeat"), 1);
        EXPECT_EQ(NvLensWrapAddress(""), 2);
        EXPECT_EQ(NvLensWrapAddress("clamped"), 2);
    });
}

TEST(CameraDistortion, ResamplesThroughThePolynomialOfEachAxisWithTheWrapMode)
{
    VANTREL_REQUIRE_GL();
    OnRenderThread([](CZebContext* c) {
        SDetailRig rig(c, NvCreateCameraDistortion, "camera distortion");
        const SPicture picture = Smooth(40, 24);
        SDistortion defaults;
        SDistortion corner;
        corner.wrap = "Clamp";
        // A centre of -1 on both axes is 0 in texture coordinates, so the distortion spreads from
        // one corner, and r reaches about 2.8 at the opposite one.
        corner.centre[0] = corner.centre[1] = -1;
        SDistortion folded; // coefficients driven below 0.001 hold there
        folded.intensity = 1;
        folded.wrap = "REPEAT";
        for (double& k : folded.kx)
            k = -1;
        folded.ky[1] = 0.3;
        SDistortion uneven;
        // Different coefficients on each axis and an off-centre point reveal swapped axes or a
        // centre flipped the wrong way, which the symmetric defaults would hide.
        uneven.intensity = 0.8;
        uneven.wrap = "";
        uneven.centre[0] = 0.4;
        uneven.centre[1] = -0.3;
        uneven.kx[0] = 0.2;
        uneven.kx[2] = -0.5;
        uneven.ky[0] = -0.4;
        SDistortion hostile = uneven; // out of range and NaN read inside the ranges
        // The 9 is expected to be read as 1, the top of the range, and the NaN as 1 too, the value
        // ky[2] already has in uneven.
        hostile.kx[0] = 9;
        hostile.ky[2] = double(kNaN);
        SDistortion hostileRead = uneven;
        hostileRead.kx[0] = 1;
        hostileRead.ky[2] = 1;
        const struct
        {
            SDistortion set, read;
            int mode;
        } rows[] = {{defaults, defaults, 2}, {corner, corner, 0}, {folded, folded, 1}, {uneven, uneven, 2},
                    {hostile, hostileRead, 2}};
        for (bool bottomUp : {false, true}) {
            CNvComPtr<INvVideoFrame> in = rig.Frame(picture, NV_PIXFMT_GPU_RGBA8, bottomUp);
            for (const auto& row : rows) {
                SPicture got;
                ASSERT_EQ(rig.Render(in.Get(), Distortion(row.set), NV_PIXFMT_GPU_RGBA8, &got), NV_NOERROR);
                EXPECT_EQ(CompareMostly(got, DistortionReference(picture, row.read, row.mode, bottomUp), 2.0 / 255,
                                        6.0 / 255, 0.01, "distortion"),
                          0)
                    << "wrap '" << row.set.wrap << "' bottom-up " << bottomUp;
            }
        }
        // Half floats resample the same way.
        const SPicture half = Stored(picture, false);
        CNvComPtr<INvVideoFrame> in = rig.Frame(half, NV_PIXFMT_GPU_RGBA16F, true);
        SPicture got;
        ASSERT_EQ(rig.Render(in.Get(), Distortion(uneven), NV_PIXFMT_GPU_RGBA16F, &got), NV_NOERROR);
        EXPECT_EQ(CompareMostly(got, DistortionReference(half, uneven, 2, true), 2e-3, 6e-3, 0.01, "half"), 0);
    });
}

TEST(CameraDistortion, FailuresCopyTheInputAndFail)
{
    VANTREL_REQUIRE_GL();
    OnRenderThread([](CZebContext* c) {
        SDetailRig rig(c, NvCreateCameraDistortion, "camera distortion");
        ExpectFailuresCopyTheInput(rig, Distortion(SDistortion()), ":/shaders/CameraDistortion.frag.kvc");
    });
}

// ---------------------------------------------------------------------------------------------------
// Optical compensation

namespace {

// fov is in degrees and is measured along the axis named by axis. centre runs from -1 to 1, and
// enable turns the coupling of each axis to the other one on or off.
struct SOptical
{
    double fov = 45;
    bool invert = false;
    const char* axis = "x";
    const char* wrap = "mirror";
    bool enable[2] = {true, true};
    double centre[2] = {0, 0};
    const char* mode = "default";
};

SettingsFill Optical(const SOptical& o)
{
    return [=](INvEffectSettings* s) {
        s->SetFloatParam(NV_OPTICAL_COMPENSATION_PARAM_FOV, o.fov);
        s->SetBoolParam(NV_OPTICAL_COMPENSATION_PARAM_INVERT, o.invert);
        s->SetStringParam(NV_OPTICAL_COMPENSATION_PARAM_FOV_AXIS, QString::fromLatin1(o.axis));
        s->SetStringParam(NV_OPTICAL_COMPENSATION_PARAM_WRAP_MODE, QString::fromLatin1(o.wrap));
        s->SetBoolParam(NV_OPTICAL_COMPENSATION_PARAM_ENABLE_X, o.enable[0]);
        s->SetBoolParam(NV_OPTICAL_COMPENSATION_PARAM_ENABLE_Y, o.enable[1]);
        s->SetFloatParam(NV_OPTICAL_COMPENSATION_PARAM_CENTER_X, o.centre[0]);
        s->SetFloatParam(NV_OPTICAL_COMPENSATION_PARAM_CENTER_Y, o.centre[1]);
        s->SetStringParam(NV_OPTICAL_COMPENSATION_PARAM_MODE, QString::fromLatin1(o.mode));
    };
}

SPicture OpticalReference(const SPicture& in, const SOptical& o, bool bottomUp)
{
    const QString wrap = QString::fromLatin1(o.wrap).toLower();
    // Two numberings are in use. wrapIndex decides how a radius of 1 or more is folded below, and
    // address is the mode WrapSample expects. An unknown word gets index 3: it folds like repeat
    // but samples like mirror.
    const int wrapIndex = wrap == "repeat" ? 0 : wrap == "mirror" ? 1 : wrap == "clamp" ? 2 : 3;
    const int address = wrapIndex == 0 ? 1 : wrapIndex == 2 ? 0 : 2;
    // Half the angle, in radians. Without the limit, 180 degrees would ask for the tangent of 90
    // degrees; at 179.9 the tangent is large, about 1146, but finite.
    const double half = std::min(o.fov, 179.9) * 0.5 * 3.1415927 / 180;
    // The field of view is given for one axis, and the other follows from scaling the tangent, not
    // the angle, by the picture's sides. At 60 degrees along x on a 48x27 picture, tan(30) * 27 /
    // 48 is about 0.325, which makes hy about 18 degrees.
    double hx = half, hy = half;
    if (QString::fromLatin1(o.axis).toLower() == "x")
        hy = std::atan(std::tan(half) * in.height / in.width);
    else
        hx = std::atan(std::tan(half) * in.width / in.height);
    const double cx = o.centre[0], cy = bottomUp ? o.centre[1] : -o.centre[1];
    // The ranges are shifted so that 0, the optical axis, falls on the chosen centre while the
    // longer side keeps the full half angle. For cx 0.5 the range is -1 to 0.5, and 0 sits at two
    // thirds of the width; for cx -0.5 it is -0.5 to 1.
    const double xl = cx > 0 ? -1 : -1 - cx, xh = cx > 0 ? 1 - cx : 1;
    const double yl = cy > 0 ? -1 : -1 - cy, yh = cy > 0 ? 1 - cy : 1;
    // Each range is stored as low x, low y, high x, high y, an order the interpolation and the
    // final normalisation both rely on.
    const double angle[4] = {xl * hx, yl * hy, xh * hx, yh * hy};
    const double flat[4] = {xl * std::tan(hx), yl * std::tan(hy), xh * std::tan(hx), yh * std::tan(hy)};
    const double sine[4] = {std::sin(xl * hx), std::sin(yl * hy), std::sin(xh * hx), std::sin(yh * hy)};
    const double* other = QString::fromLatin1(o.mode).toLower() == "restraint" ? sine : flat;
    // ir is the space the output texel is placed in, and orr the space of the position to sample.
    // Inverting swaps the two, so one function covers both directions.
    const double* ir = o.invert ? angle : other;
    const double* orr = o.invert ? other : angle;
    SPicture out = in;
    for (int y = 0; y < in.height; ++y)
        for (int x = 0; x < in.width; ++x) {
            const double t[2] = {(x + 0.5) / in.width, bottomUp ? 1 - (y + 0.5) / in.height : (y + 0.5) / in.height};
            const double p[2] = {ir[0] + (ir[2] - ir[0]) * t[0], ir[1] + (ir[3] - ir[1]) * t[1]};
            double r[2];
            if (o.invert) {
                const double radius[2] = {o.enable[0] ? std::cos(p[1]) : 1, o.enable[1] ? std::cos(p[0]) : 1};
                r[0] = std::sin(p[0]) * radius[0];
                r[1] = std::sin(p[1]) * radius[1];
            } else {
                // At the optical centre the length is 0 and the direction would be 0 / 0. The
                // small threshold makes it 0, which leads to the source's own centre.
                const double L = std::hypot(p[0], p[1]);
                const double u[2] = {L > 1e-6 ? p[0] / L : 0, L > 1e-6 ? p[1] / L : 0};
                // The arcsine needs a radius of at most 1, so longer ones are folded according to
                // the wrap mode. A length of 1.25 becomes 0.25 for repeat and unknown words, 0.75
                // for mirror and 1 for clamp.
                double q[2] = {u[0] * std::fmod(L, 1.0), u[1] * std::fmod(L, 1.0)};
                if (L >= 1 && wrapIndex == 1)
                    q[0] = u[0] - q[0], q[1] = u[1] - q[1];
                if (L >= 1 && wrapIndex == 2)
                    q[0] = u[0], q[1] = u[1];
                // Each axis is divided by the radius left over by the other one, or by 1 when its
                // flag is off. The lower limits stop a negative square root and a division by
                // zero, and the clamp keeps the quotient within the arcsine's domain.
                const double radius[2] = {o.enable[0] ? std::sqrt(std::max(1 - q[1] * q[1], 0.0)) : 1,
                                          o.enable[1] ? std::sqrt(std::max(1 - q[0] * q[0], 0.0)) : 1};
                for (int k = 0; k < 2; ++k)
                    r[k] = std::asin(std::clamp(q[k] / std::max(radius[k], 1e-6), -1.0, 1.0));
            }
            // Brings the result from its projection back to 0 to 1 across the picture. Values
            // outside that range are left to the address mode.
            const double su = (r[0] - orr[0]) / (orr[2] - orr[0]), sv = (r[1] - orr[1]) / (orr[3] - orr[1]);
            out.at(x, y) = WrapSample(in, su, bottomUp ? 1 - sv : sv, address);
        }
    return out;
}

} // namespace

TEST(OpticalCompensation, IsRegisteredAndFovZeroPassesThrough)
{
    VANTREL_REQUIRE_GL();
    OnRenderThread([](CZebContext* c) {
        SDetailRig rig(c, NvCreateOpticalCompensation, "optical compensation");
        CNvComPtr<INvVideoEffect> fromRegistry;
        EXPECT_EQ(NvCreateVideoEffect("optical compensation", rig.manager.Get(), true,
                                      fromRegistry.ReleaseAndGetAddressOf()),
                  NV_NOERROR);
        CNvComPtr<INvVideoFrame> in = rig.Frame(Smooth(6, 4));
        const struct
        {
            double fov;
            bool identity;
        } rows[] = {{0, true}, {0.000009, true}, {-5, true}, {double(kNaN), false}, {90, false}};
        for (const auto& row : rows) {
            SOptical o;
            o.fov = row.fov;
            int32_t index = -1;
            EXPECT_EQ(rig.PassThrough(Optical(o), in.Get(), &index), row.identity) << row.fov;
        }
    });
}

TEST(OpticalCompensation, MapsBetweenFlatAndAngularProjectionsAsTheHostDoes)
{
    VANTREL_REQUIRE_GL();
    OnRenderThread([](CZebContext* c) {
        SDetailRig rig(c, NvCreateOpticalCompensation, "optical compensation");
        // A picture that is not square makes the choice of field-of-view axis visible.
        const SPicture picture = Smooth(48, 27);
        std::vector<SOptical> rows;
        // One object is changed between the push_back calls, and each call stores a copy. Rows
        // pushed without a reset in between inherit the earlier values: the second keeps fov 60,
        // the fourth keeps fov 100 and restraint, and the sixth keeps the shifted centre. Moving a
        // row therefore changes what it tests.
        SOptical o;
        o.fov = 60;
        rows.push_back(o); // forward, default, mirror
        o.invert = true;
        rows.push_back(o); // inverse, default
        o = SOptical();
        o.fov = 100;
        o.mode = "RESTRAINT";
        o.wrap = "Repeat";
        rows.push_back(o);
        o.invert = true;
        o.wrap = "clamp";
        rows.push_back(o);
        o = SOptical();
        o.fov = 90;
        o.axis = "y";
        o.centre[0] = 0.5;
        o.centre[1] = -0.5;
        o.wrap = "clamp";
        rows.push_back(o);
        o.enable[0] = false;
        // The unknown word exercises the mixed case, where the radius folds as for repeat but the
        // sampling mirrors.
        o.wrap = "other";
        rows.push_back(o);
        o = SOptical(); // 180 degrees would make the flat range infinite: held just below
        o.fov = 180;
        o.invert = true;
        rows.push_back(o);
        for (bool bottomUp : {false, true}) {
            CNvComPtr<INvVideoFrame> in = rig.Frame(picture, NV_PIXFMT_GPU_RGBA8, bottomUp);
            for (const SOptical& row : rows) {
                SPicture got;
                ASSERT_EQ(rig.Render(in.Get(), Optical(row), NV_PIXFMT_GPU_RGBA8, &got), NV_NOERROR);
                EXPECT_EQ(CompareMostly(got, OpticalReference(picture, row, bottomUp), 2.0 / 255, 8.0 / 255, 0.02,
                                        "optical"),
                          0)
                    << "fov " << row.fov << " invert " << row.invert << " mode " << row.mode << " wrap " << row.wrap
                    << " bottom-up " << bottomUp;
            }
        }
        // The optical centre itself (|p| 0 on an odd-sized frame) samples the picture's centre.
        const SPicture odd = Smooth(41, 41);
        CNvComPtr<INvVideoFrame> in = rig.Frame(odd);
        SPicture got;
        ASSERT_EQ(rig.Render(in.Get(), Optical(SOptical()), NV_PIXFMT_GPU_RGBA8, &got), NV_NOERROR);
        for (int ch = 0; ch < 3; ++ch)
            EXPECT_NEAR(got.at(20, 20)[ch], odd.at(20, 20)[ch], 2.0 / 255) << ch;
    });
}

TEST(OpticalCompensation, RestraintForwardThenInverseGivesThePictureBack)
{
    VANTREL_REQUIRE_GL();
    OnRenderThread([](CZebContext* c) {
        SDetailRig rig(c, NvCreateOpticalCompensation, "optical compensation");
        const SPicture picture = Smooth(64, 36);
        SOptical forward;
        forward.fov = 40;
        forward.mode = "restraint";
        SOptical inverse = forward;
        inverse.invert = true;
        CNvComPtr<INvVideoFrame> in = rig.Frame(picture);
        CNvComPtr<INvVideoFrame> mid = GpuFrame(rig.manager.Get(), NV_PIXFMT_GPU_RGBA8, Geo(64, 36));
        CNvComPtr<INvVideoFrame> back = GpuFrame(rig.manager.Get(), NV_PIXFMT_GPU_RGBA8, Geo(64, 36));
        CNvComPtr<INvEffectSettings> f = rig.Settings(Optical(forward)), i = rig.Settings(Optical(inverse));
        INvVideoFrame* first[1] = {in.Get()};
        ASSERT_EQ(rig.effect->Render(first, 1, mid.Get(), f.Get(), nullptr, 0), NV_NOERROR);
        // The first pass's output is the second pass's input, so the result has been resampled and
        // rounded to 8 bits twice.
        INvVideoFrame* second[1] = {mid.Get()};
        ASSERT_EQ(rig.effect->Render(second, 1, back.Get(), i.Get(), nullptr, 0), NV_NOERROR);
        // A ratio of 40 dB corresponds to a root mean square error of 1% of the peak, which leaves
        // room for two resamplings but not for a shift or a wrong scale.
        EXPECT_GT(Psnr(ReadBack(c, back.Get()), picture, 2), 40.0);
        // Guards against a false pass: if neither direction changed anything, the check above
        // would succeed as well. The picture in the middle must be further from the original than
        // the final one.
        EXPECT_LT(Psnr(ReadBack(c, mid.Get()), picture, 2), Psnr(ReadBack(c, back.Get()), picture, 2));
    });
}

TEST(OpticalCompensation, FailuresCopyTheInputAndFail)
{
    VANTREL_REQUIRE_GL();
    OnRenderThread([](CZebContext* c) {
        SDetailRig rig(c, NvCreateOpticalCompensation, "optical compensation");
        ExpectFailuresCopyTheInput(rig, Optical(SOptical()), ":/shaders/OpticalCompensation.frag.kvc");
        SOptical inverse;
        inverse.invert = true;
        // The two directions load different shader files, so each is put through the failures
        // separately.
        ExpectFailuresCopyTheInput(rig, Optical(inverse), ":/shaders/OpticalCompensationInv.frag.kvc");
    });
}

// ---------------------------------------------------------------------------------------------------
// Multi shots

namespace {

SettingsFill Shots(int32_t h, int32_t v)
{
    // The counts go in unlimited, so 0, -2, 9 and 7 reach the effect and its own limits are what
    // is tested.
    return [=](INvEffectSettings* s) {
        s->SetIntParam(NV_MULTI_SHOTS_PARAM_HORIZONTAL, h);
        s->SetIntParam(NV_MULTI_SHOTS_PARAM_VERTICAL, v);
    };
}

SPicture ShotsReference(const SPicture& in, int h, int v, int outW, int outH, bool bottomUp)
{
    double crop[4];
    // The crop comes from the effect's own function, so this reference cannot notice a wrong crop.
    // The test below checks Crop against fixed numbers first.
    CNvMultiShots::Crop(h, v, crop);
    SPicture out = Solid(outW, outH, {});
    for (int y = 0; y < outH; ++y)
        for (int x = 0; x < outW; ++x) {
            const double tx = (x + 0.5) / outW, pv = (y + 0.5) / outH, ty = bottomUp ? 1 - pv : pv;
            // The fraction is the position inside a tile. With three columns, tx 0.1 gives 0.3,
            // and in the crop from 1/3 to 2/3 that samples at about 0.433.
            const double fx = tx * h - std::floor(tx * h), fy = ty * v - std::floor(ty * v);
            const double su = crop[2] + (crop[3] - crop[2]) * fx, sv = crop[0] + (crop[1] - crop[0]) * fy;
            out.at(x, y) = Sample(in, su, bottomUp ? 1 - sv : sv, false);
        }
    return out;
}

} // namespace

TEST(MultiShots, TilesTheCentreCropAndNeverPassesThrough)
{
    VANTREL_REQUIRE_GL();
    OnRenderThread([](CZebContext* c) {
        // The crop is listed as low and high v, then low and high u. Only the axis with more tiles
        // is cut, to the smaller count divided by the larger, so a tile keeps the picture's
        // proportions: 3x2 keeps two thirds of the width, from 1/6 to 5/6, and 1x2 keeps half the
        // height.
        const struct
        {
            int h, v;
            double crop[4];
        } crops[] = {{1, 1, {0, 1, 0, 1}}, {3, 1, {0, 1, 1.0 / 3, 2.0 / 3}}, {1, 2, {0.25, 0.75, 0, 1}},
                     {2, 2, {0, 1, 0, 1}}, {3, 2, {0, 1, 1.0 / 6, 5.0 / 6}}};
        for (const auto& row : crops) {
            double crop[4];
            CNvMultiShots::Crop(row.h, row.v, crop);
            for (int i = 0; i < 4; ++i)
                EXPECT_NEAR(crop[i], row.crop[i], 1e-12) << row.h << "x" << row.v << " " << i;
        }

        SDetailRig rig(c, NvCreateMultiShots, "multi shots");
        CNvComPtr<INvVideoEffect> fromRegistry;
        EXPECT_EQ(NvCreateVideoEffect("multi shots", rig.manager.Get(), true, fromRegistry.ReleaseAndGetAddressOf()),
                  NV_NOERROR);
        const SPicture picture = Varied(27, 18, 5);
        int32_t index = -1;
        CNvComPtr<INvVideoFrame> small = rig.Frame(picture);
        // One tile with the full crop would reproduce the picture, yet the effect still draws it
        // and does not hand on its input.
        EXPECT_FALSE(rig.PassThrough(Shots(1, 1), small.Get(), &index));
        // Counts are read within 1 to 3: 0 and -2 become 1, and 9 and 7 become 3. Each output size
        // is a multiple of its counts, such as 33x12 for 3x2, so tiles begin and end between
        // texels and no texel centre falls on a seam. Keep that when adding rows.
        const struct
        {
            int h, v;       // as set
            int readH, readV; // as read
            int outW, outH;
        } rows[] = {{1, 1, 1, 1, 27, 18}, {2, 2, 2, 2, 24, 12}, {3, 1, 3, 1, 30, 18}, {1, 3, 1, 3, 27, 24},
                    {3, 2, 3, 2, 33, 12}, {0, -2, 1, 1, 27, 18}, {9, 7, 3, 3, 30, 24}};
        for (bool bottomUp : {false, true})
            for (int32_t format : {NV_PIXFMT_GPU_RGBA8, NV_PIXFMT_GPU_RGBA16F}) {
                const SPicture stored = Stored(picture, format == NV_PIXFMT_GPU_RGBA8);
                CNvComPtr<INvVideoFrame> in = rig.Frame(stored, format, bottomUp);
                for (const auto& row : rows) {
                    SPicture got;
                    ASSERT_EQ(rig.Render(in.Get(), Shots(row.h, row.v), format, &got, row.outW, row.outH), NV_NOERROR);
                    EXPECT_EQ(CompareMostly(got,
                                            ShotsReference(stored, row.readH, row.readV, row.outW, row.outH, bottomUp),
                                            1e-3, 1.0, 0.02, "shots"),
                              0)
                        << row.h << "x" << row.v << " bottom-up " << bottomUp << " format " << format;
                }
            }
    });
}

TEST(MultiShots, FailuresCopyTheInputAndFailAndNoManagerIsNeverTouched)
{
    VANTREL_REQUIRE_GL();
    OnRenderThread([](CZebContext* c) {
        {
            SDetailRig rig(c, NvCreateMultiShots, "multi shots");
            ExpectFailuresCopyTheInput(rig, Shots(2, 2), ":/shaders/MultiShots.frag.kvc");
        }
        SDetailRig rig(c, NvCreateMultiShots, "multi shots");
        CNvComPtr<INvVideoEffect> bare;
        // With no manager the factory and the creation of settings must still succeed. The lack is
        // reported only at Render, as a failure with a log line and not a crash.
        ASSERT_EQ(NvCreateMultiShots("multi shots", nullptr, 0, bare.ReleaseAndGetAddressOf()), NV_NOERROR);
        CNvComPtr<INvVideoFrame> in = rig.Frame(Varied(8, 6, 2));
        // The frames come from the rig, since the effect under test has no manager to provide
        // them.
        CNvComPtr<INvVideoFrame> out = GpuFrame(rig.manager.Get(), NV_PIXFMT_GPU_RGBA8, Geo(8, 6));
        CNvComPtr<INvEffectSettings> s;
        ASSERT_EQ(bare->CreateEffectSettings(s.ReleaseAndGetAddressOf()), NV_NOERROR);
        Shots(2, 2)(s.Get());
        INvVideoFrame* inputs[1] = {in.Get()};
        CapturedStderr err;
        EXPECT_EQ(bare->Render(inputs, 1, out.Get(), s.Get(), nullptr, 0), NV_E_FAIL);
        EXPECT_TRUE(err.Take().contains("No common pipelines"));
        bare.Reset();
    });
}
