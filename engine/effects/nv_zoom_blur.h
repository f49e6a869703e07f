#pragma once
// "zoom blur": streaks every pixel toward a centre point, like a zoom during exposure. The plain
// rendering averages 16 taps on the segment toward the centre; the "mipmap" rendering reads the same
// taps from two downscaled copies of the input and cross-fades them by the length.

#include "engine/effects/nv_base_effect_descriptor.h"
#include "engine/effects/nv_base_video_effect.h"

class CZebBuffer;
class CZebGraphicsPipelineState;
class CZebSampler;

enum : int32_t
{
    NV_ZOOM_BLUR_PARAM_LENGTH = 100,
    NV_ZOOM_BLUR_PARAM_CENTER_X = 200,
    NV_ZOOM_BLUR_PARAM_CENTER_Y = 300,
    NV_ZOOM_BLUR_PARAM_MIPMAP = 400,
};

class CNvZoomBlurDesc : public CNvBaseEffectDescriptor
{
public:
    explicit CNvZoomBlurDesc(const CNvByteArray& name) : CNvBaseEffectDescriptor(name) {}

protected:
    // One GPU input whose image position, pixel aspect and proxy scale the output keeps.
    uint32_t GetEffectFlags() override { return NV_VIDEO_EFFECT_FLAGS_GPU_FILTER; }
    void DefineParams() override;
};

class CNvZoomBlur : public CNvBaseGPUVideoEffect
{
public:
    // The downscaled levels of the mipmap rendering for a length and an input size (below 1: the
    // plain rendering).
    static int MipmapLevelCount(double length, int inputWidth, int inputHeight);

    CNvZoomBlur() = default;

protected:
    ~CNvZoomBlur() override;

    bool IsPassThrough(INvVideoFrame** inputs, uint32_t count, INvEffectSettings* settings,
                       INvEffectContext* context, int32_t renderFlags, int32_t* inputIndex) override;
    NvResult InitRenderer() override;
    void PreparePrograms() override;
    void DoCleanupRenderer() override;
    NvResult RenderEffect(INvVideoFrame** inputs, uint32_t count, INvVideoFrame* output,
                          INvEffectSettings* settings, INvEffectContext* context,
                          int32_t renderFlags) override;

private:
    bool EnsurePrograms(int variant);
    bool WriteUniforms(INvVideoFrame* sampled, INvVideoFrame* output, double length, double cx, double cy,
                       double crossFade);
    NvResult RenderMipmap(INvVideoFrame* input, INvVideoFrame* output, double length, double cx, double cy,
                          int count, int variant);
    NvResult FailWithCopy(INvVideoFrame* input, INvVideoFrame* output);

    CZebSampler* m_samplers[2] = {};
    CZebBuffer* m_uniforms = nullptr;
    CZebBuffer* m_quad = nullptr;
    CZebGraphicsPipelineState* m_plain[2] = {};
    CZebGraphicsPipelineState* m_mipmap[2] = {};
};

NvResult NvCreateZoomBlurDescriptor(const CNvByteArray& name, INvEffectDescriptor** descriptor);
NvResult NvCreateZoomBlur(const CNvByteArray& name, INvVideoEffectResourceManager* manager, uint8_t managerFlag,
                          INvVideoEffect** effect);
