// Every neighbourhood effect on a 1 × 1 frame, in both formats: all taps clamp to the one texel,
// so each gives the value its maths gives for a flat picture, and none fails or crashes.

#include "engine/effects/nv_video_effect_registry.h"
#include "engine/media/frames/nv_host_video_frame.h"
#include "tests/engine/effects/neighbourhood_effect_test_support.h"
#include "tests/engine/effects/test_render_thread.h"

#include <gtest/gtest.h>

#include <algorithm>

using namespace vantrel::test;

namespace {

// Exact comparison is enough here: an expectation meant to keep the picture is a copy of pixel
// itself, so its doubles match bit for bit.
bool operator==(const SRgba& a, const SRgba& b)
{
    return a.r == b.r && a.g == b.g && a.b == b.b && a.a == b.a;
}

// The clamp has to follow each pass, not only the last. For 0.4 the first pass gives 0.729 and the
// second 1.328, clamped to 1; for 0.2 they give 0.364 and 0.664, which no clamp touches.
double Twice(double v)
{
    return std::min(1.8222 * std::min(1.8222 * v, 1.0), 1.0);
}

} // namespace

TEST(NeighbourhoodEffects, OnePixelFramesGiveTheirFlatValues)
{
    VANTREL_REQUIRE_GL();
    OnRenderThread([](CZebContext* c) {
        // Four different channel values, so that swapped channels or a channel left out of the
        // maths show up in the result.
        const SRgba pixel = {0.4, 0.3, 0.2, 0.8};
        struct SCase
        {
            const char* name;
            SRgba want;
        };
        const SCase cases[] = {
            {"highpass", {0.5, 0.5, 0.5, 0.8}},
            // Each of the two passes sums 1 + 2 · 0.4111 of the one texel, clamped at 1.
            {"inflation", {Twice(0.4), Twice(0.3), Twice(0.2), Twice(0.8)}},
            {"surface blur", pixel},
            {"emptiness", pixel},
            {"xy derivative", {0, 0, 0.5, 1}},
            {"tangent field", {0.5, 0.5, 0, 1}},
            {"freckle", pixel},
        };
        for (const SCase& k : cases)
            for (int32_t format : {NV_PIXFMT_GPU_RGBA8, NV_PIXFMT_GPU_RGBA16F}) {
                SCOPED_TRACE(testing::Message() << k.name << " format " << format);
                // A fresh rig for each effect and format, so that no state is carried from one
                // case to the next.
                SGpuEffectRig rig(c);
                EXPECT_EQ(
                    NvCreateHostVideoFrameAllocator(1, rig.manager->hostAllocator.ReleaseAndGetAddressOf()),
                    NV_NOERROR);
                // The copier is itself made through the effect registry, but it is kept in the
                // manager instead of being the effect under test.
                EXPECT_EQ(NvCreateVideoEffect("host_gpu_copier", rig.manager.Get(), true,
                                              rig.manager->hostGpuCopier.ReleaseAndGetAddressOf()),
                          NV_NOERROR);
                ASSERT_EQ(
                    NvCreateVideoEffect(k.name, rig.manager.Get(), true, rig.effect.ReleaseAndGetAddressOf()),
                    NV_NOERROR);
                // "freckle" is given its three sub-effects before it renders, each stored under
                // the same name it is created by. Wrapping k.name makes the comparison one of
                // text, not of pointers.
                if (CNvByteArray(k.name) == "freckle")
                    for (const char* sub : {"surface blur", "inflation", "blend with mask"}) {
                        CNvComPtr<INvVideoEffect> e;
                        ASSERT_EQ(
                            NvCreateVideoEffect(sub, rig.manager.Get(), true, e.ReleaseAndGetAddressOf()),
                            NV_NOERROR);
                        rig.effect->SetNamedObject(sub, e.Get());
                    }
                const SPicture one = Quantised(Solid(1, 1, pixel));
                CNvComPtr<INvVideoFrame> in = UploadedFrame(rig, one, format, false);
                SPicture got;
                ASSERT_EQ(RenderInto(rig, in.Get(), nullptr, format, 1, 1, &got), NV_NOERROR);
                // Effects that keep a flat picture give the texel as it was stored.
                const SRgba want = k.want == pixel ? one.px[0] : k.want;
                // Two steps of 8 bits are allowed in either format, as the input is quantised even
                // when the frame holds half floats.
                for (int ch = 0; ch < 4; ++ch)
                    EXPECT_NEAR(got.px[0][ch], want[ch], 2.0 / 255) << ch;
                // The copier was created with this manager and is also stored in it, so the
                // manager's reference is dropped before the rig goes away.
                rig.manager->hostGpuCopier.Reset();
            }
    });
}
