// Quitting and settings from the main window as a user reaches them: Ctrl+Q ends the editor as
// Menu > Exit does (also while a text field has the focus), the Exit entry shows the key, and
// Settings > Settings... opens the settings dialog.

#include "tests/app/shell/main_window/event_loop_waits.h"

#include "app/model/jn_app_settings.h"
#include "app/persistence/jn_draft_index.h"
#include "app/persistence/jn_draft_store.h"
#include "app/persistence/jn_project_xml.h"
#include "app/shell/jn_main_edit_window.h"
#include "app/shell/jn_settings_dialog.h"
#include "app/timeline/jn_timeline_widget.h"

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMenu>
#include <QMouseEvent>
#include <QPointer>
#include <QSignalSpy>
#include <QTimer>

#include <gtest/gtest.h>

using mainwindowtest::Pump;
using mainwindowtest::PumpUntil;

namespace {

class QuitAndSettingsTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        JNRegisterProjectXml();
        JNRegisterDraftStore();
    }
    void SetUp() override
    {
        QDir(draftRootPath()).removeRecursively();
        window = new CJNMainEditWindow();
        window->show();
        Pump(250);
    }
    void TearDown() override
    {
        if (window)
            delete window.data();
        Pump(50);
    }
    QPointer<CJNMainEditWindow> window;
};

} // namespace

TEST_F(QuitAndSettingsTest, CtrlQQuitsAsExitDoesAndSavesTheDraft)
{
    // A press in the window: the draft is the user's and is saved on the way out.
    const QPoint inside = window->timelineWidget()->mapToGlobal(QPoint(5, 5));
    QMouseEvent press(QEvent::MouseButtonPress, QPointF(5, 5), QPointF(inside), Qt::LeftButton, Qt::LeftButton,
                      Qt::NoModifier);
    window->on_globalMousePressed(&press);
    // The key works while the user types somewhere.
    auto* field = new QLineEdit(window.data());
    field->show();
    field->setFocus();
    QSignalSpy back(window.data(), &CJNMainEditWindow::backHomeWindow);
    QKeyEvent key(QEvent::KeyPress, Qt::Key_Q, Qt::ControlModifier);
    window->on_globalMousePressed(&key);
    ASSERT_TRUE(PumpUntil([&] { return window.isNull(); })) << "Ctrl+Q did not close the editor";
    EXPECT_EQ(back.count(), 0) << "quitting does not go back to the start window";
    EXPECT_EQ(QDir(draftRootPath()).entryList(QDir::Dirs | QDir::NoDotAndDotDot).size(), 1) << "the draft was saved";
}

TEST_F(QuitAndSettingsTest, TheExitEntryShowsItsKeyAndSettingsOpensTheDialog)
{
    QAction* exit = nullptr;
    for (QAction* action : window->mainMenu()->actions())
        if (action->data().toString() == QLatin1String("exitAction"))
            exit = action;
    ASSERT_NE(exit, nullptr);
    EXPECT_EQ(exit->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_Q));

    QAction* settings = window->findAction(QStringLiteral("Preferences"));
    ASSERT_NE(settings, nullptr);
    EXPECT_EQ(settings->text(), QStringLiteral("Settings..."));
    // The dialog runs its own loop: it is looked for until it shows, however long that takes on a
    // busy machine, then closed.
    bool opened = false;
    QTimer closer;
    closer.setInterval(50);
    QObject::connect(&closer, &QTimer::timeout, [&opened, &closer] {
        for (QWidget* widget : QApplication::topLevelWidgets()) {
            auto* dialog = qobject_cast<CJNSettingsDialog*>(widget);
            if (dialog && dialog->isVisible()) {
                opened = true;
                closer.stop();
                dialog->reject();
                return;
            }
        }
    });
    closer.start();
    settings->trigger();
    closer.stop();
    EXPECT_TRUE(opened);
    ASSERT_FALSE(window.isNull());
}
