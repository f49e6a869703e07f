// Web media against local decoding, in the same program, on a generated 1080p H.264 clip (25 fps,
// 6 s, key frame every 2 s) served from a local HTTP server on 127.0.0.1:
//   - local: the FFmpeg video reader on the local file, every picture in order (the baseline);
//   - web slices: the clip cut into 2-second MPEG-TS slices, read through the web video reader
//     with a cold slice cache (a fresh manager per run: every slice is downloaded);
//   - http region path: the MP4 itself by URL through the FFmpeg video reader, read by 1 MiB range
//     requests through the region cache (a fresh manager per run).
// Each reports pictures per second and its ratio to the local baseline ("ratio_to_local"; the web
// slices are expected at 0.8 or more); each fails the run when a picture is missing. On a busy
// machine judge the web slices by BM_WebSlicesInterleaved, which reads local and web in turns in one
// loop rather than in separate runs that meet different loads.
// The reader work runs on a worker thread while the main thread serves the network events.

#include "engine/foundation/nv_ref_counted_obj_base.h"
#include "engine/media/frames/nv_video_frame.h"
#include "engine/media/readers/nv_ffmpeg_video_reader.h"
#include "engine/media/readers/nv_interruption_ref_object.h"
#include "engine/media/web/nv_web_reader_manager.h"
#include "engine/media/web/nv_web_video_reader.h"
#include "tests/support/http_test_server.h"

#include "bench/bench_support.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

namespace {

constexpr int kFrames = 150;

class COwner : public CNvRefCountedObjBase
{
};

struct SFixture
{
    std::unique_ptr<QCoreApplication> app;
    std::unique_ptr<QTemporaryDir> dir;
    std::unique_ptr<vantrel::test::HttpTestServer> server;
    QString clip;
    QString playlist;
    bool ok = false;
};

bool RunFfmpeg(const QStringList& arguments)
{
    QProcess ffmpeg;
    ffmpeg.start("ffmpeg", QStringList{"-nostdin", "-y", "-loglevel", "error"} + arguments);
    return ffmpeg.waitForFinished(600000) && ffmpeg.exitCode() == 0;
}

QByteArray ReadAll(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

SFixture& Fixture()
{
    static SFixture f = [] {
        SFixture s;
        static int argc = 1;
        static char name[] = "bench";
        static char* argv[] = {name, nullptr};
        s.app = std::make_unique<QCoreApplication>(argc, argv);
        s.dir = std::make_unique<QTemporaryDir>();
        s.clip = s.dir->path() + "/clip.mp4";
        if (!RunFfmpeg({"-f", "lavfi", "-i", "testsrc2=s=1920x1080:r=25:d=6", "-c:v", "libx264", "-pix_fmt",
                        "yuv420p", "-bf", "3", "-g", "50", "-keyint_min", "50", "-sc_threshold", "0", "-preset",
                        "veryfast", "-movflags", "+faststart", s.clip}) ||
            !QDir().mkpath(s.dir->path() + "/s") ||
            !RunFfmpeg({"-i", s.clip, "-c", "copy", "-f", "segment", "-segment_time", "2", "-reset_timestamps", "1",
                        s.dir->path() + "/s/seg-%d.ts"}))
            return s;
        s.server = std::make_unique<vantrel::test::HttpTestServer>();
        if (!s.server->Start())
            return s;
        s.server->ServeBytes("/clip.mp4", ReadAll(s.clip));
        QByteArray text = "#EXTM3U\n#EXT-X-KORVEL-MEDIA-TYPE:video\n#EXT-X-KORVEL-DURATION:6000\n"
                          "#EXT-X-KORVEL-WIDTH:1920\n#EXT-X-KORVEL-HEIGHT:1080\n#EXT-X-KORVEL-FRAMERATE:25/1\n"
                          "#EXT-X-KORVEL-GOPSIZE:50\n#EXT-X-KORVEL-HOST:" +
                          s.server->Url("/s").toUtf8() + "\n#EXT-X-KORVEL-ASSETUUID:bench\n";
        for (int i = 0; QFile::exists(s.dir->path() + QString("/s/seg-%1.ts").arg(i)); ++i) {
            s.server->ServeBytes(QString("/s/seg-%1.ts").arg(i),
                                 ReadAll(s.dir->path() + QString("/s/seg-%1.ts").arg(i)));
            text += "#EXTINF:2.0,\nseg-" + QByteArray::number(i) + ".ts\n";
        }
        s.playlist = s.dir->path() + "/clip.m3u8";
        QFile file(s.playlist);
        s.ok = file.open(QIODevice::WriteOnly) && file.write(text) == text.size();
        return s;
    }();
    return f;
}

// Runs the work on a worker while the main thread serves events; the pictures it got.
int OnWorker(const std::function<int()>& work)
{
    int result = 0;
    QEventLoop loop;
    std::thread worker([&] {
        result = work();
        QMetaObject::invokeMethod(&loop, [&loop] { loop.quit(); }, Qt::QueuedConnection);
    });
    loop.exec(); // sleeps between network events instead of spinning
    worker.join();
    return result;
}

int ReadAllPictures(INvVideoFileReader* reader)
{
    if (reader->Seek(0, 0) != NV_NOERROR)
        return 0;
    int count = 0;
    for (;;) {
        INvVideoFrame* frame = nullptr;
        if (reader->GetNextFrame(nullptr, 0, nullptr, &frame) != NV_NOERROR || !frame)
            break;
        frame->Release();
        ++count;
    }
    return count;
}

int ReadWithFfmpegReader(const QString& path, CNvWebReaderManager* manager)
{
    COwner* context = new COwner();
    auto* interruption = new CNvInterruptionRefObject();
    INvVideoFileReaderFactory* factory = nullptr;
    NvCreateFFmpegVideoReaderFactory(context, 0, interruption, manager, &factory);
    int count = 0;
    INvVideoFileReader* reader = nullptr;
    if (factory && factory->CreateReader(path, {}, nullptr, nullptr, &reader) == NV_NOERROR) {
        count = ReadAllPictures(reader);
        reader->Release();
    }
    if (factory)
        factory->Release();
    interruption->Release();
    context->Release();
    return count;
}

double g_localFps = 0;

CNvWebReaderManager::SSettings BenchSettings()
{
    CNvWebReaderManager::SSettings settings;
    settings.cacheRoot = Fixture().dir->path() + "/webasset";
    return settings;
}

void BM_LocalFfmpegReader(benchmark::State& state)
{
    SFixture& f = Fixture();
    if (!f.ok) {
        state.SkipWithError("fixture failed");
        return;
    }
    QuietStderr quiet;
    int64_t pictures = 0;
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        const int count = ReadWithFfmpegReader(f.clip, nullptr);
        if (count != kFrames) {
            state.SkipWithError("pictures missing");
            return;
        }
        pictures += count;
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    g_localFps = pictures / seconds;
    state.SetItemsProcessed(pictures);
}

void ReportRatio(benchmark::State& state, int64_t pictures, double seconds)
{
    state.SetItemsProcessed(pictures);
    if (g_localFps > 0)
        state.counters["ratio_to_local"] = (pictures / seconds) / g_localFps;
}

// The clip's slices read whole through the web video reader with a cold slice cache (a fresh
// manager: every slice is fetched); the pictures got.
int ReadWebSlicesCold(const SFixture& f)
{
    CNvWebReaderManager manager(BenchSettings());
    COwner* owner = new COwner();
    INvVideoFileReaderFactory* factory = nullptr;
    NvCreateWebVideoReaderFactory(&manager, owner, false, &factory);
    const int count = OnWorker([&] {
        INvVideoFileReader* reader = nullptr;
        if (!factory || factory->CreateReader(f.playlist, {}, nullptr, nullptr, &reader) != NV_NOERROR)
            return 0;
        const int n = ReadAllPictures(reader);
        reader->Release();
        return n;
    });
    if (factory)
        factory->Release();
    owner->Release();
    return count;
}

// The local read and the cold web slices read in turns in one loop (which goes first alternates),
// so that a busy machine's load falls on both alike; "ratio_to_local" = local time / web time.
void BM_WebSlicesInterleaved(benchmark::State& state)
{
    SFixture& f = Fixture();
    if (!f.ok) {
        state.SkipWithError("fixture failed");
        return;
    }
    QuietStderr quiet;
    double local = 0, web = 0;
    int64_t round = 0;
    for (auto _ : state) {
        for (int side = 0; side < 2; ++side) {
            const bool webNow = (side == 0) == (round % 2 == 0);
            const auto start = std::chrono::steady_clock::now();
            const int count = webNow ? ReadWebSlicesCold(f) : ReadWithFfmpegReader(f.clip, nullptr);
            const double seconds =
                std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            if (count != kFrames) {
                state.SkipWithError(webNow ? "web pictures missing" : "local pictures missing");
                return;
            }
            (webNow ? web : local) += seconds;
        }
        ++round;
    }
    state.SetItemsProcessed(int64_t(kFrames) * round);
    state.counters["ratio_to_local"] = web > 0 ? local / web : 0;
}

void BM_WebSlicesCold(benchmark::State& state)
{
    SFixture& f = Fixture();
    if (!f.ok) {
        state.SkipWithError("fixture failed");
        return;
    }
    QuietStderr quiet;
    int64_t pictures = 0;
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        const int count = ReadWebSlicesCold(f);
        if (count != kFrames) {
            state.SkipWithError("pictures missing");
            return;
        }
        pictures += count;
    }
    ReportRatio(state, pictures, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
}

void BM_HttpRegionPath(benchmark::State& state)
{
    SFixture& f = Fixture();
    if (!f.ok) {
        state.SkipWithError("fixture failed");
        return;
    }
    QuietStderr quiet;
    int64_t pictures = 0;
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        CNvWebReaderManager manager(BenchSettings());
        const int count = OnWorker([&] { return ReadWithFfmpegReader(f.server->Url("/clip.mp4"), &manager); });
        if (count != kFrames) {
            state.SkipWithError("pictures missing");
            return;
        }
        pictures += count;
    }
    ReportRatio(state, pictures, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
}

} // namespace

BENCHMARK(BM_LocalFfmpegReader)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_WebSlicesCold)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_HttpRegionPath)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_WebSlicesInterleaved)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(6.0);
