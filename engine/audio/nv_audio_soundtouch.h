#pragma once
// "audio_soundtouch": tempo, pitch and playback-rate changes of interleaved float audio through the
// SoundTouch library, whose processor the stream's context owns. A render can give more or fewer
// samples than it was given, or none; the tail comes out through Flush. Clip speed changes that
// keep the pitch and the voice changers are built on it.

#include "engine/effects/nv_base_audio_effect.h"
#include "engine/effects/nv_base_effect_descriptor.h"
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

    // Samples put in that have not yet been received (being processed or ready).
    bool HoldsSamples() const;

protected:
    ~CNvAudioSoundTouchContext() override;
    void ResetState() override;
};

class CNvAudioSoundTouchDesc : public CNvBaseEffectDescriptor
{
public:
    using CNvBaseEffectDescriptor::CNvBaseEffectDescriptor;

protected:
    uint32_t GetEffectFlags() override
    {
        return NV_AUDIO_EFFECT_FLAG_SETTINGS_REQUIRED | NV_AUDIO_EFFECT_FLAG_CONTEXT_REQUIRED;
    }
    NvResult MakeEffectContext(CNvBaseEffectContext** context) override;
    void DefineParams() override;
};

class CNvAudioSoundTouch : public CNvBaseAudioEffect
{
protected:
    void AppendSupportedSampleFormats(CNvVector<int32_t>* formats) override;
    void AppendSupportedChannelCounts(CNvVector<int32_t>* counts) override;
    bool IsPassThroughInContext(INvAudioSamples* const* inputs, int32_t count, INvEffectSettings* settings,
                                INvEffectContext* context, int32_t* index) override;
    NvResult RenderEffect(INvAudioSamples* const* inputs, int32_t count, INvEffectSettings* settings,
                          INvEffectContext* context, int32_t renderFlags, INvAudioSamples** output) override;
    void FlushEffect(INvEffectContext* context, int32_t argument, INvAudioSamples** output) override;
};
