#pragma once
// CNvVideoCaptureSession: the video source's capture mode. It opens the emulated or the buffer
// capture device and starts its preview, takes the device callbacks, records (by the device itself
// or through the engine's file-writer feed), keeps the capture timeline each captured frame is
// shown in, and tears all of it down on every stop of the source.
//
// Threads: everything runs on the video source's thread, like the source that owns the session,
// except SendBufferCaptureFrame (any thread), OnGrabbedFrame (the grabber's thread) and
// IsFileWriterRecording (any thread).

#include "engine/components/nv_capture_events.h"
#include "engine/components/nv_streaming_engine_host.h"
#include "engine/effects/nv_audio_effect.h"
#include "engine/effects/nv_thread_render_context.h"
#include "engine/foundation/nv_com_ptr.h"
#include "engine/foundation/nv_rational.h"
#include "engine/media/frames/nv_video_resolution.h"
#include "engine/pipeline/capture/nv_video_capture_device.h"
#include "engine/pipeline/nv_clip_source_state.h"

#include <atomic>
#include <climits>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

class CNvEngineClip;
class CNvEngineTimeline;
struct SZebOglContextInitParams;

// Source modes.
constexpr int32_t NV_SOURCE_MODE_NONE = 0;
constexpr int32_t NV_SOURCE_MODE_PLAYBACK = 1;
constexpr int32_t NV_SOURCE_MODE_SEEK = 2;

// What a capture session needs of the video source that owns it.
class INvVideoCaptureSessionHost
{
public:
    virtual INvStreamingEngineHost* SourceEngine() const = 0;
    // The source's streaming state: captured frames and recordings are taken only while it streams
    // (not idle) in neither playback nor seek mode.
    virtual bool SourceIdle() const = 0;
    virtual int32_t SourceMode() const = 0;
    virtual bool SourceStopping() const = 0;
    // The source's stream time, which the captured frames' times drive in capture mode.
    virtual int64_t StreamTime() const = 0;
    virtual void SetStreamTime(int64_t time) = 0;
    // The source's output resolution, which the capture device sets in capture mode.
    virtual const SNvVideoResolution& OutputResolution() const = 0;
    virtual void SetOutputResolution(const SNvVideoResolution& resolution) = 0;
    // Marks the source as streaming in capture mode.
    virtual void BeginCaptureStream() = 0;
    virtual uint64_t TakeOperationNumber() = 0;
    virtual float OutputHdrGain() const = 0;
    virtual void ResetPreloads() = 0;
    // Clip states of the capture timeline's other tracks, read with the source's readers.
    virtual void PrepareClipStates(const std::vector<CNvEngineClip*>& clips,
                                   std::vector<SNvClipSourceState>& states, int64_t time) = 0;
    virtual bool DecodeClipStates(CNvEngineTimeline* timeline, std::vector<SNvClipSourceState>& states,
                                  const std::vector<CNvEngineClip*>& clips, int64_t time,
                                  std::vector<SNvDecodedClipFrame>* frames,
                                  std::vector<SNvNestedTimelineRequest>* nested) = 0;
    virtual void ReleaseClipState(SNvClipSourceState& state) = 0;

protected:
    ~INvVideoCaptureSessionHost() = default;
};

class CNvVideoCaptureSession final : public INvVideoCaptureDeviceCallback
{
public:
    // glParams (taken over, may be null) name the GL context capture renders with; it is made on
    // the source's thread when a capture device is first opened.
    CNvVideoCaptureSession(INvVideoCaptureSessionHost& host, SZebOglContextInitParams* glParams);
    // Closes the device factory and the render context; Teardown must have run before.
    ~CNvVideoCaptureSession();
    CNvVideoCaptureSession(const CNvVideoCaptureSession&) = delete;
    CNvVideoCaptureSession& operator=(const CNvVideoCaptureSession&) = delete;

    void OpenCaptureDevice(int32_t deviceIndex, int32_t resolutionGrade, int32_t flags,
                           CNvStreamingCaptureFxDesc* fxDesc, int32_t width, int32_t height);
    void OpenBufferCaptureDevice(const CNvVideoSourceStartBufferCaptureEvent& start);
    void StartCapturePreview(int32_t deviceIndex, int32_t resolutionGrade, const CNvCaptureOptions& options,
                             int32_t flags, CNvStreamingCaptureFxDesc* fxDesc, int32_t width, int32_t height);
    void StartCaptureRecording(const CNvString& path, float bitrateMultiplier,
                               const CNvCaptureOptions& options, int32_t flags);
    void StopCaptureRecording(bool synchronous);
    void SetupFileWriterRecording(const CNvString& path, int32_t rotation, float bitrateMultiplier,
                                  const CNvCaptureOptions& options, int32_t flags);
    void StopFileWriterRecording(bool synchronous);
    void TeardownCapture();
    void HandleCaptureControl(const CNvVideoSourceCaptureControlEvent& control);
    bool EnsureCaptureTimeline();
    void ProcessCapturedFrame(INvVideoFrame* frame);
    void ReleaseCaptureTrackStates();
    // A new effect description for the capture timeline, built with the next captured frame.
    void SetCaptureFxDesc(const CNvComPtr<CNvStreamingCaptureFxDesc>& fxDesc);
    void SetRotationVariants(std::vector<SNvCaptureRotationVariant> variants);
    // The recorded sound through the audio effects of the capture timeline's description, timed on
    // from the first recorded block; the input itself (one more reference) while the recording does
    // not go through the file writer or no description applies. *out is null for null arguments.
    void ApplyRecordingAudioEffects(INvAudioSamples* samples, CNvComPtr<INvAudioSamples>* out);
    // Any thread: hands a host frame to the open buffer capture device.
    NvResult SendBufferCaptureFrame(INvVideoFrame* hostFrame, int64_t timestamp);
    // The writer settings and writer flags a file-writer recording starts with.
    static CNvMap<CNvString, CNvVariant> FileWriterRecordingSettings(int32_t rotation, int32_t deviceIndex,
                                                                     float bitrateMultiplier,
                                                                     const CNvCaptureOptions& options,
                                                                     int32_t flags);
    static uint32_t FileWriterRecordingFlags(int32_t flags);
    // Orientation 0..3 of the device to the variant index the rotation variants are keyed by.
    static int32_t RotationVariantIndex(int32_t orientation);
    static bool RotationVariantEnabled(const CNvString& name, int32_t index);

    // The thread's render objects (made for capture): null context before the first capture.
    CNvThreadRenderContext& RenderContext() { return m_captureRenderContext; }

    // Capture state, for checks (any thread for the atomics).
    bool IsFileWriterRecording() const { return m_fileWriterRecording.load(std::memory_order_acquire); }
    bool IsRecording() const { return m_recording; }
    bool DeviceRecords() const { return m_deviceRecords; }
    INvVideoFrameAllocator* CaptureGpuAllocator() const { return m_captureRenderContext.GpuAllocator(); }
    bool CaptureOptionFlag() const { return m_captureOptionFlag; }
    bool HasCaptureDevice() const { return static_cast<bool>(m_captureDevice); }
    int32_t CaptureDeviceIndex() const { return m_captureDeviceIndex; }
    int32_t CaptureClipTrack() const { return m_captureClipTrack; }
    CNvEngineTimeline* CaptureTimeline() const { return m_captureTimeline.Get(); }
    int32_t CaptureRotationIndex() const { return m_captureRotationIndex; }

    // INvVideoCaptureDeviceCallback (source thread, except OnGrabbedFrame).
    void OnCapturedVideoFrame(INvVideoFrame* frame, int32_t value) override;
    void OnCapturedAudioSamples(INvAudioSamples* samples, int32_t value) override;
    void OnCaptureError(NvResult error, int32_t deviceIndex) override;
    void OnRecordingError(NvResult error, int32_t deviceIndex) override;
    void OnCaptureDeviceNotification(bool value, int32_t code) override;
    void OnRecordingDuration(int32_t value, int64_t first, int64_t second) override;
    bool TryTakeVideoCredit() override;
    void ReturnVideoCredit() override;
    bool TryTakeAudioCredit() override;
    void ReturnAudioCredit() override;
    void OnGrabbedFrame(INvVideoFrame* frame, int64_t timestamp) override;

private:
    bool EnsureCaptureRenderContext();
    void DeliverOtherCaptureTracks(uint64_t operationNumber);
    void ApplyRotationVariants();
    void PostCaptureCapabilities(int32_t deviceIndex);
    // Captured frames and recordings are taken: the source streams in capture mode.
    bool SourceCapturing() const;

    INvVideoCaptureSessionHost& m_host;
    INvStreamingEngineHost* const m_engine;
    std::unique_ptr<SZebOglContextInitParams> m_captureGlParams;
    CNvThreadRenderContext m_captureRenderContext;
    CNvComPtr<INvVideoCaptureDeviceFactory> m_emulatedDeviceFactory;
    CNvComPtr<INvVideoCaptureDevice> m_captureDevice;
    std::mutex m_captureLock;
    CNvComPtr<INvVideoCaptureDevice> m_sharedCaptureDevice; // the buffer device, under m_captureLock
    int32_t m_captureDeviceIndex = 0;
    SNvRational m_captureFrameRate{25, 1};
    SNvAudioResolution m_captureAudioFormat{44100, 1, 2};
    bool m_requireFxOnFirstFrame = false;
    bool m_captureOptionFlag = false;
    // Read by the grabber's callbacks on other threads.
    std::atomic<bool> m_fileWriterRecording{false};
    bool m_recording = false;
    bool m_deviceRecords = true;
    bool m_recordingInPlayback = false;
    CNvComPtr<CNvStreamingCaptureFxDesc> m_captureFxDesc;
    bool m_captureFxChanged = false;
    CNvComPtr<CNvEngineTimeline> m_captureTimeline;
    CNvComPtr<CNvStreamingCaptureFxDesc> m_timelineFxDesc; // the description the timeline was built from
    int32_t m_captureClipTrack = 0;
    std::vector<SNvClipSourceState> m_captureTrackStates;
    std::vector<SNvCaptureRotationVariant> m_captureRotationVariants;
    int32_t m_captureRotationIndex = 0;
    int64_t m_recordAudioBaseTime = INT64_MIN;
    int64_t m_recordAudioSampleCount = 0;
    CNvComPtr<INvAudioEffectResourceManager> m_recordAudioFxManager;
    std::map<CNvByteArray, CNvComPtr<INvAudioEffect>> m_recordAudioEffects; // by effect name
};
