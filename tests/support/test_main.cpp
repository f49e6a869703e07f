// The shared main of every test executable: a private home, then the Qt application object the
// executable asked for (VANTREL_TEST_APP_NONE / CORE / GUI / WIDGETS), then the tests.

#include "tests/support/test_environment.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#if defined(VANTREL_TEST_APP_GUI)
#include <QGuiApplication>
#elif defined(VANTREL_TEST_APP_WIDGETS)
#include <QApplication>
#endif
#include <memory>

int main(int argc, char** argv)
{
    vantrel::test::SetUpTestHome();
    ::testing::InitGoogleTest(&argc, argv);
#if defined(VANTREL_TEST_APP_GUI)
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QGuiApplication app(argc, argv);
#elif defined(VANTREL_TEST_APP_WIDGETS)
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QApplication app(argc, argv);
#elif defined(VANTREL_TEST_APP_CORE)
    QCoreApplication app(argc, argv);
#endif
    const int result = RUN_ALL_TESTS();
    vantrel::test::TearDownTestHome();
    return result;
}
