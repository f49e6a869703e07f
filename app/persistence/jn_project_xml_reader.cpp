/*
 * Reads project XML back into a timeline. openProject loads a file and readProject takes bytes;
 * both scan the whole document first, then share readScannedDocument, which hands the timeline
 * element down to the track, clip, effect, transition, caption and sticker readers. ReadChildren
 * drives these walks: a reader starts on a start tag and leaves the stream on its end tag. An
 * unusable item is logged and passed over, while a stream error or a refused timeline undoes the
 * read from the state kept in SDocumentRead. Clip and transition readers have a rebuild mode that
 * binds new wrappers to existing engine objects.
 */
#include "app/persistence/jn_project_xml_reader.h"

#include "app/model/jn_carrier_clips.h"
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
#include "app/persistence/jn_draft_files.h"
#include "app/persistence/jn_project_xml_writer.h"
#include "app/persistence/jn_xml_document_check.h"
#include "app/persistence/jn_xml_value_codec.h"
#include "engine/effects/nv_fx_param_val.h"
#include "engine/effects/nv_mask_generator_region_info.h"
#include "engine/foundation/nv_log_excerpt.h"
#include "engine/foundation/nv_rect.h"
#include "engine/project/nv_proj_clip.h"
#include "engine/project/nv_proj_timeline_filter.h"
#include "engine/project/nv_proj_track.h"
#include "engine/project/nv_proj_track_sticker.h"
#include "engine/project/nv_proj_transition.h"

#include <QDebug>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QXmlStreamReader>

#include <sys/stat.h>

#include <limits>
#include <utility>

// The program's folder (app/model); declared here so this file needs nothing else of that header.
QString getAppDirPath();

namespace {

using Attrs = QXmlStreamAttributes;

// What a child handler did with the element it was given.
enum class EChild
{
    // The handler must have moved the stream to that end tag itself. If the stream still stood on
    // the start tag, the walk would take the child's children for the parent's and the child's end
    // tag for the end of the parent.
    Consumed, // read up to the child's own end tag
    // The stream must still stand on the child's start tag. After a child that was already read,
    // skipCurrentElement would run on to the parent's end tag and the walk would go past its own
    // element.
    Skip,     // the child and everything inside it are skipped
    // Makes a wrapper element transparent: whatever lies inside it, at whatever depth, reaches the
    // same handler, so a known element is found even below an unknown one.
    Descend,  // the child's content is examined as if it were the parent's own
};

// Walks the children of the element the reader stands on, up to that element's end tag; the
// handler is called on every child start tag that is not inside a consumed or skipped child.
// A stream error ends the walk.
template <typename Handler> void ReadChildren(QXmlStreamReader& reader, Handler&& handle)
{
    // Counts the descended children that are still open. With element a holding b holding c, a
    // walk over a that descends into b goes to depth 1, offers c to the handler, and falls back to
    // 0 at the end tag of b; the next end tag met at 0 is a's own.
    int depth = 0;
    // An error raised by a handler also makes atEnd true. That is how raiseError deep inside one
    // element ends this walk and the walks around it, although the handlers themselves return
    // normally.
    while (!reader.atEnd()) {
        const QXmlStreamReader::TokenType token = reader.readNext();
        if (token == QXmlStreamReader::StartElement) {
            // The name is a reference into the stream's own storage, so a handler has to compare
            // it before it reads on.
            switch (handle(reader.name())) {
            case EChild::Consumed:
                break;
            case EChild::Skip:
                reader.skipCurrentElement();
                break;
            case EChild::Descend:
                ++depth;
                break;
            }
        } else if (token == QXmlStreamReader::EndElement) {
            // Consumed and skipped children have had their end tags read already, so an end tag
            // seen here belongs either to a descended child or, at depth 0, to the element being
            // walked.
            if (depth == 0)
                return;
            --depth;
        }
    }
}

bool Is(const QStringRef& name, const char* literal)
{
    return name == QLatin1String(literal);
}

QLatin1String L(const char* literal)
{
    return QLatin1String(literal);
}

// Logs and does nothing else: the stream stays where it is. The caller still has to skip the
// element, either by returning Skip to ReadChildren or by calling skipCurrentElement itself. The
// line number is where the stream stands now, so it should be called before reading on.
void PassOver(const QXmlStreamReader& reader, const char* element, const QString& why)
{
    qDebug().noquote() << QStringLiteral("project XML: \"%1\" at line %2 passed over: %3")
                              .arg(QLatin1String(element))
                              .arg(reader.lineNumber())
                              .arg(why);
}

// An absent attribute gives an empty string, the same as one written empty. Callers for whom the
// two differ ask hasAttribute first.
QString Text(const Attrs& attributes, const char* name)
{
    return attributes.value(L(name)).toString();
}

// A time attribute: absent gives the fallback; malformed (logged by the codec) gives nothing.
std::optional<qint64> Time(const Attrs& attributes, const char* name, qint64 fallback)
{
    // The two outcomes are kept apart for the callers: an absent inPoint becomes the fallback 0
    // and the clip is placed at the start, while an inPoint that is no number gives nothing and
    // the element is passed over.
    if (!attributes.hasAttribute(L(name)))
        return fallback;
    return JNXmlAttrInt64(attributes, L(name));
}

// The codec's array is in the order red, green, blue, alpha.
SNvColor ToColor(const std::array<float, 4>& rgba)
{
    SNvColor color;
    color.r = rgba[0];
    color.g = rgba[1];
    color.b = rgba[2];
    color.a = rgba[3];
    return color;
}

// A pair attribute ("anchorX" with "anchorY"): both present and well formed, or nothing.
std::optional<QPointF> Pair(const Attrs& attributes, const char* x, const char* y)
{
    // Half a pair is dropped, because the setters fed from here take both coordinates at once:
    // applying anchorX alone would need an invented anchorY that overwrites the item's own.
    if (!attributes.hasAttribute(L(x)) || !attributes.hasAttribute(L(y)))
        return std::nullopt;
    const std::optional<float> px = JNXmlAttrFloat(attributes, L(x));
    const std::optional<float> py = JNXmlAttrFloat(attributes, L(y));
    if (!px || !py)
        return std::nullopt;
    return QPointF(double(*px), double(*py));
}

// May give null; the callers that use the result test it before reaching through it.
CJNEngineManager* Manager()
{
    return CJNEngineManager::getInstance();
}

// Whatever is not one of these two words counts as a packaged effect, the empty string included,
// so a caller that wants a default for an absent type has to supply it before asking.
bool IsBuiltinType(const QString& type)
{
    // Plug-in effects are built-in effects whose registered name carries the "plugin:" prefix.
    return type == QLatin1String("builtin") || type == QLatin1String("plugin");
}

// Blending mode names in engine order.
const char* const kBlendingModes[] = {"normal",    "multiply",    "subtract",  "screen",     "add",
                                      "exclusion", "darken",      "burn",      "linearBurn", "lighten",
                                      "dodge",     "overlay",     "softLight", "hardLight",  "vividLight",
                                      "pinLight",  "linearLight", "hardMix",   "difference"};

// The position in the table is the number handed to the clip: "screen" gives 3. Reordering or
// inserting names would therefore change what existing drafts mean. The match is case-sensitive,
// and an unknown name falls back to 0, "normal".
int BlendingModeNumber(const QStringRef& name)
{
    for (int i = 0; i < int(sizeof(kBlendingModes) / sizeof(kBlendingModes[0])); ++i) {
        if (name == QLatin1String(kBlendingModes[i]))
            return i;
    }
    return 0;
}

// As with blending modes, the position is the stored number: "right" gives 2 and "vcenter" 5. An
// unknown name becomes 1, "center". The loop bound of 6 has to follow the table if a name is
// added.
int AlignmentNumber(const QStringRef& name)
{
    static const char* const names[] = {"left", "center", "right", "top", "bottom", "vcenter"};
    for (int i = 0; i < 6; ++i) {
        if (name == QLatin1String(names[i]))
            return i;
    }
    return 1;
}

// The shared effect attributes of clip and timeline effects.
void ApplyCommonEffectAttributes(const Attrs& attributes, CJNFilter* filter)
{
    // The tests here ask whether a value could be read, not whether it is true or non-zero, so a
    // written "false" or 0 is applied. An absent or malformed attribute leaves the effect's own
    // setting alone.
    if (const auto v = JNXmlAttrFloat(attributes, L(JNXmlAttr::kIntensity)))
        filter->setFilterIntensity(*v);
    if (const auto v = JNXmlAttrBool(attributes, L(JNXmlAttr::kIsRegional)))
        filter->setRegional(*v);
    if (const auto v = JNXmlAttrBool(attributes, L(JNXmlAttr::kIsIgnoreBackground)))
        filter->setIgnoreRegionBackground(*v);
    if (const auto v = JNXmlAttrBool(attributes, L(JNXmlAttr::kIsInverseRegion)))
        filter->setInverseRegion(*v);
    if (const auto v = JNXmlAttrFloat(attributes, L(JNXmlAttr::kRegionalFeatherWidth)))
        filter->setRegionalFeatherWidth(*v);
    // Presence is tested separately because the choice is two-way: any written value other than
    // "NDC" selects 1, while an absent attribute must not select anything.
    if (attributes.hasAttribute(L(JNXmlAttr::kRegionCoordinateSystemType)))
        filter->setRegionCoordinateSystemType(
            attributes.value(L(JNXmlAttr::kRegionCoordinateSystemType)) == L("NDC") ? 0 : 1);
}

// A position parameter goes straight to the effect instance: the wrapper has no setter for it.
void SetPositionParam(CJNFilter* filter, const QByteArray& key, const SNvFxParamVal& value)
{
    // getEngineObject hands out a counted reference that the caller has to give back. Adopt takes
    // over that reference without adding another, and its holder releases it when the function
    // returns. The same pattern recurs throughout the readers below.
    CNvProjAppFx* fx = nullptr;
    filter->getEngineObject(&fx);
    if (!fx)
        return;
    CNvComPtr<CNvProjAppFx> held = CNvComPtr<CNvProjAppFx>::Adopt(fx);
    if (CNvAppFxInstance* instance = fx->GetInstance())
        instance->SetParamValueByName(key, value);
}

// Removes every effect of a video clip's ordinary and raw lists (engine and wrappers), so that an
// element applied to an existing clip replaces its effects instead of adding to them.
void ClearVideoClipEffects(CJNVideoClip* clip)
{
    // Works from the last effect to the first, and stops when a removal is refused: the count
    // would then stay the same and the loop would not end.
    while (clip->getFxCount() > 0) {
        if (!clip->removeFx(clip->getFxCount() - 1))
            break;
    }
    // The second pass works on the engine clip directly. It takes the ordinary effects the first
    // loop left behind and then the raw list, again from the end, so that a removal does not shift
    // the effects still to be removed.
    CNvProjVideoClip* engine = nullptr;
    clip->getEngineObject(&engine);
    if (engine) {
        CNvComPtr<CNvProjVideoClip> held = CNvComPtr<CNvProjVideoClip>::Adopt(engine);
        for (int32_t i = engine->GetFxCount() - 1; i >= 0; --i)
            engine->RemoveFxAt(i, false, true);
        for (int32_t i = engine->GetRawFxCount() - 1; i >= 0; --i)
            engine->RemoveFxAt(i, true, true);
    }
    // The wrapper lists are emptied as the last step, so no wrapper stays listed for an effect the
    // engine clip has just lost.
    clip->fxList().clear();
    clip->rawFxList().clear();
}

// The audio counterpart of ClearVideoClipEffects: first through the wrapper, then on the engine
// clip, then the wrapper list. Audio clips have a single effect list here, so there is no raw
// pass.
void ClearAudioClipEffects(CJNAudioClip* clip)
{
    while (clip->getFxCount() > 0) {
        if (!clip->removeFx(clip->getFxCount() - 1))
            break;
    }
    CNvProjClip* engine = nullptr;
    clip->getEngineObject(&engine);
    if (engine) {
        CNvComPtr<CNvProjClip> held = CNvComPtr<CNvProjClip>::Adopt(engine);
        for (int32_t i = engine->GetAudioFxCount() - 1; i >= 0; --i)
            engine->RemoveAudioFx(i);
    }
    clip->fxList().clear();
}

// Speed and speed curve of a clip element. A change of speed re-times every item the track
// carries, so what the clip already has (speed 1 and no curve, on every new clip) is not set again.
void ApplySpeed(CJNClip* clip, const Attrs& attributes, bool keepPitch)
{
    // The engine clip is looked at only to find out what is already set. When there is none, both
    // tests below treat the current state as unknown and set the value anyway.
    CNvProjClip* engine = nullptr;
    clip->getEngineObject(&engine);
    const CNvComPtr<CNvProjClip> held = CNvComPtr<CNvProjClip>::Adopt(engine);
    // Equal speed alone is not enough to leave the clip alone: the pitch flag must match and no
    // curve may be active. A new clip read with speed 1 and no pitch keeping changes nothing,
    // while speed 1 on a clip that carries a curve still calls changeSpeed.
    if (const auto speed = JNXmlAttrDouble(attributes, L(JNXmlAttr::kSpeed))) {
        if (!engine || engine->GetSpeed() != *speed || engine->IsKeepAudioPitch() != keepPitch ||
            engine->IsCurvesVariableSpeed())
            clip->changeSpeed(*speed, keepPitch);
    }
    // Runs after the plain speed, so a written curve is applied on top of it. An empty curve
    // string is passed on only when the clip has a curve at present, which it then replaces; on a
    // clip without one it would be a needless re-timing.
    if (attributes.hasAttribute(L(JNXmlAttr::kCurvesSpeedString))) {
        const QString curve = Text(attributes, JNXmlAttr::kCurvesSpeedString);
        if (!engine || !curve.isEmpty() || engine->IsCurvesVariableSpeed())
            clip->changeCurvesVariableSpeed(curve, keepPitch);
    }
}

// A speed re-times a clip from its trims, rounding its length to the microsecond; a clip cut at that
// speed keeps the out point of the cut, which that rounding can miss by one. The stored out point
// is put back when it maps to the stored trim out, so that a draft or an undo step reads back the
// timing it saved.
void RestoreOutPoint(CJNClip* clip, const Attrs& attributes)
{
    // Both stored values are needed: the out point is what may be put back, and the trim out is
    // the evidence that it belongs to the timing the clip has now.
    const auto out = JNXmlAttrInt64(attributes, L(JNXmlAttr::kOutPoint));
    const auto trimOut = JNXmlAttrInt64(attributes, L(JNXmlAttr::kTrimOut));
    CNvProjClip* engine = nullptr;
    clip->getEngineObject(&engine);
    const CNvComPtr<CNvProjClip> held = CNvComPtr<CNvProjClip>::Adopt(engine);
    // Applies to clips on a track with one constant speed other than 1. At speed 1 there is no
    // division to round, and for a speed curve the out point is left as the curve gave it. The
    // track is required because it makes the change.
    if (!out || !trimOut || !engine || !engine->GetTrack() || engine->HasSpeedCurve() || engine->GetSpeed() == 1.0)
        return;
    // Restores only a differing out point that lies after the in point, with an unchanged trim out
    // that the engine also computes for that time. Example: in point 0 and 10000000 microseconds
    // of media at speed 3 give 3333333; a saved outPoint of 3333334 is put back if the engine maps
    // it to the same trimOut, while a stray 5000000 that maps elsewhere is ignored.
    if (*out == engine->GetOutPoint() || *out <= engine->GetInPoint() || *trimOut != engine->GetTrimOut() ||
        engine->GetClipPosBySpeed(*out) != *trimOut)
        return;
    engine->GetTrack()->ChangeClipOutPoint(engine, *out);
}

// The sound and timing attributes video and audio clip elements share, in the order they apply.
void ApplyVolumeSpeedAndFades(CJNClip* clip, const Attrs& attributes, bool applySpeed)
{
    if (const auto v = JNXmlAttrFloat(attributes, L(JNXmlAttr::kVolume)))
        clip->setVolume(*v);
    // The pitch flag has no setter call of its own: it travels with the speed and the curve. An
    // absent or malformed attribute counts as false.
    const bool keepPitch = JNXmlAttrBool(attributes, L(JNXmlAttr::kKeepAudioPitch)).value_or(false);
    if (applySpeed) {
        ApplySpeed(clip, attributes, keepPitch);
        // Must follow ApplySpeed, whose re-timing is what can move the out point by one.
        RestoreOutPoint(clip, attributes);
    }
    // The fades come after any speed change, when the clip has the length it will keep.
    if (const auto v = JNXmlAttrInt64(attributes, L(JNXmlAttr::kFadeInDuration)))
        clip->setFadeInDuration(*v);
    if (const auto v = JNXmlAttrInt64(attributes, L(JNXmlAttr::kFadeOutDuration)))
        clip->setFadeOutDuration(*v);
}

} // namespace

bool attributeToBool(QStringView value)
{
    return JNXmlToBool(value);
}

// Looks at the file with stat, which does not open it, so a pipe or device cannot block the
// caller. stat follows links: a link to a regular file counts as regular. An empty path, a missing
// file and a failed look all give false.
bool JNIsRegularFile(const QString& path)
{
    if (path.isEmpty())
        return false;
    struct stat info;
    const QByteArray local = QFile::encodeName(path);
    // A zero byte inside the name would end the C string early, and stat would answer for a
    // shorter, different path. It is therefore tested before the call.
    if (local.contains('\0') || ::stat(local.constData(), &info) != 0)
        return false;
    return S_ISREG(info.st_mode);
}

// ---- Document, root and timeline -----------------------------------------------------------

struct CJNProjectXmlReader::SDocumentRead
{
    QSharedPointer<CJNTimeline> target; // the existing timeline the document is read into, if any
    // Before the first change to the target:
    bool kept = false;
    // The size and rate to return to. keepBeforeChange fills them; until kept is true they hold
    // nothing of the target's.
    int32_t width = 0;
    int32_t height = 0;
    SNvRational fps{0, 0};
    QByteArray content; // the target's tracks and effects as project XML; empty when it had none
    // What the read has done to the target so far.
    bool resized = false;
    // Set only once the timeline has accepted the new rate, as resized is for the size, so the
    // undo puts back exactly what did change.
    bool reframed = false;
    // Set just before the tracks are removed. From then on the undo has to clear whatever was half
    // read and read the kept content back, instead of merely resetting size and rate.
    bool emptied = false;
    // Outside the target.
    QStringList* footages = nullptr;
    // The two path lists belong to the caller and may be null. They are appended to while reading,
    // so the counts below, taken at the start, are enough to cut them back.
    QStringList* audioFootages = nullptr;
    int footageCount = 0;
    int audioFootageCount = 0;
    // The manager's caption list and its flag as they were before the read. The references are
    // weak: once the target has been emptied they no longer lead to captions, and the undo then
    // relies on the list made by the re-read.
    QVector<QWeakPointer<CJNTrackCaption>> voiceCaptions;
    bool voiceCaptionsRelated = false;
    // Whether each media path met so far is a regular file: clips mostly cut the same few files,
    // and one look at each per read is enough.
    QHash<QString, bool> regularFiles;
};

namespace {

// Captions and stickers need no test of their own, since the readers here put them on video
// tracks: a timeline without tracks has none.
bool HasContent(const CJNTimeline& timeline)
{
    QVector<CJNTimelineFilter*> filters;
    timeline.getTimelineFilters(filters);
    return timeline.videoTrackCount() > 0 || timeline.audioTrackCount() > 0 || !filters.isEmpty();
}

// Removes every track and timeline effect.
void EmptyTimeline(CJNTimeline* timeline)
{
    // Tracks go from the last to the first, so that the index of a track still to be removed does
    // not shift. The signed index lets the loop end below 0.
    for (int64_t i = timeline->videoTrackCount() - 1; i >= 0; --i)
        timeline->removeVideoTrack(uint32_t(i));
    for (int64_t i = timeline->audioTrackCount() - 1; i >= 0; --i)
        timeline->removeAudioTrack(uint32_t(i));
    // Every wrapper by itself: the walk order (the engine's) and the wrapper list's order may differ,
    // so following the "next" of each removal could leave some behind.
    QVector<CJNTimelineFilter*> filters;
    timeline->getTimelineFilters(filters);
    // The wrappers were collected before the first removal, so the list being walked is not the
    // one the removals change.
    for (CJNTimelineFilter* filter : qAsConst(filters))
        timeline->removeTimelineFilter(filter);
}

} // namespace

QSharedPointer<CJNTimeline> CJNProjectXmlReader::openProject(const QString& path, QStringList* footages,
                                                             QStringList* audioFootages)
{
    // A pipe or device would block the open or the read, and a link would load another file (whose
    // saves would then go through it): none of them is a project file.
    QByteArray content;
    // The same limit the document scan uses is given to the file read, so a file that is too large
    // is reported as such and does not get as far as the parser.
    const qint64 maxBytes = SJNXmlDocumentLimits().maxBytes;
    switch (JNReadDraftFile(path, maxBytes, &content)) {
    case EJNFileRead::Read:
        break;
    case EJNFileRead::TooLarge: {
        // Size is a rule about the document, so it is logged in the same form as the scan's
        // refusals. The other failures concern the file and are logged with its path.
        SJNXmlDocumentProblem problem;
        problem.reason = QStringLiteral("document larger than %1 bytes").arg(maxBytes);
        JNLogRefusedXmlDocument("openProject", problem);
        return {};
    }
    case EJNFileRead::NotRegular:
        qDebug().noquote() << "failed to open file: " + path + " (not a regular file)";
        return {};
    default:
        qDebug().noquote() << "failed to open file: " + path;
        return {};
    }
    SJNXmlDocumentProblem problem;
    // The scan comes before the manager or the timeline is touched, so a document that fails it
    // costs nothing to refuse: there is no state to put back.
    if (!JNScanXmlDocument(content, &problem)) {
        JNLogRefusedXmlDocument("openProject", problem);
        return {};
    }
    CJNEngineManager* manager = Manager();
    // The document is read into the main timeline. Without this check a null target would reach
    // readTimeline, which takes null as the request to create a separate timeline.
    if (!manager || !manager->getMainTimeline(false)) {
        qDebug() << "engine is null";
        return {};
    }
    return readScannedDocument("openProject", content, manager->mainTimelinePointer(), footages,
                               audioFootages);
}

QSharedPointer<CJNTimeline> CJNProjectXmlReader::readProject(const QByteArray& xml,
                                                             const QSharedPointer<CJNTimeline>& timeline,
                                                             QStringList* footages,
                                                             QStringList* audioFootages)
{
    // The same scan as for a file, since readScannedDocument relies on it. The entry name passed
    // along serves the log, which thus tells a refused file from refused bytes.
    SJNXmlDocumentProblem problem;
    if (!JNScanXmlDocument(xml, &problem)) {
        JNLogRefusedXmlDocument("readProject", problem);
        return {};
    }
    return readScannedDocument("readProject", xml, timeline, footages, audioFootages);
}

// The one parsing pass behind both entry points; the document must have passed JNScanXmlDocument.
// It records the starting state, walks the document, and then either undoes everything and returns
// null or applies the view state of the root. A document without a timeline element raises no
// error: its view state and media lists are taken, and the result is null.
QSharedPointer<CJNTimeline>
CJNProjectXmlReader::readScannedDocument(const char* entry, const QByteArray& xml,
                                         const QSharedPointer<CJNTimeline>& timeline, QStringList* footages,
                                         QStringList* audioFootages)
{
    JNCountXmlDocumentPass();
    SDocumentRead read;
    read.target = timeline;
    read.footages = footages;
    read.audioFootages = audioFootages;
    read.footageCount = footages ? footages->size() : 0;
    read.audioFootageCount = audioFootages ? audioFootages->size() : 0;
    // The caption list is copied before the walk because readTimeline clears the manager's own.
    // Only the start of the read still has the state the undo must return to.
    if (CJNEngineManager* manager = Manager()) {
        read.voiceCaptions = manager->voiceCaptions;
        read.voiceCaptionsRelated = manager->voiceCaptionsRelated;
    }
    // The readers below find the current read through this member. It points at a local of this
    // function, so it has to be put back before returning; the previous value is kept so that a
    // read inside another one does not cut the outer one off from its record.
    SDocumentRead* const outer = std::exchange(m_documentRead, &read);

    QWeakPointer<CJNTimeline> result;
    SJNXmlDocumentProblem problem;
    bool timelineRefused = false; // its attributes: a refusal of the document (problem holds it)
    bool engineRefused = false;   // by the engine: logged where it happened
    bool sawElement = false;
    bool sawRoot = false;
    Attrs root;
    QXmlStreamReader reader(xml);
    while (!reader.atEnd()) {
        const QXmlStreamReader::TokenType token = reader.readNext();
        // The scan refuses both before the pass; this keeps the pass itself from expanding any.
        if (token == QXmlStreamReader::DTD) {
            reader.raiseError(QStringLiteral("document type declarations are not accepted"));
            break;
        }
        if (token == QXmlStreamReader::EntityReference) {
            reader.raiseError(QStringLiteral("entity references are not accepted"));
            break;
        }
        if (token != QXmlStreamReader::StartElement)
            continue;
        // Noted before the name is tested: it tells a document with some element from one with
        // none, and the latter is treated as an error after the loop.
        sawElement = true;
        // A root of another name is skipped whole. That is not an error: nothing is changed, no
        // view state is applied and the result is null.
        if (!Is(reader.name(), JNXmlTag::kJNProject)) {
            reader.skipCurrentElement();
            continue;
        }
        // The view state is applied once the whole document was read, so that a document refused
        // anywhere leaves the editor exactly as it was.
        root = reader.attributes();
        sawRoot = true;
        int timelines = 0;
        // The media lists are read only when the caller gave a list for them; otherwise those
        // elements fall through to Skip with the unknown ones.
        ReadChildren(reader, [&](const QStringRef& name) {
            if (Is(name, JNXmlTag::kFootages) && footages) {
                readFootages(reader, *footages, false);
                return EChild::Consumed;
            }
            if (Is(name, JNXmlTag::kAudioFootages) && audioFootages) {
                readFootages(reader, *audioFootages, true);
                return EChild::Consumed;
            }
            if (Is(name, JNXmlTag::kTimeline)) {
                // Checked before the reader acts on them; the error stops every reader loop.
                if (!JNCheckTimelineAttributes(reader, &problem)) {
                    timelineRefused = true;
                    reader.raiseError(problem.reason);
                    return EChild::Consumed;
                }
                if (timelines++ > 0) {
                    qDebug().noquote() << QStringLiteral("project XML: \"timeline\" at line %1 replaces the "
                                                         "timeline read before it")
                                              .arg(reader.lineNumber());
                }
                const QSharedPointer<CJNTimeline> made = readTimeline(reader, timeline);
                // The error raised here has no reader of its own to report to: it stops the
                // surrounding walks at once, so that nothing after a refused timeline is read. The
                // flag keeps the general refusal log below from reporting it a second time.
                if (!made) {
                    engineRefused = true;
                    reader.raiseError(QStringLiteral("the timeline was refused"));
                }
                result = made;
                return EChild::Consumed;
            }
            return EChild::Skip;
        });
    }
    // Put back before the undo. undoDocumentRead calls readTimeline again to restore the old
    // content, and that call must not be taken for part of the read that has just failed.
    m_documentRead = outer;

    if (engineRefused || timelineRefused || reader.hasError() || !sawElement) {
        // Three sources of failure share this exit. An engine refusal has been logged already; a
        // refused timeline attribute has filled in the problem itself; anything else takes its
        // reason and position from the stream, or the fixed text when the document held no
        // element.
        if (!engineRefused) {
            if (!timelineRefused) {
                problem.reason =
                    reader.hasError() ? reader.errorString() : QStringLiteral("document without an element");
                problem.line = reader.lineNumber();
                problem.column = reader.columnNumber();
            }
            JNLogRefusedXmlDocument(entry, problem);
        }
        undoDocumentRead(read);
        return {};
    }
    if (sawRoot) {
        if (CJNEngineManager* manager = Manager()) {
            // An absent ruler duration is reset to 0, unlike the values below, which keep what the
            // manager has when the document gives none or a malformed one. The fit is switched off
            // together with a stored slider value and not otherwise.
            manager->rulerDuration = JNXmlAttrInt64(root, L(JNXmlAttr::kRulerDuration)).value_or(0);
            if (const auto v = JNXmlAttrInt64(root, L(JNXmlAttr::kRulerSliderValue))) {
                manager->rulerSliderValue = *v;
                manager->setNeedsRulerFit(false);
            }
            if (const auto v = JNXmlAttrInt64(root, L(JNXmlAttr::kLastSeekPos)))
                manager->lastSeekPos = *v;
            if (const auto v = JNXmlAttrInt64(root, L(JNXmlAttr::kLastScrollBarValue)))
                manager->lastScrollBarValue = int32_t(*v);
        }
    }
    return result.toStrongRef();
}

// Takes the record that undoDocumentRead needs, once per document read. False means that the
// timeline has content which could not be written out; the caller must then refuse the element,
// since a later failure could not be undone.
bool CJNProjectXmlReader::keepBeforeChange(CJNTimeline* timeline)
{
    SDocumentRead* read = m_documentRead;
    // Nothing to keep outside a document read, for a timeline other than the read's target, or
    // when the record exists. The last case matters for a second timeline element: by then the
    // target holds what the first one gave, and recording that would lose the original.
    if (!read || read->target.data() != timeline || read->kept)
        return true;
    const SNvVideoResolution& size = timeline->getVideoResolution();
    read->width = size.width;
    read->height = size.height;
    read->fps = timeline->getFps();
    // Written only when there is something to keep: a draft opens into an empty main timeline.
    if (HasContent(*timeline)) {
        read->content =
            CJNProjectXmlWriter().serializeProject(read->target.toWeakRef(), 0, QStringList(), QStringList());
        // There was content, so an empty result means that the writer failed, not that there was
        // nothing to write.
        if (read->content.isEmpty())
            return false;
    }
    // Set as the last step, after the content is known to be good, so that a failed attempt does
    // not count as a usable record.
    read->kept = true;
    return true;
}

// Returns the target, the manager's caption state and the caller's lists to what they were when
// the read began. It acts on the flags of the record, so a read that failed before changing
// anything leaves the target untouched. m_documentRead must no longer point at this record when it
// is called.
void CJNProjectXmlReader::undoDocumentRead(const SDocumentRead& read)
{
    CJNEngineManager* manager = Manager();
    bool captionsReread = false;
    if (const QSharedPointer<CJNTimeline>& target = read.target) {
        // Once emptied, the timeline may hold part of the failed document. That goes first, then
        // size and rate are put back, and only then is the kept content read in, so that it lands
        // on a timeline of its own format.
        if (read.emptied) {
            EmptyTimeline(target.data());
            if (read.resized)
                target->changeVideoSize(read.width, read.height, 0);
            if (read.reframed)
                target->changeFrameRate(read.fps);
            if (!read.content.isEmpty()) {
                // The timeline as it was, read back from what the writer made of it before the first
                // change (the round trip undo and redo rely on).
                QXmlStreamReader reader(read.content);
                // Looks for the timeline element and stops after it. The kept document was written
                // by this program's writer with empty media lists, and nothing else in it is
                // needed here.
                while (!reader.atEnd()) {
                    if (reader.readNext() == QXmlStreamReader::StartElement &&
                        Is(reader.name(), JNXmlTag::kTimeline)) {
                        readTimeline(reader, target);
                        break;
                    }
                }
                // The re-read has created new caption objects and listed them with the manager.
                // Assigning the recorded list after that would replace them with references to
                // captions that were removed.
                captionsReread = true;
            }
        } else {
            if (read.resized)
                target->changeVideoSize(read.width, read.height, 0);
            if (read.reframed)
                target->changeFrameRate(read.fps);
        }
    }
    if (manager) {
        if (!captionsReread)
            manager->voiceCaptions = read.voiceCaptions;
        // Put back in both cases: readTimeline clears the flag, and the recorded value is the one
        // the manager had before the read.
        manager->voiceCaptionsRelated = read.voiceCaptionsRelated;
    }
    if (read.footages) {
        // The read only appends, so dropping entries from the end down to the starting count
        // leaves the caller's earlier entries in place. With 4 entries before and 7 now, the last
        // 3 go.
        while (read.footages->size() > read.footageCount)
            read.footages->removeLast();
    }
    if (read.audioFootages) {
        while (read.audioFootages->size() > read.audioFootageCount)
            read.audioFootages->removeLast();
    }
}

// Appends the name of each footage child in document order, without checking for duplicates; an
// entry without a name adds an empty string. The attributes are read before Skip moves the stream
// off the element.
void CJNProjectXmlReader::readFootages(QXmlStreamReader& reader, QStringList& list, bool /*isAudio*/)
{
    ReadChildren(reader, [&](const QStringRef& name) {
        if (Is(name, JNXmlTag::kFootage))
            list.append(reader.attributes().value(L(JNXmlAttr::kName)).toString());
        return EChild::Skip;
    });
}

// Reads one timeline element into the given timeline, or into one made for it when null is given.
// Everything that can be refused is decided before the old content goes: the size is checked, the
// old state kept, the new size and rate applied, and only then are the tracks removed and the
// children read. On each refusal the element is skipped and null returned.
QSharedPointer<CJNTimeline> CJNProjectXmlReader::readTimeline(QXmlStreamReader& reader,
                                                              const QSharedPointer<CJNTimeline>& timeline)
{
    CJNEngineManager* manager = Manager();
    if (!manager) {
        qDebug() << "engine is null";
        reader.skipCurrentElement();
        return {};
    }
    const Attrs attributes = reader.attributes();
    const std::optional<qint64> width = JNXmlAttrInt64(attributes, L(JNXmlAttr::kResWidth));
    const std::optional<qint64> height = JNXmlAttrInt64(attributes, L(JNXmlAttr::kResHeight));
    // The upper limit keeps the narrowing to 32 bits below exact. Rounding cannot exceed it
    // either: a width or height of 65535 becomes 65536, and 65536 stays as it is.
    if (!width || !height || *width <= 0 || *height <= 0 || *width > 65536 || *height > 65536) {
        PassOver(reader, JNXmlTag::kTimeline, QStringLiteral("no usable resWidth and resHeight"));
        reader.skipCurrentElement();
        return {};
    }
    // The size the timeline takes: the width up to a multiple of 4, an odd height up to even.
    const int32_t targetWidth = int32_t((*width + 3) / 4 * 4);
    // Examples of both roundings: a stored 1917 x 1079 becomes 1920 x 1080, since (1917 + 3) / 4 *
    // 4 is 1920 and 1079 + 1 is 1080; 1920 x 1080 stays the same.
    const int32_t targetHeight = int32_t(*height + (*height % 2));

    QSharedPointer<CJNTimeline> target = timeline;
    if (target) {
        // A whole-document read keeps what the timeline holds before it changes anything, to put it
        // back when the document breaks off later.
        if (!keepBeforeChange(target.data())) {
            PassOver(reader, JNXmlTag::kTimeline, QStringLiteral("the timeline's content could not be kept"));
            reader.skipCurrentElement();
            return {};
        }
        // Null when this call is not the document read of this target, as in the re-read made by
        // the undo. The steps below then change the timeline in the same way but record nothing.
        SDocumentRead* const read =
            m_documentRead && m_documentRead->target == target ? m_documentRead : nullptr;
        // Resized before anything is removed: a size the engine refuses leaves the timeline whole.
        const SNvVideoResolution& current = target->getVideoResolution();
        // A timeline that has the size already is not resized, and resized stays false, so the
        // undo has no size to put back.
        if (current.width != targetWidth || current.height != targetHeight) {
            if (!target->changeVideoSize(targetWidth, targetHeight, 0)) {
                PassOver(
                    reader, JNXmlTag::kTimeline,
                    QStringLiteral("the engine refuses the size %1x%2").arg(targetWidth).arg(targetHeight));
                reader.skipCurrentElement();
                return {};
            }
            if (read)
                read->resized = true;
        }
        // The rate the document was saved at (a project takes its first video's); a rate the engine
        // refuses leaves the timeline's own.
        if (const auto rate = attributes.hasAttribute(L(JNXmlAttr::kFps))
                                  ? JNXmlToFrameRate(attributes.value(L(JNXmlAttr::kFps)))
                                  : std::nullopt) {
            const SNvRational fps{(*rate)[0], (*rate)[1]};
            const SNvRational& own = target->getFps();
            // The rates are compared by cross-multiplying, so equal fractions written differently
            // count as equal: 25/1 against 50/2 gives 50 on both sides and the rate is left alone.
            // The products are taken in 64 bits because two 32-bit factors can exceed 32. A
            // refused change skips the mark without failing the read.
            if (int64_t(fps.num) * own.den != int64_t(own.num) * fps.den && target->changeFrameRate(fps) && read)
                read->reframed = true;
        }
        // Marked before the removal and not after, so that the undo knows to rebuild the content
        // from the moment the first track goes.
        if (read)
            read->emptied = true;
        EmptyTimeline(target.data());
    } else {
        // Starts from the program's defaults and overrides what a project fixes: the size from the
        // document, square pixels, no proxy scaling and two sound channels.
        SNvVideoResolution video = JNDefaultVideoResolution();
        video.width = targetWidth;
        video.height = targetHeight;
        video.pixelAspectNum = 1;
        video.pixelAspectDen = 1;
        video.proxyScaleNum = 1;
        video.proxyScaleDen = 1;
        video.hdrMode = 0;
        SNvAudioResolution audio = JNDefaultAudioResolution();
        audio.sampleFormat = 1;
        audio.channelCount = 2;
        // Sample rate and frame rate are optional: a missing or malformed one keeps the default,
        // while a size that cannot be used has already led to a refusal above.
        if (const auto rate = JNXmlAttrInt32(attributes, L(JNXmlAttr::kSampleRate)))
            audio.sampleRate = *rate;
        SNvRational fps = JNDefaultFrameRate();
        if (attributes.hasAttribute(L(JNXmlAttr::kFps))) {
            if (const auto rate = JNXmlToFrameRate(attributes.value(L(JNXmlAttr::kFps)))) {
                fps.num = (*rate)[0];
                fps.den = (*rate)[1];
            }
        }
        // Unlike the existing-timeline branch, nothing has been changed at this point, so a
        // refusal needs no record to undo.
        CJNTimeline* made = manager->createTimeline(video, fps, audio, 0);
        if (!made) {
            PassOver(reader, JNXmlTag::kTimeline, QStringLiteral("the engine refuses the timeline"));
            reader.skipCurrentElement();
            return {};
        }
        target = QSharedPointer<CJNTimeline>(made);
    }

    // The recognised captions and their apply-to-all flag belong to the project being loaded.
    manager->voiceCaptions.clear();
    // readCaptions fills both again as it meets the flags in the document. Clearing stands after
    // all the refusals above, so a refused timeline does not cost the manager its current
    // captions.
    manager->voiceCaptionsRelated = false;

    // The three sections are read in the order the document has them. A section that occurs twice
    // adds its tracks or effects to those read before.
    ReadChildren(reader, [&](const QStringRef& name) {
        if (Is(name, JNXmlTag::kVideoTracks)) {
            readVideoTracks(reader, target.data());
            return EChild::Consumed;
        }
        if (Is(name, JNXmlTag::kAudioTracks)) {
            readAudioTracks(reader, target.data());
            return EChild::Consumed;
        }
        if (Is(name, JNXmlTag::kTimelineVideoFxs)) {
            readTimelineVideoFxs(reader, target.data());
            return EChild::Consumed;
        }
        return EChild::Skip;
    });
    // Runs after the walk, when the video tracks hold all the clips, captions and stickers of the
    // document.
    placeCarrierClips(target.data());
    return target;
}

void CJNProjectXmlReader::placeCarrierClips(CJNTimeline* timeline)
{
    CJNEngineManager* manager = Manager();
    if (!manager)
        return;
    // The image path is resolved once and used for all tracks, as it does not depend on the track.
    const QString transparent = manager->transparentImagePath();
    for (int64_t t = 0; t < timeline->videoTrackCount(); ++t) {
        if (CJNVideoTrack* track = timeline->getVideoTrackByIndex(uint32_t(t)))
            JNPlaceCarrierClips(track, transparent);
    }
}

// ---- Tracks ---------------------------------------------------------------------------------

namespace {

// A track list: every `element` child, however deeply wrapped, is read by `read`.
template <typename Read> void ReadTrackList(QXmlStreamReader& reader, const char* element, Read&& read)
{
    // Consumed is returned whatever the callback did, so the callback must leave the stream on the
    // element's end tag even when it fails. AppendedTrack meets this by skipping the element
    // itself when there is no track.
    ReadChildren(reader, [&](const QStringRef& name) {
        if (!Is(name, element))
            return EChild::Descend;
        read();
        return EChild::Consumed;
    });
}

// The track the timeline appended for a track element; when it gave none, the element is passed
// over and null returned.
template <typename Track> Track* AppendedTrack(QXmlStreamReader& reader, const char* element, Track* track)
{
    if (!track) {
        PassOver(reader, element, QStringLiteral("the track could not be appended"));
        reader.skipCurrentElement();
    }
    return track;
}

// The attributes both track kinds carry; the row number, when the element gives one.
std::optional<qint32> ApplyTrackAttributes(const Attrs& attributes, CJNTrack* track)
{
    // A missing or malformed volume or row number leaves the new track's own value. The row number
    // is also returned, because the video track reader must tell "not given" from a given value.
    if (const auto volume = JNXmlAttrFloat(attributes, L(JNXmlAttr::kVolume)))
        track->setVolume(*volume);
    const std::optional<qint32> uiIndex = JNXmlAttrInt32(attributes, L(JNXmlAttr::kUiIndex));
    if (uiIndex)
        track->uiIndex = *uiIndex;
    return uiIndex;
}

} // namespace

void CJNProjectXmlReader::readVideoTracks(QXmlStreamReader& reader, CJNTimeline* timeline)
{
    ReadTrackList(reader, JNXmlTag::kVideoTrack, [&] { readVideoTrack(reader, timeline); });
}

void CJNProjectXmlReader::readVideoTrack(QXmlStreamReader& reader, CJNTimeline* timeline)
{
    // Without a timeline the track is null as well, and AppendedTrack reports and skips the
    // element, so the stream is in the right place on this path too.
    CJNVideoTrack* track =
        AppendedTrack(reader, JNXmlTag::kVideoTrack, timeline ? timeline->appendVideoTrack() : nullptr);
    if (!track)
        return;
    // Read before the children: once the stream moves on, the track's attributes can no longer be
    // asked for.
    const std::optional<qint32> uiIndex = ApplyTrackAttributes(reader.attributes(), track);
    // The background track is video track 0, the one row the timeline editor never shows (-1);
    // its clips are this installation's black image. Other tracks keep their media whatever their
    // row number says.
    const bool background = timeline->videoTrackCount() == 1 && (!uiIndex || *uiIndex == -1);

    // The sections are handled in document order with no sorting. A transition is checked against
    // the clips the track holds at that moment, so the clips have to stand before the transitions
    // in the document.
    ReadChildren(reader, [&](const QStringRef& name) {
        if (Is(name, JNXmlTag::kVideos))
            readVideoClips(reader, track, background, nullptr);
        else if (Is(name, JNXmlTag::kTransitions))
            readVideoTransitions(reader, track, nullptr);
        else if (Is(name, JNXmlTag::kTrackVideoFxs))
            readTrackVideoFxs(reader);
        else if (Is(name, JNXmlTag::kTrackCaptions))
            readCaptions(reader, track);
        else if (Is(name, JNXmlTag::kTrackCompoundCaptions))
            readCompoundCaptions(reader, track);
        else if (Is(name, JNXmlTag::kTrackStickers))
            readStickers(reader, track);
        else if (Is(name, JNXmlTag::kAttachments))
            readClipAttachments(reader, static_cast<CJNTrack*>(track));
        else
            return EChild::Skip;
        return EChild::Consumed;
    });
}

void CJNProjectXmlReader::readTrackVideoFxs(QXmlStreamReader& reader)
{
    // Track effects are read but cannot be restored: neither the engine track nor its wrapper has
    // an operation that adds one. Each is reported so that the loss is visible.
    ReadChildren(reader, [&](const QStringRef& name) {
        if (Is(name, JNXmlTag::kTrackVideoFx)) {
            PassOver(reader, JNXmlTag::kTrackVideoFx,
                     QStringLiteral("track effects cannot be added: ") +
                         Text(reader.attributes(), JNXmlAttr::kDefName));
        }
        return EChild::Skip;
    });
}

// Like readVideoTracks, finds its track elements under wrapper elements too.
void CJNProjectXmlReader::readAudioTracks(QXmlStreamReader& reader, CJNTimeline* timeline)
{
    ReadTrackList(reader, JNXmlTag::kAudioTrack, [&] { readAudioTrack(reader, timeline); });
}

void CJNProjectXmlReader::readAudioTrack(QXmlStreamReader& reader, CJNTimeline* timeline)
{
    CJNAudioTrack* track =
        AppendedTrack(reader, JNXmlTag::kAudioTrack, timeline ? timeline->appendAudioTrack() : nullptr);
    if (!track)
        return;
    // The row number is stored on the track but not needed further: audio tracks have no
    // background row.
    ApplyTrackAttributes(reader.attributes(), track);
    ReadChildren(reader, [&](const QStringRef& name) {
        if (Is(name, JNXmlTag::kAudios))
            readAudioClips(reader, track, nullptr);
        else if (Is(name, JNXmlTag::kTransitions))
            readAudioTransitions(reader, track, nullptr);
        else if (Is(name, JNXmlTag::kAttachments))
            readClipAttachments(reader, static_cast<CJNTrack*>(track));
        else
            return EChild::Skip;
        return EChild::Consumed;
    });
}

// ---- Clips ----------------------------------------------------------------------------------

namespace {

// The creation values of a clip element; false (the element passed over) when a path or a time is
// unusable.
struct SClipPlace
{
    // Filled in by the caller before ReadClipPlace runs, since the background track uses an image
    // of this installation in place of the written path.
    QString path;
    qint64 trimIn = -1;
    qint64 trimOut = -1;
    qint64 inPoint = 0;
};

// Checks everything before it stores anything: place keeps its creation values when the result is
// false. It only logs, so the caller has to skip the element.
bool ReadClipPlace(const QXmlStreamReader& reader, const Attrs& attributes, const char* element,
                   SClipPlace* place)
{
    if (place->path.isEmpty() || place->path.contains(QChar(0))) {
        PassOver(reader, element, QStringLiteral("no usable path"));
        return false;
    }
    const std::optional<qint64> trimIn = Time(attributes, JNXmlAttr::kTrimIn, -1);
    const std::optional<qint64> trimOut = Time(attributes, JNXmlAttr::kTrimOut, -1);
    const std::optional<qint64> inPoint = Time(attributes, JNXmlAttr::kInPoint, 0);
    // -1 is the "whole file" of an absent trim; any other negative time is no time.
    if (!trimIn || !trimOut || !inPoint || *inPoint < 0 || *trimIn < -1 || *trimOut < -1) {
        // Example: trimIn -1 is accepted as "from the file's own range", while -2 is refused; an
        // inPoint may not be negative at all.
        PassOver(reader, element, QStringLiteral("no usable trimIn, trimOut or inPoint"));
        return false;
    }
    // The clip would end past the last time there is; its out point would wrap around.
    if (*trimIn >= 0 && *trimOut > *trimIn && *trimOut - *trimIn > std::numeric_limits<qint64>::max() - *inPoint) {
        // The limit was compared by subtracting inPoint from the largest time, as the sum itself
        // would overflow. With inPoint 5 below the maximum, a trimmed length of 10 is more than
        // the 5 left and the clip is passed over. When a trim is missing, the length is not known
        // yet and this is not tested.
        PassOver(reader, element, QStringLiteral("inPoint %1 plus the trimmed length passes the time range")
                                      .arg(*inPoint));
        return false;
    }
    place->trimIn = *trimIn;
    place->trimOut = *trimOut;
    place->inPoint = *inPoint;
    return true;
}

// What the engine track holds around a time, found by halving (clips are in time order).
struct SNeighbours
{
    bool covered = false; // a clip lies over the time
    int64_t nextIn = std::numeric_limits<int64_t>::max(); // in point of the first clip after it
};

// Finds the first clip that starts after the time; the one before it is the only one that can
// cover the time. With clips at 0-10 and 20-30, time 15 ends the search at index 1: clip 0 ends at
// 10, so it is not covered, and nextIn is 20. Time 25 ends at index 2: clip 1 ends at 30 and
// covers it, and nextIn keeps its maximum.
SNeighbours NeighboursOf(CNvProjTrack* track, int64_t time)
{
    SNeighbours around;
    int32_t low = 0;
    int32_t high = track->GetClipCount();
    while (low < high) {
        const int32_t middle = low + (high - low) / 2;
        CNvProjClip* clip = track->GetClipByIndex(middle);
        if (clip && clip->GetInPoint() <= time)
            low = middle + 1;
        else
            high = middle;
    }
    if (low > 0) {
        // The out point itself is not part of the clip: a clip ending exactly at the time does not
        // cover it, so clips placed end to end are not reported as overlapping.
        if (CNvProjClip* before = track->GetClipByIndex(low - 1))
            around.covered = before->GetOutPoint() > time;
    }
    if (low < track->GetClipCount()) {
        if (CNvProjClip* after = track->GetClipByIndex(low))
            around.nextIn = after->GetInPoint();
    }
    return around;
}

// Places the clip. A placement overwrites what lies under it, so a clip element over earlier ones
// (the same in point, an overlapping range) replaces part or all of them: logged with its line.
CJNClip* AddClip(const QXmlStreamReader& reader, const char* element, CJNTrack* track, const QString& path,
                 const SClipPlace& place)
{
    CNvProjTrack* engine = nullptr;
    track->getEngineObject(&engine);
    const CNvComPtr<CNvProjTrack> held = CNvComPtr<CNvProjTrack>::Adopt(engine);
    // Looked up before the placement, which may cut or remove the very clips being asked about.
    const SNeighbours around = engine ? NeighboursOf(engine, place.inPoint) : SNeighbours();

    // A clip is trimmed on placement only when both trims are given; with either one at -1 it is
    // placed with the file's own range, and the other trim is not used.
    CJNClip* clip = (place.trimIn == -1 || place.trimOut == -1)
                        ? track->addClipAt(path, place.inPoint)
                        : track->addClip(path, place.inPoint, place.trimIn, place.trimOut);
    if (!clip)
        return nullptr;
    CNvProjClip* made = nullptr;
    clip->getEngineObject(&made);
    const CNvComPtr<CNvProjClip> madeHeld = CNvComPtr<CNvProjClip>::Adopt(made);
    // Two ways to overlap: an earlier clip lay over the in point, or the new clip reaches past the
    // start of the next one. A clip placed at 10 that ends at 25 overlaps one starting at 20, but
    // one that ends at 20 does not. The length is taken from the clip as made, since a whole-file
    // placement does not tell it beforehand.
    if (around.covered || (made && around.nextIn < made->GetOutPoint())) {
        qDebug().noquote() << QStringLiteral("project XML: \"%1\" at line %2 overlaps clips placed before it "
                                             "(inPoint %3): what they held there is replaced")
                                  .arg(QLatin1String(element))
                                  .arg(reader.lineNumber())
                                  .arg(place.inPoint);
    }
    return clip;
}

// A path that names something other than a file (a pipe, a device, a folder) is no media: the clip
// gets a stand-in like a missing file does, logged since the path is there.
bool IsMissingMedia(const QXmlStreamReader& reader, const char* element, const QString& path,
                    QHash<QString, bool>* regularFiles)
{
    // With the cache, a path is looked at on its first use in a document read and answered from
    // memory afterwards; without one, the file is looked at on every call. A file that appears or
    // vanishes during the read is thus seen the same way by all clips that use it.
    bool regular = false;
    if (!regularFiles) {
        regular = JNIsRegularFile(path);
    } else {
        auto known = regularFiles->find(path);
        if (known == regularFiles->end())
            known = regularFiles->insert(path, JNIsRegularFile(path));
        regular = known.value();
    }
    if (regular)
        return false;
    // Only the surprising case is logged here: the path exists but is no regular file. A path
    // where nothing exists is replaced without a message from this function.
    if (QFileInfo::exists(path)) {
        qDebug().noquote() << QStringLiteral("project XML: \"%1\" at line %2: %3 is not a media file; "
                                             "a stand-in is used")
                                  .arg(QLatin1String(element))
                                  .arg(reader.lineNumber())
                                  .arg(path);
    }
    return true;
}

// A rebuild keeps the engine's clips: a new wrapper is bound to the engine clip standing at the
// element's in-point and appended to the rebuilt list; null (passed over) when none stands there.
template <typename Clip, typename Track>
Clip* BindRebuiltClip(const QXmlStreamReader& reader, Track* track, const SClipPlace& place,
                      const char* element, QList<QSharedPointer<CJNClip>>* clips)
{
    // The wrapper gets the document's path and the given track, and no new engine clip is made.
    // The list shares ownership of the wrapper, so the raw pointer returned stays valid while the
    // list keeps it. The element's trims are not used to find the clip: the in point alone
    // decides.
    CNvProjTrack* engineTrack = nullptr;
    track->getEngineObject(&engineTrack);
    CNvComPtr<CNvProjTrack> held = CNvComPtr<CNvProjTrack>::Adopt(engineTrack);
    CNvProjClip* engineClip = engineTrack ? engineTrack->GetClipByTimelinePosition(place.inPoint) : nullptr;
    if (!engineClip) {
        PassOver(reader, element, QStringLiteral("no clip at inPoint %1").arg(place.inPoint));
        return nullptr;
    }
    QSharedPointer<Clip> made = QSharedPointer<Clip>::create(place.path, track);
    made->setEngineObject(engineClip);
    clips->append(made);
    return made.data();
}

} // namespace

void CJNProjectXmlReader::readVideoClips(QXmlStreamReader& reader, CJNVideoTrack* track, bool useBlackImage,
                                         QList<QSharedPointer<CJNClip>>* clips)
{
    CJNEngineManager* manager = Manager();
    // Resolved once for the list, not per clip: each resolution looks for the installation's file on
    // disc, and a long background track made that a large part of reading it.
    const QString blackImage = useBlackImage && manager ? manager->defaultBlackImagePath() : QString();
    ReadChildren(reader, [&](const QStringRef& name) {
        if (!Is(name, JNXmlTag::kVideo) || !track || !manager)
            return EChild::Skip;
        CJNVideoClip* clip = nullptr;
        {
            // The attributes are let go before the children are read, so the stream need not copy them.
            const Attrs attributes = reader.attributes();
            SClipPlace place;
            place.path = useBlackImage ? blackImage : Text(attributes, JNXmlAttr::kPath);
            if (!ReadClipPlace(reader, attributes, JNXmlTag::kVideo, &place))
                return EChild::Skip;
            const int32_t avFileType = JNXmlAttrInt32(attributes, L(JNXmlAttr::kAvfileType)).value_or(0);

            if (clips) {
                clip = BindRebuiltClip<CJNVideoClip>(reader, track, place, JNXmlTag::kVideo, clips);
                if (!clip)
                    return EChild::Skip;
            } else {
                QString source = place.path;
                const bool missing = IsMissingMedia(reader, JNXmlTag::kVideo, place.path,
                                                    m_documentRead ? &m_documentRead->regularFiles : nullptr);
                if (missing) {
                    // A stand-in keeps the clip, its attributes, effects and trims, and the user's link.
                    const QString transparent = manager->transparentImagePath();
                    source = manager->missingImagePath();
                    // File names are compared, not whole paths, so a reference to the transparent
                    // image under another installation's folder is given this installation's own
                    // copy.
                    if (QFileInfo(place.path).fileName() == QFileInfo(transparent).fileName())
                        source = transparent;
                    if (avFileType == 0)
                        source = manager->missingVideoPath();
                }
                // The cast also passes a null result on, so a refused placement and a clip of the
                // wrong kind both end in the message below.
                clip = qobject_cast<CJNVideoClip*>(AddClip(reader, JNXmlTag::kVideo, track, source, place));
                if (clip && missing)
                    clip->setAttachment(QStringLiteral("oriPath"), place.path);
            }
            if (!clip) {
                PassOver(reader, JNXmlTag::kVideo,
                         QStringLiteral("the track refuses the clip ") + place.path);
                return EChild::Skip;
            }
            // A rebuild tells the callee to keep the effects the engine clip has. Speed and freeze
            // frame are applied in both modes.
            applyVideoClipAttributes(attributes, clip, clips != nullptr, false);
        }
        readVideoClipChildren(reader, clip, clips != nullptr);
        return EChild::Consumed;
    });
}

// Applies one clip element to a clip that exists already. The stream must stand on the element's
// start tag with its attributes passed in. The attributes come first because they clear the old
// effects; the other way round, the effects just read from the children would be lost.
void CJNProjectXmlReader::readVideoClipProperties(QXmlStreamReader& reader,
                                                  const QXmlStreamAttributes& attributes, CJNVideoClip* clip,
                                                  bool rebuild, bool skipSpeedAndFreeze)
{
    if (!clip)
        return;
    applyVideoClipAttributes(attributes, clip, rebuild, skipSpeedAndFreeze);
    readVideoClipChildren(reader, clip, rebuild);
}

// In a rebuild the effects stay, because readVideoClipFxs binds wrappers to them by position. The
// speed and freeze-frame values can be left out, so that a clip keeps its own timing while it
// takes over the rest.
void CJNProjectXmlReader::applyVideoClipAttributes(const QXmlStreamAttributes& attributes, CJNVideoClip* clip,
                                                   bool rebuild, bool skipSpeedAndFreeze)
{
    // Applying an element to a clip that already has effects (paste, property copy, split, freeze
    // frame) replaces them: appending would double them with every such edit.
    if (!rebuild)
        ClearVideoClipEffects(clip);

    if (const auto v = JNXmlAttrInt32(attributes, L(JNXmlAttr::kClipType)))
        clip->setClipType(*v);
    // Set unconditionally, unlike the optional attributes around it: an element without crop
    // attributes gives offset 0, 0 and scale 1, and so resets a crop the clip had before.
    clip->setCropParameters(
        QPointF(double(JNXmlAttrFloat(attributes, L(JNXmlAttr::kCropTransX)).value_or(0.0f)),
                double(JNXmlAttrFloat(attributes, L(JNXmlAttr::kCropTransY)).value_or(0.0f))),
        JNXmlAttrFloat(attributes, L(JNXmlAttr::kCropScale)).value_or(1.0f));
    ApplyVolumeSpeedAndFades(clip, attributes, !skipSpeedAndFreeze);
    // The document holds degrees and the setter takes quarter turns: 270 becomes 3. Values such as
    // 45 or 360 are logged and leave the rotation as it is.
    if (const auto v = JNXmlAttrInt32(attributes, L(JNXmlAttr::kExtraRotation))) {
        if (*v == 0 || *v == 90 || *v == 180 || *v == 270)
            clip->setExtraVideoRotation(*v / 90);
        else
            qDebug() << "project XML: extraRotation" << *v << "is no quarter turn; the rotation stays";
    }
    if (!skipSpeedAndFreeze) {
        if (const auto v = JNXmlAttrBool(attributes, L(JNXmlAttr::kEnableClipFreezeFrame)))
            clip->setEnableClipFreezeFrame(*v);
        if (const auto v = JNXmlAttrInt64(attributes, L(JNXmlAttr::kFreezeFrameTrimPos)))
            clip->setFreezeFrameTrimPos(*v);
    }
}

// The raw flag sends the two effect sections to their separate lists. Elements not listed here are
// skipped with all they contain, so effects are not searched for inside unknown wrappers.
void CJNProjectXmlReader::readVideoClipChildren(QXmlStreamReader& reader, CJNVideoClip* clip, bool rebuild)
{
    ReadChildren(reader, [&](const QStringRef& name) {
        if (Is(name, JNXmlTag::kVideoFxs))
            readVideoClipFxs(reader, clip, false, rebuild);
        else if (Is(name, JNXmlTag::kRawVideoFxs))
            readVideoClipFxs(reader, clip, true, rebuild);
        else if (Is(name, JNXmlTag::kPositioner))
            readPositioner(reader, clip);
        else if (Is(name, JNXmlTag::kAttachments))
            readClipAttachments(reader, static_cast<CJNClip*>(clip));
        else
            return EChild::Skip;
        return EChild::Consumed;
    });
}

void CJNProjectXmlReader::readAudioClips(QXmlStreamReader& reader, CJNAudioTrack* track,
                                         QList<QSharedPointer<CJNClip>>* clips)
{
    CJNEngineManager* manager = Manager();
    ReadChildren(reader, [&](const QStringRef& name) {
        if (!Is(name, JNXmlTag::kAudio) || !track || !manager)
            return EChild::Skip;
        CJNAudioClip* clip = nullptr;
        {
            // Scoped so that the copy of the attributes is gone before the children are read, as
            // in the video reader.
            const Attrs attributes = reader.attributes();
            SClipPlace place;
            place.path = Text(attributes, JNXmlAttr::kPath);
            if (!ReadClipPlace(reader, attributes, JNXmlTag::kAudio, &place))
                return EChild::Skip;

            if (clips) {
                clip = BindRebuiltClip<CJNAudioClip>(reader, track, place, JNXmlTag::kAudio, clips);
                if (!clip)
                    return EChild::Skip;
            } else {
                const bool missing = IsMissingMedia(reader, JNXmlTag::kAudio, place.path,
                                                    m_documentRead ? &m_documentRead->regularFiles : nullptr);
                const QString source = missing ? manager->missingAudioPath() : place.path;
                clip = qobject_cast<CJNAudioClip*>(AddClip(reader, JNXmlTag::kAudio, track, source, place));
                if (clip && missing)
                    clip->setAttachment(QStringLiteral("oriPath"), place.path);
            }
            if (!clip) {
                PassOver(reader, JNXmlTag::kAudio,
                         QStringLiteral("the track refuses the clip ") + place.path);
                return EChild::Skip;
            }
            applyAudioClipAttributes(attributes, clip, clips != nullptr);
        }
        readAudioClipChildren(reader, clip, clips != nullptr);
        return EChild::Consumed;
    });
}

// The audio counterpart of readVideoClipProperties, with the same order: clearing and attributes
// first, then the children that bring the new effects. Speed is always applied here, as there is
// no option to leave it out.
void CJNProjectXmlReader::readAudioClipProperties(QXmlStreamReader& reader,
                                                  const QXmlStreamAttributes& attributes, CJNAudioClip* clip,
                                                  bool rebuild)
{
    if (!clip)
        return;
    applyAudioClipAttributes(attributes, clip, rebuild);
    readAudioClipChildren(reader, clip, rebuild);
}

void CJNProjectXmlReader::applyAudioClipAttributes(const QXmlStreamAttributes& attributes, CJNAudioClip* clip,
                                                   bool rebuild)
{
    // A rebuild must not clear: the engine's audio effects are what the new wrappers are about to
    // be bound to.
    if (!rebuild)
        ClearAudioClipEffects(clip);
    ApplyVolumeSpeedAndFades(clip, attributes, true);
}

void CJNProjectXmlReader::readAudioClipChildren(QXmlStreamReader& reader, CJNAudioClip* clip, bool rebuild)
{
    ReadChildren(reader, [&](const QStringRef& name) {
        if (Is(name, JNXmlTag::kAudioFxs)) {
            readAudioClipFxs(reader, clip, rebuild);
            return EChild::Consumed;
        }
        if (Is(name, JNXmlTag::kAttachments)) {
            readClipAttachments(reader, static_cast<CJNClip*>(clip));
            return EChild::Consumed;
        }
        // Unlike the video clip's children, unknown elements are looked into, so effects and
        // attachments are found below a wrapper.
        return EChild::Descend;
    });
}

void CJNProjectXmlReader::readAudioClipFxs(QXmlStreamReader& reader, CJNAudioClip* clip, bool rebuild)
{
    // The place of the current element in the effect list. A rebuild uses it as the engine's
    // index, so the elements must stand in the same order as the engine's effects.
    int32_t position = 0;
    bool stopped = false;
    ReadChildren(reader, [&](const QStringRef& name) {
        if (!Is(name, JNXmlTag::kAudioFx) || stopped || !clip)
            return EChild::Skip;
        const QString defName = Text(reader.attributes(), JNXmlAttr::kDefName);
        CJNFilter* filter = nullptr;
        if (!rebuild) {
            filter = clip->appendFx(defName);
        } else {
            CNvProjClip* engineClip = nullptr;
            clip->getEngineObject(&engineClip);
            if (!engineClip) {
                // Without an engine clip there is nothing to bind. The flag makes the remaining
                // effect elements be skipped, while the walk still runs to the end tag so that the
                // stream ends up where the caller expects it.
                stopped = true;
                return EChild::Skip;
            }
            CNvComPtr<CNvProjClip> held = CNvComPtr<CNvProjClip>::Adopt(engineClip);
            QSharedPointer<CJNAudioClipFilter> made = QSharedPointer<CJNAudioClipFilter>::create(defName);
            // If the engine clip has fewer effects than the document lists, the wrapper is left
            // unbound but still appended, which keeps the wrapper list in step with the elements.
            if (CNvProjAudioFx* fx = engineClip->GetAudioFxByIndex(position))
                made->setEngineObject(fx);
            clip->fxList().append(made);
            filter = made.data();
        }
        ++position;
        if (!filter) {
            PassOver(reader, JNXmlTag::kAudioFx, QStringLiteral("unknown audio effect ") + defName);
            return EChild::Skip;
        }
        // The writer saves an audio effect's parameters like any effect's.
        readEffectChildren(reader, filter);
        return EChild::Consumed;
    });
}

// ---- Effects --------------------------------------------------------------------------------

void CJNProjectXmlReader::readEffectChildren(QXmlStreamReader& reader, CJNFilter* filter)
{
    // Shared by audio, video and timeline effects and the positioner. Unknown elements are looked
    // into, so the parameters and attachments may lie under a wrapper.
    ReadChildren(reader, [&](const QStringRef& name) {
        if (Is(name, JNXmlTag::kFxParams)) {
            readFxParams(reader, filter);
            return EChild::Consumed;
        }
        if (Is(name, JNXmlTag::kAttachments)) {
            readFilterAttachments(reader, filter);
            return EChild::Consumed;
        }
        return EChild::Descend;
    });
}

// Reads one effect section into the ordinary or the raw list. Normally effects are appended
// through the clip; a rebuild makes wrappers and ties each to the engine effect at the same
// position of the chosen list. The clip's old effects have been cleared by then in the first mode.
void CJNProjectXmlReader::readVideoClipFxs(QXmlStreamReader& reader, CJNVideoClip* clip, bool raw,
                                           bool rebuild)
{
    int32_t position = 0;
    bool stopped = false;
    ReadChildren(reader, [&](const QStringRef& name) {
        if (!Is(name, JNXmlTag::kVideoFx) || stopped || !clip)
            return EChild::Skip;
        CJNVideoClipFilter* filter = nullptr;
        {
            // Let go before the children are read, so the stream need not copy the attributes.
            const Attrs attributes = reader.attributes();
            // An absent type means a built-in effect, whereas an empty written one goes to the
            // packaged branch.
            const QString type = attributes.hasAttribute(L(JNXmlAttr::kType))
                                     ? Text(attributes, JNXmlAttr::kType)
                                     : QStringLiteral("builtin");
            const QString defName = Text(attributes, JNXmlAttr::kDefName);
            if (!rebuild) {
                if (IsBuiltinType(type))
                    filter = raw ? clip->appendRawBuiltinFx(defName) : clip->appendBuiltinFx(defName);
                else
                    filter = raw ? clip->appendRawPackagedFx(defName) : clip->appendPackagedFx(defName);
            } else {
                CNvProjVideoClip* engineClip = nullptr;
                clip->getEngineObject(&engineClip);
                // As for audio effects, a clip without an engine object ends the binding but not
                // the walk.
                if (!engineClip) {
                    stopped = true;
                    return EChild::Skip;
                }
                CNvComPtr<CNvProjVideoClip> held = CNvComPtr<CNvProjVideoClip>::Adopt(engineClip);
                QSharedPointer<CJNVideoClipFilter> made = QSharedPointer<CJNVideoClipFilter>::create(defName);
                if (CNvProjVideoFx* fx =
                        raw ? engineClip->GetRawFxByIndex(position) : engineClip->GetFxByIndex(position))
                    made->setEngineObject(fx);
                (raw ? clip->rawFxList() : clip->fxList()).append(made);
                // The list holds the shared owner, so the raw pointer outlives the local one and
                // can be used for the attributes and children below.
                filter = made.data();
            }
            ++position;
            if (!filter) {
                PassOver(reader, JNXmlTag::kVideoFx,
                         QStringLiteral("the clip refuses the effect ") + defName);
                return EChild::Skip;
            }
            // Applied in a rebuild as well, on top of the bound engine effect.
            ApplyCommonEffectAttributes(attributes, filter);
        }
        readEffectChildren(reader, filter);
        return EChild::Consumed;
    });
}

void CJNProjectXmlReader::readTimelineVideoFxs(QXmlStreamReader& reader, CJNTimeline* timeline)
{
    ReadChildren(reader, [&](const QStringRef& name) {
        if (!Is(name, JNXmlTag::kTimelineVideoFx) || !timeline)
            return EChild::Skip;
        const Attrs attributes = reader.attributes();
        // An absent inPoint means the start of the timeline; an absent duration becomes 0 and is
        // then refused, since an effect needs a positive length.
        const std::optional<qint64> inPoint = Time(attributes, JNXmlAttr::kInPoint, 0);
        const std::optional<qint64> duration = Time(attributes, JNXmlAttr::kDuration, 0);
        if (!inPoint || !duration || *inPoint < 0 || *duration <= 0) {
            PassOver(reader, JNXmlTag::kTimelineVideoFx, QStringLiteral("no usable inPoint or duration"));
            return EChild::Skip;
        }
        // No default type is supplied here: an element without one gives an empty string, which
        // IsBuiltinType answers with false, so the name is looked up as a packaged effect.
        const QString type = Text(attributes, JNXmlAttr::kType);
        const QString defName = Text(attributes, JNXmlAttr::kDefName);
        CJNTimelineFilter* filter = IsBuiltinType(type)
                                        ? timeline->addBuiltinTimelineVideoFx(*inPoint, *duration, defName)
                                        : timeline->addPackagedTimelineVideoFx(*inPoint, *duration, defName);
        if (!filter) {
            PassOver(reader, JNXmlTag::kTimelineVideoFx,
                     QStringLiteral("the timeline refuses the effect ") + defName);
            return EChild::Skip;
        }
        if (const auto v = JNXmlAttrInt32(attributes, L(JNXmlAttr::kUiIndex)))
            filter->uiIndex = *v;
        if (const auto v = JNXmlAttrInt32(attributes, L(JNXmlAttr::kUiType)))
            filter->uiType = *v;
        if (attributes.hasAttribute(L(JNXmlAttr::kDisplayName)))
            filter->displayName = Text(attributes, JNXmlAttr::kDisplayName);
        ApplyCommonEffectAttributes(attributes, filter);
        // The order of the two writes matters: the wrapper's setter takes the truncated number,
        // and the exact one is written to the engine after it. A zValue of 2.7 leaves 2 in the
        // wrapper and 2.7 in the engine.
        if (const auto z = JNXmlAttrFloat(attributes, L(JNXmlAttr::kZValue))) {
            // The wrapper keeps a whole number; the engine keeps the written value itself.
            filter->setZValue(int(*z));
            CNvProjTimelineVideoFx* fx = nullptr;
            filter->getEngineObject(&fx);
            if (fx) {
                fx->SetZValue(*z);
                // Gives back the reference from getEngineObject by hand, where other places leave
                // it to an adopting holder.
                fx->Release();
            }
        }
        readEffectChildren(reader, filter);
        return EChild::Consumed;
    });
}

// Dispatches by the written type to the setter of that kind. A value that cannot be read as its
// type leaves the parameter unset, and a type not listed here is skipped without a message.
void CJNProjectXmlReader::readFxParams(QXmlStreamReader& reader, CJNFilter* filter)
{
    ReadChildren(reader, [&](const QStringRef& name) {
        if (!filter)
            return EChild::Skip;
        if (Is(name, JNXmlTag::kExprVarMap)) {
            readExprVars(reader, filter);
            return EChild::Consumed;
        }
        if (!Is(name, JNXmlTag::kFxParam))
            return EChild::Skip;
        const Attrs attributes = reader.attributes();
        const QStringRef type = attributes.value(L(JNXmlAttr::kType));
        // Handled before the key is required: a mask carries its data in child elements, and
        // readMask picks the parameter name itself. It also reads to the end tag, hence Consumed
        // where the plain parameters return Skip.
        if (type == L("mask")) {
            readMask(reader, filter);
            return EChild::Consumed;
        }
        const QByteArray key = attributes.value(L(JNXmlAttr::kKey)).toString().toLatin1();
        // The setters take the key as a C string, and without a key there is no parameter to set.
        // An empty value is allowed, since a string parameter may be empty; only a missing one is
        // refused.
        if (key.isEmpty() || !attributes.hasAttribute(L(JNXmlAttr::kValue))) {
            PassOver(reader, JNXmlTag::kFxParam, QStringLiteral("no key or value"));
            return EChild::Skip;
        }
        if (type == L("bool")) {
            if (const auto v = JNXmlAttrBool(attributes, L(JNXmlAttr::kValue)))
                filter->setBooleanParam(key.constData(), *v);
        } else if (type == L("float")) {
            if (const auto v = JNXmlAttrDouble(attributes, L(JNXmlAttr::kValue)))
                filter->setFloatParam(key.constData(), *v);
        } else if (type == L("int")) {
            if (const auto v = JNXmlAttrInt32(attributes, L(JNXmlAttr::kValue)))
                filter->setIntParam(key.constData(), *v);
        } else if (type == L("string")) {
            filter->setStringParam(key.constData(), Text(attributes, JNXmlAttr::kValue));
        } else if (type == L(kJNXmlParamMenu)) {
            if (const auto v = JNXmlAttrInt32(attributes, L(JNXmlAttr::kValue)))
                filter->setMenuParam(key.constData(), *v);
        } else if (type == L(kJNXmlParamColor)) {
            if (const auto v = JNXmlAttrColor(attributes, L(JNXmlAttr::kValue)))
                filter->setColorParam(key.constData(), (*v)[0], (*v)[1], (*v)[2], (*v)[3]);
        } else if (type == L(kJNXmlParamPosition2D)) {
            // Positions bypass the wrapper through SetPositionParam. A position that does not
            // parse is reported here with its text.
            if (const auto v = JNXmlToPoint2D(attributes.value(L(JNXmlAttr::kValue))))
                SetPositionParam(filter, key, SNvFxParamVal::Position2D((*v)[0], (*v)[1]));
            else
                PassOver(reader, JNXmlTag::kFxParam,
                         QStringLiteral("malformed position ") + Text(attributes, JNXmlAttr::kValue));
        } else if (type == L(kJNXmlParamPosition3D)) {
            if (const auto v = JNXmlToPoint3D(attributes.value(L(JNXmlAttr::kValue))))
                SetPositionParam(filter, key, SNvFxParamVal::Position3D((*v)[0], (*v)[1], (*v)[2]));
            else
                PassOver(reader, JNXmlTag::kFxParam,
                         QStringLiteral("malformed position ") + Text(attributes, JNXmlAttr::kValue));
        }
        return EChild::Skip;
    });
}

// Collects all shapes of the element first and sets them on the effect in one call at the end, so
// a shape that is passed over does not keep the others out.
void CJNProjectXmlReader::readMask(QXmlStreamReader& reader, CJNFilter* filter)
{
    if (!filter) {
        reader.skipCurrentElement();
        return;
    }
    // Mask effects keep their own regions; every other effect keeps its mask in the shared
    // "Region Data" parameter, which the writer saved from there.
    const QString effect = filter->getName();
    const bool maskEffect =
        effect == QLatin1String("Shape Mask") || effect == QLatin1String("Mask Generator");
    // The new object's first reference is adopted, so this function's share is released on every
    // way out.
    CNvComPtr<CNvMaskGeneratorRegionInfo> regions =
        CNvComPtr<CNvMaskGeneratorRegionInfo>::Adopt(new CNvMaskGeneratorRegionInfo());
    ReadChildren(reader, [&](const QStringRef& name) {
        if (!Is(name, JNXmlTag::kMaskShape))
            return EChild::Skip;
        const Attrs attributes = reader.attributes();
        SNvMaskRegion region;
        const QStringRef type = attributes.value(L(JNXmlAttr::kType));
        if (type == L("polygon") || type == L("cubicCurve")) {
            region.shapeType = type == L("polygon") ? NV_MASK_REGION_POLYGON : NV_MASK_REGION_CUBIC_CURVE;
            if (attributes.hasAttribute(L(JNXmlAttr::kVertices))) {
                const std::optional<QVector<float>> points =
                    JNXmlToFloatList(attributes.value(L(JNXmlAttr::kVertices)));
                // The numbers are read as x, y, x, y: 6 numbers make three points, while 5 leave a
                // point without its y, and the shape is dropped whole. A shape without the
                // attribute is still added, with no vertices.
                if (!points || points->size() % 2 != 0) {
                    PassOver(reader, JNXmlTag::kMaskShape,
                             QStringLiteral("vertices are no list of x, y pairs"));
                    return EChild::Skip;
                }
                for (float value : *points)
                    region.vertices.append(value);
            }
        } else if (type == L("ellipse")) {
            region.shapeType = NV_MASK_REGION_ELLIPSE;
            static const char* const names[5] = {JNXmlAttr::kCenterX, JNXmlAttr::kCenterY, JNXmlAttr::kA,
                                                 JNXmlAttr::kB, JNXmlAttr::kAngle};
            // The names stand in the order of the ellipse array: center x, center y, a, b, angle.
            // A missing or malformed one leaves the region's initial number at that place.
            for (int i = 0; i < 5; ++i) {
                if (const auto v = JNXmlAttrFloat(attributes, L(names[i])))
                    region.ellipse[i] = *v;
            }
        }
        // transform: anchorX, anchorY, scaleX, scaleY, rotation, tx, ty
        static const char* const transform[7] = {
            JNXmlAttr::kAnchorX,  JNXmlAttr::kAnchorY, JNXmlAttr::kScaleX, JNXmlAttr::kScaleY,
            JNXmlAttr::kRotation, JNXmlAttr::kTx,      JNXmlAttr::kTy};
        // Read for all shape kinds. As above, the array position is the meaning, so the table must
        // keep the order given in the comment, and missing values keep the region's initial ones.
        for (int i = 0; i < 7; ++i) {
            if (const auto v = JNXmlAttrFloat(attributes, L(transform[i])))
                region.transform[i] = *v;
        }
        regions->AddRegion(region);
        return EChild::Skip;
    });
    filter->setRegionInfo(maskEffect ? "Region Info" : "Region Data", regions.Get());
}

void CJNProjectXmlReader::readExprVars(QXmlStreamReader& reader, CJNFilter* filter)
{
    ReadChildren(reader, [&](const QStringRef& name) {
        if (!Is(name, JNXmlTag::kExprVar) || !filter)
            return EChild::Skip;
        const Attrs attributes = reader.attributes();
        const QString variable = Text(attributes, JNXmlAttr::kName);
        // The kind written beside the value; a document without kinds holds floats.
        const std::optional<CNvVariant> value =
            JNXmlToVariant(attributes.value(L(JNXmlAttr::kType)), attributes.value(L(JNXmlAttr::kValue)));
        // A value is converted by the kind written with it, and one that does not fit is passed
        // over by name. The other variables of the map are still read.
        if (variable.isEmpty() || !value) {
            PassOver(reader, JNXmlTag::kExprVar, QStringLiteral("no name or no value of its kind"));
            return EChild::Skip;
        }
        filter->setExpressionVariables(variable, *value);
        return EChild::Skip;
    });
}

// Applies the element partly to the positioner effect and partly to the clip, which has its own
// setters for motion, blending and the raw flag. Attributes that are absent leave the current
// setting, and the nested parameters are read last.
void CJNProjectXmlReader::readPositioner(QXmlStreamReader& reader, CJNVideoClip* clip)
{
    // Enabled before it is fetched, and the result is still checked, as a clip may not give a
    // positioner even then.
    if (clip)
        clip->setPositionerEnabled(true);
    CJNFilter* positioner = clip ? clip->getPositioner() : nullptr;
    if (!positioner) {
        PassOver(reader, JNXmlTag::kPositioner, QStringLiteral("the clip has no positioner"));
        reader.skipCurrentElement();
        return;
    }
    const Attrs attributes = reader.attributes();
    // Copies one attribute to one named parameter when it is present and readable. The names on
    // the left belong to the document and those on the right to the effect, so neither can be
    // changed alone.
    const auto floatParam = [&](const char* attribute, const char* param) {
        if (const auto v = JNXmlAttrFloat(attributes, L(attribute)))
            positioner->setFloatParam(param, double(*v));
    };
    const auto stringParam = [&](const char* attribute, const char* param) {
        if (attributes.hasAttribute(L(attribute)))
            positioner->setStringParam(param, Text(attributes, attribute));
    };
    floatParam(JNXmlAttr::kPan, "Pan Value");
    floatParam(JNXmlAttr::kScan, "Scan Value");
    floatParam(JNXmlAttr::kScaleX, "Scale X");
    floatParam(JNXmlAttr::kScaleY, "Scale Y");
    floatParam(JNXmlAttr::kTx, "Trans X");
    floatParam(JNXmlAttr::kTy, "Trans Y");
    floatParam(JNXmlAttr::kRotation, "Rotation");
    floatParam(JNXmlAttr::kAnchorX, "Anchor X");
    floatParam(JNXmlAttr::kAnchorY, "Anchor Y");
    // The colour is read only in "color" mode; in the other modes a written colour is not applied.
    // An unknown mode leaves the background setting alone, whereas the motion mode further down
    // has a fallback.
    if (attributes.hasAttribute(L(JNXmlAttr::kBgMode))) {
        const QStringRef mode = attributes.value(L(JNXmlAttr::kBgMode));
        if (mode == L("color")) {
            positioner->setMenuParam("Background Mode", 0);
            if (const auto color = JNXmlAttrColor(attributes, L(JNXmlAttr::kBgColor)))
                positioner->setColorParam("Background Color", (*color)[0], (*color)[1], (*color)[2],
                                          (*color)[3]);
        } else if (mode == L("blur")) {
            positioner->setMenuParam("Background Mode", 1);
        } else if (mode == L("image")) {
            positioner->setMenuParam("Background Mode", 2);
        }
    }
    floatParam(JNXmlAttr::kBgBlurRadius, "Background Blur Radius");
    if (attributes.hasAttribute(L(JNXmlAttr::kBgImageName))) {
        // Only a file name inside the program's background folder: "../" and folders are dropped.
        const QString bare = QFileInfo(Text(attributes, JNXmlAttr::kBgImageName)).fileName();
        // Examples: "../pictures/sea.png" is reduced to "sea.png" and looked for in the background
        // folder, while "pictures/" has no file name left and is reported.
        if (!bare.isEmpty() && bare != QLatin1String(".") && bare != QLatin1String(".."))
            positioner->setStringParam("Background Image",
                                       getAppDirPath() + QStringLiteral("/clipbackground/") + bare);
        else
            PassOver(reader, JNXmlTag::kPositioner, QStringLiteral("bgImageName names no file"));
    }
    floatParam(JNXmlAttr::kBgImagePan, "Background Image Pan");
    // The two rectangles form one motion and are set together; when either is missing or malformed
    // the clip keeps the motion it has.
    if (attributes.hasAttribute(L(JNXmlAttr::kStartROI)) && attributes.hasAttribute(L(JNXmlAttr::kEndROI))) {
        const std::optional<CNvRectF> start = JNXmlAttrRect(attributes, L(JNXmlAttr::kStartROI));
        const std::optional<CNvRectF> end = JNXmlAttrRect(attributes, L(JNXmlAttr::kEndROI));
        if (start && end)
            clip->setMotionROI(*start, *end);
    }
    if (const auto v = JNXmlAttrBool(attributes, L(JNXmlAttr::kMotionAnimationEnabled)))
        clip->setMotionAnimationEnabled(*v);
    if (attributes.hasAttribute(L(JNXmlAttr::kMotionMode))) {
        const QStringRef mode = attributes.value(L(JNXmlAttr::kMotionMode));
        // Two names are known, and any other written value selects 2.
        clip->setMotionMode(mode == L("zoomIn") ? 0 : mode == L("zoomOut") ? 1 : 2);
    }
    if (attributes.hasAttribute(L(JNXmlAttr::kBlendingMode)))
        clip->setBlendingMode(BlendingModeNumber(attributes.value(L(JNXmlAttr::kBlendingMode))));
    floatParam(JNXmlAttr::kOpacity, "Opacity");
    if (const auto v = JNXmlAttrBool(attributes, L(JNXmlAttr::kRawVideoFx)))
        clip->setPositionerRawVideoFx(*v);
    stringParam(JNXmlAttr::kPackageId, "Package Id");
    stringParam(JNXmlAttr::kPostPackageId, "Post Package Id");
    floatParam(JNXmlAttr::kPackageEffectIn, "Package Effect In");
    floatParam(JNXmlAttr::kPackageEffectOut, "Package Effect Out");
    stringParam(JNXmlAttr::kPackage2Id, "Package2 Id");
    stringParam(JNXmlAttr::kPostPackage2Id, "Post Package2 Id");
    floatParam(JNXmlAttr::kPackage2EffectIn, "Package2 Effect In");
    floatParam(JNXmlAttr::kPackage2EffectOut, "Package2 Effect Out");
    // Must run last on this path: it takes the stream to the positioner's end tag, which
    // readVideoClipChildren relies on. Parameters written as children therefore also come after
    // the attributes.
    readEffectChildren(reader, positioner);
}

// ---- Transitions ----------------------------------------------------------------------------

namespace {

// The cut index of a "transition": a whole number naming a cut between two clips of the track.
std::optional<int32_t> CutIndex(const QXmlStreamReader& reader, const Attrs& attributes, CJNTrack* track)
{
    // Cut i lies between clips i and i + 1, so a track with 3 clips has cuts 0 and 1, and index 2
    // is refused. With one clip or none, no index is accepted. The count is that of the clips read
    // so far, which is why transitions must follow their clips.
    const std::optional<qint32> index = JNXmlAttrInt32(attributes, L(JNXmlAttr::kIndex));
    if (!index || *index < 0 || *index >= track->clipCount() - 1) {
        PassOver(reader, JNXmlTag::kTransition,
                 QStringLiteral("no cut at index ") + Text(attributes, JNXmlAttr::kIndex));
        return std::nullopt;
    }
    return index;
}

// The track reference is returned through held, so that it stays counted while the caller works
// with the transition, which is handed out without a reference of its own to release.
CNvProjTransition* EngineTransition(CJNTrack* track, int32_t cut, CNvComPtr<CNvProjTrack>* held)
{
    CNvProjTrack* engineTrack = nullptr;
    track->getEngineObject(&engineTrack);
    *held = CNvComPtr<CNvProjTrack>::Adopt(engineTrack);
    return engineTrack ? engineTrack->GetTransitionBySourceClipIndex(cut) : nullptr;
}

// A rebuild keeps the engine's transitions: a new wrapper, made from `args`, is bound to the
// engine transition at the cut, one per cut; null when the cut has none or has its wrapper.
template <typename Transition, typename... Args>
Transition* BindRebuiltTransition(CJNTrack* track, int32_t cut,
                                  QMap<int, QSharedPointer<CJNTransition>>* transitions, Args&&... args)
{
    CNvComPtr<CNvProjTrack> held;
    CNvProjTransition* engine = EngineTransition(track, cut, &held);
    // Of two elements for the same cut, the first gets the wrapper and the second is reported by
    // the caller, which sees null.
    if (!engine || transitions->contains(cut))
        return nullptr;
    QSharedPointer<Transition> made = QSharedPointer<Transition>::create(std::forward<Args>(args)...);
    made->setEngineObject(engine);
    transitions->insert(cut, made);
    return made.data();
}

// A draft keeps a transition's name, length and match mode only. Anything written inside the
// element (the settings of a hand-made or foreign draft) cannot be applied: it is said once and
// left, so the transition visibly keeps its defaults instead of losing them without a word.
EChild PassOverTransitionSettings(QXmlStreamReader& reader, const QString& defName)
{
    // Taken before the walk, since afterwards the stream stands at the end tag and would give that
    // line instead.
    const qint64 line = reader.lineNumber();
    int dropped = 0;
    ReadChildren(reader, [&](const QStringRef&) {
        // Counts direct children only: what they contain is skipped with them, so one setting with
        // five nested elements counts as 1.
        ++dropped;
        return EChild::Skip;
    });
    if (dropped > 0) {
        qDebug().noquote() << QStringLiteral("project XML: settings of \"transition\" at line %1 passed over: "
                                             "%2 element(s) are not read, %3 keeps its default settings")
                                  .arg(line)
                                  .arg(dropped)
                                  .arg(NvLogExcerpt(defName));
    }
    // The walk above has reached the end tag even when there was nothing inside, so the caller can
    // return this result as its own.
    return EChild::Consumed;
}

} // namespace

// A null map sets transitions on the track; a map means a rebuild, in which wrappers are entered
// under their cut and the engine's transitions stay. Length, match mode and display name are
// applied in both modes.
void CJNProjectXmlReader::readVideoTransitions(QXmlStreamReader& reader, CJNVideoTrack* track,
                                               QMap<int, QSharedPointer<CJNTransition>>* transitions)
{
    ReadChildren(reader, [&](const QStringRef& name) {
        if (!Is(name, JNXmlTag::kTransition) || !track)
            return EChild::Skip;
        const Attrs attributes = reader.attributes();
        const std::optional<int32_t> cut = CutIndex(reader, attributes, track);
        if (!cut)
            return EChild::Skip;
        // An absent type means built-in. For transitions that is the only word for it; any other
        // type is looked up as a package.
        const QString type = attributes.hasAttribute(L(JNXmlAttr::kType)) ? Text(attributes, JNXmlAttr::kType)
                                                                          : QStringLiteral("builtin");
        const QString defName = Text(attributes, JNXmlAttr::kDefName);
        const bool builtin = type == QLatin1String("builtin");
        CJNVideoTransition* transition = nullptr;
        if (!transitions) {
            // Refused when the track does not take the name; the cut then stays plain and the
            // clips are not affected.
            transition = builtin ? track->setBuiltinTransition(*cut, defName)
                                 : track->setPackagedTransition(*cut, defName);
        } else {
            transition = BindRebuiltTransition<CJNVideoTransition>(track, *cut, transitions, *cut, defName, 0,
                                                                   builtin ? 0 : 1);
        }
        if (!transition) {
            PassOver(reader, JNXmlTag::kTransition,
                     QStringLiteral("the track refuses the transition ") + defName);
            return EChild::Skip;
        }
        // The match mode has no setter of its own here: it is passed along with the duration, so
        // without a readable duration it has no effect.
        const int32_t matchMode = JNXmlAttrInt32(attributes, L(JNXmlAttr::kMatchMode)).value_or(0);
        if (const auto duration = JNXmlAttrInt64(attributes, L(JNXmlAttr::kDuration)))
            transition->setDuration(*duration, matchMode);
        if (attributes.hasAttribute(L(JNXmlAttr::kDisplayName)))
            transition->setDisplayName(Text(attributes, JNXmlAttr::kDisplayName));
        return PassOverTransitionSettings(reader, defName);
    });
}

void CJNProjectXmlReader::readAudioTransitions(QXmlStreamReader& reader, CJNAudioTrack* track,
                                               QMap<int, QSharedPointer<CJNTransition>>* transitions)
{
    ReadChildren(reader, [&](const QStringRef& name) {
        if (!Is(name, JNXmlTag::kTransition) || !track)
            return EChild::Skip;
        const Attrs attributes = reader.attributes();
        const std::optional<int32_t> cut = CutIndex(reader, attributes, track);
        if (!cut)
            return EChild::Skip;
        const QString defName = Text(attributes, JNXmlAttr::kDefName);
        CJNTransition* transition = nullptr;
        if (!transitions) {
            transition = track->setBuiltinTransition(*cut, defName);
        } else {
            transition = BindRebuiltTransition<CJNAudioTransition>(track, *cut, transitions, *cut, defName);
        }
        if (!transition) {
            PassOver(reader, JNXmlTag::kTransition,
                     QStringLiteral("the track refuses the transition ") + defName);
            return EChild::Skip;
        }
        // For audio any non-zero mode becomes 1, whereas the video reader passes the number
        // through unchanged.
        const int32_t matchMode =
            JNXmlAttrInt32(attributes, L(JNXmlAttr::kMatchMode)).value_or(0) != 0 ? 1 : 0;
        if (const auto duration = JNXmlAttrInt64(attributes, L(JNXmlAttr::kDuration)))
            transition->setDuration(*duration, matchMode);
        return PassOverTransitionSettings(reader, defName);
    });
}

// ---- Attachments ----------------------------------------------------------------------------

namespace {

// Works for whatever has setAttachment: tracks, clips, effects and captions. The names of the
// attributes are the keys, so one obj element can carry several attachments. Values are stored as
// strings, and other child elements are skipped.
template <typename Target> void ReadAttachments(QXmlStreamReader& reader, Target* target)
{
    ReadChildren(reader, [&](const QStringRef& name) {
        if (Is(name, JNXmlTag::kObj)) {
            const Attrs attributes = reader.attributes();
            // Keys that are no XML names were written escaped; the rest stand as they are.
            for (const QXmlStreamAttribute& attribute : attributes)
                target->setAttachment(JNXmlDecodeAttachmentKey(attribute.qualifiedName()),
                                      attribute.value().toString());
        }
        return EChild::Skip;
    });
}

} // namespace

// When there is no track the stream is not moved, and the same holds for the overloads below
// without their target. The callers in the walks pass objects they have already checked, since
// they report the element as consumed.
void CJNProjectXmlReader::readClipAttachments(QXmlStreamReader& reader, CJNTrack* track)
{
    if (track)
        ReadAttachments(reader, track);
}

void CJNProjectXmlReader::readClipAttachments(QXmlStreamReader& reader, CJNClip* clip)
{
    if (clip)
        ReadAttachments(reader, clip);
}

void CJNProjectXmlReader::readFilterAttachments(QXmlStreamReader& reader, CJNFilter* filter)
{
    if (filter)
        ReadAttachments(reader, filter);
}

void CJNProjectXmlReader::readCaptionAttachments(QXmlStreamReader& reader, CJNTrackCaption* caption)
{
    if (caption)
        ReadAttachments(reader, caption);
}

// ---- Captions, compound captions and stickers -----------------------------------------------

namespace {

// The placement attributes captions and compound captions share, in the order they apply.
template <typename Caption> void ApplyCaptionPlacement(const Attrs& attributes, Caption* caption)
{
    // The anchor and the translation are applied as pairs or not at all, while the two scales are
    // independent: a lone scaleX changes just that axis.
    if (const auto v = Pair(attributes, JNXmlAttr::kAnchorX, JNXmlAttr::kAnchorY))
        caption->setAnchor(*v);
    if (const auto v = JNXmlAttrFloat(attributes, L(JNXmlAttr::kScaleX)))
        caption->setScaleX(*v);
    if (const auto v = JNXmlAttrFloat(attributes, L(JNXmlAttr::kScaleY)))
        caption->setScaleY(*v);
    if (const auto v = JNXmlAttrFloat(attributes, L(JNXmlAttr::kRotation)))
        caption->setRotation(*v);
    if (const auto v = Pair(attributes, JNXmlAttr::kTranslationX, JNXmlAttr::kTranslationY))
        caption->setTranslation(*v);
    if (const auto v = JNXmlAttrFloat(attributes, L(JNXmlAttr::kZValue)))
        caption->setZValue(*v);
}

// In-point and duration of a track item; nothing (the element passed over) when either is unusable.
bool ReadItemTiming(const QXmlStreamReader& reader, const Attrs& attributes, const char* element,
                    qint64* inPoint, qint64* duration)
{
    // Example: no inPoint and a duration of 3000000 gives an item at 0; inPoint 0 without a
    // duration is passed over, because the fallback length 0 is not positive. The outputs are
    // written only on success.
    const std::optional<qint64> in = Time(attributes, JNXmlAttr::kInPoint, 0);
    const std::optional<qint64> length = Time(attributes, JNXmlAttr::kDuration, 0);
    if (!in || !length || *in < 0 || *length <= 0) {
        PassOver(reader, element, QStringLiteral("no usable inPoint or duration"));
        return false;
    }
    *inPoint = *in;
    *duration = *length;
    return true;
}

// The items of one kind on a video track: every `element` child with a usable in-point and duration
// goes to `read` with its attributes and timing; what `read` returns says what became of the child.
template <typename Read>
void ReadTrackItems(QXmlStreamReader& reader, CJNVideoTrack* track, const char* element, Read&& read)
{
    ReadChildren(reader, [&](const QStringRef& name) {
        if (!Is(name, element) || !track)
            return EChild::Skip;
        // This copy stays alive while the callback runs, so the callback may still use the
        // attributes after it has moved the stream on to the children.
        const Attrs attributes = reader.attributes();
        qint64 inPoint = 0;
        qint64 duration = 0;
        if (!ReadItemTiming(reader, attributes, element, &inPoint, &duration))
            return EChild::Skip;
        return read(attributes, inPoint, duration);
    });
}

} // namespace

void CJNProjectXmlReader::readCaptions(QXmlStreamReader& reader, CJNVideoTrack* track)
{
    CJNEngineManager* manager = Manager();
    ReadTrackItems(
        reader, track, JNXmlTag::kCaption, [&](const Attrs& attributes, qint64 inPoint, qint64 duration) {
            const QString text = Text(attributes, JNXmlAttr::kText);
            // Only the word "modular" chooses that kind; an absent or unknown type gives an
            // ordinary caption.
            CJNTrackCaption* caption = attributes.value(L(JNXmlAttr::kType)) == L("modular")
                                           ? track->addModularCaption(text, inPoint, duration)
                                           : track->addCaption(text, inPoint, duration, QString(), false);
            if (!caption) {
                PassOver(reader, JNXmlTag::kCaption, QStringLiteral("the track refuses the caption"));
                return EChild::Skip;
            }
            const bool voice = JNXmlToFlag(attributes.value(L(JNXmlAttr::kIsVoiceIdentified)));
            caption->setVoiceIdentified(voice);
            if (voice && manager) {
                // The manager's list holds weak references, and these can only be taken from the
                // track's shared pointers, so the new caption is looked up by its address. The
                // search starts at the end of the list.
                const QList<QSharedPointer<CJNTrackCaption>> captions = track->getCaptions();
                for (int i = captions.size() - 1; i >= 0; --i) {
                    if (captions[i].data() == caption) {
                        manager->voiceCaptions.append(captions[i].toWeakRef());
                        break;
                    }
                }
            }
            if (JNXmlToFlag(attributes.value(L(JNXmlAttr::kRelated)))) {
                // The caption's own flag is what the writer saves; the manager's tells the editor.
                caption->related = true;
                if (manager)
                    manager->voiceCaptionsRelated = true;
            }
            // Takes the attributes alone and does not move the stream, so the children can still
            // be read after it.
            readCaption(attributes, caption);
            ReadChildren(reader, [&](const QStringRef& child) {
                if (Is(child, JNXmlTag::kAttachments)) {
                    readCaptionAttachments(reader, caption);
                    return EChild::Consumed;
                }
                // Attachments may lie below other elements, so unknown ones are looked into and
                // not skipped.
                return EChild::Descend;
            });
            return EChild::Consumed;
        });
}

// The packages are applied first: style, context, renderer and animations. The single values
// follow, so that what the document writes out is set on top of what a style brings. Absent or
// malformed attributes leave the caption as it is.
void CJNProjectXmlReader::readCaption(const QXmlStreamAttributes& attributes, CJNTrackCaption* caption)
{
    if (!caption)
        return;
    const auto has = [&](const char* name) { return attributes.hasAttribute(L(name)); };
    if (has(JNXmlAttr::kStyleId))
        caption->applyCaptionStyle(Text(attributes, JNXmlAttr::kStyleId));
    if (has(JNXmlAttr::kContextId))
        caption->applyCaptionContext(Text(attributes, JNXmlAttr::kContextId));
    if (has(JNXmlAttr::kRendererId))
        caption->applyCaptionRenderer(Text(attributes, JNXmlAttr::kRendererId));
    if (has(JNXmlAttr::kAnimationId))
        caption->applyCaptionAnimation(Text(attributes, JNXmlAttr::kAnimationId));
    if (has(JNXmlAttr::kInAnimationId))
        caption->applyCaptionInAnimation(Text(attributes, JNXmlAttr::kInAnimationId));
    if (has(JNXmlAttr::kOutAnimationId))
        caption->applyCaptionOutAnimation(Text(attributes, JNXmlAttr::kOutAnimationId));
    // The animation times come after the animations they belong to have been applied.
    if (const auto v = JNXmlAttrInt32(attributes, L(JNXmlAttr::kAnimationPeroid)))
        caption->setAnimationPeriod(*v);
    if (const auto v = JNXmlAttrInt32(attributes, L(JNXmlAttr::kInAnimationDuration)))
        caption->setInAnimationDuration(*v);
    if (const auto v = JNXmlAttrInt32(attributes, L(JNXmlAttr::kOutAnimationDuration)))
        caption->setOutAnimationDuration(*v);
    ApplyCaptionPlacement(attributes, caption);
    if (has(JNXmlAttr::kFontPath)) {
        // A font must be a regular file: a pipe or device would block the font loader.
        const QString fontPath = Text(attributes, JNXmlAttr::kFontPath);
        // A missing font is only logged: the caption keeps its present font and the rest of its
        // attributes are still applied. An empty path says nothing and is passed over in silence.
        if (JNIsRegularFile(fontPath))
            caption->setFontByFilePath(fontPath);
        else if (!fontPath.isEmpty())
            qDebug().noquote() << "project XML: caption font is missing: " + fontPath;
    }
    if (const auto v = JNXmlAttrColor(attributes, L(JNXmlAttr::kColor)))
        caption->setTextColor(ToColor(*v));
    if (const auto v = JNXmlAttrBool(attributes, L(JNXmlAttr::kBold)))
        caption->setBold(*v);
    if (const auto v = JNXmlAttrBool(attributes, L(JNXmlAttr::kItalic)))
        caption->setItalic(*v);
    if (const auto v = JNXmlAttrBool(attributes, L(JNXmlAttr::kUnderLine)))
        caption->setUnderline(*v);
    if (const auto v = JNXmlAttrBool(attributes, L(JNXmlAttr::kVerticalLayout)))
        caption->setVerticalLayout(*v);
    // Presence is tested because AlignmentNumber answers an empty name with center; without the
    // test a caption lacking the attribute would be centred.
    if (has(JNXmlAttr::kAlign))
        caption->setTextAlignment(AlignmentNumber(attributes.value(L(JNXmlAttr::kAlign))));
    if (const auto v = JNXmlAttrBool(attributes, L(JNXmlAttr::kShadow)))
        caption->setDrawShadow(*v);
    if (const auto v = JNXmlAttrColor(attributes, L(JNXmlAttr::kShadowColor)))
        caption->setShadowColor(ToColor(*v));
    if (const auto v = Pair(attributes, JNXmlAttr::kShadowOffsetX, JNXmlAttr::kShadowOffsetY))
        caption->setShadowOffset(*v);
    if (const auto v = JNXmlAttrFloat(attributes, L(JNXmlAttr::kShadowFeather)))
        caption->setShadowFeather(*v);
    if (const auto v = JNXmlAttrBool(attributes, L(JNXmlAttr::kOutline)))
        caption->setDrawOutline(*v);
    if (const auto v = JNXmlAttrColor(attributes, L(JNXmlAttr::kOutlineColor)))
        caption->setOutlineColor(ToColor(*v));
    if (const auto v = JNXmlAttrFloat(attributes, L(JNXmlAttr::kOutlineWidth)))
        caption->setOutlineWidth(*v);
    // The kind of spacing is set before its amount. A written value other than "absolute" means 0.
    if (has(JNXmlAttr::kLetterSpacingType))
        caption->setLetterSpacingType(
            attributes.value(L(JNXmlAttr::kLetterSpacingType)) == L("absolute") ? 1 : 0);
    if (const auto v = JNXmlAttrFloat(attributes, L(JNXmlAttr::kLetterSpacing)))
        caption->setLetterSpacing(*v);
    if (const auto v = JNXmlAttrFloat(attributes, L(JNXmlAttr::kLineSpacing)))
        caption->setLineSpacing(*v);
    if (const auto v = JNXmlAttrFloat(attributes, L(JNXmlAttr::kOpacity)))
        caption->setOpacity(*v);
    if (const auto v = JNXmlAttrColor(attributes, L(JNXmlAttr::kBgColor)))
        caption->setBackgroundColor(ToColor(*v));
    if (const auto v = JNXmlAttrFloat(attributes, L(JNXmlAttr::kBgRadius)))
        caption->setBackgroundRadius(*v);
    if (const auto v = JNXmlAttrBool(attributes, L(JNXmlAttr::kClipAffinity)))
        caption->setClipAffinity(*v);
}

void CJNProjectXmlReader::readCompoundCaptions(QXmlStreamReader& reader, CJNVideoTrack* track)
{
    ReadTrackItems(reader, track, JNXmlTag::kCompoundCaption,
                   [&](const Attrs& attributes, qint64 inPoint, qint64 duration) {
                       // The style is part of the creation here, not an attribute applied later as
                       // for plain captions, and the caption items filled in below are those it
                       // has once made.
                       CJNTrackCompoundCaption* caption = track->addCompoundCaption(
                           inPoint, duration, Text(attributes, JNXmlAttr::kStyleId));
                       if (!caption) {
                           PassOver(reader, JNXmlTag::kCompoundCaption,
                                    QStringLiteral("the track refuses the compound caption"));
                           return EChild::Skip;
                       }
                       readCompoundCaption(reader, attributes, caption);
                       return EChild::Consumed;
                   });
}

void CJNProjectXmlReader::readCompoundCaption(QXmlStreamReader& reader,
                                              const QXmlStreamAttributes& attributes,
                                              CJNTrackCompoundCaption* caption)
{
    if (!caption)
        return;
    if (attributes.hasAttribute(L(JNXmlAttr::kDisplayName)))
        caption->setDisplayName(Text(attributes, JNXmlAttr::kDisplayName));
    ApplyCaptionPlacement(attributes, caption);
    if (const auto v = JNXmlAttrFloat(attributes, L(JNXmlAttr::kOpacity)))
        caption->setOpacity(*v);
    if (const auto v = JNXmlAttrBool(attributes, L(JNXmlAttr::kClipAffinity)))
        caption->setClipAffinity(*v);
    ReadChildren(reader, [&](const QStringRef& name) {
        if (!Is(name, JNXmlTag::kCaptionItem))
            return EChild::Descend;
        const Attrs item = reader.attributes();
        const std::optional<qint32> index = JNXmlAttrInt32(item, L(JNXmlAttr::kIndex));
        // The items exist already and are addressed by number, not added: with 2 items, index 2 is
        // reported and skipped. Elements other than caption items are looked into, so the items
        // may lie under a wrapper.
        if (!index || *index < 0 || *index >= caption->getCaptionItemCount()) {
            PassOver(reader, JNXmlTag::kCaptionItem,
                     QStringLiteral("no item at index ") + Text(item, JNXmlAttr::kIndex));
            return EChild::Skip;
        }
        caption->setText(*index, Text(item, JNXmlAttr::kText));
        // Text and font are set even when the element lacks them, which gives the item empty
        // strings; the colour is set only when it can be read.
        caption->setFontFamily(*index, Text(item, JNXmlAttr::kFont));
        if (const auto v = JNXmlAttrColor(item, L(JNXmlAttr::kColor)))
            caption->setTextColor(*index, ToColor(*v));
        return EChild::Skip;
    });
}

void CJNProjectXmlReader::readStickers(QXmlStreamReader& reader, CJNVideoTrack* track)
{
    CJNEngineManager* manager = Manager();
    ReadTrackItems(
        reader, track, JNXmlTag::kSticker, [&](const Attrs& attributes, qint64 inPoint, qint64 duration) {
            const QString packageId = Text(attributes, JNXmlAttr::kId);
            CJNTrackSticker* sticker = nullptr;
            // A general sticker comes from its package alone. Any other type, or none, is read as
            // a custom sticker with an image of the user's.
            if (attributes.value(L(JNXmlAttr::kType)) == L("general")) {
                sticker = track->addAnimatedSticker(inPoint, duration, packageId, false, QString(), false);
            } else {
                // The engine reads the custom image at once: a pipe or device would block it, so what
                // is no regular file but exists stands in as the missing image.
                const QString source = Text(attributes, JNXmlAttr::kCustomSource);
                QString image = source;
                // Three cases: a regular file is used as written; a path where nothing exists is
                // also passed on as written; a pipe, device or folder is replaced by the missing
                // image.
                if (!JNIsRegularFile(image) && QFileInfo::exists(image) && manager)
                    image = manager->missingImagePath();
                sticker = track->addAnimatedSticker(inPoint, duration, packageId, true, image, false);
                if (sticker && image != source) {
                    // The user's file stays in the project, as a clip's does, to be found once restored.
                    CNvProjTrackAnimatedSticker* engine = nullptr;
                    sticker->getEngineObject(&engine);
                    const CNvComPtr<CNvProjTrackAnimatedSticker> held =
                        CNvComPtr<CNvProjTrackAnimatedSticker>::Adopt(engine);
                    if (engine)
                        engine->Attributes().insert(QStringLiteral("oriPath"), source);
                }
            }
            if (!sticker) {
                PassOver(reader, JNXmlTag::kSticker,
                         QStringLiteral("the track refuses the sticker ") + packageId);
                return EChild::Skip;
            }
            readSticker(attributes, sticker);
            // Everything about a sticker is in its attributes, so its content is skipped. The
            // stream has not been moved since the start tag, which Skip requires.
            return EChild::Skip;
        });
}

void CJNProjectXmlReader::readSticker(const QXmlStreamAttributes& attributes, CJNTrackSticker* sticker)
{
    if (!sticker)
        return;
    // Like the caption reader, applies just what is present and readable. Stickers have one scale
    // for both axes, and no anchor is read.
    if (const auto v = JNXmlAttrFloat(attributes, L(JNXmlAttr::kScale)))
        sticker->setScale(*v);
    if (const auto v = JNXmlAttrFloat(attributes, L(JNXmlAttr::kRotation)))
        sticker->setRotation(*v);
    if (const auto v = Pair(attributes, JNXmlAttr::kTranslationX, JNXmlAttr::kTranslationY))
        sticker->setTranslation(*v);
    if (const auto v = JNXmlAttrBool(attributes, L(JNXmlAttr::kHorizontalFlip)))
        sticker->setHorizontalFlip(*v);
    if (const auto v = JNXmlAttrBool(attributes, L(JNXmlAttr::kVerticalFlip)))
        sticker->setVerticalFlip(*v);
    if (const auto v = JNXmlAttrFloat(attributes, L(JNXmlAttr::kZValue)))
        sticker->setZValue(*v);
    if (const auto v = JNXmlAttrFloat(attributes, L(JNXmlAttr::kVolume)))
        sticker->setVolume(*v);
    if (const auto v = JNXmlAttrFloat(attributes, L(JNXmlAttr::kOpacity)))
        sticker->setOpacity(*v);
    if (const auto v = JNXmlAttrBool(attributes, L(JNXmlAttr::kClipAffinity)))
        sticker->setClipAffinity(*v);
    // The three animations are applied before their times further down, so that the saved times
    // are set on the animations the sticker ends up with.
    if (attributes.hasAttribute(L(JNXmlAttr::kAnimationId)))
        sticker->applyStickerPeriodAnimation(Text(attributes, JNXmlAttr::kAnimationId));
    if (attributes.hasAttribute(L(JNXmlAttr::kInAnimationId)))
        sticker->applyStickerInAnimation(Text(attributes, JNXmlAttr::kInAnimationId));
    if (attributes.hasAttribute(L(JNXmlAttr::kOutAnimationId)))
        sticker->applyStickerOutAnimation(Text(attributes, JNXmlAttr::kOutAnimationId));
    if (const auto v = JNXmlAttrInt32(attributes, L(JNXmlAttr::kAnimationPeroid)))
        sticker->setAnimationPeriod(*v);
    // Kept in a variable because it may be applied twice, here and again after the out-animation's
    // length.
    const auto inDuration = JNXmlAttrInt32(attributes, L(JNXmlAttr::kInAnimationDuration));
    if (inDuration)
        sticker->setInAnimationDuration(*inDuration);
    if (const auto v = JNXmlAttrInt32(attributes, L(JNXmlAttr::kOutAnimationDuration))) {
        sticker->setOutAnimationDuration(*v);
        // The in-animation was bounded by the out-animation the new sticker started with; with the
        // saved one in place it gets the saved length.
        if (inDuration)
            sticker->setInAnimationDuration(*inDuration);
    }
}
