#include "engine/media/frames/nv_host_audio_samples.h"

#include "engine/media/frames/nv_aligned_memory.h"
#include "engine/media/frames/nv_audio_sample_utils.h"

#include <mutex>
#include <new>
#include <unordered_map>
#include <vector>

// Released blocks' buffers by size. Bounded, so that a burst of blocks (a long mix prepared ahead)
// leaves no more than a few megabytes behind. A size that has none free grows by a few buffers at
// once: a loop whose blocks in flight rise by one or two later (a transition's extra blocks) finds
// them instead of making buffers while it runs.
struct SNvAudioBufferPool
{
    static constexpr size_t kMaxKeptBytes = 8u << 20;
    // Up to eight spare buffers, and no more than this many bytes of them, per growth.
    static constexpr int kSpares = 8;
    static constexpr size_t kSpareBytes = 256u << 10;

    std::mutex lock;
    std::unordered_map<size_t, std::vector<uint8_t*>> free;
    size_t keptBytes = 0;
    bool open = true;

    uint8_t* Take(size_t size)
    {
        {
            std::lock_guard<std::mutex> guard(lock);
            auto found = free.find(size);
            if (found != free.end() && !found->second.empty()) {
                uint8_t* buffer = found->second.back();
                found->second.pop_back();
                keptBytes -= size;
                return buffer;
            }
        }
        for (int i = 0; i < kSpares && size_t(i + 1) * size <= kSpareBytes; ++i) {
            uint8_t* spare = NvAlignedMalloc(size);
            if (!spare)
                break;
            std::lock_guard<std::mutex> guard(lock);
            if (!open || keptBytes + size > kMaxKeptBytes) {
                NvAlignedFree(spare);
                break;
            }
            free[size].push_back(spare);
            keptBytes += size;
        }
        return NvAlignedMalloc(size);
    }
    void Give(uint8_t* buffer, size_t size)
    {
        if (!buffer)
            return;
        {
            std::lock_guard<std::mutex> guard(lock);
            if (open && keptBytes + size <= kMaxKeptBytes) {
                free[size].push_back(buffer);
                keptBytes += size;
                return;
            }
        }
        NvAlignedFree(buffer);
    }
    // Frees what is kept; with `close`, later releases free their buffers instead of keeping them.
    void Drop(bool close)
    {
        std::unordered_map<size_t, std::vector<uint8_t*>> dropped;
        {
            std::lock_guard<std::mutex> guard(lock);
            dropped.swap(free);
            keptBytes = 0;
            if (close)
                open = false;
        }
        for (auto& entry : dropped)
            for (uint8_t* buffer : entry.second)
                NvAlignedFree(buffer);
    }
    ~SNvAudioBufferPool() { Drop(true); }
};

CNvHostAudioSamples::CNvHostAudioSamples(uint8_t* buffer, const SNvAudioSamplesPlanes& planes,
                                         int32_t sampleFormat, int32_t sampleRate, int32_t capacity,
                                         int32_t channelCount, std::shared_ptr<SNvAudioBufferPool> pool,
                                         size_t bufferSize)
    : m_buffer(buffer), m_planes(planes), m_pool(std::move(pool)), m_bufferSize(bufferSize)
{
    m_sampleFormat = sampleFormat;
    m_sampleRate = sampleRate;
    m_capacity = capacity;
    m_channelCount = channelCount;
}

CNvHostAudioSamples::~CNvHostAudioSamples()
{
    if (m_pool)
        m_pool->Give(m_buffer, m_bufferSize);
    else
        NvAlignedFree(m_buffer);
}

NvResult CNvHostAudioSamples::GetPlanes(SNvAudioSamplesPlanes* out)
{
    if (!out)
        return NV_E_NULL_POINTER;
    *out = m_planes;
    return NV_NOERROR;
}

CNvHostAudioSamplesAllocator::CNvHostAudioSamplesAllocator() : m_pool(std::make_shared<SNvAudioBufferPool>())
{
}

CNvHostAudioSamplesAllocator::~CNvHostAudioSamplesAllocator()
{
    m_pool->Drop(true);
}

NvResult CNvHostAudioSamplesAllocator::Cleanup()
{
    m_pool->Drop(false);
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
    uint8_t* buffer = m_pool->Take(size_t(size));
    if (!buffer)
        return NV_E_OUT_OF_MEMORY;
    SNvAudioSamplesPlanes planes;
    NvFillAudioPlanes(&planes, buffer, channelCount, capacity, sampleFormat);
    auto* samples = new (std::nothrow) CNvHostAudioSamples(buffer, planes, sampleFormat, sampleRate, capacity,
                                                           channelCount, m_pool, size_t(size));
    if (!samples) {
        m_pool->Give(buffer, size_t(size));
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
