/*
 * Builds the parameter set of one effect kind and answers queries on it. Init binds the engine
 * descriptor and then runs DefineParams, whose define calls look up engine ids, put parameters
 * into a hash-indexed table, menus into a map and changed defaults into a separate list. Queries
 * by name try the descriptor's own table first and then a table of builtin parameters shared by
 * the whole process. The free functions check and clamp values, and SetParamDefault depends on
 * them. Adding a parameter can move the table's entries, so pointers from the find methods may be
 * kept only once all definitions are made.
 */
#include "engine/project/nv_app_fx_desc.h"

#include "engine/foundation/nv_log.h"
#include "engine/foundation/nv_result.h"
#include "engine/project/nv_app_fx_instance.h"

#include <cmath>
#include <vector>

namespace {

// The minimum wins over the maximum when a definition has them the wrong way round; NaN stays NaN.
template <typename T> void ClampToRange(T& v, T minimum, T maximum)
{
    if (v < minimum)
        v = minimum;
    else if (v > maximum)
        v = maximum;
}

} // namespace

void NvClampFxParamValue(const SNvEffectParamDef& def, SNvFxParamVal* value)
{
    // The definition's type picks the payload member, and the value's own type is not looked at.
    // The caller must make sure the two agree, as SetParamDefault does, or the wrong member is
    // read and rewritten.
    switch (def.type) {
    case NV_FX_PARAM_TYPE_INT:
        ClampToRange(value->payload.intValue, def.value.intValue.minValue, def.value.intValue.maxValue);
        break;
    case NV_FX_PARAM_TYPE_FLOAT:
        ClampToRange(value->payload.floatValue, def.value.floatValue.minValue, def.value.floatValue.maxValue);
        break;
    case NV_FX_PARAM_TYPE_MENU: {
        int32_t& v = value->payload.menuIndex;
        const uint32_t count = def.value.menuValue.itemCount;
        // Negative indices are handled first, so the cast to unsigned below cannot turn one into a
        // huge number. With four items, -2 becomes 0 and 7 becomes 3; with no items the result is
        // 0, which keeps count - 1 from wrapping.
        if (v < 0)
            v = 0;
        else if (static_cast<uint32_t>(v) >= count)
            v = count > 0 ? static_cast<int32_t>(count - 1) : 0;
        break;
    }
    case NV_FX_PARAM_TYPE_BOOL:
        // A value built from raw bytes may hold any byte; a stored bool is 0 or 1.
        value->payload.bytes[0] = value->payload.bytes[0] != 0 ? 1 : 0;
        break;
    default:
        break;
    }
}

bool NvIsFxParamTextWithinLimit(const SNvFxParamVal& value)
{
    // The text is measured for string values only, and one of exactly the limit still passes.
    return value.type != NV_FX_PARAM_TYPE_STRING || value.text.size() <= kNvFxParamMaxStringLength;
}

bool NvIsFxParamValueFinite(const SNvFxParamVal& value)
{
    // How many components the value's type uses; the loop checks just those, so whatever lies in
    // the payload beyond them cannot fail the value.
    int floats = 0;
    switch (value.type) {
    case NV_FX_PARAM_TYPE_FLOAT:
        return std::isfinite(value.payload.floatValue);
    case NV_FX_PARAM_TYPE_COLOR:
        floats = 4;
        break;
    case NV_FX_PARAM_TYPE_POSITION2D:
        floats = 2;
        break;
    case NV_FX_PARAM_TYPE_POSITION3D:
        floats = 3;
        break;
    default:
        return true;
    }
    const float* f = value.type == NV_FX_PARAM_TYPE_COLOR ? value.payload.color : value.payload.position;
    for (int i = 0; i < floats; ++i) {
        if (!std::isfinite(f[i]))
            return false;
    }
    return true;
}

CNvAppFxDesc::CNvAppFxDesc() = default;

CNvAppFxDesc::~CNvAppFxDesc() = default;

bool CNvAppFxDesc::Init(INvEffectDescriptor* engineDescriptor)
{
    // Nothing is changed on a null descriptor, so a refused Init leaves the object as it was.
    if (!engineDescriptor)
        return false;
    // Must come before DefineParams: the define calls resolve their ids through this pointer, and
    // while it is null every engine id counts as invalid.
    m_engineDescriptor = CNvComPtr<INvEffectDescriptor>(engineDescriptor);
    DefineParams();
    // Set after DefineParams, so look-ups made while the descriptor defines its own parameters do
    // not yet see the builtin ones.
    m_hasBuiltinParams = true;
    // The builtin parameters are the same for every descriptor: they are found in one shared
    // table behind the descriptor's own (a parameter of the same name defined by the descriptor
    // wins), not copied into each of the catalogue's descriptors.
    return true;
}

namespace {

struct SBuiltinParam
{
    CNvByteArray name;
    SNvAppFxParamDesc desc;
};

// Made once: every descriptor of the catalogue carries these, and copying their implicitly shared
// names and labels costs no allocation.
std::vector<SBuiltinParam> MakeBuiltinParams()
{
    auto floatDef = [](int32_t id, double def, double min, double max) {
        SNvEffectParamDef d;
        d.id = id;
        d.type = NV_FX_PARAM_TYPE_FLOAT;
        d.value.floatValue = {def, min, max};
        return d;
    };
    auto boolDef = [](int32_t id) {
        SNvEffectParamDef d;
        d.id = id;
        d.type = NV_FX_PARAM_TYPE_BOOL;
        // The builtin switches start off.
        d.value.boolValue = 0;
        return d;
    };
    auto stringDef = [](int32_t id, int32_t kind) {
        SNvEffectParamDef d;
        d.id = id;
        d.type = NV_FX_PARAM_TYPE_STRING;
        d.value.stringKind = kind;
        return d;
    };
    // Region data is an object, so it gets neither a range nor a default value here.
    SNvEffectParamDef regionData;
    regionData.id = NV_FX_PARAM_ID_REGION_DATA;
    regionData.type = NV_FX_PARAM_TYPE_ARBITRARY_DATA;
    SNvEffectParamDef coordinateSystem;
    coordinateSystem.id = NV_FX_PARAM_ID_REGION_COORDINATE_SYSTEM_TYPE;
    coordinateSystem.type = NV_FX_PARAM_TYPE_INT;
    coordinateSystem.value.intValue = {0, 0, 1};

    std::vector<SBuiltinParam> params;
    // The name serves as the label too, as in the member function of the same name.
    auto DefineCustomParam = [&params](const char* name, const SNvEffectParamDef& def) {
        params.push_back(
            SBuiltinParam{CNvByteArray(name), SNvAppFxParamDesc{CNvString::fromUtf8(name), def}});
    };
    DefineCustomParam(NV_FX_PARAM_FILTER_INTENSITY, floatDef(NV_FX_PARAM_ID_FILTER_INTENSITY, 1.0, 0.0, 1.0));
    DefineCustomParam(NV_FX_PARAM_REGION_DATA, regionData);
    DefineCustomParam(NV_FX_PARAM_ENABLE_REGION, boolDef(NV_FX_PARAM_ID_ENABLE_REGION));
    DefineCustomParam(NV_FX_PARAM_REVERSE_REGION, boolDef(NV_FX_PARAM_ID_REVERSE_REGION));
    DefineCustomParam(NV_FX_PARAM_IGNORE_REGION_BACKGROUND, boolDef(NV_FX_PARAM_ID_IGNORE_REGION_BACKGROUND));
    // Starts at 5 and ranges from 0 to 1000.
    DefineCustomParam(NV_FX_PARAM_REGION_FEATHER_WIDTH,
                      floatDef(NV_FX_PARAM_ID_REGION_FEATHER_WIDTH, 5.0, 0.0, 1000.0));
    DefineCustomParam(NV_FX_PARAM_REGION_COORDINATE_SYSTEM_TYPE, coordinateSystem);
    DefineCustomParam(
        NV_FX_PARAM_REGION_STORYBOARD_DESCRIPTION,
        stringDef(NV_FX_PARAM_ID_REGION_STORYBOARD_DESCRIPTION, NV_EFFECT_STRING_KIND_DESCRIPTION));
    DefineCustomParam(
        NV_FX_PARAM_REGION_STORYBOARD_RESOURCE_DIR,
        stringDef(NV_FX_PARAM_ID_REGION_STORYBOARD_RESOURCE_DIR, NV_EFFECT_STRING_KIND_FOLDER_PATH));
    return params;
}

} // namespace

const CNvAppFxDesc::CParamTable& CNvAppFxDesc::BuiltinParams()
{
    // A function-local static is built on first use, and the language makes other threads wait
    // until it is complete. After that the table is only read, so it needs no lock.
    static const CParamTable table = [] {
        CParamTable t;
        // The loop keeps the returned vector alive until it ends, and the table copies what it
        // needs from each element.
        for (const SBuiltinParam& param : MakeBuiltinParams())
            t.InsertIfAbsent(param.name, param.desc.label, param.desc.def);
        return t;
    }();
    return table;
}

const CNvAppFxDesc::CParamTable::SEntry* CNvAppFxDesc::FindParamEntry(const CNvByteArray& name) const
{
    const CParamTable::SEntry* own = m_params.Find(name);
    // A null own entry is returned as it is while the builtin parameters are not enabled;
    // otherwise the shared table decides. An own entry hides the builtin one of the same name.
    return own || !m_hasBuiltinParams ? own : BuiltinParams().Find(name);
}

CNvAppFxInstance* CNvAppFxDesc::CreateInstance()
{
    return new CNvAppFxInstance(this);
}

CNvString CNvAppFxDesc::GetAuxiliaryFilePath(CNvAppFxInstance* /*instance*/, int32_t /*index*/) const
{
    return CNvString();
}

void CNvAppFxDesc::OnParamValueChanged(const CNvByteArray& /*name*/, const SNvFxParamVal& /*value*/,
                                       CNvMap<CNvByteArray, SNvFxParamVal>* /*furtherChanges*/) const
{
}

void CNvAppFxDesc::ApplyExtraSettings(CNvAppFxInstance* /*instance*/, INvEffectSettings* /*settings*/) const
{
}

const SNvEffectParamDef* CNvAppFxDesc::EngineParamDef(int32_t id) const
{
    // Null before Init as well as for an id the engine descriptor does not know; callers treat
    // both as an invalid id.
    return m_engineDescriptor ? m_engineDescriptor->GetParamDef(id) : nullptr;
}

bool CNvAppFxDesc::DefineParam(const CNvByteArray& name, const CNvString& label, int32_t id,
                               const SNvFxParamVal* defaultValue)
{
    if (name.isEmpty())
        return false;
    const SNvEffectParamDef* def = EngineParamDef(id);
    if (!def) {
        NvError() << "Invalid effect parameter id " << id << " for " << GetName();
        return false;
    }
    // The default is recorded before the parameter is inserted, so a refused default leaves the
    // name undefined.
    if (defaultValue && !SetParamDefault(id, *defaultValue, false))
        return false;
    // A name that is already defined keeps its first definition, and the call still returns true.
    InsertParamIfAbsent(name, label, *def);
    return true;
}

void CNvAppFxDesc::InsertParamIfAbsent(const CNvByteArray& name, const CNvString& label,
                                       const SNvEffectParamDef& def)
{
    m_params.InsertIfAbsent(name, label, def);
}

namespace {

// Most descriptors hold the nine builtin parameters and a few of their own; the first array stays
// below the allocator's large-request size.
constexpr size_t kFirstParamCount = 8;
constexpr size_t kFirstIndexSlots = 16; // a power of two, at least twice the count

} // namespace

void CNvAppFxDesc::CParamTable::Reindex(size_t slotCount)
{
    m_index.assign(slotCount, -1);
    // The slot count is a power of two, so masking the hash gives the same slot as a modulo would.
    // For 16 slots the mask is 15, and a hash of 35 lands in slot 3.
    const size_t mask = slotCount - 1;
    for (size_t i = 0; i < m_entries.size(); ++i) {
        size_t at = m_entries[i].hash & mask;
        // Linear probing: a taken slot passes the entry on to the next one, wrapping at the end.
        // It stops because the index always has more slots than entries.
        while (m_index[at] >= 0)
            at = (at + 1) & mask;
        m_index[at] = static_cast<int32_t>(i);
    }
}

void CNvAppFxDesc::CParamTable::InsertIfAbsent(const CNvByteArray& name, const CNvString& label,
                                               const SNvEffectParamDef& def)
{
    // One look-up: the entry is made in place only when the name is new.
    if (m_index.empty()) {
        // The index is created with the first insertion, so an empty index also means an empty
        // table, which Find relies on.
        m_entries.reserve(kFirstParamCount);
        Reindex(kFirstIndexSlots);
    }
    // Find must hash with the same seed, since the hash stored here is what both compare and what
    // Reindex places entries by.
    const uint32_t hash = qHash(name, 0);
    const size_t mask = m_index.size() - 1;
    size_t at = hash & mask;
    // Ends at a free slot when the name is new, and that slot is kept for the insertion below.
    // Hashes are compared first, so names are compared only when their hashes match.
    for (; m_index[at] >= 0; at = (at + 1) & mask) {
        const SEntry& entry = m_entries[size_t(m_index[at])];
        if (entry.hash == hash && entry.name == name)
            return;
    }
    m_entries.emplace_back(name, label, def, hash);
    // Keeps the index at most half full. Eight entries fit in 16 slots, while the ninth gives 18 >
    // 16 and doubles the index to 32. The new entry is already in the array by then, so Reindex
    // places it too; the slot found above is valid only for the old size.
    if (2 * m_entries.size() > m_index.size())
        Reindex(2 * m_index.size());
    else
        m_index[at] = static_cast<int32_t>(m_entries.size() - 1);
}

const CNvAppFxDesc::CParamTable::SEntry* CNvAppFxDesc::CParamTable::Find(const CNvByteArray& name) const
{
    // Without this check the mask of an empty index would wrap to all ones and the loop would read
    // past the array.
    if (m_index.empty())
        return nullptr;
    const uint32_t hash = qHash(name, 0);
    const size_t mask = m_index.size() - 1;
    // The first free slot proves the name is absent, because insertion would have used it. Entries
    // are never removed, so no gap can break a probe chain.
    for (size_t at = hash & mask; m_index[at] >= 0; at = (at + 1) & mask) {
        const SEntry& entry = m_entries[size_t(m_index[at])];
        if (entry.hash == hash && entry.name == name)
            return &entry;
    }
    return nullptr;
}

bool CNvAppFxDesc::DefineCustomParam(const CNvByteArray& name, const SNvEffectParamDef& def)
{
    if (name.isEmpty())
        return false;
    // Unlike DefineParam this asks the engine descriptor nothing: the caller's definition is
    // stored as given, under a label equal to the name.
    InsertParamIfAbsent(name, CNvString::fromUtf8(name), def);
    return true;
}

namespace {

CNvList<SNvAppFxMenuItem> ReadMenuItems(const char* const* items, uint32_t count)
{
    CNvList<SNvAppFxMenuItem> list;
    list.reserve(int(count));
    for (uint32_t i = 0; i < count; ++i) {
        // Pairs lie flat in the array, so item 2 has its id at position 4 and its text at position
        // 5. A null id becomes an empty one.
        const char* id = items[2 * i];
        const char* text = items[2 * i + 1];
        list.append(
            SNvAppFxMenuItem{CNvByteArray(id ? id : ""), text ? CNvString::fromUtf8(text) : CNvString()});
    }
    return list;
}

} // namespace

bool CNvAppFxDesc::DefineMenu(const CNvByteArray& name, const CNvString& label, int32_t id,
                              const char* const* items, int32_t itemPairCount, int32_t defaultIndex)
{
    if (name.isEmpty() || !items)
        return false;
    // Menu names are unique per descriptor. This and the checks down to the item count run before
    // anything is stored.
    if (m_menus.contains(name)) {
        NvError() << "Menu id " << name << " has already been defined for " << GetName();
        return false;
    }
    const SNvEffectParamDef* def = EngineParamDef(id);
    if (!def) {
        NvError() << "Invalid effect parameter id " << id << " for " << GetName();
        return false;
    }
    if (def->type != NV_FX_PARAM_TYPE_MENU)
        return false;
    const int32_t count = static_cast<int32_t>(def->value.menuValue.itemCount);
    // A negative index passes on purpose: it asks for the engine's own default.
    if (defaultIndex >= count) {
        NvError() << "Default menu item index of " << id << "for " << GetName() << "out of range!";
        return false;
    }
    if (itemPairCount < count) {
        NvError() << "Menu " << name << " for " << GetName() << " lists " << itemPairCount << " items of "
                  << count << "!";
        return false;
    }
    if (!DefineParam(name, label, id))
        return false;

    SNvAppFxMenuDesc menu;
    menu.name = name;
    menu.label = label;
    menu.id = id;
    menu.items = ReadMenuItems(items, def->value.menuValue.itemCount);
    // With an engine default of 1, a defaultIndex of -1 chooses item 1 and records nothing, while
    // 2 chooses item 2 and adds an entry to the defaults list. The stored parameter definition
    // keeps the engine's default either way.
    const int32_t engineDefault = static_cast<int32_t>(def->value.menuValue.defaultIndex);
    int32_t chosen = engineDefault;
    if (defaultIndex >= 0) {
        chosen = defaultIndex;
        if (defaultIndex != engineDefault && !SetParamDefault(id, SNvFxParamVal::Menu(defaultIndex), false))
            return false;
    }
    if (chosen < 0 || chosen >= menu.items.size())
        return false; // an engine definition whose default lies past its items: refuse rather than read past
                      // them
    menu.defaultIndex = chosen;
    menu.defaultItemId = menu.items.at(chosen).id;
    m_menus.insert(name, menu);
    return true;
}

bool CNvAppFxDesc::DefineMenuParam(const CNvByteArray& name, const SNvEffectParamDef* def,
                                   const char* const* items)
{
    // The length of the item array is not passed in, so the caller must supply as many pairs as
    // the definition's item count says.
    if (name.isEmpty() || !def || !items)
        return false;
    // The default item is read from the item array: a default at or past the count, or no items at
    // all, would read past it.
    if (def->type != NV_FX_PARAM_TYPE_MENU || def->value.menuValue.itemCount == 0 ||
        def->value.menuValue.defaultIndex >= def->value.menuValue.itemCount) {
        NvError() << "Default menu item index of " << def->id << "for " << GetName() << "out of range!";
        return false;
    }
    if (!DefineCustomParam(name, *def))
        return false;
    SNvAppFxMenuDesc menu;
    menu.name = name;
    menu.label = CNvString::fromUtf8(name);
    menu.id = def->id;
    menu.items = ReadMenuItems(items, def->value.menuValue.itemCount);
    menu.defaultIndex = static_cast<int32_t>(def->value.menuValue.defaultIndex);
    menu.defaultItemId = menu.items.at(menu.defaultIndex).id;
    m_menus.insert(name, menu);
    return true;
}

bool CNvAppFxDesc::SetParamDefault(int32_t id, const SNvFxParamVal& value, bool aspectSpecific)
{
    const SNvEffectParamDef* def = EngineParamDef(id);
    if (!def) {
        NvError() << "Invalid effect parameter id(" << id << ") for " << GetName();
        return false;
    }
    // Must precede the clamp below, which picks the payload member by the definition's type.
    if (value.type != def->type) {
        NvError() << "Parameter type mismatch for " << GetName();
        return false;
    }
    if (value.type == NV_FX_PARAM_TYPE_ARBITRARY_DATA)
        return false;
    // A NaN passes both range comparisons unchanged: refuse what cannot be a default.
    if (!NvIsFxParamValueFinite(value)) {
        NvError() << "Non-finite parameter default for " << GetName();
        return false;
    }
    SNvAppFxParamDefault entry;
    entry.id = id;
    entry.value = value;
    // Clamps the copy, so the caller's value stays as it was. For a range of 0 to 1, a default of
    // 1.5 is stored as 1.
    NvClampFxParamValue(*def, &entry.value);
    // The flag is dropped for anything but a string, since only a string can name a file.
    entry.aspectSpecific = aspectSpecific && value.type == NV_FX_PARAM_TYPE_STRING;
    m_defaults.append(entry);
    return true;
}

const SNvAppFxParamDefault* CNvAppFxDesc::FindDefault(int32_t id) const
{
    // SetParamDefault appends without replacing, so of two entries for one id the earlier is
    // found.
    for (const SNvAppFxParamDefault& entry : m_defaults) {
        if (entry.id == id)
            return &entry;
    }
    return nullptr;
}

bool CNvAppFxDesc::GetParamDesc(const CNvByteArray& name, SNvAppFxParamInfo* info) const
{
    if (name.isEmpty() || !info)
        return false;
    const CParamTable::SEntry* entry = FindParamEntry(name);
    if (!entry)
        return false;
    // The name is handed out as a pointer into the table entry, while label and definition are
    // copies. On failure the output is left untouched.
    info->name = entry->name.constData();
    info->label = entry->desc.label;
    info->def = entry->desc.def;
    return true;
}

void CNvAppFxDesc::GetParamList(CNvList<SNvAppFxParamInfo>* list) const
{
    if (!list)
        return;
    const CParamTable& builtin = BuiltinParams();
    // An upper bound: hidden or disabled builtin parameters are counted here but skipped below.
    list->reserve(list->size() + int(m_params.Entries().size() + builtin.Entries().size()));
    for (const CParamTable::SEntry& entry : m_params.Entries())
        list->append(SNvAppFxParamInfo{entry.name.constData(), entry.desc.label, entry.desc.def});
    for (const CParamTable::SEntry& entry : builtin.Entries()) {
        // A builtin parameter that the descriptor defines itself was listed above and must not
        // appear twice.
        if (m_hasBuiltinParams && !m_params.Find(entry.name))
            list->append(SNvAppFxParamInfo{entry.name.constData(), entry.desc.label, entry.desc.def});
    }
}

bool CNvAppFxDesc::GetMenuDesc(const CNvByteArray& name, SNvAppFxMenuInfo* info) const
{
    if (name.isEmpty() || !info)
        return false;
    const auto it = m_menus.constFind(name);
    if (it == m_menus.constEnd())
        return false;
    // Points at the map's own key, not at a temporary copy, so it stays usable after this call.
    info->name = it.key().constData();
    info->label = it->label;
    info->items = it->items;
    info->defaultItemId = it->defaultItemId;
    return true;
}

const SNvAppFxParamDesc* CNvAppFxDesc::FindParamDesc(const CNvByteArray& name) const
{
    const CParamTable::SEntry* entry = FindParamEntry(name);
    return entry ? &entry->desc : nullptr;
}

const SNvAppFxMenuDesc* CNvAppFxDesc::FindMenuDesc(const CNvByteArray& name) const
{
    const auto it = m_menus.constFind(name);
    return it != m_menus.constEnd() ? &*it : nullptr;
}

bool CNvAppFxDesc::GetEffectDescriptor(INvEffectDescriptor** descriptor) const
{
    if (!descriptor)
        return false;
    // Copying the smart pointer adds a reference, and Detach gives it to the caller without
    // releasing it. Before Init the output is set to null and the result is false.
    CNvComPtr<INvEffectDescriptor> copy = m_engineDescriptor;
    *descriptor = copy.Detach();
    return *descriptor != nullptr;
}

bool CNvAppFxDesc::GetEffectName(CNvByteArray* name) const
{
    if (!name || !m_engineDescriptor)
        return false;
    SNvEffectInfo info;
    // The name is written only after the engine descriptor has answered, so a failure leaves the
    // caller's value alone.
    if (NV_FAILED(m_engineDescriptor->GetEffectInfo(&info)))
        return false;
    *name = info.name;
    return true;
}
