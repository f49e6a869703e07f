#pragma once
// The capture frame grabber: a capture device offers it a host copy of each frame; on a thread of
// its own ("Capture grabber worker") it halves large frames until one side is below 1280 × 720
// (unless full size is asked for), turns, mirrors or crops them as the offer says, labels their
// colour and hands them to the callback's OnGrabbedFrame. Only the newest offered frame waits:
// an offer replaces a frame not converted yet, so the capture path never waits for conversion.

#include "engine/foundation/nv_com_ptr.h"
#include "engine/foundation/nv_worker_thread_holder.h"
#include "engine/media/frames/nv_video_frame.h"
#include "engine/pipeline/capture/nv_video_capture_device.h"

#include <cstdint>

class CNvVideoCaptureFrameGrabberWorker;

struct SNvCaptureGrabInfo
{
    uint32_t width;
    uint32_t height;
    int32_t pixelFormat;
    int32_t rotation;    // quarter turns to apply
    int32_t targetWidth; // aspect target; none unless both sides are above 0
    int32_t targetHeight;
    int64_t timestamp; // µs, handed to the callback
    uint8_t mirror;
    int32_t yuvColorMatrix;
    uint8_t fullRange;
    int32_t sensorRotation;
    uint8_t reserved[8];
};
static_assert(sizeof(SNvCaptureGrabInfo) == 56, "a grab record is 56 bytes");

// Worker event: a frame is pending.
enum : uint16_t
{
    NV_CAPTURE_GRABBER_EVENT_CONVERT = 1000,
};

class CNvVideoCaptureFrameGrabber
{
public:
    // Starts the worker thread. allocator makes the converted frames.
    CNvVideoCaptureFrameGrabber(INvVideoFrameAllocator* allocator, INvVideoCaptureDeviceCallback* callback,
                                bool keepFullSize);
    // Waits for a conversion in progress; a frame still pending is dropped.
    ~CNvVideoCaptureFrameGrabber();

    CNvVideoCaptureFrameGrabber(const CNvVideoCaptureFrameGrabber&) = delete;
    CNvVideoCaptureFrameGrabber& operator=(const CNvVideoCaptureFrameGrabber&) = delete;

    // On the device's frame path; never blocks on a conversion.
    void OfferFrame(INvVideoFrame* frame, const SNvCaptureGrabInfo& info);

    bool KeepsFullSize() const { return m_keepFullSize; }

private:
    friend class CNvVideoCaptureFrameGrabberWorker;

    CNvComPtr<INvVideoFrameAllocator> m_allocator;
    INvVideoCaptureDeviceCallback* const m_callback;
    const bool m_keepFullSize;
    const int32_t m_interval = 1;
    int32_t m_counter = 0;
    CNvWorkerThreadHolder<CNvVideoCaptureFrameGrabberWorker> m_worker;
};
