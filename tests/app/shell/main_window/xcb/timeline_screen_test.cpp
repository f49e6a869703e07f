// The editor's timeline on a real X server, in the application's colours: it has a window of its own
// inside the editor (its zoom and scroll repaints then reach the screen without the whole editor
// composed through OpenGL). After zoom steps the screen over the timeline shows what the timeline
// paints, and the editor's cover (shown while a dialog of the timeline runs) darkens the timeline on
// the screen as it darkens the rest of the editor.

#include "tests/app/shell/main_window/event_loop_waits.h"

#include "app/model/jn_engine_manager.h"
#include "app/model/jn_timeline.h"
#include "app/model/jn_track.h"
#include "app/shell/jn_main_edit_window.h"
#include "app/shell/jn_startup.h"
#include "app/timeline/jn_timeline_widget.h"
#include "app/timeline/jn_track_list_widget.h"
#include "app/timeline/jn_track_widget.h"
#include "tests/support/media_fixtures.h"

#include <QGuiApplication>
#include <QImage>
#include <QPointer>
#include <QScreen>
#include <QTest>

#include <gtest/gtest.h>

using mainwindowtest::Pump;
using mainwindowtest::PumpUntil;

namespace {

// The mean lightness of a picture, every third pixel.
double MeanLightness(const QImage& image)
{
    double sum = 0;
    int n = 0;
    for (int y = 0; y < image.height(); y += 3)
        for (int x = 0; x < image.width(); x += 3, ++n)
            sum += QColor(image.pixel(x, y)).lightness();
    return n ? sum / n : 0;
}

TEST(TimelineScreen, ZoomStepsAndTheCoverReachTheScreenOverTheTimeline)
{
    const QString clip =
        vantrel::test::RequiredMediaFixture({"-f", "lavfi", "-i", "testsrc2=s=320x240:r=30:d=4", "-c:v",
                                             "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p"},
                                            QStringLiteral("timeline_screen_clip.mp4"));
    ASSERT_FALSE(clip.isEmpty());
    CJNTimeline* main = CJNEngineManager::getInstance()->getMainTimeline(true);
    ASSERT_NE(main, nullptr);
    CJNVideoTrack* track =
        main->getVideoTrackByIndex(1) ? main->getVideoTrackByIndex(1) : main->appendVideoTrack();
    ASSERT_NE(track, nullptr);
    track->uiIndex = 1;
    for (int i = 0; i < 24; ++i)
        ASSERT_NE(track->appendClipWithTrim(clip, 0, 1000000 + (i % 3) * 1000000), nullptr) << i;

    JNApplyApplicationColours();
    JNApplyStyleSheet();
    QPointer<CJNMainEditWindow> window = new CJNMainEditWindow();
    window->resize(1600, 900);
    window->move(0, 0);
    window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
    ASSERT_TRUE(PumpUntil([&] { return window->delayedSetUpDone(); }, 60000));
    CJNTimeLineWidget* timeline = window->timelineWidget();
    timeline->setTotalDuration(main->getDuration());
    window->attachTimeline(main);
    CJNTrackWidget* row = timeline->trackListWidget()->mainTrackRow();
    ASSERT_TRUE(PumpUntil([&] { return row && row->clipWidgets().size() == 24; }, 60000));
    timeline->zoomToFit();
    Pump(500);
    ASSERT_NE(timeline->internalWinId(), WId(0)) << "the timeline has a window of its own";

    QScreen* screen = QGuiApplication::primaryScreen();
    ASSERT_NE(screen, nullptr);
    const auto onScreen = [&] {
        const QRect area(timeline->mapToGlobal(QPoint(0, 0)), timeline->size());
        return screen->grabWindow(0).toImage().copy(area).convertToFormat(QImage::Format_RGB32);
    };
    for (int step = 0; step < 3; ++step) {
        timeline->setZoomAnchor(timeline->width() / 2);
        timeline->on_smallSlider_clicked();
        Pump(300);
        const QImage painted = timeline->grab().toImage().convertToFormat(QImage::Format_RGB32);
        const QImage shown = onScreen();
        ASSERT_EQ(shown.size(), painted.size()) << step;
        EXPECT_EQ(shown, painted) << "the screen over the timeline after step " << step;
    }

    const QImage before = onScreen();
    window->on_ShowMainWindowCover(true);
    Pump(500);
    const QImage covered = onScreen();
    // The cover is black at 120 of 255: what shows through keeps about half of its lightness.
    EXPECT_LT(MeanLightness(covered), 0.7 * MeanLightness(before));
    EXPECT_GT(MeanLightness(covered), 0.3 * MeanLightness(before));
    window->on_ShowMainWindowCover(false);
    Pump(500);
    EXPECT_EQ(onScreen(), before) << "the cover gone, the timeline shows as before";
    delete window.data();
    Pump(100);
}

} // namespace
