// The FFmpeg video reader against plain libavcodec doing the same work in the same program, on a
// generated 1080p H.264 clip with B-frames and 2-second groups of pictures (30 fps, key frame every
// 60 pictures):
//   - forward decode: every picture in order (our Seek + GetNextFrame against a read/send/receive
//     loop with the same decoder threading); frames per second; and both in turns in one loop
//     (BM_ForwardDecode_Interleaved, "ratio_to_plain" = plain time / our time), the figure to
//     judge on a busy machine, where separate runs meet different loads;
//   - seek latency: the picture at a random time (our GetFrameAtTime against a backward seek, flush
//     and decode up to the time); both answer the same pictures;
//   - reverse playback: every picture of the clip from the last to the first (our reverse requests
//     served by the decode-ahead worker against decoding each group of pictures whole and handing
//     it out backwards); frames per second, and both in turns in one loop
//     (BM_ReversePlayback_Interleaved, "ratio_to_plain" = plain time / our time).
// Each benchmark counts the pictures it really got and fails the run when a picture is missing.
// The clip is made once per run with the ffmpeg tool in a temporary folder.

#include "engine/foundation/nv_ref_counted_obj_base.h"
#include "engine/media/frames/nv_video_frame.h"
#include "engine/media/readers/nv_ffmpeg_compat.h"
#include "engine/media/readers/nv_ffmpeg_video_reader.h"

#include "bench/bench_media.h"
#include "bench/bench_plain_decoder.h"
#include "bench/bench_support.h"

#include <benchmark/benchmark.h>

#include <QDir>

#include <chrono>
#include <random>
#include <time.h>
#include <thread>
#include <vector>

namespace {

constexpr int kFps = 30;
constexpr int kFrames = 180; // 6 s
constexpr int64_t kFrameUs = 1000000 / kFps;

// Picture times rounded to whole microseconds, as the reader reports them.
int64_t TimeOf(int index)
{
    return (int64_t(index) * 1000000 + kFps / 2) / kFps;
}
int IndexOf(int64_t time)
{
    return int((time * kFps + 500000) / 1000000);
}

const QString& ClipPath()
{
    static QString path;
    if (path.isEmpty())
        path = BenchMediaFile("bench_1080p.mp4",
                              BenchTestPatternClipArguments(1920, 1080, kFps, kFrames / kFps));
    return path;
}

class CBenchContext : public CNvRefCountedObjBase
{
};

INvVideoFileReader* OpenReader()
{
    CBenchContext* context = new CBenchContext();
    INvVideoFileReaderFactory* factory = nullptr;
    NvCreateFFmpegVideoReaderFactory(context, 0, nullptr, nullptr, &factory);
    context->Release();
    INvVideoFileReader* reader = nullptr;
    if (factory) {
        factory->CreateReader(ClipPath(), {}, nullptr, nullptr, &reader);
        factory->Release();
    }
    return reader;
}

// Plain libavcodec, set up as the reader sets up its decoder (frame threads on every processor).
struct SPlainDecoder : SBenchPlainDecoder
{
    bool SeekTo(int64_t us)
    {
        const int64_t ts = av_rescale_q(us, AVRational{1, AV_TIME_BASE}, stream->time_base);
        avcodec_flush_buffers(decoder);
        draining = false;
        return av_seek_frame(demuxer, stream->index, ts, AVSEEK_FLAG_BACKWARD) >= 0;
    }
};

std::vector<int> RandomFrames(int count)
{
    std::mt19937 random(42);
    std::uniform_int_distribution<int> pick(0, kFrames - 1);
    std::vector<int> frames;
    for (int i = 0; i < count; ++i)
        frames.push_back(pick(random));
    return frames;
}

void BM_ForwardDecode_Ours(benchmark::State& state)
{
    if (ClipPath().isEmpty())
        return state.SkipWithError("no fixture");
    QuietStderr quiet;
    int64_t frames = 0;
    for (auto _ : state) {
        INvVideoFileReader* reader = OpenReader();
        if (!reader)
            return state.SkipWithError("open failed");
        int got = 0;
        if (reader->Seek(0, 0) == NV_NOERROR) {
            INvVideoFrame* frame = nullptr;
            while (reader->GetNextFrame(nullptr, 0, nullptr, &frame) == NV_NOERROR) {
                frame->Release();
                ++got;
            }
        }
        reader->Release();
        if (got != kFrames)
            return state.SkipWithError("pictures missing");
        frames += got;
    }
    state.counters["fps"] = benchmark::Counter(double(frames), benchmark::Counter::kIsRate);
}

void BM_ForwardDecode_PlainLibavcodec(benchmark::State& state)
{
    if (ClipPath().isEmpty())
        return state.SkipWithError("no fixture");
    int64_t frames = 0;
    for (auto _ : state) {
        SPlainDecoder plain;
        if (!plain.Open(ClipPath()))
            return state.SkipWithError("open failed");
        int got = 0;
        while (plain.Next())
            ++got;
        if (got != kFrames)
            return state.SkipWithError("pictures missing");
        frames += got;
    }
    state.counters["fps"] = benchmark::Counter(double(frames), benchmark::Counter::kIsRate);
}

// Every picture of the clip through a fresh reader of ours, and through fresh plain libavcodec;
// the pictures each got (-1 when it could not open).
int ForwardOurs()
{
    INvVideoFileReader* reader = OpenReader();
    if (!reader)
        return -1;
    int got = 0;
    if (reader->Seek(0, 0) == NV_NOERROR) {
        INvVideoFrame* frame = nullptr;
        while (reader->GetNextFrame(nullptr, 0, nullptr, &frame) == NV_NOERROR) {
            frame->Release();
            ++got;
        }
    }
    reader->Release();
    return got;
}

int ForwardPlain()
{
    SPlainDecoder plain;
    if (!plain.Open(ClipPath()))
        return -1;
    int got = 0;
    while (plain.Next())
        ++got;
    return got;
}

// The two forward decodes taken in turns in one loop (which goes first alternates), so that the
// load of a busy machine falls on both alike; "ratio_to_plain" = plain time / our time.
void BM_ForwardDecode_Interleaved(benchmark::State& state)
{
    using Clock = std::chrono::steady_clock;
    if (ClipPath().isEmpty())
        return state.SkipWithError("no fixture");
    QuietStderr quiet;
    double ours = 0, plain = 0;
    int64_t round = 0;
    for (auto _ : state) {
        for (int side = 0; side < 2; ++side) {
            const bool oursNow = (side == 0) == (round % 2 == 0);
            const auto start = Clock::now();
            const int got = oursNow ? ForwardOurs() : ForwardPlain();
            const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
            if (got != kFrames)
                return state.SkipWithError(oursNow ? "our pictures missing" : "plain pictures missing");
            (oursNow ? ours : plain) += seconds;
        }
        ++round;
    }
    state.counters["ours_fps"] = ours > 0 ? double(kFrames) * double(round) / ours : 0;
    state.counters["plain_fps"] = plain > 0 ? double(kFrames) * double(round) / plain : 0;
    state.counters["ratio_to_plain"] = ours > 0 ? plain / ours : 0;
}

void BM_SeekRandomFrame_Ours(benchmark::State& state)
{
    if (ClipPath().isEmpty())
        return state.SkipWithError("no fixture");
    QuietStderr quiet;
    INvVideoFileReader* reader = OpenReader();
    if (!reader)
        return state.SkipWithError("open failed");
    const std::vector<int> targets = RandomFrames(64);
    size_t next = 0;
    for (auto _ : state) {
        const int target = targets[next++ % targets.size()];
        INvVideoFrame* frame = nullptr;
        if (reader->GetFrameAtTime(TimeOf(target), kFrameUs / 2, nullptr, 0, nullptr, &frame) != NV_NOERROR)
            return state.SkipWithError("request failed");
        const int64_t time = frame->GetStreamTime();
        frame->Release();
        if (IndexOf(time) != target)
            return state.SkipWithError("wrong picture");
    }
    reader->Release();
}

void BM_SeekRandomFrame_PlainLibavcodec(benchmark::State& state)
{
    if (ClipPath().isEmpty())
        return state.SkipWithError("no fixture");
    SPlainDecoder plain;
    if (!plain.Open(ClipPath()))
        return state.SkipWithError("open failed");
    const std::vector<int> targets = RandomFrames(64);
    size_t next = 0;
    for (auto _ : state) {
        const int target = targets[next++ % targets.size()];
        const int64_t t = TimeOf(target);
        bool found = false;
        if (plain.SeekTo(t)) {
            while (plain.Next()) {
                if (plain.FrameUs() + kFrameUs / 2 >= t) {
                    found = true;
                    break;
                }
            }
        }
        if (!found || IndexOf(plain.FrameUs()) != target)
            return state.SkipWithError("wrong picture");
    }
}

void BM_ReversePlayback_Ours(benchmark::State& state)
{
    if (ClipPath().isEmpty())
        return state.SkipWithError("no fixture");
    QuietStderr quiet;
    INvVideoFileReader* reader = OpenReader();
    if (!reader)
        return state.SkipWithError("open failed");
    SNvVideoReaderRequestOptions options;
    options.flags = NV_VIDEO_READER_REQUEST_REVERSE;
    int64_t frames = 0;
    for (auto _ : state) {
        for (int i = kFrames - 1; i >= 0; --i) {
            INvVideoFrame* frame = nullptr;
            if (reader->GetFrameAtTime(TimeOf(i), 0, nullptr, 0, &options, &frame) != NV_NOERROR)
                return state.SkipWithError("request failed");
            const int64_t time = frame->GetStreamTime();
            frame->Release();
            if (IndexOf(time) != i)
                return state.SkipWithError("wrong picture");
            ++frames;
        }
        // Start the next round afresh, as a new reverse playback would.
        INvVideoFrame* frame = nullptr;
        reader->GetFrameAtTime(0, 0, nullptr, 0, nullptr, &frame);
        if (frame)
            frame->Release();
    }
    reader->Release();
    state.counters["fps"] = benchmark::Counter(double(frames), benchmark::Counter::kIsRate);
}

void BM_ReversePlayback_PlainLibavcodec(benchmark::State& state)
{
    if (ClipPath().isEmpty())
        return state.SkipWithError("no fixture");
    SPlainDecoder plain;
    if (!plain.Open(ClipPath()))
        return state.SkipWithError("open failed");
    constexpr int kGop = 60;
    int64_t frames = 0;
    for (auto _ : state) {
        int expected = kFrames - 1;
        for (int gopStart = (kFrames - 1) / kGop * kGop; gopStart >= 0; gopStart -= kGop) {
            std::vector<AVFrame*> gop;
            plain.SeekTo(TimeOf(gopStart));
            const int64_t end = TimeOf(std::min(gopStart + kGop, kFrames));
            while (plain.Next() && plain.FrameUs() < end - kFrameUs / 2)
                gop.push_back(av_frame_clone(plain.frame));
            for (auto it = gop.rbegin(); it != gop.rend(); ++it) {
                const int64_t time =
                    av_rescale_q((*it)->pts, plain.stream->time_base, AVRational{1, AV_TIME_BASE});
                if (IndexOf(time) != expected--)
                    return state.SkipWithError("wrong picture");
                av_frame_free(&*it);
                ++frames;
            }
        }
        if (expected != -1)
            return state.SkipWithError("pictures missing");
    }
    state.counters["fps"] = benchmark::Counter(double(frames), benchmark::Counter::kIsRate);
}

double ProcessCpuSeconds()
{
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return double(now.tv_sec) + double(now.tv_nsec) * 1e-9;
}

// Every picture of the clip backwards through a fresh reader of ours, and through fresh plain
// libavcodec decoding each group of pictures whole; the pictures each got in order (-1 when it could
// not open, fewer when a picture was missing or wrong).
int ReverseOurs()
{
    INvVideoFileReader* reader = OpenReader();
    if (!reader)
        return -1;
    SNvVideoReaderRequestOptions options;
    options.flags = NV_VIDEO_READER_REQUEST_REVERSE;
    int got = 0;
    for (int i = kFrames - 1; i >= 0; --i) {
        INvVideoFrame* frame = nullptr;
        if (reader->GetFrameAtTime(TimeOf(i), 0, nullptr, 0, &options, &frame) != NV_NOERROR)
            break;
        const int64_t time = frame->GetStreamTime();
        frame->Release();
        if (IndexOf(time) != i)
            break;
        ++got;
    }
    reader->Release();
    return got;
}

int ReversePlain()
{
    SPlainDecoder plain;
    if (!plain.Open(ClipPath()))
        return -1;
    constexpr int kGop = 60;
    int expected = kFrames - 1;
    for (int gopStart = (kFrames - 1) / kGop * kGop; gopStart >= 0; gopStart -= kGop) {
        std::vector<AVFrame*> gop;
        plain.SeekTo(TimeOf(gopStart));
        const int64_t end = TimeOf(std::min(gopStart + kGop, kFrames));
        while (plain.Next() && plain.FrameUs() < end - kFrameUs / 2)
            gop.push_back(av_frame_clone(plain.frame));
        bool right = true;
        for (auto it = gop.rbegin(); it != gop.rend(); ++it) {
            const int64_t time =
                av_rescale_q((*it)->pts, plain.stream->time_base, AVRational{1, AV_TIME_BASE});
            right = right && IndexOf(time) == expected;
            if (right)
                --expected;
            av_frame_free(&*it);
        }
        if (!right)
            break;
    }
    return kFrames - 1 - expected;
}

// The two reverse playbacks taken in turns in one loop (which goes first alternates), so that the
// load of a busy machine falls on both alike; "ratio_to_plain" = plain time / our time.
void BM_ReversePlayback_Interleaved(benchmark::State& state)
{
    using Clock = std::chrono::steady_clock;
    if (ClipPath().isEmpty())
        return state.SkipWithError("no fixture");
    QuietStderr quiet;
    double ours = 0, plain = 0, oursCpu = 0, plainCpu = 0;
    int64_t round = 0;
    for (auto _ : state) {
        for (int side = 0; side < 2; ++side) {
            const bool oursNow = (side == 0) == (round % 2 == 0);
            const auto start = Clock::now();
            const double cpuStart = ProcessCpuSeconds();
            const int got = oursNow ? ReverseOurs() : ReversePlain();
            const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
            (oursNow ? oursCpu : plainCpu) += ProcessCpuSeconds() - cpuStart;
            if (got != kFrames)
                return state.SkipWithError(oursNow ? "our pictures missing" : "plain pictures missing");
            (oursNow ? ours : plain) += seconds;
        }
        ++round;
    }
    state.counters["ours_fps"] = ours > 0 ? double(kFrames) * double(round) / ours : 0;
    state.counters["plain_fps"] = plain > 0 ? double(kFrames) * double(round) / plain : 0;
    state.counters["ratio_to_plain"] = ours > 0 ? plain / ours : 0;
    // The processor time of every thread of the program: the work each side did, which the load
    // of a busy machine does not change.
    state.counters["cpu_ratio_to_plain"] = oursCpu > 0 ? plainCpu / oursCpu : 0;
}

} // namespace

BENCHMARK(BM_ForwardDecode_Ours)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3);
BENCHMARK(BM_ForwardDecode_PlainLibavcodec)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3);
BENCHMARK(BM_ForwardDecode_Interleaved)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(6);
BENCHMARK(BM_SeekRandomFrame_Ours)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_SeekRandomFrame_PlainLibavcodec)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ReversePlayback_Ours)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);
BENCHMARK(BM_ReversePlayback_PlainLibavcodec)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);
BENCHMARK(BM_ReversePlayback_Interleaved)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(6);

BENCHMARK_MAIN();
