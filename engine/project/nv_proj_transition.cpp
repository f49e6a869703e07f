/*
 * Implements the transitions that join two neighbouring clips of a track, with a video and an
 * audio kind on a shared base. The base holds timing state under one mutex and answers queries for
 * the effect, its descriptor and its settings from the object's own effect instance. A video
 * transition adds a list of "Storyboard" instances built from its package's filters, guarded by a
 * second mutex and reached by index through SubEffect. An aspect change reapplies the package's
 * files to the main instance and rebuilds that list. Detaching empties the list and cuts the link
 * to the track.
 */
#include "engine/project/nv_proj_transition.h"

#include "engine/project/nv_app_fx_desc.h"
#include "engine/project/nv_asset_package_manager.h"
#include "engine/project/nv_proj_context.h"
#include "engine/project/nv_proj_timeline.h"
#include "engine/project/nv_proj_track.h"

#include <algorithm>

// The video kind passes transition type 0, the audio kind 1. The duration comes from the context,
// or is 1000000 without one; the minimum that SetDuration enforces is not applied here.
CNvProjTransition::CNvProjTransition(CNvProjTrack* track, int32_t sourceClipIndex, int32_t transitionType,
                                     CNvAppFxInstance* instance, CNvProjContext* context, int32_t kind)
    : CNvProjAppFx(instance, context, kind), m_track(track), m_sourceClipIndex(sourceClipIndex),
      m_transitionType(transitionType),
      m_duration(context ? context->GetDefaultTransitionDuration() : 1000000)
{
}

CNvProjTransition::~CNvProjTransition() = default;

void CNvProjTransition::Detach(CNvStreamingContext* streamingContext)
{
    // With the track cleared, the clip getters return null and SetDuration no longer notifies a
    // timeline.
    m_track = nullptr;
    CNvProjAppFx::Detach(streamingContext);
}

int64_t CNvProjTransition::GetDuration() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_duration;
}

int32_t CNvProjTransition::GetMatchMode()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_matchMode;
}

void CNvProjTransition::SetDuration(int64_t duration, int32_t matchMode)
{
    // Notifies before the lock is taken: std::mutex is not recursive, so a notification that led
    // back to GetDuration on this thread would deadlock under it. Code running inside the
    // notification still reads the old duration. A detached transition skips this but still stores
    // the values.
    if (m_track)
        NotifyTimelineChanged(m_track->GetTimeline());
    std::lock_guard<std::mutex> lock(m_mutex);
    m_matchMode = matchMode;
    // Shorter values, zero and negatives included, are raised to the minimum.
    m_duration = std::max(duration, kNvMinTransitionDuration);
}

CNvProjClip* CNvProjTransition::GetSourceClip() const
{
    return m_track && !IsDetached() ? m_track->GetClipByIndex(m_sourceClipIndex) : nullptr;
}

CNvProjClip* CNvProjTransition::GetTargetClip() const
{
    // The target is the clip right after the source: with source index 2 the transition joins
    // clips 2 and 3.
    return m_track && !IsDetached() ? m_track->GetClipByIndex(m_sourceClipIndex + 1) : nullptr;
}

// True means that the instance has a description; *descriptor can still be null then, so callers
// should test it too. GetSubEffectDescriptor instead returns true only for a non-null descriptor.
bool CNvProjTransition::GetEffectDescriptor(INvEffectDescriptor** descriptor)
{
    if (!descriptor)
        return false;
    *descriptor = nullptr;
    CNvAppFxInstance* instance = GetInstance();
    if (!instance || !instance->GetDesc())
        return false;
    instance->GetDesc()->GetEffectDescriptor(descriptor);
    return true;
}

void CNvProjTransition::GetEffect(INvEffectContext** effect)
{
    if (!effect)
        return;
    *effect = nullptr;
    if (CNvAppFxInstance* instance = GetInstance())
        instance->GetEffectInstance(effect, true);
}

// Returns true even without an instance, leaving the settings untouched; FillSubEffectSettings
// returns false when the sub-effect does not exist.
bool CNvProjTransition::FillEffectSettings(INvEffectSettings* settings)
{
    if (!settings)
        return false;
    if (CNvAppFxInstance* instance = GetInstance())
        instance->FillEffectSettings(settings);
    return true;
}

float CNvProjTransition::GetEffectRatio()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_effectRatio;
}

bool CNvProjTransition::IsCovering()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_cover;
}

bool CNvProjTransition::GetSubEffectDescriptor(int32_t index, INvEffectDescriptor** descriptor)
{
    if (!descriptor)
        return false;
    *descriptor = nullptr;
    // The counted pointer keeps the instance alive for this call even if another thread swaps the
    // list meanwhile.
    CNvComPtr<CNvAppFxInstance> sub = SubEffect(index);
    if (!sub || !sub->GetDesc())
        return false;
    sub->GetDesc()->GetEffectDescriptor(descriptor);
    return *descriptor != nullptr;
}

void CNvProjTransition::GetSubEffect(int32_t index, INvEffectContext** effect)
{
    if (!effect)
        return;
    *effect = nullptr;
    if (CNvComPtr<CNvAppFxInstance> sub = SubEffect(index))
        sub->GetEffectInstance(effect, true);
}

bool CNvProjTransition::FillSubEffectSettings(int32_t index, INvEffectSettings* settings)
{
    if (!settings)
        return false;
    CNvComPtr<CNvAppFxInstance> sub = SubEffect(index);
    if (!sub)
        return false;
    sub->FillEffectSettings(settings);
    return true;
}

// Video transitions.

CNvProjVideoTransition::CNvProjVideoTransition(CNvProjTrack* track, int32_t effectKind, int32_t origin,
                                               int32_t sourceClipIndex, CNvAppFxInstance* instance,
                                               CNvProjContext* context)
    : CNvProjTransition(track, sourceClipIndex, 0, instance, context, NV_PROJ_OBJECT_VIDEO_TRANSITION),
      m_effectKind(effectKind), m_origin(origin)
{
}

CNvProjVideoTransition::~CNvProjVideoTransition() = default;

void CNvProjVideoTransition::Detach(CNvStreamingContext* streamingContext)
{
    // The list is emptied under the lock but the instances are closed outside it, so readers are
    // not held up by Close and at once see a count of 0.
    std::vector<CNvComPtr<CNvAppFxInstance>> storyboards;
    {
        std::lock_guard<std::mutex> lock(m_storyboardMutex);
        storyboards.swap(m_storyboards);
    }
    for (const CNvComPtr<CNvAppFxInstance>& instance : storyboards)
        instance->Close(streamingContext);
    CNvProjTransition::Detach(streamingContext);
}

// The count may be outdated by the time it is used, since the list can be swapped in between;
// SubEffect then answers null for an index past the end.
int32_t CNvProjVideoTransition::GetSubEffectCount() const
{
    std::lock_guard<std::mutex> lock(m_storyboardMutex);
    return int32_t(m_storyboards.size());
}

CNvComPtr<CNvAppFxInstance> CNvProjVideoTransition::SubEffect(int32_t index) const
{
    std::lock_guard<std::mutex> lock(m_storyboardMutex);
    // The unsigned cast catches negative indexes with the same test: -1 becomes 4294967295, beyond
    // the list's size.
    if (uint32_t(index) >= uint32_t(m_storyboards.size()))
        return CNvComPtr<CNvAppFxInstance>();
    return m_storyboards[size_t(index)];
}

// Both pointers must be non-null. A 3D package takes one description file and expresses a missing
// background as alpha 0 of a black colour; other packages take a mask and an overlay file and a
// flag.
void NvApplyVideoTransitionPackage(CNvAppFxInstance* instance, const CNvVideoTransitionAssetPackage* package,
                                   int32_t aspectClass)
{
    const bool noBackground = package->HasNoBackground();
    if (package->Is3D()) {
        instance->SetParamString("Description File", package->GetTransition3DFilePath(aspectClass));
        instance->SetParamColor("Background Color", 0, 0, 0, noBackground ? 0.0f : 1.0f);
    } else {
        instance->SetParamString("Mask Description File", package->GetWipeMaskFilePath(aspectClass));
        instance->SetParamString("Overlay Description File", package->GetWipeOverlayFilePath(aspectClass));
        instance->SetParamBool("No Background", noBackground);
    }
}

void CNvProjVideoTransition::UpdateAspectRatio(int32_t aspectClass)
{
    CNvAppFxInstance* instance = GetInstance();
    // Only a packaged transition has files that depend on the aspect; in the other cases
    // everything stays as it is.
    if (IsDetached() || m_effectKind != NV_TRANSITION_PACKAGED || m_packageId.isEmpty() || !instance)
        return;
    CNvAssetPackageManager* manager = GetProjContext()->GetAssetPackageManager();
    CNvVideoTransitionAssetPackage* package =
        manager ? manager->GetVideoTransitionAssetPackage(m_packageId) : nullptr;
    if (!package || !package->IsUsable())
        return;
    NvApplyVideoTransitionPackage(instance, package, aspectClass);
    LoadPackageFilters(package, aspectClass);
}

// Replaces the whole list; a null package or a detached transition leaves it empty.
void CNvProjVideoTransition::LoadPackageFilters(const CNvVideoTransitionAssetPackage* package,
                                                int32_t aspectClass)
{
    // Built without the lock, so that readers get either the old list or the complete new one.
    std::vector<CNvComPtr<CNvAppFxInstance>> made;
    if (package && !IsDetached()) {
        for (int32_t i = 0; i < package->GetFilterCount(); ++i) {
            CNvComPtr<CNvAppFxInstance> instance =
                CNvComPtr<CNvAppFxInstance>::Adopt(GetProjContext()->CreateVideoAppFxInstance("Storyboard"));
            // A filter whose instance cannot be made is skipped and later ones move up: if the
            // second of three fails, package filter 2 becomes sub-effect 1.
            if (!instance)
                continue;
            instance->SetParamString("Description File", package->GetFilterFilePath(i, aspectClass));
            instance->SetParamBool("No Background", true);
            instance->SetParamBool("Stretch Time", true);
            made.push_back(instance);
        }
    }
    std::lock_guard<std::mutex> lock(m_storyboardMutex);
    // The old instances end up in the local vector, which is destroyed after the lock guard, so
    // their references are dropped with the mutex already released.
    m_storyboards.swap(made);
}

// Audio transitions.

CNvProjAudioTransition::CNvProjAudioTransition(CNvProjTrack* track, int32_t sourceClipIndex,
                                               CNvAppFxInstance* instance, CNvProjContext* context)
    : CNvProjTransition(track, sourceClipIndex, 1, instance, context, NV_PROJ_OBJECT_AUDIO_TRANSITION)
{
}

CNvProjAudioTransition::~CNvProjAudioTransition() = default;
