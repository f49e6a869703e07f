// A draft save killed at random moments. A child process saves one draft again and again through
// the draft store (project, cover, then the index entry), each save numbered and told on its
// output once it returned; the test kills it with SIGKILL at a random moment and reopens the draft
// as the start window and the editor do. Every reopen must find the last completed save or the one
// after it: a whole project of one of them, the cover of it or of the save before (the project is
// written first), an index that reads, and an entry no older than the save before.
//
// A few dozen kills by default; more with --kills=N (e.g. --kills=1000), another seed with --seed=N.

#include "app/persistence/jn_draft_files.h"
#include "app/persistence/jn_draft_index.h"
#include "app/persistence/jn_draft_store.h"
#include "tests/support/test_environment.h"

#include <gtest/gtest.h>

#include <QBuffer>
#include <QColor>
#include <QDateTime>
#include <QDir>
#include <QImage>
#include <QImageWriter>
#include <QProcess>
#include <QThread>

#include <csignal>
#include <cstdio>
#include <random>
#include <string>

namespace {

// The value of --name=N among the program's arguments, or the fallback.
int Argument(const char* name, int fallback)
{
    const std::string prefix = std::string("--") + name + "=";
    for (const std::string& argument : ::testing::internal::GetArgvs()) {
        if (argument.rfind(prefix, 0) == 0)
            return std::stoi(argument.substr(prefix.size()));
    }
    return fallback;
}

// Save n's project: a whole document whose length varies with n, so a torn write shows.
QByteArray ProjectOf(int n)
{
    QByteArray xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<JNProject rulerDuration=\"" +
                     QByteArray::number(n) + "\">\n    <footages>\n";
    for (int i = 0; i < 50 + (n * 37) % 400; ++i)
        xml += "        <footage name=\"/media/save-" + QByteArray::number(n) + "-clip-" + QByteArray::number(i) +
               ".mp4\"/>\n";
    return xml + "    </footages>\n</JNProject>\n";
}

QImage PictureOf(int n)
{
    QImage image(48, 27, QImage::Format_RGB32);
    image.fill(QColor((n * 53) % 256, (n * 101) % 256, (n * 151) % 256));
    return image;
}

// The cover file the store writes for save n.
QByteArray CoverOf(int n)
{
    QByteArray jpeg;
    QBuffer buffer(&jpeg);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter(&buffer, "jpg").write(PictureOf(n));
    return jpeg;
}

QByteArray ReadAll(const QString& path)
{
    QByteArray bytes;
    JNReadDraftFile(path, qint64(64) * 1024 * 1024, &bytes);
    return bytes;
}

// The child: saves from number VANTREL_SAVE_FIRST on, without end.
TEST(DraftSaveKill, DISABLED_Child)
{
    CJNDraftStore* store = JNRegisterDraftStore();
    const QString id = qEnvironmentVariable("VANTREL_SAVE_ID");
    const int first = qEnvironmentVariableIntValue("VANTREL_SAVE_FIRST");
    for (int n = first;; ++n) {
        ASSERT_TRUE(store->writeDraftFiles(id, ProjectOf(n), PictureOf(n)));
        store->updateDraftInfo(QStringLiteral("save %1").arg(n), id, n);
        std::printf("saved %d\n", n);
        std::fflush(stdout);
    }
}

TEST(DraftSaveKill, EveryReopenFindsTheLastCompletedSaveOrTheOneAfter)
{
    const int kills = Argument("kills", 30);
    std::mt19937 random(unsigned(Argument("seed", 20261215)));
    CJNDraftStore* store = JNRegisterDraftStore();
    const QString root = draftRootPath();
    QDir(root).removeRecursively();
    const QString id = JNNewDraftId();
    const QString folder = root + QLatin1Char('/') + id;
    // Save 0 completes before any kill.
    ASSERT_TRUE(store->writeDraftFiles(id, ProjectOf(0), PictureOf(0)));
    store->updateDraftInfo(QStringLiteral("save 0"), id, 0);

    int onDisk = 0; // the save the draft holds
    int completedKills = 0;
    for (int round = 0; round < kills; ++round) {
        SCOPED_TRACE(round);
        QProcess child;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("VANTREL_TEST_HOME", vantrel::test::TestHome());
        env.insert("VANTREL_SAVE_ID", id);
        env.insert("VANTREL_SAVE_FIRST", QString::number(onDisk + 1));
        child.setProcessEnvironment(env);
        child.start(vantrel::test::SelfExecutablePath(),
                    {"--gtest_also_run_disabled_tests", "--gtest_filter=DraftSaveKill.DISABLED_Child"});
        ASSERT_TRUE(child.waitForStarted(10000));
        int lastSaved = onDisk;
        QByteArray pending;
        const auto readLines = [&] {
            pending += child.readAllStandardOutput();
            int at;
            while ((at = pending.indexOf('\n')) >= 0) {
                const QByteArray line = pending.left(at).trimmed();
                pending.remove(0, at + 1);
                if (line.startsWith("saved "))
                    lastSaved = line.mid(6).toInt();
            }
        };
        // The child is saving (its first save is told), then it is killed at any moment of a save.
        const qint64 deadline = QDateTime::currentMSecsSinceEpoch() + 30000;
        while (lastSaved == onDisk && QDateTime::currentMSecsSinceEpoch() < deadline &&
               child.state() == QProcess::Running) {
            child.waitForReadyRead(20);
            readLines();
        }
        ASSERT_GT(lastSaved, onDisk) << child.readAllStandardError().right(2000).toStdString();
        QThread::usleep(std::uniform_int_distribution<unsigned>(0, 40000)(random));
        ::kill(pid_t(child.processId()), SIGKILL);
        ASSERT_TRUE(child.waitForFinished(10000));
        readLines();
        ++completedKills;

        // Reopen as the start window does: the index, the listing, the project and the cover.
        QList<SJNDraftInfo> entries;
        ASSERT_EQ(JNReadDraftIndex(root, &entries), EJNDraftIndexRead::Read);
        const QList<SJNDraftListing> listed = JNListDrafts(root, entries);
        ASSERT_EQ(listed.size(), 1);
        EXPECT_EQ(listed[0].mark, EJNDraftMark::None);

        const QByteArray project = ReadAll(folder + "/project.xml");
        int found = -1;
        for (int n : {lastSaved, lastSaved + 1}) {
            if (project == ProjectOf(n))
                found = n;
        }
        ASSERT_GE(found, 0) << "the project is neither save " << lastSaved << " nor the one after";
        const QByteArray cover = ReadAll(folder + "/cover.jpg");
        EXPECT_TRUE(cover == CoverOf(found) || cover == CoverOf(found - 1))
            << "the cover belongs to neither save " << found << " nor the one before";
        ASSERT_EQ(entries.size(), 1);
        EXPECT_EQ(entries[0].id, id);
        EXPECT_TRUE(entries[0].duration == found || entries[0].duration == found - 1)
            << "index entry of save " << entries[0].duration << " beside project " << found;
        onDisk = found;
    }
    EXPECT_EQ(completedKills, kills);
}

} // namespace
