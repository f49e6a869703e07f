// The glow family at 1080p: "alpha glow" rendering an RGBA8 frame through its three steps and its
// final pass, against the same passes issued directly through the render layer in the same process
// with the same programs (the common copy pipeline for the steps, BlendWithMask.vert with
// AlphaGlow.frag for the final pass). The steps are stand-ins that copy their input (the blur, edge
// and widening effects are measured with their own benchmarks), so both sides draw four full-frame
// passes. Both read one pixel back per iteration, which waits for the GPU, and check at the end that
// it holds the expected glow. The ratio to watch is BM_RenderLayerGlow / BM_AlphaGlow (>= 0.9).
// Needs a GL context: run under xvfb-run with QT_QPA_PLATFORM=offscreen.

#include "bench/effects/effect_chain_bench_support.h"
#include "engine/effects/nv_alpha_glow.h"
#include "engine/effects/nv_effect_settings.h"
#include "engine/effects/nv_gpu_frame_helpers.h"
#include "engine/effects/nv_gpu_image_effect_helpers.h"
#include "engine/render/abstraction/nv_common_pipelines.h"
#include "engine/render/abstraction/nv_gpu_video_frame.h"
#include "engine/render/abstraction/zeb_context.h"
#include "engine/render/abstraction/zeb_device.h"
#include "engine/render/abstraction/zeb_graphics_render_target.h"
#include "tests/engine/effects/test_video_effect_support.h"
#include "tests/engine/render/render_test_support.h"

#include <benchmark/benchmark.h>

#include <QGuiApplication>
#include <QString>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

using vantrel::test::CFakeResourceManager;

namespace {

constexpr int kWidth = 1920;
constexpr int kHeight = 1080;
const SNvRational kOne = {1, 1};
// Premultiplied half-transparent orange; red glow at intensity 1 over a glow mask of the same alpha.
const uint8_t kInput[4] = {64, 26, 13, 128};

struct SBench
{
    CZebDevice* device = nullptr;
    CZebContext* context = nullptr;
    CNvComPtr<CFakeResourceManager> manager;
    CNvComPtr<INvVideoEffect> glow;
    CNvComPtr<INvVideoFrame> input, output, steps[3];
};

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
    static SBench bench;
    g = &bench;
    bench.device = CZebDevice::Create(ZEB_BACKEND_OPENGL);
    bench.context = vantrel::test::CreateRenderContext(bench.device);
    if (!bench.context || !bench.context->MakeCurrent())
        return false;
    bench.manager = CNvComPtr<CFakeResourceManager>::Adopt(new CFakeResourceManager(0));
    NvCreateGpuVideoFrameAllocator(512ull << 20, false, true,
                                   bench.manager->gpuAllocator.ReleaseAndGetAddressOf());
    NvCreateAlphaGlow("alpha glow", bench.manager.Get(), 1, bench.glow.ReleaseAndGetAddressOf());
    if (!bench.glow)
        return false;
    for (const char* name : {"alpha edge", "inflation", "gaussian blur"}) {
        CNvComPtr<INvVideoEffect> step;
        NvMakeVideoEffect(
            new CBenchStepDesc(name, 300), []() -> CNvBaseVideoEffect* { return new CBenchCopyStep(); },
            bench.manager.Get(), 1, step.ReleaseAndGetAddressOf());
        bench.glow->SetNamedObject(name, step.Get());
    }
    std::vector<uint8_t> pixels(size_t(kWidth) * kHeight * 4);
    for (size_t p = 0; p < pixels.size(); p += 4)
        std::memcpy(&pixels[p], kInput, 4);
    bench.input = GpuFrame();
    bench.context->UploadTextureImage(bench.input->GetTexture(), pixels.data(), kWidth * 4, 0, 0, kWidth,
                                      kHeight, 0, 0);
    bench.output = GpuFrame();
    for (auto& s : bench.steps)
        s = GpuFrame();
    return bench.input && bench.output;
}

// in + (1 − in.a)·(red·g, g), g = mask alpha · intensity 1.
void CheckPixel(benchmark::State& state, const uint8_t* pixel)
{
    const double a = kInput[3] / 255.0;
    const double want[4] = {kInput[0] / 255.0 + (1 - a) * a, kInput[1] / 255.0, kInput[2] / 255.0,
                            a + (1 - a) * a};
    for (int ch = 0; ch < 4; ++ch)
        if (std::abs(pixel[ch] / 255.0 - want[ch]) > 2.0 / 255) {
            state.SkipWithError("the glow is wrong");
            return;
        }
}

void BM_AlphaGlow(benchmark::State& state)
{
    CNvComPtr<INvEffectSettings> s;
    g->glow->CreateEffectSettings(s.ReleaseAndGetAddressOf());
    s->SetFloatParam(NV_ALPHA_GLOW_PARAM_INTENSITY, 1);
    s->SetColorParam(NV_ALPHA_GLOW_PARAM_COLOR, 1, 0, 0, 1);
    INvVideoFrame* inputs[1] = {g->input.Get()};
    uint8_t pixel[4] = {};
    for (auto _ : state) {
        if (NV_FAILED(g->glow->Render(inputs, 1, g->output.Get(), s.Get(), nullptr, 0))) {
            state.SkipWithError("render failed");
            return;
        }
        g->context->DownloadTextureImage(g->output->GetTexture(), pixel, 4, kWidth / 2, kHeight / 2, 1, 1, 0,
                                         0);
    }
    CheckPixel(state, pixel);
}

void EncodePass(CZebTexture* destination, CZebGraphicsPipelineState* pipeline, CZebBuffer* vertices,
                const SZebResourceBinding* entries, int count)
{
    EncodeFullFramePass(g->context, destination, pipeline, vertices, entries, count);
}

// The same four passes through the render layer: three copies with the common copy pipeline, then
// the final pass with a program built from the same shader containers.
void BM_RenderLayerGlow(benchmark::State& state)
{
    CZebContext* context = g->context;
    const SNvCopyTexture2DPipeline& copy = g->manager->GetCommonPipelines()->GetCopyTexture2D(0);
    CZebGraphicsPipelineState* program = NvCreateQuadProgram(
        context, false, QStringLiteral(":/shaders/BlendWithMask.vert.kvc"),
        QStringLiteral(":/shaders/AlphaGlow.frag.kvc"), 4, "glow shaders missing", "bench");
    CZebBuffer* vertices = context->CreateBuffer(ZEB_BUFFER_USAGE_VERTEX, ZEB_BUFFER_UPDATE_DYNAMIC, 128);
    CZebBuffer* uniforms = context->CreateBuffer(ZEB_BUFFER_USAGE_UNIFORM, ZEB_BUFFER_UPDATE_DYNAMIC, 16);
    const SZebSamplerDesc nearest;
    CZebSampler* samplers[3] = {context->GetCachedSampler(0, nearest), context->GetCachedSampler(1, nearest),
                                context->GetCachedSampler(2, nearest)};
    if (!program || !copy.pipeline) {
        state.SkipWithError("programs missing");
        return;
    }
    uint8_t pixel[4] = {};
    for (auto _ : state) {
        INvVideoFrame* source = g->input.Get();
        for (auto& step : g->steps) {
            const SZebResourceBinding entries[1] = {
                SZebResourceBinding::InitTexture(0, 3, source->GetTexture(), copy.sampler)};
            EncodePass(step->GetTexture(), copy.pipeline,
                       copy.quads[CNvCommonPipelines::QuadFor(source->GetTexture(), false, false)], entries,
                       1);
            source = step.Get();
        }
        CZebTexture* textures[3] = {g->input->GetTexture(), source->GetTexture(), source->GetTexture()};
        float quad[4][8];
        for (int c = 0; c < 4; ++c) {
            float xy[2];
            context->GetQuadCorner(c, xy);
            const float u = xy[0] > 0 ? 1.0f : 0.0f, v = xy[1] > 0 ? 1.0f : 0.0f;
            quad[c][0] = xy[0];
            quad[c][1] = xy[1];
            for (int t = 0; t < 3; ++t) {
                quad[c][2 + 2 * t] = u;
                quad[c][3 + 2 * t] = textures[t]->IsBottomUp() ? v : 1.0f - v;
            }
        }
        const float block[4] = {1, 0, 0, 1};
        NvWriteGpuBuffer(vertices, quad, sizeof(quad));
        NvWriteGpuBuffer(uniforms, block, sizeof(block));
        const SZebResourceBinding entries[4] = {
            SZebResourceBinding::InitBuffer(0, 3, uniforms),
            SZebResourceBinding::InitTexture(1, 3, textures[0], samplers[0]),
            SZebResourceBinding::InitTexture(2, 3, textures[1], samplers[1]),
            SZebResourceBinding::InitTexture(3, 3, textures[2], samplers[2])};
        EncodePass(g->output->GetTexture(), program, vertices, entries, 4);
        context->DownloadTextureImage(g->output->GetTexture(), pixel, 4, kWidth / 2, kHeight / 2, 1, 1, 0, 0);
    }
    for (CZebSampler* s : samplers)
        s->Release();
    vertices->Release();
    uniforms->Release();
    program->Release();
    CheckPixel(state, pixel);
}

} // namespace

BENCHMARK(BM_RenderLayerGlow)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_AlphaGlow)->Unit(benchmark::kMillisecond)->UseRealTime();

int main(int argc, char** argv)
{
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QGuiApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (!SetUp()) {
        std::fprintf(stderr, "glow_bench: no OpenGL context (run under xvfb-run)\n");
        return 1;
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    g->glow->CleanupRenderer();
    g->glow.Reset();
    g->input.Reset();
    g->output.Reset();
    for (auto& s : g->steps)
        s.Reset();
    g->manager->gpuAllocator->Shutdown();
    g->manager->Shutdown();
    g->context->DoneCurrent();
    return 0;
}
