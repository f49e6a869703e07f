#pragma once
// The plain libav* side of the export benchmarks: a file's stream decoded in order, a clip's whole
// sound, and the CPU and wall time both sides are measured with.

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
}

#include <QString>

#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <vector>

// User plus system CPU time of the whole process, in seconds.
inline double BenchCpuSeconds()
{
    rusage usage = {};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) * 1e-6;
}

inline double BenchSecondsSince(const std::chrono::steady_clock::time_point& since)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

// One stream of a file, decoded in order with the decoder's own threads.
class CBenchStreamDecoder
{
public:
    CBenchStreamDecoder(const QString& path, AVMediaType type)
    {
        if (avformat_open_input(&m_input, path.toUtf8().constData(), nullptr, nullptr) < 0 ||
            avformat_find_stream_info(m_input, nullptr) < 0)
            return;
        const AVCodec* codec = nullptr;
        m_stream = av_find_best_stream(m_input, type, -1, -1, &codec, 0);
        if (m_stream < 0)
            return;
        m_decoder = avcodec_alloc_context3(codec);
        avcodec_parameters_to_context(m_decoder, m_input->streams[m_stream]->codecpar);
        m_decoder->thread_count = 0;
        if (avcodec_open2(m_decoder, codec, nullptr) < 0)
            avcodec_free_context(&m_decoder);
        m_packet = av_packet_alloc();
        m_frame = av_frame_alloc();
    }
    ~CBenchStreamDecoder()
    {
        av_frame_free(&m_frame);
        av_packet_free(&m_packet);
        avcodec_free_context(&m_decoder);
        avformat_close_input(&m_input);
    }
    CBenchStreamDecoder(const CBenchStreamDecoder&) = delete;
    CBenchStreamDecoder& operator=(const CBenchStreamDecoder&) = delete;
    // The next decoded frame (the decoder's until the next call), or null at the end.
    AVFrame* Next()
    {
        if (!m_decoder)
            return nullptr;
        for (;;) {
            const int received = avcodec_receive_frame(m_decoder, m_frame);
            if (received >= 0)
                return m_frame;
            if (received == AVERROR_EOF || m_flushed)
                return nullptr;
            if (av_read_frame(m_input, m_packet) < 0) {
                avcodec_send_packet(m_decoder, nullptr);
                m_flushed = true;
                continue;
            }
            if (m_packet->stream_index == m_stream)
                avcodec_send_packet(m_decoder, m_packet);
            av_packet_unref(m_packet);
        }
    }

private:
    AVFormatContext* m_input = nullptr;
    AVCodecContext* m_decoder = nullptr;
    AVPacket* m_packet = nullptr;
    AVFrame* m_frame = nullptr;
    int m_stream = -1;
    bool m_flushed = false;
};

// A clip's whole sound as two planar float channels (a mono source fills both).
inline std::vector<std::vector<float>> BenchDecodeSound(const QString& path)
{
    std::vector<std::vector<float>> channels(2);
    CBenchStreamDecoder decoder(path, AVMEDIA_TYPE_AUDIO);
    while (AVFrame* frame = decoder.Next()) {
        if (frame->format != AV_SAMPLE_FMT_FLTP)
            break;
        for (int c = 0; c < 2; ++c) {
            const float* data = reinterpret_cast<const float*>(
                frame->extended_data[std::min(c, frame->ch_layout.nb_channels - 1)]);
            channels[size_t(c)].insert(channels[size_t(c)].end(), data, data + frame->nb_samples);
        }
    }
    return channels;
}
