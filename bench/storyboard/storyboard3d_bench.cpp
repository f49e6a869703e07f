// The 3D storyboard effect at 1080p (RGBA8), in the same process, on frames made once:
//   "Swap" and "Turning" (the built-in scenes, export contexts, each frame at the next 40 ms of the
//     transition) vs the same layer passes issued directly through the render layer: the scene's
//     layers at the same frame times (placements computed beforehand), one pass per mesh with the same pipelines,
//     uniform blocks, bindings and depth buffer (target >= 0.9). The effect reports the render
//     context's resources made after the first frame, which must be 0 (no pipeline, buffer or
//     render buffer made per frame);
//   a model file of 60,000 vertices (a triangle-list grid with texture coordinates and 16-bit
//     indices) read and uploaded through the geometry cache vs a plain read of the same file and
//     upload of the same bytes into three buffers (target >= 0.8).
// Every render iteration reads one pixel back, which waits for the GPU; every model iteration waits
// for the uploads the same way. The figures to watch are the ratios BM_Plain…/BM_Effect… and
// BM_PlainModelReadAndUpload/BM_ModelLoadAndUpload. Needs a GL context: run under xvfb-run with
// QT_QPA_PLATFORM=offscreen.

#include "bench/effects/effect_bench_rig.h"
#include "engine/effects/nv_effect_context.h"
#include "engine/effects/nv_effect_settings.h"
#include "engine/effects/nv_release_ref.h"
#include "engine/render/abstraction/zeb_buffer_upload_manager.h"
#include "engine/render/abstraction/zeb_graphics_render_target.h"
#include "engine/render/abstraction/zeb_resource.h"
#include "engine/storyboard/nv_3d_geometry_cache.h"
#include "engine/storyboard/nv_storyboard3d_camera.h"
#include "engine/storyboard/nv_storyboard3d_description.h"
#include "engine/storyboard/nv_storyboard3d_effect.h"
#include "engine/storyboard/nv_storyboard3d_layer_draw.h"
#include "engine/storyboard/nv_storyboard3d_object.h"
#include "engine/storyboard/nv_storyboard3d_programs.h"
#include "engine/storyboard/nv_storyboard_effect.h"
#include "engine/storyboard/nv_storyboard_effect_element.h"

#include <benchmark/benchmark.h>

#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QTemporaryDir>
#include <QXmlStreamReader>

#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

namespace {

constexpr int kWidth = 1920;
constexpr int kHeight = 1080;
// The count must also fit 16-bit indices: the highest index here is 60,024, and a side above 256
// would overflow uint16_t.
constexpr int kGridSide = 245; // 245 × 245 = 60,025 vertices
// At 40 ms per frame this covers 1000 ms. RunEffect and RunDirect both wrap at this count, and it
// sizes the matrix table of each direct layer.
constexpr int kFramesPerTransition = 25; // one second at 25 fps

// Adds to the rig what the benchmarks share: two input frames, one output frame, and a temporary
// folder that holds the model file and is removed when the object is destroyed.
struct SBench : SEffectBenchRig
{
    CNvComPtr<INvVideoFrame> first, second, output;
    QTemporaryDir folder;
    QString modelPath;
};

SBench* g = nullptr;

// Reads the pixel at (960, 540) of the output into a local buffer. The value is thrown away; only
// the wait matters.
void Sync()
{
    uint8_t pixel[4];
    g->context->DownloadTextureImage(g->output->GetTexture(), pixel, 4, kWidth / 2, kHeight / 2, 1, 1, 0, 0);
}

// Both RunEffect and RunDirect build the path here, so a pair of benchmarks reads the same scene
// from the Qt resources.
QString Scene(const char* folder)
{
    return QString(":/appfx/storyboard/transition/%1/transition3d.xml").arg(folder);
}

// --- the effect ------------------------------------------------------------------------------------

void RunEffect(benchmark::State& state, const char* folder)
{
    CNvComPtr<INvVideoEffect> effect;
    CNvComPtr<INvEffectContext> context;
    CNvComPtr<INvEffectSettings> settings;
    // The calls are chained with ||, so the context and settings are requested only once the
    // effect exists.
    if (NV_FAILED(NvCreateStoryboard3DEffect("storyboard3d", g->manager.Get(), 1, effect.ReleaseAndGetAddressOf())) ||
        NV_FAILED(effect->CreateEffectContext(0, context.ReleaseAndGetAddressOf())) ||
        NV_FAILED(effect->CreateEffectSettings(settings.ReleaseAndGetAddressOf()))) {
        state.SkipWithError("no effect");
        return;
    }
    settings->SetStringParam(100, Scene(folder));
    INvVideoFrame* inputs[2] = {g->first.Get(), g->second.Get()};
    int frame = 0;
    // Each call advances one frame, updates the context from the settings and then renders. Times
    // are in microseconds: call 27 has frame 26, which wraps to 1 and gives 40000, the second
    // frame of the transition.
    auto render = [&]() {
        // Through the transition and round again, one frame of 25 fps at a time.
        settings->SetTimes(int64_t(frame % kFramesPerTransition) * 40000, 0, 1000000);
        ++frame;
        effect->UpdateContext(context.Get(), settings.Get(), inputs, 0);
        return NV_SUCCEEDED(effect->Render(inputs, 2, g->output.Get(), settings.Get(), context.Get(), 0));
    };
    // One frame is drawn before timing starts, so that what the effect sets up on first use falls
    // outside both the loop and the resource count taken below.
    if (!render()) {
        state.SkipWithError("render failed");
        return;
    }
    Sync();
    const int32_t afterFirstFrame = g->context->LiveResourceCount();
    for (auto _ : state) {
        if (!render()) {
            state.SkipWithError("render failed");
            return;
        }
        Sync();
    }
    // This is the net change over the whole loop, not a figure per frame.
    state.counters["resources made after the first frame"] = g->context->LiveResourceCount() - afterFirstFrame;
    // The context lets go of its resources while the effect that made it is still set up; the
    // effect's renderer is cleaned up last.
    context->ReleaseResourcesOnce();
    effect->CleanupRenderer();
}

// --- the same passes, issued directly ----------------------------------------------------------------

struct SDirectLayer
{
    // Kept after loading because the cache is asked to release the geometry by this same path.
    QString model;
    std::vector<SNv3DSubObject> subs;
    // Indexed by frame number modulo kFramesPerTransition, so the timed loop does no scene
    // evaluation.
    CNvMatrix4x4 mvp[kFramesPerTransition]; // at each frame time the effect renders
    // Borrowed from one of the shared input frames, which outlive the run; it is not released
    // here.
    CZebTexture* texture = nullptr;
};

// Draws the scene without the effect. The preparation parses the scene, loads its models and
// computes a matrix per layer and frame time; the timed part then only fills uniform blocks and
// records one pass per mesh.
void RunDirect(benchmark::State& state, const char* folder)
{
    // The scene's layers at the middle of the transition: their models and matrices, found once.
    CNvStoryboard3DParseContext parse;
    QFile file(Scene(folder));
    if (!file.open(QIODevice::ReadOnly)) {
        state.SkipWithError("no scene");
        return;
    }
    QXmlStreamReader reader(&file);
    // Stops on the storyboard3d element itself, so that Parse begins with the reader standing on
    // the scene's root.
    while (!reader.atEnd() && !(reader.isStartElement() && reader.name() == QLatin1String("storyboard3d")))
        reader.readNext();
    // The duration of 1000 is in milliseconds and equals the 25 frames of 40 ms that are
    // precomputed below.
    std::unique_ptr<CNvStoryboard3DDescription> scene(CNvStoryboard3DDescription::Parse(&parse, &reader, 1000, true));
    if (!scene || scene->IsInvalid()) {
        state.SkipWithError("invalid scene");
        return;
    }
    const double aspect = double(kWidth) / kHeight;
    CNv3DGeometryCache cache;
    cache.PrepareStandardMeshes();
    const CNvMatrix4x4 correction = g->context->GetClipSpaceCorrection();
    std::vector<SDirectLayer> layers;
    for (CNvStoryboard3DLayer* layer : scene->Layers()) {
        SDirectLayer direct;
        // The scene names its models relative to its own folder, so the folder of the scene path
        // is put in front.
        direct.model = QFileInfo(file.fileName()).path() + "/" +
                       layer->GeometryParamSet()->GetStringParam(QStringLiteral("modelFile"), 0, nullptr);
        SNv3DBoundingBox box;
        cache.LoadGeometryFile(direct.model, &direct.subs, &box);
        if (direct.subs.empty()) {
            state.SkipWithError("no model");
            return;
        }
        // The order matters: WorldTransform() takes no time, so it must be read after
        // EvaluateTransforms has run for this frame. Frame 3, for example, is evaluated at 120 ms.
        for (int k = 0; k < kFramesPerTransition; ++k) {
            const double time = k * 40.0;
            scene->EvaluateTransforms(time, aspect, nullptr);
            SNvStoryboard3DCameraState camera;
            NvStoryboard3DSetupSceneCamera(scene.get(), aspect, time, QVector3D(0, 1, 0), nullptr, &camera);
            // Read from right to left: a vertex goes to world space, through the camera, and then
            // through the context's clip space correction.
            direct.mvp[k] = correction * camera.viewProjection * layer->WorldTransform();
        }
        // Only a layer whose source is the second input samples the second frame. Other layers,
        // including those without an image source, use the first.
        direct.texture = layer->imageSource && layer->imageSource->kind == NV_SB3D_SOURCE_INPUT2
                             ? g->second->GetTexture()
                             : g->first->GetTexture();
        layers.push_back(std::move(direct));
    }
    SNvStoryboard3DPipelineKey key;
    key.colorFormat = ZEB_FORMAT_RGBA8;
    const bool depth = scene->ZBuffer();
    CZebRenderBuffer* depthBuffer =
        depth ? g->context->CreateRenderBuffer(1, ZEB_FORMAT_D24, -1, SZebSize{kWidth, kHeight}, 1, 0) : nullptr;
    // Without a depth buffer the format is -1, so the pipeline key agrees with the render target
    // the passes will use.
    key.depthFormat = depthBuffer ? depthBuffer->Format() : -1;
    // Needs at least one layer; the loop above has already turned away layers without meshes.
    key.topology = layers.front().subs.front().desc.topology;
    // The effect draws each mesh with the pipelines of its vertex layout; these scenes' meshes share one.
    key.vertexStride = layers.front().subs.front().desc.vertexStride;
    // One pair of pipelines serves all meshes, so a mesh with another stride or topology would be
    // drawn with the wrong vertex layout. Such a scene ends the run instead.
    for (const SDirectLayer& layer : layers)
        for (const SNv3DSubObject& sub : layer.subs)
            if (sub.desc.vertexStride != key.vertexStride || sub.desc.topology != key.topology) {
                state.SkipWithError("meshes of different layouts");
                return;
            }
    // The two pipelines come from the same key and differ only in their cull mode, so any other
    // key field must be set before this point.
    key.cullMode = 2;
    CZebGraphicsPipelineState* front = NvStoryboard3DCreatePipeline(g->context, key);
    key.cullMode = 1;
    CZebGraphicsPipelineState* back = NvStoryboard3DCreatePipeline(g->context, key);
    // One pair of uniform blocks is shared by all meshes and rewritten before each pass, hence the
    // dynamic update mode.
    CZebBuffer* vertexBlock = g->context->CreateBuffer(ZEB_BUFFER_USAGE_UNIFORM, ZEB_BUFFER_UPDATE_DYNAMIC,
                                                       NvStoryboard3DVertexBlockBytes(NV_SB3D_PROGRAM_NO_SHADING));
    CZebBuffer* fragmentBlock = g->context->CreateBuffer(ZEB_BUFFER_USAGE_UNIFORM, ZEB_BUFFER_UPDATE_DYNAMIC,
                                                         NvStoryboard3DFragmentBlockBytes(NV_SB3D_PROGRAM_NO_SHADING));
    SZebSamplerDesc linearDesc;
    linearDesc.minFilter = linearDesc.magFilter = 2;
    CZebSampler* linear = g->context->GetCachedSampler(0, linearDesc);
    // A missing depth buffer counts as a failure only when the scene asks for one.
    if (!front || !back || !vertexBlock || !fragmentBlock || !linear || (depth && !depthBuffer)) {
        state.SkipWithError("no pipeline");
        return;
    }
    const float background[4] = {0, 0, 0, 1};
    const float white[4] = {1, 1, 1, 1};
    const CNvTransform texMatrix = NvStoryboard3DTexCoordMatrix(false);
    int frame = 0;
    // Draws one whole frame and returns false if any mesh could not be drawn. It captures by
    // reference, so the pipelines, blocks and layers must stay alive until the timed loop is over.
    auto passes = [&]() {
        // The counter goes up after use: the first call takes matrix 0, the 25th takes 24 and the
        // 26th takes 0 again.
        const int k = frame++ % kFramesPerTransition;
        bool firstPass = true, ok = true;
        for (const SDirectLayer& layer : layers)
            for (const SNv3DSubObject& sub : layer.subs) {
                void* data = nullptr;
                SZebUniformWriter writer;
                SZebBufferMapping mapping = MapZebBuffer(fragmentBlock, 0, fragmentBlock->ByteSize(), &data);
                if (!data)
                    return false;
                // The same writer fills both blocks, so it is started again at offset 0 on each
                // new mapping.
                writer.Init(data, 0);
                NvStoryboard3DWriteNoShadingFragmentBlock(&writer, white, 1);
                UnmapZebBuffer(mapping);
                mapping = MapZebBuffer(vertexBlock, 0, vertexBlock->ByteSize(), &data);
                if (!data)
                    return false;
                writer.Init(data, 0);
                // The mesh's own matrix is applied first and the precomputed layer matrix after
                // it.
                NvStoryboard3DWriteNoShadingVertexBlock(&writer, layer.mvp[k] * sub.modelMatrix, texMatrix, nullptr);
                UnmapZebBuffer(mapping);
                // Slot 0 holds the vertex block, slot 1 the fragment block and slot 2 the layer's
                // texture with its sampler.
                const SZebResourceBinding entries[3] = {SZebResourceBinding::InitBuffer(0, 3, vertexBlock),
                                                        SZebResourceBinding::InitBuffer(1, 3, fragmentBlock),
                                                        SZebResourceBinding::InitTexture(2, 2, layer.texture, linear)};
                CZebShaderResourceBindings* bindings = g->context->CreateShaderResourceBindings(entries, 3);
                SZebColorAttachment attachment;
                attachment.Init(g->output->GetTexture());
                CZebGraphicsRenderTarget* target = CZebGraphicsRenderTarget::Create(attachment, depthBuffer, 0);
                attachment.Release();
                // Encoding begins only when both the bindings and the target exist; otherwise cb
                // is null and the mesh is counted as failed.
                CZebCommandBuffer* cb = bindings && target ? g->context->BeginCommandEncoding(0) : nullptr;
                if (cb) {
                    // Only the first pass of a frame clears. Later passes load colour and depth,
                    // so each mesh is drawn over, and depth tested against, what earlier ones
                    // left; clearing again would leave just the last mesh.
                    target->colorLoadAction = firstPass ? ZEB_LOAD_CLEAR : ZEB_LOAD_LOAD;
                    std::copy(background, background + 4, target->clearColor);
                    target->depthLoadAction = firstPass ? ZEB_LOAD_CLEAR : ZEB_LOAD_LOAD;
                    // Changed only once a pass really begins, so if the first mesh fails the next
                    // one still clears the frame.
                    firstPass = false;
                    cb->BeginGraphicsPass(target, 0);
                    cb->SetViewport({0, 0, float(kWidth), float(kHeight), 0, 1});
                    SNvStoryboard3DSubObjectDraw draw;
                    draw.frontPipeline = front;
                    draw.backPipeline = back;
                    draw.mesh = &sub.desc;
                    // Captures bindings by reference, so they may be released only after the draw
                    // has returned.
                    draw.bind = [&](CZebCommandBuffer* c, int32_t) { c->SetShaderResourceBindings(bindings); };
                    // The draw stands before && so that it still runs when an earlier mesh has
                    // failed.
                    ok = NvStoryboard3DDrawSubObject(cb, draw) && ok;
                    cb->EndGraphicsPass();
                    g->context->EndCommandEncoding();
                } else {
                    ok = false;
                }
                NvReleaseRef(target);
                NvReleaseRef(bindings);
            }
        return ok;
    };
    for (auto _ : state) {
        if (!passes()) {
            state.SkipWithError("a direct pass failed");
            break;
        }
        Sync();
    }
    // The mesh records are dropped first, then their files are released by path, and the cache's
    // own resources go last.
    for (SDirectLayer& layer : layers) {
        layer.subs.clear();
        cache.ReleaseGeometryFile(layer.model);
    }
    layers.clear();
    cache.ReleaseResources(true);
    NvReleaseRef(front);
    NvReleaseRef(back);
    NvReleaseRef(vertexBlock);
    NvReleaseRef(fragmentBlock);
    NvReleaseRef(depthBuffer);
    NvReleaseRef(linear);
}

// The Effect and Plain functions of a pair must name the same folder, or their ratio compares
// different scenes.
void BM_EffectSwap(benchmark::State& state)
{
    RunEffect(state, "swap");
}
void BM_PlainSwap(benchmark::State& state)
{
    RunDirect(state, "swap");
}
void BM_EffectTurning(benchmark::State& state)
{
    RunEffect(state, "turning");
}
void BM_PlainTurning(benchmark::State& state)
{
    RunDirect(state, "turning");
}

// --- model files -----------------------------------------------------------------------------------

struct SModelBytes
{
    // Three floats of position and two of texture coordinates per vertex, in the same vertex
    // order; WriteModel takes the vertex count from the positions alone.
    std::vector<float> positions, texCoords;
    std::vector<uint16_t> indices;
};

// Builds a slightly raised grid of 244 × 244 cells, two triangles each, which makes 357,216
// indices.
SModelBytes GridModel()
{
    SModelBytes m;
    for (int y = 0; y < kGridSide; ++y)
        for (int x = 0; x < kGridSide; ++x) {
            // Dividing by kGridSide - 1 makes u and v reach exactly 1 at the far edge. The last
            // vertex is therefore (640, 360, 40), which the bounding box in WriteModel relies on.
            const float u = float(x) / (kGridSide - 1), v = float(y) / (kGridSide - 1);
            m.positions.insert(m.positions.end(), {(u - 0.5f) * 1280, (v - 0.5f) * 720, 40.0f * u * v});
            m.texCoords.insert(m.texCoords.end(), {u, v});
        }
    for (int y = 0; y + 1 < kGridSide; ++y)
        for (int x = 0; x + 1 < kGridSide; ++x) {
            // a is a vertex and b the one in the next row. The first cell gives triangles 0, 245,
            // 1 and 1, 245, 246. The loops stop one short of the edge, so a + 1 and b + 1 stay
            // inside the grid.
            const uint16_t a = uint16_t(y * kGridSide + x), b = uint16_t(a + kGridSide);
            m.indices.insert(m.indices.end(), {a, b, uint16_t(a + 1), uint16_t(a + 1), b, uint16_t(b + 1)});
        }
    return m;
}

// Lays out a 4128-byte zeroed head followed by positions, texture coordinates and indices, then
// fills in where each array starts. BM_PlainModelReadAndUpload reads fixed offsets of this head,
// so a change here must be made there too.
bool WriteModel(const QString& path, const SModelBytes& m)
{
    const uint32_t vertices = uint32_t(m.positions.size() / 3);
    QByteArray bytes(4128, '\0');
    // memcpy is used because not every field is aligned: the index offset is 8 bytes at position
    // 76. Each helper asks for bytes.data() anew, so it still works after an append has moved the
    // buffer.
    auto put32 = [&](int at, uint32_t v) { std::memcpy(bytes.data() + at, &v, 4); };
    auto put64 = [&](int at, uint64_t v) { std::memcpy(bytes.data() + at, &v, 8); };
    auto putF = [&](int at, float v) { std::memcpy(bytes.data() + at, &v, 4); };
    std::memcpy(bytes.data(), ".CGE", 4);
    put32(4, 1);
    put32(8, 24);
    put32(12, 1);
    put64(16, 32);
    // Start of the mesh record; the fields below are placed relative to it.
    const int e = 32;
    put32(e, 8);
    put32(e + 4, vertices);
    put32(e + 8, uint32_t(m.indices.size()));
    put32(e + 12, 2);
    // Each start is the size before its append: positions at 4128, texture coordinates at 724,428
    // and indices at 1,204,628.
    const uint64_t positionsAt = uint64_t(bytes.size());
    bytes.append(reinterpret_cast<const char*>(m.positions.data()), int(m.positions.size() * 4));
    const uint64_t texAt = uint64_t(bytes.size());
    bytes.append(reinterpret_cast<const char*>(m.texCoords.data()), int(m.texCoords.size() * 4));
    const uint64_t indicesAt = uint64_t(bytes.size());
    bytes.append(reinterpret_cast<const char*>(m.indices.data()), int(m.indices.size() * 2));
    put64(e + 16, positionsAt);
    put64(e + 24, texAt);
    put64(e + 32, 0);
    put64(e + 44, indicesAt);
    // Minimum and maximum for x, y and z in turn, matching the extent of GridModel; changing the
    // grid's size means changing these.
    const float box[6] = {-640, 640, -360, 360, 0, 40};
    for (int k = 0; k < 6; ++k)
        putF(e + 52 + 4 * k, box[k]);
    // k % 5 is zero for 0, 5, 10 and 15, the diagonal, so this writes an identity matrix.
    for (int k = 0; k < 16; ++k)
        putF(e + 76 + 4 * k, k % 5 == 0 ? 1.0f : 0.0f);
    QFile out(path);
    // A short write also counts as failure, since the written length must equal the full size.
    return out.open(QIODevice::WriteOnly) && out.write(bytes) == bytes.size();
}

// Waits for the uploads of the iteration: a draw-free read of the output.
void BM_ModelLoadAndUpload(benchmark::State& state)
{
    uint64_t vertices = 0;
    for (auto _ : state) {
        // A new cache in every iteration makes each one read and upload the model again instead of
        // finding it already loaded.
        CNv3DGeometryCache cache;
        std::vector<SNv3DSubObject> subs;
        SNv3DBoundingBox box;
        cache.LoadGeometryFile(g->modelPath, &subs, &box);
        g->context->CommitBufferUploads();
        Sync();
        // WriteModel stores a single mesh, so any other count means that the load failed.
        if (subs.size() != 1) {
            state.SkipWithError("the model did not load");
            break;
        }
        vertices += subs.front().desc.vertexCount;
        subs.clear();
        cache.ReleaseGeometryFile(g->modelPath);
        cache.ReleaseResources(true);
    }
    // Should come to 60,025, the full grid; the test avoids a division by zero when no iteration
    // ran.
    state.counters["vertices per load"] = state.iterations() ? double(vertices) / double(state.iterations()) : 0;
}

// The floor for the model load: it reads the whole file, takes only the counts and offsets it
// needs, and uploads the three arrays as they stand.
void BM_PlainModelReadAndUpload(benchmark::State& state)
{
    uint64_t bytesUploaded = 0;
    for (auto _ : state) {
        QFile file(g->modelPath);
        if (!file.open(QIODevice::ReadOnly)) {
            state.SkipWithError("no model file");
            break;
        }
        const QByteArray bytes = file.readAll();
        uint64_t at[3] = {0, 0, 0};
        uint32_t vertexCount = 0, indexCount = 0;
        // These positions are WriteModel's record start of 32 plus 4, 8, 16, 24 and 44.
        std::memcpy(&vertexCount, bytes.constData() + 36, 4);
        std::memcpy(&indexCount, bytes.constData() + 40, 4);
        std::memcpy(&at[0], bytes.constData() + 48, 8);
        std::memcpy(&at[1], bytes.constData() + 56, 8);
        std::memcpy(&at[2], bytes.constData() + 76, 8);
        // 12 bytes of position and 8 of texture coordinates per vertex, 2 per index: 720,300,
        // 480,200 and 714,432 bytes for the grid.
        const int32_t sizes[3] = {int32_t(vertexCount * 12), int32_t(vertexCount * 8), int32_t(indexCount * 2)};
        const int32_t usages[3] = {ZEB_BUFFER_USAGE_VERTEX, ZEB_BUFFER_USAGE_VERTEX, ZEB_BUFFER_USAGE_INDEX};
        bool ok = true;
        for (int k = 0; k < 3; ++k) {
            CZebBuffer* buffer = g->context->CreateBuffer(usages[k], ZEB_BUFFER_UPDATE_STATIC, sizes[k]);
            // ok comes last in the condition, so the remaining arrays are still uploaded after one
            // has failed.
            ok = buffer && buffer->UploadData(0, bytes.constData() + at[k], sizes[k]) && ok;
            bytesUploaded += uint64_t(sizes[k]);
            NvReleaseRef(buffer);
        }
        g->context->CommitBufferUploads();
        Sync();
        if (!ok) {
            state.SkipWithError("an upload failed");
            break;
        }
    }
    state.SetBytesProcessed(int64_t(bytesUploaded));
}

// Prepares everything the benchmarks share, in order: the GL rig, the effect registration, the
// frames, and then the model file. Any failure returns false and main runs no benchmark.
bool SetUp()
{
    // Static, so that g stays valid and the temporary folder stays on disk after SetUp returns.
    static SBench bench;
    g = &bench;
    if (!bench.Open())
        return false;
    NvRegisterStoryboardEffects();
    bench.first = bench.GpuFrame();
    bench.second = bench.GpuFrame();
    bench.output = bench.GpuFrame();
    if (!bench.first || !bench.second || !bench.output || !bench.folder.isValid())
        return false;
    bench.UploadPattern(bench.first.Get());
    bench.UploadPattern(bench.second.Get());
    bench.modelPath = bench.folder.filePath("grid.cge");
    return WriteModel(bench.modelPath, GridModel());
}

} // namespace

// Real time is used because waiting for the GPU need not show up as CPU time.
BENCHMARK(BM_PlainSwap)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_EffectSwap)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PlainTurning)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_EffectTurning)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PlainModelReadAndUpload)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ModelLoadAndUpload)->Unit(benchmark::kMillisecond)->UseRealTime();

int main(int argc, char** argv)
{
    // Qt requires this attribute to be set before the application object is created.
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QGuiApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (!SetUp()) {
        std::fprintf(stderr, "storyboard3d_bench: no OpenGL context (run under xvfb-run)\n");
        return 1;
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    // The bench object is static and would drop its frames only after main, so they are released
    // here, before Close shuts the rig down.
    g->first.Reset();
    g->second.Reset();
    g->output.Reset();
    g->Close();
    return 0;
}
