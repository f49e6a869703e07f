#include "engine/effects/nv_lut_data.h"

#include "engine/foundation/nv_log.h"
#include "engine/media/frames/nv_aligned_memory.h"

#include <QFile>
#include <QtEndian>

#include <cstring>

namespace {

const char kSignature[8] = {'.', 'K', 'V', '-', 'L', 'U', 'T', ' '};

uint32_t ReadU32(const uint8_t* p)
{
    return qFromLittleEndian<quint32>(p);
}

uint64_t ReadU64(const uint8_t* p)
{
    return qFromLittleEndian<quint64>(p);
}

} // namespace

CNvLutData::CNvLutData(const CNvString& path) : m_path(path)
{
    Load();
}

CNvLutData::~CNvLutData()
{
    Free();
}

void CNvLutData::Free()
{
    NvAlignedFree(m_data);
    m_data = nullptr;
    m_levelValues.clear();
    m_levelValues.shrink_to_fit();
    m_path.clear();
}

void CNvLutData::Load()
{
    // Unbuffered: the data block is read once, straight into its own buffer.
    QFile file(m_path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Unbuffered)) {
        NvError() << "Failed to open lut file " << m_path;
        return;
    }

    uint8_t header[kHeaderSize];
    const qint64 got = file.read(reinterpret_cast<char*>(header), kHeaderSize);
    if (got < static_cast<qint64>(sizeof kSignature) ||
        std::memcmp(header, kSignature, sizeof kSignature) != 0) {
        NvError() << "Invalid lut file signature!";
        return;
    }
    if (got < 12) {
        NvError() << "Failed to read lut file version of " << m_path;
        return;
    }
    const uint32_t version = ReadU32(header + 8);
    if (version != 1) {
        NvError() << "Unsupported lut file version " << version << " of " << m_path;
        return;
    }
    if (got < kHeaderSize) {
        NvError() << "Failed to read lut file header!";
        return;
    }
    const uint32_t levelCount = ReadU32(header + 12);
    const uint32_t reserved = ReadU32(header + 16);
    const bool is3D = ReadU32(header + 20) != 0;
    const uint64_t levelOffset = ReadU64(header + 32);
    if (reserved != 0) {
        NvError() << "Invalid reserved lut file header field of " << m_path;
        return;
    }
    if (levelCount < 1 || levelCount > kMaxLevelCount) {
        NvError() << "Invalid lut level count " << levelCount << " of " << m_path;
        return;
    }

    // Everything the header promises must lie inside the file before anything is sought or
    // allocated: the offset is a full 64-bit value and the data size follows from n.
    const uint64_t fileSize = static_cast<uint64_t>(file.size());
    const uint64_t levelBytes = uint64_t(levelCount) * sizeof(float);
    if (levelOffset > fileSize || fileSize - levelOffset < levelBytes) {
        NvError() << "Failed to read lut level values!";
        return;
    }
    const size_t dataSize = DataSizeFor(static_cast<int>(levelCount), is3D);
    if (fileSize - levelOffset - levelBytes < dataSize) {
        NvError() << "Failed to read lut data!";
        return;
    }
    if (!file.seek(static_cast<qint64>(levelOffset))) {
        NvError() << "Failed to seek in lut file " << m_path;
        return;
    }

    std::vector<float> levels(levelCount);
    if (file.read(reinterpret_cast<char*>(levels.data()), static_cast<qint64>(levelBytes)) !=
        static_cast<qint64>(levelBytes)) {
        NvError() << "Failed to read lut level values!";
        return;
    }
    for (float& level : levels)
        level = qFromLittleEndian<float>(&level);

    uint8_t* data = NvAlignedMalloc(dataSize);
    if (!data) {
        NvError() << "Failed to allocate lut data for " << m_path;
        return;
    }
    // The size was checked above, but the file may have shrunk since.
    if (file.read(reinterpret_cast<char*>(data), static_cast<qint64>(dataSize)) !=
        static_cast<qint64>(dataSize)) {
        NvError() << "Failed to read lut data!";
        NvAlignedFree(data);
        return;
    }

    m_version = static_cast<int32_t>(version);
    m_is3D = is3D;
    m_levelValues = std::move(levels);
    m_data = data;
}
