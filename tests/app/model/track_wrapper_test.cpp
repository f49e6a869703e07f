// Track wrappers: clip adds, rebuilds through the project XML service after structural edits,
// lookups, volume and attachments, and the item lists of video tracks, attached and detached.

#include "tests/app/model/model_invariants.h"
#include "tests/app/model/model_test_fixture.h"
#include "tests/support/capture_stderr.h"

#include <QPointer>
#include <QWeakPointer>

using namespace vantrel::test;

// Exercises track wrappers first without an engine track and then on the fixture's timeline. Most
// tests edit through a wrapper, check positions by hand and then let ExpectWrappersMatchEngine
// compare the model with the engine. Adding a clip by time or at the end makes one new wrapper and
// keeps the others, while inserting writes the track out and reads it back, which replaces its
// clip wrappers. A wrapper pointer taken before such an edit must therefore not be used after it.
// The tests look clips up again by index, watch old wrappers through QPointer or QWeakPointer, and
// recognise a clip by its engine object.
TEST(TrackWrapperDetached, RefusesQuietlyAndAnswersFromCache)
{
    CJNVideoTrack video;
    CJNAudioTrack audio;
    // Both casts are needed: a braced list must have a single element type, and the two track
    // classes share only their base.
    for (CJNTrack* track : {static_cast<CJNTrack*>(&video), static_cast<CJNTrack*>(&audio)}) {
        CapturedStderr captured;
        EXPECT_EQ(track->appendClip(QStringLiteral("/no/file.mp4")), nullptr);
        EXPECT_EQ(track->appendClipWithTrim(QStringLiteral("/no/file.mp4"), 0, 1), nullptr);
        // Only the two append calls above are covered by this count, one message each; the output
        // is taken before the other calls run.
        EXPECT_EQ(captured.Take().count("engine track is null"), 2);
        EXPECT_EQ(track->addClip(QStringLiteral("/no/file.mp4"), 0, 0, 1), nullptr);
        EXPECT_EQ(track->addClipAt(QStringLiteral("/no/file.mp4"), 0), nullptr);
        EXPECT_EQ(track->insertClip(QStringLiteral("/no/file.mp4"), 0), nullptr);
        EXPECT_EQ(track->insertClipWithTrim(QStringLiteral("/no/file.mp4"), 0, 1, 0), nullptr);
        EXPECT_FALSE(track->moveClip(0, 1));
        EXPECT_FALSE(track->moveClipToPosition(0, 0, false, true));
        EXPECT_FALSE(track->removeClip(0, true));
        EXPECT_FALSE(track->splitClip(0, 1));
        EXPECT_FALSE(track->insertFreezeFrame(0, 1));
        EXPECT_EQ(track->clipCount(), 0);
        EXPECT_EQ(track->getDuration(), 0);
        EXPECT_EQ(track->getIndex(), 0);
        EXPECT_EQ(track->getClipByTime(0), nullptr);
        EXPECT_FLOAT_EQ(track->getVolume(), 1.0f);
        track->setVolume(0.5f);
        EXPECT_FLOAT_EQ(track->getVolume(), 0.5f) << "a detached track answers its cache";
        // Attachments have no cache in the wrapper, unlike the volume, so one set while detached
        // is simply not there when read back.
        track->setAttachment(QStringLiteral("k"), QStringLiteral("v"));
        EXPECT_TRUE(track->getAttachment(QStringLiteral("k")).isEmpty());
        EXPECT_EQ(track->uiIndex, -1);
    }
    EXPECT_EQ(video.setBuiltinTransition(0, "Fade"), nullptr);
    EXPECT_EQ(video.setPackagedTransition(0, QString()), nullptr);
    EXPECT_EQ(audio.setBuiltinTransition(0, "Audio Fading"), nullptr);
    EXPECT_EQ(video.addCaption(QStringLiteral("t"), 0, 1000000, QString(), false), nullptr);
    EXPECT_EQ(video.addModularCaption(QStringLiteral("t"), 0, 1000000), nullptr);
    EXPECT_EQ(video.addCompoundCaption(0, 1000000, QStringLiteral("id")), nullptr);
    EXPECT_EQ(video.addAnimatedSticker(0, 1000000, QStringLiteral("id"), false, QString(), false), nullptr);
    EXPECT_EQ(video.firstCaption(), nullptr);
    EXPECT_EQ(video.firstSticker(), nullptr);
    EXPECT_EQ(video.firstCompoundCaption(), nullptr);
    // There is no result to compare: the calls only have to return when given null on a track
    // without an engine object.
    video.removeCaption(nullptr);
    video.removeSticker(nullptr);
    video.removeCompoundCaption(nullptr);
}

TEST_F(ModelTest, TrackVolumeCacheAndEngineGain)
{
    CJNAudioTrack* audio = timeline->appendAudioTrack();
    CNvProjTrack* engine = EngineOf<CNvProjTrack>(audio);
    audio->setVolume(0.5f);
    float left = 0, right = 0;
    engine->GetVolumeGain(&left, &right);
    EXPECT_FLOAT_EQ(left, 0.5f);
    EXPECT_FLOAT_EQ(right, 0.5f);
    // Unequal gains show which channel the getter uses: 0.75 is the left one, whereas the right
    // would give 0.25 and the mean 0.5.
    engine->SetVolumeGain(0.75f, 0.25f);
    EXPECT_FLOAT_EQ(audio->getVolume(), 0.75f) << "attached: the engine's left gain";
    audio->setVolume(-1.0f);
    EXPECT_FLOAT_EQ(audio->getVolume(), 0.0f) << "the engine stores a negative gain as 0";

    // Attaching reads the engine's left gain into the cache.
    CJNAudioTrack fresh;
    // Three different values tell the possible sources apart: 0.1 cached before attaching, 0 in
    // the engine when attaching (left by the negative volume above), and 0.9 set in the engine
    // afterwards. Reading 0 after detaching shows that attaching overwrote the cache and that
    // detaching did not refresh it.
    fresh.setVolume(0.1f);
    fresh.setEngineObject(engine);
    engine->SetVolumeGain(0.9f, 0.9f);
    fresh.setEngineObject(nullptr);
    EXPECT_FLOAT_EQ(fresh.getVolume(), 0.0f) << "the cache holds what attaching read";

    audio->setAttachment(QStringLiteral("Adjust"), QStringLiteral("a"));
    // A second value under the same key replaces the first, and the engine attribute of that name
    // holds it too.
    audio->setAttachment(QStringLiteral("Adjust"), QStringLiteral("b"));
    EXPECT_EQ(audio->getAttachment(QStringLiteral("Adjust")), "b");
    EXPECT_EQ(engine->GetAttribute(QStringLiteral("Adjust")), "b");
    EXPECT_TRUE(audio->getAttachment(QStringLiteral("missing")).isEmpty());
}

TEST_F(ModelTest, ClipAddsCreateWrappersWithoutRebuilds)
{
    // The rows run on one track, so later in-points depend on earlier ones. The first clip is
    // trimmed to 1 s and covers 5 s to 6 s. The second takes the whole 4 s file from 10 s, so the
    // append lands at 14 s and the trimmed append after it at 18 s. The remaining rows must add
    // nothing: equal trims, a negative in-point, a missing file, and an audio file on a video
    // track.
    struct
    {
        const char* what;
        std::function<CJNClip*(CJNTrack*)> add;
        int64_t inPoint; // expected, -1: refused
    } cases[] = {
        {"addClip", [&](CJNTrack* t) { return t->addClip(videoPath, 5000000, 1000000, 2000000); }, 5000000},
        {"addClipAt", [&](CJNTrack* t) { return t->addClipAt(videoPath, 10000000); }, 10000000},
        {"appendClip", [&](CJNTrack* t) { return t->appendClip(videoPath); }, 14000000},
        {"appendClipWithTrim", [&](CJNTrack* t) { return t->appendClipWithTrim(videoPath, 0, 500000); },
         18000000},
        {"addClip empty trim", [&](CJNTrack* t) { return t->addClip(videoPath, 0, 1000000, 1000000); }, -1},
        {"addClip negative", [&](CJNTrack* t) { return t->addClip(videoPath, -1, 0, 1000000); }, -1},
        {"missing file", [&](CJNTrack* t) { return t->appendClip(QStringLiteral("/no/such/file.mp4")); }, -1},
        {"audio file", [&](CJNTrack* t) { return t->addClipAt(audioPath, 30000000); }, -1},
    };
    CJNVideoTrack* track = timeline->appendVideoTrack();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const int writes = xml.trackWrites;
        // The copy holds shared pointers, so the earlier wrappers stay alive for the comparison
        // even if the track were to drop them.
        const JNClipList before = track->clipList();
        CJNClip* clip = c.add(track);
        EXPECT_EQ(clip != nullptr, c.inPoint >= 0);
        // The counter was read just before the add, so any write of the track during this row
        // would show.
        EXPECT_EQ(xml.trackWrites, writes) << "adds by time or at the end need no rebuild";
        if (clip) {
            EXPECT_EQ(clip->getInPoint(), c.inPoint);
            EXPECT_EQ(clip->getTrack(), track);
            EXPECT_EQ(clip->getPath(), videoPath);
            EXPECT_EQ(clip->getOriginalPath(), videoPath);
            for (const QSharedPointer<CJNClip>& old : before)
                EXPECT_TRUE(track->clipList().contains(old)) << "earlier wrappers stay";
        } else {
            // The lists hold pointers, so equality means the very same wrappers in the same order,
            // not merely as many.
            EXPECT_EQ(track->clipList(), before);
        }
        ExpectWrappersMatchEngine(*timeline);
    }
}

TEST_F(ModelTest, AddClipBehindTheWrapperListAppendsTheWrapper)
{
    CJNVideoTrack* track = timeline->appendVideoTrack();
    // An engine clip without wrapper at 0 s: the wrapper list is behind the engine.
    CNvProjTrack* engine = EngineOf<CNvProjTrack>(track);
    // Adding on the engine object bypasses the wrapper, which leaves the engine with one clip and
    // the wrapper list with none.
    ASSERT_EQ(engine->AddClipAt(videoPath, 0, 0, 1000000, nullptr), 0);
    CJNClip* clip = track->addClip(videoPath, 2000000, 0, 1000000);
    ASSERT_NE(clip, nullptr);
    // The new clip has engine index 1, but the wrapper list is empty and has no such position, so
    // the wrapper goes to the end, at 0. Its getIndex still answers 1, the engine's index.
    EXPECT_EQ(track->clipList().size(), 1);
    EXPECT_EQ(track->getClipByIndex(0), clip);
    EXPECT_EQ(clip->getIndex(), 1);
}

TEST_F(ModelTest, InsertRebuildsThroughTheServiceAndReplacesEveryWrapper)
{
    AppendVideoClips(Main(), 2);
    // The weak pointer follows the shared ownership of the first wrapper, and the QPointer below
    // follows the life of the second object, so both ways of holding on are covered.
    QWeakPointer<CJNClip> first = Main()->clipList().at(0);
    QPointer<CJNClip> second(Main()->getClipByIndex(1));
    // Fetched before the insert, because the wrapper it is fetched from does not survive the
    // rebuild.
    CNvProjClip* engineFirst = EngineOf<CNvProjClip>(first.toStrongRef().data());
    // Earlier edits may already have raised the counters, so the checks use the difference made by
    // this one insert.
    const int reduced = xml.reducedTrackWrites;
    const int reads = xml.rebuildClipReads;

    CapturedStderr captured;
    CJNClip* inserted = Main()->insertClip(videoPath, 1);
    ASSERT_NE(inserted, nullptr);
    EXPECT_TRUE(captured.Take().contains("sdk index:1"));
    EXPECT_EQ(xml.reducedTrackWrites, reduced + 1) << "the track is written in the reduced form";
    EXPECT_EQ(xml.rebuildClipReads, reads + 1) << "and read back in rebuild mode";
    EXPECT_TRUE(first.isNull()) << "weak references to the old wrappers die";
    EXPECT_TRUE(second.isNull());
    EXPECT_EQ(Main()->getClipByIndex(1), inserted);
    // The 4 s file goes in at the cut at 1 s and covers 1 s to 5 s, which moves the old second
    // clip from 1 s to 5 s.
    EXPECT_EQ(inserted->getInPoint(), 1000000);
    EXPECT_EQ(inserted->getOutPoint(), 5000000);
    EXPECT_EQ(EngineOf<CNvProjClip>(Main()->getClipByIndex(0)), engineFirst) << "the same engine clip";
    EXPECT_EQ(Main()->getClipByIndex(2)->getInPoint(), 5000000) << "the later clip shifted";
    ExpectWrappersMatchEngine(*timeline);

    // With trims; on an empty track the engine appends.
    CJNVideoTrack* empty = timeline->appendVideoTrack();
    // Index 7 does not exist on an empty track, yet the call succeeds and the clip starts at 0.
    // The trims come before the index in the argument list.
    CJNClip* appended = empty->insertClipWithTrim(videoPath, 500000, 1500000, 7);
    ASSERT_NE(appended, nullptr);
    EXPECT_EQ(appended->getInPoint(), 0);
    EXPECT_EQ(appended->getTrimIn(), 500000);
    // A clip of 0.25 s at index 0 pushes the one already there back to 250000.
    CJNClip* front = empty->insertClipWithTrim(videoPath, 0, 250000, 0);
    ASSERT_NE(front, nullptr);
    EXPECT_EQ(empty->getClipByIndex(0), front);
    EXPECT_EQ(empty->getClipByIndex(1)->getInPoint(), 250000);
    // Equal trim points would make a clip of no length, so the insert is refused.
    EXPECT_EQ(empty->insertClipWithTrim(videoPath, 1000000, 1000000, 0), nullptr);
    ExpectWrappersMatchEngine(*timeline);
}

TEST_F(ModelTest, RemoveClipWithAndWithoutKeepingSpace)
{
    // With three clips of 1 s, removing the middle one leaves the last at 2 s if the space is
    // kept, and draws it back to 1 s if not.
    struct
    {
        bool keepSpace;
        int64_t lastInPoint;
    } cases[] = {{true, 2000000}, {false, 1000000}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.keepSpace);
        // Each row needs three untouched clips, so it works on a timeline of its own.
        timeline = NewTimeline();
        CJNVideoTrack* track = timeline->appendVideoTrack();
        AppendVideoClips(track, 3);
        QPointer<CJNClip> removed(track->getClipByIndex(1));
        // Index 3 is one past the last clip and -1 is before the first. Both must be refused
        // without changing the count.
        EXPECT_FALSE(track->removeClip(3, c.keepSpace));
        EXPECT_FALSE(track->removeClip(-1, c.keepSpace));
        EXPECT_EQ(track->clipCount(), 3);
        ASSERT_TRUE(track->removeClip(1, c.keepSpace));
        EXPECT_TRUE(removed.isNull());
        ASSERT_EQ(track->clipCount(), 2);
        EXPECT_EQ(track->getClipByIndex(1)->getInPoint(), c.lastInPoint);
        ExpectWrappersMatchEngine(*timeline);
    }
}

TEST_F(ModelTest, MoveClipAndMoveClipToPositionRebuild)
{
    CJNVideoTrack* track = timeline->appendVideoTrack();
    // The clips last 1 s, 1 s and 2 s, which makes the last one recognisable by its length and
    // gives the moves different positions to check.
    AppendVideoClips(track, 2, 0, 1000000);
    AppendVideoClips(track, 1, 0, 2000000);
    // The engine clip is remembered, not the wrapper, as it keeps its identity through the moves.
    CNvProjClip* longest = EngineOf<CNvProjClip>(track->getClipByIndex(2));
    EXPECT_FALSE(track->moveClip(0, 5));
    ASSERT_TRUE(track->moveClip(2, 0));
    EXPECT_EQ(EngineOf<CNvProjClip>(track->getClipByIndex(0)), longest);
    ExpectWrappersMatchEngine(*timeline);

    // To a free position, keeping the gap behind; a negative position counts as 0.
    ASSERT_TRUE(track->moveClipToPosition(0, 10000000, false, true));
    EXPECT_EQ(EngineOf<CNvProjClip>(track->getClipByIndex(2)), longest);
    EXPECT_EQ(track->getClipByIndex(2)->getInPoint(), 10000000);
    EXPECT_EQ(track->getClipByIndex(0)->getInPoint(), 2000000);
    // The clip is now at index 2. Its position of -5 is treated as 0, where the gap it left is
    // exactly its own 2 s long.
    ASSERT_TRUE(track->moveClipToPosition(2, -5, false, true));
    EXPECT_EQ(track->getClipByIndex(0)->getInPoint(), 0);
    EXPECT_FALSE(track->moveClipToPosition(7, 0, false, true));
    ExpectWrappersMatchEngine(*timeline);
}

TEST_F(ModelTest, ClipLookupsByTime)
{
    // [0,1) [1,2) gap [3,4) s.
    CJNVideoTrack* track = timeline->appendVideoTrack();
    AppendVideoClips(track, 2);
    // Starting at 3 s leaves the gap from 2 s to 3 s that the lookups below have to miss.
    ASSERT_NE(track->addClip(videoPath, 3000000, 0, 1000000), nullptr);
    CJNClip* c0 = track->getClipByIndex(0);
    CJNClip* c1 = track->getClipByIndex(1);
    CJNClip* c2 = track->getClipByIndex(2);
    // A clip owns its start but not its end: 1 s belongs to c1 and 4 s to nothing. The near lookup
    // gives the clip before while the time is at or before the middle of a clip, and the clip
    // itself after that: 1.5 s gives c0 and 1500001 gives c1. The first clip has none before it
    // and answers itself. A gap between clips does not matter, so 3.2 s gives c1.
    struct
    {
        int64_t t;
        CJNClip* byTime;
        CJNClip* near;
    } cases[] = {
        {0, c0, c0},
        {400000, c0, c0},
        {1000000, c1, c0},
        {1500000, c1, c0} /* midpoint */,
        {1500001, c1, c1},
        {2500000, nullptr, nullptr},
        {3200000, c2, c1},
        {3800000, c2, c2},
        {4000000, nullptr, nullptr},
        {-1, nullptr, nullptr},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(track->getClipByTime(c.t), c.byTime) << c.t;
        EXPECT_EQ(track->getClipNearTime(c.t), c.near) << c.t;
    }
    EXPECT_EQ(track->getClipByIndex(3), nullptr);
    EXPECT_EQ(track->getClipByIndex(-1), nullptr);
}

TEST_F(ModelTest, ItemListsRefuseMissingPackagesAndMatchByIdentity)
{
    AppendVideoClips(Main(), 4);
    EXPECT_EQ(
        Main()->addAnimatedSticker(0, 1000000, QStringLiteral("NOT-INSTALLED"), false, QString(), false),
        nullptr);
    EXPECT_EQ(Main()->addCompoundCaption(0, 1000000, QStringLiteral("NOT-INSTALLED")), nullptr);
    EXPECT_EQ(Main()->addCompoundCaption(0, 1000000, QString()), nullptr);
    // A caption may not begin before 0 and, as the next call shows, may not have a duration of 0.
    EXPECT_EQ(Main()->addModularCaption(QStringLiteral("early"), -1, 1000000), nullptr);
    EXPECT_EQ(Main()->addModularCaption(QStringLiteral("zero"), 0, 0), nullptr);
    EXPECT_TRUE(Main()->getStickers().isEmpty());
    EXPECT_TRUE(Main()->getCompoundCaptions().isEmpty());

    // An engine caption added without a wrapper is not reported by the lookups.
    CNvProjVideoTrack* engine = EngineOf<CNvProjVideoTrack>(Main());
    CNvProjTrackCaption* bare = nullptr;
    ASSERT_TRUE(engine->AddModularCaption(QStringLiteral("bare"), 0, 2000000, &bare));
    // This gives back the reference the add handed out. The track still holds the caption, which
    // is why the pointer can be passed to RemoveCaption below.
    bare->Release();
    QVector<CJNTrackCaption*> found;
    // The caption covers 0 to 2 s, so a lookup at 0.5 s would find it if it had a wrapper.
    Main()->getCaptionsByTimelinePosition(500000, found);
    EXPECT_TRUE(found.isEmpty());
    EXPECT_EQ(Main()->firstCaption(), nullptr);
    // Removed so that only the two wrapped captions take part in the order checks that follow.
    engine->RemoveCaption(bare);

    // The last argument is a duration: this caption covers 1 s to 3 s and the next one 0 to 1.5 s.
    // At 1.2 s both are found, at 2.5 s only this one.
    CJNTrackCaption* a = Main()->addModularCaption(QStringLiteral("a"), 1000000, 2000000);
    CJNTrackCaption* b = Main()->addCaption(QStringLiteral("b"), 0, 1500000, QString(), false);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(Main()->getCaptions().size(), 2);
    // Engine order is by in-point: b (0 s) before a (1 s), whatever the wrapper list's order.
    EXPECT_EQ(Main()->firstCaption(), b);
    // The walk ends with null after the last caption, and asking for the one after null gives null
    // too, so a loop can stop on it.
    EXPECT_EQ(Main()->nextCaption(b), a);
    EXPECT_EQ(Main()->nextCaption(a), nullptr);
    EXPECT_EQ(Main()->nextCaption(nullptr), nullptr);
    found.clear();
    Main()->getCaptionsByTimelinePosition(1200000, found);
    EXPECT_EQ(found, (QVector<CJNTrackCaption*>{b, a}));
    found.clear();
    Main()->getCaptionsByTimelinePosition(2500000, found);
    EXPECT_EQ(found, QVector<CJNTrackCaption*>{a});
    ExpectWrappersMatchEngine(*timeline);

    // The raw pointer dangles once the caption is removed; the QPointer turns null and can still
    // be checked.
    QPointer<CJNTrackCaption> removed(b);
    Main()->removeCaption(b);
    EXPECT_TRUE(removed.isNull());
    EXPECT_EQ(Main()->firstCaption(), a);
    Main()->removeCaption(nullptr);
    EXPECT_EQ(Main()->getCaptions().size(), 1);
    ExpectWrappersMatchEngine(*timeline);
}
