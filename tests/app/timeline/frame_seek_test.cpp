// Needle, seeks and the preview line on a real main timeline: the needle keeps a frame of the
// 30-per-second grid, so a step moves one frame and the engine, the needle and the reported time name
// the same frame; position notices move the needle without seeking; hover previews and trims seek
// without moving the needle.

#include "tests/app/timeline/frame_widget_fixture.h"

#include <QHoverEvent>
#include <QMouseEvent>
#include <QSignalSpy>
#include <QPushButton>
#include <QComboBox>

using namespace frametest;
using JNFrameGrid::frameMs;
using JNFrameGrid::frameUs;

namespace {

// Holds the shared set-up for seek tests. Tests load through LoadAtOnePixelPerMs when they check
// positions, so an x coordinate reads directly as 140 plus a time in ms, and they compare the
// needle, the seek signals and the engine against the same frame number.
class FrameSeekTest : public FrameWidgetTest
{
protected:
    // 4 s of video at one pixel per ms (ms-resolving view), time 0 at x = 140.
    void SetUp() override
    {
        FrameWidgetTest::SetUp();
        // A failed ASSERT or a skip in the base SetUp only returns from that function, so it has
        // to be checked here before the window is connected to a half-built fixture.
        if (!HasFatalFailure() && !IsSkipped())
            ConnectLiveWindow();
    }
    void LoadAtOnePixelPerMs()
    {
        // The clip is loaded first and the view values are set by hand afterwards, so the fixed
        // scale, ticks and scroll range are the ones the tests see. The margin is asserted because
        // the tests write 140 as a literal.
        LoadFourSeconds();
        Model()->setScale(1.0);
        Model()->setMajorTickPx(300);
        Model()->setUnitFrames(900);
        Scroll()->setMaximum(4000);
        Scroll()->setValue(0);
        ASSERT_EQ(Model()->viewMargin(), 140);
    }
    // A frame's x at the current zoom and scroll, from its exact time.
    int FrameX(int64_t frame) const
    {
        // Rounds the exact time to the nearest pixel instead of using the truncated frameMs. Frame
        // 2 is at 66.67 ms, so at scale 1 it gives floor(140 + 66.67 + 0.5) = 207, where
        // frameMs(2) = 66 would give 206.
        return int(std::floor(Model()->viewMargin() + frame * 1000.0 / 30.0 * Model()->scale() + 0.5));
    }
    // The controls are found by object name, so renaming them in the widget makes these return
    // null.
    QPushButton* Switch() const { return widget->findChild<QPushButton*>("btn_hoverLineSwitch"); }
    QComboBox* CursorCombo() const { return widget->findChild<QComboBox*>("comboBox_cursor"); }
    void Hover(QWidget* watched, QEvent::Type type, int x)
    {
        // sendEvent delivers the event before it returns, so the event can live on the stack and
        // the effects can be checked right after the call. Only x matters to the callers; y is
        // fixed.
        QHoverEvent event(type, QPointF(x, 10), QPointF(x, 10));
        QApplication::sendEvent(watched, &event);
    }
};

} // namespace

// Checks the grid arithmetic alone, without a widget. Every other test here relies on these
// conversions for its expected values.
TEST(FrameGrid, TimesMapToTheLastFrameAtOrBefore)
{
    struct Case
    {
        int64_t ms;
        int64_t frame;
    };
    // The pairs sit on both sides of frame starts. Frame 1 starts at 33.33 ms, which truncates to
    // 33, so 32 is still frame 0 and 33 is already frame 1; likewise 65 and 66 for frame 2. A
    // negative time clamps to frame 0.
    for (const Case c : {Case{-5, 0}, Case{0, 0}, Case{32, 0}, Case{33, 1}, Case{50, 1}, Case{65, 1}, Case{66, 2},
                         Case{99, 2}, Case{100, 3}, Case{133, 4}, Case{1000, 30}, Case{3999, 119}, Case{4000, 120}}) {
        EXPECT_EQ(JNFrameGrid::frameOfMs(c.ms), c.frame) << c.ms;
    }
    for (int64_t f = 0; f < 2000; ++f) {
        // A frame turned into a time and back must give the same frame in both units, or repeated
        // steps would stick or skip. The ms value is the exact time cut down, the engine value is
        // the exact time rounded up, and both still name the frame.
        ASSERT_EQ(JNFrameGrid::frameOfMs(frameMs(f)), f) << f;
        ASSERT_EQ(JNFrameGrid::frameOfUs(frameUs(f)), f) << f;
        // Integer division by 1000 links the two units: frame 1 is 33334 in engine time and 33 in
        // ms.
        ASSERT_EQ(frameUs(f) / 1000, frameMs(f)) << f;
        // The engine time lies at or after the frame's exact time, within a microsecond.
        ASSERT_GE(double(frameUs(f)), f * 1000000.0 / 30.0 - 1e-6) << f;
        // With the lower bound above, this leaves one whole number for each frame, the exact time
        // rounded up: 33333.33 becomes 33334 for frame 1, and 100000 stays as it is for frame 3.
        ASSERT_LT(double(frameUs(f)), f * 1000000.0 / 30.0 + 1.0) << f;
    }
    // 40 ms is 1.2 frames and goes down to 1, while 60 ms is 1.8 frames and goes up to 2. -40 ms
    // would round to -1 and is clamped to 0.
    EXPECT_EQ(JNFrameGrid::nearestFrameOfMs(40), 1);
    EXPECT_EQ(JNFrameGrid::nearestFrameOfMs(50), 2); // 1.5 frames: halves away from zero
    EXPECT_EQ(JNFrameGrid::nearestFrameOfMs(60), 2);
    EXPECT_EQ(JNFrameGrid::nearestFrameOfMs(-40), 0);
}

TEST_F(FrameSeekTest, TenRightThenTenLeftStepFrameByFrame)
{
    LoadAtOnePixelPerMs();
    widget->seekTo(0);
    // The spy is created after the first seek, so it records the steps alone.
    QSignalSpy seeks(widget.get(), &CJNTimeLineWidget::timelineSeekChange);
    for (int i = 1; i <= 10; ++i) {
        widget->stepFrame(true);
        // For i = 1 the needle is in frame 1, reported as 33 ms and 33334 in engine time, and the
        // line is drawn at x = 173. All of them come from the frame number, so no rounding error
        // builds up over the steps.
        ASSERT_EQ(widget->needleFrame(), i);
        EXPECT_EQ(widget->needleTimeMs(), frameMs(i));
        EXPECT_EQ(widget->needleTime(), frameUs(i));
        EXPECT_EQ(NeedleLineX(), FrameX(i));
        EXPECT_EQ(seeks.last()[0].toLongLong(), frameUs(i));
        // The engine position is polled rather than read once, since it may reach the new place
        // some time after the step returns.
        EXPECT_TRUE(WaitFor([&] { return EnginePosition() == frameUs(i); })) << EnginePosition();
    }
    // The needle is at frame 10 here, so ten steps back pass through 9 and end at 0.
    for (int i = 9; i >= 0; --i) {
        widget->stepFrame(false);
        ASSERT_EQ(widget->needleFrame(), i);
        EXPECT_EQ(NeedleLineX(), FrameX(i));
        EXPECT_EQ(seeks.last()[0].toLongLong(), frameUs(i));
        EXPECT_TRUE(WaitFor([&] { return EnginePosition() == frameUs(i); })) << EnginePosition();
    }
    // Ten steps each way give exactly one seek per step.
    EXPECT_EQ(seeks.size(), 20);
}

TEST_F(FrameSeekTest, StepsStopAtTheEnds)
{
    LoadAtOnePixelPerMs();
    // 4 s is 120 frames of 1/30 s, so frame 120 is the end position itself, one past the last
    // frame of video. The needle may rest there, but a step right goes no further.
    widget->seekTo(4 * undotest::kSecond);
    EXPECT_EQ(widget->needleFrame(), 120);
    widget->stepFrame(true);
    EXPECT_EQ(widget->needleFrame(), 120);
    EXPECT_EQ(widget->needleTime(), 4 * undotest::kSecond);
    widget->seekTo(10000);
    EXPECT_EQ(widget->needleFrame(), 0); // 10 ms lies in frame 0
    // Frame 1 starts at 33334 in engine time, so 34000 lies inside it. The first step back reaches
    // frame 0 and the next one stays there.
    widget->seekTo(34000);
    EXPECT_EQ(widget->needleFrame(), 1);
    widget->stepFrame(false);
    EXPECT_EQ(widget->needleFrame(), 0);
    widget->stepFrame(false);
    EXPECT_EQ(widget->needleFrame(), 0);
}

TEST_F(FrameSeekTest, PositionNoticesMoveTheNeedleWithoutSeeking)
{
    LoadAtOnePixelPerMs();
    widget->seekTo(frameUs(30));
    ASSERT_TRUE(WaitFor([&] { return EnginePosition() == frameUs(30); }));
    // Created once the engine has settled on frame 30, so a seek counted here could only come from
    // the position notices below.
    QSignalSpy seeks(widget.get(), &CJNTimeLineWidget::timelineSeekChange);
    // Engine positions arrive truncated to whole ms: 1033 ms is frame 31, 2000 ms frame 60.
    widget->setNeedleTime(1033);
    EXPECT_EQ(widget->needleFrame(), 31);
    // Frame 31 is at 1033.33 ms, and rounding to a pixel gives 1033.
    EXPECT_EQ(NeedleLineX(), 140 + 1033);
    widget->setNeedleTime(2000);
    EXPECT_EQ(widget->needleFrame(), 60);
    widget->setNeedleTime(-40);
    EXPECT_EQ(widget->needleFrame(), 0);
    EXPECT_EQ(NeedleLineX(), Model()->viewMargin());
    EXPECT_EQ(seeks.size(), 0);
    // Pending events are handled first, so a seek that was merely queued would show up in the
    // engine position checked next.
    Pump();
    EXPECT_EQ(EnginePosition(), frameUs(30));
}

TEST_F(FrameSeekTest, NeedleDragSeeksAndDrawsTheNearestFrame)
{
    LoadAtOnePixelPerMs();
    QSignalSpy seeks(widget.get(), &CJNTimeLineWidget::timelineSeekChange);
    // 40 ms: the nearest frame is frame 1 (33.3 ms), for the engine and the needle alike.
    widget->OnNeedlePosChanged(140 + 40);
    // 40 ms is 1.2 frames, so the drag snaps to frame 1. The line is therefore drawn at 173 and
    // not under the pointer at 180.
    EXPECT_EQ(widget->needleFrame(), 1);
    EXPECT_EQ(seeks.last()[0].toLongLong(), frameUs(1));
    EXPECT_EQ(NeedleLineX(), 140 + 33);
    EXPECT_TRUE(WaitFor([&] { return EnginePosition() == frameUs(1); }));
    widget->OnNeedlePosChanged(140 + 60);
    EXPECT_EQ(widget->needleFrame(), 2);
    // The line uses the exact 66.67 ms, rounded to 67, although the same frame in whole ms is 66.
    EXPECT_EQ(NeedleLineX(), 140 + 67); // 66.7 ms
    EXPECT_EQ(seeks.last()[0].toLongLong(), frameUs(2));
}

TEST_F(FrameSeekTest, MouseDragOfTheNeedleStaysWithinTheTimeline)
{
    LoadAtOnePixelPerMs();
    CJNTimelineNeedle* needle = widget->needle();
    // The signal has a one-argument and a two-argument form. QOverload picks the one that tells
    // only whether the needle is pressed.
    QSignalSpy pressed(widget.get(), QOverload<bool>::of(&CJNTimeLineWidget::signalNeedleMouseisPressed));
    const auto send = [&](QEvent::Type type, int parentX, Qt::MouseButton button, Qt::MouseButtons buttons) {
        // The needle moves with each event, so the parent x is mapped to its own coordinates anew
        // on every call. A local position worked out once would point elsewhere after the first
        // move.
        const QPointF local = needle->mapFromParent(QPoint(parentX, needle->y() + 20));
        QMouseEvent event(type, local, needle->mapToGlobal(local.toPoint()), button, buttons, Qt::NoModifier);
        QApplication::sendEvent(needle, &event);
    };
    send(QEvent::MouseButtonPress, NeedleLineX(), Qt::LeftButton, Qt::LeftButton);
    // A move carries no button of its own, only the held left button. 500 ms is exactly frame 15.
    send(QEvent::MouseMove, 140 + 500, Qt::NoButton, Qt::LeftButton);
    EXPECT_EQ(widget->needleFrame(), 15);
    EXPECT_EQ(NeedleLineX(), FrameX(15));
    // Left of the margin: frame 0, the line at the margin.
    send(QEvent::MouseMove, 20, Qt::NoButton, Qt::LeftButton);
    EXPECT_EQ(widget->needleFrame(), 0);
    EXPECT_EQ(NeedleLineX(), 140);
    // Far right: the end of the timeline.
    send(QEvent::MouseMove, 140 + 3990 + 800, Qt::NoButton, Qt::LeftButton);
    // The pointer stands for 4790 ms, past the 4000 ms of video, so the needle is held at the end.
    EXPECT_EQ(widget->needleTime(), 4 * undotest::kSecond);
    send(QEvent::MouseButtonRelease, 900, Qt::LeftButton, Qt::NoButton);
    // One notice for the press and one for the release; the moves in between add none.
    ASSERT_EQ(pressed.size(), 2);
    EXPECT_TRUE(pressed[0][0].toBool());
    EXPECT_FALSE(pressed[1][0].toBool());
    // The drag went past both ends of the timeline, and the release must leave no automatic
    // scrolling running.
    EXPECT_FALSE(widget->isAutoScrolling());
}

TEST_F(FrameSeekTest, RulerDragSeeksWithinTheTimelineOnly)
{
    LoadAtOnePixelPerMs();
    QSignalSpy previewing(widget.get(), QOverload<bool, bool>::of(&CJNTimeLineWidget::signalNeedleMouseisPressed));
    // onChangeNeedlePos takes a global x, so the widget's own origin on the screen is added to
    // each position.
    const int originX = widget->mapToGlobal(QPoint(0, 0)).x();
    widget->onChangeNeedlePos(originX + 140 + 1000);
    EXPECT_EQ(widget->needleFrame(), 30);
    EXPECT_EQ(NeedleLineX(), 140 + 1000);
    widget->onChangeNeedlePos(originX + 140 + 9000);
    EXPECT_EQ(widget->needleTime(), 4 * undotest::kSecond);
    widget->onChangeNeedlePos(originX + 10);
    EXPECT_EQ(widget->needleFrame(), 0);
    // Each of the calls above sends one two-argument notice, with both flags false for the last.
    ASSERT_EQ(previewing.size(), 3);
    EXPECT_FALSE(previewing.last()[0].toBool());
    EXPECT_FALSE(previewing.last()[1].toBool());
    widget->onNeedleMoveStop();
    EXPECT_FALSE(widget->isAutoScrolling());

    // With every track empty the ruler does not move the needle.
    Model()->setAllTrackEmpty(true);
    widget->onChangeNeedlePos(originX + 140 + 1000);
    // The needle was already at frame 0, so a position that was accepted would show as frame 30.
    EXPECT_EQ(widget->needleFrame(), 0);
}

TEST_F(FrameSeekTest, HoverPreviewsWithoutMovingTheNeedle)
{
    LoadAtOnePixelPerMs();
    widget->seekTo(frameUs(15));
    QSignalSpy visible(widget.get(), &CJNTimeLineWidget::previewLineVisibleChanged);
    QSignalSpy preview(widget.get(), &CJNTimeLineWidget::signalPreviewLineSeekCurTime);
    QSignalSpy seeks(widget.get(), &CJNTimeLineWidget::timelineSeekChange);
    QSignalSpy pressed(widget.get(), QOverload<bool, bool>::of(&CJNTimeLineWidget::signalNeedleMouseisPressed));
    CJNTrackListWidget* list = widget->trackListWidget();
    ASSERT_TRUE(Switch()->isChecked());

    Hover(list, QEvent::HoverMove, 140 + 1000);
    EXPECT_FALSE(widget->previewLine()->isHidden());
    // The preview widget starts 5 px left of the time it marks, so its x is 1135 for a hover at
    // 1140.
    EXPECT_EQ(widget->previewLine()->x() + 5, 140 + 1000);
    ASSERT_EQ(preview.size(), 1);
    EXPECT_EQ(preview[0][0].toLongLong(), 1000000);
    // The preview signal carries the hovered time first and the needle's time second, here 1000000
    // and 500000.
    EXPECT_EQ(preview[0][1].toLongLong(), frameUs(15));
    EXPECT_EQ(visible.last()[0].toBool(), true);
    EXPECT_TRUE(pressed.last()[1].toBool());
    EXPECT_EQ(widget->needleFrame(), 15);
    EXPECT_TRUE(WaitFor([&] { return EnginePosition() == 1000000; }));
    // The engine went to the hovered time without a timelineSeekChange, which separates a preview
    // from a real seek.
    EXPECT_EQ(seeks.size(), 0);

    // Leaving seeks the engine back to the needle.
    Hover(list, QEvent::HoverLeave, 0);
    EXPECT_TRUE(widget->previewLine()->isHidden());
    EXPECT_FALSE(visible.last()[0].toBool());
    ASSERT_EQ(seeks.size(), 1);
    EXPECT_EQ(seeks[0][0].toLongLong(), frameUs(15));
    EXPECT_FALSE(pressed.last()[1].toBool());
    EXPECT_TRUE(WaitFor([&] { return EnginePosition() == frameUs(15); }));

    // The ruler drives it too.
    Hover(widget->ruler(), QEvent::HoverEnter, 140 + 200);
    // x = 340 less the margin of 140 is 200 ms.
    EXPECT_EQ(preview.last()[0].toLongLong(), 200000);
}

TEST_F(FrameSeekTest, HoverFollowsTheSwitchAndTheTrimMode)
{
    LoadAtOnePixelPerMs();
    CJNTrackListWidget* list = widget->trackListWidget();
    QSignalSpy visible(widget.get(), &CJNTimeLineWidget::previewLineVisibleChanged);
    QSignalSpy preview(widget.get(), &CJNTimeLineWidget::signalPreviewLineSeekCurTime);

    // Switch off, select mode: no preview at all.
    Switch()->click();
    ASSERT_FALSE(Switch()->isChecked());
    EXPECT_EQ(Switch()->toolTip(), "Show preview line");
    Hover(list, QEvent::HoverMove, 600);
    EXPECT_EQ(preview.size(), 0);
    EXPECT_EQ(visible.size(), 0);
    EXPECT_TRUE(widget->previewLine()->isHidden());

    // Trim mode without the switch: frames are previewed, the line stays hidden, the visibility
    // notice still says shown.
    CursorCombo()->setCurrentIndex(1);
    Hover(list, QEvent::HoverMove, 600);
    EXPECT_EQ(preview.size(), 1);
    ASSERT_EQ(visible.size(), 1);
    EXPECT_TRUE(visible[0][0].toBool());
    EXPECT_TRUE(widget->previewLine()->isHidden());

    // Leaving while the window plays hides without seeking back.
    host.playing = true;
    QSignalSpy seeks(widget.get(), &CJNTimeLineWidget::timelineSeekChange);
    QSignalSpy pressed(widget.get(), QOverload<bool, bool>::of(&CJNTimeLineWidget::signalNeedleMouseisPressed));
    Hover(list, QEvent::HoverLeave, 0);
    EXPECT_FALSE(visible.last()[0].toBool());
    // While the host plays, leaving sends neither a seek back to the needle nor a pressed notice,
    // in contrast to leaving when stopped.
    EXPECT_EQ(seeks.size(), 0);
    EXPECT_EQ(pressed.size(), 0);
    // And while playing a hover does nothing.
    Hover(list, QEvent::HoverMove, 700);
    EXPECT_EQ(preview.size(), 1);
}

TEST_F(FrameSeekTest, PlaybackStartHidesTheLineAndSeeksBackOnlyWhenStopped)
{
    LoadAtOnePixelPerMs();
    widget->seekTo(frameUs(9));
    // Shows the line at 700 ms by a direct call, with no hover event.
    widget->onShowPreviewLineAndSeekCurTime(700);
    ASSERT_FALSE(widget->previewLine()->isHidden());
    QSignalSpy seeks(widget.get(), &CJNTimeLineWidget::timelineSeekChange);
    host.playing = true;
    widget->onHidePreviewLineAndSeekOldTime();
    EXPECT_TRUE(widget->previewLine()->isHidden());
    EXPECT_EQ(seeks.size(), 0);
    host.playing = false;
    // The line is already hidden by the call made during playback. The seek back to frame 9 still
    // happens, so it depends on the playing state and not on whether the line was showing.
    widget->onHidePreviewLineAndSeekOldTime();
    ASSERT_EQ(seeks.size(), 1);
    EXPECT_EQ(seeks[0][0].toLongLong(), frameUs(9));
}

TEST_F(FrameSeekTest, TrimSeeksRestoreTheSwitch)
{
    LoadAtOnePixelPerMs();
    widget->seekTo(frameUs(12));
    QSignalSpy seeks(widget.get(), &CJNTimeLineWidget::timelineSeekChange);
    // Trim times come in ms and are reported in engine units, so 2500 becomes 2500000. The first
    // call of a trim also turns the switch off.
    widget->onSeekClipTriming(2500);
    EXPECT_FALSE(Switch()->isChecked());
    EXPECT_TRUE(widget->previewLine()->isHidden());
    EXPECT_EQ(widget->needleFrame(), 12);
    ASSERT_EQ(seeks.size(), 1);
    EXPECT_EQ(seeks[0][0].toLongLong(), 2500000);
    EXPECT_TRUE(WaitFor([&] { return EnginePosition() == 2500000; }));
    // A second call in the same trim finds the switch already off. It must not take that as the
    // state to restore, or the switch would stay off after the trim.
    widget->onSeekClipTriming(2600);
    EXPECT_FALSE(Switch()->isChecked());
    // The end of the trim: back to the needle, the switch on again.
    widget->onSeekClipTriming(-1);
    EXPECT_TRUE(Switch()->isChecked());
    EXPECT_FALSE(widget->previewLine()->isHidden());
    // Frame 12 starts at exactly 400 ms, so the reported time is 400000.
    EXPECT_EQ(seeks.last()[0].toLongLong(), frameMs(12) * 1000);
    EXPECT_EQ(widget->needleFrame(), 12);

    // Without the switch on, the end of a trim leaves it off.
    Switch()->setChecked(false);
    widget->onSeekClipTriming(100);
    widget->onSeekClipTriming(-1);
    EXPECT_FALSE(Switch()->isChecked());
}

TEST_F(FrameSeekTest, PanelSeeksMoveTheNeedleAndTheEngineButReportNothing)
{
    LoadAtOnePixelPerMs();
    QSignalSpy seeks(widget.get(), &CJNTimeLineWidget::timelineSeekChange);
    // 1.5 s is frame 45. This call takes engine time, moves both needle and engine, and sends no
    // timelineSeekChange.
    widget->onSeekTimeByOut(1500000);
    EXPECT_EQ(widget->needleFrame(), 45);
    EXPECT_TRUE(WaitFor([&] { return EnginePosition() == 1500000; }));
    EXPECT_EQ(seeks.size(), 0);
}

TEST_F(FrameSeekTest, NeighbourEdgesAndKeepingTheNeedleVisible)
{
    ASSERT_NE(AddVideo(main, 0, 2 * undotest::kSecond), nullptr);
    ASSERT_NE(AddVideo(main, 0, 2 * undotest::kSecond), nullptr);
    Load();
    Model()->setScale(1.0);
    // The range is widened by hand so that the centring checked further down is not cut off by the
    // scroll bar's maximum.
    Scroll()->setMaximum(4000);
    widget->seekTo(frameUs(10));
    // From frame 10, at 333 ms, the next edge is the cut at 2000 ms and then the end at 4000 ms;
    // going back from the end finds the cut again.
    widget->seekToNeighbourEdge(true);
    EXPECT_EQ(widget->needleTimeMs(), 2000);
    widget->seekToNeighbourEdge(true);
    EXPECT_EQ(widget->needleTimeMs(), 4000);
    widget->seekToNeighbourEdge(false);
    EXPECT_EQ(widget->needleTimeMs(), 2000);

    // A needle beyond the widget's right edge is brought to the middle.
    widget->setNeedleTime(3000);
    ASSERT_GT(widget->needle()->x(), widget->width());
    // Read before the call, because scrolling moves the needle. The expected value is the scroll
    // that takes the needle to half the width: a needle at 3000 in a widget 1000 wide needs 2500.
    const int before = widget->needle()->x();
    widget->keepNeedleVisible();
    EXPECT_EQ(Scroll()->value(), before - widget->width() / 2);
    widget->setNeedleTime(100);
    // Read after the notice, so the comparison covers keepNeedleVisible alone.
    const int scroll = Scroll()->value();
    widget->keepNeedleVisible();
    EXPECT_EQ(Scroll()->value(), scroll);
}

TEST_F(FrameSeekTest, UpdateTrackAfterDeletingEverythingResetsTheView)
{
    LoadFourSeconds();
    // Zooming in comes first, as it gives the scroll bar a range; without one the value 50 would
    // be clamped.
    Zoom()->setValue(Zoom()->minimum() + (Zoom()->maximum() - Zoom()->minimum()) / 2);
    Scroll()->setValue(50);
    widget->seekTo(2 * undotest::kSecond);
    ASSERT_GT(Scroll()->value(), 0);
    ASSERT_TRUE(main->removeClip(0, false));
    // The clip is removed from the model directly, so the row has to rebuild its widgets and the
    // empty flag has to be set by hand before onUpdateTrack runs.
    widget->trackListWidget()->mainTrackRow()->rebuildClipWidgets();
    Model()->setAllTrackEmpty(true);
    QSignalSpy current(widget.get(), &CJNTimeLineWidget::setCurrentTimeline);
    QSignalSpy updated(widget.get(), &CJNTimeLineWidget::signalTimelineUpdate);
    widget->onUpdateTrack();
    EXPECT_EQ(widget->needleFrame(), 0);
    EXPECT_EQ(NeedleLineX(), Model()->viewMargin());
    EXPECT_EQ(Scroll()->value(), Scroll()->minimum());
    EXPECT_EQ(Zoom()->value(), Zoom()->minimum());
    // The current timeline may be announced more than once, but the update notice is sent exactly
    // once.
    ASSERT_GE(current.size(), 1);
    EXPECT_EQ(current[0][0].value<CJNTimeline*>(), timeline);
    EXPECT_EQ(updated.size(), 1);
}

TEST_F(FrameSeekTest, UpdateTrackPullsTheNeedleBackToTheEnd)
{
    ASSERT_NE(AddVideo(main, 0, 2 * undotest::kSecond), nullptr);
    ASSERT_NE(AddVideo(main, 0, 2 * undotest::kSecond), nullptr);
    Load();
    widget->seekTo(3500000);
    // Removing the second clip leaves 2 s of video with the needle at 3.5 s, beyond the new end.
    // onUpdateTrack must bring it back to that end.
    ASSERT_TRUE(main->removeClip(1, false));
    widget->onUpdateTrack();
    EXPECT_EQ(widget->needleTime(), 2 * undotest::kSecond);
}

TEST_F(FrameSeekTest, NoticesAfterTheTimelineIsReplacedOrRemoved)
{
    LoadFourSeconds();
    QSharedPointer<CJNTimeline> other = vantrel::test::projectxml::MakeTimeline();
    ASSERT_TRUE(other);
    widget->setTimeline(other.data());
    widget->seekTo(frameUs(3));
    EXPECT_EQ(widget->needleFrame(), 0); // the other timeline is empty
    // The widget still has this timeline set when it is deleted. The calls below must all cope
    // with that, and timeline() must give null afterwards instead of a stale pointer.
    other.reset(); // removed from the engine and deleted
    QSignalSpy seeks(widget.get(), &CJNTimeLineWidget::timelineSeekChange);
    widget->seekTo(frameUs(20));
    widget->stepFrame(true);
    widget->setNeedleTime(500);
    widget->onSeekTimeByOut(700000);
    widget->onSeekClipTriming(300);
    widget->onSeekClipTriming(-1);
    widget->onClickedClipByout(1, 0);
    widget->onClickedClipByout(-1, 0);
    widget->onShowPreviewLineAndSeekCurTime(400);
    widget->onHidePreviewLineAndSeekOldTime();
    widget->onUpdateTrack();
    widget->onSpeedChanged();
    widget->onClipClicked(nullptr);
    EXPECT_EQ(widget->timeline(), nullptr);
    // Without a timeline no seek is made; the needle follows notices only.
    for (const QList<QVariant>& seek : seeks)
        EXPECT_NE(seek[0].toLongLong(), frameUs(20));
    // The notice at 500 ms puts the needle on frame 15 and the panel seek then takes it to 700 ms,
    // frame 21. The trim, preview and update calls that follow leave it there.
    EXPECT_EQ(widget->needleFrame(), JNFrameGrid::frameOfMs(700));

    // Back on the main timeline everything works again.
    widget->setTimeline(timeline);
    widget->seekTo(frameUs(20));
    EXPECT_EQ(widget->needleFrame(), 20);
}

TEST_F(FrameSeekTest, CanvasClicksSelectABlockOrNone)
{
    LoadFourSeconds();
    QSignalSpy clicked(widget.get(), &CJNTimeLineWidget::signalClipClicked);
    CJNTrackWidget* row = widget->trackListWidget()->mainTrackRow();
    ASSERT_NE(row->clipWidgetAt(0), nullptr);
    // The arguments are a track and a block index; track 1 is the main row here.
    widget->onClickedClipByout(1, 0);
    ASSERT_EQ(clicked.size(), 1);
    EXPECT_EQ(clicked[0][0].value<CJNClipWidget*>(), row->clipWidgetAt(0));
    EXPECT_EQ(Model()->selectedClipWidget(), row->clipWidgetAt(0));
    EXPECT_TRUE(row->clipWidgetAt(0)->isSelected());
    // The same block again: nothing new.
    widget->onClickedClipByout(1, 0);
    EXPECT_EQ(clicked.size(), 1);
    // No block at that index: none is reported, the selection stays.
    widget->onClickedClipByout(1, 5);
    ASSERT_EQ(clicked.size(), 2);
    // A null block is reported both here and when the selection is cleared, so the signal alone
    // does not tell the two apart; the model's selected widget does.
    EXPECT_EQ(clicked[1][0].value<CJNClipWidget*>(), nullptr);
    // A track that does not exist: nothing.
    widget->onClickedClipByout(7, 0);
    EXPECT_EQ(clicked.size(), 2);
    // -1: the selection is cleared.
    widget->onClickedClipByout(-1, 0);
    ASSERT_EQ(clicked.size(), 3);
    EXPECT_EQ(clicked[2][0].value<CJNClipWidget*>(), nullptr);
    // Clearing has to reach both places that hold the selection, the model's pointer and the
    // block's own flag.
    EXPECT_EQ(Model()->selectedClipWidget(), nullptr);
    EXPECT_FALSE(row->clipWidgetAt(0)->isSelected());
}
