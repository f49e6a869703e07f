#pragma once
// INvEffectContext: the state an effect keeps for one user between frames (delay lines, scene
// state, plug-in instances), and CNvBaseEffectContext, the base every concrete context derives from.

#include "engine/foundation/nv_com_ptr.h"
#include "engine/foundation/nv_light_unknown.h"

#include <atomic>

class INvEffectDescriptor;

// {ef660181-5a29-4618-bbb1-8a5724c74565}
constexpr SNvGuid IID_INvEffectContext = {
    0xef660181, 0x5a29, 0x4618, {0xbb, 0xb1, 0x8a, 0x57, 0x24, 0xc7, 0x45, 0x65}};

class INvEffectContext : public INvUnknown
{
public:
    virtual NvResult GetEffectDescriptor(INvEffectDescriptor** descriptor) = 0;
    virtual uint8_t GetCreationFlag() = 0;
    virtual void Reset() = 0;
    // Frees the context's resources the first time it is called; later calls do nothing.
    virtual void ReleaseResourcesOnce() = 0;
    virtual void ClearCaches() = 0;

protected:
    ~INvEffectContext() override = default;
};

class CNvBaseEffectContext : public CNvLightUnknown, public INvEffectContext
{
public:
    NV_DECLARE_IUNKNOWN

    explicit CNvBaseEffectContext(INvEffectDescriptor* descriptor);

    NvResult NonDelegatingQueryInterface(const SNvGuid& iid, void** out) override;

    NvResult GetEffectDescriptor(INvEffectDescriptor** descriptor) override;
    uint8_t GetCreationFlag() override { return m_creationFlag; }
    void Reset() override { ResetState(); }
    void ReleaseResourcesOnce() override;
    void ClearCaches() override { ClearCachedResources(); }

    // Stored by the descriptor that creates the context; its meaning belongs to the effect.
    void SetCreationFlag(uint8_t flag) { m_creationFlag = flag; }

protected:
    ~CNvBaseEffectContext() override;

    virtual void ResetState() {}
    virtual void ReleaseResources() {}
    virtual void ClearCachedResources() {}

private:
    std::atomic<bool> m_released{false};
    uint8_t m_creationFlag = 0;
    CNvComPtr<INvEffectDescriptor> m_descriptor;
};
