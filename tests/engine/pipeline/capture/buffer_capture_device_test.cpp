// The buffer capture device: its start rules, frames handed in by the application delivered with
// stream times from the first frame, turned and mirrored on the GPU like a CPU reference, credits
// given back on every path that delivers nothing, and hand-overs from another thread while capture
// stops (run under ThreadSanitizer).

#include "tests/engine/pipeline/capture/capture_test_support.h"
#include "tests/support/capture_stderr.h"

#include "engine/media/frames/nv_host_audio_samples.h"
#include "engine/pipeline/capture/nv_buffer_capture_device.h"

#include <thread>

namespace vantrel::test {
namespace {

// Drives one buffer capture device on a shared GL thread and checks what a recording callback
// receives. The same object is held through two interfaces: `device` starts, stops and closes it,
// `buffer` configures it and takes frames. A frame handed over reaches the callback only when
// Deliver runs the posted events on the device thread, so the tests send, deliver and then read
// the recorded frames. The credit counters in `host` are shared by the callback and the tests, and
// TearDown compares them with their budgets, so a test that empties them must fill them again.
class BufferCaptureDevice : public ::testing::Test
{
public:
    // The suite acquires the shared thread before any fixture is constructed, which the `thread`
    // member needs because its initialiser fetches that shared object.
    static void SetUpTestSuite() { CSharedGlCaptureThread::Acquire(); }
    static void TearDownTestSuite() { CSharedGlCaptureThread::Release(); }

protected:
    void SetUp() override
    {
        VANTREL_REQUIRE_GL();
        ASSERT_TRUE(thread.isRunning());
        // An ASSERT that fails inside the lambda returns from the lambda only, not from SetUp.
        // GoogleTest still records the fatal failure and skips the test body.
        thread.Run([&] {
            ASSERT_EQ(NvCreateBufferCaptureDevice(thread.manager.Get(), thread.gpuAllocator.Get(),
                                                  thread.hostAllocator.Get(), &callback,
                                                  device.ReleaseAndGetAddressOf()),
                      NV_NOERROR);
            ASSERT_EQ(device->QueryInterface(IID_INvBufferCaptureDevice,
                                             reinterpret_cast<void**>(buffer.ReleaseAndGetAddressOf())),
                      NV_NOERROR);
        });
    }
    void TearDown() override
    {
        thread.Run([&] {
            // TearDown also runs after a SetUp that ended early, when `device` is still null.
            if (device) {
                device->StopCapture();
                device->Close();
            }
            // Both references are dropped on the device thread, and before the credits are counted
            // below, so credits given back during the close are included.
            buffer.Reset();
            device.Reset();
        });
        EXPECT_EQ(host.videoLeft.load(), host.videoBudget) << "every video credit is back";
        EXPECT_EQ(host.audioLeft.load(), host.audioBudget) << "every audio credit is back";
    }

    // Delivers the worker's posted frame events (on the device's thread).
    static void Deliver() { CNvObject::sendPostedEvents(); }

    // Members are built in this order and destroyed in reverse: the callback takes the address of
    // `host`, and the device takes the address of the callback.
    CCreditHost host{3, 3};
    CRecordingCaptureCallback callback{&host};
    CGlCaptureThread& thread = CSharedGlCaptureThread::Get();
    CNvComPtr<INvVideoCaptureDevice> device;
    CNvComPtr<INvBufferCaptureDevice> buffer;
};

TEST(BufferCaptureDeviceCreation, NullArgumentsAreRefused)
{
    CCreditHost host(1, 1);
    CRecordingCaptureCallback callback(&host);
    CNvComPtr<INvVideoCaptureDevice> device;
    // The manager and both allocators are null while the callback is valid. The call must refuse
    // them with a result code and leave the output pointer empty.
    EXPECT_EQ(
        NvCreateBufferCaptureDevice(nullptr, nullptr, nullptr, &callback, device.ReleaseAndGetAddressOf()),
        NV_E_INVALID_ARGUMENT);
    EXPECT_FALSE(device);
}

TEST_F(BufferCaptureDevice, StartNeedsInitAndIsRefusedAgainAfterStop)
{
    thread.Run([&] {
        CapturedStderr log;
        EXPECT_EQ(device->StartCapture(0, {}, 0, nullptr), NV_E_FAIL);
        EXPECT_TRUE(log.Take().contains("Buffer capture device is not initialized!"));

        // With a third argument of 1 the picture is turned a quarter, so the 1280 × 720 input is
        // reported as 720 × 1280.
        buffer->Init({1280, 720}, {25, 1}, 1, false);
        SNvVideoResolution resolution{};
        ASSERT_EQ(device->GetVideoResolution(&resolution), NV_NOERROR);
        EXPECT_EQ(resolution.width, 720);
        EXPECT_EQ(resolution.height, 1280);
        EXPECT_EQ(device->StartCapture(0, {}, 0, nullptr), NV_S_CAPTURE_START_PENDING);
        EXPECT_EQ(device->StartCapture(0, {}, 0, nullptr), NV_E_FAIL) << "already started";

        device->StopCapture();
        // The text logged so far is taken and thrown away, so that the next check looks at the
        // refused restart alone.
        log.Take();
        // After a stop, a new start gets the same answer as on a device that never saw Init,
        // although Init was called above.
        EXPECT_EQ(device->StartCapture(0, {}, 0, nullptr), NV_E_FAIL);
        EXPECT_TRUE(log.Take().contains("Buffer capture device is not initialized!"));
    });
}

TEST_F(BufferCaptureDevice, HandOverOutsideCaptureIsRefusedAndLogged)
{
    thread.Run([&] {
        CNvComPtr<INvVideoFrame> frame = HostRgbaFrame(thread.hostAllocator.Get(), Solid(4, 4, {1, 0, 0, 1}));
        CapturedStderr log;
        EXPECT_EQ(buffer->SendVideoFrame(frame.Get(), 0), NV_E_NOT_READY) << "before start";
        EXPECT_TRUE(log.Take().contains("Buffer capture device is not capturing"));
        buffer->Init({4, 4}, {25, 1}, 0, false);
        ASSERT_EQ(device->StartCapture(0, {}, 0, nullptr), NV_S_CAPTURE_START_PENDING);
        device->StopCapture();
        EXPECT_EQ(buffer->SendVideoFrame(frame.Get(), 0), NV_E_NOT_READY) << "after stop";
        EXPECT_TRUE(log.Take().contains("Buffer capture device is not capturing"));
        // Running the posted events here gives a wrongly accepted frame its chance to arrive.
        // Without this the empty list checked below would prove little.
        Deliver();
    });
    EXPECT_TRUE(callback.Frames().empty());
}

TEST_F(BufferCaptureDevice, FramesCarryTheirTimeFromTheFirstFrame)
{
    thread.Run([&] {
        buffer->Init({16, 8}, {25, 1}, 0, false);
        ASSERT_EQ(device->StartCapture(0, {}, NV_CAPTURE_FLAG_ATTACH_HOST_FRAME, nullptr),
                  NV_S_CAPTURE_START_PENDING);
        // A hundred frames pass with a budget of only three video credits, so the run also depends
        // on credits coming back between deliveries.
        for (int i = 0; i < 100; ++i) {
            CNvComPtr<INvVideoFrame> frame =
                HostRgbaFrame(thread.hostAllocator.Get(), Solid(16, 8, {i / 100.0, 0, 0, 1}));
            // Times start at 5000000 and grow by 40000, one frame period at 25 frames a second in
            // microseconds. The first must arrive as 0 and the last, 8960000, as 3960000.
            ASSERT_EQ(buffer->SendVideoFrame(frame.Get(), 5000000 + 40000 * int64_t(i)), NV_NOERROR);
            // Each frame is delivered before the next is sent. Frames that pile up are replaced by
            // the newest, as the credit test below shows, and the count of 100 would not be
            // reached.
            Deliver();
        }
    });
    const std::vector<SDeliveredFrame> frames = callback.Frames();
    ASSERT_EQ(frames.size(), 100u);
    for (size_t i = 0; i < frames.size(); ++i) {
        EXPECT_EQ(frames[i].streamTime, int64_t(i) * 40000) << i;
        EXPECT_EQ(frames[i].width, 16);
        EXPECT_EQ(frames[i].height, 8);
        // The input was a host RGBA frame, so this format shows that the delivered picture was
        // moved to the GPU.
        EXPECT_EQ(frames[i].format, NV_PIXFMT_GPU_RGBA8);
    }
}

TEST_F(BufferCaptureDevice, WithoutACreditTheFrameWaitsAndTheNewestGoesOut)
{
    thread.Run([&] {
        buffer->Init({8, 8}, {25, 1}, 0, false);
        ASSERT_EQ(device->StartCapture(0, {}, 0, nullptr), NV_S_CAPTURE_START_PENDING);
        // With no credit left the hand-over still succeeds, but its event delivers nothing.
        host.videoLeft = 0;
        CNvComPtr<INvVideoFrame> first = HostRgbaFrame(thread.hostAllocator.Get(), Solid(8, 8, {1, 0, 0, 1}));
        CNvComPtr<INvVideoFrame> second =
            HostRgbaFrame(thread.hostAllocator.Get(), Solid(8, 8, {0, 1, 0, 1}));
        ASSERT_EQ(buffer->SendVideoFrame(first.Get(), 1000), NV_NOERROR);
        Deliver();
        EXPECT_TRUE(callback.Frames().empty());
        host.videoLeft = host.videoBudget;
        // Two events wait now; the first delivers the newest frame, the second finds none and gives
        // its credit back.
        ASSERT_EQ(buffer->SendVideoFrame(second.Get(), 41000), NV_NOERROR);
        ASSERT_EQ(buffer->SendVideoFrame(second.Get(), 81000), NV_NOERROR);
        Deliver();
    });
    const std::vector<SDeliveredFrame> frames = callback.Frames();
    ASSERT_EQ(frames.size(), 1u);
    // The delivered frame was handed in at 81000. Had the clock started with the undelivered frame
    // at 1000, this time would be 80000 instead of 0.
    EXPECT_EQ(frames[0].streamTime, 0) << "the first delivered frame starts the clock";
}

TEST_F(BufferCaptureDevice, AttachedAudioIsRebasedOnTheVideoClockAfterTheFirstFrame)
{
    thread.Run([&] {
        // The two interfaces are not related by inheritance, so the cast goes down to the concrete
        // class first and then up to its audio callback side.
        auto* audioSide =
            static_cast<INvAudioCaptureDeviceCallback*>(static_cast<CNvBufferCaptureDevice*>(device.Get()));
        CNvComPtr<INvAudioSamplesAllocator> allocator;
        ASSERT_EQ(NvCreateHostAudioSamplesAllocator(allocator.ReleaseAndGetAddressOf()), NV_NOERROR);
        // Builds a mono block of 441 samples at 44100 Hz, which is 10 ms, so consecutive blocks
        // are 10000 apart in stream time.
        auto block = [&](int64_t time) {
            CNvComPtr<INvAudioSamples> samples;
            allocator->AllocateAudioSamples(1, 44100, 441, 1, samples.ReleaseAndGetAddressOf());
            samples->SetActualSampleCount(441);
            samples->SetStreamTime(time);
            return samples;
        };
        buffer->Init({8, 8}, {25, 1}, 0, false);
        ASSERT_EQ(device->StartCapture(0, {}, 0, nullptr), NV_S_CAPTURE_START_PENDING);
        audioSide->OnAudioSamplesCaptured(block(100).Get(), 0, 0);
        EXPECT_TRUE(callback.Blocks().empty()) << "no audio before the first frame";
        CNvComPtr<INvVideoFrame> frame = HostRgbaFrame(thread.hostAllocator.Get(), Solid(8, 8, {1, 1, 1, 1}));
        // The first frame sets the video clock's zero at 2000000, and the second, at 2080000,
        // moves the last frame's time to 80000.
        buffer->SendVideoFrame(frame.Get(), 2000000);
        Deliver();
        buffer->SendVideoFrame(frame.Get(), 2080000);
        Deliver();
        // The audio source has its own clock. Its 7000000 is mapped to 80000, and the following
        // 7010000 keeps its distance of 10000 and becomes 90000.
        audioSide->OnAudioSamplesCaptured(block(7000000).Get(), 0, 0);
        audioSide->OnAudioSamplesCaptured(block(7010000).Get(), 0, 0);
        host.audioLeft = 0;
        audioSide->OnAudioSamplesCaptured(block(7020000).Get(), 0, 0);
        // The counter was emptied by hand, so it has to be refilled by hand or the comparison in
        // TearDown would fail.
        host.audioLeft = host.audioBudget;
    });
    const std::vector<SDeliveredBlock> blocks = callback.Blocks();
    ASSERT_EQ(blocks.size(), 2u) << "a block without a credit is dropped";
    EXPECT_EQ(blocks[0].streamTime, 80000) << "the first block starts at the last frame's time";
    EXPECT_EQ(blocks[1].streamTime, 90000);
}

// The picture turned a quarter clockwise (−90° with y up) after a horizontal flip.
SPicture TurnedAndFlipped(const SPicture& in)
{
    SPicture out;
    out.width = in.height;
    out.height = in.width;
    out.px.resize(in.px.size());
    // For the 8 × 6 input used below the output is 6 × 8: out(0, 0) comes from in(7, 5) and out(5,
    // 7) from in(0, 0).
    for (int y = 0; y < out.height; ++y)
        for (int x = 0; x < out.width; ++x)
            out.at(x, y) = in.at(in.width - 1 - y, in.height - 1 - x);
    return out;
}

TEST_F(BufferCaptureDevice, RotationOneWithMirrorMatchesACpuTurnAndFlip)
{
    const SPicture picture = Quantised(Varied(8, 6, 7));
    SPicture delivered, attached;
    thread.Run([&] {
        // The callback must hold the delivered frame, since its pixels and its attached object are
        // read after the delivery.
        callback.keepFrames = true;
        buffer->Init({8, 6}, {25, 1}, 1, true);
        ASSERT_EQ(device->StartCapture(0, {}, NV_CAPTURE_FLAG_ATTACH_HOST_FRAME, nullptr),
                  NV_S_CAPTURE_START_PENDING);
        CNvComPtr<INvVideoFrame> frame = HostRgbaFrame(thread.hostAllocator.Get(), picture);
        ASSERT_EQ(buffer->SendVideoFrame(frame.Get(), 0), NV_NOERROR);
        Deliver();
        std::vector<SDeliveredFrame> frames = callback.Frames();
        ASSERT_EQ(frames.size(), 1u);
        // The read-back uses the GL context, so it has to happen inside this lambda on the capture
        // thread.
        delivered = ReadBack(thread.context, frames[0].frame.Get());
        CNvComPtr<INvUnknown> object;
        ASSERT_EQ(
            frames[0].frame->GetObject(NV_FRAME_OBJECT_SOURCE_HOST_FRAME, object.ReleaseAndGetAddressOf()),
            NV_NOERROR);
        CNvComPtr<INvVideoFrame> copy;
        ASSERT_EQ(object->QueryInterface(IID_INvVideoFrame,
                                         reinterpret_cast<void**>(copy.ReleaseAndGetAddressOf())),
                  NV_NOERROR);
        SNvImagePosition position{};
        copy->GetImagePosition(&position);
        ASSERT_EQ(copy->GetPixelFormat(), NV_PIXFMT_RGBA);
        SNvVideoFramePlanes planes{};
        copy->GetPlanes(&planes);
        attached.width = position.width;
        attached.height = position.height;
        for (int y = 0; y < position.height; ++y)
            for (int x = 0; x < position.width; ++x) {
                // Rows are addressed through the pitch, which may be larger than width × 4, and
                // each pixel takes four bytes.
                const uint8_t* p = planes.planes[0] + y * planes.pitches[0] + x * 4;
                attached.px.push_back({p[0] / 255.0, p[1] / 255.0, p[2] / 255.0, p[3] / 255.0});
            }
        // The frames held because of `keepFrames` are let go here, on the capture thread.
        callback.ClearFrames();
    });
    const SPicture expected = TurnedAndFlipped(picture);
    ASSERT_EQ(delivered.width, 6);
    ASSERT_EQ(delivered.height, 8);
    // The GPU read-back may differ by two 8-bit steps per channel, while the attached host copy
    // below is held to one.
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 6; ++x)
            for (int ch = 0; ch < 4; ++ch)
                ASSERT_NEAR(delivered.at(x, y)[ch], expected.at(x, y)[ch], 2.0 / 255) << x << "," << y;
    ASSERT_EQ(attached.width, 6) << "the attached host copy shows the same picture";
    ASSERT_EQ(attached.height, 8);
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 6; ++x)
            for (int ch = 0; ch < 4; ++ch)
                ASSERT_NEAR(attached.at(x, y)[ch], expected.at(x, y)[ch], 1.0 / 255) << x << "," << y;
}

TEST_F(BufferCaptureDevice, FramesHandedInFromAnotherThreadWhileCaptureStops)
{
    // Each round races a fresh device of its own, not the fixture's, because a stopped device
    // cannot simply be started again.
    for (int round = 0; round < 20; ++round) {
        CNvComPtr<INvVideoCaptureDevice> d;
        CNvComPtr<INvBufferCaptureDevice> b;
        thread.Run([&] {
            ASSERT_EQ(NvCreateBufferCaptureDevice(thread.manager.Get(), thread.gpuAllocator.Get(),
                                                  thread.hostAllocator.Get(), &callback,
                                                  d.ReleaseAndGetAddressOf()),
                      NV_NOERROR);
            d->QueryInterface(IID_INvBufferCaptureDevice,
                              reinterpret_cast<void**>(b.ReleaseAndGetAddressOf()));
            b->Init({8, 8}, {25, 1}, 0, false);
            ASSERT_EQ(d->StartCapture(0, {}, 0, nullptr), NV_S_CAPTURE_START_PENDING);
        });
        CNvComPtr<INvVideoFrame> frame = HostRgbaFrame(thread.hostAllocator.Get(), Solid(8, 8, {0, 0, 1, 1}));
        std::atomic<bool> stop{false};
        std::atomic<int> refused{0};
        std::thread application([&] {
            int64_t t = 0;
            while (!stop.load())
                if (b->SendVideoFrame(frame.Get(), t += 40000) == NV_E_NOT_READY) {
                    ++refused;
                    break;
                }
        });
        thread.Run([&] {
            // Events are delivered while the other thread keeps sending, so hand-over and delivery
            // overlap before the stop.
            for (int i = 0; i < 3; ++i)
                CNvObject::sendPostedEvents();
            d->StopCapture();
        });
        // Waits until the application thread has itself met the refusal, so every round covers a
        // hand-over after the stop.
        while (refused.load() == 0)
            std::this_thread::yield();
        stop = true;
        application.join();
        // The sender is joined before this point, so nothing uses `b` while it is released. Events
        // still queued run before Close and can return their credits.
        thread.Run([&] {
            CNvObject::sendPostedEvents();
            d->Close();
            b.Reset();
            d.Reset();
        });
        EXPECT_EQ(host.videoLeft.load(), host.videoBudget) << round;
    }
}

} // namespace
} // namespace vantrel::test
