// The undo history on the manager's main timeline with the real project XML writer and reader:
// stepping back and forth through snapshots, cutting the redo branch, restoring only what differs
// (and getting what a whole read of the snapshot gives), and refusing snapshots that do not read
// without touching the timeline or the position in the history.

#include "tests/app/persistence/main_timeline_fixture.h"

#include "app/model/jn_transition.h"

#include <QPointer>

#include <functional>

using namespace undotest;

namespace {

// Steps a real timeline through the manager's undo history and compares what each step leaves with
// what was recorded before it. The fixture adds a counter of recorded snapshots, a small populated
// project and a serializer to the main timeline's set-up. A test edits the timeline through its
// wrappers, records, calls undo or redo, and then compares the model dump, the serialized bytes or
// the survival of wrappers. A step may replace wrappers, so track and clip pointers held across
// one have to be fetched again by index before they are used.
class UndoHistory : public MainTimelineTest
{
public:
    void SetUp() override
    {
        // The base comes up before the connection is made and goes down after it is cut, so the
        // counter listens only while the base fixture stands.
        MainTimelineTest::SetUp();
        // The lambda captures this and the connection has no context object, so Qt does not drop
        // it when the fixture dies. The handle is kept so TearDown can cut it; otherwise a later
        // save could write to a destroyed fixture.
        connection =
            QObject::connect(&Manager(), &CJNEngineManager::signal_saveCurrentOperation, [this] { ++saved; });
    }
    void TearDown() override
    {
        QObject::disconnect(connection);
        MainTimelineTest::TearDown();
    }

    // A small project on every kind of track: main track with effects and a transition, an overlay
    // track, an audio track, a timeline effect.
    void Populate()
    {
        // The three ranges have the same length but start at 0, 200000 and 400000, so the clips
        // can be told apart in a dump. ASSERT macros return from the function they are in, which
        // is why Populate has to be void.
        for (int i = 0; i < 3; ++i)
            ASSERT_NE(AddVideo(main, i * 200000, i * 200000 + kSecond), nullptr);
        auto* first = static_cast<CJNVideoClip*>(main->getClipByIndex(0));
        CJNVideoClipFilter* sharpen = first->appendBuiltinFx(QStringLiteral("Sharpen"));
        ASSERT_NE(sharpen, nullptr);
        first->setAttachment(QStringLiteral("oriPath"), video);
        ASSERT_NE(main->setBuiltinTransition(1, QStringLiteral("Fade")), nullptr);
        overlay = timeline->appendVideoTrack();
        ASSERT_NE(overlay, nullptr);
        overlay->uiIndex = 1;
        ASSERT_NE(overlay->addClip(image, kSecond, 0, 2 * kSecond), nullptr);
        // The image covers kSecond to 3 * kSecond and this clip starts at 4 * kSecond, so the
        // overlay track has gaps that a restore has to reproduce as well as the clips.
        ASSERT_NE(overlay->addClip(video, 4 * kSecond, 0, kSecond), nullptr);
        sound = timeline->appendAudioTrack();
        ASSERT_NE(sound, nullptr);
        sound->uiIndex = 0;
        ASSERT_NE(sound->appendClipWithTrim(audio, 0, 2 * kSecond), nullptr);
        ASSERT_NE(timeline->addBuiltinTimelineVideoFx(0, kSecond, QStringLiteral("Mosaic")), nullptr);
    }

    // Tests compare these bytes directly and also feed them to readProject, so an unchanged
    // timeline has to serialize to the same bytes each time.
    QByteArray Serialize() { return Manager().serializeProject(Manager().mainTimelinePointer(), 0, {}, {}); }

    // Set by Populate and not refreshed after a step. Tests use these two only before their first
    // undo; later edits go through the timeline by index.
    CJNVideoTrack* overlay = nullptr;
    CJNAudioTrack* sound = nullptr;
    int saved = 0;
    QMetaObject::Connection connection;
};

TEST_F(UndoHistory, StepsBackAndForthAndCutsTheRedoBranch)
{
    // With nothing recorded the index is -1, and a step in either direction returns an empty
    // string instead of failing.
    EXPECT_EQ(Manager().undoIndex(), -1);
    EXPECT_FALSE(Manager().canUndo());
    EXPECT_FALSE(Manager().canRedo());
    EXPECT_EQ(Manager().undo(), QString());
    EXPECT_EQ(Manager().redo(), QString());

    QStringList dumps;
    for (int i = 0; i < 3; ++i) {
        ASSERT_NE(AddVideo(main, 0, kSecond), nullptr);
        Manager().saveCurrentOperation(QStringLiteral("S%1").arg(i + 1));
        // Dump i belongs to the snapshot at history index i, which lets the loop below look up the
        // expected state by undoIndex.
        dumps << DumpModel(*timeline);
    }
    EXPECT_EQ(saved, 3);
    EXPECT_EQ(Manager().undoCount(), 3);
    // The index is zero-based and names the snapshot the timeline is at, so after three saves it
    // is 2, not 3.
    EXPECT_EQ(Manager().undoIndex(), 2);
    EXPECT_TRUE(Manager().canUndo());
    EXPECT_FALSE(Manager().canRedo());

    struct SStep
    {
        const char* label;
        std::function<QString()> step;
        QString description;
        int32_t index;
        bool canUndo;
        bool canRedo;
    };
    // The order matters: each step starts where the one before it ended. From index 2 the walk
    // goes 1, 0, 0, 1, 2, 2, so each end is also pushed against once.
    const std::vector<SStep> steps = {
        {"undo to S2", [] { return Manager().undo(); }, "S2", 1, true, true},
        {"undo to S1", [] { return Manager().undo(); }, "S1", 0, false, true},
        {"undo at the first", [] { return Manager().undo(); }, "", 0, false, true},
        {"redo to S2", [] { return Manager().redo(); }, "S2", 1, true, true},
        {"redo to S3", [] { return Manager().redo(); }, "S3", 2, true, false},
        {"redo at the last", [] { return Manager().redo(); }, "", 2, true, false},
    };
    for (const SStep& s : steps) {
        SCOPED_TRACE(s.label);
        // A refused step returns a null QString while the table holds an empty one; Qt compares
        // the two as equal.
        EXPECT_EQ(s.step(), s.description);
        EXPECT_EQ(Manager().undoIndex(), s.index);
        EXPECT_EQ(Manager().canUndo(), s.canUndo);
        EXPECT_EQ(Manager().canRedo(), s.canRedo);
        ExpectWrappersMatchEngine(*timeline);
        // Also checked after the refused steps, where the index stands still and the timeline must
        // still equal the snapshot it is at. Converted to std::string so that gtest prints a
        // readable difference.
        EXPECT_EQ(DumpModel(*timeline).toStdString(), dumps.at(s.index).toStdString());
    }

    // Two steps back, then a new edit: S2 and S3 are gone.
    main = timeline->getVideoTrackByIndex(1);
    ASSERT_EQ(Manager().undo(), "S2");
    ASSERT_EQ(Manager().undo(), "S1");
    // The two undos may have replaced the main track's wrapper, so it is fetched again before the
    // edit. The main track is at video index 1; an appended overlay follows at 2.
    main = timeline->getVideoTrackByIndex(1);
    ASSERT_TRUE(main->removeClip(0, false));
    Manager().saveCurrentOperation(QStringLiteral("S4"));
    // Recording at index 0 drops the entries after it and appends, so the history is S1, S4: count
    // 2, index 1, nothing to redo.
    EXPECT_EQ(Manager().undoCount(), 2);
    EXPECT_EQ(Manager().undoIndex(), 1);
    EXPECT_FALSE(Manager().canRedo());
    EXPECT_EQ(Manager().redo(), QString());
    EXPECT_EQ(Manager().undo(), "S1");
    EXPECT_EQ(DumpModel(*timeline).toStdString(), dumps.at(0).toStdString());
}

TEST_F(UndoHistory, NothingIsRecordedWhenTheProjectCannotBeWritten)
{
    // Without an XML service there are no bytes to record, so the save must leave the history
    // alone.
    JNSetProjectXmlService(nullptr);
    Manager().saveCurrentOperation(QStringLiteral("lost"));
    // Put back before the checks, because the service is set through a free function and not owned
    // by this fixture; left null it would still be missing for later saves.
    JNSetProjectXmlService(JNRegisterProjectXml());
    EXPECT_EQ(Manager().undoCount(), 0);
    EXPECT_EQ(Manager().undoIndex(), -1);
    // The signal counts recorded snapshots, not calls, so a save that failed must not emit it.
    EXPECT_EQ(saved, 0);
}

TEST_F(UndoHistory, UndoRestoresTheFormerVideoSize)
{
    ASSERT_NE(AddVideo(main, 0, kSecond), nullptr);
    Manager().saveCurrentOperation(QStringLiteral("Create New Project"));
    // Width and height trade places, from 1280 x 720 to 720 x 1280, so a restore that leaves
    // either one alone shows up in the checks below.
    ASSERT_TRUE(timeline->changeVideoSize(720, 1280, 0));
    Manager().saveCurrentOperation(QStringLiteral("timelime ratio change"));
    EXPECT_EQ(Manager().undo(), "Create New Project");
    EXPECT_EQ(timeline->getVideoResolution().width, 1280);
    EXPECT_EQ(timeline->getVideoResolution().height, 720);
    EXPECT_EQ(Manager().redo(), "timelime ratio change");
    EXPECT_EQ(timeline->getVideoResolution().width, 720);
    EXPECT_EQ(timeline->getVideoResolution().height, 1280);
}

// Undo and redo replace only the tracks (and timeline effects) whose part of the snapshot differs,
// and the timeline they leave is the one a whole read of the snapshot gives.
TEST_F(UndoHistory, RestoringWhatDiffersEqualsAWholeRead)
{
    Populate();
    struct SEdit
    {
        const char* label;
        std::function<void(UndoHistory&)> edit;
        bool keepsAudioTrack; // the audio track's wrapper survives: it was not read again
    };
    // The edits pile up: an iteration ends on its redone state and the next one starts there. So
    // the table's order counts, and an edit has to find its target by index through the timeline,
    // since earlier steps may have replaced the wrappers.
    const std::vector<SEdit> edits = {
        {"trim on the main track",
         [](UndoHistory& t) {
             // Clip 1 starts its trim at 200000, so an out point of 700000 leaves 500000 of it,
             // and the clip after it is affected too.
             t.timeline->getVideoTrackByIndex(1)->getClipByIndex(1)->changeTrimOutPoint(700000, true);
         },
         true},
        {"effect parameter",
         [](UndoHistory& t) {
             auto* clip = static_cast<CJNVideoClip*>(t.timeline->getVideoTrackByIndex(1)->getClipByIndex(0));
             // Effect 0 of clip 0 is the Sharpen that Populate appended.
             ASSERT_TRUE(clip->getFxByIndex(0)->setFloatParam("Amount", 3.5));
         },
         true},
        {"transition removed",
         [](UndoHistory& t) { t.timeline->getVideoTrackByIndex(1)->setBuiltinTransition(1, QString()); },
         true},
        {"overlay clip moved",
         [](UndoHistory& t) {
             ASSERT_TRUE(
                 t.timeline->getVideoTrackByIndex(2)->moveClipToPosition(0, 6 * kSecond, false, true));
         },
         true},
        {"audio clip removed",
         [](UndoHistory& t) { ASSERT_TRUE(t.timeline->getAudioTrackByIndex(0)->removeClip(0, false)); },
         false},
        {"timeline effect added",
         [](UndoHistory& t) {
             ASSERT_NE(t.timeline->addBuiltinTimelineVideoFx(kSecond, kSecond, QStringLiteral("Sharpen")),
                       nullptr);
         },
         true},
        {"track added",
         [](UndoHistory& t) {
             CJNVideoTrack* track = t.timeline->appendVideoTrack();
             ASSERT_NE(track, nullptr);
             track->uiIndex = 2;
             ASSERT_NE(track->addClip(t.video, 0, 0, kSecond), nullptr);
         },
         true},
        {"track removed", [](UndoHistory& t) { ASSERT_TRUE(t.timeline->removeVideoTrack(2)); }, true},
        {"size changed", [](UndoHistory& t) { ASSERT_TRUE(t.timeline->changeVideoSize(1080, 1080, 0)); },
         true},
        {"frame rate changed", [](UndoHistory& t) { ASSERT_TRUE(t.timeline->changeFrameRate({30000, 1001})); },
         true},
    };
    for (const SEdit& e : edits) {
        SCOPED_TRACE(e.label);
        // Starting from an empty history puts "before" at index 0 and the edit at index 1, so one
        // undo and one redo travel exactly between the two.
        SJNUndoHistoryAccess::clear(Manager());
        const QByteArray before = Serialize();
        const QString dumpBefore = DumpModel(*timeline);
        Manager().saveCurrentOperation(QStringLiteral("before"));
        e.edit(*this);
        ExpectWrappersMatchEngine(*timeline);
        const QByteArray after = Serialize();
        const QString dumpAfter = DumpModel(*timeline);
        // An edit that does not reach the XML would make both snapshots equal, and the comparisons
        // below would then prove nothing.
        ASSERT_NE(before, after);
        Manager().saveCurrentOperation(QString::fromLatin1(e.label));

        // QPointer becomes null when its object is deleted, which shows whether undo kept the
        // wrapper or read the track again. It is taken after the edit, so it watches the wrapper
        // that undo itself meets.
        QPointer<CJNAudioTrack> audioTrack(timeline->getAudioTrackByIndex(0));
        ASSERT_EQ(Manager().undo(), "before");
        ExpectWrappersMatchEngine(*timeline);
        const QString undone = DumpModel(*timeline);
        EXPECT_EQ(undone.toStdString(), dumpBefore.toStdString());
        // Checked before the whole read below, so that only the effect of undo is measured.
        EXPECT_EQ(!audioTrack.isNull(), e.keepsAudioTrack);
        // Reading the bytes directly goes around the history: the index stays at "before", and the
        // redo that follows starts from a wholly read timeline.
        ASSERT_TRUE(Manager().readProject(before, Manager().mainTimelinePointer(), nullptr, nullptr));
        EXPECT_EQ(DumpModel(*timeline).toStdString(), undone.toStdString()) << "as a whole read gives it";

        ASSERT_EQ(Manager().redo(), QString::fromLatin1(e.label));
        ExpectWrappersMatchEngine(*timeline);
        const QString redone = DumpModel(*timeline);
        EXPECT_EQ(redone.toStdString(), dumpAfter.toStdString());
        ASSERT_TRUE(Manager().readProject(after, Manager().mainTimelinePointer(), nullptr, nullptr));
        EXPECT_EQ(DumpModel(*timeline).toStdString(), redone.toStdString()) << "as a whole read gives it";
    }
}

// A change made after the last snapshot (a forgotten snapshot, an asset preview) is not in the
// snapshot's parts that differ; undo still gives exactly the snapshot it goes to.
TEST_F(UndoHistory, ChangesMadeWithoutSnapshotAreUndoneToo)
{
    Populate();
    const QByteArray first = Serialize();
    Manager().saveCurrentOperation(QStringLiteral("first"));
    // This is the only difference between the two snapshots. Their audio tracks and timeline
    // effects are equal, so comparing snapshot with snapshot would not reveal the unrecorded
    // changes made next.
    ASSERT_TRUE(overlay->removeClip(0, false));
    Manager().saveCurrentOperation(QStringLiteral("second"));
    // Not recorded: a clip on the audio track, a previewed timeline effect.
    ASSERT_NE(sound->appendClipWithTrim(audio, 0, kSecond), nullptr);
    CJNTimelineFilter* previewed = timeline->addBuiltinTimelineVideoFx(0, kSecond, QStringLiteral("Sharpen"));
    ASSERT_NE(previewed, nullptr);
    previewed->isPreview = true;

    ASSERT_EQ(Manager().undo(), "first");
    ExpectWrappersMatchEngine(*timeline);
    EXPECT_EQ(Serialize(), first);
    QVector<CJNTimelineFilter*> filters;
    timeline->getTimelineFilters(filters);
    // Only the Mosaic from Populate is left; a surviving preview would make it 2. The wrappers are
    // counted on the timeline itself, independently of the serialized bytes.
    EXPECT_EQ(filters.size(), 1);
}

// A snapshot that does not read leaves the timeline and the position in the history as they were,
// whichever way the step goes.
TEST_F(UndoHistory, SnapshotThatDoesNotReadChangesNothing)
{
    Populate();
    const QByteArray good = Serialize();
    // The timeline differs from the snapshots in its overlay track.
    ASSERT_TRUE(overlay->removeClip(1, false));
    // Works on a copy, so the good snapshot stays whole. It changes the last occurrence, which
    // puts the damage late in the document, after parts that read well. The EXPECT names a pattern
    // that is not found, so a case cannot pass silently with undamaged bytes.
    const auto replaced = [](QByteArray bytes, const char* from, const char* to) {
        const int at = bytes.lastIndexOf(from);
        EXPECT_GE(at, 0) << from;
        return bytes.replace(at, int(qstrlen(from)), to);
    };
    struct SCase
    {
        const char* label;
        QByteArray snapshot;
    };
    // Each entry breaks the good snapshot in one way. For "no usable size" the inserted minus
    // turns a width of 1280 into -1280: the XML stays well formed and only the value is unusable.
    // For "another root" both tags are renamed, so the document is still balanced.
    const std::vector<SCase> cases = {
        {"truncated", good.left(good.size() / 2)},
        {"mismatched end tag", replaced(good, "</videoTrack>", "</videoTrak>")},
        {"unknown entity inside a differing track", replaced(good, "path=\"", "path=\"&bogus;")},
        {"a bare ampersand in the first track, of unchanged length", [&good] {
             QByteArray bytes = good;
             const int at = bytes.indexOf("path=\"");
             EXPECT_GE(at, 0);
             // The searched text is 6 characters long, so at + 6 is the first character of the
             // path. It is overwritten, not inserted, which keeps the size of the snapshot the
             // same.
             bytes[at + 6] = '&';
             return bytes;
         }()},
        {"document type declaration",
         replaced(good, "<JNProject", "<!DOCTYPE JNProject [<!ENTITY a \"b\">]><JNProject")},
        {"another root", replaced(replaced(good, "<JNProject", "<Project"), "</JNProject>", "</Project>")},
        {"no usable size", replaced(good, "resWidth=\"", "resWidth=\"-")},
        {"empty", QByteArray()},
    };
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.label);
        const QString dump = DumpModel(*timeline);

        // Undo onto it.
        SJNUndoHistoryAccess::clear(Manager());
        // Appends the bytes as they are, without the writer. The broken snapshot lands at index 0
        // and the save below at index 1, so a single undo aims at the broken one.
        SJNUndoHistoryAccess::append(Manager(), QStringLiteral("broken"), c.snapshot);
        Manager().saveCurrentOperation(QStringLiteral("now"));
        ASSERT_EQ(Manager().undoIndex(), 1);
        EXPECT_EQ(Manager().undo(), QString());
        // The empty string alone could also mean that there was nothing to undo; the unmoved index
        // and the equal dump show that the step was refused without effect.
        EXPECT_EQ(Manager().undoIndex(), 1);
        EXPECT_EQ(DumpModel(*timeline).toStdString(), dump.toStdString());
        ExpectWrappersMatchEngine(*timeline);

        // Redo onto it.
        SJNUndoHistoryAccess::clear(Manager());
        Manager().saveCurrentOperation(QStringLiteral("now"));
        SJNUndoHistoryAccess::append(Manager(), QStringLiteral("broken"), c.snapshot);
        // Moves the position back to "now" at index 0, which makes the broken entry at index 1 the
        // next redo.
        SJNUndoHistoryAccess::setIndex(Manager(), 0);
        EXPECT_EQ(Manager().redo(), QString());
        EXPECT_EQ(Manager().undoIndex(), 0);
        EXPECT_EQ(DumpModel(*timeline).toStdString(), dump.toStdString());
    }
    // The good snapshot still restores after all that.
    SJNUndoHistoryAccess::clear(Manager());
    SJNUndoHistoryAccess::append(Manager(), QStringLiteral("good"), good);
    Manager().saveCurrentOperation(QStringLiteral("now"));
    // The timeline still lacks the overlay clip removed at the start. Without this check the
    // equality after the undo could hold even if the undo did nothing.
    EXPECT_NE(Serialize(), good);
    EXPECT_EQ(Manager().undo(), "good");
    EXPECT_EQ(Serialize(), good);
}

} // namespace

// On a long track a step replaces only the run of clips that differs: the clips before and after it
// keep their wrappers (the engine moves the later ones), and the result is still exactly what a
// whole read of the snapshot gives. Edits the run cannot place (a removal that renumbers the cuts of
// transitions, a move) read the track whole, as before.
TEST_F(UndoHistory, ALongTrackRestoresOnlyItsDifferingRunOfClips)
{
    constexpr int kClips = 24;
    // Trim starts repeat in a cycle of four, 0 to 300000, so neighbouring clips differ while each
    // one is 600000 long.
    for (int i = 0; i < kClips; ++i)
        ASSERT_NE(AddVideo(main, (i % 4) * 100000, (i % 4) * 100000 + 600000), nullptr);
    // Places transitions at cuts 2, 7, 12, 17 and 22.
    for (int cut = 2; cut < kClips - 1; cut += 5)
        ASSERT_NE(main->setBuiltinTransition(cut, QStringLiteral("Fade")), nullptr);
    ASSERT_NE(static_cast<CJNVideoClip*>(main->getClipByIndex(12))->appendBuiltinFx(QStringLiteral("Sharpen")),
              nullptr);
    CJNAudioTrack* plain = timeline->appendAudioTrack();
    ASSERT_NE(plain, nullptr);
    // Clips of 500000 start one kSecond apart, so this track has gaps, unlike the main track where
    // clips follow each other.
    for (int i = 0; i < 10; ++i)
        ASSERT_NE(plain->addClip(audio, i * kSecond, 0, 500000), nullptr);

    struct SEdit
    {
        const char* label;
        std::function<void(UndoHistory&, CJNAudioTrack*)> edit;
        bool keepsWrappers; // the first and last clips' wrappers survive undo and redo
        // Picks the track whose end clips are watched. It is a plain function pointer, so only
        // lambdas without captures fit.
        CJNTrack* (*track)(UndoHistory&, CJNAudioTrack*);
    };
    const auto mainTrack = [](UndoHistory& t, CJNAudioTrack*) -> CJNTrack* { return t.main; };
    const auto audioTrack = [](UndoHistory&, CJNAudioTrack* a) -> CJNTrack* { return a; };
    // Each edit starts from the same state, so the clip numbers stay valid. Clip 11 has the trim
    // 300000 to 900000; an out point of 350000 leaves 50000, and the clips after it move by
    // 550000. Clip 7 sits at a transition's cut and grows from 600000 to 650000. Removing clip 9
    // shifts the transitions at cuts 12, 17 and 22 to 11, 16 and 21, which is why that case
    // expects no kept wrappers.
    const std::vector<SEdit> edits = {
        {"trim in the middle moves every later clip",
         [](UndoHistory& t, CJNAudioTrack*) { t.main->getClipByIndex(11)->changeTrimOutPoint(350000, true); },
         true, mainTrack},
        {"trim at a transition's cut",
         [](UndoHistory& t, CJNAudioTrack*) { t.main->getClipByIndex(7)->changeTrimInPoint(250000, true); },
         true, mainTrack},
        {"effect parameter of one clip",
         [](UndoHistory& t, CJNAudioTrack*) {
             auto* clip = static_cast<CJNVideoClip*>(t.main->getClipByIndex(12));
             ASSERT_TRUE(clip->getFxByIndex(0)->setFloatParam("Amount", 2.5));
         },
         true, mainTrack},
        {"speed of one clip",
         [](UndoHistory& t, CJNAudioTrack*) { t.main->getClipByIndex(5)->changeSpeed(2.0, false); }, true,
         mainTrack},
        {"removal renumbers the transitions' cuts",
         [](UndoHistory& t, CJNAudioTrack*) { ASSERT_TRUE(t.main->removeClip(9, false)); }, false, mainTrack},
        {"audio clip removed from a track with gaps",
         [](UndoHistory&, CJNAudioTrack* a) { ASSERT_TRUE(a->removeClip(4, true)); }, true, audioTrack},
        {"audio clip volume",
         [](UndoHistory&, CJNAudioTrack* a) { a->getClipByIndex(6)->setVolume(0.25f); }, true, audioTrack},
    };
    for (const SEdit& e : edits) {
        SCOPED_TRACE(e.label);
        SJNUndoHistoryAccess::clear(Manager());
        const QByteArray before = Serialize();
        const QString dumpBefore = DumpModel(*timeline);
        Manager().saveCurrentOperation(QStringLiteral("before"));
        e.edit(*this, plain);
        const QByteArray after = Serialize();
        const QString dumpAfter = DumpModel(*timeline);
        ASSERT_NE(before, after);
        Manager().saveCurrentOperation(QString::fromLatin1(e.label));

        CJNTrack* track = e.track(*this, plain);
        // Taken after the edit and by the current clip count, since a removal changes which clip
        // is last.
        QPointer<CJNClip> first(track->getClipByIndex(0));
        QPointer<CJNClip> last(track->getClipByIndex(track->clipCount() - 1));
        ASSERT_EQ(Manager().undo(), "before");
        ExpectWrappersMatchEngine(*timeline);
        EXPECT_EQ(DumpModel(*timeline).toStdString(), dumpBefore.toStdString());
        // A true entry needs both end wrappers alive; a false one is met as soon as either is
        // gone.
        EXPECT_EQ(!first.isNull() && !last.isNull(), e.keepsWrappers);
        EXPECT_EQ(Serialize(), before);

        ASSERT_EQ(Manager().redo(), QString::fromLatin1(e.label));
        ExpectWrappersMatchEngine(*timeline);
        EXPECT_EQ(DumpModel(*timeline).toStdString(), dumpAfter.toStdString());
        EXPECT_EQ(Serialize(), after);

        // Back to the start for the next edit, checked against a whole read of it.
        ASSERT_EQ(Manager().undo(), "before");
        ASSERT_TRUE(Manager().readProject(before, Manager().mainTimelinePointer(), nullptr, nullptr));
        EXPECT_EQ(DumpModel(*timeline).toStdString(), dumpBefore.toStdString()) << "as a whole read gives it";
        // The whole read may have replaced the wrappers, and the next edit goes through these two
        // pointers. The asserts stop the test before a null one is used.
        main = timeline->getVideoTrackByIndex(1);
        plain = timeline->getAudioTrackByIndex(0);
        ASSERT_NE(main, nullptr);
        ASSERT_NE(plain, nullptr);
    }
}
