#pragma once
// The buffer capture device: frames come from the application instead of a camera. The application
// hands in host frames with time stamps (SendVideoFrame, from any thread); the device's worker, on
// the thread that created the device, uploads each one, turns and mirrors it as configured by Init
// and delivers it to the callback with stream times counted from the first frame.

#include "engine/foundation/nv_com_ptr.h"
#include "engine/pipeline/capture/nv_video_capture_device.h"

#include <atomic>
#include <memory>
#include <mutex>

class CNvBufferCaptureDeviceWorker;
class CNvVideoCaptureFrameGrabber;
class INvAudioSamplesAllocator;
class INvVideoEffectResourceManager;
class INvVideoFrameAllocator;

class CNvBufferCaptureDevice : public CNvLightUnknown,
                               public CNvCaptureDeviceControlDefaults,
                               public INvBufferCaptureDevice,
                               public INvAudioCaptureDeviceCallback
{
public:
    CNvBufferCaptureDevice(INvVideoEffectResourceManager* resourceManager,
                           INvVideoFrameAllocator* gpuAllocator, INvVideoFrameAllocator* hostAllocator,
                           INvAudioSamplesAllocator* audioAllocator, INvVideoCaptureDeviceCallback* callback);

    NvResult QueryInterface(const SNvGuid& iid, void** out) override
    {
        return NonDelegatingQueryInterface(iid, out);
    }
    int32_t AddRef() override { return NonDelegatingAddRef(); }
    int32_t Release() override { return NonDelegatingRelease(); }
    NvResult NonDelegatingQueryInterface(const SNvGuid& iid, void** out) override;

    // INvBufferCaptureDevice
    NvResult Init(const SNvCaptureSize& size, const SNvRational& frameRate, int32_t rotation,
                  bool mirror) override;
    NvResult SendVideoFrame(INvVideoFrame* hostFrame, int64_t timestamp) override;

    // INvVideoCaptureDevice
    NvResult StartCapture(int32_t resolutionGrade, const CNvCaptureOptions& options, int32_t flags,
                          const SNvCaptureSize* requestedSize) override;
    void StopCapture() override;
    NvResult GetVideoResolution(SNvVideoResolution* out) override;
    NvResult GetFrameRate(SNvRational* out) override;
    NvResult GetAudioFormat(SNvAudioResolution* out) override;
    NvResult GetSupportedCaptureSizes(CNvVector<SNvCaptureSize>* sizes) override;
    NvResult StartRecording(const CNvString& path, float bitrateMultiplier, const CNvCaptureOptions& options,
                            int32_t flags) override;
    NvResult StopRecording() override;
    void Close() override;

    // INvAudioCaptureDeviceCallback
    void OnAudioSamplesCaptured(INvAudioSamples* samples, int64_t value, int64_t value2) override;
    void OnAudioCaptureStateChanged() override {}

private:
    friend class CNvBufferCaptureDeviceWorker;
    ~CNvBufferCaptureDevice() override;

    SNvCaptureSize m_captureSize{720, 1280};
    int32_t m_rotation = 0;
    bool m_mirror = false;
    SNvRational m_frameRate{30, 1};
    SNvVideoResolution m_videoResolution{720, 1280, 1, 1, 1, 1, 0};

    // Held while the worker is torn down, and by the application's hand-over.
    std::mutex m_deviceLock;
    CNvBufferCaptureDeviceWorker* m_worker = nullptr;

    bool m_audioSynced = false;
    int64_t m_audioVideoBase = 0;
    int64_t m_audioFirstTime = 0;

    bool m_initialized = false;
    // Read by the hand-over under m_deviceLock; written on the device's thread.
    std::atomic<bool> m_started{false};
    bool m_closed = false;
    int32_t m_startFlags = 0;
    std::unique_ptr<CNvVideoCaptureFrameGrabber> m_grabber;
};

// 0x86666001 when any argument is null; the host audio allocator's failure code when it cannot be
// made. Call on the thread that will run the device (the video source's).
NvResult NvCreateBufferCaptureDevice(INvVideoEffectResourceManager* resourceManager,
                                     INvVideoFrameAllocator* gpuAllocator,
                                     INvVideoFrameAllocator* hostAllocator,
                                     INvVideoCaptureDeviceCallback* callback, INvVideoCaptureDevice** out);
