/*
 * Implements an audio output that makes no sound but drains its queue in step with a clock, which
 * holds a writer to real time. Open checks the format and fixes the frame and period sizes, and
 * Write cuts what arrives into periods and lines them up in a ring. No thread or timer runs:
 * finished periods are retired when Write or GetQueuedBytes is called. The sample data is not
 * read, only its length counts.
 */
#include "engine/audio/silent_audio_device.h"

#include "engine/foundation/nv_log.h"
#include "engine/foundation/nv_result.h"

#include <time.h>

int64_t NvMonotonicNanoseconds()
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    // The seconds are widened to 64 bits before the multiplication, which would overflow a 32-bit
    // time type after two seconds.
    return int64_t(now.tv_sec) * 1000000000 + now.tv_nsec;
}

int32_t NvAudioOutputFrameBytes(const SNvAudioOutputFormat& format)
{
    if (format.channelCount < 1 || format.channelCount > 8 || format.sampleRate <= 0)
        return 0;
    switch (format.sampleType) {
    case NV_AUDIO_SAMPLE_TYPE_SIGNED:
        if (format.bitsPerSample != 16 && format.bitsPerSample != 32)
            return 0;
        break;
    case NV_AUDIO_SAMPLE_TYPE_UNSIGNED:
        if (format.bitsPerSample != 8)
            return 0;
        break;
    case NV_AUDIO_SAMPLE_TYPE_FLOAT:
        if (format.bitsPerSample != 32)
            return 0;
        break;
    default:
        return 0;
    }
    // Sizes that get this far are whole bytes, so the division is exact: 2 channels of 16 bits
    // give 4 bytes.
    return format.channelCount * format.bitsPerSample / 8;
}

CNvSilentAudioOutput::CNvSilentAudioOutput(const SNvAudioOutputFormat& format, NvAudioDeviceClock clock)
    : m_requestedFormat(format),
      m_clock(clock ? std::move(clock) : NvAudioDeviceClock(&NvMonotonicNanoseconds))
{
}

NvResult CNvSilentAudioOutput::NonDelegatingQueryInterface(const SNvGuid& iid, void** out)
{
    if (!out)
        return NV_E_NULL_POINTER;
    if (iid == IID_INvAudioOutput)
        return GetInterface(static_cast<INvAudioOutput*>(this), out);
    return CNvLightUnknown::NonDelegatingQueryInterface(iid, out);
}

bool CNvSilentAudioOutput::Open()
{
    // Closing first clears the old format, so a reopening that fails below does not go on
    // reporting it.
    if (m_state != NV_AUDIO_OUTPUT_STATE_CLOSED)
        Close();
    m_frameBytes = NvAudioOutputFrameBytes(m_requestedFormat);
    m_periodFrames = NvAudioOutputPeriodFrames(m_requestedFormat.sampleRate);
    if (m_frameBytes <= 0 || m_periodFrames <= 0) {
        NvWarningF("Silent audio device cannot play %d channels of %d bits (type %d) at %d Hz!",
                   m_requestedFormat.channelCount, m_requestedFormat.bitsPerSample,
                   m_requestedFormat.sampleType, m_requestedFormat.sampleRate);
        m_lastError = NV_AUDIO_OUTPUT_ERROR_OPEN;
        m_state = NV_AUDIO_OUTPUT_STATE_CLOSED;
        return false;
    }
    m_head = 0;
    m_count = 0;
    m_currentFormat = m_requestedFormat;
    m_lastError = NV_AUDIO_OUTPUT_ERROR_NONE;
    m_state = NV_AUDIO_OUTPUT_STATE_IDLE;
    return true;
}

void CNvSilentAudioOutput::Close()
{
    m_head = 0;
    m_count = 0;
    m_currentFormat = SNvAudioOutputFormat();
    m_lastError = NV_AUDIO_OUTPUT_ERROR_NONE;
    m_state = NV_AUDIO_OUTPUT_STATE_CLOSED;
}

// Drops the queue but leaves the state and the format alone. The next Write finds an empty ring
// and restarts the timing from its own moment.
void CNvSilentAudioOutput::Reset()
{
    m_head = 0;
    m_count = 0;
}

int64_t CNvSilentAudioOutput::DurationNs(int32_t bytes) const
{
    // Needs an open device, since m_frameBytes and the rate are divisors. With 4-byte frames at
    // 44100 Hz, 1764 bytes are 441 frames, or 10,000,000 ns.
    const int64_t frames = bytes / m_frameBytes;
    return frames * 1000000000 / m_currentFormat.sampleRate;
}

void CNvSilentAudioOutput::Advance(int64_t now)
{
    // A caller that comes late may retire several periods in one go.
    while (m_count > 0) {
        const int64_t end = m_headStart + DurationNs(m_queued[m_head]);
        if (now < end)
            return;
        // The next period starts where this one ended: the device plays them back to back.
        m_headStart = end;
        m_head = (m_head + 1) % NV_AUDIO_OUTPUT_PERIOD_COUNT;
        --m_count;
    }
}

int64_t CNvSilentAudioOutput::Write(const void* bytes, int64_t length)
{
    if (m_state == NV_AUDIO_OUTPUT_STATE_CLOSED || !bytes || length <= 0)
        return 0;
    const int64_t now = m_clock();
    Advance(now);
    const int64_t periodBytes = int64_t(m_periodFrames) * m_frameBytes;
    // A trailing part of a frame is not taken: with 4-byte frames, 10 bytes count as 8. The caller
    // learns from the return value what was left over, also when the ring fills up.
    int64_t remaining = length - length % m_frameBytes;
    int64_t taken = 0;
    while (remaining > 0 && m_count < NV_AUDIO_OUTPUT_PERIOD_COUNT) {
        const int32_t n = int32_t(remaining < periodBytes ? remaining : periodBytes);
        if (m_count == 0)
            m_headStart = now; // an empty device starts playing what arrives at once
        m_queued[(m_head + m_count) % NV_AUDIO_OUTPUT_PERIOD_COUNT] = n;
        ++m_count;
        remaining -= n;
        taken += n;
    }
    if (taken > 0) {
        m_state = NV_AUDIO_OUTPUT_STATE_PLAYING;
        m_lastError = NV_AUDIO_OUTPUT_ERROR_NONE;
    }
    return taken;
}

int32_t CNvSilentAudioOutput::GetQueuedBytes()
{
    if (m_state == NV_AUDIO_OUTPUT_STATE_CLOSED)
        return 0;
    Advance(m_clock());
    int32_t total = 0;
    // The period now playing counts in full until its end has passed.
    for (int32_t i = 0; i < m_count; ++i)
        total += m_queued[(m_head + i) % NV_AUDIO_OUTPUT_PERIOD_COUNT];
    return total;
}

int32_t CNvSilentAudioOutput::GetPeriodBytes()
{
    return m_state == NV_AUDIO_OUTPUT_STATE_CLOSED ? 0 : m_periodFrames * m_frameBytes;
}

SNvAudioOutputFormat CNvSilentAudioOutputDeviceInfo::GetPreferredFormat()
{
    SNvAudioOutputFormat format;
    format.channelCount = 2;
    format.bitsPerSample = 16;
    format.sampleRate = 44100;
    format.sampleType = NV_AUDIO_SAMPLE_TYPE_SIGNED;
    return format;
}

void CNvSilentAudioOutputDeviceInfo::GetSupportedSampleRates(std::vector<int32_t>* rates)
{
    *rates = {44100};
}

void CNvSilentAudioOutputDeviceInfo::GetSupportedSampleSizes(std::vector<int32_t>* sizes)
{
    *sizes = {16};
}
