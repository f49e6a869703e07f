#pragma once
// Blocks of audio samples as decoders, the audio source, audio effects, the output and the export
// writer exchange them, the engine's sample formats and the allocator interface.

#include "engine/foundation/nv_light_unknown.h"
#include "engine/foundation/nv_result.h"
#include "engine/foundation/nv_variant.h"

#include <cstdint>

enum ENvSampleFormat : int32_t
{
    NV_SAMPLEFMT_NONE = -1,
    NV_SAMPLEFMT_U8 = 0,
    NV_SAMPLEFMT_S16 = 1,
    NV_SAMPLEFMT_S32 = 2,
    NV_SAMPLEFMT_FLT = 3,
    NV_SAMPLEFMT_DBL = 4,
    NV_SAMPLEFMT_U8P = 5,
    NV_SAMPLEFMT_S16P = 6,
    NV_SAMPLEFMT_S32P = 7,
    NV_SAMPLEFMT_FLTP = 8,
    NV_SAMPLEFMT_DBLP = 9,
    NV_SAMPLEFMT_LAST = NV_SAMPLEFMT_DBLP,
};

constexpr int32_t NV_MAX_AUDIO_CHANNELS = 8;

// Eight plane pointers (plane 0 only for packed formats, one per channel for planar ones), then
// the size of one plane in bytes.
struct SNvAudioSamplesPlanes
{
    uint8_t* planes[NV_MAX_AUDIO_CHANNELS];
    int32_t planeSize;
};
static_assert(sizeof(SNvAudioSamplesPlanes) == 72, "an audio plane description is 72 bytes");

// {4e24ada6-e8bf-40ed-af6b-9736dab376e2}
constexpr SNvGuid IID_INvAudioSamples = {
    0x4e24ada6, 0xe8bf, 0x40ed, {0xaf, 0x6b, 0x97, 0x36, 0xda, 0xb3, 0x76, 0xe2}};
// {512d6adf-a0d6-4506-894b-1b9c3120dc44}
constexpr SNvGuid IID_INvAudioSamplesAllocator = {
    0x512d6adf, 0xa0d6, 0x4506, {0x89, 0x4b, 0x1b, 0x9c, 0x31, 0x20, 0xdc, 0x44}};

class INvAudioSamples : public INvUnknown
{
public:
    virtual int32_t GetSampleFormat() = 0;
    virtual int32_t GetSampleRate() = 0;
    // Capacity in samples per channel.
    virtual int32_t GetMaxSampleCount() = 0;
    virtual int32_t GetChannelCount() = 0;
    virtual NvResult GetPlanes(SNvAudioSamplesPlanes* out) = 0;
    virtual NvResult SetActualSampleCount(int32_t count) = 0;
    virtual int32_t GetActualSampleCount() = 0;
    virtual NvResult SetStreamTime(int64_t time) = 0;
    virtual int64_t GetStreamTime() = 0;
    virtual void SetProperty(const char* name, const CNvVariant& value) = 0;
    virtual CNvVariant GetProperty(const char* name) = 0;
    virtual NvResult SetObject(const SNvGuid& id, INvUnknown* object) = 0;
    virtual NvResult GetObject(const SNvGuid& id, INvUnknown** out) = 0;
};

class INvAudioSamplesAllocator : public INvUnknown
{
public:
    virtual NvResult AllocateAudioSamples(int32_t sampleFormat, int32_t sampleRate, int32_t capacity,
                                          int32_t channelCount, INvAudioSamples** out) = 0;
    virtual NvResult Cleanup() = 0;
};
