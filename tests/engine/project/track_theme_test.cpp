// Video track transitions and themes on a fake theme, packaged 3D and wipe transitions, and the
// transition's callback for the engine.

#include "engine/effects/nv_effect_settings.h"
#include "tests/engine/project/test_track_support.h"
#include "tests/support/capture_stderr.h"

using namespace vantrel::test;

namespace {

// Stands in for a transition package with fixed answers. The paths carry the aspect, and for
// filters the index too, so a path found in an effect parameter shows which arguments it was asked
// for with.
class CFakeTransitionPackage : public CNvVideoTransitionAssetPackage
{
public:
    CFakeTransitionPackage(int32_t status, bool is3D, bool noBackground, int32_t filters)
        : m_status(status), m_is3D(is3D), m_noBackground(noBackground), m_filters(filters)
    {
    }
    int32_t GetStatus() const override { return m_status; }
    bool Is3D() const override { return m_is3D; }
    bool HasNoBackground() const override { return m_noBackground; }
    CNvString GetTransition3DFilePath(int32_t aspect) const override
    {
        return QString("/t/3d-%1.xml").arg(aspect);
    }
    CNvString GetWipeMaskFilePath(int32_t aspect) const override
    {
        return QString("/t/mask-%1.xml").arg(aspect);
    }
    CNvString GetWipeOverlayFilePath(int32_t aspect) const override
    {
        return QString("/t/over-%1.xml").arg(aspect);
    }
    int32_t GetFilterCount() const override { return m_filters; }
    CNvString GetFilterFilePath(int32_t index, int32_t aspect) const override
    {
        return QString("/t/filter%1-%2.xml").arg(index).arg(aspect);
    }

private:
    int32_t m_status;
    bool m_is3D;
    bool m_noBackground;
    int32_t m_filters;
};

class CTransitionPackageManager : public CFakePackageManager
{
public:
    CTransitionPackageManager()
    {
        // Statuses 2 and 3 are accepted in the tests and 1 is refused. "3d" has no background and
        // two filters, "wipe" is not 3D and has no filters, so together they cover both branches
        // of a packaged transition.
        transitions["3d"] = std::make_unique<CFakeTransitionPackage>(2, true, true, 2);
        transitions["wipe"] = std::make_unique<CFakeTransitionPackage>(3, false, false, 0);
        transitions["broken"] = std::make_unique<CFakeTransitionPackage>(1, true, false, 0);
    }
    CNvVideoTransitionAssetPackage* GetVideoTransitionAssetPackage(const CNvString& id) const override
    {
        return Find(transitions, id);
    }
    std::map<CNvString, std::unique_ptr<CFakeTransitionPackage>> transitions;
};

CNvAssetPackageManager* MakeTransitionPackageManager(CNvProjContext*, bool)
{
    return new CTransitionPackageManager();
}

// Adds fake transition packages to the track fixture, along with two helpers that read the
// transition at a cut. A cut is named by the index of the clip before it.
class TrackThemeTest : public TrackTest
{
protected:
    void SetUp() override
    {
        TrackTest::SetUp();
        // A packaged wipe runs on the effect of this name, so the catalogue has to list it before
        // a test sets one.
        catalogue.video.append({"Storyboard Wipe", 0xE3, 0, false});
        NvSetAssetPackageManagerFactory(&MakeTransitionPackageManager);
    }

    // Returns -1 for a cut without a transition, so that one comparison covers both presence and
    // origin. The downcast relies on a video track holding only video transitions.
    int32_t OriginAt(int32_t cut)
    {
        auto* t = static_cast<CNvProjVideoTransition*>(V()->GetTransitionBySourceClipIndex(cut));
        return t ? t->GetOrigin() : -1;
    }
    // Gives "none" for an empty cut, which keeps a missing transition apart from one with an
    // unexpected name.
    CNvString NameAt(int32_t cut)
    {
        CNvProjTransition* t = V()->GetTransitionBySourceClipIndex(cut);
        return t ? t->GetFxName() : CNvString("none");
    }
};

// The origin follows from the effect name: "Fade" counts as the default even when set explicitly,
// while "Test Fx" counts as the user's. Themes replace the first kind and keep the second.
TEST_F(TrackThemeTest, BuiltinTransitionsAndTheirOrigins)
{
    media.creationFlags = 0x20000;
    MakeTracks();
    // The first number of each pair is the gap before the clip. Clip 2 ends at 6 s and clip 3
    // starts at 6 s + 1 microsecond, so cuts 0 and 1 are closed and cut 2 is not.
    Lay(V(), {{0, 2}, {0, 2}, {0, 2}, {0.000001, 2}});
    CNvProjVideoTransition* made = reinterpret_cast<CNvProjVideoTransition*>(1);
    ASSERT_TRUE(V()->SetBuiltinTransition(0, "Fade", &made));
    ASSERT_NE(made, nullptr);
    EXPECT_EQ(made->GetOrigin(), NV_TRANSITION_ORIGIN_DEFAULT);
    // No duration was passed, so this is the default of one second in microseconds.
    EXPECT_EQ(made->GetDuration(), 1000000);
    EXPECT_EQ(made->GetMatchMode(), 0);
    made->Release();
    ASSERT_TRUE(V()->SetBuiltinTransition(1, "Test Fx", nullptr));
    EXPECT_EQ(OriginAt(1), NV_TRANSITION_ORIGIN_USER);
    // A cut whose clips leave a one-microsecond gap is not a cut.
    CapturedStderr err;
    EXPECT_FALSE(V()->SetBuiltinTransition(2, "Fade", nullptr));
    EXPECT_TRUE(err.Take().contains("This is not a valid cut point!"));
    // An unknown name leaves the old one; an empty name removes it.
    EXPECT_FALSE(V()->SetBuiltinTransition(1, "No Such Fx", nullptr));
    EXPECT_EQ(OriginAt(1), NV_TRANSITION_ORIGIN_USER);
    EXPECT_TRUE(V()->SetBuiltinTransition(1, "", nullptr));
    // -1 here means that the transition is gone, not merely changed in origin.
    EXPECT_EQ(OriginAt(1), -1);
    EXPECT_FALSE(V()->SetBuiltinTransition(3, "Fade", nullptr)); // no clip after the last
    ExpectConsistent();
}

// Follows four clips through applying a theme, editing against its title and trailer, and removing
// it again. Cut indices shift up by one when the title arrives and back down when it leaves.
TEST_F(TrackThemeTest, ThemeRolesTransitionsAndRemoval)
{
    media.creationFlags = 0x20000;
    MakeTracks();
    Lay(V(), {{0, 2}, {0, 2}, {0, 2}, {0, 2}});
    ASSERT_TRUE(V()->SetBuiltinTransition(1, "Fade", nullptr));    // default: a theme replaces it
    ASSERT_TRUE(V()->SetBuiltinTransition(2, "Test Fx", nullptr)); // the user's: kept
    CTestTheme theme;
    // The index counts with the title in place: cut 1 lies between the first two of the four laid
    // clips, which was cut 0 before.
    theme.noneCuts = {1};
    V()->ApplyTheme(&theme, true, true, false);
    ExpectConsistent();
    // Title [0,3), four clips, trailer: six clips.
    ASSERT_EQ(V()->GetClipCount(), 6);
    EXPECT_EQ(static_cast<CNvProjVideoClip*>(V()->GetClipByIndex(0))->GetThemeRole(), NV_THEME_ROLE_TITLE);
    EXPECT_EQ(static_cast<CNvProjVideoClip*>(V()->GetClipByIndex(5))->GetThemeRole(), NV_THEME_ROLE_TRAILER);
    // The title lasts 3 s and pushes the laid clips back by that much.
    EXPECT_EQ(V()->GetClipByIndex(1)->GetInPoint(), 3 * S);
    for (int32_t i = 0; i < 6; ++i)
        EXPECT_EQ(static_cast<CNvProjVideoClip*>(V()->GetClipByIndex(i))->GetThemeFxCount(), 1) << i;
    // The title moved every cut up by one. Cut 0 gets the theme's "Test Fx", cut 1 "None", the
    // others the theme's "Fade" (replacing the default one); the user's stays.
    EXPECT_EQ(NameAt(0), "Test Fx");
    // This cut, between the title and the first laid clip, did not exist before the theme, so its
    // transition can only come from there.
    EXPECT_EQ(OriginAt(0), NV_TRANSITION_ORIGIN_THEME);
    EXPECT_EQ(NameAt(1), "none");
    EXPECT_EQ(NameAt(2), "Fade");
    EXPECT_EQ(OriginAt(2), NV_TRANSITION_ORIGIN_THEME);
    // Cut 2 before the theme, now cut 3. It carries the same effect name as the theme's transition
    // at cut 0, so only the origin tells the two apart.
    EXPECT_EQ(NameAt(3), "Test Fx");
    EXPECT_EQ(OriginAt(3), NV_TRANSITION_ORIGIN_USER);
    EXPECT_EQ(OriginAt(4), NV_TRANSITION_ORIGIN_THEME);
    // Title and trailer captions on the timeline, over their clips.
    int captions = 0;
    // The title caption starts at 0. The trailer caption starts with its clip, after the 3 s title
    // and four clips of 2 s: 3 + 8 = 11 s.
    for (CNvProjTimelineCaption* c = timeline->GetFirstTimelineCaption(); c;
         c = timeline->GetNextTimelineCaption(c)) {
        ++captions;
        EXPECT_TRUE(c->GetThemeRole() == NV_THEME_ROLE_TITLE ? c->GetInPoint() == 0
                                                             : c->GetInPoint() == 11 * S);
    }
    EXPECT_EQ(captions, 2);
    // Edits refuse to pass or remove the theme clips.
    CapturedStderr err;
    EXPECT_EQ(V()->InsertClip("v1.mp4", 0, nullptr), -1);
    EXPECT_EQ(V()->AppendClip("v1.mp4", nullptr), -1);
    // Clip 0 is the title and clip 5 the trailer, so the moves below, 1 to 5 and 2 to 0, would
    // each put a laid clip outside them.
    EXPECT_FALSE(V()->RemoveClip(0, false));
    EXPECT_FALSE(V()->MoveClip(1, 5));
    EXPECT_FALSE(V()->MoveClip(2, 0));
    // The range from 1 s to 4 s cuts into the title at [0, 3 s), which is enough to refuse the
    // whole edit.
    EXPECT_FALSE(V()->ClearRange(S, 4 * S, false));
    // Taken once for the six refused edits, so the loop proves that each message appeared but not
    // in which order.
    const QByteArray logged = err.Take();
    for (const char* line : {"Inserting video clip before theme title is not allowed!",
                             "Inserting video clip after theme trailer is not allowed!",
                             "Removing theme title/trailer is not allowed!",
                             "Moving video clip after theme trailer is not allowed!",
                             "Moving video clip before theme title is not allowed!",
                             "Removing theme title clip is not allowed!"})
        EXPECT_TRUE(logged.contains(line)) << line;
    ExpectConsistent();

    // With the title gone cuts 1, 2 and 3 become 0, 1 and 2. The transitions next to the title and
    // the trailer vanish with those clips, which leaves two.
    V()->RemoveTheme();
    ASSERT_EQ(V()->GetClipCount(), 4);
    EXPECT_EQ(V()->GetClipByIndex(0)->GetInPoint(), 0);
    // Four clips of 2 s starting at 0 again: no gap remains where the title was.
    EXPECT_EQ(V()->GetTrackLength(), 8 * S);
    for (int32_t i = 0; i < 4; ++i)
        EXPECT_EQ(static_cast<CNvProjVideoClip*>(V()->GetClipByIndex(i))->GetThemeFxCount(), 0);
    // Theme transitions became default ones; the user's stays; the "None" cut stays empty.
    EXPECT_EQ(NameAt(0), "none");
    EXPECT_EQ(NameAt(1), "Fade");
    EXPECT_EQ(OriginAt(1), NV_TRANSITION_ORIGIN_DEFAULT);
    EXPECT_EQ(OriginAt(2), NV_TRANSITION_ORIGIN_USER);
    EXPECT_EQ(V()->Transitions().size(), 2u);
    ExpectConsistent();
}

// Takes packages from refusal through creation, an aspect change and the engine callback to
// removal.
TEST_F(TrackThemeTest, PackagedTransitions)
{
    media.creationFlags = 0x20000;
    MakeTracks();
    Lay(V(), {{0, 2}, {0, 2}, {0, 2}});
    struct
    {
        const char* id;
        bool result;
        const char* line;
    } refused[] = {
        {"nope", false, "Invalid video transition package id nope"},
        {"broken", false, "Packaged video transiion broken was not in an usable status!"},
    };
    for (const auto& r : refused) {
        CapturedStderr err;
        EXPECT_EQ(V()->SetPackagedTransition(0, r.id, nullptr), r.result);
        EXPECT_TRUE(err.Take().contains(r.line)) << r.id;
    }
    // "theme" on a timeline without a theme removes the transition and succeeds.
    ASSERT_TRUE(V()->SetBuiltinTransition(0, "Test Fx", nullptr));
    // A transition was set just before, so success alone isn't enough: the cut must really end up
    // empty.
    EXPECT_TRUE(V()->SetPackagedTransition(0, "theme", nullptr));
    EXPECT_EQ(NameAt(0), "none");

    CNvProjVideoTransition* cube = nullptr;
    ASSERT_TRUE(V()->SetPackagedTransition(0, "3d", &cube));
    ASSERT_NE(cube, nullptr);
    EXPECT_EQ(cube->GetFxName(), "Storyboard 3D");
    EXPECT_EQ(cube->GetEffectKind(), NV_TRANSITION_PACKAGED);
    EXPECT_EQ(cube->GetOrigin(), NV_TRANSITION_ORIGIN_USER);
    EXPECT_EQ(cube->GetPackageId(), "3d");
    // Read from the timeline instead of being written out, so the expected path follows whatever
    // aspect the fixture uses.
    const int32_t aspect = timeline->GetAspectClass();
    EXPECT_EQ(cube->GetInstance()->GetParamString("Description File"), QString("/t/3d-%1.xml").arg(aspect));
    // Filled with 9 so that the zero checked below must have been written by the call.
    float color[4] = {9, 9, 9, 9};
    cube->GetInstance()->GetParamColor("Background Color", color);
    EXPECT_EQ(color[3], 0.0f); // no background
    // One sub-effect for each of the two filters in the package.
    EXPECT_EQ(cube->GetSubEffectCount(), 2);
    // After an aspect change the files follow.
    cube->UpdateAspectRatio(8);
    // The transition had to ask its package again: the aspect is part of the path, and 8 is the
    // value just passed.
    EXPECT_EQ(cube->GetInstance()->GetParamString("Description File"), "/t/3d-8.xml");

    CNvProjVideoTransition* wipe = nullptr;
    ASSERT_TRUE(V()->SetPackagedTransition(1, "wipe", &wipe));
    EXPECT_EQ(wipe->GetFxName(), "Storyboard Wipe");
    EXPECT_FALSE(wipe->GetInstance()->GetParamBool("No Background"));
    // The wipe package has no filters, so index 0 is already out of range for it in the callback
    // checks below.
    EXPECT_EQ(wipe->GetSubEffectCount(), 0);

    // The callback: sub-effects only where the package has them.
    INvEffectDescriptor* descriptor = reinterpret_cast<INvEffectDescriptor*>(1);
    EXPECT_TRUE(cube->GetSubEffectDescriptor(1, &descriptor));
    ASSERT_NE(descriptor, nullptr);
    // A successful query hands over a reference, which the test has to give back.
    descriptor->Release();
    // With two sub-effects index 2 is one past the end. The variable still holds the released
    // pointer, so a failed query must overwrite it with null.
    EXPECT_FALSE(cube->GetSubEffectDescriptor(2, &descriptor));
    EXPECT_EQ(descriptor, nullptr);
    EXPECT_FALSE(wipe->GetSubEffectDescriptor(0, &descriptor));
    EXPECT_EQ(descriptor, nullptr);
    EXPECT_FALSE(cube->FillSubEffectSettings(0, nullptr));
    EXPECT_FALSE(cube->FillEffectSettings(nullptr));
    EXPECT_TRUE(cube->GetEffectDescriptor(&descriptor));
    ASSERT_NE(descriptor, nullptr);
    descriptor->Release();
    EXPECT_EQ(cube->GetEffectRatio(), 1.0f);
    EXPECT_FALSE(cube->IsCovering());
    // Removing it closes its storyboards and detaches it.
    CNvComPtr<CNvProjVideoTransition> held = CNvComPtr<CNvProjVideoTransition>::Adopt(cube);
    // The transition outlives its removal only through the held pointer, which took over the
    // reference in cube. That is why wipe is released by hand below and cube is not.
    EXPECT_TRUE(V()->SetPackagedTransition(0, "", nullptr));
    EXPECT_TRUE(held->IsDetached());
    EXPECT_EQ(held->GetSubEffectCount(), 0);
    EXPECT_EQ(held->GetSourceClip(), nullptr);
    wipe->Release();
    ExpectConsistent();
}

// The set duration has a floor of 100000 microseconds: 50000 and -5 are both raised to it, and
// 2000000 is stored as given. The match mode is kept as passed in each case.
TEST_F(TrackThemeTest, TransitionDurationAndClips)
{
    MakeTracks();
    for (int i = 0; i < 3; ++i)
        V()->AppendClipTrimmed("v10.mp4", 0, 2 * S, nullptr);
    // No transition was set in this test: appending adjoining clips created it. It joins clips 1
    // and 2, the source being the clip whose index names the cut.
    CNvProjTransition* last = V()->GetTransitionBySourceClipIndex(1);
    ASSERT_NE(last, nullptr);
    EXPECT_EQ(last->GetSourceClip(), V()->GetClipByIndex(1));
    EXPECT_EQ(last->GetTargetClip(), V()->GetClipByIndex(2));
    struct
    {
        int64_t duration;
        int32_t mode;
        int64_t stored;
    } cases[] = {{50000, 3, 100000}, {2000000, 1, 2000000}, {-5, 0, 100000}};
    for (const auto& c : cases) {
        const int64_t before = media.invalidations;
        last->SetDuration(c.duration, c.mode);
        EXPECT_EQ(last->GetDuration(), c.stored);
        EXPECT_EQ(last->GetMatchMode(), c.mode);
        // Each change of duration has to invalidate the engine's copy of the timeline, including
        // those where the value was raised to the floor.
        EXPECT_GT(media.invalidations, before);
    }
    ExpectConsistent();
}

} // namespace
