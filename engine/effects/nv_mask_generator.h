#pragma once
// "mask generator": the clip-level mask. Without a text-mask description it hands its region
// parameters to the "shape mask" sub-effect, which draws into the output; with one, the
// "storyboard" sub-effect draws that description (the text forming the mask) into a scratch frame
// whose alpha then cuts the input. Its context holds the storyboard's own context.

#include "engine/effects/nv_base_effect_descriptor.h"
#include "engine/effects/nv_base_video_effect.h"
#include "engine/effects/nv_effect_context.h"

class CZebBuffer;
class CZebGraphicsPipelineState;
class CZebSampler;

enum : int32_t
{
    NV_MASK_GENERATOR_PARAM_FEATHER_WIDTH = 100,
    NV_MASK_GENERATOR_PARAM_REGION_INFO = 200,
    NV_MASK_GENERATOR_PARAM_KEEP_RGB = 300,
    NV_MASK_GENERATOR_PARAM_INVERSE_REGION = 400,
    NV_MASK_GENERATOR_PARAM_COORDINATE_SYSTEM = 500,
    NV_MASK_GENERATOR_PARAM_FEATHER_COMPENSATION = 600,
    NV_MASK_GENERATOR_PARAM_TEXT_MASK_DESCRIPTION = 700,
    NV_MASK_GENERATOR_PARAM_IS_CAPTION = 1000,
};

class CNvMaskGeneratorDesc : public CNvBaseEffectDescriptor
{
public:
    explicit CNvMaskGeneratorDesc(const CNvByteArray& name) : CNvBaseEffectDescriptor(name) {}
    bool HasSubEffects() override { return true; }
    void GetSubEffectNames(CNvList<CNvByteArray>* names) override;

protected:
    // GPU frames with settings and a context; the output keeps only the pixel aspect.
    uint32_t GetEffectFlags() override
    {
        return NV_VIDEO_EFFECT_FLAG_GPU_FRAMES | NV_VIDEO_EFFECT_FLAG_SETTINGS_REQUIRED |
               NV_VIDEO_EFFECT_FLAG_CONTEXT_REQUIRED | NV_VIDEO_EFFECT_FLAG_SAME_PIXEL_ASPECT;
    }
    NvResult MakeEffectContext(CNvBaseEffectContext** context) override;
    void DefineParams() override;
};

class CNvMaskGeneratorContext : public CNvBaseEffectContext
{
public:
    explicit CNvMaskGeneratorContext(INvEffectDescriptor* descriptor) : CNvBaseEffectContext(descriptor) {}

    bool storyboardContextMade = false;
    CNvComPtr<INvEffectContext> storyboardContext;

protected:
    ~CNvMaskGeneratorContext() override = default;

    void ResetState() override;
    void ReleaseResources() override;
};

class CNvMaskGenerator : public CNvBaseGPUVideoEffect
{
public:
    CNvMaskGenerator() = default;

protected:
    ~CNvMaskGenerator() override;

    bool IsPassThrough(INvVideoFrame** inputs, uint32_t count, INvEffectSettings* settings,
                       INvEffectContext* context, int32_t renderFlags, int32_t* inputIndex) override;
    void OnUpdateContext(INvEffectContext* context, INvEffectSettings* settings, void* argument,
                         uint8_t flag) override;
    NvResult InitRenderer() override;
    void DoCleanupRenderer() override;
    NvResult RenderEffect(INvVideoFrame** inputs, uint32_t count, INvVideoFrame* output,
                          INvEffectSettings* settings, INvEffectContext* context,
                          int32_t renderFlags) override;

private:
    NvResult RenderRegionMask(INvVideoFrame* input, INvVideoFrame* output, INvEffectSettings* settings);
    NvResult RenderTextMask(int variant, INvVideoFrame* input, INvVideoFrame* output, INvEffectSettings* settings,
                            INvEffectContext* context);
    CZebGraphicsPipelineState* TextCompositeProgram(int variant);
    // The storyboard's settings for the description; null without the storyboard.
    CNvComPtr<INvEffectSettings> StoryboardSettings(INvEffectSettings* settings);
    void EnsureStoryboardContext(INvEffectContext* context);

    CZebSampler* m_sampler = nullptr;
    CZebGraphicsPipelineState* m_composite[2] = {};
    CZebBuffer* m_quad = nullptr;
    CNvComPtr<INvVideoEffect> m_storyboard;
    CNvComPtr<INvVideoEffect> m_shapeMask;
};

NvResult NvCreateMaskGeneratorDescriptor(const CNvByteArray& name, INvEffectDescriptor** descriptor);
NvResult NvCreateMaskGenerator(const CNvByteArray& name, INvVideoEffectResourceManager* manager,
                               uint8_t managerFlag, INvVideoEffect** effect);
