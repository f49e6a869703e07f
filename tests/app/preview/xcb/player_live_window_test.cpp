// The player on the X server: the engine's live window (a real QOpenGLWidget on Mesa llvmpipe) read
// back with QScreen::grabWindow. Every picture of the marked clips shows clip * 512 + its index, so a
// grab tells exactly which picture the preview shows after a pause, a seek or a step; a frame drag
// moves the clip's picture; full screen and back keeps timeline, position and playing state; the view
// over the picture leaves its colours as the engine made them.

#include "tests/app/preview/player_harness.h"

#include "app/widgets/common/jn_prograss_slider.h"
#include "app/widgets/lists/jn_drag_payload.h"
#include "tests/support/media_fixtures.h"
#include "tests/support/media_probe.h"
#include "tests/support/test_environment.h"

#include <QDrag>
#include <QFile>
#include <QGraphicsView>
#include <QGuiApplication>
#include <QMimeData>
#include <QPushButton>
#include <QScreen>
#include <QTimer>
#include <QWindow>

#include <algorithm>
#include <cstdlib>

using namespace playertest;

namespace {

class LivePlayerTest : public PlayerTest
{
protected:
    void SetUp() override
    {
        PlayerTest::SetUp();
        if (HasFatalFailure() || IsSkipped())
            return;
        MakePanel(1000, 500);
        ASSERT_TRUE(panel->windowHandle() && panel->windowHandle()->isExposed());
        ASSERT_EQ(panel->liveWindow()->size(), QSize(728, 410));
    }

    // What the screen shows of the preview widget, once it drew the picture of time t.
    QImage GrabAt(int64_t t)
    {
        CNvLiveWindowWidget* live = panel->liveWindow();
        const bool drawn = PumpUntil(
            [&] {
                return live->DisplayedFrame() && live->DisplayedStreamTime() <= t &&
                       t - live->DisplayedStreamTime() < kSecond / kClipFps && live->LastPaintDrewFrame();
            },
            10000);
        EXPECT_TRUE(drawn) << "shown " << live->DisplayedStreamTime() << " for " << t;
        // The screen takes the last paint in its own time: grab until it shows the expected
        // picture or a while has passed (the caller compares what the last grab shows).
        QImage image;
        PumpUntil(
            [&] {
                image = Grab();
                return ImageMark(image) == ExpectedMark(t);
            },
            5000);
        return image;
    }
    // Grabs until the picture meets the condition (the engine redraws after the host's seek in its
    // own time), or gives up after a while; the last grab either way.
    template <typename Condition> QImage GrabUntil(Condition condition)
    {
        QImage image;
        PumpUntil(
            [&] {
                image = Grab();
                return condition(image);
            },
            15000);
        return image;
    }
    QImage Grab()
    {
        PumpFor(60);
        const QPoint at = panel->liveWindow()->mapTo(panel.get(), QPoint(0, 0));
        return panel->screen()
            ->grabWindow(panel->winId(), at.x(), at.y(), panel->liveWindow()->width(),
                         panel->liveWindow()->height())
            .toImage();
    }
    void Seek(int64_t t)
    {
        // As the timeline widget does: the engine seeks, the panel hears the needle.
        ASSERT_TRUE(Manager()->seekTimeline(timeline, t));
        panel->onTimelineSeekChange(t);
    }
};

// A time in the middle of picture `index` of the timeline.
int64_t MidFrame(int index)
{
    return int64_t(index) * kSecond / kClipFps + kSecond / kClipFps / 2;
}

bool IsDark(const QImage& image, int x, int y)
{
    const QRgb p = image.pixel(x, y);
    return qGreen(p) < 40 && qBlue(p) < 40;
}

} // namespace

TEST_F(LivePlayerTest, SeeksAndStepsShowThePictureOfTheirTime)
{
    for (int index : {0, 15, 59, 60, 61, 100}) {
        SCOPED_TRACE(index);
        const int64_t t = MidFrame(index);
        Seek(t);
        const QImage image = GrabAt(t);
        if (qEnvironmentVariableIsSet("PLAYER_GRAB_DIR"))
            image.save(qEnvironmentVariable("PLAYER_GRAB_DIR") + QString("/grab_%1.png").arg(index));
        EXPECT_EQ(ImageMark(image), ExpectedMark(t));
        EXPECT_EQ(panel->resumePosition(), t);
    }
    // Steps: one picture forward each, across the cut between the clips.
    int64_t t = MidFrame(57);
    Seek(t);
    for (int step = 0; step < 5; ++step) {
        t += kSecond / kClipFps;
        Seek(t);
        EXPECT_EQ(ImageMark(GrabAt(t)), ExpectedMark(t)) << step;
    }
    // The slider's seeks (moves of its handle) too.
    panel->on_prograssValueChanged(MidFrame(90));
    EXPECT_EQ(ImageMark(GrabAt(MidFrame(90))), ExpectedMark(MidFrame(90)));
    EXPECT_FALSE(panel->isPlaying());
}

TEST_F(LivePlayerTest, PausedPlaybackShowsThePictureOfThePausedTime)
{
    panel->playButton()->click();
    ASSERT_TRUE(panel->isPlaying());
    ASSERT_TRUE(PumpUntil([&] { return panel->resumePosition() > kClipUs + kSecond / 4; }));
    panel->playButton()->click();
    EXPECT_FALSE(panel->isPlaying());
    ASSERT_TRUE(WaitStopped());
    PumpFor(100);
    const int64_t paused = Manager()->getTimelineCurrentPosition(timeline);
    EXPECT_EQ(ExpectedMark(panel->resumePosition()), ExpectedMark(paused)) << "labels and engine agree";
    EXPECT_EQ(ImageMark(GrabAt(paused)), ExpectedMark(paused));
    // Playing again starts where it paused.
    panel->playButton()->click();
    ASSERT_TRUE(PumpUntil([&] { return notices.positions > 0 && panel->resumePosition() > paused; }));
    panel->playButton()->click();
    ASSERT_TRUE(WaitStopped());
}

// Play from a paused picture moves at once: the first picture the preview draws after the click is
// a new one, not the paused one drawn again, and the playback's clock starts at the next picture
// (the first position the engine reports, as it presents a picture, is that picture's time).
TEST_F(LivePlayerTest, PlayStartsWithThePictureAfterThePausedOne)
{
    auto pictureOf = [](int64_t t) { return int(t * kClipFps / kSecond); };
    for (int index : {20, 59}) {
        SCOPED_TRACE(index);
        const int64_t paused = MidFrame(index);
        Seek(paused);
        EXPECT_EQ(ImageMark(GrabAt(paused)), ExpectedMark(paused));
        CNvLiveWindowWidget* live = panel->liveWindow();
        const void* pausedFrame = live->DisplayedFrame();
        ASSERT_NE(pausedFrame, nullptr);
        notices.positionTimes.clear();
        panel->playButton()->click();
        ASSERT_TRUE(panel->isPlaying());
        ASSERT_TRUE(PumpUntil([&] { return live->DisplayedFrame() != pausedFrame; }, 30000));
        // A busy GUI thread may see a later picture first: the live window keeps the newest.
        const int64_t first = live->DisplayedStreamTime();
        EXPECT_GT(pictureOf(first), index) << "first picture drawn after play, at " << first;
        ASSERT_TRUE(PumpUntil([&] { return !notices.positionTimes.empty(); }, 30000));
        const int64_t clockStart = notices.positionTimes.front();
        EXPECT_EQ(pictureOf(clockStart), index + 1) << "the clock starts with the first new picture";
        EXPECT_LE(clockStart, first);
        panel->playButton()->click();
        ASSERT_TRUE(WaitStopped());
    }
}

TEST_F(LivePlayerTest, FrameDragMovesScalesAndRotatesThePictureAndUndoRestoresIt)
{
    const int64_t t = MidFrame(20);
    Seek(t);
    const QImage original = GrabAt(t);
    ASSERT_EQ(ImageMark(original), ExpectedMark(t));
    // The picture fills the preview: the right quarter is not dark.
    ASSERT_FALSE(IsDark(original, 600, 100));
    selection.selectClip(1, 0);
    panel->frameSelectedBlock();
    ASSERT_NE(panel->currentFrame(), nullptr);
    Manager()->saveCurrentOperation("base");
    QWidget* viewport = panel->graphicsView()->viewport();

    // Drag the frame half the preview to the left: the right half turns to background.
    QTest::mousePress(viewport, Qt::LeftButton, {}, QPoint(364, 205));
    for (int x = 364 - 52; x >= 0; x -= 52)
        QTest::mouseMove(viewport, QPoint(x, 205));
    QTest::mouseRelease(viewport, Qt::LeftButton, {}, QPoint(0, 205));
    ASSERT_FALSE(host->operations.empty());
    EXPECT_NEAR(Manager()->getTimelineCurrentPosition(timeline), t, kSecond / kClipFps);
    QImage moved = GrabUntil([](const QImage& i) { return IsDark(i, 600, 100); });
    EXPECT_TRUE(IsDark(moved, 600, 100));
    EXPECT_FALSE(IsDark(moved, 100, 100));
    EXPECT_NEAR(panel->currentFrame()->pos().x(), 0, 2);

    // Undo: the picture is back where it was, as is the frame.
    Manager()->undo();
    panel->onTimelineTrackRefresh(timeline, nullptr);
    Manager()->seekTimeline(timeline, t);
    QImage restored = GrabUntil([&](const QImage& i) { return ImageMark(i) == ExpectedMark(t); });
    EXPECT_EQ(ImageMark(restored), ExpectedMark(t));
    EXPECT_FALSE(IsDark(restored, 600, 100));
    ASSERT_NE(panel->currentFrame(), nullptr);
    EXPECT_NEAR(panel->currentFrame()->pos().x(), 364, 2);

    // Scale down by a corner to half: the preview's corners turn to background.
    CJNGraphicsRectItem* frame = panel->currentFrame();
    const QPointF corner = frame->mapToScene(frame->frameRect().bottomRight() - QPointF(1, 1));
    QTest::mousePress(viewport, Qt::LeftButton, {}, corner.toPoint());
    ASSERT_TRUE(frame->isScaling());
    QTest::mouseMove(viewport, frame->mapToScene(QPointF(frame->unscaledSize().width() / 4.0, 0)).toPoint());
    QTest::mouseRelease(viewport, Qt::LeftButton, {},
                        frame->mapToScene(QPointF(frame->unscaledSize().width() / 4.0, 0)).toPoint());
    EXPECT_EQ(host->operations.back(), int(EDIT_CLIP_SCALE));
    QImage scaled = GrabUntil([](const QImage& i) { return IsDark(i, 20, 20) && IsDark(i, 700, 390); });
    EXPECT_TRUE(IsDark(scaled, 20, 20));
    EXPECT_TRUE(IsDark(scaled, 700, 390));
    EXPECT_FALSE(IsDark(scaled, 364, 205));

    // Rotate the half-size picture a quarter turn (its handle is inside the preview now): standing
    // upright it leaves the sides dark.
    frame = panel->currentFrame();
    ASSERT_NE(frame, nullptr);
    const QPointF handle = frame->mapToScene(frame->rotateHandleCentre() - QPointF(0, 5));
    QTest::mousePress(viewport, Qt::LeftButton, {}, handle.toPoint());
    ASSERT_TRUE(frame->isRotating());
    QTest::mouseMove(viewport, (frame->pos() + QPointF(150, 0)).toPoint());
    QTest::mouseRelease(viewport, Qt::LeftButton, {}, (frame->pos() + QPointF(150, 0)).toPoint());
    EXPECT_EQ(host->operations.back(), int(EDIT_CLIP_ROTATION));
    QImage rotated = GrabUntil([](const QImage& i) { return IsDark(i, 20, 205) && IsDark(i, 707, 205); });
    EXPECT_TRUE(IsDark(rotated, 20, 205));
    EXPECT_TRUE(IsDark(rotated, 707, 205));
    EXPECT_FALSE(IsDark(rotated, 364, 205));
}

// The view laid over the preview must not tint the picture: the timeline's black background shows
// as black on the screen, alone and in the bars beside a 4:3 clip on the 16:9 canvas, and the clip
// shows in the colour the engine renders for it.
TEST_F(LivePlayerTest, ThePictureShowsUntintedThroughTheViewOverIt)
{
    const QString red =
        vantrel::test::RequiredMediaFixture({"-f", "lavfi", "-i", "color=c=red:s=320x240:r=30:d=1", "-c:v",
                                             "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p"},
                                            QStringLiteral("player_red_4x3.mp4"));
    ASSERT_FALSE(red.isEmpty());
    ASSERT_TRUE(timeline->removeVideoTrack(1)) << "the background track alone is left";
    const auto channelsAtMost = [](QRgb p, int limit) {
        return qRed(p) <= limit && qGreen(p) <= limit && qBlue(p) <= limit;
    };
    const auto distance = [](QRgb a, QRgb b) {
        return std::abs(qRed(a) - qRed(b)) + std::abs(qGreen(a) - qGreen(b)) + std::abs(qBlue(a) - qBlue(b));
    };
    struct SCase
    {
        const char* name;
        bool withClip;
    };
    for (const SCase& c : {SCase{"background only", false}, SCase{"a 4:3 clip", true}}) {
        SCOPED_TRACE(c.name);
        if (c.withClip) {
            CJNVideoTrack* track = timeline->appendVideoTrack();
            ASSERT_NE(track, nullptr);
            ASSERT_NE(track->appendClip(red), nullptr);
        }
        const int64_t t = c.withClip ? kSecond / 2 : 0;
        const QImage engine =
            Manager()->grabImageFromTimeline(timeline, t).convertToFormat(QImage::Format_RGB32);
        ASSERT_FALSE(engine.isNull());
        const QRgb centre = engine.pixel(engine.width() / 2, engine.height() / 2);
        ASSERT_TRUE(channelsAtMost(engine.pixel(2, engine.height() / 2), 2))
            << "the engine's own picture is black there";
        if (c.withClip) {
            ASSERT_GT(qRed(centre), 200);
        }

        Seek(t);
        CNvLiveWindowWidget* live = panel->liveWindow();
        ASSERT_TRUE(PumpUntil(
            [&] {
                return live->DisplayedFrame() && live->DisplayedStreamTime() <= t &&
                       t - live->DisplayedStreamTime() < kSecond / 25 && live->LastPaintDrewFrame();
            },
            10000));
        const QImage shown = GrabUntil([&](const QImage& i) {
                                 return distance(i.pixel(i.width() / 2, i.height() / 2), centre) <= 6;
                             }).convertToFormat(QImage::Format_RGB32);
        ASSERT_EQ(shown.size(), live->size());
        EXPECT_LE(distance(shown.pixel(shown.width() / 2, shown.height() / 2), centre), 6);
        // The clip covers the middle three quarters of the width; the bars, or the whole picture
        // without a clip, are black.
        const int bar = c.withClip ? shown.width() / 8 - 4 : shown.width() / 2;
        int notBlack = 0;
        QString first;
        for (int y = 4; y < shown.height() - 4; y += 16) {
            for (int x : {2, bar / 2, bar, shown.width() - 1 - bar, shown.width() - 3}) {
                const QRgb p = shown.pixel(x, y);
                if (!channelsAtMost(p, 2) && notBlack++ == 0)
                    first = QStringLiteral("(%1, %2) shows %3 %4 %5")
                                .arg(x)
                                .arg(y)
                                .arg(qRed(p))
                                .arg(qGreen(p))
                                .arg(qBlue(p));
            }
        }
        EXPECT_EQ(notBlack, 0) << first.toStdString();
    }
}

// The canvas around a 4:3 clip on the 16:9 timeline, and the bars of the preview, show the colour
// an export of the same timeline writes there (black: the timeline's background), as does the
// clip itself; the preview once showed dark red (48, 0, 0) where the export was black.
TEST_F(LivePlayerTest, TheCanvasShowsTheColourOfTheExportedFrame)
{
    const QString red =
        vantrel::test::RequiredMediaFixture({"-f", "lavfi", "-i", "color=c=red:s=320x240:r=30:d=1", "-c:v",
                                             "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p"},
                                            QStringLiteral("player_red_4x3.mp4"));
    ASSERT_FALSE(red.isEmpty());
    ASSERT_TRUE(timeline->removeVideoTrack(1)) << "the background track alone is left";
    CJNVideoTrack* track = timeline->appendVideoTrack();
    ASSERT_NE(track, nullptr);
    ASSERT_NE(track->appendClip(red), nullptr);
    const int64_t t = kSecond / 2;

    // The export: 640 x 360, the picture at t decoded as any player decodes it.
    const QString path = vantrel::test::TestHome() + QStringLiteral("/canvas_export.mp4");
    QFile::remove(path);
    CNvMap<CNvString, CNvVariant> settings;
    settings.insert(QStringLiteral("fps-num"), CNvVariant(int32_t(30)));
    settings.insert(QStringLiteral("fps-den"), CNvVariant(int32_t(1)));
    ASSERT_TRUE(Manager()->compileTimeline(timeline, 0, timeline->getDuration(), path, 360, settings, 2048));
    ASSERT_TRUE(PumpUntil([&] { return notices.compiled > 0; }, 120000));
    ASSERT_EQ(notices.compileResult, 0);
    const QImage exported =
        vantrel::test::DecodeFrameRgb(path, 0.5, 60000).convertToFormat(QImage::Format_RGB32);
    ASSERT_FALSE(exported.isNull());

    Seek(t);
    CNvLiveWindowWidget* live = panel->liveWindow();
    ASSERT_TRUE(PumpUntil(
        [&] {
            return live->DisplayedFrame() && live->DisplayedStreamTime() <= t &&
                   t - live->DisplayedStreamTime() < kSecond / 25 && live->LastPaintDrewFrame();
        },
        10000));
    const auto distance = [](QRgb a, QRgb b) {
        return std::max(
            {std::abs(qRed(a) - qRed(b)), std::abs(qGreen(a) - qGreen(b)), std::abs(qBlue(a) - qBlue(b))});
    };
    const QRgb exportedCentre = exported.pixel(exported.width() / 2, exported.height() / 2);
    const QImage shown = GrabUntil([&](const QImage& i) {
                             return distance(i.pixel(i.width() / 2, i.height() / 2), exportedCentre) <= 8;
                         }).convertToFormat(QImage::Format_RGB32);
    ASSERT_EQ(shown.size(), live->size());
    // Places by their share of the width: the canvas beside the clip (its eighth on either side),
    // and the clip.
    for (const double x : {0.02, 0.06, 0.94, 0.98, 0.5, 0.3}) {
        for (const double y : {0.1, 0.5, 0.9}) {
            const QRgb a = shown.pixel(int(x * shown.width()), int(y * shown.height()));
            const QRgb b = exported.pixel(int(x * exported.width()), int(y * exported.height()));
            EXPECT_LE(distance(a, b), 8)
                << "at " << x << ", " << y << " the preview shows " << qRed(a) << " " << qGreen(a) << " "
                << qBlue(a) << ", the export " << qRed(b) << " " << qGreen(b) << " " << qBlue(b);
        }
    }
    // The export's canvas beside the clip is the background's black.
    EXPECT_LE(distance(exported.pixel(4, exported.height() / 2), qRgb(0, 0, 0)), 2);
}

// Without a window manager the full-screen panel is checked by its geometry: the screen's size and
// the bar 50 px above the bottom.
TEST_F(LivePlayerTest, FullScreenAndBackKeepTimelinePositionAndPlaying)
{
    panel->playButton()->click();
    ASSERT_TRUE(PumpUntil([&] { return panel->resumePosition() > kSecond / 2; }));
    ASSERT_TRUE(panel->isPlaying());

    // Entering, as the main edit window does it.
    const bool wasPlaying = panel->isPlaying();
    auto* full = new CJNPlayerPanel(nullptr);
    full->setSelectedBlockSource(&selection);
    full->prepareFullScreen();
    full->hide();
    full->setFullScreenFlag(false);
    notices.fullPanel = full;
    full->showFullScreenLayout();
    full->setFullScreenFlag(true);
    const int64_t handedOver = panel->resumePosition();
    full->setCurrentTimeline(panel->timeline(), handedOver);
    if (wasPlaying)
        full->fullScreenPlayButton()->click();
    const QRect screen = full->screen()->geometry();
    ASSERT_TRUE(PumpUntil([&] { return full->geometry().size() == screen.size(); }, 10000))
        << full->geometry().width() << "x" << full->geometry().height() << " on " << screen.width() << "x"
        << screen.height();
    EXPECT_EQ(full->liveWindow()->size(), screen.size());
    EXPECT_TRUE(full->fullScreenBar()->isVisible());
    EXPECT_EQ(full->fullScreenBar()->geometry(),
              QRect((screen.width() - 520) / 2, screen.height() - 50 - 50, 520, 50));
    EXPECT_EQ(full->timeline(), timeline);
    EXPECT_TRUE(full->isPlaying());
    ASSERT_TRUE(PumpUntil([&] { return full->resumePosition() > handedOver; }));
    EXPECT_FALSE(full->findChild<QWidget*>("widget_btns")->isVisible());
    // The progress slider works in milliseconds of the timeline.
    EXPECT_EQ(full->progressSlider()->maximum(), int(2 * kClipUs / 1000));

    // Back, as the main edit window does it.
    const bool fullPlaying = full->isPlaying();
    const int64_t back = full->resumePosition();
    panel->setCurrentTimeline(full->timeline(), back);
    full->detachLiveWindow();
    full->close();
    delete full;
    if (fullPlaying)
        panel->playButton()->click();
    EXPECT_EQ(panel->timeline(), timeline);
    EXPECT_TRUE(panel->isPlaying());
    ASSERT_TRUE(PumpUntil([&] { return panel->resumePosition() > back; }));
    panel->playButton()->click();
    ASSERT_TRUE(WaitStopped());
    PumpFor(100);
    const int64_t at = Manager()->getTimelineCurrentPosition(timeline);
    EXPECT_EQ(ImageMark(GrabAt(at)), ExpectedMark(at));
}

// A drag of this program onto the panel and onto the picture adds the dragged item (a copy of its
// record); the drop decoder is what reads the payload.
TEST_F(LivePlayerTest, DragsOfThisProgramDropOnThePanelAndThePicture)
{
    QWidget source;
    source.setGeometry(0, 0, 200, 200);
    source.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&source));
    panel->move(400, 0);
    PumpUntil([&] { return panel->geometry().topLeft() == QPoint(400, 0); }, 5000);
    PumpFor(100);
    std::vector<QString> added;
    QObject::connect(
        panel.get(), &CJNPlayerPanel::signalAddItem, panel.get(),
        [&added](const SJNAssetItemInfo* item) { added.push_back(item ? item->name : QString()); });
    SJNAssetItemInfo record;
    record.name = "dragged";
    record.filePath = clips[0];
    record.type = JNItemType(2);

    const auto dragTo = [&](const QPoint& global) {
        CJNDragRecordLease lease(record, &source);
        auto* drag = new QDrag(&source);
        drag->setMimeData(makeClipVideoMimeData(lease.token()));
        QWindow* handle = source.windowHandle();
        const QPoint over = global - source.geometry().topLeft();
        QTest::mousePress(handle, Qt::LeftButton, Qt::NoModifier, QPoint(100, 100));
        QTimer::singleShot(100, &source, [=] { QTest::mouseMove(handle, over - QPoint(5, 0)); });
        QTimer::singleShot(200, &source, [=] { QTest::mouseMove(handle, over); });
        QTimer::singleShot(300, &source,
                           [=] { QTest::mouseRelease(handle, Qt::LeftButton, Qt::NoModifier, over); });
        drag->exec(Qt::MoveAction | Qt::CopyAction);
        PumpFor(100);
    };

    dragTo(panel->mapToGlobal(QPoint(500, 20)));
    ASSERT_EQ(added.size(), 1u);
    EXPECT_EQ(added[0], QStringLiteral("dragged"));
    dragTo(panel->liveWindow()->mapToGlobal(QPoint(364, 205)));
    ASSERT_EQ(added.size(), 2u);
    EXPECT_EQ(added[1], QStringLiteral("dragged"));
    EXPECT_EQ(liveDragRecordCount(), 0);
}
