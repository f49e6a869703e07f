// Tests that run this program again as a child: a child saving a draft in a loop is killed with
// SIGKILL at seeded random moments, and every time the draft is whole and listed; and the start
// window on a 1366 × 768 X screen of its own. The child halves are disabled tests that only the
// parents run (--gtest_also_run_disabled_tests).

#include "tests/app/shell/start/start_test_support.h"

#include "app/model/jn_engine_manager.h"
#include "app/model/jn_timeline.h"
#include "app/persistence/jn_project_xml.h"
#include "app/persistence/jn_xml_document_check.h"
#include "tests/support/test_environment.h"

#include <QImageReader>
#include <QProcess>
#include <QRegularExpression>
#include <QScreen>
#include <QSet>
#include <QStandardPaths>
#include <QWindow>
#include <QXmlStreamReader>

#include <csignal>
#include <cstdio>
#include <random>

using namespace starttest;

namespace {

constexpr int kFootages = 1500;

QString ChildDraftId()
{
    return QStringLiteral("5A1E0000-0000-4000-8000-00000000C41D");
}

// Starts this program's disabled test `name` with the same test home.
std::unique_ptr<QProcess> StartChild(const QString& name, const QString& program = QString(),
                                     const QStringList& before = {}, const QString& platform = "offscreen")
{
    auto child = std::make_unique<QProcess>();
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("VANTREL_TEST_HOME", vantrel::test::TestHome());
    env.insert("QT_QPA_PLATFORM", platform);
    child->setProcessEnvironment(env);
    child->setProcessChannelMode(QProcess::SeparateChannels);
    QStringList args = before;
    args << vantrel::test::SelfExecutablePath() << "--gtest_also_run_disabled_tests"
         << "--gtest_filter=" + name;
    if (program.isEmpty()) {
        const QString self = args.takeFirst();
        child->start(self, args);
    } else {
        child->start(program, args);
    }
    return child;
}

bool WaitForLine(QProcess& child, const QByteArray& start, QByteArray* line, int timeoutMs)
{
    QByteArray seen;
    const qint64 deadline = QDateTime::currentMSecsSinceEpoch() + timeoutMs;
    while (QDateTime::currentMSecsSinceEpoch() < deadline) {
        child.waitForReadyRead(50);
        seen += child.readAllStandardOutput();
        for (const QByteArray& l : seen.split('\n')) {
            if (l.startsWith(start)) {
                *line = l;
                return true;
            }
        }
        if (child.state() == QProcess::NotRunning)
            return false;
    }
    return false;
}

// The version the project file holds when it is one whole save: its root's "rulerDuration" and
// every footage name carry the same number. -1 otherwise.
qint64 VersionOf(const QByteArray& project)
{
    if (!JNCheckXmlDocument(project))
        return -1;
    QXmlStreamReader reader(project);
    qint64 version = -1;
    int footages = 0;
    while (!reader.atEnd()) {
        if (reader.readNext() != QXmlStreamReader::StartElement)
            continue;
        if (reader.name() == QLatin1String("JNProject")) {
            version = reader.attributes().value("rulerDuration").toLongLong();
        } else if (reader.name() == QLatin1String("footage")) {
            const QString name = reader.attributes().value("name").toString();
            if (!name.startsWith(QStringLiteral("/media/v%1-").arg(version)))
                return -1;
            ++footages;
        }
    }
    return footages == kFootages ? version : -1;
}

} // namespace

TEST(DraftSaveChild, DISABLED_SavesInALoop)
{
    JNRegisterProjectXml();
    JNRegisterDraftStore();
    CJNEngineManager* manager = CJNEngineManager::getInstance();
    ASSERT_NE(manager->getMainTimeline(true), nullptr);
    manager->projectId = ChildDraftId();
    const qint64 start = QDateTime::currentMSecsSinceEpoch();
    for (qint64 version = start; QDateTime::currentMSecsSinceEpoch() - start < 60000; ++version) {
        QStringList footages;
        for (int i = 0; i < kFootages; ++i)
            footages << QStringLiteral("/media/v%1-%2.mp4").arg(version).arg(i);
        ASSERT_TRUE(manager->saveProject("killed", manager->mainTimelinePointer(), version, footages, {}));
        std::printf("saved %lld\n", static_cast<long long>(version));
        std::fflush(stdout);
    }
}

TEST(DraftSaveKill, AKilledSaveLeavesAWholeDraftThatIsListed)
{
    ResetRoot();
    std::mt19937 random(20261214);
    std::uniform_int_distribution<int> delay(0, 600);
    const QString folder = Root() + "/" + ChildDraftId();
    QSet<qint64> versions;
    for (int round = 0; round < 10; ++round) {
        SCOPED_TRACE(round);
        std::unique_ptr<QProcess> child = StartChild("DraftSaveChild.DISABLED_SavesInALoop");
        ASSERT_TRUE(child->waitForStarted(10000));
        QByteArray line;
        ASSERT_TRUE(WaitForLine(*child, "saved ", &line, 120000))
            << child->readAllStandardError().right(2000).constData();
        // Saves go on in a loop; the kill lands anywhere in one.
        const qint64 until = QDateTime::currentMSecsSinceEpoch() + delay(random);
        while (QDateTime::currentMSecsSinceEpoch() < until)
            child->waitForReadyRead(5);
        ::kill(pid_t(child->processId()), SIGKILL);
        ASSERT_TRUE(child->waitForFinished(10000));

        const qint64 version = VersionOf(ReadFile(folder + "/project.xml"));
        EXPECT_GT(version, 0) << "project.xml is one whole save";
        versions.insert(version);
        QImageReader cover(folder + "/cover.jpg");
        EXPECT_FALSE(cover.read().isNull()) << cover.errorString().toStdString();
        const SJNDraftIndexContent index = JNParseDraftIndex(ReadFile(draftIndexPath(Root())));
        EXPECT_TRUE(index.usable);
        EXPECT_EQ(IdsOf(index.entries), QStringList{ChildDraftId()});

        CJNStartWindow window;
        window.refreshDraftList();
        ASSERT_EQ(window.tileCount(), 1);
        EXPECT_EQ(window.tileAt(0)->name(), "killed");
        EXPECT_EQ(window.tileAt(0)->draftMark(), CJNListWidgetItemDraft::MarkNone);
        EXPECT_TRUE(window.tileAt(0)->loadCover());
    }
    EXPECT_GE(versions.size(), 2) << "the rounds saw different saves";
    // What a killed save left behind is not a draft file: only the two files and temporaries.
    for (const QString& name : QDir(folder).entryList(QDir::Files)) {
        EXPECT_TRUE(
            name == "project.xml" || name == "cover.jpg" ||
            QRegularExpression("^(project\\.xml|cover\\.jpg)\\.[A-Za-z0-9]{6}$").match(name).hasMatch())
            << name.toStdString();
    }
}

TEST(StartWindowScreenChild, DISABLED_ReportsItsSize)
{
    CJNStartWindow window;
    window.show();
    ASSERT_TRUE(Pump([&] { return window.windowHandle() && window.windowHandle()->isExposed(); }));
    Settle(300);
    const QRect screen = QGuiApplication::primaryScreen()->virtualGeometry();
    std::printf("screen %dx%d window %dx%d\n", screen.width(), screen.height(), window.width(),
                window.height());
    std::fflush(stdout);
}

TEST(StartWindowScreen, OnA1366x768ScreenTheWindowIs921x682)
{
    if (QStandardPaths::findExecutable("xvfb-run").isEmpty())
        GTEST_SKIP() << "xvfb-run is not installed";
    std::unique_ptr<QProcess> child = StartChild("StartWindowScreenChild.DISABLED_ReportsItsSize", "xvfb-run",
                                                 {"-a", "-s", "-screen 0 1366x768x24"}, "xcb");
    ASSERT_TRUE(child->waitForStarted(10000));
    QByteArray line;
    ASSERT_TRUE(WaitForLine(*child, "screen ", &line, 120000))
        << child->readAllStandardError().right(2000).constData();
    child->waitForFinished(60000);
    EXPECT_EQ(line.trimmed(), QByteArray("screen 1366x768 window 921x682"));
}
