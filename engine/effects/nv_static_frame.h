#pragma once
// "static frame" freezes the picture from a start time on: it shows a held frame that it captures
// from the input during the first 80 ms and again whenever more than the interval separates the
// current time from the last capture (in either direction, so a backward seek renews it too).

#include "engine/effects/nv_base_effect_descriptor.h"
#include "engine/effects/nv_base_video_effect.h"
#include "engine/effects/nv_effect_context.h"

class CZebSampler;

enum : int32_t
{
    NV_STATIC_FRAME_PARAM_START_TIME = 100,
    NV_STATIC_FRAME_PARAM_INTERVAL = 200,
};

class CNvStaticFrameDesc : public CNvBaseEffectDescriptor
{
public:
    explicit CNvStaticFrameDesc(const CNvByteArray& name) : CNvBaseEffectDescriptor(name) {}

protected:
    // As the plain GPU effects, with a context that keeps state across frames.
    uint32_t GetEffectFlags() override
    {
        return NV_VIDEO_EFFECT_FLAGS_GPU_FILTER | NV_VIDEO_EFFECT_FLAG_CONTEXT_REQUIRED;
    }
    void DefineParams() override;
    NvResult MakeEffectContext(CNvBaseEffectContext** context) override;
};

// The held frame and its timing, per effect instance; touched only on the render thread.
class CNvStaticFrameContext : public CNvBaseEffectContext
{
public:
    explicit CNvStaticFrameContext(INvEffectDescriptor* descriptor) : CNvBaseEffectContext(descriptor) {}

    CNvComPtr<INvVideoFrame> heldFrame;
    int64_t startTime = -1;    // ms
    int64_t interval = 0;      // ms
    int64_t lastCapture = -1;  // ms

protected:
    ~CNvStaticFrameContext() override = default;

    void ResetState() override;
    void ReleaseResources() override { heldFrame.Reset(); }
};

class CNvStaticFrame : public CNvBaseGPUVideoEffect
{
public:
    CNvStaticFrame() = default;

protected:
    ~CNvStaticFrame() override;

    bool IsPassThrough(INvVideoFrame** inputs, uint32_t count, INvEffectSettings* settings,
                       INvEffectContext* context, int32_t renderFlags, int32_t* inputIndex) override;
    NvResult InitRenderer() override;
    void PreparePrograms() override;
    void DoCleanupRenderer() override;
    NvResult RenderEffect(INvVideoFrame** inputs, uint32_t count, INvVideoFrame* output,
                          INvEffectSettings* settings, INvEffectContext* context,
                          int32_t renderFlags) override;

private:
    NvResult DrawFrame(INvVideoFrame* source, INvVideoFrame* destination);

    CZebSampler* m_nearest = nullptr;
    CZebSampler* m_linear = nullptr;
};

NvResult NvCreateStaticFrameDescriptor(const CNvByteArray& name, INvEffectDescriptor** descriptor);
NvResult NvCreateStaticFrame(const CNvByteArray& name, INvVideoEffectResourceManager* manager, uint8_t managerFlag,
                             INvVideoEffect** effect);
