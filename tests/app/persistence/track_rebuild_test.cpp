// Track rebuilds and clip moves through the real project XML writer and reader: after inserting,
// moving or removing clips every clip and transition wrapper is new, bound to the same engine
// objects, with the wrapper-only data (clip type, crop, effect wrappers) carried over, and nothing
// added to the engine twice. Also what a project save does to asset-preview items.

#include "tests/app/model/model_invariants.h"
#include "tests/app/persistence/project_xml_test_support.h"

#include "app/model/jn_filter.h"
#include "app/model/jn_transition.h"
#include "engine/project/nv_proj_clip_filter.h"
#include "engine/project/nv_proj_transition.h"

#include <QPointer>
#include <QWeakPointer>

using namespace vantrel::test::projectxml;
using vantrel::test::DumpModel;
using vantrel::test::ExpectWrappersMatchEngine;

namespace {

// The fixture builds a fresh timeline for each test. Populate gives the main track values that
// differ from clip to clip, so data carried to the wrong clip after a rebuild shows up in the
// checks. The tests then edit the track and look clips up again by index, because wrapper pointers
// taken before an edit no longer hold.
class TrackRebuild : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        // Runs once, ahead of the first SetUp, which already needs the environment to make a
        // timeline. The XML service is registered here too, since rebuilds go through its writer
        // and reader.
        RegisterManagerEnvironment();
        JNRegisterProjectXml();
    }
    void SetUp() override
    {
        video = VideoFile();
        audio = AudioFile();
        // A fatal failure in SetUp makes gtest skip the test body, so the tests can use the media
        // paths, timeline and track without checking them.
        ASSERT_FALSE(video.isEmpty() || audio.isEmpty());
        timeline = MakeTimeline();
        ASSERT_TRUE(timeline);
        // Track 0 stands for the background track; the clips go on the main track 1.
        ASSERT_NE(timeline->appendVideoTrack(), nullptr);
        track = timeline->appendVideoTrack();
        ASSERT_NE(track, nullptr);
    }
    void TearDown() override { timeline.reset(); }

    // Three 1 s clips with wrapper-only data, effects and a transition at cut 1.
    void Populate()
    {
        for (int i = 0; i < 3; ++i) {
            // Each clip is 1 s long but trimmed 0.1 s later than the one before: clip 2 plays
            // 200000 to 1200000 of the source.
            auto* clip = qobject_cast<CJNVideoClip*>(
                track->appendClipWithTrim(video, i * 100000, i * 100000 + 1000000));
            ASSERT_NE(clip, nullptr);
            // Only clip 2 gets type 4. Its crop is (2, -2) at scale 3 and its volume 0.75, the
            // numbers the tests look for once its index has changed.
            clip->setClipType(i == 2 ? 4 : 0);
            clip->setCropParameters(QPointF(i, -i), 1.0f + i);
            clip->setVolume(0.25f * (i + 1));
        }
        auto* first = static_cast<CJNVideoClip*>(track->getClipByIndex(0));
        ASSERT_NE(first->appendBuiltinFx(QStringLiteral("Sharpen")), nullptr);
        // Raw effects are counted apart from the others, so this clip has one of each and
        // getFxCount stays 1.
        ASSERT_NE(first->appendRawBuiltinFx(QStringLiteral("Mosaic")), nullptr);
        CJNVideoTransition* fade = track->setBuiltinTransition(1, QStringLiteral("Fade"));
        ASSERT_NE(fade, nullptr);
        fade->setDuration(400000, 1);
    }

    QString video;
    QString audio;
    QSharedPointer<CJNTimeline> timeline;
    // A plain pointer into timeline, not to be used once TearDown has reset it.
    CJNVideoTrack* track = nullptr;
};

TEST_F(TrackRebuild, InsertReplacesEveryWrapperAndKeepsWrapperData)
{
    Populate();
    auto* first = static_cast<CJNVideoClip*>(track->getClipByIndex(0));
    // QPointer turns null when its object is destroyed, so these three show whether the old
    // wrappers are really gone. The plain pointer first dangles after the insert and is not used
    // again.
    QPointer<CJNVideoClip> oldFirst(first);
    QPointer<CJNVideoClipFilter> oldFx(first->getFxByIndex(0));
    QPointer<CJNTransition> oldFade(track->getTransitionByIndex(1));
    // Engine objects are noted before the insert and compared by address afterwards: the wrappers
    // change, the objects under them must not.
    CNvProjClip* engineFirst = EngineOf<CNvProjClip>(first);
    CNvProjVideoFx* engineFx = EngineOf<CNvProjVideoFx>(first->getFxByIndex(0));

    CJNClip* inserted = track->insertClip(video, 1);
    ASSERT_NE(inserted, nullptr);
    EXPECT_TRUE(oldFirst.isNull());
    EXPECT_TRUE(oldFx.isNull());
    EXPECT_TRUE(oldFade.isNull());
    ExpectWrappersMatchEngine(*timeline);

    ASSERT_EQ(track->clipCount(), 4);
    // The returned pointer must be the wrapper that is on the track after the rebuild, not one the
    // rebuild has replaced.
    EXPECT_EQ(track->getClipByIndex(1), inserted);
    auto* rebuilt = static_cast<CJNVideoClip*>(track->getClipByIndex(0));
    EXPECT_EQ(EngineOf<CNvProjClip>(rebuilt), engineFirst);
    EXPECT_EQ(rebuilt->getCropScale(), 1.0f);
    ASSERT_EQ(rebuilt->getFxCount(), 1) << "no effect added to the engine twice";
    EXPECT_EQ(rebuilt->getRawFxCount(), 1);
    EXPECT_EQ(EngineOf<CNvProjVideoFx>(rebuilt->getFxByIndex(0)), engineFx) << "rebound, not re-created";
    // Old clip 2 is now at index 3, behind the inserted clip.
    auto* last = static_cast<CJNVideoClip*>(track->getClipByIndex(3));
    EXPECT_EQ(last->getClipType(), 4);
    EXPECT_EQ(last->getCropTranslation(), QPointF(2, -2));
    EXPECT_FLOAT_EQ(last->getVolume(), 0.75f);
    // A transition has the index of the clip on its left. The fade sat between old clips 1 and 2,
    // which are now 2 and 3, so it is found at 2 and cut 1 is empty.
    CJNTransition* fade = track->getTransitionByIndex(2);
    ASSERT_NE(fade, nullptr) << "the transition followed its clips to cut 2";
    EXPECT_EQ(fade->getDuration(), 400000);
    EXPECT_EQ(fade->getMatchMode(), 1);
    EXPECT_EQ(track->getTransitionByIndex(1), nullptr);
}

TEST_F(TrackRebuild, MovingAClipAndBackRestoresTheWholeModel)
{
    Populate();
    const QString before = DumpModel(*timeline);
    // Clips A B C become B C A and then A B C again. The fade between B and C goes to cut 0 and
    // back to cut 1.
    ASSERT_TRUE(track->moveClip(0, 2));
    ExpectWrappersMatchEngine(*timeline);
    ASSERT_TRUE(track->moveClip(2, 0));
    ExpectWrappersMatchEngine(*timeline);
    EXPECT_EQ(DumpModel(*timeline).toStdString(), before.toStdString());
}

TEST_F(TrackRebuild, RemoveAndAudioTracksRebuildToo)
{
    Populate();
    ASSERT_TRUE(track->removeClip(0, false));
    ExpectWrappersMatchEngine(*timeline);
    // With clip 0 gone, the clip of type 4 moves from index 2 to 1 and the fade from cut 1 to 0.
    EXPECT_EQ(static_cast<CJNVideoClip*>(track->getClipByIndex(1))->getClipType(), 4);
    ASSERT_NE(track->getTransitionByIndex(0), nullptr);

    CJNAudioTrack* audioTrack = timeline->appendAudioTrack();
    for (int i = 0; i < 3; ++i)
        ASSERT_NE(audioTrack->appendClipWithTrim(audio, 0, 1000000), nullptr);
    auto* a0 = static_cast<CJNAudioClip*>(audioTrack->getClipByIndex(0));
    ASSERT_NE(a0->appendFx(QStringLiteral("Audio Echo")), nullptr);
    ASSERT_NE(audioTrack->setBuiltinTransition(0, QStringLiteral("Audio Fading")), nullptr);
    // A half-second clip goes in front, so the clip with the echo and the transition after it both
    // move from index 0 to 1.
    ASSERT_NE(audioTrack->insertClipWithTrim(audio, 0, 500000, 0), nullptr);
    ExpectWrappersMatchEngine(*timeline);
    auto* moved = static_cast<CJNAudioClip*>(audioTrack->getClipByIndex(1));
    ASSERT_EQ(moved->getFxCount(), 1);
    EXPECT_NE(moved->getFxByIndex(0), nullptr);
    EXPECT_NE(audioTrack->getTransitionByIndex(1), nullptr);
}

TEST_F(TrackRebuild, MovesBetweenTracksCarryEffectsAndSettings)
{
    Populate();
    CJNVideoTrack* target = timeline->appendVideoTrack();
    auto* first = static_cast<CJNVideoClip*>(track->getClipByIndex(0));
    first->changeSpeed(2.0, false);
    // The target track is empty and the clip lands at 5 s. The gap before it does not count as a
    // clip, so clipCount is 1.
    ASSERT_TRUE(timeline->moveClipToTrackAtTime(track, 0, target, 5000000, true, true, true));
    ExpectWrappersMatchEngine(*timeline);
    ASSERT_EQ(target->clipCount(), 1);
    auto* moved = static_cast<CJNVideoClip*>(target->getClipByIndex(0));
    EXPECT_EQ(moved->getInPoint(), 5000000);
    EXPECT_FLOAT_EQ(moved->getSpeed(), 2.0f);
    EXPECT_FLOAT_EQ(moved->getVolume(), 0.25f);
    EXPECT_EQ(moved->getFxCount(), 1);
    EXPECT_EQ(moved->getRawFxCount(), 1);
    EXPECT_EQ(moved->getCropTranslation(), QPointF(0, 0));
    EXPECT_EQ(track->clipCount(), 2);

    // Moving the only clip away removes the target track, leaving the background and main tracks.
    // The pointer target must not be used after this.
    ASSERT_TRUE(timeline->moveClipToTrack(target, 0, track, 0, false));
    ExpectWrappersMatchEngine(*timeline);
    EXPECT_EQ(timeline->videoTrackCount(), 2) << "the emptied track went";
    auto* back = static_cast<CJNVideoClip*>(track->getClipByIndex(0));
    EXPECT_EQ(back->getFxCount(), 1) << "effects copied, not doubled";
    EXPECT_FLOAT_EQ(back->getSpeed(), 2.0f);
}

TEST_F(TrackRebuild, SavingLeavesOutPreviewItemsAndKeepsTheUsersTransition)
{
    Populate();
    CJNTimelineFilter* kept = timeline->addBuiltinTimelineVideoFx(0, 1000000, QStringLiteral("Sharpen"));
    CJNTimelineFilter* previewed = timeline->addBuiltinTimelineVideoFx(0, 1000000, QStringLiteral("Mosaic"));
    ASSERT_TRUE(kept && previewed);
    // Both filters cover the same second and differ only in name and this flag, so the defName in
    // the XML tells which one was saved.
    previewed->isPreview = true;
    // The user's own transition at the main track's first cut.
    ASSERT_NE(track->setBuiltinTransition(0, QStringLiteral("Fade")), nullptr);
    // 300000 differs from the 400000 of the fade at cut 1, so the two transitions cannot be
    // mistaken for each other although both are named Fade.
    track->getTransitionByIndex(0)->setDuration(300000, 0);
    timeline->setPreviewMode(true);

    const QByteArray xml = JNProjectXmlService()->serializeProject(timeline, 0, {}, {});
    ASSERT_FALSE(xml.isEmpty());
    const QVector<SElement> filters = Named(Elements(xml), QStringLiteral("timelineVideoFx"));
    ASSERT_EQ(filters.size(), 1);
    EXPECT_EQ(filters[0].value("defName"), "Sharpen");
    ASSERT_NE(track->getTransitionByIndex(0), nullptr) << "a save must not replace the user's transition";
    EXPECT_EQ(track->getTransitionByIndex(0)->getName(), "Fade");
    EXPECT_EQ(track->getTransitionByIndex(0)->getDuration(), 300000);
    // Saving must also leave the live timeline's wrappers and engine objects in step, not just
    // write the right XML.
    ExpectWrappersMatchEngine(*timeline);
}

} // namespace
