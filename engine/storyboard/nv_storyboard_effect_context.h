#pragma once
// The effect contexts of the storyboard effect and of the storyboard wipe: what one effect instance
// keeps from frame to frame (the current description with its instance contexts, the expression
// variables its expressions read, named values outside code sets at any time). Both are used on
// the rendering thread; the named values alone are guarded, as other threads set them. Resources go
// back in the one-time cleanup, which the video processor runs on the rendering thread.

#include "engine/effects/nv_effect_context.h"
#include "engine/foundation/nv_rect.h"
#include "engine/storyboard/nv_storyboard_description_slot.h"

#include <QHash>

#include <memory>
#include <mutex>

class CNvExpressionVarCtx;
class CNvFxArbitraryData;
class CNvStoryboardInstanceContextCache;
class CNvStoryboardTextCache;

// {19a4cd5f-af4a-4c3a-99da-8a5d7db52e2a}
constexpr SNvGuid IID_INvStoryboardEffectContext = {
    0x19a4cd5f, 0xaf4a, 0x4c3a, {0x99, 0xda, 0x8a, 0x5d, 0x7d, 0xb5, 0x2e, 0x2a}};

class INvStoryboardEffectContext : public INvUnknown
{
public:
    virtual void SetNamedValue(const CNvString& name, double value) = 0;
    virtual double GetNamedValue(const CNvString& name) = 0;

protected:
    ~INvStoryboardEffectContext() override = default;
};

class CNvStoryboardEffectContext : public CNvBaseEffectContext, public INvStoryboardEffectContext
{
public:
    NV_DECLARE_IUNKNOWN

    explicit CNvStoryboardEffectContext(INvEffectDescriptor* owner);

    NvResult NonDelegatingQueryInterface(const SNvGuid& iid, void** out) override;

    void SetNamedValue(const CNvString& name, double value) override;
    double GetNamedValue(const CNvString& name) override;

    void LoadDescriptionFile(CNvStoryboardParseContext* parseContext, const CNvString& path);
    void LoadDescriptionString(CNvStoryboardParseContext* parseContext, const CNvString& text);
    void ResetInstanceContextCache() { m_slot.ResetInstanceContextCache(); }
    void UpdateExpressionVariables(CNvFxArbitraryData* source);
    void SnapshotNamedValues();

    CNvStoryboardDescription* Description() const { return m_slot.Description(); }
    CNvStoryboardInstanceContextCache* InstanceContexts() const { return m_slot.InstanceContexts(); }
    CNvExpressionVarCtx* ExpressionVariables() const { return m_variables; }
    bool FromFile() const { return m_slot.FromFile(); }
    const CNvString& DescriptionPath() const { return m_slot.Path(); }
    const CNvString& DescriptionDirectory() const { return m_slot.Directory(); }
    const CNvString& DescriptionText() const { return m_slot.Text(); }
    QHash<CNvString, double> FrameValues() const { return m_frameValues; }
    // The prepared texts of the description's text tracks (render thread only).
    CNvStoryboardTextCache* TextCache() const { return m_textCache.get(); }

protected:
    ~CNvStoryboardEffectContext() override;
    void ResetState() override;           // the notification
    void ReleaseResources() override;     // the one-time cleanup
    void ClearCachedResources() override; // release of cached resources

private:
    void LookupDescriptor(const CNvByteArray& name, INvEffectDescriptor** descriptor);

    CNvExpressionVarCtx* m_variables;
    CNvStoryboardDescriptionSlot m_slot;
    QHash<CNvString, double> m_frameValues;
    std::mutex m_valuesMutex;
    QHash<CNvString, double> m_pendingValues;
    std::unique_ptr<CNvStoryboardTextCache> m_textCache;
};

class CNvStoryboardWipeEffectContext : public CNvBaseEffectContext
{
public:
    explicit CNvStoryboardWipeEffectContext(INvEffectDescriptor* owner);

    void LoadDescriptionFile(CNvStoryboardParseContext* parseContext, const CNvString& path);
    void LoadDescriptionString(CNvStoryboardParseContext* parseContext, const CNvString& text);
    void ResetInstanceContextCache() { m_slot.ResetInstanceContextCache(); }
    // Makes the mask and overlay sub-contexts still missing through the internal storyboard's
    // descriptor.
    void EnsureSubObjects(INvEffectDescriptor* storyboardDescriptor);
    void UpdateExpressionVariables(CNvFxArbitraryData* source);

    CNvStoryboardDescription* Description() const { return m_slot.Description(); }
    CNvStoryboardInstanceContextCache* InstanceContexts() const { return m_slot.InstanceContexts(); }
    CNvExpressionVarCtx* ExpressionVariables() const { return m_variables; }
    INvEffectContext* MaskContext() const { return m_mask; }
    INvEffectContext* OverlayContext() const { return m_overlay; }
    bool FromFile() const { return m_slot.FromFile(); }
    const CNvString& DescriptionPath() const { return m_slot.Path(); }
    const CNvString& DescriptionDirectory() const { return m_slot.Directory(); }

protected:
    ~CNvStoryboardWipeEffectContext() override;
    void ResetState() override;
    void ReleaseResources() override;

private:
    CNvExpressionVarCtx* m_variables;
    CNvStoryboardDescriptionSlot m_slot;
    INvEffectContext* m_mask = nullptr;
    INvEffectContext* m_overlay = nullptr;
};

// A rectangle {x, y, width, height} of a y-down source frame placed into a y-up destination frame
// {left, top, right, bottom}.
struct SNvRectXYWH;
CNvRectF NvMapRectF(const SNvRectXYWH& r, const SNvRectXYWH& source, const CNvRectF& destination);

// The descriptor lookup both contexts hand to their instance-context caches: the owner's named
// sub-effect descriptor, with a reference, or null.
void NvLookupOwnerSubEffectDescriptor(INvEffectContext* context, const CNvByteArray& name,
                                      INvEffectDescriptor** descriptor);
