// Feeds arbitrary bytes to the download unpacker as an archive file: whatever the archive says, it
// must never crash, hang or write outside its destination; a refused archive leaves the
// destination exactly as it was (absent, or an earlier copy untouched), and no staging folder
// stays behind; an accepted one put at least one file there.

#include "app/model/jn_app_utils.h"
#include "engine/foundation/nv_log.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QStringList>
#include <QTemporaryDir>
#include <QtGlobal>

#include <cstdint>
#include <cstdlib>

namespace {

struct SScratch
{
    QTemporaryDir root;
    QString archive;
    QString destination;
};

SScratch* Scratch()
{
    static SScratch* scratch = [] {
        auto* s = new SScratch;
        s->archive = s->root.path() + QStringLiteral("/download.zip");
        s->destination = s->root.path() + QStringLiteral("/download");
        return s;
    }();
    return scratch;
}

QStringList TreeOf(const QString& folder)
{
    QStringList paths;
    QDirIterator it(folder, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
                    QDirIterator::Subdirectories);
    while (it.hasNext())
        paths << QDir(folder).relativeFilePath(it.next());
    paths.sort();
    return paths;
}

const QByteArray kEarlier("an earlier copy");

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    // The refusals are expected; printing them would only slow the run.
    NvSetLogLevel(0);
    qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString&) {});
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    SScratch* s = Scratch();
    if (!s->root.isValid())
        std::abort();
    QFile file(s->archive);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        std::abort();
    file.write(reinterpret_cast<const char*>(data), qint64(size));
    file.close();

    // Half of the inputs unpack over an earlier copy, the other half into a new folder.
    const bool earlier = size > 0 && (data[size - 1] & 1);
    if (earlier) {
        QDir().mkpath(s->destination);
        QFile keep(s->destination + QStringLiteral("/keep.txt"));
        if (!keep.open(QIODevice::WriteOnly | QIODevice::Truncate))
            std::abort();
        keep.write(kEarlier);
    }

    const bool extracted = extractDownloadedPackage(s->archive, s->destination);

    // Beside the archive and the destination nothing may appear: no escaped entry, no staging folder.
    const QStringList beside =
        QDir(s->root.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    for (const QString& name : beside) {
        if (name != QStringLiteral("download.zip") && name != QStringLiteral("download"))
            std::abort();
    }
    const QStringList tree = TreeOf(s->destination);
    if (extracted) {
        bool anyFile = false;
        for (const QString& path : tree) {
            const QFileInfo info(s->destination + QLatin1Char('/') + path);
            if (info.isSymLink())
                std::abort(); // a link could point anywhere
            anyFile = anyFile || info.isFile();
        }
        if (!anyFile)
            std::abort();
    } else if (earlier) {
        QFile keep(s->destination + QStringLiteral("/keep.txt"));
        if (tree != QStringList{QStringLiteral("keep.txt")} || !keep.open(QIODevice::ReadOnly) ||
            keep.readAll() != kEarlier)
            std::abort(); // a refused archive changed the earlier copy
    } else if (QFileInfo::exists(s->destination)) {
        std::abort(); // a refused archive left a folder behind
    }

    QDir(s->destination).removeRecursively();
    QFile::remove(s->archive);
    return 0;
}
