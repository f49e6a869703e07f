/*
 * Collects textured quads and plain-coloured rounded rectangles for one target and draws them
 * together in a single render pass. Init has to succeed first; then Begin names the target,
 * AddQuad and AddRoundedRect queue draws, and End encodes them in the order they were added. The
 * add methods fill GPU buffers at once, so each queued draw holds its own vertex and uniform
 * buffers until DropBatch releases them. Pipelines are created on first use and kept in a table by
 * program, blend kind and target format. Recycle and TrimPools work on the buffer pools behind the
 * draws.
 */
#include "engine/storyboard/nv_storyboard_text_programs.h"

#include "engine/effects/nv_gpu_image_effect_helpers.h"
#include "engine/effects/nv_release_ref.h"
#include "engine/render/abstraction/nv_zeb_resource_holders.h"
#include "engine/render/abstraction/zeb_context.h"
#include "engine/render/abstraction/zeb_graphics_pipeline_desc.h"
#include "engine/render/abstraction/zeb_graphics_render_target.h"
#include "engine/render/abstraction/zeb_resource.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace {

constexpr int32_t kN = StoryboardMeshSegmentCount;
// A vertex is four floats, 16 bytes: a position pair and a second pair, which holds texture
// coordinates in quads and the arc offset in the mesh.
constexpr int32_t kMeshVertexBytes = StoryboardMeshVertexCount(kN) * 16;
constexpr int32_t kMeshIndexCount = StoryboardMeshIndexCount(kN);
constexpr int32_t kQuadVertexBytes = 4 * 16;
// Room for 32 floats, enough for the largest block written here, the 120 bytes of a karaoke quad.
constexpr int32_t kUniformBytes = 128;

// Indexed by program number in Program, so the order must follow those numbers.
const char* const kNames[NV_SB_TEXT_PROGRAM_COUNT] = {"StoryboardDrawShape", "StoryboardDrawKaraokeShape",
                                                      "DrawSmoothColor2DCommon"};

// Kind 0 switches blending off. The alpha factors and operation are the same for every kind; the
// cases differ only in the colour factors and, for kind 3, the colour operation.
void BlendOfKind(int32_t kind, SNvProgramDesc* d)
{
    d->blend = kind != 0;
    d->srcAlpha = 1;
    d->dstAlpha = 7;
    d->alphaOp = 0;
    d->op = 0;
    switch (kind) {
    case 1:
        d->srcFactor = 1;
        d->dstFactor = 7;
        break;
    case 2:
        d->srcFactor = 4;
        d->dstFactor = 7;
        break;
    case 3:
        d->srcFactor = 1;
        d->dstFactor = 1;
        d->op = 2;
        break;
    case 4:
        d->srcFactor = 1;
        d->dstFactor = 3;
        break;
    case 5:
        d->srcFactor = 1;
        d->dstFactor = 1;
        break;
    case 6:
        d->srcFactor = 5;
        d->dstFactor = 3;
        break;
    default:
        break;
    }
}

} // namespace

// Writes a centre vertex, then an inner and an outer ring of kN vertices at the same positions.
// The corners give 4 × 21 = 84 points, and kN has to equal that, or the outer ring would not start
// right after the inner one. Y points up: the height is top minus bottom.
void BuildRoundedRectMesh(const CNvRectF& rect, float radius, float* v)
{
    const float w = rect.right - rect.left, h = rect.top - rect.bottom;
    float r = std::max(0.0f, std::isfinite(radius) ? radius : 0.0f);
    // The radius stops at half the shorter side, so opposite arcs never cross: a 200 × 60
    // rectangle with radius 50 gets 30. A negative or non-finite radius has already become 0.
    r = std::min(r, 0.5f * std::max(0.0f, std::min(w, h)));
    float a[21], b[21];
    for (int i = 0; i <= 20; ++i) {
        // Twenty steps of 4.5 degrees cover the quarter circle, both ends included.
        const double angle = i * M_PI / 40.0;
        a[i] = float(std::cos(angle)) * r;
        b[i] = float(std::sin(angle)) * r;
    }
    v[0] = (rect.left + rect.right) * 0.5f;
    v[1] = (rect.top + rect.bottom) * 0.5f;
    v[2] = v[3] = 0;
    struct SCorner
    {
        float cx, cy, sx, sy;
        bool reverse; // runs from arc point 20 down to 0
    };
    // The corners run counter-clockwise from the top edge. Alternate arcs are walked backwards so
    // that each begins on the side where the previous one ended; otherwise the outline would cross
    // itself.
    const SCorner corners[4] = {
        {rect.left + r, rect.top - r, -1, 1, true},      // top-left: from the top to the left
        {rect.left + r, rect.bottom + r, -1, -1, false}, // bottom-left: from the left to the bottom
        {rect.right - r, rect.bottom + r, 1, -1, true},  // bottom-right: from the bottom to the right
        {rect.right - r, rect.top - r, 1, 1, false},     // top-right: from the right to the top
    };
    int k = 1;
    for (const SCorner& c : corners)
        for (int step = 0; step <= 20; ++step, ++k) {
            const int i = c.reverse ? 20 - step : step;
            const float ox = c.sx * a[i], oy = c.sy * b[i];
            // Both rings share a position and differ only in the second pair: zero on the inner
            // ring, the offset from the corner's centre on the outer. The band between them
            // therefore has no area until something moves the outer vertices along that offset.
            float* inner = v + 4 * k;
            float* outer = v + 4 * (kN + k);
            inner[0] = outer[0] = c.cx + ox;
            inner[1] = outer[1] = c.cy + oy;
            inner[2] = inner[3] = 0;
            outer[2] = ox;
            outer[3] = oy;
        }
}

// Fills 9 × kN indices: a fan of kN triangles from the centre to the inner ring, then two
// triangles per segment joining the inner ring to the outer. They depend only on kN, never on a
// rectangle's size.
void BuildRoundedRectIndices(uint16_t* indices)
{
    int p = 0;
    // Wraps the last segment back to the first point, which closes the outline.
    const auto next = [](int i) { return i + 1 < kN ? i + 1 : 0; };
    for (int i = 0; i < kN; ++i) {
        indices[p++] = 0;
        indices[p++] = uint16_t(i + 1);
        indices[p++] = uint16_t(next(i) + 1);
    }
    for (int j = 0; j < kN; ++j) {
        const int f = next(j) + 1;
        indices[p++] = uint16_t(j + 1);
        indices[p++] = uint16_t(kN + j + 1);
        indices[p++] = uint16_t(f);
        indices[p++] = uint16_t(kN + j + 1);
        indices[p++] = uint16_t(kN + f);
        indices[p++] = uint16_t(f);
    }
}

CNvStoryboardTextPrograms::CNvStoryboardTextPrograms() = default;

CNvStoryboardTextPrograms::~CNvStoryboardTextPrograms()
{
    Cleanup();
}

// Creates only what is still absent, so it can be called again, also after a failure. Needs a
// current context.
bool CNvStoryboardTextPrograms::Init()
{
    CZebContext* context = CZebContext::GetCurrent();
    if (!context)
        return false;
    // One static index buffer serves every rectangle, since only the vertices vary.
    if (!m_meshIndices) {
        uint16_t indices[kMeshIndexCount];
        BuildRoundedRectIndices(indices);
        m_meshIndices =
            context->CreateBuffer(ZEB_BUFFER_USAGE_INDEX, ZEB_BUFFER_UPDATE_STATIC, sizeof(indices));
        if (!m_meshIndices || !NvWriteGpuBuffer(m_meshIndices, indices, sizeof(indices))) {
            Cleanup();
            return false;
        }
        context->CommitBufferUploads();
    }
    if (!m_sampler) {
        SZebSamplerDesc linear;
        linear.minFilter = linear.magFilter = 2;
        m_sampler = context->GetCachedSampler(0, linear);
    }
    if (!m_quadVertices)
        m_quadVertices = std::make_unique<CNvZebBufferPool>(kQuadVertexBytes, ZEB_BUFFER_USAGE_VERTEX, 64);
    if (!m_meshVertices)
        m_meshVertices = std::make_unique<CNvZebBufferPool>(kMeshVertexBytes, ZEB_BUFFER_USAGE_VERTEX, 4);
    if (!m_uniforms)
        m_uniforms = std::make_unique<CNvZebBufferPool>(kUniformBytes, ZEB_BUFFER_USAGE_UNIFORM, 64);
    return m_sampler != nullptr;
}

void CNvStoryboardTextPrograms::Cleanup()
{
    // Goes first because queued draws still hold buffers acquired from the pools that are reset
    // below.
    DropBatch();
    for (auto& table : m_programs)
        for (auto& p : table)
            NvReleaseRef(p);
    NvReleaseRef(m_meshIndices);
    NvReleaseRef(m_sampler);
    m_quadVertices.reset();
    m_meshVertices.reset();
    m_uniforms.reset();
}

// Returns the cached pipeline or creates it; the table keeps the reference, so callers must not
// release it. A failed creation leaves the slot null and the next call tries again.
CZebGraphicsPipelineState* CNvStoryboardTextPrograms::Program(int32_t program, int32_t kind, bool halfFloat)
{
    if (program < 0 || program >= NV_SB_TEXT_PROGRAM_COUNT || kind < 0 || kind > 6)
        return nullptr;
    // Two slots per kind, one for each target format: kind 3 with half float is slot 7.
    CZebGraphicsPipelineState*& p = m_programs[program][2 * kind + (halfFloat ? 1 : 0)];
    if (p)
        return p;
    const SNvProgramAttribute attributes[2] = {SNvProgramAttribute{2, 0}, SNvProgramAttribute{2, 8}};
    SNvProgramDesc d;
    d.vertexShader = QStringLiteral(":/shaders/%1.vert.kvc").arg(QLatin1String(kNames[program]));
    d.fragmentShader = QStringLiteral(":/shaders/%1.frag.kvc").arg(QLatin1String(kNames[program]));
    d.stride = 16;
    d.attributes = attributes;
    d.attributeCount = 2;
    d.topology = program == NV_SB_TEXT_PROGRAM_SMOOTH_COLOR ? 0 : 1;
    BlendOfKind(kind, &d);
    p = NvCreateEffectProgram(CZebContext::GetCurrent(), halfFloat, d,
                              "Failed to load the storyboard text shaders!", QByteArray("storyboard"));
    return p;
}

// Starts a batch and discards whatever an unfinished one had queued. No reference is taken to the
// target here, so it must stay alive until End.
void CNvStoryboardTextPrograms::Begin(CZebTexture* target, bool halfFloat, int32_t loadAction,
                                      const float clearColor[4])
{
    DropBatch();
    m_target = target;
    m_halfFloat = halfFloat;
    m_loadAction = loadAction;
    for (int i = 0; i < 4; ++i)
        m_clear[i] = clearColor ? clearColor[i] : 0.0f;
    // The kind returns to 1 with each batch, so a different one has to be chosen after this call.
    m_kind = 1;
}

// On false nothing has been queued. The texture is kept as a bare pointer and must outlive End.
bool CNvStoryboardTextPrograms::AddQuad(const SNvStoryboardShapeQuad& q)
{
    if (!m_target || !q.texture || !m_quadVertices || !m_uniforms)
        return false;
    CZebGraphicsPipelineState* pipeline =
        Program(q.karaoke ? NV_SB_TEXT_PROGRAM_KARAOKE : NV_SB_TEXT_PROGRAM_SHAPE, m_kind, m_halfFloat);
    if (!pipeline)
        return false;
    // A bottom-up texture is flipped through its coordinates: the rectangle's top edge then
    // samples v = 1 and its bottom edge v = 0.
    const float f = q.texture->IsBottomUp() ? 1.0f : 0.0f;
    const float vertices[16] = {q.rect.left,  q.rect.top, 0, f, q.rect.left,  q.rect.bottom, 0, 1 - f,
                                q.rect.right, q.rect.top, 1, f, q.rect.right, q.rect.bottom, 1, 1 - f};
    // Floats 0–15 hold the matrix, 16–19 the colour and 20 the colour switch. A plain quad ends
    // with the gain at 21, 22 floats or 88 bytes; a karaoke quad fills 24–29 instead, 30 floats or
    // 120 bytes. These positions must match the shaders' uniform block.
    float block[32] = {};
    std::memcpy(block, q.mvp.constData(), 16 * sizeof(float));
    std::memcpy(&block[16], q.shapeColor, 4 * sizeof(float));
    block[20] = q.useShapeColor ? 1.0f : 0.0f;
    int32_t bytes = 88;
    if (q.karaoke) {
        std::memcpy(&block[24], q.karaokeColorDiff, 3 * sizeof(float));
        block[27] = q.karaokeFactor;
        block[28] = q.onlyDrawKaraoke ? 1.0f : 0.0f;
        block[29] = q.rgbGain;
        bytes = 120;
    } else {
        block[21] = q.rgbGain;
    }
    SDraw draw;
    draw.pipeline = pipeline;
    draw.texture = q.texture;
    draw.vertices = m_quadVertices->Acquire();
    draw.uniforms = m_uniforms->Acquire();
    if (!draw.vertices || !draw.uniforms || !NvWriteGpuBuffer(draw.vertices, vertices, sizeof(vertices)) ||
        !NvWriteGpuBuffer(draw.uniforms, block, bytes)) {
        // The draw is not in the batch yet, so DropBatch would not release these.
        NvReleaseRef(draw.vertices);
        NvReleaseRef(draw.uniforms);
        return false;
    }
    m_batch.push_back(draw);
    return true;
}

bool CNvStoryboardTextPrograms::AddRoundedRect(const CNvRectF& rect, const float colour[4], float radius,
                                               int32_t targetWidth, int32_t targetHeight,
                                               const QMatrix4x4& mvp, float opacity, float rgbGain)
{
    if (!m_target || !m_meshIndices || !m_meshVertices || !m_uniforms || targetWidth <= 0 ||
        targetHeight <= 0 || rect.isEmpty())
        return false;
    CZebGraphicsPipelineState* pipeline = Program(NV_SB_TEXT_PROGRAM_SMOOTH_COLOR, m_kind, m_halfFloat);
    if (!pipeline)
        return false;
    float vertices[StoryboardMeshVertexCount(kN) * 4];
    BuildRoundedRectMesh(rect, radius, vertices);
    float block[24] = {};
    std::memcpy(block, mvp.constData(), 16 * sizeof(float));
    // The size of one target pixel in clip space, which is 2 units wide: 0.002 for a width of
    // 1000.
    block[16] = 2.0f / float(targetWidth);
    block[17] = 2.0f / float(targetHeight);
    block[18] = 0.5f;
    // The colour is premultiplied, and the gain scales only the colour: alpha 0.5 at opacity 0.5
    // gives a = 0.25, so red 1 with gain 2 is stored as 0.5.
    const float a = opacity * colour[3];
    block[20] = colour[0] * a * rgbGain;
    block[21] = colour[1] * a * rgbGain;
    block[22] = colour[2] * a * rgbGain;
    block[23] = a;
    SDraw draw;
    draw.pipeline = pipeline;
    draw.indexed = true;
    // Each rectangle takes its own pooled vertices: a batch holding two backgrounds must not draw
    // both with the geometry written last.
    draw.vertices = m_meshVertices->Acquire();
    draw.uniforms = m_uniforms->Acquire();
    if (!draw.vertices || !draw.uniforms || !NvWriteGpuBuffer(draw.vertices, vertices, sizeof(vertices)) ||
        !NvWriteGpuBuffer(draw.uniforms, block, 96)) {
        NvReleaseRef(draw.vertices);
        NvReleaseRef(draw.uniforms);
        return false;
    }
    m_batch.push_back(draw);
    return true;
}

// Encodes the batch and ends it either way, so another Begin is needed before more draws. True
// means that the pass was encoded or that there was nothing to do.
bool CNvStoryboardTextPrograms::End()
{
    CZebContext* context = CZebContext::GetCurrent();
    if (!context || !m_target) {
        DropBatch();
        return false;
    }
    // With load action 2 the pass runs even without draws, so that the action still takes effect
    // on the target.
    if (m_batch.empty() && m_loadAction != 2) {
        m_target = nullptr;
        return true;
    }
    SZebColorAttachment attachment;
    attachment.Init(m_target);
    CZebGraphicsRenderTarget* target = CZebGraphicsRenderTarget::Create(attachment, nullptr, 0);
    attachment.Release();
    CZebCommandBuffer* cb = target ? context->BeginCommandEncoding(0) : nullptr;
    bool ok = false;
    std::vector<CZebShaderResourceBindings*> bindings;
    if (cb) {
        // The load action and clear colour have to be set before the pass begins.
        target->colorLoadAction = m_loadAction;
        std::memcpy(target->clearColor, m_clear, sizeof(target->clearColor));
        const SZebSize size = m_target->Size();
        cb->BeginGraphicsPass(target, 0);
        cb->SetViewport({0, 0, float(size.width), float(size.height), 0, 1});
        for (const SDraw& d : m_batch) {
            // Slot 0 is the uniform block, slot 1 the texture with the shared sampler. Rounded
            // rectangles have no texture, so only the first entry is passed for them.
            SZebResourceBinding b[2] = {SZebResourceBinding::InitBuffer(0, 3, d.uniforms),
                                        SZebResourceBinding::InitTexture(1, 3, d.texture, m_sampler)};
            CZebShaderResourceBindings* set = context->CreateShaderResourceBindings(b, d.texture ? 2 : 1);
            if (!set)
                continue;
            bindings.push_back(set);
            cb->SetGraphicsPipelineState(d.pipeline);
            const SZebVertexBufferBinding vb{d.vertices, 0};
            cb->SetVertexBuffers(&vb, 1, d.indexed ? m_meshIndices : nullptr, 0, false);
            cb->SetShaderResourceBindings(set);
            if (d.indexed)
                cb->DrawIndexed(kMeshIndexCount, 0, 0, 1, 0);
            else
                cb->Draw(4, 0, 1, 0);
            ++m_draws;
        }
        cb->EndGraphicsPass();
        context->EndCommandEncoding();
        ++m_passes;
        ok = true;
    }
    // The binding sets are held until encoding has ended, then released together.
    for (CZebShaderResourceBindings* set : bindings)
        set->Release();
    if (target)
        target->Release();
    DropBatch();
    return ok;
}

// Gives back the buffer references of the queued draws. Pipelines belong to the program table and
// textures to the caller, so neither is released. With the target cleared, further adds return
// false.
void CNvStoryboardTextPrograms::DropBatch()
{
    for (SDraw& d : m_batch) {
        NvReleaseRef(d.vertices);
        NvReleaseRef(d.uniforms);
    }
    m_batch.clear();
    m_target = nullptr;
}

// The pools are null before Init and after Cleanup, hence the checks.
void CNvStoryboardTextPrograms::Recycle()
{
    if (m_quadVertices)
        m_quadVertices->RecycleAll();
    if (m_meshVertices)
        m_meshVertices->RecycleAll();
    if (m_uniforms)
        m_uniforms->RecycleAll();
}

void CNvStoryboardTextPrograms::TrimPools()
{
    if (m_quadVertices)
        m_quadVertices->TrimFree();
    if (m_meshVertices)
        m_meshVertices->TrimFree();
    if (m_uniforms)
        m_uniforms->TrimFree();
}
