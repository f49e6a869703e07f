/*
 * Keeps lists of wrappers for video tracks, audio tracks and timeline effects beside the engine's
 * timeline. Tracks are added or removed in the engine first, and the wrapper list follows only on
 * success, so that an index means the same track in both. Items change tracks by being made anew
 * on the target, given their remaining settings through an XML fragment, and removed from the
 * source last. Turning preview mode off removes preview tracks and effects and puts back the saved
 * transition. Engine objects received through an out pointer carry a reference, which Adopt takes
 * over.
 */
#include "app/model/jn_timeline.h"
#include "app/model/jn_material_path.h"

#include "app/model/jn_clip.h"
#include "app/model/jn_filter.h"
#include "app/model/jn_project_xml_service.h"
#include "app/model/jn_track.h"
#include "app/model/jn_track_caption.h"
#include "app/model/jn_track_compound_caption.h"
#include "app/model/jn_track_sticker.h"
#include "app/model/jn_transition.h"
#include "app/model/jn_wrapper.h"
#include "app/model/jn_xml_fragment.h"
#include "engine/project/nv_proj_clip.h"
#include "engine/project/nv_proj_timeline.h"
#include "engine/project/nv_proj_timeline_filter.h"
#include "engine/project/nv_proj_track.h"
#include "engine/project/nv_proj_track_sticker.h"
#include "engine/project/nv_proj_transition.h"

#include <QDebug>
#include <QXmlStreamReader>
#include <QXmlStreamWriter>

#include <algorithm>
#include <limits>

namespace {

// A transition's duration when the previewed one has none to give.
constexpr int64_t kDefaultPreviewTransitionDuration = 1000000;

// The result is borrowed: the reference that getEngineObject handed out is given back when `held`
// goes, so the pointer is good only while something else keeps the effect alive. Used for
// comparing and for calls made at once.
CNvProjTimelineVideoFx* EngineFxOf(CJNTimelineFilter* filter)
{
    if (!filter)
        return nullptr;
    CNvProjTimelineVideoFx* fx = nullptr;
    filter->getEngineObject(&fx);
    const CNvComPtr<CNvProjTimelineVideoFx> held = CNvComPtr<CNvProjTimelineVideoFx>::Adopt(fx);
    return fx;
}

// Moves the reader to the first start element named `name`; false when there is none.
bool FindElement(QXmlStreamReader& reader, const QString& name)
{
    // Stops on the start element itself, which is what lets callers read reader.attributes() next.
    // Malformed or empty input ends the loop too, as atEnd() is true after an error.
    while (!reader.atEnd()) {
        reader.readNext();
        if (reader.isStartElement() && reader.name() == name)
            return true;
    }
    return false;
}

// The video and audio track lists work alike on their own engine and wrapper types.

// Wraps the engine track that `add` made (`add` hands it out with a reference and returns the
// engine's index for it, negative on failure) and stores the wrapper at the end of `wrappers`, or
// at the engine's index (within the list) when `append` is false.
template <typename EngineTrack, typename Wrapper, typename Add>
Wrapper* WrapNewTrack(QVector<QSharedPointer<Wrapper>>& wrappers, bool append, Add&& add)
{
    EngineTrack* made = nullptr;
    const int32_t at = add(&made);
    // Adopted before the check, so the reference is released even when the engine reports a
    // failure along with an object.
    const CNvComPtr<EngineTrack> track = CNvComPtr<EngineTrack>::Adopt(made);
    if (at < 0 || !track)
        return nullptr;
    QSharedPointer<Wrapper> wrapper(new Wrapper);
    wrapper->setEngineObject(track.Get());
    // An appended track goes last whatever index the engine gave. Otherwise that index is used,
    // capped at the list's size: 5 with three wrappers inserts at 3, since a greater position is
    // not valid for the vector.
    if (append)
        wrappers.append(wrapper);
    else
        wrappers.insert(std::min<int32_t>(at, wrappers.size()), wrapper);
    // The list owns the wrapper; the caller gets a plain pointer that is good until the track is
    // removed.
    return wrapper.data();
}

// Drops the wrapper of a track the engine removed, when the list has one at that index.
template <typename Wrapper> void DropTrackWrapper(QVector<QSharedPointer<Wrapper>>& wrappers, uint32_t index)
{
    // `keep` holds the wrapper until it has left the list, so its destructor runs when the list is
    // already consistent.
    if (index < uint32_t(wrappers.size())) {
        const QSharedPointer<Wrapper> keep = wrappers.takeAt(int(index));
    }
}

// Compares addresses, so a wrapper of the other track kind or of another timeline gives -1.
template <typename Wrapper>
int32_t IndexOfTrack(const QVector<QSharedPointer<Wrapper>>& wrappers, const CJNTrack* track)
{
    for (int i = 0; i < wrappers.size(); ++i)
        if (wrappers.at(i).data() == track)
            return i;
    return -1;
}

} // namespace

CJNTimeline::CJNTimeline(const SNvVideoResolution& videoResolution, const SNvRational& fps,
                         const SNvAudioResolution& audioResolution, int32_t flags)
    : m_videoResolution(videoResolution), m_fps(fps), m_audioResolution(audioResolution), m_flags(flags)
{
}

// The wrappers go before the engine timeline they refer to, so none of them is left holding on to
// a track or effect of a timeline already released here.
CJNTimeline::~CJNTimeline()
{
    m_videoTracks.clear();
    m_audioTracks.clear();
    m_timelineFilters.clear();
    m_engine.Reset();
}

void CJNTimeline::setEngineObject(CNvProjTimeline* timeline)
{
    JNAttachEngineObject(&m_engine, timeline);
}

void CJNTimeline::getEngineObject(CNvProjTimeline** out) const
{
    JNHandOutEngineObject(m_engine, out);
}

// ---- Tracks ----

CJNVideoTrack* CJNTimeline::appendVideoTrack()
{
    if (!m_engine) {
        qDebug("appendVideoTrack::engine timeline is null");
        return nullptr;
    }
    return WrapNewTrack<CNvProjVideoTrack>(
        m_videoTracks, true, [&](CNvProjVideoTrack** made) { return m_engine->AppendVideoTrack(made); });
}

CJNAudioTrack* CJNTimeline::appendAudioTrack()
{
    if (!m_engine) {
        qDebug("appendAudioTrack::engine timeline is null");
        return nullptr;
    }
    return WrapNewTrack<CNvProjAudioTrack>(
        m_audioTracks, true, [&](CNvProjAudioTrack** made) { return m_engine->AppendAudioTrack(made); });
}

CJNVideoTrack* CJNTimeline::insertVideoTrack(uint32_t index)
{
    if (!m_engine)
        return nullptr;
    return WrapNewTrack<CNvProjVideoTrack>(m_videoTracks, false, [&](CNvProjVideoTrack** made) {
        // The engine takes a signed index: 3000000000 becomes 2147483647 instead of turning
        // negative in the cast.
        return m_engine->InsertVideoTrack(int32_t(std::min<uint32_t>(index, INT32_MAX)), made);
    });
}

CJNAudioTrack* CJNTimeline::insertAudioTrack(uint32_t index)
{
    if (!m_engine) {
        qDebug("insertAudioTrack::engine timeline is null");
        return nullptr;
    }
    return WrapNewTrack<CNvProjAudioTrack>(m_audioTracks, false, [&](CNvProjAudioTrack** made) {
        return m_engine->InsertAudioTrack(int32_t(std::min<uint32_t>(index, INT32_MAX)), made);
    });
}

bool CJNTimeline::removeVideoTrack(uint32_t index)
{
    // An index beyond the signed range is refused here, not capped as on insertion, because
    // capping could name a different track. The wrapper is dropped only after the engine has
    // removed its track.
    if (!m_engine || index > uint32_t(INT32_MAX) || !m_engine->RemoveVideoTrack(int32_t(index)))
        return false;
    DropTrackWrapper(m_videoTracks, index);
    return true;
}

bool CJNTimeline::removeAudioTrack(uint32_t index)
{
    if (!m_engine || index > uint32_t(INT32_MAX) || !m_engine->RemoveAudioTrack(int32_t(index)))
        return false;
    DropTrackWrapper(m_audioTracks, index);
    return true;
}

int64_t CJNTimeline::videoTrackCount() const
{
    // The engine's count is the authority; the wrapper list answers only while no engine timeline
    // is attached.
    return m_engine ? m_engine->GetVideoTrackCount() : m_videoTracks.size();
}

int64_t CJNTimeline::audioTrackCount() const
{
    return m_engine ? m_engine->GetAudioTrackCount() : m_audioTracks.size();
}

CJNVideoTrack* CJNTimeline::getVideoTrackByIndex(uint32_t index) const
{
    // Reads the wrapper list, not the engine, and gives null past its end, so callers can ask for
    // a track without checking the count first.
    return index < uint32_t(m_videoTracks.size()) ? m_videoTracks.at(int(index)).data() : nullptr;
}

CJNAudioTrack* CJNTimeline::getAudioTrackByIndex(uint32_t index) const
{
    return index < uint32_t(m_audioTracks.size()) ? m_audioTracks.at(int(index)).data() : nullptr;
}

int32_t CJNTimeline::indexOfVideoTrack(const CJNTrack* track) const
{
    return IndexOfTrack(m_videoTracks, track);
}

int32_t CJNTimeline::indexOfAudioTrack(const CJNTrack* track) const
{
    return IndexOfTrack(m_audioTracks, track);
}

// ---- Size and duration ----

bool CJNTimeline::changeVideoSize(int32_t width, int32_t height, int32_t flags)
{
    if (!m_engine) {
        qDebug("changeVideoSize::engine timeline is null");
        return false;
    }
    // The engine wants a width divisible by 4 and an even height: round up rather than refuse.
    int64_t w = width;
    // Worked out in 64 bits because rounding up can leave the 32-bit range: a width of 2147483647
    // becomes 2147483648 and is refused below. For ordinary values, 1921 x 1081 becomes 1924 x
    // 1082. Zero and negative sizes are not rounded and go to the engine as they are.
    int64_t h = height;
    if (w > 0 && w % 4 != 0)
        w += 4 - w % 4;
    if (h > 0 && h % 2 != 0)
        h += 1;
    if (w > std::numeric_limits<int32_t>::max() || h > std::numeric_limits<int32_t>::max())
        return false;
    if (!m_engine->ChangeVideoSize(int32_t(w), int32_t(h), flags != 0))
        return false;
    // The rounded size is stored, not the requested one, and only once the engine has taken it, so
    // the stored resolution matches the engine's.
    m_videoResolution.width = int32_t(w);
    m_videoResolution.height = int32_t(h);
    return true;
}

bool CJNTimeline::changeFrameRate(const SNvRational& fps)
{
    if (!m_engine || !m_engine->ChangeFrameRate(fps))
        return false;
    m_fps = fps;
    return true;
}

// The furthest end of anything on the timeline, not a sum: video to 4000000, audio to 3000000 and
// an effect whose out point is 6000000 give 6000000. Zero without an engine or content.
int64_t CJNTimeline::getDuration() const
{
    if (!m_engine)
        return 0;
    int64_t duration = 0;
    // Video track 0 holds the endless background image and never counts.
    for (int32_t i = 1; i < m_engine->GetVideoTrackCount(); ++i)
        duration = std::max(duration, m_engine->GetVideoTrackByIndex(i)->GetTrackLength());
    for (int32_t i = 0; i < m_engine->GetAudioTrackCount(); ++i)
        duration = std::max(duration, m_engine->GetAudioTrackByIndex(i)->GetTrackLength());
    // Timeline effects count as well, so an effect that reaches past the last clip lengthens the
    // timeline.
    for (CNvProjTimelineVideoFx* fx = m_engine->GetFirstTimelineVideoFx(); fx;
         fx = m_engine->GetNextTimelineVideoFx(fx))
        duration = std::max(duration, fx->GetOutPoint());
    return duration;
}

// ---- Timeline filters ----

CJNTimelineFilter* CJNTimeline::addTimelineFilter(int64_t inPoint, int64_t duration, const QString& nameOrId,
                                                  bool packaged)
{
    // Shared by the built-in and the packaged road; `packaged` decides whether `nameOrId` is read
    // as a package id or as an effect name. Nothing is added to the list unless the engine has
    // made the effect.
    if (!m_engine)
        return nullptr;
    CNvProjTimelineVideoFx* made = nullptr;
    const bool ok = packaged ? m_engine->AddPackagedTimelineVideoFx(inPoint, duration, nameOrId, &made)
                             : m_engine->AddBuiltinTimelineVideoFx(inPoint, duration, nameOrId, &made);
    const CNvComPtr<CNvProjTimelineVideoFx> fx = CNvComPtr<CNvProjTimelineVideoFx>::Adopt(made);
    if (!ok || !fx)
        return nullptr;
    QSharedPointer<CJNTimelineFilter> wrapper(new CJNTimelineFilter(inPoint, duration, nameOrId));
    wrapper->setEngineObject(fx.Get());
    // Wrappers are kept in the order they were added, which need not be the order in which the
    // engine walks its effects.
    m_timelineFilters.append(wrapper);
    return wrapper.data();
}

CJNTimelineFilter* CJNTimeline::addBuiltinTimelineVideoFx(int64_t inPoint, int64_t duration,
                                                          const QString& name)
{
    return addTimelineFilter(inPoint, duration, name, false);
}

CJNTimelineFilter* CJNTimeline::addPackagedTimelineVideoFx(int64_t inPoint, int64_t duration,
                                                           const QString& packageId)
{
    // The id may name a built-in effect: "builtin:Tint?Temperature=0.6" resolves to the effect
    // "Tint", not packaged, with the setting Temperature = 0.6, which is written once the effect
    // exists. A package has no settings here, so the list is empty.
    const SJNMaterialRef material = JNResolveMaterial(packageId);
    CJNTimelineFilter* filter = addTimelineFilter(inPoint, duration, material.effect, material.packaged);
    if (filter)
        filter->setParamsFromText(material.params);
    return filter;
}

// Goes from an engine effect back to its wrapper by comparing engine pointers one by one. Null
// when no wrapper in the list holds that effect.
CJNTimelineFilter* CJNTimeline::filterOf(CNvProjTimelineVideoFx* fx) const
{
    if (!fx)
        return nullptr;
    for (const QSharedPointer<CJNTimelineFilter>& filter : m_timelineFilters)
        if (EngineFxOf(filter.data()) == fx)
            return filter.data();
    return nullptr;
}

// First in the engine's order, unlike getTimelineFilters, which follows the wrapper list. The
// engine's order is also the one nextTimelineFilter goes by, so the two belong together in a loop.
CJNTimelineFilter* CJNTimeline::firstTimelineFilter() const
{
    if (!m_engine || m_timelineFilters.isEmpty())
        return nullptr;
    return filterOf(m_engine->GetFirstTimelineVideoFx());
}

CJNTimelineFilter* CJNTimeline::nextTimelineFilter(CJNTimelineFilter* filter) const
{
    CNvProjTimelineVideoFx* fx = EngineFxOf(filter);
    if (!m_engine || !fx)
        return nullptr;
    return filterOf(m_engine->GetNextTimelineVideoFx(fx));
}

// Gives the wrapper that follows in the list, or null after the last one or when the filter is not
// in this timeline. With A, B, C in the list, removing B answers C and removing C answers null.
// The pointer passed in must not be used afterwards, as the list held the wrapper.
CJNTimelineFilter* CJNTimeline::removeTimelineFilter(CJNTimelineFilter* filter)
{
    if (!m_engine || !filter)
        return nullptr;
    int position = -1;
    for (int i = 0; i < m_timelineFilters.size(); ++i)
        if (m_timelineFilters.at(i).data() == filter)
            position = i;
    if (position < 0)
        return nullptr;
    if (CNvProjTimelineVideoFx* fx = EngineFxOf(filter))
        m_engine->RemoveTimelineVideoFx(fx);
    const QSharedPointer<CJNTimelineFilter> keep = m_timelineFilters.takeAt(position);
    // After takeAt the next wrapper has moved into the same position.
    return position < m_timelineFilters.size() ? m_timelineFilters.at(position).data() : nullptr;
}

void CJNTimeline::getTimelineFilters(QVector<CJNTimelineFilter*>& filters) const
{
    filters.clear();
    for (const QSharedPointer<CJNTimelineFilter>& filter : m_timelineFilters)
        filters.append(filter.data());
}

// ---- Asset preview ----

void CJNTimeline::setPreviewMode(bool on)
{
    // Only switching off cleans up; switching on leaves earlier preview items in place.
    m_previewMode = on;
    if (!on) {
        clearPreviewItems();
        m_previewStart = -1;
    }
}

// Records the transition at the first cut of video track 1 before a preview replaces it, for
// restorePreviewedTransition to put back. It has to be called before the preview transition is
// set, or the preview itself would be recorded.
void CJNTimeline::beginTransitionPreview()
{
    // A second preview in a row keeps the record of the user's own transition.
    if (m_savedTransition.pending && m_savedTransition.recorded)
        return;
    m_savedTransition = SSavedTransition();
    m_savedTransition.pending = true;
    // `recorded` tells this full record from the bare id that setSavedTransitionId leaves. It is
    // set even when the cut has no transition: `existed` then stays false and the clean-up empties
    // the cut.
    m_savedTransition.recorded = true;
    CJNVideoTrack* main = getVideoTrackByIndex(1);
    CNvProjTrack* engine = nullptr;
    if (main)
        main->getEngineObject(&engine);
    const CNvComPtr<CNvProjTrack> track = CNvComPtr<CNvProjTrack>::Adopt(engine);
    CNvProjTransition* transition = track ? track->GetTransitionBySourceClipIndex(0) : nullptr;
    // The type is checked before the cast, as only a video transition has the effect kind, package
    // id and name read below.
    if (transition && transition->GetTransitionType() == 0) {
        auto* video = static_cast<CNvProjVideoTransition*>(transition);
        m_savedTransition.existed = true;
        m_savedTransition.packaged = video->GetEffectKind() == NV_TRANSITION_PACKAGED ? 1 : 0;
        // One field holds either the package id or the built-in effect's name; `packaged` says
        // which, and restoring picks its call by it.
        m_savedTransition.name = m_savedTransition.packaged ? video->GetPackageId() : video->GetFxName();
        m_savedTransition.duration = video->GetDuration();
        m_savedTransition.matchMode = video->GetMatchMode();
    }
    m_savedTransitionId = m_savedTransition.name;
}

// Leaves a pending record without `recorded`, so that restoring goes by the id and takes the
// previewed transition's duration. When a full record is already pending, only the id changes and
// restoring still follows the record.
void CJNTimeline::setSavedTransitionId(const QString& id)
{
    m_savedTransitionId = id;
    if (!m_savedTransition.pending) {
        m_savedTransition = SSavedTransition();
        m_savedTransition.pending = true;
    }
}

// Call this when the user sets a transition of their own during a preview. Only cut 0 is ever
// recorded, so other cuts need nothing; at cut 0 the record is dropped, or the next clean-up would
// put the old transition over the new choice.
void CJNTimeline::keepUserTransitionAt(int32_t cut)
{
    if (cut != 0 || !m_savedTransition.pending)
        return;
    m_savedTransition = SSavedTransition();
    m_savedTransitionId.clear();
}

void CJNTimeline::restorePreviewedTransition()
{
    // The record is copied and cleared first, so each one is used at most once, even when the
    // function leaves early below.
    const SSavedTransition saved = m_savedTransition;
    m_savedTransition = SSavedTransition();
    const QString savedId = m_savedTransitionId;
    m_savedTransitionId.clear();
    CJNVideoTrack* main = videoTrackCount() >= 2 ? getVideoTrackByIndex(1) : nullptr;
    // A track with one clip has no cut, so there is nothing to restore.
    if (!main || main->clipCount() <= 1)
        return;
    if (saved.recorded) {
        CJNVideoTransition* restored = nullptr;
        if (saved.existed) {
            restored = saved.packaged ? main->setPackagedTransition(0, saved.name)
                                      : main->setBuiltinTransition(0, saved.name);
            if (!restored)
                qWarning().noquote() << "preview clean-up: the former transition" << saved.name
                                     << "could not be restored";
        }
        // Setting a transition creates it with a length of its own, so the recorded duration and
        // match mode are written afterwards. When there was none, or it could not be made again,
        // the empty id below leaves the cut without a transition, and the previewed one does not
        // stay.
        if (restored)
            restored->setDuration(saved.duration, saved.matchMode);
        else
            main->setPackagedTransition(0, QString());
        return;
    }
    // Only the package id is known: it comes back with the previewed transition's duration.
    CJNTransition* previewed = main->getTransitionByIndex(0);
    // Read before the next call, which replaces the previewed transition.
    const int64_t duration = previewed ? previewed->getDuration() : kDefaultPreviewTransitionDuration;
    if (CJNVideoTransition* restored = main->setPackagedTransition(0, savedId))
        restored->setDuration(duration, 1);
}

void CJNTimeline::clearPreviewItems()
{
    // The preview's track was appended last, but a row the user made while the preview played
    // appends its track after it: look at every track, or the preview's caption or sticker would
    // stay in the project.
    for (int i = m_videoTracks.size() - 1; i >= 1; --i)
        if (m_videoTracks[i] && m_videoTracks[i]->isPreview())
            removeVideoTrack(uint32_t(i));
    // The first cut is touched only after a transition preview: the user's own transition there
    // must survive every save and undo snapshot.
    if (m_savedTransition.pending)
        restorePreviewedTransition();
    // Collected first and removed in a second loop, because removeTimelineFilter takes entries out
    // of the very list being walked here.
    QVector<CJNTimelineFilter*> previewFilters;
    for (const QSharedPointer<CJNTimelineFilter>& filter : m_timelineFilters)
        if (filter->isPreview)
            previewFilters.append(filter.data());
    for (CJNTimelineFilter* filter : previewFilters)
        removeTimelineFilter(filter);
}

// ---- Moving items between tracks ----

bool CJNTimeline::copyClipProperties(CJNClip* source, CJNTrack* sourceTrack, CJNClip* target)
{
    // Writes the source clip as an XML fragment and applies it to the target, so the settings that
    // the project format keeps for a clip travel without being listed here. False only when an
    // argument is null or the source has no engine clip; true does not say how much of the
    // fragment was applied.
    if (!source || !sourceTrack || !target)
        return false;
    CNvProjClip* made = nullptr;
    source->getEngineObject(&made);
    const CNvComPtr<CNvProjClip> clip = CNvComPtr<CNvProjClip>::Adopt(made);
    if (!clip)
        return false;
    IJNProjectXmlService* service = JNProjectXmlService();
    // Track kind 0 is video. It decides both the element written and the cast, so `sourceTrack`
    // has to be the track the clip really belongs to.
    const bool video = sourceTrack->getTrackKind() == 0;
    const QByteArray bytes = JNWriteXmlFragment([&](QXmlStreamWriter& writer) {
        if (video)
            service->writeVideoClip(writer, clip.Get(), static_cast<CJNVideoTrack*>(sourceTrack));
        else
            service->writeAudioClip(writer, clip.Get(), static_cast<CJNAudioTrack*>(sourceTrack));
    });
    JNApplyClipFragment(bytes, target);
    return true;
}

bool CJNTimeline::moveClipWithAttachedItem(CJNClip* sourceClip, CJNTrack* sourceTrack, CJNClip* newClip,
                                           CJNTrack* targetTrack, bool video)
{
    // Must run while the source clip is still on its track: its settings, its in point and the
    // item lying at that point are all read from there.
    if (!copyClipProperties(sourceClip, sourceTrack, newClip))
        return false;
    // Past this test both tracks and the clip are of kind 0, which the casts below rely on. An
    // audio move ends here with success, as its properties are already copied.
    if (!video || sourceClip->getClipKind() != 0 || sourceTrack->getTrackKind() != 0 || !targetTrack ||
        targetTrack->getTrackKind() != 0)
        return true;
    auto* source = static_cast<CJNVideoTrack*>(sourceTrack);
    auto* target = static_cast<CJNVideoTrack*>(targetTrack);
    const int64_t at = sourceClip->getInPoint();
    const int64_t to = newClip->getInPoint();
    // The clip type tells which sort of item goes with the clip: 1 a sticker, 2 and 4 a caption, 5
    // a compound caption. Just the first one found at the source clip's in point is moved, and it
    // starts at the new clip's in point. A failed item move does not change the result.
    switch (static_cast<CJNVideoClip*>(sourceClip)->getClipType()) {
    case 1: {
        QVector<CJNTrackSticker*> items;
        source->getStickersByTimelinePosition(at, items);
        if (!items.isEmpty())
            moveStickerToTrack(items.first(), source, target, to);
        break;
    }
    case 2:
    case 4: {
        QVector<CJNTrackCaption*> items;
        source->getCaptionsByTimelinePosition(at, items);
        if (!items.isEmpty())
            moveCaptionToTrack(items.first(), source, target, to);
        break;
    }
    case 5: {
        QVector<CJNTrackCompoundCaption*> items;
        source->getCompoundCaptionsByTimelinePosition(at, items);
        if (!items.isEmpty())
            moveCompoundCaptionToTrack(items.first(), source, target, to);
        break;
    }
    default:
        break;
    }
    return true;
}

bool CJNTimeline::removeSourceClip(CJNTrack* source, CNvProjClip* engineClip, bool keepSpace)
{
    // `engineClip` is kept alive by the caller, which makes it possible to ask it for its present
    // index although the wrapper list may have been rebuilt.
    CNvProjTrack* track = nullptr;
    source->getEngineObject(&track);
    const CNvComPtr<CNvProjTrack> held = CNvComPtr<CNvProjTrack>::Adopt(track);
    if (!track || !engineClip)
        return false;
    // The clip's place now, by identity. A clip the new one was placed over is already gone.
    const int32_t index = engineClip->GetIndex();
    // Gone already is the wanted outcome, so it counts as success. Without the comparison, a
    // different clip now at that index would be removed.
    if (engineClip->IsDetached() || track->GetClipByIndex(index) != engineClip)
        return true;
    return source->removeClip(index, keepSpace);
}

bool CJNTimeline::moveClipToTrack(CJNVideoTrack* source, uint32_t clipIndex, CJNVideoTrack* target,
                                  uint32_t targetIndex, bool keepSpace)
{
    // Moves between two different tracks only. max(0, ...) matters because a negative count cast
    // to unsigned would let nearly every index through: -1 would read as 4294967295.
    if (!source || !target || source == target || clipIndex >= uint32_t(std::max(0, source->clipCount())))
        return false;
    // A shared pointer, so the wrapper lasts until the function ends even though the source track
    // drops its own on removal.
    const QSharedPointer<CJNClip> clip = source->clipList().value(int(clipIndex));
    if (!clip)
        return false;
    CNvProjClip* made = nullptr;
    clip->getEngineObject(&made);
    // Held over the removal, which needs the engine clip's identity.
    const CNvComPtr<CNvProjClip> engineClip = CNvComPtr<CNvProjClip>::Adopt(made);
    CJNClip* newClip = target->insertClipWithTrim(clip->getPath(), clip->getTrimIn(), clip->getTrimOut(),
                                                  int32_t(std::min<uint32_t>(targetIndex, INT32_MAX)));
    if (!newClip)
        return false;
    // The attached caption or sticker has to leave before the clip is removed, while both can
    // still be found on the source track.
    moveClipWithAttachedItem(clip.data(), source, newClip, target, true);
    const bool removed = removeSourceClip(source, engineClip.Get(), keepSpace);
    // An emptied row disappears, except the track with index 1, which stays even without clips.
    // After this `source` may be destroyed, so callers must look the track up again before using
    // it.
    if (source->clipCount() == 0 && source->getIndex() != 1) {
        const int32_t at = indexOfVideoTrack(source);
        if (at >= 0)
            removeVideoTrack(uint32_t(at));
    }
    return removed;
}

// Like moveClipToTrack, but placed by time, open to audio tracks and allowed within one track.
// `video` must fit the tracks' kind, as it decides whether attached items move along; dropping an
// emptied track is left to `removeEmptiedTrack`.
bool CJNTimeline::moveClipToTrackAtTime(CJNTrack* source, uint32_t clipIndex, CJNTrack* target,
                                        int64_t inPoint, bool keepSpace, bool video, bool removeEmptiedTrack)
{
    if (!source || !target || clipIndex >= uint32_t(std::max(0, source->clipCount())))
        return false;
    // Held for the whole move: on the same track the add may rebuild the list the wrapper lives in.
    const QSharedPointer<CJNClip> clip = source->clipList().value(int(clipIndex));
    if (!clip)
        return false;
    CNvProjClip* made = nullptr;
    clip->getEngineObject(&made);
    const CNvComPtr<CNvProjClip> engineClip = CNvComPtr<CNvProjClip>::Adopt(made);
    CJNClip* newClip = target->addClip(clip->getPath(), inPoint, clip->getTrimIn(), clip->getTrimOut());
    // Nothing has been changed on the source at this point, so a refused add leaves the clip where
    // it was.
    if (!newClip)
        return false;
    moveClipWithAttachedItem(clip.data(), source, newClip, target, video);
    // On the same track the new clip may have landed before the source and moved its index up: the
    // source is found by identity, never by the index it had before.
    const bool removed = removeSourceClip(source, engineClip.Get(), keepSpace);
    if (source->clipCount() == 0 && removeEmptiedTrack) {
        // Video and audio tracks are in separate lists with separate numbering, so the index is
        // looked up in the list of the track's own kind. Only video has a track that is kept when
        // empty.
        if (source->getTrackKind() == 0) {
            const int32_t at = indexOfVideoTrack(source);
            if (at >= 0 && source->getIndex() != 1)
                removeVideoTrack(uint32_t(at));
        } else {
            const int32_t at = indexOfAudioTrack(source);
            if (at >= 0)
                removeAudioTrack(uint32_t(at));
        }
    }
    return removed;
}

bool CJNTimeline::moveCaptionToTrack(CJNTrackCaption* caption, CJNVideoTrack* source, CJNVideoTrack* target,
                                     int64_t inPoint)
{
    if (!caption || !source || !target)
        return false;
    // Modular and ordinary captions are made by different calls, and only the ordinary one takes a
    // style id at creation. The text, duration and new in point are given here; the remaining
    // attributes follow through the fragment.
    CJNTrackCaption* moved =
        caption->isModular() ? target->addModularCaption(caption->getText(), inPoint, caption->getDuration())
                             : target->addCaption(caption->getText(), inPoint, caption->getDuration(),
                                                  caption->getStyleId(), false);
    if (!moved)
        return false;
    CNvProjTrackCaption* made = nullptr;
    caption->getEngineObject(&made);
    const CNvComPtr<CNvProjTrackCaption> engine = CNvComPtr<CNvProjTrackCaption>::Adopt(made);
    IJNProjectXmlService* service = JNProjectXmlService();
    const QByteArray bytes = JNWriteXmlFragment([&](QXmlStreamWriter& writer) {
        service->writeCaption(writer, engine.Get(), caption->isVoiceIdentified(), false);
    });
    QXmlStreamReader reader(bytes);
    // When the caption has no engine object nothing is written, the element is not found, and the
    // new caption keeps just what it was created with.
    if (FindElement(reader, QStringLiteral("caption")))
        service->readCaption(reader.attributes(), moved);
    // Last of all, so a target that refuses the caption leaves the original in place. The
    // `caption` pointer is not to be used after this.
    source->removeCaption(caption);
    return true;
}

bool CJNTimeline::moveCompoundCaptionToTrack(CJNTrackCompoundCaption* caption, CJNVideoTrack* source,
                                             CJNVideoTrack* target, int64_t inPoint)
{
    if (!caption || !source || !target)
        return false;
    CJNTrackCompoundCaption* moved =
        target->addCompoundCaption(inPoint, caption->getDuration(), caption->getPackageId());
    if (!moved)
        return false;
    IJNProjectXmlService* service = JNProjectXmlService();
    // The writer takes the wrapper here, not the engine object, so no engine reference is fetched
    // as it is for captions and stickers.
    const QByteArray bytes =
        JNWriteXmlFragment([&](QXmlStreamWriter& writer) { service->writeCompoundCaption(writer, caption); });
    QXmlStreamReader reader(bytes);
    if (FindElement(reader, QStringLiteral("compoundCaption")))
        service->readCompoundCaption(reader, reader.attributes(), moved);
    source->removeCompoundCaption(caption);
    return true;
}

bool CJNTimeline::moveStickerToTrack(CJNTrackSticker* sticker, CJNVideoTrack* source, CJNVideoTrack* target,
                                     int64_t inPoint)
{
    if (!sticker || !source || !target)
        return false;
    const QString customImage = sticker->getCustomImage();
    // Whether the sticker is a custom one follows from its image path: a path that is not empty
    // makes it custom.
    CJNTrackSticker* moved = target->addAnimatedSticker(
        inPoint, sticker->getDuration(), sticker->getPackageId(), !customImage.isEmpty(), customImage, false);
    if (!moved)
        return false;
    CNvProjTrackAnimatedSticker* made = nullptr;
    sticker->getEngineObject(&made);
    const CNvComPtr<CNvProjTrackAnimatedSticker> engine = CNvComPtr<CNvProjTrackAnimatedSticker>::Adopt(made);
    // A sticker showing the stand-in for a missing image carries the user's file as "oriPath":
    // the moved one keeps it, or the next save would write the stand-in's path instead.
    const QString originalPath = engine ? engine->GetAttribute(QStringLiteral("oriPath")) : QString();
    if (!originalPath.isEmpty()) {
        CNvProjTrackAnimatedSticker* movedEngine = nullptr;
        moved->getEngineObject(&movedEngine);
        const CNvComPtr<CNvProjTrackAnimatedSticker> movedHeld =
            CNvComPtr<CNvProjTrackAnimatedSticker>::Adopt(movedEngine);
        // Set on the new engine sticker directly, before the fragment is applied; an original
        // without this attribute leaves the new one without it too.
        if (movedEngine)
            movedEngine->Attributes().insert(QStringLiteral("oriPath"), originalPath);
    }
    IJNProjectXmlService* service = JNProjectXmlService();
    const QByteArray bytes =
        JNWriteXmlFragment([&](QXmlStreamWriter& writer) { service->writeSticker(writer, engine.Get()); });
    QXmlStreamReader reader(bytes);
    if (FindElement(reader, QStringLiteral("sticker")))
        service->readSticker(reader.attributes(), moved);
    // The original goes only now, after its image path, "oriPath" and attributes have been read
    // from it.
    source->removeSticker(sticker);
    return true;
}
