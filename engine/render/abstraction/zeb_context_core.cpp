/*
 * Keeps the registries of live resources and sync objects under one mutex, while the context
 * pointer is an atomic that can be read without it. Attach opens the registries, objects then
 * enter and leave them, and Detach reports what is left, empties them and clears the pointer. From
 * then on registration is ignored and owner lookups give null.
 */
#include "engine/render/abstraction/zeb_context_core.h"

#include "engine/foundation/nv_log.h"
#include "engine/foundation/nv_thread.h"

CZebContext* CZebContextCore::OwnerContext() const
{
    CZebContext* context = Context();
    if (!context)
        return nullptr;
    CNvThread* owner = OwnerThread();
    return owner && owner == CNvThread::currentThread() ? context : nullptr;
}

void CZebContextCore::Attach(CZebContext* context)
{
    std::lock_guard<std::mutex> lock(m_lock);
    m_context.store(context, std::memory_order_release);
}

void CZebContextCore::RegisterResource(CZebResource* resource)
{
    std::lock_guard<std::mutex> lock(m_lock);
    if (m_context.load(std::memory_order_relaxed))
        m_resources.insert(resource);
}

void CZebContextCore::UnregisterResource(CZebResource* resource)
{
    std::lock_guard<std::mutex> lock(m_lock);
    // Only an object still in the set is counted, so a release after the detach adds nothing.
    // IsOwnerThread reads atomics alone; taking m_lock there would deadlock, as it is already held
    // here.
    if (m_resources.erase(resource) && !IsOwnerThread())
        ++m_abandonedResources;
}

void CZebContextCore::RegisterSyncObject(CZebSyncObject* syncObject)
{
    std::lock_guard<std::mutex> lock(m_lock);
    if (m_context.load(std::memory_order_relaxed))
        m_syncObjects.insert(syncObject);
}

void CZebContextCore::UnregisterSyncObject(CZebSyncObject* syncObject)
{
    std::lock_guard<std::mutex> lock(m_lock);
    m_syncObjects.erase(syncObject);
}

int32_t CZebContextCore::LiveResourceCount() const
{
    std::lock_guard<std::mutex> lock(m_lock);
    return static_cast<int32_t>(m_resources.size());
}

int32_t CZebContextCore::LiveSyncObjectCount() const
{
    std::lock_guard<std::mutex> lock(m_lock);
    return static_cast<int32_t>(m_syncObjects.size());
}

void CZebContextCore::Detach()
{
    std::lock_guard<std::mutex> lock(m_lock);
    if (!m_context.load(std::memory_order_relaxed))
        return;
    // Objects released on a wrong thread have already left the set, so the two numbers never
    // overlap: 2 live and 1 abandoned give 3.
    const int count = static_cast<int>(m_resources.size()) + m_abandonedResources;
    if (count > 0)
        NvWarningF("Destructing a CZebContext object with %d unreleased resources!", count);
    if (!m_syncObjects.empty())
        NvWarningF("Destructing a CZebContext object with %d unreleased sync objects!",
                   static_cast<int>(m_syncObjects.size()));
    m_resources.clear();
    m_syncObjects.clear();
    m_abandonedResources = 0;
    m_context.store(nullptr, std::memory_order_release);
}
