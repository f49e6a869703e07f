// What the tracks add to an engine timeline description.

#include "engine/media/readers/nv_av_file_info.h"
#include "engine/project/descriptions/nv_engine_timeline_desc.h"
#include "engine/project/nv_app_fx_desc.h"
#include "engine/project/nv_app_fx_instance.h"
#include "engine/project/nv_engine_desc_callbacks.h"
#include "engine/project/nv_proj_clip.h"
#include "engine/project/nv_proj_context.h"
#include "engine/project/nv_proj_track.h"
#include "engine/project/nv_proj_track_sticker.h"
#include "engine/project/nv_proj_transition.h"

#include <algorithm>
#include <deque>

namespace {

// Most transitions of a build share one effect description: its name is looked up once.
class CEffectNames
{
public:
    const CNvString& Of(CNvAppFxInstance* instance) { return Of(instance ? instance->GetDesc() : nullptr); }
    const CNvString& Of(CNvAppFxDesc* desc)
    {
        // m_desc starts out null, so the test on the name forces a lookup on the first call even
        // for a null descriptor.
        if (desc != m_desc || m_name.isNull()) {
            CNvByteArray name;
            if (desc)
                desc->GetEffectName(&name);
            m_desc = desc;
            m_name = CNvString::fromUtf8(name);
        }
        // The reference points into the single cached entry; a call with another descriptor
        // overwrites it, so it has to be used before then.
        return m_name;
    }

private:
    CNvAppFxDesc* m_desc = nullptr;
    CNvString m_name;
};

// The effect range of a transition at a cut: up to `half` on either side of the cut, inside both
// clips and never before the previous transition's end.
void TransitionRange(const CNvProjClip* from, const CNvProjClip* to, int64_t half, int64_t previousEnd,
                     int64_t* start, int64_t* end)
{
    *start = std::max(from->GetOutPoint() - half, previousEnd);
    // With a clip at 1000–1400 and a half of 500 the range would start at 900; it is raised to
    // 1000.
    if (*start < from->GetInPoint())
        *start = from->GetInPoint();
    *end = std::min(to->GetOutPoint(), to->GetInPoint() + half);
}

} // namespace

// The lists hold plain clip pointers and the sound callbacks refer to the timeline, so both are
// let go before the base class detaches.
void CNvProjVideoTrack::Detach(CNvStreamingContext* streamingContext)
{
    ClearEngineDescLists();
    ReleaseStickerSoundCallbacks();
    CNvProjTrack::Detach(streamingContext);
}

void CNvProjVideoTrack::ReleaseStickerSoundCallbacks()
{
    // An engine copy may still hold them: they stop reaching this timeline, never dangle.
    for (const auto& callback : m_stickerSoundCallbacks)
        callback->DetachTimeline();
    // Gives up this track's share; a description that holds a callback keeps it alive.
    m_stickerSoundCallbacks.clear();
}

void CNvProjVideoTrack::ClearEngineDescLists()
{
    m_engineAudioLists.clear();
}

// Lays the clips first, collecting for each audio entry the clips that sound on it. Video
// transitions follow, then crossfades between neighbours in those collected lists, then sticker
// sounds. The lists from the previous build are dropped at the start, so callbacks must not be
// taken from them across builds.
void CNvProjVideoTrack::AddToEngineTimelineDesc(CNvEngineTimelineDesc* description, int32_t videoEntry,
                                                bool crossfadeOnlyAtTransitions,
                                                const std::vector<int32_t>& audioEntries)
{
    if (!description)
        return;
    ClearEngineDescLists();
    // List s belongs to audioEntries[s] throughout the build.
    m_engineAudioLists.resize(audioEntries.size());
    for (SEngineAudioList& list : m_engineAudioLists)
        list.clips.reserve(size_t(GetClipCount()));

    // Neighbouring clips mostly cut the same file: its media information is asked once per run of
    // clips naming it (the answer cannot change during one build).
    CNvString streamsPath;
    int32_t streamsOfPath = 0;
    for (int32_t i = 0; i < GetClipCount(); ++i) {
        CNvProjClip* clip = GetClipByIndex(i);
        // The lists store this base pointer and the crossfade loop casts it back to CNvProjClip,
        // so nothing but clips may be pushed there.
        SNvClipCallback* callback = clip;
        auto* video = static_cast<CNvProjVideoClip*>(clip);
        // An image adds no sound, so two clips that follow each other in an audio list may have an
        // image between them on the track.
        if (video->IsImage()) {
            description->AddImageClipToTrack(videoEntry, clip->GetFilePath(), clip->GetInPoint(),
                                             clip->GetOutPoint(), callback);
            continue;
        }
        description->AddClipToTrack(videoEntry, clip->GetFilePath(), clip->GetInPoint(), clip->GetOutPoint(),
                                    clip->GetTrimIn(), clip->GetTrimOut(), clip->IsKeepAudioPitch(), callback,
                                    0);
        int32_t available = 0;
        // A detached clip still gets its video entry but counts as having no audio streams.
        if (!clip->IsDetached()) {
            if (streamsPath.isNull() || clip->GetFilePath() != streamsPath) {
                streamsPath = clip->GetFilePath();
                streamsOfPath = clip->GetAudioStreamCount();
            }
            available = streamsOfPath;
        }
        // Stream s goes to entry s, and streams beyond the entries are left out: three streams
        // with two entries lay two.
        const int32_t streams = std::min<int32_t>(available, int32_t(audioEntries.size()));
        for (int32_t s = 0; s < streams; ++s) {
            m_engineAudioLists[size_t(s)].clips.push_back(callback);
            // The stream number is passed when at least two are laid. A file with three streams on
            // a track with one entry therefore gets -1, not 0.
            description->AddClipToAudioTrack(audioEntries[size_t(s)], clip->GetFilePath(), clip->GetInPoint(),
                                             clip->GetOutPoint(), clip->GetTrimIn(), clip->GetTrimOut(),
                                             streams < 2 ? -1 : s, clip->IsKeepAudioPitch(), false, callback);
        }
    }

    CEffectNames names;
    int64_t previousEnd = 0;
    for (const auto& entry : Transitions()) {
        auto* transition = static_cast<CNvProjVideoTransition*>(entry.second.Get());
        const int32_t cut = int32_t(entry.first);
        CNvProjClip* from = GetClipByIndex(cut);
        CNvProjClip* to = GetClipByIndex(cut + 1);
        if (!from || !to)
            continue;
        int64_t start, end;
        // Half of the transition's own duration goes to either side. Carrying previousEnd forward
        // keeps a start from reaching back into the range before it, which needs the cuts in
        // rising order.
        TransitionRange(from, to, transition->GetDuration() / 2, previousEnd, &start, &end);
        CNvStringList subEffects;
        for (int32_t k = 0; k < transition->GetSubEffectCount(); ++k)
            subEffects.append(QStringLiteral("storyboard"));
        description->AddTransitionToTrack(videoEntry, from->GetInPoint(), start, end,
                                          names.Of(transition->GetInstance()), transition, subEffects);
        previousEnd = end;
    }

    // Crossfades take the default duration, not that of the video transition at the same cut, so
    // the two ranges can differ.
    const int64_t half = GetProjContext() ? GetProjContext()->GetDefaultTransitionDuration() / 2 : 500000;
    // Every crossfade is an instance of the same default effect, made when the engine first plays
    // it: a build lays hundreds of crossfades and a playback reaches few of them.
    CNvAppFxDesc* fadeDesc =
        GetProjContext()
            ? GetProjContext()->GetAudioAppFxDesc(GetProjContext()->GetDefaultAudioTransitionName().toUtf8())
            : nullptr;
    for (size_t a = 0; a < m_engineAudioLists.size(); ++a) {
        SEngineAudioList& list = m_engineAudioLists[a];
        if (list.clips.size() < 2)
            continue;
        // The crossfades of the default effect live in one counted block: the description and the
        // list hold it, each crossfade is handed out as a pointer sharing the block's count.
        std::shared_ptr<std::deque<CNvAudioTransitionCallbackForVideoTrack>> block;
        if (fadeDesc) {
            // A deque keeps its elements in place when more are added at the back; the pointers
            // handed out below rely on that, and a vector could move them.
            block = std::make_shared<std::deque<CNvAudioTransitionCallbackForVideoTrack>>();
            description->HoldCallbackOwner(block);
            list.crossfades.reserve(list.clips.size() - 1);
        }
        // Starts anew for each list, since crossfades on different audio entries do not limit one
        // another.
        int64_t fadeEnd = 0;
        for (size_t k = 0; k + 1 < list.clips.size(); ++k) {
            auto* previous = static_cast<CNvProjClip*>(list.clips[k]);
            auto* next = static_cast<CNvProjClip*>(list.clips[k + 1]);
            // A gap, an image or a silent clip between the two shows up here as unequal times, and
            // no crossfade is laid.
            if (next->GetInPoint() != previous->GetOutPoint())
                continue;
            // The two clips touch, so the cut after the previous one is the cut between them.
            if (crossfadeOnlyAtTransitions && !GetTransitionBySourceClipIndex(previous->GetIndex()))
                continue;
            int64_t start, end;
            TransitionRange(previous, next, half, fadeEnd, &start, &end);
            std::shared_ptr<CNvAudioTransitionCallbackForVideoTrack> callback;
            const CNvString* name = nullptr;
            if (fadeDesc) {
                block->emplace_back(fadeDesc);
                // Points at the new element but shares the block's count, so the whole block lives
                // as long as one of its crossfades is held.
                callback = std::shared_ptr<CNvAudioTransitionCallbackForVideoTrack>(block, &block->back());
                name = &names.Of(fadeDesc);
            } else {
                // Unknown default: each pair asks (and logs) as it always did, and is skipped.
                CNvComPtr<CNvAppFxInstance> instance =
                    CNvComPtr<CNvAppFxInstance>::Adopt(CreateDefaultAudioTransitionInstance());
                if (!instance)
                    continue;
                callback = std::make_shared<CNvAudioTransitionCallbackForVideoTrack>(instance.Get());
                name = &names.Of(instance.Get());
            }
            // The shared block was handed to the description once, above; here each callback is
            // its own owner and has to be handed over separately.
            if (!fadeDesc)
                description->HoldCallbackOwner(callback);
            // The move empties `callback`, which is why the next call reads the pointer back from
            // the list.
            list.crossfades.push_back(std::move(callback));
            description->AddTransitionToAudioTrack(audioEntries[a], previous->GetInPoint(), start, end, *name,
                                                   list.crossfades.back().get());
            fadeEnd = end;
        }
    }

    AddStickerSoundsToEngineTimelineDesc(description);
}

// Gives each sticker with a usable sound a place on audio tracks added for this purpose, taking
// the first one free for its time and adding another when none is. The callbacks of the previous
// build are released first, even when the description is null.
void CNvProjVideoTrack::AddStickerSoundsToEngineTimelineDesc(CNvEngineTimelineDesc* description)
{
    ReleaseStickerSoundCallbacks();
    if (!description)
        return;
    int32_t first = -1, last = -1;
    for (CNvProjTrackAnimatedSticker* sticker = GetFirstAnimatedSticker(); sticker;
         sticker = GetNextAnimatedSticker(sticker)) {
        const SNvAnimatedStickerInfo& info = sticker->GetInfo();
        if (info.audioFile.isEmpty() || !GetProjContext())
            continue;
        SNvAVFileInfo av{};
        // Refusing a duration of 0 matters for the repeat loop below: it steps by at most the
        // sound's length and would not advance.
        if (!GetProjContext()->GetAVFileInfo(info.audioFile, &av) || av.audioStreamCount < 1 ||
            av.audioStreams[0].duration <= 0)
            continue;
        const int64_t soundLength = av.audioStreams[0].duration;
        const int64_t s = sticker->GetInPoint();
        const int64_t out = sticker->GetOutPoint();
        int64_t length = out - s;
        // A sound that plays once ends with itself or with the sticker, whichever is first; a
        // repeating one fills the sticker's whole span.
        if (!info.repeat)
            length = std::min(soundLength, length);
        if (length <= 0)
            continue;

        int32_t entry = -1;
        // Searches the tracks added so far; `first` is -1 until there is one. Stickers at 0–100,
        // 50–150 and 120–200, with sounds filling them, need two tracks, as the third fits behind
        // the first.
        for (int32_t t = first; first >= 0 && t <= last; ++t) {
            if (description->IsAudioTrackRangeFree(t, s, length)) {
                entry = t;
                break;
            }
        }
        if (entry < 0) {
            entry = description->AddAudioTrack();
            last = entry;
            if (first < 0)
                first = entry;
        }

        // One callback serves all repeats of a sticker's sound. The track keeps it too, so that it
        // can later be cut off from the timeline.
        auto callback = std::make_shared<CNvAudioClipCallbackForTrackAnimatedSticker>(
            sticker, GetTimeline(), GetProjContext(), info.audioFile);
        m_stickerSoundCallbacks.push_back(callback);
        description->HoldCallbackOwner(callback);
        if (info.repeat) {
            // A sound of 400 under a sticker at 0–1000 is laid as 0–400, 400–800 and 800–1000, the
            // last piece trimmed to 200.
            for (int64_t t = s; t < out;) {
                const int64_t m = std::min(out - t, soundLength);
                description->AddClipToAudioTrack(entry, info.audioFile, t, t + m, 0, m, -1, false, false,
                                                 callback.get());
                t += m;
            }
        } else {
            // The length was capped at the sound's own, so the trim range 0 to length stays inside
            // it.
            description->AddClipToAudioTrack(entry, info.audioFile, s, s + length, 0, length, -1, false,
                                             false, callback.get());
        }
    }
}

// Lays the whole track on one audio entry, with the clip itself as callback, then its transitions.
// Unlike the sound of a video track, it makes no crossfades of its own: a cut without a stored
// transition stays plain.
void CNvProjAudioTrack::AddToEngineTimelineDesc(CNvEngineTimelineDesc* description, int32_t audioEntry)
{
    if (!description)
        return;
    for (int32_t i = 0; i < GetClipCount(); ++i) {
        CNvProjClip* clip = GetClipByIndex(i);
        description->AddClipToAudioTrack(audioEntry, clip->GetFilePath(), clip->GetInPoint(),
                                         clip->GetOutPoint(), clip->GetTrimIn(), clip->GetTrimOut(), -1,
                                         clip->IsKeepAudioPitch(), false, clip);
    }
    // Ranges come from the default duration; the transition's own duration is not consulted here,
    // unlike on the video track.
    const int64_t half = GetProjContext() ? GetProjContext()->GetDefaultTransitionDuration() / 2 : 500000;
    CEffectNames names;
    int64_t previousEnd = 0;
    for (const auto& entry : Transitions()) {
        CNvProjTransition* transition = entry.second.Get();
        const int32_t cut = int32_t(entry.first);
        CNvProjClip* from = GetClipByIndex(cut);
        CNvProjClip* to = GetClipByIndex(cut + 1);
        // A cut lacking a clip on either side is passed over and leaves previousEnd as it was.
        if (!from || !to)
            continue;
        int64_t start, end;
        TransitionRange(from, to, half, previousEnd, &start, &end);
        description->AddTransitionToAudioTrack(audioEntry, from->GetInPoint(), start, end,
                                               names.Of(transition->GetInstance()), transition);
        previousEnd = end;
    }
}
