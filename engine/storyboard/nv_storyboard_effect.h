#pragma once
// The storyboard library's side of the "storyboard" effect: its descriptor, which gives every
// instance a storyboard effect context and names the internal effects of the storyboard filters as
// its sub-effects, and the registration that hands the effect framework these factories.

#include "engine/effects/nv_storyboard_desc.h"

class CNvStoryboardDesc : public CNvStoryboardParamsDesc
{
public:
    explicit CNvStoryboardDesc(const CNvByteArray& name) : CNvStoryboardParamsDesc(name) {}

protected:
    NvResult MakeEffectContext(CNvBaseEffectContext** context) override;
    bool HasSubEffects() override { return true; }
    void GetSubEffectNames(CNvList<CNvByteArray>* names) override;
};

NvResult NvCreateStoryboardEffectDescriptor(const CNvByteArray& name, INvEffectDescriptor** descriptor);
NvResult NvCreateStoryboardEffect(const CNvByteArray& name, INvVideoEffectResourceManager* manager,
                                  uint8_t managerFlag, INvVideoEffect** effect);

// Called once at engine start (and by tests): the effect framework makes "storyboard" through the
// factories above from then on.
void NvRegisterStoryboardEffects();

// Called once at engine start: text tracks read CSS font weights on the text layer's scale and
// their "complexRender" children as layered caption renders from then on.
void NvRegisterStoryboardTextReaders();
