#include "engine/media/images/nv_byte_array_io_device.h"

#include <QtGlobal>
#include <algorithm>
#include <cstring>

CNvByteArrayIODevice::CNvByteArrayIODevice(const CNvByteArray& data, QObject* parent)
    : QIODevice(parent), m_data(data)
{
}

CNvByteArrayIODevice::~CNvByteArrayIODevice() = default;

bool CNvByteArrayIODevice::open(OpenMode mode)
{
    if (!(mode & ReadWrite)) {
        qWarning("CNvByteArrayIODevice::open: Buffer access not specified");
        return false;
    }
    if (mode & WriteOnly) {
        qWarning("CNvByteArrayIODevice::open: write access not permited!");
        return false;
    }
    // Unbuffered: the data already lie in memory, a second copy would only cost time.
    return QIODevice::open(mode | Unbuffered);
}

void CNvByteArrayIODevice::close()
{
    QIODevice::close();
}

qint64 CNvByteArrayIODevice::pos() const
{
    return QIODevice::pos();
}

qint64 CNvByteArrayIODevice::size() const
{
    return m_data.size();
}

bool CNvByteArrayIODevice::seek(qint64 pos)
{
    if (pos < 0 || pos > size()) {
        qWarning("CNvByteArrayIODevice::seek: Invalid pos: %d", int(pos));
        return false;
    }
    return QIODevice::seek(pos);
}

bool CNvByteArrayIODevice::atEnd() const
{
    return QIODevice::atEnd();
}

bool CNvByteArrayIODevice::canReadLine() const
{
    if (!isOpen())
        return false;
    return m_data.indexOf('\n', int(pos())) >= 0 || QIODevice::canReadLine();
}

qint64 CNvByteArrayIODevice::readData(char* data, qint64 maxSize)
{
    const qint64 position = pos();
    const qint64 available = std::max<qint64>(0, m_data.size() - position);
    const qint64 n = std::min(maxSize, available);
    if (n <= 0)
        return 0;
    std::memcpy(data, m_data.constData() + position, size_t(n));
    return n;
}

qint64 CNvByteArrayIODevice::writeData(const char*, qint64)
{
    return -1;
}
