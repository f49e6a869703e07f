// The spin boxes' drag to change on real X: the cursor is warped back after every step.

#include "app/widgets/jn_spin_box.h"

#include <QApplication>
#include <QLineEdit>
#include <QSignalSpy>
#include <QTest>
#include <gtest/gtest.h>

namespace {

// Mouse input goes through the window, as the X server would deliver it: QTest's widget moves
// only warp the pointer, which X reports without the held button.
void pressAt(QLineEdit* edit, Qt::KeyboardModifiers mods, QPoint pos)
{
    // The position is given in the line edit's coordinates and mapped to the window. The window
    // must have been shown, or it has no handle.
    QTest::mousePress(edit->window()->windowHandle(), Qt::LeftButton, mods, edit->mapTo(edit->window(), pos));
}
void moveTo(QLineEdit* edit, Qt::KeyboardModifiers mods, QPoint pos)
{
    // mouseEvent() is used because mouseMove() takes no modifiers. The button is NoButton since a
    // move changes none.
    QTest::mouseEvent(QTest::MouseMove, edit->window()->windowHandle(), Qt::NoButton, mods,
                      edit->mapTo(edit->window(), pos));
}
void releaseAt(QLineEdit* edit, Qt::KeyboardModifiers mods, QPoint pos)
{
    QTest::mouseRelease(edit->window()->windowHandle(), Qt::LeftButton, mods, edit->mapTo(edit->window(), pos));
}

// One drag of dx pixels. Each pixel adds one single step, and Shift makes the step ten times as
// large: 3 pixels at 0.5 with Shift add 15, so 40 becomes 55, while 4 pixels without it add 2 and
// give 42. A negative dx lowers the value: 10 becomes 7.
struct DragCase
{
    const char* name;
    double start;
    double singleStep;
    QString suffix;
    Qt::KeyboardModifiers modifiers;
    int dx;
    double expected;
};

class SpinBoxDragTest : public ::testing::TestWithParam<DragCase>
{
};

TEST_P(SpinBoxDragTest, DraggingSidewaysAddsSingleSteps)
{
    const DragCase c = GetParam();
    QWidget window;
    auto* other = new QLineEdit(&window);
    auto* box = new CJNDoubleSpinBox(&window);
    box->move(20, 40);
    // Wide enough that no case is clamped; the default maximum of 99.99 and minimum of 0 would
    // limit what a case can use.
    box->setRange(-1000, 1000);
    box->setSingleStep(c.singleStep);
    box->setSuffix(c.suffix);
    box->setValue(c.start);
    window.resize(200, 100);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    // Without a window manager nothing else activates the window, and focus takes effect in an
    // active window. Giving the focus to the other field first makes the final hasFocus() check
    // mean something.
    QApplication::setActiveWindow(&window);
    other->setFocus();
    QSignalSpy started(box, &CJNDoubleSpinBox::startTracking);
    QSignalSpy ended(box, &CJNDoubleSpinBox::endTracking);

    QLineEdit* edit = box->findChild<QLineEdit*>();
    const int d = QApplication::startDragDistance();
    const QPoint press(10, 8);
    pressAt(edit, c.modifiers, press);
    // Straight down past the start distance: the drag starts without any sideways step.
    moveTo(edit, c.modifiers, press + QPoint(0, d + 1));
    ASSERT_TRUE(box->isDragging());
    // The vertical distance starts the drag but must not count towards the value.
    EXPECT_DOUBLE_EQ(box->value(), c.start);
    // Same height as the move before, so the sideways distance is exactly dx.
    moveTo(edit, c.modifiers, press + QPoint(c.dx, d + 1));
    EXPECT_DOUBLE_EQ(box->value(), c.expected) << c.name;
    releaseAt(edit, c.modifiers, press + QPoint(c.dx, d + 1));
    EXPECT_FALSE(box->isDragging());
    // One start and one end for the whole drag, however many steps it made.
    EXPECT_EQ(started.size(), 1);
    EXPECT_EQ(ended.size(), 1);
    EXPECT_FALSE(box->hasFocus()) << "a drag does not give the box focus";
}

INSTANTIATE_TEST_SUITE_P(
    Table, SpinBoxDragTest,
    ::testing::Values(DragCase{"shift", 0, 0.5, QString(), Qt::ShiftModifier, 3, 15},
                      DragCase{"shift with suffix", 40, 0.5, QStringLiteral("%"), Qt::ShiftModifier, 3, 55},
                      DragCase{"plain with suffix", 40, 0.5, QStringLiteral(" px"), Qt::NoModifier, 4, 42},
                      DragCase{"left", 10, 1, QStringLiteral("s"), Qt::NoModifier, -3, 7}));

// Five pixels add 5 to 30. If Shift multiplied by ten here as on the double box, the value would
// be 80, still inside the range, so clamping cannot hide the difference.
TEST(SpinBoxDrag, IntBoxParsesThroughItsSuffix)
{
    QWidget window;
    auto* other = new QLineEdit(&window);
    auto* box = new CJNSpinBox(&window);
    box->move(20, 40);
    box->resize(70, 20);
    box->setRange(-100, 100);
    box->setSuffix("%");
    box->setValue(30);
    window.resize(200, 100);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    QApplication::setActiveWindow(&window);
    other->setFocus();
    QLineEdit* edit = box->findChild<QLineEdit*>();
    const int d = QApplication::startDragDistance();
    const QPoint press(10, 8);
    pressAt(edit, Qt::ShiftModifier, press);
    moveTo(edit, Qt::ShiftModifier, press + QPoint(0, d + 1));
    moveTo(edit, Qt::ShiftModifier, press + QPoint(5, d + 1));
    EXPECT_EQ(box->value(), 35) << "Shift does nothing on the int box";
    releaseAt(edit, Qt::NoModifier, press + QPoint(5, d + 1));
}

// Three different points are used so that the result tells which one the pointer returns to. It is
// the last position before the drag started, two pixels below the press, and neither the press
// itself nor the point where the start distance was passed.
TEST(SpinBoxDrag, ThePointerIsPutBackAfterEveryStep)
{
    QWidget window;
    auto* other = new QLineEdit(&window);
    auto* box = new CJNDoubleSpinBox(&window);
    box->move(20, 40);
    window.resize(200, 100);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    QApplication::setActiveWindow(&window);
    other->setFocus();
    QLineEdit* edit = box->findChild<QLineEdit*>();
    const int d = QApplication::startDragDistance();
    const QPoint press(10, 8);
    const QPoint last = press + QPoint(0, d + 1);
    pressAt(edit, Qt::NoModifier, press);
    // Short of the start distance, so no drag yet; this becomes the point of return.
    moveTo(edit, Qt::NoModifier, press + QPoint(0, 2));
    moveTo(edit, Qt::NoModifier, last);
    moveTo(edit, Qt::NoModifier, last + QPoint(6, 0));
    // Retried because the X server moves the pointer asynchronously, and a single read could come
    // too early.
    QTRY_COMPARE(QCursor::pos(), edit->mapToGlobal(press + QPoint(0, 2)));
    releaseAt(edit, Qt::NoModifier, last + QPoint(6, 0));
}

} // namespace
