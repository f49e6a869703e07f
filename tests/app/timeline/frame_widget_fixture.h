#pragma once
// The timeline frame under test: a CJNTimeLineWidget 1144 pixels wide (a 1000-pixel view of the rows)
// on the engine manager's real main timeline, emptied before each test, with a stand-in for the main
// window that answers isPlaying as told. A clip of the main track is a generated 4 s video unless a
// test adds longer content (images take any length). The time/pixel model starts afresh each test.

#include "tests/app/persistence/main_timeline_fixture.h"

#include "app/timeline/jn_clip_widget.h"
#include "app/timeline/jn_timeline_needle.h"
#include "app/timeline/jn_timeline_preview_line.h"
#include "app/timeline/jn_timeline_ruler.h"
#include "app/timeline/jn_timeline_widget.h"
#include "app/timeline/jn_timeline_widget_grid.h"
#include "app/timeline/jn_timeline_widget_manager.h"
#include "app/timeline/jn_track_list_widget.h"
#include "app/timeline/jn_track_widget.h"
#include "engine/streaming/nv_live_window_widget.h"
#include "tests/app/timeline/event_pump.h"
#include "tests/app/timeline/timeline_model_access.h"
#include "tests/support/gl_test_environment.h"

#include <QApplication>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QLayout>
#include <QScrollBar>
#include <QSlider>
#include <QWindow>

#include <cmath>
#include <memory>

namespace frametest {

class FakeHost : public IJNTimelineWidgetHost
{
public:
    bool playing = false;
    bool isPlaying() const override { return playing; }
};

using timelinetest::Model;
using timelinetest::Pump;

// Waits (bounded) until the predicate holds, pumping events.
template <typename Predicate> bool WaitFor(Predicate predicate, int ms = 3000)
{
    QElapsedTimer elapsed;
    elapsed.start();
    while (!predicate()) {
        if (elapsed.elapsed() > ms)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    return true;
}

class FrameWidgetTest : public undotest::MainTimelineTest
{
protected:
    void SetUp() override
    {
        CJNTimelineWidgetManager::destroyInstance();
        undotest::MainTimelineTest::SetUp();
        if (HasFatalFailure())
            return;
        main->uiIndex = 1; // the main track row's place in a fresh list
        widget = std::make_unique<CJNTimeLineWidget>(nullptr, &host);
        widget->resize(1144, 600);
        widget->show();
        widget->layout()->activate();
        Pump();
    }
    void TearDown() override
    {
        if (liveWindow)
            undotest::Manager().disconnectLiveWindow(liveWindow.get());
        liveWindow.reset();
        widget.reset();
        CJNTimelineWidgetManager::destroyInstance();
        undotest::MainTimelineTest::TearDown();
    }

    // One clip of the 4 s video on the main track, the rows built from it, the view initialised.
    void LoadFourSeconds()
    {
        ASSERT_NE(AddVideo(main, 0, 4 * undotest::kSecond), nullptr);
        Load();
    }
    // Content of any length: an image clip of that many µs.
    void LoadImageOf(int64_t durationUs)
    {
        ASSERT_NE(main->appendClipWithTrim(image, 0, durationUs), nullptr);
        Load();
    }
    // Touching image clips of 2 s (a marker at each cut), the rows built, the view initialised.
    void LoadTouchingImages(int count)
    {
        for (int i = 0; i < count; ++i)
            ASSERT_NE(main->appendClipWithTrim(image, 0, 2 * undotest::kSecond), nullptr);
        widget->setTotalDuration(timeline->getDuration());
        Load();
        Pump();
    }
    CJNTrackWidget* MainRow() const { return widget->trackListWidget()->mainTrackRow(); }
    void Load()
    {
        widget->initViewport();
        widget->setTimeline(timeline);
        CJNTrackWidget* row = widget->trackListWidget()->mainTrackRow();
        row->setTrack(main);
        row->rebuildClipWidgets();
        Model()->setAllTrackEmpty(main->clipCount() == 0);
    }

    // The engine seeks only a timeline shown in a live window: one beside the frame, as the player's.
    void ConnectLiveWindow()
    {
        VANTREL_REQUIRE_GL();
        liveWindow = std::make_unique<CNvLiveWindowWidget>();
        liveWindow->resize(160, 90);
        liveWindow->show();
        ASSERT_TRUE(WaitFor([&] { return liveWindow->windowHandle() && liveWindow->windowHandle()->isExposed(); },
                            10000));
        ASSERT_TRUE(undotest::Manager().connectTimelineWithLiveWindow(timeline, liveWindow.get()));
    }

    QSlider* Zoom() const { return widget->zoomSlider(); }
    QScrollBar* Scroll() const { return widget->horizontalScrollBar(); }
    int NeedleLineX() const { return widget->needle()->x() + 5; }
    int64_t EnginePosition() { return undotest::Manager().getTimelineCurrentPosition(timeline); }

    FakeHost host;
    std::unique_ptr<CNvLiveWindowWidget> liveWindow;
    std::unique_ptr<CJNTimeLineWidget> widget;
};

} // namespace frametest
