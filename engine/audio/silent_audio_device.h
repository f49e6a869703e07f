#pragma once
// CNvSilentAudioOutput: the audio output used where no sound device can be opened. It keeps the
// device contract in real time without making a sound: it queues at most five periods, plays the
// oldest one for its duration at the device rate by the monotonic clock, and so paces the audio
// clock as a sound card would (ALSA's "null" device swallows everything at once and keeps no time).

#include "engine/audio/nv_audio_output.h"

#include <functional>

// Nanoseconds of a monotonic clock.
using NvAudioDeviceClock = std::function<int64_t()>;
int64_t NvMonotonicNanoseconds();

class CNvSilentAudioOutput : public CNvLightUnknown, public INvAudioOutput
{
public:
    NV_DECLARE_IUNKNOWN

    // Tests pass a clock of their own to drive the device's time.
    explicit CNvSilentAudioOutput(const SNvAudioOutputFormat& format,
                                  NvAudioDeviceClock clock = &NvMonotonicNanoseconds);

    NvResult NonDelegatingQueryInterface(const SNvGuid& iid, void** out) override;

    bool Open() override;
    void Close() override;
    void Reset() override;
    int64_t Write(const void* bytes, int64_t length) override;
    SNvAudioOutputFormat GetFormat() override { return m_currentFormat; }
    int32_t GetState() override { return m_state; }
    int32_t GetLastError() override { return m_lastError; }
    void SetVolume(float /*volume*/) override {}
    int32_t GetQueuedBytes() override;
    int32_t GetPeriodBytes() override;

protected:
    ~CNvSilentAudioOutput() override = default;

private:
    // Retires the periods that have finished playing by now.
    void Advance(int64_t now);
    int64_t DurationNs(int32_t bytes) const;

    const SNvAudioOutputFormat m_requestedFormat;
    const NvAudioDeviceClock m_clock;
    SNvAudioOutputFormat m_currentFormat;
    int32_t m_state = NV_AUDIO_OUTPUT_STATE_CLOSED;
    int32_t m_lastError = NV_AUDIO_OUTPUT_ERROR_NONE;
    int32_t m_frameBytes = 0;
    int32_t m_periodFrames = 0;
    // Byte lengths of the queued periods, oldest first, in a ring of five.
    int32_t m_queued[NV_AUDIO_OUTPUT_PERIOD_COUNT] = {};
    int32_t m_head = 0;
    int32_t m_count = 0;
    // When the oldest queued period started playing.
    int64_t m_headStart = 0;
};

// The silent device's own description: 2 channels, 16 bits, 44100 Hz, signed.
class CNvSilentAudioOutputDeviceInfo : public CNvAbstractAudioOutputDeviceInfo
{
public:
    SNvAudioOutputFormat GetPreferredFormat() override;
    void GetSupportedSampleRates(std::vector<int32_t>* rates) override;
    void GetSupportedSampleSizes(std::vector<int32_t>* sizes) override;
};

// Bytes of one frame of a device format; 0 for a format no device plays.
int32_t NvAudioOutputFrameBytes(const SNvAudioOutputFormat& format);
