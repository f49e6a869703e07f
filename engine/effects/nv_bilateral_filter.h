#pragma once
// "bilateral filter": an edge-keeping smoothing. A separable pass pair of N Gaussian taps (two texels
// apart), each tap damped by its colour distance to the centre pixel, then the result mixed over the
// input by the intensity. Denoise, edge and definition run it as a named sub-effect.

#include "engine/effects/nv_base_effect_descriptor.h"
#include "engine/effects/nv_base_video_effect.h"

#include <map>

class CZebBuffer;
class CZebGraphicsPipelineState;
class CZebSampler;

enum : int32_t
{
    NV_BILATERAL_PARAM_INTENSITY = 100,
    NV_BILATERAL_PARAM_NORM_FACTOR = 200,
    NV_BILATERAL_PARAM_SAMPLE_COUNT = 300,
};

class CNvBilateralFilterDesc : public CNvBaseEffectDescriptor
{
public:
    explicit CNvBilateralFilterDesc(const CNvByteArray& name) : CNvBaseEffectDescriptor(name) {}

protected:
    // One GPU input; the output may differ in image position and size.
    uint32_t GetEffectFlags() override
    {
        return NV_VIDEO_EFFECT_FLAG_GPU_FRAMES | NV_VIDEO_EFFECT_FLAG_SETTINGS_REQUIRED |
               NV_VIDEO_EFFECT_FLAG_SAME_PIXEL_ASPECT | NV_VIDEO_EFFECT_FLAG_SAME_PROXY_SCALE;
    }
    void DefineParams() override;
};

class CNvBilateralFilter : public CNvBaseGPUVideoEffect
{
public:
    CNvBilateralFilter() = default;

    // The odd tap count rendered for a sample-count request (clamped to 3 … 10 first).
    static int TapCount(int32_t sampleCount);
    // The N normalised Gaussian weights of the filter (spread 0.75 · the centre index).
    static void Weights(int taps, double* weights);

    // How often the full weight block was written (a constant radius writes it once).
    int WeightUploads() const { return m_weightUploads; }
    // How many programs this instance has built.
    int ProgramBuilds() const { return m_programBuilds; }
    // How many passes this instance has drawn (three per render, two at full intensity).
    int PassCount() const { return m_passCount; }

protected:
    ~CNvBilateralFilter() override;

    bool IsPassThrough(INvVideoFrame** inputs, uint32_t count, INvEffectSettings* settings,
                       INvEffectContext* context, int32_t renderFlags, int32_t* inputIndex) override;
    NvResult InitRenderer() override;
    void PreparePrograms() override;
    void DoCleanupRenderer() override;
    NvResult RenderEffect(INvVideoFrame** inputs, uint32_t count, INvVideoFrame* output,
                          INvEffectSettings* settings, INvEffectContext* context,
                          int32_t renderFlags) override;

private:
    bool EnsurePrograms(int variant, int taps);
    bool FilterPass(int variant, int taps, int radius, float normFactor, bool horizontal, CZebTexture* source,
                    CZebSampler* sampler, CZebTexture* target);
    NvResult FailWithCopy(INvVideoFrame* input, INvVideoFrame* output, NvResult result);

    CZebSampler* m_nearest[2] = {};
    CZebSampler* m_linear = nullptr;
    std::map<int, CZebGraphicsPipelineState*> m_filterPrograms[2]; // [variant][taps]
    std::map<int, CZebBuffer*> m_filterUniforms;                   // [taps]
    CZebGraphicsPipelineState* m_mixPrograms[2] = {};
    CZebBuffer* m_mixUniforms = nullptr;
    // The radius whose weights were written last; forgotten with the buffers, so that buffers made
    // after a cleanup get their weights again.
    int m_writtenRadius = -1;
    int m_weightUploads = 0;
    int m_programBuilds = 0;
    int m_passCount = 0;
};

NvResult NvCreateBilateralFilterDescriptor(const CNvByteArray& name, INvEffectDescriptor** descriptor);
NvResult NvCreateBilateralFilter(const CNvByteArray& name, INvVideoEffectResourceManager* manager,
                                 uint8_t managerFlag, INvVideoEffect** effect);
