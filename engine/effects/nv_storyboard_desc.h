#pragma once
// The "storyboard" effect as the effect framework sees it. Its parameters are defined here, where
// every user of the effect (the positioner, the mask generator, the catalogue) can reach them; the
// storyboard library, which the framework cannot include, registers at engine start the factories
// that add its effect context, its filters' sub-effects and its renderer. Without that registration
// (an engine built without the storyboard library, unit tests of the framework) the descriptor has
// a plain context and the effect fails each render undrawn.

#include "engine/effects/nv_base_effect_descriptor.h"
#include "engine/effects/nv_video_effect_registry.h"

class CNvStoryboardParamsDesc : public CNvBaseEffectDescriptor
{
public:
    explicit CNvStoryboardParamsDesc(const CNvByteArray& name) : CNvBaseEffectDescriptor(name) {}

protected:
    // GPU frames with settings and a context of their own.
    uint32_t GetEffectFlags() override { return 0x07; }
    int32_t GetMaxInputCount() override { return 2; }
    NvResult MakeEffectContext(CNvBaseEffectContext** context) override;
    void DefineParams() override;
};

using NvStoryboardDescriptorFactory = NvResult (*)(const CNvByteArray& name, INvEffectDescriptor** descriptor);
using NvStoryboardEffectFactory = NvResult (*)(const CNvByteArray& name, INvVideoEffectResourceManager* manager,
                                               uint8_t managerFlag, INvVideoEffect** effect);
// Installs (or, with nulls, removes) the storyboard library's factories.
void NvSetStoryboardEffectFactories(NvStoryboardDescriptorFactory descriptor, NvStoryboardEffectFactory effect);
