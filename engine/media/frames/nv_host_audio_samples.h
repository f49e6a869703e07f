#pragma once
// Sample blocks in an owned host buffer, and the allocator that makes them. The allocator keeps the
// buffers of released blocks and hands them out again for blocks of the same size: a stream of
// blocks (the audio source's mixes, an export's converted and repacked frames) then runs on a few
// buffers instead of a new one per block.

#include "engine/media/frames/nv_base_audio_samples.h"

#include <memory>

struct SNvAudioBufferPool;

class CNvHostAudioSamples : public CNvBaseAudioSamples
{
public:
    // Takes ownership of the buffer (aligned memory of `bufferSize` bytes) that the planes point
    // into; gives it back to the pool when there is one, else frees it.
    CNvHostAudioSamples(uint8_t* buffer, const SNvAudioSamplesPlanes& planes, int32_t sampleFormat,
                        int32_t sampleRate, int32_t capacity, int32_t channelCount,
                        std::shared_ptr<SNvAudioBufferPool> pool = nullptr, size_t bufferSize = 0);

    NvResult GetPlanes(SNvAudioSamplesPlanes* out) override;

protected:
    ~CNvHostAudioSamples() override;

private:
    uint8_t* m_buffer;
    SNvAudioSamplesPlanes m_planes;
    std::shared_ptr<SNvAudioBufferPool> m_pool;
    size_t m_bufferSize;
};

class CNvHostAudioSamplesAllocator : public CNvLightUnknown, public INvAudioSamplesAllocator
{
public:
    CNvHostAudioSamplesAllocator();

    NV_DECLARE_IUNKNOWN
    NvResult NonDelegatingQueryInterface(const SNvGuid& iid, void** out) override;

    NvResult AllocateAudioSamples(int32_t sampleFormat, int32_t sampleRate, int32_t capacity,
                                  int32_t channelCount, INvAudioSamples** out) override;
    // Frees the buffers kept for reuse.
    NvResult Cleanup() override;

protected:
    ~CNvHostAudioSamplesAllocator() override;

private:
    // Shared with the blocks it made, which may outlive the allocator.
    std::shared_ptr<SNvAudioBufferPool> m_pool;
};

NvResult NvCreateHostAudioSamplesAllocator(INvAudioSamplesAllocator** out);
