#pragma once
// "water ripple" displaces the picture with a ring wave that grows from the centre once per 1.2 s,
// its surface shaped by a height-map image; without a usable image it draws six point sources
// whose ripples die out after three seconds.

#include "engine/effects/nv_base_effect_descriptor.h"
#include "engine/effects/nv_base_video_effect.h"

#include <memory>

class CNvImageTextureCache;
class CZebBuffer;
class CZebGraphicsPipelineState;
class CZebSampler;
class CZebTexture;

enum : int32_t
{
    NV_WATER_RIPPLE_PARAM_PATTERN_PATH = 100,
};

class CNvWaterRippleDesc : public CNvBaseEffectDescriptor
{
public:
    explicit CNvWaterRippleDesc(const CNvByteArray& name) : CNvBaseEffectDescriptor(name) {}

protected:
    // One GPU input whose image position, pixel aspect and proxy scale the output keeps.
    uint32_t GetEffectFlags() override { return NV_VIDEO_EFFECT_FLAGS_GPU_FILTER; }
    void DefineParams() override;
};

class CNvWaterRipple : public CNvBaseGPUVideoEffect
{
public:
    CNvWaterRipple();

protected:
    ~CNvWaterRipple() override;

    NvResult InitRenderer() override;
    void PreparePrograms() override;
    void DoCleanupRenderer() override;
    NvResult RenderEffect(INvVideoFrame** inputs, uint32_t count, INvVideoFrame* output,
                          INvEffectSettings* settings, INvEffectContext* context,
                          int32_t renderFlags) override;
    void OnTrimCachedResources() override;

private:
    bool EnsurePatternProgram(int variant);
    NvResult RenderPatternRipple(const SPassStart& start, INvVideoFrame* input, CZebTexture* pattern,
                                 INvVideoFrame* output, INvEffectSettings* settings);
    NvResult RenderHeartRiver(const SPassStart& start, INvVideoFrame* input, INvVideoFrame* output,
                              INvEffectSettings* settings);

    CZebSampler* m_inputSampler = nullptr;
    CZebSampler* m_patternSampler = nullptr;
    CZebBuffer* m_patternUniforms = nullptr;
    CZebBuffer* m_heartUniforms = nullptr;
    CZebBuffer* m_patternVertices = nullptr;
    CZebGraphicsPipelineState* m_patternPrograms[2] = {};
    CZebGraphicsPipelineState* m_heartPrograms[2] = {};
    std::unique_ptr<CNvImageTextureCache> m_images;
};

NvResult NvCreateWaterRippleEffect(const CNvByteArray& name, INvVideoEffectResourceManager* manager,
                                   uint8_t managerFlag, INvVideoEffect** effect);
