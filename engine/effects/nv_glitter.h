#pragma once
// "glitter" finds small bright highlights (brighter than their neighbours) on a quarter-size
// analysis grid and draws a sparkle image over each, sized and faded by the highlight's strength,
// added onto the picture where it is opaque.

#include "engine/effects/nv_base_effect_descriptor.h"
#include "engine/effects/nv_base_video_effect.h"

#include <memory>
#include <vector>

class CNvImageTextureCache;
class CZebBuffer;
class CZebGraphicsPipelineState;
class CZebSampler;

enum : int32_t
{
    NV_GLITTER_PARAM_SOURCE_PATH = 100,
    NV_GLITTER_PARAM_QUANTITY = 200,
    NV_GLITTER_PARAM_MINUS_THRESH = 300,
    NV_GLITTER_PARAM_GLITTER_SIZE = 400,
};

class CNvGlitterEffectDesc : public CNvBaseEffectDescriptor
{
public:
    explicit CNvGlitterEffectDesc(const CNvByteArray& name) : CNvBaseEffectDescriptor(name) {}

protected:
    // One GPU input whose image position, pixel aspect and proxy scale the output keeps.
    uint32_t GetEffectFlags() override { return NV_VIDEO_EFFECT_FLAGS_GPU_FILTER; }
    bool HasSubEffects() override { return true; }
    void GetSubEffectNames(CNvList<CNvByteArray>* names) override;
    void DefineParams() override;
};

class CNvGlitterEffect : public CNvBaseGPUVideoEffect
{
public:
    CNvGlitterEffect();

    // One draw with 16-bit indices addresses 65536 vertices: this many five-vertex sparkles.
    static constexpr int32_t kMaxSparkles16 = 13107;

    struct SSparkle
    {
        int32_t column, row;
        float strength;
    };
    // The highlights of an RGBA8 map (red byte, columns outer, rows inner) in walk order; beyond
    // `limit` only the brightest `limit` stay (earlier ones first among equals). limit < 0: all.
    static std::vector<SSparkle> FindSparkles(const uint8_t* map, int32_t pitch, int32_t w4, int32_t h4,
                                              int32_t limit);
    // The smoothstep edges of a threshold, kept apart so the step stays defined when it reaches 1.
    static void StepEdges(float threshold, float* edge0, float* edge1);

    // Sparkles drawn by the last render (for the tests).
    int32_t LastSparkleCount() const { return m_lastSparkles; }

protected:
    ~CNvGlitterEffect() override;

    bool IsPassThrough(INvVideoFrame** inputs, uint32_t count, INvEffectSettings* settings,
                       INvEffectContext* context, int32_t renderFlags, int32_t* inputIndex) override;
    NvResult InitRenderer() override;
    void PreparePrograms() override;
    void DoCleanupRenderer() override;
    NvResult RenderEffect(INvVideoFrame** inputs, uint32_t count, INvVideoFrame* output,
                          INvEffectSettings* settings, INvEffectContext* context,
                          int32_t renderFlags) override;

private:
    bool EnsurePrograms(int variant);
    NvResult PreFilter(INvVideoFrame* input, INvVideoFrame* filtered, int32_t w4, int32_t h4,
                       INvEffectSettings* settings, bool* filteredDrawn);
    NvResult ApplyPass(INvVideoFrame* highlights, INvVideoFrame* output, INvEffectSettings* settings,
                       int32_t w4, int32_t h4);

    CZebSampler* m_nearest = nullptr;
    CZebSampler* m_linear = nullptr;
    CZebBuffer* m_uniforms = nullptr;
    CZebBuffer* m_vertexBuffer = nullptr;
    CZebBuffer* m_indexBuffer = nullptr;
    int32_t m_vertexBytes = 0;
    int32_t m_indexBytes = 0;
    CZebGraphicsPipelineState* m_luma[2] = {};
    CZebGraphicsPipelineState* m_highlight[2] = {};
    CZebGraphicsPipelineState* m_apply[2] = {};
    std::unique_ptr<CNvImageTextureCache> m_textures;
    std::vector<float> m_vertices;
    std::vector<uint32_t> m_indices;
    std::vector<uint16_t> m_indices16;
    std::vector<uint8_t> m_map;
    int32_t m_lastSparkles = 0;
};

NvResult NvCreateGlitterDescriptor(const CNvByteArray& name, INvEffectDescriptor** descriptor);
NvResult NvCreateGlitter(const CNvByteArray& name, INvVideoEffectResourceManager* manager, uint8_t managerFlag,
                         INvVideoEffect** effect);
