#include "engine/media/images/nv_read_only_io_device.h"

#include <QtGlobal>

bool CNvReadOnlyIODevice::open(OpenMode mode)
{
    if (!(mode & ReadWrite)) {
        qWarning("%s::open: Buffer access not specified", m_className);
        return false;
    }
    if (mode & WriteOnly) {
        qWarning("%s::open: write access not permited!", m_className);
        return false;
    }
    // Unbuffered: the byte array's data already lie in memory, so a second copy would only cost
    // time; and a file device's position and its file's must never drift apart, which a buffered
    // device reading ahead of the file position would allow.
    return QIODevice::open(mode | Unbuffered);
}

qint64 CNvReadOnlyIODevice::writeData(const char*, qint64)
{
    return -1;
}
