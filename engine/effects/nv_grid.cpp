/*
 * Turns one GPU frame into a displaced mesh drawn as lines or points. RenderEffect starts the
 * pass, has PrepareProgram supply the pipeline and camera, rebuilds the mesh when its key has
 * changed, then leaves the draw to DrawGrid. BuildMesh and its helpers are pure host code:
 * MeshIntervals sets the counts, and the index and vertex builders must agree on one row-by-row
 * vertex numbering. Programs, the uniform buffer and the mesh buffers persist between frames. The
 * mesh can be dropped on its own, and the next frame builds it again.
 */
#include "engine/effects/nv_grid.h"

#include "engine/effects/nv_described_video_effects.h"
#include "engine/effects/nv_detail_effect_support.h"
#include "engine/effects/nv_effect_param_reads.h"
#include "engine/effects/nv_effect_settings.h"
#include "engine/effects/nv_gpu_image_effect_helpers.h"
#include "engine/effects/nv_release_ref.h"
#include "engine/foundation/nv_log.h"
#include "engine/foundation/nv_panorama_view.h"
#include "engine/media/frames/nv_video_frame.h"
#include "engine/render/abstraction/zeb_context.h"
#include "engine/render/abstraction/zeb_graphics_pipeline_desc.h"
#include "engine/render/abstraction/zeb_resource.h"

#include <algorithm>
#include <cstring>

namespace {

const char* const kVertexShader = ":/shaders/Grid.vert.kvc";
const char* const kFragmentShader = ":/shaders/Grid.frag.kvc";
// modelView (mat4), proj (mat4), amplitude, pointSize.
constexpr int32_t kUniformBytes = 136;
// The two 64-byte matrices fill bytes 0 to 127, so amplitude and pointSize take bytes 128 to 135,
// which ends the block at 136.
constexpr int32_t kPerFrameOffset = 128;
// Capability: textures sampled in the vertex stage.
constexpr int32_t kVertexTextureFetch = 31;
constexpr int32_t kTopologyLines = 3;
constexpr int32_t kTopologyPoints = 5;

// Null settings and a stored value above 2 both read as mode 0, so the callers can compare the
// result with 0 and 2 without another check.
int32_t Mode(INvEffectSettings* settings)
{
    const uint32_t mode = settings ? settings->GetMenuParam(NV_GRID_PARAM_MODE) : 0;
    return mode <= 2 ? int32_t(mode) : 0;
}

} // namespace

void CNvGridDesc::DefineParams()
{
    // DrawGrid repeats this default and these limits when it reads the value, so the two places
    // must change together.
    DefineFloatParam(NV_GRID_PARAM_AMPLITUDE, 1, 0, 3);
    DefineMenuParam(NV_GRID_PARAM_MODE, 0, 3);
}

void CNvGrid::MeshIntervals(int32_t mode, int32_t width, int32_t height, int32_t* columns, int32_t* rows)
{
    // Mode 0 ignores the output size. 99 intervals give 100 × 100 = 10000 vertices.
    if (mode == 0) {
        *columns = *rows = 99;
        return;
    }
    // 249 intervals make 250 vertices a side, so even a square output has 62500 vertices, which
    // 16-bit indices can still address. A value of 256 or more would overflow them on a square
    // output.
    const int32_t k = 249;
    // Held at 1 or more because it is the divisor below. On a 1920 × 1080 output the shorter side
    // gets 249 * 1080 / 1920 = 140 intervals.
    const int32_t longer = std::max(std::max(width, height), 1);
    // At least one interval: a frame one pixel thin still gets a line.
    const int32_t shorter = std::max(int32_t(int64_t(k) * std::max(std::min(width, height), 0) / longer), 1);
    *columns = width >= height ? k : shorter;
    *rows = width >= height ? shorter : k;
}

// Writes index pairs, one pair per segment. Vertex k of row r has the number r * stride + k, the
// order in which BuildVertices emits them.
void CNvGrid::BuildIndices(int32_t mode, int32_t columns, int32_t rows, std::vector<uint16_t>* indices)
{
    indices->clear();
    const int32_t stride = columns + 1;
    // This branch reads only columns and uses it for both directions, so it relies on
    // MeshIntervals giving equal counts for mode 0.
    if (mode == 0) {
        // A square mesh: row i's and column i's segments in turn.
        const int32_t k = columns;
        // For k = 99 this is 100 * 99 * 4 = 39600 indices: 100 rows and 100 columns of 99
        // segments, two indices each.
        indices->reserve(size_t((k + 1) * k * 4));
        for (int32_t i = 0; i <= k; ++i)
            for (int32_t j = 0; j < k; ++j) {
                indices->push_back(uint16_t(i * stride + j));
                indices->push_back(uint16_t(i * stride + j + 1));
                // Here i and j swap roles: i is the column and j the row. With stride 100, i = 0
                // and j = 0 give the row segment 0-1 and the column segment 0-100.
                indices->push_back(uint16_t(j * stride + i));
                indices->push_back(uint16_t((j + 1) * stride + i));
            }
        return;
    }
    // Each of the rows + 1 lines has columns segments. For 249 × 140 intervals that is 141 * 249 *
    // 2 = 70218 indices. Mode 2 uses the same list with the point topology, so vertices inside a
    // row are listed twice.
    indices->reserve(size_t((rows + 1) * columns * 2));
    for (int32_t r = 0; r <= rows; ++r)
        for (int32_t k = 0; k < columns; ++k) {
            indices->push_back(uint16_t(r * stride + k));
            indices->push_back(uint16_t(r * stride + k + 1));
        }
}

// Needs at least one interval each way, since both counts are divisors; MeshIntervals sees to
// that. On the top row y is 1 and (y + 1) / 2 is 1, which is kept for a bottom-up texture and
// turned into 0 for a top-down one.
void CNvGrid::BuildVertices(int32_t columns, int32_t rows, bool bottomUp, std::vector<float>* vertices)
{
    vertices->clear();
    vertices->reserve(size_t((rows + 1) * (columns + 1) * 5));
    for (int32_t r = 0; r <= rows; ++r)
        for (int32_t k = 0; k <= columns; ++k) {
            const float x = float(k) * 2.0f / float(columns) - 1.0f;
            const float y = 1.0f - float(r) * 2.0f / float(rows);
            const float u = (x + 1.0f) / 2.0f, v = (y + 1.0f) / 2.0f;
            vertices->insert(vertices->end(), {x, y, 0.0f, u, bottomUp ? v : 1.0f - v});
        }
}

// The intervals come first because both builders take their counts from them. Nothing here touches
// the GPU.
SNvGridMesh CNvGrid::BuildMesh(int32_t mode, int32_t width, int32_t height, bool bottomUp)
{
    SNvGridMesh mesh;
    MeshIntervals(mode, width, height, &mesh.columns, &mesh.rows);
    BuildIndices(mode, mesh.columns, mesh.rows, &mesh.indices);
    BuildVertices(mesh.columns, mesh.rows, bottomUp, &mesh.vertices);
    return mesh;
}

// Cleans up here because a virtual call made from the base destructor would no longer reach this
// class's DoCleanupRenderer.
CNvGrid::~CNvGrid()
{
    DoCleanupRenderer();
}

// The answer depends on the context alone, not on amplitude or mode: the relief needs texture
// reads in the vertex stage. Without them, or without a current context, input 0 is handed on, and
// the warning is logged only when a context exists.
bool CNvGrid::IsPassThrough(INvVideoFrame**, uint32_t, INvEffectSettings*, INvEffectContext*, int32_t,
                            int32_t* inputIndex)
{
    CZebContext* context = CZebContext::GetCurrent();
    if (context && NvContextHasFeature(context, kVertexTextureFetch))
        return false;
    if (context)
        NvWarning() << "Texture access from vertex shader is not supported!";
    if (inputIndex)
        *inputIndex = 0;
    return true;
}

NvResult CNvGrid::InitRenderer()
{
    const NvResult base = CNvBaseGPUVideoEffect::InitRenderer();
    if (NV_FAILED(base))
        return base;
    if (!CachedSampler(&m_nearest, 0, 1, 0))
        return NV_E_FAIL;
    // The buffers get only their usage here. Their sizes follow in RenderEffect, once the mode and
    // the output size are known.
    m_indices.Init(ZEB_BUFFER_USAGE_INDEX, ZEB_BUFFER_UPDATE_DYNAMIC);
    m_vertices.Init(ZEB_BUFFER_USAGE_VERTEX, ZEB_BUFFER_UPDATE_DYNAMIC);
    return NV_NOERROR;
}

// Prepares only the line program of variant 0 ahead of time. The other combinations are built by
// the first frame that needs them.
void CNvGrid::PreparePrograms()
{
    if (NvContextHasFeature(CZebContext::GetCurrent(), kVertexTextureFetch))
        PrepareProgram(0, false);
}

// Creates whatever is still missing for one combination and reports whether it can draw. DrawGrid
// reads the same table entry and the shared uniform buffer, so this must have succeeded before it.
bool CNvGrid::PrepareProgram(int variant, bool points)
{
    CZebGraphicsPipelineState*& slot = m_programs[variant][points ? 1 : 0];
    CZebContext* context = CZebContext::GetCurrent();
    if (!context)
        return slot != nullptr;
    if (!slot) {
        // Matches the vertices of BuildVertices: three position floats at byte 0 and two texture
        // floats at byte 12, 20 bytes in all. A change to that layout must be made here as well.
        static const SNvProgramAttribute kAttributes[2] = {{3, 0}, {2, 12}};
        SNvProgramDesc desc;
        desc.vertexShader = QString::fromLatin1(kVertexShader);
        desc.fragmentShader = QString::fromLatin1(kFragmentShader);
        desc.stride = 20;
        desc.attributes = kAttributes;
        desc.attributeCount = 2;
        desc.topology = points ? kTopologyPoints : kTopologyLines;
        slot = NvCreateEffectProgram(context, variant == 1, desc, "Failed to build the grid program!",
                                     EffectName());
    }
    // One uniform buffer serves all the programs, so the camera is written when the first of them
    // is ready.
    if (slot && !m_uniforms) {
        m_uniforms =
            context->CreateBuffer(ZEB_BUFFER_USAGE_UNIFORM, ZEB_BUFFER_UPDATE_DYNAMIC, kUniformBytes);
        // The camera never moves: its matrices are written once per buffer.
        CNvMatrix4x4 modelView;
        // From a distance of 2.4, a 45 degree view reaches 2.4 * tan(22.5°) = 0.994 to each side
        // of the centre, so the flat mesh, which reaches 1, just fills the picture. The aspect is
        // 1 because the mesh spans -1 to 1 on both axes whatever the output's shape.
        modelView.lookAt(QVector3D(0, 0, 2.4f), QVector3D(0, 0, 0), QVector3D(0, 1, 0));
        CNvMatrix4x4 projection;
        projection.perspective(45.0f, 1.0f, 0.1f, 10000.0f);
        if (!context->GetClipSpaceCorrection().isIdentity())
            projection = context->GetClipSpaceCorrection() * projection;
        float matrices[32];
        std::memcpy(matrices, modelView.constData(), 64);
        std::memcpy(matrices + 16, projection.constData(), 64);
        // A buffer without its matrices must not be kept: later calls take a non-null m_uniforms
        // as already holding the camera.
        if (!m_uniforms || !NvWriteGpuBufferAt(m_uniforms, 0, matrices, sizeof(matrices))) {
            NvError() << "Failed to write the camera of the grid! video effect=" << EffectName();
            NvReleaseRef(m_uniforms);
        }
    }
    return slot != nullptr && m_uniforms != nullptr;
}

// The flag falls together with the buffers, so RenderEffect cannot draw from a mesh that is gone.
void CNvGrid::ReleaseMesh()
{
    m_indices.Release();
    m_vertices.Release();
    m_meshBuilt = false;
}

// Gives up only the mesh, which the next frame can rebuild from its mode, size and orientation.
// Programs, sampler and camera stay.
void CNvGrid::OnTrimCachedResources()
{
    ReleaseMesh();
}

void CNvGrid::DoCleanupRenderer()
{
    ReleaseMesh();
    NvReleaseRef(m_nearest);
    NvReleaseRef(m_uniforms);
    for (auto& variant : m_programs)
        for (auto& p : variant)
            NvReleaseRef(p);
}

NvResult CNvGrid::RenderEffect(INvVideoFrame** inputs, uint32_t, INvVideoFrame* output,
                               INvEffectSettings* settings, INvEffectContext*, int32_t)
{
    INvVideoFrame* input = inputs[0];
    SPassStart start;
    if (const NvResult started = StartPass(input, output, &start); NV_FAILED(started))
        return started;
    const int32_t mode = Mode(settings);
    const bool points = mode == 2;
    if (!PrepareProgram(start.variant, points))
        return CopyInputAndFail(input, output, NV_E_FAIL);

    const SZebSize size = output->GetTexture()->Size();
    const bool bottomUp = start.source->IsBottomUp();
    // The key uses the output's size, not the input's, since the intervals follow the output. The
    // amplitude is absent because it is applied as a uniform, so animating it costs no rebuild.
    if (!m_meshBuilt || mode != m_mode || size.width != m_width || size.height != m_height ||
        bottomUp != m_bottomUp) {
        const SNvGridMesh mesh = BuildMesh(mode, size.width, size.height, bottomUp);
        const int32_t indexBytes = int32_t(mesh.indices.size() * sizeof(uint16_t));
        const int32_t vertexBytes = int32_t(mesh.vertices.size() * sizeof(float));
        // Cleared before the upload and set again only after all four steps succeed. A failure
        // halfway therefore forces a rebuild on the next frame even if the key is unchanged.
        m_meshBuilt = false;
        if (!m_indices.Ensure(indexBytes, false) || !m_vertices.Ensure(vertexBytes, false) ||
            !NvWriteGpuBufferAt(m_indices.buffer, 0, mesh.indices.data(), indexBytes) ||
            !NvWriteGpuBufferAt(m_vertices.buffer, 0, mesh.vertices.data(), vertexBytes)) {
            NvError() << "Failed to upload the grid's mesh! video effect=" << EffectName();
            return CopyInputAndFail(input, output, NV_E_FAIL);
        }
        m_mode = mode;
        m_width = size.width;
        m_height = size.height;
        m_bottomUp = bottomUp;
        // The host mesh ends with this block, so the count the draw needs is kept apart.
        m_indexCount = int32_t(mesh.indices.size());
        m_meshBuilt = true;
        ++m_meshBuilds;
    }
    if (const NvResult drawn = DrawGrid(start.variant, points, start.source, output, settings);
        NV_FAILED(drawn))
        return CopyInputAndFail(input, output, drawn);
    return NV_NOERROR;
}

NvResult CNvGrid::DrawGrid(int variant, bool points, CZebTexture* source, INvVideoFrame* output,
                           INvEffectSettings* settings)
{
    const float block[2] = {float(NvReadFloatParam(settings, NV_GRID_PARAM_AMPLITUDE, 1.0, 0.0, 3.0)),
                            points ? 2.0f : 1.0f};
    // Writes just the 8 bytes after the matrices, leaving the camera from PrepareProgram in place.
    if (!NvWriteGpuBufferAt(m_uniforms, kPerFrameOffset, block, sizeof(block))) {
        NvError() << "Failed to map the uniform buffer! video effect=" << EffectName();
        return NV_E_FAIL;
    }
    // The vertex stage reads the brightness, the fragment stage the colour: the texture is seen by both.
    const SZebResourceBinding entries[2] = {SZebResourceBinding::InitBuffer(0, 1, m_uniforms),
                                            SZebResourceBinding::InitTexture(1, 3, source, m_nearest)};
    SNvGpuPassDesc pass;
    pass.target = output->GetTexture();
    pass.pipeline = m_programs[variant][points ? 1 : 0];
    pass.vertices = m_vertices.buffer;
    pass.indices = m_indices.buffer;
    pass.indexCount = m_indexCount;
    pass.bindings = entries;
    pass.bindingCount = 2;
    pass.loadAction = 2; // cleared to transparent black first
    if (NV_FAILED(NvEncodeGpuPass(pass))) {
        NvError() << "No command buffer for the draw! video effect=" << EffectName();
        return NV_E_FAIL;
    }
    return NV_NOERROR;
}

NvResult NvCreateGridDescriptor(const CNvByteArray& name, INvEffectDescriptor** descriptor)
{
    return NvCreateBuiltinVideoEffectDescriptor<CNvGridDesc>(name, descriptor);
}

NvResult NvCreateGridEffect(const CNvByteArray& name, INvVideoEffectResourceManager* manager,
                            uint8_t managerFlag, INvVideoEffect** effect)
{
    return NvCreateBuiltinVideoEffect<CNvGrid, CNvGridDesc>(name, manager, managerFlag, effect);
}
