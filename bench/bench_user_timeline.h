#pragma once
// The user's timeline for the export and playback benchmarks: two marked clips put on the main track
// of the engine manager's main timeline as the timeline widget fills it, exported through the engine
// manager, and the plain libav* pieces and timing the baselines beside it share.

#include "app/model/jn_clip.h"
#include "app/model/jn_engine_manager.h"
#include "app/model/jn_timeline.h"
#include "app/model/jn_track.h"
#include "app/model/jn_transition.h"
#include "app/timeline/jn_timeline_widget.h"
#include "engine/foundation/nv_buffer_counters.h"
#include "engine/foundation/nv_thread.h"
#include "engine/streaming/nv_streaming_context.h"
#include "engine/streaming/nv_streaming_context_callback.h"
#include "tests/support/indexed_clips.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
}

#include <QCoreApplication>
#include <QString>

#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <vector>

struct SBenchClipPair
{
    QString a, b;
};

// Marked clips 0 and 1 (H.264+AAC) of the given size, rate and length.
inline SBenchClipPair BenchMarkedClipPair(int width, int height, int fps, int frames)
{
    SBenchClipPair pair;
    vantrel::test::SMarkedClip a, b;
    a.clip = 0;
    b.clip = 1;
    for (vantrel::test::SMarkedClip* m : {&a, &b}) {
        m->width = width;
        m->height = height;
        m->fps = fps;
        m->frames = frames;
    }
    pair.a = vantrel::test::MarkedClip(a);
    pair.b = vantrel::test::MarkedClip(b);
    return pair;
}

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

// ---------------------------------------------------------------------------------------------------
// The editor's side: the engine manager's main timeline, as the timeline widget fills it.

class CBenchCompileListener : public CNvDummyStreamingContextCallback
{
public:
    void OnCompileProgress(CNvProjTimeline*, int32_t percent) override
    {
        // Past the export's first second: what it makes from here on counts against reuse.
        if (percent >= firstSecondPercent && !pastFirstSecond) {
            pastFirstSecond = true;
            hostBuffers = NvBuffersMade(NV_BUFFER_KIND_HOST);
            textures = NvBuffersMade(NV_BUFFER_KIND_TEXTURE);
        }
    }
    void OnCompileFinished(CNvProjTimeline*, bool, int32_t result, const CNvString&, int32_t) override
    {
        this->result = result;
        if (pastFirstSecond) {
            hostBuffers = NvBuffersMade(NV_BUFFER_KIND_HOST) - hostBuffers;
            textures = NvBuffersMade(NV_BUFFER_KIND_TEXTURE) - textures;
        }
        finished = true;
    }
    int32_t firstSecondPercent = 15;
    bool pastFirstSecond = false;
    uint64_t hostBuffers = 0, textures = 0; // made after the first second
    std::atomic<bool> finished{false};
    std::atomic<int32_t> result{-1};
};

// The shape of the user's timeline: clips of `clipUs` each, A up to half a fade before its end and B
// from half a fade in, so the dissolve has pictures of both on either side of the cut.
struct SBenchUserTimelineShape
{
    int width = 1920, height = 1080, fps = 30;
    int64_t clipUs = 0, fadeUs = 1000000;
    int frames = 0; // pictures of the whole timeline
};

struct SBenchUserTimeline
{
    static constexpr int32_t kDialogCompileFlags = 2048; // what the export dialog asks for

    bool Build(const SBenchClipPair& clips, const SBenchUserTimelineShape& timelineShape)
    {
        shape = timelineShape;
        manager = CJNEngineManager::getInstance();
        if (!manager || !manager->streamingContext())
            return false;
        manager->setStreamingContextCallback(&listener);
        timeline = manager->getMainTimeline(true);
        if (!timeline || !timeline->changeVideoSize(shape.width, shape.height, 0)) {
            std::fprintf(stderr, "no %dx%d main timeline\n", shape.width, shape.height);
            return false;
        }
        CJNVideoTrack* main = timeline->appendVideoTrack();
        if (!main)
            return false;
        const struct
        {
            QString path;
            int64_t trimIn, trimOut;
        } placed[] = {{clips.a, 0, shape.clipUs - shape.fadeUs / 2}, {clips.b, shape.fadeUs / 2, shape.clipUs}};
        for (const auto& p : placed) {
            CJNClip* clip = main->appendClipWithTrim(p.path, p.trimIn, p.trimOut);
            auto* video = qobject_cast<CJNVideoClip*>(clip);
            if (!video) {
                std::fprintf(stderr, "the main track did not take %s\n", qPrintable(p.path));
                return false;
            }
            video->setClipType(0);
            video->setPositionerEnabled(true);
            CJNTimeLineWidget::addDefaultRawEffects(clip);
        }
        CJNVideoTransition* fade = main->setBuiltinTransition(0, QStringLiteral("Fade"));
        if (!fade) {
            std::fprintf(stderr, "no fade at the cut\n");
            return false;
        }
        fade->setDuration(shape.fadeUs, 0);
        const int64_t expected = int64_t(shape.frames) * 1000000 / shape.fps;
        if (timeline->getDuration() != expected) {
            std::fprintf(stderr, "the timeline lasts %lld us, not %lld\n", (long long)timeline->getDuration(),
                         (long long)expected);
            return false;
        }
        return true;
    }

    // Exports [0, end) with x264 "medium", crf 23, GOP 30 and AAC 128 kb/s, as the export dialog
    // asks, and waits for the engine to finish; `firstSecondPercent` is the progress past the first
    // second, from which the listener counts what the export makes.
    bool Export(const QString& path, int64_t end, int32_t firstSecondPercent)
    {
        CNvMap<CNvString, CNvVariant> settings;
        settings.insert(QStringLiteral("fps-num"), CNvVariant(int32_t(shape.fps)));
        settings.insert(QStringLiteral("fps-den"), CNvVariant(int32_t(1)));
        settings.insert(QStringLiteral("software-encoder-preset"), CNvVariant(QStringLiteral("medium")));
        settings.insert(QStringLiteral("software-encoder-crf"), CNvVariant(int32_t(23)));
        settings.insert(QStringLiteral("video-gop-size"), CNvVariant(int32_t(30)));
        settings.insert(QStringLiteral("audio-bitrate"), CNvVariant(int32_t(128000)));
        listener.finished = false;
        listener.pastFirstSecond = false;
        listener.firstSecondPercent = firstSecondPercent;
        listener.hostBuffers = listener.textures = 0;
        if (!manager->compileTimeline(timeline, 0, end, path, shape.height, settings, kDialogCompileFlags))
            return false;
        while (!listener.finished || manager->getStreamingEngineState() != 0) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
            NvSleepMilliseconds(1);
        }
        return listener.result == 0;
    }

    CBenchCompileListener listener;
    SBenchUserTimelineShape shape;
    CJNEngineManager* manager = nullptr;
    CJNTimeline* timeline = nullptr;
};

// ---------------------------------------------------------------------------------------------------
// The plain side's reading.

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
