/*
 * Holds the state that one storyboard or storyboard wipe instance carries between frames. Each
 * class gives its description slot a factory for the instance-context cache, wired to the owner's
 * sub-effect descriptors and to the context's expression variables. Named values go from setters
 * into a pending table under a mutex, and SnapshotNamedValues copies them into the table read
 * during the frame. Teardown reaches the instance contexts through the slot, so that work comes
 * before the slot is dropped. The wipe also owns a mask and an overlay context and forwards resets
 * and releases to them.
 */
#include "engine/storyboard/nv_storyboard_effect_context.h"

#include "engine/effects/nv_effect_descriptor.h"
#include "engine/project/nv_expression_var_ctx.h"
#include "engine/storyboard/nv_storyboard_description.h"
#include "engine/storyboard/nv_storyboard_filter.h"
#include "engine/storyboard/nv_storyboard_instance_context.h"
#include "engine/storyboard/nv_storyboard_text_cache.h"

// The output is cleared first, so each early exit leaves null. Both references obtained on the
// way, to the owner and to the named object, are given back here; the caller releases only the
// descriptor it receives.
void NvLookupOwnerSubEffectDescriptor(INvEffectContext* context, const CNvByteArray& name,
                                      INvEffectDescriptor** descriptor)
{
    if (!descriptor)
        return;
    *descriptor = nullptr;
    INvEffectDescriptor* owner = nullptr;
    if (context)
        context->GetEffectDescriptor(&owner);
    if (!owner)
        return;
    INvUnknown* object = nullptr;
    owner->GetNamedObject(name, &object);
    if (object) {
        object->QueryInterface(IID_INvEffectDescriptor, reinterpret_cast<void**>(descriptor));
        object->Release();
    }
    owner->Release();
}

// The vertical axis flips: a larger y in the source gives a smaller one in the result. With r =
// {10, 20, 30, 40}, a 100 x 100 source at the origin and a destination of left 0, top 200, right
// 400, bottom 0, the result is left 40, right 160, top 160, bottom 80. A source without a positive
// width and height cannot be divided by, so r is then only shifted, unscaled, from the
// destination's top left corner.
CNvRectF NvMapRectF(const SNvRectXYWH& r, const SNvRectXYWH& s, const CNvRectF& d)
{
    CNvRectF out;
    if (s.width > 0 && s.height > 0) {
        out.left = d.left + (r.x - s.x) / s.width * (d.right - d.left);
        out.right = d.left + (r.x + r.width - s.x) / s.width * (d.right - d.left);
        out.top = d.bottom + (1 - (r.y - s.y) / s.height) * (d.top - d.bottom);
        out.bottom = d.bottom + (1 - (r.y + r.height - s.y) / s.height) * (d.top - d.bottom);
    } else {
        out.left = d.left + r.x - s.x;
        out.right = out.left + r.width;
        out.top = d.top - (r.y - s.y);
        out.bottom = out.top - r.height;
    }
    return out;
}

// --- storyboard effect context -------------------------------------------------------------------

CNvStoryboardEffectContext::CNvStoryboardEffectContext(INvEffectDescriptor* owner)
    : CNvBaseEffectContext(owner), m_variables(new CNvExpressionVarCtx),
      m_slot(0, [this]() {
          // The cache is built with the variables pointer, which is why m_variables is declared,
          // and so initialised, before the slot.
          return new CNvStoryboardInstanceContextCache(
              GetCreationFlag(),
              [this](const CNvByteArray& name, INvEffectDescriptor** descriptor) {
                  NvLookupOwnerSubEffectDescriptor(this, name, descriptor);
              },
              m_variables);
      }),
      m_textCache(std::make_unique<CNvStoryboardTextCache>())
{
}

CNvStoryboardEffectContext::~CNvStoryboardEffectContext()
{
    // The slot goes first because its cache was built with m_variables and a lookup that captures
    // this context.
    m_slot.Drop();
    m_variables->Release();
}

NvResult CNvStoryboardEffectContext::NonDelegatingQueryInterface(const SNvGuid& iid, void** out)
{
    if (!out)
        return NV_E_NULL_POINTER;
    if (iid == IID_INvStoryboardEffectContext)
        return GetInterface(static_cast<INvStoryboardEffectContext*>(this), out);
    return CNvBaseEffectContext::NonDelegatingQueryInterface(iid, out);
}

void CNvStoryboardEffectContext::SetNamedValue(const CNvString& name, double value)
{
    if (name.isEmpty())
        return;
    std::lock_guard<std::mutex> lock(m_valuesMutex);
    m_pendingValues.insert(name, value);
}

double CNvStoryboardEffectContext::GetNamedValue(const CNvString& name)
{
    if (name.isEmpty())
        return 0.0;
    std::lock_guard<std::mutex> lock(m_valuesMutex);
    // Reads the pending table, so a value shows up here before the next snapshot. An unset name
    // gives 0.0, the same as a stored zero.
    return m_pendingValues.value(name, 0.0);
}

void CNvStoryboardEffectContext::SnapshotNamedValues()
{
    QHash<CNvString, double> copy;
    {
        // Detached under the lock: a setter that finds the table no longer shared writes its nodes
        // in place, so they must not be read after the lock is let go.
        std::lock_guard<std::mutex> lock(m_valuesMutex);
        copy = m_pendingValues;
        copy.detach();
    }
    m_frameValues.swap(copy);
}

void CNvStoryboardEffectContext::LoadDescriptionFile(CNvStoryboardParseContext* parseContext, const CNvString& path)
{
    m_slot.LoadFile(parseContext, path);
}

void CNvStoryboardEffectContext::LoadDescriptionString(CNvStoryboardParseContext* parseContext,
                                                       const CNvString& text)
{
    m_slot.LoadText(parseContext, text);
}

// The variables object is refilled in place, never replaced, as the instance-context cache was
// given its pointer. A null source empties it, so no variables of an earlier frame linger.
void CNvStoryboardEffectContext::UpdateExpressionVariables(CNvFxArbitraryData* source)
{
    if (source)
        source->CopyTo(m_variables);
    else
        m_variables->ClearVariables();
}

void CNvStoryboardEffectContext::ResetState()
{
    if (CNvStoryboardInstanceContextCache* cache = m_slot.InstanceContexts())
        cache->NotifyPluginInstances();
}

void CNvStoryboardEffectContext::ReleaseResources()
{
    // Plug-in instances are cleaned up while the slot can still hand out their cache; after Drop
    // there would be no way to reach them from here.
    if (CNvStoryboardInstanceContextCache* cache = m_slot.InstanceContexts())
        cache->CleanupPluginInstances();
    m_textCache->Clear();
    m_slot.Drop();
    // Only the frame copy is emptied. The pending values stay, so the next snapshot brings them
    // back.
    m_frameValues.clear();
}

void CNvStoryboardEffectContext::ClearCachedResources()
{
    if (CNvStoryboardInstanceContextCache* cache = m_slot.InstanceContexts())
        cache->ReleasePluginInstanceCaches();
    m_textCache->Clear();
}

// --- storyboard wipe effect context ------------------------------------------------------------

CNvStoryboardWipeEffectContext::CNvStoryboardWipeEffectContext(INvEffectDescriptor* owner)
    : CNvBaseEffectContext(owner), m_variables(new CNvExpressionVarCtx),
      m_slot(NV_SB_PARSE_WIPE, [this]() {
          return new CNvStoryboardInstanceContextCache(
              GetCreationFlag(),
              [this](const CNvByteArray& name, INvEffectDescriptor** descriptor) {
                  NvLookupOwnerSubEffectDescriptor(this, name, descriptor);
              },
              m_variables);
      })
{
}

CNvStoryboardWipeEffectContext::~CNvStoryboardWipeEffectContext()
{
    // Same order as in the storyboard context: the slot's cache before the variables it was built
    // with.
    m_slot.Drop();
    if (m_mask)
        m_mask->Release();
    if (m_overlay)
        m_overlay->Release();
    m_variables->Release();
}

void CNvStoryboardWipeEffectContext::LoadDescriptionFile(CNvStoryboardParseContext* parseContext,
                                                         const CNvString& path)
{
    m_slot.LoadFile(parseContext, path);
}

void CNvStoryboardWipeEffectContext::LoadDescriptionString(CNvStoryboardParseContext* parseContext,
                                                           const CNvString& text)
{
    m_slot.LoadText(parseContext, text);
}

void CNvStoryboardWipeEffectContext::EnsureSubObjects(INvEffectDescriptor* storyboardDescriptor)
{
    if (!storyboardDescriptor)
        return;
    // Each sub-context is made once and its reference kept until the destructor. One that is still
    // null is tried again on the next call.
    if (!m_mask)
        storyboardDescriptor->CreateEffectContext(GetCreationFlag(), &m_mask);
    if (!m_overlay)
        storyboardDescriptor->CreateEffectContext(GetCreationFlag(), &m_overlay);
}

void CNvStoryboardWipeEffectContext::UpdateExpressionVariables(CNvFxArbitraryData* source)
{
    if (source)
        source->CopyTo(m_variables);
    else
        m_variables->ClearVariables();
}

void CNvStoryboardWipeEffectContext::ResetState()
{
    if (CNvStoryboardInstanceContextCache* cache = m_slot.InstanceContexts())
        cache->NotifyPluginInstances();
    if (m_mask)
        m_mask->Reset();
    if (m_overlay)
        m_overlay->Reset();
}

void CNvStoryboardWipeEffectContext::ReleaseResources()
{
    m_slot.Drop();
    // The sub-contexts give up their resources but stay referenced, so MaskContext and
    // OverlayContext keep returning them.
    if (m_mask)
        m_mask->ReleaseResourcesOnce();
    if (m_overlay)
        m_overlay->ReleaseResourcesOnce();
}
