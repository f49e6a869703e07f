/*
 * Fills vector paths into a texture on the GPU in two passes, stencil then cover. DrawPath turns
 * the path into triangle fans in CPU scratch arrays, uploads them as batches of pooled vertex and
 * index buffers, counts windings in the stencil buffer, then draws the same triangles again to
 * paint where the count is not zero. When multisampling cannot go straight to a texture, the cover
 * pass paints into a multisampled render buffer, which is resolved and composited onto the target.
 * Pipelines are built on first use or by PrecompilePrograms and then cached. Scratch arrays, pools
 * and uniform buffers are shared by successive draws, so one renderer serves one context and one
 * draw at a time.
 */
#include "engine/text/nv_path_renderer.h"

#include "engine/effects/nv_gpu_image_effect_helpers.h"
#include "engine/effects/nv_image_textures.h"
#include "engine/effects/nv_release_ref.h"
#include "engine/foundation/nv_log.h"
#include "engine/render/abstraction/nv_zeb_resource_holders.h"
#include "engine/render/abstraction/zeb_buffer_upload_manager.h"
#include "engine/render/abstraction/zeb_context.h"
#include "engine/render/abstraction/zeb_graphics_pipeline_desc.h"
#include "engine/render/abstraction/zeb_graphics_render_target.h"
#include "engine/render/abstraction/zeb_resource.h"
#include "engine/text/nv_graphics_path.h"

#include <algorithm>
#include <cmath>

namespace {

// Room for the larger of the two uniform layouts: a 4x4 matrix (64 bytes), gradient start and
// direction (8 + 8) and one float (4) make 84. The solid colour layout takes 64 + 16 = 80 and
// leaves the last four bytes zero.
constexpr int32_t kUniformBytes = 84;
// Upper limit of line pieces for one curve. Being a power of two, it is used up exactly by ten
// halvings in the flatteners, so a curve reservation of this many vertices suffices.
constexpr int32_t kMaxPieces = 1024;
// Pooled GPU buffers are sized in multiples of this many bytes: one step holds 4096 vertices of 8
// bytes or 16384 indices of 2 bytes.
constexpr int32_t kBufferStep = 32768;
// Counted in vertices, not floats; the scratch array holds two floats for each.
constexpr int32_t kVertexScratchStep = 16384;
constexpr int32_t kIndexScratchStep = 32768;

// Mixed-radix slot number, with 2 half-float values, 7 blend modes and 2 values for each other
// flag, so results run from 0 to 111. For example colourOut 1, multisample 0, scissor 1, blendMode
// 3, halfFloat 1 gives 56 + 14 + 6 + 1 = 77. A blend mode above 6 would run into the scissor
// digit, which is why DrawPath limits it first.
int32_t ProgramIndex(int colourOut, int multisample, int scissor, int blendMode, int halfFloat)
{
    return colourOut * 56 + multisample * 28 + scissor * 14 + blendMode * 2 + halfFloat;
}

void Midpoint(const CNvPointF& a, const CNvPointF& b, CNvPointF* out)
{
    *out = {(a.x + b.x) * 0.5f, (a.y + b.y) * 0.5f};
}

// Splits the curve at its middle until the control point is nearer to the chord than the tolerance
// (t2 is its square) or the budget n is used up. The curve stays inside the triangle of its three
// points, so that distance bounds the error. Appends end points only, as p0 is already in the fan,
// and returns how many. Halving n caps the count at the largest power of two not above it: n = 5
// goes 5, 2, 1 and gives at most 4 pieces.
template <typename Append>
int FlattenQuadratic(const CNvPointF& p0, const CNvPointF& q, const CNvPointF& p1, float t2, int n, Append& append)
{
    if (n < 2 || t2 > NvControlPointDistanceSquared(q, p0, p1)) {
        append(p1);
        return 1;
    }
    CNvPointF l1, r1, m;
    Midpoint(p0, q, &l1);
    Midpoint(q, p1, &r1);
    Midpoint(l1, r1, &m);
    return FlattenQuadratic(p0, l1, m, t2, n >> 1, append) + FlattenQuadratic(m, r1, p1, t2, n >> 1, append);
}

// Same scheme as the quadratic, but both control points must be close to the chord before a piece
// counts as flat. The midpoints are de Casteljau's construction at 0.5: m lies on the curve and is
// shared by both halves, so the polyline has no gap.
template <typename Append>
int FlattenCubic(const CNvPointF& p0, const CNvPointF& c1, const CNvPointF& c2, const CNvPointF& p1, float t2, int n,
                 Append& append)
{
    if (n < 2 || (t2 > NvControlPointDistanceSquared(c1, p0, p1) && t2 > NvControlPointDistanceSquared(c2, p0, p1))) {
        append(p1);
        return 1;
    }
    CNvPointF a, b, c, ab, bc, m;
    Midpoint(p0, c1, &a);
    Midpoint(c1, c2, &b);
    Midpoint(c2, p1, &c);
    Midpoint(a, b, &ab);
    Midpoint(b, c, &bc);
    Midpoint(ab, bc, &m);
    return FlattenCubic(p0, a, ab, m, t2, n >> 1, append) + FlattenCubic(m, bc, c, p1, t2, n >> 1, append);
}

// Estimates the pieces a curve needs. Halving a quadratic cuts its control point's offset to a
// quarter, so the count grows with the square root of distance over tolerance. A squared distance
// of 4 with tolerance 0.01 gives sqrt(200) = 14.1, rounded up to 15, which the halving then limits
// to 8 pieces.
int PieceBudget(float distanceSquared, float tolerance)
{
    const float d = std::sqrt(distanceSquared);
    if (std::isinf(d))
        return kMaxPieces;
    if (tolerance >= d)
        return 1;
    const float pieces = std::ceil(std::sqrt(d / tolerance));
    // NaN distances (which a finite path cannot give) take the full budget rather than an
    // undefined integer.
    if (!(pieces < float(kMaxPieces)))
        return kMaxPieces;
    return std::max(1, int(pieces));
}

// Factory for the four slots of m_renderBuffers. DrawPath uses the multisample flag (0 or 1) as
// the stencil kind and 2 + halfFloat as the colour kind, so these case numbers must stay in step
// with it. Kind 0 is the default branch, a stencil with one sample. A buffer that reports itself
// invalid is released here.
CZebRenderBuffer* CreatePathRenderBuffer(CZebContext* context, int32_t sampleCount, int32_t kind, int32_t width,
                                         int32_t height)
{
    const SZebSize size{width, height};
    CZebRenderBuffer* buffer = nullptr;
    switch (kind) {
    case 1:
        buffer = context->CreateRenderBuffer(1, -1, ZEB_FORMAT_S8, size, sampleCount, 0);
        break;
    case 2:
        buffer = context->CreateRenderBuffer(0, ZEB_FORMAT_RGBA8, -1, size, sampleCount, 0);
        break;
    case 3:
        buffer = context->CreateRenderBuffer(0, ZEB_FORMAT_RGBA16F, -1, size, sampleCount, 0);
        break;
    default:
        buffer = context->CreateRenderBuffer(1, -1, ZEB_FORMAT_S8, size, 1, 0);
        break;
    }
    if (buffer && !buffer->IsValid())
        NvReleaseRef(buffer);
    return buffer;
}

// constData gives the 16 floats column by column, which is the order the uniform block receives
// them in.
void WriteMatrix(SZebUniformWriter* writer, const QMatrix4x4& m)
{
    writer->WriteMat4(m.constData());
}

} // namespace

// Squared distance from p to the segment a-b, not to the infinite line, so a control point lying
// beyond an end still counts as far away. For a = (0,0), b = (4,0), p = (1,3): dot is 4, v2 is 16,
// cross is -12, and 144 / 16 = 9.
float NvControlPointDistanceSquared(const CNvPointF& p, const CNvPointF& a, const CNvPointF& b)
{
    const float vx = b.x - a.x, vy = b.y - a.y;
    const float qx = p.x - a.x, qy = p.y - a.y;
    const float dot = qx * vx + qy * vy;
    // The nearest point is a. This also takes the case a == b, where dot is 0, so the division
    // below cannot meet a zero v2.
    if (dot <= 0.f)
        return qx * qx + qy * qy;
    const float v2 = vx * vx + vy * vy;
    // The projection falls past b, so b is the nearest point.
    if (v2 < dot) {
        const float dx = p.x - b.x, dy = p.y - b.y;
        return dx * dx + dy * dy;
    }
    const float cross = qx * vy - qy * vx;
    const float d = cross * cross / v2;
    // The squared cross product can overflow for very large coordinates; the distance to a then
    // stands in for it.
    return std::isinf(d) ? qx * qx + qy * qy : d;
}

// Without a current context every resource stays unset; DrawPath and BuildPathGeometry test
// m_context and return early. The destructor works in that state too.
CNvPathRenderer::CNvPathRenderer() : m_context(CZebContext::GetCurrent())
{
    if (!m_context) {
        NvError() << "The path renderer needs a current render context!";
        return;
    }
    m_growBuffers = m_context->IsFeatureSupported(0);
    m_multisampleToTexture = NvContextHasFeature(m_context, 7);
    // Between 1 and 4 samples, whatever the context reports. A result of 1 switches multisampling
    // off in DrawPath.
    m_sampleCount = std::max(1, std::min(m_context->GetLimit(2), 4));
    const int32_t samples = m_sampleCount;
    // The factory below captures copies of the context pointer and the sample count rather than
    // this, so it does not depend on the renderer's members.
    CZebContext* context = m_context;
    m_renderBuffers = std::make_unique<CNvZebTextureArray>(
        4, [context, samples](int32_t kind, int32_t w, int32_t h) { return CreatePathRenderBuffer(context, samples, kind, w, h); },
        128);
    m_gradientRamp = m_context->CreateTexture(ZEB_FORMAT_RGBA8, SZebSize{kNvGradientRampTexels, 1}, 1, 0);
    m_resolve8 = std::make_unique<SNvZebTextureHolder>();
    m_resolve8->Init(ZEB_FORMAT_RGBA8, true, 256);
    m_resolve16 = std::make_unique<SNvZebTextureHolder>();
    m_resolve16->Init(ZEB_FORMAT_RGBA16F, true, 256);
    m_stencilUniforms = m_context->CreateBuffer(ZEB_BUFFER_USAGE_UNIFORM, ZEB_BUFFER_UPDATE_DYNAMIC, kUniformBytes);
    m_coverUniforms = m_context->CreateBuffer(ZEB_BUFFER_USAGE_UNIFORM, ZEB_BUFFER_UPDATE_DYNAMIC, kUniformBytes);
    m_compositeUniforms = m_context->CreateBuffer(ZEB_BUFFER_USAGE_UNIFORM, ZEB_BUFFER_UPDATE_DYNAMIC, kUniformBytes);
    // Four vertices of four floats (position and texture coordinate) for the composite quad: 4 *
    // 16 = 64 bytes.
    m_quadVertices = m_context->CreateBuffer(ZEB_BUFFER_USAGE_VERTEX, ZEB_BUFFER_UPDATE_DYNAMIC, 64);
    SZebSamplerDesc nearest;
    m_nearestSampler = m_context->GetCachedSampler(0, nearest);
    SZebSamplerDesc linear;
    linear.minFilter = linear.magFilter = 2;
    m_linearSampler = m_context->GetCachedSampler(0, linear);
}

CNvPathRenderer::~CNvPathRenderer()
{
    ReleaseResources();
}

// Drops what depends on the size of past draws and keeps programs, samplers and uniform buffers.
// Drawing may go on afterwards: scratch arrays, pools, render buffers and resolve textures are
// obtained again on demand. The null tests serve a renderer constructed without a context.
void CNvPathRenderer::TrimBuffers()
{
    if (m_renderBuffers)
        m_renderBuffers->ReleaseAll();
    for (CZebBuffer*& b : m_vertexPool)
        NvReleaseRef(b);
    for (CZebBuffer*& b : m_indexPool)
        NvReleaseRef(b);
    m_vertexPool.clear();
    m_indexPool.clear();
    // Swapping with an empty vector gives the memory back; clear() would keep the capacity.
    std::vector<float>().swap(m_vertexScratch);
    std::vector<uint16_t>().swap(m_indexScratch);
    if (m_resolve8)
        m_resolve8->Release();
    if (m_resolve16)
        m_resolve16->Release();
}

// Gives up all GPU objects, ending the renderer's use: DrawPath goes through m_renderBuffers
// without testing it, so no draw may follow.
void CNvPathRenderer::ReleaseResources()
{
    TrimBuffers();
    for (auto& p : m_colorPrograms)
        NvReleaseRef(p);
    for (auto& p : m_gradientPrograms)
        NvReleaseRef(p);
    for (auto& p : m_compositePrograms)
        NvReleaseRef(p);
    NvReleaseRef(m_nearestSampler);
    NvReleaseRef(m_linearSampler);
    NvReleaseRef(m_stencilUniforms);
    NvReleaseRef(m_coverUniforms);
    NvReleaseRef(m_compositeUniforms);
    NvReleaseRef(m_quadVertices);
    NvReleaseRef(m_gradientRamp);
    m_renderBuffers.reset();
}

// Returns the cached pipeline for this combination, building it on first use. The cache keeps the
// reference, so callers must not release the result. Null means the build failed, now or earlier;
// the failure flag stops later draws from trying again.
CZebGraphicsPipelineState* CNvPathRenderer::PathProgram(bool gradient, int colourOut, int multisample, int scissor,
                                                        int blendMode, int halfFloat)
{
    const int32_t index = ProgramIndex(colourOut, multisample, scissor, blendMode, halfFloat);
    CZebGraphicsPipelineState*& slot = gradient ? m_gradientPrograms[index] : m_colorPrograms[index];
    if (slot || !m_context || m_programFailed[gradient][index])
        return slot;
    SZebRenderTargetFormat format;
    // The stencil pass has no colour attachment, so its format lists the stencil alone; a
    // pipeline's format has to agree with the render target it is used with.
    if (colourOut)
        format.Init({halfFloat ? ZEB_FORMAT_RGBA16F : ZEB_FORMAT_RGBA8}, -1, ZEB_FORMAT_S8, 0);
    else
        format.Init({}, -1, ZEB_FORMAT_S8, 0);
    SZebGraphicsPipelineDesc desc;
    desc.Init(format);
    const QString name = gradient ? QStringLiteral("DrawGradientPath") : QStringLiteral("DrawColorPath");
    if (!desc.LoadVertexAndFragment(":/shaders/" + name + ".vert.kvc", ":/shaders/" + name + ".frag.kvc")) {
        // A program that cannot be built is reported once, not at every draw.
        NvError() << "Failed to load the path shaders " << name;
        m_programFailed[gradient][index] = true;
        return nullptr;
    }
    SZebVertexLayout layout;
    // Tightly packed vertices, two floats (x, y) each, as AppendVertex lays them out.
    const SZebVertexBufferLayout buffer{8, 0, 1};
    const SZebVertexAttribute position{1, 0, 0, 0, -1};
    layout.SetBuffers(&buffer, &buffer + 1);
    layout.SetAttributes(&position, &position + 1);
    desc.SetVertexLayout(layout);
    desc.topology = 0;
    desc.stencilTest = true;
    desc.stencilReference = 0;
    if (colourOut == 0) {
        // Front and back triangles count in opposite directions, so the fan triangles' excess area
        // outside the path cancels and each sample ends with its winding number. Wrapping matters
        // because the order is arbitrary: a decrement at 0 gives 255, and a later increment brings
        // it back to 0. A clamping operation would lose the first step and leave 1.
        desc.stencilFront = SZebStencilFace{7, 1, 1, 7}; // decrement with wrap
        desc.stencilBack = SZebStencilFace{7, 1, 1, 6};  // increment with wrap
        desc.SetColorWriteMask(0, 0);
    } else {
        // Paints where the winding number is not zero and resets the count in the same step. Fan
        // triangles may overlap, and without the reset a translucent fill would be blended several
        // times at one sample.
        desc.stencilFront = desc.stencilBack = SZebStencilFace{5, 1, 1, 0}; // not equal to 0, then zero
        SZebBlendState blend;
        NvBlendStateForBlendMode(blendMode, &blend);
        desc.SetBlendState(0, blend);
        if (m_multisampleToTexture && multisample)
            desc.renderTargetFormat.option = ZEB_RENDER_TARGET_IMPLICIT_MULTISAMPLE;
    }
    if (multisample)
        desc.sampleCount = m_sampleCount;
    desc.scissorTest = scissor != 0;
    slot = m_context->CreateGraphicsPipelineState(desc);
    // An invalid pipeline object is treated like a failed creation and must not stay in the cache.
    if (slot && !slot->IsValid())
        NvReleaseRef(slot);
    if (!slot) {
        NvError() << "Failed to build the path program " << name;
        m_programFailed[gradient][index] = true;
    }
    return slot;
}

// Pipeline that draws the resolved image onto the target, cached like the path programs. The slot
// is blendMode * 4 + halfFloat * 2 + scissor: mode 3 with half float and no scissor is 14, and
// seven modes fill 28 slots.
CZebGraphicsPipelineState* CNvPathRenderer::CompositeProgram(int blendMode, int halfFloat, int scissor)
{
    const int32_t index = blendMode * 4 + halfFloat * 2 + scissor;
    CZebGraphicsPipelineState*& slot = m_compositePrograms[index];
    if (slot || !m_context || m_compositeFailed[index])
        return slot;
    // Two floats of position at byte 0 and two of texture coordinate at byte 8, matching the
    // 16-byte vertices DrawResolvedPath writes.
    SNvProgramAttribute attributes[2] = {{2, 0}, {2, 8}};
    SNvProgramDesc program;
    program.vertexShader = QStringLiteral(":/shaders/DrawIdentityTexture2DCommon.vert.kvc");
    program.fragmentShader = QStringLiteral(":/shaders/DrawIdentityTexture2DCommon.frag.kvc");
    program.stride = 16;
    program.attributes = attributes;
    program.attributeCount = 2;
    SZebBlendState blend;
    NvBlendStateForBlendMode(blendMode, &blend);
    program.blend = blend.enabled;
    program.srcFactor = blend.srcColor;
    program.dstFactor = blend.dstColor;
    program.op = blend.colorOp;
    program.srcAlpha = blend.srcAlpha;
    program.dstAlpha = blend.dstAlpha;
    program.alphaOp = blend.alphaOp;
    program.scissor = scissor != 0;
    slot = NvCreateEffectProgram(m_context, halfFloat != 0, program, "Failed to build the path composite program!",
                                 QByteArrayLiteral("Path Renderer"));
    if (!slot)
        m_compositeFailed[index] = true;
    return slot;
}

// Builds pipelines ahead of drawing so that the first draws do not stall on them. It covers blend
// modes 0 and 1 on 8-bit targets; other combinations are built when first drawn. The stencil pass
// is drawn without a scissor, so that variant is skipped. With multisampling this asks for 24 path
// programs and 4 composite ones.
void CNvPathRenderer::PrecompilePrograms()
{
    for (int colourOut = 0; colourOut < 2; ++colourOut)
        for (int multisample = 0; multisample < (m_sampleCount > 1 ? 2 : 1); ++multisample)
            for (int scissor = 0; scissor < (colourOut ? 2 : 1); ++scissor)
                for (int blendMode = 0; blendMode < 2; ++blendMode) {
                    PathProgram(false, colourOut, multisample, scissor, blendMode, 0);
                    PathProgram(true, colourOut, multisample, scissor, blendMode, 0);
                }
    for (int blendMode = 0; blendMode < 2; ++blendMode)
        for (int scissor = 0; scissor < 2; ++scissor)
            CompositeProgram(blendMode, 0, scissor);
}

// Takes the first pooled buffer that is large enough and hands it over to the caller, who gives it
// back through ReturnPooledPathBuffer. May return null when creation fails.
CZebBuffer* CNvPathRenderer::AcquirePooledPathBuffer(int32_t size, bool vertex)
{
    std::deque<CZebBuffer*>& pool = vertex ? m_vertexPool : m_indexPool;
    for (auto it = pool.begin(); it != pool.end(); ++it) {
        if ((*it)->ByteSize() >= size) {
            CZebBuffer* buffer = *it;
            pool.erase(it);
            return buffer;
        }
    }
    // All pooled buffers are too small at this point. One is given up for the larger one about to
    // be made, so the pool trades small buffers for bigger ones instead of growing with each
    // larger path.
    if (!pool.empty()) {
        NvReleaseRef(pool.back());
        pool.pop_back();
    }
    // Rounds up to whole steps: 40000 bytes become 65536. Slightly larger paths can then reuse the
    // buffer.
    const int32_t rounded = (size + kBufferStep - 1) / kBufferStep * kBufferStep;
    CZebBuffer* buffer = m_context->CreateBuffer(vertex ? ZEB_BUFFER_USAGE_VERTEX : ZEB_BUFFER_USAGE_INDEX,
                                                 ZEB_BUFFER_UPDATE_DYNAMIC, rounded);
    if (buffer)
        ++m_buffersMade;
    return buffer;
}

void CNvPathRenderer::ReturnPooledPathBuffer(CZebBuffer* buffer, bool vertex)
{
    if (buffer)
        (vertex ? m_vertexPool : m_indexPool).push_back(buffer);
}

// Puts the batches' buffers back into the pools for the next draw; nothing is freed. It must run
// after the commands that use them have been encoded.
void CNvPathRenderer::ReleasePathGeometry(SGeometry* g)
{
    for (SBatch& batch : g->batches) {
        ReturnPooledPathBuffer(batch.vertices, true);
        ReturnPooledPathBuffer(batch.indices, false);
    }
    g->batches.clear();
}

// Moves the scratch contents into a pair of GPU buffers, appends them to g as a batch and starts
// counting from zero. Vertices without triangles, such as a lone move, are dropped. If either
// buffer cannot be had, the vertex buffer goes back to its pool and g is marked failed.
void CNvPathRenderer::FlushPathGeometryBatch(SGeometry* g)
{
    if (g->vertexCount == 0 || g->indexCount == 0) {
        g->vertexCount = g->indexCount = 0;
        return;
    }
    CZebBuffer* vertices = AcquirePooledPathBuffer(8 * g->vertexCount, true);
    CZebBuffer* indices = vertices ? AcquirePooledPathBuffer(2 * g->indexCount, false) : nullptr;
    if (vertices && indices) {
        vertices->UploadData(0, m_vertexScratch.data(), 8 * g->vertexCount);
        indices->UploadData(0, m_indexScratch.data(), 2 * g->indexCount);
        m_context->CommitBufferUploads();
        g->batches.push_back(SBatch{vertices, indices, g->indexCount});
    } else {
        ReturnPooledPathBuffer(vertices, true);
        g->failed = true;
    }
    g->vertexCount = g->indexCount = 0;
}

// Makes room for the given number of further vertices and indices, and must be called before
// AppendVertex, which does not check bounds. Indices are 16 bits wide, so a batch is limited to
// kNvPathBatchVertices, which may not exceed 65536. Crossing the limit flushes the batch and
// starts another. Returns false when that flush fails.
bool CNvPathRenderer::ReservePathGeometry(SGeometry* g, int32_t vertices, int32_t indices)
{
    // Scratch arrays grow in whole steps and keep their contents: 20000 vertices make room for
    // 32768, that is 65536 floats.
    auto grow = [this](int32_t vertexTotal, int32_t indexTotal) {
        if (size_t(vertexTotal) * 2 > m_vertexScratch.size())
            m_vertexScratch.resize((size_t(vertexTotal) + kVertexScratchStep - 1) / kVertexScratchStep * kVertexScratchStep * 2);
        if (size_t(indexTotal) > m_indexScratch.size())
            m_indexScratch.resize((size_t(indexTotal) + kIndexScratchStep - 1) / kIndexScratchStep * kIndexScratchStep);
        return true;
    };
    if (g->vertexCount + vertices <= kNvPathBatchVertices)
        return grow(g->vertexCount + vertices, g->indexCount + indices);
    // A new batch goes on with the fan of the current sub-path: its origin and last vertex first.
    const float ox = m_vertexScratch[size_t(g->fanOrigin) * 2], oy = m_vertexScratch[size_t(g->fanOrigin) * 2 + 1];
    // Both points have to be read before the flush, which resets vertexCount, and before slots 0
    // and 1 are overwritten below.
    const size_t last = size_t(g->vertexCount - 1) * 2;
    const float lx = m_vertexScratch[last], ly = m_vertexScratch[last + 1];
    FlushPathGeometryBatch(g);
    if (g->failed)
        return false;
    grow(2 + vertices, indices);
    m_vertexScratch[0] = ox;
    m_vertexScratch[1] = oy;
    m_vertexScratch[2] = lx;
    m_vertexScratch[3] = ly;
    // The fan resumes with the origin at index 0 and the previous point at index 1, so the next
    // point forms triangle (0, 1, 2), the same one it would have formed in the old batch.
    g->vertexCount = 2;
    g->fanOrigin = 0;
    return true;
}

// Adds a point and, unless it starts a sub-path, the triangle of fan origin, previous point and
// new point. With the origin at 0, three lines give (0,0,1), (0,1,2), (0,2,3); the first has no
// area and covers nothing. The edge back to the origin is implied by the fan, so open sub-paths
// fill as if closed.
void CNvPathRenderer::AppendVertex(SGeometry* g, const CNvPointF& p, bool withTriangle)
{
    const int32_t index = g->vertexCount;
    if (withTriangle && index >= 1) {
        m_indexScratch[size_t(g->indexCount)] = uint16_t(g->fanOrigin);
        m_indexScratch[size_t(g->indexCount) + 1] = uint16_t(index - 1);
        m_indexScratch[size_t(g->indexCount) + 2] = uint16_t(index);
        g->indexCount += 3;
    }
    m_vertexScratch[size_t(index) * 2] = p.x;
    m_vertexScratch[size_t(index) * 2 + 1] = p.y;
    ++g->vertexCount;
}

// Flattens the path into fan batches in path coordinates. Even when it returns false, g may own
// batches already flushed, so the caller must pass it to ReleasePathGeometry in either case.
bool CNvPathRenderer::BuildPathGeometry(CNvGraphicsPath* path, int32_t width, int32_t height,
                                        const QMatrix4x4& projection, SGeometry* g)
{
    *g = SGeometry();
    if (!path || !m_context)
        return false;
    const QPointF a = projection.map(QPointF(0, 0));
    const QPointF b = projection.map(QPointF(1, 0));
    // Length in pixels of one path unit along x: clip space is 2 wide, hence half the viewport
    // size. An 800 pixel viewport with a projection scale of 2 / 800 gives 400 * 0.0025 = 1.
    const float span = Vec2Length({float(width / 2.0 * (b.x() - a.x())), float(height / 2.0 * (b.y() - a.y()))});
    // A quarter of a pixel expressed in path units. The lower bound on span avoids a division by
    // zero for a degenerate projection.
    float tolerance = 0.25f / std::max(span, 1e-5f);
    // Written as a negated comparison so that a NaN tolerance also ends up at the minimum.
    if (!(tolerance >= 1e-4f))
        tolerance = 1e-4f;
    const float t2 = tolerance * tolerance;

    SNvGraphicsPathIterator it;
    // No closing lines are requested, because the fan closes each sub-path by itself.
    it.Init(path, false);
    SNvGraphicsPathIterator::SElement e;
    auto appendCurvePoint = [this, g](const CNvPointF& p) {
        // A long curve may cross the batch limit: a new batch takes the fan on.
        if (g->vertexCount + 1 > kNvPathBatchVertices && !ReservePathGeometry(g, 1, 3))
            return;
        AppendVertex(g, p, true);
    };
    bool ok = true;
    for (int kind = it.Next(&e); ok && kind != SNvGraphicsPathIterator::EndElement; kind = it.Next(&e)) {
        switch (kind) {
        case SNvGraphicsPathIterator::MoveElement:
            ok = ReservePathGeometry(g, 1, 0);
            if (ok) {
                // A new sub-path gets its own fan. The origin is set after the reservation, since
                // that may have started a new batch and changed vertexCount.
                g->fanOrigin = g->vertexCount;
                AppendVertex(g, e.points[1], false);
            }
            break;
        case SNvGraphicsPathIterator::LineElement:
            ok = ReservePathGeometry(g, 1, 3);
            if (ok)
                AppendVertex(g, e.points[1], true);
            break;
        case SNvGraphicsPathIterator::QuadElement: {
            // Reserves for the largest possible piece count before the curve is measured, so the
            // batch may be flushed early even if the curve turns out nearly straight.
            ok = ReservePathGeometry(g, kMaxPieces, 3 * kMaxPieces);
            if (ok) {
                const int n = PieceBudget(NvControlPointDistanceSquared(e.points[1], e.points[0], e.points[2]), tolerance);
                FlattenQuadratic(e.points[0], e.points[1], e.points[2], t2, n, appendCurvePoint);
            }
            break;
        }
        case SNvGraphicsPathIterator::CubicElement: {
            ok = ReservePathGeometry(g, kMaxPieces, 3 * kMaxPieces);
            if (ok) {
                // The farther control point decides the budget, as both must come within
                // tolerance.
                const float d2 = std::max(NvControlPointDistanceSquared(e.points[2], e.points[0], e.points[3]),
                                          NvControlPointDistanceSquared(e.points[1], e.points[0], e.points[3]));
                FlattenCubic(e.points[0], e.points[1], e.points[2], e.points[3], t2, PieceBudget(d2, tolerance),
                             appendCurvePoint);
            }
            break;
        }
        default:
            ok = false;
            break;
        }
    }
    if (!ok)
        g->failed = true;
    FlushPathGeometryBatch(g);
    return !g->failed;
}

void CNvPathRenderer::DrawBatches(CZebCommandBuffer* cb, const SGeometry& g)
{
    for (const SBatch& batch : g.batches) {
        const SZebVertexBufferBinding vb{batch.vertices, 0};
        cb->SetVertexBuffers(&vb, 1, batch.indices, 0, false);
        cb->DrawIndexed(batch.indexCount, 0, 0, 1, 0);
    }
}

// First pass: records the winding counts. The solid colour program serves gradient fills too,
// since no colour is written. Blend mode and halfFloat merely choose the cache slot here.
bool CNvPathRenderer::DrawPathStencil(CZebCommandBuffer* cb, const SGeometry& g, const QMatrix4x4& mvp, int multisample,
                                      int blendMode, int halfFloat)
{
    CZebGraphicsPipelineState* program = PathProgram(false, 0, multisample, 0, blendMode, halfFloat);
    if (!program)
        return false;
    uint8_t block[kUniformBytes] = {};
    SZebUniformWriter writer;
    writer.Init(block, 0);
    WriteMatrix(&writer, mvp);
    const float white[4] = {1, 1, 1, 1};
    writer.WriteVec4(white);
    if (!NvWriteGpuBuffer(m_stencilUniforms, block, kUniformBytes))
        return false;
    const SZebResourceBinding binding = SZebResourceBinding::InitBuffer(0, 3, m_stencilUniforms);
    CZebShaderResourceBindings* bindings = m_context->CreateShaderResourceBindings(&binding, 1);
    if (!bindings)
        return false;
    cb->SetGraphicsPipelineState(program);
    cb->SetShaderResourceBindings(bindings);
    DrawBatches(cb, g);
    bindings->Release();
    return true;
}

// Second pass: repeats the same triangles with colour output. They reach every sample with a
// non-zero count, so no separate bounding shape is needed. scissorRect must be given when scissor
// is set, as DrawPath does.
bool CNvPathRenderer::DrawPathCover(CZebCommandBuffer* cb, const SGeometry& g, const QMatrix4x4& mvp, int multisample,
                                    int scissor, int blendMode, int halfFloat, const SNvPathFillStyle& fill,
                                    const SZebScissorRect* scissorRect)
{
    const bool gradient = fill.fillType != 0;
    CZebGraphicsPipelineState* program = PathProgram(gradient, 1, multisample, scissor, blendMode, halfFloat);
    if (!program)
        return false;
    uint8_t block[kUniformBytes] = {};
    SZebUniformWriter writer;
    writer.Init(block, 0);
    WriteMatrix(&writer, mvp);
    if (gradient) {
        const float start[2] = {fill.startX, fill.startY};
        // The gradient axis is passed as start point and direction, not as two end points.
        const float dir[2] = {fill.endX - fill.startX, fill.endY - fill.startY};
        writer.WriteVec2(start);
        writer.WriteVec2(dir);
        writer.WriteFloat(1.f);
    } else {
        const float a = fill.alpha;
        // The colour is premultiplied by alpha: red 1 at alpha 0.5 is written as (0.5, 0, 0, 0.5).
        const float color[4] = {fill.red * a, fill.green * a, fill.blue * a, a};
        writer.WriteVec4(color);
    }
    if (!NvWriteGpuBuffer(m_coverUniforms, block, kUniformBytes))
        return false;
    SZebResourceBinding entries[2] = {SZebResourceBinding::InitBuffer(0, 3, m_coverUniforms),
                                      SZebResourceBinding::InitTexture(1, 2, m_gradientRamp, m_linearSampler)};
    CZebShaderResourceBindings* bindings = m_context->CreateShaderResourceBindings(entries, gradient ? 2 : 1);
    if (!bindings)
        return false;
    cb->SetGraphicsPipelineState(program);
    if (scissorRect)
        cb->SetScissor(*scissorRect);
    cb->SetShaderResourceBindings(bindings);
    DrawBatches(cb, g);
    bindings->Release();
    return true;
}

// Composites region (x, y, w, h) of the resolve texture over the current viewport. DrawPath passes
// the viewport's own size as w and h, so one texel falls on one pixel and nearest sampling keeps
// it sharp.
bool CNvPathRenderer::DrawResolvedPath(CZebCommandBuffer* cb, CZebTexture* resolve, int32_t x, int32_t y, int32_t w,
                                       int32_t h, int blendMode, int halfFloat, int scissor,
                                       const SZebScissorRect* scissorRect)
{
    CZebGraphicsPipelineState* program = CompositeProgram(blendMode, halfFloat, scissor);
    if (!program)
        return false;
    const float opacity[4] = {1, 0, 0, 0};
    // Coordinates are divided by the texture's real size, which may exceed the region drawn.
    const float W = float(resolve->Size().width), H = float(resolve->Size().height);
    // A bottom-up texture is read with v mirrored: rows 0 to 256 of 512 give 1 down to 0.5 instead
    // of 0 up to 0.5.
    auto v = [&](float value) { return resolve->IsBottomUp() ? 1.f - value : value; };
    const float quad[16] = {-1, 1,  x / W,       v(y / H),       -1, -1, x / W,       v((y + h) / H),
                            1,  1,  (x + w) / W, v(y / H),       1,  -1, (x + w) / W, v((y + h) / H)};
    if (!NvWriteGpuBuffer(m_compositeUniforms, opacity, 16) || !NvWriteGpuBuffer(m_quadVertices, quad, 64))
        return false;
    const SZebResourceBinding entries[2] = {SZebResourceBinding::InitBuffer(0, 2, m_compositeUniforms),
                                            SZebResourceBinding::InitTexture(1, 2, resolve, m_nearestSampler)};
    CZebShaderResourceBindings* bindings = m_context->CreateShaderResourceBindings(entries, 2);
    if (!bindings)
        return false;
    cb->SetGraphicsPipelineState(program);
    if (scissorRect)
        cb->SetScissor(*scissorRect);
    const SZebVertexBufferBinding vb{m_quadVertices, 0};
    cb->SetVertexBuffers(&vb, 1, nullptr, 0, false);
    cb->SetShaderResourceBindings(bindings);
    cb->Draw(4, 0, 1, 0);
    bindings->Release();
    return true;
}

// Draws one path in the target. On an empty or non-finite path it still honours the clear flag, so
// the caller does not see old contents. Formats other than the two that the pipelines and resolve
// textures exist for are ignored.
void CNvPathRenderer::DrawPath(CZebTexture* target, const SNvPathViewport& vp, const QMatrix4x4& projection,
                               int32_t blendMode, uint32_t flags, CNvGraphicsPath* path,
                               const CNvTransform& pathTransform, const SNvPathFillStyle& fill)
{
    if (!target || !m_context)
        return;
    if (target->Format() != ZEB_FORMAT_RGBA8 && target->Format() != ZEB_FORMAT_RGBA16F)
        return;
    if (m_context != CZebContext::GetCurrent()) {
        NvError() << "The path renderer was used on a thread other than its own!";
        return;
    }
    const int halfFloat = target->Format() == ZEB_FORMAT_RGBA16F ? 1 : 0;
    const int32_t W = target->Size().width, H = target->Size().height;
    const int multisample = (flags & kNvPathMultisample) && NvContextHasFeature(m_context, 6) && m_sampleCount > 1 ? 1 : 0;
    const bool clear = (flags & kNvPathClear) != 0;
    const int scissorFlag = (flags & kNvPathKeepBorder) ? 1 : 0;
    // Keeps the mode within the seven that the program caches have slots for.
    if (blendMode < 0 || blendMode > 6)
        blendMode = 0;
    const SZebClearValue transparent;
    if (!path || path->IsEmpty()) {
        if (clear)
            m_context->ClearTexture(target, transparent, 0, 0, W, H, 0, 0);
        return;
    }
    if (!path->HasOnlyFinitePoints()) {
        NvError() << "Refused to draw a path with non-finite points!";
        if (clear)
            m_context->ClearTexture(target, transparent, 0, 0, W, H, 0, 0);
        return;
    }
    SGeometry geometry;
    BuildPathGeometry(path, vp.width, vp.height, projection, &geometry);
    m_lastBatchCount = int32_t(geometry.batches.size());
    if (fill.fillType == 1 && m_gradientRamp) {
        uint8_t ramp[kNvGradientRampBytes];
        BuildGradientRamp(fill.stops, true, ramp);
        m_context->UploadTextureImage(m_gradientRamp, ramp, kNvGradientRampBytes, 0, 0, kNvGradientRampTexels, 1, 0, 0);
    }
    // True when the samples need a buffer of their own, followed by a resolve and the composite
    // pass.
    const bool resolvePath = multisample && !m_multisampleToTexture;
    const int32_t policy = m_growBuffers ? 1 : resolvePath ? 2 : 0;
    QMatrix4x4 mvp = projection;
    if (pathTransform.type() != CNvTransform::TxNone) {
        // CNvTransform keeps its translation in dx and dy and multiplies row vectors, while
        // QMatrix4x4 takes its arguments row by row for column vectors, so the elements are
        // transposed: x becomes m11 * x + m21 * y + dx.
        const QMatrix4x4 t(pathTransform.m11(), pathTransform.m21(), 0, pathTransform.dx(), pathTransform.m12(),
                           pathTransform.m22(), 0, pathTransform.dy(), 0, 0, 1, 0, pathTransform.m13(),
                           pathTransform.m23(), 0, pathTransform.m33());
        // The path transform is applied first, then the projection.
        mvp = projection * t;
    }

    CZebGraphicsRenderTarget* stencilTarget = nullptr;
    CZebGraphicsRenderTarget* coverTarget = nullptr;
    CZebCommandBuffer* cb = nullptr;
    // Runs once; a break at any failed step leads to the common cleanup below, so that an open
    // encoder is ended and the geometry buffers return to their pools.
    do {
        if (!m_renderBuffers->EnsureTexture(multisample, W, H, policy))
            break;
        CZebRenderBuffer* stencil = m_renderBuffers->GetTexture(multisample);
        if (!stencil)
            break;
        const SZebSize stencilSize = stencil->Size();
        // The shared buffer may be much larger than the target. Below half its area, just the used
        // part is cleared by hand and then loaded; otherwise the pass clears it whole. A 400x300
        // target in a 1024x1024 buffer is a share of 0.11, so it is cleared in part. Doubles keep
        // the products from overflowing.
        const bool partialStencil = double(W) * H / (double(stencilSize.width) * stencilSize.height) < 0.5;
        if (partialStencil) {
            SZebClearValue zero;
            m_context->ClearRenderBuffer(stencil, zero, 0, 0, W, H);
        }
        CZebRenderBuffer* colour = nullptr;
        bool partialColour = false;
        if (resolvePath) {
            if (!m_renderBuffers->EnsureTexture(2 + halfFloat, W, H, policy))
                break;
            colour = m_renderBuffers->GetTexture(2 + halfFloat);
            if (!colour)
                break;
            const SZebSize cs = colour->Size();
            partialColour = double(W) * H / (double(cs.width) * cs.height) < 0.5;
            if (partialColour)
                m_context->ClearRenderBuffer(colour, transparent, 0, 0, W, H);
        }
        SZebColorAttachment none;
        none.InitEmpty();
        stencilTarget = CZebGraphicsRenderTarget::CreateFromDesc({}, stencil,
                                                                 multisample && m_multisampleToTexture ? 1 : 0);
        none.Release();
        if (!stencilTarget)
            break;
        stencilTarget->stencilLoadAction = partialStencil ? ZEB_LOAD_LOAD : ZEB_LOAD_CLEAR;
        stencilTarget->stencilClearValue = 0;
        CZebTexture* resolve = nullptr;
        SZebColorAttachment attachment;
        if (resolvePath) {
            SNvZebTextureHolder* holder = halfFloat ? m_resolve16.get() : m_resolve8.get();
            if (!holder->Ensure(W, H, false))
                break;
            resolve = holder->texture;
            attachment.InitRenderBuffer(colour);
            attachment.SetResolveTexture(resolve);
            // Resolves the viewport's rectangle alone, the part DrawResolvedPath reads back.
            attachment.SetResolveRegion(vp.x, vp.y, vp.width, vp.height);
        } else {
            attachment.Init(target);
            if (multisample)
                attachment.samples = uint8_t(m_sampleCount);
        }
        coverTarget = CZebGraphicsRenderTarget::Create(attachment, stencil, multisample && m_multisampleToTexture ? 1 : 0);
        attachment.Release();
        if (!coverTarget)
            break;
        // The intermediate buffer has to start transparent whatever the flags say; the caller's
        // clear flag then applies to the target in the composite pass.
        coverTarget->colorLoadAction =
            resolvePath ? (partialColour ? ZEB_LOAD_LOAD : ZEB_LOAD_CLEAR) : (clear ? ZEB_LOAD_CLEAR : ZEB_LOAD_LOAD);
        // This pass depends on the counts left by the stencil pass, so it must load them. They
        // need not be stored afterwards, because each draw starts from a cleared stencil.
        coverTarget->stencilLoadAction = ZEB_LOAD_LOAD;
        coverTarget->stencilStoreAction = ZEB_STORE_DONT_CARE;

        cb = m_context->BeginCommandEncoding(0);
        if (!cb)
            break;
        const SZebViewport viewport{float(vp.x), float(vp.y), float(vp.width), float(vp.height), 0, 1};
        cb->BeginGraphicsPass(stencilTarget, 0);
        cb->SetViewport(viewport);
        const bool stencilled = DrawPathStencil(cb, geometry, mvp, multisample, blendMode, halfFloat);
        // The pass is closed before the result is tested, so a failed draw does not leave it open.
        cb->EndGraphicsPass();
        if (!stencilled)
            break;
        cb->BeginGraphicsPass(coverTarget, 0);
        cb->SetViewport(viewport);
        // The border is kept where the target itself is written: here for a direct draw, in the
        // composite pass otherwise.
        const int coverScissor = scissorFlag && !resolvePath ? 1 : 0;
        // Leaves a one pixel frame untouched: a 100x50 target gets 98x48 starting at (1, 1).
        // Targets narrower than two pixels get an empty rectangle instead of a negative size.
        const SZebScissorRect border{1, 1, float(std::max(W - 2, 0)), float(std::max(H - 2, 0))};
        const bool covered = DrawPathCover(cb, geometry, mvp, multisample, coverScissor, blendMode, halfFloat, fill,
                                           coverScissor ? &border : nullptr);
        cb->EndGraphicsPass();
        if (!covered || !resolvePath)
            break;
        // The resolved rows may lie shifted within the texture; the shift is added to y when
        // sampling.
        const int32_t offset = coverTarget->colorAttachments.empty() ? 0 : coverTarget->colorAttachments[0].GetResolveYOffset();
        SZebColorAttachment composite;
        composite.Init(target);
        CZebGraphicsRenderTarget* compositeTarget = CZebGraphicsRenderTarget::Create(composite, nullptr, 0);
        composite.Release();
        if (!compositeTarget)
            break;
        compositeTarget->colorLoadAction = clear ? ZEB_LOAD_CLEAR : ZEB_LOAD_LOAD;
        cb->BeginGraphicsPass(compositeTarget, 0);
        cb->SetViewport(viewport);
        DrawResolvedPath(cb, resolve, vp.x, vp.y + offset, vp.width, vp.height, blendMode, halfFloat, scissorFlag,
                         scissorFlag ? &border : nullptr);
        cb->EndGraphicsPass();
        compositeTarget->Release();
    } while (false);
    // Encoding ends before the render targets are released and the geometry buffers go back to the
    // pools, as the recorded commands refer to them.
    if (cb)
        m_context->EndCommandEncoding();
    if (stencilTarget)
        stencilTarget->Release();
    if (coverTarget)
        coverTarget->Release();
    ReleasePathGeometry(&geometry);
}
