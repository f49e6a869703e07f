#pragma once
// CNvStreamingAudioOutput: the preview's audio thread and the audio clock. The preview output owns
// it, starts and stops it with playback and hands it the blocks the audio source delivers. It
// writes one device period at a time, paces the first period after a start or a clock change so
// that each sample is heard at its stream time plus the clock offset, corrects itself when audio
// falls behind, and returns each block's audio credit once the block has been consumed.

#include "engine/audio/nv_audio_output.h"
#include "engine/audio/silent_audio_device.h"
#include "engine/foundation/nv_com_ptr.h"
#include "engine/foundation/nv_thread.h"
#include "engine/foundation/nv_wait_object.h"

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <vector>

class INvAudioSamples;
class INvAudioSamplesAllocator;
class CNvTimeRemapSegments;
struct SwrContext;

// What the audio output asks of the preview output that owns it. Called from the audio output's
// thread (and, for credits, from whichever thread drops a block), never under its locks.
class INvStreamingAudioOutputOwner
{
public:
    virtual void ReturnAudioCredit() = 0;
    // The first period of a playback is on the device, or the audio was given up: video may go.
    virtual void WakeUp() = 0;
    virtual void NotifyAudioDelay(int64_t ms) = 0;
    // The audio clock offset was raised to `ms` after a late period.
    virtual void RaiseOffset(int64_t ms) = 0;

protected:
    virtual ~INvStreamingAudioOutputOwner() = default;
};

// Where the output plays: the device description and factory (the system's default ones unless
// given) and the clock the audio clock is read from.
struct SNvStreamingAudioOutputDevice
{
    CNvComPtr<CNvAbstractAudioOutputDeviceInfo> info; // null: no output device, the output is inert
    CNvComPtr<INvAudioOutputFactory> factory;         // null: the default factory, made on first need
    NvAudioDeviceClock clock = &NvMonotonicNanoseconds;
};

class CNvStreamingAudioOutput : public CNvThread
{
public:
    // Plays on the system's default output device.
    explicit CNvStreamingAudioOutput(INvStreamingAudioOutputOwner* owner);
    CNvStreamingAudioOutput(INvStreamingAudioOutputOwner* owner, SNvStreamingAudioOutputDevice device);
    // Quits and waits for the thread when the owner has not.
    ~CNvStreamingAudioOutput() override;

    // `referenceClockNs` is the owner's clock reference (same clock): when both were taken within
    // 10 ms they are made to agree.
    void StartPlayback(int64_t startStreamTime, int32_t sampleRate, const int64_t* referenceClockNs,
                       CNvTimeRemapSegments* remap);
    // Synchronous: returns when the thread has reset (5 s, then an error line and no limit).
    void StopPlayback(bool releaseDevice);
    void RequestQuit();

    // The block carries one audio credit, which comes back to the owner once it has been played,
    // dropped or refused. Blocks are packed samples in the device format.
    void PushAudioSamples(INvAudioSamples* samples, int64_t streamTime);

    void SetClockOffset(int64_t ms);
    // Only ever raises the offset.
    void RaiseClockOffset(int64_t ms);
    // Enables late-audio correction; a positive value also raises the offset to at least it.
    void SyncClockOffset(int64_t ms);

    int64_t GetClockOffset();
    bool HasDevice() const { return bool(m_info); }
    // Bytes of one frame in the device format (0 without a device).
    int32_t GetBytesPerFrame() const { return m_bytesPerFrame; }
    SNvAudioOutputFormat GetDeviceFormat() const { return m_deviceFormat; }

protected:
    void run() override;

private:
    struct SEntry
    {
        CNvComPtr<INvAudioSamples> block;
        int64_t streamTime = 0;
        int32_t credits = 0;
    };

    // Thread side (the device and the period buffers belong to the audio thread alone).
    void ResetLocked(std::unique_lock<std::mutex>& lock, bool releaseDevice);
    void CloseDevice(bool release);
    bool EnsureAudioOutput(int32_t rate);
    void WritePeriod(std::unique_lock<std::mutex>& lock);
    bool FillPeriod(std::unique_lock<std::mutex>& lock, int32_t frames);
    bool WaitForPlayTime(std::unique_lock<std::mutex>& lock, int64_t targetMs, int32_t periodFrames);
    // Bytes the device took (0: none fit, negative: device error); the lock is released meanwhile.
    int64_t WriteSilence(std::unique_lock<std::mutex>& lock, int32_t frames);
    // Waits 1 ms for a wake-up while pacing; true when woken.
    bool PacingPause(std::unique_lock<std::mutex>& lock);
    int64_t ElapsedMsLocked() const;
    int32_t DeviceRate() const;
    void ReturnCredits(int32_t count);
    void FlushQueue(std::unique_lock<std::mutex>& lock);

    // Remapped preview: re-chunks converted samples into 1024-frame blocks (second mutex held).
    void ConvertRemapped(INvAudioSamples* samples, int64_t streamTime, CNvTimeRemapSegments* remap,
                         std::vector<SEntry>* out, int32_t* creditsBack);
    void QueueConverted(const uint8_t* data, int32_t frames, int32_t format, int32_t rate, int32_t channels,
                        bool credit, std::vector<SEntry>* out, int32_t* creditsBack);
    void FreeConverter();

    INvStreamingAudioOutputOwner* const m_owner;
    CNvComPtr<CNvAbstractAudioOutputDeviceInfo> m_info;
    NvAudioDeviceClock m_clock;
    SNvAudioOutputFormat m_deviceFormat;
    int32_t m_bytesPerFrame = 0;
    CNvComPtr<INvAudioOutputFactory> m_factory;
    CNvComPtr<INvAudioOutput> m_device;

    std::vector<uint8_t> m_period;
    int32_t m_periodFill = 0;
    int64_t m_periodTime = 0;
    std::vector<uint8_t> m_leftover;
    int32_t m_leftoverFill = 0;
    int64_t m_leftoverTime = 0;
    std::vector<uint8_t> m_silence;
    int32_t m_silenceFrames = 0;

    CNvWaitObject m_stopHandshake{false, false};

    std::mutex m_mutex; // guards everything down to the queue
    std::condition_variable m_cond;
    int32_t m_sampleRate = 44100;
    CNvComPtr<CNvTimeRemapSegments> m_remap;
    int64_t m_clockReference = 0; // ns of m_clock
    int64_t m_clockBase = 0;      // ms
    bool m_quit = false;
    bool m_stopped = true;
    bool m_resetRequested = false;
    bool m_releaseOnReset = false;
    bool m_clockChanged = true;
    bool m_waitingInPacing = false;
    bool m_firstPeriodWritten = false;
    bool m_lateCorrectionEnabled = false;
    bool m_lateCorrectionPending = false;
    int64_t m_clockOffset = 0; // ms
    int64_t m_startStreamTime = 0;
    std::deque<SEntry> m_queue;

    std::mutex m_convertMutex; // guards the conversion state below
    SwrContext* m_converter = nullptr;
    int32_t m_converterSegment = -1;
    int32_t m_converterInRate = 0;
    int32_t m_converterOutRate = 0;
    std::vector<uint8_t> m_convertBuffer;
    CNvComPtr<INvAudioSamplesAllocator> m_allocator;
    CNvComPtr<INvAudioSamples> m_filling;
    int32_t m_fillingFrames = 0;
    int64_t m_fillingTime = -1;
    bool m_fillingCredit = false;
};
