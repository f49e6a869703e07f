#include "app/model/jn_clip.h"

#include "app/model/jn_track.h"
#include "app/model/jn_wrapper.h"
#include "engine/project/nv_proj_clip.h"

CJNClip::CJNClip(CJNTrack* track, int32_t clipKind, const QString& path)
    : m_clipKind(clipKind), m_track(track), m_path(path), m_uniqueId(QUuid::createUuid())
{
}

CJNClip::~CJNClip() = default;

void CJNClip::getEngineObject(CNvProjClip** out) const { JNHandOutEngineObject(m_engine, out); }
void CJNClip::attachBase(CNvProjClip* clip) { JNAttachEngineObject(&m_engine, clip); }
void CJNClip::refreshTimingCache() {}
int32_t CJNClip::getIndex() const { return 0; }
int64_t CJNClip::getInPoint() const { return m_inPoint; }
int64_t CJNClip::getOutPoint() const { return m_outPoint; }
int64_t CJNClip::getTrimIn() const { return m_trimIn; }
int64_t CJNClip::getTrimOut() const { return m_trimOut; }
float CJNClip::getSpeed() const { return m_speed; }
bool CJNClip::isCurveSpeed() const { return false; }
bool CJNClip::isKeepAudioPitch() const { return m_keepAudioPitch; }
QString CJNClip::getCurvesSpeedString() const { return m_curveSpeedString; }
int64_t CJNClip::changeTrimInPoint(int64_t, bool) { return -1; }
int64_t CJNClip::changeTrimOutPoint(int64_t, bool) { return -1; }
bool CJNClip::moveTrimPoint(int64_t) { return false; }
void CJNClip::changeSpeed(double, bool) {}
bool CJNClip::changeCurvesVariableSpeed(const QString&, bool) { return false; }
int64_t CJNClip::getCurveSpeedSourcePosition(int64_t t) const { return t; }
int64_t CJNClip::getCurveSpeedTimelinePosition(int64_t source) const { return source; }
float CJNClip::getVolume() const { return m_volume; }
void CJNClip::setVolume(float) {}
int64_t CJNClip::getFadeInDuration() const { return m_fadeInDuration; }
int64_t CJNClip::getFadeOutDuration() const { return m_fadeOutDuration; }
void CJNClip::setFadeInDuration(int64_t) {}
void CJNClip::setFadeOutDuration(int64_t) {}
bool CJNClip::changeFilePath(const QString&, bool, bool) { return false; }
QString CJNClip::getAttachment(const QString&) const { return QString(); }
void CJNClip::setAttachment(const QString&, const QString&) {}
void CJNClip::removeAttachment(const QString&) {}
void CJNClip::refreshAttachedItem() {}

CJNVideoClip::CJNVideoClip(const QString& path, CJNTrack* track) : CJNClip(track, 0, path) { m_originalPath = path; }
CJNVideoClip::~CJNVideoClip() = default;
void CJNVideoClip::setEngineObject(CNvProjClip* clip) { attachBase(clip); }
void CJNVideoClip::getEngineObject(CNvProjVideoClip**) const {}
void CJNVideoClip::setEnableClipFreezeFrame(bool) {}
bool CJNVideoClip::isClipFreezeFrameEnabled() const { return m_freezeFrameEnabled; }
void CJNVideoClip::setFreezeFrameTrimPos(int64_t) {}
int64_t CJNVideoClip::getFreezeFrameTrimPos() const { return m_freezeFramePos; }
void CJNVideoClip::setBlendingMode(int32_t) {}
int32_t CJNVideoClip::getBlendingMode() const { return m_blendingMode; }
void CJNVideoClip::setExtraVideoRotation(int32_t) {}
int32_t CJNVideoClip::getExtraVideoRotation() const { return m_extraRotation; }
void CJNVideoClip::setMotionAnimationEnabled(bool) {}
bool CJNVideoClip::isMotionAnimationEnabled() const { return m_motionAnimationEnabled; }
void CJNVideoClip::setMotionMode(int32_t) {}
int32_t CJNVideoClip::getMotionMode() const { return m_motionMode; }
void CJNVideoClip::setMotionROI(const CNvRectF&, const CNvRectF&) {}
void CJNVideoClip::getMotionROI(CNvRectF*, CNvRectF*) const {}
void CJNVideoClip::setPositionerEnabled(bool) {}
bool CJNVideoClip::isPositionerEnabled() const { return m_positionerEnabled; }
void CJNVideoClip::setPositionerRawVideoFx(bool) {}
bool CJNVideoClip::isPositionerRawVideoFx() const { return m_rawRender; }
void CJNVideoClip::setCropParameters(const QPointF&, float) {}
CJNVideoClipFilter* CJNVideoClip::appendBuiltinFx(const QString&) { return nullptr; }
CJNVideoClipFilter* CJNVideoClip::appendPackagedFx(const QString&) { return nullptr; }
CJNVideoClipFilter* CJNVideoClip::appendRawBuiltinFx(const QString&) { return nullptr; }
CJNVideoClipFilter* CJNVideoClip::appendRawPackagedFx(const QString&) { return nullptr; }
int32_t CJNVideoClip::getFxCount() const { return 0; }
int32_t CJNVideoClip::getRawFxCount() const { return 0; }
CJNVideoClipFilter* CJNVideoClip::getFxByIndex(int32_t) const { return nullptr; }
CJNVideoClipFilter* CJNVideoClip::getRawFxByIndex(int32_t) const { return nullptr; }
bool CJNVideoClip::removeFx(int32_t) { return false; }
CJNVideoClipFilter* CJNVideoClip::getPositioner() { return nullptr; }

CJNAudioClip::CJNAudioClip(const QString& path, CJNTrack* track) : CJNClip(track, 1, path) {}
CJNAudioClip::~CJNAudioClip() = default;
void CJNAudioClip::setEngineObject(CNvProjClip* clip) { attachBase(clip); }
void CJNAudioClip::getEngineObject(CNvProjAudioClip**) const {}
CJNAudioClipFilter* CJNAudioClip::appendFx(const QString&) { return nullptr; }
int32_t CJNAudioClip::getFxCount() const { return 0; }
CJNAudioClipFilter* CJNAudioClip::getFxByIndex(int32_t) const { return nullptr; }
bool CJNAudioClip::removeFx(int32_t) { return false; }
