#pragma once
// "line color" recolours the dark strokes of line art with a solid colour or a gradient (painted by
// the "shape" effect into a temporary frame), on a white or a transparent ground, optionally with a
// glow. Without the shape effect a gradient falls back to the solid colour.

#include "engine/effects/nv_base_effect_descriptor.h"
#include "engine/effects/nv_base_video_effect.h"
#include "engine/effects/nv_effect_context.h"

class CZebBuffer;
class CZebGraphicsPipelineState;
class CZebSampler;

enum : int32_t
{
    NV_LINE_COLOR_PARAM_FILL_MODE = 100, // 0 colour, 1 gradient
    NV_LINE_COLOR_PARAM_COLOR = 200,
    NV_LINE_COLOR_PARAM_GRADIENT_DESC = 300,
    NV_LINE_COLOR_PARAM_TRANSPARENT_BACKGROUND = 400,
    NV_LINE_COLOR_PARAM_POSTPROCESS_TYPE = 500, // 0 none, 1 glow
};

class CNvLineColorEffectDesc : public CNvBaseEffectDescriptor
{
public:
    explicit CNvLineColorEffectDesc(const CNvByteArray& name) : CNvBaseEffectDescriptor(name) {}

    bool HasSubEffects() override { return true; }
    void GetSubEffectNames(CNvList<CNvByteArray>* names) override;

protected:
    // As the plain GPU effects, with a context that keeps the shape's context.
    uint32_t GetEffectFlags() override
    {
        return NV_VIDEO_EFFECT_FLAGS_GPU_FILTER | NV_VIDEO_EFFECT_FLAG_CONTEXT_REQUIRED;
    }
    NvResult MakeEffectContext(CNvBaseEffectContext** context) override;
    void DefineParams() override;
};

// Holds the shape sub-effect's context once one is made, forwarding the notifications to it.
class CNvLineColorContext : public CNvBaseEffectContext
{
public:
    explicit CNvLineColorContext(INvEffectDescriptor* descriptor) : CNvBaseEffectContext(descriptor) {}

    CNvComPtr<INvEffectContext> shapeContext;
    bool shapeContextCreated = false;

protected:
    ~CNvLineColorContext() override = default;
    void ResetState() override;
    void ReleaseResources() override;
};

class CNvLineColorEffect : public CNvBaseGPUVideoEffect
{
public:
    CNvLineColorEffect() = default;

protected:
    ~CNvLineColorEffect() override;

    NvResult InitRenderer() override;
    void PreparePrograms() override;
    void DoCleanupRenderer() override;
    NvResult RenderEffect(INvVideoFrame** inputs, uint32_t count, INvVideoFrame* output,
                          INvEffectSettings* settings, INvEffectContext* context,
                          int32_t renderFlags) override;

private:
    bool EnsureProgram(int variant);

    CZebSampler* m_samplers[2] = {};
    CZebBuffer* m_uniforms = nullptr;
    CZebGraphicsPipelineState* m_programs[2] = {};
    CNvComPtr<INvVideoEffect> m_shape;
    bool m_missingShapeLogged = false;
};

NvResult NvCreateLineColorDescriptor(const CNvByteArray& name, INvEffectDescriptor** descriptor);
NvResult NvCreateLineColorEffect(const CNvByteArray& name, INvVideoEffectResourceManager* manager,
                                 uint8_t managerFlag, INvVideoEffect** effect);
