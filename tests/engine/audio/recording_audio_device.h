#pragma once
// An audio output device for tests: the silent device (real timing on a clock the test may move by
// hand), recording every write with the clock and the bytes the device still held, and its factory
// (optionally making devices that refuse to open).

#include "engine/audio/nv_audio_output.h"
#include "engine/audio/silent_audio_device.h"
#include "engine/foundation/nv_result.h"

#include <atomic>
#include <cstdint>
#include <mutex>
#include <vector>

namespace vantrel::test {

// A monotonic clock the test moves by hand, shared with the output and device threads.
struct STestClock
{
    std::atomic<int64_t> now{5000000000};
    NvAudioDeviceClock Function()
    {
        return [this] { return now.load(); };
    }
    void AdvanceMs(int64_t ms) { now += ms * 1000000; }
    int64_t Ms() const { return now.load() / 1000000; }
};

struct SWrite
{
    int64_t clockMs;     // test clock when the bytes were handed over
    int64_t queuedBytes; // what the device held before them
    int64_t bytes;       // what it took
    bool silent;
    int64_t firstSample; // first 16-bit sample of the write
    std::vector<int16_t> samples;
};

// The silent device, recording what it is given.
class CRecordingDevice : public CNvSilentAudioOutput
{
public:
    CRecordingDevice(const SNvAudioOutputFormat& format, NvAudioDeviceClock clock, std::mutex* mutex,
                     std::vector<SWrite>* writes, bool failOpen)
        : CNvSilentAudioOutput(format, clock), m_clock(clock), m_mutex(mutex), m_writes(writes),
          m_failOpen(failOpen)
    {
    }
    bool Open() override { return !m_failOpen && CNvSilentAudioOutput::Open(); }
    int64_t Write(const void* bytes, int64_t length) override
    {
        const int64_t queued = GetQueuedBytes();
        const int64_t n = CNvSilentAudioOutput::Write(bytes, length);
        if (n > 0) {
            SWrite w{m_clock() / 1000000, queued, n, true, 0, {}};
            const auto* s = static_cast<const int16_t*>(bytes);
            w.samples.assign(s, s + n / 2);
            for (int16_t v : w.samples)
                if (v != 0)
                    w.silent = false;
            w.firstSample = w.samples.empty() ? 0 : w.samples[0];
            std::lock_guard<std::mutex> lock(*m_mutex);
            m_writes->push_back(std::move(w));
        }
        return n;
    }

private:
    NvAudioDeviceClock m_clock;
    std::mutex* m_mutex;
    std::vector<SWrite>* m_writes;
    bool m_failOpen;
};

class CRecordingFactory : public CNvLightUnknown, public INvAudioOutputFactory
{
public:
    NV_DECLARE_IUNKNOWN
    // Devices play on `clock` (nanoseconds, monotonic); the default is real time.
    explicit CRecordingFactory(NvAudioDeviceClock clock = &NvMonotonicNanoseconds, bool failOpen = false)
        : m_clock(std::move(clock)), m_failOpen(failOpen)
    {
    }
    NvResult NonDelegatingQueryInterface(const SNvGuid& iid, void** out) override
    {
        if (iid == IID_INvAudioOutputFactory)
            return GetInterface(static_cast<INvAudioOutputFactory*>(this), out);
        return CNvLightUnknown::NonDelegatingQueryInterface(iid, out);
    }
    NvResult CreateAudioOutput(const SNvAudioOutputFormat& format, INvAudioOutput** output) override
    {
        ++created;
        *output = new CRecordingDevice(format, m_clock, &mutex, &writes, m_failOpen);
        return NV_NOERROR;
    }
    std::vector<SWrite> Writes()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return writes;
    }
    std::mutex mutex;
    std::vector<SWrite> writes;
    std::atomic<int> created{0};

private:
    NvAudioDeviceClock m_clock;
    bool m_failOpen;
};

} // namespace vantrel::test
