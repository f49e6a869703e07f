// The audio effect base, the registry, the resource manager and the render entry that converts
// inputs: validation messages, format negotiation and pass-through.

#include "engine/effects/nv_audio_effect_registry.h"
#include "engine/effects/nv_audio_effect_resource_manager.h"
#include "engine/effects/nv_base_audio_effect.h"
#include "engine/effects/nv_base_effect_descriptor.h"
#include "engine/effects/nv_effect_context.h"
#include "engine/foundation/nv_result.h"
#include "tests/engine/audio/audio_test_support.h"
#include "tests/support/capture_stderr.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

using namespace vantrel::test;

namespace {

// Accepts float only, mono or stereo, two to three inputs; records what it was given.
class CProbeDesc : public CNvBaseEffectDescriptor
{
public:
    using CNvBaseEffectDescriptor::CNvBaseEffectDescriptor;

protected:
    // A null settings object is therefore refused with NV_E_NULL_POINTER before RenderEffect or
    // IsPassThrough is reached, so neither of them has to check for it.
    uint32_t GetEffectFlags() override { return NV_AUDIO_EFFECT_FLAG_SETTINGS_REQUIRED; }
    // Both limits are inclusive: one to three inputs are taken, and the validation cases with zero
    // and four inputs lie just outside on either side.
    int32_t GetMinInputCount() override { return 1; }
    int32_t GetMaxInputCount() override { return 3; }
    // Parameter 100 is the switch that IsPassThrough reads. A test that leaves it alone gets a
    // real render; one that sets it to 1.0 gets its first input back.
    void DefineParams() override { DefineFloatParam(100, 0, 0, 1); }
};

// Records calls in static members, because the tests hold the effect only as an INvAudioEffect and
// cannot reach its fields. All instances, including those of derived classes, share these values,
// and they are plain variables, so probes must not render on several threads at once.
class CProbeEffect : public CNvBaseAudioEffect
{
public:
    static int s_renders;
    static int s_initRenderers;
    // What InitRenderer answers next. Set it after MakeProbe, which puts it back to success.
    static NvResult s_initResult;
    // Describes the latest render only, since RenderEffect clears it before filling it.
    static std::vector<std::pair<int32_t, int32_t>> s_seen; // (format, channels) per input

protected:
    // With a single entry, the render entry has just one conversion target, while a direct Render
    // call refuses every other format.
    void AppendSupportedSampleFormats(CNvVector<int32_t>* formats) override
    {
        formats->append(NV_SAMPLEFMT_FLT);
    }
    void AppendSupportedChannelCounts(CNvVector<int32_t>* counts) override
    {
        // The order matters: an unlisted channel count is converted to the last entry, so six
        // channels become stereo. With the two lines swapped they would become mono and the
        // conversion test would fail. Mono input is listed and stays mono.
        counts->append(1);
        counts->append(2);
    }
    // The index is written only together with a true answer; on false it keeps whatever the caller
    // had in it.
    bool IsPassThrough(INvAudioSamples* const*, int32_t, INvEffectSettings* settings, int32_t* index) override
    {
        if (settings->GetFloatParam(100) != 1.0)
            return false;
        *index = 0;
        return true;
    }
    NvResult InitRenderer() override
    {
        // Counted before the result is returned, so failed attempts count as well as the
        // successful one.
        ++s_initRenderers;
        return s_initResult;
    }
    // The output is input 0 with one more reference, which the caller has to release. No samples
    // are allocated or changed, so any difference between the output and the test's block comes
    // from the conversion done before this call.
    NvResult RenderEffect(INvAudioSamples* const* inputs, int32_t count, INvEffectSettings*,
                          INvEffectContext*, int32_t, INvAudioSamples** output) override
    {
        ++s_renders;
        s_seen.clear();
        for (int32_t i = 0; i < count; ++i)
            s_seen.emplace_back(inputs[i]->GetSampleFormat(), inputs[i]->GetChannelCount());
        // Hands on what it was given, so the conversion's values can be checked.
        inputs[0]->AddRef();
        *output = inputs[0];
        return NV_NOERROR;
    }
};
int CProbeEffect::s_renders = 0;
int CProbeEffect::s_initRenderers = 0;
NvResult CProbeEffect::s_initResult = NV_NOERROR;
std::vector<std::pair<int32_t, int32_t>> CProbeEffect::s_seen;

// Creates the probe and resets the shared counters and the init result, so that nothing carries
// over from an earlier test. Making a second probe also zeroes the counts of the first. s_seen is
// left alone, as each render replaces it.
CNvComPtr<INvAudioEffect> MakeProbe()
{
    CNvComPtr<INvAudioEffect> effect;
    // The name given here is the one expected at the end of the validation messages, as in "audio
    // effect=probe".
    NvCreateAudioEffectOf<CProbeDesc, CProbeEffect>("probe", HostAllocator().Get(),
                                                    effect.ReleaseAndGetAddressOf());
    CProbeEffect::s_renders = 0;
    CProbeEffect::s_initRenderers = 0;
    CProbeEffect::s_initResult = NV_NOERROR;
    return effect;
}

// The table is registered first because the manager can make its copier and mixer only while their
// names are known; without it both requests end in NV_E_NOT_FOUND.
CNvComPtr<INvAudioEffectResourceManager> MakeManager()
{
    RegisterAudioEffects();
    CNvComPtr<INvAudioEffectResourceManager> manager;
    NvCreateAudioEffectResourceManager(HostAllocator().Get(), manager.ReleaseAndGetAddressOf());
    return manager;
}

// The defaults of 16 frames at 48000 Hz are the common ground of the validation cases, which then
// change one property at a time.
CNvComPtr<INvAudioSamples> Block(int32_t format, int channels, int frames = 16, int rate = 48000)
{
    return MakeBlock(format, channels, frames, Sine, rate);
}

} // namespace

TEST(AudioEffectRegistry, CreatesMembersByNameAndRefusesOthers)
{
    RegisterAudioEffects();
    const CNvList<CNvByteArray> names = NvAudioEffectNames();
    for (const char* name : {"audio_copier", "audio_fading", "audio_mixer", "audio_volume"})
        EXPECT_TRUE(names.contains(name)) << name;
    EXPECT_TRUE(std::is_sorted(names.begin(), names.end()));

    CNvComPtr<INvAudioEffect> effect;
    EXPECT_EQ(NvCreateAudioEffect("no such effect", HostAllocator().Get(), effect.ReleaseAndGetAddressOf()),
              NV_E_NOT_FOUND);
    EXPECT_FALSE(effect);
    // The name is a known one in this call and the next, so the refusal can only come from the
    // null argument.
    EXPECT_EQ(NvCreateAudioEffect("audio_mixer", nullptr, effect.ReleaseAndGetAddressOf()),
              NV_E_NULL_POINTER);
    EXPECT_EQ(NvCreateAudioEffect("audio_mixer", HostAllocator().Get(), nullptr), NV_E_NULL_POINTER);

    INvEffectDescriptor* descriptor = nullptr;
    EXPECT_EQ(NvCreateAudioEffectDescriptor(nullptr, &descriptor), NV_E_NULL_POINTER);
    // Lookup goes by the exact registered key; another spelling of the same words is not found.
    EXPECT_EQ(NvCreateAudioEffectDescriptor("Audio Fading", &descriptor), NV_E_NOT_FOUND);
    ASSERT_EQ(NvCreateAudioEffectDescriptor("audio_fading", &descriptor), NV_NOERROR);
    // Adopt takes over the reference that the create call handed out, without adding another, so
    // it is released at the end of the test.
    CNvComPtr<INvEffectDescriptor> held = CNvComPtr<INvEffectDescriptor>::Adopt(descriptor);
    EXPECT_FALSE(held->IsVideoEffect());
    SNvEffectInfo info;
    held->GetEffectInfo(&info);
    EXPECT_EQ(info.name, "audio_fading");
    EXPECT_EQ(info.progressParamId, 100);
}

TEST(AudioEffectRegistry, MembersDescribeThemselvesAsTheirTableRows)
{
    // One member's expected description. The formats and channel counts are written as plain
    // numbers and in the order the effect must list them.
    struct SRow
    {
        const char* name;
        uint32_t flags;
        int32_t minInputs, maxInputs;
        std::vector<int32_t> formats, channels;
    };
    const SRow rows[] = {
        {"audio_copier", 1, 1, 1, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9}, {1, 2}},
        {"audio_mixer", 1, 1, 512, {1, 3}, {2}},
        {"audio_fading", 1, 2, 2, {1, 3, 8}, {2}},
        {"audio_volume", 1, 1, 1, {}, {}},
    };
    for (const SRow& row : rows) {
        SCOPED_TRACE(row.name);
        CNvComPtr<INvAudioEffect> effect = MakeEffect(row.name);
        ASSERT_TRUE(effect);
        SNvEffectInfo info;
        ASSERT_EQ(effect->GetEffectInfo(&info), NV_NOERROR);
        EXPECT_EQ(info.flags, row.flags);
        EXPECT_EQ(info.minInputCount, row.minInputs);
        EXPECT_EQ(info.maxInputCount, row.maxInputs);
        CNvVector<int32_t> formats, channels;
        effect->GetSupportedSampleFormats(&formats);
        effect->GetSupportedChannelCounts(&channels);
        // Compared element by element, order included, because conversion picks the first listed
        // format and the last listed channel count. The same entries in another order would change
        // what a member is given.
        EXPECT_EQ(std::vector<int32_t>(formats.begin(), formats.end()), row.formats);
        EXPECT_EQ(std::vector<int32_t>(channels.begin(), channels.end()), row.channels);
        // A non-null start value shows that the call itself writes null when it fails. The pointer
        // is only compared, never followed.
        INvEffectContext* context = reinterpret_cast<INvEffectContext*>(1);
        EXPECT_EQ(effect->CreateEffectContext(&context), NV_E_NOT_IMPLEMENTED);
        EXPECT_EQ(context, nullptr);
    }
}

TEST(AudioEffectValidation, RefusesBadInputsWithOneMessageEach)
{
    CNvComPtr<INvAudioEffect> probe = MakeProbe();
    CNvComPtr<INvEffectSettings> settings = MakeSettings(probe.Get());
    CNvComPtr<INvAudioSamples> a = Block(NV_SAMPLEFMT_FLT, 2);
    // One refused call: what is passed, the result expected and the text that must be logged. A
    // null message means that nothing at all may be logged.
    struct SCase
    {
        const char* name;
        std::vector<CNvComPtr<INvAudioSamples>> inputs;
        bool nullArray;
        bool withSettings;
        NvResult result;
        const char* message;
    };
    // Each case breaks one rule against block a, which is stereo float with 16 frames at 48000 Hz.
    // The number in a message is the position of the offending input, counted from zero: the
    // 15-frame block is third, so its message says 2.
    const SCase cases[] = {
        {"no input", {}, false, true, NV_E_INVALID_ARGUMENT, "Invalid input samples number!"},
        {"four inputs", {a, a, a, a}, false, true, NV_E_INVALID_ARGUMENT, "Invalid input samples number!"},
        {"null array", {a}, true, true, NV_E_NULL_POINTER, nullptr},
        {"null input",
         {a, nullptr},
         false,
         true,
         NV_E_INVALID_ARGUMENT,
         "The 1th input samples is null! audio effect=probe"},
        {"format not listed",
         {Block(NV_SAMPLEFMT_S16, 2)},
         false,
         true,
         NV_E_INVALID_ARGUMENT,
         "The 0th input samples' audio sample format is not supported! audio effect=probe"},
        {"rate",
         {a, Block(NV_SAMPLEFMT_FLT, 2, 16, 44100)},
         false,
         true,
         NV_E_INVALID_ARGUMENT,
         "The 1th input samples' sample rate is not matching! audio effect=probe"},
        {"sample count",
         {a, a, Block(NV_SAMPLEFMT_FLT, 2, 15)},
         false,
         true,
         NV_E_INVALID_ARGUMENT,
         "The 2th input samples' sample count is not matching! audio effect=probe"},
        {"channels",
         {a, Block(NV_SAMPLEFMT_FLT, 1)},
         false,
         true,
         NV_E_INVALID_ARGUMENT,
         "The 1th input samples' channel count is not matching! audio effect=probe"},
        {"settings",
         {a},
         false,
         false,
         NV_E_NULL_POINTER,
         "Effect settings object is missing! audio effect=probe"},
    };
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Borrowed pointers without references of their own; the case's smart pointers keep the
        // blocks alive during the call.
        std::vector<INvAudioSamples*> raw;
        for (const auto& input : c.inputs)
            raw.push_back(input.Get());
        CapturedStderr captured;
        INvAudioSamples* out = reinterpret_cast<INvAudioSamples*>(1);
        // The null array case still passes a count of 1, so the pointer is what is refused. In the
        // case without inputs data() may itself be null, yet NV_E_INVALID_ARGUMENT is expected, so
        // the count has to be checked before the array.
        EXPECT_EQ(probe->Render(c.nullArray ? nullptr : raw.data(), int32_t(raw.size()),
                                c.withSettings ? settings.Get() : nullptr, nullptr, 0, &out),
                  c.result);
        EXPECT_EQ(out, nullptr);
        const QByteArray log = captured.Take();
        if (c.message)
            EXPECT_TRUE(log.contains(c.message)) << log.constData();
        else
            EXPECT_TRUE(log.isEmpty()) << log.constData();
    }
    // None of the refused calls got as far as RenderEffect.
    EXPECT_EQ(CProbeEffect::s_renders, 0);
    // Everything is wrong here at once. A count of zero alone would give NV_E_INVALID_ARGUMENT, so
    // this result shows that the output pointer is checked before the count.
    EXPECT_EQ(probe->Render(nullptr, 0, nullptr, nullptr, 0, nullptr), NV_E_NULL_POINTER);
}

TEST(AudioEffectValidation, RendererInitialisesOnceAndRetriesAfterAFailure)
{
    CNvComPtr<INvAudioEffect> probe = MakeProbe();
    CNvComPtr<INvEffectSettings> settings = MakeSettings(probe.Get());
    CNvComPtr<INvAudioSamples> a = Block(NV_SAMPLEFMT_FLT, 2);
    INvAudioSamples* inputs[1] = {a.Get()};
    CNvComPtr<INvAudioSamples> out;
    // Has to follow MakeProbe, which would otherwise set it back to success.
    CProbeEffect::s_initResult = NV_E_FAIL;
    {
        CapturedStderr captured;
        EXPECT_EQ(probe->Render(inputs, 1, settings.Get(), nullptr, 0, out.ReleaseAndGetAddressOf()),
                  NV_E_FAIL);
        EXPECT_TRUE(captured.Take().contains("InitRenderer() failed for audio effect probe"));
    }
    CProbeEffect::s_initResult = NV_NOERROR;
    EXPECT_EQ(probe->Render(inputs, 1, settings.Get(), nullptr, 0, out.ReleaseAndGetAddressOf()), NV_NOERROR);
    EXPECT_EQ(probe->Render(inputs, 1, settings.Get(), nullptr, 0, out.ReleaseAndGetAddressOf()), NV_NOERROR);
    // Three calls, two attempts: the first failed, the second succeeded, and the third found the
    // renderer ready. Only the last two went on to render.
    EXPECT_EQ(CProbeEffect::s_initRenderers, 2);
    EXPECT_EQ(CProbeEffect::s_renders, 2);
}

TEST(AudioEffectValidation, PassThroughQueryChecksCountsNullsAndSettings)
{
    CNvComPtr<INvAudioEffect> probe = MakeProbe();
    CNvComPtr<INvEffectSettings> settings = MakeSettings(probe.Get());
    // With the switch on, the probe itself would answer yes, so each false below comes from the
    // checks made before it is asked.
    settings->SetFloatParam(100, 1.0);
    CNvComPtr<INvAudioSamples> a = Block(NV_SAMPLEFMT_FLT, 2);
    // Four valid entries, so that the call with a count of 4 fails for its count and not for a
    // null input.
    INvAudioSamples* inputs[4] = {a.Get(), a.Get(), a.Get(), a.Get()};
    // Starts at a value other than 0, so the check below proves that the index was written.
    int32_t index = 5;
    EXPECT_TRUE(probe->QueryPassThroughInput(inputs, 1, settings.Get(), nullptr, &index));
    EXPECT_EQ(index, 0);
    CapturedStderr captured;
    EXPECT_FALSE(probe->QueryPassThroughInput(inputs, 4, settings.Get(), nullptr, &index));
    EXPECT_TRUE(captured.Take().contains("Invalid input samples number!"));
    EXPECT_FALSE(probe->QueryPassThroughInput(inputs, 1, nullptr, nullptr, &index));
    EXPECT_TRUE(captured.Take().contains("Effect settings object is missing! audio effect=probe"));
    EXPECT_FALSE(probe->QueryPassThroughInput(nullptr, 1, settings.Get(), nullptr, &index));
    EXPECT_FALSE(probe->QueryPassThroughInput(inputs, 1, settings.Get(), nullptr, nullptr));
}

TEST(AudioRender, ConvertsToTheFirstListedFormatAndTheLastListedChannelCount)
{
    CNvComPtr<INvAudioEffectResourceManager> manager = MakeManager();
    CNvComPtr<INvAudioEffect> probe = MakeProbe();
    CNvComPtr<INvEffectSettings> settings = MakeSettings(probe.Get());
    struct SCase
    {
        // The formats and channel counts of two inputs, and the one pair that both must have when
        // they reach the probe.
        int32_t format0, channels0, format1, channels1;
        std::pair<int32_t, int32_t> target;
    };
    // In the third row input 0 is already float mono and sets the target, so the planar 16-bit
    // stereo block beside it is brought to float mono too, although stereo is listed.
    const SCase cases[] = {
        {NV_SAMPLEFMT_S16, 2, NV_SAMPLEFMT_S16, 2, {NV_SAMPLEFMT_FLT, 2}},  // format not listed
        {NV_SAMPLEFMT_FLT, 6, NV_SAMPLEFMT_FLT, 6, {NV_SAMPLEFMT_FLT, 2}},  // six channels → last listed
        {NV_SAMPLEFMT_FLT, 1, NV_SAMPLEFMT_S16P, 2, {NV_SAMPLEFMT_FLT, 1}}, // later inputs follow input 0
        {NV_SAMPLEFMT_DBLP, 1, NV_SAMPLEFMT_FLT, 1, {NV_SAMPLEFMT_FLT, 1}},
    };
    for (const SCase& c : cases) {
        SCOPED_TRACE(testing::Message() << c.format0 << "/" << c.channels0);
        CNvComPtr<INvAudioSamples> in0 = Block(c.format0, c.channels0);
        CNvComPtr<INvAudioSamples> in1 = Block(c.format1, c.channels1);
        INvAudioSamples* inputs[2] = {in0.Get(), in1.Get()};
        CNvComPtr<INvAudioSamples> out;
        ASSERT_EQ(NvRenderAudioEffect(probe.Get(), manager.Get(), inputs, 2, settings.Get(), nullptr, 0,
                                      out.ReleaseAndGetAddressOf()),
                  NV_NOERROR);
        ASSERT_TRUE(out);
        // Two equal entries, one per input, so the comparison also checks that both inputs
        // arrived.
        const std::vector<std::pair<int32_t, int32_t>> expected(2, c.target);
        EXPECT_EQ(CProbeEffect::s_seen, expected);
    }
    // The converted values are the input's.
    CNvComPtr<INvAudioSamples> s16 = Block(NV_SAMPLEFMT_S16, 2);
    // The probe returns its first input, so the output is the converted block itself and can be
    // compared sample by sample with the 16-bit source.
    INvAudioSamples* one[1] = {s16.Get()};
    CNvComPtr<INvAudioSamples> out;
    ASSERT_EQ(NvRenderAudioEffect(probe.Get(), manager.Get(), one, 1, settings.Get(), nullptr, 0,
                                  out.ReleaseAndGetAddressOf()),
              NV_NOERROR);
    for (int f = 0; f < 16; ++f)
        for (int ch = 0; ch < 2; ++ch)
            EXPECT_NEAR(SampleAt(out.Get(), f, ch), SampleAt(s16.Get(), f, ch), 1e-6);
}

TEST(AudioRender, PassThroughHandsTheInputItselfOn)
{
    CNvComPtr<INvAudioEffectResourceManager> manager = MakeManager();
    CNvComPtr<INvAudioEffect> probe = MakeProbe();
    CNvComPtr<INvEffectSettings> settings = MakeSettings(probe.Get());
    settings->SetFloatParam(100, 1.0);
    // The probe does not list this format. Getting the same object back therefore shows that
    // pass-through is settled before any conversion.
    CNvComPtr<INvAudioSamples> in = Block(NV_SAMPLEFMT_S16, 2);
    INvAudioSamples* inputs[1] = {in.Get()};
    INvAudioSamples* out = nullptr;
    ASSERT_EQ(NvRenderAudioEffect(probe.Get(), manager.Get(), inputs, 1, settings.Get(), nullptr, 0, &out),
              NV_NOERROR);
    EXPECT_EQ(out, in.Get());
    EXPECT_EQ(CProbeEffect::s_renders, 0);
    // The output carries a reference of its own, apart from the one held by in. It was received in
    // a raw pointer, so it has to be released by hand.
    out->Release();
}

TEST(AudioRender, RefusesBadArgumentsBeforeTouchingTheEffect)
{
    CNvComPtr<INvAudioEffectResourceManager> manager = MakeManager();
    CNvComPtr<INvAudioEffect> probe = MakeProbe();
    CNvComPtr<INvEffectSettings> settings = MakeSettings(probe.Get());
    CNvComPtr<INvAudioSamples> in = Block(NV_SAMPLEFMT_FLT, 2);
    // One more than 512, the largest input count in the member table. The probe would refuse 513
    // inputs with the same result code, but it would log a message, so the empty log is what tells
    // the two refusals apart.
    std::vector<INvAudioSamples*> many(513, in.Get());
    INvAudioSamples* out = reinterpret_cast<INvAudioSamples*>(1);
    CapturedStderr captured;
    EXPECT_EQ(
        NvRenderAudioEffect(probe.Get(), manager.Get(), many.data(), 513, settings.Get(), nullptr, 0, &out),
        NV_E_INVALID_ARGUMENT);
    EXPECT_EQ(out, nullptr);
    EXPECT_TRUE(captured.Take().isEmpty()); // refused before the effect's own checks ran
    EXPECT_EQ(NvRenderAudioEffect(nullptr, manager.Get(), many.data(), 1, settings.Get(), nullptr, 0, &out),
              NV_E_NULL_POINTER);
    EXPECT_EQ(NvRenderAudioEffect(probe.Get(), nullptr, many.data(), 1, settings.Get(), nullptr, 0, &out),
              NV_E_NULL_POINTER);
    EXPECT_EQ(
        NvRenderAudioEffect(probe.Get(), manager.Get(), many.data(), 1, settings.Get(), nullptr, 0, nullptr),
        NV_E_NULL_POINTER);
    // A missing input array with a positive count is refused rather than read.
    EXPECT_EQ(NvRenderAudioEffect(probe.Get(), manager.Get(), nullptr, 2, settings.Get(), nullptr, 0, &out),
              NV_E_NULL_POINTER);
    // The probe's counter is still zero after all the refused calls.
    EXPECT_EQ(CProbeEffect::s_renders, 0);
}

TEST(AudioEffectResourceManager, KeepsOneCopierAndOneMixer)
{
    CNvComPtr<INvAudioEffectResourceManager> manager = MakeManager();
    CNvComPtr<INvAudioEffect> copier1, copier2, mixer;
    ASSERT_EQ(manager->GetAudioCopier(copier1.ReleaseAndGetAddressOf()), NV_NOERROR);
    ASSERT_EQ(manager->GetAudioCopier(copier2.ReleaseAndGetAddressOf()), NV_NOERROR);
    ASSERT_EQ(manager->GetAudioMixer(mixer.ReleaseAndGetAddressOf()), NV_NOERROR);
    // Both requests must yield the same object, not two equal effects.
    EXPECT_EQ(copier1, copier2);
    SNvEffectInfo info;
    copier1->GetEffectInfo(&info);
    EXPECT_EQ(info.name, "audio_copier");
    mixer->GetEffectInfo(&info);
    EXPECT_EQ(info.name, "audio_mixer");
    EXPECT_EQ(manager->GetAudioCopier(nullptr), NV_E_NULL_POINTER);
    CNvComPtr<INvAudioSamplesAllocator> allocator;
    ASSERT_EQ(manager->GetAllocator(allocator.ReleaseAndGetAddressOf()), NV_NOERROR);
    EXPECT_TRUE(allocator);
    // This has to stay last: ReleaseAndGetAddressOf gives up the manager held so far before the
    // call is made, and the refused call provides no new one.
    EXPECT_EQ(NvCreateAudioEffectResourceManager(nullptr, manager.ReleaseAndGetAddressOf()),
              NV_E_NULL_POINTER);
}

namespace {

// Needs a context; hands out a marker block on flush.
class CContextProbeDesc : public CProbeDesc
{
public:
    using CProbeDesc::CProbeDesc;

protected:
    uint32_t GetEffectFlags() override
    {
        // Both flags are set, so the test passes settings in every Render call and leaves out only
        // the context when it wants the refusal.
        return NV_AUDIO_EFFECT_FLAG_SETTINGS_REQUIRED | NV_AUDIO_EFFECT_FLAG_CONTEXT_REQUIRED;
    }
    // Reached through CreateEffectContext on the effect, which is how the test gets its context.
    NvResult MakeEffectContext(CNvBaseEffectContext** context) override
    {
        *context = new CNvBaseEffectContext(this);
        return NV_NOERROR;
    }
};

// Renders exactly as CProbeEffect does and shares its static counters; only the flush is added.
// MakeProbe does not create this type, so the test builds it directly.
class CContextProbeEffect : public CProbeEffect
{
public:
    static int s_flushArgument;

protected:
    // Returns nothing, so a member reports a flushed block only through the output pointer.
    void FlushEffect(INvEffectContext*, int32_t argument, INvAudioSamples** output) override
    {
        s_flushArgument = argument;
        // The test only checks that a block came back, so the size of 8 stereo frames has no
        // further meaning.
        AllocateOutput(NV_SAMPLEFMT_FLT, 48000, 8, 2, output);
    }
};
int CContextProbeEffect::s_flushArgument = 0;

} // namespace

TEST(AudioEffectValidation, ContextRequiredEffectsNeedOneToRenderAndFlush)
{
    CNvComPtr<INvAudioEffect> effect;
    // The extra parentheses are needed because the comma between the template arguments would
    // otherwise split the macro's argument in two.
    ASSERT_EQ((NvCreateAudioEffectOf<CContextProbeDesc, CContextProbeEffect>(
                  "ctxprobe", HostAllocator().Get(), effect.ReleaseAndGetAddressOf())),
              NV_NOERROR);
    CNvComPtr<INvEffectSettings> settings = MakeSettings(effect.Get());
    CNvComPtr<INvAudioSamples> a = Block(NV_SAMPLEFMT_FLT, 2);
    INvAudioSamples* inputs[1] = {a.Get()};
    CNvComPtr<INvAudioSamples> out;
    {
        CapturedStderr captured;
        EXPECT_EQ(effect->Render(inputs, 1, settings.Get(), nullptr, 0, out.ReleaseAndGetAddressOf()),
                  NV_E_NULL_POINTER);
        EXPECT_TRUE(captured.Take().contains("Effect context object is missing! audio effect=ctxprobe"));
    }
    CNvComPtr<INvEffectContext> context;
    ASSERT_EQ(effect->CreateEffectContext(context.ReleaseAndGetAddressOf()), NV_NOERROR);
    ASSERT_TRUE(context);
    EXPECT_EQ(effect->Render(inputs, 1, settings.Get(), context.Get(), 0, out.ReleaseAndGetAddressOf()),
              NV_NOERROR);

    // Flush reaches the member only with a context, and passes the argument through.
    EXPECT_EQ(effect->Flush(nullptr, 7, out.ReleaseAndGetAddressOf()), NV_NOERROR);
    // The block from the render above was released when its address was taken for the flush, so an
    // empty pointer here means that the flush produced nothing.
    EXPECT_FALSE(out);
    EXPECT_EQ(effect->Flush(context.Get(), 7, out.ReleaseAndGetAddressOf()), NV_NOERROR);
    EXPECT_TRUE(out);
    EXPECT_EQ(CContextProbeEffect::s_flushArgument, 7);
    // Unlike Render, Flush does not treat a null output pointer as an error.
    EXPECT_EQ(effect->Flush(context.Get(), 7, nullptr), NV_NOERROR);
}

TEST(AudioEffectResourceManager, ReportsAMissingCopierOrMixer)
{
    // Without the table no member can be made; the manager says so and hands out nothing.
    NvInstallAudioEffectTable(nullptr, 0);
    // The manager can be created without a table, because it looks for its effects only when they
    // are asked for.
    CNvComPtr<INvAudioEffectResourceManager> manager;
    NvCreateAudioEffectResourceManager(HostAllocator().Get(), manager.ReleaseAndGetAddressOf());
    CNvComPtr<INvAudioEffect> copier, mixer;
    CapturedStderr captured;
    EXPECT_EQ(manager->GetAudioCopier(copier.ReleaseAndGetAddressOf()), NV_E_NOT_FOUND);
    EXPECT_EQ(manager->GetAudioMixer(mixer.ReleaseAndGetAddressOf()), NV_E_NOT_FOUND);
    const QByteArray log = captured.Take();
    EXPECT_TRUE(log.contains("Failed to created audio copier effect!"));
    EXPECT_TRUE(log.contains("Failed to created audio mixer effect!"));
    EXPECT_FALSE(copier);
    // Puts the table back, which later tests in the same process rely on. The same manager then
    // succeeds, so an earlier failure is not remembered.
    RegisterAudioEffects();
    EXPECT_EQ(manager->GetAudioCopier(copier.ReleaseAndGetAddressOf()), NV_NOERROR);
    EXPECT_TRUE(copier);
}

TEST(AudioEffectRegistry, ThreadsCreatingEffectsAtOnceShareOneMap)
{
    // A table installed anew is mapped on first use, here by several threads at the same time.
    NvInstallAudioEffectTable(nullptr, 0);
    // Nothing may look up a name between this line and the start of the threads, or the map would
    // already exist and the test would no longer exercise its concurrent creation.
    RegisterAudioEffects();
    std::vector<std::thread> threads;
    std::atomic<int> created{0};
    for (int t = 0; t < 4; ++t) {
        // The thread number is captured by value because the loop changes it while threads run.
        // The counter can be captured by reference since all threads are joined before it goes out
        // of scope.
        threads.emplace_back([&created, t] {
            const char* names[] = {"audio_copier", "audio_mixer", "audio_fading", "audio_volume"};
            CNvComPtr<INvAudioSamplesAllocator> allocator = HostAllocator();
            for (int i = 0; i < 25; ++i) {
                // Each thread starts at a different name: thread 0 with audio_copier, thread 1
                // with audio_mixer, and so on round the four. Different members are thus requested
                // while the map is first being built.
                CNvComPtr<INvAudioEffect> effect;
                if (NvCreateAudioEffect(names[(i + t) % 4], allocator.Get(),
                                        effect.ReleaseAndGetAddressOf()) == NV_NOERROR &&
                    effect)
                    ++created;
            }
        });
    }
    for (std::thread& thread : threads)
        thread.join();
    // Four threads with 25 effects each; a single failed or empty creation makes the sum fall
    // short.
    EXPECT_EQ(created.load(), 100);
}
