#pragma once
// A read-only QIODevice over a byte array, so that the toolkit's image reader can decode images
// held in memory. It keeps the array's shared data alive (one implicit-sharing reference) for as
// long as it exists.

#include "engine/foundation/nv_types.h"
#include "engine/media/images/nv_read_only_io_device.h"

class CNvByteArrayIODevice : public CNvReadOnlyIODevice
{
public:
    explicit CNvByteArrayIODevice(const CNvByteArray& data, QObject* parent = nullptr);
    ~CNvByteArrayIODevice() override;

    qint64 size() const override;
    bool seek(qint64 pos) override;
    bool canReadLine() const override;

protected:
    qint64 readData(char* data, qint64 maxSize) override;

private:
    CNvByteArray m_data;
};
