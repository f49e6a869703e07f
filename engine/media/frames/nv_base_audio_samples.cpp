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
    std::unique_lock<std::shared_mutex> lock(m_lock);
    m_actualSampleCount = count;
    return NV_NOERROR;
}

int32_t CNvBaseAudioSamples::GetActualSampleCount()
{
    std::shared_lock<std::shared_mutex> lock(m_lock);
    return m_actualSampleCount;
}

NvResult CNvBaseAudioSamples::SetStreamTime(int64_t time)
{
    std::unique_lock<std::shared_mutex> lock(m_lock);
    m_streamTime = time;
    return NV_NOERROR;
}

int64_t CNvBaseAudioSamples::GetStreamTime()
{
    std::shared_lock<std::shared_mutex> lock(m_lock);
    return m_streamTime;
}

void CNvBaseAudioSamples::SetProperty(const char* name, const CNvVariant& value)
{
    if (!name)
        return;
    std::unique_lock<std::shared_mutex> lock(m_lock);
    m_attributes.SetProperty(name, value);
}

CNvVariant CNvBaseAudioSamples::GetProperty(const char* name)
{
    if (!name)
        return CNvVariant();
    std::shared_lock<std::shared_mutex> lock(m_lock);
    return m_attributes.GetProperty(name);
}

NvResult CNvBaseAudioSamples::SetObject(const SNvGuid& id, INvUnknown* object)
{
    std::unique_lock<std::shared_mutex> lock(m_lock);
    m_attributes.SetObject(id, object);
    return NV_NOERROR;
}

NvResult CNvBaseAudioSamples::GetObject(const SNvGuid& id, INvUnknown** out)
{
    if (!out)
        return NV_E_NULL_POINTER;
    std::shared_lock<std::shared_mutex> lock(m_lock);
    *out = m_attributes.GetObject(id);
    return *out ? NV_NOERROR : NV_E_NOT_FOUND;
}
