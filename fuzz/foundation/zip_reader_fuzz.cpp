// Feeds arbitrary bytes to the zip reader as an archive in memory: listing, reading every entry
// and extracting into a scratch folder must never crash, hang, leak or write outside that folder.
// The archives the asset package worker downloads are outside input.

#include "engine/foundation/nv_log.h"
#include "engine/foundation/nv_zip.h"

#include <QBuffer>
#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QHash>
#include <QTemporaryDir>
#include <QtGlobal>
#include <cstdint>
#include <cstdlib>
#include <memory>

namespace {

struct SScratch
{
    QTemporaryDir root;
    QString dest;
};

SScratch* Scratch()
{
    static SScratch* scratch = [] {
        auto* s = new SScratch;
        s->dest = s->root.path() + QStringLiteral("/dest");
        return s;
    }();
    return scratch;
}

// Everything extraction made must sit inside the destination.
void CheckNothingOutside()
{
    const QStringList beside =
        QDir(Scratch()->root.path())
            .entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    if (!beside.isEmpty() && beside != QStringList{QStringLiteral("dest")})
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    // The warnings are expected; printing them would only slow the run.
    NvSetLogLevel(0);
    qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString&) {});
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    auto* buffer = new QBuffer;
    buffer->setData(reinterpret_cast<const char*>(data), int(size));
    CNvZipReader reader(buffer);
    const CNvList<SNvZipEntryInfo> entries = reader.FileInfoList();
    // FileData serves the first entry of a path; extraction leaves the last one on disk.
    QHash<QString, int64_t> firstSize;
    QHash<QString, int64_t> lastFileSize;
    bool unknownKinds = false; // such entries are listed without path or size
    for (const SNvZipEntryInfo& entry : entries) {
        unknownKinds = unknownKinds || !(entry.isFile || entry.isDir || entry.isSymLink);
        if (!firstSize.contains(entry.path))
            firstSize.insert(entry.path, entry.size);
        if (entry.isFile)
            lastFileSize.insert(QDir::cleanPath(entry.path), entry.size);
    }
    int reads = 0;
    for (auto it = firstSize.begin(); it != firstSize.end() && reads < 64; ++it, ++reads) {
        const CNvByteArray bytes = reader.FileData(it.key());
        if (!unknownKinds && bytes.size() > 0 && int64_t(bytes.size()) != it.value())
            std::abort(); // data handed out must be exactly what the index declares
    }
    if (reader.ExtractAll(Scratch()->dest)) {
        // A success extracted every listed file in full.
        for (auto it = lastFileSize.begin(); it != lastFileSize.end(); ++it) {
            if (QFileInfo(Scratch()->dest + QLatin1Char('/') + it.key()).size() != it.value())
                std::abort();
        }
    }
    CheckNothingOutside();
    if (QFileInfo::exists(Scratch()->dest))
        QDir(Scratch()->dest).removeRecursively();
    return 0;
}
