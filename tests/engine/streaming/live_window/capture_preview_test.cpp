// Capture preview through the streaming context with the real engine and a real live window: the
// buffer device shows the frames the application hands in, the emulated device its moving disc, and
// a recording made through the context is read back. Open and close cycles leave nothing behind.

#include "engine/audio/nv_audio_effect_members.h"
#include "engine/foundation/nv_thread.h"
#include "engine/media/frames/nv_host_video_frame.h"
#include "engine/media/frames/nv_video_frame.h"
#include "engine/streaming/nv_live_window_widget.h"
#include "engine/streaming/nv_streaming_context.h"
#include "engine/streaming/nv_streaming_engine.h"
#include "tests/support/gl_test_environment.h"
#include "tests/support/media_probe.h"
#include "tests/support/test_environment.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QWindow>

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <memory>
#include <thread>

namespace vantrel::test {
namespace {

// Counts the context's capture callbacks so that a test can pump the GUI thread until one has
// come. The counts are never reset, so a test with several start and stop cycles compares them
// with the cycle number.
class CaptureApp : public CNvDummyStreamingContextCallback
{
public:
    void OnCaptureDeviceStarted(int32_t) override { ++started; }
    void OnCaptureDeviceStopped(int32_t) override { ++stopped; }
    // The recording test waits for this count after StartRecording, before it begins to count the
    // pictures handed in.
    void OnCaptureDeviceReserved(int32_t) override { ++recording; }
    void OnCaptureRecordingFailed(int32_t) override { ++failed; }
    std::atomic<int> started{0}, stopped{0}, recording{0}, failed{0};
};

// Holds a context with the engine's own components and a shown widget connected as its capture
// preview. Each test starts its own device on them.
class CapturePreview : public ::testing::Test
{
protected:
    void SetUp() override
    {
        VANTREL_REQUIRE_GL();
        ASSERT_EQ(QGuiApplication::platformName(), QStringLiteral("xcb"));
        ASSERT_TRUE(dir.isValid());
        NvRegisterBuiltinAudioEffects();
        NvSetStreamingComponentFactory(nullptr);
        context = CNvStreamingContext::Init(nullptr, 0x20004);
        ASSERT_NE(context, nullptr);
        // The context keeps calling into app, a member of the fixture. TearDown closes the context
        // before the members are destroyed.
        context->SetCallback(&app);
        widget = std::make_unique<CNvLiveWindowWidget>();
        widget->resize(160, 120);
        widget->show();
        // Reading pixels back needs a native window that is exposed and a GL context that is
        // ready, and both come only while events are served.
        ASSERT_TRUE(PumpUntil([this] {
            return widget->windowHandle() && widget->windowHandle()->isExposed() && widget->isValid();
        }));
        ASSERT_TRUE(context->ConnectCapturePreviewWithLiveWindow(widget.get()));
        ASSERT_EQ(NvCreateHostVideoFrameAllocator(0, allocator.ReleaseAndGetAddressOf()), NV_NOERROR);
    }
    // GoogleTest also runs this when SetUp failed or skipped, hence the null checks. The order
    // matters: the widget gives back its frames first, then the engine stops, and only then can
    // the credits be compared with their full counts. Close comes last because the engine is
    // reached through the context.
    void TearDown() override
    {
        if (widget)
            widget->ReleaseRenderTarget();
        widget.reset();
        if (context) {
            context->Stop(0);
            if (CNvStreamingEngine* engine = context->GetStreamingEngine()) {
                EXPECT_EQ(engine->GetVideoCredits(), engine->GetVideoBudget());
                EXPECT_EQ(engine->GetAudioCredits(), 14);
            }
        }
        CNvStreamingContext::Close();
        context = nullptr;
    }
    // The bound counts turns, not clock time: each turn serves events and then sleeps 1 ms, so the
    // default of 60000 turns lasts a minute or more. The condition is evaluated again for the
    // result, so it must give the same answer when asked twice.
    template <typename Condition> bool PumpUntil(Condition condition, int ms = 60000)
    {
        for (int i = 0; i < ms && !condition(); ++i) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
            NvSleepMilliseconds(1);
        }
        return condition();
    }
    CNvComPtr<INvVideoFrame> Solid(int w, int h, uint8_t r, uint8_t g, uint8_t b)
    {
        const SNvImagePosition position{w, h, 0, 0};
        const SNvRational square{1, 1};
        CNvComPtr<INvVideoFrame> frame;
        allocator->AllocateVideoFrame(NV_PIXFMT_RGBA, &position, &square, &square, 0, frame.ReleaseAndGetAddressOf());
        SNvVideoFramePlanes planes{};
        frame->GetPlanes(&planes);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                // Rows are stepped by the plane's pitch, which may exceed w * 4. With a pitch of
                // 1280, pixel (2, 3) starts at byte 3 * 1280 + 2 * 4 = 3848.
                uint8_t* p = planes.planes[0] + y * planes.pitches[0] + x * 4;
                p[0] = r;
                p[1] = g;
                p[2] = b;
                p[3] = 255;
            }
        return frame;
    }
    QImage Read() { return widget->grabFramebuffer().convertToFormat(QImage::Format_RGB32); }

    QTemporaryDir dir;
    CaptureApp app;
    // Not owned through this pointer: Init hands it out and the static Close ends it.
    CNvStreamingContext* context = nullptr;
    std::unique_ptr<CNvLiveWindowWidget> widget;
    CNvComPtr<INvVideoFrameAllocator> allocator;
};

TEST_F(CapturePreview, BufferDeviceShowsHandedInFramesAndRecordsThem)
{
    ASSERT_TRUE(context->StartBufferCapturePreview(320, 240, {25, 1}, 0, false, 0));
    ASSERT_TRUE(PumpUntil([&] { return app.started.load() == 1; }));
    std::atomic<bool> quit{false};
    std::atomic<int> sent{0};
    // Hands in the same red frame about every 40 ms, with timestamps 40000 apart to match the 25
    // fps of the preview. It captures the locals by reference, so it must be joined before they
    // go.
    std::thread feeder([&] {
        int64_t ts = 1000000;
        CNvComPtr<INvVideoFrame> red = Solid(320, 240, 230, 20, 20);
        while (!quit.load()) {
            context->SendBufferCaptureFrame(red.Get(), ts);
            sent.fetch_add(1);
            ts += 40000;
            NvSleepMilliseconds(40);
        }
    });
    EXPECT_TRUE(PumpUntil([&] { return widget->DisplayedFrame() != nullptr; }));
    // A condition that never holds makes this a plain wait of 200 turns, with the GUI thread still
    // served so the widget can paint.
    PumpUntil([] { return false; }, 200);
    const QImage shown = Read();
    const QRgb centre = shown.pixel(shown.width() / 2, shown.height() / 2);
    // The frame was sent as 230, 20, 20, so both limits leave 50 levels for what conversion and
    // drawing change.
    EXPECT_GT(qRed(centre), 180);
    EXPECT_LT(qGreen(centre), 70);

    const QString path = dir.filePath(QStringLiteral("context-buffer.mp4"));
    ASSERT_TRUE(context->StartRecording(path, 1.0f, {}, 0));
    ASSERT_TRUE(PumpUntil([&] { return app.recording.load() == 1; }));
    // 1.5 s of pictures counted as the feeder hands them in, not by the clock: a busy machine may
    // starve the feeder, never the recording.
    const int atStart = sent.load();
    PumpUntil([&] { return sent.load() - atStart >= 38; });
    context->StopRecording();
    context->Stop(0);
    // The feeder is told to quit only after the recording and the engine have stopped, so pictures
    // keep coming for as long as the recording runs.
    quit.store(true);
    feeder.join();
    EXPECT_EQ(app.failed.load(), 0);
    EXPECT_TRUE(PumpUntil([&] { return app.stopped.load() == 1; }));
    const QJsonObject video = ProbedStreamOf(ProbeStreamsAndFormat(path, 120000), "video");
    ASSERT_FALSE(video.isEmpty());
    EXPECT_EQ(video.value("width").toInt(), 320);
    EXPECT_EQ(video.value("height").toInt(), 240);
    // A stream of pictures, not only the first. How many of the 38 handed in are kept depends on how
    // fast the machine draws and encodes: a live source drops what arrives while the last picture is
    // still being taken, so a count near 38 would only measure the machine's load.
    EXPECT_GE(video.value("nb_read_frames").toString().toInt(), 3);
}

TEST_F(CapturePreview, EmulatedDeviceShowsItsDiscAndCyclesLeaveNothingBehind)
{
    ASSERT_GE(context->GetCaptureDeviceCount(), 1);
    for (int cycle = 0; cycle < 3; ++cycle) {
        ASSERT_TRUE(context->StartCapturePreview(0, 0, 0, nullptr));
        ASSERT_TRUE(PumpUntil([&] { return app.started.load() == cycle + 1; }));
        EXPECT_EQ(context->GetStreamingEngineState(), NV_STREAMING_STATE_CAPTURE_PREVIEW);
        ASSERT_TRUE(PumpUntil([&] { return widget->DisplayedFrame() != nullptr; }));
        PumpUntil([] { return false; }, 300);
        // A black picture with a coloured disc on it.
        const QImage shown = Read();
        int coloured = 0;
        // Every second pixel in both directions is read, a quarter of the picture. At 160×120 that
        // is 4800 samples, and the upper limit below is 2400, half of them.
        for (int y = 0; y < shown.height(); y += 2)
            for (int x = 0; x < shown.width(); x += 2) {
                const QRgb p = shown.pixel(x, y);
                // The channel sum is compared first and the result added as 1 or 0. A dark grey of
                // 40, 40, 40 sums to 120 and still counts as black.
                coloured += qRed(p) + qGreen(p) + qBlue(p) > 120 ? 1 : 0;
            }
        EXPECT_GT(coloured, 5) << "cycle " << cycle;
        EXPECT_LT(coloured, shown.width() * shown.height() / 8) << "cycle " << cycle;
        context->Stop(0);
        ASSERT_TRUE(PumpUntil([&] { return app.stopped.load() == cycle + 1; }));
        EXPECT_EQ(context->GetStreamingEngineState(), NV_STREAMING_STATE_STOPPED);
        CNvStreamingEngine* engine = context->GetStreamingEngine();
        // Checked in each cycle, so a credit that is not returned is reported with the cycle that
        // kept it.
        EXPECT_EQ(engine->GetVideoCredits(), engine->GetVideoBudget());
        EXPECT_EQ(engine->GetAudioCredits(), 14);
    }
}

TEST_F(CapturePreview, PreviewNeedsItsLiveWindow)
{
    // Undoes the connection SetUp made, leaving the context without a capture preview window.
    context->ConnectCapturePreviewWithLiveWindow(nullptr);
    EXPECT_FALSE(context->StartCapturePreview(0, 0, 0, nullptr));
    // No preview is running here and the frame is null; the call must answer with this error code.
    EXPECT_EQ(context->SendBufferCaptureFrame(nullptr, 0), NvResult(0x86666006));
}

} // namespace
} // namespace vantrel::test
