#pragma once
// "vignette" lays a colour over the picture with an opacity that grows from a clear centre towards
// the corners (an ellipse on a non-square frame); the result stays inside the picture's own alpha.

#include "engine/effects/nv_base_effect_descriptor.h"
#include "engine/effects/nv_base_video_effect.h"

class CZebBuffer;
class CZebGraphicsPipelineState;
class CZebSampler;

enum : int32_t
{
    NV_VIGNETTE_PARAM_DEGREE = 100,
    NV_VIGNETTE_PARAM_COLOR = 110,
    NV_VIGNETTE_PARAM_MIN_ALPHA = 120,
    NV_VIGNETTE_PARAM_MAX_ALPHA = 130,
};

class CNvVignetteEffectDesc : public CNvBaseEffectDescriptor
{
public:
    explicit CNvVignetteEffectDesc(const CNvByteArray& name) : CNvBaseEffectDescriptor(name) {}

protected:
    // One GPU input whose image position, pixel aspect and proxy scale the output keeps.
    uint32_t GetEffectFlags() override { return NV_VIDEO_EFFECT_FLAGS_GPU_FILTER; }
    void DefineParams() override;
};

class CNvVignetteEffect : public CNvOnePassGPUVideoEffect
{
public:
    CNvVignetteEffect();

protected:

    bool IsPassThrough(INvVideoFrame** inputs, uint32_t count, INvEffectSettings* settings,
                       INvEffectContext* context, int32_t renderFlags, int32_t* inputIndex) override;
    NvResult RenderEffect(INvVideoFrame** inputs, uint32_t count, INvVideoFrame* output,
                          INvEffectSettings* settings, INvEffectContext* context,
                          int32_t renderFlags) override;

private:

};

NvResult NvCreateVignetteDescriptor(const CNvByteArray& name, INvEffectDescriptor** descriptor);
NvResult NvCreateVignette(const CNvByteArray& name, INvVideoEffectResourceManager* manager, uint8_t managerFlag,
                          INvVideoEffect** effect);
