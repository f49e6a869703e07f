/*
 * Keeps one atomic tally per buffer kind. Relaxed ordering is enough for a bare count, and a kind
 * out of range is ignored or reads 0.
 */
#include "engine/foundation/nv_buffer_counters.h"

#include <atomic>

namespace {

std::atomic<uint64_t> g_made[NV_BUFFER_KIND_COUNT];

} // namespace

void NvCountBufferMade(ENvBufferKind kind)
{
    if (kind >= 0 && kind < NV_BUFFER_KIND_COUNT)
        g_made[kind].fetch_add(1, std::memory_order_relaxed);
}

uint64_t NvBuffersMade(ENvBufferKind kind)
{
    return kind >= 0 && kind < NV_BUFFER_KIND_COUNT ? g_made[kind].load(std::memory_order_relaxed) : 0;
}
