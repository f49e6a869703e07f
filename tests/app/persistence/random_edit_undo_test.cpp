// Seeded random sequences of wrapper edits on the manager's main timeline, each ended with an undo
// snapshot as the editor ends every edit: after each edit the wrappers match the engine; then undo
// back to the start gives, step by step, the model dump taken after that step, and redo to the end
// gives them again. A failure names its seed and step so the sequence can be replayed.

#include "tests/app/persistence/main_timeline_fixture.h"

#include "app/model/jn_filter_param.h"
#include "app/model/jn_track_caption.h"
#include "app/model/jn_transition.h"
#include "engine/effects/nv_mask_generator_region_info.h"
#include "engine/project/nv_proj_caption.h"

#include <QSet>

#include <functional>
#include <random>

using namespace undotest;

namespace {

// The second numbers rise from 1 to 2 and fall back to 1, so this curve differs from the constant
// speeds that the "speed" edit sets.
const char* const kRampCurve = "(0,1)(0,1)(0.3,1)(0.5,2)(0.4,2)(0.6,2)(1,1)(0.8,1)(1,1)";
// Captions sit on a track of their own, over transparent carrier clips, as the editor places them.
const char* const kCaptionTrackKey = "role";

// Fixture that draws its edits from one generator. Edit() picks an edit and its target through
// AnyTrack, AnyClip and Pick, and the test body turns each edit that took effect into a snapshot.
// The standard leaves the algorithm of uniform_int_distribution to the library, so a seed replays
// the same sequence with the same standard library, not necessarily with another.
class RandomEdits : public MainTimelineTest
{
public:
    void SetUp() override
    {
        // The factory is shared state outside this fixture. The old one is saved before it is
        // replaced, and the replacement comes before the base SetUp so that whatever the base sets
        // up already runs with the test's factory.
        m_previousFactory = NvGetProjCaptionFactory();
        NvSetProjCaptionFactory(&vantrel::test::CKeepingCaptionPart::Make);
        MainTimelineTest::SetUp();
    }
    void TearDown() override
    {
        // Reverse order of SetUp: the base takes its timeline down while the test's factory is
        // still in place, and then the factory found at the start is put back for the tests that
        // follow.
        MainTimelineTest::TearDown();
        NvSetProjCaptionFactory(m_previousFactory);
    }

    // Gives 0 to count - 1. For count <= 0 it returns 0 without a draw, since a distribution from
    // 0 to -1 would be undefined; that 0 is no valid index into an empty list, so callers check
    // for emptiness first.
    int Pick(int count) { return count <= 0 ? 0 : std::uniform_int_distribution<int>(0, count - 1)(rng); }
    bool Coin() { return Pick(2) == 1; }

    // The tracks random clip edits may touch: every video track but the background and the caption
    // track, every audio track.
    QVector<CJNTrack*> EditableTracks(bool videoOnly = false)
    {
        // Starts at 1 because index 0 is the background track. The caption track is known by its
        // attachment, not by its index, because removing tracks can shift it.
        QVector<CJNTrack*> tracks;
        for (int64_t i = 1; i < timeline->videoTrackCount(); ++i) {
            CJNVideoTrack* track = timeline->getVideoTrackByIndex(uint32_t(i));
            if (track && track->getAttachment(QString::fromLatin1(kCaptionTrackKey)).isEmpty())
                tracks.append(track);
        }
        if (!videoOnly)
            for (int64_t i = 0; i < timeline->audioTrackCount(); ++i)
                tracks.append(timeline->getAudioTrackByIndex(uint32_t(i)));
        return tracks;
    }
    CJNTrack* AnyTrack(bool videoOnly = false)
    {
        // Null when no track qualifies. The list is taken anew on each call, since earlier edits
        // may have added, removed or replaced tracks.
        const QVector<CJNTrack*> tracks = EditableTracks(videoOnly);
        return tracks.isEmpty() ? nullptr : tracks.at(Pick(tracks.size()));
    }
    // A track with at least one clip, and one of its clips.
    bool AnyClip(CJNTrack** track, int32_t* index, bool videoOnly = false)
    {
        // Tracks without clips are left out before the draw, so the index drawn below is valid for
        // the chosen track. The outputs are written on success alone; callers must not use them
        // after false.
        QVector<CJNTrack*> tracks;
        for (CJNTrack* t : EditableTracks(videoOnly))
            if (t->clipCount() > 0)
                tracks.append(t);
        if (tracks.isEmpty())
            return false;
        *track = tracks.at(Pick(tracks.size()));
        *index = Pick((*track)->clipCount());
        return true;
    }
    QString MediaFor(CJNTrack* track)
    {
        // Kind 1 is audio and kind 0 is video. The coin is tossed for video tracks alone, so an
        // audio track uses up no draw here.
        return track->getTrackKind() == 1 ? audio : (Coin() ? video : image);
    }

    // One random edit; its name, or empty when the chosen edit found nothing to do.
    QString Edit()
    {
        // Pick(15) gives 0 to 14, and 14 falls to the default branch with the track edits. A name
        // returned here is the one the caller saves the snapshot under, so undo and redo must give
        // the same text back.
        CJNTrack* track = nullptr;
        int32_t index = 0;
        switch (Pick(15)) {
        case 0: { // add a clip at a time (or at the end of the main track)
            track = AnyTrack();
            if (!track)
                return {};
            // Trim in is 0, 250000, 500000 or 750000, and the clip takes one second of media from
            // there.
            const int64_t trimIn = Pick(4) * 250000;
            if (track == main)
                return track->appendClipWithTrim(MediaFor(track), trimIn, trimIn + kSecond) ? "add clip" : "";
            // The clip starts 0, 500000 or 1000000 after the track's duration, so gaps between
            // clips occur on tracks other than the main one.
            const int64_t at = track->getDuration() + Pick(3) * 500000;
            return track->addClip(MediaFor(track), at, trimIn, trimIn + kSecond) ? "add clip" : "";
        }
        case 1: // insert a clip between others
            track = AnyTrack();
            if (!track)
                return {};
            // Positions run from 0 to clipCount: with 3 clips, position 3 puts the new clip behind
            // the last one, and an empty track gets position 0.
            return track->insertClipWithTrim(MediaFor(track), 0, 700000, Pick(track->clipCount() + 1))
                       ? "createClip"
                       : "";
        case 2: // move within a track
            // A move within a track needs a second clip. The target drawn below can be the clip's
            // own index; moveClip's answer then decides whether the step counts.
            if (!AnyClip(&track, &index) || track->clipCount() < 2)
                return {};
            return track->moveClip(index, Pick(track->clipCount())) ? "moveClip" : "";
        case 3: { // move to another track of the same kind
            if (!AnyClip(&track, &index))
                return {};
            // Same kind, but not the same track: a video clip can't go to an audio track, and
            // moves within a track are the case above.
            QVector<CJNTrack*> targets;
            for (CJNTrack* t : EditableTracks())
                if (t != track && t->getTrackKind() == track->getTrackKind())
                    targets.append(t);
            if (targets.isEmpty())
                return {};
            CJNTrack* target = targets.at(Pick(targets.size()));
            // The clip lands 100000 behind the target's duration, so it meets no clip already
            // there.
            return timeline->moveClipToTrackAtTime(track, uint32_t(index), target,
                                                   target->getDuration() + 100000, true,
                                                   track->getTrackKind() == 0, false)
                       ? "moveClip"
                       : "";
        }
        case 4: // remove
            if (!AnyClip(&track, &index))
                return {};
            // The coin runs through both values of the second argument, so over the seeds both
            // ways of removing are undone and redone.
            return track->removeClip(index, Coin()) ? "deleteClip" : "";
        case 5: { // trim either end
            if (!AnyClip(&track, &index))
                return {};
            // Either trim shortens the clip by 100000 of its media: the left one moves trim in up,
            // the right one moves trim out down. The name is returned whatever the call did, so
            // the step counts in both cases.
            CJNClip* clip = track->getClipByIndex(index);
            if (Coin()) {
                clip->changeTrimInPoint(clip->getTrimIn() + 100000, true);
                return "trim left Clip";
            }
            clip->changeTrimOutPoint(clip->getTrimOut() - 100000, true);
            return "trim right Clip";
        }
        case 6: { // speed
            if (!AnyClip(&track, &index))
                return {};
            static const double speeds[] = {0.5, 1.5, 2.0};
            // One draw after the other: the order of a call's arguments is the compiler's choice.
            const double speed = speeds[Pick(3)];
            const bool keepPitch = Coin();
            track->getClipByIndex(index)->changeSpeed(speed, keepPitch);
            return "speed";
        }
        case 7: // speed curve
            if (!AnyClip(&track, &index))
                return {};
            return track->getClipByIndex(index)->changeCurvesVariableSpeed(QString::fromLatin1(kRampCurve),
                                                                           false)
                       ? "curve"
                       : "";
        case 8: { // split
            if (!AnyClip(&track, &index))
                return {};
            CJNClip* clip = track->getClipByIndex(index);
            // A third of the way along the timeline: a clip from 0 to 1000000 is cut at 333333.
            // The time must lie strictly inside the clip, since splitClip refuses the in point and
            // the out point.
            return track->splitClip(index,
                                    clip->getInPoint() + (clip->getOutPoint() - clip->getInPoint()) / 3)
                       ? "spliteClip"
                       : "";
        }
        case 9: { // freeze frame
            // Video tracks alone, because insertFreezeFrame refuses audio clips. The time below is
            // the middle of the clip, so the clip is cut around the frame instead of being pushed
            // back whole.
            if (!AnyClip(&track, &index, true))
                return {};
            CJNClip* clip = track->getClipByIndex(index);
            return track->insertFreezeFrame(index, clip->getInPoint() +
                                                       (clip->getOutPoint() - clip->getInPoint()) / 2)
                       ? "freezeClip"
                       : "";
        }
        case 10: { // an effect and its parameters
            if (!AnyClip(&track, &index, true))
                return {};
            // The cast relies on AnyClip having been asked for video tracks alone.
            auto* clip = static_cast<CJNVideoClip*>(track->getClipByIndex(index));
            // An effect already on the clip is used again, so repeated edits change parameters
            // instead of piling up effects. It may be the Mosaic of the mask edit, which is why
            // the name is checked before "Amount" is set.
            CJNVideoClipFilter* fx = clip->getFxCount() > 0
                                         ? clip->getFxByIndex(0)
                                         : clip->appendBuiltinFx(QStringLiteral("Sharpen"));
            if (!fx)
                return {};
            // Amount runs from 0.5 to 4.0 in steps of 0.5; the intensity below runs from 0.25 to
            // 1.0 in steps of 0.25.
            if (fx->getName() == QLatin1String("Sharpen"))
                fx->setFloatParam("Amount", 0.5 * (1 + Pick(8)));
            fx->setFilterIntensity(0.25f * float(1 + Pick(4)));
            return "add filter on clip";
        }
        case 11: { // a mask on an effect
            if (!AnyClip(&track, &index, true))
                return {};
            auto* clip = static_cast<CJNVideoClip*>(track->getClipByIndex(index));
            // The mask goes on whatever effect comes first; Mosaic is added when the clip has
            // none.
            CJNVideoClipFilter* fx = clip->getFxCount() > 0 ? clip->getFxByIndex(0)
                                                            : clip->appendBuiltinFx(QStringLiteral("Mosaic"));
            if (!fx)
                return {};
            SNvMaskRegion region;
            // Three x, y pairs form a triangle. The third corner's x is 0, 0.25 or 0.5, so one
            // mask edit can differ from the next.
            region.vertices = CNvVector<float>{-0.5f, -0.5f, 0.5f, -0.5f, 0.25f * float(Pick(3)), 0.5f};
            const auto info = CNvComPtr<CNvMaskGeneratorRegionInfo>::Adopt(
                new CNvMaskGeneratorRegionInfo(CNvList<SNvMaskRegion>{region}));
            fx->setRegionInfo("Region Data", info.Get());
            fx->setRegional(true);
            fx->setRegionalFeatherWidth(float(Pick(10)));
            return "mask";
        }
        case 12: { // a transition at a cut, or none
            if (!AnyClip(&track, &index) || track->clipCount() < 2)
                return {};
            // A track with n clips has n - 1 cuts, hence the check for two clips: 3 clips give cut
            // 0 or 1. The clip index from AnyClip isn't used here, just the track.
            const int32_t cut = Pick(track->clipCount() - 1);
            if (track->getTrackKind() == 0) {
                auto* video = static_cast<CJNVideoTrack*>(track);
                // One draw in three clears the cut. It counts as a step even when the cut had no
                // transition, and its name isn't among the kinds required at the end of the test.
                if (Pick(3) == 0) {
                    video->setBuiltinTransition(cut, QString());
                    return "transition removed";
                }
                CJNVideoTransition* made = video->setBuiltinTransition(cut, QStringLiteral("Fade"));
                if (made) {
                    // 200000, 300000 or 400000. The duration is drawn in a statement of its own,
                    // so its draw comes before the one for the second argument.
                    const int64_t duration = 200000 + 100000 * Pick(3);
                    made->setDuration(duration, Pick(2));
                }
                return made ? "transition" : "";
            }
            return static_cast<CJNAudioTrack*>(track)->setBuiltinTransition(cut,
                                                                            QStringLiteral("Audio Fading"))
                       ? "transition"
                       : "";
        }
        case 13: { // a caption over a carrier on the caption track
            // Looks for the track marked by an earlier caption edit. There may be none, either
            // because this is the first caption or because a "remove track" edit took it.
            CJNVideoTrack* captions = nullptr;
            for (int64_t i = 1; i < timeline->videoTrackCount(); ++i) {
                CJNVideoTrack* t = timeline->getVideoTrackByIndex(uint32_t(i));
                if (!t->getAttachment(QString::fromLatin1(kCaptionTrackKey)).isEmpty())
                    captions = t;
            }
            if (!captions) {
                // Plain video tracks stop being added at six, the background included, so the
                // seventh place is left for the caption track.
                if (timeline->videoTrackCount() >= 7)
                    return {};
                captions = timeline->appendVideoTrack();
                if (!captions)
                    return {};
                captions->uiIndex = int32_t(timeline->videoTrackCount()) - 1;
                // This mark keeps the track out of EditableTracks and lets the next caption edit
                // find it again.
                captions->setAttachment(QString::fromLatin1(kCaptionTrackKey), QStringLiteral("captions"));
            }
            // Each carrier starts 200000 behind the track's duration, so carriers don't overlap.
            // The caption gets the same start and length as its carrier.
            const int64_t at = captions->getDuration() + 200000;
            auto* carrier = qobject_cast<CJNVideoClip*>(
                captions->addClip(Manager().transparentImagePath(), at, 0, kSecond));
            if (!carrier)
                return {};
            carrier->setClipType(4);
            CJNTrackCaption* caption =
                captions->addModularCaption(QStringLiteral("words %1").arg(Pick(100)), at, kSecond);
            // Without a caption the carrier is still on the track, so the timeline has changed and
            // the step must count, under the name of what did happen.
            return caption ? "caption change" : "add clip";
        }
        default: { // tracks: add or remove
            if (Coin()) {
                // When the coin falls the other way or there are six video tracks already, an
                // audio track is added instead.
                if (Coin() && timeline->videoTrackCount() < 6) {
                    CJNVideoTrack* added = timeline->appendVideoTrack();
                    if (!added)
                        return {};
                    added->uiIndex = int32_t(timeline->videoTrackCount()) - 1;
                    return "add track";
                }
                CJNAudioTrack* added = timeline->appendAudioTrack();
                if (!added)
                    return {};
                added->uiIndex = int32_t(timeline->audioTrackCount()) - 1;
                return "add track";
            }
            // Indexes 0 and 1, the background and the main track, are never drawn: with 5 video
            // tracks the choice is 2 to 4. The test relies on this when it looks up the main track
            // at index 1.
            if (timeline->videoTrackCount() > 2 && Coin())
                return timeline->removeVideoTrack(uint32_t(2 + Pick(int(timeline->videoTrackCount()) - 2)))
                           ? "remove track"
                           : "";
            if (timeline->audioTrackCount() > 0)
                return timeline->removeAudioTrack(uint32_t(Pick(int(timeline->audioTrackCount()))))
                           ? "remove track"
                           : "";
            return {};
        }
        }
    }

    // Seeded anew for each sequence, so a sequence doesn't depend on how many draws the seeds
    // before it used.
    std::mt19937 rng;

private:
    NvProjCaptionFactory m_previousFactory = nullptr;
};

TEST_F(RandomEdits, UndoToTheStartAndRedoToTheEndGiveEveryStepBack)
{
    const std::vector<uint32_t> seeds = {1, 2, 3, 5, 8, 13, 21, 34};
    constexpr int kSteps = 30;
    // Kept across the seeds: one sequence of 30 steps need not reach each kind of edit, but all of
    // them together must.
    QSet<QString> seen;
    for (uint32_t seed : seeds) {
        SCOPED_TRACE(::testing::Message() << "seed " << seed);
        rng.seed(seed);
        Empty();
        main = timeline->appendVideoTrack();
        ASSERT_NE(main, nullptr);
        main->uiIndex = 0;
        // The three clips have trim ins of 0, 300000 and 600000, so clips in the wrong order show
        // in the dump.
        for (int i = 0; i < 3; ++i)
            ASSERT_NE(main->appendClipWithTrim(video, i * 300000, i * 300000 + kSecond), nullptr);
        CJNAudioTrack* sound = timeline->appendAudioTrack();
        ASSERT_NE(sound, nullptr);
        sound->uiIndex = 0;
        ASSERT_NE(sound->appendClipWithTrim(audio, 0, 2 * kSecond), nullptr);
        // The snapshot undo ends at. It is entry 0 of dumps and names, so entry i of both lists
        // belongs to the state after i counted edits.
        Manager().saveCurrentOperation(QStringLiteral("resume draft"));

        QStringList dumps{DumpModel(*timeline)};
        QStringList names{QStringLiteral("resume draft")};
        for (int step = 0; step < kSteps; ++step) {
            // Looked up anew for each step, because an edit may have replaced the wrapper; Edit()
            // compares tracks with this pointer.
            main = timeline->getVideoTrackByIndex(1);
            const QString name = Edit();
            // The step number is taken back and the edit drawn again, so kSteps counts edits that
            // took effect. No snapshot is made here; anything such an edit had changed would go
            // into the snapshot of the next step.
            if (name.isEmpty()) {
                --step;
                continue;
            }
            SCOPED_TRACE(::testing::Message() << "step " << step << " (" << name.toStdString() << ")");
            ExpectWrappersMatchEngine(*timeline);
            Manager().saveCurrentOperation(name);
            dumps << DumpModel(*timeline);
            names << name;
            seen.insert(name);
            // Stops at the first step with a mismatch, while the traces still name its seed and
            // step; later steps would just repeat the damage.
            ASSERT_FALSE(HasFailure());
        }
        // 30 edits and the starting snapshot make 31.
        ASSERT_EQ(Manager().undoCount(), kSteps + 1);

        for (int i = kSteps - 1; i >= 0; --i) {
            SCOPED_TRACE(::testing::Message()
                         << "undo to step " << i << " (" << names.at(i).toStdString() << ")");
            // undo() answers with the name of the snapshot it arrives at, not of the edit it takes
            // back: the first undo, from index 30, gives names[29].
            ASSERT_EQ(Manager().undo(), names.at(i));
            EXPECT_EQ(Manager().undoIndex(), i);
            ExpectWrappersMatchEngine(*timeline);
            ASSERT_EQ(DumpModel(*timeline).toStdString(), dumps.at(i).toStdString());
        }
        // At the start there is nothing left to undo. The extra call must not move the position
        // either, or the first redo below would not arrive at step 1.
        EXPECT_EQ(Manager().undo(), QString());
        for (int i = 1; i <= kSteps; ++i) {
            SCOPED_TRACE(::testing::Message()
                         << "redo to step " << i << " (" << names.at(i).toStdString() << ")");
            ASSERT_EQ(Manager().redo(), names.at(i));
            ExpectWrappersMatchEngine(*timeline);
            ASSERT_EQ(DumpModel(*timeline).toStdString(), dumps.at(i).toStdString());
        }
        EXPECT_EQ(Manager().redo(), QString());
    }
    // The seeds cover every kind of edit.
    for (const char* kind :
         {"add clip", "createClip", "moveClip", "deleteClip", "trim left Clip", "trim right Clip", "speed",
          "curve", "spliteClip", "freezeClip", "add filter on clip", "mask", "transition", "caption change",
          "add track", "remove track"})
        EXPECT_TRUE(seen.contains(QString::fromLatin1(kind))) << kind;
}

} // namespace
