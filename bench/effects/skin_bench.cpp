// The skin family at 1080p, each against the same passes issued directly through the render layer
// in the same process with the same programs:
// - "basic neat" (two full-size passes, 7 taps each) against BasicNeat1stPass / BasicNeat2ndPass
//   drawn with the same weight, step and quad buffers;
// - "neat" (a half-size copy, the detail layer, its softening and the overlay) with stand-in
//   sub-effects (the highpass copies in a mid-grey frame, the flat picture's detail layer; the
//   Gaussian copies its input; both are measured with their own benchmarks), against the common
//   copy pipeline for the first three passes and DrawIdentityTexture2DCommon.vert with
//   NeatOverlay.frag for the overlay.
// Every iteration reads one pixel back (which waits for the GPU); the last one is checked: a flat
// picture stays as it is. The ratios to watch are BM_RenderLayer… / BM_… (>= 0.9).
// Needs a GL context: run under xvfb-run with QT_QPA_PLATFORM=offscreen.

#include "bench/effects/effect_chain_bench_support.h"
#include "engine/effects/nv_basic_neat.h"
#include "engine/effects/nv_effect_settings.h"
#include "engine/effects/nv_gpu_frame_helpers.h"
#include "engine/effects/nv_gpu_image_effect_helpers.h"
#include "engine/effects/nv_neat.h"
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

// Times two effects and hand-issued versions of their passes over one flat, skin-coloured picture.
// SetUp builds one SBench, and every benchmark reaches its context, effects and frames through the
// global g, so it has to succeed before any of them runs. The effect side goes through RunEffect;
// the direct side builds its own programs and buffers and draws with EncodePass. Both sides write
// g->output, read its middle pixel with ReadPixel and hand the last value to CheckPixel. At the
// end main gives back the effects and frames before the allocator is shut down and the context let
// go.
constexpr int kWidth = 1920;
constexpr int kHeight = 1080;
const SNvRational kOne = {1, 1};
// Both the fill of the input and the expected result: CheckPixel compares the output with these
// same four values.
const uint8_t kSkin[4] = {217, 158, 128, 255};

// The highpass stand-in: the detail layer of a flat picture, a mid-grey frame, copied in.
class CGreyStep : public CNvBaseGPUVideoEffect
{
public:
    // The factory given to NvMakeVideoEffect creates the step without arguments, so the frame
    // reaches it through the class. The pointer owns nothing: SBench::grey holds the reference and
    // has to outlive the last render of "neat".
    static INvVideoFrame* grey;

protected:
    NvResult RenderEffect(INvVideoFrame**, uint32_t, INvVideoFrame* output, INvEffectSettings*,
                          INvEffectContext*, int32_t) override
    {
        // Inputs and settings are ignored, so the output is the same grey whatever picture "neat"
        // passes in.
        NvCopyGpuVideoFrame(grey, output, ResourceManager());
        return NV_NOERROR;
    }
};

INvVideoFrame* CGreyStep::grey = nullptr;

// The one instance is a static inside SetUp and is destroyed only after main returns. The effects
// and frames it holds therefore have to be reset by hand while the context is still current.
struct SBench
{
    CZebDevice* device = nullptr;
    CZebContext* context = nullptr;
    CNvComPtr<CFakeResourceManager> manager;
    CNvComPtr<INvVideoEffect> basicNeat, neat;
    // full takes the first pass of the direct "basic neat". The three halves take, in order, the
    // direct "neat" path's reduced picture, its detail layer and the softened detail.
    CNvComPtr<INvVideoFrame> input, grey, output, full, halves[3];
};

SBench* g = nullptr;

// Allocates through g, so g and the manager's allocator must be set first. The contents are
// undefined as far as callers are concerned: Filled uploads into the frame, the others are drawn
// over.
CNvComPtr<INvVideoFrame> GpuFrame(int w, int h)
{
    const SNvImagePosition pos = {w, h, 0, 0};
    CNvComPtr<INvVideoFrame> f;
    g->manager->gpuAllocator->AllocateVideoFrame(NV_PIXFMT_GPU_RGBA8, &pos, &kOne, &kOne, 0,
                                                 f.ReleaseAndGetAddressOf());
    return f;
}

CNvComPtr<INvVideoFrame> Filled(int w, int h, const uint8_t* colour)
{
    CNvComPtr<INvVideoFrame> f = GpuFrame(w, h);
    // Rows are packed without padding, which is why the upload below gives w * 4 as its pitch. The
    // cast makes the whole product size_t; at 1920 x 1080 it is 8,294,400 bytes.
    std::vector<uint8_t> pixels(size_t(w) * h * 4);
    for (size_t p = 0; p < pixels.size(); p += 4)
        std::memcpy(&pixels[p], colour, 4);
    g->context->UploadTextureImage(f->GetTexture(), pixels.data(), w * 4, 0, 0, w, h, 0, 0);
    return f;
}

bool SetUp()
{
    static SBench bench;
    // Set before anything else because GpuFrame and Filled, called further down, find the
    // allocator and the context through g.
    g = &bench;
    bench.device = CZebDevice::Create(ZEB_BACKEND_OPENGL);
    bench.context = vantrel::test::CreateRenderContext(bench.device);
    if (!bench.context || !bench.context->MakeCurrent())
        return false;
    bench.manager = CNvComPtr<CFakeResourceManager>::Adopt(new CFakeResourceManager(0));
    NvCreateGpuVideoFrameAllocator(512ull << 20, false, true,
                                   bench.manager->gpuAllocator.ReleaseAndGetAddressOf());
    NvCreateBasicNeatEffect("basic neat", bench.manager.Get(), 1, bench.basicNeat.ReleaseAndGetAddressOf());
    NvCreateNeatEffect("neat", bench.manager.Get(), 1, bench.neat.ReleaseAndGetAddressOf());
    if (!bench.basicNeat || !bench.neat)
        return false;
    // The detail layer of a flat picture is mid grey: the stand-in highpass copies a grey frame in.
    const uint8_t grey[4] = {128, 128, 128, 255};
    // 960 x 540, the size of the halves, so copying it into halves[1] involves no scaling.
    bench.grey = Filled(kWidth / 2, kHeight / 2, grey);
    CGreyStep::grey = bench.grey.Get();
    CNvComPtr<INvVideoEffect> step;
    NvMakeVideoEffect(
        new CBenchStepDesc("highpass", 200), []() -> CNvBaseVideoEffect* { return new CGreyStep(); },
        bench.manager.Get(), 1, step.ReleaseAndGetAddressOf());
    bench.neat->SetNamedObject("highpass", step.Get());
    NvMakeVideoEffect(
        new CBenchStepDesc("gaussian blur", 200),
        []() -> CNvBaseVideoEffect* { return new CBenchCopyStep(); }, bench.manager.Get(), 1,
        step.ReleaseAndGetAddressOf());
    bench.neat->SetNamedObject("gaussian blur", step.Get());
    bench.input = Filled(kWidth, kHeight, kSkin);
    bench.output = GpuFrame(kWidth, kHeight);
    bench.full = GpuFrame(kWidth, kHeight);
    for (auto& h : bench.halves)
        h = GpuFrame(kWidth / 2, kHeight / 2);
    return bench.input && bench.output && bench.full;
}

// Allows each channel, alpha included, to be off by 2 for rounding: red 217 passes from 215 to
// 219. The first channel outside that range marks the run as failed and ends the check.
void CheckPixel(benchmark::State& state, const uint8_t* pixel)
{
    for (int ch = 0; ch < 4; ++ch)
        if (std::abs(int(pixel[ch]) - int(kSkin[ch])) > 2) {
            state.SkipWithError("a flat picture changed");
            return;
        }
}

void EncodePass(CZebTexture* destination, CZebGraphicsPipelineState* pipeline, CZebBuffer* vertices,
                const SZebResourceBinding* entries, int count)
{
    EncodeFullFramePass(g->context, destination, pipeline, vertices, entries, count);
}

// Reads the single pixel at (960, 540), so the pitch is just its 4 bytes. The expected picture is
// flat, so the row order of the texture makes no difference to the value.
void ReadPixel(uint8_t* pixel)
{
    g->context->DownloadTextureImage(g->output->GetTexture(), pixel, 4, kWidth / 2, kHeight / 2, 1, 1, 0, 0);
}

// The timed loop shared by both effect benchmarks. The output frame is made once in SetUp and
// drawn over in each iteration, so allocating it is not part of the figure.
void RunEffect(benchmark::State& state, INvVideoEffect* effect, INvEffectSettings* s)
{
    INvVideoFrame* inputs[1] = {g->input.Get()};
    // Starts at zero, which CheckPixel rejects (0 against 217), so a pixel that was never read
    // cannot pass as a good result.
    uint8_t pixel[4] = {};
    for (auto _ : state) {
        if (NV_FAILED(effect->Render(inputs, 1, g->output.Get(), s, nullptr, 0))) {
            state.SkipWithError("render failed");
            // Leaves before CheckPixel, so the reported error remains the render failure and not a
            // complaint about a stale pixel.
            return;
        }
        ReadPixel(pixel);
    }
    CheckPixel(state, pixel);
}

void BM_BasicNeat(benchmark::State& state)
{
    // No parameter is changed, so the effect runs with the settings it creates by default.
    CNvComPtr<INvEffectSettings> s;
    g->basicNeat->CreateEffectSettings(s.ReleaseAndGetAddressOf());
    RunEffect(state, g->basicNeat.Get(), s.Get());
}

void BM_RenderLayerBasicNeat(benchmark::State& state)
{
    CZebContext* context = g->context;
    // The count is the number of float pairs per vertex: 2 for a position and one texture
    // coordinate, 3 when the second pass needs a coordinate for each of its two textures.
    auto build = [context](const char* name, int attributes) {
        const QString base = QStringLiteral(":/shaders/") + QString::fromLatin1(name);
        return NvCreateQuadProgram(context, false, base + ".vert.kvc", base + ".frag.kvc", attributes,
                                   "basic neat shaders missing", "bench");
    };
    CZebGraphicsPipelineState* first = build("BasicNeat1stPass", 2);
    CZebGraphicsPipelineState* second = build("BasicNeat2ndPass", 3);
    float w[7];
    CNvBasicNeatEffect::Weights(false, w);
    // Each weight sits in the first float of a 16-byte slot, the array stride of a std140 uniform
    // block. Weight 1 lands at index 4 and weight 6 at index 24, which gives 28 floats or the 112
    // bytes of the buffer below.
    float weightBlock[28] = {};
    for (int i = 0; i < 7; ++i)
        weightBlock[4 * i] = w[i];
    CZebBuffer* weights = context->CreateBuffer(ZEB_BUFFER_USAGE_UNIFORM, ZEB_BUFFER_UPDATE_DYNAMIC, 112);
    CZebBuffer* firstUniforms =
        context->CreateBuffer(ZEB_BUFFER_USAGE_UNIFORM, ZEB_BUFFER_UPDATE_DYNAMIC, 16);
    CZebBuffer* secondUniforms =
        context->CreateBuffer(ZEB_BUFFER_USAGE_UNIFORM, ZEB_BUFFER_UPDATE_DYNAMIC, 16);
    // 96 bytes are 4 corners of 6 floats each, the size of the vertices array written in the loop.
    CZebBuffer* quad = context->CreateBuffer(ZEB_BUFFER_USAGE_VERTEX, ZEB_BUFFER_UPDATE_DYNAMIC, 96);
    SZebSamplerDesc linear;
    linear.minFilter = linear.magFilter = 2;
    CZebSampler* samplers[2] = {context->GetCachedSampler(0, linear), context->GetCachedSampler(1, linear)};
    if (!first || !second) {
        state.SkipWithError("programs missing");
        return;
    }
    // The weights are the same for every iteration, so they are written once, outside the timed
    // loop.
    NvWriteGpuBuffer(weights, weightBlock, sizeof(weightBlock));
    const SNvCopyTexture2DPipeline& copy = g->manager->GetCommonPipelines()->GetCopyTexture2D(0);
    uint8_t pixel[4] = {};
    for (auto _ : state) {
        float steps[2][2];
        // Worked out inside the loop, so its cost counts in the figure. The first pair of steps
        // feeds the first pass, the second pair the second.
        CNvBasicNeatEffect::SampleSteps(kWidth, kHeight, steps[0], steps[1]);
        const float firstBlock[4] = {steps[0][0], steps[0][1], 4.0f, 0.0f};
        const float secondBlock[4] = {steps[1][0], steps[1][1], 4.0f, 0.8f};
        NvWriteGpuBuffer(firstUniforms, firstBlock, sizeof(firstBlock));
        NvWriteGpuBuffer(secondUniforms, secondBlock, sizeof(secondBlock));
        const SZebResourceBinding firstEntries[3] = {
            SZebResourceBinding::InitBuffer(0, 3, weights),
            SZebResourceBinding::InitBuffer(1, 3, firstUniforms),
            SZebResourceBinding::InitTexture(2, 3, g->input->GetTexture(), samplers[0])};
        // Has to be encoded before the second pass, which samples full. The quad is one of the
        // common copy pipeline's, picked for the input texture.
        EncodePass(g->full->GetTexture(), first,
                   copy.quads[CNvCommonPipelines::QuadFor(g->input->GetTexture(), false, false)],
                   firstEntries, 3);
        // The quad is built after the first pass, so the row order read for full is the one it has
        // once drawn.
        CZebTexture* textures[2] = {g->input->GetTexture(), g->full->GetTexture()};
        float vertices[4][6];
        for (int c = 0; c < 4; ++c) {
            float xy[2];
            context->GetQuadCorner(c, xy);
            // Turns a corner's sign into a coordinate: x = -1 gives u = 0 and x = 1 gives u = 1,
            // and y gives v in the same way.
            const float u = xy[0] > 0 ? 1.0f : 0.0f, v = xy[1] > 0 ? 1.0f : 0.0f;
            vertices[c][0] = xy[0];
            vertices[c][1] = xy[1];
            for (int t = 0; t < 2; ++t) {
                vertices[c][2 + 2 * t] = u;
                // Each texture gets its own v, so the two pictures line up even if they are stored
                // in opposite row orders. At an upper corner (v = 1) a bottom-up texture is
                // sampled at 1 and a top-down one at 0.
                vertices[c][3 + 2 * t] = textures[t]->IsBottomUp() ? v : 1.0f - v;
            }
        }
        NvWriteGpuBuffer(quad, vertices, sizeof(vertices));
        const SZebResourceBinding secondEntries[4] = {
            SZebResourceBinding::InitBuffer(0, 3, weights),
            SZebResourceBinding::InitBuffer(1, 3, secondUniforms),
            SZebResourceBinding::InitTexture(2, 3, textures[0], samplers[0]),
            SZebResourceBinding::InitTexture(3, 3, textures[1], samplers[1])};
        EncodePass(g->output->GetTexture(), second, quad, secondEntries, 4);
        ReadPixel(pixel);
    }
    for (CZebSampler* s : samplers)
        s->Release();
    for (CZebBuffer* b : {weights, firstUniforms, secondUniforms, quad})
        b->Release();
    first->Release();
    second->Release();
    CheckPixel(state, pixel);
}

void BM_Neat(benchmark::State& state)
{
    CNvComPtr<INvEffectSettings> s;
    g->neat->CreateEffectSettings(s.ReleaseAndGetAddressOf());
    RunEffect(state, g->neat.Get(), s.Get());
}

// The same four passes: the half-size copy, the grey detail copied in, its softening copy, then the
// overlay with a program built from the same shader containers.
void BM_RenderLayerNeat(benchmark::State& state)
{
    CZebContext* context = g->context;
    const SNvCopyTexture2DPipeline& copy = g->manager->GetCommonPipelines()->GetCopyTexture2D(0);
    CZebGraphicsPipelineState* overlay = NvCreateQuadProgram(
        context, false, QStringLiteral(":/shaders/DrawIdentityTexture2DCommon.vert.kvc"),
        QStringLiteral(":/shaders/NeatOverlay.frag.kvc"), 2, "neat shaders missing", "bench");
    // 64 bytes hold the 16 floats of block, written in each iteration.
    CZebBuffer* uniforms = context->CreateBuffer(ZEB_BUFFER_USAGE_UNIFORM, ZEB_BUFFER_UPDATE_DYNAMIC, 64);
    const SZebSamplerDesc nearest;
    SZebSamplerDesc linear;
    linear.minFilter = linear.magFilter = 2;
    CZebSampler* samplers[2] = {context->GetCachedSampler(0, nearest), context->GetCachedSampler(0, linear)};
    if (!overlay || !copy.pipeline) {
        state.SkipWithError("programs missing");
        return;
    }
    uint8_t pixel[4] = {};
    // The quad follows the row order of the source, and the target decides the scale: the input
    // shrinks from 1920 x 1080 to 960 x 540, while the other two copies keep their size.
    auto copyPass = [&](INvVideoFrame* from, INvVideoFrame* to, CZebSampler* sampler) {
        const SZebResourceBinding entries[1] = {
            SZebResourceBinding::InitTexture(0, 3, from->GetTexture(), sampler)};
        EncodePass(to->GetTexture(), copy.pipeline,
                   copy.quads[CNvCommonPipelines::QuadFor(from->GetTexture(), false, false)], entries, 1);
    };
    for (auto _ : state) {
        // Nothing samples halves[0] afterwards, because the detail comes from the grey frame. The
        // pass still belongs here: without it the direct side would draw one pass fewer than the
        // four it stands for.
        copyPass(g->input.Get(), g->halves[0].Get(), samplers[1]);
        copyPass(g->grey.Get(), g->halves[1].Get(), samplers[1]);
        copyPass(g->halves[1].Get(), g->halves[2].Get(), samplers[1]);
        CZebTexture* detail = g->halves[2]->GetTexture();
        const bool same = g->input->GetTexture()->IsBottomUp() == detail->IsBottomUp();
        // The first twelve floats are three padded columns of a 3x3 matrix acting on the texture
        // coordinate. With equal row orders v stays as it is; otherwise it becomes 1 - v, so 0.25
        // turns into 0.75. This is needed because the quad below carries one coordinate pair,
        // chosen for the detail texture, while two textures are sampled.
        const float block[16] = {1, 0,    0, 0, 0, same ? 1.0f : -1.0f, 0, 0, 0, same ? 0.0f : 1.0f, 1,
                                 0, 0.8f, 0, 0, 0};
        NvWriteGpuBuffer(uniforms, block, sizeof(block));
        // The input is drawn at its own size and uses the default sampler; the detail is enlarged
        // from half size and uses the linear one.
        const SZebResourceBinding entries[3] = {
            SZebResourceBinding::InitBuffer(0, 3, uniforms),
            SZebResourceBinding::InitTexture(1, 3, g->input->GetTexture(), samplers[0]),
            SZebResourceBinding::InitTexture(2, 3, detail, samplers[1])};
        EncodePass(g->output->GetTexture(), overlay,
                   copy.quads[CNvCommonPipelines::QuadFor(detail, false, false)], entries, 3);
        ReadPixel(pixel);
    }
    for (CZebSampler* s : samplers)
        s->Release();
    uniforms->Release();
    overlay->Release();
    CheckPixel(state, pixel);
}

} // namespace

// Wall-clock time is used because the wait for the GPU in ReadPixel would hardly show in CPU time.
BENCHMARK(BM_RenderLayerBasicNeat)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_BasicNeat)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_RenderLayerNeat)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Neat)->Unit(benchmark::kMillisecond)->UseRealTime();

int main(int argc, char** argv)
{
    // Qt requires this attribute to be set before the application object is constructed.
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QGuiApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (!SetUp()) {
        std::fprintf(stderr, "skin_bench: no OpenGL context (run under xvfb-run)\n");
        return 1;
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    // The effects let go of their GPU resources here, while the context is still current.
    g->basicNeat->CleanupRenderer();
    g->neat->CleanupRenderer();
    g->basicNeat.Reset();
    g->neat.Reset();
    // Lists every frame in SBench. A frame added there has to be added here too, or it would be
    // released after its allocator was shut down.
    for (auto* f : {&g->input, &g->grey, &g->output, &g->full, &g->halves[0], &g->halves[1], &g->halves[2]})
        f->Reset();
    g->manager->gpuAllocator->Shutdown();
    g->manager->Shutdown();
    g->context->DoneCurrent();
    return 0;
}
