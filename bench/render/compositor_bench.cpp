// The GPU compositor at 1080p: four full-frame RGBA8 layers (a base and three layers at opacity
// 0.5 in normal mode) composited into an RGBA8 frame through "gpu_compositor", against the same
// four quads drawn through the render layer directly in the same process (the common textured-quad
// pipelines, one pass per quad, the same buffers written per pass). Both read one pixel back per
// iteration, which waits for the GPU, and check at the end that it holds the expected composite.
// Needs a GL context: run under xvfb-run with QT_QPA_PLATFORM=offscreen.

#include "bench/bench_gl_quad.h"
#include "engine/effects/nv_effect_settings.h"
#include "engine/effects/nv_gpu_compositor.h"
#include "engine/render/abstraction/nv_common_pipelines.h"
#include "engine/render/abstraction/nv_gpu_video_frame.h"
#include "engine/render/abstraction/zeb_context.h"
#include "engine/render/abstraction/zeb_device.h"
#include "engine/render/abstraction/zeb_graphics_render_target.h"
#include "tests/engine/effects/test_video_effect_support.h"
#include "tests/engine/render/render_test_support.h"

#include <benchmark/benchmark.h>

#include <QGuiApplication>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

using vantrel::test::CFakeResourceManager;

namespace {

constexpr int kWidth = 1920;
constexpr int kHeight = 1080;
constexpr int kLayers = 4;
const SNvRational kOne = {1, 1};
// Listed from the bottom layer up. Every alpha is 255, so the half transparency of the upper three
// comes from the opacity alone.
const uint8_t kColours[kLayers][4] = {
    {200, 40, 40, 255}, {0, 120, 0, 255}, {0, 0, 160, 255}, {60, 60, 60, 255}};

struct SBench
{
    // The two plain pointers are not counted references: main deletes the context itself, and it
    // empties the counted ones below while that context is still current.
    CZebDevice* device = nullptr;
    CZebContext* context = nullptr;
    CNvComPtr<CFakeResourceManager> manager;
    CNvComPtr<INvVideoEffect> compositor;
    CNvComPtr<INvVideoFrame> layers[kLayers];
    CNvComPtr<INvVideoFrame> output;
};

// Benchmark functions receive only their State, so they reach the shared objects through this
// pointer. SetUp must assign it before the first GpuFrame() call, which reads it.
SBench* g = nullptr;

CNvComPtr<INvVideoFrame> GpuFrame()
{
    const SNvImagePosition pos = {kWidth, kHeight, 0, 0};
    CNvComPtr<INvVideoFrame> f;
    g->manager->gpuAllocator->AllocateVideoFrame(NV_PIXFMT_GPU_RGBA8, &pos, &kOne, &kOne, 0,
                                                 f.ReleaseAndGetAddressOf());
    return f;
}

bool SetUp()
{
    // Static, so it lives until the process ends. Its destructor runs after main has deleted the
    // context, which is why main releases the GPU objects by hand beforehand.
    static SBench bench;
    g = &bench;
    bench.device = CZebDevice::Create(ZEB_BACKEND_OPENGL);
    bench.context = vantrel::test::CreateRenderContext(bench.device);
    // A current context is needed before any GPU object is created. Returning false makes main
    // print its message and exit with 1.
    if (!bench.context || !bench.context->MakeCurrent())
        return false;
    bench.manager = CNvComPtr<CFakeResourceManager>::Adopt(new CFakeResourceManager(0));
    // This has to come before the first GpuFrame() call, which allocates through the manager's
    // gpuAllocator.
    NvCreateGpuVideoFrameAllocator(256ull << 20, false, true,
                                   bench.manager->gpuAllocator.ReleaseAndGetAddressOf());
    NvCreateGpuCompositor("gpu_compositor", bench.manager.Get(), 1,
                          bench.compositor.ReleaseAndGetAddressOf());
    // One host buffer of 8,294,400 bytes, filled with a single colour and uploaded for each layer
    // in turn. Flat layers make the result the same at every pixel, so checking one is enough.
    std::vector<uint8_t> pixels(size_t(kWidth) * kHeight * 4);
    for (int i = 0; i < kLayers; ++i) {
        bench.layers[i] = GpuFrame();
        for (size_t p = 0; p < pixels.size(); p += 4)
            std::memcpy(&pixels[p], kColours[i], 4);
        bench.context->UploadTextureImage(bench.layers[i]->GetTexture(), pixels.data(), kWidth * 4, 0, 0,
                                          kWidth, kHeight, 0, 0);
    }
    bench.output = GpuFrame();
    return bench.compositor && bench.output;
}

// The expected composite: each later layer at half opacity over the result so far.
double Expected(int channel)
{
    // Works in 0 to 1 and rounds to a multiple of 1/255 after each layer, as the RGBA8 target
    // stores it between passes. Red goes 200, 100, 50, 55; green 40, 80, 40, 50; blue 40, 20, 90,
    // 75.
    double v = kColours[0][channel] / 255.0;
    for (int i = 1; i < kLayers; ++i)
        v = std::round((kColours[i][channel] / 255.0 * 0.5 + v * (1 - 0.5 * kColours[i][3] / 255.0)) * 255) /
            255;
    return v;
}

void CheckPixel(benchmark::State& state, const uint8_t* pixel)
{
    // Allows two steps of 255 per channel for differences in GPU rounding. Alpha is not compared,
    // and the first wrong channel ends the check.
    for (int ch = 0; ch < 3; ++ch)
        if (std::abs(pixel[ch] / 255.0 - Expected(ch)) > 2.0 / 255) {
            state.SkipWithError("the composite is wrong");
            return;
        }
}

void BM_Compositor(benchmark::State& state)
{
    CNvComPtr<INvEffectSettings> settings;
    g->compositor->CreateEffectSettings(settings.ReleaseAndGetAddressOf());
    // Entry i of both arrays belongs to inputs[i]. The base has opacity 1 so that nothing left in
    // the output by the previous iteration shows through.
    const int32_t modes[kLayers] = {0, 0, 0, 0};
    const float opacities[kLayers] = {1, 0.5f, 0.5f, 0.5f};
    settings->SetIntArray(NV_GPU_COMPOSITOR_PARAM_MODES, modes, kLayers);
    settings->SetFloatArray(NV_GPU_COMPOSITOR_PARAM_OPACITIES, opacities, kLayers);
    // Borrowed pointers: g->layers keeps the references for as long as the benchmarks run.
    INvVideoFrame* inputs[kLayers];
    for (int i = 0; i < kLayers; ++i)
        inputs[i] = g->layers[i].Get();
    uint8_t pixel[4] = {};
    for (auto _ : state) {
        // Returns at once on failure, since the pixel would still hold zeros or an earlier frame
        // and the check would report the wrong cause.
        if (NV_FAILED(g->compositor->Render(inputs, kLayers, g->output.Get(), settings.Get(), nullptr, 0))) {
            state.SkipWithError("render failed");
            return;
        }
        // Reads the centre pixel, (960, 540), inside the loop so that the GPU's work falls within
        // the measured time. Each iteration overwrites the last, and the final one is checked.
        g->context->DownloadTextureImage(g->output->GetTexture(), pixel, 4, kWidth / 2, kHeight / 2, 1, 1, 0,
                                         0);
    }
    CheckPixel(state, pixel);
}

// The same four quads through the render layer: the common textured-quad pipelines (without and
// with premultiplied blending), full-frame quads, one pass per quad.
void BM_RenderLayerQuads(benchmark::State& state)
{
    CNvCommonPipelines* pipelines = g->manager->GetCommonPipelines();
    CZebContext* context = g->context;
    SZebSamplerDesc nearest;
    // Fetched once for the whole run; the reference is given back after the loop.
    CZebSampler* sampler = context->GetCachedSampler(0, nearest);
    const float identity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    uint8_t pixel[4] = {};
    for (auto _ : state) {
        for (int i = 0; i < kLayers; ++i) {
            // The base takes the pipeline without blending and the other layers the blended one,
            // so the quads have to be drawn from the bottom up.
            const SNvDrawTexture2DPipeline& p = pipelines->GetDrawTexture2D(i == 0 ? 0 : 1);
            // Sixteen floats of matrix followed by the opacity at index 16, 68 bytes in all. The
            // layout has to match what the pipeline's shader reads.
            float uniforms[17];
            std::memcpy(uniforms, identity, sizeof(identity));
            uniforms[16] = i == 0 ? 1.0f : 0.5f;
            // Four vertices of x, y, u, v in strip order: top left, bottom left, top right, bottom
            // right. They cover the whole of clip space, so the identity matrix is enough.
            const float quad[16] = {-1, 1, 0, 0, -1, -1, 0, 1, 1, 1, 1, 0, 1, -1, 1, 1};
            void* mapped = context->MapBufferRange(p.uniforms, 0, sizeof(uniforms));
            std::memcpy(mapped, uniforms, sizeof(uniforms));
            context->UnmapBufferRange(mapped);
            mapped = context->MapBufferRange(p.vertices, 0, sizeof(quad));
            std::memcpy(mapped, quad, sizeof(quad));
            context->UnmapBufferRange(mapped);
            // Made anew for each pass because the layer's texture changes, and released once the
            // pass has been recorded.
            const SZebResourceBinding entries[2] = {
                SZebResourceBinding::InitBuffer(0, 3, p.uniforms),
                SZebResourceBinding::InitTexture(1, 2, g->layers[i]->GetTexture(), sampler)};
            CZebShaderResourceBindings* bindings = context->CreateShaderResourceBindings(entries, 2);
            // The base covers every pixel, so the old contents need not be loaded. The later
            // passes must load them, or there would be nothing to blend over.
            BenchDrawQuadPass(context, g->output->GetTexture(), p.pipeline, p.vertices, bindings, kWidth, kHeight,
                              i == 0 ? ZEB_LOAD_DONT_CARE : ZEB_LOAD_LOAD);
            bindings->Release();
        }
        context->DownloadTextureImage(g->output->GetTexture(), pixel, 4, kWidth / 2, kHeight / 2, 1, 1, 0, 0);
    }
    sampler->Release();
    CheckPixel(state, pixel);
}

} // namespace

BENCHMARK(BM_RenderLayerQuads)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Compositor)->Unit(benchmark::kMillisecond)->UseRealTime();

int main(int argc, char** argv)
{
    // Qt requires this attribute to be set before the application object is constructed.
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QGuiApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (!SetUp()) {
        std::fprintf(stderr, "compositor_bench: no OpenGL context (run under xvfb-run)\n");
        return 1;
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    // The order matters: the effect's GPU objects go first, then the frames, then the allocator
    // and the manager that served them, all while the context is current. Only then is the context
    // released and deleted.
    g->compositor->CleanupRenderer();
    g->compositor.Reset();
    for (auto& l : g->layers)
        l.Reset();
    g->output.Reset();
    g->manager->gpuAllocator->Shutdown();
    g->manager->Shutdown();
    g->context->DoneCurrent();
    delete g->context;
    return 0;
}
