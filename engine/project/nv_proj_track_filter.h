#pragma once
// CNvProjTrackFilter: an effect object lying on a track (track video effects, stickers, captions,
// compound captions): a time range on the timeline, a z value and a place in one of the track's
// in-point lists (SNvTrackFxList and the NvTrackFxList operations). Edits run on the GUI thread;
// ranges and list keys change under the track's fx mutex, under which the engine reads the lists.

#include "engine/project/nv_in_point_list.h"
#include "engine/project/nv_proj_app_fx.h"

#include <atomic>

class CNvProjTrack;

class CNvProjTrackFilter : public CNvProjAppFx
{
public:
    // Owner kind 0: the range updates run under the track's fx mutex.
    CNvProjTrackFilter(CNvProjTrack* track, int32_t ownerKind, CNvAppFxInstance* instance, CNvProjContext* context,
                       int32_t kind);

    // Cuts the object out of its neighbours, forgets list and track, then detaches as an effect object.
    void Detach(CNvStreamingContext* streamingContext) override;

    // 0 means no limit.
    virtual int64_t GetMinLength() const { return 0; }
    virtual int64_t GetMaxLength() const { return 0; }
    virtual void OnRangeChanged() {}
    virtual void OnInPointChanged(int64_t inPoint) {}
    virtual void OnOutPointChanged(int64_t outPoint) {}
    virtual void OnMoved(int64_t delta) {}

    CNvProjTrack* GetTrack() const { return m_track; }
    int64_t GetInPoint() const { return m_inPoint; }
    int64_t GetOutPoint() const { return m_outPoint; }
    // For the track, before the object is listed.
    void SetRange(int64_t inPoint, int64_t outPoint)
    {
        m_inPoint = inPoint;
        m_outPoint = outPoint;
    }
    float GetZValue() const { return m_zValue.load(std::memory_order_relaxed); }
    // Ignored when detached and for a value that is not finite.
    void SetZValue(float z);
    bool IsClipAffinityEnabled() const { return m_clipAffinity; }
    void SetClipAffinityEnabled(bool enabled) { m_clipAffinity = enabled; }

    // Keep 0 ≤ in < out and the length limits, nothing more; return the value in force afterwards.
    int64_t ChangeInPoint(int64_t inPoint);
    int64_t ChangeOutPoint(int64_t outPoint);
    void MovePosition(int64_t delta);

    // The engine cursor relative to the in-point: where keyed placement parameters are read and
    // keyed. The in-point itself (0) without a track on a timeline.
    int64_t GetCursorEffectTime() const;

    SNvInPointLinks<CNvProjTrackFilter>& Links() { return m_links; }
    const SNvInPointLinks<CNvProjTrackFilter>& Links() const { return m_links; }
    void UnlinkNeighbours() { m_links.UnlinkNeighbours(); }

protected:
    ~CNvProjTrackFilter() override;

private:
    template <typename F> void UnderTrackLock(F&& f);

    CNvProjTrack* m_track;
    const int32_t m_ownerKind;
    SNvInPointLinks<CNvProjTrackFilter> m_links;
    int64_t m_inPoint = 0;
    int64_t m_outPoint = 0;
    bool m_clipAffinity = true;
    std::atomic<float> m_zValue{0.0f};
};

// A track's in-point list of effect objects and the track that owns it.
struct SNvTrackFxList
{
    explicit SNvTrackFxList(CNvProjTrack* owner) : track(owner) {}
    CNvProjTrack* track;
    CNvInPointList<CNvProjTrackFilter> entries;
};

SNvTrackFxList* NvTrackFxListCreate(CNvProjTrack* track);
// False for null and for an object that already has a list or neighbours.
bool NvTrackFxListAdd(SNvTrackFxList* list, CNvProjTrackFilter* object);
void NvTrackFxListInsert(SNvTrackFxList* list, CNvProjTrackFilter* object, int64_t key);
CNvProjTrackFilter* NvTrackFxListFirst(const SNvTrackFxList* list);
// The object's next when it belongs to this list, else null.
CNvProjTrackFilter* NvTrackFxListNext(const SNvTrackFxList* list, CNvProjTrackFilter* object);
// Appends (not counted) the objects covering t: in ≤ t < out, where an out point of "no position"
// (the smallest 64-bit value) stands for the owner track's length.
void NvTrackFxListCollectAt(const SNvTrackFxList* list, int64_t t, CNvVector<CNvProjTrackFilter*>* out);
void NvTrackFxListRekey(SNvTrackFxList* list, CNvProjTrackFilter* object, int64_t key);
// Detaches the object (with the streaming context of the track's timeline), drops it and returns
// the object that followed it; null for null or an object of another list.
CNvProjTrackFilter* NvTrackFxListRemove(SNvTrackFxList* list, CNvProjTrackFilter* object);
// Detaches and drops every entry when the track has a timeline; nothing otherwise.
void NvTrackFxListClear(SNvTrackFxList* list);
// Clears, drops whatever remains and frees the list.
void NvTrackFxListDestroy(SNvTrackFxList* list);
