#pragma once
// "signal generator" displaces the picture sideways (or up and down) by a sine wave that travels
// with the time, like a disturbed signal on an old screen: the picture is drawn on a fine grid mesh
// whose vertices the vertex program moves. The wave depends on the time alone, so frames can be
// rendered in any order.

#include "engine/effects/nv_base_effect_descriptor.h"
#include "engine/effects/nv_base_video_effect.h"

class CZebBuffer;
class CZebGraphicsPipelineState;
class CZebSampler;

enum : int32_t
{
    NV_SIGNAL_GENERATOR_PARAM_START_TIME = 100,
    NV_SIGNAL_GENERATOR_PARAM_PERIOD = 200,
    NV_SIGNAL_GENERATOR_PARAM_AMPLITUDE = 300,
    NV_SIGNAL_GENERATOR_PARAM_AMPLITUDE_THRESH = 400,
    NV_SIGNAL_GENERATOR_PARAM_REPEAT = 500,
    NV_SIGNAL_GENERATOR_PARAM_ANGLE = 600,
};

class CNvSignalGeneratorDesc : public CNvBaseEffectDescriptor
{
public:
    explicit CNvSignalGeneratorDesc(const CNvByteArray& name) : CNvBaseEffectDescriptor(name) {}

protected:
    // One GPU input whose image position, pixel aspect and proxy scale the output keeps.
    uint32_t GetEffectFlags() override { return NV_VIDEO_EFFECT_FLAGS_GPU_FILTER; }
    void DefineParams() override;
};

class CNvSignalGenerator : public CNvBaseGPUVideoEffect
{
public:
    CNvSignalGenerator() = default;

    // The mesh: 201 × 201 vertices, two triangles per cell.
    static constexpr int32_t kGridVertices = 201;
    static constexpr int32_t kIndexCount = 200 * 200 * 6;

protected:
    ~CNvSignalGenerator() override;

    bool IsPassThrough(INvVideoFrame** inputs, uint32_t count, INvEffectSettings* settings,
                       INvEffectContext* context, int32_t renderFlags, int32_t* inputIndex) override;
    NvResult InitRenderer() override;
    void DoCleanupRenderer() override;
    NvResult RenderEffect(INvVideoFrame** inputs, uint32_t count, INvVideoFrame* output,
                          INvEffectSettings* settings, INvEffectContext* context,
                          int32_t renderFlags) override;

private:
    bool EnsurePipeline(int variant);

    CZebSampler* m_repeat = nullptr;
    CZebBuffer* m_vertices = nullptr;
    CZebBuffer* m_indices = nullptr;
    CZebBuffer* m_uniforms = nullptr;
    CZebGraphicsPipelineState* m_pipelines[2] = {};
};

NvResult NvCreateSignalGeneratorDescriptor(const CNvByteArray& name, INvEffectDescriptor** descriptor);
NvResult NvCreateSignalGenerator(const CNvByteArray& name, INvVideoEffectResourceManager* manager,
                                 uint8_t managerFlag, INvVideoEffect** effect);
