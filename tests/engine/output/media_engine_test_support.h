#pragma once
// What the icon and waveform engine tests share: waiting with the GUI thread's events running, a
// named pipe that holds an engine's worker inside a file open until the test lets it go (so requests
// queue behind it deterministically), a waveform getter that records what it is told, and a writer
// of 16-bit PCM WAV files of known samples.

#include "engine/output/nv_waveform_engine.h"

#include <QCoreApplication>
#include <QFile>
#include <QString>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <fcntl.h>
#include <functional>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace vantrel::test::engines {

// One call a waveform getter heard: the peaks of a ready answer, or an empty one (start group -1).
struct SRecordedPeaks
{
    int64_t id = 0;
    int64_t samplesPerGroup = 0;
    int64_t startGroup = -1;
    bool empty = false;
    std::vector<float> left;
    std::vector<float> right;
};

// Records every answer, in order, on the GUI thread that delivers them.
class CRecordingWaveformGetter : public CNvWaveformGetter
{
public:
    using SPeaks = SRecordedPeaks;
    std::vector<SPeaks> calls;
    // Where the left peaks of the last answer lay: answers that share one result share their data.
    const float* lastLeftData = nullptr;
    void OnWaveformReady(int64_t id, int64_t samplesPerGroup, int64_t startGroup,
                         const CNvVector<float>& left, const CNvVector<float>& right) override
    {
        calls.push_back({id, samplesPerGroup, startGroup, false, std::vector<float>(left.begin(), left.end()),
                         std::vector<float>(right.begin(), right.end())});
        lastLeftData = left.constData();
    }
    void OnWaveformEmpty(int64_t id, int64_t samplesPerGroup) override
    {
        calls.push_back({id, samplesPerGroup, -1, true, {}, {}});
    }
    // The first answer to the request, or null.
    const SPeaks* Find(int64_t id) const
    {
        for (const SPeaks& p : calls)
            if (p.id == id)
                return &p;
        return nullptr;
    }
};

// Runs the GUI thread's events until the condition holds or the time is up; the condition's last value.
inline bool WaitWithEvents(const std::function<bool()>& condition, int timeoutMs = 60000)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (std::chrono::steady_clock::now() < deadline) {
        QCoreApplication::processEvents();
        if (condition())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    QCoreApplication::processEvents();
    return condition();
}

// A FIFO at a path of the test's choosing: a worker that opens it is held there (in the open, then in
// its first read) until Release, after which every open finds it empty (end of file at once), so the
// request on it fails quietly.
class CBlockingPath
{
public:
    explicit CBlockingPath(const QString& path) : m_path(path), m_name(QFile::encodeName(path))
    {
        ::unlink(m_name.constData());
        m_made = ::mkfifo(m_name.constData(), 0600) == 0;
    }
    ~CBlockingPath()
    {
        Release();
        m_stop = true;
        if (m_thread.joinable())
            m_thread.join();
        ::unlink(m_name.constData());
    }
    bool IsMade() const { return m_made; }
    const QString& Path() const { return m_path; }

    // Waits until a worker has the pipe open, and keeps it waiting for data: the worker then holds
    // its request for sure. False when no worker came in time.
    bool WaitUntilHeld(int timeoutMs = 30000)
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        while (m_fd < 0 && std::chrono::steady_clock::now() < deadline) {
            m_fd = ::open(m_name.constData(), O_WRONLY | O_NONBLOCK);
            if (m_fd < 0)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return m_fd >= 0;
    }

    // From now on every reader of the pipe sees it opened by a writer and closed again.
    void Release()
    {
        if (m_fd >= 0) {
            ::close(m_fd);
            m_fd = -1;
        }
        if (m_thread.joinable() || !m_made)
            return;
        m_thread = std::thread([this] {
            while (!m_stop) {
                const int fd = ::open(m_name.constData(), O_WRONLY | O_NONBLOCK);
                if (fd >= 0)
                    ::close(fd);
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
            }
        });
    }

private:
    QString m_path;
    QByteArray m_name;
    bool m_made = false;
    int m_fd = -1;
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

// Writes interleaved 16-bit samples as a PCM WAV file; false on failure.
inline bool WriteWav(const QString& path, int rate, int channels, const std::vector<int16_t>& samples)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    const uint32_t dataBytes = uint32_t(samples.size() * 2);
    auto u32 = [](uint32_t v) { return QByteArray(reinterpret_cast<const char*>(&v), 4); };
    auto u16 = [](uint16_t v) { return QByteArray(reinterpret_cast<const char*>(&v), 2); };
    QByteArray header;
    header += "RIFF" + u32(36 + dataBytes) + "WAVE";
    header += "fmt " + u32(16) + u16(1) + u16(uint16_t(channels)) + u32(uint32_t(rate)) +
              u32(uint32_t(rate * channels * 2)) + u16(uint16_t(channels * 2)) + u16(16);
    header += "data" + u32(dataBytes);
    if (file.write(header) != header.size())
        return false;
    const qint64 bytes = qint64(dataBytes);
    return file.write(reinterpret_cast<const char*>(samples.data()), bytes) == bytes;
}

// Interleaved samples of a deterministic noise with a slow swell, different on every channel.
inline std::vector<int16_t> KnownSamples(int64_t frames, int channels, uint32_t seed = 12345)
{
    std::vector<int16_t> samples(size_t(frames * channels));
    uint32_t state = seed;
    for (int64_t i = 0; i < frames; ++i) {
        const double swell = 0.2 + 0.8 * double((i / 700) % 9) / 8.0;
        for (int c = 0; c < channels; ++c) {
            state = state * 1664525u + 1013904223u;
            const double noise = double(int32_t(state >> 16) - 32768) / 32768.0;
            samples[size_t(i * channels + c)] =
                int16_t(noise * swell * (c % 2 ? 20000.0 : 30000.0) / (1 + c / 2));
        }
    }
    return samples;
}

} // namespace vantrel::test::engines
