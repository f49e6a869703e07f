// Blemish removal ("freckle", level 1) at 1080p on a skin-tone RGBA8 frame with small dark spots,
// against the same passes issued directly through the render layer with the same programs in the
// same process: the downscale to the 960 × 540 working copy, the edge pass, the closing (two
// inflations of two passes each), the surface blur, the host step (download, connected-component
// labelling, upload), the mask inflation and the final blend. Both sides do the host step. Every
// iteration reads one pixel back; each benchmark checks at the end that a spot was lightened and a
// pixel away from the spots kept. Needs a GL context: run under xvfb-run with QT_QPA_PLATFORM=offscreen.

#include "engine/effects/nv_blend_with_mask.h"
#include "engine/effects/nv_effect_settings.h"
#include "engine/effects/nv_freckle.h"
#include "engine/effects/nv_gpu_image_effect_helpers.h"
#include "engine/effects/nv_host_gpu_copier.h"
#include "engine/effects/nv_inflation.h"
#include "engine/effects/nv_surface_blur.h"
#include "engine/effects/nv_video_effect_registry.h"
#include "engine/foundation/nv_connected_components.h"
#include "engine/media/frames/nv_host_video_frame.h"
#include "engine/render/abstraction/nv_common_pipelines.h"
#include "engine/render/abstraction/nv_gpu_video_frame.h"
#include "engine/render/abstraction/zeb_context.h"
#include "engine/render/abstraction/zeb_device.h"
#include "tests/engine/effects/test_video_effect_support.h"
#include "tests/engine/render/render_test_support.h"

#include <benchmark/benchmark.h>

#include <QGuiApplication>
#include <QString>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

using vantrel::test::CFakeResourceManager;

namespace {

// Times the freckle effect against the same chain issued pass by pass, over one picture that SetUp
// builds and both sides share through g. The effect side is a plain Render loop. The direct side
// keeps its objects in SDirectPrograms, and DirectFrame takes the picture through work, a, b, s,
// host memory, j and m, with f branching off work as the blurred copy, then blends the input, f
// and m into the output. Check reads that shared output, so it judges whichever benchmark has just
// run. SetUp must come before everything else.
constexpr int kWidth = 1920, kHeight = 1080;
constexpr int kWorkW = 960, kWorkH = 540;
constexpr int kSpotX = 400, kSpotY = 300;  // centre of one 4 × 4 spot
constexpr int kAwayX = 1050, kAwayY = 750; // half-way between spots
const SNvRational kOne = {1, 1};
const uint8_t kSkin[4] = {219, 163, 133, 255};
const uint8_t kSpot[4] = {184, 133, 107, 255};

struct SBench
{
    CZebDevice* device = nullptr;
    CZebContext* context = nullptr;
    CNvComPtr<CFakeResourceManager> manager;
    CNvComPtr<INvVideoEffect> freckle;
    CNvComPtr<INvVideoFrame> input, output;
};

SBench* g = nullptr;

// Allocates through the manager's GPU allocator, so g and that allocator must be set first. SetUp
// checks the result for null.
CNvComPtr<INvVideoFrame> GpuFrame(int w, int h)
{
    const SNvImagePosition pos = {w, h, 0, 0};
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
    NvCreateHostVideoFrameAllocator(1, bench.manager->hostAllocator.ReleaseAndGetAddressOf());
    NvCreateHostGPUCopier("host_gpu_copier", bench.manager.Get(), 1,
                          bench.manager->hostGpuCopier.ReleaseAndGetAddressOf());
    // The registry lets the descriptor find its sub-effects' descriptors.
    NvRegisterBuiltinVideoEffects();
    NvCreateFreckle("freckle", bench.manager.Get(), 1, bench.freckle.ReleaseAndGetAddressOf());
    CNvComPtr<INvVideoEffect> blur, inflation, blend;
    NvCreateSurfaceBlur("surface blur", bench.manager.Get(), 1, blur.ReleaseAndGetAddressOf());
    NvCreateInflation("inflation", bench.manager.Get(), 1, inflation.ReleaseAndGetAddressOf());
    NvCreateBlendWithMask("blend with mask", bench.manager.Get(), 1, blend.ReleaseAndGetAddressOf());
    if (!bench.freckle || !blur || !inflation || !blend)
        return false;
    // The freckle effect receives its three helper effects by name, and this has to happen before
    // its first Render.
    bench.freckle->SetNamedObject("surface blur", blur.Get());
    bench.freckle->SetNamedObject("inflation", inflation.Get());
    bench.freckle->SetNamedObject("blend with mask", blend.Get());
    // Skin with a 4 × 4 spot every 100 pixels.
    std::vector<uint8_t> pixels(size_t(kWidth) * kHeight * 4);
    for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x) {
            // The remainders 98, 99, 0 and 1 form a band four pixels wide around a multiple of
            // 100, and a spot is where a column band crosses a row band. Pixel (400, 300) gives 0
            // and 0 and is a spot; (1050, 750) gives 50 and 50 and is skin.
            const bool spot = (x % 100) >= 98 || (x % 100) < 2 ? ((y % 100) >= 98 || (y % 100) < 2) : false;
            std::memcpy(&pixels[(size_t(y) * kWidth + size_t(x)) * 4], spot ? kSpot : kSkin, 4);
        }
    bench.input = GpuFrame(kWidth, kHeight);
    bench.output = GpuFrame(kWidth, kHeight);
    // The && order matters: the upload dereferences the input frame, so it is reached after both
    // frames are known to exist.
    return bench.input && bench.output &&
           bench.context->UploadTextureImage(bench.input->GetTexture(), pixels.data(), kWidth * 4, 0, 0,
                                             kWidth, kHeight, 0, 0);
}

// The red of the output at a spot and away from the spots.
void Check(benchmark::State& state)
{
    uint8_t spot[4] = {}, away[4] = {};
    g->context->DownloadTextureImage(g->output->GetTexture(), spot, 4, kSpotX, kSpotY, 1, 1, 0, 0);
    g->context->DownloadTextureImage(g->output->GetTexture(), away, 4, kAwayX, kAwayY, 1, 1, 0, 0);
    // Skin red is 219 and spot red 184, a gap of 35. Away from the spots one step of rounding is
    // allowed. At the spot at least half the gap must be closed: 202 passes (17 × 2 = 34), 201
    // fails (18 × 2 = 36).
    if (std::abs(int(away[0]) - kSkin[0]) > 1)
        state.SkipWithError("a pixel away from the spots changed");
    else if (std::abs(int(spot[0]) - kSkin[0]) * 2 > kSkin[0] - kSpot[0])
        state.SkipWithError("the spot was not lightened");
}

void BM_FreckleEffect(benchmark::State& state)
{
    CNvComPtr<INvEffectSettings> settings;
    g->freckle->CreateEffectSettings(settings.ReleaseAndGetAddressOf());
    settings->SetIntParam(NV_FRECKLE_PARAM_LEVEL, 1);
    INvVideoFrame* inputs[1] = {g->input.Get()};
    uint8_t pixel[4] = {};
    for (auto _ : state) {
        if (NV_FAILED(g->freckle->Render(inputs, 1, g->output.Get(), settings.Get(), nullptr, 0))) {
            state.SkipWithError("render failed");
            return;
        }
        // The value read is thrown away; the readback is there to wait for the GPU. Check fetches
        // its own two pixels after the loop.
        g->context->DownloadTextureImage(g->output->GetTexture(), pixel, 4, 0, 0, 1, 1, 0, 0);
    }
    Check(state);
}

// ---- the direct side ----

struct SDirectPrograms
{
    // The pointers start out null so the destructor can also run after SetUpDirect has stopped
    // with some of them unset.
    CZebGraphicsPipelineState* edge = nullptr;
    CZebGraphicsPipelineState* inflation = nullptr; // 7-tap variant
    CZebGraphicsPipelineState* blur = nullptr;      // 13 taps
    CZebGraphicsPipelineState* blend = nullptr;
    CZebBuffer* edgeUniforms = nullptr;
    CZebBuffer* inflationUniforms = nullptr;
    CZebBuffer* blurUniforms = nullptr;
    CZebBuffer* blendUniforms = nullptr;
    CZebBuffer* blendVertices = nullptr;
    CZebSampler* nearest[3] = {};
    CZebSampler* linear = nullptr;
    CZebTexture* work = nullptr;
    // These textures share the 960 × 540 size. a holds the edges, b the first half of the closing
    // and s its result, f the blurred picture, j the filtered components and m the inflated mask.
    // tmp carries the first pass of each two-pass filter.
    CZebTexture* a = nullptr;
    CZebTexture* b = nullptr;
    CZebTexture* s = nullptr;
    CZebTexture* f = nullptr;
    CZebTexture* j = nullptr;
    CZebTexture* m = nullptr;
    CZebTexture* tmp = nullptr;
    std::vector<uint8_t> host, filtered;

    // Drops the one reference held on each object, cached samplers included, and skips nulls. It
    // runs when BM_FreckleDirect returns, while the context is still alive.
    ~SDirectPrograms()
    {
        std::vector<CZebResource*> all = {edge,
                                          inflation,
                                          blur,
                                          blend,
                                          edgeUniforms,
                                          inflationUniforms,
                                          blurUniforms,
                                          blendUniforms,
                                          blendVertices,
                                          linear,
                                          work,
                                          a,
                                          b,
                                          s,
                                          f,
                                          j,
                                          m,
                                          tmp};
        for (CZebSampler* n : nearest)
            all.push_back(n);
        for (CZebResource* r : all)
            if (r)
                r->Release();
    }
};

// Replaces the first size bytes of a buffer and returns false if it cannot be mapped. size must
// not exceed what SetUpDirect allocated for that buffer.
bool Write(CZebBuffer* buffer, const void* data, int32_t size)
{
    void* mapped = g->context->MapBufferRange(buffer, 0, size);
    if (!mapped)
        return false;
    std::memcpy(mapped, data, size_t(size));
    g->context->UnmapBufferRange(mapped);
    return true;
}

bool Draw(CZebTexture* target, CZebGraphicsPipelineState* program, CZebBuffer* quad,
          std::initializer_list<SZebResourceBinding> bindings)
{
    // The pass description keeps a bare pointer to these entries, so the vector has to live until
    // NvEncodeGpuPass returns.
    const std::vector<SZebResourceBinding> entries(bindings);
    SNvGpuPassDesc pass;
    pass.target = target;
    pass.pipeline = program;
    pass.vertices = quad;
    pass.bindings = entries.data();
    pass.bindingCount = int32_t(entries.size());
    return NV_SUCCEEDED(NvEncodeGpuPass(pass));
}

CZebBuffer* Quad(CZebTexture* source)
{
    return g->manager->GetCommonPipelines()
        ->GetCopyTexture2D(0)
        .quads[CNvCommonPipelines::QuadFor(source, false, false)];
}

// Two inflation passes source → tmp → target at a radius, as the effect draws them.
bool Inflate(SDirectPrograms& d, CZebTexture* source, CZebTexture* target, float radius, bool inverse)
{
    // Both radii used here, 2 and 3.5, give 3 + 2 × 1 = 5 taps, half = 2 and sigma = 1.5. The
    // program is the 7-tap variant, so seven weights are filled whatever taps says. A radius below
    // 2 still gives half = 1, so the divisions by half hold.
    const int taps = 3 + 2 * int(radius / 2), half = taps / 2, variant = 7;
    const float sigma = 0.75f * half;
    // One group of four floats per weight with the weight in its first slot, then a group for the
    // sum, the inverse flag and the step: 32 floats, 128 bytes, the size of inflationUniforms.
    float block[4 * variant + 4] = {};
    float sum = 0;
    for (int i = 0; i < variant; ++i) {
        const int k = std::abs(i - variant / 2);
        // With sigma 1.5 the weights run 1, 0.80, 0.41 and 0.14 from the centre outwards. They are
        // not normalised here; their sum, about 3.69, goes along in the block.
        block[4 * i] = std::exp(-float(k * k) / (2 * sigma * sigma));
        sum += block[4 * i];
    }
    block[4 * variant] = sum;
    block[4 * variant + 1] = inverse ? 1.0f : 0.0f;
    // Tests whether the taps are a whole number of texels apart. Radius 2 gives 2 / 2 = 1, so
    // nearest sampling hits the texels exactly; radius 3.5 gives 1.75, which rounds to 2 and
    // misses by 0.5, so the linear sampler is used.
    const bool whole = std::fabs(std::trunc(radius / half + 0.5f) * half - radius) < 0.01f;
    CZebSampler* sampler = whole ? d.nearest[0] : d.linear;
    block[4 * variant + 2] = radius / kWorkW / half;
    block[4 * variant + 3] = 0;
    if (!Write(d.inflationUniforms, block, sizeof(block)) ||
        !Draw(d.tmp, d.inflation, Quad(source),
              {SZebResourceBinding::InitBuffer(0, 3, d.inflationUniforms),
               SZebResourceBinding::InitTexture(1, 3, source, sampler)}))
        return false;
    // The second pass reuses the weights and moves the step from x to y. The buffer is rewritten
    // after the first draw has been encoded, and neither source nor target may be d.tmp, which
    // that draw has just filled.
    block[4 * variant + 2] = 0;
    block[4 * variant + 3] = radius / kWorkH / half;
    return Write(d.inflationUniforms, block, sizeof(block)) &&
           Draw(target, d.inflation, Quad(d.tmp),
                {SZebResourceBinding::InitBuffer(0, 3, d.inflationUniforms),
                 SZebResourceBinding::InitTexture(1, 3, d.tmp, sampler)});
}

bool SetUpDirect(SDirectPrograms& d)
{
    CZebContext* c = g->context;
    auto program = [&](const char* vertex, const char* fragment, int attributes) {
        return NvCreateQuadProgram(c, false, QStringLiteral(":/shaders/") + vertex + ".vert.kvc",
                                   QStringLiteral(":/shaders/") + fragment + ".frag.kvc", attributes, "bench",
                                   "bench");
    };
    d.edge = program("DrawIdentityTexture2DCommon", "FreckleSobelEdge", 2);
    d.inflation = program("InflationSample7", "InflationSample7", 2);
    d.blur = program("HighpassSample13", "Highpass1stPassSample13", 2);
    // Four attributes instead of two: the position and a texture coordinate for each of the three
    // blended textures.
    d.blend = program("BlendWithMask", "BlendWithMask", 4);
    auto uniforms = [&](int bytes) {
        return c->CreateBuffer(ZEB_BUFFER_USAGE_UNIFORM, ZEB_BUFFER_UPDATE_DYNAMIC, bytes);
    };
    d.edgeUniforms = uniforms(16);
    d.inflationUniforms = uniforms(16 * 7 + 16);
    d.blurUniforms = uniforms(16);
    d.blendUniforms = uniforms(16);
    d.blendVertices = c->CreateBuffer(ZEB_BUFFER_USAGE_VERTEX, ZEB_BUFFER_UPDATE_DYNAMIC, 128);
    for (int i = 0; i < 3; ++i)
        d.nearest[i] = c->GetCachedSampler(i, SZebSamplerDesc());
    SZebSamplerDesc linear;
    // The 2 selects linear filtering. Halving the frame puts the centre of a working pixel where
    // four input pixels meet, so the sample averages them; a spot over columns 398 to 401 shrinks
    // to columns 199 and 200.
    linear.minFilter = linear.magFilter = 2;
    d.linear = c->GetCachedSampler(0, linear);
    for (CZebTexture** t : {&d.work, &d.a, &d.b, &d.s, &d.f, &d.j, &d.m, &d.tmp})
        *t = c->CreateTexture(ZEB_FORMAT_RGBA8, SZebSize{kWorkW, kWorkH}, 1, ZEB_TEXTURE_USAGE_RENDER_TARGET);
    d.host.resize(size_t(kWorkW) * kWorkH * 4);
    d.filtered.resize(d.host.size());
    return d.edge && d.inflation && d.blur && d.blend && d.edgeUniforms && d.inflationUniforms &&
           d.blurUniforms && d.blendUniforms && d.blendVertices && d.linear && d.tmp && d.m;
}

bool DirectFrame(SDirectPrograms& d)
{
    CZebContext* c = g->context;
    CZebTexture* in = g->input->GetTexture();
    const SNvCopyTexture2DPipeline& copy = g->manager->GetCommonPipelines()->GetCopyTexture2D(0);
    // Working copy.
    if (!Draw(d.work, copy.pipeline, Quad(in), {SZebResourceBinding::InitTexture(0, 3, in, d.linear)}))
        return false;
    // Edges.
    const float edge[4] = {1.0f / kWorkW, 1.0f / kWorkH, 1.0f, 0.05f};
    CZebBuffer* identityQuad = g->manager->GetCommonPipelines()->GetDrawIdentityTexture2D(0).quads[1];
    if (!Write(d.edgeUniforms, edge, sizeof(edge)) ||
        !Draw(d.a, d.edge, identityQuad,
              {SZebResourceBinding::InitBuffer(0, 3, d.edgeUniforms),
               SZebResourceBinding::InitTexture(1, 3, d.work, d.nearest[0])}))
        return false;
    // Closing.
    if (!Inflate(d, d.a, d.b, 2, false) || !Inflate(d, d.b, d.s, 2, true))
        return false;
    // Surface blur, radius 10 (13 taps, 6 steps), threshold 0.2.
    const float blurX[4] = {10.0f / kWorkW / 6, 0, 2.0f, 0}, blurY[4] = {0, 10.0f / kWorkH / 6, 2.0f, 0};
    // A reach of 10 texels in 6 steps is about 1.67 texels per tap, which falls between texel
    // centres, so both passes sample linearly. tmp is free again because the closing has already
    // ended in s.
    if (!Write(d.blurUniforms, blurX, sizeof(blurX)) ||
        !Draw(d.tmp, d.blur, Quad(d.work),
              {SZebResourceBinding::InitBuffer(0, 3, d.blurUniforms),
               SZebResourceBinding::InitTexture(1, 3, d.work, d.linear)}) ||
        !Write(d.blurUniforms, blurY, sizeof(blurY)) ||
        !Draw(d.f, d.blur, Quad(d.tmp),
              {SZebResourceBinding::InitBuffer(0, 3, d.blurUniforms),
               SZebResourceBinding::InitTexture(1, 3, d.tmp, d.linear)}))
        return false;
    // Host step.
    if (!c->DownloadTextureImage(d.s, d.host.data(), kWorkW * 4, 0, 0, kWorkW, kWorkH, 0, 0))
        return false;
    // The render layer stores its textures bottom row first; an upload stores top row first.
    if (d.s->IsBottomUp())
        for (int y = 0; y < kWorkH / 2; ++y)
            std::swap_ranges(d.host.begin() + y * kWorkW * 4, d.host.begin() + (y + 1) * kWorkW * 4,
                             d.host.begin() + (kWorkH - 1 - y) * kWorkW * 4);
    // The swap above pairs row 0 with 539 and so on to 269 with 270, so the top row comes first,
    // as the upload into j expects. The result goes to a separate buffer and leaves host as it
    // was.
    NvFilterConnectedComponents({d.host.data(), kWorkW * 4}, {d.filtered.data(), kWorkW * 4}, 10, kWorkW,
                                kWorkH, 128, 255, 1, 9);
    if (!c->UploadTextureImage(d.j, d.filtered.data(), kWorkW * 4, 0, 0, kWorkW, kWorkH, 0, 0))
        return false;
    // Mask and blend.
    if (!Inflate(d, d.j, d.m, 3.5f, false))
        return false;
    // Same order as texture slots 1 to 3 in the blend draw below, because texture coordinate t of
    // a vertex belongs to textures[t].
    CZebTexture* textures[3] = {in, d.f, d.m};
    float vertices[4][8];
    for (int corner = 0; corner < 4; ++corner) {
        float xy[2];
        c->GetQuadCorner(corner, xy);
        const float u = xy[0] > 0 ? 1.0f : 0.0f, v = xy[1] > 0 ? 1.0f : 0.0f;
        vertices[corner][0] = xy[0];
        vertices[corner][1] = xy[1];
        for (int t = 0; t < 3; ++t) {
            vertices[corner][2 + 2 * t] = u;
            // Orientation is settled per texture, since the input and the rendered textures may
            // differ. At the corner with y = 1 a bottom-up texture gets v = 1 and a top-down one v
            // = 0.
            vertices[corner][3 + 2 * t] = textures[t]->IsBottomUp() ? v : 1.0f - v;
        }
    }
    const float invert[4] = {0, 0, 0, 0};
    // The draw is reached once both writes have succeeded. The mask is sampled linearly, so its
    // half-size edges are smoothed when stretched over the full frame.
    return Write(d.blendVertices, vertices, sizeof(vertices)) &&
           Write(d.blendUniforms, invert, sizeof(invert)) &&
           Draw(g->output->GetTexture(), d.blend, d.blendVertices,
                {SZebResourceBinding::InitBuffer(0, 3, d.blendUniforms),
                 SZebResourceBinding::InitTexture(1, 3, in, d.nearest[0]),
                 SZebResourceBinding::InitTexture(2, 3, d.f, d.nearest[1]),
                 SZebResourceBinding::InitTexture(3, 3, d.m, d.linear)});
}

void BM_FreckleDirect(benchmark::State& state)
{
    // Owned by this call, so its objects are released on the early returns too, and building them
    // stays outside the timing.
    SDirectPrograms d;
    if (!SetUpDirect(d)) {
        state.SkipWithError("the direct programs cannot be made");
        return;
    }
    uint8_t pixel[4] = {};
    for (auto _ : state) {
        if (!DirectFrame(d)) {
            state.SkipWithError("a direct pass failed");
            return;
        }
        g->context->DownloadTextureImage(g->output->GetTexture(), pixel, 4, 0, 0, 1, 1, 0, 0);
    }
    Check(state);
}

} // namespace

// Real time is measured because the thread waits for the GPU at the readback, and CPU time would
// leave that out.
BENCHMARK(BM_FreckleDirect)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_FreckleEffect)->Unit(benchmark::kMillisecond)->UseRealTime();

int main(int argc, char** argv)
{
    // Qt needs this attribute set before the application object is created.
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QGuiApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (!SetUp()) {
        std::fprintf(stderr, "freckle_bench: no OpenGL context (run under xvfb-run)\n");
        return 1;
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    // Teardown runs from users to providers while the context is current: the effect, the frames
    // and the copier go first, then the allocator and the manager shut down. The context is a
    // plain pointer, so it is deleted by hand at the end.
    g->freckle->CleanupRenderer();
    g->freckle.Reset();
    g->input.Reset();
    g->output.Reset();
    g->manager->hostGpuCopier.Reset();
    g->manager->gpuAllocator->Shutdown();
    g->manager->Shutdown();
    g->context->DoneCurrent();
    delete g->context;
    return 0;
}
