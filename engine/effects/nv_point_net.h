#pragma once
// "point net" turns its input into a pattern of marks from a resource image (a still image, or a
// frame sequence when the path ends in ".caf") tiled over the frame: where the tile is bright
// enough for the input's brightness there, the tile's colour shows; elsewhere black. A resource
// that cannot be had passes the input through and fails the render.

#include "engine/effects/nv_base_effect_descriptor.h"
#include "engine/effects/nv_base_video_effect.h"

#include <memory>

class CNvCafTextureCache;
class CNvImageTextureCache;
class CZebBuffer;
class CZebGraphicsPipelineState;
class CZebSampler;

enum : int32_t
{
    NV_POINT_NET_PARAM_TEX_FILE_PATH = 100,
    NV_POINT_NET_PARAM_TEX_SCALE = 200,
    NV_POINT_NET_PARAM_INTENSITY = 300,
};

class CNvPointNetDesc : public CNvBaseEffectDescriptor
{
public:
    explicit CNvPointNetDesc(const CNvByteArray& name) : CNvBaseEffectDescriptor(name) {}

protected:
    // One GPU input whose image position, pixel aspect and proxy scale the output keeps.
    uint32_t GetEffectFlags() override { return NV_VIDEO_EFFECT_FLAGS_GPU_FILTER; }
    void DefineParams() override;
};

class CNvPointNet : public CNvBaseGPUVideoEffect
{
public:
    CNvPointNet();

protected:
    ~CNvPointNet() override;

    bool IsPassThrough(INvVideoFrame** inputs, uint32_t count, INvEffectSettings* settings,
                       INvEffectContext* context, int32_t renderFlags, int32_t* inputIndex) override;
    NvResult InitRenderer() override;
    void PreparePrograms() override;
    void DoCleanupRenderer() override;
    NvResult RenderEffect(INvVideoFrame** inputs, uint32_t count, INvVideoFrame* output,
                          INvEffectSettings* settings, INvEffectContext* context,
                          int32_t renderFlags) override;
    void OnTrimCachedResources() override;

private:
    bool PrepareProgram(int variant);
    NvResult DrawPointNet(const SPassStart& start, CZebTexture* resource, INvVideoFrame* output,
                          INvEffectSettings* settings);

    CZebSampler* m_inputSampler = nullptr;
    CZebSampler* m_resourceSampler = nullptr;
    CZebBuffer* m_uniforms = nullptr;
    CZebGraphicsPipelineState* m_programs[2] = {};
    std::unique_ptr<CNvImageTextureCache> m_images;
    std::unique_ptr<CNvCafTextureCache> m_sequences;
};

NvResult NvCreatePointNetEffect(const CNvByteArray& name, INvVideoEffectResourceManager* manager,
                                uint8_t managerFlag, INvVideoEffect** effect);
