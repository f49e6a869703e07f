#pragma once
// INvAppFxCatalogue and INvPluginHost: where the project context's effect registries come from.
// The public effect catalogue (display name → descriptor) and the effect plug-in host live above
// the project model; they register themselves here. With nothing registered the registries stay
// empty and every effect name is unknown.

#include "engine/foundation/nv_types.h"

class CNvAppFxDesc;
class INvEffectDescriptor;

// A plug-in parameter's property set; only the plug-in host knows its layout.
struct SNvPluginPropertySet;

// The host's callback through which a running plug-in instance reads its parameter values: a
// double, a 32-bit boolean, four doubles (r, g, b, a) or the address of a UTF-8 text, written to the
// output pointers. The host keeps a reference for the instance's lifetime.
class INvPluginInstanceCallback
{
public:
    virtual int32_t AddRef() = 0;
    virtual int32_t Release() = 0;
    virtual bool GetParameterValue(const CNvByteArray& name, double timeMs, void** outputs) = 0;

protected:
    virtual ~INvPluginInstanceCallback() = default;
};

// One instance of a loaded plug-in, reference counted.
class INvPluginEffectInstance
{
public:
    virtual int32_t AddRef() = 0;
    virtual int32_t Release() = 0;
    virtual CNvByteArray PluginIdentifier() = 0;
    // The type (ENvPluginParamType) of the named parameter of the plug-in's parameter set, -1 when
    // the set holds no such name.
    virtual int32_t FindParameterType(const CNvByteArray& name) = 0;
    // A transition's progress for the frame about to be drawn, (t − start) / (end − start); the
    // plug-in reads it as its "Progress" parameter.
    virtual void SetTransitionProgress(double /*progress*/) {}

protected:
    virtual ~INvPluginEffectInstance() = default;
};

enum ENvPluginParamType : int32_t
{
    NV_PLUGIN_PARAM_INT = 0,
    NV_PLUGIN_PARAM_DOUBLE = 1,
    NV_PLUGIN_PARAM_BOOL = 2,
    NV_PLUGIN_PARAM_CHOICE = 3,
    NV_PLUGIN_PARAM_RGBA = 4,
    NV_PLUGIN_PARAM_STRING = 5,
};

// Property ids of a plug-in parameter's property set.
enum ENvPluginParamProperty : int32_t
{
    NV_PLUGIN_PROP_DEFAULT = 5001,
    NV_PLUGIN_PROP_MIN = 5003,
    NV_PLUGIN_PROP_MAX = 5004,
    NV_PLUGIN_PROP_STRING_KIND = 5005,
};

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

    // What the storyboard effect-type catalogue reads of the loaded plug-ins. The defaults answer
    // as a host that describes no plug-in, whose plug-ins then give no storyboard type.
    //
    // The identifier of the loaded plug-in at that index (Latin-1); empty past the end.
    virtual CNvByteArray GetPluginIdentifier(int32_t /*index*/) { return {}; }
    // The effect kind its describe step stored: 0 filter, 1 transition; -1 past the end.
    virtual int32_t GetPluginEffectKind(int32_t /*index*/) { return -1; }
    virtual int32_t GetPluginParameterCount(int32_t /*index*/) { return 0; }
    // One parameter descriptor of a plug-in's parameter set: its name (empty for a null name), its
    // type (ENvPluginParamType) and its property set, owned by the host; false past the end.
    virtual bool GetPluginParameter(int32_t /*index*/, int32_t /*parameter*/, CNvByteArray* /*name*/,
                                    int32_t* /*type*/, SNvPluginPropertySet** /*properties*/)
    {
        return false;
    }
    // The host's property getters: 0 on success, otherwise an error code (11 for a null property
    // set or out pointer); the out value is left unchanged on failure. A text belongs to the host
    // and is copied by the caller at once.
    virtual int32_t propGetInt(SNvPluginPropertySet* /*set*/, int32_t /*id*/, int32_t /*index*/, int32_t* /*value*/)
    {
        return 11;
    }
    virtual int32_t propGetDouble(SNvPluginPropertySet* /*set*/, int32_t /*id*/, int32_t /*index*/, double* /*value*/)
    {
        return 11;
    }
    virtual int32_t propGetDoubleN(SNvPluginPropertySet* /*set*/, int32_t /*id*/, int32_t /*count*/,
                                   double* /*values*/)
    {
        return 11;
    }
    virtual int32_t propGetString(SNvPluginPropertySet* /*set*/, int32_t /*id*/, int32_t /*index*/,
                                  const char** /*value*/)
    {
        return 11;
    }

    // The index of the loaded plug-in with that identifier, -1 when none is loaded.
    virtual int32_t FindPlugin(const CNvByteArray& /*identifier*/) { return -1; }
    // A new instance (one reference for the caller) of the plug-in at that index for the render
    // context kind; the instance keeps a reference to the callback. Null on failure.
    virtual INvPluginEffectInstance* CreateVideoEffectInstance(int32_t /*plugin*/, int32_t /*renderContextKind*/,
                                                               INvPluginInstanceCallback* /*callback*/)
    {
        return nullptr;
    }

protected:
    ~INvPluginHost() = default;
};

// Registered objects must outlive every project context built while they are registered.
void NvSetAppFxCatalogue(INvAppFxCatalogue* catalogue);
INvAppFxCatalogue* NvGetAppFxCatalogue();
// The process-wide plug-in host, or null when none exists.
void NvSetPluginHost(INvPluginHost* host);
INvPluginHost* GetPluxHost();
