#pragma once
// "master keyer" makes the pixels that match a key colour transparent (green-screen footage and
// the like): a chroma keyer in a rotated UV plane with optional spill removal, an HSV keyer or an
// RGB distance keyer, then optionally an erosion of the matte, written premultiplied unless that
// is turned off.

#include "engine/effects/nv_base_effect_descriptor.h"
#include "engine/effects/nv_base_video_effect.h"

class CZebBuffer;
class CZebGraphicsPipelineState;
class CZebSampler;
class CZebTexture;

enum : int32_t
{
    NV_MASTER_KEYER_PARAM_KEY_COLOR = 100,
    NV_MASTER_KEYER_PARAM_SOFTNESS_AMENDMENT = 200,
    NV_MASTER_KEYER_PARAM_SPILL_REMOVAL = 300,
    NV_MASTER_KEYER_PARAM_SPILL_REMOVAL_INTENSITY = 400,
    NV_MASTER_KEYER_PARAM_SHRINK_INTENSITY = 500,
    NV_MASTER_KEYER_PARAM_DISABLE_PREMULTIPLY = 600,
    NV_MASTER_KEYER_PARAM_MODE = 700,
    NV_MASTER_KEYER_PARAM_APERTURE = 800,
    NV_MASTER_KEYER_PARAM_SAT_WIDTH = 900,
    NV_MASTER_KEYER_PARAM_VAL_WIDTH = 1000,
    NV_MASTER_KEYER_PARAM_HUE_ROLL_OFF = 1100,
    NV_MASTER_KEYER_PARAM_SAT_ROLL_OFF = 1200,
    NV_MASTER_KEYER_PARAM_VAL_ROLL_OFF = 1300,
    NV_MASTER_KEYER_PARAM_RGB_SOFTNESS = 1400,
};

// Below this spread the matte is not eroded.
constexpr double kNvMasterKeyerLeastShrink = 0.01;

// The host side of the chroma keyer: the key colour's chroma length, luma, soft border width and
// the angle that turns its chroma onto the first axis; the spill removal's factor and threshold.
struct SNvChromaKey
{
    float chromaLength = 0.01f, luma = 0, softBorder = 0.01f, beta = 0;
    float spillFactor = 0, spillThreshold = 0;
};
SNvChromaKey NvMasterKeyerChromaKey(const float key[3], double softnessAmendment, double spillIntensity);

// The erosion kernel for a spread sigma: k[i] = exp(−(2 − i)² ÷ 2σ²), and 2 k0 + 2 k1 + k2.
void NvMasterKeyerShrinkKernel(double sigma, float kernel[3], float* sum);

class CNvMasterKeyerDesc : public CNvBaseEffectDescriptor
{
public:
    explicit CNvMasterKeyerDesc(const CNvByteArray& name) : CNvBaseEffectDescriptor(name) {}

protected:
    // One GPU input whose image position, pixel aspect and proxy scale the output keeps.
    uint32_t GetEffectFlags() override { return NV_VIDEO_EFFECT_FLAGS_GPU_FILTER; }
    void DefineParams() override;
};

class CNvMasterKeyer : public CNvBaseGPUVideoEffect
{
public:
    CNvMasterKeyer() = default;

    enum EProgram
    {
        PROGRAM_CHROMA,
        PROGRAM_HSV,
        PROGRAM_RGB,
        PROGRAM_CHROMA_SPILL,
        PROGRAM_SHRINK,
        PROGRAM_COUNT,
    };

protected:
    ~CNvMasterKeyer() override;

    bool IsPassThrough(INvVideoFrame** inputs, uint32_t count, INvEffectSettings* settings,
                       INvEffectContext* context, int32_t renderFlags, int32_t* inputIndex) override;
    NvResult InitRenderer() override;
    void PreparePrograms() override;
    void DoCleanupRenderer() override;
    NvResult RenderEffect(INvVideoFrame** inputs, uint32_t count, INvVideoFrame* output,
                          INvEffectSettings* settings, INvEffectContext* context,
                          int32_t renderFlags) override;

private:
    bool EnsureProgram(int program, int variant);
    NvResult RenderKey(const SPassStart& start, int program, bool premultiply, INvVideoFrame* output,
                       INvEffectSettings* settings);
    NvResult RenderShrink(const SPassStart& start, bool premultiply, INvVideoFrame* output, double sigma);

    CZebSampler* m_sampler = nullptr;
    CZebBuffer* m_uniforms[PROGRAM_COUNT] = {};
    CZebGraphicsPipelineState* m_programs[PROGRAM_COUNT][2] = {};
};

NvResult NvCreateMasterKeyerEffect(const CNvByteArray& name, INvVideoEffectResourceManager* manager,
                                   uint8_t managerFlag, INvVideoEffect** effect);
