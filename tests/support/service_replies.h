#pragma once
// What the tests' local HTTP server answers in the material service's place: the envelope every
// service reply comes in, and small PNG pictures for covers.

#include <QBuffer>
#include <QByteArray>
#include <QColor>
#include <QImage>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>

namespace vantrel::test {

// A successful service reply carrying `result`.
inline QByteArray ServiceEnvelope(const QJsonValue& result)
{
    return QJsonDocument(QJsonObject{{"code", 1}, {"data", QJsonObject{{"result", result}}}}).toJson();
}

// A 40 x 30 PNG of one colour.
inline QByteArray PngBytes(const QColor& colour)
{
    QImage image(40, 30, QImage::Format_RGB32);
    image.fill(colour);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

} // namespace vantrel::test
