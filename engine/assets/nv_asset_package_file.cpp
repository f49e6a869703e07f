#include "engine/assets/nv_asset_package_file.h"

#include "engine/foundation/nv_log.h"

#include <QFile>
#include <QSaveFile>

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

namespace {

constexpr uint32_t kMaxAssetType = 19;
// A segment table larger than this is no table a writer makes (two entries per zip record); refusing
// it keeps a forged size from making the reader allocate whatever the file claims.
constexpr uint32_t kMaxSegmentTableBytes = 64u * 1024u * 1024u;

uint32_t ReadLe32(const uchar* p)
{
    return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}

void AppendLe32(CNvByteArray* out, uint32_t v)
{
    const char bytes[4] = {char(v & 0xff), char((v >> 8) & 0xff), char((v >> 16) & 0xff), char((v >> 24) & 0xff)};
    out->append(bytes, 4);
}

// Reads exactly `size` bytes unless the file ends or fails first: the count read, -1 on error.
int64_t ReadFully(QFile& file, char* data, int64_t size)
{
    int64_t done = 0;
    while (done < size) {
        const int64_t n = file.read(data + done, size - done);
        if (n < 0)
            return -1;
        if (n == 0)
            break;
        done += n;
    }
    return done;
}

// A segment as the writer lays it out.
struct SSegment
{
    uint32_t offset;
    uint32_t length;
    uint32_t flag;
};

// Flips every bit of the bytes, a machine word at a time.
void InvertBytes(char* data, int64_t size)
{
    int64_t k = 0;
    for (; k + 8 <= size; k += 8) {
        uint64_t word;
        std::memcpy(&word, data + k, 8);
        word = ~word;
        std::memcpy(data + k, &word, 8);
    }
    for (; k < size; ++k)
        data[k] = char(~uchar(data[k]));
}

} // namespace

// Reads and checks the header and, for version 2, the segment table; leaves the file positioned at
// the first archive byte.
int32_t NvReadAssetPackageLayout(QFile& file, const CNvString& path, int32_t assetType,
                                 SNvAssetPackagePayloadLayout* layout)
{
    uchar header[16];
    int64_t got = ReadFully(file, reinterpret_cast<char*>(header), 4);
    if (got < 0)
        return NV_PACKAGE_FILE_IO_ERROR;
    if (got < 4)
        return NV_PACKAGE_FILE_INVALID;
    if (std::memcmp(header, "NVAP", 4) != 0) {
        NvError() << "Invalid signature in " << path;
        return NV_PACKAGE_FILE_INVALID;
    }
    got = ReadFully(file, reinterpret_cast<char*>(header + 4), 4);
    if (got < 0)
        return NV_PACKAGE_FILE_IO_ERROR;
    if (got < 4)
        return NV_PACKAGE_FILE_INVALID;
    const uint32_t version = ReadLe32(header + 4);
    if (version != 1 && version != 2) {
        NvError() << "Unsupported file version(" << int64_t(version) << ") in " << path;
        return NV_PACKAGE_FILE_INVALID;
    }
    if (!file.seek(0))
        return NV_PACKAGE_FILE_IO_ERROR;
    got = ReadFully(file, reinterpret_cast<char*>(header), 16);
    if (got < 0)
        return NV_PACKAGE_FILE_IO_ERROR;
    if (got < 16) {
        NvDebug() << "Invalid header in " << path;
        return NV_PACKAGE_FILE_INVALID;
    }
    uint32_t fileType = ReadLe32(header + 12);
    if (fileType > kMaxAssetType)
        fileType = 0;
    if (assetType < 0 || fileType != uint32_t(assetType)) {
        NvError() << "Invalid assetTypeOfFileFormat in " << path;
        return NV_PACKAGE_FILE_WRONG_TYPE;
    }
    const uint32_t payloadOffset = ReadLe32(header + 8);
    const int64_t fileSize = file.size();
    if (payloadOffset < 16 || int64_t(payloadOffset) > fileSize) {
        NvError() << "Invalid payload offset in " << path;
        return NV_PACKAGE_FILE_INVALID;
    }
    if (!file.seek(payloadOffset)) {
        NvDebug() << "Invalid InvalidPackageError in " << path;
        return NV_PACKAGE_FILE_IO_ERROR;
    }
    layout->segments.clear();
    const int64_t payloadBytes = fileSize - payloadOffset;
    if (version == 1) {
        layout->dataOffset = payloadOffset;
        layout->archiveSize = payloadBytes;
        if (payloadBytes > 0)
            layout->segments.push_back({0, payloadOffset, payloadBytes, false});
        return NV_PACKAGE_FILE_OK;
    }
    uchar sizeField[4];
    if (ReadFully(file, reinterpret_cast<char*>(sizeField), 4) != 4) {
        NvDebug() << "Invalid header in " << path;
        return NV_PACKAGE_FILE_INVALID;
    }
    const uint32_t tableSize = ReadLe32(sizeField);
    // The table counts its own size field; it must hold whole entries and fit in the payload.
    if (tableSize < 4 || int64_t(tableSize) > payloadBytes || (tableSize - 4) % 12 != 0 ||
        tableSize > kMaxSegmentTableBytes) {
        NvError() << "Invalid segment table size " << int64_t(tableSize) << " in " << path;
        return NV_PACKAGE_FILE_INVALID;
    }
    const uint32_t count = (tableSize - 4) / 12;
    std::vector<uchar> table;
    try {
        table.resize(size_t(tableSize - 4));
        layout->segments.reserve(count);
    } catch (const std::bad_alloc&) {
        return NV_PACKAGE_FILE_NO_MEMORY;
    }
    if (ReadFully(file, reinterpret_cast<char*>(table.data()), int64_t(table.size())) != int64_t(table.size())) {
        NvDebug() << "Invalid header in " << path;
        return NV_PACKAGE_FILE_INVALID;
    }
    layout->dataOffset = int64_t(payloadOffset) + tableSize;
    int64_t archiveOffset = 0;
    for (uint32_t i = 0; i < count; ++i) {
        const uchar* entry = table.data() + size_t(i) * 12;
        const uint32_t length = ReadLe32(entry + 4);
        if (length > 0)
            layout->segments.push_back(
                {archiveOffset, layout->dataOffset + archiveOffset, length, ReadLe32(entry + 8) != 0});
        archiveOffset += length;
    }
    layout->archiveSize = archiveOffset;
    // Everything the table promises must be in the file: a short payload is a damaged package, not
    // a smaller archive.
    if (archiveOffset > payloadBytes - int64_t(tableSize)) {
        NvError() << "Truncated payload in " << path;
        return NV_PACKAGE_FILE_INVALID;
    }
    return NV_PACKAGE_FILE_OK;
}

namespace {

} // namespace

int32_t NvCopyAssetPackagePayload(const CNvString& packagePath, int32_t assetType, QIODevice* zip)
{
    if (!zip)
        return NV_PACKAGE_FILE_IO_ERROR;
    QFile file(packagePath);
    // Unbuffered: the copy reads in large blocks of its own; a read buffer would only copy them again.
    if (!file.open(QIODevice::ReadOnly | QIODevice::Unbuffered)) {
        NvError() << "Failed to open " << packagePath << " due to " << file.errorString();
        return NV_PACKAGE_FILE_IO_ERROR;
    }
    SNvAssetPackagePayloadLayout layout;
    const int32_t result = NvReadAssetPackageLayout(file, packagePath, assetType, &layout);
    if (result != NV_PACKAGE_FILE_OK)
        return result;
    std::unique_ptr<char[]> buffer(new (std::nothrow) char[kNvAssetPackageCopyBufferSize]);
    if (!buffer)
        return NV_PACKAGE_FILE_NO_MEMORY;
    // The segments lie one after another from the data offset on, where the file now stands, so the
    // archive is read in whole blocks whatever the segment sizes (a writer makes many short ones
    // around the zip headers); only the inverted parts of a block are touched again.
    const auto& segments = layout.segments;
    const int64_t total = segments.empty() ? 0 : segments.back().archiveOffset + segments.back().length;
    size_t first = 0; // the first segment that may overlap the current block
    for (int64_t at = 0; at < total;) {
        const int64_t wanted = std::min<int64_t>(total - at, kNvAssetPackageCopyBufferSize);
        const int64_t n = ReadFully(file, buffer.get(), wanted);
        if (n < 0)
            return NV_PACKAGE_FILE_IO_ERROR;
        if (n < wanted) {
            NvError() << "Truncated payload in " << packagePath;
            return NV_PACKAGE_FILE_INVALID;
        }
        const int64_t end = at + n;
        while (first < segments.size() && segments[first].archiveOffset + segments[first].length <= at)
            ++first;
        for (size_t i = first; i < segments.size() && segments[i].archiveOffset < end; ++i) {
            if (!segments[i].inverted)
                continue;
            const int64_t from = std::max(at, segments[i].archiveOffset);
            const int64_t to = std::min(end, segments[i].archiveOffset + segments[i].length);
            InvertBytes(buffer.get() + (from - at), to - from);
        }
        if (zip->write(buffer.get(), n) != n)
            return NV_PACKAGE_FILE_IO_ERROR;
        at = end;
    }
    return NV_PACKAGE_FILE_OK;
}

// ---------------------------------------------------------------------------------------------------

CNvAssetPackagePayloadDevice::CNvAssetPackagePayloadDevice(const CNvString& packagePath) : m_file(packagePath) {}

CNvAssetPackagePayloadDevice::~CNvAssetPackagePayloadDevice() = default;

int32_t CNvAssetPackagePayloadDevice::OpenPayload(int32_t assetType)
{
    // Unbuffered on both levels: the unzipper reads in large chunks of its own, which a buffer would
    // only cut up and copy again (and every seek between segments would throw away).
    if (!m_file.open(QIODevice::ReadOnly | QIODevice::Unbuffered)) {
        NvError() << "Failed to open " << m_file.fileName() << " due to " << m_file.errorString();
        return NV_PACKAGE_FILE_IO_ERROR;
    }
    const int32_t result = NvReadAssetPackageLayout(m_file, m_file.fileName(), assetType, &m_layout);
    if (result != NV_PACKAGE_FILE_OK) {
        m_file.close();
        return result;
    }
    QIODevice::open(QIODevice::ReadOnly | QIODevice::Unbuffered);
    return NV_PACKAGE_FILE_OK;
}

qint64 CNvAssetPackagePayloadDevice::size() const
{
    return m_layout.archiveSize;
}

qint64 CNvAssetPackagePayloadDevice::readData(char* data, qint64 maxSize)
{
    int64_t position = pos();
    qint64 done = 0;
    auto segment = std::upper_bound(m_layout.segments.begin(), m_layout.segments.end(), position,
                                    [](int64_t value, const SNvAssetPackagePayloadLayout::SSegment& s) {
                                        return value < s.archiveOffset;
                                    });
    if (segment == m_layout.segments.begin())
        return position >= m_layout.archiveSize ? 0 : -1;
    --segment;
    while (done < maxSize && segment != m_layout.segments.end()) {
        const int64_t within = position - segment->archiveOffset;
        if (within >= segment->length) {
            ++segment;
            continue;
        }
        const int64_t wanted = std::min<int64_t>(maxSize - done, segment->length - within);
        // Segments follow one another in the file: a read going on from the last one needs no seek.
        if (m_file.pos() != segment->fileOffset + within && !m_file.seek(segment->fileOffset + within))
            return done > 0 ? done : -1;
        const int64_t n = ReadFully(m_file, data + done, wanted);
        if (n < 0)
            return done > 0 ? done : -1;
        if (segment->inverted)
            InvertBytes(data + done, n);
        done += n;
        position += n;
        if (n < wanted)
            break; // the file ended early: the archive reads as cut short
    }
    return done;
}

CNvByteArray NvSegmentAssetPackageArchive(const CNvByteArray& archive)
{
    const int64_t size = archive.size();
    const auto* bytes = reinterpret_cast<const uchar*>(archive.constData());
    struct SRegion
    {
        int64_t begin;
        int64_t end;
    };
    std::vector<SRegion> regions;
    int64_t p = 0;
    while (p < size) {
        if (bytes[p] == 'P' && p + 1 < size && bytes[p + 1] == 'K' && p + 2 < size) {
            if (p + 3 < size && bytes[p + 2] == 0x01 && bytes[p + 3] == 0x02) {
                regions.push_back({p, size});
                break;
            }
            const int64_t end = std::min<int64_t>(p + 20, size);
            regions.push_back({p, end});
            p = end;
            continue;
        }
        p += 2;
    }
    std::vector<SSegment> segments;
    int64_t cursor = 0;
    for (size_t i = 0; i < regions.size(); ++i) {
        // The gap before a region; inner gaps are listed even when empty, after the region that
        // starts at the same offset.
        const SSegment plain{uint32_t(regions[i].begin), uint32_t(regions[i].end - regions[i].begin), 0};
        if (regions[i].begin > cursor) {
            segments.push_back({uint32_t(cursor), uint32_t(regions[i].begin - cursor), 1});
            segments.push_back(plain);
        } else {
            segments.push_back(plain);
            if (i > 0)
                segments.push_back({uint32_t(cursor), 0, 1});
        }
        cursor = regions[i].end;
    }
    if (cursor < size || regions.empty())
        segments.push_back({uint32_t(cursor), uint32_t(size - cursor), 1});
    if (size == 0)
        segments.clear();

    CNvByteArray payload;
    payload.reserve(int(4 + segments.size() * 12 + size_t(size)));
    AppendLe32(&payload, uint32_t(4 + segments.size() * 12));
    for (const SSegment& segment : segments) {
        AppendLe32(&payload, segment.offset);
        AppendLe32(&payload, segment.length);
        AppendLe32(&payload, segment.flag);
    }
    const int start = payload.size();
    payload.append(archive);
    char* out = payload.data() + start;
    for (const SSegment& segment : segments)
        if (segment.flag != 0)
            for (uint32_t k = 0; k < segment.length; ++k)
                out[segment.offset + k] = char(~uchar(out[segment.offset + k]));
    return payload;
}

int32_t NvWriteAssetPackageFile(const CNvString& zipPath, const CNvString& packagePath,
                                const SNvAssetPackageFileHeader& header)
{
    QFile zip(zipPath);
    if (!zip.open(QIODevice::ReadOnly)) {
        NvDebug() << zipPath << " open error!";
        return -1;
    }
    const CNvByteArray archive = zip.readAll();
    zip.close();

    CNvByteArray content(header.magic, 4);
    AppendLe32(&content, header.version);
    AppendLe32(&content, header.payloadOffset);
    AppendLe32(&content, header.assetType);
    if (header.payloadOffset > 16)
        content.append(CNvByteArray(int(header.payloadOffset - 16), ' '));
    if (header.version >= 2)
        content.append(NvSegmentAssetPackageArchive(archive));
    else
        content.append(archive);

    // Written beside the target and renamed over it once complete: a reader never sees half a file.
    QSaveFile out(packagePath);
    if (!out.open(QIODevice::WriteOnly) || out.write(content) != content.size() || !out.commit()) {
        NvDebug() << "Failed to write package content! " << zipPath;
        out.cancelWriting();
        return -1;
    }
    return 0;
}
