// "video fade" on real GL against a double-precision host mix: progress 0, 0.5 and 1, out-of-range
// and NaN progress read within the range, premultiply, the half-float gain for 8-bit inputs only,
// and input 1 in either storage.

#include "engine/effects/nv_effect_settings.h"
#include "engine/effects/nv_gpu_frame_helpers.h"
#include "engine/effects/nv_video_effect_registry.h"
#include "engine/effects/nv_video_fade.h"
#include "tests/engine/effects/gpu_image_effect_test_support.h"
#include "tests/engine/effects/test_render_thread.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

using namespace vantrel::test;

namespace {

// Draws the two-input fade on the GPU and checks each texel against the same arithmetic done on
// the CPU. A case record drives both sides: Frame turns the source pictures into GPU frames and
// Render passes progress, premultiply and gain to the effect, while Mix works out the expected
// picture from the same record. Compare then judges the pixels read back. Outputs are filled with
// a sentinel colour before the compared draws, so a draw that did nothing can't pass. A second
// test makes the effect by its registered name and checks that it fails when its manager has no
// common pipelines.
SFrameGeometry Geo(int w, int h)
{
    SFrameGeometry g;
    g.width = w;
    g.height = h;
    return g;
}

struct SFadeCase
{
    std::string name;
    double progress;
    bool premultiply;
    // firstFormat and secondFormat are the storage of inputs 0 and 1. The gain counts only when
    // outFormat is half float.
    int32_t firstFormat, secondFormat, outFormat;
    float gain;
};

// c1 + (c2 − c1)·p with the 8-bit inputs of a half-float output times the gain, then × c1.a.
SPicture Mix(const SPicture& a, const SPicture& b, const SFadeCase& k)
{
    // The gain is decided per input: with a half-float input 0, an 8-bit input 1 and gain 2.5,
    // only input 1 is multiplied.
    const bool half = k.outFormat == NV_PIXFMT_GPU_RGBA16F;
    const double g1 = half && k.firstFormat != NV_PIXFMT_GPU_RGBA16F ? k.gain : 1;
    const double g2 = half && k.secondFormat != NV_PIXFMT_GPU_RGBA16F ? k.gain : 1;
    // Progress 3 becomes 1 and -2 becomes 0; NaN is caught first and read as 0.
    const double p = std::isnan(k.progress) ? 0 : std::min(1.0, std::max(0.0, k.progress));
    SPicture r = a;
    for (size_t i = 0; i < r.px.size(); ++i)
        for (int ch = 0; ch < 4; ++ch) {
            // Alpha never takes the gain. With gain 2.5 on both inputs, colours 0.4 and 0.8 become
            // 1.0 and 2.0, and progress 0.25 gives 1.25.
            const double c1 = a.px[i][ch] * (ch < 3 ? g1 : 1), c2 = b.px[i][ch] * (ch < 3 ? g2 : 1);
            // The premultiply factor is input 0's own alpha, not the mixed one, and it scales the
            // alpha channel too: alphas 0.5 and 1 at progress 0.5 mix to 0.75 and end as 0.375.
            r.px[i][ch] = (c1 + (c2 - c1) * p) * (k.premultiply ? a.px[i].a : 1);
        }
    return r;
}

// Pixels are always uploaded as 8 bits first. Half-float frames are then filled by a GPU copy
// whatever bottomUp says, so the flag only makes a difference for 8-bit frames.
CNvComPtr<INvVideoFrame> Frame(SGpuEffectRig& rig, const SPicture& p, int32_t format, bool bottomUp)
{
    CNvComPtr<INvVideoFrame> bytes = GpuFrame(rig.manager.Get(), NV_PIXFMT_GPU_RGBA8, Geo(p.width, p.height));
    Upload(rig.context, bytes.Get(), p);
    // The uploaded frame serves as it is; the other storage order comes from drawing it into a
    // second frame.
    if (format == NV_PIXFMT_GPU_RGBA8 && !bottomUp)
        return bytes;
    CNvComPtr<INvVideoFrame> drawn = GpuFrame(rig.manager.Get(), format, Geo(p.width, p.height));
    NvCopyGpuVideoFrame(bytes.Get(), drawn.Get(), rig.manager.Get());
    return drawn;
}

NvResult Render(INvVideoEffect* effect, INvVideoFrame* a, INvVideoFrame* b, INvVideoFrame* out,
                double progress, bool premultiply, float gain)
{
    CNvComPtr<INvEffectSettings> s;
    // EXPECT, since ASSERT can only return from a void function.
    EXPECT_EQ(effect->CreateEffectSettings(s.ReleaseAndGetAddressOf()), NV_NOERROR);
    s->SetFloatParam(NV_VIDEO_FADE_PARAM_PROGRESS, progress);
    s->SetBoolParam(NV_VIDEO_FADE_PARAM_PREMULTIPLY, premultiply);
    s->SetHdrGain(gain);
    // Order matters: progress 0 shows a, progress 1 shows b, and premultiply reads a's alpha.
    INvVideoFrame* inputs[2] = {a, b};
    return effect->Render(inputs, 2, out, s.Get(), nullptr, 0);
}

void ClearToSentinel(CZebContext* c, INvVideoFrame* f)
{
    SZebClearValue sentinel{};
    // Opaque magenta: green stays 0 and the other three channels are 1.
    sentinel.color[0] = sentinel.color[2] = sentinel.color[3] = 1.0f;
    const SZebSize size = f->GetTexture()->Size();
    c->ClearTexture(f->GetTexture(), sentinel, 0, 0, size.width, size.height, 0, 0);
}

// Returns the number of channel values out of tolerance, not of texels. Both pictures must have
// the same size, as want is indexed by got's texels.
int Compare(const SPicture& got, const SPicture& want, double tolerance, const std::string& what)
{
    int failures = 0;
    for (size_t i = 0; i < got.px.size(); ++i)
        for (int ch = 0; ch < 4; ++ch)
            if (std::abs(got.px[i][ch] - want.px[i][ch]) > tolerance && failures++ < 8)
                ADD_FAILURE() << what << " texel " << i << " channel " << ch << ": got " << got.px[i][ch]
                              << " want " << want.px[i][ch];
    return failures;
}

class CNoPipelinesManager : public CFakeResourceManager
{
public:
    CNoPipelinesManager() : CFakeResourceManager(0) {}
    // Creating the fade still succeeds with this manager; the null shows up when it renders.
    CNvCommonPipelines* GetCommonPipelines() override { return nullptr; }
};

} // namespace

// 8-bit output: one rounding of a mix of 8-bit values (half a step, llvmpipe adds a little). Half
// floats: 1e-3 relative to the gained values.
TEST(VideoFade, MixesByProgressWithGainAndPremultiply)
{
    VANTREL_REQUIRE_GL();
    // An ASSERT inside the lambda returns from the lambda alone, which skips the remaining cases.
    OnRenderThread([](CZebContext* c) {
        SGpuEffectRig rig(c);
        rig.Create(NvCreateVideoFade, "video fade");
        const int w = 7, h = 5;
        const SPicture a = Quantised(Varied(w, h, 4)), b = Quantised(Varied(w, h, 11));
        const int32_t k8 = NV_PIXFMT_GPU_RGBA8, k16 = NV_PIXFMT_GPU_RGBA16F;
        const double nan = std::numeric_limits<double>::quiet_NaN();
        const SFadeCase cases[] = {
            {"progress 0", 0, false, k8, k8, k8, 1},
            {"progress 0.5", 0.5, false, k8, k8, k8, 1},
            {"progress 1", 1, false, k8, k8, k8, 1},
            {"progress above the range reads as 1", 3, false, k8, k8, k8, 1},
            {"negative progress reads as 0", -2, false, k8, k8, k8, 1},
            {"NaN progress reads as the default 0", nan, false, k8, k8, k8, 1},
            {"premultiplied by input 0's alpha", 0.5, true, k8, k8, k8, 1},
            {"8-bit inputs into half floats take the gain", 0.25, false, k8, k8, k16, 2.5f},
            {"a half-float input is not brightened", 0.75, false, k16, k8, k16, 2.5f},
        };
        for (const SFadeCase& k : cases) {
            for (bool bottomUp : {false, true}) {
                const std::string what = k.name + (bottomUp ? " (input 1 bottom-up)" : "");
                CNvComPtr<INvVideoFrame> fa = Frame(rig, a, k.firstFormat, false);
                // Only input 1 changes storage order; it is 8-bit in each case, so the flag always
                // takes effect.
                CNvComPtr<INvVideoFrame> fb = Frame(rig, b, k.secondFormat, bottomUp);
                CNvComPtr<INvVideoFrame> out = GpuFrame(rig.manager.Get(), k.outFormat, Geo(w, h));
                ClearToSentinel(c, out.Get());
                ASSERT_EQ(Render(rig.effect.Get(), fa.Get(), fb.Get(), out.Get(), k.progress, k.premultiply,
                                 k.gain),
                          NV_NOERROR)
                    << what;
                // Half-float error grows with the gain, so 2.5 allows 0.005. For 8 bits, 0.6 of a
                // step is just above the half step that rounding can cost.
                const double tolerance = k.outFormat == k16 ? 2e-3 * k.gain : 0.6 / 255;
                EXPECT_EQ(Compare(ReadBack(c, out.Get()), Mix(a, b, k), tolerance, what), 0);
            }
        }
        // A fully transparent input 0 with premultiply: transparent at every progress.
        const SPicture clear = Solid(w, h, {0, 0, 0, 0});
        // Input 1 is not transparent, so at progress 1 the mix is all b and only the
        // multiplication by input 0's zero alpha clears it.
        CNvComPtr<INvVideoFrame> fa = Frame(rig, clear, k8, false), fb = Frame(rig, b, k8, false);
        for (double p : {0.0, 0.5, 1.0}) {
            CNvComPtr<INvVideoFrame> out = GpuFrame(rig.manager.Get(), k8, Geo(w, h));
            ClearToSentinel(c, out.Get());
            ASSERT_EQ(Render(rig.effect.Get(), fa.Get(), fb.Get(), out.Get(), p, true, 1), NV_NOERROR);
            // Zero is exact in 8 bits, so no tolerance is needed.
            EXPECT_EQ(Compare(ReadBack(c, out.Get()), clear, 0, "transparent premultiplied"), 0);
        }
    });
}

// Without the shared pipelines the fade cannot be drawn: it fails instead of answering success.
TEST(VideoFade, FailsWithoutTheSharedPipelinesAndIsRegistered)
{
    VANTREL_REQUIRE_GL();
    OnRenderThread([](CZebContext* c) {
        SGpuEffectRig rig(c);
        CNvComPtr<INvVideoEffect> fromRegistry;
        EXPECT_EQ(
            NvCreateVideoEffect("video fade", rig.manager.Get(), true, fromRegistry.ReleaseAndGetAddressOf()),
            NV_NOERROR);
        EXPECT_TRUE(fromRegistry);
        fromRegistry.Reset();
        const SPicture a = Quantised(Varied(6, 4, 2));
        CNvComPtr<INvVideoFrame> fa = Frame(rig, a, NV_PIXFMT_GPU_RGBA8, false);
        CNvComPtr<INvVideoFrame> out = GpuFrame(rig.manager.Get(), NV_PIXFMT_GPU_RGBA8, Geo(6, 4));
        // Only the effect gets this manager; the frames come from the rig's.
        auto bare = CNvComPtr<CNoPipelinesManager>::Adopt(new CNoPipelinesManager());
        CNvComPtr<INvVideoEffect> orphan;
        ASSERT_EQ(NvCreateVideoFade("video fade", bare.Get(), 1, orphan.ReleaseAndGetAddressOf()),
                  NV_NOERROR);
        // One frame can serve as both inputs because only the result code is checked.
        EXPECT_TRUE(NV_FAILED(Render(orphan.Get(), fa.Get(), fa.Get(), out.Get(), 0.5, false, 1)));
        // The effect is released before the manager it was made with shuts down.
        orphan.Reset();
        bare->Shutdown();
    });
}
