// "kaleido" keeps its parameter for projects, presets and storyboards but draws nothing: it always
// answers identity, so every caller passes its input through.

#include "engine/effects/nv_base_effect_descriptor.h"
#include "engine/effects/nv_base_video_effect.h"
#include "engine/effects/nv_described_video_effects.h"

namespace {

class CNvKaleidoDesc : public CNvBaseEffectDescriptor
{
public:
    explicit CNvKaleidoDesc(const CNvByteArray& name) : CNvBaseEffectDescriptor(name) {}

protected:
    // One GPU input whose image position, pixel aspect and proxy scale the output keeps.
    uint32_t GetEffectFlags() override { return NV_VIDEO_EFFECT_FLAGS_GPU_FILTER; }
    void DefineParams() override
    {
        DefineFloatParam(100, 4, 4, 24); // amount
    }
};

// Identity always.
class CNvKaleido : public CNvBaseGPUVideoEffect
{
public:
    CNvKaleido() = default;

protected:
    ~CNvKaleido() override = default;

    bool IsPassThrough(INvVideoFrame**, uint32_t, INvEffectSettings*, INvEffectContext*, int32_t,
                       int32_t* inputIndex) override
    {
        if (inputIndex)
            *inputIndex = 0;
        return true;
    }
    // Reached only by a caller that renders without asking: nothing is drawn.
    NvResult RenderEffect(INvVideoFrame**, uint32_t, INvVideoFrame*, INvEffectSettings*, INvEffectContext*,
                          int32_t) override
    {
        return NV_NOERROR;
    }
};

} // namespace

NvResult NvCreateKaleidoDescriptor(const CNvByteArray& name, INvEffectDescriptor** descriptor)
{
    return NvCreateBuiltinVideoEffectDescriptor<CNvKaleidoDesc>(name, descriptor);
}

NvResult NvCreateKaleidoEffect(const CNvByteArray& name, INvVideoEffectResourceManager* manager,
                               uint8_t managerFlag, INvVideoEffect** effect)
{
    return NvCreateBuiltinVideoEffect<CNvKaleido, CNvKaleidoDesc>(name, manager, managerFlag, effect);
}
