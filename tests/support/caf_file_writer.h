#pragma once
// Frame-sequence (CAF) files for tests, written from their documented layout: a 64-byte header, a
// frame table of 16-byte entries and the items, plus an optional ".json" companion. Every header
// field can be set to a wrong value to test how readers refuse it. Picture items come from QImage,
// video items ("MP4 ") from the ffmpeg tool through the media fixtures.

#include <QByteArray>
#include <QImage>
#include <QList>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

namespace vantrel::test {

struct CafFileSpec
{
    QByteArray signature = ".CAF";
    uint32_t version = 1;
    uint32_t headerSize = 64;
    QByteArray tag = "PNG ";   // four characters
    uint8_t tagTerminator = 0; // the byte at offset 16
    uint32_t width = 16;
    uint32_t height = 16;
    uint32_t parNum = 1;
    uint32_t parDen = 1;
    uint32_t rateNum = 25;
    uint32_t rateDen = 1;
    uint32_t loopMode = 0;
    uint32_t reserved = 0;               // offset 52
    std::optional<uint32_t> entryCount;  // default: the number of items
    std::optional<uint64_t> tableOffset; // the header's value (default 64); the table is always written at 64
    QList<QByteArray> items;             // stored after the table, in order
    // Replaces the table entries {offset, size} the writer would compute (the items stay where
    // they are), for tables that point elsewhere.
    std::optional<std::vector<std::pair<uint64_t, uint32_t>>> entries;
    QByteArray companionJson; // written to "<path>.json" when not empty
};

QByteArray BuildCafBytes(const CafFileSpec& spec);
// Writes the file and its companion (an existing companion is removed when the spec has none).
bool WriteCafFile(const QString& path, const CafFileSpec& spec);

// The image encoded by Qt ("JPEG" or "PNG").
QByteArray EncodeImage(const QImage& image, const char* format, int quality = 95);
// A picture whose pixels tell its index: every pixel (index * 10 % 256, 255 - index, x, alpha).
QImage IndexedFrameImage(int index, int width, int height, int alpha = 255);

// An embedded video file made by the ffmpeg tool (cached like every media fixture): `filter` is a
// lavfi source graph, the codec arguments follow it. Empty on failure with the reason in *error.
QByteArray VideoPayload(const QString& filter, const QStringList& codecArguments, const QString& fileName,
                        QString* error = nullptr);
// H.264 in MP4, 4:2:0, a key frame every `gop` frames, no B-frames: the colour video of `frames`
// frames of testsrc2 at 25 fps.
QByteArray ColourVideoPayload(int width, int height, int frames, int gop, QString* error = nullptr);
// The alpha video: H.264 4:2:0 whose luma is a horizontal ramp, black on the left to white on the
// right (the alpha). With gray8 the ramp is coded losslessly as an 8-bit gray stream (FFV1 in MOV),
// which decodes to GRAY8 pictures instead of 4:2:0 ones.
QByteArray AlphaVideoPayload(int width, int height, int frames, int gop, bool gray8 = false,
                             QString* error = nullptr);

} // namespace vantrel::test
