// The structure family at 1080p: "tangent field" (its half-float tensor path: structure tensor,
// two box passes) and "xy derivative" rendering an RGBA8 picture with a vertical edge into RGBA8,
// each against the same passes issued directly through the render layer with the same programs
// and the same intermediate textures, in the same process. Every iteration reads one pixel back
// (which waits for the GPU); each benchmark checks at the end that the pixel on the edge holds
// the expected value. Needs a GL context: run under xvfb-run with QT_QPA_PLATFORM=offscreen.

#include "engine/effects/nv_gpu_image_effect_helpers.h"
#include "engine/effects/nv_tangent_field.h"
#include "engine/effects/nv_xy_derivative.h"
#include "engine/render/abstraction/nv_common_pipelines.h"
#include "engine/render/abstraction/nv_gpu_video_frame.h"
#include "engine/render/abstraction/zeb_context.h"
#include "engine/render/abstraction/zeb_device.h"
#include "tests/engine/effects/test_video_effect_support.h"
#include "tests/engine/render/render_test_support.h"

#include <benchmark/benchmark.h>

#include <QGuiApplication>
#include <QString>

#include <cstdio>
#include <cstdlib>
#include <vector>

using vantrel::test::CFakeResourceManager;

namespace {

// Times two gradient-based effects against the same shader passes drawn by hand, on a picture with
// a single vertical edge. SetUp makes the context, the effects, the input picture and one output
// frame, all reached through g. The effect benchmarks call Render; the direct ones compile
// programs with Program and draw each step with Pass. Both kinds end an iteration with ReadEdge,
// and Check holds them to the same expected pixel. Effects and frames have to be released before
// main shuts down the allocator and deletes the context.
constexpr int kWidth = 1920;
constexpr int kHeight = 1080;
const SNvRational kOne = {1, 1};

// Shared by all the benchmarks. The context is a raw pointer that main deletes; the effects and
// frames are counted references that main resets before that.
struct SBench
{
    CZebDevice* device = nullptr;
    CZebContext* context = nullptr;
    CNvComPtr<CFakeResourceManager> manager;
    CNvComPtr<INvVideoEffect> tangentField, xyDerivative;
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
    // Static, so the object outlives SetUp and g stays valid for the benchmarks and for the
    // clean-up in main.
    static SBench bench;
    g = &bench;
    bench.device = CZebDevice::Create(ZEB_BACKEND_OPENGL);
    bench.context = vantrel::test::CreateRenderContext(bench.device);
    if (!bench.context || !bench.context->MakeCurrent())
        return false;
    bench.manager = CNvComPtr<CFakeResourceManager>::Adopt(new CFakeResourceManager(0));
    NvCreateGpuVideoFrameAllocator(256ull << 20, false, true,
                                   bench.manager->gpuAllocator.ReleaseAndGetAddressOf());
    NvCreateTangentField("tangent field", bench.manager.Get(), 1,
                         bench.tangentField.ReleaseAndGetAddressOf());
    NvCreateXYDerivative("xy derivative", bench.manager.Get(), 1,
                         bench.xyDerivative.ReleaseAndGetAddressOf());
    // Dark on the left half, light on the right: a vertical edge down the middle.
    std::vector<uint8_t> pixels(size_t(kWidth) * kHeight * 4);
    for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x) {
            uint8_t* p = &pixels[(size_t(y) * kWidth + size_t(x)) * 4];
            // Columns 0 to 959 get 40 and columns 960 to 1919 get 200. All rows are alike, so the
            // picture changes only from left to right.
            const uint8_t v = x < kWidth / 2 ? 40 : 200;
            p[0] = p[1] = p[2] = v;
            p[3] = 255;
        }
    bench.input = GpuFrame();
    bench.output = GpuFrame();
    // The order matters: the frames are tested before the upload uses the input's texture. A
    // failed upload makes SetUp fail too.
    return bench.tangentField && bench.xyDerivative && bench.input && bench.output &&
           bench.context->UploadTextureImage(bench.input->GetTexture(), pixels.data(), kWidth * 4, 0, 0,
                                             kWidth, kHeight, 0, 0);
}

// The pixel just right of the edge, half-way down.
void ReadEdge(uint8_t* pixel)
{
    // Column 960 is the first light one, with 40 on its left and 200 on its right, so the
    // horizontal gradient is not zero there. The rows are identical, so the row order of the
    // output does not affect which value is read.
    g->context->DownloadTextureImage(g->output->GetTexture(), pixel, 4, kWidth / 2, kHeight / 2, 1, 1, 0, 0);
}

// A difference of up to 2 per channel is accepted, so an expected 128 passes from 126 to 130.
void Check(benchmark::State& state, const uint8_t* pixel, const int want[4])
{
    for (int ch = 0; ch < 4; ++ch)
        if (std::abs(int(pixel[ch]) - want[ch]) > 2) {
            state.SkipWithError("the result is wrong");
            return;
        }
}

// Direct passes: a program of the effect's shaders, drawn with a full-frame quad.
struct SDirect
{
    // Both pointers are owned and released by the destructor, and either may stay null. An SDirect
    // must not be copied, as both copies would release the same objects.
    CZebGraphicsPipelineState* program = nullptr;
    CZebBuffer* uniforms = nullptr;
    ~SDirect()
    {
        if (program)
            program->Release();
        if (uniforms)
            uniforms->Release();
    }
};

// Builds resource paths such as ":/shaders/TangentField.vert.kvc" from bare names. Pass true for
// half when the program draws into an RGBA16F texture and false for the RGBA8 output; the result
// may be null, which callers test before drawing.
CZebGraphicsPipelineState* Program(const char* vertex, const char* fragment, bool half)
{
    return NvCreateQuadProgram(g->context, half, QStringLiteral(":/shaders/") + vertex + ".vert.kvc",
                               QStringLiteral(":/shaders/") + fragment + ".frag.kvc", 2, "bench", "bench");
}

// Draws one full-frame pass and returns false if the uniforms can't be mapped or the pass can't be
// encoded. The step x, y is in texture coordinates, so 1 / kWidth is one pixel across.
bool Pass(CZebTexture* source, CZebTexture* target, CZebGraphicsPipelineState* program, CZebBuffer* uniforms,
          float x, float y, CZebSampler* sampler, CZebBuffer* quad)
{
    const float step[4] = {x, y, 0, 0};
    void* mapped = g->context->MapBufferRange(uniforms, 0, sizeof(step));
    if (!mapped)
        return false;
    // The step is written anew for every pass, because the tangent field's three passes share one
    // uniform buffer with different steps.
    std::memcpy(mapped, step, sizeof(step));
    g->context->UnmapBufferRange(mapped);
    const SZebResourceBinding entries[2] = {SZebResourceBinding::InitBuffer(0, 3, uniforms),
                                            SZebResourceBinding::InitTexture(1, 3, source, sampler)};
    SNvGpuPassDesc pass;
    pass.target = target;
    pass.pipeline = program;
    pass.vertices = quad;
    // Points at the local array above, so the bindings are valid only until this function returns.
    pass.bindings = entries;
    pass.bindingCount = 2;
    return NV_SUCCEEDED(NvEncodeGpuPass(pass));
}

void BM_TangentFieldEffect(benchmark::State& state)
{
    INvVideoFrame* inputs[1] = {g->input.Get()};
    uint8_t pixel[4] = {};
    for (auto _ : state) {
        // The settings argument is null: this effect is measured without a settings object.
        if (NV_FAILED(g->tangentField->Render(inputs, 1, g->output.Get(), nullptr, nullptr, 0))) {
            state.SkipWithError("render failed");
            return;
        }
        ReadEdge(pixel);
    }
    const int want[4] = {128, 0, 0, 255};
    Check(state, pixel, want);
}

void BM_TangentFieldDirect(benchmark::State& state)
{
    CZebContext* c = g->context;
    // Only the program member is used in these three; their uniforms stay null because one buffer,
    // released by hand below, serves all the passes.
    SDirect tensor, first, second;
    tensor.program = Program("TangentField", "StructureTensor", true);
    first.program = Program("DrawIdentityTexture2DCommon", "TangentFieldFirstPass", true);
    second.program = Program("DrawIdentityTexture2DCommon", "TangentFieldSecondPass", false);
    CZebBuffer* uniforms = c->CreateBuffer(ZEB_BUFFER_USAGE_UNIFORM, ZEB_BUFFER_UPDATE_DYNAMIC, 16);
    // Two intermediate textures are needed because a pass can't sample the texture it draws into.
    // The chain runs from the input to t1, from t1 to t2 and from t2 to the output.
    CZebTexture* t1 =
        c->CreateTexture(ZEB_FORMAT_RGBA16F, SZebSize{kWidth, kHeight}, 1, ZEB_TEXTURE_USAGE_RENDER_TARGET);
    CZebTexture* t2 =
        c->CreateTexture(ZEB_FORMAT_RGBA16F, SZebSize{kWidth, kHeight}, 1, ZEB_TEXTURE_USAGE_RENDER_TARGET);
    CZebSampler* sampler = c->GetCachedSampler(0, SZebSamplerDesc());
    CNvCommonPipelines* pipelines = g->manager->GetCommonPipelines();
    CZebTexture* in = g->input->GetTexture();
    // The quads for the two passes into half-float textures come from pipeline set 2, the quad for
    // the pass into the output from set 0.
    CZebBuffer* inQuad =
        pipelines->GetDrawIdentityTexture2D(2).quads[CNvCommonPipelines::QuadFor(in, false, false)];
    CZebBuffer* midQuad =
        pipelines->GetDrawIdentityTexture2D(2).quads[CNvCommonPipelines::QuadFor(t1, false, false)];
    CZebBuffer* outQuad =
        pipelines->GetDrawIdentityTexture2D(0).quads[CNvCommonPipelines::QuadFor(t2, false, false)];
    uint8_t pixel[4] = {};
    // Collects every creation result. If one is missing, the first iteration draws nothing and
    // reports the error.
    bool ok = tensor.program && first.program && second.program && uniforms && t1 && t2 && sampler;
    for (auto _ : state) {
        // The sign makes the vertical step point up the picture in either storage order: v grows
        // upwards in a bottom-up texture and downwards in a top-down one.
        ok = ok && Pass(in, t1, tensor.program, uniforms, 1.0f / kWidth,
                        (in->IsBottomUp() ? 1.0f : -1.0f) / kHeight, sampler, inQuad);
        // The box filter is split by axis: this pass steps only sideways and the next one only
        // vertically. Each && skips the remaining passes once one has failed.
        ok = ok && Pass(t1, t2, first.program, uniforms, 1.0f / kWidth, 0, sampler, midQuad);
        ok = ok &&
             Pass(t2, g->output->GetTexture(), second.program, uniforms, 0, 1.0f / kHeight, sampler, outQuad);
        if (!ok) {
            state.SkipWithError("a pass failed");
            // Breaks instead of returning, so the releases after the loop still run.
            break;
        }
        ReadEdge(pixel);
    }
    // The casts to the common base let one loop release different kinds of resource. Null entries
    // are skipped, since a failed creation also leads here; the programs are released by their
    // SDirect destructors.
    for (CZebResource* r : {static_cast<CZebResource*>(uniforms), static_cast<CZebResource*>(t1),
                            static_cast<CZebResource*>(t2), static_cast<CZebResource*>(sampler)})
        if (r)
            r->Release();
    const int want[4] = {128, 0, 0, 255};
    // After a failure the pixel holds no result of a complete run, and the error has already been
    // reported.
    if (ok)
        Check(state, pixel, want);
}

void BM_XYDerivativeEffect(benchmark::State& state)
{
    INvVideoFrame* inputs[1] = {g->input.Get()};
    uint8_t pixel[4] = {};
    for (auto _ : state) {
        if (NV_FAILED(g->xyDerivative->Render(inputs, 1, g->output.Get(), nullptr, nullptr, 0))) {
            state.SkipWithError("render failed");
            return;
        }
        ReadEdge(pixel);
    }
    const int want[4] = {255, 0, 128, 255}; // gx² clamps to 1; no gy
    Check(state, pixel, want);
}

void BM_XYDerivativeDirect(benchmark::State& state)
{
    CZebContext* c = g->context;
    // Holds both the program and the uniform buffer, so only the sampler has to be released by
    // hand.
    SDirect pass;
    pass.program = Program("XYDerivative", "XYDerivative", false);
    pass.uniforms = c->CreateBuffer(ZEB_BUFFER_USAGE_UNIFORM, ZEB_BUFFER_UPDATE_DYNAMIC, 16);
    CZebSampler* sampler = c->GetCachedSampler(0, SZebSamplerDesc());
    CZebTexture* in = g->input->GetTexture();
    // A single pass straight from the input to the output, so one quad, picked for the input
    // texture, is enough and no intermediate texture is made.
    CZebBuffer* quad = g->manager->GetCommonPipelines()
                           ->GetCopyTexture2D(0)
                           .quads[CNvCommonPipelines::QuadFor(in, false, false)];
    uint8_t pixel[4] = {};
    bool ok = pass.program && pass.uniforms && sampler;
    for (auto _ : state) {
        // The same upward step as in the tensor pass of the tangent field: plus 1/1080 for a
        // bottom-up input, minus 1/1080 for a top-down one.
        ok = ok && Pass(in, g->output->GetTexture(), pass.program, pass.uniforms, 1.0f / kWidth,
                        (in->IsBottomUp() ? 1.0f : -1.0f) / kHeight, sampler, quad);
        if (!ok) {
            state.SkipWithError("the pass failed");
            break;
        }
        ReadEdge(pixel);
    }
    if (sampler)
        sampler->Release();
    const int want[4] = {255, 0, 128, 255};
    if (ok)
        Check(state, pixel, want);
}

} // namespace

// Benchmarks run in the order they are registered, so each direct version comes just before the
// effect it is compared with.
BENCHMARK(BM_TangentFieldDirect)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_TangentFieldEffect)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_XYDerivativeDirect)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_XYDerivativeEffect)->Unit(benchmark::kMillisecond)->UseRealTime();

int main(int argc, char** argv)
{
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QGuiApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (!SetUp()) {
        std::fprintf(stderr, "structure_effects_bench: no OpenGL context (run under xvfb-run)\n");
        return 1;
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    // Loops over the addresses of the members, so that Reset clears the pointers in SBench and not
    // copies of them. The renderer clean-up comes first, while the effect still exists and the
    // context is current.
    for (auto* e : {&g->tangentField, &g->xyDerivative}) {
        (*e)->CleanupRenderer();
        e->Reset();
    }
    // The frames go back before the allocator that made them is shut down.
    g->input.Reset();
    g->output.Reset();
    g->manager->gpuAllocator->Shutdown();
    g->manager->Shutdown();
    g->context->DoneCurrent();
    delete g->context;
    return 0;
}
