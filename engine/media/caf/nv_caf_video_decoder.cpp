/*
 * Decodes a video that lies in a byte range of a larger file and returns the picture shown at a
 * frame index. Create builds the chain of region I/O, FFmpeg demuxer and codec. ReadFrame turns
 * the index into a timestamp and answers from a window of the last two pictures if it can;
 * otherwise it decodes forward or seeks, with NextDecodedFrame supplying pictures and PushFrame
 * moving the window. Wrap turns the chosen picture into an engine frame. NvGetCafVideoFrameCount
 * uses the same I/O and demuxer setup without a codec.
 */
#include "engine/media/caf/nv_caf_video_decoder.h"

#include "engine/foundation/nv_com_ptr.h"
#include "engine/foundation/nv_log.h"
#include "engine/media/frames/nv_ffmpeg_frames.h"
#include "engine/media/readers/nv_custom_ffmpeg_io.h"
#include "engine/media/readers/nv_ffmpeg_compat.h"
#include "engine/media/readers/nv_ffmpeg_utils.h"

#include <algorithm>
#include <new>
#include <numeric>

namespace {

constexpr int32_t kIOBufferSize = 32768;

} // namespace

// The region I/O of the readers, counting the jumps FFmpeg makes in it.
class CNvCafPayloadIO final : public CNvNvFileCustomFFMpegIO
{
public:
    using CNvNvFileCustomFFMpegIO::CNvNvFileCustomFFMpegIO;

    int64_t Seek(int64_t offset, int32_t whence) override
    {
        // With AVSEEK_SIZE FFmpeg asks for the size of the stream and moves nothing, so that call
        // is not counted. Jumps are counted before they are carried out, failed ones included.
        if (!(whence & AVSEEK_SIZE))
            ++m_seeks;
        return CNvNvFileCustomFFMpegIO::Seek(offset, whence);
    }
    int64_t Seeks() const { return m_seeks; }

private:
    int64_t m_seeks = 0;
};

namespace {

// The same checks as the readers' region I/O: a usable path and a non-empty region.
std::unique_ptr<CNvCafPayloadIO> MakePayloadIO(const CNvString& path, int64_t start, int64_t end)
{
    // The end is exclusive, so an end equal to the start is an empty region.
    if (path.isEmpty() || start < 0 || end <= start)
        return nullptr;
    auto io = std::make_unique<CNvCafPayloadIO>(path, start, end);
    if (!io->Open() || !io->CreateIOContext(kIOBufferSize))
        return nullptr;
    return io;
}

// An embedded file is complete in itself: any further open (a playlist's segments, a concat list's
// files, a reference to another track file) is refused.
int RefuseNestedOpen(AVFormatContext*, AVIOContext**, const char* url, int, AVDictionary**)
{
    // The error makes the demuxer's own attempt to open a file fail; url may be null and is
    // replaced for the log.
    NvWarning() << "CAF: embedded video may not open " << (url ? url : "");
    return AVERROR(EPERM);
}

// Opens the demuxer over the I/O with the readers' protocol rules and no nested opens. The demuxer
// is freed (and null) on failure; the warning names FFmpeg's reason.
bool OpenDemuxer(const CNvString& path, CNvBaseCustomFFMpegIO* io, AVFormatContext** format)
{
    *format = avformat_alloc_context();
    if (!*format)
        return false;
    // The I/O has to be in place before avformat_open_input, which would otherwise try to open the
    // URL itself. If attaching fails, the context is still ours to free.
    if (!io->AttachToFormatContext(*format)) {
        avformat_free_context(*format);
        *format = nullptr;
        return false;
    }
    (*format)->io_open = RefuseNestedOpen;
    // The readers' open options, but with no protocol at all: the embedded file arrives through the
    // custom I/O, and demuxers that open further files on their own (concat lists, for one) inherit
    // the list and are refused too.
    AVDictionary* options = NvMakeMediaOpenOptions(path);
    // Set after the shared options, so it replaces a whitelist they may contain.
    av_dict_set(&options, "protocol_whitelist", "none", 0);
    const int result = avformat_open_input(format, "", nullptr, &options);
    // FFmpeg leaves the options it did not use in the dictionary, so it is freed on both outcomes,
    // before the result is tested.
    av_dict_free(&options);
    if (result < 0) {
        NvWarning() << "CAF: avformat_open_input() failed due to:" << NvFFMpegErrorText(result);
        *format = nullptr; // freed by FFmpeg
        return false;
    }
    return true;
}

} // namespace

// ---------------------------------------------------------------------------------------------------

CNvAlphaAVFrameVideoFrameWrapper::CNvAlphaAVFrameVideoFrameWrapper(AVFrame* frame,
                                                                   const SNvRational& pixelAspectRatio)
    : m_frame(frame)
{
    // Declared as grey because GetPlanes hands out just the luma plane. The wrapper takes over the
    // frame reference it is given and releases it in its destructor.
    m_pixelFormat = NV_PIXFMT_GRAY8;
    m_memoryLocation = NV_MEMORY_LOCATION_HOST;
    m_imagePosition = {frame->width, frame->height, 0, 0};
    m_pixelAspectRatio = pixelAspectRatio;
    m_proxyScale = {1, 1};
    m_displayRotation = 0;
}

CNvAlphaAVFrameVideoFrameWrapper::~CNvAlphaAVFrameVideoFrameWrapper()
{
    // Drops this wrapper's reference; the pixel buffers live on while another reference, such as
    // the decoder's window, still holds them.
    av_frame_free(&m_frame);
}

NvResult CNvAlphaAVFrameVideoFrameWrapper::GetPlanes(SNvVideoFramePlanes* out)
{
    if (!out)
        return NV_E_NULL_POINTER;
    *out = SNvVideoFramePlanes{};
    // The chroma planes stay null. The pitch may be larger than the width because FFmpeg pads its
    // rows, so callers must step by it. The pointers are valid as long as this wrapper lives.
    out->planes[0] = m_frame->data[0];
    out->pitches[0] = m_frame->linesize[0];
    return NV_NOERROR;
}

// ---------------------------------------------------------------------------------------------------

CNvCafVideoDecoder::CNvCafVideoDecoder(EStreamKind kind, const SNvRational& frameRate)
    : m_kind(kind), m_frameRate(frameRate)
{
}

CNvCafVideoDecoder::~CNvCafVideoDecoder()
{
    Close();
    m_io.reset();
}

std::unique_ptr<CNvCafVideoDecoder> CNvCafVideoDecoder::Create(const CNvString& path, EStreamKind kind,
                                                               const SNvRational& frameRate,
                                                               int64_t regionStart, int64_t regionEnd)
{
    // A rate that cannot time a frame cannot place one either.
    if (frameRate.num <= 0 || frameRate.den <= 0)
        return nullptr;
    std::unique_ptr<CNvCafVideoDecoder> decoder(new (std::nothrow) CNvCafVideoDecoder(kind, frameRate));
    // A decoder that could not be opened is destroyed here, so the caller gets either a ready one
    // or null.
    if (!decoder || !decoder->Open(path, regionStart, regionEnd))
        return nullptr;
    return decoder;
}

int64_t CNvCafVideoDecoder::IOSeekCount() const
{
    // The count lives in the I/O object, so it starts again from zero with a new one.
    return m_io ? m_io->Seeks() : 0;
}

bool CNvCafVideoDecoder::Open(const CNvString& path, int64_t regionStart, int64_t regionEnd)
{
    // Starts from a clean state, and the failure paths after the I/O is made go through Close too,
    // which copes with a partly built chain.
    Close();
    m_io = MakePayloadIO(path, regionStart, regionEnd);
    if (!m_io)
        return false;
    if (!OpenDemuxer(path, m_io.get(), &m_format)) {
        Close();
        return false;
    }
    const int streamIndex = av_find_best_stream(m_format, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    if (streamIndex < 0) {
        NvWarning() << "CAF: Failed to find video stream!";
        Close();
        return false;
    }
    // Points into the demuxer context and is owned by it, so it must not be used after m_format is
    // closed.
    m_stream = m_format->streams[streamIndex];
    const AVCodec* codec = avcodec_find_decoder(m_stream->codecpar->codec_id);
    if (!codec) {
        NvWarningF("CAF: Failed to find decoder for '%s'!", avcodec_get_name(m_stream->codecpar->codec_id));
        Close();
        return false;
    }
    m_codec = avcodec_alloc_context3(codec);
    if (!m_codec) {
        NvWarning() << "CAF: Failed to allocate decoder context!";
        Close();
        return false;
    }
    // Copies what the container says about the stream, such as size and codec setup data, which
    // many codecs need before they are opened.
    if (avcodec_parameters_to_context(m_codec, m_stream->codecpar) < 0) {
        NvWarning() << "CAF: avcodec_parameters_to_context() failed!";
        Close();
        return false;
    }

    // The largest distance between key frames among the first ten found in the index.
    m_gopSize = 0;
    const int entries = avformat_index_get_entries_count(m_stream);
    if (m_stream->nb_frames > 0 && entries > 0) {
        int previousKey = -1;
        int distances = 0;
        for (int i = 0; i < entries && distances < 10; ++i) {
            const AVIndexEntry* entry = avformat_index_get_entry(m_stream, i);
            if (!entry || !(entry->flags & AVINDEX_KEYFRAME))
                continue;
            if (previousKey >= 0) {
                m_gopSize = std::max(m_gopSize, i - previousKey);
                ++distances;
            }
            previousKey = i;
        }
        // With fewer than two key frames found there is no distance to measure, so the whole
        // stream is taken as one group.
        if (distances == 0)
            m_gopSize = int32_t(std::min<int64_t>(m_stream->nb_frames, INT32_MAX));
    }
    // The inverse of the frame rate serves as a time base, so that a frame number can be rescaled
    // to stream ticks. A group of 30 at 25 frames per second in a 1/12800 time base spans 29 * 512
    // = 14848 ticks.
    const AVRational frameDuration = {m_frameRate.den, m_frameRate.num};
    if (m_gopSize > 0)
        m_gopSpan = NvRescaleAV(m_gopSize - 1, frameDuration, m_stream->time_base);
    else
        m_gopSpan = NvRescaleAV(200000, AVRational{1, 1000000}, m_stream->time_base);

    // Has to be set before avcodec_open2 to take effect. One thread also avoids the extra delay of
    // FFmpeg's frame threading.
    m_codec->thread_count = 1;
    const int opened = avcodec_open2(m_codec, codec, nullptr);
    if (opened < 0) {
        NvWarning() << "CAF: avcodec_open2() failed due to:" << NvFFMpegErrorText(opened);
        Close();
        return false;
    }
    m_draining = false;
    // Kept for the error messages of later reads.
    m_path = path;
    return true;
}

void CNvCafVideoDecoder::FreeWindow()
{
    // av_frame_free accepts an empty slot and sets the pointer to null. INT64_MIN is the mark for
    // a slot without a timestamp, which ReadFrame tests in place of the pointers.
    av_frame_free(&m_frameA);
    av_frame_free(&m_frameB);
    m_ptsA = INT64_MIN;
    m_ptsB = INT64_MIN;
}

void CNvCafVideoDecoder::Close()
{
    // The order matters: the stream pointer goes before the context that owns it, and the demuxer
    // is closed before the I/O it reads through. FFmpeg leaves a custom I/O context to its owner,
    // so m_io is released separately.
    FreeWindow();
    m_stream = nullptr;
    if (m_format)
        avformat_close_input(&m_format);
    m_io.reset();
    if (m_codec)
        avcodec_free_context(&m_codec);
    m_draining = false;
}

void CNvCafVideoDecoder::PushFrame(AVFrame* frame, int64_t pts)
{
    // Takes ownership of the frame. A is the older picture and B the newer: a window of 1 and 2
    // becomes 2 and 3. The old A is freed first, and B's reference moves to A before its slot is
    // overwritten, so nothing is freed twice.
    if (m_frameA && m_frameB) {
        av_frame_free(&m_frameA);
        m_frameA = m_frameB;
        m_ptsA = m_ptsB;
        m_frameB = frame;
        m_ptsB = pts;
    } else if (m_frameA) {
        m_frameB = frame;
        m_ptsB = pts;
    } else {
        m_frameA = frame;
        m_ptsA = pts;
    }
}

// Returns the next picture, owned by the caller, or null. On null, endOfStream tells a regular end
// from an error, and ReadFrame falls back to the last picture only for the former.
AVFrame* CNvCafVideoDecoder::NextDecodedFrame(bool* endOfStream)
{
    *endOfStream = false;
    for (;;) {
        if (!m_draining) {
            AVPacket* packet = av_packet_alloc();
            if (!packet)
                return nullptr;
            const int read = av_read_frame(m_format, packet);
            if (read < 0) {
                av_packet_free(&packet);
                // A read error is logged and then treated like the end of the file, so pictures
                // already inside the codec still come out.
                if (read != AVERROR_EOF)
                    NvError() << "av_read_frame() failed for" << m_path
                              << "due to:" << NvFFMpegErrorText(read);
                // Codecs with delay hold pictures back for reordering; the null packet tells them
                // to hand these over. While draining, no packets are read until ReadFrame seeks
                // and flushes.
                if (m_codec->codec->capabilities & AV_CODEC_CAP_DELAY) {
                    avcodec_send_packet(m_codec, nullptr);
                    m_draining = true;
                } else {
                    *endOfStream = true;
                    return nullptr;
                }
            } else if (packet->stream_index != m_stream->index) {
                // Packets of other streams, such as sound, are dropped here and never reach the
                // codec.
                av_packet_free(&packet);
                continue;
            } else {
                const int sent = avcodec_send_packet(m_codec, packet);
                av_packet_free(&packet);
                if (sent == AVERROR(EAGAIN)) {
                    NvError() << "avcodec_send_packet() return AVERROR(EAGAIN)!";
                } else if (sent == AVERROR_EOF) {
                    NvError() << "avcodec_send_packet() return AVERROR_EOF!";
                } else if (sent < 0) {
                    NvError() << "avcodec_send_packet() failed for" << m_path
                              << "due to:" << NvFFMpegErrorText(sent);
                    return nullptr;
                }
            }
        }

        AVFrame* frame = av_frame_alloc();
        if (!frame)
            return nullptr;
        const int received = avcodec_receive_frame(m_codec, frame);
        // One picture per call; further ones stay in the codec for the next call.
        if (received == 0)
            return frame;
        av_frame_free(&frame);
        if (received == AVERROR(EAGAIN)) {
            // A draining decoder that still asks for input has nothing more to give.
            if (m_draining) {
                *endOfStream = true;
                return nullptr;
            }
            // The codec needs more input before it can give a picture, so the loop reads the next
            // packet.
            continue;
        }
        // Once the codec has been drained this is the regular end of the stream.
        if (received == AVERROR_EOF) {
            if (m_draining) {
                *endOfStream = true;
                return nullptr;
            }
            NvError() << "avcodec_receive_frame() return AVERROR_EOF which not flushing!";
        } else if (received == AVERROR(EINVAL)) {
            NvError() << "avcodec_receive_frame() return AVERROR(EINVAL)!";
        } else {
            NvError() << "avcodec_receive_frame() failed for" << m_path
                      << "due to:" << NvFFMpegErrorText(received);
        }
        // Leaves endOfStream false, so the caller sees an error and not the end.
        return nullptr;
    }
}

void CNvCafVideoDecoder::Wrap(const AVFrame* frame, INvVideoFrame** out) const
{
    if (m_kind == NV_CAF_STREAM_COLOUR) {
        NvCreateFFMpegVideoFrame(frame, 0, false, true, out);
        return;
    }
    // All four formats keep 8-bit luma at full size in plane 0, which is the plane used as alpha.
    // Other formats leave the output null.
    switch (frame->format) {
    case AV_PIX_FMT_YUV420P:
    case AV_PIX_FMT_YUVJ420P:
    case AV_PIX_FMT_NV12:
    case AV_PIX_FMT_NV21:
        break;
    default:
        return;
    }
    // The clone is a new reference to the same pixels, not a copy, and keeps them alive after the
    // window has dropped its picture.
    AVFrame* clone = av_frame_clone(frame);
    if (!clone)
        return;
    // Two frame sizes get a fixed ratio, whatever the stream says. Otherwise the stream's own
    // ratio is reduced, 8:6 to 4:3 for example, and a missing one leaves square pixels.
    SNvRational ratio = {1, 1};
    if (frame->width == 720 && frame->height == 576) {
        ratio = {16, 15};
    } else if (frame->width == 720 && frame->height == 486) {
        ratio = {9, 10};
    } else if (frame->sample_aspect_ratio.num > 0 && frame->sample_aspect_ratio.den > 0) {
        const int divisor = std::gcd(frame->sample_aspect_ratio.num, frame->sample_aspect_ratio.den);
        ratio = {frame->sample_aspect_ratio.num / divisor, frame->sample_aspect_ratio.den / divisor};
    }
    auto* wrapper = new (std::nothrow) CNvAlphaAVFrameVideoFrameWrapper(clone, ratio);
    if (!wrapper) {
        // No wrapper took over the clone, so it has to be freed here.
        av_frame_free(&clone);
        return;
    }
    *out = wrapper;
}

void CNvCafVideoDecoder::ReadFrame(int32_t index, INvVideoFrame** out)
{
    if (!out)
        return;
    *out = nullptr;
    // The upper bound is the frame count stated by the container, so a stream that states none
    // yields no frames.
    if (!m_codec || !m_format || !m_stream || index < 0 || index >= m_stream->nb_frames)
        return;

    const AVRational frameDuration = {m_frameRate.den, m_frameRate.num};
    // At 25 frames per second and a time base of 1/12800, index 10 becomes 5120 ticks.
    const int64_t target = NvRescaleAV(index, frameDuration, m_stream->time_base);

    // The window of the last two pictures answers repeats and the previous frame without decoding.
    const AVFrame* answer = nullptr;
    // Picture A is on show from its timestamp up to B's. With A at 5120 and B at 5632, a target of
    // 5300 gives A. A target past B stays open, because the next picture may already cover it.
    if (m_ptsA != INT64_MIN && target >= m_ptsA) {
        if (target == m_ptsA)
            answer = m_frameA;
        else if (m_ptsB != INT64_MIN && target < m_ptsB)
            answer = m_frameA;
        else if (m_ptsB != INT64_MIN && target == m_ptsB)
            answer = m_frameB;
    }
    if (answer) {
        Wrap(answer, out);
        return;
    }

    // Decoding forward pays off only when the target is ahead and within one group. With a span of
    // 29 frames and picture 10 as the latest, frame 39 is decoded forward and frame 40 is sought.
    // A group size below 2 means key frames throughout or no known distance, so each read not
    // answered by the window seeks.
    const int64_t latest = m_ptsB != INT64_MIN ? m_ptsB : m_ptsA;
    const bool seek = m_gopSize < 2 || latest == INT64_MIN || target < latest || target - latest > m_gopSpan;
    if (seek) {
        ++m_seekCount;
        // The backward flag lands on a key frame at or before the target, from where the loop
        // below decodes up to it.
        const int sought = av_seek_frame(m_format, m_stream->index, target, AVSEEK_FLAG_BACKWARD);
        if (sought < 0) {
            NvError() << "av_seek_frame() failed for " << m_path << " due to: " << NvFFMpegErrorText(sought);
            return;
        }
        // The codec still holds pictures from the old position, and the window's timestamps belong
        // there too; left in place, they would mix with the new ones. Clearing the draining flag
        // lets NextDecodedFrame read packets again.
        avcodec_flush_buffers(m_codec);
        FreeWindow();
        m_draining = false;
    }

    bool endOfStream = false;
    for (;;) {
        AVFrame* frame = NextDecodedFrame(&endOfStream);
        if (!frame)
            break;
        // Pictures without a presentation time fall back to the packet's decoding time.
        const int64_t pts = frame->pts != AV_NOPTS_VALUE ? frame->pts : frame->pkt_dts;
        PushFrame(frame, pts == AV_NOPTS_VALUE ? INT64_MIN : pts);
        if (m_ptsA == INT64_MIN || target < m_ptsA)
            continue;
        if (target == m_ptsA) {
            answer = m_frameA;
            break;
        }
        if (m_ptsB == INT64_MIN)
            continue;
        // The target falls between the two pictures, so the older one is still on show. This needs
        // B, which is why a lone A before the target goes on decoding.
        if (target < m_ptsB) {
            answer = m_frameA;
            break;
        }
        if (target == m_ptsB) {
            answer = m_frameB;
            break;
        }
    }
    // At a regular end the last picture stays on show for targets behind it; B is null if just one
    // was decoded. After an error there is no answer and the output stays null.
    if (!answer && endOfStream)
        answer = m_frameB ? m_frameB : m_frameA;
    if (answer)
        Wrap(answer, out);
}

uint32_t NvGetCafVideoFrameCount(const CNvString& path, int64_t regionStart, int64_t regionEnd)
{
    std::unique_ptr<CNvCafPayloadIO> io = MakePayloadIO(path, regionStart, regionEnd);
    if (!io)
        return 0;
    AVFormatContext* format = nullptr;
    if (!OpenDemuxer(path, io.get(), &format))
        return 0;
    uint32_t count = 0;
    const int streamIndex = av_find_best_stream(format, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    // Without a video stream the count stays 0, the same as for a container that states no count,
    // and LoadFrameIndexTable takes 0 as failure.
    if (streamIndex < 0)
        NvWarning() << "CAF: Failed to find video stream!";
    else
        count = uint32_t(uint64_t(format->streams[streamIndex]->nb_frames) & 0xFFFFFFFFu);
    // Closed before the function returns, because io is destroyed on return and the demuxer reads
    // through it.
    avformat_close_input(&format);
    return count;
}
