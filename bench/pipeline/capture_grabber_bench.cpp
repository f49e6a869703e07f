// The capture frame grabber's 1080p conversion against one plain swscale downscale to the same
// size (960 × 540, YUV 4:2:0, bilinear), in the same program on the same picture:
//   - BM_GrabberHalving: a 1920 × 1080 frame offered to the grabber and waited for until its
//     callback has the 960 × 540 frame (hand-over to "Capture grabber worker", allocation, scale);
//   - BM_SwscaleHalving: sws_scale of the same planes into a buffer made once;
//   - BM_GrabberToSwscaleRatio: both in each iteration; the counter "ratio" is the grabber's frames
//     per second over swscale's (the grabber should keep at least 0.9 of swscale's rate).

#include "engine/media/convert/nv_image_convert_context.h"
#include "engine/media/frames/nv_host_video_frame.h"
#include "engine/pipeline/capture/nv_video_capture_frame_grabber.h"

#include <benchmark/benchmark.h>

extern "C" {
#include <libavutil/pixfmt.h>
#include <libswscale/swscale.h>
}

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <vector>

namespace {

// Both converters are fed the same synthetic frame, which `SSource` allocates and fills once per
// benchmark, so setup stays outside the timed loops. On the grabber's path a frame is offered, and
// the loop then blocks in `CCountingCallback` until the count of delivered frames catches up with
// the count offered. On the swscale path `SSwscale` scales the frame's planes directly, on the
// calling thread. Success flags are gathered over all iterations and turned into a benchmark error
// after the loop, so checking them adds little to the timing.
constexpr int kWidth = 1920;
constexpr int kHeight = 1080;
constexpr int kHalfWidth = 960;
constexpr int kHalfHeight = 540;

// Turns the grabber's asynchronous delivery into something a benchmark loop can wait on. The mutex
// guards the count and the size flag, which are written on delivery and read by the benchmark.
class CCountingCallback : public INvVideoCaptureDeviceCallback
{
public:
    void OnCapturedVideoFrame(INvVideoFrame*, int32_t) override {}
    void OnCapturedAudioSamples(INvAudioSamples*, int32_t) override {}
    void OnCaptureError(NvResult, int32_t) override {}
    void OnRecordingError(NvResult, int32_t) override {}
    void OnCaptureDeviceNotification(bool, int32_t) override {}
    void OnRecordingDuration(int32_t, int64_t, int64_t) override {}
    // Credits are granted on every request and their return is ignored, so this callback sets no
    // limit on frames in flight.
    bool TryTakeVideoCredit() override { return true; }
    void ReturnVideoCredit() override {}
    bool TryTakeAudioCredit() override { return true; }
    void ReturnAudioCredit() override {}
    void OnGrabbedFrame(INvVideoFrame* frame, int64_t) override
    {
        SNvImagePosition position{};
        frame->GetImagePosition(&position);
        std::lock_guard<std::mutex> lock(m_mutex);
        ++m_count;
        // One wrong size makes the flag false for good, so a single check after the loop covers
        // every frame.
        m_rightSize = m_rightSize && position.width == kHalfWidth && position.height == kHalfHeight;
        m_changed.notify_all();
    }
    // `count` is a running total since construction, not a number of further frames. Because the
    // predicate tests the total, a frame delivered before the wait begins is not missed. There is
    // no time limit, so ask only for as many frames as were offered.
    void WaitFor(int64_t count)
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_changed.wait(lock, [&] { return m_count >= count; });
    }
    bool RightSize()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_rightSize;
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    int64_t m_count = 0;
    bool m_rightSize = true;
};

struct SSource
{
    // Declared before the frame so that the frame is released first on destruction.
    CNvComPtr<INvVideoFrameAllocator> allocator;
    CNvComPtr<INvVideoFrame> frame;
    // Points into the memory of `frame`, so it is usable only while that frame is held.
    SNvVideoFramePlanes planes{};

    SSource()
    {
        NvCreateHostVideoFrameAllocator(0, allocator.ReleaseAndGetAddressOf());
        const SNvImagePosition position{kWidth, kHeight, 0, 0};
        const SNvRational square{1, 1};
        allocator->AllocateVideoFrame(NV_PIXFMT_YUV420P, &position, &square, &square, 0,
                                      frame.ReleaseAndGetAddressOf());
        frame->GetPlanes(&planes);
        // Plane 0 is full size and the two chroma planes are 960 × 540. Rows are addressed through
        // the pitch, which may exceed the width. The pattern wraps at 256: plane 1, x = 100, y =
        // 10 gives 300 + 50 + 40 = 390, stored as 134.
        for (int p = 0; p < 3; ++p) {
            const int width = p ? kWidth / 2 : kWidth;
            const int rows = p ? kHeight / 2 : kHeight;
            for (int y = 0; y < rows; ++y)
                for (int x = 0; x < width; ++x)
                    planes.planes[p][y * planes.pitches[p] + x] = uint8_t((x * 3 + y * 5 + p * 40) & 0xFF);
        }
    }
};

// Must describe the frame `SSource` makes, in both size and pixel format.
SNvCaptureGrabInfo Info()
{
    SNvCaptureGrabInfo info{};
    info.width = kWidth;
    info.height = kHeight;
    info.pixelFormat = NV_PIXFMT_YUV420P;
    return info;
}

struct SSwscale
{
    SwsContext* context = nullptr;
    std::vector<uint8_t> buffer;
    uint8_t* dst[4] = {};
    int dstStride[4] = {};

    SSwscale()
    {
        context = sws_getContext(kWidth, kHeight, AV_PIX_FMT_YUV420P, kHalfWidth, kHalfHeight, AV_PIX_FMT_YUV420P,
                                 SWS_BILINEAR, nullptr, nullptr, nullptr);
        // 960 × 540 × 3 / 2 = 777,600 bytes, with no row padding: luma at 0, the chroma planes at
        // 518,400 and 648,000. `dst` points into this buffer, so it must not be resized
        // afterwards.
        buffer.assign(size_t(kHalfWidth * kHalfHeight * 3 / 2), 0);
        dst[0] = buffer.data();
        dst[1] = dst[0] + kHalfWidth * kHalfHeight;
        dst[2] = dst[1] + kHalfWidth * kHalfHeight / 4;
        dstStride[0] = kHalfWidth;
        dstStride[1] = dstStride[2] = kHalfWidth / 2;
    }
    ~SSwscale() { sws_freeContext(context); }
    bool Run(const SNvVideoFramePlanes& planes)
    {
        const uint8_t* const src[4] = {planes.planes[0], planes.planes[1], planes.planes[2], nullptr};
        const int srcStride[4] = {planes.pitches[0], planes.pitches[1], planes.pitches[2], 0};
        // swscale returns the number of rows written, so 540 means the whole picture came out of
        // this one call.
        return sws_scale(context, src, srcStride, 0, kHeight, dst, dstStride) == kHalfHeight;
    }
};

void BM_GrabberHalving(benchmark::State& state)
{
    SSource source;
    CCountingCallback callback;
    // Constructed last, so it is destroyed before the callback and the allocator it was given.
    CNvVideoCaptureFrameGrabber grabber(source.allocator.Get(), &callback, false);
    int64_t offered = 0;
    for (auto _ : state) {
        grabber.OfferFrame(source.frame.Get(), Info());
        // Waiting before the next offer keeps one frame in flight, so the time is that of a full
        // round trip, not of overlapping work.
        callback.WaitFor(++offered);
    }
    if (!callback.RightSize())
        state.SkipWithError("the grabbed frame is not 960 x 540");
    state.counters["fps"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}

void BM_SwscaleHalving(benchmark::State& state)
{
    SSource source;
    SSwscale sws;
    bool done = sws.context != nullptr;
    for (auto _ : state) {
        done &= sws.Run(source.planes);
        benchmark::ClobberMemory();
    }
    if (!done)
        state.SkipWithError("swscale failed");
    state.counters["fps"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}

void BM_GrabberToSwscaleRatio(benchmark::State& state)
{
    using Clock = std::chrono::steady_clock;
    SSource source;
    SSwscale sws;
    CCountingCallback callback;
    CNvVideoCaptureFrameGrabber grabber(source.allocator.Get(), &callback, false);
    double grabberSeconds = 0, swscaleSeconds = 0;
    int64_t offered = 0;
    bool done = sws.context != nullptr;
    for (auto _ : state) {
        const auto a = Clock::now();
        grabber.OfferFrame(source.frame.Get(), Info());
        callback.WaitFor(++offered);
        const auto b = Clock::now();
        done &= sws.Run(source.planes);
        benchmark::ClobberMemory();
        const auto c = Clock::now();
        grabberSeconds += std::chrono::duration<double>(b - a).count();
        swscaleSeconds += std::chrono::duration<double>(c - b).count();
    }
    if (!done || !callback.RightSize())
        state.SkipWithError("a conversion failed");
    // Both sides handle the same number of frames, so the ratio of rates is the inverse ratio of
    // times: 0.9 s in swscale against 1.0 s in the grabber gives 0.9.
    state.counters["ratio"] = grabberSeconds > 0 ? swscaleSeconds / grabberSeconds : 0;
}

} // namespace

// Wall time is needed because the grabber converts on its own thread, whose work the benchmark
// thread's CPU time would leave out. The "fps" rates are then per second of wall time too.
BENCHMARK(BM_GrabberHalving)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_SwscaleHalving)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_GrabberToSwscaleRatio)->Unit(benchmark::kMillisecond)->UseRealTime();
