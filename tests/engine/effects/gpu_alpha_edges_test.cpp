// "segmentation edge" and "alpha edge" against double-precision host computations: the glow ring of
// a disc through the real "gaussian blur" sub-effect, its colour, half-float gain and the missing
// sub-effect; the alpha edge's stated formula (hard and smooth thresholds, Keep RGB on and off) with
// the alpha left as it was; both orientations; unusable settings; a render after CleanupRenderer.

#include "engine/effects/nv_alpha_edge.h"
#include "engine/effects/nv_segmentation_edge.h"
#include "engine/effects/nv_video_effect_registry.h"
#include "tests/engine/effects/blur_family_test_support.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace vantrel::test;

namespace {

double Smooth(double t)
{
    return t * t * (3 - 2 * t);
}

// A white disc (premultiplied, soft by a pixel at its rim) on transparent black.
SPicture Disc(int w, int h, double cx, double cy, double radius)
{
    SPicture p = Solid(w, h, {});
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            // Distances run from the pixel's centre, hence the 0.5. A disc centred at 18.5 is
            // therefore centred on column 18, while one centred at 15 sits on the border between
            // columns 14 and 15.
            const double d = std::hypot(x + 0.5 - cx, y + 0.5 - cy);
            // Coverage falls from 1 to 0 over one pixel around the radius. With radius 8, a centre
            // 7 away gives clamp(1.5) = 1, one 8 away gives 0.5 and one 9 away gives clamp(-0.5) =
            // 0.
            const double a = std::clamp(radius + 0.5 - d, 0.0, 1.0);
            p.at(x, y) = {a, a, a, a};
        }
    return Quantised(p);
}

// Keeps its own reference to the blur besides the one handed to the effect, so a test can clean up
// the blur's renderer separately from the effect's.
struct SSegmentationRig : SGpuEffectRig
{
    CNvComPtr<INvVideoEffect> blur;
    // With withBlur false the blur is still created but never attached, which leaves the effect
    // without its named sub-effect for the failure test.
    explicit SSegmentationRig(CZebContext* c, bool withBlur = true) : SGpuEffectRig(c)
    {
        // The descriptor finds its sub-effect's descriptor through the registry.
        NvRegisterBuiltinVideoEffects();
        Create(NvCreateSegmentationEdge, "segmentation edge");
        EXPECT_EQ(NvCreateGaussianBlur("gaussian blur", manager.Get(), 1, blur.ReleaseAndGetAddressOf()),
                  NV_NOERROR);
        if (withBlur)
            effect->SetNamedObject("gaussian blur", blur.Get());
    }
};

// The glow: alpha frame, its blur, then (color·g, g) with g = blurred · s(clamp(1 − a)) · 10.
SPicture SegmentationReference(const SPicture& in, double width, const float color[4], double gain, bool halfFloat)
{
    SPicture alpha = in;
    // The alpha is copied into all four channels, so after the blur any channel holds the blurred
    // coverage; the loop further down reads it from r.
    for (SRgba& c : alpha.px)
        c = {c.a, c.a, c.a, c.a};
    // The intermediate alpha frame is rounded to half precision before the blur, since the blur
    // works from the stored frame and not from the exact values.
    if (halfFloat)
        alpha = HalfQuantised(alpha);
    // At widths of 0.1 or less the reference skips the blur and takes the alpha frame itself as
    // the blurred one.
    const SPicture blurred = width > 0.1 ? GaussianReference(alpha, in.width, in.height, width, halfFloat)
                                         : alpha;
    const SPicture b = halfFloat ? HalfQuantised(blurred) : Quantised(blurred);
    SPicture out = Solid(in.width, in.height, {});
    for (int y = 0; y < in.height; ++y)
        for (int x = 0; x < in.width; ++x) {
            // The mask comes from the sharp alpha, not the blurred one, and confines the glow to
            // what the subject leaves uncovered: alpha 1 gives 0, alpha 0.5 gives 0.5 and alpha 0
            // gives 1.
            const double m = Smooth(std::clamp(1 - alpha.at(x, y).a, 0.0, 1.0));
            // The factor ten makes a faint blur saturate: outside the subject, where m is 1,
            // blurred coverage of 0.05 gives g = 0.5 and anything from 0.1 up gives at least 1.
            const double g = b.at(x, y).r * m * 10;
            SRgba o;
            // The colour is premultiplied by its own alpha and by g, while the output alpha is g
            // alone. For colour {1, 0, 0, 0.5} and g = 0.6 the pixel is r = 0.3, a = 0.6. The gain
            // counts on half-float targets and above 1, and a NaN gain fails that comparison and
            // acts as 1.
            for (int ch = 0; ch < 3; ++ch)
                o[ch] = color[ch] * color[3] * (halfFloat && gain > 1 ? gain : 1) * g;
            o.a = g;
            // An 8-bit target clamps channel by channel after the multiplication. With g = 1.5 and
            // red at alpha 0.5, r stays 0.75 while a drops to 1, so r = 0.5 · a holds only where g
            // is not above 1.
            if (!halfFloat)
                for (int ch = 0; ch < 4; ++ch)
                    o[ch] = std::clamp(o[ch], 0.0, 1.0);
            out.at(x, y) = o;
        }
    return out;
}

// The lambda captures color as a pointer, because an array parameter decays to one. The four
// floats must stay alive until the returned setter has run, as kWhite and the tests' local arrays
// do.
SettingsSetter Segmentation(double width, const float color[4], float gain = 1.0f)
{
    return [=](INvEffectSettings* s) {
        s->SetFloatParam(NV_SEGMENTATION_EDGE_PARAM_WIDTH, width);
        s->SetColorParam(NV_SEGMENTATION_EDGE_PARAM_COLOR, color[0], color[1], color[2], color[3]);
        s->SetHdrGain(gain);
    };
}

const float kWhite[4] = {1, 1, 1, 1};

// Several tests fill this by position, as in {1.0, 0.3, 3, {1, 0, 0.5, 1}, false, true}, so the
// order strength, threshold, width, colour, keepRgb, smooth is part of its contract. Swapping the
// two bools would still compile.
struct SAlphaEdgeSettings
{
    double strength = 0.5, threshold = 0, width = 10;
    float color[4] = {1, 1, 1, 1};
    bool keepRgb = false, smooth = false;
};

// Captures the whole struct by value, colour array included, so the setter stays valid after the
// caller changes or drops its settings.
SettingsSetter AlphaEdge(const SAlphaEdgeSettings& a)
{
    return [a](INvEffectSettings* s) {
        s->SetFloatParam(NV_ALPHA_EDGE_PARAM_STRENGTH, a.strength);
        s->SetFloatParam(NV_ALPHA_EDGE_PARAM_THRESHOLD, a.threshold);
        s->SetFloatParam(NV_ALPHA_EDGE_PARAM_WIDTH, a.width);
        s->SetColorParam(NV_ALPHA_EDGE_PARAM_COLOR, a.color[0], a.color[1], a.color[2], a.color[3]);
        s->SetBoolParam(NV_ALPHA_EDGE_PARAM_KEEP_RGB, a.keepRgb);
        s->SetBoolParam(NV_ALPHA_EDGE_PARAM_SMOOTH_EDGE, a.smooth);
    };
}

// The alpha edge's formula; ambiguous marks pixels whose largest difference lies within 0.01 of a
// hard threshold, where the GPU's filtering precision may fall either side.
SPicture AlphaEdgeReference(const SPicture& in, const SAlphaEdgeSettings& a, std::vector<bool>* ambiguous)
{
    SPicture out = in;
    if (ambiguous)
        ambiguous->assign(in.px.size(), false);
    // The width is in pixels and is divided by each dimension to give texture coordinates: 4.5 on
    // a 43 by 29 picture is about 0.105 across and 0.155 down. The diagonals are scaled by 1/√2,
    // which puts all eight taps on one circle of that radius.
    const double sx = a.width / in.width, sy = a.width / in.height, g = 0.70710678;
    const double offsets[8][2] = {{sx, 0},          {-sx, 0},         {0, sy},           {0, -sy},
                                  {g * sx, g * sy}, {-g * sx, g * sy}, {g * sx, -g * sy}, {-g * sx, -g * sy}};
    for (int y = 0; y < in.height; ++y)
        for (int x = 0; x < in.width; ++x) {
            const double u = (x + 0.5) / in.width, v = (y + 0.5) / in.height;
            // The reference alpha is sampled at the pixel's centre, (x + 0.5) / width, with the
            // same sampler as the taps. At width 0 every tap lands on this very point, so d stays
            // 0 and no edge appears.
            const double a0 = SampleLinear(in, u, v).a;
            double d = 0;
            // Takes the largest absolute difference, not a sum or a signed one. An opaque pixel
            // beside a transparent one gets d = 1 just as its neighbour does, so the edge lies on
            // both sides of the outline.
            for (const auto& o : offsets)
                d = std::max(d, std::abs(SampleLinear(in, u + o[0], v + o[1]).a - a0));
            double edge;
            // Smooth mode stretches the range from threshold to 1 over 0 to 1: threshold 0.3 and d
            // = 0.65 give 0.35 / 0.7 = 0.5, hence edge 0.5. The 1e-5 floor keeps the division
            // finite at threshold 1. Hard mode compares strictly, so a flat area with d = 0 has no
            // edge even at threshold 0.
            if (a.smooth)
                edge = Smooth(std::clamp((d - a.threshold) / std::max(1 - a.threshold, 1e-5), 0.0, 1.0));
            else
                edge = d > a.threshold ? 1 : 0;
            // Smooth mode has no jump and marks nothing. At threshold 0 the flat pixels, with d =
            // 0, are within 0.01 as well and get marked, so their colour is left out of the masked
            // comparison.
            if (ambiguous && !a.smooth && std::abs(d - a.threshold) < 0.01)
                (*ambiguous)[size_t(y * in.width + x)] = true;
            const double e = a.strength * edge;
            const SRgba& c = in.at(x, y);
            SRgba& o = out.at(x, y);
            for (int ch = 0; ch < 3; ++ch) {
                // p is the edge colour times e and the sampled alpha. Keep RGB lays it over the
                // picture; without it p is multiplied by the pixel's alpha once more. White at e =
                // 0.5 on a pixel with colour and alpha 0.5 has p = 0.25, giving 0.25 + 0.25 = 0.5
                // with Keep RGB and 0.125 without.
                const double p = a.color[ch] * e * a0;
                o[ch] = a.keepRgb ? p + c[ch] * (1 - e) : p * c.a;
            }
            // The alpha is copied from the input pixel and not derived from the edge, which lets
            // the tests check it exactly.
            o.a = c.a;
        }
    return out;
}

// Overwrites the marked pixels with the expected ones so that they compare equal, then runs the
// ordinary comparison. All three containers must have one entry per pixel in the same order.
int CompareUnambiguous(const SPicture& got, const SPicture& want, const std::vector<bool>& ambiguous, double tol,
                       const char* what)
{
    SPicture masked = got;
    for (size_t i = 0; i < got.px.size(); ++i)
        if (ambiguous[i])
            masked.px[i] = want.px[i];
    return ComparePictures(masked, want, tol, what);
}

} // namespace

TEST(SegmentationEdge, IsRegisteredListsItsBlurAndIsIdentityAtWidthZero)
{
    VANTREL_REQUIRE_GL();
    OnRenderThread([](CZebContext* c) {
        SSegmentationRig rig(c);
        CNvComPtr<INvEffectDescriptor> d;
        ASSERT_EQ(NvCreateVideoEffectDescriptor("segmentation edge", d.ReleaseAndGetAddressOf()), NV_NOERROR);
        CNvComPtr<INvUnknown> sub;
        d->GetNamedObject("gaussian blur", sub.ReleaseAndGetAddressOf());
        EXPECT_TRUE(sub) << "the gaussian blur is listed as a sub-effect";
        CNvComPtr<INvVideoFrame> in = UploadedFrame(rig, Disc(12, 8, 6, 4, 3));
        INvVideoFrame* inputs[1] = {in.Get()};
        // Widths on both sides of the 1e-5 limit: 0 and 1e-6 must be reported as pass-through, 0.5
        // and 5 must not.
        for (double width : {0.0, 0.000001, 0.5, 5.0}) {
            CNvComPtr<INvEffectSettings> s;
            ASSERT_EQ(rig.effect->CreateEffectSettings(s.ReleaseAndGetAddressOf()), NV_NOERROR);
            s->SetFloatParam(NV_SEGMENTATION_EDGE_PARAM_WIDTH, width);
            int32_t index = -1;
            EXPECT_EQ(rig.effect->QueryPassThroughInput(inputs, 1, s.Get(), nullptr, 0, &index), width <= 1e-5)
                << width;
        }
    });
}

// The glow amplifies the blurred coverage tenfold, so a rounding step of the 8-bit blur can become
// ten steps of the glow where it does not saturate: the 8-bit comparison allows 3 steps where the
// glow is saturated or absent and ten blur steps elsewhere; half floats are held to 1e-3 times ten.
TEST(SegmentationEdge, GlowRingOutsideADiscMatchesTheHost)
{
    VANTREL_REQUIRE_GL();
    OnRenderThread([](CZebContext* c) {
        SSegmentationRig rig(c);
        // The centre falls on the centre of pixel (18, 13). With radius 8, column 26 of that row
        // is half covered and column 27 is the first transparent one, which is why the saturated
        // glow is probed at 18 + 9.
        const SPicture disc = Disc(41, 27, 18.5, 13.5, 8);
        // A colour alpha of 0.5 tells the premultiplied colour apart from the glow's own alpha;
        // with opaque white the two would be equal.
        const float red[4] = {1, 0, 0, 0.5};
        for (bool bottomUp : {false, true}) {
            SCOPED_TRACE(bottomUp ? "bottom-up" : "top-down");
            CNvComPtr<INvVideoFrame> in = UploadedFrame(rig, disc, NV_PIXFMT_GPU_RGBA8, bottomUp);
            for (const float* color : {kWhite, red}) {
                SPicture got;
                ASSERT_EQ(RenderSame(rig, in.Get(), Segmentation(5, color), NV_PIXFMT_GPU_RGBA8, &got), NV_NOERROR);
                const SPicture want = SegmentationReference(disc, 5, color, 1, false);
                // Starts as the rendered picture. A channel of an unsaturated pixel that is within
                // 20/255 is replaced by the expected value. One further off stays as rendered and
                // then fails the 3/255 comparison: an error of 0.06 is accepted, one of 0.09 is
                // not.
                SPicture saturatedOrAbsent = got;
                int loose = 0;
                for (size_t i = 0; i < got.px.size(); ++i) {
                    const double a = want.px[i].a;
                    if (a > 0.02 && a < 0.98) {
                        ++loose;
                        for (int ch = 0; ch < 4; ++ch)
                            if (std::abs(got.px[i][ch] - want.px[i][ch]) <= 10 * 2.0 / 255)
                                saturatedOrAbsent.px[i][ch] = want.px[i][ch];
                    }
                }
                EXPECT_EQ(ComparePictures(saturatedOrAbsent, want, 3.0 / 255, "glow"), 0);
                // Makes sure the picture has partly saturated pixels at all, as otherwise the wide
                // tolerance would never have been exercised.
                EXPECT_GT(loose, 0);
                // Inside the disc nothing; just outside its rim the glow is saturated.
                EXPECT_EQ(got.at(18, 13).a, 0.0);
                // The mask is exactly 0 at alpha 1, so the tenfold gain has nothing to amplify and
                // the check needs no tolerance.
                EXPECT_EQ(got.at(18, 13).r, 0.0);
                EXPECT_NEAR(got.at(18 + 9, 13).a, 1.0, 1e-9);
                // Where the glow is not saturated it is the premultiplied colour times g.
                for (size_t i = 0; i < got.px.size(); ++i)
                    if (got.px[i].a > 0.1 && got.px[i].a < 0.9) {
                        // Compares with the rendered alpha and not the reference, which keeps the
                        // blur's rounding out of it and allows a tolerance of 1.5 steps. For the
                        // red colour this asks for r = 0.5 · a and g = 0.
                        EXPECT_NEAR(got.px[i].r, color[0] * color[3] * got.px[i].a, 1.5 / 255) << i;
                        EXPECT_NEAR(got.px[i].g, color[1] * color[3] * got.px[i].a, 1.5 / 255) << i;
                    }
                // Far away the glow has faded out.
                EXPECT_EQ(got.at(0, 0).a, 0.0);
            }
        }
    });
}

TEST(SegmentationEdge, HalfFloatGainDoublesTheColourNotTheAlpha)
{
    VANTREL_REQUIRE_GL();
    OnRenderThread([](CZebContext* c) {
        SSegmentationRig rig(c);
        const SPicture disc = Disc(33, 21, 15, 10, 6);
        CNvComPtr<INvVideoFrame> in = UploadedFrame(rig, disc, NV_PIXFMT_GPU_RGBA16F);
        const float colour[4] = {0.5, 0.25, 1, 1};
        for (float gain : {1.0f, 2.0f}) {
            SPicture got;
            ASSERT_EQ(RenderSame(rig, in.Get(), Segmentation(5, colour, gain), NV_PIXFMT_GPU_RGBA16F, &got),
                      NV_NOERROR);
            // The final true selects the path without the output clamp, with the gain applied and
            // the intermediates rounded to half floats.
            const SPicture want = SegmentationReference(disc, 5, colour, gain, true);
            EXPECT_EQ(ComparePictures(got, want, 1e-2, "half-float glow"), 0) << gain;
            // Unclamped: the amplified glow exceeds 1 next to the rim.
            EXPECT_GT(got.at(15 + 7, 10).a, 1.5) << gain;
            // The tolerance is one percent of the alpha, because the glow is unclamped here and
            // its error grows with it. A gain of 2 makes r equal to the alpha, against half of it
            // at gain 1.
            EXPECT_NEAR(got.at(15 + 7, 10).r, 0.5 * gain * got.at(15 + 7, 10).a, 0.01 * got.at(15 + 7, 10).a);
        }
    });
}

TEST(SegmentationEdge, OpaqueInputGivesNoGlow)
{
    VANTREL_REQUIRE_GL();
    OnRenderThread([](CZebContext* c) {
        SSegmentationRig rig(c);
        // With alpha 1 throughout, the mask is 0 at every pixel. The expected output is fully
        // transparent because the effect draws the glow alone and not the picture under it.
        CNvComPtr<INvVideoFrame> in = UploadedFrame(rig, Solid(14, 9, {0.3, 0.6, 0.9, 1}));
        SPicture got;
        ASSERT_EQ(RenderSame(rig, in.Get(), Segmentation(5, kWhite), NV_PIXFMT_GPU_RGBA8, &got), NV_NOERROR);
        EXPECT_EQ(ComparePictures(got, Solid(14, 9, {}), 0.0, "opaque"), 0);
    });
}

// Without its blur the glow pass would read a frame nothing drew: the render fails and the output
// is transparent rather than the sentinel or undefined memory.
TEST(SegmentationEdge, MissingBlurFailsWithATransparentOutput)
{
    VANTREL_REQUIRE_GL();
    OnRenderThread([](CZebContext* c) {
        SSegmentationRig rig(c, false);
        CNvComPtr<INvVideoFrame> in = UploadedFrame(rig, Disc(16, 10, 8, 5, 3));
        SPicture got;
        // The picture is compared even though the render fails, so a failure also has to leave the
        // output in a defined state.
        EXPECT_EQ(RenderSame(rig, in.Get(), Segmentation(5, kWhite), NV_PIXFMT_GPU_RGBA8, &got), NV_E_FAIL);
        EXPECT_EQ(ComparePictures(got, Solid(16, 10, {}), 0.0, "missing blur"), 0);
    });
}

TEST(SegmentationEdge, UnusableSettingsAndCleanupThenRender)
{
    VANTREL_REQUIRE_GL();
    OnRenderThread([](CZebContext* c) {
        SSegmentationRig rig(c);
        const SPicture disc = Disc(23, 15, 11, 7, 4);
        CNvComPtr<INvVideoFrame> in = UploadedFrame(rig, disc, NV_PIXFMT_GPU_RGBA16F);
        const double inf = std::numeric_limits<double>::infinity();
        const float nanf = std::numeric_limits<float>::quiet_NaN();
        const float inff = std::numeric_limits<float>::infinity();
        // An opaque-looking fourth component of 2 is out of range as well, so none of the four
        // components is an ordinary value.
        const float odd[4] = {nanf, -inff, inff, 2.0f};
        for (double width : {std::numeric_limits<double>::quiet_NaN(), -inf, inf, -4.0, 0.0, 1e12}) {
            for (const float* colour : {kWhite, odd}) {
                for (float gain : {1.0f, nanf, inff}) {
                    SPicture got;
                    // The status is deliberately left unchecked, since the test asks only for
                    // pixels free of NaN and no pending GL error. Infinite pixels are not ruled
                    // out by HasNaN's name or by this test's other checks.
                    RenderSame(rig, in.Get(), Segmentation(width, colour, gain), NV_PIXFMT_GPU_RGBA16F, &got);
                    EXPECT_FALSE(HasNaN(got)) << width << " gain " << gain;
                    // Checked after each render so that an error is reported with the width that
                    // caused it and does not spill into the next combination.
                    EXPECT_EQ(PendingGLError(), 0u) << width;
                }
            }
        }
        SPicture before, after;
        ASSERT_EQ(RenderSame(rig, in.Get(), Segmentation(6, kWhite), NV_PIXFMT_GPU_RGBA16F, &before), NV_NOERROR);
        // The effect and its blur are cleaned up by separate calls. The next render has to rebuild
        // what both released, and the zero tolerance demands an identical picture.
        rig.effect->CleanupRenderer();
        rig.blur->CleanupRenderer();
        ASSERT_EQ(RenderSame(rig, in.Get(), Segmentation(6, kWhite), NV_PIXFMT_GPU_RGBA16F, &after), NV_NOERROR);
        EXPECT_EQ(ComparePictures(after, before, 0.0, "after cleanup"), 0);
    });
}

TEST(AlphaEdge, IsRegisteredAndIdentityAtStrengthZero)
{
    VANTREL_REQUIRE_GL();
    OnRenderThread([](CZebContext* c) {
        SGpuEffectRig rig(c);
        CNvComPtr<INvVideoEffect> fromRegistry;
        EXPECT_EQ(NvCreateVideoEffect("alpha edge", rig.manager.Get(), true, fromRegistry.ReleaseAndGetAddressOf()),
                  NV_NOERROR);
        rig.Create(NvCreateAlphaEdge, "alpha edge");
        CNvComPtr<INvVideoFrame> in = UploadedFrame(rig, Disc(12, 8, 6, 4, 3));
        INvVideoFrame* inputs[1] = {in.Get()};
        // The same 1e-5 limit as the segmentation edge's width, here applied to the strength: 0
        // and 1e-6 pass the input through, 0.1 does not.
        for (double strength : {0.0, 0.000001, 0.1}) {
            CNvComPtr<INvEffectSettings> s;
            ASSERT_EQ(rig.effect->CreateEffectSettings(s.ReleaseAndGetAddressOf()), NV_NOERROR);
            s->SetFloatParam(NV_ALPHA_EDGE_PARAM_STRENGTH, strength);
            int32_t index = -1;
            EXPECT_EQ(rig.effect->QueryPassThroughInput(inputs, 1, s.Get(), nullptr, 0, &index), strength <= 1e-5);
        }
        // Releases the registry's instance while the rig and the manager it was created with are
        // still alive.
        fromRegistry.Reset();
    });
}

TEST(AlphaEdge, MatchesItsFormulaWithKeepRgbOnAndOffAlphaUnchanged)
{
    VANTREL_REQUIRE_GL();
    OnRenderThread([](CZebContext* c) {
        SGpuEffectRig rig(c);
        rig.Create(NvCreateAlphaEdge, "alpha edge");
        SPicture picture = StepsRampsDisc(43, 29);
        const SPicture disc = Disc(43, 29, 20, 14, 9);
        // The disc ends well before column 31, so this clears columns 31 to 42 over the full
        // height and adds a straight vertical alpha edge. The 43 is the picture's width and has to
        // change along with it.
        for (size_t i = 0; i < picture.px.size(); ++i)
            if (disc.px[i].a < 0.5 && (i % 43) > 30)
                picture.px[i] = {0, 0, 0, 0};
        SAlphaEdgeSettings cases[6];
        cases[0].keepRgb = false;
        cases[1].keepRgb = true;
        // Cases 2 and 3 use the smooth ramp from threshold 0.3, case 4 a hard threshold of 0.45
        // with a fractional width, and case 5 width 0, where all taps fall on the centre. The
        // first two keep the default settings and differ in Keep RGB.
        cases[2] = {1.0, 0.3, 3, {1, 0, 0.5, 1}, false, true};
        cases[3] = {0.8, 0.3, 3, {0.2, 1, 0.5, 1}, true, true};
        cases[4] = {0.7, 0.45, 4.5, {0, 0.5, 1, 1}, true, false};
        cases[5] = {1.0, 0, 0, {1, 1, 1, 1}, false, false};
        for (bool bottomUp : {false, true}) {
            CNvComPtr<INvVideoFrame> in = UploadedFrame(rig, picture, NV_PIXFMT_GPU_RGBA8, bottomUp);
            for (const SAlphaEdgeSettings& a : cases) {
                SCOPED_TRACE(testing::Message() << (bottomUp ? "bottom-up" : "top-down") << " keep " << a.keepRgb
                                                << " smooth " << a.smooth << " width " << a.width);
                SPicture got;
                ASSERT_EQ(RenderSame(rig, in.Get(), AlphaEdge(a), NV_PIXFMT_GPU_RGBA8, &got), NV_NOERROR);
                std::vector<bool> ambiguous;
                const SPicture want = AlphaEdgeReference(picture, a, &ambiguous);
                EXPECT_EQ(CompareUnambiguous(got, want, ambiguous, 2.0 / 255, "alpha edge"), 0);
                // Covers the ambiguous pixels too, which the masked comparison skips entirely.
                // Alpha has to come through bit for bit in both orientations.
                for (size_t i = 0; i < got.px.size(); ++i)
                    ASSERT_EQ(got.px[i].a, picture.px[i].a) << "alpha changed at " << i;
            }
        }
    });
}

TEST(AlphaEdge, OpaqueAndTransparentInputs)
{
    VANTREL_REQUIRE_GL();
    OnRenderThread([](CZebContext* c) {
        SGpuEffectRig rig(c);
        rig.Create(NvCreateAlphaEdge, "alpha edge");
        SAlphaEdgeSettings a;
        // The edge colour is not black, so a black result shows that no edge was found and not
        // merely that black was drawn.
        a.color[0] = 0.2f;
        a.color[1] = 0.4f;
        a.color[2] = 0.6f;
        a.smooth = true;
        // Opaque, Keep RGB off: the program's colour (no edge inside a flat picture: black), alpha 1.
        CNvComPtr<INvVideoFrame> opaque = UploadedFrame(rig, Solid(15, 9, {0.9, 0.5, 0.1, 1}));
        SPicture got;
        ASSERT_EQ(RenderSame(rig, opaque.Get(), AlphaEdge(a), NV_PIXFMT_GPU_RGBA8, &got), NV_NOERROR);
        EXPECT_EQ(ComparePictures(got, Solid(15, 9, {0, 0, 0, 1}), 0.0, "opaque"), 0);
        // Transparent, either mode: transparent black whatever the program writes.
        CNvComPtr<INvVideoFrame> clear = UploadedFrame(rig, Solid(15, 9, {}));
        for (bool keep : {false, true}) {
            a.keepRgb = keep;
            ASSERT_EQ(RenderSame(rig, clear.Get(), AlphaEdge(a), NV_PIXFMT_GPU_RGBA8, &got), NV_NOERROR);
            EXPECT_EQ(ComparePictures(got, Solid(15, 9, {}), 0.0, "transparent"), 0) << keep;
        }
    });
}

TEST(AlphaEdge, HalfFloatMatchesItsFormula)
{
    VANTREL_REQUIRE_GL();
    OnRenderThread([](CZebContext* c) {
        SGpuEffectRig rig(c);
        rig.Create(NvCreateAlphaEdge, "alpha edge");
        const SPicture disc = Disc(31, 19, 15, 9, 6);
        CNvComPtr<INvVideoFrame> in = UploadedFrame(rig, disc, NV_PIXFMT_GPU_RGBA16F);
        for (bool keep : {false, true}) {
            SAlphaEdgeSettings a{0.9, 0.2, 2.5, {1, 0.5, 0, 1}, keep, true};
            SPicture got;
            ASSERT_EQ(RenderSame(rig, in.Get(), AlphaEdge(a), NV_PIXFMT_GPU_RGBA16F, &got), NV_NOERROR);
            // The reference starts from the half-rounded disc because that is what the uploaded
            // frame holds. No mask is needed, as both cases use the smooth ramp.
            const SPicture want = AlphaEdgeReference(HalfQuantised(disc), a, nullptr);
            // The eight bilinear taps carry the filter's 8-bit weight precision into the edge.
            EXPECT_EQ(ComparePictures(got, want, 1e-2, "half-float edge"), 0) << keep;
        }
    });
}

TEST(AlphaEdge, UnusableSettingsAndCleanupThenRender)
{
    VANTREL_REQUIRE_GL();
    OnRenderThread([](CZebContext* c) {
        SGpuEffectRig rig(c);
        rig.Create(NvCreateAlphaEdge, "alpha edge");
        const SPicture disc = Disc(21, 13, 10, 6, 4);
        CNvComPtr<INvVideoFrame> in = UploadedFrame(rig, disc, NV_PIXFMT_GPU_RGBA16F);
        const double nan = std::numeric_limits<double>::quiet_NaN();
        const double inf = std::numeric_limits<double>::infinity();
        const float nanf = std::numeric_limits<float>::quiet_NaN();
        // One value goes into strength, threshold and width together: NaN, both infinities, a
        // negative and one far above 1.
        for (double v : {nan, inf, -inf, -3.0, 7.0}) {
            for (bool keep : {false, true}) {
                SAlphaEdgeSettings a{v, v, v, {nanf, float(v), -1, 5}, keep, true};
                SPicture got;
                // Unlike the segmentation edge's test, this one requires success for every
                // unusable value, with the input's alpha intact.
                EXPECT_EQ(RenderSame(rig, in.Get(), AlphaEdge(a), NV_PIXFMT_GPU_RGBA16F, &got), NV_NOERROR);
                EXPECT_FALSE(HasNaN(got)) << v;
                EXPECT_EQ(PendingGLError(), 0u) << v;
                for (size_t i = 0; i < got.px.size(); ++i)
                    ASSERT_NEAR(got.px[i].a, HalfQuantised(disc).px[i].a, 1e-6);
            }
        }
        SAlphaEdgeSettings a{0.8, 0.1, 3, {1, 0, 0, 1}, true, true};
        SPicture before, after;
        ASSERT_EQ(RenderSame(rig, in.Get(), AlphaEdge(a), NV_PIXFMT_GPU_RGBA16F, &before), NV_NOERROR);
        // This effect has no sub-effect, so a single cleanup releases everything the second render
        // must rebuild.
        rig.effect->CleanupRenderer();
        ASSERT_EQ(RenderSame(rig, in.Get(), AlphaEdge(a), NV_PIXFMT_GPU_RGBA16F, &after), NV_NOERROR);
        EXPECT_EQ(ComparePictures(after, before, 0.0, "after cleanup"), 0);
    });
}
