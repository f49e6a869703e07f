// The live window for real, under xcb on Xvfb: GPU frames made on an engine-like thread travel
// through the streaming context, the Qt container and the frame synchronizer to a shown
// CNvLiveWindowWidget, which is read back (grabFramebuffer, QScreen::grabWindow).

#include "engine/effects/nv_thread_render_context.h"
#include "engine/effects/nv_video_effect_resource_manager.h"
#include "engine/foundation/nv_thread.h"
#include "engine/media/frames/nv_video_frame.h"
#include "engine/render/abstraction/nv_zeb_resource_holders.h"
#include "engine/render/abstraction/zeb_context.h"
#include "engine/render/abstraction/zeb_device.h"
#include "engine/render/abstraction/zeb_sync_object.h"
#include "engine/streaming/nv_live_window_container.h"
#include "engine/streaming/nv_live_window_widget.h"
#include "tests/engine/streaming/answering_source.h"
#include "tests/engine/streaming/context_fixture.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QOpenGLContext>
#include <QOpenGLFunctions>
#include <QScreen>
#include <QWindow>

namespace vantrel::test {
namespace {

const QRgb kRed = qRgb(255, 0, 0), kGreen = qRgb(0, 255, 0), kBlue = qRgb(0, 0, 255),
           kWhite = qRgb(255, 255, 255), kBlack = qRgb(0, 0, 0);

// Pumps the GUI thread until the condition holds (or 10 s pass); the result says which.
bool PumpUntil(const std::function<bool()>& condition)
{
    QElapsedTimer timer;
    timer.start();
    while (!condition()) {
        if (timer.elapsed() > 10000)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    return true;
}

// Runs fn on the object's thread while the GUI thread keeps serving events (GL context creation on
// that thread needs the GUI thread for its surface).
void RunPumping(CNvObject* object, const std::function<void()>& fn)
{
    std::atomic<bool> done{false};
    CNvObject::postEvent(object, new RunEvent([&] {
                             fn();
                             done.store(true);
                         }));
    PumpUntil([&] { return done.load(); });
}

// A picture as columns of colours, or quadrants.
using Painter = std::function<QRgb(int x, int y, int w, int h)>;

QRgb Stripes(int x, int, int w, int)
{
    const QRgb colours[4] = {kRed, kGreen, kBlue, kWhite};
    return colours[std::min(3, x * 4 / w)];
}

QRgb Quadrants(int x, int y, int w, int h)
{
    const bool right = x >= w / 2, bottom = y >= h / 2;
    return bottom ? (right ? kWhite : kBlue) : (right ? kGreen : kRed);
}

// What a processor thread is to the live window: a GL thread that renders frames and fences them.
class FrameProducer : public CNvObject
{
public:
    ~FrameProducer() override { m_renderContext.Teardown(); }
    void Setup()
    {
        m_device = CNvComPtr<CZebDevice>::Adopt(CZebDevice::Create(ZEB_BACKEND_OPENGL));
        m_params = std::make_unique<SZebOglContextInitParams>(m_device.Get(), nullptr, false);
        ready = m_device && m_renderContext.Setup(m_params.get(), 64ull << 20, false);
    }
    void Teardown() { m_renderContext.Teardown(); }
    // A GPU frame showing the picture upright, fenced for its readers.
    CNvComPtr<INvVideoFrame> Make(int w, int h, const Painter& paint, int rotation = 0,
                                  SNvRational par = {1, 1}, SNvRational proxy = {1, 1})
    {
        const SNvImagePosition position{w, h, 0, 0};
        CNvComPtr<INvVideoFrame> frame;
        m_renderContext.GpuAllocator()->AllocateVideoFrame(NV_PIXFMT_GPU_RGBA8, &position, &par, &proxy,
                                                           rotation, frame.ReleaseAndGetAddressOf());
        if (!frame)
            return frame;
        const bool bottomUp = !NvTextureOrientationFlagIsZero(frame->GetTexture());
        std::vector<uint8_t> pixels(size_t(w) * h * 4);
        for (int row = 0; row < h; ++row) {
            const int y = bottomUp ? h - 1 - row : row;
            for (int x = 0; x < w; ++x) {
                const QRgb c = paint(x, y, w, h);
                uint8_t* p = &pixels[(size_t(row) * w + x) * 4];
                p[0] = uint8_t(qRed(c));
                p[1] = uint8_t(qGreen(c));
                p[2] = uint8_t(qBlue(c));
                p[3] = 255;
            }
        }
        QOpenGLFunctions* gl = QOpenGLContext::currentContext()->functions();
        gl->glBindTexture(GL_TEXTURE_2D, NvGetFrameTextureGLName(frame.Get()));
        gl->glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
        gl->glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, w, h, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
        gl->glBindTexture(GL_TEXTURE_2D, 0);
        gl->glFlush();
        NvAttachSyncObjectToFrame(frame.Get());
        return frame;
    }
    bool ready = false;

protected:
    void customEvent(CNvEvent* event) override
    {
        if (event->type() == kRunEvent)
            static_cast<RunEvent*>(event)->fn();
    }

private:
    CNvComPtr<CZebDevice> m_device;
    std::unique_ptr<SZebOglContextInitParams> m_params;
    CNvThreadRenderContext m_renderContext;
};

int RefCount(INvVideoFrame* frame)
{
    frame->AddRef();
    return int(frame->Release());
}

class LiveWindowTest : public ContextTest
{
protected:
    void SetUp() override
    {
        ContextTest::SetUp();
        if (HasFatalFailure() || IsSkipped())
            return;
        ASSERT_EQ(QGuiApplication::platformName(), QStringLiteral("xcb"));
        factory.makeContainer = [](CNvStreamingContext* c, int32_t mode, QWidget* w) {
            return NvCreateQtLiveWindowContainer(c, mode, w);
        };
        factory.makeSynchronizer = [](CNvStreamingContext* c, SZebOglContextInitParams* p) {
            return NvCreateVideoFrameSynchronizer(c, p);
        };
        factory.onContextClosing = [](CNvStreamingContext* c) { NvNotifyLiveWindowsContextClosing(c); };
        factory.makeSource = [this](CallLog* l, INvStreamingEngineHost* engine) {
            answering = new AnsweringSource(l, engine);
            return answering;
        };

        producerThread.setObjectName(QStringLiteral("frame producer"));
        producer = new FrameProducer;
        producer->moveToThread(&producerThread);
        producerThread.start();
        RunPumping(producer, [this] { producer->Setup(); });
        ASSERT_TRUE(producer->ready);

        widget = std::make_unique<CNvLiveWindowWidget>();
        widget->resize(160, 160);
        widget->show();
        ASSERT_TRUE(PumpUntil([this] {
            return widget->windowHandle() && widget->windowHandle()->isExposed() && widget->isValid();
        }));
        timeline = NewTimeline("T");
        ASSERT_TRUE(context->ConnectTimelineWithLiveWindow(timeline, widget.get()));
        liveWindowId = context->GetLiveWindowId(widget.get());
        ASSERT_GT(liveWindowId, 0);
    }
    void TearDown() override
    {
        if (widget)
            widget->ReleaseRenderTarget();
        widget.reset();
        if (producer) {
            RunPumping(producer, [this] { producer->Teardown(); });
            producer->deleteLater();
            producerThread.quit();
            producerThread.wait();
        }
        ContextTest::TearDown();
    }
    CNvComPtr<INvVideoFrame> Make(int w, int h, const Painter& paint, int rotation = 0,
                                  SNvRational par = {1, 1}, SNvRational proxy = {1, 1})
    {
        CNvComPtr<INvVideoFrame> frame;
        RunPumping(producer, [&] { frame = producer->Make(w, h, paint, rotation, par, proxy); });
        return frame;
    }
    // Hands the frame to the context as the engine does, from the producer's thread, and waits
    // until the widget shows it.
    bool Show(INvVideoFrame* frame, int64_t streamTime)
    {
        RunOn(producer, [&] { context->OnVideoFrameReady(frame, streamTime, liveWindowId, nullptr); });
        return PumpUntil([&] { return widget->DisplayedFrame() == frame; });
    }
    QImage Read() { return widget->grabFramebuffer().convertToFormat(QImage::Format_RGB32); }

    CNvThread producerThread;
    FrameProducer* producer = nullptr;
    AnsweringSource* answering = nullptr;
    std::unique_ptr<CNvLiveWindowWidget> widget;
    CNvProjTimeline* timeline = nullptr;
    int32_t liveWindowId = 0;
};

TEST_F(LiveWindowTest, FillModesCropFitOrStretchTheFrame)
{
    // 64×36 (16:9) in 160×160: cropping spans 284.4 pixels, fitting 90 rows.
    CNvComPtr<INvVideoFrame> frame = Make(64, 36, Stripes);
    ASSERT_TRUE(frame);
    ASSERT_TRUE(Show(frame.Get(), 40000));
    struct SCase
    {
        CNvLiveWindowWidget::FillMode mode;
        QRgb at30, at100, at158; // on the middle row
        QRgb at100x10;
    };
    const SCase cases[] = {
        {CNvLiveWindowWidget::FillModePreserveAspectCrop, kGreen, kBlue, kWhite, kBlue},
        {CNvLiveWindowWidget::FillModePreserveAspectFit, kRed, kBlue, kWhite, kBlack},
        {CNvLiveWindowWidget::FillModeStretch, kRed, kBlue, kWhite, kBlue},
    };
    for (const SCase& c : cases) {
        widget->setFillMode(c.mode);
        const QImage image = Read();
        SCOPED_TRACE(testing::Message() << "fill mode " << int(c.mode));
        ASSERT_EQ(image.size(), QSize(160, 160));
        EXPECT_EQ(image.pixel(30, 80), c.at30);
        EXPECT_EQ(image.pixel(100, 80), c.at100);
        EXPECT_EQ(image.pixel(158, 80), c.at158);
        EXPECT_EQ(image.pixel(100, 10), c.at100x10);
        EXPECT_TRUE(widget->LastPaintDrewFrame());
    }
    // What the screen shows is what the widget drew.
    widget->update();
    QScreen* screen = widget->windowHandle()->screen();
    EXPECT_TRUE(PumpUntil([&] {
        const QImage shot =
            screen->grabWindow(widget->winId()).toImage().convertToFormat(QImage::Format_RGB32);
        return !shot.isNull() && shot.width() >= 160 && shot.pixel(30, 80) == kRed &&
               shot.pixel(158, 80) == kWhite;
    }));
}

TEST_F(LiveWindowTest, RotationTurnsThePicture)
{
    widget->setFillMode(CNvLiveWindowWidget::FillModeStretch);
    // The widget's top-left corner shows the picture's corner that the turn brings there.
    const QRgb topLeft[4] = {kRed, kBlue, kWhite, kGreen};
    for (int rotation = 0; rotation < 4; ++rotation) {
        CNvComPtr<INvVideoFrame> frame = Make(64, 64, Quadrants, rotation);
        ASSERT_TRUE(Show(frame.Get(), 40000 * (rotation + 1)));
        const QImage image = Read();
        EXPECT_EQ(image.pixel(20, 20), topLeft[rotation]) << "rotation " << rotation;
        EXPECT_EQ(image.pixel(140, 140), topLeft[(rotation + 2) % 4]) << "rotation " << rotation;
    }
    // A quarter turn of a 16:9 frame fitted into the widget stands upright: bars left and right.
    widget->setFillMode(CNvLiveWindowWidget::FillModePreserveAspectFit);
    CNvComPtr<INvVideoFrame> wide = Make(64, 36, Stripes, 1);
    ASSERT_TRUE(Show(wide.Get(), 400000));
    const QImage image = Read();
    EXPECT_EQ(image.pixel(10, 80), kBlack);
    EXPECT_EQ(image.pixel(80, 10), kRed); // the first stripe is on top after a quarter turn
    EXPECT_EQ(image.pixel(80, 150), kWhite);
}

TEST_F(LiveWindowTest, TheNewestFrameWinsAndReplacedFramesAreReleased)
{
    CNvComPtr<INvVideoFrame> warm = Make(16, 16, Quadrants);
    ASSERT_TRUE(Show(warm.Get(), 0));
    std::vector<CNvComPtr<INvVideoFrame>> frames;
    for (int i = 0; i < 6; ++i)
        frames.push_back(Make(16, 16, i % 2 ? Stripes : Quadrants));
    // Presented back to back while the GUI thread is busy: only the last may end up shown.
    RunOn(producer, [&] {
        for (int i = 0; i < 6; ++i)
            context->OnVideoFrameReady(frames[i].Get(), 1000 * (i + 1), liveWindowId, nullptr);
    });
    ASSERT_TRUE(PumpUntil([&] { return widget->DisplayedStreamTime() == 6000; }));
    EXPECT_EQ(widget->DisplayedFrame(), frames[5].Get());
    // Nothing else is held on the way: every replaced frame is ours alone again.
    EXPECT_TRUE(PumpUntil([&] {
        for (int i = 0; i < 5; ++i)
            if (RefCount(frames[i].Get()) != 1)
                return false;
        return RefCount(warm.Get()) == 1;
    }));
    EXPECT_EQ(frames[5]->GetProperty("lw-owner").ToPointer(), static_cast<void*>(context));
}

// Showing a new frame never waits on the GUI thread for the GPU to finish reading the old one:
// the old frame is kept until a later paint finds its reads done, and only then given back to its
// producer, which may reuse its texture at once.
TEST_F(LiveWindowTest, ANewFrameIsShownWithoutWaitingAndTheDrawnOneGoesOnceRead)
{
    CNvComPtr<INvVideoFrame> first = Make(32, 32, Quadrants);
    CNvComPtr<INvVideoFrame> second = Make(32, 32, Stripes);
    widget->setFillMode(CNvLiveWindowWidget::FillModeStretch);
    ASSERT_TRUE(Show(first.Get(), 0));
    ASSERT_TRUE(PumpUntil([&] { return widget->LastPaintDrewFrame(); }));

    widget->DisplayFrame(second.Get(), 40000); // on the GUI thread, as the container does
    EXPECT_EQ(widget->DisplayedFrame(), second.Get());
    EXPECT_EQ(RefCount(first.Get()), 2) << "kept for the GPU's reads, not waited for";
    EXPECT_TRUE(PumpUntil([&] { return widget->LastPaintDrewFrame() && RefCount(first.Get()) == 1; }));
    const QImage image = Read();
    EXPECT_EQ(image.pixel(10, 80), kRed);
    EXPECT_EQ(image.pixel(150, 80), kWhite);

    // Letting the render target go gives every frame back at once.
    widget->DisplayFrame(first.Get(), 80000);
    widget->ReleaseRenderTarget();
    EXPECT_EQ(RefCount(first.Get()), 1);
    EXPECT_EQ(RefCount(second.Get()), 1);
}

TEST_F(LiveWindowTest, PointsMapBetweenTheCanvasAndTheWidget)
{
    widget->resize(640, 360);
    ASSERT_TRUE(PumpUntil([&] { return widget->width() == 640 && widget->height() == 360; }));
    // The 1280×720 timeline's canvas before any frame arrived.
    auto expectPoint = [](const QPointF& p, double x, double y) {
        EXPECT_NEAR(p.x(), x, 1e-3);
        EXPECT_NEAR(p.y(), y, 1e-3);
    };
    expectPoint(widget->MapCanvasToView(QPointF(0, 0)), 320, 180);
    expectPoint(widget->MapCanvasToView(QPointF(640, 360)), 640, 0);
    int32_t lw = 0, lh = 0;
    ASSERT_TRUE(
        context->WithLiveWindow(liveWindowId, [&](INvLiveWindowContainer* c) { c->GetPixelSize(&lw, &lh); }));
    EXPECT_EQ(lw, 640);
    EXPECT_EQ(lh, 360);
    // A half-size proxy frame of a 4:3 picture: the frame rectangle now decides.
    CNvComPtr<INvVideoFrame> frame = Make(320, 240, Quadrants, 0, {1, 1}, {1, 2});
    ASSERT_TRUE(Show(frame.Get(), 0));
    widget->setFillMode(CNvLiveWindowWidget::FillModePreserveAspectFit);
    expectPoint(widget->MapCanvasToView(QPointF(320, 240)), 320 + 240, 0);
    expectPoint(widget->MapViewToNormalized(QPointF(320, 180)), 0, 0);
    // Unbound, the canvas goes with the binding; the frame rectangle stays while it is shown.
    context->DisconnectLiveWindow(widget.get());
    EXPECT_EQ(widget->OwningContext(), nullptr);
    widget->ReleaseRenderTarget();
    expectPoint(widget->MapCanvasToView(QPointF(10, 20)), 10, 20);
}

// What is drawn over the picture at canvas places (a selection frame) is placed from the mapping;
// the widget says when a shown frame moves it, and only then: a ratio change reaches the screen
// with the engine's next picture, whenever that comes.
TEST_F(LiveWindowTest, AFrameOfAnotherSizeSaysTheMappingMoved)
{
    widget->resize(640, 360);
    ASSERT_TRUE(PumpUntil([&] { return widget->width() == 640 && widget->height() == 360; }));
    widget->setFillMode(CNvLiveWindowWidget::FillModePreserveAspectFit);
    int moves = 0;
    QObject::connect(widget.get(), &CNvLiveWindowWidget::viewMappingChanged, [&] { ++moves; });
    CNvComPtr<INvVideoFrame> wide = Make(320, 180, Quadrants);
    ASSERT_TRUE(Show(wide.Get(), 0));
    EXPECT_EQ(moves, 1) << "the first frame sets the mapping";
    const QPointF wideCorner = widget->MapCanvasToView(QPointF(160, 90));
    CNvComPtr<INvVideoFrame> again = Make(320, 180, Quadrants);
    ASSERT_TRUE(Show(again.Get(), 40000));
    EXPECT_EQ(moves, 1) << "a frame of the same size moves nothing";
    CNvComPtr<INvVideoFrame> tall = Make(180, 320, Quadrants);
    ASSERT_TRUE(Show(tall.Get(), 80000));
    EXPECT_EQ(moves, 2) << "a frame of another size moves the canvas";
    EXPECT_GT(QLineF(widget->MapCanvasToView(QPointF(160, 90)), wideCorner).length(), 10.0);
    widget->ReleaseRenderTarget();
    EXPECT_EQ(moves, 3) << "and so does taking the frame away";
}

TEST_F(LiveWindowTest, ClosingTheContextTakesItsFramesFromTheWidgets)
{
    CNvComPtr<INvVideoFrame> frame = Make(32, 32, Quadrants);
    ASSERT_TRUE(Show(frame.Get(), 80000));
    EXPECT_EQ(widget->OwningContext(), context);
    CNvStreamingContext::Close();
    context = nullptr;
    EXPECT_EQ(widget->DisplayedFrame(), nullptr);
    EXPECT_EQ(widget->OwningContext(), nullptr);
    EXPECT_EQ(RefCount(frame.Get()), 1);
    // The widget still paints: black.
    EXPECT_EQ(Read().pixel(80, 80), kBlack);
}

TEST_F(LiveWindowTest, ADestroyedWidgetLeavesItsBindingAndLateFramesAreDropped)
{
    CNvComPtr<INvVideoFrame> frame = Make(32, 32, Quadrants);
    ASSERT_TRUE(Show(frame.Get(), 0));
    QWidget* raw = widget.get();
    widget.reset();
    EXPECT_EQ(context->GetLiveWindowId(raw), 0);
    EXPECT_FALSE(context->HasLiveWindowId(liveWindowId));
    EXPECT_EQ(context->FindTimelineEntry(timeline)->container, nullptr);
    RunOn(producer, [&] { context->OnVideoFrameReady(frame.Get(), 40000, liveWindowId, nullptr); });
    EXPECT_TRUE(PumpUntil([&] { return RefCount(frame.Get()) == 1; }));
    CapturedStderr err;
    EXPECT_FALSE(context->PlaybackTimeline(timeline, 0, -1, 0, false, 0));
    EXPECT_TRUE(err.Take().contains("This timeline has not been connected with a live window!"));
}

TEST_F(LiveWindowTest, PropertiesIgnoreUnknownValues)
{
    int fillChanges = 0, aspectChanges = 0;
    QObject::connect(widget.get(), &CNvLiveWindowWidget::fillModeChanged, [&] { ++fillChanges; });
    QObject::connect(widget.get(), &CNvLiveWindowWidget::preferredAspectRatioChanged,
                     [&] { ++aspectChanges; });
    widget->setFillMode(3);
    widget->setFillMode(0);
    EXPECT_EQ(fillChanges, 0);
    widget->setFillMode(1);
    EXPECT_EQ(fillChanges, 1);
    EXPECT_EQ(widget->property("fillMode").toInt(), 1);
    widget->setPreferredAspectRatio(4);
    EXPECT_EQ(aspectChanges, 0);
    EXPECT_FALSE(widget->sizePolicy().hasHeightForWidth());
    widget->setPreferredAspectRatio(CNvLiveWindowWidget::PreferredAspectRatio9v16);
    EXPECT_EQ(aspectChanges, 1);
    EXPECT_TRUE(widget->sizePolicy().hasHeightForWidth());
    EXPECT_EQ(widget->heightForWidth(100), 177);
    widget->setPreferredAspectRatio(CNvLiveWindowWidget::PreferredAspectRatio16v9);
    EXPECT_EQ(widget->heightForWidth(100), 56);
    widget->setPreferredAspectRatio(CNvLiveWindowWidget::PreferredAspectRatio1v1);
    EXPECT_EQ(widget->heightForWidth(100), 100);
}

TEST_F(LiveWindowTest, ASeekStormShowsTheLastSeek)
{
    std::vector<int64_t> times;
    for (int i = 0; i < 40; ++i)
        times.push_back((i * 7919 % 40) * 40000 + 40000);
    for (int64_t t : times)
        ASSERT_TRUE(context->SeekTimeline(timeline, t, 1, 0));
    Flush(answering);
    // Host frames have no texture to draw, but they travel the same road to the widget.
    ASSERT_TRUE(PumpUntil([&] { return widget->DisplayedStreamTime() == times.back(); }));
    context->Stop(0);
    EXPECT_EQ(Engine()->GetVideoCredits(), Engine()->GetVideoBudget());
    EXPECT_EQ(context->GetStreamingEngineState(), 0);
    // The seeks were sized for this widget (160 × 160 device pixels of a 1280×720 timeline).
    const std::string last = log.With("source seek").back();
    EXPECT_EQ(last, "source seek id " +
                        std::to_string(context->FindTimelineEntry(timeline)->engineTimelineId) + " t " +
                        std::to_string(times.back()) + " lw " + std::to_string(liveWindowId) + " flags 0");
}

// A picture sought for the live window reaches it whatever comes between: a seek made before the
// timeline was connected is made again once it is, and one that a stop, an edit or a grab cut short
// is made again once the engine is back at rest.
TEST_F(LiveWindowTest, ASoughtPictureReachesTheWidgetWhateverCutItShort)
{
    struct SCase
    {
        const char* name;
        bool beforeConnecting;
        std::function<void()> cut;
    };
    const SCase cases[] = {
        {"before connecting", true, [] {}},
        {"a stop", false, [this] { context->Stop(0); }},
        {"an edit", false,
         [this] {
             CNvProjVideoTrack* track = nullptr;
             timeline->AppendVideoTrack(&track);
             ASSERT_NE(track, nullptr);
             track->Release();
         }},
        {"a grab", false, [this] { EXPECT_FALSE(context->GrabImageFromTimeline(timeline, 1000000, 1, 1, 0).isNull()); }},
    };
    int64_t t = 0;
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.name);
        t += 200000;
        if (c.beforeConnecting) {
            context->DisconnectLiveWindow(widget.get());
            CapturedStderr err;
            EXPECT_FALSE(context->SeekTimeline(timeline, t, 1, 0));
            EXPECT_TRUE(err.Take().contains("This timeline has not been connected with a live window!"));
            ASSERT_TRUE(context->ConnectTimelineWithLiveWindow(timeline, widget.get()));
            liveWindowId = context->GetLiveWindowId(widget.get());
        } else {
            // The seek reaches the source, which holds it while the cut comes.
            answering->answer = AnsweringSource::Answer::Hold;
            ASSERT_TRUE(context->SeekTimeline(timeline, t, 1, 0));
            answering->answer = AnsweringSource::Answer::Frame;
            c.cut();
        }
        EXPECT_TRUE(PumpUntil([&] { return widget->DisplayedStreamTime() == t; }))
            << "shown " << widget->DisplayedStreamTime();
        Flush(answering);
    }
}

// Once its picture has been shown, or playback has started, a seek is not made again at a stop.
TEST_F(LiveWindowTest, ASeekIsNotMadeAgainOnceShownOrPlayedOver)
{
    auto seeksAfterAStop = [&] {
        context->Stop(0);
        for (int i = 0; i < 3; ++i) {
            QCoreApplication::processEvents();
            Flush(answering);
        }
        return log.Count("source seek");
    };
    ASSERT_TRUE(context->SeekTimeline(timeline, 120000, 1, 0));
    ASSERT_TRUE(PumpUntil([&] { return widget->DisplayedStreamTime() == 120000; }));
    const int seeks = log.Count("source seek");
    EXPECT_EQ(seeksAfterAStop(), seeks) << "shown";

    answering->answer = AnsweringSource::Answer::Hold;
    ASSERT_TRUE(context->SeekTimeline(timeline, 240000, 1, 0));
    ASSERT_TRUE(context->PlaybackTimeline(timeline, 0, -1, 1, false, 0));
    EXPECT_EQ(seeksAfterAStop(), seeks + 1) << "played over";
}

TEST_F(LiveWindowTest, AWidgetDestroyedWhileFramesArriveIsLeftCleanly)
{
    CNvComPtr<INvVideoFrame> a = Make(16, 16, Quadrants), b = Make(16, 16, Stripes);
    std::atomic<bool> stop{false};
    std::atomic<int> presented{0};
    std::atomic<bool> running{true};
    CNvObject::postEvent(producer, new RunEvent([&] {
                             while (!stop.load()) {
                                 const int n = presented.load();
                                 context->OnVideoFrameReady((n % 2 ? a : b).Get(), n * 1000, liveWindowId,
                                                            nullptr);
                                 presented.store(n + 1);
                                 NvSleepMilliseconds(1);
                             }
                             running.store(false);
                         }));
    ASSERT_TRUE(PumpUntil([&] { return presented.load() > 20 && widget->DisplayedFrame() != nullptr; }));
    widget.reset();
    const int atDestruction = presented.load();
    EXPECT_TRUE(PumpUntil([&] { return presented.load() > atDestruction + 50; }));
    stop.store(true);
    ASSERT_TRUE(PumpUntil([&] { return !running.load(); }));
    EXPECT_TRUE(PumpUntil([&] { return RefCount(a.Get()) == 1 && RefCount(b.Get()) == 1; }));
}

} // namespace
} // namespace vantrel::test
