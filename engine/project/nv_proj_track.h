#pragma once
// CNvProjTrack: one row of a project timeline, the common base of CNvProjVideoTrack and
// CNvProjAudioTrack. It knows its timeline, its type and its index among the timeline's tracks of
// that type (kept by the timeline), and reports every change of its length to the timeline. Its
// effect-list mutex guards the ranges of the track's effect objects.

#include "engine/project/nv_proj_object.h"

#include <mutex>

enum ENvTrackType : int32_t
{
    NV_TRACK_TYPE_VIDEO = 0,
    NV_TRACK_TYPE_AUDIO = 1,
};

class CNvProjTrack : public CNvProjObject
{
public:
    // Leaves the model and forgets the timeline.
    void Detach(CNvStreamingContext* streamingContext) override;

    CNvProjTimeline* GetTimeline() const { return m_timeline; }
    int32_t GetTrackType() const { return m_trackType; }
    int32_t GetTrackIndex() const { return m_trackIndex; }
    // Kept by the timeline.
    void SetTrackIndex(int32_t index) { m_trackIndex = index; }

    int64_t GetTrackLength() const { return m_trackLength; }
    // Stores a new length and reports a change to the timeline (nothing when detached).
    void SetTrackLength(int64_t length);

    std::mutex& FxMutex() const { return m_fxMutex; }

protected:
    CNvProjTrack(CNvProjTimeline* timeline, CNvProjContext* context, int32_t trackType, int32_t trackIndex);
    ~CNvProjTrack() override;

private:
    CNvProjTimeline* m_timeline;
    const int32_t m_trackType;
    int32_t m_trackIndex;
    int64_t m_trackLength = 0;
    mutable std::mutex m_fxMutex;
};

class CNvProjVideoTrack : public CNvProjTrack
{
public:
    CNvProjVideoTrack(CNvProjTimeline* timeline, CNvProjContext* context, int32_t trackIndex);

protected:
    ~CNvProjVideoTrack() override;
};

class CNvProjAudioTrack : public CNvProjTrack
{
public:
    CNvProjAudioTrack(CNvProjTimeline* timeline, CNvProjContext* context, int32_t trackIndex);

protected:
    ~CNvProjAudioTrack() override;
};
