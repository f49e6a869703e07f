/*
 * Answers interface queries and descriptor requests for an effect's per-user state, and guards its
 * one-time release of resources.
 */
#include "engine/effects/nv_effect_context.h"

#include "engine/effects/nv_effect_descriptor.h"
#include "engine/foundation/nv_result.h"

CNvBaseEffectContext::CNvBaseEffectContext(INvEffectDescriptor* descriptor) : m_descriptor(descriptor) {}

CNvBaseEffectContext::~CNvBaseEffectContext() = default;

NvResult CNvBaseEffectContext::NonDelegatingQueryInterface(const SNvGuid& iid, void** out)
{
    if (!out)
        return NV_E_NULL_POINTER;
    if (iid == IID_INvEffectContext)
        return GetInterface(static_cast<INvEffectContext*>(this), out);
    return CNvLightUnknown::NonDelegatingQueryInterface(iid, out);
}

NvResult CNvBaseEffectContext::GetEffectDescriptor(INvEffectDescriptor** descriptor)
{
    return NvCopyEffectDescriptor(m_descriptor, descriptor);
}

void CNvBaseEffectContext::ReleaseResourcesOnce()
{
    // The exchange returns the earlier flag, so even when several threads call at once only one
    // sees false and runs ReleaseResources.
    if (!m_released.exchange(true, std::memory_order_acq_rel))
        ReleaseResources();
}
