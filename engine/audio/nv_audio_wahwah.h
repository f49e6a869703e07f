#pragma once
// "audio_wahwah": a resonant low-pass biquad per channel whose cut-off a slow oscillator sweeps up
// and down, redesigned every 30 samples; the stereo channels sweep in opposite phase. For float
// audio, mono or stereo, interleaved or planar. The filter state belongs to the stream's context.

#include "engine/audio/nv_audio_float_effect.h"
#include "engine/effects/nv_effect_context.h"

enum ENvAudioWahwahParam : int32_t
{
    NV_AUDIO_WAHWAH_FREQUENCY = 100, // LFO frequency, Hz, 0.1..4, default 1.5
    NV_AUDIO_WAHWAH_PHASE = 200,     // LFO start phase, degrees, 0..359, default 0
    NV_AUDIO_WAHWAH_DEPTH = 300,     // %, 0..100, default 70
    NV_AUDIO_WAHWAH_RESONANCE = 400, // 0.1..10, default 2.5
    NV_AUDIO_WAHWAH_OFFSET = 500,    // frequency offset, %, 0..100, default 30
};

// Samples between two designs of the filter.
constexpr uint32_t NV_AUDIO_WAHWAH_DESIGN_INTERVAL = 30;

struct SNvAudioWahwahChannel
{
    double depth = 0, offset = 0, phase = 0, step = 0;
    uint32_t counter = 0;
    double x1 = 0, x2 = 0, y1 = 0, y2 = 0;
    double b0 = 0, b1 = 0, b2 = 0, a0 = 0, a1 = 0, a2 = 0;
};

class CNvAudioWahwahContext : public CNvBaseEffectContext
{
public:
    using CNvBaseEffectContext::CNvBaseEffectContext;

    int32_t sampleRate = 0; // 0: not initialised
    int32_t channelCount = 0;
    SNvAudioWahwahChannel channels[2];

protected:
    void ResetState() override;
};

class CNvAudioWahwahDesc : public CNvAudioContextEffectDesc<CNvAudioWahwahContext>
{
public:
    using CNvAudioContextEffectDesc::CNvAudioContextEffectDesc;

protected:
    void DefineParams() override;
};

class CNvAudioWahwah : public CNvFloatAudioEffect<true>
{
protected:
    NvResult RenderEffect(INvAudioSamples* const* inputs, int32_t count, INvEffectSettings* settings,
                          INvEffectContext* context, int32_t renderFlags, INvAudioSamples** output) override;
};
