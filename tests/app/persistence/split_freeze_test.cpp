// Splitting clips and inserting freeze frames with the real project XML writer and reader: the
// animation re-timing examples, what the second half and the freeze clip take from the clip, the
// engine's own speed halves, and the refusals.

#include "tests/app/persistence/m-undo_support.h"

#include <QPointer>

#include <functional>

using namespace undotest;

namespace {

// A speed curve that is not constant, so its halves differ from the whole.
const char* const kRampCurve = "(0,1)(0,1)(0.3,1)(0.5,2)(0.4,2)(0.6,2)(1,1)(0.8,1)(1,1)";

// The animation settings of a clip's positioner. An empty id means no such animation. Times are
// measured from the start of the clip that holds them, not from the timeline's start, so the
// second half of a split counts from 0 again.
struct SAnimations
{
    QString inId;
    double inOut = 0;
    QString outId;
    double outIn = 0;
    double outOut = 0;
};

// A clip without a positioner gives empty ids and zeros, which equal the expectation of the "none"
// case.
SAnimations ReadAnimations(CJNVideoClip* clip)
{
    CJNVideoClipFilter* p = clip->getPositioner();
    SAnimations a;
    if (!p)
        return a;
    a.inId = p->getStringParam("Package Id");
    a.inOut = p->getFloatParam("Package Effect Out");
    a.outId = p->getStringParam("Package2 Id");
    a.outIn = p->getFloatParam("Package2 Effect In");
    a.outOut = p->getFloatParam("Package2 Effect Out");
    return a;
}

class SplitFreeze : public MainTimelineTest
{
public:
    // Fetches the wrapper anew on each call, which matters because a split or a freeze replaces
    // the wrappers. The cast requires that main holds video clips, images included.
    CJNVideoClip* Clip(int32_t index) { return static_cast<CJNVideoClip*>(main->getClipByIndex(index)); }
};

TEST_F(SplitFreeze, AnimationsAreFittedToBothHalves)
{
    struct SCase
    {
        const char* label;
        SAnimations given; // on a 10 s clip split at 5 s
        SAnimations first;
        SAnimations second;
    };
    const QString in = QStringLiteral("anim.in");
    const QString out = QStringLiteral("anim.out");
    // With an out animation present, times shrink with the clip: the out animation of 2e6 becomes
    // 1e6 in the first half and 5e5 in the second, each ending at the half's end of 5e6. An in
    // animation alone isn't scaled but cut to the half's length: 7e6 becomes 5e6, while 2e6 stays
    // as it is.
    const std::vector<SCase> cases = {
        {"in and out animations",
         {in, 2e6, out, 8e6, 10e6},
         {in, 1e6, out, 4e6, 5e6},
         {in, 5e5, out, 4.5e6, 5e6}},
        {"only an in animation longer than the half",
         {in, 7e6, {}, 0, 0},
         {in, 5e6, {}, 0, 0},
         {in, 5e6, {}, 0, 0}},
        {"only a short in animation", {in, 2e6, {}, 0, 0}, {in, 2e6, {}, 0, 0}, {in, 2e6, {}, 0, 0}},
        {"only an out animation",
         {{}, 0, out, 7e6, 10e6},
         {{}, 0, out, 3.5e6, 5e6},
         {{}, 0, out, 4.25e6, 5e6}},
        {"none", {}, {}, {}},
    };
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.label);
        // Each case starts from an empty timeline, so clip indexes 0 and 1 are the two halves of
        // this case's clip.
        Empty();
        main = timeline->appendVideoTrack();
        auto* clip = qobject_cast<CJNVideoClip*>(main->appendClipWithTrim(image, 0, 10 * kSecond));
        ASSERT_NE(clip, nullptr);
        // The positioner is switched on before it is fetched; the parameters below are written to
        // it.
        clip->setPositionerEnabled(true);
        CJNVideoClipFilter* p = clip->getPositioner();
        ASSERT_NE(p, nullptr);
        ASSERT_TRUE(p->setStringParam("Package Id", c.given.inId));
        ASSERT_TRUE(p->setFloatParam("Package Effect Out", c.given.inOut));
        ASSERT_TRUE(p->setStringParam("Package2 Id", c.given.outId));
        ASSERT_TRUE(p->setFloatParam("Package2 Effect In", c.given.outIn));
        ASSERT_TRUE(p->setFloatParam("Package2 Effect Out", c.given.outOut));

        // Cuts 10 s into two halves of 5 s, the length the expected times are fitted to.
        ASSERT_TRUE(main->splitClip(0, 5 * kSecond));
        ExpectWrappersMatchEngine(*timeline);
        ASSERT_EQ(main->clipCount(), 2);
        for (int half = 0; half < 2; ++half) {
            SCOPED_TRACE(half);
            const SAnimations& want = half == 0 ? c.first : c.second;
            const SAnimations got = ReadAnimations(Clip(half));
            EXPECT_EQ(got.inId, want.inId);
            EXPECT_EQ(got.outId, want.outId);
            EXPECT_DOUBLE_EQ(got.inOut, want.inOut);
            EXPECT_DOUBLE_EQ(got.outIn, want.outIn);
            EXPECT_DOUBLE_EQ(got.outOut, want.outOut);
        }
    }
}

TEST_F(SplitFreeze, SplitOutsideTheClipChangesNothing)
{
    ASSERT_NE(AddVideo(main, 0, 2 * kSecond), nullptr);
    const QString before = DumpModel(*timeline);
    // The clip covers 0 to 2 s. Refused are its exact start and end, where one half would be
    // empty, a time behind it, an index past the last clip and a negative index.
    const std::vector<std::pair<int32_t, int64_t>> refused = {
        {0, 0}, {0, 2 * kSecond}, {0, 3 * kSecond}, {1, kSecond}, {-1, kSecond}};
    for (const auto& [index, time] : refused) {
        SCOPED_TRACE(::testing::Message() << index << " at " << time);
        EXPECT_FALSE(main->splitClip(index, time));
        // Compared after each refusal, so a change is reported with the index and time that caused
        // it.
        EXPECT_EQ(DumpModel(*timeline).toStdString(), before.toStdString());
    }
}

// The second half takes the clip's settings, but keeps the part of the speed curve the engine gave
// it: the whole curve of the first half over it would play the wrong media.
TEST_F(SplitFreeze, SecondHalfTakesTheSettingsAndKeepsTheEnginesSpeedHalf)
{
    for (bool isVideo : {true, false}) {
        SCOPED_TRACE(isVideo ? "video" : "audio");
        Empty();
        CJNTrack* track = nullptr;
        // The twin has the same media, trim and curve at the same place on a second track. It is
        // cut by the engine alone and so gives the expected values without the wrapper code under
        // test.
        CJNTrack* twinTrack = nullptr;
        const QString media = isVideo ? video : audio;
        if (isVideo) {
            track = timeline->appendVideoTrack();
            twinTrack = timeline->appendVideoTrack();
        } else {
            track = timeline->appendAudioTrack();
            twinTrack = timeline->appendAudioTrack();
        }
        ASSERT_TRUE(track && twinTrack);
        CJNClip* clip = track->appendClipWithTrim(media, 0, 4 * kSecond);
        CJNClip* twin = twinTrack->appendClipWithTrim(media, 0, 4 * kSecond);
        ASSERT_TRUE(clip && twin);
        ASSERT_TRUE(clip->changeCurvesVariableSpeed(QString::fromLatin1(kRampCurve), false));
        ASSERT_TRUE(twin->changeCurvesVariableSpeed(QString::fromLatin1(kRampCurve), false));
        // Volume, attachment, effect and freeze settings are set on the clip but not on its twin.
        // The twin serves for the speed curve, the position and the trims; these settings are
        // checked against fixed values.
        clip->setVolume(0.5f);
        clip->setAttachment(QStringLiteral("note"), QStringLiteral("carried"));
        if (isVideo) {
            ASSERT_NE(static_cast<CJNVideoClip*>(clip)->appendBuiltinFx(QStringLiteral("Sharpen")), nullptr);
            static_cast<CJNVideoClip*>(clip)->setEnableClipFreezeFrame(true);
            static_cast<CJNVideoClip*>(clip)->setFreezeFrameTrimPos(300000);
        } else {
            ASSERT_NE(static_cast<CJNAudioClip*>(clip)->appendFx(QStringLiteral("Audio Echo")), nullptr);
        }
        // A third of the length on the timeline, taken after the curve was set because the curve
        // changes that length. The twin starts at the same point, so the same time cuts both
        // alike.
        const int64_t at = clip->getInPoint() + (clip->getOutPoint() - clip->getInPoint()) / 3;

        // The engine alone cuts the twin: its second half is what the engine makes.
        CNvProjTrack* twinEngine = EngineOf<CNvProjTrack>(twinTrack);
        // This goes past the wrapper, so the twin's wrappers still describe one clip where the
        // engine has two, until the reload below.
        ASSERT_TRUE(twinEngine->SplitClip(0, at));
        CNvProjClip* expected = twinEngine->GetClipByIndex(1);
        // The split rebuilds the track's wrappers from project XML; the twin's go the same way.
        QByteArray rebuilt;
        twinTrack->writeToXml(rebuilt);
        twinTrack->reloadFromXml(rebuilt);

        ASSERT_TRUE(track->splitClip(0, at));
        // Checks the whole split track against the engine, both halves included, before the second
        // half is looked at closely.
        vantrel::test::invariants_detail::ExpectTrackMatches(track, EngineOf<CNvProjTrack>(track),
                                                             "split track");
        CJNClip* second = track->getClipByIndex(1);
        ASSERT_NE(second, nullptr);
        CNvProjClip* got = EngineOf<CNvProjClip>(second);
        EXPECT_EQ(got->GetCurvesVariableSpeedString().toStdString(),
                  expected->GetCurvesVariableSpeedString().toStdString());
        // Equality with the twin would also hold if the engine had left the whole curve on the
        // second half; this rules that out.
        EXPECT_NE(got->GetCurvesVariableSpeedString().toStdString(), kRampCurve);
        EXPECT_EQ(got->GetInPoint(), expected->GetInPoint());
        EXPECT_EQ(got->GetOutPoint(), expected->GetOutPoint());
        EXPECT_EQ(got->GetTrimIn(), expected->GetTrimIn());
        EXPECT_EQ(got->GetTrimOut(), expected->GetTrimOut());
        EXPECT_FLOAT_EQ(second->getVolume(), 0.5f);
        EXPECT_EQ(second->getAttachment(QStringLiteral("note")), "carried");
        if (isVideo) {
            auto* v = static_cast<CJNVideoClip*>(second);
            // Exactly one effect: none would mean the effect was lost, two that it was added both
            // by the cut and by the copying of the settings.
            EXPECT_EQ(v->getFxCount(), 1);
            EXPECT_TRUE(v->isClipFreezeFrameEnabled());
            EXPECT_EQ(v->getFreezeFrameTrimPos(), 300000);
        } else {
            EXPECT_EQ(static_cast<CJNAudioClip*>(second)->getFxCount(), 1);
        }
    }
}

// When the engine has cut the clip, the answer says so even if the halves could not be wrapped.
TEST_F(SplitFreeze, ACutWithoutHalfWrappersIsNoRefusal)
{
    // A timeline of its own, so the missing wrappers don't touch the manager's main timeline.
    QSharedPointer<CJNTimeline> own = pwritetest::MakeTimeline();
    ASSERT_TRUE(own);
    CJNVideoTrack* track = own->appendVideoTrack();
    ASSERT_NE(track, nullptr);
    ASSERT_NE(track->appendClipWithTrim(video, 0, 2 * kSecond), nullptr);
    // Without the project XML service the rebuild makes no wrappers.
    JNSetProjectXmlService(nullptr);
    // The answer is kept and the service put back before anything is checked, so a failed
    // expectation can't leave the tests that follow without the service.
    const bool cut = track->splitClip(0, kSecond);
    JNSetProjectXmlService(JNRegisterProjectXml());
    EXPECT_TRUE(cut);
    // Counted in the engine, because the wrappers were not rebuilt and can't show the cut.
    EXPECT_EQ(EngineOf<CNvProjTrack>(track)->GetClipCount(), 2);
}

TEST_F(SplitFreeze, FreezeAtTheStartGoesBeforeTheClipAndTakesItsEffects)
{
    CJNVideoClip* clip = AddVideo(main, 500000, 2 * kSecond);
    ASSERT_NE(clip, nullptr);
    ASSERT_NE(clip->appendBuiltinFx(QStringLiteral("Sharpen")), nullptr);
    clip->setCropParameters(QPointF(0.5, 0.5), 2.0f);
    // Time 0 is the clip's in point, so nothing is cut: the result is two clips, not three.
    ASSERT_TRUE(main->insertFreezeFrame(0, 0));
    ExpectWrappersMatchEngine(*timeline);
    ASSERT_EQ(main->clipCount(), 2);
    CJNVideoClip* frame = Clip(0);
    EXPECT_EQ(frame->getInPoint(), 0);
    // The freeze frame lasts 4 s, so the clip behind it now starts at 4 s.
    EXPECT_EQ(frame->getOutPoint(), 4 * kSecond);
    EXPECT_EQ(frame->getTrimIn(), 500000) << "the picture at the clip's trim in";
    EXPECT_TRUE(frame->isClipFreezeFrameEnabled());
    EXPECT_EQ(frame->getFreezeFrameTrimPos(), 500000);
    EXPECT_FLOAT_EQ(frame->getVolume(), 0.0f);
    EXPECT_EQ(frame->getFxCount(), 1) << "the clip's effects, from the clip itself";
    EXPECT_EQ(frame->getCropScale(), 2.0f);
    EXPECT_EQ(Clip(1)->getInPoint(), 4 * kSecond);
    // The clip keeps its trim in: it was moved as a whole and lost no media.
    EXPECT_EQ(Clip(1)->getTrimIn(), 500000);
}

TEST_F(SplitFreeze, FreezeInTheMiddleAtSpeedTwoLeavesSpeedAndFreezeSettingsOut)
{
    // 4 s of the image, from 200000 to 4200000. At speed 2 they take 2 s on the timeline, as the
    // check on the out point confirms.
    auto* clip = qobject_cast<CJNVideoClip*>(main->appendClipWithTrim(image, 200000, 4200000));
    ASSERT_NE(clip, nullptr);
    clip->changeSpeed(2.0, false);
    ASSERT_NE(clip->appendBuiltinFx(QStringLiteral("Sharpen")), nullptr);
    clip->setVolume(0.75f);
    ASSERT_EQ(clip->getOutPoint(), 2 * kSecond);
    const int64_t time = 500000;
    // Timeline time turned into media time: at speed 2, 500000 on the timeline covers 1000000 of
    // media, and with the trim in of 200000 the frozen picture is at 1200000.
    const int64_t source = 200000 + 2 * time;

    ASSERT_TRUE(main->insertFreezeFrame(0, time));
    ExpectWrappersMatchEngine(*timeline);
    // The part before the frame, the frame, and the rest of the clip.
    ASSERT_EQ(main->clipCount(), 3);
    CJNVideoClip* first = Clip(0);
    CJNVideoClip* frame = Clip(1);
    CJNVideoClip* rest = Clip(2);
    EXPECT_EQ(first->getOutPoint(), time);
    EXPECT_EQ(frame->getInPoint(), time);
    EXPECT_EQ(frame->getOutPoint(), time + 4 * kSecond);
    EXPECT_EQ(frame->getTrimIn(), source);
    EXPECT_EQ(frame->getTrimOut(), source + 4 * kSecond);
    // The frame must not take over the clip's speed of 2, or its 4 s of media would last just 2 s
    // on the timeline.
    EXPECT_FLOAT_EQ(frame->getSpeed(), 1.0f);
    EXPECT_TRUE(frame->getCurvesSpeedString().isEmpty());
    EXPECT_TRUE(frame->isClipFreezeFrameEnabled());
    EXPECT_EQ(frame->getFreezeFrameTrimPos(), source);
    EXPECT_FLOAT_EQ(frame->getVolume(), 0.0f);
    // Effects are carried over to the frame, while the clip's volume of 0.75 is not: the frame is
    // silent.
    EXPECT_EQ(frame->getFxCount(), 1);
    EXPECT_EQ(rest->getInPoint(), time + 4 * kSecond);
    // The rest keeps the clip's own speed and volume, and the frame's freeze setting must not
    // spill over to it.
    EXPECT_FLOAT_EQ(rest->getSpeed(), 2.0f);
    EXPECT_FLOAT_EQ(rest->getVolume(), 0.75f);
    EXPECT_FALSE(rest->isClipFreezeFrameEnabled());
}

TEST_F(SplitFreeze, FreezeRefusals)
{
    ASSERT_NE(AddVideo(main, 0, kSecond), nullptr);
    CJNAudioTrack* sound = timeline->appendAudioTrack();
    // The audio clip exists and 500000 lies inside it, so its refusal below can't come from a bad
    // index or time.
    ASSERT_NE(sound->appendClipWithTrim(audio, 0, kSecond), nullptr);
    const QString before = DumpModel(*timeline);
    EXPECT_FALSE(main->insertFreezeFrame(1, 0));
    EXPECT_FALSE(main->insertFreezeFrame(-1, 0));
    EXPECT_FALSE(sound->insertFreezeFrame(0, 500000)) << "audio clips have no freeze frame";
    // One comparison after all three refusals: none of them may have changed the model.
    EXPECT_EQ(DumpModel(*timeline).toStdString(), before.toStdString());
}

// Wrappers obtained before a cut are gone after it.
TEST_F(SplitFreeze, OldWrappersAreReplaced)
{
    ASSERT_NE(AddVideo(main, 0, 2 * kSecond), nullptr);
    // A QPointer turns null when its object is destroyed, so the check shows that the old wrapper
    // is really gone. Code that holds a clip wrapper has to fetch it again after a split or a
    // freeze.
    QPointer<CJNClip> old(main->getClipByIndex(0));
    ASSERT_TRUE(main->splitClip(0, kSecond));
    EXPECT_TRUE(old.isNull());
    old = main->getClipByIndex(1);
    // The second half covers 1 s to 2 s, so 1500000 falls inside it and the freeze has to cut it.
    // The wrapper fetched after the split must be gone as well.
    ASSERT_TRUE(main->insertFreezeFrame(1, 1500000));
    EXPECT_TRUE(old.isNull());
}

} // namespace
