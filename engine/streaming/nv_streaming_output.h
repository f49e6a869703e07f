#pragma once
// CNvStreamingOutput: paces a playback. Finished frames queue here in stream order; the output's
// own thread ("Output Thread") shows each when it is due against a millisecond timer it shares
// with the audio output, waits for it, or paces it again after a correction. Behind the clock it
// never moves the schedule: a late picture is skipped when a newer one is due already, else shown
// at once, and the video source is told to jump ahead when it lags far. It owns the audio
// output, which plays the mixed audio, starts the clock with its first period and raises the
// offset when audio runs late. Every queued or current frame holds one video credit of the engine,
// returned when the frame is shown, dropped or discarded.

#include "engine/audio/nv_streaming_audio_output.h"
#include "engine/components/nv_streaming_components.h"
#include "engine/foundation/nv_com_ptr.h"
#include "engine/foundation/nv_thread.h"
#include "engine/foundation/nv_wait_object.h"

#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>

class CNvEngineTimeline;
class CNvTimeRemapSegments;
class CNvStreamingVideoFrameInfo;
class INvVideoFrame;

// StartOutput's pacing mode.
enum : uint32_t
{
    NV_OUTPUT_PACING_START_AT_ONCE = 0x1,
    // Nothing drives the audio clock in this playback (no audio is played): pacing starts with the
    // first frame instead of waiting for the audio output's first period.
    NV_OUTPUT_PACING_NO_AUDIO = 0x2,
};

class CNvStreamingOutput : public CNvThread, public INvStreamingOutputComponent, public INvStreamingAudioOutputOwner
{
public:
    // The audio output plays on the system's default device (or the silent one).
    explicit CNvStreamingOutput(INvStreamingEngineHost* engine);
    // For tests: the audio output's device and the clock both use (nanoseconds, monotonic).
    CNvStreamingOutput(INvStreamingEngineHost* engine, SNvStreamingAudioOutputDevice audioDevice);
    ~CNvStreamingOutput() override;

    // Starts the output's thread, which starts the audio output's. The engine starts it through
    // Thread() instead.
    void StartThreads();

    // INvStreamingOutputComponent
    CNvThread* Thread() override { return this; }
    void StartOutput(CNvEngineTimeline* timeline, int64_t start, CNvTimeRemapSegments* timeRemap,
                     bool pacingMode) override;
    void StartOutputWithMode(CNvEngineTimeline* timeline, int64_t start, CNvTimeRemapSegments* timeRemap,
                             uint32_t mode);
    void QueueFrame(INvVideoFrame* frame, int64_t streamTime, const CNvStreamingVideoFrameInfo* frameInfo) override;
    void MarkEndOfStream() override;
    void PushAudioSamples(INvAudioSamples* samples, int64_t streamTime) override;
    void StopOutput() override;
    void RequestQuit() override;

    // INvStreamingAudioOutputOwner (the audio output's thread)
    void ReturnAudioCredit() override;
    void WakeUp() override;
    void NotifyAudioDelay(int64_t ms) override;
    void RaiseOffset(int64_t ms) override;
    void NotifyAudioEvent(const void* levels16Bytes, int64_t time);

    CNvStreamingAudioOutput* AudioOutput() { return m_audioOutput.get(); }
    // For tests: the presentation offset in ms on the elapsed timer.
    int64_t GetOffset();
    bool IsIdle();

protected:
    void run() override;

private:
    struct SEntry
    {
        CNvComPtr<INvVideoFrame> frame;
        int64_t streamTime = 0;
        CNvComPtr<CNvStreamingVideoFrameInfo> info;
    };

    // (done, present): done releases the frame and returns its credit, presenting it first when
    // asked; not done paces the same frame again.
    bool PaceFrame(std::unique_lock<std::mutex>& lock, const SEntry& entry, bool* present);
    // Waits up to `ms` on the elapsed timer; true when signalled before then.
    bool TimedWait(std::unique_lock<std::mutex>& lock, int64_t ms);
    void Signal();
    int64_t NowMs() const;
    // A stream time's place on the schedule: ms after the start, and its due time on the elapsed
    // timer (the mutex held).
    int64_t RelativeMs(int64_t streamTime) const;
    int64_t DueMs(int64_t streamTime) const;
    void ReleaseEntry(SEntry* entry);

    INvStreamingEngineHost* const m_engine;
    NvAudioDeviceClock m_clock;
    bool m_realClock = true;
    std::unique_ptr<CNvStreamingAudioOutput> m_audioOutput;
    CNvWaitObject m_stopped{false, false};

    std::mutex m_mutex;
    std::condition_variable m_cond;
    uint64_t m_signals = 0; // counts wake-ups, so a timed wait tells a signal from its deadline
    int64_t m_timerStart = 0; // ns on m_clock: the elapsed timer's zero
    bool m_quit = false;
    bool m_idle = true;
    bool m_stopRequested = false;
    bool m_inTimedWait = false;
    bool m_endOfStream = false;
    bool m_clockStarted = false;
    bool m_clockRunning = false;
    uint32_t m_mode = 0;
    int64_t m_offset = 0;
    CNvEngineTimeline* m_timeline = nullptr; // one reference while running
    int64_t m_start = 0;
    CNvComPtr<CNvTimeRemapSegments> m_remap;
    std::deque<SEntry> m_queue;
    bool m_hasCurrent = false;
    SEntry m_current;
};
