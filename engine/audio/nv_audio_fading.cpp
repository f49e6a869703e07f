/*
 * Blends two stereo blocks into a new one by running the mixer's gain-matrix pass once per input,
 * with gains that add up to 1. Nothing is kept between blocks, and one progress value holds for a
 * whole block.
 */
#include "engine/audio/nv_audio_fading.h"

#include "engine/audio/nv_audio_mixer.h"
#include "engine/effects/nv_effect_settings.h"
#include "engine/media/frames/nv_audio_samples.h"

void CNvAudioFadingDesc::DefineParams()
{
    DefineFloatParam(NV_AUDIO_FADING_PROGRESS, 0.0, 0.0, 1.0);
}

void CNvAudioFading::AppendSupportedSampleFormats(CNvVector<int32_t>* formats)
{
    formats->append(NV_SAMPLEFMT_S16);
    formats->append(NV_SAMPLEFMT_FLT);
    // The planar float clips decode to (and the AAC encoder takes): a crossfade of such blocks needs
    // no conversion of its inputs first.
    formats->append(NV_SAMPLEFMT_FLTP);
}

void CNvAudioFading::AppendSupportedChannelCounts(CNvVector<int32_t>* counts)
{
    counts->append(2);
}

bool CNvAudioFading::IsPassThrough(INvAudioSamples* const* /*inputs*/, int32_t /*count*/,
                                   INvEffectSettings* settings, int32_t* index)
{
    // Only a progress of exactly 0 skips the rendering; at 1 the mix still runs, with gains 0 and
    // 1.
    if (settings->GetFloatParam(NV_AUDIO_FADING_PROGRESS) != 0.0)
        return false;
    *index = 0;
    return true;
}

NvResult CNvAudioFading::RenderEffect(INvAudioSamples* const* inputs, int32_t /*count*/,
                                      INvEffectSettings* settings, INvEffectContext* /*context*/,
                                      int32_t /*renderFlags*/, INvAudioSamples** output)
{
    const float progress = float(settings->GetFloatParam(NV_AUDIO_FADING_PROGRESS));
    CNvComPtr<INvAudioSamples> out;
    const NvResult result = AllocateOutputLike(inputs[0], out.ReleaseAndGetAddressOf());
    if (NV_FAILED(result))
        return result;
    // Progress 0.25 gives 0.75 here and 0.25 below; the zeros keep left and right apart.
    const float outgoing[4] = {1.0f - progress, 0.0f, 1.0f - progress, 0.0f};
    const float incoming[4] = {progress, 0.0f, progress, 0.0f};
    // This pass overwrites the new block, so it has to come first; the second adds to it.
    NvMixStereoSamples(inputs[0], out.Get(), outgoing, false);
    NvMixStereoSamples(inputs[1], out.Get(), incoming, true);
    out->SetActualSampleCount(inputs[0]->GetActualSampleCount());
    *output = out.Detach();
    return NV_NOERROR;
}
