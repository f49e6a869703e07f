#pragma once
// CNvStreamingImageGrabber: renders one frame of an engine timeline at a stream time into a QImage.
// It borrows the streaming engine for the call: stops it, registers itself as the engine's frame
// grabber, asks for a seek without a live window, waits (on the calling GUI thread) for the frame the
// video processor hands it, converts it and gives the engine back stopped, unregistered and with the
// timeline's position unchanged. The wait gives up once decoding and drawing have stood still for
// NV_IMAGE_GRAB_TIMEOUT_MS scaled by the grabbed picture's area, or after 12 times that in all.

#include "engine/components/nv_streaming_engine_host.h"
#include "engine/foundation/nv_com_ptr.h"
#include "engine/foundation/nv_wait_object.h"

#include <QImage>

#include <mutex>

class CNvStreamingEngine;
class INvVideoFrame;

// How long a grab waits for the processor's answer while neither decoding nor drawing moves on (for
// a picture of up to 1920x1080; longer for bigger ones). A build under the thread sanitizer renders
// many times slower, and a render's first shaders are compiled while no work counts as progress: there a
// grab waits six times as long, so that a busy machine does not make it give up on a render that is
// still going.
#if defined(__SANITIZE_THREAD__)
#define NV_IMAGE_GRAB_SLOW_BUILD 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define NV_IMAGE_GRAB_SLOW_BUILD 1
#endif
#endif
#if defined(NV_IMAGE_GRAB_SLOW_BUILD)
constexpr uint32_t NV_IMAGE_GRAB_TIMEOUT_MS = 60000;
#else
constexpr uint32_t NV_IMAGE_GRAB_TIMEOUT_MS = 10000;
#endif
// How many of those limits a grab waits in all while work moves on (a first picture of a big clip
// on a busy machine).
constexpr uint32_t NV_IMAGE_GRAB_PROGRESS_LIMITS = 12;

class CNvStreamingImageGrabber : public INvStreamingVideoFrameGrabberCallback
{
public:
    explicit CNvStreamingImageGrabber(CNvStreamingEngine* engine);
    ~CNvStreamingImageGrabber();

    // GUI thread. A null image on failure.
    QImage Grab(int32_t timelineId, int64_t streamTime, int32_t proxyScaleNum, int32_t proxyScaleDen,
                uint32_t seekFlags);
    // Host RGBA (10) into a premultiplied RGBA8888 image; null image otherwise.
    static QImage ConvertFrameToImage(INvVideoFrame* frame);
    // The wait limit, for tests of the bound (0: the default).
    void SetTimeoutForTesting(uint32_t ms) { m_timeoutMs = ms ? ms : NV_IMAGE_GRAB_TIMEOUT_MS; }

    // INvStreamingVideoFrameGrabberCallback (the video processor's thread).
    int32_t GetPixelFormat() override;
    void OnVideoFrameGrabbed(INvVideoFrame* frame, int64_t streamTime) override;

private:
    QImage GrabWithEngine(int32_t timelineId, int64_t streamTime, int32_t proxyScaleNum,
                          int32_t proxyScaleDen, uint32_t seekFlags);
    // True when the processor answered within the limits, for a picture of this size.
    bool WaitForAnswer(int64_t width, int64_t height);

    CNvStreamingEngine* const m_engine;
    CNvWaitObject m_wait{false, false};
    std::mutex m_mutex;
    CNvComPtr<INvVideoFrame> m_frame;
    uint32_t m_timeoutMs = NV_IMAGE_GRAB_TIMEOUT_MS;
};
