// "mask generator" on real GL: the region form equals the shape mask for the same values; an empty
// region list with no text passes the clip through; the text form draws its description through
// the storyboard (a recording stand-in here) into a scratch frame whose alpha cuts the input, with
// one storyboard context per generator context that updates and resets reach.

#include "engine/effects/nv_mask_generator.h"
#include "engine/effects/nv_mask_generator_region_info.h"
#include "tests/engine/effects/test_render_thread.h"
#include "tests/engine/effects/gpu_positioner_support.h"

#include <gtest/gtest.h>

#include <string>

using namespace vantrel::test;

namespace {

constexpr int kW = 24, kH = 16;

// One polygon, given as eight floats, and one ellipse, so a single list exercises both shapes. The
// returned pointer owns the object; callers that pass only Get() must keep it alive or rely on the
// settings to hold it.
CNvComPtr<CNvFxArbitraryData> TwoRegions()
{
    auto* info = new CNvMaskGeneratorRegionInfo();
    SNvMaskRegion poly;
    for (float v : {-0.8f, -0.6f, 0.3f, -0.7f, 0.1f, 0.5f, -0.5f, 0.7f})
        poly.vertices.append(v);
    info->AddRegion(poly);
    SNvMaskRegion ellipse;
    ellipse.shapeType = NV_MASK_REGION_ELLIPSE;
    ellipse.ellipse[0] = 0.4f;
    ellipse.ellipse[1] = 0.1f;
    ellipse.ellipse[2] = 0.4f;
    ellipse.ellipse[3] = 0.6f;
    info->AddRegion(ellipse);
    return CNvComPtr<CNvFxArbitraryData>::Adopt(info);
}

struct SGeneratorRig : SGpuEffectRig
{
    CNvComPtr<INvEffectContext> fxContext;

    // Without a storyboard, its name goes into the list of sub-effects to leave out, and the
    // effect context is still expected to be created. The calls and the fill are cleared last, so
    // nothing from an earlier rig or from the setup is counted.
    explicit SGeneratorRig(CZebContext* c, bool withStoryboard = true) : SGpuEffectRig(c)
    {
        Create(NvCreateMaskGenerator, "mask generator");
        AttachSubEffects(effect.Get(), manager.Get(),
                         withStoryboard ? std::vector<std::string>{} : std::vector<std::string>{"storyboard"});
        EXPECT_EQ(effect->CreateEffectContext(1, fxContext.ReleaseAndGetAddressOf()), NV_NOERROR);
        StoryboardCalls().clear();
        StoryboardFill() = SStoryboardFill();
    }

    CNvComPtr<INvEffectSettings> Settings()
    {
        CNvComPtr<INvEffectSettings> s;
        EXPECT_EQ(effect->CreateEffectSettings(s.ReleaseAndGetAddressOf()), NV_NOERROR);
        return s;
    }

    // Returns the output picture whether or not the render succeeded, so a failing render can
    // still be checked for its copied input. Without a result pointer, failure is a test error;
    // with one, the caller judges the code.
    SPicture Render(INvVideoFrame* in, INvEffectSettings* s, int32_t format, NvResult* result = nullptr)
    {
        // Starts the output with a colour of its own, so pixels the effect never writes show up in
        // the comparison.
        auto out = FrameOf(*this, Solid(kW, kH, {0.3, 0.8, 0.1, 0.7}), format);
        INvVideoFrame* inputs[1] = {in};
        const NvResult r = effect->Render(inputs, 1, out.Get(), s, fxContext.Get(), 0);
        if (result)
            *result = r;
        else
            EXPECT_EQ(r, NV_NOERROR);
        return ReadBack(context, out.Get());
    }
};

} // namespace

TEST(MaskGenerator, RegionFormEqualsTheShapeMask)
{
    VANTREL_REQUIRE_GL();
    OnRenderThread([](CZebContext* c) {
        SGeneratorRig rig(c);
        auto mask = MakeEffect(NvCreateShapeMask, "shape mask", rig.manager.Get());
        const SPicture picture = Varied(kW, kH, 12);
        auto regions = TwoRegions();
        for (int32_t format : {NV_PIXFMT_GPU_RGBA8, NV_PIXFMT_GPU_RGBA16F})
            for (int k = 0; k < 4; ++k) {
                // The two bits of k run through all four pairs of flags, in both pixel formats:
                // eight renders for each effect.
                const bool inverse = k & 1, keep = k & 2;
                auto in = FrameOf(rig, picture, format);
                auto s = rig.Settings();
                s->SetObjectParam(NV_MASK_GENERATOR_PARAM_REGION_INFO, regions.Get());
                s->SetFloatParam(NV_MASK_GENERATOR_PARAM_FEATHER_WIDTH, 80);
                s->SetBoolParam(NV_MASK_GENERATOR_PARAM_INVERSE_REGION, inverse);
                s->SetBoolParam(NV_MASK_GENERATOR_PARAM_KEEP_RGB, keep);
                const SPicture got = rig.Render(in.Get(), s.Get(), format);

                CNvComPtr<INvEffectSettings> ms;
                ASSERT_EQ(mask->CreateEffectSettings(ms.ReleaseAndGetAddressOf()), NV_NOERROR);
                ms->SetObjectParam(NV_SHAPE_MASK_PARAM_REGION_INFO, regions.Get());
                ms->SetFloatParam(NV_SHAPE_MASK_PARAM_FEATHER_WIDTH, 80);
                ms->SetBoolParam(NV_SHAPE_MASK_PARAM_INVERSE_REGION, inverse);
                ms->SetBoolParam(NV_SHAPE_MASK_PARAM_KEEP_RGB, keep);
                // This output starts out different from the one in the rig's Render, and the
                // comparison allows no difference at all, so a pixel that both effects skipped
                // would also fail.
                auto out = FrameOf(rig, Solid(kW, kH, {}), format);
                INvVideoFrame* inputs[1] = {in.Get()};
                ASSERT_EQ(mask->Render(inputs, 1, out.Get(), ms.Get(), nullptr, 0), NV_NOERROR);
                ComparePictures(got, ReadBack(c, out.Get()), 0,
                                "inverse " + std::to_string(inverse) + " keep " + std::to_string(keep));
            }
        mask.Reset();
    });
}

// An empty region list (the default object) with no text is no mask: the clip passes unchanged.
TEST(MaskGenerator, EmptyRegionsAndNoTextPassTheClipThrough)
{
    VANTREL_REQUIRE_GL();
    OnRenderThread([](CZebContext* c) {
        SGeneratorRig rig(c);
        const SPicture picture = Varied(kW, kH, 3);
        auto in = FrameOf(rig, picture);
        auto empty = CNvComPtr<CNvFxArbitraryData>::Adopt(new CNvMaskGeneratorRegionInfo());
        for (bool withObject : {false, true}) {
            auto s = rig.Settings();
            if (withObject)
                s->SetObjectParam(NV_MASK_GENERATOR_PARAM_REGION_INFO, empty.Get());
            INvVideoFrame* inputs[1] = {in.Get()};
            // Starts at -1 so that the 0 expected below must have been written by the query.
            int32_t index = -1;
            EXPECT_TRUE(rig.effect->QueryPassThroughInput(inputs, 1, s.Get(), rig.fxContext.Get(), 0, &index));
            EXPECT_EQ(index, 0);
            // Render is called even though the query already reported a pass-through: it has to
            // copy the clip by itself, within half an 8-bit step.
            ComparePictures(rig.Render(in.Get(), s.Get(), NV_PIXFMT_GPU_RGBA8), picture, 0.5 / 255,
                            withObject ? "empty region list" : "no object");
        }
        auto s = rig.Settings();
        // The temporary pointer goes away at the end of this statement, so the query below depends
        // on the settings holding the regions.
        s->SetObjectParam(NV_MASK_GENERATOR_PARAM_REGION_INFO, TwoRegions().Get());
        INvVideoFrame* inputs[1] = {in.Get()};
        int32_t index = -1;
        EXPECT_FALSE(rig.effect->QueryPassThroughInput(inputs, 1, s.Get(), rig.fxContext.Get(), 0, &index));
    });
}

// The text form: the input where the storyboard draws (with the storyboard's alpha), transparent
// elsewhere; regions are ignored; one storyboard context serves every render and update.
TEST(MaskGenerator, TextFormCutsTheInputByTheStoryboardsAlpha)
{
    VANTREL_REQUIRE_GL();
    OnRenderThread([](CZebContext* c) {
        SGeneratorRig rig(c);
        const SPicture picture = Opaque(kW, kH, 5);
        auto in = FrameOf(rig, picture);
        // The storyboard covers columns 0 to 9 of 24, so the expected picture is the input there
        // and transparent from column 10 on.
        StoryboardFill().leftColumns = 10;
        StoryboardFill().colour[2] = 1; // opaque blue, which must not show where it is opaque
        // Counted after the rig has made its context but before any update or render, so the later
        // + 1 is the storyboard context that those calls bring about.
        const int liveBefore = LiveStoryboardContexts();
        auto s = rig.Settings();
        s->SetStringParam(NV_MASK_GENERATOR_PARAM_TEXT_MASK_DESCRIPTION, QStringLiteral("<storyboard text/>"));
        s->SetBoolParam(NV_MASK_GENERATOR_PARAM_IS_CAPTION, true);
        // Set along with the text on purpose: if the regions took part, the cut would no longer be
        // the plain edge at column 10.
        s->SetObjectParam(NV_MASK_GENERATOR_PARAM_REGION_INFO, TwoRegions().Get());
        s->SetTimes(40, 10, 90);
        rig.effect->UpdateContext(rig.fxContext.Get(), s.Get(), nullptr, 0);
        const SPicture got = rig.Render(in.Get(), s.Get(), NV_PIXFMT_GPU_RGBA8);
        const SPicture again = rig.Render(in.Get(), s.Get(), NV_PIXFMT_GPU_RGBA8);
        SPicture want = Solid(kW, kH, {});
        for (int y = 0; y < kH; ++y)
            for (int x = 0; x < 10; ++x)
                want.at(x, y) = picture.at(x, y);
        ComparePictures(got, want, 1.0 / 255, "text mask");
        ComparePictures(again, want, 1.0 / 255, "text mask again");

        // One update and two renders. Stopping here on a wrong count also keeps the indexing below
        // within bounds.
        ASSERT_EQ(StoryboardCalls().size(), 3u);
        EXPECT_TRUE(StoryboardCalls()[0].update);
        for (const SStoryboardCall& call : StoryboardCalls()) {
            EXPECT_EQ(call.text, QStringLiteral("<storyboard text/>"));
            EXPECT_TRUE(call.noBackground);
            EXPECT_TRUE(call.isCaption);
            EXPECT_EQ(call.context, StoryboardCalls()[0].context);
        }
        EXPECT_EQ(StoryboardCalls()[1].current, 40);
        EXPECT_EQ(StoryboardCalls()[1].start, 10);
        EXPECT_EQ(StoryboardCalls()[1].end, 90);
        EXPECT_EQ(LiveStoryboardContexts(), liveBefore + 1);
        // A raw pointer that holds no reference. It is valid only while the generator's context
        // keeps the storyboard's alive, so every check through it comes before that context is
        // dropped.
        auto* held = static_cast<CCountingContext*>(static_cast<CNvBaseEffectContext*>(StoryboardCalls()[0].context));
        // Resets the context object itself and must reach the storyboard's context;
        // fxContext.Reset() further down, with a dot, releases the pointer instead.
        rig.fxContext->Reset();
        EXPECT_EQ(held->resets, 1);
        rig.fxContext->ClearCaches();
        // Clearing caches, unlike a reset or a release of resources, is not passed on to the
        // storyboard's context.
        EXPECT_EQ(held->clears, 0);
        rig.fxContext->ReleaseResourcesOnce();
        EXPECT_EQ(held->cleanups, 1);
        rig.fxContext.Reset();
        // Releasing the generator's context must also release the storyboard's, or the live count
        // would stay one higher.
        EXPECT_EQ(LiveStoryboardContexts(), liveBefore);
    });
}

// A text form that misses a piece shows the input and fails; without its storyboard the generator
// cannot start.
TEST(MaskGenerator, TextFormMissingAPieceCopiesTheInputAndFails)
{
    VANTREL_REQUIRE_GL();
    OnRenderThread([](CZebContext* c) {
        const SPicture picture = Varied(kW, kH, 8);
        {
            SGeneratorRig rig(c);
            auto in = FrameOf(rig, picture);
            // Set after the rig is made, because its constructor puts the fill back to its
            // defaults.
            StoryboardFill().fail = true;
            auto s = rig.Settings();
            s->SetStringParam(NV_MASK_GENERATOR_PARAM_TEXT_MASK_DESCRIPTION, QStringLiteral("<storyboard/>"));
            NvResult r = NV_NOERROR;
            const SPicture got = rig.Render(in.Get(), s.Get(), NV_PIXFMT_GPU_RGBA8, &r);
            EXPECT_TRUE(NV_FAILED(r));
            ComparePictures(got, picture, 0.5 / 255, "failing storyboard");
            // A context of another effect has nowhere to keep the storyboard's.
            StoryboardFill().fail = false;
            // Renders directly rather than through the rig's Render, which would pass the rig's
            // own context.
            auto out = FrameOf(rig, Solid(kW, kH, {0.3, 0.8, 0.1, 0.7}));
            INvVideoFrame* inputs[1] = {in.Get()};
            CNvComPtr<INvEffectContext> foreign =
                CNvComPtr<INvEffectContext>::Adopt(new CCountingContext(nullptr));
            EXPECT_TRUE(NV_FAILED(rig.effect->Render(inputs, 1, out.Get(), s.Get(), foreign.Get(), 0)));
            ComparePictures(ReadBack(c, out.Get()), picture, 0.5 / 255, "foreign context");
        }
        // The first rig is gone by now, as its block has ended. This one has no storyboard, and
        // its settings carry regions but no text: the render must fail all the same, because the
        // whole generator fails to start, not just its text form.
        SGeneratorRig rig(c, false);
        auto in = FrameOf(rig, picture);
        auto s = rig.Settings();
        s->SetObjectParam(NV_MASK_GENERATOR_PARAM_REGION_INFO, TwoRegions().Get());
        NvResult r = NV_NOERROR;
        rig.Render(in.Get(), s.Get(), NV_PIXFMT_GPU_RGBA8, &r);
        EXPECT_TRUE(NV_FAILED(r));
    });
}
