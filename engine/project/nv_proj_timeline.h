#pragma once
// CNvProjTimeline: the root of one edited project: the output format, the ordered video and audio
// tracks, the effects lying on the timeline itself (timeline video effects and the theme's
// captions) and the duration. The application edits it on the GUI thread; the engine's threads
// read its own effects through SNvTimelineCallback. The two timeline effect lists and their id maps
// are guarded by the effect-list mutex; what the engine reads without it (tracks, format,
// duration, theme effects) changes only in edits that first drop the engine's copy of the timeline.

#include "engine/foundation/nv_com_ptr.h"
#include "engine/foundation/nv_rational.h"
#include "engine/media/frames/nv_video_frame.h"
#include "engine/media/frames/nv_video_resolution.h"
#include "engine/project/nv_audio_resolution.h"
#include "engine/project/nv_in_point_list.h"
#include "engine/project/nv_proj_object.h"
#include "engine/project/nv_proj_timeline_filter.h"
#include "engine/project/nv_proj_track.h"
#include "engine/project/nv_timeline_callback.h"

#include <atomic>
#include <memory>
#include <vector>
#include <mutex>

class CNvThemeDesc;
class CNvEngineTimelineDesc;
class CNvAudioClipCallbackForThemeMusicTrack;

// Creation flags of a timeline.
enum ENvTimelineCreationFlag : int32_t
{
    NV_TIMELINE_FLAG_AUDIO_COUNTS_TOWARD_DURATION = 0x01,
    NV_TIMELINE_FLAG_CROSSFADE = 0x02,
};

class CNvProjTimeline : public CNvProjObject, public SNvTimelineCallback
{
public:
    CNvProjTimeline(const SNvVideoResolution& videoResolution, const SNvRational& fps,
                    const SNvAudioResolution& audioResolution, CNvProjContext* context, int32_t creationFlags);

    void Detach(CNvStreamingContext* streamingContext) override;

    CNvStreamingContext* GetStreamingContext() const { return m_streamingContext; }
    void SetStreamingContext(CNvStreamingContext* streamingContext) { m_streamingContext = streamingContext; }

    const SNvVideoResolution& GetVideoResolution() const { return m_videoResolution; }
    int32_t GetAspectClass() const { return m_aspectClass; }
    const SNvRational& GetFps() const { return m_fps; }
    const SNvAudioResolution& GetAudioResolution() const { return m_audioResolution; }
    int32_t GetCreationFlags() const { return m_creationFlags; }

    // Tracks. Every change first drops the engine's copy of the timeline.
    int32_t AppendVideoTrack(CNvProjVideoTrack** track);
    int32_t AppendAudioTrack(CNvProjAudioTrack** track);
    // The index is clamped to the current count (compared unsigned).
    int32_t InsertVideoTrack(int32_t index, CNvProjVideoTrack** track);
    int32_t InsertAudioTrack(int32_t index, CNvProjAudioTrack** track);
    bool RemoveVideoTrack(int32_t index);
    bool RemoveAudioTrack(int32_t index);
    CNvProjVideoTrack* GetVideoTrackByIndex(int32_t index) const;
    CNvProjAudioTrack* GetAudioTrackByIndex(int32_t index) const;
    int32_t GetVideoTrackCount() const { return m_videoTracks.size(); }
    int32_t GetAudioTrackCount() const { return m_audioTracks.size(); }

    // Duration.
    int64_t GetDuration() const { return m_duration; }
    int64_t GetMainVideoLength() const { return m_mainVideoLength; }
    // Called by a track whenever its length changes (type 0 video, 1 audio).
    void OnTrackLengthChanged(int32_t trackType, int32_t trackIndex, int64_t length);
    void RecomputeDuration();

    // Picture size; the same size succeeds at once without dropping the engine's copy.
    bool ChangeVideoSize(int32_t width, int32_t height, bool keepThemeCaptionEdits);
    // Frame rate, for a timeline being set up (its first media decides it). Positions stay in
    // microseconds; the engine's copy is dropped and rebuilt at the new rate. A rate of no frames or
    // above 240 a second is refused; the same rate succeeds at once.
    bool ChangeFrameRate(const SNvRational& fps);

    // Themes: the description of an installed theme for this timeline's aspect class (a reference
    // for the caller), or null.
    CNvThemeDesc* LoadThemePackage(const CNvString& themePackageId) const;
    const CNvString& GetThemePackageId() const { return m_themePackageId; }
    // Dresses the timeline in an installed theme; an empty id takes the current theme off. With
    // `keepCaptionEdits` the theme captions get the text and style the user last gave them.
    bool ApplyTheme(const CNvString& themePackageId, bool keepCaptionEdits);
    void RemoveTheme();
    // Remembers the user's text and style of the theme title and trailer captions.
    void SaveThemeCaptionEdits();

    // Fills an engine description made from this timeline's format: the video tracks (each with
    // its reserved audio entries), the audio tracks, the theme music, and the ranged effects.
    void BuildEngineTimelineDesc(CNvEngineTimelineDesc* description);
    const std::vector<std::shared_ptr<CNvAudioClipCallbackForThemeMusicTrack>>& ThemeMusicCallbacks() const
    {
        return m_themeMusicCallbacks;
    }

    // Timeline video effects.
    bool AddBuiltinTimelineVideoFx(int64_t inPoint, int64_t duration, const CNvString& appFxName,
                                   CNvProjTimelineVideoFx** fx);
    bool AddPackagedTimelineVideoFx(int64_t inPoint, int64_t duration, const CNvString& packageId,
                                    CNvProjTimelineVideoFx** fx);
    // The next timeline video effect in in-point order, or null.
    CNvProjTimelineVideoFx* RemoveTimelineVideoFx(CNvProjTimelineVideoFx* fx);
    CNvProjTimelineVideoFx* GetFirstTimelineVideoFx() const;
    CNvProjTimelineVideoFx* GetNextTimelineVideoFx(CNvProjTimelineVideoFx* fx) const;

    // Timeline captions (the theme's title and trailer captions).
    bool AddTimelineCaption(const CNvString& text, int64_t inPoint, int64_t duration, int32_t themeRole,
                            CNvProjTimelineCaption** caption);
    CNvProjTimelineCaption* GetFirstTimelineCaption() const;
    CNvProjTimelineCaption* GetNextTimelineCaption(CNvProjTimelineCaption* caption) const;
    void ShiftThemeTrailerCaption(int64_t delta);
    // The timeline captions follow an edit of the main video track.
    void RippleInsert(int64_t position, int64_t length);
    void RippleRemove(int64_t position, int64_t length);

    // The gain that fades the timeline's audio out at its end; the end fade is empty, so 1.
    float GetEndFadeFactor(int64_t position) const { return 1.0f; }

    // SNvTimelineCallback, for the engine's threads.
    void GetFxIds(CNvVector<int64_t>* ids) override;
    bool GetFxDescription(int64_t effectId, SNvFxDescription* description) override;
    bool FillFxSettings(int64_t effectId, INvEffectSettings* settings) override;
    int64_t GetCachedFrame(int64_t* secondKey, int64_t* time, INvVideoFrame** frame) override;
    void SetCachedFrame(int64_t firstKey, INvVideoFrame* frame) override;

    // For the timeline's effect objects: the mutex that guards the effect lists and their ranges.
    std::mutex& FxMutex() const { return m_fxMutex; }

protected:
    ~CNvProjTimeline() override;

private:
    struct SRangedEffect
    {
        CNvComPtr<CNvAppFxInstance> instance;
        int64_t inPoint = 0;
        int64_t outPoint = 0;
    };

    using FilterList = CNvInPointList<CNvProjTimelineFilter>;

    template <typename Track> int32_t InsertTrack(CNvVector<CNvComPtr<Track>>* tracks, int32_t index, Track** out);
    template <typename Track> bool RemoveTrack(CNvVector<CNvComPtr<Track>>* tracks, int32_t index);
    void AddThemeMusicToEngineTimelineDesc(CNvEngineTimelineDesc* description);
    void RestoreThemeCaptionEdits();
    void RefreshTheme(bool keepCaptionEdits);
    void ApplyThemeToNewVideoTrack(CNvProjVideoTrack* track);
    void ClearThemeMusicCallbacks();
    bool AddTimelineVideoFx(int64_t inPoint, int64_t duration, CNvAppFxInstance* instance, bool packaged,
                            const CNvString& packageId, CNvProjTimelineVideoFx** fx);
    void ResetFrameCache();

    CNvStreamingContext* m_streamingContext = nullptr;
    SNvVideoResolution m_videoResolution;
    int32_t m_aspectClass = 1;
    SNvRational m_fps;
    SNvAudioResolution m_audioResolution;
    int32_t m_audioTracksPerVideoTrack = 1;
    CNvString m_themePackageId;
    struct SSavedThemeCaption
    {
        CNvString text;
        float fontSize = 0;
        CNvString fontFamily;
        float textColor[4] = {0, 0, 0, 0};
        bool saved = false;
    };
    SSavedThemeCaption m_savedTitleCaption;
    SSavedThemeCaption m_savedTrailerCaption;
    int64_t m_duration = 0;
    int64_t m_mainVideoLength = 0;
    CNvVector<CNvComPtr<CNvProjVideoTrack>> m_videoTracks;
    CNvVector<CNvComPtr<CNvProjAudioTrack>> m_audioTracks;

    int64_t m_nextEffectId = 0;
    int64_t m_nextSequenceNumber = 0;
    mutable std::mutex m_fxMutex;
    // Guarded by m_fxMutex.
    FilterList m_videoFxList;
    CNvMap<int64_t, CNvProjTimelineVideoFx*> m_videoFxMap;
    FilterList m_captionList;
    CNvMap<int64_t, CNvProjTimelineCaption*> m_captionMap;
    // No caption is marked (an id of 0 would mark whichever caption got the first id).
    int64_t m_markedCaptionId = -1;

    // Changed only after the engine's copy was dropped.
    CNvVector<SRangedEffect> m_rangedEffects;
    CNvVector<CNvComPtr<CNvAppFxInstance>> m_themeTimelineEffects;
    CNvComPtr<CNvAppFxInstance> m_themeEnding;
    // Made by each engine description build; shared with the engine copies built from it.
    std::vector<std::shared_ptr<CNvAudioClipCallbackForThemeMusicTrack>> m_themeMusicCallbacks;

    std::mutex m_frameCacheMutex;
    int64_t m_cachedFirstKey = -1;
    int64_t m_cachedSecondKey = -1;
    int64_t m_cachedTime = NV_NO_TIME;
    CNvComPtr<INvVideoFrame> m_cachedFrame;

    const int32_t m_creationFlags;
};
