/*
 * Wraps an engine effect for the editor and reads or changes its parameters by name. A filter
 * starts with a name and cached members; setEngineObject attaches an effect and fills the cache
 * from its instance. Getters ask the instance first and use the cache only when there is none.
 * Setters of named parameters need an instance and refresh an existing cache entry afterwards,
 * while shared settings such as the intensity can also be set on the cache alone. The video, audio
 * and timeline subclasses add typed attaching and handing out, and the timeline one keeps its
 * in-point, duration and layer in step with the engine.
 */
#include "app/model/jn_filter.h"

#include "engine/foundation/nv_log.h"
#include "engine/project/nv_app_fx_desc.h"
#include "engine/project/nv_app_fx_instance.h"
#include "engine/project/nv_expression_var_ctx.h"
#include "engine/effects/nv_mask_generator_region_info.h"
#include "engine/project/nv_proj_clip_filter.h"
#include "engine/project/nv_proj_timeline_filter.h"

#include <QColor>
#include <QStringList>

#include <algorithm>
#include <cmath>

namespace {

// Compared with the name from the engine's descriptor, or with m_name when nothing is attached, so
// the spelling has to match exactly, space and capitals included.
const QString kShapeMask = QStringLiteral("Shape Mask");
const QString kMaskGenerator = QStringLiteral("Mask Generator");
const QString kPositioner = QStringLiteral("Positioner");

// The two effects that keep their own mask in their arbitrary-data parameters.
bool IsMaskEffect(const QString& name)
{
    return name == kShapeMask || name == kMaskGenerator;
}

// Wider than IsMaskEffect by the positioner. readFxParameters caches regions for mask effects
// only, so those of a positioner reach the cache through setRegionInfo.
bool TakesRegions(const QString& name)
{
    return IsMaskEffect(name) || name == kPositioner;
}

// A null name is refused before it reaches the engine, which would read it as a C string.
bool CheckName(const char* name, const char* operation)
{
    if (name)
        return true;
    NvError() << operation << ": parameter name is null";
    return false;
}

// The instance's region info under an arbitrary-data parameter, one reference for the caller; null
// when the parameter holds nothing or holds another kind of data.
CNvComPtr<CNvMaskGeneratorRegionInfo> RegionInfoOf(CNvAppFxInstance* instance, const CNvByteArray& name)
{
    CNvFxArbitraryData* data = nullptr;
    if (!instance->GetParamArbitraryData(name, &data) || !data)
        return nullptr;
    // Adopt takes over the reference that came with the data without adding one, so it is released
    // once on each way out below.
    auto held = CNvComPtr<CNvFxArbitraryData>::Adopt(data);
    if (!NvAsMaskRegionInfo(held.Get()))
        return nullptr;
    // The cast relies on the kind test just above. Building a pointer from a raw one adds a
    // reference, which keeps the region info alive after held lets go of its own.
    return CNvComPtr<CNvMaskGeneratorRegionInfo>(static_cast<CNvMaskGeneratorRegionInfo*>(held.Get()));
}

} // namespace

// ---------------------------------------------------------------------------------------------------
// CJNFilter

CJNFilter::CJNFilter(const QString& name) : m_name(name) {}

CJNFilter::~CJNFilter() = default;

// Null is accepted and detaches the effect. The cached values stay, so the getters then answer
// from them.
void CJNFilter::attachEngineEffect(CNvProjAppFx* fx)
{
    // The new reference is taken before the old one goes, so attaching the held effect again is safe.
    m_engineEffect = CNvComPtr<CNvProjAppFx>(fx);
}

// The methods here use the result without releasing it, so it is good only while the effect is
// held; fetch it anew in each method instead of storing it.
CNvAppFxInstance* CJNFilter::instance() const
{
    return m_engineEffect ? m_engineEffect->GetInstance() : nullptr;
}

void CJNFilter::getEngineObject(CNvProjAppFx** out) const
{
    // With nothing attached, out is left untouched, so the caller should set it to null
    // beforehand. Otherwise the caller receives one reference and has to release it.
    if (!out || !m_engineEffect)
        return;
    m_engineEffect->AddRef();
    *out = m_engineEffect.Get();
}

int CJNFilter::getIndex() const
{
    // The cast gives null both with nothing attached and for an effect of another type, and the
    // answer is then 0. An index of 0 therefore does not prove that the filter is first in a
    // clip's list.
    const auto* clipFx = dynamic_cast<const CNvProjClipFilter*>(m_engineEffect.Get());
    if (!clipFx)
        return 0;
    // An effect the engine took out of its clip keeps its last index, which now names another
    // effect of the list: answer an index no list has, so a removal by it removes nothing.
    return clipFx->GetClip() ? clipFx->GetIndex() : -1;
}

QString CJNFilter::getAttachment(const QString& key) const
{
    return m_engineEffect ? m_engineEffect->GetAttribute(key) : QString();
}

void CJNFilter::setAttachment(const QString& key, const QString& value)
{
    // Attachments live on the engine effect alone. With nothing attached the value is dropped
    // without a message, so attach first.
    if (m_engineEffect)
        m_engineEffect->Attributes().insert(key, value);
}

QString CJNFilter::effectName() const
{
    // The descriptor's name wins over m_name, which answers only while there is no instance or no
    // descriptor.
    CNvAppFxInstance* const inst = instance();
    if (inst && inst->GetDesc())
        return inst->GetDesc()->GetName();
    return m_name;
}

// Copies the instance's values into the cache so that they can still be read after a detach. The
// shared settings are overwritten at each call, while named entries already present are kept. For
// a packaged effect the parameter list stays empty, so no named parameters are cached from it.
void CJNFilter::readFxParameters(CNvAppFxInstance* instance, bool packaged)
{
    if (!instance)
        return;
    m_filterIntensity = instance->GetFilterIntensity();
    m_enableRegion = instance->GetEnableRegion();
    m_ignoreRegionBackground = instance->GetIgnoreRegionBackground();
    m_reverseRegion = instance->GetReverseRegion();
    m_regionFeatherWidth = instance->GetRegionFeatherWidth();
    m_regionCoordinateSystemType = instance->GetRegionCoordinateSystemType();

    CNvAppFxDesc* desc = instance->GetDesc();
    CNvList<SNvAppFxParamInfo> list;
    if (!packaged && desc)
        desc->GetParamList(&list);
    CNvMaskGeneratorRegionInfo* regionData = nullptr;
    instance->GetRegionData(&regionData);
    const auto region = CNvComPtr<CNvMaskGeneratorRegionInfo>::Adopt(regionData);
    // The region data is not stored; it only decides whether to go on. Leaving here also skips the
    // expression variables below, so with an empty list they are cached only if the region data
    // holds something.
    if (list.isEmpty() && (!region || region->IsEmpty()))
        return;

    const bool maskEffect = desc && IsMaskEffect(desc->GetName());
    for (const SNvAppFxParamInfo& info : list) {
        const QString name = QString::fromLatin1(info.name);
        if (m_params.contains(name))
            continue; // an entry read at an earlier attachment stays
        const CNvByteArray key(info.name);
        SJNFilterParam entry;
        entry.kind = JN_FILTER_PARAM_PLAIN;
        entry.type = info.def.type;
        entry.name = name;
        switch (info.def.type) {
        case NV_FX_PARAM_TYPE_INT:
            entry.value.intValue = instance->GetParamInt(key);
            break;
        case NV_FX_PARAM_TYPE_FLOAT:
            // The cache holds a float where the engine gives a double, so 0.1 would later be read
            // from the cache as about 0.1000000015.
            entry.value.floatValue = float(instance->GetParamFloat(key));
            break;
        case NV_FX_PARAM_TYPE_BOOL:
            entry.value.boolValue = instance->GetParamBool(key);
            break;
        case NV_FX_PARAM_TYPE_STRING:
            entry.stringValue = instance->GetParamString(key);
            break;
        case NV_FX_PARAM_TYPE_COLOR:
            instance->GetParamColor(key, entry.value.color);
            break;
        case NV_FX_PARAM_TYPE_ARBITRARY_DATA:
            // In other effects the parameter still gets an entry, but of the plain kind and with
            // no regions read.
            if (maskEffect) {
                entry.kind = JN_FILTER_PARAM_MASK_REGION;
                if (const auto mask = RegionInfoOf(instance, key))
                    entry.regions = mask->Regions();
            }
            break;
        default: // menus and positions are not cached
            break;
        }
        // Types whose value is not read are inserted too. The setters refresh only entries that
        // exist with the right type, so this is what lets setMenuParam cache an index later.
        m_params.insert(name, entry);
    }

    CNvExpressionVarCtx* context = nullptr;
    instance->GetExpressionVarCtx(&context);
    const auto variables = CNvComPtr<CNvExpressionVarCtx>::Adopt(context);
    const QString exprName = QString::fromLatin1(kJNExpressionVariablesEntryName);
    // The variables share the map with real parameters under one reserved name. The type of 0
    // carries no meaning for them; the kind tells them apart, which is why the plain getters test
    // it.
    if (variables && !variables->GetVariables().isEmpty() && !m_params.contains(exprName)) {
        SJNFilterParam entry;
        entry.kind = JN_FILTER_PARAM_EXPRESSION_VARIABLES;
        entry.type = 0;
        entry.name = exprName;
        entry.expressionVariables = variables->GetVariables();
        m_params.insert(exprName, entry);
    }
}

// ---- getters of named parameters

int CJNFilter::getIntParam(const char* name) const
{
    CNvAppFxInstance* const inst = instance();
    if (!CheckName(name, "getIntParam"))
        return 0;
    if (inst) {
        // A menu is read back as its index, as it is set.
        SNvFxParamVal value;
        // The value is fetched with its type, so a parameter that is neither int nor menu gives 0
        // instead of a converted number.
        if (!inst->GetParamValue(name, &value))
            return 0;
        if (value.type == NV_FX_PARAM_TYPE_MENU)
            return value.payload.menuIndex;
        return value.type == NV_FX_PARAM_TYPE_INT ? value.payload.intValue : 0;
    }
    const auto it = m_params.constFind(QString::fromLatin1(name));
    if (it == m_params.constEnd() || it->kind != JN_FILTER_PARAM_PLAIN)
        return 0;
    // The cache follows the same rule as the instance: int and menu entries both keep their number
    // in intValue, and other types give 0.
    return it->type == NV_FX_PARAM_TYPE_INT || it->type == NV_FX_PARAM_TYPE_MENU ? it->value.intValue : 0;
}

double CJNFilter::getFloatParam(const char* name) const
{
    CNvAppFxInstance* const inst = instance();
    if (!CheckName(name, "getFloatParam"))
        return 0.0;
    if (inst)
        return inst->GetParamFloat(name);
    const auto it = m_params.constFind(QString::fromLatin1(name));
    // Here the cached type has to be float; an int entry is not converted and gives 0.0.
    if (it == m_params.constEnd() || it->kind != JN_FILTER_PARAM_PLAIN || it->type != NV_FX_PARAM_TYPE_FLOAT)
        return 0.0;
    return double(it->value.floatValue);
}

void CJNFilter::getColorParam(const char* name, float rgba[4]) const
{
    CNvAppFxInstance* const inst = instance();
    if (!rgba)
        return;
    // Cleared before the tests that can fail, so a null name or a missing entry leaves transparent
    // black and not the caller's old contents.
    rgba[0] = rgba[1] = rgba[2] = rgba[3] = 0.0f;
    if (!CheckName(name, "getColorParam"))
        return;
    if (inst) {
        inst->GetParamColor(name, rgba);
        return;
    }
    const auto it = m_params.constFind(QString::fromLatin1(name));
    if (it == m_params.constEnd() || it->kind != JN_FILTER_PARAM_PLAIN || it->type != NV_FX_PARAM_TYPE_COLOR)
        return;
    for (int i = 0; i < 4; ++i)
        rgba[i] = it->value.color[i];
}

QString CJNFilter::getStringParam(const char* name) const
{
    CNvAppFxInstance* const inst = instance();
    if (!CheckName(name, "getStringParam"))
        return QString();
    if (inst)
        return inst->GetParamString(name);
    const auto it = m_params.constFind(QString::fromLatin1(name));
    if (it == m_params.constEnd() || it->kind != JN_FILTER_PARAM_PLAIN || it->type != NV_FX_PARAM_TYPE_STRING)
        return QString();
    return it->stringValue;
}

void CJNFilter::getRegionInfo(const char* name, CNvMaskGeneratorRegionInfo** out) const
{
    CNvAppFxInstance* const inst = instance();
    // out is written only on success, so the caller should set it to null first and release what
    // it receives.
    if (!out || !CheckName(name, "getRegionInfo"))
        return;
    if (inst) {
        // Only region data is handed out as a region info: other arbitrary data under the name
        // (expression contexts and the like) is not one.
        if (CNvComPtr<CNvMaskGeneratorRegionInfo> info = RegionInfoOf(inst, name))
            *out = info.Detach();
        return;
    }
    // With no instance there is no descriptor, so m_name decides. The object handed out is built
    // anew from the cached regions, so two calls give two separate objects.
    if (!TakesRegions(m_name))
        return;
    const auto it = m_params.constFind(QString::fromLatin1(name));
    if (it == m_params.constEnd())
        return;
    *out = new CNvMaskGeneratorRegionInfo(it->regions);
}

// ---- setters of named parameters

bool CJNFilter::setIntParam(const char* name, int value)
{
    CNvAppFxInstance* const inst = instance();
    // The tests run from left to right: a null name never reaches the engine, and without an
    // instance the call fails with the cache unchanged.
    if (!CheckName(name, "setIntParam") || !inst || !inst->SetParamInt(name, value))
        return false;
    // The value is read back from the engine instead of copied from the argument, so the cache
    // holds what the engine kept. A parameter without an entry of this type is not added. The
    // float, bool, colour and string setters work the same way.
    auto it = m_params.find(QString::fromLatin1(name));
    if (it != m_params.end() && it->type == NV_FX_PARAM_TYPE_INT)
        it->value.intValue = inst->GetParamInt(name);
    return true;
}

bool CJNFilter::setMenuParam(const char* name, int index)
{
    CNvAppFxInstance* const inst = instance();
    if (!CheckName(name, "setMenuParam") || !inst)
        return false;
    // The engine would quietly take the nearest item for an index outside the menu; a caller that
    // asks for an item the menu does not have gets a refusal instead.
    const SNvAppFxMenuDesc* menu = inst->GetDesc() ? inst->GetDesc()->FindMenuDesc(name) : nullptr;
    // With three items the indexes 0 to 2 pass, while -1 and 3 are refused. If no menu description
    // is found, the decision is left to SetParamMenuIndex.
    if (menu && (index < 0 || index >= menu->items.size())) {
        NvError() << "setMenuParam: index " << index << " is outside the menu " << name;
        return false;
    }
    if (!inst->SetParamMenuIndex(name, index))
        return false;
    auto it = m_params.find(QString::fromLatin1(name));
    if (it != m_params.end() && it->type == NV_FX_PARAM_TYPE_MENU) {
        // The type is tested again on the value read back, because menuIndex is meaningful only
        // for a menu value.
        SNvFxParamVal held;
        if (inst->GetParamValue(name, &held) && held.type == NV_FX_PARAM_TYPE_MENU)
            it->value.intValue = held.payload.menuIndex;
    }
    return true;
}

bool CJNFilter::setFloatParam(const char* name, double value)
{
    CNvAppFxInstance* const inst = instance();
    if (!CheckName(name, "setFloatParam") || !inst || !inst->SetParamFloat(name, value))
        return false;
    auto it = m_params.find(QString::fromLatin1(name));
    if (it != m_params.end() && it->type == NV_FX_PARAM_TYPE_FLOAT)
        it->value.floatValue = float(inst->GetParamFloat(name));
    return true;
}

bool CJNFilter::setBooleanParam(const char* name, bool value)
{
    CNvAppFxInstance* const inst = instance();
    if (!CheckName(name, "setBooleanParam") || !inst || !inst->SetParamBool(name, value))
        return false;
    auto it = m_params.find(QString::fromLatin1(name));
    if (it != m_params.end() && it->type == NV_FX_PARAM_TYPE_BOOL)
        it->value.boolValue = inst->GetParamBool(name);
    return true;
}

bool CJNFilter::setColorParam(const char* name, float r, float g, float b, float a)
{
    CNvAppFxInstance* const inst = instance();
    if (!CheckName(name, "setColorParam") || !inst || !inst->SetParamColor(name, r, g, b, a))
        return false;
    auto it = m_params.find(QString::fromLatin1(name));
    if (it != m_params.end() && it->type == NV_FX_PARAM_TYPE_COLOR)
        inst->GetParamColor(name, it->value.color);
    return true;
}

bool CJNFilter::setStringParam(const char* name, const QString& text)
{
    CNvAppFxInstance* const inst = instance();
    if (!CheckName(name, "setStringParam") || !inst || !inst->SetParamString(name, text))
        return false;
    auto it = m_params.find(QString::fromLatin1(name));
    if (it != m_params.end() && it->type == NV_FX_PARAM_TYPE_STRING)
        it->stringValue = inst->GetParamString(name);
    return true;
}

// Handles each pair on its own and parses the text by the type the engine reports for the
// parameter. A refused pair is logged and turns the result false, but the accepted ones before and
// after it stay applied.
bool CJNFilter::setParamsFromText(const QList<QPair<QString, QString>>& params)
{
    CNvAppFxInstance* const inst = instance();
    // Nothing can be applied without an instance, so only an empty list counts as done.
    if (!inst)
        return params.isEmpty();
    bool all = true;
    for (const QPair<QString, QString>& p : params) {
        const QByteArray name = p.first.toUtf8();
        const QString text = p.second.trimmed();
        SNvFxParamVal current;
        // An empty or unknown name fails here. From here on ok also collects the parse result and
        // the setter's answer.
        bool ok = !name.isEmpty() && inst->GetParamValue(name.constData(), &current);
        if (ok) {
            switch (current.type) {
            case NV_FX_PARAM_TYPE_FLOAT: {
                const double v = text.toDouble(&ok);
                ok = ok && std::isfinite(v) && setFloatParam(name.constData(), v);
                break;
            }
            case NV_FX_PARAM_TYPE_INT: {
                // toInt takes whole numbers only: 2.5 is refused, not rounded.
                const int v = text.toInt(&ok);
                ok = ok && setIntParam(name.constData(), v);
                break;
            }
            case NV_FX_PARAM_TYPE_BOOL:
                // Only the two lower-case words count, so 1 or True is refused. The test comes
                // first, as any other text would otherwise be set as false.
                ok = (text == QLatin1String("true") || text == QLatin1String("false")) &&
                     setBooleanParam(name.constData(), text == QLatin1String("true"));
                break;
            case NV_FX_PARAM_TYPE_MENU:
                // The menu is set by the text of its item, not by index, which matches what
                // changedParamsAsText writes.
                ok = inst->SetParamMenu(name.constData(), text.toUtf8().constData());
                break;
            case NV_FX_PARAM_TYPE_STRING:
                // Passes the untrimmed text, since spaces at either end can be part of a string
                // value.
                ok = setStringParam(name.constData(), p.second);
                break;
            case NV_FX_PARAM_TYPE_COLOR: {
                const QColor colour(text);
                // QColor also understands colour names and shorter forms. The test for the hash
                // sign and a length of 7 or 9 narrows this to six or eight hex digits.
                ok = text.startsWith(QLatin1Char('#')) && (text.size() == 7 || text.size() == 9) && colour.isValid();
                if (ok && text.size() == 9) {
                    // QColor reads nine digits as #AARRGGBB; the manifest writes the alpha last.
                    const uint rgba = text.mid(1).toUInt(&ok, 16);
                    // The eight digits fill 32 bits with red on top. For #FF800040 red is 255/255
                    // = 1.0, green 128/255 or about 0.502, blue 0.0 and alpha 64/255 or about
                    // 0.251.
                    ok = ok && setColorParam(name.constData(), ((rgba >> 24) & 0xFF) / 255.0f,
                                             ((rgba >> 16) & 0xFF) / 255.0f, ((rgba >> 8) & 0xFF) / 255.0f,
                                             (rgba & 0xFF) / 255.0f);
                } else if (ok) {
                    // Six digits carry no alpha, so the colour is set fully opaque.
                    ok = setColorParam(name.constData(), float(colour.redF()), float(colour.greenF()),
                                       float(colour.blueF()), 1.0f);
                }
                break;
            }
            case NV_FX_PARAM_TYPE_POSITION2D: {
                // Expects exactly two numbers: "0.5, 1" gives x 0.5 and y 1, while "0.5" or
                // "1,2,3" leaves both flags false and is refused.
                const QStringList xy = text.split(QLatin1Char(','));
                bool okX = false, okY = false;
                const float x = xy.size() == 2 ? xy[0].trimmed().toFloat(&okX) : 0.0f;
                const float y = xy.size() == 2 ? xy[1].trimmed().toFloat(&okY) : 0.0f;
                ok = okX && okY && std::isfinite(x) && std::isfinite(y) &&
                     inst->SetParamValue(name.constData(), SNvFxParamVal::Position2D(x, y), true);
                break;
            }
            // Types without a text form, such as arbitrary data, are refused and logged like a
            // value that does not parse.
            default:
                ok = false;
                break;
            }
        }
        if (!ok) {
            NvError() << "setParamsFromText: " << effectName().toUtf8().constData() << " refused "
                      << name.constData() << " = " << p.second.toUtf8().constData();
            all = false;
        }
    }
    return all;
}

// Writes the text forms that setParamsFromText reads, in the descriptor's order. Parameters at
// their default are left out, so an effect with nothing changed gives an empty list, as does a
// filter without an instance.
QList<QPair<QString, QString>> CJNFilter::changedParamsAsText() const
{
    QList<QPair<QString, QString>> changed;
    CNvAppFxInstance* const inst = instance();
    if (!inst || !inst->GetDesc())
        return changed;
    CNvList<SNvAppFxParamInfo> list;
    inst->GetDesc()->GetParamList(&list);
    for (const SNvAppFxParamInfo& info : list) {
        SNvFxParamVal value;
        // A value that cannot be read is passed over in the same way as one equal to its default.
        if (!info.name || !inst->GetParamValue(info.name, &value) || value == info.def.DefaultValue())
            continue;
        QString text;
        switch (value.type) {
        case NV_FX_PARAM_TYPE_FLOAT:
            // Seventeen significant digits are enough for a double to be read back as exactly the
            // same value.
            text = QString::number(value.payload.floatValue, 'g', 17);
            break;
        case NV_FX_PARAM_TYPE_INT:
            text = QString::number(value.payload.intValue);
            break;
        case NV_FX_PARAM_TYPE_BOOL:
            text = value.payload.boolValue ? QStringLiteral("true") : QStringLiteral("false");
            break;
        case NV_FX_PARAM_TYPE_MENU:
            // The item's text is written instead of its index, because setParamsFromText looks
            // menus up by text.
            text = inst->GetParamMenu(info.name);
            break;
        case NV_FX_PARAM_TYPE_STRING:
            text = value.text;
            break;
        case NV_FX_PARAM_TYPE_COLOR: {
            const auto channel = [](float v) {
                // Clamps first, so 1.2 becomes FF and the channel cannot outgrow two digits. For
                // 0.5 the product is 127.5, which lround takes to 128, written as 80. The zero
                // padding turns 5 into 05; without it the digits after it would shift.
                return QStringLiteral("%1").arg(int(std::lround(std::clamp(v, 0.0f, 1.0f) * 255.0f)), 2, 16,
                                                QLatin1Char('0')).toUpper();
            };
            // Alpha comes last, the order in which setParamsFromText unpacks eight digits.
            text = QLatin1Char('#') + channel(value.payload.color[0]) + channel(value.payload.color[1]) +
                   channel(value.payload.color[2]) + channel(value.payload.color[3]);
            break;
        }
        case NV_FX_PARAM_TYPE_POSITION2D:
            // Nine significant digits bring a float back exactly. QString::number uses a point for
            // decimals whatever the locale, so the comma can only be the separator.
            text = QString::number(double(value.payload.position[0]), 'g', 9) + QLatin1Char(',') +
                   QString::number(double(value.payload.position[1]), 'g', 9);
            break;
        // Inside the switch, continue acts on the loop, so a type without a text form leaves no
        // entry at all.
        default:
            continue;
        }
        // A pair with an empty text is not listed, and that includes a string parameter whose
        // value is empty.
        if (!text.isEmpty())
            changed.append({QString::fromUtf8(info.name), text});
    }
    return changed;
}

bool CJNFilter::setRegionInfo(const char* name, CNvMaskGeneratorRegionInfo* info)
{
    CNvAppFxInstance* const inst = instance();
    // A null info is refused, so this call cannot be used to clear a region.
    if (!CheckName(name, "setRegionInfo") || !inst || !info)
        return false;
    // Every effect has the shared "Region Data"; only the mask effects and the positioner have
    // region parameters of their own.
    if (qstrcmp(name, NV_FX_PARAM_REGION_DATA) != 0 && !TakesRegions(effectName()))
        return false;
    if (!inst->SetParamArbitraryData(name, info))
        return false;
    // Only an entry that exists is updated, and its regions come from info itself, not from a read
    // back as in the number setters.
    auto it = m_params.find(QString::fromLatin1(name));
    if (it != m_params.end())
        it->regions = info->Regions();
    return true;
}

// ---- shared settings

float CJNFilter::getFilterIntensity() const
{
    // The instance wins while one is attached; the member answers otherwise with the value last
    // read or set. The other getters of shared settings follow the same rule.
    CNvAppFxInstance* const inst = instance();
    return inst ? inst->GetFilterIntensity() : m_filterIntensity;
}

bool CJNFilter::isRegional() const
{
    CNvAppFxInstance* const inst = instance();
    return inst ? inst->GetEnableRegion() : m_enableRegion;
}

bool CJNFilter::isInverseRegion() const
{
    CNvAppFxInstance* const inst = instance();
    return inst ? inst->GetReverseRegion() : m_reverseRegion;
}

bool CJNFilter::isIgnoreRegionBackground() const
{
    CNvAppFxInstance* const inst = instance();
    return inst ? inst->GetIgnoreRegionBackground() : m_ignoreRegionBackground;
}

float CJNFilter::getRegionalFeatherWidth() const
{
    CNvAppFxInstance* const inst = instance();
    return inst ? inst->GetRegionFeatherWidth() : m_regionFeatherWidth;
}

int CJNFilter::getRegionCoordinateSystemType() const
{
    CNvAppFxInstance* const inst = instance();
    return inst ? inst->GetRegionCoordinateSystemType() : m_regionCoordinateSystemType;
}

// Unlike the setters of named parameters this works without an instance. A value set that way is
// not pushed to the engine later: attaching an effect that has an instance replaces it with the
// instance's own.
bool CJNFilter::setFilterIntensity(float intensity)
{
    CNvAppFxInstance* const inst = instance();
    if (inst) {
        if (!inst->SetFilterIntensity(intensity))
            return false;
        // Read back after success, so the member matches what the engine kept; after a refusal it
        // stays as it was.
        m_filterIntensity = inst->GetFilterIntensity();
        return true;
    }
    // With no engine to judge the value, NaN and infinity are turned away here. No range is
    // applied, so a negative or very large number is stored.
    if (!std::isfinite(intensity)) {
        NvError() << "setFilterIntensity: value is not finite";
        return false;
    }
    m_filterIntensity = intensity;
    return true;
}

bool CJNFilter::setRegional(bool on)
{
    CNvAppFxInstance* const inst = instance();
    if (inst) {
        // The member is left alone when the engine refuses, so the two do not drift apart.
        if (!inst->SetEnableRegion(on))
            return false;
        m_enableRegion = inst->GetEnableRegion();
        return true;
    }
    m_enableRegion = on;
    return true;
}

bool CJNFilter::setInverseRegion(bool on)
{
    CNvAppFxInstance* const inst = instance();
    if (inst) {
        if (!inst->SetReverseRegion(on))
            return false;
        m_reverseRegion = inst->GetReverseRegion();
        return true;
    }
    m_reverseRegion = on;
    return true;
}

bool CJNFilter::setIgnoreRegionBackground(bool on)
{
    CNvAppFxInstance* const inst = instance();
    if (inst) {
        if (!inst->SetIgnoreRegionBackground(on))
            return false;
        m_ignoreRegionBackground = inst->GetIgnoreRegionBackground();
        return true;
    }
    m_ignoreRegionBackground = on;
    return true;
}

bool CJNFilter::setRegionalFeatherWidth(float width)
{
    CNvAppFxInstance* const inst = instance();
    if (inst) {
        if (!inst->SetRegionFeatherWidth(width))
            return false;
        m_regionFeatherWidth = inst->GetRegionFeatherWidth();
        return true;
    }
    // The same finite test as for the intensity; it runs only without an instance, since the
    // branch above has returned otherwise.
    if (!std::isfinite(width)) {
        NvError() << "setRegionalFeatherWidth: value is not finite";
        return false;
    }
    m_regionFeatherWidth = width;
    return true;
}

bool CJNFilter::setRegionCoordinateSystemType(int type)
{
    CNvAppFxInstance* const inst = instance();
    if (inst) {
        if (!inst->SetRegionCoordinateSystemType(type))
            return false;
        m_regionCoordinateSystemType = inst->GetRegionCoordinateSystemType();
        return true;
    }
    // Any number is stored here, as the engine's own answer comes into play only with an instance.
    m_regionCoordinateSystemType = type;
    return true;
}

// ---- expression variables

bool CJNFilter::setExpressionVariables(const QString& name, const CNvVariant& value)
{
    CNvAppFxInstance* const inst = instance();
    if (name.isEmpty()) {
        NvError() << "setExpressionVariables: variable name is empty";
        return false;
    }
    // Refused before either side is touched, so the engine and the cache both keep the old value.
    if (!value.IsValid()) {
        NvError() << "setExpressionVariables: value of " << name << " is invalid";
        return false;
    }
    const CNvByteArray key = name.toUtf8();
    // The value is stored as given, tag and all: a bool or a text must not come back as a number.
    if (inst)
        inst->SetExpressionVariable(key, value);
    // The cache takes the value only for a variable it already holds. A new name goes to the
    // instance alone and does not appear in the cache.
    bool cached = false;
    auto it = m_params.find(QString::fromLatin1(kJNExpressionVariablesEntryName));
    if (it != m_params.end() && it->kind == JN_FILTER_PARAM_EXPRESSION_VARIABLES) {
        auto variable = it->expressionVariables.find(key);
        if (variable != it->expressionVariables.end()) {
            *variable = value;
            cached = true;
        }
    }
    // Without an instance the call succeeds only when a cached variable was changed; an unknown
    // name then gives false.
    return inst || cached;
}

CNvVariant CJNFilter::getExpressionVariable(const QString& name) const
{
    CNvAppFxInstance* const inst = instance();
    const CNvByteArray key = name.toUtf8();
    if (inst)
        return inst->GetExpressionVariable(key);
    const auto it = m_params.constFind(QString::fromLatin1(kJNExpressionVariablesEntryName));
    if (it == m_params.constEnd() || it->kind != JN_FILTER_PARAM_EXPRESSION_VARIABLES)
        return CNvVariant();
    return it->expressionVariables.value(key);
}

JNExpressionVariables CJNFilter::getExpressionVariables() const
{
    CNvAppFxInstance* const inst = instance();
    if (inst) {
        CNvExpressionVarCtx* context = nullptr;
        inst->GetExpressionVarCtx(&context);
        // The context came with a reference, which Adopt releases on return. The variables go back
        // by value, so the caller's set outlives the context.
        const auto variables = CNvComPtr<CNvExpressionVarCtx>::Adopt(context);
        return variables ? variables->GetVariables() : JNExpressionVariables();
    }
    const auto it = m_params.constFind(QString::fromLatin1(kJNExpressionVariablesEntryName));
    if (it == m_params.constEnd() || it->kind != JN_FILTER_PARAM_EXPRESSION_VARIABLES)
        return JNExpressionVariables();
    return it->expressionVariables;
}

// ---------------------------------------------------------------------------------------------------
// CJNVideoClipFilter

CJNVideoClipFilter::CJNVideoClipFilter(const QString& name) : CJNFilter(name) {}

// The effect is attached first because instance() goes through it, and the kind is read next
// because it decides whether named parameters are cached. Null detaches and leaves the kind and
// the cached values as they were.
void CJNVideoClipFilter::setEngineObject(CNvProjVideoFx* fx)
{
    attachEngineEffect(fx);
    if (!fx)
        return;
    m_effectKind = fx->GetEffectKind();
    if (instance())
        readFxParameters(instance(), m_effectKind == NV_CLIP_FX_PACKAGED);
}

void CJNVideoClipFilter::getEngineObject(CNvProjVideoFx** out) const
{
    if (!out || !engineEffect())
        return;
    // Adds the reference the caller has to release. The downcast holds because setEngineObject
    // attaches only effects of this type; attachEngineEffect itself would take any CNvProjAppFx.
    engineEffect()->AddRef();
    *out = static_cast<CNvProjVideoFx*>(engineEffect());
}

// ---------------------------------------------------------------------------------------------------
// CJNAudioClipFilter

CJNAudioClipFilter::CJNAudioClipFilter(const QString& name) : CJNFilter(name) {}

void CJNAudioClipFilter::setEngineObject(CNvProjAudioFx* fx)
{
    attachEngineEffect(fx);
    // Audio effects are read as not packaged, so their parameter list is cached whenever there is
    // a descriptor.
    if (fx && instance())
        readFxParameters(instance(), false);
}

void CJNAudioClipFilter::getEngineObject(CNvProjAudioFx** out) const
{
    if (!out || !engineEffect())
        return;
    engineEffect()->AddRef();
    *out = static_cast<CNvProjAudioFx*>(engineEffect());
}

int CJNAudioClipFilter::getIndex() const
{
    // Keeps the base rules, including -1 for an effect that is no longer in a clip.
    return CJNFilter::getIndex();
}

// ---------------------------------------------------------------------------------------------------
// CJNTimelineFilter

CJNTimelineFilter::CJNTimelineFilter(qint64 inPoint, qint64 duration, const QString& name)
    : CJNFilter(name), m_inPoint(inPoint), m_duration(duration)
{
}

CJNTimelineFilter::~CJNTimelineFilter() = default;

void CJNTimelineFilter::setEngineObject(CNvProjTimelineVideoFx* fx)
{
    attachEngineEffect(fx);
    if (!fx)
        return;
    // The kind is 1 for a packaged effect and 0 otherwise. It has to be set before the parameters
    // are read, since it is passed on below.
    m_effectKind = fx->IsPackaged() ? 1 : 0;
    // The conversion cuts towards zero, so a layer of 2.9 becomes 2 and -0.5 becomes 0.
    m_zValue = int(fx->GetZValue()); // the engine keeps a float; the editor works with whole layers
    if (instance())
        readFxParameters(instance(), m_effectKind == 1);
}

void CJNTimelineFilter::getEngineObject(CNvProjTimelineVideoFx** out) const
{
    if (!out || !engineEffect())
        return;
    engineEffect()->AddRef();
    *out = static_cast<CNvProjTimelineVideoFx*>(engineEffect());
}

qint64 CJNTimelineFilter::getInPoint() const
{
    const auto* fx = static_cast<const CNvProjTimelineVideoFx*>(engineEffect());
    return fx ? fx->GetInPoint() : m_inPoint;
}

qint64 CJNTimelineFilter::getDuration() const
{
    const auto* fx = static_cast<const CNvProjTimelineVideoFx*>(engineEffect());
    // The engine keeps two end points and no length: an effect from 1000 to 5000 lasts 4000. The
    // member is used only while nothing is attached.
    return fx ? fx->GetOutPoint() - fx->GetInPoint() : m_duration;
}

qint64 CJNTimelineFilter::changeInPoint(qint64 inPoint)
{
    auto* fx = static_cast<CNvProjTimelineVideoFx*>(engineEffect());
    // Without an effect the request is not stored and the old in-point comes back, so callers
    // should go by the returned value and not by what they asked for.
    if (!fx)
        return m_inPoint;
    // Takes the in-point the engine reports, which the length below is then based on. Moving the
    // start of an effect from 1000 to 2000 with its end at 5000 leaves a duration of 3000.
    m_inPoint = fx->ChangeInPoint(inPoint);
    // The out-point stays where it was, so the length changed with the in-point.
    m_duration = fx->GetOutPoint() - m_inPoint;
    return m_inPoint;
}

qint64 CJNTimelineFilter::changeOutPoint(qint64 outPoint)
{
    auto* fx = static_cast<CNvProjTimelineVideoFx*>(engineEffect());
    // As in changeInPoint nothing is stored without an effect; the answer is the present end,
    // worked out from the two members.
    if (!fx)
        return m_inPoint + m_duration;
    const qint64 applied = fx->ChangeOutPoint(outPoint);
    // The in-point is read again before the length is worked out from it. With a start of 1000 and
    // an applied end of 4000 the duration becomes 3000.
    m_inPoint = fx->GetInPoint();
    m_duration = applied - m_inPoint;
    return applied;
}

void CJNTimelineFilter::movePosition(qint64 offset)
{
    auto* fx = static_cast<CNvProjTimelineVideoFx*>(engineEffect());
    if (!fx)
        return;
    fx->MovePosition(offset);
    // Both ends are read back instead of adding the offset to the members, so they show whatever
    // the engine made of the move.
    m_inPoint = fx->GetInPoint();
    m_duration = fx->GetOutPoint() - m_inPoint;
}

void CJNTimelineFilter::setZValue(int z)
{
    // Unlike the in-point, the layer is kept even with nothing attached, though attaching an
    // effect later replaces it with the effect's own. A float holds whole numbers exactly up to
    // 16777216, far beyond usual layer counts.
    if (auto* fx = static_cast<CNvProjTimelineVideoFx*>(engineEffect()))
        fx->SetZValue(float(z));
    m_zValue = z;
}
