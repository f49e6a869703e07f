#include "engine/streaming/nv_streaming_output.h"

#include "engine/components/nv_streaming_video_frame_info.h"
#include "engine/foundation/nv_log.h"
#include "engine/foundation/nv_wait_progress.h"
#include "engine/media/frames/nv_video_frame.h"
#include "engine/project/descriptions/nv_engine_sizing.h"
#include "engine/project/descriptions/nv_engine_timeline.h"

#include <algorithm>
#include <chrono>
#include <cmath>

namespace {

constexpr int64_t kMaxWaitMs = 10LL * 24 * 3600 * 1000; // ten days
constexpr int64_t kAudioClockWaitMs = 1000;
// A picture this late (ms) is reported: the video source then jumps ahead to the clock.
constexpr int64_t kLateReportMs = 100;

SNvStreamingAudioOutputDevice DefaultAudioDevice()
{
    SNvStreamingAudioOutputDevice device;
    GetDefaultAudioOutputDeviceInfo(device.info.ReleaseAndGetAddressOf());
    return device;
}

} // namespace

CNvStreamingOutput::CNvStreamingOutput(INvStreamingEngineHost* engine)
    : CNvStreamingOutput(engine, DefaultAudioDevice())
{
}

CNvStreamingOutput::CNvStreamingOutput(INvStreamingEngineHost* engine, SNvStreamingAudioOutputDevice audioDevice)
    : m_engine(engine), m_clock(audioDevice.clock ? audioDevice.clock : NvAudioDeviceClock(&NvMonotonicNanoseconds))
{
    m_realClock = !audioDevice.clock || audioDevice.clock.target<int64_t (*)()>() != nullptr;
    audioDevice.clock = m_clock;
    setObjectName(QStringLiteral("Output Thread"));
    m_audioOutput = std::make_unique<CNvStreamingAudioOutput>(this, std::move(audioDevice));
    m_audioOutput->setObjectName(QStringLiteral("Audio Output"));
}

CNvStreamingOutput::~CNvStreamingOutput()
{
    if (isRunning()) {
        RequestQuit();
        wait();
    }
    m_audioOutput->RequestQuit();
    m_audioOutput->wait();
    m_audioOutput.reset();
    // Whatever the loop did not get to (it never ran) still holds credits.
    if (m_hasCurrent)
        ReleaseEntry(&m_current);
    for (SEntry& entry : m_queue)
        ReleaseEntry(&entry);
    m_queue.clear();
    m_remap.Reset();
    if (m_timeline)
        m_timeline->Release();
}

void CNvStreamingOutput::StartThreads()
{
    start(6);
}

int64_t CNvStreamingOutput::NowMs() const
{
    return (m_clock() - m_timerStart) / 1000000;
}

void CNvStreamingOutput::Signal()
{
    ++m_signals;
    m_cond.notify_all();
}

int64_t CNvStreamingOutput::GetOffset()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_offset;
}

bool CNvStreamingOutput::IsIdle()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_idle;
}

void CNvStreamingOutput::ReleaseEntry(SEntry* entry)
{
    entry->frame.Reset();
    entry->info.Reset();
    if (m_engine)
        m_engine->ReturnVideoCredit();
}

void CNvStreamingOutput::StartOutput(CNvEngineTimeline* timeline, int64_t start, CNvTimeRemapSegments* timeRemap,
                                     bool pacingMode)
{
    StartOutputWithMode(timeline, start, timeRemap, pacingMode ? uint32_t(NV_OUTPUT_PACING_START_AT_ONCE) : 0u);
}

void CNvStreamingOutput::StartOutputWithMode(CNvEngineTimeline* timeline, int64_t start,
                                             CNvTimeRemapSegments* timeRemap, uint32_t mode)
{
    int64_t reference = 0;
    int32_t rate = 44100;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (!m_idle)
            return;
        m_offset = 300;
        if (timeline)
            timeline->AddRef();
        if (m_timeline)
            m_timeline->Release();
        m_timeline = timeline;
        if (m_timeline)
            m_timeline->SetCurrentPosition(start);
        m_start = start;
        m_remap = CNvComPtr<CNvTimeRemapSegments>(timeRemap);
        m_idle = false;
        m_clockStarted = false;
        // Without audio (or without a device to play it) nothing would ever start the clock.
        m_clockRunning = (mode & NV_OUTPUT_PACING_NO_AUDIO) || !m_audioOutput->HasDevice();
        m_timerStart = m_clock();
        reference = m_timerStart;
        m_mode = mode;
        if (m_timeline)
            rate = m_timeline->DeviceAudioFormat().sampleRate;
    }
    if (!(mode & NV_OUTPUT_PACING_NO_AUDIO))
        m_audioOutput->StartPlayback(start, rate, &reference, timeRemap);
}

void CNvStreamingOutput::QueueFrame(INvVideoFrame* frame, int64_t streamTime,
                                    const CNvStreamingVideoFrameInfo* frameInfo)
{
    std::unique_lock<std::mutex> lock(m_mutex);
    if (m_idle || m_endOfStream || !frame) {
        lock.unlock();
        if (m_engine)
            m_engine->ReturnVideoCredit();
        return;
    }
    SEntry entry;
    entry.frame = CNvComPtr<INvVideoFrame>(frame);
    entry.streamTime = streamTime;
    entry.info = CNvComPtr<CNvStreamingVideoFrameInfo>(const_cast<CNvStreamingVideoFrameInfo*>(frameInfo));
    const bool wasEmpty = m_queue.empty();
    m_queue.push_back(std::move(entry));
    if (wasEmpty && !m_inTimedWait)
        Signal();
}

void CNvStreamingOutput::MarkEndOfStream()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_idle)
        return;
    m_endOfStream = true;
    if (m_queue.empty() && !m_inTimedWait)
        Signal();
}

void CNvStreamingOutput::PushAudioSamples(INvAudioSamples* samples, int64_t streamTime)
{
    m_audioOutput->PushAudioSamples(samples, streamTime);
}

void CNvStreamingOutput::StopOutput()
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_idle)
            return;
        m_stopped.Reset();
        m_stopRequested = true;
        Signal();
    }
    m_audioOutput->StopPlayback(false);
    if (!isRunning()) {
        // No loop to carry the stop out (never started or quit): nothing else touches the queue.
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_hasCurrent) {
            ReleaseEntry(&m_current);
            m_hasCurrent = false;
        }
        for (SEntry& entry : m_queue)
            ReleaseEntry(&entry);
        m_queue.clear();
        m_stopRequested = m_endOfStream = false;
        m_idle = true;
        return;
    }
    // The loop may be waiting for a picture still being drawn (a long effect in software on a busy
    // machine): the stop is reported only once decoding and drawing have stood still for 5 s.
    const ENvProgressWait waited = NvWaitWhileProgressing([this](uint32_t ms) { return m_stopped.Wait(ms); },
                                                          NvPictureWorkProgress, 5000, 0, 50);
    if (waited != ENvProgressWait::Done) {
        NvError() << "Unable to stop streaming output within " << 5 << "seconds. System may freeze!";
        m_stopped.Wait(0xFFFFFFFFu);
    }
}

void CNvStreamingOutput::RequestQuit()
{
    m_audioOutput->RequestQuit();
    std::lock_guard<std::mutex> lock(m_mutex);
    m_quit = true;
    Signal();
}

void CNvStreamingOutput::ReturnAudioCredit()
{
    if (m_engine)
        m_engine->ReturnAudioCredit();
}

void CNvStreamingOutput::WakeUp()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_clockRunning = true;
    Signal();
}

void CNvStreamingOutput::NotifyAudioDelay(int64_t ms)
{
    if (m_engine)
        m_engine->NotifyAudioOutputDelay(ms);
}

void CNvStreamingOutput::NotifyAudioEvent(const void* levels16Bytes, int64_t time)
{
    if (m_engine)
        m_engine->NotifyAudioPeakLevels(levels16Bytes, time);
}

void CNvStreamingOutput::RaiseOffset(int64_t ms)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!m_idle && ms > m_offset) {
        m_offset = ms;
        Signal();
    }
}

bool CNvStreamingOutput::TimedWait(std::unique_lock<std::mutex>& lock, int64_t ms)
{
    if (ms <= 0)
        return false;
    ms = std::min(ms, kMaxWaitMs);
    const uint64_t signalsSeen = m_signals;
    const int64_t deadline = NowMs() + ms;
    m_inTimedWait = true;
    bool woken = false;
    for (;;) {
        if (m_realClock)
            m_cond.wait_for(lock, std::chrono::milliseconds(std::max<int64_t>(1, deadline - NowMs())));
        else
            // A clock driven by hand cannot wake a condition variable: look at it every millisecond.
            m_cond.wait_for(lock, std::chrono::milliseconds(1));
        if (m_signals != signalsSeen) {
            woken = true;
            break;
        }
        if (NowMs() >= deadline)
            break;
    }
    m_inTimedWait = false;
    return woken;
}

int64_t CNvStreamingOutput::RelativeMs(int64_t streamTime) const
{
    const int64_t relUs =
        m_remap ? m_remap->Remap(streamTime) - m_remap->Remap(m_start) : streamTime - m_start;
    return int64_t(std::llround(double(relUs) / 1000.0));
}

int64_t CNvStreamingOutput::DueMs(int64_t streamTime) const
{
    return RelativeMs(streamTime) + m_offset;
}

bool CNvStreamingOutput::PaceFrame(std::unique_lock<std::mutex>& lock, const SEntry& entry, bool* present)
{
    *present = false;
    if (entry.streamTime < m_start) {
        NvError() << "Frame's stream time is little than start stream time!";
        return true;
    }
    // The audio output starts the clock with its first period. Audio that never comes (its source
    // failed or halted) must not freeze the picture: after a bound the video paces on its own.
    const int64_t waitStart = NowMs();
    while (!m_clockRunning) {
        if (m_stopRequested || m_quit) {
            *present = m_endOfStream;
            return m_endOfStream;
        }
        if (m_endOfStream) {
            *present = true;
            return true;
        }
        const int64_t left = kAudioClockWaitMs - (NowMs() - waitStart);
        if (left <= 0) {
            NvWarning() << "Audio clock did not start within " << kAudioClockWaitMs
                        << " ms, video is paced without it.";
            m_clockRunning = true;
            break;
        }
        TimedWait(lock, left);
    }

    const bool first = !m_clockStarted;
    int64_t now;
    if (first) {
        m_clockStarted = true;
        now = NowMs();
        if (m_mode & NV_OUTPUT_PACING_START_AT_ONCE) {
            m_offset = std::min<int64_t>(now + 10, 300);
            const int64_t offset = m_offset;
            lock.unlock();
            m_audioOutput->SetClockOffset(offset);
            lock.lock();
        }
    } else {
        now = NowMs();
    }

    const int64_t rel = RelativeMs(entry.streamTime);
    const int64_t due = rel + m_offset;

    auto sync = [&](int64_t value) {
        lock.unlock();
        m_audioOutput->SyncClockOffset(value);
        lock.lock();
    };

    if (now > due) {
        const int64_t late = now - due;
        if (late <= 15) {
            if (first)
                sync(0);
            *present = true;
            return true;
        }
        if (first) {
            m_offset = now - rel + 150;
            sync(m_offset);
            if (TimedWait(lock, 150))
                return false;
            *present = true;
            return true;
        }
        if (m_engine && (m_engine->GetCreationFlags() & NV_ENGINE_FLAG_REPORT_LATE_FRAMES) &&
            m_engine->GetState() == NV_STREAMING_STATE_PLAYING) {
            if (late >= kLateReportMs) {
                lock.unlock();
                m_engine->NotifyVideoOutputDelay(late, entry.streamTime);
                lock.lock();
            }
            *present = true;
            return true;
        }
        // Behind the clock. A newer picture that is due already takes this one's place: this one
        // is skipped, so that the pictures catch up with the clock instead of the clock waiting
        // for them.
        if (!m_queue.empty() && DueMs(m_queue.front().streamTime) <= now)
            return true;
        // The newest picture there is: shown at once, and the schedule is kept, so the sound and
        // the needle never wait for the pictures. Far behind, the video source is told, so that it
        // jumps ahead to the clock's time instead of making pictures that would all come late.
        if (late > 500)
            NvDebugF("Video frame delayed %lld ms!", static_cast<long long>(late));
        if (late >= kLateReportMs && m_engine) {
            lock.unlock();
            m_engine->NotifyVideoOutputDelay(late, entry.streamTime);
            lock.lock();
        }
        *present = true;
        return true;
    }

    const int64_t early = due - now;
    if (first)
        sync(0);
    if (early > 2) {
        // Woken early (a new picture, a stop, a moved offset) or at the due time, the picture is
        // paced again: a wait that overslept on a busy machine then counts as late like any other.
        TimedWait(lock, early);
        return false;
    }
    *present = true;
    return true;
}

void CNvStreamingOutput::run()
{
    // The output brings its audio output's thread up with its own, whoever started it.
    m_audioOutput->start(6);
    std::unique_lock<std::mutex> lock(m_mutex);
    while (!m_quit) {
        if (m_endOfStream && !m_hasCurrent && m_queue.empty()) {
            m_endOfStream = false;
            lock.unlock();
            if (m_engine)
                m_engine->NotifyPlaybackEnd();
            lock.lock();
            continue;
        }
        if (m_stopRequested) {
            if (m_hasCurrent) {
                ReleaseEntry(&m_current);
                m_hasCurrent = false;
            }
            for (SEntry& entry : m_queue)
                ReleaseEntry(&entry);
            m_queue.clear();
            m_stopRequested = false;
            m_endOfStream = false;
            m_offset = 0;
            if (m_timeline)
                m_timeline->Release();
            m_timeline = nullptr;
            m_remap.Reset();
            m_start = 0;
            m_idle = true;
            m_clockStarted = m_clockRunning = false;
            m_mode = 0;
            m_stopped.Set();
            continue;
        }
        if (m_idle || (!m_hasCurrent && m_queue.empty())) {
            m_cond.wait(lock);
            continue;
        }
        if (!m_hasCurrent) {
            m_current = std::move(m_queue.front());
            m_queue.pop_front();
            m_hasCurrent = true;
        }
        bool present = false;
        if (!PaceFrame(lock, m_current, &present))
            continue;
        SEntry entry = std::move(m_current);
        m_hasCurrent = false;
        CNvEngineTimeline* timeline = m_timeline;
        if (timeline)
            timeline->AddRef();
        lock.unlock();
        if (present && m_engine)
            m_engine->PresentVideoFrame(entry.frame.Get(), entry.streamTime, entry.info.Get());
        if (present && timeline)
            timeline->SetCurrentPosition(entry.streamTime);
        if (timeline)
            timeline->Release();
        ReleaseEntry(&entry);
        lock.lock();
    }
    if (m_hasCurrent) {
        ReleaseEntry(&m_current);
        m_hasCurrent = false;
    }
    for (SEntry& entry : m_queue)
        ReleaseEntry(&entry);
    m_queue.clear();
}
