#pragma once
// "inflation": grows the bright regions of a picture (typically a mask) with a Gaussian-weighted
// sum that is clamped rather than normalised, along x into an intermediate frame and along y into
// the output; inverted, it shrinks them (the dark regions grow).

#include "engine/effects/nv_base_effect_descriptor.h"
#include "engine/effects/nv_base_video_effect.h"

#include <map>
#include <vector>

class CZebBuffer;
class CZebGraphicsPipelineState;
class CZebSampler;

enum : int32_t
{
    NV_INFLATION_PARAM_RADIUS = 100,
    NV_INFLATION_PARAM_INVERSE = 200,
};

class CNvInflationEffectDesc : public CNvBaseEffectDescriptor
{
public:
    explicit CNvInflationEffectDesc(const CNvByteArray& name) : CNvBaseEffectDescriptor(name) {}

protected:
    // One GPU input whose image position, pixel aspect and proxy scale the output keeps.
    uint32_t GetEffectFlags() override { return NV_VIDEO_EFFECT_FLAGS_GPU_FILTER; }
    void DefineParams() override;
};

class CNvInflationEffect : public CNvBaseGPUVideoEffect
{
public:
    CNvInflationEffect() = default;

    // The weights of the taps 0 … variant/2 steps from the centre (centre weight 1, σ = 0.75·half).
    static std::vector<float> TapWeights(int32_t variant, int32_t half);

protected:
    ~CNvInflationEffect() override;

    bool IsPassThrough(INvVideoFrame** inputs, uint32_t count, INvEffectSettings* settings,
                       INvEffectContext* context, int32_t renderFlags, int32_t* inputIndex) override;
    NvResult InitRenderer() override;
    void PreparePrograms() override;
    void DoCleanupRenderer() override;
    NvResult RenderEffect(INvVideoFrame** inputs, uint32_t count, INvVideoFrame* output,
                          INvEffectSettings* settings, INvEffectContext* context,
                          int32_t renderFlags) override;

private:
    bool EnsureProgram(int index, int variant);

    CZebSampler* m_nearest = nullptr;
    CZebSampler* m_linear = nullptr;
    std::map<int, CZebBuffer*> m_uniforms;                   // by variant
    std::map<int, CZebGraphicsPipelineState*> m_programs[2]; // [format index] by variant
    std::map<int, int> m_writtenTaps;                        // per variant buffer: taps of its weights
};

NvResult NvCreateInflationDescriptor(const CNvByteArray& name, INvEffectDescriptor** descriptor);
NvResult NvCreateInflation(const CNvByteArray& name, INvVideoEffectResourceManager* manager,
                           uint8_t managerFlag, INvVideoEffect** effect);
