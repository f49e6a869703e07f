// Asset packages against plain baselines, in one program:
// - payload copy: a 100 MB version 2 package file restored to its archive by the reader, against a
//   plain buffered copy of the same file (128 KiB blocks);
// - install: a synchronous install of a 20 MB package (copy, archive check, extraction into private
//   staging, metadata, move into place), against CNvZipReader::ExtractAll of the same archive alone;
// - first-use scan: a new manager registering 1,000 installed video fx packages, against listing the
//   folders and parsing each info.json with QJsonDocument;
// - look-ups: the render threads' resource look-up, against a QHash behind a QReadWriteLock.
// Each checks that the work happened (bytes written, packages registered, paths found).

#include "engine/assets/nv_asset_package_file.h"
#include "engine/assets/nv_asset_package_manager_impl.h"
#include "engine/foundation/nv_path.h"
#include "engine/foundation/nv_zip.h"
#include "bench/bench_support.h"

#include <benchmark/benchmark.h>

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QReadWriteLock>
#include <QTemporaryDir>
#include <QUuid>

namespace {

// A function-local static, so the folder exists from the first call on, even when that call comes
// from kIsolated's initialiser before main. QTemporaryDir removes it with its contents when the
// program ends normally.
QTemporaryDir& Root()
{
    static QTemporaryDir dir;
    return dir;
}

// The packages go under the program's own temporary folder, never the user's data.
const bool kIsolated = [] {
    // Runs during static initialisation, so both variables are set before any benchmark asks for a
    // path. Root() is first called here, while TMPDIR still has its old value, so the root folder
    // itself is created in the usual temporary place.
    qputenv("XDG_DATA_HOME", (Root().path() + QStringLiteral("/data")).toLocal8Bit());
    qputenv("TMPDIR", (Root().path() + QStringLiteral("/tmp")).toLocal8Bit());
    QDir().mkpath(Root().path() + QStringLiteral("/tmp"));
    return true;
}();

QString NewId()
{
    // QUuid prints 38 characters, braces included; mid(1, 36) drops the braces and keeps the
    // hyphens.
    return QUuid::createUuid().toString().toUpper().mid(1, 36);
}

// A xorshift generator: the same seed gives the same bytes on every run, and they have so little
// redundancy that compression could hardly shrink them. A state of zero would stay zero for ever;
// the + 1 makes seed 0 start from 1.
QByteArray Noise(int size, uint32_t seed)
{
    QByteArray data(size, Qt::Uninitialized);
    uint32_t state = seed * 2654435761u + 1u;
    for (int i = 0; i < size; ++i) {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        data[i] = char(state);
    }
    return data;
}

QByteArray InfoJson(const QString& id)
{
    QJsonObject object;
    object.insert(QStringLiteral("uuid"), id);
    object.insert(QStringLiteral("version"), 1);
    object.insert(QStringLiteral("minSdkVersion"), QStringLiteral("1.0.0"));
    return QJsonDocument(object).toJson();
}

// A zip of "<id>/info.json", "<id>/fx.xml" and noise files of `megabytes` MiB in all.
QString WriteArchive(const QString& path, const QString& id, int megabytes)
{
    CNvZipWriter writer(path);
    writer.AddEntry(NV_ZIP_ENTRY_DIRECTORY, id + QLatin1Char('/'), QByteArray());
    writer.AddEntry(NV_ZIP_ENTRY_FILE, id + QStringLiteral("/info.json"), InfoJson(id));
    writer.AddEntry(NV_ZIP_ENTRY_FILE, id + QStringLiteral("/fx.xml"), QByteArray("<storyboard/>"));
    // Each part is seeded with its own index, so no two parts are built from the same seed.
    for (int i = 0; i < megabytes; ++i)
        writer.AddEntry(NV_ZIP_ENTRY_FILE, id + QStringLiteral("/media/part%1.bin").arg(i), Noise(1 << 20, uint32_t(i)));
    // A zip keeps its directory of entries at the end, so the archive has to be finished before
    // its path is handed to a reader.
    writer.Close();
    return path;
}

// The same content in two forms: the plain archive for the baselines and the package file made
// from it.
struct SPackage
{
    QString id;
    QString zip;
    QString package;
};

// Builds the archive and package of a size once and returns the kept entry afterwards. Callers
// fetch it before their timed loop, so its making is not measured. The reference stays valid when
// other sizes are added, because std::map does not move its entries.
const SPackage& Package(int megabytes)
{
    static std::map<int, SPackage> made;
    auto it = made.find(megabytes);
    if (it != made.end())
        return it->second;
    SPackage p;
    p.id = NewId();
    p.zip = WriteArchive(Root().path() + QStringLiteral("/%1.zip").arg(megabytes), p.id, megabytes);
    QDir().mkpath(Root().path() + QStringLiteral("/files"));
    p.package = Root().path() + QStringLiteral("/files/") + p.id + QStringLiteral(".videofx");
    SNvAssetPackageFileHeader header;
    header.version = 2;
    NvWriteAssetPackageFile(p.zip, p.package, header);
    return made.emplace(megabytes, p).first->second;
}

// The files are opened anew and the target truncated on every pass, so opening and closing count
// as they do in the payload copy.
void BM_PlainBufferedCopy(benchmark::State& state)
{
    const SPackage& p = Package(100);
    const QString out = Root().path() + QStringLiteral("/plain.out");
    QByteArray buffer(int(kNvAssetPackageCopyBufferSize), Qt::Uninitialized);
    int64_t bytes = 0;
    for (auto _ : state) {
        QFile in(p.package);
        QFile target(out);
        in.open(QIODevice::ReadOnly);
        target.open(QIODevice::WriteOnly | QIODevice::Truncate);
        for (;;) {
            // read() gives 0 at the end of the file and -1 on an error; both end the copy.
            const qint64 n = in.read(buffer.data(), buffer.size());
            if (n <= 0)
                break;
            target.write(buffer.constData(), n);
            bytes += n;
        }
    }
    state.SetBytesProcessed(bytes);
}

void BM_PayloadCopyVersion2(benchmark::State& state)
{
    const SPackage& p = Package(100);
    const QString out = Root().path() + QStringLiteral("/payload.out");
    int64_t bytes = 0;
    for (auto _ : state) {
        QFile target(out);
        target.open(QIODevice::WriteOnly | QIODevice::Truncate);
        if (NvCopyAssetPackagePayload(p.package, 0, &target) != 0)
            state.SkipWithError("payload copy failed");
        // Counts the restored archive's bytes, while the plain copy counts those of the package
        // file.
        bytes += target.size();
    }
    // Checked after the loop, when the last target has been closed and its buffered bytes are
    // written. It compares sizes only, not contents.
    if (QFileInfo(out).size() != QFileInfo(p.zip).size())
        state.SkipWithError("restored archive has the wrong size");
    state.SetBytesProcessed(bytes);
}

void BM_ExtractAllBaseline(benchmark::State& state)
{
    const SPackage& p = Package(20);
    const QString target = Root().path() + QStringLiteral("/extract");
    int64_t bytes = 0;
    for (auto _ : state) {
        // Clearing the previous pass's output is kept out of the time, and each pass extracts into
        // a folder that does not exist yet.
        state.PauseTiming();
        QDir(target).removeRecursively();
        state.ResumeTiming();
        CNvZipReader reader(p.zip);
        if (!reader.ExtractAll(target))
            state.SkipWithError("extraction failed");
        bytes += QFileInfo(p.zip).size();
    }
    state.SetBytesProcessed(bytes);
}

// The installer's extraction alone: the archive read straight out of the package file.
void BM_ExtractFromPackageFile(benchmark::State& state)
{
    const SPackage& p = Package(20);
    const QString target = Root().path() + QStringLiteral("/extract-package");
    int64_t bytes = 0;
    for (auto _ : state) {
        state.PauseTiming();
        QDir(target).removeRecursively();
        state.ResumeTiming();
        auto* device = new CNvAssetPackagePayloadDevice(p.package);
        // The device is deleted by hand only on this path, where no reader has been given it yet;
        // the loop ends because there is nothing to extract.
        if (device->OpenPayload(0) != 0) {
            delete device;
            state.SkipWithError("package file refused");
            break;
        }
        CNvZipReader reader(device);
        if (!reader.ExtractAll(target))
            state.SkipWithError("extraction failed");
        // Counts the archive's size, not the package file's, so the bytes per second compare
        // directly with BM_ExtractAllBaseline.
        bytes += QFileInfo(p.zip).size();
    }
    state.SetBytesProcessed(bytes);
}

void BM_SynchronousInstall(benchmark::State& state)
{
    const SPackage& p = Package(20);
    QuietStderr quiet;
    int64_t bytes = 0;
    for (auto _ : state) {
        state.PauseTiming();
        // Removes what the previous pass installed, so the package is new to the manager every
        // time. Creating the manager and its worker stays outside the measured time.
        QDir(NvGetWritableLocation(NV_LOCATION_APP_DATA) + QStringLiteral("/.korvelsdk")).removeRecursively();
        auto manager = std::make_unique<CNvAssetPackageManagerImpl>(nullptr);
        manager->EnsureWorker();
        state.ResumeTiming();
        if (manager->InstallAssetPackage(p.package, 0, true, nullptr) != 0)
            state.SkipWithError("install failed");
        // Destroying the manager is not part of an install, so the clock stands still for it.
        state.PauseTiming();
        manager.reset();
        state.ResumeTiming();
        bytes += QFileInfo(p.zip).size();
    }
    state.SetBytesProcessed(bytes);
}

constexpr int kScanCount = 1000;

// Makes the folders on the first call and only returns the path later. It does not look whether
// they still exist, so nothing may delete them after that call.
QString ScanFolder()
{
    static QString folder;
    if (!folder.isEmpty())
        return folder;
    folder = NvGetWritableLocation(NV_LOCATION_APP_DATA) + QStringLiteral("/.korvelsdk/assetpackage/videofx");
    // Anything already here would be counted as well and upset the exact comparisons with
    // kScanCount.
    QDir(folder).removeRecursively();
    for (int i = 0; i < kScanCount; ++i) {
        const QString id = NewId();
        QDir().mkpath(folder + QLatin1Char('/') + id);
        QFile file(folder + QLatin1Char('/') + id + QStringLiteral("/info.json"));
        file.open(QIODevice::WriteOnly);
        file.write(InfoJson(id));
    }
    return folder;
}

void BM_ListAndParseBaseline(benchmark::State& state)
{
    const QString folder = ScanFolder();
    int parsed = 0;
    for (auto _ : state) {
        // Reset on every pass, so the check after the loop sees the count of one pass, not a
        // running total.
        parsed = 0;
        for (const QFileInfo& entry : QDir(folder).entryInfoList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name)) {
            QFile file(entry.absoluteFilePath() + QStringLiteral("/info.json"));
            if (!file.open(QIODevice::ReadOnly))
                continue;
            const QJsonObject object = QJsonDocument::fromJson(file.readAll()).object();
            // A missing or malformed uuid parses to a null one and adds nothing, so a bad file
            // shows up as a count below 1,000.
            parsed += QUuid::fromString(object.value(QStringLiteral("uuid")).toString()).isNull() ? 0 : 1;
        }
        benchmark::DoNotOptimize(parsed);
    }
    if (parsed != kScanCount)
        state.SkipWithError("not every folder parsed");
    state.SetItemsProcessed(state.iterations() * kScanCount);
}

void BM_FirstUseScan(benchmark::State& state)
{
    // Called before the loop so that writing the 1,000 folders is not timed. The manager's
    // construction and destruction are inside the loop and do count.
    ScanFolder();
    int registered = 0;
    for (auto _ : state) {
        CNvAssetPackageManagerImpl manager(nullptr);
        manager.LoadInstalledPackages(0);
        registered = manager.PackageCount(0);
    }
    if (registered != kScanCount)
        state.SkipWithError("not every package registered");
    state.SetItemsProcessed(state.iterations() * kScanCount);
}

// The same packages in two forms: held by the manager, and as a plain hash from uuid to path
// guarded by the lock.
struct SLookupWorld
{
    std::unique_ptr<CNvAssetPackageManagerImpl> manager;
    QStringList ids;
    QHash<QUuid, QString> plain;
    QReadWriteLock lock;
};

SLookupWorld& LookupWorld()
{
    static SLookupWorld world;
    // The manager pointer doubles as the mark that the world is built, so both look-up benchmarks
    // share one.
    if (world.manager)
        return world;
    ScanFolder();
    world.manager = std::make_unique<CNvAssetPackageManagerImpl>(nullptr);
    world.manager->LoadInstalledPackages(0);
    for (CNvAssetPackage* package : world.manager->Packages()) {
        world.ids << package->GetId();
        // Only the path text is needed; the scan folders hold no fx.xml, and the look-up here
        // never opens one.
        world.plain.insert(package->GetUuid(), package->GetInstallFolder() + QStringLiteral("/fx.xml"));
    }
    return world;
}

void BM_LockedHashBaseline(benchmark::State& state)
{
    SLookupWorld& world = LookupWorld();
    int found = 0;
    int i = 0;
    for (auto _ : state) {
        // Parsing the id is timed on purpose of comparison, since the manager is also given the id
        // as text. The index wraps, so look-up 1,000 asks for the first id again.
        const QUuid uuid = QUuid::fromString(world.ids[i++ % world.ids.size()]);
        QReadLocker lock(&world.lock);
        const auto it = world.plain.constFind(uuid);
        if (it != world.plain.constEnd()) {
            // The string is copied while the read lock is held, as a caller would need to keep it
            // after unlocking.
            QString path = *it;
            benchmark::DoNotOptimize(path);
            ++found;
        }
    }
    if (found != int(state.iterations()))
        state.SkipWithError("look-ups missed");
    state.SetItemsProcessed(state.iterations());
}

void BM_PackageResourceLookup(benchmark::State& state)
{
    SLookupWorld& world = LookupWorld();
    int found = 0;
    int i = 0;
    for (auto _ : state) {
        CNvString path;
        if (world.manager->LookupPackageResource(world.ids[i++ % world.ids.size()], 1, &path, nullptr))
            ++found;
        benchmark::DoNotOptimize(path);
    }
    // Every id came from the manager's own packages, so each iteration has to find one; a single
    // miss fails the run.
    if (found != int(state.iterations()))
        state.SkipWithError("look-ups missed");
    state.SetItemsProcessed(state.iterations());
}

} // namespace

// Real time is reported because CPU time, the default, would leave out waiting for the disk and
// work done on other threads.
BENCHMARK(BM_PlainBufferedCopy)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PayloadCopyVersion2)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ExtractAllBaseline)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ExtractFromPackageFile)->Unit(benchmark::kMillisecond)->UseRealTime();
// Has to run before the scan and look-up benchmarks: it deletes the .korvelsdk folder that holds
// the scan packages, and ScanFolder() would not make them again. Registration order sees to that.
BENCHMARK(BM_SynchronousInstall)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ListAndParseBaseline)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FirstUseScan)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LockedHashBaseline);
BENCHMARK(BM_PackageResourceLookup);
