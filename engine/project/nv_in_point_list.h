#pragma once
// CNvInPointList<T>: the time-ordered list in which the timeline, every track and every clip keep
// their effect objects: an ordered multimap from an effect's in point to a counted effect object,
// effects with equal in points in the order they reached that key. Each entry also knows its list
// and its neighbours (the links live in the effect object, SNvInPointLinks), so the list can be
// walked from any effect object. An object is in at most one list.
//
// T provides `SNvInPointLinks<T>& Links()` and `int64_t GetInPoint() const`, and is counted.
// The list takes no lock: its owner guards it.

#include "engine/foundation/nv_com_ptr.h"

#include <cstdint>
#include <iterator>
#include <map>

template <typename T> class CNvInPointList;

template <typename T> struct SNvInPointLinks
{
    CNvInPointList<T>* list = nullptr;
    T* previous = nullptr;
    T* next = nullptr;

    bool IsLinked() const { return list || previous || next; }
    // The previous entry's next becomes this entry's next and the other way round; this entry's
    // own neighbours are cleared.
    void UnlinkNeighbours()
    {
        if (previous)
            previous->Links().next = next;
        if (next)
            next->Links().previous = previous;
        previous = nullptr;
        next = nullptr;
    }
};

template <typename T> class CNvInPointList
{
public:
    using Map = std::multimap<int64_t, CNvComPtr<T>>;

    CNvInPointList() = default;
    CNvInPointList(const CNvInPointList&) = delete;
    CNvInPointList& operator=(const CNvInPointList&) = delete;

    // Refuses null and an object that already has a list or neighbours.
    bool Add(T* object)
    {
        if (!object || object->Links().IsLinked())
            return false;
        Insert(object, object->GetInPoint());
        return true;
    }

    // Puts the object under `key`, after the entries already there, and links it in.
    void Insert(T* object, int64_t key)
    {
        const auto it = m_map.emplace(key, CNvComPtr<T>(object)); // a multimap inserts after equal keys
        SNvInPointLinks<T>& links = object->Links();
        links.previous = it == m_map.begin() ? nullptr : std::prev(it)->second.Get();
        const auto after = std::next(it);
        links.next = after == m_map.end() ? nullptr : after->second.Get();
        if (links.previous)
            links.previous->Links().next = object;
        if (links.next)
            links.next->Links().previous = object;
        links.list = this;
    }

    bool Contains(const T* object) const { return object && object->Links().list == this; }
    T* First() const { return m_map.empty() ? nullptr : m_map.begin()->second.Get(); }
    T* Last() const { return m_map.empty() ? nullptr : std::prev(m_map.end())->second.Get(); }
    // The object's next entry when it belongs to this list, else null.
    T* Next(T* object) const { return Contains(object) ? object->Links().next : nullptr; }

    // Moves the object to a new key (after the entries already there).
    void Rekey(T* object, int64_t key)
    {
        const auto it = Find(object);
        if (it == m_map.end())
            return;
        CNvComPtr<T> hold = it->second;
        object->Links().UnlinkNeighbours();
        m_map.erase(it);
        Insert(object, key);
    }

    // Takes the object out of the list (unlinked, list cleared, reference released) and returns the
    // entry that followed it, or null. Null and nothing changed for an object of another list.
    T* Remove(T* object, CNvComPtr<T>* removed = nullptr)
    {
        const auto it = Find(object);
        if (it == m_map.end())
            return nullptr;
        T* next = object->Links().next;
        CNvComPtr<T> hold = it->second;
        object->Links().UnlinkNeighbours();
        object->Links().list = nullptr;
        m_map.erase(it);
        if (removed)
            *removed = std::move(hold);
        return next;
    }

    // Empties the list into `out` (in order); the objects keep their links for the caller to cut.
    void TakeAll(Map* out)
    {
        out->swap(m_map);
        m_map.clear();
    }

    bool IsEmpty() const { return m_map.empty(); }
    size_t Size() const { return m_map.size(); }
    const Map& Entries() const { return m_map; }

private:
    typename Map::iterator Find(const T* object)
    {
        if (!Contains(object))
            return m_map.end();
        auto range = m_map.equal_range(object->GetInPoint());
        for (auto it = range.first; it != range.second; ++it) {
            if (it->second.Get() == object)
                return it;
        }
        // The key is the in point in force when the object was keyed; look everywhere otherwise.
        for (auto it = m_map.begin(); it != m_map.end(); ++it) {
            if (it->second.Get() == object)
                return it;
        }
        return m_map.end();
    }

    Map m_map;
};
