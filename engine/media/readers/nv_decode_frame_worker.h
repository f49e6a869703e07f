#pragma once
// Reverse playback. Decoders only run forward from a key frame, so a worker on its own engine thread
// decodes the stretch of video just before what it already holds and keeps the last pictures of that
// stretch, newest first; each reverse request is answered from that queue while the next earlier
// stretch is decoded in the background.

#include "engine/foundation/nv_event.h"
#include "engine/foundation/nv_object.h"
#include "engine/foundation/nv_wait_object.h"

#include <atomic>
#include <cstdint>
#include <deque>
#include <mutex>

struct AVFrame;
class CNvFFmpegVideoReader;
class CNvInterruptionRefObject;

class CNvDecodeFrameWorkerEvent : public CNvReplyEvent
{
public:
    static constexpr uint16_t Type = 1001;
    CNvDecodeFrameWorkerEvent(CNvWaitObject* segmentDone, int64_t endTime, int64_t tolerance)
        : CNvReplyEvent(Type, segmentDone), m_endTime(endTime), m_tolerance(tolerance)
    {
    }
    int64_t EndTime() const { return m_endTime; }
    int64_t Tolerance() const { return m_tolerance; }

private:
    int64_t m_endTime;
    int64_t m_tolerance;
};

class CNvDecodeFrameWorker : public CNvObject
{
public:
    struct SEntry
    {
        AVFrame* frame = nullptr; // owned by whoever holds the entry
        int64_t time = INT64_MIN;
        int64_t duration = 0;
    };

    explicit CNvDecodeFrameWorker(CNvFFmpegVideoReader* reader);
    ~CNvDecodeFrameWorker() override;

    // Owner thread: the picture covering t (file time, µs) as a new reference, or none. A stretch that
    // takes long to decode is waited for as long as it makes progress; a raised interruption flag
    // ends the wait, stops the stretch and sets *interrupted.
    SEntry GetFrame(int64_t t, int64_t tolerance, const CNvInterruptionRefObject* interruption = nullptr,
                    bool* interrupted = nullptr);
    // Owner thread: stops a running segment, waits for it and forgets everything decoded.
    void Reset();

    // The state of the worker, for tests: -1 fresh, 0 serving, 1 stop requested.
    int32_t State() const { return m_state.load(std::memory_order_acquire); }
    int64_t RangeStart() const { return m_rangeStart.load(std::memory_order_acquire); }
    int32_t QueuedCount();

    // Tests: every worker waits this long after each picture it decodes, so a stretch can be made
    // to outlast any fixed wait. 0 (the default) turns the delay off.
    static void SetFrameDelayForTesting(int32_t milliseconds);

protected:
    void customEvent(CNvEvent* event) override;

private:
    SEntry TakeFrame(int64_t t);
    void Prefetch(int64_t t, int64_t tolerance);
    void PostSegment(int64_t endTime, int64_t tolerance);
    bool DecodeSegment(int64_t endTime, int64_t tolerance);
    void WaitForSegmentWithoutLimit();
    // True once the running segment has replied; false when it stalled or (*stopped set) the
    // interruption flag was raised, which resets the worker.
    bool WaitForSegment(const CNvInterruptionRefObject* interruption, bool* stopped);
    void NoteProgress();

    CNvFFmpegVideoReader* m_reader;
    std::atomic<int64_t> m_firstGopDuration{INT64_MIN};
    std::deque<SEntry> m_queue;
    std::mutex m_lock;
    int32_t m_maxFrames = 10;
    std::atomic<int64_t> m_rangeStart{INT64_MIN};
    CNvWaitObject m_segmentDone{true, true};
    std::atomic<int32_t> m_state{-1};
    // Raised by Reset while a segment runs; the segment checks it before every packet it reads.
    std::atomic<bool> m_stop{false};
    // Counts the pictures and seeks of the running segment, so a waiting request can tell a slow
    // segment from a stuck one.
    std::atomic<uint64_t> m_progress{0};
};
