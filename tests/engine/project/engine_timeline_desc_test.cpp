// The engine timeline description: which clips and transitions each adder accepts, what it stores,
// what it says when it refuses, and the free-range test used to place sticker sounds.

#include "engine/project/descriptions/nv_engine_timeline_desc.h"
#include "tests/engine/project/engine_desc_fakes.h"
#include "tests/support/capture_stderr.h"

#include <gtest/gtest.h>

using namespace vantrel::test;

namespace {

// Builds small descriptions in memory and checks what each adder returns, stores and logs. A clip
// is filed on its track under its sequence start, which is also how a transition names the clip it
// leaves from. Clips therefore have to be added before the transitions that join them, and each
// transition then narrows the room left for its neighbours. The two parameterised suites prepare a
// fixed track, try one more addition per case and confirm that a refusal leaves the track as it
// was. Times are in microseconds, with S as one second.
constexpr int64_t S = 1000000;

// Each call gives the test its own description, so no case sees clips left by another. The last
// argument, where a project timeline could go, is null because these tests add everything by hand.
std::unique_ptr<CNvEngineTimelineDesc> NewDesc()
{
    return std::make_unique<CNvEngineTimelineDesc>(SNvVideoResolution{1920, 1080, 1, 1, 1, 1, 0},
                                                   SNvRational{25, 1}, 1, 48000, 2, nullptr);
}

enum class Kind
{
    Video,
    Image,
    Audio,
    NestedVideo,
    NestedAudio
};

// A refusal comes in two forms, and the message field tells them apart: an unusable range is
// refused silently, while a usable range that collides with a clip on the track is logged.
struct ClipCase
{
    const char* name;
    Kind kind;
    int64_t seqIn, seqOut, trimIn, trimOut;
    bool accepted;
    const char* message; // expected log text when refused with a message; null when silent
};

// Lets one table drive all five adders. The kind decides which of the two track indices is used,
// and the trim values are ignored for images, whose adder takes none.
bool AddOne(CNvEngineTimelineDesc& d, int32_t video, int32_t audio, Kind kind, int64_t seqIn, int64_t seqOut,
            int64_t trimIn, int64_t trimOut)
{
    switch (kind) {
    case Kind::Video:
        return d.AddClipToTrack(video, "v.mp4", seqIn, seqOut, trimIn, trimOut, false, nullptr, 0);
    case Kind::Image:
        return d.AddImageClipToTrack(video, "i.png", seqIn, seqOut, nullptr);
    case Kind::Audio:
        return d.AddClipToAudioTrack(audio, "a.wav", seqIn, seqOut, trimIn, trimOut, -1, false, false,
                                     nullptr);
    case Kind::NestedVideo:
        return d.AddTimelineClipToTrack(video, 7, seqIn, seqOut, trimIn, trimOut, false, nullptr, 0);
    case Kind::NestedAudio:
        return d.AddTimelineClipToAudioTrack(audio, 7, seqIn, seqOut, trimIn, trimOut, -1, false, false,
                                             nullptr);
    }
    return false;
}

class EngineDescClipAdders : public ::testing::TestWithParam<ClipCase>
{
};

// Every track starts with clips over [0, 1 s) and [1 s, 2 s) — touching is fine — and then the case's clip.
TEST_P(EngineDescClipAdders, AcceptsOrRefusesAsTheTrackAllows)
{
    const ClipCase& c = GetParam();
    auto d = NewDesc();
    const int32_t video = d->AddTrack(nullptr);
    const int32_t audio = d->AddAudioTrack();
    // Both clips are added through the adder under test, so a failure here points at the adder
    // itself and not at the case. The second starts exactly where the first ends, which shows that
    // ranges exclude their end.
    ASSERT_TRUE(AddOne(*d, video, audio, c.kind, 0, S, 0, S));
    ASSERT_TRUE(AddOne(*d, video, audio, c.kind, S, 2 * S, 0, S));

    // Capturing starts after the setup, so the log holds only what the case's own addition wrote.
    CapturedStderr captured;
    EXPECT_EQ(AddOne(*d, video, audio, c.kind, c.seqIn, c.seqOut, c.trimIn, c.trimOut), c.accepted) << c.name;
    const QByteArray log = captured.Take();
    if (c.message)
        EXPECT_TRUE(log.contains(c.message)) << c.name << ": " << log.constData();
    else
        EXPECT_FALSE(log.contains("Could not add")) << c.name << ": " << log.constData();

    const bool isAudio = c.kind == Kind::Audio || c.kind == Kind::NestedAudio;
    const auto& clips = isAudio ? d->AudioTracks()[0]->clips : d->VideoTracks()[0]->clips;
    // A refused clip must leave no trace: the track keeps its two clips, and only an accepted one
    // brings it to three.
    EXPECT_EQ(clips.size(), c.accepted ? 3u : 2u) << c.name;
    int64_t previousOut = 0;
    for (const auto& entry : clips) {
        // The map key is the clip's start, so comparing it with the previous end proves that the
        // clips are in order without overlap. Starting from 0 also rules out a negative start.
        EXPECT_GE(entry.first, previousOut) << c.name;
        previousOut = entry.second->sequenceOut;
    }
}

// Overlap is tested from several sides: 1.5 to 2.5 s runs into the clip ending at 2 s, and equal
// starts, including 0, would collide on the map key. A trim whose in point is after its out point,
// 5 s to 2 s, means reverse playback; it is accepted for video and for both nested kinds but
// refused for plain audio.
INSTANTIATE_TEST_SUITE_P(
    Table, EngineDescClipAdders,
    ::testing::Values(
        ClipCase{"video touching after", Kind::Video, 2 * S, 3 * S, 0, S, true, nullptr},
        ClipCase{"video overlapping the end", Kind::Video, 3 * S / 2, 5 * S / 2, 0, S, false,
                 "Could not add clip v.mp4, seqIn=1500000, seqOut=2500000, trimIn=0, trimout=1000000"},
        ClipCase{"video with an equal start", Kind::Video, S, 3 * S / 2, 0, S / 2, false,
                 "Could not add clip v.mp4"},
        ClipCase{"video with an equal start at zero", Kind::Video, 0, S / 2, 0, S / 2, false,
                 "Could not add clip v.mp4"},
        ClipCase{"video empty sequence", Kind::Video, 3 * S, 3 * S, 0, S, false, nullptr},
        ClipCase{"video negative start", Kind::Video, -S, -S / 2, 0, S, false, nullptr},
        ClipCase{"video negative trim", Kind::Video, 3 * S, 4 * S, -S, S, false, nullptr},
        ClipCase{"video reversed trim", Kind::Video, 3 * S, 4 * S, 5 * S, 2 * S, true, nullptr},
        ClipCase{"image touching", Kind::Image, 2 * S, 3 * S, 0, 0, true, nullptr},
        ClipCase{"image overlapping", Kind::Image, S / 2, 3 * S / 2, 0, 0, false, "Could not add clip i.png"},
        ClipCase{"audio touching", Kind::Audio, 2 * S, 3 * S, 0, S, true, nullptr},
        ClipCase{"audio reversed trim refused", Kind::Audio, 3 * S, 4 * S, 5 * S, 2 * S, false, nullptr},
        ClipCase{"audio overlapping", Kind::Audio, 3 * S / 2, 5 * S / 2, 0, S, false,
                 "Could not add clip a.wav"},
        ClipCase{"nested video reversed", Kind::NestedVideo, 3 * S, 4 * S, 5 * S, 2 * S, true, nullptr},
        ClipCase{"nested video overlapping", Kind::NestedVideo, 3 * S / 2, 5 * S / 2, 0, S, false,
                 "Could not add timeline clip seqIn=1500000, seqOut=2500000, trimIn=0, trimout=1000000"},
        ClipCase{"nested audio reversed", Kind::NestedAudio, 3 * S, 4 * S, 5 * S, 2 * S, true, nullptr}),
    [](const ::testing::TestParamInfo<ClipCase>& info) {
        std::string name = info.param.name;
        // GoogleTest allows only letters, digits and underscores in these names, so the spaces are
        // replaced. Two case names must not become equal after that, because names within a suite
        // have to be unique. The cast matters since isalnum is undefined for negative char values.
        for (char& ch : name)
            if (!isalnum(static_cast<unsigned char>(ch)))
                ch = '_';
        return name;
    });

TEST(EngineDesc, StoresWhatEachAdderGives)
{
    auto d = NewDesc();
    FakeClipCallback callback;
    const int32_t video = d->AddTrack(nullptr);
    const int32_t audio = d->AddAudioTrack();
    ASSERT_TRUE(d->AddClipToTrack(video, "v.mp4", 0, S, 5 * S, 2 * S, true, &callback, 2));
    ASSERT_TRUE(d->AddImageClipToTrack(video, "i.png", S, 2 * S, &callback));
    ASSERT_TRUE(d->AddClipToAudioTrack(audio, "a.wav", 0, S, 0, 2 * S, 1, true, true, &callback));
    ASSERT_TRUE(d->AddTimelineClipToAudioTrack(audio, 9, S, 2 * S, 3 * S, S, -1, false, false, nullptr));

    const auto& v = d->VideoTracks()[0]->clips;
    const SNvEngineClipDesc& reversed = *v.at(0);
    EXPECT_EQ(reversed.clipType, 0);
    // The trim was passed as 5 s to 2 s. It is stored in ascending order with the direction moved
    // into the reversed flag, so code reading the description can rely on trimIn being below
    // trimOut here.
    EXPECT_EQ(reversed.trimIn, 2 * S);
    EXPECT_EQ(reversed.trimOut, 5 * S);
    EXPECT_TRUE(reversed.reversed);
    EXPECT_TRUE(reversed.keepAudioPitch);
    EXPECT_EQ(reversed.repeatMode, 2);
    EXPECT_EQ(reversed.audioStreamIndex, -1);
    EXPECT_EQ(reversed.callback, &callback);
    const SNvEngineClipDesc& image = *v.at(S);
    EXPECT_EQ(image.clipType, 1);
    EXPECT_EQ(image.repeatMode, -1);
    // An image has no source time of its own, so its trim repeats the sequence range, 1 s to 2 s,
    // and does not start at 0.
    EXPECT_EQ(image.trimIn, S);
    EXPECT_EQ(image.trimOut, 2 * S);

    const auto& a = d->AudioTracks()[0]->clips;
    EXPECT_EQ(a.at(0)->clipType, 2);
    EXPECT_EQ(a.at(0)->audioStreamIndex, 1);
    EXPECT_TRUE(a.at(0)->loopAudio);
    EXPECT_FALSE(a.at(0)->reversed);
    EXPECT_EQ(a.at(S)->clipType, 3);
    EXPECT_EQ(a.at(S)->sourceKind, 1);
    EXPECT_EQ(a.at(S)->nestedTimelineId, 9);
    // The nested clip was given a trim of 3 s to 1 s, so the audio adder for timelines derives the
    // reversed flag from the order too.
    EXPECT_TRUE(a.at(S)->reversed);

    // The range 5 to 6 s is free and valid, so the track index alone can cause these two refusals:
    // 1 is just past the single track, and −1 is below the first.
    EXPECT_FALSE(d->AddClipToTrack(1, "v.mp4", 5 * S, 6 * S, 0, S, false, nullptr, 0));
    EXPECT_FALSE(d->AddClipToAudioTrack(-1, "a.wav", 5 * S, 6 * S, 0, S, -1, false, false, nullptr));
    EXPECT_FALSE(d->AddTransitionToTrack(3, 0, 0, 1, "x", nullptr, {}));
}

// fromSeqIn is the start of the outgoing clip and has to match exactly; the incoming clip is the
// one that follows it on the track.
struct TransitionCase
{
    const char* name;
    int64_t fromSeqIn, effectIn, effectOut;
    bool named, withCallback;
    bool accepted;
    const char* reason; // null: refused silently; "" bare message
};

class EngineDescTransitions : public ::testing::TestWithParam<TransitionCase>
{
};

// Clips [0, 10 s), [10 s, 20 s), [20 s, 30 s), [40 s, 50 s); a transition already joins the second
// and third over [18 s, 22 s).
TEST_P(EngineDescTransitions, AcceptsOnlyTransitionsInsideTouchingClips)
{
    const TransitionCase& c = GetParam();
    auto d = NewDesc();
    FakeTransitionCallback callback;
    const int32_t video = d->AddTrack(nullptr);
    for (int64_t start : {0, 10, 20, 40})
        ASSERT_TRUE(
            d->AddClipToTrack(video, "v.mp4", start * S, (start + 10) * S, 0, 10 * S, false, nullptr, 0));
    // This transition limits both neighbours: the second clip already has an outgoing one, and a
    // transition into that clip has to end by 18 s.
    ASSERT_TRUE(d->AddTransitionToTrack(video, 10 * S, 18 * S, 22 * S, "fade", &callback, {}));

    CapturedStderr captured;
    EXPECT_EQ(d->AddTransitionToTrack(video, c.fromSeqIn, c.effectIn, c.effectOut, c.named ? "wipe" : "",
                                      c.withCallback ? &callback : nullptr, {"storyboard"}),
              c.accepted)
        << c.name;
    const QByteArray log = captured.Take();
    if (!c.reason) {
        EXPECT_FALSE(log.contains("Could not add")) << c.name;
    } else {
        const QByteArray expected = QByteArray("Could not add transition wipe, effectIn=") +
                                    QByteArray::number(qlonglong(c.effectIn)) +
                                    ", effectOut=" + QByteArray::number(qlonglong(c.effectOut)) + c.reason;
        // Requiring a line end straight after the reason keeps the bare-message cases strict,
        // because an empty reason would otherwise match a message that goes on to give one. Either
        // line-ending style is accepted.
        EXPECT_TRUE(log.contains(expected + "\n") || log.contains(expected + "\r"))
            << c.name << ": " << log.constData();
    }
    const size_t expectedCount = c.accepted ? 2 : 1;
    EXPECT_EQ(d->VideoTracks()[0]->transitions.size(), expectedCount) << c.name;
}

// Each refused case breaks one rule. The gap from 30 to 40 s makes the third and fourth clips not
// adjacent. An effect ending at 21 s passes the incoming clip's end at 20 s, while one ending at
// 19 s stays inside that clip but runs into the transition that starts at 18 s.
INSTANTIATE_TEST_SUITE_P(
    Table, EngineDescTransitions,
    ::testing::Values(TransitionCase{"accepted", 0, 9 * S, 11 * S, true, true, true, nullptr},
                      TransitionCase{"empty range", 0, 9 * S, 9 * S, true, true, false, nullptr},
                      TransitionCase{"no name", 0, 9 * S, 11 * S, false, true, false, nullptr},
                      TransitionCase{"no callback", 0, 9 * S, 11 * S, true, false, false, nullptr},
                      TransitionCase{"no clip starts there", 5 * S, 9 * S, 11 * S, true, true, false, ""},
                      TransitionCase{"last clip has no next", 40 * S, 45 * S, 48 * S, true, true, false, ""},
                      TransitionCase{"not adjacent", 20 * S, 29 * S, 41 * S, true, true, false,
                                     ", source clip and destination clip are not adjacent!"},
                      TransitionCase{"already there", 10 * S, 19 * S, 21 * S, true, true, false,
                                     ", Transition already existed!"},
                      TransitionCase{"in before from clip", 0, -1, 11 * S, true, true, false,
                                     ", effect in cross border!"},
                      TransitionCase{"out beyond to clip", 0, 9 * S, 21 * S, true, true, false,
                                     ", effect out cross border!"},
                      TransitionCase{"out across next transition", 0, 9 * S, 19 * S, true, true, false,
                                     ", effect out cross border!"}),
    [](const ::testing::TestParamInfo<TransitionCase>& info) {
        std::string name = info.param.name;
        for (char& ch : name)
            if (!isalnum(static_cast<unsigned char>(ch)))
                ch = '_';
        return name;
    });

TEST(EngineDesc, TransitionLinksBothClipsAndGuardsTheIncomingSide)
{
    auto d = NewDesc();
    FakeTransitionCallback callback;
    const int32_t audio = d->AddAudioTrack();
    for (int64_t start : {0, 10, 20})
        ASSERT_TRUE(d->AddClipToAudioTrack(audio, "a.wav", start * S, (start + 10) * S, 0, 10 * S, -1, false,
                                           false, nullptr));
    ASSERT_TRUE(d->AddTransitionToAudioTrack(audio, 0, 9 * S, 12 * S, "crossfade", &callback));
    const auto& clips = d->AudioTracks()[0]->clips;
    // The link has to agree from both ends: the outgoing pointer of one clip and the incoming
    // pointer of the next refer to the same transition, which in turn points back to the two clips
    // held by the track.
    const SNvEngineTransitionDesc* t = clips.at(0)->outgoingTransition;
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(clips.at(10 * S)->incomingTransition, t);
    EXPECT_EQ(t->fromClip, clips.at(0).get());
    EXPECT_EQ(t->toClip, clips.at(10 * S).get());
    EXPECT_TRUE(t->subEffectNames.isEmpty());

    CapturedStderr captured;
    // Starts before the effect out of the second clip's incoming transition.
    EXPECT_FALSE(d->AddTransitionToAudioTrack(audio, 10 * S, 11 * S, 21 * S, "crossfade", &callback));
    EXPECT_TRUE(captured.Take().contains(", effect in cross border!"));
    // Starting exactly at 12 s is allowed, as the two effects touch without overlapping. This also
    // shows that the refused attempt left nothing behind, since a clip can have just one outgoing
    // transition.
    EXPECT_TRUE(d->AddTransitionToAudioTrack(audio, 10 * S, 12 * S, 21 * S, "crossfade", &callback));
}

struct RangeCase
{
    int32_t track;
    int64_t start, duration;
    bool free;
};

TEST(EngineDesc, AudioTrackRangeFree)
{
    auto d = NewDesc();
    const int32_t empty = d->AddAudioTrack();
    const int32_t used = d->AddAudioTrack();
    ASSERT_TRUE(d->AddClipToAudioTrack(used, "a.wav", 2 * S, 4 * S, 0, 2 * S, -1, false, false, nullptr));
    ASSERT_TRUE(d->AddClipToAudioTrack(used, "a.wav", 6 * S, 8 * S, 0, 2 * S, -1, false, false, nullptr));
    // The used track holds [2 s, 4 s) and [6 s, 8 s). A range may fill a gap exactly, such as 4 s
    // for 2 s, but one microsecond more is refused: 5 s for S + 1 reaches past 6 s, and 4 s − 1
    // starts inside the first clip. Track 2 is one past the last index. A negative start or a zero
    // duration is refused even on the empty track.
    const RangeCase cases[] = {
        {empty, 0, 1, true},
        {empty, 100 * S, S, true},
        {empty, -1, S, false},
        {empty, 0, 0, false},
        {2, 0, S, false},
        {-1, 0, S, false},
        {used, 0, 2 * S, true},
        {used, 0, 2 * S + 1, false},
        {used, 4 * S, 2 * S, true},
        {used, 3 * S, S / 2, false},
        {used, 4 * S - 1, S, false},
        {used, 5 * S, S + 1, false},
        {used, 8 * S, S, true},
        {used, 7 * S, 10 * S, false},
        {used, 2 * S, S, false},
        {used, 9 * S, 1, true},
    };
    for (const RangeCase& c : cases)
        EXPECT_EQ(d->IsAudioTrackRangeFree(c.track, c.start, c.duration), c.free)
            << "track " << c.track << " start " << c.start << " duration " << c.duration;
}

} // namespace
