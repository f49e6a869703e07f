/*
 * Keeps one atomic nanosecond total per stage, shared by all threads without a lock.
 */
#include "engine/foundation/nv_stage_clock.h"

#include <atomic>
#include <ctime>

namespace {

std::atomic<int64_t> g_busy[NV_STAGE_COUNT];

} // namespace

void NvAddStageBusyNs(ENvStage stage, int64_t nanoseconds)
{
    // Relaxed order is enough because a total publishes no other data.
    if (stage >= 0 && stage < NV_STAGE_COUNT && nanoseconds > 0)
        g_busy[stage].fetch_add(nanoseconds, std::memory_order_relaxed);
}

int64_t NvStageBusyNs(ENvStage stage)
{
    return stage >= 0 && stage < NV_STAGE_COUNT ? g_busy[stage].load(std::memory_order_relaxed) : 0;
}

int64_t NvStageClockNowNs()
{
    // Setting the wall clock cannot skew intervals taken from this clock.
    timespec now = {};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return int64_t(now.tv_sec) * 1000000000 + now.tv_nsec;
}
