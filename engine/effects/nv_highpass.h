#pragma once
// "highpass": the detail layer of a picture. An edge-preserving blur (each tap weighs less the
// more its colour differs from the centre's) runs along x into an intermediate frame and along y
// in the second pass, which writes the input minus the blur plus one half, with the blur's alpha.

#include "engine/effects/nv_base_effect_descriptor.h"
#include "engine/effects/nv_base_video_effect.h"

#include <map>

class CZebBuffer;
class CZebGraphicsPipelineState;
class CZebSampler;

enum : int32_t
{
    NV_HIGHPASS_PARAM_RADIUS = 100,
    NV_HIGHPASS_PARAM_THRESHOLD = 200,
};

class CNvHighpassDesc : public CNvBaseEffectDescriptor
{
public:
    explicit CNvHighpassDesc(const CNvByteArray& name) : CNvBaseEffectDescriptor(name) {}

protected:
    // One GPU input whose image position, pixel aspect and proxy scale the output keeps.
    uint32_t GetEffectFlags() override { return NV_VIDEO_EFFECT_FLAGS_GPU_FILTER; }
    void DefineParams() override;
};

class CNvHighpass : public CNvBaseGPUVideoEffect
{
public:
    CNvHighpass() = default;

protected:
    ~CNvHighpass() override;

    bool IsPassThrough(INvVideoFrame** inputs, uint32_t count, INvEffectSettings* settings,
                       INvEffectContext* context, int32_t renderFlags, int32_t* inputIndex) override;
    NvResult InitRenderer() override;
    void PreparePrograms() override;
    void DoCleanupRenderer() override;
    NvResult RenderEffect(INvVideoFrame** inputs, uint32_t count, INvVideoFrame* output,
                          INvEffectSettings* settings, INvEffectContext* context,
                          int32_t renderFlags) override;

private:
    // Both programs of a (format index, variant) and their uniform buffers; false when any is missing.
    bool EnsurePrograms(int index, int variant);

    CZebSampler* m_nearest[2] = {}; // texture slots 0 and 1
    CZebSampler* m_linear[2] = {};
    std::map<int, CZebBuffer*> m_uniforms[2];                   // [pass] by variant
    std::map<int, CZebGraphicsPipelineState*> m_programs[2][2]; // [pass][format index] by variant
};

NvResult NvCreateHighpassDescriptor(const CNvByteArray& name, INvEffectDescriptor** descriptor);
NvResult NvCreateHighpass(const CNvByteArray& name, INvVideoEffectResourceManager* manager,
                          uint8_t managerFlag, INvVideoEffect** effect);
