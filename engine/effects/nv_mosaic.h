#pragma once
// "mosaic" fills square cells with one colour each: the mean of the input at the cell's two corners
// on the grid. The grid starts at the picture's top-left corner whichever way its rows are stored,
// so a picture gives the same cells in preview and export.

#include "engine/effects/nv_base_effect_descriptor.h"
#include "engine/effects/nv_base_video_effect.h"

class CZebBuffer;
class CZebGraphicsPipelineState;
class CZebSampler;

enum : int32_t
{
    NV_MOSAIC_PARAM_UNIT_SIZE = 100,
    NV_MOSAIC_PARAM_ALIGN_CENTER = 200,
};

class CNvMosaicEffectDesc : public CNvBaseEffectDescriptor
{
public:
    explicit CNvMosaicEffectDesc(const CNvByteArray& name) : CNvBaseEffectDescriptor(name) {}

protected:
    // One GPU input whose image position, pixel aspect and proxy scale the output keeps.
    uint32_t GetEffectFlags() override { return NV_VIDEO_EFFECT_FLAGS_GPU_FILTER; }
    void DefineParams() override;
};

class CNvMosaicEffect : public CNvOnePassGPUVideoEffect
{
public:
    CNvMosaicEffect();

protected:

    bool IsPassThrough(INvVideoFrame** inputs, uint32_t count, INvEffectSettings* settings,
                       INvEffectContext* context, int32_t renderFlags, int32_t* inputIndex) override;
    NvResult RenderEffect(INvVideoFrame** inputs, uint32_t count, INvVideoFrame* output,
                          INvEffectSettings* settings, INvEffectContext* context,
                          int32_t renderFlags) override;

private:
};

NvResult NvCreateMosaicEffect(const CNvByteArray& name, INvVideoEffectResourceManager* manager,
                              uint8_t managerFlag, INvVideoEffect** effect);
