// The timeline frame driven by real X input (XTEST on the test's X server, delivered through xcb):
// Ctrl and Shift with the wheel over the ruler and over the rows, the needle dragged by the mouse
// into the edge scroll and back, the ruler dragged, the hover line following the pointer.

#include "tests/app/timeline/frame_widget_fixture.h"
#include "tests/support/xtest_input.h"

#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

#include <cstdlib>

using namespace frametest;
using vantrel::test::XTestInput;

namespace {

class FrameMouseXcbTest : public FrameWidgetTest
{
protected:
    void SetUp() override
    {
        FrameWidgetTest::SetUp();
        if (HasFatalFailure())
            return;
        if (!input.isAvailable())
            GTEST_SKIP() << "no XTEST on this display";
        widget->move(40, 40);
        widget->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(widget.get()));
        ASSERT_NO_FATAL_FAILURE(LoadFourSeconds());
        // Away from everything first, so enter and leave events come in order.
        input.moveTo(widget->mapToGlobal(QPoint(-30, -30)));
    }
    void TearDown() override
    {
        input.controlDown(false);
        input.shiftDown(false);
        input.release(1);
        FrameWidgetTest::TearDown();
    }
    QPoint Global(QWidget* in, QPoint p) const { return in->mapToGlobal(p); }

    XTestInput input;
};

} // namespace

TEST_F(FrameMouseXcbTest, ControlWheelOverTheRulerZoomsKeepingTheTimeUnderThePointer)
{
    Zoom()->setValue(1000000);
    Scroll()->setValue(200);
    CJNTimeLineRuler* ruler = widget->ruler();
    const QPoint at(600, 10);
    input.moveTo(Global(ruler, at));
    ASSERT_TRUE(WaitFor([&] { return !widget->previewLine()->isHidden(); })) << "hovering shows the line";
    const int x = ruler->mapTo(widget.get(), at).x();
    const int64_t before = Model()->viewXToTime(x);
    input.controlDown(true);
    input.wheel(4);
    input.controlDown(false);
    ASSERT_TRUE(WaitFor([&] { return Zoom()->value() > 1000000; }));
    EXPECT_NEAR(double(Model()->viewXToTime(x)), double(before), 1000.0 / 30.0 + 1);
    EXPECT_FALSE(widget->isZoomAnchored());

    input.controlDown(true);
    input.wheel(5);
    input.controlDown(false);
    ASSERT_TRUE(WaitFor([&] { return std::abs(Zoom()->value() - 1000000) <= 2; })) << Zoom()->value();
}

TEST_F(FrameMouseXcbTest, ControlAndShiftWheelOverTheRowsReachTheFrame)
{
    Zoom()->setValue(1000000);
    Scroll()->setValue(1000);
    CJNTrackListWidget* list = widget->trackListWidget();
    input.moveTo(Global(list, QPoint(500, list->height() / 2)));
    input.controlDown(true);
    input.wheel(4);
    input.controlDown(false);
    ASSERT_TRUE(WaitFor([&] { return Zoom()->value() > 1000000; }));
    const int zoomed = Zoom()->value();
    // One notch at a time, each awaited: down scrolls left by 120, up right by 120.
    const auto shiftNotch = [&](unsigned button, int expected) {
        input.shiftDown(true);
        input.wheel(button);
        input.shiftDown(false);
        return WaitFor([&] { return Scroll()->value() == expected; });
    };
    const int scroll = Scroll()->value();
    ASSERT_TRUE(shiftNotch(5, scroll - 120)) << scroll << " -> " << Scroll()->value();
    ASSERT_TRUE(shiftNotch(4, scroll)) << scroll << " -> " << Scroll()->value();
    ASSERT_TRUE(shiftNotch(4, scroll + 120)) << scroll << " -> " << Scroll()->value();
    // A plain wheel leaves zoom and scroll alone.
    input.wheel(4);
    XTestInput::settle();
    EXPECT_EQ(Zoom()->value(), zoomed);
    EXPECT_EQ(Scroll()->value(), scroll + 120);
}

TEST_F(FrameMouseXcbTest, DraggingTheNeedleStepsFramesAndScrollsAtTheEdge)
{
    Zoom()->setValue(1799999); // 1.8 px per ms: one frame is 60 pixels
    widget->seekTo(JNFrameGrid::frameUs(20));
    Scroll()->setValue(JNFrameGrid::frameMs(20) * 18 / 10 - 300);
    CJNTimelineNeedle* needle = widget->needle();
    const int y = needle->height() / 2;
    input.moveTo(Global(needle, QPoint(5, y)));
    input.press();
    // Two frames to the right.
    input.moveTo(Global(needle, QPoint(5 + 120, y)));
    ASSERT_TRUE(WaitFor([&] { return widget->needleFrame() == 22; })) << widget->needleFrame();
    EXPECT_EQ(widget->needle()->x() + 5, int(std::floor(Model()->viewMargin() + 22 * 60.0 + 0.5)));
    // To x = 2 of the frame: the view scrolls left and the needle rides its edge.
    const int scroll = Scroll()->value();
    input.moveTo(Global(widget.get(), QPoint(2, y + needle->y())));
    ASSERT_TRUE(WaitFor([&] { return widget->isAutoScrolling() && Scroll()->value() < scroll; }));
    // Back to x = 3: the scroll stops.
    input.moveTo(Global(widget.get(), QPoint(3, y + needle->y())));
    ASSERT_TRUE(WaitFor([&] { return !widget->isAutoScrolling(); }));
    const int stopped = Scroll()->value();
    XTestInput::settle(100);
    EXPECT_EQ(Scroll()->value(), stopped);
    input.release();
    XTestInput::settle();
    EXPECT_FALSE(widget->isAutoScrolling());
}

TEST_F(FrameMouseXcbTest, DraggingOnTheRulerMovesTheNeedle)
{
    Zoom()->setValue(1799999);
    Scroll()->setValue(0);
    CJNTimeLineRuler* ruler = widget->ruler();
    const int rulerX0 = ruler->mapTo(widget.get(), QPoint(0, 0)).x();
    input.moveTo(Global(ruler, QPoint(140 - rulerX0 + 300, 10)));
    input.press();
    ASSERT_TRUE(WaitFor([&] { return widget->needleFrame() == 5; })) << widget->needleFrame();
    input.moveTo(Global(ruler, QPoint(140 - rulerX0 + 610, 10)));
    ASSERT_TRUE(WaitFor([&] { return widget->needleFrame() == 10; })) << widget->needleFrame();
    input.release();
    XTestInput::settle();
    EXPECT_EQ(widget->needleFrame(), 10);
    EXPECT_FALSE(widget->isAutoScrolling());
}

TEST_F(FrameMouseXcbTest, TheHoverLineFollowsThePointerOverTheRowsAndLeavesWithIt)
{
    Zoom()->setValue(1799999);
    widget->seekTo(JNFrameGrid::frameUs(3));
    CJNTrackListWidget* list = widget->trackListWidget();
    QSignalSpy preview(widget.get(), &CJNTimeLineWidget::signalPreviewLineSeekCurTime);
    const QPoint at(140 + 400, list->height() / 2);
    input.moveTo(Global(list, at));
    ASSERT_TRUE(WaitFor([&] { return !widget->previewLine()->isHidden(); }));
    EXPECT_EQ(widget->previewLine()->x() + 5, list->mapTo(widget.get(), at).x());
    ASSERT_FALSE(preview.isEmpty());
    EXPECT_EQ(preview.last()[1].toLongLong(), JNFrameGrid::frameUs(3));
    EXPECT_EQ(widget->needleFrame(), 3);
    input.moveTo(widget->mapToGlobal(QPoint(-30, -30)));
    ASSERT_TRUE(WaitFor([&] { return widget->previewLine()->isHidden(); }));

    // With the switch off nothing follows the pointer.
    widget->findChild<QPushButton*>("btn_hoverLineSwitch")->click();
    const int before = preview.size();
    input.moveTo(Global(list, at + QPoint(50, 0)));
    XTestInput::settle(150);
    EXPECT_TRUE(widget->previewLine()->isHidden());
    EXPECT_EQ(preview.size(), before);
}
