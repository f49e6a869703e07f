#pragma once
// "line" cuts the picture into one-pixel lines (rows for the angles 0 and 180, columns for 90 and
// 270) and shifts each along itself by its own amount: "swipe" slides the lines away at different,
// accelerating speeds, "blur" makes them wobble. An optional skew slants the lines.

#include "engine/effects/nv_base_effect_descriptor.h"
#include "engine/effects/nv_base_video_effect.h"

#include <vector>

class CZebBuffer;
class CZebGraphicsPipelineState;
class CZebSampler;
class CZebTexture;

enum : int32_t
{
    NV_LINE_PARAM_ANGLE = 100,
    NV_LINE_PARAM_PROGRESS = 200,
    NV_LINE_PARAM_STYLE = 300,
    NV_LINE_PARAM_SKEW = 400,
};

// The per-line random values of one instance: speeds in 1.000 … 2.999 and phases in 0.000 …
// 0.499, drawn from a generator of fixed seed so that a preview and an export of the same frame
// match. Drawn again, from the seed, whenever the number of lines changes.
struct SNvLineTables
{
    std::vector<float> speeds;
    std::vector<float> phases;
    void Resize(int32_t lines);
};

// The red byte of every line's offset texel, lines in picture order (top row or left column first).
std::vector<uint8_t> NvLineOffsets(const SNvLineTables& tables, bool swipe, float progress);

class CNvLineDesc : public CNvBaseEffectDescriptor
{
public:
    explicit CNvLineDesc(const CNvByteArray& name) : CNvBaseEffectDescriptor(name) {}

protected:
    // GPU frames with settings; may be made without a resource manager (it cannot draw then).
    uint32_t GetEffectFlags() override
    {
        return NV_VIDEO_EFFECT_FLAG_GPU_FRAMES | NV_VIDEO_EFFECT_FLAG_SETTINGS_REQUIRED |
               NV_VIDEO_EFFECT_FLAG_NO_RESOURCE_MANAGER;
    }
    void DefineParams() override;
};

class CNvLineEffect : public CNvBaseGPUVideoEffect
{
public:
    CNvLineEffect() = default;

protected:
    ~CNvLineEffect() override;

    bool IsPassThrough(INvVideoFrame** inputs, uint32_t count, INvEffectSettings* settings,
                       INvEffectContext* context, int32_t renderFlags, int32_t* inputIndex) override;
    NvResult InitRenderer() override;
    void PreparePrograms() override;
    void DoCleanupRenderer() override;
    NvResult RenderEffect(INvVideoFrame** inputs, uint32_t count, INvVideoFrame* output,
                          INvEffectSettings* settings, INvEffectContext* context,
                          int32_t renderFlags) override;

private:
    bool EnsureBuffers(CZebContext* context);

    CZebSampler* m_inputSampler = nullptr;
    CZebSampler* m_offsetSampler = nullptr;
    CZebBuffer* m_vertices = nullptr;
    CZebBuffer* m_uniforms = nullptr;
    CZebTexture* m_offsets = nullptr;
    CZebGraphicsPipelineState* m_programs[2] = {};
    SNvLineTables m_tables; // kept across renderer clean-ups
};

NvResult NvCreateLineEffect(const CNvByteArray& name, INvVideoEffectResourceManager* manager,
                            uint8_t managerFlag, INvVideoEffect** effect);
