#pragma once
// "video echo" lays the current frame over a trail of earlier frames of the same clip: each rendered
// input is copied into a history kept in the effect's context, and every output is a weighted,
// tinted composite of up to 22 frames picked from that history at a fixed interval, the oldest
// first. The history counts rendered frames, not time.

#include "engine/effects/nv_base_effect_descriptor.h"
#include "engine/effects/nv_base_video_effect.h"
#include "engine/effects/nv_effect_context.h"

#include <deque>

class CZebBuffer;
class CZebGraphicsPipelineState;
class CZebSampler;

enum : int32_t
{
    NV_VIDEO_ECHO_PARAM_COUNT = 100,
    NV_VIDEO_ECHO_PARAM_INTERVAL = 200,
    NV_VIDEO_ECHO_PARAM_OPACITY_ARRAY = 300, // CNvFloatArray
    NV_VIDEO_ECHO_PARAM_COLOR_ARRAY = 400,   // CNvColorArray
};

class CNvVideoEchoDesc : public CNvBaseEffectDescriptor
{
public:
    explicit CNvVideoEchoDesc(const CNvByteArray& name) : CNvBaseEffectDescriptor(name) {}

    void CreateParamObject(int32_t id, CNvFxArbitraryData** object) override;

protected:
    // As the plain GPU effects, with a context that keeps the history across frames.
    uint32_t GetEffectFlags() override
    {
        return NV_VIDEO_EFFECT_FLAGS_GPU_FILTER | NV_VIDEO_EFFECT_FLAG_CONTEXT_REQUIRED;
    }
    NvResult MakeEffectContext(CNvBaseEffectContext** context) override;
    void DefineParams() override;
};

// The frame history, newest first. Resetting or releasing the context empties it.
class CNvVideoEchoContext : public CNvBaseEffectContext
{
public:
    explicit CNvVideoEchoContext(INvEffectDescriptor* descriptor) : CNvBaseEffectContext(descriptor) {}

    std::deque<CNvComPtr<INvVideoFrame>>& History() { return m_history; }
    int32_t HistorySize() const { return int32_t(m_history.size()); }

protected:
    ~CNvVideoEchoContext() override = default;
    void ResetState() override { m_history.clear(); }
    void ReleaseResources() override { m_history.clear(); }

private:
    std::deque<CNvComPtr<INvVideoFrame>> m_history;
};

class CNvVideoEcho : public CNvBaseGPUVideoEffect
{
public:
    CNvVideoEcho() = default;

protected:
    ~CNvVideoEcho() override;

    NvResult InitRenderer() override;
    void PreparePrograms() override;
    void DoCleanupRenderer() override;
    NvResult RenderEffect(INvVideoFrame** inputs, uint32_t count, INvVideoFrame* output,
                          INvEffectSettings* settings, INvEffectContext* context,
                          int32_t renderFlags) override;

private:
    bool EnsureProgram(int variant);

    CZebSampler* m_samplers[8] = {};
    CZebBuffer* m_uniforms = nullptr;
    CZebGraphicsPipelineState* m_programs[2] = {};
};

NvResult NvCreateVideoEchoDescriptor(const CNvByteArray& name, INvEffectDescriptor** descriptor);
NvResult NvCreateVideoEchoEffect(const CNvByteArray& name, INvVideoEffectResourceManager* manager,
                                 uint8_t managerFlag, INvVideoEffect** effect);
