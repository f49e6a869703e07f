// What project tracks and timelines put into an engine timeline description: video clips and their
// audio, transition ranges, audio crossfades, audio-track transitions and sticker sounds; and the
// build-time callbacks outliving a rebuild while an engine copy still uses them.

#include "engine/project/descriptions/nv_engine_timeline.h"
#include "engine/project/descriptions/nv_engine_timeline_desc.h"
#include "engine/project/nv_engine_desc_callbacks.h"
#include "engine/project/nv_proj_track_sticker.h"
#include "tests/engine/project/test_track_support.h"
#include "tests/support/capture_stderr.h"

#include <atomic>
#include <thread>

using namespace vantrel::test;

namespace {

class CSoundStickerPackage : public CNvAnimatedStickerAssetPackage
{
public:
    explicit CSoundStickerPackage(const CNvString& description) : m_description(description) {}
    int32_t GetStatus() const override { return 2; }
    CNvString GetInstallFolder() const override { return "/packages/sticker"; }
    CNvString ReadStickerDescription(int32_t) const override { return m_description; }

private:
    CNvString m_description;
};

class CSoundStickerManager : public CFakePackageManager
{
public:
    CSoundStickerManager()
    {
        stickers["loop"] = std::make_unique<CSoundStickerPackage>("loop");
        stickers["once"] = std::make_unique<CSoundStickerPackage>("once");
        stickers["silent"] = std::make_unique<CSoundStickerPackage>("silent");
        stickers["broken"] = std::make_unique<CSoundStickerPackage>("broken");
    }
    CNvAnimatedStickerAssetPackage* GetAnimatedStickerAssetPackage(const CNvString& id) const override
    {
        return Find(stickers, id);
    }
    std::map<CNvString, std::unique_ptr<CSoundStickerPackage>> stickers;
};

CNvAssetPackageManager* MakeSoundStickerManager(CNvProjContext*, bool)
{
    return new CSoundStickerManager();
}

class CSoundStickerServices : public INvAnimatedStickerServices
{
public:
    bool ParseDescription(const CNvString& description, const CNvString&,
                          SNvAnimatedStickerInfo* info) override
    {
        if (description == "loop" || description == "once")
            info->audioFile = "boom3.wav";
        if (description == "broken")
            info->audioFile = "missing.wav";
        info->repeat = description == "loop";
        return true;
    }
    bool GetCafFrameSize(const CNvString&, int32_t*, int32_t*) override { return false; }
};

struct SRange
{
    int64_t in, out;
    bool operator==(const SRange& o) const { return in == o.in && out == o.out; }
};

std::ostream& operator<<(std::ostream& os, const SRange& r)
{
    return os << "[" << r.in << "," << r.out << ")";
}

std::vector<SRange> ClipRanges(const SNvEngineTrackDesc& track)
{
    std::vector<SRange> out;
    for (const auto& entry : track.clips)
        out.push_back({entry.second->sequenceIn, entry.second->sequenceOut});
    return out;
}

std::vector<SRange> TransitionRanges(const SNvEngineTrackDesc& track)
{
    std::vector<SRange> out;
    for (const auto& entry : track.clips)
        if (const SNvEngineTransitionDesc* t = entry.second->outgoingTransition)
            out.push_back({t->effectIn, t->effectOut});
    return out;
}

class TrackEngineDescTest : public TrackTest
{
protected:
    void SetUp() override
    {
        TrackTest::SetUp();
        media.creationFlags = NV_CONTEXT_FLAG_NO_DEFAULT_TRANSITIONS;
        SNvAVFileInfo twoStreams = SyntheticMediaInfo(NV_MEDIA_KIND_VIDEO, 10 * S);
        twoStreams.audioStreamCount = 2;
        twoStreams.audioStreamsInFile = 2;
        twoStreams.audioStreams[1] = twoStreams.audioStreams[0];
        media.table["v2a.mp4"] = twoStreams;
        media.table["boom3.wav"] = SyntheticMediaInfo(NV_MEDIA_KIND_AUDIO, 3 * S);
        NvSetAssetPackageManagerFactory(&MakeSoundStickerManager);
        NvSetAnimatedStickerServices(&services);
    }
    void TearDown() override
    {
        NvSetAnimatedStickerServices(nullptr);
        TrackTest::TearDown();
    }
    std::unique_ptr<CNvEngineTimelineDesc> Describe()
    {
        auto d = std::make_unique<CNvEngineTimelineDesc>(timeline->GetVideoResolution(), timeline->GetFps(),
                                                         1, 44100, 2, timeline.Get());
        timeline->BuildEngineTimelineDesc(d.get());
        return d;
    }

    CSoundStickerServices services;
};

TEST_F(TrackEngineDescTest, VideoTransitionRangesNeverStartBeforeThePreviousEnd)
{
    MakeTracks(1, 0);
    Lay(V(), {{0, 10}, {0, 10}, {0, 1}});
    CNvProjVideoTransition* first = nullptr;
    CNvProjVideoTransition* second = nullptr;
    ASSERT_TRUE(V()->SetBuiltinTransition(0, "Fade", &first));
    ASSERT_TRUE(V()->SetBuiltinTransition(1, "Test Fx", &second));
    first->SetDuration(2 * S, 0);
    second->SetDuration(4 * S, 0);
    first->Release();
    second->Release();

    auto d = Describe();
    ASSERT_EQ(d->VideoTracks().size(), 1u);
    ASSERT_EQ(d->AudioTracks().size(), 1u); // one reserved for the video track's audio
    const SNvEngineTrackDesc& video = *d->VideoTracks()[0];
    EXPECT_EQ(video.callback, static_cast<SNvTrackCallback*>(V()));
    // 2 s between 10 s clips gives ±1 s; the next, 4 s wide, is held inside the 1 s clip after it.
    EXPECT_EQ(TransitionRanges(video), (std::vector<SRange>{{9 * S, 11 * S}, {18 * S, 21 * S}}));
    EXPECT_EQ(video.clips.at(0)->outgoingTransition->effectName, "Fade");
    EXPECT_EQ(video.clips.at(0)->outgoingTransition->callback, static_cast<SNvTransitionCallback*>(first));

    // The audio of the video clips goes to the reserved entry with the default stream.
    const SNvEngineTrackDesc& audio = *d->AudioTracks()[0];
    EXPECT_EQ(ClipRanges(audio), (std::vector<SRange>{{0, 10 * S}, {10 * S, 20 * S}, {20 * S, 21 * S}}));
    for (const auto& entry : audio.clips)
        EXPECT_EQ(entry.second->audioStreamIndex, -1);
}

TEST_F(TrackEngineDescTest, SecondTransitionStartsAtTheFirstOnesEnd)
{
    MakeTracks(1, 0);
    Lay(V(), {{0, 10}, {0, 1}, {0, 10}});
    CNvProjVideoTransition* first = nullptr;
    CNvProjVideoTransition* second = nullptr;
    ASSERT_TRUE(V()->SetBuiltinTransition(0, "Fade", &first));
    ASSERT_TRUE(V()->SetBuiltinTransition(1, "Fade", &second));
    first->SetDuration(S, 0);
    second->SetDuration(2 * S, 0);
    first->Release();
    second->Release();
    auto d = Describe();
    // The first ends at 10.5 s; the second would start at 10 s and is raised to 10.5 s.
    EXPECT_EQ(TransitionRanges(*d->VideoTracks()[0]),
              (std::vector<SRange>{{19 * S / 2, 21 * S / 2}, {21 * S / 2, 12 * S}}));
}

TEST_F(TrackEngineDescTest, AudioOfVideoClipsByStream)
{
    MakeTracks(1, 0);
    ASSERT_GE(V()->AddClipAt("v2a.mp4", 0, 0, 4 * S, nullptr), 0);
    ASSERT_GE(V()->AddClipAt("img.png", 4 * S, 0, 2 * S, nullptr), 0);
    ASSERT_GE(V()->AddClipAt("v10.mp4", 6 * S, 0, 2 * S, nullptr), 0);

    // One reserved entry: the two-stream file feeds it with the default stream.
    auto d = Describe();
    EXPECT_EQ(ClipRanges(*d->AudioTracks()[0]), (std::vector<SRange>{{0, 4 * S}, {6 * S, 8 * S}}));
    EXPECT_EQ(d->AudioTracks()[0]->clips.at(0)->audioStreamIndex, -1);
    EXPECT_EQ(d->VideoTracks()[0]->clips.at(4 * S)->clipType, 1);

    // Two reserved entries: stream i on entry i; a one-stream file only on the first, with −1.
    CNvEngineTimelineDesc two(timeline->GetVideoResolution(), timeline->GetFps(), 1, 44100, 2, nullptr);
    const int32_t v = two.AddTrack(V());
    const std::vector<int32_t> entries{two.AddAudioTrack(), two.AddAudioTrack()};
    V()->AddToEngineTimelineDesc(&two, v, false, entries);
    const auto& a0 = two.AudioTracks()[0]->clips;
    const auto& a1 = two.AudioTracks()[1]->clips;
    ASSERT_EQ(a0.size(), 2u);
    ASSERT_EQ(a1.size(), 1u);
    EXPECT_EQ(a0.at(0)->audioStreamIndex, 0);
    EXPECT_EQ(a1.at(0)->audioStreamIndex, 1);
    EXPECT_EQ(a0.at(6 * S)->audioStreamIndex, -1);
    EXPECT_EQ(V()->EngineAudioLists().size(), 2u);
    EXPECT_EQ(V()->EngineAudioLists()[0].clips.size(), 2u);
    EXPECT_EQ(V()->EngineAudioLists()[1].clips.size(), 1u);
}

// Each crossfade keeps an instance of its own, made when the engine first asks for it (engine
// threads may ask at once and must meet the same instance).
TEST_F(TrackEngineDescTest, EachCrossfadeMakesItsOwnInstanceOnFirstUse)
{
    MakeTimeline(0);
    timeline->AppendVideoTrack(nullptr);
    Lay(V(), {{0, 10}, {0, 10}, {0, 10}});
    auto d = Describe();
    ASSERT_EQ(V()->EngineAudioLists()[0].crossfades.size(), 2u);
    const auto first = V()->EngineAudioLists()[0].crossfades[0];
    const auto second = V()->EngineAudioLists()[0].crossfades[1];

    CNvAppFxInstance* seen[2] = {nullptr, nullptr};
    std::thread other([&] { seen[0] = first->Instance(); });
    seen[1] = first->Instance();
    other.join();
    ASSERT_NE(seen[0], nullptr);
    EXPECT_EQ(seen[0], seen[1]);
    ASSERT_NE(second->Instance(), nullptr);
    EXPECT_NE(second->Instance(), first->Instance());
    ASSERT_NE(first->Instance()->GetDesc(), nullptr);
    EXPECT_EQ(first->Instance()->GetDesc(), second->Instance()->GetDesc());
    context->RemoveTimeline(timeline.Get());
}

TEST_F(TrackEngineDescTest, CrossfadesBetweenTouchingClips)
{
    for (const bool onlyAtTransitions : {false, true}) {
        SCOPED_TRACE(onlyAtTransitions);
        MakeTimeline(onlyAtTransitions ? NV_TIMELINE_FLAG_CROSSFADE : 0);
        timeline->AppendVideoTrack(nullptr);
        // Touching 10 s, 0.2 s and 10 s clips, a gap, then a 1 s clip: cuts 0 and 1 touch, cut 2 does not.
        Lay(V(), {{0, 10}, {0, 0.2}, {0, 10}, {1, 1}});
        ASSERT_TRUE(V()->SetBuiltinTransition(1, "Fade", nullptr));

        auto d = Describe();
        const std::vector<SRange> fades = TransitionRanges(*d->AudioTracks()[0]);
        if (onlyAtTransitions) {
            EXPECT_EQ(fades, (std::vector<SRange>{{10 * S, 10200000 + S / 2}}));
        } else {
            // ±0.5 s, held inside the 0.2 s clip and after the previous crossfade's end.
            EXPECT_EQ(fades, (std::vector<SRange>{{19 * S / 2, 10200000}, {10200000, 10200000 + S / 2}}));
        }
        ASSERT_EQ(V()->EngineAudioLists().size(), 1u);
        EXPECT_EQ(V()->EngineAudioLists()[0].crossfades.size(), fades.size());
        for (const auto& entry : d->AudioTracks()[0]->clips) {
            if (entry.second->outgoingTransition) {
                EXPECT_EQ(entry.second->outgoingTransition->effectName, "Audio Fading");
            }
        }
        context->RemoveTimeline(timeline.Get());
        timeline.Reset();
    }
}

TEST_F(TrackEngineDescTest, AudioTrackTransitionsSpanHalfTheDefaultDuration)
{
    MakeTracks(0, 1);
    Lay(A(), {{0, 5}, {0, 5}, {0, 0.3}});
    CNvProjAudioTransition* t0 = nullptr;
    ASSERT_TRUE(A()->SetBuiltinTransition(0, "Audio Fading", &t0));
    ASSERT_TRUE(A()->SetBuiltinTransition(1, "Audio Fading", nullptr));
    t0->SetDuration(4 * S, 0); // not used for audio tracks
    t0->Release();
    auto d = Describe();
    ASSERT_EQ(d->AudioTracks().size(), 1u);
    EXPECT_EQ(TransitionRanges(*d->AudioTracks()[0]),
              (std::vector<SRange>{{9 * S / 2, 11 * S / 2}, {19 * S / 2, 10300000}}));
    EXPECT_EQ(d->AudioTracks()[0]->clips.at(0)->callback,
              static_cast<SNvClipCallback*>(A()->GetClipByIndex(0)));
}

TEST_F(TrackEngineDescTest, StickerSoundsShareAndReuseAudioEntries)
{
    MakeTracks(1, 0);
    Lay(V(), {{0, 10}, {0, 10}});
    ASSERT_TRUE(V()->AddAnimatedSticker(0, 7 * S, "loop", false, false, "", nullptr));
    ASSERT_TRUE(V()->AddAnimatedSticker(S, 4 * S, "once", false, false, "", nullptr));
    ASSERT_TRUE(V()->AddAnimatedSticker(2 * S, 3 * S, "silent", false, false, "", nullptr));
    ASSERT_TRUE(V()->AddAnimatedSticker(3 * S, 3 * S, "broken", false, false, "", nullptr));
    ASSERT_TRUE(V()->AddAnimatedSticker(8 * S, 2 * S, "once", false, false, "", nullptr));

    auto d = Describe();
    // Entry 0 holds the video track's audio; the sticker sounds take entries 1 and 2.
    ASSERT_EQ(d->AudioTracks().size(), 3u);
    // The repeating 3 s sound over 7 s: 3, 3 and 1 s; the later sticker reuses the first entry.
    EXPECT_EQ(ClipRanges(*d->AudioTracks()[1]),
              (std::vector<SRange>{{0, 3 * S}, {3 * S, 6 * S}, {6 * S, 7 * S}, {8 * S, 10 * S}}));
    // The overlapping one plays its 3 s once on a second entry.
    EXPECT_EQ(ClipRanges(*d->AudioTracks()[2]), (std::vector<SRange>{{S, 4 * S}}));
    for (const auto& entry : d->AudioTracks()[1]->clips) {
        EXPECT_EQ(entry.second->trimIn, 0);
        EXPECT_EQ(entry.second->trimOut, entry.second->sequenceOut - entry.second->sequenceIn);
    }
    ASSERT_EQ(V()->StickerSoundCallbacks().size(), 3u);
    float left = 0, right = 0;
    d->AudioTracks()[2]->clips.begin()->second->callback->GetVolume(&left, &right, S);
    EXPECT_FLOAT_EQ(left, 1.0f);
    EXPECT_FLOAT_EQ(right, 1.0f);
}

// The callbacks made for a build are shared with the engine copy: a rebuild, a track removal and the
// timeline's detach drop the project's references only. Under the old ownership (the track deleting
// them) the calls below read freed memory, which the address-sanitizer build reports.
TEST_F(TrackEngineDescTest, BuildCallbacksOutliveRebuildsWhileAnEngineCopyLives)
{
    MakeTracks(2, 0);
    Lay(V(), {{0, 10}, {0, 10}});
    ASSERT_TRUE(V()->AddAnimatedSticker(0, 2 * S, "once", false, false, "", nullptr));
    auto d = Describe();
    ASSERT_EQ(V()->EngineAudioLists()[0].crossfades.size(), 1u);
    std::weak_ptr<CNvAudioTransitionCallbackForVideoTrack> crossfade =
        V()->EngineAudioLists()[0].crossfades[0];
    std::weak_ptr<CNvAudioClipCallbackForTrackAnimatedSticker> sound = V()->StickerSoundCallbacks()[0];
    CNvEngineTimeline* engine = CNvEngineTimeline::Create(d.get());
    d.reset();

    auto again = Describe(); // a rebuild replaces the track's callbacks
    again.reset();
    ASSERT_TRUE(timeline->RemoveVideoTrack(0));
    ASSERT_FALSE(crossfade.expired());
    ASSERT_FALSE(sound.expired());

    const CNvEngineTrack& fadeTrack = *engine->AudioTracks()[0];
    ASSERT_EQ(fadeTrack.transitions.size(), 1u);
    EXPECT_FALSE(fadeTrack.transitions[0]->callback->IsCovering());
    EXPECT_EQ(fadeTrack.transitions[0]->callback->GetMatchMode(), 0);
    // The sticker has left its timeline: it answers no gains.
    float left = -1, right = -1;
    engine->AudioTracks()[2]->clips.begin()->second->callback->GetVolume(&left, &right, 0);
    EXPECT_EQ(left, -1);
    EXPECT_EQ(right, -1);

    engine->Release();
    EXPECT_TRUE(crossfade.expired());
    EXPECT_TRUE(sound.expired());
}

} // namespace

namespace {

// Concurrency scenario for the sanitizer builds: an engine thread keeps asking an engine copy for
// its clips and calling the build-time callbacks (crossfades, sticker sounds) while the GUI thread
// rebuilds the description, removes the tracks and the timeline. The reader makes some passes
// before it is told to stop.
TEST_F(TrackEngineDescTest, EngineThreadUsesBuildCallbacksWhileTheProjectMovesOn)
{
    MakeTracks(2, 0);
    Lay(V(0), {{0, 10}, {0, 10}});
    Lay(V(1), {{0, 10}});
    ASSERT_TRUE(V(1)->AddAnimatedSticker(0, 7 * S, "loop", false, false, "", nullptr));
    auto d = Describe();
    CNvEngineTimeline* engine = CNvEngineTimeline::Create(d.get());
    d.reset();
    // Description audio entries: V0's audio, V1's audio, the sticker sound.
    ASSERT_EQ(engine->AudioTracks().size(), 6u);

    std::atomic<bool> stop{false};
    std::atomic<int> passes{0};
    std::thread reader([&] {
        std::vector<CNvEngineClip*> clips;
        while (!stop.load() || passes.load() < 50) {
            for (int64_t t = 0; t < 20 * S; t += S / 2) {
                engine->GetVideoClipsAt(t, &clips);
                engine->GetAudioClipsAt(t, &clips);
                engine->SetCurrentPosition(t);
                (void)engine->GetCurrentPosition();
            }
            for (const auto& transition : engine->AudioTracks()[0]->transitions) {
                (void)transition->callback->IsCovering();
                (void)transition->callback->GetMatchMode();
            }
            for (int32_t k : {4, 5}) {
                for (const auto& entry : engine->AudioTracks()[size_t(k)]->clips) {
                    float left = 0, right = 0;
                    entry.second->callback->GetVolume(&left, &right, entry.first);
                    SNvAVFileInfo info{};
                    entry.second->callback->GetAVFileInfo(&info);
                }
            }
            passes.fetch_add(1);
        }
    });
    while (passes.load() < 10)
        std::this_thread::yield();
    Describe();
    Describe();
    ASSERT_TRUE(timeline->RemoveVideoTrack(1));
    Describe();
    context->RemoveTimeline(timeline.Get());
    timeline.Reset();
    stop.store(true);
    reader.join();
    EXPECT_GE(passes.load(), 50);
    engine->Release();
}

} // namespace
