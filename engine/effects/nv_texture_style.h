#pragma once
// "texture style" lays an image over the picture as a signed light/dark modulation (mid-grey
// leaves the picture alone); "texture warp" brightens the picture through an image, or a frame
// sequence that follows the time, displaced by the picture's own brightness (a colour dodge).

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
    NV_TEXTURE_STYLE_PARAM_INTENSITY = 100,
    NV_TEXTURE_STYLE_PARAM_TEX_FILE_PATH = 200,
    NV_TEXTURE_STYLE_PARAM_TEX_SCALE = 300,
    NV_TEXTURE_WARP_PARAM_TEX_FILE_PATH = 100,
    NV_TEXTURE_WARP_PARAM_SHIFT_BY_LUMA = 200,
};

class CNvTextureStyleDesc : public CNvBaseEffectDescriptor
{
public:
    explicit CNvTextureStyleDesc(const CNvByteArray& name) : CNvBaseEffectDescriptor(name) {}

protected:
    // One GPU input whose image position, pixel aspect and proxy scale the output keeps.
    uint32_t GetEffectFlags() override { return NV_VIDEO_EFFECT_FLAGS_GPU_FILTER; }
    void DefineParams() override;
};

class CNvTextureStyle : public CNvBaseGPUVideoEffect
{
public:
    CNvTextureStyle();

protected:
    ~CNvTextureStyle() override;

    bool IsPassThrough(INvVideoFrame** inputs, uint32_t count, INvEffectSettings* settings,
                       INvEffectContext* context, int32_t renderFlags, int32_t* inputIndex) override;
    NvResult InitRenderer() override;
    void PreparePrograms() override;
    void DoCleanupRenderer() override;
    void OnTrimCachedResources() override;
    NvResult RenderEffect(INvVideoFrame** inputs, uint32_t count, INvVideoFrame* output,
                          INvEffectSettings* settings, INvEffectContext* context,
                          int32_t renderFlags) override;

private:
    CZebSampler* m_nearest = nullptr;
    CZebBuffer* m_uniforms = nullptr;
    CZebGraphicsPipelineState* m_programs[2] = {};
    std::unique_ptr<CNvImageTextureCache> m_textures;
};

class CNvTextureWarpDesc : public CNvBaseEffectDescriptor
{
public:
    explicit CNvTextureWarpDesc(const CNvByteArray& name) : CNvBaseEffectDescriptor(name) {}

protected:
    // One GPU input whose image position, pixel aspect and proxy scale the output keeps.
    uint32_t GetEffectFlags() override { return NV_VIDEO_EFFECT_FLAGS_GPU_FILTER; }
    void DefineParams() override;
};

class CNvTextureWarp : public CNvBaseGPUVideoEffect
{
public:
    CNvTextureWarp();

protected:
    ~CNvTextureWarp() override;

    bool IsPassThrough(INvVideoFrame** inputs, uint32_t count, INvEffectSettings* settings,
                       INvEffectContext* context, int32_t renderFlags, int32_t* inputIndex) override;
    NvResult InitRenderer() override;
    void PreparePrograms() override;
    void DoCleanupRenderer() override;
    void OnTrimCachedResources() override;
    NvResult RenderEffect(INvVideoFrame** inputs, uint32_t count, INvVideoFrame* output,
                          INvEffectSettings* settings, INvEffectContext* context,
                          int32_t renderFlags) override;

private:
    CZebSampler* m_nearest = nullptr;
    CZebSampler* m_linear = nullptr;
    CZebBuffer* m_uniforms = nullptr;
    CZebGraphicsPipelineState* m_programs[2] = {};
    std::unique_ptr<CNvImageTextureCache> m_textures;
    std::unique_ptr<CNvCafTextureCache> m_sequences;
};

NvResult NvCreateTextureStyleDescriptor(const CNvByteArray& name, INvEffectDescriptor** descriptor);
NvResult NvCreateTextureStyle(const CNvByteArray& name, INvVideoEffectResourceManager* manager, uint8_t managerFlag,
                              INvVideoEffect** effect);
NvResult NvCreateTextureWarpDescriptor(const CNvByteArray& name, INvEffectDescriptor** descriptor);
NvResult NvCreateTextureWarp(const CNvByteArray& name, INvVideoEffectResourceManager* manager, uint8_t managerFlag,
                             INvVideoEffect** effect);
