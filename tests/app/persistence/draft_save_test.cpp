// Saving a draft through the engine manager: the folder, the project file, the cover of frame 0 and
// the index entry; replacing in place; refusals while the engine plays back or exports; failed
// writes that keep the previous files; and drafts stored with CRLF line ends still loading.

#include "tests/app/persistence/draft_test_support.h"
#include "tests/app/persistence/main_timeline_fixture.h"

#include "app/model/jn_engine_manager_drafts.h"
#include "engine/streaming/nv_live_window_widget.h"
#include "engine/streaming/nv_streaming_context.h"
#include "engine/streaming/nv_streaming_context_callback.h"
#include "app/model/jn_app_settings.h"
#include "tests/support/gl_test_environment.h"
#include "tests/support/limited_folders.h"
#include "tests/support/test_environment.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QImageReader>
#include <QWindow>

#include <cstdio>

using namespace drafttest;
using undotest::Manager;

namespace {

// Waits without blocking the event loop, since things like a window becoming exposed happen only
// while events are processed. The condition is tested before the deadline, so one that already
// holds returns at once, and one that comes true during the last round of events still counts.
template <typename Condition> bool Pump(Condition condition, int timeoutMs = 60000)
{
    const qint64 deadline = QDateTime::currentMSecsSinceEpoch() + timeoutMs;
    while (!condition()) {
        if (QDateTime::currentMSecsSinceEpoch() > deadline)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    return true;
}

// A missing or unreadable picture gives a null image rather than an error, so callers have to test
// isNull() before they rely on the size.
QImage ReadImage(const QString& path)
{
    QImageReader reader(path);
    return reader.read();
}

// The manager's projectId steers these tests: when it is empty a save makes a new draft and stores
// the new id there, and when it is set a save replaces that draft. It is cleared on both sides of
// a test so that no save lands in a draft of an earlier one.
class DraftSave : public undotest::MainTimelineTest
{
protected:
    void SetUp() override
    {
        undotest::MainTimelineTest::SetUp();
        JNRegisterDraftStore();
        ResetRoot();
        Manager().projectId.clear();
    }
    void TearDown() override
    {
        Manager().projectId.clear();
        undotest::MainTimelineTest::TearDown();
    }

    bool Save(const QString& name)
    {
        return Manager().saveProject(name, Manager().mainTimelinePointer(), 0, {}, {});
    }
    // Built from the current id on each call, so the path moves when a test switches projectId.
    // Tests that handle two drafts keep the ids in variables instead.
    QString Folder() const { return Root() + "/" + Manager().projectId; }
};

} // namespace

TEST_F(DraftSave, TheFirstSaveMakesTheFolderWithProjectCoverAndAnEntryFirst)
{
    ASSERT_NE(AddVideo(main, 0, 2 * undotest::kSecond), nullptr);
    // An entry that is already there makes the order visible: the new draft has to be placed
    // before it and must not push it out.
    ASSERT_TRUE(JNWriteDraftIndex(Root(), {Draft(Id(1), "older", 1, 1)}));
    const qint64 before = QDateTime::currentMSecsSinceEpoch();
    ASSERT_TRUE(Save("Trip"));
    const QString id = Manager().projectId;
    ASSERT_TRUE(JNIsDraftId(id)) << id.toStdString();

    const QByteArray project = ReadFile(Folder() + "/project.xml");
    // Serializing the unchanged timeline again must give the same bytes. The comparison therefore
    // rests on the serializer being repeatable; a time stamp or random value in the project text
    // would break it.
    EXPECT_EQ(project, Manager().serializeProject(Manager().mainTimelinePointer(), 0, {}, {}));
    EXPECT_FALSE(project.contains('\r'));
    const QImage cover = ReadImage(Folder() + "/cover.jpg");
    ASSERT_FALSE(cover.isNull());
    EXPECT_EQ(cover.size(), QSize(1280, 720));

    const QList<SJNDraftInfo> entries = IndexEntries();
    ASSERT_EQ(entries.size(), 2);
    EXPECT_EQ(entries[0].id, id);
    EXPECT_EQ(entries[0].name, "Trip");
    EXPECT_EQ(entries[0].duration, timeline->getDuration());
    // Without this, two durations of zero would satisfy the comparison above.
    EXPECT_GT(entries[0].duration, 0);
    EXPECT_GE(entries[0].modifyTime, before);
    EXPECT_EQ(entries[1].id, Id(1));
}

TEST_F(DraftSave, ASecondSaveReplacesInPlaceAndABAKeepsBFirst)
{
    ASSERT_NE(AddVideo(main, 0, undotest::kSecond), nullptr);
    ASSERT_TRUE(Save("A"));
    const QString a = Manager().projectId;
    // Clearing the id is what turns the next save into a new draft. Setting it back to the first
    // id further down makes the third save a replacement.
    Manager().projectId.clear();
    ASSERT_TRUE(Save("B"));
    const QString b = Manager().projectId;
    ASSERT_NE(a, b);
    Manager().projectId = a;
    ASSERT_NE(AddVideo(main, undotest::kSecond, 2 * undotest::kSecond), nullptr);
    ASSERT_TRUE(Save("A again"));
    const QList<SJNDraftInfo> entries = IndexEntries();
    // Saving A again does not move it up: the index keeps B, A, and A's entry is changed where it
    // stands. Sorting by time is left to the listing.
    EXPECT_EQ(IdsOf(entries), (QStringList{b, a}));
    EXPECT_EQ(entries[1].name, "A again");
    EXPECT_EQ(ReadFile(Root() + "/" + a + "/project.xml"),
              Manager().serializeProject(Manager().mainTimelinePointer(), 0, {}, {}));
    // The folder holds the two files and nothing left over.
    EXPECT_EQ(QDir(Root() + "/" + a).entryList(QDir::Files, QDir::Name),
              (QStringList{"cover.jpg", "project.xml"}));
}

// The cover is the lesser part of a save. When it cannot be rendered the save still succeeds,
// writes the project and leaves the previous picture, rather than failing or leaving the draft
// without a cover.
TEST_F(DraftSave, AFailedCoverGrabKeepsTheOldCover)
{
    ASSERT_NE(AddVideo(main, 0, undotest::kSecond), nullptr);
    ASSERT_TRUE(Save("cover"));
    const QByteArray cover = ReadFile(Folder() + "/cover.jpg");
    ASSERT_FALSE(cover.isEmpty());

    // A timeline the engine no longer holds cannot render its first frame; its project still saves.
    QSharedPointer<CJNTimeline> gone = vantrel::test::projectxml::MakeTimeline();
    ASSERT_TRUE(gone);
    ASSERT_TRUE(Manager().removeTimeline(gone.data()));
    // The footage path is a marker that the first save did not contain. Finding it in the file
    // proves that this save wrote the project, so the unchanged cover is not just the result of a
    // save that did nothing.
    ASSERT_TRUE(Manager().saveProject("cover", gone, 0, {"/media/marker.mp4"}, {}));
    EXPECT_TRUE(ReadFile(Folder() + "/project.xml").contains("/media/marker.mp4"));
    EXPECT_EQ(ReadFile(Folder() + "/cover.jpg"), cover);
}

TEST_F(DraftSave, AFailedWriteKeepsTheOldFilesAndTheIndex)
{
    ASSERT_NE(AddVideo(main, 0, undotest::kSecond), nullptr);
    ASSERT_TRUE(Save("old"));
    const QByteArray project = ReadFile(Folder() + "/project.xml");
    const QByteArray cover = ReadFile(Folder() + "/cover.jpg");
    const QByteArray index = ReadFile(draftIndexPath(Root()));

    QStringList footages;
    // Each name has at least 32 characters, so 400 of them need more than 12800 bytes. That is
    // above the limit below, which is 2048 at most.
    for (int i = 0; i < 400; ++i)
        footages << QStringLiteral("/media/a-long-footage-name-%1.mp4").arg(i);
    LogLines log;
    {
        // Every file may hold only a little: the new project (and cover) cannot be written whole.
        FileSizeLimit limit(qMin<rlim_t>(rlim_t(project.size()), 2048));
        EXPECT_FALSE(Manager().saveProject("new", Manager().mainTimelinePointer(), 0, footages, {}));
    }
    EXPECT_TRUE(log.contains("failed to write data")) << log.all().toStdString();
    EXPECT_EQ(ReadFile(Folder() + "/project.xml"), project);
    EXPECT_EQ(ReadFile(Folder() + "/cover.jpg"), cover);
    // The index is compared as bytes: a failed save must not bring in the new name, duration or
    // time, or the list would describe a project that was never written.
    EXPECT_EQ(ReadFile(draftIndexPath(Root())), index);
    EXPECT_EQ(QDir(Folder()).entryList(QDir::Files, QDir::Name), (QStringList{"cover.jpg", "project.xml"}));
}

// On a full disc a save keeps project and cover together: the project is written first, so a
// project that does not fit leaves the old cover too, never a new cover beside the old project.
TEST_F(DraftSave, AProjectThatDoesNotFitLeavesTheOldCoverBesideTheOldProject)
{
    ASSERT_TRUE(Save("old"));
    const QString id = Manager().projectId;
    const QByteArray project = ReadFile(Folder() + "/project.xml");
    const QByteArray cover = ReadFile(Folder() + "/cover.jpg");
    ASSERT_FALSE(cover.isEmpty());

    // A new picture at time 0, whose cover is measured by a save to another draft.
    ASSERT_NE(AddVideo(main, 0, undotest::kSecond), nullptr);
    // The measuring save goes to a draft of its own, because saving over the first one would
    // replace the very cover that has to survive.
    Manager().projectId.clear();
    ASSERT_TRUE(Save("measure"));
    const QByteArray newCover = ReadFile(Folder() + "/cover.jpg");
    // If both covers were equal, the final check could not tell a kept cover from a replaced one.
    ASSERT_NE(newCover, cover);
    Manager().projectId = id;

    // Room for the new cover, not for the new project.
    const rlim_t room = rlim_t(std::max(newCover.size(), project.size()) + 4096);
    QStringList footages;
    // The loop makes about room / 20 names of at least 32 characters, or 1.6 times the room. With
    // a room of 10000 that is 500 names and at least 16000 bytes.
    for (int i = 0; i * 40 < int(room) * 2; ++i)
        footages << QStringLiteral("/media/a-long-footage-name-%1.mp4").arg(i);
    LogLines log;
    {
        FileSizeLimit limit(room);
        EXPECT_FALSE(Manager().saveProject("new", Manager().mainTimelinePointer(), 0, footages, {}));
    }
    EXPECT_TRUE(log.contains("failed to write data")) << log.all().toStdString();
    EXPECT_EQ(ReadFile(Folder() + "/project.xml"), project);
    EXPECT_EQ(ReadFile(Folder() + "/cover.jpg"), cover);
}

// The obstacle is a plain file at the root's path. The save has to stop at making the folder,
// report failure and leave that file's bytes alone.
TEST_F(DraftSave, ADraftsRootThatCannotBeMadeFailsLogged)
{
    QDir(Root()).removeRecursively();
    ASSERT_TRUE(WriteFile(Root(), "a file where the folder should be"));
    LogLines log;
    EXPECT_FALSE(Save("nowhere"));
    EXPECT_TRUE(log.contains("failed to create the draft folder")) << log.all().toStdString();
    EXPECT_EQ(ReadFile(Root()), QByteArray("a file where the folder should be"));
    QFile::remove(Root());
}

// A save the disk refuses says why, in words the window shows the user; a save that writes
// afterwards clears the reason.
TEST_F(DraftSave, ASaveTheDiskRefusesSaysWhy)
{
    using vantrel::test::CLimitedFolder;
    struct SCase
    {
        const char* name;
        CLimitedFolder::Kind kind;
        const char* reason;
    };
    const SCase cases[] = {
        {"read-only", CLimitedFolder::Kind::ReadOnly, "the folder is read-only"},
        {"full", CLimitedFolder::Kind::Full, "the disk is full"},
    };
    ASSERT_NE(AddVideo(main, 0, undotest::kSecond), nullptr);
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.name);
        const QString folder = vantrel::test::MakeTempDir(QStringLiteral("drafts"));
        CLimitedFolder limited(folder, c.kind);
        // Not every machine can provide such a folder, so a kind that cannot be set up is reported
        // and passed over instead of failing the test. This happens before the setting is changed,
        // so nothing has to be put back.
        if (!limited.ok()) {
            std::printf("skipped the %s folder: %s\n", c.name, qPrintable(limited.reason()));
            continue;
        }
        // The drafts root follows this setting, so the save is sent to the limited folder. The id
        // is cleared as well, which makes the save start a new draft there.
        setSettingsValue(QStringLiteral("draftsFolder"), folder);
        ASSERT_EQ(Root(), folder);
        Manager().projectId.clear();
        EXPECT_FALSE(Save("refused"));
        EXPECT_EQ(Manager().lastSaveFailure(), QString::fromLatin1(c.reason));
        setSettingsValue(QStringLiteral("draftsFolder"), QString());
        // A successful save after the refused one is needed to show that the reason is cleared and
        // does not linger in the window.
        EXPECT_TRUE(Save("written"));
        EXPECT_EQ(Manager().lastSaveFailure(), QString());
    }
    setSettingsValue(QStringLiteral("draftsFolder"), QString());
}

TEST_F(DraftSave, AKilledSavesLeftoversAreRemovedByTheNextSaveAndTheSetAsideIndexStays)
{
    ASSERT_TRUE(Save("first"));
    // These files are brand new when the next save runs. Listing spares anything younger than a
    // minute, but a save of the same draft removes them regardless of age.
    const QStringList leftovers{Folder() + "/project.xml.Ab12Cd", Folder() + "/cover.jpg.Zz9Yy8",
                                Root() + "/draftInfo.json.q1W2e3"};
    for (const QString& path : leftovers)
        ASSERT_TRUE(WriteFile(path, "half"));
    // The set-aside index shares the beginning of its name with a leftover but may be the last
    // record of the user's list, so the cleanup has to tell the two apart.
    ASSERT_TRUE(WriteFile(Root() + "/draftInfo.json.bad", "kept"));
    ASSERT_TRUE(Save("second"));
    for (const QString& path : leftovers)
        EXPECT_FALSE(QFile::exists(path)) << path.toStdString();
    EXPECT_EQ(ReadFile(Root() + "/draftInfo.json.bad"), QByteArray("kept"));
}

TEST_F(DraftSave, AnIdThatIsNotADraftIdIsNeverUsedAsAFolder)
{
    // Joined to the root, this id would name a folder beside it. The manager has to check an id it
    // already holds, not just the ones it creates.
    Manager().projectId = QStringLiteral("../escape");
    LogLines log;
    EXPECT_FALSE(Save("escape"));
    EXPECT_FALSE(QFileInfo::exists(QFileInfo(Root()).absolutePath() + "/escape"));
    EXPECT_TRUE(log.contains("bad id")) << log.all().toStdString();
}

TEST_F(DraftSave, WithoutARegisteredStoreTheSaveFailsLogged)
{
    JNSetDraftStore(nullptr);
    LogLines log;
    EXPECT_FALSE(Save("nowhere"));
    EXPECT_TRUE(log.contains("draft store is not available"));
    // The store is shared by the whole process, so it is put back here. The checks above are
    // EXPECTs, which do not leave the test on failure, so this line is still reached.
    JNSetDraftStore(JNRegisterDraftStore());
}

TEST_F(DraftSave, ADraftStoredWithCrlfLineEndsStillLoads)
{
    ASSERT_NE(AddVideo(main, 0, undotest::kSecond), nullptr);
    ASSERT_TRUE(Save("crlf"));
    const QString dump = vantrel::test::projectxml::Dump(timeline);
    QByteArray project = ReadFile(Folder() + "/project.xml");
    // A saved project has no carriage returns, so each line end is converted exactly once and none
    // is doubled.
    project.replace("\n", "\r\n");
    ASSERT_TRUE(WriteFile(Folder() + "/project.xml", project));
    // The timeline is emptied before loading so that the matching dump has to come from the file
    // and not from what was still in memory.
    Empty();
    ASSERT_TRUE(Manager().openProject(Folder() + "/project.xml", nullptr, nullptr));
    EXPECT_EQ(vantrel::test::projectxml::Dump(Manager().getMainTimeline(false)), dump);
}

TEST_F(DraftSave, ASaveIsRefusedWhileTheEngineExportsOrPlays)
{
    VANTREL_REQUIRE_GL();
    ASSERT_NE(AddVideo(main, 0, 4 * undotest::kSecond), nullptr);
    ASSERT_TRUE(Save("before"));
    const QByteArray project = ReadFile(Folder() + "/project.xml");
    const QByteArray index = ReadFile(draftIndexPath(Root()));

    CNvDummyStreamingContextCallback quiet;
    // The callback lives on this stack: the engine gets its previous one back however the test
    // ends (the manager refuses a null callback, so it is handed back through the context).
    struct SRestoreCallback
    {
        CNvStreamingContext* context;
        INvStreamingContextCallback* previous;
        // Locals are destroyed in reverse order, so this runs before the quiet callback goes out
        // of scope. Declared the other way round, the context would briefly hold a pointer to a
        // destroyed object.
        ~SRestoreCallback() { context->SetCallback(previous); }
    } restore{Manager().streamingContext(), Manager().streamingContext()->GetCallback()};
    ASSERT_EQ(Manager().setStreamingContextCallback(&quiet), 0u);
    const QString output = vantrel::test::MakeTempDir("export") + "/out.mp4";
    ASSERT_TRUE(Manager().compileTimeline(timeline, 0, timeline->getDuration(), output, 720, {}, 0));
    // In these checks state 5 is a running export, 3 playback and 0 idle. An export that has
    // already ended would make the refusal meaningless, so that case is reported as a failure,
    // without leaving the test, and the stop below still runs.
    if (Manager().getStreamingEngineState() == 5) {
        // The extra footage path makes this project differ from the one on disk. A save that
        // slipped through would therefore change the file and be noticed.
        EXPECT_FALSE(Manager().saveProject("exporting", Manager().mainTimelinePointer(), 0, {"/x.mp4"}, {}));
        EXPECT_EQ(ReadFile(Folder() + "/project.xml"), project);
        EXPECT_EQ(ReadFile(draftIndexPath(Root())), index);
    } else {
        ADD_FAILURE() << "the export was not running";
    }
    Manager().stop();
    // Playback must not start while the export is winding down, or a refusal in the second half
    // could still be caused by the first.
    ASSERT_TRUE(Pump([] { return Manager().getStreamingEngineState() == 0; }, 30000));

    CNvLiveWindowWidget window;
    window.resize(160, 90);
    window.show();
    // The native window handle may not exist right after show(), so it is tested before it is
    // asked whether it is exposed. Both need events to be processed.
    ASSERT_TRUE(Pump([&] { return window.windowHandle() && window.windowHandle()->isExposed(); }, 10000));
    ASSERT_TRUE(Manager().connectTimelineWithLiveWindow(timeline, &window));
    ASSERT_TRUE(Manager().playbackTimeline(timeline, 0, -1, 0, true, 0));
    ASSERT_TRUE(Pump([] { return Manager().getStreamingEngineState() == 3; }, 30000));
    EXPECT_FALSE(Manager().saveProject("playing", Manager().mainTimelinePointer(), 0, {"/y.mp4"}, {}));
    EXPECT_EQ(ReadFile(Folder() + "/project.xml"), project);
    EXPECT_EQ(ReadFile(draftIndexPath(Root())), index);
    Manager().stop();
    Pump([] { return Manager().getStreamingEngineState() == 0; }, 30000);
    // The window lives on this stack, so it is released and disconnected while it still exists,
    // after the engine has been stopped.
    window.ReleaseRenderTarget();
    Manager().disconnectLiveWindow(&window);
}
