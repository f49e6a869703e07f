// Filter chains through the storyboard filter manager on GL: a test filter class registered over
// the internal "fast blur" effect, identity and failing elements, elements without a filter class,
// and the scene bounding carried only by the frames the chain makes.

#include "engine/effects/nv_effect_settings.h"
#include "engine/effects/nv_fast_blur.h"
#include "engine/storyboard/nv_storyboard_description.h"
#include "engine/storyboard/nv_storyboard_effect_element.h"
#include "engine/storyboard/nv_storyboard_filter.h"
#include "engine/storyboard/nv_storyboard_instance_context.h"
#include "engine/project/nv_expression_var_ctx.h"
#include "tests/engine/effects/gpu_image_effect_test_support.h"
#include "tests/engine/effects/test_render_thread.h"
#include "tests/support/capture_stderr.h"
#include "tests/support/gl_test_environment.h"

#include <gtest/gtest.h>

#include <QXmlStreamReader>

using namespace vantrel::test;

namespace {

// Radius 0 is an identity, radius 7 a render that fails, any other radius blurs through the owner's
// "fast blur".
class BlurTestFilter : public CNvStoryboardBaseFilter
{
public:
    using CNvStoryboardBaseFilter::CNvStoryboardBaseFilter;

    // Answers from the parameter alone, without asking the internal effect, so a negative radius
    // also counts as an identity.
    bool IsIdentity(CNvStoryboardEffectInstanceContext* context, const SNvStoryboardFilterRenderInfo& info,
                    INvVideoFrame*) override
    {
        return context->GetFloatParam("radius", info.time) <= 0;
    }
    bool Render(CNvStoryboardEffectInstanceContext* context, INvVideoFrame* input,
                const SNvStoryboardFilterRenderInfo& info, INvVideoFrame* output) override
    {
        // Fails before the output is touched. The exact comparison works because 7 has an exact
        // floating-point form.
        if (context->GetFloatParam("radius", info.time) == 7)
            return false;
        CNvComPtr<INvVideoEffect> blur;
        GetInternalEffect("fast blur", blur.ReleaseAndGetAddressOf());
        CNvComPtr<INvEffectSettings> settings;
        if (!blur || NV_FAILED(blur->CreateEffectSettings(settings.ReleaseAndGetAddressOf())))
            return false;
        // The radius reaches the settings only through ApplyParams below, so this call has to lead
        // there; otherwise the blur would run with its default radius.
        FillEffectSettings(context, info, settings.Get());
        INvVideoFrame* inputs[1] = {input};
        return NV_SUCCEEDED(blur->Render(inputs, 1, output, settings.Get(), nullptr, 0));
    }
    void ApplyParams(CNvStoryboardEffectInstanceContext* context, double time, INvEffectSettings* settings) override
    {
        settings->SetFloatParam(NV_FAST_BLUR_PARAM_RADIUS, context->GetFloatParam("radius", time));
    }
};

// Red on the left, blue on the right: at width 32 the columns 0 to 15 are red and 16 to 31 blue.
// The sharp edge gives a blur something to change.
SPicture Halves(int w, int h)
{
    SPicture p = Solid(w, h, {});
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            p.at(x, y) = x < w / 2 ? SRgba{1, 0, 0, 1} : SRgba{0, 0, 1, 1};
    return Quantised(p);
}

class FilterChainGlTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Registration is global to the process, so it happens before a manager is created and is
        // undone in TearDown, which keeps the test class out of other tests.
        NvRegisterStoryboardFilterClass("fastBlur", [](const CNvStoryboardEffectType* type,
                                                       INvVideoEffectResourceManager* host) {
            return new BlurTestFilter(type, host);
        });
    }
    void TearDown() override { NvUnregisterStoryboardFilterClass("fastBlur"); }

    CNvStoryboardEffectElement* Element(const QString& xml)
    {
        QXmlStreamReader reader(xml);
        // The element parser expects the reader to stand on the effect's start tag. The atEnd test
        // also stops the loop on malformed XML, where no such tag may come.
        while (!reader.atEnd() && !(reader.isStartElement() && reader.name() == QLatin1String("effect")))
            reader.readNext();
        auto* element = new CNvStoryboardEffectElement(m_parse.Catalog());
        element->ParseStoryboardEffectElement(&reader, 0);
        // The fixture owns the element; callers get a plain pointer that stays valid until the
        // test ends and must not delete it.
        m_elements.emplace_back(element);
        return element;
    }
    CNvStoryboardEffectElement* Blur(int radius)
    {
        return Element(QString("<effect name=\"fastBlur\"><param name=\"radius\" value=\"%1\"/></effect>").arg(radius));
    }

    // Declared before the elements and therefore destroyed after them, because they are built on
    // its catalogue.
    CNvStoryboardParseContext m_parse;
    std::vector<std::unique_ptr<CNvStoryboardEffectElement>> m_elements;
};

TEST_F(FilterChainGlTest, ChainsRenderIdentitiesPassAndFailuresEndTheChain)
{
    VANTREL_REQUIRE_GL();
    OnRenderThread([&](CZebContext* c) {
        auto manager = GpuEffectManager();
        CNvComPtr<INvVideoEffect> owner, blur, direct;
        ASSERT_EQ(NvCreateFastBlur("fast blur", manager.Get(), 1, owner.ReleaseAndGetAddressOf()), NV_NOERROR);
        ASSERT_EQ(NvCreateFastBlur("fast blur", manager.Get(), 1, blur.ReleaseAndGetAddressOf()), NV_NOERROR);
        ASSERT_EQ(NvCreateFastBlur("fast blur", manager.Get(), 1, direct.ReleaseAndGetAddressOf()), NV_NOERROR);
        owner->SetNamedObject("fast blur", blur.Get());
        std::unique_ptr<CNvStoryboardFilterManager> filters(
            CNvStoryboardFilterManager::Create(owner.Get(), m_parse.Catalog(), manager.Get()));
        // One filter per row of the name table, the registered test class among them.
        CNvList<CNvString> names;
        AppendStoryboardFilterNames(&names);
        ASSERT_EQ(filters->FilterCount(), names.size());
        ASSERT_NE(dynamic_cast<BlurTestFilter*>(filters->FindFilter("fastBlur")), nullptr);
        auto* variables = new CNvExpressionVarCtx;
        CNvStoryboardInstanceContextCache cache(0, nullptr, variables);
        // Gives up the creator's reference, which leaves the cache to keep the variables alive.
        variables->Release();

        for (int32_t format : {NV_PIXFMT_GPU_RGBA8, NV_PIXFMT_GPU_RGBA16F}) {
            SCOPED_TRACE(format);
            auto input = UploadedGpuFrame(manager.Get(), c, Halves(32, 16), format, false);
            const CNvRectF bounding(-16, 8, 16, -8);
            // Runs one chain at time 0 with the shared cache and filters, so state kept by the
            // filters carries over from one call to the next.
            const auto run = [&](const CNvList<CNvStoryboardEffectElement*>& list) {
                INvVideoFrame* out = nullptr;
                filters->ApplyFilters(list, &cache, 0, 1, QString(), input.Get(), bounding, &out);
                // Takes over the reference that ApplyFilters hands out, also when the result is
                // the input frame itself.
                return CNvComPtr<INvVideoFrame>::Adopt(out);
            };

            EXPECT_EQ(run({}).Get(), input.Get());
            // Radius 0 is skipped and radius 7 fails, which ends the chain. Had the chain gone on,
            // the last blur would have made a new frame and the result would differ from the
            // input.
            EXPECT_EQ(run({Blur(0), Blur(7), Blur(4)}).Get(), input.Get());

            // Two blurs, then a failure: the second blur's frame stands.
            auto out = run({Blur(4), Blur(3), Blur(7)});
            ASSERT_NE(out.Get(), input.Get());
            float r[4] = {0, 0, 0, 0};
            out->GetProperty(NV_FRAME_PROPERTY_SCENE_BOUNDING).ToRectF(r);
            EXPECT_EQ(r[0], -16);
            EXPECT_EQ(r[1], 8);
            EXPECT_EQ(r[2], 16);
            EXPECT_EQ(r[3], -8);
            // The input may be shared by others: the chain leaves it as it was.
            EXPECT_EQ(input->GetProperty(NV_FRAME_PROPERTY_SCENE_BOUNDING).Type(), NV_VARIANT_INVALID);

            // The same two blurs rendered directly.
            auto first = GpuFrame(manager.Get(), format, SizedGeometry(32, 16));
            // The reference uses an effect of its own, with radius 4 and then 3, and the first
            // result as the second input. A swapped order or a lost step in the chain would show
            // up as a pixel difference.
            auto second = GpuFrame(manager.Get(), format, SizedGeometry(32, 16));
            CNvComPtr<INvEffectSettings> s;
            ASSERT_EQ(direct->CreateEffectSettings(s.ReleaseAndGetAddressOf()), NV_NOERROR);
            s->SetFloatParam(NV_FAST_BLUR_PARAM_RADIUS, 4);
            INvVideoFrame* in1[1] = {input.Get()};
            ASSERT_EQ(direct->Render(in1, 1, first.Get(), s.Get(), nullptr, 0), NV_NOERROR);
            s->SetFloatParam(NV_FAST_BLUR_PARAM_RADIUS, 3);
            INvVideoFrame* in2[1] = {first.Get()};
            ASSERT_EQ(direct->Render(in2, 1, second.Get(), s.Get(), nullptr, 0), NV_NOERROR);
            const SPicture got = ReadBack(c, out.Get());
            const SPicture want = ReadBack(c, second.Get());
            EXPECT_EQ(ComparePictureValues(got, want, 1e-6, "chain"), 0);
            EXPECT_GT(std::fabs(got.at(16, 8).r - 1), 0.05); // the edge is blurred

            // An element without a filter passes, said once however many frames.
            CapturedStderr err;
            CNvStoryboardEffectElement* glow = Element("<effect name=\"edgeGlow\"/>");
            auto a = run({glow, Blur(4)});
            auto b = run({glow, Blur(4)});
            EXPECT_NE(a.Get(), input.Get());
            // The manager outlives the format loop and remembers what it has reported. The first
            // format therefore sees one message for its two runs and the second format sees none.
            EXPECT_EQ(err.Take().count("Failed to find filter effect edgeGlow"), format == NV_PIXFMT_GPU_RGBA8 ? 1 : 0);
        }
        // Releases from the outside in, on the render thread: the cached contexts, the filters
        // built over the owner, then the effects. The allocator shuts down last, when these no
        // longer hold anything from it.
        cache.Clear();
        filters.reset();
        owner.Reset();
        blur.Reset();
        direct.Reset();
        manager->gpuAllocator->Shutdown();
    });
}

} // namespace
