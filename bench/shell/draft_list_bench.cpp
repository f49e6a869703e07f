// The start window's drafts list with 500 generated drafts (index, project.xml, 1280×720 cover):
// from a new start window until the list shows (tiles built, covers in view read at tile size,
// painted), against a plain QDir listing of the same folders plus a QJsonDocument parse of the
// index in the same program. Goal: the list shows within 300 ms. The counters say how many drafts
// were listed, how many tiles were made and how many covers were read when the list first showed
// (the other tiles follow a few per event-loop turn).
// Run: QT_QPA_PLATFORM=offscreen bench_shell_draft_list

#include "app/persistence/jn_draft_index.h"
#include "app/shell/jn_list_widget_item_draft.h"
#include "app/shell/jn_start_window.h"
#include "app/widgets/common/jn_shell_resources.h"
#include "bench/bench_support.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLoggingCategory>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>

#include <cstdlib>

namespace {

constexpr int kDrafts = 500;

QByteArray ProjectBytes(int n)
{
    QByteArray xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<JNProject rulerDuration=\"8000000\">\n"
                     "    <footages>\n";
    for (int i = 0; i < 20; ++i)
        xml +=
            QStringLiteral("        <footage name=\"/media/draft%1/clip%2.mp4\" sizeInByte=\"1048576\"/>\n")
                .arg(n)
                .arg(i)
                .toUtf8();
    xml += "    </footages>\n    <timeline resWidth=\"1280\" resHeight=\"720\" fps=\"25/1\" "
           "sampleRate=\"48000\">\n"
           "        <videoTracks/>\n    </timeline>\n</JNProject>\n";
    return xml;
}

void MakeDrafts()
{
    const QString root = draftRootPath();
    QDir(root).removeRecursively();
    QDir().mkpath(root);
    QImage cover(1280, 720, QImage::Format_RGB32);
    for (int y = 0; y < cover.height(); ++y) {
        auto* line = reinterpret_cast<QRgb*>(cover.scanLine(y));
        for (int x = 0; x < cover.width(); ++x)
            line[x] = qRgb(x % 256, y % 256, (x + y) % 256);
    }
    const QString firstCover = root + "/cover-template.jpg";
    cover.save(firstCover, "JPG");
    QList<SJNDraftInfo> entries;
    for (int n = 0; n < kDrafts; ++n) {
        SJNDraftInfo info;
        info.id = JNNewDraftId();
        info.name = QStringLiteral("Holiday draft %1").arg(n);
        info.duration = 8000000 + n;
        info.modifyTime = 1700000000000 + n * 1000;
        entries << info;
        const QString folder = root + "/" + info.id;
        QDir().mkpath(folder);
        QFile project(folder + "/project.xml");
        project.open(QIODevice::WriteOnly);
        project.write(ProjectBytes(n));
        QFile::copy(firstCover, folder + "/cover.jpg");
    }
    QFile::remove(firstCover);
    JNWriteDraftIndex(root, entries);
}

void BM_DraftListShows(benchmark::State& state)
{
    int tiles = 0;
    int made = 0;
    int covers = 0;
    for (auto _ : state) {
        CJNStartWindow window;
        window.show();
        window.refreshDraftList();
        covers = window.loadVisibleCovers();
        QApplication::processEvents(); // painted
        tiles = window.tileCount();
        made = window.madeTileCount();
        if (tiles != kDrafts || covers == 0)
            state.SkipWithError("the list did not show every draft");
        state.PauseTiming();
        window.close();
        state.ResumeTiming();
    }
    state.counters["tiles"] = tiles;
    state.counters["made"] = made;
    state.counters["covers"] = covers;
}

void BM_PlainListingAndIndexParse(benchmark::State& state)
{
    const QString root = draftRootPath();
    int projects = 0;
    for (auto _ : state) {
        QFile file(root + "/draftInfo.json");
        file.open(QIODevice::ReadOnly);
        const QJsonDocument index = QJsonDocument::fromJson(file.readAll());
        projects = 0;
        for (const QJsonValue entry : index.object().value("draftInfos").toArray()) {
            const QDir folder(root + "/" + entry.toObject().value("id").toString());
            projects += folder.entryInfoList({"*.xml"}, QDir::Files, QDir::Time).size();
        }
        benchmark::DoNotOptimize(projects);
    }
    if (projects != kDrafts)
        state.SkipWithError("the listing did not see every draft");
    state.counters["projects"] = projects;
}

} // namespace

BENCHMARK(BM_DraftListShows)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PlainListingAndIndexParse)->Unit(benchmark::kMillisecond)->UseRealTime();

int main(int argc, char** argv)
{
    QTemporaryDir home;
    const QByteArray homePath = QFile::encodeName(home.path());
    setenv("HOME", homePath.constData(), 1);
    setenv("XDG_DOCUMENTS_DIR", (homePath + "/Documents").constData(), 1);
    setenv("XDG_CONFIG_HOME", (homePath + "/config").constData(), 1);
    setenv("XDG_DATA_HOME", (homePath + "/data").constData(), 1);
    QApplication app(argc, argv);
    QLoggingCategory::setFilterRules(QStringLiteral("*.debug=false"));
    // Dressed as the program dresses every window.
    ensureShellResources();
    QFile sheet(QStringLiteral(":/res/main.qss"));
    if (sheet.open(QIODevice::ReadOnly))
        app.setStyleSheet(QString::fromUtf8(sheet.readAll()));
    MakeDrafts();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
