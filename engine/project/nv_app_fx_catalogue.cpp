/*
 * Holds two process-wide pointers, to the effect catalogue and the plug-in host, in atomics whose
 * release stores pair with the acquire loads of the getters; neither object is owned here.
 */
#include "engine/project/nv_app_fx_catalogue.h"

#include <atomic>

namespace {
std::atomic<INvAppFxCatalogue*> g_catalogue{nullptr};
std::atomic<INvPluginHost*> g_pluginHost{nullptr};
} // namespace

void NvSetAppFxCatalogue(INvAppFxCatalogue* catalogue)
{
    g_catalogue.store(catalogue, std::memory_order_release);
}

INvAppFxCatalogue* NvGetAppFxCatalogue()
{
    return g_catalogue.load(std::memory_order_acquire);
}

void NvSetPluginHost(INvPluginHost* host)
{
    g_pluginHost.store(host, std::memory_order_release);
}

INvPluginHost* GetPluxHost()
{
    return g_pluginHost.load(std::memory_order_acquire);
}
