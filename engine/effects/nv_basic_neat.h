#pragma once
// "basic neat": skin smoothing in two separable passes. A luma-preserving Gaussian (taps lose
// weight with their luma distance from the centre) blurs the picture; the blur is mixed over the
// input by a per-pixel skin probability from a fixed colour model of skin, lips and hair.

#include "engine/effects/nv_base_effect_descriptor.h"
#include "engine/effects/nv_base_video_effect.h"

class CZebBuffer;
class CZebGraphicsPipelineState;
class CZebSampler;

enum : int32_t
{
    NV_BASIC_NEAT_PARAM_INTENSITY = 100,
    NV_BASIC_NEAT_PARAM_LOW_QUALITY = 200,
};

class CNvBasicNeatEffectDesc : public CNvBaseEffectDescriptor
{
public:
    explicit CNvBasicNeatEffectDesc(const CNvByteArray& name) : CNvBaseEffectDescriptor(name) {}

protected:
    // One GPU input whose image position, pixel aspect and proxy scale the output keeps.
    uint32_t GetEffectFlags() override { return NV_VIDEO_EFFECT_FLAGS_GPU_FILTER; }
    void DefineParams() override;
};

class CNvBasicNeatEffect : public CNvBaseGPUVideoEffect
{
public:
    CNvBasicNeatEffect() = default;

    // The normalised Gaussian weights of 7 taps (5 when low); returns the tap count.
    static int Weights(bool low, float weights[7]);
    // The texture-unit steps of the two passes for a W × H output: the radius is W / 45 pixels in
    // both directions, in three steps.
    static void SampleSteps(int32_t width, int32_t height, float first[2], float second[2]);

protected:
    ~CNvBasicNeatEffect() override;

    bool IsPassThrough(INvVideoFrame** inputs, uint32_t count, INvEffectSettings* settings,
                       INvEffectContext* context, int32_t renderFlags, int32_t* inputIndex) override;
    NvResult InitRenderer() override;
    void PreparePrograms() override;
    void DoCleanupRenderer() override;
    NvResult RenderEffect(INvVideoFrame** inputs, uint32_t count, INvVideoFrame* output,
                          INvEffectSettings* settings, INvEffectContext* context,
                          int32_t renderFlags) override;

private:
    bool EnsurePrograms(bool low, int formatIndex);
    NvResult FailWithCopy(INvVideoFrame* input, INvVideoFrame* output, const char* reason);

    CZebGraphicsPipelineState* m_firstPass[4] = {};  // [2 * low + format index]
    CZebGraphicsPipelineState* m_secondPass[4] = {}; // [2 * low + format index]
    CZebBuffer* m_weights[2] = {};                   // 7 taps, 5 taps
    CZebBuffer* m_firstUniforms = nullptr;
    CZebBuffer* m_secondUniforms = nullptr;
    CZebBuffer* m_secondQuad = nullptr;
    CZebSampler* m_linear[2] = {};
};

NvResult NvCreateBasicNeatEffectDescriptor(const CNvByteArray& name, INvEffectDescriptor** descriptor);
NvResult NvCreateBasicNeatEffect(const CNvByteArray& name, INvVideoEffectResourceManager* manager,
                                 uint8_t managerFlag, INvVideoEffect** effect);
