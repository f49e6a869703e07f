#pragma once
// CNvEngineTimelineDesc: the flat, validated record a project timeline fills and the streaming
// engine builds its own immutable copy from. Every add checks the track's invariants (clips ordered
// and never overlapping, transitions only between touching clips and inside them), so a reader of a
// description can rely on them without checking again.

#include "engine/foundation/nv_rational.h"
#include "engine/foundation/nv_types.h"
#include "engine/media/frames/nv_video_resolution.h"

#include <algorithm>
#include <cstdint>
#include <map>
#include <memory>
#include <vector>

class SNvClipCallback;
class SNvTrackCallback;
class SNvTimelineCallback;
class SNvTransitionCallback;
struct SNvEngineTransitionDesc;

struct SNvEngineClipDesc
{
    int32_t sourceKind = 0; // 0 media file, 1 nested timeline
    CNvString path;
    int32_t nestedTimelineId = -1;
    int32_t clipType = 0;   // 0 video file, 1 image, 2 audio, 3 nested timeline
    int32_t repeatMode = 0; // 0 once, 1 hold the start frame, 2 loop, −1 none given
    int64_t sequenceIn = 0;
    int64_t sequenceOut = 0;
    int64_t trimIn = 0;
    int64_t trimOut = 0;
    int32_t audioStreamIndex = -1;
    bool keepAudioPitch = false;
    bool loopAudio = false;
    bool reversed = false; // the trim range was given backwards; it is stored ordered
    SNvClipCallback* callback = nullptr;
    SNvEngineTransitionDesc* incomingTransition = nullptr;
    SNvEngineTransitionDesc* outgoingTransition = nullptr;
};

struct SNvEngineTransitionDesc
{
    SNvEngineClipDesc* fromClip = nullptr;
    SNvEngineClipDesc* toClip = nullptr;
    int64_t effectIn = 0;
    int64_t effectOut = 0;
    CNvString effectName;
    CNvStringList subEffectNames;
    SNvTransitionCallback* callback = nullptr;
};

// Clip and transition records are kept in blocks their description owns (a large timeline adds
// thousands of them per build): the tracks refer to them through owning-looking pointers that leave
// the freeing to the description.
struct SNvEngineDescRecordRelease
{
    template <typename T> void operator()(T*) const noexcept {}
};
using SNvEngineClipDescPtr = std::unique_ptr<SNvEngineClipDesc, SNvEngineDescRecordRelease>;
using SNvEngineTransitionDescPtr = std::unique_ptr<SNvEngineTransitionDesc, SNvEngineDescRecordRelease>;

// Records in blocks of growing size; addresses stay fixed for the store's life.
template <typename T> class CNvEngineDescRecordStore
{
public:
    T* Add(T&& record)
    {
        if (m_blocks.empty() || m_used == m_blockSize) {
            m_blockSize = m_blocks.empty() ? 16 : std::min<size_t>(m_blockSize * 2, 512);
            m_blocks.push_back(std::make_unique<T[]>(m_blockSize));
            m_used = 0;
        }
        T* slot = &m_blocks.back()[m_used++];
        *slot = std::move(record);
        return slot;
    }

private:
    std::vector<std::unique_ptr<T[]>> m_blocks;
    size_t m_blockSize = 0;
    size_t m_used = 0;
};

struct SNvEngineTrackDesc
{
    int32_t index = 0;
    std::map<int64_t, SNvEngineClipDescPtr> clips; // by sequence in
    std::vector<SNvEngineTransitionDescPtr> transitions;
    SNvTrackCallback* callback = nullptr; // video tracks only
};

class CNvEngineTimelineDesc
{
public:
    CNvEngineTimelineDesc(const SNvVideoResolution& resolution, const SNvRational& frameRate,
                          int32_t aspectRatioFlag, int32_t sampleRate, int32_t channelCount,
                          SNvTimelineCallback* timelineCallback);
    ~CNvEngineTimelineDesc();
    CNvEngineTimelineDesc(const CNvEngineTimelineDesc&) = delete;
    CNvEngineTimelineDesc& operator=(const CNvEngineTimelineDesc&) = delete;

    int32_t AddTrack(SNvTrackCallback* trackCallback);
    int32_t AddAudioTrack();

    bool AddClipToTrack(int32_t track, const CNvString& path, int64_t sequenceIn, int64_t sequenceOut,
                        int64_t trimIn, int64_t trimOut, bool keepAudioPitch, SNvClipCallback* callback,
                        int32_t repeatMode);
    bool AddImageClipToTrack(int32_t track, const CNvString& path, int64_t sequenceIn, int64_t sequenceOut,
                             SNvClipCallback* callback);
    bool AddTimelineClipToTrack(int32_t track, int32_t nestedTimelineId, int64_t sequenceIn,
                                int64_t sequenceOut, int64_t trimIn, int64_t trimOut, bool keepAudioPitch,
                                SNvClipCallback* callback, int32_t repeatMode);
    bool AddClipToAudioTrack(int32_t track, const CNvString& path, int64_t sequenceIn, int64_t sequenceOut,
                             int64_t trimIn, int64_t trimOut, int32_t audioStreamIndex, bool keepAudioPitch,
                             bool loopAudio, SNvClipCallback* callback);
    bool AddTimelineClipToAudioTrack(int32_t track, int32_t nestedTimelineId, int64_t sequenceIn,
                                     int64_t sequenceOut, int64_t trimIn, int64_t trimOut,
                                     int32_t audioStreamIndex, bool keepAudioPitch, bool loopAudio,
                                     SNvClipCallback* callback);

    bool AddTransitionToTrack(int32_t track, int64_t fromSequenceIn, int64_t effectIn, int64_t effectOut,
                              const CNvString& effectName, SNvTransitionCallback* callback,
                              const CNvStringList& subEffectNames);
    bool AddTransitionToAudioTrack(int32_t track, int64_t fromSequenceIn, int64_t effectIn, int64_t effectOut,
                                   const CNvString& effectName, SNvTransitionCallback* callback);

    // True when no clip of the audio track overlaps [start, start + duration).
    bool IsAudioTrackRangeFree(int32_t track, int64_t start, int64_t duration) const;

    // Callback objects made for one build (crossfades, sticker sounds, theme music) are handed in
    // counted: the engine timeline built from this description keeps them alive for as long as it
    // lives, so a rebuild or a track removal on the project side never frees a callback a live
    // engine copy still calls.
    void HoldCallbackOwner(std::shared_ptr<void> owner);
    const std::vector<std::shared_ptr<void>>& CallbackOwners() const { return m_callbackOwners; }

    const SNvVideoResolution& VideoResolution() const { return m_videoResolution; }
    const SNvRational& FrameRate() const { return m_frameRate; }
    int32_t AspectRatioFlag() const { return m_aspectRatioFlag; }
    int32_t SampleRate() const { return m_sampleRate; }
    int32_t ChannelCount() const { return m_channelCount; }
    SNvTimelineCallback* TimelineCallback() const { return m_timelineCallback; }
    const std::vector<std::unique_ptr<SNvEngineTrackDesc>>& VideoTracks() const { return m_videoTracks; }
    const std::vector<std::unique_ptr<SNvEngineTrackDesc>>& AudioTracks() const { return m_audioTracks; }
    const CNvString& ReferenceMediaPath() const { return m_referenceMediaPath; }
    void SetReferenceMediaPath(const CNvString& path) { m_referenceMediaPath = path; }

private:
    static SNvEngineTrackDesc* TrackAt(std::vector<std::unique_ptr<SNvEngineTrackDesc>>& tracks,
                                       int32_t index);
    bool AddClip(SNvEngineTrackDesc* track, SNvEngineClipDesc&& clip, bool mayReverse);
    bool AddTransition(SNvEngineTrackDesc* track, int64_t fromSequenceIn, int64_t effectIn, int64_t effectOut,
                       const CNvString& effectName, SNvTransitionCallback* callback,
                       const CNvStringList& subEffectNames);

    // Declared first, so destroyed last: the tracks point into them.
    CNvEngineDescRecordStore<SNvEngineClipDesc> m_clipStore;
    CNvEngineDescRecordStore<SNvEngineTransitionDesc> m_transitionStore;
    SNvVideoResolution m_videoResolution;
    SNvRational m_frameRate;
    int32_t m_aspectRatioFlag;
    int32_t m_sampleRate;
    int32_t m_channelCount;
    SNvTimelineCallback* m_timelineCallback;
    std::vector<std::unique_ptr<SNvEngineTrackDesc>> m_videoTracks;
    std::vector<std::unique_ptr<SNvEngineTrackDesc>> m_audioTracks;
    CNvString m_referenceMediaPath;
    std::vector<std::shared_ptr<void>> m_callbackOwners;
};
