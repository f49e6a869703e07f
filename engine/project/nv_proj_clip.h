#pragma once
// Project clips: CNvProjClip (one media file placed on a track: its place on the timeline, the part
// of the file it plays, its speed or speed curve, gains and fades, and its effect lists) and its two
// kinds, CNvProjVideoClip (picture settings, image motion, positioner, theme effects, video and raw
// effect lists) and CNvProjAudioClip. The track owns its clips and keeps their places consistent;
// the application edits them on the GUI thread and the engine's threads read them through
// SNvClipCallback. The clip lock covers gains, fades and picture settings; the audio and video
// effect mutexes cover the effect lists, which the engine reads live.

#include "engine/foundation/nv_com_ptr.h"
#include "engine/foundation/nv_rect.h"
#include "engine/foundation/nv_speed_curve.h"
#include "engine/media/frames/nv_video_resolution.h"
#include "engine/project/nv_clip_callback.h"
#include "engine/project/nv_proj_clip_filter.h"
#include "engine/project/nv_proj_object.h"

#include <memory>
#include <mutex>
#include <shared_mutex>

class CNvKeyframeCurveList;
class CNvProjTrack;
class CNvThemeDesc;

// Speeds a clip accepts; a positive speed outside is clamped into the range.
constexpr double kNvProjMinClipSpeed = 0.01;
constexpr double kNvProjMaxClipSpeed = 100.0;

// The time mappings of a clip between file times and timeline times, as one set so that every edit
// rounds the same way: a double becomes a time as floor(x + 0.5); speed 1 is tested exactly and then
// maps without rounding. The speed family serves clips of constant speed, the curve family (the
// curve taken as its average speed) clips with a speed curve; an edit uses one family only.
struct SNvClipTimeMap
{
    int64_t inPoint = 0;
    int64_t outPoint = 0;
    int64_t trimIn = 0;
    int64_t trimOut = 0;
    double speed = 1.0;
    // Curve family: the curve's x span (x1 − x0) and total area A.
    double curveSpan = 1.0;
    double curveArea = 1.0;

    int64_t TimelineDurationBySpeed(int64_t fileLength) const;
    int64_t TimelinePosBySpeed(int64_t filePos) const;
    int64_t ClipPosBySpeed(int64_t timelinePos) const;
    // The same measured from the out point and trim out: edits that keep the out point map from
    // there, so that the clip's length stays within one rounding of its trim span under the speed
    // instead of collecting the roundings of earlier edits. Equal to the forms above at speed 1.
    int64_t TimelinePosBySpeedFromEnd(int64_t filePos) const;
    int64_t ClipPosBySpeedFromEnd(int64_t timelinePos) const;
    int64_t TimelineDurationByCurve(int64_t fileLength) const;
    int64_t TimelinePosByCurveAverage(bool fromEnd, int64_t filePos) const;
    int64_t ClipPosByCurveAverage(bool fromEnd, int64_t timelinePos) const;
};

// The speed a clip stores for a requested one: false for a speed that is not finite or not above 0,
// else clamped into [kNvProjMinClipSpeed, kNvProjMaxClipSpeed].
bool NvSanitizeClipSpeed(double requested, double* speed);

enum ENvClipType : int32_t
{
    NV_CLIP_TYPE_VIDEO = 0,
    NV_CLIP_TYPE_AUDIO = 1,
};

class CNvProjClip : public CNvProjObject, public SNvClipCallback
{
public:
    void Detach(CNvStreamingContext* streamingContext) override;
    virtual void SetFilePath(const CNvString& path) { m_filePath = path; }
    // The same, with the file's information the caller has just looked up: placing a clip then
    // looks its file up once.
    virtual void SetFilePathWithInfo(const CNvString& path, const SNvAVFileInfo& /*info*/)
    {
        SetFilePath(path);
    }
    virtual void SetSourceKind(int32_t /*avFileType*/) {}

    CNvProjTrack* GetTrack() const { return m_track; }
    CNvProjTimeline* GetTimeline() const;
    int32_t GetClipType() const { return m_clipType; }
    int32_t GetIndex() const { return m_index; }
    void SetIndex(int32_t index) { m_index = index; }
    const CNvString& GetFilePath() const { return m_filePath; }
    int64_t GetInPoint() const { return m_inPoint; }
    int64_t GetOutPoint() const { return m_outPoint; }
    int64_t GetTrimIn() const { return m_trimIn; }
    int64_t GetTrimOut() const { return m_trimOut; }
    double GetSpeed() const { return m_speed; }
    bool IsKeepAudioPitch() const { return m_keepAudioPitch; }
    double GetStartSpeed() const { return m_startSpeed; }
    double GetEndSpeed() const { return m_endSpeed; }

    // For the track.
    void SetInPoint(int64_t t);
    void SetOutPoint(int64_t t);
    void SetTrimIn(int64_t t) { m_trimIn = t; }
    void SetTrimOut(int64_t t) { m_trimOut = t; }
    void SetTrack(CNvProjTrack* track) { m_track = track; }
    // Speed and pitch flag of a new clip, before it is placed (the speed already sanitized).
    void InitSpeed(double speed, bool keepAudioPitch);
    bool HasSpeedCurve() const { return m_curveSpeed && m_speedCurve; }
    const CNvClipSpeedCurve* GetSpeedCurve() const { return m_speedCurve.get(); }

    // Application edits.
    bool ChangeFilePath(const CNvString& path);
    int64_t ChangeTrimInPoint(int64_t trimIn, bool ripple);
    int64_t ChangeTrimOutPoint(int64_t trimOut, bool ripple);
    bool MoveTrimPoint(int64_t delta);
    // False when refused (detached, or a speed that is not finite or not above 0).
    bool ChangeSpeed(double speed, bool keepAudioPitch);
    bool ChangeCurvesVariableSpeed(const CNvString& text, bool keepAudioPitch);
    bool IsCurvesVariableSpeed() const { return m_curveSpeed; }
    CNvString GetCurvesVariableSpeedString() const;
    int64_t GetClipPosByTimelinePos(int64_t t);
    int64_t GetTimelinePosByClipPos(int64_t p);
    // False for a gain that is not finite; a negative one is stored as 0.
    bool SetVolumeGain(float left, float right);
    void GetVolumeGain(float* left, float* right) const;
    void SetAudioFadeInDuration(int64_t duration);
    void SetAudioFadeOutDuration(int64_t duration);
    int64_t GetAudioFadeInDuration() const;
    int64_t GetAudioFadeOutDuration() const;
    bool AppendAudioFx(const CNvString& name, CNvProjAudioFx** fx);
    bool InsertAudioFx(const CNvString& name, int32_t index, CNvProjAudioFx** fx);
    bool RemoveAudioFx(int32_t index);
    CNvProjAudioFx* GetAudioFxByIndex(int32_t index) const;
    int32_t GetAudioFxCount() const { return int32_t(m_audioFx.size()); }

    // Time mappings (SNvClipTimeMap over the clip's current fields).
    SNvClipTimeMap TimeMap() const;
    int64_t GetTimelineDurationBySpeed(int64_t fileLength) const
    {
        return TimeMap().TimelineDurationBySpeed(fileLength);
    }
    int64_t GetTimelineDurationByCurve(int64_t fileLength) const
    {
        return TimeMap().TimelineDurationByCurve(fileLength);
    }
    int64_t GetTimelinePosBySpeed(int64_t p) const { return TimeMap().TimelinePosBySpeed(p); }
    int64_t GetClipPosBySpeed(int64_t t) const { return TimeMap().ClipPosBySpeed(t); }
    int64_t GetTimelinePosBySpeedFromEnd(int64_t p) const { return TimeMap().TimelinePosBySpeedFromEnd(p); }
    int64_t GetClipPosBySpeedFromEnd(int64_t t) const { return TimeMap().ClipPosBySpeedFromEnd(t); }
    int64_t GetTimelinePosByCurveAverage(bool fromEnd, int64_t p) const
    {
        return TimeMap().TimelinePosByCurveAverage(fromEnd, p);
    }
    int64_t GetClipPosByCurveAverage(bool fromEnd, int64_t t) const
    {
        return TimeMap().ClipPosByCurveAverage(fromEnd, t);
    }
    // The timeline length of the trim span under the speed or curve, at least 1 µs.
    int64_t ExpectedTimelineLength() const;

    bool TruncateAtTimelinePos(int64_t t);
    // Takes ownership of the list.
    bool SetSpeedCurve(CNvKeyframeCurveList* list);
    double GetCurveAverageSpeed();
    void UpdateAudioTuning();
    CNvAppFxInstance* GetAudioTuningInstance() const { return m_tuning.Get(); }
    int32_t GetAudioStreamCount();
    // The core of the effect insertions; false (nothing inserted) for a range that is refused.
    bool InsertFxObject(CNvProjClipFilter* fx, int32_t index, bool raw, bool videoList, int64_t inPoint,
                        int64_t length);
    bool RemoveFxAt(int32_t index, bool raw, bool videoList);
    int64_t TakeNextFxId() { return m_nextFxId++; }

    // For the model check: walks the effect lists under their mutexes.
    bool CheckEffectLists(CNvString* error) const;

    // SNvClipCallback.
    bool GetAVFileInfo(SNvAVFileInfo* info) override;
    uint32_t GetVideoFileKeyframeInterval() override;
    bool DetectVideoFileKeyframeInterval(uint8_t flags, INvAVFileExtraInfo** info) override;
    void GetFxIds(CNvVector<int64_t>* ids, bool videoSide) override;
    bool GetFxDescription(int64_t id, SNvClipFxDescription* description, bool videoSide) override;
    bool FillFxSettings(int64_t id, INvEffectSettings* settings, bool videoSide) override;
    void GetVolume(float* left, float* right, int64_t timelinePos) override;
    int32_t GetImageMotionMode() override;
    bool IsImageMotionDisabled() override;
    void GetImageMotionROI(CNvRectF* start, CNvRectF* end) override;
    void GetImageSourceRect(CNvRectF* rect) override;
    int32_t GetExtraVideoRotation() override;
    bool IsImageMotionROIRotated() override;
    bool GetPanAndScan(float* pan, float* scan) override;
    int32_t GetSourceBackground(float* rgba) override;
    bool GetPositionerFxId(int64_t* id) override;
    CNvVariant GetProperty(CNvVariant* out, const CNvString& name) override;
    int64_t GetClipPosByTimelinePosCurvesVariableSpeed(int64_t timelinePos) override;

protected:
    CNvProjClip(CNvProjTrack* track, int32_t clipType, CNvProjContext* context, int32_t kind);
    ~CNvProjClip() override;

    // Video clips: the raw list, the video list, theme instances and positioner live here so the
    // callbacks can walk them; an audio clip leaves them empty.
    virtual CNvVariant VideoProperty(const CNvString& name) const;
    void BuildSpeedKeyframes(CNvMap<int64_t, SNvFxParamVal>* keys);
    void NotifyChanged() const;

    mutable std::shared_mutex m_clipLock;
    mutable std::mutex m_audioFxMutex;
    mutable std::mutex m_videoFxMutex;
    std::vector<CNvComPtr<CNvProjAudioFx>> m_audioFx;
    std::vector<CNvComPtr<CNvProjVideoFx>> m_videoFx;
    std::vector<CNvComPtr<CNvProjVideoFx>> m_rawFx;
    std::vector<CNvComPtr<CNvAppFxInstance>> m_themeFx;
    CNvComPtr<CNvProjVideoFx> m_positioner;

private:
    CNvProjTrack* m_track;
    const int32_t m_clipType;
    int64_t m_nextFxId = 0;
    int32_t m_index = 0;
    CNvString m_filePath;
    int64_t m_inPoint = 0;
    int64_t m_outPoint = 0;
    int64_t m_trimIn = 0;
    int64_t m_trimOut = 0;
    double m_speed = 1.0;
    bool m_keepAudioPitch = false;
    double m_startSpeed = 1.0;
    double m_endSpeed = 1.0;
    CNvComPtr<CNvAppFxInstance> m_tuning;
    float m_leftGain = 1.0f;
    float m_rightGain = 1.0f;
    int64_t m_fadeIn = 0;
    int64_t m_fadeOut = 0;
    bool m_curveSpeed = false;
    std::unique_ptr<CNvClipSpeedCurve> m_speedCurve;
};

enum ENvImageMotionMode : int32_t
{
    NV_IMAGE_MOTION_ZOOM_IN = 0,
    NV_IMAGE_MOTION_ZOOM_OUT = 1,
    NV_IMAGE_MOTION_ROI = 2,
};

class CNvProjVideoClip : public CNvProjClip
{
public:
    // Source kind 0 video file, 1 still image.
    CNvProjVideoClip(CNvProjTrack* track, int32_t sourceKind, CNvProjContext* context);

    void SetFilePath(const CNvString& path) override;
    void SetFilePathWithInfo(const CNvString& path, const SNvAVFileInfo& info) override;
    void SetSourceKind(int32_t avFileType) override;
    int32_t GetSourceKind() const;
    bool IsImage() const { return GetSourceKind() == 1; }
    int32_t GetThemeRole() const { return m_themeRole; }
    void SetThemeRole(int32_t role) { m_themeRole = role; }

    bool AppendBuiltinFx(const CNvString& name, CNvProjVideoFx** fx, int64_t inPoint, int64_t length);
    bool AppendRawBuiltinFx(const CNvString& name, CNvProjVideoFx** fx, int64_t inPoint, int64_t length);
    bool AppendPackagedFx(const CNvString& packageId, CNvProjVideoFx** fx, int64_t inPoint, int64_t length);
    bool AppendRawPackagedFx(const CNvString& packageId, CNvProjVideoFx** fx, int64_t inPoint,
                             int64_t length);
    bool InsertBuiltinFx(const CNvString& name, int32_t index, bool raw, CNvProjVideoFx** fx, int64_t inPoint,
                         int64_t length);
    bool InsertPackagedFx(const CNvString& packageId, int32_t index, bool raw, CNvProjVideoFx** fx,
                          int64_t inPoint, int64_t length);
    bool RemoveFx(int32_t index);
    CNvProjVideoFx* GetFxByIndex(int32_t index) const;
    CNvProjVideoFx* GetRawFxByIndex(int32_t index) const;
    int32_t GetFxCount() const { return int32_t(m_videoFx.size()); }
    int32_t GetRawFxCount() const { return int32_t(m_rawFx.size()); }
    void EnablePositioner(bool enable);
    CNvProjVideoFx* GetPositionerFx();
    bool IsPositionerEnabled() const;

    // Stored modulo 4 (quarter turns).
    void SetExtraVideoRotation(int32_t rotation);
    void SetBlendingMode(int32_t mode);
    int32_t GetBlendingMode() const;
    void SetOriginalRender(bool flag);
    bool IsOriginalRender() const;
    void EnableClipFreezeFrame(bool flag);
    bool IsClipFreezeFrameEnabled() const;
    void SetClipFreezeFrameTrimPos(int64_t pos);
    int64_t GetClipFreezeFrameTrimPos() const;
    void SetImageMotionAnimationEnabled(bool flag);
    bool IsImageMotionAnimationEnabled() const;
    void SetImageMotionMode(int32_t mode);
    void SetImageMotionROI(const CNvRectF& start, const CNvRectF& end);

    void CreateThemeFxInstances(const CNvThemeDesc* theme, int32_t clipIndex, int32_t clipCount);
    void ClearThemeFxInstances();
    int32_t GetThemeFxCount() const;
    void UpdateImageMotionROI();
    // The picture's aspect class changed: the video and raw effects take their files for it.
    void UpdateVideoFxAspectRatio(int32_t aspectClass);

    // SNvClipCallback, video side.
    int32_t GetImageMotionMode() override;
    bool IsImageMotionDisabled() override;
    void GetImageMotionROI(CNvRectF* start, CNvRectF* end) override;
    void GetImageSourceRect(CNvRectF* rect) override;
    int32_t GetExtraVideoRotation() override;
    bool IsImageMotionROIRotated() override;
    bool GetPanAndScan(float* pan, float* scan) override;
    int32_t GetSourceBackground(float* rgba) override;
    bool GetPositionerFxId(int64_t* id) override;

protected:
    ~CNvProjVideoClip() override;
    CNvVariant VideoProperty(const CNvString& name) const override;

private:
    CNvProjVideoFx* EnsurePositioner();
    bool OriginalRenderLocked() const;
    void ComputeDefaultROI(const SNvAVFileInfo& info);

    int32_t m_sourceKind;
    int32_t m_themeRole = 0;
    int32_t m_extraRotation = 0;
    int32_t m_imageMotionMode = NV_IMAGE_MOTION_ROI;
    CNvRectF m_startROI{-1, 1, 1, -1};
    CNvRectF m_endROI{-1, 1, 1, -1};
    // Off until asked for: a photo put on a timeline is shown as it is, and moves through its
    // regions only once its motion is switched on (as the editor's clip wrapper also assumes).
    bool m_imageMotionAnimation = false;
    int32_t m_blendingMode = 0;
    int64_t m_freezeFramePos = 0;
    bool m_freezeFrame = false;
    bool m_originalRender = false;
    bool m_positionerEnabled = false;
};

class CNvProjAudioClip : public CNvProjClip
{
public:
    CNvProjAudioClip(CNvProjTrack* track, CNvProjContext* context);

protected:
    ~CNvProjAudioClip() override;
};

// The default regions of interest of an image on a timeline of the given resolution: the whole
// picture at the timeline's aspect, then 80 % of it centred on `centre` (normalised coordinates).
// Returns the resolution's height.
int32_t NvComputeDefaultImageMotionROI(const SNvVideoResolution& resolution, const SNvAVFileInfo& info,
                                       int64_t clipLength, float centreX, float centreY, CNvRectF* start,
                                       CNvRectF* end);
