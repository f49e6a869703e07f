#include "engine/project/nv_proj_caption.h"

#include <atomic>

namespace {
std::atomic<NvProjCaptionFactory> g_factory{nullptr};
}

void NvSetProjCaptionFactory(NvProjCaptionFactory factory)
{
    g_factory.store(factory, std::memory_order_release);
}

NvProjCaptionFactory NvGetProjCaptionFactory()
{
    return g_factory.load(std::memory_order_acquire);
}
