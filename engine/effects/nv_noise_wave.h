#pragma once
// "noise wave" shifts every row of the picture sideways by a travelling sine wave plus a jitter
// that changes from row to row and from frame to frame; the rows keep their height.

#include "engine/effects/nv_base_effect_descriptor.h"
#include "engine/effects/nv_base_video_effect.h"

class CZebBuffer;
class CZebGraphicsPipelineState;
class CZebSampler;

enum : int32_t
{
    NV_NOISE_WAVE_PARAM_WAVE_LENGTH = 100,
    NV_NOISE_WAVE_PARAM_WAVE_AMPLIFY = 200,
    NV_NOISE_WAVE_PARAM_NOISE_MAGNITUDE = 300,
    NV_NOISE_WAVE_PARAM_WAVE_FREQUENCY = 400,
};

// The animation clock of the time-driven distortions: one unit per 1.2 s of the settings' current
// time, starting at 0.1 (an unset time counts as 0).
float NvDistortionClock(INvEffectSettings* settings);

class CNvNoiseWaveDesc : public CNvBaseEffectDescriptor
{
public:
    explicit CNvNoiseWaveDesc(const CNvByteArray& name) : CNvBaseEffectDescriptor(name) {}

protected:
    // One GPU input whose image position, pixel aspect and proxy scale the output keeps.
    uint32_t GetEffectFlags() override { return NV_VIDEO_EFFECT_FLAGS_GPU_FILTER; }
    void DefineParams() override;
};

class CNvNoiseWave : public CNvBaseGPUVideoEffect
{
public:
    CNvNoiseWave() = default;

protected:
    ~CNvNoiseWave() override;

    NvResult InitRenderer() override;
    void PreparePrograms() override;
    void DoCleanupRenderer() override;
    NvResult RenderEffect(INvVideoFrame** inputs, uint32_t count, INvVideoFrame* output,
                          INvEffectSettings* settings, INvEffectContext* context,
                          int32_t renderFlags) override;

private:
    CZebSampler* m_linear = nullptr;
    CZebBuffer* m_uniforms = nullptr;
    CZebGraphicsPipelineState* m_programs[2] = {};
};

NvResult NvCreateNoiseWaveEffect(const CNvByteArray& name, INvVideoEffectResourceManager* manager,
                                 uint8_t managerFlag, INvVideoEffect** effect);
