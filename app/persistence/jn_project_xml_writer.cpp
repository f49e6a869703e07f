/*
 * Writes the edit model out as project XML, either as a whole document or as a single track or
 * clip. The data runs from the root with its view state and media lists down through timeline,
 * tracks, clips and effects to parameters and attachments, each level opening its element, handing
 * the same stream writer to the next and closing the element again. Most values are read from the
 * engine objects; the wrappers add what they alone know, and the two are matched by engine
 * pointer, not by position. Within each element all attributes must be written before the first
 * child, which fixes the order of the calls. File knowledge gathered on the way is shared through
 * members that CPass clears at the start and end of the outermost call.
 */
#include "app/persistence/jn_project_xml_writer.h"

#include "app/model/jn_clip.h"
#include "app/model/jn_engine_manager.h"
#include "app/model/jn_filter.h"
#include "app/model/jn_project_xml_names.h"
#include "app/model/jn_timeline.h"
#include "app/model/jn_track.h"
#include "app/model/jn_track_caption.h"
#include "app/model/jn_track_compound_caption.h"
#include "app/model/jn_track_sticker.h"
#include "app/model/jn_transition.h"
#include "app/persistence/jn_xml_value_codec.h"
#include "engine/effects/nv_mask_generator_region_info.h"
#include "engine/media/readers/nv_av_file_info.h"
#include "engine/project/nv_app_fx_desc.h"
#include "engine/project/nv_app_fx_instance.h"
#include "engine/project/nv_expression_var_ctx.h"
#include "engine/project/nv_proj_clip.h"
#include "engine/project/nv_proj_clip_filter.h"
#include "engine/project/nv_proj_timeline.h"
#include "engine/project/nv_proj_timeline_filter.h"
#include "engine/project/nv_proj_track.h"
#include "engine/project/nv_proj_track_sticker.h"
#include "engine/project/nv_proj_transition.h"
#include "engine/streaming/nv_streaming_context.h"

#include <QDebug>
#include <QFileInfo>
#include <QXmlStreamWriter>

#include <algorithm>
#include <cstring>

namespace {

// ---- Small helpers ----

// The engine object a wrapper holds, with the reference it hands out adopted.
template <typename Engine, typename Wrapper> CNvComPtr<Engine> EngineOf(const Wrapper* wrapper)
{
    // Stays null for a null wrapper, so callers need to test just the returned pointer, whether
    // the wrapper or its engine object is absent.
    Engine* object = nullptr;
    if (wrapper)
        wrapper->getEngineObject(&object);
    return CNvComPtr<Engine>::Adopt(object);
}

// Wraps the name without copying it, so the zero-terminated characters must outlive the returned
// array. The callers here pass string literals or names held in a parameter list that is still
// alive during the call.
QByteArray ParamName(const char* name)
{
    return QByteArray::fromRawData(name, int(std::strlen(name)));
}

// Each name of the shared vocabulary as a QString made once: the stream writer takes names as
// QStrings, and converting the Latin-1 constant at every attribute would allocate each time.
template <const char* Name> const QString& XmlName()
{
    // Each template argument gets its own static, built on first use and kept until the program
    // ends, which is why a reference can be returned.
    static const QString name = QLatin1String(Name);
    return name;
}

// For values that are numbers or fixed words. The stream writer escapes markup characters itself,
// but it accepts an attribute only directly after a start or empty element, before any content.
void Attr(QXmlStreamWriter& w, const QString& name, const QString& value)
{
    w.writeAttribute(name, value);
}
// For free text such as names, paths and ids. Escaping cannot make a character legal that XML
// forbids, as it does most control characters, so the text goes through the sanitiser first.
void AttrText(QXmlStreamWriter& w, const QString& name, const QString& text)
{
    w.writeAttribute(name, JNXmlSanitizeText(text));
}

// Leaves the element open: attributes come next, then children, and the caller owes exactly one
// writeEndElement on each way out.
template <const char* Name> void StartElement(QXmlStreamWriter& w)
{
    w.writeStartElement(XmlName<Name>());
}
// Takes attributes but needs no writeEndElement. Calling it anyway would close the parent element
// instead.
template <const char* Name> void EmptyElement(QXmlStreamWriter& w)
{
    w.writeEmptyElement(XmlName<Name>());
}
template <const char* Name> void Attr(QXmlStreamWriter& w, const QString& value)
{
    Attr(w, XmlName<Name>(), value);
}
template <const char* Name> void AttrText(QXmlStreamWriter& w, const QString& text)
{
    AttrText(w, XmlName<Name>(), text);
}
template <const char* Name> void AttrInt(QXmlStreamWriter& w, qint64 value)
{
    Attr<Name>(w, JNXmlFromInt(value));
}
// A negative 32-bit number converted straight to quint64 is sign-extended, so -1 would become
// 18446744073709551615; through quint32 it becomes 4294967295. Callers with 32-bit fields
// therefore cast to quint32 first, while the transition index, which starts at 0, is converted
// directly.
template <const char* Name> void AttrUInt(QXmlStreamWriter& w, quint64 value)
{
    Attr<Name>(w, JNXmlFromUInt(value));
}
// Float getters are widened to double on the way in without changing the value: 0.1f arrives as
// about 0.10000000149, not as 0.1.
template <const char* Name> void AttrFloat(QXmlStreamWriter& w, double value)
{
    Attr<Name>(w, JNXmlFromDouble(value));
}
template <const char* Name> void AttrBool(QXmlStreamWriter& w, bool value)
{
    Attr<Name>(w, JNXmlFromBool(value));
}
template <const char* Name> void AttrColor(QXmlStreamWriter& w, const float rgba[4])
{
    Attr<Name>(w, JNXmlFromColor(rgba));
}
template <const char* Name> void AttrColor(QXmlStreamWriter& w, const SNvColor& color)
{
    // Repacked as red, green, blue, alpha, the order the array overload passes on, so both
    // overloads give the same text for the same colour.
    const float rgba[4] = {color.r, color.g, color.b, color.a};
    AttrColor<Name>(w, rgba);
}

// The sound attributes a video clip and an audio clip both carry, in the same order.
void WriteClipSound(QXmlStreamWriter& w, CNvProjClip* clip)
{
    // Both gains start at 1, the value that counts if the getter leaves them untouched.
    float left = 1.0f;
    float right = 1.0f;
    clip->GetVolumeGain(&left, &right);
    // The format has one volume per clip, and it is taken from the left gain.
    AttrFloat<JNXmlAttr::kVolume>(w, left);
    AttrFloat<JNXmlAttr::kSpeed>(w, clip->GetSpeed());
    AttrText<JNXmlAttr::kCurvesSpeedString>(w, clip->GetCurvesVariableSpeedString());
    AttrBool<JNXmlAttr::kKeepAudioPitch>(w, clip->IsKeepAudioPitch());
    AttrInt<JNXmlAttr::kFadeInDuration>(w, clip->GetAudioFadeInDuration());
    AttrInt<JNXmlAttr::kFadeOutDuration>(w, clip->GetAudioFadeOutDuration());
}

// The effect kind (0 built in, 1 from a package, other values other kinds) and package id of any
// engine effect object.
struct SEffectIdentity
{
    // The defaults matter: an object whose kind the switch in IdentityOf does not list stays at
    // kind 0 with no package id, and is then written by its effect name.
    int32_t kind = 0;
    QString packageId;
};

// Bridges classes that share a base but offer their kind and package id through separate methods.
// WriteEffectIdentity, WriteTransition and IsPackaged all build on this result, so the written
// type and the decision whether to list parameters cannot drift apart.
SEffectIdentity IdentityOf(CNvProjAppFx* fx)
{
    SEffectIdentity identity;
    // The static casts below are not checked at run time. Each is valid only because GetKind has
    // just named the matching class, so a new case must pair label and class with care.
    switch (fx->GetKind()) {
    case NV_PROJ_OBJECT_CLIP_VIDEO_FX: {
        auto* videoFx = static_cast<CNvProjVideoFx*>(fx);
        identity.kind = videoFx->GetEffectKind();
        identity.packageId = videoFx->GetPackageId();
        break;
    }
    case NV_PROJ_OBJECT_TIMELINE_VIDEO_FX: {
        auto* timelineFx = static_cast<CNvProjTimelineVideoFx*>(fx);
        // Timeline effects answer only yes or no, which is mapped onto the same numbers the other
        // classes use: 1 for a package, 0 for built in.
        identity.kind = timelineFx->IsPackaged() ? 1 : 0;
        identity.packageId = timelineFx->GetPackageId();
        break;
    }
    case NV_PROJ_OBJECT_VIDEO_TRANSITION: {
        auto* transition = static_cast<CNvProjVideoTransition*>(fx);
        identity.kind = transition->GetEffectKind();
        identity.packageId = transition->GetPackageId();
        break;
    }
    default:
        break;
    }
    return identity;
}

// The identity attributes of an effect element: the type (named typeAttribute), then "defName".
void WriteEffectIdentity(QXmlStreamWriter& w, const QString& typeAttribute, CNvProjAppFx* fx)
{
    const SEffectIdentity identity = IdentityOf(fx);
    // A built-in effect whose name starts with "plugin:" gets the type "plugin" and keeps the
    // prefix in its definition name, so "plugin:blur" is written whole. Any other name of kind 0
    // gets "builtin".
    if (identity.kind == 0) {
        const QString name = fx->GetFxName();
        Attr(w, typeAttribute,
             name.startsWith(QLatin1String("plugin:")) ? QStringLiteral("plugin")
                                                       : QStringLiteral("builtin"));
        AttrText<JNXmlAttr::kDefName>(w, name);
    } else if (identity.kind == 1) {
        Attr(w, typeAttribute, QStringLiteral("package"));
        AttrText<JNXmlAttr::kDefName>(w, identity.packageId);
    } else {
        // Kinds other than 0 and 1 have no name to store here. The pair of attributes is still
        // written, with an empty definition name, so each effect element has both.
        Attr(w, typeAttribute, QStringLiteral("builtin"));
        Attr<JNXmlAttr::kDefName>(w, QString());
    }
}

// Adds attributes to the element that is open, so it has to run before writeFxParams and
// writeAttachments, which start child elements. Without an instance the element simply goes
// without these attributes.
void WriteRegionAttributes(QXmlStreamWriter& w, CNvAppFxInstance* instance)
{
    if (!instance)
        return;
    AttrFloat<JNXmlAttr::kIntensity>(w, instance->GetFilterIntensity());
    AttrBool<JNXmlAttr::kIsRegional>(w, instance->GetEnableRegion());
    AttrBool<JNXmlAttr::kIsIgnoreBackground>(w, instance->GetIgnoreRegionBackground());
    AttrBool<JNXmlAttr::kIsInverseRegion>(w, instance->GetReverseRegion());
    AttrFloat<JNXmlAttr::kRegionalFeatherWidth>(w, instance->GetRegionFeatherWidth());
    // Type 0 is the one case written as "NDC"; every other number is written as "timeline".
    Attr<JNXmlAttr::kRegionCoordinateSystemType>(w, instance->GetRegionCoordinateSystemType() == 0
                                                        ? QStringLiteral("NDC")
                                                        : QStringLiteral("timeline"));
}

// Tells writeFxParams to leave out the parameter list, on the same test that makes
// WriteEffectIdentity write "package".
bool IsPackaged(CNvProjAppFx* fx)
{
    return IdentityOf(fx).kind == 1;
}

// The selected index of a menu parameter (or the value of an integer one).
int32_t ParamIndex(CNvAppFxInstance* instance, const char* name)
{
    // A failed read and a value that is neither menu nor integer both give 0, so callers cannot
    // tell them from a real 0. In writePositioner an unreadable "Fill Mode" is therefore handled
    // like mode 0.
    SNvFxParamVal value;
    if (!instance->GetParamValue(ParamName(name), &value))
        return 0;
    // The type tag says which payload member holds the number, so it is checked before either one
    // is read.
    if (value.type == NV_FX_PARAM_TYPE_MENU)
        return value.payload.menuIndex;
    if (value.type == NV_FX_PARAM_TYPE_INT)
        return value.payload.intValue;
    return 0;
}

double ParamFloat(CNvAppFxInstance* instance, const char* name)
{
    return instance->GetParamFloat(ParamName(name));
}

QString ParamString(CNvAppFxInstance* instance, const char* name)
{
    return instance->GetParamString(ParamName(name));
}

// The position in this table is the engine's mode number and the word is what documents store: 0
// is "normal", 3 is "screen", 18 is "difference". Inserting or reordering entries would change the
// meaning of the modes after that point, so a new one belongs at the end.
const char* const kBlendingModeNames[] = {"normal",    "multiply",    "subtract",  "screen",     "add",
                                          "exclusion", "darken",      "burn",      "linearBurn", "lighten",
                                          "dodge",     "overlay",     "softLight", "hardLight",  "vividLight",
                                          "pinLight",  "linearLight", "hardMix",   "difference"};

QString BlendingModeName(int32_t mode)
{
    // Counted from the table, so an added name widens the accepted range by itself. With 19 names,
    // modes 0 to 18 are looked up, while -1 or 19 is written as "normal".
    const int32_t count = int32_t(sizeof(kBlendingModeNames) / sizeof(kBlendingModeNames[0]));
    return QLatin1String(mode >= 0 && mode < count ? kBlendingModeNames[mode] : kBlendingModeNames[0]);
}

// Modes 1 and 2 have their own words; 0 and any number outside the known ones fall back to
// "zoomIn".
QString MotionModeName(int32_t mode)
{
    switch (mode) {
    case 1:
        return QStringLiteral("zoomOut");
    case 2:
        return QStringLiteral("ROI");
    default:
        return QStringLiteral("zoomIn");
    }
}

// Numbers outside 0 to 5 become "center". The limit in the check is written by hand, so it must be
// raised together with the list when a name is added.
QString AlignmentName(int32_t alignment)
{
    static const char* const names[] = {"left", "center", "right", "top", "bottom", "vcenter"};
    return QLatin1String(alignment >= 0 && alignment <= 5 ? names[alignment] : "center");
}

// The last path component, whichever separator the path uses.
QString FileNameOf(const QString& path)
{
    // A separator that is absent gives -1, and the larger index is the last separator of either
    // kind. For "C:\pics/bg.png" the indices are 7 and 2, so the text from 8 on, "bg.png", is
    // returned. With no separator the result is -1 + 1 = 0, the whole path; a path ending in a
    // separator gives an empty name.
    const int slash = std::max(path.lastIndexOf(QLatin1Char('/')), path.lastIndexOf(QLatin1Char('\\')));
    return path.mid(slash + 1);
}

// A missing file counts as 0 bytes, so in the document 0 can mean either missing or empty.
qint64 FileSize(const QString& path)
{
    const QFileInfo info(path);
    return info.exists() ? info.size() : 0;
}

// Writes one shape of a mask as an empty element, first the geometry its type calls for, then the
// transform every shape has. It must run inside the open mask parameter that writeFxParams
// provides.
void WriteMaskShape(QXmlStreamWriter& w, const SNvMaskRegion& region)
{
    EmptyElement<JNXmlTag::kMaskShape>(w);
    switch (region.shapeType) {
    // Polygon and curve differ only in the type word; their points go out as one flat list of
    // numbers in stored order.
    case NV_MASK_REGION_POLYGON:
    case NV_MASK_REGION_CUBIC_CURVE:
        Attr<JNXmlAttr::kType>(w, region.shapeType == NV_MASK_REGION_POLYGON ? QStringLiteral("polygon")
                                                                             : QStringLiteral("cubicCurve"));
        Attr<JNXmlAttr::kVertices>(w,
                                   JNXmlFromFloatList(region.vertices.constData(), region.vertices.size()));
        break;
    // The five ellipse numbers are, by index: centre x, centre y, the two values a and b, and the
    // angle.
    case NV_MASK_REGION_ELLIPSE:
        Attr<JNXmlAttr::kType>(w, QStringLiteral("ellipse"));
        AttrFloat<JNXmlAttr::kCenterX>(w, region.ellipse[0]);
        AttrFloat<JNXmlAttr::kCenterY>(w, region.ellipse[1]);
        AttrFloat<JNXmlAttr::kA>(w, region.ellipse[2]);
        AttrFloat<JNXmlAttr::kB>(w, region.ellipse[3]);
        AttrFloat<JNXmlAttr::kAngle>(w, region.ellipse[4]);
        break;
    // A shape of another type gets no type attribute and no geometry, but its transform is still
    // written below.
    default:
        break;
    }
    // transform: anchorX, anchorY, scaleX, scaleY, rotation, tx, ty.
    AttrFloat<JNXmlAttr::kAnchorX>(w, region.transform[0]);
    AttrFloat<JNXmlAttr::kAnchorY>(w, region.transform[1]);
    // The writing order is not the index order: translation (5 and 6) and rotation (4) come before
    // scale (2 and 3). Check the index against the list above when touching these lines, since a
    // swapped pair would still give a well-formed document.
    AttrFloat<JNXmlAttr::kTx>(w, region.transform[5]);
    AttrFloat<JNXmlAttr::kTy>(w, region.transform[6]);
    AttrFloat<JNXmlAttr::kRotation>(w, region.transform[4]);
    AttrFloat<JNXmlAttr::kScaleX>(w, region.transform[2]);
    AttrFloat<JNXmlAttr::kScaleY>(w, region.transform[3]);
}

// One "fxParam" for a parameter of a written kind; false for kinds that have no element.
void WriteParam(QXmlStreamWriter& w, CNvAppFxInstance* instance, const char* rawName, int32_t type)
{
    const QByteArray name = ParamName(rawName);
    // Type and value are collected first and the element is opened only after the switch. A kind
    // that is not handled can then return without leaving a half-written element behind.
    QString typeName;
    QString value;
    switch (type) {
    case NV_FX_PARAM_TYPE_INT:
        typeName = QStringLiteral("int");
        value = JNXmlFromInt(instance->GetParamInt(name));
        break;
    case NV_FX_PARAM_TYPE_FLOAT:
        typeName = QStringLiteral("float");
        value = JNXmlFromDouble(instance->GetParamFloat(name));
        break;
    case NV_FX_PARAM_TYPE_BOOL:
        typeName = QStringLiteral("bool");
        value = JNXmlFromBool(instance->GetParamBool(name));
        break;
    case NV_FX_PARAM_TYPE_STRING:
        typeName = QStringLiteral("string");
        value = JNXmlSanitizeText(instance->GetParamString(name));
        break;
    case NV_FX_PARAM_TYPE_MENU:
        typeName = QLatin1String(kJNXmlParamMenu);
        // A menu is stored as the index of its selected entry, not as the entry's label.
        value = JNXmlFromInt(ParamIndex(instance, rawName));
        break;
    case NV_FX_PARAM_TYPE_COLOR: {
        // Starts as fully transparent black, which is what gets written if the read leaves the
        // array alone.
        float rgba[4] = {0, 0, 0, 0};
        instance->GetParamColor(name, rgba);
        typeName = QLatin1String(kJNXmlParamColor);
        value = JNXmlFromColor(rgba);
        break;
    }
    case NV_FX_PARAM_TYPE_POSITION2D:
    case NV_FX_PARAM_TYPE_POSITION3D: {
        SNvFxParamVal v;
        // A value that cannot be read, or that comes back with another type, is replaced by a
        // fresh one of the declared type. The coordinates below are thus taken from a value whose
        // type matches.
        if (!instance->GetParamValue(name, &v) || v.type != type)
            v = SNvFxParamVal(type);
        const float* p = v.payload.position;
        // The 2D kind writes two coordinates and the 3D kind three, so the type word tells how
        // many numbers to expect.
        if (type == NV_FX_PARAM_TYPE_POSITION2D) {
            typeName = QLatin1String(kJNXmlParamPosition2D);
            value = JNXmlFromPoint(p[0], p[1]);
        } else {
            typeName = QLatin1String(kJNXmlParamPosition3D);
            value = JNXmlFromPoint(p[0], p[1], p[2]);
        }
        break;
    }
    // Arbitrary data ends up here and leaves no element. For mask effects writeFxParams writes
    // that data separately, as a mask.
    default:
        return;
    }
    EmptyElement<JNXmlTag::kFxParam>(w);
    Attr<JNXmlAttr::kType>(w, typeName);
    AttrText<JNXmlAttr::kKey>(w, QString::fromUtf8(rawName));
    Attr<JNXmlAttr::kValue>(w, value);
}

// Exact, case-sensitive match on the effect's description name. These are the effects for which
// writeFxParams looks for a mask inside the arbitrary-data parameters.
bool IsMaskEffectName(const QString& name)
{
    return name == QLatin1String("Shape Mask") || name == QLatin1String("Mask Generator");
}

CNvComPtr<CNvMaskGeneratorRegionInfo> RegionOf(CNvAppFxInstance* instance)
{
    // The getter hands over a reference, which the smart pointer adopts and later releases. The
    // result is null when the getter supplies no region; the instance itself must not be null,
    // which writeFxParams checks beforehand.
    CNvMaskGeneratorRegionInfo* region = nullptr;
    instance->GetRegionData(&region);
    return CNvComPtr<CNvMaskGeneratorRegionInfo>::Adopt(region);
}

// The instance's expression variables, sorted by name so the bytes do not depend on hash order.
QVector<QPair<QByteArray, CNvVariant>> SortedExpressionVariables(CNvAppFxInstance* instance)
{
    QVector<QPair<QByteArray, CNvVariant>> variables;
    CNvExpressionVarCtx* context = nullptr;
    instance->GetExpressionVarCtx(&context);
    // Keeps the context alive while the loop below reads the table, which is only a reference into
    // it. The pairs are copied out, so the returned list stays usable after the context is
    // released.
    const CNvComPtr<CNvExpressionVarCtx> held = CNvComPtr<CNvExpressionVarCtx>::Adopt(context);
    if (!held)
        return variables;
    const CNvHash<CNvByteArray, CNvVariant>& table = held->GetVariables();
    variables.reserve(table.size());
    for (auto it = table.cbegin(); it != table.cend(); ++it)
        variables.append(qMakePair(it.key(), it.value()));
    // Names are compared byte by byte, so upper-case letters come before lower-case ones: "B"
    // sorts before "a".
    std::sort(variables.begin(), variables.end(),
              [](const auto& a, const auto& b) { return a.first < b.first; });
    return variables;
}

// Writes the transition at one cut, where cut n lies between clip n and clip n + 1 and the number
// of the earlier clip is stored as the index. The wrapper may be null; then the display name is
// left out.
void WriteTransition(QXmlStreamWriter& w, int32_t cut, CNvProjTransition* transition, bool video,
                     const CJNVideoTransition* wrapper)
{
    EmptyElement<JNXmlTag::kTransition>(w);
    AttrUInt<JNXmlAttr::kIndex>(w, quint64(cut));
    if (video) {
        // Kind decides the definition name: the effect name for 0, the package id for 1, empty for
        // anything else. This repeats the scheme of WriteEffectIdentity apart from the "plugin"
        // type.
        const SEffectIdentity identity = IdentityOf(transition);
        // A transition is never written as "plugin", whatever its name.
        Attr<JNXmlAttr::kType>(w, identity.kind == 1 ? QStringLiteral("package") : QStringLiteral("builtin"));
        if (identity.kind == 0)
            AttrText<JNXmlAttr::kDefName>(w, transition->GetFxName());
        else if (identity.kind == 1)
            AttrText<JNXmlAttr::kDefName>(w, identity.packageId);
        else
            Attr<JNXmlAttr::kDefName>(w, QString());
    } else {
        // Audio transitions are written as built in by name, without asking for an identity.
        Attr<JNXmlAttr::kType>(w, QStringLiteral("builtin"));
        AttrText<JNXmlAttr::kDefName>(w, transition->GetFxName());
    }
    // Duration and match mode come from the engine for both sorts of transition. The display name
    // that follows belongs to video wrappers, and the audio caller passes null for it.
    AttrInt<JNXmlAttr::kDuration>(w, transition->GetDuration());
    AttrInt<JNXmlAttr::kMatchMode>(w, transition->GetMatchMode());
    if (video && wrapper)
        AttrText<JNXmlAttr::kDisplayName>(w, wrapper->getDisplayName());
}

// A track list element ("videoTracks", "audioTracks"), left out when the timeline has no track of
// the kind; a track that cannot be had is logged with `missing` and passed over.
template <typename Get, typename Write>
void WriteTrackList(QXmlStreamWriter& w, const QString& element, const char* missing, int64_t count, Get get,
                    Write write)
{
    if (count == 0)
        return;
    w.writeStartElement(element);
    for (int64_t i = 0; i < count; ++i) {
        auto* track = get(uint32_t(i));
        // A track that is passed over leaves no placeholder, so the ones after it move up in the
        // document. If every track is missing, the list element is still there, but empty.
        if (!track) {
            qDebug() << missing << i;
            continue;
        }
        write(track);
    }
    w.writeEndElement();
}

// Opens a track element with the attributes both track kinds carry.
void StartTrackElement(QXmlStreamWriter& w, const QString& element, CNvProjTrack* engine, int32_t uiIndex)
{
    // Returns with the element open so that the caller can add the children; the caller must also
    // close it on each of its return paths.
    w.writeStartElement(element);
    float left = 1.0f;
    float right = 1.0f;
    engine->GetVolumeGain(&left, &right);
    AttrFloat<JNXmlAttr::kVolume>(w, left);
    AttrInt<JNXmlAttr::kUiIndex>(w, uiIndex);
}

// The placement attributes captions and compound captions share, in the format's order.
void WriteCaptionPlacement(QXmlStreamWriter& w, const QPointF& anchor, double scaleX, double scaleY,
                           double rotation, const QPointF& translation, double zValue)
{
    AttrFloat<JNXmlAttr::kAnchorX>(w, anchor.x());
    AttrFloat<JNXmlAttr::kAnchorY>(w, anchor.y());
    AttrFloat<JNXmlAttr::kScaleX>(w, scaleX);
    AttrFloat<JNXmlAttr::kScaleY>(w, scaleY);
    AttrFloat<JNXmlAttr::kRotation>(w, rotation);
    AttrFloat<JNXmlAttr::kTranslationX>(w, translation.x());
    AttrFloat<JNXmlAttr::kTranslationY>(w, translation.y());
    AttrFloat<JNXmlAttr::kZValue>(w, zValue);
}

} // namespace

// ---- Document and root ----

CJNProjectXmlWriter::CJNProjectXmlWriter() = default;

// From this call on, viewState returns this copy instead of the live values of the engine manager.
void CJNProjectXmlWriter::setViewState(const SJNProjectViewState& state)
{
    m_customViewState = true;
    m_viewState = state;
}

SJNProjectViewState CJNProjectXmlWriter::viewState() const
{
    if (m_customViewState)
        return m_viewState;
    // Without a custom state the values are read afresh from the manager at each call.
    // writeProject calls this once and reuses the result, so its root attributes belong to the
    // same moment.
    SJNProjectViewState state;
    state.version = appVersionString();
    const CJNEngineManager* manager = CJNEngineManager::getInstance();
    state.rulerSliderValue = manager->rulerSliderValue;
    state.lastSeekPos = manager->lastSeekPos;
    state.lastScrollBarValue = manager->lastScrollBarValue;
    return state;
}

// What one document learns about files (stand-in paths, picture sizes) is kept only while it is
// written: the outermost public call starts afresh and forgets it when it returns.
class CJNProjectXmlWriter::CPass
{
public:
    // Counts nested calls. In a full save serializeProject raises the depth to 1, writeProject to
    // 2 and writeVideoTrack to 3, and just the step from 0 to 1 clears what is known. Inner calls
    // therefore share the lookups, while a track or clip written by itself gets a pass of its own.
    explicit CPass(CJNProjectXmlWriter* writer) : m_writer(writer)
    {
        if (m_writer->m_passDepth++ == 0)
            m_writer->forgetFiles();
    }
    // Runs on early returns too, so the depth goes back down on every path. Only the step from 1
    // to 0 clears the data, so an inner call cannot discard what the outer one still uses.
    ~CPass()
    {
        if (--m_writer->m_passDepth == 0)
            m_writer->forgetFiles();
    }
    // A copy would lower the depth a second time for a single increase, and the counter would no
    // longer match the calls under way.
    CPass(const CPass&) = delete;
    CPass& operator=(const CPass&) = delete;

private:
    // Not owned; the writer has to outlive the pass, which holds because each pass is a local
    // variable of one of the writer's own methods.
    CJNProjectXmlWriter* m_writer;
};

void CJNProjectXmlWriter::forgetFiles()
{
    m_substitutesKnown = false;
    m_substitutePaths.clear();
    m_rawSizes.clear();
}

QByteArray CJNProjectXmlWriter::serializeProject(const QWeakPointer<CJNTimeline>& timeline,
                                                 qint64 rulerDuration, const QStringList& footages,
                                                 const QStringList& audioFootages)
{
    // Opened here although writeProject opens one as well, so that this is the outermost pass for
    // the whole document.
    const CPass pass(this);
    QByteArray bytes;
    QXmlStreamWriter writer(&bytes);
    // Adds line breaks and indentation between elements, which changes the bytes but not the
    // attribute values, where the data is kept.
    writer.setAutoFormatting(true);
    writer.writeStartDocument();
    writeProject(writer, timeline, rulerDuration, footages, audioFootages);
    writer.writeEndDocument();
    // Checked after the end of the document so that an error at any point counts. The caller gets
    // an empty array instead of a cut-off document and has to treat empty as failure.
    if (writer.hasError()) {
        qWarning("project XML could not be written");
        return QByteArray();
    }
    return bytes;
}

// Writes the root element with everything in it. The element it opens is closed on each return
// path, so a document without a usable timeline is still well formed and keeps its view state and
// media lists.
void CJNProjectXmlWriter::writeProject(QXmlStreamWriter& w, const QWeakPointer<CJNTimeline>& timelineRef,
                                       qint64 rulerDuration, const QStringList& footages,
                                       const QStringList& audioFootages)
{
    const CPass pass(this);
    // Taken once before the root is opened, so the attributes below come from a single snapshot.
    const SJNProjectViewState state = viewState();
    StartElement<JNXmlTag::kJNProject>(w);
    AttrText<JNXmlAttr::kVersion>(w, state.version);
    AttrInt<JNXmlAttr::kRulerDuration>(w, rulerDuration);
    AttrInt<JNXmlAttr::kRulerSliderValue>(w, state.rulerSliderValue);
    AttrInt<JNXmlAttr::kLastSeekPos>(w, state.lastSeekPos);
    AttrInt<JNXmlAttr::kLastScrollBarValue>(w, state.lastScrollBarValue);

    // Shared by the video and audio lists. An empty list writes no element, and the size is looked
    // up on disk at this moment, not remembered from import.
    const auto writeFootages = [&w](const QString& element, const QStringList& paths) {
        if (paths.isEmpty())
            return;
        w.writeStartElement(element);
        for (const QString& path : paths) {
            EmptyElement<JNXmlTag::kFootage>(w);
            AttrText<JNXmlAttr::kName>(w, path);
            AttrInt<JNXmlAttr::kSizeInByte>(w, FileSize(path));
        }
        w.writeEndElement();
    };
    writeFootages(XmlName<JNXmlTag::kFootages>(), footages);
    writeFootages(XmlName<JNXmlTag::kAudioFootages>(), audioFootages);

    // The strong reference is held until the function returns, so the timeline cannot be destroyed
    // while raw pointers into it are in use below.
    const QSharedPointer<CJNTimeline> timeline = timelineRef.toStrongRef();
    if (!timeline) {
        w.writeEndElement();
        return;
    }
    // No preview track, transition or effect of the asset browser may reach a snapshot or a draft.
    if (timeline->isPreviewMode())
        timeline->clearPreviewItems();
    const CNvComPtr<CNvProjTimeline> engine = EngineOf<CNvProjTimeline>(timeline.data());
    // A wrapper without an engine timeline ends the same way as an expired one: the root is closed
    // and no timeline element is written.
    if (!engine) {
        qDebug("timeline is null");
        w.writeEndElement();
        return;
    }

    StartElement<JNXmlTag::kTimeline>(w);
    const SNvVideoResolution& resolution = engine->GetVideoResolution();
    AttrUInt<JNXmlAttr::kResWidth>(w, quint32(resolution.width));
    AttrUInt<JNXmlAttr::kResHeight>(w, quint32(resolution.height));
    // Passed on as numerator and denominator, not as a quotient, so a rate such as 30000/1001
    // reaches the codec unrounded.
    Attr<JNXmlAttr::kFps>(w, JNXmlFromFrameRate(engine->GetFps().num, engine->GetFps().den));
    AttrUInt<JNXmlAttr::kSampleRate>(w, quint32(engine->GetAudioResolution().sampleRate));

    // The tracks are written in index order. Passing false asks writeVideoTrack for the complete
    // track, including captions, stickers and track effects.
    WriteTrackList(
        w, XmlName<JNXmlTag::kVideoTracks>(), "video track is null, index:", timeline->videoTrackCount(),
        [&](uint32_t i) { return timeline->getVideoTrackByIndex(i); },
        [&](CJNVideoTrack* track) { writeVideoTrack(w, track, false); });
    WriteTrackList(
        w, XmlName<JNXmlTag::kAudioTracks>(), "audio track is null, index:", timeline->audioTrackCount(),
        [&](uint32_t i) { return timeline->getAudioTrackByIndex(i); },
        [&](CJNAudioTrack* track) { writeAudioTrack(w, track); });

    // Timeline effects in the engine's order, each paired with its wrapper by identity: a wrapper
    // that lost its effect (or an effect without wrapper) is left out, never the ones after it.
    QVector<CJNTimelineFilter*> filters;
    timeline->getTimelineFilters(filters);
    // The test is on the wrappers: with none of them the whole element is left out, even if the
    // engine holds effects.
    if (!filters.isEmpty()) {
        // The keys are compared and not dereferenced, so the reference that each loop turn
        // releases again is no concern. The lookup makes the pairing one pass over each list.
        QHash<const CNvProjTimelineVideoFx*, CJNTimelineFilter*> wrappers;
        for (int i = 0; i < filters.size(); ++i) {
            const CNvComPtr<CNvProjTimelineVideoFx> held = EngineOf<CNvProjTimelineVideoFx>(filters[i]);
            if (held)
                wrappers.insert(held.Get(), filters[i]);
            else
                qDebug() << "timeline filter has no effect, index:" << i;
        }
        StartElement<JNXmlTag::kTimelineVideoFxs>(w);
        for (CNvProjTimelineVideoFx* fx = engine->GetFirstTimelineVideoFx(); fx;
             fx = engine->GetNextTimelineVideoFx(fx)) {
            const CJNTimelineFilter* filter = wrappers.value(fx);
            if (!filter)
                continue;
            StartElement<JNXmlTag::kTimelineVideoFx>(w);
            AttrInt<JNXmlAttr::kUiIndex>(w, filter->uiIndex);
            AttrInt<JNXmlAttr::kUiType>(w, filter->uiType);
            AttrText<JNXmlAttr::kDisplayName>(w, filter->displayName);
            AttrInt<JNXmlAttr::kInPoint>(w, fx->GetInPoint());
            // Documents store length, not end: an effect from 1000000 to 3500000 is written with
            // in point 1000000 and duration 2500000.
            AttrInt<JNXmlAttr::kDuration>(w, fx->GetOutPoint() - fx->GetInPoint());
            WriteEffectIdentity(w, XmlName<JNXmlAttr::kType>(), fx);
            WriteRegionAttributes(w, fx->GetInstance());
            AttrFloat<JNXmlAttr::kZValue>(w, fx->GetZValue());
            // First child element of the effect. Any new attribute has to go above this line, as
            // the stream writer no longer takes one once a child has been started.
            writeFxParams(w, fx->GetInstance(), IsPackaged(fx));
            writeAttachments(w, fx);
            w.writeEndElement();
        }
        w.writeEndElement();
    }
    w.writeEndElement(); // timeline
    w.writeEndElement(); // JNProject
}

// ---- Tracks ----

void CJNProjectXmlWriter::writeVideoTrack(QXmlStreamWriter& w, CJNVideoTrack* track, bool clipsOnly)
{
    // Nothing is written for a null track, and likewise for one without an engine video track, so
    // the caller's document stays balanced.
    if (!track)
        return;
    const CPass pass(this);
    const CNvComPtr<CNvProjTrack> engine = EngineOf<CNvProjTrack>(track);
    // The kind check is what makes the static cast below valid.
    if (!engine || engine->GetKind() != NV_PROJ_OBJECT_VIDEO_TRACK)
        return;
    auto* videoTrack = static_cast<CNvProjVideoTrack*>(engine.Get());

    StartTrackElement(w, XmlName<JNXmlTag::kVideoTrack>(), engine.Get(), track->uiIndex);

    // Wrappers are paired with engine objects by identity, once per track.
    QHash<const CNvProjClip*, CJNVideoClip*> clipWrappers;
    // Kind 0 is the video kind here, and the test guards the static cast of the clip. Clips
    // without an engine object are not entered, and their engine side, if any, is written without
    // the wrapper's attributes.
    for (const QSharedPointer<CJNClip>& clip : track->clipList()) {
        if (!clip || clip->getClipKind() != 0)
            continue;
        const CNvComPtr<CNvProjClip> held = EngineOf<CNvProjClip>(clip.data());
        if (held)
            clipWrappers.insert(held.Get(), static_cast<CJNVideoClip*>(clip.data()));
    }

    const int32_t clipCount = engine->GetClipCount();
    if (clipCount > 0) {
        StartElement<JNXmlTag::kVideos>(w);
        for (int32_t i = 0; i < clipCount; ++i) {
            CNvProjClip* clip = engine->GetClipByIndex(i);
            // Skipped clips leave a gap in position but not in meaning, since each clip element
            // carries the engine's own index.
            if (!clip || clip->GetKind() != NV_PROJ_OBJECT_VIDEO_CLIP) {
                qDebug() << "clip is null, index:" << i;
                continue;
            }
            writeVideoClipElement(w, static_cast<CNvProjVideoClip*>(clip), clipWrappers.value(clip));
        }
        w.writeEndElement();
    }
    // A cut needs two neighbours. With 3 clips the loop asks for cuts 0 and 1; with 2 clips, just
    // for cut 0. The element is written even when none of the cuts has a transition.
    if (clipCount >= 2) {
        QHash<const CNvProjTransition*, const CJNVideoTransition*> transitionWrappers;
        for (const QSharedPointer<CJNTransition>& transition : track->transitionMap()) {
            if (!transition || transition->getTransitionType() != 0)
                continue;
            const CNvComPtr<CNvProjTransition> held = EngineOf<CNvProjTransition>(transition.data());
            if (held)
                transitionWrappers.insert(held.Get(),
                                          static_cast<const CJNVideoTransition*>(transition.data()));
        }
        StartElement<JNXmlTag::kTransitions>(w);
        for (int32_t cut = 0; cut <= clipCount - 2; ++cut) {
            CNvProjTransition* transition = engine->GetTransitionBySourceClipIndex(cut);
            if (transition)
                WriteTransition(w, cut, transition, true, transitionWrappers.value(transition));
        }
        w.writeEndElement();
    }
    // The short form ends here with clips and transitions. The element must be closed before
    // returning; track effects, captions, stickers and the track's attachments are left out.
    if (clipsOnly) {
        w.writeEndElement();
        return;
    }

    // The first effect is fetched in the condition, so the list element appears only when there is
    // something to put in it. Captions, compound captions and stickers below follow the same
    // pattern.
    if (CNvProjTrackFilter* fx = engine->GetFirstTrackVideoFx()) {
        StartElement<JNXmlTag::kTrackVideoFxs>(w);
        for (; fx; fx = engine->GetNextTrackVideoFx(fx)) {
            StartElement<JNXmlTag::kTrackVideoFx>(w);
            AttrInt<JNXmlAttr::kInPoint>(w, fx->GetInPoint());
            AttrInt<JNXmlAttr::kDuration>(w, fx->GetOutPoint() - fx->GetInPoint());
            // Track effects keep their type under a different attribute name from clip and
            // timeline effects, which is why WriteEffectIdentity takes the name as an argument.
            WriteEffectIdentity(w, XmlName<JNXmlAttr::kDefType>(), fx);
            WriteRegionAttributes(w, fx->GetInstance());
            writeFxParams(w, fx->GetInstance(), IsPackaged(fx));
            w.writeEndElement();
        }
        w.writeEndElement();
    }

    if (CNvProjTrackCaption* caption = videoTrack->GetFirstCaption()) {
        // The flags belong to the wrapper of the same engine caption, whatever the list orders.
        QHash<const CNvProjTrackCaption*, const CJNTrackCaption*> captionWrappers;
        for (const QSharedPointer<CJNTrackCaption>& wrapper : track->getCaptions()) {
            const CNvComPtr<CNvProjTrackCaption> held = EngineOf<CNvProjTrackCaption>(wrapper.data());
            if (held)
                captionWrappers.insert(held.Get(), wrapper.data());
        }
        StartElement<JNXmlTag::kTrackCaptions>(w);
        for (; caption; caption = videoTrack->GetNextCaption(caption)) {
            const CJNTrackCaption* wrapper = captionWrappers.value(caption);
            // The lookup gives null for an engine caption without a wrapper; the caption is still
            // written, with both flags off.
            writeCaption(w, caption, wrapper && wrapper->isVoiceIdentified(), wrapper && wrapper->related);
        }
        w.writeEndElement();
    }

    // Walked through the wrappers, unlike captions and stickers, because writeCompoundCaption
    // reads its values from the wrapper.
    if (CJNTrackCompoundCaption* compound = track->firstCompoundCaption()) {
        StartElement<JNXmlTag::kTrackCompoundCaptions>(w);
        for (; compound; compound = track->nextCompoundCaption(compound))
            writeCompoundCaption(w, compound);
        w.writeEndElement();
    }

    if (CNvProjTrackAnimatedSticker* sticker = videoTrack->GetFirstAnimatedSticker()) {
        StartElement<JNXmlTag::kTrackStickers>(w);
        for (; sticker; sticker = videoTrack->GetNextAnimatedSticker(sticker))
            writeSticker(w, sticker);
        w.writeEndElement();
    }

    // Last child of the track, after all lists, and written only in the full form.
    writeAttachments(w, engine.Get());
    w.writeEndElement();
}

void CJNProjectXmlWriter::writeAudioTrack(QXmlStreamWriter& w, CJNAudioTrack* track)
{
    if (!track)
        return;
    const CPass pass(this);
    const CNvComPtr<CNvProjTrack> engine = EngineOf<CNvProjTrack>(track);
    if (!engine)
        return;

    StartTrackElement(w, XmlName<JNXmlTag::kAudioTrack>(), engine.Get(), track->uiIndex);

    // The engine's clips are written even when the wrapper list is out of step, so none is lost.
    const int32_t clipCount = engine->GetClipCount();
    if (clipCount > 0) {
        StartElement<JNXmlTag::kAudios>(w);
        for (int32_t i = 0; i < clipCount; ++i) {
            CNvProjClip* clip = engine->GetClipByIndex(i);
            if (!clip) {
                qDebug() << "clip is null, index:" << i;
                continue;
            }
            writeAudioClip(w, clip, track);
        }
        w.writeEndElement();
    }
    // Unlike the video track, this element is written whatever the number of clips. With no clips
    // the bound is -1, and since both sides are signed the loop body does not run.
    StartElement<JNXmlTag::kTransitions>(w);
    for (int32_t cut = 0; cut < clipCount - 1; ++cut) {
        if (CNvProjTransition* transition = engine->GetTransitionBySourceClipIndex(cut))
            WriteTransition(w, cut, transition, false, nullptr);
    }
    w.writeEndElement();
    writeAttachments(w, engine.Get());
    w.writeEndElement();
}

// ---- Clips ----

QString CJNProjectXmlWriter::savedClipPath(CNvProjClip* clip)
{
    // Decides which path the document gets for a clip. Both clip writers use it, so video and
    // audio follow one rule.
    const QString& path = clip->GetFilePath();
    const QString original = clip->GetAttribute(QStringLiteral("oriPath"));
    if (original.isEmpty())
        return path;
    // The manager is asked once per pass, at the first clip that has an original path; documents
    // without such clips do not ask at all.
    if (!m_substitutesKnown) {
        CJNEngineManager* manager = CJNEngineManager::getInstance();
        m_substitutePaths = QStringList{manager->missingVideoPath(), manager->missingImagePath(),
                                        manager->missingAudioPath()};
        m_substitutesKnown = true;
    }
    // A clip standing in for a missing file keeps the user's file in the document, so that the
    // next load looks for it again instead of settling on the stand-in.
    return m_substitutePaths.contains(path) ? original : path;
}

// Finds the size of a file's picture as shown, turned upright, and returns false when there is
// none to be had. Both output pointers must be valid, as they are written on either outcome.
bool CJNProjectXmlWriter::rawPictureSize(const QString& path, CNvProjClip* clip, int* width, int* height)
{
    // Looked up by path, so several effects on one clip, or several clips of one file, cost a
    // single probe of the file within a pass.
    const auto cached = m_rawSizes.constFind(path);
    if (cached != m_rawSizes.cend()) {
        *width = cached->width;
        *height = cached->height;
        return cached->valid;
    }
    // The contexts are tried in a fixed order: the one held by the writer, that of the clip's
    // timeline, then the engine manager's. If all are null, the file counts as having no picture
    // size.
    CNvStreamingContext* context = m_streamingContext;
    if (!context) {
        CNvProjTimeline* timeline = clip->GetTimeline();
        context = timeline ? timeline->GetStreamingContext() : nullptr;
    }
    if (!context)
        context = CJNEngineManager::engineContext();
    SRawSize size;
    SNvAVFileInfo info{};
    if (context && context->GetAVFileInfo(path, &info, 0, nullptr) && info.videoStreamCount > 0) {
        size.valid = true;
        // Rotations 1 and 3 are quarter turns, for which width and height change places: a 1920 x
        // 1080 stream with rotation 1 is reported as 1080 x 1920. With 0 or 2 the sizes stay as
        // they are.
        const bool quarterTurn =
            info.videoStream.displayRotation == 1 || info.videoStream.displayRotation == 3;
        size.width = quarterTurn ? info.videoStream.height : info.videoStream.width;
        size.height = quarterTurn ? info.videoStream.width : info.videoStream.height;
    }
    // Failures are stored too, so a file that cannot be read is not probed again for each further
    // effect of the same pass.
    m_rawSizes.insert(path, size);
    *width = size.width;
    *height = size.height;
    return size.valid;
}

void CJNProjectXmlWriter::writeVideoClip(QXmlStreamWriter& w, CNvProjClip* clip, CJNVideoTrack* track)
{
    if (!clip || !track || clip->GetKind() != NV_PROJ_OBJECT_VIDEO_CLIP)
        return;
    // Writes a single clip outside a track, so the wrapper is found by a linear search that stops
    // at the first match instead of through a table. A clip without a wrapper in the track is
    // still written, just with fewer attributes.
    CJNVideoClip* wrapper = nullptr;
    for (const QSharedPointer<CJNClip>& candidate : track->clipList()) {
        if (!candidate || candidate->getClipKind() != 0)
            continue;
        if (EngineOf<CNvProjClip>(candidate.data()).Get() == clip) {
            wrapper = static_cast<CJNVideoClip*>(candidate.data());
            break;
        }
    }
    const CPass pass(this);
    writeVideoClipElement(w, static_cast<CNvProjVideoClip*>(clip), wrapper);
}

void CJNProjectXmlWriter::writeVideoClipElement(QXmlStreamWriter& w, CNvProjVideoClip* clip,
                                                CJNVideoClip* wrapper)
{
    StartElement<JNXmlTag::kVideo>(w);
    // These values exist only on the wrapper. Without one the attributes are absent, which differs
    // from writing them as zero or false.
    if (wrapper) {
        AttrInt<JNXmlAttr::kClipType>(w, wrapper->getClipType());
        const QPointF crop = wrapper->getCropTranslation();
        AttrFloat<JNXmlAttr::kCropTransX>(w, crop.x());
        AttrFloat<JNXmlAttr::kCropTransY>(w, crop.y());
        AttrFloat<JNXmlAttr::kCropScale>(w, wrapper->getCropScale());
        AttrBool<JNXmlAttr::kBlankClip>(w, wrapper->blankClip);
        AttrBool<JNXmlAttr::kSplitAudio>(w, wrapper->splitAudio);
    }
    AttrUInt<JNXmlAttr::kIndex>(w, quint32(clip->GetIndex()));
    // Goes through savedClipPath, so this may differ from the path the engine is playing at the
    // moment.
    AttrText<JNXmlAttr::kPath>(w, savedClipPath(clip));
    const int32_t sourceKind = clip->GetSourceKind();
    AttrInt<JNXmlAttr::kAvfileType>(w, sourceKind);
    AttrInt<JNXmlAttr::kTrimIn>(w, clip->GetTrimIn());
    AttrInt<JNXmlAttr::kTrimOut>(w, clip->GetTrimOut());
    AttrInt<JNXmlAttr::kInPoint>(w, clip->GetInPoint());
    AttrInt<JNXmlAttr::kOutPoint>(w, clip->GetOutPoint());
    WriteClipSound(w, clip);
    // The engine counts quarter turns and the document stores degrees: 3 becomes 270. The value is
    // widened before the multiplication.
    AttrInt<JNXmlAttr::kExtraRotation>(w, qint64(clip->GetExtraVideoRotation()) * 90);
    AttrBool<JNXmlAttr::kEnableClipFreezeFrame>(w, clip->IsClipFreezeFrameEnabled());
    AttrInt<JNXmlAttr::kFreezeFrameTrimPos>(w, clip->GetClipFreezeFrameTrimPos());

    // All attributes are done by now; these calls add children. Ordinary effects come first, raw
    // ones second, each list left out when empty.
    writeClipEffects(w, clip, false);
    writeClipEffects(w, clip, true);
    writePositioner(w, clip);
    writeAttachments(w, clip);
    w.writeEndElement();
}

// One routine for both effect lists of a clip; the flag selects count, getter, element name and
// log text together, so they must be kept in step.
void CJNProjectXmlWriter::writeClipEffects(QXmlStreamWriter& w, CNvProjVideoClip* clip, bool raw)
{
    const int32_t count = raw ? clip->GetRawFxCount() : clip->GetFxCount();
    if (count <= 0)
        return;
    w.writeStartElement(raw ? XmlName<JNXmlTag::kRawVideoFxs>() : XmlName<JNXmlTag::kVideoFxs>());
    for (int32_t i = 0; i < count; ++i) {
        CNvProjVideoFx* fx = raw ? clip->GetRawFxByIndex(i) : clip->GetFxByIndex(i);
        if (!fx) {
            qDebug() << (raw ? "video clip raw fx is null, index:" : "video clip fx is null, index:") << i;
            continue;
        }
        StartElement<JNXmlTag::kVideoFx>(w);
        if (raw) {
            int width = 0;
            int height = 0;
            if (rawPictureSize(clip->GetFilePath(), clip, &width, &height)) {
                AttrInt<JNXmlAttr::kRawImgWidth>(w, width);
                AttrInt<JNXmlAttr::kRawImgHeight>(w, height);
            }
        }
        WriteEffectIdentity(w, XmlName<JNXmlAttr::kType>(), fx);
        WriteRegionAttributes(w, fx->GetInstance());
        // True leaves out the parameter list of a packaged effect; its mask and expression
        // variables are still written.
        writeFxParams(w, fx->GetInstance(), fx->GetEffectKind() == NV_CLIP_FX_PACKAGED);
        writeAttachments(w, fx);
        w.writeEndElement();
    }
    w.writeEndElement();
}

void CJNProjectXmlWriter::writePositioner(QXmlStreamWriter& w, CNvProjVideoClip* clip)
{
    // The flag first: asking for the positioner of a clip without one would make the engine create it.
    if (!clip->IsPositionerEnabled())
        return;
    CNvProjVideoFx* positioner = clip->GetPositionerFx();
    // Either pointer may be null, and then no element is written at all.
    CNvAppFxInstance* instance = positioner ? positioner->GetInstance() : nullptr;
    if (!instance)
        return;

    // Order matters: the attribute names further down are matched to these ids by index, so both
    // arrays have to be changed together.
    const QString packageIds[4] = {
        ParamString(instance, "Package Id"), ParamString(instance, "Post Package Id"),
        ParamString(instance, "Package2 Id"), ParamString(instance, "Post Package2 Id")};
    // One non-empty id is enough to make the positioner "advanced". That word also decides whether
    // the effect times and, near the end, the full parameter list are written.
    const bool advanced = std::any_of(std::begin(packageIds), std::end(packageIds),
                                      [](const QString& id) { return !id.isEmpty(); });
    StartElement<JNXmlTag::kPositioner>(w);
    Attr<JNXmlAttr::kType>(w, advanced ? QStringLiteral("advanced") : QStringLiteral("basic"));
    const QString packageAttributes[4] = {
        XmlName<JNXmlAttr::kPackageId>(), XmlName<JNXmlAttr::kPostPackageId>(),
        XmlName<JNXmlAttr::kPackage2Id>(), XmlName<JNXmlAttr::kPostPackage2Id>()};
    for (int k = 0; k < 4; ++k) {
        if (!packageIds[k].isEmpty())
            AttrText(w, packageAttributes[k], packageIds[k]);
    }
    if (advanced) {
        AttrFloat<JNXmlAttr::kPackageEffectIn>(w, ParamFloat(instance, "Package Effect In"));
        AttrFloat<JNXmlAttr::kPackageEffectOut>(w, ParamFloat(instance, "Package Effect Out"));
        AttrFloat<JNXmlAttr::kPackage2EffectIn>(w, ParamFloat(instance, "Package2 Effect In"));
        AttrFloat<JNXmlAttr::kPackage2EffectOut>(w, ParamFloat(instance, "Package2 Effect Out"));
    }
    // Pan and scan are stored only for fill mode index 0; in other modes the attributes are
    // absent.
    if (ParamIndex(instance, "Fill Mode") == 0) {
        AttrFloat<JNXmlAttr::kPan>(w, ParamFloat(instance, "Pan Value"));
        AttrFloat<JNXmlAttr::kScan>(w, ParamFloat(instance, "Scan Value"));
    }
    AttrFloat<JNXmlAttr::kScaleX>(w, ParamFloat(instance, "Scale X"));
    AttrFloat<JNXmlAttr::kScaleY>(w, ParamFloat(instance, "Scale Y"));
    AttrFloat<JNXmlAttr::kTx>(w, ParamFloat(instance, "Trans X"));
    AttrFloat<JNXmlAttr::kTy>(w, ParamFloat(instance, "Trans Y"));
    AttrFloat<JNXmlAttr::kRotation>(w, ParamFloat(instance, "Rotation"));
    AttrFloat<JNXmlAttr::kOpacity>(w, ParamFloat(instance, "Opacity"));
    AttrFloat<JNXmlAttr::kAnchorX>(w, ParamFloat(instance, "Anchor X"));
    AttrFloat<JNXmlAttr::kAnchorY>(w, ParamFloat(instance, "Anchor Y"));

    // Modes 0, 1 and 2 each write their own word and settings. With any other index no background
    // attribute is written.
    const int32_t backgroundMode = ParamIndex(instance, "Background Mode");
    if (backgroundMode == 0) {
        Attr<JNXmlAttr::kBgMode>(w, QStringLiteral("color"));
        float rgba[4] = {0, 0, 0, 0};
        instance->GetParamColor(ParamName("Background Color"), rgba);
        AttrColor<JNXmlAttr::kBgColor>(w, rgba);
    } else if (backgroundMode == 1) {
        Attr<JNXmlAttr::kBgMode>(w, QStringLiteral("blur"));
        AttrFloat<JNXmlAttr::kBgBlurRadius>(w, float(ParamFloat(instance, "Background Blur Radius")));
    } else if (backgroundMode == 2) {
        Attr<JNXmlAttr::kBgMode>(w, QStringLiteral("image"));
        const QString image = ParamString(instance, "Background Image");
        if (!image.isEmpty()) {
            // Only the file name is stored, so the folder of the background image is not part of
            // the document. For "/data/bg/sky.png" it is "sky.png". Without an image both this and
            // the pan value are left out.
            AttrText<JNXmlAttr::kBgImageName>(w, FileNameOf(image));
            AttrFloat<JNXmlAttr::kBgImagePan>(w, ParamFloat(instance, "Background Image Pan"));
        }
    }
    // The motion settings are written only for clips with source kind 1.
    if (clip->GetSourceKind() == 1) {
        CNvRectF start;
        CNvRectF end;
        clip->GetImageMotionROI(&start, &end);
        Attr<JNXmlAttr::kStartROI>(w, JNXmlFromRect(start));
        Attr<JNXmlAttr::kEndROI>(w, JNXmlFromRect(end));
        AttrBool<JNXmlAttr::kMotionAnimationEnabled>(w, clip->IsImageMotionAnimationEnabled());
        Attr<JNXmlAttr::kMotionMode>(w, MotionModeName(clip->GetImageMotionMode()));
    }
    Attr<JNXmlAttr::kBlendingMode>(w, BlendingModeName(clip->GetBlendingMode()));
    // The last attribute. What follows are children: for the advanced form the instance's
    // parameters, with false passed so that they are listed, then the positioner's own
    // attachments.
    AttrBool<JNXmlAttr::kRawVideoFx>(w, clip->IsOriginalRender());
    if (advanced)
        writeFxParams(w, instance, false);
    writeAttachments(w, positioner);
    w.writeEndElement();
}

void CJNProjectXmlWriter::writeAudioClip(QXmlStreamWriter& w, CNvProjClip* clip, CJNAudioTrack* track)
{
    // The track serves only as a precondition here; no value is read from it.
    if (!clip || !track)
        return;
    const CPass pass(this);
    StartElement<JNXmlTag::kAudio>(w);
    AttrText<JNXmlAttr::kPath>(w, savedClipPath(clip));
    AttrInt<JNXmlAttr::kTrimIn>(w, clip->GetTrimIn());
    AttrInt<JNXmlAttr::kTrimOut>(w, clip->GetTrimOut());
    AttrInt<JNXmlAttr::kInPoint>(w, clip->GetInPoint());
    AttrInt<JNXmlAttr::kOutPoint>(w, clip->GetOutPoint());
    // Written even when the clip has no such attribute, so the value may be empty.
    AttrText<JNXmlAttr::kCanReplace>(w, clip->GetAttribute(QStringLiteral("KVTemplate-FootageCanReplace")));
    WriteClipSound(w, clip);

    const int32_t count = clip->GetAudioFxCount();
    if (count > 0) {
        StartElement<JNXmlTag::kAudioFxs>(w);
        for (int32_t i = 0; i < count; ++i) {
            CNvProjAudioFx* fx = clip->GetAudioFxByIndex(i);
            if (!fx) {
                qDebug() << "audio clip fx is null, index:" << i;
                continue;
            }
            StartElement<JNXmlTag::kAudioFx>(w);
            // Audio effects are all stored as built in by name, and their parameters are listed
            // accordingly.
            Attr<JNXmlAttr::kType>(w, QStringLiteral("builtin"));
            AttrText<JNXmlAttr::kDefName>(w, fx->GetFxName());
            writeFxParams(w, fx->GetInstance(), false);
            w.writeEndElement();
        }
        w.writeEndElement();
    }
    // Attachments ("oriPath" of a stand-in among them) must survive undo and paste as on video clips.
    writeAttachments(w, clip);
    w.writeEndElement();
}

// ---- Effect parameters and attachments ----

void CJNProjectXmlWriter::writeFxParams(QXmlStreamWriter& w, CNvAppFxInstance* instance, bool packaged)
{
    // Collects everything first (parameters, mask, expression variables) and opens the element
    // only if one of them has content, so no empty element is left behind.
    if (!instance)
        return;
    CNvAppFxDesc* desc = instance->GetDesc();
    CNvList<SNvAppFxParamInfo> params;
    // For a packaged effect, or one without a description, the list stays empty and just the mask
    // and the variables can be written.
    if (!packaged && desc)
        desc->GetParamList(&params);
    // The region set on the instance is the starting point; a mask effect can replace it with its
    // own below.
    CNvComPtr<CNvMaskGeneratorRegionInfo> region = RegionOf(instance);
    const QVector<QPair<QByteArray, CNvVariant>> variables = SortedExpressionVariables(instance);
    const bool maskEffect = desc && IsMaskEffectName(desc->GetName());

    // A mask effect keeps its own mask in its arbitrary-data parameter; the last one holding data wins.
    if (maskEffect) {
        for (const SNvAppFxParamInfo& param : params) {
            if (param.def.type != NV_FX_PARAM_TYPE_ARBITRARY_DATA)
                continue;
            CNvFxArbitraryData* data = nullptr;
            instance->GetParamArbitraryData(ParamName(param.name), &data);
            const CNvComPtr<CNvFxArbitraryData> held = CNvComPtr<CNvFxArbitraryData>::Adopt(data);
            // Not adopted this time: the reference in "held" is released at the end of the loop
            // turn, so the region needs one of its own to outlive it. There is no break, which is
            // how a later parameter overrides an earlier one.
            if (const CNvMaskGeneratorRegionInfo* info = NvAsMaskRegionInfo(held.Get()))
                region = CNvComPtr<CNvMaskGeneratorRegionInfo>(const_cast<CNvMaskGeneratorRegionInfo*>(info));
        }
    }
    // A region object without shapes counts as no mask.
    const bool hasShapes = region && !region->IsEmpty();
    // A packaged effect without a mask still has its expression variables to keep.
    if (params.isEmpty() && !hasShapes && variables.isEmpty())
        return;

    StartElement<JNXmlTag::kFxParams>(w);
    for (const SNvAppFxParamInfo& param : params)
        WriteParam(w, instance, param.name, param.def.type);
    // The mask shares the element name of ordinary parameters and is told apart by its type, but
    // it has shape children, so it is opened and closed rather than written empty.
    if (hasShapes) {
        StartElement<JNXmlTag::kFxParam>(w);
        Attr<JNXmlAttr::kType>(w, QStringLiteral("mask"));
        for (const SNvMaskRegion& shape : region->Regions())
            WriteMaskShape(w, shape);
        w.writeEndElement();
    }
    if (!variables.isEmpty()) {
        StartElement<JNXmlTag::kExprVarMap>(w);
        for (const auto& variable : variables) {
            const QString kind = JNXmlVariantTypeName(variable.second);
            // An empty type name marks a value the codec cannot express. Just that variable is
            // dropped; the others follow.
            if (kind.isEmpty()) {
                qDebug() << "expression variable of a kind that cannot be saved is left out:"
                         << variable.first;
                continue;
            }
            EmptyElement<JNXmlTag::kExprVar>(w);
            AttrText<JNXmlAttr::kName>(w, QString::fromUtf8(variable.first));
            AttrText<JNXmlAttr::kValue>(w, JNXmlFromVariant(variable.second));
            Attr<JNXmlAttr::kType>(w, kind);
        }
        w.writeEndElement();
    }
    w.writeEndElement();
}

void CJNProjectXmlWriter::writeAttachments(QXmlStreamWriter& w, CNvProjObject* object)
{
    // Callers may pass null, and an object without attributes writes nothing, so this can be
    // called for any object without a test beforehand.
    if (!object)
        return;
    const CNvMap<CNvString, CNvString>& attributes = object->Attributes();
    if (attributes.isEmpty())
        return;
    StartElement<JNXmlTag::kAttachments>(w);
    // One empty element per entry, with the key as the name of its single attribute and the text
    // as the value. The "oriPath" that savedClipPath relies on is stored in this way.
    for (auto it = attributes.cbegin(); it != attributes.cend(); ++it) {
        EmptyElement<JNXmlTag::kObj>(w);
        // Keys are free text; the codec turns the ones that are no plain XML name into one, reversibly.
        w.writeAttribute(JNXmlEncodeAttachmentKey(it.key()), JNXmlSanitizeText(it.value()));
    }
    w.writeEndElement();
}

// ---- Captions, compound captions and stickers ----

void CJNProjectXmlWriter::writeCaption(QXmlStreamWriter& w, CNvProjTrackCaption* caption,
                                       bool voiceIdentified, bool related)
{
    // The track caption holds timing and layer, while the inner part holds text and look. Without
    // a part no element is written.
    const CNvProjCaption* part = caption ? caption->GetCaption() : nullptr;
    if (!part)
        return;
    // Decides the type word here and, further down, which set of ids is written.
    const bool modular = part->IsModular();

    StartElement<JNXmlTag::kCaption>(w);
    Attr<JNXmlAttr::kType>(w, modular ? QStringLiteral("modular") : QStringLiteral("general"));
    // These two flags are stored as 1 or 0, not in the word form AttrBool uses for the others.
    AttrInt<JNXmlAttr::kIsVoiceIdentified>(w, voiceIdentified ? 1 : 0);
    AttrInt<JNXmlAttr::kRelated>(w, related ? 1 : 0);
    AttrText<JNXmlAttr::kText>(w, part->GetText());
    AttrInt<JNXmlAttr::kInPoint>(w, caption->GetInPoint());
    AttrInt<JNXmlAttr::kDuration>(w, caption->GetOutPoint() - caption->GetInPoint());
    WriteCaptionPlacement(w, part->GetAnchorPoint(), part->GetScaleX(), part->GetScaleY(),
                          part->GetRotationZ(), part->GetCaptionTranslation(), caption->GetZValue());
    AttrText<JNXmlAttr::kFont>(w, part->GetFontFamily());
    AttrText<JNXmlAttr::kFontPath>(w, part->GetFontFilePath());
    AttrFloat<JNXmlAttr::kFontSize>(w, part->GetFontSize());
    // The colour is written only if it was changed, so its absence says that the text still has
    // its unmodified colour. Writing it regardless would lose that difference.
    if (part->IsTextColorModified()) {
        float rgba[4] = {0, 0, 0, 0};
        part->GetTextColor(rgba);
        AttrColor<JNXmlAttr::kColor>(w, rgba);
    }
    AttrBool<JNXmlAttr::kBold>(w, part->GetBold());
    AttrBool<JNXmlAttr::kItalic>(w, part->GetItalic());
    AttrBool<JNXmlAttr::kUnderLine>(w, part->GetUnderline());
    AttrBool<JNXmlAttr::kVerticalLayout>(w, part->GetVerticalLayout());
    Attr<JNXmlAttr::kAlign>(w, AlignmentName(part->GetTextAlignment()));
    AttrBool<JNXmlAttr::kShadow>(w, part->GetDrawShadow());
    AttrColor<JNXmlAttr::kShadowColor>(w, part->GetShadowColor());
    const QPointF shadowOffset = part->GetShadowOffset();
    AttrFloat<JNXmlAttr::kShadowOffsetX>(w, shadowOffset.x());
    AttrFloat<JNXmlAttr::kShadowOffsetY>(w, shadowOffset.y());
    AttrFloat<JNXmlAttr::kShadowFeather>(w, part->GetShadowFeather());
    AttrBool<JNXmlAttr::kOutline>(w, part->GetDrawOutline());
    AttrColor<JNXmlAttr::kOutlineColor>(w, part->GetOutlineColor());
    AttrFloat<JNXmlAttr::kOutlineWidth>(w, part->GetOutlineWidth());
    // Type 1 is "absolute"; any other number becomes "percentage". The spacing value that follows
    // has to be read together with this word.
    Attr<JNXmlAttr::kLetterSpacingType>(w, part->GetLetterSpacingType() == 1 ? QStringLiteral("absolute")
                                                                             : QStringLiteral("percentage"));
    AttrFloat<JNXmlAttr::kLetterSpacing>(w, part->GetLetterSpacing());
    AttrFloat<JNXmlAttr::kLineSpacing>(w, part->GetLineSpacing());
    AttrText<JNXmlAttr::kRendererId>(w, part->GetCaptionRendererId());
    // A modular caption stores its context and animation ids with their times, a general one a
    // single style id. The two sets do not occur together.
    if (modular) {
        AttrText<JNXmlAttr::kContextId>(w, part->GetCaptionContextId());
        AttrText<JNXmlAttr::kAnimationId>(w, part->GetCaptionAnimationId());
        AttrText<JNXmlAttr::kInAnimationId>(w, part->GetCaptionInAnimationId());
        AttrText<JNXmlAttr::kOutAnimationId>(w, part->GetCaptionOutAnimationId());
        AttrInt<JNXmlAttr::kAnimationPeroid>(w, part->GetCaptionAnimationPeriod());
        AttrInt<JNXmlAttr::kInAnimationDuration>(w, part->GetCaptionInAnimationDuration());
        AttrInt<JNXmlAttr::kOutAnimationDuration>(w, part->GetCaptionOutAnimationDuration());
    } else {
        AttrText<JNXmlAttr::kStyleId>(w, part->GetCaptionStyleId());
    }
    AttrFloat<JNXmlAttr::kOpacity>(w, part->GetOpacity());
    AttrColor<JNXmlAttr::kBgColor>(w, part->GetBackgroundColor());
    AttrFloat<JNXmlAttr::kBgRadius>(w, part->GetBackgroundRadius());
    AttrBool<JNXmlAttr::kClipAffinity>(w, caption->IsClipAffinityEnabled());
    writeAttachments(w, caption);
    w.writeEndElement();
}

void CJNProjectXmlWriter::writeCompoundCaption(QXmlStreamWriter& w, CJNTrackCompoundCaption* caption)
{
    if (!caption)
        return;
    StartElement<JNXmlTag::kCompoundCaption>(w);
    AttrText<JNXmlAttr::kDisplayName>(w, caption->getDisplayName());
    AttrInt<JNXmlAttr::kInPoint>(w, caption->getInPoint());
    AttrInt<JNXmlAttr::kDuration>(w, caption->getDuration());
    WriteCaptionPlacement(w, caption->getAnchor(), caption->getScaleX(), caption->getScaleY(),
                          caption->getRotation(), caption->getTranslation(), caption->getZValue());
    AttrText<JNXmlAttr::kStyleId>(w, caption->getStyleId());
    AttrFloat<JNXmlAttr::kOpacity>(w, caption->getOpacity());
    AttrBool<JNXmlAttr::kClipAffinity>(w, caption->getClipAffinity());
    // The items are children, so the caption's own attributes must be finished before this loop.
    // Each item stores its index as well as standing in order.
    const int32_t items = caption->getCaptionItemCount();
    for (int32_t i = 0; i < items; ++i) {
        EmptyElement<JNXmlTag::kCaptionItem>(w);
        AttrInt<JNXmlAttr::kIndex>(w, i);
        AttrText<JNXmlAttr::kText>(w, caption->getText(i));
        AttrText<JNXmlAttr::kFont>(w, caption->getFontFamily(i));
        AttrColor<JNXmlAttr::kColor>(w, caption->getTextColor(i));
    }
    w.writeEndElement();
}

void CJNProjectXmlWriter::writeSticker(QXmlStreamWriter& w, CNvProjTrackAnimatedSticker* sticker)
{
    if (!sticker)
        return;
    CNvAppFxInstance* instance = sticker->GetInstance();
    // This parameter is what makes a sticker custom: if it holds an image path, the type is
    // "custom" and a source is written; if it is empty or there is no instance, the sticker is
    // "general".
    const QString customImage = instance ? ParamString(instance, "Ext Image1") : QString();
    const bool custom = !customImage.isEmpty();

    // An empty element, so nothing is closed at the end of the method and no child, attachments
    // included, may be added without changing this to a start element.
    EmptyElement<JNXmlTag::kSticker>(w);
    Attr<JNXmlAttr::kType>(w, custom ? QStringLiteral("custom") : QStringLiteral("general"));
    AttrInt<JNXmlAttr::kInPoint>(w, sticker->GetInPoint());
    AttrInt<JNXmlAttr::kDuration>(w, sticker->GetOutPoint() - sticker->GetInPoint());
    AttrFloat<JNXmlAttr::kScale>(w, sticker->GetScale());
    AttrFloat<JNXmlAttr::kRotation>(w, sticker->GetRotationZ());
    const QPointF translation = sticker->GetTranslation();
    AttrFloat<JNXmlAttr::kTranslationX>(w, translation.x());
    AttrFloat<JNXmlAttr::kTranslationY>(w, translation.y());
    AttrBool<JNXmlAttr::kHorizontalFlip>(w, sticker->GetHorizontalFlip());
    AttrBool<JNXmlAttr::kVerticalFlip>(w, sticker->GetVerticalFlip());
    AttrFloat<JNXmlAttr::kZValue>(w, sticker->GetZValue());
    AttrText<JNXmlAttr::kId>(w, sticker->GetPackageId());
    if (custom) {
        // A sticker showing the stand-in for a missing image keeps the user's file in the document.
        const QString original = sticker->GetAttribute(QStringLiteral("oriPath"));
        // Both conditions are needed. A sticker that has an original path but shows some other
        // image keeps the path of the image it shows.
        const bool standIn =
            !original.isEmpty() && customImage == CJNEngineManager::getInstance()->missingImagePath();
        AttrText<JNXmlAttr::kCustomSource>(w, standIn ? original : customImage);
    }
    float left = 1.0f;
    float right = 1.0f;
    sticker->GetVolumeGain(&left, &right);
    AttrFloat<JNXmlAttr::kVolume>(w, left);
    AttrFloat<JNXmlAttr::kOpacity>(w, sticker->GetOpacity());
    AttrBool<JNXmlAttr::kClipAffinity>(w, sticker->IsClipAffinityEnabled());
    // Each animation slot stands by itself: an in-animation alone writes only its own pair.
    if (!sticker->GetPeriodAnimationId().isEmpty()) {
        AttrText<JNXmlAttr::kAnimationId>(w, sticker->GetPeriodAnimationId());
        AttrInt<JNXmlAttr::kAnimationPeroid>(w, sticker->GetAnimationPeriod());
    }
    if (!sticker->GetInAnimationId().isEmpty()) {
        AttrText<JNXmlAttr::kInAnimationId>(w, sticker->GetInAnimationId());
        AttrInt<JNXmlAttr::kInAnimationDuration>(w, sticker->GetInAnimationDuration());
    }
    if (!sticker->GetOutAnimationId().isEmpty()) {
        AttrText<JNXmlAttr::kOutAnimationId>(w, sticker->GetOutAnimationId());
        AttrInt<JNXmlAttr::kOutAnimationDuration>(w, sticker->GetOutAnimationDuration());
    }
}
