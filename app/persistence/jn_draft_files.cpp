#include "app/persistence/jn_draft_files.h"

#include <QDebug>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The local name of a path; empty for paths the system cannot name (an embedded zero).
QByteArray LocalName(const QString& path)
{
    const QByteArray local = QFile::encodeName(path);
    return local.contains('\0') ? QByteArray() : local;
}

QString ErrorText(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

// The error number of the last refused write of this thread (0: none yet).
thread_local int g_lastWriteError = 0;

// Remembers error as the reason of a refused write and gives it back (for the return lines).
int Remember(int error)
{
    g_lastWriteError = error;
    return error;
}

// Closes a descriptor when it goes out of scope.
class CDescriptor
{
public:
    explicit CDescriptor(int fd) : m_fd(fd) {}
    ~CDescriptor()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    CDescriptor(const CDescriptor&) = delete;
    CDescriptor& operator=(const CDescriptor&) = delete;
    int get() const { return m_fd; }
    // Closes now; false when the close reported an error (a write the disc refused at the end).
    bool close()
    {
        const int fd = m_fd;
        m_fd = -1;
        return fd < 0 || ::close(fd) == 0;
    }

private:
    int m_fd;
};

bool WriteAll(int fd, const char* data, qint64 size)
{
    while (size > 0) {
        const ssize_t written = ::write(fd, data, size_t(size));
        if (written < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        data += written;
        size -= written;
    }
    return true;
}

// Flushes a folder's entries (a rename in it) to the disc.
bool SyncFolder(const QByteArray& folder)
{
    CDescriptor fd(::open(folder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    return fd.get() >= 0 && ::fsync(fd.get()) == 0;
}

// A temporary name beside the file: its name, a dot and six letters or digits (what the save
// leftovers cleaner looks for).
QByteArray TemporaryName(const QByteArray& local)
{
    static const char kLetters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    QByteArray name = local + '.';
    for (int i = 0; i < 6; ++i)
        name += kLetters[QRandomGenerator::global()->bounded(int(sizeof(kLetters) - 1))];
    return name;
}

} // namespace

EJNEntryKind JNEntryKind(const QString& path)
{
    const QByteArray local = LocalName(path);
    struct stat info;
    if (local.isEmpty() || ::lstat(local.constData(), &info) != 0)
        return EJNEntryKind::Missing;
    if (S_ISLNK(info.st_mode))
        return EJNEntryKind::Link;
    if (S_ISREG(info.st_mode))
        return EJNEntryKind::RegularFile;
    if (S_ISDIR(info.st_mode))
        return EJNEntryKind::Folder;
    return EJNEntryKind::Special;
}

QString JNEntryKindText(EJNEntryKind kind)
{
    switch (kind) {
    case EJNEntryKind::Missing:
        return QStringLiteral("missing");
    case EJNEntryKind::RegularFile:
        return QStringLiteral("a file");
    case EJNEntryKind::Folder:
        return QStringLiteral("a folder");
    case EJNEntryKind::Link:
        return QStringLiteral("a symbolic link");
    case EJNEntryKind::Special:
        return QStringLiteral("a pipe, socket or device");
    }
    return QString();
}

namespace {

// Opens path for reading without following a link or blocking on a pipe; the descriptor (or -1
// with the result) of a regular file.
int OpenRegular(const QString& path, EJNFileRead* result, qint64* size)
{
    const QByteArray local = LocalName(path);
    if (local.isEmpty()) {
        *result = EJNFileRead::Missing;
        return -1;
    }
    // No link is followed and a pipe does not block the open; the descriptor itself is checked.
    const int fd = ::open(local.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        *result = (errno == ENOENT || errno == ENOTDIR) ? EJNFileRead::Missing
                  : (errno == ELOOP || errno == ENXIO) ? EJNFileRead::NotRegular
                                                       : EJNFileRead::Failed;
        return -1;
    }
    struct stat info;
    const bool known = ::fstat(fd, &info) == 0;
    if (!known || !S_ISREG(info.st_mode)) {
        *result = known ? EJNFileRead::NotRegular : EJNFileRead::Failed;
        ::close(fd);
        return -1;
    }
    *result = EJNFileRead::Read;
    *size = qint64(info.st_size);
    return fd;
}

} // namespace

EJNFileRead JNOpenDraftFile(const QString& path, QFile* file)
{
    EJNFileRead result = EJNFileRead::Failed;
    qint64 size = 0;
    const int fd = OpenRegular(path, &result, &size);
    if (fd < 0)
        return result;
    if (!file->open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        return EJNFileRead::Failed;
    }
    return EJNFileRead::Read;
}

EJNFileRead JNReadDraftFile(const QString& path, qint64 maxBytes, QByteArray* bytes)
{
    bytes->clear();
    EJNFileRead result = EJNFileRead::Failed;
    qint64 size = 0;
    CDescriptor fd(OpenRegular(path, &result, &size));
    if (fd.get() < 0)
        return result;
    if (size > maxBytes)
        return EJNFileRead::TooLarge;
    QByteArray content;
    // The file may grow while it is read: never more than the limit.
    content.resize(int(size));
    qint64 done = 0;
    for (;;) {
        if (done == content.size()) {
            if (done > maxBytes)
                return EJNFileRead::TooLarge;
            content.resize(int(std::min<qint64>(maxBytes + 1, done + 65536)));
            if (done == content.size())
                return EJNFileRead::TooLarge;
        }
        const ssize_t got = ::read(fd.get(), content.data() + done, size_t(content.size() - done));
        if (got < 0) {
            if (errno == EINTR)
                continue;
            return EJNFileRead::Failed;
        }
        if (got == 0)
            break;
        done += got;
    }
    if (done > maxBytes)
        return EJNFileRead::TooLarge;
    content.resize(int(done));
    *bytes = content;
    return EJNFileRead::Read;
}

bool JNReplaceDraftFile(const QString& path, const QByteArray& bytes)
{
    const QByteArray local = LocalName(path);
    if (local.isEmpty()) {
        qDebug().noquote() << "failed to open file: " + path;
        return false;
    }
    const QByteArray folder = QFile::encodeName(QFileInfo(path).absolutePath());
    const EJNEntryKind kind = JNEntryKind(path);
    if (kind == EJNEntryKind::Folder || kind == EJNEntryKind::Special) {
        qDebug().noquote() << "failed to open file: " + path + " is " + JNEntryKindText(kind);
        return false;
    }

    QByteArray temporary;
    int created = -1;
    for (int attempt = 0; attempt < 16 && created < 0; ++attempt) {
        temporary = TemporaryName(local);
        created = ::open(temporary.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (created < 0 && errno != EEXIST)
            break;
    }
    if (created < 0) {
        qDebug().noquote() << "failed to open file: " + path + " (" + ErrorText(Remember(errno)) + ")";
        return false;
    }
    CDescriptor fd(created);
    const bool written = WriteAll(fd.get(), bytes.constData(), bytes.size()) && ::fsync(fd.get()) == 0;
    const int writeError = errno;
    if (!fd.close() || !written) {
        ::unlink(temporary.constData());
        qDebug().noquote() << "failed to write data: " + path + " (" +
                                  ErrorText(Remember(written ? errno : writeError)) + ")";
        return false;
    }
    // A link at the path is replaced by the new file; what it pointed to is not touched.
    if (kind == EJNEntryKind::Link)
        qDebug().noquote() << "replaced a symbolic link by a file of its own: " + path;
    if (::rename(temporary.constData(), local.constData()) != 0) {
        const int error = Remember(errno);
        ::unlink(temporary.constData());
        qDebug().noquote() << "failed to write data: " + path + " (" + ErrorText(error) + ")";
        return false;
    }
    if (!SyncFolder(folder))
        qDebug().noquote() << "could not flush the folder of " + path + " to the disc";
    return true;
}

bool JNMakeDraftFolder(const QString& path)
{
    const QByteArray local = LocalName(path);
    if (local.isEmpty())
        return false;
    EJNEntryKind kind = JNEntryKind(path);
    if (kind == EJNEntryKind::Missing) {
        if (::mkdir(local.constData(), 0777) != 0 && errno != EEXIST) {
            qDebug().noquote() << "failed to create the draft folder: " + path + " (" + ErrorText(Remember(errno)) +
                                      ")";
            return false;
        }
        kind = JNEntryKind(path);
        const QByteArray parent = QFile::encodeName(QFileInfo(path).absolutePath());
        SyncFolder(parent);
    }
    if (kind != EJNEntryKind::Folder) {
        Remember(ENOTDIR);
        qDebug().noquote() << "draft folder refused: " + path + " is " + JNEntryKindText(kind);
        return false;
    }
    return true;
}

int JNLastDraftWriteError()
{
    return g_lastWriteError;
}

void JNSetLastDraftWriteError(int error)
{
    g_lastWriteError = error;
}

QString JNWriteErrorReason(int error)
{
    switch (error) {
    case ENOSPC:
    case EDQUOT:
        return QStringLiteral("the disk is full");
    case EROFS:
    case EACCES:
    case EPERM:
        return QStringLiteral("the folder is read-only");
    case ENOTDIR:
    case ENOENT:
        return QStringLiteral("the folder does not exist or is not a folder");
    case 0:
        return QStringLiteral("the reason is unknown");
    default:
        return ErrorText(error);
    }
}
