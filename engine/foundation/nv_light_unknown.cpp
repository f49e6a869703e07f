/*
 * Counts references for COM-style objects and answers the basic interface query; the count starts
 * at one, and the release that brings it to zero deletes the object.
 */
#include "engine/foundation/nv_light_unknown.h"

#include "engine/foundation/nv_result.h"

NvResult CNvLightUnknown::NonDelegatingQueryInterface(const SNvGuid& iid, void** out)
{
    if (!out)
        return NV_E_NULL_POINTER;
    if (iid == IID_IUnknown)
        return GetInterface(static_cast<INvNonDelegatingUnknown*>(this), out);
    *out = nullptr;
    return NV_E_NO_INTERFACE;
}

int32_t CNvLightUnknown::NonDelegatingAddRef()
{
    return m_refCount.fetch_add(1, std::memory_order_relaxed) + 1;
}

int32_t CNvLightUnknown::NonDelegatingRelease()
{
    // Acquire-release ordering makes what other threads wrote before their releases visible to the
    // thread that runs the destructor.
    const int32_t after = m_refCount.fetch_sub(1, std::memory_order_acq_rel) - 1;
    if (after == 0)
        delete this;
    return after;
}

NvResult CNvLightUnknown::GetInterface(void* part, void** out)
{
    if (!out)
        return NV_E_NULL_POINTER;
    *out = part;
    NonDelegatingAddRef();
    return NV_NOERROR;
}
