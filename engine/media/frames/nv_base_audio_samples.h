#pragma once
// Everything of a sample block except its plane access. Format, rate, capacity and channel count
// are set by the concrete class before the block is handed out and never change afterwards.

#include "engine/media/frames/nv_audio_samples.h"
#include "engine/media/frames/nv_frame_attributes.h"

#include <shared_mutex>

class CNvBaseAudioSamples : public CNvLightUnknown, public INvAudioSamples
{
public:
    NV_DECLARE_IUNKNOWN
    NvResult NonDelegatingQueryInterface(const SNvGuid& iid, void** out) override;

    int32_t GetSampleFormat() override { return m_sampleFormat; }
    int32_t GetSampleRate() override { return m_sampleRate; }
    int32_t GetMaxSampleCount() override { return m_capacity; }
    int32_t GetChannelCount() override { return m_channelCount; }
    NvResult SetActualSampleCount(int32_t count) override;
    int32_t GetActualSampleCount() override;
    NvResult SetStreamTime(int64_t time) override;
    int64_t GetStreamTime() override;
    void SetProperty(const char* name, const CNvVariant& value) override;
    CNvVariant GetProperty(const char* name) override;
    NvResult SetObject(const SNvGuid& id, INvUnknown* object) override;
    NvResult GetObject(const SNvGuid& id, INvUnknown** out) override;

protected:
    CNvBaseAudioSamples() = default;
    ~CNvBaseAudioSamples() override = default;

    int32_t m_sampleFormat = NV_SAMPLEFMT_NONE;
    int32_t m_sampleRate = 0;
    int32_t m_capacity = 0;
    int32_t m_channelCount = 0;
    // Guarded by m_lock once the block is handed out.
    int32_t m_actualSampleCount = 0;
    int64_t m_streamTime = INT64_MIN;

private:
    CNvFrameAttributes m_attributes;
    mutable std::shared_mutex m_lock;
};
