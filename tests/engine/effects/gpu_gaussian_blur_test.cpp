// "gaussian blur" against a double-precision host computation of its two passes (the chosen taps,
// weights and nearest or bilinear clamped sampling): tap rows, worked weights, the weight cache,
// both texture orientations, half floats, a smaller input stretched, radii that would divide by a
// zero deviation, unusable settings and a render after CleanupRenderer.

#include "engine/effects/nv_gaussian_blur.h"
#include "engine/effects/nv_video_effect_registry.h"
#include "tests/engine/effects/blur_family_test_support.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace vantrel::test;

namespace {

// Wraps one radius as a setter that the rendering tests hand to RenderSame or RenderInto, so a
// test states only the number that varies. Those tests then hold the picture against
// GaussianReference for the same radius, while the taps test calls the static ChooseTaps and
// Weights directly and needs neither a rig nor a frame. The radius is captured by value, so the
// setter stays valid after this call returns.
SettingsSetter Radius(double r)
{
    return [r](INvEffectSettings* s) { s->SetFloatParam(NV_GAUSSIAN_BLUR_PARAM_RADIUS, r); };
}

// Creates the effect through its own factory in the constructor, so a test can use rig.effect at
// once. The registry path is checked separately in the registration test.
struct SGaussianRig : SGpuEffectRig
{
    explicit SGaussianRig(CZebContext* c) : SGpuEffectRig(c) { Create(NvCreateGaussianBlur, "gaussian blur"); }
    // Reaches the concrete class behind the interface, which the cache test needs for
    // WeightComputations.
    CNvGaussianBlur* Blur() const { return As<CNvGaussianBlur>(); }
};

} // namespace

TEST(GaussianBlurTaps, RowsSpacingAndWorkedWeights)
{
    // One expected choice of taps: taps counts both sides and the centre, and spacing is the
    // distance between taps in pixels.
    struct SRow
    {
        double radius;
        int taps;
        double spacing;
        bool linear;
    };
    // The rows sit on both sides of each switch. Spacing is radius / halfTaps but at least 1, and
    // a row of taps is stretched to 1.25 at most before the next longer one takes over: 3.75 / 3 =
    // 1.25 keeps 7 taps, 3.76 / 3 is above it and moves to 13 taps one pixel apart. Only the
    // longest row, 31 taps, stretches further, as 30 / 15 = 2 shows. Bilinear sampling goes with a
    // spacing above 1.
    const SRow rows[] = {
        {0.5, 7, 1, false},     {3, 7, 1, false},       {3.75, 7, 1.25, true},  {3.76, 13, 1, false},
        {6, 13, 1, false},      {7, 13, 7.0 / 6, true}, {7.5, 13, 1.25, true},  {10, 19, 10.0 / 9, true},
        {11.25, 19, 1.25, true}, {11.3, 31, 1, false},   {30, 31, 2, true},      {1000, 31, 1000.0 / 15, true},
    };
    for (const SRow& row : rows) {
        const CNvGaussianBlur::STaps t = CNvGaussianBlur::ChooseTaps(row.radius);
        EXPECT_EQ(2 * t.halfTaps + 1, row.taps) << row.radius;
        EXPECT_NEAR(t.spacing, row.spacing, 1e-12) << row.radius;
        EXPECT_EQ(t.linear, row.linear) << row.radius;
        // The deviation is radius / 2 pixels whichever way the taps are laid out.
        EXPECT_NEAR(t.u / 2 * t.spacing, row.radius / 2, 1e-9) << row.radius;
    }

    // Expected weights from the centre tap outwards, one side only, since the kernel is symmetric.
    struct SWeights
    {
        double radius;
        std::vector<double> w;
        double tolerance;
    };
    // Each weight is exp(-k² / (2·(u/2)²)) divided by the sum over both sides. For radius 3, u is
    // 3 and the deviation 1.5 taps: the terms 1, 0.8007, 0.4111 and 0.1353 sum to 3.694 with the
    // sides doubled, so the centre is 1 / 3.694 = 0.2707. The row for radius 5 has some values
    // written to three decimals, hence its looser tolerance.
    const SWeights worked[] = {
        {1, {0.7866, 0.1065, 0.0003, 0.0000}, 1e-4},
        {3, {0.2707, 0.2167, 0.1113, 0.0366}, 1e-4},
        {5, {0.161, 0.1486, 0.1169, 0.0784, 0.0448, 0.0218, 0.009}, 1e-3},
        {10, {0.0918, 0.0896, 0.0832, 0.0735, 0.0618, 0.0495, 0.0377, 0.0274, 0.0189, 0.0124}, 1e-4},
    };
    for (const SWeights& row : worked) {
        const CNvGaussianBlur::STaps t = CNvGaussianBlur::ChooseTaps(row.radius);
        // Weights fills halfTaps + 1 entries, so the array is sized for the longest row and serves
        // every radius.
        float w[CNvGaussianBlur::kMaxHalfTaps + 1];
        CNvGaussianBlur::Weights(t.halfTaps, t.u, w);
        ASSERT_EQ(size_t(t.halfTaps + 1), row.w.size());
        double sum = w[0];
        for (int k = 0; k <= t.halfTaps; ++k) {
            EXPECT_NEAR(w[k], row.w[size_t(k)], row.tolerance) << row.radius << " k " << k;
            // The centre counts once and every other weight twice, for its mirrored tap; the total
            // must be 1 or the blur would change the brightness.
            sum += k ? 2 * w[k] : 0;
        }
        EXPECT_NEAR(sum, 1.0, 1e-6);
    }
    float w30[CNvGaussianBlur::kMaxHalfTaps + 1];
    // At radius 30 the taps are 2 pixels apart and u is 15, a deviation of 7.5 taps. The outermost
    // tap lies two deviations out, so its weight is exp(-2) = 0.135 of the centre one: 0.0553
    // becomes 0.0075.
    CNvGaussianBlur::Weights(15, CNvGaussianBlur::ChooseTaps(30).u, w30);
    EXPECT_NEAR(w30[0], 0.0553, 1e-4);
    EXPECT_NEAR(w30[15], 0.0075, 1e-4);
}

TEST(GaussianBlur, IsRegisteredAndIdentityUpToATenthOfAPixel)
{
    VANTREL_REQUIRE_GL();
    OnRenderThread([](CZebContext* c) {
        SGaussianRig rig(c);
        ASSERT_TRUE(rig.effect);
        CNvComPtr<INvVideoEffect> fromRegistry;
        EXPECT_EQ(NvCreateVideoEffect("gaussian blur", rig.manager.Get(), true,
                                      fromRegistry.ReleaseAndGetAddressOf()),
                  NV_NOERROR);
        EXPECT_TRUE(fromRegistry);
        CNvComPtr<INvVideoFrame> in = UploadedFrame(rig, Varied(6, 4, 1));
        INvVideoFrame* inputs[1] = {in.Get()};
        const double nan = std::numeric_limits<double>::quiet_NaN();
        // The limit itself, 0.1, still counts as identity and 0.1001 no longer does. NaN must not
        // pass through; comparing NaN with 0.1 gives false, so the expectation below covers it
        // without a special case.
        for (double radius : {-5.0, 0.0, 0.1, 0.1001, 5.0, nan}) {
            CNvComPtr<INvEffectSettings> s;
            ASSERT_EQ(rig.effect->CreateEffectSettings(s.ReleaseAndGetAddressOf()), NV_NOERROR);
            s->SetFloatParam(NV_GAUSSIAN_BLUR_PARAM_RADIUS, radius);
            // Starts at an impossible index, so the 0 expected below can only have been written by
            // the query.
            int32_t index = -1;
            const bool identity = rig.effect->QueryPassThroughInput(inputs, 1, s.Get(), nullptr, 0, &index);
            EXPECT_EQ(identity, radius <= 0.1) << radius;
            if (identity) {
                EXPECT_EQ(index, 0);
            }
        }
        fromRegistry.Reset();
    });
}

TEST(GaussianBlur, MatchesTheHostComputationInBothOrientations)
{
    VANTREL_REQUIRE_GL();
    OnRenderThread([](CZebContext* c) {
        SGaussianRig rig(c);
        // Unequal, odd sides make a swap of width and height, or of the two passes, show up in the
        // comparison.
        const SPicture picture = StepsRampsDisc(37, 23);
        CNvComPtr<INvVideoFrame> topDown = UploadedFrame(rig, picture);
        CNvComPtr<INvVideoFrame> bottomUp = UploadedFrame(rig, picture, NV_PIXFMT_GPU_RGBA8, true);
        // Together these radii use all four tap counts: 1 and 3 take 7 taps, 3.76 to 7 take 13, 10
        // takes 19, 30 and 1000 take 31. Within the 13-tap group, 5 samples nearest and 7
        // bilinearly.
        for (double radius : {1.0, 3.0, 3.76, 5.0, 7.0, 10.0, 30.0, 1000.0}) {
            SCOPED_TRACE(radius);
            // One reference serves both frames, because the storage order of the input must not
            // change the picture that is read back.
            const SPicture want = GaussianReference(picture, 37, 23, radius, false);
            for (INvVideoFrame* in : {topDown.Get(), bottomUp.Get()}) {
                SPicture got;
                ASSERT_EQ(RenderSame(rig, in, Radius(radius), NV_PIXFMT_GPU_RGBA8, &got), NV_NOERROR);
                EXPECT_EQ(ComparePictures(got, want, 2.0 / 255, in == topDown.Get() ? "top-down" : "bottom-up"), 0);
            }
        }
    });
}

TEST(GaussianBlur, HalfFloatMatchesTheHostComputation)
{
    VANTREL_REQUIRE_GL();
    OnRenderThread([](CZebContext* c) {
        SGaussianRig rig(c);
        const SPicture picture = StepsRampsDisc(29, 17);
        CNvComPtr<INvVideoFrame> in = UploadedFrame(rig, picture, NV_PIXFMT_GPU_RGBA16F);
        // 2 and 5 sample nearest with 7 and 13 taps; 11 takes 19 taps spaced 11 / 9 pixels and so
        // samples bilinearly.
        for (double radius : {2.0, 5.0, 11.0}) {
            SPicture got;
            ASSERT_EQ(RenderSame(rig, in.Get(), Radius(radius), NV_PIXFMT_GPU_RGBA16F, &got), NV_NOERROR);
            EXPECT_EQ(ComparePictures(got, GaussianReference(picture, 29, 17, radius, true), 1e-3, "half"), 0)
                << radius;
        }
    });
}

// The output may be larger than the input: the horizontal pass reads the input over the whole
// viewport, stretching it.
TEST(GaussianBlur, SmallerInputIsStretchedToTheOutput)
{
    VANTREL_REQUIRE_GL();
    OnRenderThread([](CZebContext* c) {
        SGaussianRig rig(c);
        const SPicture picture = StepsRampsDisc(13, 9);
        CNvComPtr<INvVideoFrame> in = UploadedFrame(rig, picture);
        for (double radius : {3.0, 9.0}) {
            SPicture got;
            ASSERT_EQ(RenderInto(rig, in.Get(), Radius(radius), NV_PIXFMT_GPU_RGBA8, 26, 18, &got), NV_NOERROR);
            // The reference gets the small picture and the output's size, exactly twice the
            // input's, so the radius is measured in output pixels.
            EXPECT_EQ(ComparePictures(got, GaussianReference(picture, 26, 18, radius, false), 2.0 / 255, "stretched"),
                      0)
                << radius;
        }
    });
}

TEST(GaussianBlur, WeightsAreReusedWhileTheDeviationMovesByATenthAtMost)
{
    VANTREL_REQUIRE_GL();
    OnRenderThread([](CZebContext* c) {
        SGaussianRig rig(c);
        const SPicture picture = StepsRampsDisc(16, 10);
        CNvComPtr<INvVideoFrame> in = UploadedFrame(rig, picture);
        struct SStep
        {
            double radius;
            int computations;
        };
        // The counter accumulates over one rig, so the order of the steps matters. 5.05 and the
        // return to 5.0 reuse the first weights, 5.2 has moved too far, and 2.0 also changes from
        // 13 taps to 7. 3.0 keeps those 7 taps but still needs new weights.
        const SStep steps[] = {{5.0, 1}, {5.05, 1}, {5.0, 1}, {5.2, 2}, {2.0, 3}, {3.0, 4}};
        for (const SStep& step : steps) {
            SPicture got;
            ASSERT_EQ(RenderSame(rig, in.Get(), Radius(step.radius), NV_PIXFMT_GPU_RGBA8, &got), NV_NOERROR);
            EXPECT_EQ(rig.Blur()->WeightComputations(), step.computations) << step.radius;
            // Half a step looser than in the orientation test: at 5.05 the effect draws with the
            // weights of 5.0, while the reference uses 5.05 itself.
            EXPECT_EQ(ComparePictures(got, GaussianReference(picture, 16, 10, step.radius, false), 2.5 / 255,
                                      "cached"),
                      0)
                << step.radius;
        }
    });
}

// At a radius of 0.1 or less the deviation is zero or negative: a caller rendering anyway gets the
// input instead of NaN weights. Unusable values read into the declared range (NaN as the default).
TEST(GaussianBlur, DegenerateAndUnusableRadiiDrawNoNaN)
{
    VANTREL_REQUIRE_GL();
    OnRenderThread([](CZebContext* c) {
        SGaussianRig rig(c);
        const SPicture picture = StepsRampsDisc(19, 11);
        CNvComPtr<INvVideoFrame> in = UploadedFrame(rig, picture, NV_PIXFMT_GPU_RGBA16F);
        const double inf = std::numeric_limits<double>::infinity();
        const double nan = std::numeric_limits<double>::quiet_NaN();
        struct SCase
        {
            double radius;
            double readAs; // < 0: the input itself
        };
        const SCase cases[] = {{0.0, -1}, {0.05, -1}, {0.1, -1}, {-3, -1}, {-inf, -1},
                               {nan, 5.0}, {inf, 1000}, {1e9, 1000}};
        for (const SCase& k : cases) {
            SPicture got;
            ASSERT_EQ(RenderSame(rig, in.Get(), Radius(k.radius), NV_PIXFMT_GPU_RGBA16F, &got), NV_NOERROR)
                << k.radius;
            // Checked on its own because ordered comparisons with NaN are false, so a test for too
            // large a difference can miss one.
            EXPECT_FALSE(HasNaN(got)) << k.radius;
            EXPECT_EQ(PendingGLError(), 0u) << k.radius;
            // Where the input itself is expected, it is compared as half floats store it, not at
            // full precision.
            const SPicture want = k.readAs < 0 ? HalfQuantised(picture) : GaussianReference(picture, 19, 11, k.readAs, true);
            EXPECT_EQ(ComparePictures(got, want, 1e-3, "degenerate"), 0) << k.radius;
        }
    });
}

TEST(GaussianBlur, CleanupThenRenderGivesTheSamePicture)
{
    VANTREL_REQUIRE_GL();
    OnRenderThread([](CZebContext* c) {
        SGaussianRig rig(c);
        const SPicture picture = StepsRampsDisc(21, 13);
        CNvComPtr<INvVideoFrame> in = UploadedFrame(rig, picture);
        // The three radii take 7, 19 and 31 taps, so the effect has to recover after a cleanup in
        // different layouts, the last one with bilinear sampling.
        for (double radius : {2.0, 8.0, 40.0}) {
            SPicture before, after;
            ASSERT_EQ(RenderSame(rig, in.Get(), Radius(radius), NV_PIXFMT_GPU_RGBA8, &before), NV_NOERROR);
            rig.effect->CleanupRenderer();
            ASSERT_EQ(RenderSame(rig, in.Get(), Radius(radius), NV_PIXFMT_GPU_RGBA8, &after), NV_NOERROR);
            // Zero tolerance: both renders have the same input and settings, so rebuilding the
            // renderer must not alter a single value.
            EXPECT_EQ(ComparePictures(after, before, 0.0, "after cleanup"), 0) << radius;
        }
    });
}
