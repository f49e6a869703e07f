#pragma once
// The emulated capture device: lets the capture pipeline run without a camera. At 25 frames per
// second it draws a coloured disc circling the centre of a black 1280 × 720 picture (one turn and
// one hue cycle every 3 s) and produces a silent stereo block of 1,764 samples per frame; it can
// feed a frame grabber and record its own frames to an H.264 file. Its frame clock runs on the
// thread that created the device (the video source's), which must have a render context current.

#include "engine/components/nv_streaming_components.h"
#include "engine/foundation/nv_com_ptr.h"
#include "engine/pipeline/capture/nv_video_capture_device.h"

class CNvEmulatedCaptureDeviceWorker;
class CZebBuffer;
class CZebGraphicsPipelineState;
class INvVideoEffectResourceManager;
class INvVideoFrameAllocator;

class CNvEmulatedCaptureDeviceEnumerator : public CNvLightUnknown, public INvVideoCaptureDeviceEnumerator
{
public:
    NV_DECLARE_IUNKNOWN
    NvResult NonDelegatingQueryInterface(const SNvGuid& iid, void** out) override;
    int32_t GetDeviceCount() override { return 1; }
    NvResult GetDeviceInfo(int32_t index, int64_t* info) override;

protected:
    ~CNvEmulatedCaptureDeviceEnumerator() override = default;
};

class CNvEmulatedCaptureDeviceFactory : public CNvLightUnknown, public INvVideoCaptureDeviceFactory
{
public:
    CNvEmulatedCaptureDeviceFactory(INvVideoEffectResourceManager* resourceManager,
                                    INvVideoFrameAllocator* gpuAllocator);

    NV_DECLARE_IUNKNOWN
    NvResult NonDelegatingQueryInterface(const SNvGuid& iid, void** out) override;
    int32_t GetDeviceCount() override;
    NvResult GetDeviceInfo(int32_t index, int64_t* info) override;
    NvResult CreateCaptureDevice(int32_t index, INvVideoCaptureDeviceCallback* callback,
                                 INvVideoCaptureDevice** out) override;

    // Draws the test pattern for stream time t into a new 1280 × 720 GPU frame (display rotation 1)
    // on the current render context; null on failure.
    CNvComPtr<INvVideoFrame> DrawTestPattern(int32_t width, int32_t height, int64_t streamTime);

protected:
    ~CNvEmulatedCaptureDeviceFactory() override;

private:
    bool PrepareRenderObjects();

    CNvComPtr<INvVideoEffectResourceManager> m_resourceManager;
    CNvComPtr<INvVideoFrameAllocator> m_gpuAllocator;
    CNvComPtr<INvVideoCaptureDeviceEnumerator> m_enumerator;
    // Made on first use on the drawing thread and shared by the factory's devices.
    CZebGraphicsPipelineState* m_pipeline = nullptr;
    CZebBuffer* m_uniforms = nullptr;
    CZebBuffer* m_vertices = nullptr;
    CZebBuffer* m_indices = nullptr;
};

class CNvEmulatedCaptureDevice : public CNvLightUnknown, public CNvCaptureDeviceControlDefaults
{
public:
    CNvEmulatedCaptureDevice(CNvEmulatedCaptureDeviceFactory* factory,
                             INvVideoEffectResourceManager* resourceManager,
                             INvVideoFrameAllocator* gpuAllocator, INvVideoFrameAllocator* hostAllocator,
                             INvVideoCaptureDeviceCallback* callback);

    NV_DECLARE_IUNKNOWN
    NvResult NonDelegatingQueryInterface(const SNvGuid& iid, void** out) override;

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
    void SetFocusRect(const CNvRectF* rect) override;
    void Close() override;

protected:
    ~CNvEmulatedCaptureDevice() override;

private:
    bool m_opened = true;
    const SNvCaptureSize m_defaultSize{1280, 720};
    CNvEmulatedCaptureDeviceWorker* m_worker = nullptr;
};

// 0x86666002 for a null output.
NvResult NvCreateEmulatedCaptureDeviceEnumerator(INvVideoCaptureDeviceEnumerator** out);
// 0x86666002 when any argument is null. Call on the thread that will run the devices.
NvResult NvCreateEmulatedCaptureDeviceFactory(INvVideoEffectResourceManager* resourceManager,
                                              INvVideoFrameAllocator* gpuAllocator,
                                              INvVideoCaptureDeviceFactory** out);
// The streaming engine's device listing over the emulated enumerator.
INvCaptureDeviceEnumerator* NvCreateEmulatedCaptureDeviceListing();
