#pragma once
// "camera distortion" imitates lens distortion: a radial polynomial per axis around a movable
// centre resamples the picture in one pass; a wrap-mode keyword picks the edge behaviour.

#include "engine/effects/nv_base_effect_descriptor.h"
#include "engine/effects/nv_base_video_effect.h"

class CZebBuffer;
class CZebGraphicsPipelineState;
class CZebSampler;

enum : int32_t
{
    NV_CAMERA_DISTORTION_PARAM_INTENSITY = 100,
    NV_CAMERA_DISTORTION_PARAM_WRAP_MODE = 200,
    NV_CAMERA_DISTORTION_PARAM_CENTER_X = 300,
    NV_CAMERA_DISTORTION_PARAM_CENTER_Y = 400,
    NV_CAMERA_DISTORTION_PARAM_K1_X = 500, // the six coefficients follow 100 apart
    NV_CAMERA_DISTORTION_PARAM_K2_X = 600,
    NV_CAMERA_DISTORTION_PARAM_K3_X = 700,
    NV_CAMERA_DISTORTION_PARAM_K1_Y = 800,
    NV_CAMERA_DISTORTION_PARAM_K2_Y = 900,
    NV_CAMERA_DISTORTION_PARAM_K3_Y = 1000,
};

// The sampler address mode of a wrap keyword (any letter case): 0 clamp to edge for "clamp",
// 1 repeat for "repeat", 2 mirrored repeat for anything else.
int32_t NvLensWrapAddress(const CNvString& keyword);

class CNvCameraDistortionDesc : public CNvBaseEffectDescriptor
{
public:
    explicit CNvCameraDistortionDesc(const CNvByteArray& name) : CNvBaseEffectDescriptor(name) {}

protected:
    // One GPU input whose image position, pixel aspect and proxy scale the output keeps.
    uint32_t GetEffectFlags() override { return NV_VIDEO_EFFECT_FLAGS_GPU_FILTER; }
    void DefineParams() override;
};

class CNvCameraDistortion : public CNvBaseGPUVideoEffect
{
public:
    CNvCameraDistortion() = default;

protected:
    ~CNvCameraDistortion() override;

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
    CZebGraphicsPipelineState* m_programs[2] = {};
};

NvResult NvCreateCameraDistortionDescriptor(const CNvByteArray& name, INvEffectDescriptor** descriptor);
NvResult NvCreateCameraDistortion(const CNvByteArray& name, INvVideoEffectResourceManager* manager,
                                  uint8_t managerFlag, INvVideoEffect** effect);
