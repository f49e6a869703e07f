/*
 * Wraps the engine's video and audio clips for the editor. While an engine clip is attached, the
 * getters for timing, speed, volume and fades ask it directly, and the members are a cache that
 * answers when none is attached. Attaching comes first, since it fills that cache and effects can
 * be appended only to an attached clip. Effect wrappers live in lists here and are found through
 * the engine effect they hold. The cached start has a second use: its difference from the engine's
 * start tells how far a carried sticker or caption must move.
 */
#include "app/model/jn_clip.h"
#include "app/model/jn_material_path.h"

#include "app/model/jn_engine_manager.h"
#include "app/model/jn_filter.h"
#include "app/model/jn_track.h"
#include "app/model/jn_track_caption.h"
#include "app/model/jn_track_compound_caption.h"
#include "app/model/jn_track_sticker.h"
#include "app/model/jn_wrapper.h"
#include "engine/project/nv_proj_clip.h"
#include "engine/project/nv_proj_clip_filter.h"

namespace {

// The first wrapper of the list whose engine effect is `fx`: wrappers pair with engine effects by
// identity, never by their place in the list.
template <typename Filter, typename Fx>
Filter* FindFilterOf(const QList<QSharedPointer<Filter>>& list, Fx* fx)
{
    if (!fx)
        return nullptr;
    // getEngineObject hands out a counted reference, which Adopt takes over and gives back at the
    // end of each pass. Comparing the raw pointer needs no further reference.
    for (const QSharedPointer<Filter>& filter : list) {
        Fx* engine = nullptr;
        filter->getEngineObject(&engine);
        const CNvComPtr<Fx> held = CNvComPtr<Fx>::Adopt(engine);
        if (engine == fx)
            return filter.data();
    }
    return nullptr;
}

// Removes at most one wrapper. When no wrapper holds the effect, the search yields null, which
// equals no entry of the list, and the result is false.
template <typename Filter, typename Fx> bool RemoveFilterOf(QList<QSharedPointer<Filter>>* list, Fx* fx)
{
    Filter* filter = FindFilterOf(*list, fx);
    for (int i = 0; i < list->size(); ++i) {
        if (list->at(i).data() == filter) {
            list->removeAt(i);
            return true;
        }
    }
    return false;
}

} // namespace

// ---- CJNClip ----

CJNClip::CJNClip(CJNTrack* track, int32_t clipKind, const QString& path)
    : m_clipKind(clipKind), m_track(track), m_path(path), m_uniqueId(QUuid::createUuid())
{
}

// The derived destructors have run by now, so their effect wrappers are already dropped when the
// engine clip is released.
CJNClip::~CJNClip()
{
    m_engine.Reset();
}

void CJNClip::getEngineObject(CNvProjClip** out) const
{
    JNHandOutEngineObject(m_engine, out);
}

// Attaches the engine clip and copies its state into the cache. With no clip attached it returns
// early and leaves the cache as it was, so the getters go on answering with the last known values.
void CJNClip::attachBase(CNvProjClip* clip)
{
    JNAttachEngineObject(&m_engine, clip);
    if (!m_engine)
        return;
    refreshTimingCache();
    float right = 0;
    // Only the left gain is kept, as setVolume writes the same value to both channels.
    m_engine->GetVolumeGain(&m_volume, &right);
    m_speed = float(m_engine->GetSpeed());
    m_curveSpeedString = m_engine->GetCurvesVariableSpeedString();
    m_keepAudioPitch = m_engine->IsKeepAudioPitch();
    m_fadeInDuration = m_engine->GetAudioFadeInDuration();
    m_fadeOutDuration = m_engine->GetAudioFadeOutDuration();
}

// Makes the cached start equal to the engine's. refreshAttachedItem measures a clip's shift from
// the difference between the two, so calling this before the attached item has moved loses that
// shift.
void CJNClip::refreshTimingCache()
{
    if (!m_engine)
        return;
    m_trimIn = m_engine->GetTrimIn();
    m_trimOut = m_engine->GetTrimOut();
    m_inPoint = m_engine->GetInPoint();
    m_outPoint = m_engine->GetOutPoint();
}

// 0 is also the index of a first clip, so it does not prove that an engine clip is attached.
int32_t CJNClip::getIndex() const
{
    return m_engine ? m_engine->GetIndex() : 0;
}

int64_t CJNClip::getInPoint() const
{
    return m_engine ? m_engine->GetInPoint() : m_inPoint;
}

int64_t CJNClip::getOutPoint() const
{
    return m_engine ? m_engine->GetOutPoint() : m_outPoint;
}

int64_t CJNClip::getTrimIn() const
{
    return m_engine ? m_engine->GetTrimIn() : m_trimIn;
}

int64_t CJNClip::getTrimOut() const
{
    return m_engine ? m_engine->GetTrimOut() : m_trimOut;
}

float CJNClip::getSpeed() const
{
    return m_engine ? float(m_engine->GetSpeed()) : m_speed;
}

bool CJNClip::isCurveSpeed() const
{
    return m_engine && m_engine->IsCurvesVariableSpeed();
}

bool CJNClip::isKeepAudioPitch() const
{
    return m_engine ? m_engine->IsKeepAudioPitch() : m_keepAudioPitch;
}

QString CJNClip::getCurvesSpeedString() const
{
    return m_engine ? m_engine->GetCurvesVariableSpeedString() : m_curveSpeedString;
}

// Returns the trim point the engine reports back, which the caller should use in place of the
// requested one, or -1 without an engine clip. The other three times are read again because one
// trim can change them as well.
int64_t CJNClip::changeTrimInPoint(int64_t trimIn, bool ripple)
{
    if (!m_engine)
        return -1;
    m_trimIn = m_engine->ChangeTrimInPoint(trimIn, ripple);
    m_trimOut = m_engine->GetTrimOut();
    m_inPoint = m_engine->GetInPoint();
    m_outPoint = m_engine->GetOutPoint();
    // A ripple can shift other clips of the track, and the items they carry have to follow.
    // Without ripple the track is not asked to do so.
    if (ripple && m_track)
        m_track->refreshClipAttachedItems();
    return m_trimIn;
}

int64_t CJNClip::changeTrimOutPoint(int64_t trimOut, bool ripple)
{
    if (!m_engine)
        return -1;
    m_trimIn = m_engine->GetTrimIn();
    m_trimOut = m_engine->ChangeTrimOutPoint(trimOut, ripple);
    m_inPoint = m_engine->GetInPoint();
    m_outPoint = m_engine->GetOutPoint();
    if (ripple && m_track)
        m_track->refreshClipAttachedItems();
    return m_trimOut;
}

// Shifts the source range by the offset. Only the two trim values are read back here; the cached
// start and end are left alone, and a refusal by the engine leaves the whole cache unchanged.
bool CJNClip::moveTrimPoint(int64_t offset)
{
    if (!m_engine || !m_engine->MoveTrimPoint(offset))
        return false;
    m_trimIn = m_engine->GetTrimIn();
    m_trimOut = m_engine->GetTrimOut();
    return true;
}

// Unlike the trim calls, this remembers speed and pitch even without an engine clip. A new speed
// changes the clip's length, so the cached end is read again and the track then brings the carried
// items along.
void CJNClip::changeSpeed(double speed, bool keepPitch)
{
    if (m_engine) {
        m_engine->ChangeSpeed(speed, keepPitch);
        m_outPoint = m_engine->GetOutPoint();
    }
    m_keepAudioPitch = keepPitch;
    m_speed = float(speed);
    if (m_track)
        m_track->refreshClipAttachedItems();
}

bool CJNClip::changeCurvesVariableSpeed(const QString& curveString, bool keepPitch)
{
    if (!m_engine || !m_engine->ChangeCurvesVariableSpeed(curveString, keepPitch))
        return false;
    // The curve and the pitch flag are read back from the engine, so the cache holds what it kept
    // and not merely what was asked for.
    m_curveSpeedString = m_engine->GetCurvesVariableSpeedString();
    m_keepAudioPitch = m_engine->IsKeepAudioPitch();
    m_outPoint = m_engine->GetOutPoint();
    if (m_track)
        m_track->refreshClipAttachedItems();
    return true;
}

// Maps a timeline position to one in the source. Without an engine clip the position comes back
// unchanged, as if the clip ran at normal speed from zero; getCurveSpeedTimelinePosition does the
// same in the other direction.
int64_t CJNClip::getCurveSpeedSourcePosition(int64_t t) const
{
    return m_engine ? m_engine->GetClipPosByTimelinePos(t) : t;
}

int64_t CJNClip::getCurveSpeedTimelinePosition(int64_t source) const
{
    return m_engine ? m_engine->GetTimelinePosByClipPos(source) : source;
}

float CJNClip::getVolume() const
{
    if (!m_engine)
        return m_volume;
    float left = 0;
    float right = 0;
    m_engine->GetVolumeGain(&left, &right);
    return left;
}

// Without an engine clip the call is dropped and the cached volume stays, so a volume set before
// attaching is lost. The two fade setters behave alike.
void CJNClip::setVolume(float volume)
{
    if (!m_engine)
        return;
    m_engine->SetVolumeGain(volume, volume);
    m_volume = volume;
}

int64_t CJNClip::getFadeInDuration() const
{
    return m_engine ? m_engine->GetAudioFadeInDuration() : m_fadeInDuration;
}

int64_t CJNClip::getFadeOutDuration() const
{
    return m_engine ? m_engine->GetAudioFadeOutDuration() : m_fadeOutDuration;
}

void CJNClip::setFadeInDuration(int64_t duration)
{
    if (!m_engine)
        return;
    m_engine->SetAudioFadeInDuration(duration);
    m_fadeInDuration = duration;
}

void CJNClip::setFadeOutDuration(int64_t duration)
{
    if (!m_engine)
        return;
    m_engine->SetAudioFadeOutDuration(duration);
    m_fadeOutDuration = duration;
}

// Switches the played file and records which role it has. With asReversed the path becomes the
// reversed file and the original is kept; otherwise it becomes the original, and clearReversed
// also forgets the reversed file, which would belong to other media. If the engine refuses the
// file, no path changes.
bool CJNClip::changeFilePath(const QString& path, bool asReversed, bool clearReversed)
{
    if (!m_engine || !m_engine->ChangeFilePath(path))
        return false;
    m_path = path;
    if (asReversed) {
        m_reversedPath = path;
    } else {
        m_originalPath = path;
        if (clearReversed)
            m_reversedPath.clear();
    }
    return true;
}

QString CJNClip::getAttachment(const QString& key) const
{
    return m_engine ? m_engine->GetAttribute(key) : QString();
}

// Attachments live only in the engine clip's attributes and have no cached copy: without an engine
// clip a write is dropped and a read gives the empty string.
void CJNClip::setAttachment(const QString& key, const QString& value)
{
    if (m_engine)
        m_engine->Attributes().insert(key, value);
}

void CJNClip::removeAttachment(const QString& key)
{
    if (m_engine)
        m_engine->Attributes().remove(key);
}

// Moves the item this clip carries by as much as the clip itself has moved. It relies on the
// cached start still being the old one.
void CJNClip::refreshAttachedItem()
{
    if (!m_engine)
        return;
    // Both kinds must be 0, the video kind, before the static casts below hold; an audio clip only
    // has its timing refreshed.
    if (m_clipKind == 0 && m_track && m_track->getTrackKind() == 0) {
        auto* track = static_cast<CJNVideoTrack*>(m_track.data());
        // The item still lies at the old start, so it is looked up there. With a cached start of
        // 2000000 and an engine start of 3000000, the item found at 2000000 moves by 1000000.
        const int64_t c = m_inPoint;
        const int64_t d = m_engine->GetInPoint() - c;
        switch (static_cast<CJNVideoClip*>(this)->getClipType()) {
        case 1: {
            QVector<CJNTrackSticker*> items;
            track->getStickersByTimelinePosition(c, items);
            // Only the first item found is moved; others at the same time stay where they are.
            if (!items.isEmpty())
                items.first()->movePosition(d);
            break;
        }
        // Both caption carriers, modular (2) and styled (4), lead to the same list of captions.
        case 2:
        case 4: {
            QVector<CJNTrackCaption*> items;
            track->getCaptionsByTimelinePosition(c, items);
            if (!items.isEmpty())
                items.first()->movePosition(d);
            break;
        }
        case 5: {
            QVector<CJNTrackCompoundCaption*> items;
            track->getCompoundCaptionsByTimelinePosition(c, items);
            if (!items.isEmpty())
                items.first()->movePosition(d);
            break;
        }
        default:
            break;
        }
    }
    // Comes last: it makes the new start the reference for the next move, so a repeated call finds
    // a shift of 0.
    refreshTimingCache();
}

// ---- CJNVideoClip ----

CJNVideoClip::CJNVideoClip(const QString& path, CJNTrack* track) : CJNClip(track, 0, path)
{
    // Set first, so that a clip whose file belongs to no reverse pair still has its own path as
    // the original.
    m_originalPath = path;
    // Every rebuild of the track (undo and redo included) makes the wrappers again from engine
    // clips, which know only the file they play: a clip of either file of a reverse pair gets both
    // files back, so that reversing it again switches files instead of converting anew.
    if (const CJNEngineManager* manager = CJNEngineManager::existingInstance())
        manager->reversePairOf(path, &m_originalPath, &m_reversedPath);
}

CJNVideoClip::~CJNVideoClip()
{
    // The effect wrappers go before the engine clip they point into.
    m_positioner.reset();
    m_rawFxs.clear();
    m_fxs.clear();
}

// The cast holds because setEngineObject turns a clip of another type into null before attaching.
CNvProjVideoClip* CJNVideoClip::engineVideoClip() const
{
    return static_cast<CNvProjVideoClip*>(engineClip());
}

// A clip that is not a video clip counts as null, so nothing of it reaches the video state below.
// The values read here replace whatever the setters had remembered before.
void CJNVideoClip::setEngineObject(CNvProjClip* clip)
{
    if (clip && clip->GetClipType() != NV_CLIP_TYPE_VIDEO)
        clip = nullptr;
    attachBase(clip);
    CNvProjVideoClip* video = engineVideoClip();
    if (!video)
        return;
    m_extraRotation = video->GetExtraVideoRotation();
    m_motionAnimationEnabled = video->IsImageMotionAnimationEnabled();
    // The engine answers the motion mode only for images; a video keeps the engine's default.
    if (video->IsImage())
        m_motionMode = video->GetImageMotionMode();
    video->GetImageMotionROI(&m_startRegion, &m_endRegion);
    m_blendingMode = video->GetBlendingMode();
    m_rawRender = video->IsOriginalRender();
    m_positionerEnabled = video->IsPositionerEnabled();
    m_freezeFrameEnabled = video->IsClipFreezeFrameEnabled();
    m_freezeFramePos = video->GetClipFreezeFrameTrimPos();
}

// The caller receives a counted reference and must release it. Without an engine clip *out is not
// written, so the caller has to initialise it.
void CJNVideoClip::getEngineObject(CNvProjVideoClip** out) const
{
    if (!out || !engineVideoClip())
        return;
    engineVideoClip()->AddRef();
    *out = engineVideoClip();
}

// Ignored without an engine clip, cache included. Freeze position, blending, motion mode, motion
// animation and positioner switch follow the same rule.
void CJNVideoClip::setEnableClipFreezeFrame(bool on)
{
    if (CNvProjVideoClip* video = engineVideoClip()) {
        video->EnableClipFreezeFrame(on);
        m_freezeFrameEnabled = on;
    }
}

bool CJNVideoClip::isClipFreezeFrameEnabled() const
{
    CNvProjVideoClip* video = engineVideoClip();
    return video ? video->IsClipFreezeFrameEnabled() : m_freezeFrameEnabled;
}

void CJNVideoClip::setFreezeFrameTrimPos(int64_t pos)
{
    if (CNvProjVideoClip* video = engineVideoClip()) {
        video->SetClipFreezeFrameTrimPos(pos);
        m_freezeFramePos = pos;
    }
}

int64_t CJNVideoClip::getFreezeFrameTrimPos() const
{
    CNvProjVideoClip* video = engineVideoClip();
    return video ? video->GetClipFreezeFrameTrimPos() : m_freezeFramePos;
}

void CJNVideoClip::setBlendingMode(int32_t mode)
{
    if (CNvProjVideoClip* video = engineVideoClip()) {
        video->SetBlendingMode(mode);
        m_blendingMode = mode;
    }
}

int32_t CJNVideoClip::getBlendingMode() const
{
    CNvProjVideoClip* video = engineVideoClip();
    return video ? video->GetBlendingMode() : m_blendingMode;
}

// The value is remembered even without an engine clip, but attaching one later overwrites it with
// the engine's own. setMotionROI and setPositionerRawVideoFx do the same.
void CJNVideoClip::setExtraVideoRotation(int32_t quarterTurns)
{
    if (CNvProjVideoClip* video = engineVideoClip())
        video->SetExtraVideoRotation(quarterTurns);
    m_extraRotation = quarterTurns;
}

int32_t CJNVideoClip::getExtraVideoRotation() const
{
    CNvProjVideoClip* video = engineVideoClip();
    return video ? video->GetExtraVideoRotation() : m_extraRotation;
}

void CJNVideoClip::setMotionAnimationEnabled(bool on)
{
    if (CNvProjVideoClip* video = engineVideoClip()) {
        video->SetImageMotionAnimationEnabled(on);
        m_motionAnimationEnabled = on;
    }
}

bool CJNVideoClip::isMotionAnimationEnabled() const
{
    CNvProjVideoClip* video = engineVideoClip();
    return video ? video->IsImageMotionAnimationEnabled() : m_motionAnimationEnabled;
}

void CJNVideoClip::setMotionMode(int32_t mode)
{
    if (CNvProjVideoClip* video = engineVideoClip()) {
        video->SetImageMotionMode(mode);
        m_motionMode = mode;
    }
}

int32_t CJNVideoClip::getMotionMode() const
{
    CNvProjVideoClip* video = engineVideoClip();
    // For a video the engine is not asked, and the cached mode is returned instead.
    return video && video->IsImage() ? video->GetImageMotionMode() : m_motionMode;
}

void CJNVideoClip::setMotionROI(const CNvRectF& start, const CNvRectF& end)
{
    if (CNvProjVideoClip* video = engineVideoClip())
        video->SetImageMotionROI(start, end);
    m_startRegion = start;
    m_endRegion = end;
}

void CJNVideoClip::getMotionROI(CNvRectF* start, CNvRectF* end) const
{
    if (CNvProjVideoClip* video = engineVideoClip()) {
        video->GetImageMotionROI(start, end);
        return;
    }
    // Either pointer may be null here, when the caller wants only one of the regions.
    if (start)
        *start = m_startRegion;
    if (end)
        *end = m_endRegion;
}

void CJNVideoClip::setPositionerEnabled(bool on)
{
    if (CNvProjVideoClip* video = engineVideoClip()) {
        video->EnablePositioner(on);
        m_positionerEnabled = on;
    }
}

bool CJNVideoClip::isPositionerEnabled() const
{
    CNvProjVideoClip* video = engineVideoClip();
    return video ? video->IsPositionerEnabled() : m_positionerEnabled;
}

void CJNVideoClip::setPositionerRawVideoFx(bool on)
{
    if (CNvProjVideoClip* video = engineVideoClip())
        video->SetOriginalRender(on);
    m_rawRender = on;
}

bool CJNVideoClip::isPositionerRawVideoFx() const
{
    CNvProjVideoClip* video = engineVideoClip();
    return video ? video->IsOriginalRender() : m_rawRender;
}

// Kept in the wrapper only; nothing is passed to the engine here.
void CJNVideoClip::setCropParameters(const QPointF& translation, float scale)
{
    m_cropTranslation = translation;
    m_cropScale = scale;
}

// Creates the engine effect first and its wrapper second, so a failure leaves the lists untouched
// and gives null. The list owns the wrapper: the returned pointer is borrowed and must not be used
// after the effect is removed or the clip destroyed.
CJNVideoClipFilter* CJNVideoClip::appendFx(const QString& nameOrId, bool packaged, bool raw)
{
    CNvProjVideoClip* video = engineVideoClip();
    if (!video)
        return nullptr;
    CNvProjVideoFx* fx = nullptr;
    bool ok;
    if (packaged)
        ok = raw ? video->AppendRawPackagedFx(nameOrId, &fx, 0, -1)
                 : video->AppendPackagedFx(nameOrId, &fx, 0, -1);
    else
        ok = raw ? video->AppendRawBuiltinFx(nameOrId, &fx, 0, -1)
                 : video->AppendBuiltinFx(nameOrId, &fx, 0, -1);
    // Takes over the reference the engine handed out, so it is released on the failure path as
    // well.
    const CNvComPtr<CNvProjVideoFx> held = CNvComPtr<CNvProjVideoFx>::Adopt(fx);
    if (!ok || !fx)
        return nullptr;
    QSharedPointer<CJNVideoClipFilter> filter(new CJNVideoClipFilter(nameOrId));
    filter->setEngineObject(fx);
    (raw ? m_rawFxs : m_fxs).append(filter);
    return filter.data();
}

CJNVideoClipFilter* CJNVideoClip::appendBuiltinFx(const QString& name)
{
    return appendFx(name, false, false);
}

// The id is resolved first, and the result decides whether a packaged or a built-in effect is
// appended. The material's parameters go on afterwards, since they need the finished effect.
CJNVideoClipFilter* CJNVideoClip::appendMaterialFx(const QString& packageId, bool raw)
{
    const SJNMaterialRef material = JNResolveMaterial(packageId);
    CJNVideoClipFilter* filter = appendFx(material.effect, material.packaged, raw);
    if (filter)
        filter->setParamsFromText(material.params);
    return filter;
}

CJNVideoClipFilter* CJNVideoClip::appendPackagedFx(const QString& packageId)
{
    return appendMaterialFx(packageId, false);
}

CJNVideoClipFilter* CJNVideoClip::appendRawBuiltinFx(const QString& name)
{
    return appendFx(name, false, true);
}

CJNVideoClipFilter* CJNVideoClip::appendRawPackagedFx(const QString& packageId)
{
    return appendMaterialFx(packageId, true);
}

int32_t CJNVideoClip::getFxCount() const
{
    CNvProjVideoClip* video = engineVideoClip();
    return video ? video->GetFxCount() : m_fxs.size();
}

int32_t CJNVideoClip::getRawFxCount() const
{
    CNvProjVideoClip* video = engineVideoClip();
    return video ? video->GetRawFxCount() : m_rawFxs.size();
}

// The index counts engine effects, not wrappers. An engine effect without a wrapper gives null
// even though the index is within getFxCount.
CJNVideoClipFilter* CJNVideoClip::getFxByIndex(int32_t index) const
{
    CNvProjVideoClip* video = engineVideoClip();
    return video ? FindFilterOf(m_fxs, video->GetFxByIndex(index)) : nullptr;
}

CJNVideoClipFilter* CJNVideoClip::getRawFxByIndex(int32_t index) const
{
    CNvProjVideoClip* video = engineVideoClip();
    return video ? FindFilterOf(m_rawFxs, video->GetRawFxByIndex(index)) : nullptr;
}

bool CJNVideoClip::removeFx(int32_t index)
{
    CNvProjVideoClip* video = engineVideoClip();
    if (!video)
        return false;
    // Held across the removal so the wrapper can still be found by its engine effect.
    const CNvComPtr<CNvProjVideoFx> fx(video->GetFxByIndex(index));
    // The engine decides first; if it refuses the index, the wrapper list stays as it is.
    if (!video->RemoveFx(index))
        return false;
    RemoveFilterOf(&m_fxs, fx.Get());
    // True means the engine effect is gone, whether or not a wrapper was found for it.
    return true;
}

// Made on first use and kept, so later calls return the same wrapper without asking the engine.
// Null means there is no engine clip or it has no positioner effect, and the next call tries
// again.
CJNVideoClipFilter* CJNVideoClip::getPositioner()
{
    if (m_positioner)
        return m_positioner.data();
    CNvProjVideoClip* video = engineVideoClip();
    if (!video)
        return nullptr;
    CNvProjVideoFx* fx = video->GetPositionerFx();
    if (!fx)
        return nullptr;
    m_positioner = QSharedPointer<CJNVideoClipFilter>(new CJNVideoClipFilter(fx->GetBuiltinFxName()));
    m_positioner->setEngineObject(fx);
    return m_positioner.data();
}

// ---- CJNAudioClip ----

CJNAudioClip::CJNAudioClip(const QString& path, CJNTrack* track) : CJNClip(track, 1, path) {}

CJNAudioClip::~CJNAudioClip()
{
    m_fxs.clear();
}

// A clip of another type is treated as null, which is what the cast in getEngineObject relies on.
void CJNAudioClip::setEngineObject(CNvProjClip* clip)
{
    if (clip && clip->GetClipType() != NV_CLIP_TYPE_AUDIO)
        clip = nullptr;
    attachBase(clip);
}

void CJNAudioClip::getEngineObject(CNvProjAudioClip** out) const
{
    if (!out || !engineClip())
        return;
    engineClip()->AddRef();
    *out = static_cast<CNvProjAudioClip*>(engineClip());
}

// Follows the video clip's order: engine effect, adopted reference, then the wrapper, which the
// list owns and the caller only borrows.
CJNAudioClipFilter* CJNAudioClip::appendFx(const QString& name)
{
    CNvProjClip* clip = engineClip();
    if (!clip)
        return nullptr;
    CNvProjAudioFx* fx = nullptr;
    const bool ok = clip->AppendAudioFx(name, &fx);
    const CNvComPtr<CNvProjAudioFx> held = CNvComPtr<CNvProjAudioFx>::Adopt(fx);
    if (!ok || !fx)
        return nullptr;
    QSharedPointer<CJNAudioClipFilter> filter(new CJNAudioClipFilter(name));
    filter->setEngineObject(fx);
    m_fxs.append(filter);
    return filter.data();
}

int32_t CJNAudioClip::getFxCount() const
{
    return engineClip() ? engineClip()->GetAudioFxCount() : m_fxs.size();
}

CJNAudioClipFilter* CJNAudioClip::getFxByIndex(int32_t index) const
{
    return engineClip() ? FindFilterOf(m_fxs, engineClip()->GetAudioFxByIndex(index)) : nullptr;
}

bool CJNAudioClip::removeFx(int32_t index)
{
    CNvProjClip* clip = engineClip();
    if (!clip)
        return false;
    // Held across the removal, because the wrapper is found afterwards by comparing this pointer.
    const CNvComPtr<CNvProjAudioFx> fx(clip->GetAudioFxByIndex(index));
    if (!clip->RemoveAudioFx(index))
        return false;
    RemoveFilterOf(&m_fxs, fx.Get());
    return true;
}
