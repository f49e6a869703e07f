// The timeline wrapper: tracks, size, duration, timeline filters, the asset-preview clean-up and
// moving clips between tracks, attached and detached.

#include "tests/app/model/model_invariants.h"
#include "tests/app/model/model_test_fixture.h"
#include "tests/support/capture_stderr.h"

#include "app/model/jn_material_path.h"
#include "app/model/jn_filter.h"
#include "engine/foundation/nv_com_ptr.h"
#include "engine/project/nv_app_fx_instance.h"
#include "engine/project/nv_proj_app_fx.h"

using namespace vantrel::test;

namespace {

QSharedPointer<CJNTimeline> DetachedTimeline()
{
    return QSharedPointer<CJNTimeline>(new CJNTimeline(SNvVideoResolution{1280, 720, 1, 1, 1, 1, 0},
                                                       SNvRational{25, 1}, SNvAudioResolution{48000, 1, 2},
                                                       0));
}

} // namespace

TEST_F(ModelTest, MainLayoutHasEndlessBackgroundAndDurationZero)
{
    EXPECT_EQ(timeline->videoTrackCount(), 2);
    EXPECT_EQ(timeline->getVideoTrackByIndex(0)->clipCount(), 1);
    EXPECT_GT(timeline->getVideoTrackByIndex(0)->getDuration(), int64_t(1) << 60);
    EXPECT_EQ(timeline->getDuration(), 0);
    ExpectWrappersMatchEngine(*timeline);
}

TEST(TimelineWrapperDetached, RefusesQuietlyAndAnswersFromCache)
{
    QSharedPointer<CJNTimeline> t = DetachedTimeline();
    CapturedStderr captured;
    EXPECT_EQ(t->appendVideoTrack(), nullptr);
    EXPECT_EQ(t->appendAudioTrack(), nullptr);
    EXPECT_EQ(t->insertVideoTrack(0), nullptr);
    EXPECT_EQ(t->insertAudioTrack(0), nullptr);
    EXPECT_FALSE(t->changeVideoSize(640, 480, 0));
    const QByteArray log = captured.Take();
    for (const char* line :
         {"appendVideoTrack::engine timeline is null", "appendAudioTrack::engine timeline is null",
          "insertAudioTrack::engine timeline is null", "changeVideoSize::engine timeline is null"})
        EXPECT_TRUE(log.contains(line)) << line;
    EXPECT_FALSE(log.contains("insertVideoTrack")) << "inserting a video track refuses without a line";

    EXPECT_FALSE(t->removeVideoTrack(0));
    EXPECT_FALSE(t->removeAudioTrack(0));
    EXPECT_EQ(t->videoTrackCount(), 0);
    EXPECT_EQ(t->audioTrackCount(), 0);
    EXPECT_EQ(t->getDuration(), 0);
    EXPECT_EQ(t->getVideoResolution().width, 1280) << "a refused size change keeps the cached size";
    EXPECT_EQ(t->addBuiltinTimelineVideoFx(0, 1000000, "Sharpen"), nullptr);
    EXPECT_EQ(t->addPackagedTimelineVideoFx(0, 1000000, "ABC"), nullptr);
    EXPECT_EQ(t->firstTimelineFilter(), nullptr);
    EXPECT_EQ(t->removeTimelineFilter(nullptr), nullptr);
    CNvProjTimeline* out = reinterpret_cast<CNvProjTimeline*>(0x1);
    t->getEngineObject(&out);
    EXPECT_EQ(out, reinterpret_cast<CNvProjTimeline*>(0x1))
        << "a detached wrapper leaves the out pointer alone";
    EXPECT_FALSE(t->moveClipToTrack(nullptr, 0, nullptr, 0, false));
    EXPECT_FALSE(t->moveClipToTrackAtTime(nullptr, 0, nullptr, 0, false, true, true));
    EXPECT_FALSE(t->moveCaptionToTrack(nullptr, nullptr, nullptr, 0));
    EXPECT_FALSE(t->moveCompoundCaptionToTrack(nullptr, nullptr, nullptr, 0));
    EXPECT_FALSE(t->moveStickerToTrack(nullptr, nullptr, nullptr, 0));
    t->clearPreviewItems();
    t->setPreviewMode(true);
    EXPECT_TRUE(t->isPreviewMode());
}

TEST_F(ModelTest, TrackListsFollowTheEngine)
{
    CJNVideoTrack* appended = timeline->appendVideoTrack();
    ASSERT_NE(appended, nullptr);
    EXPECT_EQ(appended->getIndex(), 2);
    CJNVideoTrack* inserted = timeline->insertVideoTrack(1);
    ASSERT_NE(inserted, nullptr);
    EXPECT_EQ(timeline->getVideoTrackByIndex(1), inserted);
    EXPECT_EQ(timeline->getVideoTrackByIndex(3), appended);
    EXPECT_EQ(timeline->getVideoTrackByIndex(4), nullptr) << "index equal to the count";
    CJNAudioTrack* a0 = timeline->appendAudioTrack();
    CJNAudioTrack* a1 = timeline->insertAudioTrack(0);
    ASSERT_TRUE(a0 && a1);
    EXPECT_EQ(timeline->getAudioTrackByIndex(0), a1);
    EXPECT_EQ(timeline->audioTrackCount(), 2);
    ExpectWrappersMatchEngine(*timeline);

    QPointer<CJNVideoTrack> gone(inserted);
    EXPECT_TRUE(timeline->removeVideoTrack(1));
    EXPECT_TRUE(gone.isNull()) << "the timeline owned the only reference";
    EXPECT_EQ(timeline->getVideoTrackByIndex(2), appended);
    EXPECT_FALSE(timeline->removeVideoTrack(9));
    EXPECT_FALSE(timeline->removeAudioTrack(2));
    EXPECT_TRUE(timeline->removeAudioTrack(0));
    EXPECT_EQ(timeline->getAudioTrackByIndex(0), a0);
    ExpectWrappersMatchEngine(*timeline);
}

TEST_F(ModelTest, ChangeVideoSizeRoundsUpAndCachesWhatTheEngineTook)
{
    struct
    {
        int32_t width, height;
        bool ok;
        int32_t cachedWidth, cachedHeight;
    } cases[] = {
        {1281, 721, true, 1284, 722},
        {640, 480, true, 640, 480},
        {0, 480, false, 640, 480},
        {-8, 480, false, 640, 480},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(timeline->changeVideoSize(c.width, c.height, 0), c.ok) << c.width << "x" << c.height;
        EXPECT_EQ(timeline->getVideoResolution().width, c.cachedWidth);
        EXPECT_EQ(timeline->getVideoResolution().height, c.cachedHeight);
        CNvProjTimeline* engine = EngineOf<CNvProjTimeline>(timeline.data());
        EXPECT_EQ(engine->GetVideoResolution().width, c.cachedWidth);
        EXPECT_EQ(engine->GetVideoResolution().height, c.cachedHeight);
    }
}

TEST_F(ModelTest, DurationIsTheLatestOfTracksAndTimelineEffects)
{
    // Video track 1 ends at 10 s, an audio track at 12 s, a timeline effect at 15 s.
    AppendVideoClips(Main(), 2, 0, 4000000);
    AppendVideoClips(Main(), 1, 0, 2000000);
    CJNAudioTrack* audio = timeline->appendAudioTrack();
    for (int i = 0; i < 3; ++i)
        ASSERT_NE(audio->appendClip(audioPath), nullptr);
    EXPECT_EQ(Main()->getDuration(), 10000000);
    EXPECT_EQ(timeline->getDuration(), 12000000);
    ASSERT_NE(timeline->addBuiltinTimelineVideoFx(1000000, 14000000, "Sharpen"), nullptr);
    EXPECT_EQ(timeline->getDuration(), 15000000);
    ExpectWrappersMatchEngine(*timeline);
}

TEST_F(ModelTest, TimelineFiltersWalkAndRemoveInOrder)
{
    AppendVideoClips(Main(), 3);
    CJNTimelineFilter* first = timeline->addBuiltinTimelineVideoFx(0, 1000000, "Sharpen");
    CJNTimelineFilter* second = timeline->addBuiltinTimelineVideoFx(1000000, 1000000, "Mosaic");
    CJNTimelineFilter* third = timeline->addBuiltinTimelineVideoFx(2000000, 1000000, "Gaussian Blur");
    ASSERT_TRUE(first && second && third);
    EXPECT_EQ(timeline->addBuiltinTimelineVideoFx(0, 1000000, "No Such Effect"), nullptr);
    EXPECT_EQ(timeline->addPackagedTimelineVideoFx(0, 1000000, "NOT-INSTALLED"), nullptr);
    EXPECT_EQ(timeline->firstTimelineFilter(), first);
    EXPECT_EQ(timeline->nextTimelineFilter(first), second);
    EXPECT_EQ(timeline->nextTimelineFilter(third), nullptr);
    QVector<CJNTimelineFilter*> all{nullptr};
    timeline->getTimelineFilters(all);
    EXPECT_EQ(all, (QVector<CJNTimelineFilter*>{first, second, third}));
    EXPECT_EQ(timeline->removeTimelineFilter(second), third) << "removing the middle one returns the third";
    EXPECT_EQ(timeline->nextTimelineFilter(first), third);
    EXPECT_EQ(timeline->removeTimelineFilter(third), nullptr);
    ExpectWrappersMatchEngine(*timeline);
}

// ---- Asset preview clean-up ----

TEST_F(ModelTest, PreviewCleanUpRemovesMarkedTrackAndFilters)
{
    AppendVideoClips(Main(), 2);
    CJNTimelineFilter* kept = timeline->addBuiltinTimelineVideoFx(0, 1000000, "Sharpen");
    CJNTimelineFilter* previewA = timeline->addBuiltinTimelineVideoFx(0, 1000000, "Mosaic");
    CJNTimelineFilter* previewB = timeline->addBuiltinTimelineVideoFx(500000, 1000000, "Gaussian Blur");
    previewA->isPreview = true;
    previewB->isPreview = true;
    CJNVideoTrack* previewTrack = timeline->appendVideoTrack();
    previewTrack->setPreview(true);
    timeline->setPreviewMode(true);
    timeline->setPreviewEnd(2000000);
    timeline->setPreviewStart(0);

    timeline->setPreviewMode(false);
    EXPECT_EQ(timeline->videoTrackCount(), 2);
    QVector<CJNTimelineFilter*> filters;
    timeline->getTimelineFilters(filters);
    EXPECT_EQ(filters, QVector<CJNTimelineFilter*>{kept});
    EXPECT_EQ(timeline->getPreviewStart(), -1);
    EXPECT_EQ(timeline->getPreviewEnd(), 2000000);
    ExpectWrappersMatchEngine(*timeline);
}

TEST_F(ModelTest, SnapshotCleanUpKeepsTheUsersOwnFirstTransition)
{
    AppendVideoClips(Main(), 3);
    CJNVideoTransition* own = Main()->setBuiltinTransition(0, "Fade");
    ASSERT_NE(own, nullptr);
    own->setDuration(700000, 0);
    const QString before = DumpModel(*timeline);

    // What every save and undo snapshot does first; no preview happened.
    timeline->clearPreviewItems();
    timeline->setPreviewMode(false);

    CJNTransition* after = Main()->getTransitionByIndex(0);
    ASSERT_NE(after, nullptr) << "the user's transition at cut 0 was replaced";
    EXPECT_EQ(after->getName(), "Fade");
    EXPECT_EQ(after->getDuration(), 700000);
    EXPECT_EQ(after->getMatchMode(), 0);
    EXPECT_EQ(DumpModel(*timeline), before);
    ExpectWrappersMatchEngine(*timeline);
}

TEST_F(ModelTest, TransitionPreviewCleanUpRestoresTheFormerTransition)
{
    struct
    {
        const char* own; // null: no transition before the preview
        int64_t duration;
        int32_t matchMode;
    } cases[] = {{"Fade", 700000, 0}, {"Fade", 1500000, 1}, {"Mosaic", 400000, 0}, {nullptr, 0, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.own ? c.own : "none");
        timeline = NewTimeline();
        ASSERT_TRUE(timeline);
        AppendVideoClips(Main(), 3);
        if (c.own)
            Main()->setBuiltinTransition(0, c.own)->setDuration(c.duration, c.matchMode);
        const QString before = DumpModel(*timeline);

        timeline->beginTransitionPreview();
        EXPECT_EQ(timeline->getSavedTransitionId(), c.own ? QString(c.own) : QString());
        CJNVideoTransition* previewed = Main()->setBuiltinTransition(0, "Sharpen");
        ASSERT_NE(previewed, nullptr);
        previewed->setDuration(2500000, 1);
        timeline->setPreviewMode(true);
        // A second material tried before the preview ends keeps the first record.
        timeline->beginTransitionPreview();
        Main()->setBuiltinTransition(0, "Gaussian Blur");

        timeline->setPreviewMode(false);
        CJNTransition* restored = Main()->getTransitionByIndex(0);
        if (!c.own) {
            EXPECT_EQ(restored, nullptr);
        } else {
            ASSERT_NE(restored, nullptr);
            EXPECT_EQ(restored->getName(), c.own);
            EXPECT_EQ(restored->getDuration(), c.duration);
            EXPECT_EQ(restored->getMatchMode(), c.matchMode);
        }
        EXPECT_TRUE(timeline->getSavedTransitionId().isEmpty());
        EXPECT_EQ(DumpModel(*timeline), before);
        ExpectWrappersMatchEngine(*timeline);
        // Done: a later snapshot leaves cut 0 alone.
        Main()->setBuiltinTransition(0, "Fade");
        timeline->clearPreviewItems();
        EXPECT_NE(Main()->getTransitionByIndex(0), nullptr);
    }
}

TEST_F(ModelTest, SavedIdAloneStillEndsATransitionPreview)
{
    AppendVideoClips(Main(), 3);
    timeline->setSavedTransitionId(QString());
    ASSERT_NE(Main()->setBuiltinTransition(0, "Fade"), nullptr);
    timeline->clearPreviewItems();
    EXPECT_EQ(Main()->getTransitionByIndex(0), nullptr)
        << "an empty saved id removes the previewed transition";
    ExpectWrappersMatchEngine(*timeline);
}

// A built-in material's path takes the package road: the packaged operations make the engine's
// built-in effect or transition of that name.
TEST_F(ModelTest, BuiltinMaterialPathsMakeBuiltinEffects)
{
    AppendVideoClips(Main(), 2);
    const QString sage = JNBuiltinMaterialPath("Sage");
    EXPECT_TRUE(JNIsBuiltinMaterial(sage));
    EXPECT_EQ(JNBuiltinMaterialName(sage), "Sage");
    EXPECT_FALSE(JNIsBuiltinMaterial("builtin:"));
    EXPECT_FALSE(JNIsBuiltinMaterial("/home/u/builtin:Sage.zip"));

    auto* clip = qobject_cast<CJNVideoClip*>(Main()->getClipByIndex(0));
    ASSERT_NE(clip, nullptr);
    CJNVideoClipFilter* fx = clip->appendPackagedFx(sage);
    ASSERT_NE(fx, nullptr);
    EXPECT_EQ(fx->getName(), "Sage");
    CJNTimelineFilter* onTimeline =
        timeline->addPackagedTimelineVideoFx(0, 1000000, JNBuiltinMaterialPath("Gaussian Blur"));
    ASSERT_NE(onTimeline, nullptr);
    EXPECT_EQ(onTimeline->getName(), "Gaussian Blur");
    EXPECT_EQ(onTimeline->getEffectKind(), 0) << "a built-in timeline effect";
    CJNVideoTransition* transition = Main()->setPackagedTransition(0, JNBuiltinMaterialPath("Fade"));
    ASSERT_NE(transition, nullptr);
    EXPECT_EQ(transition->getName(), "Fade");
    EXPECT_EQ(Main()->setPackagedTransition(0, JNBuiltinMaterialPath("No Such Transition")), nullptr);

    // A built-in path with settings makes the effect with them, each read as its parameter's type.
    const QString keyer = JNBuiltinMaterialPath(
        "Master Keyer", {{"Key Color", "#00FF00"}, {"Aperture", "45.5"}, {"Spill Removal", "true"},
                         {"Keyer Mode", "Hsv Mode"}});
    EXPECT_EQ(JNBuiltinMaterialName(keyer), "Master Keyer");
    CJNVideoClipFilter* keyed = clip->appendPackagedFx(keyer);
    ASSERT_NE(keyed, nullptr);
    EXPECT_EQ(keyed->getName(), "Master Keyer");
    float colour[4] = {};
    keyed->getColorParam("Key Color", colour);
    EXPECT_EQ(std::vector<float>(colour, colour + 4), (std::vector<float>{0, 1, 0, 1}));
    EXPECT_DOUBLE_EQ(keyed->getFloatParam("Aperture"), 45.5);
    CNvProjAppFx* keyedFx = nullptr;
    keyed->getEngineObject(&keyedFx);
    const CNvComPtr<CNvProjAppFx> keyedHeld = CNvComPtr<CNvProjAppFx>::Adopt(keyedFx);
    ASSERT_TRUE(keyedFx && keyedFx->GetInstance());
    EXPECT_TRUE(keyedFx->GetInstance()->GetParamBool("Spill Removal"));
    EXPECT_EQ(keyed->getIntParam("Keyer Mode"), 1);
    CJNTimelineFilter* twisted =
        timeline->addPackagedTimelineVideoFx(0, 1000000, JNBuiltinMaterialPath("Vortex", {{"Angle", "180"}}));
    ASSERT_NE(twisted, nullptr);
    EXPECT_EQ(twisted->getName(), "Vortex");
    EXPECT_DOUBLE_EQ(twisted->getFloatParam("Angle"), 180);
    // Settings the effect cannot take are refused, each on its own; the others are kept.
    CJNVideoClipFilter* vortex = clip->appendPackagedFx(JNBuiltinMaterialPath("Vortex"));
    ASSERT_NE(vortex, nullptr);
    EXPECT_FALSE(vortex->setParamsFromText({{"No Such Setting", "1"}, {"Angle", "a lot"}, {"Radius", "0.25"}}));
    EXPECT_DOUBLE_EQ(vortex->getFloatParam("Angle"), 0);
    EXPECT_DOUBLE_EQ(vortex->getFloatParam("Radius"), 0.25);
    EXPECT_FALSE(keyed->setParamsFromText({{"Key Color", "green"}, {"Spill Removal", "yes"}}));
    ExpectWrappersMatchEngine(*timeline);

    // One second, shortened to half the shorter clip.
    EXPECT_EQ(JNDefaultTransitionLength(5000000, 3000000), 1000000);
    EXPECT_EQ(JNDefaultTransitionLength(5000000, 1200000), 600000);
    EXPECT_EQ(JNDefaultTransitionLength(0, 1200000), 0);
    // A length asked for (a dropped tile's) is kept when it fits, shortened like the default otherwise.
    EXPECT_EQ(JNFittedTransitionLength(1000000, 5000000, 3000000), 1000000);
    EXPECT_EQ(JNFittedTransitionLength(2000000, 5000000, 3000000), 1500000);
    EXPECT_EQ(JNFittedTransitionLength(0, 5000000, 3000000), 1000000) << "no length asked: a second";
}

// A transition the user puts on the first cut while a transition preview runs stays when the
// preview ends (the preview used to put back what it found there, wiping the user's choice); one
// put on another cut never touched the preview's record.
TEST_F(ModelTest, AUserTransitionPlacedDuringAPreviewOutlivesIt)
{
    AppendVideoClips(Main(), 3);
    timeline->beginTransitionPreview();
    ASSERT_NE(Main()->setBuiltinTransition(0, "Sharpen"), nullptr);
    timeline->setPreviewMode(true);
    // The user's own, through the package road a built-in material takes.
    CJNVideoTransition* own = Main()->setPackagedTransition(0, JNBuiltinMaterialPath("Fade"));
    ASSERT_NE(own, nullptr);
    own->setDuration(900000, 1);
    timeline->keepUserTransitionAt(0);
    timeline->setPreviewMode(false);
    CJNTransition* after = Main()->getTransitionByIndex(0);
    ASSERT_NE(after, nullptr) << "the preview's end wiped the user's transition";
    EXPECT_EQ(after->getName(), "Fade");
    EXPECT_EQ(after->getDuration(), 900000);
    ExpectWrappersMatchEngine(*timeline);

    timeline->beginTransitionPreview();
    ASSERT_NE(Main()->setBuiltinTransition(0, "Sharpen"), nullptr);
    timeline->setPreviewMode(true);
    ASSERT_NE(Main()->setPackagedTransition(1, JNBuiltinMaterialPath("Fade")), nullptr);
    timeline->keepUserTransitionAt(1);
    timeline->setPreviewMode(false);
    ASSERT_NE(Main()->getTransitionByIndex(0), nullptr);
    EXPECT_EQ(Main()->getTransitionByIndex(0)->getName(), "Fade") << "the first cut's own came back";
    ASSERT_NE(Main()->getTransitionByIndex(1), nullptr);
}

// ---- Moving clips between tracks ----

TEST_F(ModelTest, MoveClipToTrackCopiesAndRemovesEmptiedTrack)
{
    CJNVideoTrack* upper = timeline->appendVideoTrack();
    AppendVideoClips(upper, 1, 0, 2000000);
    upper->getClipByIndex(0)->setVolume(0.5f);
    AppendVideoClips(Main(), 2);

    ASSERT_TRUE(timeline->moveClipToTrack(upper, 0, Main(), 1, false));
    EXPECT_EQ(timeline->videoTrackCount(), 2) << "the emptied upper track goes";
    ASSERT_EQ(Main()->clipCount(), 3);
    CJNClip* moved = Main()->getClipByIndex(1);
    EXPECT_EQ(moved->getTrimOut() - moved->getTrimIn(), 2000000);
    EXPECT_FLOAT_EQ(moved->getVolume(), 0.5f) << "properties travel through the project XML";
    EXPECT_EQ(Main()->getClipByIndex(2)->getInPoint(), 3000000);
    ExpectWrappersMatchEngine(*timeline);

    // The main track keeps existing when its only clip leaves.
    QSharedPointer<CJNTimeline> other = NewTimeline();
    timeline = other;
    CJNVideoTrack* second = timeline->appendVideoTrack();
    AppendVideoClips(Main(), 1);
    ASSERT_TRUE(timeline->moveClipToTrack(Main(), 0, second, 0, false));
    EXPECT_EQ(timeline->videoTrackCount(), 3);
    EXPECT_EQ(Main()->clipCount(), 0);
    EXPECT_EQ(second->clipCount(), 1);
    ExpectWrappersMatchEngine(*timeline);
}

TEST_F(ModelTest, MoveClipToTrackRefusals)
{
    CJNVideoTrack* upper = timeline->appendVideoTrack();
    AppendVideoClips(Main(), 1);
    const QString before = DumpModel(*timeline);
    EXPECT_FALSE(timeline->moveClipToTrack(Main(), 0, Main(), 0, false)) << "same track";
    EXPECT_FALSE(timeline->moveClipToTrack(Main(), 1, upper, 0, false)) << "index = count";
    EXPECT_FALSE(timeline->moveClipToTrack(nullptr, 0, upper, 0, false));
    EXPECT_FALSE(timeline->moveClipToTrack(Main(), 0, nullptr, 0, false));
    EXPECT_EQ(DumpModel(*timeline), before);
}

TEST_F(ModelTest, MoveClipToTrackAtTimeWithinOneTrackRemovesTheSourceClip)
{
    CJNVideoTrack* upper = timeline->appendVideoTrack();
    ASSERT_NE(upper->addClip(videoPath, 0, 0, 1000000), nullptr);
    CJNClip* source = upper->addClip(videoPath, 2000000, 1000000, 2000000);
    ASSERT_NE(source, nullptr);
    source->setVolume(0.25f);
    // The new clip lands at [1 s, 2 s), before the source: the source's index moves from 1 to 2.
    ASSERT_TRUE(timeline->moveClipToTrackAtTime(upper, 1, upper, 1000000, true, true, true));
    ASSERT_EQ(upper->clipCount(), 2);
    EXPECT_EQ(upper->getClipByIndex(0)->getInPoint(), 0);
    CJNClip* moved = upper->getClipByIndex(1);
    EXPECT_EQ(moved->getInPoint(), 1000000);
    EXPECT_EQ(moved->getTrimIn(), 1000000);
    EXPECT_FLOAT_EQ(moved->getVolume(), 0.25f);
    EXPECT_EQ(upper->getClipByTime(2500000), nullptr) << "the source clip at 2 s is gone";
    ExpectWrappersMatchEngine(*timeline);
}

TEST_F(ModelTest, MoveClipToTrackAtTimeAcrossTracksAndEmptiedTracks)
{
    struct
    {
        bool audio;
        bool removeEmptied;
        int64_t tracksAfter;
    } cases[] = {{false, true, 2}, {false, false, 3}, {true, true, 1}, {true, false, 2}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "audio " << c.audio << " removeEmptied " << c.removeEmptied);
        timeline = NewTimeline();
        CJNTrack* source = nullptr;
        CJNTrack* target = nullptr;
        if (c.audio) {
            target = timeline->appendAudioTrack();
            source = timeline->appendAudioTrack();
            ASSERT_NE(source->appendClip(audioPath), nullptr);
        } else {
            source = timeline->appendVideoTrack();
            target = Main();
            AppendVideoClips(source, 1);
        }
        ASSERT_TRUE(
            timeline->moveClipToTrackAtTime(source, 0, target, 5000000, false, !c.audio, c.removeEmptied));
        EXPECT_EQ(c.audio ? timeline->audioTrackCount() : timeline->videoTrackCount(), c.tracksAfter);
        EXPECT_EQ(target->clipCount(), 1);
        EXPECT_EQ(target->getClipByIndex(0)->getInPoint(), 5000000);
        ExpectWrappersMatchEngine(*timeline);
    }
}

TEST_F(ModelTest, MoveClipToTrackAtTimeOverOtherClipsAndRefusals)
{
    CJNVideoTrack* upper = timeline->appendVideoTrack();
    AppendVideoClips(upper, 1);
    AppendVideoClips(Main(), 2);
    const QString before = DumpModel(*timeline);
    EXPECT_FALSE(timeline->moveClipToTrackAtTime(upper, 1, Main(), 5000000, false, true, true))
        << "index = count";
    EXPECT_FALSE(timeline->moveClipToTrackAtTime(upper, 0, Main(), -1, false, true, true))
        << "negative in-point";
    EXPECT_FALSE(timeline->moveClipToTrackAtTime(nullptr, 0, Main(), 0, false, true, true));
    EXPECT_EQ(DumpModel(*timeline), before);

    // Placed over the main track's clips, the engine cuts them; the wrappers follow the engine.
    ASSERT_TRUE(timeline->moveClipToTrackAtTime(upper, 0, Main(), 500000, false, true, true));
    EXPECT_EQ(timeline->videoTrackCount(), 2);
    ASSERT_NE(Main()->getClipByTime(500000), nullptr);
    EXPECT_EQ(Main()->getClipByTime(500000)->getInPoint(), 500000);
    ExpectWrappersMatchEngine(*timeline);
}

TEST_F(ModelTest, MoveClipToTrackAtTimeOverItselfKeepsOneCopy)
{
    CJNVideoTrack* upper = timeline->appendVideoTrack();
    ASSERT_NE(upper->addClip(videoPath, 1000000, 0, 2000000), nullptr);
    // The new place overlaps the old one: the engine cuts the source itself.
    ASSERT_TRUE(timeline->moveClipToTrackAtTime(upper, 0, upper, 1500000, true, true, false));
    ExpectWrappersMatchEngine(*timeline);
    ASSERT_NE(upper->getClipByTime(1500000), nullptr);
    EXPECT_EQ(upper->getClipByTime(1500000)->getInPoint(), 1500000);
    EXPECT_EQ(upper->getClipByTime(1500000)->getTrimIn(), 0);
}

TEST_F(ModelTest, MovingACaptionCarrierMovesItsCaption)
{
    CJNVideoTrack* source = timeline->appendVideoTrack();
    CJNVideoTrack* target = timeline->appendVideoTrack();
    auto* carrier = static_cast<CJNVideoClip*>(source->addClip(imagePath, 2000000, 0, 2000000));
    ASSERT_NE(carrier, nullptr);
    carrier->setClipType(2);
    CJNTrackCaption* caption = source->addModularCaption(QStringLiteral("hello"), 2000000, 2000000);
    ASSERT_NE(caption, nullptr);
    caption->setVoiceIdentified(true);
    // A caption elsewhere on the track stays.
    ASSERT_NE(source->addModularCaption(QStringLiteral("other"), 8000000, 1000000), nullptr);
    QPointer<CJNTrackCaption> old(caption);

    ASSERT_TRUE(timeline->moveClipToTrackAtTime(source, 0, target, 6000000, false, true, false));
    EXPECT_TRUE(old.isNull()) << "the old caption went with its source track entry";
    ASSERT_EQ(target->getCaptions().size(), 1);
    CJNTrackCaption* moved = target->getCaptions().first().data();
    EXPECT_EQ(moved->getText(), "hello");
    EXPECT_TRUE(moved->isModular());
    EXPECT_EQ(moved->getInPoint(), 6000000);
    EXPECT_EQ(moved->getDuration(), 2000000);
    EXPECT_TRUE(moved->isVoiceIdentified()) << "applied from the written caption element";
    EXPECT_TRUE(xml.written.contains(QStringLiteral("caption")));
    EXPECT_EQ(source->getCaptions().size(), 1);
    EXPECT_EQ(static_cast<CJNVideoClip*>(target->getClipByIndex(0))->getClipType(), 2);
    ExpectWrappersMatchEngine(*timeline);

    // Clip type 0 carries nothing.
    AppendVideoClips(Main(), 1);
    ASSERT_NE(Main()->addModularCaption(QStringLiteral("stay"), 0, 1000000), nullptr);
    ASSERT_TRUE(timeline->moveClipToTrackAtTime(Main(), 0, target, 20000000, false, true, false));
    EXPECT_EQ(Main()->getCaptions().size(), 1);
    ExpectWrappersMatchEngine(*timeline);
}

TEST_F(ModelTest, EachWrapperHoldsOneEngineReference)
{
    AppendVideoClips(Main(), 2);
    ASSERT_NE(Main()->setBuiltinTransition(0, "Fade"), nullptr);
    CNvProjTimeline* engineTimeline = EngineOf<CNvProjTimeline>(timeline.data());
    CNvProjTrack* engineTrack = EngineOf<CNvProjTrack>(Main());
    CNvProjClip* engineClip = EngineOf<CNvProjClip>(Main()->getClipByIndex(0));
    CNvProjTransition* engineTransition = EngineOf<CNvProjTransition>(Main()->getTransitionByIndex(0));
    // Attach twice, hand out once, let go: the count moves by exactly one per holder.
    auto check = [](CNvRefCountedObjBase* object, auto* wrapper, auto* engine) {
        const int32_t before = object->RefCount();
        wrapper->setEngineObject(engine);
        wrapper->setEngineObject(engine);
        EXPECT_EQ(object->RefCount(), before + 1);
        std::remove_pointer_t<decltype(engine)>* out = nullptr;
        wrapper->getEngineObject(&out);
        EXPECT_EQ(out, engine);
        EXPECT_EQ(object->RefCount(), before + 2);
        out->Release();
        wrapper->setEngineObject(nullptr);
        EXPECT_EQ(object->RefCount(), before);
    };
    CJNTimeline t(timeline->getVideoResolution(), timeline->getFps(), timeline->getAudioResolution(), 0);
    check(engineTimeline, &t, engineTimeline);
    CJNVideoTrack track;
    check(engineTrack, &track, engineTrack);
    CJNVideoClip clip(videoPath, &track);
    check(engineClip, &clip, engineClip);
    CJNVideoTransition transition(0, "Fade", 0, 0);
    check(engineTransition, &transition, engineTransition);
    // A wrapper that goes releases its reference.
    const int32_t before = engineClip->RefCount();
    {
        CJNVideoClip scoped(videoPath, &track);
        scoped.setEngineObject(engineClip);
        EXPECT_EQ(engineClip->RefCount(), before + 1);
    }
    EXPECT_EQ(engineClip->RefCount(), before);
}
