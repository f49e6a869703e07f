// A looping frame sequence through the frame-sequence texture cache, as a sticker effect plays it:
// 100 PNG frames of 256 x 256 at 25 fps in loop mode 1, one play time per rendered frame, for
// three loops per iteration. The cache (limit 192 frames) uploads each frame once in the first
// loop and serves every later frame from its textures: the counter uploads_per_frame_after_first_loop
// counts the textures made after the first loop divided by the frames played, and the run fails
// when it is not 0. Baseline in the same program: decoding and uploading the frame of every play
// time, as an effect without the cache would. Needs a GL context: run under xvfb-run with
// QT_QPA_PLATFORM=offscreen.

#include "engine/effects/nv_caf_texture_cache.h"
#include "engine/effects/nv_image_textures.h"
#include "engine/effects/nv_video_effect_resource_manager.h"
#include "engine/media/caf/nv_caf_reader.h"
#include "engine/media/frames/nv_host_video_frame.h"
#include "engine/render/abstraction/nv_gpu_video_frame.h"
#include "engine/render/abstraction/zeb_context.h"
#include "engine/render/abstraction/zeb_device.h"
#include "engine/render/abstraction/zeb_resource.h"
#include "tests/engine/render/render_test_support.h"
#include "tests/support/caf_file_writer.h"

#include "bench/bench_support.h"

#include <benchmark/benchmark.h>

#include <QGuiApplication>
#include <QTemporaryDir>

#include <cstdio>

namespace {

constexpr int kFrames = 100;
constexpr int kSide = 256;
constexpr int kLoops = 3;

struct SBench
{
    CZebDevice* device = nullptr;
    CZebContext* context = nullptr;
    CNvComPtr<INvVideoFrameAllocator> host, gpu;
    CNvComPtr<INvVideoEffectResourceManager> manager;
    QTemporaryDir folder;
    QString path;
};

SBench* g = nullptr;

int64_t TimeOf(int frame)
{
    return int64_t(frame) * 40000; // 25 fps
}

void BM_LoopingSequenceThroughTextureCache(benchmark::State& state)
{
    uint64_t uploadsAfterFirstLoop = 0, framesAfterFirstLoop = 0, served = 0;
    for (auto _ : state) {
        CNvCafTextureCache cache(g->manager.Get(), 192);
        SNvCafTextureResult result;
        uint64_t uploadsAtFirstLoopEnd = 0;
        for (int frame = 0; frame < kLoops * kFrames; ++frame) {
            if (!cache.GetTextureAtTime(g->path, TimeOf(frame), 1, &result) || !result.texture)
                return state.SkipWithError("frame missing");
            ++served;
            if (frame == kFrames - 1)
                uploadsAtFirstLoopEnd = cache.UploadCount();
        }
        uploadsAfterFirstLoop += cache.UploadCount() - uploadsAtFirstLoopEnd;
        framesAfterFirstLoop += uint64_t((kLoops - 1) * kFrames);
        if (uploadsAtFirstLoopEnd != uint64_t(kFrames))
            return state.SkipWithError("the first loop did not upload every frame once");
    }
    const double perFrame =
        framesAfterFirstLoop ? double(uploadsAfterFirstLoop) / double(framesAfterFirstLoop) : 0;
    state.counters["uploads_per_frame_after_first_loop"] = perFrame;
    state.SetItemsProcessed(int64_t(served));
    if (uploadsAfterFirstLoop != 0)
        state.SkipWithError("frames uploaded again after the first loop");
}
BENCHMARK(BM_LoopingSequenceThroughTextureCache)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_DecodeAndUploadEveryFrame(benchmark::State& state)
{
    CNvCafReader reader(g->path);
    if (!reader.IsOpen())
        return state.SkipWithError("open failed");
    uint64_t served = 0;
    for (auto _ : state) {
        for (int frame = 0; frame < kLoops * kFrames; ++frame) {
            const uint32_t index =
                NvGetCafFrameIndex(reader.GetFrameRate(), reader.GetFrameCount(), TimeOf(frame), 1, nullptr);
            CNvComPtr<INvVideoFrame> colour, alpha;
            reader.ReadFrame(index, colour.ReleaseAndGetAddressOf(), alpha.ReleaseAndGetAddressOf());
            CNvComPtr<CZebTexture> texture =
                CNvComPtr<CZebTexture>::Adopt(NvUploadVideoFrameToTexture(colour.Get(), g->manager.Get()));
            if (!texture)
                return state.SkipWithError("upload failed");
            ++served;
        }
    }
    state.SetItemsProcessed(int64_t(served));
}
BENCHMARK(BM_DecodeAndUploadEveryFrame)->Unit(benchmark::kMillisecond)->UseRealTime();

bool SetUp()
{
    static SBench bench;
    g = &bench;
    vantrel::test::CafFileSpec spec;
    spec.tag = "PNG ";
    spec.width = kSide;
    spec.height = kSide;
    spec.loopMode = 1;
    for (int i = 0; i < kFrames; ++i)
        spec.items << vantrel::test::EncodeImage(vantrel::test::IndexedFrameImage(i, kSide, kSide), "PNG");
    bench.path = bench.folder.path() + "/sticker.caf";
    if (!vantrel::test::WriteCafFile(bench.path, spec))
        return false;
    bench.device = CZebDevice::Create(ZEB_BACKEND_OPENGL);
    bench.context = vantrel::test::CreateRenderContext(bench.device);
    if (!bench.context || !bench.context->MakeCurrent())
        return false;
    NvCreateHostVideoFrameAllocator(0, bench.host.ReleaseAndGetAddressOf());
    NvCreateGpuVideoFrameAllocator(256ull << 20, false, true, bench.gpu.ReleaseAndGetAddressOf());
    return NV_SUCCEEDED(NvCreateVideoEffectResourceManager(bench.host.Get(), bench.gpu.Get(), true,
                                                           bench.manager.ReleaseAndGetAddressOf()));
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QGuiApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (!SetUp()) {
        std::fprintf(stderr, "texture_caches_bench: no OpenGL context or no sequence (run under xvfb-run)\n");
        return 1;
    }
    {
        QuietStderr quiet;
        benchmark::RunSpecifiedBenchmarks();
    }
    benchmark::Shutdown();
    g->manager->Shutdown();
    g->manager.Reset();
    g->gpu->Shutdown();
    g->host->Shutdown();
    g->context->DoneCurrent();
    delete g->context;
    return 0;
}
