/*
 * Keeps named values and attached objects in two maps, holding one counted reference per stored
 * object. SetObject takes that reference, GetObject hands the caller a further one to release, and
 * the destructor drops those still held.
 */
#include "engine/media/frames/nv_frame_attributes.h"

CNvFrameAttributes::~CNvFrameAttributes()
{
    for (auto& entry : m_objects)
        entry.second->Release();
}

void CNvFrameAttributes::SetProperty(const char* name, const CNvVariant& value)
{
    if (!name)
        return;
    // One lookup and one key string whether the name is new or not.
    m_properties.insert_or_assign(std::string(name), value);
}

CNvVariant CNvFrameAttributes::GetProperty(const char* name) const
{
    if (!name)
        return CNvVariant();
    auto it = m_properties.find(std::string(name));
    return it == m_properties.end() ? CNvVariant() : it->second;
}

void CNvFrameAttributes::SetObject(const SNvGuid& id, INvUnknown* object)
{
    auto it = m_objects.find(id);
    if (it != m_objects.end()) {
        INvUnknown* old = it->second;
        if (object) {
            object->AddRef();
            it->second = object;
        } else {
            m_objects.erase(it);
        }
        // Released last: when the same object is set again, its new reference already exists, so
        // this cannot destroy it while the map still points to it.
        old->Release();
        return;
    }
    if (!object)
        return;
    object->AddRef();
    m_objects.emplace(id, object);
}

INvUnknown* CNvFrameAttributes::GetObject(const SNvGuid& id) const
{
    auto it = m_objects.find(id);
    if (it == m_objects.end())
        return nullptr;
    it->second->AddRef();
    return it->second;
}
