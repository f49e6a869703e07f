#pragma once
// "pixel gap fill" blackens every second pixel in a one-pixel checkerboard (those whose column plus
// row, counted from the picture's top-left corner, is even) and keeps the alpha everywhere.

#include "engine/effects/nv_base_effect_descriptor.h"
#include "engine/effects/nv_base_video_effect.h"

class CZebBuffer;
class CZebGraphicsPipelineState;
class CZebSampler;

class CNvPixelGapFillDesc : public CNvBaseEffectDescriptor
{
public:
    explicit CNvPixelGapFillDesc(const CNvByteArray& name) : CNvBaseEffectDescriptor(name) {}

protected:
    // One GPU input whose image position, pixel aspect and proxy scale the output keeps.
    uint32_t GetEffectFlags() override { return NV_VIDEO_EFFECT_FLAGS_GPU_FILTER; }
};

class CNvPixelGapFill : public CNvOnePassGPUVideoEffect
{
public:
    CNvPixelGapFill();

protected:

    NvResult RenderEffect(INvVideoFrame** inputs, uint32_t count, INvVideoFrame* output,
                          INvEffectSettings* settings, INvEffectContext* context,
                          int32_t renderFlags) override;

private:
    NvResult DrawGapFill(const SPassStart& start, INvVideoFrame* input, INvVideoFrame* output);

};

NvResult NvCreatePixelGapFillEffect(const CNvByteArray& name, INvVideoEffectResourceManager* manager,
                                    uint8_t managerFlag, INvVideoEffect** effect);
