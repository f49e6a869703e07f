#pragma once
// What a render context shares with every object it made: the registry of live resources and sync
// objects and the thread that owns the context (the backend adds its GL entry points, the queue of
// GL names waiting for deletion and its program records). It is counted: the context holds one
// reference and each resource and sync object one more, so an object released on any thread, at any
// time, reaches live memory and never the context itself, which may be gone. A destroyed context
// only detaches itself from the core.

#include "engine/foundation/nv_ref_counted_obj_base.h"

#include <atomic>
#include <cstdint>
#include <mutex>
#include <unordered_set>

class CNvThread;
class CZebContext;
class CZebResource;
class CZebSyncObject;

class CZebContextCore : public CNvRefCountedObjBase
{
public:
    // The context, or null once it detached itself. Only its owner thread may use what this
    // returns: the context is destroyed there.
    CZebContext* Context() const { return m_context.load(std::memory_order_acquire); }
    bool IsAttached() const { return Context() != nullptr; }
    // The attached context when the calling thread owns it, otherwise null.
    CZebContext* OwnerContext() const;
    // True when the context is attached and the calling thread owns it.
    bool IsOwnerThread() const { return OwnerContext() != nullptr; }
    CNvThread* OwnerThread() const { return m_ownerThread.load(std::memory_order_acquire); }
    void SetOwnerThread(CNvThread* thread) { m_ownerThread.store(thread, std::memory_order_release); }

    // True when GL objects (or the backend's equivalent) made through the other core are usable
    // through this one.
    virtual bool SharesObjectsWith(const CZebContextCore* other) const { return other == this; }

    // Registration, called by the resource and sync object constructors and destructors. After
    // the detach they change nothing.
    void RegisterResource(CZebResource* resource);
    void UnregisterResource(CZebResource* resource);
    void RegisterSyncObject(CZebSyncObject* syncObject);
    void UnregisterSyncObject(CZebSyncObject* syncObject);
    int32_t LiveResourceCount() const;
    int32_t LiveSyncObjectCount() const;

    // Called by the context being destroyed: reports what is still alive (and what was released
    // on wrong threads), forgets it and clears the context. Whatever happens afterwards goes through
    // the core alone.
    virtual void Detach();

protected:
    CZebContextCore() = default;
    ~CZebContextCore() override = default;

    // Guards the registries, the attachment and whatever the backend keeps beside them.
    mutable std::mutex m_lock;
    // The attachment; stored under m_lock.
    std::atomic<CZebContext*> m_context{nullptr};

private:
    friend class CZebContext;
    // Called once by the context's constructor.
    void Attach(CZebContext* context);

    std::atomic<CNvThread*> m_ownerThread{nullptr};
    std::unordered_set<CZebResource*> m_resources;
    std::unordered_set<CZebSyncObject*> m_syncObjects;
    int32_t m_abandonedResources = 0; // released on a wrong thread; reported at the detach
};
