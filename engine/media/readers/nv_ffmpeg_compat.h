#pragma once
// The few places where FFmpeg's API differs between the versions the engine builds against
// (FFmpeg 4 and FFmpeg 5.1 of Debian 12): channel counts moved into AVChannelLayout, demuxer and
// muxer descriptions became const, and av_init_packet is deprecated. Everything else calls FFmpeg
// directly.

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/frame.h>
#include <libavutil/version.h>
}

#include <cstdint>

#if LIBAVUTIL_VERSION_INT >= AV_VERSION_INT(57, 24, 100)
#define NV_FFMPEG_HAS_CHANNEL_LAYOUT 1
#else
#define NV_FFMPEG_HAS_CHANNEL_LAYOUT 0
#endif

#if LIBAVFORMAT_VERSION_MAJOR >= 59
using NvAVInputFormat = const AVInputFormat;
using NvAVOutputFormat = const AVOutputFormat;
#else
using NvAVInputFormat = AVInputFormat;
using NvAVOutputFormat = AVOutputFormat;
#endif

inline int NvAVFrameChannelCount(const AVFrame* frame)
{
#if NV_FFMPEG_HAS_CHANNEL_LAYOUT
    return frame->ch_layout.nb_channels;
#else
    return frame->channels;
#endif
}

inline int NvCodecParametersChannelCount(const AVCodecParameters* parameters)
{
#if NV_FFMPEG_HAS_CHANNEL_LAYOUT
    return parameters->ch_layout.nb_channels;
#else
    return parameters->channels;
#endif
}

// The channel mask FFmpeg uses by default for a channel count (0 when it has none).
inline int64_t NvDefaultChannelMask(int channels)
{
#if NV_FFMPEG_HAS_CHANNEL_LAYOUT
    AVChannelLayout layout;
    av_channel_layout_default(&layout, channels);
    const int64_t mask = layout.order == AV_CHANNEL_ORDER_NATIVE ? int64_t(layout.u.mask) : 0;
    av_channel_layout_uninit(&layout);
    return mask;
#else
    return av_get_default_channel_layout(channels);
#endif
}

// A packet's fields other than data and size set to their defaults, as av_init_packet did.
inline void NvResetAVPacketFields(AVPacket* packet)
{
#if LIBAVCODEC_VERSION_MAJOR >= 59
    packet->buf = nullptr;
    packet->pts = AV_NOPTS_VALUE;
    packet->dts = AV_NOPTS_VALUE;
    packet->stream_index = 0;
    packet->flags = 0;
    packet->side_data = nullptr;
    packet->side_data_elems = 0;
    packet->duration = 0;
    packet->pos = -1;
    packet->opaque = nullptr;
    packet->opaque_ref = nullptr;
    packet->time_base = AVRational{0, 1};
#else
    av_init_packet(packet);
#endif
}

extern "C" {
#include <libavutil/display.h>
}
#include <cmath>

// The stream's display rotation in clockwise degrees from its display matrix (−1 when it has
// none). FFmpeg 4 also exported it as "rotate" metadata; FFmpeg 5.1 keeps only the matrix.
inline int NvStreamDisplayMatrixRotation(const AVStream* stream)
{
    size_t size = 0;
#if LIBAVFORMAT_VERSION_MAJOR >= 59
    const uint8_t* matrix = av_stream_get_side_data(stream, AV_PKT_DATA_DISPLAYMATRIX, &size);
#else
    int intSize = 0;
    const uint8_t* matrix =
        av_stream_get_side_data(const_cast<AVStream*>(stream), AV_PKT_DATA_DISPLAYMATRIX, &intSize);
    size = size_t(intSize);
#endif
    if (!matrix || size < 9 * sizeof(int32_t))
        return -1;
    const double angle = av_display_rotation_get(reinterpret_cast<const int32_t*>(matrix));
    if (std::isnan(angle))
        return -1;
    // av_display_rotation_get answers anticlockwise degrees.
    int degrees = int(std::lround(-angle)) % 360;
    if (degrees < 0)
        degrees += 360;
    return degrees;
}

// The demuxer's seek index of a stream: its entry count and the time stamp of its last entry
// (AV_NOPTS_VALUE without entries). FFmpeg 5 hides the index behind accessors.
inline int NvStreamIndexEntryCount(const AVStream* stream)
{
#if LIBAVFORMAT_VERSION_MAJOR >= 59
    return avformat_index_get_entries_count(stream);
#else
    return stream->nb_index_entries;
#endif
}

// One entry of that index; null outside it.
inline const AVIndexEntry* NvStreamIndexEntry(AVStream* stream, int index)
{
    if (index < 0 || index >= NvStreamIndexEntryCount(stream))
        return nullptr;
#if LIBAVFORMAT_VERSION_MAJOR >= 59
    return avformat_index_get_entry(stream, index);
#else
    return &stream->index_entries[index];
#endif
}

inline int64_t NvStreamLastIndexTimestamp(AVStream* stream)
{
    const int count = NvStreamIndexEntryCount(stream);
    if (count <= 0)
        return AV_NOPTS_VALUE;
#if LIBAVFORMAT_VERSION_MAJOR >= 59
    const AVIndexEntry* last = avformat_index_get_entry(stream, count - 1);
    return last ? last->timestamp : AV_NOPTS_VALUE;
#else
    return stream->index_entries[count - 1].timestamp;
#endif
}

extern "C" {
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
}

// Sets a resampler's input ("in") or output ("out") channel layout to FFmpeg's default layout of a
// channel count. FFmpeg 5.1 takes an AVChannelLayout, FFmpeg 4 a channel mask.
inline int NvSwrSetDefaultChannelLayout(SwrContext* swr, const char* direction, int channels)
{
    const bool input = direction && direction[0] == 'i';
#if NV_FFMPEG_HAS_CHANNEL_LAYOUT
    AVChannelLayout layout;
    av_channel_layout_default(&layout, channels);
    const int result = av_opt_set_chlayout(swr, input ? "in_chlayout" : "out_chlayout", &layout, 0);
    av_channel_layout_uninit(&layout);
    return result;
#else
    return av_opt_set_int(swr, input ? "in_channel_layout" : "out_channel_layout",
                          av_get_default_channel_layout(channels), 0);
#endif
}

// A surround input (more than two channels) mixed down to fewer channels adds several channels
// into each output one. Its matrix is scaled so that no row sums past 1 whatever the output format
// (float output is otherwise left unscaled), so full-scale surround sound stays within full scale.
// Mono and stereo conversions are left as the caller sets them.
inline void NvSwrNormaliseSurroundDownmix(SwrContext* swr, int inputChannels, int outputChannels)
{
    if (inputChannels > 2 && inputChannels > outputChannels)
        av_opt_set_double(swr, "rematrix_maxval", 1.0, 0);
}

// Before a channel map: the input's channel count and how many channels the map feeds.
inline int NvSwrSetMappedChannelCounts(SwrContext* swr, int inputChannels, int usedChannels)
{
#if NV_FFMPEG_HAS_CHANNEL_LAYOUT
    (void)inputChannels; // the input layout already carries it
    AVChannelLayout used;
    av_channel_layout_default(&used, usedChannels);
    const int result = av_opt_set_chlayout(swr, "used_chlayout", &used, 0);
    av_channel_layout_uninit(&used);
    return result;
#else
    int result = av_opt_set_int(swr, "in_channel_count", inputChannels, 0);
    if (result >= 0)
        result = av_opt_set_int(swr, "used_channel_count", usedChannels, 0);
    return result;
#endif
}
