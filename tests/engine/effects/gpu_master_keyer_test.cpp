// "master keyer" on real GL against a host computation of its passes: a green frame with a red
// square keyed out in all three modes (alpha 0 on the green, 1 on the red), soft mattes of a
// smooth picture, spill removal in the chroma mode only, the shrink (one pass below a spread of
// 0.01, three from it), premultiplying turned off, transparent pixels, either storage order and
// half float, the identity cases and the draws that cannot happen.

#include "engine/effects/nv_master_keyer.h"
#include "engine/effects/nv_video_effect_registry.h"
#include "tests/engine/effects/stylise_effects_test_support.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace vantrel::test;

namespace {

// Left as they are, the values key pure green in mode 0 with a hard-coded opening of 90 degrees,
// premultiply the result and run no shrink, because a sigma of 0 lies below its limit. The tests
// change only the fields they are about.
struct SKeyer
{
    float key[4] = {0, 1, 0, 1};
    // Mode 0 keys by chroma, 1 by hue, saturation and value, and 2 by distance in RGB.
    uint32_t mode = 0;
    double softness = 0, aperture = 90;
    bool spill = false;
    double spillIntensity = 0.25, sigma = 0;
    bool disablePremultiply = false;
    double satWidth = 0.2, valWidth = 0.2, hueRollOff = 0, satRollOff = 0, valRollOff = 0, rgbSoftness = 0;
};

// Sets all the parameters from a copy of k, so a test does not depend on the effect's own defaults
// and may change or drop its SKeyer afterwards.
SettingsFill Keyer(const SKeyer& k)
{
    return [=](INvEffectSettings* s) {
        s->SetColorParam(NV_MASTER_KEYER_PARAM_KEY_COLOR, k.key[0], k.key[1], k.key[2], k.key[3]);
        s->SetMenuParam(NV_MASTER_KEYER_PARAM_MODE, k.mode);
        s->SetFloatParam(NV_MASTER_KEYER_PARAM_SOFTNESS_AMENDMENT, k.softness);
        s->SetFloatParam(NV_MASTER_KEYER_PARAM_APERTURE, k.aperture);
        s->SetBoolParam(NV_MASTER_KEYER_PARAM_SPILL_REMOVAL, k.spill);
        s->SetFloatParam(NV_MASTER_KEYER_PARAM_SPILL_REMOVAL_INTENSITY, k.spillIntensity);
        s->SetFloatParam(NV_MASTER_KEYER_PARAM_SHRINK_INTENSITY, k.sigma);
        s->SetBoolParam(NV_MASTER_KEYER_PARAM_DISABLE_PREMULTIPLY, k.disablePremultiply);
        s->SetFloatParam(NV_MASTER_KEYER_PARAM_SAT_WIDTH, k.satWidth);
        s->SetFloatParam(NV_MASTER_KEYER_PARAM_VAL_WIDTH, k.valWidth);
        s->SetFloatParam(NV_MASTER_KEYER_PARAM_HUE_ROLL_OFF, k.hueRollOff);
        s->SetFloatParam(NV_MASTER_KEYER_PARAM_SAT_ROLL_OFF, k.satRollOff);
        s->SetFloatParam(NV_MASTER_KEYER_PARAM_VAL_ROLL_OFF, k.valRollOff);
        s->SetFloatParam(NV_MASTER_KEYER_PARAM_RGB_SOFTNESS, k.rgbSoftness);
    };
}

// The edges must differ, or this divides by zero. KeyPixel sees to that: in mode 2 it calls this
// only when ap is above edge, and in mode 0 the edges are a soft border apart, which is at least
// 0.01.
double SmoothStep(double e0, double e1, double x)
{
    const double t = std::clamp((x - e0) / (e1 - e0), 0.0, 1.0);
    return t * t * (3 - 2 * t);
}

// One keyed pixel: the colour (the spill-corrected one in that mode) and the matte, not yet
// premultiplied.
SRgba KeyPixel(const SRgba& c, const SKeyer& k)
{
    const double r = c.r, g = c.g, b = c.b;
    if (k.mode == 1) {
        const double kr = k.key[0], kg = k.key[1], kb = k.key[2];
        const double ky = 0.2126 * kr + 0.7152 * kg + 0.0722 * kb;
        const double ku = (kb - ky) * 0.46993, kv = (kr - ky) * 0.78105;
        // The hue is an angle in degrees: the green key gives atan2(0.866, -0.5), or 120, and red
        // gives 0.
        const double hueC = std::atan2((kg - kb) * 0.866, (2 * kr - kg - kb) * 0.5) * 180 / M_PI;
        const double satC = std::hypot(ku, kv) / 0.75387, valC = std::max({kr, kg, kb});
        // The same chroma as ku and kv, written out as weights of r, g and b. A pixel of the key
        // colour therefore gets the key's own saturation, about 0.865 for pure green.
        const double u = -0.09991 * r - 0.33609 * g + 0.436 * b, v = 0.615 * r - 0.55861 * g - 0.05639 * b;
        const double hue = std::atan2(0.866 * (g - b), 0.5 * (2 * r - g - b)) * 180 / M_PI;
        const double sat = std::hypot(u, v) / 0.75387, val = std::max({r, g, b});
        // A roll-off of 0 would divide by zero below; the floor of 0.01 turns it into a very steep
        // edge.
        const double hrf = std::max(k.hueRollOff, 0.01), srf = std::max(k.satRollOff, 0.01),
                     vrf = std::max(k.valRollOff, 0.01);
        // Hues wrap around, so the difference is brought back to within half a turn: a pixel at
        // 170 and a key at -170 differ by 340, which becomes -20.
        double dh = hue - hueC;
        if (dh >= 180)
            dh -= 360;
        if (dh <= -180)
            dh += 360;
        // Each factor is 1 within half its width of the key and falls to 0 across the roll-off,
        // and a pixel is keyed only as far as all three agree. For the green key with aperture 90,
        // red is 120 degrees away against a limit of 45.01, so its factor is 0 and it stays
        // opaque.
        const double key = std::clamp((k.aperture * 0.5 + hrf - std::abs(dh)) / hrf, 0.0, 1.0) *
                           std::clamp((k.satWidth * 0.5 + srf - std::abs(sat - satC)) / srf, 0.0, 1.0) *
                           std::clamp((k.valWidth * 0.5 + vrf - std::abs(val - valC)) / vrf, 0.0, 1.0);
        return {r, g, b, (1 - key) * c.a};
    }
    if (k.mode == 2) {
        // The aperture is reused as a distance: 90 gives 0.25 and 180 gives 0.5. With a softness
        // of 0 the edge is 1, above ap, and the matte is a hard step from 0 to 1.
        const double edge = 1 - k.rgbSoftness, ap = k.aperture / 360;
        const double dis = std::sqrt((r - k.key[0]) * (r - k.key[0]) + (g - k.key[1]) * (g - k.key[1]) +
                                     (b - k.key[2]) * (b - k.key[2]));
        double key = 1;
        // With aperture 180 and softness 0.7 the matte rises from 0 at distance 0.3 to 1 at 0.5
        // and is 0.5 at 0.4. Beyond ap it stays 1.
        if (dis <= ap)
            key = ap > edge ? SmoothStep(edge, ap, dis) : 0;
        return {r, g, b, std::clamp(key, 0.0, 1.0) * c.a};
    }
    // The key's derived values come from the engine's own function, so this reference cannot
    // reveal an error in them; the test of host values checks them separately.
    const SNvChromaKey ck = NvMasterKeyerChromaKey(k.key, k.softness, k.spillIntensity);
    const double y = 0.2126 * r + 0.7152 * g + 0.0722 * b;
    const double u = -0.09991 * r - 0.33609 * g + 0.436 * b, v = 0.436 * r - 0.3960227 * g - 0.0399773 * b;
    // Turning by beta lays the key colour's chroma along the first axis. ur then says how far a
    // pixel leans towards the key and vr how far it strays sideways; the key colour itself has ur
    // = chromaLength and vr = 0.
    const double cb = std::cos(ck.beta), sb = std::sin(ck.beta);
    double ur = cb * u + sb * v;
    const double vr = -sb * u + cb * v;
    // The aperture is the full opening angle of the keyed wedge. At 90 degrees the tangent is -1
    // and the limit rises one for one with the sideways distance; at 180 it no longer depends on
    // it, and above that the limit falls.
    const double tu = ck.chromaLength - std::abs(vr) * std::tan((k.aperture * M_PI / 180 - 3.14159) / 2);
    double key = SmoothStep(tu - ck.softBorder, tu, ur);
    // The smooth step says how much of the key a pixel has; this line turns it into a matte. A
    // difference in brightness keeps more of the pixel. Pure green has a step of 1 and the key's
    // luma, so its alpha is 0; for red the step is 0 and the alpha is clamped to 1.
    key = std::clamp(1 - (key - std::abs(y - ck.luma) / 1.41421), 0.0, 1.0) * c.a;
    if (!k.spill)
        return {r, g, b, key};
    // Pulled in proportion to the pixel's lean towards the key colour.
    const double lean = ck.chromaLength > 1e-6 ? std::clamp(ur / ck.chromaLength, 0.0, 1.0) : 0.0;
    // The key colour itself has a lean of 1 and ur = chromaLength, so its ur becomes 0 and it
    // turns into a grey of the same y. A grey has ur = 0 and so a lean of 0: it keeps its colour
    // although it is above the negative threshold.
    if (ur >= ck.spillThreshold)
        ur += ((ur - ck.chromaLength) * ck.spillFactor - ur) * lean;
    // Turns the corrected chroma back by beta before converting it to RGB. The matte was fixed
    // before the correction, so spill removal changes the colour only.
    const double bu = cb * ur - sb * vr, bv = sb * ur + cb * vr;
    return {y + 1.80597 * bv, y - 0.21482 * bu - 0.53684139 * bv, y + 2.12798 * bu, key};
}

SRgba Premultiplied(const SRgba& c, bool premultiply)
{
    return premultiply ? SRgba{c.r * c.a, c.g * c.a, c.b * c.a, c.a} : c;
}

SPicture KeyerReference(const SPicture& in, const SKeyer& k, bool eightBit)
{
    const bool shrink = k.sigma >= kNvMasterKeyerLeastShrink;
    const bool premultiply = !k.disablePremultiply;
    SPicture keyed = in;
    // When a shrink follows, premultiplying waits for its last pass: the shrink lowers the alpha,
    // and a colour multiplied now would carry the old one.
    for (size_t i = 0; i < in.px.size(); ++i)
        keyed.px[i] = Premultiplied(KeyPixel(in.px[i], k), premultiply && !shrink);
    // Rounds between the passes as the frame in between does, so that the next pass starts from
    // the same values.
    keyed = Stored(keyed, eightBit);
    if (!shrink)
        return keyed;
    float kernel[3], sum = 0;
    NvMasterKeyerShrinkKernel(k.sigma, kernel, &sum);
    auto pass = [&](const SPicture& src, int dx, int dy, bool last) {
        SPicture out = src;
        for (int y = 0; y < src.height; ++y)
            for (int x = 0; x < src.width; ++x) {
                double a = 0;
                for (int t = -2; t <= 2; ++t) {
                    // Samples beyond the border repeat the edge pixel, so the picture's border
                    // does not eat into the matte.
                    const int sx = std::clamp(x + t * dx, 0, src.width - 1),
                              sy = std::clamp(y + t * dy, 0, src.height - 1);
                    // The kernel is stored from the outside in: index 2 is the centre and index 0
                    // the taps two pixels away.
                    a += src.at(sx, sy).a * kernel[2 - std::abs(t)];
                }
                // The alpha drops by the weighted amount of matte lacking around the pixel, not by
                // an average. With sigma 1, an opaque pixel whose two neighbours on one side are
                // clear lacks 0.607 + 0.135 = 0.742 and keeps 0.258; with opaque neighbours all
                // round it lacks nothing and stays 1.
                const double alpha = std::clamp(1 - std::min(double(sum) - a, 1.0), 0.0, 1.0);
                const SRgba c = src.at(x, y);
                out.at(x, y) = Premultiplied({c.r, c.g, c.b, alpha}, last && premultiply);
            }
        return Stored(out, eightBit);
    };
    // The vertical pass works on the alphas of the horizontal one, so losses add up. In a column
    // left at 0.258 with sigma 1 the sum is 2.484, the lack is 2.484 × 0.742 = 1.84, capped at 1,
    // and the alpha becomes 0.
    return pass(pass(keyed, 1, 0, false), 0, 1, true);
}

// Green with a red square, and a transparent column on the left.
SPicture GreenWithRedSquare(int w, int h)
{
    // At 24 × 16 the red square covers columns 8 to 15 and rows 4 to 11. The tests read (12, 8) as
    // red, (2, 1) as green and (0, 8) as transparent, so a change of layout must keep those points
    // in place.
    SPicture p = Solid(w, h, {0, 1, 0, 1});
    for (int y = h / 4; y < 3 * h / 4; ++y)
        for (int x = w / 3; x < 2 * w / 3; ++x)
            p.at(x, y) = {1, 0, 0, 1};
    for (int y = 0; y < h; ++y)
        p.at(0, y) = {0, 0, 0, 0};
    return p;
}

} // namespace

TEST(MasterKeyer, HostValuesOfTheKeyAndTheKernel)
{
    const float green[3] = {0, 1, 0};
    const SNvChromaKey k = NvMasterKeyerChromaKey(green, 0, 0.25);
    // The expected chroma is worked out here from the luma of pure green, independently of the
    // function under test. The extra factor in v matches the smaller weights KeyPixel uses for v
    // in mode 0.
    const double y = 0.7152, u = -y * 0.46993, v = -y * 0.78105 * 0.70894307;
    EXPECT_NEAR(k.luma, y, 1e-6);
    EXPECT_NEAR(k.chromaLength, std::hypot(u, v), 1e-6);
    EXPECT_NEAR(k.softBorder, std::hypot(u, v), 1e-6);
    EXPECT_NEAR(k.beta, std::atan2(v, u), 1e-6);
    EXPECT_NEAR(k.spillFactor, 1 - std::pow(std::hypot(u, v), 0.25), 1e-6);
    EXPECT_NEAR(k.spillThreshold, -0.25 * 0.436, 1e-6);
    // The soft border: widened above 0, narrowed below, never under 0.01.
    EXPECT_NEAR(NvMasterKeyerChromaKey(green, 0.5, 0).softBorder, 0.5 * 0.436 * 1.41421 + std::hypot(u, v),
                1e-6);
    // Below 0 the softness scales the border by 1 + softness: -0.5 halves it and -1 would leave
    // nothing, so the floor of 0.01 takes over. Above 0 it adds instead, and 0.5 gives 0.308 +
    // 0.519 = 0.828.
    EXPECT_NEAR(NvMasterKeyerChromaKey(green, -0.5, 0).softBorder, 0.5 * std::hypot(u, v), 1e-6);
    EXPECT_NEAR(NvMasterKeyerChromaKey(green, -1, 0).softBorder, 0.01, 1e-7);
    // A grey key has no chroma, so its length rests on the same floor of 0.01.
    const float grey[3] = {0.5f, 0.5f, 0.5f};
    EXPECT_NEAR(NvMasterKeyerChromaKey(grey, 0, 0).chromaLength, 0.01, 1e-7);
    float kernel[3], sum = 0;
    NvMasterKeyerShrinkKernel(1.0, kernel, &sum);
    EXPECT_NEAR(kernel[0], std::exp(-2.0), 1e-6);
    EXPECT_NEAR(kernel[1], std::exp(-0.5), 1e-6);
    EXPECT_NEAR(kernel[2], 1.0, 1e-6);
    // The sum counts the outer taps twice, because the kernel holds just one side and the centre.
    EXPECT_NEAR(sum, 2 * std::exp(-2.0) + 2 * std::exp(-0.5) + 1, 1e-5);
}

TEST(MasterKeyer, IdentityWithoutAKeyColourOrAperture)
{
    VANTREL_REQUIRE_GL();
    OnRenderThread([](CZebContext* c) {
        SDetailRig rig(c, NvCreateMasterKeyerEffect, "master keyer");
        CNvComPtr<INvVideoEffect> fromRegistry;
        EXPECT_EQ(NvCreateVideoEffect("master keyer", rig.manager.Get(), true,
                                      fromRegistry.ReleaseAndGetAddressOf()),
                  NV_NOERROR);
        CNvComPtr<INvVideoEffect> bare;
        // Creating the effect without a manager must be refused, not put off until the first
        // render.
        EXPECT_EQ(NvCreateMasterKeyerEffect("master keyer", nullptr, 1, bare.ReleaseAndGetAddressOf()),
                  NV_E_NULL_POINTER);
        CNvComPtr<INvVideoFrame> in = rig.Frame(Smooth(8, 6));
        int32_t index = -1;
        // No parameter is set here, so the defaults alone must lead to a pass-through of input 0.
        EXPECT_TRUE(rig.PassThrough([](INvEffectSettings*) {}, in.Get(), &index)) << "the default key colour";
        EXPECT_EQ(index, 0);
        // The colour counts as unset only if all four channels are practically 0: opaque black is
        // a real key, and so is a green of 0.001 with no alpha. An aperture of practically 0
        // passes through whatever the key is.
        const struct
        {
            float key[4];
            double aperture;
            bool identity;
        } rows[] = {{{0, 0, 0, 0}, 90, true},       {{0.000005f, 0, 0, 0}, 90, true},
                    {{0, 1, 0, 1}, 0, true},        {{0, 1, 0, 1}, 0.000005, true},
                    {{0, 0.001f, 0, 0}, 90, false}, {{0, 1, 0, 1}, 90, false},
                    {{0, 0, 0, 1}, 45, false}};
        for (const auto& row : rows) {
            SKeyer k;
            std::copy(row.key, row.key + 4, k.key);
            k.aperture = row.aperture;
            EXPECT_EQ(rig.PassThrough(Keyer(k), in.Get(), &index), row.identity)
                << row.key[1] << " " << row.aperture;
        }
    });
}

TEST(MasterKeyer, KeysGreenOutInEveryModeAsTheHostInEitherStorageOrderAndFormat)
{
    VANTREL_REQUIRE_GL();
    OnRenderThread([](CZebContext* c) {
        SDetailRig rig(c, NvCreateMasterKeyerEffect, "master keyer");
        const SPicture square = GreenWithRedSquare(24, 16);
        for (uint32_t mode : {0u, 1u, 2u})
            for (bool disable : {false, true})
                for (bool bottomUp : {false, true}) {
                    SKeyer k;
                    k.mode = mode;
                    k.disablePremultiply = disable;
                    CNvComPtr<INvVideoFrame> in = rig.Frame(square, NV_PIXFMT_GPU_RGBA8, bottomUp);
                    SPicture got;
                    ASSERT_EQ(rig.Render(in.Get(), Keyer(k), NV_PIXFMT_GPU_RGBA8, &got), NV_NOERROR);
                    EXPECT_EQ(Compare(got, KeyerReference(square, k, true), 1.0 / 255, "keyed"), 0)
                        << mode << " " << disable << " " << bottomUp;
                    // Green goes, red stays, transparent stays transparent.
                    EXPECT_NEAR(got.at(2, 1).a, 0.0, 1.0 / 255) << mode;
                    EXPECT_NEAR(got.at(12, 8).a, 1.0, 1.0 / 255) << mode;
                    EXPECT_NEAR(got.at(12, 8).r, 1.0, 1.0 / 255) << mode;
                    EXPECT_NEAR(got.at(0, 8).a, 0.0, 1.0 / 255) << mode;
                    // Premultiplied, the keyed green is gone from the colour too; straight, it stays.
                    EXPECT_NEAR(got.at(2, 1).g, disable ? 1.0 : 0.0, 1.0 / 255) << mode;
                    // The same picture as half floats is held to 0.002, about half an 8-bit step,
                    // since no 8-bit rounding hides a difference here.
                    CNvComPtr<INvVideoFrame> half = HalfPictureFrame(rig, square, bottomUp);
                    ASSERT_EQ(rig.Render(half.Get(), Keyer(k), NV_PIXFMT_GPU_RGBA16F, &got), NV_NOERROR);
                    EXPECT_EQ(Compare(got, KeyerReference(square, k, false), 2e-3, "half keyed"), 0)
                        << mode << " " << disable << " " << bottomUp;
                }
        // Soft mattes of a smooth picture against the host.
        const SPicture smooth = Smooth(32, 24);
        SKeyer soft;
        soft.key[0] = 0.2f;
        soft.key[1] = 0.6f;
        soft.key[2] = 0.5f;
        SKeyer rows[6] = {soft, soft, soft, soft, soft, soft};
        rows[0].softness = 0.4;
        rows[1].softness = -0.3;
        // Above 180 degrees the tangent in the chroma matte changes sign, so the keyed area is
        // wider than a half-plane.
        rows[1].aperture = 200;
        rows[2].mode = 1;
        rows[2].aperture = 120;
        rows[2].satWidth = 0.8;
        rows[2].valWidth = 1.2;
        rows[2].hueRollOff = 0.5;
        rows[2].satRollOff = 0.3;
        rows[2].valRollOff = 0.2;
        rows[3].mode = 2;
        rows[3].aperture = 180;
        rows[3].rgbSoftness = 0.7;
        rows[4].spill = true;
        rows[4].spillIntensity = 0.6;
        rows[5].mode = 2;
        // With no RGB softness the edge at 1 lies above ap = 100 / 360 = 0.278, so this row cuts a
        // hard matte even in a smooth picture.
        rows[5].aperture = 100;
        for (const SKeyer& k : rows) {
            CNvComPtr<INvVideoFrame> in = rig.Frame(smooth);
            SPicture got;
            ASSERT_EQ(rig.Render(in.Get(), Keyer(k), NV_PIXFMT_GPU_RGBA8, &got), NV_NOERROR);
            EXPECT_EQ(CompareMostly(got, KeyerReference(smooth, k, true), 1.0 / 255, 4.0 / 255, 0.02, "soft"),
                      0)
                << k.mode << " " << k.softness << " " << k.aperture << " spill " << k.spill;
        }
    });
}

TEST(MasterKeyer, SpillRemovalOnlyInTheChromaMode)
{
    VANTREL_REQUIRE_GL();
    OnRenderThread([](CZebContext* c) {
        SDetailRig rig(c, NvCreateMasterKeyerEffect, "master keyer");
        SPicture fringe = GreenWithRedSquare(24, 16);
        // For this colour ur is about 0.168 against a key length of 0.519, a lean of about 0.32,
        // so roughly a third of the correction applies.
        for (int y = 0; y < 16; ++y)
            fringe.at(23, y) = {0.45, 0.75, 0.4, 1}; // a greenish edge that stays partly
        CNvComPtr<INvVideoFrame> in = rig.Frame(fringe);
        for (uint32_t mode : {0u, 1u, 2u}) {
            SKeyer off;
            off.mode = mode;
            // Straight colours keep the matte out of the comparison, so a change in green comes
            // from the spill removal itself.
            off.disablePremultiply = true;
            SKeyer on = off;
            on.spill = true;
            on.spillIntensity = 0.8;
            SPicture without, with;
            ASSERT_EQ(rig.Render(in.Get(), Keyer(off), NV_PIXFMT_GPU_RGBA8, &without), NV_NOERROR);
            ASSERT_EQ(rig.Render(in.Get(), Keyer(on), NV_PIXFMT_GPU_RGBA8, &with), NV_NOERROR);
            if (mode == 0) {
                EXPECT_EQ(Compare(with, KeyerReference(fringe, on, true), 1.5 / 255, "spill"), 0);
                EXPECT_LT(with.at(23, 5).g, without.at(23, 5).g - 0.05) << "the green cast is taken off";
            } else {
                // A tolerance of 0 asks for identical pixels: the switch must have no effect at
                // all in the other modes.
                EXPECT_EQ(Compare(with, without, 0, "spill ignored"), 0) << mode;
            }
        }
    });
}

// Spill removal takes only the key colour's cast: neutral greys (which have none) and colours
// leaning away from the key keep their colour at any intensity.
TEST(MasterKeyer, SpillRemovalKeepsNeutralGreysNeutral)
{
    VANTREL_REQUIRE_GL();
    OnRenderThread([](CZebContext* c) {
        SDetailRig rig(c, NvCreateMasterKeyerEffect, "master keyer");
        SPicture greys = Solid(8, 4, {0.4, 0.4, 0.4, 1});
        for (int x = 0; x < 8; ++x) {
            // Eight greys from 1 / 9 to 8 / 9, leaving out black and white, where clamping could
            // hide a colour shift.
            const double v = (x + 1) / 9.0;
            greys.at(x, 0) = {v, v, v, 1};
            greys.at(x, 1) = {0.8, 0.3, 0.7, 1}; // magenta: leans away from the green key
        }
        CNvComPtr<INvVideoFrame> in = rig.Frame(greys);
        for (double intensity : {0.25, 0.8, 1.0}) {
            SKeyer k;
            // Without premultiplying, the colours can be compared with the input whatever alpha
            // the matte gives them.
            k.disablePremultiply = true;
            k.spill = true;
            k.spillIntensity = intensity;
            SPicture got;
            ASSERT_EQ(rig.Render(in.Get(), Keyer(k), NV_PIXFMT_GPU_RGBA8, &got), NV_NOERROR);
            for (int y = 0; y < 4; ++y)
                for (int x = 0; x < 8; ++x) {
                    const SRgba want = greys.at(x, y), is = got.at(x, y);
                    EXPECT_NEAR(is.r, want.r, 1.5 / 255) << intensity << " at " << x << "," << y;
                    EXPECT_NEAR(is.g, want.g, 1.5 / 255) << intensity << " at " << x << "," << y;
                    EXPECT_NEAR(is.b, want.b, 1.5 / 255) << intensity << " at " << x << "," << y;
                }
        }
    });
}

TEST(MasterKeyer, ShrinkRunsTwoMorePassesFromASpreadOfAHundredth)
{
    VANTREL_REQUIRE_GL();
    OnRenderThread([](CZebContext* c) {
        SDetailRig rig(c, NvCreateMasterKeyerEffect, "master keyer");
        auto counting =
            CNvComPtr<CCountingAllocator>::Adopt(new CCountingAllocator(rig.manager->gpuAllocator.Get()));
        // The wrapper goes in front of the manager's allocator and passes requests on to it. The
        // test keeps its own reference so that it can read the count and order a failure later.
        rig.manager->gpuAllocator = CNvComPtr<INvVideoFrameAllocator>(counting.Get());
        const SPicture square = GreenWithRedSquare(24, 16);
        // The two extra passes make do with a single temporary frame, and 0.0099 and 0.01 lie on
        // either side of the limit.
        const struct
        {
            double sigma;
            bool disable;
            int temporaries;
        } rows[] = {{0, false, 0},   {0.0099, false, 0}, {0.01, false, 1},
                    {0.01, true, 1}, {1.0, false, 1},    {0.6, true, 1}};
        for (const auto& row : rows)
            for (bool bottomUp : {false, true}) {
                SKeyer k;
                k.sigma = row.sigma;
                k.disablePremultiply = row.disable;
                CNvComPtr<INvVideoFrame> in = rig.Frame(square, NV_PIXFMT_GPU_RGBA8, bottomUp);
                CNvComPtr<INvVideoFrame> out = GpuFrame(rig.manager.Get(), NV_PIXFMT_GPU_RGBA8, Geo(24, 16));
                CNvComPtr<INvEffectSettings> s = rig.Settings(Keyer(k));
                INvVideoFrame* inputs[1] = {in.Get()};
                // The count is taken after the input and output frames exist, so only requests
                // made during the render are compared.
                const int before = counting->requests;
                ASSERT_EQ(rig.effect->Render(inputs, 1, out.Get(), s.Get(), nullptr, 0), NV_NOERROR);
                EXPECT_EQ(counting->requests - before, row.temporaries) << row.sigma;
                const SPicture got = ReadBack(rig.context, out.Get());
                EXPECT_EQ(Compare(got, KeyerReference(square, k, true), 1.0 / 255, "shrunk"), 0)
                    << row.sigma << " " << row.disable << " " << bottomUp;
                // Column 8 is the first red one and has keyed green on its left, while the taps
                // around column 12 stay inside the square in both directions.
                if (row.sigma >= 0.6) {
                    // The red square's edge next to the green is eaten into, its middle is not.
                    EXPECT_LT(got.at(8, 8).a, 0.9) << row.sigma;
                    EXPECT_NEAR(got.at(12, 8).a, 1.0, 1.0 / 255);
                }
            }
        // Without a frame for the shrink, the keyed matte stays as it is.
        SKeyer k;
        k.sigma = 1.0;
        CNvComPtr<INvVideoFrame> in = rig.Frame(square);
        CNvComPtr<INvVideoFrame> out = GpuFrame(rig.manager.Get(), NV_PIXFMT_GPU_RGBA8, Geo(24, 16));
        CNvComPtr<INvEffectSettings> s = rig.Settings(Keyer(k));
        INvVideoFrame* inputs[1] = {in.Get()};
        // The requests made so far are the index of the next one, so the first frame the effect
        // asks for is refused. The input and output were allocated before this and are not
        // affected.
        counting->failAt = counting->requests;
        CapturedStderr err;
        ASSERT_EQ(rig.effect->Render(inputs, 1, out.Get(), s.Get(), nullptr, 0), NV_NOERROR);
        EXPECT_TRUE(err.Take().contains("shrink"));
        const SPicture got = ReadBack(rig.context, out.Get());
        SKeyer unshrunk = k;
        unshrunk.sigma = 0;
        // Premultiplying was left to the last shrink pass, which did not run, so the picture that
        // stays holds straight colour although k asks for premultiplied.
        unshrunk.disablePremultiply = true;
        EXPECT_EQ(Compare(got, KeyerReference(square, unshrunk, true), 1.0 / 255, "kept"), 0);
    });
}

TEST(MasterKeyer, SkippedDrawsCopyTheInputAndFailAndTheProgramsLiveUntilTheCleanUp)
{
    VANTREL_REQUIRE_GL();
    OnRenderThread([](CZebContext* c) {
        SDetailRig rig(c, NvCreateMasterKeyerEffect, "master keyer");
        const SKeyer k;
        ExpectSkippedDrawsCopyTheInputAndFail(c, rig, NvCreateMasterKeyerEffect, "master keyer", Keyer(k),
                                              ":/shaders/MasterKeyer.frag.kvc");
        // Both formats name the same shader resource here, whereas the lut effect has a separate
        // one for half floats.
        ExpectHalfFloatProgramBuiltOnceOnFirstUse(rig, Keyer(k), ":/shaders/MasterKeyer.frag.kvc");
        ExpectNoContextFails(c, rig, Keyer(k));
    });
}
