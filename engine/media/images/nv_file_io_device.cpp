/*
 * Forwards a device's reads, seeks and size to a borrowed QFile. Device and file each have a
 * position, so seek moves both and readData realigns the file before reading.
 */
#include "engine/media/images/nv_file_io_device.h"

#include <QFile>

CNvFileIODevice::CNvFileIODevice(QFile* file, QObject* parent)
    : CNvReadOnlyIODevice("CNvFileIODevice", parent), m_file(file)
{
}

CNvFileIODevice::~CNvFileIODevice() = default;

bool CNvFileIODevice::open(OpenMode mode)
{
    if (!m_file || !m_file->isOpen())
        return false;
    return CNvReadOnlyIODevice::open(mode);
}

qint64 CNvFileIODevice::size() const
{
    return m_file ? m_file->size() : 0;
}

bool CNvFileIODevice::seek(qint64 pos)
{
    // The file moves first: if it refuses, the device's own position stays unchanged and the two
    // do not drift apart.
    if (!m_file || !m_file->seek(pos))
        return false;
    return QIODevice::seek(pos);
}

bool CNvFileIODevice::atEnd() const
{
    return m_file ? m_file->atEnd() : false;
}

bool CNvFileIODevice::canReadLine() const
{
    return false;
}

qint64 CNvFileIODevice::readData(char* data, qint64 maxSize)
{
    if (!m_file)
        return 0;
    // Read where this device stands, whatever moved the file in between.
    if (m_file->pos() != pos() && !m_file->seek(pos()))
        return -1;
    const qint64 n = m_file->read(data, maxSize);
    return n < 0 ? -1 : n;
}
