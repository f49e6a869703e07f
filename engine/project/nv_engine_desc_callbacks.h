#pragma once
// Callback objects a project timeline makes for one engine description build: the base of audio-only
// clip sources, the crossfade between the audio of two touching video clips, and the sound of an
// animated sticker. They are shared (std::shared_ptr) between the track that made them and every
// engine timeline built from that description, so a rebuild, a track removal or a detach never
// frees one that a live engine copy still calls.

#include "engine/foundation/nv_com_ptr.h"
#include "engine/project/nv_app_fx_instance.h"
#include "engine/project/nv_clip_callback.h"
#include "engine/project/nv_transition_callback.h"

#include <mutex>

class CNvProjContext;
class CNvProjTimeline;
class CNvProjTrackAnimatedSticker;

// The neutral answers of an audio-only clip: no effects, no image motion, the whole source
// rectangle, no pan and scan, no positioner and no properties.
class CNvBaseClipCallback : public SNvClipCallback
{
public:
    virtual ~CNvBaseClipCallback() = default;
    bool GetAVFileInfo(SNvAVFileInfo* info) override;
    uint32_t GetVideoFileKeyframeInterval() override { return 0; }
    bool DetectVideoFileKeyframeInterval(uint8_t flags, INvAVFileExtraInfo** info) override;
    void GetFxIds(CNvVector<int64_t>* ids, bool videoSide) override;
    bool GetFxDescription(int64_t id, SNvClipFxDescription* description, bool videoSide) override;
    bool FillFxSettings(int64_t id, INvEffectSettings* settings, bool videoSide) override;
    void GetVolume(float* left, float* right, int64_t timelinePos) override;
    int32_t GetImageMotionMode() override { return 0; }
    bool IsImageMotionDisabled() override { return true; }
    void GetImageMotionROI(CNvRectF* start, CNvRectF* end) override;
    void GetImageSourceRect(CNvRectF* rect) override;
    int32_t GetExtraVideoRotation() override { return 0; }
    bool IsImageMotionROIRotated() override { return false; }
    bool GetPanAndScan(float* pan, float* scan) override;
    int32_t GetSourceBackground(float* rgba) override;
    bool GetPositionerFxId(int64_t* id) override;
    CNvVariant GetProperty(CNvVariant* out, const CNvString& name) override;
    int64_t GetClipPosByTimelinePosCurvesVariableSpeed(int64_t timelinePos) override { return timelinePos; }
};

// The crossfade played between the audio of two touching clips of a video track.
class CNvAudioTransitionCallbackForVideoTrack : public SNvTransitionCallback
{
public:
    explicit CNvAudioTransitionCallbackForVideoTrack(CNvAppFxInstance* instance); // adds a reference
    // The instance of `desc` is made on first use: most crossfades of a long timeline are never
    // played by a given engine copy, and a rebuild replaces them all.
    explicit CNvAudioTransitionCallbackForVideoTrack(CNvAppFxDesc* desc); // adds a reference
    virtual ~CNvAudioTransitionCallbackForVideoTrack();
    CNvAudioTransitionCallbackForVideoTrack(const CNvAudioTransitionCallbackForVideoTrack&) = delete;
    CNvAudioTransitionCallbackForVideoTrack&
    operator=(const CNvAudioTransitionCallbackForVideoTrack&) = delete;

    bool GetEffectDescriptor(INvEffectDescriptor** descriptor) override;
    void GetEffect(INvEffectContext** effect) override;
    bool FillEffectSettings(INvEffectSettings* settings) override;
    float GetEffectRatio() override { return 1.0f; }
    int32_t GetMatchMode() override { return 0; }
    bool IsCovering() override { return false; }
    bool GetSubEffectDescriptor(int32_t index, INvEffectDescriptor** descriptor) override;
    void GetSubEffect(int32_t index, INvEffectContext** effect) override;
    bool FillSubEffectSettings(int32_t index, INvEffectSettings* settings) override;

    // Makes the instance when it is first asked for.
    CNvAppFxInstance* Instance();

private:
    CNvComPtr<CNvAppFxDesc> m_desc;
    std::once_flag m_made;
    CNvComPtr<CNvAppFxInstance> m_instance;
};

// The sound of one animated sticker. Holds the sticker counted, so a removed sticker stays readable
// while an engine copy still plays it; the track lets go of its timeline on detach or destruction
// (DetachTimeline waits for a call in progress), after which it answers no gains.
class CNvAudioClipCallbackForTrackAnimatedSticker : public CNvBaseClipCallback
{
public:
    CNvAudioClipCallbackForTrackAnimatedSticker(CNvProjTrackAnimatedSticker* sticker,
                                                CNvProjTimeline* timeline, CNvProjContext* context,
                                                const CNvString& soundPath);
    ~CNvAudioClipCallbackForTrackAnimatedSticker() override;
    bool GetAVFileInfo(SNvAVFileInfo* info) override;
    void GetVolume(float* left, float* right, int64_t timelinePos) override;
    void DetachTimeline();
    const CNvString& SoundPath() const { return m_soundPath; }

private:
    CNvComPtr<CNvProjTrackAnimatedSticker> m_sticker;
    std::mutex m_mutex;
    CNvProjTimeline* m_timeline; // guarded by m_mutex, like the context
    CNvProjContext* m_context;
    CNvString m_soundPath;
};

// One music file of a timeline's theme. The timeline lets go of it on detach or destruction
// (DetachTimeline waits for a call in progress), after which it answers like a detached clip.
class CNvAudioClipCallbackForThemeMusicTrack : public CNvBaseClipCallback
{
public:
    CNvAudioClipCallbackForThemeMusicTrack(CNvProjTimeline* timeline, const CNvString& musicPath);
    bool GetAVFileInfo(SNvAVFileInfo* info) override;
    void GetVolume(float* left, float* right, int64_t timelinePos) override;
    void DetachTimeline();
    const CNvString& MusicPath() const { return m_musicPath; }

private:
    std::mutex m_mutex;
    CNvProjTimeline* m_timeline; // guarded by m_mutex
    CNvString m_musicPath;
};
