// A 1080p30 buffer capture recorded through the whole pipeline (host frame handed in, uploaded,
// drawn on the capture timeline by the processor, downloaded and encoded by the file-writer feed
// into an MP4) against a plain libav* loop in the same program encoding the same frames with the
// same settings: RGBA to YUV 4:2:0 with swscale, then libx264 as the capture recording opens it
// (low-latency writer: preset "veryfast", crf 23, baseline profile, no B-frames, GOP 30, closed
// GOPs, automatic threads).
//
// The application side hands frames from a pool of 30 distinct RGBA pictures in faster than the
// pipeline takes them (the device keeps only the newest one waiting), so the recording runs at the
// pipeline's own rate, and keeps only some of the pictures handed in. Each picture carries its pool
// index as a flat grey square in its top-left corner, so the pictures the recording kept are read
// back from its file. BM_CaptureRecordingAgainstPlain times, per iteration, the recording from its
// request until the synchronous stop returns with the file complete, and times the plain loop
// encoding the same pictures in the same order (pictures that differ more from one to the next
// cost the encoder more, so encoding consecutive pool pictures would not be the same work). One
// unmeasured recording comes first, as the application's first recording after start-up makes
// the pipeline's GL contexts and programs. It reports
// capture_recording_ratio = recording fps / plain fps (goal ≥ 0.8). The engine is stopped while the
// plain loop runs, so neither side competes with the other for the processors.
//
// Needs a GL context: run under xvfb-run with QT_QPA_PLATFORM=offscreen.

#include "bench/bench_support.h"
#include "engine/audio/nv_audio_effect_members.h"
#include "engine/foundation/nv_platform_event_handler.h"
#include "engine/foundation/nv_thread.h"
#include "engine/media/frames/nv_host_video_frame.h"
#include "engine/media/frames/nv_video_frame.h"
#include "engine/streaming/nv_streaming_context.h"
#include "engine/streaming/nv_streaming_engine.h"
#include "tests/support/ignoring_engine_callback.h"

#include <benchmark/benchmark.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libswscale/swscale.h>
}

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QGuiApplication>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <chrono>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr int kWidth = 1920;
constexpr int kHeight = 1080;
constexpr int kFps = 30;
constexpr int kPool = 30;
constexpr int kRecorded = 120; // pictures the recording waits for before it is stopped
constexpr int32_t kLiveWindow = 7;

QString OutputPath(const char* name)
{
    return QDir::tempPath() + "/vantrel-bench-capture-" + QString::number(QCoreApplication::applicationPid()) + "-" +
           name + ".mp4";
}

// The tag square: its side in pixels and the grey level of pool picture i.
constexpr int kTagSide = 64;
int TagLevel(int i)
{
    return 8 * i + 4;
}

// The pool index of each video picture of a file, in decoding order (-1 where the tag is not
// recognised); empty when the file cannot be read.
std::vector<int> ReadPictureTags(const QString& path)
{
    std::vector<int> tags;
    AVFormatContext* input = nullptr;
    if (avformat_open_input(&input, path.toUtf8().constData(), nullptr, nullptr) < 0)
        return tags;
    const int stream = avformat_find_stream_info(input, nullptr) >= 0
                           ? av_find_best_stream(input, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0)
                           : -1;
    const AVCodec* codec = stream >= 0 ? avcodec_find_decoder(input->streams[stream]->codecpar->codec_id) : nullptr;
    AVCodecContext* decoder = codec ? avcodec_alloc_context3(codec) : nullptr;
    if (decoder && avcodec_parameters_to_context(decoder, input->streams[stream]->codecpar) >= 0 &&
        avcodec_open2(decoder, codec, nullptr) >= 0) {
        AVPacket* packet = av_packet_alloc();
        AVFrame* frame = av_frame_alloc();
        // The mean luma of the square's inner half, back to the nearest pool index.
        auto collect = [&] {
            while (avcodec_receive_frame(decoder, frame) >= 0) {
                int64_t sum = 0;
                const int from = kTagSide / 4, to = 3 * kTagSide / 4;
                for (int y = from; y < to; ++y)
                    for (int x = from; x < to; ++x)
                        sum += frame->data[0][y * frame->linesize[0] + x];
                const double luma = double(sum) / double((to - from) * (to - from));
                const double grey = frame->color_range == AVCOL_RANGE_JPEG ? luma : (luma - 16.0) * 255.0 / 219.0;
                const int index = int(std::lround((grey - 4.0) / 8.0));
                tags.push_back(index >= 0 && index < kPool && std::abs(grey - TagLevel(index)) < 3.0 ? index : -1);
                av_frame_unref(frame);
            }
        };
        while (av_read_frame(input, packet) >= 0) {
            // Every picture in the file counts, also one its edit list leaves out (a last packet
            // written without a duration).
            packet->flags &= ~AV_PKT_FLAG_DISCARD;
            if (packet->stream_index == stream && avcodec_send_packet(decoder, packet) >= 0)
                collect();
            av_packet_unref(packet);
        }
        avcodec_send_packet(decoder, nullptr);
        collect();
        av_frame_free(&frame);
        av_packet_free(&packet);
    }
    avcodec_free_context(&decoder);
    avformat_close_input(&input);
    return tags;
}

// The application's pictures: a bar and a gradient that move from one picture to the next, so the
// encoder has motion to search.
struct Pool
{
    CNvComPtr<INvVideoFrameAllocator> allocator;
    std::vector<CNvComPtr<INvVideoFrame>> frames;

    Pool()
    {
        if (NV_FAILED(NvCreateHostVideoFrameAllocator(0, allocator.ReleaseAndGetAddressOf())))
            return;
        for (int i = 0; i < kPool; ++i) {
            const SNvImagePosition position{kWidth, kHeight, 0, 0};
            const SNvRational square{1, 1};
            CNvComPtr<INvVideoFrame> frame;
            if (NV_FAILED(allocator->AllocateVideoFrame(NV_PIXFMT_RGBA, &position, &square, &square, 0,
                                                        frame.ReleaseAndGetAddressOf())))
                return;
            SNvVideoFramePlanes planes{};
            frame->GetPlanes(&planes);
            for (int y = 0; y < kHeight; ++y) {
                uint8_t* row = planes.planes[0] + y * planes.pitches[0];
                for (int x = 0; x < kWidth; ++x) {
                    if (x < kTagSide && y < kTagSide) {
                        row[4 * x + 0] = row[4 * x + 1] = row[4 * x + 2] = uint8_t(TagLevel(i));
                        row[4 * x + 3] = 255;
                        continue;
                    }
                    const bool bar = ((x + i * 24) / 96) % 4 == 0;
                    row[4 * x + 0] = bar ? 240 : uint8_t((x + i * 8) & 0xff);
                    row[4 * x + 1] = bar ? 200 : uint8_t((y + i * 4) & 0xff);
                    row[4 * x + 2] = uint8_t(((x ^ y) + i * 16) & 0xff);
                    row[4 * x + 3] = 255;
                }
            }
            frames.push_back(frame);
        }
    }
    bool Ready() const { return int(frames.size()) == kPool; }
};

const Pool& SharedPool()
{
    static const Pool pool;
    return pool;
}

// ---------------------------------------------------------------------------------------------------
// The engine's side.

class RecordingCallback : public vantrel::test::IgnoringEngineCallback
{
public:
    void OnVideoFrameReady(INvVideoFrame*, int64_t streamTime, int32_t liveWindowId,
                           const CNvStreamingVideoFrameInfo*) override
    {
        if (liveWindowId == kLiveWindow && engine && engine->IsWritingCapture(streamTime))
            ++recorded;
    }
    void OnCaptureDeviceStarted(int32_t) override { started = true; }
    void OnCaptureDeviceReserved(int32_t) override { recording = true; }
    void OnCaptureRecordingFailed(int32_t) override { failed = true; }

    CNvStreamingEngine* engine = nullptr;
    std::atomic<int> recorded{0};
    std::atomic<bool> started{false}, recording{false}, failed{false};
};

template <typename Condition> bool PumpUntil(Condition condition, int ms = 120000)
{
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (!condition() && std::chrono::steady_clock::now() < until) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        NvSleepMilliseconds(1);
    }
    return condition();
}

struct EngineSide
{
    EngineSide()
    {
        NvCreateQtEventBridge();
        NvRegisterBuiltinAudioEffects();
        engine.reset(NvCreateStreamingEngine(0, NvGetStreamingComponentFactory()));
        callback.engine = engine.get();
        engine->SetCallback(&callback);
    }

    // Seconds from the recording request until its file is complete, or a negative value.
    double Record(const QString& path)
    {
        callback.started = callback.recording = callback.failed = false;
        callback.recorded = 0;
        if (!engine->StartBufferCapturePreview(kLiveWindow, kWidth, kHeight, {kFps, 1}, 0, false, 0) ||
            !PumpUntil([&] { return callback.started.load(); }))
            return -1.0;
        const Pool& pool = SharedPool();
        std::atomic<bool> quit{false};
        // Faster than the pipeline takes them: a frame that waits is replaced by the next one.
        std::thread feeder([&] {
            int64_t timestamp = 0;
            for (int i = 0; !quit.load(); ++i) {
                engine->SendBufferCaptureFrame(pool.frames[size_t(i % kPool)].Get(), timestamp);
                timestamp += 1000000 / kFps;
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
            }
        });
        // The preview runs before the recording does, as it would in the application.
        PumpUntil([&] { return false; }, 300);
        const auto start = std::chrono::steady_clock::now();
        double elapsed = -1.0;
        if (engine->StartCaptureRecording(path, 1.0f, {}, 0) &&
            PumpUntil([&] { return callback.recorded.load() >= kRecorded || callback.failed.load(); })) {
            engine->StopCaptureRecording(true);
            elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        }
        quit = true;
        feeder.join();
        engine->Stop(0);
        return callback.failed ? -1.0 : elapsed;
    }

    RecordingCallback callback;
    std::unique_ptr<CNvStreamingEngine> engine;
};

// ---------------------------------------------------------------------------------------------------
// The plain loop.

// Encodes the pool pictures `order` names, in that order, into an MP4; true when all were written.
bool EncodeWithPlainLibav(const QString& path, const std::vector<int>& order)
{
    const int count = int(order.size());
    const Pool& pool = SharedPool();
    const QByteArray name = path.toUtf8();
    AVFormatContext* output = nullptr;
    avformat_alloc_output_context2(&output, nullptr, nullptr, name.constData());
    if (!output)
        return false;
    const AVCodec* codec = avcodec_find_encoder_by_name("libx264");
    AVStream* stream = avformat_new_stream(output, nullptr);
    AVCodecContext* video = avcodec_alloc_context3(codec);
    video->width = kWidth;
    video->height = kHeight;
    video->pix_fmt = AV_PIX_FMT_YUV420P;
    video->time_base = {1, 1000};
    video->framerate = {kFps, 1};
    video->sample_aspect_ratio = {1, 1};
    video->profile = FF_PROFILE_H264_BASELINE;
    video->gop_size = 30;
    video->max_b_frames = 0;
    video->flags |= AV_CODEC_FLAG_CLOSED_GOP | AV_CODEC_FLAG_GLOBAL_HEADER;
    video->thread_count = 0;
    video->thread_type = FF_THREAD_FRAME;
    AVDictionary* options = nullptr;
    av_dict_set(&options, "preset", "veryfast", 0);
    av_dict_set_int(&options, "crf", 23, 0);
    const int opened = avcodec_open2(video, codec, &options);
    av_dict_free(&options);

    int written = 0;
    if (opened >= 0 && avcodec_parameters_from_context(stream->codecpar, video) >= 0 &&
        avio_open(&output->pb, name.constData(), AVIO_FLAG_WRITE) >= 0) {
        stream->time_base = video->time_base;
        if (avformat_write_header(output, nullptr) >= 0) {
            AVPacket* packet = av_packet_alloc();
            auto drain = [&] {
                while (avcodec_receive_packet(video, packet) >= 0) {
                    packet->stream_index = stream->index;
                    // Every picture lasts one frame, the last one too (without a duration the
                    // file's edit list would leave it out).
                    packet->duration = 1000 / kFps;
                    av_packet_rescale_ts(packet, video->time_base, stream->time_base);
                    av_interleaved_write_frame(output, packet);
                }
            };
            SwsContext* toYuv = sws_getContext(kWidth, kHeight, AV_PIX_FMT_RGBA, kWidth, kHeight,
                                               AV_PIX_FMT_YUV420P, SWS_BICUBIC, nullptr, nullptr, nullptr);
            AVFrame* picture = av_frame_alloc();
            for (int k = 0; k < count; ++k) {
                SNvVideoFramePlanes planes{};
                pool.frames[size_t(order[size_t(k)])]->GetPlanes(&planes);
                picture->format = AV_PIX_FMT_YUV420P;
                picture->width = kWidth;
                picture->height = kHeight;
                av_frame_get_buffer(picture, 0);
                const uint8_t* source[1] = {planes.planes[0]};
                const int pitch[1] = {int(planes.pitches[0])};
                sws_scale(toYuv, source, pitch, 0, kHeight, picture->data, picture->linesize);
                picture->pts = int64_t(k) * 1000 / kFps;
                avcodec_send_frame(video, picture);
                av_frame_unref(picture);
                drain();
                ++written;
            }
            avcodec_send_frame(video, nullptr);
            drain();
            av_frame_free(&picture);
            sws_freeContext(toYuv);
            av_packet_free(&packet);
            if (av_write_trailer(output) < 0)
                written = 0;
        }
        avio_closep(&output->pb);
    }
    avcodec_free_context(&video);
    avformat_free_context(output);
    return written == count;
}

EngineSide* g_engine = nullptr;

void BM_CaptureRecordingAgainstPlain(benchmark::State& state)
{
    if (!SharedPool().Ready()) {
        state.SkipWithError("the pictures could not be made");
        return;
    }
    QuietStderr quiet;
    av_log_set_level(AV_LOG_QUIET);
    double recordingTime = 0.0, plainTime = 0.0;
    int64_t pictures = 0;
    if (g_engine->Record(OutputPath("recording")) <= 0) {
        state.SkipWithError("the first recording failed");
        return;
    }
    for (auto _ : state) {
        const double recorded = g_engine->Record(OutputPath("recording"));
        const std::vector<int> kept = recorded > 0 ? ReadPictureTags(OutputPath("recording")) : std::vector<int>();
        const int inFile = int(kept.size());
        if (inFile < kRecorded / 2) {
            state.SkipWithError("the recording failed or came out short");
            break;
        }
        if (std::count(kept.begin(), kept.end(), -1) > 0) {
            state.SkipWithError("a recorded picture is not one of the pool's");
            break;
        }
        state.SetIterationTime(recorded);
        const auto start = std::chrono::steady_clock::now();
        const bool plainDone = EncodeWithPlainLibav(OutputPath("plain"), kept);
        const double plain = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        const std::vector<int> plainKept = plainDone ? ReadPictureTags(OutputPath("plain")) : std::vector<int>();
        if (plainKept != kept) {
            const std::string why = "the plain encoding failed: " + std::to_string(plainKept.size()) + " of " +
                                    std::to_string(inFile) + " pictures, or other pictures";
            state.SkipWithError(why.c_str());
            break;
        }
        recordingTime += recorded;
        plainTime += plain;
        pictures += inFile;
    }
    QFile::remove(OutputPath("recording"));
    QFile::remove(OutputPath("plain"));
    state.counters["recording_fps"] = double(pictures) / std::max(recordingTime, 1e-9);
    state.counters["plain_fps"] = double(pictures) / std::max(plainTime, 1e-9);
    state.counters["capture_recording_ratio"] = plainTime / std::max(recordingTime, 1e-9);
}

} // namespace

BENCHMARK(BM_CaptureRecordingAgainstPlain)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

int main(int argc, char** argv)
{
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QGuiApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    SharedPool();
    {
        EngineSide engine;
        g_engine = &engine;
        benchmark::RunSpecifiedBenchmarks();
        g_engine = nullptr;
    }
    benchmark::Shutdown();
    return 0;
}
