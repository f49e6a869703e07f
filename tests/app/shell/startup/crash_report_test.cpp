// Crash reports: a child process (this program again) installs the handler and crashes in a known
// function, on the main thread or a worker; it must die by that very signal and leave one report
// in the documents folder's "log" folder that names the signal, the crashing function and the
// program's build id. With a folder that cannot be made it dies the same way and writes nothing.

#include "app/shell/jn_crash_handler.h"
#include "engine/plugins/plux_host.h"
#include "tests/support/test_environment.h"

#include <gtest/gtest.h>

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <sys/wait.h>
#include <thread>

// The crashing functions have external linkage so that the dynamic symbol table names them.
extern "C" {
// The sanitizer build must let the write fault instead of reporting it and exiting.
__attribute__((noinline, no_sanitize("undefined"))) void JNCrashTestNullWrite()
{
    volatile int* volatile target = nullptr;
    *target = 42;
}

__attribute__((noinline)) void JNCrashTestAbort()
{
    std::abort();
}

volatile int g_recursionLimit = 1 << 30;

__attribute__((noinline)) int JNCrashTestRecurse(int depth)
{
    if (depth > g_recursionLimit)
        return 0;
    // A frame that cannot be folded away: its buffer is used after the call returns.
    volatile char frame[1024];
    frame[depth % sizeof(frame)] = char(depth);
    return JNCrashTestRecurse(depth + 1) + frame[(depth * 7) % sizeof(frame)];
}
}

namespace {

struct SCrashCase
{
    const char* mode;
    const char* function;
    int signal;
    bool worker;
};

// Render of a plug-in that crashes in it.
void CrashInPlugin()
{
    NvSetPluginProbeTimeout(0);
    auto* host = new CPluxHost;
    host->LoadPluginBundles({QDir(QStringLiteral(VANTREL_TEST_BUNDLE_DIR "/render_crash")).canonicalPath() +
                             QStringLiteral("/plux_crash_render.so")});
    INvPluginEffectInstance* instance = host->CreateVideoEffectInstance(0, 1, nullptr);
    if (instance)
        static_cast<CPluxVideoEffectInstance*>(instance)->IssueAction(PluxActionRender, nullptr, nullptr);
}

void RunCrash(const QByteArray& mode)
{
    if (mode == "plugin")
        CrashInPlugin();
    else if (mode.startsWith("null"))
        JNCrashTestNullWrite();
    else if (mode.startsWith("abort"))
        JNCrashTestAbort();
    else if (mode.startsWith("overflow"))
        JNCrashTestRecurse(0);
}

struct SChildResult
{
    bool signalled = false;
    int signal = 0;
    QString stdErr;
};

// Runs the child through fork/exec semantics of QProcess, but reads the raw wait status: QProcess
// reports a crash without saying which signal.
SChildResult RunChild(const QString& home, const char* mode)
{
    const QByteArray exe = QFile::encodeName(vantrel::test::SelfExecutablePath());
    const QByteArray homeValue = QFile::encodeName(home);
    const pid_t pid = fork();
    if (pid == 0) {
        setenv("VANTREL_TEST_HOME", homeValue.constData(), 1);
        setenv("VANTREL_CRASH_CHILD", mode, 1);
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
        // Sanitizers must not take the signals over in the child, nor print a report of their own.
        setenv("ASAN_OPTIONS",
               "handle_segv=0:handle_abort=0:handle_sigbus=0:handle_sigfpe=0:handle_sigill=0:"
               "detect_leaks=0:use_sigaltstack=0",
               1);
        execl(exe.constData(), exe.constData(), "--gtest_also_run_disabled_tests",
              "--gtest_filter=CrashChild.DISABLED_InstallsTheHandlerAndCrashes", static_cast<char*>(nullptr));
        _exit(127);
    }
    SChildResult result;
    int status = 0;
    if (pid > 0 && waitpid(pid, &status, 0) == pid) {
        result.signalled = WIFSIGNALED(status);
        result.signal = result.signalled ? WTERMSIG(status) : 0;
    }
    return result;
}

QStringList ReportsIn(const QString& home)
{
    const QDir log(home + QStringLiteral("/home/Documents/log"));
    return log.entryList({QStringLiteral("*PradovaCrash.dmp")}, QDir::Files);
}

QByteArray BuildIdOfSelf()
{
    QProcess readelf;
    readelf.start(QStringLiteral("readelf"), {QStringLiteral("-n"), vantrel::test::SelfExecutablePath()});
    readelf.waitForFinished(30000);
    const QRegularExpressionMatch match = QRegularExpression(QStringLiteral("Build ID: ([0-9a-f]+)"))
                                              .match(QString::fromLatin1(readelf.readAllStandardOutput()));
    return match.hasMatch() ? match.captured(1).toLatin1() : QByteArray();
}

} // namespace

TEST(CrashChild, DISABLED_InstallsTheHandlerAndCrashes)
{
    const QByteArray mode = qgetenv("VANTREL_CRASH_CHILD");
    ASSERT_FALSE(mode.isEmpty());
    ASSERT_TRUE(installCrashHandler());
    if (mode.endsWith("-worker")) {
        std::thread worker([mode] {
            installCrashAltStackOnCurrentThread();
            RunCrash(mode);
        });
        worker.join();
    } else {
        RunCrash(mode);
    }
    FAIL() << "still alive after " << mode.constData();
}

TEST(CrashReport, ChildDiesByItsSignalAndLeavesAReportNamingTheFunctionAndBuild)
{
    const QByteArray buildId = BuildIdOfSelf();
    ASSERT_FALSE(buildId.isEmpty());
    const SCrashCase cases[] = {
        {"null", "JNCrashTestNullWrite", SIGSEGV, false},
        {"abort", "JNCrashTestAbort", SIGABRT, false},
        {"overflow", "JNCrashTestRecurse", SIGSEGV, false},
        {"null-worker", "JNCrashTestNullWrite", SIGSEGV, true},
        {"abort-worker", "JNCrashTestAbort", SIGABRT, true},
        {"overflow-worker", "JNCrashTestRecurse", SIGSEGV, true},
    };
    for (const SCrashCase& c : cases) {
        SCOPED_TRACE(c.mode);
        const QString home = vantrel::test::MakeTempDir(QStringLiteral("crash"));
        const QDateTime before = QDateTime::currentDateTime().addSecs(-1);
        const SChildResult child = RunChild(home, c.mode);
        const QDateTime after = QDateTime::currentDateTime().addSecs(1);
        ASSERT_TRUE(child.signalled);
        EXPECT_EQ(child.signal, c.signal);

        const QStringList reports = ReportsIn(home);
        ASSERT_EQ(reports.size(), 1) << reports.join(QLatin1Char(',')).toStdString();
        // The name is the local time of the crash.
        const QString stamp = reports.first().left(19);
        const QDateTime named = QDateTime::fromString(stamp, QStringLiteral("yyyy-MM-dd-HH-mm-ss"));
        ASSERT_TRUE(named.isValid()) << reports.first().toStdString();
        EXPECT_EQ(reports.first(), crashReportFileName(named));
        EXPECT_GE(named, before.addMSecs(-before.time().msec()));
        EXPECT_LE(named, after);

        QFile file(home + QStringLiteral("/home/Documents/log/") + reports.first());
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        const QByteArray report = file.readAll();
        EXPECT_TRUE(report.contains("Signal: " + QByteArray::number(c.signal))) << report.constData();
        EXPECT_TRUE(report.contains("Build id: " + buildId)) << report.constData();
        EXPECT_TRUE(report.contains(c.function)) << report.constData();
        EXPECT_TRUE(
            report.contains("Time: " + named.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")).toLatin1()))
            << report.constData();
    }
}

TEST(CrashReport, FolderThatCannotBeMadeLeavesNoFileAndTheSameDeath)
{
    // A plain file where the log folder belongs: no folder can be made there, whoever runs.
    const QString home = vantrel::test::MakeTempDir(QStringLiteral("crash-blocked"));
    ASSERT_TRUE(QDir().mkpath(home + QStringLiteral("/home/Documents")));
    QFile blocker(home + QStringLiteral("/home/Documents/log"));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();

    const SChildResult child = RunChild(home, "null");
    ASSERT_TRUE(child.signalled);
    EXPECT_EQ(child.signal, SIGSEGV);
    EXPECT_TRUE(QFileInfo(home + QStringLiteral("/home/Documents/log")).isFile());
    EXPECT_EQ(
        QDir(home + QStringLiteral("/home/Documents")).entryList(QDir::AllEntries | QDir::NoDotAndDotDot),
        QStringList{QStringLiteral("log")});
}

TEST(CrashReport, FileNameIsTheLocalTimeFollowedByTheFixedSuffix)
{
    const QDateTime at(QDate(2026, 12, 12), QTime(18, 30, 5));
    EXPECT_EQ(crashReportFileName(at), QStringLiteral("2026-12-12-18-30-05PradovaCrash.dmp"));
    EXPECT_TRUE(crashReportFolder().endsWith(QStringLiteral("/Documents/log")));
}

// A crash inside a plug-in's action names the plug-in, the action and its bundle in the report,
// and the bundle goes into the record the next start reads to skip it.
TEST(CrashReport, ACrashInsideAPluginNamesItAndRecordsItsBundle)
{
    const QString bundle =
        QDir(QStringLiteral(VANTREL_TEST_BUNDLE_DIR "/render_crash")).canonicalPath() + QStringLiteral("/plux_crash_render.so");
    ASSERT_TRUE(QFile::exists(bundle));
    const QString home = vantrel::test::MakeTempDir(QStringLiteral("crash-plugin"));
    const SChildResult child = RunChild(home, "plugin");
    ASSERT_TRUE(child.signalled);
    EXPECT_EQ(child.signal, SIGSEGV);
    const QStringList reports = ReportsIn(home);
    ASSERT_EQ(reports.size(), 1);
    QFile file(home + QStringLiteral("/home/Documents/log/") + reports.first());
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray report = file.readAll();
    EXPECT_TRUE(report.contains("Plug-in: test.crashrender\nPlug-in action: Render\nPlug-in bundle: " +
                                QFile::encodeName(bundle) + "\n"))
        << report.constData();
    QFile record(home + QStringLiteral("/home/Documents/log/PluginCrashes.txt"));
    ASSERT_TRUE(record.open(QIODevice::ReadOnly));
    const QByteArray line = record.readAll();
    EXPECT_TRUE(line.endsWith("\ttest.crashrender\t" + QFile::encodeName(bundle) + "\n")) << line.constData();
}

// Crashes outside any plug-in name none and record nothing.
TEST(CrashReport, ACrashOutsidePluginsNamesNone)
{
    const QString home = vantrel::test::MakeTempDir(QStringLiteral("crash-no-plugin"));
    ASSERT_TRUE(RunChild(home, "null").signalled);
    const QStringList reports = ReportsIn(home);
    ASSERT_EQ(reports.size(), 1);
    QFile file(home + QStringLiteral("/home/Documents/log/") + reports.first());
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_FALSE(file.readAll().contains("Plug-in"));
    EXPECT_FALSE(QFile::exists(home + QStringLiteral("/home/Documents/log/PluginCrashes.txt")));
}
