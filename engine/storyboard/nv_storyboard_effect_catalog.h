#pragma once
// The vocabulary of effects in storyboard descriptions: CNvStoryboardEffectCatalog maps the "name"
// of an "effect" element to its CNvStoryboardEffectType, which knows the typed parameters an element
// may set, their defaults and, for reals, their ranges. Built-in types come from
// CreateBuiltinStoryboardEffectType; filter plug-ins of the plug-in host become types named
// "plugin:" + identifier. A catalogue also names the curve modes of animation keys and keeps one
// easing curve per mode.
//
// Types and definitions never change after construction and may be read from several threads; the
// curve-mode names and the easing curves are written on first use (and the curves' settings before
// every use), so those belong to one thread at a time: one parse context serves one thread.

#include "engine/foundation/nv_color.h"
#include "engine/foundation/nv_types.h"

#include <QEasingCurve>

#include <memory>
#include <unordered_map>

using CNvEasingCurve = QEasingCurve;

enum ENvStoryboardParamValueType : int32_t
{
    NV_SB_PARAM_REAL = 2,
    NV_SB_PARAM_BOOL = 3,
    NV_SB_PARAM_STRING = 5,
    NV_SB_PARAM_COLOR = 6,
};

enum ENvStoryboardEffectCategory : int32_t
{
    NV_SB_CATEGORY_LAYER = 0,
    NV_SB_CATEGORY_3D_NODE = 1,
    NV_SB_CATEGORY_3D_GEOMETRY = 2,
    NV_SB_CATEGORY_FILTER = 3,
};

// Indices of the types other code names directly.
enum ENvStoryboardEffectIndex : int32_t
{
    NV_SB_EFFECT_ALPHA_PATTERN = 0,
    NV_SB_EFFECT_TRANSFORM = 1,
    NV_SB_EFFECT_PLUGIN = 10000,
};

struct SNvStoryboardParamDef
{
    CNvString name;
    int32_t valueType = NV_SB_PARAM_REAL;
    double defaultReal = 0;
    double minReal = 0;
    double maxReal = 0;
    bool defaultBool = false;
    SNvColor defaultColor{0, 0, 0, 0};
    int32_t stringKind = 0;
    CNvString defaultString;
};

class CNvStoryboardEffectType
{
public:
    CNvStoryboardEffectType(int32_t index, int32_t category, const CNvString& name);

    int32_t Index() const { return m_index; }
    int32_t Category() const { return m_category; }
    const CNvString& Name() const { return m_name; }
    int32_t ParamCount() const { return int32_t(m_params.size()); }
    // Null, without a message, for a name the type does not define (names compare exactly).
    const SNvStoryboardParamDef* GetParamDef(const CNvString& name) const;

    // Refused definitions leave the type unchanged: an empty or duplicate name (the duplicate is
    // logged), or a real whose default lies outside [min, max].
    void DefineFloatParam(const CNvString& name, double defaultValue, double minValue, double maxValue);
    void DefineBoolParam(const CNvString& name, bool defaultValue);
    void DefineColorParam(const CNvString& name, const SNvColor& defaultValue);
    void DefineStringParam(const CNvString& name, int32_t kind, const CNvString& defaultText);
    bool CheckNewParamName(const CNvString& name) const;

private:
    int32_t m_index;
    int32_t m_category;
    CNvString m_name;
    CNvHash<CNvString, SNvStoryboardParamDef> m_params;
};

// The built-in type of that index with its parameters; null for 53, 54, 55, 62 and outside 0..68.
CNvStoryboardEffectType* CreateBuiltinStoryboardEffectType(int32_t index);

class CNvStoryboardEffectCatalog
{
public:
    explicit CNvStoryboardEffectCatalog(bool is3D);
    ~CNvStoryboardEffectCatalog();
    CNvStoryboardEffectCatalog(const CNvStoryboardEffectCatalog&) = delete;
    CNvStoryboardEffectCatalog& operator=(const CNvStoryboardEffectCatalog&) = delete;

    // Null, without a message, for a name that is not in the catalogue (names compare exactly).
    CNvStoryboardEffectType* FindType(const CNvString& name) const;
    int32_t TypeCount() const { return int32_t(m_types.size()); }
    CNvList<CNvString> TypeNames() const { return m_types.keys(); }

    // The mode of a curve-mode name; an unknown name logs "Invalid curve mode <name>" and gives 0.
    int32_t CurveModeFromName(const CNvString& name);

    // The cached easing curve of a mode 1..40, made on first use and owned by the catalogue.
    CNvEasingCurve* EasingCurveForMode(int32_t mode);
    int32_t CachedEasingCurveCount() const { return int32_t(m_easingCurves.size()); }

private:
    void RegisterBuiltinType(int32_t index);
    void RegisterPluginTypes();

    CNvHash<CNvString, CNvStoryboardEffectType*> m_types; // owned
    std::unordered_map<int32_t, std::unique_ptr<CNvEasingCurve>> m_easingCurves;
    bool m_curveModeNamesFilled = false;
    CNvHash<CNvString, int32_t> m_curveModeNames;
};

enum ENvStoryboardCurveMode : int32_t
{
    NV_SB_CURVE_LINEAR = 0,
    NV_SB_CURVE_BEZIER = 41,
};
