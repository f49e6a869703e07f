#pragma once
// "audio_volume": carries a clip's keyframed left and right gains (100 right, 200 left by the
// catalogue's binding) for the audio source, which applies them through the mixer. The effect
// itself always passes its input through.

#include "engine/effects/nv_base_audio_effect.h"
#include "engine/effects/nv_base_effect_descriptor.h"

class CNvAudioVolumeDesc : public CNvBaseEffectDescriptor
{
public:
    using CNvBaseEffectDescriptor::CNvBaseEffectDescriptor;

protected:
    uint32_t GetEffectFlags() override { return NV_AUDIO_EFFECT_FLAG_SETTINGS_REQUIRED; }
    void DefineParams() override;
};

class CNvAudioVolume : public CNvBaseAudioEffect
{
protected:
    void AppendSupportedSampleFormats(CNvVector<int32_t>* /*formats*/) override {}
    void AppendSupportedChannelCounts(CNvVector<int32_t>* /*counts*/) override {}
    bool IsPassThrough(INvAudioSamples* const* /*inputs*/, int32_t /*count*/, INvEffectSettings* /*settings*/,
                       int32_t* /*index*/) override
    {
        return true;
    }
    NvResult RenderEffect(INvAudioSamples* const* /*inputs*/, int32_t /*count*/,
                          INvEffectSettings* /*settings*/, INvEffectContext* /*context*/,
                          int32_t /*renderFlags*/, INvAudioSamples** /*output*/) override
    {
        return NV_NOERROR;
    }
};
