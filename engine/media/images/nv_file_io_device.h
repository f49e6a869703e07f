#pragma once
// A read-only QIODevice over an already opened engine file, so that the toolkit's image reader can
// decode files that only the engine's file class can open (paths beginning with ":/", served from
// the resource bundles). The device does not own the file; the caller keeps it open while the
// device is used and closes it afterwards.

#include "engine/media/images/nv_read_only_io_device.h"

class QFile;

class CNvFileIODevice : public CNvReadOnlyIODevice
{
public:
    explicit CNvFileIODevice(QFile* file, QObject* parent = nullptr);
    ~CNvFileIODevice() override;

    // Fails when there is no file or it is not open, and for any mode with write access or without
    // any access.
    bool open(OpenMode mode) override;
    qint64 size() const override;
    bool seek(qint64 pos) override;
    bool atEnd() const override;
    bool canReadLine() const override;

protected:
    qint64 readData(char* data, qint64 maxSize) override;

private:
    QFile* m_file;
};
