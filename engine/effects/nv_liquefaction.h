#pragma once
// "liquefaction" pushes the picture away from a point ("out") or pulls it towards it ("in"); the
// circle of radius 2 × (1 − radius) stays in place. The point is given in texture coordinates of
// the picture as it stands (y from the top), whichever way the input stores its rows.

#include "engine/effects/nv_base_effect_descriptor.h"
#include "engine/effects/nv_base_video_effect.h"

class CZebBuffer;
class CZebGraphicsPipelineState;
class CZebSampler;

enum : int32_t
{
    NV_LIQUEFACTION_PARAM_POINT_X = 100,
    NV_LIQUEFACTION_PARAM_POINT_Y = 200,
    NV_LIQUEFACTION_PARAM_RADIUS = 300,
    NV_LIQUEFACTION_PARAM_TYPE = 400,
};

class CNvLiquefactionDesc : public CNvBaseEffectDescriptor
{
public:
    explicit CNvLiquefactionDesc(const CNvByteArray& name) : CNvBaseEffectDescriptor(name) {}

protected:
    // One GPU input whose image position, pixel aspect and proxy scale the output keeps.
    uint32_t GetEffectFlags() override { return NV_VIDEO_EFFECT_FLAGS_GPU_FILTER; }
    void DefineParams() override;
};

class CNvLiquefaction : public CNvOnePassGPUVideoEffect
{
public:
    CNvLiquefaction();

protected:

    bool IsPassThrough(INvVideoFrame** inputs, uint32_t count, INvEffectSettings* settings,
                       INvEffectContext* context, int32_t renderFlags, int32_t* inputIndex) override;
    NvResult RenderEffect(INvVideoFrame** inputs, uint32_t count, INvVideoFrame* output,
                          INvEffectSettings* settings, INvEffectContext* context,
                          int32_t renderFlags) override;

private:
};

NvResult NvCreateLiquefactionEffect(const CNvByteArray& name, INvVideoEffectResourceManager* manager,
                                    uint8_t managerFlag, INvVideoEffect** effect);
