#pragma once
// "panoramic mapping" lays a flat image (input 1) onto a 360-degree equirectangular panorama
// (input 0) as a patch of the sphere seen from its centre: inside a chosen rectangle of the
// panorama every pixel's direction is turned by a normalisation rotation and converted into
// coordinates of the flat image, which is composited over the panorama. The video graph puts flat
// layers into panoramic video through it.

#include "engine/effects/nv_base_effect_descriptor.h"
#include "engine/effects/nv_base_video_effect.h"

class CZebBuffer;
class CZebGraphicsPipelineState;
class CZebSampler;

enum : int32_t
{
    NV_PANORAMIC_MAPPING_PARAM_MIN_X = 100,
    NV_PANORAMIC_MAPPING_PARAM_MIN_Y = 200,
    NV_PANORAMIC_MAPPING_PARAM_MAX_X = 300,
    NV_PANORAMIC_MAPPING_PARAM_MAX_Y = 400,
    NV_PANORAMIC_MAPPING_PARAM_POLAR_ANGLE = 500,
    NV_PANORAMIC_MAPPING_PARAM_AZIMUTH = 600,
    NV_PANORAMIC_MAPPING_PARAM_POLAR_RANGE = 700,
    NV_PANORAMIC_MAPPING_PARAM_ORTHO_RANGE = 800,
    NV_PANORAMIC_MAPPING_PARAM_SCALE_X = 900,
    NV_PANORAMIC_MAPPING_PARAM_SCALE_Y = 1000,
    NV_PANORAMIC_MAPPING_PARAM_ROLL = 1100,
};

class CNvPanoramicMappingDesc : public CNvBaseEffectDescriptor
{
public:
    explicit CNvPanoramicMappingDesc(const CNvByteArray& name) : CNvBaseEffectDescriptor(name) {}

protected:
    // Two GPU inputs of the output's pixel aspect and proxy scale; their image positions may differ.
    uint32_t GetEffectFlags() override
    {
        return NV_VIDEO_EFFECT_FLAG_GPU_FRAMES | NV_VIDEO_EFFECT_FLAG_SETTINGS_REQUIRED |
               NV_VIDEO_EFFECT_FLAG_SAME_PIXEL_ASPECT | NV_VIDEO_EFFECT_FLAG_SAME_PROXY_SCALE;
    }
    int32_t GetMinInputCount() override { return 2; }
    int32_t GetMaxInputCount() override { return 2; }
    void DefineParams() override;
};

class CNvPanoramicMapping : public CNvBaseGPUVideoEffect
{
public:
    CNvPanoramicMapping() = default;

protected:
    ~CNvPanoramicMapping() override;

    NvResult InitRenderer() override;
    void PreparePrograms() override;
    void DoCleanupRenderer() override;
    NvResult RenderEffect(INvVideoFrame** inputs, uint32_t count, INvVideoFrame* output,
                          INvEffectSettings* settings, INvEffectContext* context,
                          int32_t renderFlags) override;

private:
    bool EnsureProgram(int variant);

    CZebSampler* m_nearest = nullptr;
    CZebSampler* m_linear = nullptr;
    CZebBuffer* m_uniforms = nullptr;
    CZebBuffer* m_vertices = nullptr;
    CZebGraphicsPipelineState* m_programs[2] = {};
};

NvResult NvCreatePanoramicMappingEffectDescriptor(const CNvByteArray& name, INvEffectDescriptor** descriptor);
NvResult NvCreatePanoramicMappingEffect(const CNvByteArray& name, INvVideoEffectResourceManager* manager,
                                        uint8_t managerFlag, INvVideoEffect** effect);
