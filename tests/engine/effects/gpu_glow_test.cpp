// "alpha glow" and "outer glow" on real GL. Alpha glow runs over stand-in sub-effects
// (sub_effect_doubles.h: an alpha edge, a dilation for the widening, an exact Gaussian); its
// reference is out = in + (1 − in.a)·(colour·g, g), g = clamp(G.a·intensity), in double precision
// from the blurred frame G the stand-in wrote. Outer glow passes every frame through.

#include "engine/effects/nv_alpha_glow.h"
#include "engine/effects/nv_outer_glow.h"
#include "engine/effects/nv_render_video_effect.h"
#include "engine/effects/nv_video_effect_registry.h"
#include "tests/engine/effects/sub_effect_doubles.h"
#include "tests/engine/effects/test_render_thread.h"
#include "tests/support/capture_stderr.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

using namespace vantrel::test;

namespace {

// A sticker: an opaque disc with a soft rim on transparent black, premultiplied.
SPicture Sticker(int w, int h)
{
    // Starts from transparent black, so pixels outside the disc hold neither colour nor alpha.
    SPicture p = Solid(w, h, {});
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            // Distances are taken from pixel centres, and the disc sits left of the middle at 0.45
            // of the width, so a mirrored picture would not match.
            const double d = std::hypot(x + 0.5 - w * 0.45, y + 0.5 - h * 0.5);
            // Alpha falls from 1 to 0 over the last two pixels of the radius. At height 16 the
            // radius is 4.8: a pixel 2.8 from the centre is still opaque, one at 3.8 has alpha
            // 0.5, and from 4.8 on it is 0.
            const double a = std::clamp((h * 0.3 - d) / 2.0, 0.0, 1.0);
            p.at(x, y) = {0.9 * a, 0.3 * a, 0.6 * a, a};
        }
    return Quantised(p);
}

struct SGlowRig : SGpuEffectRig
{
    CHostDouble *edge = nullptr, *widen = nullptr, *blur = nullptr;

    explicit SGlowRig(CZebContext* c, bool withEdge = true, bool withWiden = true, bool withBlur = true)
        : SGpuEffectRig(c)
    {
        Create(NvCreateAlphaGlow, "alpha glow");
        if (withEdge)
            effect->SetNamedObject("alpha edge",
                                   MakeDouble("alpha edge", manager.Get(), AlphaEdgeFunction(), &edge).Get());
        if (withWiden)
            effect->SetNamedObject("inflation",
                                   MakeDouble("inflation", manager.Get(), DilationFunction(), &widen).Get());
        if (withBlur)
            effect->SetNamedObject(
                "gaussian blur", MakeDouble("gaussian blur", manager.Get(), GaussianFunction(), &blur).Get());
    }

    // Passes the values on as given, including negative ones and NaN, because the clamping is part
    // of what the tests check. Every call returns new settings, so no value carries over between
    // cases.
    CNvComPtr<INvEffectSettings> Settings(double radius, double intensity, double inflation, double threshold,
                                          const float colour[4])
    {
        CNvComPtr<INvEffectSettings> s = SettingsOf(effect.Get());
        s->SetFloatParam(NV_ALPHA_GLOW_PARAM_BLUR_RADIUS, radius);
        s->SetFloatParam(NV_ALPHA_GLOW_PARAM_INTENSITY, intensity);
        s->SetFloatParam(NV_ALPHA_GLOW_PARAM_INFLATION, inflation);
        s->SetFloatParam(NV_ALPHA_GLOW_PARAM_THRESHOLD, threshold);
        s->SetColorParam(NV_ALPHA_GLOW_PARAM_COLOR, colour[0], colour[1], colour[2], colour[3]);
        return s;
    }
};

// Puts the glow beneath a premultiplied picture, pixel by pixel. On a transparent pixel with G.a =
// 0.5 and intensity 0.7, g is 0.35 and the colour (1, 0.5, 0.25) gives (0.35, 0.175, 0.0875,
// 0.35); an opaque pixel stays as it is. Both pictures must have the same size, as one index walks
// both. The fourth component of the colour is not used.
SPicture GlowReference(const SPicture& in, const SPicture& glow, const float colour[4], double intensity)
{
    SPicture out = in;
    for (size_t i = 0; i < in.px.size(); ++i) {
        const double g = std::clamp(glow.px[i].a * intensity, 0.0, 1.0);
        const SRgba& s = in.px[i];
        for (int ch = 0; ch < 3; ++ch)
            out.px[i][ch] = s[ch] + (1 - s.a) * colour[ch] * g;
        // Alpha follows the same blend as the channels with a colour of 1, which keeps the result
        // premultiplied.
        out.px[i].a = s.a + (1 - s.a) * g;
    }
    return out;
}

} // namespace

TEST(AlphaGlow, DescribesItsStepsAndIsRegistered)
{
    CNvComPtr<INvEffectDescriptor> d;
    ASSERT_EQ(NvCreateAlphaGlowDescriptor("alpha glow", d.ReleaseAndGetAddressOf()), NV_NOERROR);
    EXPECT_TRUE(d->HasSubEffects());
    CNvList<CNvByteArray> names;
    d->GetSubEffectNames(&names);
    // The list is compared in order, and this order is not the one the steps run in: the edge
    // comes first when rendering, then the inflation, then the blur.
    EXPECT_EQ(names, (CNvList<CNvByteArray>{"gaussian blur", "alpha edge", "inflation"}));
    SNvEffectInfo info;
    ASSERT_EQ(d->GetEffectInfo(&info), NV_NOERROR);
    EXPECT_EQ(info.flags, 0xE3u);
    CNvComPtr<INvEffectDescriptor> fromRegistry;
    EXPECT_EQ(NvCreateVideoEffectDescriptor("alpha glow", fromRegistry.ReleaseAndGetAddressOf()), NV_NOERROR);
    CNvComPtr<INvVideoEffect> withoutManager;
    // Without a resource manager creation fails with its own error code and leaves the pointer
    // empty.
    EXPECT_EQ(NvCreateAlphaGlow("alpha glow", nullptr, 1, withoutManager.ReleaseAndGetAddressOf()),
              NV_E_NULL_POINTER);
    EXPECT_FALSE(withoutManager);
}

// Each output channel is one blend of stored values: 8-bit outputs round once (half a step, plus
// half a step for the colour and intensity narrowed to float); half floats hold about 11 bits.
TEST(AlphaGlow, DrawsTheColourUnderThePictureAsTheHostComputes)
{
    VANTREL_REQUIRE_GL();
    OnRenderThread([](CZebContext* c) {
        SGlowRig rig(c);
        const SPicture sticker = Sticker(24, 16);
        // The settings of one render and, in the want fields, the values that must reach the blur,
        // the widening and the alpha edge after clamping and conversion.
        struct SCase
        {
            const char* name;
            double radius, intensity, inflation, threshold;
            float colour[4];
            double wantBlur, wantWiden, wantThreshold;
        };
        // On this 24 × 16 frame an inflation of 0.05 asks the widening for 1 and 0.1 asks for 2.
        // The blur is never asked for less than 1, so the radii 0, -4 and NaN all arrive as 1. The
        // threshold is limited to 1, which the value 2 shows. An inflation of 0 still runs the
        // widening, with 0.
        const SCase cases[] = {
            {"orange glow", 3, 0.7, 0.05, 0.3, {1, 0.5f, 0.25f, 1}, 3, 1, 0.3},
            {"red at half intensity", 2, 0.5, 0.1, 0, {1, 0, 0, 1}, 2, 2, 0},
            {"radius 0 blurs with 1, inflation 0 still widens", 0, 1, 0, 0.5, {0, 1, 1, 1}, 1, 0, 0.5},
            {"negative radius and inflation clamp", -4, 0.8, -1, 2, {1, 1, 1, 1}, 1, 0, 1},
            {"NaN radius reads as 0",
             std::numeric_limits<double>::quiet_NaN(),
             0.6,
             0.05,
             0.2,
             {0.2f, 0.4f, 1, 1},
             1,
             1,
             0.2},
        };
        // Every case runs in both formats and both storage orders, 20 renders in all on one rig,
        // so state left over from an earlier format or orientation would show as well.
        for (const SCase& k : cases)
            for (int32_t format : {NV_PIXFMT_GPU_RGBA8, NV_PIXFMT_GPU_RGBA16F})
                for (bool bottomUp : {false, true}) {
                    const bool half = format == NV_PIXFMT_GPU_RGBA16F;
                    const std::string what = std::string(k.name) + (half ? ", RGBA16F" : ", RGBA8") +
                                             (bottomUp ? ", upright input" : ", upside-down input");
                    SCOPED_TRACE(what);
                    CNvComPtr<INvVideoFrame> in = PictureFrame(rig, sticker, format, bottomUp);
                    CNvComPtr<INvVideoFrame> out = SentinelFrame(rig, format, 24, 16);
                    auto s = rig.Settings(k.radius, k.intensity, k.inflation, k.threshold, k.colour);
                    INvVideoFrame* inputs[1] = {in.Get()};
                    ASSERT_EQ(rig.effect->Render(inputs, 1, out.Get(), s.Get(), nullptr, 0), NV_NOERROR);
                    // What each step was asked, and that each took the step before as its input.
                    EXPECT_DOUBLE_EQ(rig.edge->lastParams[2], k.wantThreshold);
                    EXPECT_DOUBLE_EQ(rig.widen->lastParams[0], k.wantWiden);
                    EXPECT_DOUBLE_EQ(rig.blur->lastParams[0], k.wantBlur);
                    // The chain has to stay in the frame's own format: an 8-bit blur result under
                    // a half-float picture would lose precision before the blend.
                    EXPECT_EQ(rig.blur->lastOutputFormat, format);
                    // The tolerance here only absorbs arithmetic noise: the edge step must receive
                    // the input exactly as the frame stores it.
                    EXPECT_EQ(
                        CountDifferences(rig.edge->lastInput, Stored(sticker, half), 1e-9, "edge input"), 0);
                    // Comparing each input with the output of the step before proves the order
                    // edge, widening, blur, and that nothing is altered in between.
                    EXPECT_EQ(
                        CountDifferences(rig.widen->lastInput, rig.edge->lastOutput, 1e-9, "widen input"), 0);
                    EXPECT_EQ(
                        CountDifferences(rig.blur->lastInput, rig.widen->lastOutput, 1e-9, "blur input"), 0);
                    const SPicture want = GlowReference(Stored(sticker, half), rig.blur->lastOutput, k.colour,
                                                        std::clamp(k.intensity, 0.0, 1.0));
                    EXPECT_EQ(CountDifferences(ReadBack(c, out.Get()), want, half ? 2e-3 : 1.0 / 255, "glow"),
                              0);
                }
        // The glow really surrounds the disc: a transparent pixel next to the rim got colour.
        const float red[4] = {1, 0, 0, 1};
        CNvComPtr<INvVideoFrame> in = PictureFrame(rig, sticker, NV_PIXFMT_GPU_RGBA8, true);
        CNvComPtr<INvVideoFrame> out = SentinelFrame(rig, NV_PIXFMT_GPU_RGBA8, 24, 16);
        auto s = rig.Settings(2, 1, 0.05, 0, red);
        INvVideoFrame* inputs[1] = {in.Get()};
        ASSERT_EQ(rig.effect->Render(inputs, 1, out.Get(), s.Get(), nullptr, 0), NV_NOERROR);
        const SPicture got = ReadBack(c, out.Get());
        // The first column wholly outside the disc: 10.8 + 4.8 = 15.6 is cut to 15, plus 1 gives
        // 16. That pixel's centre lies about 5.7 from the disc's centre, beyond the radius of 4.8,
        // so its own alpha is 0 and whatever colour it shows comes from the glow.
        const int rimX = int(24 * 0.45 + 16 * 0.3) + 1;
        EXPECT_EQ(sticker.at(rimX, 8).a, 0);
        EXPECT_GT(got.at(rimX, 8).r, 0.1);
        // The glow is pure red, so any green here would have leaked in from the sticker.
        EXPECT_NEAR(got.at(rimX, 8).g, 0, 1e-9);
    });
}

TEST(AlphaGlow, ZeroIntensityHandsTheInputOnWithoutRunningAStep)
{
    VANTREL_REQUIRE_GL();
    OnRenderThread([](CZebContext* c) {
        SGlowRig rig(c);
        CNvComPtr<INvVideoFrame> in = PictureFrame(rig, Sticker(8, 6), NV_PIXFMT_GPU_RGBA8, true);
        INvVideoFrame* inputs[1] = {in.Get()};
        const float white[4] = {1, 1, 1, 1};
        const SNvVideoResolution resolution = {8, 6, 1, 1, 1, 1, 0};
        // Intensity counts as zero below a tiny limit, not just at 0 itself: 1e-13 passes the
        // input on, as do a negative value and NaN.
        for (double intensity : {0.0, 1e-13, -0.5, std::numeric_limits<double>::quiet_NaN()}) {
            SCOPED_TRACE(intensity);
            auto s = rig.Settings(5, intensity, 0, 0, white);
            CNvComPtr<INvVideoFrame> out;
            ASSERT_EQ(NvRenderVideoEffect(rig.effect.Get(), inputs, 1, s.Get(), nullptr, 0, &resolution,
                                          out.ReleaseAndGetAddressOf()),
                      NV_NOERROR);
            // The same frame object is expected, not an equal copy.
            EXPECT_EQ(out.Get(), in.Get());
        }
        // A millionth is faint but still a glow, so the query must refuse the shortcut. This pins
        // the limit between 1e-13 and 1e-6.
        auto s = rig.Settings(5, 1e-6, 0, 0, white);
        int32_t index = -1;
        EXPECT_FALSE(rig.effect->QueryPassThroughInput(inputs, 1, s.Get(), nullptr, 0, &index));
        // None of the calls above may have started a step, and asking the query alone must not
        // either. The counters cover the whole test, since the rig is shared.
        EXPECT_EQ(rig.edge->renders + rig.widen->renders + rig.blur->renders, 0);
    });
}

// Every way the glow cannot be drawn leaves the input in the output, fails and logs.
TEST(AlphaGlow, MissingStepsOrAllocatorCopyTheInputAndFail)
{
    VANTREL_REQUIRE_GL();
    OnRenderThread([](CZebContext* c) {
        const SPicture sticker = Sticker(12, 8);
        const float white[4] = {1, 1, 1, 1};
        // One way to fail: which steps are present, whether the glow's manager can allocate
        // frames, and the text expected in the log.
        struct SCase
        {
            const char* name;
            bool edge, widen, blur, allocator;
            const char* log;
        };
        const SCase cases[] = {
            {"no alpha edge", false, true, true, true,
             "Sub-effect is missing: alpha edge video effect=alpha glow"},
            {"no inflation", true, false, true, true,
             "Sub-effect is missing: inflation video effect=alpha glow"},
            {"no gaussian blur", true, true, false, true,
             "Sub-effect is missing: gaussian blur video effect=alpha glow"},
            {"no allocator", true, true, true, false, "No GPU frame allocator! video effect=alpha glow"},
        };
        for (const SCase& k : cases) {
            SCOPED_TRACE(k.name);
            SGlowRig rig(c, k.edge, k.widen, k.blur);
            // Normally the rig's own effect. Only the case without an allocator replaces it, and
            // the rig keeps its effect then, as this is a separate reference.
            CNvComPtr<INvVideoEffect> effect = rig.effect;
            auto bare = CNvComPtr<CFakeResourceManager>::Adopt(new CFakeResourceManager(0));
            if (!k.allocator) {
                ASSERT_EQ(NvCreateAlphaGlow("alpha glow", bare.Get(), 1, effect.ReleaseAndGetAddressOf()),
                          NV_NOERROR);
                effect->SetNamedObject(
                    "alpha edge",
                    MakeDouble("alpha edge", rig.manager.Get(), AlphaEdgeFunction(), nullptr).Get());
                effect->SetNamedObject(
                    "inflation",
                    MakeDouble("inflation", rig.manager.Get(), DilationFunction(), nullptr).Get());
                effect->SetNamedObject(
                    "gaussian blur",
                    MakeDouble("gaussian blur", rig.manager.Get(), GaussianFunction(), nullptr).Get());
            }
            for (bool bottomUp : {false, true}) {
                CNvComPtr<INvVideoFrame> in = PictureFrame(rig, sticker, NV_PIXFMT_GPU_RGBA8, bottomUp);
                CNvComPtr<INvVideoFrame> out = SentinelFrame(rig, NV_PIXFMT_GPU_RGBA8, 12, 8);
                auto s = rig.Settings(3, 0.8, 0.05, 0, white);
                INvVideoFrame* inputs[1] = {in.Get()};
                // Capturing starts after the frames and settings exist, so the log holds what
                // Render writes.
                CapturedStderr log;
                EXPECT_EQ(effect->Render(inputs, 1, out.Get(), s.Get(), nullptr, 0), NV_E_FAIL);
                EXPECT_TRUE(log.Take().contains(k.log));
                // Half an 8-bit step allows no visible change: a failed render must still leave
                // the input's picture in the output, whichever way the input is stored.
                EXPECT_EQ(CountDifferences(ReadBack(c, out.Get()), sticker, 0.5 / 255, k.name), 0);
            }
            // The effect is let go before the manager it may have been created on is shut down. In
            // the other cases that manager was never used, and the same order does no harm.
            effect.Reset();
            bare->Shutdown();
        }
    });
}

TEST(OuterGlow, EveryFrameIsTheInputAndADirectRenderCopiesIt)
{
    VANTREL_REQUIRE_GL();
    OnRenderThread([](CZebContext* c) {
        SGpuEffectRig rig(c);
        // No blur is plugged in, although the descriptor names one. The frames below must pass
        // through all the same.
        rig.Create(NvCreateOuterGlow, "outer glow");
        CNvComPtr<INvEffectDescriptor> d;
        ASSERT_EQ(rig.effect->GetEffectDescriptor(d.ReleaseAndGetAddressOf()), NV_NOERROR);
        CNvList<CNvByteArray> names;
        d->GetSubEffectNames(&names);
        EXPECT_EQ(names, (CNvList<CNvByteArray>{"gaussian blur"}));
        CNvComPtr<INvVideoEffect> fromRegistry;
        EXPECT_EQ(
            NvCreateVideoEffect("outer glow", rig.manager.Get(), true, fromRegistry.ReleaseAndGetAddressOf()),
            NV_NOERROR);
        const SPicture picture = Varied(10, 6, 7);
        const SNvVideoResolution resolution = {10, 6, 1, 1, 1, 1, 0};
        for (int32_t format : {NV_PIXFMT_GPU_RGBA8, NV_PIXFMT_GPU_RGBA16F})
            for (bool bottomUp : {false, true})
                for (double radius : {0.0, 100.0, 1000.0}) {
                    SCOPED_TRACE(testing::Message() << format << " " << bottomUp << " " << radius);
                    CNvComPtr<INvVideoFrame> in = PictureFrame(rig, picture, format, bottomUp);
                    auto s = SettingsOf(rig.effect.Get());
                    s->SetFloatParam(NV_OUTER_GLOW_PARAM_BLUR_RADIUS, radius);
                    // Full intensity, so the pass-through cannot be put down to a glow that is
                    // switched off.
                    s->SetFloatParam(NV_OUTER_GLOW_PARAM_INTENSITY, 1);
                    INvVideoFrame* inputs[1] = {in.Get()};
                    CNvComPtr<INvVideoFrame> out;
                    ASSERT_EQ(NvRenderVideoEffect(rig.effect.Get(), inputs, 1, s.Get(), nullptr, 0,
                                                  &resolution, out.ReleaseAndGetAddressOf()),
                              NV_NOERROR);
                    // Through the helper the effect hands back the input frame itself, at each
                    // radius.
                    EXPECT_EQ(out.Get(), in.Get());
                    CNvComPtr<INvVideoFrame> direct = SentinelFrame(rig, format, 10, 6);
                    // Calling Render directly skips that shortcut, so the effect has to write the
                    // output frame itself, and what it writes must equal the input.
                    ASSERT_EQ(rig.effect->Render(inputs, 1, direct.Get(), s.Get(), nullptr, 0), NV_NOERROR);
                    EXPECT_EQ(CountDifferences(ReadBack(c, direct.Get()), picture,
                                               format == NV_PIXFMT_GPU_RGBA16F ? 1e-3 : 0.5 / 255, "copy"),
                              0);
                }
    });
}

TEST(AlphaGlow, OnePixelFramesRender)
{
    VANTREL_REQUIRE_GL();
    OnRenderThread([](CZebContext* c) {
        SGlowRig rig(c);
        const float green[4] = {0, 1, 0, 1};
        // Partly transparent, so the glow shows through: if the blurred alpha were 1, g would be 1
        // and green would rise from 0.1 to 0.1 + 0.6 = 0.7, with alpha reaching 1.
        const SPicture dot = Quantised(Solid(1, 1, {0.2, 0.1, 0.1, 0.4}));
        for (int32_t format : {NV_PIXFMT_GPU_RGBA8, NV_PIXFMT_GPU_RGBA16F}) {
            const bool half = format == NV_PIXFMT_GPU_RGBA16F;
            CNvComPtr<INvVideoFrame> in = PictureFrame(rig, dot, format, false);
            CNvComPtr<INvVideoFrame> out = SentinelFrame(rig, format, 1, 1);
            // A radius of 10 reaches far beyond the single pixel, so practically every tap falls
            // outside the frame. The threshold of 0.2 lies below the dot's alpha of 0.4.
            auto s = rig.Settings(10, 1, 0.5, 0.2, green);
            INvVideoFrame* inputs[1] = {in.Get()};
            ASSERT_EQ(rig.effect->Render(inputs, 1, out.Get(), s.Get(), nullptr, 0), NV_NOERROR);
            EXPECT_EQ(CountDifferences(ReadBack(c, out.Get()),
                                       GlowReference(Stored(dot, half), rig.blur->lastOutput, green, 1),
                                       half ? 2e-3 : 1.0 / 255, "1x1"),
                      0);
        }
    });
}
