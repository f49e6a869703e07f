#pragma once
// "freckle": removes small dark spots from skin. On a working copy whose shorter side is at most
// 540 pixels it finds strong red-channel edges inside skin-coloured areas, closes them (grow, then
// shrink), keeps only the small closed blobs (a connected-component filter on the host), grows
// them a little, and blends a surface-blurred copy over the input through that mask. Its
// sub-effects "surface blur", "inflation" and "blend with mask" are handed to it as named objects.

#include "engine/effects/nv_base_effect_descriptor.h"
#include "engine/effects/nv_base_video_effect.h"

#include <utility>
#include <vector>

class CZebBuffer;
class CZebGraphicsPipelineState;
class CZebSampler;

enum : int32_t
{
    NV_FRECKLE_PARAM_LEVEL = 100,
};

class CNvFreckleEffectDesc : public CNvBaseEffectDescriptor
{
public:
    explicit CNvFreckleEffectDesc(const CNvByteArray& name) : CNvBaseEffectDescriptor(name) {}

    bool HasSubEffects() override { return true; }
    void GetSubEffectNames(CNvList<CNvByteArray>* names) override;

protected:
    // One GPU input whose image position, pixel aspect and proxy scale the output keeps.
    uint32_t GetEffectFlags() override { return NV_VIDEO_EFFECT_FLAGS_GPU_FILTER; }
    void DefineParams() override;
};

class CNvFreckleEffect : public CNvBaseGPUVideoEffect
{
public:
    CNvFreckleEffect() = default;

    // The sizes the working copy of a width × height output goes through, in order (none when the
    // shorter side is at most 540): halvings while the shorter side is above 1081, then one scaling
    // that makes it 540.
    static std::vector<std::pair<int32_t, int32_t>> WorkingSizes(int32_t width, int32_t height);
    // The largest blob kept at a level (9 at level 1, 12 at level 2).
    static int32_t LargestSpot(int32_t level) { return level >= 2 ? 12 : 9; }

protected:
    ~CNvFreckleEffect() override;

    bool IsPassThrough(INvVideoFrame** inputs, uint32_t count, INvEffectSettings* settings,
                       INvEffectContext* context, int32_t renderFlags, int32_t* inputIndex) override;
    NvResult InitRenderer() override;
    void PreparePrograms() override;
    void DoCleanupRenderer() override;
    NvResult RenderEffect(INvVideoFrame** inputs, uint32_t count, INvVideoFrame* output,
                          INvEffectSettings* settings, INvEffectContext* context,
                          int32_t renderFlags) override;

private:
    CZebGraphicsPipelineState* EdgeProgram(int index);
    NvResult Analyse(INvVideoFrame* input, INvVideoFrame* output, int32_t level);
    CNvComPtr<INvVideoFrame> Allocate(INvVideoFrame* output, int32_t width, int32_t height);
    bool Downscale(INvVideoFrame* source, INvVideoFrame* target, int index);
    bool DetectEdges(INvVideoFrame* source, INvVideoFrame* target, int index);
    bool RenderSub(INvVideoEffect* effect, INvVideoFrame** inputs, uint32_t count, INvVideoFrame* target,
                   const std::vector<std::pair<int32_t, double>>& floats, int32_t boolId, bool boolValue,
                   int32_t flags);
    bool FilterSpots(INvVideoFrame* mask, INvVideoFrame* spots, int32_t level);

    CZebGraphicsPipelineState* m_programs[2] = {};
    CZebBuffer* m_uniforms = nullptr;
    CZebSampler* m_nearest = nullptr;
    CZebSampler* m_linear = nullptr;
    CNvComPtr<INvVideoEffect> m_surfaceBlur, m_inflation, m_blendWithMask;
    CNvComPtr<INvVideoFrameAllocator> m_allocator;
};

NvResult NvCreateFreckleDescriptor(const CNvByteArray& name, INvEffectDescriptor** descriptor);
NvResult NvCreateFreckle(const CNvByteArray& name, INvVideoEffectResourceManager* manager,
                         uint8_t managerFlag, INvVideoEffect** effect);
