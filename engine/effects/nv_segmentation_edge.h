#pragma once
// "segmentation edge": a coloured glow just outside the shape given by the input's alpha. The alpha
// is copied into an alpha frame, blurred by the "gaussian blur" sub-effect, and the blurred
// coverage, kept where the input is transparent and amplified, becomes the glow; the output holds
// the glow alone, premultiplied, transparent elsewhere.

#include "engine/effects/nv_base_effect_descriptor.h"
#include "engine/effects/nv_base_video_effect.h"

class CZebBuffer;
class CZebGraphicsPipelineState;
class CZebSampler;

enum : int32_t
{
    NV_SEGMENTATION_EDGE_PARAM_WIDTH = 100,
    NV_SEGMENTATION_EDGE_PARAM_COLOR = 200,
};

class CNvSegmentationEdgeDesc : public CNvBaseEffectDescriptor
{
public:
    explicit CNvSegmentationEdgeDesc(const CNvByteArray& name) : CNvBaseEffectDescriptor(name) {}

    bool HasSubEffects() override { return true; }
    void GetSubEffectNames(CNvList<CNvByteArray>* names) override;

protected:
    // One GPU input whose image position, pixel aspect and proxy scale the output keeps.
    uint32_t GetEffectFlags() override { return NV_VIDEO_EFFECT_FLAGS_GPU_FILTER; }
    void DefineParams() override;
};

class CNvSegmentationEdge : public CNvBaseGPUVideoEffect
{
public:
    CNvSegmentationEdge() = default;

protected:
    ~CNvSegmentationEdge() override;

    bool IsPassThrough(INvVideoFrame** inputs, uint32_t count, INvEffectSettings* settings,
                       INvEffectContext* context, int32_t renderFlags, int32_t* inputIndex) override;
    NvResult InitRenderer() override;
    void PreparePrograms() override;
    void DoCleanupRenderer() override;
    NvResult RenderEffect(INvVideoFrame** inputs, uint32_t count, INvVideoFrame* output,
                          INvEffectSettings* settings, INvEffectContext* context,
                          int32_t renderFlags) override;

private:
    bool EnsurePrograms(int variant);
    NvResult BlurAlpha(INvVideoFrame* alpha, INvVideoFrame* blurred, double width, INvEffectSettings* settings);

    CZebSampler* m_samplers[2] = {};
    CZebBuffer* m_uniforms = nullptr;
    CZebGraphicsPipelineState* m_alphaPrograms[2] = {};
    CZebGraphicsPipelineState* m_edgePrograms[2] = {};
};

NvResult NvCreateSegmentationEdgeDescriptor(const CNvByteArray& name, INvEffectDescriptor** descriptor);
NvResult NvCreateSegmentationEdge(const CNvByteArray& name, INvVideoEffectResourceManager* manager,
                                  uint8_t managerFlag, INvVideoEffect** effect);
