// Track edits as scenarios, each ending in the model check: ripple insertion and removal (with the
// timeline ripple that only a sole video track sends), overwrite placement, splits, trims with and
// without ripple, speed re-timing, default transitions, moves, and bad input that logs its line and
// changes nothing.

#include "tests/engine/project/test_track_support.h"
#include "tests/support/capture_stderr.h"

#include <limits>

using namespace vantrel::test;

namespace {

using Intervals = std::vector<std::pair<int64_t, int64_t>>;

class TrackEditTest : public TrackTest
{
protected:
    // AddTimelineCaption hands out a reference, which is released at once because the timeline
    // holds the caption. The returned pointer is therefore borrowed: use it only while the caption
    // stays in the timeline, and expect null if the add failed.
    CNvProjTimelineCaption* AddCaption(int64_t in, int64_t length)
    {
        CNvProjTimelineCaption* caption = nullptr;
        EXPECT_TRUE(timeline->AddTimelineCaption("c", in, length, 0, &caption));
        if (caption)
            caption->Release();
        return caption;
    }
};

TEST_F(TrackEditTest, InsertionPushesLaterClipsAndAppendsAboveTheCount)
{
    MakeTracks();
    CNvProjVideoTrack* v = V();
    ASSERT_EQ(v->InsertClip("v3.mp4", 7, nullptr), 0); // above the count: appends at 0
    // Inside a test the plain name Intervals is the fixture's function, so the list type has to be
    // written ::Intervals.
    EXPECT_EQ(Intervals(v), (::Intervals{{0, 3 * S}}));
    EXPECT_TRUE(Cuts(v).empty());
    ASSERT_EQ(v->AppendClipTrimmed("v10.mp4", 1 * S, 3 * S, nullptr), 1);
    ASSERT_EQ(v->InsertClip("v1.mp4", 1, nullptr), 1);
    EXPECT_EQ(Intervals(v), (::Intervals{{0, 3 * S}, {3 * S, 4 * S}, {4 * S, 6 * S}}));
    EXPECT_EQ(v->GetClipByIndex(2)->GetTrimIn(), 1 * S);
    // Default transitions at both new cuts.
    EXPECT_EQ(Cuts(v), (std::vector<int32_t>{0, 1}));
    EXPECT_EQ(v->GetTrackLength(), 6 * S);
    EXPECT_EQ(timeline->GetDuration(), 6 * S);
    // An image gets the default image length.
    ASSERT_EQ(v->AppendClip("img.png", nullptr), 3);
    EXPECT_EQ(v->GetClipByIndex(3)->GetOutPoint() - v->GetClipByIndex(3)->GetInPoint(),
              Context()->GetDefaultImageClipDuration());
    EXPECT_TRUE(static_cast<CNvProjVideoClip*>(v->GetClipByIndex(3))->IsImage());
    ExpectConsistent();
}

TEST_F(TrackEditTest, DefaultTransitionsFollowTheContextFlag)
{
    struct
    {
        int32_t flags;
        size_t transitions;
    } cases[] = {{0, 2}, {0x20000, 0}, {0x20004, 0}, {0x4, 2}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.flags);
        media.creationFlags = c.flags;
        MakeTracks(1, 1);
        for (CNvProjTrack* track : {static_cast<CNvProjTrack*>(V()), static_cast<CNvProjTrack*>(A())}) {
            const char* path = track == V() ? "v3.mp4" : "a2.m4a";
            track->AppendClip(path, nullptr);
            track->AppendClip(path, nullptr);
            track->InsertClip(path, 1, nullptr);
            // Three clips touch at two cuts, hence 2 transitions, or none when the 0x20000 flag
            // suppresses them. Bit 0x4 makes no difference on its own or together with it.
            EXPECT_EQ(track->Transitions().size(), c.transitions);
            // Removal joins the neighbours again with a default one; keeping the space does not.
            ASSERT_TRUE(track->RemoveClip(1, false));
            // Two clips are left with one cut between them, half the earlier count: 1 or 0. The
            // next removal takes the second of the two, so no cut remains.
            EXPECT_EQ(track->Transitions().size(), c.transitions / 2);
            ASSERT_TRUE(track->RemoveClip(1, true));
            EXPECT_EQ(track->Transitions().size(), 0u);
        }
        EXPECT_EQ(A()->Transitions().empty() ||
                      A()->Transitions().begin()->second->GetKind() == NV_PROJ_OBJECT_AUDIO_TRANSITION,
                  true);
        ExpectConsistent();
        // Each case ends by dropping its timeline, so MakeTracks starts the next one from an empty
        // model.
        context->RemoveTimeline(timeline.Get());
        timeline.Reset();
    }
}

TEST_F(TrackEditTest, TimelineRippleOnlyFromASoleVideoTrack)
{
    struct
    {
        int32_t videoTracks;
        int64_t captionIn; // after inserting 1 s at 2 s and removing it again
        int64_t captionInAfterInsert;
    } cases[] = {{1, 5 * S, 6 * S}, {2, 5 * S, 5 * S}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.videoTracks);
        MakeTracks(c.videoTracks, 1);
        // Each pair given to Lay is the gap before a clip and the clip's length, in seconds; this
        // lays [0,2) and [2,10).
        Lay(V(), {{0, 2}, {0, 8}});
        Lay(A(), {{0, 5}});
        CNvProjTimelineCaption* caption = AddCaption(5 * S, S);
        ASSERT_EQ(V()->InsertClipTrimmed("v10.mp4", 0, S, 1, nullptr), 1);
        // The 1 s clip goes in at 2 s, ahead of the caption. With one video track the caption
        // moves along from 5 s to 6 s; with two it stays.
        EXPECT_EQ(caption->GetInPoint(), c.captionInAfterInsert);
        ASSERT_TRUE(V()->RemoveClip(1, false));
        EXPECT_EQ(caption->GetInPoint(), c.captionIn);
        // Audio tracks never ripple the timeline.
        ASSERT_EQ(A()->InsertClipTrimmed("a5.m4a", 0, S, 0, nullptr), 0);
        ASSERT_TRUE(A()->RemoveClip(0, false));
        EXPECT_EQ(caption->GetInPoint(), c.captionIn);
        ExpectConsistent();
        context->RemoveTimeline(timeline.Get());
        timeline.Reset();
    }
}

TEST_F(TrackEditTest, OverwritePlacementCutsNeighboursAndMovesNothingAfter)
{
    MakeTracks();
    Lay(V(), {{0, 4}, {0, 4}, {1, 2}}); // [0,4) [4,8) gap [9,11)
    // The new clip covers [3,5) across the cut at 4 s, so clip 0 loses its last second and the
    // next clip its first. The clip at 9 s stays put, unlike after an insertion.
    ASSERT_EQ(V()->AddClipAt("v10.mp4", 3 * S, 0, 2 * S, nullptr), 1);
    EXPECT_EQ(Intervals(V()), (::Intervals{{0, 3 * S}, {3 * S, 5 * S}, {5 * S, 8 * S}, {9 * S, 11 * S}}));
    // The clip cut at its start keeps its trim in, the one cut at its end moves its trim in.
    EXPECT_EQ(V()->GetClipByIndex(0)->GetTrimOut(), 3 * S);
    EXPECT_EQ(V()->GetClipByIndex(2)->GetTrimIn(), 1 * S);
    // Placed inside one clip: it is split around the new one.
    ASSERT_EQ(V()->AddClipAt("v1.mp4", 6 * S, 0, S / 2, nullptr), 3);
    EXPECT_EQ(Intervals(V()), (::Intervals{{0, 3 * S},
                                           {3 * S, 5 * S},
                                           {5 * S, 6 * S},
                                           {6 * S, 6500000},
                                           {6500000, 8 * S},
                                           {9 * S, 11 * S}}));
    // This piece starts 1.5 s into [5,8), whose trim in was 1 s, so it plays from 2.5 s.
    EXPECT_EQ(V()->GetClipByIndex(4)->GetTrimIn(), 2500000);
    // With a speed the placed length is floor(span / speed + 0.5).
    ASSERT_EQ(V()->AddClipFileAtWithSpeed("v3.mp4", 20 * S, 2.0, false, nullptr), 6);
    EXPECT_EQ(V()->GetClipByIndex(6)->GetOutPoint(), 21500000);
    ExpectConsistent();
}

TEST_F(TrackEditTest, SplitKeepsTheTransitionAfterTheSecondHalf)
{
    MakeTracks();
    V()->AppendClipTrimmed("v10.mp4", 0, 4 * S, nullptr);
    V()->AppendClipTrimmed("v10.mp4", 0, 4 * S, nullptr);
    ASSERT_EQ(Cuts(V()), (std::vector<int32_t>{0}));
    CNvProjTransition* transition = V()->GetTransitionBySourceClipIndex(0);
    ASSERT_TRUE(V()->SplitClip(0, S));
    // Transitions are keyed by the clip to their left. The second half of clip 0 becomes clip 1,
    // so the transition moves to key 1 as the same object, and the new cut between the halves gets
    // none.
    EXPECT_EQ(Cuts(V()), (std::vector<int32_t>{1}));
    EXPECT_EQ(V()->GetTransitionBySourceClipIndex(1), transition);
    EXPECT_EQ(transition->GetSourceClipIndex(), 1);
    EXPECT_EQ(Intervals(V()), (::Intervals{{0, S}, {S, 4 * S}, {4 * S, 8 * S}}));
    EXPECT_EQ(V()->GetClipByIndex(1)->GetTrimIn(), S);
    // Positions on or outside the clip are refused quietly.
    for (int64_t at : {int64_t(0), S, 4 * S, -1 * S})
        EXPECT_FALSE(V()->SplitClip(1, at)) << at;
    EXPECT_FALSE(V()->SplitClip(3, 5 * S));
    ExpectConsistent();
}

TEST_F(TrackEditTest, Trims)
{
    struct
    {
        const char* name;
        bool trimIn;
        int64_t value;
        bool ripple;
        // What the call returns: the trim point reached, which differs from the requested value
        // when a limit stops it.
        int64_t result;
        ::Intervals after;
        // A trim that opens a gap at the cut removes the transition there; one that leaves the
        // clips touching keeps it.
        size_t transitions;
    } cases[] = {
        // Clips [0,4) trim [1,5) and [4,8) trim [0,4), touching with a transition.
        {"ripple in", true, 2 * S, true, 2 * S, {{0, 3 * S}, {3 * S, 7 * S}}, 1},
        {"plain in", true, 2 * S, false, 2 * S, {{S, 4 * S}, {4 * S, 8 * S}}, 1},
        // The clip cannot reach before the timeline's start: the trim in stops where it maps to 0.
        {"plain in before the start", true, 0, false, S, {{0, 4 * S}, {4 * S, 8 * S}}, 1},
        {"ripple out", false, 6 * S, true, 6 * S, {{0, 5 * S}, {5 * S, 9 * S}}, 1},
        {"plain out shorter", false, 4 * S, false, 4 * S, {{0, 3 * S}, {4 * S, 8 * S}}, 0},
        {"plain out into the next", false, 7 * S, false, 5 * S, {{0, 4 * S}, {4 * S, 8 * S}}, 1},
        {"ripple to nothing", true, 9 * S, true, 5 * S - 1, {{0, 1}, {1, 4 * S + 1}}, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        MakeTracks();
        // Trim [1,5) of a 10 s file leaves material at both ends, so either edge can be pulled out
        // as well as in.
        V()->AppendClipTrimmed("v10.mp4", S, 5 * S, nullptr);
        V()->AppendClipTrimmed("v10.mp4", 0, 4 * S, nullptr);
        CNvProjClip* clip = V()->GetClipByIndex(0);
        // Moving trim in from 1 s to 2 s shortens the clip by 1 s: with ripple it stays at 0 and
        // the next clip moves to 3 s; without, the clip starts at 1 s and its neighbour stays. A
        // plain trim out of 7 s would need [0,6), so it stops at 5 s, where the next clip begins.
        // A rippling trim in of 9 s is held 1 microsecond before the trim out, so a clip of that
        // length remains.
        const int64_t result = c.trimIn ? clip->ChangeTrimInPoint(c.value, c.ripple)
                                        : clip->ChangeTrimOutPoint(c.value, c.ripple);
        EXPECT_EQ(result, c.result);
        EXPECT_EQ(Intervals(V()), c.after);
        EXPECT_EQ(V()->Transitions().size(), c.transitions);
        ExpectConsistent();
        context->RemoveTimeline(timeline.Get());
        timeline.Reset();
    }
}

TEST_F(TrackEditTest, SpeedRetimesTheClipAndRipplesTheRest)
{
    MakeTracks();
    V()->AppendClipTrimmed("v10.mp4", 0, 4 * S, nullptr);
    V()->AppendClipTrimmed("v10.mp4", 0, 2 * S, nullptr);
    CNvProjClip* clip = V()->GetClipByIndex(0);
    const int64_t before = media.invalidations;
    struct
    {
        double speed;
        // Speeds are held between 0.01 and 100, so this can differ from the speed asked for.
        double stored;
        int64_t length;
    } cases[] = {{2.0, 2.0, 2 * S},
                 {0.5, 0.5, 8 * S},
                 {0.001, 0.01, 400 * S},
                 {250.0, 100.0, 40000},
                 {3.0, 3.0, 1333333}};
    // The cases run one after another on the same clip, and each length comes from the 4 s of
    // source rather than from the previous length: 4 s / 0.01 is 400 s, 4 s / 100 is 40000
    // microseconds, and 4 s / 3 rounds to 1333333.
    for (const auto& c : cases) {
        EXPECT_TRUE(clip->ChangeSpeed(c.speed, false));
        EXPECT_EQ(clip->GetSpeed(), c.stored);
        EXPECT_EQ(clip->GetOutPoint(), c.length);
        EXPECT_EQ(V()->GetClipByIndex(1)->GetInPoint(), c.length);
        ExpectConsistent();
    }
    EXPECT_GT(media.invalidations, before);
    // The same speed again changes nothing and notifies nothing.
    const int64_t settled = media.invalidations;
    EXPECT_TRUE(clip->ChangeSpeed(3.0, false));
    EXPECT_EQ(media.invalidations, settled);
    // A speed curve re-times by its average speed; an empty text returns to speed 1.
    ASSERT_TRUE(
        clip->ChangeCurvesVariableSpeed("(0,2)(0,2)(0.3,2)(0.5,2)(0.4,2)(0.6,2)(1,2)(0.8,2)(1,2)", false));
    // The curve holds speed 2 throughout, so 4 s of source last 2 s, give or take 2 microseconds.
    EXPECT_NEAR(double(clip->GetOutPoint()), 2.0 * S, 2);
    EXPECT_FALSE(clip->ChangeCurvesVariableSpeed("(0,12)(0,12)(0.3,12)(1,12)(0.7,12)(1,12)", false));
    EXPECT_TRUE(clip->IsCurvesVariableSpeed());
    ASSERT_TRUE(clip->ChangeCurvesVariableSpeed("", false));
    EXPECT_EQ(clip->GetSpeed(), 1.0);
    EXPECT_EQ(clip->GetOutPoint(), 4 * S);
    EXPECT_FALSE(clip->ChangeCurvesVariableSpeed("", false)); // no curve to leave
    ExpectConsistent();
}

TEST_F(TrackEditTest, MovesByIndex)
{
    struct
    {
        int32_t from;
        int32_t to;
        ::Intervals after;
    } cases[] = {
        // [0,1) [1,3) gap [4,7) [7,8)
        {0, 2, {{0, 2 * S}, {3 * S, 6 * S}, {6 * S, 7 * S}, {7 * S, 8 * S}}},
        {3, 0, {{0, S}, {S, 2 * S}, {2 * S, 4 * S}, {5 * S, 8 * S}}},
        {0, 1, {{0, 2 * S}, {2 * S, 3 * S}, {4 * S, 7 * S}, {7 * S, 8 * S}}},
        {2, 2, {{0, S}, {S, 3 * S}, {4 * S, 7 * S}, {7 * S, 8 * S}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.from) + "→" + std::to_string(c.to));
        MakeTracks();
        // The 1 s gap belongs to the place between the second and third clip: moving 0 to 2 gives
        // [0,2) and [3,6), still 1 s apart, with the moved clip after them at [6,7).
        Lay(V(), {{0, 1}, {0, 2}, {1, 3}, {0, 1}});
        const CNvProjClip* moved = V()->GetClipByIndex(c.from);
        ASSERT_TRUE(V()->MoveClip(c.from, c.to));
        // The same object must turn up at the target index; a move does not replace the clip with
        // a copy.
        EXPECT_EQ(V()->GetClipByIndex(c.to), moved);
        EXPECT_EQ(Intervals(V()), c.after);
        ExpectConsistent();
        context->RemoveTimeline(timeline.Get());
        timeline.Reset();
    }
}

TEST_F(TrackEditTest, MovesToAPosition)
{
    struct
    {
        const char* name;
        int32_t index;
        int64_t position;
        bool insert;
        bool keepGap;
        ::Intervals after;
    } cases[] = {
        // [0,2) [2,4) [4,6): clip 2 into the middle of clip 0, splitting it.
        {"insert splits", 2, S, true, false, {{0, S}, {S, 3 * S}, {3 * S, 4 * S}, {4 * S, 6 * S}}},
        {"overwrite keeping the gap",
         0,
         3 * S,
         false,
         true,
         {{2 * S, 3 * S}, {3 * S, 5 * S}, {5 * S, 6 * S}}},
        // The gap closes first ([0,2) [2,4)), then [3,5) is cleared and closed for the clip.
        {"overwrite closing the gap", 0, 5 * S, false, false, {{0, 2 * S}, {2 * S, 3 * S}, {3 * S, 5 * S}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        MakeTracks();
        Lay(V(), {{0, 2}, {0, 2}, {0, 2}});
        // In the first case clip 2 leaves [4,6) and goes in at 1 s, so clip 0 splits into [0,1)
        // and [3,4) and clip 1 moves to [4,6). In the second, [0,2) stays empty and the clip lands
        // on [3,5), trimming its neighbours to [2,3) and [5,6). When the gap closes, the position
        // given counts on the track as it was before, so 5 s becomes 3 s.
        ASSERT_TRUE(V()->MoveClipToPosition(c.index, c.position, c.insert, c.keepGap));
        EXPECT_EQ(Intervals(V()), c.after);
        ExpectConsistent();
        context->RemoveTimeline(timeline.Get());
        timeline.Reset();
    }
}

TEST_F(TrackEditTest, OffsetTrimAndQueries)
{
    MakeTracks();
    V()->AppendClipTrimmed("v10.mp4", 2 * S, 6 * S, nullptr);
    V()->AddClipAt("v10.mp4", 5 * S, 0, S, nullptr);
    CNvProjClip* clip = V()->GetClipByIndex(0);
    // Asks for 5 s back with only 2 s of source before the trim. The shift stops at 0, keeps the 4
    // s length, and still reports success.
    EXPECT_TRUE(clip->MoveTrimPoint(-5 * S));
    EXPECT_EQ(clip->GetTrimIn(), 0);
    EXPECT_EQ(clip->GetTrimOut(), 4 * S);
    CapturedStderr err;
    EXPECT_FALSE(V()->OffsetClipTrim(nullptr, 1));
    EXPECT_TRUE(err.Take().contains("clip is null"));
    EXPECT_EQ(V()->GetClipByTimelinePosition(0), clip);
    EXPECT_EQ(V()->GetClipByTimelinePosition(4 * S - 1), clip);
    EXPECT_EQ(V()->GetClipByTimelinePosition(4 * S), nullptr); // a gap follows
    EXPECT_EQ(V()->GetClipByTimelinePosition(5 * S), V()->GetClipByIndex(1));
    EXPECT_EQ(V()->GetClipByTimelinePosition(6 * S), nullptr);
    EXPECT_TRUE(V()->SetVolumeGain(-1, 2));
    float left = 9;
    float right = 9;
    V()->GetVolumeGain(&left, &right);
    EXPECT_EQ(left, 0.0f);
    EXPECT_EQ(right, 2.0f);
    ExpectConsistent();
}

TEST_F(TrackEditTest, BadInputLogsAndChangesNothing)
{
    MakeTracks();
    // Two touching clips make 0 the one cut and 1 the last clip index on the video track, so the
    // table's 1 for a cut and 2 for a removal are both just out of range.
    Lay(V(), {{0, 2}, {0, 2}});
    Lay(A(), {{0, 2}});
    struct
    {
        const char* name;
        std::function<bool()> edit;
        const char* line; // empty: refused quietly
    } cases[] = {
        {"empty path", [&] { return V()->AppendClip("", nullptr) >= 0; }, "Clip file path is empty!"},
        {"inverted trims", [&] { return V()->AppendClipTrimmed("v10.mp4", 3, 3, nullptr) >= 0; },
         "trimIn can't be greater than or equal to trimOut!"},
        {"audio into video", [&] { return V()->InsertClip("a2.m4a", 0, nullptr) >= 0; },
         "File a2.m4a doesn't contain video/image content!"},
        {"image into audio", [&] { return A()->AppendClip("img.png", nullptr) >= 0; },
         "File img.png doesn't contain audio content!"},
        {"unreadable file", [&] { return V()->AppendClip("missing.mp4", nullptr) >= 0; }, ""},
        {"remove out of range", [&] { return V()->RemoveClip(2, false); }, "Clip index 2 out of range!"},
        {"move source", [&] { return V()->MoveClip(5, 0); }, "Source clip index 5 out of range!"},
        {"move target", [&] { return V()->MoveClip(0, -1); }, "Target clip index -1 out of range!"},
        {"move to position", [&] { return V()->MoveClipToPosition(9, 0, true, false); },
         "Source clip index 9 out of range!"},
        {"inverted range", [&] { return V()->ClearRange(3 * S, S, false); }, ""},
        {"negative placement", [&] { return V()->AddClipAt("v10.mp4", -1, 0, S, nullptr) >= 0; }, ""},
        {"placement ending past the time range",
         [&] {
             // Half a second remains before the largest 64-bit time and the clip needs a whole
             // one, so its out point could not be represented.
             return V()->AddClipAt("v10.mp4", std::numeric_limits<int64_t>::max() - S / 2, 0, S, nullptr) >= 0;
         },
         "passes the time range!"},
        {"whole-file placement ending past the time range",
         [&] { return V()->AddClipFileAt("v10.mp4", std::numeric_limits<int64_t>::max() - 1, nullptr) >= 0; },
         "passes the time range!"},
        {"slowed placement ending past the time range",
         [&] {
             // 20 s remain, enough for the 10 s file at normal speed, but at 0.25 it lasts 40 s;
             // the limit has to be tested against the slowed length.
             return V()->AddClipFileAtWithSpeed("v10.mp4", std::numeric_limits<int64_t>::max() - 20 * S, 0.25,
                                                false, nullptr) >= 0;
         },
         "passes the time range!"},
        {"gap cut", [&] { return V()->SetBuiltinTransition(1, "Fade", nullptr); }, ""},
        {"unknown transition", [&] { return V()->SetBuiltinTransition(0, "No Such Fx", nullptr); },
         "Unknown video AppFx name No Such Fx"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QString before = DumpTimeline(timeline.Get());
        CapturedStderr err;
        EXPECT_FALSE(c.edit());
        const QByteArray logged = err.Take();
        // An empty line makes no demand on the log; the refusal and the unchanged dump are checked
        // regardless.
        if (*c.line) {
            EXPECT_TRUE(logged.contains(c.line)) << logged.toStdString();
        }
        EXPECT_EQ(DumpTimeline(timeline.Get()), before);
        ExpectConsistent();
    }
}

// A clip may end at the last time there is; an insertion that would push the track past it is refused.
TEST_F(TrackEditTest, TheTrackEndsAtTheLastTimeAtMost)
{
    MakeTracks();
    const int64_t last = std::numeric_limits<int64_t>::max();
    // The clip ends exactly at the largest time, which is allowed because the out point itself is
    // still representable.
    ASSERT_EQ(V()->AddClipAt("v10.mp4", last - S, 0, S, nullptr), 0);
    EXPECT_EQ(V()->GetTrackLength(), last);
    const QString before = DumpTimeline(timeline.Get());
    CapturedStderr err;
    EXPECT_LT(V()->AppendClipTrimmed("v10.mp4", 0, S, nullptr), 0);
    // At index 0 the new clip itself would fit, but the ripple would push the existing one 1 s
    // past the end.
    EXPECT_LT(V()->InsertClipTrimmed("v10.mp4", 0, S, 0, nullptr), 0);
    EXPECT_TRUE(err.Take().contains("passes the time range!"));
    EXPECT_EQ(DumpTimeline(timeline.Get()), before);
    ExpectConsistent();
}

} // namespace
