#pragma once
// The named properties and attached objects that frames and sample blocks carry from producer to
// consumer. Not locked: the owning frame guards it with its own read-write lock.

#include "engine/foundation/nv_light_unknown.h"
#include "engine/foundation/nv_variant.h"

#include <cstring>
#include <map>
#include <string>

class CNvFrameAttributes
{
public:
    CNvFrameAttributes() = default;
    CNvFrameAttributes(const CNvFrameAttributes&) = delete;
    CNvFrameAttributes& operator=(const CNvFrameAttributes&) = delete;
    // Releases the reference held on every attached object.
    ~CNvFrameAttributes();

    // A null name does nothing; a name already present gets the new value.
    void SetProperty(const char* name, const CNvVariant& value);
    // An invalid variant for a null or absent name.
    CNvVariant GetProperty(const char* name) const;

    // A null object removes the entry (releasing its object); otherwise the object is held with one
    // reference, replacing (and releasing) a previous one.
    void SetObject(const SNvGuid& id, INvUnknown* object);
    // The object with a reference added, or null.
    INvUnknown* GetObject(const SNvGuid& id) const;

    size_t PropertyCount() const { return m_properties.size(); }
    size_t ObjectCount() const { return m_objects.size(); }

private:
    struct GuidLess
    {
        bool operator()(const SNvGuid& a, const SNvGuid& b) const { return std::memcmp(&a, &b, 16) < 0; }
    };

    // std::string orders its bytes as unsigned chars, a shorter name before a longer one with the
    // same prefix.
    std::map<std::string, CNvVariant> m_properties;
    std::map<SNvGuid, INvUnknown*, GuidLess> m_objects;
};
