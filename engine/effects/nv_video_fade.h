#pragma once
// "video fade": the linear mix of two pictures by a progress (0 shows input 0, 1 input 1), the
// "Fade" transition and the blend of consecutive frames for smooth slow motion. An 8-bit input mixed
// into a half-float output is brightened by the settings' gain first.

#include "engine/effects/nv_base_effect_descriptor.h"
#include "engine/effects/nv_base_video_effect.h"

class CZebBuffer;
class CZebGraphicsPipelineState;
class CZebSampler;

enum : int32_t
{
    NV_VIDEO_FADE_PARAM_PROGRESS = 100,
    NV_VIDEO_FADE_PARAM_PREMULTIPLY = 200,
};

class CNvVideoFadeDesc : public CNvBaseEffectDescriptor
{
public:
    explicit CNvVideoFadeDesc(const CNvByteArray& name) : CNvBaseEffectDescriptor(name) {}

protected:
    // Two GPU inputs whose image position, pixel aspect and proxy scale the output keeps.
    uint32_t GetEffectFlags() override { return NV_VIDEO_EFFECT_FLAGS_GPU_FILTER; }
    int32_t GetMinInputCount() override { return 2; }
    int32_t GetMaxInputCount() override { return 2; }
    int32_t GetProgressParamId() override { return NV_VIDEO_FADE_PARAM_PROGRESS; }
    void DefineParams() override;
};

class CNvVideoFade : public CNvBaseGPUVideoEffect
{
public:
    CNvVideoFade() = default;

protected:
    ~CNvVideoFade() override;

    NvResult InitRenderer() override;
    void PreparePrograms() override;
    void DoCleanupRenderer() override;
    NvResult RenderEffect(INvVideoFrame** inputs, uint32_t count, INvVideoFrame* output,
                          INvEffectSettings* settings, INvEffectContext* context,
                          int32_t renderFlags) override;

private:
    CZebGraphicsPipelineState* Program(int variant);

    CZebSampler* m_samplers[2] = {};
    CZebBuffer* m_uniforms = nullptr;
    CZebGraphicsPipelineState* m_programs[2] = {};
};

NvResult NvCreateVideoFadeDescriptor(const CNvByteArray& name, INvEffectDescriptor** descriptor);
NvResult NvCreateVideoFade(const CNvByteArray& name, INvVideoEffectResourceManager* manager,
                           uint8_t managerFlag, INvVideoEffect** effect);
