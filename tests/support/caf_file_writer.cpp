/*
 * Produces CAF files for tests from a spec that can also describe inconsistent ones, along with
 * the images and encoded videos that serve as their items. BuildCafBytes lays out a 64-byte
 * header, a table of 16-byte entries and the item data, letting the spec override the count, table
 * offset and entries. WriteCafFile puts those bytes on disk with an optional JSON companion. The
 * video makers build ffmpeg-style arguments, pass them to MediaFixture and return the resulting
 * file's bytes.
 */
#include "tests/support/caf_file_writer.h"

#include "tests/support/media_fixtures.h"

#include <QBuffer>
#include <QFile>
#include <QtEndian>

namespace vantrel::test {

namespace {

// Overwrites four bytes in place, so the array must already reach offset + 4.
void PutU32(QByteArray* bytes, int offset, uint32_t value)
{
    qToLittleEndian<quint32>(value, bytes->data() + offset);
}

void PutU64(QByteArray* bytes, int offset, uint64_t value)
{
    qToLittleEndian<quint64>(value, bytes->data() + offset);
}

} // namespace

QByteArray BuildCafBytes(const CafFileSpec& spec)
{
    // An override changes only the number stored in the header; the space reserved for the table
    // still follows the number of items.
    const uint32_t entryCount = spec.entryCount.value_or(uint32_t(spec.items.size()));
    const uint64_t tableOffset = spec.tableOffset.value_or(64);
    // The table is always written right after the header, whatever the header says; the items
    // follow it.
    const int tableAt = 64;
    // Zero filling covers the bytes that no field writes, such as 17 to 19 after the tag
    // terminator.
    QByteArray bytes(tableAt + spec.items.size() * 16, '\0');
    // Cutting and padding to exactly four bytes keeps replace from changing the array's length,
    // which would shift every later field.
    bytes.replace(0, 4, spec.signature.left(4).leftJustified(4, '\0'));
    PutU32(&bytes, 4, spec.version);
    PutU32(&bytes, 8, spec.headerSize);
    bytes.replace(12, 4, spec.tag.left(4).leftJustified(4, ' '));
    bytes[16] = char(spec.tagTerminator);
    PutU32(&bytes, 20, spec.width);
    PutU32(&bytes, 24, spec.height);
    PutU32(&bytes, 28, spec.parNum);
    PutU32(&bytes, 32, spec.parDen);
    PutU32(&bytes, 36, spec.rateNum);
    PutU32(&bytes, 40, spec.rateDen);
    PutU32(&bytes, 44, entryCount);
    PutU32(&bytes, 48, spec.loopMode);
    PutU32(&bytes, 52, spec.reserved);
    PutU64(&bytes, 56, tableOffset);

    std::vector<std::pair<uint64_t, uint32_t>> entries;
    for (const QByteArray& item : spec.items) {
        // The offset is taken before the append, so it is where the item starts. Items of 10 and 5
        // bytes get offsets 96 and 106, since the data begins at 64 + 2 * 16.
        entries.emplace_back(uint64_t(bytes.size()), uint32_t(item.size()));
        bytes.append(item);
    }
    // Given entries replace the computed ones entirely, while the item bytes stay where they are.
    if (spec.entries)
        entries = *spec.entries;
    for (size_t i = 0; i < entries.size(); ++i) {
        const int at = tableAt + int(i) * 16;
        // With more entries than items the table runs on over the item data, and the array grows
        // only when a slot passes its end. No items and two entries grow it from 64 to 80, then
        // 96.
        if (at + 16 > bytes.size())
            bytes.append(QByteArray(at + 16 - bytes.size(), '\0'));
        PutU64(&bytes, at, entries[i].first);
        PutU32(&bytes, at + 8, entries[i].second);
    }
    return bytes;
}

bool WriteCafFile(const QString& path, const CafFileSpec& spec)
{
    const QString companion = path + QStringLiteral(".json");
    // Removing the old companion first keeps a rewrite without JSON from leaving the previous one
    // beside the new file.
    QFile::remove(companion);
    if (!spec.companionJson.isEmpty() && !WriteFileBytes(companion, spec.companionJson))
        return false;
    return WriteFileBytes(path, BuildCafBytes(spec));
}

QByteArray EncodeImage(const QImage& image, const char* format, int quality)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    if (!image.save(&buffer, format, quality))
        return QByteArray();
    return bytes;
}

QImage IndexedFrameImage(int index, int width, int height, int alpha)
{
    QImage image(width, height, QImage::Format_RGBA8888);
    for (int y = 0; y < height; ++y) {
        uchar* line = image.scanLine(y);
        for (int x = 0; x < width; ++x) {
            // Red alone repeats after 128 frames (index 128 gives 1280 % 256 = 0, as index 0
            // does), but green is then 127 instead of 255, so the pair identifies 256 indices.
            // Blue follows the column.
            line[4 * x + 0] = uchar(index * 10 % 256);
            line[4 * x + 1] = uchar(255 - index % 256);
            line[4 * x + 2] = uchar(x % 256);
            line[4 * x + 3] = uchar(alpha);
        }
    }
    return image;
}

namespace {

// H.264 with a fixed GOP and no B-frames, so fixtures put keyframes exactly where tests expect them.
QStringList H264Arguments(int frames, int gop)
{
    // The same value as maximum and minimum interval, with scene-cut detection off, leaves only
    // the regular keyframes: 12 frames with a gop of 5 have them at 0, 5 and 10.
    return {"-frames:v",
            QString::number(frames),
            "-c:v",
            "libx264",
            "-preset",
            "veryfast",
            "-bf",
            "0",
            "-g",
            QString::number(gop),
            "-keyint_min",
            QString::number(gop),
            "-sc_threshold",
            "0",
            "-pix_fmt",
            "yuv420p",
            "-threads",
            "1",
            "-movflags",
            "+faststart"};
}

} // namespace

QByteArray VideoPayload(const QString& filter, const QStringList& codecArguments, const QString& fileName,
                        QString* error)
{
    // Order matters to ffmpeg: options before "-i" describe the input, and the codec arguments
    // after it apply to the output.
    QStringList arguments = {"-f", "lavfi", "-i", filter};
    arguments << codecArguments;
    const QString path = MediaFixture(arguments, fileName, error);
    if (path.isEmpty())
        return QByteArray();
    return ReadFileBytes(path);
}

QByteArray ColourVideoPayload(int width, int height, int frames, int gop, QString* error)
{
    const QString filter = QStringLiteral("testsrc2=size=%1x%2:rate=25").arg(width).arg(height);
    // The name spells out size, frame count and gop, so different parameters never share a fixture
    // file name.
    return VideoPayload(
        filter, H264Arguments(frames, gop),
        QStringLiteral("caf-colour-%1x%2-%3-%4.mp4").arg(width).arg(height).arg(frames).arg(gop), error);
}

QByteArray AlphaVideoPayload(int width, int height, int frames, int gop, bool gray8, QString* error)
{
    // Luma climbs from 0 in the first column to 255 in the last; at width 256 it equals the column
    // number. The division by W-1 needs a width of at least 2.
    const QString filter = QStringLiteral("color=c=black:size=%1x%2:rate=25,format=gray,geq=lum=X*255/(W-1)")
                               .arg(width)
                               .arg(height);
    const QString name = QStringLiteral("caf-alpha-%1x%2-%3-%4").arg(width).arg(height).arg(frames).arg(gop);
    // FFV1 is lossless, so the 8-bit ramp survives encoding exactly. Here gop only becomes part of
    // the file name.
    if (gray8)
        return VideoPayload(filter,
                            {"-frames:v", QString::number(frames), "-c:v", "ffv1", "-pix_fmt", "gray"},
                            name + QStringLiteral("-gray.mov"), error);
    return VideoPayload(filter, H264Arguments(frames, gop), name + QStringLiteral(".mp4"), error);
}

} // namespace vantrel::test
