#include "engine/media/images/nv_ffmpeg_image_decoder.h"

#include "engine/media/readers/nv_ffmpeg_compat.h"

extern "C" {
#include <libavutil/imgutils.h>
#include <libavutil/pixdesc.h>
#include <libswscale/swscale.h>
}

#include <QFileInfo>
#include <QIODevice>

#include <QtGlobal>

#include <cerrno>
#include <cstring>

namespace {

constexpr int kIOBufferSize = 32768;
// Larger pictures (128 megapixels, 512 MB as ARGB32) are refused before the decoder allocates
// anything for them: a damaged header may claim any size.
constexpr int64_t kMaxPixels = int64_t(1) << 27;
// The image demuxer reads a whole file as one packet: a large file that is no picture (a video
// named ".jpg") must not be read into memory.
constexpr qint64 kMaxFileBytes = qint64(1) << 30;
// The pixel layout of QImage's ARGB32 and RGB32 in memory: B, G, R, A on little-endian machines.
constexpr AVPixelFormat kImageLayout = Q_BYTE_ORDER == Q_LITTLE_ENDIAN ? AV_PIX_FMT_BGRA : AV_PIX_FMT_ARGB;

int ReadDevice(void* opaque, uint8_t* buffer, int size)
{
    auto* device = static_cast<QIODevice*>(opaque);
    const qint64 read = device->read(reinterpret_cast<char*>(buffer), size);
    if (read < 0)
        return AVERROR(EIO);
    return read == 0 ? AVERROR_EOF : int(read);
}

int64_t SeekDevice(void* opaque, int64_t offset, int whence)
{
    auto* device = static_cast<QIODevice*>(opaque);
    if (whence & AVSEEK_SIZE)
        return device->size();
    qint64 target;
    switch (whence & ~AVSEEK_FORCE) {
    case SEEK_SET:
        target = offset;
        break;
    case SEEK_CUR:
        target = device->pos() + offset;
        break;
    case SEEK_END:
        target = device->size() + offset;
        break;
    default:
        return AVERROR(EINVAL);
    }
    if (target < 0 || !device->seek(target))
        return AVERROR(EIO);
    return target;
}

// The image demuxer opens files by name; every name it could ask for is refused, so it reads the
// device and nothing else.
int RefuseOpen(AVFormatContext*, AVIOContext**, const char*, int, AVDictionary**)
{
    return AVERROR(EPERM);
}

// A file name that carries only the hint's extension: the image demuxer reads names as patterns
// ("%d", globs), so the caller's own name never reaches it.
QByteArray DemuxerName(const CNvString& nameHint)
{
    const QString suffix = QFileInfo(nameHint).suffix();
    QByteArray name("image");
    if (suffix.isEmpty() || suffix.size() > 8)
        return name;
    for (const QChar c : suffix) {
        if (c.unicode() > 127 || !c.isLetterOrNumber())
            return name;
    }
    return name + '.' + suffix.toLatin1().toLower();
}

bool IsImageDemuxer(const AVFormatContext* demuxer)
{
    const char* name = demuxer->iformat ? demuxer->iformat->name : nullptr;
    if (!name)
        return false;
    const size_t length = std::strlen(name);
    return std::strcmp(name, "image2") == 0 || (length > 5 && std::strcmp(name + length - 5, "_pipe") == 0);
}

struct SResources
{
    AVIOContext* io = nullptr;
    AVFormatContext* demuxer = nullptr;
    AVCodecContext* decoder = nullptr;
    AVPacket* packet = nullptr;
    AVFrame* frame = nullptr;
    SwsContext* scaler = nullptr;
    ~SResources()
    {
        sws_freeContext(scaler);
        av_frame_free(&frame);
        av_packet_free(&packet);
        avcodec_free_context(&decoder);
        if (demuxer)
            avformat_close_input(&demuxer);
        if (io) {
            av_freep(&io->buffer);
            avio_context_free(&io);
        }
    }
};

// The first picture the decoder gives for the stream's packets (the null packet at the end drains
// decoders that hold a picture back).
bool DecodeFirstPicture(SResources* r, int streamIndex)
{
    bool ended = false;
    for (int packets = 0; packets < 64; ++packets) {
        if (!ended) {
            const int read = av_read_frame(r->demuxer, r->packet);
            if (read < 0) {
                ended = true;
                avcodec_send_packet(r->decoder, nullptr);
            } else {
                if (r->packet->stream_index == streamIndex)
                    avcodec_send_packet(r->decoder, r->packet);
                av_packet_unref(r->packet);
            }
        }
        const int received = avcodec_receive_frame(r->decoder, r->frame);
        if (received == 0)
            return true;
        if (received != AVERROR(EAGAIN) || ended)
            return false;
    }
    return false;
}

} // namespace

QImage NvDecodeImageWithFFmpeg(QIODevice* device, const CNvString& nameHint, CNvByteArray* format)
{
    if (!device || !device->isOpen() || !device->isReadable() || device->size() > kMaxFileBytes ||
        !device->seek(0))
        return QImage();
    SResources r;
    auto* buffer = static_cast<uint8_t*>(av_malloc(kIOBufferSize));
    if (!buffer)
        return QImage();
    r.io = avio_alloc_context(buffer, kIOBufferSize, 0, device, ReadDevice, nullptr, SeekDevice);
    if (!r.io) {
        av_free(buffer);
        return QImage();
    }
    r.demuxer = avformat_alloc_context();
    if (!r.demuxer)
        return QImage();
    r.demuxer->pb = r.io;
    r.demuxer->flags |= AVFMT_FLAG_CUSTOM_IO;
    r.demuxer->io_open = RefuseOpen;
    const QByteArray name = DemuxerName(nameHint);
    if (avformat_open_input(&r.demuxer, name.constData(), nullptr, nullptr) < 0) {
        r.demuxer = nullptr; // freed by FFmpeg
        return QImage();
    }
    if (!IsImageDemuxer(r.demuxer) || r.demuxer->nb_streams < 1)
        return QImage();
    const AVStream* stream = r.demuxer->streams[0];
    const AVCodecParameters* parameters = stream->codecpar;
    if (!parameters || parameters->codec_type != AVMEDIA_TYPE_VIDEO)
        return QImage();
    const AVCodec* codec = avcodec_find_decoder(parameters->codec_id);
    if (!codec)
        return QImage();
    r.decoder = avcodec_alloc_context3(codec);
    if (!r.decoder || avcodec_parameters_to_context(r.decoder, parameters) < 0)
        return QImage();
    r.decoder->thread_count = 1;
    r.decoder->max_pixels = kMaxPixels;
    if (avcodec_open2(r.decoder, codec, nullptr) < 0)
        return QImage();
    r.packet = av_packet_alloc();
    r.frame = av_frame_alloc();
    if (!r.packet || !r.frame || !DecodeFirstPicture(&r, stream->index))
        return QImage();

    const AVFrame* frame = r.frame;
    const auto source = AVPixelFormat(frame->format);
    const AVPixFmtDescriptor* descriptor = av_pix_fmt_desc_get(source);
    if (!descriptor || frame->width <= 0 || frame->height <= 0 ||
        int64_t(frame->width) * frame->height > kMaxPixels ||
        (descriptor->flags & (AV_PIX_FMT_FLAG_HWACCEL | AV_PIX_FMT_FLAG_BITSTREAM)))
        return QImage();
    const bool alpha = (descriptor->flags & AV_PIX_FMT_FLAG_ALPHA) != 0;
    QImage image(frame->width, frame->height, alpha ? QImage::Format_ARGB32 : QImage::Format_RGB32);
    if (image.isNull())
        return QImage();
    // The scaler fills alpha with opaque for pictures without it. Full-resolution chroma keeps
    // 4:2:x pictures as sharp as FFmpeg's own conversion makes them.
    r.scaler = sws_getContext(frame->width, frame->height, source, frame->width, frame->height, kImageLayout,
                              SWS_BICUBIC | SWS_ACCURATE_RND | SWS_FULL_CHR_H_INT, nullptr, nullptr, nullptr);
    if (!r.scaler)
        return QImage();
    uint8_t* planes[4] = {image.bits(), nullptr, nullptr, nullptr};
    const int pitches[4] = {int(image.bytesPerLine()), 0, 0, 0};
    if (sws_scale(r.scaler, frame->data, frame->linesize, 0, frame->height, planes, pitches) != frame->height)
        return QImage();
    if (format)
        *format = CNvByteArray(avcodec_get_name(parameters->codec_id));
    return image;
}
