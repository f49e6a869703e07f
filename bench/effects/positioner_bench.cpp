// A 1080p clip placed on a 1080p canvas by "gpu_positioner", rotated 30°, over a solid or a
// blurred (radius 20) background, against the same texture drawn rotated as one plain textured quad
// through the render layer's DrawTexture2D pipeline, in the same program. Each iteration ends with a
// one-pixel read-back so the GPU work is counted. Figures to watch: BM_PlainQuad / BM_PositionerSolid
// (target at least 0.8) and BM_PositionerBlurred against BM_PlainQuad (at most 10 quads' time).
// The counters report render-layer objects created per iteration after warm-up (target 0) and the
// positioner's pipelines (one per variant).
// Also the shape mask of 1, 3 and 10 feathered regions into a 1080p frame.
// Needs a GL context: run under xvfb-run with QT_QPA_PLATFORM=offscreen.

#include "bench/bench_gl_quad.h"
#include "engine/effects/nv_effect_settings.h"
#include "engine/effects/nv_fast_blur.h"
#include "engine/effects/nv_gpu_compositor.h"
#include "engine/effects/nv_gpu_positioner.h"
#include "engine/effects/nv_gpu_resizer.h"
#include "engine/effects/nv_shape_mask.h"
#include "engine/effects/nv_video_effect.h"
#include "engine/effects/nv_video_effect_resource_manager.h"
#include "engine/foundation/nv_panorama_view.h"
#include "engine/media/frames/nv_host_video_frame.h"
#include "engine/effects/nv_mask_generator_region_info.h"
#include "engine/render/abstraction/nv_common_pipelines.h"
#include "engine/render/abstraction/nv_gpu_video_frame.h"
#include "engine/render/abstraction/zeb_context.h"
#include "engine/render/abstraction/zeb_device.h"
#include "engine/render/abstraction/zeb_graphics_render_target.h"
#include "tests/engine/render/render_test_support.h"

#include <benchmark/benchmark.h>

#include <QGuiApplication>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

namespace {

// SetUp fills one static SBench with the context, allocators, effects and two 1080p frames, and
// the benchmarks reach it through the global g. They draw from the shared source frame into the
// shared output frame, then call Sync, which reads from that same output. The plain quad drives
// the render layer itself, while the other benchmarks go through an effect's Render. main runs
// SetUp first, then the benchmarks, then releases everything while the context is still current.
constexpr int kWidth = 1920;
constexpr int kHeight = 1080;
const SNvRational kOne = {1, 1};

// The device and context are raw pointers, and main deletes the context by hand. The other members
// are counted references that main or static destruction releases.
struct SBench
{
    CZebDevice* device = nullptr;
    CZebContext* context = nullptr;
    CNvComPtr<INvVideoFrameAllocator> host, gpu;
    CNvComPtr<INvVideoEffectResourceManager> manager;
    CNvComPtr<INvVideoEffect> positioner, shapeMask;
    CNvComPtr<INvEffectContext> positionerContext;
    CNvComPtr<INvVideoFrame> source, output;
};

// Null until SetUp runs; the helpers and benchmarks dereference it unchecked.
SBench* g = nullptr;

// Creates an effect through a factory's out parameter, so g->manager must already be set. The
// result is null if the factory leaves the parameter unset.
template <class Factory> CNvComPtr<INvVideoEffect> Make(Factory create, const char* name)
{
    CNvComPtr<INvVideoEffect> e;
    create(CNvByteArray(name), g->manager.Get(), 1, e.ReleaseAndGetAddressOf());
    return e;
}

bool SetUp()
{
    static SBench bench;
    g = &bench;
    bench.device = CZebDevice::Create(ZEB_BACKEND_OPENGL);
    bench.context = vantrel::test::CreateRenderContext(bench.device);
    if (!bench.context || !bench.context->MakeCurrent())
        return false;
    // The manager is built from both allocators, so they have to exist first.
    NvCreateHostVideoFrameAllocator(0, bench.host.ReleaseAndGetAddressOf());
    NvCreateGpuVideoFrameAllocator(512ull << 20, false, true, bench.gpu.ReleaseAndGetAddressOf());
    NvCreateVideoEffectResourceManager(bench.host.Get(), bench.gpu.Get(), true, bench.manager.ReleaseAndGetAddressOf());
    if (!bench.manager)
        return false;
    bench.positioner = Make(NvCreateGpuPositioner, "gpu_positioner");
    bench.shapeMask = Make(NvCreateShapeMask, "shape mask");
    if (!bench.positioner || !bench.shapeMask)
        return false;
    // These helper effects are temporaries released at the end of each statement, so the bench
    // keeps no reference to them. The shape mask differs: the positioner gets the same instance
    // that BM_ShapeMask renders directly.
    bench.positioner->SetNamedObject(CNvByteArray("fast blur"), Make(NvCreateFastBlur, "fast blur").Get());
    bench.positioner->SetNamedObject(CNvByteArray("gpu_resizer"), Make(NvCreateGPUResizer, "gpu_resizer").Get());
    bench.positioner->SetNamedObject(CNvByteArray("gpu_compositor"),
                                     Make(NvCreateGpuCompositor, "gpu_compositor").Get());
    bench.positioner->SetNamedObject(CNvByteArray("shape mask"), bench.shapeMask.Get());
    bench.positioner->CreateEffectContext(1, bench.positionerContext.ReleaseAndGetAddressOf());
    const SNvImagePosition pos = {kWidth, kHeight, 0, 0};
    bench.gpu->AllocateVideoFrame(NV_PIXFMT_GPU_RGBA8, &pos, &kOne, &kOne, 0, bench.source.ReleaseAndGetAddressOf());
    bench.gpu->AllocateVideoFrame(NV_PIXFMT_GPU_RGBA8, &pos, &kOne, &kOne, 0, bench.output.ReleaseAndGetAddressOf());
    if (!bench.source || !bench.output)
        return false;
    std::vector<uint8_t> pixels(size_t(kWidth) * kHeight * 4);
    for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x) {
            uint8_t* p = pixels.data() + (size_t(y) * kWidth + x) * 4;
            // The sums wrap modulo 256, giving a varied opaque pattern. At x = 100, y = 50 the
            // bytes are 750 - 512 = 238, 150 + 20 = 170, 100 ^ 50 = 86, and 255.
            p[0] = uint8_t(x * 7 + y);
            p[1] = uint8_t(y * 3 + x / 5);
            p[2] = uint8_t(x ^ y);
            p[3] = 255;
        }
    return bench.context->UploadTextureImage(bench.source->GetTexture(), pixels.data(), kWidth * 4, 0, 0, kWidth,
                                             kHeight, 0, 0);
}

// Waits for the GPU by reading one pixel back.
void Sync()
{
    // Both the buffer and the row stride passed below are 8 bytes, more than the 4 that one RGBA8
    // pixel takes.
    uint8_t pixel[8];
    g->context->DownloadTextureImage(g->output->GetTexture(), pixel, 8, 0, 0, 1, 1, 0, 0);
}

void BM_PlainQuad(benchmark::State& state)
{
    CZebContext* context = g->context;
    // The pipeline and its two buffers are borrowed from the manager's common pipelines, so
    // nothing in p is released here.
    const SNvDrawTexture2DPipeline& p = g->manager->GetCommonPipelines()->GetDrawTexture2D(0);
    SZebSamplerDesc linear;
    linear.minFilter = linear.magFilter = 2;
    CZebSampler* sampler = context->GetCachedSampler(0, linear);
    CZebTexture* in = g->source->GetTexture();
    CZebTexture* out = g->output->GetTexture();
    CNvMatrix4x4 mvp;
    // Positions are in pixels around the centre, -960..960 by -540..540, so the rotation keeps the
    // picture's proportions. Turned 30° counterclockwise, the corner (960, 540) lands near (561,
    // 948), above the 540 edge, so the corners are cut off. The clip-space correction is
    // multiplied on the left and therefore applies last.
    mvp.ortho(-kWidth / 2, kWidth / 2, -kHeight / 2, kHeight / 2, -1, 1);
    mvp.rotate(30, 0, 0, 1);
    mvp = context->GetClipSpaceCorrection() * mvp;
    // Packed as 68 bytes: the matrix in floats 0 to 15 and one scalar in float 16.
    float uniforms[17];
    std::memcpy(uniforms, mvp.constData(), 16 * sizeof(float));
    uniforms[16] = 1.0f;
    const float l = -kWidth / 2, r = kWidth / 2, t = kHeight / 2, b = -kHeight / 2;
    // A bottom-up texture has the picture's top row at v = 1, a top-down one at v = 0.
    const float top = in->IsBottomUp() ? 1.0f : 0.0f, bottom = 1.0f - top;
    // Four vertices of x, y, u, v in the zigzag order of a triangle strip: left top, left bottom,
    // right top, right bottom.
    const float quad[16] = {l, t, 0, top, l, b, 0, bottom, r, t, 1, top, r, b, 1, bottom};
    for (auto _ : state) {
        // The values don't change between iterations, but both buffers are rewritten and the
        // bindings recreated inside the loop, so the timing includes those per-draw costs.
        void* mapped = context->MapBufferRange(p.uniforms, 0, sizeof(uniforms));
        std::memcpy(mapped, uniforms, sizeof(uniforms));
        context->UnmapBufferRange(mapped);
        mapped = context->MapBufferRange(p.vertices, 0, sizeof(quad));
        std::memcpy(mapped, quad, sizeof(quad));
        context->UnmapBufferRange(mapped);
        const SZebResourceBinding entries[2] = {SZebResourceBinding::InitBuffer(0, 3, p.uniforms),
                                                SZebResourceBinding::InitTexture(1, 2, in, sampler)};
        CZebShaderResourceBindings* bindings = context->CreateShaderResourceBindings(entries, 2);
        BenchDrawQuadPass(context, out, p.pipeline, p.vertices, bindings, kWidth, kHeight, ZEB_LOAD_CLEAR);
        bindings->Release();
        Sync();
    }
    sampler->Release();
}

// Uses the same 30° rotation as BM_PlainQuad so the two compare. Without blurred, the background
// mode keeps its default from CreateEffectSettings.
void RunPositioner(benchmark::State& state, bool blurred)
{
    CNvComPtr<INvEffectSettings> s;
    g->positioner->CreateEffectSettings(s.ReleaseAndGetAddressOf());
    s->SetFloatParam(NV_POSITIONER_PARAM_ROTATION, 30);
    s->SetColorParam(NV_POSITIONER_PARAM_BACKGROUND_COLOR, 0.1f, 0.2f, 0.3f, 1.0f);
    if (blurred) {
        s->SetMenuParam(NV_POSITIONER_PARAM_BACKGROUND_MODE, 1);
        s->SetFloatParam(NV_POSITIONER_PARAM_BACKGROUND_BLUR_RADIUS, 20);
    }
    INvVideoFrame* inputs[1] = {g->source.Get()};
    // Warm-up: programs, samplers and pooled frames are made here.
    for (int i = 0; i < 3; ++i)
        g->positioner->Render(inputs, 1, g->output.Get(), s.Get(), g->positionerContext.Get(), 0);
    // Finishes the warm-up's GPU work before the baseline count is taken and timing starts.
    Sync();
    const int32_t before = g->context->LiveResourceCount();
    int64_t frames = 0;
    for (auto _ : state) {
        if (NV_FAILED(g->positioner->Render(inputs, 1, g->output.Get(), s.Get(), g->positionerContext.Get(), 0))) {
            state.SkipWithError("render failed");
            return;
        }
        Sync();
        ++frames;
    }
    // This is the net growth in live objects, so one created and released within a frame cancels
    // out. Growth of 12 over 100 frames reports 0.12; zero frames report 0 instead of dividing by
    // zero.
    state.counters["objects_per_frame"] =
        frames > 0 ? double(g->context->LiveResourceCount() - before) / double(frames) : 0.0;
}

void BM_PositionerSolid(benchmark::State& state)
{
    RunPositioner(state, false);
}

void BM_PositionerBlurred(benchmark::State& state)
{
    RunPositioner(state, true);
}

// Even regions are ellipses and odd ones polygons, so an argument of 3 gives two ellipses and one
// polygon. There is no warm-up here, so first-use costs fall inside the timed loop.
void BM_ShapeMask(benchmark::State& state)
{
    auto* info = new CNvMaskGeneratorRegionInfo();
    const int count = int(state.range(0));
    for (int k = 0; k < count; ++k) {
        SNvMaskRegion r;
        if (k % 2 == 0) {
            r.shapeType = NV_MASK_REGION_ELLIPSE;
            // Centres step by 0.16 from -0.8, so region 2 sits at -0.48. The divisor is fixed at
            // 10 rather than count, which makes the smaller sets prefixes of the largest.
            r.ellipse[0] = -0.8f + 1.6f * float(k) / 10;
            r.ellipse[1] = 0.1f;
            r.ellipse[2] = 0.3f;
            r.ellipse[3] = 0.5f;
            r.ellipse[4] = 15.0f * float(k);
        } else {
            const float cx = -0.8f + 1.6f * float(k) / 10;
            // Five x, y pairs, appended flat. The third point is pulled in to cx, which makes the
            // outline concave. For k = 1, cx is -0.64 and the first point is (-0.94, -0.5).
            for (float v : {cx - 0.3f, -0.5f, cx + 0.3f, -0.4f, cx, 0.0f, cx + 0.2f, 0.6f, cx - 0.25f, 0.5f})
                r.vertices.append(v);
        }
        info->AddRegion(r);
    }
    // Adopt takes over the reference from new. Being declared before the settings, regions is
    // destroyed after them.
    CNvComPtr<CNvFxArbitraryData> regions = CNvComPtr<CNvFxArbitraryData>::Adopt(info);
    CNvComPtr<INvEffectSettings> s;
    g->shapeMask->CreateEffectSettings(s.ReleaseAndGetAddressOf());
    s->SetObjectParam(NV_SHAPE_MASK_PARAM_REGION_INFO, regions.Get());
    s->SetFloatParam(NV_SHAPE_MASK_PARAM_FEATHER_WIDTH, 60);
    s->SetBoolParam(NV_SHAPE_MASK_PARAM_KEEP_RGB, true);
    INvVideoFrame* inputs[1] = {g->source.Get()};
    for (auto _ : state) {
        if (NV_FAILED(g->shapeMask->Render(inputs, 1, g->output.Get(), s.Get(), nullptr, 0))) {
            state.SkipWithError("render failed");
            return;
        }
        Sync();
    }
}

} // namespace

// Wall-clock time is used because waiting for the GPU need not show up as CPU time.
BENCHMARK(BM_PlainQuad)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PositionerSolid)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PositionerBlurred)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ShapeMask)->Arg(1)->Arg(3)->Arg(10)->Unit(benchmark::kMillisecond)->UseRealTime();

int main(int argc, char** argv)
{
    // Qt requires this attribute to be set before the application object is constructed.
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QGuiApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (!SetUp()) {
        std::fprintf(stderr, "positioner_bench: no OpenGL context (run under xvfb-run)\n");
        return 1;
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    // The bench is static, so without these resets its effects and frames would be released only
    // after main returns, when the context is gone. They go before the manager and the GPU
    // allocator shut down.
    g->positionerContext.Reset();
    g->positioner.Reset();
    g->shapeMask.Reset();
    g->source.Reset();
    g->output.Reset();
    g->manager->Shutdown();
    g->manager.Reset();
    g->gpu->Shutdown();
    g->context->DoneCurrent();
    delete g->context;
    return 0;
}
