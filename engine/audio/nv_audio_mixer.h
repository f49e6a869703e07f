#pragma once
// "audio_mixer": the sum over its inputs of each input passed through its own stereo gain matrix.
// Element i of each gain array belongs to input i; an input beyond an array's end takes that
// array's default. The audio source uses it with one input for a clip's volume and with several to
// sum the rows of a block.

#include "engine/effects/nv_base_audio_effect.h"
#include "engine/effects/nv_base_effect_descriptor.h"

enum ENvAudioMixerParam : int32_t
{
    NV_AUDIO_MIXER_LEFT_TO_LEFT = -100,   // default 1
    NV_AUDIO_MIXER_LEFT_TO_RIGHT = -200,  // default 0
    NV_AUDIO_MIXER_RIGHT_TO_RIGHT = -300, // default 1
    NV_AUDIO_MIXER_RIGHT_TO_LEFT = -400,  // default 0
};

class CNvAudioMixerDesc : public CNvBaseEffectDescriptor
{
public:
    using CNvBaseEffectDescriptor::CNvBaseEffectDescriptor;

protected:
    uint32_t GetEffectFlags() override { return NV_AUDIO_EFFECT_FLAG_SETTINGS_REQUIRED; }
    int32_t GetMinInputCount() override { return 1; }
    int32_t GetMaxInputCount() override { return NV_MAX_AUDIO_EFFECT_INPUTS; }
    void DefineParams() override;
};

class CNvAudioMixer : public CNvBaseAudioEffect
{
protected:
    void AppendSupportedSampleFormats(CNvVector<int32_t>* formats) override;
    void AppendSupportedChannelCounts(CNvVector<int32_t>* counts) override;
    bool IsPassThrough(INvAudioSamples* const* inputs, int32_t count, INvEffectSettings* settings,
                       int32_t* index) override;
    NvResult RenderEffect(INvAudioSamples* const* inputs, int32_t count, INvEffectSettings* settings,
                          INvEffectContext* context, int32_t renderFlags, INvAudioSamples** output) override;
};

// One gain-matrix pass of a packed stereo block in format 1 or 3 into another of the same shape.
void NvMixStereoSamples(INvAudioSamples* source, INvAudioSamples* destination, const float gains[4],
                        bool accumulate);
