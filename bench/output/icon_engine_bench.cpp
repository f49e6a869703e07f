// Thumbnail latency of the icon engine against a plain program doing the same work with libavcodec:
// seek, decode up to the picture the engine's rule picks (the first at or after time − 100 ms for an
// exact thumbnail, the first key frame after the seek for a key-frame one) and swscale's crop and
// scale to the 284 × 160 RGBA thumbnail of a 1080p clip. Each iteration asks both for the same fresh
// time (never cached), one after the other; icon_speed_ratio = plain time / engine time (goal ≥ 0.8).
// The engine's time runs from the request on the GUI thread to the getter's call there. Both check
// that a thumbnail of the right size came back.

#include "bench/bench_media.h"
#include "bench/bench_plain_decoder.h"
#include "bench/bench_support.h"
#include "engine/output/nv_icon_engine.h"

#include <benchmark/benchmark.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libswscale/swscale.h>
}

#include <QCoreApplication>
#include <QEventLoop>

#include <chrono>
#include <cstdio>
#include <thread>
#include <vector>

namespace {

constexpr int kFps = 30;
constexpr int kSeconds = 20;
constexpr int kIconWidth = 284;
constexpr int kIconHeight = 160;
constexpr int64_t kTolerance = 100000;

const QString& ClipPath()
{
    static QString path;
    if (path.isEmpty())
        path =
            BenchMediaFile("icon_bench_1080p.mp4", BenchTestPatternClipArguments(1920, 1080, kFps, kSeconds));
    return path;
}

// A fresh time for every request: 2.3 s steps over the first 19 s visit 190 times 100 ms apart
// before any repeats, so none lies within the cache window of another.
int64_t TimeOf(int64_t request)
{
    return (request * 2300000) % (int64_t(kSeconds - 1) * 1000000);
}

class CWaitingGetter : public CNvIconGetter
{
public:
    int64_t lastId = 0;
    QSize lastSize;
    void OnIconReady(SNvIconResult* thumbnail, int64_t id) override
    {
        lastId = id;
        lastSize = thumbnail->image.size();
    }
};

// Plain libavcodec with one open decoder (as the engine pools its reader), frame threads on every
// processor as the engine's reader sets them.
struct SPlainThumbnailer : SBenchPlainDecoder
{
    SwsContext* scaler = nullptr;
    std::vector<uint8_t> rgba = std::vector<uint8_t>(size_t(kIconWidth) * kIconHeight * 4);

    ~SPlainThumbnailer() { sws_freeContext(scaler); }
    bool Thumbnail(int64_t us, bool keyFrame)
    {
        avcodec_flush_buffers(decoder);
        draining = false;
        const int64_t ts = av_rescale_q(us, AVRational{1, AV_TIME_BASE}, stream->time_base);
        if (av_seek_frame(demuxer, stream->index, ts, AVSEEK_FLAG_BACKWARD) < 0)
            return false;
        for (;;) {
            if (!Next())
                return false;
            if (keyFrame ? (frame->key_frame != 0) : (FrameUs() + kTolerance >= us))
                break;
        }
        // 1920 × 1080 is the thumbnail's shape already (crop of zero): scale the whole picture.
        scaler = sws_getCachedContext(scaler, frame->width, frame->height, AVPixelFormat(frame->format),
                                      kIconWidth, kIconHeight, AV_PIX_FMT_RGBA, SWS_BILINEAR, nullptr,
                                      nullptr, nullptr);
        if (!scaler)
            return false;
        uint8_t* planes[4] = {rgba.data(), nullptr, nullptr, nullptr};
        int pitches[4] = {kIconWidth * 4, 0, 0, 0};
        return sws_scale(scaler, frame->data, frame->linesize, 0, frame->height, planes, pitches) ==
               kIconHeight;
    }
};

double Seconds(std::chrono::steady_clock::time_point since)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

void ThumbnailAgainstPlain(benchmark::State& state, bool keyFrame)
{
    if (ClipPath().isEmpty())
        return state.SkipWithError("no fixture");
    QuietStderr quiet;
    const int32_t flags = keyFrame ? NV_ICON_FLAG_KEY_FRAME : 0;
    CNvIconEngine engine(160);
    CWaitingGetter* getter = new CWaitingGetter;
    SPlainThumbnailer plain;
    if (!plain.Open(ClipPath()))
        return state.SkipWithError("plain open failed");
    // Both open their file before the measured requests.
    engine.RequestIcon(getter, ClipPath(), 19900000, flags);
    while (getter->lastId == 0)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    plain.Thumbnail(0, keyFrame);

    double engineTime = 0, plainTime = 0;
    int64_t request = 0;
    for (auto _ : state) {
        const int64_t time = TimeOf(++request);
        auto start = std::chrono::steady_clock::now();
        const int64_t id = engine.RequestIcon(getter, ClipPath(), time, flags);
        while (getter->lastId != id)
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        const double ours = Seconds(start);
        if (getter->lastSize != QSize(kIconWidth, kIconHeight))
            return state.SkipWithError("wrong thumbnail size");
        start = std::chrono::steady_clock::now();
        if (!plain.Thumbnail(time, keyFrame))
            return state.SkipWithError("plain thumbnail failed");
        const double theirs = Seconds(start);
        engineTime += ours;
        plainTime += theirs;
        state.SetIterationTime(ours);
    }
    getter->Release();
    state.counters["engine_ms"] = 1000.0 * engineTime / double(state.iterations());
    state.counters["plain_ms"] = 1000.0 * plainTime / double(state.iterations());
    state.counters["icon_speed_ratio"] = plainTime / std::max(engineTime, 1e-9);
}

void BM_ExactThumbnailAgainstPlain(benchmark::State& state)
{
    ThumbnailAgainstPlain(state, false);
}

void BM_KeyFrameThumbnailAgainstPlain(benchmark::State& state)
{
    ThumbnailAgainstPlain(state, true);
}

} // namespace

BENCHMARK(BM_ExactThumbnailAgainstPlain)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(40);
BENCHMARK(BM_KeyFrameThumbnailAgainstPlain)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(40);

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
