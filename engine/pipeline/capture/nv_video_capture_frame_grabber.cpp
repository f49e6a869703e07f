/*
 * Moves frames from a capture path to a callback through a single slot and a worker thread. An
 * offer fills the slot under a lock and posts an event; the handler empties the slot, maps the
 * frame's planes and converts outside the lock. Conversion calls itself on each halved copy until
 * the size is small enough, then delivers the frame itself or one rebuilt from its planes. A
 * failure on the way drops that frame without a callback.
 */
#include "engine/pipeline/capture/nv_video_capture_frame_grabber.h"

#include "engine/effects/nv_render_video_effect.h"
#include "engine/foundation/nv_event.h"
#include "engine/foundation/nv_log.h"
#include "engine/foundation/nv_object.h"
#include "engine/foundation/nv_thread.h"
#include "engine/media/convert/nv_image_convert.h"
#include "engine/media/frames/nv_host_frame_from_data.h"

#include <mutex>

// The mutex covers just the pending frame and its record, which two threads touch. The spare frame
// and its description need no lock because conversion on the worker thread alone uses them.
class CNvVideoCaptureFrameGrabberWorker : public CNvObject
{
public:
    explicit CNvVideoCaptureFrameGrabberWorker(CNvVideoCaptureFrameGrabber* owner) : m_owner(owner)
    {
        NvcInitImageConvertContext(&m_convert);
    }
    ~CNvVideoCaptureFrameGrabberWorker() override { NvcReleaseImageConvertContext(&m_convert); }

    void Hold(INvVideoFrame* frame, const SNvCaptureGrabInfo& info)
    {
        std::lock_guard<std::mutex> lock(m_lock);
        m_pendingFrame = CNvComPtr<INvVideoFrame>(frame);
        m_pendingInfo = info;
    }

protected:
    void customEvent(CNvEvent* event) override
    {
        if (event->type() != NV_CAPTURE_GRABBER_EVENT_CONVERT)
            return;
        CNvComPtr<INvVideoFrame> frame;
        SNvCaptureGrabInfo info;
        {
            std::lock_guard<std::mutex> lock(m_lock);
            // Two offers before the worker wakes leave two events but one frame; the second event
            // finds the slot empty and ends here.
            if (!m_pendingFrame)
                return;
            // Moving the pointer out empties the slot, and converting after the lock is released
            // lets a new offer in meanwhile.
            frame = std::move(m_pendingFrame);
            info = m_pendingInfo;
        }
        SNvVideoFramePlanes planes{};
        if (frame->GetPlanes(&planes) != NV_NOERROR)
            return;
        Convert(planes, frame.Get(), info);
    }

private:
    void Convert(const SNvVideoFramePlanes& planes, INvVideoFrame* frame, const SNvCaptureGrabInfo& info)
    {
        // Both sides must reach the limit: 3840 × 2160 goes to 1920 × 1080, then to 960 × 540 and
        // stops, while 4000 × 700 is not halved.
        if (!m_owner->m_keepFullSize && info.width >= 1280 && info.height >= 720) {
            // Halves and rounds up to an even number, which formats with subsampled chroma need:
            // 1080 gives 540, 1082 gives 542.
            const uint32_t width = (info.width / 2 + 1) & ~1u;
            const uint32_t height = (info.height / 2 + 1) & ~1u;
            const SNvImagePosition position{int32_t(width), int32_t(height), 0, 0};
            const SNvRational square{1, 1};
            CNvComPtr<INvVideoFrame> half = TakeSpare(info.pixelFormat, width, height, info.rotation);
            if (!half && (m_owner->m_allocator->AllocateVideoFrame(info.pixelFormat, &position, &square, &square,
                                                                   info.rotation,
                                                                   half.ReleaseAndGetAddressOf()) != NV_NOERROR ||
                          !half))
                return;
            SNvVideoFramePlanes halfPlanes{};
            if (half->GetPlanes(&halfPlanes) != NV_NOERROR)
                return;
            if (!NvcConvertImage(&m_convert, &planes, info.pixelFormat, info.width, info.height, &halfPlanes,
                                 info.pixelFormat, width, height, info.yuvColorMatrix, info.fullRange))
                return;
            // Rotation, mirroring, aspect target and timestamp pass on unchanged, so they are
            // applied once, at the final size.
            SNvCaptureGrabInfo halved = info;
            halved.width = width;
            halved.height = height;
            Convert(halfPlanes, half.Get(), halved);
            // Must follow the nested call, which still reads this frame and may hand it out. With
            // two halvings the inner frame is stored first and the outer, larger one then replaces
            // it.
            KeepSpare(std::move(half), info.pixelFormat, width, height, info.rotation);
            return;
        }

        const bool hasTarget = info.targetWidth > 0 && info.targetHeight > 0;
        INvVideoCaptureDeviceCallback* callback = m_owner->m_callback;
        // With nothing to turn, mirror or crop, the frame goes out without a copy, so the labels
        // are written on that same object.
        if (frame && info.rotation == 0 && !info.mirror && !hasTarget) {
            NvSetYuvColorMatrix(frame, info.yuvColorMatrix);
            frame->SetProperty(NV_FRAME_PROPERTY_FULL_RANGE_YUV, CNvVariant(info.fullRange != 0));
            if (callback)
                callback->OnGrabbedFrame(frame, info.timestamp);
            return;
        }

        const SNvRational target{info.targetWidth, info.targetHeight};
        CNvComPtr<INvVideoFrame> built;
        NvCreateHostVideoFrameFromData(&planes, info.pixelFormat, int32_t(info.width), int32_t(info.height),
                                       info.rotation, info.mirror != 0, false, hasTarget ? &target : nullptr,
                                       m_owner->m_allocator.Get(), built.ReleaseAndGetAddressOf());
        if (!built || !callback)
            return;
        built->SetProperty(NV_FRAME_PROPERTY_YUV_COLOR_MATRIX, CNvVariant(info.yuvColorMatrix));
        built->SetProperty(NV_FRAME_PROPERTY_FULL_RANGE_YUV, CNvVariant(info.fullRange != 0));
        built->SetProperty("sensorrotation", CNvVariant(info.sensorRotation));
        callback->OnGrabbedFrame(built.Get(), info.timestamp);
    }

    // The halved frame of the last conversion, when nobody kept it: the next conversion writes into
    // memory already mapped instead of a fresh allocation (a 1080p half is 190 pages to fault in).
    CNvComPtr<INvVideoFrame> TakeSpare(int32_t pixelFormat, uint32_t width, uint32_t height, int32_t rotation)
    {
        if (!m_spare || m_spareFormat != pixelFormat || m_spareWidth != width || m_spareHeight != height ||
            m_spareRotation != rotation) {
            m_spare.Reset();
            return CNvComPtr<INvVideoFrame>();
        }
        return std::move(m_spare);
    }
    void KeepSpare(CNvComPtr<INvVideoFrame> frame, int32_t pixelFormat, uint32_t width, uint32_t height,
                   int32_t rotation)
    {
        // Only a frame this worker alone holds: the callback may have kept the one it was given.
        frame->AddRef();
        // Release returns the count left after undoing the AddRef: 1 means only this parameter
        // holds the frame, 2 that someone else does too.
        if (frame->Release() != 1)
            return;
        m_spare = std::move(frame);
        m_spareFormat = pixelFormat;
        m_spareWidth = width;
        m_spareHeight = height;
        m_spareRotation = rotation;
    }

    CNvVideoCaptureFrameGrabber* const m_owner;
    SNvImageConvertContext m_convert;
    CNvComPtr<INvVideoFrame> m_spare;
    int32_t m_spareFormat = 0;
    uint32_t m_spareWidth = 0;
    uint32_t m_spareHeight = 0;
    int32_t m_spareRotation = 0;
    std::mutex m_lock;
    SNvCaptureGrabInfo m_pendingInfo{};
    CNvComPtr<INvVideoFrame> m_pendingFrame;
};

CNvVideoCaptureFrameGrabber::CNvVideoCaptureFrameGrabber(INvVideoFrameAllocator* allocator,
                                                         INvVideoCaptureDeviceCallback* callback,
                                                         bool keepFullSize)
    : m_allocator(allocator), m_callback(callback), m_keepFullSize(keepFullSize)
{
    // Started last, since the worker reads the allocator, callback and size setting through its
    // owner.
    m_worker.Start(new CNvVideoCaptureFrameGrabberWorker(this), CNvString("Capture grabber worker"));
}

CNvVideoCaptureFrameGrabber::~CNvVideoCaptureFrameGrabber()
{
    // The worker uses this object's members through a raw pointer, so it has to stop before they
    // are destroyed.
    m_worker.Stop();
}

void CNvVideoCaptureFrameGrabber::OfferFrame(INvVideoFrame* frame, const SNvCaptureGrabInfo& info)
{
    const int32_t c = m_counter;
    // Takes the first of each m_interval offers: an interval of 1 takes every one, 3 would take
    // counts 0, 3, 6. The counter has no lock, so offers must not overlap.
    m_counter = (c + 1) % m_interval;
    if (c != 0)
        return;
    // Fill the slot before posting; in the other order the worker could find it empty and leave
    // the frame waiting for the next offer.
    m_worker.Worker()->Hold(frame, info);
    CNvObject::postEvent(m_worker.Worker(), new CNvEvent(NV_CAPTURE_GRABBER_EVENT_CONVERT));
}
