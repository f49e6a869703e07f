/*
 * Serves reads from bytes already in memory: seek keeps the position between 0 and the array's
 * size, and readData copies from that position without running past the end.
 */
#include "engine/media/images/nv_byte_array_io_device.h"

#include <QtGlobal>
#include <algorithm>
#include <cstring>

CNvByteArrayIODevice::CNvByteArrayIODevice(const CNvByteArray& data, QObject* parent)
    : CNvReadOnlyIODevice("CNvByteArrayIODevice", parent), m_data(data)
{
}

CNvByteArrayIODevice::~CNvByteArrayIODevice() = default;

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

bool CNvByteArrayIODevice::canReadLine() const
{
    if (!isOpen())
        return false;
    return m_data.indexOf('\n', int(pos())) >= 0 || QIODevice::canReadLine();
}

qint64 CNvByteArrayIODevice::readData(char* data, qint64 maxSize)
{
    const qint64 position = pos();
    // With 10 bytes, position 8 and maxSize 4, available is 2 and only those 2 bytes are copied;
    // at the end the result is 0, not an error.
    const qint64 available = std::max<qint64>(0, m_data.size() - position);
    const qint64 n = std::min(maxSize, available);
    if (n <= 0)
        return 0;
    std::memcpy(data, m_data.constData() + position, size_t(n));
    return n;
}
