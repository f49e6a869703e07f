/*
 * Writes time-stamped lines to one log file per local day. Callers stamp a line and queue it under
 * the mutex; a background thread swaps the whole queue out and writes the batch unlocked, so
 * callers do not wait for its disk work. The thread also flushes the file and closes it once the
 * day has changed, and the next batch opens a new one. Stopping drains the queue and ends the
 * thread, after which callers write under the mutex themselves.
 */
#include "engine/foundation/nv_log_file_writer.h"

#include "engine/foundation/nv_log.h"
#include "engine/foundation/nv_path.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>

#include <QFile>

namespace {

int64_t MonotonicNs()
{
    // The steady clock ignores changes to the system time, so these cannot stretch or shorten the
    // retry wait.
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

bool SameDay(const std::tm& a, const std::tm& b)
{
    return a.tm_year == b.tm_year && a.tm_mon == b.tm_mon && a.tm_mday == b.tm_mday;
}

CNvLogFileWriter* g_instance = nullptr;

void StopInstanceAtExit()
{
    if (g_instance)
        g_instance->Stop();
}

} // namespace

CNvLogFileWriter* CNvLogFileWriter::Instance()
{
    static std::once_flag once;
    std::call_once(once, [] {
        g_instance = new CNvLogFileWriter(SOptions());
        // Exit handlers and static destructors run in reverse order of registration, so statics
        // built before the first use are destroyed after this stop, and their lines take the
        // direct path in Enqueue.
        std::atexit(StopInstanceAtExit);
    });
    return g_instance;
}

CNvLogFileWriter::CNvLogFileWriter(SOptions options) : m_options(std::move(options))
{
    if (!m_options.clock)
        m_options.clock = [] { return std::time(nullptr); };
    // Started last, because Run uses the options, mutex and queue at once.
    m_thread = std::thread([this] { Run(); });
}

CNvLogFileWriter::~CNvLogFileWriter()
{
    Stop();
    if (m_file)
        std::fclose(m_file);
}

void CNvLogFileWriter::Stop()
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_stop)
            return;
        // Set under the mutex so that the thread cannot miss it between testing the flag and
        // starting to wait.
        m_stop = true;
    }
    m_wake.notify_one();
    // Joined without the mutex, which Run needs in order to finish.
    if (m_thread.joinable())
        m_thread.join();
    std::lock_guard<std::mutex> lock(m_mutex);
    m_stopped = true;
}

std::tm CNvLogFileWriter::LocalNow() const
{
    const std::time_t now = m_options.clock();
    std::tm local{};
    // localtime_r fills a local struct, as several threads may stamp lines at the same time.
    localtime_r(&now, &local);
    return local;
}

void CNvLogFileWriter::Enqueue(const char* text)
{
    if (!text || !*text)
        return;
    // The stamp is the time of the call, not of the write; it is taken before the lock, so lines
    // of different threads may be queued slightly out of stamp order.
    const std::tm now = LocalNow();
    char stamp[32];
    const size_t stampLength = std::strftime(stamp, sizeof stamp, "[%Y-%m-%d %H:%M:%S] ", &now);
    const size_t textLength = std::strlen(text);
    CNvByteArray line;
    line.reserve(int(stampLength + textLength));
    line.append(stamp, int(stampLength));
    line.append(text, int(textLength));

    std::unique_lock<std::mutex> lock(m_mutex);
    if (m_stopped) {
        // The thread has ended (process exit): write on the caller's thread, under the mutex.
        if (!m_file || !SameDay(m_fileDate, now)) {
            if (m_file)
                std::fclose(m_file);
            m_file = nullptr;
            OpenLogFile();
        }
        if (m_file) {
            WriteLines({line});
            // No thread is left to flush later, so each direct line is flushed at once.
            std::fflush(m_file);
        }
        return;
    }
    // One wake-up per batch is enough: the thread does not wait while the queue holds lines.
    const bool wasEmpty = m_queue.empty();
    m_queue.push_back(std::move(line));
    lock.unlock();
    if (wasEmpty)
        m_wake.notify_one();
}

CNvString CNvLogFileWriter::LogFilePath(const std::tm& date) const
{
    CNvString folder = m_options.folder.isEmpty() ? NvGetWritableLocation(4) + QStringLiteral("/log/")
                                                  : m_options.folder;
    if (!folder.endsWith(QLatin1Char('/')))
        folder += QLatin1Char('/');
    NvMakePath(folder);
    char day[16];
    std::strftime(day, sizeof day, "%Y-%m-%d", &date);
    // Passing both values in one arg call keeps a "%2" inside the log name from being replaced.
    return folder + QStringLiteral("%1(%2).log").arg(m_options.logName, QString::fromLatin1(day));
}

bool CNvLogFileWriter::OpenLogFile()
{
    // Widened before multiplying: 30000 ms is 30,000,000,000 ns, too large for 32 bits.
    if (m_openFailed && MonotonicNs() - m_openFailedAtNs < int64_t(m_options.retryIntervalMs) * 1000000)
        return false;
    const std::tm today = LocalNow();
    const CNvString path = LogFilePath(today);
    // Append mode lets a restart on the same day continue the existing file.
    m_file = std::fopen(QFile::encodeName(path).constData(), "a");
    if (m_file) {
        m_fileDate = today;
        m_openFailed = false;
        return true;
    }
    m_openFailed = true;
    m_openFailedAtNs = MonotonicNs();
    // Straight to the debugger output: this line must never come back to the file it failed to open.
    const CNvByteArray message = "Failed to create log file: " + path.toUtf8();
    NvLogWrite(message.constData(), NV_LOG_ERROR, false);
    return false;
}

void CNvLogFileWriter::WriteLines(const std::deque<CNvByteArray>& lines)
{
    for (const CNvByteArray& line : lines) {
        std::fwrite(line.constData(), 1, size_t(line.size()), m_file);
        std::fputc('\n', m_file);
    }
}

void CNvLogFileWriter::SetFlushInterval(int milliseconds)
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // At least 1 ms, since a zero wait would make Run spin.
        m_options.flushIntervalMs = std::max(milliseconds, 1);
    }
    // Ends the current wait, so Run reads the new interval on its next pass.
    m_wake.notify_one();
}

int CNvLogFileWriter::FlushInterval() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_options.flushIntervalMs;
}

void CNvLogFileWriter::Run()
{
    auto lastFlush = std::chrono::steady_clock::now();
    std::deque<CNvByteArray> taken;

    std::unique_lock<std::mutex> lock(m_mutex);
    for (;;) {
        const auto flushInterval = std::chrono::milliseconds(m_options.flushIntervalMs);
        bool timedOut = false;
        // A wake-up without lines is harmless: the pass finds nothing to write and waits again.
        if (m_queue.empty() && !m_stop)
            timedOut = m_wake.wait_for(lock, flushInterval) == std::cv_status::timeout;
        const bool stopping = m_stop;
        taken.swap(m_queue);
        lock.unlock();

        const auto now = std::chrono::steady_clock::now();
        // Flushes after a quiet interval, or once the interval has passed under steady traffic.
        // The day is compared only here, so lines after midnight join the old file until the next
        // flush.
        if (m_file && (timedOut || now - lastFlush >= flushInterval)) {
            std::fflush(m_file);
            if (!SameDay(m_fileDate, LocalNow())) {
                std::fclose(m_file);
                m_file = nullptr;
            }
            lastFlush = now;
        }

        if (!taken.empty()) {
            if (!m_file && OpenLogFile())
                lastFlush = std::chrono::steady_clock::now();
            if (m_file)
                WriteLines(taken);
            // If no file could be opened, the batch is dropped, which keeps memory bounded during
            // the retry wait.
            taken.clear();
        }

        lock.lock();
        // Leave only once everything queued before the stop has been written.
        if (stopping && m_queue.empty())
            break;
    }
    if (m_file) {
        // Closing also flushes; the null pointer makes a later direct write reopen the file.
        std::fclose(m_file);
        m_file = nullptr;
    }
    // Still under the mutex: a line queued from now on would wait for a thread that is gone, so
    // Enqueue must write it directly from here on.
    m_stopped = true;
}
