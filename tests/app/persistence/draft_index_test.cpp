// The drafts index: the one reader and writer of "draftInfo.json", what it accepts as a draft id,
// how a broken index is kept aside and the list completed from the folders, and the listing's
// order and marks.

#include "tests/app/persistence/draft_test_support.h"

#include <QDateTime>
#include <QFileInfo>
#include <QRegularExpression>

using namespace drafttest;

namespace {

// The folder tests share one drafts root on disk, so each starts from a reset one. There is no
// TearDown: a test that puts something beside the root, or a file in its place, has to take it
// away itself.
class DraftIndex : public ::testing::Test
{
protected:
    void SetUp() override { ResetRoot(); }
};

} // namespace

// An accepted id becomes a folder name joined to the drafts root, so the check has to be exact: 36
// characters, hyphens in four fixed places, upper-case hex digits elsewhere. Most rows break a
// single rule. The one with a slash for the last hyphen has the right length and would still name
// a nested path.
TEST(DraftId, OnlyTheUpperCaseUuidFormNamesADraftFolder)
{
    struct Case
    {
        const char* id;
        bool accepted;
    } cases[] = {
        {"0A1B2C3D-4E5F-6789-ABCD-EF0123456789", true},
        {"0a1b2c3d-4e5f-6789-abcd-ef0123456789", false}, // lower case
        {"", false},
        {"../x", false},
        {"..", false},
        {"/", false},
        {"{0A1B2C3D-4E5F-6789-ABCD-EF0123456789}", false},
        {"0A1B2C3D-4E5F-6789-ABCD-EF012345678", false},   // 35
        {"0A1B2C3D-4E5F-6789-ABCD-EF01234567890", false}, // 37
        {"0A1B2C3D_4E5F-6789-ABCD-EF0123456789", false},
        {"0A1B2C3D-4E5F-6789-ABCD-EF012345678G", false},
        {"../../../../../../../../../../../../..", false},
        {"0A1B2C3D-4E5F-6789-ABCD/EF0123456789", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(JNIsDraftId(QString::fromLatin1(c.id)), c.accepted) << c.id;
    // New ids are generated, so one sample could pass by luck. Twenty of them show that the
    // generator and the check agree on case, length and the absence of braces; if they drifted
    // apart, new drafts would be refused by their own index.
    for (int i = 0; i < 20; ++i)
        EXPECT_TRUE(JNIsDraftId(JNNewDraftId()));
}

// One bad entry must cost that entry and not the whole list. Entries are judged one by one, in
// order, and a refused one is counted and passed over, so good entries before and after it
// survive.
TEST(DraftIndexParse, KeepsOnlyWholeEntriesWithADraftIdAndSkipsTheRest)
{
    // The two rows with the first id show that the earlier entry wins: time 300 stays and 999 is
    // dropped. The last duration is 2^53 + 1, which a double cannot hold exactly, so it is refused
    // rather than stored as a neighbouring number.
    const QByteArray bytes = QStringLiteral(R"({"draftInfos": [
        {"id": "%1", "name": "whole", "duration": 5000000, "modifyTime": 300},
        {"id": "%2", "name": "no time", "duration": 1},
        {"id": "%2", "name": 7, "duration": 1, "modifyTime": 2},
        {"id": "%2", "name": "text time", "duration": 1, "modifyTime": "2"},
        {"id": "", "name": "empty id", "duration": 1, "modifyTime": 2},
        {"id": "../x", "name": "escaping id", "duration": 1, "modifyTime": 2},
        {"id": "%3", "name": "huge", "duration": 1e300, "modifyTime": 2},
        "not an object",
        {"id": "%1", "name": "repeated id", "duration": 1, "modifyTime": 999},
        {"id": "%4", "name": "fraction", "duration": 2.9, "modifyTime": -3.7},
        {"id": "%5", "name": "beyond exact", "duration": 9007199254740993, "modifyTime": 1}
    ], "other": 1})")
                                 .arg(Id(1), Id(2), Id(3), Id(4), Id(5))
                                 .toUtf8();
    LogLines log;
    const SJNDraftIndexContent content = JNParseDraftIndex(bytes);
    EXPECT_TRUE(content.usable);
    ASSERT_EQ(content.entries.size(), 2);
    EXPECT_EQ(content.entries[0], Draft(Id(1), "whole", 5000000, 300));
    // Fractions are cut toward zero, not rounded or floored: 2.9 becomes 2 and -3.7 becomes -3.
    EXPECT_EQ(content.entries[1], Draft(Id(4), "fraction", 2, -3));
    // Eleven elements went in and two were kept. The element that is no object and the repeated id
    // count as skipped too.
    EXPECT_EQ(content.skipped, 9);
    EXPECT_TRUE(log.contains("bad id \"../x\"")) << log.all().toStdString();
    EXPECT_TRUE(log.contains("repeated id")) << log.all().toStdString();
}

// Usable is about the outer shape alone. An object without the list is an empty index, and a list
// of nothing but bad elements is still an index, while a list member of another type, a top-level
// array or cut-off text is not. The difference matters because an unusable index is moved aside on
// the next update instead of being overwritten.
TEST(DraftIndexParse, TellsAnIndexFromSomethingElse)
{
    struct Case
    {
        const char* bytes;
        bool usable;
    } cases[] = {
        {"", false},
        {"{", false},
        {"[]", false},
        {"{\"draftInfos\": {}}", false},
        {"{\"draftInfos\": 3}", false},
        {"{}", true},
        {"{\"draftInfos\": []}", true},
        {"  {\"draftInfos\": [1, 2]}  ", true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(JNParseDraftIndex(QByteArray(c.bytes)).usable, c.usable) << c.bytes;
}

TEST_F(DraftIndex, WritesIndentedPlainIntegersThatReadBackTheSame)
{
    // The values are picked to strain number output: both numbers of the first entry exceed 32
    // bits, and the last entry sits at plus and minus 2^53, the limit up to which a double holds
    // every integer. The quotes and the umlaut test escaping and UTF-8 in the same round trip.
    const QList<SJNDraftInfo> entries{Draft(Id(1), "first \"quoted\" ü", 123456789012, 1700000000123),
                                      Draft(Id(2), "", 0, 0),
                                      Draft(Id(3), "largest", qint64(1) << 53, -(qint64(1) << 53))};
    ASSERT_TRUE(JNWriteDraftIndex(Root(), entries));
    const QByteArray text = ReadFile(draftIndexPath(Root()));
    EXPECT_TRUE(text.contains("\"modifyTime\": 1700000000123")) << text.constData();
    // A writer that goes through doubles may print large numbers with an exponent, such as
    // 1.7e+12. That would be valid JSON but not the plain integer this format keeps.
    EXPECT_FALSE(text.contains("e+")) << text.constData();
    EXPECT_FALSE(text.contains('\r'));
    EXPECT_TRUE(text.contains("\n    \"draftInfos\""));
    EXPECT_EQ(IndexEntries(), entries);
}

TEST_F(DraftIndex, AnUpdateReplacesInPlaceAndPutsNewDraftsFirstDroppingOtherMembers)
{
    ASSERT_TRUE(
        WriteFile(draftIndexPath(Root()),
                  QStringLiteral("{\"extra\": true, \"draftInfos\": [{\"id\": \"%1\", \"name\": \"a\", "
                                 "\"duration\": 1, \"modifyTime\": 1}]}")
                      .arg(Id(1))
                      .toUtf8()));
    ASSERT_TRUE(JNUpdateDraftIndex(Root(), Draft(Id(2), "b", 2, 2)));
    // Draft 2 was unknown and went to the front, giving 2, 1. Draft 1 is known, so its entry
    // changes where it stands and the order remains 2, 1, although it is now the newer of the two.
    ASSERT_TRUE(JNUpdateDraftIndex(Root(), Draft(Id(1), "a2", 3, 3)));
    EXPECT_EQ(IndexEntries(), (QList<SJNDraftInfo>{Draft(Id(2), "b", 2, 2), Draft(Id(1), "a2", 3, 3)}));
    EXPECT_FALSE(ReadFile(draftIndexPath(Root())).contains("extra"));

    LogLines log;
    // The update applies the same id rule as the parser. Writing such an entry would produce an
    // index whose own reader skips it, so the call fails and the two entries stay as they were.
    EXPECT_FALSE(JNUpdateDraftIndex(Root(), Draft(QStringLiteral("../x"), "escape", 1, 1)));
    EXPECT_EQ(IndexEntries().size(), 2);
}

TEST_F(DraftIndex, ABrokenIndexIsKeptAsideAndTheFoldersCompleteTheList)
{
    // The JSON stops inside a string, as a write cut short would leave it. No entry can be
    // recovered from it, so the two draft folders made next are the remaining trace of those
    // drafts.
    const QByteArray broken = QByteArrayLiteral("{\"draftInfos\": [{\"id\": \"");
    ASSERT_TRUE(WriteFile(draftIndexPath(Root()), broken));
    MakeDraftFolder(Id(1));
    MakeDraftFolder(Id(2));

    LogLines log;
    // A save of a third draft: the old index is not overwritten by the new entry alone.
    ASSERT_TRUE(JNUpdateDraftIndex(Root(), Draft(Id(3), "new", 1, QDateTime::currentMSecsSinceEpoch())));
    MakeDraftFolder(Id(3));
    EXPECT_EQ(ReadFile(draftIndexPath(Root()) + ".bad"), broken);
    EXPECT_TRUE(log.contains("kept aside")) << log.all().toStdString();
    // The update does not scan the folders: the new index holds the saved draft and nothing else.
    // Drafts 1 and 2 come back when the list is built, where the index entries are joined with the
    // folders found on disk.
    EXPECT_EQ(IdsOf(IndexEntries()), QStringList{Id(3)});

    const QList<SJNDraftListing> listed = JNListDrafts(Root(), IndexEntries());
    ASSERT_EQ(listed.size(), 3);
    EXPECT_EQ(listed[0].info.id, Id(3));
    EXPECT_EQ(listed[0].mark, EJNDraftMark::None);
    // Both recovered folders were made moments apart and may carry the same time, so their order
    // between themselves is left open. Their place after the indexed draft is fixed.
    for (int i : {1, 2}) {
        EXPECT_EQ(listed[i].mark, EJNDraftMark::Recovered);
        EXPECT_TRUE(listed[i].info.id == Id(1) || listed[i].info.id == Id(2));
        // Named as a new draft is, after its project's time: never by its folder id.
        EXPECT_NE(listed[i].info.name, listed[i].info.id);
        EXPECT_TRUE(QRegularExpression(QStringLiteral("^\\d{12}$")).match(listed[i].info.name).hasMatch())
            << listed[i].info.name.toStdString();
    }
    EXPECT_TRUE(log.contains("recovered")) << log.all().toStdString();
}

// Newest comes first, and the sort must be stable: times 100, 300, 200, 200 for drafts 1 to 4 give
// 2, 3, 4, 1, with 3 before 4 as in the index. Drafts 5 to 7 carry 900, so any of them wrongly
// listed would show at the very top.
TEST_F(DraftIndex, TheListingOrdersByTimeKeepsEqualTimesAndSkipsFoldersWithoutProject)
{
    for (int n : {1, 2, 3, 4})
        MakeDraftFolder(Id(n));
    QDir().mkpath(Root() + "/" + Id(5));  // empty folder
    MakeDraftFolder(Id(6), QByteArray()); // then the project file goes
    QFile::remove(Root() + "/" + Id(6) + "/project.xml");
    WriteFile(Root() + "/" + Id(6) + "/cover.jpg", "x");                     // no project file
    WriteFile(Root() + "/" + Id(6) + "/project.xml.Ab12Cd", WholeProject()); // a killed save's temporary
    QDir().mkpath(Root() + "/not-a-draft");
    // This folder holds a whole project, so its name is the one reason to leave it out: recovery
    // from folders applies the draft id rule as well.
    WriteFile(Root() + "/not-a-draft/project.xml", WholeProject());
    const QList<SJNDraftInfo> indexed{Draft(Id(1), "a", 0, 100),
                                      Draft(Id(2), "b", 0, 300),
                                      Draft(Id(3), "c", 0, 200),
                                      Draft(Id(4), "d", 0, 200),
                                      Draft(Id(5), "e", 0, 900),
                                      Draft(Id(6), "f", 0, 900),
                                      Draft(Id(7), "missing folder", 0, 900)};
    const QList<SJNDraftListing> listed = JNListDrafts(Root(), indexed);
    EXPECT_EQ(IdsOf(listed), (QStringList{Id(2), Id(3), Id(4), Id(1)}));
    for (const SJNDraftListing& l : listed) {
        EXPECT_EQ(l.mark, EJNDraftMark::None);
        EXPECT_EQ(l.projectBytes, WholeProject().size());
        EXPECT_EQ(l.coverPath, Root() + "/" + l.info.id + "/cover.jpg");
    }
}

// A damaged draft stays in the list with a mark, so the user can still see it and deal with it.
// Compare the empty project file here, which is listed as damaged, with a folder that has no
// project file, which is not listed at all.
TEST_F(DraftIndex, AProjectThatIsNotAWholeDocumentIsListedDamaged)
{
    // The cut version of this text loses just its last 20 bytes, so a check of the beginning alone
    // would take it for whole. The CRLF version must pass, which means the test of the ending has
    // to allow for a carriage return.
    const QByteArray whole = WholeProject(QString(8000, QLatin1Char('p'))); // longer than one read
    struct Case
    {
        const char* what;
        QByteArray project;
        bool damaged;
    } cases[] = {
        {"whole short", WholeProject(), false},
        {"whole long", whole, false},
        {"whole with CRLF", QByteArray(whole).replace("\n", "\r\n"), false},
        {"cut short", whole.left(whole.size() - 20), true},
        {"cut in the head", WholeProject().left(60), true},
        {"another root", QByteArrayLiteral("<Other></Other>\n"), true},
        {"not XML", QByteArrayLiteral("\x01\x02garbage"), true},
        {"empty", QByteArray(), true},
    };
    int n = 1;
    QList<SJNDraftInfo> indexed;
    for (const Case& c : cases) {
        MakeDraftFolder(Id(n), c.project);
        // The counter serves as id and as time. The listing turns the order round, newest first,
        // so position cannot lead back to the table: the first listed draft has time 8 and belongs
        // to row 7, counted from zero.
        indexed << Draft(Id(n), c.what, 0, n);
        ++n;
    }
    LogLines log;
    const QList<SJNDraftListing> listed = JNListDrafts(Root(), indexed);
    ASSERT_EQ(listed.size(), int(std::size(cases)));
    for (const SJNDraftListing& l : listed) {
        const Case& c = cases[l.info.modifyTime - 1];
        EXPECT_EQ(l.mark == EJNDraftMark::Damaged, c.damaged) << c.what;
    }
    EXPECT_TRUE(log.contains("damaged")) << log.all().toStdString();
}

TEST_F(DraftIndex, AFailedIndexWriteLeavesTheOldIndexWhole)
{
    ASSERT_TRUE(JNWriteDraftIndex(Root(), {Draft(Id(1), "kept", 1, 1)}));
    const QByteArray before = ReadFile(draftIndexPath(Root()));
    QList<SJNDraftInfo> many;
    // Two hundred names of 100 characters need at least 20000 bytes, far above the 1024 allowed
    // below, so the write is certain to fail partway. The ids start at 100 and cannot meet the one
    // already stored.
    for (int i = 0; i < 200; ++i)
        many << Draft(Id(100 + i), QString(100, QLatin1Char('n')), i, i);
    LogLines log;
    {
        // The inner braces confine the limit to this one write, so the checks afterwards run under
        // normal conditions.
        FileSizeLimit limit(1024);
        EXPECT_FALSE(JNWriteDraftIndex(Root(), many));
    }
    EXPECT_EQ(ReadFile(draftIndexPath(Root())), before);
    EXPECT_TRUE(log.contains("failed to write the draft index")) << log.all().toStdString();
    // No temporary is left where the list or the next save would trip on it.
    const QStringList left = QDir(Root()).entryList(QDir::Files);
    EXPECT_EQ(left, QStringList{"draftInfo.json"});
}

TEST_F(DraftIndex, ADraftsRootThatIsAFileFailsLogged)
{
    QDir(Root()).removeRecursively();
    ASSERT_TRUE(WriteFile(Root(), "not a folder"));
    LogLines log;
    EXPECT_FALSE(JNWriteDraftIndex(Root(), {Draft(Id(1), "a", 1, 1)}));
    EXPECT_TRUE(log.contains("failed to create the drafts folder")) << log.all().toStdString();
    EXPECT_EQ(ReadFile(Root()), QByteArray("not a folder"));
    // The file is standing where the drafts folder belongs, so it is removed before another test
    // needs the root.
    QFile::remove(Root());
}

TEST_F(DraftIndex, RemovingADraftFolderRefusesIdsThatAreNotDrafts)
{
    // The folder lies beside the root, exactly where "../outside" would lead if the id were simply
    // joined to the root path. In the same way an empty id would name the root itself and ".." its
    // parent, so a missing check would delete far more than a draft.
    const QString outside = QFileInfo(Root()).absolutePath() + "/outside";
    QDir().mkpath(outside);
    WriteFile(outside + "/keep.txt", "keep");
    MakeDraftFolder(Id(1));
    LogLines log;
    for (const char* bad : {"", "..", "../outside", "/"})
        EXPECT_FALSE(JNRemoveDraftFolder(Root(), QString::fromLatin1(bad))) << bad;
    EXPECT_TRUE(QFile::exists(outside + "/keep.txt"));
    EXPECT_TRUE(QFile::exists(draftIndexPath(Root())) || QDir(Root()).exists());
    // The same call with a proper id does delete, which shows that the refusals above came from
    // the ids and not from a function that fails for everything.
    EXPECT_TRUE(JNRemoveDraftFolder(Root(), Id(1)));
    EXPECT_FALSE(QDir(Root() + "/" + Id(1)).exists());
    QDir(outside).removeRecursively();
}

TEST_F(DraftIndex, AFailedFolderCopyRemovesThePartialCopy)
{
    const QString source = MakeDraftFolder(Id(1));
    WriteFile(source + "/cover.jpg", QByteArray(4096, 'c'));
    WriteFile(source + "/clip.mp4", QByteArray(64 * 1024, 'm'));
    const QString target = Root() + "/" + Id(2);
    LogLines log;
    {
        // The cover of 4096 bytes fits under 16384 and the clip of 65536 does not, so the copy
        // breaks off on the clip whatever was copied before it. A half-filled target must not
        // remain, since with a project file in it the listing would take it for a draft.
        FileSizeLimit limit(16 * 1024);
        EXPECT_FALSE(copyFolder(source, target));
    }
    EXPECT_FALSE(QFileInfo::exists(target));
    EXPECT_TRUE(log.contains("partial copy was removed")) << log.all().toStdString();
    // A target that exists is never copied into.
    QDir().mkpath(target);
    EXPECT_FALSE(copyFolder(source, target));
    EXPECT_TRUE(QDir(target).isEmpty());
}

TEST_F(DraftIndex, ACopiedProjectPointsAtTheCopiesOfItsFolderFiles)
{
    const QString source = Root() + "/" + Id(1);
    const QString target = Root() + "/" + Id(2);
    // Three kinds of reference are covered: a file directly in the draft folder, one in a
    // subfolder, and one elsewhere on the disk. The first two must follow the copy, the third must
    // stay as it is.
    const QByteArray project =
        QStringLiteral(
            "<?xml version=\"1.0\"?>\n<JNProject>\n<video path=\"%1/reverse.mp4\"/>\n"
            "<video path=\"/media/other.mp4\"/>\n<video path=\"%1/sub/freeze.png\"/>\n</JNProject>\n")
            .arg(source)
            .toUtf8();
    MakeDraftFolder(Id(1), project);
    WriteFile(source + "/reverse.mp4", "r");
    QDir().mkpath(source + "/sub");
    WriteFile(source + "/sub/freeze.png", "f");
    ASSERT_TRUE(copyFolder(source, target));
    // The folder copy takes the project over byte for byte, so until this call the copy still
    // names files in the original folder and would lose them when the original is deleted. The
    // folder to rewrite comes first, the old folder second.
    ASSERT_TRUE(JNRepointProjectReferences(target, source));
    const QByteArray copied = ReadFile(target + "/project.xml");
    EXPECT_TRUE(copied.contains(QString(target + "/reverse.mp4").toUtf8())) << copied.constData();
    EXPECT_TRUE(copied.contains(QString(target + "/sub/freeze.png").toUtf8()));
    EXPECT_TRUE(copied.contains("/media/other.mp4"));
    EXPECT_FALSE(copied.contains(source.toUtf8()));
    EXPECT_EQ(ReadFile(source + "/project.xml"), project);
    EXPECT_EQ(ReadFile(target + "/sub/freeze.png"), QByteArray("f"));
}

namespace {

bool SetModified(const QString& path, const QDateTime& when)
{
    // Qt sets a file time through an open file. ReadWrite keeps the bytes, where WriteOnly alone
    // would truncate them.
    QFile file(path);
    return file.open(QIODevice::ReadWrite) && file.setFileTime(when, QFileDevice::FileModificationTime);
}

} // namespace

// A save killed mid-write leaves "project.xml.XXXXXX" beside the project until the next save of
// that draft, which may never come: listing the drafts removes the leftovers of saves that ended a
// minute or more ago, and keeps a younger one (another editor's save in progress) and other files.
TEST_F(DraftIndex, ListingRemovesStaleLeftoversOfKilledSaves)
{
    const QString folder = MakeDraftFolder(Id(1));
    // Draft 2 is a link to this folder outside the root. The file put there has a leftover's name
    // and age, so it survives only if the cleanup does not go through the link.
    const QString outside = Root() + "/../outside_" + Id(2);
    QDir().mkpath(outside);
    ASSERT_TRUE(QFile::link(outside, Root() + "/" + Id(2)));
    const QDateTime old = QDateTime::currentDateTimeUtc().addSecs(-3600);
    const QStringList stale{folder + "/project.xml.Ab12Cd", folder + "/cover.jpg.Zz9Yy8",
                            Root() + "/draftInfo.json.q1W2e3"};
    // Each of these is as old as the stale ones and is kept for another reason: the project
    // itself, a ".bad" ending that is no six-character suffix, a base name that no save writes,
    // and a place behind a link.
    const QStringList kept{folder + "/project.xml", folder + "/project.xml.bad", folder + "/notes.txt.Ab12Cd",
                           outside + "/project.xml.Ab12Cd"};
    for (const QString& path : stale + kept) {
        ASSERT_TRUE(WriteFile(path, "half"));
        ASSERT_TRUE(SetModified(path, old)) << path.toStdString();
    }
    // The name matches a leftover's pattern, so age alone protects this file. Everything above was
    // set back an hour, well past the one-minute limit.
    const QString young = folder + "/project.xml.Yo9ng1";
    ASSERT_TRUE(WriteFile(young, "being written"));

    JNRemoveStaleSaveLeftovers(Root());
    for (const QString& path : stale)
        EXPECT_FALSE(QFileInfo::exists(path)) << path.toStdString();
    for (const QString& path : kept + QStringList{young})
        EXPECT_TRUE(QFileInfo::exists(path)) << path.toStdString();
    QDir(outside).removeRecursively();
}
