#pragma once
// "alpha glow": a coloured glow around the opaque parts of a picture with transparency. The edge of
// the input's alpha ("alpha edge") is widened ("inflation") and softened ("gaussian blur"); the final
// pass draws the glow colour, weighted by the blurred edge's alpha and the intensity, under the
// premultiplied input.

#include "engine/effects/nv_base_effect_descriptor.h"
#include "engine/effects/nv_base_video_effect.h"

class CZebBuffer;
class CZebGraphicsPipelineState;
class CZebSampler;

enum : int32_t
{
    NV_ALPHA_GLOW_PARAM_BLUR_RADIUS = 100,
    NV_ALPHA_GLOW_PARAM_INTENSITY = 200,
    NV_ALPHA_GLOW_PARAM_INFLATION = 300,
    NV_ALPHA_GLOW_PARAM_COLOR = 400,
    NV_ALPHA_GLOW_PARAM_THRESHOLD = 500,
};

class CNvAlphaGlowDesc : public CNvBaseEffectDescriptor
{
public:
    explicit CNvAlphaGlowDesc(const CNvByteArray& name) : CNvBaseEffectDescriptor(name) {}

protected:
    // One GPU input whose image position, pixel aspect and proxy scale the output keeps.
    uint32_t GetEffectFlags() override { return NV_VIDEO_EFFECT_FLAGS_GPU_FILTER; }
    bool HasSubEffects() override { return true; }
    void GetSubEffectNames(CNvList<CNvByteArray>* names) override;
    void DefineParams() override;
};

class CNvAlphaGlow : public CNvBaseGPUVideoEffect
{
public:
    CNvAlphaGlow() = default;

protected:
    ~CNvAlphaGlow() override;

    bool IsPassThrough(INvVideoFrame** inputs, uint32_t count, INvEffectSettings* settings,
                       INvEffectContext* context, int32_t renderFlags, int32_t* inputIndex) override;
    NvResult InitRenderer() override;
    void PreparePrograms() override;
    void DoCleanupRenderer() override;
    NvResult RenderEffect(INvVideoFrame** inputs, uint32_t count, INvVideoFrame* output,
                          INvEffectSettings* settings, INvEffectContext* context,
                          int32_t renderFlags) override;

private:
    CZebGraphicsPipelineState* Program(int variant);
    NvResult FailWithCopy(INvVideoFrame* input, INvVideoFrame* output, const char* reason);

    CZebSampler* m_samplers[3] = {};
    CZebBuffer* m_vertices = nullptr;
    CZebBuffer* m_uniforms = nullptr;
    CZebGraphicsPipelineState* m_programs[2] = {};
};

NvResult NvCreateAlphaGlowDescriptor(const CNvByteArray& name, INvEffectDescriptor** descriptor);
NvResult NvCreateAlphaGlow(const CNvByteArray& name, INvVideoEffectResourceManager* manager,
                           uint8_t managerFlag, INvVideoEffect** effect);
