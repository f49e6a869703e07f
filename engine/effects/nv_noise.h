#pragma once
// "noise" lays film grain over the picture: grain generated on a grid of the chosen grain size
// from the picture and the current time (so it changes per frame and repeats at a time), optionally
// smoothed, optionally after an overlay texture, added in colour or as grey.

#include "engine/effects/nv_base_effect_descriptor.h"
#include "engine/effects/nv_base_video_effect.h"

#include <memory>

class CNvImageTextureCache;
class CZebBuffer;
class CZebContext;
class CZebGraphicsPipelineState;
class CZebSampler;

enum : int32_t
{
    NV_NOISE_PARAM_INTENSITY = 100,
    NV_NOISE_PARAM_DENSITY = 200,
    NV_NOISE_PARAM_GRAYSCALE = 300,
    NV_NOISE_PARAM_TEX_FILE_PATH = 400,
    NV_NOISE_PARAM_TEX_INTENSITY = 500,
    NV_NOISE_PARAM_TEX_SCALE = 600,
    NV_NOISE_PARAM_R_GAIN = 700,
    NV_NOISE_PARAM_G_GAIN = 800,
    NV_NOISE_PARAM_B_GAIN = 900,
    NV_NOISE_PARAM_BLUR_RADIUS = 1000,
    NV_NOISE_PARAM_NOISE_SIZE = 1100,
};

class CNvNoiseDesc : public CNvBaseEffectDescriptor
{
public:
    explicit CNvNoiseDesc(const CNvByteArray& name) : CNvBaseEffectDescriptor(name) {}

protected:
    // One GPU input whose image position, pixel aspect and proxy scale the output keeps.
    uint32_t GetEffectFlags() override { return NV_VIDEO_EFFECT_FLAGS_GPU_FILTER; }
    bool HasSubEffects() override { return true; }
    void GetSubEffectNames(CNvList<CNvByteArray>* names) override;
    void DefineParams() override;
};

class CNvNoise : public CNvBaseGPUVideoEffect
{
public:
    CNvNoise();

    // The grain grid of an output side: its length divided by the grain size, at least 1.
    static int32_t GridSide(int32_t side, double noiseSize);
    // The bilateral filter's sample count for a blur radius; 0 when no smoothing runs.
    static int32_t SmoothingSamples(double blurRadius);
    // The GPU this driver names is one whose grain is left out.
    static bool IsGrainlessGpu(CZebContext* context);

protected:
    ~CNvNoise() override;

    bool IsPassThrough(INvVideoFrame** inputs, uint32_t count, INvEffectSettings* settings,
                       INvEffectContext* context, int32_t renderFlags, int32_t* inputIndex) override;
    NvResult InitRenderer() override;
    void PreparePrograms() override;
    void DoCleanupRenderer() override;
    NvResult RenderEffect(INvVideoFrame** inputs, uint32_t count, INvVideoFrame* output,
                          INvEffectSettings* settings, INvEffectContext* context,
                          int32_t renderFlags) override;

private:
    bool EnsureUniforms();

    CZebSampler* m_nearest[3] = {};
    CZebSampler* m_linear = nullptr;
    CZebSampler* m_linearRepeat = nullptr;
    CZebBuffer* m_uniforms[3] = {};
    CZebGraphicsPipelineState* m_noise[2] = {};
    CZebGraphicsPipelineState* m_blend[2] = {};
    CZebGraphicsPipelineState* m_blendWithTexture[2] = {};
    std::unique_ptr<CNvImageTextureCache> m_textures;
};

NvResult NvCreateNoiseDescriptor(const CNvByteArray& name, INvEffectDescriptor** descriptor);
NvResult NvCreateNoise(const CNvByteArray& name, INvVideoEffectResourceManager* manager, uint8_t managerFlag,
                       INvVideoEffect** effect);
