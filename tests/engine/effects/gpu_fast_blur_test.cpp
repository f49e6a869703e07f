// "fast blur" against its host computation (fast_blur_reference.h) on real GL: the level weights,
// golden pictures at several radii, both texture orientations, half floats, and the edges (radius 0,
// 1×1 input, energy of a single bright pixel).

#include "engine/effects/nv_effect_settings.h"
#include "engine/effects/nv_fast_blur.h"
#include "engine/effects/nv_gpu_frame_helpers.h"
#include "engine/effects/nv_video_effect_registry.h"
#include "tests/engine/effects/fast_blur_reference.h"
#include "tests/engine/effects/test_render_thread.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace vantrel::test;

namespace {

// Draws the blur on a GL context and compares what is read back with FastBlurReference, a host
// computation of the same picture. Uploaded turns a picture into a GPU frame, SBlurRig::Render
// blurs it into a fresh output of the same size and reads that back, and Compare counts the
// channel values outside a tolerance. The weight table is tested without GL, while the other tests
// run inside OnRenderThread, each with its own rig. Input pictures hold only values that 8 bits
// can represent, so the upload adds no error of its own.
SFrameGeometry Geo(int w, int h)
{
    SFrameGeometry g;
    g.width = w;
    g.height = h;
    return g;
}

struct SBlurRig : SGpuEffectRig
{
    explicit SBlurRig(CZebContext* c) : SGpuEffectRig(c) { Create(NvCreateFastBlur, "fast blur"); }

    // Renders into an output pre-filled with a sentinel colour that must not survive.
    NvResult Render(INvVideoFrame* in, double radius, int32_t outFormat, SPicture* result)
    {
        CNvComPtr<INvEffectSettings> s;
        // EXPECT rather than ASSERT, because a failing ASSERT returns without a value and cannot
        // be used in a function that returns NvResult.
        EXPECT_EQ(effect->CreateEffectSettings(s.ReleaseAndGetAddressOf()), NV_NOERROR);
        s->SetFloatParam(NV_FAST_BLUR_PARAM_RADIUS, radius);
        const SZebSize size = in->GetTexture()->Size();
        CNvComPtr<INvVideoFrame> out = GpuFrame(manager.Get(), outFormat, Geo(size.width, size.height));
        SZebClearValue sentinel{};
        sentinel.color[0] = 1.0f;
        sentinel.color[1] = 0.0f;
        sentinel.color[2] = 1.0f;
        sentinel.color[3] = 1.0f;
        // The sentinel is opaque magenta. A render that reports success without drawing leaves it
        // in place and then fails the comparison, instead of passing on whatever the memory held.
        context->ClearTexture(out->GetTexture(), sentinel, 0, 0, size.width, size.height, 0, 0);
        INvVideoFrame* inputs[1] = {in};
        const NvResult r = effect->Render(inputs, 1, out.Get(), s.Get(), nullptr, 0);
        // The output is read back even when the render failed, so a caller can look at what was
        // left in it. A null result skips the read-back.
        if (result)
            *result = ReadBack(context, out.Get());
        return r;
    }
};

// Any format other than RGBA8 takes the second path, so a half-float frame holds values already
// rounded to 8 bits. Its reference must therefore start from the quantised picture too.
CNvComPtr<INvVideoFrame> Uploaded(SBlurRig& rig, const SPicture& p, int32_t format = NV_PIXFMT_GPU_RGBA8)
{
    CNvComPtr<INvVideoFrame> f = GpuFrame(rig.manager.Get(), format, Geo(p.width, p.height));
    if (format == NV_PIXFMT_GPU_RGBA8) {
        Upload(rig.context, f.Get(), p);
        return f;
    }
    // Half floats: draw the 8-bit upload into the half-float frame.
    CNvComPtr<INvVideoFrame> bytes = GpuFrame(rig.manager.Get(), NV_PIXFMT_GPU_RGBA8, Geo(p.width, p.height));
    Upload(rig.context, bytes.Get(), p);
    NvCopyGpuVideoFrame(bytes.Get(), f.Get(), rig.manager.Get());
    return f;
}

// Returns how many channel values differ by more than the tolerance, so 0 means a match. Only the
// first eight are reported one by one, but counting goes on after that.
int Compare(const SPicture& got, const SPicture& want, double tolerance, const char* what)
{
    int failures = 0;
    EXPECT_EQ(got.width, want.width);
    EXPECT_EQ(got.height, want.height);
    // Leaves before the loops, which would otherwise index one picture with the other's size.
    if (got.width != want.width || got.height != want.height)
        return 1;
    for (int y = 0; y < got.height; ++y)
        for (int x = 0; x < got.width; ++x)
            for (int ch = 0; ch < 4; ++ch)
                if (std::abs(got.at(x, y)[ch] - want.at(x, y)[ch]) > tolerance && failures++ < 8)
                    ADD_FAILURE() << what << " pixel " << x << "," << y << " channel " << ch << ": got "
                                  << got.at(x, y)[ch] << " want " << want.at(x, y)[ch];
    return failures;
}

} // namespace

TEST(FastBlurWeights, MatchTheWorkedTable)
{
    struct SRow
    {
        double radius;
        // One column per level. The loop below runs to kLevels, so raising that constant needs
        // wider rows here.
        double w[6];
    };
    const SRow rows[] = {
        {0, {1, 0, 0, 0, 0, 0}},
        {1, {0.7, 0.3, 0, 0, 0, 0}},
        {4, {0.556, 0.333, 0.111, 0, 0, 0}},
        {16, {0.167, 0.333, 0.333, 0.167, 0, 0}},
        {32, {0, 0.121, 0.282, 0.359, 0.199, 0.039}},
        {64, {0, 0, 0, 0.2, 0.4, 0.4}},
    };
    for (const SRow& row : rows) {
        double w[CNvFastBlur::kLevels];
        CNvFastBlur::LevelWeights(row.radius, w);
        double sum = 0;
        int above = 0;
        for (int k = 0; k < CNvFastBlur::kLevels; ++k) {
            // The table is rounded to three decimals, which alone accounts for up to 0.0005 of the
            // difference. The sum further down uses the computed weights and can be held to 1e-12.
            EXPECT_NEAR(w[k], row.w[k], 0.0015) << "radius " << row.radius << " level " << k;
            sum += w[k];
            // Counts the levels that contribute. Radius 32 has the most in the table, levels 1 to
            // 5, and so just meets the limit of five.
            above += w[k] > 0;
        }
        EXPECT_NEAR(sum, 1.0, 1e-12);
        EXPECT_LE(above, 5);
    }
}

TEST(FastBlur, IsRegisteredAndIdentityOnlyAtRadiusZero)
{
    VANTREL_REQUIRE_GL();
    OnRenderThread([](CZebContext* c) {
        SBlurRig rig(c);
        ASSERT_TRUE(rig.effect);
        CNvComPtr<INvVideoEffect> fromRegistry;
        EXPECT_EQ(
            NvCreateVideoEffect("fast blur", rig.manager.Get(), true, fromRegistry.ReleaseAndGetAddressOf()),
            NV_NOERROR);
        EXPECT_TRUE(fromRegistry);
        CNvComPtr<INvVideoFrame> in = Uploaded(rig, Varied(6, 4, 1));
        INvVideoFrame* inputs[1] = {in.Get()};
        // The second radius lies below the 0.00001 threshold without being zero, so the effect has
        // to compare against a small bound and not test for exactly 0.
        for (double radius : {0.0, 0.000005, 0.5, 64.0}) {
            CNvComPtr<INvEffectSettings> s;
            ASSERT_EQ(rig.effect->CreateEffectSettings(s.ReleaseAndGetAddressOf()), NV_NOERROR);
            s->SetFloatParam(NV_FAST_BLUR_PARAM_RADIUS, radius);
            // Starts at -1 so that the check for 0 shows the query really wrote the index.
            int32_t index = -1;
            const bool identity = rig.effect->QueryPassThroughInput(inputs, 1, s.Get(), nullptr, 0, &index);
            EXPECT_EQ(identity, radius <= 0.00001) << radius;
            if (identity) {
                EXPECT_EQ(index, 0);
            }
        }
        fromRegistry.Reset();
    });
}

// Bilinear weights of 8-bit texels are within about half a step on llvmpipe; the five halvings each
// round to 8 bits and the final sum rounds once more, so 3 steps of 1/255 bound the differences.
TEST(FastBlur, MatchesTheHostComputationAtEachRadiusAndOrientation)
{
    VANTREL_REQUIRE_GL();
    OnRenderThread([](CZebContext* c) {
        SBlurRig rig(c);
        // Both sides are odd, so already the first halving cannot divide the picture evenly and
        // the reference has to agree on how the levels are sized and sampled.
        const SPicture picture = Quantised(Varied(37, 23, 5));
        CNvComPtr<INvVideoFrame> topDown = Uploaded(rig, picture);
        CNvComPtr<INvVideoFrame> bottomUp = GpuFrame(rig.manager.Get(), NV_PIXFMT_GPU_RGBA8, Geo(37, 23));
        NvCopyGpuVideoFrame(topDown.Get(), bottomUp.Get(), rig.manager.Get());
        // Guards the setup: if both frames had the same row order, the loop below would test one
        // orientation twice and still pass.
        ASSERT_FALSE(topDown->GetTexture()->IsBottomUp());
        ASSERT_TRUE(bottomUp->GetTexture()->IsBottomUp());
        for (double radius : {0.0, 1.0, 4.0, 16.0, 32.0, 64.0}) {
            SCOPED_TRACE(radius);
            // One reference serves both inputs, since the row order of a texture must not change
            // the picture shown.
            const SPicture want = FastBlurReference(picture, radius, false);
            for (INvVideoFrame* in : {topDown.Get(), bottomUp.Get()}) {
                SPicture got;
                ASSERT_EQ(rig.Render(in, radius, NV_PIXFMT_GPU_RGBA8, &got), NV_NOERROR);
                EXPECT_EQ(Compare(got, want, 3.0 / 255, in == topDown.Get() ? "top-down" : "bottom-up"), 0);
            }
        }
        // Radius 0 rendered anyway leaves the picture as it was.
        SPicture same;
        ASSERT_EQ(rig.Render(topDown.Get(), 0, NV_PIXFMT_GPU_RGBA8, &same), NV_NOERROR);
        // Eight-bit values lie 1/255 apart, so a tolerance of half a step demands equality.
        EXPECT_EQ(Compare(same, picture, 0.5 / 255, "radius 0"), 0);
    });
}

TEST(FastBlur, FlatStaysFlatAndTinyInputsWork)
{
    VANTREL_REQUIRE_GL();
    OnRenderThread([](CZebContext* c) {
        SBlurRig rig(c);
        const SRgba colour = {0.2, 0.4, 0.6, 0.8};
        // The small sizes have sides that cannot be halved any further, yet the larger radii still
        // draw on the deeper levels. Whatever the level sizes, a flat picture must keep its
        // colour, because the level weights sum to 1.
        for (const SFrameGeometry& g : {Geo(20, 12), Geo(1, 1), Geo(3, 1)}) {
            SCOPED_TRACE(testing::Message() << g.width << "x" << g.height);
            const SPicture flat = Quantised(Solid(g.width, g.height, colour));
            CNvComPtr<INvVideoFrame> in = Uploaded(rig, flat);
            for (double radius : {1.0, 32.0, 64.0}) {
                SPicture got;
                ASSERT_EQ(rig.Render(in.Get(), radius, NV_PIXFMT_GPU_RGBA8, &got), NV_NOERROR);
                EXPECT_EQ(Compare(got, flat, 1.0 / 255, "flat"), 0);
            }
        }
    });
}

// Half floats hold the levels nearly exactly; the bright pixel's energy is kept within 2 %. The
// 8-bit result rounds each level it blends (half a step each, averaged by the weights) and then
// itself (half a step), and llvmpipe's 8-bit bilinear filtering leans upwards by up to a step:
// the half-float result lies within 2 steps of the 8-bit one.
TEST(FastBlur, HalfFloatKeepsEnergyAndAgreesWithEightBit)
{
    VANTREL_REQUIRE_GL();
    OnRenderThread([](CZebContext* c) {
        SBlurRig rig(c);
        SPicture dot = Solid(64, 64, {0, 0, 0, 0});
        // The dot sits in the middle, where its spread is least affected by the clamped edges.
        dot.at(32, 32) = {1, 1, 1, 1};
        CNvComPtr<INvVideoFrame> in = Uploaded(rig, dot, NV_PIXFMT_GPU_RGBA16F);
        for (double radius : {4.0, 16.0, 32.0}) {
            SPicture got;
            ASSERT_EQ(rig.Render(in.Get(), radius, NV_PIXFMT_GPU_RGBA16F, &got), NV_NOERROR);
            // The sum catches what the per-pixel check cannot: over 64 * 64 pixels, an error of
            // 2e-3 each could add up to about 8 unnoticed, while the total may be off by only
            // 0.02.
            double energy = 0;
            for (const SRgba& p : got.px)
                energy += p.a;
            EXPECT_NEAR(energy, 1.0, 0.02) << radius;
            EXPECT_EQ(Compare(got, FastBlurReference(dot, radius, true), 2e-3, "dot"), 0) << radius;
        }

        const SPicture picture = Quantised(Varied(29, 17, 9));
        CNvComPtr<INvVideoFrame> bytes = Uploaded(rig, picture);
        CNvComPtr<INvVideoFrame> halves = Uploaded(rig, picture, NV_PIXFMT_GPU_RGBA16F);
        for (double radius : {4.0, 32.0}) {
            SPicture eight, half;
            ASSERT_EQ(rig.Render(bytes.Get(), radius, NV_PIXFMT_GPU_RGBA8, &eight), NV_NOERROR);
            ASSERT_EQ(rig.Render(halves.Get(), radius, NV_PIXFMT_GPU_RGBA16F, &half), NV_NOERROR);
            EXPECT_EQ(Compare(half, FastBlurReference(picture, radius, true), 2e-3, "half"), 0) << radius;
            // Compares the two renders directly, each also having its reference tested here or in
            // the radius test, so a drift between the formats shows up by itself.
            EXPECT_EQ(Compare(half, eight, 2.0 / 255, "half against 8-bit"), 0) << radius;
        }
    });
}

// Without a frame allocator no level can be made: the render fails instead of answering success
// with the output undrawn, and the output shows the input rather than undefined pixels.
TEST(FastBlur, WithoutLevelsTheInputIsCopiedAndTheRenderFails)
{
    VANTREL_REQUIRE_GL();
    OnRenderThread([](CZebContext* c) {
        SBlurRig rig(c);
        const SPicture picture = Quantised(Varied(12, 8, 2));
        CNvComPtr<INvVideoFrame> in = Uploaded(rig, picture);
        CNvComPtr<INvVideoFrame> out = GpuFrame(rig.manager.Get(), NV_PIXFMT_GPU_RGBA8, Geo(12, 8));
        SZebClearValue sentinel{};
        sentinel.color[0] = sentinel.color[2] = sentinel.color[3] = 1.0f;
        c->ClearTexture(out->GetTexture(), sentinel, 0, 0, 12, 8, 0, 0);
        CNvComPtr<INvEffectSettings> s;
        ASSERT_EQ(rig.effect->CreateEffectSettings(s.ReleaseAndGetAddressOf()), NV_NOERROR);
        // At radius 32 the full-size level has weight 0 and levels 1 to 5 carry the whole picture,
        // so this blur cannot be drawn without allocating levels.
        s->SetFloatParam(NV_FAST_BLUR_PARAM_RADIUS, 32);
        // This reference keeps the allocator alive while the manager's own is reset. The frames
        // and settings the test needs have all been created by now.
        CNvComPtr<INvVideoFrameAllocator> allocator = rig.manager->gpuAllocator;
        rig.manager->gpuAllocator.Reset();
        INvVideoFrame* inputs[1] = {in.Get()};
        // EXPECT lets the test go on after a failure, so the allocator is put back before the
        // read-back and the end of the rig in either case.
        EXPECT_TRUE(NV_FAILED(rig.effect->Render(inputs, 1, out.Get(), s.Get(), nullptr, 0)));
        rig.manager->gpuAllocator = allocator;
        // Half a step of tolerance means an exact copy of the input, and any magenta left from the
        // clear would be reported.
        EXPECT_EQ(Compare(ReadBack(c, out.Get()), picture, 0.5 / 255, "copied input"), 0);
    });
}
