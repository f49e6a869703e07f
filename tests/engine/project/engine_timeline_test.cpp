// The engine's timeline copy: A/B placement of transition clips, segments and their lookups against
// a brute-force scan, source positions against independent computations, the cover flag, the
// position clamp, the audio device rate and the lifetime of build-time callbacks.

#include "engine/project/descriptions/nv_engine_timeline.h"
#include "engine/project/descriptions/nv_engine_timeline_desc.h"
#include "tests/engine/effects/test_effect_descriptor.h"
#include "tests/engine/project/engine_desc_fakes.h"
#include "tests/engine/project/engine_timeline_checks.h"
#include "tests/support/capture_stderr.h"
#include "tests/support/media_fixtures.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <set>

using namespace vantrel::test;

namespace {

// Times in these tests are integers with 1,000,000 units to the second. Trims, clip bounds and
// source positions share that scale, so expected values can be compared exactly, down to a single
// unit.
constexpr int64_t S = 1000000;

// Gives the reference back through Release instead of deleting. Create returns an object that
// already has one reference, and this deleter is what drops it when a TimelinePtr goes out of
// scope.
struct TimelineDeleter
{
    void operator()(CNvEngineTimeline* t) const
    {
        if (t)
            t->Release();
    }
};
using TimelinePtr = std::unique_ptr<CNvEngineTimeline, TimelineDeleter>;

// Gives each test an empty description without a timeline callback. Two of the numbers are read
// back later from the built engine copy: the 4 through AspectRatioFlag and the 48000 as the
// timeline's sample rate.
std::unique_ptr<CNvEngineTimelineDesc> NewDesc()
{
    return std::make_unique<CNvEngineTimelineDesc>(SNvVideoResolution{1920, 1080, 1, 1, 1, 1, 0},
                                                   SNvRational{30, 1}, 4, 48000, 2, nullptr);
}

// Builds the engine copy and takes over the reference that Create hands out. A null device is a
// supported case with a device format of its own, which the audio device test checks.
TimelinePtr Build(const CNvEngineTimelineDesc& d, const SNvAudioDeviceCapabilities* device = nullptr)
{
    return TimelinePtr(CNvEngineTimeline::Create(&d, device));
}

// Clips joined by a transition overlap in time, so they cannot share one engine track. Each
// description track therefore becomes a pair, A and B. c1 starts on A and the transition moves c2
// to B. No transition joins c2 to c3, so c3 stays on B instead of switching back.
TEST(EngineTimeline, TransitionClipsAlternateBetweenTheTracksOfAPair)
{
    auto d = NewDesc();
    FakeTransitionCallback transition;
    const int32_t v = d->AddTrack(nullptr);
    ASSERT_TRUE(d->AddClipToTrack(v, "c1", 0, 10 * S, 0, 10 * S, false, nullptr, 0));
    ASSERT_TRUE(d->AddClipToTrack(v, "c2", 10 * S, 20 * S, 0, 10 * S, false, nullptr, 0));
    ASSERT_TRUE(d->AddClipToTrack(v, "c3", 20 * S, 30 * S, 0, 10 * S, false, nullptr, 0));
    // The 0 names the outgoing clip by its sequence start. The range from 9 S to 11 S stretches c1
    // to end at 11 S and makes c2 begin at 9 S, an overlap of 2 S around the cut at 10 S.
    ASSERT_TRUE(
        d->AddTransitionToTrack(v, 0, 9 * S, 11 * S, "fade", &transition, {"storyboard", "storyboard"}));
    TimelinePtr t = Build(*d);
    ASSERT_TRUE(t);

    ASSERT_EQ(t->VideoTracks().size(), 2u);
    const CNvEngineTrack* a = t->GetVideoTrack(0);
    const CNvEngineTrack* b = t->GetVideoTrack(1);
    ASSERT_EQ(a->clips.size(), 1u);
    ASSERT_EQ(b->clips.size(), 2u);
    const CNvEngineClip* c1 = a->clips.begin()->second.get();
    // Engine clips are keyed by their effective start, not by the sequence start used in the
    // description. c2 was added at 10 S but is found at 9 S, where its incoming transition begins.
    // c3 has no incoming transition, so its key is still 20 S.
    const CNvEngineClip* c2 = b->clips.at(9 * S).get();
    const CNvEngineClip* c3 = b->clips.at(20 * S).get();
    EXPECT_EQ(c1->path, "c1");
    EXPECT_EQ(c2->path, "c2");
    EXPECT_EQ(c3->path, "c3");
    EXPECT_EQ(c1->effectiveOut, 11 * S);
    EXPECT_EQ(c2->effectiveIn, 9 * S);
    EXPECT_EQ(c2->effectiveOut, 20 * S);
    // The transition is listed on the track of its outgoing clip, here A, and points to both
    // clips. The incoming clip points back to it, so the link can be followed from either side.
    ASSERT_EQ(a->transitions.size(), 1u);
    const CNvEngineTransition* tr = a->transitions[0].get();
    EXPECT_EQ(tr->fromClip, c1);
    EXPECT_EQ(tr->toClip, c2);
    EXPECT_EQ(c2->incomingTransition, tr);
    // Building asks the callback once for the main effect and then once per sub-effect name, by
    // index. Two names were passed above, hence the requests 0 and 1.
    EXPECT_EQ(transition.effectRequests, 1);
    EXPECT_EQ(transition.subEffectRequests, (std::vector<int32_t>{0, 1}));
    EXPECT_EQ(tr->subEffects.size(), 2u);

    std::vector<CNvEngineClip*> clips;
    // 10 S lies inside the overlap from 9 S to 11 S, so both clips are returned, A before B. That
    // order matters to the comparison.
    t->GetVideoClipsAt(10 * S, &clips);
    EXPECT_EQ(clips, (std::vector<CNvEngineClip*>{a->clips.begin()->second.get(), b->clips.at(9 * S).get()}));
    EXPECT_EQ(t->Duration(), 30 * S);
    EXPECT_EQ(t->VideoEnd(), 30 * S);
    EXPECT_EQ(t->AudioEnd(), 0);
    EXPECT_EQ(t->AspectRatioFlag(), 4);
    EXPECT_EQ(t->FrameRate().num, 30);
    EXPECT_EQ(t->TimelineAudioFormat().sampleRate, 48000);
    EXPECT_EQ(t->TimelineAudioFormat().sampleFormat, 1);
    EXPECT_EQ(t->FindClipInVideoTrack(1, 9 * S), c2);
    // 8 S is before c2's effective start, and track 5 does not exist in a timeline with a single
    // pair. Both lookups answer with null, so a caller must check the result.
    EXPECT_EQ(t->FindClipInVideoTrack(1, 8 * S), nullptr);
    EXPECT_EQ(t->FindClipInVideoTrack(5, 8 * S), nullptr);
    // The second argument picks the side to search: the video clip is found with true, and the
    // same path gives null with false.
    EXPECT_EQ(t->FindClipByPath("c3", true), c3);
    EXPECT_EQ(t->FindClipByPath("c3", false), nullptr);
    EXPECT_EQ(t->FindClipByPath("", true), nullptr);
}

// A segment is a stretch of time over which the set of visible clips does not change. Clips x and
// y share the range from 0 to 10 S and give one segment, z and w give one each, and the gap from
// 10 S to 12 S gives none. That makes three segments from four clips.
TEST(EngineTimeline, SegmentsAcrossTracksGapsAndBoundaries)
{
    auto d = NewDesc();
    const int32_t v0 = d->AddTrack(nullptr);
    const int32_t v1 = d->AddTrack(nullptr);
    ASSERT_TRUE(d->AddClipToTrack(v0, "x", 0, 10 * S, 0, 10 * S, false, nullptr, 0));
    ASSERT_TRUE(d->AddClipToTrack(v1, "y", 0, 10 * S, 0, 10 * S, false, nullptr, 0));
    ASSERT_TRUE(d->AddClipToTrack(v0, "z", 12 * S, 15 * S, 0, 3 * S, false, nullptr, 0));
    ASSERT_TRUE(d->AddClipToTrack(v0, "w", 15 * S, 16 * S, 0, S, false, nullptr, 0));
    TimelinePtr t = Build(*d);

    ASSERT_EQ(t->VideoSegments().size(), 3u);
    // Segments are looked up by their start time. Within one, clips follow track order, so x on
    // the first description track comes before y on the second.
    const SNvEngineSegment& first = t->VideoSegments().at(0);
    EXPECT_EQ(first.end, 10 * S);
    ASSERT_EQ(first.clips.size(), 2u);
    EXPECT_EQ(first.clips[0]->path, "x");
    EXPECT_EQ(first.clips[1]->path, "y");

    // Both outputs start with stale content, a null entry and a true flag. The lookup in the gap
    // must overwrite them, or a caller that reuses its vector would see clips from an earlier
    // call.
    std::vector<CNvEngineClip*> clips{nullptr};
    bool cover = true;
    t->GetVideoClipsAt(11 * S, &clips, &cover);
    EXPECT_TRUE(clips.empty());
    EXPECT_FALSE(cover);
    t->GetVideoClipsAt(12 * S, &clips);
    ASSERT_EQ(clips.size(), 1u);
    EXPECT_EQ(clips[0]->path, "z");
    // Clip ends are exclusive. At 16 S, exactly where w ends, nothing is returned, just as 15 S
    // belongs to w and no longer to z.
    t->GetVideoClipsAt(16 * S, &clips);
    EXPECT_TRUE(clips.empty());

    // Next segment: before the first, at a start with a following gap, inside before a gap, in a
    // gap, at a start followed without a gap, and past the end.
    EXPECT_EQ(t->GetNextVideoSegment(-1, &clips), 0);
    EXPECT_EQ(clips.size(), 2u);
    // Asked at exactly a segment's start, the call reports only a segment that follows without a
    // gap. The one at 0 ends at 10 S and the next begins at 12 S, so the answer is -1, although
    // later segments exist.
    EXPECT_EQ(t->GetNextVideoSegment(0, &clips), -1);
    // From inside the same segment the start beyond the gap is returned, but the clip list is
    // empty. An empty list therefore does not mean that nothing follows; the returned time has to
    // be checked.
    EXPECT_EQ(t->GetNextVideoSegment(5 * S, &clips), 12 * S);
    EXPECT_TRUE(clips.empty());
    EXPECT_EQ(t->GetNextVideoSegment(11 * S, &clips), 12 * S);
    ASSERT_EQ(clips.size(), 1u);
    // z ends at 15 S, where w begins, so the next segment is reported together with its clip even
    // when asked at z's exact start.
    EXPECT_EQ(t->GetNextVideoSegment(12 * S, &clips), 15 * S);
    ASSERT_EQ(clips.size(), 1u);
    EXPECT_EQ(clips[0]->path, "w");
    EXPECT_EQ(t->GetNextVideoSegment(13 * S, &clips), 15 * S);
    EXPECT_EQ(t->GetNextVideoSegment(15 * S, &clips), -1);
    EXPECT_TRUE(clips.empty());
}

// An audio track alone is enough to give the timeline a duration. The position may be anything up
// to and including that duration.
TEST(EngineTimeline, CurrentPositionIsClampedToTheDuration)
{
    auto d = NewDesc();
    const int32_t a = d->AddAudioTrack();
    ASSERT_TRUE(d->AddClipToAudioTrack(a, "a.wav", 0, 5 * S, 0, 5 * S, -1, false, false, nullptr));
    TimelinePtr t = Build(*d);
    EXPECT_EQ(t->Duration(), 5 * S);
    EXPECT_EQ(t->AudioEnd(), 5 * S);
    EXPECT_EQ(t->GetCurrentPosition(), 0);
    CapturedStderr captured;
    t->SetCurrentPosition(3 * S);
    EXPECT_EQ(t->GetCurrentPosition(), 3 * S);
    EXPECT_FALSE(captured.Take().contains("streamTime out of bound!"));
    // The end itself is a valid position, so 5 S is accepted. One unit more, in the next call, is
    // the first value that is reported as out of bounds, and the position must not go beyond 5 S.
    t->SetCurrentPosition(5 * S);
    EXPECT_EQ(t->GetCurrentPosition(), 5 * S);
    t->SetCurrentPosition(5 * S + 1);
    EXPECT_TRUE(captured.Take().contains("streamTime out of bound!"));
    EXPECT_EQ(t->GetCurrentPosition(), 5 * S);
    EXPECT_EQ(CNvEngineTimeline::Create(nullptr), nullptr);
}

// Each clip here reaches its source position by a different rule. The expected values are worked
// out by hand from the trims and speeds, so they do not depend on the engine's own arithmetic.
TEST(EngineTimeline, SourcePositionsOfConstantSpeedReversedRampFreezeAndCurve)
{
    auto d = NewDesc();
    FakeClipCallback ramp, freeze, curve;
    // The speed changes evenly from 1 to 3, a mean of 2. Over the clip's 2 S on the timeline that
    // uses 4 S of source, which matches the trims from 20 S to 24 S given below.
    ramp.properties[QStringLiteral("clip-start-speed")] = CNvVariant(1.0);
    ramp.properties[QStringLiteral("clip-end-speed")] = CNvVariant(3.0);
    freeze.properties[QStringLiteral("enable-video-freeze-frame")] = CNvVariant(true);
    freeze.properties[QStringLiteral("video-freeze-frame-pos")] = CNvVariant(int64_t(1234567));
    curve.properties[QStringLiteral("enable-curves-variable-speed")] = CNvVariant(true);
    // The curve receives a timeline time, not a time counted from the clip's start. At 21 S it
    // gives 50 S + 7 S; a clip-relative time of 1 S would have added only a third of a second.
    curve.curve = [](int64_t t) { return 50 * S + t / 3; };
    const int32_t v0 = d->AddTrack(nullptr);
    const int32_t v1 = d->AddTrack(nullptr);
    const int32_t v2 = d->AddTrack(nullptr);
    ASSERT_TRUE(d->AddClipToTrack(v0, "fast", S, 3 * S, 10 * S, 14 * S, false, nullptr, 0));
    // A trim in that is greater than the trim out is what makes a clip reversed. No separate flag
    // is passed.
    ASSERT_TRUE(d->AddClipToTrack(v1, "back", S, 3 * S, 14 * S, 10 * S, false, nullptr, 0));
    ASSERT_TRUE(d->AddClipToTrack(v2, "ramp", 10 * S, 12 * S, 20 * S, 24 * S, false, &ramp, 0));
    ASSERT_TRUE(d->AddClipToTrack(v0, "same", 5 * S, 7 * S, 0, 2 * S, false, nullptr, 0));
    ASSERT_TRUE(d->AddClipToTrack(v1, "freeze", 5 * S, 7 * S, 0, 2 * S, false, &freeze, 0));
    ASSERT_TRUE(d->AddClipToTrack(v2, "curve", 20 * S, 22 * S, 50 * S, 51 * S, false, &curve, 0));
    // The 3 is the id of the nested timeline. Its trims run down from 3 S to S, so this clip is
    // reversed as well.
    ASSERT_TRUE(d->AddTimelineClipToTrack(v2, 3, 30 * S, 32 * S, 3 * S, S, false, nullptr, 0));
    TimelinePtr t = Build(*d);

    const CNvEngineClip* fast = t->FindClipByPath("fast", true);
    const CNvEngineClip* back = t->FindClipByPath("back", true);
    const CNvEngineClip* rampClip = t->FindClipByPath("ramp", true);
    const CNvEngineClip* same = t->FindClipByPath("same", true);
    const CNvEngineClip* frozen = t->FindClipByPath("freeze", true);
    const CNvEngineClip* curved = t->FindClipByPath("curve", true);
    // The nested clip was added without a path, so it is fetched by track and time. Description
    // track v2 has index 2, its pair starts at engine track 4, and without transitions its clips
    // stay on the A side.
    const CNvEngineClip* nested = t->FindClipInVideoTrack(4, 30 * S);
    ASSERT_TRUE(fast && back && rampClip && same && frozen && curved && nested);

    // 2 S is 1 S into the clip. At speed 2 that is 2 S of source, added to the trim in of 10 S.
    EXPECT_EQ(fast->GetSourcePosition(2 * S), 12 * S);
    EXPECT_DOUBLE_EQ(fast->GetSpeed(), 2.0);
    EXPECT_TRUE(fast->IsSpeedChanged());
    // A reversed clip counts down from its trim in of 14 S. The trim range excludes its upper end,
    // so one unit is taken off: 1 S into the clip gives 14 S - 2 S - 1, and the very start gives
    // 14 S - 1 rather than 14 S.
    EXPECT_EQ(back->GetSourcePosition(2 * S), 12 * S - 1);
    EXPECT_EQ(back->GetSourcePosition(S), 14 * S - 1);
    EXPECT_TRUE(back->IsReversed());
    EXPECT_FALSE(same->IsSpeedChanged());
    EXPECT_EQ(same->GetSpeed(), 1.0);
    EXPECT_EQ(same->GetSourcePosition(5 * S + 1), 1);
    EXPECT_EQ(same->GetSourcePosition(4 * S), -S); // before the clip: an exact difference

    // Ramp from speed 1 to 3 over 2 s: trim in + 4 s at its end, speed 1 before, speed 3 after.
    EXPECT_FALSE(rampClip->IsCurveSpeed());
    EXPECT_EQ(rampClip->GetSourcePosition(12 * S), 24 * S);
    // Outside the ramp the nearest end speed carries on. 1 S before the clip at speed 1 gives 20 S
    // - 1 S, and 1 S past its end at speed 3 gives 24 S + 3 S.
    EXPECT_EQ(rampClip->GetSourcePosition(9 * S), 19 * S);
    EXPECT_EQ(rampClip->GetSourcePosition(13 * S), 27 * S);
    // Halfway through, the speed has risen from 1 to 2. The mean over that second is 1.5, so 1.5 S
    // of source is used. Linear interpolation between the trims would give 2 S instead.
    EXPECT_EQ(rampClip->GetSourcePosition(11 * S), 20 * S + 3 * S / 2); // 1 s at speeds 1..2

    EXPECT_TRUE(frozen->IsFreezeFrame());
    EXPECT_FALSE(same->IsFreezeFrame());
    EXPECT_EQ(frozen->GetSourcePosition(6 * S), 1234567);
    // A frozen clip ignores the time it is asked for. Even 0, well before its start at 5 S, gives
    // the frozen position.
    EXPECT_EQ(frozen->GetSourcePosition(0), 1234567);

    EXPECT_TRUE(curved->IsCurveSpeed());
    EXPECT_TRUE(curved->IsSpeedChanged());
    // GetSpeed comes from the trims, 1 S of source over 2 S of timeline, and not from the curve.
    // The position does come from the curve, and 57 S lies far outside the trims without being
    // clamped to them.
    EXPECT_DOUBLE_EQ(curved->GetSpeed(), 0.5);
    EXPECT_EQ(curved->GetSourcePosition(21 * S), 50 * S + 7 * S);

    EXPECT_EQ(nested->clipType, 3);
    EXPECT_EQ(nested->nestedTimelineId, 3);
    EXPECT_TRUE(nested->IsReversed());
    EXPECT_EQ(nested->GetSourcePosition(30 * S), 3 * S - 1);
}

// Lays out twenty clips from left to right and then tries to join neighbours. Everything random
// comes from the one generator, so the order of the draws decides the timeline: adding, removing
// or moving a draw changes what each seed produces. The transition callbacks go into the caller's
// vector, which has to outlive any engine copy built from the description.
void FillRandomTrack(std::mt19937& rng, CNvEngineTimelineDesc& d, int32_t track, bool video,
                     std::vector<std::unique_ptr<FakeTransitionCallback>>& transitions)
{
    std::uniform_int_distribution<int64_t> length(S / 2, 5 * S), gap(0, 2 * S), trimStart(0, 10 * S);
    std::uniform_int_distribution<int> pick(0, 9);
    int64_t at = gap(rng);
    // The sequence starts are kept because the description stores its clips by them; the
    // transition pass below looks both neighbours up again by these keys.
    std::vector<int64_t> starts;
    for (int i = 0; i < 20; ++i) {
        const int64_t len = length(rng);
        int64_t trimLen = len;
        const int speedPick = pick(rng);
        // Three picks out of ten change the trim length, to about 2/3, 3/3 or 4/3 of the clip's
        // length. The extra 17 units keep even the middle case from being exactly speed 1. A clip
        // of 3 S with pick 0 gets 2 S + 17 units of source.
        if (speedPick < 3)
            trimLen = len * (speedPick + 2) / 3 + 17; // odd ratios
        const int64_t trimIn = trimStart(rng);
        bool ok;
        if (video) {
            // Reversal is drawn for every video clip but used only where trims are passed, by
            // swapping them. An image clip takes no trims, so the draw has no effect there.
            const bool reversed = pick(rng) == 0;
            if (pick(rng) == 0)
                ok = d.AddTimelineClipToTrack(track, 1, at, at + len, reversed ? trimIn + trimLen : trimIn,
                                              reversed ? trimIn : trimIn + trimLen, false, nullptr, 0);
            else if (pick(rng) == 0)
                ok = d.AddImageClipToTrack(track, QString("img%1").arg(i), at, at + len, nullptr);
            else
                ok = d.AddClipToTrack(track, QString("v%1").arg(i), at, at + len,
                                      reversed ? trimIn + trimLen : trimIn,
                                      reversed ? trimIn : trimIn + trimLen, false, nullptr, 0);
        } else {
            ok = d.AddClipToAudioTrack(track, QString("a%1").arg(i), at, at + len, trimIn, trimIn + trimLen,
                                       -1, false, false, nullptr);
        }
        // Clips never overlap within a track, because the next one starts at or after the end of
        // the last. A refusal here would therefore point to the description and not to the random
        // data.
        EXPECT_TRUE(ok);
        starts.push_back(at);
        // Six times out of ten the next clip touches this one, which gives the transition pass
        // cuts to work on. Otherwise a gap of up to 2 S follows, so segment lookups also meet
        // empty stretches.
        at += len + (pick(rng) < 6 ? 0 : gap(rng));
    }
    // Transitions between touching clips, some of them out of bounds (refused by the description).
    const auto& clips = video ? d.VideoTracks()[size_t(track)]->clips : d.AudioTracks()[size_t(track)]->clips;
    // Each clip is paired with the one after it, whether or not they touch. Writing the bound as i
    // + 1 keeps the unsigned arithmetic from wrapping round if there were no clips.
    for (size_t i = 0; i + 1 < starts.size(); ++i) {
        if (pick(rng) < 4)
            continue;
        const SNvEngineClipDesc& from = *clips.at(starts[i]);
        const SNvEngineClipDesc& to = *clips.at(starts[i + 1]);
        // Each side reaches at least one unit beyond the cut, so the range always starts before
        // the outgoing clip's end and finishes after the incoming clip's start.
        std::uniform_int_distribution<int64_t> half(1, S);
        const int64_t in = from.sequenceOut - half(rng);
        const int64_t out = to.sequenceIn + half(rng);
        // The description keeps a raw pointer, so each callback lives in its own allocation; its
        // address stays the same when the vector grows. About half of them report covering. A
        // callback whose transition is refused below simply stays unused in the vector.
        transitions.push_back(std::make_unique<FakeTransitionCallback>(pick(rng) < 5));
        if (video)
            d.AddTransitionToTrack(track, from.sequenceIn, in, out, "fade", transitions.back().get(), {});
        else
            d.AddTransitionToAudioTrack(track, from.sequenceIn, in, out, "fade", transitions.back().get());
    }
}

// Builds three video and two audio tracks per seed and checks the engine copy in two steps: first
// every clip's range against the description, then the segments and lookups against a plain scan
// over the same clips.
TEST(EngineTimeline, RandomTimelinesMatchABruteForceScan)
{
    for (uint32_t seed = 1; seed <= 12; ++seed) {
        // Adds the seed to every failure message below, so a failing timeline can be rebuilt on
        // its own.
        SCOPED_TRACE(seed);
        std::mt19937 rng(seed);
        auto d = NewDesc();
        // Declared before the engine timeline so that it is destroyed after it. The engine copy
        // still refers to these callbacks until it is released.
        std::vector<std::unique_ptr<FakeTransitionCallback>> transitions;
        CapturedStderr quiet; // refused transitions log; that is expected here
        for (int i = 0; i < 3; ++i)
            FillRandomTrack(rng, *d, d->AddTrack(nullptr), true, transitions);
        for (int i = 0; i < 2; ++i)
            FillRandomTrack(rng, *d, d->AddAudioTrack(), false, transitions);
        TimelinePtr t = Build(*d);

        for (bool video : {true, false}) {
            const auto& tracks = video ? t->VideoTracks() : t->AudioTracks();
            const auto& descTracks = video ? d->VideoTracks() : d->AudioTracks();
            // Description track i becomes engine tracks 2i and 2i + 1. These descriptions carry no
            // effects with media, so there are no further tracks and the count is exactly double.
            ASSERT_EQ(tracks.size(), descTracks.size() * 2);
            // Effective ranges from the description; every description clip appears exactly once.
            std::set<int64_t> boundaries;
            size_t engineClipCount = 0;
            for (size_t i = 0; i < descTracks.size(); ++i) {
                for (const CNvEngineTrack* track : {tracks[2 * i].get(), tracks[2 * i + 1].get()}) {
                    // The lowest possible value lets the first clip pass whatever its start. After
                    // that, each clip may touch the one before it but not overlap it, which is the
                    // reason for having two tracks per pair.
                    int64_t previousOut = INT64_MIN;
                    for (const auto& entry : track->clips) {
                        const CNvEngineClip& c = *entry.second;
                        EXPECT_GE(c.effectiveIn, previousOut) << "overlap on engine track " << track->index;
                        previousOut = c.effectiveOut;
                        // An engine clip keeps its sequence start even when a transition moves its
                        // effective start, so it still leads back to its description. The at call
                        // throws if no such clip exists.
                        const SNvEngineClipDesc& dc = *descTracks[i]->clips.at(c.sequenceIn);
                        // A transition widens the clip at the joined end: the effective start
                        // moves to where the incoming transition begins, and the effective end to
                        // where the outgoing one finishes. Ends without a transition keep the
                        // sequence times.
                        EXPECT_EQ(c.effectiveIn,
                                  dc.incomingTransition ? dc.incomingTransition->effectIn : dc.sequenceIn);
                        EXPECT_EQ(c.effectiveOut,
                                  dc.outgoingTransition ? dc.outgoingTransition->effectOut : dc.sequenceOut);
                        EXPECT_EQ(c.reversed, dc.reversed);
                        // What is visible can only change where some clip starts or ends, so these
                        // times are the only places where a segment may begin or finish. The scan
                        // receives them as its list of boundaries.
                        boundaries.insert(c.effectiveIn);
                        boundaries.insert(c.effectiveOut);
                        ++engineClipCount;
                    }
                }
            }
            size_t descClipCount = 0;
            for (const auto& track : descTracks)
                descClipCount += track->clips.size();
            // The loop above looks only at clips that reached the engine, so it cannot notice a
            // missing one. Comparing the totals does.
            EXPECT_EQ(engineClipCount, descClipCount);

            // The generator is passed on, so anything drawn inside the check also depends only on
            // the seed.
            CheckSegmentsAgainstScan(*t, video, boundaries, rng);
        }
    }
}

// Four ordinary tracks: two pairs each mid-transition. Covered only when both pairs are joined by
// a spanning transition and the last one reports covering.
TEST(EngineTimeline, CoverFlagNeedsEveryPairInATransitionAndTheLastCovering)
{
    for (const bool lastCovering : {false, true}) {
        auto d = NewDesc();
        // The first callback never covers. When the flag comes out true in the second round, it
        // can only be because of the last pair.
        FakeTransitionCallback first(false), last(lastCovering);
        for (FakeTransitionCallback* callback : {&first, &last}) {
            const int32_t v = d->AddTrack(nullptr);
            ASSERT_TRUE(d->AddClipToTrack(v, "p", 0, 10 * S, 0, 10 * S, false, nullptr, 0));
            ASSERT_TRUE(d->AddClipToTrack(v, "q", 10 * S, 20 * S, 0, 10 * S, false, nullptr, 0));
            ASSERT_TRUE(d->AddTransitionToTrack(v, 0, 9 * S, 11 * S, "fade", callback, {}));
        }
        TimelinePtr t = Build(*d);
        std::vector<CNvEngineClip*> clips;
        // Starts as the opposite of the expected value, so a lookup that left the flag untouched
        // would fail.
        bool cover = !lastCovering;
        // At the cut both pairs are in the middle of their transition, and each contributes its p
        // and its q, which makes four clips.
        t->GetVideoClipsAt(10 * S, &clips, &cover);
        EXPECT_EQ(clips.size(), 4u);
        EXPECT_EQ(cover, lastCovering);
        // At 5 S only the two p clips are visible and no transition is running. In the second
        // round the flag still holds true from the call above, so the lookup has to write false
        // itself.
        t->GetVideoClipsAt(5 * S, &clips, &cover);
        EXPECT_EQ(clips.size(), 2u);
        EXPECT_FALSE(cover);
    }
}

// Callback objects made for one build stay alive while an engine copy built from it lives, even
// after the description and the project's own reference are gone.
TEST(EngineTimeline, KeepsBuildTimeCallbacksAliveUntilReleased)
{
    auto d = NewDesc();
    auto crossfade = std::make_shared<FakeTransitionCallback>(true);
    // Watches the callback without owning it, so the test can tell exactly when the last owner
    // lets go.
    std::weak_ptr<FakeTransitionCallback> watch = crossfade;
    const int32_t a = d->AddAudioTrack();
    ASSERT_TRUE(d->AddClipToAudioTrack(a, "a", 0, S, 0, S, -1, false, false, nullptr));
    ASSERT_TRUE(d->AddClipToAudioTrack(a, "b", S, 2 * S, 0, S, -1, false, false, nullptr));
    // The transition gets only a raw pointer, which keeps nothing alive. Ownership is handed over
    // separately in the next statement, and that has to happen before Create so that the copy can
    // share it.
    ASSERT_TRUE(d->AddTransitionToAudioTrack(a, 0, S / 2, 3 * S / 2, "crossfade", crossfade.get()));
    d->HoldCallbackOwner(crossfade);
    // Held as a raw pointer because this test counts the references by hand.
    CNvEngineTimeline* t = CNvEngineTimeline::Create(d.get());
    d.reset();
    crossfade.reset(); // the project side rebuilds and drops its own reference
    ASSERT_FALSE(watch.expired());
    // Create returned one reference, so adding another gives 2 and releasing it gives 1. The
    // timeline survives this pair of calls, and with it the callback used below.
    EXPECT_EQ(t->AddRef(), 2);
    EXPECT_EQ(t->Release(), 1);
    SNvTransitionCallback* callback = t->AudioTracks()[0]->transitions[0]->callback;
    EXPECT_TRUE(callback->IsCovering()); // a freed callback would be a use after free here
    // This is the last reference. The timeline goes, and its share in the callback's ownership
    // goes with it, which the expired watch then confirms.
    t->Release();
    EXPECT_TRUE(watch.expired());
}

// Uses a real file because the rate in question is that of the first audio clip's media. The
// device format follows it only if the device lists that rate as supported.
TEST(EngineTimeline, AudioDeviceRateFromTheFirstAudioClip)
{
    QString error;
    const QString wav = MediaFixture(
        {"-f", "lavfi", "-i", "sine=frequency=440:sample_rate=48000:duration=1", "-c:a", "pcm_s16le"},
        "tone48k.wav", &error);
    ASSERT_FALSE(wav.isEmpty()) << error.toStdString();
    auto d = NewDesc();
    const int32_t a = d->AddAudioTrack();
    ASSERT_TRUE(d->AddClipToAudioTrack(a, wav, 0, S, 0, S, -1, false, false, nullptr));

    SNvAudioDeviceCapabilities device;
    // The device prefers 44100 Hz at 24 bits, and the first round supports no other rate. The
    // clip's 48000 Hz is not on offer, so the preferred rate stays.
    device.preferred = {2, 24, 44100, 1};
    device.sampleSizes = {16, 24};
    device.sampleRates = {44100};
    TimelinePtr without = Build(*d, &device);
    EXPECT_EQ(without->DeviceAudioFormat().sampleRate, 44100);
    EXPECT_EQ(without->DeviceAudioFormat().sampleFormat, 1); // 24 bits adjusted to 16
    EXPECT_EQ(without->DeviceAudioFormat().channelCount, 2);

    // The preference is unchanged and only the list of supported rates has grown. That is enough
    // for the clip's 48000 Hz to win over the preferred 44100 Hz.
    device.sampleRates = {44100, 48000};
    TimelinePtr with = Build(*d, &device);
    EXPECT_EQ(with->DeviceAudioFormat().sampleRate, 48000);

    // Without a device the device format falls back to 44100 Hz. The timeline's own rate stays at
    // the 48000 Hz of the description, so the two formats must not be taken for one another.
    TimelinePtr noDevice = Build(*d);
    EXPECT_EQ(noDevice->DeviceAudioFormat().sampleRate, 44100);
    EXPECT_EQ(noDevice->TimelineAudioFormat().sampleRate, 48000);
}

} // namespace

namespace {

// Adopt takes over the reference that new creates, so the returned pointer is the owner. The name
// is what the tests compare when contexts are handed out.
CNvComPtr<RecordingContext> Context(const char* name)
{
    return CNvComPtr<RecordingContext>::Adopt(new RecordingContext(name));
}

// Effects with media of their own get tracks after the pairs; the effect walk hands out the video
// side's contexts and clears the audio side's and the transitions' main contexts itself.
TEST(EngineTimeline, EffectMediaTracksAndTheEffectWalk)
{
    auto clipVideo = Context("clip video"), clipAudio = Context("clip audio"), trackFx = Context("track"),
         timelineFx = Context("timeline"), mainFx = Context("transition"), subFx = Context("sub"),
         audioMain = Context("audio transition"), audioClipFx = Context("audio clip");
    FakeClipCallback owner, follower, audioClip;
    SNvClipFxDescription own;
    own.effect = CNvComPtr<INvEffectContext>(clipVideo.Get());
    // Three entries lead to only two media tracks, yet loop.mp4 is expected with media index 2.
    // The index is the position in this list and is not renumbered when an entry yields no track.
    own.auxiliaryFiles = {"mask.png", "", "loop.mp4"};
    owner.videoFx[5] = own;
    SNvClipFxDescription follow;
    follow.auxiliaryFiles = {"follow.mp4"};
    // With this set, the media plays the clip's own trim range, S to 4 S for b.mp4. Without it, as
    // for the owner's media, the trims start at 0 and span the clip's length on the sequence, 2 S,
    // even though a.mp4 itself uses 4 S of source.
    follow.clipTrimUsed = true;
    follower.videoFx[6] = follow;
    SNvClipFxDescription audioSide;
    audioSide.effect = CNvComPtr<INvEffectContext>(clipAudio.Get());
    owner.audioFx[7] = audioSide;
    SNvClipFxDescription audioOnly;
    audioOnly.effect = CNvComPtr<INvEffectContext>(audioClipFx.Get());
    audioClip.audioFx[8] = audioOnly;

    // A track effect belongs to both engine tracks of the pair, so its one media file gives two
    // media tracks. Its range from S to 4 S yields trims from 0 to 3 S.
    FakeTrackCallback track;
    SNvFxDescription trackMedia;
    trackMedia.effect = CNvComPtr<INvEffectContext>(trackFx.Get());
    trackMedia.inPoint = S;
    trackMedia.outPoint = 4 * S;
    trackMedia.auxiliaryFilePaths = CNvStringList{"overlay.mp4"};
    track.fx[9] = trackMedia;
    FakeTimelineCallback timelineCallback;
    SNvFxDescription timelineMedia;
    timelineMedia.effect = CNvComPtr<INvEffectContext>(timelineFx.Get());
    timelineMedia.inPoint = 0;
    timelineMedia.outPoint = 2 * S;
    timelineMedia.auxiliaryFilePaths = CNvStringList{"still.jpg"};
    timelineCallback.fx[10] = timelineMedia;
    // The main contexts are set on both transitions, but the walk below must not hand them out.
    // The sub-effect's context is the only one of the three that should appear.
    FakeTransitionCallback videoTransition, audioTransition;
    videoTransition.main = mainFx.Get();
    videoTransition.subs = {subFx.Get()};
    audioTransition.main = audioMain.Get();

    CNvEngineTimelineDesc d(SNvVideoResolution{1920, 1080, 1, 1, 1, 1, 0}, SNvRational{25, 1}, 1, 48000, 2,
                            &timelineCallback);
    const int32_t v = d.AddTrack(&track);
    ASSERT_TRUE(d.AddClipToTrack(v, "a.mp4", 0, 2 * S, 0, 4 * S, false, &owner, 0));
    ASSERT_TRUE(d.AddClipToTrack(v, "b.mp4", 2 * S, 5 * S, S, 4 * S, false, &follower, 0));
    // a.mp4 now lasts until 2.5 S and b.mp4 begins at 1.5 S. Media owned by these clips take the
    // same widened ranges.
    ASSERT_TRUE(d.AddTransitionToTrack(v, 0, 3 * S / 2, 5 * S / 2, "fade", &videoTransition, {"storyboard"}));
    const int32_t a = d.AddAudioTrack();
    ASSERT_TRUE(d.AddClipToAudioTrack(a, "x.wav", 0, S, 0, S, -1, false, false, &audioClip));
    ASSERT_TRUE(d.AddClipToAudioTrack(a, "y.wav", S, 2 * S, 0, S, -1, false, false, nullptr));
    ASSERT_TRUE(d.AddTransitionToAudioTrack(a, 0, S / 2, 3 * S / 2, "crossfade", &audioTransition));
    TimelinePtr t = Build(d);

    // Pairs, then: the owner's two media, the follower's one, the track effect's media once for A
    // and once for B, then the timeline effect's.
    ASSERT_EQ(t->VideoTracks().size(), 8u);
    // One row per media track, in track order. Owner kind 0 goes with a clip's effect and 2 with a
    // track or timeline effect; clip type 1 goes with the still images and 0 with the videos. The
    // in and out values are effective times.
    struct Media
    {
        const char* path;
        int32_t ownerKind, clipType, mediaIndex;
        int64_t effectId, in, out, trimIn, trimOut;
        double speed;
    } expected[] = {
        {"mask.png", 0, 1, 0, 5, 0, 5 * S / 2, 0, 2 * S, 1.0},
        {"loop.mp4", 0, 0, 2, 5, 0, 5 * S / 2, 0, 2 * S, 1.0},
        {"follow.mp4", 0, 0, 0, 6, 3 * S / 2, 5 * S, S, 4 * S, 1.0},
        {"overlay.mp4", 2, 0, 0, 9, S, 4 * S, 0, 3 * S, 1.0},
        {"overlay.mp4", 2, 0, 0, 9, S, 4 * S, 0, 3 * S, 1.0},
        {"still.jpg", 2, 1, 0, 10, 0, 2 * S, 0, 2 * S, 1.0},
    };
    for (size_t i = 0; i < 6; ++i) {
        SCOPED_TRACE(i);
        const CNvEngineTrack& m = *t->VideoTracks()[i + 2];
        EXPECT_TRUE(m.effectMedia);
        EXPECT_EQ(m.index, int32_t(i + 2));
        EXPECT_EQ(m.ownerKind, expected[i].ownerKind);
        EXPECT_EQ(m.mediaIndex, expected[i].mediaIndex);
        EXPECT_EQ(m.effectId, expected[i].effectId);
        // Only media that come from a clip's effect point back to a clip. For track and timeline
        // effects the owning clip is null and must not be followed.
        EXPECT_EQ(m.owningClip != nullptr, expected[i].ownerKind == 0);
        ASSERT_EQ(m.clips.size(), 1u);
        const CNvEngineClip& c = *m.clips.begin()->second;
        EXPECT_EQ(c.path, expected[i].path);
        EXPECT_EQ(c.clipType, expected[i].clipType);
        EXPECT_EQ(c.repeatMode, 2);
        EXPECT_EQ(c.effectiveIn, expected[i].in);
        EXPECT_EQ(c.effectiveOut, expected[i].out);
        EXPECT_EQ(c.trimIn, expected[i].trimIn);
        EXPECT_EQ(c.trimOut, expected[i].trimOut);
        EXPECT_TRUE(c.IsOnEffectMediaTrack());
    }
    // Track 4 holds follow.mp4, the one that uses its clip's trims, and it carries that clip's
    // callback too. mask.png on track 2 has none.
    EXPECT_EQ(t->VideoTracks()[4]->clips.begin()->second->callback, &follower);
    EXPECT_EQ(t->VideoTracks()[2]->clips.begin()->second->callback, nullptr);
    EXPECT_EQ(t->VideoEnd(), 5 * S); // effect media do not count
    // Segments list the media tracks after the pairs.
    std::vector<CNvEngineClip*> clips;
    // overlay.mp4 starts at S and follow.mp4 at 1.5 S, so neither is visible yet at 0.
    t->GetVideoClipsAt(0, &clips);
    ASSERT_EQ(clips.size(), 4u); // a.mp4, mask.png, loop.mp4, still.jpg
    EXPECT_EQ(clips[0]->path, "a.mp4");
    EXPECT_EQ(clips[3]->path, "still.jpg");

    std::vector<std::string> handed;
    // The cast holds because every context in this test was made as a RecordingContext.
    t->ForEachEffectContext(
        [&](INvEffectContext* context) { handed.push_back(static_cast<RecordingContext*>(context)->name); });
    // Both tracks of the pair report the track's effects.
    EXPECT_EQ(handed,
              (std::vector<std::string>{"timeline", "clip video", "clip audio", "track", "sub", "track"}));
    // A count of 1 shows that the walk itself cleared these three exactly once. Contexts that were
    // handed out are left for the receiver to deal with, so their count stays at 0.
    EXPECT_EQ(mainFx->cleared, 1);
    EXPECT_EQ(audioMain->cleared, 1);
    EXPECT_EQ(audioClipFx->cleared, 1);
    EXPECT_EQ(subFx->cleared, 0);
    EXPECT_EQ(clipVideo->cleared, 0);
}

} // namespace

namespace {

// The effects handed out for preparation, in order, with settings where the descriptor supports
// them, the aspect index and the owner's time range; a refused fill drops only owned effects.
TEST(EngineTimeline, CollectVideoEffectsInApplyOrder)
{
    auto withSettings = CNvComPtr<CTestEffectDesc>::Adopt(new CTestEffectDesc("with settings", 0xE3));
    withSettings->Initialize(true);
    // This vector owns the contexts. The transition further down takes plain pointers to two of
    // them, so it must outlive the timeline.
    auto contexts = std::vector<CNvComPtr<RecordingContext>>{Context("c0"), Context("c1"), Context("c2"),
                                                             Context("c3"), Context("c4"), Context("c5")};
    // Makes an effect that has a context and a descriptor but sets neither an in nor an out point.
    // The settings checked below then show a range of 0 to 5 S, the whole timeline.
    const auto fxOf = [&](const char* name, int index) {
        SNvFxDescription fx;
        fx.name = name;
        fx.effect = CNvComPtr<INvEffectContext>(contexts[size_t(index)].Get());
        fx.descriptor = CNvComPtr<INvEffectDescriptor>(withSettings.Get());
        return fx;
    };
    FakeTrackCallback track;
    track.fx[1] = fxOf("track fx", 0);
    FakeTimelineCallback timelineCallback;
    timelineCallback.fx[2] = fxOf("timeline fx", 1);
    timelineCallback.fx[3] = fxOf("refused timeline fx", 2);
    // The callback refuses to fill effect 3. Its entry must vanish from the collection, while its
    // name still appears in the set of names.
    timelineCallback.refuse = {3};
    FakeClipCallback clip;
    SNvClipFxDescription clipFx;
    clipFx.effectName = "clip fx";
    clipFx.effect = CNvComPtr<INvEffectContext>(contexts[3].Get());
    clipFx.descriptor = CNvComPtr<INvEffectDescriptor>(withSettings.Get());
    clip.videoFx[4] = clipFx;
    FakeTransitionCallback transition;
    transition.main = contexts[4].Get();
    transition.subs = {contexts[5].Get()};
    transition.descriptor = withSettings.Get();

    CNvEngineTimelineDesc d(SNvVideoResolution{1080, 1920, 1, 1, 1, 1, 0}, SNvRational{25, 1}, 4, 48000, 2,
                            &timelineCallback);
    const int32_t v = d.AddTrack(&track);
    ASSERT_TRUE(d.AddClipToTrack(v, "a.mp4", 0, 2 * S, 0, 2 * S, false, nullptr, 0));
    ASSERT_TRUE(d.AddClipToTrack(v, "b.mp4", 2 * S, 5 * S, 0, 3 * S, false, &clip, 0));
    ASSERT_TRUE(d.AddTransitionToTrack(v, 0, S, 3 * S, "wipe", &transition, {"storyboard"}));
    TimelinePtr t = Build(d);

    SNvEngineEffectCollection collection;
    t->CollectVideoEffects(&collection);
    std::vector<std::string> names;
    for (const SNvEngineEffectEntry& e : collection.entries)
        names.push_back(e.effectName.toStdString());
    // Both tracks of the pair report the track effect; b.mp4 sits on B, after its transition.
    EXPECT_EQ(names, (std::vector<std::string>{"track fx", "track fx", "wipe", "storyboard", "clip fx",
                                               "timeline fx"}));
    EXPECT_EQ(collection.names, (std::set<CNvString>{"track fx", "wipe", "storyboard", "clip fx",
                                                     "timeline fx", "refused timeline fx"}));
    // The transition's main effect is marked as kind 1, its sub-effect as kind 0. The main effect
    // is also filled through the transition callback exactly once.
    EXPECT_EQ(collection.entries[2].kind, 1);
    EXPECT_EQ(collection.entries[3].kind, 0);
    EXPECT_EQ(transition.fills, 1);
    // The times start at -1, a value no expected range contains, so a call that wrote nothing
    // would show up in the comparison.
    const auto times = [](const SNvEngineEffectEntry& e) {
        int64_t current = -1, start = -1, end = -1;
        e.settings->GetTimes(&current, &start, &end);
        return std::make_pair(start, end);
    };
    for (const SNvEngineEffectEntry& e : collection.entries)
        ASSERT_TRUE(e.settings) << e.effectName.toStdString();
    EXPECT_EQ(times(collection.entries[0]), std::make_pair(int64_t(0), 5 * S));
    EXPECT_EQ(times(collection.entries[2]), std::make_pair(S, 3 * S));
    // The transition makes b.mp4 visible from S, but its effect gets the clip's sequence range,
    // which starts at 2 S. The transition entry above has its own range, from S to 3 S.
    EXPECT_EQ(times(collection.entries[4]), std::make_pair(2 * S, 5 * S));
    EXPECT_EQ(times(collection.entries[5]), std::make_pair(int64_t(0), 5 * S));
    // The aspect index goes to track, transition and clip effects, not to sub-effects or timeline effects.
    EXPECT_EQ(collection.entries[0].settings->GetAspectCode(), 2);
    // The description was created with 4, which is bit 2, and the settings report the index 2.
    EXPECT_EQ(collection.entries[2].settings->GetAspectCode(), 2);
    EXPECT_EQ(collection.entries[4].settings->GetAspectCode(), 2);
    EXPECT_NE(collection.entries[3].settings->GetAspectCode(), 2);
    EXPECT_NE(collection.entries[5].settings->GetAspectCode(), 2);
    // Effect 1 was filled twice, once for each engine track of the pair, which matches the two
    // entries named after it.
    EXPECT_EQ(track.filled, (std::vector<int64_t>{1, 1}));
}

} // namespace
