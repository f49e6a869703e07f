/*
 * Supplies what a random edit run needs without real files. CSyntheticMediaHost answers media
 * probes from a table and CEditDriverCatalogue builds effect descriptions, so a timeline can be
 * set up on the two. A caller then hands ApplyRandomEdit the timeline and a number source; the
 * numbers pick a track, an operation and its arguments, and the edit is applied through the
 * track's or clip's own methods. The SEditResult tells what was tried and, for some edits, which
 * clip intervals to compare with TrackIntervals. Dumps from DumpTimeline taken before and after
 * show whether a refused edit left traces.
 */
#pragma once
// Random edit sequences over a project timeline, shared by the randomised tests, the fuzz target and
// the benchmark: a streaming host with a table of synthetic media (no files), a text dump of the
// whole model for "unchanged" comparisons, and one function that turns a few numbers into one edit
// of any kind the tracks offer (insertions, placements, removals, splits, range clears, moves,
// trims, speed and curve changes, transitions). It knows no test framework.

#include "engine/effects/nv_base_effect_descriptor.h"
#include "engine/media/readers/nv_av_file_info.h"
#include "engine/project/nv_app_fx_catalogue.h"
#include "engine/project/nv_app_fx_desc.h"
#include "engine/project/nv_proj_clip.h"
#include "engine/project/nv_proj_streaming_host.h"
#include "engine/project/nv_proj_timeline.h"
#include "engine/project/nv_proj_track.h"
#include "engine/project/nv_proj_track_sticker.h"
#include "engine/project/nv_proj_transition.h"

#include <QString>
#include <QTextStream>

#include <cstdint>
#include <functional>
#include <map>

namespace vantrel::test {

// Project times are counted in microseconds.
constexpr int64_t kSecond = 1000000;

// Starts from zeroed fields and adds streams by kind: a video file gets a picture and a sound
// stream, an image only the picture, an audio file only the sound. Streams left out keep a count
// of 0.
inline SNvAVFileInfo SyntheticMediaInfo(int32_t kind, int64_t duration, int32_t width = 1920,
                                        int32_t height = 1080)
{
    SNvAVFileInfo info{};
    info.mediaKind = kind;
    info.duration = duration;
    if (kind != NV_MEDIA_KIND_AUDIO) {
        info.videoStreamCount = 1;
        info.videoStream.duration = duration;
        info.videoStream.width = width;
        info.videoStream.height = height;
        info.videoStream.pixelAspectRatio = {1, 1};
        info.videoStream.frameRate = {25, 1};
    }
    if (kind != NV_MEDIA_KIND_IMAGE) {
        info.audioStreamCount = 1;
        info.audioStreamsInFile = 1;
        info.audioStreams[0].duration = duration;
        info.audioStreams[0].sampleRate = 44100;
        info.audioStreams[0].channelCount = 2;
        info.audioStreams[0].decoderAvailable = true;
    }
    return info;
}

// Media by path from a table; paths outside it cannot be probed. Counts invalidations.
class CSyntheticMediaHost : public INvProjStreamingHost
{
public:
    // The digits in the names are lengths in seconds. The image has duration 0, as a still has no
    // length of its own; a track gives it the default image length. The video files carry sound as
    // well, so an audio track can take them.
    CSyntheticMediaHost()
    {
        table["v1.mp4"] = SyntheticMediaInfo(NV_MEDIA_KIND_VIDEO, 1 * kSecond);
        table["v3.mp4"] = SyntheticMediaInfo(NV_MEDIA_KIND_VIDEO, 3 * kSecond);
        table["v10.mp4"] = SyntheticMediaInfo(NV_MEDIA_KIND_VIDEO, 10 * kSecond);
        table["img.png"] = SyntheticMediaInfo(NV_MEDIA_KIND_IMAGE, 0, 640, 480);
        table["a2.m4a"] = SyntheticMediaInfo(NV_MEDIA_KIND_AUDIO, 2 * kSecond);
        table["a5.m4a"] = SyntheticMediaInfo(NV_MEDIA_KIND_AUDIO, 5 * kSecond);
    }
    // Tests compare this count before and after an edit to learn whether the edit invalidated the
    // engine timeline.
    void InvalidateEngineTimeline(CNvStreamingContext*, CNvProjTimeline*) override { ++invalidations; }
    void NotifyObjectDetached(CNvStreamingContext*, CNvProjObject*) override {}
    int32_t GetCreationFlags(CNvStreamingContext*) override { return creationFlags; }
    // An unknown path fails and leaves info as it was, which is how missing.mp4 becomes an
    // unreadable file.
    bool GetAVFileInfo(CNvStreamingContext*, const CNvString& path, SNvAVFileInfo* info) override
    {
        const auto it = table.find(path);
        if (it == table.end())
            return false;
        *info = it->second;
        return true;
    }
    bool DetectVideoFileKeyframeInterval(CNvStreamingContext*, const CNvString&, bool,
                                         INvAVFileExtraInfo**) override
    {
        return false;
    }

    std::map<CNvString, SNvAVFileInfo> table;
    int32_t creationFlags = 0;
    int64_t invalidations = 0;
};

// Writes one line for the track, then one per clip, transition and, on video tracks, caption. A
// property that is not printed here can change without a dump comparison noticing, so new clip or
// transition state worth guarding has to be added.
inline void DumpTrack(QTextStream& out, CNvProjTrack* track)
{
    out << (track->GetTrackType() == NV_TRACK_TYPE_VIDEO ? "V" : "A") << track->GetTrackIndex() << " length "
        << track->GetTrackLength() << "\n";
    for (int32_t i = 0; i < track->GetClipCount(); ++i) {
        CNvProjClip* clip = track->GetClipByIndex(i);
        float left = 0;
        float right = 0;
        clip->GetVolumeGain(&left, &right);
        out << "  clip " << clip->GetIndex() << " [" << clip->GetInPoint() << "," << clip->GetOutPoint()
            << ") trim [" << clip->GetTrimIn() << "," << clip->GetTrimOut() << ") speed " << clip->GetSpeed()
            << " curve " << clip->IsCurvesVariableSpeed() << " " << clip->GetFilePath() << " gain " << left
            << "/" << right;
        if (clip->GetClipType() == NV_CLIP_TYPE_VIDEO)
            out << " role " << static_cast<CNvProjVideoClip*>(clip)->GetThemeRole();
        out << "\n";
    }
    for (const auto& entry : track->Transitions()) {
        // Prints both the key and the transition's own source index; if an edit updated one and
        // not the other, the dump would show it.
        out << "  transition " << entry.first << " source " << entry.second->GetSourceClipIndex() << " "
            << entry.second->GetFxName();
        if (track->GetTrackType() == NV_TRACK_TYPE_VIDEO)
            out << " origin " << static_cast<CNvProjVideoTransition*>(entry.second.Get())->GetOrigin();
        out << "\n";
    }
    if (track->GetTrackType() == NV_TRACK_TYPE_VIDEO) {
        auto* video = static_cast<CNvProjVideoTrack*>(track);
        for (CNvProjTrackCaption* caption = video->GetFirstCaption(); caption;
             caption = video->GetNextCaption(caption))
            out << "  caption [" << caption->GetInPoint() << "," << caption->GetOutPoint() << ")\n";
    }
}

// The whole model as text: equal dumps mean an unchanged model.
inline QString DumpTimeline(CNvProjTimeline* timeline)
{
    QString text;
    QTextStream out(&text);
    out << "duration " << timeline->GetDuration() << " main " << timeline->GetMainVideoLength() << "\n";
    for (int32_t i = 0; i < timeline->GetVideoTrackCount(); ++i)
        DumpTrack(out, timeline->GetVideoTrackByIndex(i));
    for (int32_t i = 0; i < timeline->GetAudioTrackCount(); ++i)
        DumpTrack(out, timeline->GetAudioTrackByIndex(i));
    for (CNvProjTimelineCaption* caption = timeline->GetFirstTimelineCaption(); caption;
         caption = timeline->GetNextTimelineCaption(caption))
        out << "caption [" << caption->GetInPoint() << "," << caption->GetOutPoint() << ")\n";
    out.flush();
    return text;
}

// A catalogue of three effects without parameters ("Fade", "Test Fx" and the audio "Audio Fading"),
// for programs that run edits without the test fakes.
class CEditDriverCatalogue : public INvAppFxCatalogue
{
public:
    void ListVideoAppFxNames(CNvList<CNvByteArray>* names) override
    {
        *names << "Fade"
               << "Test Fx";
    }
    void ListAudioAppFxNames(CNvList<CNvByteArray>* names) override { *names << "Audio Fading"; }
    CNvAppFxDesc* CreateVideoAppFxDesc(const CNvByteArray& name) override { return Make(name, true); }
    CNvAppFxDesc* CreateAudioAppFxDesc(const CNvByteArray& name) override { return Make(name, false); }
    // Fails without writing the output; Make builds the engine descriptors itself.
    NvResult CreateVideoEffectDescriptor(const CNvByteArray&, INvEffectDescriptor**) override { return -1; }

private:
    class CEngineDesc : public CNvBaseEffectDescriptor
    {
    public:
        explicit CEngineDesc(const CNvByteArray& name) : CNvBaseEffectDescriptor(name) {}

    protected:
        uint32_t GetEffectFlags() override { return 0xE3; }
        void DefineParams() override {}
    };
    class CDesc : public CNvAppFxDesc
    {
    public:
        CDesc(const CNvString& name, bool video) : m_name(name), m_video(video) {}
        CNvString GetName() const override { return m_name; }
        bool IsVideoFx() const override { return m_video; }

    protected:
        void DefineParams() override {}

    private:
        CNvString m_name;
        bool m_video;
    };
    // The engine descriptor is created and initialised before the description is given it. The
    // local pointer drops its reference on return; the description itself goes out as a raw
    // pointer that nothing here releases, so the caller takes it over.
    static CNvAppFxDesc* Make(const CNvByteArray& name, bool video)
    {
        auto engine = CNvComPtr<CEngineDesc>::Adopt(new CEngineDesc(name));
        engine->Initialize(video);
        auto* desc = new CDesc(CNvString::fromUtf8(name), video);
        desc->Init(engine.Get());
        return desc;
    }
};

// The result of one edit: what it was and whether the track accepted it.
struct SEditResult
{
    QString description;
    // For the two trims this means only that a clip was found: the trim itself may have stopped at
    // a limit.
    bool accepted = false;
    // Set for edits whose result a plain interval list predicts: the expected (in, out) list of the
    // edited track afterwards, and that track.
    bool predicted = false;
    CNvProjTrack* track = nullptr;
    // Meaningful only when predicted is set; half-open intervals in clip order.
    std::vector<std::pair<int64_t, int64_t>> expected;
};

inline std::vector<std::pair<int64_t, int64_t>> TrackIntervals(CNvProjTrack* track)
{
    std::vector<std::pair<int64_t, int64_t>> list;
    for (int32_t i = 0; i < track->GetClipCount(); ++i)
        list.emplace_back(track->GetClipByIndex(i)->GetInPoint(), track->GetClipByIndex(i)->GetOutPoint());
    return list;
}

// One edit chosen by `next` (any source of 64-bit numbers). Time arguments range over the track's
// length plus a margin, indices over the clip count plus a margin, so that refusals occur too.
inline SEditResult ApplyRandomEdit(CNvProjTimeline* timeline, const std::function<uint64_t()>& next)
{
    static const char* const kVideoPaths[] = {"v1.mp4", "v3.mp4", "v10.mp4",    "img.png",
                                              "a2.m4a", "",       "missing.mp4"};
    static const char* const kAudioPaths[] = {"a2.m4a", "a5.m4a", "v3.mp4", "img.png", "", "missing.mp4"};
    // A constant speed of 2, two ramps, a constant 12 that is refused, and the empty text that
    // leaves curve speed again.
    static const char* const kCurves[] = {
        "(0,2)(0,2)(0.3,2)(0.5,2)(0.4,2)(0.6,2)(1,2)(0.8,2)(1,2)",
        "(0,1)(0,1)(0.2,1)(1,3)(0.8,3)(1,3)",
        "(0,0.5)(0,0.5)(0.3,0.5)(1,4)(0.7,4)(1,4)",
        "(0,12)(0,12)(0.3,12)(1,12)(0.7,12)(1,12)",
        "",
    };
    // 0.001 and 250 lie outside the limits of 0.01 and 100 to which a clip holds its speed.
    static const double kSpeeds[] = {1.0, 2.0, 0.5, 3.0, 0.3, 0.001, 250.0, -1.0, 0.0, 1.7};

    SEditResult result;
    const int32_t videoTracks = timeline->GetVideoTrackCount();
    const int32_t audioTracks = timeline->GetAudioTrackCount();
    // The max keeps the modulus from being 0. With no tracks the pick is 0, video is false, audio
    // track 0 is asked for, and the null check below ends the call.
    const int32_t trackPick = int32_t(next() % uint64_t(std::max(1, videoTracks + audioTracks)));
    const bool video = trackPick < videoTracks;
    CNvProjTrack* track =
        video ? static_cast<CNvProjTrack*>(timeline->GetVideoTrackByIndex(trackPick))
              : static_cast<CNvProjTrack*>(timeline->GetAudioTrackByIndex(trackPick - videoTracks));
    if (!track) {
        result.description = "no track";
        return result;
    }
    result.track = track;
    const int32_t count = track->GetClipCount();
    // The extra 4 s keep the modulus above 0 on an empty track, where anyTime then yields -100000
    // to 3899999.
    const int64_t span = track->GetTrackLength() + 4 * kSecond;
    auto anyTime = [&] { return int64_t(next() % uint64_t(span)) - kSecond / 10; };
    // Gives 0 to count + 1, less 1 in one draw of sixteen: with three clips the range is -1 to 4,
    // of which 0 to 2 name a clip.
    auto anyIndex = [&] { return int32_t(next() % uint64_t(count + 2)) - (next() % 16 == 0 ? 1 : 0); };
    auto anyPath = [&]() -> QString {
        return video ? kVideoPaths[next() % (sizeof(kVideoPaths) / sizeof(kVideoPaths[0]))]
                     : kAudioPaths[next() % (sizeof(kAudioPaths) / sizeof(kAudioPaths[0]))];
    };
    // The trim in lies between 0 and 3 s and the trim out up to 3 s later. Now and then the in
    // drops by 5, or the out loses the in again and 10 more: in 2000000 with offset 500000 then
    // gives out 499990, which lies before in.
    auto anyTrim = [&](int64_t* in, int64_t* out) {
        *in = int64_t(next() % uint64_t(3 * kSecond)) - (next() % 32 == 0 ? 5 : 0);
        *out = *in + int64_t(next() % uint64_t(3 * kSecond)) - (next() % 32 == 0 ? *in + 10 : 0);
    };
    QTextStream describe(&result.description);
    // Predictions start from this copy, as the track has already changed by the time they are
    // made.
    const auto before = TrackIntervals(track);
    // Values 0 to 13 and 15 have a case of their own; 14 falls to the default, the gain change.
    const uint32_t op = uint32_t(next() % 16);
    switch (op) {
    case 0: {
        const int32_t index = anyIndex();
        const QString path = anyPath();
        describe << "insert " << path << " at " << index;
        const int32_t at = track->InsertClip(path, index, nullptr);
        result.accepted = at >= 0;
        if (result.accepted && count > 0 && at < count) {
            // Ripple insertion: the clips from the index on move right by the new clip's length.
            const CNvProjClip* made = track->GetClipByIndex(at);
            // Taken from the new clip, since an image's length comes from a default and not from
            // the file.
            const int64_t length = made->GetOutPoint() - made->GetInPoint();
            result.predicted = true;
            result.expected = before;
            // With [0,3) [3,5) and a 1 s clip inserted at 1, the second clip becomes [4,6); the
            // new one takes its old in point and fills [3,4).
            for (size_t i = size_t(at); i < before.size(); ++i)
                result.expected[i] = {before[i].first + length, before[i].second + length};
            result.expected.insert(result.expected.begin() + at,
                                   {before[size_t(at)].first, before[size_t(at)].first + length});
        }
        break;
    }
    case 1: {
        int64_t trimIn;
        int64_t trimOut;
        anyTrim(&trimIn, &trimOut);
        const QString path = anyPath();
        describe << "append " << path << " trim " << trimIn << ".." << trimOut;
        result.accepted = track->AppendClipTrimmed(path, trimIn, trimOut, nullptr) >= 0;
        break;
    }
    case 2: {
        int64_t trimIn;
        int64_t trimOut;
        anyTrim(&trimIn, &trimOut);
        const int64_t at = anyTime();
        const QString path = anyPath();
        // One draw in three places the whole file at a speed. The trims drawn above then have no
        // effect, but they have been taken from the number source either way.
        if (next() % 3 == 0) {
            const double speed = kSpeeds[next() % 10];
            describe << "place " << path << " at " << at << " speed " << speed;
            result.accepted = track->AddClipFileAtWithSpeed(path, at, speed, next() % 2, nullptr) >= 0;
        } else {
            describe << "place " << path << " at " << at << " trim " << trimIn << ".." << trimOut;
            result.accepted = track->AddClipAt(path, at, trimIn, trimOut, nullptr) >= 0;
        }
        break;
    }
    case 3: {
        const int32_t index = anyIndex();
        const bool keep = next() % 2;
        describe << "remove " << index << (keep ? " keeping space" : "");
        result.accepted = track->RemoveClip(index, keep);
        if (result.accepted) {
            result.predicted = true;
            result.expected = before;
            // An accepted removal proves the index was valid, so it may address the list. Removing
            // [2,3) from [0,2) [2,3) [4,6) gives [0,2) [3,5): the later clip moves by the removed
            // length and the gap before it stays.
            const int64_t length = before[size_t(index)].second - before[size_t(index)].first;
            result.expected.erase(result.expected.begin() + index);
            if (!keep) {
                for (size_t i = size_t(index); i < result.expected.size(); ++i)
                    result.expected[i] = {result.expected[i].first - length,
                                          result.expected[i].second - length};
            }
        }
        break;
    }
    case 4: {
        const int32_t index = anyIndex();
        const int64_t at = anyTime();
        describe << "split " << index << " at " << at;
        result.accepted = track->SplitClip(index, at);
        if (result.accepted) {
            result.predicted = true;
            result.expected = before;
            // Splitting [0,4) at 1 s gives [0,1) and [1,4). The second half's end comes from
            // before, because the entry in expected has just been cut short.
            result.expected[size_t(index)].second = at;
            result.expected.insert(result.expected.begin() + index + 1, {at, before[size_t(index)].second});
        }
        break;
    }
    case 5: {
        const int64_t start = anyTime();
        // The range covers up to 2 s; in one draw of sixteen the end moves back 1 s and can fall
        // before the start, a range the track refuses.
        const int64_t end =
            start + int64_t(next() % uint64_t(2 * kSecond)) - (next() % 16 == 0 ? kSecond : 0);
        const bool keep = next() % 2;
        describe << "clear " << start << ".." << end << (keep ? " keeping space" : "");
        result.accepted = track->ClearRange(start, end, keep);
        break;
    }
    case 6: {
        const int32_t from = anyIndex();
        const int32_t to = anyIndex();
        describe << "move " << from << " to " << to;
        result.accepted = track->MoveClip(from, to);
        if (result.accepted && from != to) {
            // The clips between the two places close up or open by the moved clip's length.
            const int64_t d = before[size_t(from)].second - before[size_t(from)].first;
            auto list = before;
            list.erase(list.begin() + from);
            std::pair<int64_t, int64_t> moved;
            // For [0,1) [1,3) [4,7) [7,8) and a move from 0 to 2, d is 1 s: the two clips between
            // become [0,2) and [3,6), and the moved clip follows them at [6,7).
            if (from < to) {
                for (int32_t i = from; i < to; ++i)
                    list[size_t(i)] = {list[size_t(i)].first - d, list[size_t(i)].second - d};
                // The moved clip has been erased from the list, so its new place is at index to
                // and the clip before it at to - 1; from < to makes that index valid.
                moved = {list[size_t(to) - 1].second, list[size_t(to) - 1].second + d};
            } else {
                for (int32_t i = to; i < from; ++i)
                    list[size_t(i)] = {list[size_t(i)].first + d, list[size_t(i)].second + d};
                // The clip now at index to was already shifted right by d, so taking d off again
                // gives its old in point. Moving 3 to 0 in the same layout puts the clip at [0,1)
                // and the others at [1,2), [2,4) and [5,8).
                moved = {list[size_t(to)].first - d, list[size_t(to)].first};
            }
            list.insert(list.begin() + to, moved);
            result.predicted = true;
            result.expected = list;
        }
        break;
    }
    case 7: {
        const int32_t index = anyIndex();
        const int64_t at = anyTime();
        const bool insert = next() % 2;
        const bool keep = next() % 2;
        describe << "move " << index << " to position " << at << (insert ? " inserting" : " overwriting")
                 << (keep ? " keeping the gap" : "");
        result.accepted = track->MoveClipToPosition(index, at, insert, keep);
        break;
    }
    case 8:
    case 9: {
        // An index outside the track gives null here, which ends the edit unaccepted.
        CNvProjClip* clip = track->GetClipByIndex(anyIndex());
        if (!clip) {
            describe << "trim of no clip";
            break;
        }
        const bool ripple = next() % 2;
        const int64_t delta = int64_t(next() % uint64_t(2 * kSecond)) - kSecond;
        if (op == 8) {
            describe << "trim in of " << clip->GetIndex() << " by " << delta << (ripple ? " rippling" : "");
            clip->ChangeTrimInPoint(clip->GetTrimIn() + delta, ripple);
        } else {
            describe << "trim out of " << clip->GetIndex() << " by " << delta << (ripple ? " rippling" : "");
            clip->ChangeTrimOutPoint(clip->GetTrimOut() + delta, ripple);
        }
        // The trim calls return the trim point they reached rather than success, so there is no
        // refusal to report.
        result.accepted = true;
        break;
    }
    case 10: {
        CNvProjClip* clip = track->GetClipByIndex(anyIndex());
        if (!clip) {
            describe << "speed of no clip";
            break;
        }
        const double speed = kSpeeds[next() % 10];
        describe << "speed of " << clip->GetIndex() << " to " << speed;
        result.accepted = clip->ChangeSpeed(speed, next() % 2);
        break;
    }
    case 11: {
        CNvProjClip* clip = track->GetClipByIndex(anyIndex());
        if (!clip) {
            describe << "curve of no clip";
            break;
        }
        const char* curve = kCurves[next() % 5];
        describe << "curve of " << clip->GetIndex() << " to " << curve;
        result.accepted = clip->ChangeCurvesVariableSpeed(QString::fromUtf8(curve), next() % 2);
        break;
    }
    case 12: {
        const int32_t cut = anyIndex();
        // The two kinds of track have separate effect names, hence two tables. No Such Fx is in
        // neither catalogue list and is refused.
        static const char* const kNames[] = {"Fade", "Test Fx", "", "No Such Fx"};
        static const char* const kAudioNames[] = {"Audio Fading", "", "No Such Fx"};
        if (video) {
            const char* name = kNames[next() % 4];
            describe << "transition " << name << " at " << cut;
            result.accepted =
                static_cast<CNvProjVideoTrack*>(track)->SetBuiltinTransition(cut, name, nullptr);
        } else {
            const char* name = kAudioNames[next() % 3];
            describe << "audio transition " << name << " at " << cut;
            result.accepted =
                static_cast<CNvProjAudioTrack*>(track)->SetBuiltinTransition(cut, name, nullptr);
        }
        break;
    }
    case 13: {
        CNvProjClip* clip = track->GetClipByIndex(anyIndex());
        if (!clip) {
            describe << "trim offset of no clip";
            break;
        }
        const int64_t delta = int64_t(next() % uint64_t(2 * kSecond)) - kSecond;
        describe << "trim offset of " << clip->GetIndex() << " by " << delta;
        // Shifts both trim points together, so the clip keeps its place and length on the track.
        result.accepted = clip->MoveTrimPoint(delta);
        break;
    }
    case 15: {
        if (!video) {
            describe << "caption on an audio track";
            break;
        }
        auto* videoTrack = static_cast<CNvProjVideoTrack*>(track);
        CNvProjTrackCaption* first = videoTrack->GetFirstCaption();
        if (first && next() % 2) {
            // Described before the removal, after which the pointer may no longer be valid.
            describe << "remove caption at " << first->GetInPoint();
            videoTrack->RemoveCaption(first);
            result.accepted = true;
        } else {
            const int64_t at = anyTime() - kSecond / 2;
            describe << "modular caption at " << at;
            result.accepted = videoTrack->AddModularCaption("caption", at, kSecond, nullptr);
        }
        break;
    }
    default: {
        // Left gains run from -1 to 2.99 in steps of 0.01; negative ones are stored as 0.
        float left = float(int64_t(next() % 400)) / 100.0f - 1.0f;
        describe << "gain " << left;
        result.accepted = track->SetVolumeGain(left, 1.0f);
        break;
    }
    }
    describe.flush();
    return result;
}

} // namespace vantrel::test
