#pragma once
// A recording video source that also does what the video processor does with a seek: it answers
// each seek on its own thread with a host RGBA frame of the seek's size whose pixels tell the time
// (or with nothing, or holds it until told), handing it to a registered grabber or to the engine.

#include "engine/media/frames/nv_host_video_frame.h"
#include "engine/project/descriptions/nv_engine_timeline.h"
#include "tests/engine/streaming/streaming_test_support.h"

#include <QColor>

namespace vantrel::test {

// Red holds the milliseconds of the stream time (mod 256), green the width (mod 256).
inline QRgb ExpectedPixel(int64_t streamTime, int32_t width)
{
    return qRgba(int((streamTime / 1000) & 0xFF), width & 0xFF, 0x33, 0xFF);
}

class AnsweringSource : public FakeVideoSource
{
public:
    enum class Answer
    {
        Frame,
        Nothing,
        Hold
    };
    using FakeVideoSource::FakeVideoSource;

    void QueueSeekRequest(int32_t timelineId, int64_t streamTime, int32_t liveWindowId,
                          const SNvVideoResolution& resolution, uint32_t seekFlags) override
    {
        FakeVideoSource::QueueSeekRequest(timelineId, streamTime, liveWindowId, resolution, seekFlags);
        {
            std::lock_guard<std::mutex> lock(m_pendingMutex);
            m_pending = {true, timelineId, streamTime, liveWindowId, resolution};
        }
        if (answer.load() != Answer::Hold)
            CNvObject::postEvent(this, new RunEvent([this] { AnswerPending(); }));
    }

    // On the source's thread: what the processor does with a seek's result.
    void AnswerPending()
    {
        SPending p;
        {
            std::lock_guard<std::mutex> lock(m_pendingMutex);
            p = m_pending;
            m_pending.valid = false;
        }
        if (!p.valid)
            return;
        CNvEngineTimeline* timeline = m_engine->GetEngineTimeline(p.timelineId);
        if (timeline)
            timeline->SetCurrentPosition(p.streamTime);
        if (!m_engine->TryTakeVideoCredit()) {
            Log("no credit");
            return;
        }
        CNvComPtr<INvVideoFrame> frame;
        if (answer.load() != Answer::Nothing)
            frame = MakeFrame(p.resolution, p.streamTime);
        if (m_engine->HandSeekResultToGrabber(frame.Get(), p.streamTime)) {
            Log("grabbed");
            m_engine->ReturnVideoCredit();
            return;
        }
        if (frame)
            m_engine->OnProcessedVideoFrame(frame.Get(), p.streamTime, timeline, p.liveWindowId, nullptr, 0);
        else
            m_engine->ReturnVideoCredit();
    }

    std::atomic<Answer> answer{Answer::Frame};

private:
    static CNvComPtr<INvVideoFrame> MakeFrame(const SNvVideoResolution& r, int64_t streamTime)
    {
        CNvComPtr<INvVideoFrameAllocator> allocator;
        NvCreateHostVideoFrameAllocator(0, allocator.ReleaseAndGetAddressOf());
        const SNvImagePosition position{r.width, r.height, 0, 0};
        const SNvRational one{1, 1};
        CNvComPtr<INvVideoFrame> frame;
        allocator->AllocateVideoFrame(NV_PIXFMT_RGBA, &position, &one, &one, 0,
                                      frame.ReleaseAndGetAddressOf());
        SNvVideoFramePlanes planes{};
        frame->GetPlanes(&planes);
        const QRgb pixel = ExpectedPixel(streamTime, r.width);
        for (int32_t y = 0; y < r.height; ++y) {
            uint8_t* row = planes.planes[0] + ptrdiff_t(y) * planes.pitches[0];
            for (int32_t x = 0; x < r.width; ++x) {
                row[x * 4 + 0] = uint8_t(qRed(pixel));
                row[x * 4 + 1] = uint8_t(qGreen(pixel));
                row[x * 4 + 2] = uint8_t(qBlue(pixel));
                row[x * 4 + 3] = uint8_t(qAlpha(pixel));
            }
        }
        return frame;
    }

    struct SPending
    {
        bool valid = false;
        int32_t timelineId = 0;
        int64_t streamTime = 0;
        int32_t liveWindowId = 0;
        SNvVideoResolution resolution{};
    };
    std::mutex m_pendingMutex;
    SPending m_pending;
};

} // namespace vantrel::test
