#pragma once
// The plain libav* export the export benchmarks measure against: an MP4 with an x264 picture stream
// and an AAC 128 kb/s stereo sound stream, the sound A's up to the dissolve, a linear crossfade
// across it and B's from its start on; each benchmark hands in its own pictures, or the pictures of a
// plain editor working in RGBA on the CPU.

#include "bench/bench_stream_decoder.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libswscale/swscale.h>
}

#include <QByteArray>
#include <QString>

#include <functional>
#include <vector>

struct SBenchBareExport
{
    int width = 1920;
    int height = 1080;
    int fps = 30;
    int rate = 48000;
    int frames = 0;     // pictures of the output
    int fadeFirst = 0;  // first output picture of the dissolve
    int fadeLength = 0; // pictures of the dissolve
    const char* encoder = nullptr; // by name, or the default H.264 encoder
    const char* preset = "medium";
    // BT.709 limited-range tags and frame threads, as the writer sets them.
    bool tagged = true;
    // Each picture lasts a frame, as the writer says: the file's last one too.
    bool frameDurations = true;
    // Picture k's time: the engine's (microseconds) in the encoder's milliseconds, rounded as the
    // writer rounds them; else k * 1000 / fps, cut down.
    bool engineTimes = true;
};

// The picture encoder as the writer sets it up: H.264 High 4.2 in 4:2:0, millisecond times, two
// B-frames, closed GOPs of 30, crf 23 at the given preset; `opened` gets avcodec_open2's result.
inline AVCodecContext* BenchOpenPictureEncoder(const SBenchBareExport& s, int* opened)
{
    const AVCodec* codec =
        s.encoder ? avcodec_find_encoder_by_name(s.encoder) : avcodec_find_encoder(AV_CODEC_ID_H264);
    AVCodecContext* video = avcodec_alloc_context3(codec);
    video->width = s.width;
    video->height = s.height;
    video->pix_fmt = AV_PIX_FMT_YUV420P;
    video->time_base = {1, 1000};
    video->sample_aspect_ratio = {1, 1};
    video->framerate = {s.fps, 1};
    video->profile = FF_PROFILE_H264_HIGH;
    video->level = 42;
    video->gop_size = 30;
    video->max_b_frames = 2;
    video->flags |= AV_CODEC_FLAG_CLOSED_GOP | AV_CODEC_FLAG_GLOBAL_HEADER;
    video->thread_count = 0;
    if (s.tagged) {
        video->thread_type = FF_THREAD_FRAME;
        video->colorspace = AVCOL_SPC_BT709;
        video->color_range = AVCOL_RANGE_MPEG;
        video->color_primaries = AVCOL_PRI_BT709;
        video->color_trc = AVCOL_TRC_BT709;
    }
    AVDictionary* options = nullptr;
    av_dict_set(&options, "preset", s.preset, 0);
    av_dict_set(&options, "crf", "23", 0);
    *opened = avcodec_open2(video, codec, &options);
    av_dict_free(&options);
    return video;
}

// Pictures of two clips each taken through RGBA and back with swscale (bicubic), B mixed over A in
// RGBA across the dissolve: the CPU work of a plain editor. `bt709` sets BT.709 limited range both
// ways (else swscale's default), `roundedMix` rounds the mix to nearest (else down).
class CBenchRgbaPictures
{
public:
    CBenchRgbaPictures(const SBenchBareExport& s, const QString& a, const QString& b, bool bt709, bool roundedMix)
        : m_s(s), m_a(a, AVMEDIA_TYPE_VIDEO), m_b(b, AVMEDIA_TYPE_VIDEO), m_rounding(roundedMix ? 128 : 0),
          m_rgbaA(size_t(s.width) * s.height * 4), m_rgbaB(m_rgbaA.size()), m_pitch(s.width * 4)
    {
        m_toRgba = Scaler(AV_PIX_FMT_YUV420P, AV_PIX_FMT_RGBA, bt709);
        m_toYuv = Scaler(AV_PIX_FMT_RGBA, AV_PIX_FMT_YUV420P, bt709);
        m_picture = av_frame_alloc();
    }
    ~CBenchRgbaPictures()
    {
        av_frame_free(&m_picture);
        sws_freeContext(m_toRgba);
        sws_freeContext(m_toYuv);
    }
    CBenchRgbaPictures(const CBenchRgbaPictures&) = delete;
    CBenchRgbaPictures& operator=(const CBenchRgbaPictures&) = delete;

    // Output picture k, or null when a source ran out or a scaler is missing.
    AVFrame* Picture(int k)
    {
        if (!m_toRgba || !m_toYuv)
            return nullptr;
        const bool fromA = k < m_s.fadeFirst + m_s.fadeLength, fromB = k >= m_s.fadeFirst;
        AVFrame* frameA = fromA ? m_a.Next() : nullptr;
        if (frameA)
            ToRgba(frameA, m_rgbaA);
        AVFrame* frameB = fromB ? m_b.Next() : nullptr;
        if (frameB)
            ToRgba(frameB, m_rgbaB);
        if ((fromA && !frameA) || (fromB && !frameB))
            return nullptr;
        std::vector<uint8_t>& rgba = fromB ? m_rgbaB : m_rgbaA;
        if (fromA && fromB) {
            const int p = (k - m_s.fadeFirst) * 256 / m_s.fadeLength;
            for (size_t i = 0; i < rgba.size(); ++i)
                m_rgbaB[i] = uint8_t((m_rgbaA[i] * (256 - p) + m_rgbaB[i] * p + m_rounding) >> 8);
        }
        m_picture->format = AV_PIX_FMT_YUV420P;
        m_picture->width = m_s.width;
        m_picture->height = m_s.height;
        av_frame_get_buffer(m_picture, 0);
        const uint8_t* source[1] = {rgba.data()};
        sws_scale(m_toYuv, source, &m_pitch, 0, m_s.height, m_picture->data, m_picture->linesize);
        return m_picture;
    }

    // The picture's buffer goes once the encoder has it (the encoder copies what it is given).
    static void Sent(AVFrame* picture) { av_frame_unref(picture); }

private:
    SwsContext* Scaler(AVPixelFormat from, AVPixelFormat to, bool bt709) const
    {
        SwsContext* scaler = sws_getContext(m_s.width, m_s.height, from, m_s.width, m_s.height, to, SWS_BICUBIC,
                                            nullptr, nullptr, nullptr);
        if (scaler && bt709) {
            const int* coefficients = sws_getCoefficients(SWS_CS_ITU709);
            sws_setColorspaceDetails(scaler, coefficients, 0, coefficients, 0, 0, 1 << 16, 1 << 16);
        }
        return scaler;
    }

    void ToRgba(AVFrame* frame, std::vector<uint8_t>& rgba)
    {
        uint8_t* planes[1] = {rgba.data()};
        sws_scale(m_toRgba, frame->data, frame->linesize, 0, m_s.height, planes, &m_pitch);
    }

    const SBenchBareExport m_s;
    CBenchStreamDecoder m_a, m_b;
    const int m_rounding;
    std::vector<uint8_t> m_rgbaA, m_rgbaB;
    const int m_pitch;
    SwsContext* m_toRgba = nullptr;
    SwsContext* m_toYuv = nullptr;
    AVFrame* m_picture = nullptr;
};

// Writes `path` from the pictures `picture(k)` gives for k = 0 .. frames - 1 (null stops the loop) and the sound of `a` and `b`; `sent(picture)`, if given, is called after each
// picture went to the encoder. The file's size, or -1 if it failed or came out short.
inline int64_t BenchBareExport(const SBenchBareExport& s, const QString& path, const QString& a,
                               const QString& b, const std::function<AVFrame*(int)>& picture,
                               const std::function<void(AVFrame*)>& sent = {})
{
    const QByteArray name = path.toUtf8();
    AVFormatContext* output = nullptr;
    avformat_alloc_output_context2(&output, nullptr, nullptr, name.constData());

    AVStream* videoStream = avformat_new_stream(output, nullptr);
    int ok = -1;
    AVCodecContext* video = BenchOpenPictureEncoder(s, &ok);

    const AVCodec* audioCodec = avcodec_find_encoder(AV_CODEC_ID_AAC);
    AVStream* audioStream = avformat_new_stream(output, nullptr);
    AVCodecContext* audio = avcodec_alloc_context3(audioCodec);
    audio->sample_rate = s.rate;
    audio->sample_fmt = AV_SAMPLE_FMT_FLTP;
    av_channel_layout_default(&audio->ch_layout, 2);
    audio->bit_rate = 128000;
    audio->time_base = {1, s.rate};
    audio->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    if (ok >= 0)
        ok = avcodec_open2(audio, audioCodec, nullptr);

    int64_t size = -1;
    if (ok >= 0 && avcodec_parameters_from_context(videoStream->codecpar, video) >= 0 &&
        avcodec_parameters_from_context(audioStream->codecpar, audio) >= 0 &&
        avio_open(&output->pb, name.constData(), AVIO_FLAG_WRITE) >= 0) {
        videoStream->time_base = video->time_base;
        audioStream->time_base = audio->time_base;
        if (avformat_write_header(output, nullptr) >= 0) {
            AVPacket* packet = av_packet_alloc();
            auto drain = [&](AVCodecContext* encoder, AVStream* stream) {
                while (avcodec_receive_packet(encoder, packet) >= 0) {
                    packet->stream_index = stream->index;
                    if (s.frameDurations && encoder == video)
                        packet->duration = av_rescale_q(1, av_inv_q(video->framerate), video->time_base);
                    av_packet_rescale_ts(packet, encoder->time_base, stream->time_base);
                    av_interleaved_write_frame(output, packet);
                }
            };

            const auto soundA = BenchDecodeSound(a);
            const auto soundB = BenchDecodeSound(b);
            const int64_t total = int64_t(s.frames) * s.rate / s.fps;
            const int64_t fadeIn = int64_t(s.fadeFirst) * s.rate / s.fps;
            const int64_t fadeOut = int64_t(s.fadeFirst + s.fadeLength) * s.rate / s.fps;
            auto sampleAt = [&](int c, int64_t n) {
                const auto& sa = soundA[size_t(c)];
                const auto& sb = soundB[size_t(c)];
                const float va = n < int64_t(sa.size()) ? sa[size_t(n)] : 0.0f;
                const int64_t nb = n - fadeIn;
                const float vb = nb >= 0 && nb < int64_t(sb.size()) ? sb[size_t(nb)] : 0.0f;
                if (n < fadeIn)
                    return va;
                if (n >= fadeOut)
                    return vb;
                const float p = float(n - fadeIn) / float(fadeOut - fadeIn);
                return va * (1 - p) + vb * p;
            };
            AVFrame* block = av_frame_alloc();
            int64_t written = 0;
            auto writeAudioUntil = [&](int64_t until) {
                while (written < until && written < total) {
                    block->nb_samples = audio->frame_size;
                    block->format = AV_SAMPLE_FMT_FLTP;
                    av_channel_layout_copy(&block->ch_layout, &audio->ch_layout);
                    block->sample_rate = s.rate;
                    av_frame_get_buffer(block, 0);
                    for (int c = 0; c < 2; ++c) {
                        float* out = reinterpret_cast<float*>(block->data[c]);
                        for (int i = 0; i < block->nb_samples; ++i)
                            out[i] = written + i < total ? sampleAt(c, written + i) : 0.0f;
                    }
                    block->pts = written;
                    avcodec_send_frame(audio, block);
                    av_frame_unref(block);
                    drain(audio, audioStream);
                    written += audio->frame_size;
                }
            };

            int pictures = 0;
            for (int k = 0; k < s.frames; ++k) {
                AVFrame* frame = picture(k);
                if (!frame)
                    break;
                frame->pts = s.engineTimes ? av_rescale(int64_t(k) * 1000000 / s.fps, 1, 1000)
                                           : int64_t(k) * 1000 / s.fps;
                avcodec_send_frame(video, frame);
                if (sent)
                    sent(frame);
                drain(video, videoStream);
                writeAudioUntil(int64_t(k + 1) * s.rate / s.fps);
                ++pictures;
            }
            writeAudioUntil(total);
            avcodec_send_frame(video, nullptr);
            drain(video, videoStream);
            avcodec_send_frame(audio, nullptr);
            drain(audio, audioStream);
            av_frame_free(&block);
            av_packet_free(&packet);
            if (av_write_trailer(output) >= 0 && pictures == s.frames)
                size = avio_size(output->pb);
        }
        avio_closep(&output->pb);
    }
    avcodec_free_context(&video);
    avcodec_free_context(&audio);
    avformat_free_context(output);
    return size;
}
