#pragma once
// "edge": the edges of the picture, a Sobel or Roberts gradient of the red channel, thresholded,
// scaled and coloured, either replacing the picture or laid over it. Edge shining makes them glow
// instead: the edges of an edge-keeping smoothed copy, blurred widely, lighten the picture towards
// the screen of itself and its blur. Sub-effects: "bilateral filter" and "gaussian blur".

#include "engine/effects/nv_base_effect_descriptor.h"
#include "engine/effects/nv_base_video_effect.h"

class CZebBuffer;
class CZebGraphicsPipelineState;
class CZebSampler;
class CZebTexture;

enum : int32_t
{
    NV_EDGE_PARAM_TYPE = 100,
    NV_EDGE_PARAM_STRENGTH = 200,
    NV_EDGE_PARAM_THRESHOLD = 300,
    NV_EDGE_PARAM_WIDTH = 400,
    NV_EDGE_PARAM_COLOR = 500,
    NV_EDGE_PARAM_KEEP_RGB = 600,
    NV_EDGE_PARAM_SHARP_INTENSITY = 700,
    NV_EDGE_PARAM_SMOOTH_EDGE = 800,
    NV_EDGE_PARAM_SHINING = 900,
};

class CNvEdgeDesc : public CNvBaseEffectDescriptor
{
public:
    explicit CNvEdgeDesc(const CNvByteArray& name) : CNvBaseEffectDescriptor(name) {}
    bool HasSubEffects() override { return true; }
    void GetSubEffectNames(CNvList<CNvByteArray>* names) override;

protected:
    // One GPU input whose image position, pixel aspect and proxy scale the output keeps.
    uint32_t GetEffectFlags() override { return NV_VIDEO_EFFECT_FLAGS_GPU_FILTER; }
    void DefineParams() override;
};

class CNvEdge : public CNvBaseGPUVideoEffect
{
public:
    CNvEdge() = default;

protected:
    ~CNvEdge() override;

    bool IsPassThrough(INvVideoFrame** inputs, uint32_t count, INvEffectSettings* settings,
                       INvEffectContext* context, int32_t renderFlags, int32_t* inputIndex) override;
    NvResult InitRenderer() override;
    void PreparePrograms() override;
    void DoCleanupRenderer() override;
    NvResult RenderEffect(INvVideoFrame** inputs, uint32_t count, INvVideoFrame* output,
                          INvEffectSettings* settings, INvEffectContext* context,
                          int32_t renderFlags) override;

private:
    enum
    {
        kSobel = 0,
        kRoberts = 1,
        kShining = 2,
    };
    bool EnsurePrograms(int variant, int mode);
    NvResult EdgePass(INvVideoFrame* source, INvVideoFrame* target, INvEffectSettings* settings, int variant,
                      int mode, bool shining);
    NvResult ShiningPass(INvVideoFrame* picture, INvVideoFrame* edges, INvVideoFrame* output,
                         INvEffectSettings* settings, int variant, int mode);
    NvResult FailWithCopy(INvVideoFrame* input, INvVideoFrame* output, NvResult result);

    CZebSampler* m_nearest[3] = {};
    CZebSampler* m_linear = nullptr;
    CZebBuffer* m_uniforms = nullptr;
    CZebBuffer* m_shiningQuad = nullptr;
    CZebGraphicsPipelineState* m_programs[3][2][2] = {}; // [program][variant][blend mode]
};

NvResult NvCreateEdgeDescriptor(const CNvByteArray& name, INvEffectDescriptor** descriptor);
NvResult NvCreateEdge(const CNvByteArray& name, INvVideoEffectResourceManager* manager, uint8_t managerFlag,
                      INvVideoEffect** effect);
