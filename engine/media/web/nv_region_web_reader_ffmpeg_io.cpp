/*
 * Serves FFmpeg's reads of a remote file from fixed-size regions, asking the manager for those not
 * yet there and waiting for them. The factory function at the end first learns the file's size
 * over the network, then gets a region reader for the encoded URL and wraps it in the I/O object.
 * Read and Seek share only m_position, which stays between 0 and the total size.
 */
#include "engine/media/web/nv_region_web_reader_ffmpeg_io.h"

#include "engine/foundation/nv_log.h"
#include "engine/media/readers/nv_ffmpeg_utils.h"
#include "engine/media/web/nv_web_reader_manager.h"
#include "engine/media/web/nv_web_readers.h"

#include <QUrl>

#include <algorithm>
#include <cstring>

extern "C" {
#include <libavformat/avio.h>
#include <libavutil/dict.h>
}

CNvRegionWebReaderFFMpegIO::CNvRegionWebReaderFFMpegIO(CNvRegionWebReader* reader)
    : CNvBaseCustomFFMpegIO(reader->Url()), m_reader(reader)
{
}

CNvRegionWebReaderFFMpegIO::~CNvRegionWebReaderFFMpegIO() = default;

int32_t CNvRegionWebReaderFFMpegIO::Read(uint8_t* buffer, int32_t size)
{
    const int64_t total = m_reader->TotalSize();
    const int64_t regionSize = m_reader->RegionSize();
    CNvWebReaderManager* manager = m_reader->Manager();
    int64_t p = m_position;
    if (p >= total)
        return AVERROR_EOF;
    if (size <= 0 || !buffer)
        return 0;
    const int64_t wanted = std::min<int64_t>(size, total - p);
    int64_t copied = 0;
    while (copied < wanted) {
        // With regions of 1000 bytes, position 2300 lies in region 2 at offset 300. A read
        // crossing a region's end goes round the loop again for the next one.
        const int32_t index = int32_t(p / regionSize);
        const int64_t offset = p % regionSize;
        CNvByteArray bytes = m_reader->ReadRegion(index);
        if (bytes.isEmpty()) {
            // Failures are counted from here, so those of earlier reads don't use up this read's
            // retries.
            const int32_t failuresBefore = m_reader->FailureCount(index);
            for (;;) {
                uint32_t generation = 0;
                if (!m_reader->RequestRegion(index, false, &generation))
                    return AVERROR(EPERM);
                // The following region is asked for as well; its answer is ignored, so a refusal
                // there doesn't fail this read.
                m_reader->RequestRegion(index + 1, true, nullptr);
                // A finished wait doesn't prove that this region arrived, so it is read again and,
                // if still empty, requested again.
                if (!manager->WaitForWebData(generation))
                    return AVERROR_EXIT;
                bytes = m_reader->ReadRegion(index);
                if (!bytes.isEmpty())
                    break;
                // With maxRetries 3 and 2 earlier failures, the read gives up when the count
                // reaches 6, the fourth new failure.
                if (m_reader->FailureCount(index) - failuresBefore > manager->Settings().maxRetries) {
                    NvError() << "Failed to download region " << index << " of " << Name();
                    return AVERROR(EIO);
                }
            }
        }
        // Never past what the region really holds.
        const int64_t available = std::min<int64_t>(m_reader->RegionLength(index), bytes.size()) - offset;
        // Without this check a region shorter than the offset would give memcpy a negative length,
        // or keep the loop going for ever with nothing copied.
        if (available <= 0) {
            NvError() << "Web region " << index << " of " << Name() << " is shorter than expected";
            return AVERROR(EIO);
        }
        const int64_t n = std::min(available, wanted - copied);
        std::memcpy(buffer + copied, bytes.constData() + offset, size_t(n));
        copied += n;
        p += n;
    }
    // Moved only on success: a read that fails after copying some regions leaves the position
    // where it was, and the same bytes can be read again.
    m_position = p;
    return int32_t(copied);
}

int64_t CNvRegionWebReaderFFMpegIO::Seek(int64_t offset, int32_t whence)
{
    const int64_t total = m_reader->TotalSize();
    // FFmpeg asks for the size through this flag; the position must not move.
    if (whence & AVSEEK_SIZE)
        return total;
    whence &= ~AVSEEK_FORCE;
    int64_t position;
    if (whence == SEEK_CUR)
        position = m_position + offset;
    else if (whence == SEEK_END)
        position = total + offset;
    else
        position = offset;
    // The end itself is a valid position; the next Read there answers AVERROR_EOF.
    if (position < 0 || position > total)
        return -1;
    m_position = position;
    return position;
}

CNvString NvEncodeWebUrl(const CNvString& url)
{
    // The fully encoded form is plain ASCII, so Latin-1 loses nothing here or in the conversion
    // back to bytes.
    return CNvString::fromLatin1(QUrl(url, QUrl::TolerantMode).toEncoded(QUrl::FullyEncoded));
}

int64_t NvGetWebResourceSize(const CNvString& url, int32_t timeoutMs)
{
    const CNvByteArray encoded = NvEncodeWebUrl(url).toLatin1();
    AVDictionary* options = nullptr;
    av_dict_set(&options, "protocol_whitelist", "http,https,tls,tcp", 0);
    av_dict_set(&options, "tls_verify", "1", 0);
    if (timeoutMs > 0) {
        // Both options take microseconds: 15000 ms becomes 15000000. The factor is widened first,
        // as a 32-bit product would overflow above about 2147 seconds.
        const CNvByteArray microseconds = CNvByteArray::number(qlonglong(timeoutMs) * 1000);
        av_dict_set(&options, "rw_timeout", microseconds.constData(), 0);
        av_dict_set(&options, "timeout", microseconds.constData(), 0);
    }
    AVIOContext* context = nullptr;
    const int result = avio_open2(&context, encoded.constData(), AVIO_FLAG_READ, nullptr, &options);
    // avio_open2 leaves the options it didn't use in the dictionary, so it is freed whether or not
    // the open succeeded.
    av_dict_free(&options);
    if (result < 0) {
        NvError() << "avio_open() failed for " << url << " due to:" << NvFFMpegErrorText(result);
        return -1;
    }
    const int64_t total = avio_size(context);
    avio_closep(&context);
    // avio_size answers a negative error code when the size is unknown; an empty file is refused
    // too.
    if (total <= 0) {
        NvErrorF("Invalid web asset size!");
        return -1;
    }
    return total;
}

std::unique_ptr<CNvBaseCustomFFMpegIO> NvCreateRegionWebReaderFFMpegIO(const CNvString& url,
                                                                       CNvWebReaderManager* manager,
                                                                       int32_t bufferSize)
{
    if (url.isEmpty() || !manager)
        return nullptr;
    // Checked before the size request, so a bad argument costs no network access.
    if (bufferSize < 1024 || bufferSize > 1048576) {
        NvErrorF("Improper buffer size!");
        return nullptr;
    }
    const int64_t total = NvGetWebResourceSize(url, manager->Settings().transferTimeoutMs);
    if (total <= 0)
        return nullptr;
    CNvComPtr<CNvRegionWebReader> reader = manager->GetRegionReader(NvEncodeWebUrl(url), total);
    if (!reader)
        return nullptr;
    auto io = std::make_unique<CNvRegionWebReaderFFMpegIO>(reader.Get());
    if (!io->Open() || !io->CreateIOContext(bufferSize))
        return nullptr;
    return io;
}
