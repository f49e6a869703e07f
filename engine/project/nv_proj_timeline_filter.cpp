/*
 * Edits the range and z value of effects on the timeline's time axis, and answers the caption
 * part's requests through the timeline. A range edit clamps the wanted value, calls
 * OnRangeChanged, stores the result under the timeline's effect mutex and then calls the matching
 * hook with the lock released. The in-point list is keyed by in point, so an edit that moves the
 * in point re-keys the list in the same locked block. Captions use the hooks to pass their new
 * length on, and video effects use OnRangeChanged to announce a change of the timeline. After
 * Detach the timeline pointer is null, and the edits return without effect.
 */
#include "engine/project/nv_proj_timeline_filter.h"

#include "engine/foundation/nv_log.h"
#include "engine/foundation/nv_rational.h"
#include "engine/project/nv_app_fx_desc.h"
#include "engine/project/nv_asset_package_manager.h"
#include "engine/project/nv_keyed_param.h"
#include "engine/project/nv_proj_caption_host_support.h"
#include "engine/project/nv_proj_context.h"
#include "engine/project/nv_proj_fx_range.h"
#include "engine/project/nv_proj_timeline.h"

#include <algorithm>
#include <cmath>
#include <limits>

CNvProjTimelineFilter::CNvProjTimelineFilter(CNvProjTimeline* timeline, CNvAppFxInstance* instance,
                                             CNvProjContext* context, int32_t kind)
    : CNvProjAppFx(instance, context, kind), m_timeline(timeline)
{
}

CNvProjTimelineFilter::~CNvProjTimelineFilter() = default;

void CNvProjTimelineFilter::Detach(CNvStreamingContext* streamingContext)
{
    m_links.UnlinkNeighbours();
    m_links.list = nullptr;
    m_timeline = nullptr;
    CNvProjAppFx::Detach(streamingContext);
}

void CNvProjTimelineFilter::SetZValue(float z)
{
    if (IsDetached() || !std::isfinite(z))
        return;
    // Relaxed order is enough for a lone value: a reader sees the old or the new z, and no other
    // data is published through it.
    m_zValue.store(z, std::memory_order_relaxed);
}

int64_t CNvProjTimelineFilter::ChangeInPoint(int64_t inPoint)
{
    if (IsDetached() || !m_timeline)
        return m_inPoint;
    // The clamped value is what counts: if it equals the current in point, no hook runs and the
    // list stays as it is.
    const int64_t c = NvClampFxInPoint(inPoint, m_outPoint, GetMinLength(), GetMaxLength());
    if (c == m_inPoint)
        return c;
    OnRangeChanged();
    {
        // List key and stored in point change under one lock, so a thread holding the mutex can't
        // find the effect filed under a time it no longer has.
        std::lock_guard<std::mutex> lock(m_timeline->FxMutex());
        if (m_links.list)
            m_links.list->Rekey(this, c);
        m_inPoint = c;
    }
    OnInPointChanged(c);
    return c;
}

int64_t CNvProjTimelineFilter::ChangeOutPoint(int64_t outPoint)
{
    if (IsDetached() || !m_timeline)
        return m_outPoint;
    const int64_t c = NvClampFxOutPoint(outPoint, m_inPoint, GetMinLength(), GetMaxLength());
    if (c == m_outPoint)
        return c;
    // This hook runs before the lock is taken and while the old range is still in force. No re-key
    // follows, since the list is ordered by in point.
    OnRangeChanged();
    {
        std::lock_guard<std::mutex> lock(m_timeline->FxMutex());
        m_outPoint = c;
    }
    OnOutPointChanged(c);
    return c;
}

void CNvProjTimelineFilter::MovePosition(int64_t delta)
{
    if (IsDetached() || !m_timeline)
        return;
    // Both ends move by the same delta, so the length is kept. With a range of 300 to 500, a delta
    // of -1000 becomes -300 and the range ends up as 0 to 200.
    if (delta < -m_inPoint)
        delta = -m_inPoint; // never before 0
    // Never past the largest time either: the range would wrap around.
    if (delta > std::numeric_limits<int64_t>::max() - m_outPoint)
        delta = std::numeric_limits<int64_t>::max() - m_outPoint;
    if (delta == 0)
        return;
    OnRangeChanged();
    {
        std::lock_guard<std::mutex> lock(m_timeline->FxMutex());
        if (m_links.list)
            m_links.list->Rekey(this, m_inPoint + delta);
        m_inPoint += delta;
        m_outPoint += delta;
    }
    OnMoved(delta);
}

// Timeline video effects.

CNvProjTimelineVideoFx::CNvProjTimelineVideoFx(CNvProjTimeline* timeline, CNvAppFxInstance* instance,
                                               bool packaged, CNvProjContext* context)
    : CNvProjTimelineFilter(timeline, instance, context, NV_PROJ_OBJECT_TIMELINE_VIDEO_FX), m_packaged(packaged)
{
}

CNvProjTimelineVideoFx::~CNvProjTimelineVideoFx() = default;

void CNvProjTimelineVideoFx::OnRangeChanged()
{
    // An instance without auxiliary files needs no notice here; its new range is simply stored
    // under the effect mutex.
    CNvAppFxInstance* instance = GetInstance();
    if (instance && instance->GetAuxiliaryFileCount() != 0)
        NotifyTimelineChanged(GetTimeline());
}

void CNvProjTimelineVideoFx::UpdateAspectRatio(int32_t aspectClass)
{
    CNvAppFxInstance* instance = GetInstance();
    if (IsDetached() || !m_packaged || m_packageId.isEmpty() || !instance || !instance->GetDesc())
        return;
    if (instance->GetDesc()->GetName() != QLatin1String("Storyboard"))
        return;
    // An empty parameter means the effect isn't running from a description file, so there is no
    // path to swap for the new aspect.
    if (instance->GetParamString("Description File").isEmpty())
        return;
    CNvAssetPackageManager* manager = GetProjContext()->GetAssetPackageManager();
    CNvVideoFxAssetPackage* package = manager ? manager->GetVideoFxAssetPackage(m_packageId) : nullptr;
    if (package && package->IsUsable())
        instance->SetParamString("Description File", package->GetFxFilePath(aspectClass));
}

// Timeline captions.

CNvProjTimelineCaption::CNvProjTimelineCaption(CNvProjTimeline* timeline, CNvAppFxInstance* instance,
                                               CNvProjContext* context)
    : CNvProjTimelineFilter(timeline, instance, context, NV_PROJ_OBJECT_TIMELINE_CAPTION)
{
}

CNvProjTimelineCaption::~CNvProjTimelineCaption() = default;

bool CNvProjTimelineCaption::CreateCaptionPart(const CNvString& text, bool modular, bool panoramic)
{
    const NvProjCaptionFactory factory = NvGetProjCaptionFactory();
    if (!factory || !GetTimeline())
        return false;
    // The part gets this object as its host and is owned by m_caption, so it goes away with the
    // caption. A factory that returns null also drops the part held before.
    m_caption.reset(factory(GetInstance(), text, modular, panoramic, NV_PROJ_CAPTION_OWNER_TIMELINE, this));
    if (!m_caption)
        return false;
    m_caption->BindOwner(GetInstance(), this);
    m_caption->SetVideoResolution(GetTimeline()->GetVideoResolution());
    return true;
}

void CNvProjTimelineCaption::UpdateAspectRatio(int32_t /*aspectClass*/)
{
    if (!m_caption || !GetTimeline())
        return;
    // The size is read from the timeline and not derived from the aspect argument, so the timeline
    // must have its new resolution before this call.
    m_caption->SetVideoResolution(GetTimeline()->GetVideoResolution());
    m_caption->RefreshDescription();
}

void CNvProjTimelineCaption::OnInPointChanged(int64_t inPoint)
{
    // The base class has stored the new in point by now and the out point is unchanged, so the
    // difference is the new length. A move keeps the length, which is why OnMoved isn't
    // overridden.
    if (m_caption)
        m_caption->OnTimeRangeChanged(GetOutPoint() - inPoint);
}

void CNvProjTimelineCaption::OnOutPointChanged(int64_t outPoint)
{
    if (m_caption)
        m_caption->OnTimeRangeChanged(outPoint - GetInPoint());
}

void CNvProjTimelineCaption::NotifyCaptionChanged()
{
    NotifyTimelineChanged(GetTimeline());
}

CNvString CNvProjTimelineCaption::RegisterFontFile(const CNvString& path)
{
    // Once detached, the helper is given a null context instead of one asked from GetProjContext.
    return NvCaptionHostRegisterFontFile(IsDetached() ? nullptr : GetProjContext(), path);
}

CNvString CNvProjTimelineCaption::GetAssetPackageRoot()
{
    return NvCaptionHostAssetPackageRoot(IsDetached() ? nullptr : GetProjContext());
}

CNvString CNvProjTimelineCaption::GetDefaultDescription()
{
    return NvCaptionHostDefaultDescription(IsDetached() ? nullptr : GetProjContext(), m_caption.get());
}

bool CNvProjTimelineCaption::LoadCaptionStyle(const CNvString& stylePackageId, CNvString* description,
                                              CNvString* resourceDir, int32_t* styleSource)
{
    CNvProjTimeline* timeline = GetTimeline();
    if (IsDetached() || !timeline)
        return false;
    CNvString text;
    CNvString folder;
    // An empty style id, or a theme that is missing or has no caption style, isn't an error: the
    // answer goes out with empty text and the default source.
    int32_t source = NV_CAPTION_STYLE_DEFAULT;
    if (stylePackageId == QLatin1String("theme")) {
        CNvComPtr<CNvThemeDesc> theme =
            CNvComPtr<CNvThemeDesc>::Adopt(timeline->LoadThemePackage(timeline->GetThemePackageId()));
        if (theme && !theme->GetCaptionStyleDescription().isEmpty()) {
            text = theme->GetCaptionStyleDescription();
            folder = theme->GetThemeDirectory();
            source = NV_CAPTION_STYLE_THEME;
        }
    } else if (!stylePackageId.isEmpty()) {
        const int32_t aspect = timeline->GetAspectClass();
        // A named package that can't be read does fail, and the caller's outputs are left
        // untouched.
        if (!NvCaptionHostReadStylePackage(GetProjContext(), stylePackageId, aspect, &text, &folder))
            return false;
        source = NV_CAPTION_STYLE_PACKAGE;
    }
    return NvCaptionHostAnswerStyle(GetProjContext(), text, folder, source, description, resourceDir,
                                    styleSource);
}

bool CNvProjTimelineCaption::LoadCaptionPackage(const CNvString& packageId, int32_t packageType,
                                                CNvString* description, CNvString* resourceDir,
                                                int32_t* firstValue, int32_t* /*secondValue*/)
{
    CNvProjTimeline* timeline = GetTimeline();
    if (packageId.isEmpty() || IsDetached() || !timeline)
        return false;
    CNvString text;
    CNvString folder;
    int32_t value = 0;
    if (!NvCaptionHostReadCaptionPackage(GetProjContext(), packageId, packageType, timeline->GetAspectClass(),
                                         &text, &folder, &value))
        return false;
    // The results go through locals first, so a failed read leaves the outputs as they were. Each
    // of these three pointers may be null.
    if (description)
        *description = text;
    if (resourceDir)
        *resourceDir = folder;
    if (firstValue)
        *firstValue = value;
    return true;
}

int64_t CNvProjTimelineCaption::GetCaptionCursorTime()
{
    int64_t t = 0;
    // The result counts from the caption's in point and is negative while the cursor stands before
    // it: cursor 200 and in point 500 give -300. A difference beyond 64 bits gives 0.
    if (__builtin_sub_overflow(NvTimelineCursorPosition(GetTimeline()), GetInPoint(), &t))
        return 0;
    return t;
}

int64_t CNvProjTimelineCaption::GetDurationMs()
{
    // A length that converts to 0 milliseconds is reported as 1, so callers can divide by it.
    return std::max<int64_t>(NvMicrosecondsToMilliseconds(GetOutPoint() - GetInPoint()), 1);
}
