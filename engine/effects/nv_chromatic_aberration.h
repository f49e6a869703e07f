#pragma once
// "chromatic aberration" shifts the red, green and blue channels by vectors of their own, evenly or
// growing across the frame, renders the fringes as a signed difference image (optionally blurred)
// and adds it back onto the picture, in colour or on its grey, optionally keeping only one side.

#include "engine/effects/nv_base_effect_descriptor.h"
#include "engine/effects/nv_base_video_effect.h"

class CZebBuffer;
class CZebGraphicsPipelineState;
class CZebSampler;

enum : int32_t
{
    NV_CHROMATIC_ABERRATION_PARAM_R_SHIFT = 100,
    NV_CHROMATIC_ABERRATION_PARAM_G_SHIFT = 200,
    NV_CHROMATIC_ABERRATION_PARAM_B_SHIFT = 300,
    NV_CHROMATIC_ABERRATION_PARAM_BLENDING_MODE = 400,
    NV_CHROMATIC_ABERRATION_PARAM_VARIATION_MODE = 500,
    NV_CHROMATIC_ABERRATION_PARAM_WRAP_MODE = 550,
    NV_CHROMATIC_ABERRATION_PARAM_BLUR_RADIUS = 600,
    NV_CHROMATIC_ABERRATION_PARAM_GRAYSCALE = 700,
};

class CNvChromaticAberrationDesc : public CNvBaseEffectDescriptor
{
public:
    explicit CNvChromaticAberrationDesc(const CNvByteArray& name) : CNvBaseEffectDescriptor(name) {}

protected:
    // One GPU input whose image position, pixel aspect and proxy scale the output keeps.
    uint32_t GetEffectFlags() override { return NV_VIDEO_EFFECT_FLAGS_GPU_FILTER; }
    bool HasSubEffects() override { return true; }
    void GetSubEffectNames(CNvList<CNvByteArray>* names) override;
    void DefineParams() override;
};

class CNvChromaticAberration : public CNvBaseGPUVideoEffect
{
public:
    CNvChromaticAberration() = default;

    // The per-corner shift intensities of one channel for a variation mode (0 uniform, 1 increment,
    // 2 decrement, 3 diffuse) at the four clip-space corners; exposed for the tests' references.
    static void CornerIntensities(int mode, const float shift[2], const float corners[4][2], float out[4]);

protected:
    ~CNvChromaticAberration() override;

    bool IsPassThrough(INvVideoFrame** inputs, uint32_t count, INvEffectSettings* settings,
                       INvEffectContext* context, int32_t renderFlags, int32_t* inputIndex) override;
    NvResult InitRenderer() override;
    void PreparePrograms() override;
    void DoCleanupRenderer() override;
    NvResult RenderEffect(INvVideoFrame** inputs, uint32_t count, INvVideoFrame* output,
                          INvEffectSettings* settings, INvEffectContext* context,
                          int32_t renderFlags) override;

private:
    bool EnsureAberrationProgram(int variant);
    NvResult AberrationPass(INvVideoFrame* input, INvVideoFrame* target, INvEffectSettings* settings);
    NvResult BlendPass(INvVideoFrame* input, INvVideoFrame* fringes, INvVideoFrame* output,
                       INvEffectSettings* settings);

    CZebSampler* m_samplers[2][4] = {}; // [slot][nearest, linear clamp, linear repeat, linear mirror]
    CZebBuffer* m_uniforms = nullptr;
    CZebBuffer* m_vertices = nullptr;
    CZebBuffer* m_indices = nullptr;
    CZebGraphicsPipelineState* m_aberration[2] = {};
    CZebGraphicsPipelineState* m_blend[2] = {};
};

NvResult NvCreateChromaticAberrationDescriptor(const CNvByteArray& name, INvEffectDescriptor** descriptor);
NvResult NvCreateChromaticAberration(const CNvByteArray& name, INvVideoEffectResourceManager* manager,
                                     uint8_t managerFlag, INvVideoEffect** effect);
