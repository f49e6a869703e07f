#pragma once
// "vr rotation" turns a 360-degree equirectangular panorama: every output pixel is a direction on
// the sphere, turned by a vertical angle about x and a horizontal angle about y, and looked up again
// in the panorama. The host builds the turn; a bottom-first input gets the turn mirrored in y so the
// picture turns the same way whichever way its rows are stored.

#include "engine/effects/nv_base_effect_descriptor.h"
#include "engine/effects/nv_base_video_effect.h"

class CZebBuffer;
class CZebGraphicsPipelineState;
class CZebSampler;

enum : int32_t
{
    NV_VR_ROTATION_PARAM_ANGLE_X = 100,
    NV_VR_ROTATION_PARAM_ANGLE_Y = 200,
};

class CNvVRRotationDesc : public CNvBaseEffectDescriptor
{
public:
    explicit CNvVRRotationDesc(const CNvByteArray& name) : CNvBaseEffectDescriptor(name) {}

protected:
    // GPU frames with settings; may be created without a resource manager (it cannot render then).
    uint32_t GetEffectFlags() override
    {
        return NV_VIDEO_EFFECT_FLAG_GPU_FRAMES | NV_VIDEO_EFFECT_FLAG_SETTINGS_REQUIRED |
               NV_VIDEO_EFFECT_FLAG_NO_RESOURCE_MANAGER;
    }
    void DefineParams() override;
};

class CNvVRRotation : public CNvBaseGPUVideoEffect
{
public:
    CNvVRRotation() = default;

    // The rotation of a frame as std140 mat3 columns (three vec4): the normal matrix of the turn by
    // angleY degrees about x then angleX about y (both negated, as the shader applies the inverse),
    // mirrored in y when the input is stored bottom row first.
    static void RotationColumns(double angleX, double angleY, bool bottomUp, float out[12]);

protected:
    ~CNvVRRotation() override;

    NvResult InitRenderer() override;
    void PreparePrograms() override;
    void DoCleanupRenderer() override;
    NvResult RenderEffect(INvVideoFrame** inputs, uint32_t count, INvVideoFrame* output,
                          INvEffectSettings* settings, INvEffectContext* context,
                          int32_t renderFlags) override;

private:
    CZebSampler* m_sampler = nullptr;
    CZebBuffer* m_uniforms = nullptr;
    CZebGraphicsPipelineState* m_programs[2] = {};
};

NvResult NvCreateVRRotationEffect(const CNvByteArray& name, INvVideoEffectResourceManager* manager,
                                  uint8_t managerFlag, INvVideoEffect** effect);
