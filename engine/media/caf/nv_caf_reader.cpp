/*
 * Reads frame-sequence files and works out which frame belongs to a given time. The constructor
 * checks the header and takes in the companion, and an open m_file is the sign that this worked,
 * which the reading methods test first. The frame table is loaded on first need through
 * LoadFrameIndexTable, which remembers success and failure alike. Picture payloads are then read
 * straight from m_file by table entry, while video payloads go to one or two decoders that open
 * the same path with the byte range of their item. NvGetCafFrameIndex stands apart and uses no
 * reader state.
 */
#include "engine/media/caf/nv_caf_reader.h"

#include "engine/foundation/nv_com_ptr.h"
#include "engine/foundation/nv_log.h"
#include "engine/media/caf/nv_caf_video_decoder.h"
#include "engine/media/convert/nv_image_convert.h"
#include "engine/media/convert/nv_layout_convert.h"
#include "engine/media/frames/nv_video_frame.h"
#include "engine/media/images/nv_canvas_image.h"
#include "engine/media/images/nv_image_decoding.h"
#include "engine/media/images/nv_qimage_video_frame.h"

#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <numeric>

namespace {

// Built byte by byte, so neither the host's byte order nor the alignment of p matters. The casts
// come before the shifts because a byte of 0x80 or more shifted by 24 would overflow a signed int.
// Bytes 40 00 00 00 (hex) give 64.
uint32_t ReadU32(const uint8_t* p)
{
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

// The low word comes first, as in the rest of the little-endian layout.
uint64_t ReadU64(const uint8_t* p)
{
    return uint64_t(ReadU32(p)) | uint64_t(ReadU32(p + 4)) << 32;
}

// Reads exactly `size` bytes; false on a short read.
bool ReadExactly(QFile* file, void* buffer, qint64 size)
{
    return file->read(static_cast<char*>(buffer), size) == size;
}

// Upper limit for ratio parts, which are read unsigned but stored in signed fields.
constexpr uint32_t kInt32Max = uint32_t(std::numeric_limits<int32_t>::max());

} // namespace

// A count of zero passes, since it means no limit. The check runs when the companion is fitted and
// again in NvGetCafFrameIndex, which accepts a pattern from its caller and divides by its length.
bool NvIsCafRepeatPatternUsable(const SNvCafRepeatPattern& pattern)
{
    return std::isfinite(pattern.start) && std::isfinite(pattern.end) && std::isfinite(pattern.count) &&
           pattern.end - pattern.start > 0.0f;
}

CNvCafReader::CNvCafReader(const CNvString& path) : m_path(path)
{
    m_file = std::make_unique<QFile>(path);
    if (path.isEmpty() || !m_file->open(QIODevice::ReadOnly)) {
        NvError() << "Failed to open file " << path;
        return;
    }
    if (!ReadHeader()) {
        NvError() << "Failed to read header of " << path;
        // Closing the file is what marks the reader as failed: IsOpen turns false and the getters
        // that ask it fall back to their defaults.
        m_file->close();
        return;
    }
    // Must follow ReadHeader, because fitting the pattern needs the payload kind and the duration.
    // The suffix is appended to the full name, so "a.caf" looks for "a.caf.json".
    ReadCompanionFile(path + QStringLiteral(".json"));
}

CNvCafReader::~CNvCafReader()
{
    if (m_file && m_file->isOpen())
        m_file->close();
    // Decoders first: they read the same file through their own handles.
    m_alphaDecoder.reset();
    m_colourDecoder.reset();
}

bool CNvCafReader::IsOpen() const
{
    return m_file && m_file->isOpen();
}

bool CNvCafReader::ReadHeader()
{
    uint8_t word[4];
    // Signature, version and header size are read one word at a time, so a short file with a wrong
    // signature is reported as such and not as a failed header read.
    if (!ReadExactly(m_file.get(), word, 4))
        return false;
    if (std::memcmp(word, ".CAF", 4) != 0) {
        NvError() << "Invalid signature in " << m_path;
        return false;
    }
    if (!ReadExactly(m_file.get(), word, 4))
        return false;
    const uint32_t version = ReadU32(word);
    if (version != 1) {
        NvError() << "Unsupported file version(" << version << ") in " << m_path;
        return false;
    }
    if (!ReadExactly(m_file.get(), word, 4))
        return false;
    if (ReadU32(word) != NV_CAF_HEADER_SIZE) {
        NvError() << "Invalid header size in " << m_path;
        return false;
    }
    uint8_t header[NV_CAF_HEADER_SIZE];
    // The whole header is read again from the start, so the offsets used below are plain file
    // offsets.
    if (!m_file->seek(0) || !ReadExactly(m_file.get(), header, NV_CAF_HEADER_SIZE))
        return false;
    m_version = version;

    // The tag is four characters and the terminating zero at offset 16.
    const char* tag = reinterpret_cast<const char*>(header + 12);
    // The zero at offset 16 is part of the test, so a longer tag that merely begins with a known
    // one is refused.
    if (header[16] == 0 && std::memcmp(tag, "JPEG", 4) == 0)
        m_payloadKind = NV_CAF_PAYLOAD_JPEG;
    else if (header[16] == 0 && std::memcmp(tag, "PNG ", 4) == 0)
        m_payloadKind = NV_CAF_PAYLOAD_PNG;
    else if (header[16] == 0 && std::memcmp(tag, "MP4 ", 4) == 0)
        m_payloadKind = NV_CAF_PAYLOAD_MP4;
    else {
        NvError() << "Invalid image format in " << m_path;
        return false;
    }

    m_width = ReadU32(header + 20);
    m_height = ReadU32(header + 24);
    if (m_width == 0 || m_height == 0) {
        NvError() << "Invalid image size in " << m_path;
        return false;
    }

    // Ratios are held as signed 32-bit numbers: parts beyond that range are as unusable as zero.
    uint32_t parNum = ReadU32(header + 28);
    uint32_t parDen = ReadU32(header + 32);
    // Reduced before the range check, so large parts with a common divisor still pass:
    // 4000000000:2000000000 becomes 2:1. The zero test keeps the divisor from being zero.
    if (parNum != 0 && parDen != 0) {
        const uint32_t divisor = std::gcd(parNum, parDen);
        parNum /= divisor;
        parDen /= divisor;
    }
    // A bad ratio is logged and replaced by square pixels, while a bad picture size above fails
    // the whole file.
    if (parNum == 0 || parDen == 0 || parNum > kInt32Max || parDen > kInt32Max) {
        NvError() << "Invalid pixel aspect ratio in " << m_path;
        m_pixelAspectRatio = {1, 1};
    } else {
        m_pixelAspectRatio = {int32_t(parNum), int32_t(parDen)};
    }

    const uint32_t rateNum = ReadU32(header + 36);
    const uint32_t rateDen = ReadU32(header + 40);
    // The fallback of one frame per second keeps both parts positive, which the duration below and
    // the video decoders depend on. Unlike the pixel aspect ratio, the rate is stored without
    // reducing it.
    if (rateNum == 0 || rateDen == 0 || rateNum > kInt32Max || rateDen > kInt32Max) {
        NvError() << "Invalid frame rate in " << m_path;
        m_frameRate = {1, 1};
    } else {
        m_frameRate = {int32_t(rateNum), int32_t(rateDen)};
    }

    // For pictures this is final: 50 entries at 25/1 last 50 * 1 / 25 * 1000 = 2000 ms. For video
    // the entries are embedded files, so LoadFrameIndexTable replaces the duration later.
    m_entryCount = ReadU32(header + 44);
    m_duration = float(m_entryCount) * float(m_frameRate.den) / float(m_frameRate.num) * 1000.0f;

    const uint32_t loopMode = ReadU32(header + 48);
    // The comparison is unsigned, so a stored negative mode also lands here and becomes play-once.
    if (loopMode > NV_CAF_LOOP_HOLD_LAST) {
        NvError() << "Invalid default loop mode format in " << m_path;
        m_defaultLoopMode = NV_CAF_LOOP_ONCE;
    } else {
        m_defaultLoopMode = int32_t(loopMode);
    }
    // The subtraction is done unsigned, so a stored 0 wraps around and is kept as -1 without
    // signed overflow.
    m_reserved = int32_t(ReadU32(header + 52) - 1u);

    const uint64_t tableOffset = ReadU64(header + 56);
    // Only the lower bound can be judged from the header; ReadTable checks the upper one against
    // the file size.
    if (tableOffset < NV_CAF_HEADER_SIZE) {
        NvError() << "Invalid frame index table offset in " << m_path;
        return false;
    }
    m_tableOffset = tableOffset;
    return true;
}

void CNvCafReader::ReadCompanionFile(const CNvString& jsonPath)
{
    // A missing companion is the normal case and stays silent; only one that exists but cannot be
    // opened is logged.
    if (!QFileInfo::exists(jsonPath))
        return;
    QFile file(jsonPath);
    if (!file.open(QIODevice::ReadOnly)) {
        NvWarning() << "Failed to open CAF companion file " << jsonPath;
        return;
    }
    // Broken JSON, a missing key or a value that is not a string all end up as an empty text, and
    // so as no pattern.
    const QJsonDocument document = QJsonDocument::fromJson(file.readAll());
    const CNvString text = document.object().value(QStringLiteral("repeatPattern")).toString();
    if (text.isEmpty())
        return;
    // Empty parts are dropped before counting, so "100;;200;3" still yields three values.
    const CNvStringList parts = text.split(QLatin1Char(';'), Qt::SkipEmptyParts);
    if (parts.size() != 3)
        return;

    // A non-number reads as 0; "nan" and "inf" are numbers to the parser but give no stretch that
    // can be played, so the file has no pattern.
    const float first = parts[0].toFloat();
    const float second = parts[1].toFloat();
    if (!std::isfinite(first) || !std::isfinite(second))
        return;
    SRawPattern raw;
    // A negative start becomes 0 and the end is pushed to at least 1 ms after the start:
    // "500;200;2" gives 500 to 501, twice. A count that is not a whole number, such as "2.5",
    // fails to parse and becomes 0, which means no limit.
    raw.start = std::max(first, 0.0f);
    raw.end = std::max(raw.start + 1.0f, second);
    raw.count = float(std::max(parts[2].toInt(nullptr, 10), 0));
    m_rawPattern = std::make_unique<SRawPattern>(raw);
    // A video's duration is its frame count, known once the table is loaded; pictures have one
    // entry per frame and are fitted now.
    if (m_payloadKind != NV_CAF_PAYLOAD_MP4)
        FitPatternToDuration();
}

void CNvCafReader::FitPatternToDuration()
{
    // Works from the raw values and leaves them untouched, so the result does not depend on an
    // earlier fit. With a duration of 2000 ms, 500 to 3000 becomes 500 to 2000, while 2500 to 3000
    // starts beyond the end and becomes 0 to 2000. A duration of 0 leaves no pattern.
    m_repeatPattern.reset();
    if (!m_rawPattern)
        return;
    SNvCafRepeatPattern pattern = {m_rawPattern->start, m_rawPattern->end, m_rawPattern->count};
    if (m_duration <= pattern.start)
        pattern.start = 0.0f;
    if (m_duration < pattern.end)
        pattern.end = m_duration;
    // A stretch without length (or one read from "nan" or "inf") cannot be repeated: no pattern.
    if (NvIsCafRepeatPatternUsable(pattern))
        m_repeatPattern = std::make_unique<SNvCafRepeatPattern>(pattern);
}

const SNvCafRepeatPattern* CNvCafReader::GetRepeatPattern()
{
    if (!IsOpen())
        return nullptr;
    // Loading the table is what fits a video's pattern, so no later call replaces it. The returned
    // pointer belongs to the reader and stays valid as long as the reader does.
    if (m_payloadKind == NV_CAF_PAYLOAD_MP4 && !LoadFrameIndexTable())
        return nullptr;
    return m_repeatPattern.get();
}

uint32_t CNvCafReader::GetFrameCount()
{
    if (!IsOpen())
        return 0;
    // Taken from the header without looking at the table, so a count above zero does not promise
    // that the pictures can be read.
    if (m_payloadKind != NV_CAF_PAYLOAD_MP4)
        return m_entryCount;
    return LoadFrameIndexTable() ? m_videoFrameCount : 0;
}

bool CNvCafReader::ReadTable()
{
    // Every size here comes from the file: the table and each item must lie inside it, checked in
    // 64 bits, before anything is allocated or read.
    const uint64_t fileSize = uint64_t(std::max<qint64>(m_file->size(), 0));
    const uint64_t tableBytes = uint64_t(m_entryCount) * NV_CAF_TABLE_ENTRY_SIZE;
    // Written as a subtraction because offset plus size could wrap around in 64 bits; the first
    // test keeps the difference from going below zero. In a file of 1000 bytes with the table at
    // 900, six entries (96 bytes) fit and seven (112) do not.
    if (m_tableOffset > fileSize || tableBytes > fileSize - m_tableOffset)
        return false;
    if (m_file->pos() != qint64(m_tableOffset) && !m_file->seek(qint64(m_tableOffset)))
        return false;
    if (m_version != 1) {
        NvError() << "Unsupported version!";
        return false;
    }
    std::vector<uint8_t> bytes(static_cast<size_t>(tableBytes));
    if (!ReadExactly(m_file.get(), bytes.data(), qint64(tableBytes)))
        return false;
    // Filled in a local vector and moved over only when every record has passed, so m_table never
    // holds a partly checked table.
    std::vector<STableEntry> table(m_entryCount);
    for (uint32_t i = 0; i < m_entryCount; ++i) {
        const uint8_t* record = bytes.data() + size_t(i) * NV_CAF_TABLE_ENTRY_SIZE;
        // The last four bytes of each 16-byte record are skipped.
        table[i] = {ReadU64(record), ReadU32(record + 8)};
        if (table[i].offset > fileSize || table[i].size > fileSize - table[i].offset)
            return false;
    }
    m_table = std::move(table);
    return true;
}

bool CNvCafReader::LoadFrameIndexTable()
{
    if (!IsOpen())
        return false;
    // An empty sequence counts as loaded although m_table stays empty, so callers must still check
    // the table before indexing it.
    if (m_entryCount == 0 || m_tableLoaded)
        return true;
    // A table or an embedded movie that failed once fails again: every frame read would open the
    // movie's demuxer anew to find that out.
    if (m_tableFailed)
        return false;
    if (!ReadTable()) {
        m_table.clear();
        m_tableFailed = true;
        return false;
    }
    if (m_payloadKind == NV_CAF_PAYLOAD_MP4) {
        // Entry 0 exists here because an entry count of zero has already returned. The sum of
        // offset and size fits a signed 64-bit number, as ReadTable kept it within the file size.
        const STableEntry& item = m_table[0];
        const uint32_t frames =
            NvGetCafVideoFrameCount(m_path, int64_t(item.offset), int64_t(item.offset + item.size));
        if (frames == 0) {
            NvError() << "Failed to read video frame count for " << m_path;
            m_table.clear();
            m_tableFailed = true;
            return false;
        }
        // From here on indexes are measured against the video's frames. Two embedded files at 25
        // frames per second first gave 80 ms; a video of 250 frames corrects that to 10000 ms, and
        // the pattern has to be fitted after this change.
        m_videoFrameCount = frames;
        // The repeat pattern is cut to the video's length, not to the one or two embedded files.
        m_duration = float(frames) * float(m_frameRate.den) / float(m_frameRate.num) * 1000.0f;
        FitPatternToDuration();
    }
    m_tableLoaded = true;
    return true;
}

bool CNvCafReader::OpenVideoDecoder()
{
    if (!IsOpen() || m_payloadKind != NV_CAF_PAYLOAD_MP4)
        return false;
    // The colour decoder alone shows that both are ready, because it is dropped again below when
    // the alpha decoder cannot be made.
    if (m_colourDecoder)
        return true;
    if (!LoadFrameIndexTable() || m_table.empty())
        return false;
    const STableEntry& colour = m_table[0];
    m_colourDecoder =
        CNvCafVideoDecoder::Create(m_path, CNvCafVideoDecoder::NV_CAF_STREAM_COLOUR, m_frameRate,
                                   int64_t(colour.offset), int64_t(colour.offset + colour.size));
    if (!m_colourDecoder)
        return false;
    if (m_table.size() < 2)
        return true;
    const STableEntry& alpha = m_table[1];
    m_alphaDecoder = CNvCafVideoDecoder::Create(m_path, CNvCafVideoDecoder::NV_CAF_STREAM_ALPHA, m_frameRate,
                                                int64_t(alpha.offset), int64_t(alpha.offset + alpha.size));
    // Keeping the colour decoder here would make the next call report success and deliver frames
    // without their alpha.
    if (!m_alphaDecoder) {
        m_colourDecoder.reset();
        return false;
    }
    return true;
}

QImage CNvCafReader::ReadFrameImage(uint32_t index)
{
    if (!IsOpen())
        return QImage();
    if (!LoadFrameIndexTable()) {
        NvError() << "Failed to read frame index table of " << m_path;
        return QImage();
    }
    if (m_payloadKind == NV_CAF_PAYLOAD_MP4) {
        // The bound is the video's frame count; the table holds just the embedded files.
        if (index >= m_videoFrameCount || !OpenVideoDecoder())
            return QImage();
        CNvComPtr<INvVideoFrame> colour;
        m_colourDecoder->ReadFrame(int32_t(index), colour.ReleaseAndGetAddressOf());
        if (!colour)
            return QImage();
        CNvComPtr<INvVideoFrame> alpha;
        // When the file has an alpha video, a missing alpha frame means no picture at all, not an
        // opaque one.
        if (m_alphaDecoder) {
            m_alphaDecoder->ReadFrame(int32_t(index), alpha.ReleaseAndGetAddressOf());
            if (!alpha)
                return QImage();
        }
        return ComposeFrameImage(colour.Get(), alpha.Get());
    }

    if (index >= m_entryCount || index >= m_table.size())
        return QImage();
    const STableEntry& item = m_table[index];
    if (!m_file->seek(qint64(item.offset)))
        return QImage();
    const CNvByteArray bytes = m_file->read(qint64(item.size));
    if (bytes.size() != qint64(item.size))
        return QImage();
    return NvReadQImageFromBytes(bytes, true, QSize(), NV_IMAGE_ASPECT_COVER);
}

void CNvCafReader::ReadFrame(uint32_t index, INvVideoFrame** colour, INvVideoFrame** alpha)
{
    // Both outputs are cleared before anything can fail, so an early return leaves null and not a
    // stale pointer.
    if (!colour)
        return;
    *colour = nullptr;
    if (alpha)
        *alpha = nullptr;
    if (!IsOpen())
        return;
    if (!LoadFrameIndexTable()) {
        NvError() << "Failed to read frame index table of " << m_path;
        return;
    }
    // Pictures yield a single frame, and the alpha output stays null.
    if (m_payloadKind != NV_CAF_PAYLOAD_MP4) {
        const QImage image = ReadFrameImage(index);
        NvCreateVideoFrameFromImage(image, 0, colour);
        return;
    }
    if (index >= m_videoFrameCount || !OpenVideoDecoder())
        return;
    m_colourDecoder->ReadFrame(int32_t(index), colour);
    // A failed alpha read leaves the colour frame in place with a null alpha, where ReadFrameImage
    // would return nothing.
    if (*colour && m_alphaDecoder && alpha)
        m_alphaDecoder->ReadFrame(int32_t(index), alpha);
}

QImage CNvCafReader::ComposeFrameImage(INvVideoFrame* colour, INvVideoFrame* alpha)
{
    if (!colour)
        return QImage();
    const int32_t format = colour->GetPixelFormat();
    if (format != NV_PIXFMT_YUV420P && format != NV_PIXFMT_NV12 && format != NV_PIXFMT_NV21)
        return QImage();
    SNvImagePosition position{};
    colour->GetImagePosition(&position);
    // The mask is applied below with the colour frame's width and height, so both frames must
    // agree in size.
    if (alpha) {
        SNvImagePosition alphaPosition{};
        alpha->GetImagePosition(&alphaPosition);
        if (alpha->GetPixelFormat() != NV_PIXFMT_GRAY8 || alphaPosition.width != position.width ||
            alphaPosition.height != position.height)
            return QImage();
    }
    CNvCanvasImage canvas = CNvCanvasImage::Create(position.width, position.height);
    if (canvas.IsNull())
        return QImage();

    SNvVideoFramePlanes source{};
    if (NV_FAILED(colour->GetPlanes(&source)))
        return QImage();
    // Taken by reference on purpose: bits() on a copied QImage would detach it, and the conversion
    // would write into the copy instead of the canvas.
    QImage& image = canvas.MutableImage();
    SNvImagePlanes destination{};
    destination.planes[0] = image.bits();
    destination.pitches[0] = int32_t(image.bytesPerLine());

    const int32_t matrix = colour->GetProperty(NV_FRAME_PROPERTY_YUV_COLOR_MATRIX).ToInt();
    const int32_t fullRange = colour->GetProperty(NV_FRAME_PROPERTY_FULL_RANGE_YUV).ToBool() ? 1 : 0;
    SNvImageConvertBuffers buffers{};
    const bool converted =
        NvcDirectConvertImage(&buffers, &source, format, uint32_t(position.width), uint32_t(position.height),
                              &destination, NV_PIXFMT_RGBA, matrix, fullRange);
    // Released before the result is looked at, so a failed conversion frees its buffers too.
    NvcReleaseConvertBuffers(&buffers);
    if (!converted)
        return QImage();

    if (alpha) {
        SNvVideoFramePlanes mask{};
        if (NV_FAILED(alpha->GetPlanes(&mask)) || !mask.planes[0])
            return QImage();
        // Source and destination are the same planes: the mask is multiplied into the converted
        // RGBA pixels in place.
        NvcMultiplyByMask(&destination, &destination, mask.planes[0], mask.pitches[0],
                          uint32_t(position.width), uint32_t(position.height));
    }
    return NvGetImageOfImageRecord(canvas);
}

uint32_t NvGetCafFrameIndex(const SNvRational& frameRate, uint32_t frameCount, int64_t time, int32_t loopMode,
                            const SNvCafRepeatPattern* pattern)
{
    // Nothing to show, or no usable rate to find it with (every mode below would divide by zero).
    if (frameCount == 0 || frameRate.num <= 0 || frameRate.den <= 0)
        return NV_CAF_NO_FRAME;
    // Times of zero or less show the first frame in every loop mode.
    if (time < 1)
        return 0;
    if (pattern && !NvIsCafRepeatPatternUsable(*pattern))
        pattern = nullptr;

    // With a pattern, e is the time in milliseconds, rewritten from playing time to a position in
    // the sequence. Times up to the start of the stretch pass through unchanged.
    if (pattern && (loopMode == NV_CAF_LOOP_REPEAT || loopMode == NV_CAF_LOOP_PING_PONG)) {
        float e = float(double(time) / 1000000.0 * 1000.0);
        const float start = pattern->start;
        const float end = pattern->end;
        const float count = pattern->count;
        if (e > start) {
            const float elapsed = e - start;
            const float span = end - start;
            const float turns = std::trunc(elapsed / span);
            // For a stretch of 1000 to 2000 played twice, 2500 ms is in turn 1 and maps to 1500.
            // At 3500 ms both turns are over, and 2500 - 2 * 1000 + 2000 = 2500 plays on from the
            // end of the stretch.
            if (loopMode == NV_CAF_LOOP_REPEAT) {
                if (count <= 0.0f || turns < count)
                    e = start + std::fmod(elapsed, span);
                else
                    e = elapsed - count * span + end;
            } else {
                // Odd turns run backward. For 1000 to 2000, a time of 2300 ms is 300 into turn 1,
                // which mirrors to 700 and gives 1700.
                float within = std::fmod(elapsed, span);
                if (std::fmod(turns, 2.0f) != 0.0f)
                    within = span - within;
                // One count is a forward and a backward turn, hence the factor 2. The last turn
                // ends at the start of the stretch, so play goes on from there: with a count of 1,
                // 3300 ms gives 2300 - 2000 + 1000 = 1300.
                if (count <= 0.0f || 2.0f * count > turns)
                    e = start + within;
                else
                    e = elapsed - 2.0f * count * span + start;
            }
        }
        const float rate = float(frameRate.num) / float(frameRate.den);
        // The small addition keeps a time that rounding left just short of a frame boundary from
        // showing the frame before. At 25 frames per second, 1700 ms gives 42.505 and so frame 42.
        const float index = std::trunc(e / (1000.0f / rate) + 0.005f);
        const float last = float(frameCount - 1);
        // Written as a negation so that a NaN is caught as well. Past the end this branch holds
        // the last frame, whatever the loop mode, and the comparison comes before the cast to keep
        // it in range.
        if (!(index >= 0.0f))
            return 0;
        return index >= last ? frameCount - 1 : uint32_t(index);
    }

    // The same calculation without a pattern, in double: at 25 frames per second, 79900 µs gives
    // 1.9975 + 0.005 and counts as frame 2.
    const double rate = double(frameRate.num) / double(frameRate.den);
    const double position = std::trunc(double(time) / (1000000.0 / rate) + double(0.005f));
    // Held in 64 bits: a time far past the end must not wrap into the sequence.
    const uint64_t i = position >= 9.0e18 ? uint64_t(9.0e18) : uint64_t(position);
    const uint64_t n = frameCount;
    if (i < n)
        return uint32_t(i);
    switch (loopMode) {
    case NV_CAF_LOOP_ONCE:
        return NV_CAF_NO_FRAME;
    case NV_CAF_LOOP_REPEAT:
        return uint32_t(i % n);
    case NV_CAF_LOOP_PING_PONG: {
        // One period is 2n frames and shows both end frames twice: for four frames the order is 0
        // 1 2 3 3 2 1 0, with position 4 giving 8 - 4 - 1 = 3.
        const uint64_t r = i % (2 * n);
        return uint32_t(r >= n ? 2 * n - r - 1 : r);
    }
    case NV_CAF_LOOP_HOLD_LAST:
        return frameCount - 1;
    // Unknown modes, such as the -1 of a reader that is not open, end like play-once.
    default:
        return NV_CAF_NO_FRAME;
    }
}
