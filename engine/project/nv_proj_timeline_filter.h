#pragma once
// Effect objects lying on the timeline's own time axis: CNvProjTimelineFilter (a time range, a z
// value and a place in one of the timeline's in-point lists) and its two kinds,
// CNvProjTimelineVideoFx (a built-in or packaged effect over the composed picture) and
// CNvProjTimelineCaption (a theme title or trailer caption). Edits run on the GUI thread; ranges
// are re-keyed and stored under the timeline's effect-list mutex so that the engine's threads see
// them whole.

#include "engine/project/nv_in_point_list.h"
#include "engine/project/nv_proj_app_fx.h"
#include "engine/project/nv_proj_caption.h"

#include <atomic>
#include <memory>

class CNvProjTimeline;

class CNvProjTimelineFilter : public CNvProjAppFx
{
public:
    CNvProjTimelineFilter(CNvProjTimeline* timeline, CNvAppFxInstance* instance, CNvProjContext* context,
                          int32_t kind);

    // Cuts the object out of its neighbours, forgets timeline and list, then detaches as an effect
    // object.
    void Detach(CNvStreamingContext* streamingContext) override;

    // 0 means no limit.
    virtual int64_t GetMinLength() const { return 0; }
    virtual int64_t GetMaxLength() const { return 0; }
    // Called before a change of the range.
    virtual void OnRangeChanged() {}
    virtual void OnInPointChanged(int64_t inPoint) {}
    virtual void OnOutPointChanged(int64_t outPoint) {}
    virtual void OnMoved(int64_t delta) {}

    CNvProjTimeline* GetTimeline() const { return m_timeline; }
    int64_t GetInPoint() const { return m_inPoint; }
    int64_t GetOutPoint() const { return m_outPoint; }
    float GetZValue() const { return m_zValue.load(std::memory_order_relaxed); }
    // Ignored when detached and for a value that is not finite (it would break the effect order).
    void SetZValue(float z);

    // The range edits keep 0 ≤ in < out and the length limits, nothing more, and return the value
    // in force afterwards.
    int64_t ChangeInPoint(int64_t inPoint);
    int64_t ChangeOutPoint(int64_t outPoint);
    void MovePosition(int64_t delta);

    SNvInPointLinks<CNvProjTimelineFilter>& Links() { return m_links; }
    const SNvInPointLinks<CNvProjTimelineFilter>& Links() const { return m_links; }

    // For the timeline, which holds its effect-list mutex.
    void SetRangeLocked(int64_t inPoint, int64_t outPoint)
    {
        m_inPoint = inPoint;
        m_outPoint = outPoint;
    }

protected:
    ~CNvProjTimelineFilter() override;

private:
    CNvProjTimeline* m_timeline;
    SNvInPointLinks<CNvProjTimelineFilter> m_links;
    int64_t m_inPoint = 0;
    int64_t m_outPoint = 0;
    // Read by the engine's threads while the GUI thread may set it.
    std::atomic<float> m_zValue{0.0f};
};

class CNvProjTimelineVideoFx : public CNvProjTimelineFilter
{
public:
    CNvProjTimelineVideoFx(CNvProjTimeline* timeline, CNvAppFxInstance* instance, bool packaged,
                           CNvProjContext* context);

    bool IsPackaged() const { return m_packaged; }
    const CNvString& GetPackageId() const { return m_packageId; }
    void SetPackageId(const CNvString& id) { m_packageId = id; }

    // A packaged "Storyboard" effect takes its package's description file for the new aspect.
    void UpdateAspectRatio(int32_t aspectClass) override;
    // An effect that reads an auxiliary file makes the engine rebuild its copy of the timeline.
    void OnRangeChanged() override;

protected:
    ~CNvProjTimelineVideoFx() override;

private:
    const bool m_packaged;
    CNvString m_packageId;
};

class CNvProjTimelineCaption : public CNvProjTimelineFilter, public INvProjCaptionHost
{
public:
    CNvProjTimelineCaption(CNvProjTimeline* timeline, CNvAppFxInstance* instance, CNvProjContext* context);

    // Makes the caption part (text, style, description) through the factory the caption layer
    // registered; false when none is registered or it made nothing.
    bool CreateCaptionPart(const CNvString& text, bool modular, bool panoramic);
    CNvProjCaption* GetCaption() const { return m_caption.get(); }
    int32_t GetThemeRole() const { return m_caption ? m_caption->GetThemeRole() : NV_THEME_ROLE_NONE; }
    int32_t GetStyleSource() const { return m_caption ? m_caption->GetStyleSource() : NV_CAPTION_STYLE_DEFAULT; }

    void UpdateAspectRatio(int32_t aspectClass) override;
    void OnInPointChanged(int64_t inPoint) override;
    void OnOutPointChanged(int64_t outPoint) override;

    // INvProjCaptionHost.
    void NotifyCaptionChanged() override;
    CNvString RegisterFontFile(const CNvString& path) override;
    CNvString GetAssetPackageRoot() override;
    CNvString GetDefaultDescription() override;
    bool LoadCaptionStyle(const CNvString& stylePackageId, CNvString* description, CNvString* resourceDir,
                          int32_t* styleSource) override;
    bool LoadCaptionPackage(const CNvString& packageId, int32_t packageType, CNvString* description,
                            CNvString* resourceDir, int32_t* firstValue, int32_t* secondValue) override;
    int64_t GetDurationMs() override;
    int64_t GetCaptionCursorTime() override;

protected:
    ~CNvProjTimelineCaption() override;

private:
    std::unique_ptr<CNvProjCaption> m_caption;
};
