#pragma once
// The registry row of "plugin video fx", the engine effect every plug-in renders through. The
// plug-in library, which the framework cannot include, installs its factories at engine start;
// without them the effect has its shape but fails each render undrawn.

#include "engine/effects/nv_video_effect_registry.h"

using NvPluginVideoFxDescriptorFactory = NvResult (*)(const CNvByteArray& name, INvEffectDescriptor** descriptor);
using NvPluginVideoFxEffectFactory = NvResult (*)(const CNvByteArray& name, INvVideoEffectResourceManager* manager,
                                                  uint8_t managerFlag, INvVideoEffect** effect);
// Installs (or, with nulls, removes) the plug-in library's factories.
void NvSetPluginVideoFxFactories(NvPluginVideoFxDescriptorFactory descriptor, NvPluginVideoFxEffectFactory effect);

NvResult NvCreatePluginVideoFxDescriptor(const CNvByteArray& name, INvEffectDescriptor** descriptor);
NvResult NvCreatePluginVideoFx(const CNvByteArray& name, INvVideoEffectResourceManager* manager, uint8_t managerFlag,
                               INvVideoEffect** effect);
