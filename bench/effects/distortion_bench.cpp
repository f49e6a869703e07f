// Point net, grid, VR rotation, liquefaction, mosaic, pixel gap fill and page curl at 1080p, each
// against the same passes issued directly through the render layer in the same process with the
// same programs: the single-pass members against their program drawn over the full-frame quad,
// grid's indexed draw against the same draw of a prepared mesh, and page curl's five steps (mesh,
// background, shadow, front, back) against the same clear and three indexed passes over a mesh
// built once. Each iteration reads one pixel back, which waits for the GPU; the end checks the
// pixel both sides drew. The ratios to watch are BM_RenderLayerX / BM_X (>= 0.9).
// Needs a GL context: run under xvfb-run with QT_QPA_PLATFORM=offscreen.

#include "bench/effects/effect_bench_rig.h"
#include "engine/effects/nv_culled_effect_program.h"
#include "engine/effects/nv_detail_effect_support.h"
#include "engine/effects/nv_effect_settings.h"
#include "engine/effects/nv_gpu_frame_helpers.h"
#include "engine/effects/nv_gpu_image_effect_helpers.h"
#include "engine/effects/nv_grid.h"
#include "engine/effects/nv_image_textures.h"
#include "engine/effects/nv_liquefaction.h"
#include "engine/effects/nv_mosaic.h"
#include "engine/effects/nv_page_curl.h"
#include "engine/effects/nv_pixel_gap_fill.h"
#include "engine/effects/nv_point_net.h"
#include "engine/effects/nv_vr_rotation.h"
#include "engine/render/abstraction/nv_common_pipelines.h"
#include "engine/render/abstraction/zeb_graphics_pipeline_desc.h"

#include <benchmark/benchmark.h>

#include <QDir>
#include <QGuiApplication>
#include <QImage>
#include <QMatrix4x4>
#include <QString>
#include <QVector3D>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <vector>

namespace {

// The aspect terms, both meshes, the page curl camera and the readback point are all derived from
// these two numbers. GpuFrame takes no size, so they have to agree with the size of the frames the
// rig hands out.
constexpr int kWidth = 1920;
constexpr int kHeight = 1080;

// The frames are shared by all the benchmarks: the pattern is uploaded into input once and then
// only sampled, while output is drawn over by each run. A benchmark may therefore rely on the
// input but not on what output holds when it starts.
struct SBench : SEffectBenchRig
{
    CNvComPtr<INvVideoFrame> input, output;
    QString tile;
};

// Null until SetUp has run. The benchmarks use it without a check, which holds because main runs
// them only after SetUp has returned true.
SBench* g = nullptr;

// Returns false when the rig does not open, a frame cannot be made or the tile cannot be written.
// Needs the application object to exist first, as Qt's OpenGL support depends on it.
bool SetUp()
{
    // Static so that g stays valid after the return. It is destroyed only after main has ended,
    // which is why main empties it by hand.
    static SBench bench;
    g = &bench;
    if (!bench.Open())
        return false;
    bench.input = bench.GpuFrame();
    bench.output = bench.GpuFrame();
    if (!bench.input || !bench.output)
        return false;
    bench.UploadPattern(bench.input.Get());
    // The point net effect takes its tile as a file path, so the image has to go through the disk.
    // A fixed name means that a later run overwrites the file instead of adding another.
    QImage tile(8, 8, QImage::Format_RGB32);
    tile.fill(Qt::white);
    bench.tile = QDir::tempPath() + QStringLiteral("/vantrel_distortion_bench_tile.png");
    return tile.save(bench.tile, "PNG");
}

// Reads the pixel at (640, 360), a third of the way in on both axes. The point lies off both
// middle lines, so a mirrored or flipped picture puts a different part of the pattern there.
void ReadCentre(uint8_t* pixel)
{
    g->context->DownloadTextureImage(g->output->GetTexture(), pixel, 4, kWidth / 3, kHeight / 3, 1, 1, 0, 0);
}

// The pipelines are borrowed from the rig's manager; callers do not release them.
CNvCommonPipelines* Pipelines()
{
    return g->manager->GetCommonPipelines();
}

// The pixel of each member's own run, which the direct side must reproduce.
uint8_t g_effectPixel[8][4] = {};

// Compares the last pixel of a direct run with the one its member stored in the same slot. A
// difference of up to 3 per channel passes to allow for rounding: 100 against 103 is accepted, 100
// against 104 marks the benchmark as failed. The casts to int let the difference go negative
// before abs.
void Check(benchmark::State& state, const uint8_t* pixel, int slot)
{
    for (int ch = 0; ch < 4; ++ch)
        if (std::abs(int(pixel[ch]) - int(g_effectPixel[slot][ch])) > 3) {
            state.SkipWithError("the direct passes drew something else than the effect");
            return;
        }
}

// Times Render plus the one-pixel readback and leaves the last pixel in the slot for Check. The
// input and settings stay the same throughout, so the last iteration stands for them all. After a
// failed render the slot is left as it was.
void RunEffect(benchmark::State& state, INvVideoEffect* effect, INvEffectSettings* settings, int slot)
{
    INvVideoFrame* inputs[1] = {g->input.Get()};
    uint8_t pixel[4] = {};
    // Programs, caches and buffers are made outside the timing, as the direct side makes its own.
    effect->Render(inputs, 1, g->output.Get(), settings, nullptr, 0);
    for (auto _ : state) {
        if (NV_FAILED(effect->Render(inputs, 1, g->output.Get(), settings, nullptr, 0))) {
            // SkipWithError does not leave the loop by itself, so the return has to follow.
            state.SkipWithError("render failed");
            return;
        }
        // Inside the timed loop on purpose: without the readback the loop would measure little
        // more than the submission of commands. The direct side pays for the same read.
        ReadCentre(pixel);
    }
    std::memcpy(g_effectPixel[slot], pixel, 4);
}

// Makes one effect, lets fill change its settings from the defaults, and times it through
// RunEffect. The slot must be the one the direct counterpart passes to Check. The benchmark
// library may call a benchmark several times while it looks for an iteration count, so each call
// builds and tears down its own effect.
template <typename Create>
void RunMember(benchmark::State& state, Create create, const char* name,
               const std::function<void(INvEffectSettings*)>& fill, int slot)
{
    CNvComPtr<INvVideoEffect> effect;
    create(name, g->manager.Get(), 1, effect.ReleaseAndGetAddressOf());
    if (!effect) {
        state.SkipWithError("no effect");
        return;
    }
    CNvComPtr<INvEffectSettings> s;
    effect->CreateEffectSettings(s.ReleaseAndGetAddressOf());
    fill(s.Get());
    RunEffect(state, effect.Get(), s.Get(), slot);
    // Also reached when a render failed, since RunEffect returns normally then. It runs before the
    // smart pointers drop the settings and the effect.
    effect->CleanupRenderer();
}

// A member's program drawn directly: the uniform block written and one full-frame quad drawn per
// iteration; `extra` textures after the input.
void RunProgram(benchmark::State& state, const char* fragment, const void* block, int32_t bytes, int slot,
                const SZebSamplerDesc& samplerDesc = SZebSamplerDesc(), CZebTexture* extra = nullptr,
                CZebSampler* extraSampler = nullptr)
{
    CZebContext* context = g->context;
    CZebGraphicsPipelineState* program =
        NvCreateQuadProgram(context, false, QStringLiteral(":/shaders/DrawIdentityTexture2DCommon.vert.kvc"),
                            QString::fromLatin1(fragment), 2, "shaders missing", "bench");
    CZebBuffer* uniforms = context->CreateBuffer(ZEB_BUFFER_USAGE_UNIFORM, ZEB_BUFFER_UPDATE_DYNAMIC, bytes);
    CZebSampler* sampler = context->GetCachedSampler(0, samplerDesc);
    // The quad's orientation follows the extra texture when there is one, otherwise the input. A
    // caller that passes an extra texture has to correct the input's orientation in its uniform
    // block, as point net does with its matrix.
    CZebTexture* oriented = extra ? extra : g->input->GetTexture();
    // Borrowed from the common pipelines, so it is missing from the releases at the end.
    CZebBuffer* quad =
        Pipelines()->GetCopyTexture2D(0).quads[CNvCommonPipelines::QuadFor(oriented, false, false)];
    if (!program || !uniforms || !sampler || !quad) {
        state.SkipWithError("program missing");
        return;
    }
    uint8_t pixel[4] = {};
    for (auto _ : state) {
        // The contents do not change between iterations. The write is repeated so that the upload
        // is part of the measured time.
        NvWriteGpuBuffer(uniforms, block, bytes);
        // The third entry is filled in every time, but bindingCount below includes it only when an
        // extra texture was given.
        const SZebResourceBinding entries[3] = {
            SZebResourceBinding::InitBuffer(0, 3, uniforms),
            SZebResourceBinding::InitTexture(1, 3, g->input->GetTexture(), sampler),
            SZebResourceBinding::InitTexture(2, 3, extra, extraSampler)};
        SNvGpuPassDesc pass;
        pass.target = g->output->GetTexture();
        pass.pipeline = program;
        pass.vertices = quad;
        pass.bindings = entries;
        pass.bindingCount = extra ? 3 : 2;
        NvEncodeGpuPass(pass);
        ReadCentre(pixel);
    }
    // These three were obtained by this function. The extra texture and its sampler stay with the
    // caller, and Check needs only the pixel already copied to memory.
    sampler->Release();
    uniforms->Release();
    program->Release();
    Check(state, pixel, slot);
}

// Tells which way up the input is stored. The direct passes must put this into their uniforms or
// meshes themselves; otherwise the picture is flipped and the pixel check can fail.
bool InputBottomUp()
{
    return g->input->GetTexture()->IsBottomUp();
}

void BM_Mosaic(benchmark::State& state)
{
    RunMember(
        state, NvCreateMosaicEffect, "mosaic", [](INvEffectSettings* s) { s->SetFloatParam(100, 0.05); }, 0);
}

void BM_RenderLayerMosaic(benchmark::State& state)
{
    // The second value scales the first by the aspect ratio, so that both cover the same number of
    // pixels: 0.05 of 1920 is 96, and 0.0889 of 1080 is 96 too. The first value has to match the
    // parameter set in BM_Mosaic.
    const float block[4] = {0.05f, 0.05f * kWidth / kHeight, 0, InputBottomUp() ? 1.0f : 0.0f};
    RunProgram(state, ":/shaders/Mosaic.frag.kvc", block, sizeof(block), 0);
}

void BM_PixelGapFill(benchmark::State& state)
{
    RunMember(
        state, NvCreatePixelGapFillEffect, "pixel gap fill", [](INvEffectSettings*) {}, 1);
}

void BM_RenderLayerPixelGapFill(benchmark::State& state)
{
    // The height comes before the width here.
    const float block[3] = {float(kHeight), float(kWidth), InputBottomUp() ? 1.0f : 0.0f};
    RunProgram(state, ":/shaders/PixelGapFill.frag.kvc", block, sizeof(block), 1);
}

void BM_VRRotation(benchmark::State& state)
{
    RunMember(
        state, NvCreateVRRotationEffect, "vr rotation",
        [](INvEffectSettings* s) {
            s->SetFloatParam(NV_VR_ROTATION_PARAM_ANGLE_X, 70);
            s->SetFloatParam(NV_VR_ROTATION_PARAM_ANGLE_Y, 20);
        },
        2);
}

void BM_RenderLayerVRRotation(benchmark::State& state)
{
    // Three columns of four floats each. The angles are the ones BM_VRRotation sets and must be
    // changed together with them.
    float block[12];
    CNvVRRotation::RotationColumns(70, 20, InputBottomUp(), block);
    SZebSamplerDesc linear;
    linear.minFilter = linear.magFilter = 2;
    // The addressing mode depends on a feature query, so the sampler can differ between devices.
    // Only the U axis is changed; V keeps the descriptor's default.
    linear.addressU = g->context->IsFeatureSupported(14) ? 1 : 0;
    RunProgram(state, ":/shaders/VRRotation.frag.kvc", block, sizeof(block), 2, linear);
}

void BM_Liquefaction(benchmark::State& state)
{
    RunMember(
        state, NvCreateLiquefactionEffect, "liquefaction",
        [](INvEffectSettings* s) {
            s->SetFloatParam(NV_LIQUEFACTION_PARAM_POINT_X, 0.4);
            s->SetFloatParam(NV_LIQUEFACTION_PARAM_POINT_Y, 0.6);
            s->SetStringParam(NV_LIQUEFACTION_PARAM_TYPE, QStringLiteral("out"));
        },
        3);
}

void BM_RenderLayerLiquefaction(benchmark::State& state)
{
    // The point is (0.4, 0.6) as in BM_Liquefaction, with the vertical part mirrored for a
    // bottom-up input: 1 - 0.6 = 0.4. The 0.25 is not set on the member's side, so it has to equal
    // the effect's own default. The fourth value is 1080 / 1920 = 0.5625.
    const float block[5] = {0.4f, InputBottomUp() ? 0.4f : 0.6f, 0.25f, float(kHeight) / kWidth, 0.0f};
    RunProgram(state, ":/shaders/Liquefaction.frag.kvc", block, sizeof(block), 3);
}

void BM_PointNet(benchmark::State& state)
{
    RunMember(
        state, NvCreatePointNetEffect, "point net",
        [](INvEffectSettings* s) {
            s->SetStringParam(NV_POINT_NET_PARAM_TEX_FILE_PATH, g->tile);
            s->SetFloatParam(NV_POINT_NET_PARAM_TEX_SCALE, 0.02);
            s->SetFloatParam(NV_POINT_NET_PARAM_INTENSITY, 0.7);
        },
        4);
}

void BM_RenderLayerPointNet(benchmark::State& state)
{
    // Loaded once before the loop, so that decoding the file is not timed. The texture is owned
    // here and released at the end.
    CZebTexture* tile = NvLoadImageFileTexture(g->tile, -1, -1, g->manager.Get());
    if (!tile) {
        state.SkipWithError("no tile");
        return;
    }
    SZebSamplerDesc repeat;
    repeat.minFilter = repeat.magFilter = 2;
    repeat.addressU = repeat.addressV = g->context->IsFeatureSupported(14) ? 1 : 0;
    CZebSampler* tileSampler = g->context->GetCachedSampler(0, repeat);
    float block[16] = {};
    // RunProgram picks the quad by the tile's orientation, so the input needs a flip only when the
    // two differ. If both are bottom-up, or neither is, the quad already suits both.
    NvWriteTexCoordMatrix(InputBottomUp() != tile->IsBottomUp(), block);
    // The four scalars follow the matrix at floats 12 to 15. The first two make the tile scale
    // equal in pixels on both axes: 0.02 of 1920 is 38.4, and 0.02 * 1920 / 1080 of 1080 is 38.4
    // as well. 0.02 and 0.7 repeat the settings of BM_PointNet.
    block[12] = 0.02f;
    block[13] = 0.02f * kWidth / kHeight;
    block[14] = 0.7f;
    block[15] = 1.0f;
    RunProgram(state, ":/shaders/PointNet.frag.kvc", block, sizeof(block), 4, SZebSamplerDesc(), tile,
               tileSampler);
    tileSampler->Release();
    tile->Release();
}

void BM_Grid(benchmark::State& state)
{
    RunMember(
        state, NvCreateGridEffect, "grid", [](INvEffectSettings* s) { s->SetFloatParam(100, 1.5); }, 5);
}

// The same indexed draw of a mesh built and uploaded once, with the same program and camera.
void BM_RenderLayerGrid(benchmark::State& state)
{
    CZebContext* context = g->context;
    // Three floats at byte 0 and two at byte 12, which gives the stride of 20 set below. The
    // offsets, the stride and the vertices from BuildMesh have to change together.
    static const SNvProgramAttribute kAttributes[2] = {{3, 0}, {2, 12}};
    SNvProgramDesc desc;
    desc.vertexShader = QStringLiteral(":/shaders/Grid.vert.kvc");
    desc.fragmentShader = QStringLiteral(":/shaders/Grid.frag.kvc");
    desc.stride = 20;
    desc.attributes = kAttributes;
    desc.attributeCount = 2;
    desc.topology = 3;
    CZebGraphicsPipelineState* program = NvCreateEffectProgram(context, false, desc, "grid missing", "bench");
    const SNvGridMesh mesh = CNvGrid::BuildMesh(0, kWidth, kHeight, InputBottomUp());
    // Indices are 16-bit and vertices are plain floats, hence the factors 2 and 4.
    const int32_t indexBytes = int32_t(mesh.indices.size() * 2),
                  vertexBytes = int32_t(mesh.vertices.size() * 4);
    CZebBuffer* indices =
        context->CreateBuffer(ZEB_BUFFER_USAGE_INDEX, ZEB_BUFFER_UPDATE_DYNAMIC, indexBytes);
    CZebBuffer* vertices =
        context->CreateBuffer(ZEB_BUFFER_USAGE_VERTEX, ZEB_BUFFER_UPDATE_DYNAMIC, vertexBytes);
    // Two 4x4 matrices of 64 bytes each, then two floats at byte 128: 136 bytes in all.
    CZebBuffer* uniforms = context->CreateBuffer(ZEB_BUFFER_USAGE_UNIFORM, ZEB_BUFFER_UPDATE_DYNAMIC, 136);
    CZebSampler* sampler = context->GetCachedSampler(0, SZebSamplerDesc());
    if (!program || !indices || !vertices || !uniforms || !sampler) {
        state.SkipWithError("program missing");
        return;
    }
    NvWriteGpuBuffer(indices, mesh.indices.data(), indexBytes);
    NvWriteGpuBuffer(vertices, mesh.vertices.data(), vertexBytes);
    // QMatrix4x4 keeps its values in column order, as OpenGL expects, so the matrices are copied
    // without a transpose. The projection's aspect is 1 although the frame is 16:9; the camera
    // must stay equal to the effect's for the pixels to agree.
    QMatrix4x4 view, projection;
    view.lookAt(QVector3D(0, 0, 2.4f), QVector3D(0, 0, 0), QVector3D(0, 1, 0));
    projection.perspective(45.0f, 1.0f, 0.1f, 10000.0f);
    float matrices[32];
    std::memcpy(matrices, view.constData(), 64);
    std::memcpy(matrices + 16, projection.constData(), 64);
    NvWriteGpuBuffer(uniforms, matrices, sizeof(matrices));
    uint8_t pixel[4] = {};
    for (auto _ : state) {
        const float block[2] = {1.5f, 1.0f};
        // Only the last 8 bytes are rewritten per iteration. The matrices written before the loop
        // stay in the buffer.
        NvWriteGpuBufferAt(uniforms, 128, block, sizeof(block));
        const SZebResourceBinding entries[2] = {
            SZebResourceBinding::InitBuffer(0, 1, uniforms),
            SZebResourceBinding::InitTexture(1, 3, g->input->GetTexture(), sampler)};
        SNvGpuPassDesc pass;
        pass.target = g->output->GetTexture();
        pass.pipeline = program;
        pass.vertices = vertices;
        pass.indices = indices;
        pass.indexCount = int32_t(mesh.indices.size());
        pass.bindings = entries;
        pass.bindingCount = 2;
        pass.loadAction = 2;
        NvEncodeGpuPass(pass);
        ReadCentre(pixel);
    }
    sampler->Release();
    uniforms->Release();
    vertices->Release();
    indices->Release();
    program->Release();
    Check(state, pixel, 5);
}

void BM_PageCurl(benchmark::State& state)
{
    RunMember(
        state, NvCreatePageCurlEffect, "page curl",
        [](INvEffectSettings* s) {
            s->SetFloatParam(NV_PAGE_CURL_PARAM_PROGRESS, 0.4);
            s->SetFloatParam(NV_PAGE_CURL_PARAM_RADIUS, 0.3);
        },
        6);
}

// Background, shadow, front and back over a mesh curled once, with the same programs.
void BM_RenderLayerPageCurl(benchmark::State& state)
{
    CZebContext* context = g->context;
    // Eight floats per vertex: three at byte 0, two at 12 and three at 20, 32 bytes together. The
    // vertex buffer is sized and filled on the assumption that SNvPageCurlVertex has exactly this
    // layout.
    static const SNvProgramAttribute kAttributes[3] = {{3, 0}, {2, 12}, {3, 20}};
    SNvProgramDesc desc;
    desc.vertexShader = QStringLiteral(":/shaders/PageCurl.vert.kvc");
    desc.fragmentShader = QStringLiteral(":/shaders/PageCurl.frag.kvc");
    desc.stride = 32;
    desc.attributes = kAttributes;
    desc.attributeCount = 3;
    desc.blend = true;
    // Alpha is blended with the same factors as colour, so it does not simply stay at 1. A source
    // alpha of 0.25 over 1 gives 0.25 * 0.25 + 1 * 0.75 = 0.8125. The pixel check compares alpha
    // too, so these factors matter even where the colours agree.
    desc.srcFactor = desc.srcAlpha = ZEB_BLEND_SRC_ALPHA;
    desc.dstFactor = desc.dstAlpha = ZEB_BLEND_ONE_MINUS_SRC_ALPHA;
    desc.topology = 0;
    // The two programs share one description and differ only in the cull argument, so the same
    // mesh can be drawn once for each side of the page.
    CZebGraphicsPipelineState* back =
        NvCreateCulledEffectProgram(context, false, desc, 1, "curl missing", "bench");
    CZebGraphicsPipelineState* front =
        NvCreateCulledEffectProgram(context, false, desc, 2, "curl missing", "bench");
    // Has to repeat the values set in BM_PageCurl, since the mesh is built from them.
    SNvPageCurlShape shape;
    shape.progress = 0.4;
    shape.radius = 0.3;
    // The page is centred on the origin with one unit per pixel: left -960, top 540, right 960,
    // bottom -540. The camera below is placed to suit this.
    const CNvRectF page(-kWidth / 2.0f, kHeight / 2.0f, kWidth / 2.0f, -kHeight / 2.0f);
    std::vector<uint16_t> indexList;
    std::vector<SNvPageCurlVertex> mesh, shadow;
    // The orientation flag is passed negated here, unlike in the call to the grid's BuildMesh.
    CNvPageCurl::BuildCurledMesh(shape, !InputBottomUp(), page, &indexList, &mesh);
    // One shadow vertex for each mesh vertex, in the same order. The index list and vertexBytes
    // therefore serve both vertex sets.
    for (const SNvPageCurlVertex& v : mesh)
        shadow.push_back(CNvPageCurl::ShadowOf(v));
    const int32_t indexBytes = int32_t(indexList.size() * 2), vertexBytes = int32_t(mesh.size() * 32);
    CZebBuffer* indices =
        context->CreateBuffer(ZEB_BUFFER_USAGE_INDEX, ZEB_BUFFER_UPDATE_DYNAMIC, indexBytes);
    CZebBuffer* vertices =
        context->CreateBuffer(ZEB_BUFFER_USAGE_VERTEX, ZEB_BUFFER_UPDATE_DYNAMIC, vertexBytes);
    // The layout is view at 0, projection at 64, normal matrix at 128, light at 176 and two
    // integer flags at 192 and 196, which ends at 200.
    CZebBuffer* uniforms = context->CreateBuffer(ZEB_BUFFER_USAGE_UNIFORM, ZEB_BUFFER_UPDATE_DYNAMIC, 200);
    CZebSampler* sampler = context->GetCachedSampler(0, SZebSamplerDesc());
    if (!back || !front || !indices || !vertices || !uniforms || !sampler) {
        state.SkipWithError("program missing");
        return;
    }
    NvWriteGpuBuffer(indices, indexList.data(), indexBytes);
    QMatrix4x4 view, projection;
    view.lookAt(QVector3D(0, 0, 3000), QVector3D(0, 0, 0), QVector3D(0, 1, 0));
    // The field of view is chosen so that the plane z = 0 fills the frame: 2 * atan(540 / 3000) is
    // about 20.4 degrees, and at distance 3000 that shows 1080 units of height. The factor
    // 57.29578 turns radians into degrees. A change of the distance has to be made here and in
    // lookAt.
    projection.perspective(float(2.0 * std::atan(kHeight * 0.5 / 3000.0) * 57.29578), float(kWidth) / kHeight,
                           0.1f, 10000.0f);
    uint8_t block[200] = {};
    std::memcpy(block, view.constData(), 64);
    std::memcpy(block + 64, projection.constData(), 64);
    const QMatrix3x3 normal = view.normalMatrix();
    // Each column of the 3x3 matrix takes 16 bytes, of which the last 4 are padding left at zero,
    // so it cannot be copied in one piece. Column 2, row 1 goes to 128 + 32 + 4 = 164.
    for (int col = 0; col < 3; ++col)
        for (int row = 0; row < 3; ++row) {
            const float value = normal(row, col);
            std::memcpy(block + 128 + col * 16 + row * 4, &value, 4);
        }
    const float light[4] = {0.4f, 0.4f, 0.4f, 0.4f};
    std::memcpy(block + 176, light, 16);
    // Draws whatever the vertex and uniform buffers hold at the time of the call, so the writes
    // between the calls decide whether it is the shadow or the page. All three draws go to the
    // same target and build on the clear and on each other.
    auto draw = [&](CZebGraphicsPipelineState* program) {
        const SZebResourceBinding entries[2] = {
            SZebResourceBinding::InitBuffer(0, 3, uniforms),
            SZebResourceBinding::InitTexture(1, 2, g->input->GetTexture(), sampler)};
        SNvGpuPassDesc pass;
        pass.target = g->output->GetTexture();
        pass.pipeline = program;
        pass.vertices = vertices;
        pass.indices = indices;
        pass.indexCount = int32_t(indexList.size());
        pass.bindings = entries;
        pass.bindingCount = 2;
        pass.loadAction = 1;
        NvEncodeGpuPass(pass);
    };
    SZebClearValue black{};
    // The braces set everything else to zero; alpha has to be raised to 1 for an opaque
    // background.
    black.color[3] = 1;
    uint8_t pixel[4] = {};
    for (auto _ : state) {
        context->ClearTexture(g->output->GetTexture(), black, 0, 0, kWidth, kHeight, 0, 0);
        const int32_t one = 1, zero = 0;
        // For the shadow the flag at 192 is 1 and the one at 196 is 0. Writing the whole block at
        // the start of each iteration also undoes the partial writes that the previous one made in
        // the GPU buffer.
        std::memcpy(block + 192, &one, 4);
        std::memcpy(block + 196, &zero, 4);
        NvWriteGpuBuffer(uniforms, block, sizeof(block));
        // Shadow and page share one vertex buffer, so each is uploaded just before it is drawn.
        // The shadow goes first because blending puts later draws on top.
        NvWriteGpuBuffer(vertices, shadow.data(), vertexBytes);
        draw(front);
        NvWriteGpuBuffer(vertices, mesh.data(), vertexBytes);
        // Clears the shadow flag before the page itself is drawn. The block in memory keeps its
        // values; only the buffer changes.
        NvWriteGpuBufferAt(uniforms, 192, &zero, 4);
        draw(front);
        // Marks the back side. The mesh is still in the vertex buffer from the front pass, so only
        // this flag and the program change.
        NvWriteGpuBufferAt(uniforms, 196, &one, 4);
        draw(back);
        ReadCentre(pixel);
    }
    sampler->Release();
    uniforms->Release();
    vertices->Release();
    indices->Release();
    front->Release();
    back->Release();
    Check(state, pixel, 6);
}

} // namespace

// Each member first, so that the direct side compares with the pixel the member drew.
BENCHMARK(BM_Mosaic)->Unit(benchmark::kMillisecond)->UseRealTime();
// Real time makes the library measure by the wall clock. The readback spends part of its time
// waiting for the GPU, which CPU time may not show.
BENCHMARK(BM_RenderLayerMosaic)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PixelGapFill)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_RenderLayerPixelGapFill)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_VRRotation)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_RenderLayerVRRotation)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Liquefaction)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_RenderLayerLiquefaction)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PointNet)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_RenderLayerPointNet)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Grid)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_RenderLayerGrid)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PageCurl)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_RenderLayerPageCurl)->Unit(benchmark::kMillisecond)->UseRealTime();

int main(int argc, char** argv)
{
    // Qt requires this attribute to be set before the application object is constructed.
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QGuiApplication app(argc, argv);
    // Comes after QGuiApplication, which removes the arguments meant for Qt from argc and argv, so
    // the benchmark library sees only the rest.
    benchmark::Initialize(&argc, argv);
    if (!SetUp()) {
        std::fprintf(stderr, "distortion_bench: no OpenGL context (run under xvfb-run)\n");
        return 1;
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    // The frames have to go before Close ends the rig they came from. Leaving them to the static
    // object's destructor would release them after main, when the application object is already
    // gone.
    g->input.Reset();
    g->output.Reset();
    g->Close();
    return 0;
}
