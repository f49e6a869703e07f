// The skin-smoothing looks on real GL against double-precision host computations.
// "basic neat": two luma-weighted Gaussian passes (bilinear taps W/135 pixels apart, the first pass
// stored in the output's format) and the skin key of the fixed (U, V) colour model, written out
// again below. "neat": a half-size copy, the detail layer from a highpass stand-in, optionally
// softened by a Gaussian stand-in (sub_effect_doubles.h), subtracted inside a simple skin key.

#include "engine/effects/nv_basic_neat.h"
#include "engine/effects/nv_neat.h"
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

// Works on the stored channel values as they are, without linearising them. The three weights add
// up to 1, so a grey keeps its value. LumaGaussianPass uses it to judge how alike two samples are,
// NeatReference to fade its key out in the highlights.
double Luma(const SRgba& c)
{
    return 0.2126 * c.r + 0.7152 * c.g + 0.0722 * c.b;
}

// The cubic step known from GLSL: 0 up to e0, 1 from e1 on, smooth between them. e0 and e1 must
// differ, since their difference is the divisor. Smoothstep(0.2, 0.45, 0.325) has t = 0.5 and
// gives 0.25 · 2 = 0.5.
double Smoothstep(double e0, double e1, double x)
{
    const double t = std::clamp((x - e0) / (e1 - e0), 0.0, 1.0);
    return t * t * (3 - 2 * t);
}

// A picture with skin (textured), hair, lips, sky and a dark and a blown-out patch.
SPicture Portrait(int w, int h, uint32_t seed)
{
    SPicture p = Solid(w, h, {});
    // The generator runs on wrapping 32-bit arithmetic with no outside state, so one seed gives
    // the same picture on each run.
    uint32_t s = seed * 2654435761u + 7u;
    // A call advances s and returns a value from -0.5 to 0.5. The lowest eight bits are dropped
    // because they repeat after short periods in a generator of this kind. Braced lists are
    // evaluated left to right, so red, green and blue draw their noise in a fixed order.
    auto noise = [&s]() {
        s = s * 1664525u + 1013904223u;
        return double((s >> 8) & 0xFFFF) / 65535.0 - 0.5;
    };
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            SRgba c;
            // The column as a fraction of the width picks the region. At w = 48, skin covers
            // columns 0 to 21, lips 22 to 28 and sky 29 to 38; the rest alternates dark and bright
            // rows. Hair is tested first and takes the top h / 5 rows, 6 of 30.
            const double band = double(x) / w;
            if (y < h / 5)
                c = {0.25, 0.17, 0.12, 1}; // hair
            else if (band < 0.45)
                c = {0.85 + 0.08 * noise(), 0.62 + 0.08 * noise(), 0.50 + 0.06 * noise(), 1}; // skin
            else if (band < 0.6)
                c = {0.75 + 0.05 * noise(), 0.35 + 0.05 * noise(), 0.38 + 0.05 * noise(), 1}; // lips
            else if (band < 0.8)
                c = {0.30 + 0.1 * noise(), 0.50 + 0.1 * noise(), 0.90 + 0.05 * noise(), 1}; // sky
            else
                c = y % 2 ? SRgba{0.05, 0.04, 0.03, 1} : SRgba{0.99, 0.98, 0.97, 1};
            if (y == h - 1) // a row with alpha: premultiplied colours go through the model as they are
                c = {c.r * 0.6, c.g * 0.6, c.b * 0.6, 0.6};
            p.at(x, y) = c;
        }
    return Quantised(p);
}

// What the colour model finds for one pixel. lips already carries its factor 0.75; key is the
// blend strength before the intensity setting and stays below 0.6. The tests read key alone.
struct SNeatKey
{
    double skin, hair, lips, key;
};

// Rates a pixel's chroma against skin, lips and hair, weighs the result by brightness and turns it
// into a blend strength. o is the original pixel, b the blurred one, and alpha plays no part. Flat
// skin of (0.85, 0.62, 0.50) gets a key of about 0.58, white gets 0.
SNeatKey BasicNeatKey(const SRgba& o, const SRgba& b)
{
    double t[3];
    // Four fifths of the judged colour come from the blur, so noise in a single pixel hardly
    // changes the verdict: o = 0.9 and b = 0.8 are judged as 0.82.
    for (int ch = 0; ch < 3; ++ch)
        t[ch] = o[ch] + (b[ch] - o[ch]) * 0.8;
    const double y = 0.2126 * t[0] + 0.7152 * t[1] + 0.0722 * t[2];
    // The weights of u add up to zero, and so do those of v. A grey pixel therefore lands at (0,
    // 0), which is close to the hair centre.
    const double u = -0.09991 * t[0] - 0.33609 * t[1] + 0.436 * t[2];
    const double v = 0.436 * t[0] - 0.3960227 * t[1] - 0.0399773 * t[2];
    // An unnormalised Gaussian in the (U, V) plane: 1 at (mu, mv), falling with distance. a, bb
    // and c are the entries of a symmetric matrix, which is why the mixed term counts twice.
    auto probability = [u, v](double mu, double mv, double a, double bb, double c) {
        const double du = u - mu, dv = v - mv;
        return std::exp(-0.5 * (a * du * du + 2 * bb * du * dv + c * dv * dv));
    };
    SNeatKey k;
    k.skin = probability(-0.05552843, 0.07154739, 4690.968, 2655.777, 2363.170);
    k.hair = probability(-0.002407783, 0.004225010, 20579.24, 11937.17, 10801.18);
    k.lips = 0.75 * probability(-0.0274, 0.1053, 3304.744, 737.2170, 1317.705);
    double positive = k.lips + k.skin;
    // Faint matches are cut to exactly 0, which makes the key exactly 0 and leaves the pixel as it
    // was. The cut is a jump, one of the two that CompareBasicNeat has to allow for.
    if (positive < 0.01)
        positive = 0;
    // Hair counts fully or not at all, which is the second jump in the key.
    double negative = k.hair >= 0.01 ? 1 : 0;
    // light is 0 up to Y = 0.2, 1 from 0.45 to 0.6 and 0 again from 0.99 on. The flat skin tone
    // above has Y of about 0.66 and gets roughly 0.94.
    const double light = Smoothstep(0.2, 0.45, y) * (1 - Smoothstep(0.6, 0.99, y));
    positive *= light;
    // Hair works the other way round: at full light it drops out, in shadow and highlights it
    // pulls the key down.
    negative *= 1 - light;
    // The 0.05 keeps the divisor above zero and lets weak matches fade out. positive = 0.05
    // without hair gives 0.6 · sqrt(0.5), about 0.42.
    k.key = 0.6 * std::sqrt(positive / (0.05 + positive + negative));
    return k;
}

// One luma-weighted pass along (du, dv) texture units; (u, v) with v = 1 at the top.
SPicture LumaGaussianPass(const SPicture& in, const double* w, int n, double du, double dv)
{
    // h is the middle tap, so n has to be odd for the taps to lie evenly on both sides.
    const int h = n / 2;
    // The copy supplies the size. in is not written to, so no pixel is computed from a neighbour
    // that has already been blurred.
    SPicture out = in;
    for (int y = 0; y < in.height; ++y)
        for (int x = 0; x < in.width; ++x) {
            const double u = (x + 0.5) / in.width, v = 1 - (y + 0.5) / in.height;
            // (u, v) is a pixel centre, where bilinear sampling returns that pixel unchanged.
            const SRgba centre = SampleBilinearClamp(in, u, v);
            SRgba sum;
            // The centre enters at full weight outside the loop below, so the divisor stays
            // positive even if the luma test rejects all the other taps.
            double weightSum = w[h];
            for (int ch = 0; ch < 4; ++ch)
                sum[ch] = centre[ch] * w[h];
            for (int i = 0; i < n; ++i) {
                if (i == h)
                    continue;
                const SRgba s = SampleBilinearClamp(in, u + du * (i - h), v + dv * (i - h));
                // The Gaussian weight shrinks linearly with the luma difference and reaches zero
                // at 0.25, which keeps edges such as skin against hair sharp. A difference of 0.1
                // leaves 60 percent of the weight.
                const double wi = w[i] * (1 - std::min(std::abs(Luma(s) - Luma(centre)) * 4.0, 1.0));
                for (int ch = 0; ch < 4; ++ch)
                    sum[ch] += wi * s[ch];
                weightSum += wi;
            }
            // Dividing by the weight that was accepted keeps the brightness where taps were
            // rejected. Alpha is averaged with the same weights as the colours.
            for (int ch = 0; ch < 4; ++ch)
                out.at(x, y)[ch] = sum[ch] / weightSum;
        }
    return out;
}

// The reference blur B of basic neat for a W × H picture (intermediate stored as the output is).
SPicture BasicNeatBlur(const SPicture& in, bool low, bool half)
{
    const int n = low ? 5 : 7;
    // n / 2 is an integer division, so sigma is 1.5 for seven taps and 1 for five.
    const double sigma = 0.5 * (n / 2);
    double w[7], sum = 0;
    for (int i = 0; i < n; ++i)
        sum += w[i] = std::exp(-double((i - n / 2) * (i - n / 2)) / (2 * sigma * sigma));
    // After this the first n weights add up to 1. With five taps the last two entries of w stay
    // unset and are not read.
    for (int i = 0; i < n; ++i)
        w[i] /= sum;
    // The tap distance in pixels follows the width in both directions. Dividing it by the width
    // and by the height below turns it into texture units; a picture 48 wide gets steps of about
    // 0.36 pixels.
    const double third = in.width / 45.0 / 3.0;
    // The second pass has to start from the rounded picture, because its samples and its luma
    // differences both come from what the first pass stored.
    const SPicture first = Stored(LumaGaussianPass(in, w, n, third / in.width, 0), half);
    return LumaGaussianPass(first, w, n, 0, third / in.height);
}

// f = 0 returns o and f = 1 returns b. Alpha is mixed like the colours.
SRgba Mixed(const SRgba& o, const SRgba& b, double f)
{
    SRgba r;
    for (int ch = 0; ch < 4; ++ch)
        r[ch] = o[ch] + (b[ch] - o[ch]) * f;
    return r;
}

// Compares basic neat's output with the reference. The key has thresholds (0.01 on the positive
// and hair probabilities): each pixel's tolerance adds how far the reference moves when the blur is
// off by the stated error, so a pixel sitting on a threshold cannot flip the verdict.
int CompareBasicNeat(const SPicture& got, const SPicture& in, const SPicture& blur, double intensity,
                     double tolerance, const char* what)
{
    int failures = 0;
    for (int y = 0; y < in.height; ++y)
        for (int x = 0; x < in.width; ++x) {
            const SRgba& o = in.at(x, y);
            const SRgba& b = blur.at(x, y);
            const SRgba want = Mixed(o, b, BasicNeatKey(o, b).key * intensity);
            double slack = 0;
            // The blur is shifted down and up in its four channels together and the key is worked
            // out afresh each time. The largest change in any channel becomes the slack for the
            // whole pixel.
            for (double d : {-tolerance, tolerance}) {
                SRgba moved = b;
                for (int ch = 0; ch < 4; ++ch)
                    moved[ch] += d;
                const SRgba alt = Mixed(o, moved, BasicNeatKey(o, moved).key * intensity);
                for (int ch = 0; ch < 4; ++ch)
                    slack = std::max(slack, std::abs(alt[ch] - want[ch]));
            }
            // The negated comparison makes a NaN count as a failure. failures grows with each
            // wrong channel, but just the first eight are printed, so a wholly wrong picture does
            // not flood the log.
            for (int ch = 0; ch < 4; ++ch)
                if (!(std::abs(got.at(x, y)[ch] - want[ch]) <= tolerance + slack) && failures++ < 8)
                    ADD_FAILURE() << what << " pixel " << x << "," << y << " channel " << ch << ": got "
                                  << got.at(x, y)[ch] << " want " << want[ch] << " (slack " << slack << ")";
        }
    return failures;
}

// Calls Render directly on an output the caller supplies. The pass-through tests go through
// NvRenderVideoEffect instead, because they have to see which frame comes back.
NvResult RenderOnce(INvVideoEffect* effect, INvVideoFrame* in, INvVideoFrame* out, INvEffectSettings* s)
{
    INvVideoFrame* inputs[1] = {in};
    return effect->Render(inputs, 1, out, s, nullptr, 0);
}

} // namespace

// Pure arithmetic on static functions, so no GL context is needed.
TEST(BasicNeat, WeightsAndStepsFollowTheOutputWidth)
{
    float w[7];
    ASSERT_EQ(CNvBasicNeatEffect::Weights(false, w), 7);
    // exp(-d² / (2 · 1.5²)) for d = -3 to 3, divided by the sum; BasicNeatBlur derives the same
    // weights for the render tests.
    const double seven[7] = {0.03663, 0.11128, 0.21675, 0.27068, 0.21675, 0.11128, 0.03663};
    for (int i = 0; i < 7; ++i)
        EXPECT_NEAR(w[i], seven[i], 1e-5) << i;
    ASSERT_EQ(CNvBasicNeatEffect::Weights(true, w), 5);
    const double five[5] = {0.05449, 0.24420, 0.40262, 0.24420, 0.05449};
    for (int i = 0; i < 5; ++i)
        EXPECT_NEAR(w[i], five[i], 1e-5) << i;
    struct SRow
    {
        int w, h;
        double pixels; // step in output pixels, both directions
    };
    // The portrait row tells width from height: 1080 / 135 = 8 pixels is expected vertically too,
    // although the frame is 1920 high.
    for (const SRow& r : {SRow{1920, 1080, 1920.0 / 135}, SRow{1080, 1920, 8.0}, SRow{64, 36, 64.0 / 135}}) {
        float first[2], second[2];
        CNvBasicNeatEffect::SampleSteps(r.w, r.h, first, second);
        EXPECT_NEAR(first[0] * r.w, r.pixels, 1e-4);
        // One pass runs along x and the other along y, so the unused component has to be exactly
        // zero.
        EXPECT_EQ(first[1], 0.0f);
        EXPECT_EQ(second[0], 0.0f);
        EXPECT_NEAR(second[1] * r.h, r.pixels, 1e-4);
    }
}

// Bilinear taps of 8-bit texels are within about half a step on llvmpipe and each pass rounds to
// 8 bits: 2 steps of 1/255 (plus the key's movement within them) bound the differences; half
// floats keep 11 bits, 2e-3.
TEST(BasicNeat, SmoothsSkinByTheColourModelAsTheHostComputes)
{
    VANTREL_REQUIRE_GL();
    OnRenderThread([](CZebContext* c) {
        SGpuEffectRig rig(c);
        rig.Create(NvCreateBasicNeatEffect, "basic neat");
        // At this width the taps lie well under a pixel apart, so the comparison leans on the
        // bilinear weights and not just on whole texels.
        const SPicture portrait = Portrait(48, 30, 3);
        for (bool low : {false, true})
            for (double intensity : {0.8, 1.0, 2.5})
                for (int32_t format : {NV_PIXFMT_GPU_RGBA8, NV_PIXFMT_GPU_RGBA16F})
                    for (bool bottomUp : {false, true}) {
                        const bool half = format == NV_PIXFMT_GPU_RGBA16F;
                        const std::string what = std::string(low ? "low" : "normal") + " intensity " +
                                                 std::to_string(intensity) + (half ? " RGBA16F" : " RGBA8") +
                                                 (bottomUp ? " upright" : " upside-down");
                        SCOPED_TRACE(what);
                        CNvComPtr<INvVideoFrame> in = PictureFrame(rig, portrait, format, bottomUp);
                        CNvComPtr<INvVideoFrame> out = SentinelFrame(rig, format, 48, 30);
                        auto s = SettingsOf(rig.effect.Get());
                        s->SetFloatParam(NV_BASIC_NEAT_PARAM_INTENSITY, intensity);
                        s->SetBoolParam(NV_BASIC_NEAT_PARAM_LOW_QUALITY, low);
                        ASSERT_EQ(RenderOnce(rig.effect.Get(), in.Get(), out.Get(), s.Get()), NV_NOERROR);
                        // The reference starts from the picture as the frame's format holds it,
                        // not from the unrounded doubles. Otherwise the upload's own rounding
                        // would use up part of the tolerance.
                        const SPicture stored = Stored(portrait, half);
                        // The intensity 2.5 is compared with a reference at 1.0, so this also
                        // checks that the effect limits the setting from above.
                        EXPECT_EQ(CompareBasicNeat(ReadBack(c, out.Get()), stored,
                                                   BasicNeatBlur(stored, low, half), std::min(intensity, 1.0),
                                                   half ? 2e-3 : 2.0 / 255, what.c_str()),
                                  0);
                    }
    });
}

// The key itself: the skin and lip patches are keyed, the sky, the hair and the over- or
// under-exposed patches are not (the output there is the input).
TEST(BasicNeat, KeysSkinAndLipsButNotSkyHairOrExtremes)
{
    // keyed states whether the key should exceed 0.1; the rows lie well to either side of that
    // limit.
    struct SRow
    {
        const char* name;
        SRgba colour;
        bool keyed;
    };
    const SRow rows[] = {
        {"skin", {0.85, 0.62, 0.50, 1}, true},
        {"lips", {0.75, 0.35, 0.38, 1}, true},
        {"sky", {0.30, 0.50, 0.90, 1}, false},
        {"hair", {0.25, 0.17, 0.12, 1}, false},
        {"skin tone in shadow, Y below 0.2", {0.25, 0.17, 0.135, 1}, false},
        {"white", {1, 1, 1, 1}, false},
    };
    for (const SRow& r : rows) {
        // The same colour serves as original and blur, which is what a flat patch looks like after
        // blurring.
        const SNeatKey k = BasicNeatKey(r.colour, r.colour);
        EXPECT_EQ(k.key > 0.1, r.keyed) << r.name << " key " << k.key;
    }
    // Y is about 0.184 here, below the 0.2 where light starts, so positive is multiplied by
    // exactly 0 and the comparison can be exact.
    EXPECT_EQ(BasicNeatKey({0.25, 0.17, 0.135, 1}, {0.25, 0.17, 0.135, 1}).key, 0.0);
}

TEST(BasicNeat, PassThroughAndFailures)
{
    VANTREL_REQUIRE_GL();
    OnRenderThread([](CZebContext* c) {
        SGpuEffectRig rig(c);
        rig.Create(NvCreateBasicNeatEffect, "basic neat");
        CNvComPtr<INvVideoEffect> fromRegistry;
        EXPECT_EQ(
            NvCreateVideoEffect("basic neat", rig.manager.Get(), true, fromRegistry.ReleaseAndGetAddressOf()),
            NV_NOERROR);
        const SPicture portrait = Portrait(16, 10, 5);
        CNvComPtr<INvVideoFrame> in = PictureFrame(rig, portrait, NV_PIXFMT_GPU_RGBA8, true);
        INvVideoFrame* inputs[1] = {in.Get()};
        const SNvVideoResolution resolution = {16, 10, 1, 1, 1, 1, 0};
        // Zero, a value too small to matter, a negative one and NaN should all skip the drawing.
        for (double intensity : {0.0, 0.000005, -1.0, std::numeric_limits<double>::quiet_NaN()}) {
            SCOPED_TRACE(intensity);
            auto s = SettingsOf(rig.effect.Get());
            s->SetFloatParam(NV_BASIC_NEAT_PARAM_INTENSITY, intensity);
            CNvComPtr<INvVideoFrame> out;
            ASSERT_EQ(NvRenderVideoEffect(rig.effect.Get(), inputs, 1, s.Get(), nullptr, 0, &resolution,
                                          out.ReleaseAndGetAddressOf()),
                      NV_NOERROR);
            // Comparing the pointers shows that the input frame itself was handed back and no copy
            // was made.
            EXPECT_EQ(out.Get(), in.Get());
        }
        // 1 × 1 frames render.
        CNvComPtr<INvVideoFrame> dot =
            PictureFrame(rig, Solid(1, 1, {0.85, 0.62, 0.5, 1}), NV_PIXFMT_GPU_RGBA8, false);
        CNvComPtr<INvVideoFrame> dotOut = SentinelFrame(rig, NV_PIXFMT_GPU_RGBA8, 1, 1);
        auto s = SettingsOf(rig.effect.Get());
        ASSERT_EQ(RenderOnce(rig.effect.Get(), dot.Get(), dotOut.Get(), s.Get()), NV_NOERROR);
        // With one texel and clamped edges the taps all read the same colour, so the blur equals
        // the input and the key has no effect on the result.
        EXPECT_EQ(CountDifferences(ReadBack(c, dotOut.Get()), Quantised(Solid(1, 1, {0.85, 0.62, 0.5, 1})),
                                   1.0 / 255, "1x1"),
                  0);

        // A manager without a GPU frame allocator (as thumbnail and convert workers have): the input
        // is copied, the render fails and says why.
        auto bare = CNvComPtr<CFakeResourceManager>::Adopt(new CFakeResourceManager(0));
        CNvComPtr<INvVideoEffect> lonely;
        // Creating the effect works without an allocator; the lack shows up at the first render.
        ASSERT_EQ(NvCreateBasicNeatEffect("basic neat", bare.Get(), 1, lonely.ReleaseAndGetAddressOf()),
                  NV_NOERROR);
        CNvComPtr<INvVideoFrame> out = SentinelFrame(rig, NV_PIXFMT_GPU_RGBA8, 16, 10);
        CapturedStderr log;
        EXPECT_EQ(RenderOnce(lonely.Get(), in.Get(), out.Get(), s.Get()), NV_E_FAIL);
        EXPECT_TRUE(log.Take().contains("No GPU frame allocator! video effect=basic neat"));
        // Half an 8-bit step leaves room for a plain copy but not for a smoothed picture.
        EXPECT_EQ(CountDifferences(ReadBack(c, out.Get()), portrait, 0.5 / 255, "copied"), 0);
        // The effect was created on bare, so it is released before that manager shuts down.
        lonely.Reset();
        bare->Shutdown();
    });
}

namespace {

struct SNeatRig : SGpuEffectRig
{
    CHostDouble *highpass = nullptr, *gaussian = nullptr;

    explicit SNeatRig(CZebContext* c, HostFunction detail = DetailFunction(), bool withHighpass = true,
                      bool withGaussian = true)
        : SGpuEffectRig(c)
    {
        Create(NvCreateNeatEffect, "neat");
        if (withHighpass)
            effect->SetNamedObject("highpass",
                                   MakeDouble("highpass", manager.Get(), std::move(detail), &highpass).Get());
        if (withGaussian)
            effect->SetNamedObject(
                "gaussian blur",
                MakeDouble("gaussian blur", manager.Get(), GaussianFunction(), &gaussian).Get());
    }

    // The argument order matches the first four numbers of the SCase rows. Values are passed on
    // unclamped, so the effect has to deal with those out of range.
    CNvComPtr<INvEffectSettings> Settings(double intensity, double details, double threshold, double radius)
    {
        CNvComPtr<INvEffectSettings> s = SettingsOf(effect.Get());
        s->SetFloatParam(NV_NEAT_PARAM_INTENSITY, intensity);
        s->SetFloatParam(NV_NEAT_PARAM_DETAILS_INTENSITY, details);
        s->SetFloatParam(NV_NEAT_PARAM_BLUR_THRESHOLD, threshold);
        s->SetFloatParam(NV_NEAT_PARAM_BLUR_RADIUS, radius);
        return s;
    }
};

// out = (mix(c, c + 2·(1 − d) − 1, intensity·0.45·key), c.a), d the detail layer sampled bilinearly
// at the output's pixel centres.
SPicture NeatReference(const SPicture& in, const SPicture& detail, double intensity)
{
    SPicture out = in;
    for (int y = 0; y < in.height; ++y)
        for (int x = 0; x < in.width; ++x) {
            const SRgba& c = in.at(x, y);
            // The detail layer may be smaller than the output. At half size an output centre falls
            // between detail texels, so the bilinear weights matter.
            const SRgba d = SampleBilinearClamp(detail, (x + 0.5) / in.width, 1 - (y + 0.5) / in.height);
            // Full from red 0.4 upwards, fading out as luma goes from 0.6 to 0.99. Flat skin of
            // (0.85, 0.62, 0.50) gets about 0.94.
            const double key = Smoothstep(0.2, 0.4, c.r) * (1 - Smoothstep(0.6, 0.99, Luma(c)));
            const double f = intensity * 0.45 * key;
            // The sum reduces to c + (1 - 2d) · f, so d = 0.5 changes nothing. With d = 0.6 and f
            // = 0.42 the channel drops by 0.084. Alpha keeps the value copied from the input.
            for (int ch = 0; ch < 3; ++ch)
                out.at(x, y)[ch] = c[ch] + (c[ch] + 2 * (1 - d[ch]) - 1 - c[ch]) * f;
        }
    return out;
}

} // namespace

// The overlay is one mix of stored values with the detail sampled bilinearly (llvmpipe's weights
// are within about a step) and doubled: 2 steps of 1/255 for 8-bit outputs, 3e-3 for half floats.
TEST(Neat, SubtractsTheDetailInsideTheSkinKeyAsTheHostComputes)
{
    VANTREL_REQUIRE_GL();
    OnRenderThread([](CZebContext* c) {
        SNeatRig rig(c);
        const SPicture portrait = Portrait(40, 24, 9);
        struct SCase
        {
            const char* name;
            double intensity, details, threshold, radius;
            double wantHighpassRadius, wantThreshold, wantGaussian; // wantGaussian 0: not run
        };
        // Working copy 20 × 12: m = 12.
        const SCase cases[] = {
            {"defaults", 0.8, 0.5, 0.2, 0.5, 0.5 * 12 / 90 + 0.5 * 12 / 30, 0.2, 1.25},
            {"strongest", 1, 1, 0.6, 1, 12.0 / 30, 0.6, 2.5},
            {"no softening", 0.7, 0, 0.1, 0, 12.0 / 90, 0.1, 0},
            {"out of range and NaN read as clamped", 3, std::numeric_limits<double>::quiet_NaN(), -1, 7,
             12.0 / 30, 0, 0},
        };
        for (const SCase& k : cases)
            for (int32_t format : {NV_PIXFMT_GPU_RGBA8, NV_PIXFMT_GPU_RGBA16F})
                for (bool bottomUp : {false, true}) {
                    const bool half = format == NV_PIXFMT_GPU_RGBA16F;
                    const std::string what = std::string(k.name) + (half ? " RGBA16F" : " RGBA8") +
                                             (bottomUp ? " upright" : " upside-down");
                    SCOPED_TRACE(what);
                    // The rig is shared by the cases, so the count before this render is needed to
                    // tell whether the Gaussian ran in it.
                    const int gaussianRuns = rig.gaussian->renders;
                    CNvComPtr<INvVideoFrame> in = PictureFrame(rig, portrait, format, bottomUp);
                    CNvComPtr<INvVideoFrame> out = SentinelFrame(rig, format, 40, 24);
                    auto s = rig.Settings(k.intensity, k.details, k.threshold, k.radius);
                    ASSERT_EQ(RenderOnce(rig.effect.Get(), in.Get(), out.Get(), s.Get()), NV_NOERROR);
                    EXPECT_NEAR(rig.highpass->lastParams[0], k.wantHighpassRadius, 1e-6);
                    EXPECT_NEAR(rig.highpass->lastParams[1], k.wantThreshold, 1e-6);
                    EXPECT_EQ(rig.highpass->lastInput.width, 20);
                    EXPECT_EQ(rig.highpass->lastInput.height, 12);
                    // The working copy is the 2 × 2 mean of the input (llvmpipe's 8-bit filtering rounds
                    // up to a step above it).
                    const SPicture stored = Stored(portrait, half);
                    EXPECT_EQ(CountDifferences(rig.highpass->lastInput, Resampled(stored, 20, 12),
                                               half ? 2e-3 : 1.5 / 255, "working copy"),
                              0);
                    // The reference takes the layer the double really delivered, so errors made
                    // before the overlay do not blur the verdict on the overlay itself.
                    const SPicture* detail = &rig.highpass->lastOutput;
                    if (k.wantGaussian > 0) {
                        EXPECT_EQ(rig.gaussian->renders, gaussianRuns + 1);
                        EXPECT_NEAR(rig.gaussian->lastParams[0], k.wantGaussian, 1e-6);
                        detail = &rig.gaussian->lastOutput;
                    } else {
                        // A radius of 0 has to skip the softening altogether, not run it with no
                        // effect.
                        EXPECT_EQ(rig.gaussian->renders, gaussianRuns);
                    }
                    const SPicture want = NeatReference(stored, *detail, std::clamp(k.intensity, 0.0, 1.0));
                    EXPECT_EQ(CountDifferences(ReadBack(c, out.Get()), want, half ? 3e-3 : 2.0 / 255, "neat"),
                              0);
                }
    });
}

// At 1920 × 1080 with "Blur Radius" 0.5 the highpass radius is 12 (m = 540); a flat picture has a
// mid-grey detail layer, so the output is the input.
TEST(Neat, FullHdRadiusAndAFlatPictureStaysAsItIs)
{
    VANTREL_REQUIRE_GL();
    OnRenderThread([](CZebContext* c) {
        SNeatRig rig(c, [](const SPicture& in, INvEffectSettings*, int w, int h) {
            SPicture grey = Solid(w, h, {0.5, 0.5, 0.5, 1});
            // The grey layer takes its alpha from the input's first pixel; the check guards
            // against a picture without pixels.
            if (!in.px.empty())
                for (SRgba& p : grey.px)
                    p.a = in.px[0].a;
            return grey;
        });
        const SPicture flat = Quantised(Solid(1920, 1080, {0.85, 0.62, 0.5, 1}));
        for (int32_t format : {NV_PIXFMT_GPU_RGBA8, NV_PIXFMT_GPU_RGBA16F}) {
            CNvComPtr<INvVideoFrame> in = PictureFrame(rig, flat, format, true);
            CNvComPtr<INvVideoFrame> out = SentinelFrame(rig, format, 1920, 1080);
            auto s = rig.Settings(1, 0.5, 0.2, 0.5);
            ASSERT_EQ(RenderOnce(rig.effect.Get(), in.Get(), out.Get(), s.Get()), NV_NOERROR);
            // The working copy is 960 × 540, so the radius is 0.5 · 540 / 90 + 0.5 · 540 / 30 = 3
            // + 9.
            EXPECT_EQ(rig.highpass->lastParams[0], 12.0);
            EXPECT_EQ(rig.highpass->lastInput.width, 960);
            EXPECT_EQ(rig.highpass->lastInput.height, 540);
            EXPECT_EQ(CountDifferences(ReadBack(c, out.Get()), flat,
                                       format == NV_PIXFMT_GPU_RGBA16F ? 2e-3 : 1.0 / 255, "flat"),
                      0);
        }
        // The two ends of the setting give 540 / 90 = 6 and 540 / 30 = 18.
        EXPECT_DOUBLE_EQ(CNvNeatEffect::HighpassRadius(540, 0.5f), 12.0);
        EXPECT_DOUBLE_EQ(CNvNeatEffect::HighpassRadius(540, 0.0f), 6.0);
        EXPECT_DOUBLE_EQ(CNvNeatEffect::HighpassRadius(540, 1.0f), 18.0);
    });
}

TEST(Neat, PassThroughTinyFramesAndMissingParts)
{
    VANTREL_REQUIRE_GL();
    OnRenderThread([](CZebContext* c) {
        {
            SNeatRig rig(c);
            CNvComPtr<INvEffectDescriptor> d;
            ASSERT_EQ(rig.effect->GetEffectDescriptor(d.ReleaseAndGetAddressOf()), NV_NOERROR);
            CNvList<CNvByteArray> names;
            d->GetSubEffectNames(&names);
            // The order is part of the expectation, not just the names.
            EXPECT_EQ(names, (CNvList<CNvByteArray>{"highpass", "gaussian blur"}));
            const SPicture portrait = Portrait(16, 10, 1);
            CNvComPtr<INvVideoFrame> in = PictureFrame(rig, portrait, NV_PIXFMT_GPU_RGBA8, true);
            INvVideoFrame* inputs[1] = {in.Get()};
            const SNvVideoResolution resolution = {16, 10, 1, 1, 1, 1, 0};
            for (double intensity : {0.0, 0.000005, -2.0, std::numeric_limits<double>::quiet_NaN()}) {
                auto s = rig.Settings(intensity, 0.5, 0.2, 0.5);
                CNvComPtr<INvVideoFrame> out;
                ASSERT_EQ(NvRenderVideoEffect(rig.effect.Get(), inputs, 1, s.Get(), nullptr, 0, &resolution,
                                              out.ReleaseAndGetAddressOf()),
                          NV_NOERROR);
                EXPECT_EQ(out.Get(), in.Get()) << intensity;
            }
            // This has to come before the 1 × 1 render below, which does run the highpass.
            EXPECT_EQ(rig.highpass->renders, 0);
            // A 1 × 1 frame works on a 1 × 1 copy.
            CNvComPtr<INvVideoFrame> dot =
                PictureFrame(rig, Solid(1, 1, {0.8, 0.6, 0.5, 1}), NV_PIXFMT_GPU_RGBA8, false);
            CNvComPtr<INvVideoFrame> dotOut = SentinelFrame(rig, NV_PIXFMT_GPU_RGBA8, 1, 1);
            auto s = rig.Settings(1, 0.5, 0.2, 0.5);
            ASSERT_EQ(RenderOnce(rig.effect.Get(), dot.Get(), dotOut.Get(), s.Get()), NV_NOERROR);
            // Halving 1 must not give an empty frame, so the size stops at 1.
            EXPECT_EQ(rig.highpass->lastInput.width, 1);
            EXPECT_EQ(rig.highpass->lastInput.height, 1);
        }
        for (bool withHighpass : {false, true}) {
            // Exactly one double is attached in each round, so the message has to name the other
            // one.
            SNeatRig rig(c, DetailFunction(), withHighpass, !withHighpass);
            CNvComPtr<INvVideoFrame> in = PictureFrame(rig, Portrait(8, 6, 2), NV_PIXFMT_GPU_RGBA8, true);
            CNvComPtr<INvVideoFrame> out = SentinelFrame(rig, NV_PIXFMT_GPU_RGBA8, 8, 6);
            auto s = rig.Settings(1, 0.5, 0.2, 0.5);
            CapturedStderr log;
            EXPECT_TRUE(NV_FAILED(RenderOnce(rig.effect.Get(), in.Get(), out.Get(), s.Get())));
            EXPECT_TRUE(log.Take().contains(withHighpass
                                                ? "Sub-effect is missing: gaussian blur video effect=neat"
                                                : "Sub-effect is missing: highpass video effect=neat"));
        }
        // No GPU frame allocator: the input is copied and the render fails.
        SNeatRig rig(c);
        auto bare = CNvComPtr<CFakeResourceManager>::Adopt(new CFakeResourceManager(0));
        CNvComPtr<INvVideoEffect> lonely;
        ASSERT_EQ(NvCreateNeatEffect("neat", bare.Get(), 1, lonely.ReleaseAndGetAddressOf()), NV_NOERROR);
        // Both sub-effects are present, so the failure below can only come from the missing
        // allocator. The doubles use the rig's manager, which does have one.
        lonely->SetNamedObject("highpass",
                               MakeDouble("highpass", rig.manager.Get(), DetailFunction(), nullptr).Get());
        lonely->SetNamedObject(
            "gaussian blur",
            MakeDouble("gaussian blur", rig.manager.Get(), GaussianFunction(), nullptr).Get());
        const SPicture portrait = Portrait(8, 6, 4);
        CNvComPtr<INvVideoFrame> in = PictureFrame(rig, portrait, NV_PIXFMT_GPU_RGBA8, false);
        CNvComPtr<INvVideoFrame> out = SentinelFrame(rig, NV_PIXFMT_GPU_RGBA8, 8, 6);
        auto s = rig.Settings(1, 0.5, 0.2, 0.5);
        CapturedStderr log;
        EXPECT_EQ(RenderOnce(lonely.Get(), in.Get(), out.Get(), s.Get()), NV_E_FAIL);
        EXPECT_TRUE(log.Take().contains("No GPU frame allocator! video effect=neat"));
        EXPECT_EQ(CountDifferences(ReadBack(c, out.Get()), portrait, 0.5 / 255, "copied"), 0);
        lonely.Reset();
        bare->Shutdown();
    });
}
