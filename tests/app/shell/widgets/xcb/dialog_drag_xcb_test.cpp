// Frameless dialogs on a real X server: without a window manager they get no decoration or WM
// state, so what is checked is geometry. A press on the dialog's body and cursor moves carry it
// by the cursor delta; a press on a button does not start a drag.

#include "app/shell/widgets/dialogs/jn_base_dialog.h"
#include "app/shell/widgets/dialogs/jn_msg_dialog.h"

#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>

namespace {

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
        QTest::mousePress(dialog.get(), Qt::LeftButton, Qt::NoModifier, grip);
        QTest::mouseMove(dialog.get(), grip + c.delta / 2);
        // Each move is taken relative to where the dialog now is, as the cursor stays on it.
        QTest::mouseMove(dialog.get(), grip + c.delta - c.delta / 2);
        QTest::mouseRelease(dialog.get(), Qt::LeftButton, Qt::NoModifier, grip + c.delta - c.delta / 2);
        QTRY_COMPARE_WITH_TIMEOUT(dialog->geometry().topLeft(), start + c.delta, 2000);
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
    QTest::mousePress(ok, Qt::LeftButton, Qt::NoModifier, QPoint(5, 5));
    QTest::mouseMove(dialog.get(), ok->mapTo(dialog.get(), QPoint(5, 5)) + QPoint(40, 40));
    QTest::qWait(50);
    EXPECT_EQ(dialog->geometry().topLeft(), start);
    QTest::mouseRelease(ok, Qt::LeftButton, Qt::NoModifier, QPoint(5, 5));
}

} // namespace
