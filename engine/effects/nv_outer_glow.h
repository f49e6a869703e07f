#pragma once
// "outer glow": declares a glow's parameters and its "gaussian blur" sub-effect but draws nothing of
// its own; every frame passes through unchanged.

#include "engine/effects/nv_base_effect_descriptor.h"
#include "engine/effects/nv_base_video_effect.h"

enum : int32_t
{
    NV_OUTER_GLOW_PARAM_BLUR_RADIUS = 100,
    NV_OUTER_GLOW_PARAM_INTENSITY = 200,
};

class CNvOuterGlowDesc : public CNvBaseEffectDescriptor
{
public:
    explicit CNvOuterGlowDesc(const CNvByteArray& name) : CNvBaseEffectDescriptor(name) {}

protected:
    // One GPU input whose image position, pixel aspect and proxy scale the output keeps.
    uint32_t GetEffectFlags() override { return NV_VIDEO_EFFECT_FLAGS_GPU_FILTER; }
    bool HasSubEffects() override { return true; }
    void GetSubEffectNames(CNvList<CNvByteArray>* names) override;
    void DefineParams() override;
};

class CNvOuterGlow : public CNvBaseGPUVideoEffect
{
public:
    CNvOuterGlow() = default;

protected:
    ~CNvOuterGlow() override = default;

    bool IsPassThrough(INvVideoFrame** inputs, uint32_t count, INvEffectSettings* settings,
                       INvEffectContext* context, int32_t renderFlags, int32_t* inputIndex) override;
    NvResult RenderEffect(INvVideoFrame** inputs, uint32_t count, INvVideoFrame* output,
                          INvEffectSettings* settings, INvEffectContext* context,
                          int32_t renderFlags) override;
};

// The sub-effect list "outer glow" and "local highlight" share: the Gaussian blur alone.
void NvAppendGaussianBlurSubEffect(CNvList<CNvByteArray>* names);

NvResult NvCreateOuterGlowDescriptor(const CNvByteArray& name, INvEffectDescriptor** descriptor);
NvResult NvCreateOuterGlow(const CNvByteArray& name, INvVideoEffectResourceManager* manager,
                           uint8_t managerFlag, INvVideoEffect** effect);
