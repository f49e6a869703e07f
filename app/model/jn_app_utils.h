#pragma once
// Small path, colour and archive helpers shared by the editor.

#include "engine/foundation/nv_color.h"

#include <QColor>
#include <QImage>
#include <QString>

#include <cstdint>

// The picture of an image file the user brought in (for its thumbnails and covers), read as the
// engine reads it: upright per its orientation tag, and pictures the toolkit cannot decode (run-length
// TGA, QOI) through FFmpeg's image decoders. A null image when the file is no readable picture.
QImage readMediaPicture(const QString& path);
// True for an existing file whose suffix (after the last dot, case-sensitive) may be animated.
bool isImageFile(const QString& filePath);
// The absolute folder of the path, "/" and the file name up to its first dot.
QString pathWithoutSuffix(const QString& filePath);
// The most a downloaded material may unpack to.
constexpr int64_t kJNMaxUnpackedDownloadBytes = int64_t(1) << 30;
// Unpacks a downloaded archive into the folder. Refuses, writing nothing, an archive that is
// missing, unreadable or truncated, that holds a link or an entry that would land outside the
// folder, or that the installer's archive checks refuse (its index, its unpacked size against the
// limit above, the archive's size and the free space); true when at least one file was extracted.
bool extractDownloadedPackage(const QString& archivePath, const QString& destinationFolder);
// The program's folder: default media, the version file and the font list lie there.
QString getAppDirPath();
// The sticker package beside the program that a plain picture becomes a custom sticker through.
QString JNCustomStickerTemplatePath();
// The speech recordings folder under the writable application data, created when missing.
QString recordFileDir();
// The length a media file of `durationUs` gets in the editor (its tiles, blocks and clips): cut down
// to whole frames of the editor's grid (kJNEditorFrameRate, 1/30 s) in integers, so that an exact
// second stays a whole second.
int64_t mediaDurationInWholeFrames(int64_t durationUs);
QColor toQColor(const SNvColor& color);
SNvColor fromQColor(const QColor& color);
