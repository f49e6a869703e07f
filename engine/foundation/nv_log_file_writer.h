#pragma once
// The daily log file. Callers only queue lines; a background thread batches them into
// "<log folder>/<log name>(<YYYY-MM-DD>).log", flushing when idle or every flush interval.

#include "engine/foundation/nv_types.h"

#include <condition_variable>
#include <cstdio>
#include <ctime>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

class CNvLogFileWriter
{
public:
    struct SOptions
    {
        CNvString logName = QStringLiteral("korvelsdklog");
        // The folder that holds the files; empty means "<application data folder>/log/".
        CNvString folder;
        // Seconds since the epoch; the local calendar date of this picks the day's file.
        std::function<std::time_t()> clock;
        int flushIntervalMs = 10000;
        int retryIntervalMs = 30000;
    };

    // The process's writer, created (and its thread started) on first use. It is never destroyed:
    // at process exit its thread writes out everything queued and stops, and lines logged after
    // that are written directly by the logging thread, so no line and no exiting thread is lost.
    static CNvLogFileWriter* Instance();

    explicit CNvLogFileWriter(SOptions options);
    ~CNvLogFileWriter();
    CNvLogFileWriter(const CNvLogFileWriter&) = delete;
    CNvLogFileWriter& operator=(const CNvLogFileWriter&) = delete;

    // Queues "[YYYY-MM-DD HH:MM:SS] text". Empty text is ignored.
    void Enqueue(const char* text);
    // Writes out every queued line, closes the file and ends the thread. Idempotent.
    void Stop();

    CNvString LogFilePath(const std::tm& date) const;

    // The longest a written line waits in the file's buffer (the options' interval until set). Takes
    // effect at once, also for a writer that is waiting.
    void SetFlushInterval(int milliseconds);
    int FlushInterval() const;

private:
    void Run();
    bool OpenLogFile();
    void WriteLines(const std::deque<CNvByteArray>& lines);
    std::tm LocalNow() const;

    SOptions m_options;
    std::FILE* m_file = nullptr;        // writer thread only (or the logging thread after Stop)
    std::tm m_fileDate{};               // the date of the open file
    bool m_openFailed = false;
    int64_t m_openFailedAtNs = 0;       // monotonic

    mutable std::mutex m_mutex;
    std::condition_variable m_wake;
    bool m_stop = false;
    bool m_stopped = false;             // the thread has ended: Enqueue writes directly
    std::deque<CNvByteArray> m_queue;
    std::thread m_thread;
};
