#pragma once
// "alpha edge": colours the edge of the shape given by the input's alpha. The output starts as a copy
// of the input; one pass then either replaces the colour by the edge colour (times the coverage) or
// composites the edge over the picture ("Keep RGB"). The picture's alpha never changes. The edge
// itself is described in shaders/AlphaEdge.frag.

#include "engine/effects/nv_base_effect_descriptor.h"
#include "engine/effects/nv_base_video_effect.h"

class CZebBuffer;
class CZebGraphicsPipelineState;
class CZebSampler;

enum : int32_t
{
    NV_ALPHA_EDGE_PARAM_TYPE = 100,
    NV_ALPHA_EDGE_PARAM_STRENGTH = 200,
    NV_ALPHA_EDGE_PARAM_THRESHOLD = 300,
    NV_ALPHA_EDGE_PARAM_WIDTH = 400,
    NV_ALPHA_EDGE_PARAM_COLOR = 500,
    NV_ALPHA_EDGE_PARAM_KEEP_RGB = 600,
    NV_ALPHA_EDGE_PARAM_SHARP_INTENSITY = 700,
    NV_ALPHA_EDGE_PARAM_SMOOTH_EDGE = 800,
};

class CNvAlphaEdgeDesc : public CNvBaseEffectDescriptor
{
public:
    explicit CNvAlphaEdgeDesc(const CNvByteArray& name) : CNvBaseEffectDescriptor(name) {}

protected:
    // One GPU input whose image position, pixel aspect and proxy scale the output keeps.
    uint32_t GetEffectFlags() override { return NV_VIDEO_EFFECT_FLAGS_GPU_FILTER; }
    void DefineParams() override;
};

class CNvAlphaEdge : public CNvBaseGPUVideoEffect
{
public:
    CNvAlphaEdge() = default;

protected:
    ~CNvAlphaEdge() override;

    bool IsPassThrough(INvVideoFrame** inputs, uint32_t count, INvEffectSettings* settings,
                       INvEffectContext* context, int32_t renderFlags, int32_t* inputIndex) override;
    NvResult InitRenderer() override;
    void PreparePrograms() override;
    void DoCleanupRenderer() override;
    NvResult RenderEffect(INvVideoFrame** inputs, uint32_t count, INvVideoFrame* output,
                          INvEffectSettings* settings, INvEffectContext* context,
                          int32_t renderFlags) override;

private:
    bool EnsureEdgeProgram(int variant, int keepRgb);

    CZebSampler* m_nearest[3] = {};
    CZebSampler* m_linear = nullptr;
    CZebBuffer* m_uniforms = nullptr;
    CZebGraphicsPipelineState* m_programs[2][2] = {}; // [variant][keep RGB]
};

NvResult NvCreateAlphaEdgeDescriptor(const CNvByteArray& name, INvEffectDescriptor** descriptor);
NvResult NvCreateAlphaEdge(const CNvByteArray& name, INvVideoEffectResourceManager* manager, uint8_t managerFlag,
                           INvVideoEffect** effect);
