#pragma once
// "optical compensation" converts between a flat (rectilinear) projection and an angular one for a
// field of view, forward or inverse, per axis, in one resampling pass.

#include "engine/effects/nv_base_effect_descriptor.h"
#include "engine/effects/nv_base_video_effect.h"

class CZebBuffer;
class CZebGraphicsPipelineState;
class CZebSampler;

enum : int32_t
{
    NV_OPTICAL_COMPENSATION_PARAM_FOV = 100,
    NV_OPTICAL_COMPENSATION_PARAM_INVERT = 200,
    NV_OPTICAL_COMPENSATION_PARAM_FOV_AXIS = 300,
    NV_OPTICAL_COMPENSATION_PARAM_WRAP_MODE = 400,
    NV_OPTICAL_COMPENSATION_PARAM_ENABLE_X = 500,
    NV_OPTICAL_COMPENSATION_PARAM_ENABLE_Y = 600,
    NV_OPTICAL_COMPENSATION_PARAM_CENTER_X = 700,
    NV_OPTICAL_COMPENSATION_PARAM_CENTER_Y = 800,
    NV_OPTICAL_COMPENSATION_PARAM_MODE = 900,
};

class CNvOpticalCompensationDesc : public CNvBaseEffectDescriptor
{
public:
    explicit CNvOpticalCompensationDesc(const CNvByteArray& name) : CNvBaseEffectDescriptor(name) {}

protected:
    // One GPU input whose image position, pixel aspect and proxy scale the output keeps.
    uint32_t GetEffectFlags() override { return NV_VIDEO_EFFECT_FLAGS_GPU_FILTER; }
    void DefineParams() override;
};

class CNvOpticalCompensation : public CNvBaseGPUVideoEffect
{
public:
    CNvOpticalCompensation() = default;

    // Below 180 degrees: the flat range is tan of the half angle, infinite at 180.
    static constexpr double kMaxFov = 179.9;

protected:
    ~CNvOpticalCompensation() override;

    bool IsPassThrough(INvVideoFrame** inputs, uint32_t count, INvEffectSettings* settings,
                       INvEffectContext* context, int32_t renderFlags, int32_t* inputIndex) override;
    NvResult InitRenderer() override;
    void PreparePrograms() override;
    void DoCleanupRenderer() override;
    NvResult RenderEffect(INvVideoFrame** inputs, uint32_t count, INvVideoFrame* output,
                          INvEffectSettings* settings, INvEffectContext* context,
                          int32_t renderFlags) override;

private:

    CZebSampler* m_samplers[3] = {}; // by address mode: clamp, repeat, mirrored
    CZebBuffer* m_uniforms = nullptr;
    CZebGraphicsPipelineState* m_programs[2][2] = {}; // [inverse][variant]
};

NvResult NvCreateOpticalCompensationDescriptor(const CNvByteArray& name, INvEffectDescriptor** descriptor);
NvResult NvCreateOpticalCompensation(const CNvByteArray& name, INvVideoEffectResourceManager* manager,
                                     uint8_t managerFlag, INvVideoEffect** effect);
