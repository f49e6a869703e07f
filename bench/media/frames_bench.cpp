// Costs on the decode path and at import: wrapping a decoded 1080p picture into an engine frame
// (which must share the decoder's buffers, never copy pixels) against FFmpeg's bare frame clone and
// against a real pixel copy, and probing a local MP4 from its header against probing it with
// FFmpeg's stream-information pass and against plain libavformat doing the same.
#include "engine/foundation/nv_com_ptr.h"
#include "engine/foundation/nv_log.h"
#include "engine/media/frames/nv_ffmpeg_frames.h"
#include "engine/media/readers/nv_av_file_info.h"

#include <benchmark/benchmark.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include <QProcess>
#include <QTemporaryDir>

#include <vector>

namespace {

QTemporaryDir& Folder()
{
    static QTemporaryDir folder;
    return folder;
}

// 2 s of 1920×1080 H.264 at 25 fps with stereo AAC, made once with the ffmpeg tool.
const QString& ClipPath()
{
    static const QString path = [] {
        const QString out = Folder().path() + QStringLiteral("/bench_1080p.mp4");
        QProcess ffmpeg;
        ffmpeg.start(QStringLiteral("ffmpeg"),
                     {"-nostdin", "-y",        "-loglevel", "error",
                      "-f",       "lavfi",     "-i",        "testsrc2=size=1920x1080:rate=25:duration=2",
                      "-f",       "lavfi",     "-i",        "sine=frequency=440:sample_rate=48000:duration=2",
                      "-ac",      "2",         "-c:v",      "libx264",
                      "-preset",  "ultrafast", "-pix_fmt",  "yuv420p",
                      "-c:a",     "aac",       "-shortest", out});
        if (!ffmpeg.waitForFinished(300000) || ffmpeg.exitCode() != 0)
            return QString();
        return out;
    }();
    return path;
}

// The clip's first decoded pictures (decoder-owned, reference-counted buffers).
const std::vector<AVFrame*>& DecodedFrames()
{
    static const std::vector<AVFrame*> frames = [] {
        std::vector<AVFrame*> result;
        AVFormatContext* demuxer = nullptr;
        if (ClipPath().isEmpty() ||
            avformat_open_input(&demuxer, ClipPath().toUtf8().constData(), nullptr, nullptr) < 0)
            return result;
        avformat_find_stream_info(demuxer, nullptr);
        const int index = av_find_best_stream(demuxer, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
        const AVCodec* decoder = avcodec_find_decoder(demuxer->streams[index]->codecpar->codec_id);
        AVCodecContext* context = avcodec_alloc_context3(decoder);
        avcodec_parameters_to_context(context, demuxer->streams[index]->codecpar);
        avcodec_open2(context, decoder, nullptr);
        AVPacket* packet = av_packet_alloc();
        while (result.size() < 8 && av_read_frame(demuxer, packet) >= 0) {
            if (packet->stream_index == index && avcodec_send_packet(context, packet) >= 0) {
                AVFrame* frame = av_frame_alloc();
                while (avcodec_receive_frame(context, frame) >= 0) {
                    result.push_back(frame);
                    frame = av_frame_alloc();
                }
                av_frame_free(&frame);
            }
            av_packet_unref(packet);
        }
        av_packet_free(&packet);
        avcodec_free_context(&context);
        avformat_close_input(&demuxer);
        return result;
    }();
    return frames;
}

void BM_WrapDecodedFrame(benchmark::State& state)
{
    const std::vector<AVFrame*>& frames = DecodedFrames();
    if (frames.empty()) {
        state.SkipWithError("no decoded frames (is ffmpeg with libx264 installed?)");
        return;
    }
    size_t i = 0;
    for (auto _ : state) {
        const AVFrame* source = frames[i++ % frames.size()];
        INvVideoFrame* frame = nullptr;
        if (NvCreateFFMpegVideoFrame(source, 0, false, false, &frame) != NV_NOERROR) {
            state.SkipWithError("wrap failed");
            return;
        }
        SNvVideoFramePlanes planes;
        frame->GetPlanes(&planes);
        if (planes.planes[0] != source->data[0]) {
            state.SkipWithError("the frame copied the pixels");
            frame->Release();
            return;
        }
        benchmark::DoNotOptimize(planes);
        frame->Release();
    }
    state.counters["frames"] = benchmark::Counter(double(state.iterations()));
}
BENCHMARK(BM_WrapDecodedFrame);

// The floor: FFmpeg's own reference-counted clone and free of the same pictures.
void BM_CloneDecodedFrame(benchmark::State& state)
{
    const std::vector<AVFrame*>& frames = DecodedFrames();
    if (frames.empty()) {
        state.SkipWithError("no decoded frames");
        return;
    }
    size_t i = 0;
    for (auto _ : state) {
        AVFrame* clone = av_frame_clone(frames[i++ % frames.size()]);
        benchmark::DoNotOptimize(clone->data[0]);
        av_frame_free(&clone);
    }
}
BENCHMARK(BM_CloneDecodedFrame);

// What a copying wrapper would cost: a new 1080p buffer and a pixel copy.
void BM_CopyDecodedFrame(benchmark::State& state)
{
    const std::vector<AVFrame*>& frames = DecodedFrames();
    if (frames.empty()) {
        state.SkipWithError("no decoded frames");
        return;
    }
    size_t i = 0;
    for (auto _ : state) {
        const AVFrame* source = frames[i++ % frames.size()];
        AVFrame* copy = av_frame_alloc();
        copy->format = source->format;
        copy->width = source->width;
        copy->height = source->height;
        av_frame_get_buffer(copy, 0);
        av_frame_copy(copy, source);
        benchmark::DoNotOptimize(copy->data[0]);
        av_frame_free(&copy);
    }
}
BENCHMARK(BM_CopyDecodedFrame);

void BM_ProbeLocalMp4(benchmark::State& state)
{
    const QString& path = ClipPath();
    if (path.isEmpty()) {
        state.SkipWithError("no clip");
        return;
    }
    const int32_t flags = int32_t(state.range(0));
    for (auto _ : state) {
        SNvAVFileInfo info;
        if (!NvGetAVFileInfo(path, &info, 0, flags, nullptr) || info.videoStream.width != 1920 ||
            info.audioStreamCount != 1) {
            state.SkipWithError("probe failed");
            return;
        }
        benchmark::DoNotOptimize(info);
    }
}
// 0: from the header (plus one decoded audio frame); 1: with FFmpeg's stream-information pass.
BENCHMARK(BM_ProbeLocalMp4)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

// Baseline: plain libavformat opening the file and gathering the stream information.
void BM_PlainAvformatProbe(benchmark::State& state)
{
    const QString& path = ClipPath();
    if (path.isEmpty()) {
        state.SkipWithError("no clip");
        return;
    }
    const QByteArray utf8 = path.toUtf8();
    for (auto _ : state) {
        AVFormatContext* demuxer = nullptr;
        if (avformat_open_input(&demuxer, utf8.constData(), nullptr, nullptr) < 0) {
            state.SkipWithError("open failed");
            return;
        }
        avformat_find_stream_info(demuxer, nullptr);
        benchmark::DoNotOptimize(demuxer->duration);
        avformat_close_input(&demuxer);
    }
}
BENCHMARK(BM_PlainAvformatProbe)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
