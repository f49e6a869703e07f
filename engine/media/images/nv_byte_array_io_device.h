#pragma once
// A read-only QIODevice over a byte array, so that the toolkit's image reader can decode images
// held in memory. It keeps the array's shared data alive (one implicit-sharing reference) for as
// long as it exists.

#include "engine/foundation/nv_types.h"

#include <QIODevice>

class CNvByteArrayIODevice : public QIODevice
{
public:
    explicit CNvByteArrayIODevice(const CNvByteArray& data, QObject* parent = nullptr);
    ~CNvByteArrayIODevice() override;

    // Read-only: a mode with write access, or without any access, is refused with a Qt warning.
    bool open(OpenMode mode) override;
    void close() override;
    qint64 pos() const override;
    qint64 size() const override;
    bool seek(qint64 pos) override;
    bool atEnd() const override;
    bool canReadLine() const override;

protected:
    qint64 readData(char* data, qint64 maxSize) override;
    qint64 writeData(const char* data, qint64 maxSize) override;

private:
    CNvByteArray m_data;
};
