// The custom audio effect: a host renderer installed in the stream's context gets each block in a
// format it accepts, with the effect's time values; a failing or missing renderer, flush, and a
// renderer replaced from another thread while blocks render (run under ThreadSanitizer).

#include "engine/audio/nv_custom_audio_effect.h"
#include "engine/foundation/nv_result.h"
#include "tests/engine/audio/audio_test_support.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

using namespace vantrel::test;

namespace {

std::atomic<int> g_liveRenderers{0};

// A host renderer that records what it was given and answers as told.
class CRecordingRenderer : public CNvLightUnknown, public INvCustomAudioEffectRenderer
{
public:
    NV_DECLARE_IUNKNOWN

    CRecordingRenderer(std::vector<int32_t> formats, NvResult result)
        : m_formats(std::move(formats)), m_result(result)
    {
        ++g_liveRenderers;
    }

    void GetSupportedSampleFormats(CNvVector<int32_t>* formats) override
    {
        for (int32_t f : m_formats)
            formats->append(f);
    }

    NvResult Render(INvAudioSamples** inputs, int32_t inputCount, uint32_t flags, INvAudioSamples** output,
                    INvAudioSamplesAllocator* allocator, int64_t currentTime, int64_t effectStart,
                    int64_t effectEnd) override
    {
        EXPECT_EQ(m_alive, kAlive) << "rendered by a renderer already destroyed";
        ++renders;
        given = CNvComPtr<INvAudioSamples>(inputs[0]);
        count = inputCount;
        renderFlags = flags;
        times[0] = currentTime;
        times[1] = effectStart;
        times[2] = effectEnd;
        if (slow)
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        EXPECT_EQ(m_alive, kAlive) << "destroyed while it rendered";
        if (NV_FAILED(m_result)) {
            *output = inputs[0]; // a careless renderer leaves something behind when it fails
            inputs[0]->AddRef();
            return m_result;
        }
        // Output: the input halved, as a new block of the same shape.
        INvAudioSamples* in = inputs[0];
        const NvResult r =
            allocator->AllocateAudioSamples(in->GetSampleFormat(), in->GetSampleRate(),
                                            in->GetActualSampleCount(), in->GetChannelCount(), output);
        if (NV_FAILED(r))
            return r;
        for (int f = 0; f < in->GetActualSampleCount(); ++f)
            for (int c = 0; c < in->GetChannelCount(); ++c) {
                SNvAudioSamplesPlanes p{};
                (*output)->GetPlanes(&p);
                WriteSample(p, in->GetSampleFormat(), in->GetChannelCount(), f, c, SampleAt(in, f, c) / 2);
            }
        (*output)->SetActualSampleCount(in->GetActualSampleCount());
        return NV_NOERROR;
    }

    NvResult Flush(INvAudioSamplesAllocator* allocator, int32_t value, INvAudioSamples** output) override
    {
        flushValue = value;
        return allocator->AllocateAudioSamples(NV_SAMPLEFMT_FLT, 48000, 7, 2, output);
    }

    void Cleanup() override {}

    int renders = 0;
    bool slow = false;
    CNvComPtr<INvAudioSamples> given;
    int32_t count = 0;
    uint32_t renderFlags = 0;
    int64_t times[3] = {};
    int32_t flushValue = -1;

protected:
    ~CRecordingRenderer() override
    {
        m_alive = 0;
        --g_liveRenderers;
    }

private:
    static constexpr uint32_t kAlive = 0xA11CE;
    volatile uint32_t m_alive = kAlive;
    std::vector<int32_t> m_formats;
    NvResult m_result;
};

struct SCustom
{
    CNvComPtr<INvAudioEffect> effect = MakeEffect("custom_audio_effect");
    CNvComPtr<INvEffectSettings> settings = MakeSettings(effect.Get());
    CNvComPtr<INvEffectContext> context = MakeContext(effect.Get());

    CNvComPtr<INvCustomAudioEffectContext> Face()
    {
        void* face = nullptr;
        EXPECT_EQ(context->QueryInterface(IID_INvCustomAudioEffectContext, &face), NV_NOERROR);
        return CNvComPtr<INvCustomAudioEffectContext>::Adopt(static_cast<INvCustomAudioEffectContext*>(face));
    }

    CNvComPtr<CRecordingRenderer> Install(std::vector<int32_t> formats, NvResult result = NV_NOERROR)
    {
        auto renderer =
            CNvComPtr<CRecordingRenderer>::Adopt(new CRecordingRenderer(std::move(formats), result));
        Face()->SetRenderer(renderer.Get());
        return renderer;
    }

    NvResult Render(INvAudioSamples* in, CNvComPtr<INvAudioSamples>* out, INvEffectContext* with = nullptr)
    {
        return RenderOne(effect.Get(), in, settings.Get(), with ? with : context.Get(), out);
    }
};

} // namespace

TEST(AudioCustomEffect, RendererListingOnlyFloatGetsFloatStereoWithTheInputsTime)
{
    SCustom custom;
    CNvComPtr<CRecordingRenderer> renderer = custom.Install({NV_SAMPLEFMT_FLT});
    custom.settings->SetTimes(40000, 10000, 90000);
    CNvComPtr<INvAudioSamples> in = MakeBlock(NV_SAMPLEFMT_S16, 1, 300, Sine);
    in->SetStreamTime(123456);
    CNvComPtr<INvAudioSamples> out;
    ASSERT_EQ(custom.Render(in.Get(), &out), NV_NOERROR);
    ASSERT_TRUE(renderer->given);
    INvAudioSamples* given = renderer->given.Get();
    EXPECT_EQ(given->GetSampleFormat(), NV_SAMPLEFMT_FLT);
    EXPECT_EQ(given->GetChannelCount(), 2);
    EXPECT_EQ(given->GetActualSampleCount(), 300);
    EXPECT_EQ(given->GetStreamTime(), 123456);
    EXPECT_EQ(renderer->count, 1);
    EXPECT_EQ(renderer->times[0], 40000);
    EXPECT_EQ(renderer->times[1], 10000);
    EXPECT_EQ(renderer->times[2], 90000);
    // The converter spreads mono to both sides at its centre level.
    const double level = 1.414 * std::sqrt(0.5);
    for (int f = 0; f < 300; ++f) {
        const double sample = SampleAt(in.Get(), f, 0) * level;
        ASSERT_NEAR(SampleAt(given, f, 0), sample, 1e-6);
        ASSERT_NEAR(SampleAt(given, f, 1), sample, 1e-6);
        ASSERT_NEAR(SampleAt(out.Get(), f, 1), sample / 2, 1e-6); // the renderer's output is handed out
    }
    // A renderer already accepting the format gets the input object itself.
    CNvComPtr<INvAudioSamples> f32 = MakeBlock(NV_SAMPLEFMT_FLT, 2, 64, Sine);
    ASSERT_EQ(custom.Render(f32.Get(), &out), NV_NOERROR);
    EXPECT_EQ(renderer->given.Get(), f32.Get());
}

TEST(AudioCustomEffect, EmptyFormatListGetsTheInputItself)
{
    for (int32_t format : {NV_SAMPLEFMT_U8, NV_SAMPLEFMT_S16, NV_SAMPLEFMT_DBLP}) {
        SCustom custom;
        CNvComPtr<CRecordingRenderer> renderer = custom.Install({});
        CNvComPtr<INvAudioSamples> in = MakeBlock(format, 2, 128, Ramp);
        CNvComPtr<INvAudioSamples> out;
        ASSERT_EQ(custom.Render(in.Get(), &out), NV_NOERROR);
        EXPECT_EQ(renderer->given.Get(), in.Get());
        ASSERT_TRUE(out);
        EXPECT_NE(out.Get(), in.Get());
        // The time values of the settings, whatever they hold.
        int64_t times[3] = {};
        custom.settings->GetTimes(&times[0], &times[1], &times[2]);
        EXPECT_EQ(renderer->times[0], times[0]);
        EXPECT_EQ(renderer->times[1], times[1]);
        EXPECT_EQ(renderer->times[2], times[2]);
    }
}

TEST(AudioCustomEffect, FailingRendererPassesTheInputAndSucceeds)
{
    SCustom custom;
    CNvComPtr<CRecordingRenderer> renderer = custom.Install({}, NV_E_FAIL);
    CNvComPtr<INvAudioSamples> in = MakeBlock(NV_SAMPLEFMT_FLT, 2, 128, Ramp);
    CNvComPtr<INvAudioSamples> out;
    EXPECT_EQ(custom.Render(in.Get(), &out), NV_NOERROR);
    EXPECT_EQ(out.Get(), in.Get());
    EXPECT_EQ(renderer->renders, 1);
    // With a conversion, the converted block it was given passes.
    SCustom converting;
    renderer = converting.Install({NV_SAMPLEFMT_FLTP}, NV_E_INVALID_ARGUMENT);
    CNvComPtr<INvAudioSamples> s16 = MakeBlock(NV_SAMPLEFMT_S16, 2, 128, Ramp);
    EXPECT_EQ(converting.Render(s16.Get(), &out), NV_NOERROR);
    EXPECT_EQ(out.Get(), renderer->given.Get());
    EXPECT_EQ(out->GetSampleFormat(), NV_SAMPLEFMT_FLTP);
}

TEST(AudioCustomEffect, WithoutARendererTheRenderFails)
{
    SCustom custom;
    CNvComPtr<INvAudioSamples> in = MakeBlock(NV_SAMPLEFMT_FLT, 2, 64, Sine);
    CNvComPtr<INvAudioSamples> out;
    EXPECT_EQ(custom.Render(in.Get(), &out), NV_E_FAIL);
    EXPECT_FALSE(out);
    // A context of another effect has no renderer face.
    CNvComPtr<INvAudioEffect> echo = MakeEffect("audio_echo");
    CNvComPtr<INvEffectContext> other = MakeContext(echo.Get());
    EXPECT_EQ(custom.Render(in.Get(), &out, other.Get()), NV_E_FAIL);
    // Cleared with null, it fails again.
    custom.Install({});
    EXPECT_EQ(custom.Render(in.Get(), &out), NV_NOERROR);
    custom.Face()->SetRenderer(nullptr);
    EXPECT_EQ(custom.Render(in.Get(), &out), NV_E_FAIL);
}

TEST(AudioCustomEffect, FlushGoesToTheRenderer)
{
    SCustom custom;
    CNvComPtr<INvAudioSamples> tail;
    EXPECT_EQ(custom.effect->Flush(custom.context.Get(), 5, tail.ReleaseAndGetAddressOf()), NV_NOERROR);
    EXPECT_FALSE(tail);
    CNvComPtr<CRecordingRenderer> renderer = custom.Install({});
    EXPECT_EQ(custom.effect->Flush(custom.context.Get(), 5, tail.ReleaseAndGetAddressOf()), NV_NOERROR);
    ASSERT_TRUE(tail);
    EXPECT_EQ(tail->GetMaxSampleCount(), 7);
    EXPECT_EQ(renderer->flushValue, 5);
    // A reset keeps the renderer.
    custom.context->Reset();
    CNvComPtr<INvCustomAudioEffectRenderer> kept;
    custom.Face()->GetRenderer(kept.ReleaseAndGetAddressOf());
    EXPECT_EQ(kept.Get(), static_cast<INvCustomAudioEffectRenderer*>(renderer.Get()));
}

TEST(AudioCustomEffect, ContextHoldsOneReferenceToItsRenderer)
{
    const int before = g_liveRenderers.load();
    {
        SCustom custom;
        custom.Install({}); // the test's reference goes at once: the context keeps it alive
        EXPECT_EQ(g_liveRenderers.load(), before + 1);
        custom.Install({}); // replacing releases the first
        EXPECT_EQ(g_liveRenderers.load(), before + 1);
        custom.Face()->GetRenderer(nullptr); // nothing happens with a null out
    }
    EXPECT_EQ(g_liveRenderers.load(), before); // released with the context
}

// The host replaces the renderer from its own thread while the audio thread renders blocks: each
// render keeps the renderer it started with alive until it is done.
TEST(AudioCustomEffect, RendererReplacedFromAnotherThreadWhileBlocksRender)
{
    SCustom custom;
    custom.Install({});
    CNvComPtr<INvAudioSamples> in = MakeBlock(NV_SAMPLEFMT_FLT, 2, 256, Sine);
    {
        CNvComPtr<INvAudioSamples> warm;
        ASSERT_EQ(custom.Render(in.Get(), &warm), NV_NOERROR); // prepares the instance once
    }
    std::atomic<bool> done{false};
    std::thread host([&] {
        while (!done.load()) {
            auto renderer = CNvComPtr<CRecordingRenderer>::Adopt(new CRecordingRenderer({}, NV_NOERROR));
            renderer->slow = true;
            custom.Face()->SetRenderer(renderer.Get());
            renderer.Reset(); // the context's reference is now the only one
            std::this_thread::sleep_for(std::chrono::microseconds(100));
        }
        custom.Face()->SetRenderer(nullptr);
    });
    int rendered = 0;
    for (int k = 0; k < 400; ++k) {
        CNvComPtr<INvAudioSamples> out;
        const NvResult result = custom.Render(in.Get(), &out);
        if (result == NV_NOERROR) {
            ASSERT_TRUE(out);
            ++rendered;
        }
    }
    done = true;
    host.join();
    EXPECT_GT(rendered, 0);
}
