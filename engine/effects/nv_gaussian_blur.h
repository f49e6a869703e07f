#pragma once
// "gaussian blur": a separable Gaussian of standard deviation radius / 2 output pixels, drawn as a
// horizontal pass into an intermediate frame and a vertical pass into the output. One of four fixed
// tap counts (7, 13, 19, 31) is chosen by the radius; past the largest the taps spread out instead of
// growing in number, so the cost stays two passes of at most 31 taps whatever the radius.

#include "engine/effects/nv_base_effect_descriptor.h"
#include "engine/effects/nv_base_video_effect.h"

class CZebBuffer;
class CZebGraphicsPipelineState;
class CZebSampler;

enum : int32_t
{
    NV_GAUSSIAN_BLUR_PARAM_RADIUS = 100,
};

class CNvGaussianBlurDesc : public CNvBaseEffectDescriptor
{
public:
    explicit CNvGaussianBlurDesc(const CNvByteArray& name) : CNvBaseEffectDescriptor(name) {}

protected:
    // One GPU input; the output may differ in image position and size.
    uint32_t GetEffectFlags() override
    {
        return NV_VIDEO_EFFECT_FLAG_GPU_FRAMES | NV_VIDEO_EFFECT_FLAG_SETTINGS_REQUIRED |
               NV_VIDEO_EFFECT_FLAG_SAME_PIXEL_ASPECT | NV_VIDEO_EFFECT_FLAG_SAME_PROXY_SCALE;
    }
    void DefineParams() override;
};

class CNvGaussianBlur : public CNvBaseGPUVideoEffect
{
public:
    static constexpr int kRows = 4;
    static constexpr int kMaxHalfTaps = 15;

    // How a radius is drawn: the row of the tap table, its half-tap count n (2n + 1 taps), the
    // distance between taps in texels, whether they are read with linear filtering, and the deviation
    // parameter u the weights are made for (σ = u / 2 in tap units).
    struct STaps
    {
        int row = 0;
        int halfTaps = 3;
        double spacing = 1;
        bool linear = false;
        double u = 0;
    };
    static STaps ChooseTaps(double radius);
    // weights[0 … n], normalised so that the symmetric kernel of 2n + 1 taps sums to 1.
    static void Weights(int halfTaps, double u, float weights[kMaxHalfTaps + 1]);

    CNvGaussianBlur() = default;

    // How many times the weights were computed: renders whose deviation moved by at most 0.1 at
    // the same tap count reuse them.
    int WeightComputations() const { return m_weightComputations; }

protected:
    ~CNvGaussianBlur() override;

    bool IsPassThrough(INvVideoFrame** inputs, uint32_t count, INvEffectSettings* settings,
                       INvEffectContext* context, int32_t renderFlags, int32_t* inputIndex) override;
    NvResult InitRenderer() override;
    void PreparePrograms() override;
    void DoCleanupRenderer() override;
    NvResult RenderEffect(INvVideoFrame** inputs, uint32_t count, INvVideoFrame* output,
                          INvEffectSettings* settings, INvEffectContext* context,
                          int32_t renderFlags) override;

private:
    bool EnsureProgram(int row, int variant);
    const float* CachedWeights(const STaps& taps);

    CZebSampler* m_nearest = nullptr;
    CZebSampler* m_linear = nullptr;
    CZebBuffer* m_uniforms[kRows] = {};
    CZebGraphicsPipelineState* m_programs[kRows][2] = {}; // [row][variant]
    // Kept across CleanupRenderer: the weights are uploaded at every render.
    float m_weights[kMaxHalfTaps + 1] = {};
    int m_weightCount = 0;
    double m_weightU = 0;
    int m_weightComputations = 0;
};

NvResult NvCreateGaussianBlurDescriptor(const CNvByteArray& name, INvEffectDescriptor** descriptor);
NvResult NvCreateGaussianBlur(const CNvByteArray& name, INvVideoEffectResourceManager* manager,
                              uint8_t managerFlag, INvVideoEffect** effect);
