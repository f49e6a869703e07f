// "denoise" on real GL: the bilateral filter at norm factor 4.5 and five taps with the user's
// intensity, through its named sub-effect; never the identity; a missing sub-effect shows the input
// and fails; success answers 0.

#include "engine/effects/nv_bilateral_filter.h"
#include "engine/effects/nv_denoise.h"
#include "engine/effects/nv_video_effect_registry.h"
#include "tests/engine/effects/detail_effects_test_support.h"

#include <gtest/gtest.h>

using namespace vantrel::test;

namespace {

// Hands the effect the sub-effect it needs and takes it away again at the end. The test of a
// missing filter uses the plain SDetailRig instead.
struct SDenoiseRig : SDetailRig
{
    CNvComPtr<INvVideoEffect> filter;

    explicit SDenoiseRig(CZebContext* c) : SDetailRig(c, NvCreateDenoise, "denoise")
    {
        EXPECT_EQ(
            NvCreateBilateralFilter("bilateral filter", manager.Get(), 1, filter.ReleaseAndGetAddressOf()),
            NV_NOERROR);
        // The name must match the one in the effect's descriptor, which the first test below
        // checks.
        effect->SetNamedObject("bilateral filter", filter.Get());
    }
    // Detaches the filter from the effect, then drops the rig's own reference. A destructor body
    // runs before the base class is destroyed, so the effect and the manager still exist at both
    // steps.
    ~SDenoiseRig()
    {
        // The effect is null if its creation failed.
        if (effect)
            effect->SetNamedObject("bilateral filter", nullptr);
        filter.Reset();
    }
};

SettingsFill Intensity(double v)
{
    return [v](INvEffectSettings* s) { s->SetFloatParam(NV_DENOISE_PARAM_INTENSITY, v); };
}

} // namespace

TEST(Denoise, NamesTheBilateralFilterAndIsNeverTheIdentity)
{
    VANTREL_REQUIRE_GL();
    OnRenderThread([](CZebContext* c) {
        SDenoiseRig rig(c);
        CNvComPtr<INvEffectDescriptor> descriptor;
        ASSERT_EQ(rig.effect->GetEffectDescriptor(descriptor.ReleaseAndGetAddressOf()), NV_NOERROR);
        EXPECT_TRUE(descriptor->HasSubEffects());
        CNvList<CNvByteArray> names;
        descriptor->GetSubEffectNames(&names);
        // Exactly one name is expected; a further sub-effect would make the lists differ.
        EXPECT_EQ(names, CNvList<CNvByteArray>{"bilateral filter"});
        CNvComPtr<INvVideoEffect> fromRegistry;
        EXPECT_EQ(
            NvCreateVideoEffect("denoise", rig.manager.Get(), true, fromRegistry.ReleaseAndGetAddressOf()),
            NV_NOERROR);
        CNvComPtr<INvVideoFrame> in = rig.Frame(Varied(7, 5, 1));
        // Intensity 0 is included on purpose: the filter still runs there, so the host must not
        // replace the render by the input.
        for (double v : {0.0, 0.5, 1.0}) {
            int32_t index = -1;
            EXPECT_FALSE(rig.PassThrough(Intensity(v), in.Get(), &index)) << v;
        }
    });
}

TEST(Denoise, EqualsTheBilateralFilterAtFixedSettings)
{
    VANTREL_REQUIRE_GL();
    OnRenderThread([](CZebContext* c) {
        SDenoiseRig rig(c);
        const SPicture picture = Pattern(26, 15);
        // The reference picture is the same for both storage orders, so a result that came out
        // flipped would fail.
        for (bool bottomUp : {false, true}) {
            CNvComPtr<INvVideoFrame> in = rig.Frame(picture, NV_PIXFMT_GPU_RGBA8, bottomUp);
            for (double intensity : {0.0, 0.4, 1.0}) {
                SPicture got;
                // Success answers 0 (not 1) on the first render, which runs InitRenderer.
                ASSERT_EQ(rig.Render(in.Get(), Intensity(intensity), NV_PIXFMT_GPU_RGBA8, &got), NV_NOERROR);
                // Only the intensity varies; norm factor 4.5 and five taps are fixed, so an effect
                // that passed other values to the filter would drift from the reference.
                EXPECT_EQ(
                    Compare(got, BilateralReference(picture, intensity, 4.5, 5, true), 2.0 / 255, "denoise"),
                    0)
                    << intensity << " bottom-up " << bottomUp;
            }
        }
        const SPicture half = Stored(Pattern(26, 15), false);
        CNvComPtr<INvVideoFrame> in = rig.Frame(half, NV_PIXFMT_GPU_RGBA16F);
        SPicture got;
        ASSERT_EQ(rig.Render(in.Get(), Intensity(0.6), NV_PIXFMT_GPU_RGBA16F, &got), NV_NOERROR);
        // Without 8-bit rounding the limit can be much tighter: 1e-3 against about 0.0078 for
        // 2/255.
        EXPECT_EQ(Compare(got, BilateralReference(half, 0.6, 4.5, 5, false), 1e-3, "half"), 0);
    });
}

TEST(Denoise, HostileIntensityAndCleanupKeepThePicture)
{
    VANTREL_REQUIRE_GL();
    OnRenderThread([](CZebContext* c) {
        SDenoiseRig rig(c);
        const SPicture picture = Varied(11, 7, 3);
        CNvComPtr<INvVideoFrame> in = rig.Frame(picture);
        // Empties the GL error state first, so that an error found in the loop belongs to the
        // render just made.
        GlErrors();
        for (double v : HostileValues()) {
            SPicture got;
            ASSERT_EQ(rig.Render(in.Get(), Intensity(v), NV_PIXFMT_GPU_RGBA8, &got), NV_NOERROR);
            EXPECT_TRUE(AllFinite(got));
            EXPECT_EQ(GlErrors(), 0);
            // NaN has a defined result, the picture at intensity 0.8. The other hostile values
            // only have to give finite pixels and no GL error.
            if (std::isnan(v)) {
                EXPECT_EQ(Compare(got, BilateralReference(picture, 0.8, 4.5, 5, true), 2.0 / 255, "NaN"), 0);
            }
        }
        SPicture before, after;
        ASSERT_EQ(rig.Render(in.Get(), Intensity(0.9), NV_PIXFMT_GPU_RGBA8, &before), NV_NOERROR);
        // Effect and filter each hold renderer state. After both have dropped it, the same
        // settings must give the same picture with no tolerance.
        rig.effect->CleanupRenderer();
        rig.filter->CleanupRenderer();
        ASSERT_EQ(rig.Render(in.Get(), Intensity(0.9), NV_PIXFMT_GPU_RGBA8, &after), NV_NOERROR);
        EXPECT_EQ(Compare(after, before, 0, "after cleanup"), 0);
    });
}

TEST(Denoise, WithoutTheFilterTheInputIsCopiedAndTheRenderFails)
{
    VANTREL_REQUIRE_GL();
    OnRenderThread([](CZebContext* c) {
        // The plain rig never sets the named filter, so the effect has nothing to render with.
        SDetailRig rig(c, NvCreateDenoise, "denoise");
        const SPicture picture = Varied(10, 6, 5);
        CNvComPtr<INvVideoFrame> in = rig.Frame(picture);
        SPicture got;
        // The failure code and the copied input are checked together: a failed render must still
        // leave a usable picture in the output.
        EXPECT_EQ(rig.Render(in.Get(), Intensity(1), NV_PIXFMT_GPU_RGBA8, &got), NV_E_FAIL);
        EXPECT_EQ(Compare(got, picture, 0.5 / 255, "copied input"), 0);
    });
}
