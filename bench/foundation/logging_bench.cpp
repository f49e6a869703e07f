// What one log line costs the thread that logs it: a line flagged for the log file (time format,
// string build, locked append to the writer's queue, stderr write) and a line the level filter
// drops. stderr goes to /dev/null for the run so the terminal does not set the pace.

#include "engine/foundation/nv_log.h"
#include "engine/foundation/nv_log_file_writer.h"

#include "bench/bench_support.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

namespace {

void BM_LineToLogFile(benchmark::State& state)
{
    QTemporaryDir home;
    qputenv("XDG_DATA_HOME", home.path().toUtf8());
    QCoreApplication::setOrganizationName(QStringLiteral("Orlan"));
    QCoreApplication::setApplicationName(QStringLiteral("VantrelBench"));
    QuietStderr quiet;
    int64_t lines = 0;
    for (auto _ : state) {
        CNvLogContext(true).Error() << "Failed to open media file " << int(lines) << " due to a test";
        ++lines;
    }
    CNvLogFileWriter::Instance()->Stop(); // everything queued reaches the file
    const QStringList files = QDir(home.path() + QStringLiteral("/Orlan/VantrelBench/log"))
                                  .entryList({QStringLiteral("*.log")}, QDir::Files);
    int64_t written = 0;
    for (const QString& name : files) {
        QFile file(home.path() + QStringLiteral("/Orlan/VantrelBench/log/") + name);
        if (file.open(QIODevice::ReadOnly))
            written += file.readAll().count('\n');
    }
    if (written != lines)
        state.SkipWithError("lines were lost on their way to the log file");
    state.SetItemsProcessed(lines);
}
// Stops the process's writer when done, so it must be the only file-logging benchmark.
BENCHMARK(BM_LineToLogFile)->Iterations(200000);

void BM_FilteredOutLine(benchmark::State& state)
{
    const int32_t saved = NvLogLevel();
    NvSetLogLevel(1); // errors only
    QuietStderr quiet;
    for (auto _ : state)
        NvDebug() << "Decoded frame " << 42 << " at " << 1.5;
    NvSetLogLevel(saved);
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_FilteredOutLine);

void BM_FilteredOutPrintfLine(benchmark::State& state)
{
    const int32_t saved = NvLogLevel();
    NvSetLogLevel(1);
    for (auto _ : state)
        NvDebugF("Decoded frame %d at %f", 42, 1.5);
    NvSetLogLevel(saved);
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_FilteredOutPrintfLine);

} // namespace
