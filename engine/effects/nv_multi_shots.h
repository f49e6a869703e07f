#pragma once
// "multi shots" tiles the picture into a grid of up to three by three copies, each showing the
// centre of the frame cropped to the tile's shape.

#include "engine/effects/nv_base_effect_descriptor.h"
#include "engine/effects/nv_base_video_effect.h"

class CZebBuffer;
class CZebGraphicsPipelineState;
class CZebSampler;

enum : int32_t
{
    NV_MULTI_SHOTS_PARAM_HORIZONTAL = 100,
    NV_MULTI_SHOTS_PARAM_VERTICAL = 200,
};

class CNvMultiShotsDesc : public CNvBaseEffectDescriptor
{
public:
    explicit CNvMultiShotsDesc(const CNvByteArray& name) : CNvBaseEffectDescriptor(name) {}

protected:
    // The input's image position, pixel aspect and proxy scale need not be the output's.
    uint32_t GetEffectFlags() override
    {
        return NV_VIDEO_EFFECT_FLAG_GPU_FRAMES | NV_VIDEO_EFFECT_FLAG_SETTINGS_REQUIRED |
               NV_VIDEO_EFFECT_FLAG_NO_RESOURCE_MANAGER;
    }
    void DefineParams() override;
};

class CNvMultiShots : public CNvOnePassGPUVideoEffect
{
public:
    CNvMultiShots();

    // The source region (top, bottom, left, right) each tile shows for h columns and v rows.
    static void Crop(int32_t h, int32_t v, double crop[4]);

protected:

    bool IsPassThrough(INvVideoFrame** inputs, uint32_t count, INvEffectSettings* settings,
                       INvEffectContext* context, int32_t renderFlags, int32_t* inputIndex) override;
    NvResult RenderEffect(INvVideoFrame** inputs, uint32_t count, INvVideoFrame* output,
                          INvEffectSettings* settings, INvEffectContext* context,
                          int32_t renderFlags) override;

private:

};

NvResult NvCreateMultiShotsDescriptor(const CNvByteArray& name, INvEffectDescriptor** descriptor);
NvResult NvCreateMultiShots(const CNvByteArray& name, INvVideoEffectResourceManager* manager, uint8_t managerFlag,
                            INvVideoEffect** effect);
