// Clip wrappers: timing, speed and curves, volume and fades, media paths, video properties,
// effects and positioner, and carried items, attached and detached.

#include "tests/app/model/model_invariants.h"
#include "tests/app/model/model_test_fixture.h"
#include "tests/support/capture_stderr.h"

#include "app/model/jn_filter.h"
#include "engine/project/nv_proj_clip_filter.h"

#include <QPointer>

using namespace vantrel::test;

namespace {

// The second number of all nine points is 2, so the curve holds speed 2 throughout and its results
// are easy to work out. On the clip's source range [1 s, 3 s) timeline time t plays source time 1
// s + 2t, and the clip lasts 1 s. Changing a point's speed here would change the numbers expected
// in SpeedCurvesAndPositionMappings.
const char* const kCurve = "(0,2)(0,2)(0.3,2)(0.5,2)(0.4,2)(0.6,2)(1,2)(0.8,2)(1,2)";

// Gives a test one video clip that sits at [0, 2 s) on the timeline and plays [1 s, 3 s) of its
// file, in microseconds. Trim in is above zero so that the source range can move both ways. Tests
// write through the wrapper and check the engine clip, or write to the engine clip and check a
// wrapper.
class ClipTest : public ModelTest
{
protected:
    void SetUp() override
    {
        ModelTest::SetUp();
        // A fatal assertion leaves just the function it stands in, so a failed or skipped base
        // SetUp still returns here normally. Without this check the next line would go on with a
        // timeline that may not have been made.
        if (HasFatalFailure() || IsSkipped())
            return;
        track = timeline->appendVideoTrack();
        ASSERT_NE(track, nullptr);
        // After the path come the in-point, the trim in and the trim out. The result has the base
        // wrapper type; the cast down holds because a video file was put on a video track.
        clip = static_cast<CJNVideoClip*>(track->addClip(videoPath, 0, 1000000, 3000000));
        ASSERT_NE(clip, nullptr);
        // Borrowed from the wrapper: the fixture does not release it, so a test must not use it
        // once the clip has been removed.
        engine = EngineOf<CNvProjVideoClip>(clip);
    }

    CJNVideoTrack* track = nullptr;
    CJNVideoClip* clip = nullptr;
    CNvProjVideoClip* engine = nullptr;
};

} // namespace

// Needs no project or engine: both wrappers are built with a null track and never attached, so
// each answer comes from the wrapper's own members or from a fixed default.
TEST(ClipWrapperDetached, FixedAnswersAndCachedValues)
{
    CJNVideoClip video(QStringLiteral("/media/a.mp4"), nullptr);
    CJNAudioClip audio(QStringLiteral("/media/a.wav"), nullptr);
    EXPECT_EQ(video.getOriginalPath(), "/media/a.mp4");
    EXPECT_TRUE(audio.getOriginalPath().isEmpty()) << "an audio clip starts without original path";
    EXPECT_EQ(audio.getPath(), "/media/a.wav");
    EXPECT_NE(video.getUniqueId(), audio.getUniqueId());
    EXPECT_EQ(video.getClipKind(), 0);
    EXPECT_EQ(audio.getClipKind(), 1);
    for (CJNClip* c : {static_cast<CJNClip*>(&video), static_cast<CJNClip*>(&audio)}) {
        EXPECT_EQ(c->getIndex(), 0);
        // Failure is -1 and not 0, because 0 is a valid result: it is what a trim in moved to the
        // start of the file returns.
        EXPECT_EQ(c->changeTrimInPoint(5, true), -1);
        EXPECT_EQ(c->changeTrimOutPoint(5, false), -1);
        EXPECT_FALSE(c->moveTrimPoint(5));
        // The curve is a valid one that an attached clip accepts, so the refusal comes from the
        // missing engine clip.
        EXPECT_FALSE(c->changeCurvesVariableSpeed(kCurve, false));
        EXPECT_FALSE(c->isCurveSpeed());
        // Detached, both mappings hand the position back unchanged. An attached clip without a
        // curve behaves differently: there the timeline mapping logs a line and answers 0.
        EXPECT_EQ(c->getCurveSpeedSourcePosition(1234), 1234);
        EXPECT_EQ(c->getCurveSpeedTimelinePosition(4321), 4321);
        EXPECT_FALSE(c->changeFilePath(QStringLiteral("/media/b.mp4"), false, true));
        EXPECT_EQ(c->getPath().isEmpty(), false);
        // Speed: the requested value is cached, unclamped.
        c->changeSpeed(250, true);
        // The same request on an attached clip reads back as 100, because there the engine limits
        // it.
        EXPECT_FLOAT_EQ(c->getSpeed(), 250.0f);
        EXPECT_TRUE(c->isKeepAudioPitch());
        // Volume and fades are cached only while attached.
        c->setVolume(0.3f);
        c->setFadeInDuration(500);
        EXPECT_FLOAT_EQ(c->getVolume(), 1.0f);
        EXPECT_EQ(c->getFadeInDuration(), 0);
        c->setAttachment(QStringLiteral("k"), QStringLiteral("v"));
        EXPECT_TRUE(c->getAttachment(QStringLiteral("k")).isEmpty());
        c->removeAttachment(QStringLiteral("k"));
        c->refreshAttachedItem();
        CNvProjClip* out = nullptr;
        c->getEngineObject(&out);
        EXPECT_EQ(out, nullptr);
    }
    // Video settings: some are cached always, others only while attached.
    video.setExtraVideoRotation(2);
    video.setMotionROI(CNvRectF(0, 1, 1, 0), CNvRectF(0.25f, 0.75f, 0.75f, 0.25f));
    video.setPositionerRawVideoFx(true);
    video.setCropParameters(QPointF(3, 4), 1.5f);
    video.setBlendingMode(4);
    video.setMotionMode(0);
    video.setMotionAnimationEnabled(true);
    video.setEnableClipFreezeFrame(true);
    video.setFreezeFrameTrimPos(77);
    video.setPositionerEnabled(true);
    EXPECT_EQ(video.getExtraVideoRotation(), 2);
    CNvRectF start, end;
    video.getMotionROI(&start, &end);
    EXPECT_FLOAT_EQ(end.left, 0.25f);
    EXPECT_TRUE(video.isPositionerRawVideoFx());
    EXPECT_EQ(video.getCropTranslation(), QPointF(3, 4));
    EXPECT_FLOAT_EQ(video.getCropScale(), 1.5f);
    // The values set above (4, 0, true, true, 77, true) all differ from the defaults expected from
    // here on, so a setter that did cache while detached would show up.
    EXPECT_EQ(video.getBlendingMode(), 0);
    EXPECT_EQ(video.getMotionMode(), 2);
    EXPECT_FALSE(video.isMotionAnimationEnabled());
    EXPECT_FALSE(video.isClipFreezeFrameEnabled());
    EXPECT_EQ(video.getFreezeFrameTrimPos(), 0);
    EXPECT_FALSE(video.isPositionerEnabled());
    EXPECT_EQ(video.getPositioner(), nullptr);
    // "Sharpen" here and "Audio Echo" below are names that attached clips accept, so the null
    // results come from being detached and not from an unknown effect.
    EXPECT_EQ(video.appendBuiltinFx(QStringLiteral("Sharpen")), nullptr);
    EXPECT_EQ(video.appendRawPackagedFx(QStringLiteral("X")), nullptr);
    EXPECT_EQ(video.getFxCount(), 0);
    EXPECT_EQ(video.getFxByIndex(0), nullptr);
    EXPECT_FALSE(video.removeFx(0));
    EXPECT_EQ(audio.appendFx(QStringLiteral("Audio Echo")), nullptr);
    EXPECT_FALSE(audio.removeFx(0));
}

// Sets the engine clip directly, past the fixture's wrapper, then attaches a second wrapper to the
// same engine clip. Detaching that wrapper before the checks matters: while it is attached a
// getter could ask the engine, and the test would not show that attaching had filled the cache.
TEST_F(ClipTest, AttachingFillsTheCacheFromTheEngine)
{
    engine->SetVolumeGain(0.4f, 0.4f);
    engine->SetAudioFadeInDuration(300000);
    engine->SetExtraVideoRotation(3);
    engine->SetBlendingMode(5);
    engine->EnableClipFreezeFrame(true);
    engine->SetClipFreezeFrameTrimPos(1500000);
    engine->ChangeSpeed(2.0, true);
    engine->SetImageMotionAnimationEnabled(true); // the wrapper's own default is off
    CJNVideoClip fresh(videoPath, track);
    fresh.setEngineObject(engine);
    fresh.setEngineObject(nullptr); // detached again: answers what attaching cached
    EXPECT_EQ(fresh.getInPoint(), 0);
    // At speed 2 the 2 s source range lasts 1 s, so the out-point is 0 + (3000000 - 1000000) / 2 =
    // 1000000. The trim points are source positions and do not change with speed.
    EXPECT_EQ(fresh.getOutPoint(), 1000000);
    EXPECT_EQ(fresh.getTrimIn(), 1000000);
    EXPECT_EQ(fresh.getTrimOut(), 3000000);
    EXPECT_FLOAT_EQ(fresh.getVolume(), 0.4f);
    EXPECT_FLOAT_EQ(fresh.getSpeed(), 2.0f);
    EXPECT_TRUE(fresh.isKeepAudioPitch());
    EXPECT_EQ(fresh.getFadeInDuration(), 300000);
    EXPECT_EQ(fresh.getExtraVideoRotation(), 3);
    EXPECT_EQ(fresh.getBlendingMode(), 5);
    EXPECT_TRUE(fresh.isClipFreezeFrameEnabled());
    EXPECT_EQ(fresh.getFreezeFrameTrimPos(), 1500000);
    EXPECT_TRUE(fresh.isMotionAnimationEnabled()) << "the engine's setting";
    // An engine clip of the other kind is not attached.
    CJNAudioClip wrongKind(audioPath, track);
    wrongKind.setEngineObject(engine);
    EXPECT_EQ(EngineOf<CNvProjClip>(&wrongKind), nullptr);
}

TEST_F(ClipTest, SpeedIsClampedByTheEngineAndRetimesTheClip)
{
    // The expected out-point is the 2000000 source range divided by the speed the engine kept: 250
    // is held at 100 and gives 20000, 0.001 is raised to 0.01 and gives 200000000.
    struct
    {
        double requested;
        float answered;
        int64_t outPoint;
    } cases[] = {{250, 100, 20000}, {0.001, 0.01f, 200000000}, {2.0, 2.0f, 1000000}, {1.0, 1.0f, 2000000}};
    // The cases run one after another on the same clip. That works because a speed change leaves
    // the source range alone, so each out-point depends on the current speed and not on the
    // earlier ones.
    for (const auto& c : cases) {
        clip->changeSpeed(c.requested, false);
        EXPECT_FLOAT_EQ(clip->getSpeed(), c.answered) << c.requested;
        EXPECT_EQ(clip->getOutPoint(), c.outPoint) << c.requested;
        ExpectWrappersMatchEngine(*timeline);
    }
}

TEST_F(ModelTest, TrimChangesAreBoundedByTheEngine)
{
    // Each case on a fresh clip at [5 s, 7 s) playing the file's [1 s, 3 s).
    struct
    {
        bool trimIn;
        int64_t value;
        bool ripple;
        int64_t result, inPoint, outPoint;
    } cases[] = {
        {true, -5, true, 0, 5000000, 8000000},            // below 0 → 0; ripple keeps the in-point
        {true, 5000000, true, 2999999, 5000000, 5000001}, // at or beyond trim out → trim out − 1
        {true, 2000000, false, 2000000, 6000000, 7000000},
        {true, 0, false, 0, 4000000, 7000000},
        {false, 500000, true, 1000001, 5000000, 5000001}, // at or below trim in → trim in + 1
        {false, 2500000, true, 2500000, 5000000, 6500000},
        {false, 2500000, false, 2500000, 5000000, 6500000},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << (c.trimIn ? "trim in " : "trim out ") << c.value << " ripple " << c.ripple);
        // Trim changes add up, so each case gets a new track and clip and starts again from the
        // same numbers.
        CJNVideoTrack* track = timeline->appendVideoTrack();
        CJNClip* clip = track->addClip(videoPath, 5000000, 1000000, 3000000);
        ASSERT_NE(clip, nullptr);
        const int64_t result = c.trimIn ? clip->changeTrimInPoint(c.value, c.ripple)
                                        : clip->changeTrimOutPoint(c.value, c.ripple);
        EXPECT_EQ(result, c.result);
        EXPECT_EQ(c.trimIn ? clip->getTrimIn() : clip->getTrimOut(), c.result);
        EXPECT_EQ(clip->getInPoint(), c.inPoint);
        EXPECT_EQ(clip->getOutPoint(), c.outPoint);
        ExpectWrappersMatchEngine(*timeline);
        // The track appended for this case is the last one, hence count minus one. Neither `track`
        // nor `clip` may be used after this.
        ASSERT_TRUE(timeline->removeVideoTrack(uint32_t(timeline->videoTrackCount() - 1)));
    }
}

TEST_F(ClipTest, MoveTrimPointStopsAtTheFileStart)
{
    // Asks for 11 s backwards, but trim in is just 1 s from the file start. The whole range moves
    // by that 1 s, from [1 s, 3 s) to [0, 2 s), so its length is kept; moving the two ends
    // separately would have shortened the clip.
    ASSERT_TRUE(clip->moveTrimPoint(-(1000000 + 10000000)));
    EXPECT_EQ(clip->getTrimIn(), 0);
    EXPECT_EQ(clip->getTrimOut(), 2000000) << "lowered by the old trim in only";
    ASSERT_TRUE(clip->moveTrimPoint(500000));
    EXPECT_EQ(clip->getTrimIn(), 500000);
    EXPECT_EQ(clip->getTrimOut(), 2500000);
}

TEST_F(ClipTest, SpeedCurvesAndPositionMappings)
{
    CapturedStderr captured;
    // The answer 0 looks like a valid position, so the log line is what tells a caller that there
    // was no curve.
    EXPECT_EQ(clip->getCurveSpeedTimelinePosition(2000000), 0) << "no curve";
    EXPECT_TRUE(captured.Take().contains("CurvesInfo is empty !"));
    EXPECT_FALSE(clip->changeCurvesVariableSpeed(QString(), false)) << "nothing to remove";
    EXPECT_FALSE(clip->changeCurvesVariableSpeed(QStringLiteral("not a curve"), false));
    EXPECT_FALSE(clip->isCurveSpeed());

    // From here on the clip runs at speed 2, so its 2 s of source take 1 s on the timeline.
    ASSERT_TRUE(clip->changeCurvesVariableSpeed(kCurve, true));
    EXPECT_TRUE(clip->isCurveSpeed());
    EXPECT_FALSE(clip->getCurvesSpeedString().isEmpty());
    EXPECT_FLOAT_EQ(clip->getSpeed(), 2.0f);
    EXPECT_EQ(clip->getOutPoint(), 1000000);
    EXPECT_EQ(clip->getCurveSpeedSourcePosition(0), 1000000);
    EXPECT_EQ(clip->getCurveSpeedSourcePosition(1000000), 3000000);
    // Forwards: 1000000 + 2 × 500000 = 2000000. The next line is the inverse: (2000000 - 1000000)
    // / 2 = 500000. Source positions outside [1 s, 3 s) are held at the clip's ends.
    EXPECT_EQ(clip->getCurveSpeedSourcePosition(500000), 2000000);
    EXPECT_EQ(clip->getCurveSpeedTimelinePosition(2000000), 500000);
    EXPECT_EQ(clip->getCurveSpeedTimelinePosition(9000000), 1000000) << "beyond trim out: the out-point";
    EXPECT_EQ(clip->getCurveSpeedTimelinePosition(0), 0) << "before trim in: the in-point";

    // An empty string removes the curve. It succeeds now because there is one; the same call
    // failed above when there was nothing to remove. Speed returns to 1.
    ASSERT_TRUE(clip->changeCurvesVariableSpeed(QString(), false));
    EXPECT_FALSE(clip->isCurveSpeed());
    EXPECT_FLOAT_EQ(clip->getSpeed(), 1.0f);
    EXPECT_TRUE(clip->getCurvesSpeedString().isEmpty());
    ExpectWrappersMatchEngine(*timeline);
}

TEST_F(ClipTest, VolumeFadesAndAttachmentsWhileAttached)
{
    clip->setVolume(-1.0f);
    EXPECT_FLOAT_EQ(clip->getVolume(), 0.0f) << "the engine stores a negative gain as 0";
    clip->setVolume(0.6f);
    float left = 0, right = 0;
    engine->GetVolumeGain(&left, &right);
    EXPECT_FLOAT_EQ(right, 0.6f) << "both channels";
    clip->setFadeInDuration(-5);
    clip->setFadeOutDuration(250000);
    EXPECT_EQ(clip->getFadeInDuration(), 0);
    EXPECT_EQ(clip->getFadeOutDuration(), 250000);
    clip->setAttachment(QStringLiteral("oriPath"), QStringLiteral("/old/file.mp4"));
    EXPECT_EQ(clip->getAttachment(QStringLiteral("oriPath")), "/old/file.mp4");
    // The attachment is kept on the engine clip as an attribute under the same key, not in the
    // wrapper alone.
    EXPECT_EQ(engine->GetAttribute(QStringLiteral("oriPath")), "/old/file.mp4");
    clip->removeAttachment(QStringLiteral("oriPath"));
    EXPECT_TRUE(clip->getAttachment(QStringLiteral("oriPath")).isEmpty());
    // No check follows: removing a key that was not set just has to return without harm.
    clip->removeAttachment(QStringLiteral("never set"));
}

TEST_F(ClipTest, MediaPathsCarryTheReverseState)
{
    // Any second video file stands for the reversed copy.
    const QString reversed = RequiredMediaFixture({"-f", "lavfi", "-i", "testsrc=size=64x48:rate=25", "-t",
                                                   "4", "-c:v", "libx264", "-pix_fmt", "yuv420p"},
                                                  QStringLiteral("m_core_second_4s.mp4"));
    ASSERT_FALSE(reversed.isEmpty());
    // The rows are steps, not separate cases: each starts from the state the previous one left, so
    // their order matters. With asReversed the original path stays and the reversed path is set,
    // even when clearReversed is true as well (fifth row). Otherwise the original path follows the
    // new file, and clearReversed decides whether the reversed path is dropped. The two refused
    // rows leave all three paths as they were.
    struct
    {
        QString path;
        bool asReversed, clearReversed, ok;
        QString current, original, reversedPath;
    } cases[] = {
        {audioPath, false, true, false, videoPath, videoPath, QString()}, // audio on a video clip
        {QStringLiteral("/no/such.mp4"), false, true, false, videoPath, videoPath, QString()},
        {reversed, true, false, true, reversed, videoPath, reversed},    // a new reversed file
        {videoPath, false, false, true, videoPath, videoPath, reversed}, // forwards again, reversed kept
        {reversed, true, true, true, reversed, videoPath, reversed},     // the existing reversed file
        {reversed, false, false, true, reversed, reversed, reversed},    // the same path still applies
        {videoPath, false, true, true, videoPath, videoPath, QString()}, // media replaced
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path.toStdString());
        EXPECT_EQ(clip->changeFilePath(c.path, c.asReversed, c.clearReversed), c.ok);
        EXPECT_EQ(clip->getPath(), c.current);
        EXPECT_EQ(clip->getOriginalPath(), c.original);
        EXPECT_EQ(clip->getReversedPath(), c.reversedPath);
        // The engine must hold the same file as the wrapper after each step, including the refused
        // ones.
        EXPECT_EQ(engine->GetFilePath(), c.current);
    }
    CJNAudioTrack* audioTrack = timeline->appendAudioTrack();
    CJNClip* audio = audioTrack->appendClip(audioPath);
    ASSERT_NE(audio, nullptr);
    EXPECT_FALSE(audio->changeFilePath(imagePath, false, true)) << "an audio clip refuses an image";
    EXPECT_EQ(audio->getPath(), audioPath);
}

TEST_F(ClipTest, VideoSettingsReachTheEngine)
{
    clip->setEnableClipFreezeFrame(true);
    clip->setFreezeFrameTrimPos(1200000);
    clip->setBlendingMode(3);
    clip->setExtraVideoRotation(1);
    clip->setPositionerEnabled(true);
    clip->setPositionerRawVideoFx(true);
    EXPECT_TRUE(engine->IsClipFreezeFrameEnabled());
    EXPECT_EQ(engine->GetClipFreezeFrameTrimPos(), 1200000);
    EXPECT_EQ(engine->GetBlendingMode(), 3);
    EXPECT_EQ(engine->GetExtraVideoRotation(), 1);
    EXPECT_TRUE(engine->IsPositionerEnabled());
    EXPECT_NE(engine->GetPositionerFx(), nullptr);
    EXPECT_TRUE(clip->isClipFreezeFrameEnabled());
    EXPECT_EQ(clip->getBlendingMode(), 3);

    // Image motion on an image clip.
    CJNVideoClip* image = static_cast<CJNVideoClip*>(track->addClipAt(imagePath, 10000000));
    ASSERT_NE(image, nullptr);
    auto* engineImage = EngineOf<CNvProjVideoClip>(image);
    EXPECT_FALSE(engineImage->IsImageMotionAnimationEnabled()) << "a photo stands still until asked";
    image->setMotionAnimationEnabled(true);
    image->setMotionMode(1);
    image->setMotionROI(CNvRectF(-1, 1, 1, -1), CNvRectF(-0.5f, 0.5f, 0.5f, -0.5f));
    EXPECT_TRUE(engineImage->IsImageMotionAnimationEnabled());
    EXPECT_EQ(image->getMotionMode(), 1);
    CNvRectF start, end;
    engineImage->GetImageMotionROI(&start, &end);
    EXPECT_FLOAT_EQ(end.right, 0.5f);
}

TEST_F(ClipTest, EffectsPairWithEngineEffectsByIdentity)
{
    // Ordinary and raw effects are counted and indexed separately: two of the first kind and one
    // raw effect give counts 2 and 1, and the raw effect is index 0 of its own list. The failed
    // appends below must not change these counts.
    CJNVideoClipFilter* sharpen = clip->appendBuiltinFx(QStringLiteral("Sharpen"));
    CJNVideoClipFilter* mosaic = clip->appendBuiltinFx(QStringLiteral("Mosaic"));
    CJNVideoClipFilter* raw = clip->appendRawBuiltinFx(QStringLiteral("Gaussian Blur"));
    ASSERT_TRUE(sharpen && mosaic && raw);
    EXPECT_EQ(clip->appendBuiltinFx(QStringLiteral("No Such Effect")), nullptr);
    EXPECT_EQ(clip->appendPackagedFx(QStringLiteral("NOT-INSTALLED")), nullptr);
    EXPECT_EQ(clip->appendRawPackagedFx(QStringLiteral("NOT-INSTALLED")), nullptr);
    EXPECT_EQ(clip->getFxCount(), 2);
    EXPECT_EQ(clip->getRawFxCount(), 1);
    EXPECT_EQ(clip->getFxByIndex(1), mosaic);
    EXPECT_EQ(clip->getRawFxByIndex(0), raw);
    EXPECT_EQ(clip->getRawFxByIndex(1), nullptr);
    EXPECT_EQ(sharpen->getName(), "Sharpen");
    ExpectWrappersMatchEngine(*timeline);

    // An engine effect added behind the wrappers' back has no wrapper, though the list has an entry
    // at that position.
    CNvProjVideoFx* bare = nullptr;
    // The engine's ordinary effects are now the new one, Sharpen and Mosaic, while the wrapper
    // list still holds Sharpen and Mosaic. A lookup has to take the engine effect at the index and
    // then find its wrapper, so index 1 gives Sharpen, not Mosaic.
    ASSERT_TRUE(engine->InsertBuiltinFx(QStringLiteral("Sharpen"), 0, false, &bare, 0, -1));
    // The insert handed out a reference of its own. The engine clip keeps the effect, so the test
    // gives its reference back at once.
    bare->Release();
    EXPECT_EQ(clip->getFxByIndex(0), nullptr);
    EXPECT_EQ(clip->getFxByIndex(1), sharpen);
    // Removing engine effect 2 drops the wrapper of that effect, not the one at list position 2.
    QPointer<CJNVideoClipFilter> gone(mosaic);
    ASSERT_TRUE(clip->removeFx(2));
    EXPECT_TRUE(gone.isNull());
    EXPECT_EQ(clip->fxList().size(), 1);
    EXPECT_FALSE(clip->removeFx(5));
    // Takes the unwrapped effect out again; until then the engine has one effect more than the
    // wrappers and the comparison below could not hold.
    ASSERT_TRUE(engine->RemoveFx(0));
    ExpectWrappersMatchEngine(*timeline);

    // The positioner: made once, outside the effect lists; null while detached.
    CJNVideoClipFilter* positioner = clip->getPositioner();
    ASSERT_NE(positioner, nullptr);
    EXPECT_EQ(clip->getPositioner(), positioner);
    EXPECT_EQ(EngineOf<CNvProjVideoFx>(positioner), engine->GetPositionerFx());
    // Still 1: what is left is Sharpen, and the positioner is not counted.
    EXPECT_EQ(clip->getFxCount(), 1);

    CJNAudioTrack* audioTrack = timeline->appendAudioTrack();
    auto* audio = static_cast<CJNAudioClip*>(audioTrack->appendClip(audioPath));
    ASSERT_NE(audio, nullptr);
    CJNAudioClipFilter* echo = audio->appendFx(QStringLiteral("Audio Echo"));
    CJNAudioClipFilter* reverb = audio->appendFx(QStringLiteral("Audio Reverb"));
    ASSERT_TRUE(echo && reverb);
    EXPECT_EQ(audio->appendFx(QStringLiteral("No Such Audio Effect")), nullptr);
    EXPECT_EQ(audio->getFxCount(), 2);
    EXPECT_EQ(audio->getFxByIndex(1), reverb);
    ASSERT_TRUE(audio->removeFx(0));
    // After the removal the second effect moves down to index 0, so index 1 is past the end in the
    // next call.
    EXPECT_EQ(audio->getFxByIndex(0), reverb);
    EXPECT_FALSE(audio->removeFx(1));
    ExpectWrappersMatchEngine(*timeline);
}

TEST_F(ModelTest, RippleTrimAndSpeedMoveCarriedItemsOfTheSameTrackOnly)
{
    // On each of two tracks: a 4 s clip, then a caption carrier (clip type 4) at [4 s, 6 s) under a
    // caption covering it.
    CJNVideoTrack* tracks[2] = {timeline->appendVideoTrack(), timeline->appendVideoTrack()};
    CJNTrackCaption* captions[2] = {};
    for (int i = 0; i < 2; ++i) {
        ASSERT_NE(tracks[i]->appendClipWithTrim(videoPath, 0, 4000000), nullptr);
        auto* carrier = static_cast<CJNVideoClip*>(tracks[i]->addClip(imagePath, 4000000, 0, 2000000));
        ASSERT_NE(carrier, nullptr);
        // The clip type is set before the caption is added, so the carrier is already marked when
        // the ripple edits below run.
        carrier->setClipType(4);
        captions[i] = tracks[i]->addCaption(QStringLiteral("carried"), 4000000, 2000000, QString(), false);
        ASSERT_NE(captions[i], nullptr);
    }
    // Shortening the first clip by 2 s with ripple moves its track's carrier and caption 2 s earlier.
    EXPECT_EQ(tracks[0]->getClipByIndex(0)->changeTrimInPoint(2000000, true), 2000000);
    EXPECT_EQ(tracks[0]->getClipByIndex(1)->getInPoint(), 2000000);
    EXPECT_EQ(captions[0]->getInPoint(), 2000000);
    EXPECT_EQ(captions[1]->getInPoint(), 4000000) << "the other track's caption stays";
    // Doubling the speed halves the first clip (2 s → 1 s): one more second earlier.
    tracks[0]->getClipByIndex(0)->changeSpeed(2.0, false);
    EXPECT_EQ(tracks[0]->getClipByIndex(1)->getInPoint(), 1000000);
    EXPECT_EQ(captions[0]->getInPoint(), 1000000);
    // Without ripple nothing is carried.
    EXPECT_EQ(tracks[1]->getClipByIndex(0)->changeTrimOutPoint(3000000, false), 3000000);
    EXPECT_EQ(captions[1]->getInPoint(), 4000000);
    ExpectWrappersMatchEngine(*timeline);
}
