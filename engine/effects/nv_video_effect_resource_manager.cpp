/*
 * Makes resource managers through a factory installed at run time, held in an atomic pointer so
 * that installing and creating may happen on different threads.
 */
#include "engine/effects/nv_video_effect_resource_manager.h"

#include <atomic>

namespace {

std::atomic<NvVideoEffectResourceManagerFactory> g_factory{nullptr};

} // namespace

void NvSetVideoEffectResourceManagerFactory(NvVideoEffectResourceManagerFactory factory)
{
    g_factory.store(factory, std::memory_order_release);
}

NvResult NvCreateVideoEffectResourceManager(INvVideoFrameAllocator* hostAllocator,
                                            INvVideoFrameAllocator* gpuAllocator, bool threadChecked,
                                            INvVideoEffectResourceManager** manager)
{
    if (!manager)
        return NV_E_NULL_POINTER;
    *manager = nullptr;
    // Loaded once into a local, so the null check and the call use the same factory even if
    // another thread replaces it in between.
    const NvVideoEffectResourceManagerFactory factory = g_factory.load(std::memory_order_acquire);
    if (!factory)
        return NV_E_NOT_IMPLEMENTED;
    return factory(hostAllocator, gpuAllocator, threadChecked, manager);
}
