/*
 * Takes one intensity value and passes it, with two constants, to a sub-effect that does the
 * drawing. The descriptor reports the sub-effect's name and RenderEffect looks it up by the same
 * string, so the two spellings have to stay equal. The sub-effect's settings are created anew for
 * each render, so nothing written into them carries over to the next frame.
 */
#include "engine/effects/nv_denoise.h"

#include "engine/effects/nv_bilateral_filter.h"
#include "engine/effects/nv_described_video_effects.h"
#include "engine/effects/nv_detail_effect_support.h"
#include "engine/effects/nv_effect_settings.h"
#include "engine/effects/nv_gpu_frame_helpers.h"
#include "engine/foundation/nv_log.h"

void CNvDenoiseDesc::GetSubEffectNames(CNvList<CNvByteArray>* names)
{
    names->append("bilateral filter");
}

void CNvDenoiseDesc::DefineParams()
{
    // Default 0.8 and range 0 to 1 are repeated where RenderEffect reads the value; change both
    // places together.
    DefineFloatParam(NV_DENOISE_PARAM_INTENSITY, 0.8, 0, 1);
}

// The sub-effect's own identity answer is not asked: at intensity 0 it still renders, and its mix
// gives the input back.
NvResult CNvDenoise::RenderEffect(INvVideoFrame** inputs, uint32_t, INvVideoFrame* output,
                                  INvEffectSettings* settings, INvEffectContext*, int32_t)
{
    CNvComPtr<INvVideoEffect> filter = NvNamedSubEffect(this, "bilateral filter");
    CNvComPtr<INvEffectSettings> sub = NvSubEffectSettings(filter.Get(), settings);
    // One test covers two failures, because NvSubEffectSettings also returns null when it is given
    // a null filter.
    if (!sub) {
        // Without the filter the clip shows unchanged, and the caller learns that it failed.
        NvError() << "The bilateral filter sub-effect is missing! video effect=" << EffectName();
        NvCopyGpuVideoFrame(inputs[0], output, ResourceManager());
        return NV_E_FAIL;
    }
    sub->SetFloatParam(NV_BILATERAL_PARAM_INTENSITY,
                       NvReadFloatParam(settings, NV_DENOISE_PARAM_INTENSITY, 0.8, 0, 1));
    // Set on every render, since the settings object is new each time.
    sub->SetFloatParam(NV_BILATERAL_PARAM_NORM_FACTOR, 4.5);
    sub->SetIntParam(NV_BILATERAL_PARAM_SAMPLE_COUNT, 5);
    const NvResult r = NvRenderSubEffect(filter.Get(), inputs[0], output, sub.Get());
    if (NV_FAILED(r))
        NvError() << "The bilateral filter failed (" << r << ")! video effect=" << EffectName();
    return NV_NOERROR;
}

NvResult NvCreateDenoiseDescriptor(const CNvByteArray& name, INvEffectDescriptor** descriptor)
{
    return NvCreateBuiltinVideoEffectDescriptor<CNvDenoiseDesc>(name, descriptor);
}

NvResult NvCreateDenoise(const CNvByteArray& name, INvVideoEffectResourceManager* manager,
                         uint8_t managerFlag, INvVideoEffect** effect)
{
    return NvCreateBuiltinVideoEffect<CNvDenoise, CNvDenoiseDesc>(name, manager, managerFlag, effect);
}
