#include "engine/foundation/nv_regular_file.h"

#include "engine/foundation/nv_log.h"

#include <QFile>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

bool IsResource(const CNvString& path)
{
    return path.startsWith(QLatin1String(":/"));
}

QByteArray NativeName(const CNvString& path)
{
    const QByteArray name = QFile::encodeName(path);
    return name.contains('\0') ? QByteArray() : name;
}

} // namespace

bool NvIsRegularFile(const CNvString& path)
{
    if (path.isEmpty())
        return false;
    if (IsResource(path))
        return QFile::exists(path);
    const QByteArray name = NativeName(path);
    struct stat info;
    return !name.isEmpty() && ::stat(name.constData(), &info) == 0 && S_ISREG(info.st_mode);
}

bool NvOpenRegularFile(QFile& file, const CNvString& path, SNvFileWhat what, bool unbuffered)
{
    const QIODevice::OpenMode mode =
        QIODevice::ReadOnly | (unbuffered ? QIODevice::Unbuffered : QIODevice::NotOpen);
    const auto failed = [&](const QString& reason) {
        if (!what.what)
            return false;
        if (what.withReason && !reason.isEmpty())
            NvError() << "Failed to open " << what.what << path << " due to " << reason;
        else
            NvError() << "Failed to open " << what.what << path;
        return false;
    };
    const auto refused = [&]() {
        if (what.what)
            NvError() << "Refused " << what.what << path << ": not a regular file";
        return false;
    };
    if (IsResource(path)) {
        file.setFileName(path);
        return file.open(mode) || failed(file.errorString());
    }
    const QByteArray name = NativeName(path);
    if (name.isEmpty())
        return failed(QStringLiteral("No such file or directory"));
    // Anything but a regular file is refused before it is opened at all (opening a FIFO wakes a
    // writer waiting on it). The open itself does not block, and the descriptor is checked again,
    // so nothing swapped in after the first check is read.
    struct stat info;
    if (::stat(name.constData(), &info) == 0 && !S_ISREG(info.st_mode))
        return refused();
    const int fd = ::open(name.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0)
        return failed(QString::fromLocal8Bit(std::strerror(errno)));
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        ::close(fd);
        return refused();
    }
    // Reads of a regular file never wait on a writer; blocking mode is restored all the same.
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags >= 0)
        ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    if (!file.open(fd, mode, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        return failed(file.errorString());
    }
    return true;
}

bool NvReadRegularFile(const CNvString& path, qint64 limit, SNvFileWhat what, CNvByteArray* bytes)
{
    bytes->clear();
    QFile file;
    if (!NvOpenRegularFile(file, path, what))
        return false;
    const qint64 size = file.size();
    if (size > limit) {
        if (what.what)
            NvError() << "Refused " << what.what << path << ": " << size << " bytes, more than " << limit;
        return false;
    }
    // Read on to one byte past the limit: a file that grew since its size was taken is still
    // refused, and no more than the file's size is set aside at first.
    QByteArray data;
    data.reserve(int(std::max<qint64>(size, 0)));
    char chunk[65536];
    while (data.size() <= limit) {
        const qint64 n = file.read(chunk, std::min<qint64>(qint64(sizeof chunk), limit + 1 - data.size()));
        if (n < 0) {
            if (what.what)
                NvError() << "Failed to read " << what.what << path;
            return false;
        }
        if (n == 0)
            break;
        data.append(chunk, int(n));
    }
    if (data.size() > limit) {
        if (what.what)
            NvError() << "Refused " << what.what << path << ": more than " << limit << " bytes";
        return false;
    }
    *bytes = std::move(data);
    return true;
}
