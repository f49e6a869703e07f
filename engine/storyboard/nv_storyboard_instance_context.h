#pragma once
// What one filter element owns inside one storyboard effect instance: the element, the effect
// instance's expression variables and, when the element's internal effect needs one, that effect's
// own context (for "plugin:" elements the plug-in effect context holding the plug-in instance).
// The cache is owned by the effect context of a storyboard effect or wipe and belongs to one current
// description; it is used on the rendering thread only.

#include "engine/foundation/nv_color.h"
#include "engine/foundation/nv_com_ptr.h"
#include "engine/foundation/nv_types.h"
#include "engine/project/nv_app_fx_catalogue.h"

#include <functional>
#include <memory>
#include <unordered_map>

class CNvExpressionVarCtx;
class CNvStoryboardEffectElement;
class INvEffectContext;
class INvEffectDescriptor;

class CNvStoryboardEffectInstanceContext
{
public:
    CNvStoryboardEffectInstanceContext(CNvStoryboardEffectElement* element, INvEffectContext* effectContext,
                                       CNvExpressionVarCtx* variables);
    virtual ~CNvStoryboardEffectInstanceContext();
    CNvStoryboardEffectInstanceContext(const CNvStoryboardEffectInstanceContext&) = delete;
    CNvStoryboardEffectInstanceContext& operator=(const CNvStoryboardEffectInstanceContext&) = delete;

    CNvStoryboardEffectElement* Element() const { return m_element; }
    CNvExpressionVarCtx* Variables() const { return m_variables; }
    // The internal effect's context (the user object) with a reference for the caller, or null.
    INvEffectContext* GetUserObject() const;
    INvEffectContext* EffectContext() const { return m_effectContext; }

    double GetFloatParam(const CNvString& name, double time) const;
    CNvString GetStringParam(const CNvString& name) const { return GetStringParam(name, 0); }
    CNvString GetStringParam(const CNvString& name, double time) const;
    bool GetBoolParam(const CNvString& name) const;
    SNvColor GetColorParam(const CNvString& name) const;

private:
    CNvStoryboardEffectElement* m_element;
    INvEffectContext* m_effectContext;
    CNvExpressionVarCtx* m_variables;
};

class CNvPluginStoryboardEffectCallback;

class CNvPluginStoryboardEffectInstanceContext : public CNvStoryboardEffectInstanceContext
{
public:
    CNvPluginStoryboardEffectInstanceContext(CNvStoryboardEffectElement* element, INvEffectContext* effectContext,
                                             CNvExpressionVarCtx* variables, INvPluginEffectInstance* instance,
                                             CNvPluginStoryboardEffectCallback* callback);
    // Cuts the callback's link first: the host may keep the plug-in instance, and with it the
    // callback, after this context is gone.
    ~CNvPluginStoryboardEffectInstanceContext() override;

    // Answers one parameter request of the plug-in (name as Latin-1 bytes, time in ms).
    bool MapParameters(const CNvByteArray& name, double timeMs, void** outputs);

private:
    INvPluginEffectInstance* m_instance;
    CNvPluginStoryboardEffectCallback* m_callback;
};

// The callback handed to the plug-in host: reference counted (starting at 1), answering through the
// instance context linked to it, and false while unlinked.
class CNvPluginStoryboardEffectCallback : public INvPluginInstanceCallback
{
public:
    CNvPluginStoryboardEffectCallback() = default;
    int32_t AddRef() override;
    int32_t Release() override;
    bool GetParameterValue(const CNvByteArray& name, double timeMs, void** outputs) override;
    void Link(CNvPluginStoryboardEffectInstanceContext* context) { m_context = context; }

private:
    ~CNvPluginStoryboardEffectCallback() override = default;
    std::atomic<int32_t> m_refCount{1};
    CNvPluginStoryboardEffectInstanceContext* m_context = nullptr;
};

// Yields the owner descriptor's sub-effect descriptor of an internal effect name, with a reference,
// or leaves the out pointer null.
using NvStoryboardDescriptorLookup = std::function<void(const CNvByteArray& name, INvEffectDescriptor** descriptor)>;

class CNvStoryboardInstanceContextCache
{
public:
    CNvStoryboardInstanceContextCache(uint8_t creationFlag, NvStoryboardDescriptorLookup lookup,
                                      CNvExpressionVarCtx* variables);
    ~CNvStoryboardInstanceContextCache();
    CNvStoryboardInstanceContextCache(const CNvStoryboardInstanceContextCache&) = delete;
    CNvStoryboardInstanceContextCache& operator=(const CNvStoryboardInstanceContextCache&) = delete;

    // The element's context, made on first use; null (and no entry, so the next call tries again)
    // when a required context cannot be made. The cache keeps ownership.
    CNvStoryboardEffectInstanceContext* GetInstanceContext(CNvStoryboardEffectElement* element);

    void NotifyPluginInstances();
    void CleanupPluginInstances();
    void ReleasePluginInstanceCaches();
    void Clear();
    int32_t Count() const { return int32_t(m_contexts.size()); }

private:
    uint8_t m_creationFlag;
    NvStoryboardDescriptorLookup m_lookup;
    CNvExpressionVarCtx* m_variables;
    std::unordered_map<const CNvStoryboardEffectElement*, std::unique_ptr<CNvStoryboardEffectInstanceContext>>
        m_contexts;
};

CNvPluginStoryboardEffectInstanceContext* CreatePluginInstanceContext(CNvStoryboardEffectElement* element,
                                                                      INvEffectContext* effectContext,
                                                                      CNvExpressionVarCtx* variables);
