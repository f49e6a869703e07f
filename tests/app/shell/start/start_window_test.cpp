// The start window: the drafts list (order, what gets a tile, marks for what the index lost or
// what is damaged), copy, rename, delete and manage mode, and opening editors.

#include "tests/app/shell/start/start_test_support.h"

#include "tests/app/widgets/widgets_test_support.h"

#include "app/timeline/jn_timeline_widget_manager.h"

#include <QAction>
#include <QDialog>
#include <QLineEdit>
#include <QMenu>
#include <QRadioButton>
#include <QScreen>
#include <QTest>
#include <QTextEdit>
#include <QTimer>
#include <QToolButton>

using namespace starttest;

namespace {

void WriteIndex(const QByteArray& bytes)
{
    // A failed ASSERT leaves just this helper: the calling test is marked as failed but goes on
    // with whatever index is on disk.
    ASSERT_TRUE(WriteFile(draftIndexPath(Root()), bytes));
}

// Finds a menu entry by its data number, so the tests do not depend on its wording: they use 0 for
// rename and 2 for delete. An action without data also reads as 0 through toInt, and the first
// match wins, so the order of the menu matters for 0.
QAction* MenuAction(CJNListWidgetItemDraft* tile, int data)
{
    for (QAction* action : tile->moreMenu()->actions()) {
        if (action->data().toInt() == data)
            return action;
    }
    return nullptr;
}

// Answers the confirmation with Ok (1) or Cancel.
widgets_test::PendingAction Answer(bool ok)
{
    // Set up before the step that brings the confirmation up, since that step may not return until
    // the dialog is answered. Callers keep the result in a local for as long as the answer is
    // awaited.
    return widgets_test::whenUp([ok](QWidget* dialog) { static_cast<QDialog*>(dialog)->done(ok ? 1 : 0); });
}

} // namespace

TEST_F(StartWindowTest, DraftsAreListedNewestFirstWithEqualTimesBothShown)
{
    for (int n : {1, 2, 3, 4})
        MakeDraft(Id(n));
    // The last argument is the modification time. Newest first, 300, 200, 200, 100 gives b, c, d,
    // a; c and d share 200 and are expected in their index order, with neither taking the other's
    // place.
    ASSERT_TRUE(JNWriteDraftIndex(Root(), {Draft(Id(1), "a", 0, 100), Draft(Id(2), "b", 0, 300),
                                           Draft(Id(3), "c", 0, 200), Draft(Id(4), "d", 0, 200)}));
    ShowAndList();
    EXPECT_EQ(TileNames(*window), (QStringList{"b", "c", "d", "a"}));
    EXPECT_EQ(window->ui().label_draftsNum->text(), "(4)");
    EXPECT_TRUE(window->ui().widget_btnStartContainer->isVisible());
    EXPECT_TRUE(window->ui().btnManage->isVisible());
    // The next rewrite keeps both drafts of the same millisecond.
    CJNListWidgetItemDraft* tile = window->tileAt(0);
    window->on_listWidgetItemNameChange(tile->listItem(), "b2");
    EXPECT_EQ(IndexEntries().size(), 4);
}

TEST_F(StartWindowTest, FoldersMissingEmptyOrWithoutProjectGetNoTile)
{
    MakeDraft(Id(1));
    QDir().mkpath(Root() + "/" + Id(2));
    QDir().mkpath(Root() + "/" + Id(3));
    WriteCover(Root() + "/" + Id(3) + "/cover.jpg", QSize(64, 36));
    // The name begins with project.xml but is not that file, so folder 3 has a cover and a
    // complete project under the wrong name, and must still count as having no project.
    WriteFile(Root() + "/" + Id(3) + "/project.xml.Ab12Cd", WholeProject()); // a killed save's temporary
    // The three entries that should get no tile carry later times than "whole", so one listed by
    // mistake would appear ahead of it. Folder 4 is never made.
    ASSERT_TRUE(JNWriteDraftIndex(Root(), {Draft(Id(1), "whole", 0, 1), Draft(Id(2), "empty", 0, 2),
                                           Draft(Id(3), "no project", 0, 3), Draft(Id(4), "missing", 0, 4)}));
    ShowAndList();
    EXPECT_EQ(TileNames(*window), QStringList{"whole"});
    EXPECT_EQ(window->ui().label_draftsNum->text(), "(1)");
}

// Runs one set of three drafts on disk against four index files, then a sound index with a damaged
// project. The rule under test is that a draft whose folder is whole keeps a tile even when its
// index entry is unusable; it is then marked as recovered.
TEST_F(StartWindowTest, ABrokenIndexWrongTypesBadIdsAndATruncatedProjectLeaveTheOthersListed)
{
    struct Case
    {
        const char* what;
        QByteArray index; // %1..%3: ids of the three drafts on disk
        QStringList names;
        QList<CJNListWidgetItemDraft::DraftMark> marks;
        bool setAside;
    };
    const QByteArray whole = QByteArrayLiteral(
        "{\"draftInfos\": [{\"id\": \"%1\", \"name\": \"one\", \"duration\": 1, \"modifyTime\": 30},"
        "{\"id\": \"%2\", \"name\": \"two\", \"duration\": 1, \"modifyTime\": 20},"
        "{\"id\": \"%3\", \"name\": \"three\", \"duration\": 1, \"modifyTime\": 10}]}");
    using M = CJNListWidgetItemDraft::DraftMark;
    // The cut at 90 bytes falls just after the second entry's id, so the first entry is complete
    // in the text, yet all three drafts are expected back as recovered: a file that does not parse
    // is given up as a whole and set aside. In the other cases the JSON parses, so just the bad
    // entries are lost and the file stays in place.
    const Case cases[] = {
        {"whole", whole, {"one", "two", "three"}, {M::MarkNone, M::MarkNone, M::MarkNone}, false},
        {"cut short", whole.left(90), {}, {M::MarkRecovered, M::MarkRecovered, M::MarkRecovered}, true},
        {"wrong types",
         QByteArray(whole)
             .replace("\"name\": \"two\"", "\"name\": 2")
             .replace("\"modifyTime\": 10", "\"modifyTime\": \"10\""),
         {"one"},
         {M::MarkNone, M::MarkRecovered, M::MarkRecovered},
         false},
        {"bad id",
         QByteArray(whole).replace("%2", "../x"),
         {"one", "three"},
         {M::MarkNone, M::MarkNone, M::MarkRecovered},
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ResetRoot();
        for (int n : {1, 2, 3})
            MakeDraft(Id(n));
        QString index = QString::fromUtf8(c.index);
        // Named replacement instead of QString::arg, because arg fills the lowest marker that is
        // left: in the "bad id" case "%2" is already gone, and the second id would land in the
        // third entry.
        index.replace("%1", Id(1)).replace("%2", Id(2)).replace("%3", Id(3));
        WriteIndex(index.toUtf8());
        // Created before the window, because the window's first list rebuild may already deal with
        // the bad index and log it before ShowAndList runs.
        LogLines log;
        // A new window for each case, so that nothing the previous one holds in memory can stand
        // in for an entry missing from this index.
        MakeWindow();
        ShowAndList();
        ASSERT_EQ(window->tileCount(), 3);
        QList<M> marks;
        QStringList listedNames;
        for (int row = 0; row < 3; ++row) {
            marks << window->tileAt(row)->draftMark();
            // Names are compared just for unmarked tiles, whose entries were read from the index.
            // What a recovered tile is called is left open here.
            if (window->tileAt(row)->draftMark() == M::MarkNone)
                listedNames << window->tileAt(row)->name();
        }
        // Sorting takes tile order out of the comparison, so the expected lists are in enum order.
        // For "bad id" that means two unmarked and one recovered, wherever the recovered tile
        // stands.
        std::sort(marks.begin(), marks.end());
        EXPECT_EQ(marks, c.marks);
        EXPECT_EQ(listedNames, c.names);
        EXPECT_EQ(QFile::exists(draftIndexPath(Root()) + ".bad"), c.setAside);
        // Any case that loses an entry must leave a trace in the log; for the sound index nothing
        // is asked of it.
        if (c.setAside || c.names.size() < 3) {
            EXPECT_TRUE(log.contains("recovered") || log.contains("skipped")) << log.all().toStdString();
        }
    }

    // A truncated project: its tile is marked damaged and does not open; the others stay.
    ResetRoot();
    MakeDraft(Id(1));
    // Here the index is sound and the project file is at fault: its first 50 bytes are kept, so
    // the file exists but cannot be a complete document.
    MakeDraft(Id(2), QSize(64, 36), WholeProject().left(50));
    ASSERT_TRUE(JNWriteDraftIndex(Root(), {Draft(Id(1), "fine", 0, 1), Draft(Id(2), "cut", 0, 2)}));
    LogLines log;
    MakeWindow();
    ShowAndList();
    ASSERT_EQ(window->tileCount(), 2);
    // "cut" has time 2 against 1 for "fine", which puts the damaged draft in row 0.
    CJNListWidgetItemDraft* damaged = window->tileAt(0);
    EXPECT_EQ(damaged->name(), "cut");
    EXPECT_EQ(damaged->draftMark(), CJNListWidgetItemDraft::MarkDamaged);
    EXPECT_TRUE(log.contains("damaged"));
    QTest::mouseRelease(damaged, Qt::LeftButton);
    Settle();
    // SetUp puts the counter back to 0 and this test opens nothing else, so any editor counted
    // here came from the release on the damaged tile.
    EXPECT_EQ(CStandInEditor::made, 0);
}

TEST_F(StartWindowTest, IndexIdsThatAreNotDraftsNeverReachTheDisk)
{
    // Both would list as drafts if their ids were taken as folder names: each holds a project.
    const QString outside = QFileInfo(Root()).absolutePath() + "/outside-folder";
    QDir().mkpath(outside);
    WriteFile(outside + "/keep.txt", "keep");
    WriteFile(outside + "/project.xml", WholeProject());
    WriteFile(Root() + "/project.xml", WholeProject());
    MakeDraft(Id(1));
    WriteIndex(QStringLiteral(
                   "{\"draftInfos\": [{\"id\": \"\", \"name\": \"root\", \"duration\": 1, \"modifyTime\": 3},"
                   "{\"id\": \"../outside-folder\", \"name\": \"out\", \"duration\": 1, \"modifyTime\": 2},"
                   "{\"id\": \"%1\", \"name\": \"real\", \"duration\": 1, \"modifyTime\": 1}]}")
                   .arg(Id(1))
                   .toUtf8());
    ShowAndList();
    ASSERT_EQ(TileNames(*window), QStringList{"real"});
    window->on_btnManage_clicked();
    // Selects whatever got a tile and deletes it all. Had a foreign entry slipped into the list,
    // its folder would go too, which the checks for the root's project.xml and keep.txt below
    // would show.
    for (int row = 0; row < window->tileCount(); ++row)
        window->tileAt(row)->selectButton()->click();
    auto answer = Answer(true);
    window->on_btnDel_clicked();
    EXPECT_EQ(window->tileCount(), 0);
    EXPECT_TRUE(QFile::exists(Root() + "/project.xml"));
    EXPECT_TRUE(QFile::exists(outside + "/keep.txt"));
    EXPECT_FALSE(QDir(Root() + "/" + Id(1)).exists());
    // This folder lies outside the drafts root, so the test removes it itself.
    QDir(outside).removeRecursively();
}

TEST_F(StartWindowTest, ACopyIsNamedSavefileGetsANewIdComesFirstAndOwnsItsFiles)
{
    const QString source = Root() + "/" + Id(1);
    // The project refers to its clip by an absolute path inside the source folder. Copying the
    // bytes unchanged would leave the copy using the original's clip, so the path has to be
    // rewritten as well.
    MakeDraft(Id(1), QSize(1280, 720),
              QStringLiteral(
                  "<?xml version=\"1.0\"?>\n<JNProject>\n<video path=\"%1/reversed.mp4\"/>\n</JNProject>\n")
                  .arg(source)
                  .toUtf8());
    WriteFile(source + "/reversed.mp4", "clip");
    MakeDraft(Id(2));
    ASSERT_TRUE(
        JNWriteDraftIndex(Root(), {Draft(Id(1), "Trip", 4500000, 100), Draft(Id(2), "Newer", 0, 200)}));
    ShowAndList();
    ASSERT_EQ(TileNames(*window), (QStringList{"Newer", "Trip"}));

    // Taken before the copy so that the new entry's time can be checked against it: the copy gets
    // the current time, not Trip's 100, and that is what puts it ahead of "Newer" at 200.
    const qint64 before = QDateTime::currentMSecsSinceEpoch();
    window->on_listWidgetItemCopy(window->tileAt(1)->listItem(), 0);
    ASSERT_EQ(TileNames(*window), (QStringList{"Trip-savefile", "Newer", "Trip"}));
    const QString id = TileIds(*window).first();
    EXPECT_TRUE(JNIsDraftId(id));
    EXPECT_NE(id, Id(1));
    // The duration is carried over from the original, while the id and the time are new.
    const SJNDraftInfo copy = window->draftMap().value(id);
    EXPECT_EQ(copy.duration, 4500000);
    EXPECT_GE(copy.modifyTime, before);
    EXPECT_EQ(IndexEntries().size(), 3);
    const QString target = Root() + "/" + id;
    EXPECT_EQ(ReadFile(target + "/reversed.mp4"), QByteArray("clip"));
    EXPECT_TRUE(ReadFile(target + "/project.xml").contains(QString(target + "/reversed.mp4").toUtf8()));
    EXPECT_FALSE(ReadFile(target + "/project.xml").contains(source.toUtf8()));
    // The copy stands alone: deleting the original leaves it whole.
    EXPECT_TRUE(JNRemoveDraftFolder(Root(), Id(1)));
    EXPECT_EQ(ReadFile(target + "/reversed.mp4"), QByteArray("clip"));
}

TEST_F(StartWindowTest, AFailedCopyLeavesNoFolderNoEntryAndSaysSo)
{
    const QString source = MakeDraft(Id(1));
    // At 256 KiB the clip is four times the 64 KiB limit set below, so the copy has to fail on
    // this file.
    WriteFile(source + "/big.mp4", QByteArray(256 * 1024, 'm'));
    ASSERT_TRUE(JNWriteDraftIndex(Root(), {Draft(Id(1), "Trip", 0, 100)}));
    ShowAndList();
    const QByteArray index = ReadFile(draftIndexPath(Root()));
    {
        // The inner block confines the limit to the copy, so that the checks afterwards run
        // without it.
        FileSizeLimit limit(64 * 1024);
        window->on_listWidgetItemCopy(window->tileAt(0)->listItem(), 0);
    }
    EXPECT_EQ(QDir(Root()).entryList(QDir::Dirs | QDir::NoDotAndDotDot), QStringList{Id(1)});
    // Compared byte for byte with the index read before the copy, so even a rewrite that kept the
    // same single entry but changed its form would be noticed.
    EXPECT_EQ(ReadFile(draftIndexPath(Root())), index);
    EXPECT_EQ(window->draftMap().size(), 1);
    EXPECT_EQ(TileNames(*window), QStringList{"Trip"});
    ASSERT_EQ(Toasts().size(), 1);
}

TEST_F(StartWindowTest, RenameEditsTheWholeNameAndKeepsTimeAndOrder)
{
    const QString longName = QStringLiteral("A holiday by the sea with far too long a name for any tile");
    MakeDraft(Id(1));
    MakeDraft(Id(2));
    ASSERT_TRUE(JNWriteDraftIndex(Root(), {Draft(Id(1), longName, 0, 100), Draft(Id(2), "newer", 0, 200)}));
    ShowAndList();
    CJNListWidgetItemDraft* tile = window->tileAt(1);
    ASSERT_EQ(tile->name(), longName);
    // The edit shows a padded and shortened form, while name() keeps the full text. The two must
    // not be mixed up: a rename that started from the shown text would cut the stored name.
    EXPECT_TRUE(tile->nameEdit()->text().startsWith(' '));
    EXPECT_NE(tile->nameEdit()->text().trimmed(), longName) << "the shown name is elided";

    MenuAction(tile, 0)->trigger();
    EXPECT_FALSE(tile->nameEdit()->isReadOnly());
    EXPECT_EQ(tile->nameEdit()->text(), longName);
    tile->nameEdit()->setText(longName + " 2");
    // setText does not emit editingFinished, so the test sends the signal that Enter or a loss of
    // focus would cause.
    emit tile->nameEdit()->editingFinished();
    EXPECT_TRUE(tile->nameEdit()->isReadOnly());
    const QList<SJNDraftInfo> entries = IndexEntries();
    ASSERT_EQ(entries.size(), 2);
    // Looked up by id, since this test does not rely on the order of entries in the file.
    const auto renamed =
        std::find_if(entries.begin(), entries.end(), [](const SJNDraftInfo& e) { return e.id == Id(1); });
    EXPECT_EQ(renamed->name, longName + " 2");
    // A rename is not an edit of the draft: the time stays 100, below the other's 200, so the tile
    // keeps its second place.
    EXPECT_EQ(renamed->modifyTime, 100);
    EXPECT_EQ(TileIds(*window), (QStringList{Id(2), Id(1)}));

    // Losing the focus without a rename changes nothing; an empty name is refused with a toast.
    const QByteArray index = ReadFile(draftIndexPath(Root()));
    // No rename is in progress here, and the edit may hold the shortened text. Taking this signal
    // as a rename would write that text into the index.
    emit tile->nameEdit()->editingFinished();
    MenuAction(tile, 0)->trigger();
    tile->nameEdit()->setText(QString());
    emit tile->nameEdit()->editingFinished();
    // One toast for two signals: the stray one above must stay silent, and the empty name accounts
    // for this one. The index comparison below covers both.
    EXPECT_EQ(Toasts().size(), 1);
    EXPECT_EQ(tile->name(), longName + " 2");
    EXPECT_EQ(ReadFile(draftIndexPath(Root())), index);
}

TEST_F(StartWindowTest, DeleteAsksFirstAndTheLastDeletionHidesTheButtons)
{
    MakeDraft(Id(1));
    ASSERT_TRUE(JNWriteDraftIndex(Root(), {Draft(Id(1), "only", 0, 100)}));
    ShowAndList();
    {
        // Each answer has its own block, so the one for Cancel is gone before the one for Ok is
        // set up.
        auto answer = Answer(false);
        MenuAction(window->tileAt(0), 2)->trigger();
    }
    EXPECT_EQ(window->tileCount(), 1);
    EXPECT_TRUE(QDir(Root() + "/" + Id(1)).exists());
    {
        auto answer = Answer(true);
        MenuAction(window->tileAt(0), 2)->trigger();
    }
    Settle();
    EXPECT_EQ(window->tileCount(), 0);
    EXPECT_FALSE(QDir(Root() + "/" + Id(1)).exists());
    EXPECT_TRUE(IndexEntries().isEmpty());
    EXPECT_EQ(window->ui().label_draftsNum->text(), "(0)");
    // With no draft left the start container is hidden as well; with drafts in the list it is
    // shown, as the ordering test checks.
    EXPECT_FALSE(window->ui().widget_btnStartContainer->isVisible());
}

TEST_F(StartWindowTest, ManageModeSelectsAndDeletesSeveral)
{
    for (int n : {1, 2, 3})
        MakeDraft(Id(n));
    // Times 1, 2 and 3 put c in row 0, b in row 1 and a in row 2; the row numbers below rely on
    // this.
    ASSERT_TRUE(JNWriteDraftIndex(
        Root(), {Draft(Id(1), "a", 0, 1), Draft(Id(2), "b", 0, 2), Draft(Id(3), "c", 0, 3)}));
    ShowAndList();
    window->on_btnManage_clicked();
    EXPECT_TRUE(window->ui().btnDel->isVisible());
    // The delete button appears with manage mode but stays disabled until a tile is selected.
    EXPECT_FALSE(window->ui().btnDel->isEnabled());
    EXPECT_FALSE(window->ui().btnManage->isVisible());
    for (int row = 0; row < 3; ++row)
        EXPECT_FALSE(window->tileAt(row)->selectButton()->isHidden());
    // A release on the preview toggles the select button and never opens the draft.
    QTest::mouseRelease(window->tileAt(0)->previewWidget(), Qt::LeftButton);
    EXPECT_TRUE(window->tileAt(0)->selectButton()->isChecked());
    EXPECT_TRUE(window->ui().btnDel->isEnabled());
    // This release goes to the tile itself instead of its preview, the same input that opens a
    // draft outside manage mode, so neither place may open one now.
    QTest::mouseRelease(window->tileAt(0), Qt::LeftButton);
    EXPECT_EQ(CStandInEditor::made, 0);

    window->on_btnCancel_clicked();
    // Leaving manage mode drops the selection. Otherwise tile c would still be selected when the
    // mode is entered again, and the click below would deselect it.
    EXPECT_FALSE(window->tileAt(0)->selectButton()->isChecked());
    EXPECT_FALSE(window->ui().btnDel->isEnabled());
    EXPECT_TRUE(window->ui().btnManage->isVisible());

    window->on_btnManage_clicked();
    window->tileAt(0)->selectButton()->click(); // c
    window->tileAt(2)->selectButton()->click(); // a
    {
        auto answer = Answer(true);
        window->on_btnDel_clicked();
    }
    EXPECT_EQ(TileNames(*window), QStringList{"b"});
    // List, index and folders are checked separately, since a deletion has to reach all three and
    // leave b in each.
    EXPECT_EQ(IdsOf(IndexEntries()), QStringList{Id(2)});
    EXPECT_FALSE(QDir(Root() + "/" + Id(1)).exists());
    EXPECT_FALSE(QDir(Root() + "/" + Id(3)).exists());
    EXPECT_TRUE(window->ui().btnDel->isVisible()) << "manage mode stays on";
}

TEST_F(StartWindowTest, ADraftOpensInAnEditorAndBackRebuildsTheListWithAToastOnlyAfterAPress)
{
    MakeDraft(Id(1));
    ASSERT_TRUE(JNWriteDraftIndex(Root(), {Draft(Id(1), "Trip", 0, 100)}));
    ShowAndList();
    QTest::mouseRelease(window->tileAt(0), Qt::LeftButton);
    ASSERT_EQ(CStandInEditor::made, 1);
    auto* editor = qobject_cast<CStandInEditor*>(window->editorWindow());
    ASSERT_NE(editor, nullptr);
    EXPECT_EQ(editor->openedName, "Trip");
    EXPECT_EQ(editor->openedId, Id(1));
    EXPECT_FALSE(window->isVisible());

    // "Start" and another click while the editor is open do nothing.
    window->on_btnVideoNew_clicked();
    window->on_listWidgetItemClicked(window->tileAt(0)->listItem(), 0);
    EXPECT_EQ(CStandInEditor::made, 1);

    // Back with nothing saved: the list is rebuilt (a draft saved meanwhile appears), no toast.
    MakeDraft(Id(2));
    // Written straight to the index while the window is hidden, as a save by an editor would be.
    // The window can learn of it just by reading the index again, and time 200 puts it above Trip.
    ASSERT_TRUE(JNUpdateDraftIndex(Root(), Draft(Id(2), "Saved meanwhile", 0, 200)));
    // The signal comes first and the close second. By the time close returns, the start window
    // must be visible again and have let go of the editor, with no event loop run in between.
    emit editor->backHomeWindow();
    editor->close();
    EXPECT_TRUE(window->isVisible());
    EXPECT_EQ(window->editorWindow(), nullptr);
    EXPECT_EQ(TileNames(*window), (QStringList{"Saved meanwhile", "Trip"}));
    EXPECT_TRUE(Toasts().isEmpty());

    // Again, the editor saved its draft as it went back: the toast says so.
    QTest::mouseRelease(window->tileAt(1), Qt::LeftButton);
    editor = qobject_cast<CStandInEditor*>(window->editorWindow());
    ASSERT_NE(editor, nullptr);
    // Set before the signal, so that the answer is ready whenever the start window asks for it
    // through the factory's savedToDrafts callback.
    editor->savedToDrafts = true;
    emit editor->backHomeWindow();
    editor->close();
    const QList<CJNReminderWidget*> toasts = Toasts();
    ASSERT_EQ(toasts.size(), 1);
    EXPECT_EQ(toasts.first()->findChild<QLabel*>()->text(), "Saved to drafts");
}

TEST_F(StartWindowTest, ClicksWhileAnEditorIsBeingMadeMakeNoSecondOne)
{
    MakeDraft(Id(1));
    ASSERT_TRUE(JNWriteDraftIndex(Root(), {Draft(Id(1), "Trip", 0, 100)}));
    ShowAndList();
    // The editor's construction runs the event loop; a click on "Start" and on the tile arrive then.
    CStandInEditor::duringConstruction = [this]() {
        CStandInEditor::duringConstruction = nullptr;
        EXPECT_TRUE(window->isOpeningEditor());
        // Zero timers fire when the event loop next runs, which is in the Settle below. Both
        // clicks therefore arrive while the constructor is still on the stack and no finished
        // editor exists to be recorded, so the opening flag has to refuse them.
        QTimer::singleShot(0, window.get(), [this] { window->ui().btnVideoNew->click(); });
        QTimer::singleShot(0, window.get(),
                           [this] { window->on_listWidgetItemClicked(window->tileAt(0)->listItem(), 0); });
        Settle(50);
    };
    window->on_btnVideoNew_clicked();
    Settle();
    EXPECT_EQ(CStandInEditor::made, 1);
    EXPECT_EQ(CStandInEditor::alive, 1);
    EXPECT_NE(window->editorWindow(), nullptr);
    // The flag must fall once the editor is made, or no later click could open one.
    EXPECT_FALSE(window->isOpeningEditor());
}

TEST_F(StartWindowTest, ANewProjectFromTheEditorReplacesItAfterItIsGoneAndIsRecorded)
{
    ShowAndList();
    window->on_btnVideoNew_clicked();
    // A QPointer turns null when its object is destroyed, which lets the test ask whether the old
    // editor is gone without touching it.
    QPointer<CStandInEditor> old = qobject_cast<CStandInEditor*>(window->editorWindow());
    ASSERT_TRUE(old);
    // Starts as true, so the check below also fails if the hook never runs.
    bool oldAliveWhenNewMade = true;
    // Samples the old editor's state from inside the new one's constructor, because looking after
    // both steps could no longer tell which came first.
    CStandInEditor::duringConstruction = [&]() { oldAliveWhenNewMade = !old.isNull(); };
    emit old->createNewProject();
    // Meanwhile a second request and a click on "Start" are refused.
    emit window->ui().btnVideoNew->clicked();
    ASSERT_TRUE(Pump([] { return CStandInEditor::made == 2; }));
    Settle();
    EXPECT_FALSE(oldAliveWhenNewMade) << "the new editor is built once the old one is gone";
    EXPECT_TRUE(old.isNull());
    EXPECT_EQ(CStandInEditor::alive, 1);
    auto* fresh = qobject_cast<CStandInEditor*>(window->editorWindow());
    ASSERT_NE(fresh, nullptr);
    EXPECT_TRUE(fresh->isVisible());
    EXPECT_FALSE(window->isVisible());

    // The new editor is recorded: Start does nothing, and its Back shows the start window.
    window->on_btnVideoNew_clicked();
    // Still 2: had the replacement not been recorded as the current editor, Start would have made
    // a third.
    EXPECT_EQ(CStandInEditor::made, 2);
    emit fresh->backHomeWindow();
    EXPECT_TRUE(window->isVisible());
    EXPECT_EQ(window->editorWindow(), nullptr);
}

TEST_F(StartWindowTest, TheOldEditorsBackAfterANewProjectDoesNotShowTheStartWindow)
{
    ShowAndList();
    window->on_btnVideoNew_clicked();
    auto* old = qobject_cast<CStandInEditor*>(window->editorWindow());
    ASSERT_NE(old, nullptr);
    // The old editor goes back home while it closes for the new project (its close saves).
    old->setAttribute(Qt::WA_DeleteOnClose, false);
    emit old->createNewProject();
    emit old->backHomeWindow();
    // Checked at once and again after the new editor is up, so that a start window shown late,
    // from the event loop, is caught too.
    EXPECT_FALSE(window->isVisible());
    ASSERT_TRUE(Pump([] { return CStandInEditor::made == 2; }));
    EXPECT_FALSE(window->isVisible());
    EXPECT_NE(window->editorWindow(), nullptr);
}

TEST_F(StartWindowTest, SettingsRowsOpenThePolicyPages)
{
    ShowAndList();
    for (auto arrow : {CJNStartSettingWidget::ARROW_AGREEMENT, CJNStartSettingWidget::ARROW_PRIVATE}) {
        QStringList labels;
        QString text;
        // Labels and text are gathered while the dialog is up, because it may be gone once the
        // mouse press returns. Closing it from here also lets that press return if the dialog
        // blocks.
        auto pending = widgets_test::whenUp([&](QWidget* dialog) {
            for (QLabel* label : dialog->findChildren<QLabel*>())
                labels << label->text();
            text = dialog->findChild<QTextEdit*>()->toPlainText();
            static_cast<QDialog*>(dialog)->done(0);
        });
        QTest::mousePress(arrow == CJNStartSettingWidget::ARROW_AGREEMENT
                              ? window->settingWidget()->ui().widget_Agreement
                              : window->settingWidget()->ui().widget_Private,
                          Qt::LeftButton);
        EXPECT_TRUE(labels.contains(arrow == CJNStartSettingWidget::ARROW_AGREEMENT ? "User agreement"
                                                                                    : "Privacy policy"))
            << labels.join(", ").toStdString();
        EXPECT_FALSE(text.isEmpty());
    }
}

TEST_F(StartWindowTest, TheWindowFollowsTheResizeRule)
{
    window->show();
    Settle();
    // The virtual geometry spans all screens of the desktop, so two side by side can exceed 1920;
    // the caps below keep the result at 1295 by 960 at most. A desktop of 1366 by 768 gives 921 by
    // 682, as the conversion to int cuts off the fraction.
    const QRect desktop = QGuiApplication::primaryScreen()->virtualGeometry();
    const QSize expected(int(float(std::min(desktop.width(), 1920)) / 1920.0f * 1295.0f),
                         int(float(std::min(desktop.height(), 1080)) / 1080.0f * 960.0f));
    EXPECT_EQ(window->size(), expected);
    // A deliberately wrong scale and a size of 300 by 300, so that the checks below pass just if
    // the resize restores both. At 96 dots per inch the scale comes back as 1.
    CJNTimelineWidgetManager::instance()->setUiScale(3.0f);
    window->resize(300, 300);
    Settle();
    EXPECT_EQ(window->size(), expected);
    EXPECT_FLOAT_EQ(CJNTimelineWidgetManager::instance()->uiScale(),
                    float(QGuiApplication::primaryScreen()->logicalDotsPerInch() / 96.0));
}

TEST_F(StartWindowTest, CoversInViewAreReadFirstAtTileSizeAndTheRestFollow)
{
    QList<SJNDraftInfo> entries;
    for (int n = 1; n <= 60; ++n) {
        MakeDraft(Id(n), QSize(1280, 720));
        // The time is n, so the list runs backwards: row 0 is draft 60 and row 59 is draft 1.
        entries << Draft(Id(n), QStringLiteral("draft %1").arg(n), 0, n);
    }
    ASSERT_TRUE(JNWriteDraftIndex(Root(), entries));
    window->show();
    Settle();
    window->refreshDraftList();
    // No events are processed between the refresh and these checks. A Settle here would let the
    // covers begin to load and break the expectation that building the list reads none.
    ASSERT_EQ(window->tileCount(), 60);
    for (int row = 0; row < 60; ++row)
        EXPECT_FALSE(window->tileAt(row)->coverLoaded()) << "no cover is read while the list is built";
    // Loads the covers in view at once and returns a count. It must lie strictly between 0 and 60:
    // 0 would mean nothing was seen as visible, 60 that the view made no difference.
    const int inView = window->loadVisibleCovers();
    EXPECT_GT(inView, 0);
    EXPECT_LT(inView, 60);
    EXPECT_TRUE(window->tileAt(0)->coverLoaded());
    EXPECT_FALSE(window->tileAt(59)->coverLoaded());
    // From here the event loop alone brings in the remaining covers, within Pump's default limit
    // of ten seconds.
    ASSERT_TRUE(Pump([&] {
        for (int row = 0; row < 60; ++row) {
            if (!window->tileAt(row)->coverLoaded())
                return false;
        }
        return true;
    }));
    // The last row was out of view and is never scrolled to, so its picture shows that the
    // background loading reached the end of the list.
    const QPixmap shown = window->tileAt(59)->coverLabel()->pixmap(Qt::ReturnByValue);
    ASSERT_FALSE(shown.isNull());
    EXPECT_EQ(window->tileAt(59)->coverLabel()->size(), QSize(156, 87));
}
