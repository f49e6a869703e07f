/*
 * Stores an effect's parameter values by id and converts between the type a caller uses and the
 * type the effect's definition declares. A setter looks up the definition through DefToSet,
 * converts in one of the Store helpers and ends in StoreValue, which limits the value and writes
 * it to m_values. A getter looks up the same definition, takes the stored value or the default
 * from ReadValue and converts it on the way out. Arrays take a separate path: they have no
 * definition record, only an element type the descriptor gives for the id, and they live in their
 * own tables.
 */
#include "engine/effects/nv_effect_settings.h"

#include "engine/foundation/nv_log.h"
#include "engine/foundation/nv_result.h"
#include "engine/foundation/nv_rounding.h"

#include <algorithm>
#include <cmath>
#include <limits>

// ReadValue calls this for each read of an id that was never set, so defaults are built on demand
// and never enter m_values. The type is stamped even when the switch copies nothing.
SNvFxParamVal SNvEffectParamDef::DefaultValue() const
{
    SNvFxParamVal v(type);
    switch (type) {
    // The pointer is shared, not the object cloned: all readers of the default get the same
    // object.
    case NV_FX_PARAM_TYPE_ARBITRARY_DATA:
        v.data = defaultObject;
        break;
    case NV_FX_PARAM_TYPE_INT:
        v.payload.intValue = value.intValue.defaultValue;
        break;
    case NV_FX_PARAM_TYPE_FLOAT:
        v.payload.floatValue = value.floatValue.defaultValue;
        break;
    case NV_FX_PARAM_TYPE_BOOL:
        v.payload.boolValue = value.boolValue != 0;
        break;
    case NV_FX_PARAM_TYPE_MENU:
        v.payload.menuIndex = static_cast<int32_t>(value.menuValue.defaultIndex);
        break;
    case NV_FX_PARAM_TYPE_STRING:
        v.text = defaultText;
        break;
    case NV_FX_PARAM_TYPE_COLOR:
        std::memcpy(v.payload.color, value.color, sizeof(value.color));
        break;
    case NV_FX_PARAM_TYPE_POSITION2D:
        // Only x and y belong to a 2D default, so the third float of the definition is not carried
        // over.
        std::memcpy(v.payload.position, value.position, 2 * sizeof(float));
        break;
    case NV_FX_PARAM_TYPE_POSITION3D:
        std::memcpy(v.payload.position, value.position, 3 * sizeof(float));
        break;
    default:
        break;
    }
    return v;
}

// The times start at the smallest 64-bit value, so settings that never had SetTimes called can be
// told from a render at time 0.
CNvEffectSettings::CNvEffectSettings(INvEffectDescriptor* descriptor)
    : m_currentTime(std::numeric_limits<int64_t>::min()), m_startTime(std::numeric_limits<int64_t>::min()),
      m_endTime(std::numeric_limits<int64_t>::min()), m_descriptor(descriptor)
{
}

CNvEffectSettings::~CNvEffectSettings() = default;

NvResult CNvEffectSettings::NonDelegatingQueryInterface(const SNvGuid& iid, void** out)
{
    if (!out)
        return NV_E_NULL_POINTER;
    if (iid == IID_INvEffectSettings)
        return GetInterface(static_cast<INvEffectSettings*>(this), out);
    return CNvLightUnknown::NonDelegatingQueryInterface(iid, out);
}

NvResult CNvEffectSettings::GetEffectDescriptor(INvEffectDescriptor** descriptor)
{
    return NvCopyEffectDescriptor(m_descriptor, descriptor);
}

// The times are kept as given, with no check that start comes before end or that current lies
// between them.
NvResult CNvEffectSettings::SetTimes(int64_t current, int64_t start, int64_t end)
{
    m_currentTime = current;
    m_startTime = start;
    m_endTime = end;
    return NV_NOERROR;
}

// Each out-pointer may be null, so a caller can ask for just the times it needs.
NvResult CNvEffectSettings::GetTimes(int64_t* current, int64_t* start, int64_t* end)
{
    if (current)
        *current = m_currentTime;
    if (start)
        *start = m_startTime;
    if (end)
        *end = m_endTime;
    return NV_NOERROR;
}

void CNvEffectSettings::SetExpressionVariables(CNvFxArbitraryData* variables)
{
    // Assigning drops the reference to the previous object. GetExpressionVariables hands out a
    // pointer without adding a reference, so one fetched earlier must not be used after this call
    // unless the caller holds its own.
    m_expressionVariables = CNvComPtr<CNvFxArbitraryData>(variables);
}

void CNvEffectSettings::SetRegionData(CNvFxArbitraryData* data)
{
    m_regionData = CNvComPtr<CNvFxArbitraryData>(data);
}

void CNvEffectSettings::GetRegionData(CNvFxArbitraryData** data)
{
    if (!data)
        return;
    // The local copy takes its own reference and Detach passes that one to the caller, who must
    // release it; the member keeps its own.
    CNvComPtr<CNvFxArbitraryData> copy = m_regionData;
    *data = copy.Detach();
}

// Returns a copy, so later sets do not change what a caller already holds. A stored value hides
// the default even when the two are equal.
SNvFxParamVal CNvEffectSettings::ReadValue(const SNvEffectParamDef& def) const
{
    const auto it = m_values.constFind(def.id);
    return it != m_values.constEnd() ? *it : def.DefaultValue();
}

void CNvEffectSettings::StoreValue(const SNvEffectParamDef& def, SNvFxParamVal value)
{
    // The Store helpers fill only the payload and leave the type to this line, so whatever is in
    // m_values carries its definition's type.
    value.type = def.type;
    switch (def.type) {
    case NV_FX_PARAM_TYPE_INT:
        // Only the maximum is enforced: effects read below-minimum values as they were written.
        if (value.payload.intValue > def.value.intValue.maxValue)
            value.payload.intValue = def.value.intValue.maxValue;
        break;
    case NV_FX_PARAM_TYPE_FLOAT:
        // With a maximum of 1.0, 1.5 is stored as 1.0 while -3.0 stays -3.0. NaN fails the
        // comparison and is stored unchanged, which is why rendering code reads through
        // NvReadFloatParam.
        if (value.payload.floatValue > def.value.floatValue.maxValue)
            value.payload.floatValue = def.value.floatValue.maxValue;
        break;
    case NV_FX_PARAM_TYPE_MENU:
        // The unsigned comparison catches negative indices as well: with 3 items, both 7 and -1
        // become 2, the last item. Callers that want a negative number to mean the first item must
        // raise it to 0 beforehand, as StoreInt and StoreFloat do.
        if (static_cast<uint32_t>(value.payload.menuIndex) >= def.value.menuValue.itemCount)
            value.payload.menuIndex = static_cast<int32_t>(def.value.menuValue.itemCount) - 1;
        break;
    default:
        break;
    }
    auto it = m_values.find(def.id);
    if (it != m_values.end())
        *it = std::move(value);
    else
        m_values.insert(def.id, std::move(value));
}

// Converts an integer to the definition's type before StoreValue limits it. Definitions with no
// numeric reading, such as strings, colours and positions, ignore the call and keep their earlier
// value.
void CNvEffectSettings::StoreInt(const SNvEffectParamDef& def, int32_t value)
{
    SNvFxParamVal v;
    switch (def.type) {
    case NV_FX_PARAM_TYPE_INT:
        v.payload.intValue = value;
        break;
    case NV_FX_PARAM_TYPE_FLOAT:
        v.payload.floatValue = value;
        break;
    case NV_FX_PARAM_TYPE_BOOL:
        v.payload.boolValue = value != 0;
        break;
    case NV_FX_PARAM_TYPE_MENU:
        // Raised to 0 here because StoreValue compares unsigned and would turn -1 into the last
        // item instead of the first.
        v.payload.menuIndex = value < 0 ? 0 : value;
        break;
    default:
        return;
    }
    StoreValue(def, std::move(v));
}

// Follows the same pattern as StoreInt, but whole-number targets are rounded first, and the
// maximum is then applied to the rounded number.
void CNvEffectSettings::StoreFloat(const SNvEffectParamDef& def, double value)
{
    SNvFxParamVal v;
    switch (def.type) {
    case NV_FX_PARAM_TYPE_INT:
        v.payload.intValue = NvRoundSaturating<int32_t>(value);
        break;
    case NV_FX_PARAM_TYPE_FLOAT:
        v.payload.floatValue = value;
        break;
    case NV_FX_PARAM_TYPE_BOOL:
        v.payload.boolValue = value != 0.0; // NaN counts as true
        break;
    case NV_FX_PARAM_TYPE_MENU: {
        const int32_t index = NvRoundSaturating<int32_t>(value);
        // A negative rounded index selects the first item, matching StoreInt.
        v.payload.menuIndex = index < 0 ? 0 : index;
        break;
    }
    default:
        return;
    }
    StoreValue(def, std::move(v));
}

// Menu definitions are left out on purpose of the switch: a bool set on a menu is ignored, just as
// GetBoolParam reads a menu as false.
void CNvEffectSettings::StoreBool(const SNvEffectParamDef& def, bool value)
{
    SNvFxParamVal v;
    switch (def.type) {
    case NV_FX_PARAM_TYPE_INT:
        v.payload.intValue = value ? 1 : 0;
        break;
    case NV_FX_PARAM_TYPE_FLOAT:
        v.payload.floatValue = value ? 1.0 : 0.0;
        break;
    case NV_FX_PARAM_TYPE_BOOL:
        v.payload.boolValue = value;
        break;
    default:
        return;
    }
    StoreValue(def, std::move(v));
}

// Bool definitions ignore a menu index, and GetMenuParam likewise reads them as 0.
void CNvEffectSettings::StoreMenu(const SNvEffectParamDef& def, uint32_t index)
{
    SNvFxParamVal v;
    switch (def.type) {
    case NV_FX_PARAM_TYPE_INT:
        v.payload.intValue = static_cast<int32_t>(index);
        break;
    case NV_FX_PARAM_TYPE_FLOAT:
        v.payload.floatValue = static_cast<double>(index);
        break;
    case NV_FX_PARAM_TYPE_MENU:
        // An index above the int32 range turns negative here, but StoreValue casts it back to
        // unsigned and so still picks the last item.
        v.payload.menuIndex = static_cast<int32_t>(index);
        break;
    default:
        return;
    }
    StoreValue(def, std::move(v));
}

const SNvEffectParamDef* CNvEffectSettings::DefToSet(int32_t id) const
{
    const SNvEffectParamDef* def = Def(id);
    // NoteUnknownParamId records the id as a side effect, so it has to stay last in the condition
    // and run only for ids that really lack a definition. Getters use Def instead and stay silent
    // about unknown ids.
    if (!def && m_descriptor && m_descriptor->NoteUnknownParamId(id)) {
        SNvEffectInfo info;
        m_descriptor->GetEffectInfo(&info);
        NvError() << "Invalid parameter id(" << id << ") for '" << info.name;
    }
    return def;
}

// No conversion from the record's type takes place, unlike in SetIntParam or SetFloatParam: the
// caller must have filled the payload member that matches the definition. An integer written to
// the payload of a float definition would be read as the bits of a double.
void CNvEffectSettings::SetParamValue(int32_t id, const SNvFxParamVal& value)
{
    const SNvEffectParamDef* def = DefToSet(id);
    if (!def)
        return;
    switch (def->type) {
    case NV_FX_PARAM_TYPE_ARBITRARY_DATA:
    case NV_FX_PARAM_TYPE_STRING:
    case NV_FX_PARAM_TYPE_COLOR:
    case NV_FX_PARAM_TYPE_POSITION3D: {
        // Only the part the definition uses is copied, so an object or text left in the caller's
        // record is not kept alive by the settings.
        SNvFxParamVal v;
        if (def->type == NV_FX_PARAM_TYPE_ARBITRARY_DATA)
            v.data = value.data;
        else if (def->type == NV_FX_PARAM_TYPE_STRING)
            v.text = value.text;
        else
            v.payload = value.payload;
        StoreValue(*def, std::move(v));
        break;
    }
    case NV_FX_PARAM_TYPE_POSITION2D: {
        // The third coordinate of the caller's payload is dropped, since a 2D definition has no
        // use for it.
        SNvFxParamVal v;
        v.payload.position[0] = value.payload.position[0];
        v.payload.position[1] = value.payload.position[1];
        StoreValue(*def, std::move(v));
        break;
    }
    case NV_FX_PARAM_TYPE_INT:
        StoreInt(*def, value.payload.intValue);
        break;
    case NV_FX_PARAM_TYPE_FLOAT:
        StoreFloat(*def, value.payload.floatValue);
        break;
    case NV_FX_PARAM_TYPE_BOOL:
        // Testing the raw byte makes any non-zero value true, without reading a bool that might
        // hold something other than 0 or 1.
        StoreBool(*def, value.payload.bytes[0] != 0);
        break;
    case NV_FX_PARAM_TYPE_MENU:
        // A negative index becomes a huge unsigned one here and ends as the last item, whereas
        // SetIntParam with the same number selects the first.
        StoreMenu(*def, static_cast<uint32_t>(value.payload.menuIndex));
        break;
    default:
        break;
    }
}

// True means that the id is defined, not that it was set: a default is returned the same way. For
// an unknown id only the type field is changed, and the rest of the record keeps its old content.
bool CNvEffectSettings::GetParamValue(int32_t id, SNvFxParamVal* value)
{
    if (!value)
        return false;
    const SNvEffectParamDef* def = Def(id);
    if (!def) {
        value->type = NV_FX_PARAM_TYPE_NONE;
        return false;
    }
    *value = ReadValue(*def);
    return true;
}

void CNvEffectSettings::SetObjectParam(int32_t id, CNvFxArbitraryData* object)
{
    // DefToSet comes first, so an unknown id is logged; an id defined with another type is ignored
    // without a message.
    const SNvEffectParamDef* def = DefToSet(id);
    if (!def || def->type != NV_FX_PARAM_TYPE_ARBITRARY_DATA)
        return;
    StoreValue(*def, SNvFxParamVal::ArbitraryData(object));
}

void CNvEffectSettings::GetObjectParam(int32_t id, CNvFxArbitraryData** object)
{
    if (!object)
        return;
    *object = nullptr;
    // The caller's pointer is already null at this point, so each early return leaves a defined
    // result.
    const SNvEffectParamDef* def = Def(id);
    if (!def || def->type != NV_FX_PARAM_TYPE_ARBITRARY_DATA)
        return;
    // The copy holds its own reference, and detaching it hands that reference to the caller while
    // the stored value or default keeps its own.
    SNvFxParamVal v = ReadValue(*def);
    *object = v.data.Detach();
}

void CNvEffectSettings::SetIntParam(int32_t id, int32_t value)
{
    if (const SNvEffectParamDef* def = DefToSet(id))
        StoreInt(*def, value);
}

// Reads across types, so an integer can be asked of a float, bool or menu definition. Unknown ids
// and types without a numeric reading give 0, which a caller cannot tell from a real 0.
int32_t CNvEffectSettings::GetIntParam(int32_t id)
{
    const SNvEffectParamDef* def = Def(id);
    if (!def)
        return 0;
    const SNvFxParamVal v = ReadValue(*def);
    switch (def->type) {
    case NV_FX_PARAM_TYPE_INT:
        return v.payload.intValue;
    case NV_FX_PARAM_TYPE_FLOAT:
        return NvRoundSaturating<int32_t>(v.payload.floatValue);
    case NV_FX_PARAM_TYPE_BOOL:
        return v.payload.boolValue ? 1 : 0;
    case NV_FX_PARAM_TYPE_MENU:
        return v.payload.menuIndex;
    default:
        return 0;
    }
}

void CNvEffectSettings::SetFloatParam(int32_t id, double value)
{
    if (const SNvEffectParamDef* def = DefToSet(id))
        StoreFloat(*def, value);
}

double CNvEffectSettings::GetFloatParam(int32_t id)
{
    const SNvEffectParamDef* def = Def(id);
    if (!def)
        return 0.0;
    const SNvFxParamVal v = ReadValue(*def);
    switch (def->type) {
    case NV_FX_PARAM_TYPE_INT:
        // A value below the declared minimum comes back as it was written, so callers that need
        // the range must clamp it themselves.
        return v.payload.intValue;
    case NV_FX_PARAM_TYPE_FLOAT:
        return v.payload.floatValue;
    case NV_FX_PARAM_TYPE_BOOL:
        return v.payload.boolValue ? 1.0 : 0.0;
    case NV_FX_PARAM_TYPE_MENU:
        // Going through unsigned keeps the result equal to what GetMenuParam returns for the same
        // index.
        return static_cast<double>(static_cast<uint32_t>(v.payload.menuIndex));
    default:
        return 0.0;
    }
}

void CNvEffectSettings::SetBoolParam(int32_t id, bool value)
{
    if (const SNvEffectParamDef* def = DefToSet(id))
        StoreBool(*def, value);
}

bool CNvEffectSettings::GetBoolParam(int32_t id)
{
    const SNvEffectParamDef* def = Def(id);
    if (!def)
        return false;
    const SNvFxParamVal v = ReadValue(*def);
    switch (def->type) {
    case NV_FX_PARAM_TYPE_INT:
        return v.payload.intValue != 0;
    case NV_FX_PARAM_TYPE_FLOAT:
        return v.payload.floatValue != 0.0; // NaN counts as true
    case NV_FX_PARAM_TYPE_BOOL:
        return v.payload.boolValue;
    // Menus also land here, as do strings, colours, positions and objects.
    default:
        return false;
    }
}

void CNvEffectSettings::SetMenuParam(int32_t id, uint32_t index)
{
    if (const SNvEffectParamDef* def = DefToSet(id))
        StoreMenu(*def, index);
}

uint32_t CNvEffectSettings::GetMenuParam(int32_t id)
{
    const SNvEffectParamDef* def = Def(id);
    if (!def)
        return 0;
    const SNvFxParamVal v = ReadValue(*def);
    switch (def->type) {
    // Integers may have been stored below their minimum, so a negative one is read as index 0
    // instead of wrapping to a huge unsigned number. An integer of -2 gives 0, and 5 gives 5; no
    // item count is applied, as the definition is not a menu.
    case NV_FX_PARAM_TYPE_INT:
        return v.payload.intValue < 0 ? 0u : static_cast<uint32_t>(v.payload.intValue);
    case NV_FX_PARAM_TYPE_FLOAT: {
        const int32_t index = NvRoundSaturating<int32_t>(v.payload.floatValue);
        return index < 0 ? 0u : static_cast<uint32_t>(index);
    }
    case NV_FX_PARAM_TYPE_MENU:
        return static_cast<uint32_t>(v.payload.menuIndex);
    default:
        return 0;
    }
}

void CNvEffectSettings::SetStringParam(int32_t id, const CNvString& text)
{
    const SNvEffectParamDef* def = DefToSet(id);
    // Text is never parsed into numbers: any definition other than a string leaves the settings
    // unchanged.
    if (def && def->type == NV_FX_PARAM_TYPE_STRING)
        StoreValue(*def, SNvFxParamVal::String(text));
}

CNvString CNvEffectSettings::GetStringParam(int32_t id)
{
    const SNvEffectParamDef* def = Def(id);
    if (!def || def->type != NV_FX_PARAM_TYPE_STRING)
        return CNvString();
    return ReadValue(*def).text;
}

// Components are stored without limits, including NaN; NvReadColorParam brings them into 0 to 1
// when an effect reads them.
void CNvEffectSettings::SetColorParam(int32_t id, float r, float g, float b, float a)
{
    const SNvEffectParamDef* def = DefToSet(id);
    if (def && def->type == NV_FX_PARAM_TYPE_COLOR)
        StoreValue(*def, SNvFxParamVal::Color(r, g, b, a));
}

void CNvEffectSettings::GetColorParam(int32_t id, float color[4])
{
    if (!color)
        return;
    const SNvEffectParamDef* def = Def(id);
    if (!def || def->type != NV_FX_PARAM_TYPE_COLOR) {
        // Zeros overwrite whatever the caller had placed in the array, so values filled in
        // beforehand do not survive an unknown id or a definition of another type.
        color[0] = color[1] = color[2] = color[3] = 0.0f;
        return;
    }
    const SNvFxParamVal v = ReadValue(*def);
    std::memcpy(color, v.payload.color, 4 * sizeof(float));
}

// Both public position setters meet here, so a point can be set in either form: a 2D definition
// drops z.
void CNvEffectSettings::StorePosition(int32_t id, float x, float y, float z)
{
    const SNvEffectParamDef* def = DefToSet(id);
    if (!def)
        return;
    if (def->type == NV_FX_PARAM_TYPE_POSITION2D)
        StoreValue(*def, SNvFxParamVal::Position2D(x, y));
    else if (def->type == NV_FX_PARAM_TYPE_POSITION3D)
        StoreValue(*def, SNvFxParamVal::Position3D(x, y, z));
}

void CNvEffectSettings::ReadPosition(int32_t id, float* position, int dimensions) const
{
    // Clearing first means that an unknown id, or one that is not a position, reads as the origin.
    // The pointer must not be null; both callers check it.
    std::fill_n(position, dimensions, 0.0f);
    const SNvEffectParamDef* def = Def(id);
    if (!def || (def->type != NV_FX_PARAM_TYPE_POSITION2D && def->type != NV_FX_PARAM_TYPE_POSITION3D))
        return;
    const SNvFxParamVal v = ReadValue(*def);
    // A 2D value has no z to give: a 3D reader keeps 0 there.
    const int stored = def->type == NV_FX_PARAM_TYPE_POSITION3D ? 3 : 2;
    // The smaller count protects both sides: a 2D reader of a 3D value gets x and y without a
    // write past its two floats, and a 3D reader of a 2D value gets min(3, 2) = 2 coordinates.
    std::copy_n(v.payload.position, std::min(dimensions, stored), position);
}

void CNvEffectSettings::SetPosition2DParam(int32_t id, float x, float y)
{
    // A 3D definition takes the point on the z = 0 plane.
    StorePosition(id, x, y, 0.0f);
}

void CNvEffectSettings::GetPosition2DParam(int32_t id, float position[2])
{
    if (position)
        ReadPosition(id, position, 2);
}

void CNvEffectSettings::SetPosition3DParam(int32_t id, float x, float y, float z)
{
    StorePosition(id, x, y, z);
}

void CNvEffectSettings::GetPosition3DParam(int32_t id, float position[3])
{
    if (position)
        ReadPosition(id, position, 3);
}

namespace {

// The int and float arrays share their storage rules; only the element type differs.
template <typename T>
void StoreArray(CNvHash<int32_t, CNvVector<T>>& arrays, int32_t id, const T* values, int32_t count)
{
    // Null values are accepted only with a count of 0, which stores an empty array. A refused call
    // leaves the earlier array in place.
    if (count < 0 || (!values && count != 0))
        return;
    // The new array replaces the old one whole, whatever their lengths. The empty case is built
    // separately so that no range is formed from a null pointer.
    arrays.insert(id, count ? CNvVector<T>(values, values + count) : CNvVector<T>());
}

// The stored array of an id, or null when none was set.
template <typename T>
const CNvVector<T>* FindArray(const CNvHash<int32_t, CNvVector<T>>& arrays, int32_t id)
{
    // The result points into the table, so it must be used before the next set changes the table.
    // An array stored empty gives a non-null pointer, unlike an id never set.
    const auto it = arrays.constFind(id);
    return it != arrays.constEnd() ? &*it : nullptr;
}

template <typename T>
int32_t ArraySize(const CNvHash<int32_t, CNvVector<T>>& arrays, int32_t id)
{
    const CNvVector<T>* array = FindArray(arrays, id);
    // An id never set and an array stored empty both count 0 elements.
    return array ? array->size() : 0;
}

// An element of the array; a missing array counts as empty, and an index outside it is reported.
template <typename T>
T ArrayElement(const CNvVector<T>* array, int32_t index)
{
    // The null test must come first, since the size is read through the pointer.
    if (!array || index < 0 || index >= array->size()) {
        NvError() << "Index " << index << " out of bound!";
        return T(0);
    }
    return array->at(index);
}

} // namespace

void CNvEffectSettings::SetIntArray(int32_t id, const int32_t* values, int32_t count)
{
    // Arrays are checked against the descriptor's array type, not through DefToSet, so a wrong id
    // or element type is ignored without being logged.
    if (ArrayType(id) == NV_EFFECT_ARRAY_PARAM_INT)
        StoreArray(m_intArrays, id, values, count);
}

int32_t CNvEffectSettings::GetIntArrayCount(int32_t id)
{
    return ArrayType(id) == NV_EFFECT_ARRAY_PARAM_INT ? ArraySize(m_intArrays, id) : 0;
}

int32_t CNvEffectSettings::GetIntArrayElement(int32_t id, int32_t index)
{
    if (ArrayType(id) != NV_EFFECT_ARRAY_PARAM_INT)
        return 0;
    // The lookup result goes on unchecked because ArrayElement accepts null; reading an array that
    // was never set is therefore reported as out of bounds.
    return ArrayElement(FindArray(m_intArrays, id), index);
}

void CNvEffectSettings::SetFloatArray(int32_t id, const float* values, int32_t count)
{
    if (ArrayType(id) == NV_EFFECT_ARRAY_PARAM_FLOAT)
        StoreArray(m_floatArrays, id, values, count);
}

int32_t CNvEffectSettings::GetFloatArrayCount(int32_t id)
{
    return ArrayType(id) == NV_EFFECT_ARRAY_PARAM_FLOAT ? ArraySize(m_floatArrays, id) : 0;
}

float CNvEffectSettings::GetFloatArrayElement(int32_t id, int32_t index)
{
    if (ArrayType(id) != NV_EFFECT_ARRAY_PARAM_FLOAT)
        return 0.0f;
    const CNvVector<float>* array = FindArray(m_floatArrays, id);
    // Unlike an int array, a float array never set reads as 0 without a report.
    if (!array)
        return 0.0f;
    // An array stored empty still gets here, so reading it is reported, unlike one never set.
    return ArrayElement(array, index);
}

// Copies all of the range or nothing: whenever it returns false, the caller's buffer is untouched.
// A count of 0 also gives false, but without a report.
bool CNvEffectSettings::GetFloatArrayRange(int32_t id, int32_t first, int32_t count, float* values)
{
    if (ArrayType(id) != NV_EFFECT_ARRAY_PARAM_FLOAT || count == 0 || !values)
        return false;
    const CNvVector<float>* array = FindArray(m_floatArrays, id);
    if (!array)
        return false;
    const int64_t n = array->size();
    // The sum is formed in 64 bits so that a large count cannot overflow and slip past the test.
    // With 5 elements, first 3 and count 2 reach exactly 5 and pass, while count 3 reaches 6 and
    // is refused.
    if (first < 0 || count < 0 || first >= n || int64_t(first) + count > n) {
        NvError() << "Float array range out of bound!";
        return false;
    }
    std::memcpy(values, array->constData() + first, size_t(count) * sizeof(float));
    return true;
}
