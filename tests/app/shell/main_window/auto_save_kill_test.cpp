// The editor killed while it auto-saves: a child editor window saves a growing project every few
// tens of milliseconds and is killed with SIGKILL at seeded random moments. Each time its draft is
// one whole project, never older than the last save the child confirmed.

#include "tests/app/shell/main_window/event_loop_waits.h"

#include "app/model/jn_app_settings.h"
#include "app/model/jn_engine_manager.h"
#include "app/model/jn_timeline.h"
#include "app/model/jn_track.h"
#include "app/persistence/jn_draft_index.h"
#include "app/persistence/jn_draft_store.h"
#include "app/persistence/jn_project_xml.h"
#include "app/shell/jn_main_edit_window.h"
#include "app/timeline/jn_timeline_widget.h"
#include "tests/app/persistence/project_xml_test_support.h"
#include "tests/support/test_environment.h"

#include <QApplication>
#include <QDateTime>
#include <QElapsedTimer>
#include <QFile>
#include <QLabel>
#include <QMouseEvent>
#include <QProcess>
#include <QThread>
#include <QXmlStreamReader>

#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <random>

using mainwindowtest::Pump;
using mainwindowtest::PumpUntil;

namespace {


// The child: an editor window with a 30 ms auto-save, one clip more before each save, reporting the
// draft id once and every confirmed save's clip count.
TEST(AutoSaveKill, DISABLED_Child)
{
    JNRegisterProjectXml();
    JNRegisterDraftStore();
    setSettingsValue(QStringLiteral("autoSaveInterval"), 30);
    auto* window = new CJNMainEditWindow();
    Pump(200);
    const QPoint inside = window->timelineWidget()->mapToGlobal(QPoint(5, 5));
    QMouseEvent press(QEvent::MouseButtonPress, QPointF(5, 5), QPointF(inside), Qt::LeftButton, Qt::LeftButton,
                      Qt::NoModifier);
    window->on_globalMousePressed(&press);
    CJNEngineManager* manager = CJNEngineManager::getInstance();
    CJNTimeline* main = manager->getMainTimeline(true);
    // Index 1 is the second video track, the one whose clips ClipsOfWholeProject counts.
    CJNVideoTrack* track = main->getVideoTrackByIndex(1) ? main->getVideoTrackByIndex(1) : main->appendVideoTrack();
    const QString image = vantrel::test::projectxml::ImageFile();
    for (int n = 1; n < 100000; ++n) {
        // Clips are laid end to end: clip 3 starts at 2000000 and ends at 3000000. One is added
        // per turn, so n is also the count a finished save should hold.
        ASSERT_NE(track->addClip(image, int64_t(n - 1) * 1000000, 0, 1000000), nullptr);
        // Emptied after the clip is added, so that text seen by the wait below was set later and
        // stands for a save with clip n in it.
        window->autoSaveTip()->clear();
        ASSERT_TRUE(PumpUntil([&] { return !window->autoSaveTip()->text().isEmpty(); }, 10000));
        // Printed ahead of the first "saved" line, so a parent that has read "saved 3" already has
        // the id.
        if (n == 1)
            std::printf("id %s\n", qPrintable(manager->projectId));
        std::printf("saved %d\n", n);
        // Stdout is a pipe here and buffered in blocks; unflushed lines would reach the parent
        // late or be lost with the SIGKILL.
        std::fflush(stdout);
    }
}

// The number of clips of the main track in a whole project document; -1 when it is not one.
int ClipsOfWholeProject(const QByteArray& bytes)
{
    QXmlStreamReader reader(bytes);
    int clips = 0;
    bool root = false;
    int trackDepth = 0;
    int videoTracks = 0;
    // A cut-off document raises a reader error, which also makes atEnd() true, so the loop stops
    // there.
    while (!reader.atEnd()) {
        reader.readNext();
        if (reader.isStartElement()) {
            if (reader.name() == QLatin1String("JNProject"))
                root = true;
            if (reader.name() == QLatin1String("videoTrack")) {
                ++videoTracks;
                // Holds the ordinal of the latest videoTrack start, not a nesting level: "video"
                // elements count from the second videoTrack up to the third.
                trackDepth = videoTracks;
            }
            if (reader.name() == QLatin1String("video") && trackDepth == 2)
                ++clips;
        }
    }
    // A count reached before an error is dropped; empty input is an error too and gives -1.
    return reader.hasError() || !root ? -1 : clips;
}

TEST(AutoSaveKill, AKilledEditorLeavesItsDraftWholeAndNoOlderThanItsLastSave)
{
    std::mt19937 random(20261214);
    for (int round = 0; round < 6; ++round) {
        SCOPED_TRACE(round);
        // A new process object each round; if an ASSERT returns early, its destructor kills a
        // child still running.
        QProcess child;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("VANTREL_TEST_HOME", vantrel::test::TestHome());
        env.insert("QT_QPA_PLATFORM", "offscreen");
        child.setProcessEnvironment(env);
        child.start(vantrel::test::SelfExecutablePath(),
                    {"--gtest_also_run_disabled_tests", "--gtest_filter=AutoSaveKill.DISABLED_Child"});
        ASSERT_TRUE(child.waitForStarted(10000));
        QString id;
        int lastSaved = 0;
        QByteArray pending;
        const auto readLines = [&] {
            pending += child.readAllStandardOutput();
            int at;
            // Only complete lines are parsed: "saved 1" may be the first part of "saved 12", so
            // the rest waits in pending.
            while ((at = pending.indexOf('\n')) >= 0) {
                const QByteArray line = pending.left(at).trimmed();
                pending.remove(0, at + 1);
                if (line.startsWith("id "))
                    id = QString::fromLatin1(line.mid(3));
                else if (line.startsWith("saved "))
                    lastSaved = line.mid(6).toInt();
            }
        };
        const qint64 deadline = QDateTime::currentMSecsSinceEpoch() + 60000;
        // Three confirmed saves end the wait; a timeout or a child that exits early fails the
        // ASSERT below, which shows the child's stderr.
        while (lastSaved < 3 && QDateTime::currentMSecsSinceEpoch() < deadline &&
               child.state() == QProcess::Running) {
            child.waitForReadyRead(50);
            readLines();
        }
        ASSERT_GE(lastSaved, 3) << child.readAllStandardError().right(2000).toStdString();
        QThread::msleep(std::uniform_int_distribution<int>(0, 400)(random));
        readLines();
        ::kill(pid_t(child.processId()), SIGKILL);
        ASSERT_TRUE(child.waitForFinished(10000));
        // Takes in saves confirmed during the sleep and up to the kill. Without it lastSaved could
        // stay at 4 while the draft holds 7 clips, breaking the upper bound.
        readLines();
        ASSERT_TRUE(JNIsDraftId(id)) << id.toStdString();
        QFile project(draftRootPath() + QLatin1Char('/') + id + QStringLiteral("/project.xml"));
        ASSERT_TRUE(project.open(QIODevice::ReadOnly));
        const int clips = ClipsOfWholeProject(project.readAll());
        EXPECT_GE(clips, lastSaved) << "a whole project, never older than the last confirmed save";
        // The kill can fall between a save and its "saved" line, so after "saved 7" the draft may
        // hold 7 or 8 clips, but not 9.
        EXPECT_LE(clips, lastSaved + 1);
    }
}

} // namespace
