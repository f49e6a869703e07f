#pragma once
// "surface blur": an edge-preserving blur. Each neighbour counts less the more its colour differs
// from the centre's, so flat areas are smoothed and edges kept; a horizontal pass into an
// intermediate frame and a vertical pass into the output, with the highpass's first-pass kernel at
// every odd tap count from 3 to 23.

#include "engine/effects/nv_base_effect_descriptor.h"
#include "engine/effects/nv_base_video_effect.h"

#include <map>

class CZebBuffer;
class CZebGraphicsPipelineState;
class CZebSampler;

enum : int32_t
{
    NV_SURFACE_BLUR_PARAM_THRESHOLD = 100,
    NV_SURFACE_BLUR_PARAM_RADIUS = 200,
};

class CNvSurfaceBlurDesc : public CNvBaseEffectDescriptor
{
public:
    explicit CNvSurfaceBlurDesc(const CNvByteArray& name) : CNvBaseEffectDescriptor(name) {}

protected:
    // One GPU input whose image position, pixel aspect and proxy scale the output keeps.
    uint32_t GetEffectFlags() override { return NV_VIDEO_EFFECT_FLAGS_GPU_FILTER; }
    void DefineParams() override;
};

class CNvSurfaceBlur : public CNvBaseGPUVideoEffect
{
public:
    CNvSurfaceBlur() = default;

protected:
    ~CNvSurfaceBlur() override;

    bool IsPassThrough(INvVideoFrame** inputs, uint32_t count, INvEffectSettings* settings,
                       INvEffectContext* context, int32_t renderFlags, int32_t* inputIndex) override;
    NvResult InitRenderer() override;
    void PreparePrograms() override;
    void DoCleanupRenderer() override;
    NvResult RenderEffect(INvVideoFrame** inputs, uint32_t count, INvVideoFrame* output,
                          INvEffectSettings* settings, INvEffectContext* context,
                          int32_t renderFlags) override;

private:
    bool EnsureProgram(int index, int taps);

    CZebSampler* m_nearest = nullptr;
    CZebSampler* m_linear = nullptr;
    std::map<int, CZebBuffer*> m_uniforms;                   // by tap count
    std::map<int, CZebGraphicsPipelineState*> m_programs[2]; // [format index] by tap count
};

NvResult NvCreateSurfaceBlurDescriptor(const CNvByteArray& name, INvEffectDescriptor** descriptor);
NvResult NvCreateSurfaceBlur(const CNvByteArray& name, INvVideoEffectResourceManager* manager,
                             uint8_t managerFlag, INvVideoEffect** effect);
