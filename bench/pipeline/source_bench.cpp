// Source-frame delivery of the video source against the bare FFmpeg video reader, in the same
// program on the same generated 1080p H.264 clip (30 fps, B-frames, key frame every 60 pictures):
//   - BM_SourceDelivery: the source plays a one-track timeline of the clip frame by frame at the
//     clip's rate (clip states, pooled reader on "DecodePool", descriptors, release at the end);
//   - BM_BareReader: Seek + GetNextFrame over the same clip;
//   - BM_SourceToReaderRatio: both in each iteration; the counter "ratio" is the source's frames per
//     second over the reader's (the source should keep at least 0.9 of the reader's rate).
// Each counts the pictures it really got and fails the run when one is missing.

#include "engine/foundation/nv_ref_counted_obj_base.h"
#include "engine/media/frames/nv_video_frame.h"
#include "engine/media/readers/nv_ffmpeg_video_reader.h"
#include "engine/pipeline/nv_streaming_video_source.h"
#include "engine/project/descriptions/nv_engine_timeline.h"
#include "engine/project/descriptions/nv_engine_timeline_desc.h"

#include "bench/bench_media.h"
#include "bench/bench_support.h"

#include <benchmark/benchmark.h>

#include <chrono>

namespace {

constexpr int kFps = 30;
constexpr int kFrames = 180; // 6 s

const QString& ClipPath()
{
    static QString path;
    if (path.isEmpty())
        path = BenchMediaFile("source_bench_1080p.mp4",
                              BenchTestPatternClipArguments(1920, 1080, kFps, kFrames / kFps));
    return path;
}

class CBenchContext : public CNvRefCountedObjBase
{
};

// Pictures read by the bare reader; -1 when it could not open the clip.
int ReadBare()
{
    CBenchContext* context = new CBenchContext();
    INvVideoFileReaderFactory* factory = nullptr;
    NvCreateFFmpegVideoReaderFactory(context, 0, nullptr, nullptr, &factory);
    context->Release();
    if (!factory)
        return -1;
    INvVideoFileReader* reader = nullptr;
    factory->CreateReader(ClipPath(), {}, nullptr, nullptr, &reader);
    factory->Release();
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

// Pictures the source delivered over the whole timeline.
int PlayThroughSource()
{
    const SNvVideoResolution resolution{1920, 1080, 1, 1, 1, 1, 0};
    CNvEngineTimelineDesc description(resolution, {kFps, 1}, 1, 44100, 2, nullptr);
    const int32_t track = description.AddTrack(nullptr);
    const int64_t length = int64_t(kFrames) * 1000000 / kFps;
    if (!description.AddClipToTrack(track, ClipPath(), 0, length, 0, length, false, nullptr, 0))
        return -1;
    CNvEngineTimeline* timeline = CNvEngineTimeline::Create(&description);
    timeline->SetEngineTimelineId(1);
    int got = 0;
    {
        CNvStreamingVideoSource source(nullptr);
        source.SetStreamingFormat(resolution, {kFps, 1}, NV_SOURCE_MODE_PLAYBACK,
                                  NV_PLAYBACK_FLAG_NO_PRELOAD);
        for (int n = 0; n < kFrames; ++n) {
            const int64_t t = CNvStreamingVideoSource::FrameTimeOf(0, n, {kFps, 1});
            const int64_t next = CNvStreamingVideoSource::FrameTimeOf(0, n + 1, {kFps, 1});
            std::vector<SNvDecodedClipFrame> frames;
            source.DecodeTimelineStep(timeline, t, next, NV_PLAYBACK_FLAG_NO_PRELOAD, &frames);
            for (const SNvDecodedClipFrame& frame : frames)
                got += frame.frame ? 1 : 0;
        }
        source.ReleaseAllClipSourceStates();
    }
    timeline->Release();
    return got;
}

void BM_SourceDelivery(benchmark::State& state)
{
    if (ClipPath().isEmpty())
        return state.SkipWithError("no fixture");
    QuietStderr quiet;
    int64_t frames = 0;
    for (auto _ : state) {
        const int got = PlayThroughSource();
        if (got != kFrames)
            return state.SkipWithError("pictures missing");
        frames += got;
    }
    state.counters["fps"] = benchmark::Counter(double(frames), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_SourceDelivery)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_BareReader(benchmark::State& state)
{
    if (ClipPath().isEmpty())
        return state.SkipWithError("no fixture");
    QuietStderr quiet;
    int64_t frames = 0;
    for (auto _ : state) {
        const int got = ReadBare();
        if (got != kFrames)
            return state.SkipWithError("pictures missing");
        frames += got;
    }
    state.counters["fps"] = benchmark::Counter(double(frames), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_BareReader)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_SourceToReaderRatio(benchmark::State& state)
{
    if (ClipPath().isEmpty())
        return state.SkipWithError("no fixture");
    QuietStderr quiet;
    double sourceSeconds = 0;
    double readerSeconds = 0;
    using Clock = std::chrono::steady_clock;
    for (auto _ : state) {
        const auto a = Clock::now();
        const int viaSource = PlayThroughSource();
        const auto b = Clock::now();
        const int viaReader = ReadBare();
        const auto c = Clock::now();
        if (viaSource != kFrames || viaReader != kFrames)
            return state.SkipWithError("pictures missing");
        sourceSeconds += std::chrono::duration<double>(b - a).count();
        readerSeconds += std::chrono::duration<double>(c - b).count();
    }
    // Same number of pictures each way: the rate ratio is the inverse time ratio.
    state.counters["ratio"] = sourceSeconds > 0 ? readerSeconds / sourceSeconds : 0;
}
BENCHMARK(BM_SourceToReaderRatio)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

} // namespace

BENCHMARK_MAIN();
