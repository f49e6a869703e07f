#pragma once
// "emptiness": a separable nine-tap blur whose weights halve at every tap away from the centre,
// spread over a length in output pixels (taps reach ± length / 2): horizontally into an
// intermediate frame, then vertically into the output.

#include "engine/effects/nv_base_effect_descriptor.h"
#include "engine/effects/nv_base_video_effect.h"

class CZebBuffer;
class CZebGraphicsPipelineState;
class CZebSampler;

enum : int32_t
{
    NV_EMPTINESS_PARAM_LENGTH = 100,
};

class CNvEmptinessDesc : public CNvBaseEffectDescriptor
{
public:
    explicit CNvEmptinessDesc(const CNvByteArray& name) : CNvBaseEffectDescriptor(name) {}

protected:
    // One GPU input whose image position, pixel aspect and proxy scale the output keeps.
    uint32_t GetEffectFlags() override { return NV_VIDEO_EFFECT_FLAGS_GPU_FILTER; }
    void DefineParams() override;
};

class CNvEmptiness : public CNvBaseGPUVideoEffect
{
public:
    CNvEmptiness();

    // w[k] = 0.5^k for k = 0 … 4, normalised so that the nine taps sum to 1.
    const float* Weights() const { return m_weights; }

protected:
    ~CNvEmptiness() override;

    bool IsPassThrough(INvVideoFrame** inputs, uint32_t count, INvEffectSettings* settings,
                       INvEffectContext* context, int32_t renderFlags, int32_t* inputIndex) override;
    NvResult InitRenderer() override;
    void PreparePrograms() override;
    void DoCleanupRenderer() override;
    NvResult RenderEffect(INvVideoFrame** inputs, uint32_t count, INvVideoFrame* output,
                          INvEffectSettings* settings, INvEffectContext* context,
                          int32_t renderFlags) override;

private:
    CZebGraphicsPipelineState* Program(int index);
    bool DrawPass(INvVideoFrame* source, INvVideoFrame* destination, double length, bool horizontal,
                  bool* programMissing);

    float m_weights[5] = {};
    CZebSampler* m_nearest = nullptr;
    CZebBuffer* m_uniforms = nullptr;
    CZebGraphicsPipelineState* m_programs[2] = {};
};

NvResult NvCreateEmptinessDescriptor(const CNvByteArray& name, INvEffectDescriptor** descriptor);
NvResult NvCreateEmptiness(const CNvByteArray& name, INvVideoEffectResourceManager* manager,
                           uint8_t managerFlag, INvVideoEffect** effect);
