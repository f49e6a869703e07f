/*
 * Keeps one process-wide font service pointer without owning it; the release store pairs with the
 * acquire load.
 */
#include "engine/project/nv_font_service.h"

#include <atomic>

namespace {
std::atomic<INvFontService*> g_fontService{nullptr};
}

void NvSetFontService(INvFontService* service)
{
    g_fontService.store(service, std::memory_order_release);
}

INvFontService* NvGetFontService()
{
    return g_fontService.load(std::memory_order_acquire);
}
