// The property suite: the C functions a plug-in calls on property-set handles. Each checks its
// handle and pointers, follows through links for reads and hands the work to CPluxPropertySet.

#include "engine/plugins/plux_property_set.h"

namespace {

// Links are set by the host only, never in a loop; the bound guards against a mistake anyway.
constexpr int kMaxThroughDepth = 8;

// Strings handed to a plug-in live in its calling thread's buffer until that thread's next
// successful string read.
thread_local std::vector<CNvByteArray> t_stringResults;

// Finds the set that a read of this id really goes to. Starting from the handle's own set, it asks
// FindThrough for the next one and stops at the first set without a link for the id. A pin
// instance's name, for example, is linked to its descriptor, so it is read from the descriptor's
// set. A handle that resolves to nothing gives null, while a chain longer than the bound gives the
// set reached after eight links.
CPluxPropertySet* ReadTarget(PluxPropertySetHandle handle, int32_t id)
{
    CPluxPropertySet* set = CPluxPropertySet::FromHandle(handle);
    for (int depth = 0; set && depth < kMaxThroughDepth; ++depth) {
        CPluxPropertySet* next = set->FindThrough(id);
        if (!next)
            break;
        set = next;
    }
    return set;
}

// Uses FromHandle rather than ReadTarget: a write is handed to the very set the handle names, not
// to a set it links to, which other objects may be reading through as well.
int32_t SetOne(PluxPropertySetHandle handle, int32_t id, int32_t index, int32_t type, const SPluxValue& value)
{
    CPluxPropertySet* set = CPluxPropertySet::FromHandle(handle);
    if (!set || id < 0)
        return PluxStatusInvalidArgument;
    return set->SetValue(id, index, type, value);
}

// Takes count apart from the vector because the two can differ: SetArray passes a count below 1
// together with an empty vector and leaves the verdict to SetValues.
int32_t SetMany(PluxPropertySetHandle handle, int32_t id, int32_t count, int32_t type,
                const std::vector<SPluxValue>& values)
{
    CPluxPropertySet* set = CPluxPropertySet::FromHandle(handle);
    if (!set || id < 0)
        return PluxStatusInvalidArgument;
    return set->SetValues(id, count, type, values);
}

int32_t GetOne(PluxPropertySetHandle handle, int32_t id, int32_t index, int32_t type, SPluxValue* value)
{
    CPluxPropertySet* set = ReadTarget(handle, id);
    // The link walk has already run when id is tested, so FindThrough is also asked about negative
    // ids.
    if (!set || id < 0)
        return PluxStatusInvalidArgument;
    return set->GetValue(id, index, type, value);
}

int32_t GetMany(PluxPropertySetHandle handle, int32_t id, int32_t count, int32_t type, std::vector<SPluxValue>* values)
{
    CPluxPropertySet* set = ReadTarget(handle, id);
    if (!set || id < 0)
        return PluxStatusInvalidArgument;
    return set->GetValues(id, count, type, values);
}

// Sane upper bound for the arrays a plug-in hands in: past it the count is refused before any read
// of the plug-in's memory.
bool ArrayCountOk(int32_t count)
{
    return count >= 1 && count <= kPluxMaxVariableCount;
}

int32_t setPointer(PluxPropertySetHandle set, int32_t id, int32_t index, void* value)
{
    return SetOne(set, id, index, PluxTypePointer, SPluxValue::Pointer(value));
}

int32_t setString(PluxPropertySetHandle set, int32_t id, int32_t index, const char* value)
{
    // A null string is not refused. It is written as a default-constructed CNvByteArray, so the
    // set never sees the null pointer.
    return SetOne(set, id, index, PluxTypeString, SPluxValue::String(value ? CNvByteArray(value) : CNvByteArray()));
}

int32_t setDouble(PluxPropertySetHandle set, int32_t id, int32_t index, double value)
{
    return SetOne(set, id, index, PluxTypeDouble, SPluxValue::Double(value));
}

int32_t setInt(PluxPropertySetHandle set, int32_t id, int32_t index, int32_t value)
{
    return SetOne(set, id, index, PluxTypeInt, SPluxValue::Int(value));
}

// Common body of the array setters. Each passes its property type and a small function that wraps
// one raw element as an SPluxValue. The whole array is wrapped first and handed over in a single
// SetMany call.
template <typename T, typename Wrap>
int32_t SetArray(PluxPropertySetHandle set, int32_t id, int32_t count, const T* values, int32_t type, Wrap wrap)
{
    // The handle and id are tested here although SetMany tests them again. Without this, a bad
    // handle with an oversized count would be reported as out of range instead of as an invalid
    // argument.
    if (!values || !CPluxPropertySet::FromHandle(set) || id < 0)
        return PluxStatusInvalidArgument;
    // Zero and negative counts go to the set with no values, so the status is the set's own and no
    // element of the plug-in's array is read. This must come before size_t(count) below, where -1
    // would become a huge number.
    if (count < 1)
        return SetMany(set, id, count, type, {});
    if (!ArrayCountOk(count))
        return PluxStatusOutOfRange;
    std::vector<SPluxValue> wrapped;
    wrapped.reserve(size_t(count));
    for (int32_t i = 0; i < count; ++i)
        wrapped.push_back(wrap(values[i]));
    return SetMany(set, id, count, type, wrapped);
}

int32_t setPointerArray(PluxPropertySetHandle set, int32_t id, int32_t count, void* const* values)
{
    return SetArray(set, id, count, values, PluxTypePointer, [](void* p) { return SPluxValue::Pointer(p); });
}

int32_t setStringArray(PluxPropertySetHandle set, int32_t id, int32_t count, const char* const* values)
{
    // A null element becomes a default-constructed CNvByteArray, as in setString; only a null
    // array pointer is refused.
    return SetArray(set, id, count, values, PluxTypeString,
                    [](const char* s) { return SPluxValue::String(s ? CNvByteArray(s) : CNvByteArray()); });
}

int32_t setDoubleArray(PluxPropertySetHandle set, int32_t id, int32_t count, const double* values)
{
    return SetArray(set, id, count, values, PluxTypeDouble, [](double d) { return SPluxValue::Double(d); });
}

int32_t setIntArray(PluxPropertySetHandle set, int32_t id, int32_t count, const int32_t* values)
{
    return SetArray(set, id, count, values, PluxTypeInt, [](int32_t i) { return SPluxValue::Int(i); });
}

// Like the other single-value getters, it reads into a local value and copies it out only on
// PluxStatusOk, so the plug-in's variable keeps its old content when the read fails.
int32_t getPointer(PluxPropertySetHandle set, int32_t id, int32_t index, void** value)
{
    if (!value)
        return PluxStatusInvalidArgument;
    SPluxValue v;
    const int32_t status = GetOne(set, id, index, PluxTypePointer, &v);
    if (status == PluxStatusOk)
        *value = v.pointer;
    return status;
}

int32_t getString(PluxPropertySetHandle set, int32_t id, int32_t index, const char** value)
{
    if (!value)
        return PluxStatusInvalidArgument;
    SPluxValue v;
    const int32_t status = GetOne(set, id, index, PluxTypeString, &v);
    if (status == PluxStatusOk) {
        // The text is copied into the thread's buffer because v dies on return. Clearing also ends
        // the life of strings from an earlier getString or getStringArray on this thread; it waits
        // for a successful status so that a failed read leaves those strings usable.
        t_stringResults.clear();
        t_stringResults.push_back(v.text);
        *value = t_stringResults.back().constData();
    }
    return status;
}

int32_t getDouble(PluxPropertySetHandle set, int32_t id, int32_t index, double* value)
{
    if (!value)
        return PluxStatusInvalidArgument;
    SPluxValue v;
    const int32_t status = GetOne(set, id, index, PluxTypeDouble, &v);
    if (status == PluxStatusOk)
        *value = v.number;
    return status;
}

int32_t getInt(PluxPropertySetHandle set, int32_t id, int32_t index, int32_t* value)
{
    if (!value)
        return PluxStatusInvalidArgument;
    SPluxValue v;
    const int32_t status = GetOne(set, id, index, PluxTypeInt, &v);
    if (status == PluxStatusOk)
        *value = v.integer;
    return status;
}

// Common body of the array getters for plain values; strings need a buffer and have their own
// function.
template <typename T, typename Unwrap>
int32_t GetArray(PluxPropertySetHandle set, int32_t id, int32_t count, T* values, int32_t type, Unwrap unwrap)
{
    if (!values)
        return PluxStatusInvalidArgument;
    std::vector<SPluxValue> got;
    const int32_t status = GetMany(set, id, count, type, &got);
    // Elements are copied only if the set returned exactly count values, so neither got nor the
    // plug-in's array is overrun. A negative count cannot match, since size_t(count) is then
    // enormous.
    if (status == PluxStatusOk && got.size() == size_t(count))
        for (int32_t i = 0; i < count; ++i)
            values[i] = unwrap(got[size_t(i)]);
    return status;
}

int32_t getPointerArray(PluxPropertySetHandle set, int32_t id, int32_t count, void** values)
{
    return GetArray(set, id, count, values, PluxTypePointer, [](const SPluxValue& v) { return v.pointer; });
}

int32_t getStringArray(PluxPropertySetHandle set, int32_t id, int32_t count, const char** values)
{
    if (!values)
        return PluxStatusInvalidArgument;
    std::vector<SPluxValue> got;
    const int32_t status = GetMany(set, id, count, PluxTypeString, &got);
    if (status != PluxStatusOk || got.size() != size_t(count))
        return status;
    t_stringResults.clear();
    t_stringResults.reserve(got.size());
    for (const SPluxValue& v : got)
        t_stringResults.push_back(v.text);
    // Pointers are taken in a second pass, once the buffer holds all its strings. They must point
    // into the buffer and not into got, which is destroyed on return.
    for (int32_t i = 0; i < count; ++i)
        values[i] = t_stringResults[size_t(i)].constData();
    return status;
}

int32_t getDoubleArray(PluxPropertySetHandle set, int32_t id, int32_t count, double* values)
{
    return GetArray(set, id, count, values, PluxTypeDouble, [](const SPluxValue& v) { return v.number; });
}

int32_t getIntArray(PluxPropertySetHandle set, int32_t id, int32_t count, int32_t* values)
{
    return GetArray(set, id, count, values, PluxTypeInt, [](const SPluxValue& v) { return v.integer; });
}

// Acts on the handle's own set, like the setters, and does not follow links.
int32_t reset(PluxPropertySetHandle handle, int32_t id)
{
    CPluxPropertySet* set = CPluxPropertySet::FromHandle(handle);
    if (!set || id < 0)
        return PluxStatusInvalidArgument;
    return set->ResetValue(id);
}

// Counts are looked up through links, as values are, so a count and a later array read of the same
// id address the same set.
int32_t getCount(PluxPropertySetHandle handle, int32_t id, int32_t* count)
{
    CPluxPropertySet* set = ReadTarget(handle, id);
    if (!set || !count || id < 0)
        return PluxStatusInvalidArgument;
    return set->GetCount(id, count);
}

// Entries are matched to the table's members by position. A single getter and its array form have
// the same signature, as with getInt and getIntArray, so swapping them would still compile.
const PluxPropertySuite kSuite = {
    &setPointer,      &setString,      &setDouble,       &setInt,         &setPointerArray, &setStringArray,
    &setDoubleArray,  &setIntArray,    &getPointer,      &getString,      &getDouble,       &getInt,
    &getPointerArray, &getStringArray, &getDoubleArray,  &getIntArray,    &reset,           &getCount,
};

} // namespace

const PluxPropertySuite* PluxPropertySuiteTable()
{
    return &kSuite;
}
