// The emulated capture device on a thread like the video source's: frames every 40 ms of stream
// time at the capture resolution, silent stereo blocks, credits taken and given back, the test
// pattern's disc and hue at known times (pixel probes), its own H.264 recording, and a failed
// recording start that leaves a file it did not create alone.

#include "tests/engine/pipeline/capture/capture_test_support.h"
#include "tests/support/capture_stderr.h"

#include "engine/pipeline/capture/nv_emulated_capture_device.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>

namespace vantrel::test {
namespace {

// Drives an emulated capture device through capture, frame grabbing and recording, and checks what
// reached its callback. The fixture builds a factory and one device on a GL thread shared by the
// whole suite, and device calls go through thread.Run so that they happen there. The test's own
// thread waits in PumpUntil, then reads the frames, blocks and notices that the callback recorded.
// The host's credit counters limit what the device may deliver. TearDown compares them with their
// budgets, so a test that changes a counter or holds a frame has to undo that first. Argument
// errors that need no GL thread are tested without the fixture.
class EmulatedCaptureDevice : public ::testing::Test
{
public:
    // The suite must hold the thread before any fixture object exists, because the member thread
    // is bound with Get() during construction.
    static void SetUpTestSuite() { CSharedGlCaptureThread::Acquire(); }
    static void TearDownTestSuite() { CSharedGlCaptureThread::Release(); }

protected:
    void SetUp() override
    {
        VANTREL_REQUIRE_GL();
        ASSERT_TRUE(thread.isRunning());
        thread.Run([&] {
            ASSERT_EQ(NvCreateEmulatedCaptureDeviceFactory(thread.manager.Get(), thread.gpuAllocator.Get(),
                                                           factory.ReleaseAndGetAddressOf()),
                      NV_NOERROR);
            ASSERT_EQ(factory->CreateCaptureDevice(0, &callback, device.ReleaseAndGetAddressOf()),
                      NV_NOERROR);
        });
    }
    void TearDown() override
    {
        thread.Run([&] {
            // GoogleTest runs TearDown even when SetUp stopped early, so the device may not exist
            // here.
            if (device)
                device->Close();
            device.Reset();
            factory.Reset();
            callback.ClearFrames();
        });
        // Compared only after the device is closed and the callback's frames are dropped, when
        // nothing should be holding a credit.
        EXPECT_EQ(host.videoLeft.load(), host.videoBudget) << "every video credit is back";
        EXPECT_EQ(host.audioLeft.load(), host.audioBudget) << "every audio credit is back";
    }

    // Starts capture and lets it run until `count` frames have been delivered.
    void Capture(int32_t flags, const SNvCaptureSize* size, size_t count)
    {
        // A failed ASSERT inside the lambda leaves only the lambda, not the calling method or the
        // test.
        thread.Run([&] { ASSERT_EQ(device->StartCapture(0, {}, flags, size), NV_NOERROR); });
        // At least count frames: the device runs on until StopCapture, so more may have arrived by
        // then.
        CGlCaptureThread::PumpUntil([&] { return callback.Frames().size() >= count; });
        thread.Run([&] { device->StopCapture(); });
    }

    // Members are built in this order and destroyed in reverse: callback takes the address of
    // host, and the device created in SetUp is given the address of callback.
    CCreditHost host{3, 3};
    CRecordingCaptureCallback callback{&host};
    CGlCaptureThread& thread = CSharedGlCaptureThread::Get();
    CNvComPtr<INvVideoCaptureDeviceFactory> factory;
    CNvComPtr<INvVideoCaptureDevice> device;
};

TEST_F(EmulatedCaptureDevice, FramesEvery40msAtTheCaptureResolutionWithSilentStereoBlocks)
{
    // Eight frames exceed the three credits of the host, so the run gets this far only if credits
    // come back during capture.
    Capture(0, nullptr, 8);
    const std::vector<SDeliveredFrame> frames = callback.Frames();
    ASSERT_GE(frames.size(), 8u);
    for (size_t n = 0; n < frames.size(); ++n) {
        // Frame 7 must be at 280000. One skipped tick would shift every later frame, so this also
        // proves that none was dropped.
        EXPECT_EQ(frames[n].streamTime, int64_t(n) * 40000) << n;
        EXPECT_EQ(frames[n].width, 720);
        EXPECT_EQ(frames[n].height, 1280);
    }
    const std::vector<SDeliveredBlock> blocks = callback.Blocks();
    // The wait in Capture counted frames only; this checks that the audio kept pace with them.
    ASSERT_GE(blocks.size(), 8u);
    for (size_t n = 0; n < blocks.size(); ++n) {
        EXPECT_EQ(blocks[n].streamTime, int64_t(n) * 40000) << n;
        EXPECT_EQ(blocks[n].rate, 44100);
        EXPECT_EQ(blocks[n].format, 1);
        EXPECT_EQ(blocks[n].channels, 2);
        // One block fills one frame interval: 44100 samples per second * 0.04 s = 1764.
        EXPECT_EQ(blocks[n].count, 1764);
        EXPECT_TRUE(blocks[n].silent);
    }
    // Asked after StopCapture, so the resolution has to stay readable once capture has ended.
    thread.Run([&] {
        SNvVideoResolution resolution{};
        ASSERT_EQ(device->GetVideoResolution(&resolution), NV_NOERROR);
        EXPECT_EQ(resolution.width, 720);
        EXPECT_EQ(resolution.height, 1280);
    });
}

TEST_F(EmulatedCaptureDevice, RequestedSizeNarrowsTheResolutionToItsAspect)
{
    const SNvCaptureSize requested{1280, 720};
    Capture(0, &requested, 3);
    const std::vector<SDeliveredFrame> frames = callback.Frames();
    ASSERT_GE(frames.size(), 3u);
    EXPECT_EQ(frames[0].width, 720);
    // The width stays 720, and the 16:9 request gives 720 * 720 / 1280 = 405 rows; the expected
    // height is the even number above it.
    EXPECT_EQ(frames[0].height, 406);
    thread.Run([&] {
        SNvVideoResolution resolution{};
        ASSERT_EQ(device->GetVideoResolution(&resolution), NV_NOERROR);
        EXPECT_EQ(resolution.width, 720);
        EXPECT_EQ(resolution.height, 406);
    });
}

TEST_F(EmulatedCaptureDevice, SecondStartWhileCapturingFails)
{
    thread.Run([&] {
        ASSERT_EQ(device->StartCapture(0, {}, 0, nullptr), NV_NOERROR);
        // The arguments equal those of the first start, so only the running capture can be the
        // reason for the refusal.
        EXPECT_EQ(device->StartCapture(0, {}, 0, nullptr), NV_E_FAIL);
        device->StopCapture();
    });
}

TEST_F(EmulatedCaptureDevice, WithoutCreditsNothingIsMadeAndTheClockGoesOn)
{
    host.audioLeft = 0;
    CapturedStderr log;
    thread.Run([&] {
        host.videoLeft = 0;
        ASSERT_EQ(device->StartCapture(0, {}, 0, nullptr), NV_NOERROR);
    });
    // The message shows that the device has ticked with no credit left. Video credits come back
    // only after it, so the first delivered frame has to be a later one than time 0.
    CGlCaptureThread::PumpUntil(
        [&] { return log.Take().contains("Captured audio frame has been dropped!"); });
    thread.Run([&] { host.videoLeft = host.videoBudget; });
    CGlCaptureThread::PumpUntil([&] { return !callback.Frames().empty(); });
    thread.Run([&] {
        device->StopCapture();
        // Audio credits return only after the stop. Earlier, a block could still be delivered and
        // the check for no blocks would fail.
        host.audioLeft = host.audioBudget;
    });
    const std::vector<SDeliveredFrame> frames = callback.Frames();
    EXPECT_GT(frames[0].streamTime, 0) << "ticks without a credit still advance the frame clock";
    EXPECT_EQ(frames[0].streamTime % 40000, 0);
    EXPECT_TRUE(callback.Blocks().empty());
}

TEST_F(EmulatedCaptureDevice, FocusRectangleIsAnsweredWithANoticeOnlyWhileCapturing)
{
    thread.Run([&] {
        device->SetFocusRect(nullptr);
        ASSERT_EQ(device->StartCapture(0, {}, 0, nullptr), NV_NOERROR);
        device->SetFocusRect(nullptr);
        device->StopCapture();
        device->SetFocusRect(nullptr);
    });
    // One notice for three calls: those before the start and after the stop added nothing.
    ASSERT_EQ(callback.notifications.size(), 1u);
    EXPECT_EQ(callback.notifications[0], std::make_pair(false, 0));
}

TEST_F(EmulatedCaptureDevice, GrabbedFramesAreHalvedTurnedAndLabelledAndHostCopiesAttached)
{
    // Set before the start, since the frame objects themselves are examined after capture has
    // stopped.
    callback.keepFrames = true;
    thread.Run([&] {
        ASSERT_EQ(device->StartCapture(0, {}, NV_CAPTURE_FLAG_GRAB_FRAMES | NV_CAPTURE_FLAG_ATTACH_HOST_FRAME,
                                       nullptr),
                  NV_NOERROR);
    });
    // Grabbed frames arrive in a list of their own, so the wait covers both lists.
    CGlCaptureThread::PumpUntil(
        [&] { return callback.Frames().size() >= 3 && callback.Grabbed().size() >= 1; });
    std::vector<SDeliveredFrame> frames;
    thread.Run([&] {
        device->StopCapture();
        // Copied before ClearFrames empties the callback's list.
        frames = callback.Frames();
        callback.ClearFrames();
    });
    const SDeliveredFrame grabbed = callback.Grabbed().front();
    // 1280 x 720 becomes 640 x 360 by halving and 360 x 640 by turning.
    EXPECT_EQ(grabbed.width, 360) << "1280 x 720 halved once, then turned upright";
    EXPECT_EQ(grabbed.height, 640);
    EXPECT_EQ(grabbed.streamTime % 40000, 0);
    EXPECT_EQ(grabbed.frame->GetProperty("sensorrotation").ToInt(), 0);
    // The zero above counts only if the property is really present.
    EXPECT_TRUE(grabbed.frame->GetProperty("sensorrotation").IsValid());

    CNvComPtr<INvUnknown> object;
    ASSERT_EQ(frames[0].frame->GetObject(NV_FRAME_OBJECT_SOURCE_HOST_FRAME, object.ReleaseAndGetAddressOf()),
              NV_NOERROR);
    CNvComPtr<INvVideoFrame> copy;
    ASSERT_EQ(
        object->QueryInterface(IID_INvVideoFrame, reinterpret_cast<void**>(copy.ReleaseAndGetAddressOf())),
        NV_NOERROR);
    // The host copy is not turned: it still carries its rotation as display rotation 1 and
    // phys-orient 90, where the grabbed frame has 0.
    EXPECT_EQ(copy->GetDisplayRotation(), 1);
    EXPECT_EQ(copy->GetProperty("phys-orient").ToInt(), 90);
    EXPECT_EQ(copy->GetMemoryLocation(), NV_MEMORY_LOCATION_HOST);
    frames.clear();
    // Let go on the device's thread, before the test body ends and TearDown counts the credits.
    thread.Run([&] {
        copy.Reset();
        object.Reset();
    });
}

// One expected pixel of the pattern at a stream time in microseconds. An all-zero colour means
// that the disc does not cover the pixel.
struct SProbe
{
    int64_t time;
    int x, y; // top-down pixel of the 1280 × 720 pattern
    SRgba colour;
};

// One turn and one pass through the hues take 3000000 µs. At 750000 the disc has gone a quarter
// turn upwards, to (640, 360 - 240) = (640, 120), with hue 0.25, which is (0.5, 1, 0). Its inner
// edge stays 240 - 120 = 120 pixels from the middle.
TEST_F(EmulatedCaptureDevice, TestPatternDiscTurnsAndChangesHueOverThreeSeconds)
{
    // r = 120, R = 240: the disc's centre circles (640, 360) at radius 240.
    const SProbe probes[] = {
        {0, 880, 360, {1, 0, 0, 1}},            // at (R, 0), hue 0
        {750000, 640, 120, {0.5, 1, 0, 1}},     // a quarter turn on, hue 0.25
        {750000, 880, 360, {0, 0, 0, 0}},       // left empty
        {3000000, 880, 360, {1, 0, 0, 1}},      // back at (R, 0), hue 0
        {3000000, 640, 360, {0, 0, 0, 0}},      // the centre is never covered
        {1500000, 400, 360, {0, 1, 1, 1}},      // half a turn, hue 0.5
        {1500000, 400 - 115, 360, {0, 1, 1, 1}} // inside the disc's edge
    };
    // DrawTestPattern is called on the concrete class. The cast holds because SetUp made this
    // factory with NvCreateEmulatedCaptureDeviceFactory.
    auto* emulated = static_cast<CNvEmulatedCaptureDeviceFactory*>(factory.Get());
    for (const SProbe& p : probes)
        thread.Run([&] {
            // Drawn directly for an exact time, with no capture running and no waiting for the
            // clock.
            CNvComPtr<INvVideoFrame> frame = emulated->DrawTestPattern(1280, 720, p.time);
            ASSERT_TRUE(frame);
            EXPECT_EQ(frame->GetStreamTime(), p.time);
            EXPECT_EQ(frame->GetDisplayRotation(), 1);
            const SPicture picture = ReadBack(thread.context, frame.Get());
            // Two 8-bit steps of tolerance; 0.5 has no exact 8-bit value, as it falls between 127
            // and 128.
            for (int ch = 0; ch < 4; ++ch)
                EXPECT_NEAR(picture.at(p.x, p.y)[ch], p.colour[ch], 2.0 / 255)
                    << "t=" << p.time << " (" << p.x << "," << p.y << ") channel " << ch;
        });
}

// Has ffprobe decode and count the first video stream's frames. A missing program, a timeout, an
// error exit or unreadable output all give an empty object, which the caller must check.
QJsonObject Probe(const QString& path)
{
    QProcess probe;
    probe.start("ffprobe", {"-v", "error", "-of", "json", "-count_frames", "-show_streams", "-show_frames",
                            "-select_streams", "v:0", path});
    if (!probe.waitForFinished(60000) || probe.exitCode() != 0)
        return {};
    return QJsonDocument::fromJson(probe.readAllStandardOutput()).object();
}

TEST_F(EmulatedCaptureDevice, OwnRecordingWritesIntraOnlyH264OfItsFrames)
{
    QTemporaryDir dir;
    // The folder sub does not exist yet, so a successful start has to create it.
    const QString path = dir.filePath("sub/recording.mp4");
    CNvCaptureOptions options;
    options.insert("video-intra-frame-only", CNvVariant(false));
    thread.Run([&] {
        EXPECT_EQ(device->StartRecording(path, 1.0f, options, NV_CAPTURE_RECORD_INTRA_ONLY), NV_E_FAIL)
            << "not capturing";
        ASSERT_EQ(device->StartCapture(0, {}, 0, nullptr), NV_NOERROR);
    });
    CGlCaptureThread::PumpUntil([&] { return callback.Frames().size() >= 2; });
    size_t before = 0;
    thread.Run([&] {
        ASSERT_EQ(device->StartRecording(path, 1.0f, options, NV_CAPTURE_RECORD_INTRA_ONLY), NV_NOERROR);
        EXPECT_EQ(device->StartRecording(path, 1.0f, options, 0), NV_E_FAIL) << "already recording";
        // Read in the same Run as the start, so that the count begins as close as possible to the
        // first recorded frame.
        before = callback.Frames().size();
    });
    CGlCaptureThread::PumpUntil([&] { return callback.Frames().size() >= before + 10; });
    size_t recorded = 0;
    thread.Run([&] {
        recorded = callback.Frames().size() - before;
        EXPECT_EQ(device->StopRecording(), NV_NOERROR);
        EXPECT_EQ(device->StopRecording(), NV_E_FAIL) << "not recording any more";
        device->StopCapture();
    });
    EXPECT_TRUE(callback.recordingErrors.empty());
    const QJsonObject probe = Probe(path);
    ASSERT_FALSE(probe.isEmpty()) << path.toStdString();
    const QJsonObject stream = probe.value("streams").toArray().at(0).toObject();
    EXPECT_EQ(stream.value("codec_name").toString(), "h264");
    // The file keeps the pattern's own 1280 x 720, not the upright 720 x 1280 of the delivered
    // frames.
    EXPECT_EQ(stream.value("width").toInt(), 1280);
    EXPECT_EQ(stream.value("height").toInt(), 720);
    EXPECT_EQ(stream.value("avg_frame_rate").toString(), "25/1");
    // ffprobe writes this count as a JSON string; toInt directly on the value would give 0.
    const int frames = stream.value("nb_read_frames").toString().toInt();
    // One frame of slack for the moments at which recording starts and stops.
    EXPECT_NEAR(frames, int(recorded), 1);
    for (const QJsonValue& frame : probe.value("frames").toArray())
        EXPECT_EQ(frame.toObject().value("pict_type").toString(), "I");
}

TEST_F(EmulatedCaptureDevice, FailedRecordingStartDeletesOnlyAFileItCreated)
{
    QTemporaryDir dir;
    // A container without video: the writer is made, the video stream is refused.
    const QString existing = dir.filePath("existing.wav");
    const QString fresh = dir.filePath("fresh.wav");
    {
        // The block closes the file, and so flushes it, before the device is given its path.
        QFile file(existing);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("the user's own file");
    }
    thread.Run([&] {
        // Recording is refused when not capturing, so capture must run for the container to be the
        // cause of the failure.
        ASSERT_EQ(device->StartCapture(0, {}, 0, nullptr), NV_NOERROR);
        CapturedStderr log;
        EXPECT_EQ(device->StartRecording(existing, 1.0f, {}, 0), NV_E_FAIL);
        EXPECT_EQ(device->StartRecording(fresh, 1.0f, {}, 0), NV_E_FAIL);
        const QByteArray text = log.Take();
        // The start may fail at any of three stages; each logs its own message and any one will
        // do.
        EXPECT_TRUE(text.contains("Failed to add video stream for") ||
                    text.contains("Failed to start file writer for") ||
                    text.contains("Failed to create file writer!"))
            << text.toStdString();
        device->StopCapture();
    });
    QFile file(existing);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << "a file that was there before is kept";
    // Comparing the content also rules out that the file was truncated or replaced.
    EXPECT_EQ(file.readAll(), QByteArray("the user's own file"));
    EXPECT_FALSE(QFile::exists(fresh));
}

TEST(EmulatedCaptureDeviceListing, EnumeratorAndFactoryArgumentErrors)
{
    EXPECT_EQ(NvCreateEmulatedCaptureDeviceEnumerator(nullptr), NV_E_NULL_POINTER);
    CNvComPtr<INvVideoCaptureDeviceEnumerator> enumerator;
    ASSERT_EQ(NvCreateEmulatedCaptureDeviceEnumerator(enumerator.ReleaseAndGetAddressOf()), NV_NOERROR);
    EXPECT_EQ(enumerator->GetDeviceCount(), 1);
    // Starts at 99 so that the 0 expected below must have been written by the call.
    int64_t info = 99;
    EXPECT_EQ(enumerator->GetDeviceInfo(0, &info), NV_NOERROR);
    EXPECT_EQ(info, 0);
    // With one device, index 1 is the first one out of range.
    EXPECT_EQ(enumerator->GetDeviceInfo(1, &info), NV_E_INVALID_ARGUMENT);
    EXPECT_EQ(enumerator->GetDeviceInfo(1, nullptr), NV_E_NULL_POINTER) << "a null output takes precedence";
    EXPECT_EQ(enumerator->GetDeviceInfo(-1, &info), NV_E_INVALID_ARGUMENT);
    CNvComPtr<INvVideoCaptureDeviceEnumerator> again;
    EXPECT_EQ(enumerator->QueryInterface(IID_INvVideoCaptureDeviceEnumerator,
                                         reinterpret_cast<void**>(again.ReleaseAndGetAddressOf())),
              NV_NOERROR);
    EXPECT_EQ(enumerator->QueryInterface(IID_INvVideoCaptureDeviceEnumerator, nullptr), NV_E_NULL_POINTER);

    CNvComPtr<INvVideoCaptureDeviceFactory> factory;
    EXPECT_EQ(NvCreateEmulatedCaptureDeviceFactory(nullptr, nullptr, factory.ReleaseAndGetAddressOf()),
              NV_E_NULL_POINTER);

    // The listing is owned through unique_ptr and deleted, whereas the enumerator above is held by
    // a reference-counting pointer.
    std::unique_ptr<INvCaptureDeviceEnumerator> listing(NvCreateEmulatedCaptureDeviceListing());
    EXPECT_EQ(listing->GetDeviceCount(), 1);
}

TEST_F(EmulatedCaptureDevice, FactoryArgumentErrors)
{
    thread.Run([&] {
        // A separate pointer, so that the fixture's own device is left alone.
        CNvComPtr<INvVideoCaptureDevice> other;
        EXPECT_EQ(factory->CreateCaptureDevice(1, &callback, other.ReleaseAndGetAddressOf()),
                  NV_E_INVALID_ARGUMENT);
        EXPECT_EQ(factory->CreateCaptureDevice(0, nullptr, other.ReleaseAndGetAddressOf()), NV_E_NULL_POINTER)
            << "a null callback is refused even for a valid index";
        EXPECT_EQ(factory->CreateCaptureDevice(0, &callback, nullptr), NV_E_NULL_POINTER);
        EXPECT_EQ(factory->GetDeviceCount(), 1);
        int64_t info = 5;
        EXPECT_EQ(factory->GetDeviceInfo(0, &info), NV_NOERROR);
        EXPECT_EQ(info, 0);
        // The index is out of range too, so the null output is reported first, as with the
        // enumerator.
        EXPECT_EQ(factory->GetDeviceInfo(1, nullptr), NV_E_NULL_POINTER);
    });
}

} // namespace
} // namespace vantrel::test
