// The shared main of every test executable: a private home, then the Qt application object the
// executable asked for (VANTREL_TEST_APP_NONE / CORE / GUI / WIDGETS), then the tests.

#include "tests/support/test_environment.h"
#include "tests/support/tsan_qt_threads.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#if defined(VANTREL_TEST_APP_GUI)
#include <QGuiApplication>
#elif defined(VANTREL_TEST_APP_WIDGETS)
#include <QApplication>
#include <QWidget>
#endif
#include <cstdlib>
#include <memory>
#include <string>

#if defined(VANTREL_TEST_APP_GUI) || defined(VANTREL_TEST_APP_WIDGETS)
#if defined(__SANITIZE_ADDRESS__)
#include <dlfcn.h>
#endif
#endif

namespace {

// Mesa unloads its software driver when the display closes, before LeakSanitizer looks at the
// process: what the driver keeps for the life of the process is then reported from an unknown
// module, which no suppression can name. Keeping the driver mapped lets the suppressions match.
void KeepGlDriverLoadedForLeakChecks()
{
#if (defined(VANTREL_TEST_APP_GUI) || defined(VANTREL_TEST_APP_WIDGETS)) && defined(__SANITIZE_ADDRESS__)
    for (const char* name : {"swrast_dri.so", "kms_swrast_dri.so"}) {
        const std::string path = std::string(VANTREL_DRI_DIR "/") + name;
        dlopen(path.c_str(), RTLD_NOW | RTLD_NODELETE);
    }
#endif
}

#if defined(VANTREL_TEST_APP_WIDGETS)
// A test that fails while a menu or other pop-up is open leaves the application in pop-up mode, where
// window activations are ignored and clicks go to the pop-up: every later test of the executable
// would fail for it. Each test ends with no pop-up open.
class CClosePopupsAfterEachTest : public ::testing::EmptyTestEventListener
{
public:
    void OnTestEnd(const ::testing::TestInfo&) override
    {
        for (int guard = 0; guard < 16 && QApplication::activePopupWidget(); ++guard)
            QApplication::activePopupWidget()->close();
    }
};
#endif

// A program run in shards (GTEST_TOTAL_SHARDS, GTEST_SHARD_INDEX) has chosen its tests by the time
// the environments are set up. The variables go then, so that a test starting this program again as
// a child (to run one test in a fresh process) does not find the child's test sharded away.
class CForgetShardAfterFiltering : public ::testing::Environment
{
public:
    void SetUp() override
    {
        unsetenv("GTEST_TOTAL_SHARDS");
        unsetenv("GTEST_SHARD_INDEX");
    }
};

} // namespace

int main(int argc, char** argv)
{
    vantrel::test::SetUpTestHome();
    KeepGlDriverLoadedForLeakChecks();
    vantrel::test::LeaveQtWorkerThreadsUnrecorded();
    ::testing::InitGoogleTest(&argc, argv);
    ::testing::AddGlobalTestEnvironment(new CForgetShardAfterFiltering);
#if defined(VANTREL_TEST_APP_GUI)
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QGuiApplication app(argc, argv);
#elif defined(VANTREL_TEST_APP_WIDGETS)
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QApplication app(argc, argv);
    ::testing::UnitTest::GetInstance()->listeners().Append(new CClosePopupsAfterEachTest);
#elif defined(VANTREL_TEST_APP_CORE)
    QCoreApplication app(argc, argv);
#endif
    const int result = RUN_ALL_TESTS();
    vantrel::test::TearDownTestHome();
    return result;
}
