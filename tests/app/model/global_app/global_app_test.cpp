// CJNGlobalApp as the program's application object: it reports every mouse button press and key
// press that reaches the main edit window's native window, once per press, before the widget under
// the pointer or with the focus sees it, and never presses in another top-level window (a dialog),
// releases or moves. The event itself always goes on unchanged.

#include "app/model/jn_global_app.h"

#include <QDialog>
#include <QEvent>
#include <QPushButton>
#include <QTest>
#include <QVBoxLayout>
#include <QWindow>

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace {

// The program's application object, made once for the whole program as the editor does, and
// deleted after the last test so the toolkit's font and platform state is released.
CJNGlobalApp* g_app = nullptr;

CJNGlobalApp& App()
{
    static int argc = 1;
    static char name[] = "test_app_model_global_app";
    static char* argv[] = {name, nullptr};
    if (!g_app)
        g_app = new CJNGlobalApp(argc, argv);
    return *g_app;
}

class AppEnvironment : public ::testing::Environment
{
public:
    void TearDown() override
    {
        delete g_app;
        g_app = nullptr;
    }
};
[[maybe_unused]] ::testing::Environment* const kAppEnvironment =
    ::testing::AddGlobalTestEnvironment(new AppEnvironment);

// Counts the presses a widget itself receives, to show the event still arrives.
class PressCounter : public QPushButton
{
public:
    using QPushButton::QPushButton;
    int presses = 0;
    int keys = 0;

protected:
    void mousePressEvent(QMouseEvent* event) override
    {
        ++presses;
        QPushButton::mousePressEvent(event);
    }
    void keyPressEvent(QKeyEvent* event) override
    {
        ++keys;
        QPushButton::keyPressEvent(event);
    }
};

class GlobalAppTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        App();
        mainWindow = std::make_unique<QWidget>();
        mainWindow->setObjectName(QStringLiteral("CJNMainEditWindow"));
        auto* layout = new QVBoxLayout(mainWindow.get());
        button = new PressCounter(QStringLiteral("inside"), mainWindow.get());
        layout->addWidget(button);
        mainWindow->resize(300, 200);
        mainWindow->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(mainWindow.get()));
        ASSERT_NE(mainWindow->windowHandle(), nullptr);
        ASSERT_EQ(mainWindow->windowHandle()->objectName(), QStringLiteral("CJNMainEditWindowWindow"));
        connection = QObject::connect(&App(), &CJNGlobalApp::globalMousePressed,
                                      [this](QEvent* event) { reported.push_back(event->type()); });
    }
    void TearDown() override
    {
        QObject::disconnect(connection);
        mainWindow.reset();
    }

    std::unique_ptr<QWidget> mainWindow;
    PressCounter* button = nullptr;
    QMetaObject::Connection connection;
    std::vector<QEvent::Type> reported;
};

TEST_F(GlobalAppTest, EachPressInTheMainWindowIsReportedOnce)
{
    QWindow* window = mainWindow->windowHandle();
    const QPoint onButton = button->mapTo(mainWindow.get(), button->rect().center());
    QTest::mousePress(window, Qt::LeftButton, Qt::NoModifier, onButton);
    EXPECT_EQ(int(reported.size()), 1);
    EXPECT_EQ(button->presses, 1) << "the press still reaches the widget under the pointer";
    QTest::mouseRelease(window, Qt::LeftButton, Qt::NoModifier, onButton);
    QTest::mouseMove(window, QPoint(5, 5));
    EXPECT_EQ(int(reported.size()), 1) << "releases and moves are not reported";

    QTest::mousePress(window, Qt::RightButton, Qt::NoModifier, QPoint(2, 2));
    QTest::mouseRelease(window, Qt::RightButton, Qt::NoModifier, QPoint(2, 2));
    EXPECT_EQ(int(reported.size()), 2) << "a press on the window's own background counts too";

    button->setFocus();
    QTest::keyPress(window, Qt::Key_A);
    EXPECT_EQ(int(reported.size()), 3);
    EXPECT_EQ(button->keys, 1) << "the key still reaches the focused widget";
    QTest::keyRelease(window, Qt::Key_A);
    EXPECT_EQ(int(reported.size()), 3);

    EXPECT_EQ(reported, (std::vector<QEvent::Type>{QEvent::MouseButtonPress, QEvent::MouseButtonPress,
                                                   QEvent::KeyPress}));
}

TEST_F(GlobalAppTest, PressesInADialogAreNotReported)
{
    QDialog dialog(mainWindow.get());
    dialog.setObjectName(QStringLiteral("CJNExportDialog"));
    auto* inside = new PressCounter(QStringLiteral("dialog button"), &dialog);
    dialog.resize(200, 100);
    dialog.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
    QWindow* window = dialog.windowHandle();
    ASSERT_NE(window, mainWindow->windowHandle());
    QTest::mousePress(window, Qt::LeftButton, Qt::NoModifier, inside->geometry().center());
    QTest::mouseRelease(window, Qt::LeftButton, Qt::NoModifier, inside->geometry().center());
    QTest::keyClick(window, Qt::Key_B);
    EXPECT_EQ(inside->presses, 1);
    EXPECT_EQ(int(reported.size()), 0);
}

} // namespace
