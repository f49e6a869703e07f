/*
 * Turns a timeline description into the tracks, clips and time segments that playback looks up.
 * Build spreads each described track over a pair of engine tracks, so that two clips joined by a
 * transition lie on different tracks, then appends tracks for media files that effects bring. The
 * tracks are then cut into segments, each listing the clips active in it, and the time lookups
 * search those segment maps. Tracks own their clips and transitions; segments, and the links
 * between clips and transitions, are raw pointers into them. The current position has its own
 * lock, and the lookups read the built data without one.
 */
#include "engine/project/descriptions/nv_engine_timeline.h"

#include "engine/foundation/nv_log.h"
#include "engine/foundation/nv_result.h"
#include "engine/foundation/nv_rounding.h"
#include "engine/foundation/nv_variant.h"
#include "engine/media/readers/nv_av_file_info.h"
#include "engine/project/descriptions/nv_engine_timeline_desc.h"
#include "engine/project/nv_aspect_ratio.h"
#include "engine/project/nv_clip_callback.h"
#include "engine/project/nv_fx_description.h"
#include "engine/project/nv_timeline_callback.h"
#include "engine/project/nv_track_callback.h"
#include "engine/project/nv_transition_callback.h"

#include <algorithm>
#include <cmath>
#include <mutex>

// Clips.

bool CNvEngineClip::IsFreezeFrame() const
{
    // Only a clip of type 0 can freeze, and without a callback there is nobody to ask, so both
    // cases answer false before the property is read.
    if (clipType != 0 || !callback)
        return false;
    return callback->GetProperty(nullptr, QStringLiteral("enable-video-freeze-frame")).ToBool();
}

bool CNvEngineClip::IsOnEffectMediaTrack() const
{
    return track && track->effectMedia;
}

// Maps timeline time t to a time in the clip's source. Each speed mode first yields b, the source
// distance covered since sequenceIn, and the last line alone turns it into a position, so reversal
// works the same way for every mode. t may lie outside sequenceIn to sequenceOut, because a
// transition can widen the clip's effective range.
int64_t CNvEngineClip::GetSourcePosition(int64_t t) const
{
    // A frozen frame wins over every speed mode and over reversal.
    if (IsFreezeFrame())
        return callback->GetProperty(nullptr, QStringLiteral("video-freeze-frame-pos")).ToInt64();

    int64_t b;
    if (curveSpeed && callback) {
        // The callback returns a source position, not a distance. Taking trimIn off fits it to the
        // last line, which adds trimIn back for a forward clip or mirrors the distance for a
        // reversed one.
        b = callback->GetClipPosByTimelinePosCurvesVariableSpeed(t) - trimIn;
    } else if (linearRamp) {
        // The distance is the integral of a speed that changes evenly over the clip. With a start
        // speed of 1, an end speed of 3 and a length of 100 the slope is 0.02: at u = 50 the
        // distance is 0.02 * 2500 / 2 + 50 = 75, and at the end it is 200.
        const double d = double(sequenceOut - sequenceIn);
        const double u = double(t - sequenceIn);
        double e;
        // Before the clip's start the start speed holds and the distance is negative. From
        // sequenceOut on, the end speed holds, added to the full distance of the ramp, so the
        // curve has no jump at either edge.
        if (t < sequenceIn)
            e = u * rampStartSpeed;
        else if (t < sequenceOut)
            e = rampSlope * u * u / 2 + rampStartSpeed * u;
        else
            e = (rampStartSpeed + rampSlope * d) * double(t - sequenceOut) +
                (rampSlope * d * d / 2 + rampStartSpeed * d);
        b = NvRoundSaturating<int64_t>(e);
    } else if (!speedChanged) {
        // At unchanged speed the distance stays in integers, so no rounding enters.
        b = t - sequenceIn;
    } else {
        b = NvRoundSaturating<int64_t>(double(t - sequenceIn) * speed);
    }
    // trimOut is exclusive, hence the extra 1. For a reversed clip trimmed to 0..100, distance 0
    // gives 99 and distance 99 gives 0.
    return reversed ? trimOut - b - 1 : trimIn + b;
}

// Timeline.

CNvEngineTimeline* CNvEngineTimeline::Create(const CNvEngineTimelineDesc* description,
                                             const SNvAudioDeviceCapabilities* audioDevice)
{
    if (!description)
        return nullptr;
    CNvEngineTimeline* timeline = new CNvEngineTimeline;
    // Build finishes before the pointer is handed out, so no other thread can see half-filled
    // tracks.
    timeline->Build(*description, audioDevice);
    return timeline;
}

CNvEngineTimeline::~CNvEngineTimeline() = default;

int32_t CNvEngineTimeline::Release()
{
    // The release half publishes this thread's writes, and the acquire half lets the thread that
    // reaches zero see the writes of all the others before it deletes.
    const int32_t count = m_refCount.fetch_sub(1, std::memory_order_acq_rel) - 1;
    if (count == 0)
        delete this;
    // The local copy is returned because m_refCount no longer exists after the delete.
    return count;
}

int64_t CNvEngineTimeline::GetCurrentPosition() const
{
    std::shared_lock<std::shared_mutex> lock(m_positionLock);
    return m_currentPosition;
}

void CNvEngineTimeline::SetCurrentPosition(int64_t streamTime)
{
    std::unique_lock<std::shared_mutex> lock(m_positionLock);
    // A time equal to m_duration is accepted; a later one is logged and pulled back to it.
    if (streamTime > m_duration) {
        NvError() << "streamTime out of bound!";
        streamTime = m_duration;
    }
    m_currentPosition = streamTime;
}

// Fills a new timeline, in an order that matters: clips must exist before their effects are asked
// for media, the audio tracks and reference path before the audio formats are chosen, and every
// video track before the video segments are cut.
void CNvEngineTimeline::Build(const CNvEngineTimelineDesc& description,
                              const SNvAudioDeviceCapabilities* audioDevice)
{
    m_aspectRatioFlag = description.AspectRatioFlag();
    m_timelineCallback = description.TimelineCallback();
    m_callbackOwners = description.CallbackOwners();

    for (const auto& source : description.VideoTracks()) {
        auto a = std::make_unique<CNvEngineTrack>();
        auto b = std::make_unique<CNvEngineTrack>();
        // Each pair takes an even index and the odd one after it: two described tracks become 0, 1
        // and 2, 3, and the effect media tracks then start at 4.
        a->index = int32_t(m_videoTracks.size());
        b->index = a->index + 1;
        m_videoEnd = std::max(m_videoEnd, FillTrackPair(*source, a.get(), b.get()));
        m_videoTracks.push_back(std::move(a));
        m_videoTracks.push_back(std::move(b));
    }
    // Effects that bring media of their own play it on tracks of its own, after the pairs.
    std::vector<std::unique_ptr<CNvEngineTrack>> mediaTracks;
    // The new tracks are gathered in a separate list because this call walks m_videoTracks, and
    // appending there could invalidate the walk. It also keeps the pairs together at the front,
    // which IsCovered counts on.
    AddClipEffectMediaTracks(&mediaTracks);
    for (size_t i = 0; i < m_videoTracks.size(); ++i)
        if (m_videoTracks[i]->callback)
            AddOwnerEffectMediaTracks(m_videoTracks[i]->callback, &mediaTracks);

    for (const auto& source : description.AudioTracks()) {
        auto a = std::make_unique<CNvEngineTrack>();
        auto b = std::make_unique<CNvEngineTrack>();
        a->index = int32_t(m_audioTracks.size());
        b->index = a->index + 1;
        m_audioEnd = std::max(m_audioEnd, FillTrackPair(*source, a.get(), b.get()));
        m_audioTracks.push_back(std::move(a));
        m_audioTracks.push_back(std::move(b));
    }
    BuildSegments(m_audioTracks, false, &m_audioSegments);
    // Both ends come from described clips alone, so media brought by an effect does not lengthen
    // the timeline.
    m_duration = std::max(m_videoEnd, m_audioEnd);

    m_videoResolution = description.VideoResolution();
    m_frameRate = description.FrameRate();
    m_timelineAudioFormat = {description.SampleRate(), 1, description.ChannelCount()};
    m_referenceMediaPath = description.ReferenceMediaPath();
    // Reads m_referenceMediaPath and m_audioTracks, so both must be filled by now.
    ChooseAudioFormats(audioDevice);

    if (m_timelineCallback)
        AddOwnerEffectMediaTracks(m_timelineCallback, &mediaTracks);
    // A media track gets its index only here, when its final place is known. Clip effects come
    // first, then track effects, then timeline effects.
    for (auto& track : mediaTracks) {
        track->index = int32_t(m_videoTracks.size());
        m_videoTracks.push_back(std::move(track));
    }
    // Segments list clips in track order, so cutting them after the append puts effect media
    // behind the clips of the pairs in every segment.
    BuildSegments(m_videoTracks, true, &m_videoSegments);
}

namespace {

// The track records whose file it plays: ownerKind is 0 with owningClip set for a clip's effect,
// and 2 without an owning clip for track and timeline effects. effectId and mediaIndex name the
// effect and the file within it.
std::unique_ptr<CNvEngineTrack> NewMediaTrack(int32_t ownerKind, CNvEngineClip* owningClip, int64_t effectId,
                                              int32_t mediaIndex)
{
    auto track = std::make_unique<CNvEngineTrack>();
    track->effectMedia = true;
    track->ownerKind = ownerKind;
    track->owningClip = owningClip;
    track->effectId = effectId;
    track->mediaIndex = mediaIndex;
    return track;
}

// The source range starts at 0 and is as long as the timeline range, so the file plays at
// unchanged speed: in 200 and out 500 give a trim of 0 to 300. A caller that changes effectiveIn
// must do so before filing the clip, since that value is its key.
std::unique_ptr<CNvEngineClip> NewMediaClip(const CNvString& path, int64_t in, int64_t out)
{
    auto clip = std::make_unique<CNvEngineClip>();
    clip->path = path;
    clip->clipType = NvMediaKindFromExtension(path) == NV_MEDIA_KIND_IMAGE ? 1 : 0;
    clip->repeatMode = 2;
    clip->sequenceIn = clip->effectiveIn = in;
    clip->sequenceOut = clip->effectiveOut = out;
    clip->trimIn = 0;
    clip->trimOut = out - in;
    return clip;
}

} // namespace

// Gives each non-empty auxiliary file of each clip's video-side effects a track of its own holding
// a single clip, so files that overlap in time never compete for one track.
void CNvEngineTimeline::AddClipEffectMediaTracks(std::vector<std::unique_ptr<CNvEngineTrack>>* mediaTracks)
{
    for (const auto& track : m_videoTracks) {
        for (const auto& entry : track->clips) {
            CNvEngineClip* owner = entry.second.get();
            if (!owner->callback)
                continue;
            CNvVector<int64_t> ids;
            owner->callback->GetFxIds(&ids, true);
            for (int64_t id : qAsConst(ids)) {
                SNvClipFxDescription fx;
                if (!owner->callback->GetFxDescription(id, &fx, true))
                    continue;
                for (size_t i = 0; i < fx.auxiliaryFiles.size(); ++i) {
                    if (fx.auxiliaryFiles[i].isEmpty())
                        continue;
                    // Empty paths are skipped but still counted, so mediaIndex stays the file's
                    // position in auxiliaryFiles.
                    auto media = NewMediaTrack(0, owner, id, int32_t(i));
                    auto clip = NewMediaClip(fx.auxiliaryFiles[i], owner->sequenceIn, owner->sequenceOut);
                    // The media takes over the widened range of its owner, so it is also active
                    // while the owner runs through a transition.
                    clip->effectiveIn = owner->effectiveIn;
                    clip->effectiveOut = owner->effectiveOut;
                    if (fx.clipTrimUsed) {
                        // The media follows its clip: same source range and speed.
                        clip->trimIn = owner->trimIn;
                        clip->trimOut = owner->trimOut;
                        clip->speedChanged = owner->speedChanged;
                        clip->speed = owner->speed;
                        clip->linearRamp = owner->linearRamp;
                        clip->rampStartSpeed = owner->rampStartSpeed;
                        clip->rampSlope = owner->rampSlope;
                        // With the owner's callback, IsFreezeFrame reads the same property for the
                        // media as for the owner, provided the media's clipType is 0.
                        clip->callback = owner->callback;
                    }
                    // Moving the unique_ptr into the list later does not move the track itself, so
                    // this raw pointer stays valid.
                    clip->track = media.get();
                    const int64_t key = clip->effectiveIn;
                    media->clips.emplace(key, std::move(clip));
                    mediaTracks->push_back(std::move(media));
                }
            }
        }
    }
}

// Serves both track and timeline callbacks, which share the same two calls. The media covers the
// effect's own in and out points, and effects with an empty or inverted range get no track.
template <typename Callback>
void CNvEngineTimeline::AddOwnerEffectMediaTracks(Callback* callback,
                                                  std::vector<std::unique_ptr<CNvEngineTrack>>* mediaTracks)
{
    CNvVector<int64_t> ids;
    callback->GetFxIds(&ids);
    for (int64_t id : qAsConst(ids)) {
        SNvFxDescription fx;
        if (!callback->GetFxDescription(id, &fx) || !(fx.inPoint < fx.outPoint))
            continue;
        for (int32_t i = 0; i < fx.auxiliaryFilePaths.size(); ++i) {
            if (fx.auxiliaryFilePaths[i].isEmpty())
                continue;
            auto media = NewMediaTrack(2, nullptr, id, i);
            auto clip = NewMediaClip(fx.auxiliaryFilePaths[i], fx.inPoint, fx.outPoint);
            clip->track = media.get();
            const int64_t key = clip->effectiveIn;
            media->clips.emplace(key, std::move(clip));
            mediaTracks->push_back(std::move(media));
        }
    }
}

// Hands function the timeline effects, then for each video track its clip effects of both sides,
// its track effects and the sub-effects of its transitions. A transition's main effect, and the
// contexts found on audio tracks, only get their caches cleared and are not passed to function.
void CNvEngineTimeline::ForEachEffectContext(const std::function<void(INvEffectContext*)>& function) const
{
    if (m_timelineCallback) {
        CNvVector<int64_t> ids;
        m_timelineCallback->GetFxIds(&ids);
        for (int64_t id : qAsConst(ids)) {
            SNvFxDescription fx;
            // fx holds its reference only until this pass ends, so a function that keeps the
            // pointer needs a reference of its own.
            if (m_timelineCallback->GetFxDescription(id, &fx) && fx.effect)
                function(fx.effect.Get());
        }
    }
    const auto walk = [](const std::vector<std::unique_ptr<CNvEngineTrack>>& tracks,
                         const std::function<void(INvEffectContext*)>& apply) {
        for (const auto& track : tracks) {
            // A clip on such a track may carry its owner's callback, and visiting it would apply
            // the owner's effects a second time.
            if (track->effectMedia)
                continue;
            for (const auto& entry : track->clips) {
                SNvClipCallback* callback = entry.second->callback;
                if (!callback)
                    continue;
                for (bool videoSide : {true, false}) {
                    CNvVector<int64_t> ids;
                    callback->GetFxIds(&ids, videoSide);
                    for (int64_t id : qAsConst(ids)) {
                        SNvClipFxDescription fx;
                        if (callback->GetFxDescription(id, &fx, videoSide) && fx.effect)
                            apply(fx.effect.Get());
                    }
                }
            }
            if (track->callback) {
                CNvVector<int64_t> ids;
                track->callback->GetFxIds(&ids);
                for (int64_t id : qAsConst(ids)) {
                    SNvFxDescription fx;
                    if (track->callback->GetFxDescription(id, &fx) && fx.effect)
                        apply(fx.effect.Get());
                }
            }
            for (const auto& transition : track->transitions) {
                // A slot stays null when the callback supplied no sub-effect for it.
                for (const auto& sub : transition->subEffects)
                    if (sub)
                        apply(sub.Get());
                if (transition->effect)
                    transition->effect->ClearCaches();
            }
        }
    };
    walk(m_videoTracks, function);
    walk(m_audioTracks, [](INvEffectContext* context) { context->ClearCaches(); });
}

// Copies the clips in order, switching to the other track after each clip with an outgoing
// transition. If A runs 0..100, B runs 100..200 and their transition spans 90..110, A lands on one
// track with effectiveOut 110 and B on the other with effectiveIn 90, so the overlap never falls
// within one track. Returns the latest sequenceOut, or 0 without clips.
int64_t CNvEngineTimeline::FillTrackPair(const SNvEngineTrackDesc& source, CNvEngineTrack* a,
                                         CNvEngineTrack* b)
{
    a->callback = source.callback;
    b->callback = source.callback;
    CNvEngineTrack* target = a;
    CNvEngineTransition* pendingTransition = nullptr; // created for the previous clip's outgoing side
    int64_t end = 0;

    for (const auto& entry : source.clips) {
        const SNvEngineClipDesc& d = *entry.second;
        auto clip = std::make_unique<CNvEngineClip>();
        clip->path = d.path;
        clip->clipType = d.clipType;
        clip->sourceKind = d.sourceKind;
        clip->nestedTimelineId = d.nestedTimelineId;
        clip->repeatMode = d.repeatMode;
        clip->sequenceIn = d.sequenceIn;
        clip->sequenceOut = d.sequenceOut;
        clip->trimIn = d.trimIn;
        clip->trimOut = d.trimOut;
        // The effective range starts out equal to the sequence range; only transitions change it
        // below.
        clip->effectiveIn = d.sequenceIn;
        clip->effectiveOut = d.sequenceOut;
        clip->audioStreamIndex = d.audioStreamIndex;
        clip->keepAudioPitch = d.keepAudioPitch;
        clip->loopAudio = d.loopAudio;
        clip->reversed = d.reversed;
        clip->callback = d.callback;

        const int64_t trimLength = d.trimOut - d.trimIn;
        const int64_t sequenceLength = d.sequenceOut - d.sequenceIn;
        // The speed is source time per timeline time: 200 of source over 100 of timeline gives 2.
        // Equal lengths leave speedChanged false, which selects the integer path in
        // GetSourcePosition.
        if (trimLength != sequenceLength) {
            clip->speedChanged = true;
            clip->speed = double(trimLength) / double(sequenceLength);
        }
        if (d.callback) {
            const CNvVariant curve =
                d.callback->GetProperty(nullptr, QStringLiteral("enable-curves-variable-speed"));
            if (curve.IsValid()) {
                clip->curveSpeed = curve.ToBool();
                // A curve marks the speed as changed even when both lengths agree, because the
                // speed may vary inside the clip. The value stored is only the average.
                if (clip->curveSpeed) {
                    clip->speedChanged = true;
                    clip->speed = double(trimLength) / double(sequenceLength);
                }
            }
            // GetSourcePosition tests the curve first, so a ramp would have no effect beside one
            // and is not read.
            if (!clip->curveSpeed) {
                const CNvVariant startSpeed =
                    d.callback->GetProperty(nullptr, QStringLiteral("clip-start-speed"));
                const CNvVariant endSpeed =
                    d.callback->GetProperty(nullptr, QStringLiteral("clip-end-speed"));
                if (startSpeed.IsValid() && endSpeed.IsValid()) {
                    const double s0 = startSpeed.ToDouble();
                    const double s1 = endSpeed.ToDouble();
                    // Nearly equal speeds, such as 1 and 1.0005, count as constant, and the clip
                    // keeps the plain speed found above.
                    if (std::fabs(s1 - s0) > 0.001) {
                        clip->linearRamp = true;
                        clip->rampStartSpeed = s0;
                        clip->rampSlope = (s1 - s0) / double(sequenceLength);
                    }
                }
            }
        }

        // The transition object was made while handling the previous clip. Linking needs both
        // sides: this clip's incoming description and that pending object.
        if (d.incomingTransition && pendingTransition) {
            clip->effectiveIn = d.incomingTransition->effectIn;
            clip->incomingTransition = pendingTransition;
            pendingTransition->toClip = clip.get();
        }
        // Cleared for each clip, so a transition can only join direct neighbours.
        pendingTransition = nullptr;
        if (const SNvEngineTransitionDesc* out = d.outgoingTransition) {
            clip->effectiveOut = out->effectOut;
            auto transition = std::make_unique<CNvEngineTransition>();
            transition->fromClip = clip.get();
            transition->effectIn = out->effectIn;
            transition->effectOut = out->effectOut;
            transition->effectName = out->effectName;
            transition->subEffectNames = out->subEffectNames;
            transition->callback = out->callback;
            if (out->callback) {
                out->callback->GetEffect(transition->effect.ReleaseAndGetAddressOf());
                // Without a callback subEffects stays empty while subEffectNames is filled, so
                // code that pairs the two must check the size.
                transition->subEffects.resize(size_t(out->subEffectNames.size()));
                for (int32_t i = 0; i < out->subEffectNames.size(); ++i)
                    out->callback->GetSubEffect(i,
                                                transition->subEffects[size_t(i)].ReleaseAndGetAddressOf());
            }
            clip->outgoingTransition = transition.get();
            pendingTransition = transition.get();
            // The first track owns all transitions of the pair, even those leaving a clip on the
            // second, so both tracks must live equally long.
            a->transitions.push_back(std::move(transition));
        }

        // Uses sequenceOut rather than effectiveOut, so a transition's overlap does not move the
        // end.
        end = std::max(end, d.sequenceOut);
        clip->track = target;
        const int64_t key = clip->effectiveIn;
        // Keying by effectiveIn keeps a track's clips in time order, which BuildSegments and
        // FindClipInVideoTrack depend on.
        target->clips.emplace(key, std::move(clip));
        if (d.outgoingTransition)
            target = target == a ? b : a;
    }
    return end;
}

// Cuts time at every effective start and end, and records which clips are active between
// neighbouring cuts. Clips 0..110 and 90..200 on two tracks give the cuts 0, 90, 110 and 200,
// hence a segment with the first clip, one with both and one with the second.
void CNvEngineTimeline::BuildSegments(const std::vector<std::unique_ptr<CNvEngineTrack>>& tracks,
                                      bool withCover, std::map<int64_t, SNvEngineSegment>* segments)
{
    segments->clear();
    struct Cursor
    {
        std::map<int64_t, std::unique_ptr<CNvEngineClip>>::const_iterator at, end;
    };
    std::vector<Cursor> cursors;
    std::vector<int64_t> boundaries;
    for (const auto& track : tracks) {
        if (track->clips.empty())
            continue;
        cursors.push_back({track->clips.begin(), track->clips.end()});
        for (const auto& entry : track->clips) {
            boundaries.push_back(entry.second->effectiveIn);
            boundaries.push_back(entry.second->effectiveOut);
        }
    }
    std::sort(boundaries.begin(), boundaries.end());
    // Dropping repeated cuts, which works only on sorted data, prevents segments of zero length.
    boundaries.erase(std::unique(boundaries.begin(), boundaries.end()), boundaries.end());

    // Every clip's bounds are boundaries, so between two neighbouring boundaries each track has at
    // most one clip active; cursors only move forward.
    std::vector<CNvEngineClip*> active;
    // Writing i + 1 on the left keeps the loop from running when there are no boundaries; size() -
    // 1 would wrap around for an empty vector.
    for (size_t i = 0; i + 1 < boundaries.size(); ++i) {
        const int64_t s = boundaries[i];
        const int64_t e = boundaries[i + 1];
        active.clear();
        for (Cursor& cursor : cursors) {
            // The end is exclusive, so a clip that ends exactly at s is already over.
            while (cursor.at != cursor.end && cursor.at->second->effectiveOut <= s)
                ++cursor.at;
            // The cursor may rest on a clip that starts later; the track then has a gap here and
            // adds nothing.
            if (cursor.at != cursor.end && cursor.at->second->effectiveIn <= s)
                active.push_back(cursor.at->second.get());
        }
        // Gaps are not stored, so a lookup must check a segment's end as well as its start.
        if (active.empty())
            continue;
        SNvEngineSegment& segment = (*segments)[s];
        segment.start = s;
        segment.end = e;
        segment.clips = active;
        segment.cover = withCover && IsCovered(active, s);
    }
}

// Tells whether every pair of active ordinary clips is inside a transition at start, with the last
// pair's transition reporting itself as covering. Testing the start is enough for the whole
// segment as long as transition edges are also clip edges.
bool CNvEngineTimeline::IsCovered(const std::vector<CNvEngineClip*>& clips, int64_t start)
{
    size_t ordinary = 0;
    // Effect media clips stand at the end of the list, so counting up to the first one gives the
    // ordinary clips.
    while (ordinary < clips.size() && !clips[ordinary]->IsOnEffectMediaTrack())
        ++ordinary;
    // An odd count means some pair has only one active clip. The smallest count that passes is
    // four, which is two pairs.
    if (ordinary < 3 || ordinary % 2 != 0)
        return false;
    for (size_t pair = ordinary / 2; pair-- > 0;) {
        const CNvEngineClip* first = clips[2 * pair];
        const CNvEngineClip* second = clips[2 * pair + 1];
        const CNvEngineTransition* spanning = nullptr;
        // Clips alternate between the two tracks, so the one being left may be on either, and both
        // directions are tried.
        if (first->outgoingTransition && first->outgoingTransition->Spans(start) &&
            second->incomingTransition && second->incomingTransition->Spans(start))
            spanning = first->outgoingTransition;
        else if (first->incomingTransition && first->incomingTransition->Spans(start) &&
                 second->outgoingTransition && second->outgoingTransition->Spans(start))
            spanning = first->incomingTransition;
        if (!spanning)
            return false;
        // The walk goes from the last pair down, so with four clips pair 1 is checked before pair
        // 0. Only the last must be covering; the others just need a transition.
        if (pair == ordinary / 2 - 1 && !(spanning->callback && spanning->callback->IsCovering()))
            return false;
    }
    return true;
}

// Starts from the device's chosen format and replaces its sample rate with that of the media when
// the device lists that rate. Without a device the stored format is left alone.
void CNvEngineTimeline::ChooseAudioFormats(const SNvAudioDeviceCapabilities* audioDevice)
{
    if (!audioDevice)
        return;
    SNvAudioDeviceFormat device = NvChooseDeviceSampleSize(*audioDevice);
    m_deviceAudioFormat = NvDeviceFormatToAudioResolution(device);

    // Reads the rate of the first audio stream. An empty path, an unreadable file or one without
    // audio gives false and leaves rate untouched.
    const auto rateOf = [](const CNvString& path, int32_t* rate) {
        SNvAVFileInfo info{};
        if (path.isEmpty() || !NvGetAVFileInfo(path, &info, 0, 0, nullptr) || info.audioStreamCount < 1)
            return false;
        *rate = info.audioStreams[0].sampleRate;
        return true;
    };

    CNvString path = m_referenceMediaPath;
    if (path.isEmpty()) {
        for (const auto& track : m_audioTracks) {
            if (!track->clips.empty()) {
                // The clips are sorted by effectiveIn, so this is the earliest clip of the first
                // audio track that has any.
                path = track->clips.begin()->second->path;
                break;
            }
        }
    }
    int32_t rate = 0;
    bool found = rateOf(path, &rate);
    // Runs only if the first file gave no rate. The break leaves just the inner loop, and the
    // !found test ends the outer one.
    for (size_t t = 0; !found && t < m_audioTracks.size(); ++t) {
        for (const auto& entry : m_audioTracks[t]->clips) {
            if (entry.second->clipType == 2 && rateOf(entry.second->path, &rate)) {
                found = true;
                break;
            }
        }
    }
    // Only an exact match counts: 48000 is taken if the list holds 48000, otherwise the device's
    // own rate stays. An unsupported rate does not restart the search.
    if (found && std::find(audioDevice->sampleRates.begin(), audioDevice->sampleRates.end(), rate) !=
                     audioDevice->sampleRates.end())
        m_deviceAudioFormat.sampleRate = rate;
}

// Finds the segment holding t. Both outputs are optional and are reset first, so a miss leaves an
// empty list and false.
void CNvEngineTimeline::ClipsAt(const std::map<int64_t, SNvEngineSegment>& segments, int64_t t,
                                std::vector<CNvEngineClip*>* clips, bool* cover)
{
    if (clips)
        clips->clear();
    if (cover)
        *cover = false;
    // upper_bound gives the first segment starting after t, so the one before it is the only
    // candidate. With segments 0..90 and 110..200, t = 100 steps back to 0..90 and is rejected by
    // its end, since it lies in the gap.
    auto it = segments.upper_bound(t);
    if (it == segments.begin())
        return;
    --it;
    if (t >= it->second.end)
        return;
    if (clips)
        *clips = it->second.clips;
    if (cover)
        *cover = it->second.cover;
}

// Returns the start of the first segment beginning after t, or -1 if there is none. With segments
// 0..90 and 110..200, t = 0 gives -1, t = 50 gives 110 with an empty list, and t = 95, already in
// the gap, gives 110 with its clips.
int64_t CNvEngineTimeline::NextSegment(const std::map<int64_t, SNvEngineSegment>& segments, int64_t t,
                                       std::vector<CNvEngineClip*>* clips)
{
    if (clips)
        clips->clear();
    const auto next = segments.upper_bound(t);
    if (next == segments.end())
        return -1;
    if (next != segments.begin()) {
        const auto current = std::prev(next);
        if (t < current->second.end && next->first != current->second.end) {
            // Inside a segment followed by a gap: at its start there is no next segment to
            // prepare; further in, the start after the gap is given without its clips.
            return current->first == t ? -1 : next->first;
        }
    }
    if (clips)
        *clips = next->second.clips;
    return next->first;
}

void CNvEngineTimeline::GetVideoClipsAt(int64_t t, std::vector<CNvEngineClip*>* clips, bool* cover) const
{
    ClipsAt(m_videoSegments, t, clips, cover);
}

void CNvEngineTimeline::GetAudioClipsAt(int64_t t, std::vector<CNvEngineClip*>* clips) const
{
    ClipsAt(m_audioSegments, t, clips, nullptr);
}

int64_t CNvEngineTimeline::GetNextVideoSegment(int64_t t, std::vector<CNvEngineClip*>* clips) const
{
    return NextSegment(m_videoSegments, t, clips);
}

int64_t CNvEngineTimeline::GetNextAudioSegment(int64_t t, std::vector<CNvEngineClip*>* clips) const
{
    return NextSegment(m_audioSegments, t, clips);
}

CNvEngineTrack* CNvEngineTimeline::GetVideoTrack(int32_t index) const
{
    if (index < 0 || size_t(index) >= m_videoTracks.size())
        return nullptr;
    return m_videoTracks[size_t(index)].get();
}

// Searches one track directly by effective range, so a clip is also found in the part a transition
// adds. A bad index, a time before the first clip and a gap all give null.
CNvEngineClip* CNvEngineTimeline::FindClipInVideoTrack(int32_t trackIndex, int64_t t) const
{
    const CNvEngineTrack* track = GetVideoTrack(trackIndex);
    if (!track)
        return nullptr;
    auto it = track->clips.upper_bound(t);
    if (it == track->clips.begin())
        return nullptr;
    --it;
    return t < it->second->effectiveOut ? it->second.get() : nullptr;
}

CNvEngineClip* CNvEngineTimeline::FindClipByPath(const CNvString& path, bool video) const
{
    if (path.isEmpty())
        return nullptr;
    // The first match wins, by track and then by effectiveIn. The video side includes effect media
    // tracks, so an effect's own file can be found too.
    for (const auto& track : video ? m_videoTracks : m_audioTracks)
        for (const auto& entry : track->clips)
            if (entry.second->path == path)
                return entry.second.get();
    return nullptr;
}

namespace {

// Settings for an effect whose descriptor supports them, or null.
CNvComPtr<INvEffectSettings> NewSettings(INvEffectDescriptor* descriptor)
{
    SNvEffectInfo info;
    // A missing descriptor, a failed query and an unset flag all end in the same null result, so
    // callers need only test for null.
    if (!descriptor || NV_FAILED(descriptor->GetEffectInfo(&info)) || !(info.flags & 2))
        return CNvComPtr<INvEffectSettings>();
    INvEffectSettings* raw = nullptr;
    if (NV_FAILED(descriptor->CreateEffectSettings(&raw)))
        return CNvComPtr<INvEffectSettings>();
    return CNvComPtr<INvEffectSettings>::Adopt(raw);
}

} // namespace

// Appends to the collection without clearing it. For each video track come the track effects, then
// for each clip its incoming transition and its own effects; the timeline effects follow at the
// end.
void CNvEngineTimeline::CollectVideoEffects(SNvEngineEffectCollection* collection) const
{
    if (!collection)
        return;
    const int32_t aspectIndex = NvAspectRatioFlagToIndex(m_aspectRatioFlag);

    // Track, clip and timeline effects: a refused fill drops the effect.
    const auto addOwned = [&](const CNvString& name, INvEffectContext* context,
                              INvEffectDescriptor* descriptor, CNvAppFxInstance* instance, bool giveAspect,
                              int64_t start, int64_t end,
                              const std::function<bool(INvEffectSettings*)>& fill) {
        // The name is recorded before anything can fail, so it stays in names even when the entry
        // is dropped.
        collection->names.insert(name);
        SNvEngineEffectEntry entry;
        entry.effectName = name;
        entry.context = CNvComPtr<INvEffectContext>(context);
        entry.instance = CNvComPtr<CNvAppFxInstance>(instance);
        // An effect without a context still gets an entry, only without settings.
        if (context) {
            entry.settings = NewSettings(descriptor);
            if (entry.settings) {
                if (giveAspect)
                    entry.settings->SetAspectCode(aspectIndex);
                // Leaves the lambda before the push_back below, which is how a refused fill drops
                // the entry.
                if (!fill(entry.settings.Get()))
                    return;
                entry.settings->SetTimes(start, start, end);
            }
        }
        collection->entries.push_back(std::move(entry));
    };

    for (const auto& track : m_videoTracks) {
        // Clips here may share their owner's callback, so walking them would collect the owner's
        // effects twice.
        if (track->effectMedia)
            continue;
        if (SNvTrackCallback* callback = track->callback) {
            CNvVector<int64_t> ids;
            callback->GetFxIds(&ids);
            for (int64_t id : qAsConst(ids)) {
                SNvFxDescription fx;
                if (!callback->GetFxDescription(id, &fx))
                    continue;
                // The settings are given the whole timeline, 0 to m_duration, as their range, not
                // the effect's own in and out points.
                addOwned(fx.name, fx.effect.Get(), fx.descriptor.Get(), fx.instance.Get(), true, 0,
                         m_duration,
                         [&](INvEffectSettings* settings) { return callback->FillFxSettings(id, settings); });
            }
        }
        for (const auto& clipEntry : track->clips) {
            const CNvEngineClip& clip = *clipEntry.second;
            // A transition is shared by two clips; going through the incoming side alone collects
            // it once.
            if (const CNvEngineTransition* transition = clip.incomingTransition) {
                SNvTransitionCallback* callback = transition->callback;
                // Unlike addOwned, this keeps the entry whatever the fill calls do, and an empty
                // name adds an entry but nothing to names.
                const auto addTransitionEffect = [&](const CNvString& name, INvEffectContext* context,
                                                     uint8_t kind, int32_t sub) {
                    if (!name.isEmpty())
                        collection->names.insert(name);
                    SNvEngineEffectEntry entry;
                    entry.effectName = name;
                    entry.kind = kind;
                    entry.context = CNvComPtr<INvEffectContext>(context);
                    if (context && callback) {
                        INvEffectDescriptor* raw = nullptr;
                        // A negative sub stands for the transition's main effect; 0 and up index
                        // its sub-effects.
                        const bool got = sub < 0 ? callback->GetEffectDescriptor(&raw)
                                                 : callback->GetSubEffectDescriptor(sub, &raw);
                        CNvComPtr<INvEffectDescriptor> descriptor =
                            CNvComPtr<INvEffectDescriptor>::Adopt(raw);
                        entry.settings = got ? NewSettings(descriptor.Get()) : CNvComPtr<INvEffectSettings>();
                        if (entry.settings) {
                            // Only the main effect is given the aspect code.
                            if (sub < 0) {
                                entry.settings->SetAspectCode(aspectIndex);
                                callback->FillEffectSettings(entry.settings.Get());
                            } else {
                                callback->FillSubEffectSettings(sub, entry.settings.Get());
                            }
                            entry.settings->SetTimes(transition->effectIn, transition->effectIn,
                                                     transition->effectOut);
                        }
                    }
                    collection->entries.push_back(std::move(entry));
                };
                addTransitionEffect(transition->effectName, transition->effect.Get(), 1, -1);
                // The size check covers a transition built without a callback: its sub-effects are
                // then listed by name with a null context.
                for (int32_t i = 0; i < transition->subEffectNames.size(); ++i)
                    addTransitionEffect(transition->subEffectNames[i],
                                        size_t(i) < transition->subEffects.size()
                                            ? transition->subEffects[size_t(i)].Get()
                                            : nullptr,
                                        0, i);
            }
            if (SNvClipCallback* callback = clip.callback) {
                CNvVector<int64_t> ids;
                callback->GetFxIds(&ids, true);
                for (int64_t id : qAsConst(ids)) {
                    SNvClipFxDescription fx;
                    if (!callback->GetFxDescription(id, &fx, true))
                        continue;
                    // The range is the clip's sequence range, without the part a transition adds.
                    // The lambda may capture id by reference because addOwned calls it before
                    // returning.
                    addOwned(fx.effectName, fx.effect.Get(), fx.descriptor.Get(), fx.instance.Get(), true,
                             clip.sequenceIn, clip.sequenceOut, [&](INvEffectSettings* settings) {
                                 return callback->FillFxSettings(id, settings, true);
                             });
                }
            }
        }
    }
    if (SNvTimelineCallback* callback = m_timelineCallback) {
        CNvVector<int64_t> ids;
        callback->GetFxIds(&ids);
        for (int64_t id : qAsConst(ids)) {
            SNvFxDescription fx;
            if (!callback->GetFxDescription(id, &fx))
                continue;
            // The false withholds the aspect code, which track and clip effects do receive.
            addOwned(fx.name, fx.effect.Get(), fx.descriptor.Get(), fx.instance.Get(), false, 0, m_duration,
                     [&](INvEffectSettings* settings) { return callback->FillFxSettings(id, settings); });
        }
    }
}
