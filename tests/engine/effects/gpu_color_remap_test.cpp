// "color remap" against host computations: the lookup table its levels and curves fold into (the
// identity marker, a marker with a blank, empty and token-less strings, levels without width, the
// curve cache), and on real GL the saturation and the table per channel, 8-bit and half float.

#include "engine/effects/nv_color_remap.h"
#include "engine/effects/nv_curve_table.h"
#include "engine/effects/nv_video_effect_registry.h"
#include "tests/engine/effects/stylise_effects_test_support.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>

using namespace vantrel::test;

namespace {

using Table = std::array<uint8_t, 1024>;

// Builds tables on the host without a render context. Each Build gets fresh settings, so no
// parameter carries over to the next, while the effect and its curve cache live as long as the
// rig.
struct SRemapRig
{
    CNvComPtr<CFakeResourceManager> manager =
        CNvComPtr<CFakeResourceManager>::Adopt(new CFakeResourceManager(0));
    CNvComPtr<INvVideoEffect> effect;
    SRemapRig()
    {
        EXPECT_EQ(NvCreateColorRemapEffect("color remap", manager.Get(), 1, effect.ReleaseAndGetAddressOf()),
                  NV_NOERROR);
    }
    CNvColorRemap* Remap()
    {
        // Both casts are unchecked. They hold because the constructor fills effect from
        // NvCreateColorRemapEffect and nothing replaces it later.
        return static_cast<CNvColorRemap*>(static_cast<CNvBaseVideoEffect*>(effect.Get()));
    }
    Table Build(const SettingsFill& fill)
    {
        CNvComPtr<INvEffectSettings> s;
        EXPECT_EQ(effect->CreateEffectSettings(s.ReleaseAndGetAddressOf()), NV_NOERROR);
        // A null fill leaves the settings as the effect created them, which is how the defaults
        // are tested.
        if (fill)
            fill(s.Get());
        // 256 entries of four bytes, red, green, blue, alpha, so channel ch of entry i is at i * 4
        // + ch.
        Table t{};
        Remap()->BuildLookupTable(s.Get(), t.data());
        return t;
    }
};

// Levels only: the entry of i through all-channel levels (a → c, b → d) and one channel's (e → g, f → h).
int LevelsEntry(int i, double a, double b, double c, double d, double e = 0, double f = 1, double g = 0,
                double h = 1)
{
    // The value is clamped only at the end, so the first stage may hand the second one more than
    // 1. With inputs 0.1 to 0.9, entry 255 becomes 1.125; green levels 0.2 to 1 onto 0 to 0.7 then
    // give 0.809, stored as 206. Clamping in between would give 179. Neither input range may have
    // zero width here.
    double x = i / 255.0;
    x = c + (x - a) * (d - c) / (b - a);
    x = g + (x - e) * (h - g) / (f - e);
    return int(std::clamp(x * 255.0, 0.0, 255.0) + 0.5);
}

} // namespace

TEST(ColorRemap, LookupTableOfLevelsAndCurves)
{
    SRemapRig rig;
    // The defaults: the identity in every channel, alpha opaque.
    Table t = rig.Build(nullptr);
    for (int i = 0; i < 256; ++i) {
        for (int ch = 0; ch < 3; ++ch)
            ASSERT_EQ(t[size_t(i * 4 + ch)], i) << i;
        ASSERT_EQ(t[size_t(i * 4 + 3)], 255);
    }
    // Minimum output 0.5: entry 0 is 128 (127.5 rounded), entry 255 stays 255.
    t = rig.Build([](INvEffectSettings* s) { s->SetFloatParam(700, 0.5); });
    EXPECT_EQ(t[0], 128);
    EXPECT_EQ(t[255 * 4], 255);
    for (int i = 0; i < 256; i += 17)
        EXPECT_NEAR(t[size_t(i * 4 + 1)], LevelsEntry(i, 0, 1, 0.5, 1), 1) << i;
    // Channel levels after the all-channel ones.
    t = rig.Build([](INvEffectSettings* s) {
        s->SetFloatParam(500, 0.1);
        s->SetFloatParam(600, 0.9);
        s->SetFloatParam(1300, 0.2); // green min input
        s->SetFloatParam(1600, 0.7); // green max output
    });
    // Red has no levels of its own and shows the all-channel stage alone; green goes through both.
    // Steps of 5 include entries 0 and 255.
    for (int i = 0; i < 256; i += 5) {
        EXPECT_NEAR(t[size_t(i * 4 + 0)], LevelsEntry(i, 0.1, 0.9, 0, 1), 1) << i;
        EXPECT_NEAR(t[size_t(i * 4 + 1)], LevelsEntry(i, 0.1, 0.9, 0, 1, 0.2, 1, 0, 0.7), 1) << i;
    }
    // Equal input ends: a step 0.0001 wide, never a division by zero.
    t = rig.Build([](INvEffectSettings* s) {
        s->SetFloatParam(500, 0.5);
        s->SetFloatParam(600, 0.5);
    });
    // The step lies between these two entries: 127 / 255 = 0.498 falls below 0.5 and clamps to 0,
    // while 128 / 255 = 0.502 is already about 20 step widths above it and clamps to 255.
    EXPECT_EQ(t[127 * 4], 0);
    EXPECT_EQ(t[128 * 4], 255);
    // Curves: the marker with a blank is parsed (every key at y = 0); an empty string is the identity;
    // text without a token gives zeros; a master curve reaches every channel.
    const QString marked = QString::fromLatin1(kNvIdentityCurveString).replace(",(1,0),", ", (1,0),");
    // If the marker's text changed so that the replacement found nothing, the string would still
    // be the identity marker and the parser would not be tested.
    ASSERT_NE(marked, QString::fromLatin1(kNvIdentityCurveString));
    t = rig.Build([&](INvEffectSettings* s) { s->SetStringParam(NV_COLOR_REMAP_PARAM_CURVE_RED, marked); });
    t = rig.Build([&](INvEffectSettings* s) {
        s->SetStringParam(NV_COLOR_REMAP_PARAM_CURVE_RED, marked);
        s->SetStringParam(NV_COLOR_REMAP_PARAM_CURVE_GREEN, QString());
        s->SetStringParam(NV_COLOR_REMAP_PARAM_CURVE_BLUE, QStringLiteral("no tokens here"));
    });
    for (int i = 0; i < 256; ++i) {
        ASSERT_EQ(t[size_t(i * 4 + 0)], 0) << i;
        ASSERT_EQ(t[size_t(i * 4 + 1)], i) << i;
        ASSERT_EQ(t[size_t(i * 4 + 2)], 0) << i;
    }
    // A straight master curve from (0, 1) to (1, 0) inverts every channel.
    t = rig.Build([](INvEffectSettings* s) {
        // All six pairs satisfy y = 1 − x, so the curve has no bend and entry 15, for example,
        // becomes 240.
        s->SetStringParam(NV_COLOR_REMAP_PARAM_CURVE_RGB,
                          QStringLiteral("(0,1)(0,1)(0.3,0.7)(1,0)(0.7,0.3)(1,0)"));
    });
    for (int i = 0; i < 256; i += 15)
        for (int ch = 0; ch < 3; ++ch)
            EXPECT_NEAR(t[size_t(i * 4 + ch)], 255 - i, 1) << i;
}

TEST(ColorRemap, TheCurveCacheKeepsSixteenStrings)
{
    SRemapRig rig;
    // The loop must ask for more distinct strings than kCacheCapacity, or nothing would have to be
    // dropped. The values 0, 0.05 … 0.95 make all 20 different.
    for (int k = 0; k < 20; ++k)
        rig.Build([k](INvEffectSettings* s) {
            s->SetStringParam(NV_COLOR_REMAP_PARAM_CURVE_RED,
                              QStringLiteral("(0,0)(0,0)(0.5,0.5)(1,%1)(0.5,0.5)(1,1)").arg(k / 20.0));
        });
    EXPECT_EQ(rig.Remap()->CachedCurveCount(), CNvColorRemap::kCacheCapacity);
}

namespace {

struct SRemapSettings
{
    double saturation = 1;
    double minOutputRGB = 0;
    const char* curveRGB = nullptr;
};

// The lambda copies the struct, so a temporary argument is fine, but curveRGB is copied as a
// pointer: its text must outlive the returned function, as string literals do.
SettingsFill Remap(const SRemapSettings& r)
{
    return [=](INvEffectSettings* s) {
        s->SetFloatParam(NV_COLOR_REMAP_PARAM_SATURATION, r.saturation);
        s->SetFloatParam(700, r.minOutputRGB);
        if (r.curveRGB)
            s->SetStringParam(NV_COLOR_REMAP_PARAM_CURVE_RGB, QString::fromLatin1(r.curveRGB));
    };
}

// Divides the colour by alpha, applies the saturation, then the table, and multiplies by alpha
// again. The table comes from the effect's own BuildLookupTable, so this reference tests the
// drawing; the table's contents are tested separately above.
SPicture RemapReference(const SPicture& in, const Table& t, double saturation, bool eightBit)
{
    SPicture out = in;
    for (SRgba& c : out.px) {
        // Avoids a division by zero. The half-float branch divides by at least 0.001 instead and
        // keeps such pixels.
        if (eightBit && c.a <= 0) {
            c = {0, 0, 0, 0};
            continue;
        }
        double rgb[3];
        for (int ch = 0; ch < 3; ++ch)
            rgb[ch] = eightBit ? std::min(c[ch] / c.a, 1.0) : c[ch] / std::max(c.a, 0.001);
        const double luma = 0.2126 * rgb[0] + 0.7152 * rgb[1] + 0.0722 * rgb[2];
        bool over = false;
        for (double& v : rgb) {
            // Saturation 0 leaves the luma, 1 the colour itself, and more than 1 can push channels
            // outside 0 to 1, so the overflow test has to follow this step.
            v = luma + (v - luma) * saturation;
            over = over || v > 1.0;
        }
        for (int ch = 0; ch < 3; ++ch) {
            const double e0 = t[size_t(ch)] / 255.0, e255 = t[size_t(255 * 4 + ch)] / 255.0;
            double v;
            // One channel above 1 moves all three from the table to the line through entries 0 and
            // 255. With those at 0.2 and 1, a channel of 2.0 gives 1.8, and a 0.5 beside it gives
            // 0.6 whatever the table's middle holds.
            if (!eightBit && over)
                v = rgb[ch] < 0 ? e0 : e0 + rgb[ch] * (e255 - e0);
            else
                v = t[size_t(int(std::clamp(rgb[ch], 0.0, 1.0) * 255.0 + 0.5) * 4 + ch)] / 255.0;
            c[ch] = v * c.a;
        }
    }
    return out;
}

} // namespace

TEST(ColorRemap, SaturationAndTableAgainstTheHost)
{
    VANTREL_REQUIRE_GL();
    OnRenderThread([](CZebContext* c) {
        SDetailRig rig(c, NvCreateColorRemapEffect, "color remap");
        CNvComPtr<INvVideoEffect> fromRegistry;
        EXPECT_EQ(NvCreateVideoEffect("color remap", rig.manager.Get(), true,
                                      fromRegistry.ReleaseAndGetAddressOf()),
                  NV_NOERROR);
        SRemapRig tables;
        const SPicture picture = Varied(16, 12, 5);
        const SRemapSettings rows[] = {{},
                                       {0, 0, nullptr},
                                       {2.5, 0, nullptr},
                                       {1, 0.5, nullptr},
                                       {0.6, 0.2, "(0,0.1)(0,0.1)(0.4,0.9)(1,0.8)(0.6,0.1)(1,0.8)"}};
        for (const SRemapSettings& r : rows)
            for (bool bottomUp : {false, true}) {
                CNvComPtr<INvVideoFrame> in = rig.Frame(picture, NV_PIXFMT_GPU_RGBA8, bottomUp);
                int32_t index = -1;
                // This includes the first row, whose settings are all defaults.
                EXPECT_FALSE(rig.PassThrough(Remap(r), in.Get(), &index)) << "the pass always runs";
                SPicture got;
                ASSERT_EQ(rig.Render(in.Get(), Remap(r), NV_PIXFMT_GPU_RGBA8, &got), NV_NOERROR);
                const SPicture want = RemapReference(picture, tables.Build(Remap(r)), r.saturation, true);
                // The straight colour goes through 8 bits of table: one step, times the alpha.
                EXPECT_EQ(Compare(got, want, 1.5 / 255, "remap"), 0) << r.saturation << " " << r.minOutputRGB;
            }
        // Defaults: the picture up to the rounding of its straight colour.
        CNvComPtr<INvVideoFrame> in = rig.Frame(picture);
        SPicture got;
        ASSERT_EQ(rig.Render(in.Get(), Remap({}), NV_PIXFMT_GPU_RGBA8, &got), NV_NOERROR);
        EXPECT_EQ(Compare(got, picture, 1.5 / 255, "about the identity"), 0);
        // Saturation 0: every pixel its luma.
        ASSERT_EQ(rig.Render(in.Get(), Remap({0, 0, nullptr}), NV_PIXFMT_GPU_RGBA8, &got), NV_NOERROR);
        // Comparing the channels with each other is enough here; the second row above already
        // checks the grey's value.
        for (const SRgba& p : got.px) {
            EXPECT_NEAR(p.r, p.g, 1.5 / 255);
            EXPECT_NEAR(p.g, p.b, 1.5 / 255);
        }
    });
}

TEST(ColorRemap, HalfFloatBeyondOneFollowsTheTablesStraightLine)
{
    VANTREL_REQUIRE_GL();
    OnRenderThread([](CZebContext* c) {
        SDetailRig rig(c, NvCreateColorRemapEffect, "color remap");
        SRemapRig tables;
        SPicture picture = Solid(4, 1, {});
        picture.at(0, 0) = {0.3, 0.5, 0.7, 1};
        picture.at(1, 0) = {2.0, 0.5, 0.25, 1};
        // Stored colours are premultiplied: this one is (1, 3, 1) once divided by alpha and takes
        // the line, while the next is (0.8, 0.4, 0.2) and takes the table.
        picture.at(2, 0) = {0.5, 1.5, 0.5, 0.5};
        picture.at(3, 0) = {0.2, 0.1, 0.05, 0.25};
        // The curve is bent so that the table and the straight line differ between their ends,
        // which exposes a pixel sent down the wrong branch.
        const SRemapSettings s = {1, 0.2, "(0,0)(0,0)(0.3,0.6)(1,1)(0.7,0.4)(1,1)"};
        for (bool bottomUp : {false, true}) {
            CNvComPtr<INvVideoFrame> in = HalfPictureFrame(rig, picture, bottomUp);
            SPicture got;
            ASSERT_EQ(rig.Render(in.Get(), Remap(s), NV_PIXFMT_GPU_RGBA16F, &got), NV_NOERROR);
            // The literal 1 repeats the saturation in s and must change with it. The tolerance is
            // just over one table step, 1 / 255 = 0.0039.
            EXPECT_EQ(Compare(got, RemapReference(Stored(picture, false), tables.Build(Remap(s)), 1, false),
                              4e-3, "half"),
                      0)
                << bottomUp;
        }
    });
}

TEST(ColorRemap, SkippedDrawsCopyTheInputAndFail)
{
    VANTREL_REQUIRE_GL();
    OnRenderThread([](CZebContext* c) {
        SDetailRig rig(c, NvCreateColorRemapEffect, "color remap");
        // Both settings alter the picture, so a drawn result differs from a copied input. The
        // half-float program has its own shader and is checked separately below.
        ExpectSkippedDrawsCopyTheInputAndFail(c, rig, NvCreateColorRemapEffect, "color remap",
                                              Remap({0.5, 0.1}), ":/shaders/ColorRemap.frag.kvc");
        ExpectHalfFloatProgramBuiltOnceOnFirstUse(rig, Remap({0.5, 0.1}), ":/shaders/ColorRemap16F.frag.kvc");
        ExpectNoContextFails(c, rig, Remap({0.5, 0.1}));
    });
}
