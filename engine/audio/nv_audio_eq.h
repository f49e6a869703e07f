#pragma once
// "audio_equalizer": a graphic equaliser of 30 third-octave band-pass filters and a
// pre-amplification, on interleaved float audio, mono or stereo. The band outputs, each scaled by
// its gain, are added to a quarter of the pre-amplified dry signal. The bank is designed once for
// 48,000 Hz. The filter history of a stream lives in that stream's context, so one instance can
// serve every clip using the equaliser without their signals bleeding into each other.

#include "engine/audio/nv_audio_float_effect.h"
#include "engine/effects/nv_effect_context.h"

constexpr int32_t NV_AUDIO_EQ_BAND_COUNT = 30;
// Band b (0-based) has parameter id 100·(b + 1); the pre-amplification is the 31st parameter.
constexpr int32_t NV_AUDIO_EQ_PREAMP = 3100;
constexpr double NV_AUDIO_EQ_DESIGN_RATE = 48000.0;

struct SNvAudioEqBand
{
    float beta = 0, alpha = 0, gamma = 0;
};

// The bank's coefficients, the same for every instance; computed once.
const SNvAudioEqBand* NvAudioEqBands();
// Centre frequency of band b (0-based), Hz.
double NvAudioEqBandCentre(int32_t band);

class CNvAudioEqContext : public CNvBaseEffectContext
{
public:
    using CNvBaseEffectContext::CNvBaseEffectContext;

    // The last three inputs and outputs of each band filter, per channel (channel 1 idle for mono).
    float x[2][NV_AUDIO_EQ_BAND_COUNT][3] = {};
    float y[2][NV_AUDIO_EQ_BAND_COUNT][3] = {};
    // History positions shared by all bands and channels: current, previous, two back.
    int32_t i = 2, j = 1, k = 0;

protected:
    void ResetState() override;
};

class CNvAudioEqDesc : public CNvAudioContextEffectDesc<CNvAudioEqContext>
{
public:
    using CNvAudioContextEffectDesc::CNvAudioContextEffectDesc;

protected:
    void DefineParams() override;
};

class CNvAudioEq : public CNvFloatAudioEffect<false>
{
protected:
    bool IsPassThrough(INvAudioSamples* const* inputs, int32_t count, INvEffectSettings* settings,
                       int32_t* index) override;
    NvResult RenderEffect(INvAudioSamples* const* inputs, int32_t count, INvEffectSettings* settings,
                          INvEffectContext* context, int32_t renderFlags, INvAudioSamples** output) override;
};
