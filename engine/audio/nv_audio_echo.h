#pragma once
// "audio_echo": a feedback comb filter per channel, y[t] = x[t] + g·y[t − D], on float audio (mono or
// stereo, interleaved or planar). The delay line belongs to the stream's context.

#include "engine/audio/nv_audio_float_effect.h"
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

class CNvAudioEchoDesc : public CNvAudioContextEffectDesc<CNvAudioEchoContext>
{
public:
    using CNvAudioContextEffectDesc::CNvAudioContextEffectDesc;

protected:
    void DefineParams() override;
};

class CNvAudioEcho : public CNvFloatAudioEffect<true>
{
protected:
    NvResult RenderEffect(INvAudioSamples* const* inputs, int32_t count, INvEffectSettings* settings,
                          INvEffectContext* context, int32_t renderFlags, INvAudioSamples** output) override;
};
