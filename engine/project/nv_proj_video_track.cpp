// CNvProjVideoTrack and CNvProjAudioTrack: transitions at cuts, themes and track properties.

#include "engine/foundation/nv_log.h"
#include "engine/project/nv_asset_package_manager.h"
#include "engine/project/nv_engine_desc_callbacks.h"
#include "engine/project/nv_proj_caption.h"
#include "engine/project/nv_proj_clip.h"
#include "engine/project/nv_proj_context.h"
#include "engine/project/nv_proj_timeline.h"
#include "engine/project/nv_proj_track.h"
#include "engine/project/nv_proj_transition.h"

#include <algorithm>

CNvProjVideoTrack::CNvProjVideoTrack(CNvProjTimeline* timeline, CNvProjContext* context, int32_t trackIndex)
    : CNvProjTrack(timeline, context, NV_TRACK_TYPE_VIDEO, trackIndex)
{
}

CNvProjVideoTrack::~CNvProjVideoTrack()
{
    ReleaseStickerSoundCallbacks();
}

bool CNvProjVideoTrack::GetOriginalRenderFlag() const
{
    std::shared_lock<std::shared_mutex> lock(m_gainLock);
    return m_originalRender;
}

// Both parts are read under one lock, so a caller cannot get the numerator of one setting with the
// denominator of another.
void CNvProjVideoTrack::GetProxyScale(int32_t* numerator, int32_t* denominator) const
{
    std::shared_lock<std::shared_mutex> lock(m_gainLock);
    if (numerator)
        *numerator = m_proxyScaleNum;
    if (denominator)
        *denominator = m_proxyScaleDen;
}

CNvVariant CNvProjVideoTrack::GetProperty(const CNvString& name)
{
    if (name == QLatin1String("videotrack-original-render"))
        return CNvVariant(GetOriginalRenderFlag());
    if (name == QLatin1String("videotrack-proxy-scale")) {
        int32_t num = 0;
        int32_t den = 1;
        GetProxyScale(&num, &den);
        // The numerator fills the upper 32 bits and the denominator the lower: 1/2 becomes
        // 0x0000000100000002. The uint32_t casts keep a negative value from sign-extending into
        // the other half.
        return CNvVariant(uint64_t(uint32_t(num)) << 32 | uint32_t(den));
    }
    return CNvVariant();
}

// Transitions.

bool CNvProjVideoTrack::SetBuiltinTransition(int32_t cut, const CNvByteArray& name,
                                             CNvProjVideoTransition** transition)
{
    if (transition)
        *transition = nullptr;
    // Cut i lies between clips i and i + 1, so four clips have cuts 0 to 2.
    if (IsDetached() || GetClipCount() < 2 || cut < 0 || cut >= GetClipCount() - 1)
        return false;
    if (!ClipsTouchAt(cut)) {
        NvError() << "This is not a valid cut point!";
        return false;
    }
    Notify();
    return SetTransitionByName(cut, name, transition);
}

// Does not check the cut itself, so callers must have validated it. An empty name only removes the
// present transition and counts as success, with *transition left null.
bool CNvProjVideoTrack::SetTransitionByName(int32_t cut, const CNvByteArray& name,
                                            CNvProjVideoTransition** transition)
{
    if (transition)
        *transition = nullptr;
    CNvComPtr<CNvAppFxInstance> instance;
    if (!name.isEmpty()) {
        // The instance is made before the old transition is removed, so a name that yields no
        // effect leaves the cut as it was.
        instance = CNvComPtr<CNvAppFxInstance>::Adopt(CreateVideoAppFxInstance(name.constData()));
        if (!instance)
            return false;
    }
    RemoveTransition(cut);
    if (!instance)
        return true;
    // The origin decides what a theme may do later: SetThemeTransition replaces a default "Fade"
    // but leaves any other named effect alone, since that one counts as the user's choice.
    const int32_t origin = name == "Fade" ? NV_TRANSITION_ORIGIN_DEFAULT : NV_TRANSITION_ORIGIN_USER;
    return CreateVideoTransition(cut, instance.Get(), NV_TRANSITION_BUILTIN, origin, transition);
}

bool CNvProjVideoTrack::SetPackagedTransition(int32_t cut, const CNvString& packageId,
                                              CNvProjVideoTransition** transition)
{
    if (transition)
        *transition = nullptr;
    if (IsDetached() || GetClipCount() < 2 || cut < 0 || cut >= GetClipCount() - 1)
        return false;
    if (!ClipsTouchAt(cut)) {
        NvError() << "This is not a valid cut point!";
        return false;
    }
    Notify();
    // An empty id means removal, "theme" asks the timeline's theme for this cut's transition, and
    // anything else is looked up as a package id.
    if (packageId.isEmpty())
        return SetTransitionByName(cut, CNvByteArray(), nullptr);
    if (packageId == QLatin1String("theme")) {
        CNvComPtr<CNvThemeDesc> theme = LoadTheme();
        CNvComPtr<CNvAppFxInstance> instance;
        if (theme) {
            CNvAppFxInstance* made = nullptr;
            theme->GetTransition(GetProjContext(), GetClipCount() - 1, cut, &made);
            instance = CNvComPtr<CNvAppFxInstance>::Adopt(made);
        }
        // Without a theme, or when the theme gives nothing for this cut, the old transition still
        // goes and the call succeeds with *transition null.
        RemoveTransition(cut);
        if (!instance)
            return true;
        // The theme origin lets ResetThemeTransitions turn this one back into a fade when the
        // theme is removed or refreshed.
        return CreateVideoTransition(cut, instance.Get(), NV_TRANSITION_PACKAGED, NV_TRANSITION_ORIGIN_THEME,
                                     transition);
    }
    CNvAssetPackageManager* manager = GetProjContext()->GetAssetPackageManager();
    CNvVideoTransitionAssetPackage* package =
        manager ? manager->GetVideoTransitionAssetPackage(packageId) : nullptr;
    if (!package) {
        NvError() << "Invalid video transition package id " << packageId;
        return false;
    }
    if (!package->IsUsable()) {
        NvError() << "Packaged video transiion " << packageId << " was not in an usable status!";
        return false;
    }
    // Aspect class 1 stands in when the track has no timeline.
    const int32_t aspect = GetTimeline() ? GetTimeline()->GetAspectClass() : 1;
    CNvComPtr<CNvAppFxInstance> instance = CNvComPtr<CNvAppFxInstance>::Adopt(
        CreateVideoAppFxInstance(package->Is3D() ? "Storyboard 3D" : "Storyboard Wipe"));
    if (!instance)
        return false;
    // The parameters go on before the instance is handed to a transition, and the old transition
    // is removed only once the package and instance checks have passed.
    NvApplyVideoTransitionPackage(instance.Get(), package, aspect);
    RemoveTransition(cut);
    CNvProjVideoTransition* made = nullptr;
    if (!CreateVideoTransition(cut, instance.Get(), NV_TRANSITION_PACKAGED, NV_TRANSITION_ORIGIN_USER, &made))
        return false;
    made->SetPackageId(packageId);
    // The extra storyboards are loaded for the same aspect class as the main instance, so the two
    // match.
    made->LoadPackageFilters(package, aspect);
    // `made` carries a reference that belongs to this method: it passes to the caller when asked
    // for and must otherwise be released, or the transition would leak.
    if (transition)
        *transition = made;
    else
        made->Release();
    return true;
}

// Themes.

CNvComPtr<CNvThemeDesc> CNvProjVideoTrack::LoadTheme() const
{
    // Null means no timeline or no theme set, and the refresh methods then do nothing.
    CNvProjTimeline* timeline = GetTimeline();
    if (!timeline || timeline->GetThemePackageId().isEmpty())
        return CNvComPtr<CNvThemeDesc>();
    return CNvComPtr<CNvThemeDesc>::Adopt(timeline->LoadThemePackage(timeline->GetThemePackageId()));
}

// Puts the theme's transition at one cut without checking that the clips touch, which callers do
// first. lastClipIndex is the index of the track's last clip, not the clip count, and theme must
// not be null.
bool CNvProjVideoTrack::SetThemeTransition(int32_t cut, int32_t lastClipIndex, const CNvThemeDesc* theme)
{
    const auto it = Transitions().find(uint32_t(cut));
    // A user's own transition outranks the theme, and keeping it counts as success. The cast
    // relies on a video track holding only video transitions.
    if (it != Transitions().end() &&
        static_cast<CNvProjVideoTransition*>(it->second.Get())->GetOrigin() == NV_TRANSITION_ORIGIN_USER)
        return true;
    CNvAppFxInstance* made = nullptr;
    const CNvString name = theme->GetTransition(GetProjContext(), lastClipIndex, cut, &made);
    CNvComPtr<CNvAppFxInstance> instance = CNvComPtr<CNvAppFxInstance>::Adopt(made);
    if (instance) {
        RemoveTransition(cut);
        return CreateVideoTransition(cut, instance.Get(), NV_TRANSITION_BUILTIN, NV_TRANSITION_ORIGIN_THEME,
                                     nullptr);
    }
    // With no instance, the returned name decides: "None" in any letter case clears the cut, while
    // any other name leaves the present transition in place.
    if (name.compare(QLatin1String("None"), Qt::CaseInsensitive) == 0)
        RemoveTransition(cut);
    return true;
}

// Turns theme transitions in the range back into default fades and leaves default and user ones
// untouched. A negative lastCut means through the last cut, so with five clips -1 becomes 3.
void CNvProjVideoTrack::ResetThemeTransitions(int32_t firstCut, int32_t lastCut)
{
    const int32_t count = GetClipCount();
    if (count < 2)
        return;
    if (lastCut < 0)
        lastCut = count - 2;
    for (int32_t cut = std::max(firstCut, 0); cut <= lastCut && cut <= count - 2; ++cut) {
        const auto it = Transitions().find(uint32_t(cut));
        if (it == Transitions().end() ||
            static_cast<CNvProjVideoTransition*>(it->second.Get())->GetOrigin() != NV_TRANSITION_ORIGIN_THEME)
            continue;
        CNvComPtr<CNvAppFxInstance> instance =
            CNvComPtr<CNvAppFxInstance>::Adopt(CreateVideoAppFxInstance("Fade"));
        // The fade is made before the removal, so if it cannot be created the cut keeps its theme
        // transition instead of ending up bare. `it` must not be used after RemoveTransition.
        if (!instance)
            continue;
        RemoveTransition(cut);
        CreateVideoTransition(cut, instance.Get(), NV_TRANSITION_BUILTIN, NV_TRANSITION_ORIGIN_DEFAULT,
                              nullptr);
    }
}

// Refreshes run ResetThemeTransitions over the same cuts first, so a cut for which the theme now
// gives nothing shows a plain fade and not its earlier theme transition. Cuts across a gap are
// skipped.
void CNvProjVideoTrack::ApplyThemeTransitions(const CNvThemeDesc* theme, int32_t firstCut, int32_t lastCut)
{
    const int32_t count = GetClipCount();
    if (!theme || count < 2)
        return;
    if (lastCut < 0)
        lastCut = count - 2;
    for (int32_t cut = std::max(firstCut, 0); cut <= lastCut && cut <= count - 2; ++cut) {
        if (ClipsTouchAt(cut))
            SetThemeTransition(cut, count - 1, theme);
    }
}

void CNvProjVideoTrack::RefreshClipThemeFx(const CNvThemeDesc* theme, int32_t first, int32_t last)
{
    const int32_t count = GetClipCount();
    // When the theme has a title but the track carries no title clip, clips are numbered as if it
    // were there. Three such clips are passed as 1, 2 and 3 of 4, so they get the same effects as
    // behind a title. Testing count first avoids asking an empty track for its title clip.
    const int32_t skip = m_themeEligible && theme->HasTitle() && (count == 0 || !HasTitleClip()) ? 1 : 0;
    for (int32_t i = std::max(first, 0); i <= last && i < count; ++i) {
        auto* clip = static_cast<CNvProjVideoClip*>(GetClipByIndex(i));
        // Clearing first keeps repeated refreshes from stacking theme effects on a clip.
        clip->ClearThemeFxInstances();
        clip->CreateThemeFxInstances(theme, i + skip, count + skip);
    }
}

namespace {

// A theme title or trailer caption on the timeline over [inPoint, inPoint + duration). It starts
// from the default look; the theme's own style for its role replaces that, its resources found in
// the theme's folder.
void AddThemeCaption(CNvProjTimeline* timeline, const CNvThemeDesc* theme, const CNvString& text, int64_t inPoint,
                     int64_t duration, int32_t role)
{
    // The timeline returns a counted reference, which the Adopt below takes over so that it is
    // dropped on leaving.
    CNvProjTimelineCaption* made = nullptr;
    if (!timeline->AddTimelineCaption(text, inPoint, duration, role, &made))
        return;
    const auto caption = CNvComPtr<CNvProjTimelineCaption>::Adopt(made);
    const CNvString style = role == NV_THEME_ROLE_TITLE ? theme->GetTitleCaptionStyleDescription()
                                                        : theme->GetTrailerCaptionStyleDescription();
    if (!style.isEmpty() && caption->GetCaption())
        caption->GetCaption()->BuildDescription(CNvString(), style, theme->GetThemeDirectory(), false);
}

} // namespace

void CNvProjVideoTrack::ApplyTheme(const CNvThemeDesc* theme, bool putTitle, bool putTrailer,
                                   bool keepCaptionEdits)
{
    // The track makes its theme captions afresh; the timeline puts the user's saved edits of them
    // back afterwards (RestoreThemeCaptionEdits), so the flag needs nothing here.
    (void)keepCaptionEdits;
    if (!theme || IsDetached())
        return;
    // Starts from 0 so that a gap recorded for an earlier theme is not closed later on behalf of
    // this one.
    m_disabledTitleGap = 0;
    if (theme->HasTitle()) {
        CNvProjClip* inserted = nullptr;
        // The title is inserted even when putTitle is false, because its length on the track has
        // to be measured and its space reserved.
        if (InsertClipUnchecked(theme->GetTitleFilePath(), 0, &inserted) >= 0) {
            CNvComPtr<CNvProjClip> title = CNvComPtr<CNvProjClip>::Adopt(inserted);
            if (putTitle) {
                // A title must start at time 0. If the insertion put it elsewhere, it is taken out
                // and its file added again at 0 at normal speed.
                if (title->GetInPoint() != 0) {
                    RemoveClipInternal(0, true);
                    AddClipFileAtWithSpeed(theme->GetTitleFilePath(), 0, 1.0, false, nullptr);
                }
                // Fetched again by index because the step above may have replaced the clip that
                // `title` still refers to.
                auto* first = static_cast<CNvProjVideoClip*>(GetClipByIndex(0));
                if (first)
                    first->SetThemeRole(NV_THEME_ROLE_TITLE);
                const CNvString text = theme->GetTitleCaptionText();
                if (first && !text.isEmpty() && GetTimeline())
                    AddThemeCaption(GetTimeline(), theme, text, first->GetInPoint(),
                                    first->GetOutPoint() - first->GetInPoint(), NV_THEME_ROLE_TITLE);
            } else {
                // The title's length is remembered before it is removed with its space left open.
                // A title lasting 3000000 leaves that much empty time at the start, which
                // RemoveTheme uses this value to close.
                m_disabledTitleGap = title->GetOutPoint() - title->GetInPoint();
                RemoveClipInternal(0, true);
            }
        }
    }
    if (putTrailer && theme->HasTrailer()) {
        CNvProjClip* inserted = nullptr;
        // The clip count is read here, after the title step, so the trailer goes behind everything
        // on the track.
        if (InsertClipUnchecked(theme->GetTrailerFilePath(), GetClipCount(), &inserted) >= 0) {
            CNvComPtr<CNvProjClip> trailer = CNvComPtr<CNvProjClip>::Adopt(inserted);
            static_cast<CNvProjVideoClip*>(trailer.Get())->SetThemeRole(NV_THEME_ROLE_TRAILER);
            const CNvString text = theme->GetTrailerCaptionText();
            if (!text.isEmpty() && GetTimeline())
                AddThemeCaption(GetTimeline(), theme, text, trailer->GetInPoint(),
                                trailer->GetOutPoint() - trailer->GetInPoint(), NV_THEME_ROLE_TRAILER);
        }
    }
    // Effects and transitions come last because the theme chooses them by clip position, and title
    // and trailer change both the indices and the count.
    RefreshClipThemeFx(theme, 0, GetClipCount() - 1);
    const int32_t count = GetClipCount();
    for (int32_t cut = 0; cut + 1 < count; ++cut) {
        if (ClipsTouchAt(cut))
            SetThemeTransition(cut, count - 1, theme);
    }
}

void CNvProjVideoTrack::RemoveTheme()
{
    if (IsDetached())
        return;
    if (HasTitleClip()) {
        // Passing false closes the space the title held, unlike the removals in ApplyTheme that
        // keep it.
        RemoveClipInternal(0, false);
    } else if (m_disabledTitleGap > 0) {
        // Only the part of the gap that is still empty closes: clips placed into it stay.
        const int64_t firstIn = GetClipCount() > 0 ? GetClipByIndex(0)->GetInPoint() : m_disabledTitleGap;
        // With a gap of 3000000 and a clip since placed at 1000000, only the first 1000000 is
        // cleared. A clip starting at 0 gives 0 and nothing is cleared; an empty track clears the
        // whole gap.
        const int64_t empty = std::min(m_disabledTitleGap, firstIn);
        if (empty > 0)
            ClearRangeChecked(0, empty, false);
    }
    m_disabledTitleGap = 0;
    // The last index is computed after the title is gone, since that removal shifts every clip
    // down by one.
    if (HasTrailerClip())
        RemoveClipInternal(GetClipCount() - 1, false);
    for (int32_t i = 0; i < GetClipCount(); ++i)
        static_cast<CNvProjVideoClip*>(GetClipByIndex(i))->ClearThemeFxInstances();
    // Runs after the clips are removed, so the indices it walks are the final ones; -1 covers all
    // remaining cuts.
    ResetThemeTransitions(0, -1);
}

void CNvProjVideoTrack::RefreshThemeFrom(int32_t index)
{
    CNvComPtr<CNvThemeDesc> theme = LoadTheme();
    if (!theme)
        return;
    // The cut before the clip at `index` also changes, as it joins that clip to the previous one:
    // index 3 starts at cut 2.
    const int32_t from = index > 0 ? index - 1 : 0;
    // Reset has to come before apply; the other way round it would turn the new theme transitions
    // into fades.
    ResetThemeTransitions(from, -1);
    ApplyThemeTransitions(theme.Get(), from, -1);
    RefreshClipThemeFx(theme.Get(), index, GetClipCount() - 1);
}

// Refreshes what a change between two clip positions affects, given in either order; equal
// positions mean nothing changed.
void CNvProjVideoTrack::RefreshThemeRange(int32_t a, int32_t b)
{
    if (a == b)
        return;
    CNvComPtr<CNvThemeDesc> theme = LoadTheme();
    if (!theme)
        return;
    const int32_t lo = std::min(a, b);
    const int32_t hi = std::max(a, b);
    // Cut hi joins clip hi to the next one, which the last clip lacks. With five clips, positions
    // 2 and 4 refresh cuts 1 to 3; with six, cuts 1 to 4.
    const int32_t lastCut = hi >= GetClipCount() - 1 ? hi - 1 : hi;
    const int32_t from = lo > 0 ? lo - 1 : 0;
    ResetThemeTransitions(from, lastCut);
    ApplyThemeTransitions(theme.Get(), from, lastCut);
    RefreshClipThemeFx(theme.Get(), lo, hi);
}

// Audio tracks.

CNvProjAudioTrack::CNvProjAudioTrack(CNvProjTimeline* timeline, CNvProjContext* context, int32_t trackIndex)
    : CNvProjTrack(timeline, context, NV_TRACK_TYPE_AUDIO, trackIndex)
{
}

CNvProjAudioTrack::~CNvProjAudioTrack() = default;

bool CNvProjAudioTrack::SetBuiltinTransition(int32_t cut, const CNvByteArray& name,
                                             CNvProjAudioTransition** transition)
{
    if (transition)
        *transition = nullptr;
    if (IsDetached() || GetClipCount() == 0 || cut < 0 || cut >= GetClipCount() - 1)
        return false;
    // A transition across a gap could not be described to the engine and the next edit would drop
    // it: audio cuts need touching clips too.
    if (!ClipsTouchAt(cut)) {
        NvError() << "This is not a valid cut point!";
        return false;
    }
    Notify();
    CNvComPtr<CNvAppFxInstance> instance;
    if (!name.isEmpty()) {
        // As on video tracks, the new instance comes before the removal, so a failed name leaves
        // the old transition in place.
        instance = CNvComPtr<CNvAppFxInstance>::Adopt(CreateAudioAppFxInstance(name.constData()));
        if (!instance)
            return false;
    }
    RemoveTransition(cut);
    // An empty name asked only for removal, so this is success with *transition null.
    if (!instance)
        return true;
    return CreateAudioTransition(cut, instance.Get(), transition);
}
