/*
 * Identifies a file's state by its stat result, so a known failed path costs one stat call per
 * query and an unknown one none.
 */
#include "engine/foundation/nv_failed_paths.h"

#include <QFile>

#include <sys/stat.h>

CNvFailedPaths::SStamp CNvFailedPaths::StampOf(const CNvString& path)
{
    SStamp stamp;
    struct stat info;
    const QByteArray name = QFile::encodeName(path);
    // Also covers a name with an embedded null, which stat would cut short; a missing file then
    // equals itself through the default stamp.
    if (name.isEmpty() || name.contains('\0') || ::stat(name.constData(), &info) != 0)
        return stamp;
    stamp.exists = true;
    stamp.size = int64_t(info.st_size);
    stamp.seconds = int64_t(info.st_mtim.tv_sec);
    stamp.nanoseconds = int64_t(info.st_mtim.tv_nsec);
    stamp.inode = int64_t(info.st_ino);
    return stamp;
}

bool CNvFailedPaths::HasFailed(const CNvString& path) const
{
    const auto it = m_failed.find(path);
    return it != m_failed.end() && it->second == StampOf(path);
}

void CNvFailedPaths::MarkFailed(const CNvString& path)
{
    // Replacing the stamp of a recorded path adds no entry, so it never empties a full table.
    if (m_failed.size() >= m_capacity && m_failed.find(path) == m_failed.end())
        m_failed.clear();
    m_failed[path] = StampOf(path);
}

void CNvFailedPaths::Forget(const CNvString& path)
{
    m_failed.erase(path);
}
