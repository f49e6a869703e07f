// The "storyboard wipe" transition's parameters and the hook through which the storyboard library
// supplies its descriptor and renderer.

#include "engine/effects/nv_storyboard_wipe_desc.h"

#include "engine/effects/nv_base_video_effect.h"
#include "engine/effects/nv_described_video_effects.h"
#include "engine/effects/nv_pending_video_effect.h"

#include <atomic>

namespace {

// The transition has its own pair of hooks, null until registered, so it can fall back to the
// built-in classes while the other storyboard effects have their factories.
std::atomic<NvStoryboardDescriptorFactory> g_descriptorFactory{nullptr};
std::atomic<NvStoryboardEffectFactory> g_effectFactory{nullptr};

} // namespace

void NvSetStoryboardWipeEffectFactories(NvStoryboardDescriptorFactory descriptor, NvStoryboardEffectFactory effect)
{
    // Two separate stores: a creation between them can see only the first change, so register
    // before transitions are created.
    g_descriptorFactory.store(descriptor, std::memory_order_release);
    g_effectFactory.store(effect, std::memory_order_release);
}

void CNvStoryboardWipeParamsDesc::DefineParams()
{
    DefineStringParam(NV_STORYBOARD_WIPE_PARAM_MASK_DESCRIPTION_FILE, 2, CNvString());
    DefineStringParam(NV_STORYBOARD_WIPE_PARAM_MASK_DESCRIPTION_STRING, 1, CNvString());
    DefineStringParam(NV_STORYBOARD_WIPE_PARAM_MASK_RESOURCE_DIR, 2, CNvString());
    DefineStringParam(NV_STORYBOARD_WIPE_PARAM_OVERLAY_DESCRIPTION_FILE, 2, CNvString());
    // Three choices, 0 to 2, starting at 0.
    DefineMenuParam(NV_STORYBOARD_WIPE_PARAM_FILL_MODE, 0, 3);
    // The transition's position runs from 0 at its start to 1 at its end.
    DefineFloatParam(NV_STORYBOARD_WIPE_PARAM_PROGRESS, 0, 0, 1);
    // On by default, whereas "storyboard" and "storyboard3d" start with time stretching off.
    DefineBoolParam(NV_STORYBOARD_WIPE_PARAM_STRETCH_TIME, true);
    DefineBoolParam(NV_STORYBOARD_WIPE_PARAM_NO_BACKGROUND, false);
}

NvResult NvCreateStoryboardWipeDescriptor(const CNvByteArray& name, INvEffectDescriptor** descriptor)
{
    // A registered factory takes over the whole request, and its result is returned unchanged;
    // there is no fallback if it fails.
    if (const NvStoryboardDescriptorFactory factory = g_descriptorFactory.load(std::memory_order_acquire))
        return factory(name, descriptor);
    return NvCreateBuiltinVideoEffectDescriptor<CNvStoryboardWipeParamsDesc>(name, descriptor);
}

NvResult NvCreateStoryboardWipe(const CNvByteArray& name, INvVideoEffectResourceManager* manager,
                                uint8_t managerFlag, INvVideoEffect** effect)
{
    if (const NvStoryboardEffectFactory factory = g_effectFactory.load(std::memory_order_acquire))
        return factory(name, manager, managerFlag, effect);
    // The placeholder renderer is paired with the same descriptor class that the fallback above
    // creates, so both offer the same parameters.
    return NvCreateBuiltinVideoEffect<CNvPendingVideoEffect, CNvStoryboardWipeParamsDesc>(name, manager, managerFlag,
                                                                                          effect);
}
