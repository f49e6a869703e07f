/*
 * Fills host audio blocks from functions or vectors of doubles, sends them through an effect, and
 * reads the result back as doubles whatever the sample format. Writing and reading use inverse
 * scalings, so a test can compare effect output directly with a reference computed in double
 * precision. The streaming helper cuts long channels into blocks, renders them in order with one
 * context and joins the outputs. Filter history and oscillator position live in that context, so a
 * context belongs to one stream, while the resource manager is shared by the renders of the whole
 * process.
 */
#pragma once
// Helpers of the audio tests: blocks filled from known functions, read back as doubles, and the
// built-in audio effects made by name.

#include "engine/audio/nv_audio_effect_members.h"
#include "engine/effects/nv_audio_effect.h"
#include "engine/effects/nv_effect_context.h"
#include "engine/effects/nv_effect_settings.h"
#include "engine/foundation/nv_com_ptr.h"
#include "engine/media/frames/nv_audio_sample_utils.h"
#include "engine/media/frames/nv_host_audio_samples.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <random>
#include <vector>

namespace vantrel::test {

inline CNvComPtr<INvAudioSamplesAllocator> HostAllocator()
{
    CNvComPtr<INvAudioSamplesAllocator> allocator;
    NvCreateHostAudioSamplesAllocator(allocator.ReleaseAndGetAddressOf());
    return allocator;
}

// Sample value of (frame, channel) in full-scale units (−1 .. 1), stored in the block's format.
using SampleFunction = std::function<double(int frame, int channel)>;

// Interleaved samples sit in plane 0 at frame * channels + channel, so stereo frame 3, channel 1
// is element 7. In a planar block the same sample is element 3 of plane 1.
inline double ReadSample(const SNvAudioSamplesPlanes& p, int32_t format, int channels, int frame, int channel)
{
    const bool planar = NvIsPlanarAudioSampleFormat(format);
    const int index = planar ? frame : frame * channels + channel;
    const uint8_t* base = planar ? p.planes[channel] : p.planes[0];
    // Relies on each planar format value lying exactly 5 above its interleaved counterpart, which
    // lets both layouts share a case. A format with no case of its own is read as double.
    switch (planar ? format - 5 : format) {
    case NV_SAMPLEFMT_U8:
        // Unsigned bytes are centred on 128: byte 0 reads as -1, 128 as 0 and 255 as 0.9921875.
        return (double(base[index]) - 128.0) / 128.0;
    case NV_SAMPLEFMT_S16:
        return reinterpret_cast<const int16_t*>(base)[index] / 32768.0;
    case NV_SAMPLEFMT_S32:
        return reinterpret_cast<const int32_t*>(base)[index] / 2147483648.0;
    case NV_SAMPLEFMT_FLT:
        return reinterpret_cast<const float*>(base)[index];
    default:
        return reinterpret_cast<const double*>(base)[index];
    }
}

// Nothing is clamped here, so for the integer formats the caller keeps values from -1 to just
// under 1: exactly 1.0 in S16 would scale to 32768, one more than the type holds. Float and double
// take larger values unchanged.
inline void WriteSample(const SNvAudioSamplesPlanes& p, int32_t format, int channels, int frame, int channel,
                        double value)
{
    const bool planar = NvIsPlanarAudioSampleFormat(format);
    const int index = planar ? frame : frame * channels + channel;
    uint8_t* base = planar ? p.planes[channel] : p.planes[0];
    switch (planar ? format - 5 : format) {
    case NV_SAMPLEFMT_U8:
        // The inverse of the read above: 0.5 becomes 64 + 128 = 192, and -1 becomes 0.
        base[index] = uint8_t(std::lround(value * 128.0 + 128.0));
        break;
    case NV_SAMPLEFMT_S16:
        reinterpret_cast<int16_t*>(base)[index] = int16_t(std::lround(value * 32768.0));
        break;
    case NV_SAMPLEFMT_S32:
        reinterpret_cast<int32_t*>(base)[index] = int32_t(std::llround(value * 2147483648.0));
        break;
    case NV_SAMPLEFMT_FLT:
        reinterpret_cast<float*>(base)[index] = float(value);
        break;
    default:
        reinterpret_cast<double*>(base)[index] = value;
        break;
    }
}

inline CNvComPtr<INvAudioSamples> MakeBlock(int32_t format, int channels, int frames, const SampleFunction& f,
                                            int32_t rate = 48000)
{
    CNvComPtr<INvAudioSamples> samples;
    HostAllocator()->AllocateAudioSamples(format, rate, frames, channels, samples.ReleaseAndGetAddressOf());
    // A failed allocation comes back as a null pointer, before the planes are touched.
    if (!samples)
        return samples;
    SNvAudioSamplesPlanes p{};
    samples->GetPlanes(&p);
    for (int i = 0; i < frames; ++i)
        for (int c = 0; c < channels; ++c)
            WriteSample(p, format, channels, i, c, f(i, c));
    // ChannelOf takes its length from this count, so it has to match the frames written above.
    samples->SetActualSampleCount(frames);
    return samples;
}

// The planes are fetched again on each call, and neither frame nor channel is checked against the
// block's size.
inline double SampleAt(INvAudioSamples* samples, int frame, int channel)
{
    SNvAudioSamplesPlanes p{};
    samples->GetPlanes(&p);
    return ReadSample(p, samples->GetSampleFormat(), samples->GetChannelCount(), frame, channel);
}

// A stereo ramp and a sine: the fixtures whose every sample is known.
inline double Ramp(int frame, int channel)
{
    // Runs from -100/128 to 99/128 and repeats after 200 frames, with the sign flipped outside
    // channel 0. As a multiple of 1/128 each value survives even U8 exactly: frame 0 of channel 0
    // is -0.78125, stored as byte 28 and read back as -0.78125.
    return (channel == 0 ? 1.0 : -1.0) * ((frame % 200) - 100) / 128.0;
}
inline double Sine(int frame, int channel)
{
    // Peaks at half scale, and each channel leads the one before it by one radian, so swapped
    // channels show up.
    return 0.5 * std::sin(0.05 * frame + channel);
}

inline void RegisterAudioEffects()
{
    NvRegisterBuiltinAudioEffects();
}

inline CNvComPtr<INvAudioEffect> MakeEffect(const char* name)
{
    // Registration comes before the lookup by name, so a test needs no set-up of its own. The
    // result code of the creation is dropped, which leaves the pointer as the sign of success.
    RegisterAudioEffects();
    CNvComPtr<INvAudioEffect> effect;
    NvCreateAudioEffect(name, HostAllocator().Get(), effect.ReleaseAndGetAddressOf());
    return effect;
}

inline CNvComPtr<INvEffectSettings> MakeSettings(INvAudioEffect* effect)
{
    CNvComPtr<INvEffectSettings> settings;
    effect->CreateEffectSettings(settings.ReleaseAndGetAddressOf());
    return settings;
}

// A new context begins a new stream; to continue a stream, pass the same context again.
inline CNvComPtr<INvEffectContext> MakeContext(INvAudioEffect* effect)
{
    CNvComPtr<INvEffectContext> context;
    effect->CreateEffectContext(context.ReleaseAndGetAddressOf());
    return context;
}

inline CNvComPtr<INvAudioEffectResourceManager> MakeAudioManager()
{
    RegisterAudioEffects();
    CNvComPtr<INvAudioEffectResourceManager> manager;
    NvCreateAudioEffectResourceManager(HostAllocator().Get(), manager.ReleaseAndGetAddressOf());
    return manager;
}

// One block through the render entry, as the audio source renders a clip's effect.
inline NvResult RenderOne(INvAudioEffect* effect, INvAudioSamples* input, INvEffectSettings* settings,
                          INvEffectContext* context, CNvComPtr<INvAudioSamples>* out)
{
    // Built on the first render and kept until the process ends, so later calls reuse it whichever
    // effect they render.
    static CNvComPtr<INvAudioEffectResourceManager> manager = MakeAudioManager();
    INvAudioSamples* inputs[1] = {input};
    // A block that `out` still holds is released before the new one is stored.
    return NvRenderAudioEffect(effect, manager.Get(), inputs, 1, settings, context, 0,
                               out->ReleaseAndGetAddressOf());
}

// Every sample of channel `channel` as doubles.
inline std::vector<double> ChannelOf(INvAudioSamples* samples, int channel)
{
    // Because the length comes from the block itself, comparing sizes also checks how many frames
    // the effect delivered.
    std::vector<double> values(size_t(samples->GetActualSampleCount()));
    for (size_t i = 0; i < values.size(); ++i)
        values[i] = SampleAt(samples, int(i), channel);
    return values;
}

// A block from per-channel sample vectors (all of one length).
inline CNvComPtr<INvAudioSamples> BlockOf(int32_t format, const std::vector<std::vector<double>>& channels,
                                          int32_t rate = 48000)
{
    // At least one channel is required, since channels[0] sets the frame count for the whole
    // block.
    return MakeBlock(
        format, int(channels.size()), int(channels[0].size()),
        [&](int frame, int channel) { return channels[size_t(channel)][size_t(frame)]; }, rate);
}

// n samples drawn evenly from [-amplitude, amplitude], each exact in float, the same for the same seed.
inline std::vector<double> UniformNoise(size_t n, unsigned seed, double amplitude)
{
    std::mt19937 generator(seed);
    std::uniform_real_distribution<double> uniform(-amplitude, amplitude);
    std::vector<double> v(n);
    // Rounding to float first means a FLT block stores the very number the double-precision
    // reference is given, so input rounding adds no error to a comparison.
    for (double& s : v)
        s = double(float(uniform(generator)));
    return v;
}

// Renders the channels through the effect in blocks of `block` frames, as a stream, and gathers the
// output channels; `check` sees each block's input, output and frame count. Empty when a block
// gives no output.
inline std::vector<std::vector<double>> RenderInBlocks(
    INvAudioEffect* effect, INvEffectSettings* settings, INvEffectContext* context, int32_t format,
    const std::vector<std::vector<double>>& x, size_t block, int32_t rate,
    const std::function<void(INvAudioSamples* in, INvAudioSamples* out, size_t frames)>& check = {})
{
    std::vector<std::vector<double>> y(x.size());
    // `block` must be above zero or the loop would not advance. The last block takes the
    // remainder: 9000 frames in blocks of 77 give 116 full blocks and one of 68.
    for (size_t start = 0; start < x[0].size(); start += block) {
        const size_t n = std::min(block, x[0].size() - start);
        std::vector<std::vector<double>> part;
        for (const auto& channel : x)
            part.emplace_back(channel.begin() + long(start), channel.begin() + long(start + n));
        CNvComPtr<INvAudioSamples> in = BlockOf(format, part, rate);
        CNvComPtr<INvAudioSamples> out;
        // ASSERT_EQ cannot be used in a function that returns a value, so a bad result is only
        // recorded here and the missing output is what ends the run.
        EXPECT_EQ(RenderOne(effect, in.Get(), settings, context, &out), NV_NOERROR);
        if (!out)
            return {};
        if (check)
            check(in.Get(), out.Get(), n);
        // Each output is appended at its own length, so an effect that returns too few or too many
        // frames changes the size of the result.
        for (size_t c = 0; c < x.size(); ++c) {
            const std::vector<double> got = ChannelOf(out.Get(), int(c));
            y[c].insert(y[c].end(), got.begin(), got.end());
        }
    }
    return y;
}

} // namespace vantrel::test
