#pragma once
// Plain libavcodec decoding of a file's best video stream, the yardstick the reader-side benchmarks
// hold the engine against: one open decoder with frame threads on every processor, as the engine's
// reader sets it up.

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include <QByteArray>
#include <QString>

#include <thread>

struct SBenchPlainDecoder
{
    AVFormatContext* demuxer = nullptr;
    AVCodecContext* decoder = nullptr;
    AVStream* stream = nullptr;
    AVPacket* packet = av_packet_alloc();
    AVFrame* frame = av_frame_alloc();
    bool draining = false;

    bool Open(const QString& path)
    {
        const QByteArray utf8 = path.toUtf8();
        if (avformat_open_input(&demuxer, utf8.constData(), nullptr, nullptr) < 0)
            return false;
        avformat_find_stream_info(demuxer, nullptr);
        const AVCodec* codec = nullptr;
        const int index = av_find_best_stream(demuxer, AVMEDIA_TYPE_VIDEO, -1, -1, &codec, 0);
        if (index < 0)
            return false;
        stream = demuxer->streams[index];
        decoder = avcodec_alloc_context3(codec);
        avcodec_parameters_to_context(decoder, stream->codecpar);
        decoder->thread_count = int(std::thread::hardware_concurrency());
        decoder->thread_type = FF_THREAD_FRAME;
        return avcodec_open2(decoder, codec, nullptr) >= 0;
    }
    ~SBenchPlainDecoder()
    {
        av_frame_free(&frame);
        av_packet_free(&packet);
        avcodec_free_context(&decoder);
        avformat_close_input(&demuxer);
    }
    // The next picture into `frame`; false at the end.
    bool Next()
    {
        for (;;) {
            const int received = avcodec_receive_frame(decoder, frame);
            if (received == 0)
                return true;
            if (received != AVERROR(EAGAIN) || draining)
                return false;
            if (av_read_frame(demuxer, packet) < 0) {
                avcodec_send_packet(decoder, nullptr);
                draining = true;
                continue;
            }
            if (packet->stream_index == stream->index)
                avcodec_send_packet(decoder, packet);
            av_packet_unref(packet);
        }
    }
    // The time of the picture in `frame`, in microseconds.
    int64_t FrameUs() const
    {
        return av_rescale_q(frame->pts != AV_NOPTS_VALUE ? frame->pts : frame->pkt_dts, stream->time_base,
                            AVRational{1, AV_TIME_BASE});
    }
};
