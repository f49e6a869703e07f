#pragma once
// CNvStreamingContext: the engine's entry object and the only one the application holds. One per
// process (Init / GetInstance / Close). It owns the project context, creates and removes project
// timelines, binds each to a preview widget, creates the streaming engine on first need, turns a
// project timeline into a registered engine timeline whenever the engine must play, seek, grab or
// export it (and drops that copy on every edit), and forwards the engine's notifications to the
// application's callback.
//
// Public operations run on the GUI thread only; a call from another thread is refused with an
// error. The live-window id map is the one structure read from engine threads (frames to show),
// under its read-write lock.

#include "engine/components/nv_streaming_components.h"
#include "engine/foundation/nv_types.h"
#include "engine/foundation/nv_worker_thread_holder.h"
#include "engine/project/nv_audio_resolution.h"
#include "engine/streaming/nv_streaming_context_callback.h"
#include "engine/streaming/nv_streaming_engine_callback.h"

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <shared_mutex>
#include <vector>

class CNvAssetPackageManager;
class CNvStreamingCaptureFxDesc;
class CNvIconEngine;
class CNvIconGetter;
class CNvProjContext;
class CNvProjObject;
class CNvProjTimeline;
class CNvStreamingEngine;
class CNvWaveformEngine;
class CNvWaveformGetter;
class INvAVFileExtraInfo;
class QImage;
class QObject;
class QWidget;
struct SNvAVFileInfo;
struct SNvIconResult;

// Creation flags of the context.
enum : uint32_t
{
    NV_STREAMING_CONTEXT_FLAG_LARGE_TIMELINES = 0x01,
    NV_STREAMING_CONTEXT_FLAG_HUGE_TIMELINES = 0x04,
    NV_STREAMING_CONTEXT_FLAG_ASYNC_STOP = 0x10,
    NV_STREAMING_CONTEXT_FLAG_CREATE_ENGINE = 0x40,
    NV_STREAMING_CONTEXT_FLAG_GIANT_TIMELINES = 0x80,
    NV_STREAMING_CONTEXT_FLAG_GIF_AS_VIDEO = 0x2000,
    NV_STREAMING_CONTEXT_FLAG_NO_DEFAULT_TRANSITIONS = 0x20000,
};

// Playback flags of the context (PlaybackTimeline), passed to the engine as they are.
enum : uint32_t
{
    // The clock starts with the first picture, shown as soon as it is ready, instead of a fixed
    // lead after the start: for a play that must move at once.
    NV_STREAMING_CONTEXT_PLAYBACK_FLAG_START_WITH_FIRST_PICTURE = 0x10,
};

// Compile flags of the context (CompileTimeline). The engine receives its own bits for the first
// group; the context reads the second itself.
enum : uint32_t
{
    NV_STREAMING_CONTEXT_COMPILE_FLAG_GIF = 0x1,
    NV_STREAMING_CONTEXT_COMPILE_FLAG_HDR = 0x2,
    NV_STREAMING_CONTEXT_COMPILE_FLAG_NO_AUDIO = 0x4,
    NV_STREAMING_CONTEXT_COMPILE_FLAG_NO_VIDEO = 0x8,
    NV_STREAMING_CONTEXT_COMPILE_FLAG_SOURCE_MODE_A = 0x20,
    NV_STREAMING_CONTEXT_COMPILE_FLAG_DROP_AUDIO_PAST_END = 0x80,
    NV_STREAMING_CONTEXT_COMPILE_FLAG_REDUCED_BUDGET = 0x1000,
    NV_STREAMING_CONTEXT_COMPILE_FLAG_SOURCE_MODE_B = 0x2000,

    NV_STREAMING_CONTEXT_COMPILE_FLAG_ALIGN_TO_2 = 0x100,
    NV_STREAMING_CONTEXT_COMPILE_FLAG_KEEP_LARGER_SIZE = 0x800,
};

class CNvStreamingContext : public INvStreamingEngineCallback,
                            public INvStreamingCapturedVideoFrameGrabberCallback
{
public:
    using ObjectDetachedHandler = std::function<void(CNvProjObject*)>;

    struct STimelineEntry
    {
        int32_t engineTimelineId = 0; // 0: no engine copy now
        INvLiveWindowContainer* container = nullptr;
        int64_t cachedPosition = 0;
        // The last seek for the live window whose picture has not reached the widget yet: a seek
        // made before the connection, or cut short by a stop, is made again from it.
        bool seekUnseen = false;
        bool unseenSeekSent = false; // handed to the engine and not stopped since
        int64_t unseenSeekTime = 0;
        int32_t unseenSeekSizeMode = 0;
        uint32_t unseenSeekFlags = 0;
    };

    // An existing context is returned unchanged and the handler dropped.
    static CNvStreamingContext* Init(ObjectDetachedHandler handler, uint32_t flags);
    static CNvStreamingContext* GetInstance();
    static void Close();

    ~CNvStreamingContext() override;

    void SetCallback(INvStreamingContextCallback* callback);
    INvStreamingContextCallback* GetCallback() const { return m_callback; }

    bool CreateTimeline(const SNvVideoResolution& videoResolution, const SNvRational& frameRate,
                        const SNvAudioResolution& audioResolution, CNvProjTimeline** timeline,
                        int32_t timelineFlags);
    bool RemoveTimeline(CNvProjTimeline* timeline);
    bool ConnectTimelineWithLiveWindow(CNvProjTimeline* timeline, QWidget* widget);
    void DisconnectLiveWindow(QWidget* widget);
    void SetProjectContextOption(int32_t option);

    bool EnsureStreamingEngine();
    CNvStreamingEngine* GetStreamingEngine() const { return m_engine.get(); }
    // The "live window handler" thread, which runs the frame synchronizer (null before the engine).
    CNvThread* LiveWindowHandlerThread() const { return m_liveWindowThread.Thread(); }
    CNvProjContext* GetProjectContext();
    uint32_t GetCreationFlags() const { return m_flags; }

    const STimelineEntry* FindTimelineEntry(CNvProjTimeline* timeline) const;
    int32_t TimelineCount() const { return int32_t(m_timelines.size()); }
    bool BindLiveWindow(CNvProjTimeline* timeline, QWidget* widget);
    void UnbindLiveWindow(QWidget* widget);
    // The live-window id of a bound widget, 0 when it is not bound.
    int32_t GetLiveWindowId(QWidget* widget) const;
    // Whether a container is registered under the id (what frames can reach).
    bool HasLiveWindowId(int32_t liveWindowId) const;
    // GUI thread: a container's widget now shows the picture of that stream time.
    void OnLiveWindowPictureShown(int32_t liveWindowId, int64_t streamTime);
    // Any thread: runs fn with the container registered under the id while the id map's read lock
    // is held, so the container cannot go during fn; false when none is registered.
    bool WithLiveWindow(int32_t liveWindowId, const std::function<void(INvLiveWindowContainer*)>& fn) const;
    // Any thread: the frame synchronizer of the "live window handler" thread (null before the
    // engine exists and once the context is closing).
    CNvObject* FrameSynchronizer() const { return m_frameSynchronizer.load(std::memory_order_acquire); }

    int32_t GetEngineTimelineId(CNvProjTimeline* timeline);
    int32_t CreateEngineTimeline(CNvProjTimeline* timeline, int32_t id);
    void InvalidateEngineTimeline(CNvProjTimeline* timeline);
    void NotifyObjectDetached(CNvProjObject* object);
    // The project timeline whose engine copy has this (positive) id, or null.
    CNvProjTimeline* TimelineOfEngineId(int32_t id) const;

    // Playback, seek, stop, compile and grab (GUI thread; each returns at once, results arrive as
    // notices). Video size mode 1 renders at a preview size derived from the connected widget's
    // pixel size, any other value at the timeline's own resolution.
    bool PlaybackTimeline(CNvProjTimeline* timeline, int64_t start, int64_t end, int32_t videoSizeMode,
                          bool preload, uint32_t flags);
    // Seek flag 0x80: without a live window (the frame is not shown).
    bool SeekTimeline(CNvProjTimeline* timeline, int64_t streamTime, int32_t videoSizeMode, uint32_t flags);
    void Stop(uint32_t flags);
    int32_t GetStreamingEngineState();
    void SetCompileOption(uint32_t customHeight) { m_customCompileHeight = customHeight; }
    uint32_t GetCompileOption() const { return m_customCompileHeight; }
    bool CompileTimeline(CNvProjTimeline* timeline, int64_t start, int64_t end, const CNvString& outputPath,
                         int32_t resolutionGrade, int32_t bitrateGrade, float bitrateMultiplier,
                         const CNvMap<CNvString, CNvVariant>& configuration, uint32_t flags);
    // A null image on failure.
    QImage GrabImageFromTimeline(CNvProjTimeline* timeline, int64_t streamTime, int32_t proxyScaleNum,
                                 int32_t proxyScaleDen, uint32_t seekFlags);
    int64_t GetTimelineCurrentPosition(CNvProjTimeline* timeline);
    bool ComputePreviewVideoSize(CNvProjTimeline* timeline, const STimelineEntry* entry, int32_t videoSizeMode,
                                 SNvVideoResolution* resolution);

    // Capture (GUI thread unless noted). The capture preview is shown in one live window bound to
    // it (its container in mode 2); a widget bound to a timeline is unbound from it first. Starting
    // a preview needs that live window; the device index is one of the engine's enumerated devices
    // (GetCaptureDeviceCount). Results arrive as capture notices.
    bool ConnectCapturePreviewWithLiveWindow(QWidget* widget);
    int32_t GetCaptureDeviceCount();
    bool StartCapturePreview(int32_t deviceIndex, int32_t resolutionGrade, int32_t flags,
                             CNvStreamingCaptureFxDesc* fxDesc);
    bool StartBufferCapturePreview(int32_t width, int32_t height, const SNvRational& frameRate, int32_t rotation,
                                   bool mirror, int32_t flags);
    bool StartRecording(const CNvString& outputPath, float bitrateMultiplier,
                        const CNvMap<CNvString, CNvVariant>& options, int32_t flags);
    // Returns when the recording's file is complete.
    void StopRecording();
    // Any thread: a host frame (RGBA or a YUV format the device takes) and its time stamp in µs
    // for the buffer capture device. 0x86666006 when none is capturing. Callers stop handing frames
    // in before the context is closed.
    NvResult SendBufferCaptureFrame(INvVideoFrame* hostFrame, int64_t timestamp);

    // INvStreamingEngineCallback.
    void OnVideoFrameReady(INvVideoFrame* frame, int64_t streamTime, int32_t liveWindowId,
                           const CNvStreamingVideoFrameInfo* frameInfo) override;
    void OnPlaybackPreloadCompleted(int32_t timelineId) override;
    void OnFirstVideoFramePresented(int32_t timelineId) override;
    void OnCaptureDeviceCapability(int32_t deviceIndex) override;
    void OnCapturePreviewResolution(int32_t deviceIndex) override;
    void OnCaptureDeviceStarted(int32_t deviceIndex) override;
    void OnCaptureDeviceError(int32_t deviceIndex, int32_t result) override;
    void OnCaptureDeviceStopped(int32_t deviceIndex) override;
    void OnCaptureDeviceNotice(bool flag, int32_t value) override;
    void OnCaptureDeviceReserved(int32_t deviceIndex) override;
    void OnCaptureRecordingDuration(int32_t deviceIndex, int64_t duration, int64_t start) override;
    void OnCaptureRecordingFinished(int32_t deviceIndex) override;
    void OnCaptureRecordingFailed(int32_t deviceIndex) override;
    void OnPlaybackPosition(int32_t timelineId, int64_t streamTime) override;
    void OnPlaybackStopped(int32_t timelineId) override;
    void OnPlaybackReachedEnd(int32_t timelineId) override;
    void OnCompileProgress(int32_t timelineId, int32_t percent) override;
    void OnCompileProgressFine(int32_t timelineId, float percent) override;
    void OnCompileFinished(int32_t timelineId, bool customWriter, int32_t result, const CNvString& text,
                           int32_t reserved) override;
    void OnStreamingEngineStateChanged(int32_t state) override;
    void OnTimelineFileError(int32_t timelineId, int32_t code, const CNvString& path) override;
    void OnFileError(int32_t kind, const CNvString& path) override;
    void OnOutputDelay(int32_t timelineId, int64_t delayMs, bool video) override;
    void OnSeekCompleted(int32_t timelineId, int64_t streamTime) override;
    void OnWebDataWaiting(bool video, bool waiting) override;
    void OnAudioPeakLevels(int32_t timelineId, float level1, float level2, int64_t time) override;

    // INvStreamingCapturedVideoFrameGrabberCallback.
    void OnCapturedVideoFrameGrabbed(INvVideoFrame* frame, int64_t streamTime, int32_t deviceIndex) override;

    // --- Media facts and the engines that draw media (nv_streaming_context_media.cpp) ---
    // The two media caches answer any thread (the project model asks from engine threads); the
    // thumbnail, waveform, font and package operations are GUI-thread ones.

    // A file's AV information. With probe flags 0 the cached record answers while the file keeps its
    // size and modification time; other flags always probe and never replace a current entry. On
    // failure the record is zeroed and the reason logged.
    bool GetAVFileInfo(const CNvString& path, SNvAVFileInfo* info, int32_t probeFlags, CNvString* errorText);
    // The key-frame information of a video file, cached like the AV information; a full scan replaces
    // an entry made without one. *info receives a reference.
    bool DetectVideoFileKeyframeInterval(const CNvString& path, bool fullScan, INvAVFileExtraInfo** info);
    // 0 when unknown.
    int32_t GetVideoFileKeyframeInterval(const CNvString& path);
    // How many times each cache has probed a file.
    int64_t GetAVFileProbeCount() const;
    int64_t GetKeyframeProbeCount() const;

    // Thumbnails: the icon engine is made on the first request, sized by NV_ICON_SIZE.
    bool EnsureIconEngine();
    int64_t RequestIcon(CNvIconGetter* getter, const CNvString& path, int64_t time, int32_t flags);
    // False with *thumbnail null before the icon engine exists.
    bool GetIconFromCache(const CNvString& path, int64_t time, SNvIconResult** thumbnail, int32_t flags);
    // Nothing happens before the icon engine exists. id <= 0 cancels every queued request.
    void CancelIconTask(int64_t id);
    void CancelIconTasksOfGetter(CNvIconGetter* getter);
    CNvIconEngine* GetIconEngine() const;
    // Peaks of a file in groups of samples; the waveform engine is made on the first request. Whole
    // files are asked for with start group 0 and group count 0. Cancels go to GetWaveformEngine().
    int64_t RequestWaveform(CNvWaveformGetter* getter, const CNvString& path, int64_t samplesPerGroup,
                            int64_t startGroup, int64_t groupCount);
    CNvWaveformEngine* GetWaveformEngine() const;
    // The font's first family name, or an empty string.
    CNvString RegisterFontFile(const CNvString& path);
    // The project context's package manager (the project context is made when missing).
    CNvAssetPackageManager* GetAssetPackageManager();

private:
    CNvStreamingContext(uint32_t flags);
    bool PlaybackTimelineOnEngine(CNvProjTimeline* timeline, int64_t start, int64_t end,
                                  const SNvVideoResolution& resolution, bool preload, uint32_t flags);
    bool SeekTimelineOnEngine(CNvProjTimeline* timeline, int64_t streamTime, const SNvVideoResolution& resolution,
                              uint32_t flags);
    static CNvStreamingContext* Create(ObjectDetachedHandler handler, uint32_t flags);
    STimelineEntry* Entry(CNvProjTimeline* timeline) const;
    // Seeks whose pictures never reached their widgets are made again on the next event-loop turn,
    // once, however many times this is asked before.
    void ResumeUnseenSeeksSoon();
    void ResumeUnseenSeeks();

    INvStreamingContextCallback* m_callback = nullptr;
    ObjectDetachedHandler m_objectDetachedHandler;
    const uint32_t m_flags;
    // Receives the resumption of unseen seeks on the GUI thread; goes after the engine, so a stop
    // made while the engine goes finds it still there, and takes a resumption not yet run with it.
    std::unique_ptr<QObject> m_seekResumer;
    bool m_seekResumePosted = false;
    bool m_closing = false;
    std::unique_ptr<CNvStreamingEngine> m_engine;
    std::unique_ptr<CNvProjContext> m_projectContext;
    uint32_t m_customCompileHeight = 0;
    // In creation order, so a notice finds the same timeline every time; a reference is held on each.
    std::vector<std::pair<CNvProjTimeline*, std::unique_ptr<STimelineEntry>>> m_timelines;
    std::map<QWidget*, std::unique_ptr<INvLiveWindowContainer>> m_widgets;
    mutable std::shared_mutex m_liveWindowLock;
    std::map<int32_t, INvLiveWindowContainer*> m_liveWindows;
    std::atomic<CNvObject*> m_frameSynchronizer{nullptr};
    QWidget* m_captureWidget = nullptr; // bound to the capture preview (its container is in m_widgets)
    // Read by SendBufferCaptureFrame from any thread; the engine lives as long as the context.
    std::atomic<CNvStreamingEngine*> m_captureEngine{nullptr};
    // Its worker is the frame synchronizer, when one could be made.
    CNvWorkerThreadHolder<> m_liveWindowThread;

    // The media caches and the icon and waveform engines. Declared last so they go first, with the
    // caches emptied under their locks.
    struct SMediaServices;
    struct SMediaServicesDeleter
    {
        void operator()(SMediaServices* services) const;
    };
    static SMediaServices* CreateMediaServices();
    std::unique_ptr<SMediaServices, SMediaServicesDeleter> m_media{CreateMediaServices()};
};

// Creation flags as Create normalises them: 0x80 adds 0x04 and 0x01, then 0x04 adds 0x01.
uint32_t NvNormalizeStreamingContextFlags(uint32_t flags);
// The engine flags of a context's creation flags.
uint32_t NvEngineFlagsOfContextFlags(uint32_t contextFlags);
// NvStreamingContextHasFlag2000 (media probing reads it) lives with the probe, in
// engine/media/readers/nv_av_file_info.h; the context sets it when it is made.
// NvDetectUiLanguageOnce and its rule live in engine/foundation/nv_ui_language.h.

// The preview size of a timeline's video resolution for a widget of width × height device pixels
// (either below 1: the timeline's own record).
SNvVideoResolution NvComputePreviewVideoSize(const SNvVideoResolution& timeline, int32_t widgetWidth,
                                             int32_t widgetHeight);
// The graded export size: height by grade (0 360, 1 480, 2 720, 3 1080, 4 2160, 256 the custom
// height, others 360), width by the display aspect, both aligned up to 16 (2 when !alignTo16)
// unless they are one of the common sizes.
void NvComputeCompileVideoSize(int32_t grade, uint32_t customHeight, const SNvVideoResolution& timeline,
                               bool alignTo16, int32_t* width, int32_t* height);
// The export record of a compile: the graded size with its proxy scale, or the timeline's own record
// when the graded size is larger and compile flag 0x800 is clear.
SNvVideoResolution NvComputeCompileResolution(int32_t grade, uint32_t customHeight,
                                              const SNvVideoResolution& timeline, uint32_t compileFlags);
// The engine's compile flags of the context's.
uint32_t NvEngineCompileFlagsOfContextFlags(uint32_t contextFlags);

// The factory the context creates its engine's components and live-window containers with. The
// pipeline layers register theirs; until then a built-in one makes only the default audio device
// description, the web reader manager and plain live-window containers. Must outlive the context.
void NvSetStreamingComponentFactory(INvStreamingComponentFactory* factory);
INvStreamingComponentFactory* NvGetStreamingComponentFactory();
