// The stylising looks at 1080p (RGBA8), each against the same passes issued directly through the
// render layer with the same programs, in the same process, on textures made once:
//   "chromatic aberration" (red (0.01, 0), blue (-0.005, 0.004), increment) vs its fringe pass into an
//     intermediate and its blend pass (target >= 0.9);
//   "texture style" (intensity 0.6)                 vs its one pass (>= 0.9);
//   "noise" (intensity 0.5, density 0.5, size 2)     vs its grain pass and blend pass (>= 0.9);
//   "signal generator" (amplitude 0.05)              vs its mesh drawn directly (>= 0.9);
//   "glitter" (20 × 12 highlights)                   vs its two bilateral halvings, luma and highlight
//     passes, the map's download and walk and the sparkle draw, all on both sides (>= 0.9).
// Every iteration reads one pixel back, which waits for the GPU. The figures to watch are the ratios
// BM_Plain…/BM_Effect… of the frame times; "sparkles" says the glitter walk really found its
// highlights on both sides. Needs a GL context: run under xvfb-run with QT_QPA_PLATFORM=offscreen.

#include "bench/effects/effect_bench_rig.h"
#include "engine/effects/nv_chromatic_aberration.h"
#include "engine/effects/nv_effect_settings.h"
#include "engine/effects/nv_glitter.h"
#include "engine/effects/nv_gpu_frame_helpers.h"
#include "engine/effects/nv_gpu_image_effect_helpers.h"
#include "engine/effects/nv_noise.h"
#include "engine/effects/nv_signal_generator.h"
#include "engine/effects/nv_texture_style.h"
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

#include <QDir>
#include <QGuiApplication>
#include <QImage>
#include <QString>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <vector>

namespace {

// The sizes split evenly: the noise grain frame is 960 × 540 and the glitter map 480 × 270, so
// neither rounds away a row or column. They also fit the dot grid in SetUp, which needs a width
// divisible by 96 and a height divisible by 90 to give whole cells.
constexpr int kWidth = 1920;
constexpr int kHeight = 1080;

// State shared by the benchmarks: SetUp fills it once and the timed code reads it through g. The
// frames are counted pointers, while the textures and samplers are raw pointers that main releases
// by hand before it closes the rig.
struct SBench : SEffectBenchRig
{
    CNvComPtr<INvVideoFrame> input, dots, output;
    CZebTexture* style = nullptr;
    CZebTexture* sparkle = nullptr;
    CZebSampler* nearest = nullptr;
    CZebSampler* linear = nullptr;
    CZebSampler* repeat = nullptr;
    QString stylePath, sparklePath;
};

// Points at the static object inside SetUp, so nothing here may use it before SetUp has run.
SBench* g = nullptr;

// Turns an image into a texture that the caller owns and must release. Returns null when the
// texture cannot be created, which SetUp checks at its end.
CZebTexture* Texture(const QImage& image)
{
    // The conversion fixes the byte order to R, G, B, A whatever format came in, and the row
    // stride is then taken from the converted image rather than from the original.
    const QImage rgba = image.convertToFormat(QImage::Format_RGBA8888);
    CZebTexture* t = g->context->CreateTexture(ZEB_FORMAT_RGBA8, SZebSize{rgba.width(), rgba.height()}, 1,
                                               ZEB_TEXTURE_USAGE_RENDER_TARGET);
    if (t)
        g->context->UploadTextureImage(t, rgba.constBits(), int32_t(rgba.bytesPerLine()), 0, 0, rgba.width(),
                                       rgba.height(), 0, 0);
    return t;
}

// Builds both input pictures, the style and sparkle images, and the samplers. Returns false at the
// first group that fails, and main then stops before any benchmark runs.
bool SetUp()
{
    static SBench bench;
    g = &bench;
    if (!bench.Open())
        return false;
    bench.input = g->GpuFrame();
    bench.dots = g->GpuFrame();
    bench.output = g->GpuFrame();
    if (!bench.input || !bench.dots || !bench.output)
        return false;
    std::vector<uint8_t> pixels(size_t(kWidth) * kHeight * 4), dots(pixels.size(), 0);
    for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x) {
            // Each channel wraps modulo 256 to give a busy picture. At x = 100, y = 10 red is 710
            // mod 256 = 198, green is 30 + 20 = 50 and blue is 100 xor 10 = 110.
            uint8_t* p = &pixels[(size_t(y) * kWidth + x) * 4];
            p[0] = uint8_t(x * 7 + y);
            p[1] = uint8_t(y * 3 + x / 5);
            p[2] = uint8_t(x ^ y);
            p[3] = 255;
            uint8_t* d = &dots[(size_t(y) * kWidth + x) * 4];
            // One 4 × 4 white dot in every 96 × 90 cell. 1920 / 96 = 20 columns and 1080 / 90 = 12
            // rows give the 240 highlights for the glitter walk; the first dot covers x 48 to 51
            // and y 44 to 47.
            const bool dot = x % 96 >= 48 && x % 96 < 52 && y % 90 >= 44 && y % 90 < 48;
            d[0] = d[1] = d[2] = dot ? 255 : 0;
            d[3] = 255;
        }
    bench.context->UploadTextureImage(bench.input->GetTexture(), pixels.data(), kWidth * 4, 0, 0, kWidth, kHeight, 0,
                                      0);
    bench.context->UploadTextureImage(bench.dots->GetTexture(), dots.data(), kWidth * 4, 0, 0, kWidth, kHeight, 0, 0);
    // The images are needed twice: saved to disk, because the effects load theirs from a path, and
    // uploaded as textures for the plain passes. Both sides therefore draw with the same pixels.
    QImage style(256, 256, QImage::Format_RGBA8888), sparkle(32, 32, QImage::Format_RGBA8888);
    for (int y = 0; y < 256; ++y)
        for (int x = 0; x < 256; ++x)
            style.setPixelColor(x, y, QColor(x, y, (x + y) / 2));
    sparkle.fill(QColor(255, 230, 160));
    const QString dir = QDir::tempPath();
    bench.stylePath = dir + "/vantrel_bench_style.png";
    bench.sparklePath = dir + "/vantrel_bench_sparkle.png";
    if (!style.save(bench.stylePath) || !sparkle.save(bench.sparklePath))
        return false;
    bench.style = Texture(style);
    bench.sparkle = Texture(sparkle);
    SZebSamplerDesc nearest, linear, repeat;
    linear.minFilter = linear.magFilter = 2;
    // Copied after the linear filters are set, so this sampler filters like the linear one and
    // differs from it in its address modes alone.
    repeat = linear;
    repeat.addressU = repeat.addressV = 1;
    bench.nearest = bench.context->GetCachedSampler(0, nearest);
    bench.linear = bench.context->GetCachedSampler(0, linear);
    bench.repeat = bench.context->GetCachedSampler(0, repeat);
    return bench.style && bench.sparkle && bench.nearest && bench.linear && bench.repeat;
}

// Ends a frame by reading the centre pixel of the output. It waits for work that leads to that
// texture, so each benchmark has to draw its final result into g->output; the pixel's value is not
// used.
void Sync()
{
    uint8_t pixel[4];
    g->context->DownloadTextureImage(g->output->GetTexture(), pixel, 4, kWidth / 2, kHeight / 2, 1, 1, 0, 0);
}

// Builds a program from shader names in the resources. The defaults describe a full-frame quad:
// 16-byte vertices holding two pairs of floats, at byte offsets 0 and 8. A caller with its own
// mesh must pass a stride and layout that match its vertex rows. The caller releases the result.
CZebGraphicsPipelineState* Program(const char* vertex, const char* fragment, int stride = 16,
                                   std::vector<SNvProgramAttribute> layout = {{2, 0}, {2, 8}}, int topology = 1,
                                   bool blend = false)
{
    SNvProgramDesc desc;
    desc.vertexShader = QStringLiteral(":/shaders/") + QLatin1String(vertex) + QStringLiteral(".kvc");
    desc.fragmentShader = QStringLiteral(":/shaders/") + QLatin1String(fragment) + QStringLiteral(".kvc");
    desc.stride = stride;
    // The description keeps a bare pointer into layout, which is a by-value parameter and so lives
    // until this function returns, after the program has been created.
    desc.attributes = layout.data();
    desc.attributeCount = int32_t(layout.size());
    desc.topology = topology;
    if (blend) {
        desc.blend = true;
        // The source is weighted by the alpha already in the target and the target is kept whole.
        // Over an opaque pixel a sparkle is added in full, and over a pixel with alpha 0 it adds
        // nothing.
        desc.srcFactor = desc.srcAlpha = ZEB_BLEND_DST_ALPHA;
        desc.dstFactor = desc.dstAlpha = ZEB_BLEND_ONE;
    }
    return NvCreateEffectProgram(g->context, false, desc, "bench", "bench");
}

CZebGraphicsPipelineState* Quad(const char* fragment)
{
    return Program("DrawIdentityTexture2DCommon.vert", fragment);
}

CZebBuffer* Buffer(int usage, int bytes)
{
    return g->context->CreateBuffer(usage, ZEB_BUFFER_UPDATE_DYNAMIC, bytes);
}

// Picks the ready-made quad that suits the given source texture. The buffer belongs to the common
// pipelines, so callers must not release it. When a pass reads two textures, the quad fits just
// the one named here and the other may need the matrix from Identity.
CZebBuffer* QuadFor(CZebTexture* source)
{
    return g->manager->GetCommonPipelines()->GetCopyTexture2D(0).quads[CNvCommonPipelines::QuadFor(source, false, false)];
}

// Encodes one draw into the target and returns whether that worked, so that callers can chain
// buffer writes and passes with && and stop at the first failure. The defaults suit an unindexed
// quad; a mesh passes its index buffer, count and index width.
bool Pass(CZebGraphicsPipelineState* program, CZebTexture* target, CZebBuffer* vertices,
          std::initializer_list<SZebResourceBinding> bindings, CZebBuffer* indices = nullptr, int indexCount = 0,
          int loadAction = 0, bool indices32 = false)
{
    SNvGpuPassDesc pass;
    pass.target = target;
    pass.pipeline = program;
    pass.vertices = vertices;
    pass.indices = indices;
    pass.indexCount = indexCount;
    pass.indices32 = indices32;
    pass.loadAction = loadAction;
    // The pass holds a raw pointer to the bindings, so this copy has to stay alive until the
    // encode call below has returned.
    std::vector<SZebResourceBinding> list(bindings);
    pass.bindings = list.data();
    pass.bindingCount = int32_t(list.size());
    return NV_SUCCEEDED(NvEncodeGpuPass(pass));
}

// Writes a 3 × 3 texture matrix as three columns, each padded to four floats as uniform blocks
// require. The destination must have room for 12 floats.
void Identity(float* m, bool flip)
{
    // The second matrix has -1 on y and 1 in the last column, so it maps v to 1 - v: 0.25 becomes
    // 0.75. Both arrays have the same size, which lets one sizeof serve for either.
    const float i[12] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0}, f[12] = {1, 0, 0, 0, 0, -1, 0, 0, 0, 1, 1, 0};
    std::memcpy(m, flip ? f : i, sizeof(i));
}

// Leaves the first iteration of a plain loop out of the timing: it links the programs on the driver.
struct SWarmUp
{
    // The loop calls Begin as its first step and End as its last, so that a pause is matched by a
    // resume.
    benchmark::State& state;
    // Starts true for every call of a benchmark function. That is needed because each call also
    // creates its programs anew and pays for their first use again.
    bool first = true;
    void Begin()
    {
        if (first)
            state.PauseTiming();
    }
    void End()
    {
        if (first) {
            first = false;
            state.ResumeTiming();
        }
    }
};

// Renders the effect once per iteration.
void RunEffect(benchmark::State& state, const char* name, const std::function<void(INvEffectSettings*)>& fill,
               INvVideoFrame* input = nullptr, const std::function<void(INvVideoEffect*)>& after = nullptr,
               const char* subEffect = nullptr)
{
    CNvComPtr<INvVideoEffect> effect;
    // The effect is created by its registered name, the way a host would get it, and anything the
    // benchmark needs from the concrete class goes through the after callback.
    if (NV_FAILED(NvCreateVideoEffect(name, g->manager.Get(), true, effect.ReleaseAndGetAddressOf()))) {
        state.SkipWithError("no effect");
        return;
    }
    // The video processor attaches the sub-effects a descriptor names; so does the benchmark.
    if (subEffect) {
        CNvComPtr<INvVideoEffect> sub;
        NvCreateVideoEffect(subEffect, g->manager.Get(), true, sub.ReleaseAndGetAddressOf());
        effect->SetNamedObject(subEffect, sub.Get());
    }
    CNvComPtr<INvEffectSettings> settings;
    effect->CreateEffectSettings(settings.ReleaseAndGetAddressOf());
    // The settings are filled once, so every frame, the untimed one included, renders with the
    // same values.
    fill(settings.Get());
    INvVideoFrame* inputs[1] = {input ? input : g->input.Get()};
    // One frame outside the timing builds the programs and loads the textures.
    if (NV_FAILED(effect->Render(inputs, 1, g->output.Get(), settings.Get(), nullptr, 0))) {
        state.SkipWithError("render failed");
        return;
    }
    // Waits for the untimed frame to finish, as otherwise its GPU work would be counted in the
    // first timed iteration.
    Sync();
    for (auto _ : state) {
        if (NV_FAILED(effect->Render(inputs, 1, g->output.Get(), settings.Get(), nullptr, 0))) {
            state.SkipWithError("render failed");
            // A range-based benchmark loop does not end by itself after SkipWithError, so the
            // function has to leave it explicitly.
            return;
        }
        Sync();
    }
    // Runs while the effect is still alive and after the last frame, so a callback can read what
    // that frame left in the effect. It is not reached when a render fails.
    if (after)
        after(effect.Get());
}

// --- chromatic aberration

void BM_EffectChromaticAberration(benchmark::State& state)
{
    RunEffect(state, "chromatic aberration", [](INvEffectSettings* s) {
        s->SetPosition2DParam(NV_CHROMATIC_ABERRATION_PARAM_R_SHIFT, 0.01f, 0);
        s->SetPosition2DParam(NV_CHROMATIC_ABERRATION_PARAM_B_SHIFT, -0.005f, 0.004f);
        s->SetStringParam(NV_CHROMATIC_ABERRATION_PARAM_VARIATION_MODE, QStringLiteral("increment"));
    });
}

void BM_PlainChromaticAberration(benchmark::State& state)
{
    // Each vertex takes 28 bytes: position (2 floats), texture coordinate (2) and one intensity
    // per colour channel (3), hence the offsets 0, 8 and 16.
    CZebGraphicsPipelineState* fringe =
        Program("ChromaticAberration.vert", "ChromaticAberration.frag", 28, {{2, 0}, {2, 8}, {3, 16}}, 0);
    CZebGraphicsPipelineState* blend = Quad("ChromaticAberrationBlend.frag");
    CZebBuffer* uniforms = Buffer(ZEB_BUFFER_USAGE_UNIFORM, 64);
    CZebBuffer* vertices = Buffer(ZEB_BUFFER_USAGE_VERTEX, 140);
    CZebBuffer* indices = Buffer(ZEB_BUFFER_USAGE_INDEX, 24);
    CZebTexture* in = g->input->GetTexture();
    // One shift per channel in the order red, green, blue. Green stays in place; red and blue must
    // match the values given to the effect, and the uniform block below repeats them.
    const float shifts[3][2] = {{0.01f, 0}, {0, 0}, {-0.005f, 0.004f}};
    // Clip-space corners in the order top left, bottom left, top right, bottom right. The index
    // list and the intensity arrays rely on this order.
    const float corners[4][2] = {{-1, 1}, {-1, -1}, {1, 1}, {1, -1}};
    SWarmUp warm{state};
    for (auto _ : state) {
        warm.Begin();
        // The difference frame comes from the allocator each frame, as in the effect.
        CNvComPtr<INvVideoFrame> a = g->GpuFrame();
        // Indexed by channel, then corner. The vertex rows below read it the other way round,
        // taking the three channel values of one corner.
        float w[3][4];
        for (int ch = 0; ch < 3; ++ch)
            CNvChromaticAberration::CornerIntensities(1, shifts[ch], corners, w[ch]);
        // The v coordinate of the lower corners. In a bottom-up texture they get 0 and the upper
        // corners 1; in a top-down texture they get 1 and the upper corners 0, so the picture
        // comes out upright either way.
        const float b = in->IsBottomUp() ? 0.0f : 1.0f;
        float v[4][7];
        for (int k = 0; k < 4; ++k) {
            const float row[7] = {corners[k][0], corners[k][1], corners[k][0] > 0 ? 1.0f : 0.0f,
                                  corners[k][1] > 0 ? 1 - b : b, w[0][k], w[1][k], w[2][k]};
            std::memcpy(v[k], row, sizeof(row));
        }
        // Two triangles, 0-1-2 and 2-1-3, share the diagonal between the bottom-left and top-right
        // corners. The draw uses these 6 indices; the other 6 are zero and just fill the 24-byte
        // buffer.
        const uint16_t quad[12] = {0, 1, 2, 2, 1, 3};
        const float block[6] = {0.01f, 0, 0, 0, -0.005f, 0.004f};
        float second[16] = {0, 0, 0, 0};
        // The blend quad is chosen for the fringe frame, yet the pass also reads the input with
        // the same coordinates. If the two are stored in opposite row orders, the matrix flips v
        // for the input. It takes floats 4 to 15, exactly the rest of the block.
        Identity(second + 4, in->IsBottomUp() != a->GetTexture()->IsBottomUp());
        // The order matters: the same uniform buffer serves both passes, so the second block may
        // be written only after the fringe pass has been encoded, and the blend needs the finished
        // fringe frame.
        const bool ok =
            NvWriteGpuBuffer(vertices, v, sizeof(v)) && NvWriteGpuBuffer(indices, quad, sizeof(quad)) &&
            NvWriteGpuBuffer(uniforms, block, sizeof(block)) &&
            Pass(fringe, a->GetTexture(), vertices,
                 {SZebResourceBinding::InitBuffer(0, 3, uniforms), SZebResourceBinding::InitTexture(1, 3, in, g->linear)},
                 indices, 6) &&
            NvWriteGpuBuffer(uniforms, second, sizeof(second)) &&
            Pass(blend, g->output->GetTexture(), QuadFor(a->GetTexture()),
                 {SZebResourceBinding::InitBuffer(0, 3, uniforms), SZebResourceBinding::InitTexture(1, 3, in, g->nearest),
                  SZebResourceBinding::InitTexture(2, 3, a->GetTexture(), g->nearest)});
        if (!ok) {
            state.SkipWithError("a plain pass failed");
            break;
        }
        Sync();
        warm.End();
    }
    // Creation can have returned null for any of these, so each is checked before its release.
    for (CZebResource* r : std::initializer_list<CZebResource*>{fringe, blend, uniforms, vertices, indices})
        if (r)
            r->Release();
}

// --- texture style

void BM_EffectTextureStyle(benchmark::State& state)
{
    RunEffect(state, "texture style", [](INvEffectSettings* s) {
        s->SetFloatParam(NV_TEXTURE_STYLE_PARAM_INTENSITY, 0.6);
        s->SetStringParam(NV_TEXTURE_STYLE_PARAM_TEX_FILE_PATH, g->stylePath);
    });
}

void BM_PlainTextureStyle(benchmark::State& state)
{
    CZebGraphicsPipelineState* program = Quad("TextureStyle.frag");
    CZebBuffer* uniforms = Buffer(ZEB_BUFFER_USAGE_UNIFORM, 64);
    CZebTexture* in = g->input->GetTexture();
    float block[16] = {};
    // The quad below is chosen for the style texture, so this matrix corrects the coordinates used
    // for the input when the two differ in row order.
    Identity(block, in->IsBottomUp() != g->style->IsBottomUp());
    // The 12 matrix floats come first; the intensity follows them and must equal the 0.6 set on
    // the effect.
    block[12] = 0.6f;
    block[13] = block[14] = 1;
    SWarmUp warm{state};
    // The block never changes, but it is written in every iteration so that the plain frame
    // includes a uniform upload as well as its draw.
    for (auto _ : state) {
        warm.Begin();
        if (!NvWriteGpuBuffer(uniforms, block, sizeof(block)) ||
            !Pass(program, g->output->GetTexture(), QuadFor(g->style),
                  {SZebResourceBinding::InitBuffer(0, 3, uniforms), SZebResourceBinding::InitTexture(1, 3, in, g->nearest),
                   SZebResourceBinding::InitTexture(2, 3, g->style, g->nearest)})) {
            state.SkipWithError("the plain pass failed");
            break;
        }
        Sync();
        warm.End();
    }
    program->Release();
    uniforms->Release();
}

// --- noise

void BM_EffectNoise(benchmark::State& state)
{
    // Just the grain size is set here. Intensity and density keep the effect's defaults, so the
    // 0.5 values in the plain block have to agree with those defaults.
    RunEffect(state, "noise", [](INvEffectSettings* s) {
        s->SetFloatParam(NV_NOISE_PARAM_NOISE_SIZE, 2);
        s->SetTimes(5000000, 0, 10000000);
    });
}

void BM_PlainNoise(benchmark::State& state)
{
    CZebGraphicsPipelineState* noise = Quad("Noise.frag");
    CZebGraphicsPipelineState* blend = Quad("NoiseBlend.frag");
    // Each pass has its own buffer: the first block is 6 floats (24 bytes) and fits in 32, the
    // second is 13 floats (52 bytes) and fits in 64.
    CZebBuffer* uniforms[2] = {Buffer(ZEB_BUFFER_USAGE_UNIFORM, 32), Buffer(ZEB_BUFFER_USAGE_UNIFORM, 64)};
    CZebTexture* in = g->input->GetTexture();
    SWarmUp warm{state};
    for (auto _ : state) {
        warm.Begin();
        // The grain frame comes from the allocator each frame, as in the effect.
        CNvComPtr<INvVideoFrame> grain = g->GpuFrame(kWidth / 2, kHeight / 2);
        const float first[6] = {0, 0, 0, 0.5f, 0.5f, 6000};
        float second[13] = {};
        // The blend quad follows the grain frame, so the matrix adjusts the lookup into the input.
        Identity(second, in->IsBottomUp() != grain->GetTexture()->IsBottomUp());
        // The grain is drawn at half size, which corresponds to noise size 2, and the blend then
        // enlarges it with the linear sampler, while the input matches the output in size and is
        // read with the nearest one.
        const bool ok =
            grain && NvWriteGpuBuffer(uniforms[0], first, sizeof(first)) &&
            Pass(noise, grain->GetTexture(), QuadFor(in),
                 {SZebResourceBinding::InitBuffer(0, 3, uniforms[0]), SZebResourceBinding::InitTexture(1, 3, in, g->nearest)}) &&
            NvWriteGpuBuffer(uniforms[1], second, sizeof(second)) &&
            Pass(blend, g->output->GetTexture(), QuadFor(grain->GetTexture()),
                 {SZebResourceBinding::InitBuffer(0, 3, uniforms[1]), SZebResourceBinding::InitTexture(1, 3, in, g->nearest),
                  SZebResourceBinding::InitTexture(2, 3, grain->GetTexture(), g->linear)});
        if (!ok) {
            state.SkipWithError("a plain pass failed");
            break;
        }
        Sync();
        warm.End();
    }
    noise->Release();
    blend->Release();
    for (auto* u : uniforms)
        u->Release();
}

// --- signal generator

void BM_EffectSignalGenerator(benchmark::State& state)
{
    RunEffect(state, "signal generator", [](INvEffectSettings* s) {
        s->SetFloatParam(NV_SIGNAL_GENERATOR_PARAM_AMPLITUDE, 0.05);
        s->SetTimes(1200000, 0, 10000000);
    });
}

void BM_PlainSignalGenerator(benchmark::State& state)
{
    // The fragment shader is the common copy, so the distortion has to come from the vertex
    // shader; that is why a fine mesh is drawn here instead of a single quad.
    CZebGraphicsPipelineState* program = Program("SignalGenerator.vert", "CopyTexture2DCommon.frag", 16,
                                                 {{2, 0}, {2, 8}}, 0);
    // The steps of 0.005 below are 1/200, so the mesh spans the frame exactly when this is 201.
    // The indices are 16-bit, which limits n to 256: at 201 the last vertex is 201 × 201 - 1 =
    // 40400 and fits.
    constexpr int n = CNvSignalGenerator::kGridVertices;
    std::vector<float> v;
    std::vector<uint16_t> idx;
    // Rows run from top to bottom. Vertex (0, 0) is position (-1, 1) with texture coordinate (0,
    // 1), and at a = b = 200 it is (1, -1) with (1, 0).
    for (int a = 0; a < n; ++a)
        for (int b = 0; b < n; ++b)
            v.insert(v.end(), {2 * b * 0.005f - 1, 1 - 2 * a * 0.005f, b * 0.005f, 1 - a * 0.005f});
    for (int a = 0; a < n - 1; ++a)
        for (int b = 0; b < n - 1; ++b) {
            // The top-left vertex of a cell. With n = 201 the first cell gives the triangles
            // 0-1-201 and 1-202-201, which share the edge from 1 to 201.
            const int c = a * n + b;
            for (int i : {c, c + 1, c + n, c + 1, c + n + 1, c + n})
                idx.push_back(uint16_t(i));
        }
    CZebBuffer* vertices = Buffer(ZEB_BUFFER_USAGE_VERTEX, int(v.size() * 4));
    CZebBuffer* indices = Buffer(ZEB_BUFFER_USAGE_INDEX, int(idx.size() * 2));
    CZebBuffer* uniforms = Buffer(ZEB_BUFFER_USAGE_UNIFORM, 80);
    NvWriteGpuBuffer(vertices, v.data(), int(v.size() * 4));
    NvWriteGpuBuffer(indices, idx.data(), int(idx.size() * 2));
    CZebTexture* in = g->input->GetTexture();
    float block[18] = {};
    // The mesh puts v = 1 at the top, which suits a bottom-up texture; a top-down input therefore
    // needs the flip.
    Identity(block, !in->IsBottomUp());
    const float rest[6] = {2, 1.2f, 0.05f, 0, 1, 0};
    std::memcpy(block + 12, rest, sizeof(rest));
    SWarmUp warm{state};
    for (auto _ : state) {
        warm.Begin();
        // The mesh was uploaded once before the loop, so a frame costs one uniform write and one
        // indexed draw. The repeat sampler wraps coordinates that leave 0 to 1, and the clear
        // keeps the previous frame from showing wherever the mesh leaves the target uncovered.
        if (!NvWriteGpuBuffer(uniforms, block, sizeof(block)) ||
            !Pass(program, g->output->GetTexture(), vertices,
                  {SZebResourceBinding::InitTexture(0, 3, in, g->repeat), SZebResourceBinding::InitBuffer(1, 3, uniforms)},
                  indices, int(idx.size()), ZEB_LOAD_CLEAR)) {
            state.SkipWithError("the plain pass failed");
            break;
        }
        Sync();
        warm.End();
    }
    for (CZebResource* r : std::initializer_list<CZebResource*>{program, vertices, indices, uniforms})
        r->Release();
}

// --- glitter

int g_effectSparkles = 0;
// Holds the count of the last plain frame, to be compared with the effect's counter: if the two
// differ, the sides did not draw the same number of sparkles and their times cannot be compared.
int g_plainSparkles = 0;

void BM_EffectGlitter(benchmark::State& state)
{
    RunEffect(
        state, "glitter",
        [](INvEffectSettings* s) {
            s->SetStringParam(NV_GLITTER_PARAM_SOURCE_PATH, g->sparklePath);
            s->SetFloatParam(NV_GLITTER_PARAM_QUANTITY, 0.5);
        },
        g->dots.Get(),
        [](INvVideoEffect* e) {
            // The casts go down through the base class without a runtime check, so they hold only
            // because this effect was created as "glitter".
            g_effectSparkles = static_cast<CNvGlitterEffect*>(static_cast<CNvBaseVideoEffect*>(e))->LastSparkleCount();
        },
        "bilateral filter");
    state.counters["sparkles"] = g_effectSparkles;
}

// Repeats the glitter steps by hand: two halvings, a luma pass, a highlight pass, the readback and
// walk on the CPU, then one blended draw of the sparkles over a copy of the input.
void BM_PlainGlitter(benchmark::State& state)
{
    CNvComPtr<INvVideoEffect> bilateral;
    NvCreateVideoEffect("bilateral filter", g->manager.Get(), true, bilateral.ReleaseAndGetAddressOf());
    CNvComPtr<INvEffectSettings> bs;
    if (!bilateral || NV_FAILED(bilateral->CreateEffectSettings(bs.ReleaseAndGetAddressOf()))) {
        state.SkipWithError("no bilateral filter");
        return;
    }
    bs->SetFloatParam(100, 1.0);
    bs->SetFloatParam(200, 8.0);
    bs->SetIntParam(300, 3);
    CZebGraphicsPipelineState* luma = Quad("GlitterLuma.frag");
    CZebGraphicsPipelineState* highlight = Program("Glitter.vert", "Glitter.frag");
    CZebGraphicsPipelineState* apply = Program("GlitterApply.vert", "GlitterApply.frag", 20, {{2, 0}, {2, 8}, {1, 16}}, 0, true);
    CZebBuffer* uniforms = Buffer(ZEB_BUFFER_USAGE_UNIFORM, 64);
    // Created inside the loop once the number of sparkles is known. They stay null if no highlight
    // is ever found, which the cleanup at the end allows for.
    CZebBuffer* vertices = nullptr;
    CZebBuffer* indices = nullptr;
    int vertexBytes = 0, indexBytes = 0;
    // 480 × 270 for the 1080p input, reached in two steps: 1920 × 1080 to 960 × 540 to 480 × 270.
    const int w4 = kWidth / 4, h4 = kHeight / 4;
    std::vector<uint8_t> map(size_t(w4) * h4 * 4);
    std::vector<float> v;
    std::vector<uint32_t> idx;
    SWarmUp warm{state};
    for (auto _ : state) {
        warm.Begin();
        CNvComPtr<INvVideoFrame> half = g->GpuFrame(2 * w4, 2 * h4), filtered = g->GpuFrame(w4, h4), l = g->GpuFrame(w4, h4),
                                 h = g->GpuFrame(w4, h4);
        INvVideoFrame* first[1] = {g->dots.Get()};
        INvVideoFrame* secondIn[1] = {half.Get()};
        bool ok = NV_SUCCEEDED(bilateral->Render(first, 1, half.Get(), bs.Get(), nullptr, 0)) &&
                  NV_SUCCEEDED(bilateral->Render(secondIn, 1, filtered.Get(), bs.Get(), nullptr, 0)) &&
                  Pass(luma, l->GetTexture(), QuadFor(filtered->GetTexture()),
                       {SZebResourceBinding::InitTexture(1, 3, filtered->GetTexture(), g->nearest)});
        // The first two values are the size of one map pixel in texture coordinates, 1/480 and
        // 1/270.
        const float block[6] = {1.0f / w4, 1.0f / h4, 0.6f, 0.8f, 0.15f, 0.35f};
        ok = ok && NvWriteGpuBuffer(uniforms, block, sizeof(block)) &&
             Pass(highlight, h->GetTexture(), QuadFor(l->GetTexture()),
                  {SZebResourceBinding::InitBuffer(0, 3, uniforms),
                   SZebResourceBinding::InitTexture(1, 3, l->GetTexture(), g->nearest)});
        // Puts the picture into the output before the sparkles are drawn over it. A frame without
        // sparkles still writes the output this way, so Sync has work to wait for.
        NvCopyGpuVideoFrame(g->dots.Get(), g->output.Get(), g->manager.Get());
        // The map's download and walk, as the effect does them.
        ok = ok && g->context->DownloadTextureImage(h->GetTexture(), map.data(), w4 * 4, 0, 0, w4, h4, 0, 0);
        // Clearing leaves the vectors' storage in place, so later frames can refill them without
        // allocating again.
        v.clear();
        idx.clear();
        // The rows come bottom first from the texture: the walk reads them top first, as the
        // effect's upright download gives them.
        for (int j = 0; ok && j < h4 / 2; ++j)
            std::swap_ranges(map.begin() + size_t(j) * w4 * 4, map.begin() + size_t(j + 1) * w4 * 4,
                             map.begin() + size_t(h4 - 1 - j) * w4 * 4);
        // Rows now count from the top and clip-space y grows upwards, hence the 1 - in cy. Column
        // 12, row 11 gives cx = 12.5 / 480 × 2 - 1 ≈ -0.948 and cy = (1 - 11.5 / 270) × 2 - 1 ≈
        // 0.915.
        for (const auto& k : CNvGlitterEffect::FindSparkles(map.data(), w4 * 4, w4, h4, -1)) {
            const float s = k.strength;
            // Glitter Size 0.5: half-size 0.2, square in pixels.
            const float cx = (k.column + 0.5f) / w4 * 2 - 1, cy = (1 - (k.row + 0.5f) / h4) * 2 - 1;
            // Clip space covers 1920 pixels across but 1080 down, so dy is scaled by 480 / 270. At
            // strength 1 dx = 0.2 is 192 pixels and dy ≈ 0.356 is also 192.
            const float dx = 0.2f * s, dy = 0.2f * s * float(w4) / float(h4);
            // Index of this sparkle's first vertex, at 5 floats per vertex. A sparkle adds 5
            // vertices, four corners and then the centre at f + 4.
            const uint32_t f = uint32_t(v.size() / 5);
            v.insert(v.end(), {cx - dx, cy - dy, 0, 0, s, cx - dx, cy + dy, 0, 1, s, cx + dx, cy + dy, 1, 1, s,
                               cx + dx, cy - dy, 1, 0, s, cx, cy, 0.5f, 0.5f, s});
            // Four triangles fan out from the centre, one to each side of the square, which makes
            // 12 indices per sparkle; the count below divides by that.
            idx.insert(idx.end(), {f + 4, f, f + 1, f + 4, f + 1, f + 2, f + 4, f + 2, f + 3, f + 4, f + 3, f});
        }
        g_plainSparkles = int(idx.size() / 12);
        if (!idx.empty()) {
            // Sizes are rounded up to whole blocks so that small changes in the count do not force
            // new buffers. 240 sparkles need 24000 vertex bytes, rounded to 24576, and 2880
            // indices, rounded to 6144 indices or 24576 bytes.
            const int vb = (int(v.size() * 4) + 1023) / 1024 * 1024, ib = (int(idx.size()) + 6143) / 6144 * 6144 * 4;
            // Buffers only ever grow: one that is large enough is reused, and a smaller one is
            // released before its replacement is created.
            if (vertexBytes < vb) {
                if (vertices)
                    vertices->Release();
                vertices = Buffer(ZEB_BUFFER_USAGE_VERTEX, vb);
                vertexBytes = vb;
            }
            if (indexBytes < ib) {
                if (indices)
                    indices->Release();
                indices = Buffer(ZEB_BUFFER_USAGE_INDEX, ib);
                indexBytes = ib;
            }
            const CNvMatrix4x4& mvp = g->context->GetClipSpaceCorrection();
            // The uniform buffer that held the highlight block is overwritten with the 64-byte
            // matrix, which is possible here because the highlight pass has already been encoded.
            // The load action keeps the copied picture under the sparkles, and the final true
            // matches the 32-bit index type.
            ok = ok && NvWriteGpuBuffer(vertices, v.data(), int(v.size() * 4)) &&
                 NvWriteGpuBuffer(indices, idx.data(), int(idx.size() * 4)) &&
                 NvWriteGpuBuffer(uniforms, mvp.constData(), 64) &&
                 Pass(apply, g->output->GetTexture(), vertices,
                      {SZebResourceBinding::InitBuffer(0, 3, uniforms),
                       SZebResourceBinding::InitTexture(1, 3, g->sparkle, g->linear)},
                      indices, int(idx.size()), ZEB_LOAD_LOAD, true);
        }
        if (!ok) {
            state.SkipWithError("a plain pass failed");
            break;
        }
        Sync();
        warm.End();
    }
    state.counters["sparkles"] = g_plainSparkles;
    for (CZebResource* r : std::initializer_list<CZebResource*>{luma, highlight, apply, uniforms, vertices, indices})
        if (r)
            r->Release();
}

} // namespace

// Each plain version is registered right before its effect, so the two run next to each other.
// Real time is used because the wait for the GPU is part of the frame, and CPU time could leave it
// out.
BENCHMARK(BM_PlainChromaticAberration)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_EffectChromaticAberration)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PlainTextureStyle)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_EffectTextureStyle)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PlainNoise)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_EffectNoise)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PlainSignalGenerator)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_EffectSignalGenerator)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PlainGlitter)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_EffectGlitter)->Unit(benchmark::kMillisecond)->UseRealTime();

int main(int argc, char** argv)
{
    // Qt honours this attribute only if it is set before the application object exists.
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QGuiApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    // Runs after the application object has been created, since Qt needs one for its OpenGL
    // contexts.
    if (!SetUp()) {
        std::fprintf(stderr, "stylise_looks_bench: no OpenGL context (run under xvfb-run)\n");
        return 1;
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    // Everything made on the context goes before Close. The bench object is static and outlives
    // main, so its frame pointers are reset here by hand instead of being left to its destructor.
    g->style->Release();
    g->sparkle->Release();
    for (CZebSampler* s : {g->nearest, g->linear, g->repeat})
        s->Release();
    g->input.Reset();
    g->dots.Reset();
    g->output.Reset();
    g->Close();
    return 0;
}
