/*
 * Translates between FFmpeg's terms and the engine's (pixel and sample formats, channel masks,
 * time stamps, error codes) and makes the choices that go with opening a file and reading on after
 * a decoder error. The conversions keep no state between calls. The open options are built before
 * a demuxer exists, while the two demuxer checks inspect one that is already open.
 * NvMeasureGuessedDurations goes furthest: it reads the caller's demuxer to its end, rewrites its
 * durations and seeks back.
 */
#include "engine/media/readers/nv_ffmpeg_utils.h"

#include "engine/foundation/nv_log.h"
#include "engine/foundation/nv_rational.h"
#include "engine/media/frames/nv_audio_samples.h"
#include "engine/media/frames/nv_video_frame.h"
#include "engine/media/readers/nv_ffmpeg_compat.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/dict.h>
#include <libavutil/mastering_display_metadata.h>
}

#include <algorithm>
#include <cstring>
#include <vector>

// Two FFmpeg formats can share one engine format: YUVJ420P and YUV420P both become
// NV_PIXFMT_YUV420P. The full-range meaning of the J variants is lost here, so a caller that needs
// the colour range must take it from elsewhere. Of the 10-bit formats only the little-endian ones
// are mapped.
int32_t NvPixelFormatFromAVPixelFormat(AVPixelFormat format)
{
    switch (format) {
    case AV_PIX_FMT_YUV420P:
    case AV_PIX_FMT_YUVJ420P:
        return NV_PIXFMT_YUV420P;
    case AV_PIX_FMT_YUYV422:
        return NV_PIXFMT_YUYV422;
    case AV_PIX_FMT_RGB24:
        return NV_PIXFMT_RGB24;
    case AV_PIX_FMT_BGR24:
        return NV_PIXFMT_BGR24;
    case AV_PIX_FMT_YUV422P:
    case AV_PIX_FMT_YUVJ422P:
        return NV_PIXFMT_YUV422P;
    case AV_PIX_FMT_GRAY8:
        return NV_PIXFMT_GRAY8;
    case AV_PIX_FMT_UYVY422:
        return NV_PIXFMT_UYVY422;
    case AV_PIX_FMT_NV12:
        return NV_PIXFMT_NV12;
    case AV_PIX_FMT_NV21:
        return NV_PIXFMT_NV21;
    case AV_PIX_FMT_ARGB:
        return NV_PIXFMT_ARGB;
    case AV_PIX_FMT_RGBA:
        return NV_PIXFMT_RGBA;
    case AV_PIX_FMT_BGRA:
        return NV_PIXFMT_BGRA;
    case AV_PIX_FMT_YUV420P10LE:
        return NV_PIXFMT_YUV420P10;
    case AV_PIX_FMT_YUV422P10LE:
        return NV_PIXFMT_YUV422P10;
    case AV_PIX_FMT_P010LE:
        return NV_PIXFMT_P010;
    default:
        return NV_PIXFMT_NONE;
    }
}

// Each engine format mapped here survives a trip to FFmpeg and back, but the reverse does not
// hold: YUVJ422P comes back as YUV422P.
AVPixelFormat NvPixelFormatToAVPixelFormat(int32_t format)
{
    switch (format) {
    case NV_PIXFMT_YUV420P:
        return AV_PIX_FMT_YUV420P;
    case NV_PIXFMT_YUYV422:
        return AV_PIX_FMT_YUYV422;
    case NV_PIXFMT_YUV422P:
        return AV_PIX_FMT_YUV422P;
    case NV_PIXFMT_UYVY422:
        return AV_PIX_FMT_UYVY422;
    case NV_PIXFMT_NV12:
        return AV_PIX_FMT_NV12;
    case NV_PIXFMT_NV21:
        return AV_PIX_FMT_NV21;
    case NV_PIXFMT_GRAY8:
        return AV_PIX_FMT_GRAY8;
    case NV_PIXFMT_RGB24:
        return AV_PIX_FMT_RGB24;
    case NV_PIXFMT_BGR24:
        return AV_PIX_FMT_BGR24;
    case NV_PIXFMT_ARGB:
        return AV_PIX_FMT_ARGB;
    case NV_PIXFMT_RGBA:
        return AV_PIX_FMT_RGBA;
    case NV_PIXFMT_BGRA:
        return AV_PIX_FMT_BGRA;
    case NV_PIXFMT_YUV420P10:
        return AV_PIX_FMT_YUV420P10LE;
    case NV_PIXFMT_YUV422P10:
        return AV_PIX_FMT_YUV422P10LE;
    case NV_PIXFMT_P010:
        return AV_PIX_FMT_P010LE;
    default:
        return AV_PIX_FMT_NONE;
    }
}

int32_t NvSampleFormatFromAVSampleFormat(AVSampleFormat format)
{
    // The cast below passes the number through unchanged, so both enumerations must keep the same
    // order. The assertion pins only FFmpeg's end; FFmpeg's later 64-bit integer formats fall
    // outside the range and give NV_SAMPLEFMT_NONE.
    static_assert(AV_SAMPLE_FMT_U8 == 0 && AV_SAMPLE_FMT_DBLP == 9,
                  "FFmpeg's sample formats 0..9 are the engine's");
    return (format >= AV_SAMPLE_FMT_U8 && format <= AV_SAMPLE_FMT_DBLP) ? int32_t(format) : NV_SAMPLEFMT_NONE;
}

int64_t NvGetDefaultChannelLayout(int32_t channels)
{
    // Two channels, for example, give 3: the front left and front right bits.
    return NvDefaultChannelMask(channels);
}

void NvInitAVPacket(AVPacket* packet)
{
    if (!packet)
        return;
    // NvResetAVPacketFields leaves data and size alone, so they are cleared here. Fields are
    // overwritten, not released: a packet that still holds a buffer reference must be unreferenced
    // first.
    packet->data = nullptr;
    packet->size = 0;
    NvResetAVPacketFields(packet);
}

void NvMakeMasteringDisplayMetadata(const float* maxLuminance, AVMasteringDisplayMetadata* out)
{
    if (!maxLuminance || !out)
        return;
    // Rows are red, green and blue, each as x then y, the order display_primaries expects.
    const double primaries[3][2] = {{0.708, 0.292}, {0.17, 0.797}, {0.131, 0.046}};
    for (int i = 0; i < 3; ++i) {
        out->display_primaries[i][0] = av_d2q(primaries[i][0], 10000);
        out->display_primaries[i][1] = av_d2q(primaries[i][1], 10000);
    }
    out->white_point[0] = av_d2q(0.3127, 10000);
    out->white_point[1] = av_d2q(0.329, 10000);
    out->min_luminance = av_d2q(0.1, 10000);
    out->max_luminance = av_d2q(*maxLuminance, 10000);
}

int64_t NvRescaleAV(int64_t a, AVRational from, AVRational to)
{
    // For example, 1024 samples in base 1/48000 become 21333 in microseconds (21333.33 rounded).
    // AV_NOPTS_VALUE gets no special treatment here, so test for it before calling.
    return NvRescaleQ(a, SNvRational{from.num, from.den}, SNvRational{to.num, to.den});
}

CNvString NvFFMpegErrorText(int error)
{
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(error, text, sizeof(text));
    return CNvString::fromUtf8(text);
}

bool NvReadOnAfterReceiveError(const AVCodecContext* decoder, int error, const CNvString& path)
{
    // Tested before has_b_frames, because EINVAL says the decoder is not in a usable state, and
    // reading more packets would not change that.
    if (error == AVERROR(EINVAL)) {
        NvError() << "Encounter AVERROR(EINVAL) for " << path;
        return false;
    }
    if (decoder && decoder->has_b_frames)
        return true;
    NvError() << "avcodec_receive_frame() failed for " << path << " due to " << NvFFMpegErrorText(error);
    return false;
}

bool NvIsWebMediaPath(const CNvString& path)
{
    // The match is case-sensitive and needs the full prefix; any other path gets the file protocol
    // only.
    return path.startsWith(QLatin1String("http://")) || path.startsWith(QLatin1String("https://"));
}

AVDictionary* NvMakeMediaOpenOptions(const CNvString& path)
{
    AVDictionary* options = nullptr;
    // https runs over tls and tls over tcp, so the lower layers must be listed too or the open is
    // refused.
    av_dict_set(&options, "protocol_whitelist", NvIsWebMediaPath(path) ? "http,https,tls,tcp" : "file", 0);
    // FFmpeg does not check TLS peers unless asked to.
    if (NvIsWebMediaPath(path))
        av_dict_set(&options, "tls_verify", "1", 0);
    return options;
}

bool NvDemuxerAddsStreamsWhileReading(const AVFormatContext* demuxer)
{
    if (!demuxer)
        return false;
    if (demuxer->ctx_flags & AVFMTCTX_NOHEADER)
        return true;
    const char* name = demuxer->iformat ? demuxer->iformat->name : nullptr;
    return name && std::strcmp(name, "dv") == 0;
}

bool NvMeasureGuessedDurations(AVFormatContext* demuxer)
{
    // About ten hours of 128 kbit/s sound.
    constexpr int64_t kMaxMeasuredBytes = int64_t(512) << 20;
    // Measuring needs a seekable input because the file is read to its end and then rewound. The
    // estimation method also stops a second pass: it is changed once lengths are measured.
    if (!demuxer || demuxer->duration_estimation_method != AVFMT_DURATION_FROM_BITRATE || !demuxer->pb ||
        !(demuxer->pb->seekable & AVIO_SEEKABLE_NORMAL))
        return false;
    const int64_t fileSize = avio_size(demuxer->pb);
    if (fileSize <= 0 || fileSize > kMaxMeasuredBytes)
        return false;
    // One stream that is not audio rules the file out, so an MP3 whose cover picture appears as a
    // video stream keeps the guess. The time base check protects the rescaling below.
    for (unsigned i = 0; i < demuxer->nb_streams; ++i) {
        const AVCodecParameters* parameters = demuxer->streams[i]->codecpar;
        if (!parameters || parameters->codec_type != AVMEDIA_TYPE_AUDIO ||
            demuxer->streams[i]->time_base.num <= 0 || demuxer->streams[i]->time_base.den <= 0)
            return false;
    }
    std::vector<int64_t> ends(demuxer->nb_streams, AV_NOPTS_VALUE);
    AVPacket* packet = av_packet_alloc();
    if (!packet)
        return false;
    while (av_read_frame(demuxer, packet) >= 0) {
        const unsigned index = unsigned(packet->stream_index);
        // Falls back to the decoding stamp; a packet with neither stamp adds nothing to the
        // length.
        const int64_t start = packet->pts != AV_NOPTS_VALUE ? packet->pts : packet->dts;
        if (index < ends.size() && start != AV_NOPTS_VALUE) {
            const int64_t length = std::max<int64_t>(packet->duration, 0);
            // A stamp too close to INT64_MAX to add the length is kept as the end, which avoids
            // signed overflow.
            const int64_t end = start > INT64_MAX - length ? start : start + length;
            ends[index] = ends[index] == AV_NOPTS_VALUE ? end : std::max(ends[index], end);
        }
        av_packet_unref(packet);
    }
    av_packet_free(&packet);

    int64_t longest = AV_NOPTS_VALUE;
    for (unsigned i = 0; i < demuxer->nb_streams; ++i) {
        AVStream* stream = demuxer->streams[i];
        if (ends[i] == AV_NOPTS_VALUE)
            continue;
        const int64_t start = stream->start_time != AV_NOPTS_VALUE ? stream->start_time : 0;
        // Ends are absolute stamps, so the stream's start is taken off. In base 1/44100, a start
        // of 1105 and an end of 442105 give 441000, or 10,000,000 µs.
        stream->duration = std::max<int64_t>(0, ends[i] - start);
        const int64_t length = av_rescale_q(stream->duration, stream->time_base, AVRational{1, AV_TIME_BASE});
        longest = longest == AV_NOPTS_VALUE ? length : std::max(longest, length);
    }
    if (longest != AV_NOPTS_VALUE) {
        demuxer->duration = longest;
        demuxer->duration_estimation_method = AVFMT_DURATION_FROM_PTS;
    }
    // Back to the start, for the readers and the probe that go on from where this left the demuxer.
    const int64_t start = demuxer->start_time != AV_NOPTS_VALUE ? demuxer->start_time : 0;
    // Stream -1 makes the target count in AV_TIME_BASE units, as the demuxer's start_time does.
    // Any read position the caller had before the call is lost.
    av_seek_frame(demuxer, -1, start, AVSEEK_FLAG_BACKWARD);
    return longest != AV_NOPTS_VALUE;
}
