// Extraction throughput of a material archive: an archive of about 50 MB (60 files of 1 MiB over
// nested folders: 46 of incompressible noise, as media in packages are, and 14 of text-like data
// that deflates well, as descriptions are; 60 MiB uncompressed) written once by our own writer, then
// extracted to disk by CNvZipReader::ExtractAll and read into memory by FileData. Bytes processed are the
// uncompressed bytes produced. The baseline is plain zlib raw inflate of the same compressed bodies in
// memory, so the figures show what the reader adds on top of zlib (file I/O, CRC checks, bounds checks).

#include "engine/foundation/nv_log.h"
#include "engine/foundation/nv_zip.h"

#include <benchmark/benchmark.h>

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <vector>
#include <zlib.h>

namespace {

constexpr int kFileCount = 60;
constexpr int kFileSize = 1 << 20;

QByteArray FileContent(int index)
{
    QByteArray data(kFileSize, Qt::Uninitialized);
    uint32_t state = uint32_t(index) * 2654435761u + 12345u;
    // xorshift32: cheap, and the same bytes on every run.
    auto next = [&state] {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        return state;
    };
    if (index % 30 < 23) {
        for (int i = 0; i < kFileSize; ++i)
            data[i] = char(next());
    } else {
        // Words from a small vocabulary: compresses about as well as description XML and JSON.
        static const char* const words[] = {"<track ",   "clip=",       "\"0.5\" ",  "effect ",
                                            "keyframe ", "</fx>\n",     "duration=", "1920 ",
                                            "1080 ",     "storyboard ", "caption "};
        int pos = 0;
        while (pos < kFileSize) {
            const char* word = words[next() % (sizeof(words) / sizeof(words[0]))];
            while (*word && pos < kFileSize)
                data[pos++] = *word++;
        }
    }
    return data;
}

QString EntryName(int index)
{
    return QStringLiteral("package/level%1/item%2.bin").arg(index % 5).arg(index);
}

struct SArchive
{
    QTemporaryDir dir;
    QString path;
    int64_t uncompressedBytes = 0;
    int64_t archiveBytes = 0;
    std::vector<QByteArray> compressedBodies; // for the zlib baseline
};

SArchive& Archive()
{
    static SArchive* archive = [] {
        auto* a = new SArchive;
        a->path = a->dir.path() + QStringLiteral("/bench.zip");
        CNvZipWriter writer(a->path);
        for (int i = 0; i < kFileCount; ++i) {
            const QByteArray content = FileContent(i);
            writer.AddEntry(NV_ZIP_ENTRY_FILE, EntryName(i), content);
            a->uncompressedBytes += content.size();

            z_stream stream{};
            deflateInit2(&stream, Z_DEFAULT_COMPRESSION, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
            QByteArray body(int(deflateBound(&stream, uLong(content.size()))), Qt::Uninitialized);
            stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(content.constData()));
            stream.avail_in = uInt(content.size());
            stream.next_out = reinterpret_cast<Bytef*>(body.data());
            stream.avail_out = uInt(body.size());
            deflate(&stream, Z_FINISH);
            body.resize(int(stream.total_out));
            deflateEnd(&stream);
            a->compressedBodies.push_back(body);
        }
        writer.Close();
        a->archiveBytes = QFileInfo(a->path).size();
        return a;
    }();
    return *archive;
}

int64_t TreeBytes(const QString& root)
{
    int64_t total = 0;
    QDirIterator it(root, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        it.next();
        total += it.fileInfo().size();
    }
    return total;
}

void BM_ExtractAllToDisk(benchmark::State& state)
{
    SArchive& archive = Archive();
    QTemporaryDir scratch;
    const QString dest = scratch.path() + QStringLiteral("/dest");
    for (auto _ : state) {
        CNvZipReader reader(archive.path);
        if (!reader.ExtractAll(dest)) {
            state.SkipWithError("extraction failed");
            return;
        }
        state.PauseTiming();
        const int64_t written = TreeBytes(dest);
        QDir(dest).removeRecursively();
        state.ResumeTiming();
        if (written != archive.uncompressedBytes) {
            state.SkipWithError("extraction wrote the wrong number of bytes");
            return;
        }
    }
    state.SetBytesProcessed(state.iterations() * archive.uncompressedBytes);
    state.counters["archive_MB"] = double(archive.archiveBytes) / 1e6;
}

void BM_FileDataToMemory(benchmark::State& state)
{
    SArchive& archive = Archive();
    for (auto _ : state) {
        CNvZipReader reader(archive.path);
        int64_t total = 0;
        for (int i = 0; i < kFileCount; ++i)
            total += reader.FileData(EntryName(i)).size();
        if (total != archive.uncompressedBytes) {
            state.SkipWithError("FileData returned the wrong number of bytes");
            return;
        }
    }
    state.SetBytesProcessed(state.iterations() * archive.uncompressedBytes);
}

void BM_ZlibInflateBaseline(benchmark::State& state)
{
    SArchive& archive = Archive();
    QByteArray out(kFileSize, Qt::Uninitialized);
    for (auto _ : state) {
        int64_t total = 0;
        for (const QByteArray& body : archive.compressedBodies) {
            z_stream stream{};
            inflateInit2(&stream, -MAX_WBITS);
            stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(body.constData()));
            stream.avail_in = uInt(body.size());
            stream.next_out = reinterpret_cast<Bytef*>(out.data());
            stream.avail_out = uInt(out.size());
            inflate(&stream, Z_FINISH);
            total += int64_t(stream.total_out);
            inflateEnd(&stream);
        }
        benchmark::DoNotOptimize(out.data());
        if (total != archive.uncompressedBytes) {
            state.SkipWithError("inflate produced the wrong number of bytes");
            return;
        }
    }
    state.SetBytesProcessed(state.iterations() * archive.uncompressedBytes);
}

} // namespace

BENCHMARK(BM_ZlibInflateBaseline)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FileDataToMemory)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ExtractAllToDisk)->Unit(benchmark::kMillisecond)->UseRealTime();
