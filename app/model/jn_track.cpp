#include "app/model/jn_track.h"

#include "app/model/jn_clip.h"
#include "app/model/jn_transition.h"
#include "app/model/jn_wrapper.h"
#include "engine/project/nv_proj_track.h"

CJNTrack::CJNTrack(int32_t trackKind) : m_trackKind(trackKind) {}
CJNTrack::~CJNTrack() = default;
void CJNTrack::setEngineObject(CNvProjTrack* track) { JNAttachEngineObject(&m_engine, track); }
void CJNTrack::getEngineObject(CNvProjTrack** out) const { JNHandOutEngineObject(m_engine, out); }
int32_t CJNTrack::clipCount() const { return m_clips.size(); }
CJNClip* CJNTrack::getClipByIndex(int32_t) const { return nullptr; }
CJNClip* CJNTrack::getClipByTime(int64_t) const { return nullptr; }
CJNClip* CJNTrack::getClipNearTime(int64_t) const { return nullptr; }
int64_t CJNTrack::getDuration() const { return 0; }
int32_t CJNTrack::getIndex() const { return 0; }
float CJNTrack::getVolume() const { return m_volume; }
void CJNTrack::setVolume(float volume) { m_volume = volume; }
QString CJNTrack::getAttachment(const QString&) const { return QString(); }
void CJNTrack::setAttachment(const QString&, const QString&) {}
CJNClip* CJNTrack::addClip(const QString&, int64_t, int64_t, int64_t) { return nullptr; }
CJNClip* CJNTrack::addClipAt(const QString&, int64_t) { return nullptr; }
CJNClip* CJNTrack::appendClip(const QString&) { return nullptr; }
CJNClip* CJNTrack::appendClipWithTrim(const QString&, int64_t, int64_t) { return nullptr; }
CJNClip* CJNTrack::insertClip(const QString&, int32_t) { return nullptr; }
CJNClip* CJNTrack::insertClipWithTrim(const QString&, int64_t, int64_t, int32_t) { return nullptr; }
bool CJNTrack::moveClip(int32_t, int32_t) { return false; }
bool CJNTrack::moveClipToPosition(int32_t, int64_t, bool, bool) { return false; }
bool CJNTrack::removeClip(int32_t, bool) { return false; }
bool CJNTrack::splitClip(int32_t, int64_t) { return false; }
bool CJNTrack::insertFreezeFrame(int32_t, int64_t) { return false; }
void CJNTrack::writeToXml(QByteArray&) {}
void CJNTrack::reloadFromXml(const QByteArray&) {}
void CJNTrack::refreshClipAttachedItems() {}
CJNTransition* CJNTrack::getTransitionByIndex(int32_t) const { return nullptr; }
CJNClip* CJNTrack::adoptNewClip(const QString&, CNvProjClip*, int32_t) { return nullptr; }
void CJNTrack::rebuild() {}

CJNVideoTrack::CJNVideoTrack() : CJNTrack(0) {}
CJNVideoTrack::~CJNVideoTrack() = default;
void CJNVideoTrack::getEngineObject(CNvProjVideoTrack**) const {}
CNvProjVideoTrack* CJNVideoTrack::engineVideoTrack() const { return nullptr; }
CJNVideoTransition* CJNVideoTrack::setBuiltinTransition(int32_t, const QString&) { return nullptr; }
CJNVideoTransition* CJNVideoTrack::setPackagedTransition(int32_t, const QString&) { return nullptr; }
CJNTrackSticker* CJNVideoTrack::addAnimatedSticker(int64_t, int64_t, const QString&, bool, const QString&, bool) { return nullptr; }
CJNTrackCaption* CJNVideoTrack::addCaption(const QString&, int64_t, int64_t, const QString&, bool) { return nullptr; }
CJNTrackCaption* CJNVideoTrack::addModularCaption(const QString&, int64_t, int64_t) { return nullptr; }
CJNTrackCompoundCaption* CJNVideoTrack::addCompoundCaption(int64_t, int64_t, const QString&) { return nullptr; }
void CJNVideoTrack::getStickersByTimelinePosition(int64_t, QVector<CJNTrackSticker*>&) const {}
void CJNVideoTrack::getCaptionsByTimelinePosition(int64_t, QVector<CJNTrackCaption*>&) const {}
void CJNVideoTrack::getCompoundCaptionsByTimelinePosition(int64_t, QVector<CJNTrackCompoundCaption*>&) const {}
CJNTrackSticker* CJNVideoTrack::firstSticker() const { return nullptr; }
CJNTrackCaption* CJNVideoTrack::firstCaption() const { return nullptr; }
CJNTrackCompoundCaption* CJNVideoTrack::firstCompoundCaption() const { return nullptr; }
CJNTrackSticker* CJNVideoTrack::nextSticker(CJNTrackSticker*) const { return nullptr; }
CJNTrackCaption* CJNVideoTrack::nextCaption(CJNTrackCaption*) const { return nullptr; }
CJNTrackCompoundCaption* CJNVideoTrack::nextCompoundCaption(CJNTrackCompoundCaption*) const { return nullptr; }
void CJNVideoTrack::removeSticker(CJNTrackSticker*) {}
void CJNVideoTrack::removeCaption(CJNTrackCaption*) {}
void CJNVideoTrack::removeCompoundCaption(CJNTrackCompoundCaption*) {}

CJNAudioTrack::CJNAudioTrack() : CJNTrack(1) {}
CJNAudioTrack::~CJNAudioTrack() = default;
void CJNAudioTrack::getEngineObject(CNvProjAudioTrack**) const {}
CJNAudioTransition* CJNAudioTrack::setBuiltinTransition(int32_t, const QString&) { return nullptr; }
