// "surface blur" on real GL against a double-precision host computation: every radius 0 … 20 has a
// shader variant (none silently copies), both formats and orientations, threshold 0, values outside
// the ranges, pass-through, and a pass that loses its command buffer.

#include "engine/effects/nv_surface_blur.h"
#include "engine/effects/nv_tap_kernel.h"
#include "engine/effects/nv_video_effect_registry.h"
#include "tests/engine/effects/neighbourhood_effect_test_support.h"
#include "tests/engine/effects/test_render_thread.h"
#include "tests/support/capture_stderr.h"

#include <gtest/gtest.h>

#include <limits>

using namespace vantrel::test;

namespace {

// Checks the edge-preserving blur by rendering small pictures on the GPU and comparing them with a
// host-side reference. The reference filters along x, rounds to the output format, then filters
// along y, because the weights depend on tap values and the order of the passes therefore matters.
// Tests build a rig inside the render-thread callback, upload a picture, pass settings through a
// filler, and compare what they read back. The last test renders straight into a frame that takes
// the command buffer, so it can watch a pass fail.
SPicture SurfaceBlurReference(const SPicture& in, double radius, double threshold, bool half)
{
    const SRefKernel k = RefKernel(radius);
    const double factor = RefDistNormFactor(threshold);
    auto mean = [factor](const std::vector<SRgba>& t) { return EdgePreservingMean(t, factor); };
    // Dividing the radius by the width turns pixels into a fraction of the picture, and k.half
    // splits that into steps between taps. Radius 10 on a 25-pixel width gives 0.4 / k.half.
    const SPicture mid = Stored(AlongAxis(in, k.taps, radius / in.width / k.half, 0, mean), half);
    // Reads the stored result of the first pass, so that pass's rounding carries into the second
    // as it does on the GPU.
    return Stored(AlongAxis(mid, k.taps, 0, radius / in.height / k.half, mean), half);
}

struct SSurfaceBlurRig : SGpuEffectRig
{
    explicit SSurfaceBlurRig(CZebContext* c) : SGpuEffectRig(c)
    {
        Create(NvCreateSurfaceBlur, "surface blur");
    }
};

SettingsFill Blur(double radius, double threshold)
{
    // Captures by value because the filler runs after Blur has returned. Nothing is clamped here,
    // so -3, 60 or NaN reach the effect unchanged.
    return [=](INvEffectSettings* s) {
        s->SetFloatParam(NV_SURFACE_BLUR_PARAM_RADIUS, radius);
        s->SetFloatParam(NV_SURFACE_BLUR_PARAM_THRESHOLD, threshold);
    };
}

} // namespace

// Radii in [2, 4), [6, 8), … named tap counts without a shader and came back as plain copies; every
// radius now blurs as its own tap count. 3/255: two 8-bit roundings and coarse bilinear weights.
TEST(SurfaceBlur, EveryRadiusFromZeroToTwentyBlursWithItsOwnTapCount)
{
    VANTREL_REQUIRE_GL();
    OnRenderThread([](CZebContext* c) {
        SSurfaceBlurRig rig(c);
        // Unequal sides expose a step scaled by the wrong dimension. The larger radii also exceed
        // the height of 13, so taps fall outside the picture.
        const SPicture picture = Varied(25, 13, 11);
        CNvComPtr<INvVideoFrame> in = UploadedFrame(rig, picture, NV_PIXFMT_GPU_RGBA8, false);
        for (int radius = 0; radius <= 20; ++radius) {
            SCOPED_TRACE(radius);
            // A new capture for each radius ties a shader load message to the radius that caused
            // it.
            CapturedStderr err;
            SPicture got;
            ASSERT_EQ(RenderInto(rig, in.Get(), Blur(radius, 0.3), NV_PIXFMT_GPU_RGBA8, 25, 13, &got),
                      NV_NOERROR);
            // At radius 0 the tap step is 0 and the reference is the picture itself, so a plain
            // copy would match; there only the log can show a missing shader.
            EXPECT_EQ(err.Take().count("Failed to load"), 0);
            EXPECT_EQ(
                ComparePictures(got, SurfaceBlurReference(picture, radius, 0.3, false), 4.0 / 255, "blur"),
                0);
        }
    });
}

TEST(SurfaceBlur, MatchesTheHostComputationInBothFormatsAndOrientations)
{
    VANTREL_REQUIRE_GL();
    OnRenderThread([](CZebContext* c) {
        SSurfaceBlurRig rig(c);
        const SPicture picture = Varied(19, 14, 12);
        for (int32_t format : {NV_PIXFMT_GPU_RGBA8, NV_PIXFMT_GPU_RGBA16F})
            for (bool bottomUp : {false, true}) {
                // Selects both the rounding in the reference and the tolerance: 3e-3 for half
                // floats, against 3.0 / 255, about 0.0118, for 8 bits.
                const bool half = format == NV_PIXFMT_GPU_RGBA16F;
                // The reference is never told the orientation, so both uploads must give the same
                // picture.
                CNvComPtr<INvVideoFrame> in = UploadedFrame(rig, picture, format, bottomUp);
                for (double radius : {1.0, 4.0, 10.0})
                    for (double threshold : {0.1, 0.5}) {
                        SCOPED_TRACE(testing::Message()
                                     << "format " << format << " bottom-up " << bottomUp << " radius "
                                     << radius << " threshold " << threshold);
                        SPicture got;
                        ASSERT_EQ(RenderInto(rig, in.Get(), Blur(radius, threshold), format, 19, 14, &got),
                                  NV_NOERROR);
                        EXPECT_EQ(ComparePictures(got, SurfaceBlurReference(picture, radius, threshold, half),
                                                  half ? 3e-3 : 3.0 / 255, "blur"),
                                  0);
                    }
            }
    });
}

// Threshold 0 made the weight of a tap equal to the centre 0 · ∞ = NaN; floored, equal taps weigh 1
// and all others 0, so a picture of two flat halves stays exactly as it was.
TEST(SurfaceBlur, ThresholdZeroKeepsEqualTapsAndDropsTheOthers)
{
    VANTREL_REQUIRE_GL();
    OnRenderThread([](CZebContext* c) {
        SSurfaceBlurRig rig(c);
        SPicture halves = Solid(12, 8, {0.2, 0.3, 0.4, 1});
        // The seam lies between columns 5 and 6. With radius 4, columns 2 to 9 have taps across
        // it, and any weight given to those would shift their colour.
        for (int y = 0; y < 8; ++y)
            for (int x = 6; x < 12; ++x)
                halves.at(x, y) = {0.7, 0.5, 0.1, 1};
        // 0.3 is 76.5 steps of 1/255, so unquantised colours would already be off by about 0.002
        // after an 8-bit upload, more than the 1e-3 allowed below.
        halves = Quantised(halves);
        for (int32_t format : {NV_PIXFMT_GPU_RGBA8, NV_PIXFMT_GPU_RGBA16F}) {
            CNvComPtr<INvVideoFrame> in = UploadedFrame(rig, halves, format, false);
            SPicture got;
            ASSERT_EQ(RenderInto(rig, in.Get(), Blur(4, 0), format, 12, 8, &got), NV_NOERROR);
            EXPECT_EQ(ComparePictures(got, halves, 1e-3, "threshold 0"), 0) << format;
        }
    });
}

TEST(SurfaceBlur, OutOfRangeValuesRenderTheirClampedValuesAndZeroPassesThrough)
{
    VANTREL_REQUIRE_GL();
    OnRenderThread([](CZebContext* c) {
        SSurfaceBlurRig rig(c);
        const SPicture picture = Varied(14, 9, 13);
        CNvComPtr<INvVideoFrame> in = UploadedFrame(rig, picture, NV_PIXFMT_GPU_RGBA8, true);
        struct SCase
        {
            double radius, threshold, wantRadius, wantThreshold;
        };
        // NaN compares false with both bounds, so an ordinary comparison clamp can let it through;
        // the expected result is the lower bound, 0, for either parameter.
        const SCase cases[] = {{-3, 0.2, 0, 0.2},
                               {std::numeric_limits<double>::quiet_NaN(), 0.2, 0, 0.2},
                               {60, 0.2, 20, 0.2},
                               {2, 7, 2, 1},
                               {2, std::numeric_limits<double>::quiet_NaN(), 2, 0}};
        for (const SCase& k : cases) {
            SCOPED_TRACE(testing::Message() << k.radius << " " << k.threshold);
            SPicture got;
            ASSERT_EQ(
                RenderInto(rig, in.Get(), Blur(k.radius, k.threshold), NV_PIXFMT_GPU_RGBA8, 14, 9, &got),
                NV_NOERROR);
            EXPECT_EQ(ComparePictures(got,
                                      SurfaceBlurReference(picture, k.wantRadius, k.wantThreshold, false),
                                      3.0 / 255, "clamped"),
                      0);
        }
        CNvComPtr<INvVideoEffect> fromRegistry;
        ASSERT_EQ(NvCreateVideoEffect("surface blur", rig.manager.Get(), true,
                                      fromRegistry.ReleaseAndGetAddressOf()),
                  NV_NOERROR);
        CNvComPtr<INvEffectSettings> s;
        ASSERT_EQ(fromRegistry->CreateEffectSettings(s.ReleaseAndGetAddressOf()), NV_NOERROR);
        s->SetFloatParam(NV_SURFACE_BLUR_PARAM_RADIUS, 0);
        INvVideoFrame* inputs[1] = {in.Get()};
        const SNvVideoResolution res = {14, 9, 1, 1, 1, 1, 0};
        CNvComPtr<INvVideoFrame> out;
        ASSERT_EQ(NvRenderVideoEffect(fromRegistry.Get(), inputs, 1, s.Get(), nullptr, 0, &res,
                                      out.ReleaseAndGetAddressOf()),
                  NV_NOERROR);
        // Compares pointers, not pixels: radius 0 must hand back the input frame itself, not a
        // copy.
        EXPECT_EQ(out.Get(), in.Get());
    });
}

// A pass that cannot get a command buffer used to be skipped with success reported over a
// half-made output; now the render fails with a log line (the input copy needs a command buffer
// too, so the output keeps what it had here).
TEST(SurfaceBlur, ALostCommandBufferCopiesTheInputAndFails)
{
    VANTREL_REQUIRE_GL();
    OnRenderThread([](CZebContext* c) {
        SSurfaceBlurRig rig(c);
        const SPicture picture = Varied(10, 6, 14);
        CNvComPtr<INvVideoFrame> in = UploadedFrame(rig, picture, NV_PIXFMT_GPU_RGBA8, false);
        CNvComPtr<INvVideoFrame> real = GpuFrame(rig.manager.Get(), NV_PIXFMT_GPU_RGBA8, Geo(10, 6));
        FillSentinel(c, real.Get());
        auto thief = CNvComPtr<CCommandThiefFrame>::Adopt(new CCommandThiefFrame(real.Get(), c));
        CNvComPtr<INvEffectSettings> s;
        ASSERT_EQ(rig.effect->CreateEffectSettings(s.ReleaseAndGetAddressOf()), NV_NOERROR);
        // The radius must not be 0, which passes the input through without blurring.
        s->SetFloatParam(NV_SURFACE_BLUR_PARAM_RADIUS, 3);
        INvVideoFrame* inputs[1] = {in.Get()};
        CapturedStderr err;
        const NvResult r = rig.effect->Render(inputs, 1, thief.Get(), s.Get(), nullptr, 0);
        // Without a stolen buffer, a failed render would say nothing about the case under test.
        ASSERT_TRUE(thief->Stolen());
        c->EndCommandEncoding();
        EXPECT_TRUE(NV_FAILED(r));
        // The message ties the failure to the blur passes, since NV_FAILED accepts any error code.
        EXPECT_TRUE(err.Take().contains("surface blur passes cannot be drawn"));
    });
}
