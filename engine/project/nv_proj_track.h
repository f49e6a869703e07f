#pragma once
// CNvProjTrack: one row of a project timeline, the common base of CNvProjVideoTrack and
// CNvProjAudioTrack: an ordered sequence of clips without overlaps, the transitions at the cuts
// between touching clips, a stereo gain and the track's effect lists. All clip editing happens here:
// placing, inserting, removing, splitting, moving and trimming, with the ripple rules for the
// neighbouring clips, the transitions and the timeline's own items. Every edit is checked in full
// before anything changes, so a refused edit leaves the track as it was. Edits run on the GUI
// thread; the engine's threads read the gains (under the gain lock) and the effect lists (under the
// effect-list mutex) through the callbacks.

#include "engine/foundation/nv_com_ptr.h"
#include "engine/project/nv_proj_object.h"
#include "engine/project/nv_proj_track_filter.h"
#include "engine/project/nv_track_callback.h"

#include <map>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <vector>

struct SNvAVFileInfo;

class CNvProjClip;
class CNvProjTransition;
class CNvProjVideoClip;
class CNvProjVideoTransition;
class CNvProjAudioTransition;
class CNvThemeDesc;
class CNvProjTrackAnimatedSticker;
class CNvProjTrackCaption;
class CNvProjTrackCompoundCaption;
class CNvEngineTimelineDesc;
class SNvClipCallback;
class CNvAudioTransitionCallbackForVideoTrack;
class CNvAudioClipCallbackForTrackAnimatedSticker;

enum ENvTrackType : int32_t
{
    NV_TRACK_TYPE_VIDEO = 0,
    NV_TRACK_TYPE_AUDIO = 1,
};

// The streaming context's creation flag that turns default transitions off.
constexpr int32_t NV_CONTEXT_FLAG_NO_DEFAULT_TRANSITIONS = 0x20000;

class CNvProjTrack : public CNvProjObject, public SNvTrackCallback
{
public:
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

    // Placement and insertion: the new clip's index or −1; *clip receives a reference.
    int32_t AddClipAt(const CNvString& path, int64_t inPoint, int64_t trimIn, int64_t trimOut,
                      CNvProjClip** clip);
    int32_t AddClipFileAt(const CNvString& path, int64_t inPoint, CNvProjClip** clip);
    int32_t AddClipFileAtWithSpeed(const CNvString& path, int64_t inPoint, double speed, bool keepAudioPitch,
                                   CNvProjClip** clip);
    int32_t InsertClip(const CNvString& path, int32_t index, CNvProjClip** clip);
    int32_t InsertClipTrimmed(const CNvString& path, int64_t trimIn, int64_t trimOut, int32_t index,
                              CNvProjClip** clip);
    int32_t AppendClip(const CNvString& path, CNvProjClip** clip);
    int32_t AppendClipTrimmed(const CNvString& path, int64_t trimIn, int64_t trimOut, CNvProjClip** clip);
    int32_t InsertClipUnchecked(const CNvString& path, int32_t index, CNvProjClip** clip);
    int32_t InsertClipTrimmedUnchecked(const CNvString& path, int64_t trimIn, int64_t trimOut, int32_t index,
                                       CNvProjClip** clip);

    bool RemoveClip(int32_t index, bool keepSpace);
    bool SplitClip(int32_t index, int64_t position);
    bool ClearRange(int64_t start, int64_t end, bool keepSpace);
    bool MoveClip(int32_t from, int32_t to);
    bool MoveClipToPosition(int32_t index, int64_t position, bool insertMode, bool keepSourceGap);

    // Called by the clip.
    int64_t ChangeClipTrimIn(CNvProjClip* clip, int64_t trimIn, bool ripple);
    int64_t ChangeClipTrimOut(CNvProjClip* clip, int64_t trimOut, bool ripple);
    void OnClipSpeedChanged(CNvProjClip* clip);
    bool OffsetClipTrim(CNvProjClip* clip, int64_t delta);

    // Queries.
    int32_t GetClipCount() const { return int32_t(m_clips.size()); }
    CNvProjClip* GetClipByIndex(int32_t index) const;
    CNvProjClip* GetClipByTimelinePosition(int64_t t) const;
    CNvProjTransition* GetTransitionBySourceClipIndex(int32_t cut) const;
    void GetVolumeGain(float* left, float* right) const;
    // False for a gain that is not finite; a negative one is stored as 0.
    bool SetVolumeGain(float left, float right);
    bool IsSoleVideoTrack() const;
    bool ShouldShiftThemeTrailerCaption() const;

    // For the model check.
    const std::map<int64_t, CNvProjClip*>& InPointIndex() const { return m_inPointIndex; }
    const std::map<uint32_t, CNvComPtr<CNvProjTransition>>& Transitions() const { return m_transitions; }
    virtual bool CheckEffectLists(CNvString* error) const;

    // Track video effects (no operation adds to the list).
    CNvProjTrackFilter* GetFirstTrackVideoFx() const;
    CNvProjTrackFilter* GetNextTrackVideoFx(CNvProjTrackFilter* fx) const;

    // SNvTrackCallback: an audio track answers with nothing.
    void GetFxIds(CNvVector<int64_t>* ids) override;
    bool GetFxDescription(int64_t effectId, SNvFxDescription* description) override;
    bool FillFxSettings(int64_t effectId, INvEffectSettings* settings) override;
    CNvVariant GetProperty(const CNvString& name) override;

    // Internal steps, for the video and audio tracks.
    int64_t ChangeClipInPoint(CNvProjClip* clip, int64_t t);
    int64_t ChangeClipOutPoint(CNvProjClip* clip, int64_t t);
    void RemoveTransition(int32_t cut);
    void CreateDefaultTransition(int32_t cut);
    bool CreateVideoTransition(int32_t cut, CNvAppFxInstance* instance, int32_t packaged, int32_t origin,
                               CNvProjVideoTransition** out);
    bool CreateAudioTransition(int32_t cut, CNvAppFxInstance* instance, CNvProjAudioTransition** out);
    bool RemoveClipInternal(int32_t index, bool keepSpace);
    bool ClipsTouchAt(int32_t cut) const;

protected:
    CNvProjTrack(CNvProjTimeline* timeline, CNvProjContext* context, int32_t trackType, int32_t trackIndex);
    ~CNvProjTrack() override;

    // Video tracks refresh their theme after an edit; nothing on audio tracks.
    virtual void RefreshThemeFrom(int32_t /*index*/) {}
    virtual void RefreshThemeRange(int32_t /*a*/, int32_t /*b*/) {}
    bool HasTitleClip() const;
    bool HasTrailerClip() const;
    static int32_t ThemeRoleOf(const CNvProjClip* clip);
    void Notify() const;
    bool DefaultTransitionsAllowed() const;
    CNvStreamingContext* TimelineStreamingContext() const;
    void RefreshLength();
    void ShiftClips(int32_t first, int32_t count, int32_t indexDelta, int64_t timeDelta);
    void ShiftTransitions(int32_t firstCut, int32_t lastCut, int32_t delta);
    void RippleTimelineInsert(int64_t position, int64_t length);
    void RippleTimelineRemove(int64_t position, int64_t length);
    // After a ripple trim or speed change: e is the signed length change at `outPoint`.
    void RippleTimelineAt(int64_t outPoint, int64_t e);
    // Makes the clip object of the track's kind; the media kind is the file's (0, 1, 2).
    CNvProjClip* MakeClip(int32_t mediaKind);
    // The file's information goes to *info when given, for the clip that is made next.
    bool CheckInsertionMedia(const CNvString& path, int64_t trimIn, int64_t trimOut, int32_t* mediaKind,
                             SNvAVFileInfo* info = nullptr);
    int32_t InsertClipObject(CNvProjClip* clip, int32_t index);
    int32_t PlaceClip(const CNvString& path, int64_t inPoint, int64_t trimIn, int64_t trimOut, double speed,
                      bool keepAudioPitch, CNvProjClip** clip);
    int32_t InsertTrimmedChecked(const CNvString& path, int64_t trimIn, int64_t trimOut, int32_t index,
                                 CNvProjClip** clip, bool wholeFile);
    bool WholeFileTrim(const CNvString& path, int64_t* trimOut);
    // Whether ClearRange(start, end) would be refused or fail (theme clips, a split it needs).
    bool ClearRangeAllowed(int64_t start, int64_t end, bool log) const;
    bool SplitAllowed(int32_t index, int64_t position) const;
    bool ClearRangeChecked(int64_t start, int64_t end, bool keepSpace);
    void InsertIntoSequence(CNvProjClip* clip, int32_t index);
    CNvComPtr<CNvProjClip> TakeFromSequence(int32_t index);
    void MoveClipInternal(int32_t from, int32_t to);
    bool MoveClipToPositionInternal(int32_t index, int64_t position, bool insertMode, bool keepSourceGap);
    int32_t LowerBoundIndex(int64_t t) const;

    // Takes every list's entries out and clears the id maps (under the effect-list mutex), then
    // detaches the entries.
    void ClearEffectLists(CNvStreamingContext* streamingContext);

    mutable std::shared_mutex m_gainLock;
    // The effect lists and their id maps, guarded by the effect-list mutex. A compound caption has
    // one id per item: the map gives the compound caption and the item's index.
    SNvTrackFxList* m_videoFxList;
    SNvTrackFxList* m_stickerList;
    SNvTrackFxList* m_captionList;
    SNvTrackFxList* m_compoundList;
    CNvMap<int64_t, CNvProjTrackFilter*> m_videoFxMap;
    CNvMap<int64_t, CNvProjTrackFilter*> m_stickerMap;
    CNvMap<int64_t, CNvProjTrackFilter*> m_captionMap;
    std::map<int64_t, std::pair<CNvProjTrackCompoundCaption*, int32_t>> m_itemMap;
    int64_t m_nextEffectId = 0;

private:
    CNvProjTimeline* m_timeline;
    const int32_t m_trackType;
    int32_t m_trackIndex;
    int64_t m_trackLength = 0;
    mutable std::mutex m_fxMutex;
    std::vector<CNvComPtr<CNvProjClip>> m_clips;
    std::map<int64_t, CNvProjClip*> m_inPointIndex;
    std::map<uint32_t, CNvComPtr<CNvProjTransition>> m_transitions;
    float m_leftGain = 1.0f;
    float m_rightGain = 1.0f;
};

class CNvProjVideoTrack : public CNvProjTrack
{
public:
    CNvProjVideoTrack(CNvProjTimeline* timeline, CNvProjContext* context, int32_t trackIndex);

    bool SetBuiltinTransition(int32_t cut, const CNvByteArray& name, CNvProjVideoTransition** transition);
    bool SetPackagedTransition(int32_t cut, const CNvString& packageId, CNvProjVideoTransition** transition);
    bool SetTransitionByName(int32_t cut, const CNvByteArray& name, CNvProjVideoTransition** transition);

    void ApplyTheme(const CNvThemeDesc* theme, bool putTitle, bool putTrailer, bool keepCaptionEdits);
    void RemoveTheme();
    void RefreshThemeFrom(int32_t index) override;
    void RefreshThemeRange(int32_t a, int32_t b) override;
    bool SetThemeTransition(int32_t cut, int32_t lastClipIndex, const CNvThemeDesc* theme);
    void ResetThemeTransitions(int32_t firstCut, int32_t lastCut);
    void ApplyThemeTransitions(const CNvThemeDesc* theme, int32_t firstCut, int32_t lastCut);
    bool HasThemeTitleClip() const { return HasTitleClip(); }
    bool HasThemeTrailerClip() const { return HasTrailerClip(); }
    bool IsThemeEligible() const { return m_themeEligible; }
    int64_t GetDisabledTitleGap() const { return m_disabledTitleGap; }

    bool GetOriginalRenderFlag() const;
    void GetProxyScale(int32_t* numerator, int32_t* denominator) const;

    CNvVariant GetProperty(const CNvString& name) override;

    // Stickers, captions and compound captions over the track's clips.
    bool AddAnimatedSticker(int64_t inPoint, int64_t duration, const CNvString& packageId, bool panoramic,
                            bool custom, const CNvString& customImagePath,
                            CNvProjTrackAnimatedSticker** sticker);
    bool AddCaption(const CNvString& text, int64_t inPoint, int64_t duration, bool panoramic,
                    const CNvString& captionStylePackageId, CNvProjTrackCaption** caption);
    bool AddModularCaption(const CNvString& text, int64_t inPoint, int64_t duration,
                           CNvProjTrackCaption** caption);
    bool AddCompoundCaption(int64_t inPoint, int64_t duration, const CNvString& packageId,
                            CNvProjTrackCompoundCaption** compoundCaption);
    // Each returns the entry that followed the removed one, or null (also for an object of
    // another track, which leaves this track untouched).
    CNvProjTrackAnimatedSticker* RemoveAnimatedSticker(CNvProjTrackAnimatedSticker* sticker);
    CNvProjTrackCaption* RemoveCaption(CNvProjTrackCaption* caption);
    CNvProjTrackCompoundCaption* RemoveCompoundCaption(CNvProjTrackCompoundCaption* compoundCaption);
    CNvProjTrackAnimatedSticker* GetFirstAnimatedSticker() const;
    CNvProjTrackAnimatedSticker* GetNextAnimatedSticker(CNvProjTrackAnimatedSticker* sticker) const;
    CNvProjTrackCaption* GetFirstCaption() const;
    CNvProjTrackCaption* GetNextCaption(CNvProjTrackCaption* caption) const;
    CNvProjTrackCompoundCaption* GetFirstCompoundCaption() const;
    CNvProjTrackCompoundCaption* GetNextCompoundCaption(CNvProjTrackCompoundCaption* compoundCaption) const;
    void GetAnimatedStickersByTimelinePosition(int64_t t, CNvVector<CNvProjTrackAnimatedSticker*>* out) const;
    void GetCaptionsByTimelinePosition(int64_t t, CNvVector<CNvProjTrackCaption*>* out) const;
    void GetCompoundCaptionsByTimelinePosition(int64_t t, CNvVector<CNvProjTrackCompoundCaption*>* out) const;
    int64_t GetNextEffectId() const { return m_nextEffectId; }

    // The timeline's picture size changed: clips recompute their image regions, and clip effects,
    // transitions, track effects and captions take their files for the new aspect class.
    void OnVideoSizeChanged(int32_t aspectClass);

    void Detach(CNvStreamingContext* streamingContext) override;

    // Adds the track's clips, their audio (on the reserved audio entries), its transitions, the
    // audio crossfades between touching clips and the sticker sounds to an engine description.
    // With `crossfadeOnlyAtTransitions` a crossfade is laid only where the video has a transition.
    void AddToEngineTimelineDesc(CNvEngineTimelineDesc* description, int32_t videoEntry,
                                 bool crossfadeOnlyAtTransitions, const std::vector<int32_t>& audioEntries);
    void AddStickerSoundsToEngineTimelineDesc(CNvEngineTimelineDesc* description);
    // Drops this track's references to the previous build's callbacks; an engine copy built from
    // that description keeps its own.
    void ClearEngineDescLists();
    void ReleaseStickerSoundCallbacks();
    // What the last build made, for tests and the model check.
    struct SEngineAudioList
    {
        std::vector<SNvClipCallback*> clips;
        std::vector<std::shared_ptr<CNvAudioTransitionCallbackForVideoTrack>> crossfades;
    };
    const std::vector<SEngineAudioList>& EngineAudioLists() const { return m_engineAudioLists; }
    const std::vector<std::shared_ptr<CNvAudioClipCallbackForTrackAnimatedSticker>>& StickerSoundCallbacks() const
    {
        return m_stickerSoundCallbacks;
    }

protected:
    ~CNvProjVideoTrack() override;

private:
    CNvComPtr<CNvThemeDesc> LoadTheme() const;
    bool CreateTrackSticker(int64_t inPoint, int64_t duration, const CNvString& packageId,
                            const CNvString& description, const CNvString& resourceDir, bool panoramic,
                            bool custom, const CNvString& customImagePath,
                            CNvProjTrackAnimatedSticker** sticker);
    bool CreateTrackCaption(const CNvString& text, int64_t inPoint, int64_t duration,
                            const CNvString* styleId, bool modular, bool panoramic,
                            CNvProjTrackCaption** caption);
    // Lists the object under the mutex with its id; false (the object detached) when refused.
    bool FileEffect(SNvTrackFxList* list, CNvMap<int64_t, CNvProjTrackFilter*>* map,
                    CNvProjTrackFilter* object, int64_t effectId);
    CNvProjTrackFilter* RemoveEffect(SNvTrackFxList* list, CNvMap<int64_t, CNvProjTrackFilter*>* map,
                                     CNvProjTrackFilter* object);
    void RefreshClipThemeFx(const CNvThemeDesc* theme, int32_t first, int32_t last);

    bool m_themeEligible = true;
    int64_t m_disabledTitleGap = 0;
    bool m_originalRender = false;
    int32_t m_proxyScaleNum = 0;
    int32_t m_proxyScaleDen = 1;
    std::vector<SEngineAudioList> m_engineAudioLists;
    std::vector<std::shared_ptr<CNvAudioClipCallbackForTrackAnimatedSticker>> m_stickerSoundCallbacks;
};

class CNvProjAudioTrack : public CNvProjTrack
{
public:
    CNvProjAudioTrack(CNvProjTimeline* timeline, CNvProjContext* context, int32_t trackIndex);

    bool SetBuiltinTransition(int32_t cut, const CNvByteArray& name, CNvProjAudioTransition** transition);

    // Adds the track's clips and transitions (each spanning half the default transition duration
    // on either side of its cut) to an engine description.
    void AddToEngineTimelineDesc(CNvEngineTimelineDesc* description, int32_t audioEntry);

protected:
    ~CNvProjAudioTrack() override;
};
