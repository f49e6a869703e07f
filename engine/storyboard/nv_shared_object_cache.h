#pragma once
// CNvSharedObjectCache: one parsed object per key (a description file path), counted by its users
// and destroyed when the last one gives it back. The owner supplies how an object is destroyed.
// Every operation holds the cache's mutex for its whole duration, so users on different threads may
// acquire, add and put at once; a destruction in Put runs under the lock.
//
// Invariant, after every operation: each object of the key map is in the object map once under its
// key and the reverse, and every use count is at least 1.

#include "engine/foundation/nv_types.h"

#include <functional>
#include <mutex>
#include <unordered_map>

class CNvSharedObjectCache
{
public:
    using DestroyFunction = std::function<void(void* object)>;

    explicit CNvSharedObjectCache(DestroyFunction destroy);
    // Reports and destroys every object still held.
    ~CNvSharedObjectCache();
    CNvSharedObjectCache(const CNvSharedObjectCache&) = delete;
    CNvSharedObjectCache& operator=(const CNvSharedObjectCache&) = delete;

    // One more use of the object cached under the key; null (no message) when there is none.
    void* Acquire(const CNvString& key);
    // Enters a new object under the key with one use. Refused, with a message, for a null object or
    // when the key or the object is already present: the caller then keeps its object, which does not
    // belong to the cache. True when the object was entered.
    bool Add(const CNvString& key, void* object);
    // Gives back one use; the last one destroys the object.
    void Put(void* object);

    // For tests and reports: the number of entries, an object's use count (0 when absent) and
    // whether the two maps mirror each other with counts of at least 1.
    int32_t EntryCount() const;
    int32_t UseCount(const CNvString& key) const;
    bool CheckInvariant() const;

private:
    struct SEntry
    {
        void* object;
        int32_t useCount;
    };
    struct SPointerHash
    {
        // 64-bit FNV-1a over the pointer's eight bytes, lowest byte first.
        size_t operator()(const void* p) const;
    };

    DestroyFunction m_destroy;
    mutable std::mutex m_mutex;
    CNvHash<CNvString, SEntry> m_keys;
    std::unordered_map<const void*, CNvString, SPointerHash> m_objects;
};
