/*
 * Builds the constant table of built-in audio effects and installs it in the effect registry with
 * a single call. Each row pairs an effect's name with one function that creates its descriptor and
 * one that creates the effect.
 */
#include "engine/audio/nv_audio_effect_members.h"

#include "engine/audio/nv_audio_copier.h"
#include "engine/audio/nv_audio_echo.h"
#include "engine/audio/nv_audio_eq.h"
#include "engine/audio/nv_audio_fading.h"
#include "engine/audio/nv_audio_mixer.h"
#include "engine/audio/nv_audio_reverb.h"
#include "engine/audio/nv_audio_soundtouch.h"
#include "engine/audio/nv_audio_volume.h"
#include "engine/audio/nv_audio_wahwah.h"
#include "engine/audio/nv_custom_audio_effect.h"
#include "engine/effects/nv_audio_effect_registry.h"

#include <iterator>

namespace {

// Pastes Desc onto the class name, so CNvAudioEcho also brings in CNvAudioEchoDesc. A new member
// needs both classes under matching names, or its row does not compile.
#define NV_AUDIO_MEMBER(name, Effect)                                                                        \
    {                                                                                                        \
        name, &NvCreateAudioDescriptorOf<Effect##Desc>, &NvCreateAudioEffectOf<Effect##Desc, Effect>         \
    }

// One row per member, in the table's order.
const SNvAudioEffectRegistryRow kAudioEffectTable[] = {
    NV_AUDIO_MEMBER("audio_copier", CNvAudioCopier),
    NV_AUDIO_MEMBER("audio_mixer", CNvAudioMixer),
    NV_AUDIO_MEMBER("audio_fading", CNvAudioFading),
    NV_AUDIO_MEMBER("audio_echo", CNvAudioEcho),
    NV_AUDIO_MEMBER("audio_soundtouch", CNvAudioSoundTouch),
    NV_AUDIO_MEMBER("audio_reverb", CNvAudioReverb),
    NV_AUDIO_MEMBER("audio_wahwah", CNvAudioWahwah),
    NV_AUDIO_MEMBER("audio_equalizer", CNvAudioEq),
    NV_AUDIO_MEMBER("audio_volume", CNvAudioVolume),
    NV_AUDIO_MEMBER("custom_audio_effect", CNvCustomAudioEffect),
};

#undef NV_AUDIO_MEMBER

} // namespace

void NvRegisterBuiltinAudioEffects()
{
    // The count is taken from the array itself, so adding or removing a row needs no change here.
    NvInstallAudioEffectTable(kAudioEffectTable, int32_t(std::size(kAudioEffectTable)));
}
