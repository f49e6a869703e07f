// Reversing 10 s of 1080p25 with the file convert engine against a plain program that decodes every
// frame of the range into memory with libavcodec and hands them, newest first, to the same export
// writer with the same options. The engine keeps at most one segment's newest frame in memory and
// spills the rest to its frame cache file; the plain program holds all 250 pictures (about 780 MB).
// BM_ReverseAgainstDecodeAll reports reverse_speed_ratio = plain time / engine time (goal ≥ 0.7).
// Both outputs are decoded back and must hold 250 frames, so a no-op cannot look fast.

#include "bench/bench_support.h"
#include "engine/foundation/nv_com_ptr.h"
#include "engine/media/frames/nv_host_video_frame.h"
#include "engine/output/nv_ffmpeg_file_writer.h"
#include "engine/output/nv_file_convert_engine.h"
#include "tests/support/media_fixtures.h"

#include <benchmark/benchmark.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include <QDir>
#include <QFile>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <vector>

using namespace vantrel::test;

namespace {

// 25 frames per second over 10 s; both outputs must hold exactly this many.
constexpr int kFrames = 250;
// In microseconds: 250 frames of 40,000 µs each make 10,000,000.
constexpr int64_t kDuration = 10000000;

QString Source()
{
    // Kept in a static, so the clip is requested once and later calls return the same path. An
    // empty path is kept too, which the benchmark checks before timing anything. "-g 25" puts a
    // key frame at least every second, so the clip has ten or more segments that can be decoded on
    // their own.
    static const QString path = MediaFixture({"-f", "lavfi", "-i", "testsrc2=size=1920x1080:rate=25:duration=10",
                                              "-c:v", "libx264", "-preset", "ultrafast", "-g", "25", "-pix_fmt",
                                              "yuv420p"},
                                             "bench_reverse_1080p.mp4");
    return path;
}

QString OutputPath(const char* name)
{
    // The name keeps the two outputs apart, since both must exist when their frames are counted.
    return QDir::tempPath() + QString("/vantrel_bench_reverse_%1.mp4").arg(name);
}

// The writer options both sides use: the convert engine hands the task's map to the writer as is.
CNvFileWriterOptions WriterOptions()
{
    return {};
}

// Counts the video packets in the container without decoding them, one packet per picture. A file
// that cannot be opened gives -1, which never equals kFrames, so a missing output fails the run.
int CountFrames(const QString& path)
{
    AVFormatContext* format = nullptr;
    if (avformat_open_input(&format, path.toUtf8().constData(), nullptr, nullptr) < 0)
        return -1;
    avformat_find_stream_info(format, nullptr);
    int count = 0;
    AVPacket* packet = av_packet_alloc();
    while (av_read_frame(format, packet) >= 0) {
        if (format->streams[packet->stream_index]->codecpar->codec_type == AVMEDIA_TYPE_VIDEO)
            ++count;
        av_packet_unref(packet);
    }
    av_packet_free(&packet);
    avformat_close_input(&format);
    return count;
}

// Turns the convertor's finish callback into a blocking call: OnConvertFinished stores the code
// and wakes Wait, which returns it.
class CWaitingGetter : public CNvFileConvertGetter
{
public:
    void OnConvertProgress(int64_t, float) override {}
    void OnConvertFinished(int64_t, const CNvString&, const CNvString&, int32_t code) override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Code and flag change under one lock, so a waiter that sees m_done also sees the code
        // that belongs to it.
        m_code = code;
        m_done = true;
        m_cond.notify_all();
    }
    void OnMuteDetected(int64_t, int64_t, int64_t) override {}
    int32_t Wait()
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        // Testing the flag covers a finish that arrives before the wait begins, as well as
        // spurious wake-ups.
        m_cond.wait(lock, [&] { return m_done; });
        // Cleared for the next conversion: the benchmark uses one getter for all its iterations,
        // and a flag left set would make the next Wait return at once with the old code.
        m_done = false;
        return m_code;
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_cond;
    bool m_done = false;
    int32_t m_code = -1;
};

bool ReverseWithEngine(CNvMediaFileConvertor* convertor, CWaitingGetter* getter, const QString& target)
{
    convertor->ConvertMediaFile(getter, Source(), target, 0, kDuration, true, WriterOptions());
    return getter->Wait() == 0;
}

// Decode everything, then write newest first through the same writer.
bool ReverseInMemory(const QString& target)
{
    AVFormatContext* format = nullptr;
    if (avformat_open_input(&format, Source().toUtf8().constData(), nullptr, nullptr) < 0)
        return false;
    avformat_find_stream_info(format, nullptr);
    const int index = av_find_best_stream(format, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    const AVCodec* codec = avcodec_find_decoder(format->streams[index]->codecpar->codec_id);
    AVCodecContext* decoder = avcodec_alloc_context3(codec);
    avcodec_parameters_to_context(decoder, format->streams[index]->codecpar);
    // 0 lets libavcodec choose the number of threads; it has to be set before avcodec_open2 to
    // count.
    decoder->thread_count = 0;
    avcodec_open2(decoder, codec, nullptr);

    CNvComPtr<INvVideoFrameAllocator> allocator;
    NvCreateHostVideoFrameAllocator(16, allocator.ReleaseAndGetAddressOf());
    std::vector<CNvComPtr<INvVideoFrame>> frames;
    AVPacket* packet = av_packet_alloc();
    AVFrame* decoded = av_frame_alloc();
    // Drains every picture the decoder has ready and copies each into a frame of its own. Pictures
    // come out in display order, so the vector runs from oldest to newest.
    auto take = [&] {
        while (avcodec_receive_frame(decoder, decoded) >= 0) {
            const SNvImagePosition position{decoded->width, decoded->height, 0, 0};
            const SNvRational square{1, 1};
            CNvComPtr<INvVideoFrame> frame;
            allocator->AllocateVideoFrame(NV_PIXFMT_YUV420P, &position, &square, &square, 0,
                                          frame.ReleaseAndGetAddressOf());
            SNvVideoFramePlanes planes = {};
            frame->GetPlanes(&planes);
            // Plane 0 is luma at full size; planes 1 and 2 are chroma at half size each way:
            // 1920x1080, then 960x540 twice, about 3.1 MB a picture.
            for (int p = 0; p < 3; ++p) {
                const int width = p ? decoded->width / 2 : decoded->width;
                const int height = p ? decoded->height / 2 : decoded->height;
                // Copied row by row because the pitch and linesize may each include padding and
                // need not match.
                for (int y = 0; y < height; ++y)
                    std::memcpy(planes.planes[p] + ptrdiff_t(y) * planes.pitches[p],
                                decoded->data[p] + ptrdiff_t(y) * decoded->linesize[p], size_t(width));
            }
            frames.push_back(frame);
            av_frame_unref(decoded);
        }
    };
    while (av_read_frame(format, packet) >= 0) {
        if (packet->stream_index == index) {
            avcodec_send_packet(decoder, packet);
            take();
        }
        av_packet_unref(packet);
    }
    // A null packet starts draining: the decoder still holds pictures delayed by reordering and
    // threading, and without this the last ones would be lost.
    avcodec_send_packet(decoder, nullptr);
    take();
    av_frame_free(&decoded);
    av_packet_free(&packet);
    avcodec_free_context(&decoder);
    avformat_close_input(&format);

    CNvComPtr<INvAVFileWriterFactory> factory;
    CreateFFmpegFileWriterFactory(factory.ReleaseAndGetAddressOf());
    CNvComPtr<INvAVFileWriter> writer;
    if (NV_FAILED(factory->CreateWriter(target, WriterOptions(), 0x20 | 0x10, writer.ReleaseAndGetAddressOf())))
        return false;
    const SNvVideoResolution resolution{1920, 1080, 1, 1, 1, 1, 0};
    if (NV_FAILED(writer->AddVideoStream(resolution, {25, 1}, NV_PIXFMT_YUV420P, 0)) ||
        NV_FAILED(writer->StartWriting()))
        return false;
    const int count = int(frames.size());
    // Pictures run backwards while timestamps rise: i = 0 writes frames[249] at 0, i = 249 writes
    // frames[0] at 9,960,000 µs. The step of 40,000 µs is one frame at 25 fps.
    for (int i = 0; i < count; ++i) {
        if (NV_FAILED(writer->WriteVideoFrame(frames[size_t(count - 1 - i)].Get(), int64_t(i) * 40000)))
            return false;
    }
    writer->FlushVideoStream();
    return NV_SUCCEEDED(writer->FlushWriter());
}

double Seconds(const std::chrono::steady_clock::time_point& since)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

void BM_ReverseAgainstDecodeAll(benchmark::State& state)
{
    // Also makes the first call to Source(), so producing the clip falls outside both timings.
    if (Source().isEmpty()) {
        state.SkipWithError("no source");
        return;
    }
    QuietStderr quiet;
    av_log_set_level(AV_LOG_QUIET);
    auto convertor = CNvComPtr<CNvMediaFileConvertor>::Adopt(new CNvMediaFileConvertor());
    auto getter = CNvComPtr<CWaitingGetter>::Adopt(new CWaitingGetter());
    double engineTime = 0.0, plainTime = 0.0;
    // Each round runs both sides back to back on the same source, the plain program first, and
    // times them separately.
    for (auto _ : state) {
        auto start = std::chrono::steady_clock::now();
        const bool plain = ReverseInMemory(OutputPath("plain"));
        plainTime += Seconds(start);
        start = std::chrono::steady_clock::now();
        const bool engine = ReverseWithEngine(convertor.Get(), getter.Get(), OutputPath("engine"));
        const double elapsed = Seconds(start);
        engineTime += elapsed;
        // Only the engine's time becomes the benchmark time; the plain time shows up in the
        // counters alone.
        state.SetIterationTime(elapsed);
        // Counting happens after both clocks have stopped, and only if both reversals succeeded.
        if (!plain || !engine || CountFrames(OutputPath("plain")) != kFrames ||
            CountFrames(OutputPath("engine")) != kFrames) {
            state.SkipWithError("a reverse failed or lost frames");
            break;
        }
    }
    QFile::remove(OutputPath("plain"));
    QFile::remove(OutputPath("engine"));
    // The floor of 1 avoids dividing by zero when no iteration was completed.
    state.counters["engine_s"] = engineTime / std::max<double>(1, double(state.iterations()));
    state.counters["plain_s"] = plainTime / std::max<double>(1, double(state.iterations()));
    // A ratio of summed times: 8 s plain against 10 s engine gives 0.8. Above 1 the engine is the
    // faster one.
    state.counters["reverse_speed_ratio"] = plainTime / std::max(engineTime, 1e-9);
}

} // namespace

// The count is fixed at two because each iteration encodes the whole clip twice; manual time makes
// the library use the value given to SetIterationTime.
BENCHMARK(BM_ReverseAgainstDecodeAll)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(2);
