// The curve speed widget: its two length labels, the mapping between the editor's time line and
// source microseconds both ways (a zero length leaves the line at the start), the add/delete
// button following the editor's key-point status, and Reset.

#include "app/panels/jn_curve_speed_widget.h"
#include "app/panels/jn_speed_curve_text.h"
#include "tests/app/panels/pages_test_support.h"

#include <QIcon>
#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>

#include <cmath>

using namespace pagestest;

namespace {

// Widget and window get the same size and the window is really shown, because the tests compare
// pixel positions and press the mouse, which need a laid-out, exposed editor.
struct CurveWidget
{
    QWidget window;
    // Built from the address of window, so window has to stay declared above it. The window is its
    // Qt parent and deletes it.
    CJNCurveSpeedWidget* widget = new CJNCurveSpeedWidget(&window);

    CurveWidget()
    {
        window.resize(440, 240);
        widget->resize(440, 240);
        window.show();
        // EXPECT and not ASSERT, since a fatal assertion returns from its function and does not
        // compile in a constructor. If exposure fails, the failure is recorded and the test body
        // still runs.
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&window));
        Pump();
    }
    CJNBezierCurveEditor* editor() const { return widget->editor(); }
    QLabel* label(const char* name) const { return widget->findChild<QLabel*>(QLatin1String(name)); }
    QPushButton* button(const char* name) const
    {
        return widget->findChild<QPushButton*>(QLatin1String(name));
    }
    // Position of the time line as 0 to 1 of the editor's layout width, which is also the divisor
    // the mouse check uses to turn a pixel into an offset.
    double lineFraction() const { return editor()->lineX() / editor()->layoutWidth(); }
};

// Compares rendered pixels, as QIcon has no equality operator. A null path means that no icon may
// be set. The isNull() check on the other branch matters: two icons without pixels would give
// equal empty images and pass.
bool SameIcon(const QIcon& icon, const char* path)
{
    if (!path)
        return icon.isNull();
    return !icon.isNull() &&
           icon.pixmap(20, 20).toImage() == QIcon(QLatin1String(path)).pixmap(20, 20).toImage();
}

TEST(CurveSpeedWidget, BuildsItsRowsAndStartsEmpty)
{
    CurveWidget page;
    ASSERT_NE(page.editor(), nullptr);
    EXPECT_EQ(page.editor()->objectName(), QStringLiteral("widget_center"));
    // The untouched label reads "0s", while a length of 0 given through setDuration() reads
    // "0.00s" in the next test, so this also shows that building the widget sets no length.
    EXPECT_EQ(page.label("label_time")->text(), QStringLiteral("0s"));
    EXPECT_EQ(page.label("label_afterTime")->text(), QStringLiteral("0s"));
    EXPECT_NE(page.widget->findChild<QWidget*>(QStringLiteral("label_arrow")), nullptr);
    EXPECT_TRUE(page.button("btnAddDel")->isCheckable());
    EXPECT_FALSE(page.button("btnAddDel")->isChecked());
    EXPECT_EQ(page.button("m_btnReset")->text(), QStringLiteral("Reset"));
    EXPECT_EQ(page.editor()->keyPoints().size(), 5) << "the flat default curve";
    EXPECT_EQ(page.widget->duration(), 0.0);
    EXPECT_EQ(page.widget->speed(), 1.0);
}

// A zero length or a zero speed divided by zero: labels read "infs"/"nans" and the time line was
// left wherever it was.
TEST(CurveSpeedWidget, LengthLabels)
{
    // Lengths are in microseconds. The second label is length / speed with two decimals: 7333333
    // at speed 3 is 2.444 s, shown as "2.44s". At speed 0 it reads "0.00s" whatever the length.
    const struct
    {
        double length;
        double speed;
        const char* time;
        const char* after;
    } rows[] = {
        {25000000, 2, "25.00s", "12.50s"},
        {12500000, 1, "12.50s", "12.50s"},
        {10000000, 0.5, "10.00s", "20.00s"},
        {7333333, 3, "7.33s", "2.44s"},
        {0, 1, "0.00s", "0.00s"},
        {10000000, 0, "10.00s", "0.00s"},
        {0, 0, "0.00s", "0.00s"},
    };
    // One widget serves the whole table, so each row also checks that nothing is left over from
    // the row before, such as a zero length followed by a real one.
    CurveWidget page;
    for (const auto& row : rows) {
        SCOPED_TRACE(::testing::Message() << row.length << " µs at " << row.speed);
        page.widget->setDuration(row.length);
        page.widget->setSpeed(row.speed);
        EXPECT_EQ(page.label("label_time")->text(), QLatin1String(row.time));
        EXPECT_EQ(page.label("label_afterTime")->text(), QLatin1String(row.after));
    }
}

TEST(CurveSpeedWidget, TimeLineIntoTheEditor)
{
    // The expected fraction is offset / length, so 2.5e6 of 10000000 gives 0.25. With length 0 it
    // is 0 even for an offset of 3000000.
    const struct
    {
        double length;
        double offset;
        double fraction;
    } rows[] = {
        {10000000, 5000000, 0.5}, {10000000, 0, 0}, {10000000, 10000000, 1}, {4000000, 1000000, 0.25},
        {0, 3000000, 0},          {0, 0, 0},        {10000000, 2.5e6, 0.25},
    };
    CurveWidget page;
    for (const auto& row : rows) {
        SCOPED_TRACE(::testing::Message() << row.offset << " of " << row.length);
        // The line starts elsewhere, so a refused placement shows.
        page.editor()->setCurTimeLinePos(0.6);
        page.widget->setDuration(row.length);
        page.widget->setCurrentTimeLine(row.offset);
        EXPECT_NEAR(page.lineFraction(), row.fraction, 1e-9);
    }
}

TEST(CurveSpeedWidget, TimeLineFromTheEditorInSourceMicroseconds)
{
    CurveWidget page;
    QSignalSpy offsets(page.widget, &CJNCurveSpeedWidget::signalCurveVLinePosChange);
    const struct
    {
        double length;
        double fraction;
        double offset;
    } rows[] = {{10000000, 0.5, 5000000}, {10000000, 0, 0}, {8000000, 0.25, 2000000}, {0, 0.5, 0}};
    for (const auto& row : rows) {
        page.widget->setDuration(row.length);
        page.widget->on_curCurveVLinePosChange(row.fraction);
        // takeLast() below needs at least one entry, so a missing signal has to end the test here.
        ASSERT_FALSE(offsets.isEmpty());
        EXPECT_DOUBLE_EQ(offsets.takeLast().at(0).toDouble(), row.offset) << row.fraction;
    }
    // By mouse: the press places the line and reports it at once.
    page.widget->setDuration(10000000);
    // An integer pixel need not be the exact middle, so the expected offset is worked out from
    // this x and not taken as 5000000.
    const int x = page.editor()->width() / 2;
    Press(page.editor(), QPoint(x, 110));
    Release(page.editor(), QPoint(x, 110));
    // takeLast() removed one signal per row. Exactly one being left proves that no row emitted
    // twice, that setDuration() emitted nothing, and that press and release together reported
    // once.
    ASSERT_EQ(offsets.size(), 1);
    EXPECT_DOUBLE_EQ(offsets.at(0).at(0).toDouble(), x / page.editor()->layoutWidth() * 10000000);
}

// The button follows the editor's status: ends disable it, an inner point checks it (delete), no
// point unchecks it (add).
TEST(CurveSpeedWidget, AddDeleteButtonFollowsTheKeyPointStatus)
{
    CurveWidget page;
    // Groups come in threes: a key point and its two handles. The key points here are at 0, 0.5
    // and 1, which gives the table both ends, one inner point and free places at 0.25 and 0.75.
    page.widget->setCurve(QStringLiteral("(0.0,1.0)(0,1)(0,1)(0.5,2.0)(0,2)(0,2)(1.0,1.0)(0,1)(0,1)"));
    QPushButton* button = page.button("btnAddDel");
    // The row order matters. At the ends the expected checked state equals the one the button had
    // before: unchecked from the start at 0.0, checked from the 0.5 row at 1.0. The 0.75 row then
    // shows that the button recovers from being disabled.
    const struct
    {
        double fraction;
        bool enabled;
        bool checked;
        const char* icon;
    } rows[] = {
        {0.0, false, false, nullptr},
        {0.25, true, false, ":/res/images/clipEdit/add.png"},
        {0.5, true, true, ":/res/images/clipEdit/del.png"},
        {1.0, false, true, nullptr},
        {0.75, true, false, ":/res/images/clipEdit/add.png"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.fraction);
        page.editor()->setCurTimeLinePos(row.fraction);
        EXPECT_EQ(button->isEnabled(), row.enabled);
        EXPECT_EQ(button->isChecked(), row.checked);
        EXPECT_TRUE(SameIcon(button->icon(), row.icon));
    }
}

TEST(CurveSpeedWidget, AddThenDeleteAKeyPointAtTheTimeLine)
{
    CurveWidget page;
    // Just the two end points, so 0.5 is free and the first click must add.
    page.widget->setCurve(QStringLiteral("(0.0,1.0)(0,1)(0,1)(1.0,1.0)(0,1)(0,1)"));
    QSignalSpy texts(page.widget, &CJNCurveSpeedWidget::signalCurveSpeedChange);
    page.editor()->setCurTimeLinePos(0.5);
    QPushButton* button = page.button("btnAddDel");
    ASSERT_TRUE(button->isEnabled());
    QTest::mouseClick(button, Qt::LeftButton);
    EXPECT_EQ(page.editor()->keyPoints().size(), 3);
    EXPECT_TRUE(button->isChecked());
    EXPECT_TRUE(SameIcon(button->icon(), ":/res/images/clipEdit/del.png"));
    ASSERT_EQ(texts.size(), 1);
    EXPECT_EQ(texts.at(0).at(0).toString(), page.editor()->curveText());
    // The time line has not moved and now stands on the new point, so the same button deletes it
    // and the count goes from 3 back to 2.
    QTest::mouseClick(button, Qt::LeftButton);
    EXPECT_EQ(page.editor()->keyPoints().size(), 2);
    EXPECT_FALSE(button->isChecked());
    EXPECT_TRUE(SameIcon(button->icon(), ":/res/images/clipEdit/add.png"));
    EXPECT_EQ(texts.size(), 2);
}

TEST(CurveSpeedWidget, ResetRestoresTheLastGivenCurveThenAsksForTheCurve)
{
    CurveWidget page;
    const QString given = QStringLiteral("(0.0,0.9)(0,0)(0,0)(0.5,7.0)(0,0)(0,0)(1.0,1.0)(0,0)(0,0)");
    page.widget->setCurve(given);
    // Taken from the editor after loading, because it writes curves in its own number form. Reset
    // is compared with this text and not with the given one.
    const QString loaded = page.editor()->curveText();
    page.editor()->setCurTimeLinePos(0.25);
    QTest::mouseClick(page.button("btnAddDel"), Qt::LeftButton);
    ASSERT_EQ(page.editor()->keyPoints().size(), 4);

    QStringList order;
    // Connected after the extra point was added, so the order list holds signals from Reset alone.
    QObject::connect(page.widget, &CJNCurveSpeedWidget::signalCurveSpeedChange, page.widget,
                     [&](const QString& text) {
                         order << QStringLiteral("text");
                         EXPECT_EQ(text, loaded);
                         // The flag is on while the restored text is delivered and off again when
                         // the second signal arrives, so a receiver can tell a reset from an
                         // ordinary edit.
                         EXPECT_TRUE(page.widget->isResetting());
                     });
    QObject::connect(page.widget, &CJNCurveSpeedWidget::signaleReserCurve, page.widget, [&] {
        order << QStringLiteral("reset");
        EXPECT_FALSE(page.widget->isResetting());
    });
    QTest::mouseClick(page.button("m_btnReset"), Qt::LeftButton);
    EXPECT_EQ(order, (QStringList{QStringLiteral("text"), QStringLiteral("reset")}));
    EXPECT_EQ(page.editor()->keyPoints().size(), 3);
    EXPECT_EQ(page.editor()->curveText(), loaded);
}

} // namespace
