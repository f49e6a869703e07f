#pragma once
// "cartoon" turns video into a drawn look: an edge-preserving smoothing at half resolution, a
// colour table ("lut" sub-effect) and the luma flattened into bands, line work from an extended
// difference of Gaussians smoothed along the edges over a tangent field ("tangent field"
// sub-effect), all written over the input inside its alpha. Stroke only draws the lines alone, dark
// on white.

#include "engine/effects/nv_base_effect_descriptor.h"
#include "engine/effects/nv_base_video_effect.h"

#include <vector>

class CZebBuffer;
class CZebGraphicsPipelineState;
class CZebSampler;

enum : int32_t
{
    NV_CARTOON_PARAM_GRAYSCALE = 100,
    NV_CARTOON_PARAM_STROKE_ONLY = 200,
    NV_CARTOON_PARAM_LUT_FILE = 300,
};

class CNvCartoonDesc : public CNvBaseEffectDescriptor
{
public:
    explicit CNvCartoonDesc(const CNvByteArray& name) : CNvBaseEffectDescriptor(name) {}

    bool HasSubEffects() override { return true; }
    void GetSubEffectNames(CNvList<CNvByteArray>* names) override;

protected:
    // One GPU input whose image position, pixel aspect and proxy scale the output keeps.
    uint32_t GetEffectFlags() override { return NV_VIDEO_EFFECT_FLAGS_GPU_FILTER; }
    void DefineParams() override;
};

class CNvCartoon : public CNvBaseGPUVideoEffect
{
public:
    CNvCartoon() = default;

    // The Gaussian of n taps and spread sigma (0: 0.75 × (n − 1) / 2), normalised.
    static std::vector<float> Kernel(int taps, double sigma);

protected:
    ~CNvCartoon() override;

    NvResult InitRenderer() override;
    void PreparePrograms() override;
    void DoCleanupRenderer() override;
    NvResult RenderEffect(INvVideoFrame** inputs, uint32_t count, INvVideoFrame* output,
                          INvEffectSettings* settings, INvEffectContext* context,
                          int32_t renderFlags) override;

private:
    enum EProgram
    {
        kBilateral,
        kGradingFirst,
        kGradingSecond,
        kXdogFirst,
        kXdogSecondAlpha,
        kXdogSecondFull,
        kLic,
        kLicAlpha,
        kCopy,
        kProgramCount
    };
    bool EnsureProgram(int program, int variant);
    NvResult Pass(int program, int variant, CZebBuffer* uniforms, const float* block, int32_t bytes,
                  INvVideoFrame* target, INvVideoFrame* first, CZebSampler* firstSampler,
                  INvVideoFrame* second, int32_t loadAction);

    CZebGraphicsPipelineState* m_programs[kProgramCount][2] = {};
    CZebBuffer* m_uniforms[kProgramCount] = {};
    CZebSampler* m_nearest = nullptr;
    CZebSampler* m_linear = nullptr;
    CZebSampler* m_fieldLinear = nullptr;
    std::vector<float> m_bilateral, m_grading, m_narrow, m_wide, m_lic;
};

NvResult NvCreateCartoonDescriptor(const CNvByteArray& name, INvEffectDescriptor** descriptor);
NvResult NvCreateCartoonEffect(const CNvByteArray& name, INvVideoEffectResourceManager* manager,
                               uint8_t managerFlag, INvVideoEffect** effect);
