// Transition wrappers and the transition setters of video and audio tracks.

#include "tests/app/model/model_invariants.h"
#include "tests/app/model/model_test_fixture.h"

using namespace vantrel::test;

// Follows transition wrappers from the detached state through being set, replaced, removed and
// rebuilt on a track. Cut n lies between clip n and clip n + 1, and the track keeps one map entry
// for each cut that has a transition. The setters return null both when they refuse and when an
// empty name or id removes a transition, so the tests look at the map to tell the two apart. An
// insert gives the same engine transition a new wrapper, possibly under another cut. The last test
// covers the decision about where a transition would go, taken before anything is changed.
TEST(TransitionWrapperDetached, AnswersFromItsCacheAndRefusesChanges)
{
    CJNVideoTransition video(2, QStringLiteral("Fade"), 0, 0);
    CJNAudioTransition audio(1, QStringLiteral("Audio Fading"));
    for (CJNTransition* t : {static_cast<CJNTransition*>(&video), static_cast<CJNTransition*>(&audio)}) {
        // The name comes from the engine alone. The one given to the constructor is kept
        // separately and answered by getCreationName.
        EXPECT_TRUE(t->getName().isEmpty()) << "a detached wrapper has no engine name";
        // Nothing is cached without an engine transition, so the duration stays 0 and is not
        // remembered for a later attach.
        t->setDuration(900000, 1);
        EXPECT_EQ(t->getDuration(), 0) << "setDuration needs an engine transition";
        EXPECT_EQ(t->getMatchMode(), 0);
        CNvProjTransition* out = nullptr;
        t->getEngineObject(&out);
        EXPECT_EQ(out, nullptr);
    }
    EXPECT_EQ(video.getTransitionType(), 0);
    EXPECT_EQ(audio.getTransitionType(), 1);
    EXPECT_EQ(video.getIndex(), 2);
    EXPECT_EQ(video.getCreationName(), "Fade");
}

TEST_F(ModelTest, VideoTransitionSettersByCut)
{
    // Clips [0,1), [1,2), [2,3) s and one after a gap at [4,5) s: cuts 0 and 1 touch, cut 2 does not.
    AppendVideoClips(Main(), 3);
    ASSERT_NE(Main()->addClip(videoPath, 4000000, 0, 1000000), nullptr);
    // Cut 3 follows the last clip and -1 precedes the first, so neither has two neighbours. The
    // unknown name comes after the Fade row on the same cut, so that a refusal can be seen to keep
    // a transition that is already there.
    struct
    {
        int32_t cut;
        const char* name;
        bool made;
    } cases[] = {
        {0, "Fade", true},  {1, "Mosaic", true}, {2, "Fade", false},
        {3, "Fade", false}, {-1, "Fade", false}, {0, "No Such Transition", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.cut << " " << c.name);
        // Read before the setter runs, as a successful call may put a different wrapper on this
        // cut.
        CJNTransition* before = Main()->getTransitionByIndex(c.cut);
        CJNVideoTransition* t = Main()->setBuiltinTransition(c.cut, c.name);
        EXPECT_EQ(t != nullptr, c.made);
        if (t) {
            EXPECT_EQ(Main()->getTransitionByIndex(c.cut), t);
            EXPECT_EQ(t->getName(), c.name);
            EXPECT_EQ(t->getPackaged(), 0);
            EXPECT_EQ(t->getIndex(), c.cut);
        } else {
            EXPECT_EQ(Main()->getTransitionByIndex(c.cut), before) << "a refusal leaves the map alone";
        }
        ExpectWrappersMatchEngine(*timeline);
    }
    EXPECT_EQ(Main()->getTransitionByIndex(0)->getName(), "Fade") << "the unknown name did not replace it";

    // Packages: one that is not installed is refused; an empty id removes (a success without result).
    EXPECT_EQ(Main()->setPackagedTransition(1, QStringLiteral("NOT-INSTALLED")), nullptr);
    // The Mosaic set on this cut earlier must survive the refused package.
    EXPECT_NE(Main()->getTransitionByIndex(1), nullptr);
    // The result is null here as well, just as for the refusal above; only the lookup that follows
    // shows that the transition is gone.
    EXPECT_EQ(Main()->setPackagedTransition(1, QString()), nullptr);
    EXPECT_EQ(Main()->getTransitionByIndex(1), nullptr);
    EXPECT_FALSE(Main()->transitionMap().contains(1));
    EXPECT_EQ(Main()->setBuiltinTransition(0, QString()), nullptr);
    // Cut 0 held the last transition left, so the map has to be empty now.
    EXPECT_TRUE(Main()->transitionMap().isEmpty());
    ExpectWrappersMatchEngine(*timeline);
}

TEST_F(ModelTest, TransitionWrapperReadsTheEngine)
{
    AppendVideoClips(Main(), 2);
    CJNVideoTransition* t = Main()->setBuiltinTransition(0, "Fade");
    ASSERT_NE(t, nullptr);
    t->setDuration(600000, 1);
    EXPECT_EQ(t->getDuration(), 600000);
    EXPECT_EQ(t->getMatchMode(), 1);
    // Changed on the engine object directly: the wrapper answers the engine's values.
    CNvProjTransition* engine = EngineOf<CNvProjTransition>(t);
    ASSERT_NE(engine, nullptr);
    // The wrapper last set 600000 with mode 1. Getting 800000 and 0 back shows that it asks the
    // engine and not its own copy.
    engine->SetDuration(800000, 0);
    EXPECT_EQ(t->getDuration(), 800000);
    EXPECT_EQ(t->getMatchMode(), 0);
    // A second wrapper attached later caches the engine's values at once.
    CJNVideoTransition other(0, QStringLiteral("Fade"), 0, 0);
    other.setEngineObject(engine);
    EXPECT_EQ(other.getDuration(), 800000);
    other.setEngineObject(nullptr);
    EXPECT_EQ(other.getDuration(), 800000) << "the cache stays after letting go";
    // Duration is cached on attaching but the name is not, so the name is lost on detaching.
    EXPECT_TRUE(other.getName().isEmpty());
}

TEST_F(ModelTest, AudioTransitionsAndRemovalEraseTheEntry)
{
    CJNAudioTrack* audio = timeline->appendAudioTrack();
    ASSERT_NE(audio->appendClipWithTrim(audioPath, 0, 1000000), nullptr);
    ASSERT_NE(audio->appendClipWithTrim(audioPath, 0, 1000000), nullptr);
    // Two clips have a single cut, number 0. Cut 1 has no clip after it.
    EXPECT_EQ(audio->setBuiltinTransition(1, "Audio Fading"), nullptr) << "last cut";
    CJNAudioTransition* t = audio->setBuiltinTransition(0, "Audio Fading");
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->getTransitionType(), 1);
    EXPECT_EQ(t->getName(), "Audio Fading");
    EXPECT_EQ(audio->getTransitionByIndex(0), t);
    ExpectWrappersMatchEngine(*timeline);

    // Removing the transition leaves no wrapper standing for nothing.
    EXPECT_EQ(audio->setBuiltinTransition(0, QString()), nullptr);
    EXPECT_EQ(audio->getTransitionByIndex(0), nullptr);
    // Checked in addition to the lookup, because an entry left in the map with a null wrapper
    // would also make the lookup answer null.
    EXPECT_FALSE(audio->transitionMap().contains(0));
    ExpectWrappersMatchEngine(*timeline);
}

TEST_F(ModelTest, RebuildRecreatesTransitionWrappersOnTheSameEngineObjects)
{
    AppendVideoClips(Main(), 3);
    CJNVideoTransition* fade = Main()->setBuiltinTransition(1, "Fade");
    ASSERT_NE(fade, nullptr);
    // Taken while the wrapper still exists; it is the only way to recognise the transition after
    // the rebuild.
    CNvProjTransition* engine = EngineOf<CNvProjTransition>(fade);
    QPointer<CJNVideoTransition> old(fade);
    // Inserting at the front moves the transition to cut 2.
    ASSERT_NE(Main()->insertClip(videoPath, 0), nullptr);
    EXPECT_TRUE(old.isNull());
    CJNTransition* moved = Main()->getTransitionByIndex(2);
    ASSERT_NE(moved, nullptr);
    EXPECT_EQ(EngineOf<CNvProjTransition>(moved), engine);
    EXPECT_EQ(Main()->getTransitionByIndex(1), nullptr);
    ExpectWrappersMatchEngine(*timeline);
}

// Where a new transition goes, how long it is, and why it is refused: the decision the timeline's
// add at the needle and the browser's try-out both take from the track.
TEST_F(ModelTest, TransitionPlanByNeedleNamedCutAndUse)
{
    using Use = CJNVideoTrack::ETransitionUse;
    using Refusal = CJNVideoTrack::ETransitionRefusal;
    constexpr int64_t s = 1000000;
    const QVector<int64_t> three = {2 * s, 2 * s, 2 * s}; // cuts at 2 s and 4 s
    struct SCase
    {
        const char* name;
        QVector<int64_t> clips; // lengths of the main track's clips, in order
        int carrier;            // index of a clip made a carrier, or -1
        int64_t existing;       // length of a transition already on cut 0, or 0
        Use use;
        // The cut named by the caller, or -1 to let the needle choose one. A named cut wins: cut 1
        // is taken although the needle at 0.5 s would choose cut 0.
        int32_t cut;
        int64_t needle;
        Refusal refusal;
        // The cut the plan should report, also for a refusal that concerns a known cut. With -1
        // the plan's cut is not checked.
        int32_t placedCut;
        // Add starts from 1 s and takes at most half of the shorter neighbour: 0.6 s allows 0.3 s
        // and 0.12 s allows 0.06 s, while 0.1 s is refused. Preview does not shorten, so two clips
        // of 0.5 s still get 1 s, but 0.4 s on either side is refused. Preview also keeps the
        // length of an existing transition, which Add replaces with the default.
        int64_t length;
    };
    // clang-format off
    const SCase cases[] = {
        {"needle in a clip's second half: the cut after it", three, -1, 0, Use::Add, -1, 3 * s / 2, Refusal::None, 0, s},
        {"needle in a clip's first half: the cut before it", three, -1, 0, Use::Add, -1, 5 * s / 2, Refusal::None, 0, s},
        {"needle on a cut", three, -1, 0, Use::Add, -1, 4 * s, Refusal::None, 1, s},
        {"needle on the first clip's first half", three, -1, 0, Use::Add, -1, s / 5, Refusal::None, 0, s},
        {"needle on the last clip: the cut before it", three, -1, 0, Use::Add, -1, 11 * s / 2, Refusal::None, 1, s},
        {"needle past the end", three, -1, 0, Use::Add, -1, 7 * s, Refusal::NoClipNearNeedle, -1, 0},
        {"one clip", {2 * s}, -1, 0, Use::Add, -1, s, Refusal::TooFewClips, -1, 0},
        {"no clip", {}, -1, 0, Use::Add, 0, 0, Refusal::TooFewClips, -1, 0},
        {"a named cut wins over the needle", three, -1, 0, Use::Add, 1, s / 2, Refusal::None, 1, s},
        {"a named cut that does not exist", three, -1, 0, Use::Add, 2, s / 2, Refusal::NotVideoClips, 2, 0},
        {"a short neighbour after the cut: half of it", {2 * s, 600000}, -1, 0, Use::Add, -1, s, Refusal::None, 0, 300000},
        {"a short neighbour before the cut: half of it", {120000, 2 * s}, -1, 0, Use::Add, -1, 50000, Refusal::None, 0, 60000},
        {"the clip before the cut 0.1 s", {100000, 2 * s}, -1, 0, Use::Add, -1, 50000, Refusal::ClipTooShort, 0, 0},
        {"a carrier after the cut", {2 * s, 2 * s}, 1, 0, Use::Add, -1, s, Refusal::NotVideoClips, 0, 0},
        {"a carrier before the cut", {2 * s, 2 * s}, 0, 0, Use::Add, -1, s, Refusal::NotVideoClips, 0, 0},
        {"an existing transition is replaced at the default length", three, -1, 600000, Use::Add, -1, s, Refusal::None, 0, s},
        {"try-out on the first cut", three, -1, 0, Use::Preview, 0, 0, Refusal::None, 0, s},
        {"try-out keeps the existing length", three, -1, 600000, Use::Preview, 0, 0, Refusal::None, 0, 600000},
        {"try-out is not fitted to short clips", {500000, 500000}, -1, 0, Use::Preview, 0, 0, Refusal::None, 0, s},
        {"try-out with the cut at 0.4 s", {400000, 2 * s}, -1, 0, Use::Preview, 0, 0, Refusal::ClipTooShort, 0, 0},
        {"try-out with 0.4 s after the cut", {2 * s, 400000}, -1, 0, Use::Preview, 0, 0, Refusal::ClipTooShort, 0, 0},
        {"try-out takes a carrier", {2 * s, 2 * s}, 1, 0, Use::Preview, 0, 0, Refusal::None, 0, s},
        {"try-out with one clip", {2 * s}, -1, 0, Use::Preview, 0, 0, Refusal::TooFewClips, -1, 0},
    };
    // clang-format on
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.name);
        // The rows share one main track, so the clips of the row before are taken off first.
        while (Main()->clipCount() > 0)
            ASSERT_TRUE(Main()->removeClip(0, false));
        // Appending makes the clips touch, so that each boundary is a cut which can take a
        // transition.
        for (const int64_t length : c.clips)
            ASSERT_NE(Main()->appendClipWithTrim(videoPath, 0, length), nullptr);
        // Clip type 1 is what makes a clip a carrier, which Add refuses on either side of the cut
        // and Preview accepts.
        if (c.carrier >= 0)
            qobject_cast<CJNVideoClip*>(Main()->getClipByIndex(c.carrier))->setClipType(1);
        if (c.existing > 0) {
            CJNVideoTransition* existing = Main()->setBuiltinTransition(0, "Fade");
            ASSERT_NE(existing, nullptr);
            existing->setDuration(c.existing, 1);
        }
        // Counted after the row's own transition is in place, so that only a change made by the
        // planning itself would show.
        const int transitionsBefore = Main()->transitionMap().size();

        const CJNVideoTrack::STransitionPlan plan = Main()->planTransition(c.use, c.cut, c.needle);
        EXPECT_EQ(int(plan.refusal), int(c.refusal));
        EXPECT_EQ(plan.placed(), c.refusal == Refusal::None);
        if (c.placedCut >= 0) {
            EXPECT_EQ(plan.cut, c.placedCut);
        }
        // A refused plan has no length to rely on, so the length is compared only when the
        // transition can be placed.
        if (plan.placed()) {
            EXPECT_EQ(plan.length, c.length);
        }
        EXPECT_EQ(Main()->transitionMap().size(), transitionsBefore) << "deciding changes nothing";
    }
}
