#pragma once
// "vortex" twists a disc centred on the frame (an ellipse inscribed in a non-square frame): the
// twist is twice the angle at the centre and fades to none at the rim; alpha stays where it was.

#include "engine/effects/nv_base_effect_descriptor.h"
#include "engine/effects/nv_base_video_effect.h"

class CZebBuffer;
class CZebGraphicsPipelineState;
class CZebSampler;

enum : int32_t
{
    NV_VORTEX_PARAM_RADIUS = 100,
    NV_VORTEX_PARAM_ANGLE = 200,
};

class CNvVortexDesc : public CNvBaseEffectDescriptor
{
public:
    explicit CNvVortexDesc(const CNvByteArray& name) : CNvBaseEffectDescriptor(name) {}

protected:
    // One GPU input whose image position, pixel aspect and proxy scale the output keeps.
    uint32_t GetEffectFlags() override { return NV_VIDEO_EFFECT_FLAGS_GPU_FILTER; }
    void DefineParams() override;
};

class CNvVortex : public CNvOnePassGPUVideoEffect
{
public:
    CNvVortex();

protected:

    bool IsPassThrough(INvVideoFrame** inputs, uint32_t count, INvEffectSettings* settings,
                       INvEffectContext* context, int32_t renderFlags, int32_t* inputIndex) override;
    NvResult RenderEffect(INvVideoFrame** inputs, uint32_t count, INvVideoFrame* output,
                          INvEffectSettings* settings, INvEffectContext* context,
                          int32_t renderFlags) override;

private:

};

NvResult NvCreateVortexDescriptor(const CNvByteArray& name, INvEffectDescriptor** descriptor);
NvResult NvCreateVortexEffect(const CNvByteArray& name, INvVideoEffectResourceManager* manager,
                              uint8_t managerFlag, INvVideoEffect** effect);
