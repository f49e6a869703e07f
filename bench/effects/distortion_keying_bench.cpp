// The distortion, ink and keying members at 1080p against their programs drawn directly through the
// render layer in the same process: "noise wave", "water ripple" (the built-in ripple), "horror" and
// "line" (one pass each; the line effect uploads its offset row every frame on both sides), and "master
// keyer" with the shrink (the chroma keying pass into the output, the horizontal shrink pass into a pooled
// frame and the vertical one back, the same three passes issued directly with the same programs). Each
// iteration reads one pixel back, which waits for the GPU; the end checks that the pixel holds what the
// effect should draw. The ratios to watch are BM_RenderLayerX / BM_X (>= 0.9). Needs a GL context: run under
// xvfb-run with QT_QPA_PLATFORM=offscreen.

#include "bench/effects/effect_bench_rig.h"
#include "bench/effects/effect_chain_bench_support.h"
#include "engine/effects/nv_detail_effect_support.h"
#include "engine/effects/nv_effect_settings.h"
#include "engine/effects/nv_gpu_image_effect_helpers.h"
#include "engine/effects/nv_horror.h"
#include "engine/effects/nv_line.h"
#include "engine/effects/nv_master_keyer.h"
#include "engine/effects/nv_noise_wave.h"
#include "engine/effects/nv_water_ripple.h"
#include "engine/render/abstraction/nv_common_pipelines.h"

#include <benchmark/benchmark.h>

#include <QGuiApplication>
#include <QString>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

namespace {

// Times five effects against direct draws of the same programs, over one input frame and one
// output frame shared through g. main calls SetUp, which opens the rig and points g at it, so no
// benchmark may run before that. An effect benchmark goes from Make through its parameters into
// RunEffect, while a direct one fills its uniform block and loops over EncodeFullFramePass, in
// RunProgram or in its own body. Both end in CheckPixel with the same expected colour. Times and
// parameters are written out on both sides, so a pair has to be changed together.
constexpr int kWidth = SEffectBenchRig::kFrameWidth;
constexpr int kHeight = SEffectBenchRig::kFrameHeight;
// An opaque flat colour: every member's output of it is known (a keyed green goes transparent).
const uint8_t kInput[4] = {0, 255, 0, 255};

struct SBench
{
    // The frames are declared after the rig, so they would be destroyed before its allocators.
    // main still resets them by hand, because this object is static and outlives the context.
    SEffectBenchRig rig;
    CNvComPtr<INvVideoFrame> input, output;
};

SBench* g = nullptr;

// Opens the rig, allocates both frames and fills the input. The bench is a function static so g
// stays valid after the return. False covers a missing context, resource manager or frame alike.
bool SetUp()
{
    static SBench bench;
    g = &bench;
    if (!bench.rig.Open())
        return false;
    bench.input = bench.rig.GpuFrame();
    bench.output = bench.rig.GpuFrame();
    if (!bench.input || !bench.output)
        return false;
    std::vector<uint8_t> pixels(size_t(kWidth) * kHeight * 4);
    for (size_t p = 0; p < pixels.size(); p += 4)
        std::memcpy(&pixels[p], kInput, 4);
    // Rows are packed 1920 × 4 = 7680 bytes apart. With one colour throughout, the row order
    // cannot change the expected result.
    bench.rig.context->UploadTextureImage(bench.input->GetTexture(), pixels.data(), kWidth * 4, 0, 0, kWidth,
                                          kHeight, 0, 0);
    return true;
}

// Reads the output pixel at column 960, row 360: halfway across, but a third of the way along the
// rows. Both sides call it inside the timed loop, so a pair shares its cost.
void ReadCentre(uint8_t* pixel)
{
    g->rig.context->DownloadTextureImage(g->output->GetTexture(), pixel, 4, kWidth / 2, kHeight / 3, 1, 1, 0,
                                         0);
}

// Compares in the 0 to 1 range with a tolerance of 3/255: a green of 253 passes for an expected
// 255 and 250 fails. It returns at the first channel that is off, which keeps SkipWithError to one
// call. Called after the loop, it marks the result as an error without touching the timing.
void CheckPixel(benchmark::State& state, const uint8_t* pixel, const double want[4], const char* what)
{
    for (int ch = 0; ch < 4; ++ch)
        if (std::abs(pixel[ch] / 255.0 - want[ch]) > 3.0 / 255) {
            state.SkipWithError(what);
            return;
        }
}

const double kSame[4] = {kInput[0] / 255.0, kInput[1] / 255.0, kInput[2] / 255.0, 1};
// The key colour fills the frame, so alpha drops to 0, and premultiplying by that alpha clears the
// colour channels too.
const double kKeyed[4] = {0, 0, 0, 0};

// Times one effect whose references stay with the caller, which calls CleanupRenderer afterwards.
// The first Render's result is not looked at, since a render that keeps failing is caught by the
// first timed call.
void RunEffect(benchmark::State& state, INvVideoEffect* effect, INvEffectSettings* settings,
               const double want[4])
{
    INvVideoFrame* inputs[1] = {g->input.Get()};
    uint8_t pixel[4] = {};
    // The programs are built outside the timing, as the direct side builds its own beforehand.
    effect->Render(inputs, 1, g->output.Get(), settings, nullptr, 0);
    for (auto _ : state) {
        if (NV_FAILED(effect->Render(inputs, 1, g->output.Get(), settings, nullptr, 0))) {
            // SkipWithError does not end a range-based benchmark loop by itself, so the return is
            // needed; it also skips the pixel check.
            state.SkipWithError("render failed");
            return;
        }
        ReadCentre(pixel);
    }
    CheckPixel(state, pixel, want, "the effect drew something else");
}

// Creates an effect through its factory, then a settings object from that effect. If the factory
// yields nothing, the returned pointer is null and *settings is left as it was.
CNvComPtr<INvVideoEffect> Make(NvResult (*create)(const CNvByteArray&, INvVideoEffectResourceManager*,
                                                  uint8_t, INvVideoEffect**),
                               const char* name, CNvComPtr<INvEffectSettings>* settings)
{
    CNvComPtr<INvVideoEffect> effect;
    create(name, g->rig.manager.Get(), 1, effect.ReleaseAndGetAddressOf());
    if (effect)
        effect->CreateEffectSettings(settings->ReleaseAndGetAddressOf());
    return effect;
}

// Picks the vertex buffer that suits the orientation of the texture about to be sampled. It
// belongs to the common pipelines, so callers do not release it.
CZebBuffer* Quad(CZebTexture* oriented)
{
    return g->rig.manager->GetCommonPipelines()
        ->GetCopyTexture2D(0)
        .quads[CNvCommonPipelines::QuadFor(oriented, false, false)];
}

// The 2 is the number of vertex attributes, position and texture coordinate, matching four floats
// per corner. The caller checks the result for null and releases it.
CZebGraphicsPipelineState* Program(const char* vertex, const char* fragment)
{
    return NvCreateQuadProgram(g->rig.context, false, QString::fromLatin1(vertex),
                               QString::fromLatin1(fragment), 2, "shaders missing", "bench");
}

const char* const kIdentityVertex = ":/shaders/DrawIdentityTexture2DCommon.vert.kvc";

void BM_NoiseWave(benchmark::State& state)
{
    CNvComPtr<INvEffectSettings> s;
    CNvComPtr<INvVideoEffect> effect = Make(NvCreateNoiseWaveEffect, "noise wave", &s);
    // BM_RenderLayerNoiseWave turns the same 1000000 into its time uniform; the two must stay
    // equal for the pair to draw the same moment.
    s->SetTimes(1000000, 0, 10000000);
    RunEffect(state, effect.Get(), s.Get(), kSame); // a flat picture stays flat
    effect->CleanupRenderer();
}

void BM_WaterRipple(benchmark::State& state)
{
    CNvComPtr<INvEffectSettings> s;
    CNvComPtr<INvVideoEffect> effect = Make(NvCreateWaterRippleEffect, "water ripple", &s);
    s->SetTimes(3000000, 0, 10000000); // the waves have died out: the flat colour
    RunEffect(state, effect.Get(), s.Get(), kSame);
    effect->CleanupRenderer();
}

void BM_Horror(benchmark::State& state)
{
    CNvComPtr<INvEffectSettings> s;
    CNvComPtr<INvVideoEffect> effect = Make(NvCreateHorrorEffect, "horror", &s);
    RunEffect(state, effect.Get(), s.Get(), kSame); // bright green: no ink
    effect->CleanupRenderer();
}

void BM_MasterKeyerShrink(benchmark::State& state)
{
    CNvComPtr<INvEffectSettings> s;
    CNvComPtr<INvVideoEffect> effect = Make(NvCreateMasterKeyerEffect, "master keyer", &s);
    s->SetColorParam(NV_MASTER_KEYER_PARAM_KEY_COLOR, 0, 1, 0, 1);
    s->SetFloatParam(NV_MASTER_KEYER_PARAM_SHRINK_INTENSITY, 1.0);
    RunEffect(state, effect.Get(), s.Get(), kKeyed);
    effect->CleanupRenderer();
}

void BM_Line(benchmark::State& state)
{
    CNvComPtr<INvEffectSettings> s;
    CNvComPtr<INvVideoEffect> effect = Make(NvCreateLineEffect, "line", &s);
    s->SetStringParam(NV_LINE_PARAM_STYLE, "swipe");
    // The progress and the skew reappear in BM_RenderLayerLine, as the 0.4f given to NvLineOffsets
    // and the 10 degrees inside k.
    s->SetFloatParam(NV_LINE_PARAM_PROGRESS, 0.4);
    s->SetFloatParam(NV_LINE_PARAM_SKEW, 10);
    RunEffect(state, effect.Get(), s.Get(), kSame); // flat rows shifted stay flat
    effect->CleanupRenderer();
}

// One program of the quad layout drawn from the input into the output with its block rewritten
// every iteration, as the member does.
void RunProgram(benchmark::State& state, const char* vertex, const char* fragment, const void* block,
                int32_t bytes, CZebTexture* second, const double want[4])
{
    CZebContext* context = g->rig.context;
    CZebGraphicsPipelineState* program = Program(vertex, fragment);
    CZebBuffer* uniforms = context->CreateBuffer(ZEB_BUFFER_USAGE_UNIFORM, ZEB_BUFFER_UPDATE_DYNAMIC, bytes);
    SZebSamplerDesc linear;
    linear.minFilter = linear.magFilter = 2;
    const SZebSamplerDesc nearest;
    // A lone input is sampled linearly, as for noise wave and water ripple. With a second texture
    // the input switches to nearest, which is the horror case.
    CZebSampler* sampler = context->GetCachedSampler(0, second ? nearest : linear);
    CZebSampler* secondSampler = context->GetCachedSampler(1, nearest);
    CZebBuffer* quad = Quad(g->input->GetTexture());
    if (!program || !uniforms || !sampler || !quad) {
        state.SkipWithError("program missing");
        return;
    }
    uint8_t pixel[4] = {};
    for (auto _ : state) {
        NvWriteGpuBuffer(uniforms, block, bytes);
        // Slot 0 is the uniform block, 1 the input and 2 the optional second texture. The third
        // entry is built even when second is null; the count of 2 passed below then keeps it out
        // of the bindings.
        const SZebResourceBinding entries[3] = {
            SZebResourceBinding::InitBuffer(0, 3, uniforms),
            SZebResourceBinding::InitTexture(1, 3, g->input->GetTexture(), sampler),
            SZebResourceBinding::InitTexture(2, 3, second, secondSampler)};
        EncodeFullFramePass(context, g->output->GetTexture(), program, quad, entries, second ? 3 : 2);
        ReadCentre(pixel);
    }
    sampler->Release();
    secondSampler->Release();
    uniforms->Release();
    program->Release();
    CheckPixel(state, pixel, want, "the program drew something else");
}

void BM_RenderLayerNoiseWave(benchmark::State& state)
{
    // Six 4-byte members make 24 bytes without padding, and their order has to follow the shader's
    // block. The time is 1000000 / 1200000.0 + 0.1, about 0.933; with an integer divisor the
    // quotient would be 0 and the time 0.1.
    struct
    {
        float time, magnitude, waveLength, waveAmplify, waveFrequency;
        int32_t bottomUp;
    } block = {float(1000000 / 1200000.0 + 0.1), 0.01f, 0.05f, 0.01f, 1.0f, 0};
    RunProgram(state, kIdentityVertex, ":/shaders/NoiseWave.frag.kvc", &block, sizeof(block), nullptr, kSame);
}

void BM_RenderLayerWaterRipple(benchmark::State& state)
{
    // Width, height, then the time: 3000000 / 1200000.0 + 0.1 = 2.6, from the same 3000000 that
    // BM_WaterRipple sets.
    const float block[4] = {float(kWidth), float(kHeight), float(3000000 / 1200000.0 + 0.1), 0};
    RunProgram(state, kIdentityVertex, ":/shaders/WaterRippleHeartRiver.frag.kvc", block, sizeof(block),
               nullptr, kSame);
}

void BM_RenderLayerHorror(benchmark::State& state)
{
    CZebContext* context = g->rig.context;
    std::vector<uint8_t> pixels(36 * 6 * 4);
    for (int y = 0; y < 6; ++y)
        for (int x = 0; x < 36; ++x) {
            uint8_t* p = &pixels[size_t((y * 36 + x) * 4)];
            p[0] = p[1] = p[2] = kNvHorrorPattern[y][x];
            p[3] = 255;
        }
    CZebTexture* pattern = context->CreateTexture(ZEB_FORMAT_RGBA8, SZebSize{36, 6}, 1, 0);
    context->UploadTextureImage(pattern, pixels.data(), 36 * 4, 0, 0, 36, 6, 0, 0);
    const float cell = NvHorrorCellSize(kWidth, kHeight);
    struct
    {
        float sampleStep[2], patternSize[2];
        // The flag and three padding ints complete a second group of 16 bytes, for a 32-byte
        // block.
        int32_t bottomUp, pad[3];
    } block = {{1.0f / kWidth, 1.0f / kHeight}, {cell / kWidth, cell / kHeight}, 0, {0, 0, 0}};
    RunProgram(state, ":/shaders/Horror.vert.kvc", ":/shaders/Horror.frag.kvc", &block, sizeof(block),
               pattern, kSame);
    pattern->Release();
}

// The line effect's frame directly: the offset row worked out and uploaded, the four skewed corners
// and the block written, one pass.
void BM_RenderLayerLine(benchmark::State& state)
{
    CZebContext* context = g->rig.context;
    CZebGraphicsPipelineState* program = Program(kIdentityVertex, ":/shaders/Line.frag.kvc");
    CZebBuffer* uniforms = context->CreateBuffer(ZEB_BUFFER_USAGE_UNIFORM, ZEB_BUFFER_UPDATE_DYNAMIC, 12);
    // Four corners of four floats, 64 bytes. The pass needs vertices of its own because the skew
    // shifts the texture coordinates of the upper corners.
    CZebBuffer* vertices = context->CreateBuffer(ZEB_BUFFER_USAGE_VERTEX, ZEB_BUFFER_UPDATE_DYNAMIC, 64);
    CZebTexture* offsets = context->CreateTexture(ZEB_FORMAT_RGBA8, SZebSize{kHeight, 1}, 1, 0);
    SZebSamplerDesc repeat;
    // The skew alone takes u to about 1.099, so the input has to wrap round past its edge; the
    // offset row keeps the default addressing.
    repeat.addressU = repeat.addressV = 1;
    const SZebSamplerDesc clamp;
    CZebSampler* inputSampler = context->GetCachedSampler(0, repeat);
    CZebSampler* offsetSampler = context->GetCachedSampler(0, clamp);
    if (!program || !uniforms || !vertices || !offsets) {
        state.SkipWithError("program missing");
        return;
    }
    SNvLineTables tables;
    tables.Resize(kHeight);
    // The 10 degree skew as a shift in texture coordinates: tan(10°) is about 0.1763, times 1080 /
    // 1920 gives about 0.099 of the frame width.
    const float k = float(std::tan(10 * M_PI / 180.0) * kHeight / kWidth);
    uint8_t pixel[4] = {};
    std::vector<uint8_t> texels(size_t(kHeight) * 4, 0);
    for (auto _ : state) {
        const std::vector<uint8_t> red = NvLineOffsets(tables, true, 0.4f);
        for (int i = 0; i < kHeight; ++i)
            texels[size_t(i) * 4] = red[size_t(i)];
        context->UploadTextureImage(offsets, texels.data(), kHeight * 4, 0, 0, kHeight, 1, 0, 0);
        float v[16];
        for (int i = 0; i < 4; ++i) {
            context->GetQuadCorner(i, v + i * 4);
            // GetQuadCorner has filled x and y in -1 to 1; the texture coordinates are derived
            // from them. Corner (1, 1) becomes u = 1.099, v = 0, while (-1, -1) gets no k and
            // becomes u = 0, v = 1.
            v[i * 4 + 2] = (v[i * 4] + 1) * 0.5f + (v[i * 4 + 1] > 0 ? k : 0);
            v[i * 4 + 3] = (1 - v[i * 4 + 1]) * 0.5f;
        }
        NvWriteGpuBuffer(vertices, v, sizeof(v));
        const struct
        {
            float blurCoeff;
            int32_t isHorizontal, isSwipeInverse;
        } block = {1.0f, 1, 0};
        NvWriteGpuBuffer(uniforms, &block, sizeof(block));
        const SZebResourceBinding entries[3] = {
            SZebResourceBinding::InitBuffer(0, 3, uniforms),
            SZebResourceBinding::InitTexture(1, 3, g->input->GetTexture(), inputSampler),
            SZebResourceBinding::InitTexture(2, 3, offsets, offsetSampler)};
        EncodeFullFramePass(context, g->output->GetTexture(), program, vertices, entries, 3);
        ReadCentre(pixel);
    }
    inputSampler->Release();
    offsetSampler->Release();
    offsets->Release();
    vertices->Release();
    uniforms->Release();
    program->Release();
    CheckPixel(state, pixel, kSame, "the pass drew something else");
}

// The keyer's three passes directly: the chroma keying pass into the output (straight), the
// horizontal shrink pass into a pooled frame, the vertical one back into the output premultiplying.
void BM_RenderLayerMasterKeyerShrink(benchmark::State& state)
{
    CZebContext* context = g->rig.context;
    CZebGraphicsPipelineState* key = Program(kIdentityVertex, ":/shaders/MasterKeyer.frag.kvc");
    CZebGraphicsPipelineState* shrink = Program(kIdentityVertex, ":/shaders/MasterKeyerShrink.frag.kvc");
    CZebBuffer* keyUniforms = context->CreateBuffer(ZEB_BUFFER_USAGE_UNIFORM, ZEB_BUFFER_UPDATE_DYNAMIC, 80);
    CZebBuffer* shrinkUniforms =
        context->CreateBuffer(ZEB_BUFFER_USAGE_UNIFORM, ZEB_BUFFER_UPDATE_DYNAMIC, 48);
    const SZebSamplerDesc nearest;
    CZebSampler* sampler = context->GetCachedSampler(0, nearest);
    if (!key || !shrink || !keyUniforms || !shrinkUniforms || !sampler) {
        state.SkipWithError("program missing");
        return;
    }
    const float green[3] = {0, 1, 0};
    const SNvChromaKey k = NvMasterKeyerChromaKey(green, 0, 0.25);
    const float c = std::cos(k.beta), s = std::sin(k.beta);
    // The first four values are a 2 × 2 rotation by beta and the next four its transpose, which
    // undoes it. Sixteen values are listed; the last four of the 20 are zero by initialisation,
    // and the full 80 bytes are uploaded.
    float keyBlock[20] = {c,
                          -s,
                          s,
                          c,
                          c,
                          s,
                          -s,
                          c,
                          k.chromaLength,
                          k.luma,
                          k.softBorder,
                          float(M_PI / 2),
                          k.spillFactor,
                          k.spillThreshold,
                          0,
                          0};
    float kernel[3], sum = 0;
    NvMasterKeyerShrinkKernel(1.0, kernel, &sum);
    // The three weights fill the first group of four and their sum is repeated over the second.
    // The last group starts with the sampling step: one texel across here, one texel down in the
    // next block.
    float across[12] = {kernel[0], kernel[1], kernel[2], 0, sum, sum, sum, sum, 1.0f / kWidth, 0, 0, 0};
    float down[12] = {kernel[0], kernel[1], kernel[2], 0, sum, sum, sum, sum, 0, 1.0f / kHeight, 0, 0};
    int32_t premultiply = 1;
    // The flag is an integer in the block, so its bits are copied; assigning 1 to the float would
    // store 0x3F800000. The across block leaves this slot 0, so the horizontal pass does not
    // premultiply.
    std::memcpy(&down[10], &premultiply, 4);
    uint8_t pixel[4] = {};
    for (auto _ : state) {
        // Declared inside the loop so the frame is released after the iteration, which makes
        // fetching it part of the timing.
        CNvComPtr<INvVideoFrame> between;
        NvAllocateIntermediate(g->rig.manager.Get(), g->output.Get(), between.ReleaseAndGetAddressOf());
        NvWriteGpuBuffer(keyUniforms, keyBlock, sizeof(keyBlock));
        SZebResourceBinding entries[2] = {
            SZebResourceBinding::InitBuffer(0, 3, keyUniforms),
            SZebResourceBinding::InitTexture(1, 3, g->input->GetTexture(), sampler)};
        // The output doubles as scratch: the keyed picture drawn here is the source of the
        // horizontal pass. That pass needs another target, because a pass cannot sample the
        // texture it draws into.
        EncodeFullFramePass(context, g->output->GetTexture(), key, Quad(g->input->GetTexture()), entries, 2);
        NvWriteGpuBuffer(shrinkUniforms, across, sizeof(across));
        entries[0] = SZebResourceBinding::InitBuffer(0, 3, shrinkUniforms);
        entries[1] = SZebResourceBinding::InitTexture(1, 3, g->output->GetTexture(), sampler);
        EncodeFullFramePass(context, between->GetTexture(), shrink, Quad(g->output->GetTexture()), entries,
                            2);
        // The shared uniform buffer is rewritten once the horizontal pass has been encoded; doing
        // it earlier would give both passes the vertical step. entries[0] still refers to it, so
        // just the texture changes.
        NvWriteGpuBuffer(shrinkUniforms, down, sizeof(down));
        entries[1] = SZebResourceBinding::InitTexture(1, 3, between->GetTexture(), sampler);
        EncodeFullFramePass(context, g->output->GetTexture(), shrink, Quad(between->GetTexture()), entries,
                            2);
        ReadCentre(pixel);
    }
    sampler->Release();
    keyUniforms->Release();
    shrinkUniforms->Release();
    key->Release();
    shrink->Release();
    CheckPixel(state, pixel, kKeyed, "the passes drew something else");
}

} // namespace

// The direct benchmark of a pair is registered right before its effect, so the two times print
// next to each other. Real time is used because the thread waits for the GPU, which CPU time would
// miss.
BENCHMARK(BM_RenderLayerNoiseWave)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_NoiseWave)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_RenderLayerWaterRipple)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_WaterRipple)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_RenderLayerHorror)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Horror)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_RenderLayerLine)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Line)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_RenderLayerMasterKeyerShrink)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_MasterKeyerShrink)->Unit(benchmark::kMillisecond)->UseRealTime();

int main(int argc, char** argv)
{
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QGuiApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    // Comes after the application object, which Qt needs before an OpenGL context can be made.
    if (!SetUp()) {
        std::fprintf(stderr, "distortion_keying_bench: no OpenGL context (run under xvfb-run)\n");
        return 1;
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    // Everything on the context goes before it, and it before the application.
    g->input.Reset();
    g->output.Reset();
    // With the frames gone, the manager and then the GPU allocator shut down while the context is
    // still current.
    g->rig.manager->Shutdown();
    g->rig.gpu->Shutdown();
    g->rig.context->DoneCurrent();
    delete g->rig.context;
    return 0;
}
