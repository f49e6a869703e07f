#pragma once
// Reading exported files back for the export tests: every picture's 8-bit 4:2:0 planes, and pumping
// the event loop while the export runs.

#include "engine/foundation/nv_thread.h"

#include <QCoreApplication>
#include <QString>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include <cstdint>
#include <functional>
#include <vector>

namespace vantrel::test {

// Decodes every picture of a file's video stream with FFmpeg and hands each to `picture`, in
// order; `stream`, when given, first sees the stream's parameters. Nothing is handed over when the
// file or its video cannot be opened.
inline void DecodeVideoPictures(const QString& path, const std::function<void(const AVFrame*)>& picture,
                                const std::function<void(const AVCodecParameters*)>& stream = {})
{
    AVFormatContext* format = nullptr;
    if (avformat_open_input(&format, path.toLocal8Bit().constData(), nullptr, nullptr) < 0)
        return;
    AVCodecContext* codec = nullptr;
    const int index = avformat_find_stream_info(format, nullptr) >= 0
                          ? av_find_best_stream(format, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0)
                          : -1;
    if (index >= 0) {
        const AVCodecParameters* parameters = format->streams[index]->codecpar;
        if (stream)
            stream(parameters);
        const AVCodec* decoder = avcodec_find_decoder(parameters->codec_id);
        codec = decoder ? avcodec_alloc_context3(decoder) : nullptr;
        if (codec && (avcodec_parameters_to_context(codec, parameters) < 0 ||
                      avcodec_open2(codec, decoder, nullptr) < 0))
            avcodec_free_context(&codec);
    }
    AVPacket* packet = av_packet_alloc();
    AVFrame* frame = av_frame_alloc();
    auto receive = [&] {
        while (avcodec_receive_frame(codec, frame) >= 0) {
            picture(frame);
            av_frame_unref(frame);
        }
    };
    while (codec && av_read_frame(format, packet) >= 0) {
        if (packet->stream_index == index && avcodec_send_packet(codec, packet) >= 0)
            receive();
        av_packet_unref(packet);
    }
    if (codec && avcodec_send_packet(codec, nullptr) >= 0)
        receive();
    av_frame_free(&frame);
    av_packet_free(&packet);
    avcodec_free_context(&codec);
    avformat_close_input(&format);
}

// Every picture of a file's video stream as its three 8-bit 4:2:0 planes one after the other; an
// empty entry for a picture of another format or of another size than `width` x `height`.
inline std::vector<std::vector<uint8_t>> DecodePlanes420(const QString& path, int width, int height)
{
    std::vector<std::vector<uint8_t>> pictures;
    DecodeVideoPictures(path, [&](const AVFrame* frame) {
        std::vector<uint8_t> planes;
        if ((frame->format == AV_PIX_FMT_YUV420P || frame->format == AV_PIX_FMT_YUVJ420P) &&
            frame->width == width && frame->height == height) {
            for (int p = 0; p < 3; ++p) {
                const int w = p ? width / 2 : width, h = p ? height / 2 : height;
                for (int y = 0; y < h; ++y) {
                    const uint8_t* row = frame->data[p] + y * frame->linesize[p];
                    planes.insert(planes.end(), row, row + w);
                }
            }
        }
        pictures.push_back(std::move(planes));
    });
    return pictures;
}

// Runs the event loop until `condition` holds, two minutes at the most; whether it holds.
template <typename Condition> bool PumpEventsUntil(Condition condition)
{
    for (int i = 0; i < 120000 && !condition(); ++i) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        NvSleepMilliseconds(1);
    }
    return condition();
}

} // namespace vantrel::test
