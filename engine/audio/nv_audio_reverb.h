#pragma once
// "audio_reverb": room reverberation for interleaved float audio, mono or stereo. Each channel runs
// on a pre-delayed copy of itself through eight damped comb filters in parallel feeding four
// all-pass filters in series; with stereo depth a channel gets a second, slightly detuned network
// and the two channels' networks are cross-mixed. The parameters are taken when the stream's
// context is initialised and hold until it is initialised again.

#include "engine/audio/nv_audio_float_effect.h"
#include "engine/effects/nv_effect_context.h"

#include <cstddef>
#include <vector>

enum ENvAudioReverbParam : int32_t
{
    NV_AUDIO_REVERB_REVERBERANCE = 100, // %, 0..100, default 50
    NV_AUDIO_REVERB_DAMPING = 200,      // high-frequency damping %, 0..100, default 50
    NV_AUDIO_REVERB_ROOM_SCALE = 300,   // %, 0..100, default 75
    NV_AUDIO_REVERB_STEREO_DEPTH = 400, // %, 0..100, default 100 (0 for mono input)
    NV_AUDIO_REVERB_PRE_DELAY = 500,    // ms, 0..500, default 10
    NV_AUDIO_REVERB_WET_GAIN = 600,     // dB, −10..10, default −1
    NV_AUDIO_REVERB_WET_ONLY = 700,     // bool, default false
};

// Frames per pass: the wet buffers hold one pass.
constexpr int32_t NV_AUDIO_REVERB_PASS_FRAMES = 1024;

// A first-in first-out queue of floats that appends at its end and consumes at its beginning,
// reusing its storage and moving the live part back only after more than 16 KB were consumed.
class CNvAudioFloatFifo
{
public:
    CNvAudioFloatFifo();
    float* Reserve(size_t count); // room for `count` more at the end, which then belong to the queue
    const float* Front() const { return m_storage.data() + m_begin; }
    size_t Size() const { return m_end - m_begin; }
    void Consume(size_t count);

private:
    std::vector<float> m_storage;
    size_t m_begin = 0;
    size_t m_end = 0;
};

struct SNvAudioReverbFilter
{
    int32_t size = 0;
    int32_t position = 0; // moves back one element per step, from the first to the last
    float stored = 0.0f;  // comb filters only: the damped value fed back
    std::vector<float> buffer;
};

struct SNvAudioReverbArray
{
    SNvAudioReverbFilter combs[8];
    SNvAudioReverbFilter allPasses[4];
    std::vector<float> wet; // one pass of this array's output, times the gain
};

struct SNvAudioReverbChannel
{
    float feedback = 0.0f;
    float damping = 0.0f;
    float gain = 0.0f;
    CNvAudioFloatFifo fifo;                  // the pre-delay followed by the channel's input
    std::vector<SNvAudioReverbArray> arrays; // one, or two with stereo depth
};

class CNvAudioReverbContext : public CNvBaseEffectContext
{
public:
    using CNvBaseEffectContext::CNvBaseEffectContext;

    int32_t sampleRate = 0; // 0: not initialised
    int32_t channelCount = 0;
    bool wetOnly = false; // taken with the other parameters, so that none changes mid-stream
    std::vector<SNvAudioReverbChannel> channels;

protected:
    void ResetState() override;
};

class CNvAudioReverbDesc : public CNvAudioContextEffectDesc<CNvAudioReverbContext>
{
public:
    using CNvAudioContextEffectDesc::CNvAudioContextEffectDesc;

protected:
    void DefineParams() override;
};

class CNvAudioReverb : public CNvFloatAudioEffect<false>
{
protected:
    NvResult RenderEffect(INvAudioSamples* const* inputs, int32_t count, INvEffectSettings* settings,
                          INvEffectContext* context, int32_t renderFlags, INvAudioSamples** output) override;
};
