// "cartoon" at 1080p (RGBA8, colour look with lines) against the same passes issued directly
// through the render layer with the same programs, blend states, samplers, uniform blocks and
// sub-effects, in the same process: the bilateral smoothing across and down at half size, the
// colour table ("lut"), the grading across and down, the two line passes, the copy the tangent
// field reads, the tangent field ("tangent field"), the input copied into the output and the lines
// drawn over it. Both sides take their intermediate frames from the same pooled allocator every
// iteration and read one pixel back, which waits for the GPU; the direct side's pixel must equal the
// effect's. The ratio to watch is BM_RenderLayerCartoon / BM_Cartoon (>= 0.9).
// Needs a GL context: run under xvfb-run with QT_QPA_PLATFORM=offscreen.

#include "bench/effects/effect_bench_rig.h"
#include "engine/effects/nv_cartoon.h"
#include "engine/effects/nv_detail_effect_support.h"
#include "engine/effects/nv_effect_settings.h"
#include "engine/effects/nv_gpu_frame_helpers.h"
#include "engine/effects/nv_gpu_image_effect_helpers.h"
#include "engine/render/abstraction/nv_common_pipelines.h"
#include "engine/render/abstraction/zeb_graphics_pipeline_desc.h"
#include "engine/render/abstraction/zeb_graphics_render_target.h"
#include "engine/render/abstraction/zeb_resource.h"

#include <benchmark/benchmark.h>

#include <QGuiApplication>

#include <cstdio>
#include <cstring>

namespace {

// Times the finished effect first and then the same picture put together from single passes, both
// into one shared output frame. BM_Cartoon leaves its last pixel in g_effectPixel, and
// BM_RenderLayerCartoon compares its own pixel with it, so the two have to run in that order. The
// direct side keeps its programs, uniform buffers and samplers in SDirect and draws through
// SDirect::Pass, while the colour table and the tangent field are rendered by separate effect
// objects. main opens the rig, uploads one pattern as the input for both and tears everything down
// again.
SEffectBenchRig g_rig;
CNvComPtr<INvVideoFrame> g_input, g_output;
// Zero until BM_Cartoon has run; the direct side needs the value written there.
uint8_t g_effectPixel[4] = {};

// Samples half way across but a third of the way down, not the exact middle. Both benchmarks have
// to use this same point for their comparison to mean anything.
void ReadCentre(uint8_t* pixel)
{
    g_rig.context->DownloadTextureImage(g_output->GetTexture(), pixel, 4, SEffectBenchRig::kFrameWidth / 2,
                                        SEffectBenchRig::kFrameHeight / 3, 1, 1, 0, 0);
}

// Creates an effect by name. The result code is not looked at, so callers test the pointer.
CNvComPtr<INvVideoEffect> SubEffect(const char* name)
{
    CNvComPtr<INvVideoEffect> effect;
    NvCreateVideoEffect(name, g_rig.manager.Get(), true, effect.ReleaseAndGetAddressOf());
    return effect;
}

void BM_Cartoon(benchmark::State& state)
{
    CNvComPtr<INvVideoEffect> effect = SubEffect("cartoon");
    CNvComPtr<INvVideoEffect> lut = SubEffect("lut"), field = SubEffect("tangent field");
    CNvComPtr<INvEffectSettings> settings;
    if (effect)
        effect->CreateEffectSettings(settings.ReleaseAndGetAddressOf());
    if (!effect || !lut || !field || !settings) {
        state.SkipWithError("cartoon or a sub-effect missing");
        return;
    }
    // The effect looks up its helpers under these names; the direct side renders the same two
    // kinds of sub-effect itself.
    effect->SetNamedObject("lut", lut.Get());
    effect->SetNamedObject("tangent field", field.Get());
    INvVideoFrame* inputs[1] = {g_input.Get()};
    // Programs, table and pool filled before the timing, as the direct side prepares its own.
    effect->Render(inputs, 1, g_output.Get(), settings.Get(), nullptr, 0);
    for (auto _ : state) {
        if (NV_FAILED(effect->Render(inputs, 1, g_output.Get(), settings.Get(), nullptr, 0))) {
            state.SkipWithError("render failed");
            return;
        }
        ReadCentre(g_effectPixel);
    }
    effect->CleanupRenderer();
}

// One row of kProgramTable: what BuildProgram needs, plus the size of the uniform block.
struct SProgram
{
    const char* vertex;
    const char* fragment;
    // Zero means that the program has no uniform block; Open then makes no buffer and Pass writes
    // none.
    int32_t bytes;
    int blend; // 0 none, 1 keep colour, 2 lines inside alpha, 3 source over
};

const char* const kIdentityVertex = ":/shaders/DrawIdentityTexture2DCommon.vert.kvc";
const char* const kGaussianVertex = ":/shaders/CartoonXDOGGaussian.vert.kvc";
// These values index kProgramTable as well as the program and uniform arrays in SDirect, so the
// order here and the order of the table rows have to change together. kPrograms stays last as the
// count.
enum
{
    kBilateral,
    kGradingFirst,
    kGradingSecond,
    kXdogFirst,
    kXdogSecondAlpha,
    kLic,
    kCopy,
    kPrograms
};
const SProgram kProgramTable[kPrograms] = {
    {":/shaders/CartoonBilateralFilter.vert.kvc", ":/shaders/CartoonBilateralFilter.frag.kvc", 64, 0},
    {kIdentityVertex, ":/shaders/CartoonGradingFirstPass.frag.kvc", 128, 0},
    {kIdentityVertex, ":/shaders/CartoonGradingSecondPass.frag.kvc", 144, 0},
    {kGaussianVertex, ":/shaders/CartoonXDOGFirstPass.frag.kvc", 144, 0},
    {kGaussianVertex, ":/shaders/CartoonXDOGSecondPass.frag.kvc", 144, 1},
    {kIdentityVertex, ":/shaders/CartoonLIC.frag.kvc", 176, 2},
    {kIdentityVertex, ":/shaders/CopyTexture2DCommon.frag.kvc", 0, 3},
};

// Builds a program with the blend state its row asks for; rows with blend 0 pass no state at all.
CZebGraphicsPipelineState* BuildProgram(const SProgram& p)
{
    SZebBlendState blend;
    blend.enabled = p.blend != 0;
    // Colour becomes source * 0 + target * 1 and alpha the source's, so the second line pass
    // stores its lines in the alpha of a frame whose colour stays untouched.
    if (p.blend == 1) {
        blend.srcColor = ZEB_BLEND_ZERO;
        blend.dstColor = ZEB_BLEND_ONE;
        blend.srcAlpha = ZEB_BLEND_ONE;
        blend.dstAlpha = ZEB_BLEND_ZERO;
    } else if (p.blend == 2) {
        // Colour becomes the source times the target's alpha, and the target's alpha is kept. A
        // source of 0.8 over an alpha of 0.5 gives 0.4; over an alpha of 1 the source replaces the
        // colour.
        blend.srcColor = ZEB_BLEND_DST_ALPHA;
        blend.dstColor = ZEB_BLEND_ZERO;
        blend.srcAlpha = ZEB_BLEND_ZERO;
        blend.dstAlpha = ZEB_BLEND_ONE;
    } else if (p.blend == 3) {
        // Alpha is weighted like colour: a source alpha of 0.5 over a target alpha of 0 leaves
        // 0.25, not 0.5.
        blend.srcColor = ZEB_BLEND_SRC_ALPHA;
        blend.dstColor = ZEB_BLEND_ONE_MINUS_SRC_ALPHA;
        blend.srcAlpha = ZEB_BLEND_SRC_ALPHA;
        blend.dstAlpha = ZEB_BLEND_ONE_MINUS_SRC_ALPHA;
    }
    return NvCreateQuadProgram(g_rig.context, false, QString::fromLatin1(p.vertex), QString::fromLatin1(p.fragment), 2,
                               "shaders missing", "bench", p.blend ? &blend : nullptr);
}

// Spreads the values four floats apart, starting at float index at, as std140 lays out float
// arrays. Three values from index 12 land at 12, 16 and 20.
void PutArray(float* block, int at, const std::vector<float>& values)
{
    for (size_t i = 0; i < values.size(); ++i)
        block[at + int(i) * 4] = values[i];
}

// Owns the programs, uniform buffers and samplers of the direct side from Open to Close; the
// common pipelines are only borrowed.
struct SDirect
{
    CZebGraphicsPipelineState* programs[kPrograms] = {};
    CZebBuffer* uniforms[kPrograms] = {};
    CZebSampler* nearest = nullptr;
    CZebSampler* linear = nullptr;
    CZebSampler* fieldLinear = nullptr;
    CNvCommonPipelines* pipelines = nullptr;

    bool Open()
    {
        SZebSamplerDesc nearestDesc, linearDesc;
        linearDesc.minFilter = linearDesc.magFilter = 2;
        nearest = g_rig.context->GetCachedSampler(0, nearestDesc);
        linear = g_rig.context->GetCachedSampler(0, linearDesc);
        // Kept apart from linear because Pass binds it solely to the second texture, and it is
        // requested with 1 instead of 0.
        fieldLinear = g_rig.context->GetCachedSampler(1, linearDesc);
        bool ok = nearest && linear && fieldLinear;
        for (int p = 0; p < kPrograms; ++p) {
            // The creation stands before && ok, so it runs even after an earlier failure; the
            // remaining entries are still filled, and one false result is enough to fail Open.
            ok = (programs[p] = BuildProgram(kProgramTable[p])) != nullptr && ok;
            if (kProgramTable[p].bytes > 0)
                ok = (uniforms[p] = g_rig.context->CreateBuffer(ZEB_BUFFER_USAGE_UNIFORM, ZEB_BUFFER_UPDATE_DYNAMIC,
                                                                kProgramTable[p].bytes)) != nullptr &&
                     ok;
        }
        pipelines = g_rig.manager->GetCommonPipelines();
        return ok && pipelines;
    }
    // Skips null entries, so it also works after an Open that failed half way. The pointers are
    // not cleared, so it may be called only once.
    void Close()
    {
        for (auto* p : programs)
            if (p)
                p->Release();
        for (auto* u : uniforms)
            if (u)
                u->Release();
        for (auto* s : {nearest, linear, fieldLinear})
            if (s)
                s->Release();
    }
    // Draws one quad with the chosen program into target. block may be null for kCopy, second is
    // null for passes with a single texture, and loadAction has to be ZEB_LOAD_LOAD where the
    // blend state needs what the target already holds.
    void Pass(int program, const float* block, INvVideoFrame* target, INvVideoFrame* first, CZebSampler* sampler,
              INvVideoFrame* second, int32_t loadAction)
    {
        if (uniforms[program])
            NvWriteGpuBuffer(uniforms[program], block, kProgramTable[program].bytes);
        SZebResourceBinding entries[3];
        int count = 0;
        if (program != kCopy)
            entries[count++] = SZebResourceBinding::InitBuffer(0, 3, uniforms[program]);
        // Without a uniform block in slot 0, the copy program takes its texture there; the other
        // programs take it in slot 1.
        entries[count++] = SZebResourceBinding::InitTexture(program == kCopy ? 0 : 1, 3, first->GetTexture(), sampler);
        if (second)
            entries[count++] = SZebResourceBinding::InitTexture(2, 3, second->GetTexture(), fieldLinear);
        SNvGpuPassDesc pass;
        pass.target = target->GetTexture();
        pass.pipeline = programs[program];
        pass.vertices =
            pipelines->GetCopyTexture2D(0).quads[CNvCommonPipelines::QuadFor(first->GetTexture(), false, false)];
        pass.bindings = entries;
        pass.bindingCount = count;
        pass.loadAction = loadAction;
        NvEncodeGpuPass(pass);
    }
};

void BM_RenderLayerCartoon(benchmark::State& state)
{
    SDirect d;
    CNvComPtr<INvVideoEffect> lut = SubEffect("lut"), field = SubEffect("tangent field");
    CNvComPtr<INvEffectSettings> lutSettings;
    if (lut)
        lut->CreateEffectSettings(lutSettings.ReleaseAndGetAddressOf());
    // Open runs first whatever the sub-effects gave, and Close then releases what it made. Testing
    // lutSettings covers lut too, because the settings exist only if lut does.
    if (!d.Open() || !field || !lutSettings) {
        state.SkipWithError("programs or sub-effects missing");
        d.Close();
        return;
    }
    lutSettings->SetStringParam(100, QStringLiteral(":/videoeffect/assets/cartoon.kvlut"));
    // The kernels are computed once here, so the timed frames only copy them into the uniform
    // blocks.
    const std::vector<float> bilateral = CNvCartoon::Kernel(3, 0.75), grading = CNvCartoon::Kernel(7, 2.25),
                             narrow = CNvCartoon::Kernel(3, 0.5), wide = CNvCartoon::Kernel(5, 0.8),
                             lic = CNvCartoon::Kernel(9, 3);
    // All intermediate frames are half size in both directions, so texel steps are divided by
    // these values and not by the output's size.
    const int hw = SEffectBenchRig::kFrameWidth / 2, hh = SEffectBenchRig::kFrameHeight / 2;
    const SNvRational one = {1, 1};
    const SNvImagePosition half = {hw, hh, 0, 0};
    auto allocate = [&] {
        CNvComPtr<INvVideoFrame> f;
        g_rig.gpu->AllocateVideoFrame(NV_PIXFMT_GPU_RGBA8, &half, &one, &one, 0, f.ReleaseAndGetAddressOf());
        return f;
    };
    uint8_t pixel[4] = {};
    // Draws one whole picture. The smoothed picture a feeds both the colour table and the line
    // passes; b collects the graded colour and, in its alpha, the lines; f is the field computed
    // from the copy p. The frames are released when the lambda returns, so taking them is part of
    // each timed iteration.
    auto frame = [&] {
        CNvComPtr<INvVideoFrame> a = allocate(), temp = allocate(), b = allocate(), t1 = allocate(), p = allocate(),
                                 f = allocate(), graded = allocate();
        // 44 floats are 176 bytes, the largest block in kProgramTable, so one array serves every
        // pass.
        float block[44] = {};
        PutArray(block, 0, bilateral);
        // Two half-size texels across. The next pass clears this and steps down instead, while the
        // kernel stays in the block.
        block[12] = 2.0f / float(hw);
        // The only smoothing pass that reads the full-size input, hence the linear sampler; the
        // second one reads a frame of its own size and uses the nearest one.
        d.Pass(kBilateral, block, temp.Get(), g_input.Get(), d.linear, nullptr, ZEB_LOAD_DONT_CARE);
        block[12] = 0;
        block[13] = 2.0f / float(hh);
        d.Pass(kBilateral, block, a.Get(), temp.Get(), d.nearest, nullptr, ZEB_LOAD_DONT_CARE);
        NvRenderSubEffect(lut.Get(), a.Get(), graded.Get(), lutSettings.Get());
        // Cleared because the next block has another layout, and leftover kernel values or steps
        // would end up in its fields.
        std::fill(std::begin(block), std::end(block), 0.0f);
        PutArray(block, 0, grading);
        block[28] = 2.0f / float(hw);
        block[30] = 2.0f;
        d.Pass(kGradingFirst, block, temp.Get(), graded.Get(), d.nearest, nullptr, ZEB_LOAD_DONT_CARE);
        block[28] = 0;
        block[29] = 2.0f / float(hh);
        block[31] = 0.23f;
        block[32] = 0.154f;
        d.Pass(kGradingSecond, block, b.Get(), temp.Get(), d.nearest, nullptr, ZEB_LOAD_DONT_CARE);
        std::fill(std::begin(block), std::end(block), 0.0f);
        PutArray(block, 0, narrow);
        PutArray(block, 12, wide);
        block[32] = 1.0f / float(hw);
        // Reads the smoothed picture before the colour table, so the grading does not influence
        // where lines appear.
        d.Pass(kXdogFirst, block, t1.Get(), a.Get(), d.nearest, nullptr, ZEB_LOAD_DONT_CARE);
        block[32] = 0;
        block[33] = 1.0f / float(hh);
        // b has to be loaded, not discarded: this pass writes alpha only, and the graded colour
        // already in b must survive.
        d.Pass(kXdogSecondAlpha, block, b.Get(), t1.Get(), d.nearest, nullptr, ZEB_LOAD_LOAD);
        // The source-over blend reads the target, so p is cleared first instead of starting with
        // whatever the pooled frame held.
        d.Pass(kCopy, nullptr, p.Get(), b.Get(), d.nearest, nullptr, ZEB_LOAD_CLEAR);
        NvRenderSubEffect(field.Get(), p.Get(), f.Get(), nullptr);
        // Has to come before the line pass, which loads the output and multiplies its colour by
        // the alpha found there.
        NvCopyGpuVideoFrame(g_input.Get(), g_output.Get(), g_rig.manager.Get());
        std::fill(std::begin(block), std::end(block), 0.0f);
        PutArray(block, 0, lic);
        block[36] = 1.0f / float(hw);
        block[37] = 1.0f / float(hh);
        block[40] = 0.293f;
        block[41] = 0.0742f;
        block[42] = 0.2188f;
        // The one full-size draw: b is scaled up with the linear sampler, and the tangent field
        // goes in as the second texture.
        d.Pass(kLic, block, g_output.Get(), b.Get(), d.linear, f.Get(), ZEB_LOAD_LOAD);
        ReadCentre(pixel);
    };
    // An untimed first frame, so that the sub-effects and the pool are ready when the timing
    // starts.
    frame();
    for (auto _ : state)
        frame();
    // An exact match of all four bytes is required, with no tolerance.
    if (std::memcmp(pixel, g_effectPixel, 4) != 0)
        state.SkipWithError("the passes drew something else than the effect");
    lut->CleanupRenderer();
    field->CleanupRenderer();
    d.Close();
}

} // namespace

// Registration order is run order, and the second benchmark needs the pixel the first one leaves.
BENCHMARK(BM_Cartoon)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_RenderLayerCartoon)->Unit(benchmark::kMillisecond)->UseRealTime();

int main(int argc, char** argv)
{
    // Has to be set before the application object exists.
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QGuiApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (!g_rig.Open()) {
        std::fprintf(stderr, "cartoon_bench: no OpenGL context (run under xvfb-run)\n");
        return 1;
    }
    g_input = g_rig.GpuFrame();
    g_output = g_rig.GpuFrame();
    if (!g_input || !g_output)
        return 1;
    g_rig.UploadPattern(g_input.Get());
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    // The global frames are reset by hand, because their destructors would otherwise run after the
    // allocator and the context are gone.
    g_input.Reset();
    g_output.Reset();
    g_rig.manager->Shutdown();
    g_rig.gpu->Shutdown();
    g_rig.context->DoneCurrent();
    delete g_rig.context;
    return 0;
}
