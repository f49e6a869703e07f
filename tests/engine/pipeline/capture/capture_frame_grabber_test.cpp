// The capture frame grabber: large frames halved on its own thread until one side is below
// 1280 × 720, small or full-size ones passed through with their colour labels, turned ones rebuilt
// with "sensorrotation", and only the newest of frames offered while it is busy converted.

#include "tests/engine/pipeline/capture/capture_test_support.h"

#include "engine/pipeline/capture/nv_video_capture_frame_grabber.h"

namespace vantrel::test {
namespace {

// Offers planar YUV frames in host memory to the capture frame grabber and checks the pictures,
// sizes, times and properties that come out. Conversion runs on the grabber's own thread, so a
// test has to wait on its callback before it reads a result. In each test the callback is declared
// before the grabber and so outlives it. Solid luma values identify the pictures, and timestamps
// identify the frames.
CNvComPtr<INvVideoFrameAllocator> HostAllocator()
{
    CNvComPtr<INvVideoFrameAllocator> allocator;
    EXPECT_EQ(NvCreateHostVideoFrameAllocator(0, allocator.ReleaseAndGetAddressOf()), NV_NOERROR);
    return allocator;
}

CNvComPtr<INvVideoFrame> Yuv420(INvVideoFrameAllocator* allocator, int32_t width, int32_t height,
                                uint8_t luma)
{
    const SNvImagePosition position{width, height, 0, 0};
    const SNvRational square{1, 1};
    CNvComPtr<INvVideoFrame> frame;
    EXPECT_EQ(allocator->AllocateVideoFrame(NV_PIXFMT_YUV420P, &position, &square, &square, 0,
                                            frame.ReleaseAndGetAddressOf()),
              NV_NOERROR);
    SNvVideoFramePlanes planes{};
    frame->GetPlanes(&planes);
    for (int y = 0; y < height; ++y)
        std::memset(planes.planes[0] + y * planes.pitches[0], luma, size_t(width));
    // The two chroma planes have half the size, rounded up: a 1279 × 2000 frame has chroma rows of
    // 640 bytes and 1000 of them. The value 128 is neutral, so the picture is grey.
    for (int p = 1; p < 3; ++p)
        for (int y = 0; y < (height + 1) / 2; ++y)
            std::memset(planes.planes[p] + y * planes.pitches[p], 128, size_t((width + 1) / 2));
    return frame;
}

SNvCaptureGrabInfo Info(int32_t width, int32_t height, int64_t timestamp)
{
    // Fields not set below stay zero, among them `rotation`, so a frame counts as unturned unless
    // a test changes that.
    SNvCaptureGrabInfo info{};
    info.width = uint32_t(width);
    info.height = uint32_t(height);
    info.pixelFormat = NV_PIXFMT_YUV420P;
    info.timestamp = timestamp;
    info.yuvColorMatrix = 1;
    info.fullRange = 1;
    // The sensor rotation is set for unturned frames too, which lets the size test show that it is
    // not passed on for them.
    info.sensorRotation = 90;
    return info;
}

struct SSizeCase
{
    int32_t width, height;
    bool keepFullSize;
    int32_t expectedWidth, expectedHeight;
};

class GrabberSizes : public ::testing::TestWithParam<SSizeCase>
{
};

TEST_P(GrabberSizes, LargeFramesAreHalvedUntilOneSideIsBelow1280x720)
{
    const SSizeCase c = GetParam();
    CCreditHost host(4, 4);
    CRecordingCaptureCallback callback(&host);
    CNvComPtr<INvVideoFrameAllocator> allocator = HostAllocator();
    CNvComPtr<INvVideoFrame> frame = Yuv420(allocator.Get(), c.width, c.height, 200);
    {
        // The inner scope destroys the grabber before the results are read, so nothing can be
        // added to the list while it is examined.
        CNvVideoCaptureFrameGrabber grabber(allocator.Get(), &callback, c.keepFullSize);
        grabber.OfferFrame(frame.Get(), Info(c.width, c.height, 777));
        ASSERT_TRUE(callback.WaitForGrabbed(1));
    }
    const std::vector<SDeliveredFrame> grabbed = callback.Grabbed();
    ASSERT_EQ(grabbed.size(), 1u);
    EXPECT_EQ(grabbed[0].width, c.expectedWidth);
    EXPECT_EQ(grabbed[0].height, c.expectedHeight);
    EXPECT_EQ(grabbed[0].streamTime, 777);
    INvVideoFrame* out = grabbed[0].frame.Get();
    EXPECT_EQ(out->GetProperty(NV_FRAME_PROPERTY_YUV_COLOR_MATRIX).ToInt(), 1);
    EXPECT_TRUE(out->GetProperty(NV_FRAME_PROPERTY_FULL_RANGE_YUV).ToBool());
    // Unturned frames without a target keep their planes and get no sensor rotation.
    EXPECT_FALSE(out->GetProperty("sensorrotation").IsValid());
    // An equal width means that no halving took place, and then the very same frame object must
    // come out, not a copy.
    if (c.expectedWidth == c.width) {
        EXPECT_EQ(out, frame.Get());
    }
    SNvVideoFramePlanes planes{};
    out->GetPlanes(&planes);
    // The source is one solid luma, so averaging while halving must leave the centre pixel at
    // exactly 200.
    EXPECT_EQ(planes.planes[0][(c.expectedHeight / 2) * planes.pitches[0] + c.expectedWidth / 2], 200);
}

// Halving repeats while both sides are still large: 3840 × 2160 becomes 1920 × 1080 and then 960 ×
// 540. A width of 1279 is already below the limit, whatever the height. Halving 1282 × 722 gives
// 641 × 361, which is rounded up to the even 642 × 362.
INSTANTIATE_TEST_SUITE_P(
    Table, GrabberSizes,
    ::testing::Values(SSizeCase{1280, 720, false, 640, 360}, SSizeCase{1279, 2000, false, 1279, 2000},
                      SSizeCase{3840, 2160, false, 960, 540}, SSizeCase{1920, 1080, false, 960, 540},
                      SSizeCase{1282, 722, false, 642, 362}, SSizeCase{3840, 2160, true, 3840, 2160}));

TEST(GrabberFrames, TurnedFrameIsRebuiltAndCarriesTheSensorRotation)
{
    CCreditHost host(4, 4);
    CRecordingCaptureCallback callback(&host);
    CNvComPtr<INvVideoFrameAllocator> allocator = HostAllocator();
    CNvComPtr<INvVideoFrame> frame = Yuv420(allocator.Get(), 64, 32, 90);
    {
        CNvVideoCaptureFrameGrabber grabber(allocator.Get(), &callback, false);
        SNvCaptureGrabInfo info = Info(64, 32, 5);
        // A rotation of 1 swaps the sides, so 64 × 32 comes out as 32 × 64 in a new frame.
        info.rotation = 1;
        grabber.OfferFrame(frame.Get(), info);
        ASSERT_TRUE(callback.WaitForGrabbed(1));
    }
    const std::vector<SDeliveredFrame> grabbed = callback.Grabbed();
    ASSERT_EQ(grabbed.size(), 1u);
    EXPECT_NE(grabbed[0].frame.Get(), frame.Get());
    EXPECT_EQ(grabbed[0].width, 32);
    EXPECT_EQ(grabbed[0].height, 64);
    EXPECT_EQ(grabbed[0].frame->GetProperty("sensorrotation").ToInt(), 90);
    EXPECT_EQ(grabbed[0].frame->GetProperty(NV_FRAME_PROPERTY_YUV_COLOR_MATRIX).ToInt(), 1);
    EXPECT_TRUE(grabbed[0].frame->GetProperty(NV_FRAME_PROPERTY_FULL_RANGE_YUV).ToBool());
}

TEST(GrabberFrames, OfAFramesOfferedWhileBusyOnlyTheNewestIsConverted)
{
    CCreditHost host(4, 4);
    CRecordingCaptureCallback callback(&host);
    CNvComPtr<INvVideoFrameAllocator> allocator = HostAllocator();
    // The first conversion holds the worker until two more frames have been offered.
    std::mutex gate;
    std::condition_variable opened;
    bool entered = false, release = false;
    // Runs on the grabber's thread. The first call reports its arrival and then blocks that thread
    // until `release` is set; later calls see `entered` and return at once.
    callback.onGrabbed = [&](INvVideoFrame*) {
        std::unique_lock<std::mutex> lock(gate);
        if (entered)
            return;
        entered = true;
        opened.notify_all();
        opened.wait(lock, [&] { return release; });
    };
    {
        CNvVideoCaptureFrameGrabber grabber(allocator.Get(), &callback, false);
        CNvComPtr<INvVideoFrame> a = Yuv420(allocator.Get(), 16, 16, 10);
        CNvComPtr<INvVideoFrame> b = Yuv420(allocator.Get(), 16, 16, 20);
        CNvComPtr<INvVideoFrame> c = Yuv420(allocator.Get(), 16, 16, 30);
        grabber.OfferFrame(a.Get(), Info(16, 16, 1));
        {
            // Waiting here makes sure that the first frame is already being handled. Otherwise the
            // next offer could replace it, and time 1 would never arrive.
            std::unique_lock<std::mutex> lock(gate);
            opened.wait(lock, [&] { return entered; });
        }
        grabber.OfferFrame(b.Get(), Info(16, 16, 2));
        grabber.OfferFrame(c.Get(), Info(16, 16, 3));
        {
            // The flag changes under the mutex that the waiting thread uses for its check, so the
            // wake-up that follows cannot be missed.
            std::lock_guard<std::mutex> lock(gate);
            release = true;
        }
        opened.notify_all();
        ASSERT_TRUE(callback.WaitForGrabbed(2));
    }
    const std::vector<SDeliveredFrame> grabbed = callback.Grabbed();
    ASSERT_EQ(grabbed.size(), 2u) << "the replaced frame is never converted; the extra event finds nothing";
    EXPECT_EQ(grabbed[0].streamTime, 1);
    // Time 2 is absent: its frame was still waiting when the one with time 3 took its place.
    EXPECT_EQ(grabbed[1].streamTime, 3);
}

} // namespace
} // namespace vantrel::test

namespace vantrel::test {
namespace {

// Reads the top-left luma of each grabbed frame and keeps none of them.
class CLumaReadingCallback : public CRecordingCaptureCallback
{
public:
    using CRecordingCaptureCallback::CRecordingCaptureCallback;
    // Replaces the recording of the base class, so no reference to the frame outlives the call.
    // Only the luma byte is stored, under the lock shared with the waiting test.
    void OnGrabbedFrame(INvVideoFrame* frame, int64_t) override
    {
        SNvVideoFramePlanes planes{};
        frame->GetPlanes(&planes);
        std::lock_guard<std::mutex> lock(m_mutex);
        m_lumas.push_back(planes.planes[0][0]);
        m_changed.notify_all();
    }
    std::vector<int> WaitForLumas(size_t count)
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        // The wait gives up after ten seconds, so the returned copy may hold fewer values than
        // asked for. Callers compare the size or the content.
        m_changed.wait_for(lock, std::chrono::seconds(10), [&] { return m_lumas.size() >= count; });
        return m_lumas;
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<int> m_lumas;
};

} // namespace

// Halved frames may be written again for the next grab only when nobody kept them: a frame the
// callback holds keeps its picture, and a frame let go is refilled with the next picture whole.
TEST(GrabberFrames, HalvedFramesKeptByTheCallbackAreNeverWrittenAgain)
{
    CCreditHost host(4, 4);
    CNvComPtr<INvVideoFrameAllocator> allocator = HostAllocator();
    const uint8_t lumas[] = {200, 50, 120};
    {
        CRecordingCaptureCallback keeping(&host);
        CNvVideoCaptureFrameGrabber grabber(allocator.Get(), &keeping, false);
        // Sources of 1920 × 1080 are halved to 960 × 540, so each grab needs an output frame of
        // the grabber's own and is not simply passed through.
        for (int i = 0; i < 3; ++i) {
            CNvComPtr<INvVideoFrame> source = Yuv420(allocator.Get(), 1920, 1080, lumas[i]);
            grabber.OfferFrame(source.Get(), Info(1920, 1080, i));
            // Each grab is awaited before the next offer, or a newer source could replace one that
            // is still waiting.
            ASSERT_TRUE(keeping.WaitForGrabbed(size_t(i + 1)));
        }
        const std::vector<SDeliveredFrame> grabbed = keeping.Grabbed();
        ASSERT_EQ(grabbed.size(), 3u);
        // The frames are examined only after all three grabs. If a held frame had been written
        // again, an early one would show a later luma, such as 120 in place of 200.
        for (int i = 0; i < 3; ++i) {
            SNvVideoFramePlanes planes{};
            grabbed[size_t(i)].frame->GetPlanes(&planes);
            EXPECT_EQ(planes.planes[0][0], lumas[i]) << "grab " << i;
        }
    }
    {
        // This callback keeps no frame, which leaves the grabber free to write into the same one
        // again. Every picture must still arrive with its own luma.
        CLumaReadingCallback reading(&host);
        CNvVideoCaptureFrameGrabber grabber(allocator.Get(), &reading, false);
        for (int i = 0; i < 3; ++i) {
            CNvComPtr<INvVideoFrame> source = Yuv420(allocator.Get(), 1920, 1080, lumas[i]);
            grabber.OfferFrame(source.Get(), Info(1920, 1080, i));
            ASSERT_EQ(reading.WaitForLumas(size_t(i + 1)).size(), size_t(i + 1));
        }
        EXPECT_EQ(reading.WaitForLumas(3), (std::vector<int>{200, 50, 120}));
    }
}

} // namespace vantrel::test
