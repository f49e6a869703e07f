/*
 * Implements the clips of a timeline project: how clip time maps to file time, how speed and
 * volume are worked out, and how effects are attached and looked up. A speed change stores the new
 * speed or curve, has the track re-time the clip, then rebuilds the audio tuning effect from the
 * resulting lengths. Effects sit in separate audio, video, raw and theme lists, guarded by two
 * list mutexes, and are found again by effect id. Gains, fades and most picture settings are
 * guarded by m_clipLock. In the methods that notify the timeline, the notification comes before
 * the first write, after the request has passed its checks.
 */
#include "engine/project/nv_proj_clip.h"

#include "engine/effects/nv_effect_settings.h"
#include "engine/foundation/nv_centered_rect.h"
#include "engine/foundation/nv_keyframe_curve.h"
#include "engine/foundation/nv_log.h"
#include "engine/foundation/nv_result.h"
#include "engine/foundation/nv_rounding.h"
#include "engine/media/readers/nv_av_file_extra_info.h"
#include "engine/media/readers/nv_av_file_info.h"
#include "engine/project/nv_app_fx_desc.h"
#include "engine/project/nv_aspect_ratio.h"
#include "engine/project/nv_asset_package_manager.h"
#include "engine/project/nv_proj_context.h"
#include "engine/project/nv_proj_timeline.h"
#include "engine/project/nv_proj_track.h"
#include "engine/project/nv_proj_video_fx_package.h"
#include "engine/project/nv_video_clip_property_names.h"

#include <algorithm>
#include <cmath>
#include <set>

namespace {

// The mappings below do their arithmetic in double and come through here once, at the end, so a
// result carries a single rounding step rather than one for each factor.
int64_t Nearest(double x)
{
    return NvRoundSaturating<int64_t>(x);
}

// The in-out quadratic easing (Qt's InOutQuad), in single precision.
float EaseInOutQuad(float t)
{
    // Doubling t splits the curve at its midpoint. t = 0.25 becomes 0.5 and gives 0.125; t = 0.75
    // becomes 1.5, then 0.5 after the subtraction, and gives 0.875. Both branches meet at 0.5 when
    // t = 0.5.
    t *= 2.0f;
    if (t < 1.0f)
        return t * t / 2.0f;
    t -= 1.0f;
    return -0.5f * (t * (t - 2.0f) - 1.0f);
}

// Restores the rule that an effect's index equals its place in its list. It has to run after each
// insertion or erasure, since those shift the later elements; CheckEffectLists reports a list
// where the two differ.
template <typename T> void Renumber(std::vector<CNvComPtr<T>>* list)
{
    for (size_t i = 0; i < list->size(); ++i)
        (*list)[i]->SetIndex(int32_t(i));
}

} // namespace

// Time mappings.

int64_t SNvClipTimeMap::TimelineDurationBySpeed(int64_t fileLength) const
{
    // A file length of 600 at speed 2 takes 300 on the timeline. Speed 1.0 skips the trip through
    // double, so the length comes back exact whatever its size.
    return speed == 1.0 ? fileLength : Nearest(double(fileLength) / speed);
}

// Measures from the front of the clip. With inPoint 100, trimIn 1000 and speed 2, file position
// 1600 is 600 into the material, which plays in 300, so the result is 400.
int64_t SNvClipTimeMap::TimelinePosBySpeed(int64_t filePos) const
{
    if (speed == 1.0)
        return inPoint + (filePos - trimIn);
    return inPoint + Nearest(double(filePos - trimIn) / speed);
}

// Inverse of TimelinePosBySpeed, up to rounding: with the same numbers, timeline position 400 is
// 300 into the clip, covers 600 of the file and gives 1600. Positions outside the clip are
// extrapolated, not clamped.
int64_t SNvClipTimeMap::ClipPosBySpeed(int64_t timelinePos) const
{
    if (speed == 1.0)
        return trimIn + (timelinePos - inPoint);
    return trimIn + Nearest(double(timelinePos - inPoint) * speed);
}

// Measures back from the out point, so trimOut lands exactly on outPoint whatever the rounding
// does at the front. With outPoint 600, trimOut 2000 and speed 2, file position 1600 is 400 before
// the end and gives 600 - 200 = 400.
int64_t SNvClipTimeMap::TimelinePosBySpeedFromEnd(int64_t filePos) const
{
    return outPoint - TimelineDurationBySpeed(trimOut - filePos);
}

// The counterpart anchored at the end: outPoint maps exactly to trimOut. With outPoint 600,
// trimOut 2000 and speed 2, timeline position 400 gives 2000 - 400 = 1600.
int64_t SNvClipTimeMap::ClipPosBySpeedFromEnd(int64_t timelinePos) const
{
    if (speed == 1.0)
        return trimOut - (outPoint - timelinePos);
    return trimOut - Nearest(double(outPoint - timelinePos) * speed);
}

// Area divided by span is the curve's average speed, so the length is divided by that average. A
// span of 1000 with an area of 2000 averages 2, and a file length of 600 takes 300.
int64_t SNvClipTimeMap::TimelineDurationByCurve(int64_t fileLength) const
{
    // Written as a negated comparison so that NaN is caught along with zero and negative areas.
    // The length is then passed through as at speed 1, with no division.
    if (!(curveArea > 0))
        return fileLength;
    return Nearest(curveSpan * double(fileLength) / curveArea);
}

// Uses only the average speed of the curve, so the answer is exact at the anchored end and an
// approximation between the ends when the speed varies. GetTimelinePosByClipPos follows the
// curve's shape instead.
int64_t SNvClipTimeMap::TimelinePosByCurveAverage(bool fromEnd, int64_t filePos) const
{
    if (!(curveArea > 0))
        return fromEnd ? outPoint - (trimOut - filePos) : inPoint + (filePos - trimIn);
    if (fromEnd)
        return outPoint - Nearest(curveSpan * double(trimOut - filePos) / curveArea);
    return inPoint + Nearest(curveSpan * double(filePos - trimIn) / curveArea);
}

// Goes the other way, so the span is now the divisor and the one that is tested. As above, fromEnd
// chooses which end is matched without rounding.
int64_t SNvClipTimeMap::ClipPosByCurveAverage(bool fromEnd, int64_t timelinePos) const
{
    if (!(curveSpan > 0))
        return fromEnd ? trimOut - (outPoint - timelinePos) : trimIn + (timelinePos - inPoint);
    if (fromEnd)
        return trimOut - Nearest(curveArea * double(outPoint - timelinePos) / curveSpan);
    return trimIn + Nearest(curveArea * double(timelinePos - inPoint) / curveSpan);
}

// Refuses NaN, infinities, zero and negative speeds and leaves *speed untouched in that case, so a
// caller may use the output only after a true result. Other values are clamped to the project's
// limits rather than refused.
bool NvSanitizeClipSpeed(double requested, double* speed)
{
    if (!std::isfinite(requested) || requested <= 0.0)
        return false;
    *speed = std::min(std::max(requested, kNvProjMinClipSpeed), kNvProjMaxClipSpeed);
    return true;
}

// The clip.

CNvProjClip::CNvProjClip(CNvProjTrack* track, int32_t clipType, CNvProjContext* context, int32_t kind)
    : CNvProjObject(context, kind), m_track(track), m_clipType(clipType)
{
}

CNvProjClip::~CNvProjClip() = default;

// Null for a clip without a track, which includes a clip after Detach. Callers that go on to use
// the timeline have to test the result.
CNvProjTimeline* CNvProjClip::GetTimeline() const
{
    return m_track ? m_track->GetTimeline() : nullptr;
}

void CNvProjClip::NotifyChanged() const
{
    NotifyTimelineChanged(GetTimeline());
}

// Takes the clip out of use: each effect is closed or detached with the streaming context, and
// only then are the track link and the base object let go. The effects go first so that the clip
// still has its track while they are being detached.
void CNvProjClip::Detach(CNvStreamingContext* streamingContext)
{
    if (m_tuning) {
        m_tuning->Close(streamingContext);
        m_tuning.Reset();
    }
    // The lists are swapped into locals under their mutexes and worked through after the locks are
    // released. A lookup by effect id then no longer finds these effects, and no list mutex is
    // held during the calls into them.
    std::vector<CNvComPtr<CNvProjAudioFx>> audio;
    std::vector<CNvComPtr<CNvProjVideoFx>> video;
    std::vector<CNvComPtr<CNvProjVideoFx>> raw;
    std::vector<CNvComPtr<CNvAppFxInstance>> theme;
    CNvComPtr<CNvProjVideoFx> positioner;
    {
        std::lock_guard<std::mutex> lock(m_audioFxMutex);
        audio.swap(m_audioFx);
    }
    {
        std::lock_guard<std::mutex> lock(m_videoFxMutex);
        video.swap(m_videoFx);
        raw.swap(m_rawFx);
        theme.swap(m_themeFx);
        positioner = std::move(m_positioner);
    }
    for (const auto& fx : audio)
        fx->Detach(streamingContext);
    for (const auto& fx : video)
        fx->Detach(streamingContext);
    for (const auto& fx : raw)
        fx->Detach(streamingContext);
    for (const auto& instance : theme)
        instance->Close(streamingContext);
    if (positioner)
        positioner->Detach(streamingContext);
    // Cleared only after the effects are detached; from here on GetTimeline returns null.
    m_track = nullptr;
    CNvProjObject::Detach(streamingContext);
}

void CNvProjClip::SetInPoint(int64_t t)
{
    if (t != m_inPoint)
        m_inPoint = t;
}

void CNvProjClip::SetOutPoint(int64_t t)
{
    if (t != m_outPoint)
        m_outPoint = t;
}

// Sets the plain speed state without notifying the timeline, re-timing the clip or touching the
// tuning effect, and without checking the value. ChangeSpeed is the path that does those things.
void CNvProjClip::InitSpeed(double speed, bool keepAudioPitch)
{
    m_speed = m_startSpeed = m_endSpeed = speed;
    m_keepAudioPitch = keepAudioPitch;
}

// Takes a snapshot of the times and speed, so a series of conversions works from one consistent
// set of values even if the clip is changed in between.
SNvClipTimeMap CNvProjClip::TimeMap() const
{
    SNvClipTimeMap map;
    map.inPoint = m_inPoint;
    map.outPoint = m_outPoint;
    map.trimIn = m_trimIn;
    map.trimOut = m_trimOut;
    map.speed = m_speed;
    // The average speed of the curve is passed on as its two factors. When no computed curve
    // exists, both fields keep the map's defaults.
    if (m_speedCurve && m_speedCurve->IsComputed()) {
        map.curveSpan = m_speedCurve->X1() - m_speedCurve->X0();
        map.curveArea = m_speedCurve->TotalArea();
    }
    return map;
}

// Gives the timeline length that the trimmed material needs at the current speed, without changing
// the clip.
int64_t CNvProjClip::ExpectedTimelineLength() const
{
    const int64_t span = m_trimOut - m_trimIn;
    const int64_t length =
        HasSpeedCurve() ? GetTimelineDurationByCurve(span) : GetTimelineDurationBySpeed(span);
    // A clip is kept at least one unit long. A trim span of 1 at speed 4 would be 0.25, which
    // rounds to 0 and is raised to 1.
    return std::max<int64_t>(length, 1);
}

// File path.

bool CNvProjClip::ChangeFilePath(const CNvString& path)
{
    if (path == m_filePath)
        return true;
    if (IsDetached())
        return false;
    SNvAVFileInfo info{};
    // The new file is examined before anything is touched, so an unreadable file or one of the
    // wrong kind leaves the clip as it was and sends no notification.
    if (!GetProjContext()->GetAVFileInfo(path, &info)) {
        NvError() << "failed to get av file info: " << path;
        return false;
    }
    // An audio clip refuses still images and a video clip refuses files with audio only. An audio
    // clip does accept a video file.
    if ((m_clipType == NV_CLIP_TYPE_AUDIO && info.mediaKind == NV_MEDIA_KIND_IMAGE) ||
        (m_clipType == NV_CLIP_TYPE_VIDEO && info.mediaKind == NV_MEDIA_KIND_AUDIO)) {
        NvError() << "clip type is mismatched";
        return false;
    }
    NotifyChanged();
    // If the new file ends before the trim-in, the trim window slides to the start of the file and
    // keeps its length: trims 5 and 8 with a file of length 4 become 0 and 3. Images are left out
    // of this test.
    if (info.mediaKind != NV_MEDIA_KIND_IMAGE && info.duration < m_trimIn) {
        m_trimOut -= m_trimIn;
        m_trimIn = 0;
    }
    // Stored before the path, so that the path step below works with the kind of the new file when
    // it decides whether default image regions are needed.
    if (m_clipType == NV_CLIP_TYPE_VIDEO)
        SetSourceKind(info.mediaKind);
    SetFilePathWithInfo(path, info);
    return true;
}

// Trims and speed.

int64_t CNvProjClip::ChangeTrimInPoint(int64_t trimIn, bool ripple)
{
    // Trims are the track's business, as a change can affect the timing around the clip. Without a
    // track the current trim is returned unchanged, so callers can compare the result with what
    // they asked for.
    if (IsDetached() || !m_track)
        return m_trimIn;
    return m_track->ChangeClipTrimIn(this, trimIn, ripple);
}

int64_t CNvProjClip::ChangeTrimOutPoint(int64_t trimOut, bool ripple)
{
    if (IsDetached() || !m_track)
        return m_trimOut;
    return m_track->ChangeClipTrimOut(this, trimOut, ripple);
}

// Asks the track to offset the clip's trim by delta; false if the clip is detached or has no track
// to ask.
bool CNvProjClip::MoveTrimPoint(int64_t delta)
{
    if (IsDetached() || !m_track)
        return false;
    return m_track->OffsetClipTrim(this, delta);
}

bool CNvProjClip::ChangeSpeed(double speed, bool keepAudioPitch)
{
    if (IsDetached())
        return false;
    double s;
    if (!NvSanitizeClipSpeed(speed, &s)) {
        NvError() << "Invalid clip speed " << speed;
        return false;
    }
    // Compared after clamping, so asking for more than the limit on a clip already at the limit
    // counts as no change. The curve flag and the start and end speeds are tested too, because a
    // curve can average exactly the requested speed without being a constant speed.
    if (std::fabs(s - m_speed) < 1e-7 && keepAudioPitch == m_keepAudioPitch && !m_curveSpeed &&
        std::fabs(m_startSpeed - m_endSpeed) < 1e-7)
        return true;
    NotifyChanged();
    m_speed = m_startSpeed = m_endSpeed = s;
    m_keepAudioPitch = keepAudioPitch;
    m_curveSpeed = false;
    // The track goes first: UpdateAudioTuning compares the timeline length with the trimmed length
    // and needs the in and out points that belong to the new speed.
    if (m_track)
        m_track->OnClipSpeedChanged(this);
    UpdateAudioTuning();
    return true;
}

bool CNvProjClip::ChangeCurvesVariableSpeed(const CNvString& text, bool keepAudioPitch)
{
    if (IsDetached())
        return false;
    // Empty text switches an active curve off and puts the clip back to speed 1.0, not to a
    // constant speed it had before the curve. Without an active curve, empty text goes on to the
    // parser like other text.
    if (text.isEmpty() && m_curveSpeed) {
        NotifyChanged();
        if (m_speedCurve)
            m_speedCurve->Reset();
        m_curveSpeed = false;
        m_startSpeed = m_endSpeed = m_speed = 1.0;
        m_keepAudioPitch = keepAudioPitch;
        if (m_track)
            m_track->OnClipSpeedChanged(this);
        UpdateAudioTuning();
        return true;
    }
    CNvKeyframeCurveList* list = NvParseSpeedCurveText(text);
    if (!list)
        return false;
    if (!NvValidateSpeedCurve(list)) {
        CNvKeyframeCurveList::Destroy(list);
        return false;
    }
    // The heights of the first and last keys are read now, ahead of handing the list to the curve
    // object. They become the start and end speeds.
    SNvKeyframeCurveKeyData first{};
    SNvKeyframeCurveKeyData last{};
    CNvKeyframeCurveList::GetKeyData(list, CNvKeyframeCurveList::First(list), &first);
    CNvKeyframeCurveList::GetKeyData(list, CNvKeyframeCurveList::Last(list), &last);
    auto curve = std::make_unique<CNvClipSpeedCurve>();
    // The area stands for the amount of file material played, and later code divides by it. A
    // curve whose area is zero, negative or NaN is therefore turned down while the clip is still
    // unchanged.
    if (!curve->ComputeSegmentAreas(list) || !(curve->TotalArea() > 0))
        return false;
    NotifyChanged();
    // The average speed first, so that the track re-times the clip under the new curve.
    m_speedCurve = std::move(curve);
    m_curveSpeed = true;
    m_keepAudioPitch = keepAudioPitch;
    m_startSpeed = first.y;
    m_endSpeed = last.y;
    // The mean height of the curve: an area of 20 over x from 0 to 10 gives an average speed of 2.
    m_speed = m_speedCurve->TotalArea() / (m_speedCurve->X1() - m_speedCurve->X0());
    if (m_track)
        m_track->OnClipSpeedChanged(this);
    UpdateAudioTuning();
    return true;
}

// Empty when the clip runs at a constant speed, even if a curve object is still held.
CNvString CNvProjClip::GetCurvesVariableSpeedString() const
{
    if (!m_curveSpeed || !m_speedCurve)
        return CNvString();
    return m_speedCurve->ToText();
}

// Installs a ready-made curve and updates only this clip's speeds and tuning. Unlike
// ChangeCurvesVariableSpeed it sends no notification, does not ask the track to re-time the clip
// and keeps the current pitch setting, so the in and out points are up to the caller.
bool CNvProjClip::SetSpeedCurve(CNvKeyframeCurveList* list)
{
    if (!list)
        return false;
    SNvKeyframeCurveKeyData first{};
    SNvKeyframeCurveKeyData last{};
    // Start and end speeds need two separate keys, and a list with fewer is refused. The count is
    // tested before First and Last are used.
    const bool keys = CNvKeyframeCurveList::GetKeyCount(list) >= 2;
    if (keys) {
        CNvKeyframeCurveList::GetKeyData(list, CNvKeyframeCurveList::First(list), &first);
        CNvKeyframeCurveList::GetKeyData(list, CNvKeyframeCurveList::Last(list), &last);
    }
    auto curve = std::make_unique<CNvClipSpeedCurve>();
    if (!keys || !curve->ComputeSegmentAreas(list) || !(curve->TotalArea() > 0))
        return false;
    m_speedCurve = std::move(curve);
    m_curveSpeed = true;
    m_startSpeed = first.y;
    m_endSpeed = last.y;
    // Works on the curve stored just above, so the assignment to m_speedCurve has to come first.
    m_speed = GetCurveAverageSpeed();
    UpdateAudioTuning();
    return true;
}

// Returns -1, which is no valid speed, when there is no computed curve. Otherwise it is the area
// divided by the width of the curve.
double CNvProjClip::GetCurveAverageSpeed()
{
    if (!m_speedCurve || !m_speedCurve->IsComputed()) {
        NvError() << "CurvesInfo is empty !";
        return -1;
    }
    return m_speedCurve->TotalArea() / (m_speedCurve->X1() - m_speedCurve->X0());
}

// Cuts the tail of the clip at t: the file position under t becomes the trim-out and t the out
// point. At or beyond either end the matching trim is taken directly; in between, the curve
// decides. A file position outside the current trims is refused before anything is changed.
bool CNvProjClip::TruncateAtTimelinePos(int64_t t)
{
    int64_t c;
    if (t >= m_outPoint)
        c = m_trimOut;
    else if (t <= m_inPoint)
        c = m_trimIn;
    else
        c = GetClipPosByTimelinePosCurvesVariableSpeed(t);
    if (c < m_trimIn || c > m_trimOut)
        return false;
    NotifyChanged();
    m_trimOut = c;
    SetOutPoint(t);
    return true;
}

// Follows the curve from a timeline position to a file position. e is the amount of file material
// between the trim-in and the wanted position; it goes negative for a position before the clip.
// Without a computed curve an error is logged and 0 returned.
int64_t CNvProjClip::GetClipPosByTimelinePosCurvesVariableSpeed(int64_t t)
{
    if (!m_speedCurve || !m_speedCurve->IsComputed()) {
        NvError() << "CurvesInfo is empty !";
        return 0;
    }
    double e;
    if (t > m_outPoint) {
        // Past the out point the clip is imagined to run on at its end speed. With a trimmed
        // length of 200 and an end speed of 2, a position 10 past the end gives e = 220.
        e = double(t - m_outPoint) * m_endSpeed + double(m_trimOut - m_trimIn);
    } else if (t < m_inPoint) {
        // Before the in point the difference is negative, so the result lies ahead of the trim-in
        // by that distance at the start speed.
        e = double(t - m_inPoint) * m_startSpeed;
    } else {
        const double x0 = m_speedCurve->X0();
        const double x1 = m_speedCurve->X1();
        // k is the number of curve units per timeline unit. It is 0 for a clip of no length, which
        // the next test turns into the trim-in instead of a division by zero.
        const double k = m_outPoint > m_inPoint ? (x1 - x0) / double(m_outPoint - m_inPoint) : 0.0;
        if (!(k > 0))
            return m_trimIn;
        // The position is moved onto the curve's x axis, and the area up to it, divided by k, is
        // the material played so far. For a clip from 0 to 100 and a curve of constant height 2
        // over 0 to 10, k is 0.1; t = 50 gives x = 5, area 10 and e = 100.
        const double x = std::min(std::max(double(t - m_inPoint) * k + x0, x0), x1);
        e = m_speedCurve->AreaAt(x) / k;
        // Keeps rounding, or a clip length that does not quite fit the curve, from pushing the
        // result outside the trims.
        e = std::max(0.0, std::min(e, double(m_trimOut - m_trimIn)));
    }
    return m_trimIn + Nearest(e);
}

// Pins positions at or outside the clip's ends to the trims, where the function above would
// extrapolate. The ends are then exact too, free of curve arithmetic.
int64_t CNvProjClip::GetClipPosByTimelinePos(int64_t t)
{
    if (t >= m_outPoint)
        return m_trimOut;
    if (t <= m_inPoint)
        return m_trimIn;
    return GetClipPosByTimelinePosCurvesVariableSpeed(t);
}

// The reverse direction: it looks for the point on the curve where the area under it matches the
// file material played up to p. The ends are answered from the in and out points directly, so they
// stay exact.
int64_t CNvProjClip::GetTimelinePosByClipPos(int64_t p)
{
    if (!m_speedCurve || !m_speedCurve->IsComputed()) {
        NvError() << "CurvesInfo is empty !";
        return 0;
    }
    if (p >= m_trimOut)
        return m_outPoint;
    if (p <= m_trimIn)
        return m_inPoint;
    const double area = m_speedCurve->TotalArea();
    if (!(area > 0))
        return m_inPoint;
    // u is the file length that one unit of area stands for. With a trimmed length of 200 and an
    // area of 20, u is 10; a p 100 past the trim-in needs area 10, which a constant height of 2
    // starting at x = 0 reaches at x = 5, so the result is 50 past the in point.
    const double u = double(m_trimOut - m_trimIn) / area;
    return m_inPoint + Nearest(m_speedCurve->PositionForArea(double(p - m_trimIn) / u) * u);
}

// Creates, updates or drops the clip's own tuning effect to match the current speed state. It
// reads the in and out points, trims, speed and pitch flag, so it has to be called after those are
// final.
void CNvProjClip::UpdateAudioTuning()
{
    if (!m_curveSpeed) {
        // At a constant speed the effect is needed only to hold the pitch while the duration
        // differs from the material. If pitch is not kept, or both lengths are equal, there is
        // nothing to correct.
        if (!m_keepAudioPitch || m_outPoint - m_inPoint == m_trimOut - m_trimIn) {
            // The engine may still hold the instance's effect: close it before letting it go.
            if (m_tuning) {
                m_tuning->Close(GetTimeline() ? GetTimeline()->GetStreamingContext() : nullptr);
                m_tuning.Reset();
            }
            return;
        }
    }
    // An existing instance is reused and keeps its effect id. A new one gets its id at once,
    // because lookups go by id. If it cannot be created, the clip simply carries on without
    // tuning.
    if (!m_tuning) {
        if (IsDetached())
            return;
        m_tuning = CNvComPtr<CNvAppFxInstance>::Adopt(
            GetProjContext()->CreateAudioAppFxInstance("Audio Basic Tuning"));
        if (!m_tuning)
            return;
        m_tuning->SetEffectId(TakeNextFxId());
    }
    if (!m_curveSpeed) {
        // Key frames left from an earlier curve without pitch keeping would otherwise go on
        // changing the rate.
        m_tuning->RemoveAllKeyFrames("Rate Delta");
        // The parameter is a percentage away from normal speed: 1.5 gives 50 and 0.5 gives -50.
        m_tuning->SetParamFloat("Tempo Delta", double(float(m_speed - 1.0) * 100.0f));
        return;
    }
    // Both curves are cleared before one is written, since the pitch setting may have changed and
    // the key frames of the other parameter would still apply.
    m_tuning->RemoveAllKeyFrames("Rate Delta");
    m_tuning->RemoveAllKeyFrames("Tempo Delta");
    CNvMap<int64_t, SNvFxParamVal> keys;
    BuildSpeedKeyframes(&keys);
    // Tempo changes the speed and leaves the pitch alone, while rate moves both together, so the
    // pitch flag selects which parameter receives the curve.
    m_tuning->SetKeyFrameCurve(m_keepAudioPitch ? "Tempo Delta" : "Rate Delta", keys);
}

// Samples the speed curve into key frames whose times count from the start of the clip. The map
// stays as it was if there is no computed curve, no clip length or no usable ramp.
void CNvProjClip::BuildSpeedKeyframes(CNvMap<int64_t, SNvFxParamVal>* keys)
{
    if (!m_speedCurve || !m_speedCurve->IsComputed())
        return;
    const int64_t d = m_outPoint - m_inPoint;
    if (d <= 0)
        return;
    CNvMap<double, double> ramp;
    if (!m_speedCurve->BuildRampMap(&ramp, (m_speedCurve->X1() - m_speedCurve->X0()) / double(d)) ||
        ramp.size() < 2)
        return;
    const double f = ramp.firstKey();
    const double c = ramp.lastKey();
    if (!(c > f))
        return;
    for (auto it = ramp.constBegin(); it != ramp.constEnd(); ++it) {
        // Stretches the ramp over the clip: a ramp from 0 to 10 on a clip of length 1000 puts the
        // point at 2.5 at time 250. The minimum keeps rounding from placing a key behind the end
        // of the clip.
        const int64_t time = std::min(Nearest(double(d) / (c - f) * it.key()), d);
        // Ramp points that lie close together can round to the same time. The first one is kept,
        // and the map holds one value per time.
        if (keys->contains(time))
            continue;
        // The same percentage scale as for a constant speed: a ramp value of 1.5 is stored as 50.
        keys->insert(time, SNvFxParamVal::Float(double(float(it.value() - 1.0) * 100.0f)));
    }
}

int32_t CNvProjClip::GetAudioStreamCount()
{
    SNvAVFileInfo info{};
    if (IsDetached() || !GetAVFileInfo(&info))
        return 0;
    return info.audioStreamCount;
}

// Gains and fades.

bool CNvProjClip::SetVolumeGain(float left, float right)
{
    // Both values are checked before either is stored, so one bad channel leaves the pair
    // unchanged. Finite negative gains become 0; there is no upper limit here.
    if (!std::isfinite(left) || !std::isfinite(right)) {
        NvError() << "Invalid volume gain";
        return false;
    }
    std::unique_lock<std::shared_mutex> lock(m_clipLock);
    m_leftGain = std::max(left, 0.0f);
    m_rightGain = std::max(right, 0.0f);
    return true;
}

void CNvProjClip::GetVolumeGain(float* left, float* right) const
{
    // One lock covers both reads, so the two channels belong to the same SetVolumeGain call.
    // Either pointer may be null.
    std::shared_lock<std::shared_mutex> lock(m_clipLock);
    if (left)
        *left = m_leftGain;
    if (right)
        *right = m_rightGain;
}

void CNvProjClip::SetAudioFadeInDuration(int64_t duration)
{
    std::unique_lock<std::shared_mutex> lock(m_clipLock);
    // Negative durations become 0, which GetVolume takes as no fade.
    m_fadeIn = std::max<int64_t>(duration, 0);
}

void CNvProjClip::SetAudioFadeOutDuration(int64_t duration)
{
    std::unique_lock<std::shared_mutex> lock(m_clipLock);
    m_fadeOut = std::max<int64_t>(duration, 0);
}

int64_t CNvProjClip::GetAudioFadeInDuration() const
{
    std::shared_lock<std::shared_mutex> lock(m_clipLock);
    return m_fadeIn;
}

int64_t CNvProjClip::GetAudioFadeOutDuration() const
{
    std::shared_lock<std::shared_mutex> lock(m_clipLock);
    return m_fadeOut;
}

// Multiplies the track gain, the clip gain, the timeline's end fade and the clip's own fade at
// timeline position t. Either output may be null.
void CNvProjClip::GetVolume(float* left, float* right, int64_t t)
{
    CNvProjTimeline* timeline = GetTimeline();
    const float end = timeline ? timeline->GetEndFadeFactor(t) : 1.0f;
    int64_t fi;
    int64_t fo;
    {
        // The fade lengths are copied and the lock is dropped, so that it is not held during the
        // later call into the track.
        std::shared_lock<std::shared_mutex> lock(m_clipLock);
        fi = m_fadeIn;
        fo = m_fadeOut;
    }
    float g = 1.0f;
    bool inFadeIn = false;
    if (fi > 0) {
        // The fade-in ends at the out point at the latest, so it is compressed on a short clip
        // rather than cut off: on a clip from 0 to 100, a fade of 150 already reaches full gain at
        // 100.
        const int64_t e = std::min(m_inPoint + fi, m_outPoint);
        if (m_inPoint <= t && t < e && e > m_inPoint) {
            g = std::min(std::max(EaseInOutQuad(float(double(t - m_inPoint) / double(e - m_inPoint))), 0.0f),
                         1.0f);
            inFadeIn = true;
        }
    }
    // The fade-in has priority: where the two overlap, only the fade-in shapes the gain and the
    // fade-out takes over once it is finished.
    if (!inFadeIn && fo > 0) {
        // The start is held at 0 but not at the in point. A clip from 500 to 1000 with a fade-out
        // of 800 starts fading at 200, so it is already partly faded where it begins. In a clip
        // ending at 1000 with a fade of 200, t = 900 is halfway and gives 0.5.
        const int64_t s = std::max<int64_t>(m_outPoint - fo, 0);
        if (s < t && t <= m_outPoint)
            g = 1.0f -
                std::min(std::max(EaseInOutQuad(float(double(t - s) / double(m_outPoint - s))), 0.0f), 1.0f);
    }
    float trackLeft = 1.0f;
    float trackRight = 1.0f;
    if (CNvProjTrack* track = m_track)
        track->GetVolumeGain(&trackLeft, &trackRight);
    std::shared_lock<std::shared_mutex> lock(m_clipLock);
    if (left)
        *left = trackLeft * m_leftGain * end * g;
    if (right)
        *right = trackRight * m_rightGain * end * g;
}

// Audio effects.

bool CNvProjClip::AppendAudioFx(const CNvString& name, CNvProjAudioFx** fx)
{
    return InsertAudioFx(name, int32_t(m_audioFx.size()), fx);
}

bool CNvProjClip::InsertAudioFx(const CNvString& name, int32_t index, CNvProjAudioFx** fx)
{
    // Cleared first, so a caller sees null after a failure of any kind.
    if (fx)
        *fx = nullptr;
    if (IsDetached() || name.isEmpty())
        return false;
    CNvComPtr<CNvAppFxInstance> instance =
        CNvComPtr<CNvAppFxInstance>::Adopt(CreateAudioAppFxInstance(name.toUtf8().constData()));
    if (!instance)
        return false;
    CNvComPtr<CNvProjAudioFx> made =
        CNvComPtr<CNvProjAudioFx>::Adopt(new CNvProjAudioFx(this, instance.Get(), GetProjContext()));
    // Audio effects go in with inPoint 0 and length -1, which makes them open-ended.
    if (!InsertFxObject(made.Get(), index, false, false, 0, -1))
        return false;
    // Hands the local reference to the caller, who has to release it; the list holds its own. If
    // no output was asked for, the local reference ends with the function.
    if (fx)
        *fx = made.Detach();
    return true;
}

bool CNvProjClip::RemoveAudioFx(int32_t index)
{
    return RemoveFxAt(index, false, false);
}

CNvProjAudioFx* CNvProjClip::GetAudioFxByIndex(int32_t index) const
{
    return uint32_t(index) < uint32_t(m_audioFx.size()) ? m_audioFx[size_t(index)].Get() : nullptr;
}

// Common entry for the audio, video and raw lists. With both flags false the object must be a
// CNvProjAudioFx, otherwise a CNvProjVideoFx, because it is cast without a check. raw wins over
// videoList. A length of -1 means open-ended and is stored as an out point of -1; a length of 0 is
// refused.
bool CNvProjClip::InsertFxObject(CNvProjClipFilter* fx, int32_t index, bool raw, bool videoList,
                                 int64_t inPoint, int64_t length)
{
    if (!fx || inPoint < 0 || !(length > 0 || length == -1))
        return false;
    CNvAppFxInstance* instance = fx->GetInstance();
    // The timeline is notified for effects on audio clips and for those that bring auxiliary
    // files; other insertions go in without notification. This happens before the list mutex is
    // taken.
    if (m_clipType == NV_CLIP_TYPE_AUDIO || (instance && instance->GetAuxiliaryFileCount() > 0))
        NotifyChanged();
    const int64_t outPoint = length == -1 ? -1 : inPoint + length;
    auto place = [&](auto* list) {
        using Ptr = typename std::remove_reference_t<decltype(*list)>::value_type;
        // The cast turns a negative index into a huge one, so -1 and indexes past the end both
        // append.
        const size_t at = std::min<size_t>(uint32_t(index), list->size());
        fx->SetRange(inPoint, outPoint);
        // Range and id are set before the object enters the list, still under the mutex, so a
        // lookup by id from another thread cannot meet a half-prepared effect.
        if (instance)
            instance->SetEffectId(TakeNextFxId());
        using Object = std::remove_pointer_t<decltype(std::declval<Ptr>().Get())>;
        list->insert(list->begin() + std::ptrdiff_t(at), Ptr(static_cast<Object*>(fx)));
        Renumber(list);
    };
    if (!raw && !videoList) {
        std::lock_guard<std::mutex> lock(m_audioFxMutex);
        place(&m_audioFx);
    } else {
        std::lock_guard<std::mutex> lock(m_videoFxMutex);
        place(raw ? &m_rawFx : &m_videoFx);
    }
    return true;
}

// Works in two passes, one to check and one to erase, so that the notification between them runs
// without the mutex and only for a valid index. The index remains good for the second pass because
// the lists are written from a single thread.
bool CNvProjClip::RemoveFxAt(int32_t index, bool raw, bool videoList)
{
    if (!m_track || IsDetached())
        return false;
    CNvComPtr<CNvProjClipFilter> removed;
    auto take = [&](auto* list) {
        // The unsigned comparison rejects negative indexes together with those past the end.
        if (uint32_t(index) >= uint32_t(list->size()))
            return false;
        // Holds a reference of its own, which keeps the effect alive after it is erased so that it
        // can be detached below.
        removed = CNvComPtr<CNvProjClipFilter>((*list)[size_t(index)].Get());
        return true;
    };
    {
        // The checks first, without changing anything.
        std::lock_guard<std::mutex> lock(raw || videoList ? m_videoFxMutex : m_audioFxMutex);
        if (!(raw ? take(&m_rawFx) : videoList ? take(&m_videoFx) : take(&m_audioFx)))
            return false;
    }
    CNvAppFxInstance* instance = removed->GetInstance();
    if (m_clipType == NV_CLIP_TYPE_AUDIO || (instance && instance->GetAuxiliaryFileCount() > 0))
        NotifyChanged();
    auto erase = [&](auto* list) {
        list->erase(list->begin() + index);
        Renumber(list);
    };
    {
        std::lock_guard<std::mutex> lock(raw || videoList ? m_videoFxMutex : m_audioFxMutex);
        if (raw)
            erase(&m_rawFx);
        else if (videoList)
            erase(&m_videoFx);
        else
            erase(&m_audioFx);
    }
    // Out of the list now: no engine thread finds it any more.
    CNvProjTimeline* timeline = GetTimeline();
    // Done after the mutex is released, so the call into the effect cannot block a thread that is
    // searching the lists.
    removed->Detach(timeline ? timeline->GetStreamingContext() : nullptr);
    return true;
}

// A consistency check that changes nothing: each listed effect must have the index of its place,
// be attached to this clip and carry an effect id that occurs nowhere else on the clip. It stops
// at the first problem and describes it in *error, which must not be null.
bool CNvProjClip::CheckEffectLists(CNvString* error) const
{
    // One set serves all the lists, so an id shared by an audio and a video effect is found as
    // well.
    std::set<int64_t> ids;
    auto idOf = [&](CNvAppFxInstance* instance, const char* what) {
        // An effect without an instance has no id to compare and passes this part.
        if (!instance)
            return true;
        if (!ids.insert(instance->GetEffectId()).second) {
            *error = QString("clip %1: duplicate effect id %2 (%3)")
                         .arg(m_index)
                         .arg(instance->GetEffectId())
                         .arg(what);
            return false;
        }
        return true;
    };
    auto walk = [&](const auto& list, const char* what) {
        for (size_t i = 0; i < list.size(); ++i) {
            const auto& fx = list[i];
            if (fx->GetIndex() != int32_t(i)) {
                *error = QString("clip %1: %2 effect %3 has index %4")
                             .arg(m_index)
                             .arg(what)
                             .arg(i)
                             .arg(fx->GetIndex());
                return false;
            }
            if (fx->IsDetached() || fx->GetClip() != this) {
                *error = QString("clip %1: %2 effect %3 is detached or owned elsewhere")
                             .arg(m_index)
                             .arg(what)
                             .arg(i);
                return false;
            }
            if (!idOf(fx->GetInstance(), what))
                return false;
        }
        return true;
    };
    {
        // The block ends before the video mutex is taken, so the two list mutexes are not held
        // together and no locking order between them is needed.
        std::lock_guard<std::mutex> lock(m_audioFxMutex);
        if (m_tuning && !idOf(m_tuning.Get(), "tuning"))
            return false;
        if (!walk(m_audioFx, "audio"))
            return false;
    }
    std::lock_guard<std::mutex> lock(m_videoFxMutex);
    if (!walk(m_videoFx, "video") || !walk(m_rawFx, "raw"))
        return false;
    for (const auto& instance : m_themeFx) {
        if (!idOf(instance.Get(), "theme"))
            return false;
    }
    if (m_positioner && !idOf(m_positioner->GetInstance(), "positioner"))
        return false;
    return true;
}

// SNvClipCallback.

bool CNvProjClip::GetAVFileInfo(SNvAVFileInfo* info)
{
    if (!info || IsDetached())
        return false;
    return GetProjContext()->GetAVFileInfo(m_filePath, info);
}

// Returns 0 for audio clips, detached clips and files whose interval could not be found.
uint32_t CNvProjClip::GetVideoFileKeyframeInterval()
{
    if (m_clipType != NV_CLIP_TYPE_VIDEO || IsDetached())
        return 0;
    INvAVFileExtraInfo* raw = nullptr;
    if (!GetProjContext()->DetectVideoFileKeyframeInterval(m_filePath, false, &raw) || !raw)
        return 0;
    // Adopts the reference received from the context, so it is released on return.
    CNvComPtr<INvAVFileExtraInfo> extra = CNvComPtr<INvAVFileExtraInfo>::Adopt(raw);
    return uint32_t(extra->GetKeyframeInterval());
}

bool CNvProjClip::DetectVideoFileKeyframeInterval(uint8_t flags, INvAVFileExtraInfo** info)
{
    if (m_clipType != NV_CLIP_TYPE_VIDEO || IsDetached())
        return false;
    return GetProjContext()->DetectVideoFileKeyframeInterval(m_filePath, flags != 0, info);
}

// Appends to ids without clearing it. On the audio side the tuning effect comes before the list;
// on the video side the order is raw, video, theme. The positioner is not included, as
// GetPositionerFxId reports it separately.
void CNvProjClip::GetFxIds(CNvVector<int64_t>* ids, bool videoSide)
{
    if (!ids)
        return;
    if (!videoSide) {
        std::lock_guard<std::mutex> lock(m_audioFxMutex);
        if (m_tuning)
            ids->append(m_tuning->GetEffectId());
        for (const auto& fx : m_audioFx)
            ids->append(fx->GetInstance()->GetEffectId());
        return;
    }
    if (m_clipType != NV_CLIP_TYPE_VIDEO)
        return;
    std::lock_guard<std::mutex> lock(m_videoFxMutex);
    for (const auto& fx : m_rawFx)
        ids->append(fx->GetInstance()->GetEffectId());
    for (const auto& fx : m_videoFx)
        ids->append(fx->GetInstance()->GetEffectId());
    for (const auto& instance : m_themeFx)
        ids->append(instance->GetEffectId());
}

// Finds an effect by id and fills in what is needed to run it. The search is done under the list
// mutex, but the rest works on a reference of its own after the lock is released, so creating the
// effect does not hold up the list.
bool CNvProjClip::GetFxDescription(int64_t id, SNvClipFxDescription* description, bool videoSide)
{
    if (!description)
        return false;
    CNvComPtr<CNvAppFxInstance> instance;
    bool ranged = false;
    bool raw = false;
    int64_t inPoint = 0;
    int64_t outPoint = -1;
    // Copies what is needed out of the list while the mutex is held, as the list element must not
    // be used afterwards.
    auto findIn = [&](const auto& list, bool isRaw, bool withRange) {
        for (const auto& fx : list) {
            if (fx->GetInstance() && fx->GetInstance()->GetEffectId() == id) {
                instance = CNvComPtr<CNvAppFxInstance>(fx->GetInstance());
                raw = isRaw;
                ranged = withRange;
                inPoint = fx->GetInPoint();
                outPoint = fx->GetOutPoint();
                return true;
            }
        }
        return false;
    };
    if (videoSide) {
        if (m_clipType != NV_CLIP_TYPE_VIDEO)
            return false;
        std::lock_guard<std::mutex> lock(m_videoFxMutex);
        // Searches raw, then video, then theme effects and finally the positioner. Only the first
        // two have a range; for the others the range in the description is left as the caller set
        // it.
        if (!findIn(m_rawFx, true, true) && !findIn(m_videoFx, false, true)) {
            for (const auto& theme : m_themeFx) {
                if (theme->GetEffectId() == id) {
                    instance = theme;
                    break;
                }
            }
            if (!instance && m_positioner && m_positioner->GetInstance() &&
                m_positioner->GetInstance()->GetEffectId() == id)
                instance = CNvComPtr<CNvAppFxInstance>(m_positioner->GetInstance());
        }
    } else {
        std::lock_guard<std::mutex> lock(m_audioFxMutex);
        if (m_tuning && m_tuning->GetEffectId() == id)
            instance = m_tuning;
        else
            findIn(m_audioFx, false, false);
    }
    if (!instance || !instance->GetDesc())
        return false;

    CNvAppFxDesc* desc = instance->GetDesc();
    INvEffectDescriptor* engineDescriptor = nullptr;
    if (!desc->GetEffectDescriptor(&engineDescriptor) || !engineDescriptor)
        return false;
    // The reference obtained from GetEffectDescriptor passes to the description.
    description->descriptor = CNvComPtr<INvEffectDescriptor>::Adopt(engineDescriptor);
    CNvByteArray name;
    desc->GetEffectName(&name);
    description->effectName = CNvString::fromUtf8(name);
    if (name == "set alpha")
        description->clipTrimUsed = instance->GetParamBool("Clip Trim Used");
    SNvEffectInfo info;
    if (NV_SUCCEEDED(engineDescriptor->GetEffectInfo(&info))) {
        // Flag 4 names an effect that makes video, 2 one that makes audio.
        const uint32_t needed = videoSide ? 4u : 2u;
        if (info.flags & needed) {
            INvEffectContext* effect = nullptr;
            instance->GetEffectInstance(&effect, true);
            // If the effect is of the wanted kind but cannot be made, the whole request fails. If
            // it is of another kind, the description is still returned, just without an effect
            // object.
            if (!effect)
                return false;
            description->effect = CNvComPtr<INvEffectContext>::Adopt(effect);
        }
    }
    if (ranged) {
        description->inPoint = inPoint;
        description->outPoint = outPoint;
    }
    description->instance = instance;
    description->reservedFlag = 0;
    description->raw = raw;
    // Paths are added to what the list already holds, so each request should start with a fresh
    // description.
    for (int32_t i = 0; i < instance->GetAuxiliaryFileCount(); ++i)
        description->auxiliaryFiles.push_back(instance->GetAuxiliaryFilePath(i));
    return true;
}

// Writes the parameters of the effect with this id into settings. In contrast to GetFxDescription
// the list mutex is held throughout, so the effect cannot be removed while it is being read.
bool CNvProjClip::FillFxSettings(int64_t id, INvEffectSettings* settings, bool videoSide)
{
    if (!settings)
        return false;
    if (videoSide) {
        if (m_clipType != NV_CLIP_TYPE_VIDEO)
            return false;
        std::lock_guard<std::mutex> lock(m_videoFxMutex);
        for (const auto* list : {&m_rawFx, &m_videoFx}) {
            for (const auto& fx : *list) {
                if (fx->GetInstance() && fx->GetInstance()->GetEffectId() == id) {
                    // The description for the output's aspect ratio has to be selected before the
                    // settings are filled in. InsertPackagedFx stores one per ratio for this
                    // purpose.
                    fx->SelectAspectDescription(NvAspectRatioFlagToIndex(settings->GetAspectCode()));
                    fx->GetInstance()->FillEffectSettings(settings);
                    return true;
                }
            }
        }
        for (const auto& theme : m_themeFx) {
            if (theme->GetEffectId() == id) {
                theme->FillEffectSettings(settings);
                return true;
            }
        }
        if (m_positioner && m_positioner->GetInstance() && m_positioner->GetInstance()->GetEffectId() == id) {
            m_positioner->GetInstance()->FillEffectSettings(settings);
            return true;
        }
        return false;
    }
    std::lock_guard<std::mutex> lock(m_audioFxMutex);
    if (m_tuning && m_tuning->GetEffectId() == id) {
        m_tuning->FillEffectSettings(settings);
        return true;
    }
    for (const auto& fx : m_audioFx) {
        if (fx->GetInstance() && fx->GetInstance()->GetEffectId() == id) {
            fx->GetInstance()->FillEffectSettings(settings);
            return true;
        }
    }
    return false;
}

// The base versions of the image queries are for clips without a picture. Several log an error,
// since only a video clip showing a still image should be asked; CNvProjVideoClip has its own
// versions.
int32_t CNvProjClip::GetImageMotionMode()
{
    NvError() << "Shouldn't reach here!";
    return 0;
}

bool CNvProjClip::IsImageMotionDisabled()
{
    NvError() << "Shouldn't reach here!";
    return false;
}

void CNvProjClip::GetImageMotionROI(CNvRectF*, CNvRectF*) {}

void CNvProjClip::GetImageSourceRect(CNvRectF*)
{
    NvError() << "Shouldn't reach here!";
}

int32_t CNvProjClip::GetExtraVideoRotation()
{
    return 0;
}

bool CNvProjClip::IsImageMotionROIRotated()
{
    return true;
}

bool CNvProjClip::GetPanAndScan(float*, float*)
{
    NvError() << "Shouldn't reach here!";
    return false;
}

int32_t CNvProjClip::GetSourceBackground(float*)
{
    NvError() << "Shouldn't reach here!";
    return 0;
}

// Without a positioner the id is -1 and the result false, so a caller may rely on either.
bool CNvProjClip::GetPositionerFxId(int64_t* id)
{
    if (id)
        *id = -1;
    return false;
}

CNvVariant CNvProjClip::VideoProperty(const CNvString&) const
{
    return CNvVariant();
}

// Answers the curve flag for clips of both types and passes other names to VideoProperty, which
// gives an empty variant in the base class. The value is returned and, if out is set, stored there
// as well.
CNvVariant CNvProjClip::GetProperty(CNvVariant* out, const CNvString& name)
{
    CNvVariant value = name == QLatin1String("enable-curves-variable-speed") ? CNvVariant(m_curveSpeed)
                                                                             : VideoProperty(name);
    if (out)
        *out = value;
    return value;
}

// Video clips.

CNvProjVideoClip::CNvProjVideoClip(CNvProjTrack* track, int32_t sourceKind, CNvProjContext* context)
    : CNvProjClip(track, NV_CLIP_TYPE_VIDEO, context, NV_PROJ_OBJECT_VIDEO_CLIP), m_sourceKind(sourceKind)
{
    // The type is tested before the cast, as only a video track has the flag. The clip copies it
    // once here; changing the track later does not reach clips that already exist.
    if (track && track->GetTrackType() == NV_TRACK_TYPE_VIDEO)
        m_originalRender = static_cast<CNvProjVideoTrack*>(track)->GetOriginalRenderFlag();
}

CNvProjVideoClip::~CNvProjVideoClip() = default;

int32_t CNvProjVideoClip::GetSourceKind() const
{
    std::shared_lock<std::shared_mutex> lock(m_clipLock);
    return m_sourceKind;
}

void CNvProjVideoClip::SetSourceKind(int32_t avFileType)
{
    std::unique_lock<std::shared_mutex> lock(m_clipLock);
    // Reduces the media kind to two values: 0 for video and 1 for everything else, which the image
    // methods treat as a still. The constructor stores its argument as it is and so expects 0 or 1
    // already.
    m_sourceKind = avFileType != NV_MEDIA_KIND_VIDEO ? 1 : 0;
}

void CNvProjVideoClip::SetFilePath(const CNvString& path)
{
    CNvProjClip::SetFilePath(path);
    // Only a still image uses the file's information here: a video file is not looked up again.
    if (IsDetached() || !IsImage())
        return;
    SNvAVFileInfo info{};
    if (GetProjContext()->GetAVFileInfo(path, &info))
        ComputeDefaultROI(info);
}

// For callers that have already read the file's information, which saves a second lookup.
void CNvProjVideoClip::SetFilePathWithInfo(const CNvString& path, const SNvAVFileInfo& info)
{
    CNvProjClip::SetFilePath(path);
    if (!IsDetached() && IsImage())
        ComputeDefaultROI(info);
}

// Recomputes the start and end regions for a still image. Without a timeline there is no output
// resolution to fit, so the present regions stay.
void CNvProjVideoClip::ComputeDefaultROI(const SNvAVFileInfo& info)
{
    CNvProjTimeline* timeline = GetTimeline();
    if (!timeline)
        return;
    CNvRectF start;
    CNvRectF end;
    // The end region is centred horizontally and a third of the way from the middle towards the
    // top edge, so the motion drifts upwards as it closes in.
    NvComputeDefaultImageMotionROI(timeline->GetVideoResolution(), info, GetOutPoint() - GetInPoint(), 0.0f,
                                   0.33333334f, &start, &end);
    // The calculation is finished before the lock is taken, and both regions are stored together,
    // so a reader does not get a new start with an old end.
    std::unique_lock<std::shared_mutex> lock(m_clipLock);
    m_startROI = start;
    m_endROI = end;
}

// Starts again from the file and the current timeline, so regions given through SetImageMotionROI
// are overwritten.
void CNvProjVideoClip::UpdateImageMotionROI()
{
    if (IsDetached() || !IsImage())
        return;
    SNvAVFileInfo info{};
    if (GetProjContext()->GetAVFileInfo(GetFilePath(), &info))
        ComputeDefaultROI(info);
}

void CNvProjVideoClip::UpdateVideoFxAspectRatio(int32_t aspectClass)
{
    // The GUI thread is the only writer of the lists.
    for (const auto& fx : m_videoFx)
        fx->UpdateAspectRatio(aspectClass);
    for (const auto& fx : m_rawFx)
        fx->UpdateAspectRatio(aspectClass);
}

bool CNvProjVideoClip::InsertBuiltinFx(const CNvString& name, int32_t index, bool raw, CNvProjVideoFx** fx,
                                       int64_t inPoint, int64_t length)
{
    if (fx)
        *fx = nullptr;
    if (IsDetached() || name.isEmpty())
        return false;
    // A refused range is refused before anything is made: the effect would otherwise be handed out
    // in no list, never closed.
    if (inPoint < 0 || !(length > 0 || length == -1))
        return false;
    CNvComPtr<CNvAppFxInstance> instance =
        CNvComPtr<CNvAppFxInstance>::Adopt(CreateVideoAppFxInstance(name.toUtf8().constData()));
    if (!instance)
        return false;
    CNvComPtr<CNvProjVideoFx> made = CNvComPtr<CNvProjVideoFx>::Adopt(
        new CNvProjVideoFx(this, NV_CLIP_FX_BUILTIN, instance.Get(), GetProjContext()));
    // Also assigns the effect id and the range. The two flags send the effect to the raw list or
    // the video list.
    if (!InsertFxObject(made.Get(), index, raw, true, inPoint, length))
        return false;
    if (fx)
        *fx = made.Detach();
    return true;
}

bool CNvProjVideoClip::InsertPackagedFx(const CNvString& packageId, int32_t index, bool raw,
                                        CNvProjVideoFx** fx, int64_t inPoint, int64_t length)
{
    if (fx)
        *fx = nullptr;
    if (IsDetached() || packageId.isEmpty())
        return false;
    // Checked before the package is loaded, for the same reason as in InsertBuiltinFx.
    if (inPoint < 0 || !(length > 0 || length == -1))
        return false;
    CNvProjTimeline* timeline = GetTimeline();
    // A clip without a timeline uses aspect class 1.
    const int32_t aspect = timeline ? timeline->GetAspectClass() : 1;
    CNvVideoFxAssetPackage* package = nullptr;
    CNvComPtr<CNvAppFxInstance> instance =
        NvMakePackagedVideoFxInstance(GetProjContext(), packageId, aspect, &package);
    if (!instance)
        return false;
    CNvComPtr<CNvProjVideoFx> made = CNvComPtr<CNvProjVideoFx>::Adopt(
        new CNvProjVideoFx(this, NV_CLIP_FX_PACKAGED, instance.Get(), GetProjContext()));
    made->SetPackageId(packageId);
    // Stores the package's effect file for each of the 11 aspect ratios, indexes 0 to 10, so that
    // a later change of output shape can switch files without going back to the package.
    for (int32_t i = 0; i <= 10; ++i)
        made->AddAspectDescription(i, package->GetFxFilePath(NvAspectRatioIndexToFlag(i)));
    if (!InsertFxObject(made.Get(), index, raw, true, inPoint, length))
        return false;
    if (fx)
        *fx = made.Detach();
    return true;
}

bool CNvProjVideoClip::AppendBuiltinFx(const CNvString& name, CNvProjVideoFx** fx, int64_t inPoint,
                                       int64_t length)
{
    // The index is the size of the list the effect is going into, which is what makes this an
    // append; the raw variants below use m_rawFx for the same reason.
    return InsertBuiltinFx(name, int32_t(m_videoFx.size()), false, fx, inPoint, length);
}

bool CNvProjVideoClip::AppendRawBuiltinFx(const CNvString& name, CNvProjVideoFx** fx, int64_t inPoint,
                                          int64_t length)
{
    return InsertBuiltinFx(name, int32_t(m_rawFx.size()), true, fx, inPoint, length);
}

bool CNvProjVideoClip::AppendPackagedFx(const CNvString& packageId, CNvProjVideoFx** fx, int64_t inPoint,
                                        int64_t length)
{
    return InsertPackagedFx(packageId, int32_t(m_videoFx.size()), false, fx, inPoint, length);
}

bool CNvProjVideoClip::AppendRawPackagedFx(const CNvString& packageId, CNvProjVideoFx** fx, int64_t inPoint,
                                           int64_t length)
{
    return InsertPackagedFx(packageId, int32_t(m_rawFx.size()), true, fx, inPoint, length);
}

bool CNvProjVideoClip::RemoveFx(int32_t index)
{
    return !IsDetached() && RemoveFxAt(index, false, true);
}

CNvProjVideoFx* CNvProjVideoClip::GetFxByIndex(int32_t index) const
{
    return uint32_t(index) < uint32_t(m_videoFx.size()) ? m_videoFx[size_t(index)].Get() : nullptr;
}

CNvProjVideoFx* CNvProjVideoClip::GetRawFxByIndex(int32_t index) const
{
    return uint32_t(index) < uint32_t(m_rawFx.size()) ? m_rawFx[size_t(index)].Get() : nullptr;
}

// Creates the positioner on first use and returns the same one afterwards. The clip keeps
// ownership: the pointer comes without a reference for the caller. Null means the clip is detached
// or the effect could not be made.
CNvProjVideoFx* CNvProjVideoClip::EnsurePositioner()
{
    {
        std::lock_guard<std::mutex> lock(m_videoFxMutex);
        if (m_positioner)
            return m_positioner.Get();
    }
    if (IsDetached())
        return nullptr;
    CNvComPtr<CNvAppFxInstance> instance =
        CNvComPtr<CNvAppFxInstance>::Adopt(CreateVideoAppFxInstance("Positioner"));
    if (!instance)
        return nullptr;
    CNvComPtr<CNvProjVideoFx> made = CNvComPtr<CNvProjVideoFx>::Adopt(
        new CNvProjVideoFx(this, NV_CLIP_FX_BUILTIN, instance.Get(), GetProjContext()));
    // The positioner is in no list and so does not pass through InsertFxObject. It therefore needs
    // its id here, before it is published under the mutex.
    instance->SetEffectId(TakeNextFxId());
    std::lock_guard<std::mutex> lock(m_videoFxMutex);
    m_positioner = made;
    return m_positioner.Get();
}

void CNvProjVideoClip::EnablePositioner(bool enable)
{
    // Called before m_clipLock is taken and also when disabling. Switching off only clears the
    // flag, so the effect and its parameters are still there when it is switched on again.
    EnsurePositioner();
    std::unique_lock<std::shared_mutex> lock(m_clipLock);
    m_positionerEnabled = enable;
}

CNvProjVideoFx* CNvProjVideoClip::GetPositionerFx()
{
    return EnsurePositioner();
}

bool CNvProjVideoClip::IsPositionerEnabled() const
{
    std::shared_lock<std::shared_mutex> lock(m_clipLock);
    return m_positionerEnabled;
}

void CNvProjVideoClip::SetExtraVideoRotation(int32_t rotation)
{
    std::unique_lock<std::shared_mutex> lock(m_clipLock);
    // Brings any number of quarter turns into 0 to 3. The remainder of a negative number is
    // negative in C++, hence the added 4: -1 becomes 3, and 5 becomes 1.
    m_extraRotation = ((rotation % 4) + 4) % 4;
}

void CNvProjVideoClip::SetBlendingMode(int32_t mode)
{
    std::unique_lock<std::shared_mutex> lock(m_clipLock);
    m_blendingMode = mode;
}

int32_t CNvProjVideoClip::GetBlendingMode() const
{
    std::shared_lock<std::shared_mutex> lock(m_clipLock);
    return m_blendingMode;
}

void CNvProjVideoClip::SetOriginalRender(bool flag)
{
    std::unique_lock<std::shared_mutex> lock(m_clipLock);
    m_originalRender = flag;
}

// The caller must hold m_clipLock. It does not lock by itself because std::shared_mutex may not be
// locked twice by one thread. For a still image the stored flag counts only while the motion mode
// is not the region mode.
bool CNvProjVideoClip::OriginalRenderLocked() const
{
    if (!m_originalRender)
        return false;
    if (m_sourceKind != 1)
        return true; // the enable-ROI flag is never set
    return m_imageMotionMode != NV_IMAGE_MOTION_ROI;
}

bool CNvProjVideoClip::IsOriginalRender() const
{
    std::shared_lock<std::shared_mutex> lock(m_clipLock);
    return OriginalRenderLocked();
}

void CNvProjVideoClip::EnableClipFreezeFrame(bool flag)
{
    // Sent before the lock is taken. A listener on this thread that read the clip's state would
    // otherwise wait for a lock its own thread holds.
    NotifyChanged();
    std::unique_lock<std::shared_mutex> lock(m_clipLock);
    m_freezeFrame = flag;
}

bool CNvProjVideoClip::IsClipFreezeFrameEnabled() const
{
    std::shared_lock<std::shared_mutex> lock(m_clipLock);
    return m_freezeFrame;
}

void CNvProjVideoClip::SetClipFreezeFrameTrimPos(int64_t pos)
{
    NotifyChanged();
    std::unique_lock<std::shared_mutex> lock(m_clipLock);
    m_freezeFramePos = pos;
}

int64_t CNvProjVideoClip::GetClipFreezeFrameTrimPos() const
{
    std::shared_lock<std::shared_mutex> lock(m_clipLock);
    return m_freezeFramePos;
}

void CNvProjVideoClip::SetImageMotionAnimationEnabled(bool flag)
{
    std::unique_lock<std::shared_mutex> lock(m_clipLock);
    m_imageMotionAnimation = flag;
}

bool CNvProjVideoClip::IsImageMotionAnimationEnabled() const
{
    std::shared_lock<std::shared_mutex> lock(m_clipLock);
    return m_imageMotionAnimation;
}

void CNvProjVideoClip::SetImageMotionMode(int32_t mode)
{
    std::unique_lock<std::shared_mutex> lock(m_clipLock);
    m_imageMotionMode = mode;
}

void CNvProjVideoClip::SetImageMotionROI(const CNvRectF& start, const CNvRectF& end)
{
    std::unique_lock<std::shared_mutex> lock(m_clipLock);
    m_startROI = start;
    m_endROI = end;
}

// Adds the theme's effects for this clip, chosen by its role: title, trailer or an ordinary clip
// by position. Calls add to what is there; ClearThemeFxInstances is what empties the list.
void CNvProjVideoClip::CreateThemeFxInstances(const CNvThemeDesc* theme, int32_t clipIndex, int32_t clipCount)
{
    if (!theme || IsDetached())
        return;
    CNvThemeDesc::InstanceList made;
    if (m_themeRole == NV_THEME_ROLE_TITLE)
        theme->GetTitleFilters(GetProjContext(), &made);
    else if (m_themeRole == NV_THEME_ROLE_TRAILER)
        theme->GetTrailerFilters(GetProjContext(), &made);
    else
        theme->GetClipFilters(GetProjContext(), clipIndex, clipCount, &made);
    // The instances are made before the mutex is taken, so lookups are blocked only while they are
    // added and numbered.
    std::lock_guard<std::mutex> lock(m_videoFxMutex);
    for (const CNvComPtr<CNvAppFxInstance>& instance : qAsConst(made)) {
        if (instance)
            m_themeFx.push_back(instance);
    }
    // Covers the whole list, so theme effects from an earlier call get new ids as well and ids
    // read before are no longer valid.
    for (const CNvComPtr<CNvAppFxInstance>& instance : m_themeFx)
        instance->SetEffectId(TakeNextFxId());
}

void CNvProjVideoClip::ClearThemeFxInstances()
{
    std::vector<CNvComPtr<CNvAppFxInstance>> theme;
    {
        std::lock_guard<std::mutex> lock(m_videoFxMutex);
        theme.swap(m_themeFx);
    }
    // The list is already empty here, so the instances are closed without the mutex and no lookup
    // can find them any more.
    CNvProjTimeline* timeline = GetTimeline();
    for (const CNvComPtr<CNvAppFxInstance>& instance : theme)
        instance->Close(timeline ? timeline->GetStreamingContext() : nullptr);
}

int32_t CNvProjVideoClip::GetThemeFxCount() const
{
    std::lock_guard<std::mutex> lock(m_videoFxMutex);
    return int32_t(m_themeFx.size());
}

int32_t CNvProjVideoClip::GetImageMotionMode()
{
    std::shared_lock<std::shared_mutex> lock(m_clipLock);
    if (m_sourceKind != 1) {
        NvError() << "Shouldn't reach here!";
        return 0;
    }
    return m_imageMotionMode;
}

bool CNvProjVideoClip::IsImageMotionDisabled()
{
    std::shared_lock<std::shared_mutex> lock(m_clipLock);
    if (m_sourceKind != 1) {
        NvError() << "Shouldn't reach here!";
        return false;
    }
    // The query is the reverse of the stored flag, which says that the animation is enabled.
    return !m_imageMotionAnimation;
}

void CNvProjVideoClip::GetImageMotionROI(CNvRectF* start, CNvRectF* end)
{
    std::shared_lock<std::shared_mutex> lock(m_clipLock);
    if (start)
        *start = m_startROI;
    if (end)
        *end = m_endROI;
}

void CNvProjVideoClip::GetImageSourceRect(CNvRectF* rect)
{
    if (GetSourceKind() != 1) {
        NvError() << "Shouldn't reach here!";
        return;
    }
    // The full picture in normalised coordinates, in the order left, top, right, bottom, with the
    // top at 1.
    if (rect)
        *rect = CNvRectF(-1, 1, 1, -1);
}

int32_t CNvProjVideoClip::GetExtraVideoRotation()
{
    std::shared_lock<std::shared_mutex> lock(m_clipLock);
    return m_extraRotation;
}

bool CNvProjVideoClip::IsImageMotionROIRotated()
{
    return true;
}

bool CNvProjVideoClip::GetPanAndScan(float* pan, float* scan)
{
    if (pan)
        *pan = 0;
    if (scan)
        *scan = 0;
    return false;
}

// rgba must have room for four floats, all of which are set to 0.
int32_t CNvProjVideoClip::GetSourceBackground(float* rgba)
{
    if (rgba)
        std::fill(rgba, rgba + 4, 0.0f);
    return 0;
}

bool CNvProjVideoClip::GetPositionerFxId(int64_t* id)
{
    if (id)
        *id = -1;
    // Takes and releases m_clipLock before the list mutex is locked, so the two are not held
    // together. Once enabled, the result is true even if no effect exists; the id then stays -1.
    if (!IsPositionerEnabled())
        return false;
    std::lock_guard<std::mutex> lock(m_videoFxMutex);
    if (id && m_positioner && m_positioner->GetInstance())
        *id = m_positioner->GetInstance()->GetEffectId();
    return true;
}

// Answers clip properties by name; an unknown name gives an empty variant. Several getters called
// here take m_clipLock themselves, so it must not be held when this is called.
CNvVariant CNvProjVideoClip::VideoProperty(const CNvString& name) const
{
    if (name == QLatin1String("decode-Temporal-Layer"))
        return CNvVariant(int32_t(-1));
    if (name == QLatin1String(NV_VIDEOCLIP_PROPERTY_DECODE_SOFTWARE_USED) ||
        name == QLatin1String(NV_VIDEOCLIP_PROPERTY_DISABLE_AMBIGUOUS_CROP) ||
        name == QLatin1String(NV_VIDEOCLIP_PROPERTY_ENABLE_ROI) ||
        name == QLatin1String(NV_VIDEOCLIP_PROPERTY_ENABLE_BLEND_SLOW_MOTION))
        return CNvVariant(false);
    if (name == QLatin1String("clip-start-speed"))
        return CNvVariant(GetStartSpeed());
    if (name == QLatin1String("clip-end-speed"))
        return CNvVariant(GetEndSpeed());
    if (name == QLatin1String(NV_VIDEOCLIP_PROPERTY_BLENDING_MODE))
        return CNvVariant(GetBlendingMode());
    if (name == QLatin1String(NV_VIDEOCLIP_PROPERTY_OPACITY))
        return CNvVariant(1.0f);
    if (name == QLatin1String(NV_VIDEOCLIP_PROPERTY_ORIGINAL_RENDER))
        return CNvVariant(IsOriginalRender());
    if (name == QLatin1String("enable-video-freeze-frame"))
        return CNvVariant(IsClipFreezeFrameEnabled());
    if (name == QLatin1String("video-freeze-frame-pos"))
        return CNvVariant(GetClipFreezeFrameTrimPos());
    if (name == QLatin1String(NV_VIDEOCLIP_PROPERTY_PROXY_SCALE)) {
        int32_t num = 0;
        int32_t den = 1;
        CNvProjTrack* track = GetTrack();
        if (track && track->GetTrackType() == NV_TRACK_TYPE_VIDEO)
            static_cast<CNvProjVideoTrack*>(track)->GetProxyScale(&num, &den);
        // Packs the fraction into one number, with the numerator in the upper 32 bits: 1/2 becomes
        // 4294967298. The casts to uint32_t keep a negative denominator from spreading into the
        // upper half. Without a video track it is 0/1, packed as 1.
        return CNvVariant(uint64_t(uint32_t(num)) << 32 | uint32_t(den));
    }
    if (name == QLatin1String(NV_VIDEOCLIP_PROPERTY_HAS_RAW_FILTER)) {
        std::lock_guard<std::mutex> lock(m_videoFxMutex);
        return CNvVariant(!m_rawFx.empty());
    }
    return CNvVariant();
}

// Audio clips.

CNvProjAudioClip::CNvProjAudioClip(CNvProjTrack* track, CNvProjContext* context)
    : CNvProjClip(track, NV_CLIP_TYPE_AUDIO, context, NV_PROJ_OBJECT_AUDIO_CLIP)
{
}

CNvProjAudioClip::~CNvProjAudioClip() = default;

// Default regions of interest.

int32_t NvComputeDefaultImageMotionROI(const SNvVideoResolution& resolution, const SNvAVFileInfo& info,
                                       int64_t /*clipLength*/, float centreX, float centreY, CNvRectF* start,
                                       CNvRectF* end)
{
    // Works out two regions with the output's shape inside the image: the largest centred one as
    // the start and one of 80 percent of that size around the given centre as the end. Negative
    // sizes count as 0, and the clip length has no influence.
    uint32_t w = uint32_t(std::max(info.videoStream.width, 0));
    uint32_t h = uint32_t(std::max(info.videoStream.height, 0));
    // Rotations 1 and 3 show the picture on its side, so its width and height change places.
    if (info.videoStream.displayRotation == 1 || info.videoStream.displayRotation == 3)
        std::swap(w, h);
    const CNvCenteredRect image{w, h, 0, 0};
    const CNvRectF r = image.ToRectF(SNvRational{1, 1}, SNvRational{1, 1});
    const float W = r.right - r.left;
    const float H = r.top - r.bottom;
    // Without a usable image size or output shape there is nothing to divide by, and both regions
    // become the full picture.
    if (!(W > 0) || !(H > 0) || resolution.height == 0 || resolution.pixelAspectDen == 0) {
        if (start)
            *start = CNvRectF(-1, 1, 1, -1);
        if (end)
            *end = CNvRectF(-1, 1, 1, -1);
        return resolution.height;
    }
    // The displayed shape of the output, including non-square pixels: 1440 by 1080 with 4:3 pixels
    // gives 1.333 * 1.333, about 1.78.
    const float a = float(resolution.pixelAspectNum) / float(resolution.pixelAspectDen) *
                    float(resolution.width) / float(resolution.height);
    float sw, sh, ew, eh;
    // An output wider than the image is limited by the image's width, otherwise by its height. A
    // 4000 by 3000 image on a 16:9 output gives a start region of 4000 by 2250 and an end region
    // of 3200 by 1800.
    if (a >= W / H) {
        sw = W;
        sh = W / a;
        ew = 0.8f * W;
        eh = 0.8f * W / a;
    } else {
        sw = a * H;
        sh = H;
        ew = 0.8f * H * a;
        eh = 0.8f * H;
    }
    const float cx = (r.left + r.right) / 2;
    const float cy = (r.top + r.bottom) / 2;
    const float ex = NvNdcToX(centreX, r);
    const float ey = NvNdcToY(centreY, r);
    CNvRectF s(cx - sw / 2, cy + sh / 2, cx + sw / 2, cy - sh / 2);
    CNvRectF e(ex - ew / 2, ey + eh / 2, ex + ew / 2, ey - eh / 2);
    // Shifts a region back into the image without resizing it. One correction per axis is enough,
    // as neither region is larger than the image. On a 1600 by 900 image with a 16:9 output and
    // centreY at one third, the end region reaches 60 above the image and is moved down by 60.
    auto fit = [&](CNvRectF* q) {
        if (q->left < r.left) {
            const float d = r.left - q->left;
            q->left += d;
            q->right += d;
        } else if (q->right > r.right) {
            const float d = q->right - r.right;
            q->left -= d;
            q->right -= d;
        }
        if (q->bottom < r.bottom) {
            const float d = r.bottom - q->bottom;
            q->bottom += d;
            q->top += d;
        } else if (q->top > r.top) {
            const float d = q->top - r.top;
            q->bottom -= d;
            q->top -= d;
        }
    };
    fit(&s);
    fit(&e);
    // The regions are returned relative to the image, from -1 to 1 on both axes. The 2250 high
    // start region in a 3000 high image runs from 0.75 at the top to -0.75 at the bottom.
    auto ndc = [&](const CNvRectF& q) {
        return CNvRectF(NvXToNdc(q.left, r), NvYToNdc(q.top, r), NvXToNdc(q.right, r), NvYToNdc(q.bottom, r));
    };
    if (start)
        *start = ndc(s);
    if (end)
        *end = ndc(e);
    return resolution.height;
}
