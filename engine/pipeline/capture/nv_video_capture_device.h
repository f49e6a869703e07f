#pragma once
// The interfaces through which the video source reaches capture devices: listing and opening them,
// starting and stopping capture and a device's own recording, its capability queries and controls,
// and the callback through which a device delivers frames, audio and errors and takes its credits.
//
// Every query and control is callable in any state, also after Close: operations with a result
// code then answer 0x86666006, the others their fixed defaults. The controls stand for camera
// features no device of this system has; their defaults are what a caller must expect.

#include "engine/foundation/nv_light_unknown.h"
#include "engine/foundation/nv_rational.h"
#include "engine/foundation/nv_rect.h"
#include "engine/foundation/nv_result.h"
#include "engine/foundation/nv_types.h"
#include "engine/foundation/nv_variant.h"
#include "engine/media/frames/nv_video_resolution.h"
#include "engine/project/nv_audio_resolution.h"

#include <cstdint>

class INvAudioSamples;
class INvVideoFrame;

// {8182AC0B-2895-4F12-B7F6-2CF2C9E9F82A}
constexpr SNvGuid IID_INvVideoCaptureDevice = {
    0x8182AC0B, 0x2895, 0x4F12, {0xB7, 0xF6, 0x2C, 0xF2, 0xC9, 0xE9, 0xF8, 0x2A}};
// {99673FB2-8618-4A3C-ADD0-541B3E565B3F}
constexpr SNvGuid IID_INvVideoCaptureDeviceEnumerator = {
    0x99673FB2, 0x8618, 0x4A3C, {0xAD, 0xD0, 0x54, 0x1B, 0x3E, 0x56, 0x5B, 0x3F}};
// {29379B23-1C31-4C37-95DB-118BEC7E5DFB}
constexpr SNvGuid IID_INvVideoCaptureDeviceFactory = {
    0x29379B23, 0x1C31, 0x4C37, {0x95, 0xDB, 0x11, 0x8B, 0xEC, 0x7E, 0x5D, 0xFB}};
// {6E3433D7-F760-537A-BB99-4C7951F4DFD6}
constexpr SNvGuid IID_INvBufferCaptureDevice = {
    0x6E3433D7, 0xF760, 0x537A, {0xBB, 0x99, 0x4C, 0x79, 0x51, 0xF4, 0xDF, 0xD6}};

struct SNvCaptureSize
{
    int32_t width;
    int32_t height;
};

inline bool operator==(const SNvCaptureSize& a, const SNvCaptureSize& b)
{
    return a.width == b.width && a.height == b.height;
}

using CNvCaptureOptions = CNvMap<CNvString, CNvVariant>;

// StartCapture flags.
enum : int32_t
{
    NV_CAPTURE_FLAG_GRAB_FRAMES = 0x1,        // keep a frame grabber
    NV_CAPTURE_FLAG_GRAB_FULL_SIZE = 0x8,     // the grabber keeps full-size frames
    NV_CAPTURE_FLAG_RECORDING_SETUP = 0x10,   // read by the video source for its recording
    NV_CAPTURE_FLAG_ATTACH_HOST_FRAME = 0x20, // attach a host copy of each frame
    NV_CAPTURE_FLAG_WAIT_FOR_EFFECTS = 0x400, // the source drops frames until effects are applied
};

// StartRecording flags.
enum : int32_t
{
    NV_CAPTURE_RECORD_INTRA_ONLY = 0x2,
};

// Worker event of both devices: a frame is waiting.
enum : uint16_t
{
    NV_CAPTURE_WORKER_EVENT_FRAME = 1001,
};

// Implemented by the video source; the devices call it on the thread they were created on, except
// OnGrabbedFrame, which comes from the grabber's thread.
class INvVideoCaptureDeviceCallback
{
public:
    virtual void OnCapturedVideoFrame(INvVideoFrame* frame, int32_t value) = 0;
    virtual void OnCapturedAudioSamples(INvAudioSamples* samples, int32_t value) = 0;
    virtual void OnCaptureError(NvResult error, int32_t deviceIndex) = 0;
    virtual void OnRecordingError(NvResult error, int32_t deviceIndex) = 0;
    virtual void OnCaptureDeviceNotification(bool value, int32_t code) = 0;
    virtual void OnRecordingDuration(int32_t value, int64_t first, int64_t second) = 0;
    // A frame or block is produced only on a credit; one that is not delivered gives it back.
    virtual bool TryTakeVideoCredit() = 0;
    virtual void ReturnVideoCredit() = 0;
    virtual bool TryTakeAudioCredit() = 0;
    virtual void ReturnAudioCredit() = 0;
    virtual void OnGrabbedFrame(INvVideoFrame* frame, int64_t timestamp) = 0;

protected:
    ~INvVideoCaptureDeviceCallback() = default;
};

// Audio from a device attached to a buffer capture device.
class INvAudioCaptureDeviceCallback
{
public:
    virtual void OnAudioSamplesCaptured(INvAudioSamples* samples, int64_t value, int64_t value2) = 0;
    virtual void OnAudioCaptureStateChanged() = 0;

protected:
    ~INvAudioCaptureDeviceCallback() = default;
};

class INvVideoCaptureDevice : public INvUnknown
{
public:
    // The grade and the options are not read by the devices of this system.
    virtual NvResult StartCapture(int32_t resolutionGrade, const CNvCaptureOptions& options, int32_t flags,
                                  const SNvCaptureSize* requestedSize) = 0;
    virtual void StopCapture() = 0;
    virtual NvResult GetVideoResolution(SNvVideoResolution* out) = 0;
    virtual NvResult GetFrameRate(SNvRational* out) = 0;
    virtual NvResult GetAudioFormat(SNvAudioResolution* out) = 0;
    // Appends to the list.
    virtual NvResult GetSupportedCaptureSizes(CNvVector<SNvCaptureSize>* sizes) = 0;
    virtual int32_t GetRecordingOrientation() = 0;
    // 0..3
    virtual int32_t GetOrientation() = 0;
    virtual NvResult StartRecording(const CNvString& path, float bitrateMultiplier,
                                    const CNvCaptureOptions& options, int32_t flags) = 0;
    virtual NvResult StopRecording() = 0;
    virtual int32_t SetFlashMode(int32_t mode) = 0;
    virtual bool IsFlashSupported() = 0;
    virtual void SetFocusRect(const CNvRectF* rect) = 0;
    virtual void CancelAutoFocus() = 0;
    virtual bool IsAutoFocusSupported() = 0;
    virtual void StartContinuousFocus() = 0;
    virtual bool IsContinuousFocusSupported() = 0;
    virtual void SetExposureRect(const CNvRectF* rect) = 0;
    virtual bool IsExposureRectSupported() = 0;
    virtual bool IsZoomSupported() = 0;
    virtual int32_t GetMaxZoom() = 0;
    virtual void GetZoomRatios(CNvVector<int32_t>* ratios) = 0;
    virtual bool SetZoom(int32_t zoom) = 0;
    virtual bool SetZoomFactor(float factor) = 0;
    virtual bool IsTorchSupported() = 0;
    virtual void SetTorch(int32_t on) = 0;
    virtual bool IsStabilizationSupported() = 0;
    virtual int32_t GetStabilizationMode() = 0;
    virtual void SetStabilizationMode(int32_t mode) = 0;
    virtual bool IsExposureCompensationSupported() = 0;
    virtual bool IsWhiteBalanceLockSupported() = 0;
    // Writes both bounds.
    virtual int32_t GetExposureCompensationRange(int32_t* minimum, int32_t* maximum) = 0;
    virtual float GetExposureCompensationStep() = 0;
    virtual bool SetExposureCompensation(int32_t value) = 0;
    virtual bool SetWhiteBalance(float value) = 0;
    virtual void Close() = 0;

protected:
    ~INvVideoCaptureDevice() override = default;
};

class INvVideoCaptureDeviceEnumerator : public INvUnknown
{
public:
    virtual int32_t GetDeviceCount() = 0;
    virtual NvResult GetDeviceInfo(int32_t index, int64_t* info) = 0;

protected:
    ~INvVideoCaptureDeviceEnumerator() override = default;
};

class INvVideoCaptureDeviceFactory : public INvUnknown
{
public:
    virtual int32_t GetDeviceCount() = 0;
    virtual NvResult GetDeviceInfo(int32_t index, int64_t* info) = 0;
    virtual NvResult CreateCaptureDevice(int32_t index, INvVideoCaptureDeviceCallback* callback,
                                         INvVideoCaptureDevice** out) = 0;

protected:
    ~INvVideoCaptureDeviceFactory() override = default;
};

class INvBufferCaptureDevice : public INvUnknown
{
public:
    // Its result carries no meaning.
    virtual NvResult Init(const SNvCaptureSize& size, const SNvRational& frameRate, int32_t rotation,
                          bool mirror) = 0;
    // The application's hand-over, safe from any thread: the frame (a reference is taken) and its
    // time stamp become the next frame to deliver, replacing one not yet delivered. Refused with
    // 0x86666006 while the device is not capturing.
    virtual NvResult SendVideoFrame(INvVideoFrame* hostFrame, int64_t timestamp) = 0;

protected:
    ~INvBufferCaptureDevice() override = default;
};

// The defaults every device answers for the controls it does not support, in one place so that
// each device lists only what it does.
class CNvCaptureDeviceControlDefaults : public INvVideoCaptureDevice
{
public:
    int32_t GetRecordingOrientation() override { return 0; }
    int32_t GetOrientation() override { return 0; }
    int32_t SetFlashMode(int32_t) override { return 0; }
    bool IsFlashSupported() override { return false; }
    void SetFocusRect(const CNvRectF*) override {}
    void CancelAutoFocus() override {}
    bool IsAutoFocusSupported() override { return false; }
    void StartContinuousFocus() override {}
    bool IsContinuousFocusSupported() override { return false; }
    void SetExposureRect(const CNvRectF*) override {}
    bool IsExposureRectSupported() override { return false; }
    bool IsZoomSupported() override { return false; }
    int32_t GetMaxZoom() override { return 0; }
    void GetZoomRatios(CNvVector<int32_t>*) override {}
    bool SetZoom(int32_t) override { return false; }
    bool SetZoomFactor(float) override { return false; }
    bool IsTorchSupported() override { return false; }
    void SetTorch(int32_t) override {}
    bool IsStabilizationSupported() override { return false; }
    int32_t GetStabilizationMode() override { return 0; }
    void SetStabilizationMode(int32_t) override {}
    bool IsExposureCompensationSupported() override { return false; }
    bool IsWhiteBalanceLockSupported() override { return false; }
    int32_t GetExposureCompensationRange(int32_t* minimum, int32_t* maximum) override
    {
        if (minimum)
            *minimum = 0;
        if (maximum)
            *maximum = 0;
        return 0;
    }
    float GetExposureCompensationStep() override { return 0.0f; }
    bool SetExposureCompensation(int32_t) override { return false; }
    bool SetWhiteBalance(float) override { return false; }

protected:
    ~CNvCaptureDeviceControlDefaults() override = default;
};
