/*
 * Holds the parameter state of one effect in a project and turns it into the settings an engine
 * effect receives. Values and key frames are checked against the descriptor before they are stored
 * by name, and FillEffectSettings later replays defaults, set values and evaluated curves into a
 * settings object. Engine contexts are created on first demand, shared by reference count, and
 * given up once in Close, which should run before a video instance is destroyed. Instances can be
 * linked so that expression variables flow from parent to child. One reader-writer lock, m_lock,
 * guards this state, and methods look up the descriptor and validate before taking it.
 */
#include "engine/project/nv_app_fx_instance.h"

#include "engine/effects/nv_effect_settings.h"
#include "engine/effects/nv_mask_generator_region_info.h"
#include "engine/foundation/nv_log.h"
#include "engine/foundation/nv_log_excerpt.h"
#include "engine/foundation/nv_result.h"
#include "engine/project/nv_app_fx_desc.h"
#include "engine/project/nv_expression_var_ctx.h"

#include <cmath>
#include <limits>
#include <mutex>
#include <shared_mutex>

namespace {

// Both pointers are stored with release and loaded with acquire order, so data prepared before a
// hook is installed is visible to the thread that calls it. While the release hook is null, Close
// releases the contexts itself; while the creator is null, no region context is made.
std::atomic<NvEffectContextReleaseHook> g_releaseHook{nullptr};
std::atomic<NvRegionEffectContextCreator> g_regionCreator{nullptr};

// Serialises link changes so that the cycle check and the insertion are one step.
std::mutex g_linkMutex;

// Maps the misspelt name to the correct one, so both spellings reach the same stored entry. The
// result is either a static string or the argument itself, so it must not outlive the argument.
const CNvByteArray& BoolAlias(const CNvByteArray& name)
{
    static const CNvByteArray misspelt("Enable MutliSample");
    static const CNvByteArray correct("Enable MultiSample");
    return name == misspelt ? correct : name;
}

const CNvByteArray& FloatAlias(const CNvByteArray& name)
{
    // The strings are function statics because the function returns a reference to one of them.
    static const CNvByteArray misspelt("Caption SacleX");
    static const CNvByteArray correct("Caption ScaleX");
    return name == misspelt ? correct : name;
}

// Overflow can only go upwards when b is negative and downwards otherwise, so the sign of b alone
// picks the limit. For example, the lowest 64-bit value minus 1 stays at the lowest value instead
// of wrapping to a large positive time.
int64_t SaturatingSub(int64_t a, int64_t b)
{
    int64_t r;
    if (__builtin_sub_overflow(a, b, &r))
        return b < 0 ? std::numeric_limits<int64_t>::max() : std::numeric_limits<int64_t>::min();
    return r;
}

// Rounds half away from zero, saturated at the 32-bit range.
int32_t RoundHalfAwayFromZero(double h)
{
    // Adding the half on the side away from zero and then truncating gives 2.5 -> 3 and -2.5 ->
    // -3.
    const double r = h >= 0 ? std::trunc(h + 0.5) : -std::trunc(0.5 - h);
    // Written as a negated comparison so that NaN, for which each comparison is false, also ends
    // here and never reaches the cast, which would be undefined for it.
    if (!(r > -2147483648.0))
        return std::numeric_limits<int32_t>::min();
    if (r >= 2147483647.0)
        return std::numeric_limits<int32_t>::max();
    return static_cast<int32_t>(r);
}

// Whether a key may join the curve of a parameter of that type; says why not.
bool IsKeyAcceptable(const SNvFxParamVal& key, int32_t type)
{
    // Interpolation needs both neighbouring keys to have one type, so a key that differs from the
    // parameter is refused before it enters the curve.
    if (key.type != type) {
        NvError() << "Set key frame: Parameter type mismatch!";
        return false;
    }
    if (!NvIsFxParamValueFinite(key)) {
        NvError() << "Set key frame: Non-finite parameter value!";
        return false;
    }
    if (!NvIsFxParamTextWithinLimit(key)) {
        NvError() << "Set key frame: Text of " << key.text.size() << " characters is longer than "
                  << kNvFxParamMaxStringLength;
        return false;
    }
    return true;
}

// Keys are stored unclamped, but a bool built from raw bytes still becomes 0 or 1.
void NormaliseBool(SNvFxParamVal* value)
{
    // Works on the raw byte, since reading a C++ bool whose storage holds neither 0 nor 1 is
    // undefined behaviour. A byte of 7 becomes 1.
    if (value->type == NV_FX_PARAM_TYPE_BOOL)
        value->payload.bytes[0] = value->payload.bytes[0] != 0 ? 1 : 0;
}

} // namespace

// Selects the glibc lock kind in which a waiting writer holds back new readers, so steady reading
// cannot starve a setter. The price is that a thread already holding the lock shared must not take
// it shared again: with a writer queued in between, both would wait forever. Methods of this class
// therefore call helpers that do not lock while they hold m_lock.
CNvAppFxInstance::CLock::CLock()
{
    pthread_rwlockattr_t attributes;
    pthread_rwlockattr_init(&attributes);
    pthread_rwlockattr_setkind_np(&attributes, PTHREAD_RWLOCK_PREFER_WRITER_NONRECURSIVE_NP);
    pthread_rwlock_init(&m_lock, &attributes);
    pthread_rwlockattr_destroy(&attributes);
}

CNvAppFxInstance::CLock::~CLock()
{
    pthread_rwlock_destroy(&m_lock);
}

// A hook that returns true takes over releasing the resources of both contexts in Close; on false,
// or with no hook set, the instance does it. Only video effects closed with a streaming context
// consult it.
void NvSetEffectContextReleaseHook(NvEffectContextReleaseHook hook)
{
    g_releaseHook.store(hook, std::memory_order_release);
}

// Affects region contexts created from now on. An instance that already holds one keeps handing
// that one out.
void NvSetRegionEffectContextCreator(NvRegionEffectContextCreator creator)
{
    g_regionCreator.store(creator, std::memory_order_release);
}

// Puts the aspect ratio tag in front of the last dot, so "title.png" with type 2 becomes
// "title9v16.png". Type 0 returns the text before the dot is looked for, so it logs nothing. A
// text without a dot and a type outside 1 to 6 also come back unchanged.
CNvString InsertAspectRatioTag(const CNvString& text, int32_t aspectRatioType)
{
    if (aspectRatioType == 0)
        return text;
    const int dot = text.lastIndexOf(QLatin1Char('.'));
    if (dot < 0) {
        NvError() << "Failed to find dot character!";
        return text;
    }
    static const char* const tags[] = {"1v1", "9v16", "4v3", "3v4", "18v9", "9v18"};
    if (aspectRatioType < 1 || aspectRatioType > 6)
        return text;
    CNvString tagged = text;
    // Types start at 1 and the table at 0, hence the shift by one; the range check above keeps the
    // index within the six tags.
    tagged.insert(dot, QLatin1String(tags[aspectRatioType - 1]));
    return tagged;
}

// Asks the engine once whether this effect needs a context and remembers the answer, which
// GetEffectInstance tests before anything else. The flag bit differs between video and audio
// effects. A null descriptor is accepted, so other methods have to test m_desc before using it.
CNvAppFxInstance::CNvAppFxInstance(CNvAppFxDesc* desc) : m_desc(desc)
{
    if (!m_desc || !m_desc->EngineDescriptor())
        return;
    SNvEffectInfo info;
    if (NV_FAILED(m_desc->EngineDescriptor()->GetEffectInfo(&info)))
        return;
    const uint32_t bit = m_desc->IsVideoFx() ? uint32_t(NV_VIDEO_EFFECT_FLAG_CONTEXT_REQUIRED)
                                             : uint32_t(NV_AUDIO_EFFECT_FLAG_CONTEXT_REQUIRED);
    m_hasEngineContext = (info.flags & bit) != 0;
}

// Reports a video instance that was never closed, but does not do the work of Close: neither the
// release hook nor ReleaseResourcesOnce is called from here.
CNvAppFxInstance::~CNvAppFxInstance()
{
    if (m_desc && m_desc->IsVideoFx() && !IsClosed())
        NvWarning() << "A CNvAppFxInstance object was not destroyed before destruction!";
}

// Runs inside GetEffectInstance while m_lock is held exclusively, so code placed here must not
// call methods that take the lock.
void CNvAppFxInstance::OnEffectContextCreated(INvEffectContext* /*context*/) {}

// FillEffectSettings passes this on as the intensity flag, 1 or 0.
void CNvAppFxInstance::SetSettingsFlag(bool flag)
{
    std::unique_lock<CLock> lock(m_lock);
    m_settingsFlag = flag;
}

bool CNvAppFxInstance::GetSettingsFlag() const
{
    std::shared_lock<CLock> lock(m_lock);
    return m_settingsFlag;
}

void CNvAppFxInstance::SetCurveParamMode(int32_t mode)
{
    std::unique_lock<CLock> lock(m_lock);
    m_curveParamMode = mode;
}

int32_t CNvAppFxInstance::GetCurveParamMode() const
{
    std::shared_lock<CLock> lock(m_lock);
    return m_curveParamMode;
}

// Lets each unknown name be logged once per instance, so a lookup repeated for each frame does not
// flood the log. The hash seed keeps a menu and a parameter of the same name apart. The table has
// its own mutex because const lookups write to it without holding m_lock.
bool CNvAppFxInstance::FirstUnknownMention(const CNvByteArray& name, bool menu) const
{
    const uint key = qHash(name, menu ? 1u : 0u);
    pthread_mutex_lock(&m_unknownLock);
    const bool first = !m_loggedUnknown.contains(key);
    if (first)
        m_loggedUnknown.insert(key, true);
    pthread_mutex_unlock(&m_unknownLock);
    return first;
}

// Returns null for an unknown name or a missing descriptor. A non-null result therefore also
// proves that m_desc is set, and callers rely on that when they use m_desc without a further test.
const SNvAppFxParamDesc* CNvAppFxInstance::FindParamOrLog(const CNvByteArray& name) const
{
    const SNvAppFxParamDesc* desc = m_desc ? m_desc->FindParamDesc(name) : nullptr;
    if (!desc && FirstUnknownMention(name, false))
        NvError() << "Invalid parameter id " << NvLogExcerpt(name) << " for "
                  << (m_desc ? m_desc->GetName() : CNvString());
    return desc;
}

const SNvAppFxMenuDesc* CNvAppFxInstance::FindMenuOrLog(const CNvByteArray& name) const
{
    const SNvAppFxMenuDesc* menu = m_desc ? m_desc->FindMenuDesc(name) : nullptr;
    if (!menu && FirstUnknownMention(name, true))
        NvError() << "Invalid menu id " << NvLogExcerpt(name) << " for "
                  << (m_desc ? m_desc->GetName() : CNvString());
    return menu;
}

// Resolves a value without regard to key frames: first what was set on this instance, then the
// descriptor's own default for the id, then the default in the parameter definition. The caller
// must hold m_lock and must have obtained desc from a successful lookup, as m_desc is not tested
// here.
void CNvAppFxInstance::StaticValueLocked(const CNvByteArray& name, const SNvAppFxParamDesc& desc,
                                         SNvFxParamVal* value) const
{
    const auto it = m_values.constFind(name);
    if (it != m_values.constEnd()) {
        *value = it->value;
        return;
    }
    if (const SNvAppFxParamDefault* entry = m_desc->FindDefault(desc.def.id)) {
        *value = entry->value;
        return;
    }
    *value = desc.def.DefaultValue();
}

// Gives the static value even when the parameter has key frames; GetParamValueAtTime is the one
// that follows the curve. On failure the output is left as it was.
bool CNvAppFxInstance::GetParamValue(const CNvByteArray& name, SNvFxParamVal* value) const
{
    if (!value)
        return false;
    const SNvAppFxParamDesc* desc = FindParamOrLog(name);
    if (!desc)
        return false;
    std::shared_lock<CLock> lock(m_lock);
    StaticValueLocked(name, *desc, value);
    return true;
}

// Common path of the typed setters. A wrong type, a non-finite number or an overlong text is
// refused and nothing is changed; a value outside the defined range is accepted and clamped, so a
// later read can differ from what was passed in.
bool CNvAppFxInstance::SetParamValue(const CNvByteArray& name, const SNvFxParamVal& value, bool followUp)
{
    const SNvAppFxParamDesc* desc = FindParamOrLog(name);
    if (!desc)
        return false;
    if (value.type != desc->def.type) {
        NvError() << "Parameter type mismatch for " << m_desc->GetName();
        return false;
    }
    // Both range comparisons are false for NaN, so it would be stored as it came.
    if (!NvIsFxParamValueFinite(value)) {
        NvError() << "Non-finite parameter value for " << m_desc->GetName();
        return false;
    }
    if (!NvIsFxParamTextWithinLimit(value)) {
        NvError() << "Text of " << value.text.size() << " characters is longer than "
                  << kNvFxParamMaxStringLength << " for " << NvLogExcerpt(name) << " of "
                  << m_desc->GetName();
        return false;
    }
    // The descriptor may answer a change with values for other parameters. Those are stored with
    // followUp false, which stops the chain after one level and prevents two parameters from
    // triggering each other endlessly. m_lock must not be held yet, because each nested call takes
    // it exclusively. The caller's own value is stored last, so it wins if the descriptor also
    // names this parameter.
    if (followUp) {
        CNvMap<CNvByteArray, SNvFxParamVal> further;
        m_desc->OnParamValueChanged(name, value, &further);
        for (auto it = further.constBegin(); it != further.constEnd(); ++it)
            SetParamValue(it.key(), it.value(), false);
    }
    // Clamping works on the copy in the entry; the descriptor was told the value as the caller
    // gave it.
    SValueEntry entry{desc->def.id, value};
    NvClampFxParamValue(desc->def, &entry.value);

    std::unique_lock<CLock> lock(m_lock);
    m_values.insert(name, std::move(entry));
    return true;
}

// Base of the typed getters. An unknown name or another type yields a default-constructed value,
// and the getters then read its payload, so they cannot report a failure to their caller. Use
// GetParamValue where that difference matters.
SNvFxParamVal CNvAppFxInstance::TypedValue(const CNvByteArray& name, int32_t type) const
{
    SNvFxParamVal value;
    if (!GetParamValue(name, &value) || value.type != type)
        return SNvFxParamVal();
    return value;
}

int32_t CNvAppFxInstance::GetParamInt(const CNvByteArray& name) const
{
    return TypedValue(name, NV_FX_PARAM_TYPE_INT).payload.intValue;
}

bool CNvAppFxInstance::SetParamInt(const CNvByteArray& name, int32_t value)
{
    return SetParamValue(name, SNvFxParamVal::Int(value), true);
}

double CNvAppFxInstance::GetParamFloat(const CNvByteArray& name) const
{
    // The alias is applied in the typed accessors, not in GetParamValue, so the general method
    // needs the correct spelling.
    return TypedValue(FloatAlias(name), NV_FX_PARAM_TYPE_FLOAT).payload.floatValue;
}

bool CNvAppFxInstance::SetParamFloat(const CNvByteArray& name, double value)
{
    return SetParamValue(FloatAlias(name), SNvFxParamVal::Float(value), true);
}

bool CNvAppFxInstance::GetParamBool(const CNvByteArray& name) const
{
    return TypedValue(BoolAlias(name), NV_FX_PARAM_TYPE_BOOL).payload.boolValue;
}

bool CNvAppFxInstance::SetParamBool(const CNvByteArray& name, bool value)
{
    return SetParamValue(BoolAlias(name), SNvFxParamVal::Bool(value), true);
}

// Converts the stored index back into the id of the menu item. An unknown menu, a value of another
// type or an index outside the item list gives an empty string.
CNvString CNvAppFxInstance::GetParamMenu(const CNvByteArray& name) const
{
    const SNvAppFxMenuDesc* menu = FindMenuOrLog(name);
    if (!menu)
        return CNvString();
    const SNvFxParamVal value = TypedValue(name, NV_FX_PARAM_TYPE_MENU);
    if (!value.IsValid())
        return CNvString();
    const int32_t index = value.payload.menuIndex;
    if (index < 0 || index >= menu->items.size())
        return CNvString();
    return CNvString::fromUtf8(menu->items.at(index).id.constData());
}

bool CNvAppFxInstance::SetParamMenuIndex(const CNvByteArray& name, int32_t index)
{
    return SetParamValue(name, SNvFxParamVal::Menu(index), true);
}

// Stores the position of the item, not its id: with items "a", "b", "c", the id "b" is stored as
// 1. If an id occurs twice, the first one is taken. An unknown id is logged and leaves the old
// value in place.
bool CNvAppFxInstance::SetParamMenu(const CNvByteArray& name, const CNvByteArray& itemId)
{
    const SNvAppFxMenuDesc* menu = FindMenuOrLog(name);
    if (!menu)
        return false;
    // Item ids compare as text up to their first NUL.
    const CNvByteArray wanted(itemId.constData());
    for (int i = 0; i < menu->items.size(); ++i) {
        if (CNvByteArray(menu->items.at(i).id.constData()) == wanted)
            return SetParamValue(name, SNvFxParamVal::Menu(i), true);
    }
    NvError() << "Invalid menu item id " << itemId;
    return false;
}

CNvString CNvAppFxInstance::GetParamString(const CNvByteArray& name) const
{
    return TypedValue(name, NV_FX_PARAM_TYPE_STRING).text;
}

bool CNvAppFxInstance::SetParamString(const CNvByteArray& name, const CNvString& value)
{
    return SetParamValue(name, SNvFxParamVal::String(value), true);
}

// The array must have room for four floats. It is written on failure too, then from a
// default-constructed value.
void CNvAppFxInstance::GetParamColor(const CNvByteArray& name, float color[4]) const
{
    if (!color)
        return;
    const SNvFxParamVal value = TypedValue(name, NV_FX_PARAM_TYPE_COLOR);
    std::memcpy(color, value.payload.color, 4 * sizeof(float));
}

bool CNvAppFxInstance::SetParamColor(const CNvByteArray& name, float r, float g, float b, float a)
{
    return SetParamValue(name, SNvFxParamVal::Color(r, g, b, a), true);
}

// Hands out one reference, which the caller must release. Detaching affects the local copy only,
// so the stored value keeps its own reference. The object can be null even when the result is
// true, as GetRegionData allows for.
bool CNvAppFxInstance::GetParamArbitraryData(const CNvByteArray& name, CNvFxArbitraryData** object) const
{
    if (!object)
        return false;
    SNvFxParamVal value = TypedValue(name, NV_FX_PARAM_TYPE_ARBITRARY_DATA);
    if (!value.IsValid())
        return false;
    *object = value.data.Detach();
    return true;
}

bool CNvAppFxInstance::SetParamArbitraryData(const CNvByteArray& name, CNvFxArbitraryData* object)
{
    return SetParamValue(name, SNvFxParamVal::ArbitraryData(object), true);
}

// This and the following region accessors are shorthands for named parameters, so the type check,
// clamping and follow-up values of SetParamValue apply to them as well.
float CNvAppFxInstance::GetFilterIntensity() const
{
    return static_cast<float>(GetParamFloat(NV_FX_PARAM_FILTER_INTENSITY));
}

bool CNvAppFxInstance::SetFilterIntensity(float intensity)
{
    return SetParamFloat(NV_FX_PARAM_FILTER_INTENSITY, intensity);
}

float CNvAppFxInstance::GetRegionFeatherWidth() const
{
    return static_cast<float>(GetParamFloat(NV_FX_PARAM_REGION_FEATHER_WIDTH));
}

bool CNvAppFxInstance::SetRegionFeatherWidth(float width)
{
    return SetParamFloat(NV_FX_PARAM_REGION_FEATHER_WIDTH, width);
}

bool CNvAppFxInstance::GetEnableRegion() const
{
    return GetParamBool(NV_FX_PARAM_ENABLE_REGION);
}

bool CNvAppFxInstance::SetEnableRegion(bool enable)
{
    return SetParamBool(NV_FX_PARAM_ENABLE_REGION, enable);
}

bool CNvAppFxInstance::GetReverseRegion() const
{
    return GetParamBool(NV_FX_PARAM_REVERSE_REGION);
}

bool CNvAppFxInstance::SetReverseRegion(bool reverse)
{
    return SetParamBool(NV_FX_PARAM_REVERSE_REGION, reverse);
}

bool CNvAppFxInstance::GetIgnoreRegionBackground() const
{
    return GetParamBool(NV_FX_PARAM_IGNORE_REGION_BACKGROUND);
}

bool CNvAppFxInstance::SetIgnoreRegionBackground(bool ignore)
{
    return SetParamBool(NV_FX_PARAM_IGNORE_REGION_BACKGROUND, ignore);
}

int32_t CNvAppFxInstance::GetRegionCoordinateSystemType() const
{
    return GetParamInt(NV_FX_PARAM_REGION_COORDINATE_SYSTEM_TYPE);
}

bool CNvAppFxInstance::SetRegionCoordinateSystemType(int32_t type)
{
    return SetParamInt(NV_FX_PARAM_REGION_COORDINATE_SYSTEM_TYPE, type);
}

// Passes on the reference obtained from GetParamArbitraryData, so the caller must release the
// result. Nothing is written when there is no region data; set the pointer to null beforehand to
// recognise that case.
void CNvAppFxInstance::GetRegionData(CNvMaskGeneratorRegionInfo** regionInfo) const
{
    if (!regionInfo)
        return;
    CNvFxArbitraryData* data = nullptr;
    if (!GetParamArbitraryData(NV_FX_PARAM_REGION_DATA, &data) || !data)
        return;
    auto* info = dynamic_cast<CNvMaskGeneratorRegionInfo*>(data);
    if (!info) {
        data->Release(); // another kind under the region name: nothing to hand out
        return;
    }
    *regionInfo = info;
}

// Adds a key or replaces the one at the same time. Unlike SetParamValue it neither clamps nor asks
// the descriptor for follow-up values. Once the first key exists, reads at a time use the curve
// and no longer the static value.
bool CNvAppFxInstance::SetKeyFrame(const CNvByteArray& name, int64_t time, const SNvFxParamVal& value)
{
    const SNvAppFxParamDesc* desc = FindParamOrLog(name);
    if (!desc || !IsKeyAcceptable(value, desc->def.type))
        return false;
    SNvFxParamVal key = value;
    NormaliseBool(&key);
    std::unique_lock<CLock> lock(m_lock);
    // Creates the entry on first use, which is why the checks come before it: a refused key must
    // not leave an empty curve behind.
    SNvFxParamKeyFrames& entry = m_keyFrames[name];
    entry.id = desc->def.id;
    entry.keys.insert(time, std::move(key));
    return true;
}

bool CNvAppFxInstance::SetParamFloatAtTime(const CNvByteArray& name, int64_t time, double value)
{
    return SetKeyFrame(FloatAlias(name), time, SNvFxParamVal::Float(value));
}

// Replaces the whole curve or nothing: all keys are checked before the old curve is touched. The
// map is taken by value so that bools can be normalised in place and the result moved in. An empty
// map is accepted and leaves an entry without keys, for which HasKeyFrames returns false.
bool CNvAppFxInstance::SetKeyFrameCurve(const CNvByteArray& name, CNvMap<int64_t, SNvFxParamVal> keys)
{
    const SNvAppFxParamDesc* desc = FindParamOrLog(name);
    if (!desc)
        return false;
    // Keys of another type would be interpolated against each other and lose the parameter.
    for (auto it = keys.begin(); it != keys.end(); ++it) {
        NormaliseBool(&*it);
        if (!IsKeyAcceptable(*it, desc->def.type))
            return false;
    }
    std::unique_lock<CLock> lock(m_lock);
    SNvFxParamKeyFrames& entry = m_keyFrames[name];
    entry.id = desc->def.id;
    entry.keys = std::move(keys);
    return true;
}

// Drops the entry itself, not just its keys, so reads at a time fall back to the static value.
// Returns false if there was no entry.
bool CNvAppFxInstance::RemoveAllKeyFrames(const CNvByteArray& name)
{
    std::unique_lock<CLock> lock(m_lock);
    return m_keyFrames.remove(name) > 0;
}

bool CNvAppFxInstance::HasKeyFrames(const CNvByteArray& name) const
{
    std::shared_lock<CLock> lock(m_lock);
    const auto it = m_keyFrames.constFind(name);
    return it != m_keyFrames.constEnd() && !it->keys.isEmpty();
}

// Copies the curve, so the caller can walk it without the lock. The output is emptied first and
// stays empty for a name without an entry.
bool CNvAppFxInstance::GetKeyFrames(const CNvByteArray& name, CNvMap<int64_t, SNvFxParamVal>* keys) const
{
    if (!keys)
        return false;
    keys->clear();
    std::shared_lock<CLock> lock(m_lock);
    const auto it = m_keyFrames.constFind(name);
    if (it == m_keyFrames.constEnd())
        return false;
    *keys = it->keys;
    return true;
}

// Bit 1 of mode asks for the nearest key strictly before the time, bit 2 for the nearest strictly
// after it, and neither for a key exactly there; bit 1 wins if both are set. With keys at 0, 40
// and 80 and time 40, mode 1 gives 0, mode 2 gives 80 and mode 0 gives 40. The result is -1 if
// there is no such key.
int64_t CNvAppFxInstance::FindKeyFrameTime(const CNvByteArray& name, int64_t time, int32_t mode) const
{
    std::shared_lock<CLock> lock(m_lock);
    const auto entry = m_keyFrames.constFind(name);
    if (entry == m_keyFrames.constEnd())
        return -1;
    const CNvMap<int64_t, SNvFxParamVal>& keys = entry->keys;
    if (mode & 1) {
        // lowerBound finds the first key at or after the time, so one step back is strictly
        // earlier. At the first key there is nothing to step back to.
        auto it = keys.lowerBound(time);
        if (it == keys.constBegin())
            return -1;
        --it;
        return it.key();
    }
    if (mode & 2) {
        const auto it = keys.upperBound(time);
        return it == keys.constEnd() ? -1 : it.key();
    }
    return keys.contains(time) ? time : -1;
}

// Uses the curve if the parameter has one, else the static value. The output type is reset first,
// so a failed call does not leave an older value looking valid. One shared lock covers both
// lookups, so a setter cannot slip in between them.
bool CNvAppFxInstance::GetParamValueAtTime(const CNvByteArray& name, int64_t time, SNvFxParamVal* value) const
{
    if (!value)
        return false;
    value->type = NV_FX_PARAM_TYPE_NONE;
    const SNvAppFxParamDesc* desc = FindParamOrLog(name);
    if (!desc)
        return false;
    std::shared_lock<CLock> lock(m_lock);
    const auto entry = m_keyFrames.constFind(name);
    if (entry == m_keyFrames.constEnd()) {
        StaticValueLocked(name, *desc, value);
        return true;
    }
    return EvaluateKeyFrames(*entry, time, value) && value->IsValid();
}

SNvFxParamVal CNvAppFxInstance::TypedValueAtTime(const CNvByteArray& name, int64_t time, int32_t type) const
{
    SNvFxParamVal value;
    if (!GetParamValueAtTime(name, time, &value) || value.type != type)
        return SNvFxParamVal();
    return value;
}

int32_t CNvAppFxInstance::GetParamIntAtTime(const CNvByteArray& name, int64_t time) const
{
    return TypedValueAtTime(name, time, NV_FX_PARAM_TYPE_INT).payload.intValue;
}

double CNvAppFxInstance::GetParamFloatAtTime(const CNvByteArray& name, int64_t time) const
{
    return TypedValueAtTime(FloatAlias(name), time, NV_FX_PARAM_TYPE_FLOAT).payload.floatValue;
}

bool CNvAppFxInstance::GetParamBoolAtTime(const CNvByteArray& name, int64_t time) const
{
    return TypedValueAtTime(BoolAlias(name), time, NV_FX_PARAM_TYPE_BOOL).payload.boolValue;
}

void CNvAppFxInstance::GetParamColorAtTime(const CNvByteArray& name, int64_t time, float color[4]) const
{
    if (!color)
        return;
    const SNvFxParamVal value = TypedValueAtTime(name, time, NV_FX_PARAM_TYPE_COLOR);
    std::memcpy(color, value.payload.color, 4 * sizeof(float));
}

CNvString CNvAppFxInstance::GetParamStringAtTime(const CNvByteArray& name, int64_t time) const
{
    return TypedValueAtTime(name, time, NV_FX_PARAM_TYPE_STRING).text;
}

// Holds the end values outside the curve: with keys at 0 and 100, time -10 gives the first value
// and time 150 the last. An exact hit returns the stored key without interpolation. Takes no lock
// itself; callers hold m_lock while it reads the keys.
bool CNvAppFxInstance::EvaluateKeyFrames(const SNvFxParamKeyFrames& keyFrames, int64_t time,
                                         SNvFxParamVal* value)
{
    const CNvMap<int64_t, SNvFxParamVal>& keys = keyFrames.keys;
    if (!value || keys.isEmpty())
        return false;
    const auto next = keys.lowerBound(time);
    if (next == keys.constEnd()) {
        *value = (keys.constEnd() - 1).value();
        return true;
    }
    if (next.key() == time || next == keys.constBegin()) {
        *value = next.value();
        return true;
    }
    // The tests above leave only times strictly between two keys, so a previous key exists.
    const auto previous = next - 1;
    *value = InterpolateParamValue(previous.value(), previous.key(), next.value(), next.key(), time);
    return true;
}

// Blends two values according to where t lies between t0 and t1. For int keys 10 at time 0 and 20
// at time 100, t = 25 gives f = 0.25, then 12.5, rounded to 13. Differing types give a
// default-constructed result and a warning.
SNvFxParamVal CNvAppFxInstance::InterpolateParamValue(const SNvFxParamVal& a, int64_t t0,
                                                      const SNvFxParamVal& b, int64_t t1, int64_t t)
{
    SNvFxParamVal result;
    if (a.type != b.type) {
        NvWarning() << "Can't interpolate fx param values with different types!";
        return result;
    }
    // Each time is converted before subtracting, because the difference of two distant 64-bit
    // times could overflow. The span is zero if both times are equal or so large and close that
    // they become the same double; the blend then turns into a step at t1.
    const double span = static_cast<double>(t1) - static_cast<double>(t0);
    const float f = span != 0.0
                        ? static_cast<float>((static_cast<double>(t) - static_cast<double>(t0)) / span)
                        : (t >= t1 ? 1.0f : 0.0f);
    result.type = a.type;
    switch (a.type) {
    case NV_FX_PARAM_TYPE_ARBITRARY_DATA:
        if (a.data && b.data) {
            CNvFxArbitraryData* out = nullptr;
            a.data->Interpolate(b.data.Get(), f, &out);
            // Adopt takes over the reference that Interpolate returned, without adding another.
            result.data = CNvComPtr<CNvFxArbitraryData>::Adopt(out);
        } else {
            // With an object on one side only there is nothing to blend, so that one is used
            // unchanged.
            result.data = a.data ? a.data : b.data;
        }
        break;
    case NV_FX_PARAM_TYPE_INT: {
        // The difference of two 32-bit values needs 33 bits.
        const int64_t difference = int64_t(b.payload.intValue) - int64_t(a.payload.intValue);
        // Computed in double, since the product can exceed 32 bits: from -2000000000 to 2000000000
        // the difference is 4000000000.
        const double h = static_cast<double>(difference) * f + a.payload.intValue;
        result.payload.intValue = RoundHalfAwayFromZero(h);
        break;
    }
    case NV_FX_PARAM_TYPE_FLOAT:
        result.payload.floatValue = (b.payload.floatValue - a.payload.floatValue) * f + a.payload.floatValue;
        break;
    case NV_FX_PARAM_TYPE_BOOL:
    case NV_FX_PARAM_TYPE_MENU:
        // Bools and menu indices have no values in between, so the earlier key holds until the
        // later one is reached. Texts below follow the same rule.
        result.payload = f < 1.0f ? a.payload : b.payload;
        break;
    case NV_FX_PARAM_TYPE_STRING:
        result.text = f < 1.0f ? a.text : b.text;
        break;
    case NV_FX_PARAM_TYPE_COLOR:
    case NV_FX_PARAM_TYPE_POSITION2D:
    case NV_FX_PARAM_TYPE_POSITION3D: {
        // Colours blend four components, 2D positions two and 3D positions three; both position
        // types share one payload array.
        const int n = a.type == NV_FX_PARAM_TYPE_COLOR ? 4 : (a.type == NV_FX_PARAM_TYPE_POSITION2D ? 2 : 3);
        const float* pa = a.type == NV_FX_PARAM_TYPE_COLOR ? a.payload.color : a.payload.position;
        const float* pb = a.type == NV_FX_PARAM_TYPE_COLOR ? b.payload.color : b.payload.position;
        float* pr = a.type == NV_FX_PARAM_TYPE_COLOR ? result.payload.color : result.payload.position;
        for (int i = 0; i < n; ++i)
            pr[i] = (pb[i] - pa[i]) * f + pa[i];
        break;
    }
    default:
        NvWarning() << "Interpolation: Invalid fx param type!";
        // Takes back the type copied above, so the result does not pass for a value of an unknown
        // kind.
        result.type = NV_FX_PARAM_TYPE_NONE;
        break;
    }
    return result;
}

// Sets the variable here and, recursively, in the linked instances. It reaches the links that
// exist at the time of the call; AddLinkedInstance does not pass on variables set earlier, and
// RemoveExpressionVariable acts on this instance alone.
void CNvAppFxInstance::SetExpressionVariable(const CNvByteArray& name, const CNvVariant& value)
{
    if (name.isEmpty())
        return;
    // Held while the linked instances take theirs, parent before child; links never form a cycle.
    std::unique_lock<CLock> lock(m_lock);
    m_variables.insert(name, value);
    for (const CNvComPtr<CNvAppFxInstance>& linked : m_linked)
        linked->SetExpressionVariable(name, value);
}

CNvVariant CNvAppFxInstance::GetExpressionVariable(const CNvByteArray& name) const
{
    if (name.isEmpty())
        return CNvVariant();
    std::shared_lock<CLock> lock(m_lock);
    return m_variables.value(name);
}

void CNvAppFxInstance::RemoveExpressionVariable(const CNvByteArray& name)
{
    std::unique_lock<CLock> lock(m_lock);
    m_variables.remove(name);
}

// Returns a new context that the caller must release, or null if no variables are set.
void CNvAppFxInstance::GetExpressionVarCtx(CNvExpressionVarCtx** context) const
{
    if (!context)
        return;
    std::shared_lock<CLock> lock(m_lock);
    *context = m_variables.isEmpty() ? nullptr : new CNvExpressionVarCtx(m_variables);
}

// Also returns true when target is this instance itself, since the search starts there; that is
// how linking an instance to itself is refused.
bool CNvAppFxInstance::CanReach(CNvAppFxInstance* target)
{
    // Depth-first over the link graph, reading one instance's links at a time.
    CNvVector<CNvComPtr<CNvAppFxInstance>> pending{CNvComPtr<CNvAppFxInstance>(this)};
    CNvVector<CNvAppFxInstance*> seen;
    while (!pending.isEmpty()) {
        CNvComPtr<CNvAppFxInstance> current = pending.takeLast();
        if (current.Get() == target)
            return true;
        // An instance can be linked from several parents; expanding it once is enough.
        if (seen.contains(current.Get()))
            continue;
        seen.append(current.Get());
        // Declared after current, so the lock is released before the reference that keeps its
        // owner alive.
        std::shared_lock<CLock> lock(current->m_lock);
        pending += current->m_linked;
    }
    return false;
}

// Refuses a link if the other instance already leads back here: with A linked to B, linking A
// under B fails because A reaches B. A cycle would make SetExpressionVariable recurse into a lock
// it already holds. Linking the same instance twice succeeds without a second entry, so variables
// are not sent to it twice from here.
bool CNvAppFxInstance::AddLinkedInstance(CNvAppFxInstance* instance)
{
    if (!instance)
        return false;
    std::lock_guard<std::mutex> linkGuard(g_linkMutex);
    if (instance->CanReach(this)) {
        NvError() << "Linking the instance would form a cycle!";
        return false;
    }
    std::unique_lock<CLock> lock(m_lock);
    for (const CNvComPtr<CNvAppFxInstance>& linked : m_linked) {
        if (linked.Get() == instance)
            return true;
    }
    m_linked.append(CNvComPtr<CNvAppFxInstance>(instance));
    return true;
}

// Takes the member by reference so that it is read only once the lock is held. On success the
// caller owns the extra reference in *context.
bool CNvAppFxInstance::CopyContext(const CNvComPtr<INvEffectContext>& held, INvEffectContext** context) const
{
    std::shared_lock<CLock> lock(m_lock);
    if (!held)
        return false;
    CNvComPtr<INvEffectContext> copy = held;
    *context = copy.Detach();
    return true;
}

// Returns a counted reference to the shared context, creating it if asked. Existing contexts are
// served under the shared lock; the exclusive lock is taken only when one may have to be made.
void CNvAppFxInstance::GetEffectInstance(INvEffectContext** context, bool create)
{
    if (!context || !m_hasEngineContext)
        return;
    *context = nullptr;
    if (CopyContext(m_engineContext, context))
        return;
    if (!create || IsClosed())
        return;
    std::unique_lock<CLock> lock(m_lock);
    // Checked again because another thread may have created the context or closed the instance
    // between the two locks. If it was closed, the copy below is empty and the caller gets null.
    if (!m_engineContext && !IsClosed()) {
        INvEffectDescriptor* engine = m_desc->EngineDescriptor();
        INvEffectContext* made = nullptr;
        if (!engine || NV_FAILED(engine->CreateEffectContext(GetCreateFlag() ? 1 : 0, &made)) || !made)
            return;
        // The instance takes over the reference returned by the engine; the caller gets a separate
        // one below.
        m_engineContext = CNvComPtr<INvEffectContext>::Adopt(made);
        OnEffectContextCreated(made);
    }
    CNvComPtr<INvEffectContext> copy = m_engineContext;
    *context = copy.Detach();
}

// Follows the same two-step locking as GetEffectInstance, but the context comes from the installed
// creator and does not depend on m_hasEngineContext. Without a creator or a video effect, only an
// existing context can be returned.
void CNvAppFxInstance::GetRegionEffectContext(INvVideoEffect* videoEffect, INvEffectContext** context,
                                              bool create)
{
    if (!context)
        return;
    *context = nullptr;
    if (CopyContext(m_regionContext, context))
        return;
    if (!create || !videoEffect || IsClosed())
        return;
    const NvRegionEffectContextCreator creator = g_regionCreator.load(std::memory_order_acquire);
    if (!creator)
        return;
    std::unique_lock<CLock> lock(m_lock);
    if (!m_regionContext && !IsClosed()) {
        INvEffectContext* made = nullptr;
        if (NV_FAILED(creator(videoEffect, GetCreateFlag() ? 1 : 0, &made)) || !made)
            return;
        m_regionContext = CNvComPtr<INvEffectContext>::Adopt(made);
    }
    CNvComPtr<INvEffectContext> copy = m_regionContext;
    *context = copy.Detach();
}

// Releases the contexts once; later calls return at once. The closed flag is raised before the
// lock is taken, and the creating methods test it again under that lock, so no new context can
// appear after this method has cleaned up.
void CNvAppFxInstance::Close(CNvStreamingContext* streamingContext)
{
    if (m_closed.exchange(true, std::memory_order_acq_rel))
        return;
    std::unique_lock<CLock> lock(m_lock);
    if (m_desc && m_desc->IsVideoFx()) {
        if (m_engineContext || m_regionContext) {
            const NvEffectContextReleaseHook hook = g_releaseHook.load(std::memory_order_acquire);
            // The hook may receive a null pointer for one of the two contexts, since either being
            // present is enough to get here.
            const bool handedOver = streamingContext && hook &&
                                    hook(streamingContext, m_engineContext.Get(), m_regionContext.Get());
            if (!handedOver) {
                if (m_engineContext)
                    m_engineContext->ReleaseResourcesOnce();
                if (m_regionContext)
                    m_regionContext->ReleaseResourcesOnce();
            }
            // The instance's own references are dropped whether or not the hook took over the
            // resources.
            m_engineContext.Reset();
        }
    } else {
        if (m_engineContext) {
            m_engineContext->ReleaseResourcesOnce();
            m_engineContext.Reset();
        }
        if (m_regionContext)
            m_regionContext->ReleaseResourcesOnce();
    }
    m_regionContext.Reset();
}

// Writes the sources from weakest to strongest: descriptor defaults, then values set on the
// instance, then key frames at the current time. Changing this order would let a default overwrite
// a set value, or a static value overwrite an animated one.
void CNvAppFxInstance::FillEffectSettings(INvEffectSettings* settings)
{
    if (!settings || !m_desc)
        return;
    {
        std::shared_lock<CLock> lock(m_lock);

        if (!m_variables.isEmpty()) {
            auto* context = new CNvExpressionVarCtx(m_variables);
            settings->SetExpressionVariables(context);
            // Gives up the reference from creation; from here on the context lives only as long as
            // the settings hold it.
            context->Release();
        }

        settings->SetIntensityFlag(m_settingsFlag ? 1 : 0);

        int32_t aspectCode = -1; // asked once, when the first aspect-specific default needs it
        for (const SNvAppFxParamDefault& entry : m_desc->Defaults()) {
            if (entry.aspectSpecific) {
                if (aspectCode < 0)
                    aspectCode = settings->GetAspectCode();
                // Tagged on a copy, because the descriptor's default must stay untagged for the
                // next call, which may have another aspect ratio.
                SNvFxParamVal tagged = entry.value;
                tagged.text = InsertAspectRatioTag(entry.value.text, aspectCode);
                settings->SetParamValue(entry.id, tagged);
            } else {
                settings->SetParamValue(entry.id, entry.value);
            }
        }

        for (auto it = m_values.constBegin(); it != m_values.constEnd(); ++it) {
            // The call has to come first, as it is what applies a built-in parameter. What it does
            // not recognise goes to the general setter only if its id is not negative.
            if (!ApplyBuiltinParam(settings, it->id, it->value) && it->id >= 0)
                settings->SetParamValue(it->id, it->value);
        }

        if (m_curveParamMode != 0) {
            NvError() << "CurveParamMode is not supported yet!";
        } else if (!m_keyFrames.isEmpty()) {
            int64_t current = 0;
            int64_t start = 0;
            settings->GetTimes(&current, &start, nullptr);
            // Key times count from the start of the effect: with current at 5000 and start at
            // 2000, the curve is read at 3000.
            const int64_t t = SaturatingSub(current, start);
            SNvFxParamVal value;
            for (auto it = m_keyFrames.constBegin(); it != m_keyFrames.constEnd(); ++it) {
                if (it->keys.isEmpty() || !EvaluateKeyFrames(*it, t, &value) || !value.IsValid())
                    continue;
                if (!ApplyBuiltinParam(settings, it->id, value))
                    settings->SetParamValue(it->id, value);
            }
        }
    }
    // Called after the lock is released, since the descriptor receives this instance and may call
    // its locking methods.
    m_desc->ApplyExtraSettings(this, settings);
}

// Sends parameters with a dedicated setter there and returns true; false tells the caller to treat
// the id as an ordinary effect parameter. The payload member is chosen by id without looking at
// the value's type, which relies on the setters having matched the type to the parameter
// definition.
bool CNvAppFxInstance::ApplyBuiltinParam(INvEffectSettings* settings, int32_t id, const SNvFxParamVal& value)
{
    switch (id) {
    case NV_FX_PARAM_ID_FILTER_INTENSITY:
        settings->SetFilterIntensity(static_cast<float>(value.payload.floatValue));
        return true;
    case NV_FX_PARAM_ID_REGION_DATA:
        // Passes a plain pointer; the value keeps its reference for the length of the call.
        settings->SetRegionData(value.data.Get());
        return true;
    case NV_FX_PARAM_ID_ENABLE_REGION:
        settings->SetRegionEnabled(value.payload.boolValue ? 1 : 0);
        return true;
    case NV_FX_PARAM_ID_REGION_FEATHER_WIDTH:
        settings->SetRegionFeatherWidth(static_cast<float>(value.payload.floatValue));
        return true;
    case NV_FX_PARAM_ID_IGNORE_REGION_BACKGROUND:
        settings->SetIgnoreRegionBackground(value.payload.boolValue ? 1 : 0);
        return true;
    case NV_FX_PARAM_ID_REVERSE_REGION:
        settings->SetReverseRegion(value.payload.boolValue ? 1 : 0);
        return true;
    case NV_FX_PARAM_ID_REGION_COORDINATE_SYSTEM_TYPE:
        settings->SetRegionCoordinateSystemType(value.payload.intValue);
        return true;
    case NV_FX_PARAM_ID_REGION_STORYBOARD_DESCRIPTION:
        settings->SetRegionStoryboardDescription(value.text);
        return true;
    case NV_FX_PARAM_ID_REGION_STORYBOARD_RESOURCE_DIR:
        settings->SetRegionStoryboardResourceDir(value.text);
        return true;
    default:
        return false;
    }
}

int32_t CNvAppFxInstance::GetAuxiliaryFileCount() const
{
    return m_desc ? m_desc->GetAuxiliaryFileCount() : 0;
}

// The descriptor is given this instance along with the index, so the path can depend on the
// current parameter values. Without a descriptor the count is 0 and the path empty.
CNvString CNvAppFxInstance::GetAuxiliaryFilePath(int32_t index)
{
    return m_desc ? m_desc->GetAuxiliaryFilePath(this, index) : CNvString();
}
