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
    Engine* object = nullptr;
    if (wrapper)
        wrapper->getEngineObject(&object);
    return CNvComPtr<Engine>::Adopt(object);
}

QByteArray ParamName(const char* name)
{
    return QByteArray::fromRawData(name, int(std::strlen(name)));
}

// Element and attribute names are the shared vocabulary's Latin-1 constants.
void StartElement(QXmlStreamWriter& w, const char* element)
{
    w.writeStartElement(QLatin1String(element));
}
void EmptyElement(QXmlStreamWriter& w, const char* element)
{
    w.writeEmptyElement(QLatin1String(element));
}
void Attr(QXmlStreamWriter& w, const char* name, const QString& value)
{
    w.writeAttribute(QLatin1String(name), value);
}
void AttrText(QXmlStreamWriter& w, const char* name, const QString& text)
{
    Attr(w, name, JNXmlSanitizeText(text));
}
void AttrInt(QXmlStreamWriter& w, const char* name, qint64 value)
{
    Attr(w, name, JNXmlFromInt(value));
}
void AttrUInt(QXmlStreamWriter& w, const char* name, quint64 value)
{
    Attr(w, name, JNXmlFromUInt(value));
}
void AttrFloat(QXmlStreamWriter& w, const char* name, double value)
{
    Attr(w, name, JNXmlFromDouble(value));
}
void AttrBool(QXmlStreamWriter& w, const char* name, bool value)
{
    Attr(w, name, JNXmlFromBool(value));
}
void AttrColor(QXmlStreamWriter& w, const char* name, const float rgba[4])
{
    Attr(w, name, JNXmlFromColor(rgba));
}
void AttrColor(QXmlStreamWriter& w, const char* name, const SNvColor& color)
{
    const float rgba[4] = {color.r, color.g, color.b, color.a};
    AttrColor(w, name, rgba);
}

// The effect kind (0 built in, 1 from a package, other values other kinds) and package id of any
// engine effect object.
struct SEffectIdentity
{
    int32_t kind = 0;
    QString packageId;
};

SEffectIdentity IdentityOf(CNvProjAppFx* fx)
{
    SEffectIdentity identity;
    switch (fx->GetKind()) {
    case NV_PROJ_OBJECT_CLIP_VIDEO_FX: {
        auto* videoFx = static_cast<CNvProjVideoFx*>(fx);
        identity.kind = videoFx->GetEffectKind();
        identity.packageId = videoFx->GetPackageId();
        break;
    }
    case NV_PROJ_OBJECT_TIMELINE_VIDEO_FX: {
        auto* timelineFx = static_cast<CNvProjTimelineVideoFx*>(fx);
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
void WriteEffectIdentity(QXmlStreamWriter& w, const char* typeAttribute, CNvProjAppFx* fx)
{
    const SEffectIdentity identity = IdentityOf(fx);
    if (identity.kind == 0) {
        const QString name = fx->GetFxName();
        Attr(w, typeAttribute,
             name.startsWith(QLatin1String("plugin:")) ? QStringLiteral("plugin")
                                                       : QStringLiteral("builtin"));
        AttrText(w, JNXmlAttr::kDefName, name);
    } else if (identity.kind == 1) {
        Attr(w, typeAttribute, QStringLiteral("package"));
        AttrText(w, JNXmlAttr::kDefName, identity.packageId);
    } else {
        Attr(w, typeAttribute, QStringLiteral("builtin"));
        Attr(w, JNXmlAttr::kDefName, QString());
    }
}

void WriteRegionAttributes(QXmlStreamWriter& w, CNvAppFxInstance* instance)
{
    if (!instance)
        return;
    AttrFloat(w, JNXmlAttr::kIntensity, instance->GetFilterIntensity());
    AttrBool(w, JNXmlAttr::kIsRegional, instance->GetEnableRegion());
    AttrBool(w, JNXmlAttr::kIsIgnoreBackground, instance->GetIgnoreRegionBackground());
    AttrBool(w, JNXmlAttr::kIsInverseRegion, instance->GetReverseRegion());
    AttrFloat(w, JNXmlAttr::kRegionalFeatherWidth, instance->GetRegionFeatherWidth());
    Attr(w, JNXmlAttr::kRegionCoordinateSystemType,
         instance->GetRegionCoordinateSystemType() == 0 ? QStringLiteral("NDC") : QStringLiteral("timeline"));
}

bool IsPackaged(CNvProjAppFx* fx)
{
    return IdentityOf(fx).kind == 1;
}

// The selected index of a menu parameter (or the value of an integer one).
int32_t ParamIndex(CNvAppFxInstance* instance, const char* name)
{
    SNvFxParamVal value;
    if (!instance->GetParamValue(ParamName(name), &value))
        return 0;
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

const char* const kBlendingModeNames[] = {"normal",    "multiply",    "subtract",  "screen",     "add",
                                          "exclusion", "darken",      "burn",      "linearBurn", "lighten",
                                          "dodge",     "overlay",     "softLight", "hardLight",  "vividLight",
                                          "pinLight",  "linearLight", "hardMix",   "difference"};

QString BlendingModeName(int32_t mode)
{
    const int32_t count = int32_t(sizeof(kBlendingModeNames) / sizeof(kBlendingModeNames[0]));
    return QLatin1String(mode >= 0 && mode < count ? kBlendingModeNames[mode] : kBlendingModeNames[0]);
}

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

QString AlignmentName(int32_t alignment)
{
    static const char* const names[] = {"left", "center", "right", "top", "bottom", "vcenter"};
    return QLatin1String(alignment >= 0 && alignment <= 5 ? names[alignment] : "center");
}

// The last path component, whichever separator the path uses.
QString FileNameOf(const QString& path)
{
    const int slash = std::max(path.lastIndexOf(QLatin1Char('/')), path.lastIndexOf(QLatin1Char('\\')));
    return path.mid(slash + 1);
}

qint64 FileSize(const QString& path)
{
    const QFileInfo info(path);
    return info.exists() ? info.size() : 0;
}

void WriteMaskShape(QXmlStreamWriter& w, const SNvMaskRegion& region)
{
    EmptyElement(w, JNXmlTag::kMaskShape);
    switch (region.shapeType) {
    case NV_MASK_REGION_POLYGON:
    case NV_MASK_REGION_CUBIC_CURVE:
        Attr(w, JNXmlAttr::kType,
             region.shapeType == NV_MASK_REGION_POLYGON ? QStringLiteral("polygon")
                                                        : QStringLiteral("cubicCurve"));
        Attr(w, JNXmlAttr::kVertices,
             JNXmlFromFloatList(region.vertices.constData(), region.vertices.size()));
        break;
    case NV_MASK_REGION_ELLIPSE:
        Attr(w, JNXmlAttr::kType, QStringLiteral("ellipse"));
        AttrFloat(w, JNXmlAttr::kCenterX, region.ellipse[0]);
        AttrFloat(w, JNXmlAttr::kCenterY, region.ellipse[1]);
        AttrFloat(w, JNXmlAttr::kA, region.ellipse[2]);
        AttrFloat(w, JNXmlAttr::kB, region.ellipse[3]);
        AttrFloat(w, JNXmlAttr::kAngle, region.ellipse[4]);
        break;
    default:
        break;
    }
    // transform: anchorX, anchorY, scaleX, scaleY, rotation, tx, ty.
    AttrFloat(w, JNXmlAttr::kAnchorX, region.transform[0]);
    AttrFloat(w, JNXmlAttr::kAnchorY, region.transform[1]);
    AttrFloat(w, JNXmlAttr::kTx, region.transform[5]);
    AttrFloat(w, JNXmlAttr::kTy, region.transform[6]);
    AttrFloat(w, JNXmlAttr::kRotation, region.transform[4]);
    AttrFloat(w, JNXmlAttr::kScaleX, region.transform[2]);
    AttrFloat(w, JNXmlAttr::kScaleY, region.transform[3]);
}

// One "fxParam" for a parameter of a written kind; false for kinds that have no element.
void WriteParam(QXmlStreamWriter& w, CNvAppFxInstance* instance, const char* rawName, int32_t type)
{
    const QByteArray name = ParamName(rawName);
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
        value = JNXmlFromInt(ParamIndex(instance, rawName));
        break;
    case NV_FX_PARAM_TYPE_COLOR: {
        float rgba[4] = {0, 0, 0, 0};
        instance->GetParamColor(name, rgba);
        typeName = QLatin1String(kJNXmlParamColor);
        value = JNXmlFromColor(rgba);
        break;
    }
    case NV_FX_PARAM_TYPE_POSITION2D:
    case NV_FX_PARAM_TYPE_POSITION3D: {
        SNvFxParamVal v;
        if (!instance->GetParamValue(name, &v) || v.type != type)
            v = SNvFxParamVal(type);
        const float* p = v.payload.position;
        if (type == NV_FX_PARAM_TYPE_POSITION2D) {
            typeName = QLatin1String(kJNXmlParamPosition2D);
            value = JNXmlFromPoint(p[0], p[1]);
        } else {
            typeName = QLatin1String(kJNXmlParamPosition3D);
            value = JNXmlFromPoint(p[0], p[1], p[2]);
        }
        break;
    }
    default:
        return;
    }
    EmptyElement(w, JNXmlTag::kFxParam);
    Attr(w, JNXmlAttr::kType, typeName);
    AttrText(w, JNXmlAttr::kKey, QString::fromUtf8(rawName));
    Attr(w, JNXmlAttr::kValue, value);
}

bool IsMaskEffectName(const QString& name)
{
    return name == QLatin1String("Shape Mask") || name == QLatin1String("Mask Generator");
}

CNvComPtr<CNvMaskGeneratorRegionInfo> RegionOf(CNvAppFxInstance* instance)
{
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
    const CNvComPtr<CNvExpressionVarCtx> held = CNvComPtr<CNvExpressionVarCtx>::Adopt(context);
    if (!held)
        return variables;
    const CNvHash<CNvByteArray, CNvVariant>& table = held->GetVariables();
    variables.reserve(table.size());
    for (auto it = table.cbegin(); it != table.cend(); ++it)
        variables.append(qMakePair(it.key(), it.value()));
    std::sort(variables.begin(), variables.end(),
              [](const auto& a, const auto& b) { return a.first < b.first; });
    return variables;
}

void WriteTransition(QXmlStreamWriter& w, int32_t cut, CNvProjTransition* transition, bool video,
                     const CJNVideoTransition* wrapper)
{
    EmptyElement(w, JNXmlTag::kTransition);
    AttrUInt(w, JNXmlAttr::kIndex, quint64(cut));
    if (video) {
        const SEffectIdentity identity = IdentityOf(transition);
        // A transition is never written as "plugin", whatever its name.
        Attr(w, JNXmlAttr::kType, identity.kind == 1 ? QStringLiteral("package") : QStringLiteral("builtin"));
        if (identity.kind == 0)
            AttrText(w, JNXmlAttr::kDefName, transition->GetFxName());
        else if (identity.kind == 1)
            AttrText(w, JNXmlAttr::kDefName, identity.packageId);
        else
            Attr(w, JNXmlAttr::kDefName, QString());
    } else {
        Attr(w, JNXmlAttr::kType, QStringLiteral("builtin"));
        AttrText(w, JNXmlAttr::kDefName, transition->GetFxName());
    }
    AttrInt(w, JNXmlAttr::kDuration, transition->GetDuration());
    AttrInt(w, JNXmlAttr::kMatchMode, transition->GetMatchMode());
    if (video && wrapper)
        AttrText(w, JNXmlAttr::kDisplayName, wrapper->getDisplayName());
}

// A track list element ("videoTracks", "audioTracks"), left out when the timeline has no track of
// the kind; a track that cannot be had is logged with `missing` and passed over.
template <typename Get, typename Write>
void WriteTrackList(QXmlStreamWriter& w, const char* element, const char* missing, int64_t count, Get get,
                    Write write)
{
    if (count == 0)
        return;
    StartElement(w, element);
    for (int64_t i = 0; i < count; ++i) {
        auto* track = get(uint32_t(i));
        if (!track) {
            qDebug() << missing << i;
            continue;
        }
        write(track);
    }
    w.writeEndElement();
}

// Opens a track element with the attributes both track kinds carry.
void StartTrackElement(QXmlStreamWriter& w, const char* element, CNvProjTrack* engine, int32_t uiIndex)
{
    StartElement(w, element);
    float left = 1.0f;
    float right = 1.0f;
    engine->GetVolumeGain(&left, &right);
    AttrFloat(w, JNXmlAttr::kVolume, left);
    AttrInt(w, JNXmlAttr::kUiIndex, uiIndex);
}

// The placement attributes captions and compound captions share, in the format's order.
void WriteCaptionPlacement(QXmlStreamWriter& w, const QPointF& anchor, double scaleX, double scaleY,
                           double rotation, const QPointF& translation, double zValue)
{
    AttrFloat(w, JNXmlAttr::kAnchorX, anchor.x());
    AttrFloat(w, JNXmlAttr::kAnchorY, anchor.y());
    AttrFloat(w, JNXmlAttr::kScaleX, scaleX);
    AttrFloat(w, JNXmlAttr::kScaleY, scaleY);
    AttrFloat(w, JNXmlAttr::kRotation, rotation);
    AttrFloat(w, JNXmlAttr::kTranslationX, translation.x());
    AttrFloat(w, JNXmlAttr::kTranslationY, translation.y());
    AttrFloat(w, JNXmlAttr::kZValue, zValue);
}

} // namespace

// ---- Document and root ----

CJNProjectXmlWriter::CJNProjectXmlWriter() = default;

void CJNProjectXmlWriter::setViewState(const SJNProjectViewState& state)
{
    m_customViewState = true;
    m_viewState = state;
}

SJNProjectViewState CJNProjectXmlWriter::viewState() const
{
    if (m_customViewState)
        return m_viewState;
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
    explicit CPass(CJNProjectXmlWriter* writer) : m_writer(writer)
    {
        if (m_writer->m_passDepth++ == 0)
            m_writer->forgetFiles();
    }
    ~CPass()
    {
        if (--m_writer->m_passDepth == 0)
            m_writer->forgetFiles();
    }
    CPass(const CPass&) = delete;
    CPass& operator=(const CPass&) = delete;

private:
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
    const CPass pass(this);
    QByteArray bytes;
    QXmlStreamWriter writer(&bytes);
    writer.setAutoFormatting(true);
    writer.writeStartDocument();
    writeProject(writer, timeline, rulerDuration, footages, audioFootages);
    writer.writeEndDocument();
    if (writer.hasError()) {
        qWarning("project XML could not be written");
        return QByteArray();
    }
    return bytes;
}

void CJNProjectXmlWriter::writeProject(QXmlStreamWriter& w, const QWeakPointer<CJNTimeline>& timelineRef,
                                       qint64 rulerDuration, const QStringList& footages,
                                       const QStringList& audioFootages)
{
    const CPass pass(this);
    const SJNProjectViewState state = viewState();
    StartElement(w, JNXmlTag::kJNProject);
    AttrText(w, JNXmlAttr::kVersion, state.version);
    AttrInt(w, JNXmlAttr::kRulerDuration, rulerDuration);
    AttrInt(w, JNXmlAttr::kRulerSliderValue, state.rulerSliderValue);
    AttrInt(w, JNXmlAttr::kLastSeekPos, state.lastSeekPos);
    AttrInt(w, JNXmlAttr::kLastScrollBarValue, state.lastScrollBarValue);

    const auto writeFootages = [&w](const char* element, const QStringList& paths) {
        if (paths.isEmpty())
            return;
        StartElement(w, element);
        for (const QString& path : paths) {
            EmptyElement(w, JNXmlTag::kFootage);
            AttrText(w, JNXmlAttr::kName, path);
            AttrInt(w, JNXmlAttr::kSizeInByte, FileSize(path));
        }
        w.writeEndElement();
    };
    writeFootages(JNXmlTag::kFootages, footages);
    writeFootages(JNXmlTag::kAudioFootages, audioFootages);

    const QSharedPointer<CJNTimeline> timeline = timelineRef.toStrongRef();
    if (!timeline) {
        w.writeEndElement();
        return;
    }
    // No preview track, transition or effect of the asset browser may reach a snapshot or a draft.
    if (timeline->isPreviewMode())
        timeline->clearPreviewItems();
    const CNvComPtr<CNvProjTimeline> engine = EngineOf<CNvProjTimeline>(timeline.data());
    if (!engine) {
        qDebug("timeline is null");
        w.writeEndElement();
        return;
    }

    StartElement(w, JNXmlTag::kTimeline);
    const SNvVideoResolution& resolution = engine->GetVideoResolution();
    AttrUInt(w, JNXmlAttr::kResWidth, quint32(resolution.width));
    AttrUInt(w, JNXmlAttr::kResHeight, quint32(resolution.height));
    Attr(w, JNXmlAttr::kFps, JNXmlFromFrameRate(engine->GetFps().num, engine->GetFps().den));
    AttrUInt(w, JNXmlAttr::kSampleRate, quint32(engine->GetAudioResolution().sampleRate));

    WriteTrackList(
        w, JNXmlTag::kVideoTracks, "video track is null, index:", timeline->videoTrackCount(),
        [&](uint32_t i) { return timeline->getVideoTrackByIndex(i); },
        [&](CJNVideoTrack* track) { writeVideoTrack(w, track, false); });
    WriteTrackList(
        w, JNXmlTag::kAudioTracks, "audio track is null, index:", timeline->audioTrackCount(),
        [&](uint32_t i) { return timeline->getAudioTrackByIndex(i); },
        [&](CJNAudioTrack* track) { writeAudioTrack(w, track); });

    // Timeline effects in the engine's order, each paired with its wrapper by identity: a wrapper
    // that lost its effect (or an effect without wrapper) is left out, never the ones after it.
    QVector<CJNTimelineFilter*> filters;
    timeline->getTimelineFilters(filters);
    if (!filters.isEmpty()) {
        QHash<const CNvProjTimelineVideoFx*, CJNTimelineFilter*> wrappers;
        for (int i = 0; i < filters.size(); ++i) {
            const CNvComPtr<CNvProjTimelineVideoFx> held = EngineOf<CNvProjTimelineVideoFx>(filters[i]);
            if (held)
                wrappers.insert(held.Get(), filters[i]);
            else
                qDebug() << "timeline filter has no effect, index:" << i;
        }
        StartElement(w, JNXmlTag::kTimelineVideoFxs);
        for (CNvProjTimelineVideoFx* fx = engine->GetFirstTimelineVideoFx(); fx;
             fx = engine->GetNextTimelineVideoFx(fx)) {
            const CJNTimelineFilter* filter = wrappers.value(fx);
            if (!filter)
                continue;
            StartElement(w, JNXmlTag::kTimelineVideoFx);
            AttrInt(w, JNXmlAttr::kUiIndex, filter->uiIndex);
            AttrInt(w, JNXmlAttr::kUiType, filter->uiType);
            AttrText(w, JNXmlAttr::kDisplayName, filter->displayName);
            AttrInt(w, JNXmlAttr::kInPoint, fx->GetInPoint());
            AttrInt(w, JNXmlAttr::kDuration, fx->GetOutPoint() - fx->GetInPoint());
            WriteEffectIdentity(w, JNXmlAttr::kType, fx);
            WriteRegionAttributes(w, fx->GetInstance());
            AttrFloat(w, JNXmlAttr::kZValue, fx->GetZValue());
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
    if (!track)
        return;
    const CPass pass(this);
    const CNvComPtr<CNvProjTrack> engine = EngineOf<CNvProjTrack>(track);
    if (!engine || engine->GetKind() != NV_PROJ_OBJECT_VIDEO_TRACK)
        return;
    auto* videoTrack = static_cast<CNvProjVideoTrack*>(engine.Get());

    StartTrackElement(w, JNXmlTag::kVideoTrack, engine.Get(), track->uiIndex);

    // Wrappers are paired with engine objects by identity, once per track.
    QHash<const CNvProjClip*, CJNVideoClip*> clipWrappers;
    for (const QSharedPointer<CJNClip>& clip : track->clipList()) {
        if (!clip || clip->getClipKind() != 0)
            continue;
        const CNvComPtr<CNvProjClip> held = EngineOf<CNvProjClip>(clip.data());
        if (held)
            clipWrappers.insert(held.Get(), static_cast<CJNVideoClip*>(clip.data()));
    }

    const int32_t clipCount = engine->GetClipCount();
    if (clipCount > 0) {
        StartElement(w, JNXmlTag::kVideos);
        for (int32_t i = 0; i < clipCount; ++i) {
            CNvProjClip* clip = engine->GetClipByIndex(i);
            if (!clip || clip->GetKind() != NV_PROJ_OBJECT_VIDEO_CLIP) {
                qDebug() << "clip is null, index:" << i;
                continue;
            }
            writeVideoClipElement(w, static_cast<CNvProjVideoClip*>(clip), clipWrappers.value(clip));
        }
        w.writeEndElement();
    }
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
        StartElement(w, JNXmlTag::kTransitions);
        for (int32_t cut = 0; cut <= clipCount - 2; ++cut) {
            CNvProjTransition* transition = engine->GetTransitionBySourceClipIndex(cut);
            if (transition)
                WriteTransition(w, cut, transition, true, transitionWrappers.value(transition));
        }
        w.writeEndElement();
    }
    if (clipsOnly) {
        w.writeEndElement();
        return;
    }

    if (CNvProjTrackFilter* fx = engine->GetFirstTrackVideoFx()) {
        StartElement(w, JNXmlTag::kTrackVideoFxs);
        for (; fx; fx = engine->GetNextTrackVideoFx(fx)) {
            StartElement(w, JNXmlTag::kTrackVideoFx);
            AttrInt(w, JNXmlAttr::kInPoint, fx->GetInPoint());
            AttrInt(w, JNXmlAttr::kDuration, fx->GetOutPoint() - fx->GetInPoint());
            WriteEffectIdentity(w, JNXmlAttr::kDefType, fx);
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
        StartElement(w, JNXmlTag::kTrackCaptions);
        for (; caption; caption = videoTrack->GetNextCaption(caption)) {
            const CJNTrackCaption* wrapper = captionWrappers.value(caption);
            writeCaption(w, caption, wrapper && wrapper->isVoiceIdentified(), wrapper && wrapper->related);
        }
        w.writeEndElement();
    }

    if (CJNTrackCompoundCaption* compound = track->firstCompoundCaption()) {
        StartElement(w, JNXmlTag::kTrackCompoundCaptions);
        for (; compound; compound = track->nextCompoundCaption(compound))
            writeCompoundCaption(w, compound);
        w.writeEndElement();
    }

    if (CNvProjTrackAnimatedSticker* sticker = videoTrack->GetFirstAnimatedSticker()) {
        StartElement(w, JNXmlTag::kTrackStickers);
        for (; sticker; sticker = videoTrack->GetNextAnimatedSticker(sticker))
            writeSticker(w, sticker);
        w.writeEndElement();
    }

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

    StartTrackElement(w, JNXmlTag::kAudioTrack, engine.Get(), track->uiIndex);

    // The engine's clips are written even when the wrapper list is out of step, so none is lost.
    const int32_t clipCount = engine->GetClipCount();
    if (clipCount > 0) {
        StartElement(w, JNXmlTag::kAudios);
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
    StartElement(w, JNXmlTag::kTransitions);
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
    const QString& path = clip->GetFilePath();
    const QString original = clip->GetAttribute(QStringLiteral("oriPath"));
    if (original.isEmpty())
        return path;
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

bool CJNProjectXmlWriter::rawPictureSize(const QString& path, CNvProjClip* clip, int* width, int* height)
{
    const auto cached = m_rawSizes.constFind(path);
    if (cached != m_rawSizes.cend()) {
        *width = cached->width;
        *height = cached->height;
        return cached->valid;
    }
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
        const bool quarterTurn =
            info.videoStream.displayRotation == 1 || info.videoStream.displayRotation == 3;
        size.width = quarterTurn ? info.videoStream.height : info.videoStream.width;
        size.height = quarterTurn ? info.videoStream.width : info.videoStream.height;
    }
    m_rawSizes.insert(path, size);
    *width = size.width;
    *height = size.height;
    return size.valid;
}

void CJNProjectXmlWriter::writeVideoClip(QXmlStreamWriter& w, CNvProjClip* clip, CJNVideoTrack* track)
{
    if (!clip || !track || clip->GetKind() != NV_PROJ_OBJECT_VIDEO_CLIP)
        return;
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
    StartElement(w, JNXmlTag::kVideo);
    if (wrapper) {
        AttrInt(w, JNXmlAttr::kClipType, wrapper->getClipType());
        const QPointF crop = wrapper->getCropTranslation();
        AttrFloat(w, JNXmlAttr::kCropTransX, crop.x());
        AttrFloat(w, JNXmlAttr::kCropTransY, crop.y());
        AttrFloat(w, JNXmlAttr::kCropScale, wrapper->getCropScale());
        AttrBool(w, JNXmlAttr::kBlankClip, wrapper->blankClip);
        AttrBool(w, JNXmlAttr::kSplitAudio, wrapper->splitAudio);
    }
    AttrUInt(w, JNXmlAttr::kIndex, quint32(clip->GetIndex()));
    AttrText(w, JNXmlAttr::kPath, savedClipPath(clip));
    const int32_t sourceKind = clip->GetSourceKind();
    AttrInt(w, JNXmlAttr::kAvfileType, sourceKind);
    AttrInt(w, JNXmlAttr::kTrimIn, clip->GetTrimIn());
    AttrInt(w, JNXmlAttr::kTrimOut, clip->GetTrimOut());
    AttrInt(w, JNXmlAttr::kInPoint, clip->GetInPoint());
    AttrInt(w, JNXmlAttr::kOutPoint, clip->GetOutPoint());
    float left = 1.0f;
    float right = 1.0f;
    clip->GetVolumeGain(&left, &right);
    AttrFloat(w, JNXmlAttr::kVolume, left);
    AttrFloat(w, JNXmlAttr::kSpeed, clip->GetSpeed());
    AttrText(w, JNXmlAttr::kCurvesSpeedString, clip->GetCurvesVariableSpeedString());
    AttrBool(w, JNXmlAttr::kKeepAudioPitch, clip->IsKeepAudioPitch());
    AttrInt(w, JNXmlAttr::kFadeInDuration, clip->GetAudioFadeInDuration());
    AttrInt(w, JNXmlAttr::kFadeOutDuration, clip->GetAudioFadeOutDuration());
    AttrInt(w, JNXmlAttr::kExtraRotation, qint64(clip->GetExtraVideoRotation()) * 90);
    AttrBool(w, JNXmlAttr::kEnableClipFreezeFrame, clip->IsClipFreezeFrameEnabled());
    AttrInt(w, JNXmlAttr::kFreezeFrameTrimPos, clip->GetClipFreezeFrameTrimPos());

    writeClipEffects(w, clip, false);
    writeClipEffects(w, clip, true);
    writePositioner(w, clip);
    writeAttachments(w, clip);
    w.writeEndElement();
}

void CJNProjectXmlWriter::writeClipEffects(QXmlStreamWriter& w, CNvProjVideoClip* clip, bool raw)
{
    const int32_t count = raw ? clip->GetRawFxCount() : clip->GetFxCount();
    if (count <= 0)
        return;
    StartElement(w, raw ? JNXmlTag::kRawVideoFxs : JNXmlTag::kVideoFxs);
    for (int32_t i = 0; i < count; ++i) {
        CNvProjVideoFx* fx = raw ? clip->GetRawFxByIndex(i) : clip->GetFxByIndex(i);
        if (!fx) {
            qDebug() << (raw ? "video clip raw fx is null, index:" : "video clip fx is null, index:") << i;
            continue;
        }
        StartElement(w, JNXmlTag::kVideoFx);
        if (raw) {
            int width = 0;
            int height = 0;
            if (rawPictureSize(clip->GetFilePath(), clip, &width, &height)) {
                AttrInt(w, JNXmlAttr::kRawImgWidth, width);
                AttrInt(w, JNXmlAttr::kRawImgHeight, height);
            }
        }
        WriteEffectIdentity(w, JNXmlAttr::kType, fx);
        WriteRegionAttributes(w, fx->GetInstance());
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
    CNvAppFxInstance* instance = positioner ? positioner->GetInstance() : nullptr;
    if (!instance)
        return;

    const QString packageIds[4] = {
        ParamString(instance, "Package Id"), ParamString(instance, "Post Package Id"),
        ParamString(instance, "Package2 Id"), ParamString(instance, "Post Package2 Id")};
    const bool advanced = std::any_of(std::begin(packageIds), std::end(packageIds),
                                      [](const QString& id) { return !id.isEmpty(); });
    StartElement(w, JNXmlTag::kPositioner);
    Attr(w, JNXmlAttr::kType, advanced ? QStringLiteral("advanced") : QStringLiteral("basic"));
    const char* const packageAttributes[4] = {JNXmlAttr::kPackageId, JNXmlAttr::kPostPackageId,
                                              JNXmlAttr::kPackage2Id, JNXmlAttr::kPostPackage2Id};
    for (int k = 0; k < 4; ++k) {
        if (!packageIds[k].isEmpty())
            AttrText(w, packageAttributes[k], packageIds[k]);
    }
    if (advanced) {
        AttrFloat(w, JNXmlAttr::kPackageEffectIn, ParamFloat(instance, "Package Effect In"));
        AttrFloat(w, JNXmlAttr::kPackageEffectOut, ParamFloat(instance, "Package Effect Out"));
        AttrFloat(w, JNXmlAttr::kPackage2EffectIn, ParamFloat(instance, "Package2 Effect In"));
        AttrFloat(w, JNXmlAttr::kPackage2EffectOut, ParamFloat(instance, "Package2 Effect Out"));
    }
    if (ParamIndex(instance, "Fill Mode") == 0) {
        AttrFloat(w, JNXmlAttr::kPan, ParamFloat(instance, "Pan Value"));
        AttrFloat(w, JNXmlAttr::kScan, ParamFloat(instance, "Scan Value"));
    }
    AttrFloat(w, JNXmlAttr::kScaleX, ParamFloat(instance, "Scale X"));
    AttrFloat(w, JNXmlAttr::kScaleY, ParamFloat(instance, "Scale Y"));
    AttrFloat(w, JNXmlAttr::kTx, ParamFloat(instance, "Trans X"));
    AttrFloat(w, JNXmlAttr::kTy, ParamFloat(instance, "Trans Y"));
    AttrFloat(w, JNXmlAttr::kRotation, ParamFloat(instance, "Rotation"));
    AttrFloat(w, JNXmlAttr::kOpacity, ParamFloat(instance, "Opacity"));
    AttrFloat(w, JNXmlAttr::kAnchorX, ParamFloat(instance, "Anchor X"));
    AttrFloat(w, JNXmlAttr::kAnchorY, ParamFloat(instance, "Anchor Y"));

    const int32_t backgroundMode = ParamIndex(instance, "Background Mode");
    if (backgroundMode == 0) {
        Attr(w, JNXmlAttr::kBgMode, QStringLiteral("color"));
        float rgba[4] = {0, 0, 0, 0};
        instance->GetParamColor(ParamName("Background Color"), rgba);
        AttrColor(w, JNXmlAttr::kBgColor, rgba);
    } else if (backgroundMode == 1) {
        Attr(w, JNXmlAttr::kBgMode, QStringLiteral("blur"));
        AttrFloat(w, JNXmlAttr::kBgBlurRadius, float(ParamFloat(instance, "Background Blur Radius")));
    } else if (backgroundMode == 2) {
        Attr(w, JNXmlAttr::kBgMode, QStringLiteral("image"));
        const QString image = ParamString(instance, "Background Image");
        if (!image.isEmpty()) {
            AttrText(w, JNXmlAttr::kBgImageName, FileNameOf(image));
            AttrFloat(w, JNXmlAttr::kBgImagePan, ParamFloat(instance, "Background Image Pan"));
        }
    }
    if (clip->GetSourceKind() == 1) {
        CNvRectF start;
        CNvRectF end;
        clip->GetImageMotionROI(&start, &end);
        Attr(w, JNXmlAttr::kStartROI, JNXmlFromRect(start));
        Attr(w, JNXmlAttr::kEndROI, JNXmlFromRect(end));
        AttrBool(w, JNXmlAttr::kMotionAnimationEnabled, clip->IsImageMotionAnimationEnabled());
        Attr(w, JNXmlAttr::kMotionMode, MotionModeName(clip->GetImageMotionMode()));
    }
    Attr(w, JNXmlAttr::kBlendingMode, BlendingModeName(clip->GetBlendingMode()));
    AttrBool(w, JNXmlAttr::kRawVideoFx, clip->IsOriginalRender());
    if (advanced)
        writeFxParams(w, instance, false);
    writeAttachments(w, positioner);
    w.writeEndElement();
}

void CJNProjectXmlWriter::writeAudioClip(QXmlStreamWriter& w, CNvProjClip* clip, CJNAudioTrack* track)
{
    if (!clip || !track)
        return;
    const CPass pass(this);
    StartElement(w, JNXmlTag::kAudio);
    AttrText(w, JNXmlAttr::kPath, savedClipPath(clip));
    AttrInt(w, JNXmlAttr::kTrimIn, clip->GetTrimIn());
    AttrInt(w, JNXmlAttr::kTrimOut, clip->GetTrimOut());
    AttrInt(w, JNXmlAttr::kInPoint, clip->GetInPoint());
    AttrInt(w, JNXmlAttr::kOutPoint, clip->GetOutPoint());
    AttrText(w, JNXmlAttr::kCanReplace, clip->GetAttribute(QStringLiteral("KVTemplate-FootageCanReplace")));
    float left = 1.0f;
    float right = 1.0f;
    clip->GetVolumeGain(&left, &right);
    AttrFloat(w, JNXmlAttr::kVolume, left);
    AttrFloat(w, JNXmlAttr::kSpeed, clip->GetSpeed());
    AttrText(w, JNXmlAttr::kCurvesSpeedString, clip->GetCurvesVariableSpeedString());
    AttrBool(w, JNXmlAttr::kKeepAudioPitch, clip->IsKeepAudioPitch());
    AttrInt(w, JNXmlAttr::kFadeInDuration, clip->GetAudioFadeInDuration());
    AttrInt(w, JNXmlAttr::kFadeOutDuration, clip->GetAudioFadeOutDuration());

    const int32_t count = clip->GetAudioFxCount();
    if (count > 0) {
        StartElement(w, JNXmlTag::kAudioFxs);
        for (int32_t i = 0; i < count; ++i) {
            CNvProjAudioFx* fx = clip->GetAudioFxByIndex(i);
            if (!fx) {
                qDebug() << "audio clip fx is null, index:" << i;
                continue;
            }
            StartElement(w, JNXmlTag::kAudioFx);
            Attr(w, JNXmlAttr::kType, QStringLiteral("builtin"));
            AttrText(w, JNXmlAttr::kDefName, fx->GetFxName());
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
    if (!instance)
        return;
    CNvAppFxDesc* desc = instance->GetDesc();
    CNvList<SNvAppFxParamInfo> params;
    if (!packaged && desc)
        desc->GetParamList(&params);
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
            if (const CNvMaskGeneratorRegionInfo* info = NvAsMaskRegionInfo(held.Get()))
                region = CNvComPtr<CNvMaskGeneratorRegionInfo>(const_cast<CNvMaskGeneratorRegionInfo*>(info));
        }
    }
    const bool hasShapes = region && !region->IsEmpty();
    // A packaged effect without a mask still has its expression variables to keep.
    if (params.isEmpty() && !hasShapes && variables.isEmpty())
        return;

    StartElement(w, JNXmlTag::kFxParams);
    for (const SNvAppFxParamInfo& param : params)
        WriteParam(w, instance, param.name, param.def.type);
    if (hasShapes) {
        StartElement(w, JNXmlTag::kFxParam);
        Attr(w, JNXmlAttr::kType, QStringLiteral("mask"));
        for (const SNvMaskRegion& shape : region->Regions())
            WriteMaskShape(w, shape);
        w.writeEndElement();
    }
    if (!variables.isEmpty()) {
        StartElement(w, JNXmlTag::kExprVarMap);
        for (const auto& variable : variables) {
            const QString kind = JNXmlVariantTypeName(variable.second);
            if (kind.isEmpty()) {
                qDebug() << "expression variable of a kind that cannot be saved is left out:"
                         << variable.first;
                continue;
            }
            EmptyElement(w, JNXmlTag::kExprVar);
            AttrText(w, JNXmlAttr::kName, QString::fromUtf8(variable.first));
            AttrText(w, JNXmlAttr::kValue, JNXmlFromVariant(variable.second));
            Attr(w, JNXmlAttr::kType, kind);
        }
        w.writeEndElement();
    }
    w.writeEndElement();
}

void CJNProjectXmlWriter::writeAttachments(QXmlStreamWriter& w, CNvProjObject* object)
{
    if (!object)
        return;
    const CNvMap<CNvString, CNvString>& attributes = object->Attributes();
    if (attributes.isEmpty())
        return;
    StartElement(w, JNXmlTag::kAttachments);
    for (auto it = attributes.cbegin(); it != attributes.cend(); ++it) {
        EmptyElement(w, JNXmlTag::kObj);
        // Keys are free text; the codec turns the ones that are no plain XML name into one, reversibly.
        w.writeAttribute(JNXmlEncodeAttachmentKey(it.key()), JNXmlSanitizeText(it.value()));
    }
    w.writeEndElement();
}

// ---- Captions, compound captions and stickers ----

void CJNProjectXmlWriter::writeCaption(QXmlStreamWriter& w, CNvProjTrackCaption* caption,
                                       bool voiceIdentified, bool related)
{
    const CNvProjCaption* part = caption ? caption->GetCaption() : nullptr;
    if (!part)
        return;
    const bool modular = part->IsModular();

    StartElement(w, JNXmlTag::kCaption);
    Attr(w, JNXmlAttr::kType, modular ? QStringLiteral("modular") : QStringLiteral("general"));
    AttrInt(w, JNXmlAttr::kIsVoiceIdentified, voiceIdentified ? 1 : 0);
    AttrInt(w, JNXmlAttr::kRelated, related ? 1 : 0);
    AttrText(w, JNXmlAttr::kText, part->GetText());
    AttrInt(w, JNXmlAttr::kInPoint, caption->GetInPoint());
    AttrInt(w, JNXmlAttr::kDuration, caption->GetOutPoint() - caption->GetInPoint());
    WriteCaptionPlacement(w, part->GetAnchorPoint(), part->GetScaleX(), part->GetScaleY(),
                          part->GetRotationZ(), part->GetCaptionTranslation(), caption->GetZValue());
    AttrText(w, JNXmlAttr::kFont, part->GetFontFamily());
    AttrText(w, JNXmlAttr::kFontPath, part->GetFontFilePath());
    AttrFloat(w, JNXmlAttr::kFontSize, part->GetFontSize());
    if (part->IsTextColorModified()) {
        float rgba[4] = {0, 0, 0, 0};
        part->GetTextColor(rgba);
        AttrColor(w, JNXmlAttr::kColor, rgba);
    }
    AttrBool(w, JNXmlAttr::kBold, part->GetBold());
    AttrBool(w, JNXmlAttr::kItalic, part->GetItalic());
    AttrBool(w, JNXmlAttr::kUnderLine, part->GetUnderline());
    AttrBool(w, JNXmlAttr::kVerticalLayout, part->GetVerticalLayout());
    Attr(w, JNXmlAttr::kAlign, AlignmentName(part->GetTextAlignment()));
    AttrBool(w, JNXmlAttr::kShadow, part->GetDrawShadow());
    AttrColor(w, JNXmlAttr::kShadowColor, part->GetShadowColor());
    const QPointF shadowOffset = part->GetShadowOffset();
    AttrFloat(w, JNXmlAttr::kShadowOffsetX, shadowOffset.x());
    AttrFloat(w, JNXmlAttr::kShadowOffsetY, shadowOffset.y());
    AttrFloat(w, JNXmlAttr::kShadowFeather, part->GetShadowFeather());
    AttrBool(w, JNXmlAttr::kOutline, part->GetDrawOutline());
    AttrColor(w, JNXmlAttr::kOutlineColor, part->GetOutlineColor());
    AttrFloat(w, JNXmlAttr::kOutlineWidth, part->GetOutlineWidth());
    Attr(w, JNXmlAttr::kLetterSpacingType,
         part->GetLetterSpacingType() == 1 ? QStringLiteral("absolute") : QStringLiteral("percentage"));
    AttrFloat(w, JNXmlAttr::kLetterSpacing, part->GetLetterSpacing());
    AttrFloat(w, JNXmlAttr::kLineSpacing, part->GetLineSpacing());
    AttrText(w, JNXmlAttr::kRendererId, part->GetCaptionRendererId());
    if (modular) {
        AttrText(w, JNXmlAttr::kContextId, part->GetCaptionContextId());
        AttrText(w, JNXmlAttr::kAnimationId, part->GetCaptionAnimationId());
        AttrText(w, JNXmlAttr::kInAnimationId, part->GetCaptionInAnimationId());
        AttrText(w, JNXmlAttr::kOutAnimationId, part->GetCaptionOutAnimationId());
        AttrInt(w, JNXmlAttr::kAnimationPeroid, part->GetCaptionAnimationPeriod());
        AttrInt(w, JNXmlAttr::kInAnimationDuration, part->GetCaptionInAnimationDuration());
        AttrInt(w, JNXmlAttr::kOutAnimationDuration, part->GetCaptionOutAnimationDuration());
    } else {
        AttrText(w, JNXmlAttr::kStyleId, part->GetCaptionStyleId());
    }
    AttrFloat(w, JNXmlAttr::kOpacity, part->GetOpacity());
    AttrColor(w, JNXmlAttr::kBgColor, part->GetBackgroundColor());
    AttrFloat(w, JNXmlAttr::kBgRadius, part->GetBackgroundRadius());
    AttrBool(w, JNXmlAttr::kClipAffinity, caption->IsClipAffinityEnabled());
    writeAttachments(w, caption);
    w.writeEndElement();
}

void CJNProjectXmlWriter::writeCompoundCaption(QXmlStreamWriter& w, CJNTrackCompoundCaption* caption)
{
    if (!caption)
        return;
    StartElement(w, JNXmlTag::kCompoundCaption);
    AttrText(w, JNXmlAttr::kDisplayName, caption->getDisplayName());
    AttrInt(w, JNXmlAttr::kInPoint, caption->getInPoint());
    AttrInt(w, JNXmlAttr::kDuration, caption->getDuration());
    WriteCaptionPlacement(w, caption->getAnchor(), caption->getScaleX(), caption->getScaleY(),
                          caption->getRotation(), caption->getTranslation(), caption->getZValue());
    AttrText(w, JNXmlAttr::kStyleId, caption->getStyleId());
    AttrFloat(w, JNXmlAttr::kOpacity, caption->getOpacity());
    AttrBool(w, JNXmlAttr::kClipAffinity, caption->getClipAffinity());
    const int32_t items = caption->getCaptionItemCount();
    for (int32_t i = 0; i < items; ++i) {
        EmptyElement(w, JNXmlTag::kCaptionItem);
        AttrInt(w, JNXmlAttr::kIndex, i);
        AttrText(w, JNXmlAttr::kText, caption->getText(i));
        AttrText(w, JNXmlAttr::kFont, caption->getFontFamily(i));
        AttrColor(w, JNXmlAttr::kColor, caption->getTextColor(i));
    }
    w.writeEndElement();
}

void CJNProjectXmlWriter::writeSticker(QXmlStreamWriter& w, CNvProjTrackAnimatedSticker* sticker)
{
    if (!sticker)
        return;
    CNvAppFxInstance* instance = sticker->GetInstance();
    const QString customImage = instance ? ParamString(instance, "Ext Image1") : QString();
    const bool custom = !customImage.isEmpty();

    EmptyElement(w, JNXmlTag::kSticker);
    Attr(w, JNXmlAttr::kType, custom ? QStringLiteral("custom") : QStringLiteral("general"));
    AttrInt(w, JNXmlAttr::kInPoint, sticker->GetInPoint());
    AttrInt(w, JNXmlAttr::kDuration, sticker->GetOutPoint() - sticker->GetInPoint());
    AttrFloat(w, JNXmlAttr::kScale, sticker->GetScale());
    AttrFloat(w, JNXmlAttr::kRotation, sticker->GetRotationZ());
    const QPointF translation = sticker->GetTranslation();
    AttrFloat(w, JNXmlAttr::kTranslationX, translation.x());
    AttrFloat(w, JNXmlAttr::kTranslationY, translation.y());
    AttrBool(w, JNXmlAttr::kHorizontalFlip, sticker->GetHorizontalFlip());
    AttrBool(w, JNXmlAttr::kVerticalFlip, sticker->GetVerticalFlip());
    AttrFloat(w, JNXmlAttr::kZValue, sticker->GetZValue());
    AttrText(w, JNXmlAttr::kId, sticker->GetPackageId());
    if (custom) {
        // A sticker showing the stand-in for a missing image keeps the user's file in the document.
        const QString original = sticker->GetAttribute(QStringLiteral("oriPath"));
        const bool standIn =
            !original.isEmpty() && customImage == CJNEngineManager::getInstance()->missingImagePath();
        AttrText(w, JNXmlAttr::kCustomSource, standIn ? original : customImage);
    }
    float left = 1.0f;
    float right = 1.0f;
    sticker->GetVolumeGain(&left, &right);
    AttrFloat(w, JNXmlAttr::kVolume, left);
    AttrFloat(w, JNXmlAttr::kOpacity, sticker->GetOpacity());
    AttrBool(w, JNXmlAttr::kClipAffinity, sticker->IsClipAffinityEnabled());
    // Each animation slot stands by itself: an in-animation alone writes only its own pair.
    if (!sticker->GetPeriodAnimationId().isEmpty()) {
        AttrText(w, JNXmlAttr::kAnimationId, sticker->GetPeriodAnimationId());
        AttrInt(w, JNXmlAttr::kAnimationPeroid, sticker->GetAnimationPeriod());
    }
    if (!sticker->GetInAnimationId().isEmpty()) {
        AttrText(w, JNXmlAttr::kInAnimationId, sticker->GetInAnimationId());
        AttrInt(w, JNXmlAttr::kInAnimationDuration, sticker->GetInAnimationDuration());
    }
    if (!sticker->GetOutAnimationId().isEmpty()) {
        AttrText(w, JNXmlAttr::kOutAnimationId, sticker->GetOutAnimationId());
        AttrInt(w, JNXmlAttr::kOutAnimationDuration, sticker->GetOutAnimationDuration());
    }
}
