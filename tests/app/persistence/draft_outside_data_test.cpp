// Drafts as outside data: symbolic links where a draft's folder, project, cover or index belongs (or
// inside a draft) are never read or written through, deleting or copying such a draft touches
// nothing outside the drafts root, and pipes, devices and huge files as index or project are
// refused at once rather than blocking or read without end.

#include "tests/app/persistence/draft_test_support.h"

#include "app/persistence/jn_draft_files.h"
#include "app/persistence/jn_project_xml_reader.h"
#include "tests/support/test_environment.h"

#include <QDirIterator>
#include <QFileInfo>
#include <QImage>
#include <QMap>

#include <functional>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>

#include <sys/stat.h>
#include <unistd.h>

using namespace drafttest;

namespace {

// Aborts the test program when the scope is not left within the time given: a read that blocks on
// a pipe or never ends on a device would otherwise hang the whole run.
class Watchdog
{
public:
    explicit Watchdog(const char* what, std::chrono::seconds limit = std::chrono::seconds(10))
        : m_thread([this, what, limit] {
              std::unique_lock<std::mutex> lock(m_mutex);
              if (!m_done.wait_for(lock, limit, [this] { return m_finished; })) {
                  std::fprintf(stderr, "watchdog: %s did not return\n", what);
                  std::abort();
              }
          })
    {
    }
    ~Watchdog()
    {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_finished = true;
        }
        m_done.notify_all();
        m_thread.join();
    }
    Watchdog(const Watchdog&) = delete;
    Watchdog& operator=(const Watchdog&) = delete;

private:
    std::mutex m_mutex;
    std::condition_variable m_done;
    bool m_finished = false;
    std::thread m_thread;
};

bool Link(const QString& target, const QString& link)
{
    return ::symlink(QFile::encodeName(target).constData(), QFile::encodeName(link).constData()) == 0;
}

bool Fifo(const QString& path)
{
    return ::mkfifo(QFile::encodeName(path).constData(), 0600) == 0;
}

// Every entry below a folder (links not followed) with its bytes or link target.
QMap<QString, QByteArray> Snapshot(const QString& folder)
{
    QMap<QString, QByteArray> entries;
    QDirIterator it(folder, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        const QString name = path.mid(folder.size());
        const QFileInfo info(path);
        if (info.isSymLink())
            entries.insert(name, "link to " + info.symLinkTarget().toUtf8());
        else if (info.isDir())
            entries.insert(name, "folder");
        else
            entries.insert(name, ReadFile(path));
    }
    return entries;
}

QImage Picture()
{
    QImage image(64, 36, QImage::Format_RGB32);
    image.fill(Qt::darkCyan);
    return image;
}

class DraftOutsideData : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ResetRoot();
        JNRegisterDraftStore();
        // What a link may point at: a folder outside the drafts root that looks like a draft
        // folder and holds a file the user cares about.
        sentinel = vantrel::test::MakeTempDir(QStringLiteral("sentinel"));
        ASSERT_TRUE(WriteFile(sentinel + "/profile", "export PATH=/usr/bin\n"));
        ASSERT_TRUE(WriteFile(sentinel + "/project.xml", WholeProject("outside")));
        ASSERT_TRUE(WriteFile(sentinel + "/cover.jpg", "not a picture of a draft"));
        ASSERT_TRUE(WriteFile(sentinel + "/draftInfo.json",
                              JNDraftIndexBytes({Draft(Id(9), "outside", 1, 1)})));
        before = Snapshot(sentinel);
    }

    QString Folder(int n) const { return Root() + "/" + Id(n); }

    QString sentinel;
    QMap<QString, QByteArray> before;
};

} // namespace

// Each link case through every draft operation the start window and the editor make: listing,
// copying, saving (the files and the index) and deleting. The sentinel outside the root never
// changes, and the draft is reported refused.
TEST_F(DraftOutsideData, LinksAreNeverFollowedByListingSavingCopyingOrDeleting)
{
    struct SCase
    {
        const char* name;
        std::function<void()> make; // makes draft 1 with its link
        bool listedDamaged;
        bool saved; // the store writes the draft (replacing a link by a file of the draft)
        bool copied;
    };
    const SCase cases[] = {
        {"cover is a link",
         [&] {
             MakeDraftFolder(Id(1));
             ASSERT_TRUE(Link(sentinel + "/profile", Folder(1) + "/cover.jpg"));
         },
         true, true, true},
        {"project is a link",
         [&] {
             QDir().mkpath(Folder(1));
             WriteFile(Folder(1) + "/other.xml", WholeProject());
             ASSERT_TRUE(Link(sentinel + "/project.xml", Folder(1) + "/project.xml"));
         },
         true, true, true},
        {"draft folder is a link", [&] { ASSERT_TRUE(Link(sentinel, Folder(1))); }, true, false, false},
        {"a file inside the draft is a link",
         [&] {
             MakeDraftFolder(Id(1));
             ASSERT_TRUE(Link(sentinel + "/profile", Folder(1) + "/clip.mp4"));
         },
         false, true, true},
    };
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.name);
        ResetRoot();
        c.make();
        ASSERT_TRUE(JNWriteDraftIndex(Root(), {Draft(Id(1), "linked", 5, 100)}));
        LogLines log;

        QList<SJNDraftInfo> entries;
        ASSERT_EQ(JNReadDraftIndex(Root(), &entries), EJNDraftIndexRead::Read);
        const QList<SJNDraftListing> listed = JNListDrafts(Root(), entries);
        ASSERT_EQ(IdsOf(listed), QStringList{Id(1)});
        EXPECT_EQ(listed[0].mark == EJNDraftMark::Damaged, c.listedDamaged);
        EXPECT_EQ(JNDraftRefusal(Root(), Id(1)).isEmpty(), !c.listedDamaged);
        if (c.listedDamaged) {
            EXPECT_TRUE(log.contains("refused as damaged")) << log.all().toStdString();
            EXPECT_TRUE(listed[0].coverPath.isEmpty());
        }

        // Copying: never the bytes behind a link.
        const QString copy = Folder(2);
        EXPECT_EQ(copyFolder(Folder(1), copy), c.copied);
        if (c.copied) {
            for (const QByteArray& bytes : Snapshot(copy)) {
                for (const QByteArray& outside : before)
                    EXPECT_NE(bytes, outside) << "an outside file was copied";
            }
            EXPECT_FALSE(QFileInfo::exists(copy + "/clip.mp4"));
            QDir(copy).removeRecursively();
        } else {
            EXPECT_FALSE(QFileInfo::exists(copy));
        }
        EXPECT_EQ(Snapshot(sentinel), before);

        // The save the editor's auto-save makes, then the index update after it.
        EXPECT_EQ(JNRegisterDraftStore()->writeDraftFiles(Id(1), WholeProject("saved"), Picture()), c.saved);
        JNRegisterDraftStore()->updateDraftInfo("linked", Id(1), 5);
        if (c.saved) {
            EXPECT_EQ(ReadFile(Folder(1) + "/project.xml"), WholeProject("saved"));
            EXPECT_EQ(JNEntryKind(Folder(1) + "/project.xml"), EJNEntryKind::RegularFile);
            EXPECT_EQ(JNEntryKind(Folder(1) + "/cover.jpg"), EJNEntryKind::RegularFile);
        } else {
            EXPECT_TRUE(log.contains("draft folder refused")) << log.all().toStdString();
        }
        EXPECT_EQ(Snapshot(sentinel), before);

        // Deleting: only the entry in the drafts root goes.
        EXPECT_TRUE(JNRemoveDraftFolder(Root(), Id(1)));
        EXPECT_EQ(JNEntryKind(Folder(1)), EJNEntryKind::Missing);
        EXPECT_EQ(Snapshot(sentinel), before);
    }
}

TEST_F(DraftOutsideData, AnIndexThatIsALinkIsSetAsideAndNeverWrittenThrough)
{
    MakeDraftFolder(Id(1));
    ASSERT_TRUE(Link(sentinel + "/draftInfo.json", draftIndexPath(Root())));
    LogLines log;
    QList<SJNDraftInfo> entries;
    EXPECT_EQ(JNReadDraftIndex(Root(), &entries), EJNDraftIndexRead::SetAside);
    EXPECT_TRUE(entries.isEmpty()) << "the outside index's entries are not taken";
    EXPECT_TRUE(log.contains("is a symbolic link")) << log.all().toStdString();
    EXPECT_EQ(JNEntryKind(draftIndexPath(Root()) + ".bad"), EJNEntryKind::Link);

    // The link put back: an update writes a file of its own in its place.
    QFile::remove(draftIndexPath(Root()) + ".bad");
    ASSERT_TRUE(Link(sentinel + "/draftInfo.json", draftIndexPath(Root())));
    EXPECT_TRUE(JNUpdateDraftIndex(Root(), Draft(Id(1), "mine", 1, 2)));
    EXPECT_EQ(JNEntryKind(draftIndexPath(Root())), EJNEntryKind::RegularFile);
    EXPECT_EQ(IdsOf(IndexEntries()), QStringList{Id(1)});
    // Written directly, too.
    QFile::remove(draftIndexPath(Root()));
    ASSERT_TRUE(Link(sentinel + "/draftInfo.json", draftIndexPath(Root())));
    EXPECT_TRUE(JNWriteDraftIndex(Root(), {Draft(Id(1), "mine", 1, 2)}));
    EXPECT_EQ(JNEntryKind(draftIndexPath(Root())), EJNEntryKind::RegularFile);
    EXPECT_EQ(Snapshot(sentinel), before);
}

// Pipes and devices as index or project: each read returns at once with a log line (the watchdog
// ends the program if one blocks), and an index far larger than any real one is not read whole.
TEST_F(DraftOutsideData, PipesDevicesAndHugeFilesAsIndexOrProjectAreRefusedAtOnce)
{
    struct SIndexCase
    {
        const char* name;
        std::function<bool()> make;
        const char* said;
    };
    const SIndexCase indexCases[] = {
        {"a pipe", [] { return Fifo(draftIndexPath(Root())); }, "is a pipe, socket or device"},
        {"a link to an endless device", [] { return Link("/dev/zero", draftIndexPath(Root())); },
         "is a symbolic link"},
        {"larger than the cap",
         [] {
             QFile file(draftIndexPath(Root()));
             return file.open(QIODevice::WriteOnly) && file.write("{\"draftInfos\": [") > 0 &&
                    file.resize(kDraftIndexMaxBytes + 1);
         },
         "is larger than"},
    };
    for (const SIndexCase& c : indexCases) {
        SCOPED_TRACE(c.name);
        ResetRoot();
        MakeDraftFolder(Id(1));
        ASSERT_TRUE(c.make());
        LogLines log;
        Watchdog watchdog(c.name);
        QList<SJNDraftInfo> entries;
        EXPECT_EQ(JNReadDraftIndex(Root(), &entries), EJNDraftIndexRead::SetAside);
        EXPECT_TRUE(log.contains(c.said)) << log.all().toStdString();
        // The drafts are still listed from their folders, and the next save writes a real index.
        EXPECT_EQ(IdsOf(JNListDrafts(Root(), entries)), QStringList{Id(1)});
        EXPECT_TRUE(JNUpdateDraftIndex(Root(), Draft(Id(1), "again", 1, 2)));
        EXPECT_EQ(IdsOf(IndexEntries()), QStringList{Id(1)});
    }

    struct SProjectCase
    {
        const char* name;
        std::function<bool(const QString&)> make;
    };
    const SProjectCase projectCases[] = {
        {"a pipe", [](const QString& path) { return Fifo(path); }},
        {"a link to an endless device", [](const QString& path) { return Link("/dev/zero", path); }},
    };
    for (const SProjectCase& c : projectCases) {
        SCOPED_TRACE(c.name);
        ResetRoot();
        // Another project file makes the folder a draft to list; "project.xml" is the one opened.
        QDir().mkpath(Folder(1));
        ASSERT_TRUE(WriteFile(Folder(1) + "/saved.xml", WholeProject()));
        const QString project = Folder(1) + "/project.xml";
        ASSERT_TRUE(c.make(project));
        LogLines log;
        Watchdog watchdog(c.name);
        const QList<SJNDraftListing> listed = JNListDrafts(Root(), {Draft(Id(1), "special", 1, 1)});
        ASSERT_EQ(listed.size(), 1);
        EXPECT_EQ(listed[0].mark, EJNDraftMark::Damaged);
        EXPECT_FALSE(JNIsWholeProjectFile(project));
        CJNProjectXmlReader reader;
        EXPECT_TRUE(reader.openProject(project, nullptr, nullptr).isNull());
        EXPECT_TRUE(log.contains("failed to open file: " + project)) << log.all().toStdString();
        EXPECT_TRUE(log.contains("refused as damaged")) << log.all().toStdString();
    }
}

// Only what the reading functions themselves promise, on the small file layer they share.
TEST(DraftFiles, ReadsOnlyRegularFilesUpToTheLimitAndReplacesWholeWithoutFollowingLinks)
{
    const QString folder = vantrel::test::MakeTempDir(QStringLiteral("files"));
    ASSERT_TRUE(WriteFile(folder + "/small", "0123456789"));
    ASSERT_TRUE(Link(folder + "/small", folder + "/link"));
    ASSERT_TRUE(Fifo(folder + "/pipe"));
    QByteArray bytes;
    EXPECT_EQ(JNReadDraftFile(folder + "/small", 10, &bytes), EJNFileRead::Read);
    EXPECT_EQ(bytes, "0123456789");
    EXPECT_EQ(JNReadDraftFile(folder + "/small", 9, &bytes), EJNFileRead::TooLarge);
    EXPECT_TRUE(bytes.isEmpty());
    EXPECT_EQ(JNReadDraftFile(folder + "/link", 100, &bytes), EJNFileRead::NotRegular);
    {
        Watchdog watchdog("reading a pipe");
        EXPECT_EQ(JNReadDraftFile(folder + "/pipe", 100, &bytes), EJNFileRead::NotRegular);
    }
    EXPECT_EQ(JNReadDraftFile(folder, 100, &bytes), EJNFileRead::NotRegular);
    EXPECT_EQ(JNReadDraftFile(folder + "/none", 100, &bytes), EJNFileRead::Missing);

    // Replacing the link makes a file where it was; the file it pointed at keeps its bytes.
    EXPECT_TRUE(JNReplaceDraftFile(folder + "/link", "new"));
    EXPECT_EQ(JNEntryKind(folder + "/link"), EJNEntryKind::RegularFile);
    EXPECT_EQ(ReadFile(folder + "/link"), "new");
    EXPECT_EQ(ReadFile(folder + "/small"), "0123456789");
    // A pipe or folder in the way is not replaced.
    EXPECT_FALSE(JNReplaceDraftFile(folder + "/pipe", "new"));
    EXPECT_EQ(JNEntryKind(folder + "/pipe"), EJNEntryKind::Special);
    // No temporary is left behind.
    EXPECT_EQ(QDir(folder).entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot, QDir::Name),
              (QStringList{"link", "pipe", "small"}));
}
