#pragma once
// "blend with mask": input 0 (background) and input 1 (foreground) mixed through the alpha of
// input 2 (the mask): the foreground where the mask is opaque, the background where it is
// transparent. Confines an effect to a region. A mask of another size is scaled smoothly.

#include "engine/effects/nv_base_effect_descriptor.h"
#include "engine/effects/nv_base_video_effect.h"

class CZebBuffer;
class CZebGraphicsPipelineState;
class CZebSampler;
class CZebTexture;

enum : int32_t
{
    NV_BLEND_WITH_MASK_PARAM_TRANSPARENT_BACKGROUND = 100,
    NV_BLEND_WITH_MASK_PARAM_INVERT_MASK = 200,
};

class CNvBlendWithMaskDesc : public CNvBaseEffectDescriptor
{
public:
    explicit CNvBlendWithMaskDesc(const CNvByteArray& name) : CNvBaseEffectDescriptor(name) {}

protected:
    // Three GPU inputs with the output's pixel aspect; their image positions may differ.
    uint32_t GetEffectFlags() override
    {
        return NV_VIDEO_EFFECT_FLAG_GPU_FRAMES | NV_VIDEO_EFFECT_FLAG_SETTINGS_REQUIRED |
               NV_VIDEO_EFFECT_FLAG_SAME_PIXEL_ASPECT;
    }
    int32_t GetMinInputCount() override { return 3; }
    int32_t GetMaxInputCount() override { return 3; }
    void DefineParams() override;
};

class CNvBlendWithMask : public CNvBaseGPUVideoEffect
{
public:
    CNvBlendWithMask() = default;

protected:
    ~CNvBlendWithMask() override;

    NvResult InitRenderer() override;
    void PreparePrograms() override;
    void DoCleanupRenderer() override;
    NvResult RenderEffect(INvVideoFrame** inputs, uint32_t count, INvVideoFrame* output,
                          INvEffectSettings* settings, INvEffectContext* context,
                          int32_t renderFlags) override;

private:
    CZebGraphicsPipelineState* Program(int variant);

    CZebSampler* m_nearest[3] = {};
    CZebSampler* m_linear = nullptr;
    CZebTexture* m_transparent = nullptr;
    CZebBuffer* m_vertices = nullptr;
    CZebBuffer* m_uniforms = nullptr;
    CZebGraphicsPipelineState* m_programs[2] = {};
};

NvResult NvCreateBlendWithMaskDescriptor(const CNvByteArray& name, INvEffectDescriptor** descriptor);
NvResult NvCreateBlendWithMask(const CNvByteArray& name, INvVideoEffectResourceManager* manager,
                               uint8_t managerFlag, INvVideoEffect** effect);
