// "set alpha" on real GL against a double-precision host product: the picture (premultiplied) times
// the matte's red channel, for white, black, half and varied mattes, both matte storages, 8-bit and
// half-float outputs, and its failures (no matte, no program).

#include "engine/effects/nv_effect_settings.h"
#include "engine/effects/nv_gpu_frame_helpers.h"
#include "engine/effects/nv_set_alpha.h"
#include "engine/effects/nv_video_effect_registry.h"
#include "tests/engine/effects/gpu_image_effect_test_support.h"
#include "tests/engine/effects/test_render_thread.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

using namespace vantrel::test;

namespace {

SFrameGeometry Geo(int w, int h)
{
    SFrameGeometry g;
    g.width = w;
    g.height = h;
    return g;
}

// A manager whose shared pipelines are gone (a render thread shutting down).
class CNoPipelinesManager : public CFakeResourceManager
{
public:
    // Apart from the getter below, it behaves as the ordinary fake manager, so a failure seen with
    // it points to the absent pipelines.
    CNoPipelinesManager() : CFakeResourceManager(0) {}
    CNvCommonPipelines* GetCommonPipelines() override { return nullptr; }
};

// Fills the frame with opaque magenta: green stays 0 from the zero initialisation and the other
// channels are 1. An output the effect never drew then differs from the expected product, even for
// the black matte, where all four channels should be 0.
void ClearToSentinel(CZebContext* c, INvVideoFrame* f)
{
    SZebClearValue sentinel{};
    sentinel.color[0] = sentinel.color[2] = sentinel.color[3] = 1.0f;
    const SZebSize size = f->GetTexture()->Size();
    c->ClearTexture(f->GetTexture(), sentinel, 0, 0, size.width, size.height, 0, 0);
}

// Returns the effect's result unchecked, so that tests can expect failure. The array always has
// two entries, so count must not exceed 2; a count of 1 hides the matte slot, while 2 with a null
// matte passes an empty one.
NvResult Render(INvVideoEffect* effect, INvVideoFrame* picture, INvVideoFrame* matte, INvVideoFrame* out,
                uint32_t count = 2)
{
    CNvComPtr<INvEffectSettings> s;
    EXPECT_EQ(effect->CreateEffectSettings(s.ReleaseAndGetAddressOf()), NV_NOERROR);
    INvVideoFrame* inputs[2] = {picture, matte};
    return effect->Render(inputs, count, out, s.Get(), nullptr, 0);
}

// Returns the number of channel values outside the tolerance. The loops follow the size of got, so
// want has to be at least as large.
int Compare(const SPicture& got, const SPicture& want, double tolerance, const std::string& what)
{
    int failures = 0;
    for (int y = 0; y < got.height; ++y)
        for (int x = 0; x < got.width; ++x)
            for (int ch = 0; ch < 4; ++ch)
                if (std::abs(got.at(x, y)[ch] - want.at(x, y)[ch]) > tolerance && failures++ < 8)
                    ADD_FAILURE() << what << " pixel " << x << "," << y << " channel " << ch << ": got "
                                  << got.at(x, y)[ch] << " want " << want.at(x, y)[ch];
    return failures;
}

} // namespace

// One product of two 8-bit values rounded once: within half a step, plus llvmpipe's rounding.
TEST(SetAlpha, MultipliesThePictureByTheMattesRed)
{
    VANTREL_REQUIRE_GL();
    OnRenderThread([](CZebContext* c) {
        SGpuEffectRig rig(c);
        rig.Create(NvCreateSetAlpha, "set alpha");
        const int w = 7, h = 5;
        // Rounded to 8-bit steps before use, so the expected product starts from values the
        // texture can hold and the tolerance need not cover upload rounding.
        const SPicture picture = Quantised(Varied(w, h, 3));
        SPicture varied = Quantised(Varied(w, h, 8));
        // The other channels are set to differ from red, so a shader reading the wrong one is
        // caught: red 0.2 comes with green 0.8. The right-hand side is complete before the
        // assignment, so both uses of p.r see the old red.
        for (SRgba& p : varied.px)
            p = {p.r, 1 - p.r, 0.3, 1}; // only red counts
        struct SCase
        {
            const char* name;
            SPicture matte;
        };
        // 0.5 falls between two 8-bit steps (127.5/255), hence the rounding of the half matte. The
        // solid mattes look the same either way up, so only the varied one can reveal a wrong row
        // order.
        const SCase cases[] = {
            {"white", Solid(w, h, {1, 1, 1, 1})},
            {"black", Solid(w, h, {0, 0, 0, 1})},
            {"half", Quantised(Solid(w, h, {0.5, 0.5, 0.5, 1}))},
            {"varied red", varied},
        };
        CNvComPtr<INvVideoFrame> in = GpuFrame(rig.manager.Get(), NV_PIXFMT_GPU_RGBA8, Geo(w, h));
        Upload(c, in.Get(), picture);
        for (const SCase& k : cases) {
            // Alpha is scaled along with the colours, because the picture is premultiplied. With
            // matte red 0.5, a pixel of red 0.8 and alpha 1 becomes red 0.4 and alpha 0.5.
            SPicture want = picture;
            for (int y = 0; y < h; ++y)
                for (int x = 0; x < w; ++x)
                    for (int ch = 0; ch < 4; ++ch)
                        want.at(x, y)[ch] = picture.at(x, y)[ch] * k.matte.at(x, y).r;
            CNvComPtr<INvVideoFrame> topDown = GpuFrame(rig.manager.Get(), NV_PIXFMT_GPU_RGBA8, Geo(w, h));
            Upload(c, topDown.Get(), k.matte);
            CNvComPtr<INvVideoFrame> bottomUp = GpuFrame(rig.manager.Get(), NV_PIXFMT_GPU_RGBA8, Geo(w, h));
            // The copy is how the test gets a matte stored bottom-up. The assertion after it
            // guards this: should the copy keep the order, both rounds would test the same
            // storage.
            NvCopyGpuVideoFrame(topDown.Get(), bottomUp.Get(), rig.manager.Get());
            ASSERT_TRUE(bottomUp->GetTexture()->IsBottomUp());
            for (INvVideoFrame* matte : {topDown.Get(), bottomUp.Get()})
                for (int32_t format : {NV_PIXFMT_GPU_RGBA8, NV_PIXFMT_GPU_RGBA16F}) {
                    const std::string what = std::string(k.name) +
                                             (matte == topDown.Get() ? " top-down" : " bottom-up") +
                                             (format == NV_PIXFMT_GPU_RGBA16F ? " half" : " 8-bit");
                    CNvComPtr<INvVideoFrame> out = GpuFrame(rig.manager.Get(), format, Geo(w, h));
                    ClearToSentinel(c, out.Get());
                    ASSERT_EQ(Render(rig.effect.Get(), in.Get(), matte, out.Get()), NV_NOERROR) << what;
                    // 0.6/255 is the half step of one rounding plus a tenth of a step. Half floats
                    // skip the 8-bit rounding of the output, so they are held to a tighter limit.
                    const double tolerance = format == NV_PIXFMT_GPU_RGBA16F ? 1e-3 : 0.6 / 255;
                    EXPECT_EQ(Compare(ReadBack(c, out.Get()), want, tolerance, what), 0);
                }
        }
    });
}

// Creates the effect by name through the general registry instead of its own factory, so it fails
// if the name is not registered there.
TEST(SetAlpha, IsMadeByTheManagersGetter)
{
    VANTREL_REQUIRE_GL();
    OnRenderThread([](CZebContext*) {
        CNvComPtr<INvVideoEffect> effect;
        SGpuEffectRig rig(CZebContext::GetCurrent());
        EXPECT_EQ(NvCreateVideoEffect("set alpha", rig.manager.Get(), true, effect.ReleaseAndGetAddressOf()),
                  NV_NOERROR);
        EXPECT_TRUE(effect);
    });
}

// Without a matte the render fails; without the shared program it fails too, instead of answering
// success over an undrawn output.
TEST(SetAlpha, FailsWithoutMatteOrProgram)
{
    VANTREL_REQUIRE_GL();
    OnRenderThread([](CZebContext* c) {
        SGpuEffectRig rig(c);
        rig.Create(NvCreateSetAlpha, "set alpha");
        const SPicture picture = Quantised(Varied(6, 4, 1));
        CNvComPtr<INvVideoFrame> in = GpuFrame(rig.manager.Get(), NV_PIXFMT_GPU_RGBA8, Geo(6, 4));
        Upload(c, in.Get(), picture);
        CNvComPtr<INvVideoFrame> out = GpuFrame(rig.manager.Get(), NV_PIXFMT_GPU_RGBA8, Geo(6, 4));
        ClearToSentinel(c, out.Get());
        // The framework refuses a missing matte before the render.
        EXPECT_TRUE(NV_FAILED(Render(rig.effect.Get(), in.Get(), nullptr, out.Get(), 1)));
        EXPECT_TRUE(NV_FAILED(Render(rig.effect.Get(), in.Get(), nullptr, out.Get(), 2)));

        // Creating the effect succeeds even without pipelines; the lack shows only when it
        // renders.
        auto bare = CNvComPtr<CNoPipelinesManager>::Adopt(new CNoPipelinesManager());
        CNvComPtr<INvVideoEffect> orphan;
        ASSERT_EQ(NvCreateSetAlpha("set alpha", bare.Get(), 1, orphan.ReleaseAndGetAddressOf()), NV_NOERROR);
        // The same valid frame serves as picture and matte, so a missing input cannot be the cause
        // of this failure.
        EXPECT_TRUE(NV_FAILED(Render(orphan.Get(), in.Get(), in.Get(), out.Get())));
        // The effect was created on this manager, so it is released before the manager shuts down.
        orphan.Reset();
        bare->Shutdown();
    });
}
