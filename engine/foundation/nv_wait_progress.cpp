#include "engine/foundation/nv_wait_progress.h"

#include <mutex>
#include <vector>

#include <pthread.h>
#include <time.h>

namespace {

struct SRunningScope
{
    uint64_t id;
    clockid_t clock;
    int64_t startNs;
};

std::mutex g_scopesLock;
std::vector<SRunningScope> g_runningScopes;
// Processor time of the scopes that have ended.
int64_t g_endedScopesNs = 0;
uint64_t g_nextScopeId = 1;
thread_local int t_scopeDepth = 0;

// The thread's processor time, or -1 when its clock cannot be read.
int64_t CpuNs(clockid_t clock)
{
    timespec now{};
    if (clock_gettime(clock, &now) != 0)
        return -1;
    return int64_t(now.tv_sec) * 1000000000 + now.tv_nsec;
}

} // namespace

uint64_t NvRenderWorkCpuMs()
{
    std::lock_guard<std::mutex> lock(g_scopesLock);
    int64_t total = g_endedScopesNs;
    for (const SRunningScope& scope : g_runningScopes) {
        const int64_t now = CpuNs(scope.clock);
        if (now > scope.startNs)
            total += now - scope.startNs;
    }
    return uint64_t(total / 1000000);
}

CNvRenderWorkScope::CNvRenderWorkScope()
{
    if (t_scopeDepth++ > 0)
        return;
    clockid_t clock;
    if (pthread_getcpuclockid(pthread_self(), &clock) != 0)
        return;
    const int64_t start = CpuNs(clock);
    if (start < 0)
        return;
    std::lock_guard<std::mutex> lock(g_scopesLock);
    m_id = g_nextScopeId++;
    g_runningScopes.push_back({m_id, clock, start});
}

CNvRenderWorkScope::~CNvRenderWorkScope()
{
    --t_scopeDepth;
    if (!m_id)
        return;
    std::lock_guard<std::mutex> lock(g_scopesLock);
    for (auto it = g_runningScopes.begin(); it != g_runningScopes.end(); ++it) {
        if (it->id != m_id)
            continue;
        // Read under the lock: a reader never sees the scope's time both running and ended.
        const int64_t end = CpuNs(it->clock);
        if (end > it->startNs)
            g_endedScopesNs += end - it->startNs;
        g_runningScopes.erase(it);
        return;
    }
}
