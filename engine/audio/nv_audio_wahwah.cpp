/*
 * Filters float audio with per-channel state that outlives the call in the stream's context.
 * RenderEffect sets that state up for the first block or after a change of rate or channel count,
 * then FilterChannel carries on from the history the previous block left. Blocks of one stream
 * must therefore arrive in order and with the same context. Frequency, phase, depth and offset
 * enter the state at set-up, whereas resonance is passed in with every block.
 */
#include "engine/audio/nv_audio_wahwah.h"

#include "engine/effects/nv_effect_settings.h"
#include "engine/foundation/nv_log.h"
#include "engine/media/frames/nv_audio_samples.h"

#include <cmath>

namespace {

constexpr double kPi = 3.14159265358979323846;

// One channel over `count` samples `stride` apart; the design happens before the sample whose
// counter is a multiple of the interval.
void FilterChannel(SNvAudioWahwahChannel& s, double resonance, const float* in, float* out, int32_t count,
                   int32_t stride)
{
    for (int32_t t = 0; t < count; ++t) {
        const double x = in[size_t(t) * stride];
        // A fresh counter of 0 forces a design before the first sample is filtered; until then a0
        // is 0 and the division below would be by zero.
        if (s.counter % NV_AUDIO_WAHWAH_DESIGN_INTERVAL == 0) {
            ++s.counter;
            // The cosine term runs from 0 to 1 and is scaled into the room above the offset. Depth
            // 0.7 and offset 0.3 make f sweep between 0.3 and 0.79.
            const double f =
                (1.0 + std::cos(double(s.counter) * s.step + s.phase)) / 2.0 * s.depth * (1.0 - s.offset) +
                s.offset;
            // The exponential spreads the sweep evenly in pitch. f = 1 gives pi, half the sample
            // rate; at 48000 Hz, f = 0.79 gives about 6.8 kHz and f = 0.3 about 360 Hz.
            const double omega = kPi * std::exp((f - 1.0) * 6.0);
            const double cosine = std::cos(omega);
            const double alpha = std::sin(omega) / (2.0 * resonance);
            s.b0 = s.b2 = (1.0 - cosine) / 2.0;
            s.b1 = 1.0 - cosine;
            s.a0 = 1.0 + alpha;
            s.a1 = -2.0 * cosine;
            s.a2 = 1.0 - alpha;
        } else {
            ++s.counter;
        }
        const double y = (s.b0 * x + s.b1 * s.x1 + s.b2 * s.x2 - s.a1 * s.y1 - s.a2 * s.y2) / s.a0;
        // The older value has to move before the newer one overwrites it.
        s.x2 = s.x1;
        s.x1 = x;
        s.y2 = s.y1;
        s.y1 = y;
        out[size_t(t) * stride] = float(y);
    }
}

} // namespace

void CNvAudioWahwahContext::ResetState()
{
    // A rate of 0 is what makes the next RenderEffect set the channels up again.
    sampleRate = 0;
    channelCount = 0;
    channels[0] = SNvAudioWahwahChannel();
    channels[1] = SNvAudioWahwahChannel();
}

void CNvAudioWahwahDesc::DefineParams()
{
    DefineFloatParam(NV_AUDIO_WAHWAH_FREQUENCY, 1.5, 0.1, 4.0);
    DefineFloatParam(NV_AUDIO_WAHWAH_PHASE, 0.0, 0.0, 359.0);
    DefineFloatParam(NV_AUDIO_WAHWAH_DEPTH, 70.0, 0.0, 100.0);
    DefineFloatParam(NV_AUDIO_WAHWAH_RESONANCE, 2.5, 0.1, 10.0);
    DefineFloatParam(NV_AUDIO_WAHWAH_OFFSET, 30.0, 0.0, 100.0);
}

NvResult CNvAudioWahwah::RenderEffect(INvAudioSamples* const* inputs, int32_t /*count*/,
                                      INvEffectSettings* settings, INvEffectContext* context,
                                      int32_t /*renderFlags*/, INvAudioSamples** output)
{
    INvAudioSamples* input = inputs[0];
    const int32_t format = input->GetSampleFormat();
    const int32_t rate = input->GetSampleRate();
    const int32_t frames = input->GetActualSampleCount();
    const int32_t channels = input->GetChannelCount();
    const double frequency = settings->GetFloatParam(NV_AUDIO_WAHWAH_FREQUENCY);
    const double phase = settings->GetFloatParam(NV_AUDIO_WAHWAH_PHASE);
    const double depth = settings->GetFloatParam(NV_AUDIO_WAHWAH_DEPTH);
    const double resonance = settings->GetFloatParam(NV_AUDIO_WAHWAH_RESONANCE);
    const double offset = settings->GetFloatParam(NV_AUDIO_WAHWAH_OFFSET);

    auto* wah = dynamic_cast<CNvAudioWahwahContext*>(context);
    // The context holds state for two channels, so a third would index past its array.
    if (!wah || rate <= 0 || channels <= 0 || channels > 2)
        return NV_E_FAIL;

    if (wah->sampleRate != 0 && (wah->sampleRate != rate || wah->channelCount != channels)) {
        NvDebug() << "Incompatible change pitch context! Reinitialize";
        // The set-up below runs only if this reset brings sampleRate back to 0.
        wah->Reset();
    }
    if (wah->sampleRate == 0) {
        for (int32_t c = 0; c < channels; ++c) {
            SNvAudioWahwahChannel& s = wah->channels[c];
            s = SNvAudioWahwahChannel();
            // Radians per sample: 1.5 Hz at 48000 Hz completes a turn in 32000 samples.
            s.step = frequency * 2.0 * kPi / rate;
            s.depth = depth / 100.0;
            s.offset = offset / 100.0;
            s.phase = phase * kPi / 180.0 + (c == 1 ? kPi : 0.0);
        }
        wah->sampleRate = rate;
        wah->channelCount = channels;
    }

    CNvComPtr<INvAudioSamples> out;
    const NvResult result = AllocateOutputLike(input, out.ReleaseAndGetAddressOf());
    if (NV_FAILED(result))
        return result;

    SNvAudioSamplesPlanes in{};
    SNvAudioSamplesPlanes dst{};
    input->GetPlanes(&in);
    out->GetPlanes(&dst);
    const bool planar = format == NV_SAMPLEFMT_FLTP;
    for (int32_t c = 0; c < channels; ++c) {
        // Interleaved channels share plane 0, channel c starting at sample c and stepping by the
        // channel count; planar ones have a plane each and step by 1.
        const float* x = planar ? reinterpret_cast<const float*>(in.planes[c])
                                : reinterpret_cast<const float*>(in.planes[0]) + c;
        float* y =
            planar ? reinterpret_cast<float*>(dst.planes[c]) : reinterpret_cast<float*>(dst.planes[0]) + c;
        FilterChannel(wah->channels[c], resonance, x, y, frames, planar ? 1 : channels);
    }

    out->SetActualSampleCount(frames);
    *output = out.Detach();
    return NV_NOERROR;
}
