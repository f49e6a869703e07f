#pragma once
// Package files of stickers, sticker in-animations and compound captions made by the tests, for the
// programs that install them through the engine's own package manager: a sticker showing one plain
// picture (with a sound of its own when given), an in-animation taking the opacity from 0 to 1 over
// its reference duration, and a compound caption of two items, each text in a colour of its own.

#include "tests/support/asset_package_maker.h"

#include <QBuffer>
#include <QColor>
#include <QFile>
#include <QImage>
#include <QJsonArray>
#include <QJsonObject>

namespace vantrel::test {

// The asset types of the packages made here, as the package manager numbers them.
constexpr int kStickerPackageType = 3;
constexpr int kCompoundCaptionPackageType = 7;
constexpr int kStickerInAnimationPackageType = 17;

// The sticker's size on its 1280 × 720 scene.
constexpr int kStickerSceneWidth = 200;
constexpr int kStickerSceneHeight = 100;

inline QByteArray PlainPngBytes(int width, int height, const QColor& colour)
{
    QImage picture(width, height, QImage::Format_RGB32);
    picture.fill(colour);
    QByteArray png;
    QBuffer buffer(&png);
    if (!buffer.open(QIODevice::WriteOnly) || !picture.save(&buffer, "PNG"))
        return {};
    return png;
}

// A sticker package of one picture track, 4 s long, filled with `colour`; with `soundFile` the
// package carries that file as its sound ("sound.wav"). The package file's path, empty on failure.
inline QString WriteStickerPackage(const QString& folder, const QColor& colour, const QString& soundFile = {})
{
    const QString id = NewPackageId();
    ArchiveEntries entries = MakeMinimalPackageFiles(kStickerPackageType, id);
    QString sound;
    if (!soundFile.isEmpty()) {
        QFile file(soundFile);
        if (!file.open(QIODevice::ReadOnly))
            return {};
        entries.insert(QStringLiteral("sound.wav"), file.readAll());
        sound = QStringLiteral("<audioTrack source=\"sound.wav\"/>");
    }
    entries.insert(QStringLiteral("sticker.xml"),
                   QStringLiteral("<storyboard sceneWidth=\"1280\" sceneHeight=\"720\" stickerWidth=\"%1\" "
                                  "stickerHeight=\"%2\" stickerDuration=\"4000\"><track source=\"s.png\" "
                                  "width=\"%1\" height=\"%2\" clipStart=\"0\" clipDuration=\"4000\"/>%3"
                                  "</storyboard>")
                       .arg(kStickerSceneWidth)
                       .arg(kStickerSceneHeight)
                       .arg(sound)
                       .toUtf8());
    const QByteArray png = PlainPngBytes(40, 20, colour);
    if (png.isEmpty())
        return {};
    entries.insert(QStringLiteral("s.png"), png);
    return WritePackageFile(folder, id, kStickerPackageType, entries, 1, QStringLiteral(".animatedsticker"));
}

// A sticker in-animation whose transform takes the opacity linearly from 0 to 1 over its 1000 ms
// reference duration (the sticker stretches it over its own in-animation duration).
inline QString WriteStickerInAnimationPackage(const QString& folder)
{
    const QString id = NewPackageId();
    ArchiveEntries entries;
    QJsonObject extra;
    extra.insert(QStringLiteral("refDuration"), 1000);
    entries.insert(QStringLiteral("info.json"), MakeInfoJson(id, 1, extra));
    entries.insert(QStringLiteral("in-animation.xml"),
                   QByteArray("<effect name=\"transform\"><animation paramName=\"opacity\">"
                              "<key time=\"0\" value=\"0\"/><key time=\"1000\" value=\"1\"/>"
                              "</animation></effect>"));
    return WritePackageFile(folder, id, kStickerInAnimationPackageType, entries, 1,
                            QStringLiteral(".animatedstickerinanimation"));
}

// A compound caption of two items: "TITLE" in yellow above the centre and "SUBTITLE" in cyan below.
inline QString WriteCompoundCaptionPackage(const QString& folder)
{
    const QString id = NewPackageId();
    ArchiveEntries entries;
    QJsonObject first;
    first.insert(QStringLiteral("captionStyleFileBaseName"), QStringLiteral("caption0"));
    first.insert(QStringLiteral("placeholderText"), QStringLiteral("TITLE"));
    QJsonObject second;
    second.insert(QStringLiteral("captionStyleFileBaseName"), QStringLiteral("caption1"));
    second.insert(QStringLiteral("placeholderText"), QStringLiteral("SUBTITLE"));
    QJsonObject extra;
    extra.insert(QStringLiteral("captions"), QJsonArray{first, second});
    entries.insert(QStringLiteral("info.json"), MakeInfoJson(id, 1, extra));
    const auto style = [](int posY, const char* colour) {
        return QStringLiteral("<storyboard sceneWidth=\"1280\" sceneHeight=\"720\"><textTrack source=\"x\" "
                              "height=\"80\" bold=\"1\" posY=\"%1\" color=\"%2\" clipStart=\"0\" "
                              "clipDuration=\"1000\"/></storyboard>")
            .arg(posY)
            .arg(QLatin1String(colour))
            .toUtf8();
    };
    entries.insert(QStringLiteral("caption0.xml"), style(60, "1,1,0,1"));
    entries.insert(QStringLiteral("caption1.xml"), style(-60, "0,1,1,1"));
    return WritePackageFile(folder, id, kCompoundCaptionPackageType, entries, 1, QStringLiteral(".compoundcaption"));
}

// Whether a pixel reads as the compound caption's yellow or cyan.
inline bool IsCaptionYellow(const QColor& c)
{
    return c.red() > 200 && c.green() > 200 && c.blue() < 60;
}
inline bool IsCaptionCyan(const QColor& c)
{
    return c.red() < 60 && c.green() > 200 && c.blue() > 200;
}

} // namespace vantrel::test
