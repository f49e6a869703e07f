#pragma once
// INvAppFxCatalogue and INvPluginHost: where the project context's effect registries come from.
// The public effect catalogue (display name → descriptor) and the effect plug-in host live above
// the project model; they register themselves here. With nothing registered the registries stay
// empty and every effect name is unknown.

#include "engine/foundation/nv_types.h"

class CNvAppFxDesc;
class INvEffectDescriptor;

class INvAppFxCatalogue
{
public:
    // Append the display names of the public video (audio) catalogue, in table order.
    virtual void ListVideoAppFxNames(CNvList<CNvByteArray>* names) = 0;
    virtual void ListAudioAppFxNames(CNvList<CNvByteArray>* names) = 0;
    // A new descriptor for a display name, owned by the caller (reference count 1); null, with the
    // line "Unrecognized AppFx: <name>", for a name without a factory.
    virtual CNvAppFxDesc* CreateVideoAppFxDesc(const CNvByteArray& name) = 0;
    virtual CNvAppFxDesc* CreateAudioAppFxDesc(const CNvByteArray& name) = 0;
    // The engine descriptor of a built-in video effect by internal name (a reference for the caller).
    virtual NvResult CreateVideoEffectDescriptor(const CNvByteArray& name, INvEffectDescriptor** descriptor) = 0;

protected:
    ~INvAppFxCatalogue() = default;
};

class INvPluginHost
{
public:
    virtual int32_t GetPluginCount() = 0;
    // A new descriptor for the loaded plug-in at that index (reference count 1, owned by the
    // caller), named "plugin:" + the plug-in's identifier; null past the end.
    virtual CNvAppFxDesc* CreatePluginAppFxDesc(int32_t index) = 0;
    // Declares the plug-in's parameters on its descriptor against the engine descriptor of
    // "plugin video fx"; false when they cannot be declared (the caller then drops the descriptor).
    virtual bool RegisterPluginParameters(CNvAppFxDesc* desc, INvEffectDescriptor* pluginEffectDescriptor) = 0;

protected:
    ~INvPluginHost() = default;
};

// Registered objects must outlive every project context built while they are registered.
void NvSetAppFxCatalogue(INvAppFxCatalogue* catalogue);
INvAppFxCatalogue* NvGetAppFxCatalogue();
// The process-wide plug-in host, or null when none exists.
void NvSetPluginHost(INvPluginHost* host);
INvPluginHost* GetPluxHost();
