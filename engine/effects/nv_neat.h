#pragma once
// "neat": skin smoothing on a half-size working copy. The detail layer comes from the "highpass"
// sub-effect (radius tied to the working copy's shorter side), optionally softened by "gaussian
// blur"; the final pass subtracts the detail from the input inside a simple skin key.

#include "engine/effects/nv_base_effect_descriptor.h"
#include "engine/effects/nv_base_video_effect.h"

class CZebBuffer;
class CZebGraphicsPipelineState;
class CZebSampler;

enum : int32_t
{
    NV_NEAT_PARAM_INTENSITY = 100,
    NV_NEAT_PARAM_DETAILS_INTENSITY = 200,
    NV_NEAT_PARAM_BLUR_THRESHOLD = 300,
    NV_NEAT_PARAM_BLUR_RADIUS = 400,
};

class CNvNeatEffectDesc : public CNvBaseEffectDescriptor
{
public:
    explicit CNvNeatEffectDesc(const CNvByteArray& name) : CNvBaseEffectDescriptor(name) {}

protected:
    // One GPU input whose image position, pixel aspect and proxy scale the output keeps.
    uint32_t GetEffectFlags() override { return NV_VIDEO_EFFECT_FLAGS_GPU_FILTER; }
    bool HasSubEffects() override { return true; }
    void GetSubEffectNames(CNvList<CNvByteArray>* names) override;
    void DefineParams() override;
};

class CNvNeatEffect : public CNvBaseGPUVideoEffect
{
public:
    CNvNeatEffect() = default;

    // The highpass radius for a working copy whose shorter side is `shorter` pixels: from 1/90 of
    // it at "Blur Radius" 0 to 1/30 at 1.
    static double HighpassRadius(double shorter, float blurRadius);

protected:
    ~CNvNeatEffect() override;

    bool IsPassThrough(INvVideoFrame** inputs, uint32_t count, INvEffectSettings* settings,
                       INvEffectContext* context, int32_t renderFlags, int32_t* inputIndex) override;
    NvResult InitRenderer() override;
    void PreparePrograms() override;
    void DoCleanupRenderer() override;
    NvResult RenderEffect(INvVideoFrame** inputs, uint32_t count, INvVideoFrame* output,
                          INvEffectSettings* settings, INvEffectContext* context,
                          int32_t renderFlags) override;

private:
    CZebGraphicsPipelineState* Program(int formatIndex);
    NvResult FailWithCopy(INvVideoFrame* input, INvVideoFrame* output, const char* reason);

    CZebSampler* m_nearest = nullptr;
    CZebSampler* m_linear = nullptr;
    CZebBuffer* m_uniforms = nullptr;
    CZebGraphicsPipelineState* m_programs[2] = {};
    CNvComPtr<INvVideoEffect> m_highpass;
    CNvComPtr<INvVideoEffect> m_gaussian;
};

NvResult NvCreateNeatEffectDescriptor(const CNvByteArray& name, INvEffectDescriptor** descriptor);
NvResult NvCreateNeatEffect(const CNvByteArray& name, INvVideoEffectResourceManager* manager,
                            uint8_t managerFlag, INvVideoEffect** effect);
