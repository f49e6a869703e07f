/*
 * Answers interface queries for a sample block and keeps its actual sample count between 0 and the
 * capacity, writing it under an exclusive lock and reading it under a shared one.
 */
#include "engine/media/frames/nv_base_audio_samples.h"

#include "engine/foundation/nv_log.h"

#include <mutex>

NvResult CNvBaseAudioSamples::NonDelegatingQueryInterface(const SNvGuid& iid, void** out)
{
    if (iid == IID_INvAudioSamples)
        return GetInterface(static_cast<INvAudioSamples*>(this), out);
    return CNvLightUnknown::NonDelegatingQueryInterface(iid, out);
}

NvResult CNvBaseAudioSamples::SetActualSampleCount(int32_t count)
{
    if (count > m_capacity) {
        NvError() << "Actual sample count exceed max sample count!";
        return NV_E_INVALID_ARGUMENT;
    }
    // A negative count would make every consumer index before the buffer.
    if (count < 0)
        return NV_E_INVALID_ARGUMENT;
    // The tests above need no lock because the capacity is fixed before the block is handed out.
    std::unique_lock<std::shared_mutex> lock(m_lock);
    m_actualSampleCount = count;
    return NV_NOERROR;
}

int32_t CNvBaseAudioSamples::GetActualSampleCount()
{
    std::shared_lock<std::shared_mutex> lock(m_lock);
    return m_actualSampleCount;
}
