/*
 * Runs one helper thread that opens a slice on a demuxer of its own and then, if that demuxer has
 * a decoder, calls the warm-up. The owner starts it, may wait for the opening alone, and in the
 * end takes the demuxer with Finish or destroys the object. Both stop and join the thread first,
 * so the demuxer is handed on or closed only once the helper is gone.
 */
#include "engine/media/web/nv_web_slice_read_ahead.h"

#include "engine/foundation/nv_log.h"
#include "engine/media/web/nv_web_slice_demuxer.h"

#include <pthread.h>
#include <system_error>

CNvWebSliceReadAhead::CNvWebSliceReadAhead(std::unique_ptr<CNvWebSliceDemuxer> next, int32_t index,
                                           WarmUp warmUp)
    : m_next(std::move(next)), m_index(index), m_warmUp(std::move(warmUp)), m_result(NV_E_NOT_READY)
{
}

bool CNvWebSliceReadAhead::Start()
{
    try {
        m_thread = std::thread([this] { Run(); });
    } catch (const std::system_error& error) {
        NvError() << "Failed to start reading a web slice ahead: " << error.what();
        return false;
    }
    return true;
}

CNvWebSliceReadAhead::~CNvWebSliceReadAhead()
{
    Stop();
    m_next.reset();
}

void CNvWebSliceReadAhead::Stop()
{
    m_stop.store(true, std::memory_order_release);
    if (m_thread.joinable())
        m_thread.join();
}

void CNvWebSliceReadAhead::Run()
{
    pthread_setname_np(pthread_self(), "NvWebReadAhead");
    m_result = m_next->OpenReadySlice(m_index);
    {
        // m_result is written before the flag goes up under the lock, so a waiter that sees
        // m_opened also sees the result.
        std::lock_guard<std::mutex> lock(m_openedMutex);
        m_opened = true;
    }
    m_openedCondition.notify_all();
    // A slice that goes on in the reader's decoder has none of its own to warm up.
    if (m_result == NV_NOERROR && m_next->Decoder() && m_warmUp && !m_stop.load(std::memory_order_acquire))
        m_warmUp(*m_next, m_stop);
    m_settled.store(true, std::memory_order_release);
}

NvResult CNvWebSliceReadAhead::WaitOpened()
{
    std::unique_lock<std::mutex> lock(m_openedMutex);
    m_openedCondition.wait(lock, [this] { return m_opened; });
    return m_result;
}

NvResult CNvWebSliceReadAhead::Finish(std::unique_ptr<CNvWebSliceDemuxer>* next)
{
    Stop();
    *next = std::move(m_next);
    return m_result;
}
