// "line color" on real GL against a double-precision host computation: the defaults on black
// strokes, a coloured fill, a transparent ground, the glow, inputs stored either way round, a
// gradient without the shape effect (the solid colour, logged once), and the draws that cannot happen.

#include "engine/effects/nv_line_color.h"
#include "engine/effects/nv_video_effect_registry.h"
#include "tests/engine/effects/stylise_effects_test_support.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace vantrel::test;

namespace {

// One set of the effect's parameters, used both to fill its settings and to compute the expected
// picture, so the two can't drift apart. The default values mean black ink on an opaque ground
// without glow.
struct SLineColor
{
    float colour[3] = {0, 0, 0};
    bool transparent = false;
    bool glow = false;
    // 0 is the solid colour and 1 asks for the gradient. LineColorReference does not read it and
    // computes the solid colour in either case.
    int fillMode = 0;
};

SettingsFill LineColor(const SLineColor& l)
{
    // The capture by value copies the struct, so the returned function stays valid after a
    // temporary such as the one in LineColor({}) is gone.
    return [=](INvEffectSettings* s) {
        s->SetColorParam(NV_LINE_COLOR_PARAM_COLOR, l.colour[0], l.colour[1], l.colour[2], 1);
        s->SetBoolParam(NV_LINE_COLOR_PARAM_TRANSPARENT_BACKGROUND, l.transparent);
        s->SetMenuParam(NV_LINE_COLOR_PARAM_POSTPROCESS_TYPE, l.glow ? 1 : 0);
        s->SetMenuParam(NV_LINE_COLOR_PARAM_FILL_MODE, uint32_t(l.fillMode));
    };
}

// Expected output in double precision, one pixel at a time with no neighbours involved, which is
// why the storage order must not change the result.
SPicture LineColorReference(const SPicture& in, const SLineColor& l)
{
    SPicture out = in;
    for (SRgba& p : out.px) {
        // Ink is one minus luma: 1 for black, 0 for white. The colours are premultiplied, so a
        // half-transparent white pixel of 0.5 counts as ink 0.5.
        const double ink = 0.2126 * (1 - p.r) + 0.7152 * (1 - p.g) + 0.0722 * (1 - p.b);
        // The glow ramps smoothly from ink 0.7 to ink 0.95; ink 0.825 gives e = 0.5 and a glow of
        // 0.5.
        const double e = std::clamp((ink - 0.7) / 0.25, 0.0, 1.0);
        const double glow = l.glow ? e * e * (3 - 2 * e) : 0;
        SRgba o;
        for (int ch = 0; ch < 3; ++ch) {
            const double fill = l.colour[ch];
            // With fill 0.9 and ink 0.5, the opaque ground gives 0.95, mixed towards white, and
            // the transparent one 0.45, mixed towards zero.
            double c = l.transparent ? fill * ink : 1 + (fill - 1) * ink;
            // Full ink has glow 1 and turns white whatever the fill. The square root also applies
            // where the glow is 0, so 0.25 becomes 0.5 there.
            if (l.glow)
                c = std::sqrt(c + (1 - c) * glow);
            o[ch] = c;
        }
        o.a = l.transparent ? p.a * ink : p.a;
        p = o;
    }
    return out;
}

// Dark strokes of several greys on white, opaque, one half-transparent column.
SPicture LineArt(int w, int h)
{
    SPicture p = Solid(w, h, {1, 1, 1, 1});
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const bool stroke = (x + y) % 7 < 2 || x == w / 2;
            if (stroke) {
                // The three greys have ink of about 1, 0.87 and 0.74, which puts them at the top,
                // in the middle and near the foot of the glow ramp.
                const double g = (x % 3) * 0.15;
                p.at(x, y) = {g, g * 0.8, g * 1.2, 1};
            } else if (y == h / 2) {
                // Ink of about 0.44, below the glow's threshold, tests the plain mix between
                // ground and fill.
                p.at(x, y) = {0.6, 0.55, 0.5, 1};
            }
            // Scaling alpha together with the colours keeps the column premultiplied.
            if (x == 1) {
                for (int ch = 0; ch < 4; ++ch)
                    p.at(x, y)[ch] *= 0.5;
            }
        }
    // The reference must start from the values the 8-bit texture really holds: 0.15 is stored as
    // 38/255.
    return Quantised(p);
}

// Adds an effect context that every Draw passes on. As a member of the derived rig, it is released
// before the base rig is destroyed.
struct SLineRig : SDetailRig
{
    CNvComPtr<INvEffectContext> lineContext;
    explicit SLineRig(CZebContext* c) : SDetailRig(c, NvCreateLineColorEffect, "line color")
    {
        EXPECT_EQ(effect->CreateEffectContext(0, lineContext.ReleaseAndGetAddressOf()), NV_NOERROR);
    }
    NvResult Draw(INvVideoFrame* in, const SettingsFill& fill, int32_t format, SPicture* got)
    {
        return RenderWithContext(*this, in, fill, format, got, lineContext.Get());
    }
};

} // namespace

TEST(LineColor, RecoloursTheStrokesAgainstTheHostInEitherStorageOrder)
{
    VANTREL_REQUIRE_GL();
    OnRenderThread([](CZebContext* c) {
        SLineRig rig(c);
        CNvComPtr<INvVideoEffect> fromRegistry;
        EXPECT_EQ(
            NvCreateVideoEffect("line color", rig.manager.Get(), true, fromRegistry.ReleaseAndGetAddressOf()),
            NV_NOERROR);
        const SPicture picture = LineArt(20, 14);
        CNvComPtr<INvVideoFrame> probe = rig.Frame(picture);
        int32_t index = -1;
        CNvComPtr<INvEffectSettings> s = rig.Settings(LineColor({}));
        INvVideoFrame* inputs[1] = {probe.Get()};
        // Even the default settings must not be reported as a pass-through.
        EXPECT_FALSE(rig.effect->QueryPassThroughInput(inputs, 1, s.Get(), rig.lineContext.Get(), 0, &index));
        const SLineColor rows[] = {
            {},
            {{0.9f, 0.2f, 0.1f}, false, false, 0},
            {{0.9f, 0.2f, 0.1f}, true, false, 0},
            {{0.1f, 0.4f, 0.8f}, false, true, 0},
            {{0.3f, 0.8f, 0.3f}, true, true, 0},
        };
        for (const SLineColor& l : rows)
            for (bool bottomUp : {false, true}) {
                CNvComPtr<INvVideoFrame> in = rig.Frame(picture, NV_PIXFMT_GPU_RGBA8, bottomUp);
                SPicture got;
                ASSERT_EQ(rig.Draw(in.Get(), LineColor(l), NV_PIXFMT_GPU_RGBA8, &got), NV_NOERROR);
                EXPECT_EQ(Compare(got, LineColorReference(picture, l), 1.5 / 255, "line color"), 0)
                    << l.colour[0] << " " << l.transparent << " " << l.glow << " bottom-up " << bottomUp;
            }
        // The defaults: black strokes stay black, the ground stays white.
        SPicture got;
        ASSERT_EQ(rig.Draw(probe.Get(), LineColor({}), NV_PIXFMT_GPU_RGBA8, &got), NV_NOERROR);
        // Pixel 0,0 lies on a black stroke and pixel 3,0 on bare white ground, so both come out
        // exact.
        EXPECT_EQ(got.at(0, 0).r, 0.0);
        EXPECT_EQ(got.at(3, 0).r, 1.0);
        // Half float: the same computation.
        CNvComPtr<INvVideoFrame> half = HalfPictureFrame(rig, picture, true);
        // Row 3 is the opaque glow. The tolerance is tighter than the 8-bit one because the output
        // is not rounded to steps of 1/255.
        ASSERT_EQ(rig.Draw(half.Get(), LineColor(rows[3]), NV_PIXFMT_GPU_RGBA16F, &got), NV_NOERROR);
        EXPECT_EQ(Compare(got, LineColorReference(picture, rows[3]), 3e-3, "half"), 0);
    });
}

TEST(LineColor, AGradientWithoutTheShapeEffectTakesTheSolidColourLoggedOnce)
{
    VANTREL_REQUIRE_GL();
    OnRenderThread([](CZebContext* c) {
        SLineRig rig(c);
        const SPicture picture = LineArt(12, 8);
        CNvComPtr<INvVideoFrame> in = rig.Frame(picture);
        SLineColor l = {{0.8f, 0.1f, 0.5f}, false, false, 1};
        CapturedStderr err;
        SPicture got;
        for (int i = 0; i < 3; ++i)
            ASSERT_EQ(rig.Draw(in.Get(), LineColor(l), NV_PIXFMT_GPU_RGBA8, &got), NV_NOERROR);
        // Three draws with the gradient mode, yet the message appears a single time.
        EXPECT_EQ(err.Take().count("No shape effect for the gradient"), 1);
        l.fillMode = 0;
        // The picture compared is still the one from the last gradient draw; nothing is drawn
        // after the mode is set back.
        EXPECT_EQ(Compare(got, LineColorReference(picture, l), 1.5 / 255, "solid"), 0);
    });
}

TEST(LineColor, SkippedDrawsCopyTheInputAndFail)
{
    VANTREL_REQUIRE_GL();
    OnRenderThread([](CZebContext* c) {
        SLineRig rig(c);
        // Default settings are enough here, since they are not a pass-through and so need a real
        // draw.
        ExpectSkippedDrawsCopyTheInputAndFail(c, rig, NvCreateLineColorEffect, "line color", LineColor({}),
                                              ":/shaders/LineColor.frag.kvc", true, rig.lineContext.Get());
        ExpectHalfFloatProgramBuiltOnceOnFirstUse(rig, LineColor({}), ":/shaders/LineColor.frag.kvc",
                                                  rig.lineContext.Get());
        ExpectNoContextFails(c, rig, LineColor({}), rig.lineContext.Get());
    });
}
