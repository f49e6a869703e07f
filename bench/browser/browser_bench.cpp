// The material browser against the plain work it is built on, in one program:
//   - ten pages of 31 material tiles whose covers are already in the image cache, filled into the
//     paged material list, shown and scrolled through, against a plain QListWidget showing the same
//     310 cover pictures as icons (goal: the list at 0.5 or more of the plain rate);
//   - 200 media files (clips, sounds, pictures) imported into the local media page, against the
//     engine's media information calls for the same files alone (goal 0.8 or more);
//   - a 20 MB package zip unpacked as a download is (a staging folder, checks, the package found),
//     against the zip reader extracting it alone (goal 0.9 or more).
// The ratio is the plain side's time over the browser side's, both printed here. Each benchmark
// checks that its work happened (tiles made, files imported, bytes extracted).
// Run: QT_QPA_PLATFORM=offscreen bench_browser_browser --benchmark_repetitions=3

#include "app/browser/jn_browser_pages.h"
#include "app/browser/jn_effect_list_widget.h"
#include "app/model/jn_app_tables.h"
#include "app/model/jn_app_utils.h"
#include "app/model/jn_engine_manager.h"
#include "app/widgets/lists/jn_icon_item.h"
#include "app/widgets/lists/jn_list_widget.h"
#include "bench/bench_support.h"
#include "engine/foundation/nv_zip.h"
#include "engine/media/readers/nv_av_file_info.h"
#include "engine/streaming/nv_streaming_context.h"
#include "tests/support/asset_package_maker.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QDateTime>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QListWidget>
#include <QPainter>
#include <QProcess>
#include <QRandomGenerator>
#include <QScrollBar>
#include <QTemporaryDir>

#include <chrono>
#include <memory>

namespace {

constexpr int kPages = 10;
constexpr int kPageSize = 31;
constexpr int kMaterials = kPages * kPageSize;
constexpr int kClips = 100;
constexpr int kSounds = 50;
constexpr int kPictures = 50;
constexpr int kPackageBytes = 20 << 20;

struct SWorld
{
    QTemporaryDir dir;
    QStringList covers;
    QList<SJNEffectInfo> materials;
    QStringList media;
    QString zip;
    bool ready = false;
};

bool Ffmpeg(const QStringList& arguments, const QString& output)
{
    QProcess ffmpeg;
    ffmpeg.start(QStringLiteral("ffmpeg"), QStringList{"-nostdin", "-v", "error", "-y"} + arguments + QStringList{output});
    return ffmpeg.waitForFinished(120000) && ffmpeg.exitCode() == 0 && QFileInfo::exists(output);
}

// Copies of one generated file under distinct names: every copy is a file of its own to the engine.
bool Copies(const QString& source, const QString& stem, int count, QStringList* out)
{
    for (int i = 0; i < count; ++i) {
        const QString path = QFileInfo(source).absolutePath() + QStringLiteral("/%1_%2.%3").arg(stem).arg(i).arg(
                                                                       QFileInfo(source).suffix());
        QFile::remove(path);
        if (!QFile::copy(source, path))
            return false;
        out->append(path);
    }
    return true;
}

SWorld& World()
{
    static SWorld* w = [] {
        auto* s = new SWorld;
        const QString root = s->dir.path();
        // The covers in the image cache: 310 pictures of 80 x 80, each its own colour.
        QDir().mkpath(root + "/Catch/image");
        for (int i = 0; i < kMaterials; ++i) {
            QImage image(80, 80, QImage::Format_RGB32);
            image.fill(QColor::fromHsv(i % 360, 200, 120 + i % 100));
            QPainter(&image).drawText(10, 40, QString::number(i));
            const QString path = root + QStringLiteral("/Catch/image/cover%1.png").arg(i);
            if (!image.save(path))
                return s;
            s->covers.append(path);
            SJNEffectInfo material;
            material.id = QStringLiteral("fx%1").arg(i);
            material.displayNameZhCn = QStringLiteral("Effect %1").arg(i);
            material.coverPath = path;
            material.coverUrl = QStringLiteral("http://127.0.0.1:1/cover%1.png").arg(i);
            s->materials.append(material);
        }
        // The media: short clips, sounds and pictures as a user imports them.
        const QString clip = root + "/clip.mp4";
        const QString sound = root + "/sound.wav";
        const QString picture = root + "/picture.png";
        if (!Ffmpeg({"-f", "lavfi", "-i", "testsrc2=size=320x240:rate=30:duration=2", "-c:v", "libx264", "-preset",
                     "ultrafast", "-pix_fmt", "yuv420p"},
                    clip) ||
            !Ffmpeg({"-f", "lavfi", "-i", "sine=frequency=440:sample_rate=48000:duration=2", "-c:a", "pcm_s16le"},
                    sound) ||
            !Ffmpeg({"-f", "lavfi", "-i", "testsrc2=size=640x360:rate=1", "-frames:v", "1"}, picture))
            return s;
        if (!Copies(clip, "clip", kClips, &s->media) || !Copies(sound, "sound", kSounds, &s->media) ||
            !Copies(picture, "picture", kPictures, &s->media))
            return s;
        // The package: a zip around one 20 MB package file of random (incompressible) bytes.
        QByteArray payload(kPackageBytes, Qt::Uninitialized);
        QRandomGenerator generator(7);
        generator.fillRange(reinterpret_cast<quint32*>(payload.data()), payload.size() / 4);
        const QString id = vantrel::test::NewPackageId();
        const QByteArray zip = vantrel::test::MakeZipArchive({{id + ".videofx", payload}});
        s->zip = root + "/Catch/effect/" + id + ".zip";
        QDir().mkpath(QFileInfo(s->zip).absolutePath());
        QFile file(s->zip);
        if (!file.open(QIODevice::WriteOnly) || file.write(zip) != zip.size())
            return s;
        s->ready = true;
        return s;
    }();
    return *w;
}

void ScrollThrough(QListWidget* list)
{
    QScrollBar* bar = list->verticalScrollBar();
    for (int v = bar->minimum(); v <= bar->maximum(); v += std::max(1, bar->pageStep())) {
        bar->setValue(v);
        list->viewport()->repaint();
    }
}

// ---- Pages of tiles --------------------------------------------------------------------------------

void BM_MaterialPages(benchmark::State& state)
{
    SWorld& w = World();
    if (!w.ready) {
        state.SkipWithError("no fixtures");
        return;
    }
    int tiles = 0;
    for (auto _ : state) {
        CJNEffectListWidget list({2, 2, -1}, nullptr, true, false, true);
        list.resize(420, 600);
        list.show();
        for (int page = 0; page < kPages; ++page)
            list.loadPage(kPageSize, w.materials.mid(page * kPageSize, kPageSize));
        QApplication::processEvents();
        ScrollThrough(list.listWidget());
        tiles = list.tiles().size();
        if (tiles != kMaterials || list.tiles().last()->coverPixmap().isNull())
            state.SkipWithError("the tiles or their covers are missing");
    }
    state.counters["tiles"] = tiles;
    state.SetItemsProcessed(state.iterations() * kMaterials);
}

void BM_PlainListOfCovers(benchmark::State& state)
{
    SWorld& w = World();
    if (!w.ready) {
        state.SkipWithError("no fixtures");
        return;
    }
    int items = 0;
    for (auto _ : state) {
        QListWidget list;
        list.setViewMode(QListView::IconMode);
        list.setIconSize(QSize(80, 80));
        list.setGridSize(QSize(95, 115));
        list.resize(420, 600);
        list.show();
        for (int i = 0; i < kMaterials; ++i)
            list.addItem(new QListWidgetItem(QIcon(QPixmap(w.covers.at(i))), w.materials.at(i).displayNameZhCn));
        QApplication::processEvents();
        ScrollThrough(&list);
        items = list.count();
    }
    state.counters["tiles"] = items;
    state.SetItemsProcessed(state.iterations() * kMaterials);
}

// ---- Importing media -------------------------------------------------------------------------------

// New modification times: the engine describes each file afresh, as it does on a first import.
void TouchMedia(const QStringList& media, int round)
{
    const QDateTime when = QDateTime::currentDateTime().addSecs(-3600 + round);
    for (const QString& path : media) {
        QFile file(path);
        if (file.open(QIODevice::ReadWrite))
            file.setFileTime(when, QFileDevice::FileModificationTime);
    }
}

// Lets the thumbnails the clips' tiles asked for arrive, outside the measured time: the engine's
// icon workers would otherwise still be decoding them while the next round is measured.
void Settle(const CJNPageAsset& page)
{
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    auto waiting = [&page] {
        for (int i = 0; i < page.mediaTileCount(); ++i)
            if (CJNIconItem* tile = page.mediaTile(i);
                tile && tile->itemType() == JNItemType_Video && tile->coverPixmap().isNull())
                return true;
        return false;
    };
    while (waiting() && std::chrono::steady_clock::now() < until)
        QApplication::processEvents(QEventLoop::AllEvents, 10);
}

void BM_ImportMediaFiles(benchmark::State& state)
{
    SWorld& w = World();
    if (!w.ready) {
        state.SkipWithError("no fixtures");
        return;
    }
    int round = 0;
    int added = 0;
    for (auto _ : state) {
        TouchMedia(w.media, ++round);
        auto page = std::make_unique<CJNPageAsset>();
        page->resize(420, 600);
        const auto start = std::chrono::steady_clock::now();
        added = page->importChosenFiles(w.media);
        const auto end = std::chrono::steady_clock::now();
        state.SetIterationTime(std::chrono::duration<double>(end - start).count());
        if (added != w.media.size())
            state.SkipWithError("files were refused");
        Settle(*page);
    }
    state.counters["files"] = added;
}

void BM_MediaInfoCallsAlone(benchmark::State& state)
{
    SWorld& w = World();
    CNvStreamingContext* context = CJNEngineManager::getInstance()->streamingContext();
    if (!w.ready || !context) {
        state.SkipWithError("no fixtures or no engine");
        return;
    }
    int round = 1000;
    int described = 0;
    for (auto _ : state) {
        TouchMedia(w.media, ++round);
        const auto start = std::chrono::steady_clock::now();
        described = 0;
        for (const QString& path : w.media) {
            SNvAVFileInfo info{};
            described += context->GetAVFileInfo(path, &info, 0, nullptr) ? 1 : 0;
        }
        const auto end = std::chrono::steady_clock::now();
        state.SetIterationTime(std::chrono::duration<double>(end - start).count());
        if (described != w.media.size())
            state.SkipWithError("files were not described");
    }
    state.counters["files"] = described;
}

// ---- Unpacking a package ---------------------------------------------------------------------------

qint64 FolderBytes(const QString& folder)
{
    qint64 bytes = 0;
    QDirIterator it(folder, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        it.next();
        bytes += it.fileInfo().size();
    }
    return bytes;
}

void BM_UnpackDownloadedPackage(benchmark::State& state)
{
    SWorld& w = World();
    if (!w.ready) {
        state.SkipWithError("no fixtures");
        return;
    }
    const QString folder = pathWithoutSuffix(w.zip);
    qint64 bytes = 0;
    for (auto _ : state) {
        state.PauseTiming();
        QDir(folder).removeRecursively();
        state.ResumeTiming();
        const bool ok = extractDownloadedPackage(w.zip, folder) && !packageFileInDownload(w.zip).isEmpty();
        state.PauseTiming();
        bytes = FolderBytes(folder);
        if (!ok || bytes != kPackageBytes)
            state.SkipWithError("the package was not unpacked");
        state.ResumeTiming();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * kPackageBytes);
    state.counters["bytes"] = double(bytes);
}

void BM_ZipReaderAlone(benchmark::State& state)
{
    SWorld& w = World();
    if (!w.ready) {
        state.SkipWithError("no fixtures");
        return;
    }
    const QString folder = w.dir.path() + "/plain_extract";
    qint64 bytes = 0;
    for (auto _ : state) {
        state.PauseTiming();
        QDir(folder).removeRecursively();
        state.ResumeTiming();
        CNvZipReader reader(w.zip);
        const bool ok = reader.ExtractAll(folder);
        reader.Close();
        state.PauseTiming();
        bytes = FolderBytes(folder);
        if (!ok || bytes != kPackageBytes)
            state.SkipWithError("the zip reader extracted nothing");
        state.ResumeTiming();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * kPackageBytes);
    state.counters["bytes"] = double(bytes);
}

} // namespace

BENCHMARK(BM_MaterialPages)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_PlainListOfCovers)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_ImportMediaFiles)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(4);
BENCHMARK(BM_MediaInfoCallsAlone)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(4);
BENCHMARK(BM_UnpackDownloadedPackage)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(8);
BENCHMARK(BM_ZipReaderAlone)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(8);

int main(int argc, char** argv)
{
    QApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    World();
    {
        // The engine logs every file it describes: quiet, so the terminal costs nothing here.
        QuietStderr quiet;
        benchmark::RunSpecifiedBenchmarks();
    }
    benchmark::Shutdown();
    if (CNvStreamingContext::GetInstance())
        delete CJNEngineManager::getInstance();
    return 0;
}
