// The blur family at 1080p RGBA8, each effect against the same shader passes drawn through the
// render layer directly in the same process (the same programs, taps, intermediate frames and
// uniform writes, without the effect framework): the Gaussian blur at radius 10 (two passes of 19
// taps) against a plain separable two-pass 19-tap draw, the plain dir and zoom blurs (one 16-tap
// pass), the particle blur (one pass) and the spiral blur (turn and spiral passes). Every iteration
// reads one pixel back, which waits for the GPU; at the end the effect's and the baseline's centre
// pixels must agree, and the programs the context holds are counted before and after the effect's
// loop (counter "program_builds": 0 means no program was built while rendering).
// Needs a GL context: run under xvfb-run with QT_QPA_PLATFORM=offscreen.

#include "engine/effects/nv_dir_blur.h"
#include "engine/effects/nv_effect_settings.h"
#include "engine/effects/nv_gaussian_blur.h"
#include "engine/effects/nv_gpu_image_effect_helpers.h"
#include "engine/effects/nv_particle_blur.h"
#include "engine/effects/nv_spiral_blur.h"
#include "engine/effects/nv_zoom_blur.h"
#include "engine/render/abstraction/nv_common_pipelines.h"
#include "engine/render/abstraction/nv_gpu_video_frame.h"
#include "engine/render/abstraction/zeb_context.h"
#include "engine/render/abstraction/zeb_device.h"
#include "engine/render/abstraction/zeb_graphics_render_target.h"
#include "engine/render/opengl/zeb_ogl_context.h"
#include "tests/engine/effects/test_video_effect_support.h"
#include "tests/engine/render/render_test_support.h"

#include <benchmark/benchmark.h>

#include <QGuiApplication>
#include <QString>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <vector>

using vantrel::test::CFakeResourceManager;

namespace {

// Each effect and its hand-written baseline run as two separate benchmarks that share one input
// frame and meet only through a string key. SetUp fills the bench state behind g, RunEffect stores
// the last centre pixel of an effect under its key, and RunRaw stores the baseline's pixel under
// the same key. After all runs, main walks the effect pixels, compares them with the baseline's
// and turns differences into the exit code. The settings given to an effect and the numbers
// written by hand into its baseline's uniform block therefore have to be changed together.
constexpr int kWidth = 1920;
constexpr int kHeight = 1080;
const SNvRational kOne = {1, 1};

// State shared by the benchmarks, reached through g. The input is written once in SetUp and only
// read afterwards. The first pass of a two-pass baseline writes middle and the second one reads
// it.
struct SBench
{
    CZebDevice* device = nullptr;
    CZebContext* context = nullptr;
    CNvComPtr<CFakeResourceManager> manager;
    CNvComPtr<INvVideoFrame> input, output, middle, baselineOutput;
    // Keyed by the short name both sides of a pair pass in, such as "dir". Map nodes do not move
    // on insertion, so a pointer to an entry's four bytes stays valid while other keys are added.
    std::map<std::string, uint8_t[4]> effectPixels, baselinePixels;
};

SBench* g = nullptr;

// Failure is read from the returned pointer and not from the allocator's result code, so SetUp
// tests all four frames before it uses them.
CNvComPtr<INvVideoFrame> GpuFrame()
{
    const SNvImagePosition pos = {kWidth, kHeight, 0, 0};
    CNvComPtr<INvVideoFrame> f;
    g->manager->gpuAllocator->AllocateVideoFrame(NV_PIXFMT_GPU_RGBA8, &pos, &kOne, &kOne, 0,
                                                 f.ReleaseAndGetAddressOf());
    return f;
}

// The order matters: the context has to be current before the allocator makes frames, and the
// frames have to exist before the picture is uploaded. A false result makes main stop before a
// benchmark runs.
bool SetUp()
{
    // Static because g keeps pointing at it after this function returns.
    static SBench bench;
    g = &bench;
    bench.device = CZebDevice::Create(ZEB_BACKEND_OPENGL);
    bench.context = vantrel::test::CreateRenderContext(bench.device);
    if (!bench.context || !bench.context->MakeCurrent())
        return false;
    bench.manager = CNvComPtr<CFakeResourceManager>::Adopt(new CFakeResourceManager(0));
    NvCreateGpuVideoFrameAllocator(512ull << 20, false, true, bench.manager->gpuAllocator.ReleaseAndGetAddressOf());
    // A picture with detail everywhere: stripes, ramps and a checker.
    std::vector<uint8_t> pixels(size_t(kWidth) * kHeight * 4);
    for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x) {
            // At x = 960, y = 540 this gives 6720 & 255 = 64, 1620 & 255 = 84 and, since 60 + 33
            // is odd, 230. Alpha is 255 throughout.
            uint8_t* p = &pixels[(size_t(y) * kWidth + x) * 4];
            p[0] = uint8_t((x * 7) & 255);
            p[1] = uint8_t((y * 3) & 255);
            p[2] = ((x / 16 + y / 16) & 1) ? 230 : 20;
            p[3] = 255;
        }
    bench.input = GpuFrame();
    bench.output = GpuFrame();
    bench.middle = GpuFrame();
    bench.baselineOutput = GpuFrame();
    // The && chain stops at the first null frame, so the upload never dereferences a frame that
    // was not made. Rows are tightly packed, 1920 * 4 = 7680 bytes each.
    return bench.input && bench.output && bench.middle && bench.baselineOutput &&
           bench.context->UploadTextureImage(bench.input->GetTexture(), pixels.data(), kWidth * 4, 0, 0, kWidth,
                                             kHeight, 0, 0);
}

// The downcast holds because SetUp creates the device with the OpenGL backend; another backend
// would need its own count here.
size_t Programs()
{
    return static_cast<CZebOglContext*>(g->context)->CachedProgramCount();
}

// Downloads a 1x1 region at (960, 540), so the copy itself costs little next to the rendering it
// waits for.
void ReadCentre(INvVideoFrame* frame, uint8_t pixel[4])
{
    g->context->DownloadTextureImage(frame->GetTexture(), pixel, 4, kWidth / 2, kHeight / 2, 1, 1, 0, 0);
}

// Creates the effect through its factory, lets set change the default settings, then times Render
// plus one readback. The key has to equal the one given to RunRaw by the matching baseline,
// otherwise main finds nothing to compare.
void RunEffect(benchmark::State& state, const char* key, NvResult (*create)(const CNvByteArray&,
                                                                          INvVideoEffectResourceManager*, uint8_t,
                                                                          INvVideoEffect**),
               const char* name, const std::function<void(INvEffectSettings*)>& set)
{
    CNvComPtr<INvVideoEffect> effect;
    if (NV_FAILED(create(name, g->manager.Get(), 1, effect.ReleaseAndGetAddressOf())) || !effect) {
        state.SkipWithError("no effect");
        return;
    }
    CNvComPtr<INvEffectSettings> settings;
    effect->CreateEffectSettings(settings.ReleaseAndGetAddressOf());
    set(settings.Get());
    INvVideoFrame* inputs[1] = {g->input.Get()};
    // The entry is created only once the effect exists, so an effect that could not be created
    // leaves no key behind and main does not compare it.
    uint8_t* pixel = g->effectPixels[key];
    // One render outside the loop builds the programs, as the video processor's preparation does.
    effect->Render(inputs, 1, g->output.Get(), settings.Get(), nullptr, 0);
    // Waits for the warm-up render to finish, so that its GPU work does not leak into the first
    // timed iteration.
    ReadCentre(g->output.Get(), pixel);
    // Taken after the warm-up, so the programs that render built are left out of the counter.
    const size_t before = Programs();
    for (auto _ : state) {
        if (NV_FAILED(effect->Render(inputs, 1, g->output.Get(), settings.Get(), nullptr, 0))) {
            state.SkipWithError("render failed");
            return;
        }
        ReadCentre(g->output.Get(), pixel);
    }
    state.counters["program_builds"] = double(Programs() - before);
    effect->CleanupRenderer();
}

// One pass of the baseline: a program, its uniform bytes, a source texture and sampler, a target
// and a quad, all made once before the loop.
struct SRawPass
{
    // RunRaw releases the program, uniforms and sampler once per pass, so a pass has to own one
    // reference to each. The source, target and quad are borrowed and are not released.
    CZebGraphicsPipelineState* program = nullptr;
    CZebBuffer* uniforms = nullptr;
    // Copied into the uniform buffer again on every draw; the buffer has to be at least this long.
    std::vector<uint8_t> bytes;
    CZebTexture* source = nullptr;
    CZebSampler* sampler = nullptr;
    CZebTexture* target = nullptr;
    CZebBuffer* quad = nullptr;
    int32_t uniformStages = 3;
};

// Draws one pass: uniform bytes to slot 0, source texture to slot 1, then a four-vertex quad over
// the whole target. The bindings and the render target are made and released on each call, so
// their cost is part of the baseline's time.
void EncodeRaw(const SRawPass& p)
{
    CZebContext* context = g->context;
    // The bytes are written before the pass is encoded, so the draw reads this pass's values.
    void* mapped = context->MapBufferRange(p.uniforms, 0, int32_t(p.bytes.size()));
    std::memcpy(mapped, p.bytes.data(), p.bytes.size());
    context->UnmapBufferRange(mapped);
    const SZebResourceBinding entries[2] = {SZebResourceBinding::InitBuffer(0, p.uniformStages, p.uniforms),
                                            SZebResourceBinding::InitTexture(1, 3, p.source, p.sampler)};
    CZebShaderResourceBindings* bindings = context->CreateShaderResourceBindings(entries, 2);
    SZebColorAttachment attachment;
    attachment.Init(p.target);
    CZebGraphicsRenderTarget* target = CZebGraphicsRenderTarget::Create(attachment, nullptr, 0);
    attachment.Release();
    CZebCommandBuffer* cb = context->BeginCommandEncoding(0);
    cb->BeginGraphicsPass(target, 0);
    cb->SetGraphicsPipelineState(p.program);
    cb->SetViewport({0, 0, float(kWidth), float(kHeight), 0, 1});
    const SZebVertexBufferBinding vb{p.quad, 0};
    cb->SetVertexBuffers(&vb, 1, nullptr, 0, false);
    cb->SetShaderResourceBindings(bindings);
    cb->Draw(4, 0, 1, 0);
    cb->EndGraphicsPass();
    context->EndCommandEncoding();
    // Both objects are used by the encoded pass, so they are released only after the encoding has
    // ended.
    target->Release();
    bindings->Release();
}

// Draws the passes in the order given, which matters when a later pass samples what an earlier one
// wrote. The last pass has to target baselineOutput, because that is the frame read back.
void RunRaw(benchmark::State& state, const char* key, std::vector<SRawPass> passes)
{
    // Set-up helpers report failure as a null pointer, and this is the one place that checks for
    // it. Leaving here also keeps the key out of baselinePixels.
    for (const SRawPass& p : passes)
        if (!p.program || !p.uniforms || !p.source || !p.sampler || !p.target || !p.quad) {
            state.SkipWithError("baseline set-up failed");
            return;
        }
    uint8_t* pixel = g->baselinePixels[key];
    for (auto _ : state) {
        for (const SRawPass& p : passes)
            EncodeRaw(p);
        ReadCentre(g->baselineOutput.Get(), pixel);
    }
    // One release per pass, even where two passes share an object; the sharing code adds the extra
    // reference.
    for (SRawPass& p : passes) {
        p.program->Release();
        p.uniforms->Release();
        p.sampler->Release();
    }
}

// Turns short names into resource paths: "DirBlur" becomes ":/shaders/DirBlur.frag.kvc". The
// caller owns the returned program, and RunRaw gives it back.
CZebGraphicsPipelineState* Program(const char* vertex, const char* fragment, int attributes = 2)
{
    return NvCreateQuadProgram(g->context, false, QStringLiteral(":/shaders/%1.vert.kvc").arg(vertex),
                               QStringLiteral(":/shaders/%1.frag.kvc").arg(fragment), attributes, "bench", "bench");
}

// Marked dynamic because EncodeRaw rewrites the contents for every draw.
CZebBuffer* Uniforms(int32_t bytes)
{
    return g->context->CreateBuffer(ZEB_BUFFER_USAGE_UNIFORM, ZEB_BUFFER_UPDATE_DYNAMIC, bytes);
}

// With linear false the descriptor keeps its default filters. The sampler comes from a cache, yet
// the caller holds a reference that RunRaw releases.
CZebSampler* Sampler(bool linear)
{
    SZebSamplerDesc d;
    if (linear)
        d.minFilter = d.magFilter = 2;
    return g->context->GetCachedSampler(0, d);
}

// The quad depends on the texture being sampled, not on the target. It belongs to the common
// pipelines, so a pass must not release it.
CZebBuffer* QuadOf(CZebTexture* source)
{
    return g->manager->GetCommonPipelines()->GetCopyTexture2D(0).quads[CNvCommonPipelines::QuadFor(source, false, false)];
}

// Copies the smaller of the two sizes and leaves the rest zero: five floats, 20 bytes, asked for
// as 32 give 12 zero bytes at the end. An array binds by reference, so sizeof covers the whole
// array and not a pointer. T has to be trivially copyable.
template <typename T> std::vector<uint8_t> Bytes(const T& v, size_t size = sizeof(T))
{
    std::vector<uint8_t> b(size);
    std::memcpy(b.data(), &v, std::min(size, sizeof(T)));
    return b;
}

// Gaussian blur, radius 10: 19 taps 10/9 texels apart, linear filtering.
void BM_GaussianBlurRadius10(benchmark::State& state)
{
    RunEffect(state, "gaussian", NvCreateGaussianBlur, "gaussian blur",
              [](INvEffectSettings* s) { s->SetFloatParam(NV_GAUSSIAN_BLUR_PARAM_RADIUS, 10); });
}

// Blurs across into the middle frame, then down into the baseline output. Both passes use one
// program and differ only in the step and the textures.
void BM_PlainSeparable19Tap(benchmark::State& state)
{
    float weights[CNvGaussianBlur::kMaxHalfTaps + 1];
    CNvGaussianBlur::Weights(9, 9, weights);
    // 42 floats are the 168 bytes of the uniform block: weights in the first 40, then the
    // horizontal and the vertical step.
    float block[42] = {};
    // Ten weights, the centre and nine to a side, cover 2 * 9 + 1 = 19 taps. Weight k goes to
    // float 4 * k, the 16-byte spacing std140 gives array elements.
    for (int k = 0; k <= 9; ++k)
        block[4 * k] = weights[k];
    // The step is in texture coordinates: 10 / 9 = 1.11 texels, divided by 1920, is about
    // 0.000579.
    block[40] = float(10.0 / 9 / kWidth);
    SRawPass first;
    first.program = Program("DrawIdentityTexture2DCommon", "GaussianBlurSample3");
    first.uniforms = Uniforms(168);
    first.bytes = Bytes(block, 168);
    first.source = g->input->GetTexture();
    first.sampler = Sampler(true);
    first.target = g->middle->GetTexture();
    first.quad = QuadOf(first.source);
    // This copies raw pointers without counting them. The program and the sampler stay shared and
    // need an extra reference each, while the uniform buffer is replaced by one of its own.
    SRawPass second = first;
    second.program->AddRef();
    second.uniforms = Uniforms(168);
    second.sampler->AddRef();
    // Clearing the horizontal step leaves a purely vertical pass, with 1.11 / 1080, about 0.00103,
    // as its step.
    block[40] = 0;
    block[41] = float(10.0 / 9 / kHeight);
    second.bytes = Bytes(block, 168);
    second.source = g->middle->GetTexture();
    second.target = g->baselineOutput->GetTexture();
    // The intermediate frame is a render target like the effect's, read the same way.
    second.quad = QuadOf(g->output->GetTexture());
    RunRaw(state, "gaussian", {first, second});
}

// Length 40 and angle 30 reappear as plain numbers in BM_PlainDir16Tap.
void BM_DirBlurPlain(benchmark::State& state)
{
    RunEffect(state, "dir", NvCreateDirBlur, "dir blur", [](INvEffectSettings* s) {
        s->SetFloatParam(NV_DIR_BLUR_PARAM_LENGTH, 40);
        s->SetFloatParam(NV_DIR_BLUR_PARAM_ANGLE, 30);
    });
}

void BM_PlainDir16Tap(benchmark::State& state)
{
    // Converts 30 degrees to radians. The sign s turns the vertical step round for textures that
    // are not stored bottom-up.
    const double a = 30 * 0.017453292, s = g->input->GetTexture()->IsBottomUp() ? 1 : -1;
    struct
    {
        // Sixteen taps have 15 gaps, so the 40-pixel length is divided by 15. At 30 degrees the
        // step is 0.866 * 40 / 1920 / 15, about 0.00120, across and 0.5 * 40 / 1080 / 15, about
        // 0.00123, down. The int after count fills the block up to 16 bytes.
        float step[2];
        int32_t count, pad;
    } block = {{float(std::cos(a) * 40 / kWidth / 15), float(s * std::sin(a) * 40 / kHeight / 15)}, 16, 0};
    SRawPass p;
    p.program = Program("DrawIdentityTexture2DCommon", "DirBlur");
    p.uniforms = Uniforms(16);
    p.bytes = Bytes(block);
    p.source = g->input->GetTexture();
    p.sampler = Sampler(true);
    p.target = g->baselineOutput->GetTexture();
    p.quad = QuadOf(p.source);
    RunRaw(state, "dir", {p});
}

void BM_ZoomBlurPlain(benchmark::State& state)
{
    RunEffect(state, "zoom", NvCreateZoomBlur, "zoom blur", [](INvEffectSettings* s) {
        s->SetFloatParam(NV_ZOOM_BLUR_PARAM_LENGTH, 50);
        s->SetFloatParam(NV_ZOOM_BLUR_PARAM_CENTER_X, 0.2);
    });
}

void BM_PlainZoom16Tap(benchmark::State& state)
{
    struct
    {
        // Eight four-byte members make the 32 bytes of the uniform buffer. The centre x of 0.6
        // belongs to the 0.2 set on the effect: (0.2 + 1) / 2 = 0.6.
        float center[2], step[2], length;
        int32_t count;
        float p, pad;
    } block = {{0.6f, 0.5f}, {1.0f / kWidth, 1.0f / kWidth}, 50, 16, 0, 0};
    SRawPass p;
    p.program = Program("DrawIdentityTexture2DCommon", "ZoomBlur");
    p.uniforms = Uniforms(32);
    p.bytes = Bytes(block);
    p.source = g->input->GetTexture();
    p.sampler = Sampler(true);
    p.target = g->baselineOutput->GetTexture();
    p.quad = QuadOf(p.source);
    RunRaw(state, "zoom", {p});
}

void BM_ParticleBlur(benchmark::State& state)
{
    // Radius 0 keeps the picture deterministic, so the effect and the baseline can be compared; the
    // shader's work does not depend on the radius.
    RunEffect(state, "particle", NvCreateParticleBlur, "particle blur",
              [](INvEffectSettings* s) { s->SetFloatParam(NV_PARTICLE_BLUR_PARAM_RADIUS, 0); });
}

void BM_PlainParticlePass(benchmark::State& state)
{
    const float s = g->input->GetTexture()->IsBottomUp() ? 1.0f : -1.0f;
    // The vertical step carries the same orientation sign as in the dir blur. Bytes pads these 20
    // bytes with zeros to the buffer's 32.
    const float block[5] = {1.0f / kWidth, s / kHeight, 1234.0f, 0.0f, 45.0f};
    SRawPass p;
    p.program = Program("DrawIdentityTexture2DCommon", "ParticleBlur");
    p.uniforms = Uniforms(32);
    p.bytes = Bytes(block, 32);
    p.source = g->input->GetTexture();
    p.sampler = Sampler(false);
    p.target = g->baselineOutput->GetTexture();
    p.quad = QuadOf(p.source);
    RunRaw(state, "particle", {p});
}

// The angle of 20 degrees is repeated in the step of BM_PlainTurnAndSpiral.
void BM_SpiralBlur(benchmark::State& state)
{
    RunEffect(state, "spiral", NvCreateSpiralBlur, "spiral blur", [](INvEffectSettings* s) {
        s->SetFloatParam(NV_SPIRAL_BLUR_PARAM_ANGLE, 20);
    });
}

// The spiral blur's two passes: the picture drawn through the textured-quad program (no turn), then
// the 16-tap spiral.
void BM_PlainTurnAndSpiral(benchmark::State& state)
{
    const SNvDrawTexture2DPipeline& draw = g->manager->GetCommonPipelines()->GetDrawTexture2D(0);
    if (!draw.pipeline) {
        state.SkipWithError("no textured-quad program");
        return;
    }
    CNvMatrix4x4 m = NvCanvasProjection(NvFrameCanvasRect(g->input.Get()));
    // Sixteen matrix floats, 64 bytes, followed by one more float.
    float turnBlock[17];
    std::memcpy(turnBlock, m.constData(), 64);
    turnBlock[16] = 1;
    // The quad is five frames wide and high, and its texture coordinates run from -2 to 3. The
    // picture keeps its size in the middle: x = -960 gets u = -2 + 5 * 3840 / 9600 = 0, and x =
    // 960 gets u = 1.
    const float l = -kWidth * 2.5f, r = kWidth * 2.5f, t = kHeight * 2.5f, b = -kHeight * 2.5f;
    const bool upright = g->input->GetTexture()->IsBottomUp();
    // Swapping the two values flips the picture for the other storage order; the middle stays at v
    // = 0.5 either way.
    const float vt = upright ? 3.0f : -2.0f, vb = upright ? -2.0f : 3.0f;
    // Four vertices of x, y, u, v: top left, bottom left, top right, bottom right.
    const float quad[16] = {l, t, -2, vt, l, b, -2, vb, r, t, 3, vt, r, b, 3, vb};
    // This vertex buffer belongs to the common pipelines and is filled once here, so nothing else
    // may write to it until RunRaw has finished.
    void* mapped = g->context->MapBufferRange(draw.vertices, 0, sizeof(quad));
    std::memcpy(mapped, quad, sizeof(quad));
    g->context->UnmapBufferRange(mapped);
    SRawPass turn;
    turn.program = draw.pipeline;
    // The program and the uniform buffer belong to the common pipelines. The added references
    // balance the releases in RunRaw and keep the shared objects alive.
    turn.program->AddRef();
    turn.uniforms = draw.uniforms;
    turn.uniforms->AddRef();
    turn.bytes = Bytes(turnBlock);
    turn.source = g->input->GetTexture();
    // Built by hand because this sampler also sets the address modes, which Sampler leaves at
    // their defaults.
    SZebSamplerDesc fill;
    fill.minFilter = fill.magFilter = 2;
    fill.addressU = fill.addressV = 2;
    turn.sampler = g->context->GetCachedSampler(0, fill);
    turn.target = g->middle->GetTexture();
    turn.quad = draw.vertices;
    // 20 degrees over the 15 gaps between 16 taps is 1.333 degrees, about 0.02327 radians.
    const double step = 20 * 0.017453292 / 15;
    struct
    {
        // The angles are stored as sine and cosine pairs. The first tap lies 7.5 steps back, at
        // -10 degrees, so the 16 taps run evenly from -10 to +10 degrees. All members together
        // take 48 bytes, the size of the uniform buffer.
        float center[2], blur[2], first[2];
        int32_t count;
        float w, h, radius;
        int32_t full;
        float pad;
    } block = {{0.5f, 0.5f},
               {float(std::sin(step)), float(std::cos(step))},
               {float(std::sin(-7.5 * step)), float(std::cos(-7.5 * step))},
               16,
               kWidth,
               kHeight,
               2000,
               1,
               0};
    SRawPass spiral;
    spiral.program = Program("DrawIdentityTexture2DCommon", "SpiralBlur");
    spiral.uniforms = Uniforms(48);
    spiral.bytes = Bytes(block);
    // Reads the frame the turn pass fills, so turn has to come first in the list below.
    spiral.source = g->middle->GetTexture();
    spiral.sampler = Sampler(true);
    spiral.target = g->baselineOutput->GetTexture();
    spiral.quad = QuadOf(g->middle->GetTexture());
    RunRaw(state, "spiral", {turn, spiral});
}

} // namespace

// Wall-clock time is used because waiting for the GPU hardly shows in CPU time. The order within a
// pair does not matter, as the pixels are compared after all runs.
BENCHMARK(BM_PlainSeparable19Tap)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_GaussianBlurRadius10)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PlainDir16Tap)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_DirBlurPlain)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PlainZoom16Tap)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ZoomBlurPlain)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PlainParticlePass)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ParticleBlur)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PlainTurnAndSpiral)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_SpiralBlur)->Unit(benchmark::kMillisecond)->UseRealTime();

int main(int argc, char** argv)
{
    // Qt requires this attribute to be set before the application object is constructed.
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QGuiApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (!SetUp()) {
        std::fprintf(stderr, "blur_family_bench: no OpenGL context (run under xvfb-run)\n");
        return 1;
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    int mismatches = 0;
    for (const auto& [key, effect] : g->effectPixels) {
        auto it = g->baselinePixels.find(key);
        // A benchmark filter can run one half of a pair only; such a key is passed over and not
        // counted as a mismatch.
        if (it == g->baselinePixels.end())
            continue;
        // Each channel may differ by 2, so 128 against 130 passes and 128 against 131 fails. The
        // break counts a key once, however many channels differ.
        for (int ch = 0; ch < 4; ++ch)
            if (std::abs(int(effect[ch]) - int(it->second[ch])) > 2) {
                std::fprintf(stderr, "blur_family_bench: %s: the effect and its baseline differ\n", key.c_str());
                ++mismatches;
                break;
            }
    }
    // The frames go back before their allocator shuts down, and the context goes last because the
    // GPU objects live in it.
    g->input.Reset();
    g->output.Reset();
    g->middle.Reset();
    g->baselineOutput.Reset();
    g->manager->gpuAllocator->Shutdown();
    g->manager->Shutdown();
    g->context->DoneCurrent();
    delete g->context;
    return mismatches ? 1 : 0;
}
