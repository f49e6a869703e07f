/*
 * Holds one process-wide factory pointer, null until set; release and acquire let a reader see
 * everything written before its registration.
 */
#include "engine/project/nv_asset_package_manager.h"

#include <atomic>

namespace {
std::atomic<NvAssetPackageManagerFactory> g_factory{nullptr};
}

void NvSetAssetPackageManagerFactory(NvAssetPackageManagerFactory factory)
{
    g_factory.store(factory, std::memory_order_release);
}

NvAssetPackageManagerFactory NvGetAssetPackageManagerFactory()
{
    return g_factory.load(std::memory_order_acquire);
}
