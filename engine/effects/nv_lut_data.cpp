#include "engine/effects/nv_lut_data.h"

#include "engine/foundation/nv_log.h"
#include "engine/foundation/nv_regular_file.h"
#include "engine/media/frames/nv_aligned_memory.h"

#include <QFile>
#include <QtEndian>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include <sys/uio.h>
#include <unistd.h>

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

// Reads up to `size` bytes at `offset`, going on after interruptions and short reads; the count
// read (less at the file's end), or -1 on an error. A file without a descriptor of its own (a Qt
// resource) is read through QFile.
qint64 ReadAt(QFile& file, int fd, void* buffer, qint64 size, qint64 offset)
{
    if (fd < 0) {
        if (!file.seek(offset))
            return -1;
        return file.read(static_cast<char*>(buffer), size);
    }
    qint64 done = 0;
    while (done < size) {
        const ssize_t n =
            ::pread(fd, static_cast<char*>(buffer) + done, size_t(size - done), off_t(offset + done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return -1;
        if (n == 0)
            break;
        done += n;
    }
    return done;
}

// The two parts filled in one call; whatever a short read leaves (a signal, a file still being
// written) is read on by position. The count read (less at the file's end), or -1 on an error.
qint64 ReadVAt(QFile& file, int fd, iovec (&parts)[2], qint64 offset)
{
    ssize_t n = 0;
    while (fd >= 0 && (n = ::preadv(fd, parts, 2, off_t(offset))) < 0 && errno == EINTR) {
    }
    if (n < 0)
        return -1;
    qint64 total = 0;
    for (const iovec& part : parts) {
        const qint64 length = static_cast<qint64>(part.iov_len);
        const qint64 have = std::min<qint64>(std::max<qint64>(n - total, 0), length);
        if (have < length) {
            const qint64 rest = ReadAt(file, fd, static_cast<char*>(part.iov_base) + have, length - have,
                                       offset + total + have);
            if (rest < 0)
                return -1;
            if (rest < length - have)
                return total + have + rest; // the file ended inside this part
        }
        total += length;
    }
    return total;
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
    std::free(m_block);
    m_block = nullptr;
    m_data = nullptr;
    m_levelValues.clear();
    m_levelValues.shrink_to_fit();
    m_path.clear();
}

void CNvLutData::Load()
{
    // Unbuffered, and read by position: the header takes one read and the level table with the data
    // block behind it a second one, straight into their own buffers. The data block is most of the
    // file, so every further system call or copy shows beside the kernel's copy of it.
    QFile file;
    if (!NvOpenRegularFile(file, m_path, "lut file ", true))
        return;
    const int fd = file.handle();
    const qint64 size = file.size();

    uint8_t header[kHeaderSize];
    const qint64 got = ReadAt(file, fd, header, kHeaderSize, 0);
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

    // Everything the header promises must lie inside the file before anything is read or
    // allocated: the offset is a full 64-bit value and the data size follows from n.
    const uint64_t fileSize = size > 0 ? static_cast<uint64_t>(size) : 0;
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

    std::vector<float> levels(levelCount);
    // Aligned by hand inside a plain allocation: the allocator splits an aligned request of this
    // size off a larger block, so a LUT loaded after one just freed could not reuse its memory and
    // each load touched fresh pages.
    void* block = std::malloc(dataSize + NV_BUFFER_ALIGNMENT - 1);
    uint8_t* data =
        block ? reinterpret_cast<uint8_t*>((reinterpret_cast<uintptr_t>(block) + NV_BUFFER_ALIGNMENT - 1) &
                                           ~uintptr_t(NV_BUFFER_ALIGNMENT - 1))
              : nullptr;
    if (!data) {
        NvError() << "Failed to allocate lut data for " << m_path;
        return;
    }
    // The sizes were checked above, but the file may have shrunk since.
    iovec parts[2] = {{levels.data(), static_cast<size_t>(levelBytes)}, {data, dataSize}};
    const qint64 read = ReadVAt(file, fd, parts, static_cast<qint64>(levelOffset));
    if (read < static_cast<qint64>(levelBytes)) {
        NvError() << "Failed to read lut level values!";
        std::free(block);
        return;
    }
    if (read - static_cast<qint64>(levelBytes) != static_cast<qint64>(dataSize)) {
        NvError() << "Failed to read lut data!";
        std::free(block);
        return;
    }
    for (float& level : levels)
        level = qFromLittleEndian<float>(&level);

    m_version = static_cast<int32_t>(version);
    m_is3D = is3D;
    m_levelValues = std::move(levels);
    m_block = block;
    m_data = data;
}
