#pragma once
// Everything of a sample block except its plane access. Format, rate, capacity and channel count
// are set by the concrete class before the block is handed out and never change afterwards.

#include "engine/media/frames/nv_audio_samples.h"
#include "engine/media/frames/nv_base_frame_common.h"

class CNvBaseAudioSamples : public CNvBaseFrameCommon<INvAudioSamples>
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

protected:
    CNvBaseAudioSamples() = default;
    ~CNvBaseAudioSamples() override = default;

    int32_t m_sampleFormat = NV_SAMPLEFMT_NONE;
    int32_t m_sampleRate = 0;
    int32_t m_capacity = 0;
    int32_t m_channelCount = 0;
    // Guarded by m_lock once the block is handed out.
    int32_t m_actualSampleCount = 0;
};
