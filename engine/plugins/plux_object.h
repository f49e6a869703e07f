#pragma once
// CPluxObject: the base of every host object a plug-in holds a handle to (the host, effect and
// parameter descriptors and instances, pins, frames). It carries the object kind and owns the one
// property set the object exposes. Live objects are listed process-wide so that a handle a plug-in
// passes back is checked before it is dereferenced.

#include "engine/foundation/nv_ref_counted_obj_base.h"
#include "engine/plugins/plux_property_set.h"

class CPluxObject : public CNvRefCountedObjBase
{
public:
    int32_t Kind() const { return m_kind; }
    CPluxPropertySet* Properties() { return m_properties; }
    PluxHandle Handle() { return reinterpret_cast<PluxHandle>(this); }
    virtual const CPluxSchema* Schema() const { return PluxSchemaOfKind(m_kind); }

    // The live object behind a handle, or null for anything that is not one.
    static CPluxObject* FromHandle(PluxHandle handle);
    // The same, and null unless the kind matches.
    static CPluxObject* FromHandle(PluxHandle handle, int32_t kind);

protected:
    // properties: a set of a special class made by the subclass (owned from here on), or null for
    // a plain one.
    explicit CPluxObject(int32_t kind, CPluxPropertySet* properties = nullptr);
    ~CPluxObject() override;

private:
    int32_t m_kind;
    CPluxPropertySet* m_properties; // owned
};
