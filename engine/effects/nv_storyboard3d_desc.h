#pragma once
// The "storyboard3d" effect as the effect framework sees it: its parameters, defined here where its
// users (the positioner, the catalogue) reach them. The storyboard library, which the framework
// cannot include, registers at engine start the factories that add its effect context, its filters'
// sub-effects and its renderer; without them the descriptor has a plain context and each render
// fails undrawn.

#include "engine/effects/nv_base_effect_descriptor.h"
#include "engine/effects/nv_storyboard_desc.h" // the factory signatures

class CNvStoryboard3DParamsDesc : public CNvBaseEffectDescriptor
{
public:
    explicit CNvStoryboard3DParamsDesc(const CNvByteArray& name) : CNvBaseEffectDescriptor(name) {}

protected:
    // GPU frames with settings and a context of their own.
    uint32_t GetEffectFlags() override { return 0x07; }
    NvResult MakeEffectContext(CNvBaseEffectContext** context) override;
    int32_t GetMaxInputCount() override { return 2; }
    int32_t GetProgressParamId() override { return 300; }
    void DefineParams() override;
};

// Installs (or, with nulls, removes) the storyboard library's factories of "storyboard3d".
void NvSetStoryboard3DEffectFactories(NvStoryboardDescriptorFactory descriptor, NvStoryboardEffectFactory effect);
