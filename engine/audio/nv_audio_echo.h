#pragma once
// "audio_echo": a feedback comb filter per channel, y[t] = x[t] + g·y[t − D], on float audio (mono or
// stereo, interleaved or planar). The delay line belongs to the stream's context.

#include "engine/effects/nv_base_audio_effect.h"
#include "engine/effects/nv_base_effect_descriptor.h"
#include "engine/effects/nv_effect_context.h"

#include <vector>

enum ENvAudioEchoParam : int32_t
{
    NV_AUDIO_ECHO_DELAY = 100,    // seconds, 0.001..5, default 1
    NV_AUDIO_ECHO_FEEDBACK = 200, // gain of each repeat against the one before, 0..10, default 0.5
};

class CNvAudioEchoContext : public CNvBaseEffectContext
{
public:
    using CNvBaseEffectContext::CNvBaseEffectContext;

    int32_t delayFrames = 0; // 0: not initialised
    int32_t channels = 0;
    int32_t position = 0;      // frame index in 0 .. delayFrames − 1
    std::vector<float> buffer; // delayFrames × channels, channels interleaved whatever the input's layout

protected:
    void ResetState() override;
};

class CNvAudioEchoDesc : public CNvBaseEffectDescriptor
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

class CNvAudioEcho : public CNvBaseAudioEffect
{
protected:
    void AppendSupportedSampleFormats(CNvVector<int32_t>* formats) override;
    void AppendSupportedChannelCounts(CNvVector<int32_t>* counts) override;
    NvResult RenderEffect(INvAudioSamples* const* inputs, int32_t count, INvEffectSettings* settings,
                          INvEffectContext* context, int32_t renderFlags, INvAudioSamples** output) override;
};
