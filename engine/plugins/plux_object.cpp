/*
 * Keeps a process-wide set of live object addresses, filled by the constructor and emptied by the
 * destructor, so that FromHandle can test a handle by its address alone before anything reads
 * through it.
 */
#include "engine/plugins/plux_object.h"

#include <mutex>
#include <shared_mutex>
#include <unordered_set>

namespace {

std::shared_mutex& LiveObjectsMutex()
{
    static std::shared_mutex mutex;
    return mutex;
}

std::unordered_set<const CPluxObject*>& LiveObjects()
{
    static std::unordered_set<const CPluxObject*> objects;
    return objects;
}

} // namespace

CPluxObject::CPluxObject(int32_t kind, CPluxPropertySet* properties) : m_kind(kind), m_properties(properties)
{
    if (!m_properties)
        m_properties = new CPluxPropertySet;
    m_properties->SetOwner(this);
    m_properties->DefineValue(PluxPropObjectKind, PluxTypeInt, true, 1, {SPluxValue::Int(kind)});
    std::unique_lock<std::shared_mutex> lock(LiveObjectsMutex());
    LiveObjects().insert(this);
}

CPluxObject::~CPluxObject()
{
    {
        // Lookups stop finding the object before its property set is deleted; the lock covers just
        // the erase.
        std::unique_lock<std::shared_mutex> lock(LiveObjectsMutex());
        LiveObjects().erase(this);
    }
    delete m_properties;
}

CPluxObject* CPluxObject::FromHandle(PluxHandle handle)
{
    if (!handle)
        return nullptr;
    auto* object = reinterpret_cast<CPluxObject*>(handle);
    std::shared_lock<std::shared_mutex> lock(LiveObjectsMutex());
    // The cast pointer is compared, not dereferenced, so a stale or made-up value gives null.
    return LiveObjects().count(object) ? object : nullptr;
}

CPluxObject* CPluxObject::FromHandle(PluxHandle handle, int32_t kind)
{
    CPluxObject* object = FromHandle(handle);
    return object && object->Kind() == kind ? object : nullptr;
}
