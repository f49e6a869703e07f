#pragma once
// "denoise": the bilateral filter at fixed settings (colour-distance factor 4.5, five taps) with the
// user's intensity. It draws nothing itself: the filter is its named sub-effect "bilateral filter".

#include "engine/effects/nv_base_effect_descriptor.h"
#include "engine/effects/nv_base_video_effect.h"

enum : int32_t
{
    NV_DENOISE_PARAM_INTENSITY = 100,
};

class CNvDenoiseDesc : public CNvBaseEffectDescriptor
{
public:
    explicit CNvDenoiseDesc(const CNvByteArray& name) : CNvBaseEffectDescriptor(name) {}
    bool HasSubEffects() override { return true; }
    void GetSubEffectNames(CNvList<CNvByteArray>* names) override;

protected:
    // One GPU input whose image position, pixel aspect and proxy scale the output keeps.
    uint32_t GetEffectFlags() override { return NV_VIDEO_EFFECT_FLAGS_GPU_FILTER; }
    void DefineParams() override;
};

class CNvDenoise : public CNvBaseGPUVideoEffect
{
public:
    CNvDenoise() = default;

protected:
    ~CNvDenoise() override = default;

    NvResult RenderEffect(INvVideoFrame** inputs, uint32_t count, INvVideoFrame* output,
                          INvEffectSettings* settings, INvEffectContext* context,
                          int32_t renderFlags) override;
};

NvResult NvCreateDenoiseDescriptor(const CNvByteArray& name, INvEffectDescriptor** descriptor);
NvResult NvCreateDenoise(const CNvByteArray& name, INvVideoEffectResourceManager* manager,
                         uint8_t managerFlag, INvVideoEffect** effect);
