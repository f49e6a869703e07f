#pragma once
// "plugin video fx": the one engine effect every plug-in renders through. Its context holds the
// plug-in instance that makes one use of it a particular plug-in (put there by the public effect
// instance or a storyboard plug-in filter); the effect issues the plug-in's IsIdentity and Render
// actions with the frames on the instance's pins, and its context the cleanup and cache actions.

#include "engine/effects/nv_base_effect_descriptor.h"
#include "engine/effects/nv_base_video_effect.h"
#include "engine/effects/nv_effect_context.h"
#include "engine/effects/nv_plugin_video_effect_context.h"

class CPluxVideoEffectInstance;
class INvEffectSettings;

class CNvPluginVideoEffectDesc : public CNvBaseEffectDescriptor
{
public:
    explicit CNvPluginVideoEffectDesc(const CNvByteArray& name) : CNvBaseEffectDescriptor(name) {}

protected:
    uint32_t GetEffectFlags() override
    {
        return NV_VIDEO_EFFECT_FLAGS_GPU_FILTER | NV_VIDEO_EFFECT_FLAG_CONTEXT_REQUIRED;
    }
    int32_t GetMaxInputCount() override { return 2; }
    NvResult MakeEffectContext(CNvBaseEffectContext** context) override;
};

class CNvPluginVideoEffectContext : public CNvBaseEffectContext, public INvPluginVideoEffectContext
{
public:
    explicit CNvPluginVideoEffectContext(INvEffectDescriptor* descriptor) : CNvBaseEffectContext(descriptor) {}

    NvResult QueryInterface(const SNvGuid& iid, void** out) override { return NonDelegatingQueryInterface(iid, out); }
    int32_t AddRef() override { return NonDelegatingAddRef(); }
    int32_t Release() override { return NonDelegatingRelease(); }
    NvResult NonDelegatingQueryInterface(const SNvGuid& iid, void** out) override;

    void SetPluginInstance(INvPluginEffectInstance* instance) override;
    INvPluginEffectInstance* GetPluginInstance() override;
    // The stored instance as the host's object (no reference added), or null.
    CPluxVideoEffectInstance* Instance() const;

protected:
    ~CNvPluginVideoEffectContext() override;
    void ReleaseResources() override; // CleanupInstance, then the instance goes back to the host
    void ClearCachedResources() override;

private:
    CNvComPtr<CPluxVideoEffectInstance> m_instance;
};

class CNvPluginVideoEffect : public CNvBaseGPUVideoEffect
{
public:
    CNvPluginVideoEffect() = default;

protected:
    ~CNvPluginVideoEffect() override = default;
    bool IsPassThrough(INvVideoFrame** inputs, uint32_t count, INvEffectSettings* settings, INvEffectContext* context,
                       int32_t renderFlags, int32_t* inputIndex) override;
    void OnUpdateContext(INvEffectContext* context, INvEffectSettings* settings, void* argument,
                         uint8_t flag) override;
    NvResult RenderEffect(INvVideoFrame** inputs, uint32_t count, INvVideoFrame* output, INvEffectSettings* settings,
                          INvEffectContext* context, int32_t renderFlags) override;
};

// Helpers of the render path, shared with the tests.
bool InitPluginInstance(CPluxVideoEffectInstance* instance);
bool IssueRenderAction(CPluxVideoEffectInstance* instance, INvEffectSettings* settings);
bool SetPinFrame(CPluxVideoEffectInstance* instance, const char* pin, INvVideoFrame* frame);

// Installs the factories of "plugin video fx" into the effect registry's row.
void NvRegisterPluginVideoEffect();
