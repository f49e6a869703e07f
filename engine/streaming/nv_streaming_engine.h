#pragma once
// CNvStreamingEngine: the hub of playback, seek and export. It owns the pipeline components, each
// in a named engine thread, the state manager that validates and sequences requests, the registry
// of engine timelines by id, the credit budgets that bound the frames and audio blocks in flight,
// and the web reader manager. Components reach it through INvStreamingEngineHost from their
// threads; what the application must hear becomes an event delivered on the GUI thread, where the
// engine calls its INvStreamingEngineCallback.
//
// Requests, timelines, SetCallback and every state decision run on the GUI thread only (the state
// manager has no lock); a call from another thread is refused with an error. The state word, the
// current ids and the credit counters are atomics, read and written from several threads.

#include "engine/components/nv_capture_events.h"
#include "engine/components/nv_streaming_components.h"
#include "engine/foundation/nv_com_ptr.h"
#include "engine/foundation/nv_platform_event_handler.h"
#include "engine/foundation/nv_variant.h"
#include "engine/foundation/nv_worker_thread_holder.h"
#include "engine/media/readers/nv_interruption_ref_object.h"
#include "engine/streaming/nv_streaming_context_callback.h"

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <vector>

class CNvEngineTimelineDesc;
class CNvOpenGLContext;
class CNvStreamingEngineStateManager;
class CZebDevice;
class INvStreamingEngineCallback;

// True on the thread of the Qt application object (false without one).
bool NvIsOnGuiThread();

// What the engine measured of the GPU when it was created.
struct SNvEngineGpuInfo
{
    CNvString rendererName;
    uint64_t value64[2] = {0, 0};
    uint32_t value32[5] = {0, 0, 0, 0, 0};
    int32_t maxTextureSize = 4096;
    bool capabilityFlag = false;
};

class CNvStreamingEngine : public CNvPlatformEventHandler, public INvStreamingEngineHost
{
public:
    ~CNvStreamingEngine() override;

    // GUI thread: the engine's own events (2002-2009).
    void event(CNvEvent* event) override;

    // Stops synchronously first, then stores the receiver (null: notifications are dropped).
    void SetCallback(INvStreamingEngineCallback* callback);
    INvStreamingEngineCallback* GetCallback() const { return m_callback.load(std::memory_order_acquire); }

    // Requests (GUI thread), validated and sequenced by the state manager.
    bool PlaybackTimeline(int32_t timelineId, int64_t start, int64_t end, int32_t liveWindowId,
                          const SNvVideoResolution& resolution, bool preload, CNvTimeRemapSegments* timeRemap,
                          uint32_t flags);
    bool SeekTimeline(int32_t timelineId, int64_t streamTime, int32_t liveWindowId,
                      const SNvVideoResolution& resolution, uint32_t flags);
    bool CompileTimeline(int32_t timelineId, int64_t start, int64_t end, const CNvString& outputPath,
                         const SNvVideoResolution& resolution, const SNvRational& frameRate,
                         const CNvMap<CNvString, CNvVariant>& configuration, uint32_t flags);
    bool Stop(uint32_t flags);

    // Capture (GUI thread). A device preview stops whatever runs, puts the engine in state 1 and
    // shows the device's frames in the live window; a recording writes them through the file-writer
    // feed until it is stopped or the capture stops (any stop of the engine). The buffer capture
    // device is the one after the enumerated devices. Refused (false, logged) while the engine is
    // being stopped, for an unknown device, or without a video source.
    bool StartCapturePreview(int32_t deviceIndex, int32_t liveWindowId, int32_t resolutionGrade, int32_t flags,
                             CNvStreamingCaptureFxDesc* fxDesc, int32_t width, int32_t height);
    bool StartBufferCapturePreview(int32_t liveWindowId, int32_t width, int32_t height, const SNvRational& frameRate,
                                   int32_t rotation, bool mirror, int32_t flags);
    // Refused unless capturing; the video source reports the outcome (status 4 or 6).
    bool StartCaptureRecording(const CNvString& path, float bitrateMultiplier,
                               const CNvMap<CNvString, CNvVariant>& options, int32_t flags);
    // Synchronous: returns when the recording's file is complete.
    void StopCaptureRecording(bool synchronous);
    bool SetCaptureFxDesc(CNvStreamingCaptureFxDesc* fxDesc);
    bool SetCaptureRotationVariants(std::vector<SNvCaptureRotationVariant> variants);
    // Any thread: the application's host frame for the buffer capture device.
    NvResult SendBufferCaptureFrame(INvVideoFrame* hostFrame, int64_t timestamp);
    int32_t BufferCaptureDeviceIndex() const { return CaptureDeviceCount(); }
    int32_t CurrentCaptureDeviceIndex() const { return m_captureIndex.load(std::memory_order_acquire); }
    // The preview format a device reported when its preview started (zeros before).
    SNvVideoResolution CapturePreviewResolution(int32_t deviceIndex) const;
    // GUI thread: who receives the frames a capture device's grabber takes; the latest one reaches
    // it on the GUI thread (frames taken while one waits for delivery replace it).
    void SetCapturedFrameReceiver(INvStreamingCapturedVideoFrameGrabberCallback* receiver)
    {
        m_capturedFrameReceiver.store(receiver, std::memory_order_release);
    }
    // The latest frame a capture device's grabber handed over (null when none since the last stop).
    CNvComPtr<INvVideoFrame> LatestCapturedFrame(int64_t* timestamp = nullptr);
    void ResetCaptureFields();
    // Any thread: whether processed capture frames from the time on go to the file-writer feed.
    bool IsWritingCapture(int64_t streamTime) const
    {
        return m_captureWriting.load(std::memory_order_acquire) &&
               streamTime >= m_captureWriteStart.load(std::memory_order_acquire);
    }

    // State. SetState is the state manager's.
    int32_t GetState(int32_t* subState = nullptr) override;
    void SetState(int32_t state, int32_t subState, bool notify);
    CNvStreamingEngineStateManager* StateManager() const { return m_stateManager.get(); }

    // Timelines (GUI thread). Ids are positive; allocation wraps from 2147483647 to 1 and skips ids
    // in use. Adding under an id already registered fails.
    int32_t AllocateTimelineId();
    // Where the next allocation starts (a positive id), for checks of the wrap.
    void SetNextTimelineId(int32_t id);
    bool AddEngineTimeline(const CNvEngineTimelineDesc* description, int32_t id);
    CNvEngineTimeline* GetEngineTimeline(int32_t id) override;
    void DestroyEngineTimeline(int32_t id);

    // Resources.
    bool PrepareFileWriter();
    void ReclaimResources(uint32_t componentMask, uint32_t flags, bool noWait);
    void ReleaseEffectContextResources(INvEffectContext* context);
    void SetImageGrabber(INvStreamingVideoFrameGrabberCallback* grabber);
    void SetInterruption(bool interrupted);
    bool IsInterrupted() const { return m_interruption->IsInterrupted(); }
    // The frame synchronizer's GL parameters, given up to the caller (null after the first call or
    // when none could be made).
    std::unique_ptr<SZebOglContextInitParams> TakeFrameSynchronizerParams();
    const SNvEngineGpuInfo& GpuInfo() const { return m_gpuInfo; }
    int32_t CaptureDeviceCount() const { return int32_t(m_deviceCapabilities.size()) - 1; }

    // Video budget: sized by the state manager before a run (refused unless stopped); the reset
    // after a stop restores 6 and 6.
    bool SetupVideoPipeline(int32_t width, int32_t height, bool forCompile, bool reduced);
    void ResetVideoBudget();
    int32_t GetVideoCredits() const { return m_videoCredits.load(std::memory_order_acquire); }
    int32_t GetVideoBudget() const { return m_videoBudget.load(std::memory_order_acquire); }
    int32_t GetAudioCredits() const { return m_audioCredits.load(std::memory_order_acquire); }

    // Sends a stop (kind 0) or reclaim (kind 1) request to a component and waits for its answer: the
    // answer wait (5 s), then an error naming the component, then without limit. A null component is
    // skipped.
    void StopComponent(CNvObject* component, uint32_t flags);
    // How long a component may take to answer before the error is logged (5000 ms unless set).
    void SetComponentAnswerWait(uint32_t milliseconds) { m_componentAnswerWaitMs.store(milliseconds); }
    void ReclaimComponentResources(CNvObject* component, uint32_t flags, bool noWait);

    // Components, for the state manager (null when the factory made none).
    INvStreamingVideoSource* VideoSource() const { return m_videoSource; }
    INvStreamingVideoProcessor* VideoProcessor() const { return m_videoProcessor; }
    INvStreamingAudioSource* AudioSource() const { return m_audioSource; }
    INvStreamingOutputComponent* Output() const { return m_output.get(); }
    INvStreamingFileWriterFeed* FileWriter() const { return m_fileWriter.load(std::memory_order_acquire); }
    CNvThread* VideoSourceThread() const { return m_videoSourceThread.Thread(); }
    CNvThread* VideoProcessorThread() const { return m_videoProcessorThread.Thread(); }
    CNvThread* AudioSourceThread() const { return m_audioSourceThread.Thread(); }
    CNvThread* FileWriterThread() const { return m_fileWriterThread.Thread(); }
    bool HasAudioOutputDevice() const { return m_audioDeviceInfo.Get() != nullptr; }

    void SetCurrentIds(int32_t timelineId, int32_t liveWindowId);
    // Starts the output, the processor's run and the sources for a playback (at once, or when its
    // preloading has completed).
    void StartPlaybackComponents(const SNvPlaybackStartInfo& info, CNvEngineTimeline* timeline);
    void ClearFirstFrame() { m_firstFrame.store(false, std::memory_order_release); }
    // Set while the state manager stops the components (on the GUI or the Stopper thread): processed
    // frames that arrive meanwhile are dropped and their credits returned.
    void SetComponentsStopping(bool stopping)
    {
        m_componentsStopping.store(stopping, std::memory_order_release);
    }
    // Posts a plain event to a component (nothing for null).
    static void PostPlainEvent(CNvObject* component, uint16_t type);

    // INvStreamingEngineHost.
    bool TryTakeVideoCredit() override;
    void ReturnVideoCredit() override;
    bool TryTakeAudioCredit() override;
    void ReturnAudioCredit() override;
    void DeliverAudioSamples(INvAudioSamples* samples, int64_t streamTime) override;
    void NotifyAudioSourceEnd() override;
    void NotifyVideoSourceEnd() override;
    void PostSourceFrame(INvVideoFrame* frame, int32_t operation, int64_t streamTime, int64_t sourceTime,
                         CNvSourceVideoFrameDesc* description) override;
    void PostTrackSettled(int32_t operation, int32_t parentSubOperation, int32_t subOperation,
                          void* parentLink) override;
    void PostStreamingOperation(SNvStreamingOperation* operation) override;
    void OnProcessedVideoFrame(INvVideoFrame* frame, int64_t streamTime, CNvEngineTimeline* timeline,
                               int32_t liveWindowId, const CNvStreamingVideoFrameInfo* frameInfo,
                               uint32_t frameFlags) override;
    void NotifyVideoStreamEnd() override;
    int32_t GetGrabberPixelFormat() override;
    bool HandSeekResultToGrabber(INvVideoFrame* frame, int64_t streamTime) override;
    void PresentVideoFrame(INvVideoFrame* frame, int64_t streamTime,
                           const CNvStreamingVideoFrameInfo* frameInfo) override;
    void NotifyPlaybackEnd() override;
    void NotifyVideoOutputDelay(int64_t delayMs, int64_t streamTime) override;
    void NotifyAudioOutputDelay(int64_t delayMs) override;
    void NotifyAudioPeakLevels(const void* levels16Bytes, int64_t time) override;
    void NotifyFileError(int32_t kind, const CNvString& path) override;
    void PostStatus(int32_t code, int64_t value, int64_t value2,
                    const CNvString& text = CNvString()) override;
    void PostEngineEvent(CNvEvent* event) override;
    void RegisterSourceObject(INvUnknown* object) override;
    void ResetSourceObjects() override;
    uint64_t GetPoolSize(int32_t kind) override;
    int32_t GetCurrentTimelineId() override { return m_currentTimelineId.load(std::memory_order_acquire); }
    int32_t GetCurrentLiveWindowId() override
    {
        return m_currentLiveWindowId.load(std::memory_order_acquire);
    }
    uint32_t GetCreationFlags() override { return m_flags; }
    int32_t GetReaderLimit() override { return m_readerLimit; }
    void GetInterruptionObject(CNvInterruptionRefObject** object) override;
    CNvWebReaderManager* GetWebReaderManager() override { return m_webReaderManager.get(); }
    CNvAbstractAudioOutputDeviceInfo* GetAudioOutputDeviceInfo() override { return m_audioDeviceInfo.Get(); }
    INvAudioSamplesAllocator* GetHostAudioSamplesAllocator() override { return m_audioAllocator.Get(); }

    INvStreamingFileWriterFeed* GetCaptureFileWriter() override { return FileWriter(); }
    void SetCaptureFileWriterRecording(bool recording, int64_t startTime) override;
    void OnCaptureFrameGrabbed(INvVideoFrame* frame, int64_t timestamp) override;

    // Source objects registered so far (for checks).
    int32_t SourceObjectCount();

private:
    friend CNvStreamingEngine* NvCreateStreamingEngine(uint32_t, INvStreamingComponentFactory*);
    struct SGlSetup;
    CNvStreamingEngine(uint32_t flags, INvStreamingComponentFactory* factory, SGlSetup* gl);

    void HandleStatus(const CNvStreamingStatusEvent* status);
    void HandlePreloadCompletion(const CNvPlaybackPreloadingCompletionEvent* completion);
    void StopIfQuiet();
    bool IsQuiet() const;
    void ForEachTimelineEffectContext(bool release);
    void SyncRequest(CNvObject* component, int32_t kind, uint32_t flags, bool noWait);

    const uint32_t m_flags;
    uint64_t m_poolSize = 0; // 0: not set
    SNvEngineGpuInfo m_gpuInfo;
    INvStreamingComponentFactory* const m_factory;
    std::atomic<INvStreamingEngineCallback*> m_callback{nullptr};

    std::shared_mutex m_grabberLock;
    INvStreamingVideoFrameGrabberCallback* m_grabber = nullptr;

    std::unique_ptr<INvCaptureDeviceEnumerator> m_captureEnumerator;
    std::vector<int32_t> m_deviceCapabilities;
    std::vector<int32_t> m_devicePreviewResolutions;
    std::vector<SNvVideoResolution> m_previewResolutions; // GUI thread
    std::atomic<int32_t> m_captureIndex{0};
    // Written by the video source's thread, read by the processor's.
    std::atomic<bool> m_captureWriting{false};
    std::atomic<int64_t> m_captureWriteStart{0};
    std::shared_mutex m_capturedFrameLock;
    CNvComPtr<INvVideoFrame> m_capturedFrame;
    std::atomic<INvStreamingCapturedVideoFrameGrabberCallback*> m_capturedFrameReceiver{nullptr};
    std::atomic<bool> m_capturedFramePosted{false}; // a delivery event is on its way
    int64_t m_capturedFrameTime = 0;

    // Read by component threads (GetEngineTimeline), changed on the GUI thread.
    std::shared_mutex m_timelinesLock;
    std::map<int32_t, CNvEngineTimeline*> m_timelines; // one reference each
    int32_t m_nextTimelineId = 1;

    std::unique_ptr<CNvStreamingEngineStateManager> m_stateManager;
    const int32_t m_readerLimit = 24;

    std::atomic<uint32_t> m_state{0};
    std::atomic<uint32_t> m_componentAnswerWaitMs{5000};
    std::atomic<int32_t> m_currentTimelineId{0};
    std::atomic<int32_t> m_currentLiveWindowId{0};

    INvStreamingVideoSource* m_videoSource = nullptr;
    CNvWorkerThreadHolder<> m_videoSourceThread;
    INvStreamingVideoProcessor* m_videoProcessor = nullptr;
    CNvWorkerThreadHolder<> m_videoProcessorThread;
    INvStreamingAudioSource* m_audioSource = nullptr;
    CNvWorkerThreadHolder<> m_audioSourceThread;
    CNvComPtr<CNvAbstractAudioOutputDeviceInfo> m_audioDeviceInfo;
    std::unique_ptr<INvStreamingOutputComponent> m_output;
    std::atomic<bool> m_firstFrame{false};
    std::atomic<bool> m_componentsStopping{false};
    // Made on the GUI thread at the first export, read by the Stopper thread too.
    std::atomic<INvStreamingFileWriterFeed*> m_fileWriter{nullptr};
    CNvWorkerThreadHolder<> m_fileWriterThread;
    std::unique_ptr<SZebOglContextInitParams> m_fileWriterParams;

    CNvComPtr<INvAudioSamplesAllocator> m_audioAllocator;
    std::unique_ptr<CNvWebReaderManager> m_webReaderManager;

    std::atomic<int32_t> m_videoCredits{6};
    std::atomic<int32_t> m_videoBudget{6};
    std::atomic<int32_t> m_audioCredits{14};

    std::mutex m_mutex;
    std::vector<CNvComPtr<INvUnknown>> m_sourceObjects;
    CNvComPtr<CNvInterruptionRefObject> m_interruption;
    std::unique_ptr<SZebOglContextInitParams> m_syncParams;

    // The engine's share root: the GL context every engine context shares objects with.
    std::unique_ptr<CNvOpenGLContext> m_shareRoot;
    CNvComPtr<CZebDevice> m_device;
};

// Creates the engine with its GL contexts and render device and its components from the factory
// (which must outlive the engine). GUI thread. Null, with the reason logged, when no GL context or
// render device can be made.
CNvStreamingEngine* NvCreateStreamingEngine(uint32_t engineFlags, INvStreamingComponentFactory* factory);

// Bytes of a frame pool of a kind (1, 4, 8) for a configured pool size (0: none) and the engine
// flags, computed in 64 bits.
uint64_t NvEnginePoolSize(uint64_t poolSize, uint32_t engineFlags, int32_t kind);

// The pool size environment variable as the engine reads it: a positive decimal number, else 0
// (anything else logs a warning).
uint64_t NvReadEnginePoolSizeVariable();
