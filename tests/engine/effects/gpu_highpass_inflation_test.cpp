// "highpass" and "inflation" on real GL against double-precision host computations: the tap table,
// detail layers and grown masks in RGBA8 and RGBA16F from upright and upside-down inputs, the
// single-pixel patch, pass-through, and the values settings may hold outside their ranges.

#include "engine/effects/nv_highpass.h"
#include "engine/effects/nv_inflation.h"
#include "engine/effects/nv_tap_kernel.h"
#include "engine/effects/nv_video_effect_registry.h"
#include "tests/engine/effects/neighbourhood_effect_test_support.h"
#include "tests/engine/effects/test_render_thread.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace vantrel::test;

namespace {

// Formats the parametrised tests loop over. Those tests derive their half flag by comparing with
// NV_PIXFMT_GPU_RGBA16F, so an entry added here would be held to the 8-bit rounding and tolerances
// unless that test is extended too.
constexpr int32_t kFormats[2] = {NV_PIXFMT_GPU_RGBA8, NV_PIXFMT_GPU_RGBA16F};

// Expected highpass output: an edge-preserving blur along x, then along y, subtracted from the
// input and lifted by 0.5. Equal input and blur therefore give mid grey; an input of 0.7 over a
// blur of 0.6 gives 0.6.
SPicture HighpassReference(const SPicture& in, double radius, double threshold, bool half)
{
    // The variant sets how many taps are read while half sets their spacing, and the two need not
    // agree. Radius 2 has half 2 but variant 7, so taps sit 1 pixel apart and reach 3 pixels out.
    const SRefKernel k = RefKernel(radius);
    const double factor = RefDistNormFactor(threshold);
    auto mean = [factor](const std::vector<SRgba>& t) { return EdgePreservingMean(t, factor); };
    // The first pass goes through Stored before the second reads it, because the effect's
    // intermediate frame has the precision of the format. Dropping this rounding would make the
    // reference more exact than the render it is compared with. Dividing by the width turns pixels
    // into texture coordinates: radius 5 with half 3 spaces the taps 5/3 of a pixel.
    const SPicture mid = Stored(AlongAxis(in, k.variant, radius / in.width / k.half, 0, mean), half);
    const SPicture blur = AlongAxis(mid, k.variant, 0, radius / in.height / k.half, mean);
    SPicture out = in;
    for (size_t i = 0; i < out.px.size(); ++i) {
        for (int ch = 0; ch < 3; ++ch)
            out.px[i][ch] = in.px[i][ch] - blur.px[i][ch] + 0.5;
        // Alpha is the blurred alpha itself, with no difference or 0.5 offset, so a flat input
        // keeps its own alpha.
        out.px[i].a = blur.px[i].a;
    }
    return Stored(out, half);
}

// Expected inflation output: Gaussian-weighted sums along x, then y, each capped at 1. The weights
// are deliberately left undivided by their sum, so a lone white pixel stays fully white while its
// neighbours rise. The inverse mode does the same to the complement and so grows dark areas.
SPicture InflationReference(const SPicture& in, double radius, bool inverse, bool half)
{
    const SRefKernel k = RefKernel(radius);
    // Sigma follows half and not the variant, so widening the variant adds taps without changing
    // the curve. For radius 2, sigma is 1.5 and the outermost of the 7 taps, at distance 3, weighs
    // exp(-2), about 0.135.
    const double sigma = 0.75 * k.half;
    std::vector<double> w(size_t(k.variant));
    double sum = 0;
    for (int i = 0; i < k.variant; ++i) {
        // Variants are odd, so the integer division lands on the centre tap: variant 7 gives
        // distances -3 to 3, and distance 0 weighs exactly 1.
        const int d = i - k.variant / 2;
        w[size_t(i)] = std::exp(-double(d * d) / (2 * sigma * sigma));
        sum += w[size_t(i)];
    }
    auto combine = [&](const std::vector<SRgba>& t) {
        SRgba acc;
        for (size_t i = 0; i < t.size(); ++i)
            for (int ch = 0; ch < 4; ++ch)
                acc[ch] += w[i] * t[i][ch];
        SRgba r;
        // sum - acc equals the weighted sum of 1 - t, so the inverse inflates the complement and
        // flips it back. With radius 1 the sum is 1.8222: all-white taps give 1 - 0 = 1, and a
        // black centre among white gives 1 - 1 = 0. The cap at 1 keeps both modes from leaving the
        // 0 to 1 range for inputs within it.
        for (int ch = 0; ch < 4; ++ch)
            r[ch] = inverse ? 1 - std::min(sum - acc[ch], 1.0) : std::min(acc[ch], 1.0);
        return r;
    };
    // The cap and the storage rounding both apply between the passes, so neither pass can be
    // folded into a single two-dimensional sum without changing saturated areas.
    const SPicture mid = Stored(AlongAxis(in, k.variant, radius / in.width / k.half, 0, combine), half);
    return Stored(AlongAxis(mid, k.variant, 0, radius / in.height / k.half, combine), half);
}

// Rig whose effect comes straight from the highpass factory, without a lookup by name in the
// registry.
struct SHighpassRig : SGpuEffectRig
{
    explicit SHighpassRig(CZebContext* c) : SGpuEffectRig(c) { Create(NvCreateHighpass, "highpass"); }
};

// The same arrangement for inflation, again calling the factory directly.
struct SInflationRig : SGpuEffectRig
{
    explicit SInflationRig(CZebContext* c) : SGpuEffectRig(c) { Create(NvCreateInflation, "inflation"); }
};

// Builds the callback that fills the settings for a render. Capturing by value matters because the
// callback runs after this function has returned. Values are passed on unclamped, which lets tests
// hand the effect negative or NaN parameters.
SettingsFill Highpass(double radius, double threshold)
{
    return [=](INvEffectSettings* s) {
        s->SetFloatParam(NV_HIGHPASS_PARAM_RADIUS, radius);
        s->SetFloatParam(NV_HIGHPASS_PARAM_THRESHOLD, threshold);
    };
}

// Inflation counterpart of the helper above; the inverse flag travels as a bool parameter beside
// the radius.
SettingsFill Inflation(double radius, bool inverse)
{
    return [=](INvEffectSettings* s) {
        s->SetFloatParam(NV_INFLATION_PARAM_RADIUS, radius);
        s->SetBoolParam(NV_INFLATION_PARAM_INVERSE, inverse);
    };
}

} // namespace

// One table for radii 0 … 20: taps, the half that spaces them, and the highpass/inflation variant.
TEST(TapKernel, TapCountAndVariantForEveryRadius)
{
    // One expected kernel. In the rows below, half is the whole part of radius / 2 plus 1, taps is
    // 2 * half + 1, and variant is taps rounded up to the next of 3, 7, 11, 15, 19 or 23. Radius 6
    // gives half 4, 9 taps and variant 11.
    struct SRow
    {
        float radius;
        int taps, half, variant;
    };
    const SRow rows[] = {
        {0, 3, 1, 3},     {1, 3, 1, 3},     {1.99f, 3, 1, 3}, {2, 5, 2, 7},    {3, 5, 2, 7},
        {4, 7, 3, 7},     {5, 7, 3, 7},     {6, 9, 4, 11},    {7, 9, 4, 11},   {8, 11, 5, 11},
        {9, 11, 5, 11},   {10, 13, 6, 15},  {11, 13, 6, 15},  {12, 15, 7, 15}, {13, 15, 7, 15},
        {14, 17, 8, 19},  {15, 17, 8, 19},  {16, 19, 9, 19},  {17, 19, 9, 19}, {18, 21, 10, 23},
        {19, 21, 10, 23}, {20, 23, 11, 23},
    };
    for (const SRow& row : rows) {
        const SNvTapKernel k = NvTapKernelForRadius(row.radius);
        EXPECT_EQ(k.taps, row.taps) << row.radius;
        EXPECT_EQ(k.half, row.half) << row.radius;
        EXPECT_EQ(k.variant, row.variant) << row.radius;
        // The host references pick their taps through RefKernel, so it is held to the same table;
        // a disagreement would otherwise surface only as picture mismatches.
        const SRefKernel ref = RefKernel(row.radius);
        EXPECT_EQ(ref.taps, row.taps);
        EXPECT_EQ(ref.variant, row.variant);
    }
    // Asks whether radius / half is a whole number of pixels: 2/2 is, 5/3 is not. The last check
    // shows a small tolerance, since 20.005/10 is 2.0005 and still counts as whole.
    EXPECT_TRUE(NvIsWholeTapStep(2, 2));
    EXPECT_TRUE(NvIsWholeTapStep(1, 1));
    EXPECT_FALSE(NvIsWholeTapStep(5, 3));
    EXPECT_FALSE(NvIsWholeTapStep(4, 3));
    EXPECT_TRUE(NvIsWholeTapStep(20, 10) && NvIsWholeTapStep(20.005f, 10));
}

TEST(TapKernel, ParametersAreReadWithinTheirRanges)
{
    EXPECT_EQ(NvParamInRange(-3, 0, 20), 0);
    EXPECT_EQ(NvParamInRange(25, 0, 20), 20);
    // NaN must land on the lower bound. A plain std::clamp would hand NaN back, because every
    // comparison with it is false.
    EXPECT_EQ(NvParamInRange(std::numeric_limits<double>::quiet_NaN(), 0, 20), 0);
    EXPECT_EQ(NvParamInRange(std::numeric_limits<double>::infinity(), 0, 20), 20);
    // Both expected factors fit 0.4 / threshold: 0.4 / 0.1 is 4, and the 4000 expected for
    // threshold 0 corresponds to a floor of 0.0001.
    EXPECT_FLOAT_EQ(NvDistNormFactor(0.1), 4.0f);
    // Threshold 0 is floored so the factor stays finite.
    EXPECT_TRUE(std::isfinite(NvDistNormFactor(0)));
    EXPECT_FLOAT_EQ(NvDistNormFactor(0), 4000.0f);
}

TEST(Inflation, TapWeightsOfRadiusOne)
{
    // Three symmetric taps need two stored weights, the centre and one side. With sigma 0.75 the
    // side weight is exp(-1 / 1.125), about 0.4111.
    const std::vector<float> w = CNvInflationEffect::TapWeights(3, 1);
    ASSERT_EQ(w.size(), 2u);
    EXPECT_FLOAT_EQ(w[0], 1.0f);
    EXPECT_NEAR(w[1], 0.4111, 1e-4);
}

TEST(Highpass, IsRegisteredAndPassesThroughAtRadiusZero)
{
    VANTREL_REQUIRE_GL();
    OnRenderThread([](CZebContext* c) {
        for (const char* name : {"highpass", "inflation"}) {
            SCOPED_TRACE(name);
            SGpuEffectRig rig(c);
            ASSERT_EQ(NvCreateVideoEffect(name, rig.manager.Get(), true, rig.effect.ReleaseAndGetAddressOf()),
                      NV_NOERROR);
            CNvComPtr<INvVideoFrame> in = UploadedFrame(rig, Varied(6, 4, 1), NV_PIXFMT_GPU_RGBA8, false);
            INvVideoFrame* inputs[1] = {in.Get()};
            for (double radius : {0.0, 0.000005, 0.5}) {
                CNvComPtr<INvEffectSettings> s;
                ASSERT_EQ(rig.effect->CreateEffectSettings(s.ReleaseAndGetAddressOf()), NV_NOERROR);
                s->SetFloatParam(100, radius);
                const SNvVideoResolution res = {6, 4, 1, 1, 1, 1, 0};
                CNvComPtr<INvVideoFrame> out;
                ASSERT_EQ(NvRenderVideoEffect(rig.effect.Get(), inputs, 1, s.Get(), nullptr, 0, &res,
                                              out.ReleaseAndGetAddressOf()),
                          NV_NOERROR);
                // Pass-through is checked by pointer identity: at 0 and 0.000005 the very input
                // frame comes back, while 0.5 must produce a different frame.
                EXPECT_EQ(out.Get() == in.Get(), radius <= 0.00001) << radius;
            }
        }
    });
}

// Tolerances: the 8-bit intermediate and output each round to 1/255 and llvmpipe's 8-bit bilinear
// weights are coarse, so 3/255; half floats keep about 3 decimal digits, so 3e-3.
TEST(Highpass, MatchesTheHostComputationInBothFormatsAndOrientations)
{
    VANTREL_REQUIRE_GL();
    OnRenderThread([](CZebContext* c) {
        SHighpassRig rig(c);
        // The sides differ, so dividing a step by the wrong dimension would show. The radii below
        // cover whole and fractional spacing: 1 and 2 step by 1 pixel, 5 by 5/3 and 9 by 9/5.
        const SPicture picture = Varied(23, 17, 3);
        for (int32_t format : kFormats)
            for (bool bottomUp : {false, true}) {
                CNvComPtr<INvVideoFrame> in = UploadedFrame(rig, picture, format, bottomUp);
                const bool half = format == NV_PIXFMT_GPU_RGBA16F;
                for (double radius : {1.0, 2.0, 5.0, 9.0}) {
                    SCOPED_TRACE(testing::Message()
                                 << "format " << format << " bottom-up " << bottomUp << " radius " << radius);
                    SPicture got;
                    ASSERT_EQ(RenderInto(rig, in.Get(), Highpass(radius, 0.15), format, 23, 17, &got),
                              NV_NOERROR);
                    // The reference is computed from the upright picture for both orientations, so
                    // an upside-down input has to yield the same picture.
                    EXPECT_EQ(ComparePictures(got, HighpassReference(picture, radius, 0.15, half),
                                              half ? 3e-3 : 3.0 / 255, "highpass"),
                              0);
                }
            }
    });
}

TEST(Highpass, FlatPictureGivesHalfGreyWithTheInputsAlpha)
{
    VANTREL_REQUIRE_GL();
    OnRenderThread([](CZebContext* c) {
        SHighpassRig rig(c);
        const SPicture flat = Quantised(Solid(16, 9, {0.3, 0.6, 0.1, 0.8}));
        // The expected alpha is copied from the quantised picture rather than from the literal
        // 0.8, so rounding of the input does not count against the effect.
        SPicture want = flat;
        for (SRgba& p : want.px)
            p = {0.5, 0.5, 0.5, p.a};
        for (int32_t format : kFormats)
            for (bool bottomUp : {false, true}) {
                CNvComPtr<INvVideoFrame> in = UploadedFrame(rig, flat, format, bottomUp);
                // Radius 0 rendered directly (as a sub-effect is) samples only the centre.
                for (double radius : {0.0, 5.0, 20.0}) {
                    SPicture got;
                    ASSERT_EQ(RenderInto(rig, in.Get(), Highpass(radius, 0.15), format, 16, 9, &got),
                              NV_NOERROR);
                    EXPECT_EQ(ComparePictures(got, want, 1.0 / 255, "flat"), 0) << format << " " << radius;
                }
            }
    });
}

// A radius below 0 gave fewer than three taps and named a shader that does not exist; a threshold
// of 0 made the weights NaN. Both now render as their clamped and floored values.
TEST(Highpass, OutOfRangeRadiusAndZeroThresholdRenderTheirClampedValues)
{
    VANTREL_REQUIRE_GL();
    OnRenderThread([](CZebContext* c) {
        SHighpassRig rig(c);
        const SPicture picture = Varied(12, 10, 8);
        CNvComPtr<INvVideoFrame> in = UploadedFrame(rig, picture, NV_PIXFMT_GPU_RGBA8, false);
        // Pairs the raw parameters with those the reference uses. A radius clamped to 0 puts all
        // taps on the centre and gives plain mid grey, whereas 35 becomes 20 and runs 23 taps
        // spaced 20/11 of a pixel.
        struct SCase
        {
            double radius, threshold, wantRadius, wantThreshold;
        };
        const SCase cases[] = {{-4, 0.15, 0, 0.15},
                               {std::numeric_limits<double>::quiet_NaN(), 0.15, 0, 0.15},
                               {35, 0.15, 20, 0.15},
                               {3, 0, 3, 0},
                               {3, -1, 3, 0}};
        for (const SCase& k : cases) {
            SCOPED_TRACE(testing::Message() << k.radius << " " << k.threshold);
            SPicture got;
            ASSERT_EQ(
                RenderInto(rig, in.Get(), Highpass(k.radius, k.threshold), NV_PIXFMT_GPU_RGBA8, 12, 10, &got),
                NV_NOERROR);
            EXPECT_EQ(ComparePictures(got, HighpassReference(picture, k.wantRadius, k.wantThreshold, false),
                                      3.0 / 255, "clamped"),
                      0);
        }
        // Threshold 0 on a flat picture: every tap equals the centre and weighs 1 (no NaN).
        const SPicture flat = Quantised(Solid(8, 8, {0.2, 0.4, 0.6, 1}));
        // Half floats are needed here because they can hold a NaN; an RGBA8 target would store
        // some ordinary number and hide it.
        CNvComPtr<INvVideoFrame> flatIn = UploadedFrame(rig, flat, NV_PIXFMT_GPU_RGBA16F, false);
        SPicture got;
        ASSERT_EQ(RenderInto(rig, flatIn.Get(), Highpass(4, 0), NV_PIXFMT_GPU_RGBA16F, 8, 8, &got),
                  NV_NOERROR);
        for (const SRgba& p : got.px)
            for (int ch = 0; ch < 4; ++ch)
                ASSERT_TRUE(std::isfinite(p[ch]));
        EXPECT_NEAR(got.at(3, 3).r, 0.5, 1e-3);
        EXPECT_NEAR(got.at(3, 3).a, 1.0, 1e-3);
    });
}

TEST(Inflation, SingleWhitePixelBecomesTheGaussianPatch)
{
    VANTREL_REQUIRE_GL();
    OnRenderThread([](CZebContext* c) {
        SInflationRig rig(c);
        // The dot lies at least 3 pixels from each edge, so the radius 1 patch never touches the
        // border and edge sampling plays no part.
        SPicture dot = Solid(9, 7, {0, 0, 0, 0});
        dot.at(4, 3) = {1, 1, 1, 1};
        for (int32_t format : kFormats)
            for (bool bottomUp : {false, true}) {
                SCOPED_TRACE(testing::Message() << format << " " << bottomUp);
                const bool half = format == NV_PIXFMT_GPU_RGBA16F;
                CNvComPtr<INvVideoFrame> in = UploadedFrame(rig, dot, format, bottomUp);
                SPicture got;
                ASSERT_EQ(RenderInto(rig, in.Get(), Inflation(1, false), format, 9, 7, &got), NV_NOERROR);
                // The exact patch; 8-bit storage rounds twice (1/255 each).
                const double tol = half ? 1e-3 : 1.0 / 255;
                for (int y = 0; y < 7; ++y)
                    for (int x = 0; x < 9; ++x) {
                        const int dx = std::abs(x - 4), dy = std::abs(y - 3);
                        // The two passes multiply their weights: 1 at the dot, 0.4111 beside it,
                        // 0.4111 * 0.4111 = 0.1690 on the diagonals, and 0 beyond one pixel.
                        const double want =
                            dx > 1 || dy > 1 ? 0 : (dx == 0 ? 1 : 0.4111) * (dy == 0 ? 1 : 0.4111);
                        for (int ch = 0; ch < 4; ++ch)
                            ASSERT_NEAR(got.at(x, y)[ch], want, tol) << x << "," << y;
                    }
                EXPECT_NEAR(got.at(3, 2).r, 0.1690, tol);
                // Comparing with the reference as well ties InflationReference to the
                // hand-computed patch, which supports its use on the varied pictures.
                EXPECT_EQ(ComparePictures(got, InflationReference(dot, 1, false, half),
                                          half ? 1e-3 : 1.0 / 255, "dot"),
                          0);
            }
    });
}

TEST(Inflation, MatchesTheHostComputationGrowingAndShrinking)
{
    VANTREL_REQUIRE_GL();
    OnRenderThread([](CZebContext* c) {
        SInflationRig rig(c);
        const SPicture picture = Varied(21, 15, 6);
        for (int32_t format : kFormats)
            for (bool bottomUp : {false, true}) {
                const bool half = format == NV_PIXFMT_GPU_RGBA16F;
                // One uploaded frame serves ten renders, so an effect that wrote to its input
                // would spoil the later comparisons.
                CNvComPtr<INvVideoFrame> in = UploadedFrame(rig, picture, format, bottomUp);
                // Changing radii exercises the weights being rewritten per tap count.
                for (double radius : {1.0, 2.0, 3.5, 2.0, 6.0})
                    for (bool inverse : {false, true}) {
                        SCOPED_TRACE(testing::Message() << "format " << format << " bottom-up " << bottomUp
                                                        << " radius " << radius << " inverse " << inverse);
                        SPicture got;
                        ASSERT_EQ(RenderInto(rig, in.Get(), Inflation(radius, inverse), format, 21, 15, &got),
                                  NV_NOERROR);
                        EXPECT_EQ(ComparePictures(got, InflationReference(picture, radius, inverse, half),
                                                  half ? 3e-3 : 3.0 / 255, "inflation"),
                                  0);
                    }
            }
        // Inverted on white stays white; one black pixel spreads.
        SPicture white = Solid(7, 7, {1, 1, 1, 1});
        CNvComPtr<INvVideoFrame> whiteIn = UploadedFrame(rig, white, NV_PIXFMT_GPU_RGBA8, false);
        SPicture got;
        ASSERT_EQ(RenderInto(rig, whiteIn.Get(), Inflation(1, true), NV_PIXFMT_GPU_RGBA8, 7, 7, &got),
                  NV_NOERROR);
        // The tolerance is half an 8-bit step, so the result must be exactly white. That includes
        // the border, where taps past the edge have to read white too; reading black there would
        // darken it.
        EXPECT_EQ(ComparePictures(got, white, 0.5 / 255, "white"), 0);
        white.at(3, 3) = {0, 0, 0, 0};
        whiteIn = UploadedFrame(rig, white, NV_PIXFMT_GPU_RGBA8, false);
        ASSERT_EQ(RenderInto(rig, whiteIn.Get(), Inflation(1, true), NV_PIXFMT_GPU_RGBA8, 7, 7, &got),
                  NV_NOERROR);
        // The black centre has weight 1 in both passes, so its complement reaches 1 and the result
        // is 0.
        EXPECT_NEAR(got.at(3, 3).r, 0, 1.0 / 255);
        // Beside the black pixel the expected value is 1 - 0.4111, about 0.589.
        EXPECT_LT(got.at(4, 3).r, 0.7);
        // On the diagonal it is 1 - 0.1690, about 0.831, so the bound also proves that the
        // darkness spread through both passes.
        EXPECT_LT(got.at(4, 4).r, 0.9);
    });
}

// Radius 0 rendered directly is not a copy of the input. All three taps read the centre and their
// weights sum to 1.8222, so each pass brightens: 0.2 becomes about 0.364, then 0.664. The
// comparison is therefore with the reference at radius 0, not with the picture.
TEST(Inflation, NegativeOrNaNRadiusRendersAsZero)
{
    VANTREL_REQUIRE_GL();
    OnRenderThread([](CZebContext* c) {
        SInflationRig rig(c);
        const SPicture picture = Varied(10, 8, 4);
        CNvComPtr<INvVideoFrame> in = UploadedFrame(rig, picture, NV_PIXFMT_GPU_RGBA8, false);
        for (double radius : {-7.0, std::numeric_limits<double>::quiet_NaN()}) {
            SPicture got;
            ASSERT_EQ(RenderInto(rig, in.Get(), Inflation(radius, false), NV_PIXFMT_GPU_RGBA8, 10, 8, &got),
                      NV_NOERROR);
            EXPECT_EQ(ComparePictures(got, InflationReference(picture, 0, false, false), 2.0 / 255, "zero"),
                      0);
        }
    });
}

// Without a frame allocator there is no intermediate: the allocator's failure is returned.
TEST(Highpass, WithoutAnAllocatorTheRenderFails)
{
    VANTREL_REQUIRE_GL();
    OnRenderThread([](CZebContext* c) {
        SHighpassRig rig(c);
        CNvComPtr<INvVideoFrame> in = UploadedFrame(rig, Varied(8, 6, 2), NV_PIXFMT_GPU_RGBA8, false);
        // Input and output frames are made while the allocator is still in place, leaving the
        // intermediate as the one frame the render cannot obtain.
        CNvComPtr<INvVideoFrame> out = GpuFrame(rig.manager.Get(), NV_PIXFMT_GPU_RGBA8, Geo(8, 6));
        // This second reference keeps the allocator alive across the Reset, so it can be put back
        // before the rig is torn down.
        CNvComPtr<INvVideoFrameAllocator> allocator = rig.manager->gpuAllocator;
        rig.manager->gpuAllocator.Reset();
        CNvComPtr<INvEffectSettings> s;
        ASSERT_EQ(rig.effect->CreateEffectSettings(s.ReleaseAndGetAddressOf()), NV_NOERROR);
        INvVideoFrame* inputs[1] = {in.Get()};
        // Render is called directly with a ready output frame, and any failure code is accepted.
        EXPECT_TRUE(NV_FAILED(rig.effect->Render(inputs, 1, out.Get(), s.Get(), nullptr, 0)));
        rig.manager->gpuAllocator = allocator;
    });
}
