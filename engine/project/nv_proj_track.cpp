/*
 * Keeps a track's clips in time order and edits them: insertion, placement at a time, removal,
 * split, range clearing and trimming. Clips live in m_clips by index and in m_inPointIndex by in
 * point, and each clip also stores its own index, so an edit must keep the three in step.
 * Transitions are keyed by cut, where cut n lies between clips n and n + 1, and are renumbered
 * when clips come or go. Public edits check first, call Notify, change the sequence and then
 * refresh theme and track length as needed. Inserting and removing can also ripple the timeline's
 * own effects.
 */
#include "engine/project/nv_proj_track.h"

#include "engine/foundation/nv_keyframe_curve.h"
#include "engine/foundation/nv_log.h"
#include "engine/media/readers/nv_av_file_info.h"
#include "engine/project/nv_asset_package_manager.h"
#include "engine/project/nv_proj_caption.h"
#include "engine/project/nv_proj_clip.h"
#include "engine/project/nv_proj_context.h"
#include "engine/project/nv_proj_streaming_host.h"
#include "engine/project/nv_proj_timeline.h"
#include "engine/project/nv_proj_transition.h"

#include <algorithm>
#include <limits>
#include <cmath>

CNvProjTrack::CNvProjTrack(CNvProjTimeline* timeline, CNvProjContext* context, int32_t trackType,
                           int32_t trackIndex)
    : CNvProjObject(context, trackType == NV_TRACK_TYPE_VIDEO ? NV_PROJ_OBJECT_VIDEO_TRACK
                                                              : NV_PROJ_OBJECT_AUDIO_TRACK),
      m_videoFxList(NvTrackFxListCreate(this)), m_stickerList(NvTrackFxListCreate(this)),
      m_captionList(NvTrackFxListCreate(this)), m_compoundList(NvTrackFxListCreate(this)),
      m_timeline(timeline), m_trackType(trackType), m_trackIndex(trackIndex)
{
}

CNvProjTrack::~CNvProjTrack()
{
    // The lists are emptied before they are destroyed. Clips and transitions are reference counted
    // and may outlive the track, so they are detached here; after an earlier Detach both
    // containers are already empty.
    ClearEffectLists(nullptr);
    NvTrackFxListDestroy(m_videoFxList);
    NvTrackFxListDestroy(m_stickerList);
    NvTrackFxListDestroy(m_captionList);
    NvTrackFxListDestroy(m_compoundList);
    for (auto& entry : m_transitions)
        entry.second->Detach(nullptr);
    for (const CNvComPtr<CNvProjClip>& clip : m_clips)
        clip->Detach(nullptr);
}

void CNvProjTrack::Detach(CNvStreamingContext* streamingContext)
{
    if (IsDetached())
        return;
    for (auto& entry : m_transitions)
        entry.second->Detach(streamingContext);
    m_transitions.clear();
    // The clips are moved to a local and the index of raw pointers is cleared first, so a call
    // back into the track during a clip's Detach finds an empty sequence.
    std::vector<CNvComPtr<CNvProjClip>> clips;
    clips.swap(m_clips);
    m_inPointIndex.clear();
    for (const CNvComPtr<CNvProjClip>& clip : clips)
        clip->Detach(streamingContext);
    ClearEffectLists(streamingContext);
    // The timeline pointer is dropped after the clips, transitions and effect lists have been
    // detached, and the base class comes last because IsDetached guards the public methods.
    m_timeline = nullptr;
    CNvProjObject::Detach(streamingContext);
}

void CNvProjTrack::SetTrackLength(int64_t length)
{
    if (IsDetached() || length == m_trackLength)
        return;
    // The new length is stored before the timeline is told, so a query made from within that call
    // already sees it.
    m_trackLength = length;
    if (m_timeline)
        m_timeline->OnTrackLengthChanged(m_trackType, m_trackIndex, length);
}

// Helpers.

void CNvProjTrack::Notify() const
{
    NotifyTimelineChanged(m_timeline);
}

CNvStreamingContext* CNvProjTrack::TimelineStreamingContext() const
{
    return m_timeline ? m_timeline->GetStreamingContext() : nullptr;
}

bool CNvProjTrack::DefaultTransitionsAllowed() const
{
    INvProjStreamingHost* host = NvGetProjStreamingHost();
    CNvStreamingContext* context = TimelineStreamingContext();
    // Without a host or a streaming context the flags count as 0, which allows default
    // transitions.
    const int32_t flags = host && context ? host->GetCreationFlags(context) : 0;
    return !(flags & NV_CONTEXT_FLAG_NO_DEFAULT_TRANSITIONS);
}

void CNvProjTrack::RefreshLength()
{
    // Clips are in time order and don't overlap, so the last out point is the track's end. Call
    // this after an edit that may move the last clip.
    SetTrackLength(m_clips.empty() ? 0 : m_clips.back()->GetOutPoint());
}

int32_t CNvProjTrack::ThemeRoleOf(const CNvProjClip* clip)
{
    if (!clip || clip->GetClipType() != NV_CLIP_TYPE_VIDEO)
        return NV_THEME_ROLE_NONE;
    return static_cast<const CNvProjVideoClip*>(clip)->GetThemeRole();
}

bool CNvProjTrack::HasTitleClip() const
{
    // Only the front clip is looked at; a title is expected nowhere else in the sequence.
    // HasTrailerClip does the same at the back.
    return !m_clips.empty() && ThemeRoleOf(m_clips.front().Get()) == NV_THEME_ROLE_TITLE;
}

bool CNvProjTrack::HasTrailerClip() const
{
    return !m_clips.empty() && ThemeRoleOf(m_clips.back().Get()) == NV_THEME_ROLE_TRAILER;
}

bool CNvProjTrack::IsSoleVideoTrack() const
{
    return m_trackType == NV_TRACK_TYPE_VIDEO && m_timeline && m_timeline->GetVideoTrackCount() == 1;
}

bool CNvProjTrack::ShouldShiftThemeTrailerCaption() const
{
    if (m_trackType != NV_TRACK_TYPE_VIDEO || !m_timeline || !HasTrailerClip())
        return false;
    const CNvString& id = m_timeline->GetThemePackageId();
    if (id.isEmpty())
        return false;
    // The theme package is loaded on each call that gets this far, so the cheaper checks on track
    // type, trailer clip and theme id come first.
    CNvComPtr<CNvThemeDesc> theme = CNvComPtr<CNvThemeDesc>::Adopt(m_timeline->LoadThemePackage(id));
    return theme && !theme->GetTrailerCaptionText().isEmpty();
}

void CNvProjTrack::RippleTimelineInsert(int64_t position, int64_t length)
{
    if (m_trackType != NV_TRACK_TYPE_VIDEO || !m_timeline || length == 0)
        return;
    // Effects on the timeline follow the clips only if this is its single video track. With
    // several tracks one of them can't speak for the whole timeline, so at most the theme's
    // trailer caption is shifted.
    if (IsSoleVideoTrack())
        m_timeline->RippleInsert(position, length);
    else if (ShouldShiftThemeTrailerCaption())
        m_timeline->ShiftThemeTrailerCaption(length);
}

void CNvProjTrack::RippleTimelineRemove(int64_t position, int64_t length)
{
    if (m_trackType != NV_TRACK_TYPE_VIDEO || !m_timeline || length == 0)
        return;
    if (IsSoleVideoTrack())
        m_timeline->RippleRemove(position, length);
    else if (ShouldShiftThemeTrailerCaption())
        m_timeline->ShiftThemeTrailerCaption(-length);
}

void CNvProjTrack::RippleTimelineAt(int64_t outPoint, int64_t e)
{
    // outPoint is the end after the change and e its signed difference. An end moved from 1000 to
    // 900 removes 100 at 900; one moved from 1000 to 1100 inserts 100 at 1000.
    if (e < 0)
        RippleTimelineRemove(outPoint, -e);
    else if (e > 0)
        RippleTimelineInsert(outPoint - e, e);
}

int32_t CNvProjTrack::LowerBoundIndex(int64_t t) const
{
    // Gives the index of the first clip starting at or after t, or the clip count if there is
    // none. It relies on the clip's stored index being up to date.
    const auto it = m_inPointIndex.lower_bound(t);
    return it == m_inPointIndex.end() ? int32_t(m_clips.size()) : it->second->GetIndex();
}

void CNvProjTrack::ShiftClips(int32_t first, int32_t count, int32_t indexDelta, int64_t timeDelta)
{
    const int32_t size = int32_t(m_clips.size());
    if (first < 0 || first >= size)
        return;
    // A negative count means up to the end of the track. A first index equal to the size is a
    // plain no-op, which callers use when the edit is at the end.
    const int32_t end = count < 0 ? size : std::min(size, first + count);
    if (timeDelta != 0) {
        // All old keys leave the index before new ones go in. With clips at 0, 100 and 200 moved
        // by 100, adding the first at 100 would otherwise meet the second one's old entry.
        for (int32_t i = first; i < end; ++i) {
            CNvProjClip* clip = m_clips[size_t(i)].Get();
            const auto it = m_inPointIndex.find(clip->GetInPoint());
            if (it != m_inPointIndex.end() && it->second == clip)
                m_inPointIndex.erase(it);
        }
    }
    for (int32_t i = first; i < end; ++i) {
        CNvProjClip* clip = m_clips[size_t(i)].Get();
        clip->SetIndex(clip->GetIndex() + indexDelta);
        if (timeDelta != 0) {
            clip->SetInPoint(clip->GetInPoint() + timeDelta);
            clip->SetOutPoint(clip->GetOutPoint() + timeDelta);
            m_inPointIndex.emplace(clip->GetInPoint(), clip);
        }
    }
}

void CNvProjTrack::ShiftTransitions(int32_t firstCut, int32_t lastCut, int32_t delta)
{
    if (firstCut < 0)
        firstCut = 0;
    auto it = m_transitions.lower_bound(uint32_t(firstCut));
    // The affected transitions are taken out together before going back under new cuts. Moving
    // cuts 2 and 3 by one in place would make the first land on the still occupied cut 3. A
    // negative lastCut means no upper limit.
    std::vector<CNvComPtr<CNvProjTransition>> moved;
    while (it != m_transitions.end() && (lastCut < 0 || it->first <= uint32_t(lastCut))) {
        moved.push_back(it->second);
        it = m_transitions.erase(it);
    }
    for (const CNvComPtr<CNvProjTransition>& transition : moved) {
        const int64_t cut = int64_t(transition->GetSourceClipIndex()) + delta;
        transition->SetSourceClipIndex(int32_t(cut));
        // A transition that would land before the first cut, or on a cut already taken, is
        // detached and dropped.
        if (cut < 0 || !m_transitions.emplace(uint32_t(cut), transition).second)
            transition->Detach(TimelineStreamingContext());
    }
}

void CNvProjTrack::InsertIntoSequence(CNvProjClip* clip, int32_t index)
{
    // The clip's in point must be set before this call, since it becomes the key. Indices and
    // times of the following clips are the caller's task, through ShiftClips.
    m_clips.insert(m_clips.begin() + index, CNvComPtr<CNvProjClip>(clip));
    m_inPointIndex.emplace(clip->GetInPoint(), clip);
}

CNvComPtr<CNvProjClip> CNvProjTrack::TakeFromSequence(int32_t index)
{
    // The returned reference keeps the clip alive after it leaves the sequence. The clips behind
    // it still carry their old indices until the caller runs ShiftClips.
    CNvComPtr<CNvProjClip> clip = m_clips[size_t(index)];
    const auto it = m_inPointIndex.find(clip->GetInPoint());
    if (it != m_inPointIndex.end() && it->second == clip.Get())
        m_inPointIndex.erase(it);
    m_clips.erase(m_clips.begin() + index);
    return clip;
}

bool CNvProjTrack::ClipsTouchAt(int32_t cut) const
{
    // The last clip has no cut after it, and cut -1 is accepted as false, so callers may pass
    // index - 1 for the first clip.
    if (cut < 0 || cut + 1 >= int32_t(m_clips.size()))
        return false;
    return m_clips[size_t(cut) + 1]->GetInPoint() == m_clips[size_t(cut)]->GetOutPoint();
}

// Transitions.

void CNvProjTrack::RemoveTransition(int32_t cut)
{
    if (cut < 0)
        return;
    const auto it = m_transitions.find(uint32_t(cut));
    if (it == m_transitions.end())
        return;
    // A local reference holds the transition while it is erased, so it is out of the map before
    // Detach runs.
    CNvComPtr<CNvProjTransition> transition = it->second;
    m_transitions.erase(it);
    transition->Detach(TimelineStreamingContext());
}

void CNvProjTrack::CreateDefaultTransition(int32_t cut)
{
    // A transition already on the cut is kept, so a default one doesn't replace the user's choice.
    if (cut < 0 || IsDetached() || m_transitions.count(uint32_t(cut)))
        return;
    if (m_trackType == NV_TRACK_TYPE_VIDEO) {
        CNvComPtr<CNvAppFxInstance> instance =
            CNvComPtr<CNvAppFxInstance>::Adopt(CreateDefaultVideoTransitionInstance());
        if (instance)
            CreateVideoTransition(cut, instance.Get(), NV_TRANSITION_BUILTIN, NV_TRANSITION_ORIGIN_DEFAULT,
                                  nullptr);
    } else {
        CNvComPtr<CNvAppFxInstance> instance =
            CNvComPtr<CNvAppFxInstance>::Adopt(CreateDefaultAudioTransitionInstance());
        if (instance)
            CreateAudioTransition(cut, instance.Get(), nullptr);
    }
}

bool CNvProjTrack::CreateVideoTransition(int32_t cut, CNvAppFxInstance* instance, int32_t packaged,
                                         int32_t origin, CNvProjVideoTransition** out)
{
    if (out)
        *out = nullptr;
    if (cut < 0 || !instance || IsDetached())
        return false;
    // Adopt takes over the reference that came with new, and the map gets one of its own. With out
    // given, the first reference passes to the caller, who must release it.
    CNvComPtr<CNvProjVideoTransition> made = CNvComPtr<CNvProjVideoTransition>::Adopt(
        new CNvProjVideoTransition(this, packaged, origin, cut, instance, GetProjContext()));
    // emplace doesn't overwrite: if the cut is taken, the new transition is detached and the
    // existing one stays.
    if (!m_transitions.emplace(uint32_t(cut), CNvComPtr<CNvProjTransition>(made.Get())).second) {
        made->Detach(TimelineStreamingContext());
        return false;
    }
    if (out)
        *out = made.Detach();
    return true;
}

bool CNvProjTrack::CreateAudioTransition(int32_t cut, CNvAppFxInstance* instance,
                                         CNvProjAudioTransition** out)
{
    if (out)
        *out = nullptr;
    if (cut < 0 || !instance || IsDetached())
        return false;
    CNvComPtr<CNvProjAudioTransition> made = CNvComPtr<CNvProjAudioTransition>::Adopt(
        new CNvProjAudioTransition(this, cut, instance, GetProjContext()));
    // Works as for video: an occupied cut keeps its transition and the call returns false with out
    // left null.
    if (!m_transitions.emplace(uint32_t(cut), CNvComPtr<CNvProjTransition>(made.Get())).second) {
        made->Detach(TimelineStreamingContext());
        return false;
    }
    if (out)
        *out = made.Detach();
    return true;
}

// Queries.

CNvProjClip* CNvProjTrack::GetClipByIndex(int32_t index) const
{
    // The cast to unsigned turns a negative index into a very large one, so one comparison covers
    // both ends.
    if (IsDetached() || uint32_t(index) >= uint32_t(m_clips.size()))
        return nullptr;
    return m_clips[size_t(index)].Get();
}

CNvProjClip* CNvProjTrack::GetClipByTimelinePosition(int64_t t) const
{
    if (IsDetached() || m_inPointIndex.empty())
        return nullptr;
    // Steps back from the first clip starting after t to the one that starts at or before it. With
    // clips 0 to 100 and 150 to 200, t = 120 finds the first clip, which ends too early, so the
    // result is null. The out point doesn't belong to the clip.
    auto it = m_inPointIndex.upper_bound(t);
    if (it == m_inPointIndex.begin())
        return nullptr;
    --it;
    CNvProjClip* clip = it->second;
    if (clip->GetInPoint() == t || t < clip->GetOutPoint())
        return clip;
    return nullptr;
}

CNvProjTransition* CNvProjTrack::GetTransitionBySourceClipIndex(int32_t cut) const
{
    // Valid cuts run from 0 to the clip count minus 2, so a track with a single clip has none.
    if (m_clips.empty() || cut < 0 || cut >= int32_t(m_clips.size()) - 1)
        return nullptr;
    const auto it = m_transitions.find(uint32_t(cut));
    return it == m_transitions.end() ? nullptr : it->second.Get();
}

void CNvProjTrack::GetVolumeGain(float* left, float* right) const
{
    // The shared lock lets several readers in together while keeping a writer out, so left and
    // right come from the same SetVolumeGain call.
    std::shared_lock<std::shared_mutex> lock(m_gainLock);
    if (left)
        *left = m_leftGain;
    if (right)
        *right = m_rightGain;
}

bool CNvProjTrack::SetVolumeGain(float left, float right)
{
    // NaN and infinity are refused before the lock is taken, so the old gains stay. Negative gains
    // are accepted but stored as 0.
    if (!std::isfinite(left) || !std::isfinite(right)) {
        NvError() << "Invalid volume gain";
        return false;
    }
    std::unique_lock<std::shared_mutex> lock(m_gainLock);
    m_leftGain = std::max(left, 0.0f);
    m_rightGain = std::max(right, 0.0f);
    return true;
}

// Insertion.

CNvProjClip* CNvProjTrack::MakeClip(int32_t mediaKind)
{
    // The new object carries a reference that the caller has to adopt. An audio track ignores
    // mediaKind; a video track passes 0 for video and 1 for the other kind it accepts, images.
    if (m_trackType == NV_TRACK_TYPE_AUDIO)
        return new CNvProjAudioClip(this, GetProjContext());
    return new CNvProjVideoClip(this, mediaKind == NV_MEDIA_KIND_VIDEO ? 0 : 1, GetProjContext());
}

bool CNvProjTrack::CheckInsertionMedia(const CNvString& path, int64_t trimIn, int64_t trimOut,
                                       int32_t* mediaKind, SNvAVFileInfo* infoOut)
{
    if (path.isEmpty()) {
        NvError() << "Clip file path is empty!";
        return false;
    }
    // The trim points are compared before the file is asked about, so bad arguments cost no media
    // lookup. An empty range is refused too: trimIn 500 with trimOut 500 fails.
    if (trimIn >= trimOut) {
        NvError() << "trimIn can't be greater than or equal to trimOut!";
        return false;
    }
    if (trimIn < 0) {
        NvError() << "trimIn can't be negative!";
        return false;
    }
    SNvAVFileInfo info{};
    if (!GetProjContext()->GetAVFileInfo(path, &info))
        return false;
    // This comparison relies on the order of the media kind constants: kinds above
    // NV_MEDIA_KIND_AUDIO count as having no sound.
    if (m_trackType == NV_TRACK_TYPE_AUDIO && info.mediaKind > NV_MEDIA_KIND_AUDIO) {
        NvError() << "File " << path << " doesn't contain audio content!";
        return false;
    }
    if (m_trackType == NV_TRACK_TYPE_VIDEO && info.mediaKind != NV_MEDIA_KIND_VIDEO &&
        info.mediaKind != NV_MEDIA_KIND_IMAGE) {
        NvError() << "File " << path << " doesn't contain video/image content!";
        return false;
    }
    *mediaKind = info.mediaKind;
    if (infoOut)
        *infoOut = info;
    return true;
}

bool CNvProjTrack::WholeFileTrim(const CNvString& path, int64_t* trimOut)
{
    if (path.isEmpty()) {
        NvError() << "Clip file path is empty!";
        return false;
    }
    // An image gets the project's default image duration as its trim out, while other media use
    // the duration read from the file.
    SNvAVFileInfo info{};
    if (!GetProjContext()->GetAVFileInfo(path, &info))
        return false;
    *trimOut = info.mediaKind == NV_MEDIA_KIND_IMAGE ? GetProjContext()->GetDefaultImageClipDuration()
                                                     : info.duration;
    return true;
}

int32_t CNvProjTrack::InsertClipObject(CNvProjClip* clip, int32_t index)
{
    const int64_t length = clip->GetTrimOut() - clip->GetTrimIn();
    const bool allowed = DefaultTransitionsAllowed();
    // In the middle of the track the new clip takes over the in point of the clip now at index.
    // With clips 0 to 100 and 100 to 300, a length of 50 inserted at 1 becomes 100 to 150 and the
    // old second clip moves to 150 to 350.
    if (index < int32_t(m_clips.size())) {
        clip->SetIndex(index);
        clip->SetInPoint(m_clips[size_t(index)]->GetInPoint());
        clip->SetOutPoint(clip->GetInPoint() + length);
        // The two clips on either side of this cut stop being neighbours, so their transition
        // goes. Later transitions are renumbered further down.
        if (index > 0)
            RemoveTransition(index - 1);
        // Shifting must come before the insertion: the followers leave their old keys, one of
        // which is the new clip's in point, and the range starting at index doesn't yet contain
        // the new clip.
        ShiftClips(index, -1, +1, +length);
        InsertIntoSequence(clip, index);
        ShiftTransitions(index, -1, +1);
        if (allowed) {
            // One insertion makes two new cuts. Each gets a default transition only if the clips
            // meet without a gap, and an existing transition stays.
            if (ClipsTouchAt(index - 1))
                CreateDefaultTransition(index - 1);
            if (ClipsTouchAt(index))
                CreateDefaultTransition(index);
        }
    } else {
        index = int32_t(m_clips.size());
        clip->SetIndex(index);
        // Appending needs no shift, because the track length is the last clip's out point, or 0 on
        // an empty track.
        clip->SetInPoint(m_trackLength);
        clip->SetOutPoint(m_trackLength + length);
        InsertIntoSequence(clip, index);
        if (allowed && m_clips.size() >= 2 && ClipsTouchAt(index - 1))
            CreateDefaultTransition(index - 1);
    }
    RefreshLength();
    return index;
}

int32_t CNvProjTrack::InsertTrimmedChecked(const CNvString& path, int64_t trimIn, int64_t trimOut,
                                           int32_t index, CNvProjClip** out, bool wholeFile)
{
    if (out)
        *out = nullptr;
    if (IsDetached())
        return -1;
    const int32_t count = int32_t(m_clips.size());
    // An index that is negative or beyond the count means append. It is settled before the theme
    // checks so that they see the real position.
    if (uint32_t(index) > uint32_t(count))
        index = count;
    if (m_trackType == NV_TRACK_TYPE_VIDEO && count > 0) {
        // The title must stay the first clip and the trailer the last, because HasTitleClip and
        // HasTrailerClip look only at the ends.
        if (index == 0 && HasTitleClip()) {
            NvError() << "Inserting video clip before theme title is not allowed!";
            return -1;
        }
        if (index >= count && HasTrailerClip()) {
            NvError() << "Inserting video clip after theme trailer is not allowed!";
            return -1;
        }
    }
    if (wholeFile) {
        trimIn = 0;
        if (!WholeFileTrim(path, &trimOut))
            return -1;
    }
    // The unchecked insert leaves out the theme rules and the theme refresh, so both are done here
    // around it.
    const int32_t at = InsertClipTrimmedUnchecked(path, trimIn, trimOut, index, out);
    if (at >= 0)
        RefreshThemeFrom(at);
    return at;
}

int32_t CNvProjTrack::InsertClipTrimmedUnchecked(const CNvString& path, int64_t trimIn, int64_t trimOut,
                                                 int32_t index, CNvProjClip** out)
{
    if (out)
        *out = nullptr;
    if (IsDetached())
        return -1;
    int32_t kind = 0;
    SNvAVFileInfo info{};
    if (!CheckInsertionMedia(path, trimIn, trimOut, &kind, &info))
        return -1;
    // The insertion moves the track's end right by the clip's length: it must stay a time.
    int64_t length = 0;
    int64_t end = 0;
    if (__builtin_sub_overflow(trimOut, trimIn, &length) || __builtin_add_overflow(m_trackLength, length, &end)) {
        NvError() << "Clip length " << trimOut << " - " << trimIn << " passes the time range!";
        return -1;
    }
    // The notice goes out after the last check, so a refused insertion doesn't announce a change.
    Notify();
    CNvComPtr<CNvProjClip> clip = CNvComPtr<CNvProjClip>::Adopt(MakeClip(kind));
    clip->SetTrimIn(trimIn);
    clip->SetTrimOut(trimOut);
    const int32_t at = InsertClipObject(
        clip.Get(), uint32_t(index) > uint32_t(m_clips.size()) ? int32_t(m_clips.size()) : index);
    // The info already read by the check is passed along with the path, and the clip has its place
    // in the sequence by then.
    clip->SetFilePathWithInfo(path, info);
    // The clip's own range is the inserted space: a clip placed at 100 to 150 ripples 50 at 100.
    RippleTimelineInsert(clip->GetInPoint(), clip->GetOutPoint() - clip->GetInPoint());
    if (out)
        *out = clip.Detach();
    return at;
}

int32_t CNvProjTrack::InsertClipUnchecked(const CNvString& path, int32_t index, CNvProjClip** out)
{
    if (out)
        *out = nullptr;
    int64_t trimOut = 0;
    if (IsDetached() || !WholeFileTrim(path, &trimOut))
        return -1;
    // Passes the whole file as the trim range and, like the function it calls, applies no title or
    // trailer rule.
    return InsertClipTrimmedUnchecked(path, 0, trimOut, index, out);
}

int32_t CNvProjTrack::InsertClip(const CNvString& path, int32_t index, CNvProjClip** clip)
{
    // The two zeros are placeholders: with wholeFile set, the trim range is worked out from the
    // file before it is checked.
    return InsertTrimmedChecked(path, 0, 0, index, clip, true);
}

int32_t CNvProjTrack::InsertClipTrimmed(const CNvString& path, int64_t trimIn, int64_t trimOut, int32_t index,
                                        CNvProjClip** clip)
{
    return InsertTrimmedChecked(path, trimIn, trimOut, index, clip, false);
}

int32_t CNvProjTrack::AppendClip(const CNvString& path, CNvProjClip** clip)
{
    return InsertClip(path, int32_t(m_clips.size()), clip);
}

int32_t CNvProjTrack::AppendClipTrimmed(const CNvString& path, int64_t trimIn, int64_t trimOut,
                                        CNvProjClip** clip)
{
    return InsertClipTrimmed(path, trimIn, trimOut, int32_t(m_clips.size()), clip);
}

// Placement.

int32_t CNvProjTrack::PlaceClip(const CNvString& path, int64_t inPoint, int64_t trimIn, int64_t trimOut,
                                double speed, bool keepAudioPitch, CNvProjClip** out)
{
    if (out)
        *out = nullptr;
    if (IsDetached() || inPoint < 0 || trimIn < 0 || trimIn >= trimOut)
        return -1;
    // The length on the timeline is the trimmed length converted by the cleaned speed s. It is at
    // least 1, so a very high speed can't give an empty clip.
    double s;
    if (!NvSanitizeClipSpeed(speed, &s)) {
        NvError() << "Invalid clip speed " << speed;
        return -1;
    }
    int64_t length = trimOut - trimIn;
    if (s != 1.0)
        length = SNvClipTimeMap{0, 0, 0, 0, s}.TimelineDurationBySpeed(length);
    length = std::max<int64_t>(length, 1);
    // The clip's out point must be a time: an in point and a length beyond the 64-bit range together
    // would wrap around (a project file may carry any in point).
    if (length > std::numeric_limits<int64_t>::max() - inPoint) {
        NvError() << "Clip in point " << inPoint << " plus length " << length << " passes the time range!";
        return -1;
    }
    int32_t kind = 0;
    SNvAVFileInfo info{};
    if (!CheckInsertionMedia(path, trimIn, trimOut, &kind, &info))
        return -1;
    // Every cut the clearing needs is checked first: a refused placement changes nothing.
    if (!ClearRangeAllowed(inPoint, inPoint + length, true))
        return -1;
    Notify();
    if (!ClearRangeChecked(inPoint, inPoint + length, true))
        return -1;
    // The index is looked up after the clearing, which may have removed, shortened or split clips
    // and so changed the numbering.
    const int32_t index = LowerBoundIndex(inPoint);
    CNvComPtr<CNvProjClip> clip = CNvComPtr<CNvProjClip>::Adopt(MakeClip(kind));
    clip->InitSpeed(s, keepAudioPitch);
    clip->SetInPoint(inPoint);
    clip->SetOutPoint(inPoint + length);
    clip->SetTrimIn(trimIn);
    clip->SetTrimOut(trimOut);
    clip->SetIndex(index);
    // Only the indices move here, not the times: a placed clip fills the space just cleared, and
    // later clips stay where they are. That is also why no timeline ripple follows.
    ShiftClips(index, -1, +1, 0);
    InsertIntoSequence(clip.Get(), index);
    ShiftTransitions(index, -1, +1);
    clip->SetFilePathWithInfo(path, info);
    clip->UpdateAudioTuning();
    RefreshLength();
    if (out)
        *out = clip.Detach();
    return index;
}

int32_t CNvProjTrack::AddClipAt(const CNvString& path, int64_t inPoint, int64_t trimIn, int64_t trimOut,
                                CNvProjClip** clip)
{
    const int32_t index = PlaceClip(path, inPoint, trimIn, trimOut, 1.0, false, clip);
    // PlaceClip itself does no theme refresh for the new clip, so it is done here once the index
    // is known.
    if (index >= 0)
        RefreshThemeFrom(index);
    return index;
}

int32_t CNvProjTrack::AddClipFileAt(const CNvString& path, int64_t inPoint, CNvProjClip** clip)
{
    if (clip)
        *clip = nullptr;
    int64_t trimOut = 0;
    // The out pointer was cleared above because this early return doesn't reach PlaceClip, which
    // would otherwise do it.
    if (IsDetached() || !WholeFileTrim(path, &trimOut))
        return -1;
    return AddClipAt(path, inPoint, 0, trimOut, clip);
}

int32_t CNvProjTrack::AddClipFileAtWithSpeed(const CNvString& path, int64_t inPoint, double speed,
                                             bool keepAudioPitch, CNvProjClip** clip)
{
    if (clip)
        *clip = nullptr;
    int64_t trimOut = 0;
    if (IsDetached() || !WholeFileTrim(path, &trimOut))
        return -1;
    // The trim range covers the whole file whatever the speed; PlaceClip converts it to a length
    // on the timeline.
    return PlaceClip(path, inPoint, 0, trimOut, speed, keepAudioPitch, clip);
}

// Removal.

bool CNvProjTrack::RemoveClip(int32_t index, bool keepSpace)
{
    if (IsDetached())
        return false;
    if (uint32_t(index) >= uint32_t(m_clips.size())) {
        NvError() << "Clip index " << index << " out of range!";
        return false;
    }
    // Only video clips carry a theme role. Title and trailer go through RemoveTheme, not through
    // this call.
    if (m_trackType == NV_TRACK_TYPE_VIDEO &&
        ThemeRoleOf(m_clips[size_t(index)].Get()) != NV_THEME_ROLE_NONE) {
        NvError() << "Removing theme title/trailer is not allowed!";
        return false;
    }
    Notify();
    RemoveClipInternal(index, keepSpace);
    RefreshThemeFrom(index);
    return true;
}

bool CNvProjTrack::RemoveClipInternal(int32_t index, bool keepSpace)
{
    if (uint32_t(index) >= uint32_t(m_clips.size()))
        return false;
    // The cuts on both sides of the clip disappear with it, so their transitions are removed while
    // the old numbering still holds.
    if (index > 0)
        RemoveTransition(index - 1);
    RemoveTransition(index);
    CNvComPtr<CNvProjClip> clip = TakeFromSequence(index);
    clip->Detach(TimelineStreamingContext());
    const int64_t in = clip->GetInPoint();
    const int64_t length = clip->GetOutPoint() - in;
    // With the space kept, later clips change only their index. Otherwise they also move left:
    // from 0 to 100, 100 to 150 and 150 to 250, removing the second leaves the last at 100 to 200
    // with index 1.
    if (keepSpace) {
        ShiftClips(index, -1, -1, 0);
    } else {
        RippleTimelineRemove(in, length);
        ShiftClips(index, -1, -1, -length);
    }
    // The transition at index is already gone, so renumbering starts one further on: after
    // removing clip 1, old cut 2 becomes cut 1.
    ShiftTransitions(index + 1, -1, -1);
    // The former neighbours may meet now and then get a default transition. When a gap stays
    // between them, ClipsTouchAt is false and the cut is left bare.
    if (index > 0 && index < int32_t(m_clips.size()) && ClipsTouchAt(index - 1) &&
        DefaultTransitionsAllowed())
        CreateDefaultTransition(index - 1);
    RefreshLength();
    return true;
}

// Split.

bool CNvProjTrack::SplitAllowed(int32_t index, int64_t position) const
{
    if (uint32_t(index) >= uint32_t(m_clips.size()))
        return false;
    CNvProjClip* clip = m_clips[size_t(index)].Get();
    const int64_t in = clip->GetInPoint();
    const int64_t out = clip->GetOutPoint();
    // The position must lie strictly inside the clip, as a split at either end would leave an
    // empty half.
    if (!(in < position && position < out))
        return false;
    if (!clip->HasSpeedCurve())
        return true;
    const CNvClipSpeedCurve* curve = clip->GetSpeedCurve();
    // Maps the position onto the curve's own x range by its share of the clip: with 1000 to 3000
    // on the timeline and x from 0 to 1, position 1500 gives 0.25.
    const double x = curve->X0() + (curve->X1() - curve->X0()) * double(position - in) / double(out - in);
    CNvKeyframeCurveList* left = nullptr;
    CNvKeyframeCurveList* right = nullptr;
    // This is a trial run. The halves are made only to be validated and are destroyed below
    // whatever the outcome, so the clip stays as it was.
    bool ok = CNvKeyframeCurveList::SplitAt(curve->Keys(), x, &left, &right) && NvValidateSpeedCurve(left) &&
              NvValidateSpeedCurve(right);
    if (ok) {
        // Both halves need some source material, so the source position at the cut must lie
        // strictly between the trim points.
        const int64_t c = clip->GetClipPosByTimelinePosCurvesVariableSpeed(position);
        ok = c > clip->GetTrimIn() && c < clip->GetTrimOut();
    }
    CNvKeyframeCurveList::Destroy(left);
    CNvKeyframeCurveList::Destroy(right);
    return ok;
}

bool CNvProjTrack::SplitClip(int32_t index, int64_t position)
{
    if (IsDetached() || !SplitAllowed(index, position))
        return false;
    Notify();
    CNvComPtr<CNvProjClip> clip = m_clips[size_t(index)];
    // The transition after the clip is taken out before the shortening, because ChangeClipOutPoint
    // would remove it once the clip no longer touches its successor. It later moves to the second
    // half, or returns through putBack on failure.
    CNvComPtr<CNvProjTransition> transition;
    const auto found = m_transitions.find(uint32_t(index));
    if (found != m_transitions.end()) {
        transition = found->second;
        m_transitions.erase(found);
    }
    auto putBack = [&] {
        if (transition && !m_transitions.emplace(uint32_t(index), transition).second)
            transition->Detach(TimelineStreamingContext());
    };
    // The old ends are saved now, since shortening the first half overwrites them and the second
    // half needs both.
    const int64_t oldOut = clip->GetOutPoint();
    const int64_t oldTrimOut = clip->GetTrimOut();
    CNvKeyframeCurveList* left = nullptr;
    CNvKeyframeCurveList* right = nullptr;
    if (!clip->HasSpeedCurve()) {
        // The split holds only if the out point lands exactly on the position; another result puts
        // the transition back and gives up.
        if (ChangeClipOutPoint(clip.Get(), position) != position) {
            putBack();
            return false;
        }
    } else {
        const CNvClipSpeedCurve* curve = clip->GetSpeedCurve();
        const int64_t in = clip->GetInPoint();
        const double x =
            curve->X0() + (curve->X1() - curve->X0()) * double(position - in) / double(oldOut - in);
        // Both curve halves are made and validated before the clip is truncated, as the last
        // condition is the one that changes it.
        if (!CNvKeyframeCurveList::SplitAt(curve->Keys(), x, &left, &right) || !NvValidateSpeedCurve(left) ||
            !NvValidateSpeedCurve(right) || !clip->TruncateAtTimelinePos(position)) {
            CNvKeyframeCurveList::Destroy(left);
            CNvKeyframeCurveList::Destroy(right);
            putBack();
            return false;
        }
    }
    CNvComPtr<CNvProjClip> second;
    if (clip->GetClipType() == NV_CLIP_TYPE_VIDEO) {
        auto* video = static_cast<CNvProjVideoClip*>(clip.Get());
        auto* made = new CNvProjVideoClip(this, video->GetSourceKind(), GetProjContext());
        second = CNvComPtr<CNvProjClip>::Adopt(made);
        made->SetExtraVideoRotation(video->GetExtraVideoRotation());
    } else {
        second = CNvComPtr<CNvProjClip>::Adopt(new CNvProjAudioClip(this, GetProjContext()));
    }
    second->InitSpeed(clip->GetSpeed(), clip->IsKeepAudioPitch());
    second->SetInPoint(position);
    second->SetOutPoint(oldOut);
    // At speed 1 this is the first half's trim out; at other speeds the second half maps its own
    // length back from its trim out, so that no rounding of the first half carries over.
    int64_t secondTrimIn = clip->GetTrimOut();
    if (!clip->HasSpeedCurve() && clip->GetSpeed() != 1.0)
        secondTrimIn =
            SNvClipTimeMap{position, oldOut, 0, oldTrimOut, clip->GetSpeed()}.ClipPosBySpeedFromEnd(position);
    // Keeps the second half's trim in at or above the first half's and at least 1 below the trim
    // out. At speed 1, a clip at 0 to 1000 with trim 200 to 1200, split at 400, gives trims 200 to
    // 600 and 600 to 1200.
    second->SetTrimIn(std::max(clip->GetTrimIn(), std::min(oldTrimOut - 1, secondTrimIn)));
    second->SetTrimOut(oldTrimOut);
    second->SetIndex(index + 1);
    // left is set only for a clip with a speed curve. Each half is handed its part here, and this
    // function doesn't destroy the lists afterwards.
    if (left) {
        clip->SetSpeedCurve(left);
        second->SetSpeedCurve(right);
    }
    // The later clips keep their times and only move up one index, as the two halves together fill
    // the old range.
    ShiftClips(index + 1, -1, +1, 0);
    InsertIntoSequence(second.Get(), index + 1);
    ShiftTransitions(index + 1, -1, +1);
    if (transition) {
        // The cut to the old successor now follows the second half, so its number is index + 1.
        transition->SetSourceClipIndex(index + 1);
        if (!m_transitions.emplace(uint32_t(index + 1), transition).second)
            transition->Detach(TimelineStreamingContext());
    }
    second->SetFilePath(clip->GetFilePath());
    second->UpdateAudioTuning();
    RefreshThemeFrom(index + 1);
    // When the last clip is split by ChangeClipOutPoint, the track length has dropped to the split
    // position. This brings it back to the old out point.
    RefreshLength();
    return true;
}

// Clearing a range.

bool CNvProjTrack::ClearRangeAllowed(int64_t start, int64_t end, bool log) const
{
    if (start < 0 || start >= end)
        return false;
    // The title is protected when the range starts before its end, and the trailer when the range
    // ends after its start. A range that only touches either of them is allowed.
    if (m_trackType == NV_TRACK_TYPE_VIDEO && !m_clips.empty()) {
        if (HasTitleClip() && start < m_clips.front()->GetOutPoint()) {
            if (log)
                NvError() << "Removing theme title clip is not allowed!";
            return false;
        }
        if (HasTrailerClip() && m_clips.back()->GetInPoint() < end) {
            if (log)
                NvError() << "Removing theme trailer clip is not allowed!";
            return false;
        }
    }
    // The one clip reaching over both ends gets split at the end.
    CNvProjClip* spanning = GetClipByTimelinePosition(start);
    if (spanning && spanning->GetInPoint() < start && spanning->GetOutPoint() > end &&
        !SplitAllowed(spanning->GetIndex(), end))
        return false;
    return true;
}

bool CNvProjTrack::ClearRange(int64_t start, int64_t end, bool keepSpace)
{
    // The checks come before Notify, so a refused range causes neither a notice nor a partial
    // edit.
    if (IsDetached() || !ClearRangeAllowed(start, end, true))
        return false;
    Notify();
    return ClearRangeChecked(start, end, keepSpace);
}

bool CNvProjTrack::ClearRangeChecked(int64_t start, int64_t end, bool keepSpace)
{
    int32_t index = int32_t(m_clips.size());
    // Work starts at the clip covering the start, if there is one, so that its tail gets cut as
    // well.
    if (CNvProjClip* spanning = GetClipByTimelinePosition(start))
        index = spanning->GetIndex();
    else {
        // The first clip starting after the range's start, found through the in-point index: its
        // own index says where it sits, so placing a clip costs no walk over the track.
        const auto after = m_inPointIndex.upper_bound(start);
        index = after == m_inPointIndex.end() ? int32_t(m_clips.size()) : after->second->GetIndex();
    }
    while (index < int32_t(m_clips.size()) && m_clips[size_t(index)]->GetInPoint() < end) {
        CNvProjClip* clip = m_clips[size_t(index)].Get();
        const int64_t in = clip->GetInPoint();
        const int64_t out = clip->GetOutPoint();
        // The range lies inside one clip. Clearing 300 to 500 from a clip at 0 to 1000 first
        // splits it at 500, then shortens the first half to 300, leaving 0 to 300 and 500 to 1000.
        if (in < start && out > end) {
            if (!SplitClip(index, end) || ChangeClipOutPoint(clip, start) != start)
                return false;
            break;
        }
        // The clip reaches in from the left and loses its tail. It stays in the sequence, so the
        // walk goes on to the next index.
        if (in < start) {
            ChangeClipOutPoint(clip, start);
            ++index;
        } else if (out > end) {
            ChangeClipInPoint(clip, end);
            ++index;
        } else {
            Notify();
            // The clip lies wholly inside the range. Its space is kept here, as the closing step
            // below shifts by the whole range at once. The index isn't raised, because the next
            // clip has moved into this place.
            RemoveClipInternal(index, true);
            RefreshThemeFrom(index);
        }
    }
    if (!keepSpace) {
        // Closes the gap in one step: with 300 to 500 cleared, the clips from 500 on move by -200.
        // The lookup by end works because the clips inside the range are gone and none starts
        // there any more.
        ShiftClips(LowerBoundIndex(end), -1, 0, start - end);
        RippleTimelineRemove(start, end - start);
    }
    // With the space kept the last clip may still have been shortened: the length follows it.
    RefreshLength();
    return true;
}

// In and out points.

int64_t CNvProjTrack::ChangeClipInPoint(CNvProjClip* clip, int64_t t)
{
    const int64_t in = clip->GetInPoint();
    const int64_t out = clip->GetOutPoint();
    const int32_t index = clip->GetIndex();
    // Moving right leaves at least 1 of length. Moving left stops at the previous clip's out
    // point, or at 0 for the first clip.
    if (t > in) {
        t = std::min(t, out - 1);
    } else if (t < in) {
        const int64_t previousOut = index > 0 ? m_clips[size_t(index) - 1]->GetOutPoint() : 0;
        t = std::max(t, previousOut);
    } else {
        return in;
    }
    const bool curve = clip->HasSpeedCurve();
    int64_t trimIn = curve ? clip->GetClipPosByCurveAverage(true, t) : clip->GetClipPosBySpeedFromEnd(t);
    // The source doesn't reach back that far, so the in point is recomputed for source position 0.
    // At speed 1, with 1000 to 2000 on the timeline and trim 300 to 1300, asking for 500 gives a
    // trim in of -200, and the clip starts at 700 instead.
    if (trimIn < 0) {
        trimIn = 0;
        t = std::min(curve ? clip->GetTimelinePosByCurveAverage(true, 0)
                           : clip->GetTimelinePosBySpeedFromEnd(0),
                     out - 1);
    } else if (trimIn >= clip->GetTrimOut()) {
        trimIn = clip->GetTrimOut() - 1;
    }
    if (t == in)
        return in;
    Notify();
    // The clip must leave the index under its old in point before SetInPoint, or lookups would
    // still find it at the old time.
    const auto it = m_inPointIndex.find(in);
    if (it != m_inPointIndex.end() && it->second == clip)
        m_inPointIndex.erase(it);
    clip->SetInPoint(t);
    m_inPointIndex.emplace(t, clip);
    if (index > 0) {
        // A transition needs touching clips, so the one before this clip goes when a gap opens.
        // The out point doesn't change, so the following cut and the track length aren't affected.
        if (!ClipsTouchAt(index - 1))
            RemoveTransition(index - 1);
        RefreshThemeFrom(index - 1);
    }
    clip->SetTrimIn(trimIn);
    if (curve)
        clip->UpdateAudioTuning();
    return t;
}

int64_t CNvProjTrack::ChangeClipOutPoint(CNvProjClip* clip, int64_t t)
{
    const int64_t in = clip->GetInPoint();
    const int64_t out = clip->GetOutPoint();
    const int32_t index = clip->GetIndex();
    const bool hasNext = index + 1 < int32_t(m_clips.size());
    // Shortening leaves at least 1 of length, and lengthening stops at the next clip. With 1000 to
    // 2000 and the next clip at 2500, asking for 3000 gives 2500 and asking for 900 gives 1001.
    // The last clip has no such limit.
    if (t < out)
        t = std::max(t, in + 1);
    else if (t > out && hasNext)
        t = std::min(t, m_clips[size_t(index) + 1]->GetInPoint());
    if (t == out)
        return out;
    const bool curve = clip->HasSpeedCurve();
    int64_t trimOut = curve ? clip->GetClipPosByCurveAverage(false, t) : clip->GetClipPosBySpeed(t);
    // Rounding at high speeds could bring the trim out down to the trim in, so at least 1 unit of
    // source is kept.
    trimOut = std::max(trimOut, clip->GetTrimIn() + 1);
    Notify();
    clip->SetOutPoint(t);
    clip->SetTrimOut(trimOut);
    // Only the cut after this clip can open here, and the last clip has none. In the index nothing
    // changes, since its key is the in point.
    if (hasNext) {
        if (!ClipsTouchAt(index))
            RemoveTransition(index);
        RefreshThemeFrom(index);
    }
    if (curve)
        clip->UpdateAudioTuning();
    // The last clip's out point is the track's length.
    RefreshLength();
    return t;
}
