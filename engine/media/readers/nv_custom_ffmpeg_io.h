#pragma once
// FFmpeg reads plain files by path; media in the engine's embedded resources (":/" paths), in
// regions of larger files and on web servers reach it through a custom, read-only AVIOContext
// whose callbacks go to one of these objects.

#include "engine/foundation/nv_types.h"
#include "engine/media/readers/nv_ffmpeg_compat.h"

#include <memory>

class QFile;
class CNvWebReaderManager;

class CNvBaseCustomFFMpegIO
{
public:
    virtual ~CNvBaseCustomFFMpegIO();
    CNvBaseCustomFFMpegIO(const CNvBaseCustomFFMpegIO&) = delete;
    CNvBaseCustomFFMpegIO& operator=(const CNvBaseCustomFFMpegIO&) = delete;

    virtual bool Open() = 0;
    // Bytes read, AVERROR_EOF at the end, or another negative FFmpeg error.
    virtual int32_t Read(uint8_t* buffer, int32_t size) = 0;
    virtual int32_t Write(const uint8_t* buffer, int32_t size);
    // The new stream position, the stream size for AVSEEK_SIZE, or −1.
    virtual int64_t Seek(int64_t offset, int32_t whence) = 0;

    // Probes the stream's format from its first bytes and makes the demuxer read through this
    // object. False for a null demuxer or one that already has an I/O context. The caller then
    // opens the demuxer with the URL "".
    bool AttachToFormatContext(AVFormatContext* demuxer);

    const CNvString& Name() const { return m_name; }
    AVIOContext* IOContext() const { return m_ioContext; }

    // Makes the AVIO context over a buffer of bufferSize bytes; false on allocation failure.
    bool CreateIOContext(int32_t bufferSize);

protected:
    explicit CNvBaseCustomFFMpegIO(const CNvString& name) : m_name(name) {}

private:
    CNvString m_name;
    AVIOContext* m_ioContext = nullptr;
};

// A region [start, end) of a file (end −1: up to the end of the file), seen as a stream that starts
// at 0. Files are read through Qt, so ":/" resource paths work too.
class CNvNvFileCustomFFMpegIO : public CNvBaseCustomFFMpegIO
{
public:
    CNvNvFileCustomFFMpegIO(const CNvString& path, int64_t regionStart, int64_t regionEnd);
    ~CNvNvFileCustomFFMpegIO() override;

    bool Open() override;
    int32_t Read(uint8_t* buffer, int32_t size) override;
    int64_t Seek(int64_t offset, int32_t whence) override;

    NvAVOutputFormat* GuessOutputFormat() const;

private:
    std::unique_ptr<QFile> m_file;
    int64_t m_regionStart;
    int64_t m_regionEnd;
};

// Resource paths (":/…") get a file I/O; http(s) paths get a web-region I/O when web access is
// allowed and a manager is given; everything else null (FFmpeg then opens the path itself).
std::unique_ptr<CNvBaseCustomFFMpegIO> NvCreateCustomFFMpegIO(const CNvString& path, bool allowWeb,
                                                              bool write, CNvWebReaderManager* manager);
// avformat_open_input for media, with the protocols NvMakeMediaOpenOptions allows. *demuxer may
// already read through a custom I/O (url then ""), and web media is opened as it comes. Local media
// opened by path may open the file itself and nothing else: a demuxer that would open further files
// on its own (a concat list's entries, a playlist's segments, an image pattern's pictures, a movie's
// external references) is refused, with a warning naming the file. avformat_open_input's result; on
// failure *demuxer is freed and null.
int NvOpenMediaDemuxer(AVFormatContext** demuxer, const CNvString& path, const char* url,
                       NvAVInputFormat* format);
// Opens the demuxer of a reader: through custom I/O where one applies (resources, web regions),
// otherwise by path, through NvOpenMediaDemuxer in both cases. Logs the failure and returns false;
// on success *io holds the custom I/O (or null) and *demuxer the context.
bool NvOpenReaderDemuxer(const CNvString& path, CNvWebReaderManager* manager,
                         std::unique_ptr<CNvBaseCustomFFMpegIO>* io, AVFormatContext** demuxer);
// The whole file; null for an empty path, a buffer size outside 1024..1048576 or a file that
// cannot be opened.
std::unique_ptr<CNvBaseCustomFFMpegIO> NvCreateFileFFMpegIO(const CNvString& path, int32_t bufferSize);
// A region of a file; null for an empty path, a negative start or an end (≥ 0) not after the start.
std::unique_ptr<CNvBaseCustomFFMpegIO> NvCreateFileRegionFFMpegIO(const CNvString& path, int64_t regionStart,
                                                                  int64_t regionEnd, int32_t bufferSize);

// The web-region I/O comes from the web readers; until they register a factory, web paths get none.
using NvRegionWebReaderIOFactory = std::unique_ptr<CNvBaseCustomFFMpegIO> (*)(const CNvString& url,
                                                                              CNvWebReaderManager* manager,
                                                                              int32_t bufferSize);
void NvSetRegionWebReaderIOFactory(NvRegionWebReaderIOFactory factory);
