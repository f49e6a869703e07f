/*
 * Fills the table that turns effect names into types, and works out curve modes for animation
 * keys. The constructor does all the registering: built-in types by index range first, then one
 * type for each plug-in of effect kind 0, so FindType afterwards only reads. A type's parameters
 * pass one shared name check, and each definition sets just the fields of its own value type,
 * leaving the others at the struct's defaults. The table owns its types, so both registering
 * routines delete a type before replacing it. Curve names and easing curves are filled on first
 * request instead.
 */
#include "engine/storyboard/nv_storyboard_effect_catalog.h"

#include "engine/foundation/nv_log.h"
#include "engine/project/nv_app_fx_catalogue.h"

// ---------------------------------------------------------------------------------------------
// CNvStoryboardEffectType

CNvStoryboardEffectType::CNvStoryboardEffectType(int32_t index, int32_t category, const CNvString& name)
    : m_index(index), m_category(category), m_name(name)
{
}

// The pointer leads into the type's own table, so it is good only while the type lives, which for
// catalogue types means as long as the catalogue.
const SNvStoryboardParamDef* CNvStoryboardEffectType::GetParamDef(const CNvString& name) const
{
    auto it = m_params.constFind(name);
    return it == m_params.constEnd() ? nullptr : &it.value();
}

bool CNvStoryboardEffectType::CheckNewParamName(const CNvString& name) const
{
    if (name.isEmpty())
        return false;
    if (m_params.contains(name)) {
        NvError() << "Effect " << name << " already existed!";
        return false;
    }
    return true;
}

void CNvStoryboardEffectType::DefineFloatParam(const CNvString& name, double defaultValue, double minValue,
                                               double maxValue)
{
    if (!CheckNewParamName(name))
        return;
    // Written as negated <= tests so that a NaN in any of the three numbers is refused too. With
    // the range 0..1, a default of 1 is accepted and a default of 5 is dropped without a message.
    if (!(minValue <= maxValue) || !(minValue <= defaultValue) || !(defaultValue <= maxValue))
        return;
    SNvStoryboardParamDef def;
    def.name = name;
    def.valueType = NV_SB_PARAM_REAL;
    def.defaultReal = defaultValue;
    def.minReal = minValue;
    def.maxReal = maxValue;
    m_params.insert(name, def);
}

void CNvStoryboardEffectType::DefineBoolParam(const CNvString& name, bool defaultValue)
{
    if (!CheckNewParamName(name))
        return;
    SNvStoryboardParamDef def;
    def.name = name;
    def.valueType = NV_SB_PARAM_BOOL;
    def.defaultBool = defaultValue;
    m_params.insert(name, def);
}

void CNvStoryboardEffectType::DefineColorParam(const CNvString& name, const SNvColor& defaultValue)
{
    if (!CheckNewParamName(name))
        return;
    SNvStoryboardParamDef def;
    def.name = name;
    def.valueType = NV_SB_PARAM_COLOR;
    def.defaultColor = defaultValue;
    m_params.insert(name, def);
}

void CNvStoryboardEffectType::DefineStringParam(const CNvString& name, int32_t kind,
                                                const CNvString& defaultText)
{
    if (!CheckNewParamName(name))
        return;
    SNvStoryboardParamDef def;
    def.name = name;
    def.valueType = NV_SB_PARAM_STRING;
    def.stringKind = kind;
    def.defaultString = defaultText;
    m_params.insert(name, def);
}

// ---------------------------------------------------------------------------------------------
// CNvStoryboardEffectCatalog

CNvStoryboardEffectCatalog::CNvStoryboardEffectCatalog(bool is3D)
{
    // Indices 0 and 1 are registered only without is3D and 2..12 only with it; 13..68 go into both
    // kinds. RegisterBuiltinType skips an index that yields no type, so the ranges may contain
    // gaps.
    if (is3D) {
        for (int32_t i = 2; i <= 12; ++i)
            RegisterBuiltinType(i);
    } else {
        RegisterBuiltinType(0);
        RegisterBuiltinType(1);
    }
    for (int32_t i = 13; i <= 68; ++i)
        RegisterBuiltinType(i);
    RegisterPluginTypes();
}

CNvStoryboardEffectCatalog::~CNvStoryboardEffectCatalog()
{
    m_easingCurves.clear();
    // The hash holds plain pointers, so clearing it alone would not free the types. An element
    // that still points to one of them must not be queried after this.
    qDeleteAll(m_types);
    m_types.clear();
}

void CNvStoryboardEffectCatalog::RegisterBuiltinType(int32_t index)
{
    CNvStoryboardEffectType* type = CreateBuiltinStoryboardEffectType(index);
    if (!type)
        return;
    // Inserting under an existing key overwrites the pointer and would leak the older type, so
    // that one is deleted first. For a new name value() gives null, and deleting null does
    // nothing.
    delete m_types.value(type->Name(), nullptr);
    m_types.insert(type->Name(), type);
}

namespace {

// A break inside the switch abandons just the current parameter and the loop goes on, so a
// parameter that lacks a required property stays unknown to the type while its neighbours are
// still defined.
void DefinePluginTypeParams(INvPluginHost* host, int32_t plugin, CNvStoryboardEffectType* type)
{
    const int32_t count = host->GetPluginParameterCount(plugin);
    for (int32_t i = 0; i < count; ++i) {
        CNvByteArray rawName;
        int32_t kind = -1;
        SNvPluginPropertySet* props = nullptr;
        if (!host->GetPluginParameter(plugin, i, &rawName, &kind, &props))
            continue;
        const CNvString name = CNvString::fromUtf8(rawName);
        switch (kind) {
        case NV_PLUGIN_PARAM_INT: {
            int32_t d = 0, lo = 0, hi = 0;
            if (host->propGetInt(props, NV_PLUGIN_PROP_DEFAULT, 0, &d) != 0 ||
                host->propGetInt(props, NV_PLUGIN_PROP_MIN, 0, &lo) != 0 ||
                host->propGetInt(props, NV_PLUGIN_PROP_MAX, 0, &hi) != 0)
                break;
            // Every int32 fits a double exactly, so the limits survive unchanged, but the
            // parameter is a real from here on and nothing in its definition keeps later values
            // whole.
            type->DefineFloatParam(name, d, lo, hi);
            break;
        }
        case NV_PLUGIN_PARAM_DOUBLE: {
            double d = 0, lo = 0, hi = 0;
            if (host->propGetDouble(props, NV_PLUGIN_PROP_DEFAULT, 0, &d) != 0 ||
                host->propGetDouble(props, NV_PLUGIN_PROP_MIN, 0, &lo) != 0 ||
                host->propGetDouble(props, NV_PLUGIN_PROP_MAX, 0, &hi) != 0)
                break;
            type->DefineFloatParam(name, d, lo, hi);
            break;
        }
        case NV_PLUGIN_PARAM_BOOL: {
            int32_t d = 0;
            if (host->propGetInt(props, NV_PLUGIN_PROP_DEFAULT, 0, &d) != 0)
                break;
            type->DefineBoolParam(name, d != 0);
            break;
        }
        case NV_PLUGIN_PARAM_RGBA: {
            double c[4] = {0, 0, 0, 0};
            if (host->propGetDoubleN(props, NV_PLUGIN_PROP_DEFAULT, 4, c) != 0)
                break;
            type->DefineColorParam(name, SNvColor{float(c[0]), float(c[1]), float(c[2]), float(c[3])});
            break;
        }
        case NV_PLUGIN_PARAM_STRING: {
            const char* text = nullptr;
            int32_t stringKind = 0;
            if (host->propGetString(props, NV_PLUGIN_PROP_DEFAULT, 0, &text) != 0)
                break;
            // The host owns the text: copy it before the next call.
            const CNvString defaultText = CNvString::fromUtf8(text ? text : "");
            if (host->propGetInt(props, NV_PLUGIN_PROP_STRING_KIND, 0, &stringKind) != 0)
                break;
            // Kinds 1 to 4 pass through; another number, such as 7, is stored as 0.
            type->DefineStringParam(name, stringKind >= 1 && stringKind <= 4 ? stringKind : 0, defaultText);
            break;
        }
        default: // choices and unknown types have no storyboard form
            break;
        }
    }
}

} // namespace

void CNvStoryboardEffectCatalog::RegisterPluginTypes()
{
    INvPluginHost* host = GetPluxHost();
    if (!host)
        return;
    const int32_t count = host->GetPluginCount();
    for (int32_t i = 0; i < count; ++i) {
        if (host->GetPluginEffectKind(i) != 0)
            continue;
        const CNvByteArray identifier = host->GetPluginIdentifier(i);
        const CNvString name = QStringLiteral("plugin:") + CNvString::fromLatin1(identifier);
        // All plug-in types share this one index, so only the name tells them apart: identifier
        // "blur" is found as "plugin:blur". If two plug-ins report the same identifier, the one
        // with the higher host index stays.
        auto* type = new CNvStoryboardEffectType(NV_SB_EFFECT_PLUGIN, NV_SB_CATEGORY_FILTER, name);
        DefinePluginTypeParams(host, i, type);
        delete m_types.value(name, nullptr);
        m_types.insert(name, type);
    }
}

CNvStoryboardEffectType* CNvStoryboardEffectCatalog::FindType(const CNvString& name) const
{
    return m_types.value(name, nullptr);
}

int32_t CNvStoryboardEffectCatalog::CurveModeFromName(const CNvString& name)
{
    if (!m_curveModeNamesFilled) {
        m_curveModeNames.insert(QStringLiteral("linear"), NV_SB_CURVE_LINEAR);
        m_curveModeNames.insert(QStringLiteral("Bezier"), NV_SB_CURVE_BEZIER);
        const char* families[] = {"Quad", "Cubic", "Quart",   "Quint", "Sine",
                                  "Expo", "Circ",  "Elastic", "Back",  "Bounce"};
        const char* variants[] = {"in", "out", "inOut", "outIn"};
        for (int32_t k = 0; k < 10; ++k) {
            // The tables follow the order of QEasingCurve::Type, which lets EasingCurveForMode
            // cast a mode directly. "outCubic" has k = 1 and v = 1, giving 1 + 4 + 1 = 6, and the
            // last name, "outInBounce", gives 1 + 36 + 3 = 40. Reordering either array would
            // change the curves behind the names.
            for (int32_t v = 0; v < 4; ++v)
                m_curveModeNames.insert(QString::fromLatin1(variants[v]) + QString::fromLatin1(families[k]),
                                        1 + 4 * k + v);
        }
        m_curveModeNamesFilled = true;
    }
    auto it = m_curveModeNames.constFind(name);
    if (it == m_curveModeNames.constEnd()) {
        NvError() << "Invalid curve mode " << name;
        return NV_SB_CURVE_LINEAR;
    }
    return it.value();
}

CNvEasingCurve* CNvStoryboardEffectCatalog::EasingCurveForMode(int32_t mode)
{
    // Linear (0) and Bezier (41) lie outside the cached range, so a caller has to expect null for
    // them.
    if (mode < 1 || mode > 40)
        return nullptr;
    // Indexing creates an empty slot on first use. Later calls for the mode return the same
    // object, so settings made on the curve are still there for its next user.
    std::unique_ptr<CNvEasingCurve>& slot = m_easingCurves[mode];
    if (!slot)
        slot = std::make_unique<CNvEasingCurve>(static_cast<QEasingCurve::Type>(mode));
    return slot.get();
}
