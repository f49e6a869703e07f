/*
 * Carries out the time-range edits of effect objects on a track and keeps such objects in a list
 * ordered by in-point. An edit clamps its input, stops if nothing would change, calls
 * OnRangeChanged, writes the new values inside UnderTrackLock and then reports them through a
 * second hook. List key and in-point have to change together, because a search by time stops at
 * the first key past the time asked for. Removal takes an object out of its list first and
 * detaches it afterwards.
 */
#include "engine/project/nv_proj_track_filter.h"

#include "engine/project/nv_keyed_param.h"
#include "engine/project/nv_proj_fx_range.h"
#include "engine/project/nv_proj_timeline.h"
#include "engine/project/nv_proj_track.h"

#include <algorithm>
#include <cmath>
#include <limits>

CNvProjTrackFilter::CNvProjTrackFilter(CNvProjTrack* track, int32_t ownerKind, CNvAppFxInstance* instance,
                                       CNvProjContext* context, int32_t kind)
    : CNvProjAppFx(instance, context, kind), m_track(track), m_ownerKind(ownerKind)
{
}

CNvProjTrackFilter::~CNvProjTrackFilter() = default;

void CNvProjTrackFilter::Detach(CNvStreamingContext* streamingContext)
{
    m_links.UnlinkNeighbours();
    m_links.list = nullptr;
    // From here on neither the list nor the track can be reached through this object, so the base
    // class detaches something already cut loose.
    m_track = nullptr;
    CNvProjAppFx::Detach(streamingContext);
}

template <typename F> void CNvProjTrackFilter::UnderTrackLock(F&& f)
{
    // Another owner kind, or an object without a track, runs the update unlocked. The mutex is not
    // recursive: neither the caller nor f may take it as well.
    if (m_ownerKind == 0 && m_track) {
        std::lock_guard<std::mutex> lock(m_track->FxMutex());
        f();
    } else {
        f();
    }
}

void CNvProjTrackFilter::SetZValue(float z)
{
    // A NaN would also break the ordering by z in CNvProjTrack::GetFxIds, since it compares false
    // with everything.
    if (IsDetached() || !std::isfinite(z))
        return;
    m_zValue.store(z, std::memory_order_relaxed);
}

int64_t CNvProjTrackFilter::ChangeInPoint(int64_t inPoint)
{
    if (IsDetached())
        return m_inPoint;
    // The clamped value is what gets compared, so a request that a limit pushes back to the
    // current in-point triggers no hook and no re-keying.
    const int64_t c = NvClampFxInPoint(inPoint, m_outPoint, GetMinLength(), GetMaxLength());
    if (c == m_inPoint)
        return c;
    OnRangeChanged();
    UnderTrackLock([&] {
        if (m_links.list)
            m_links.list->Rekey(this, c);
        m_inPoint = c;
    });
    OnInPointChanged(c);
    return c;
}

int64_t CNvProjTrackFilter::ChangeOutPoint(int64_t outPoint)
{
    if (IsDetached())
        return m_outPoint;
    const int64_t c = NvClampFxOutPoint(outPoint, m_inPoint, GetMinLength(), GetMaxLength());
    if (c == m_outPoint)
        return c;
    OnRangeChanged();
    // The list is ordered by in-point, so a new out-point needs no Rekey.
    UnderTrackLock([&] { m_outPoint = c; });
    OnOutPointChanged(c);
    return c;
}

void CNvProjTrackFilter::MovePosition(int64_t delta)
{
    if (IsDetached())
        return;
    // Both ends move by the same delta, so the length survives the clamp: for 300 to 900, a delta
    // of -500 becomes -300 and gives 0 to 600.
    if (delta < -m_inPoint)
        delta = -m_inPoint; // never before 0
    // Never past the largest time either: the range would wrap around.
    if (delta > std::numeric_limits<int64_t>::max() - m_outPoint)
        delta = std::numeric_limits<int64_t>::max() - m_outPoint;
    if (delta == 0)
        return;
    OnRangeChanged();
    UnderTrackLock([&] {
        if (m_links.list)
            m_links.list->Rekey(this, m_inPoint + delta);
        m_inPoint += delta;
        m_outPoint += delta;
    });
    OnMoved(delta);
}

int64_t CNvProjTrackFilter::GetCursorEffectTime() const
{
    if (!m_track || !m_track->GetTimeline())
        return 0;
    int64_t t = 0;
    // The result is negative while the cursor lies before the in-point: cursor 1000 and in-point
    // 2000 give -1000. Only an overflowing difference is replaced by 0.
    if (__builtin_sub_overflow(NvTimelineCursorPosition(m_track->GetTimeline()), m_inPoint, &t))
        return 0;
    return t;
}

// The track in-point list.

SNvTrackFxList* NvTrackFxListCreate(CNvProjTrack* track)
{
    return new SNvTrackFxList(track);
}

bool NvTrackFxListAdd(SNvTrackFxList* list, CNvProjTrackFilter* object)
{
    return list && list->entries.Add(object);
}

void NvTrackFxListInsert(SNvTrackFxList* list, CNvProjTrackFilter* object, int64_t key)
{
    if (list && object)
        list->entries.Insert(object, key);
}

CNvProjTrackFilter* NvTrackFxListFirst(const SNvTrackFxList* list)
{
    return list ? list->entries.First() : nullptr;
}

CNvProjTrackFilter* NvTrackFxListNext(const SNvTrackFxList* list, CNvProjTrackFilter* object)
{
    return list ? list->entries.Next(object) : nullptr;
}

void NvTrackFxListCollectAt(const SNvTrackFxList* list, int64_t t, CNvVector<CNvProjTrackFilter*>* out)
{
    if (!list || !out)
        return;
    for (const auto& entry : list->entries.Entries()) {
        // Keys ascend, so no later entry can cover t. At t = 50, the ranges 0-40, 10-60, 50-90 and
        // 70-80 yield the second and third, and the fourth ends the loop.
        if (entry.first > t)
            break;
        int64_t outPoint = entry.second->GetOutPoint();
        if (outPoint == std::numeric_limits<int64_t>::min())
            outPoint = list->track ? list->track->GetTrackLength() : 0;
        if (outPoint > t)
            out->append(entry.second.Get());
    }
}

void NvTrackFxListRekey(SNvTrackFxList* list, CNvProjTrackFilter* object, int64_t key)
{
    if (list && object)
        list->entries.Rekey(object, key);
}

namespace {

CNvStreamingContext* StreamingContextOf(const SNvTrackFxList* list)
{
    CNvProjTimeline* timeline = list->track ? list->track->GetTimeline() : nullptr;
    return timeline ? timeline->GetStreamingContext() : nullptr;
}

} // namespace

CNvProjTrackFilter* NvTrackFxListRemove(SNvTrackFxList* list, CNvProjTrackFilter* object)
{
    if (!list || !object || !list->entries.Contains(object))
        return nullptr;
    CNvComPtr<CNvProjTrackFilter> removed;
    // The local reference keeps the object alive through Detach, and the follower is fetched
    // before Detach clears the links.
    CNvProjTrackFilter* next = list->entries.Remove(object, &removed);
    removed->Detach(StreamingContextOf(list));
    return next;
}

void NvTrackFxListClear(SNvTrackFxList* list)
{
    if (!list || !list->track || !list->track->GetTimeline())
        return;
    CNvStreamingContext* streamingContext = StreamingContextOf(list);
    CNvInPointList<CNvProjTrackFilter>::Map entries;
    list->entries.TakeAll(&entries);
    for (auto& entry : entries)
        entry.second->Detach(streamingContext);
}

void NvTrackFxListDestroy(SNvTrackFxList* list)
{
    if (!list)
        return;
    // Does nothing for a track without a timeline, which is why a second pass over the entries
    // follows.
    NvTrackFxListClear(list);
    CNvInPointList<CNvProjTrackFilter>::Map remaining;
    list->entries.TakeAll(&remaining);
    // Whatever stays listed (a track without timeline) is cut loose before its reference goes.
    for (auto& entry : remaining) {
        entry.second->UnlinkNeighbours();
        entry.second->Links().list = nullptr;
    }
    delete list;
}
