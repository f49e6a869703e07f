// "sharpen" against its double-precision host computation on real GL: the worked weights, golden
// pictures in both storage orders, amount 5 unclamped in half floats, weight uploads, a render at
// radius 0, hostile settings and a cleanup in between.

#include "engine/effects/nv_sharpen.h"
#include "engine/effects/nv_video_effect_registry.h"
#include "tests/engine/effects/detail_effects_test_support.h"

#include <gtest/gtest.h>

using namespace vantrel::test;

namespace {

// Captures both numbers by value, so the returned function can be stored and run after this call
// has ended.
SettingsFill Sharpen(double radius, double amount)
{
    return [=](INvEffectSettings* s) {
        s->SetFloatParam(NV_SHARPEN_PARAM_RADIUS, radius);
        s->SetFloatParam(NV_SHARPEN_PARAM_AMOUNT, amount);
    };
}

} // namespace

// Needs no GL, as the weights are computed on the host. The rows follow a normalised Gaussian with
// sigma = radius / 3: for 5.1 sigma is 1.7, and one step from the centre gives 0.2436 × exp(-1 /
// 5.78) = 0.2049.
TEST(SharpenWeights, MatchTheWorkedValues)
{
    struct SRow
    {
        double radius;
        double w[7];
    };
    const SRow rows[] = {{5.1, {0.0513, 0.1219, 0.2049, 0.2436, 0.2049, 0.1219, 0.0513}},
                         {10, {0.1127, 0.1412, 0.1616, 0.1690, 0.1616, 0.1412, 0.1127}}};
    for (const SRow& row : rows) {
        double w[7];
        CNvSharpen::Weights(row.radius, w);
        // The table is rounded to four decimals, which alone can cost 0.00005; the limit is twice
        // that.
        for (int k = 0; k < 7; ++k)
            EXPECT_NEAR(w[k], row.w[k], 1e-4) << row.radius << " " << k;
    }
}

// Covers two separate promises: the effect reports itself as a pass-through when radius or amount
// is practically zero, and a render made regardless still returns the input.
TEST(Sharpen, IsRegisteredAndIdentityAtRadiusOrAmountZero)
{
    VANTREL_REQUIRE_GL();
    OnRenderThread([](CZebContext* c) {
        SDetailRig rig(c, NvCreateSharpen, "sharpen");
        CNvComPtr<INvVideoEffect> fromRegistry;
        EXPECT_EQ(
            NvCreateVideoEffect("sharpen", rig.manager.Get(), true, fromRegistry.ReleaseAndGetAddressOf()),
            NV_NOERROR);
        const SPicture picture = Varied(9, 6, 2);
        CNvComPtr<INvVideoFrame> in = rig.Frame(picture);
        const struct
        {
            double radius, amount;
            bool identity;
        } rows[] = {{0, 1, true}, {0.000005, 1, true}, {5, 0, true}, {5, 0.000005, true}, {5, 0.1, false}};
        for (const auto& row : rows) {
            int32_t index = -1;
            EXPECT_EQ(rig.PassThrough(Sharpen(row.radius, row.amount), in.Get(), &index), row.identity)
                << row.radius << " " << row.amount;
        }
        // Rendered anyway, amount 0 and radius 0 both leave the picture as it was.
        for (const SettingsFill& fill : {Sharpen(5, 0), Sharpen(0, 3), Sharpen(0.000001, 3)}) {
            SPicture got;
            ASSERT_EQ(rig.Render(in.Get(), fill, NV_PIXFMT_GPU_RGBA8, &got), NV_NOERROR);
            // A radius of zero gives a Gaussian of no width, where a plain formula would divide by
            // zero, so finite values are checked separately.
            EXPECT_TRUE(AllFinite(got));
            // Half an 8-bit step is what storing the picture may cost by itself, so no room is
            // left for a visible change.
            EXPECT_EQ(Compare(got, picture, 0.5 / 255, "identity render"), 0);
        }
    });
}

// Each picture is stored top-down and bottom-up but compared with the same reference, so the
// storage order must not show in the result.
TEST(Sharpen, MatchesTheHostComputationInBothStorageOrders)
{
    VANTREL_REQUIRE_GL();
    OnRenderThread([](CZebContext* c) {
        SDetailRig rig(c, NvCreateSharpen, "sharpen");
        const SPicture pictures[2] = {Pattern(27, 15), Varied(22, 13, 4)};
        // Pairs of radius and amount, from a radius of 0.5 up to 10 and from an amount of 0.5 up
        // to 5.
        const double cases[][2] = {{5.1, 1}, {2, 3}, {10, 0.5}, {1, 5}, {0.5, 2}};
        for (const SPicture& picture : pictures)
            for (bool bottomUp : {false, true}) {
                CNvComPtr<INvVideoFrame> in = rig.Frame(picture, NV_PIXFMT_GPU_RGBA8, bottomUp);
                for (const auto& k : cases) {
                    SPicture got;
                    ASSERT_EQ(rig.Render(in.Get(), Sharpen(k[0], k[1]), NV_PIXFMT_GPU_RGBA8, &got),
                              NV_NOERROR);
                    EXPECT_EQ(Compare(got, SharpenReference(picture, k[0], k[1], true), 2.0 / 255, "8-bit"),
                              0)
                        << "radius " << k[0] << " amount " << k[1] << " bottom-up " << bottomUp;
                }
            }
    });
}

TEST(Sharpen, HalfFloatsMatchTheHostAndAmountFiveIsNotClamped)
{
    VANTREL_REQUIRE_GL();
    OnRenderThread([](CZebContext* c) {
        SDetailRig rig(c, NvCreateSharpen, "sharpen");
        const SPicture picture = Stored(Pattern(24, 14), false);
        for (bool bottomUp : {false, true}) {
            CNvComPtr<INvVideoFrame> in = rig.Frame(picture, NV_PIXFMT_GPU_RGBA16F, bottomUp);
            SPicture got;
            ASSERT_EQ(rig.Render(in.Get(), Sharpen(3, 1), NV_PIXFMT_GPU_RGBA16F, &got), NV_NOERROR);
            // 1e-3 is about two half-float steps of 1/2048, enough for amount 1.
            EXPECT_EQ(Compare(got, SharpenReference(picture, 3, 1, false), 1e-3, "half, amount 1"), 0)
                << bottomUp;

            // The stored horizontal blur differs from the host's by up to a half-float step (1/2048
            // below 1); amount 5 carries that five times into the result, and values beyond 1 have
            // steps of 1/1024 themselves.
            ASSERT_EQ(rig.Render(in.Get(), Sharpen(3, 5), NV_PIXFMT_GPU_RGBA16F, &got), NV_NOERROR);
            // The limit adds up to 7/2048, about 0.0034.
            EXPECT_EQ(Compare(got, SharpenReference(picture, 3, 5, false), 5.0 / 2048 + 1.0 / 1024,
                              "half, amount 5"),
                      0)
                << bottomUp;
            // Only the three colour channels are searched. Starting from 0 is harmless, because
            // the checks ask for values below -0.1 and above 1.1, which a result clamped to 0..1
            // could not reach. Without this overshoot in the pattern, the comparison above would
            // say nothing about clamping.
            double lowest = 0, highest = 0;
            for (const SRgba& p : got.px)
                for (int ch = 0; ch < 3; ++ch) {
                    lowest = std::min(lowest, p[ch]);
                    highest = std::max(highest, p[ch]);
                }
            EXPECT_LT(lowest, -0.1);
            EXPECT_GT(highest, 1.1);
        }
    });
}

// The weights go up when the radius moves by more than 1e-5, never for an amount change; after
// CleanupRenderer the new buffer gets them again and the picture is the same.
TEST(Sharpen, WeightsUploadOnlyForANewRadiusAndCleanupThenRenderIsIdentical)
{
    VANTREL_REQUIRE_GL();
    OnRenderThread([](CZebContext* c) {
        SDetailRig rig(c, NvCreateSharpen, "sharpen");
        auto* sharpen = rig.As<CNvSharpen>();
        const SPicture picture = Varied(17, 10, 6);
        CNvComPtr<INvVideoFrame> in = rig.Frame(picture);
        SPicture before;
        ASSERT_EQ(rig.Render(in.Get(), Sharpen(5.1, 1), NV_PIXFMT_GPU_RGBA8, &before), NV_NOERROR);
        EXPECT_EQ(sharpen->WeightUploads(), 1);
        ASSERT_EQ(rig.Render(in.Get(), Sharpen(5.1, 4), NV_PIXFMT_GPU_RGBA8, nullptr), NV_NOERROR);
        // The radius moves by only 1e-6 from the one uploaded, which is under the threshold, so
        // the count below must still be 1.
        ASSERT_EQ(rig.Render(in.Get(), Sharpen(5.100001, 2), NV_PIXFMT_GPU_RGBA8, nullptr), NV_NOERROR);
        EXPECT_EQ(sharpen->WeightUploads(), 1);
        ASSERT_EQ(rig.Render(in.Get(), Sharpen(5.2, 2), NV_PIXFMT_GPU_RGBA8, nullptr), NV_NOERROR);
        EXPECT_EQ(sharpen->WeightUploads(), 2);
        // Goes back to 5.1 so that the radius is the same before and after the cleanup. An effect
        // that remembered only the radius would then skip the upload and draw with a new buffer
        // that never received its weights.
        ASSERT_EQ(rig.Render(in.Get(), Sharpen(5.1, 1), NV_PIXFMT_GPU_RGBA8, nullptr), NV_NOERROR);
        // Still two after five renders, so changing the settings does not rebuild programs.
        EXPECT_EQ(sharpen->ProgramBuilds(), 2);

        rig.effect->CleanupRenderer();
        SPicture after;
        ASSERT_EQ(rig.Render(in.Get(), Sharpen(5.1, 1), NV_PIXFMT_GPU_RGBA8, &after), NV_NOERROR);
        // A tolerance of 0 asks for identical values, not merely close ones.
        EXPECT_EQ(Compare(after, before, 0, "after cleanup"), 0);
    });
}

TEST(Sharpen, HostileSettingsGiveFinitePicturesWithoutGlErrors)
{
    VANTREL_REQUIRE_GL();
    OnRenderThread([](CZebContext* c) {
        SDetailRig rig(c, NvCreateSharpen, "sharpen");
        const SPicture picture = Stored(Varied(13, 9, 6), false);
        CNvComPtr<INvVideoFrame> in = rig.Frame(picture, NV_PIXFMT_GPU_RGBA16F);
        // Called once with the result dropped, so errors left from the setup are not blamed on the
        // first render.
        GlErrors();
        for (double v : HostileValues())
            for (int32_t id : {NV_SHARPEN_PARAM_RADIUS, NV_SHARPEN_PARAM_AMOUNT}) {
                SPicture got;
                ASSERT_EQ(rig.Render(
                              in.Get(), [&](INvEffectSettings* s) { s->SetFloatParam(id, v); },
                              NV_PIXFMT_GPU_RGBA16F, &got),
                          NV_NOERROR);
                EXPECT_TRUE(AllFinite(got)) << id << " " << v;
                EXPECT_EQ(GlErrors(), 0) << id << " " << v;
            }
        // NaN in both settings has to act like radius 5.1 and amount 1, with an identical picture.
        const double qnan = std::numeric_limits<double>::quiet_NaN();
        SPicture nan, fallback;
        ASSERT_EQ(rig.Render(in.Get(), Sharpen(qnan, qnan), NV_PIXFMT_GPU_RGBA16F, &nan), NV_NOERROR);
        ASSERT_EQ(rig.Render(in.Get(), Sharpen(5.1, 1), NV_PIXFMT_GPU_RGBA16F, &fallback), NV_NOERROR);
        EXPECT_EQ(Compare(nan, fallback, 0, "NaN as default"), 0);
    });
}

// Covers the fallback when no intermediate frame can be allocated: the call reports failure, yet
// the output holds the unsharpened input instead of stale pixels.
TEST(Sharpen, WithoutTheIntermediateTheInputIsCopiedAndTheRenderFails)
{
    VANTREL_REQUIRE_GL();
    OnRenderThread([](CZebContext* c) {
        SDetailRig rig(c, NvCreateSharpen, "sharpen");
        const SPicture picture = Varied(12, 8, 2);
        CNvComPtr<INvVideoFrame> in = rig.Frame(picture);
        CNvComPtr<INvVideoFrame> out = GpuFrame(rig.manager.Get(), NV_PIXFMT_GPU_RGBA8, Geo(12, 8));
        // Marks the output beforehand, so a copied picture can be told from one that was never
        // written.
        rig.Sentinel(out.Get());
        CNvComPtr<INvEffectSettings> s = rig.Settings(Sharpen(5, 2));
        CNvComPtr<INvVideoFrameAllocator> allocator = rig.manager->gpuAllocator;
        // Input, output and settings already exist at this point, so the missing allocator affects
        // only what the effect requests during the render.
        rig.manager->gpuAllocator.Reset();
        INvVideoFrame* inputs[1] = {in.Get()};
        // EXPECT lets the test carry on after a failure, so the allocator is put back on the next
        // line in either case.
        EXPECT_TRUE(NV_FAILED(rig.effect->Render(inputs, 1, out.Get(), s.Get(), nullptr, 0)));
        rig.manager->gpuAllocator = allocator;
        EXPECT_EQ(Compare(ReadBack(c, out.Get()), picture, 0.5 / 255, "copied input"), 0);
    });
}
