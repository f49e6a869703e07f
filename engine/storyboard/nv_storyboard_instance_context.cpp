/*
 * Binds each filter element of a storyboard effect to the parameters, expression variables and
 * effect context it renders with. GetInstanceContext looks an element up in the cache and on a
 * miss asks the descriptor lookup whether its internal effect needs a context, then builds a plain
 * instance context or, for the plug-in prefix, one through CreatePluginInstanceContext. A
 * plug-in's parameter requests travel back through the callback to MapParameters, which reads them
 * from the element. Effect contexts, variables, plug-in instances and callbacks are reference
 * counted, whereas elements are held as bare pointers and must outlive the contexts.
 */
#include "engine/storyboard/nv_storyboard_instance_context.h"

#include "engine/effects/nv_effect_context.h"
#include "engine/effects/nv_effect_descriptor.h"
#include "engine/effects/nv_plugin_video_effect_context.h"
#include "engine/foundation/nv_log.h"
#include "engine/project/nv_expression_var_ctx.h"
#include "engine/storyboard/nv_storyboard_effect_element.h"
#include "engine/storyboard/nv_storyboard_filter.h"

namespace {

const CNvString kPluginPrefix = QStringLiteral("plugin:");

} // namespace

// Takes its own references on the effect context and the variables, either of which may be null.
// The element must not be null, because the parameter getters use it unchecked.
CNvStoryboardEffectInstanceContext::CNvStoryboardEffectInstanceContext(CNvStoryboardEffectElement* element,
                                                                       INvEffectContext* effectContext,
                                                                       CNvExpressionVarCtx* variables)
    : m_element(element), m_effectContext(effectContext), m_variables(variables)
{
    if (m_effectContext)
        m_effectContext->AddRef();
    if (m_variables)
        m_variables->AddRef();
}

CNvStoryboardEffectInstanceContext::~CNvStoryboardEffectInstanceContext()
{
    if (m_effectContext)
        m_effectContext->Release();
    if (m_variables)
        m_variables->Release();
}

// The caller must release what it gets here; EffectContext() hands out the same pointer without a
// reference.
INvEffectContext* CNvStoryboardEffectInstanceContext::GetUserObject() const
{
    if (m_effectContext)
        m_effectContext->AddRef();
    return m_effectContext;
}

double CNvStoryboardEffectInstanceContext::GetFloatParam(const CNvString& name, double time) const
{
    return m_element->GetFloatParam(name, time, m_variables);
}

CNvString CNvStoryboardEffectInstanceContext::GetStringParam(const CNvString& name, double time) const
{
    return m_element->GetStringParam(name, time, m_variables);
}

// Boolean and colour parameters are read without time or variables, unlike the float and string
// ones.
bool CNvStoryboardEffectInstanceContext::GetBoolParam(const CNvString& name) const
{
    return m_element->GetBoolParam(name);
}

SNvColor CNvStoryboardEffectInstanceContext::GetColorParam(const CNvString& name) const
{
    return m_element->GetColorParam(name);
}

// The context holds a counted reference on the callback, but the callback's link back is a bare
// pointer, so the two do not keep each other alive.
CNvPluginStoryboardEffectInstanceContext::CNvPluginStoryboardEffectInstanceContext(
    CNvStoryboardEffectElement* element, INvEffectContext* effectContext, CNvExpressionVarCtx* variables,
    INvPluginEffectInstance* instance, CNvPluginStoryboardEffectCallback* callback)
    : CNvStoryboardEffectInstanceContext(element, effectContext, variables), m_instance(instance),
      m_callback(callback)
{
    if (m_instance)
        m_instance->AddRef();
    if (m_callback) {
        m_callback->AddRef();
        m_callback->Link(this);
    }
}

CNvPluginStoryboardEffectInstanceContext::~CNvPluginStoryboardEffectInstanceContext()
{
    if (m_callback) {
        m_callback->Link(nullptr);
        m_callback->Release();
    }
    if (m_instance)
        m_instance->Release();
}

// The type the plug-in declares for the name decides how outputs is read: one pointer for a
// double, boolean or string, four for a colour. False tells the plug-in that the request was not
// fully answered.
bool CNvPluginStoryboardEffectInstanceContext::MapParameters(const CNvByteArray& name, double timeMs, void** outputs)
{
    // Without an instance the type is -1, so the request is handled like an unknown name.
    const int32_t type = m_instance ? m_instance->FindParameterType(name) : -1;
    if (type < 0) {
        NvWarning() << QString::asprintf("Unknown parameter '%s' in plugin '%s'", name.constData(),
                                         m_instance ? m_instance->PluginIdentifier().constData() : "");
        return false;
    }
    if (!outputs)
        return false;
    const CNvString paramName = CNvString::fromLatin1(name);
    switch (type) {
    case NV_PLUGIN_PARAM_DOUBLE:
        if (!outputs[0])
            return false;
        *static_cast<double*>(outputs[0]) = GetFloatParam(paramName, timeMs);
        return true;
    case NV_PLUGIN_PARAM_BOOL:
        if (!outputs[0])
            return false;
        *static_cast<int32_t*>(outputs[0]) = GetBoolParam(paramName) ? 1 : 0;
        return true;
    // Four separate doubles in the order r, g, b, a. A null pointer ends the loop with false, and
    // the components before it have already been written: with outputs[2] null, r and g are set.
    case NV_PLUGIN_PARAM_RGBA: {
        const SNvColor color = GetColorParam(paramName);
        const double values[4] = {color.r, color.g, color.b, color.a};
        for (int i = 0; i < 4; ++i) {
            if (!outputs[i])
                return false;
            *static_cast<double*>(outputs[i]) = values[i];
        }
        return true;
    }
    case NV_PLUGIN_PARAM_STRING: {
        if (!outputs[0])
            return false;
        // The plug-in reads the text after we return: it stays valid until the next string
        // request on this thread.
        thread_local CNvByteArray buffer;
        // The parameter name arrives as Latin-1, but the text goes out as UTF-8.
        buffer = GetStringParam(paramName, timeMs).toUtf8();
        *static_cast<const char**>(outputs[0]) = buffer.constData();
        return true;
    }
    default:
        return false;
    }
}

int32_t CNvPluginStoryboardEffectCallback::AddRef()
{
    // Relaxed order is enough for an increment, since the caller already holds a reference that
    // keeps the object alive.
    return m_refCount.fetch_add(1, std::memory_order_relaxed) + 1;
}

int32_t CNvPluginStoryboardEffectCallback::Release()
{
    // fetch_sub returns the count before the decrement, hence the - 1. Acquire-release order makes
    // the other threads' earlier writes visible to the one that deletes.
    const int32_t after = m_refCount.fetch_sub(1, std::memory_order_acq_rel) - 1;
    if (after == 0)
        delete this;
    return after;
}

bool CNvPluginStoryboardEffectCallback::GetParameterValue(const CNvByteArray& name, double timeMs, void** outputs)
{
    return m_context ? m_context->MapParameters(name, timeMs, outputs) : false;
}

// Creates the plug-in instance first and the context around it second. Each early return gives
// null, with the callback's local reference dropped by its smart pointer.
CNvPluginStoryboardEffectInstanceContext* CreatePluginInstanceContext(CNvStoryboardEffectElement* element,
                                                                      INvEffectContext* effectContext,
                                                                      CNvExpressionVarCtx* variables)
{
    INvPluginHost* host = GetPluxHost();
    if (!host || !element || !effectContext)
        return nullptr;
    // The count starts at 1, so the pointer adopts that reference; adding another would leak the
    // callback.
    CNvComPtr<CNvPluginStoryboardEffectCallback> callback =
        CNvComPtr<CNvPluginStoryboardEffectCallback>::Adopt(new CNvPluginStoryboardEffectCallback);
    // Cuts off the prefix: "plugin:abc" yields "abc".
    const CNvByteArray identifier = element->GetEffectName().mid(kPluginPrefix.size()).toLatin1();
    const int32_t plugin = host->FindPlugin(identifier);
    if (plugin < 0)
        return nullptr;
    // The callback is not linked to a context yet, so parameter requests made during this call are
    // answered with false.
    INvPluginEffectInstance* instance = host->CreateVideoEffectInstance(plugin, 1, callback.Get());
    if (!instance)
        return nullptr;
    INvPluginVideoEffectContext* pluginContext = nullptr;
    // The pointer stays null when the effect context is not a plug-in one; the result is then null
    // and the new instance is released below.
    effectContext->QueryInterface(IID_INvPluginVideoEffectContext, reinterpret_cast<void**>(&pluginContext));
    CNvPluginStoryboardEffectInstanceContext* context = nullptr;
    if (pluginContext) {
        pluginContext->SetPluginInstance(instance);
        context = new CNvPluginStoryboardEffectInstanceContext(element, effectContext, variables, instance,
                                                               callback.Get());
        pluginContext->Release();
    }
    // Gives back the reference from the creation. The context has taken its own by now, so
    // releasing earlier could destroy the instance under it.
    instance->Release();
    return context;
}

CNvStoryboardInstanceContextCache::CNvStoryboardInstanceContextCache(uint8_t creationFlag,
                                                                     NvStoryboardDescriptorLookup lookup,
                                                                     CNvExpressionVarCtx* variables)
    : m_creationFlag(creationFlag), m_lookup(std::move(lookup)), m_variables(variables)
{
    if (m_variables)
        m_variables->AddRef();
}

CNvStoryboardInstanceContextCache::~CNvStoryboardInstanceContextCache()
{
    Clear();
}

CNvStoryboardEffectInstanceContext* CNvStoryboardInstanceContextCache::GetInstanceContext(
    CNvStoryboardEffectElement* element)
{
    if (!element)
        return nullptr;
    // The key is the element's address, so the entries must not outlive their elements: a new
    // element at a reused address would get the old one's context.
    const auto found = m_contexts.find(element);
    if (found != m_contexts.end())
        return found->second.get();

    const CNvString effectName = element->GetEffectName();
    const CNvByteArray internalName = StoryboardFilterInternalEffectName(effectName);
    CNvComPtr<INvEffectContext> effectContext;
    if (!internalName.isEmpty() && m_lookup) {
        INvEffectDescriptor* descriptor = nullptr;
        m_lookup(internalName, &descriptor);
        if (descriptor) {
            SNvEffectInfo info;
            // An effect that does not ask for a context, or whose info cannot be read, goes on
            // with a null effect context; that is not a failure for a plain element.
            const bool needsContext = NV_SUCCEEDED(descriptor->GetEffectInfo(&info)) &&
                                      (info.flags & NV_VIDEO_EFFECT_FLAG_CONTEXT_REQUIRED);
            if (needsContext) {
                INvEffectContext* made = nullptr;
                descriptor->CreateEffectContext(m_creationFlag, &made);
                if (!made) {
                    descriptor->Release();
                    return nullptr;
                }
                // Takes over the reference from CreateEffectContext. The instance context adds its
                // own before this one is dropped at the end of the function.
                effectContext = CNvComPtr<INvEffectContext>::Adopt(made);
            }
            descriptor->Release();
        }
    }

    std::unique_ptr<CNvStoryboardEffectInstanceContext> context;
    if (!effectName.startsWith(kPluginPrefix)) {
        context = std::make_unique<CNvStoryboardEffectInstanceContext>(element, effectContext.Get(), m_variables);
    } else {
        // A plug-in instance has to be attached to an effect context, so a plug-in element without
        // one gets no entry.
        if (!effectContext)
            return nullptr;
        context.reset(CreatePluginInstanceContext(element, effectContext.Get(), m_variables));
        if (!context)
            return nullptr;
    }
    // Taken before the move empties the unique_ptr. The object itself stays in place when the map
    // rehashes, so the pointer holds until Clear.
    CNvStoryboardEffectInstanceContext* result = context.get();
    m_contexts.emplace(element, std::move(context));
    return result;
}

// Despite the name, this and the two methods below reach every entry that has an effect context,
// plug-in or not; entries without one are skipped.
void CNvStoryboardInstanceContextCache::NotifyPluginInstances()
{
    for (auto& entry : m_contexts)
        if (INvEffectContext* c = entry.second->EffectContext())
            c->Reset();
}

void CNvStoryboardInstanceContextCache::CleanupPluginInstances()
{
    for (auto& entry : m_contexts)
        if (INvEffectContext* c = entry.second->EffectContext())
            c->ReleaseResourcesOnce();
}

void CNvStoryboardInstanceContextCache::ReleasePluginInstanceCaches()
{
    for (auto& entry : m_contexts)
        if (INvEffectContext* c = entry.second->EffectContext())
            c->ClearCaches();
}

// Destroys the contexts, then drops the cache's own reference on the variables. The null pointer
// lets the destructor call this again after an explicit Clear. With the lookup gone too, a cleared
// cache can no longer make effect contexts, so plug-in elements get null from then on.
void CNvStoryboardInstanceContextCache::Clear()
{
    m_contexts.clear();
    if (m_variables) {
        m_variables->Release();
        m_variables = nullptr;
    }
    m_lookup = nullptr;
}
