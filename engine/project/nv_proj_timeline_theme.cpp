// A timeline's theme: applying and removing it, and keeping the user's edits of its captions.

#include "engine/foundation/nv_log.h"
#include "engine/project/nv_asset_package_manager.h"
#include "engine/project/nv_proj_caption.h"
#include "engine/project/nv_proj_clip.h"
#include "engine/project/nv_proj_context.h"
#include "engine/project/nv_proj_timeline.h"

#include <algorithm>

namespace {

// Puts a theme on the timeline and takes it off again, carrying the user's caption edits across.
// ApplyTheme loads the new theme, removes the old one, has the video tracks add their parts and
// then collects the theme's timeline effects and ending. RemoveTheme undoes this and clears the
// theme id. RefreshTheme chains the steps in the order save, remove, apply, restore, with the
// edits kept in m_savedTitleCaption and m_savedTrailerCaption in between. RoleOf lets the search
// for the first and last clip skip the theme's own title and trailer.
int32_t RoleOf(const CNvProjClip* clip)
{
    return clip->GetClipType() == NV_CLIP_TYPE_VIDEO
               ? static_cast<const CNvProjVideoClip*>(clip)->GetThemeRole()
               : NV_THEME_ROLE_NONE;
}

} // namespace

bool CNvProjTimeline::ApplyTheme(const CNvString& themePackageId, bool keepCaptionEdits)
{
    if (IsDetached())
        return false;
    if (m_videoTracks.isEmpty()) {
        NvError() << "To apply theme the timeline must have exactly one video track!";
        return false;
    }
    CNvComPtr<CNvThemeDesc> theme;
    if (!themePackageId.isEmpty()) {
        // Loading comes before RemoveTheme, so a package that can't be loaded leaves the present
        // theme in place.
        theme = CNvComPtr<CNvThemeDesc>::Adopt(LoadThemePackage(themePackageId));
        if (!theme)
            return false;
    }
    NotifyTimelineChanged(this);
    RemoveTheme();
    if (themePackageId.isEmpty())
        return true;

    m_themePackageId = themePackageId;
    int32_t firstTrack = 0, lastTrack = 0;
    int64_t earliest = 0, latest = 0;
    bool anyFirst = false, anyLast = false;
    // Finds the track whose own material starts earliest and the one whose material ends latest.
    // With starts at 500 on track 0 and 200 on track 1, firstTrack is 1. A tie keeps the lower
    // track, and without such clips both stay 0.
    for (int32_t t = 0; t < m_videoTracks.size(); ++t) {
        CNvProjVideoTrack* track = m_videoTracks.at(t).Get();
        for (int32_t i = 0; i < track->GetClipCount(); ++i) {
            const CNvProjClip* clip = track->GetClipByIndex(i);
            if (RoleOf(clip) != NV_THEME_ROLE_NONE)
                continue;
            if (!anyFirst || clip->GetInPoint() < earliest) {
                earliest = clip->GetInPoint();
                firstTrack = t;
                anyFirst = true;
            }
            // Clips are kept in time order, so the first one that isn't a theme clip settles this
            // track.
            break;
        }
        for (int32_t i = track->GetClipCount() - 1; i >= 0; --i) {
            const CNvProjClip* clip = track->GetClipByIndex(i);
            if (RoleOf(clip) != NV_THEME_ROLE_NONE)
                continue;
            if (!anyLast || clip->GetOutPoint() > latest) {
                latest = clip->GetOutPoint();
                lastTrack = t;
                anyLast = true;
            }
            break;
        }
    }
    for (int32_t t = 0; t < m_videoTracks.size(); ++t)
        m_videoTracks.at(t)->ApplyTheme(theme.Get(), t == firstTrack, t == lastTrack, keepCaptionEdits);
    // RemoveTheme took the old title and trailer captions out of the list, so the edits can go on
    // only after the tracks have been themed.
    if (keepCaptionEdits)
        RestoreThemeCaptionEdits();

    CNvThemeDesc::InstanceList filters;
    theme->GetTimelineFilters(GetProjContext(), &filters);
    for (const CNvComPtr<CNvAppFxInstance>& instance : qAsConst(filters)) {
        if (!instance)
            continue;
        // Effect ids come from the timeline's running counter, so these instances don't share an
        // id with others numbered from it.
        instance->SetEffectId(m_nextEffectId++);
        m_themeTimelineEffects.append(instance);
    }

    if (!theme->HasTrailer()) {
        // RemoveTheme returns early when no theme id is set, so an ending may still be held here
        // and is closed before it is replaced.
        if (m_themeEnding)
            m_themeEnding->Close(m_streamingContext);
        m_themeEnding = CNvComPtr<CNvAppFxInstance>::Adopt(CreateVideoAppFxInstance("Storyboard"));
        if (m_themeEnding) {
            m_themeEnding->SetEffectId(m_nextEffectId++);
            m_themeEnding->SetParamString("Description String",
                                          GetProjContext()->GetThemeEndingDescription());
        }
    }
    return true;
}

void CNvProjTimeline::RemoveTheme()
{
    if (IsDetached() || m_themePackageId.isEmpty())
        return;
    NotifyTimelineChanged(this);
    for (const CNvComPtr<CNvProjVideoTrack>& track : qAsConst(m_videoTracks))
        track->RemoveTheme();

    CNvVector<CNvComPtr<CNvProjTimelineFilter>> removed;
    {
        std::lock_guard<std::mutex> lock(m_fxMutex);
        // The captions are gathered first and removed in a second loop, because removing them
        // during the walk would change the container being walked.
        CNvVector<CNvProjTimelineCaption*> themed;
        for (const auto& entry : m_captionList.Entries()) {
            auto* caption = static_cast<CNvProjTimelineCaption*>(entry.second.Get());
            if (caption->GetThemeRole() == NV_THEME_ROLE_TITLE ||
                caption->GetThemeRole() == NV_THEME_ROLE_TRAILER)
                themed.append(caption);
        }
        for (CNvProjTimelineCaption* caption : qAsConst(themed)) {
            if (CNvAppFxInstance* instance = caption->GetInstance())
                m_captionMap.remove(instance->GetEffectId());
            // The removed list keeps a reference to each caption, so it lives on until it is
            // detached below.
            CNvComPtr<CNvProjTimelineFilter> out;
            m_captionList.Remove(caption, &out);
            if (out)
                removed.append(out);
        }
    }
    // Detaching waits until the mutex is released, so the work it does doesn't run under the
    // effect-list lock.
    for (const CNvComPtr<CNvProjTimelineFilter>& caption : qAsConst(removed))
        caption->Detach(m_streamingContext);

    for (const CNvComPtr<CNvAppFxInstance>& instance : qAsConst(m_themeTimelineEffects))
        instance->Close(m_streamingContext);
    m_themeTimelineEffects.clear();
    if (m_themeEnding) {
        m_themeEnding->Close(m_streamingContext);
        m_themeEnding.Reset();
    }
    ClearThemeMusicCallbacks();
    m_themePackageId.clear();
}

void CNvProjTimeline::SaveThemeCaptionEdits()
{
    if (IsDetached())
        return;
    const auto save = [](const CNvProjTimelineCaption* caption, SSavedThemeCaption* saved) {
        const CNvProjCaption* part = caption->GetCaption();
        if (!part)
            return;
        saved->fontFamily = part->GetFontFamily();
        saved->text = part->GetText();
        part->GetTextColor(saved->textColor);
        saved->fontSize = part->GetFontSize();
        saved->saved = true;
    };
    // Only the two ends of the in-point ordered list are looked at: a title counts if it is the
    // first caption, a trailer if it is the last. If neither fits, the values saved earlier stay.
    auto* first = static_cast<CNvProjTimelineCaption*>(m_captionList.First());
    if (first && first->GetThemeRole() == NV_THEME_ROLE_TITLE)
        save(first, &m_savedTitleCaption);
    auto* last = static_cast<CNvProjTimelineCaption*>(m_captionList.Last());
    if (last && last->GetThemeRole() == NV_THEME_ROLE_TRAILER)
        save(last, &m_savedTrailerCaption);
}

void CNvProjTimeline::RestoreThemeCaptionEdits()
{
    for (CNvProjTimelineFilter* filter = m_captionList.First(); filter; filter = filter->Links().next) {
        auto* caption = static_cast<CNvProjTimelineCaption*>(filter);
        const SSavedThemeCaption* saved =
            caption->GetThemeRole() == NV_THEME_ROLE_TITLE     ? &m_savedTitleCaption
            : caption->GetThemeRole() == NV_THEME_ROLE_TRAILER ? &m_savedTrailerCaption
                                                               : nullptr;
        CNvProjCaption* part = caption->GetCaption();
        // The saved flag isn't cleared, so the same edits can be put back again after a later
        // theme change or a new track.
        if (!saved || !saved->saved || !part)
            continue;
        part->SetFontFamily(saved->fontFamily);
        part->SetText(saved->text);
        part->SetTextColor(saved->textColor);
        part->SetFontSize(saved->fontSize);
    }
}

void CNvProjTimeline::RefreshTheme(bool keepCaptionEdits)
{
    // This must be a copy: ApplyTheme takes the id by reference, and RemoveTheme clears
    // m_themePackageId before ApplyTheme stores the id again.
    const CNvString id = m_themePackageId;
    if (keepCaptionEdits)
        SaveThemeCaptionEdits();
    // ApplyTheme refuses a timeline without video tracks before it removes anything, so the old
    // theme is taken off here.
    if (m_videoTracks.isEmpty()) {
        RemoveTheme();
        return;
    }
    ApplyTheme(id, keepCaptionEdits);
}

void CNvProjTimeline::ApplyThemeToNewVideoTrack(CNvProjVideoTrack* track)
{
    if (!track || m_themePackageId.isEmpty())
        return;
    CNvComPtr<CNvThemeDesc> theme = CNvComPtr<CNvThemeDesc>::Adopt(LoadThemePackage(m_themePackageId));
    if (!theme)
        return;
    // The two false flags mark the new track as neither the first nor the last one, unlike the
    // pair that ApplyTheme works out.
    track->ApplyTheme(theme.Get(), false, false, true);
    RestoreThemeCaptionEdits();
}
