/*
 * Makes folders that belong to this user alone and refuses existing ones that do not qualify.
 * NvMakePrivateFolder splits a path into ordinary parents and the last few levels, then runs
 * CheckOne on those levels from the top down and stops at the first refusal. NvMakeUniqueFolder
 * makes one randomly named folder and needs its parent to exist already.
 */
#include "engine/assets/nv_private_folder.h"

#include "engine/foundation/nv_log.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

namespace {

bool CheckOne(const CNvString& folder)
{
    const QByteArray native = QFile::encodeName(folder);
    // An existing entry is accepted here because the checks below judge new and old folders alike.
    if (::mkdir(native.constData(), 0700) != 0 && errno != EEXIST) {
        NvError() << "Failed to make private folder " << folder << ": " << std::strerror(errno);
        return false;
    }
    struct stat info;
    // lstat looks at a link itself; stat would follow it and report the target folder instead.
    if (::lstat(native.constData(), &info) != 0) {
        NvError() << "Failed to inspect folder " << folder << ": " << std::strerror(errno);
        return false;
    }
    if (S_ISLNK(info.st_mode) || !S_ISDIR(info.st_mode)) {
        NvError() << "Refused folder " << folder << ": it is a link or not a folder";
        return false;
    }
    if (info.st_uid != ::geteuid()) {
        NvError() << "Refused folder " << folder << ": it belongs to another user";
        return false;
    }
    // Any right for group or others triggers the change: 0755 & 077 is 055, while 0700 & 077 is 0.
    if ((info.st_mode & 077) != 0 && ::chmod(native.constData(), 0700) != 0) {
        NvError() << "Failed to make folder " << folder << " owner-only: " << std::strerror(errno);
        return false;
    }
    return true;
}

} // namespace

bool NvMakePrivateFolder(const CNvString& path, int levels)
{
    if (path.isEmpty() || !QDir::isAbsolutePath(path))
        return false;
    const CNvString clean = QDir::cleanPath(path);
    QStringList chain;
    CNvString current = clean;
    // With /a/b/c and 2 levels, chain becomes /a/b, /a/b/c and current ends as /a. Parents go
    // first because mkdir makes one level at a time.
    for (int i = 0; i < levels && current != QLatin1String("/"); ++i) {
        chain.prepend(current);
        current = QFileInfo(current).path();
    }
    // The folders above the checked ones are ordinary parents (home, temporary folder).
    if (!QDir().mkpath(current)) {
        NvError() << "Failed to make path " << current;
        return false;
    }
    for (const CNvString& folder : chain)
        if (!CheckOne(folder))
            return false;
    return true;
}

CNvString NvMakeUniqueFolder(const CNvString& parent, const CNvString& prefix)
{
    // mkdtemp overwrites the six X's in place, so pattern holds the real folder name afterwards.
    QByteArray pattern = QFile::encodeName(parent + QLatin1Char('/') + prefix + QStringLiteral("XXXXXX"));
    if (!::mkdtemp(pattern.data())) {
        NvError() << "Failed to make staging folder in " << parent << ": " << std::strerror(errno);
        return CNvString();
    }
    return QFile::decodeName(pattern);
}
