/*
 * Declares a stateless effect with two inputs in two halves: the descriptor states what the effect
 * needs and which parameter drives it, and the effect class limits the accepted blocks and renders
 * them.
 */
#pragma once
// "audio_fading": the linear cross-fade of an audio transition, (1 − p)·input 0 + p·input 1 on both
// channels, where p (parameter 100) is the transition's progress.

#include "engine/effects/nv_base_audio_effect.h"
#include "engine/effects/nv_base_effect_descriptor.h"

constexpr int32_t NV_AUDIO_FADING_PROGRESS = 100;

class CNvAudioFadingDesc : public CNvBaseEffectDescriptor
{
public:
    using CNvBaseEffectDescriptor::CNvBaseEffectDescriptor;

protected:
    uint32_t GetEffectFlags() override { return NV_AUDIO_EFFECT_FLAG_SETTINGS_REQUIRED; }
    int32_t GetMinInputCount() override { return 2; }
    int32_t GetMaxInputCount() override { return 2; }
    // Has to be the id that DefineParams defines and that the effect reads in IsPassThrough and
    // RenderEffect; otherwise the progress reported here would not be the one that drives the
    // fade.
    int32_t GetProgressParamId() override { return NV_AUDIO_FADING_PROGRESS; }
    void DefineParams() override;
};

class CNvAudioFading : public CNvBaseAudioEffect
{
protected:
    void AppendSupportedSampleFormats(CNvVector<int32_t>* formats) override;
    void AppendSupportedChannelCounts(CNvVector<int32_t>* counts) override;
    bool IsPassThrough(INvAudioSamples* const* inputs, int32_t count, INvEffectSettings* settings,
                       int32_t* index) override;
    NvResult RenderEffect(INvAudioSamples* const* inputs, int32_t count, INvEffectSettings* settings,
                          INvEffectContext* context, int32_t renderFlags, INvAudioSamples** output) override;
};
