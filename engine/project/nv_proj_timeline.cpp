/*
 * Edits the tracks, effects, captions and format of one timeline and answers the engine's queries
 * about the effects on it. Track and format edits call NotifyTimelineChanged before they touch
 * anything, so the engine's copy is dropped before the data changes. Timeline effects and captions
 * take another path: each gets an id from one shared counter, then enters an in-point list and an
 * id map under m_fxMutex. GetFxIds hands the engine those ids in order, and GetFxDescription and
 * FillFxSettings resolve them one at a time. Track lengths feed m_duration, which bounds where a
 * video effect may start.
 */
#include "engine/project/nv_proj_timeline.h"

#include "engine/effects/nv_effect_settings.h"
#include "engine/foundation/nv_log.h"
#include "engine/foundation/nv_result.h"
#include "engine/project/nv_app_fx_desc.h"
#include "engine/project/nv_aspect_ratio.h"
#include "engine/project/nv_asset_package_manager.h"
#include "engine/project/nv_fx_description.h"
#include "engine/project/nv_proj_context.h"
#include "engine/project/nv_proj_video_fx_package.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace {

// Classifies the displayed shape, not the stored one: the width is scaled by the pixel aspect
// first. 1920x1080 with 1:1 pixels gives a ratio of about 1.78.
int32_t AspectClassOf(const SNvVideoResolution& resolution)
{
    // Either zero would be a divisor below, so such a resolution falls back to class 1, the
    // member's initial value.
    if (resolution.height == 0 || resolution.pixelAspectDen == 0)
        return 1;
    const float pixelAspect = float(resolution.pixelAspectNum) / float(resolution.pixelAspectDen);
    return NvAspectRatioFlagOfRatio(float(resolution.width) * pixelAspect / float(resolution.height));
}

// a + b without wrapping past the largest time.
int64_t SaturatingAdd(int64_t a, int64_t b)
{
    int64_t r;
    // Overflow needs both operands to have the same sign, so the sign of b alone tells which limit
    // was passed.
    if (__builtin_add_overflow(a, b, &r))
        return b > 0 ? std::numeric_limits<int64_t>::max() : std::numeric_limits<int64_t>::min();
    return r;
}

// The bool setting that marks the selected caption.
constexpr int32_t kMarkedCaptionSettingId = 610;

} // namespace

CNvProjTimeline::CNvProjTimeline(const SNvVideoResolution& videoResolution, const SNvRational& fps,
                                 const SNvAudioResolution& audioResolution, CNvProjContext* context,
                                 int32_t creationFlags)
    : CNvProjObject(context, NV_PROJ_OBJECT_TIMELINE), m_videoResolution(videoResolution), m_fps(fps),
      m_audioResolution(audioResolution), m_creationFlags(creationFlags)
{
    // The unsigned cast turns a negative mode into a huge value, so one comparison resets
    // everything outside 0 to 2.
    if (uint32_t(m_videoResolution.hdrMode) > 2)
        m_videoResolution.hdrMode = 0;
    m_aspectClass = AspectClassOf(m_videoResolution);
}

// After Detach both lists are already empty and the loops do nothing; they matter for a timeline
// released without that call.
CNvProjTimeline::~CNvProjTimeline()
{
    ResetFrameCache();
    ClearThemeMusicCallbacks();
    FilterList::Map videoFx;
    FilterList::Map captions;
    m_videoFxList.TakeAll(&videoFx);
    m_captionList.TakeAll(&captions);
    for (auto& entry : videoFx)
        entry.second->Detach(m_streamingContext);
    for (auto& entry : captions)
        entry.second->Detach(m_streamingContext);
}

// A first key of -1 is the mark of an empty cache that GetCachedFrame tests, so the keys, the time
// and the frame are reset together under one lock.
void CNvProjTimeline::ResetFrameCache()
{
    std::lock_guard<std::mutex> lock(m_frameCacheMutex);
    m_cachedFirstKey = -1;
    m_cachedSecondKey = -1;
    m_cachedTime = NV_NO_TIME;
    m_cachedFrame.Reset();
}

// Takes the timeline apart from the outside in: cached frame and theme parts first, then effects
// and captions, then tracks, and the base class last, after the members have had their own Detach.
void CNvProjTimeline::Detach(CNvStreamingContext* streamingContext)
{
    ResetFrameCache();
    ClearThemeMusicCallbacks();
    for (const CNvComPtr<CNvAppFxInstance>& instance : qAsConst(m_themeTimelineEffects))
        instance->Close(streamingContext);
    m_themeTimelineEffects.clear();
    if (m_themeEnding) {
        m_themeEnding->Close(streamingContext);
        m_themeEnding.Reset();
    }

    FilterList::Map videoFx;
    FilterList::Map captions;
    {
        // Lists and id maps are emptied in one hold of the lock, because the maps keep plain
        // pointers to objects that the lists own. The local maps keep those objects alive until
        // they are detached below, outside the lock.
        std::lock_guard<std::mutex> lock(m_fxMutex);
        m_videoFxList.TakeAll(&videoFx);
        m_captionList.TakeAll(&captions);
        m_videoFxMap.clear();
        m_captionMap.clear();
    }
    // Out of every list now, so no engine thread reaches them any more.
    for (auto& entry : videoFx)
        entry.second->Detach(streamingContext);
    for (auto& entry : captions)
        entry.second->Detach(streamingContext);

    m_rangedEffects.clear();
    for (const CNvComPtr<CNvProjVideoTrack>& track : qAsConst(m_videoTracks))
        track->Detach(streamingContext);
    for (const CNvComPtr<CNvProjAudioTrack>& track : qAsConst(m_audioTracks))
        track->Detach(streamingContext);
    // Cleared only after the loops, so each track is still referenced while its Detach runs.
    m_videoTracks.clear();
    m_audioTracks.clear();
    CNvProjObject::Detach(streamingContext);
}

// Tracks.

template <typename Track>
int32_t CNvProjTimeline::InsertTrack(CNvVector<CNvComPtr<Track>>* tracks, int32_t index, Track** out)
{
    // The out pointer is nulled before the first check, so a caller that gets -1 never sees a
    // stale track.
    if (out)
        *out = nullptr;
    if (IsDetached())
        return -1;
    NotifyTimelineChanged(this);
    const int32_t count = tracks->size();
    // The unsigned comparison sends negative indices to the end as well: with 3 tracks, both 5 and
    // -1 insert at 3.
    const int32_t at = uint32_t(index) > uint32_t(count) ? count : index;
    CNvComPtr<Track> track = CNvComPtr<Track>::Adopt(new Track(this, GetProjContext(), at));
    // Tracks from the insertion point on move up by one. They are renumbered before the insert,
    // while their old positions still address them: inserting at 1 of 3 turns indices 1 and 2 into
    // 2 and 3.
    for (int32_t i = at; i < count; ++i)
        (*tracks)[i]->SetTrackIndex(i + 1);
    tracks->insert(at, track);
    // The vector holds its own reference by now, so the one from the creation passes to the
    // caller, who must release it. With no out pointer it is dropped on return.
    if (out)
        *out = track.Detach();
    return at;
}

template <typename Track> bool CNvProjTimeline::RemoveTrack(CNvVector<CNvComPtr<Track>>* tracks, int32_t index)
{
    if (IsDetached())
        return false;
    if (uint32_t(index) >= uint32_t(tracks->size())) {
        NvError() << "Track index " << index << " out of range!";
        return false;
    }
    NotifyTimelineChanged(this);
    // This reference keeps the track alive after the vector lets go of it.
    CNvComPtr<Track> track = tracks->at(index);
    track->Detach(m_streamingContext);
    tracks->remove(index);
    // The stored index of every later track drops by one, because OnTrackLengthChanged receives
    // that index and checks it against the vector.
    for (int32_t i = index; i < tracks->size(); ++i)
        (*tracks)[i]->SetTrackIndex(i);
    // The removed track may have been the longest, so the duration is worked out again from those
    // that remain.
    RecomputeDuration();
    return true;
}

int32_t CNvProjTimeline::AppendVideoTrack(CNvProjVideoTrack** track)
{
    // Goes through InsertVideoTrack rather than InsertTrack, so that an appended track is also
    // dressed in the current theme.
    return InsertVideoTrack(m_videoTracks.size(), track);
}

int32_t CNvProjTimeline::AppendAudioTrack(CNvProjAudioTrack** track)
{
    return InsertTrack(&m_audioTracks, m_audioTracks.size(), track);
}

int32_t CNvProjTimeline::InsertVideoTrack(int32_t index, CNvProjVideoTrack** track)
{
    const int32_t at = InsertTrack(&m_videoTracks, index, track);
    // Uses the returned position, not the requested index, which may have been clamped. A detached
    // timeline gives -1 and skips the theme.
    if (at >= 0)
        ApplyThemeToNewVideoTrack(m_videoTracks.at(at).Get());
    return at;
}

int32_t CNvProjTimeline::InsertAudioTrack(int32_t index, CNvProjAudioTrack** track)
{
    return InsertTrack(&m_audioTracks, index, track);
}

bool CNvProjTimeline::RemoveVideoTrack(int32_t index)
{
    if (!RemoveTrack(&m_videoTracks, index))
        return false;
    // The theme is refreshed for the new set of tracks, keeping the user's caption edits.
    if (!m_themePackageId.isEmpty())
        RefreshTheme(true);
    return true;
}

bool CNvProjTimeline::RemoveAudioTrack(int32_t index)
{
    return RemoveTrack(&m_audioTracks, index);
}

CNvProjVideoTrack* CNvProjTimeline::GetVideoTrackByIndex(int32_t index) const
{
    // One unsigned comparison rejects negative and too large indices alike.
    return uint32_t(index) < uint32_t(m_videoTracks.size()) ? m_videoTracks.at(index).Get() : nullptr;
}

CNvProjAudioTrack* CNvProjTimeline::GetAudioTrackByIndex(int32_t index) const
{
    return uint32_t(index) < uint32_t(m_audioTracks.size()) ? m_audioTracks.at(index).Get() : nullptr;
}

// Duration.

void CNvProjTimeline::OnTrackLengthChanged(int32_t trackType, int32_t trackIndex, int64_t length)
{
    // A video track at least as long as the current maximum sets the new maximum directly. A
    // shorter length says nothing by itself, since the track may have been the longest before it
    // shrank, so that case ends in a full rescan.
    if (trackType == NV_TRACK_TYPE_VIDEO && length >= m_mainVideoLength) {
        if (uint32_t(trackIndex) >= uint32_t(m_videoTracks.size())) {
            NvError() << "Video track index is out of range, size: " << int(m_videoTracks.size())
                      << ", index: " << trackIndex;
            return;
        }
        m_mainVideoLength = length;
    }
    // Not reached by a video track that is shorter than the audio. Say audio of 30 s gave the
    // duration while there was no video, and a 5 s video arrives: the main length becomes 5 s,
    // this test fails, and the rescan sets the duration to 5 s unless audio counts toward it.
    if (trackType == NV_TRACK_TYPE_VIDEO && length >= m_duration) {
        m_duration = length;
        return;
    }
    RecomputeDuration();
}

// Rebuilds both lengths from the tracks, so it is right after any change, including shrinking and
// removal.
void CNvProjTimeline::RecomputeDuration()
{
    int64_t longestVideo = 0;
    for (const CNvComPtr<CNvProjVideoTrack>& track : qAsConst(m_videoTracks))
        longestVideo = std::max(longestVideo, track->GetTrackLength());
    m_mainVideoLength = longestVideo;
    int64_t duration = longestVideo;
    // Audio counts only with the creation flag or when no video track has any length. With 10 s of
    // video and 14 s of audio the duration is 10 s without the flag and 14 s with it.
    if ((m_creationFlags & NV_TIMELINE_FLAG_AUDIO_COUNTS_TOWARD_DURATION) || longestVideo == 0) {
        for (const CNvComPtr<CNvProjAudioTrack>& track : qAsConst(m_audioTracks))
            duration = std::max(duration, track->GetTrackLength());
    }
    m_duration = duration;
}

// Picture size.

bool CNvProjTimeline::ChangeVideoSize(int32_t width, int32_t height, bool keepThemeCaptionEdits)
{
    if (IsDetached())
        return false;
    if (width == m_videoResolution.width && height == m_videoResolution.height)
        return true;
    // Checked before the engine's copy is dropped, so a refused size leaves everything as it was.
    if (!GetProjContext()->CheckVideoSize(m_streamingContext, width, height, false))
        return false;
    NotifyTimelineChanged(this);
    m_videoResolution.width = width;
    m_videoResolution.height = height;
    // Must follow the new width and height and precede the updates below, which all receive this
    // class.
    m_aspectClass = AspectClassOf(m_videoResolution);

    // The GUI thread is the only writer of the lists, so it walks them without the lock.
    for (CNvProjTimelineFilter* fx = m_videoFxList.First(); fx; fx = fx->Links().next)
        fx->UpdateAspectRatio(m_aspectClass);
    for (CNvProjTimelineFilter* filter = m_captionList.First(); filter; filter = filter->Links().next) {
        auto* caption = static_cast<CNvProjTimelineCaption*>(filter);
        // Captions styled by the theme are passed over here; RefreshTheme below deals with the
        // theme once the new class is in place.
        if (caption->GetStyleSource() != NV_CAPTION_STYLE_THEME)
            caption->UpdateAspectRatio(m_aspectClass);
    }
    for (const CNvComPtr<CNvProjVideoTrack>& track : qAsConst(m_videoTracks))
        track->OnVideoSizeChanged(m_aspectClass);
    // Comes last, so the theme is refreshed against tracks and effects that already know the new
    // size.
    if (!m_themePackageId.isEmpty())
        RefreshTheme(keepThemeCaptionEdits);
    return true;
}

bool CNvProjTimeline::ChangeFrameRate(const SNvRational& fps)
{
    // The multiplication is done in 64 bits, so a large denominator can't overflow. 240/1 is still
    // accepted, 241/1 is not.
    if (IsDetached() || fps.num <= 0 || fps.den <= 0 || int64_t(fps.num) > int64_t(fps.den) * 240)
        return false;
    // Compares the fractions by cross-multiplying, without rounding: 30000/1000 against 30/1 gives
    // 30000 on both sides. An equal rate leaves the stored fraction as it is.
    if (int64_t(fps.num) * m_fps.den == int64_t(m_fps.num) * fps.den)
        return true;
    NotifyTimelineChanged(this);
    m_fps = fps;
    return true;
}

// Themes.

CNvThemeDesc* CNvProjTimeline::LoadThemePackage(const CNvString& themePackageId) const
{
    if (themePackageId.isEmpty() || IsDetached())
        return nullptr;
    CNvAssetPackageManager* manager = GetProjContext()->GetAssetPackageManager();
    // A context without a package manager is treated like a theme that isn't installed: an error
    // is logged and null returned.
    CNvThemeAssetPackage* package = manager ? manager->GetThemeAssetPackage(themePackageId) : nullptr;
    if (!package) {
        NvError() << "Couldn't find theme package " << themePackageId;
        return nullptr;
    }
    return package->GetThemeDesc(m_aspectClass);
}

// Timeline video effects.

bool CNvProjTimeline::AddBuiltinTimelineVideoFx(int64_t inPoint, int64_t duration, const CNvString& appFxName,
                                                CNvProjTimelineVideoFx** fx)
{
    if (fx)
        *fx = nullptr;
    if (IsDetached() || inPoint < 0 || duration <= 0 || appFxName.isEmpty())
        return false;
    // On an empty timeline m_duration is 0, so every start is refused. Only the start is tested;
    // the effect may reach past the end.
    if (inPoint >= m_duration) {
        NvError() << "Timeline video Fx go beyond timeline duration!";
        return false;
    }
    CNvComPtr<CNvAppFxInstance> instance =
        CNvComPtr<CNvAppFxInstance>::Adopt(CreateVideoAppFxInstance(appFxName.toUtf8().constData()));
    if (!instance)
        return false;
    return AddTimelineVideoFx(inPoint, duration, instance.Get(), false, CNvString(), fx);
}

bool CNvProjTimeline::AddPackagedTimelineVideoFx(int64_t inPoint, int64_t duration, const CNvString& packageId,
                                                 CNvProjTimelineVideoFx** fx)
{
    if (fx)
        *fx = nullptr;
    if (IsDetached() || inPoint < 0 || duration <= 0)
        return false;
    if (inPoint >= m_duration) {
        NvError() << "Timeline video Fx go beyond timeline duration!";
        return false;
    }
    // The package is instantiated for the current aspect class; ChangeVideoSize later passes a new
    // class to the listed effects.
    CNvComPtr<CNvAppFxInstance> instance =
        NvMakePackagedVideoFxInstance(GetProjContext(), packageId, m_aspectClass, nullptr);
    if (!instance)
        return false;
    return AddTimelineVideoFx(inPoint, duration, instance.Get(), true, packageId, fx);
}

// Common end of both add methods, which have already checked the range and made the instance. The
// id is used up even if the list refuses the effect, so a later effect can't receive it again.
bool CNvProjTimeline::AddTimelineVideoFx(int64_t inPoint, int64_t duration, CNvAppFxInstance* instance,
                                         bool packaged, const CNvString& packageId, CNvProjTimelineVideoFx** fx)
{
    const int64_t effectId = m_nextEffectId++;
    instance->SetEffectId(effectId);
    // Gives effects with the same z a fixed order in GetFxIds: the one added first comes first.
    instance->SetSequenceNumber(m_nextSequenceNumber++);
    // The engine asks for timeline effects at every frame; only an auxiliary input file must be
    // opened when the engine builds its copy.
    if (instance->GetAuxiliaryFileCount() != 0)
        NotifyTimelineChanged(this);

    CNvComPtr<CNvProjTimelineVideoFx> made = CNvComPtr<CNvProjTimelineVideoFx>::Adopt(
        new CNvProjTimelineVideoFx(this, instance, packaged, GetProjContext()));
    if (packaged)
        made->SetPackageId(packageId);
    bool listed;
    {
        std::lock_guard<std::mutex> lock(m_fxMutex);
        // The range is set before the effect is added because the list is ordered by in-point.
        // Range, list and map change in one hold of the lock, so an engine thread finds the effect
        // either complete or not at all.
        made->SetRangeLocked(inPoint, SaturatingAdd(inPoint, duration));
        listed = m_videoFxList.Add(made.Get());
        if (listed)
            m_videoFxMap.insert(effectId, made.Get());
    }
    if (!listed) {
        // Detached after the lock is released. The out pointer is still null at this point.
        made->Detach(m_streamingContext);
        return false;
    }
    if (fx)
        *fx = made.Detach();
    return true;
}

CNvProjTimelineVideoFx* CNvProjTimeline::RemoveTimelineVideoFx(CNvProjTimelineVideoFx* fx)
{
    if (!fx || !fx->GetInstance() || IsDetached())
        return nullptr;
    // Ids are numbered per owner: an effect of another timeline may carry an id listed here.
    if (!m_videoFxList.Contains(fx))
        return nullptr;
    // The same condition as when adding: only an effect with an auxiliary file makes the engine
    // drop its copy.
    if (fx->GetInstance()->GetAuxiliaryFileCount() != 0)
        NotifyTimelineChanged(this);
    // Receives the list's reference, so the effect survives the removal and can be detached once
    // the lock is free.
    CNvComPtr<CNvProjTimelineFilter> removed;
    CNvProjTimelineFilter* next;
    {
        std::lock_guard<std::mutex> lock(m_fxMutex);
        const int64_t id = fx->GetInstance()->GetEffectId();
        // The entry goes only if it points to this very effect.
        if (m_videoFxMap.value(id) == fx)
            m_videoFxMap.remove(id);
        next = m_videoFxList.Remove(fx, &removed);
    }
    if (removed)
        removed->Detach(m_streamingContext);
    return static_cast<CNvProjTimelineVideoFx*>(next);
}

CNvProjTimelineVideoFx* CNvProjTimeline::GetFirstTimelineVideoFx() const
{
    return IsDetached() ? nullptr : static_cast<CNvProjTimelineVideoFx*>(m_videoFxList.First());
}

CNvProjTimelineVideoFx* CNvProjTimeline::GetNextTimelineVideoFx(CNvProjTimelineVideoFx* fx) const
{
    return IsDetached() ? nullptr : static_cast<CNvProjTimelineVideoFx*>(m_videoFxList.Next(fx));
}

// Timeline captions.

bool CNvProjTimeline::AddTimelineCaption(const CNvString& text, int64_t inPoint, int64_t duration,
                                         int32_t themeRole, CNvProjTimelineCaption** caption)
{
    if (caption)
        *caption = nullptr;
    if (IsDetached())
        return false;
    CNvComPtr<CNvAppFxInstance> instance =
        CNvComPtr<CNvAppFxInstance>::Adopt(CreateVideoAppFxInstance("Storyboard"));
    if (!instance)
        return false;
    instance->SetParamBool("Is Caption", true);
    // Drawn from the counter that also numbers video effects, so an id names one or the other and
    // the lookups can search both maps in turn.
    const int64_t effectId = m_nextEffectId++;
    instance->SetEffectId(effectId);

    CNvComPtr<CNvProjTimelineCaption> made =
        CNvComPtr<CNvProjTimelineCaption>::Adopt(new CNvProjTimelineCaption(this, instance.Get(), GetProjContext()));
    // Without its caption part the object is useless, so it is detached before it has entered the
    // list or the map.
    if (!made->CreateCaptionPart(text, false, false)) {
        NvError() << "Failed to create timeline caption!";
        made->Detach(m_streamingContext);
        return false;
    }
    // The role is what ShiftThemeTrailerCaption later searches for.
    made->GetCaption()->SetThemeRole(themeRole);
    bool listed;
    {
        // As with video effects, range, list and map are set together, so the engine can't meet a
        // caption without its range.
        std::lock_guard<std::mutex> lock(m_fxMutex);
        made->SetRangeLocked(inPoint, SaturatingAdd(inPoint, duration));
        listed = m_captionList.Add(made.Get());
        if (listed)
            m_captionMap.insert(effectId, made.Get());
    }
    if (!listed) {
        made->Detach(m_streamingContext);
        return false;
    }
    // Built once it knows its length: without a description it draws nothing, and a later rebuild
    // that keeps the user's edits would write its unset look (a transparent colour) into one.
    made->GetCaption()->ApplyCaptionStylePackage(CNvString(), false);
    if (caption)
        *caption = made.Detach();
    return true;
}

CNvProjTimelineCaption* CNvProjTimeline::GetFirstTimelineCaption() const
{
    return IsDetached() ? nullptr : static_cast<CNvProjTimelineCaption*>(m_captionList.First());
}

CNvProjTimelineCaption* CNvProjTimeline::GetNextTimelineCaption(CNvProjTimelineCaption* caption) const
{
    return IsDetached() ? nullptr : static_cast<CNvProjTimelineCaption*>(m_captionList.Next(caption));
}

void CNvProjTimeline::ShiftThemeTrailerCaption(int64_t delta)
{
    if (IsDetached())
        return;
    // Searches from the end and moves only the last trailer caption it finds. It returns right
    // after the move, since that re-keys the list and the walk could not go on reliably.
    for (CNvProjTimelineFilter* filter = m_captionList.Last(); filter; filter = filter->Links().previous) {
        auto* caption = static_cast<CNvProjTimelineCaption*>(filter);
        if (caption->GetThemeRole() == NV_THEME_ROLE_TRAILER) {
            caption->MovePosition(delta);
            return;
        }
    }
}

// Makes room for new material. For 2 s inserted at 5 s, a caption at 1–4 s stays, one at 3–8 s is
// cut to end at 5 s, and one at 6–9 s moves to 8–11 s. A caption that starts exactly at 5 s moves
// too.
void CNvProjTimeline::RippleInsert(int64_t position, int64_t length)
{
    if (IsDetached())
        return;
    // A snapshot: moving a caption re-keys it in the list being walked.
    CNvVector<CNvComPtr<CNvProjTimelineFilter>> captions;
    for (const auto& entry : m_captionList.Entries())
        captions.append(entry.second);
    for (const CNvComPtr<CNvProjTimelineFilter>& caption : qAsConst(captions)) {
        if (caption->GetOutPoint() <= position)
            continue;
        if (caption->GetInPoint() < position)
            caption->ChangeOutPoint(position);
        else
            caption->MovePosition(length);
    }
}

// Closes the gap after a cut. For 2 s removed at 4 s, a caption at 1–3 s stays, one at 3–8 s ends
// at 4 s, one at 5–9 s is removed whole although it outlasts the cut, and one at 7–9 s moves to
// 5–7 s. A caption that starts exactly at 6 s moves to 4 s.
void CNvProjTimeline::RippleRemove(int64_t position, int64_t length)
{
    if (IsDetached())
        return;
    const int64_t end = SaturatingAdd(position, length);
    // A snapshot for the same reason as in RippleInsert, and because captions may be removed on
    // the way.
    CNvVector<CNvComPtr<CNvProjTimelineFilter>> captions;
    for (const auto& entry : m_captionList.Entries())
        captions.append(entry.second);
    for (const CNvComPtr<CNvProjTimelineFilter>& caption : qAsConst(captions)) {
        const int64_t in = caption->GetInPoint();
        if (caption->GetOutPoint() <= position)
            continue;
        if (in < position) {
            caption->ChangeOutPoint(position);
        } else if (in < end) {
            CNvComPtr<CNvProjTimelineFilter> removed;
            {
                // Map and list entries go in one hold of the lock, so an engine thread can't find
                // the id of a caption that has left the list.
                std::lock_guard<std::mutex> lock(m_fxMutex);
                if (CNvAppFxInstance* instance = caption->GetInstance()) {
                    const int64_t id = instance->GetEffectId();
                    if (m_captionMap.value(id) == caption.Get())
                        m_captionMap.remove(id);
                }
                m_captionList.Remove(caption.Get(), &removed);
            }
            // Detached outside the lock; both the snapshot and this pointer still hold the
            // caption.
            if (removed)
                removed->Detach(m_streamingContext);
        } else {
            caption->MovePosition(-length);
        }
    }
}

// The engine's callback.

void CNvProjTimeline::GetFxIds(CNvVector<int64_t>* ids)
{
    // Appends to whatever the vector already holds, in four groups: timeline video effects, theme
    // effects, captions, ranged effects. Within the first and third group the z value decides.
    if (!ids)
        return;
    struct SVideoFxKey
    {
        // z in steps of 1e-4: a transitive key, where "within 1e-4 of each other" is not.
        double zStep;
        // Second key, the order of adding; the id settles what is still equal, so the result is
        // the same on each call.
        int64_t sequenceNumber;
        int64_t id;
    };
    std::vector<SVideoFxKey> videoFx;
    std::vector<std::pair<float, int64_t>> captions;
    {
        // Only the sort keys are copied under the lock. Sorting and appending happen outside it,
        // so the GUI thread waits as briefly as possible.
        std::lock_guard<std::mutex> lock(m_fxMutex);
        videoFx.reserve(m_videoFxList.Size());
        for (const auto& entry : m_videoFxList.Entries()) {
            const CNvAppFxInstance* instance = entry.second->GetInstance();
            // With z values 0.50001 and 0.50004 both keys are 5000 and the sequence number
            // decides; 0.50012 gives 5001 and sorts after them.
            if (instance)
                videoFx.push_back({std::floor(double(entry.second->GetZValue()) * 1e4),
                                   instance->GetSequenceNumber(), instance->GetEffectId()});
        }
    }
    std::sort(videoFx.begin(), videoFx.end(), [](const SVideoFxKey& a, const SVideoFxKey& b) {
        if (a.zStep != b.zStep)
            return a.zStep < b.zStep;
        if (a.sequenceNumber != b.sequenceNumber)
            return a.sequenceNumber < b.sequenceNumber;
        return a.id < b.id;
    });
    for (const SVideoFxKey& key : videoFx)
        ids->append(key.id);

    for (const CNvComPtr<CNvAppFxInstance>& instance : qAsConst(m_themeTimelineEffects))
        ids->append(instance->GetEffectId());

    {
        std::lock_guard<std::mutex> lock(m_fxMutex);
        captions.reserve(m_captionList.Size());
        for (const auto& entry : m_captionList.Entries()) {
            const CNvAppFxInstance* instance = entry.second->GetInstance();
            if (instance)
                captions.emplace_back(entry.second->GetZValue(), instance->GetEffectId());
        }
    }
    // Captions compare the plain z value. The sort is stable, so captions with equal z keep the
    // order of the list, by in-point.
    std::stable_sort(captions.begin(), captions.end(),
                     [](const std::pair<float, int64_t>& a, const std::pair<float, int64_t>& b) {
                         return a.first < b.first;
                     });
    for (const auto& caption : captions)
        ids->append(caption.second);

    for (const SRangedEffect& ranged : qAsConst(m_rangedEffects))
        ids->append(ranged.instance->GetEffectId());
}

bool CNvProjTimeline::GetFxDescription(int64_t effectId, SNvFxDescription* description)
{
    // Looks the id up in the same four groups that GetFxIds reports and stops at the first match.
    // The engine may ask for an id that was removed since; that gives false.
    if (!description)
        return false;
    CNvComPtr<CNvAppFxInstance> instance;
    int64_t inPoint = 0;
    int64_t outPoint = 0;
    uint8_t captionFlag = 0;
    bool found = false;
    {
        std::lock_guard<std::mutex> lock(m_fxMutex);
        const auto it = m_videoFxMap.constFind(effectId);
        if (it != m_videoFxMap.constEnd()) {
            // Takes a reference while the lock is held, so the instance outlives a removal on the
            // GUI thread. The range is read in the same hold because edits change it under this
            // mutex.
            instance = CNvComPtr<CNvAppFxInstance>(it.value()->GetInstance());
            inPoint = it.value()->GetInPoint();
            outPoint = it.value()->GetOutPoint();
            found = true;
        }
    }
    if (!found) {
        for (const CNvComPtr<CNvAppFxInstance>& theme : qAsConst(m_themeTimelineEffects)) {
            if (theme->GetEffectId() == effectId) {
                instance = theme;
                inPoint = 0;
                // Theme effects have no range of their own: they cover the main video from 0 to
                // its length, even when audio makes the timeline longer.
                outPoint = m_mainVideoLength;
                found = true;
                break;
            }
        }
    }
    if (!found) {
        std::lock_guard<std::mutex> lock(m_fxMutex);
        const auto it = m_captionMap.constFind(effectId);
        if (it != m_captionMap.constEnd()) {
            instance = CNvComPtr<CNvAppFxInstance>(it.value()->GetInstance());
            inPoint = it.value()->GetInPoint();
            outPoint = it.value()->GetOutPoint();
            captionFlag = 1;
            found = true;
        }
    }
    if (!found) {
        for (const SRangedEffect& ranged : qAsConst(m_rangedEffects)) {
            if (ranged.instance->GetEffectId() == effectId) {
                instance = ranged.instance;
                inPoint = ranged.inPoint;
                outPoint = ranged.outPoint;
                found = true;
                break;
            }
        }
    }
    if (!found)
        return false;

    // Written before the descriptor is obtained, so a false return further down can leave these
    // fields changed.
    description->inPoint = inPoint;
    description->outPoint = outPoint;
    description->captionFlag = captionFlag;
    // An effect found without an instance still succeeds, but only its range and caption flag are
    // filled in, and the instance is null.
    if (instance) {
        CNvAppFxDesc* desc = instance->GetDesc();
        INvEffectDescriptor* engineDescriptor = nullptr;
        if (!desc || !desc->GetEffectDescriptor(&engineDescriptor) || !engineDescriptor)
            return false;
        description->descriptor = CNvComPtr<INvEffectDescriptor>::Adopt(engineDescriptor);
        CNvByteArray name;
        desc->GetEffectName(&name);
        description->name = CNvString::fromUtf8(name);
        SNvEffectInfo info;
        // Only effects whose info asks for a context get one here. If none can be had, the whole
        // description fails.
        if (NV_SUCCEEDED(engineDescriptor->GetEffectInfo(&info)) &&
            (info.flags & NV_VIDEO_EFFECT_FLAG_CONTEXT_REQUIRED)) {
            INvEffectContext* context = nullptr;
            instance->GetEffectInstance(&context, true);
            if (!context)
                return false;
            description->effect = CNvComPtr<INvEffectContext>::Adopt(context);
        }
    }
    // Moved out last, because the steps above still use the instance.
    description->instance = std::move(instance);
    return true;
}

bool CNvProjTimeline::FillFxSettings(int64_t effectId, INvEffectSettings* settings)
{
    if (!settings)
        return false;
    {
        // The settings are filled while the lock is held, so the effect can't be removed halfway.
        // No reference is taken, unlike in GetFxDescription.
        std::lock_guard<std::mutex> lock(m_fxMutex);
        const auto it = m_videoFxMap.constFind(effectId);
        if (it != m_videoFxMap.constEnd()) {
            if (CNvAppFxInstance* instance = it.value()->GetInstance())
                instance->FillEffectSettings(settings);
            // A known id succeeds even without an instance; the settings are then left untouched.
            return true;
        }
    }
    for (const CNvComPtr<CNvAppFxInstance>& theme : qAsConst(m_themeTimelineEffects)) {
        if (theme->GetEffectId() == effectId) {
            theme->FillEffectSettings(settings);
            return true;
        }
    }
    {
        std::lock_guard<std::mutex> lock(m_fxMutex);
        const auto it = m_captionMap.constFind(effectId);
        if (it != m_captionMap.constEnd()) {
            if (CNvAppFxInstance* instance = it.value()->GetInstance())
                instance->FillEffectSettings(settings);
            // Ids count up from 0, so the initial -1 matches no caption.
            if (effectId == m_markedCaptionId)
                settings->SetBoolParam(kMarkedCaptionSettingId, true);
            return true;
        }
    }
    for (const SRangedEffect& ranged : qAsConst(m_rangedEffects)) {
        if (ranged.instance->GetEffectId() == effectId) {
            ranged.instance->FillEffectSettings(settings);
            return true;
        }
    }
    return false;
}

int64_t CNvProjTimeline::GetCachedFrame(int64_t* secondKey, int64_t* time, INvVideoFrame** frame)
{
    std::lock_guard<std::mutex> lock(m_frameCacheMutex);
    // A negative first key means nothing is cached. Every output then gets its empty value: -1,
    // NV_NO_TIME or a null frame.
    const bool cached = m_cachedFirstKey >= 0;
    if (secondKey)
        *secondKey = cached ? m_cachedSecondKey : -1;
    if (time)
        *time = cached ? m_cachedTime : NV_NO_TIME;
    if (frame) {
        // The copy adds a reference that Detach hands to the caller, so the frame stays valid even
        // if the cache is reset right afterwards.
        CNvComPtr<INvVideoFrame> copy = cached ? m_cachedFrame : CNvComPtr<INvVideoFrame>();
        *frame = copy.Detach();
    }
    return cached ? m_cachedFirstKey : -1;
}

void CNvProjTimeline::SetCachedFrame(int64_t firstKey, INvVideoFrame* frame)
{
    std::lock_guard<std::mutex> lock(m_frameCacheMutex);
    // A frame that arrives for another key is ignored, for instance when the cache was reset while
    // the frame was being made.
    if (firstKey == m_cachedFirstKey)
        m_cachedFrame = CNvComPtr<INvVideoFrame>(frame);
}
