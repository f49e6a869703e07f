// The export's download of a rendered 1080p picture into the 4:2:0 planes the encoder takes, through
// "host_gpu_copier": BM_Yuv420Download (its luma and chroma passes, read back at once) against
// BM_PackedDownload (the 4:2:2 pack read back and split into planes on the host, as the export did
// before). The CPU time column is this thread's only: the rasteriser's threads do most of the work
// (perf stat -e task-clock counts them). Both check that the planes came out the same.
// Needs a GL context: run under xvfb-run with QT_QPA_PLATFORM=offscreen.

#include "engine/effects/nv_host_gpu_copier.h"
#include "engine/media/convert/nv_layout_convert.h"
#include "engine/media/frames/nv_frame_conform_helpers.h"
#include "engine/media/frames/nv_host_video_frame.h"
#include "engine/render/abstraction/nv_gpu_video_frame.h"
#include "engine/render/abstraction/zeb_context.h"
#include "engine/render/abstraction/zeb_device.h"
#include "tests/engine/effects/test_video_effect_support.h"
#include "tests/engine/render/render_test_support.h"

#include <benchmark/benchmark.h>

#include <QGuiApplication>

#include <cstdio>
#include <cstring>
#include <vector>

using vantrel::test::CFakeResourceManager;

namespace {

// Renders one synthetic picture into a GPU frame, then times two ways of bringing it back to host
// memory as separate Y, U and V planes. SetUp builds the context, allocators, copier and picture
// once, and both benchmarks share them through the global g, so it must succeed before either
// runs. Each benchmark reuses its frames across iterations, then runs the other route once outside
// the timed loop and compares the planes byte for byte. main releases the shared objects in a
// fixed order while the context is still current.
constexpr int kWidth = 1920;
constexpr int kHeight = 1080;
const SNvRational kOne = {1, 1};

struct SBench
{
    CZebDevice* device = nullptr;
    // A raw pointer, so nothing releases it automatically: main deletes it once the picture and
    // copier are gone.
    CZebContext* context = nullptr;
    CNvComPtr<CFakeResourceManager> manager;
    CNvComPtr<INvVideoFrameAllocator> host;
    CNvComPtr<INvVideoEffect> copier;
    CNvComPtr<INvVideoFrame> picture; // a rendered (bottom-up) RGBA8 GPU frame
};

SBench* g = nullptr;

// Allocates through g->host, so g and its host allocator must be set first. Planar and packed
// frames get the same colour space values, so a mismatch between the downloads does not come from
// different tags.
CNvComPtr<INvVideoFrame> HostFrame(int32_t format)
{
    const SNvImagePosition pos = {kWidth, kHeight, 0, 0};
    CNvComPtr<INvVideoFrame> f;
    g->host->AllocateVideoFrame(format, &pos, &kOne, &kOne, 0, f.ReleaseAndGetAddressOf());
    if (f)
        NvSetYuvColorSpace(f.Get(), 0, 0);
    return f;
}

// Returns false for a missing context, a missing copier, or a picture that could not be allocated
// or rendered.
bool SetUp()
{
    // Static because g keeps pointing at it after this function returns.
    static SBench bench;
    g = &bench;
    bench.device = CZebDevice::Create(ZEB_BACKEND_OPENGL);
    bench.context = vantrel::test::CreateRenderContext(bench.device);
    if (!bench.context || !bench.context->MakeCurrent())
        return false;
    bench.manager = CNvComPtr<CFakeResourceManager>::Adopt(new CFakeResourceManager(0));
    NvCreateGpuVideoFrameAllocator(64ull << 20, false, true, bench.manager->gpuAllocator.ReleaseAndGetAddressOf());
    NvCreateHostVideoFrameAllocator(0, bench.host.ReleaseAndGetAddressOf());
    NvCreateHostGPUCopier("host_gpu_copier", bench.manager.Get(), 1, bench.copier.ReleaseAndGetAddressOf());
    if (!bench.copier)
        return false;
    // A YUV picture uploaded through the copier's conversion draw: a rendered frame, as the export
    // gets them.
    CNvComPtr<INvVideoFrame> source = HostFrame(NV_PIXFMT_YUV420P);
    SNvImagePlanes planes{};
    source->GetPlanes(&planes);
    for (int p = 0; p < 3; ++p) {
        const int w = p ? kWidth / 2 : kWidth, h = p ? kHeight / 2 : kHeight;
        // Luma stays within 16 to 235 and chroma within 64 to 191. At x = 100, y = 10 luma is 16 +
        // 370 % 220 = 166. The p * 40 term sets the chroma planes apart (104 and 144 at the
        // origin), so swapping them in one download would show up in the comparison.
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                planes.planes[p][y * planes.pitches[p] + x] = uint8_t(p == 0 ? 16 + (x * 3 + y * 7) % 220
                                                                             : 64 + (x * 5 + y * 3 + p * 40) % 128);
    }
    const SNvImagePosition pos = {kWidth, kHeight, 0, 0};
    bench.manager->gpuAllocator->AllocateVideoFrame(NV_PIXFMT_GPU_RGBA8, &pos, &kOne, &kOne, 0,
                                                    bench.picture.ReleaseAndGetAddressOf());
    INvVideoFrame* inputs[1] = {source.Get()};
    return bench.picture && NV_SUCCEEDED(bench.copier->Render(inputs, 1, bench.picture.Get(), nullptr, nullptr, 0));
}

// Compares only the visible width of each row, because a pitch may be wider and the two frames'
// pitches may differ. Chroma planes are 960 by 540.
bool SamePlanes(INvVideoFrame* a, INvVideoFrame* b)
{
    SNvImagePlanes pa{}, pb{};
    a->GetPlanes(&pa);
    b->GetPlanes(&pb);
    for (int p = 0; p < 3; ++p) {
        const int w = p ? kWidth / 2 : kWidth, h = p ? kHeight / 2 : kHeight;
        for (int y = 0; y < h; ++y)
            if (std::memcmp(pa.planes[p] + y * pa.pitches[p], pb.planes[p] + y * pb.pitches[p], size_t(w)) != 0)
                return false;
    }
    return true;
}

// Takes both frames from the caller, so a timed call covers the render, the readback and the
// split, but not the frame allocation.
void PackedDownload(INvVideoFrame* packed, INvVideoFrame* planar)
{
    INvVideoFrame* inputs[1] = {g->picture.Get()};
    g->copier->Render(inputs, 1, packed, nullptr, nullptr, 0);
    SNvImagePlanes source{}, destination{};
    packed->GetPlanes(&source);
    planar->GetPlanes(&destination);
    NvcDeinterleavePackedRows(&source, &destination, kWidth, kHeight);
}

void BM_PackedDownload(benchmark::State& state)
{
    auto packed = HostFrame(NV_PIXFMT_YUYV422);
    auto planar = HostFrame(NV_PIXFMT_YUV420P);
    for (auto _ : state)
        PackedDownload(packed.Get(), planar.Get());
    // Runs after the timed loop, so this reference download adds nothing to the result. planar
    // still holds the last iteration's output.
    auto direct = HostFrame(NV_PIXFMT_YUV420P);
    INvVideoFrame* inputs[1] = {g->picture.Get()};
    g->copier->Render(inputs, 1, direct.Get(), nullptr, nullptr, 0);
    if (!SamePlanes(planar.Get(), direct.Get()))
        state.SkipWithError("the two downloads differ");
}

void BM_Yuv420Download(benchmark::State& state)
{
    auto planar = HostFrame(NV_PIXFMT_YUV420P);
    INvVideoFrame* inputs[1] = {g->picture.Get()};
    for (auto _ : state)
        g->copier->Render(inputs, 1, planar.Get(), nullptr, nullptr, 0);
    // The reference takes the packed route, also untimed.
    auto packed = HostFrame(NV_PIXFMT_YUYV422);
    auto reference = HostFrame(NV_PIXFMT_YUV420P);
    PackedDownload(packed.Get(), reference.Get());
    if (!SamePlanes(planar.Get(), reference.Get()))
        state.SkipWithError("the two downloads differ");
}

} // namespace

// UseRealTime makes the library choose the iteration count from wall time, since this thread's CPU
// time misses the work done on other threads.
BENCHMARK(BM_PackedDownload)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Yuv420Download)->Unit(benchmark::kMillisecond)->UseRealTime();

int main(int argc, char** argv)
{
    // Qt needs this attribute set before the application object is constructed.
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QGuiApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (!SetUp()) {
        std::fprintf(stderr, "download_bench: no OpenGL context (run under xvfb-run)\n");
        return 1;
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    // GL resources go first, while the context is current: the picture, the copier's renderer,
    // then the allocator and manager. Left to the static SBench, the picture and copier would be
    // released only after main returns, with the context already deleted.
    g->picture.Reset();
    g->copier->CleanupRenderer();
    g->copier.Reset();
    g->manager->gpuAllocator->Shutdown();
    g->manager->Shutdown();
    g->context->DoneCurrent();
    delete g->context;
    return 0;
}
