/*
 * Shares objects by key through two maps under one mutex: one finds the entry with its use count
 * from a key, the other finds the key from an object, which is all Put is given. A user calls
 * Acquire first and, on null, makes the object and hands it to Add. A successful Acquire or Add is
 * one use and needs one Put.
 */
#include "engine/storyboard/nv_shared_object_cache.h"

#include "engine/foundation/nv_log.h"

#include <cstring>

size_t CNvSharedObjectCache::SPointerHash::operator()(const void* p) const
{
    uint64_t value = uint64_t(reinterpret_cast<uintptr_t>(p));
    uint64_t hash = 14695981039346656037ull;
    for (int i = 0; i < 8; ++i) {
        hash ^= (value & 0xFF);
        hash *= 1099511628211ull;
        value >>= 8;
    }
    return size_t(hash);
}

CNvSharedObjectCache::CNvSharedObjectCache(DestroyFunction destroy) : m_destroy(std::move(destroy)) {}

CNvSharedObjectCache::~CNvSharedObjectCache()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!m_keys.isEmpty()) {
        NvError() << m_keys.size() << " object(s) have not been destroyed yet!!!";
        for (auto it = m_keys.constBegin(); it != m_keys.constEnd(); ++it) {
            // Objects are destroyed whatever their use count, so users must be done with them
            // before the cache goes.
            if (m_destroy)
                m_destroy(it.value().object);
        }
    }
    m_keys.clear();
    m_objects.clear();
}

void* CNvSharedObjectCache::Acquire(const CNvString& key)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    auto it = m_keys.find(key);
    if (it == m_keys.end())
        return nullptr;
    // The count rises under the same lock as the lookup, so a Put on another thread cannot destroy
    // the object in between.
    ++it.value().useCount;
    return it.value().object;
}

bool CNvSharedObjectCache::Add(const CNvString& key, void* object)
{
    if (!object) {
        NvError() << "Try to add a null object!";
        return false;
    }
    std::lock_guard<std::mutex> lock(m_mutex);
    // The lock is not held between a missed Acquire and this call, so two threads may both create
    // an object for one key; the second is refused here.
    if (m_keys.contains(key)) {
        NvError() << "Try to add an object whose key already existed!";
        return false;
    }
    if (m_objects.count(object)) {
        NvError() << "Try to add an object which already existed!";
        return false;
    }
    m_keys.insert(key, SEntry{object, 1});
    m_objects.emplace(object, key);
    return true;
}

void CNvSharedObjectCache::Put(void* object)
{
    if (!object) {
        NvError() << "Try to put null object!!!";
        return;
    }
    std::lock_guard<std::mutex> lock(m_mutex);
    auto found = m_objects.find(object);
    if (found == m_objects.end()) {
        NvError() << "Invalid object!!!";
        return;
    }
    auto entry = m_keys.find(found->second);
    if (entry == m_keys.end()) {
        NvError() << "Invalid key!!!";
        return;
    }
    // Add gives 1, an Acquire makes it 2, and two Puts bring it to 0.
    if (--entry.value().useCount > 0)
        return;
    // The mutex is not recursive, so the destroy function must not call back into this cache.
    if (m_destroy)
        m_destroy(object);
    m_keys.erase(entry);
    m_objects.erase(found);
}

int32_t CNvSharedObjectCache::EntryCount() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_keys.size();
}

int32_t CNvSharedObjectCache::UseCount(const CNvString& key) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    auto it = m_keys.constFind(key);
    return it == m_keys.constEnd() ? 0 : it.value().useCount;
}

bool CNvSharedObjectCache::CheckInvariant() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // Equal sizes make the one-way walk below enough: distinct keys must lead to distinct object
    // entries, so none can be left over.
    if (size_t(m_keys.size()) != m_objects.size())
        return false;
    for (auto it = m_keys.constBegin(); it != m_keys.constEnd(); ++it) {
        if (it.value().useCount < 1)
            return false;
        auto object = m_objects.find(it.value().object);
        if (object == m_objects.end() || object->second != it.key())
            return false;
    }
    return true;
}
