/*
 * Holds the description of an effect: its parameters, input limits and flags, and the descriptors
 * of its sub-effects. Initialize fills the tables by calling the derived class's DefineParams,
 * whose Define calls check their arguments and pass valid entries to AddDefinition or
 * AddArrayParam, and then resolves sub-effect names through the installed lookup function.
 * Afterwards the tables are only read, which lets the getters work without a lock; the set of
 * reported unknown ids has its own mutex. Settings and contexts for the effect are also created
 * here.
 */
#include "engine/effects/nv_base_effect_descriptor.h"

#include "engine/effects/nv_effect_context.h"
#include "engine/effects/nv_effect_settings.h"
#include "engine/foundation/nv_log.h"
#include "engine/foundation/nv_result.h"

#include <atomic>
#include <mutex>
#include <unordered_set>

namespace {

// Each kind of effect has its own slot. The release store in the setter pairs with the acquire
// load in Initialize, so a thread that sees the function also sees what was set up before it was
// installed.
std::atomic<NvEffectDescriptorLookup> g_videoLookup{nullptr};
std::atomic<NvEffectDescriptorLookup> g_audioLookup{nullptr};

} // namespace

NvResult NvCopyEffectDescriptor(const CNvComPtr<INvEffectDescriptor>& held, INvEffectDescriptor** descriptor)
{
    if (!descriptor)
        return NV_E_NULL_POINTER;
    // Copying the smart pointer adds a reference and Detach passes exactly that one to the caller,
    // while `held` keeps its own.
    CNvComPtr<INvEffectDescriptor> copy = held;
    *descriptor = copy.Detach();
    return NV_NOERROR;
}

void NvSetEffectDescriptorLookup(bool video, NvEffectDescriptorLookup lookup)
{
    (video ? g_videoLookup : g_audioLookup).store(lookup, std::memory_order_release);
}

// Defined here rather than in the header, which therefore needs neither the mutex nor the set. The
// destructor has to be defined below this point, because unique_ptr needs the complete type to
// delete it.
struct CNvBaseEffectDescriptor::SUnknownIds
{
    std::mutex mutex;
    std::unordered_set<int32_t> ids;
};

CNvBaseEffectDescriptor::CNvBaseEffectDescriptor(const CNvByteArray& name)
    : m_name(name), m_unknownIds(std::make_unique<SUnknownIds>())
{
}

CNvBaseEffectDescriptor::~CNvBaseEffectDescriptor() = default;

void CNvBaseEffectDescriptor::Initialize(bool video)
{
    m_video = video;
    // DefineParams is virtual, so this work cannot move into the constructor: the derived override
    // would not be reached from there.
    DefineParams();
    if (!HasSubEffects())
        return;

    CNvList<CNvByteArray> names;
    GetSubEffectNames(&names);
    // The function is loaded once for all names, so a lookup has to be installed before the
    // descriptors that need it are initialized.
    const NvEffectDescriptorLookup lookup =
        (video ? g_videoLookup : g_audioLookup).load(std::memory_order_acquire);
    for (const CNvByteArray& name : names) {
        INvEffectDescriptor* sub = nullptr;
        // An unresolved sub-effect is logged and skipped. The descriptor stays usable, and
        // GetNamedObject later yields null for that name.
        if (!lookup || NV_FAILED(lookup(name, &sub)) || !sub) {
            NvError() << "Failed to create effect descriptor: " << name;
            continue;
        }
        // Adopt takes over the reference that the lookup returned without adding another. If the
        // name is already present, the first object stays and this one is released at the end of
        // the iteration.
        CNvComPtr<INvUnknown> held = CNvComPtr<INvUnknown>::Adopt(static_cast<INvUnknown*>(sub));
        if (!m_namedObjects.contains(name))
            m_namedObjects.insert(name, held);
    }
}

NvResult CNvBaseEffectDescriptor::NonDelegatingQueryInterface(const SNvGuid& iid, void** out)
{
    if (!out)
        return NV_E_NULL_POINTER;
    if (iid == IID_INvEffectDescriptor)
        return GetInterface(static_cast<INvEffectDescriptor*>(this), out);
    return CNvLightUnknown::NonDelegatingQueryInterface(iid, out);
}

NvResult CNvBaseEffectDescriptor::GetEffectInfo(SNvEffectInfo* info)
{
    if (!info)
        return NV_E_NULL_POINTER;
    info->name = m_name;
    // Flags, limits and the progress id come from virtual hooks on each call.
    // CNvBaseAudioEffect::Init keeps a copy, so these hooks should give constant answers.
    info->flags = GetEffectFlags();
    info->minInputCount = GetMinInputCount();
    info->maxInputCount = GetMaxInputCount();
    info->progressParamId = GetProgressParamId();
    return NV_NOERROR;
}

NvResult CNvBaseEffectDescriptor::CreateEffectSettings(INvEffectSettings** settings)
{
    if (!settings)
        return NV_E_NULL_POINTER;
    *settings = new CNvEffectSettings(this); // the construction reference goes to the caller
    return NV_NOERROR;
}

NvResult CNvBaseEffectDescriptor::CloneEffectSettings(INvEffectSettings* source, INvEffectSettings** settings)
{
    if (!source || !settings)
        return NV_E_NULL_POINTER;
    CNvEffectSettings* copy = new CNvEffectSettings(this);
    // The engine's own settings class can copy its values in one step; a different implementation
    // can only be queried through the interface.
    if (auto* known = dynamic_cast<CNvEffectSettings*>(source)) {
        copy->CopyValuesFrom(*known);
    } else {
        // Another implementation: copy what it answers for each of our definitions.
        for (const auto& def : m_defList) {
            SNvFxParamVal value;
            // A parameter the source cannot answer is skipped, so the copy keeps the value it was
            // constructed with.
            if (source->GetParamValue(def->id, &value))
                copy->SetParamValue(def->id, value);
        }
    }
    *settings = copy;
    return NV_NOERROR;
}

NvResult CNvBaseEffectDescriptor::CreateEffectContext(uint8_t flag, INvEffectContext** context)
{
    if (!context)
        return NV_E_NULL_POINTER;
    CNvBaseEffectContext* made = nullptr;
    // On failure *context is left untouched, which is why CNvBaseAudioEffect::CreateEffectContext
    // clears it before calling.
    const NvResult result = MakeEffectContext(&made);
    if (NV_FAILED(result))
        return result;
    // A hook that reports success without making a context is turned into NV_E_FAIL, so success
    // means a usable pointer.
    if (!made)
        return NV_E_FAIL;
    made->SetCreationFlag(flag);
    *context = made;
    return NV_NOERROR;
}

NvResult CNvBaseEffectDescriptor::MakeEffectContext(CNvBaseEffectContext** /*context*/)
{
    return NV_E_NOT_IMPLEMENTED;
}

const SNvEffectParamDef* CNvBaseEffectDescriptor::GetParamDef(int32_t id)
{
    // The result is null for an unknown id. Otherwise it points into storage owned by this
    // descriptor and must not be used after the descriptor is gone.
    return m_defMap.value(id, nullptr);
}

bool CNvBaseEffectDescriptor::NoteUnknownParamId(int32_t id)
{
    std::lock_guard<std::mutex> lock(m_unknownIds->mutex);
    // The second member of the insert result is true only for a new id: 42 gives true the first
    // time and false from then on, so a caller can report each id once.
    return m_unknownIds->ids.insert(id).second;
}

void CNvBaseEffectDescriptor::GetParamDefs(CNvVector<const SNvEffectParamDef*>* defs)
{
    if (!defs)
        return;
    defs->clear();
    defs->reserve(int(m_defList.size()));
    // The list follows definition order and includes repeated ids, so two definitions of id 5 both
    // appear here while GetParamDef(5) returns the first.
    for (const auto& def : m_defList)
        defs->append(def.get());
}

int32_t CNvBaseEffectDescriptor::GetArrayParamType(int32_t id)
{
    return m_arrayParams.value(id, NV_EFFECT_ARRAY_PARAM_NONE);
}

void CNvBaseEffectDescriptor::GetNamedObject(const CNvByteArray& name, INvUnknown** object)
{
    if (!object)
        return;
    const auto it = m_namedObjects.constFind(name);
    // An unknown name gives a null object; a known one comes with a reference that the caller must
    // release.
    CNvComPtr<INvUnknown> found = it != m_namedObjects.constEnd() ? *it : CNvComPtr<INvUnknown>();
    *object = found.Detach();
}

void CNvBaseEffectDescriptor::AddDefinition(std::unique_ptr<SNvEffectParamDef> def)
{
    // The map keeps a plain pointer to the definition. It stays valid when the vector grows,
    // because only the unique_ptr moves and not the object, but the map entry must be made before
    // std::move empties `def`.
    if (!m_defMap.contains(def->id))
        m_defMap.insert(def->id, def.get());
    m_defList.push_back(std::move(def));
}

void CNvBaseEffectDescriptor::AddArrayParam(int32_t id, int32_t arrayType)
{
    // Array parameters use negative ids and the other parameters positive ones, so the two tables
    // cannot collide; 0 is refused by both.
    if (id >= 0 || m_arrayParams.contains(id))
        return;
    m_arrayParams.insert(id, arrayType);
}

namespace {

std::unique_ptr<SNvEffectParamDef> NewDef(int32_t id, int32_t type)
{
    auto def = std::make_unique<SNvEffectParamDef>();
    def->id = id;
    def->type = type;
    return def;
}

} // namespace

void CNvBaseEffectDescriptor::DefineObjectParam(int32_t id, CNvFxArbitraryData* defaultObject)
{
    if (id <= 0)
        return;
    auto def = NewDef(id, NV_FX_PARAM_TYPE_ARBITRARY_DATA);
    def->defaultObject = CNvComPtr<CNvFxArbitraryData>(defaultObject);
    AddDefinition(std::move(def));
}

void CNvBaseEffectDescriptor::DefineIntParam(int32_t id, int32_t defaultValue, int32_t minValue,
                                             int32_t maxValue)
{
    // Both limits are inclusive: a default of 100 fits the range 0 to 100, while 101 drops the
    // whole definition instead of being clamped.
    if (id <= 0 || maxValue < minValue || defaultValue < minValue || defaultValue > maxValue)
        return;
    auto def = NewDef(id, NV_FX_PARAM_TYPE_INT);
    def->value.intValue = {defaultValue, minValue, maxValue};
    AddDefinition(std::move(def));
}

void CNvBaseEffectDescriptor::DefineFloatParam(int32_t id, double defaultValue, double minValue,
                                               double maxValue)
{
    // Written so that a NaN anywhere refuses the definition.
    if (id <= 0 || !(minValue <= maxValue) || !(defaultValue >= minValue) || !(defaultValue <= maxValue))
        return;
    auto def = NewDef(id, NV_FX_PARAM_TYPE_FLOAT);
    def->value.floatValue = {defaultValue, minValue, maxValue};
    AddDefinition(std::move(def));
}

void CNvBaseEffectDescriptor::DefineBoolParam(int32_t id, bool defaultValue)
{
    if (id <= 0)
        return;
    auto def = NewDef(id, NV_FX_PARAM_TYPE_BOOL);
    def->value.boolValue = defaultValue ? 1 : 0;
    AddDefinition(std::move(def));
}

void CNvBaseEffectDescriptor::DefineMenuParam(int32_t id, uint32_t defaultIndex, uint32_t itemCount)
{
    // Indices start at zero, so three items allow defaults 0 to 2.
    if (id <= 0 || itemCount == 0 || defaultIndex >= itemCount)
        return;
    auto def = NewDef(id, NV_FX_PARAM_TYPE_MENU);
    def->value.menuValue = {defaultIndex, itemCount};
    AddDefinition(std::move(def));
}

void CNvBaseEffectDescriptor::DefineStringParam(int32_t id, int32_t kind, const CNvString& defaultText)
{
    if (id <= 0)
        return;
    auto def = NewDef(id, NV_FX_PARAM_TYPE_STRING);
    def->value.stringKind = kind;
    def->defaultText = defaultText;
    AddDefinition(std::move(def));
}

void CNvBaseEffectDescriptor::DefineColorParam(int32_t id, float r, float g, float b, float a)
{
    if (id <= 0)
        return;
    auto def = NewDef(id, NV_FX_PARAM_TYPE_COLOR);
    def->value.color[0] = r;
    def->value.color[1] = g;
    def->value.color[2] = b;
    def->value.color[3] = a;
    AddDefinition(std::move(def));
}

void CNvBaseEffectDescriptor::DefinePosition2DParam(int32_t id, float x, float y)
{
    if (id <= 0)
        return;
    auto def = NewDef(id, NV_FX_PARAM_TYPE_POSITION2D);
    def->value.position[0] = x;
    def->value.position[1] = y;
    AddDefinition(std::move(def));
}

void CNvBaseEffectDescriptor::DefinePosition3DParam(int32_t id, float x, float y, float z)
{
    if (id <= 0)
        return;
    auto def = NewDef(id, NV_FX_PARAM_TYPE_POSITION3D);
    def->value.position[0] = x;
    def->value.position[1] = y;
    def->value.position[2] = z;
    AddDefinition(std::move(def));
}

void CNvBaseEffectDescriptor::DefineIntArrayParam(int32_t id)
{
    AddArrayParam(id, NV_EFFECT_ARRAY_PARAM_INT);
}

void CNvBaseEffectDescriptor::DefineFloatArrayParam(int32_t id)
{
    AddArrayParam(id, NV_EFFECT_ARRAY_PARAM_FLOAT);
}
