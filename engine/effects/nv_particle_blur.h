#pragma once
// "particle blur": every pixel is replaced by the pixel a pseudo-random distance away (up to the
// radius) along the angle, so edges break up into streaks of particles. The noise is seeded from the
// process clock at every render, so the grain moves from frame to frame.

#include "engine/effects/nv_base_effect_descriptor.h"
#include "engine/effects/nv_base_video_effect.h"

class CZebBuffer;
class CZebGraphicsPipelineState;
class CZebSampler;

enum : int32_t
{
    NV_PARTICLE_BLUR_PARAM_RADIUS = 100,
    NV_PARTICLE_BLUR_PARAM_ANGLE = 200,
};

class CNvParticleBlurEffectDesc : public CNvBaseEffectDescriptor
{
public:
    explicit CNvParticleBlurEffectDesc(const CNvByteArray& name) : CNvBaseEffectDescriptor(name) {}

protected:
    // One GPU input whose image position, pixel aspect and proxy scale the output keeps.
    uint32_t GetEffectFlags() override { return NV_VIDEO_EFFECT_FLAGS_GPU_FILTER; }
    void DefineParams() override;
};

class CNvParticleBlurEffect : public CNvBaseGPUVideoEffect
{
public:
    CNvParticleBlurEffect() = default;

    // The seed of a render from processor-clock ticks: divided by 7 while above 10 000.
    static float SeedFromTicks(double ticks);

protected:
    ~CNvParticleBlurEffect() override;

    NvResult InitRenderer() override;
    void PreparePrograms() override;
    void DoCleanupRenderer() override;
    NvResult RenderEffect(INvVideoFrame** inputs, uint32_t count, INvVideoFrame* output,
                          INvEffectSettings* settings, INvEffectContext* context,
                          int32_t renderFlags) override;

private:
    bool EnsureProgram(int variant);

    CZebSampler* m_sampler = nullptr;
    CZebBuffer* m_uniforms = nullptr;
    CZebGraphicsPipelineState* m_programs[2] = {};
};

NvResult NvCreateParticleBlurDescriptor(const CNvByteArray& name, INvEffectDescriptor** descriptor);
NvResult NvCreateParticleBlur(const CNvByteArray& name, INvVideoEffectResourceManager* manager,
                              uint8_t managerFlag, INvVideoEffect** effect);
