#pragma once
// CPluxPropertySet: the typed store behind every property-set handle a plug-in sees, and
// CPluxSchema, the per-object-kind table of which property ids exist with which type, count,
// access and default. A set either belongs to one plug-in object, whose kind picks the schema, or to
// nobody (an ownerless set carrying an action's arguments), where the first definition or set of an
// id fixes its type.
//
// Everything a plug-in passes in is untrusted: handles are checked against the live sets before use,
// and a variable-count property never grows past kPluxMaxVariableCount values.

#include "engine/foundation/nv_types.h"
#include "engine/plugins/plux_api.h"


#include <map>
#include <shared_mutex>
#include <vector>

class CPluxObject;

// One stored value; only the member of the property's type is meaningful.
struct SPluxValue
{
    void* pointer = nullptr;
    CNvByteArray text;
    double number = 0.0;
    int32_t integer = 0;

    static SPluxValue Pointer(void* p);
    static SPluxValue String(const CNvByteArray& s);
    static SPluxValue Double(double d);
    static SPluxValue Int(int32_t i);
};

// A set at an index past this many values of a variable-count property is refused: a plug-in must
// not make the host allocate without bound.
constexpr int32_t kPluxMaxVariableCount = 65536;

struct SPluxPropertyDef
{
    int32_t type = 0;
    int32_t count = 1; // ≥ 1, or -1 variable
    bool readOnly = false;
    bool hasDefault = false;
    std::vector<SPluxValue> defaults;
};

class CPluxSchema
{
public:
    // False for a negative id, a count of 0 or a type outside 0–3; a second definition of an id
    // keeps the first.
    bool Define(int32_t id, int32_t type, bool readOnly, int32_t count, const std::vector<SPluxValue>& defaults = {});
    const SPluxPropertyDef* Find(int32_t id) const;

private:
    std::map<int32_t, SPluxPropertyDef> m_defs;
};

// The fixed schemas, built once on first use and never changed afterwards, so that objects a
// plug-in leaked past the host's end still read consistent definitions.
const CPluxSchema* PluxSchemaOfKind(int32_t kind);
const CPluxSchema* PluxParameterSchema(bool instance, int32_t parameterType);

class CPluxPropertySet
{
public:
    CPluxPropertySet();
    virtual ~CPluxPropertySet();
    CPluxPropertySet(const CPluxPropertySet&) = delete;
    CPluxPropertySet& operator=(const CPluxPropertySet&) = delete;

    void SetOwner(CPluxObject* owner) { m_owner = owner; }
    CPluxObject* Owner() const { return m_owner; }

    PluxPropertySetHandle Handle() { return reinterpret_cast<PluxPropertySetHandle>(this); }
    // The live set behind a handle, or null for anything that is not one.
    static CPluxPropertySet* FromHandle(PluxPropertySetHandle handle);

    // A value computed when read (the effect instance's duration); false in the base class.
    virtual bool DynamicValue(int32_t id, int32_t index, SPluxValue* value);

    // Host-side initial values, bypassing the read-only check; no lock (used before the set is
    // handed out). An id that already holds a value keeps it.
    bool DefineValue(int32_t id, int32_t type, bool readOnly, int32_t count, const std::vector<SPluxValue>& values);
    bool AddThrough(int32_t id, CPluxPropertySet* other);
    CPluxPropertySet* FindThrough(int32_t id) const;

    // Each returns a status code; they act on this set only.
    int32_t GetValue(int32_t id, int32_t index, int32_t type, SPluxValue* result);
    int32_t GetValues(int32_t id, int32_t count, int32_t type, std::vector<SPluxValue>* results);
    int32_t SetValue(int32_t id, int32_t index, int32_t type, const SPluxValue& value);
    int32_t SetValues(int32_t id, int32_t count, int32_t type, const std::vector<SPluxValue>& values);
    int32_t ResetValue(int32_t id);
    int32_t GetCount(int32_t id, int32_t* result);

private:
    struct SRecord
    {
        int32_t type = 0;
        bool readOnly = false;
        int32_t count = 1;
        std::vector<SPluxValue> values;
    };

    const SPluxPropertyDef* Definition(int32_t id) const;
    int32_t OwnerKind() const;

    CPluxObject* m_owner = nullptr;
    // A reader-writer lock the thread sanitizer sees (Qt's is inside an uninstrumented library,
    // where its fast path is invisible to it).
    mutable std::shared_mutex m_lock;
    std::map<int32_t, SRecord> m_values;
    std::map<int32_t, CPluxPropertySet*> m_through;
};

// The property suite table (filled with the functions that check handles and follow through links).
const PluxPropertySuite* PluxPropertySuiteTable();
