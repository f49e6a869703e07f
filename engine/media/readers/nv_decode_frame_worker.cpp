#include "engine/media/readers/nv_decode_frame_worker.h"

#include "engine/foundation/nv_log.h"
#include "engine/foundation/nv_wait_progress.h"
#include "engine/media/readers/nv_ffmpeg_compat.h"
#include "engine/media/readers/nv_ffmpeg_video_reader.h"
#include "engine/media/readers/nv_interruption_ref_object.h"

#include <chrono>
#include <cstdlib>
#include <thread>
#include <vector>

namespace {
// A segment that shows no progress for this long is taken to be stuck.
constexpr uint32_t kWaitMs = 5000;
// How often a waiting request looks at the interruption flag and the segment's progress.
constexpr uint32_t kWaitSliceMs = 20;
constexpr int64_t kLastFrameDuration = 2147483647;
// How far past a stretch's end packets are still decoded: a shown time is a stamp read back to the
// frame grid, which may lie a little after the decoding stamp of the same picture.
constexpr int64_t kSendLimitMargin = 10000;
std::atomic<int32_t> g_frameDelayMs{0};
} // namespace

void CNvDecodeFrameWorker::SetFrameDelayForTesting(int32_t milliseconds)
{
    g_frameDelayMs.store(std::max(0, milliseconds), std::memory_order_release);
}

CNvDecodeFrameWorker::CNvDecodeFrameWorker(CNvFFmpegVideoReader* reader) : m_reader(reader)
{
    setObjectName(QStringLiteral("CNvDecodeFrameWorker"));
}

CNvDecodeFrameWorker::~CNvDecodeFrameWorker()
{
    Reset();
    m_reader = nullptr;
}

int32_t CNvDecodeFrameWorker::QueuedCount()
{
    std::lock_guard<std::mutex> guard(m_lock);
    return int32_t(m_queue.size());
}

void CNvDecodeFrameWorker::WaitForSegmentWithoutLimit()
{
    // A segment left running would go on using the reader's demuxer and decoder while the owner uses
    // them again; it stops at its next packet once asked, so waiting for it is short.
    while (!m_segmentDone.Wait(kWaitMs))
        NvWarning() << "Still waiting for the reverse decode segment to stop";
}

bool CNvDecodeFrameWorker::WaitForSegment(const CNvInterruptionRefObject* interruption, bool* stopped)
{
    // A stretch of a 4K or long-GOP clip on a busy machine may take many seconds; the request waits
    // for it while it moves on (a picture decoded or a packet sent to the decoder: a big picture
    // takes many packets), whatever the total. Only a segment that shows no progress for the stall
    // limit (longer for pictures bigger than 1920x1080), or a stop request from the caller's side,
    // ends the wait early.
    const AVStream* stream = m_reader ? m_reader->Stream() : nullptr;
    const uint32_t stallMs =
        stream ? NvScaledWaitMs(kWaitMs, stream->codecpar->width, stream->codecpar->height) : kWaitMs;
    const ENvProgressWait waited = NvWaitWhileProgressing(
        [this](uint32_t ms) { return m_segmentDone.Wait(ms); },
        [this] {
            return m_progress.load(std::memory_order_acquire) + (m_reader ? m_reader->PacketsSent() : 0);
        },
        stallMs, 0, kWaitSliceMs, [interruption] { return interruption && interruption->IsInterrupted(); });
    if (waited == ENvProgressWait::Stopped) {
        // The segment is told to stop at its next packet and the decoded range is dropped, as an
        // interrupted forward request keeps no position.
        Reset();
        *stopped = true;
        return false;
    }
    if (waited != ENvProgressWait::Done) {
        NvWarning() << "The reverse decode segment made no progress for " << int(stallMs) << " ms";
        return false;
    }
    return true;
}

void CNvDecodeFrameWorker::NoteProgress()
{
    m_progress.fetch_add(1, std::memory_order_acq_rel);
    // The test delay is slept in small steps so that a reset never waits long for the segment.
    int32_t delay = g_frameDelayMs.load(std::memory_order_acquire);
    while (delay > 0 && !m_stop.load(std::memory_order_acquire)) {
        const int32_t step = std::min(delay, 10);
        std::this_thread::sleep_for(std::chrono::milliseconds(step));
        delay -= step;
    }
}

void CNvDecodeFrameWorker::Reset()
{
    if (!m_segmentDone.Wait(0)) {
        m_state.store(1, std::memory_order_release);
        m_stop.store(true, std::memory_order_release);
        WaitForSegmentWithoutLimit();
    }
    std::lock_guard<std::mutex> guard(m_lock);
    for (SEntry& entry : m_queue)
        av_frame_free(&entry.frame);
    m_queue.clear();
    m_rangeStart.store(INT64_MIN, std::memory_order_release);
    m_firstGopDuration.store(INT64_MIN, std::memory_order_release);
    m_stop.store(false, std::memory_order_release);
    m_state.store(-1, std::memory_order_release);
}

CNvDecodeFrameWorker::SEntry CNvDecodeFrameWorker::TakeFrame(int64_t t)
{
    std::lock_guard<std::mutex> guard(m_lock);
    while (!m_queue.empty()) {
        SEntry& front = m_queue.front();
        if (front.time <= t && t < front.time + front.duration) {
            SEntry answer;
            answer.frame = av_frame_clone(front.frame);
            answer.time = front.time;
            answer.duration = front.duration;
            return answer;
        }
        av_frame_free(&front.frame);
        m_queue.pop_front();
    }
    return SEntry();
}

void CNvDecodeFrameWorker::PostSegment(int64_t endTime, int64_t tolerance)
{
    m_segmentDone.Reset();
    CNvObject::postEvent(this, new CNvDecodeFrameWorkerEvent(&m_segmentDone, endTime, tolerance));
}

CNvDecodeFrameWorker::SEntry CNvDecodeFrameWorker::GetFrame(int64_t t, int64_t tolerance,
                                                            const CNvInterruptionRefObject* interruption,
                                                            bool* interrupted)
{
    const int64_t rangeStart = m_rangeStart.load(std::memory_order_acquire);
    if (rangeStart != INT64_MIN) {
        if (std::llabs(t - rangeStart) >= 1000000) {
            NvDebug() << "Cleanup:" << (long long)t << "last decode time stamp:" << (long long)rangeStart;
            Reset();
        } else {
            int64_t end;
            {
                std::lock_guard<std::mutex> guard(m_lock);
                end = m_queue.empty() ? rangeStart : m_queue.front().time + m_queue.front().duration;
            }
            if (end <= t)
                Reset();
        }
    }

    if (m_firstGopDuration.load(std::memory_order_acquire) == INT64_MIN && m_reader) {
        AVStream* stream = m_reader->Stream();
        const int count = stream ? avformat_index_get_entries_count(stream) : 0;
        if (stream && stream->nb_frames != 0 && count > 0) {
            int64_t keys[2];
            int found = 0;
            for (int i = 0; i < count && found < 2; ++i) {
                const AVIndexEntry* entry = avformat_index_get_entry(stream, i);
                if (entry && (entry->flags & AVINDEX_KEYFRAME))
                    keys[found++] = entry->timestamp;
            }
            if (found == 2) {
                const int64_t ticks = keys[0] < 0 ? keys[1] - keys[0] : keys[1];
                const int64_t duration = m_reader->StreamTimeToMicroseconds(ticks);
                m_firstGopDuration.store(duration, std::memory_order_release);
                NvDebug() << "frist gop duration:" << (long long)duration;
            }
        }
    }

    // An interrupted wait has reset the worker: the request ends without a picture.
    bool stopped = false;
    auto wait = [&] {
        WaitForSegment(interruption, &stopped);
        if (stopped && interrupted)
            *interrupted = true;
        return !stopped;
    };
    SEntry entry;
    if (m_state.load(std::memory_order_acquire) == -1) {
        if (m_segmentDone.Wait(0))
            PostSegment(t, tolerance);
        if (!wait())
            return entry;
        entry = TakeFrame(t);
        Prefetch(t, tolerance);
    } else {
        entry = TakeFrame(t);
        if (!entry.frame) {
            if (!wait())
                return entry;
            entry = TakeFrame(t);
        }
        Prefetch(t, tolerance);
        if (!entry.frame) {
            if (!wait())
                return entry;
            entry = TakeFrame(t);
        }
    }
    int32_t fresh = -1;
    m_state.compare_exchange_strong(fresh, 0, std::memory_order_acq_rel);
    return entry;
}

void CNvDecodeFrameWorker::Prefetch(int64_t t, int64_t tolerance)
{
    if (!m_segmentDone.Wait(0))
        return;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        if (int32_t(m_queue.size()) >= m_maxFrames / 2)
            return;
    }
    tolerance = std::min<int64_t>(tolerance, 10000);
    int64_t end = t - 100000;
    const int64_t rangeStart = m_rangeStart.load(std::memory_order_acquire);
    if (rangeStart != INT64_MIN) {
        if (rangeStart > t) {
            // The caller jumped back past every decoded picture (the queue is empty now). A stretch
            // ending just before a range starting at t would leave out the picture that starts at t,
            // and one near the clip's start would not be decoded at all: decode the stretch ending at
            // the picture covering t, as for a first request.
            m_rangeStart.store(INT64_MIN, std::memory_order_release);
            PostSegment(t, tolerance);
            return;
        }
        end = rangeStart - 100000;
    }
    if (end <= 0)
        return;
    PostSegment(end, tolerance);
}

void CNvDecodeFrameWorker::customEvent(CNvEvent* event)
{
    if (event->type() != CNvDecodeFrameWorkerEvent::Type) {
        CNvObject::customEvent(event);
        return;
    }
    auto* request = static_cast<CNvDecodeFrameWorkerEvent*>(event);
    DecodeSegment(request->EndTime(), request->Tolerance());
    request->Reply();
}

bool CNvDecodeFrameWorker::DecodeSegment(int64_t a, int64_t o)
{
    if (!m_reader || m_stop.load(std::memory_order_acquire))
        return false;
    const int64_t rangeStart = m_rangeStart.load(std::memory_order_acquire);
    const int64_t d = rangeStart != INT64_MIN ? rangeStart - 1000 : a;
    // Below the decoded range nothing past d is kept: its packets are not decoded. (The first
    // stretch keeps the picture after a, so it decodes on until that comes.)
    struct SLimit
    {
        CNvFFmpegVideoReader* reader;
        ~SLimit() { reader->SetSendLimit(INT64_MIN); }
    } limit{m_reader};
    m_reader->SetSendLimit(rangeStart != INT64_MIN ? d + kSendLimitMargin : INT64_MIN);
    // Only the last pictures up to d are kept, and a stretch starts at its key picture, often far
    // before them: a picture no other one refers to, shown more than a few picture steps before the
    // kept ones would begin on a regular grid, is not decoded at all. Where the stream's times are
    // not regular the window may hold fewer pictures than are kept: that is seen in what came
    // out, and the stretch is decoded again whole.
    int64_t keptFrom = INT64_MIN;
    if (const AVStream* stream = m_reader->Stream()) {
        const AVRational rate = stream->avg_frame_rate;
        if (rate.num > 0 && rate.den > 0)
            keptFrom = d - (int64_t(m_maxFrames) + 2) * av_rescale(1000000, rate.den, rate.num);
    }

    std::deque<SEntry> list; // oldest at the front, newest at the back
    int64_t firstTime = INT64_MIN;
    for (;;) {
        CNvFFmpegVideoReader::SSeekRetry retry;
        if (!m_reader->SeekForWorker(a, &retry.target))
            return false;
        int64_t previous = a;
        firstTime = INT64_MIN;
        bool decodedAny = false;
        bool stopped = false;
        for (;;) {
            bool atEnd = false;
            AVFrame* frame =
                m_reader->DecodeNextFrame(keptFrom, keptFrom != INT64_MIN, false, &m_stop, &atEnd);
            NoteProgress();
            if (!frame) {
                if (m_stop.load(std::memory_order_acquire)) {
                    stopped = true;
                    break;
                }
                // Drained at the limit: every picture up to d has come.
                if (decodedAny && m_reader->SendLimitReached())
                    break;
                if (!decodedAny) {
                    // Nothing decodable between the seek and the end (no index, the seek landed after
                    // the last key frame): the segment's pictures lie further back.
                    if (atEnd && CNvFFmpegVideoReader::StepSeekRetryBack(&retry)) {
                        if (!m_reader->SeekForWorker(retry.target))
                            return false;
                        continue;
                    }
                    for (SEntry& entry : list)
                        av_frame_free(&entry.frame);
                    return false;
                }
                if (!list.empty())
                    list.back().duration = kLastFrameDuration;
                break;
            }
            SEntry entry;
            entry.frame = frame;
            entry.time = m_reader->FrameTime(frame, previous);
            if (!decodedAny) {
                // The seek landed after the segment's end: the segment's pictures lie further back.
                if (entry.time > a && CNvFFmpegVideoReader::StepSeekRetryBack(&retry)) {
                    av_frame_free(&entry.frame);
                    if (m_stop.load(std::memory_order_acquire) || !m_reader->SeekForWorker(retry.target))
                        return false;
                    continue;
                }
            }
            decodedAny = true;
            entry.duration = m_reader->FrameDuration(frame);
            previous = entry.time;
            if (firstTime == INT64_MIN)
                firstTime = entry.time;
            if (entry.time + o > d || entry.time + o == d) {
                if (rangeStart == INT64_MIN) {
                    // This picture, within the tolerance before the request, is the answer to it; a
                    // request is answered only by a picture whose span covers its time.
                    if (entry.time <= a && entry.time + entry.duration <= a)
                        entry.duration = a - entry.time + 1;
                    list.push_back(entry);
                } else
                    av_frame_free(&entry.frame);
                break;
            }
            if (entry.time + entry.duration > d) {
                list.push_back(entry);
                break;
            }
            list.push_back(entry);
            if (int32_t(list.size()) > m_maxFrames) {
                av_frame_free(&list.front().frame);
                list.pop_front();
            }
            if (m_state.load(std::memory_order_acquire) == 1 || m_stop.load(std::memory_order_acquire)) {
                stopped = true;
                break;
            }
        }
        // A skipped picture lies before keptFrom. It would have been kept only if it were newer
        // than the oldest kept one, or if fewer pictures than the queue holds came after the key
        // picture: the list is then not the one a whole decode makes.
        const bool whole = keptFrom == INT64_MIN || stopped || list.empty() ||
                           (list.front().time >= keptFrom &&
                            (int32_t(list.size()) >= m_maxFrames || list.front().time == firstTime));
        if (whole)
            break;
        for (SEntry& entry : list)
            av_frame_free(&entry.frame);
        list.clear();
        keptFrom = INT64_MIN;
    }

    const int64_t firstGop = m_firstGopDuration.load(std::memory_order_acquire);
    if (!list.empty() && firstGop != INT64_MIN) {
        SEntry& oldest = list.front();
        if (oldest.time == firstTime && oldest.time + o < firstGop) {
            oldest.duration += oldest.time;
            oldest.time = 0;
        }
    }

    std::lock_guard<std::mutex> guard(m_lock);
    int64_t start = m_rangeStart.load(std::memory_order_acquire);
    for (auto it = list.rbegin(); it != list.rend(); ++it) {
        SEntry& entry = *it;
        if (entry.duration <= 0)
            entry.duration = start != INT64_MIN ? start - entry.time : a + o - entry.time;
        NvDebug() << "decodec timestamp:" << (long long)entry.time
                  << " duraiton:" << (long long)entry.duration;
        if (int32_t(m_queue.size()) >= m_maxFrames) {
            av_frame_free(&entry.frame);
            continue;
        }
        m_queue.push_back(entry);
        start = entry.time;
        m_rangeStart.store(start, std::memory_order_release);
    }
    return true;
}
