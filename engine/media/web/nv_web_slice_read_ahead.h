#pragma once
// Opening the next slice of a web AV playlist ahead of time. A slice is decoded with a decoder of its
// own, so moving from one slice to the next costs opening the file, probing it, opening a decoder
// and filling the decoder's pipeline before the first picture comes out, all while the caller waits.
// Once the next slice is downloaded, a helper thread does that work on a demuxer of its own (and
// decodes its first pictures) while the current slice is still being read; the reader takes the
// prepared demuxer over when it gets there. The pictures are the ones a plain sequential read gives:
// the same file, the same decoder set-up, the same packets in the same order.
//
// When the next slice carries the same stream as the current one, the helper only opens it (no
// decoder, no warm-up): the reader's decoder goes on into it (see nv_web_slice_demuxer.h).
//
// Owned by one slice demuxer and used on its reader's thread; the helper touches only its own demuxer
// (and the shared slice reader, which is safe from any thread).

#include "engine/foundation/nv_result.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

class CNvWebSliceDemuxer;

class CNvWebSliceReadAhead
{
public:
    // Work done on the helper once the slice is open: decode ahead until it has enough or the stop
    // flag is raised.
    using WarmUp = std::function<void(CNvWebSliceDemuxer& next, const std::atomic<bool>& stop)>;

    // The given (bound, idle) demuxer is to open the given slice, then warm up.
    CNvWebSliceReadAhead(std::unique_ptr<CNvWebSliceDemuxer> next, int32_t index, WarmUp warmUp);
    // Starts the helper; false when no thread could be had (the read goes on without it).
    bool Start();
    // Stops the helper and waits for it; a slice it opened is closed (its use given back).
    ~CNvWebSliceReadAhead();
    CNvWebSliceReadAhead(const CNvWebSliceReadAhead&) = delete;
    CNvWebSliceReadAhead& operator=(const CNvWebSliceReadAhead&) = delete;

    int32_t Index() const { return m_index; }
    // The helper has done its work (opened the slice and decoded ahead, or given up).
    bool IsSettled() const { return m_settled.load(std::memory_order_acquire); }
    // Waits until the helper has tried to open the slice (not for its warm-up); the result of opening
    // it, as Finish gives it.
    NvResult WaitOpened();
    // The helper's demuxer; read only after WaitOpened or once settled.
    const CNvWebSliceDemuxer* Prepared() const { return m_next.get(); }
    // Stops the warm-up, waits for the helper and hands its demuxer over with the result of opening
    // the slice (the slice demuxer's codes; 0x86666006 when the slice was not local after all).
    NvResult Finish(std::unique_ptr<CNvWebSliceDemuxer>* next);

private:
    void Run();
    void Stop();

    std::unique_ptr<CNvWebSliceDemuxer> m_next;
    const int32_t m_index;
    WarmUp m_warmUp;
    std::atomic<bool> m_stop{false};
    std::atomic<bool> m_settled{false};
    std::mutex m_openedMutex;
    std::condition_variable m_openedCondition;
    bool m_opened = false; // guarded by m_openedMutex
    NvResult m_result;
    std::thread m_thread;
};
