#include "engine/audio/nv_audio_soundtouch.h"

#include "engine/effects/nv_effect_settings.h"
#include "engine/foundation/nv_log.h"
#include "engine/media/frames/nv_audio_samples.h"

#include <SoundTouch.h>

#include <algorithm>
#include <cmath>

static_assert(std::is_same<soundtouch::SAMPLETYPE, float>::value,
              "SoundTouch must be built for float samples");

CNvAudioSoundTouchContext::CNvAudioSoundTouchContext(INvEffectDescriptor* descriptor)
    : CNvBaseEffectContext(descriptor), processor(std::make_unique<soundtouch::SoundTouch>())
{
}

CNvAudioSoundTouchContext::~CNvAudioSoundTouchContext() = default;

bool CNvAudioSoundTouchContext::HoldsSamples() const
{
    return sampleRate != 0 && processor &&
           (processor->numSamples() > 0 || processor->numUnprocessedSamples() > 0);
}

void CNvAudioSoundTouchContext::ResetState()
{
    if (processor)
        processor->clear();
    sampleRate = 0;
    channelCount = 0;
    keepsTimeline = false;
    heldBack = 0.0;
    nominalOutput = 0.0;
    givenOutput = 0;
}

namespace {

// The time stretch plays each splice of its output at the input's own pace from where the splice
// starts, so at a tempo t its output runs ahead of the input's time line by (1 − t) of a splice at
// the splice's end and by half that on average (behind it above normal tempo). A slow clip would
// run out of input before its end and close on silence. The input is held back by that much (more
// below normal tempo, so that the last splice hardly runs past the input's end).
double TimelineLead(soundtouch::SoundTouch& processor, double tempo)
{
    const double splice = processor.getSetting(SETTING_NOMINAL_OUTPUT_SEQUENCE);
    return (1.0 - tempo) * splice * (tempo < 1.0 ? 0.75 : 0.5);
}

// The tempo that hands the processor the given one while it settles the difference between the
// input held back and the lead over about two splices, never more than half the tempo either way.
double SettlingTempo(soundtouch::SoundTouch& processor, double tempo, double heldBack)
{
    const double splice = std::max(1, processor.getSetting(SETTING_NOMINAL_OUTPUT_SEQUENCE));
    const double owed = TimelineLead(processor, tempo) - heldBack;
    return std::clamp(tempo - owed / (2.0 * splice), 0.5 * tempo, 1.5 * tempo);
}

} // namespace

void CNvAudioSoundTouchDesc::DefineParams()
{
    DefineFloatParam(NV_AUDIO_SOUNDTOUCH_TEMPO, 0.0, -95.0, 5000.0);
    DefineFloatParam(NV_AUDIO_SOUNDTOUCH_PITCH, 0.0, -60.0, 60.0);
    DefineFloatParam(NV_AUDIO_SOUNDTOUCH_RATE, 0.0, -95.0, 5000.0);
    DefineBoolParam(NV_AUDIO_SOUNDTOUCH_SPEECH, false);
    DefineBoolParam(NV_AUDIO_SOUNDTOUCH_TEMPO_ENABLED, true);
}

bool CNvAudioSoundTouch::IsPassThroughInContext(INvAudioSamples* const* /*inputs*/, int32_t /*count*/,
                                                INvEffectSettings* settings, INvEffectContext* context,
                                                int32_t* index)
{
    if (settings->GetFloatParam(NV_AUDIO_SOUNDTOUCH_TEMPO) != 0.0 ||
        settings->GetFloatParam(NV_AUDIO_SOUNDTOUCH_PITCH) != 0.0 ||
        settings->GetFloatParam(NV_AUDIO_SOUNDTOUCH_RATE) != 0.0)
        return false;
    // Passing the input on while the processor still holds earlier samples would drop them and
    // jump forward in time (a speed curve crossing 0 %): those samples go on through the processor.
    auto* state = dynamic_cast<CNvAudioSoundTouchContext*>(context);
    if (state && state->HoldsSamples())
        return false;
    *index = 0;
    return true;
}

NvResult CNvAudioSoundTouch::RenderEffect(INvAudioSamples* const* inputs, int32_t /*count*/,
                                          INvEffectSettings* settings, INvEffectContext* context,
                                          int32_t /*renderFlags*/, INvAudioSamples** output)
{
    INvAudioSamples* input = inputs[0];
    const int32_t rate = input->GetSampleRate();
    const int32_t frames = input->GetActualSampleCount();
    const int32_t channels = input->GetChannelCount();
    const bool tempoEnabled = settings->GetBoolParam(NV_AUDIO_SOUNDTOUCH_TEMPO_ENABLED);
    const double tempo = tempoEnabled ? settings->GetFloatParam(NV_AUDIO_SOUNDTOUCH_TEMPO) : 0.0;
    const double pitch = settings->GetFloatParam(NV_AUDIO_SOUNDTOUCH_PITCH);
    const double rateChange = settings->GetFloatParam(NV_AUDIO_SOUNDTOUCH_RATE);
    const bool speech = settings->GetBoolParam(NV_AUDIO_SOUNDTOUCH_SPEECH);

    auto* state = dynamic_cast<CNvAudioSoundTouchContext*>(context);
    if (!state || !state->processor || rate <= 0 || channels <= 0 || channels > 2)
        return NV_E_FAIL;

    if (state->sampleRate != 0) {
        if (state->sampleRate == rate && state->channelCount == channels) {
            state->processor->setRateChange(rateChange);
            state->processor->setTempoChange(tempo);
            if (state->keepsTimeline && rateChange != 0.0)
                state->keepsTimeline = false; // a rate change has no splice lead to settle
        } else {
            NvDebug() << "Incompatible change pitch context! Reinitialize";
            state->processor = std::make_unique<soundtouch::SoundTouch>();
            state->sampleRate = 0;
        }
    }
    soundtouch::SoundTouch& processor = *state->processor;
    if (state->sampleRate == 0) {
        processor.setSampleRate(uint32_t(rate));
        processor.setChannels(uint32_t(channels));
        processor.setTempoChange(tempo);
        processor.setPitchSemiTones(pitch);
        processor.setRateChange(rateChange);
        processor.setSetting(SETTING_USE_QUICKSEEK, 1);
        processor.setSetting(SETTING_USE_AA_FILTER, 0);
        if (speech) {
            processor.setSetting(SETTING_SEQUENCE_MS, 40);
            processor.setSetting(SETTING_SEEKWINDOW_MS, 15);
            processor.setSetting(SETTING_OVERLAP_MS, 8);
        }
        state->sampleRate = rate;
        state->channelCount = channels;
        state->keepsTimeline = pitch == 0.0 && rateChange == 0.0;
        // Not by silence ahead of the input: the stretch plays its first splice as it comes, so
        // that would be heard. The settling tempo holds the input back over the first splices.
        state->heldBack = 0.0;
        state->nominalOutput = 0.0;
        state->givenOutput = 0;
    }
    const double nominal = 1.0 + tempo / 100.0;

    SNvAudioSamplesPlanes in{};
    input->GetPlanes(&in);
    const float* data = reinterpret_cast<const float*>(in.planes[0]);
    // Put in a piece at a time, so that a long input settles as it goes rather than at one tempo.
    constexpr int32_t kSettlingPiece = 1024;
    for (int32_t done = 0; done < frames;) {
        const int32_t piece = state->keepsTimeline ? std::min(kSettlingPiece, frames - done) : frames - done;
        double settling = nominal;
        if (state->keepsTimeline) {
            settling = SettlingTempo(processor, nominal, state->heldBack);
            processor.setTempoChange((settling - 1.0) * 100.0);
        }
        const uint32_t before = processor.numSamples();
        processor.putSamples(data + size_t(done) * size_t(channels), uint32_t(piece));
        // Every frame made at the settling tempo took that much less input than the tempo asked.
        state->heldBack += (nominal - settling) * double(processor.numSamples() - before);
        state->nominalOutput += double(piece) / nominal;
        done += piece;
    }

    const uint32_t ready = processor.numSamples();
    if (ready == 0)
        return NV_NOERROR; // nothing complete yet: success without output
    CNvComPtr<INvAudioSamples> out;
    const NvResult result =
        AllocateOutput(NV_SAMPLEFMT_FLT, rate, int32_t(ready), channels, out.ReleaseAndGetAddressOf());
    if (NV_FAILED(result))
        return result; // the samples stay in the processor for the next render
    SNvAudioSamplesPlanes dst{};
    out->GetPlanes(&dst);
    const uint32_t received = processor.receiveSamples(reinterpret_cast<float*>(dst.planes[0]), ready);
    state->givenOutput += received;
    out->SetActualSampleCount(int32_t(received));
    *output = out.Detach();
    return NV_NOERROR;
}

void CNvAudioSoundTouch::FlushEffect(INvEffectContext* context, int32_t /*argument*/,
                                     INvAudioSamples** output)
{
    auto* state = dynamic_cast<CNvAudioSoundTouchContext*>(context);
    if (!state || !state->processor || state->sampleRate == 0)
        return;
    soundtouch::SoundTouch& processor = *state->processor;
    processor.flush();
    uint32_t ready = processor.numSamples();
    if (state->keepsTimeline) {
        // The input held back comes out as more output than the tempo asked for: the stream ends
        // where its tempo says, and the rest is let go.
        const int64_t owed = std::max<int64_t>(0, std::llround(state->nominalOutput) - state->givenOutput);
        ready = uint32_t(std::min<int64_t>(ready, owed));
    }
    // What is not handed out is let go with the stream.
    struct SDropRest
    {
        soundtouch::SoundTouch& processor;
        ~SDropRest() { processor.receiveSamples(processor.numSamples()); }
    } dropRest{processor};
    if (ready == 0)
        return;
    CNvComPtr<INvAudioSamples> out;
    if (!Allocator() ||
        NV_FAILED(Allocator()->AllocateAudioSamples(NV_SAMPLEFMT_FLT, state->sampleRate, int32_t(ready),
                                                    state->channelCount, out.ReleaseAndGetAddressOf())) ||
        !out)
        return;
    SNvAudioSamplesPlanes dst{};
    out->GetPlanes(&dst);
    const uint32_t received = processor.receiveSamples(reinterpret_cast<float*>(dst.planes[0]), ready);
    state->givenOutput += received;
    out->SetActualSampleCount(int32_t(received));
    *output = out.Detach();
}
