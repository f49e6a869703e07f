/*
 * Keeps typed property values for plug-in objects and answers each read or write with a status
 * code and, for most refusals, a logged warning. A call first resolves the id through the owner's
 * schema, which settles type, count and access; an ownerless set has no schema, so the stored
 * record itself carries those rules. Reads fall from a computed value to the stored record and
 * then to the schema default, while the first write copies the default into a record. The schemas
 * are built together once and read without a lock, stored records are guarded by a lock per set,
 * and a separate global lock guards the table of live sets.
 */
#include "engine/plugins/plux_property_set.h"

#include "engine/foundation/nv_log.h"
#include "engine/plugins/plux_object.h"

#include <cfloat>
#include <climits>
#include <mutex>
#include <shared_mutex>
#include <unordered_set>

// The four factories fill one member and leave the others at their empty defaults, so a value
// carries no type of its own and the caller must pass the matching type beside it.
SPluxValue SPluxValue::Pointer(void* p)
{
    SPluxValue v;
    v.pointer = p;
    return v;
}

SPluxValue SPluxValue::String(const CNvByteArray& s)
{
    SPluxValue v;
    v.text = s;
    return v;
}

SPluxValue SPluxValue::Double(double d)
{
    SPluxValue v;
    v.number = d;
    return v;
}

SPluxValue SPluxValue::Int(int32_t i)
{
    SPluxValue v;
    v.integer = i;
    return v;
}

namespace {

// Live sets by address: a handle from a plug-in is only used when it names one of them.
std::shared_mutex& LiveSetsMutex()
{
    // A function-local static is constructed on first use, so a set created while other globals
    // are still initialising already finds the mutex ready.
    static std::shared_mutex mutex;
    return mutex;
}

// Touch this table only while holding LiveSetsMutex: shared for a lookup, exclusive for the insert
// and erase done by the set's constructor and destructor.
std::unordered_set<const CPluxPropertySet*>& LiveSets()
{
    static std::unordered_set<const CPluxPropertySet*> sets;
    return sets;
}

// Variable counts are normalised to -1 when stored, but any negative number passes this test.
bool IsVariable(int32_t count)
{
    return count < 0;
}

} // namespace

bool CPluxSchema::Define(int32_t id, int32_t type, bool readOnly, int32_t count,
                         const std::vector<SPluxValue>& defaults)
{
    // A count of 0 would describe a property that can hold nothing, so it is refused, while every
    // negative count is accepted and means variable.
    if (id < 0 || count == 0 || type < 0 || type > 3)
        return false;
    if (m_defs.count(id))
        return true;
    SPluxPropertyDef def;
    def.type = type;
    def.count = count < 0 ? -1 : count;
    def.readOnly = readOnly;
    // An empty list means no default: reads then give a zero, null or empty value instead of a
    // listed one.
    def.hasDefault = !defaults.empty();
    if (def.hasDefault) {
        // A single-value property keeps just the first default given, which lets the read paths
        // take front() without checking the size.
        if (def.count == 1)
            def.defaults.assign(defaults.begin(), defaults.begin() + 1);
        else
            def.defaults = defaults;
    }
    m_defs.emplace(id, std::move(def));
    return true;
}

// The returned pointer stays valid when further ids are defined, because std::map does not move
// its elements.
const SPluxPropertyDef* CPluxSchema::Find(int32_t id) const
{
    const auto found = m_defs.find(id);
    return found == m_defs.end() ? nullptr : &found->second;
}

namespace {

// Short names keep each table row below on one line; RO and RW stand for the readOnly argument of
// Define.
constexpr int32_t P = PluxTypePointer;
constexpr int32_t S = PluxTypeString;
constexpr int32_t D = PluxTypeDouble;
constexpr int32_t I = PluxTypeInt;
constexpr bool RO = true;
constexpr bool RW = false;

// Each schema starts with the read-only kind id, so a plug-in can ask any owned set what sort of
// object it belongs to. There is no default here, so the kind reads as 0 until a value is stored
// with DefineValue.
void DefineKind(CPluxSchema* s)
{
    s->Define(PluxPropObjectKind, I, RO, 1);
}

// Parameter descriptor (instance == false) or instance schema of one parameter type. On an instance
// every id but the label and the extra text is read-only (answered through the descriptor).
CPluxSchema BuildParameterSchema(bool instance, int32_t type)
{
    CPluxSchema s;
    DefineKind(&s);
    s.Define(PluxPropName, S, RO, 1);
    s.Define(PluxPropLabel, S, RW, 1);
    s.Define(PluxPropParamType, I, RO, 1);
    // Descriptors leave these ids writable so a plug-in can fill them in, and the same rows turn
    // read-only when the schema is built for an instance.
    const bool ro = instance;
    switch (type) {
    case PluxParamInt:
        s.Define(PluxPropParamDefault, I, ro, 1);
        // Without explicit limits both would read as 0, so an unset integer range is given the
        // full int32 span instead.
        s.Define(PluxPropParamMin, I, ro, 1, {SPluxValue::Int(INT_MIN)});
        s.Define(PluxPropParamMax, I, ro, 1, {SPluxValue::Int(INT_MAX)});
        break;
    case PluxParamDouble:
        s.Define(PluxPropParamDefault, D, ro, 1);
        // The lower limit is -DBL_MAX because DBL_MIN is the smallest positive normal double, not
        // the most negative one.
        s.Define(PluxPropParamMin, D, ro, 1, {SPluxValue::Double(-DBL_MAX)});
        s.Define(PluxPropParamMax, D, ro, 1, {SPluxValue::Double(DBL_MAX)});
        break;
    case PluxParamBool:
        s.Define(PluxPropParamDefault, I, ro, 1);
        // The minimum has no listed default and therefore reads as 0, which together with the
        // maximum of 1 gives the range 0 to 1.
        s.Define(PluxPropParamMin, I, ro, 1);
        s.Define(PluxPropParamMax, I, ro, 1, {SPluxValue::Int(1)});
        break;
    case PluxParamChoice:
        s.Define(PluxPropParamDefault, I, ro, 1);
        // The menu is the one variable-count property here: entries can be appended one at a time
        // with a negative index, or written together as an array.
        s.Define(PluxPropParamMenuItems, S, ro, -1);
        s.Define(PluxPropParamMin, I, ro, 1);
        s.Define(PluxPropParamMax, I, ro, 1, {SPluxValue::Int(INT_MAX)});
        break;
    // The braces give the local value its own scope; without them the jump to the later case
    // labels would cross its initialisation, which C++ does not allow.
    case PluxParamColour: {
        const SPluxValue one = SPluxValue::Double(1.0);
        s.Define(PluxPropParamDefault, D, ro, 4);
        s.Define(PluxPropParamMin, D, ro, 4);
        // All four maximum components need their own default, since array reads take the defaults
        // by position. The minimum lists none and reads as four zeros.
        s.Define(PluxPropParamMax, D, ro, 4, {one, one, one, one});
        break;
    }
    case PluxParamString:
        s.Define(PluxPropParamDefault, S, ro, 1);
        s.Define(PluxPropParamStringKind, I, ro, 1, {SPluxValue::Int(0)});
        break;
    default:
        break;
    }
    s.Define(PluxPropParamExtraInt, I, ro, 1);
    s.Define(PluxPropParamExtraText, S, RW, 1);
    return s;
}

struct SSchemas
{
    // These array sizes must agree with the range checks in PluxSchemaOfKind and
    // PluxParameterSchema, and with the loop bound at the end of the constructor. A new kind or
    // parameter type means changing them together.
    CPluxSchema kinds[10];
    CPluxSchema parameterDescriptors[6];
    CPluxSchema parameterInstances[6];

    SSchemas()
    {
        CPluxSchema& host = kinds[PluxKindHost];
        DefineKind(&host);
        host.Define(PluxPropHostVersion, I, RO, -1);
        host.Define(PluxPropHostRenderContexts, I, RO, -1);

        CPluxSchema& effect = kinds[PluxKindEffectDescriptor];
        DefineKind(&effect);
        effect.Define(PluxPropEffectKind, I, RW, 1, {SPluxValue::Int(0)});
        effect.Define(PluxPropLabel, S, RW, 1);
        effect.Define(PluxPropEffectText, S, RW, 1);
        effect.Define(PluxPropRenderContexts, I, RW, -1);
        effect.Define(PluxPropInputTextureOrientation, I, RW, 1, {SPluxValue::Int(0)});

        CPluxSchema& instance = kinds[PluxKindEffectInstance];
        DefineKind(&instance);
        instance.Define(PluxPropEffectKind, I, RO, 1, {SPluxValue::Int(0)});
        // The instance data pointer is the only property of an effect instance that SetValue
        // accepts; the other ids are read-only and must be filled by the host or computed through
        // DynamicValue.
        instance.Define(PluxPropInstanceData, P, RW, 1);
        instance.Define(PluxPropInstanceRenderContext, I, RO, 1);
        instance.Define(PluxPropEffectDuration, D, RO, 1);

        // Pin descriptors and pin instances share identical rows. The casts give the braced list
        // one element type, which the range-for needs to deduce it.
        for (int32_t kind : {int32_t(PluxKindPinDescriptor), int32_t(PluxKindPinInstance)}) {
            CPluxSchema& pin = kinds[kind];
            DefineKind(&pin);
            pin.Define(PluxPropName, S, RO, 1);
            pin.Define(PluxPropLabel, S, RW, 1);
            pin.Define(PluxPropPinIsInput, I, RO, 1);
        }
        DefineKind(&kinds[PluxKindParameterSetDescriptor]);
        DefineKind(&kinds[PluxKindParameterSetInstance]);
        // Parameter objects use the per-type schemas below; their kind schemas keep only the kind.
        DefineKind(&kinds[PluxKindParameterDescriptor]);
        DefineKind(&kinds[PluxKindParameterInstance]);

        CPluxSchema& frame = kinds[PluxKindVideoFrame];
        DefineKind(&frame);
        frame.Define(PluxPropFramePixelAspect, I, RO, 2);
        frame.Define(PluxPropFrameProxyScale, I, RO, 2);
        frame.Define(PluxPropFrameMemory, I, RO, 1);
        frame.Define(PluxPropFrameReserved, I, RO, 1);
        frame.Define(PluxPropFramePixelFormat, I, RO, 1);
        // A fixed count of 4 means index 3 is the last valid one, and an array read may ask for at
        // most four values.
        frame.Define(PluxPropFrameBounds, I, RO, 4);
        // Planes and pitches have variable counts, so a read past what was stored fails against
        // the record's size, not against the schema.
        frame.Define(PluxPropFramePlanes, P, RO, -1);
        frame.Define(PluxPropFramePitches, I, RO, -1);
        frame.Define(PluxPropFrameTexture, I, RO, 1);
        // This is the one frame property open to SetValue and SetValues; all the others are
        // refused as read-only.
        frame.Define(PluxPropFrameTextureUpsideDown, I, RW, 1);

        for (int32_t type = 0; type < 6; ++type) {
            parameterDescriptors[type] = BuildParameterSchema(false, type);
            parameterInstances[type] = BuildParameterSchema(true, type);
        }
    }
};

const SSchemas& Schemas()
{
    // The first caller builds every schema. C++ makes initialisation of a local static
    // thread-safe, so concurrent first callers wait for it, and later reads need no lock because
    // the object is const.
    static const SSchemas schemas;
    return schemas;
}

} // namespace

const CPluxSchema* PluxSchemaOfKind(int32_t kind)
{
    // The index comes from a caller, so it is checked against the ten entries before the array is
    // touched; Definition treats the null result as no schema.
    if (kind < 0 || kind > 9)
        return nullptr;
    return &Schemas().kinds[kind];
}

const CPluxSchema* PluxParameterSchema(bool instance, int32_t parameterType)
{
    if (parameterType < 0 || parameterType > 5)
        return nullptr;
    return instance ? &Schemas().parameterInstances[parameterType] : &Schemas().parameterDescriptors[parameterType];
}

CPluxPropertySet::CPluxPropertySet()
{
    // Registration changes the shared table, so it takes the lock exclusively and waits for
    // running handle lookups to finish.
    std::unique_lock<std::shared_mutex> lock(LiveSetsMutex());
    LiveSets().insert(this);
}

CPluxPropertySet::~CPluxPropertySet()
{
    std::unique_lock<std::shared_mutex> lock(LiveSetsMutex());
    LiveSets().erase(this);
}

CPluxPropertySet* CPluxPropertySet::FromHandle(PluxPropertySetHandle handle)
{
    if (!handle)
        return nullptr;
    // The cast pointer is only compared with the live addresses and is not dereferenced here, so
    // an arbitrary handle value can be looked up and simply yields null.
    auto* set = reinterpret_cast<CPluxPropertySet*>(handle);
    std::shared_lock<std::shared_mutex> lock(LiveSetsMutex());
    return LiveSets().count(set) ? set : nullptr;
}

// Returning false sends GetValue and GetValues on to the stored record and the schema default. An
// override is called without m_lock held, and only for an id the schema defines.
bool CPluxPropertySet::DynamicValue(int32_t, int32_t, SPluxValue*)
{
    return false;
}

// Null has two meanings that callers separate by looking at m_owner: with an owner the id is
// unsupported for that object, without one the stored record has to supply the rules.
const SPluxPropertyDef* CPluxPropertySet::Definition(int32_t id) const
{
    if (!m_owner)
        return nullptr;
    const CPluxSchema* schema = m_owner->Schema();
    return schema ? schema->Find(id) : nullptr;
}

// Gives -1 when there is no owner; the result is used only in warning texts.
int32_t CPluxPropertySet::OwnerKind() const
{
    return m_owner ? m_owner->Kind() : -1;
}

bool CPluxPropertySet::DefineValue(int32_t id, int32_t type, bool readOnly, int32_t count,
                                   const std::vector<SPluxValue>& values)
{
    // Stored ids are limited to 0 through 49999, a tighter range than the schema's own Define
    // applies.
    if (id < 0 || id > 49999 || type < 0 || type > 3 || count == 0)
        return false;
    // An owned set takes only ids its schema knows. The record keeps the type and count passed in,
    // while reads check the schema's, so callers must pass the same ones.
    if (m_owner && !Definition(id))
        return false;
    if (m_values.count(id))
        return true;
    SRecord record;
    record.type = type;
    record.readOnly = readOnly;
    record.count = count < 0 ? -1 : count;
    // A single-value record must hold exactly one element, even when no initial value is given,
    // because SetValue indexes the slot directly.
    if (record.count == 1) {
        record.values.push_back(values.empty() ? SPluxValue() : values.front());
    } else {
        // A fixed count pads or cuts the list to size: count 4 with two values stores those two
        // followed by two empty ones. A variable count keeps the list's length, cut at
        // kPluxMaxVariableCount.
        record.values = values;
        if (record.count > 0)
            record.values.resize(size_t(record.count));
        else if (record.values.size() > size_t(kPluxMaxVariableCount))
            record.values.resize(size_t(kPluxMaxVariableCount));
    }
    m_values.emplace(id, std::move(record));
    return true;
}

bool CPluxPropertySet::AddThrough(int32_t id, CPluxPropertySet* other)
{
    // A link to the set itself is refused because following it would lead straight back here.
    if (id < 0 || !other || other == this)
        return false;
    // The first link for an id wins, and a repeated call still returns true. Only the raw pointer
    // is kept, so the linked set must outlive this one or at least every use of the link.
    m_through.emplace(id, other);
    return true;
}

// Looks up one step only. The get and set methods below do not consult links, so following them is
// left to the caller.
CPluxPropertySet* CPluxPropertySet::FindThrough(int32_t id) const
{
    const auto found = m_through.find(id);
    return found == m_through.end() ? nullptr : found->second;
}

int32_t CPluxPropertySet::GetValue(int32_t id, int32_t index, int32_t type, SPluxValue* result)
{
    if (id < 0 || index < 0 || !result)
        return PluxStatusInvalidArgument;
    // The schema checks run before m_lock is taken, since schemas do not change once built.
    const SPluxPropertyDef* def = Definition(id);
    if (def) {
        if (type != def->type) {
            NvWarningF("Get property %d: value type mismatch!", id);
            return PluxStatusInvalidArgument;
        }
        if (!IsVariable(def->count) && index >= def->count) {
            NvWarningF("Get property %d: Index %d out of range!", id, index);
            return PluxStatusOutOfRange;
        }
        SPluxValue dynamic;
        // A computed value takes precedence over a stored one. It is asked for before locking
        // because std::shared_mutex is not recursive, so an override that read this same set would
        // otherwise lock it twice on one thread.
        if (DynamicValue(id, index, &dynamic)) {
            *result = dynamic;
            return PluxStatusOk;
        }
    } else if (m_owner) {
        NvWarningF("Get property %d: Unsupported property in object type %d!", id, OwnerKind());
        return PluxStatusUnsupported;
    }
    std::shared_lock<std::shared_mutex> lock(m_lock);
    const auto found = m_values.find(id);
    if (found != m_values.end()) {
        const SRecord& record = found->second;
        // With an owner, the schema has already checked type and index; without one, the record is
        // the only source of those rules.
        if (!m_owner) {
            if (type != record.type) {
                NvWarningF("Get ownerless property %d: value type mismatch!", id);
                return PluxStatusInvalidArgument;
            }
            if (!IsVariable(record.count) && index >= record.count) {
                NvWarningF("Get ownerless property %d: Index %d out of range!", id, index);
                return PluxStatusOutOfRange;
            }
        }
        // This is the check that bounds variable-count properties: with three values stored, index
        // 3 passes the count test above and is refused here.
        if (size_t(index) >= record.values.size()) {
            NvWarningF("Get property %d: Index %d out of range!", id, index);
            return PluxStatusOutOfRange;
        }
        *result = record.values[size_t(index)];
        return PluxStatusOk;
    }
    // Nothing is stored, so the schema answers. An index beyond the listed defaults, or a property
    // with none, gives an empty value and still reports success.
    if (def) {
        if (def->hasDefault) {
            if (def->count == 1) {
                *result = def->defaults.front();
                return PluxStatusOk;
            }
            if (size_t(index) < def->defaults.size()) {
                *result = def->defaults[size_t(index)];
                return PluxStatusOk;
            }
        }
        *result = SPluxValue();
        return PluxStatusOk;
    }
    NvWarningF("Get ownerless property %d: unset property!", id);
    return PluxStatusUnsupported;
}

int32_t CPluxPropertySet::GetValues(int32_t id, int32_t count, int32_t type, std::vector<SPluxValue>* results)
{
    if (id < 0 || count < 1 || !results)
        return PluxStatusInvalidArgument;
    // Clearing first means that a failure after this point leaves the caller with an empty list,
    // not with old contents.
    results->clear();
    const SPluxPropertyDef* def = Definition(id);
    if (def) {
        if (type != def->type) {
            NvWarningF("Get property %d array: value type mismatch!", id);
            return PluxStatusInvalidArgument;
        }
        if (!IsVariable(def->count) && def->count < count) {
            NvWarningF("Get property %d array: value count out of range!", id);
            return PluxStatusOutOfRange;
        }
        // Computed arrays are all or nothing: one index that cannot be computed drops the whole
        // attempt, and the stored values are used instead of a mixture.
        std::vector<SPluxValue> dynamic(static_cast<size_t>(count));
        bool all = true;
        for (int32_t i = 0; i < count && all; ++i)
            all = DynamicValue(id, i, &dynamic[size_t(i)]);
        if (all) {
            *results = std::move(dynamic);
            return PluxStatusOk;
        }
    } else if (m_owner) {
        NvWarningF("Get property %d array: Unsupported property in object type %d!", id, OwnerKind());
        return PluxStatusUnsupported;
    }
    std::shared_lock<std::shared_mutex> lock(m_lock);
    const auto found = m_values.find(id);
    if (found != m_values.end()) {
        const SRecord& record = found->second;
        if (!m_owner) {
            if (type != record.type) {
                NvWarningF("Get ownerless property %d array: value type mismatch!", id);
                return PluxStatusInvalidArgument;
            }
            if (!IsVariable(record.count) && record.count < count) {
                NvWarningF("Get ownerless property %d array: Value count out of range!", id);
                return PluxStatusOutOfRange;
            }
        }
        // A request for fewer values than are stored returns the leading ones; a request for more
        // fails without a partial result.
        if (record.values.size() < size_t(count)) {
            NvWarningF("Get property %d array: Value count out of range!", id);
            return PluxStatusOutOfRange;
        }
        results->assign(record.values.begin(), record.values.begin() + count);
        return PluxStatusOk;
    }
    if (def) {
        if (def->hasDefault) {
            if (def->count == 1) {
                results->assign(size_t(count), def->defaults.front());
                return PluxStatusOk;
            }
            // Unlike GetValue, which fills in an empty value past the listed defaults, an array
            // read fails if the defaults are too few.
            if (def->defaults.size() < size_t(count)) {
                NvWarningF("Get property %d array: Value count out of range!", id);
                return PluxStatusOutOfRange;
            }
            results->assign(def->defaults.begin(), def->defaults.begin() + count);
            return PluxStatusOk;
        }
        // With no default the caller still gets as many values as requested, each zero, null or
        // empty.
        results->assign(size_t(count), SPluxValue());
        return PluxStatusOk;
    }
    NvWarningF("Get ownerless property %d array: unset property!", id);
    return PluxStatusUnsupported;
}

int32_t CPluxPropertySet::SetValue(int32_t id, int32_t index, int32_t type, const SPluxValue& value)
{
    // The index is not checked here because a negative one is meaningful: on a variable-count
    // property it appends.
    if (id < 0 || type < 0 || type > 3)
        return PluxStatusInvalidArgument;
    const SPluxPropertyDef* def = Definition(id);
    if (def) {
        if (type != def->type) {
            NvWarningF("Set property %d: value type mismatch!", id);
            return PluxStatusInvalidArgument;
        }
        if (def->readOnly) {
            NvWarningF("Set property %d: read only property!", id);
            return PluxStatusUnsupported;
        }
        if (!IsVariable(def->count) && (index < 0 || index >= def->count)) {
            NvWarningF("Set property %d: Index %d out of range!", id, index);
            return PluxStatusOutOfRange;
        }
    } else if (m_owner) {
        NvWarningF("Set property %d: Unsupported property in object type %d!", id, OwnerKind());
        return PluxStatusUnsupported;
    }
    std::unique_lock<std::shared_mutex> lock(m_lock);
    auto found = m_values.find(id);
    // Owned sets skip this block since their schema has already decided type, access and range.
    if (found != m_values.end() && !m_owner) {
        const SRecord& record = found->second;
        if (type != record.type) {
            NvWarningF("Set ownerless property %d: value type mismatch!", id);
            return PluxStatusInvalidArgument;
        }
        if (record.readOnly) {
            NvWarningF("Set ownerless property %d: read only property!", id);
            return PluxStatusUnsupported;
        }
        if (!IsVariable(record.count) && (index < 0 || index >= record.count)) {
            NvWarningF("Set ownerless property %d: Index %d out of range!", id, index);
            return PluxStatusOutOfRange;
        }
    }
    // An ownerless id that has never been set gets a variable count, so its first write fixes the
    // type but not the length.
    const int32_t count = def ? def->count : (found != m_values.end() ? found->second.count : -1);
    if (IsVariable(count)) {
        const size_t present = found != m_values.end() ? found->second.values.size() : 0;
        // Works out the size the write would need before anything is changed. With two values
        // present, index -1 needs 3; index 65535 needs 65536, which is still allowed, and 65536 is
        // refused.
        const size_t target = index < 0 ? present + 1 : size_t(index) + 1;
        if (target > size_t(kPluxMaxVariableCount)) {
            NvWarningF("Set property %d: Index %d out of range!", id, index);
            return PluxStatusOutOfRange;
        }
    } else if (index < 0 || index >= count) {
        // Catches a negative index on a fixed-count property, where there is nothing to append to.
        NvWarningF("Set property %d: Index %d out of range!", id, index);
        return PluxStatusOutOfRange;
    }
    if (found == m_values.end()) {
        SRecord record;
        record.type = type;
        record.count = count;
        // The first write starts from the schema default so that the untouched elements keep it.
        // Setting index 2 of an unset colour maximum to 0.5 stores 1, 1, 0.5, 1. A fixed count
        // without defaults is filled up with empty values.
        if (def) {
            if (def->hasDefault)
                record.values = def->defaults;
            if (!IsVariable(count))
                record.values.resize(size_t(count));
        }
        found = m_values.emplace(id, std::move(record)).first;
    }
    SRecord& record = found->second;
    // An append turns the negative index into the new last position, and a write beyond the end
    // fills the gap with empty values: index 4 on two elements makes five, with 2 and 3 empty.
    if (IsVariable(record.count)) {
        if (index < 0) {
            index = int32_t(record.values.size());
            record.values.emplace_back();
        } else if (size_t(index) >= record.values.size()) {
            record.values.resize(size_t(index) + 1);
        }
    }
    SPluxValue& slot = record.values[size_t(index)];
    // The slot is emptied and then only the member of the property's type is copied, so stray
    // contents in the caller's other members are not stored.
    slot = SPluxValue();
    switch (record.type) {
    case PluxTypePointer: slot.pointer = value.pointer; break;
    case PluxTypeString: slot.text = value.text; break;
    case PluxTypeDouble: slot.number = value.number; break;
    default: slot.integer = value.integer; break;
    }
    return PluxStatusOk;
}

int32_t CPluxPropertySet::SetValues(int32_t id, int32_t count, int32_t type, const std::vector<SPluxValue>& values)
{
    if (id < 0 || type < 0 || type > 3)
        return PluxStatusInvalidArgument;
    // The count must equal the list's length exactly, which makes the indexing in the copy loop
    // below valid.
    if (count < 1 || size_t(count) != values.size()) {
        NvWarningF("Set property %d array: value count mismatch!", id);
        return PluxStatusInvalidArgument;
    }
    const SPluxPropertyDef* def = Definition(id);
    if (def) {
        if (type != def->type) {
            NvWarningF("Set property %d array: value type mismatch!", id);
            return PluxStatusInvalidArgument;
        }
        if (def->readOnly) {
            NvWarningF("Set property %d array: read only property!", id);
            return PluxStatusUnsupported;
        }
        if (!IsVariable(def->count) && def->count < count) {
            NvWarningF("Set property %d array: value count out of range!", id);
            return PluxStatusOutOfRange;
        }
    } else if (m_owner) {
        NvWarningF("Set property %d array: Unsupported property in object type %d!", id, OwnerKind());
        return PluxStatusUnsupported;
    }
    // Variable counts have no limit in the schema, so the cap is applied here, before the record
    // is created or resized.
    if (count > kPluxMaxVariableCount) {
        NvWarningF("Set property %d array: value count out of range!", id);
        return PluxStatusOutOfRange;
    }
    std::unique_lock<std::shared_mutex> lock(m_lock);
    auto found = m_values.find(id);
    if (found != m_values.end() && !m_owner) {
        const SRecord& record = found->second;
        if (type != record.type) {
            NvWarningF("Set ownerless property %d array: value type mismatch!", id);
            return PluxStatusInvalidArgument;
        }
        if (record.readOnly) {
            NvWarningF("Set ownerless property %d array: read only property!", id);
            return PluxStatusUnsupported;
        }
        if (!IsVariable(record.count) && record.count < count) {
            NvWarningF("Set property %d array: value count out of range!", id);
            return PluxStatusOutOfRange;
        }
    }
    // As in SetValue, a new record begins with the schema default, so an array shorter than a
    // fixed count leaves the remaining elements at their defaults.
    if (found == m_values.end()) {
        SRecord record;
        record.type = type;
        record.count = def ? def->count : -1;
        if (def) {
            if (def->hasDefault)
                record.values = def->defaults;
            if (!IsVariable(record.count))
                record.values.resize(size_t(record.count));
        }
        found = m_values.emplace(id, std::move(record)).first;
    }
    SRecord& record = found->second;
    // The record grows but does not shrink: writing three values over five replaces the first
    // three and keeps the last two. Call ResetValue first if the old tail must go.
    if (record.values.size() < size_t(count))
        record.values.resize(size_t(count));
    for (int32_t i = 0; i < count; ++i) {
        SPluxValue& slot = record.values[size_t(i)];
        slot = SPluxValue();
        const SPluxValue& v = values[size_t(i)];
        switch (record.type) {
        case PluxTypePointer: slot.pointer = v.pointer; break;
        case PluxTypeString: slot.text = v.text; break;
        case PluxTypeDouble: slot.number = v.number; break;
        default: slot.integer = v.integer; break;
        }
    }
    return PluxStatusOk;
}

int32_t CPluxPropertySet::ResetValue(int32_t id)
{
    if (id < 0)
        return PluxStatusInvalidArgument;
    const SPluxPropertyDef* def = Definition(id);
    // A read-only id gives PluxStatusInvalidArgument here, while the setters return
    // PluxStatusUnsupported for the same condition.
    if (def && def->readOnly) {
        NvWarningF("Reset property %d: read only property!", id);
        return PluxStatusInvalidArgument;
    }
    std::unique_lock<std::shared_mutex> lock(m_lock);
    auto found = m_values.find(id);
    // In an owned set the record is erased, so later reads see the schema default again. Resetting
    // an id that was never set also succeeds.
    if (def) {
        if (found != m_values.end())
            m_values.erase(found);
        return PluxStatusOk;
    }
    if (found == m_values.end()) {
        NvWarningF("Reset ownerless property %d: unset property!", id);
        return PluxStatusUnsupported;
    }
    // An ownerless record stays in place because it alone remembers the id's type and count. A
    // variable one becomes empty, and a fixed one keeps its length with every element emptied.
    SRecord& record = found->second;
    if (record.readOnly) {
        NvWarningF("Reset ownerless property %d: read only property!", id);
        return PluxStatusInvalidArgument;
    }
    if (IsVariable(record.count))
        record.values.clear();
    else
        std::fill(record.values.begin(), record.values.end(), SPluxValue());
    return PluxStatusOk;
}

int32_t CPluxPropertySet::GetCount(int32_t id, int32_t* result)
{
    if (!result)
        return PluxStatusInvalidArgument;
    {
        // The inner block limits the lock to the record lookup; the schema is consulted after it
        // is released.
        std::shared_lock<std::shared_mutex> lock(m_lock);
        const auto found = m_values.find(id);
        if (found != m_values.end()) {
            *result = int32_t(found->second.values.size());
            return PluxStatusOk;
        }
    }
    // With nothing stored, a fixed count is reported in full and a variable one as 0: an unset
    // colour default gives 4, an unset menu gives 0.
    if (const SPluxPropertyDef* def = Definition(id)) {
        *result = IsVariable(def->count) ? 0 : def->count;
        return PluxStatusOk;
    }
    *result = 0;
    // An id that is neither stored nor defined, including any negative one, sets the result to 0
    // as well as returning an error, so the output is not left unset.
    return PluxStatusInvalidArgument;
}
