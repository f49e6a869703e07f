#pragma once
// "fill color" recolours the picture: it keeps each texel's luma and takes the chroma of one colour,
// optionally scaling the luma so that the picture's mean brightness matches the colour's. "color
// offset" tints: the picture's luma times the colour's luma, plus the colour's chroma. In both the
// colour's alpha only switches the effect on (0 is off).

#include "engine/effects/nv_base_effect_descriptor.h"
#include "engine/effects/nv_base_video_effect.h"
#include "engine/effects/nv_render_video_effect.h"

#include <utility>
#include <vector>

class CZebBuffer;
class CZebGraphicsPipelineState;
class CZebSampler;

enum : int32_t
{
    NV_FILL_COLOR_PARAM_COLOR = 100,
    NV_FILL_COLOR_PARAM_FILL_LUMA = 200,
    NV_COLOR_OFFSET_PARAM_COLOR = 100,
};

// Y'UV of a straight colour, as the colour effects convert it.
void NvColourToYuv(const float rgb[3], float yuv[3]);

class CNvFillColorDesc : public CNvBaseEffectDescriptor
{
public:
    explicit CNvFillColorDesc(const CNvByteArray& name) : CNvBaseEffectDescriptor(name) {}

protected:
    // One GPU input whose image position, pixel aspect and proxy scale the output keeps.
    uint32_t GetEffectFlags() override { return NV_VIDEO_EFFECT_FLAGS_GPU_FILTER; }
    void DefineParams() override;
};

class CNvFillColor : public CNvBaseGPUVideoEffect
{
public:
    CNvFillColor() = default;

    // The frame sizes the picture is reduced through to its 1 × 1 mean: each side halved (never
    // below 1) until both are 1; always ends with 1 × 1.
    static std::vector<std::pair<int32_t, int32_t>> ReductionSizes(int32_t width, int32_t height);
    // 1 / mean luma of the frame; 1 when the mean cannot be made or the picture is black.
    float MeanLumaFactor(INvVideoFrame* input, INvVideoFrame* output);

protected:
    ~CNvFillColor() override;

    bool IsPassThrough(INvVideoFrame** inputs, uint32_t count, INvEffectSettings* settings,
                       INvEffectContext* context, int32_t renderFlags, int32_t* inputIndex) override;
    NvResult InitRenderer() override;
    void PreparePrograms() override;
    void DoCleanupRenderer() override;
    NvResult RenderEffect(INvVideoFrame** inputs, uint32_t count, INvVideoFrame* output,
                          INvEffectSettings* settings, INvEffectContext* context,
                          int32_t renderFlags) override;

private:
    CZebSampler* m_nearest = nullptr;
    CZebSampler* m_linear = nullptr;
    CZebBuffer* m_uniforms = nullptr;
    CZebGraphicsPipelineState* m_programs[2] = {};
};

class CNvColorOffsetDesc : public CNvBaseEffectDescriptor
{
public:
    explicit CNvColorOffsetDesc(const CNvByteArray& name) : CNvBaseEffectDescriptor(name) {}

protected:
    uint32_t GetEffectFlags() override { return NV_VIDEO_EFFECT_FLAGS_GPU_FILTER; }
    void DefineParams() override;
};

class CNvColorOffset : public CNvBaseGPUVideoEffect, public INvColourTransformEffect
{
public:
    CNvColorOffset() = default;

    // The offset is affine in RGB: the luma scaled, the chroma moved.
    bool ColourTransform(INvEffectSettings* settings, float transform[12]) override;

protected:
    // A colour look: each pixel keeps its alpha.
    bool KeepsInputOpacity() const override { return true; }
    ~CNvColorOffset() override;

    bool IsPassThrough(INvVideoFrame** inputs, uint32_t count, INvEffectSettings* settings,
                       INvEffectContext* context, int32_t renderFlags, int32_t* inputIndex) override;
    NvResult InitRenderer() override;
    void PreparePrograms() override;
    void DoCleanupRenderer() override;
    NvResult RenderEffect(INvVideoFrame** inputs, uint32_t count, INvVideoFrame* output,
                          INvEffectSettings* settings, INvEffectContext* context,
                          int32_t renderFlags) override;

private:
    CZebSampler* m_nearest = nullptr;
    CZebBuffer* m_uniforms = nullptr;
    CZebGraphicsPipelineState* m_programs[2] = {};
};

NvResult NvCreateFillColorDescriptor(const CNvByteArray& name, INvEffectDescriptor** descriptor);
NvResult NvCreateFillColor(const CNvByteArray& name, INvVideoEffectResourceManager* manager, uint8_t managerFlag,
                           INvVideoEffect** effect);
NvResult NvCreateColorOffsetDescriptor(const CNvByteArray& name, INvEffectDescriptor** descriptor);
NvResult NvCreateColorOffset(const CNvByteArray& name, INvVideoEffectResourceManager* manager, uint8_t managerFlag,
                             INvVideoEffect** effect);
