#pragma once
// "definition": local contrast (clarity). On a small grid laid over the picture it measures the local
// mean and spread of the luminance, turns them into a contrast amount per cell, and pushes every pixel
// away from its local mean by that amount, in luminance and in colour. The bilateral filter (a named
// sub-effect) smooths the small maps.

#include "engine/effects/nv_base_effect_descriptor.h"
#include "engine/effects/nv_base_video_effect.h"

class CZebBuffer;
class CZebGraphicsPipelineState;
class CZebSampler;
class CZebTexture;

enum : int32_t
{
    NV_DEFINITION_PARAM_INTENSITY = 100,
    NV_DEFINITION_PARAM_HIGHLIGHT_BOOST = 110,
};

class CNvDefinitionDesc : public CNvBaseEffectDescriptor
{
public:
    explicit CNvDefinitionDesc(const CNvByteArray& name) : CNvBaseEffectDescriptor(name) {}
    bool HasSubEffects() override { return true; }
    void GetSubEffectNames(CNvList<CNvByteArray>* names) override;

protected:
    // One GPU input whose image position, pixel aspect and proxy scale the output keeps.
    uint32_t GetEffectFlags() override { return NV_VIDEO_EFFECT_FLAGS_GPU_FILTER; }
    void DefineParams() override;
};

class CNvDefinition : public CNvBaseGPUVideoEffect
{
public:
    struct SGrids
    {
        int smallWidth = 1, smallHeight = 1;
        int largeWidth = 1, largeHeight = 1;
    };
    // The statistics grids for an output of width × height.
    static SGrids Grids(int width, int height);

protected:
    ~CNvDefinition() override;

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
        kGrey,
        kSqrt,
        kVariance,
        kContrastMap,
        kContrastAdjust,
        kPostprocess,
        kProgramCount
    };
    bool EnsurePrograms(int variant);
    NvResult Draw(int program, int variant, CZebTexture* target, CZebTexture* const* sources,
                  CZebSampler* const* samplers, int sourceCount, bool withUniform, int quad);
    NvResult Reduce(INvVideoFrame* source, INvVideoFrame* target);
    NvResult Smooth(INvVideoFrame* source, INvVideoFrame* target, INvEffectSettings* settings);
    NvResult Allocate(INvVideoFrame* output, int32_t format, int width, int height,
                      CNvComPtr<INvVideoFrame>* out);

    CZebSampler* m_nearest[3] = {};
    CZebSampler* m_linear[2] = {};
    CZebBuffer* m_uniforms = nullptr;
    CZebGraphicsPipelineState* m_programs[kProgramCount][2] = {};
};

NvResult NvCreateDefinitionDescriptor(const CNvByteArray& name, INvEffectDescriptor** descriptor);
NvResult NvCreateDefinition(const CNvByteArray& name, INvVideoEffectResourceManager* manager,
                            uint8_t managerFlag, INvVideoEffect** effect);
