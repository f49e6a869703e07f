// The detail filters at 1080p (RGBA8), each against plain shaders with the same taps and passes drawn
// through the render layer directly in the same process, on textures made once:
//   bilateral filter, 7 taps, colour weights (norm 4.5)  vs two plain 7-tap weighted-sum passes
//     (two texels apart) and the mix pass: the colour weights' cost is in the ratio (target >= 0.8);
//   sharpen (radius 5.1, amount 1)                       vs its two passes drawn directly (>= 0.9);
//   edge (Sobel, Keep RGB off)                           vs a copy and the Sobel pass drawn directly (>=
//   0.9); denoise                                              is the bilateral filter at 5 taps: measured
//   beside
//     the plain 5-tap road for the same ratio as the bilateral's;
//   definition                                           vs its passes in its order drawn directly with the
//     same shaders, the smoothing of each small map as two plain 5-tap sums (>= 0.9).
// Every iteration reads one pixel back, which waits for the GPU. The effects report the programs they
// built ("program builds"): after the first frame no more are made. The figures to watch are the ratios
// BM_Plain…/BM_Effect… of the frame times. Needs a GL context: run under xvfb-run with
// QT_QPA_PLATFORM=offscreen.

#include "bench/effects/effect_bench_rig.h"
#include "engine/effects/nv_bilateral_filter.h"
#include "engine/effects/nv_definition.h"
#include "engine/effects/nv_denoise.h"
#include "engine/effects/nv_edge.h"
#include "engine/effects/nv_effect_settings.h"
#include "engine/effects/nv_gpu_image_effect_helpers.h"
#include "engine/effects/nv_sharpen.h"
#include "engine/effects/nv_video_effect.h"
#include "engine/effects/nv_video_effect_registry.h"
#include "engine/effects/nv_video_effect_resource_manager.h"
#include "engine/media/frames/nv_host_video_frame.h"
#include "engine/render/abstraction/nv_common_pipelines.h"
#include "engine/render/abstraction/nv_gpu_video_frame.h"
#include "engine/render/abstraction/zeb_context.h"
#include "engine/render/abstraction/zeb_device.h"
#include "engine/render/abstraction/zeb_graphics_pipeline_desc.h"
#include "engine/render/abstraction/zeb_graphics_render_target.h"
#include "engine/render/abstraction/zeb_resource.h"
#include "tests/engine/render/render_test_support.h"

#include <benchmark/benchmark.h>

#include <QGuiApplication>
#include <QString>

#include <cmath>
#include <cstdio>
#include <vector>

namespace {

// Times each detail effect against a hand-written chain of passes that does comparable work, so
// that the two frame times can be divided. SetUp fills one static bench with the input, output,
// scratch textures and samplers, and the benchmarks reach it through the global g, so it must
// succeed before the first of them runs. The BM_Effect functions create an effect and hand it to
// RunEffect, while the BM_Plain functions build their own programs and buffers and encode passes
// with Pass. Both roads end in the output frame, which Sync reads after each iteration. Scratch
// contents carry nothing between benchmarks: each chain writes a texture before reading it.
constexpr int kWidth = 1920;
constexpr int kHeight = 1080;

// What the benchmarks share. The scratch textures have the picture's size and hold intermediate
// results of the plain roads, two of them because a pass must not sample the texture it draws
// into. main releases the textures, samplers and frames before it closes the rig.
struct SBench : SEffectBenchRig
{
    CNvComPtr<INvVideoFrame> input, output;
    CZebTexture* scratch[2] = {};
    CZebSampler* nearest = nullptr;
    CZebSampler* linear = nullptr;
};

SBench* g = nullptr;

// Makes the shared objects and returns false if one of them is missing. The bench is a function
// static, so g stays valid until the process ends, and g is set before Open because the helpers in
// this file work through it.
bool SetUp()
{
    static SBench bench;
    g = &bench;
    if (!bench.Open())
        return false;
    bench.input = g->GpuFrame();
    bench.output = g->GpuFrame();
    if (!bench.input || !bench.output)
        return false;
    bench.UploadPattern(bench.input.Get());
    for (auto& t : bench.scratch)
        t = bench.context->CreateTexture(ZEB_FORMAT_RGBA8, SZebSize{kWidth, kHeight}, 1,
                                         ZEB_TEXTURE_USAGE_RENDER_TARGET);
    SZebSamplerDesc nearest;
    bench.nearest = bench.context->GetCachedSampler(0, nearest);
    SZebSamplerDesc linear;
    linear.minFilter = linear.magFilter = 2;
    bench.linear = bench.context->GetCachedSampler(0, linear);
    return bench.scratch[0] && bench.scratch[1] && bench.nearest && bench.linear;
}

// Ends a frame by downloading the single pixel at (960, 540) of the output. The last pass of a
// chain must therefore draw into the output, or the wait would not cover it.
void Sync()
{
    uint8_t pixel[4];
    g->context->DownloadTextureImage(g->output->GetTexture(), pixel, 4, kWidth / 2, kHeight / 2, 1, 1, 0, 0);
}

// Builds a program from shader names; the caller owns the result and releases it. Without a blend
// state the common helper does the work. With one, the description is filled by hand below, and
// that path knows only two vertex attributes, so a blended program must be asked for with
// attributes = 2, as BM_PlainEdge does.
CZebGraphicsPipelineState* Program(const char* vertex, const char* fragment, int attributes,
                                   const SZebBlendState* blend = nullptr)
{
    const QString v = QStringLiteral(":/shaders/") + QLatin1String(vertex) + QStringLiteral(".vert.kvc");
    const QString f = QStringLiteral(":/shaders/") + QLatin1String(fragment) + QStringLiteral(".frag.kvc");
    if (!blend)
        return NvCreateQuadProgram(g->context, false, v, f, attributes, "bench", "bench");
    // The blended variant is made the same way with the blend state set.
    SZebRenderTargetFormat format;
    format.InitSingle(ZEB_FORMAT_RGBA8, -1, -1, 0);
    SZebGraphicsPipelineDesc desc;
    desc.Init(format);
    SZebShaderStage vs, fs;
    LoadZebShaderStage(&vs, v, ZEB_STAGE_VERTEX, 0);
    LoadZebShaderStage(&fs, f, ZEB_STAGE_FRAGMENT, 0);
    desc.SetShaderStage(vs);
    desc.SetShaderStage(fs);
    // The description is still used after these releases, so it has to keep what it needs of the
    // stages by itself; only the local references end here.
    vs.Release();
    fs.Release();
    SZebVertexLayout layout;
    // The stride is 8 bytes (two floats) for each attribute: with 2 attributes a vertex takes 16
    // bytes, the first attribute at byte 0 and the second at byte 8. The buffers and attributes
    // are passed as begin and end pointers.
    const SZebVertexBufferLayout buffer{attributes * 8, 0, 1};
    const SZebVertexAttribute attributeList[2] = {{1, 0, 0, 0, -1}, {1, 8, 0, 1, -1}};
    layout.SetBuffers(&buffer, &buffer + 1);
    layout.SetAttributes(attributeList, attributeList + 2);
    desc.SetVertexLayout(layout);
    desc.SetBlendState(0, *blend);
    return g->context->CreateGraphicsPipelineState(desc);
}

CZebBuffer* Buffer(int usage, int bytes)
{
    return g->context->CreateBuffer(usage, ZEB_BUFFER_UPDATE_DYNAMIC, bytes);
}

// Encodes one draw of a quad into the target and returns whether that succeeded, so calls can be
// chained with && and stop at the first failure. By default the old contents of the target are
// given up, which suits a pass that covers it entirely; load = true keeps them and is needed when
// the pass blends with what is already there.
bool Pass(CZebGraphicsPipelineState* program, CZebTexture* target, CZebBuffer* vertices,
          std::initializer_list<SZebResourceBinding> bindings, bool load = false)
{
    SNvGpuPassDesc pass;
    pass.target = target;
    pass.pipeline = program;
    pass.vertices = vertices;
    // The pass holds a bare pointer to the bindings, so this copy has to live until the encoding
    // call has returned.
    std::vector<SZebResourceBinding> list(bindings);
    pass.bindings = list.data();
    pass.bindingCount = int32_t(list.size());
    pass.loadAction = load ? ZEB_LOAD_LOAD : ZEB_LOAD_DONT_CARE;
    return NV_SUCCEEDED(NvEncodeGpuPass(pass));
}

// The quad belongs to the common pipelines, so callers must not release it. It is drawn here with
// the programs of two attributes.
CZebBuffer* IdentityQuad()
{
    return g->manager->GetCommonPipelines()->GetCopyTexture2D(0).quads[NV_QUAD_IDENTITY];
}

// Times the render and the read-back together. No frame is drawn before the loop, so whatever the
// effect creates on its first Render counts in the first iteration, whereas the plain roads make
// their programs before timing starts. With few iterations this weighs on the effect's side of the
// ratio.
void RunEffect(benchmark::State& state, INvVideoEffect* effect, INvEffectSettings* settings)
{
    INvVideoFrame* inputs[1] = {g->input.Get()};
    for (auto _ : state) {
        if (NV_FAILED(effect->Render(inputs, 1, g->output.Get(), settings, nullptr, 0))) {
            // SkipWithError does not leave the loop by itself, so the function has to return here
            // (the plain roads break instead and go on to their releases).
            state.SkipWithError("render failed");
            return;
        }
        Sync();
    }
}

// Calls an effect's own factory function instead of looking the name up in the registry; the
// returned pointer owns the reference that the factory hands out.
CNvComPtr<INvVideoEffect> Make(NvResult (*create)(const CNvByteArray&, INvVideoEffectResourceManager*,
                                                  uint8_t, INvVideoEffect**),
                               const char* name)
{
    CNvComPtr<INvVideoEffect> e;
    create(name, g->manager.Get(), 1, e.ReleaseAndGetAddressOf());
    return e;
}

// Goes from the interface to the concrete class by way of the common base. Nothing is checked at
// run time, so T must be the class that the factory really made.
template <class T> T* As(INvVideoEffect* e)
{
    return static_cast<T*>(static_cast<CNvBaseVideoEffect*>(e));
}

// The intensity of 0.8 has to equal mixCoeff in BM_PlainSeparable, and the benchmark's argument
// has to equal the tap count given there, or the two roads no longer do matching work.
void BM_EffectBilateral(benchmark::State& state)
{
    const int samples = int(state.range(0));
    CNvComPtr<INvVideoEffect> e = Make(NvCreateBilateralFilter, "bilateral filter");
    CNvComPtr<INvEffectSettings> s;
    e->CreateEffectSettings(s.ReleaseAndGetAddressOf());
    s->SetFloatParam(NV_BILATERAL_PARAM_INTENSITY, 0.8);
    s->SetFloatParam(NV_BILATERAL_PARAM_NORM_FACTOR, 4.5);
    s->SetIntParam(NV_BILATERAL_PARAM_SAMPLE_COUNT, samples);
    RunEffect(state, e.Get(), s.Get());
    state.counters["program builds"] = As<CNvBilateralFilter>(e.Get())->ProgramBuilds();
    state.counters["weight uploads"] = As<CNvBilateralFilter>(e.Get())->WeightUploads();
    e->CleanupRenderer();
}

// Denoise gets the bilateral filter as a named object, which must be set before the first Render.
// The program count is read from that filter, not from the denoise effect, and the settings stay
// at their defaults.
void BM_EffectDenoise(benchmark::State& state)
{
    CNvComPtr<INvVideoEffect> e = Make(NvCreateDenoise, "denoise");
    CNvComPtr<INvVideoEffect> filter = Make(NvCreateBilateralFilter, "bilateral filter");
    e->SetNamedObject("bilateral filter", filter.Get());
    CNvComPtr<INvEffectSettings> s;
    e->CreateEffectSettings(s.ReleaseAndGetAddressOf());
    RunEffect(state, e.Get(), s.Get());
    state.counters["program builds"] = As<CNvBilateralFilter>(filter.Get())->ProgramBuilds();
    filter->CleanupRenderer();
}

// The plain road of the bilateral filter: N-tap weighted sums across and down, then the mix. The
// 5-tap road uses the first five weights of the 7-tap shader's block and zeros for the last two taps,
// which read the same texels again: the same reads and multiplies as a 5-tap shader plus two.
void BM_PlainSeparable(benchmark::State& state)
{
    const int taps = int(state.range(0));
    CZebGraphicsPipelineState* sum = Program("Sharpen1stPass", "Sharpen1stPass", 2);
    CZebGraphicsPipelineState* mix = Program("DrawIdentityTexture2DCommon", "Mix", 2);
    CZebBuffer* uniforms = Buffer(ZEB_BUFFER_USAGE_UNIFORM, 128);
    CZebBuffer* mixUniforms = Buffer(ZEB_BUFFER_USAGE_UNIFORM, 16);
    double w[7];
    // The radius is (taps - 1) / 2: 3 for 7 taps and 2 for 5. An argument other than 7 gets the
    // 5-tap weights.
    CNvSharpen::Weights(taps == 7 ? 3.0 : 2.0, w);
    // The uniform block as floats: each of the seven weights starts its own 16-byte slot (indices
    // 0, 4, ... 24), so the weights take 112 bytes, and the step between taps follows at indices
    // 28 and 29. That makes the 120 bytes written below, in a buffer of 128.
    float block[32] = {};
    for (int k = 0; k < 7; ++k)
        block[k * 4] = float(w[k]);
    const float mixCoeff = 0.8f;
    CZebTexture* in = g->input->GetTexture();
    CZebTexture* out = g->output->GetTexture();
    for (auto _ : state) {
        // Across first: the step is 2 / 1920 of the width, two texels, and no movement in y. The
        // result goes from the input to scratch[0].
        block[28] = 2.0f / kWidth;
        block[29] = 0;
        bool ok = NvWriteGpuBuffer(uniforms, block, 120) &&
                  Pass(sum, g->scratch[0], IdentityQuad(),
                       {SZebResourceBinding::InitBuffer(0, 3, uniforms),
                        SZebResourceBinding::InitTexture(1, 3, in, g->nearest)});
        // Then down, from scratch[0] to scratch[1]. Both passes share one uniform buffer, so each
        // write has to stand directly before the pass that uses it.
        block[28] = 0;
        block[29] = 2.0f / kHeight;
        ok = ok && NvWriteGpuBuffer(uniforms, block, 120) &&
             Pass(sum, g->scratch[1], IdentityQuad(),
                  {SZebResourceBinding::InitBuffer(0, 3, uniforms),
                   SZebResourceBinding::InitTexture(1, 3, g->scratch[0], g->nearest)});
        // The mix reads the untouched input beside the smoothed picture, which is why the
        // smoothing went through the scratch textures and not through the output.
        ok = ok && NvWriteGpuBuffer(mixUniforms, &mixCoeff, 4) &&
             Pass(mix, out, IdentityQuad(),
                  {SZebResourceBinding::InitBuffer(0, 3, mixUniforms),
                   SZebResourceBinding::InitTexture(1, 3, in, g->nearest),
                   SZebResourceBinding::InitTexture(2, 3, g->scratch[1], g->nearest)});
        if (!ok) {
            state.SkipWithError("a plain pass failed");
            break;
        }
        Sync();
    }
    // The cast to the common base lets one loop release programs and buffers alike. The null test
    // covers objects that could not be created.
    for (auto* r : {static_cast<CZebResource*>(sum), static_cast<CZebResource*>(mix),
                    static_cast<CZebResource*>(uniforms), static_cast<CZebResource*>(mixUniforms)})
        if (r)
            r->Release();
}

// Runs with the effect's default settings. BM_PlainSharpen writes its radius and amount out as
// numbers, so a change of the defaults must be repeated there.
void BM_EffectSharpen(benchmark::State& state)
{
    CNvComPtr<INvVideoEffect> e = Make(NvCreateSharpen, "sharpen");
    CNvComPtr<INvEffectSettings> s;
    e->CreateEffectSettings(s.ReleaseAndGetAddressOf());
    RunEffect(state, e.Get(), s.Get());
    state.counters["program builds"] = As<CNvSharpen>(e.Get())->ProgramBuilds();
    state.counters["weight uploads"] = As<CNvSharpen>(e.Get())->WeightUploads();
    e->CleanupRenderer();
}

void BM_PlainSharpen(benchmark::State& state)
{
    CZebGraphicsPipelineState* first = Program("Sharpen1stPass", "Sharpen1stPass", 2);
    CZebGraphicsPipelineState* second = Program("Sharpen2ndPass", "Sharpen2ndPass", 3);
    CZebBuffer* uniforms = Buffer(ZEB_BUFFER_USAGE_UNIFORM, 128);
    // Four vertices of three attributes with two floats each: 4 x 6 x 4 = 96 bytes. The second
    // pass reads two textures and takes a coordinate for each.
    CZebBuffer* quad = Buffer(ZEB_BUFFER_USAGE_VERTEX, 96);
    double w[7];
    CNvSharpen::Weights(5.1, w);
    float block[32] = {};
    for (int k = 0; k < 7; ++k)
        block[k * 4] = float(w[k]);
    // Each row of six floats is a position followed by the same texture coordinate twice, so that
    // the input and the first pass's result are sampled at the same place. The corners run top
    // left, bottom left, top right, bottom right.
    const float vertices[24] = {-1, 1, 0, 1, 0, 1, -1, -1, 0, 0, 0, 0, 1, 1, 1, 1, 1, 1, 1, -1, 1, 0, 1, 0};
    CZebTexture* in = g->input->GetTexture();
    for (auto _ : state) {
        // Neighbouring taps are one texel apart here, not two as in the bilateral road.
        block[28] = 1.0f / kWidth;
        block[29] = 0;
        bool ok = NvWriteGpuBuffer(uniforms, block, 120) &&
                  Pass(first, g->scratch[0], IdentityQuad(),
                       {SZebResourceBinding::InitBuffer(0, 3, uniforms),
                        SZebResourceBinding::InitTexture(1, 3, in, g->nearest)});
        block[28] = 0;
        block[29] = 1.0f / kHeight;
        // The amount sits right behind the step, at byte 120. Only the second pass needs it, so
        // its write is 124 bytes long and the first one's 120.
        block[30] = 1.0f;
        // The second pass does the downward sum and the combination with the input in one draw, so
        // it binds both the input and scratch[0]. The vertices never change, but they are written
        // each frame and so belong to the measured time.
        ok = ok && NvWriteGpuBuffer(uniforms, block, 124) &&
             NvWriteGpuBuffer(quad, vertices, sizeof(vertices)) &&
             Pass(second, g->output->GetTexture(), quad,
                  {SZebResourceBinding::InitBuffer(0, 3, uniforms),
                   SZebResourceBinding::InitTexture(1, 3, in, g->nearest),
                   SZebResourceBinding::InitTexture(2, 3, g->scratch[0], g->nearest)});
        if (!ok) {
            state.SkipWithError("a plain pass failed");
            break;
        }
        Sync();
    }
    for (auto* r : {static_cast<CZebResource*>(first), static_cast<CZebResource*>(second),
                    static_cast<CZebResource*>(uniforms), static_cast<CZebResource*>(quad)})
        if (r)
            r->Release();
}

// Sets the type to Sobel explicitly, since the plain road draws the Sobel shader; the other
// settings stay at their defaults.
void BM_EffectEdge(benchmark::State& state)
{
    CNvComPtr<INvVideoEffect> e = Make(NvCreateEdge, "edge");
    CNvComPtr<INvEffectSettings> s;
    e->CreateEffectSettings(s.ReleaseAndGetAddressOf());
    s->SetStringParam(NV_EDGE_PARAM_TYPE, QStringLiteral("sobel"));
    RunEffect(state, e.Get(), s.Get());
    e->CleanupRenderer();
}

void BM_PlainEdge(benchmark::State& state)
{
    // The new colour is the shader's colour times the alpha already in the target, and the
    // target's alpha is kept. For example, an edge colour of 0.8 over an alpha of 0.5 gives 0.4,
    // and the alpha remains 0.5.
    SZebBlendState blend;
    blend.enabled = true;
    blend.srcColor = 8; // destination alpha
    blend.dstColor = ZEB_BLEND_ZERO;
    blend.srcAlpha = ZEB_BLEND_ZERO;
    blend.dstAlpha = ZEB_BLEND_ONE;
    CZebGraphicsPipelineState* sobel = Program("DrawIdentityTexture2DCommon", "SobelEdge", 2, &blend);
    CZebBuffer* uniforms = Buffer(ZEB_BUFFER_USAGE_UNIFORM, 32);
    const SNvCopyTexture2DPipeline& copy = g->manager->GetCommonPipelines()->GetCopyTexture2D(0);
    // Eight floats fill the 32 bytes of the buffer exactly; the fifth and sixth are the size of
    // one texel.
    const float block[8] = {1, 1, 1, 0.5f, 1.0f / kWidth, 1.0f / kHeight, 0, 0};
    CZebTexture* in = g->input->GetTexture();
    CZebTexture* out = g->output->GetTexture();
    for (auto _ : state) {
        // The copy has to come first: it puts the input's alpha into the output, where the
        // blending of the next pass reads it.
        bool ok = Pass(copy.pipeline, out, copy.quads[CNvCommonPipelines::QuadFor(in, false, false)],
                       {SZebResourceBinding::InitTexture(0, 3, in, copy.sampler)});
        ok = ok && NvWriteGpuBuffer(uniforms, block, sizeof(block)) &&
             Pass(sobel, out, copy.quads[CNvCommonPipelines::QuadFor(in, false, false)],
                  {SZebResourceBinding::InitBuffer(0, 3, uniforms),
                   SZebResourceBinding::InitTexture(1, 3, in, g->linear)},
                  true);
        if (!ok) {
            state.SkipWithError("a plain pass failed");
            break;
        }
        Sync();
    }
    // The copy's pipeline, quads and sampler belong to the common pipelines and are left alone.
    for (auto* r : {static_cast<CZebResource*>(sobel), static_cast<CZebResource*>(uniforms)})
        if (r)
            r->Release();
}

// As with denoise, the bilateral filter is supplied from outside before the first frame, and here
// both effects are cleaned up afterwards.
void BM_EffectDefinition(benchmark::State& state)
{
    CNvComPtr<INvVideoEffect> e = Make(NvCreateDefinition, "definition");
    CNvComPtr<INvVideoEffect> filter = Make(NvCreateBilateralFilter, "bilateral filter");
    e->SetNamedObject("bilateral filter", filter.Get());
    CNvComPtr<INvEffectSettings> s;
    e->CreateEffectSettings(s.ReleaseAndGetAddressOf());
    RunEffect(state, e.Get(), s.Get());
    e->CleanupRenderer();
    filter->CleanupRenderer();
}

void BM_PlainDefinition(benchmark::State& state)
{
    // The sizes come from the effect's own function, so both roads work on maps of the same size.
    const CNvDefinition::SGrids grids = CNvDefinition::Grids(kWidth, kHeight);
    CZebGraphicsPipelineState* grey = Program("DrawIdentityTexture2DCommon", "Grey", 2);
    CZebGraphicsPipelineState* variance = Program("DrawIdentityTexture2DCommon", "Variance", 2);
    CZebGraphicsPipelineState* adjust = Program("DrawIdentityTexture2DCommon", "DefinitionContrastAdjust", 2);
    CZebGraphicsPipelineState* root = Program("DrawIdentityTexture2DCommon", "Sqrt", 2);
    CZebGraphicsPipelineState* map = Program("DrawIdentityTexture2DCommon", "DefinitionContrastMat", 2);
    CZebGraphicsPipelineState* sum = Program("Sharpen1stPass", "Sharpen1stPass", 2);
    CZebBuffer* tapUniforms = Buffer(ZEB_BUFFER_USAGE_UNIFORM, 128);
    std::vector<float> block(32, 0.0f);
    double w[7];
    CNvSharpen::Weights(2.0, w);
    for (int k = 0; k < 7; ++k)
        block[k * 4] = float(w[k]);
    CZebBuffer* uniforms = Buffer(ZEB_BUFFER_USAGE_UNIFORM, 16);
    const SNvCopyTexture2DPipeline& copy = g->manager->GetCommonPipelines()->GetCopyTexture2D(0);
    auto texture = [](int w, int h) {
        return g->context->CreateTexture(ZEB_FORMAT_RGBA8, SZebSize{w, h}, 1,
                                         ZEB_TEXTURE_USAGE_RENDER_TARGET);
    };
    CZebTexture* large = texture(grids.largeWidth, grids.largeHeight);
    CZebTexture* spread = texture(grids.largeWidth, grids.largeHeight);
    CZebTexture* small = texture(grids.smallWidth, grids.smallHeight);
    CZebTexture* smallB = texture(grids.smallWidth, grids.smallHeight);
    CZebTexture* smallC = texture(grids.smallWidth, grids.smallHeight);
    std::vector<CZebTexture*> cells;
    // Halves the small grid until the width is 1. The height can reach 0 sooner and is raised to
    // 1: a grid of 16 x 9 would give 8 x 4, 4 x 2, 2 x 1 and 1 x 1. The last entry holds the mean
    // over the whole map, so the small grid must be at least 2 wide for the list not to be empty.
    for (int w = grids.smallWidth / 2, h = grids.smallHeight / 2; w >= 1; w /= 2, h /= 2)
        cells.push_back(texture(w, std::max(h, 1)));
    std::vector<CZebTexture*> levels;
    // Halves the large grid as long as the width is not below the small one: from 64 down to 16
    // that would be 32 and 16. The last level stands in for a small map later, so the large width
    // must be at least twice the small width.
    for (int w = grids.largeWidth / 2, h = grids.largeHeight / 2; w >= grids.smallWidth; w /= 2, h /= 2)
        levels.push_back(texture(w, std::max(h, 1)));
    const float intensity = 0.5f;
    const float boost = 0.5f;
    CZebTexture* in = g->input->GetTexture();
    // Each level the bilinear 2 x 2 mean of the one before, down to the last texture of the list.
    auto reduce = [&](CZebTexture* from, const std::vector<CZebTexture*>& list) {
        bool ok = true;
        for (CZebTexture* level : list) {
            ok = ok && Pass(copy.pipeline, level, IdentityQuad(),
                            {SZebResourceBinding::InitTexture(0, 3, from, g->linear)});
            from = level;
        }
        return ok;
    };
    // The smoothing of a small map: a 5-tap weighted sum across, then down (the bilateral filter at
    // intensity 1 draws these two passes and no mix).
    auto smooth = [&](CZebTexture* from, CZebTexture* to) {
        block[28] = 2.0f / float(grids.smallWidth);
        block[29] = 0;
        bool ok = NvWriteGpuBuffer(tapUniforms, block.data(), 120) &&
                  Pass(sum, smallB, IdentityQuad(),
                       {SZebResourceBinding::InitBuffer(0, 3, tapUniforms),
                        SZebResourceBinding::InitTexture(1, 3, from, g->nearest)});
        block[28] = 0;
        block[29] = 2.0f / float(grids.smallHeight);
        return ok && NvWriteGpuBuffer(tapUniforms, block.data(), 120) &&
               Pass(sum, to, IdentityQuad(),
                    {SZebResourceBinding::InitBuffer(0, 3, tapUniforms),
                     SZebResourceBinding::InitTexture(1, 3, smallB, g->nearest)});
    };
    // The effect's passes in its order: grey; mean M (reduction, smoothing); spread S (variance,
    // reduction, square root); mean spread X (reduction to 1 x 1); contrast map Y and its smoothing T;
    // the adjustment of the input. Textures are reused once their map has been read.
    CZebTexture* mean = smallC;
    CZebTexture* last = levels.back();
    for (auto _ : state) {
        // The && chain runs strictly from left to right, and the reuse depends on it. The texture
        // last holds first the reduced grey, then the reduced variance, then the contrast map;
        // small holds the spread until the map has been drawn from it and then takes the smoothed
        // map. The buffer uniforms carries boost for the map and intensity for the adjustment,
        // each written just before its pass.
        bool ok =
            Pass(grey, large, IdentityQuad(), {SZebResourceBinding::InitTexture(0, 3, in, g->linear)}) &&
            reduce(large, levels) && smooth(last, mean) &&
            Pass(variance, spread, IdentityQuad(),
                 {SZebResourceBinding::InitTexture(0, 3, large, g->nearest),
                  SZebResourceBinding::InitTexture(1, 3, mean, g->linear)}) &&
            reduce(spread, levels) &&
            Pass(root, small, IdentityQuad(), {SZebResourceBinding::InitTexture(0, 3, last, g->nearest)}) &&
            reduce(small, cells) && NvWriteGpuBuffer(uniforms, &boost, 4) &&
            Pass(map, last, IdentityQuad(),
                 {SZebResourceBinding::InitBuffer(0, 3, uniforms),
                  SZebResourceBinding::InitTexture(1, 3, mean, g->nearest),
                  SZebResourceBinding::InitTexture(2, 3, small, g->nearest),
                  SZebResourceBinding::InitTexture(3, 3, cells.back(), g->nearest)}) &&
            smooth(last, small) && NvWriteGpuBuffer(uniforms, &intensity, 4) &&
            Pass(adjust, g->output->GetTexture(), IdentityQuad(),
                 {SZebResourceBinding::InitBuffer(0, 3, uniforms),
                  SZebResourceBinding::InitTexture(1, 3, in, g->nearest),
                  SZebResourceBinding::InitTexture(2, 3, mean, g->linear),
                  SZebResourceBinding::InitTexture(3, 3, small, g->linear)});
        if (!ok) {
            state.SkipWithError("a plain pass failed");
            break;
        }
        Sync();
    }
    // This also releases last, which is the final entry of the list.
    for (CZebTexture* t : levels)
        t->Release();
    for (CZebTexture* t : cells)
        t->Release();
    for (auto* r : {static_cast<CZebResource*>(root), static_cast<CZebResource*>(map),
                    static_cast<CZebResource*>(sum), static_cast<CZebResource*>(tapUniforms),
                    static_cast<CZebResource*>(smallB), static_cast<CZebResource*>(smallC)})
        if (r)
            r->Release();
    for (auto* r : {static_cast<CZebResource*>(grey), static_cast<CZebResource*>(variance),
                    static_cast<CZebResource*>(adjust), static_cast<CZebResource*>(uniforms),
                    static_cast<CZebResource*>(large), static_cast<CZebResource*>(spread),
                    static_cast<CZebResource*>(small)})
        if (r)
            r->Release();
}

} // namespace

// Each plain road is registered next to the effect it is compared with, the 5-tap one next to
// denoise. Real time is used because the time spent by the GPU or by other threads does not show
// in the CPU time of the benchmark's thread.
BENCHMARK(BM_PlainSeparable)->Arg(7)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_EffectBilateral)->Arg(7)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PlainSeparable)->Arg(5)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_EffectDenoise)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PlainSharpen)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_EffectSharpen)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PlainEdge)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_EffectEdge)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PlainDefinition)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_EffectDefinition)->Unit(benchmark::kMillisecond)->UseRealTime();

int main(int argc, char** argv)
{
    // Qt requires this attribute to be set before the application object is constructed.
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QGuiApplication app(argc, argv);
    // Takes the benchmark library's own flags out of argc and argv.
    benchmark::Initialize(&argc, argv);
    if (!SetUp()) {
        std::fprintf(stderr, "detail_filters_bench: no OpenGL context (run under xvfb-run)\n");
        return 1;
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    // From here on everything made in SetUp is given back while the context is still open.
    for (auto& t : g->scratch)
        if (t)
            t->Release();
    g->nearest->Release();
    g->linear->Release();
    // The bench is static and would otherwise drop its frames only at process exit, after Close;
    // so they are reset by hand and Close comes last.
    g->input.Reset();
    g->output.Reset();
    g->Close();
    return 0;
}
