#pragma once
// INvAudioOutput: the audio output device the streaming audio output writes its blocks to, its
// factory, and the device information the engine chooses a timeline's playback format from.
// Contract of every device: Write never blocks (it takes what fits, 0 when nothing does);
// GetQueuedBytes counts bytes written but not yet played; the device plays one period at a time.

#include "engine/foundation/nv_light_unknown.h"
#include "engine/foundation/nv_ref_counted_obj_base.h"

#include <cstdint>
#include <vector>

enum ENvAudioSampleType : int32_t
{
    NV_AUDIO_SAMPLE_TYPE_SIGNED = 1,
    NV_AUDIO_SAMPLE_TYPE_UNSIGNED = 2,
    NV_AUDIO_SAMPLE_TYPE_FLOAT = 3,
};

struct SNvAudioOutputFormat
{
    int32_t channelCount = 0;
    int32_t bitsPerSample = 0;
    int32_t sampleRate = 0;
    int32_t sampleType = 0;

    bool operator==(const SNvAudioOutputFormat& o) const
    {
        return channelCount == o.channelCount && bitsPerSample == o.bitsPerSample &&
               sampleRate == o.sampleRate && sampleType == o.sampleType;
    }
    bool operator!=(const SNvAudioOutputFormat& o) const { return !(*this == o); }
};

enum ENvAudioOutputState : int32_t
{
    NV_AUDIO_OUTPUT_STATE_PLAYING = 0,
    NV_AUDIO_OUTPUT_STATE_CLOSED = 2,
    NV_AUDIO_OUTPUT_STATE_IDLE = 3,
};

enum ENvAudioOutputError : int32_t
{
    NV_AUDIO_OUTPUT_ERROR_NONE = 0,
    NV_AUDIO_OUTPUT_ERROR_OPEN = 1,
    NV_AUDIO_OUTPUT_ERROR_WRITE = 2,
};

// {86eeca9c-a7a9-47fa-a92e-b487031bb70e}
constexpr SNvGuid IID_INvAudioOutput = {
    0x86eeca9c, 0xa7a9, 0x47fa, {0xa9, 0x2e, 0xb4, 0x87, 0x03, 0x1b, 0xb7, 0x0e}};
// {18377f93-3e7c-4141-bcc7-b49cc38a3ab0}
constexpr SNvGuid IID_INvAudioOutputFactory = {
    0x18377f93, 0x3e7c, 0x4141, {0xbc, 0xc7, 0xb4, 0x9c, 0xc3, 0x8a, 0x3a, 0xb0}};

// Every operation is called from one thread at a time (the audio output thread).
class INvAudioOutput : public INvUnknown
{
public:
    virtual bool Open() = 0;
    virtual void Close() = 0;
    // Drops everything queued.
    virtual void Reset() = 0;
    // Bytes accepted (whole frames; 0 when none fit), −1 on a device error.
    virtual int64_t Write(const void* bytes, int64_t length) = 0;
    // The format in use; all zero while closed.
    virtual SNvAudioOutputFormat GetFormat() = 0;
    virtual int32_t GetState() = 0;
    virtual int32_t GetLastError() = 0;
    virtual void SetVolume(float volume) = 0;
    virtual int32_t GetQueuedBytes() = 0;
    // Bytes of one device period; 0 while closed.
    virtual int32_t GetPeriodBytes() = 0;

protected:
    ~INvAudioOutput() override = default;
};

class INvAudioOutputFactory : public INvUnknown
{
public:
    virtual NvResult CreateAudioOutput(const SNvAudioOutputFormat& format, INvAudioOutput** output) = 0;

protected:
    ~INvAudioOutputFactory() override = default;
};

// The default device's description: immutable, shared by reference.
class CNvAbstractAudioOutputDeviceInfo : public CNvRefCountedObjBase
{
public:
    virtual SNvAudioOutputFormat GetPreferredFormat() = 0;
    virtual void GetSupportedSampleRates(std::vector<int32_t>* rates) = 0;
    virtual void GetSupportedSampleSizes(std::vector<int32_t>* sizes) = 0;
};

// The device's period: 40 ms of frames, an even count.
inline int32_t NvAudioOutputPeriodFrames(int32_t sampleRate)
{
    return (sampleRate * 40 / 1000) & ~1;
}
constexpr int32_t NV_AUDIO_OUTPUT_PERIOD_COUNT = 5;

// The factory of the platform's default device (nothing for a null out pointer).
void NvCreateAudioOutputFactory(INvAudioOutputFactory** factory);
// A new description of the default device on every call, one reference for the caller (null when
// none can be made).
void GetDefaultAudioOutputDeviceInfo(CNvAbstractAudioOutputDeviceInfo** info);
// All fields 0 for a null description; the list getters leave the list alone for one.
SNvAudioOutputFormat GetAudioOutputPreferredFormat(CNvAbstractAudioOutputDeviceInfo* info);
void GetAudioOutputSupportedSampleRates(CNvAbstractAudioOutputDeviceInfo* info, std::vector<int32_t>* rates);
void GetAudioOutputSupportedSampleSizes(CNvAbstractAudioOutputDeviceInfo* info, std::vector<int32_t>* sizes);
// Releases the destination's reference, stores the source and takes a reference on it.
void AssignAudioOutputDeviceInfoRef(CNvAbstractAudioOutputDeviceInfo** destination,
                                    CNvAbstractAudioOutputDeviceInfo* source);
