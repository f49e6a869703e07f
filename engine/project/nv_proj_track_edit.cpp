// CNvProjTrack: moving clips and the track side of trim, speed and trim-offset changes.

#include "engine/foundation/nv_log.h"
#include "engine/project/nv_proj_caption.h"
#include "engine/project/nv_proj_clip.h"
#include "engine/project/nv_proj_timeline.h"
#include "engine/project/nv_proj_track.h"
#include "engine/project/nv_proj_transition.h"

#include <algorithm>

// Moves by index.

bool CNvProjTrack::MoveClip(int32_t from, int32_t to)
{
    // A detached track refuses the move before any index is looked at.
    if (IsDetached())
        return false;
    const int32_t count = int32_t(m_clips.size());
    // The cast turns a negative index into a huge value, so one comparison refuses both ends; on
    // an empty track no index passes.
    if (uint32_t(from) >= uint32_t(count)) {
        NvError() << "Source clip index " << from << " out of range!";
        return false;
    }
    if (uint32_t(to) >= uint32_t(count)) {
        NvError() << "Target clip index " << to << " out of range!";
        return false;
    }
    if (from == to)
        return true;
    if (m_trackType == NV_TRACK_TYPE_VIDEO) {
        if (ThemeRoleOf(m_clips[size_t(from)].Get()) != NV_THEME_ROLE_NONE) {
            NvError() << "Moving theme title/trailer is not allowed!";
            return false;
        }
        // With a trailer present the last slot is taken, so a target of count - 1 is refused; the
        // next check guards slot 0 for a title in the same way.
        if (to == count - 1 && to > 0 && HasTrailerClip()) {
            NvError() << "Moving video clip after theme trailer is not allowed!";
            return false;
        }
        if (to == 0 && HasTitleClip()) {
            NvError() << "Moving video clip before theme title is not allowed!";
            return false;
        }
    }
    // The refusals have all returned by now, so a rejected move reaches neither Notify nor the
    // clips.
    Notify();
    MoveClipInternal(from, to);
    RefreshThemeRange(from, to);
    return true;
}

// Takes the clip out, slides the clips between the two slots by its length d, puts it back at
// `to`, then renumbers the cuts. It checks nothing itself: both indexes must be valid and
// different. Moving the first of A 0–10, B 10–30, C 30–40 to slot 2 gives B 0–20, C 20–30, A
// 30–40.
void CNvProjTrack::MoveClipInternal(int32_t from, int32_t to)
{
    CNvComPtr<CNvProjClip> clip = TakeFromSequence(from);
    const int64_t oldIn = clip->GetInPoint();
    const int64_t d = clip->GetOutPoint() - oldIn;
    RippleTimelineRemove(oldIn, d);
    clip->SetIndex(to);
    if (from < to) {
        // The clip is out of m_clips, so slots `from` to `to - 1` now hold the clips that stood
        // one higher. They close up by d, and the clip starts where the last of them ends.
        ShiftClips(from, to - from, -1, -d);
        clip->SetInPoint(m_clips[size_t(to) - 1]->GetOutPoint());
    } else {
        ShiftClips(to, from - to, +1, +d);
        // Slot `to` holds the clip that used to stand there, already pushed right by d; taking d
        // off gives its old in point, which the moved clip inherits.
        clip->SetInPoint(m_clips[size_t(to)]->GetInPoint() - d);
    }
    clip->SetOutPoint(clip->GetInPoint() + d);
    InsertIntoSequence(clip.Get(), to);

    // Cuts as numbered before the move.
    const bool allowed = DefaultTransitionsAllowed();
    const int32_t count = int32_t(m_clips.size());
    if (from < to) {
        // Cut i lies between clips i and i + 1. Moving 1 to 3 breaks cuts 0, 1 and 3; cut 2,
        // between old clips 2 and 3, survives as cut 1.
        if (from > 0)
            RemoveTransition(from - 1);
        RemoveTransition(from);
        RemoveTransition(to);
        if (to - 1 >= from + 1)
            ShiftTransitions(from + 1, to - 1, -1);
        if (allowed) {
            // New defaults go to the three cuts whose neighbours changed, and there just where the
            // clips touch, so a remaining gap gets none.
            if (ClipsTouchAt(to - 1))
                CreateDefaultTransition(to - 1);
            if (to + 1 < count && ClipsTouchAt(to))
                CreateDefaultTransition(to);
            if (from > 0 && ClipsTouchAt(from - 1))
                CreateDefaultTransition(from - 1);
        }
    } else {
        // Moving 3 to 1 breaks cuts 2, 3 and 0; cut 1 survives as cut 2.
        RemoveTransition(from - 1);
        RemoveTransition(from);
        if (to > 0)
            RemoveTransition(to - 1);
        // Swapped neighbours have no cut between them to carry along. Without the guard, moving 1
        // to 0 would pass -1 as the end, which other calls use for an open end.
        if (from >= to + 2)
            ShiftTransitions(to, from - 2, +1);
        if (allowed) {
            if (ClipsTouchAt(to))
                CreateDefaultTransition(to);
            if (to > 0 && ClipsTouchAt(to - 1))
                CreateDefaultTransition(to - 1);
            if (from + 1 < count && ClipsTouchAt(from))
                CreateDefaultTransition(from);
        }
    }
    RippleTimelineInsert(clip->GetInPoint(), d);
    RefreshLength();
}

// Moves to a position.

bool CNvProjTrack::MoveClipToPosition(int32_t index, int64_t position, bool insertMode, bool keepSourceGap)
{
    if (IsDetached())
        return false;
    const int32_t count = int32_t(m_clips.size());
    if (uint32_t(index) >= uint32_t(count)) {
        NvError() << "Source clip index " << index << " out of range!";
        return false;
    }
    CNvProjClip* moved = m_clips[size_t(index)].Get();
    if (m_trackType == NV_TRACK_TYPE_VIDEO && ThemeRoleOf(moved) != NV_THEME_ROLE_NONE) {
        NvError() << "Moving theme title/trailer is not allowed!";
        return false;
    }
    const int64_t in = moved->GetInPoint();
    const int64_t out = moved->GetOutPoint();
    const int64_t d = out - in;
    const int64_t p = std::max<int64_t>(position, 0);

    // The target, worked out on the track as it will be once the clip has left it, and checked in
    // full before anything changes: a refused move leaves the track as it was.
    auto shiftOf = [&](int32_t j) { return !keepSourceGap && j > index ? d : 0; };
    // When the source gap closes, a clip at 200 behind a moved clip of length 50 is judged as
    // standing at 150.
    auto inAfter = [&](int32_t j) { return m_clips[size_t(j)]->GetInPoint() - shiftOf(j); };
    auto outAfter = [&](int32_t j) { return m_clips[size_t(j)]->GetOutPoint() - shiftOf(j); };
    // The clip (other than the moved one) with in < t < out after the removal, or −1.
    auto strictlySpanning = [&](int64_t t) {
        // Both comparisons are strict: a time on a clip's edge needs no split.
        for (int32_t j = 0; j < count; ++j) {
            if (j != index && inAfter(j) < t && t < outAfter(j))
                return j;
        }
        return -1;
    };
    // The end clips once the moved one is left out. If it is alone on the track they become 1 and
    // -1, and the range tests below switch both theme checks off.
    const int32_t first = index == 0 ? 1 : 0;
    const int32_t last = index == count - 1 ? count - 2 : count - 1;
    const bool title = m_trackType == NV_TRACK_TYPE_VIDEO && first < count &&
                       ThemeRoleOf(m_clips[size_t(first)].Get()) == NV_THEME_ROLE_TITLE;
    const bool trailer = m_trackType == NV_TRACK_TYPE_VIDEO && last >= 0 &&
                         ThemeRoleOf(m_clips[size_t(last)].Get()) == NV_THEME_ROLE_TRAILER;

    // For a clip at 100–150 whose gap closes, position 200 gives target 150, position 80 stays 80,
    // and a position inside the clip gives its old in point, 100.
    int64_t target;
    int64_t clearStart = 0;
    int64_t clearEnd = 0;
    if (insertMode) {
        if (keepSourceGap)
            target = p;
        else
            target = p < in ? p : p >= out ? p - d : in;
    } else if (keepSourceGap) {
        target = p;
        clearStart = p;
        clearEnd = p + d;
    } else if (p < in) {
        target = p;
        clearStart = p;
        // Clearing stops at the old in point. Clip 100–150 moved to 80 clears 80–100, not 80–130,
        // because what stands at 100 after the removal stood at 150 before.
        clearEnd = p + d > in ? in : p + d;
    } else if (p >= out) {
        target = p - d;
        clearStart = target;
        clearEnd = p;
    } else {
        target = in;
        clearStart = in;
        clearEnd = p;
    }
    if (title && target < outAfter(first)) {
        NvError() << "Moving video clip before theme title is not allowed!";
        return false;
    }
    if (trailer && target > inAfter(last)) {
        NvError() << "Moving video clip after theme trailer is not allowed!";
        return false;
    }
    if (insertMode) {
        // SplitAllowed is asked in present times, so the offset into the clip is added to its real
        // in point: a clip at 200, judged at 150, with target 180 is asked about 230.
        const int32_t split = strictlySpanning(target);
        if (split >= 0 &&
            !SplitAllowed(split, m_clips[size_t(split)]->GetInPoint() + (target - inAfter(split)))) {
            NvError() << "Split Clip failed when move clip!";
            return false;
        }
    } else if (clearStart < clearEnd) {
        if (title && clearStart < outAfter(first)) {
            NvError() << "Removing theme title clip is not allowed!";
            return false;
        }
        if (trailer && inAfter(last) < clearEnd) {
            NvError() << "Removing theme trailer clip is not allowed!";
            return false;
        }
        // A clip reaching past both ends of the range would be left in two pieces, so that is the
        // case that needs permission to split.
        const int32_t split = strictlySpanning(clearStart);
        if (split >= 0 && outAfter(split) > clearEnd &&
            !SplitAllowed(split, m_clips[size_t(split)]->GetInPoint() + (clearEnd - inAfter(split))))
            return false;
    }

    Notify();
    // The clamped position is passed, not the target. The callee derives target and range again by
    // the same rules, so a change to those rules has to be made in both places.
    if (!MoveClipToPositionInternal(index, p, insertMode, keepSourceGap))
        return false;
    RefreshThemeFrom(index);
    return true;
}

// Lifts the clip out, makes room at the target by a split or a clear, then opens a gap of d and
// inserts. The clip's own times stay untouched until the middle stage has succeeded, which lets
// putBack return it to its old place.
bool CNvProjTrack::MoveClipToPositionInternal(int32_t index, int64_t p, bool insertMode, bool keepSourceGap)
{
    // Both cuts beside the clip go first, while they still carry their old numbers.
    if (index > 0)
        RemoveTransition(index - 1);
    RemoveTransition(index);
    CNvComPtr<CNvProjClip> clip = TakeFromSequence(index);
    ShiftTransitions(index + 1, -1, -1);
    const int64_t in = clip->GetInPoint();
    const int64_t out = clip->GetOutPoint();
    const int64_t d = out - in;
    // With the source gap kept, later clips are renumbered but keep their times.
    ShiftClips(index, -1, -1, keepSourceGap ? 0 : -d);

    // Puts the clip back where it was when a step fails.
    auto putBack = [&] {
        ShiftClips(index, -1, +1, keepSourceGap ? 0 : d);
        clip->SetIndex(index);
        InsertIntoSequence(clip.Get(), index);
        ShiftTransitions(index, -1, +1);
        RefreshLength();
    };

    int64_t target;
    if (insertMode) {
        target = keepSourceGap ? p : p < in ? p : p >= out ? p - d : in;
        CNvProjClip* spanning = GetClipByTimelinePosition(target);
        if (spanning && spanning->GetInPoint() < target && target < spanning->GetOutPoint() &&
            !SplitClip(spanning->GetIndex(), target)) {
            NvError() << "Split Clip failed when move clip!";
            putBack();
            return false;
        }
    } else {
        int64_t a;
        int64_t b;
        if (keepSourceGap) {
            target = a = p;
            b = p + d;
        } else if (p < in) {
            target = a = p;
            b = p + d > in ? in : p + d;
        } else if (p >= out) {
            target = a = p - d;
            b = p;
        } else {
            target = a = in;
            b = p;
        }
        // An empty range is nothing to clear.
        if (a < b && !ClearRangeChecked(a, b, false)) {
            putBack();
            return false;
        }
    }
    // Looked up after the split or clear, since either can change the clips and their indexes.
    const int32_t m = LowerBoundIndex(target);
    // Both shifts, of time here and of index below, come before the insert; after it they would
    // move the placed clip as well.
    ShiftClips(m, -1, 0, d);
    clip->SetInPoint(target);
    clip->SetOutPoint(target + d);
    clip->SetIndex(m);
    ShiftClips(m, -1, +1, 0);
    InsertIntoSequence(clip.Get(), m);
    ShiftTransitions(m, -1, +1);
    RefreshLength();
    return true;
}

// Trims and speed.

int64_t CNvProjTrack::ChangeClipTrimIn(CNvProjClip* clip, int64_t v, bool ripple)
{
    if (!clip || IsDetached() || clip->GetTrack() != this)
        return clip ? clip->GetTrimIn() : 0;
    const int64_t trimIn = clip->GetTrimIn();
    const int64_t trimOut = clip->GetTrimOut();
    // Leaves at least one unit of source between the trims.
    v = std::min(std::max<int64_t>(v, 0), trimOut - 1);
    if (v == trimIn)
        return trimIn;
    Notify();
    const bool curve = clip->HasSpeedCurve();
    const int32_t index = clip->GetIndex();
    const int64_t in = clip->GetInPoint();
    const int64_t out = clip->GetOutPoint();
    if (ripple) {
        // The new length is that of the new trim span (at speed 1: shorter by v − trim in).
        int64_t e = (curve ? clip->GetTimelineDurationByCurve(trimOut - v)
                           : clip->GetTimelineDurationBySpeed(trimOut - v)) +
                    in - out;
        // If the new length would be 0 or less, e is set so that the clip keeps a length of 1.
        if (-e >= out - in)
            e = in - out + 1;
        ShiftClips(index + 1, -1, 0, e);
        clip->SetOutPoint(out + e);
        clip->SetTrimIn(v);
        RefreshLength();
        // Passes the new out point, so it has to follow SetOutPoint.
        RippleTimelineAt(clip->GetOutPoint(), e);
    } else {
        // Without ripple the out point stays and the in point moves, so the position of v is
        // measured back from the clip's end.
        int64_t p =
            curve ? clip->GetTimelinePosByCurveAverage(true, v) : clip->GetTimelinePosBySpeedFromEnd(v);
        if (p >= out)
            p = out - 1;
        // The previous clip's end, or 0, is the left limit. At speed 1, a clip at 500–1000 with
        // trims 300–800 asked for trim in 100 would start at 300; if the previous clip ends at
        // 400, it starts there with trim in 200.
        const int64_t h = index > 0 ? m_clips[size_t(index) - 1]->GetOutPoint() : 0;
        if (p < h) {
            p = h;
            v = curve ? clip->GetClipPosByCurveAverage(true, h) : clip->GetClipPosBySpeedFromEnd(h);
            v = std::min(std::max<int64_t>(v, 0), trimOut - 1);
        }
        // The index is keyed by in point, so the clip must be registered again under its new one.
        // The old entry goes only if it is this clip's own.
        const auto it = m_inPointIndex.find(in);
        if (it != m_inPointIndex.end() && it->second == clip)
            m_inPointIndex.erase(it);
        clip->SetInPoint(p);
        m_inPointIndex.emplace(p, clip);
        if (index > 0 && !ClipsTouchAt(index - 1))
            RemoveTransition(index - 1);
        clip->SetTrimIn(v);
        RefreshLength();
    }
    if (curve)
        clip->UpdateAudioTuning();
    // Can differ from the value asked for, as the limits above may have moved v.
    return clip->GetTrimIn();
}

// The in point stays fixed in both modes. With ripple the later clips follow the new end; without
// it the next clip's in point is the limit.
int64_t CNvProjTrack::ChangeClipTrimOut(CNvProjClip* clip, int64_t v, bool ripple)
{
    if (!clip || IsDetached() || clip->GetTrack() != this)
        return clip ? clip->GetTrimOut() : 0;
    const int64_t trimIn = clip->GetTrimIn();
    const int64_t trimOut = clip->GetTrimOut();
    v = std::max(v, trimIn + 1);
    if (v == trimOut)
        return trimOut;
    Notify();
    const bool curve = clip->HasSpeedCurve();
    const int32_t index = clip->GetIndex();
    const int64_t in = clip->GetInPoint();
    const int64_t out = clip->GetOutPoint();
    const bool hasNext = index + 1 < int32_t(m_clips.size());
    if (ripple) {
        int64_t e = (curve ? clip->GetTimelineDurationByCurve(v - trimIn)
                           : clip->GetTimelineDurationBySpeed(v - trimIn)) +
                    in - out;
        if (-e >= out - in)
            e = in - out + 1;
        ShiftClips(index + 1, -1, 0, e);
        clip->SetOutPoint(out + e);
        clip->SetTrimOut(v);
        RefreshLength();
        RippleTimelineAt(clip->GetOutPoint(), e);
    } else {
        int64_t p = curve ? clip->GetTimelinePosByCurveAverage(false, v) : clip->GetTimelinePosBySpeed(v);
        if (p <= in)
            p = in + 1;
        if (hasNext) {
            const int64_t n = m_clips[size_t(index) + 1]->GetInPoint();
            // At speed 1, a clip at 0–1000 with trims 0–1000 and a next clip at 1200, asked for
            // trim out 1500, ends at 1200 with trim out 1200.
            if (n < p) {
                p = n;
                v = std::max(curve ? clip->GetClipPosByCurveAverage(false, n) : clip->GetClipPosBySpeed(n),
                             trimIn + 1);
            }
        }
        clip->SetOutPoint(p);
        if (hasNext && !ClipsTouchAt(index))
            RemoveTransition(index);
        clip->SetTrimOut(v);
        RefreshLength();
    }
    if (curve)
        clip->UpdateAudioTuning();
    return clip->GetTrimOut();
}

// Fits the clip's out point to the length it now reports. For a clip at 100–1100 whose expected
// length is 500, e is -500 and the new out point is 600.
void CNvProjTrack::OnClipSpeedChanged(CNvProjClip* clip)
{
    if (!clip || IsDetached() || clip->GetTrack() != this)
        return;
    const int64_t length = clip->ExpectedTimelineLength();
    const int64_t e = clip->GetInPoint() + length - clip->GetOutPoint();
    if (e == 0)
        return;
    // Later clips move by the same e as the out point, so clips that touched still touch.
    ShiftClips(clip->GetIndex() + 1, -1, 0, e);
    clip->SetOutPoint(clip->GetOutPoint() + e);
    RippleTimelineAt(clip->GetOutPoint(), e);
    RefreshLength();
}

// Slides the source window under the clip: both trims move by one amount, so the trim span and the
// timeline points stay as they are.
bool CNvProjTrack::OffsetClipTrim(CNvProjClip* clip, int64_t delta)
{
    if (!clip) {
        NvError() << "clip is null";
        return false;
    }
    if (IsDetached() || clip->GetTrack() != this)
        return false;
    Notify();
    const int64_t trimIn = clip->GetTrimIn();
    // Trims 300–800 with a delta of -500 stop at 0–500, which keeps the span.
    if (trimIn + delta < 0) {
        clip->SetTrimOut(clip->GetTrimOut() - trimIn);
        clip->SetTrimIn(0);
    } else {
        clip->SetTrimIn(trimIn + delta);
        clip->SetTrimOut(clip->GetTrimOut() + delta);
    }
    return true;
}
