/*
 * Adds a reverberation tail by sending each channel through a pre-delay queue and then through one
 * or two networks of eight parallel comb filters followed by four all-pass filters in series. All
 * delay lines live in the stream's context: they are built on its first block and carry the tail
 * into the next ones, so blocks have to be rendered in order. A change of sample rate or channel
 * count discards the tail and leads to a rebuild.
 */
#include "engine/audio/nv_audio_reverb.h"

#include "engine/effects/nv_effect_settings.h"
#include "engine/foundation/nv_log.h"
#include "engine/media/frames/nv_audio_samples.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace {

// Delay lengths in samples at 44,100 Hz, and the stereo spread between a channel's two networks.
constexpr int32_t kCombLengths[8] = {1116, 1188, 1277, 1356, 1422, 1491, 1557, 1617};
constexpr int32_t kAllPassLengths[4] = {225, 341, 441, 556};
constexpr double kStereoSpread = 12.0;
// Serves twice: as the initial size of a queue (4096 floats) and as the amount of consumed space
// at its front that must be exceeded before the contents are moved down.
constexpr size_t kFifoMoveBytes = 16384;

void MakeFilter(SNvAudioReverbFilter* filter, double length)
{
    // A very low rate would round a line to nothing; one element keeps the recurrence defined.
    filter->size = std::max(1, int32_t(std::floor(length + 0.5)));
    filter->position = 0;
    filter->stored = 0.0f;
    filter->buffer.assign(size_t(filter->size), 0.0f);
}

// The position runs backwards round the ring, so a slot comes up again after size samples; that is
// the filter's delay.
inline void StepBack(SNvAudioReverbFilter& f)
{
    f.position = f.position == 0 ? f.size - 1 : f.position - 1;
}

// Only the smoothed value in stored is fed back, so high frequencies fade faster than low ones.
// With damping 0.35, an output of 1 after silence moves stored from 0 to 0.65.
inline float Comb(SNvAudioReverbFilter& f, float x, float feedback, float damping)
{
    const float y = f.buffer[size_t(f.position)];
    f.stored = y + (f.stored - y) * damping;
    f.buffer[size_t(f.position)] = x + f.stored * feedback;
    StepBack(f);
    return y;
}

// The loop factor is fixed at 0.5, so what circulates in the line halves with each lap.
inline float AllPass(SNvAudioReverbFilter& f, float x)
{
    const float y = f.buffer[size_t(f.position)];
    f.buffer[size_t(f.position)] = x + y * 0.5f;
    StepBack(f);
    return y - x;
}

struct SReverbParams
{
    double reverberance, damping, roomScale, stereoDepth, preDelay, wetGain;
};

void BuildChannel(SNvAudioReverbChannel* channel, const SReverbParams& p, int32_t rate)
{
    // These constants fix an exponential curve: reverberance 0 gives a feedback of 0.3, 50 gives
    // about 0.88 and 100 gives 0.98. It has to stay below 1, or the combs would not decay.
    const double a = -1.0 / std::log(1.0 - 0.3);
    const double b = 100.0 / (std::log(1.0 - 0.98) * a + 1.0);
    channel->feedback = float(1.0 - std::exp((p.reverberance - b) / (a * b)));
    channel->damping = float(p.damping / 100.0 * 0.3 + 0.2);
    channel->gain = float(std::pow(10.0, p.wetGain / 20.0) * 0.015);

    channel->fifo = CNvAudioFloatFifo();
    // At 44,100 Hz, 10 ms queue 441 zeros. Each pass later adds and removes the same number of
    // samples, so this lead remains and keeps the delay constant.
    const size_t preDelay = size_t(std::floor(p.preDelay / 1000.0 * rate + 0.5));
    if (preDelay > 0)
        std::memset(channel->fifo.Reserve(preDelay), 0, preDelay * sizeof(float));

    const double r = rate * (1.0 / 44100.0);
    // Room scale 75 gives 0.775. It shortens the combs only; the all-pass lengths below do not use
    // it.
    const double scale = p.roomScale / 100.0 * 0.9 + 0.1;
    const int32_t arrayCount = int32_t(std::ceil(p.stereoDepth / 100.0)) + 1;
    channel->arrays.assign(size_t(arrayCount), SNvAudioReverbArray());
    for (int32_t n = 0; n < arrayCount; ++n) {
        SNvAudioReverbArray& array = channel->arrays[size_t(n)];
        const double offset = n * p.stereoDepth / 100.0;
        // The offset's sign alternates over all twelve filters, combs first.
        int32_t filter = 0;
        // At full depth array 1 gets 1116 + 12 for comb 0 and 1188 − 12 for comb 1, before
        // scaling. Array 0 has offset 0 and keeps the plain lengths.
        auto spread = [&]() { return kStereoSpread * ((filter++ % 2 == 0) ? offset : -offset); };
        for (int k = 0; k < 8; ++k)
            MakeFilter(&array.combs[k], r * scale * (kCombLengths[k] + spread()));
        for (int k = 0; k < 4; ++k)
            MakeFilter(&array.allPasses[k], r * (kAllPassLengths[k] + spread()));
        array.wet.assign(NV_AUDIO_REVERB_PASS_FRAMES, 0.0f);
    }
}

} // namespace

CNvAudioFloatFifo::CNvAudioFloatFifo() : m_storage(kFifoMoveBytes / sizeof(float)) {}

// Appends room for count samples, which the caller has to fill because it may hold old data. The
// storage can be shifted or reallocated here, so pointers from earlier calls of Reserve or Front
// must not be used afterwards.
float* CNvAudioFloatFifo::Reserve(size_t count)
{
    if (m_end + count > m_storage.size()) {
        if (m_begin * sizeof(float) > kFifoMoveBytes) {
            std::memmove(m_storage.data(), m_storage.data() + m_begin, (m_end - m_begin) * sizeof(float));
            m_end -= m_begin;
            m_begin = 0;
        }
        if (m_end + count > m_storage.size())
            m_storage.resize(std::max(m_storage.size() * 2, m_end + count));
    }
    float* region = m_storage.data() + m_end;
    m_end += count;
    return region;
}

void CNvAudioFloatFifo::Consume(size_t count)
{
    m_begin += std::min(count, Size());
    // An emptied queue starts over at the front, which costs no move.
    if (m_begin == m_end)
        m_begin = m_end = 0;
}

void CNvAudioReverbContext::ResetState()
{
    // Swapping with an empty vector also gives up the memory, which clear would not do.
    std::vector<SNvAudioReverbChannel>().swap(channels);
    wetOnly = false;
    // Zero marks the context as not yet built; RenderEffect tests for it.
    sampleRate = 0;
    channelCount = 0;
}

void CNvAudioReverbDesc::DefineParams()
{
    DefineFloatParam(NV_AUDIO_REVERB_REVERBERANCE, 50.0, 0.0, 100.0);
    DefineFloatParam(NV_AUDIO_REVERB_DAMPING, 50.0, 0.0, 100.0);
    DefineFloatParam(NV_AUDIO_REVERB_ROOM_SCALE, 75.0, 0.0, 100.0);
    DefineFloatParam(NV_AUDIO_REVERB_STEREO_DEPTH, 100.0, 0.0, 100.0);
    DefineFloatParam(NV_AUDIO_REVERB_PRE_DELAY, 10.0, 0.0, 500.0);
    DefineFloatParam(NV_AUDIO_REVERB_WET_GAIN, -1.0, -10.0, 10.0);
    DefineBoolParam(NV_AUDIO_REVERB_WET_ONLY, false);
}

NvResult CNvAudioReverb::RenderEffect(INvAudioSamples* const* inputs, int32_t /*count*/,
                                      INvEffectSettings* settings, INvEffectContext* context,
                                      int32_t /*renderFlags*/, INvAudioSamples** output)
{
    INvAudioSamples* input = inputs[0];
    const SReverbParams params{settings->GetFloatParam(NV_AUDIO_REVERB_REVERBERANCE),
                               settings->GetFloatParam(NV_AUDIO_REVERB_DAMPING),
                               settings->GetFloatParam(NV_AUDIO_REVERB_ROOM_SCALE),
                               settings->GetFloatParam(NV_AUDIO_REVERB_STEREO_DEPTH),
                               settings->GetFloatParam(NV_AUDIO_REVERB_PRE_DELAY),
                               settings->GetFloatParam(NV_AUDIO_REVERB_WET_GAIN)};
    const bool wetOnly = settings->GetBoolParam(NV_AUDIO_REVERB_WET_ONLY);
    const int32_t rate = input->GetSampleRate();
    const int32_t frames = input->GetActualSampleCount();
    const int32_t channels = input->GetChannelCount();

    auto* reverb = dynamic_cast<CNvAudioReverbContext*>(context);
    if (!reverb)
        return NV_E_FAIL;
    CNvComPtr<INvAudioSamples> out;
    const NvResult result = AllocateOutputLike(input, out.ReleaseAndGetAddressOf());
    if (NV_FAILED(result))
        return result;
    if (rate <= 0 || channels <= 0 || channels > 2)
        return NV_E_FAIL;

    if (reverb->sampleRate != 0 && (reverb->sampleRate != rate || reverb->channelCount != channels)) {
        NvDebug() << "Incompatible reverb context! Reinitialize";
        reverb->Reset();
    }
    // The settings enter the context only here, so later changes to them have no effect until it
    // is reset.
    if (reverb->sampleRate == 0) {
        SReverbParams channelParams = params;
        // Mono output reads only the first array, so a second one would be computed for nothing.
        if (channels == 1)
            channelParams.stereoDepth = 0.0;
        reverb->channels.assign(size_t(channels), SNvAudioReverbChannel());
        for (SNvAudioReverbChannel& channel : reverb->channels)
            BuildChannel(&channel, channelParams, rate);
        reverb->sampleRate = rate;
        reverb->channelCount = channels;
        reverb->wetOnly = wetOnly;
    }

    SNvAudioSamplesPlanes in{};
    SNvAudioSamplesPlanes dst{};
    input->GetPlanes(&in);
    out->GetPlanes(&dst);
    const float* x = reinterpret_cast<const float*>(in.planes[0]);
    float* y = reinterpret_cast<float*>(dst.planes[0]);
    const float dryGain = reverb->wetOnly ? 0.0f : 1.0f;
    float dry[2][NV_AUDIO_REVERB_PASS_FRAMES];

    for (int32_t done = 0; done < frames; done += NV_AUDIO_REVERB_PASS_FRAMES) {
        // The dry and wet buffers hold one pass, so a longer block is cut up.
        const int32_t m = std::min(NV_AUDIO_REVERB_PASS_FRAMES, frames - done);
        for (int32_t c = 0; c < channels; ++c) {
            SNvAudioReverbChannel& channel = reverb->channels[size_t(c)];
            float* region = channel.fifo.Reserve(size_t(m));
            for (int32_t k = 0; k < m; ++k)
                region[k] = dry[c][k] = x[size_t(done + k) * channels + c];
            // Fetched after Reserve, which may have moved the storage. With a pre-delay these are
            // older samples; without one they are those just written.
            const float* delayed = channel.fifo.Front();
            for (SNvAudioReverbArray& array : channel.arrays) {
                for (int32_t k = 0; k < m; ++k) {
                    const float v = delayed[k];
                    float sum = 0.0f;
                    for (int f = 7; f >= 0; --f)
                        sum += Comb(array.combs[f], v, channel.feedback, channel.damping);
                    for (int f = 3; f >= 0; --f)
                        sum = AllPass(array.allPasses[f], sum);
                    array.wet[size_t(k)] = sum * channel.gain;
                }
            }
            channel.fifo.Consume(size_t(m));
        }
        float* o = y + size_t(done) * channels;
        if (channels == 1) {
            const float* wet = reverb->channels[0].arrays[0].wet.data();
            for (int32_t k = 0; k < m; ++k)
                o[k] = dryGain * dry[0][k] + wet[k];
        } else {
            // Output channel w takes array w of both channels; a channel built with one array (no
            // stereo depth) serves both outputs from it.
            for (int w = 0; w < 2; ++w) {
                const auto& left = reverb->channels[0].arrays;
                const auto& right = reverb->channels[1].arrays;
                const float* wet0 = left[std::min(size_t(w), left.size() - 1)].wet.data();
                const float* wet1 = right[std::min(size_t(w), right.size() - 1)].wet.data();
                // The factor 0.5 averages the tails of both channels, so a sound on one side
                // reverberates on both.
                for (int32_t k = 0; k < m; ++k)
                    o[size_t(k) * 2 + size_t(w)] = dryGain * dry[w][k] + 0.5f * (wet0[k] + wet1[k]);
            }
        }
    }

    out->SetActualSampleCount(frames);
    *output = out.Detach();
    return NV_NOERROR;
}
