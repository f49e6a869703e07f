/*
 * Holds one samples allocator and hands it out, together with a copier and a mixer that are
 * created when first asked for. GetAudioCopier and GetAudioMixer both run through GetShared, which
 * keeps the created effect for later calls. Each object handed out carries a reference that the
 * caller must release.
 */
#include "engine/effects/nv_audio_effect_resource_manager.h"

#include "engine/foundation/nv_log.h"
#include "engine/foundation/nv_result.h"
#include "engine/media/frames/nv_audio_samples.h"

CNvAudioEffectResourceManager::CNvAudioEffectResourceManager(INvAudioSamplesAllocator* allocator)
    : m_allocator(allocator)
{
}

CNvAudioEffectResourceManager::~CNvAudioEffectResourceManager() = default;

NvResult CNvAudioEffectResourceManager::NonDelegatingQueryInterface(const SNvGuid& iid, void** out)
{
    if (!out)
        return NV_E_NULL_POINTER;
    if (iid == IID_INvAudioEffectResourceManager)
        return GetInterface(static_cast<INvAudioEffectResourceManager*>(this), out);
    return CNvLightUnknown::NonDelegatingQueryInterface(iid, out);
}

NvResult CNvAudioEffectResourceManager::GetAllocator(INvAudioSamplesAllocator** allocator)
{
    if (!allocator)
        return NV_E_NULL_POINTER;
    // The copy adds a reference and Detach passes it to the caller, while the member keeps its
    // own.
    CNvComPtr<INvAudioSamplesAllocator> copy = m_allocator;
    *allocator = copy.Detach();
    return NV_NOERROR;
}

NvResult CNvAudioEffectResourceManager::GetAudioCopier(INvAudioEffect** copier)
{
    // The name has to be in the installed audio effect table, or the call returns NV_E_NOT_FOUND.
    return GetShared("audio_copier", "Failed to created audio copier effect!", &m_copier, copier);
}

NvResult CNvAudioEffectResourceManager::GetAudioMixer(INvAudioEffect** mixer)
{
    return GetShared("audio_mixer", "Failed to created audio mixer effect!", &m_mixer, mixer);
}

NvResult CNvAudioEffectResourceManager::GetShared(const char* name, const char* failure,
                                                  CNvComPtr<INvAudioEffect>* cached, INvAudioEffect** out)
{
    if (!out)
        return NV_E_NULL_POINTER;
    *out = nullptr;
    if (!*cached) {
        const NvResult result =
            NvCreateAudioEffect(name, m_allocator.Get(), cached->ReleaseAndGetAddressOf());
        // A success code with no effect also counts as a failure and becomes NV_E_FAIL. The
        // emptied cache makes the next call try again.
        if (NV_FAILED(result) || !*cached) {
            cached->Reset();
            NvWarning() << failure;
            return NV_FAILED(result) ? result : NV_E_FAIL;
        }
    }
    CNvComPtr<INvAudioEffect> copy = *cached;
    *out = copy.Detach();
    return NV_NOERROR;
}

NvResult NvCreateAudioEffectResourceManager(INvAudioSamplesAllocator* allocator,
                                            INvAudioEffectResourceManager** manager)
{
    // The allocator is required here because NvCreateAudioEffect refuses a null one.
    if (!allocator || !manager)
        return NV_E_NULL_POINTER;
    *manager = new CNvAudioEffectResourceManager(allocator);
    return NV_NOERROR;
}
