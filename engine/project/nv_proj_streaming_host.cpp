/*
 * Keeps one process-wide host pointer in an atomic, stored with release and loaded with acquire
 * ordering.
 */
#include "engine/project/nv_proj_streaming_host.h"

#include <atomic>

namespace {
std::atomic<INvProjStreamingHost*> g_host{nullptr};
}

void NvSetProjStreamingHost(INvProjStreamingHost* host)
{
    g_host.store(host, std::memory_order_release);
}

INvProjStreamingHost* NvGetProjStreamingHost()
{
    return g_host.load(std::memory_order_acquire);
}
