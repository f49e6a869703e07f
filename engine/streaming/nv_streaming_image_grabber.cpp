#include "engine/streaming/nv_streaming_image_grabber.h"

#include "engine/foundation/nv_log.h"
#include "engine/foundation/nv_wait_progress.h"
#include "engine/media/frames/nv_video_frame.h"
#include "engine/project/descriptions/nv_engine_sizing.h"
#include "engine/project/descriptions/nv_engine_timeline.h"
#include "engine/render/opengl/nv_opengl_context.h"
#include "engine/streaming/nv_streaming_engine.h"

#include <QCoreApplication>
#include <QEvent>

#include <cstring>

CNvStreamingImageGrabber::CNvStreamingImageGrabber(CNvStreamingEngine* engine) : m_engine(engine) {}

CNvStreamingImageGrabber::~CNvStreamingImageGrabber()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_frame.Reset();
}

int32_t CNvStreamingImageGrabber::GetPixelFormat()
{
    return NV_PIXFMT_RGBA;
}

void CNvStreamingImageGrabber::OnVideoFrameGrabbed(INvVideoFrame* frame, int64_t)
{
    CNvComPtr<INvVideoFrame> replaced;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        replaced = std::move(m_frame);
        m_frame = CNvComPtr<INvVideoFrame>(frame);
    }
    m_wait.Set();
}

QImage CNvStreamingImageGrabber::Grab(int32_t timelineId, int64_t streamTime, int32_t proxyScaleNum,
                                      int32_t proxyScaleDen, uint32_t seekFlags)
{
    if (!m_engine)
        return QImage();
    m_engine->Stop(0);
    m_engine->SetImageGrabber(this);
    CNvEngineTimeline* timeline = m_engine->GetEngineTimeline(timelineId);
    const int64_t position = timeline ? timeline->GetCurrentPosition() : 0;

    QImage image = GrabWithEngine(timelineId, streamTime, proxyScaleNum, proxyScaleDen, seekFlags);

    m_engine->Stop(0);
    // Under the engine's grabber lock: once this returns no processor thread is inside this grabber
    // or can reach it, so it may die with the caller's frame.
    m_engine->SetImageGrabber(nullptr);
    if (CNvEngineTimeline* still = m_engine->GetEngineTimeline(timelineId))
        still->SetCurrentPosition(position);
    return image;
}

QImage CNvStreamingImageGrabber::GrabWithEngine(int32_t timelineId, int64_t streamTime, int32_t proxyScaleNum,
                                                int32_t proxyScaleDen, uint32_t seekFlags)
{
    CNvEngineTimeline* timeline = m_engine->GetEngineTimeline(timelineId);
    if (!timeline) {
        NvError() << "Invalid timeline id=" << timelineId;
        return QImage();
    }
    // A negative term would pass a zero test and turn into a nonsense size.
    if (proxyScaleNum <= 0 || proxyScaleDen <= 0) {
        NvError() << "Invalid proxy scale!";
        return QImage();
    }
    const SNvVideoResolution resolution =
        NvScaleVideoResolution(timeline->VideoResolution(), SNvRational{proxyScaleNum, proxyScaleDen});
    if (!m_engine->SeekTimeline(timelineId, streamTime, 0, resolution, seekFlags | 0x1))
        return QImage();

    CNvComPtr<INvVideoFrame> frame;
    if (WaitForAnswer(resolution.width, resolution.height)) {
        std::lock_guard<std::mutex> lock(m_mutex);
        frame = std::move(m_frame);
    }
    if (!frame) {
        NvErrorF("Failed to grab video frame from timeline(id=%d) at stream time(%lld)!", timelineId,
                 static_cast<long long>(streamTime));
        return QImage();
    }
    return ConvertFrameToImage(frame.Get());
}

bool CNvStreamingImageGrabber::WaitForAnswer(int64_t width, int64_t height)
{
    // The GUI thread is blocked here, yet a component may need it for an offscreen surface while it
    // makes its GL context: such requests are served between short waits. A big first picture, or
    // a long effect drawn in software, on a busy machine may take longer than the limit: the wait
    // goes on while its packets go into the decoder or its drawing passes complete, up to a total.
    const uint32_t limit = NvScaledWaitMs(m_timeoutMs, width, height);
    const ENvProgressWait waited = NvWaitWhileProgressing(
        [this](uint32_t ms) { return NvWaitServingSurfaces([this](uint32_t m) { return m_wait.Wait(m); }, ms); },
        NvPictureWorkProgress, limit, uint64_t(limit) * NV_IMAGE_GRAB_PROGRESS_LIMITS, 50);
    return waited == ENvProgressWait::Done;
}

QImage CNvStreamingImageGrabber::ConvertFrameToImage(INvVideoFrame* frame)
{
    if (!frame) {
        NvError() << "Input grabbed video frame is null!";
        return QImage();
    }
    const int32_t format = frame->GetPixelFormat();
    if (format != NV_PIXFMT_RGBA) {
        NvError() << "Unexpected pixel format(" << format << ")!";
        return QImage();
    }
    SNvImagePosition position{0, 0, 0, 0};
    frame->GetImagePosition(&position);
    SNvVideoFramePlanes planes{};
    if (position.width <= 0 || position.height <= 0 || NV_FAILED(frame->GetPlanes(&planes)) ||
        !planes.planes[0])
        return QImage();
    QImage image(position.width, position.height, QImage::Format_RGBA8888_Premultiplied);
    if (image.isNull())
        return QImage();
    const size_t rowBytes = size_t(position.width) * 4;
    const uint8_t* source = static_cast<const uint8_t*>(planes.planes[0]);
    for (int32_t y = 0; y < position.height; ++y)
        std::memcpy(image.scanLine(y), source + ptrdiff_t(y) * planes.pitches[0], rowBytes);
    return image;
}
