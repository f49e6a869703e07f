// "hdr", "kaleido" and "line refiner" keep parameters only: each is created through the registry,
// answers identity for any values, and a caller that renders anyway gets 0 and an untouched output;
// without a render context they fail like every GPU member.

#include "engine/effects/nv_described_video_effects.h"
#include "engine/effects/nv_video_effect_registry.h"
#include "tests/engine/effects/stylise_effects_test_support.h"
#include "tests/engine/effects/test_video_effect_support.h"

#include <gtest/gtest.h>

using namespace vantrel::test;

// Every row runs the same order: ask for pass-through and render with the context current, once
// per fill, then clean up and render once more with the context released. A failed ASSERT returns
// from the lambda only, which ends the remaining rows as well.
TEST(DescriptorOnlyEffects, AnswerIdentityAndDrawNothing)
{
    VANTREL_REQUIRE_GL();
    OnRenderThread([](CZebContext* c) {
        const struct
        {
            const char* name;
            EffectFactory create;
            // When false, the effect context pointer stays null and that null is what the query
            // and both kinds of render receive.
            bool needsContext;
            std::function<void(INvEffectSettings*)> fill;
        } rows[] = {
            {"hdr", NvCreateHdrEffect, false,
             [](INvEffectSettings* s) {
                 // Parameter ids belong to one effect: 100 is a string here and a number or unset
                 // elsewhere in the table.
                 s->SetStringParam(100, "st2084");
                 s->SetFloatParam(200, 4000);
             }},
            {"kaleido", NvCreateKaleidoEffect, false,
             [](INvEffectSettings* s) { s->SetFloatParam(100, 17); }},
            {"line refiner", NvCreateLineRefinerEffect, true,
             [](INvEffectSettings* s) {
                 s->SetFloatParam(100, 0.7);
                 s->SetColorParam(200, 1, 0, 0, 1);
             }},
        };
        for (const auto& row : rows) {
            // The rig builds its own effect from the factory and uploads and copies a probe frame
            // while doing so, so the context must be current here. The effect made by name below
            // is checked for creation only.
            SDetailRig rig(c, row.create, row.name);
            CNvComPtr<INvVideoEffect> fromRegistry;
            EXPECT_EQ(
                NvCreateVideoEffect(row.name, rig.manager.Get(), true, fromRegistry.ReleaseAndGetAddressOf()),
                NV_NOERROR)
                << row.name;
            CNvComPtr<INvEffectContext> context;
            if (row.needsContext) {
                ASSERT_EQ(rig.effect->CreateEffectContext(0, context.ReleaseAndGetAddressOf()), NV_NOERROR);
            }
            CNvComPtr<INvVideoFrame> in = rig.Frame(Smooth(8, 6));
            // The empty fill leaves the default values, the second sets the row's own. Both
            // lambdas are wrapped because a braced list needs a single element type.
            for (const SettingsFill& fill :
                 {SettingsFill([](INvEffectSettings*) {}), SettingsFill(row.fill)}) {
                CNvComPtr<INvEffectSettings> s = rig.Settings(fill);
                INvVideoFrame* inputs[1] = {in.Get()};
                // Starting at -1 shows that the query itself wrote the 0 expected below.
                int32_t index = -1;
                EXPECT_TRUE(rig.effect->QueryPassThroughInput(inputs, 1, s.Get(), context.Get(), 0, &index))
                    << row.name;
                EXPECT_EQ(index, 0);
                // Rendered anyway: result 0, the output keeps what it held.
                SPicture got;
                ASSERT_EQ(RenderWithContext(rig, in.Get(), fill, NV_PIXFMT_GPU_RGBA8, &got, context.Get()),
                          NV_NOERROR);
                // Red 1 with green 0 rules out an output cleared to black (red 0) as well as a
                // white one (green 1).
                EXPECT_EQ(got.at(3, 3).r, 1.0) << row.name;
                EXPECT_EQ(got.at(3, 3).g, 0.0) << row.name;
            }
            // Cleanup, the output frame and the settings all come before DoneCurrent, so the
            // Render call is the only work done without a context.
            rig.effect->CleanupRenderer();
            CNvComPtr<INvVideoFrame> out = GpuFrame(rig.manager.Get(), NV_PIXFMT_GPU_RGBA8, Geo(8, 6));
            CNvComPtr<INvEffectSettings> s = rig.Settings(row.fill);
            INvVideoFrame* inputs[1] = {in.Get()};
            c->DoneCurrent();
            // The result is kept and checked only after MakeCurrent, because the frames released
            // at the end of this pass and the next row's rig come after it.
            const NvResult r = rig.effect->Render(inputs, 1, out.Get(), s.Get(), context.Get(), 0);
            ASSERT_TRUE(c->MakeCurrent());
            EXPECT_EQ(r, NV_E_NO_RENDER_CONTEXT) << row.name;
        }
    });
}

// An effect with sub-effects fails as a whole when one of them cannot be made: every name the line
// effects ask for makes its descriptor and its effect.
TEST(DescriptorOnlyEffects, TheLineEffectsAskForSubEffectsThatCanBeMade)
{
    auto manager = CNvComPtr<CFakeResourceManager>::Adopt(new CFakeResourceManager(0));
    const struct
    {
        const char* effect;
        CNvList<CNvByteArray> subEffects;
    } rows[] = {
        {"line refiner", {CNvByteArray("tangent field"), CNvByteArray("shape")}},
        {"line color", {CNvByteArray("shape")}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.effect);
        CNvComPtr<INvEffectDescriptor> d;
        // This must be an ASSERT since d is dereferenced next; the sub-effect's descriptor below
        // is never used, so an EXPECT is enough there.
        ASSERT_EQ(NvCreateVideoEffectDescriptor(row.effect, d.ReleaseAndGetAddressOf()), NV_NOERROR);
        EXPECT_TRUE(d->HasSubEffects());
        CNvList<CNvByteArray> names;
        d->GetSubEffectNames(&names);
        EXPECT_EQ(names, row.subEffects);
        // Walks the names the descriptor reported, not the expected ones, so a wrong list still
        // has each reported name tried.
        for (const CNvByteArray& name : names) {
            SCOPED_TRACE(name.constData());
            CNvComPtr<INvEffectDescriptor> sub;
            EXPECT_EQ(NvCreateVideoEffectDescriptor(name.constData(), sub.ReleaseAndGetAddressOf()),
                      NV_NOERROR);
            CNvComPtr<INvVideoEffect> effect;
            EXPECT_EQ(
                NvCreateVideoEffect(name.constData(), manager.Get(), true, effect.ReleaseAndGetAddressOf()),
                NV_NOERROR);
            // A success code alone would not reveal a pointer left null.
            EXPECT_TRUE(effect);
        }
    }
}
