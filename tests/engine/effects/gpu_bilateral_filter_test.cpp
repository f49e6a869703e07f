// "bilateral filter" against its double-precision host computation on real GL: weights and tap
// counts, golden pictures in both storage orders, half floats, a resized input, the plain Gaussian
// at norm factor 0, intensity 0 and 1, weight uploads, hostile settings and a cleanup in between.

#include "engine/effects/nv_bilateral_filter.h"
#include "engine/effects/nv_video_effect_registry.h"
#include "engine/render/abstraction/nv_common_pipelines.h"
#include "tests/engine/effects/detail_effects_test_support.h"

#include <gtest/gtest.h>

using namespace vantrel::test;

namespace {

// Every GL test follows one path: inside OnRenderThread it builds its own SDetailRig, turns a host
// picture into an input frame, renders it with settings filled by Bilateral, and holds the picture
// read back against a host result. Compare gives the number of channels out of tolerance, so 0
// means a match. The filter's counters for weight uploads, program builds and passes run on across
// the renders of one rig, so their checks depend on the order of the renders or take a difference.
// The weights test calls the static functions alone and needs no GL.
SettingsFill Bilateral(double intensity, double norm, int32_t samples)
{
    return [=](INvEffectSettings* s) {
        s->SetFloatParam(NV_BILATERAL_PARAM_INTENSITY, intensity);
        s->SetFloatParam(NV_BILATERAL_PARAM_NORM_FACTOR, norm);
        s->SetIntParam(NV_BILATERAL_PARAM_SAMPLE_COUNT, samples);
    };
}

// A plain separable Gaussian of the bilateral filter's taps, written out independently.
SPicture SeparableGaussian(const SPicture& in, int taps)
{
    // One weight per tap, used for both directions because the kernel is symmetric and the same
    // for rows and columns.
    const std::vector<double> w = BilateralWeights(taps);
    // Index of the middle tap, whose offset is 0: 5 taps give 2, 11 taps give 5. It relies on an
    // odd tap count.
    const int c = (taps - 1) / 2;
    auto pass = [&](const SPicture& src, bool horizontal) {
        SPicture out = Solid(src.width, src.height, {});
        for (int y = 0; y < src.height; ++y)
            for (int x = 0; x < src.width; ++x)
                for (int i = 0; i < taps; ++i) {
                    // Taps lie two texels apart, so 5 taps read at -4, -2, 0, 2 and 4. Positions
                    // outside the picture repeat the edge texel: at x = 1 the first tap wants -3
                    // and reads 0.
                    const int sx = horizontal ? std::clamp(x + 2 * (i - c), 0, src.width - 1) : x;
                    const int sy = horizontal ? y : std::clamp(y + 2 * (i - c), 0, src.height - 1);
                    for (int ch = 0; ch < 4; ++ch)
                        out.at(x, y)[ch] += w[size_t(i)] * src.at(sx, sy)[ch];
                }
        return out;
    };
    // The horizontal result goes through Stored before the vertical pass reads it, so the expected
    // picture includes the rounding that an 8-bit intermediate brings.
    return pass(Stored(pass(in, true), true), false);
}

} // namespace

TEST(BilateralFilterWeights, MatchTheWorkedValuesAndTapCounts)
{
    double w5[5], w3[3];
    CNvBilateralFilter::Weights(5, w5);
    CNvBilateralFilter::Weights(3, w3);
    // Values rounded to four decimals, hence the tolerance of 1e-4. Each row adds up to 1 within
    // that rounding, for example 2 × 0.2256 + 0.5488 = 1, so a flat area keeps its level.
    const double want5[5] = {0.1201, 0.2339, 0.2921, 0.2339, 0.1201};
    const double want3[3] = {0.2256, 0.5488, 0.2256};
    for (int k = 0; k < 5; ++k)
        EXPECT_NEAR(w5[k], want5[k], 1e-4) << k;
    for (int k = 0; k < 3; ++k)
        EXPECT_NEAR(w3[k], want3[k], 1e-4) << k;
    // Pairs of requested samples and resulting taps. Requests below 3 become 3, even ones go up to
    // the next odd number so that there is a middle tap, and 11 is the limit: 8 gives 9, 10 gives
    // 11 and 1000 gives 11.
    const int table[][2] = {{-5, 3}, {0, 3}, {1, 3}, {2, 3}, {3, 3},   {4, 5},   {5, 5},
                            {6, 7},  {7, 7}, {8, 9}, {9, 9}, {10, 11}, {11, 11}, {1000, 11}};
    for (const auto& row : table)
        EXPECT_EQ(CNvBilateralFilter::TapCount(row[0]), row[1]) << row[0];
}

TEST(BilateralFilter, IsRegisteredAndIdentityOnlyAtIntensityZero)
{
    VANTREL_REQUIRE_GL();
    OnRenderThread([](CZebContext* c) {
        SDetailRig rig(c, NvCreateBilateralFilter, "bilateral filter");
        ASSERT_TRUE(rig.effect);
        CNvComPtr<INvVideoEffect> fromRegistry;
        EXPECT_EQ(NvCreateVideoEffect("bilateral filter", rig.manager.Get(), true,
                                      fromRegistry.ReleaseAndGetAddressOf()),
                  NV_NOERROR);
        EXPECT_TRUE(fromRegistry);
        fromRegistry.Reset();
        const SPicture picture = Varied(9, 5, 3);
        CNvComPtr<INvVideoFrame> in = rig.Frame(picture);
        // 0.000005 lies under the threshold of 0.00001 and must count as identity like 0, while
        // 0.3 and 1 must be rendered.
        for (double intensity : {0.0, 0.000005, 0.3, 1.0}) {
            // Starts at a value that is no input index, so reading 0 afterwards proves that the
            // effect wrote it.
            int32_t index = -1;
            const bool identity = rig.PassThrough(Bilateral(intensity, 4.5, 5), in.Get(), &index);
            EXPECT_EQ(identity, intensity <= 0.00001) << intensity;
            if (identity) {
                EXPECT_EQ(index, 0);
            }
        }
        // Rendered anyway at intensity 0: the input unchanged.
        SPicture same;
        ASSERT_EQ(rig.Render(in.Get(), Bilateral(0, 4.5, 5), NV_PIXFMT_GPU_RGBA8, &same), NV_NOERROR);
        // Half an 8-bit step covers the rounding of the picture when it is stored, but not a texel
        // that moved by a whole step.
        EXPECT_EQ(Compare(same, picture, 0.5 / 255, "intensity 0"), 0);
    });
}

TEST(BilateralFilter, MatchesTheHostComputationInBothStorageOrders)
{
    VANTREL_REQUIRE_GL();
    OnRenderThread([](CZebContext* c) {
        SDetailRig rig(c, NvCreateBilateralFilter, "bilateral filter");
        // Widths and heights differ, so a mix-up of the two axes or of their texel sizes changes
        // the result.
        const SPicture pictures[2] = {Pattern(27, 15), Varied(23, 14, 7)};
        struct SCase
        {
            double intensity, norm;
            int samples;
        };
        // The sample counts reach every possible tap number: 3, 5, 7, 9 and, through 10, 11. Norm
        // 0 in the first case leaves the plain Gaussian, and the intensities of 0.5 and 0.8 need
        // the mix with the input.
        const SCase cases[] = {{1, 0, 5}, {1, 4.5, 5}, {0.5, 8, 3}, {1, 4.5, 10}, {0.8, 2, 7}, {1, 10, 9}};
        for (const SPicture& picture : pictures)
            for (bool bottomUp : {false, true}) {
                // The frame is made once per storage order and serves all six cases, so a render
                // that changed its input would spoil the cases after it.
                CNvComPtr<INvVideoFrame> in = rig.Frame(picture, NV_PIXFMT_GPU_RGBA8, bottomUp);
                for (const SCase& k : cases) {
                    SCOPED_TRACE(testing::Message() << "intensity " << k.intensity << " norm " << k.norm
                                                    << " samples " << k.samples << " bottom-up " << bottomUp);
                    SPicture got;
                    ASSERT_EQ(rig.Render(in.Get(), Bilateral(k.intensity, k.norm, k.samples),
                                         NV_PIXFMT_GPU_RGBA8, &got),
                              NV_NOERROR);
                    // The reference knows nothing of the storage order: a bottom-up input has to
                    // give the same upright picture as a top-down one.
                    const SPicture want = BilateralReference(picture, k.intensity, k.norm, k.samples, true);
                    EXPECT_EQ(Compare(got, want, 2.0 / 255, "8-bit"), 0);
                }
            }
    });
}

TEST(BilateralFilter, NormFactorZeroIsASeparableGaussianAndTapCountsRoundUp)
{
    VANTREL_REQUIRE_GL();
    OnRenderThread([](CZebContext* c) {
        SDetailRig rig(c, NvCreateBilateralFilter, "bilateral filter");
        const SPicture picture = Varied(21, 13, 11);
        CNvComPtr<INvVideoFrame> in = rig.Frame(picture);
        // These counts are odd and within 3 to 11, so each is its own tap count.
        for (int samples : {3, 5, 9}) {
            SPicture got;
            ASSERT_EQ(rig.Render(in.Get(), Bilateral(1, 0, samples), NV_PIXFMT_GPU_RGBA8, &got), NV_NOERROR);
            // This expected picture comes from the two-pass loop above and not from
            // BilateralReference, so a mistake in the reference's norm handling can't hide here.
            // The weights and tap counts still come from the shared helpers.
            EXPECT_EQ(Compare(got, SeparableGaussian(picture, BilateralTaps(samples)), 2.0 / 255, "gaussian"),
                      0)
                << samples;
        }
        // Requests sharing a tap count give the same picture.
        const std::vector<std::vector<int>> groups = {{0, 1, 2, 3}, {4, 5}, {10, 11, 1000}};
        for (const auto& group : groups) {
            SPicture first;
            ASSERT_EQ(rig.Render(in.Get(), Bilateral(1, 4.5, group[0]), NV_PIXFMT_GPU_RGBA8, &first),
                      NV_NOERROR);
            // The group's first value is rendered a second time here, which also shows that
            // repeating a request changes nothing.
            for (int samples : group) {
                SPicture got;
                ASSERT_EQ(rig.Render(in.Get(), Bilateral(1, 4.5, samples), NV_PIXFMT_GPU_RGBA8, &got),
                          NV_NOERROR);
                // Tolerance 0 is possible because requests with equal taps must run with the same
                // weights and settings; any difference means that the raw request leaked into the
                // result.
                EXPECT_EQ(Compare(got, first, 0, "same taps"), 0) << samples;
            }
        }
    });
}

TEST(BilateralFilter, HalfFloatAndResizedInputMatchTheHost)
{
    VANTREL_REQUIRE_GL();
    OnRenderThread([](CZebContext* c) {
        SDetailRig rig(c, NvCreateBilateralFilter, "bilateral filter");
        // The half-float frame holds the picture rounded to half floats.
        const SPicture picture = Stored(Pattern(25, 16), false);
        CNvComPtr<INvVideoFrame> half = rig.Frame(picture, NV_PIXFMT_GPU_RGBA16F);
        // Norm 0 and 2 run the filter without and with its dependence on colour differences;
        // intensity 0.75 keeps the input's share in both.
        for (double norm : {0.0, 2.0}) {
            SPicture got;
            ASSERT_EQ(rig.Render(half.Get(), Bilateral(0.75, norm, 7), NV_PIXFMT_GPU_RGBA16F, &got),
                      NV_NOERROR);
            // Without 8-bit rounding the limit can be 1e-3, nearly eight times tighter than the
            // 2/255 used for 8-bit frames.
            EXPECT_EQ(Compare(got, BilateralReference(picture, 0.75, norm, 7, false), 1e-3, "half"), 0)
                << norm;
        }
        // A larger input is sampled bilinearly by the first pass; the result has the output's size.
        const SPicture large = Stored(Varied(30, 20, 4), false);
        CNvComPtr<INvVideoFrame> big = rig.Frame(large, NV_PIXFMT_GPU_RGBA16F);
        SPicture got;
        // 30 × 20 goes into 15 × 10. The centre of output column 0 lies at 0.5 / 15 × 30 = 1, the
        // border of input texels 0 and 1, so bilinear sampling there averages the two.
        ASSERT_EQ(rig.Render(big.Get(), Bilateral(1, 0, 5), NV_PIXFMT_GPU_RGBA16F, &got, 15, 10), NV_NOERROR);
        EXPECT_EQ(Compare(got, BilateralReference(large, 1, 0, 5, false, 15, 10), 1e-3, "resized"), 0);
    });
}

// A constant radius writes its weights once; intensity and norm changes write only the block's tail.
// After CleanupRenderer the new buffers get their weights again: the render is the same as before.
TEST(BilateralFilter, WeightsUploadOnceAndCleanupThenRenderIsIdentical)
{
    VANTREL_REQUIRE_GL();
    OnRenderThread([](CZebContext* c) {
        SDetailRig rig(c, NvCreateBilateralFilter, "bilateral filter");
        // The counters belong to the concrete class and not to the effect interface, so the test
        // needs this typed pointer to the rig's effect.
        auto* filter = rig.As<CNvBilateralFilter>();
        const SPicture picture = Varied(19, 11, 8);
        CNvComPtr<INvVideoFrame> in = rig.Frame(picture);
        SPicture before;
        ASSERT_EQ(rig.Render(in.Get(), Bilateral(1, 4.5, 5), NV_PIXFMT_GPU_RGBA8, &before), NV_NOERROR);
        EXPECT_EQ(filter->WeightUploads(), 1);
        // Intensity and then norm change one at a time while the sample count stays 5. No picture
        // is asked for, as only the upload count matters here.
        ASSERT_EQ(rig.Render(in.Get(), Bilateral(0.5, 4.5, 5), NV_PIXFMT_GPU_RGBA8, nullptr), NV_NOERROR);
        ASSERT_EQ(rig.Render(in.Get(), Bilateral(1, 2.0, 5), NV_PIXFMT_GPU_RGBA8, nullptr), NV_NOERROR);
        EXPECT_EQ(filter->WeightUploads(), 1);
        const int builds = filter->ProgramBuilds();
        // Three renders with different settings still leave two builds, so programs are kept from
        // one render to the next.
        EXPECT_EQ(builds, 2);

        // The counters are read before this call, because the render after it has to fill new
        // buffers and would no longer fit the count of 1.
        rig.effect->CleanupRenderer();
        SPicture after;
        ASSERT_EQ(rig.Render(in.Get(), Bilateral(1, 4.5, 5), NV_PIXFMT_GPU_RGBA8, &after), NV_NOERROR);
        // Compared without tolerance: the settings equal those of the first render, so weights
        // missing from the new buffers would show at once.
        EXPECT_EQ(Compare(after, before, 0, "after cleanup"), 0);
        EXPECT_TRUE(AllFinite(after));
    });
}

// At full intensity the mix pass would only copy the filtered picture: the second pass draws straight
// into the output when the input needs no turn, in 8-bit and half float, with the host's picture.
TEST(BilateralFilter, FullIntensityDrawsTwoPassesWhereTheMixWouldOnlyCopy)
{
    VANTREL_REQUIRE_GL();
    OnRenderThread([](CZebContext* c) {
        SDetailRig rig(c, NvCreateBilateralFilter, "bilateral filter");
        auto* filter = rig.As<CNvBilateralFilter>();
        // Rounded to half floats first, so that the half-float frames hold exactly the values the
        // reference starts from.
        const SPicture picture = Stored(Varied(22, 13, 5), false);
        struct SCase
        {
            int32_t format;
            bool bottomUp;
            double intensity;
        };
        // 0.999 sits just under full intensity and must still take the mix pass. Both formats are
        // tried with both storage orders at intensity 1.
        const SCase cases[] = {{NV_PIXFMT_GPU_RGBA8, true, 1.0},   {NV_PIXFMT_GPU_RGBA8, false, 1.0},
                               {NV_PIXFMT_GPU_RGBA8, true, 0.999}, {NV_PIXFMT_GPU_RGBA16F, true, 1.0},
                               {NV_PIXFMT_GPU_RGBA16F, true, 0.5}, {NV_PIXFMT_GPU_RGBA16F, false, 1.0}};
        for (const SCase& k : cases) {
            const bool half = k.format == NV_PIXFMT_GPU_RGBA16F;
            SCOPED_TRACE(testing::Message()
                         << "half " << half << " bottom-up " << k.bottomUp << " intensity " << k.intensity);
            CNvComPtr<INvVideoFrame> in = rig.Frame(picture, k.format, k.bottomUp);
            // Whether the input needs a turn is asked of the frame's own texture, so the expected
            // pass count doesn't assume which storage order gives the identity quad.
            const bool direct = k.intensity >= 1 && CNvCommonPipelines::QuadFor(in->GetTexture(), false,
                                                                                false) == NV_QUAD_IDENTITY;
            // The pass counter keeps growing over the cases, so only the difference across this
            // render counts: 2 when drawn directly, otherwise 3.
            const int before = filter->PassCount();
            SPicture got;
            ASSERT_EQ(rig.Render(in.Get(), Bilateral(k.intensity, 4.5, 5), k.format, &got), NV_NOERROR);
            EXPECT_EQ(filter->PassCount() - before, direct ? 2 : 3);
            const SPicture want = BilateralReference(picture, k.intensity, 4.5, 5, !half);
            EXPECT_EQ(Compare(got, want, half ? 1e-3 : 2.0 / 255, "picture"), 0);
        }
    });
}

TEST(BilateralFilter, HostileSettingsGiveFinitePicturesWithoutGlErrors)
{
    VANTREL_REQUIRE_GL();
    OnRenderThread([](CZebContext* c) {
        SDetailRig rig(c, NvCreateBilateralFilter, "bilateral filter");
        const SPicture picture = Stored(Varied(13, 9, 6), false);
        CNvComPtr<INvVideoFrame> in = rig.Frame(picture, NV_PIXFMT_GPU_RGBA16F);
        // Takes away errors left by the setup, so that the checks in the loop speak only for the
        // renders made there.
        GlErrors();
        for (double v : HostileValues())
            for (int32_t id : {NV_BILATERAL_PARAM_INTENSITY, NV_BILATERAL_PARAM_NORM_FACTOR}) {
                SPicture got;
                ASSERT_EQ(rig.Render(
                              in.Get(),
                              [&](INvEffectSettings* s) {
                                  // One parameter gets the hostile value while the other keeps its
                                  // default, so a failure names the parameter at fault.
                                  s->SetFloatParam(id, v);
                                  // The sample count is pushed out of range too: -100 for negative
                                  // values and 1000 for the rest. NaN takes 1000, since NaN < 0 is
                                  // false.
                                  s->SetIntParam(NV_BILATERAL_PARAM_SAMPLE_COUNT, v < 0 ? -100 : 1000);
                              },
                              NV_PIXFMT_GPU_RGBA16F, &got),
                          NV_NOERROR);
                EXPECT_TRUE(AllFinite(got)) << id << " " << v;
                EXPECT_EQ(GlErrors(), 0) << id << " " << v;
            }
        // NaN reads as the default, below the minimum as the minimum.
        SPicture nan, fallback;
        const double qnan = std::numeric_limits<double>::quiet_NaN();
        ASSERT_EQ(rig.Render(in.Get(), Bilateral(qnan, qnan, 5), NV_PIXFMT_GPU_RGBA16F, &nan), NV_NOERROR);
        // 0.8 and 4.5 are the defaults that NaN has to fall back to. The sample count is 5 in both
        // renders, so the pictures must be equal to the last bit.
        ASSERT_EQ(rig.Render(in.Get(), Bilateral(0.8, 4.5, 5), NV_PIXFMT_GPU_RGBA16F, &fallback), NV_NOERROR);
        EXPECT_EQ(Compare(nan, fallback, 0, "NaN as default"), 0);
        SPicture below;
        ASSERT_EQ(rig.Render(in.Get(), Bilateral(-4, 4.5, 5), NV_PIXFMT_GPU_RGBA16F, &below), NV_NOERROR);
        EXPECT_EQ(Compare(below, picture, 1e-3, "intensity below 0 as 0"), 0);
    });
}

// Without a frame allocator no intermediate can be had: the input is shown and the render fails.
TEST(BilateralFilter, WithoutIntermediatesTheInputIsCopiedAndTheRenderFails)
{
    VANTREL_REQUIRE_GL();
    OnRenderThread([](CZebContext* c) {
        SDetailRig rig(c, NvCreateBilateralFilter, "bilateral filter");
        const SPicture picture = Varied(12, 8, 2);
        CNvComPtr<INvVideoFrame> in = rig.Frame(picture);
        // Both frames are made while the manager still has its allocator; after the reset below,
        // the effect's own request for an intermediate is what fails.
        CNvComPtr<INvVideoFrame> out = GpuFrame(rig.manager.Get(), NV_PIXFMT_GPU_RGBA8, Geo(12, 8));
        // Marks the output beforehand, so that the input picture found there later can only come
        // from this render.
        rig.Sentinel(out.Get());
        CNvComPtr<INvEffectSettings> s = rig.Settings(Bilateral(1, 4.5, 5));
        // This reference keeps the allocator alive through the reset and lets the test put it back
        // before the picture is read.
        CNvComPtr<INvVideoFrameAllocator> allocator = rig.manager->gpuAllocator;
        rig.manager->gpuAllocator.Reset();
        INvVideoFrame* inputs[1] = {in.Get()};
        // The effect is called directly because the output frame has to exist already and its
        // content is checked even though the render fails.
        EXPECT_TRUE(NV_FAILED(rig.effect->Render(inputs, 1, out.Get(), s.Get(), nullptr, 0)));
        rig.manager->gpuAllocator = allocator;
        EXPECT_EQ(Compare(ReadBack(c, out.Get()), picture, 0.5 / 255, "copied input"), 0);
    });
}
