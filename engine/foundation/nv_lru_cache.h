#pragma once
// A small cache of values by key that keeps the most recently used: at most `capacity` entries, the
// least recently used dropped first. A value leaving the cache (dropped, or cleared away) is handed
// to the close function, when one is given, before it is destroyed. Not thread safe: its owner's
// thread only.

#include "engine/foundation/nv_types.h"

#include <cstdint>
#include <functional>
#include <list>
#include <utility>

template <typename Key, typename Value> class CNvLruCache
{
public:
    using CloseFunction = std::function<void(Value&)>;

    // capacity below 1 counts as 1: the value just put in is always there to be used.
    explicit CNvLruCache(int32_t capacity, CloseFunction close = {})
        : m_capacity(capacity < 1 ? 1 : capacity), m_close(std::move(close))
    {
    }
    ~CNvLruCache() { Clear(); }
    CNvLruCache(const CNvLruCache&) = delete;
    CNvLruCache& operator=(const CNvLruCache&) = delete;

    // The key's value, made the most recently used; null when the key is not cached.
    Value* Find(const Key& key)
    {
        const auto found = m_index.constFind(key);
        if (found == m_index.constEnd())
            return nullptr;
        m_entries.splice(m_entries.begin(), m_entries, found.value());
        return &m_entries.front().value;
    }

    // The key's value without counting as a use; null when the key is not cached.
    Value* Peek(const Key& key)
    {
        const auto found = m_index.constFind(key);
        return found == m_index.constEnd() ? nullptr : &found.value()->value;
    }
    const Value* Peek(const Key& key) const { return const_cast<CNvLruCache*>(this)->Peek(key); }

    // Puts the value in as the most recently used (replacing the key's earlier value, which is
    // closed), then drops the least recently used beyond the capacity. The value in the cache.
    Value& Insert(const Key& key, Value value)
    {
        const auto found = m_index.find(key);
        if (found != m_index.end()) {
            CloseEntry(found.value());
            m_index.erase(found);
        }
        m_entries.push_front(SEntry{key, std::move(value)});
        m_index.insert(key, m_entries.begin());
        while (int32_t(m_entries.size()) > m_capacity) {
            m_index.remove(m_entries.back().key);
            CloseEntry(std::prev(m_entries.end()));
        }
        return m_entries.front().value;
    }

    // Closes and drops up to count values that canDrop(value) accepts, the least recently used
    // first; values it refuses stay where they are. count < 0: every value it accepts. How many
    // were dropped.
    template <typename Predicate> int32_t DropLeastRecentlyUsed(int32_t count, Predicate canDrop)
    {
        int32_t dropped = 0;
        for (auto it = m_entries.end(); dropped != count && it != m_entries.begin();) {
            --it;
            if (!canDrop(static_cast<const Value&>(it->value)))
                continue;
            m_index.remove(it->key);
            it = CloseEntry(it);
            ++dropped;
        }
        return dropped;
    }

    // Calls visit(key, value) on every entry, the most recently used first, without counting as uses.
    template <typename Visitor> void ForEach(Visitor visit) const
    {
        for (const SEntry& entry : m_entries)
            visit(entry.key, entry.value);
    }

    // Closes and drops every value, the most recently used first.
    void Clear()
    {
        m_index.clear();
        if (m_close)
            for (SEntry& entry : m_entries)
                m_close(entry.value);
        m_entries.clear();
    }

    int32_t Size() const { return int32_t(m_entries.size()); }
    int32_t Capacity() const { return m_capacity; }

private:
    struct SEntry
    {
        Key key;
        Value value;
    };
    using CEntryList = std::list<SEntry>;

    // The entry after the one dropped.
    typename CEntryList::iterator CloseEntry(typename CEntryList::iterator entry)
    {
        if (m_close)
            m_close(entry->value);
        return m_entries.erase(entry);
    }

    const int32_t m_capacity;
    const CloseFunction m_close;
    CEntryList m_entries; // most recently used first
    CNvHash<Key, typename CEntryList::iterator> m_index;
};
