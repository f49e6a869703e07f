/*
 * Picks the export folder and says in translated text why a video cannot be saved there, may not
 * fit or was not written. The folder check and the failure explanation share a probe that really
 * writes a small file, because permissions alone do not reveal a full or read-only disk. An empty
 * string from the refusal and shortfall checks means no objection, while the failure reason always
 * has text. The cleanup removes temporary files by their name pattern.
 */
#include "app/shell/jn_export_checks.h"

#include "app/model/jn_app_settings.h"
#include "app/persistence/jn_draft_files.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QStandardPaths>

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

namespace {

// Room kept free beyond what the file may take: the file system's own blocks, and a disk not left
// at its last byte.
constexpr int64_t kMarginBytes = 4 * 1024 * 1024;

QString MegabytesText(int64_t bytes)
{
    return QString::number(double(bytes) / (1024.0 * 1024.0), 'f', 1) + QStringLiteral(" MB");
}

// Tries to make and remove a small file in folder: 0 when that worked, else the error number.
int TryWrite(const QString& folder)
{
    const QByteArray name = QFile::encodeName(folder + QStringLiteral("/.vantrel-write-test-") +
                                              QString::number(QRandomGenerator::global()->generate(), 16));
    // O_EXCL makes the open fail if the name is already taken, so the probe never overwrites or
    // later unlinks an existing file.
    const int fd = ::open(name.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0)
        return errno;
    // One block: a full disk refuses the data even where it still takes an empty entry.
    static const char block[4096] = {};
    int error = 0;
    if (::write(fd, block, sizeof block) != ssize_t(sizeof block))
        error = errno ? errno : ENOSPC;
    else if (::fsync(fd) != 0)
        error = errno;
    ::close(fd);
    ::unlink(name.constData());
    return error;
}

} // namespace

QString JNExportFolder()
{
    const QString chosen = settingsValue(QStringLiteral("exportFolder"), QString()).toString();
    if (!chosen.isEmpty() && QDir::isAbsolutePath(chosen))
        return QDir::cleanPath(chosen);
    return QStandardPaths::writableLocation(QStandardPaths::MoviesLocation);
}

int64_t JNFreeBytes(const QString& folder)
{
    struct statvfs info = {};
    if (::statvfs(QFile::encodeName(folder).constData(), &info) != 0)
        return -1;
    // f_bavail counts the blocks open to unprivileged users, in units of f_frsize, so space
    // reserved for root is left out.
    return int64_t(info.f_bavail) * int64_t(info.f_frsize);
}

QString JNExportFolderRefusal(const QString& folder)
{
    const QFileInfo info(folder);
    if (folder.isEmpty() || !info.exists())
        return QObject::tr("The folder %1 does not exist.").arg(QDir::toNativeSeparators(folder));
    if (!info.isDir())
        return QObject::tr("%1 is not a folder.").arg(QDir::toNativeSeparators(folder));
    const int error = TryWrite(folder);
    if (error != 0)
        return QObject::tr("The video cannot be saved in %1: %2.").arg(QDir::toNativeSeparators(folder),
                                                                        JNWriteErrorReason(error));
    return QString();
}

QString JNExportSpaceShortfall(const QString& folder, int64_t boundBytes)
{
    const int64_t free = JNFreeBytes(folder);
    // A negative bound counts as zero. A bound of 10 MiB needs 14 MiB with the margin, and the
    // message then shows 14.0 MB.
    const int64_t needed = std::max<int64_t>(boundBytes, 0) + kMarginBytes;
    // Free space that could not be read (-1) raises no warning.
    if (free < 0 || free >= needed)
        return QString();
    return QObject::tr("There may not be enough free space in %1: the video may take up to %2 and %3 are free.")
        .arg(QDir::toNativeSeparators(folder), MegabytesText(needed), MegabytesText(free));
}

QString JNExportFailureReason(const QString& folder)
{
    const int error = TryWrite(folder);
    if (error != 0)
        return QObject::tr("The video could not be written: %1.").arg(JNWriteErrorReason(error));
    // The probe needs only one block, so it can succeed on a nearly full disk; less than the
    // margin still counts as full here.
    const int64_t free = JNFreeBytes(folder);
    if (free >= 0 && free < kMarginBytes)
        return QObject::tr("The video could not be written: the disk is full.");
    return QObject::tr("The encoder refused the settings or a source could not be read; the log has the details.");
}

int JNRemoveExportLeftovers(const QString& folder)
{
    // Matches ".clip.1a2b.part.mp4" and ".clip.1a2b.part", but not "clip.1a2b.part", which lacks
    // the leading dot. The name alone decides, so a matching file still being written would be
    // removed too.
    static const QRegularExpression leftover(QStringLiteral("^\\..+\\.[0-9a-f]{1,8}\\.part(\\.[A-Za-z0-9]+)?$"));
    int removed = 0;
    // The names sought start with a dot, so without QDir::Hidden the listing would omit them.
    const QStringList names = QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::System);
    for (const QString& name : names) {
        if (!leftover.match(name).hasMatch())
            continue;
        const QString path = folder + QLatin1Char('/') + name;
        struct stat entry = {};
        // A link is left alone: removing it is harmless, but it is not ours.
        if (::lstat(QFile::encodeName(path).constData(), &entry) != 0 || !S_ISREG(entry.st_mode))
            continue;
        if (QFile::remove(path)) {
            ++removed;
            qInfo().noquote() << "removed the temporary file of an unfinished export:" << path;
        }
    }
    return removed;
}
