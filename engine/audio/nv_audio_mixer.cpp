/*
 * Mixes stereo blocks by giving each input a pass through a 2×2 gain matrix and summing the
 * results in a new block. The effect gathers the four gains of an input from its settings, and
 * NvMixStereoSamples picks the kernel for the sample format. That function also serves the
 * cross-fade, which is why it handles planar float although the mixer itself does not accept it.
 */
#include "engine/audio/nv_audio_mixer.h"

#include "engine/effects/nv_audio_mix_kernels.h"
#include "engine/effects/nv_effect_settings.h"
#include "engine/media/frames/nv_audio_samples.h"

namespace {

// This order is also the order of the four gains handed to NvMixStereoSamples and of the defaults
// below, which form the identity matrix. The three have to change together.
constexpr int32_t kGainIds[4] = {NV_AUDIO_MIXER_LEFT_TO_LEFT, NV_AUDIO_MIXER_LEFT_TO_RIGHT,
                                 NV_AUDIO_MIXER_RIGHT_TO_RIGHT, NV_AUDIO_MIXER_RIGHT_TO_LEFT};
constexpr float kGainDefaults[4] = {1.0f, 0.0f, 1.0f, 0.0f};

} // namespace

void CNvAudioMixerDesc::DefineParams()
{
    for (int32_t id : kGainIds)
        DefineFloatArrayParam(id);
}

void CNvAudioMixer::AppendSupportedSampleFormats(CNvVector<int32_t>* formats)
{
    formats->append(NV_SAMPLEFMT_S16);
    formats->append(NV_SAMPLEFMT_FLT);
}

void CNvAudioMixer::AppendSupportedChannelCounts(CNvVector<int32_t>* counts)
{
    counts->append(2);
}

bool CNvAudioMixer::IsPassThrough(INvAudioSamples* const* /*inputs*/, int32_t count,
                                  INvEffectSettings* settings, int32_t* index)
{
    // Several inputs have to be summed, whatever their gains are.
    if (count != 1)
        return false;
    // An element never set reads as 0 here, so a mixer without gains is not taken for an identity.
    for (int k = 0; k < 4; ++k) {
        const float first = settings->GetFloatArrayCount(kGainIds[k]) > 0
                                ? settings->GetFloatArrayElement(kGainIds[k], 0)
                                : 0.0f;
        if (first != kGainDefaults[k])
            return false;
    }
    *index = 0;
    return true;
}

NvResult CNvAudioMixer::RenderEffect(INvAudioSamples* const* inputs, int32_t count,
                                     INvEffectSettings* settings, INvEffectContext* /*context*/,
                                     int32_t /*renderFlags*/, INvAudioSamples** output)
{
    int32_t lengths[4];
    for (int k = 0; k < 4; ++k)
        lengths[k] = settings->GetFloatArrayCount(kGainIds[k]);
    CNvComPtr<INvAudioSamples> out;
    const NvResult result = AllocateOutputLike(inputs[0], out.ReleaseAndGetAddressOf());
    if (NV_FAILED(result))
        return result;
    for (int32_t i = 0; i < count; ++i) {
        float gains[4];
        // With two inputs and a left-to-left array of one element, input 0 takes that element and
        // input 1 takes the default 1. The arrays may differ in length, so each is checked by
        // itself.
        for (int k = 0; k < 4; ++k)
            gains[k] = i < lengths[k] ? settings->GetFloatArrayElement(kGainIds[k], i) : kGainDefaults[k];
        // Input 0 overwrites the new block and the later inputs add to it, so the block needs no
        // clearing first.
        NvMixStereoSamples(inputs[i], out.Get(), gains, i > 0);
    }
    out->SetActualSampleCount(inputs[0]->GetActualSampleCount());
    *output = out.Detach();
    return NV_NOERROR;
}

// The format and the frame count come from the source alone, so the destination must have the same
// layout and room for as many frames. If the planes cannot be had, or the format is none of the
// three, the destination is left as it was.
void NvMixStereoSamples(INvAudioSamples* source, INvAudioSamples* destination, const float gains[4],
                        bool accumulate)
{
    SNvAudioSamplesPlanes in{};
    SNvAudioSamplesPlanes out{};
    if (NV_FAILED(source->GetPlanes(&in)) || NV_FAILED(destination->GetPlanes(&out)))
        return;
    const int32_t frames = source->GetActualSampleCount();
    if (source->GetSampleFormat() == NV_SAMPLEFMT_S16)
        NvMixStereoS16(frames, gains, reinterpret_cast<const int16_t*>(in.planes[0]),
                       reinterpret_cast<int16_t*>(out.planes[0]), accumulate);
    else if (source->GetSampleFormat() == NV_SAMPLEFMT_FLT)
        NvMixStereoFloat(frames, gains, reinterpret_cast<const float*>(in.planes[0]),
                         reinterpret_cast<float*>(out.planes[0]), accumulate);
    else if (source->GetSampleFormat() == NV_SAMPLEFMT_FLTP)
        NvMixStereoFloatPlanar(frames, gains, reinterpret_cast<const float*>(in.planes[0]),
                               reinterpret_cast<const float*>(in.planes[1]), reinterpret_cast<float*>(out.planes[0]),
                               reinterpret_cast<float*>(out.planes[1]), accumulate);
}
