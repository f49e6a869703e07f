#pragma once
// The part the engine's read-only QIODevice adapters share: opening refuses write access (and a
// mode without any access) with a Qt warning naming the concrete device, opening is unbuffered,
// and writing always fails.

#include <QIODevice>

class CNvReadOnlyIODevice : public QIODevice
{
public:
    bool open(OpenMode mode) override;

protected:
    // className prefixes the warnings; it must outlive the device (a string literal).
    CNvReadOnlyIODevice(const char* className, QObject* parent) : QIODevice(parent), m_className(className) {}

    qint64 writeData(const char* data, qint64 maxSize) override;

private:
    const char* m_className;
};
