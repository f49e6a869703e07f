// Edits that used to damage the model or report a failure after changing it: each must now either
// apply in full or leave the model exactly as it was.

#include "tests/engine/project/test_track_support.h"
#include "tests/support/capture_stderr.h"

using namespace vantrel::test;

namespace {

// Starts slow (0.2): the first microseconds of the clip map to no file time at all.
const char* const kSlowStartCurve = "(0,0.2)(0,0.2)(0.3,0.2)(1,2)(0.7,2)(1,2)";

// Runs edits against a test timeline and compares the whole model as text, so a refused edit is
// caught even when it changes something no single check looks at. ExpectRefused dumps the
// timeline, runs the edit with stderr captured, then expects a false result, the given log line
// and an identical dump. Edits that should succeed are checked directly by clip positions, counts
// and pointers, and the tests finish with a consistency check of the model.
class TrackFaultTest : public TrackTest
{
protected:
    // Refused with the line logged (when given), and nothing changed.
    void ExpectRefused(const std::function<bool()>& edit, const char* line)
    {
        const QString before = DumpTimeline(timeline.Get());
        CapturedStderr err;
        EXPECT_FALSE(edit());
        const QByteArray logged = err.Take();
        // An empty string skips the log check; the pointer is dereferenced, so it must not be
        // null.
        if (*line) {
            EXPECT_TRUE(logged.contains(line)) << logged.toStdString();
        }
        // Compares text rather than pointers: a clip, transition or range that moved or vanished
        // shows up as a difference in the dump.
        EXPECT_EQ(DumpTimeline(timeline.Get()).toStdString(), before.toStdString());
        ExpectConsistent();
    }
};

TEST_F(TrackFaultTest, OverwriteMoveOntoItsOwnPlaceKeepsTheClip)
{
    MakeTracks();
    // Each pair is the gap before a clip and its length in seconds, so the clips lie at [0,2),
    // [2,4) and [4,6).
    Lay(V(), {{0, 2}, {0, 2}, {0, 2}});
    CNvProjClip* middle = V()->GetClipByIndex(1);
    // Closing the source gap and clearing up to the clip's own in point clears nothing.
    EXPECT_TRUE(V()->MoveClipToPosition(1, 2 * S, false, false));
    EXPECT_EQ(V()->GetClipCount(), 3);
    // The same object must still be there; a removed and recreated clip would have equal times but
    // leave the caller's pointer detached.
    EXPECT_EQ(V()->GetClipByIndex(1), middle);
    EXPECT_FALSE(middle->IsDetached());
    EXPECT_EQ(Intervals(V()),
              (std::vector<std::pair<int64_t, int64_t>>{{0, 2 * S}, {2 * S, 4 * S}, {4 * S, 6 * S}}));
    ExpectConsistent();
}

TEST_F(TrackFaultTest, MoveToAPositionRespectsTheThemeClips)
{
    MakeTracks();
    Lay(V(), {{0, 2}, {0, 2}});
    CTestTheme theme;
    V()->ApplyTheme(&theme, true, true, false);
    ASSERT_TRUE(V()->HasThemeTitleClip());
    ASSERT_TRUE(V()->HasThemeTrailerClip());
    ExpectConsistent();
    // Title [0,3) a [3,5) b [5,7) trailer [7,8).
    ExpectRefused([&] { return V()->MoveClipToPosition(2, 0, true, true); },
                  "Moving video clip before theme title is not allowed!");
    // A position inside the title, here 1 s into [0,3), is refused just like one at its very
    // start.
    ExpectRefused([&] { return V()->MoveClipToPosition(2, S, true, false); },
                  "Moving video clip before theme title is not allowed!");
    ExpectRefused([&] { return V()->MoveClipToPosition(1, 20 * S, true, true); },
                  "Moving video clip after theme trailer is not allowed!");
    // Overwriting is held to the same limit as inserting: 2 s would still cut into the title.
    ExpectRefused([&] { return V()->MoveClipToPosition(1, 2 * S, false, true); },
                  "Moving video clip before theme title is not allowed!");
    // Overwriting into the trailer would clear part of it.
    ExpectRefused([&] { return V()->MoveClipToPosition(1, 6 * S + S / 2, false, true); },
                  "Removing theme trailer clip is not allowed!");
    // Index 0 is the title itself, which may not be moved even to a position that an ordinary clip
    // could take.
    ExpectRefused([&] { return V()->MoveClipToPosition(0, 5 * S, true, false); },
                  "Moving theme title/trailer is not allowed!");
    // Right after the title is fine.
    EXPECT_TRUE(V()->MoveClipToPosition(2, 3 * S, true, false));
    // The limit is the title's out point itself, so a clip placed at exactly 3 s leaves the title
    // whole.
    EXPECT_EQ(V()->GetClipByIndex(0)->GetOutPoint(), 3 * S);
    ExpectConsistent();
}

TEST_F(TrackFaultTest, RefusedSplitKeepsItsTransitionAndTheClip)
{
    MakeTracks();
    V()->AppendClipTrimmed("v10.mp4", 0, 4 * S, nullptr);
    V()->AppendClipTrimmed("v10.mp4", 0, 4 * S, nullptr);
    CNvProjClip* clip = V()->GetClipByIndex(0);
    ASSERT_TRUE(clip->ChangeCurvesVariableSpeed(kSlowStartCurve, false));
    ASSERT_TRUE(V()->SetBuiltinTransition(0, "Test Fx", nullptr));
    // Cutting after the first microsecond would leave a first half without any file time.
    ExpectRefused([&] { return V()->SplitClip(0, 1); }, "");
    EXPECT_NE(V()->GetTransitionBySourceClipIndex(0), nullptr);
    // A placement that needs that cut is refused before it clears anything.
    ExpectRefused([&] { return V()->AddClipAt("v1.mp4", 1, 0, 1, nullptr) >= 0; }, "");
    ExpectRefused([&] { return V()->ClearRange(1, 2, true); }, "");
    EXPECT_NE(V()->GetTransitionBySourceClipIndex(0), nullptr);
    // A cut further in works.
    EXPECT_TRUE(V()->SplitClip(0, S));
    // The transition belongs to the cut after the original clip. After the split the second half,
    // index 1, is the clip in front of that cut, so the transition is found there.
    EXPECT_NE(V()->GetTransitionBySourceClipIndex(1), nullptr);
    ExpectConsistent();
}

TEST_F(TrackFaultTest, ClearRangeKeepingSpaceReportsTheNewLength)
{
    MakeTracks(1, 1);
    Lay(V(), {{0, 3}, {0, 3}});
    Lay(A(), {{0, 2}});
    // The range cuts [3,6) down to [3,4). Nothing follows the cleared part, so the kept space does
    // not count towards the length, although the range runs on to 10 s.
    ASSERT_TRUE(V()->ClearRange(4 * S, 10 * S, true));
    EXPECT_EQ(V()->GetTrackLength(), 4 * S);
    EXPECT_EQ(timeline->GetDuration(), 4 * S);
    EXPECT_EQ(timeline->GetMainVideoLength(), 4 * S);
    // The same at the end of an audio track: [0,2) loses everything from 1 s on.
    ASSERT_TRUE(A()->ClearRange(S, 3 * S, true));
    EXPECT_EQ(A()->GetTrackLength(), S);
    ExpectConsistent();
}

TEST_F(TrackFaultTest, PlacementChecksTheMedia)
{
    MakeTracks();
    Lay(V(), {{0, 2}});
    // Position 0 lies on the clip already laid, so the media must be checked before room is
    // cleared; otherwise the refused call would have cut that clip.
    ExpectRefused([&] { return V()->AddClipAt("a2.m4a", 0, 0, S, nullptr) >= 0; },
                  "File a2.m4a doesn't contain video/image content!");
    ExpectRefused([&] { return A()->AddClipFileAt("img.png", 0, nullptr) >= 0; },
                  "File img.png doesn't contain audio content!");
    ExpectRefused([&] { return V()->AddClipAt("", 0, 0, S, nullptr) >= 0; }, "Clip file path is empty!");
}

TEST_F(TrackFaultTest, AudioTransitionsNeedTouchingClips)
{
    MakeTracks();
    // The clips lie at [0,1), [1.5,2.5) and [2.5,3.5): cut 0 has a half-second gap and only cut 1
    // touches.
    Lay(A(), {{0, 1}, {0.5, 1}, {0, 1}});
    ExpectRefused([&] { return A()->SetBuiltinTransition(0, "Audio Fading", nullptr); },
                  "This is not a valid cut point!");
    CNvProjAudioTransition* made = nullptr;
    ASSERT_TRUE(A()->SetBuiltinTransition(1, "Audio Fading", &made));
    ASSERT_NE(made, nullptr);
    EXPECT_EQ(made->GetSourceClipIndex(), 1);
    made->Release();
    // The last clip has no cut after it; an empty name removes.
    EXPECT_FALSE(A()->SetBuiltinTransition(2, "Audio Fading", nullptr));
    EXPECT_TRUE(A()->SetBuiltinTransition(1, "", nullptr));
    EXPECT_TRUE(A()->Transitions().empty());
    ExpectConsistent();
}

TEST_F(TrackFaultTest, EffectInsertionChecksTheRangeFirst)
{
    MakeTracks();
    Lay(V(), {{0, 2}});
    auto* clip = static_cast<CNvProjVideoClip*>(V()->GetClipByIndex(0));
    for (int64_t in : {int64_t(-5), int64_t(0)}) {
        for (int64_t length : {int64_t(0), int64_t(-2), int64_t(-1), int64_t(5)}) {
            // A length of −1 is accepted as a special value, while 0 and other negative lengths
            // are refused, and a negative in point is refused whatever the length.
            const bool valid = in >= 0 && (length > 0 || length == -1);
            // Starts as a non-null dummy so that a refused call has to write null itself; an
            // untouched pointer would fail the check below.
            CNvProjVideoFx* fx = reinterpret_cast<CNvProjVideoFx*>(1);
            EXPECT_EQ(clip->AppendBuiltinFx("Test Fx", &fx, in, length), valid) << in << " " << length;
            EXPECT_EQ(fx != nullptr, valid);
            if (fx) {
                EXPECT_EQ(fx->GetClip(), clip);
                fx->Release();
            }
            fx = reinterpret_cast<CNvProjVideoFx*>(1);
            EXPECT_EQ(clip->AppendRawPackagedFx("sb2", &fx, in, length), valid) << in << " " << length;
            EXPECT_EQ(fx != nullptr, valid);
            if (fx)
                fx->Release();
        }
    }
    // Of the eight combinations only in 0 with length −1 or 5 passes, giving two effects in each
    // list.
    EXPECT_EQ(clip->GetFxCount(), 2);
    EXPECT_EQ(clip->GetRawFxCount(), 2);
    ExpectConsistent();
}

TEST_F(TrackFaultTest, SpeedsGainsAndRotationAreKeptSane)
{
    MakeTracks();
    Lay(V(), {{0, 2}, {0, 2}});
    CNvProjClip* clip = V()->GetClipByIndex(0);
    const double nan = std::numeric_limits<double>::quiet_NaN();
    for (double speed : {nan, 0.0, -1.0, std::numeric_limits<double>::infinity()})
        ExpectRefused([&] { return clip->ChangeSpeed(speed, false); }, "Invalid clip speed");
    ExpectRefused([&] { return V()->AddClipFileAtWithSpeed("v1.mp4", 10 * S, nan, false, nullptr) >= 0; },
                  "Invalid clip speed");
    ExpectRefused([&] { return V()->AddClipFileAtWithSpeed("v1.mp4", 10 * S, -2, false, nullptr) >= 0; },
                  "Invalid clip speed");
    const float fnan = std::numeric_limits<float>::quiet_NaN();
    ExpectRefused([&] { return clip->SetVolumeGain(fnan, 1); }, "Invalid volume gain");
    ExpectRefused([&] { return V()->SetVolumeGain(1, std::numeric_limits<float>::infinity()); },
                  "Invalid volume gain");
    // A clip whose trim span maps to less than a microsecond keeps one.
    ASSERT_TRUE(clip->ChangeTrimOutPoint(49, true));
    // 49 µs of file at speed 100 is 0.49 µs on the timeline, which would otherwise round to an
    // empty clip.
    ASSERT_TRUE(clip->ChangeSpeed(100, false));
    EXPECT_EQ(clip->GetOutPoint() - clip->GetInPoint(), 1);
    // The next clip closes up to the shortened one, so it starts at 1 µs.
    EXPECT_EQ(V()->GetClipByIndex(1)->GetInPoint(), 1);
    auto* video = static_cast<CNvProjVideoClip*>(clip);
    // Rotations are stored modulo 4 in the range 0 to 3. C++ gives −1 % 4 as −1, so negative
    // values need a further step to reach 3; the smallest int32_t is a multiple of 4 and gives 0.
    struct
    {
        int32_t set;
        int32_t stored;
    } rotations[] = {{0, 0}, {3, 3}, {5, 1}, {-1, 3}, {-8, 0}, {std::numeric_limits<int32_t>::min(), 0}};
    for (const auto& r : rotations) {
        video->SetExtraVideoRotation(r.set);
        EXPECT_EQ(video->GetExtraVideoRotation(), r.stored) << r.set;
    }
    ExpectConsistent();
}

TEST_F(TrackFaultTest, RemovingAThemeClosesOnlyTheEmptyTitleGap)
{
    MakeTracks();
    Lay(V(), {{0, 2}});
    CTestTheme theme;
    theme.trailer = false;
    V()->ApplyTheme(&theme, false, false, false);
    // No title clip is placed here, yet its 3 s are left empty and the laid clip starts after
    // them.
    EXPECT_EQ(V()->GetDisabledTitleGap(), 3 * S);
    ASSERT_EQ(V()->GetClipByIndex(0)->GetInPoint(), 3 * S);
    // The user places a clip into the gap.
    ASSERT_EQ(V()->AddClipAt("v1.mp4", 2 * S, 0, S / 2, nullptr), 0);
    CNvProjClip* placed = V()->GetClipByIndex(0);
    V()->RemoveTheme();
    EXPECT_EQ(V()->GetClipCount(), 2);
    EXPECT_FALSE(placed->IsDetached());
    // Only the 2 s still empty before the placed clip are closed. Both clips move by that much,
    // [2,2.5) to [0,0.5) and [3,5) to [1,3), so the half second between them stays; closing the
    // full 3 s would push the placed clip below zero.
    EXPECT_EQ(Intervals(V()), (std::vector<std::pair<int64_t, int64_t>>{{0, S / 2}, {S, 3 * S}}));
    EXPECT_EQ(V()->GetDisabledTitleGap(), 0);
    ExpectConsistent();
}

TEST_F(TrackFaultTest, DroppedAudioTuningIsClosed)
{
    catalogue.audio.append({"Audio Basic Tuning", 0x01, 0, false});
    MakeTracks();
    Lay(V(), {{0, 2}});
    CNvProjClip* clip = V()->GetClipByIndex(0);
    ASSERT_TRUE(clip->ChangeSpeed(2.0, true));
    // Held here so that the instance can still be asked whether it was closed after the clip has
    // let go of it.
    CNvComPtr<CNvAppFxInstance> tuning(clip->GetAudioTuningInstance());
    ASSERT_TRUE(tuning);
    EXPECT_FALSE(tuning->IsClosed());
    CNvVector<int64_t> ids;
    clip->GetFxIds(&ids, false);
    EXPECT_EQ(ids, CNvVector<int64_t>{tuning->GetEffectId()});
    // The speed stays at 2.0 and only the flag changes, so an unchanged speed must not make the
    // call return early and keep the tuning.
    ASSERT_TRUE(clip->ChangeSpeed(2.0, false));
    EXPECT_EQ(clip->GetAudioTuningInstance(), nullptr);
    EXPECT_TRUE(tuning->IsClosed());
    ExpectConsistent();
}

} // namespace
