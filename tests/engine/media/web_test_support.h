#pragma once
// Shared pieces of the web media tests: the web reader manager needs the GUI thread's event loop to
// run while readers wait on worker threads, so tests run the reader code on a worker and spin the
// main thread's loop until it is done.

#include "engine/media/web/nv_web_reader_manager.h"
#include "tests/support/http_test_server.h"
#include "tests/support/test_environment.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QStringList>

#include <atomic>
#include <functional>
#include <memory>
#include <thread>

namespace vantrel::test {

// Processes the main thread's events until the predicate holds; false when it still does not after a
// guard of a minute (a hang in the code under test, never a timing expectation).
inline bool SpinUntil(const std::function<bool()>& done, int guardMs = 60000)
{
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
        if (timer.elapsed() > guardMs)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// Spins the main thread for a while (to let replies arrive that must change nothing).
inline void SpinFor(int ms)
{
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < ms) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

// Runs the work on a worker thread while the main thread serves events. When the guard expires the
// manager's waits are broken so the worker can end, and the test fails.
template <typename T>
T RunOnWorker(CNvWebReaderManager* manager, const std::function<T()>& work)
{
    std::atomic<bool> finished{false};
    T result{};
    std::thread worker([&] {
        result = work();
        finished.store(true);
    });
    const bool done = SpinUntil([&] { return finished.load(); });
    if (!done) {
        ADD_FAILURE() << "the worker did not finish";
        if (manager)
            manager->SetAbortAllWaits(true);
        SpinUntil([&] { return finished.load(); }, 600000);
    }
    worker.join();
    return result;
}

// Settings with bounds small enough for tests; the cache below the test home.
inline CNvWebReaderManager::SSettings FastWebSettings()
{
    CNvWebReaderManager::SSettings settings;
    settings.cacheRoot = MakeTempDir(QStringLiteral("webcache")) + QStringLiteral("/webasset");
    settings.retryDelayMs = 20;
    settings.maxRetries = 2;
    settings.transferTimeoutMs = 3000;
    return settings;
}

// A web AV playlist in a new folder: the header lines (without "#EXTM3U"), the host and one slice
// line per entry with its duration in seconds. Returns the playlist's path.
struct SWebSliceLine
{
    QString line;
    double seconds;
};
inline QString WriteWebPlaylist(const QStringList& header, const QString& host, const QString& assetId,
                                const QList<SWebSliceLine>& slices, const QString& name = "asset.m3u8")
{
    QByteArray text = "#EXTM3U\n";
    for (const QString& line : header)
        text += line.toUtf8() + '\n';
    text += "#EXT-X-KORVEL-HOST:" + host.toUtf8() + '\n';
    text += "#EXT-X-KORVEL-ASSETUUID:" + assetId.toUtf8() + '\n';
    for (const SWebSliceLine& slice : slices) {
        text += "#EXTINF:" + QByteArray::number(slice.seconds, 'f', 6) + ",\n";
        text += slice.line.toUtf8() + '\n';
    }
    const QString path = MakeTempDir(QStringLiteral("playlist")) + QLatin1Char('/') + name;
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(text) != text.size())
        return {};
    return path;
}

} // namespace vantrel::test
