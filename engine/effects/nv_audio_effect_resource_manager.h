#pragma once
// CNvAudioEffectResourceManager: lives with the component that made it (audio source, file writer,
// waveform or convert engine) and is used by that component's one thread: the samples allocator
// and one copier and one mixer, each created on first request and kept until the manager goes.

#include "engine/effects/nv_audio_effect.h"
#include "engine/foundation/nv_com_ptr.h"

class CNvAudioEffectResourceManager : public CNvLightUnknown, public INvAudioEffectResourceManager
{
public:
    NV_DECLARE_IUNKNOWN

    explicit CNvAudioEffectResourceManager(INvAudioSamplesAllocator* allocator);

    NvResult NonDelegatingQueryInterface(const SNvGuid& iid, void** out) override;

    NvResult GetAllocator(INvAudioSamplesAllocator** allocator) override;
    NvResult GetAudioCopier(INvAudioEffect** copier) override;
    NvResult GetAudioMixer(INvAudioEffect** mixer) override;

protected:
    ~CNvAudioEffectResourceManager() override;

private:
    NvResult GetShared(const char* name, const char* failure, CNvComPtr<INvAudioEffect>* cached,
                       INvAudioEffect** out);

    CNvComPtr<INvAudioSamplesAllocator> m_allocator;
    CNvComPtr<INvAudioEffect> m_copier;
    CNvComPtr<INvAudioEffect> m_mixer;
};
