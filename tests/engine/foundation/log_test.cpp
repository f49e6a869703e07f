/*
 * Checks logging from the level filter down to the day's file. Messages built as streams or by
 * printf formats pass the global level and are compared as text captured from stderr. The file
 * writer is driven directly, with its folder, clock and intervals set through options, so that
 * queueing, flushing, the change of day, retries and shutdown can be provoked one at a time. The
 * last two tests work as a pair: a child process logs through its own writer and exits, and the
 * parent reads the file it left. Since the level is shared by the whole process, tests that change
 * it restore it through a guard.
 */
#include "engine/foundation/nv_log.h"
#include "engine/foundation/nv_log_file_writer.h"
#include "engine/foundation/nv_path.h"
#include "tests/support/capture_stderr.h"
#include "tests/support/test_environment.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <atomic>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <chrono>
#include <functional>
#include <thread>
#include <vector>

using vantrel::test::CapturedStderr;

namespace {

// Restores the global level after a test changes it.
class LevelGuard
{
public:
    // The old level is read in the initializer list, before the body overwrites it.
    explicit LevelGuard(int level) : m_saved(NvLogLevel()) { NvSetLogLevel(level); }
    ~LevelGuard() { NvSetLogLevel(m_saved); }

private:
    int m_saved;
};

// Polls every 10 ms on a clock that does not jump with the system time. The last call after the
// deadline catches a condition that became true during the final sleep.
bool WaitFor(const std::function<bool()>& condition, int timeoutMs = 10000)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (std::chrono::steady_clock::now() < deadline) {
        if (condition())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return condition();
}

// A file that cannot be opened reads as empty, so callers can poll for content before the writer
// has created it.
QByteArray ReadAll(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

std::time_t LocalTime(int year, int month, int day, int hour, int minute, int second)
{
    // The year counts from 1900 and the month from 0, so March 2026 is 126 and 2. A daylight
    // saving flag of -1 lets mktime work out whether it applies on that date.
    std::tm t{};
    t.tm_year = year - 1900;
    t.tm_mon = month - 1;
    t.tm_mday = day;
    t.tm_hour = hour;
    t.tm_min = minute;
    t.tm_sec = second;
    t.tm_isdst = -1;
    return std::mktime(&t);
}

} // namespace

TEST(LogLevelFilter, PassesByGlobalAndMessageLevel)
{
    // Errors pass from level 1, warnings from 2 and debug lines from 3. Values beyond the range
    // behave like its ends: 7 like 3, and -1 like 0.
    struct Row
    {
        int global;
        bool debug, warning, error;
    } rows[] = {
        {0, false, false, false}, {1, false, false, true}, {2, false, true, true},
        {3, true, true, true},    {7, true, true, true},   {-1, false, false, false},
    };
    for (const Row& row : rows) {
        LevelGuard guard(row.global);
        EXPECT_EQ(NvLogLevelPasses(NV_LOG_DEBUG), row.debug) << "global " << row.global;
        EXPECT_EQ(NvLogLevelPasses(NV_LOG_WARNING), row.warning) << "global " << row.global;
        EXPECT_EQ(NvLogLevelPasses(NV_LOG_ERROR), row.error) << "global " << row.global;
    }
}

TEST(LogLevelFilter, FilteredLinesNeverReachTheDebuggerOutput)
{
    LevelGuard guard(1);
    CapturedStderr captured;
    // The stream and printf forms are both tried, since each has to apply the filter.
    NvWarning() << "a warning";
    NvWarningF("a printf warning %d", 1);
    NvError() << "an error";
    const QByteArray out = captured.Take();
    EXPECT_FALSE(out.contains("warning"));
    EXPECT_EQ(out, QByteArray("an error\n"));
}

TEST(LogStream, AppendsPiecesWithoutSeparators)
{
    CapturedStderr captured;
    NvDebug() << "a" << 5 << 1.5;
    // The null text adds nothing, and offset 2 with length 3 takes "cde" out of "abcdef". The
    // numbers go past 32 bits or reach the top of their type, so a narrowing conversion would
    // show; the double is printed with six significant digits.
    NvDebug().AppendUtf8("u").AppendUtf8(nullptr).AppendChar('c').AppendUInt(4000000000u).AppendLong(-7)
        .AppendInt64(-9000000000LL).AppendUInt64(18446744073709551615ULL)
        .AppendStringRef(QStringLiteral("abcdef"), 2, 3).AppendByteArray(QByteArray("\xE4\xB8\xAD")) // U+4E2D
        .AppendDouble(1234567.0);
    EXPECT_EQ(captured.Take(), QByteArray("a51.5\n"
                                          "uc4000000000-7-900000000018446744073709551615cde\xE4\xB8\xAD"
                                          "1.23457e+06\n"));
}

TEST(LogStream, CopiesEmitOnceWhenTheLastHolderReleases)
{
    CapturedStderr captured;
    {
        CNvLogStream first = NvError();
        first << "shared ";
        {
            // The copy shares the text with the first stream. Its end at the closing brace leaves
            // one holder, so nothing may be printed yet.
            CNvLogStream second = first;
            second << "text";
        }
        EXPECT_TRUE(captured.Take().isEmpty()) << "emitted before the last holder let go";
        CNvLogStream third = NvError();
        third = first; // the replaced stream (empty) is emitted now, the shared one later
    }
    EXPECT_EQ(captured.Take(), QByteArray("\nshared text\n"));
}

TEST(LogPrintf, LongMessagesAreCutTo1023Bytes)
{
    CapturedStderr captured;
    const std::string longText(2000, 'x');
    NvErrorF("%s", longText.c_str());
    const QByteArray out = captured.Take();
    ASSERT_TRUE(out.endsWith('\n'));
    // The newline is added after the cut and does not count towards the limit: 2000 bytes in, 1024
    // out.
    EXPECT_EQ(out.size() - 1, 1023);
    EXPECT_EQ(out.left(1023), QByteArray(1023, 'x'));
}

TEST(LogContext, SourceInformationPrefixesTheText)
{
    CapturedStderr captured;
    CNvLogContext(false, "reader.cpp", 42, "Open").Error() << "Failed to open";
    CNvLogContext(false, "reader.cpp", 7, "Seek").WarningF("bad time %d", -1);
    EXPECT_EQ(captured.Take(), QByteArray("reader.cpp(42), Open: Failed to open\n"
                                          "reader.cpp(7), Seek: bad time -1\n"));
}

TEST(LogFileWriter, LinesFromEightThreadsAllReachTheFileAtStop)
{
    const QString folder = vantrel::test::MakeTempDir(QStringLiteral("log8"));
    CNvLogFileWriter::SOptions options;
    options.folder = folder;
    auto writer = std::make_unique<CNvLogFileWriter>(options);
    constexpr int kThreads = 8, kLines = 2000;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&writer, t] {
            // The pointer handed over is valid only until the end of this statement, while the
            // line is written to the file later by another thread.
            for (int k = 0; k < kLines; ++k)
                writer->Enqueue(QByteArray("thread " + QByteArray::number(t) + " line " + QByteArray::number(k))
                                    .constData());
        });
    // Joining first makes sure that all 16000 lines are queued before the writer is told to stop.
    for (auto& thread : threads)
        thread.join();
    writer->Stop(); // must write out everything still queued

    const QStringList files = QDir(folder).entryList({QStringLiteral("korvelsdklog(*).log")}, QDir::Files);
    ASSERT_EQ(files.size(), 1);
    const QList<QByteArray> lines = ReadAll(folder + QLatin1Char('/') + files.first()).split('\n');
    ASSERT_EQ(lines.size(), kThreads * kLines + 1); // the last split piece is empty
    // The line number expected next from each thread. Lines of different threads may mix freely,
    // but those of one thread must keep their order.
    std::vector<int> next(kThreads, 0);
    const QRegularExpression form(QStringLiteral(R"(^\[\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\] thread (\d) line (\d+)$)"));
    for (int k = 0; k < kThreads * kLines; ++k) {
        const auto match = form.match(QString::fromUtf8(lines[k]));
        ASSERT_TRUE(match.hasMatch()) << lines[k].constData();
        const int t = match.captured(1).toInt();
        EXPECT_EQ(match.captured(2).toInt(), next[t]++) << "thread " << t << " out of order";
    }
}

// A line waits in the file's buffer for the flush interval; a shorter interval set on a waiting
// writer flushes it without waiting out the old one.
TEST(LogFileWriter, AShorterFlushIntervalTakesEffectOnAWaitingWriter)
{
    const QString folder = vantrel::test::MakeTempDir(QStringLiteral("logflush"));
    CNvLogFileWriter::SOptions options;
    options.folder = folder;
    // An hour, so that no timed flush can happen during the test unless the new interval takes
    // effect.
    options.flushIntervalMs = 3600000;
    options.clock = [] { return LocalTime(2026, 3, 10, 12, 0, 0); };
    CNvLogFileWriter writer(options);
    EXPECT_EQ(writer.FlushInterval(), 3600000);
    writer.Enqueue("buffered");
    const QString file = folder + QStringLiteral("/korvelsdklog(2026-03-10).log");
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_FALSE(ReadAll(file).contains("buffered")) << "written before the interval";
    // The change has to wake the waiting thread. If it only counted from the next wait on, the ten
    // seconds of polling below would run out first.
    writer.SetFlushInterval(20);
    EXPECT_EQ(writer.FlushInterval(), 20);
    EXPECT_TRUE(WaitFor([&] { return ReadAll(file).contains("buffered"); }));
}

TEST(LogFileWriter, ANewDayGoesToANewFileAfterTheFlushCheck)
{
    const QString folder = vantrel::test::MakeTempDir(QStringLiteral("logday"));
    // Atomic because the writer's thread may read the clock while the test moves it past midnight.
    std::atomic<std::time_t> now{LocalTime(2026, 3, 10, 23, 59, 58)};
    CNvLogFileWriter::SOptions options;
    options.folder = folder;
    options.clock = [&now] { return now.load(); };
    options.flushIntervalMs = 30;
    CNvLogFileWriter writer(options);

    const QString day1 = folder + QStringLiteral("/korvelsdklog(2026-03-10).log");
    const QString day2 = folder + QStringLiteral("/korvelsdklog(2026-03-11).log");
    writer.Enqueue("before midnight");
    ASSERT_TRUE(WaitFor([&] { return ReadAll(day1).contains("before midnight"); }));
    EXPECT_EQ(ReadAll(day1), QByteArray("[2026-03-10 23:59:58] before midnight\n"));

    now = LocalTime(2026, 3, 11, 0, 0, 3);
    std::this_thread::sleep_for(std::chrono::milliseconds(300)); // a few idle flush checks
    writer.Enqueue("after midnight");
    // Stopping writes out the second line, so both files can be compared at once without polling.
    writer.Stop();
    EXPECT_EQ(ReadAll(day1), QByteArray("[2026-03-10 23:59:58] before midnight\n"));
    EXPECT_EQ(ReadAll(day2), QByteArray("[2026-03-11 00:00:03] after midnight\n"));
}

TEST(LogFileWriter, AnUnopenableFolderIsRetriedAtMostOncePerRetryInterval)
{
    const QString base = vantrel::test::MakeTempDir(QStringLiteral("logfail"));
    // A plain file stands where a parent folder is needed, so creating the log folder fails
    // whatever rights the user has.
    QFile blocker(base + QStringLiteral("/not-a-folder"));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();

    for (int retryMs : {600000, 0}) {
        CapturedStderr captured;
        CNvLogFileWriter::SOptions options;
        options.folder = base + QStringLiteral("/not-a-folder/log");
        options.retryIntervalMs = retryMs;
        CNvLogFileWriter writer(options);
        writer.Enqueue("first");
        // Taking the captured text also empties it, so the count below covers only failures after
        // this first one.
        ASSERT_TRUE(WaitFor([&] { return captured.Take().contains("Failed to create log file: "); }));
        writer.Enqueue("second");
        // The pause keeps the two lines apart, giving the writer a separate occasion to retry for
        // each.
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        writer.Enqueue("third");
        writer.Stop();
        const int failures = captured.Take().count("Failed to create log file: ");
        if (retryMs > 0)
            EXPECT_EQ(failures, 0) << "retried before the interval passed";
        else
            EXPECT_GE(failures, 1) << "never retried";
    }
}

// The system call a thread of this process is blocked in ("202" for futex, "1" for write on
// x86-64), read from /proc; empty while it runs.
QByteArray BlockedSyscall(long tid)
{
    QFile file(QStringLiteral("/proc/self/task/%1/syscall").arg(tid));
    if (!file.open(QIODevice::ReadOnly))
        return QByteArray();
    const QByteArray text = file.readAll();
    // The call's number comes before its arguments, so the part up to the first space can be
    // compared with the system's constants printed in decimal.
    return text.left(text.indexOf(' '));
}

TEST(LogFileWriter, ALineQueuedWhileTheThreadEndsIsStillWritten)
{
    // The day's file is a named pipe whose buffer is full, so the writer's thread stays inside its
    // final close (which flushes) while another thread queues a line: that line arrives exactly as
    // the thread ends and must not be left in a queue nobody reads any more.
    const QString folder = vantrel::test::MakeTempDir(QStringLiteral("logend"));
    const std::time_t fixed = LocalTime(2026, 5, 4, 12, 0, 0);
    const QByteArray path = QFile::encodeName(folder + QStringLiteral("/korvelsdklog(2026-05-04).log"));
    ASSERT_EQ(::mkfifo(path.constData(), 0600), 0);
    // The read end must be open first: a non-blocking open for writing fails on a pipe without a
    // reader. It also stays open so that the writer's own open does not block.
    const int reader = ::open(path.constData(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    const int filler = ::open(path.constData(), O_WRONLY | O_NONBLOCK);
    ASSERT_GE(filler, 0);
    const QByteArray block(4096, 'x');
    while (::write(filler, block.constData(), size_t(block.size())) > 0) {
    }
    // Shows that the loop ended because the pipe is full and not through some other error.
    ASSERT_EQ(errno, EAGAIN);
    ::close(filler);

    const long mainTid = ::syscall(SYS_gettid);
    std::atomic<long> writerTid{0};
    std::atomic<long> lateTid{0};
    CNvLogFileWriter::SOptions options;
    options.folder = folder;
    options.flushIntervalMs = 600000; // no timed flush: the first line stays in the file's buffer
    // The clock doubles as a probe: a thread that asks for the time and is neither the main nor
    // the late one is taken for the writer's.
    options.clock = [&] {
        const long tid = ::syscall(SYS_gettid);
        if (tid != mainTid && tid != lateTid.load())
            writerTid.store(tid);
        return fixed;
    };
    CNvLogFileWriter writer(options);
    const QByteArray futex = QByteArray::number(SYS_futex);
    const QByteArray write = QByteArray::number(SYS_write);

    writer.Enqueue("first line");
    // Waiting on a futex after having asked for the time means the writer is idle, with the first
    // line still in its buffer.
    ASSERT_TRUE(WaitFor([&] { return writerTid.load() != 0 && BlockedSyscall(writerTid) == futex; }));

    // Stop cannot return while the pipe is full, so it needs its own thread; this one has to stay
    // free to empty the pipe.
    std::thread stopper([&] { writer.Stop(); });
    ASSERT_TRUE(WaitFor([&] { return BlockedSyscall(writerTid) == write; })) << "not blocked in the close";

    std::thread late([&] {
        // Stored before queueing, so that a clock call made on this thread is not mistaken for the
        // writer's.
        lateTid.store(::syscall(SYS_gettid));
        writer.Enqueue("late line");
    });
    // The pipe may be drained only once the late thread is blocked too; draining earlier would let
    // the writer finish and miss the overlap being tested.
    ASSERT_TRUE(WaitFor([&] { return lateTid.load() != 0 && BlockedSyscall(lateTid) == futex; }));

    QByteArray received;
    char buffer[65536];
    const auto drain = [&] {
        ssize_t n;
        // Ends at zero or at an error, which is what a non-blocking read gives on an empty pipe.
        while ((n = ::read(reader, buffer, sizeof buffer)) > 0)
            received.append(buffer, int(n));
    };
    // Makes room, so the blocked close can go on and both threads can finish. The second drain,
    // after the joins, collects what was written meanwhile.
    drain();
    stopper.join();
    late.join();
    drain();
    ::close(reader);
    EXPECT_TRUE(received.contains("[2026-05-04 12:00:00] first line\n"));
    EXPECT_TRUE(received.contains("[2026-05-04 12:00:00] late line\n")) << "the late line was lost";
}

// Run as a child process by the next test: logs through the process's own writer and exits, so
// the lines must reach the file through the writer's shutdown, including one logged during exit.
TEST(LogChild, DISABLED_LogsThroughTheProcessWriterAndExits)
{
    struct ExitLogger
    {
        ~ExitLogger() { CNvLogContext(true).Error() << "logged while exiting"; }
    };
    // Statics are destroyed in reverse order of construction, so this has to stay ahead of the
    // first flagged line below.
    static ExitLogger exitLogger; // destroyed after the writer has stopped at exit
    NvSetLogLevel(qEnvironmentVariableIntValue("VANTREL_LOG_CHILD_LEVEL"));
    CNvLogContext(true).Warning() << "flagged warning";
    CNvLogContext(true).Error() << "flagged error";
    // The parent's pattern has no place for this line, so it would fail if the line reached the
    // file.
    NvError() << "not flagged";
    CNvLogContext(true, "child.cpp", 12, "Run").ErrorF("with source %s", "info");
}

TEST(LogFile, FlaggedLinesReachTheDaysFileThroughTheProcessWriter)
{
    struct Case
    {
        int level;
        bool expectWarning;
    } cases[] = {{3, true}, {1, false}};
    for (const Case& c : cases) {
        // A fresh home for each case keeps the log of one run out of the next, which is why
        // exactly one file is expected.
        const QString home = vantrel::test::MakeTempDir(QStringLiteral("logchild"));
        QProcess child;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("VANTREL_TEST_HOME"), home);
        env.insert(QStringLiteral("VANTREL_LOG_CHILD_LEVEL"), QString::number(c.level));
        child.setProcessEnvironment(env);
        // Runs this same executable again. The child test is disabled to keep it out of ordinary
        // runs, so it needs both the filter and the switch that allows disabled tests.
        child.start(vantrel::test::SelfExecutablePath(),
                    {QStringLiteral("--gtest_also_run_disabled_tests"),
                     QStringLiteral("--gtest_filter=LogChild.DISABLED_LogsThroughTheProcessWriterAndExits")});
        ASSERT_TRUE(child.waitForFinished(60000));
        ASSERT_EQ(child.exitCode(), 0) << child.readAllStandardError().constData();

        const QString folder = home + QStringLiteral("/data/Orlan/Vantrel/log");
        const QStringList files = QDir(folder).entryList({QStringLiteral("korvelsdklog(*).log")}, QDir::Files);
        ASSERT_EQ(files.size(), 1) << folder.toStdString();
        const QString text = QString::fromUtf8(ReadAll(folder + QLatin1Char('/') + files.first()));
        const QString stamp = QStringLiteral(R"(\[\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\] )");
        QString expected = QStringLiteral("^");
        if (c.expectWarning)
            expected += stamp + QStringLiteral("flagged warning\n");
        // The pattern is anchored at both ends, so an extra, missing or reordered line fails the
        // match. At level 1 it starts directly with the error.
        expected += stamp + QStringLiteral("flagged error\n") + stamp +
                    QStringLiteral(R"(child\.cpp\(12\), Run: with source info\n)") + stamp +
                    QStringLiteral("logged while exiting\n$");
        EXPECT_TRUE(QRegularExpression(expected).match(text).hasMatch()) << text.toStdString();
    }
}
