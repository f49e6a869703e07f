#include "engine/project/nv_proj_track.h"

#include "engine/project/nv_proj_timeline.h"

CNvProjTrack::CNvProjTrack(CNvProjTimeline* timeline, CNvProjContext* context, int32_t trackType,
                           int32_t trackIndex)
    : CNvProjObject(context, trackType == NV_TRACK_TYPE_VIDEO ? NV_PROJ_OBJECT_VIDEO_TRACK : NV_PROJ_OBJECT_AUDIO_TRACK),
      m_timeline(timeline), m_trackType(trackType), m_trackIndex(trackIndex)
{
}

CNvProjTrack::~CNvProjTrack() = default;

void CNvProjTrack::Detach(CNvStreamingContext* streamingContext)
{
    m_timeline = nullptr;
    CNvProjObject::Detach(streamingContext);
}

void CNvProjTrack::SetTrackLength(int64_t length)
{
    if (IsDetached() || length == m_trackLength)
        return;
    m_trackLength = length;
    if (m_timeline)
        m_timeline->OnTrackLengthChanged(m_trackType, m_trackIndex, length);
}

CNvProjVideoTrack::CNvProjVideoTrack(CNvProjTimeline* timeline, CNvProjContext* context, int32_t trackIndex)
    : CNvProjTrack(timeline, context, NV_TRACK_TYPE_VIDEO, trackIndex)
{
}

CNvProjVideoTrack::~CNvProjVideoTrack() = default;

CNvProjAudioTrack::CNvProjAudioTrack(CNvProjTimeline* timeline, CNvProjContext* context, int32_t trackIndex)
    : CNvProjTrack(timeline, context, NV_TRACK_TYPE_AUDIO, trackIndex)
{
}

CNvProjAudioTrack::~CNvProjAudioTrack() = default;
