/*
 * Fills a timeline description with tracks, clips and transitions, refusing entries that break a
 * track's ranges or order. Each public add looks its track up by index, packs its arguments into a
 * record or passes them on, and leaves the decision to one shared routine for clips and one for
 * transitions. Those routines change the track only after every test has passed, so a refused add
 * leaves it as it was. Calls must come in order: the track, then its clips, then a transition,
 * which needs both clips in place and touching.
 */
#include "engine/project/descriptions/nv_engine_timeline_desc.h"

#include "engine/foundation/nv_log.h"

#include <utility>

// Takes the values as given, without range checks. The timeline callback is kept as a plain
// pointer that the description never deletes.
CNvEngineTimelineDesc::CNvEngineTimelineDesc(const SNvVideoResolution& resolution,
                                             const SNvRational& frameRate, int32_t aspectRatioFlag,
                                             int32_t sampleRate, int32_t channelCount,
                                             SNvTimelineCallback* timelineCallback)
    : m_videoResolution(resolution), m_frameRate(frameRate), m_aspectRatioFlag(aspectRatioFlag),
      m_sampleRate(sampleRate), m_channelCount(channelCount), m_timelineCallback(timelineCallback)
{
}

CNvEngineTimelineDesc::~CNvEngineTimelineDesc() = default;

// Returns the position of the new track, which the add methods take as their track number. Video
// and audio tracks are counted separately, each from 0, and since no method removes a track, a
// number stays valid for the description's life.
int32_t CNvEngineTimelineDesc::AddTrack(SNvTrackCallback* trackCallback)
{
    auto track = std::make_unique<SNvEngineTrackDesc>();
    track->index = int32_t(m_videoTracks.size());
    track->callback = trackCallback;
    m_videoTracks.push_back(std::move(track));
    return m_videoTracks.back()->index;
}

int32_t CNvEngineTimelineDesc::AddAudioTrack()
{
    auto track = std::make_unique<SNvEngineTrackDesc>();
    track->index = int32_t(m_audioTracks.size());
    m_audioTracks.push_back(std::move(track));
    return m_audioTracks.back()->index;
}

// Gives null for an index outside the list, which the public adds turn into a plain false with no
// log entry.
SNvEngineTrackDesc* CNvEngineTimelineDesc::TrackAt(std::vector<std::unique_ptr<SNvEngineTrackDesc>>& tracks,
                                                   int32_t index)
{
    if (index < 0 || size_t(index) >= tracks.size())
        return nullptr;
    return tracks[size_t(index)].get();
}

// Shared last step of every clip add. Returns false without logging for an empty, backwards or
// negative range, and logs an overlap. The lengths of the sequence and trim ranges are not
// compared, so a trim range of 200 may fill a sequence range of 100.
bool CNvEngineTimelineDesc::AddClip(SNvEngineTrackDesc* track, SNvEngineClipDesc&& record, bool mayReverse)
{
    SNvEngineClipDesc* clip = &record;
    // A backwards trim range means reverse playback: 500 to 200 is stored as 200 to 500 with the
    // flag set. Without mayReverse it stays backwards and the next test refuses it. Equal ends are
    // not swapped and are refused as empty either way.
    if (mayReverse && clip->trimOut < clip->trimIn) {
        std::swap(clip->trimIn, clip->trimOut);
        clip->reversed = true;
    }
    if (clip->sequenceIn >= clip->sequenceOut || clip->trimIn >= clip->trimOut || clip->sequenceIn < 0 ||
        clip->trimIn < 0)
        return false;

    auto& clips = track->clips;
    // Finds the first clip starting after the new one. Stored clips never overlap, so testing this
    // clip and the one before it covers the whole track. An equal start lands on the previous
    // side.
    const auto next = clips.upper_bound(clip->sequenceIn);
    bool refused = false;
    if (next != clips.begin()) {
        const auto previous = std::prev(next);
        // An equal start overlaps whatever the lengths; otherwise only a previous clip running past
        // the new start does.
        if (previous->first == clip->sequenceIn || previous->second->sequenceOut > clip->sequenceIn)
            refused = true;
    }
    // Touching is allowed, as ranges exclude their end: with a clip at 100 to 200, a new one at 0
    // to 100 fits, while 0 to 101 is refused.
    if (next != clips.end() && next->second->sequenceIn < clip->sequenceOut)
        refused = true;

    if (refused) {
        // A nested timeline clip has no path set, so its message gives the ranges alone.
        if (clip->sourceKind == 1)
            NvError() << "Could not add timeline clip seqIn=" << clip->sequenceIn
                      << ", seqOut=" << clip->sequenceOut << ", trimIn=" << clip->trimIn
                      << ", trimout=" << clip->trimOut;
        else
            NvError() << "Could not add clip " << clip->path << ", seqIn=" << clip->sequenceIn
                      << ", seqOut=" << clip->sequenceOut << ", trimIn=" << clip->trimIn
                      << ", trimout=" << clip->trimOut;
        return false;
    }
    // The upper bound found above is the new clip's place: clips mostly arrive in timeline order,
    // so the hinted insert costs no second search.
    const int64_t key = clip->sequenceIn;
    // The record is moved into the store only here, after the messages above have had their use of
    // it. An equal key was refused earlier, so the insert always takes place.
    clips.emplace_hint(next, key, SNvEngineClipDescPtr(m_clipStore.Add(std::move(record))));
    return true;
}

// A trim range given backwards is accepted and marks the clip as reversed.
bool CNvEngineTimelineDesc::AddClipToTrack(int32_t track, const CNvString& path, int64_t sequenceIn,
                                           int64_t sequenceOut, int64_t trimIn, int64_t trimOut,
                                           bool keepAudioPitch, SNvClipCallback* callback, int32_t repeatMode)
{
    SNvEngineTrackDesc* target = TrackAt(m_videoTracks, track);
    if (!target)
        return false;
    SNvEngineClipDesc clip;
    clip.path = path;
    clip.clipType = 0;
    clip.repeatMode = repeatMode;
    clip.sequenceIn = sequenceIn;
    clip.sequenceOut = sequenceOut;
    clip.trimIn = trimIn;
    clip.trimOut = trimOut;
    clip.keepAudioPitch = keepAudioPitch;
    clip.callback = callback;
    return AddClip(target, std::move(clip), true);
}

bool CNvEngineTimelineDesc::AddImageClipToTrack(int32_t track, const CNvString& path, int64_t sequenceIn,
                                                int64_t sequenceOut, SNvClipCallback* callback)
{
    SNvEngineTrackDesc* target = TrackAt(m_videoTracks, track);
    if (!target)
        return false;
    SNvEngineClipDesc clip;
    clip.path = path;
    clip.clipType = 1;
    clip.repeatMode = -1;
    clip.sequenceIn = sequenceIn;
    clip.sequenceOut = sequenceOut;
    // An image has no source range of its own, so the sequence range stands in for it. That
    // satisfies the shared test for a non-empty trim range.
    clip.trimIn = sequenceIn;
    clip.trimOut = sequenceOut;
    clip.callback = callback;
    return AddClip(target, std::move(clip), false);
}

bool CNvEngineTimelineDesc::AddTimelineClipToTrack(int32_t track, int32_t nestedTimelineId,
                                                   int64_t sequenceIn, int64_t sequenceOut, int64_t trimIn,
                                                   int64_t trimOut, bool keepAudioPitch,
                                                   SNvClipCallback* callback, int32_t repeatMode)
{
    SNvEngineTrackDesc* target = TrackAt(m_videoTracks, track);
    if (!target)
        return false;
    SNvEngineClipDesc clip;
    clip.sourceKind = 1;
    clip.nestedTimelineId = nestedTimelineId;
    clip.clipType = 3;
    clip.repeatMode = repeatMode;
    clip.sequenceIn = sequenceIn;
    clip.sequenceOut = sequenceOut;
    clip.trimIn = trimIn;
    clip.trimOut = trimOut;
    clip.keepAudioPitch = keepAudioPitch;
    clip.callback = callback;
    return AddClip(target, std::move(clip), true);
}

// Unlike the nested timeline variant for audio tracks, this one refuses a backwards trim range.
bool CNvEngineTimelineDesc::AddClipToAudioTrack(int32_t track, const CNvString& path, int64_t sequenceIn,
                                                int64_t sequenceOut, int64_t trimIn, int64_t trimOut,
                                                int32_t audioStreamIndex, bool keepAudioPitch, bool loopAudio,
                                                SNvClipCallback* callback)
{
    SNvEngineTrackDesc* target = TrackAt(m_audioTracks, track);
    if (!target)
        return false;
    SNvEngineClipDesc clip;
    clip.path = path;
    clip.clipType = 2;
    clip.repeatMode = -1;
    clip.sequenceIn = sequenceIn;
    clip.sequenceOut = sequenceOut;
    clip.trimIn = trimIn;
    clip.trimOut = trimOut;
    clip.audioStreamIndex = audioStreamIndex;
    clip.keepAudioPitch = keepAudioPitch;
    clip.loopAudio = loopAudio;
    clip.callback = callback;
    return AddClip(target, std::move(clip), false);
}

// Accepts a backwards trim range and stores the clip as reversed, as the video track variant does.
bool CNvEngineTimelineDesc::AddTimelineClipToAudioTrack(int32_t track, int32_t nestedTimelineId,
                                                        int64_t sequenceIn, int64_t sequenceOut,
                                                        int64_t trimIn, int64_t trimOut,
                                                        int32_t audioStreamIndex, bool keepAudioPitch,
                                                        bool loopAudio, SNvClipCallback* callback)
{
    SNvEngineTrackDesc* target = TrackAt(m_audioTracks, track);
    if (!target)
        return false;
    SNvEngineClipDesc clip;
    clip.sourceKind = 1;
    clip.nestedTimelineId = nestedTimelineId;
    clip.clipType = 3;
    clip.repeatMode = -1;
    clip.sequenceIn = sequenceIn;
    clip.sequenceOut = sequenceOut;
    clip.trimIn = trimIn;
    clip.trimOut = trimOut;
    clip.audioStreamIndex = audioStreamIndex;
    clip.keepAudioPitch = keepAudioPitch;
    clip.loopAudio = loopAudio;
    clip.callback = callback;
    return AddClip(target, std::move(clip), true);
}

// Joins the clip starting exactly at fromSequenceIn to the next clip on the track. An empty effect
// range, an empty name or a null callback is refused without a log entry; later refusals are
// logged. The caller must pass a track that is not null.
bool CNvEngineTimelineDesc::AddTransition(SNvEngineTrackDesc* track, int64_t fromSequenceIn, int64_t effectIn,
                                          int64_t effectOut, const CNvString& effectName,
                                          SNvTransitionCallback* callback,
                                          const CNvStringList& subEffectNames)
{
    if (!(effectIn < effectOut) || effectName.isEmpty() || !callback)
        return false;

    // Logs and returns false, so each test below can refuse in one statement. The reason follows
    // the last number directly, hence its leading comma.
    const auto fail = [&](const char* reason) {
        NvError() << "Could not add transition " << effectName << ", effectIn=" << effectIn
                  << ", effectOut=" << effectOut << reason;
        return false;
    };

    const auto fromIt = track->clips.find(fromSequenceIn);
    if (fromIt == track->clips.end())
        return fail("");
    const auto toIt = std::next(fromIt);
    if (toIt == track->clips.end())
        return fail("");
    SNvEngineClipDesc* from = fromIt->second.get();
    SNvEngineClipDesc* to = toIt->second.get();
    if (from->sequenceOut != to->sequenceIn)
        return fail(", source clip and destination clip are not adjacent!");
    // Testing one side is enough: both links are set together, and no clip can later come between
    // two touching ones.
    if (from->outgoingTransition)
        return fail(", Transition already existed!");
    // The effect must start within the first clip and end within the second, borders included.
    // With clips at 0 to 100 and 100 to 200, 80 to 120 passes and 80 to 90 is refused. It must
    // also stay clear of the transitions at the outer ends of both clips, whichever was added
    // first: if the second clip's next transition starts at 150, this one may end at 150 at the
    // latest.
    if (effectIn < from->sequenceIn || effectIn > from->sequenceOut ||
        (from->incomingTransition && effectIn < from->incomingTransition->effectOut))
        return fail(", effect in cross border!");
    if (effectOut > to->sequenceOut || effectOut < to->sequenceIn ||
        (to->outgoingTransition && effectOut > to->outgoingTransition->effectIn))
        return fail(", effect out cross border!");

    // The record is taken only after all tests, so a refusal leaves none behind in the store.
    SNvEngineTransitionDesc* transition = m_transitionStore.Add({});
    transition->fromClip = from;
    transition->toClip = to;
    transition->effectIn = effectIn;
    transition->effectOut = effectOut;
    transition->effectName = effectName;
    transition->subEffectNames = subEffectNames;
    transition->callback = callback;
    from->outgoingTransition = transition;
    to->incomingTransition = transition;
    track->transitions.emplace_back(transition);
    return true;
}

bool CNvEngineTimelineDesc::AddTransitionToTrack(int32_t track, int64_t fromSequenceIn, int64_t effectIn,
                                                 int64_t effectOut, const CNvString& effectName,
                                                 SNvTransitionCallback* callback,
                                                 const CNvStringList& subEffectNames)
{
    SNvEngineTrackDesc* target = TrackAt(m_videoTracks, track);
    if (!target)
        return false;
    return AddTransition(target, fromSequenceIn, effectIn, effectOut, effectName, callback, subEffectNames);
}

// Audio transitions carry no sub-effects, so an empty list is passed on.
bool CNvEngineTimelineDesc::AddTransitionToAudioTrack(int32_t track, int64_t fromSequenceIn, int64_t effectIn,
                                                      int64_t effectOut, const CNvString& effectName,
                                                      SNvTransitionCallback* callback)
{
    SNvEngineTrackDesc* target = TrackAt(m_audioTracks, track);
    if (!target)
        return false;
    return AddTransition(target, fromSequenceIn, effectIn, effectOut, effectName, callback, {});
}

// False also answers an unknown track, a negative start or a duration that is not positive, so it
// does not always mean that the range is occupied.
bool CNvEngineTimelineDesc::IsAudioTrackRangeFree(int32_t track, int64_t start, int64_t duration) const
{
    if (track < 0 || size_t(track) >= m_audioTracks.size() || start < 0 || duration <= 0)
        return false;
    const auto& clips = m_audioTracks[size_t(track)]->clips;
    if (clips.empty())
        return true;
    // Finds the first clip starting at or after start; only it and the clip before it can overlap
    // the range. With clips at 0 to 100 and 300 to 400, start 100 with duration 200 is free, as
    // both ends merely touch, while duration 201 is not.
    const auto r = clips.lower_bound(start);
    // With no later clip, only the end of the last one matters. The track is not empty here, so
    // there is a clip to step back to.
    if (r == clips.end())
        return start >= std::prev(r)->second->sequenceOut;
    if (r != clips.begin() && std::prev(r)->second->sequenceOut > start)
        return false;
    return r->first >= start + duration;
}

// A null owner is ignored, so the list holds only live references.
void CNvEngineTimelineDesc::HoldCallbackOwner(std::shared_ptr<void> owner)
{
    if (owner)
        m_callbackOwners.push_back(std::move(owner));
}
