#pragma once
// CNvEngineTimeline: the engine's immutable copy of a timeline, built once from an engine timeline
// description and shared by reference between the engine's threads. Each description track becomes
// an A/B pair of engine tracks, so the two clips of a transition sit on different tracks, and the
// timeline is cut into stream-time segments listing the clips active in each interval. Queries need
// no lock: nothing but the current position changes after the build.

#include "engine/effects/nv_effect_context.h"
#include "engine/effects/nv_effect_settings.h"
#include "engine/foundation/nv_com_ptr.h"
#include "engine/foundation/nv_rational.h"
#include "engine/foundation/nv_types.h"
#include "engine/media/frames/nv_video_resolution.h"
#include "engine/project/descriptions/nv_engine_sizing.h"
#include "engine/project/nv_app_fx_instance.h"
#include "engine/project/nv_audio_resolution.h"

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <shared_mutex>
#include <vector>

class CNvAppFxInstance;
class CNvEngineTimelineDesc;
class INvEffectDescriptor;
class INvEffectSettings;
class CNvEngineTrack;
class CNvEngineTransition;
class SNvClipCallback;
class SNvTrackCallback;
class SNvTimelineCallback;
class SNvTransitionCallback;
struct SNvEngineTrackDesc;

class CNvEngineClip
{
public:
    // The source position shown at stream time t (µs): freeze frame, curve speed, linear ramp or
    // constant speed, mirrored for a reversed clip.
    int64_t GetSourcePosition(int64_t t) const;
    bool IsFreezeFrame() const;
    bool IsCurveSpeed() const { return curveSpeed; }
    bool IsSpeedChanged() const { return speedChanged; }
    bool IsReversed() const { return reversed; }
    bool KeepsAudioPitch() const { return keepAudioPitch; }
    bool LoopsAudio() const { return loopAudio; }
    double GetSpeed() const { return speed; }
    int32_t GetAudioStreamIndex() const { return audioStreamIndex; }
    bool IsOnEffectMediaTrack() const;

    CNvEngineTrack* track = nullptr;
    CNvString path;
    int32_t clipType = 0;
    int32_t sourceKind = 0;
    int32_t nestedTimelineId = -1;
    int32_t repeatMode = 0;
    int64_t sequenceIn = 0;
    int64_t sequenceOut = 0;
    int64_t trimIn = 0;
    int64_t trimOut = 0;
    int64_t effectiveIn = 0;
    int64_t effectiveOut = 0;
    int32_t audioStreamIndex = -1;
    SNvClipCallback* callback = nullptr;
    CNvEngineTransition* incomingTransition = nullptr;
    CNvEngineTransition* outgoingTransition = nullptr;
    bool reversed = false;
    bool speedChanged = false;
    bool keepAudioPitch = false;
    bool loopAudio = false;
    bool linearRamp = false;
    bool curveSpeed = false;
    double speed = 1.0;
    double rampStartSpeed = 1.0;
    double rampSlope = 0.0; // speed change per microsecond
};

class CNvEngineTransition
{
public:
    CNvEngineClip* fromClip = nullptr;
    CNvEngineClip* toClip = nullptr;
    int64_t effectIn = 0;
    int64_t effectOut = 0;
    CNvString effectName;
    CNvComPtr<INvEffectContext> effect;
    CNvStringList subEffectNames;
    std::vector<CNvComPtr<INvEffectContext>> subEffects;
    SNvTransitionCallback* callback = nullptr;

    bool Spans(int64_t t) const { return effectIn <= t && t < effectOut; }
};

class CNvEngineTrack
{
public:
    int32_t index = 0;
    SNvTrackCallback* callback = nullptr;
    bool effectMedia = false;
    CNvEngineClip* owningClip = nullptr;
    int64_t effectId = -1;
    int32_t mediaIndex = -1;
    int32_t ownerKind = 0;
    std::map<int64_t, std::unique_ptr<CNvEngineClip>> clips; // by effective in
    std::vector<std::unique_ptr<CNvEngineTransition>> transitions;
};

struct SNvEngineSegment
{
    int64_t start = 0;
    int64_t end = 0;
    std::vector<CNvEngineClip*> clips;
    bool cover = false;
};

// One effect the engine prepares before playing (see CNvEngineTimeline::CollectVideoEffects).
struct SNvEngineEffectEntry
{
    CNvString effectName;
    uint8_t kind = 0; // 1 for the main effect of a transition
    CNvComPtr<INvEffectContext> context;
    CNvComPtr<INvEffectSettings> settings;
    CNvComPtr<CNvAppFxInstance> instance;
};

struct SNvEngineEffectCollection
{
    std::set<CNvString> names;
    std::vector<SNvEngineEffectEntry> entries;
};

class CNvEngineTimeline
{
public:
    // A new timeline holding one reference, or null for a null description.
    static CNvEngineTimeline* Create(const CNvEngineTimelineDesc* description,
                                     const SNvAudioDeviceCapabilities* audioDevice = nullptr);

    int32_t AddRef() { return m_refCount.fetch_add(1, std::memory_order_relaxed) + 1; }
    int32_t Release();

    int64_t GetCurrentPosition() const;
    void SetCurrentPosition(int64_t streamTime);

    void GetVideoClipsAt(int64_t t, std::vector<CNvEngineClip*>* clips, bool* cover = nullptr) const;
    void GetAudioClipsAt(int64_t t, std::vector<CNvEngineClip*>* clips) const;
    int64_t GetNextVideoSegment(int64_t t, std::vector<CNvEngineClip*>* clips) const;
    int64_t GetNextAudioSegment(int64_t t, std::vector<CNvEngineClip*>* clips) const;
    CNvEngineClip* FindClipInVideoTrack(int32_t trackIndex, int64_t t) const;
    CNvEngineTrack* GetVideoTrack(int32_t index) const;
    CNvEngineClip* FindClipByPath(const CNvString& path, bool video) const;
    // Hands the video side's effect contexts to `function` (timeline effects first, then per video
    // track its clips' video and audio effects, its own effects and its transitions' sub-effects)
    // and clears the audio side's and every transition's main context directly.
    // Adds every video effect in the order the engine applies them: per video track its track
    // effects and, per clip, the incoming transition (main effect, then sub-effects) and the clip's
    // video effects; then the timeline effects. Effects whose settings their owner refuses to fill
    // are left out.
    void CollectVideoEffects(SNvEngineEffectCollection* collection) const;
    void ForEachEffectContext(const std::function<void(INvEffectContext*)>& function) const;

    int32_t AspectRatioFlag() const { return m_aspectRatioFlag; }
    SNvTimelineCallback* TimelineCallback() const { return m_timelineCallback; }
    int64_t VideoEnd() const { return m_videoEnd; }
    int64_t AudioEnd() const { return m_audioEnd; }
    int64_t Duration() const { return m_duration; }
    const SNvVideoResolution& VideoResolution() const { return m_videoResolution; }
    const SNvRational& FrameRate() const { return m_frameRate; }
    const SNvAudioResolution& DeviceAudioFormat() const { return m_deviceAudioFormat; }
    const SNvAudioResolution& TimelineAudioFormat() const { return m_timelineAudioFormat; }
    const CNvString& ReferenceMediaPath() const { return m_referenceMediaPath; }
    const std::vector<std::unique_ptr<CNvEngineTrack>>& VideoTracks() const { return m_videoTracks; }
    const std::vector<std::unique_ptr<CNvEngineTrack>>& AudioTracks() const { return m_audioTracks; }
    const std::map<int64_t, SNvEngineSegment>& VideoSegments() const { return m_videoSegments; }
    const std::map<int64_t, SNvEngineSegment>& AudioSegments() const { return m_audioSegments; }
    int32_t EngineTimelineId() const { return m_engineTimelineId; }
    void SetEngineTimelineId(int32_t id) { m_engineTimelineId = id; }

private:
    CNvEngineTimeline() = default;
    ~CNvEngineTimeline();
    void Build(const CNvEngineTimelineDesc& description, const SNvAudioDeviceCapabilities* audioDevice);
    void AddClipEffectMediaTracks(std::vector<std::unique_ptr<CNvEngineTrack>>* mediaTracks);
    template <typename Callback>
    void AddOwnerEffectMediaTracks(Callback* callback,
                                   std::vector<std::unique_ptr<CNvEngineTrack>>* mediaTracks);
    static int64_t FillTrackPair(const SNvEngineTrackDesc& source, CNvEngineTrack* a, CNvEngineTrack* b);
    static void BuildSegments(const std::vector<std::unique_ptr<CNvEngineTrack>>& tracks, bool withCover,
                              std::map<int64_t, SNvEngineSegment>* segments);
    static bool IsCovered(const std::vector<CNvEngineClip*>& clips, int64_t start);
    void ChooseAudioFormats(const SNvAudioDeviceCapabilities* audioDevice);
    static void ClipsAt(const std::map<int64_t, SNvEngineSegment>& segments, int64_t t,
                        std::vector<CNvEngineClip*>* clips, bool* cover);
    static int64_t NextSegment(const std::map<int64_t, SNvEngineSegment>& segments, int64_t t,
                               std::vector<CNvEngineClip*>* clips);

    int32_t m_aspectRatioFlag = 1;
    SNvTimelineCallback* m_timelineCallback = nullptr;
    int64_t m_videoEnd = 0;
    int64_t m_audioEnd = 0;
    int64_t m_duration = 0;
    SNvVideoResolution m_videoResolution{1280, 720, 1, 1, 1, 1, 0};
    SNvRational m_frameRate{25, 1};
    SNvAudioResolution m_deviceAudioFormat{44100, 1, 2};
    SNvAudioResolution m_timelineAudioFormat{44100, 1, 2};
    CNvString m_referenceMediaPath;
    std::vector<std::unique_ptr<CNvEngineTrack>> m_videoTracks;
    std::vector<std::unique_ptr<CNvEngineTrack>> m_audioTracks;
    std::map<int64_t, SNvEngineSegment> m_videoSegments;
    std::map<int64_t, SNvEngineSegment> m_audioSegments;
    mutable std::shared_mutex m_positionLock;
    int64_t m_currentPosition = 0;
    int32_t m_engineTimelineId = -1;
    std::atomic<int32_t> m_refCount{1};
    // Callback objects made for this copy's build; kept alive while the copy lives.
    std::vector<std::shared_ptr<void>> m_callbackOwners;
};
