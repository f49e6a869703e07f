/*
 * Walks a timeline's model from the top down and stops at the first broken rule, so the order of
 * the checks decides which text the caller gets. Each track is checked on its own first:
 * ownership, clips, in-point index, transitions, then stored length. The track lengths are then
 * folded into the expected main video length and duration, and last the effect and caption lists
 * are walked for ownership and clashing ids. Later checks lean on what earlier ones have proved,
 * so they can't be reordered freely.
 */
#include "engine/project/nv_timeline_consistency.h"

#include "engine/project/nv_proj_caption.h"
#include "engine/project/nv_proj_clip.h"
#include "engine/project/nv_proj_timeline.h"
#include "engine/project/nv_proj_track.h"
#include "engine/project/nv_proj_transition.h"

#include <algorithm>
#include <cmath>
#include <set>

namespace {

// How far a clip's length may lie from the length its trim span maps to. Each edit maps one end of
// the clip from the other with one rounding, so at a speed other than 1 the two can differ by what
// one file microsecond spans on the timeline, plus one; at speed 1 they are equal.
int64_t LengthTolerance(const CNvProjClip* clip)
{
    if (!clip->HasSpeedCurve() && clip->GetSpeed() == 1.0)
        return 0;
    // One file microsecond spans 1/speed on the timeline, so the slowest speed gives the widest
    // gap. With a curve, the smallest of the base, start, end and minimum speeds is taken.
    double slowest = clip->GetSpeed();
    if (clip->HasSpeedCurve())
        slowest = std::min({slowest, clip->GetStartSpeed(), clip->GetEndSpeed(), kNvMinClipSpeed});
    const int64_t length = clip->GetOutPoint() - clip->GetInPoint();
    // A curve gets one extra unit per started million of length, plus two: a clip 2,500,000 long
    // gets 3 + 2 = 5.
    const int64_t curveSlack = clip->HasSpeedCurve() ? int64_t(std::ceil(double(length) * 1e-6)) + 2 : 0;
    // Without a curve, speed 0.5 allows 2 + 1 = 3 and speed 2 allows 1 + 1 = 2.
    return int64_t(std::ceil(1.0 / slowest)) + 1 + curveSlack;
}

// Returns false so that a check can report and leave in one statement. A null error only drops the
// text.
bool Fail(CNvString* error, const QString& text)
{
    if (error)
        *error = text;
    return false;
}

// Checks one track against the timeline that should own it and the position it was fetched from.
// Clips go first, because the index, transition and length checks below rely on clip order and
// index fields being right.
bool CheckTrack(const CNvProjTimeline* timeline, const CNvProjTrack* track, int32_t position,
                CNvString* error)
{
    const QString name = QString("%1 track %2")
                             .arg(track->GetTrackType() == NV_TRACK_TYPE_VIDEO ? "video" : "audio")
                             .arg(position);
    if (track->IsDetached() || track->GetTimeline() != timeline)
        return Fail(error, name + ": detached or owned by another timeline");
    if (track->GetTrackIndex() != position)
        return Fail(error, name + QString(": index field %1").arg(track->GetTrackIndex()));
    const int32_t count = track->GetClipCount();
    // Starting at 0 and comparing with "less than" lets clips touch or leave gaps; only an overlap
    // fails.
    int64_t previousOut = 0;
    for (int32_t i = 0; i < count; ++i) {
        const CNvProjClip* clip = track->GetClipByIndex(i);
        const QString c = name + QString(" clip %1").arg(i);
        if (!clip || clip->IsDetached() || clip->GetTrack() != track)
            return Fail(error, c + ": detached or owned by another track");
        if (clip->GetIndex() != i)
            return Fail(error, c + QString(": index field %1").arg(clip->GetIndex()));
        const int64_t in = clip->GetInPoint();
        const int64_t out = clip->GetOutPoint();
        // An empty clip, with in equal to out, is rejected too, so in points strictly rise along
        // the track.
        if (in < 0 || in >= out)
            return Fail(error, c + QString(": in %1 out %2").arg(in).arg(out));
        if (in < previousOut)
            return Fail(
                error,
                c + QString(": starts at %1 before the previous clip's end %2").arg(in).arg(previousOut));
        previousOut = out;
        if (clip->GetTrimIn() < 0 || clip->GetTrimIn() >= clip->GetTrimOut())
            return Fail(
                error,
                c + QString(": trim in %1 trim out %2").arg(clip->GetTrimIn()).arg(clip->GetTrimOut()));
        const int64_t expected = clip->ExpectedTimelineLength();
        // Compares in both directions: at speed 0.5 a trim span of 1000 that maps to 2000 passes
        // with a length from 1997 to 2003.
        if (std::llabs((out - in) - expected) > LengthTolerance(clip))
            return Fail(error, c + QString(": length %1, trim span %2 maps to %3 at speed %4")
                                       .arg(out - in)
                                       .arg(clip->GetTrimOut() - clip->GetTrimIn())
                                       .arg(expected)
                                       .arg(clip->GetSpeed()));
        if (clip->GetClipType() !=
            (track->GetTrackType() == NV_TRACK_TYPE_VIDEO ? NV_CLIP_TYPE_VIDEO : NV_CLIP_TYPE_AUDIO))
            return Fail(error, c + ": clip kind does not match the track");
        // The static_cast below does no check of its own, so the clip type has to be tested first.
        if (clip->GetClipType() == NV_CLIP_TYPE_VIDEO) {
            const int32_t role = static_cast<const CNvProjVideoClip*>(clip)->GetThemeRole();
            // A title belongs at index 0 and a trailer at the last index; on a track with a single
            // clip either role passes.
            if (role == NV_THEME_ROLE_TITLE && i != 0)
                return Fail(error, c + ": theme title clip not first");
            if (role == NV_THEME_ROLE_TRAILER && i != count - 1)
                return Fail(error, c + ": theme trailer clip not last");
        }
        CNvString effects;
        // The clip's own text lacks the track, so the track name is put in front. The track's own
        // check further down passes its text on unchanged.
        if (!clip->CheckEffectLists(&effects))
            return Fail(error, name + ": " + effects);
    }
    // Equal counts catch missing or surplus entries, and the loop then checks that every key is
    // its clip's current in point and that the clip really sits on this track at its index.
    const auto& index = track->InPointIndex();
    if (int32_t(index.size()) != count)
        return Fail(error, name + QString(": %1 in-point entries for %2 clips").arg(index.size()).arg(count));
    for (const auto& entry : index) {
        const CNvProjClip* clip = entry.second;
        if (clip->GetInPoint() != entry.first || track->GetClipByIndex(clip->GetIndex()) != clip)
            return Fail(error, name + QString(": in-point entry %1 does not name its clip").arg(entry.first));
    }
    for (const auto& entry : track->Transitions()) {
        const CNvProjTransition* transition = entry.second.Get();
        // A transition is keyed by the index of the clip before the cut: with 3 clips the highest
        // usable cut is 1, between clips 1 and 2. This test must precede the lookup of clip cut +
        // 1 below.
        const int64_t cut = entry.first;
        const QString t = name + QString(" transition at cut %1").arg(cut);
        if (cut >= int64_t(count) - 1)
            return Fail(error, t + QString(": no clip after the cut (%1 clips)").arg(count));
        if (transition->IsDetached() || transition->GetTrack() != track)
            return Fail(error, t + ": detached or owned by another track");
        if (transition->GetSourceClipIndex() != cut)
            return Fail(error, t + QString(": source index %1").arg(transition->GetSourceClipIndex()));
        if (track->GetClipByIndex(int32_t(cut))->GetOutPoint() !=
            track->GetClipByIndex(int32_t(cut) + 1)->GetInPoint())
            return Fail(error, t + ": the clips do not touch");
        if (transition->GetTransitionType() != track->GetTrackType())
            return Fail(error, t + ": transition kind does not match the track");
    }
    // Clips are in order by now, so the last out point is the furthest one; an empty track must
    // report 0.
    const int64_t length = count ? track->GetClipByIndex(count - 1)->GetOutPoint() : 0;
    if (track->GetTrackLength() != length)
        return Fail(error,
                    name + QString(": length %1, last out %2").arg(track->GetTrackLength()).arg(length));
    CNvString effects;
    if (!track->CheckEffectLists(&effects))
        return Fail(error, effects);
    return true;
}

} // namespace

// Tracks must pass before their lengths are used, since the maxima are taken from the stored track
// lengths that CheckTrack has just compared with the clips.
bool NvCheckTimelineConsistency(const CNvProjTimeline* timeline, CNvString* error)
{
    if (!timeline)
        return Fail(error, "no timeline");
    if (timeline->IsDetached())
        return Fail(error, "timeline detached");
    int64_t longestVideo = 0;
    int64_t longestAudio = 0;
    for (int32_t i = 0; i < timeline->GetVideoTrackCount(); ++i) {
        const CNvProjVideoTrack* track = timeline->GetVideoTrackByIndex(i);
        if (!CheckTrack(timeline, track, i, error))
            return false;
        longestVideo = std::max(longestVideo, track->GetTrackLength());
    }
    for (int32_t i = 0; i < timeline->GetAudioTrackCount(); ++i) {
        const CNvProjAudioTrack* track = timeline->GetAudioTrackByIndex(i);
        if (!CheckTrack(timeline, track, i, error))
            return false;
        longestAudio = std::max(longestAudio, track->GetTrackLength());
    }
    int64_t duration = longestVideo;
    // Audio counts only with the flag or when there is no video. Video of 5 s and audio of 8 s
    // give 5 s without the flag and 8 s with it; audio alone gives 8 s.
    if ((timeline->GetCreationFlags() & NV_TIMELINE_FLAG_AUDIO_COUNTS_TOWARD_DURATION) || longestVideo == 0)
        duration = std::max(duration, longestAudio);
    if (timeline->GetMainVideoLength() != longestVideo)
        return Fail(error, QString("main video length %1, longest video track %2")
                               .arg(timeline->GetMainVideoLength())
                               .arg(longestVideo));
    if (timeline->GetDuration() != duration)
        return Fail(error, QString("duration %1, expected %2").arg(timeline->GetDuration()).arg(duration));

    // One set serves both loops, so a caption may not reuse a video effect's id either. Entries
    // without an instance have no id to compare and skip only that test.
    std::set<int64_t> ids;
    for (CNvProjTimelineVideoFx* fx = timeline->GetFirstTimelineVideoFx(); fx;
         fx = timeline->GetNextTimelineVideoFx(fx)) {
        if (fx->IsDetached() || fx->GetTimeline() != timeline)
            return Fail(error, "timeline video effect detached or owned elsewhere");
        if (fx->GetInstance() && !ids.insert(fx->GetInstance()->GetEffectId()).second)
            return Fail(error, "duplicate timeline effect id");
    }
    for (CNvProjTimelineCaption* caption = timeline->GetFirstTimelineCaption(); caption;
         caption = timeline->GetNextTimelineCaption(caption)) {
        if (caption->IsDetached() || caption->GetTimeline() != timeline)
            return Fail(error, "timeline caption detached or owned elsewhere");
        if (caption->GetInstance() && !ids.insert(caption->GetInstance()->GetEffectId()).second)
            return Fail(error, "duplicate timeline effect id");
    }
    return true;
}
