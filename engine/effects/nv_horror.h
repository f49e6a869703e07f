#pragma once
// "horror" turns the picture into a black-ink drawing: dark areas, edges and a hatching whose
// density follows the darkness of each cell become opaque black, everything else keeps its colour.

#include "engine/effects/nv_base_effect_descriptor.h"
#include "engine/effects/nv_base_video_effect.h"

class CZebBuffer;
class CZebGraphicsPipelineState;
class CZebSampler;
class CZebTexture;

// The six 6 × 6 grey threshold images of the hatching side by side: 36 × 6 grey levels, row 0 first.
extern const uint8_t kNvHorrorPattern[6][36];

// The side of a hatching cell in pixels for an output of this size: a 180th of the shorter side.
float NvHorrorCellSize(int32_t width, int32_t height);

class CNvHorrorDesc : public CNvBaseEffectDescriptor
{
public:
    explicit CNvHorrorDesc(const CNvByteArray& name) : CNvBaseEffectDescriptor(name) {}

protected:
    // GPU frames without settings.
    uint32_t GetEffectFlags() override
    {
        return NV_VIDEO_EFFECT_FLAG_GPU_FRAMES | NV_VIDEO_EFFECT_FLAGS_SAME_GEOMETRY;
    }
};

class CNvHorror : public CNvBaseGPUVideoEffect
{
public:
    CNvHorror() = default;

protected:
    ~CNvHorror() override;

    NvResult InitRenderer() override;
    void PreparePrograms() override;
    void DoCleanupRenderer() override;
    NvResult RenderEffect(INvVideoFrame** inputs, uint32_t count, INvVideoFrame* output,
                          INvEffectSettings* settings, INvEffectContext* context,
                          int32_t renderFlags) override;

private:
    bool EnsurePattern(CZebContext* context);

    CZebSampler* m_inputSampler = nullptr;
    CZebSampler* m_patternSampler = nullptr;
    CZebBuffer* m_uniforms = nullptr;
    CZebTexture* m_pattern = nullptr;
    CZebGraphicsPipelineState* m_programs[2] = {};
};

NvResult NvCreateHorrorEffect(const CNvByteArray& name, INvVideoEffectResourceManager* manager,
                              uint8_t managerFlag, INvVideoEffect** effect);
