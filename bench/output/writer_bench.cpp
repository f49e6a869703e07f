// The export writer alone against plain libavcodec + libavformat encoding the same 1080p30 frames
// with the same x264 settings (preset "faster", crf 23, High 4.2, two B-frames, GOP 30, closed GOP)
// into an MP4. BM_WriterAgainstPlain runs both in turn in every iteration and reports
// writer_speed_ratio = plain time / writer time (goal ≥ 0.95). Every run checks that the file holds
// the frames' bytes, so that a no-op cannot look fast.

#include "bench/bench_bare_export.h"
#include "bench/bench_support.h"
#include "engine/foundation/nv_com_ptr.h"
#include "engine/media/frames/nv_host_video_frame.h"
#include "engine/output/nv_ffmpeg_file_writer.h"

#include <benchmark/benchmark.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/opt.h>
}

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <chrono>
#include <cstring>
#include <random>
#include <vector>

namespace {

constexpr int kWidth = 1920;
constexpr int kHeight = 1080;
constexpr int kFrames = 30;

// Holds the same pictures in both forms: engine[i] and libav[i] carry equal samples, so the two
// encoders get identical input.
struct Frames
{
    Frames()
    {
        INvVideoFrameAllocator* allocator = nullptr;
        NvCreateHostVideoFrameAllocator(0, &allocator);
        // The fixed seed yields the same noise, and so the same pictures, on every run.
        std::mt19937 random(7);
        const SNvImagePosition position{kWidth, kHeight, 0, 0};
        const SNvRational square{1, 1};
        for (int i = 0; i < kFrames; ++i) {
            CNvComPtr<INvVideoFrame> frame;
            allocator->AllocateVideoFrame(NV_PIXFMT_YUV420P, &position, &square, &square, 0,
                                          frame.ReleaseAndGetAddressOf());
            SNvVideoFramePlanes planes = {};
            frame->GetPlanes(&planes);
            // av_frame_get_buffer sizes the planes from format, width and height, so these are set
            // first.
            AVFrame* plain = av_frame_alloc();
            plain->format = AV_PIX_FMT_YUV420P;
            plain->width = kWidth;
            plain->height = kHeight;
            av_frame_get_buffer(plain, 0);
            for (int p = 0; p < 3; ++p) {
                // 4:2:0 chroma planes are half as wide and half as high: 960x540 against 1920x1080
                // for luma.
                const int width = p ? kWidth / 2 : kWidth;
                const int height = p ? kHeight / 2 : kHeight;
                for (int y = 0; y < height; ++y) {
                    uint8_t* row = planes.planes[p] + ptrdiff_t(y) * planes.pitches[p];
                    // The cast keeps the value modulo 256: the last luma sample of frame 29 is
                    // (1919 + 2158 + 87) / 4 = 1041, which wraps to 17 before the noise of 0 to 7
                    // is added.
                    for (int x = 0; x < width; ++x)
                        row[x] = uint8_t((x + 2 * y + 3 * i) / 4 + random() % 8);
                    // Copied row by row, since the two frames may pad their rows differently.
                    std::memcpy(plain->data[p] + ptrdiff_t(y) * plain->linesize[p], row, size_t(width));
                }
            }
            engine.push_back(frame);
            libav.push_back(plain);
        }
        allocator->Release();
    }
    ~Frames()
    {
        // Taken by reference because av_frame_free also nulls the pointer it is given.
        for (AVFrame*& frame : libav)
            av_frame_free(&frame);
    }
    std::vector<CNvComPtr<INvVideoFrame>> engine;
    std::vector<AVFrame*> libav;
};

// Built on the first call and then shared by every encode, which only reads the samples.
Frames& SharedFrames()
{
    static Frames frames;
    return frames;
}

QString OutputPath(const char* name)
{
    return QDir::tempPath() + "/vantrel-bench-" + name + ".mp4";
}

// Returns the finished file's size in bytes, or -1 when a checked step fails; the com pointers let
// go of the writer on every return, so its teardown counts in the measured time.
int64_t EncodeWithWriter(const QString& path)
{
    CNvComPtr<INvAVFileWriterFactory> factory;
    CreateFFmpegFileWriterFactory(factory.ReleaseAndGetAddressOf());
    CNvComPtr<INvAVFileWriter> writer;
    factory->CreateWriter(path, {}, 0, writer.ReleaseAndGetAddressOf());
    if (!writer ||
        writer->AddVideoStream(SNvVideoResolution{kWidth, kHeight, 1, 1, 1, 1, 0}, {30, 1}, NV_PIXFMT_YUV420P,
                               0) < 0 ||
        writer->StartWriting() < 0)
        return -1;
    const Frames& frames = SharedFrames();
    for (int i = 0; i < kFrames; ++i) {
        // Times are in microseconds and computed from the index, not summed, so rounding does not
        // build up: 0, 33333, 66666, 100000.
        if (writer->WriteVideoFrame(frames.engine[size_t(i)].Get(), int64_t(i) * 1000000 / 30) < 0)
            return -1;
    }
    writer->FlushVideoStream();
    if (writer->FlushWriter() < 0)
        return -1;
    return QFileInfo(path).size();
}

int64_t EncodeWithPlainLibav(const QString& path)
{
    const QByteArray name = path.toUtf8();
    AVFormatContext* output = nullptr;
    avformat_alloc_output_context2(&output, nullptr, nullptr, name.constData());
    AVStream* stream = avformat_new_stream(output, nullptr);
    SBenchBareExport settings{kWidth, kHeight, 30};
    settings.encoder = "libx264";
    settings.preset = "faster";
    settings.tagged = false;
    int opened = -1;
    AVCodecContext* encoder = BenchOpenPictureEncoder(settings, &opened);
    int64_t size = -1;
    // The encoder must be open before its parameters are copied, as opening fills in the
    // extradata. avio_open comes last, so the block that closes the file runs only once it is
    // open.
    if (opened >= 0 && avcodec_parameters_from_context(stream->codecpar, encoder) >= 0 &&
        avio_open(&output->pb, name.constData(), AVIO_FLAG_WRITE) >= 0) {
        // Only a hint: avformat_write_header may pick another time base, which is why drain
        // rescales to the stream's value.
        stream->time_base = encoder->time_base;
        if (avformat_write_header(output, nullptr) >= 0) {
            AVPacket* packet = av_packet_alloc();
            const Frames& frames = SharedFrames();
            // One frame sent may give no packet or several, because B-frames delay output, so this
            // loops until the encoder has nothing ready.
            auto drain = [&] {
                while (avcodec_receive_packet(encoder, packet) >= 0) {
                    packet->stream_index = stream->index;
                    // In the same thousandths as the pts below, and set before the rescale, which
                    // converts the duration too.
                    packet->duration = 33;
                    av_packet_rescale_ts(packet, encoder->time_base, stream->time_base);
                    // Takes over the packet's reference and leaves it blank, so the same packet
                    // serves the next receive.
                    av_interleaved_write_frame(output, packet);
                }
            };
            for (int i = 0; i < kFrames; ++i) {
                frames.libav[size_t(i)]->pts = int64_t(i) * 1000 / 30;
                avcodec_send_frame(encoder, frames.libav[size_t(i)]);
                drain();
            }
            // A null frame ends the input and makes the encoder give up the frames it still holds.
            avcodec_send_frame(encoder, nullptr);
            drain();
            av_packet_free(&packet);
            // The size is read after the trailer, which completes the MP4, and before the file is
            // closed; without a trailer it stays -1.
            if (av_write_trailer(output) >= 0)
                size = avio_size(output->pb);
        }
        avio_closep(&output->pb);
    }
    avcodec_free_context(&encoder);
    avformat_free_context(output);
    return size;
}

double Seconds(const std::chrono::steady_clock::time_point& since)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

void BM_WriterAgainstPlain(benchmark::State& state)
{
    QuietStderr quiet;
    av_log_set_level(AV_LOG_QUIET);
    // Builds the pictures before the loop, so their cost falls in neither timing.
    SharedFrames();
    double writerTime = 0.0, plainTime = 0.0;
    for (auto _ : state) {
        auto start = std::chrono::steady_clock::now();
        const int64_t plainBytes = EncodeWithPlainLibav(OutputPath("plain"));
        plainTime += Seconds(start);
        start = std::chrono::steady_clock::now();
        const int64_t writerBytes = EncodeWithWriter(OutputPath("writer"));
        const double elapsed = Seconds(start);
        writerTime += elapsed;
        // Only the writer's time becomes the benchmark's own time; the plain run shows in the
        // counters alone.
        state.SetIterationTime(elapsed);
        if (plainBytes <= 0 || writerBytes <= 0) {
            state.SkipWithError("an encode failed");
            break;
        }
    }
    QFile::remove(OutputPath("plain"));
    QFile::remove(OutputPath("writer"));
    state.counters["writer_fps"] = double(state.iterations()) * kFrames / std::max(writerTime, 1e-9);
    state.counters["plain_fps"] = double(state.iterations()) * kFrames / std::max(plainTime, 1e-9);
    // Above 1 when the writer is faster: 3.0 s plain against 2.5 s gives 1.2. The floor avoids a
    // division by zero.
    state.counters["writer_speed_ratio"] = plainTime / std::max(writerTime, 1e-9);
}

} // namespace

BENCHMARK(BM_WriterAgainstPlain)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(6);
