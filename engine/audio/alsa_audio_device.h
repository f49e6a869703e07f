#pragma once
// The audio output on Linux: CNvAlsaAudioOutput plays on ALSA's "default" device, opened
// non-blocking with five periods of 40 ms; the factory and the default device's description fall
// back to the silent device where "default" cannot be opened (machines without a sound card).

#include "engine/audio/nv_audio_output.h"

#include <set>
#include <string>

typedef struct _snd_pcm snd_pcm_t;

class CNvAlsaAudioOutput : public CNvLightUnknown, public INvAudioOutput
{
public:
    NV_DECLARE_IUNKNOWN

    explicit CNvAlsaAudioOutput(const SNvAudioOutputFormat& format);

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
    ~CNvAlsaAudioOutput() override;

private:
    bool Configure();

    const SNvAudioOutputFormat m_requestedFormat;
    SNvAudioOutputFormat m_currentFormat;
    int32_t m_state = NV_AUDIO_OUTPUT_STATE_CLOSED;
    int32_t m_lastError = NV_AUDIO_OUTPUT_ERROR_NONE;
    snd_pcm_t* m_pcm = nullptr;
    int32_t m_frameBytes = 0;
    int32_t m_periodFrames = 0;
    int32_t m_bufferFrames = 0;
};

class CNvAlsaAudioOutputFactory : public CNvLightUnknown, public INvAudioOutputFactory
{
public:
    NV_DECLARE_IUNKNOWN

    NvResult NonDelegatingQueryInterface(const SNvGuid& iid, void** out) override;
    // An ALSA device when "default" opens, else the silent device.
    NvResult CreateAudioOutput(const SNvAudioOutputFormat& format, INvAudioOutput** output) override;

protected:
    ~CNvAlsaAudioOutputFactory() override = default;
};

// What "default" offers: rates among 11025, 22050, 44100, 48000, 96000 and sizes among 8 and 16
// that it accepts; the preferred format is 2 channels, 16 bits, 44100 Hz, signed.
class CNvAlsaAudioOutputDeviceInfo : public CNvAbstractAudioOutputDeviceInfo
{
public:
    CNvAlsaAudioOutputDeviceInfo(std::vector<int32_t> rates, std::vector<int32_t> sizes);

    SNvAudioOutputFormat GetPreferredFormat() override;
    void GetSupportedSampleRates(std::vector<int32_t>* rates) override { *rates = m_rates; }
    void GetSupportedSampleSizes(std::vector<int32_t>* sizes) override { *sizes = m_sizes; }

private:
    const std::vector<int32_t> m_rates;
    const std::vector<int32_t> m_sizes;
};

// True when ALSA's "default" playback device opens now; otherwise says that audio plays on the
// silent device, in one line the first time a device fails in the process.
bool NvIsDefaultAlsaDeviceAvailable();

// The device names whose silent fallback has been reported in this process, and a setter (for
// tests that need the first report again; they put the names found back).
std::set<std::string> NvAlsaReportedFallbacks();
void NvSetAlsaReportedFallbacks(std::set<std::string> names);
