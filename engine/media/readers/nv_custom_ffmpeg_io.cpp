/*
 * Lets FFmpeg demux media through C++ objects, and opens demuxers either over such an object or by
 * path. The two callbacks forward FFmpeg's reads and seeks to the virtual Read and Seek, and the
 * file class maps those onto a region of a QFile. The order is fixed: Open, then CreateIOContext,
 * then AttachToFormatContext, then the open through NvOpenMediaDemuxer, which NvOpenReaderDemuxer
 * runs as one sequence. The I/O object owns the AVIO context and its buffer while the demuxer
 * merely borrows them, so the object has to outlive the demuxer.
 */
#include "engine/media/readers/nv_custom_ffmpeg_io.h"

#include "engine/foundation/nv_log.h"
#include "engine/media/readers/nv_ffmpeg_utils.h"

#include <QFile>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <vector>

namespace {

int ReadPacket(void* opaque, uint8_t* buffer, int size)
{
    return static_cast<CNvBaseCustomFFMpegIO*>(opaque)->Read(buffer, size);
}

int64_t SeekStream(void* opaque, int64_t offset, int whence)
{
    return static_cast<CNvBaseCustomFFMpegIO*>(opaque)->Seek(offset, whence);
}

// Atomic, so a factory may be registered on one thread while another opens media.
std::atomic<NvRegionWebReaderIOFactory> g_webFactory{nullptr};

} // namespace

// The buffer is freed through the context's own pointer because FFmpeg may have replaced the one
// allocated in CreateIOContext. avio_context_free does not release the buffer, hence the separate
// step before it.
CNvBaseCustomFFMpegIO::~CNvBaseCustomFFMpegIO()
{
    if (m_ioContext) {
        av_freep(&m_ioContext->buffer);
        avio_context_free(&m_ioContext);
    }
}

int32_t CNvBaseCustomFFMpegIO::Write(const uint8_t*, int32_t)
{
    return AVERROR_UNKNOWN;
}

// Call it once per object, since a second call would overwrite the pointer to the first context.
// The buffer belongs to the context once that exists; until then a failure has to free it here.
bool CNvBaseCustomFFMpegIO::CreateIOContext(int32_t bufferSize)
{
    auto* buffer = static_cast<uint8_t*>(av_malloc(size_t(bufferSize)));
    if (!buffer)
        return false;
    // The 0 and the null write callback make the context read-only. The opaque pointer is passed
    // as the base type, which is the type the callbacks cast it back to.
    m_ioContext = avio_alloc_context(buffer, bufferSize, 0, this, ReadPacket, nullptr, SeekStream);
    if (!m_ioContext) {
        av_free(buffer);
        return false;
    }
    return true;
}

// The probe calls Read directly, bypassing the AVIO context, whose buffer therefore stays empty
// and whose position stays 0. The demuxer is changed only after the probe succeeds, so on false
// the caller still has a plain context to free.
bool CNvBaseCustomFFMpegIO::AttachToFormatContext(AVFormatContext* demuxer)
{
    if (!demuxer || demuxer->pb || !m_ioContext)
        return false;
    const int32_t capacity = m_ioContext->buffer_size;
    // The probe reads up to AVPROBE_PADDING_SIZE bytes past the data, which must be zero: probe
    // from a padded copy, never from the AVIO buffer itself.
    std::vector<uint8_t> probeBuffer(size_t(capacity) + AVPROBE_PADDING_SIZE, 0);
    const int32_t got = Read(probeBuffer.data(), capacity);
    if (got <= 0) {
        NvError() << "Failed to read header from file " << m_name;
        return false;
    }
    std::memset(probeBuffer.data() + got, 0, AVPROBE_PADDING_SIZE);
    // The AVIO context still believes it is at 0. Without this rewind, after a probe of 32768
    // bytes, the demuxer would receive byte 32768 as the first byte of the stream.
    Seek(0, SEEK_SET);

    AVProbeData probe = {};
    probe.filename = "";
    probe.buf = probeBuffer.data();
    probe.buf_size = got;
    probe.mime_type = "";
    NvAVInputFormat* format = av_probe_input_format(&probe, 1);
    if (!format) {
        NvError() << "Failed to probe input format for file " << m_name;
        return false;
    }
    demuxer->iformat = format;
    demuxer->pb = m_ioContext;
    // Tells FFmpeg that the I/O context is the caller's, so closing the demuxer leaves it for this
    // object's destructor to free.
    demuxer->flags |= AVFMT_FLAG_CUSTOM_IO;
    return true;
}

CNvNvFileCustomFFMpegIO::CNvNvFileCustomFFMpegIO(const CNvString& path, int64_t regionStart,
                                                 int64_t regionEnd)
    : CNvBaseCustomFFMpegIO(path), m_regionStart(regionStart), m_regionEnd(regionEnd)
{
}

CNvNvFileCustomFFMpegIO::~CNvNvFileCustomFFMpegIO()
{
    if (m_file)
        m_file->close();
}

// On failure m_file is null again, and Read and Seek then return errors.
bool CNvNvFileCustomFFMpegIO::Open()
{
    if (m_regionStart < 0 || (m_regionEnd >= 0 && m_regionStart >= m_regionEnd))
        return false;
    m_file = std::make_unique<QFile>(Name());
    if (!m_file->open(QIODevice::ReadOnly)) {
        NvError() << "CNvFile::open() failed for " << Name();
        m_file.reset();
        return false;
    }
    const int64_t size = m_file->size();
    // Start 0 is exempt from the size check so that an empty file still opens. In a file of 1000
    // bytes the region 200..1000 is accepted, while 200..1001 and a start of 1000 are refused.
    if ((m_regionStart == 0 || m_regionStart < size) && (m_regionEnd < 0 || m_regionEnd <= size)) {
        if (m_regionStart == 0 || m_file->seek(m_regionStart))
            return true;
    }
    m_file->close();
    m_file.reset();
    return false;
}

int32_t CNvNvFileCustomFFMpegIO::Read(uint8_t* buffer, int32_t size)
{
    if (!m_file || !m_file->isOpen())
        return AVERROR_UNKNOWN;
    if (!buffer || size < 0)
        return AVERROR(EINVAL);
    // Reads stop at the region's end: with a region of 100..150 and the file at 140, a request for
    // 4096 bytes returns 10, and the next returns AVERROR_EOF.
    int64_t wanted = size;
    if (m_regionEnd >= 0)
        wanted = std::max<int64_t>(0, std::min<int64_t>(wanted, m_regionEnd - m_file->pos()));
    if (wanted == 0)
        return AVERROR_EOF;
    const int64_t got = m_file->read(reinterpret_cast<char*>(buffer), wanted);
    if (got < 0) {
        NvError() << "Failed to read bytes from file: " << Name();
        return AVERROR_UNKNOWN;
    }
    // QFile reports the end of the file as 0 bytes, whereas FFmpeg expects AVERROR_EOF from a read
    // callback.
    if (got == 0)
        return AVERROR_EOF;
    return int32_t(got);
}

// Positions on FFmpeg's side count from the region's start. For a region of 1000..5000, SEEK_SET
// with 200 moves the file to 1200 and returns 200; SEEK_END with -100 moves it to 4900 and returns
// 3900.
int64_t CNvNvFileCustomFFMpegIO::Seek(int64_t offset, int32_t whence)
{
    if (!m_file || !m_file->isOpen())
        return -1;
    const int64_t fileSize = m_file->size();
    // A size query, answered without moving the file position.
    if (whence & AVSEEK_SIZE) {
        if (m_regionStart < 1 && m_regionEnd < 0)
            return fileSize;
        if (m_regionEnd >= 0)
            return m_regionEnd - m_regionStart;
        return fileSize - m_regionStart;
    }
    // AVSEEK_FORCE is a hint bit that may be combined with the origin; left in, it would make the
    // comparisons below miss and the offset count from the region's start.
    whence &= ~AVSEEK_FORCE;
    int64_t position;
    if (whence == SEEK_CUR)
        position = m_file->pos() + offset;
    else if (whence == SEEK_END)
        position = (m_regionEnd >= 0 ? m_regionEnd : fileSize) + offset;
    else
        position = m_regionStart + offset;
    // Landing exactly on the region's end is allowed; the next Read then reports the end of the
    // stream.
    if (position < m_regionStart || (m_regionEnd >= 0 && position > m_regionEnd))
        return -1;
    if (!m_file->seek(position))
        return -1;
    return position - m_regionStart;
}

// With no format name or MIME type given, the file name alone decides; null when no muxer matches
// it.
NvAVOutputFormat* CNvNvFileCustomFFMpegIO::GuessOutputFormat() const
{
    return av_guess_format(nullptr, Name().toUtf8().constData(), nullptr);
}

namespace {

// An object whose Open or context creation fails is destroyed here, so callers get a fully usable
// one or null.
std::unique_ptr<CNvBaseCustomFFMpegIO> MakeFileIO(const CNvString& path, int64_t start, int64_t end,
                                                  int32_t bufferSize)
{
    auto io = std::make_unique<CNvNvFileCustomFFMpegIO>(path, start, end);
    if (!io->Open() || !io->CreateIOContext(bufferSize))
        return nullptr;
    return io;
}

} // namespace

std::unique_ptr<CNvBaseCustomFFMpegIO> NvCreateFileFFMpegIO(const CNvString& path, int32_t bufferSize)
{
    if (path.isEmpty())
        return nullptr;
    if (bufferSize < 1024 || bufferSize > 1048576) {
        NvErrorF("Improper buffer size!");
        return nullptr;
    }
    return MakeFileIO(path, 0, -1, bufferSize);
}

std::unique_ptr<CNvBaseCustomFFMpegIO> NvCreateFileRegionFFMpegIO(const CNvString& path, int64_t regionStart,
                                                                  int64_t regionEnd, int32_t bufferSize)
{
    if (path.isEmpty() || regionStart < 0 || (regionEnd >= 0 && regionEnd <= regionStart))
        return nullptr;
    // A buffer FFmpeg cannot work with is refused rather than handed to avio_alloc_context.
    if (bufferSize <= 0)
        return nullptr;
    return MakeFileIO(path, regionStart, regionEnd, bufferSize);
}

void NvSetRegionWebReaderIOFactory(NvRegionWebReaderIOFactory factory)
{
    g_webFactory.store(factory);
}

// The unnamed flag has no effect. Null can mean that no custom I/O applies or that creating one
// failed; NvOpenReaderDemuxer has to tell the two apart for web paths.
std::unique_ptr<CNvBaseCustomFFMpegIO> NvCreateCustomFFMpegIO(const CNvString& path, bool allowWeb, bool,
                                                              CNvWebReaderManager* manager)
{
    if (path.startsWith(QLatin1String(":/")))
        return NvCreateFileFFMpegIO(path, 32768);
    if (allowWeb && manager &&
        (path.startsWith(QLatin1String("http://")) || path.startsWith(QLatin1String("https://")))) {
        // Loaded once, so the pointer tested is the pointer called even if another is registered
        // meanwhile.
        if (NvRegionWebReaderIOFactory factory = g_webFactory.load())
            return factory(path, manager, 32768);
    }
    return nullptr;
}

namespace {

// The io_open of a local media demuxer. Only avformat_open_input's own open of the file (into the
// still empty s->pb, under the URL it was given) goes through, with the file protocol; anything a
// demuxer asks for later is another file the user never chose, so it is refused. Demuxers that open
// a nested context themselves (concat) do not come here, but inherit the empty protocol list.
int OpenOwnFileOnly(AVFormatContext* s, AVIOContext** pb, const char* url, int flags, AVDictionary** options)
{
    // Comparing the address of the pb pointer, not just the URL, tells the demuxer's own open from
    // one that fills some other I/O pointer.
    if (pb == &s->pb && !s->pb && url && s->url && std::strcmp(url, s->url) == 0) {
        AVDictionary* fileOptions = nullptr;
        if (options)
            av_dict_copy(&fileOptions, *options, 0);
        // Set after the copy, so it replaces a protocol list the copied options may carry.
        av_dict_set(&fileOptions, "protocol_whitelist", "file", 0);
        const int result = avio_open2(pb, url, flags, &s->interrupt_callback, &fileOptions);
        av_dict_free(&fileOptions);
        return result;
    }
    NvWarning() << "Media file " << (s->url ? s->url : "") << " may not open " << (url ? url : "");
    return AVERROR(EPERM);
}

} // namespace

int NvOpenMediaDemuxer(AVFormatContext** demuxer, const CNvString& path, const char* url,
                       NvAVInputFormat* format)
{
    AVDictionary* options = NvMakeMediaOpenOptions(path);
    if (!*demuxer && !NvIsWebMediaPath(path)) {
        *demuxer = avformat_alloc_context();
        if (!*demuxer) {
            av_dict_free(&options);
            return AVERROR(ENOMEM);
        }
        (*demuxer)->io_open = OpenOwnFileOnly;
        // The file itself gets the file protocol from OpenOwnFileOnly; contexts a demuxer makes
        // for further files copy this list and so cannot open anything.
        av_dict_set(&options, "protocol_whitelist", "none", 0);
    }
    const int result = avformat_open_input(demuxer, url, format, &options);
    // avformat_open_input leaves the options it did not use in the dictionary, so it is freed on
    // success and failure alike.
    av_dict_free(&options);
    if (result < 0)
        *demuxer = nullptr; // freed by FFmpeg
    return result;
}

// On failure both *io and *demuxer end up null. On success the caller closes the demuxer before
// releasing *io.
bool NvOpenReaderDemuxer(const CNvString& path, CNvWebReaderManager* manager,
                         std::unique_ptr<CNvBaseCustomFFMpegIO>* io, AVFormatContext** demuxer)
{
    *demuxer = nullptr;
    *io = NvCreateCustomFFMpegIO(path, true, false, manager);
    // A web path that a manager was to serve is not handed to FFmpeg's own client instead: the
    // manager's reader refused it for a reason (size unknown, TLS peer not trusted, ...).
    if (!*io && manager && g_webFactory.load() && NvIsWebMediaPath(path)) {
        NvError() << "Failed to open web media " << path;
        return false;
    }
    if (*io) {
        *demuxer = avformat_alloc_context();
        if (!*demuxer) {
            io->reset();
            return false;
        }
        if (!(*io)->AttachToFormatContext(*demuxer)) {
            avformat_free_context(*demuxer);
            *demuxer = nullptr;
            io->reset();
            return false;
        }
    }
    // Kept in a local because constData() points into it and must stay valid during the open.
    const QByteArray utf8Path = path.toUtf8();
    // The null format leaves the one AttachToFormatContext has set in place; without custom I/O,
    // FFmpeg detects the format itself.
    const int result = NvOpenMediaDemuxer(demuxer, path, *io ? "" : utf8Path.constData(), nullptr);
    if (result < 0) {
        if (*io)
            NvError() << "avformat_open_input() for " << path << " failed due to "
                      << NvFFMpegErrorText(result);
        else
            NvError() << "avformat_open_input() failed for " << path << " due to "
                      << NvFFMpegErrorText(result);
        *demuxer = nullptr; // freed by FFmpeg
        // Released only now, when FFmpeg has already freed the demuxer that was reading through
        // it.
        io->reset();
        return false;
    }
    return true;
}
