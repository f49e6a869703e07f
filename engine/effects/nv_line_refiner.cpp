// "line refiner" keeps its parameters, sub-effects and context for projects and storyboards but
// draws nothing: it always answers identity, so its input passes through unchanged.

#include "engine/effects/nv_base_effect_descriptor.h"
#include "engine/effects/nv_base_video_effect.h"
#include "engine/effects/nv_described_video_effects.h"
#include "engine/effects/nv_effect_context.h"

namespace {

// Holds the shape sub-effect's context once one is made, forwarding the notifications to it.
class CNvLineRefinerContext : public CNvBaseEffectContext
{
public:
    explicit CNvLineRefinerContext(INvEffectDescriptor* descriptor) : CNvBaseEffectContext(descriptor) {}

    CNvComPtr<INvEffectContext> shapeContext;
    bool shapeContextCreated = false;

protected:
    ~CNvLineRefinerContext() override = default;
    void ResetState() override
    {
        if (shapeContext)
            shapeContext->Reset();
    }
    void ReleaseResources() override
    {
        if (shapeContext)
            shapeContext->ReleaseResourcesOnce();
    }
};

class CNvLineRefinerDesc : public CNvBaseEffectDescriptor
{
public:
    explicit CNvLineRefinerDesc(const CNvByteArray& name) : CNvBaseEffectDescriptor(name) {}

    bool HasSubEffects() override { return true; }
    void GetSubEffectNames(CNvList<CNvByteArray>* names) override
    {
        if (!names)
            return;
        names->append(CNvByteArray("tangent field"));
        names->append(CNvByteArray("shape"));
    }

protected:
    // As the plain GPU effects, with a context that keeps state across frames.
    uint32_t GetEffectFlags() override
    {
        return NV_VIDEO_EFFECT_FLAGS_GPU_FILTER | NV_VIDEO_EFFECT_FLAG_CONTEXT_REQUIRED;
    }
    NvResult MakeEffectContext(CNvBaseEffectContext** context) override
    {
        if (!context)
            return NV_E_NULL_POINTER;
        *context = new CNvLineRefinerContext(this);
        return NV_NOERROR;
    }
    void DefineParams() override
    {
        DefineFloatParam(NV_LINE_REFINER_PARAM_WIDTH_GAIN, 0, -1, 1);
        DefineColorParam(NV_LINE_REFINER_PARAM_COLOR, 0, 0, 0, 1);
        DefineBoolParam(NV_LINE_REFINER_PARAM_TRANSPARENT_BACKGROUND, false);
        DefineMenuParam(NV_LINE_REFINER_PARAM_FILL_MODE, 0, 2);
        DefineStringParam(NV_LINE_REFINER_PARAM_GRADIENT_DESC, 4, CNvString());
    }
};

class CNvLineRefinerEffect : public CNvBaseGPUVideoEffect
{
public:
    CNvLineRefinerEffect() = default;

protected:
    ~CNvLineRefinerEffect() override = default;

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

NvResult NvCreateLineRefinerDescriptor(const CNvByteArray& name, INvEffectDescriptor** descriptor)
{
    return NvCreateBuiltinVideoEffectDescriptor<CNvLineRefinerDesc>(name, descriptor);
}

NvResult NvCreateLineRefinerEffect(const CNvByteArray& name, INvVideoEffectResourceManager* manager,
                                   uint8_t managerFlag, INvVideoEffect** effect)
{
    return NvCreateBuiltinVideoEffect<CNvLineRefinerEffect, CNvLineRefinerDesc>(name, manager, managerFlag,
                                                                                effect);
}
