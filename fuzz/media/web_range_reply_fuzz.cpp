// Feeds arbitrary range replies (status, "Content-Range" header, body split into arbitrary pieces)
// to the cutting of replies into regions and the region cache: only whole regions of their real
// length may come out, at the right offsets of the file, and reads from the cache never go past a
// region. The input: 1 byte status choice, 1 byte region index, 2 bytes chunk size, 1 byte header
// length, the "Content-Range" value, then the body.
#include "engine/media/web/nv_range_reply_assembler.h"
#include "engine/media/web/nv_region_web_reader_ffmpeg_io.h"
#include "engine/media/web/nv_web_readers.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace {

constexpr int64_t kRegionSize = 4096;
constexpr int64_t kTotalSize = 5 * kRegionSize + 123;

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 5)
        return 0;
    const int32_t status = (data[0] & 1) ? 206 : (data[0] & 2) ? 200 : int32_t(data[0]) * 3;
    const int32_t region = data[1] % 7; // past the file sometimes
    const int chunk = 1 + ((data[2] << 8) | data[3]);
    const size_t headerLength = std::min<size_t>(data[4], size - 5);
    const QByteArray contentRange(reinterpret_cast<const char*>(data + 5), int(headerLength));
    const QByteArray body(reinterpret_cast<const char*>(data + 5 + headerLength), int(size - 5 - headerLength));

    // Regions are stored without a manager: storing and reading never reach it.
    CNvRegionWebReader* reader = new CNvRegionWebReader(nullptr, "http://127.0.0.1/x", kTotalSize, kRegionSize, 4);
    CNvRangeReplyAssembler assembler(kTotalSize, kRegionSize, region, 3);
    if (assembler.SetHeaders(status, contentRange)) {
        for (int offset = 0; offset < body.size(); offset += chunk) {
            const bool more = assembler.Feed(body.mid(offset, chunk), [&](int32_t index, const QByteArray& bytes) {
                if (bytes.size() != reader->RegionLength(index) || index < region || index >= region + 3)
                    std::abort();
                if (!reader->StoreRegion(index, bytes))
                    std::abort();
            });
            if (!more)
                break;
        }
    }
    if (assembler.DeliveredRequested() && reader->ReadRegion(region).isEmpty())
        std::abort();
    // Reads through the FFmpeg input stay inside what is cached.
    for (int32_t i = 0; i < reader->RegionCount(); ++i) {
        const QByteArray bytes = reader->ReadRegion(i);
        if (bytes.isEmpty())
            continue;
        CNvRegionWebReaderFFMpegIO io(reader);
        uint8_t buffer[64];
        io.Seek(int64_t(i) * kRegionSize + (bytes.size() > 10 ? bytes.size() - 10 : 0), SEEK_SET);
        const int got = io.Read(buffer, 10);
        if (got != std::min<int>(10, bytes.size()))
            std::abort();
    }
    reader->Release();
    return 0;
}
