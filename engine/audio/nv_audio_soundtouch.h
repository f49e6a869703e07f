#pragma once
// "audio_soundtouch": tempo, pitch and playback-rate changes of interleaved float audio through the
// SoundTouch library, whose processor the stream's context owns. A render can give more or fewer
// samples than it was given, or none; the tail comes out through Flush. Clip speed changes that
// keep the pitch and the voice changers are built on it.

#include "engine/audio/nv_audio_float_effect.h"
#include "engine/effects/nv_effect_context.h"

#include <memory>

namespace soundtouch {
class SoundTouch;
}

enum ENvAudioSoundTouchParam : int32_t
{
    NV_AUDIO_SOUNDTOUCH_TEMPO = 100,         // tempo delta, %, −95..5000 (speed without pitch change)
    NV_AUDIO_SOUNDTOUCH_PITCH = 200,         // pitch delta, semitones, −60..60
    NV_AUDIO_SOUNDTOUCH_RATE = 300,          // rate delta, %, −95..5000 (speed and pitch together)
    NV_AUDIO_SOUNDTOUCH_SPEECH = 400,        // bool: shorter time-stretch windows
    NV_AUDIO_SOUNDTOUCH_TEMPO_ENABLED = 500, // bool, default true: when false the tempo delta counts as 0
};

class CNvAudioSoundTouchContext : public CNvBaseEffectContext
{
public:
    explicit CNvAudioSoundTouchContext(INvEffectDescriptor* descriptor);

    int32_t sampleRate = 0; // 0: not initialised
    int32_t channelCount = 0;
    std::unique_ptr<soundtouch::SoundTouch> processor;
    // Pure tempo changes (set up without pitch or rate change) keep their sound on the input's time
    // line: how far, in input frames, the input is held back against the processor's own timing.
    bool keepsTimeline = false;
    double heldBack = 0.0;
    // Output the input given so far stands for at the tempos asked, and output given out: the
    // stream's end drains no more than that, whatever the settling added.
    double nominalOutput = 0.0;
    int64_t givenOutput = 0;

    // Samples put in that have not yet been received (being processed or ready).
    bool HoldsSamples() const;

protected:
    ~CNvAudioSoundTouchContext() override;
    void ResetState() override;
};

class CNvAudioSoundTouchDesc : public CNvAudioContextEffectDesc<CNvAudioSoundTouchContext>
{
public:
    using CNvAudioContextEffectDesc::CNvAudioContextEffectDesc;

protected:
    void DefineParams() override;
};

class CNvAudioSoundTouch : public CNvFloatAudioEffect<false>
{
protected:
    bool IsPassThroughInContext(INvAudioSamples* const* inputs, int32_t count, INvEffectSettings* settings,
                                INvEffectContext* context, int32_t* index) override;
    NvResult RenderEffect(INvAudioSamples* const* inputs, int32_t count, INvEffectSettings* settings,
                          INvEffectContext* context, int32_t renderFlags, INvAudioSamples** output) override;
    void FlushEffect(INvEffectContext* context, int32_t argument, INvAudioSamples** output) override;
};
