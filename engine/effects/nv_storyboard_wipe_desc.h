#pragma once
// The "storyboard wipe" transition as the effect framework sees it: its parameters, defined here
// where the catalogue and the pipeline reach them, and the hook through which the storyboard
// library, which the framework cannot include, supplies the descriptor with its wipe context and
// sub-effects and the renderer. Without that registration the effect fails each render undrawn.

#include "engine/effects/nv_base_effect_descriptor.h"
#include "engine/effects/nv_storyboard_desc.h"

class CNvStoryboardWipeParamsDesc : public CNvBaseEffectDescriptor
{
public:
    explicit CNvStoryboardWipeParamsDesc(const CNvByteArray& name) : CNvBaseEffectDescriptor(name) {}

protected:
    // Two GPU inputs matching the output, with settings and a context.
    uint32_t GetEffectFlags() override { return 0xE7; }
    int32_t GetMinInputCount() override { return 2; }
    int32_t GetMaxInputCount() override { return 2; }
    int32_t GetProgressParamId() override { return 400; }
    void DefineParams() override;
};

// Installs (or, with nulls, removes) the storyboard library's factories of the wipe.
void NvSetStoryboardWipeEffectFactories(NvStoryboardDescriptorFactory descriptor, NvStoryboardEffectFactory effect);
