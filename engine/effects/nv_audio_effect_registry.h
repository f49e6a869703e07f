#pragma once
// The audio effect table: one row per built-in audio effect {internal name, create-descriptor,
// create-effect}. The effects themselves live in the audio pipeline, above this library, which
// hands its one table over with NvInstallAudioEffectTable at start-up; the lookup map by name is
// built from it on first use (a name listed twice keeps its first row).

#include "engine/effects/nv_audio_effect.h"

struct SNvAudioEffectRegistryRow
{
    const char* name;
    NvResult (*createDescriptor)(const char* name, INvEffectDescriptor** descriptor);
    NvResult (*createEffect)(const char* name, INvAudioSamplesAllocator* allocator, INvAudioEffect** effect);
};

// The rows must outlive every lookup (a static table). Installing a table again replaces the
// previous one; installing the same table again changes nothing. It also lets audio descriptors
// find their sub-effects by name.
void NvInstallAudioEffectTable(const SNvAudioEffectRegistryRow* rows, int32_t count);
// The installed names in map order (byte-string order).
CNvList<CNvByteArray> NvAudioEffectNames();
