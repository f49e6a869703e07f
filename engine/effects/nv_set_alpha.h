#pragma once
// "set alpha": gives a picture (input 0) the transparency of a matte (input 1): every channel of the
// picture is multiplied by the matte's red channel, so a premultiplied picture stays premultiplied.
// The matte file named in the settings is opened by the caller; the render reads no parameter.

#include "engine/effects/nv_base_effect_descriptor.h"
#include "engine/effects/nv_base_video_effect.h"

class CZebSampler;

class CNvSetAlphaDesc : public CNvBaseEffectDescriptor
{
public:
    explicit CNvSetAlphaDesc(const CNvByteArray& name) : CNvBaseEffectDescriptor(name) {}

protected:
    // Two GPU inputs, no settings needed.
    uint32_t GetEffectFlags() override
    {
        return NV_VIDEO_EFFECT_FLAG_GPU_FRAMES | NV_VIDEO_EFFECT_FLAGS_SAME_GEOMETRY;
    }
    int32_t GetMinInputCount() override { return 2; }
    int32_t GetMaxInputCount() override { return 2; }
    void DefineParams() override;
};

class CNvSetAlpha : public CNvBaseGPUVideoEffect
{
public:
    CNvSetAlpha() = default;

protected:
    ~CNvSetAlpha() override;

    NvResult InitRenderer() override;
    void PreparePrograms() override;
    void DoCleanupRenderer() override;
    NvResult RenderEffect(INvVideoFrame** inputs, uint32_t count, INvVideoFrame* output,
                          INvEffectSettings* settings, INvEffectContext* context,
                          int32_t renderFlags) override;

private:
    CZebSampler* m_samplers[2] = {};
};

NvResult NvCreateSetAlphaDescriptor(const CNvByteArray& name, INvEffectDescriptor** descriptor);
NvResult NvCreateSetAlpha(const CNvByteArray& name, INvVideoEffectResourceManager* manager,
                          uint8_t managerFlag, INvVideoEffect** effect);
