#pragma once
// "midtones" turns a frame into a white matte of the pixels whose grey level lies within a band
// (widened by a tolerance), or outside it when inverted, premultiplied by the input's alpha.

#include "engine/effects/nv_base_effect_descriptor.h"
#include "engine/effects/nv_base_video_effect.h"

class CZebBuffer;
class CZebGraphicsPipelineState;
class CZebSampler;

enum : int32_t
{
    NV_MIDTONES_PARAM_TOLERANCE = 100,
    NV_MIDTONES_PARAM_GRAY_MIN = 200,
    NV_MIDTONES_PARAM_GRAY_MAX = 300,
    NV_MIDTONES_PARAM_INVERSE = 400,
};

class CNvMidTonesDesc : public CNvBaseEffectDescriptor
{
public:
    explicit CNvMidTonesDesc(const CNvByteArray& name) : CNvBaseEffectDescriptor(name) {}

protected:
    // One GPU input whose image position, pixel aspect and proxy scale the output keeps.
    uint32_t GetEffectFlags() override { return NV_VIDEO_EFFECT_FLAGS_GPU_FILTER; }
    void DefineParams() override;
};

class CNvMidTones : public CNvOnePassGPUVideoEffect
{
public:
    CNvMidTones();

protected:

    bool IsPassThrough(INvVideoFrame** inputs, uint32_t count, INvEffectSettings* settings,
                       INvEffectContext* context, int32_t renderFlags, int32_t* inputIndex) override;
    NvResult RenderEffect(INvVideoFrame** inputs, uint32_t count, INvVideoFrame* output,
                          INvEffectSettings* settings, INvEffectContext* context,
                          int32_t renderFlags) override;

private:

};

NvResult NvCreateMidtonesDescriptor(const CNvByteArray& name, INvEffectDescriptor** descriptor);
NvResult NvCreateMidTonesEffect(const CNvByteArray& name, INvVideoEffectResourceManager* manager,
                                uint8_t managerFlag, INvVideoEffect** effect);
