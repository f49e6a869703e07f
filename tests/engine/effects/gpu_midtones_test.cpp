// "midtones" on real GL against a host computation of its matte: the defaults, a band widened by the
// tolerance, inversion, half-transparent and transparent texels, half floats above the alpha, the
// empty band that passes through, and the draws that cannot happen.

#include "engine/effects/nv_midtones.h"
#include "engine/effects/nv_video_effect_registry.h"
#include "tests/engine/effects/stylise_effects_test_support.h"

#include <gtest/gtest.h>

using namespace vantrel::test;

namespace {

// One set of effect settings, used from both sides: MidTones passes it to the effect and
// MidTonesReference computes the expected matte from it. Tests fill it by position, so the member
// order matters; a left-out `inverse` stays false.
struct SMidTones
{
    double tolerance = 0, grayMin = 0, grayMax = 0;
    bool inverse = false;
};

SettingsFill MidTones(const SMidTones& m)
{
    // Captures by value, so the returned function holds its own copy of the settings and outlives
    // a temporary such as `MidTones({0.5, 0.3, 0.6, false})`.
    return [=](INvEffectSettings* s) {
        s->SetFloatParam(NV_MIDTONES_PARAM_TOLERANCE, m.tolerance);
        s->SetFloatParam(NV_MIDTONES_PARAM_GRAY_MIN, m.grayMin);
        s->SetFloatParam(NV_MIDTONES_PARAM_GRAY_MAX, m.grayMax);
        s->SetBoolParam(NV_MIDTONES_PARAM_INVERSE, m.inverse);
    };
}

double Gray(const SRgba& c)
{
    // Avoids dividing by zero. The texel then counts as black and may fall inside the band, but
    // the matte is multiplied by its alpha and still ends at 0.
    if (c.a <= 0)
        return 0;
    // Colours are premultiplied, so each is divided by alpha and limited to 1 before weighting.
    // (0.9, 0.1, 2.0, 0.5) becomes (1, 0.2, 1), grey about 0.53; without the limit it would be
    // about 1.11.
    return 0.299 * std::min(c.r / c.a, 1.0) + 0.587 * std::min(c.g / c.a, 1.0) +
           0.114 * std::min(c.b / c.a, 1.0);
}

SPicture MidTonesReference(const SPicture& in, const SMidTones& m)
{
    SPicture out = in;
    // The tolerance moves each edge by that share of its distance to 0 or 1: 0.5 with 0.3 … 0.6
    // gives 0.15 … 0.8, and 1 gives the whole range.
    const double low = (1 - m.tolerance) * m.grayMin, high = m.grayMax + (1 - m.grayMax) * m.tolerance;
    for (SRgba& c : out.px) {
        const double g = Gray(c);
        // Both edges belong to the band, so a band of 0 … 0 still selects exact black.
        double v = g >= low && g <= high ? 1 : 0;
        if (m.inverse)
            v = 1 - v;
        // Alpha comes after the inversion; the other way round, an inverted transparent texel
        // would turn opaque.
        v *= c.a;
        c = {v, v, v, v};
    }
    return out;
}

// Grey levels across 0 … 1 (with exact black) and alphas 1, 0.5 and 0; values away from the band's
// edges so that an 8-bit step does not decide the matte.
SPicture GreySteps()
{
    SPicture p = Solid(21, 3, {});
    for (int x = 0; x < 21; ++x)
        for (int y = 0; y < 3; ++y) {
            const double a = y == 0 ? 1.0 : y == 1 ? 0.5 : 0.0;
            // Black, then levels that stay clear of the bands' edges.
            const double g = x == 0 ? 0.0 : (x + 0.37) / 21.0;
            // Premultiplied, as Gray expects: it divides by alpha, so the two visible rows give
            // the same grey in each column.
            p.at(x, y) = {g * a, g * a, g * a, a};
        }
    return Quantised(p);
}

} // namespace

TEST(MidTones, IsRegisteredAndAnEmptyBandPassesThrough)
{
    VANTREL_REQUIRE_GL();
    OnRenderThread([](CZebContext* c) {
        SDetailRig rig(c, NvCreateMidTonesEffect, "midtones");
        CNvComPtr<INvVideoEffect> fromRegistry;
        EXPECT_EQ(
            NvCreateVideoEffect("midtones", rig.manager.Get(), true, fromRegistry.ReleaseAndGetAddressOf()),
            NV_NOERROR);
        CNvComPtr<INvVideoFrame> in = rig.Frame(GreySteps());
        // Only a minimum above the maximum is an identity. Equal edges still hold one level and
        // have to be drawn.
        const struct
        {
            double min, max;
            bool identity;
        } rows[] = {{0.7, 0.6, true}, {0.6, 0.6, false}, {0, 0, false}, {0.3, 0.6, false}};
        for (const auto& row : rows) {
            int32_t index = -1;
            EXPECT_EQ(rig.PassThrough(MidTones({0, row.min, row.max, false}), in.Get(), &index), row.identity)
                << row.min << " " << row.max;
        }
    });
}

TEST(MidTones, MatteOfTheBandAgainstTheHost)
{
    VANTREL_REQUIRE_GL();
    OnRenderThread([](CZebContext* c) {
        SDetailRig rig(c, NvCreateMidTonesEffect, "midtones");
        const SPicture picture = GreySteps();
        const SMidTones rows[] = {
            {0, 0, 0, false},                                                   // only black
            {0.5, 0.3, 0.6, false},                                             // 0.15 … 0.8
            {0.5, 0.3, 0.6, true},  {0, 0.2, 0.9, false}, {1, 0.4, 0.4, false}, // everything
        };
        // The expected picture is the same for both storage orders, so the row order must not show
        // in the result.
        for (const SMidTones& m : rows)
            for (bool bottomUp : {false, true}) {
                CNvComPtr<INvVideoFrame> in = rig.Frame(picture, NV_PIXFMT_GPU_RGBA8, bottomUp);
                SPicture got;
                ASSERT_EQ(rig.Render(in.Get(), MidTones(m), NV_PIXFMT_GPU_RGBA8, &got), NV_NOERROR);
                EXPECT_EQ(Compare(got, MidTonesReference(picture, m), 0.5 / 255, "matte"), 0)
                    << m.tolerance << " " << m.grayMin << " " << m.grayMax << " " << m.inverse;
            }
        // The band 0.15 … 0.8 by its edges.
        SPicture edges = Solid(4, 1, {});
        // Each grey lies 0.01 from an edge, more than two 8-bit steps, so rounding cannot carry it
        // across.
        const double greys[] = {0.14, 0.16, 0.79, 0.81};
        for (int x = 0; x < 4; ++x)
            edges.at(x, 0) = {greys[x], greys[x], greys[x], 1};
        CNvComPtr<INvVideoFrame> in = rig.Frame(Quantised(edges));
        SPicture got;
        ASSERT_EQ(rig.Render(in.Get(), MidTones({0.5, 0.3, 0.6, false}), NV_PIXFMT_GPU_RGBA8, &got),
                  NV_NOERROR);
        EXPECT_EQ(got.at(0, 0).a, 0.0);
        EXPECT_EQ(got.at(1, 0).a, 1.0);
        EXPECT_EQ(got.at(2, 0).a, 1.0);
        EXPECT_EQ(got.at(3, 0).a, 0.0);
        // Half-transparent inside the band: (0.5, 0.5, 0.5, 0.5); a transparent texel stays clear inverted.
        ASSERT_EQ(
            rig.Render(rig.Frame(picture).Get(), MidTones({0, 0.2, 0.6, true}), NV_PIXFMT_GPU_RGBA8, &got),
            NV_NOERROR);
        // Black lies outside 0.2 … 0.6, so inversion selects it, and the zero alpha clears it
        // again.
        EXPECT_NEAR(got.at(0, 2).a, 0, 1e-9);
        ASSERT_EQ(
            rig.Render(rig.Frame(picture).Get(), MidTones({0, 0.2, 0.6, false}), NV_PIXFMT_GPU_RGBA8, &got),
            NV_NOERROR);
        // Column 8 has grey 8.37 / 21, about 0.4, inside the band; row 1 has alpha 0.5, which
        // falls between two 8-bit values, hence the tolerance of one step.
        EXPECT_NEAR(got.at(8, 1).r, 0.5, 1.0 / 255);
        EXPECT_NEAR(got.at(8, 1).a, 0.5, 1.0 / 255);
    });
}

TEST(MidTones, HalfFloatColoursAboveTheAlphaAreLimitedFirst)
{
    VANTREL_REQUIRE_GL();
    OnRenderThread([](CZebContext* c) {
        SDetailRig rig(c, NvCreateMidTonesEffect, "midtones");
        SPicture picture = Solid(3, 1, {});
        picture.at(0, 0) = {3.0, 3.0, 3.0, 1};   // limited to white: grey 1
        picture.at(1, 0) = {0.9, 0.1, 2.0, 0.5}; // straight (1.8, 0.2, 4) limited to (1, 0.2, 1)
        picture.at(2, 0) = {0.4, 0.4, 0.4, 1};
        // The upper edge sits just below 1, so limited white drops out while the second texel, at
        // about 0.53, stays in only if its colours are limited first.
        const SMidTones m = {0, 0.35, 0.99, false};
        CNvComPtr<INvVideoFrame> in = HalfPictureFrame(rig, picture, false);
        SPicture got;
        ASSERT_EQ(rig.Render(in.Get(), MidTones(m), NV_PIXFMT_GPU_RGBA16F, &got), NV_NOERROR);
        EXPECT_EQ(Compare(got, MidTonesReference(Stored(picture, false), m), 1e-3, "half"), 0);
        EXPECT_EQ(got.at(0, 0).a, 0.0);
        EXPECT_NEAR(got.at(1, 0).a, 0.5, 1e-3);
    });
}

TEST(MidTones, SkippedDrawsCopyTheInputAndFail)
{
    VANTREL_REQUIRE_GL();
    OnRenderThread([](CZebContext* c) {
        SDetailRig rig(c, NvCreateMidTonesEffect, "midtones");
        // The band works out as 0.18 … 0.55, which is not empty, so these settings are not an
        // identity and call for a real draw.
        ExpectSkippedDrawsCopyTheInputAndFail(c, rig, NvCreateMidTonesEffect, "midtones",
                                              MidTones({0.1, 0.2, 0.5}), ":/shaders/MidTones.frag.kvc");
        ExpectHalfFloatProgramBuiltOnceOnFirstUse(rig, MidTones({0.1, 0.2, 0.5}),
                                                  ":/shaders/MidTones.frag.kvc");
        ExpectNoContextFails(c, rig, MidTones({0.1, 0.2, 0.5}));
    });
}
