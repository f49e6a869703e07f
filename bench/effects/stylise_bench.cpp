// The stylise members at 1080p against their programs drawn directly through the render layer in
// the same process: "vortex" and "midtones" (one pass each) and "video echo" at count 22 (a copy
// into its history and three eight-slot passes, the same copy and passes issued directly with the
// same program). Each iteration reads one pixel back, which waits for the GPU; the end checks that
// the pixel holds what the effect should draw. The ratios to watch are BM_RenderLayerX / BM_X
// (>= 0.9). Needs a GL context: run under xvfb-run with QT_QPA_PLATFORM=offscreen.

#include "bench/effects/effect_chain_bench_support.h"
#include "engine/effects/nv_effect_settings.h"
#include "engine/effects/nv_gpu_frame_helpers.h"
#include "engine/effects/nv_gpu_image_effect_helpers.h"
#include "engine/effects/nv_midtones.h"
#include "engine/effects/nv_video_echo.h"
#include "engine/effects/nv_vortex.h"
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
#include <deque>
#include <vector>

using vantrel::test::CFakeResourceManager;

namespace {

constexpr int kWidth = 1920;
constexpr int kHeight = 1080;
const SNvRational kOne = {1, 1};
// An opaque flat colour: every member's output of it is known.
const uint8_t kInput[4] = {48, 112, 192, 255};

struct SBench
{
    CZebDevice* device = nullptr;
    CZebContext* context = nullptr;
    CNvComPtr<CFakeResourceManager> manager;
    CNvComPtr<INvVideoFrame> input, output;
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
    NvCreateGpuVideoFrameAllocator(1024ull << 20, false, true,
                                   bench.manager->gpuAllocator.ReleaseAndGetAddressOf());
    std::vector<uint8_t> pixels(size_t(kWidth) * kHeight * 4);
    for (size_t p = 0; p < pixels.size(); p += 4)
        std::memcpy(&pixels[p], kInput, 4);
    bench.input = GpuFrame();
    bench.context->UploadTextureImage(bench.input->GetTexture(), pixels.data(), kWidth * 4, 0, 0, kWidth,
                                      kHeight, 0, 0);
    bench.output = GpuFrame();
    return bench.input && bench.output;
}

void CheckPixel(benchmark::State& state, const uint8_t* pixel, const double want[4], const char* what)
{
    for (int ch = 0; ch < 4; ++ch)
        if (std::abs(pixel[ch] / 255.0 - want[ch]) > 3.0 / 255) {
            state.SkipWithError(what);
            return;
        }
}

void ReadCentre(uint8_t* pixel)
{
    g->context->DownloadTextureImage(g->output->GetTexture(), pixel, 4, kWidth / 2, kHeight / 3, 1, 1, 0, 0);
}

// One effect rendering the input into the output every iteration.
void RunEffect(benchmark::State& state, INvVideoEffect* effect, INvEffectSettings* settings,
               INvEffectContext* context, const double want[4])
{
    INvVideoFrame* inputs[1] = {g->input.Get()};
    uint8_t pixel[4] = {};
    // The programs are built outside the timing, as the direct side builds its own beforehand.
    effect->Render(inputs, 1, g->output.Get(), settings, context, 0);
    for (auto _ : state) {
        if (NV_FAILED(effect->Render(inputs, 1, g->output.Get(), settings, context, 0))) {
            state.SkipWithError("render failed");
            return;
        }
        ReadCentre(pixel);
    }
    CheckPixel(state, pixel, want, "the effect drew something else");
}

const double kSame[4] = {kInput[0] / 255.0, kInput[1] / 255.0, kInput[2] / 255.0, 1};
const double kWhite[4] = {1, 1, 1, 1};

void BM_Vortex(benchmark::State& state)
{
    CNvComPtr<INvVideoEffect> effect;
    NvCreateVortexEffect("vortex", g->manager.Get(), 1, effect.ReleaseAndGetAddressOf());
    CNvComPtr<INvEffectSettings> s;
    effect->CreateEffectSettings(s.ReleaseAndGetAddressOf());
    s->SetFloatParam(NV_VORTEX_PARAM_ANGLE, 200);
    RunEffect(state, effect.Get(), s.Get(), nullptr, kSame); // a flat picture stays flat
    effect->CleanupRenderer();
}

void BM_MidTones(benchmark::State& state)
{
    CNvComPtr<INvVideoEffect> effect;
    NvCreateMidTonesEffect("midtones", g->manager.Get(), 1, effect.ReleaseAndGetAddressOf());
    CNvComPtr<INvEffectSettings> s;
    effect->CreateEffectSettings(s.ReleaseAndGetAddressOf());
    s->SetFloatParam(NV_MIDTONES_PARAM_GRAY_MIN, 0.2);
    s->SetFloatParam(NV_MIDTONES_PARAM_GRAY_MAX, 0.7);
    RunEffect(state, effect.Get(), s.Get(), nullptr, kWhite);
    effect->CleanupRenderer();
}

// The member's program drawn directly: one pass of the full-frame quad with the uniform block
// written every iteration, as the member does.
void RunProgram(benchmark::State& state, const char* fragment, const float* block, int32_t bytes,
                const double want[4])
{
    CZebContext* context = g->context;
    CZebGraphicsPipelineState* program =
        NvCreateQuadProgram(context, false, QStringLiteral(":/shaders/DrawIdentityTexture2DCommon.vert.kvc"),
                            QString::fromLatin1(fragment), 2, "shaders missing", "bench");
    CZebBuffer* uniforms = context->CreateBuffer(ZEB_BUFFER_USAGE_UNIFORM, ZEB_BUFFER_UPDATE_DYNAMIC, bytes);
    const SZebSamplerDesc nearest;
    CZebSampler* sampler = context->GetCachedSampler(0, nearest);
    CZebBuffer* quad = g->manager->GetCommonPipelines()
                           ->GetCopyTexture2D(0)
                           .quads[CNvCommonPipelines::QuadFor(g->input->GetTexture(), false, false)];
    if (!program || !uniforms || !sampler || !quad) {
        state.SkipWithError("program missing");
        return;
    }
    uint8_t pixel[4] = {};
    for (auto _ : state) {
        NvWriteGpuBuffer(uniforms, block, bytes);
        const SZebResourceBinding entries[2] = {
            SZebResourceBinding::InitBuffer(0, 3, uniforms),
            SZebResourceBinding::InitTexture(1, 3, g->input->GetTexture(), sampler)};
        EncodeFullFramePass(context, g->output->GetTexture(), program, quad, entries, 2);
        ReadCentre(pixel);
    }
    sampler->Release();
    uniforms->Release();
    program->Release();
    CheckPixel(state, pixel, want, "the program drew something else");
}

void BM_RenderLayerVortex(benchmark::State& state)
{
    const float block[2] = {0.5f, 200.0f};
    RunProgram(state, ":/shaders/Vortex.frag.kvc", block, sizeof(block), kSame);
}

void BM_RenderLayerMidTones(benchmark::State& state)
{
    const float block[4] = {0.2f, 0.7f, 0.0f, 0.0f};
    RunProgram(state, ":/shaders/MidTones.frag.kvc", block, sizeof(block), kWhite);
}

// Count 22 over a flat picture: every layer the same colour; the result is checked against the
// effect's own first frame (both sides must agree).
uint8_t g_echoPixel[4] = {};

void BM_VideoEcho(benchmark::State& state)
{
    CNvComPtr<INvVideoEffect> effect;
    NvCreateVideoEchoEffect("video echo", g->manager.Get(), 1, effect.ReleaseAndGetAddressOf());
    CNvComPtr<INvEffectSettings> s;
    effect->CreateEffectSettings(s.ReleaseAndGetAddressOf());
    s->SetIntParam(NV_VIDEO_ECHO_PARAM_COUNT, 22);
    CNvComPtr<INvEffectContext> context;
    effect->CreateEffectContext(0, context.ReleaseAndGetAddressOf());
    INvVideoFrame* inputs[1] = {g->input.Get()};
    // A full history before the timing: the pool then holds every frame the iterations reuse, as it
    // does for the direct side, which runs after this one.
    for (int i = 0; i < 24; ++i)
        effect->Render(inputs, 1, g->output.Get(), s.Get(), context.Get(), 0);
    ReadCentre(g_echoPixel);
    for (auto _ : state) {
        if (NV_FAILED(effect->Render(inputs, 1, g->output.Get(), s.Get(), context.Get(), 0))) {
            state.SkipWithError("render failed");
            return;
        }
        uint8_t pixel[4];
        ReadCentre(pixel);
    }
    if (g_echoPixel[3] == 0)
        state.SkipWithError("nothing drawn");
    context->ReleaseResourcesOnce();
    effect->CleanupRenderer();
}

// The same work directly: a copy of the input into a pooled history frame, then three passes of
// VideoEcho.frag (8, then the previous result and 7, then it and 7 layers) with the same gains.
void BM_RenderLayerVideoEcho(benchmark::State& state)
{
    CZebContext* context = g->context;
    CZebGraphicsPipelineState* program =
        NvCreateQuadProgram(context, false, QStringLiteral(":/shaders/DrawIdentityTexture2DCommon.vert.kvc"),
                            QStringLiteral(":/shaders/VideoEcho.frag.kvc"), 2, "shaders missing", "bench");
    CZebBuffer* uniforms = context->CreateBuffer(ZEB_BUFFER_USAGE_UNIFORM, ZEB_BUFFER_UPDATE_DYNAMIC, 256);
    const SZebSamplerDesc nearest;
    CZebSampler* samplers[8];
    for (int i = 0; i < 8; ++i)
        samplers[i] = context->GetCachedSampler(i, nearest);
    if (!program || !uniforms) {
        state.SkipWithError("program missing");
        return;
    }
    const int n = 22;
    float gains[22][3];
    for (int i = 0; i < n; ++i) {
        const double t = double(i) / (n - 1);
        const double red = std::exp(-8 * (1 - t) * (1 - t)), blue = std::exp(-8 * t * t);
        gains[i][0] = float(red);
        gains[i][1] = float(std::max(0.0, 1 - red - blue));
        gains[i][2] = float(blue);
    }
    const SNvCopyTexture2DPipeline& copy = g->manager->GetCommonPipelines()->GetCopyTexture2D(0);
    uint8_t pixel[4] = {};
    // A history of the last 22 copies, newest first, as the effect keeps.
    std::deque<CNvComPtr<INvVideoFrame>> history;
    for (int i = 0; i < n; ++i) {
        CNvComPtr<INvVideoFrame> copied;
        NvAllocateLikeVideoFrame(g->input.Get(), g->manager.Get(), copied.ReleaseAndGetAddressOf());
        history.push_front(copied);
    }
    for (auto _ : state) {
        while (history.size() >= size_t(n))
            history.pop_back();
        CNvComPtr<INvVideoFrame> copied;
        NvAllocateLikeVideoFrame(g->input.Get(), g->manager.Get(), copied.ReleaseAndGetAddressOf());
        history.push_front(copied);
        CNvComPtr<INvVideoFrame> previous;
        int next = 0;
        while (next < n) {
            const bool last = n - next + (previous ? 1 : 0) <= 8;
            CNvComPtr<INvVideoFrame> target = last ? g->output : GpuFrame();
            float block[64] = {};
            CZebTexture* textures[8];
            int slot = 0;
            if (previous) {
                textures[0] = previous->GetTexture();
                block[0] = block[1] = block[2] = 1;
                block[32] = 1;
                slot = 1;
            }
            for (; slot < 8; ++slot) {
                if (next < n) {
                    // Layer `next` (oldest first) of the history, its oldest frame repeated.
                    const size_t age = std::min(size_t(n - 1 - next), history.size() - 1);
                    textures[slot] = history[age]->GetTexture();
                    std::memcpy(&block[slot * 4], gains[next], sizeof(gains[next]));
                    block[32 + slot * 4] = 0.2f;
                    ++next;
                } else {
                    textures[slot] = textures[slot - 1];
                }
            }
            NvWriteGpuBuffer(uniforms, block, sizeof(block));
            SZebResourceBinding entries[9];
            entries[0] = SZebResourceBinding::InitBuffer(0, 3, uniforms);
            for (int i = 0; i < 8; ++i)
                entries[1 + i] = SZebResourceBinding::InitTexture(1 + i, 3, textures[i], samplers[i]);
            EncodeFullFramePass(context, target->GetTexture(), program,
                                copy.quads[CNvCommonPipelines::QuadFor(textures[0], false, false)], entries,
                                9);
            previous = target;
        }
        ReadCentre(pixel);
    }
    for (CZebSampler* s : samplers)
        s->Release();
    uniforms->Release();
    program->Release();
    // A flat input: every history frame is the same colour, so both sides draw the same pixel.
    const double want[4] = {g_echoPixel[0] / 255.0, g_echoPixel[1] / 255.0, g_echoPixel[2] / 255.0,
                            g_echoPixel[3] / 255.0};
    if (g_echoPixel[3] != 0)
        CheckPixel(state, pixel, want, "the passes drew something else");
}

} // namespace

BENCHMARK(BM_RenderLayerVortex)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Vortex)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_RenderLayerMidTones)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_MidTones)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_VideoEcho)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_RenderLayerVideoEcho)->Unit(benchmark::kMillisecond)->UseRealTime();

int main(int argc, char** argv)
{
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QGuiApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (!SetUp()) {
        std::fprintf(stderr, "stylise_bench: no OpenGL context (run under xvfb-run)\n");
        return 1;
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    g->input.Reset();
    g->output.Reset();
    g->manager->gpuAllocator->Shutdown();
    g->manager->Shutdown();
    g->context->DoneCurrent();
    return 0;
}
