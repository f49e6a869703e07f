// Frameless dialogs on a real X server: without a window manager they get no decoration or WM
// state, so what is checked is geometry. A press on the dialog's body and cursor moves carry it
// by the cursor delta; a press on a button does not start a drag.

#include "app/widgets/dialogs/jn_base_dialog.h"
#include "app/widgets/dialogs/jn_msg_dialog.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QWindow>

#include <gtest/gtest.h>

#include <memory>

namespace {

// Runs the event loop until the condition holds or a bound passes (QTest's QTRY macros report to
// QTest, not to this test framework).
template <typename Condition> void waitFor(Condition condition)
{
    QElapsedTimer elapsed;
    elapsed.start();
    while (!condition() && elapsed.elapsed() < 2000)
        QTest::qWait(20);
}

std::unique_ptr<CJNBaseDialog> shownDialog()
{
    auto dialog = std::make_unique<CJNBaseDialog>();
    dialog->setAttribute(Qt::WA_DeleteOnClose, false);
    dialog->setModal(false);
    dialog->setupTitleAndButtons(false);
    dialog->addContentWidget(new QLabel("body"), 10);
    dialog->resize(320, 220);
    dialog->move(300, 200);
    dialog->show();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(dialog.get()));
    return dialog;
}

TEST(DialogDragXcb, BodyDragMovesByTheCursorDelta)
{
    struct
    {
        const char* name;
        QPoint delta;
    } cases[] = {{"right and down", {60, 35}}, {"left and up", {-45, -20}}};
    for (const auto& c : cases) {
        auto dialog = shownDialog();
        const QPoint start = dialog->geometry().topLeft();
        const QPoint grip(12, 12); // the transparent shadow margin belongs to the dialog itself
        // Events go in through the platform window, as the X connection delivers them, in
        // window terms: once the dialog has followed a move, the pointer is back over the same
        // spot of it, so the release comes at the grip again (anywhere else would be a move).
        QWindow* window = dialog->windowHandle();
        ASSERT_TRUE(window);
        QTest::mousePress(window, Qt::LeftButton, Qt::NoModifier, grip);
        QTest::mouseMove(window, grip + c.delta / 2);
        QTest::mouseMove(window, grip + (c.delta - c.delta / 2));
        QTest::mouseRelease(window, Qt::LeftButton, Qt::NoModifier, grip);
        waitFor([&] { return dialog->geometry().topLeft() == start + c.delta; });
        EXPECT_EQ(dialog->geometry().topLeft() - start, c.delta) << c.name;
        EXPECT_EQ(dialog->size(), QSize(320, 220)) << c.name;
    }
}

TEST(DialogDragXcb, ButtonPressDoesNotDrag)
{
    auto dialog = shownDialog();
    const QPoint start = dialog->geometry().topLeft();
    QPushButton* ok = dialog->findChild<QPushButton*>("btn_ok");
    ASSERT_TRUE(ok);
    QWindow* window = dialog->windowHandle();
    ASSERT_TRUE(window);
    const QPoint onOk = ok->mapTo(dialog.get(), QPoint(5, 5));
    QTest::mousePress(window, Qt::LeftButton, Qt::NoModifier, onOk);
    QTest::mouseMove(window, onOk + QPoint(40, 40));
    QTest::mouseRelease(window, Qt::LeftButton, Qt::NoModifier, onOk + QPoint(40, 40));
    QTest::qWait(50);
    EXPECT_EQ(dialog->geometry().topLeft(), start);
}

} // namespace
