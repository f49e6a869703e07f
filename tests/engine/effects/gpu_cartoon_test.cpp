// "cartoon" on real GL with its real sub-effects: grey bands of a flat picture in grayscale, lines
// where a picture has edges, stroke only inside the picture's alpha, transparent texels, a 1 × 1
// output, the half-float gain that must not stay for 8-bit frames, and a missing sub-effect.

#include "engine/effects/nv_cartoon.h"
#include "engine/effects/nv_video_effect_registry.h"
#include "engine/media/frames/nv_host_video_frame.h"
#include "tests/engine/effects/stylise_effects_test_support.h"
#include "tests/support/test_environment.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace vantrel::test;

namespace {

struct SCartoonRig : SDetailRig
{
    QString dir = MakeTempDir("cartoon");
    QString identity;
    CNvComPtr<INvVideoEffect> lut, field;

    explicit SCartoonRig(CZebContext* c, bool attach = true) : SDetailRig(c, NvCreateCartoonEffect, "cartoon")
    {
        identity = dir + "/identity.kvlut";
        EXPECT_TRUE(WriteKvLut(identity, EvenLevels(17), [](double r, double g, double b) {
            return SRgba{r, g, b, 1};
        }));
        EXPECT_EQ(NvCreateVideoEffect("lut", manager.Get(), true, lut.ReleaseAndGetAddressOf()), NV_NOERROR);
        EXPECT_EQ(NvCreateVideoEffect("tangent field", manager.Get(), true, field.ReleaseAndGetAddressOf()),
                  NV_NOERROR);
        if (attach) {
            effect->SetNamedObject("lut", lut.Get());
            effect->SetNamedObject("tangent field", field.Get());
        }
    }
    ~SCartoonRig()
    {
        effect.Reset();
        lut.Reset();
        field.Reset();
    }
};

SettingsFill Cartoon(bool grayscale, bool strokeOnly, const QString& table, double gain = 1)
{
    return [=](INvEffectSettings* s) {
        s->SetBoolParam(NV_CARTOON_PARAM_GRAYSCALE, grayscale);
        s->SetBoolParam(NV_CARTOON_PARAM_STROKE_ONLY, strokeOnly);
        s->SetStringParam(NV_CARTOON_PARAM_LUT_FILE, table);
        s->SetHdrGain(float(gain));
    };
}

// The grey band of a luma in grayscale mode.
double Band(double y)
{
    const double low = 0.23;
    return y < low + 0.4 * (1 - low) ? 0.43 : y < low + 0.75 * (1 - low) ? 0.86 : 1.0;
}

// White with a dark diagonal stroke; the left column transparent.
SPicture Drawing(int w, int h)
{
    SPicture p = Solid(w, h, {0.95, 0.92, 0.9, 1});
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            if (std::abs(x - y - 4) <= 1)
                p.at(x, y) = {0.05, 0.05, 0.08, 1};
            if (x == 0)
                p.at(x, y) = {0, 0, 0, 0};
        }
    return Quantised(p);
}

} // namespace

TEST(Cartoon, IsRegisteredWithItsSubEffectsAndTheKernelsAreNormalised)
{
    CNvComPtr<INvEffectDescriptor> d;
    ASSERT_EQ(NvCreateVideoEffectDescriptor("cartoon", d.ReleaseAndGetAddressOf()), NV_NOERROR);
    EXPECT_TRUE(d->HasSubEffects());
    CNvList<CNvByteArray> names;
    d->GetSubEffectNames(&names);
    EXPECT_EQ(names, (CNvList<CNvByteArray>{"lut", "tangent field"}));
    for (int taps : {3, 5, 7, 9}) {
        const std::vector<float> k = CNvCartoon::Kernel(taps, 0);
        double sum = 0;
        for (float v : k)
            sum += v;
        EXPECT_NEAR(sum, 1.0, 1e-6);
        EXPECT_NEAR(k.front(), k.back(), 1e-7);
        EXPECT_GT(k[size_t(taps / 2)], k.front());
    }
}

TEST(Cartoon, GreyBandsLinesAndStrokesAgainstTheHost)
{
    VANTREL_REQUIRE_GL();
    OnRenderThread([](CZebContext* c) {
        SCartoonRig rig(c);
        CNvComPtr<INvVideoEffect> fromRegistry;
        EXPECT_EQ(
            NvCreateVideoEffect("cartoon", rig.manager.Get(), true, fromRegistry.ReleaseAndGetAddressOf()),
            NV_NOERROR);
        // Flat pictures in grayscale: one grey band each (and nearly no colour), no lines.
        const SRgba flats[] = {{0.35, 0.4, 0.3, 1}, {0.7, 0.65, 0.6, 1}, {0.95, 0.97, 0.9, 1}};
        for (const SRgba& flat : flats)
            for (bool bottomUp : {false, true}) {
                CNvComPtr<INvVideoFrame> in =
                    rig.Frame(Quantised(Solid(24, 16, flat)), NV_PIXFMT_GPU_RGBA8, bottomUp);
                SPicture got;
                ASSERT_EQ(rig.Render(in.Get(), Cartoon(true, false, rig.identity), NV_PIXFMT_GPU_RGBA8, &got),
                          NV_NOERROR);
                const double band = Band(0.2126 * flat.r + 0.7152 * flat.g + 0.0722 * flat.b);
                const SRgba& centre = got.at(12, 8);
                for (int ch = 0; ch < 3; ++ch)
                    EXPECT_NEAR(centre[ch], band, 0.03) << flat.r << " channel " << ch;
                EXPECT_NEAR(centre.a, 1.0, 1e-9);
            }
        // A flat area draws no line whatever its colour: saturated red and blue and a dark grey have
        // a low luma, and their strokes stay white ground.
        const SRgba dimFlats[] = {{1, 0, 0, 1}, {0, 0, 1, 1}, {0.06, 0.06, 0.06, 1}, {0.5, 0.5, 0.5, 1}};
        for (const SRgba& flat : dimFlats) {
            CNvComPtr<INvVideoFrame> in = rig.Frame(Quantised(Solid(24, 16, flat)));
            SPicture got;
            ASSERT_EQ(rig.Render(in.Get(), Cartoon(false, true, rig.identity), NV_PIXFMT_GPU_RGBA8, &got),
                      NV_NOERROR);
            for (int ch = 0; ch < 3; ++ch)
                EXPECT_NEAR(got.at(12, 8)[ch], 1.0, 0.05) << flat.r << "," << flat.g << "," << flat.b;
        }
        // A stroke gives a line: darker than the flat ground around it, in colour and stroke only.
        const SPicture drawing = Drawing(32, 24);
        for (bool strokeOnly : {false, true}) {
            CNvComPtr<INvVideoFrame> in = rig.Frame(drawing);
            SPicture got;
            ASSERT_EQ(
                rig.Render(in.Get(), Cartoon(false, strokeOnly, rig.identity), NV_PIXFMT_GPU_RGBA8, &got),
                NV_NOERROR);
            EXPECT_TRUE(AllFinite(got));
            const double line = got.at(16, 12).g, ground = got.at(26, 4).g;
            EXPECT_LT(line, ground - 0.3) << strokeOnly;
            if (strokeOnly) {
                EXPECT_NEAR(ground, 1.0, 0.05) << "white ground";
            }
            // The transparent column stays transparent black.
            EXPECT_EQ(got.at(0, 5).a, 0.0);
            EXPECT_EQ(got.at(0, 5).r, 0.0);
        }
        // Stroke only inside a half-transparent picture: white ground times the alpha.
        CNvComPtr<INvVideoFrame> halfAlpha = rig.Frame(Quantised(Solid(16, 12, {0.45, 0.45, 0.45, 0.5})));
        SPicture got;
        ASSERT_EQ(rig.Render(halfAlpha.Get(), Cartoon(false, true, rig.identity), NV_PIXFMT_GPU_RGBA8, &got),
                  NV_NOERROR);
        EXPECT_NEAR(got.at(8, 6).r, 0.5, 0.03);
        EXPECT_NEAR(got.at(8, 6).a, 0.5, 1.0 / 255);
        // A 1 × 1 output renders at a half size of 1 × 1; the default table is embedded.
        CNvComPtr<INvVideoFrame> tiny = rig.Frame(Quantised(Solid(1, 1, {0.6, 0.3, 0.2, 1})));
        ASSERT_EQ(rig.Render(tiny.Get(), Cartoon(false, false, ":/videoeffect/assets/cartoon.kvlut"),
                             NV_PIXFMT_GPU_RGBA8, &got),
                  NV_NOERROR);
        EXPECT_TRUE(AllFinite(got));
        EXPECT_NEAR(got.at(0, 0).a, 1.0, 1e-9);
    });
}

TEST(Cartoon, TheHalfFloatGainDoesNotStayForEightBitFrames)
{
    VANTREL_REQUIRE_GL();
    OnRenderThread([](CZebContext* c) {
        SCartoonRig rig(c);
        const SPicture drawing = Drawing(32, 24);
        CNvComPtr<INvVideoFrame> in = rig.Frame(drawing);
        SPicture before, after, half;
        ASSERT_EQ(rig.Render(in.Get(), Cartoon(false, false, rig.identity), NV_PIXFMT_GPU_RGBA8, &before),
                  NV_NOERROR);
        ASSERT_EQ(rig.Render(in.Get(), Cartoon(false, false, rig.identity, 2), NV_PIXFMT_GPU_RGBA16F, &half),
                  NV_NOERROR);
        ASSERT_EQ(rig.Render(in.Get(), Cartoon(false, false, rig.identity, 2), NV_PIXFMT_GPU_RGBA8, &after),
                  NV_NOERROR);
        EXPECT_EQ(Compare(after, before, 0.5 / 255, "8-bit after half float"), 0);
        // On the line the half-float frame takes twice the edge colour.
        EXPECT_GT(half.at(16, 12).r, before.at(16, 12).r + 0.1);
    });
}

TEST(Cartoon, AMissingSubEffectOrProgramCopiesTheInputAndFails)
{
    VANTREL_REQUIRE_GL();
    OnRenderThread([](CZebContext* c) {
        const SPicture drawing = Drawing(16, 12);
        {
            SCartoonRig rig(c, false);
            CNvComPtr<INvVideoFrame> in = rig.Frame(drawing);
            SPicture got;
            CapturedStderr err;
            EXPECT_EQ(rig.Render(in.Get(), Cartoon(false, false, rig.identity), NV_PIXFMT_GPU_RGBA8, &got),
                      NV_E_FAIL);
            EXPECT_TRUE(err.Take().contains("A sub-effect is missing"));
            EXPECT_EQ(Compare(got, drawing, 0.5 / 255, "copied"), 0);
        }
        SCartoonRig rig(c);
        CNvComPtr<INvVideoFrame> in = rig.Frame(drawing);
        SPicture got;
        rig.effect->CleanupRenderer();
        NvHideShaderForTests(QStringLiteral(":/shaders/CartoonLIC.frag.kvc"));
        const NvResult r =
            rig.Render(in.Get(), Cartoon(false, false, rig.identity), NV_PIXFMT_GPU_RGBA8, &got);
        NvHideShaderForTests(QString());
        EXPECT_EQ(r, NV_E_FAIL);
        EXPECT_EQ(Compare(got, drawing, 0.5 / 255, "copied"), 0);
        ExpectNoContextFails(c, rig, Cartoon(false, false, rig.identity));
    });
}
