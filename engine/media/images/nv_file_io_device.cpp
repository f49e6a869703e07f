#include "engine/media/images/nv_file_io_device.h"

#include <QFile>

CNvFileIODevice::CNvFileIODevice(QFile* file, QObject* parent) : QIODevice(parent), m_file(file) {}

CNvFileIODevice::~CNvFileIODevice() = default;

bool CNvFileIODevice::open(OpenMode mode)
{
    if (!m_file || !m_file->isOpen())
        return false;
    if (!(mode & ReadWrite)) {
        qWarning("CNvFileIODevice::open: Buffer access not specified");
        return false;
    }
    if (mode & WriteOnly) {
        qWarning("CNvFileIODevice::open: write access not permited!");
        return false;
    }
    // Unbuffered, so that this device's position and the file's never drift apart: a buffered
    // base device would read ahead of the file position and a later seek inside that read-ahead
    // would leave the file elsewhere.
    return QIODevice::open(mode | Unbuffered);
}

void CNvFileIODevice::close()
{
    QIODevice::close();
}

qint64 CNvFileIODevice::pos() const
{
    return QIODevice::pos();
}

qint64 CNvFileIODevice::size() const
{
    return m_file ? m_file->size() : 0;
}

bool CNvFileIODevice::seek(qint64 pos)
{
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

qint64 CNvFileIODevice::writeData(const char*, qint64)
{
    return -1;
}
