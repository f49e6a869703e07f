#pragma once
// "tangent field": the direction along which a picture's colour changes least (along edges and
// strokes), as a unit vector encoded (v + 1) / 2 in red and green. With half-float render targets
// the structure tensor is built, box-smoothed in two passes and its minor eigenvector taken; without
// them the eigenvector of the unsmoothed tensor is taken and the directions are smoothed instead.

#include "engine/effects/nv_base_effect_descriptor.h"
#include "engine/effects/nv_base_video_effect.h"
#include "engine/render/abstraction/nv_zeb_resource_holders.h"

class CZebBuffer;
class CZebGraphicsPipelineState;
class CZebSampler;

class CNvTangentFieldDesc : public CNvBaseEffectDescriptor
{
public:
    explicit CNvTangentFieldDesc(const CNvByteArray& name) : CNvBaseEffectDescriptor(name) {}

protected:
    // GPU frames without settings; the input keeps the output's pixel aspect and proxy scale.
    uint32_t GetEffectFlags() override
    {
        return NV_VIDEO_EFFECT_FLAG_GPU_FRAMES | NV_VIDEO_EFFECT_FLAG_SAME_PIXEL_ASPECT |
               NV_VIDEO_EFFECT_FLAG_SAME_PROXY_SCALE;
    }
};

class CNvTangentField : public CNvBaseGPUVideoEffect
{
public:
    enum EProgram
    {
        PROGRAM_TANGENT_FIELD,
        PROGRAM_TANGENT_SMOOTH,
        PROGRAM_STRUCTURE_TENSOR,
        PROGRAM_TENSOR_FIRST_PASS,
        PROGRAM_TENSOR_SECOND_PASS,
        PROGRAM_COUNT
    };

    CNvTangentField() = default;

    // Allows (the default) or refuses the tensor path on contexts that render into half floats;
    // read when the renderer is set up, so call it before the first render or after a clean-up.
    void SetHalfFloatIntermediatesAllowed(bool allowed) { m_halfFloatAllowed = allowed; }
    // True when the renderer runs the tensor path.
    bool UsesHalfFloatIntermediates() const { return m_halfFloat; }

protected:
    ~CNvTangentField() override;

    NvResult InitRenderer() override;
    void PreparePrograms() override;
    void DoCleanupRenderer() override;
    void OnTrimCachedResources() override;
    NvResult RenderEffect(INvVideoFrame** inputs, uint32_t count, INvVideoFrame* output,
                          INvEffectSettings* settings, INvEffectContext* context,
                          int32_t renderFlags) override;

private:
    CZebGraphicsPipelineState* Program(int program, int index);
    bool Draw(CZebTexture* source, CZebTexture* target, CZebGraphicsPipelineState* program, float stepX,
              float stepY, CZebSampler* sampler, int index);

    bool m_halfFloatAllowed = true;
    bool m_halfFloat = false;
    CZebSampler* m_nearest = nullptr;
    CZebSampler* m_linear = nullptr;
    CZebBuffer* m_uniforms = nullptr;
    CZebGraphicsPipelineState* m_programs[PROGRAM_COUNT][2] = {};
    SNvZebTextureHolder m_holders[2];
};

NvResult NvCreateTangentFieldDescriptor(const CNvByteArray& name, INvEffectDescriptor** descriptor);
NvResult NvCreateTangentField(const CNvByteArray& name, INvVideoEffectResourceManager* manager,
                              uint8_t managerFlag, INvVideoEffect** effect);
