// The editor's log on normal use: the console shows warnings and errors only (everything with
// VANTREL_LOG=debug), while the day's log file keeps every line, the toolkit's and the engine's.

#include "app/shell/jn_startup.h"
#include "engine/foundation/nv_log.h"
#include "engine/foundation/nv_log_file_writer.h"
#include "engine/foundation/nv_log_sinks.h"
#include "tests/support/capture_stderr.h"

#include <QCoreApplication>
#include <QDebug>
#include <QElapsedTimer>
#include <QFile>
#include <QThread>

#include <gtest/gtest.h>

#include <ctime>

namespace {

QByteArray TodaysLog()
{
    const std::time_t now = std::time(nullptr);
    std::tm today{};
    localtime_r(&now, &today);
    QFile file(CNvLogFileWriter::Instance()->LogFilePath(today));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The file is written by a background thread when it is idle: wait for the line.
bool LogFileGets(const QByteArray& text)
{
    QElapsedTimer clock;
    clock.start();
    while (!TodaysLog().contains(text)) {
        if (clock.elapsed() > 60000)
            return false;
        QThread::msleep(50);
    }
    return true;
}

class LogSinksTest : public ::testing::Test
{
protected:
    // The file gets its lines when the writer flushes: every 10 s in the editor, at once here.
    void SetUp() override
    {
        savedFlushInterval = CNvLogFileWriter::Instance()->FlushInterval();
        CNvLogFileWriter::Instance()->SetFlushInterval(20);
    }
    void TearDown() override
    {
        CNvLogFileWriter::Instance()->SetFlushInterval(savedFlushInterval);
        qInstallMessageHandler(nullptr);
        NvSetLogSinks(NV_LOG_DEBUG, false);
        qunsetenv("VANTREL_LOG");
    }

    int savedFlushInterval = 0;
};

} // namespace

TEST_F(LogSinksTest, TheConsoleShowsWarningsAndTheFileKeepsEverything)
{
    qunsetenv("VANTREL_LOG");
    JNInstallLogSinks();
    vantrel::test::CapturedStderr console;
    qDebug("draft json parse success! (quiet line 1)");
    qInfo("login failed! (quiet line 2)");
    NvDebug() << "engine detail (quiet line 3)";
    qWarning("a warning the user may need (loud line 1)");
    NvError() << "an engine error (loud line 2)";
    const QByteArray shown = console.Take();
    EXPECT_FALSE(shown.contains("quiet line")) << shown.toStdString();
    EXPECT_TRUE(shown.contains("loud line 1")) << shown.toStdString();
    EXPECT_TRUE(shown.contains("loud line 2")) << shown.toStdString();
    for (const char* line : {"quiet line 1", "quiet line 2", "quiet line 3", "loud line 1", "loud line 2"})
        EXPECT_TRUE(LogFileGets(line)) << line << " is not in the log file";
}

TEST_F(LogSinksTest, VantrelLogDebugShowsEverythingOnTheConsole)
{
    qputenv("VANTREL_LOG", "debug");
    JNInstallLogSinks();
    vantrel::test::CapturedStderr console;
    qDebug("a detail for the developer (debug line 1)");
    NvDebug() << "engine detail (debug line 2)";
    const QByteArray shown = console.Take();
    EXPECT_TRUE(shown.contains("debug line 1")) << shown.toStdString();
    EXPECT_TRUE(shown.contains("debug line 2")) << shown.toStdString();
}
