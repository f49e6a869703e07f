// Zoom, scroll and the editable length of the timeline frame: one table of the edge cases (slider
// range and ends, wheels by modifier and direction, anchored zoom, length growth, edge scroll,
// scroll margins), fitting the content, and a draft's view state restored in the shell's calling
// order, also from values a draft should not hold (0, negative, huge).

#include "tests/app/timeline/frame_widget_fixture.h"

#include <QAction>
#include <QComboBox>
#include <QLayout>
#include <QMouseEvent>
#include <QPushButton>
#include <QWheelEvent>

#include <cctype>
#include <climits>
#include <functional>
#include <limits>

using namespace frametest;

namespace {

// Clip lengths, seeks and total durations go in as µs, while the model's times and the ruler
// length are in ms: 4 s is 4000000 to the one and 4000 to the other.
constexpr int64_t kSecondUs = 1000000;

// Builds a wheel event by hand and delivers it synchronously, so a test can check the result on
// the next line. An angle of 120 is one notch of a common mouse wheel; positive y is up.
void Wheel(QWidget* target, QPoint angle, Qt::KeyboardModifiers modifiers, QPointF pos = QPointF(500, 200))
{
    // The pixel delta is left null, so a handler has only the angle delta to work from. The
    // position is in the target's own coordinates; only its global counterpart is rounded to whole
    // pixels.
    QWheelEvent event(pos, target->mapToGlobal(pos.toPoint()), QPoint(), angle, Qt::NoButton, modifiers,
                      Qt::NoScrollPhase, false);
    QApplication::sendEvent(target, &event);
}

// Everything a view state must keep, whatever it was restored from.
void ExpectSaneView(CJNTimeLineWidget* widget, const char* what)
{
    // The checks below are EXPECTs, so one broken rule doesn't hide the next; the trace names the
    // case that led here in each failure message.
    SCOPED_TRACE(what);
    QSlider* zoom = widget->zoomSlider();
    // Strictly less: a range closed to a single value would leave the zoom nothing to move over.
    EXPECT_LT(zoom->minimum(), zoom->maximum());
    EXPECT_GE(zoom->minimum(), 0);
    EXPECT_GE(zoom->value(), zoom->minimum());
    EXPECT_LE(zoom->value(), zoom->maximum());
    // The ruler length is in ms and the view width in pixels; comparing them means that at scale 1
    // the ruler fills at least the view.
    EXPECT_GE(widget->rulerLength(), widget->viewportWidth());
    EXPECT_GT(widget->totalDuration(), 0);
    const double scale = Model()->scale();
    // Both halves are needed: infinity would pass a plain test for more than 0.
    EXPECT_TRUE(std::isfinite(scale) && scale > 0) << scale;
    QScrollBar* scroll = widget->horizontalScrollBar();
    EXPECT_GE(scroll->minimum(), 0);
    EXPECT_GE(scroll->value(), 0);
    EXPECT_LE(scroll->value(), scroll->maximum());
    EXPECT_GE(widget->needleFrame(), 0);
    // The needle's line is drawn 5 pixels into its widget. The view margin is where time 0 stands
    // and moves left as the view scrolls, so this holds at any scroll position: the needle is
    // never before time 0.
    EXPECT_GE(widget->needle()->x() + 5, Model()->viewMargin());
}

struct EdgeCase
{
    // Serves twice: as the trace text in failures and, with other characters made underscores, as
    // part of the test's name.
    const char* name;
    // Takes the base fixture because this struct must exist before FrameZoomTable, which is
    // parameterised by it. The rows cast the pointer down to FrameZoomTable to reach the loaders.
    std::function<void(FrameWidgetTest*, CJNTimeLineWidget*)> run;
};

// The table's lambdas aren't members of the fixture and can't reach its protected parts; the
// using-declarations make the ones they need public. The cast in the lambdas is valid because
// TEST_P passes an object derived from this class.
class FrameZoomTable : public FrameWidgetTest, public ::testing::WithParamInterface<EdgeCase>
{
public:
    using FrameWidgetTest::Scroll;
    using FrameWidgetTest::Zoom;
    using FrameWidgetTest::LoadImageOf;
    using FrameWidgetTest::LoadFourSeconds;
    using FrameWidgetTest::Load;
    using FrameWidgetTest::main;
    using FrameWidgetTest::image;
};

// SetUp leaves the timeline empty, so each row first loads its own content. An ASSERT inside a row
// ends only that row's lambda; the view check in the test body still runs.
const EdgeCase kEdgeCases[] = {
    {"range from the view and the initial length",
     [](FrameWidgetTest* t, CJNTimeLineWidget* w) {
         static_cast<FrameZoomTable*>(t)->LoadFourSeconds();
         EXPECT_EQ(w->viewportWidth(), 1000);
         // 3.5 times one hour, in ms: 3600000 * 3.5. The 4 s clip is far shorter and doesn't
         // affect it.
         EXPECT_EQ(w->rulerLength(), 12600000);
         // The lowest value is the view width over the ruler length, in millionths: 1000 /
         // 12600000 * 1000000 = 79.4, cut to 79.
         EXPECT_EQ(w->zoomSlider()->minimum(), 79);
         EXPECT_EQ(w->zoomSlider()->maximum(), 1799999);
         EXPECT_EQ(w->zoomSlider()->value(), 79);
         EXPECT_TRUE(w->zoomSlider()->isEnabled());
     }},
    {"slider minimum: about a labelled tick per 30 minutes",
     [](FrameWidgetTest* t, CJNTimeLineWidget* w) {
         static_cast<FrameZoomTable*>(t)->LoadFourSeconds();
         // The slider already stands at its minimum after loading, and a QSlider signals only a
         // changed value. Going to the maximum first makes the return to the minimum a real
         // change.
         w->zoomSlider()->setValue(w->zoomSlider()->maximum());
         w->zoomSlider()->setValue(w->zoomSlider()->minimum());
         // At 30 frames a second, 54000 frames are 1800 s, the 30 minutes of the case's name.
         EXPECT_EQ(Model()->unitFrames(), 54000);
         EXPECT_EQ(Model()->majorTickPx(), 142);
         // Scale is pixels per ms: 142 pixels over 54000 frames of 1000/30 ms each, about
         // 0.0000789. In millionths that is close to the slider's 79.
         EXPECT_DOUBLE_EQ(Model()->scale(), 142 / 54000.0 / (1000.0 / 30.0));
         EXPECT_EQ(w->zoomSlider()->singleStep(), 5);
     }},
    {"slider maximum: the 2-frame unit at 120 pixels",
     [](FrameWidgetTest* t, CJNTimeLineWidget* w) {
         static_cast<FrameZoomTable*>(t)->LoadFourSeconds();
         w->zoomSlider()->setValue(1799999);
         EXPECT_EQ(Model()->unitFrames(), 2);
         EXPECT_EQ(Model()->majorTickPx(), 120);
         // 120 pixels over 2 frames, or 66.67 ms, is 1.8 pixels per ms, again about a millionth of
         // the slider's value.
         EXPECT_NEAR(Model()->scale(), 1.8, 1e-12);
         EXPECT_EQ(w->zoomSlider()->singleStep(), 150000);
         EXPECT_EQ(w->zoomSlider()->pageStep(), 150000);
         // The scroll range is the ruler's width in pixels less the 1000-pixel view: 1.8 *
         // 12600000 - 1000 = 22679000.
         EXPECT_EQ(w->horizontalScrollBar()->maximum(), int(Model()->scale() * 12600000 - 1000));
     }},
    {"zoom buttons step the shown scale by 1.25 either way and stop at the ends",
     [](FrameWidgetTest* t, CJNTimeLineWidget* w) {
         static_cast<FrameZoomTable*>(t)->LoadFourSeconds();
         QSlider* zoom = w->zoomSlider();
         // Near the low end a hundredth of the slider was a change of scale no one could see; each
         // step is now the same factor wherever the slider stands.
         for (const int start : {400000, 900000, 1500000}) {
             SCOPED_TRACE(start);
             zoom->setValue(start);
             const double before = Model()->scale();
             // Despite the names, smallSlider zooms in and bigSlider zooms out.
             w->on_smallSlider_clicked();
             EXPECT_NEAR(Model()->scale() / before, 1.25, 0.06);
             w->on_bigSlider_clicked();
             w->on_bigSlider_clicked();
             // One step in and two out leave one step out in all: 1.25 / 1.25 / 1.25 = 0.8.
             EXPECT_NEAR(Model()->scale() / before, 0.8, 0.05);
         }
         // Three short of the end is much less than a step, so the click must land on the end
         // exactly, not pass it or stay where it is.
         zoom->setValue(zoom->maximum() - 3);
         w->on_smallSlider_clicked();
         EXPECT_EQ(zoom->value(), zoom->maximum());
         zoom->setValue(zoom->minimum() + 3);
         w->on_bigSlider_clicked();
         EXPECT_EQ(zoom->value(), zoom->minimum());
     }},
    {"a narrow range still steps within it",
     [](FrameWidgetTest* t, CJNTimeLineWidget* w) {
         static_cast<FrameZoomTable*>(t)->LoadFourSeconds();
         QSlider* zoom = w->zoomSlider();
         // Only 49 wide, while a factor of 1.25 from 1799960 would lead far beyond either end. So
         // the checks ask only that each click moves the right way and stays inside.
         zoom->setRange(1799950, 1799999);
         zoom->setValue(1799960);
         w->on_smallSlider_clicked();
         EXPECT_GT(zoom->value(), 1799960);
         EXPECT_LE(zoom->value(), 1799999);
         const int in = zoom->value();
         w->on_bigSlider_clicked();
         EXPECT_LT(zoom->value(), in);
         EXPECT_GE(zoom->value(), 1799950);
     }},
    {"a press on the slider jumps only when far from the handle",
     [](FrameWidgetTest* t, CJNTimeLineWidget* w) {
         static_cast<FrameZoomTable*>(t)->LoadFourSeconds();
         QSlider* zoom = w->zoomSlider();
         // The second press lies 2 pixels from the first and must fall within a tenth of the
         // range. On a slider 20 pixels wide, 2 pixels would be exactly a tenth.
         ASSERT_GT(zoom->width(), 20);
         zoom->setValue(zoom->minimum());
         const auto press = [zoom](int x) {
             QMouseEvent down(QEvent::MouseButtonPress, QPointF(x, zoom->height() / 2),
                              zoom->mapToGlobal(QPoint(x, zoom->height() / 2)), Qt::LeftButton, Qt::LeftButton,
                              Qt::NoModifier);
             QApplication::sendEvent(zoom, &down);
             QMouseEvent up(QEvent::MouseButtonRelease, QPointF(x, zoom->height() / 2),
                            zoom->mapToGlobal(QPoint(x, zoom->height() / 2)), Qt::LeftButton, Qt::NoButton,
                            Qt::NoModifier);
             // The release ends the first press, so that the second one starts with no button
             // held.
             QApplication::sendEvent(zoom, &up);
         };
         // Three quarters along: far from the handle at the minimum.
         const int far = zoom->width() * 3 / 4;
         press(far);
         // The jump goes to the share of the range that the press has of the width. On a slider
         // 100 pixels wide, x = 75 would give 79 + 0.75 * 1799920 = 1350019.
         const int target =
             int(zoom->minimum() + double(far) / zoom->width() * (zoom->maximum() - zoom->minimum()));
         EXPECT_EQ(zoom->value(), target);
         // A press a few pixels from there lies within a tenth of the range: no jump to it.
         const int near = far + 2;
         const int nearTarget =
             int(zoom->minimum() + double(near) / zoom->width() * (zoom->maximum() - zoom->minimum()));
         press(near);
         // Only the jump is ruled out; the slider may still react to the press in some other way.
         EXPECT_NE(zoom->value(), nearTarget);
     }},
    {"Ctrl+wheel up zooms in, down zooms out, a notch a step, anchored at the pointer",
     [](FrameWidgetTest* t, CJNTimeLineWidget* w) {
         static_cast<FrameZoomTable*>(t)->LoadFourSeconds();
         QSlider* zoom = w->zoomSlider();
         zoom->setValue(900000);
         const double before = Model()->scale();
         // The fractional x puts the pointer between pixels, as high-resolution input can.
         Wheel(w, QPoint(0, 120), Qt::ControlModifier, QPointF(612.7, 200));
         EXPECT_NEAR(Model()->scale() / before, 1.25, 0.06);
         // The preview line is hidden: the anchor request stays for the next zoom.
         EXPECT_TRUE(w->isZoomAnchored());
         Wheel(w, QPoint(0, -120), Qt::ControlModifier);
         // Up and down by one notch must cancel out; the 2 allows for rounding to whole slider
         // values.
         EXPECT_NEAR(zoom->value(), 900000, 2);
         Wheel(w, QPoint(0, 0), Qt::ControlModifier);
         EXPECT_NEAR(zoom->value(), 900000, 2) << "no vertical delta, no zoom";
         // A touchpad's half notch is half a step.
         Wheel(w, QPoint(0, 60), Qt::ControlModifier);
         // Steps multiply, so half a notch is the square root of 1.25, about 1.118, not 1.125.
         EXPECT_NEAR(Model()->scale() / before, 1.118, 0.05);
         // Over the rows, where the pointer mostly is, Ctrl+wheel zooms too.
         zoom->setValue(900000);
         QWidget* rows = w->trackListWidget()->viewport();
         // Sent to the rows' viewport instead of the frame, so it zooms only if the rows let the
         // event through to the frame's handling.
         Wheel(rows, QPoint(0, 120), Qt::ControlModifier, QPointF(rows->width() / 2, rows->height() / 2));
         EXPECT_NEAR(Model()->scale() / before, 1.25, 0.06) << "the rows kept the wheel";
     }},
    {"Ctrl+wheel mostly sideways, other modifiers, or a disabled slider: nothing",
     [](FrameWidgetTest* t, CJNTimeLineWidget* w) {
         static_cast<FrameZoomTable*>(t)->LoadFourSeconds();
         QSlider* zoom = w->zoomSlider();
         QScrollBar* scroll = w->horizontalScrollBar();
         zoom->setValue(900000);
         scroll->setValue(300);
         // Here x outweighs y, which makes the wheel a sideways one: the 30 of vertical delta must
         // not zoom by a quarter of a notch.
         Wheel(w, QPoint(120, 30), Qt::ControlModifier);
         Wheel(w, QPoint(0, 120), Qt::NoModifier);
         Wheel(w, QPoint(0, 120), Qt::AltModifier);
         Wheel(w, QPoint(0, 120), Qt::ControlModifier | Qt::ShiftModifier);
         EXPECT_EQ(zoom->value(), 900000);
         EXPECT_EQ(scroll->value(), 300);
         // Disabling the slider switches off the Shift+wheel scrolling as well as the zoom, so
         // both are tried.
         zoom->setEnabled(false);
         Wheel(w, QPoint(0, 120), Qt::ControlModifier);
         Wheel(w, QPoint(0, 120), Qt::ShiftModifier);
         EXPECT_EQ(zoom->value(), 900000);
         EXPECT_EQ(scroll->value(), 300);
     }},
    {"Shift+wheel scrolls: plus a vertical delta, minus a sideways one",
     [](FrameWidgetTest* t, CJNTimeLineWidget* w) {
         static_cast<FrameZoomTable*>(t)->LoadFourSeconds();
         QScrollBar* scroll = w->horizontalScrollBar();
         w->zoomSlider()->setValue(900000);
         // Room on both sides of the values below; a scroll bar clamps, and a short range would
         // distort the sums.
         ASSERT_GT(scroll->maximum(), 2000);
         scroll->setValue(1000);
         Wheel(w, QPoint(0, 120), Qt::ShiftModifier);
         // The delta is added unscaled, one pixel per unit: 1000 + 120 = 1120, then 1120 - 240 =
         // 880.
         EXPECT_EQ(scroll->value(), 1120);
         Wheel(w, QPoint(0, -240), Qt::ShiftModifier);
         EXPECT_EQ(scroll->value(), 880);
         Wheel(w, QPoint(-120, 0), Qt::ShiftModifier);
         // A sideways delta is subtracted: 880 - (-120) = 1000. In the next event 90 outweighs 10,
         // so the larger axis alone counts: 1000 - 90 = 910.
         EXPECT_EQ(scroll->value(), 1000);
         Wheel(w, QPoint(90, 10), Qt::ShiftModifier);
         EXPECT_EQ(scroll->value(), 910);
     }},
    {"anchored zoom with the preview line shown keeps the time under the pointer",
     [](FrameWidgetTest* t, CJNTimeLineWidget* w) {
         static_cast<FrameZoomTable*>(t)->LoadFourSeconds();
         w->zoomSlider()->setValue(1200000);
         w->horizontalScrollBar()->setValue(400);
         w->onShowPreviewLineAndSeekCurTime(700);
         ASSERT_FALSE(w->previewLine()->isHidden());
         const int x = 705;
         const int64_t before = Model()->viewXToTime(x);
         const int scrollBefore = w->horizontalScrollBar()->value();
         w->setZoomAnchor(x);
         w->on_smallSlider_clicked();
         // The frame under the pointer stays under it (the view moved to keep it there).
         EXPECT_NE(w->horizontalScrollBar()->value(), scrollBefore);
         // The model's time is in ms, so the tolerance is one frame, 33.3 ms, and 1 ms for
         // rounding.
         EXPECT_NEAR(double(Model()->viewXToTime(x)), double(before), 1000.0 / 30.0 + 1);
         // With the preview line shown the zoom uses the anchor request up; with the line hidden
         // the request is kept.
         EXPECT_FALSE(w->isZoomAnchored());
     }},
    {"anchored zoom without the preview line keeps the needle where it is on screen",
     [](FrameWidgetTest* t, CJNTimeLineWidget* w) {
         static_cast<FrameZoomTable*>(t)->LoadFourSeconds();
         w->zoomSlider()->setValue(1200000);
         w->seekTo(2 * kSecondUs);
         // Starting from scroll 0, this brings the needle's widget to x = 400, well inside the
         // view, so its place on screen can be compared before and after.
         w->horizontalScrollBar()->setValue(w->needle()->x() - 400);
         const int needleX = w->needle()->x();
         ASSERT_TRUE(w->previewLine()->isHidden());
         // The request names x = 100, away from the needle. With the preview line hidden the
         // needle's place is held instead, and the request remains pending through both clicks.
         w->setZoomAnchor(100);
         w->on_smallSlider_clicked();
         EXPECT_NEAR(w->needle()->x(), needleX, 1);
         EXPECT_TRUE(w->isZoomAnchored());
         w->on_bigSlider_clicked();
         EXPECT_NEAR(w->needle()->x(), needleX, 1);
     }},
    {"length grows with content beyond it, never shrinks",
     [](FrameWidgetTest* t, CJNTimeLineWidget* w) {
         auto* test = static_cast<FrameZoomTable*>(t);
         test->LoadImageOf(10 * kSecondUs);
         w->onUpdateTotalDuration();
         EXPECT_EQ(w->rulerLength(), 12600000);
         // 4000 s is more than the nominal hour but less than the ruler's 12600 s, so nothing
         // grows: the limit is the ruler length itself.
         test->main->appendClipWithTrim(test->image, 0, 3990 * kSecondUs); // 4000 s in all
         w->onUpdateTotalDuration();
         EXPECT_EQ(w->rulerLength(), 12600000);
         test->main->appendClipWithTrim(test->image, 0, 9000 * kSecondUs); // 13000 s
         w->onUpdateTotalDuration();
         // 13000 s passes the 12600 s limit, and the new length is 3.5 times the content: 45500 s.
         EXPECT_EQ(w->rulerLength(), 45500000);
         // The slider's lowest value follows the length: 1000 / 45500000 * 1000000 = 21.98, cut to
         // 21.
         EXPECT_EQ(w->zoomSlider()->minimum(), int(1000.0 / 45500000 * 1000000));
         // A change of total duration sets it outright; 0 changes nothing.
         w->onChangeTotalDuration(0);
         EXPECT_EQ(w->rulerLength(), 45500000);
         w->onChangeTotalDuration(20 * kSecondUs);
         // 20 s * 3.5 = 70 s, although the content still lasts 13000 s. Only onUpdateTotalDuration
         // keeps the length from shrinking; this call replaces it.
         EXPECT_EQ(w->rulerLength(), 70000);
         EXPECT_EQ(w->ruler()->length(), 70000);
         EXPECT_EQ(w->zoomSlider()->minimum(), int(1000.0 / 70000 * 1000000));
     }},
    {"edge scroll: x at 2 scrolls left, 3 stops; the right edge scrolls right",
     [](FrameWidgetTest* t, CJNTimeLineWidget* w) {
         static_cast<FrameZoomTable*>(t)->LoadFourSeconds();
         QScrollBar* scroll = w->horizontalScrollBar();
         w->zoomSlider()->setValue(1799999);
         scroll->setValue(3000);
         // The auto-scroll step is a thousandth of this range, signed by direction: 22679000 /
         // 1000 = 22679 pixels a step, cut towards zero.
         const int range = scroll->maximum() - scroll->minimum();
         w->OnNeedlePosChanged(2);
         EXPECT_TRUE(w->isAutoScrolling());
         EXPECT_EQ(w->autoScrollStep(), int(-range / 1000.0));
         // The scrolling runs from the event loop, so the value changes only while events are
         // pumped.
         ASSERT_TRUE(WaitFor([&] { return scroll->value() < 3000; }));
         w->OnNeedlePosChanged(3);
         EXPECT_FALSE(w->isAutoScrolling());
         EXPECT_EQ(w->autoScrollStep(), 0);
         CJNTrackListWidget* list = w->trackListWidget();
         // The right edge mirrors the left: 2 pixels from the row list's right side scrolls, 3
         // pixels stops.
         w->OnNeedlePosChanged(list->x() + list->width() - 2);
         EXPECT_EQ(w->autoScrollStep(), int(range / 1000.0));
         w->OnNeedlePosChanged(list->x() + list->width() - 3);
         EXPECT_FALSE(w->isAutoScrolling());
         // A dragged block against the edge scrolls too; the end of its drag stops it.
         w->onClipMoving(w->mapToGlobal(QPoint(1, 100)));
         EXPECT_TRUE(w->isAutoScrolling());
         w->onClipMovingStop();
         EXPECT_FALSE(w->isAutoScrolling());
         // The needle's end of drag has its own stop call, so a scroll is started again to test
         // it.
         w->OnNeedlePosChanged(0);
         w->onNeedleMoveStop();
         EXPECT_FALSE(w->isAutoScrolling());
     }},
    {"scroll margins: 50 gives 90 and 88, negative values count as 0",
     [](FrameWidgetTest* t, CJNTimeLineWidget* w) {
         static_cast<FrameZoomTable*>(t)->LoadFourSeconds();
         // At the lowest zoom the ruler fits the view and the bar would clamp 50 to 0; zooming in
         // first gives it room.
         w->zoomSlider()->setValue(900000);
         w->setScrollValue(50);
         // At scroll 0 the view margin is 140 and the row margin 138; both fall by the scroll
         // offset: 140 - 50 and 138 - 50.
         EXPECT_EQ(Model()->viewMargin(), 90);
         EXPECT_EQ(Model()->rowMargin(), 88);
         EXPECT_EQ(Model()->scrollOffset(), 50);
         // Calls the slot directly, since the scroll bar would clamp a negative value before the
         // slot saw it.
         w->on_scrollBar_valueChanged(-20);
         EXPECT_EQ(Model()->viewMargin(), 140);
         EXPECT_EQ(Model()->rowMargin(), 138);
         EXPECT_EQ(Model()->scrollOffset(), 0);
         w->setScrollValue(-30);
         EXPECT_EQ(w->scrollValue(), 0);
     }},
};

// After its own checks, each table row must also leave a view that keeps the general rules,
// whatever zooming or scrolling it did.
TEST_P(FrameZoomTable, EdgeCase)
{
    GetParam().run(this, widget.get());
    ExpectSaneView(widget.get(), GetParam().name);
}

INSTANTIATE_TEST_SUITE_P(Table, FrameZoomTable, ::testing::ValuesIn(kEdgeCases),
                         [](const ::testing::TestParamInfo<EdgeCase>& info) {
                             // Test names may hold only letters, digits and underscores. The first
                             // row becomes 0_range_from_the_view_and_the_initial_length; the index
                             // keeps names unique even when two are cut at 60 characters to the
                             // same text.
                             std::string name;
                             for (const char* c = info.param.name; *c && name.size() < 60; ++c)
                                 name += std::isalnum(static_cast<unsigned char>(*c)) ? *c : '_';
                             return std::to_string(info.index) + "_" + name;
                         });

class FrameZoomTest : public FrameWidgetTest
{
};

} // namespace

TEST_F(FrameZoomTest, ZoomToFitShowsTheWholeContent)
{
    LoadFourSeconds();
    Zoom()->setValue(Zoom()->maximum());
    // Set away from 0 so that the next check proves zoomToFit moves the view back to the start.
    Scroll()->setValue(500);
    widget->zoomToFit();
    EXPECT_EQ(Scroll()->value(), 0);
    // The 4 s clip's end, in ms. With time 0 at x = 140, it must lie between 473 and 1140, so the
    // fitted scale is between about 0.083 and 0.25 pixels per ms.
    const int end = Model()->timeToViewX(4000);
    EXPECT_LE(end, 140 + 1000);
    // Not needlessly small: at least a third of the view.
    EXPECT_GE(end, 140 + 1000 / 3);
    EXPECT_GT(Zoom()->value(), Zoom()->minimum());
    ExpectSaneView(widget.get(), "fit");
}

TEST_F(FrameZoomTest, ZoomToFitBelowTheSliderRangeTakesItsLowestValue)
{
    // 13000 s of content against the initial one-hour length: the fitted scale lies below the
    // slider's lowest, which must not give the root of a negative number.
    LoadImageOf(13000 * kSecondUs);
    // Fitting 13000 s into 1000 pixels needs 0.0000769 pixels per ms, just under the 0.0000789 of
    // the slider's lowest value. Starting from the top makes reaching the minimum a real move.
    Zoom()->setValue(Zoom()->maximum());
    widget->zoomToFit();
    EXPECT_EQ(Zoom()->value(), Zoom()->minimum());
    ExpectSaneView(widget.get(), "fit below range");
}

TEST_F(FrameZoomTest, ZoomToFitOnAnEmptyTimelineStaysFinite)
{
    widget->initViewport();
    widget->setTimeline(timeline);
    // The content's duration is 0 here, and the view width divided by it would give no finite
    // scale.
    widget->zoomToFit();
    ExpectSaneView(widget.get(), "fit empty");
}

TEST_F(FrameZoomTest, TooShortALengthKeepsTheRangeOpen)
{
    // 0.1 s of content: 350 pixels at scale 1, shorter than the view; the slider's lowest would
    // pass its highest.
    LoadFourSeconds();
    widget->onChangeTotalDuration(100000);
    // The 350 is raised to the view width. Left at 350, the slider's lowest value would be 1000 /
    // 350 * 1000000 = 2857142, above its highest of 1799999.
    EXPECT_EQ(widget->rulerLength(), 1000);
    widget->on_smallSlider_clicked();
    widget->on_bigSlider_clicked();
    ExpectSaneView(widget.get(), "short");
}

TEST_F(FrameZoomTest, SetTimelineAndSavingEnableTheZoomControlsByContent)
{
    QPushButton* in = widget->findChild<QPushButton*>("smallSlider");
    QPushButton* out = widget->findChild<QPushButton*>("bigSlider");
    widget->initViewport();
    widget->setTimeline(timeline);
    EXPECT_FALSE(Zoom()->isEnabled());
    EXPECT_FALSE(in->isEnabled());
    ASSERT_NE(AddVideo(main, 0, 4 * kSecondUs), nullptr);
    widget->setTimeline(timeline);
    EXPECT_TRUE(Zoom()->isEnabled());
    EXPECT_TRUE(in->isEnabled());
    EXPECT_TRUE(out->isEnabled());
    main->removeClip(0, false);
    // The clip was removed straight from the track; it is the saving of the operation that makes
    // the frame refresh its controls.
    undotest::Manager().saveCurrentOperation("deleteClip");
    EXPECT_FALSE(Zoom()->isEnabled());
    EXPECT_FALSE(out->isEnabled());
    EXPECT_TRUE(widget->findChild<QPushButton*>("btn_undo")->isEnabled() == undotest::Manager().canUndo());
}

// --- Drafts ------------------------------------------------------------------------------------

struct DraftView
{
    // A slider position, not a scale; the two times are in µs and the scroll is in pixels.
    int64_t zoom;
    int64_t durationUs;
    int64_t needleUs;
    int scroll;
};

// The shell's calling order when a draft opens.
void Restore(CJNTimeLineWidget* widget, CJNTimeline* timeline, CJNVideoTrack* main, const DraftView& view)
{
    // The saved zoom and duration are handed over before initViewport, which sets up the slider's
    // range and the ruler from them.
    widget->setSavedZoomValue(view.zoom);
    widget->setTotalDuration(view.durationUs);
    widget->initViewport();
    widget->setTimeline(timeline);
    CJNTrackWidget* row = widget->trackListWidget()->mainTrackRow();
    row->setTrack(main);
    row->rebuildClipWidgets();
    widget->updateEditButtons();
    widget->seekTo(view.needleUs);
    // Comes last because a scroll bar clamps to the range it has at that moment, and that range
    // depends on the length and zoom restored above.
    widget->setScrollValue(view.scroll);
}

TEST_F(FrameZoomTest, ADraftsViewComesBackInTheShellsCallingOrder)
{
    ASSERT_NE(AddVideo(main, 0, 4 * kSecondUs), nullptr);
    ASSERT_NE(main->appendClipWithTrim(image, 0, 60 * kSecondUs), nullptr);
    Load();
    widget->onChangeTotalDuration(64 * kSecondUs);
    Zoom()->setValue(1000000);
    // Frame 1234 is at 41.13 s, inside the 64 s of content, and not on a whole second, so a
    // rounding slip would show.
    widget->seekTo(JNFrameGrid::frameUs(1234));
    Scroll()->setValue(Scroll()->maximum() / 2);
    // A saved scroll of 0 would match a fresh frame's and prove nothing.
    ASSERT_GT(Scroll()->value(), 0);
    const DraftView saved{widget->zoomValue(), widget->totalDuration(), widget->needleTime(), widget->scrollValue()};
    const int64_t savedLength = widget->rulerLength();

    // The frame goes before the manager, as in TearDown. With both rebuilt, only the four saved
    // numbers can bring the view back.
    widget.reset();
    CJNTimelineWidgetManager::destroyInstance();
    widget = std::make_unique<CJNTimeLineWidget>(nullptr, &host);
    widget->resize(1144, 600);
    widget->show();
    widget->layout()->activate();
    Pump();
    Restore(widget.get(), timeline, main, saved);
    EXPECT_EQ(widget->zoomValue(), saved.zoom);
    EXPECT_NEAR(double(widget->rulerLength()), double(savedLength), 1.0);
    EXPECT_EQ(widget->needleTime(), saved.needleUs);
    EXPECT_EQ(widget->needleFrame(), 1234);
    EXPECT_EQ(widget->scrollValue(), saved.scroll);
    // The needle's line is rounded to the nearest pixel: at a scale of 1, frame 1234 (41133.33 ms)
    // would stand 41133 pixels after the view margin.
    EXPECT_EQ(widget->needle()->x() + 5,
              int(std::floor(Model()->viewMargin() + 1234 * 1000.0 / 30.0 * Model()->scale() + 0.5)));
    ExpectSaneView(widget.get(), "restored");
}

TEST_F(FrameZoomTest, DraftValuesZeroNegativeAndHugeLeaveASaneView)
{
    const int64_t huge = std::numeric_limits<int64_t>::max();
    // In turn: all zero; small negatives; the largest values, where 3.5 times the duration no
    // longer fits an int64_t; the smallest; and the highest zoom with a duration of 1 µs, less
    // than one ms.
    const DraftView views[] = {
        {0, 0, 0, 0},
        {-5, -1000000, -40000, -30},
        {huge, huge, huge, INT_MAX},
        {std::numeric_limits<int64_t>::min(), std::numeric_limits<int64_t>::min(), std::numeric_limits<int64_t>::min(),
         INT_MIN},
        {1799999, 1, 1, 1},
    };
    ASSERT_NE(AddVideo(main, 0, 4 * kSecondUs), nullptr);
    for (const DraftView& view : views) {
        // A new frame and manager for each set, so that no value carries over from the one before.
        widget.reset();
        CJNTimelineWidgetManager::destroyInstance();
        widget = std::make_unique<CJNTimeLineWidget>(nullptr, &host);
        widget->resize(1144, 600);
        widget->show();
        widget->layout()->activate();
        Pump();
        Restore(widget.get(), timeline, main, view);
        const std::string what = "zoom " + std::to_string(view.zoom) + " duration " + std::to_string(view.durationUs);
        ExpectSaneView(widget.get(), what.c_str());
        // The needle may not be restored past the end of the content, here 4 s.
        EXPECT_LE(widget->needleTime(), 4 * kSecondUs) << what;
        // Zooming and fitting from there stays finite too.
        widget->on_smallSlider_clicked();
        widget->on_bigSlider_clicked();
        widget->zoomToFit();
        ExpectSaneView(widget.get(), (what + " after zoom").c_str());
    }
}

TEST_F(FrameZoomTest, ASpeedChangeBeyondTheLengthGrowsItByAThird)
{
    LoadFourSeconds();
    widget->onChangeTotalDuration(4 * kSecondUs);
    // 4 s * 3.5 = 14 s, which the 20 s of content below exceeds.
    ASSERT_EQ(widget->rulerLength(), 14000);
    ASSERT_NE(main->appendClipWithTrim(image, 0, 16 * kSecondUs), nullptr); // 20 s now
    widget->onSpeedChanged();
    // The length is worked out from a third of the content: 20000000 / 3 = 6666666 µs, times 3.5
    // is 23333 ms. That is 7/6 of the content, not the 3.5 times that onUpdateTotalDuration gives,
    // but enough to hold it, so the second call changes nothing.
    EXPECT_EQ(widget->rulerLength(), int64_t(20 * kSecondUs / 3 * 3.5 / 1000));
    // Within the length nothing changes.
    const int64_t length = widget->rulerLength();
    widget->onSpeedChanged();
    EXPECT_EQ(widget->rulerLength(), length);
}

TEST_F(FrameZoomTest, ToolbarFormSwitchesAndCursorMode)
{
    // No timeline is set in this test, so these start disabled. The magnet switch isn't in the
    // list: it works without content, as the clicks further down show.
    for (const char* name : {"btn_undo", "btn_redo", "btn_splite", "btn_copy", "btn_del", "btn_mirror", "btn_rotate",
                             "btn_trim", "btn_freeze", "btn_upend", "bigSlider", "smallSlider"}) {
        QPushButton* button = widget->findChild<QPushButton*>(name);
        ASSERT_NE(button, nullptr) << name;
        EXPECT_FALSE(button->isEnabled()) << name;
        EXPECT_TRUE(button->text().isEmpty()) << name;
        EXPECT_LE(button->maximumWidth(), 32) << name;
    }
    // Each button shows a picture of its own (they carry no text).
    QVector<QImage> pictures;
    for (const char* name :
         {"btn_undo", "btn_redo", "btn_splite", "btn_copy", "btn_del", "btn_mirror", "btn_rotate", "btn_trim",
          "btn_freeze", "btn_upend", "bigSlider", "smallSlider", "btn_magnetSwitch", "btn_hoverLineSwitch"}) {
        const QIcon icon = widget->findChild<QPushButton*>(name)->icon();
        ASSERT_FALSE(icon.isNull()) << name;
        // Icons can't be compared by their looks, so each is drawn at 16x16 and the images are
        // compared with those of the buttons before it.
        pictures.append(icon.pixmap(QSize(16, 16)).toImage());
        for (int i = 0; i + 1 < pictures.size(); ++i)
            EXPECT_NE(pictures[i], pictures.back()) << name << " looks like button " << i;
    }
    // The tooltips say in plain words what each button does.
    const struct
    {
        const char* name;
        const char* tip;
    } tips[] = {{"btn_undo", "Undo (Ctrl+Z)"}, {"btn_redo", "Redo (Ctrl+Y)"},  {"btn_splite", "Split (B)"},
                {"btn_del", "Delete (Del)"},   {"btn_freeze", "Freeze frame"}, {"btn_upend", "Reverse"},
                {"btn_mirror", "Mirror"},      {"btn_trim", "Crop"},           {"btn_rotate", "Rotate"}};
    for (const auto& t : tips)
        EXPECT_EQ(widget->findChild<QPushButton*>(t.name)->toolTip(), t.tip) << t.name;
    EXPECT_EQ(widget->toolBar()->height(), 60);
    EXPECT_EQ(widget->ruler()->height(), 20);
    EXPECT_EQ(widget->objectName(), "CJNTimeLineWidget");
    // The range before initViewport has run; only that call brings in the values worked out from
    // the ruler length.
    EXPECT_EQ(Zoom()->minimum(), 0);
    EXPECT_EQ(Zoom()->maximum(), 1000);
    EXPECT_FALSE(Zoom()->isEnabled());

    QPushButton* magnet = widget->findChild<QPushButton*>("btn_magnetSwitch");
    ASSERT_TRUE(magnet->isChecked());
    // The tooltip names what the next click will do, not the present state.
    EXPECT_EQ(magnet->toolTip(), "Turn snapping off");
    magnet->click();
    EXPECT_FALSE(Model()->isMagnetOn());
    EXPECT_EQ(magnet->toolTip(), "Turn snapping on");
    magnet->click();
    EXPECT_TRUE(Model()->isMagnetOn());

    QComboBox* cursor = widget->findChild<QComboBox*>("comboBox_cursor");
    ASSERT_EQ(cursor->count(), 2);
    EXPECT_EQ(cursor->itemData(1).toString(), ":/res/images/timeline/cursor_trim.png");
    cursor->setCurrentIndex(1);
    EXPECT_EQ(widget->cursor().shape(), Qt::BitmapCursor);
    // A cursor picture that failed to load from the resources would leave a null pixmap.
    EXPECT_FALSE(widget->cursor().pixmap().isNull());
    cursor->setCurrentIndex(0);
    EXPECT_EQ(widget->cursor().shape(), Qt::ArrowCursor);
    // The cursor box is wide enough for its icon, longest text and arrow, in any font.
    for (int pixels : {12, 20}) {
        QFont font = cursor->font();
        font.setPixelSize(pixels);
        cursor->setFont(font);
        // Lays the toolbar out at once, so the width is that of the new font without waiting for
        // an event.
        widget->toolBar()->layout()->activate();
        EXPECT_GE(cursor->width(), cursor->sizeHint().width()) << pixels;
        EXPECT_GE(cursor->width(), 70) << pixels;
        EXPECT_EQ(cursor->height(), 24) << pixels;
    }

    // The paste action is found by its data; the context menu's commands by their ids.
    ASSERT_NE(widget->findMenuAction("Paste"), nullptr);
    EXPECT_FALSE(widget->findMenuAction("Paste")->isEnabled());
    ASSERT_NE(widget->findMenuAction("Delete"), nullptr);
    EXPECT_FALSE(widget->findMenuAction("AVSplite")->isEnabled());
    // An unknown id gives null, so a caller must check before using the result.
    EXPECT_EQ(widget->findMenuAction("Nothing"), nullptr);
}
