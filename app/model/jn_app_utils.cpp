#include "app/model/jn_app_utils.h"

#include "app/model/jn_app_tables.h"
#include "app/model/jn_editor_times.h"
#include "engine/assets/nv_asset_package_manager_worker.h"
#include "engine/foundation/nv_log.h"
#include "engine/foundation/nv_zip.h"
#include "engine/media/images/nv_image_decoding.h"

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <algorithm>
#include <vector>

QImage readMediaPicture(const QString& path)
{
    return NvReadImage(path);
}

bool isImageFile(const QString& filePath)
{
    const QFileInfo info(filePath);
    if (!info.exists())
        return false;
    return JNImageSuffixList().contains(info.suffix(), Qt::CaseSensitive);
}

QString pathWithoutSuffix(const QString& filePath)
{
    const QFileInfo info(filePath);
    return info.absolutePath() + QLatin1Char('/') + info.baseName();
}

namespace {

// The nearest folder at or above the path that exists; the staging folder is made there so the
// finished extraction can be renamed into place on the same file system.
QString NearestExistingFolder(const QString& path)
{
    QString current = QDir::cleanPath(QFileInfo(path).absoluteFilePath());
    for (;;) {
        const QFileInfo info(current);
        if (info.exists())
            return info.isDir() ? current : QString();
        const QString parent = info.absolutePath();
        if (parent == current)
            return QString();
        current = parent;
    }
}

struct SStagedEntry
{
    QString relativePath;
    bool isDir = false;
};

// Every folder and file of the staged tree, folders before what they hold.
std::vector<SStagedEntry> ListStaged(const QString& stage)
{
    std::vector<SStagedEntry> entries;
    QDirIterator it(stage, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
                    QDirIterator::Subdirectories);
    const QDir root(stage);
    while (it.hasNext()) {
        it.next();
        const QFileInfo info = it.fileInfo();
        entries.push_back({root.relativeFilePath(info.filePath()), info.isDir() && !info.isSymLink()});
    }
    std::stable_sort(entries.begin(), entries.end(), [](const SStagedEntry& a, const SStagedEntry& b) {
        return a.relativePath.count(QLatin1Char('/')) < b.relativePath.count(QLatin1Char('/'));
    });
    return entries;
}

// Whether a target inside an existing destination may receive a staged entry: nothing on the way
// may be a link (it could point anywhere), and a folder and a file never replace each other.
bool MayPlace(const QString& destination, const SStagedEntry& entry)
{
    QString current = destination;
    const QStringList parts = entry.relativePath.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    for (int i = 0; i < parts.size(); ++i) {
        current += QLatin1Char('/') + parts[i];
        const QFileInfo info(current);
        if (info.isSymLink()) {
            NvWarning() << "extractDownloadedPackage: a link is in the way at " << current;
            return false;
        }
        if (!info.exists())
            return true;
        const bool last = i == parts.size() - 1;
        if ((!last || entry.isDir) && !info.isDir()) {
            NvWarning() << "extractDownloadedPackage: a file is in the way at " << current;
            return false;
        }
        if (last && !entry.isDir && info.isDir()) {
            NvWarning() << "extractDownloadedPackage: a folder is in the way at " << current;
            return false;
        }
    }
    return true;
}

} // namespace

bool extractDownloadedPackage(const QString& archivePath, const QString& destinationFolder)
{
    const QFileInfo archiveInfo(archivePath);
    if (archivePath.isEmpty() || !archiveInfo.exists() || !archiveInfo.isFile()) {
        NvWarning() << "extractDownloadedPackage: no archive at " << archivePath;
        return false;
    }
    if (destinationFolder.isEmpty()) {
        NvWarning() << "extractDownloadedPackage: no destination folder";
        return false;
    }
    const QString destination = QDir::cleanPath(QFileInfo(destinationFolder).absoluteFilePath());
    const QFileInfo destinationInfo(destination);
    if (destinationInfo.exists() && !destinationInfo.isDir()) {
        NvWarning() << "extractDownloadedPackage: " << destination << " is no folder";
        return false;
    }

    CNvZipReader reader(archivePath);
    if (!reader.IsReadable()) {
        NvWarning() << "extractDownloadedPackage: cannot read " << archivePath;
        return false;
    }
    // The reader refuses escaping paths and damaged archives itself; links it would merely skip,
    // and a package that needs a link is not one we can trust.
    int fileCount = 0;
    for (const SNvZipEntryInfo& info : reader.FileInfoList()) {
        if (info.isSymLink) {
            NvWarning() << "extractDownloadedPackage: refusing " << archivePath << ": the entry " << info.path
                        << " is a link";
            return false;
        }
        if (info.isFile)
            ++fileCount;
    }
    if (fileCount == 0) {
        NvWarning() << "extractDownloadedPackage: " << archivePath << " holds no file";
        return false;
    }

    // Extract into a private folder first: an entry that fails half-way (bad data) then leaves
    // nothing behind, and the destination only ever receives a complete package.
    const QString stageParent = NearestExistingFolder(destination);
    if (stageParent.isEmpty()) {
        NvWarning() << "extractDownloadedPackage: no folder to extract " << archivePath << " in";
        return false;
    }
    // The installer's own checks: a sound index, a total within the size limit and within the zip
    // reader's ratio to the download's size, and room for it on the disk.
    if (NvCheckPackageArchive(reader, archivePath, kJNMaxUnpackedDownloadBytes, stageParent) != 0) {
        NvWarning() << "extractDownloadedPackage: " << archivePath << " was refused, nothing extracted";
        return false;
    }
    QTemporaryDir stage(stageParent + QStringLiteral("/.extracting-XXXXXX"));
    if (!stage.isValid()) {
        NvWarning() << "extractDownloadedPackage: cannot make a folder in " << stageParent;
        return false;
    }
    if (!reader.ExtractAll(stage.path())) {
        NvWarning() << "extractDownloadedPackage: " << archivePath << " was refused, nothing extracted";
        return false;
    }
    reader.Close();

    if (!destinationInfo.exists()) {
        const QString parent = QFileInfo(destination).absolutePath();
        if (!QDir().mkpath(parent) || !QDir().rename(stage.path(), destination)) {
            NvWarning() << "extractDownloadedPackage: cannot move the package to " << destination;
            return false;
        }
        stage.setAutoRemove(false);
        return true;
    }

    // Unpacking over an earlier copy: every target is checked before anything moves.
    const std::vector<SStagedEntry> entries = ListStaged(stage.path());
    for (const SStagedEntry& entry : entries) {
        if (!MayPlace(destination, entry))
            return false;
    }
    for (const SStagedEntry& entry : entries) {
        const QString target = destination + QLatin1Char('/') + entry.relativePath;
        if (entry.isDir) {
            if (!QFileInfo(target).isDir() && !QDir().mkdir(target)) {
                NvWarning() << "extractDownloadedPackage: cannot make " << target;
                return false;
            }
            continue;
        }
        if (QFileInfo::exists(target) && !QFile::remove(target)) {
            NvWarning() << "extractDownloadedPackage: cannot replace " << target;
            return false;
        }
        if (!QFile::rename(stage.path() + QLatin1Char('/') + entry.relativePath, target)) {
            NvWarning() << "extractDownloadedPackage: cannot move " << entry.relativePath << " to " << target;
            return false;
        }
    }
    return true;
}

QString getAppDirPath()
{
    return QCoreApplication::applicationDirPath();
}

QString JNCustomStickerTemplatePath()
{
    const QString id = QStringLiteral("4ED3175B-6DF6-476D-85BD-4CFB8AC32AAD.5");
    return QStringLiteral("%1/template/%2/%3.animatedsticker").arg(getAppDirPath(), id, id);
}

QString recordFileDir()
{
    const QString path =
        QStandardPaths::writableLocation(QStandardPaths::AppDataLocation) + QStringLiteral("/RecordFile");
    QDir().mkpath(path);
    return path;
}

QColor toQColor(const SNvColor& color)
{
    return QColor(int(color.r * 255.0f), int(color.g * 255.0f), int(color.b * 255.0f), int(color.a * 255.0f));
}

SNvColor fromQColor(const QColor& color)
{
    SNvColor result;
    result.r = float(color.redF());
    result.g = float(color.greenF());
    result.b = float(color.blueF());
    result.a = float(color.alphaF());
    return result;
}

int64_t mediaDurationInWholeFrames(int64_t durationUs)
{
    // Integers throughout, cut down: an exact second is exactly 30 frames and stays a whole second.
    const SNvRational rate = kJNEditorFrameRate;
    const int64_t frames = std::max<int64_t>(durationUs, 0) * rate.num / (int64_t(rate.den) * 1000000);
    return frames * rate.den * 1000000 / rate.num;
}
