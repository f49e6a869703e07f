#pragma once
// Effects whose classes live in a library above this one (the generators) keep their row in the
// built-in table, pointing at the two forwarding factories below; the library that holds the classes
// registers its own factories under the row's name at engine start. Until it has, the descriptor is
// "not found" and the effect "not available", as for any row without its factories, so an engine
// built without that library still starts.

#include "engine/effects/nv_video_effect_registry.h"

using NvRegisteredDescriptorFactory = NvResult (*)(const CNvByteArray& name, INvEffectDescriptor** descriptor);
using NvRegisteredEffectFactory = NvResult (*)(const CNvByteArray& name, INvVideoEffectResourceManager* manager,
                                               uint8_t managerFlag, INvVideoEffect** effect);

// Installs (or, with nulls, removes) the factories of a row named `name`. Any thread, any time;
// creation through the row sees the factories installed last.
void NvSetRegisteredVideoEffectFactories(const char* name, NvRegisteredDescriptorFactory descriptor,
                                         NvRegisteredEffectFactory effect);

// The forwarding factories the rows hold: 0x8666600A (descriptor) or 0x86666009 (effect), logged once
// per name, while nothing is registered under the name.
NvResult NvCreateRegisteredVideoEffectDescriptor(const CNvByteArray& name, INvEffectDescriptor** descriptor);
NvResult NvCreateRegisteredVideoEffect(const CNvByteArray& name, INvVideoEffectResourceManager* manager,
                                       uint8_t managerFlag, INvVideoEffect** effect);
