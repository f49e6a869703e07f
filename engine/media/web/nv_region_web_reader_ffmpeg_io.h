#pragma once
// FFmpeg input over a remote file read by byte ranges through the web reader manager's region cache.
// FFmpeg's own HTTP client is used only once, to learn the file's size; the demuxer's reads then block
// on the decoding thread until the manager (on the GUI thread) has stored the regions they need.

#include "engine/foundation/nv_com_ptr.h"
#include "engine/media/readers/nv_custom_ffmpeg_io.h"

#include <memory>

class CNvRegionWebReader;
class CNvWebReaderManager;

class CNvRegionWebReaderFFMpegIO : public CNvBaseCustomFFMpegIO
{
public:
    explicit CNvRegionWebReaderFFMpegIO(CNvRegionWebReader* reader);
    ~CNvRegionWebReaderFFMpegIO() override;

    bool Open() override { return true; }
    // Bytes copied; AVERROR_EOF at the end; AVERROR(EPERM) when the region cannot be requested;
    // AVERROR_EXIT when the wait was broken; AVERROR(EIO) when the download kept failing.
    int32_t Read(uint8_t* buffer, int32_t size) override;
    int64_t Seek(int64_t offset, int32_t whence) override;

    int64_t Position() const { return m_position; }

private:
    CNvComPtr<CNvRegionWebReader> m_reader;
    int64_t m_position = 0;
};

// The URL in the form both FFmpeg's HTTP client and the manager use (parsed leniently, fully
// percent-encoded).
CNvString NvEncodeWebUrl(const CNvString& url);
// Learns the size of a remote file through FFmpeg's HTTP client (web protocols only, TLS peers
// verified, with a time-out); −1 on failure (logged).
int64_t NvGetWebResourceSize(const CNvString& url, int32_t timeoutMs);
// Null for an empty URL, no manager, a buffer size outside 1024..1048576 or a file whose size cannot
// be learnt.
std::unique_ptr<CNvBaseCustomFFMpegIO> NvCreateRegionWebReaderFFMpegIO(const CNvString& url,
                                                                       CNvWebReaderManager* manager,
                                                                       int32_t bufferSize);
