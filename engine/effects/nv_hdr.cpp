// "hdr" keeps its parameters for projects, presets and storyboards but draws nothing: it always
// answers identity, so every caller passes its input through.

#include "engine/effects/nv_base_effect_descriptor.h"
#include "engine/effects/nv_base_video_effect.h"
#include "engine/effects/nv_described_video_effects.h"

namespace {

class CNvHDRDesc : public CNvBaseEffectDescriptor
{
public:
    explicit CNvHDRDesc(const CNvByteArray& name) : CNvBaseEffectDescriptor(name) {}

protected:
    // One GPU input whose image position, pixel aspect and proxy scale the output keeps.
    uint32_t GetEffectFlags() override { return NV_VIDEO_EFFECT_FLAGS_GPU_FILTER; }
    void DefineParams() override
    {
        DefineObjectParam(NV_HDR_PARAM_OUTPUT_MATRIX, nullptr);
        DefineObjectParam(NV_HDR_PARAM_INPUT_MATRIX, nullptr);
        // The transfer text is "st2084" or "hlg", compared without regard to case.
        DefineStringParam(NV_HDR_PARAM_TRANSFER, 0, CNvString());
        DefineFloatParam(NV_HDR_PARAM_LUMINANCE, 1000, 0, 10000);
    }
};

// Identity always.
class CNvHDR : public CNvBaseGPUVideoEffect
{
public:
    CNvHDR() = default;

protected:
    ~CNvHDR() override = default;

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

NvResult NvCreateHDRDescriptor(const CNvByteArray& name, INvEffectDescriptor** descriptor)
{
    return NvCreateBuiltinVideoEffectDescriptor<CNvHDRDesc>(name, descriptor);
}

NvResult NvCreateHdrEffect(const CNvByteArray& name, INvVideoEffectResourceManager* manager,
                           uint8_t managerFlag, INvVideoEffect** effect)
{
    return NvCreateBuiltinVideoEffect<CNvHDR, CNvHDRDesc>(name, manager, managerFlag, effect);
}
