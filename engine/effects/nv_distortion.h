#pragma once
// "distortion" shifts every row sideways (or every column up or down) by an amount a curve gives
// over the row's (column's) position, bending straight lines into the curve's shape. The curve is
// sampled on the host into a 256-entry table of signed 16-bit values, cached per curve string.

#include "engine/effects/nv_base_effect_descriptor.h"
#include "engine/effects/nv_base_video_effect.h"

#include <list>

class CZebBuffer;
class CZebGraphicsPipelineState;
class CZebSampler;
class CZebTexture;

enum : int32_t
{
    NV_DISTORTION_PARAM_CURVE = 100,
    NV_DISTORTION_PARAM_IS_VERTICAL = 200,
    NV_DISTORTION_PARAM_INTENSITY = 300,
    NV_DISTORTION_PARAM_WARP_MODE = 400,
};

// The repeat addressing of textures whose sides are not powers of two.
constexpr int32_t kNvNonPowerOfTwoRepeatFeature = 14;

class CNvDistortionDesc : public CNvBaseEffectDescriptor
{
public:
    explicit CNvDistortionDesc(const CNvByteArray& name) : CNvBaseEffectDescriptor(name) {}

protected:
    // One GPU input whose image position, pixel aspect and proxy scale the output keeps.
    uint32_t GetEffectFlags() override { return NV_VIDEO_EFFECT_FLAGS_GPU_FILTER; }
    void DefineParams() override;
};

class CNvDistortion : public CNvBaseGPUVideoEffect
{
public:
    CNvDistortion() = default;

    int CachedCurveCount() const { return int(m_curves.size()); }
    static constexpr int kCacheCapacity = 16;

protected:
    ~CNvDistortion() override;

    bool IsPassThrough(INvVideoFrame** inputs, uint32_t count, INvEffectSettings* settings,
                       INvEffectContext* context, int32_t renderFlags, int32_t* inputIndex) override;
    NvResult InitRenderer() override;
    void PreparePrograms() override;
    void DoCleanupRenderer() override;
    void OnTrimCachedResources() override { ClearCurveTextures(); }
    NvResult RenderEffect(INvVideoFrame** inputs, uint32_t count, INvVideoFrame* output,
                          INvEffectSettings* settings, INvEffectContext* context,
                          int32_t renderFlags) override;

private:
    bool EnsureProgram(int variant);
    CZebTexture* GetCurveTexture(const CNvString& text);
    void ClearCurveTextures();

    CZebSampler* m_lookup = nullptr;
    CZebSampler* m_clamp = nullptr;
    CZebSampler* m_repeat = nullptr;
    CZebSampler* m_mirror = nullptr;
    CZebBuffer* m_vertices = nullptr;
    CZebBuffer* m_uniforms = nullptr;
    CZebGraphicsPipelineState* m_programs[2] = {};
    std::list<std::pair<CNvString, CZebTexture*>> m_curves; // least recently used first
};

NvResult NvCreateDistortionEffectDescriptor(const CNvByteArray& name, INvEffectDescriptor** descriptor);
NvResult NvCreateDistortionEffect(const CNvByteArray& name, INvVideoEffectResourceManager* manager,
                                  uint8_t managerFlag, INvVideoEffect** effect);
