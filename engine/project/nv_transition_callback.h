#pragma once
// SNvTransitionCallback: how the engine's threads read a transition between two clips: its main
// effect, the extra storyboard effects of a packaged transition, the ratio, match mode and cover
// flag. Called from engine threads.

#include "engine/foundation/nv_types.h"

class INvEffectContext;
class INvEffectDescriptor;
class INvEffectSettings;

class SNvTransitionCallback
{
public:
    // Out-pointers receive a reference.
    virtual bool GetEffectDescriptor(INvEffectDescriptor** descriptor) = 0;
    virtual void GetEffect(INvEffectContext** effect) = 0;
    virtual bool FillEffectSettings(INvEffectSettings* settings) = 0;
    virtual float GetEffectRatio() = 0;
    virtual int32_t GetMatchMode() = 0;
    virtual bool IsCovering() = 0;
    virtual bool GetSubEffectDescriptor(int32_t index, INvEffectDescriptor** descriptor) = 0;
    virtual void GetSubEffect(int32_t index, INvEffectContext** effect) = 0;
    virtual bool FillSubEffectSettings(int32_t index, INvEffectSettings* settings) = 0;

protected:
    ~SNvTransitionCallback() = default;
};
