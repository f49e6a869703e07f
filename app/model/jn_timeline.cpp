#include "app/model/jn_timeline.h"

#include "app/model/jn_track.h"
#include "app/model/jn_wrapper.h"
#include "engine/project/nv_proj_timeline.h"

CJNTimeline::CJNTimeline(const SNvVideoResolution& videoResolution, const SNvRational& fps,
                         const SNvAudioResolution& audioResolution, int32_t flags)
    : m_videoResolution(videoResolution), m_fps(fps), m_audioResolution(audioResolution), m_flags(flags)
{
}
CJNTimeline::~CJNTimeline() = default;
void CJNTimeline::setEngineObject(CNvProjTimeline* timeline) { JNAttachEngineObject(&m_engine, timeline); }
void CJNTimeline::getEngineObject(CNvProjTimeline** out) const { JNHandOutEngineObject(m_engine, out); }
CJNVideoTrack* CJNTimeline::appendVideoTrack() { return nullptr; }
CJNAudioTrack* CJNTimeline::appendAudioTrack() { return nullptr; }
CJNVideoTrack* CJNTimeline::insertVideoTrack(uint32_t) { return nullptr; }
CJNAudioTrack* CJNTimeline::insertAudioTrack(uint32_t) { return nullptr; }
bool CJNTimeline::removeVideoTrack(uint32_t) { return false; }
bool CJNTimeline::removeAudioTrack(uint32_t) { return false; }
int64_t CJNTimeline::videoTrackCount() const { return m_videoTracks.size(); }
int64_t CJNTimeline::audioTrackCount() const { return m_audioTracks.size(); }
CJNVideoTrack* CJNTimeline::getVideoTrackByIndex(uint32_t) const { return nullptr; }
CJNAudioTrack* CJNTimeline::getAudioTrackByIndex(uint32_t) const { return nullptr; }
bool CJNTimeline::changeVideoSize(int32_t, int32_t, int32_t) { return false; }
int64_t CJNTimeline::getDuration() const { return 0; }
CJNTimelineFilter* CJNTimeline::addBuiltinTimelineVideoFx(int64_t, int64_t, const QString&) { return nullptr; }
CJNTimelineFilter* CJNTimeline::addPackagedTimelineVideoFx(int64_t, int64_t, const QString&) { return nullptr; }
CJNTimelineFilter* CJNTimeline::firstTimelineFilter() const { return nullptr; }
CJNTimelineFilter* CJNTimeline::nextTimelineFilter(CJNTimelineFilter*) const { return nullptr; }
CJNTimelineFilter* CJNTimeline::removeTimelineFilter(CJNTimelineFilter*) { return nullptr; }
void CJNTimeline::getTimelineFilters(QVector<CJNTimelineFilter*>& filters) const { filters.clear(); }
void CJNTimeline::setPreviewMode(bool on) { m_previewMode = on; }
void CJNTimeline::clearPreviewItems() {}
void CJNTimeline::beginTransitionPreview() {}
void CJNTimeline::setSavedTransitionId(const QString& id) { m_savedTransitionId = id; }
bool CJNTimeline::moveClipToTrack(CJNVideoTrack*, uint32_t, CJNVideoTrack*, uint32_t, bool) { return false; }
bool CJNTimeline::moveClipToTrackAtTime(CJNTrack*, uint32_t, CJNTrack*, int64_t, bool, bool, bool) { return false; }
bool CJNTimeline::moveClipWithAttachedItem(CJNClip*, CJNTrack*, CJNClip*, CJNTrack*, bool) { return false; }
bool CJNTimeline::moveCaptionToTrack(CJNTrackCaption*, CJNVideoTrack*, CJNVideoTrack*, int64_t) { return false; }
bool CJNTimeline::moveCompoundCaptionToTrack(CJNTrackCompoundCaption*, CJNVideoTrack*, CJNVideoTrack*, int64_t) { return false; }
bool CJNTimeline::moveStickerToTrack(CJNTrackSticker*, CJNVideoTrack*, CJNVideoTrack*, int64_t) { return false; }
void CJNTimeline::restorePreviewedTransition() {}
int32_t CJNTimeline::indexOfVideoTrack(const CJNTrack*) const { return -1; }
int32_t CJNTimeline::indexOfAudioTrack(const CJNTrack*) const { return -1; }
