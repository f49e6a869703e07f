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
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <algorithm>
#include <memory>
#include <string>

#include <execinfo.h>
#include <link.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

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

// A test program that crashes says where: the test that was running and the crashing thread's
// frames, the program's own named by addr2line. A crash seen once on a loaded machine can then be
// read from the log instead of being a bare "Segmentation fault". Sanitizer builds report crashes
// themselves, so the handler is left out there.
#if defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define VANTREL_TEST_SANITIZED 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define VANTREL_TEST_SANITIZED 1
#endif

char g_programPath[4096];
char g_runningTest[512];
uintptr_t g_programBase = 0;
uintptr_t g_programEnd = 0;

void WriteText(const char* text)
{
    size_t left = std::strlen(text);
    while (left > 0) {
        const ssize_t written = ::write(STDERR_FILENO, text, left);
        if (written <= 0)
            return;
        text += written;
        left -= size_t(written);
    }
}

// Hexadecimal without the C library's formatting, which is not safe in a signal handler.
void FormatHex(uintptr_t value, char* out)
{
    char digits[2 + 2 * sizeof(value) + 1];
    int n = 0;
    do {
        digits[n++] = "0123456789abcdef"[value & 0xf];
        value >>= 4;
    } while (value != 0);
    out[0] = '0';
    out[1] = 'x';
    for (int i = 0; i < n; ++i)
        out[2 + i] = digits[n - 1 - i];
    out[2 + n] = '\0';
}

[[maybe_unused]] void PrintCrash(int signal, siginfo_t*, void*)
{
    void* frames[64];
    const int count = backtrace(frames, 64);
    WriteText("\n*** test program crashed by signal ");
    const char number[] = {char('0' + signal / 10 % 10), char('0' + signal % 10), '\0'};
    WriteText(signal >= 10 ? number : number + 1);
    WriteText(" in test ");
    WriteText(g_runningTest[0] ? g_runningTest : "(none)");
    WriteText("; the crashing thread's frames:\n");
    backtrace_symbols_fd(frames, count, STDERR_FILENO);
    // The program's own frames, named (it is linked statically against the project's code).
    static char offsets[64][2 + 2 * sizeof(uintptr_t) + 1];
    static char* arguments[64 + 8];
    int argc = 0;
    arguments[argc++] = const_cast<char*>("addr2line");
    arguments[argc++] = const_cast<char*>("-f");
    arguments[argc++] = const_cast<char*>("-C");
    arguments[argc++] = const_cast<char*>("-i");
    arguments[argc++] = const_cast<char*>("-p");
    arguments[argc++] = const_cast<char*>("-e");
    arguments[argc++] = g_programPath;
    const int first = argc;
    for (int i = 0; i < count; ++i) {
        const uintptr_t address = reinterpret_cast<uintptr_t>(frames[i]);
        if (address < g_programBase || address >= g_programEnd)
            continue;
        // A return address names the call's next instruction: one byte back is inside the call.
        FormatHex(address - g_programBase - (i > 0 ? 1 : 0), offsets[argc - first]);
        arguments[argc] = offsets[argc - first];
        ++argc;
    }
    arguments[argc] = nullptr;
    if (g_programPath[0] && argc > first) {
        WriteText("*** named:\n");
        const pid_t child = fork();
        if (child == 0) {
            dup2(STDERR_FILENO, STDOUT_FILENO);
            execvp("addr2line", arguments);
            _exit(127);
        }
        if (child > 0) {
            int status = 0;
            while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
            }
        }
    }
    ::signal(signal, SIG_DFL);
    raise(signal);
}

class CRememberRunningTest : public ::testing::EmptyTestEventListener
{
public:
    void OnTestStart(const ::testing::TestInfo& test) override
    {
        std::snprintf(g_runningTest, sizeof g_runningTest, "%s.%s", test.test_suite_name(), test.name());
    }
    void OnTestEnd(const ::testing::TestInfo&) override { g_runningTest[0] = '\0'; }
};

void PrintWhereATestCrashes()
{
#if !defined(VANTREL_TEST_SANITIZED)
    const ssize_t length = readlink("/proc/self/exe", g_programPath, sizeof g_programPath - 1);
    g_programPath[length > 0 ? length : 0] = '\0';
    // The first object dl_iterate_phdr reports is the program itself.
    dl_iterate_phdr(
        [](dl_phdr_info* info, size_t, void*) {
            g_programBase = info->dlpi_addr;
            for (int i = 0; i < info->dlpi_phnum; ++i) {
                const ElfW(Phdr)& segment = info->dlpi_phdr[i];
                if (segment.p_type == PT_LOAD)
                    g_programEnd = std::max<uintptr_t>(g_programEnd, info->dlpi_addr + segment.p_vaddr + segment.p_memsz);
            }
            return 1;
        },
        nullptr);
    // backtrace() loads its unwinder on first use, which allocates: do that now, not in the handler.
    void* warmUp[2];
    backtrace(warmUp, 2);
    struct sigaction action = {};
    action.sa_sigaction = PrintCrash;
    action.sa_flags = SA_SIGINFO;
    sigemptyset(&action.sa_mask);
    for (int signal : {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT})
        sigaction(signal, &action, nullptr);
    ::testing::UnitTest::GetInstance()->listeners().Append(new CRememberRunningTest);
#endif
}

} // namespace

int main(int argc, char** argv)
{
    vantrel::test::SetUpTestHome();
    KeepGlDriverLoadedForLeakChecks();
    vantrel::test::LeaveQtWorkerThreadsUnrecorded();
    ::testing::InitGoogleTest(&argc, argv);
    ::testing::AddGlobalTestEnvironment(new CForgetShardAfterFiltering);
    PrintWhereATestCrashes();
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
