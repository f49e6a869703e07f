#pragma once
// Sample blocks in an owned host buffer, and the allocator that makes them.

#include "engine/media/frames/nv_base_audio_samples.h"

class CNvHostAudioSamples : public CNvBaseAudioSamples
{
public:
    // Takes ownership of the buffer (aligned memory) that the planes point into.
    CNvHostAudioSamples(uint8_t* buffer, const SNvAudioSamplesPlanes& planes, int32_t sampleFormat,
                        int32_t sampleRate, int32_t capacity, int32_t channelCount);

    NvResult GetPlanes(SNvAudioSamplesPlanes* out) override;

protected:
    ~CNvHostAudioSamples() override;

private:
    uint8_t* m_buffer;
    SNvAudioSamplesPlanes m_planes;
};

class CNvHostAudioSamplesAllocator : public CNvLightUnknown, public INvAudioSamplesAllocator
{
public:
    CNvHostAudioSamplesAllocator() = default;

    NV_DECLARE_IUNKNOWN
    NvResult NonDelegatingQueryInterface(const SNvGuid& iid, void** out) override;

    NvResult AllocateAudioSamples(int32_t sampleFormat, int32_t sampleRate, int32_t capacity,
                                  int32_t channelCount, INvAudioSamples** out) override;
    NvResult Cleanup() override { return NV_NOERROR; }

protected:
    ~CNvHostAudioSamplesAllocator() override = default;
};

NvResult NvCreateHostAudioSamplesAllocator(INvAudioSamplesAllocator** out);
