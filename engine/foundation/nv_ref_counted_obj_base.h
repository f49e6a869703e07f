#pragma once
// Intrusive reference counting for engine-internal shared objects (project objects, effect
// instances, frame descriptions). The count starts at 1: the creator owns the first reference.

#include <atomic>
#include <cstdint>

class CNvRefCountedObjBase
{
public:
    CNvRefCountedObjBase() = default;
    CNvRefCountedObjBase(const CNvRefCountedObjBase&) = delete;
    CNvRefCountedObjBase& operator=(const CNvRefCountedObjBase&) = delete;

    // Both return the count as it was before the change.
    int32_t AddRef() { return m_refCount.fetch_add(1, std::memory_order_relaxed); }
    int32_t Release()
    {
        const int32_t before = m_refCount.fetch_sub(1, std::memory_order_acq_rel);
        if (before == 1)
            delete this;
        return before;
    }

    int32_t RefCount() const { return m_refCount.load(std::memory_order_acquire); }

protected:
    virtual ~CNvRefCountedObjBase() = default;

private:
    std::atomic<int32_t> m_refCount{1};
};
