/*
 * Forwards the creation of the descriptor and of the effect to functions installed at run time,
 * and falls back to a local descriptor and the pending effect while none is installed. The two
 * function pointers are the shared state; they are atomic, so creation can run on another thread
 * than the install.
 */
#include "engine/effects/nv_plugin_video_fx.h"

#include "engine/effects/nv_base_effect_descriptor.h"
#include "engine/effects/nv_base_video_effect.h"
#include "engine/effects/nv_pending_video_effect.h"

#include <atomic>

namespace {

// Without the plug-in library: the effect's shape (GPU frames, settings, a context, one or two
// inputs of the output's geometry) with a plain context, and a renderer that fails undrawn.
class CNvPluginVideoFxShapeDesc : public CNvBaseEffectDescriptor
{
public:
    explicit CNvPluginVideoFxShapeDesc(const CNvByteArray& name) : CNvBaseEffectDescriptor(name) {}

protected:
    uint32_t GetEffectFlags() override
    {
        return NV_VIDEO_EFFECT_FLAGS_GPU_FILTER | NV_VIDEO_EFFECT_FLAG_CONTEXT_REQUIRED;
    }
    int32_t GetMaxInputCount() override { return 2; }
};

std::atomic<NvPluginVideoFxDescriptorFactory> g_descriptorFactory{nullptr};
std::atomic<NvPluginVideoFxEffectFactory> g_effectFactory{nullptr};

} // namespace

void NvSetPluginVideoFxFactories(NvPluginVideoFxDescriptorFactory descriptor, NvPluginVideoFxEffectFactory effect)
{
    // Release pairs with the acquire loads in the create functions: a thread that sees a factory
    // also sees what the installing thread wrote before it.
    g_descriptorFactory.store(descriptor, std::memory_order_release);
    g_effectFactory.store(effect, std::memory_order_release);
}

NvResult NvCreatePluginVideoFxDescriptor(const CNvByteArray& name, INvEffectDescriptor** descriptor)
{
    if (!descriptor)
        return NV_E_NULL_POINTER;
    // Loaded once into a local, so the pointer tested is the pointer called even if another thread
    // replaces the factory in between.
    if (const NvPluginVideoFxDescriptorFactory factory = g_descriptorFactory.load(std::memory_order_acquire))
        return factory(name, descriptor);
    return NvCreateBuiltinVideoEffectDescriptor<CNvPluginVideoFxShapeDesc>(name, descriptor);
}

NvResult NvCreatePluginVideoFx(const CNvByteArray& name, INvVideoEffectResourceManager* manager, uint8_t managerFlag,
                               INvVideoEffect** effect)
{
    if (!effect)
        return NV_E_NULL_POINTER;
    if (const NvPluginVideoFxEffectFactory factory = g_effectFactory.load(std::memory_order_acquire))
        return factory(name, manager, managerFlag, effect);
    return NvCreateBuiltinVideoEffect<CNvPendingVideoEffect, CNvPluginVideoFxShapeDesc>(name, manager, managerFlag,
                                                                                        effect);
}
