#pragma once
// SNvFxDescription: what the engine learns of one timeline or track effect through the owner's
// callback: its engine name and descriptor, the engine effect object when the effect needs one,
// the instance that fills its settings, what kind of effect it is and its range on the timeline.

#include "engine/effects/nv_effect_context.h"
#include "engine/effects/nv_effect_descriptor.h"
#include "engine/foundation/nv_com_ptr.h"
#include "engine/project/nv_app_fx_instance.h"

struct SNvFxDescription
{
    CNvString name;
    CNvComPtr<INvEffectDescriptor> descriptor;
    CNvComPtr<INvEffectContext> effect;
    CNvComPtr<CNvAppFxInstance> instance;
    uint8_t captionFlag = 0;
    uint8_t stickerFlag = 0;
    uint8_t reservedFlag = 0;
    int64_t inPoint = 0;
    int64_t outPoint = 0;
    // Reserved for the engine (auxiliary file paths); the owners leave it as it was.
    CNvStringList auxiliaryFilePaths;
};
