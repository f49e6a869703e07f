#pragma once
// "color remap" maps every pixel through levels (all channels, then per channel), a master tone
// curve and a curve per channel, folded on the host into one 256-entry table per frame, after a
// saturation control applied on the GPU. Curve strings are parsed once and kept in a small cache.

#include "engine/effects/nv_base_effect_descriptor.h"
#include "engine/effects/nv_base_video_effect.h"

#include <array>
#include <list>

class CZebBuffer;
class CZebGraphicsPipelineState;
class CZebSampler;
class CZebTexture;

enum : int32_t
{
    NV_COLOR_REMAP_PARAM_CURVE_RGB = 100,
    NV_COLOR_REMAP_PARAM_CURVE_RED = 200,
    NV_COLOR_REMAP_PARAM_CURVE_GREEN = 300,
    NV_COLOR_REMAP_PARAM_CURVE_BLUE = 400,
    NV_COLOR_REMAP_PARAM_MIN_INPUT_RGB = 500, // then max input, min output, max output; then the same
                                              // four for red (900), green (1300) and blue (1700)
    NV_COLOR_REMAP_PARAM_SATURATION = 2100,
};

class CNvColorRemapDesc : public CNvBaseEffectDescriptor
{
public:
    explicit CNvColorRemapDesc(const CNvByteArray& name) : CNvBaseEffectDescriptor(name) {}

protected:
    // One GPU input whose image position, pixel aspect and proxy scale the output keeps.
    uint32_t GetEffectFlags() override { return NV_VIDEO_EFFECT_FLAGS_GPU_FILTER; }
    void DefineParams() override;
};

class CNvColorRemap : public CNvBaseGPUVideoEffect
{
public:
    CNvColorRemap() = default;

    // The 1,024-byte RGBA table of the settings (levels, then the master curve, then the channel's).
    void BuildLookupTable(INvEffectSettings* settings, uint8_t table[1024]);
    int CachedCurveCount() const { return int(m_curves.size()); }
    static constexpr int kCacheCapacity = 16;

protected:
    ~CNvColorRemap() override;

    NvResult InitRenderer() override;
    void PreparePrograms() override;
    void DoCleanupRenderer() override;
    NvResult RenderEffect(INvVideoFrame** inputs, uint32_t count, INvVideoFrame* output,
                          INvEffectSettings* settings, INvEffectContext* context,
                          int32_t renderFlags) override;

private:
    using CurveTable = std::array<uint8_t, 256>;
    bool EnsureProgram(int variant);
    const CurveTable& GetCurveTable(const CNvString& text);

    CZebSampler* m_inputSampler = nullptr;
    CZebSampler* m_tableSampler = nullptr;
    CZebBuffer* m_uniforms = nullptr;
    CZebTexture* m_table = nullptr;
    CZebGraphicsPipelineState* m_programs[2] = {};
    std::list<std::pair<CNvString, CurveTable>> m_curves; // least recently used first
};

NvResult NvCreateColorRemapEffectDescriptor(const CNvByteArray& name, INvEffectDescriptor** descriptor);
NvResult NvCreateColorRemapEffect(const CNvByteArray& name, INvVideoEffectResourceManager* manager,
                                  uint8_t managerFlag, INvVideoEffect** effect);
