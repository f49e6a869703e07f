#include "engine/media/frames/nv_host_audio_samples.h"

#include "engine/media/frames/nv_aligned_memory.h"
#include "engine/media/frames/nv_audio_sample_utils.h"

#include <new>

CNvHostAudioSamples::CNvHostAudioSamples(uint8_t* buffer, const SNvAudioSamplesPlanes& planes,
                                         int32_t sampleFormat, int32_t sampleRate, int32_t capacity,
                                         int32_t channelCount)
    : m_buffer(buffer), m_planes(planes)
{
    m_sampleFormat = sampleFormat;
    m_sampleRate = sampleRate;
    m_capacity = capacity;
    m_channelCount = channelCount;
}

CNvHostAudioSamples::~CNvHostAudioSamples()
{
    NvAlignedFree(m_buffer);
}

NvResult CNvHostAudioSamples::GetPlanes(SNvAudioSamplesPlanes* out)
{
    if (!out)
        return NV_E_NULL_POINTER;
    *out = m_planes;
    return NV_NOERROR;
}

NvResult CNvHostAudioSamplesAllocator::NonDelegatingQueryInterface(const SNvGuid& iid, void** out)
{
    if (iid == IID_INvAudioSamplesAllocator)
        return GetInterface(static_cast<INvAudioSamplesAllocator*>(this), out);
    return CNvLightUnknown::NonDelegatingQueryInterface(iid, out);
}

NvResult CNvHostAudioSamplesAllocator::AllocateAudioSamples(int32_t sampleFormat, int32_t sampleRate,
                                                            int32_t capacity, int32_t channelCount,
                                                            INvAudioSamples** out)
{
    if (!out)
        return NV_E_NULL_POINTER;
    *out = nullptr;
    // Negative rates, capacities and formats are as unusable as zero ones.
    if (sampleFormat < 0 || sampleFormat > NV_SAMPLEFMT_LAST || sampleRate <= 0 || capacity <= 0 ||
        channelCount < 1 || channelCount > NV_MAX_AUDIO_CHANNELS)
        return NV_E_INVALID_ARGUMENT;
    const int32_t size = NvGetAudioBufferSize(channelCount, capacity, sampleFormat, nullptr);
    if (size <= 0)
        return NV_E_OUT_OF_MEMORY;
    uint8_t* buffer = NvAlignedMalloc(size_t(size));
    if (!buffer)
        return NV_E_OUT_OF_MEMORY;
    SNvAudioSamplesPlanes planes;
    NvFillAudioPlanes(&planes, buffer, channelCount, capacity, sampleFormat);
    auto* samples = new (std::nothrow)
        CNvHostAudioSamples(buffer, planes, sampleFormat, sampleRate, capacity, channelCount);
    if (!samples) {
        NvAlignedFree(buffer);
        return NV_E_OUT_OF_MEMORY;
    }
    *out = samples;
    return NV_NOERROR;
}

NvResult NvCreateHostAudioSamplesAllocator(INvAudioSamplesAllocator** out)
{
    if (!out)
        return NV_E_NULL_POINTER;
    auto* allocator = new (std::nothrow) CNvHostAudioSamplesAllocator();
    *out = allocator;
    return allocator ? NV_NOERROR : NV_E_OUT_OF_MEMORY;
}
