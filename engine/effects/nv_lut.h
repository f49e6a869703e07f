#pragma once
// "lut" recolours a frame through a three-dimensional colour table read from a binary ".kvlut" file
// or a ".png" lookup image, mixed with the input by an intensity. Loaded tables are kept in a small
// cache by path. The output may have another size than the input (the input is then scaled).

#include "engine/effects/nv_base_effect_descriptor.h"
#include "engine/effects/nv_base_video_effect.h"

#include <list>
#include <vector>

class CZebBuffer;
class CZebGraphicsPipelineState;
class CZebSampler;
class CZebTexture;

enum : int32_t
{
    NV_LUT_PARAM_PATH = 100,
    NV_LUT_PARAM_INTENSITY = 200,
};

class CNvLutDesc : public CNvBaseEffectDescriptor
{
public:
    explicit CNvLutDesc(const CNvByteArray& name) : CNvBaseEffectDescriptor(name) {}

protected:
    // One GPU input; the output keeps its pixel aspect and proxy scale but not its image position.
    uint32_t GetEffectFlags() override
    {
        return NV_VIDEO_EFFECT_FLAG_GPU_FRAMES | NV_VIDEO_EFFECT_FLAG_SETTINGS_REQUIRED |
               NV_VIDEO_EFFECT_FLAG_SAME_PIXEL_ASPECT | NV_VIDEO_EFFECT_FLAG_SAME_PROXY_SCALE;
    }
    void DefineParams() override;
};

// The level mapping of a binary table: for j = 0 … 255 the texel coordinate (of n texel centres)
// that the input value j / 255 falls on, and whether the levels are evenly spaced over 0 … 1.
// False for levels that do not strictly rise: such a table cannot be looked up.
bool NvBuildLutLevelMapping(const float* levels, int n, float mapping[256], bool* even);

class CNvLut : public CNvBaseGPUVideoEffect
{
public:
    CNvLut() = default;

    // The kind of table the last render drew with (0 evenly spaced, 1 uneven levels, 2 image; -1
    // none) and the number of cached tables, for tests.
    int LastProgramKind() const { return m_lastKind; }
    int CachedTableCount() const { return int(m_cache.size()); }
    static constexpr int kCacheCapacity = 16;

protected:
    // A colour look: each pixel keeps its alpha.
    bool KeepsInputOpacity() const override { return true; }
    ~CNvLut() override;

    bool IsPassThrough(INvVideoFrame** inputs, uint32_t count, INvEffectSettings* settings,
                       INvEffectContext* context, int32_t renderFlags, int32_t* inputIndex) override;
    NvResult InitRenderer() override;
    void PreparePrograms() override;
    void DoCleanupRenderer() override;
    void OnTrimCachedResources() override { ClearCache(); }
    NvResult RenderEffect(INvVideoFrame** inputs, uint32_t count, INvVideoFrame* output,
                          INvEffectSettings* settings, INvEffectContext* context,
                          int32_t renderFlags) override;

private:
    struct SEntry
    {
        CNvString path;
        bool image = false;
        CZebTexture* table = nullptr; // the lookup image or the n² × n table
        CZebTexture* levels = nullptr;
        int levelCount = 0;
        bool even = false;
    };

    bool EnsureProgram(int kind, int variant);
    const SEntry* GetLutEntry(const CNvString& path);
    bool LoadEntry(const CNvString& path, SEntry* entry);
    static void ReleaseEntry(SEntry& entry);
    void ClearCache();

    CZebSampler* m_inputNearest = nullptr;
    CZebSampler* m_inputLinear = nullptr;
    CZebSampler* m_tableLinear = nullptr;
    CZebSampler* m_levelNearest = nullptr;
    CZebBuffer* m_uniforms[3] = {};
    // [kind][variant]: 0 8-bit, 1 half floats of HDR colour, 2 half floats of SDR colour.
    CZebGraphicsPipelineState* m_programs[3][3] = {};
    std::list<SEntry> m_cache; // least recently used first
    int m_lastKind = -1;
};

NvResult NvCreateLutDescriptor(const CNvByteArray& name, INvEffectDescriptor** descriptor);
NvResult NvCreateLutEffect(const CNvByteArray& name, INvVideoEffectResourceManager* manager,
                           uint8_t managerFlag, INvVideoEffect** effect);
