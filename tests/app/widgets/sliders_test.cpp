// Sliders, step sliders, spin boxes and the slider pairs, driven with QTest on the offscreen platform.

#include "app/widgets/common/jn_shell_resources.h"
#include "app/widgets/jn_slider.h"
#include "app/widgets/jn_slider_pair.h"
#include "app/widgets/jn_spin_box.h"

#include <QApplication>
#include <QFile>
#include <QLineEdit>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTest>
#include <QWheelEvent>
#include <gtest/gtest.h>

#include <memory>

namespace {

// Drives sliders, number boxes and their pairs with made-up mouse, wheel and key events, then
// reads back values, signals, focus and painted pixels. Plain sliders come first (snapping, wheel,
// click to position), then the step slider with its labels, the slider and number box pairs, the
// number boxes alone, and last the painting and the style sheet. Several tests are tables: a case
// struct holds the input and the expected result, and a parameterized test runs once per row.
// Tests that depend on focus first make their window active and set the focus, because a widget in
// an inactive window does not get it.
QLineEdit* editOf(QAbstractSpinBox* box)
{
    return box->findChild<QLineEdit*>();
}

// A window whose focus sits on another widget, as in a panel: the box's drag filter works only
// while the box itself has no focus.
template <class Box>
struct BoxHost
{
    // Declared before the two pointers because members are built in this order and both take the
    // window's address as their parent. The window then owns the widgets and deletes them with
    // itself, so nothing here is freed by hand.
    QWidget window;
    QLineEdit* other = new QLineEdit(&window);
    Box* box = new Box(&window);
    BoxHost()
    {
        window.resize(200, 60);
        box->move(10, 30);
        window.show();
        // The focus is given to a widget only in the active window, so activation comes before
        // setFocus; the other way round the edit would merely be remembered as the one to focus
        // later.
        QApplication::setActiveWindow(&window);
        other->setFocus();
    }
};

// Sends the press alone. The caller sends the matching release, so a gesture can be checked or
// continued in between.
void pressOn(QWidget* w, const QPoint& pos, Qt::MouseButton button = Qt::LeftButton)
{
    QTest::mousePress(w, button, Qt::NoModifier, pos);
}

struct SnapCase
{
    // Distance between the positions the slider may stop at; 0 stands for a slider with no such
    // positions.
    int pageStep;
    int set;
    int expected;
};

class SliderSnapTest : public ::testing::TestWithParam<SnapCase>
{
};

// The constructor's second argument turns the snapping on. The value goes in through setValue, so
// the test shows that values set by code are snapped too, not just those from the mouse.
TEST_P(SliderSnapTest, SnapsToWholePageStepsWithHalfRoundingDown)
{
    const SnapCase c = GetParam();
    CJNSlider slider(nullptr, true);
    slider.setOrientation(Qt::Horizontal);
    slider.setRange(0, 100);
    slider.setPageStep(c.pageStep);
    slider.setValue(c.set);
    EXPECT_EQ(slider.value(), c.expected);
}

// With steps of 10, 14 goes to 10 and 16 to 20, the nearer step each time. 15 lies exactly between
// and goes down to 10, and 40 is on a step already. A page step of 0 must neither divide by zero
// nor move the value: 14 stays 14.
INSTANTIATE_TEST_SUITE_P(Table, SliderSnapTest,
                         ::testing::Values(SnapCase{10, 14, 10}, SnapCase{10, 15, 10},
                                           SnapCase{10, 16, 20}, SnapCase{10, 40, 40},
                                           SnapCase{0, 14, 14}));

// Same range, page step and value as the first row of the table, but with the snapping off: 14
// must not become 10.
TEST(SliderSnap, WithoutSnapTheValueStays)
{
    CJNSlider slider(nullptr, false);
    slider.setRange(0, 100);
    slider.setPageStep(10);
    slider.setValue(14);
    EXPECT_EQ(slider.value(), 14);
}

TEST(SliderSnap, WheelLandsOnPageSteps)
{
    CJNSlider slider(nullptr, true);
    slider.setOrientation(Qt::Horizontal);
    slider.setRange(0, 100);
    slider.setPageStep(10);
    // 4 does not divide 10, so one or two bare single steps (4, 8) would end between the page
    // steps and the check in the loop would catch them.
    slider.setSingleStep(4);
    slider.resize(200, 30);
    slider.setFocusPolicy(Qt::StrongFocus);
    slider.show();
    QApplication::setActiveWindow(&slider);
    slider.setFocus();
    // The slider takes the wheel only while focused, so the test stops here when the focus does
    // not arrive within two seconds, instead of failing later for an unclear reason.
    ASSERT_TRUE(QTest::qWaitFor([&] { return slider.hasFocus(); }, 2000));
    for (int i = 0; i < 4; ++i) {
        const QPoint pos(100, 15);
        // An angle of 120, counted in eighths of a degree, is one notch of an ordinary wheel.
        // sendEvent delivers it before returning, so the value can be read straight after.
        QWheelEvent wheel(pos, slider.mapToGlobal(pos), QPoint(), QPoint(0, 120), Qt::NoButton,
                          Qt::NoModifier, Qt::NoScrollPhase, false);
        QApplication::sendEvent(&slider, &wheel);
        EXPECT_EQ(slider.value() % 10, 0) << "after wheel step " << i;
    }
    // Needed beside the check in the loop: a slider that ignored the wheel would stay at 0, and 0
    // % 10 is 0 as well.
    EXPECT_GT(slider.value(), 0) << "the wheel moved the slider";
}

// A wheel that scrolls a panel past a slider or a number box leaves them alone unless the user gave
// them the focus: the wheel goes on to the panel.
TEST(SliderWheel, OnlyAFocusedSliderOrNumberBoxTakesTheWheel)
{
    QWidget panel;
    panel.resize(300, 120);
    auto* slider = new CJNSlider(&panel, false);
    slider->setOrientation(Qt::Horizontal);
    slider->setRange(0, 100);
    // Both values start in the middle of their range, so a wheel that is taken by mistake shows in
    // either direction instead of being hidden by an end of the range.
    slider->setValue(50);
    slider->setGeometry(10, 10, 200, 30);
    auto* box = new CJNDoubleSpinBox(&panel);
    box->setRange(0, 100);
    box->setValue(50);
    box->setGeometry(10, 60, 100, 30);
    auto* other = new QLineEdit(&panel);
    other->setGeometry(150, 60, 100, 30);
    // StrongFocus accepts the focus from Tab and from a click but not from the wheel, so the wheel
    // cannot itself bring the focus that the first half of the test withholds. The casts give the
    // list one common element type.
    for (QWidget* w : {static_cast<QWidget*>(slider), static_cast<QWidget*>(box)})
        w->setFocusPolicy(Qt::StrongFocus);
    panel.show();
    QApplication::setActiveWindow(&panel);
    // Parking the focus on a third widget makes sure neither the slider nor the box got it when
    // the panel was shown.
    other->setFocus();
    ASSERT_TRUE(QTest::qWaitFor([&] { return other->hasFocus(); }, 2000));
    // Sends one notch down over the middle of the target and tells whether anyone took it. Qt
    // offers an ignored wheel to the parent next; the panel is a plain QWidget that ignores it
    // too, so false means the target let it through.
    const auto wheelOver = [](QWidget* target) {
        const QPoint pos(target->width() / 2, target->height() / 2);
        QWheelEvent wheel(pos, target->mapToGlobal(pos), QPoint(), QPoint(0, -120), Qt::NoButton, Qt::NoModifier,
                          Qt::NoScrollPhase, false);
        QApplication::sendEvent(target, &wheel);
        return wheel.isAccepted();
    };
    EXPECT_FALSE(wheelOver(slider)) << "the wheel goes on to the panel";
    EXPECT_FALSE(wheelOver(box));
    EXPECT_EQ(slider->value(), 50);
    EXPECT_EQ(box->value(), 50.0);
    slider->setFocus();
    ASSERT_TRUE(QTest::qWaitFor([&] { return slider->hasFocus(); }, 2000));
    wheelOver(slider);
    EXPECT_NE(slider->value(), 50) << "a focused slider takes the wheel";
    box->setFocus();
    ASSERT_TRUE(QTest::qWaitFor([&] { return box->hasFocus(); }, 2000));
    wheelOver(box);
    EXPECT_NE(box->value(), 50.0) << "a focused number box takes the wheel";
}

struct ClickCase
{
    const char* name;
    Qt::Orientation orientation;
    int min;
    int max;
    // 0 makes a plain slider, where the clicked position is cut down to a whole value; the case
    // with 1 has steps and rounds to the nearest one.
    int tickInterval;
    QSize size;
    QPoint click;
    int expected;
};

class SliderClickTest : public ::testing::TestWithParam<ClickCase>
{
};

// The expected value is min + (max − min) × position / length, where the length is the width, or
// the height for a vertical slider, which counts from the bottom. The size is fixed per case so
// that the position can be worked out by hand.
TEST_P(SliderClickTest, JumpsToTheClickedPosition)
{
    const ClickCase c = GetParam();
    CJNSlider slider(nullptr, false);
    slider.setOrientation(c.orientation);
    slider.setRange(c.min, c.max);
    slider.setTickInterval(c.tickInterval);
    slider.resize(c.size);
    slider.show();
    pressOn(&slider, c.click);
    QTest::mouseRelease(&slider, Qt::LeftButton, Qt::NoModifier, c.click);
    EXPECT_EQ(slider.value(), c.expected) << c.name;
}

// 10 × 100 / 300 is 3.33 and gives 3 on the plain slider, while 4 × 200 / 500 is 1.6 and gives 2
// on the one with steps. The vertical click at 150 of 200 lies 50 above the bottom, so 100 × 50 /
// 200 is 25. The negative range gives −5,000,000 + 10,000,000 × 750 / 1000 = 2,500,000.
INSTANTIATE_TEST_SUITE_P(
    Table, SliderClickTest,
    ::testing::Values(
        ClickCase{"plain quarter", Qt::Horizontal, 0, 100, 0, {400, 30}, {100, 15}, 25},
        ClickCase{"plain truncates", Qt::Horizontal, 0, 10, 0, {300, 30}, {100, 15}, 3},
        ClickCase{"step slider rounds", Qt::Horizontal, 0, 4, 1, {500, 30}, {200, 15}, 2},
        ClickCase{"vertical from the bottom", Qt::Vertical, 0, 100, 0, {30, 200}, {15, 150}, 25},
        // (max − min) × x leaves 32 bits here: 5,000,000 × 900.
        ClickCase{"wide range", Qt::Horizontal, 0, 5000000, 0, {1000, 30}, {900, 15}, 4500000},
        ClickCase{"wide negative range", Qt::Horizontal, -5000000, 5000000, 0, {1000, 30},
                  {750, 15}, 2500000}));

// Five items make the positions 0 to 4, so a click at 200 of 500 is 4 × 0.4 = 1.6 and rounds to 2,
// the third item.
TEST(StepSlider, FiveItemsClickAtFortyPercentSelectsTwo)
{
    CJNStepSlider step(nullptr);
    step.setItems({"360P", "480P", "720P", "1080P", "4K"});
    step.resize(500, 35);
    step.show();
    QSignalSpy changed(&step, &CJNStepSlider::valueChanged);
    QTest::mouseClick(step.slider(), Qt::LeftButton, Qt::NoModifier, {200, 17});
    EXPECT_EQ(step.value(), 2);
    EXPECT_EQ(step.currentText(), "720P");
    ASSERT_FALSE(changed.isEmpty());
    // Looks at the last report because one click may pass through more than one change; what
    // counts is that listeners end up with the value the slider shows.
    EXPECT_EQ(changed.last().at(0).toInt(), 2);
}

// Every label lies whole inside the slider, the first at the left edge and the last at the right
// (centred under the end it showed "Hig", "4" of "4K", "6" of "60"); the middle ones stay centred
// under their positions, in order and apart.
TEST(StepSlider, EveryLabelShowsWholeInsideTheSlider)
{
    const QStringList lists[] = {
        {"480P", "720P", "1080P", "2K", "4K"}, {"Low", "Medium", "High"}, {"24", "25", "30", "50", "60"}};
    for (const QStringList& items : lists) {
        for (const int width : {300, 420}) {
            // Adds the item list and the width to any failure message below, since the same checks
            // run for six combinations.
            SCOPED_TRACE(items.join(QLatin1Char(' ')).toStdString() + " at " + std::to_string(width));
            CJNStepSlider step(nullptr);
            step.setItems(items);
            step.resize(width, 35);
            step.show();
            QWidget* slider = step.slider();
            // The test measures the text itself, in an 8 point font, so a label rectangle too
            // narrow for its text is found even when it lies inside the slider.
            const QFontMetrics metrics(QFont(QStringLiteral("Source Han Sans CN"), 8));
            QRect previous;
            for (int i = 0; i < items.size(); ++i) {
                const QRect label = step.slider()->labelRect(i);
                EXPECT_TRUE(slider->rect().contains(label)) << items[i].toStdString();
                EXPECT_GE(label.width(), metrics.horizontalAdvance(items[i])) << items[i].toStdString();
                if (i > 0) {
                    // QRect::right() is the last column that belongs to the rectangle, so a
                    // strictly greater left edge means that two neighbouring labels share no
                    // column.
                    EXPECT_GT(label.left(), previous.right()) << items[i].toStdString();
                }
                previous = label;
            }
            EXPECT_EQ(step.slider()->labelRect(0).left(), 0);
            // The last column of a widget of width w is w − 1, and right() counts the same way, so
            // this asks for the label to touch the edge exactly.
            EXPECT_EQ(step.slider()->labelRect(items.size() - 1).right(), slider->width() - 1);
        }
    }
}

// Setting no items is ignored instead of clearing the slider: the three earlier labels stay, and
// so does the maximum, the index of the last one, 2.
TEST(StepSlider, AnEmptyItemListKeepsItemsAndRange)
{
    CJNStepSlider step(nullptr);
    step.setItems({"a", "b", "c"});
    step.setItems({});
    EXPECT_EQ(step.slider()->maximum(), 2);
    EXPECT_EQ(step.slider()->labels(), QStringList({"a", "b", "c"}));
}

// The slider counts in hundredths of the box's unit, so 45 becomes 4500, and valueChanged carries
// the slider's number, not the box's. A fraction is cut off, not rounded: 7.9 shows as 7, and the
// slider goes to 700 instead of 790 so that both parts agree.
TEST(IntSlider, KeepsSliderAndSpinBoxInStep)
{
    CJNIntSlider pair;
    QSignalSpy changed(&pair, &CJNIntSlider::valueChanged);
    pair.setValue(45);
    ASSERT_EQ(changed.size(), 1);
    EXPECT_EQ(changed.at(0).at(0).toInt(), 4500);
    EXPECT_EQ(pair.slider()->value(), 4500);
    pair.setValue(7.9);
    EXPECT_EQ(pair.spinBox()->value(), 7);
    EXPECT_EQ(pair.slider()->value(), 700);
}

struct IntRangeCase
{
    int min;
    int max;
    int singleStep;
};

class IntSliderRangeTest : public ::testing::TestWithParam<IntRangeCase>
{
};

// The box's single step is the width of the range divided by 100, but at least 1. The slider's
// ends are the box's ends times 100, and its page step of 100 is therefore one whole unit of the
// box.
TEST_P(IntSliderRangeTest, SingleStepIsAHundredthAtLeastOne)
{
    const IntRangeCase c = GetParam();
    CJNIntSlider pair;
    pair.setRange(c.min, c.max);
    EXPECT_EQ(pair.spinBox()->singleStep(), c.singleStep);
    EXPECT_EQ(pair.slider()->minimum(), c.min * 100);
    EXPECT_EQ(pair.slider()->maximum(), c.max * 100);
    EXPECT_EQ(pair.slider()->pageStep(), 100);
}

// A range of 50 would give a step of 0 in whole numbers and is raised to 1; 1000 gives 10. The
// last row shows that the width counts and not the maximum: from −100 to 100 is 200, hence 2.
INSTANTIATE_TEST_SUITE_P(Table, IntSliderRangeTest,
                         ::testing::Values(IntRangeCase{0, 50, 1}, IntRangeCase{0, 1000, 10},
                                           IntRangeCase{-100, 100, 2}));

// Here the slider counts in thousandths, so the box's maximum of 1000 is 1,000,000 on the slider.
// The box's step is again a hundredth of the range: 200 / 100 = 2 after setRange.
TEST(DoubleSlider, ConstructionAndRange)
{
    CJNDoubleSlider pair;
    EXPECT_EQ(pair.spinBox()->maximum(), 1000);
    EXPECT_EQ(pair.spinBox()->singleStep(), 10);
    EXPECT_EQ(pair.slider()->maximum(), 1000000);
    pair.setRange(-100, 100);
    EXPECT_EQ(pair.slider()->minimum(), -100000);
    EXPECT_EQ(pair.slider()->maximum(), 100000);
    EXPECT_DOUBLE_EQ(pair.spinBox()->singleStep(), 2.0);
}

// The box decides the precision: with two decimals 12.346 becomes 12.35, and the slider follows
// the rounded value to 12350, not to 12346. Listeners must hear of this once, not once per part.
TEST(DoubleSlider, BoxValueRoundsToTheBoxDecimalsWithOneChange)
{
    CJNDoubleSlider pair;
    pair.spinBox()->setDecimals(2);
    QSignalSpy changed(&pair, &CJNDoubleSlider::valueChanged);
    pair.setValue(12.346);
    EXPECT_DOUBLE_EQ(pair.value(), 12.35);
    EXPECT_EQ(pair.slider()->value(), 12350);
    EXPECT_EQ(changed.size(), 1);
}

// The same rounding from the other side: position 12346 reads as 12.346, the box makes it 12.35,
// and the slider has to move on to 12350. That correction must be silent, or listeners on the
// slider would get a second change for one move.
TEST(DoubleSlider, SliderPositionRoundsThroughTheBoxWithOneChange)
{
    CJNDoubleSlider pair;
    pair.spinBox()->setDecimals(2);
    QSignalSpy changed(&pair, &CJNDoubleSlider::valueChanged);
    QSignalSpy sliderChanged(pair.slider(), &QSlider::valueChanged);
    pair.slider()->setValue(12346);
    EXPECT_DOUBLE_EQ(pair.value(), 12.35);
    EXPECT_EQ(pair.slider()->value(), 12350);
    EXPECT_EQ(changed.size(), 1);
    EXPECT_EQ(sliderChanged.size(), 1) << "the slider is set back without a second change";
}

// In thousandths the range is 5,000,000 wide, and multiplied by a click position from 430 pixels
// on it no longer fits 32 bits, so the slider has to calculate wider than int.
TEST(DoubleSlider, WideRangeClickStaysInRange)
{
    CJNDoubleSlider pair;
    pair.setRange(0, 5000);
    pair.resize(1070, 30);
    pair.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&pair));
    CJNSlider* slider = pair.slider();
    const QPoint at(slider->width() * 9 / 10, slider->height() / 2);
    QTest::mouseClick(slider, Qt::LeftButton, Qt::NoModifier, at);
    // Worked out from the slider's real width, which the layout decides once the pair is shown.
    // The tolerance of 0.01 leaves room for rounding to thousandths and to the box's decimals.
    const double expected = 5000.0 * at.x() / slider->width();
    EXPECT_NEAR(pair.value(), expected, 0.01);
}

TEST(DoubleSlider, OneReleaseNotificationPerChangedGesture)
{
    CJNDoubleSlider pair;
    pair.setTagValue("operator", "clip base change");
    pair.resize(400, 30);
    pair.show();
    QSignalSpy valueRelease(&pair, &CJNDoubleSlider::sliderMouseReleaseValueChange);
    QSignalSpy release(&pair, &CJNDoubleSlider::sliderMouseRelease);
    CJNSlider* slider = pair.slider();
    // Two different positions, so that the value changes between press and release and the gesture
    // counts as a change.
    const QPoint a(slider->width() / 4, slider->height() / 2);
    const QPoint b(slider->width() / 2, slider->height() / 2);
    QTest::mousePress(slider, Qt::LeftButton, Qt::NoModifier, a);
    QTest::mouseMove(slider, b);
    QTest::mouseRelease(slider, Qt::LeftButton, Qt::NoModifier, b);
    // The whole gesture, with a press, a move and a release, gives one notification that carries
    // the final value in the box's unit.
    ASSERT_EQ(valueRelease.size(), 1);
    EXPECT_DOUBLE_EQ(valueRelease.at(0).at(0).toDouble(), pair.value());
    EXPECT_EQ(release.size(), 1);
    // A further release without a change notifies nothing.
    QTest::mouseRelease(slider, Qt::LeftButton, Qt::NoModifier, b);
    // A release over the number box, with no slider gesture behind it, must not be taken for one
    // either.
    QTest::mouseRelease(pair.spinBox(), Qt::LeftButton, Qt::NoModifier, {5, 5});
    EXPECT_EQ(valueRelease.size(), 1);
    EXPECT_EQ(release.size(), 1);
    EXPECT_EQ(pair.tagValue("operator"), "clip base change");
    EXPECT_EQ(pair.tagValue("never set"), QString());
}

// Unlike the double pair, this one notifies on each release: the second click lands on the same
// spot and changes nothing, yet is counted.
TEST(IntSlider, EveryReleaseOverTheSliderNotifies)
{
    CJNIntSlider pair;
    pair.setTagValue("operator", "x");
    pair.resize(400, 30);
    pair.show();
    QSignalSpy release(&pair, &CJNIntSlider::sliderMouseRelease);
    QTest::mouseClick(pair.slider(), Qt::LeftButton, Qt::NoModifier, {50, 10});
    QTest::mouseClick(pair.slider(), Qt::LeftButton, Qt::NoModifier, {50, 10});
    EXPECT_EQ(release.size(), 2);
    EXPECT_EQ(pair.tagValue("operator"), "x");
}

TEST(SpinBox, ReadOnlyConsumesPressAndMovesWithoutChange)
{
    BoxHost<CJNDoubleSpinBox> host;
    CJNDoubleSpinBox& box = *host.box;
    box.setRange(0, 100);
    box.setValue(5);
    box.setReadOnly(true);
    // The mouse events go to the line edit inside the box, because that is the widget under the
    // pointer when a user presses on the number.
    QLineEdit* edit = editOf(&box);
    QTest::mousePress(edit, Qt::LeftButton, Qt::NoModifier, {10, 10});
    // Eight moves from 12 to 54, far enough for a drag. A read-only box has to swallow them all:
    // no new value, no drag state left behind and no focus gained.
    for (int x = 12; x < 60; x += 6)
        QTest::mouseMove(edit, {x, 10});
    QTest::mouseRelease(edit, Qt::LeftButton, Qt::NoModifier, {60, 10});
    EXPECT_DOUBLE_EQ(box.value(), 5);
    EXPECT_FALSE(box.isDragging());
    EXPECT_FALSE(box.hasFocus());
}

TEST(SpinBox, StepKeysAreSwallowedOtherKeysType)
{
    CJNSpinBox box;
    box.setRange(0, 100);
    box.setValue(50);
    box.show();
    QApplication::setActiveWindow(&box);
    box.setFocus();
    // 50 lies mid-range, so any of these four keys would show a change if it still stepped the
    // value.
    for (int key : {Qt::Key_Up, Qt::Key_Down, Qt::Key_PageUp, Qt::Key_PageDown}) {
        QTest::keyClick(&box, Qt::Key(key));
        EXPECT_EQ(box.value(), 50) << "key " << key;
    }
    // Selecting the old text first makes the typed digits replace it; otherwise they would be
    // added to the 50.
    editOf(&box)->selectAll();
    QTest::keyClicks(&box, "42");
    QTest::keyClick(&box, Qt::Key_Return);
    EXPECT_EQ(box.value(), 42);
    EXPECT_FALSE(box.hasFocus()) << "Return drops the focus";
}

// 77 is inside the range and would be a valid entry, so getting 5 back shows that Escape restores
// the value from before the typing and does not merely refuse a bad one. The focus goes as it does
// with Return.
TEST(SpinBox, EscapeUndoesTheEdit)
{
    CJNDoubleSpinBox box;
    box.setRange(0, 100);
    box.setValue(5);
    box.show();
    QApplication::setActiveWindow(&box);
    box.setFocus();
    editOf(&box)->selectAll();
    QTest::keyClicks(&box, "77");
    QTest::keyClick(&box, Qt::Key_Escape);
    EXPECT_DOUBLE_EQ(box.value(), 5);
    EXPECT_FALSE(box.hasFocus());
}

struct RightClickCase
{
    // What the handler of showFunctionMenu writes into its bool: true says that it has dealt with
    // the click.
    bool handlerSetsFlag;
    bool readOnly;
    bool takesFocus;
};

class SpinBoxRightClickTest : public ::testing::TestWithParam<RightClickCase>
{
};

TEST_P(SpinBoxRightClickTest, FunctionMenuDecidesFocus)
{
    const RightClickCase c = GetParam();
    BoxHost<CJNDoubleSpinBox> host;
    CJNDoubleSpinBox& box = *host.box;
    box.setReadOnly(c.readOnly);
    int asked = 0;
    // The signal passes its flag by reference, and this connection runs directly inside the emit,
    // so the box can read the handler's answer as soon as the emit returns.
    QObject::connect(&box, &CJNDoubleSpinBox::showFunctionMenu, [&](bool& handled) {
        ++asked;
        handled = c.handlerSetsFlag;
    });
    QTest::mouseClick(editOf(&box), Qt::RightButton, Qt::NoModifier, {10, 10});
    EXPECT_EQ(asked, 1);
    EXPECT_EQ(box.hasFocus(), c.takesFocus);
}

// A handled click leaves the focus where it was; an unhandled one focuses an editable box but not
// a read-only one. The signal is expected once in all three rows, so read-only boxes offer the
// menu too.
INSTANTIATE_TEST_SUITE_P(Table, SpinBoxRightClickTest,
                         ::testing::Values(RightClickCase{true, false, false},
                                           RightClickCase{false, false, true},
                                           RightClickCase{false, true, false}));

// Painting: the filled span runs from value 0 towards the handle.
struct SpanCase
{
    double value;
    // Whether filled pixels are expected between the left end and the centre; the next field says
    // the same for the right half.
    bool left;
    bool right;
};

class SliderSpanTest : public ::testing::TestWithParam<SpanCase>
{
};

// Counts pixels of exactly the fill colour in the columns from x0 up to, but not including, x1,
// over the full height. Blended edge pixels do not match, so callers compare with 0 and not with
// an exact area.
int countFill(const QImage& image, int x0, int x1)
{
    const QColor fill("#EDEDED");
    int count = 0;
    for (int x = x0; x < x1; ++x)
        for (int y = 0; y < image.height(); ++y)
            if (image.pixelColor(x, y) == fill)
                ++count;
    return count;
}

TEST_P(SliderSpanTest, FillsFromTheCentreOnMinusHundredToHundred)
{
    const SpanCase c = GetParam();
    CJNDoubleSlider pair;
    pair.setRange(-100, 100);
    pair.setValue(c.value);
    pair.resize(470, 30);
    pair.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&pair));
    const QImage image = pair.slider()->grab().toImage();
    // On a range from −100 to 100 the value 0 lies in the middle, so this column is where the
    // filled span has to begin.
    const int mid = image.width() / 2;
    // Leave the handle's own drawing out: look between the centre and a margin short of the ends.
    EXPECT_EQ(countFill(image, 30, mid - 20) > 0, c.left);
    EXPECT_EQ(countFill(image, mid + 20, image.width() - 30) > 0, c.right);
}

// At −80 the handle stands a tenth of the way along, so the span from there to the middle fills
// the left half only; 80 mirrors it. At 0 the span has no length, and neither side may show the
// fill colour.
INSTANTIATE_TEST_SUITE_P(Table, SliderSpanTest,
                         ::testing::Values(SpanCase{-80, true, false}, SpanCase{0, false, false},
                                           SpanCase{80, false, true}));

TEST(SliderPaint, TicksAndCurrentLabelPaint)
{
    CJNStepSlider step(nullptr);
    step.setItems({"a", "b", "c"});
    step.slider()->setStepSnap(true);
    step.resize(300, 35);
    step.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&step));
    const QImage image = step.slider()->grab().toImage();
    // A tick column in the groove colour at the top quarter, where neither groove nor handle is.
    const QColor groove("#56565A");
    int tickPixels = 0;
    const int y = step.slider()->height() / 4 + 1;
    for (int x = 0; x < image.width(); ++x)
        if (image.pixelColor(x, y) == groove)
            ++tickPixels;
    // Three items have three positions; two matching pixels are enough, so the test does not
    // depend on how the ticks at the ends are drawn.
    EXPECT_GE(tickPixels, 2);
}

// Under the application's style sheet the sliders paint a thin groove: their painting starts from
// the style's groove rectangle, and a thin one from the platform style turned the groove inside out
// into a block filling the slider.
TEST(SliderPaint, TheAppStyleSheetGivesAThinGroove)
{
    // The sheet is read from the embedded resources, so they have to be made available before the
    // file is opened.
    ensureShellResources();
    QFile sheet(QStringLiteral(":/res/main.qss"));
    ASSERT_TRUE(sheet.open(QIODevice::ReadOnly));
    qApp->setStyleSheet(QString::fromUtf8(sheet.readAll()));
    CJNStepSlider step(nullptr);
    step.setItems({"480P", "720P", "1080P"});
    step.resize(300, 35);
    step.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&step));
    const QImage image = step.slider()->grab().toImage();
    // The picture is already grabbed, so the sheet can go before the checks. It applies to the
    // whole application and would otherwise change how later tests paint.
    qApp->setStyleSheet(QString());
    const QColor groove("#56565A");
    int grooveRows = 0;
    // Counts the groove-coloured rows in the middle column; the comparison adds 1 or 0. One to
    // four rows is a thin line, while a block filling the slider would give far more.
    for (int y = 0; y < image.height(); ++y)
        grooveRows += image.pixelColor(image.width() / 2, y) == groove;
    EXPECT_GE(grooveRows, 1);
    EXPECT_LE(grooveRows, 4);
}

// Every picture the application's style sheet names is embedded: a missing one leaves a button
// blank (the caption page's bold, underline and italic switches showed nothing).
TEST(AppStyleSheet, EveryPictureItNamesIsEmbedded)
{
    ensureShellResources();
    QFile sheet(QStringLiteral(":/res/main.qss"));
    ASSERT_TRUE(sheet.open(QIODevice::ReadOnly));
    const QString text = QString::fromUtf8(sheet.readAll());
    // Captures what stands between "url(" and the next closing bracket. Quotes would stay in the
    // capture, and such a path fails the check below because it does not start with ":/".
    const QRegularExpression url(QStringLiteral("url\\(([^)]*)\\)"));
    int named = 0;
    for (auto it = url.globalMatch(text); it.hasNext();) {
        const QString path = it.next().captured(1).trimmed();
        ++named;
        // The prefix is checked as well as the existence: QFile::exists would also accept a file
        // that merely lies on this machine's disk.
        EXPECT_TRUE(path.startsWith(QLatin1String(":/")) && QFile::exists(path)) << path.toStdString();
    }
    // Guards the loop above: if the pattern matched nothing, there would be no path to check and
    // the test would pass without having looked at anything.
    EXPECT_GE(named, 3);
    // The search is for the literal rule text, so the spacing and "image" as the first property
    // matter: reformatting the sheet breaks this even when the pictures are fine.
    for (const char* name : {"btnBold", "btnUnderline", "btnItalic", "btn_stickerreverse"})
        EXPECT_TRUE(text.contains(QStringLiteral("QPushButton#%1 { image: url(").arg(QLatin1String(name)))) << name;
    for (const char* state : {"checked", "unchecked"})
        EXPECT_TRUE(text.contains(QStringLiteral("QRadioButton#btn_stickervoice::indicator:%1 { image: url(")
                                      .arg(QLatin1String(state))))
            << state;
}

} // namespace
