/*
 * Builds the limited folder in the constructor, in a way chosen by the effective user and the
 * kind, and undoes it in the destructor. Each step that changes the system sets its own flag,
 * apart from the success flag, so a set-up that fails halfway is still undone.
 */
#include "tests/support/limited_folders.h"

#include <QDir>
#include <QFile>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vantrel::test {

// Writes zeros into a file of the folder until the file system refuses with "no space".
bool CLimitedFolder::FillUp()
{
    const QString& folder = m_path;
    const QByteArray name = QFile::encodeName(folder + QStringLiteral("/filler"));
    // An existing filler is truncated first, so a second call gives its blocks back and fills the
    // disk afresh.
    const int fd = ::open(name.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0)
        return false;
    static const char block[4096] = {};
    bool full = false;
    for (;;) {
        const ssize_t written = ::write(fd, block, sizeof block);
        if (written < 0) {
            // A write near the end may be short and still succeed; the loop goes on until one
            // fails, and only ENOSPC counts as full.
            full = errno == ENOSPC;
            break;
        }
    }
    ::close(fd);
    return full;
}

CLimitedFolder::CLimitedFolder(const QString& path, Kind kind, qint64 sizeBytes) : m_path(QDir::cleanPath(path))
{
    if (!QDir().mkpath(m_path)) {
        m_reason = QStringLiteral("the folder could not be made");
        return;
    }
    const QByteArray local = QFile::encodeName(m_path);
    if (::geteuid() != 0) {
        if (kind != Kind::ReadOnly) {
            m_reason = QStringLiteral("a small disk needs a mount, which only the super-user may make");
            return;
        }
        m_permissionsChanged = ::chmod(local.constData(), 0555) == 0;
        m_ok = m_permissionsChanged;
        if (!m_ok)
            m_reason = QStringLiteral("the folder's permissions could not be changed");
        return;
    }
    // The floor matters because tmpfs takes size=0 as no limit, and filling it would then eat
    // memory; a request of 100 becomes 4096.
    const QByteArray options = "size=" + QByteArray::number(std::max<qint64>(sizeBytes, 4096));
    if (::mount("tmpfs", local.constData(), "tmpfs", MS_NOSUID | MS_NODEV, options.constData()) != 0) {
        m_reason = QStringLiteral("a memory file system could not be mounted: ") + QString::fromLocal8Bit(std::strerror(errno));
        return;
    }
    // Set before the kind is handled, so the destructor unmounts even when filling or remounting
    // fails.
    m_mounted = true;
    if (kind == Kind::Small) {
        m_ok = true;
        return;
    }
    if (kind == Kind::Full) {
        m_ok = FillUp();
        if (!m_ok)
            m_reason = QStringLiteral("the memory file system could not be filled");
        return;
    }
    m_ok = ::mount(nullptr, local.constData(), nullptr, MS_REMOUNT | MS_RDONLY | MS_NOSUID | MS_NODEV, nullptr) == 0;
    if (!m_ok)
        m_reason = QStringLiteral("the memory file system could not be made read-only");
}

CLimitedFolder::~CLimitedFolder()
{
    const QByteArray local = QFile::encodeName(m_path);
    // A detaching unmount succeeds even while a test still holds a file open there.
    if (m_mounted)
        ::umount2(local.constData(), MNT_DETACH);
    if (m_permissionsChanged)
        ::chmod(local.constData(), 0755);
}

} // namespace vantrel::test
