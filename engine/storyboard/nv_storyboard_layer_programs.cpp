/*
 * Draws textured quads, one GPU pass per call, from pipelines that are kept in a table once built.
 * Init has to succeed first, since DrawQuad refuses to work without the index buffer and the
 * pools. DrawQuad picks the program from the textures it is given, gets the pipeline from Program,
 * fills a uniform block and 12 vertices, writes them to pooled buffers and encodes the pass. Those
 * buffers stay taken until Recycle. The vertex layout is fixed in three places that must agree:
 * the program table, the attributes set in Program and the writing loop in DrawQuad.
 */
#include "engine/storyboard/nv_storyboard_layer_programs.h"

#include "engine/effects/nv_gpu_image_effect_helpers.h"
#include "engine/effects/nv_release_ref.h"
#include "engine/foundation/nv_log.h"
#include "engine/render/abstraction/nv_zeb_resource_holders.h"
#include "engine/render/abstraction/zeb_context.h"
#include "engine/render/abstraction/zeb_graphics_pipeline_desc.h"
#include "engine/render/abstraction/zeb_resource.h"

#include <QString>

#include <cstring>

namespace {

// The 30 floats of the uniform block in DrawQuad, at 4 bytes each.
constexpr int32_t kUniformBytes = 120;
// Room for the widest layout: 12 vertices of 10 floats (position, offset and three coordinate
// pairs) at 4 bytes each.
constexpr int32_t kVertexBytes = 480;
// Five quads of 6 indices (the inner one and four strips) plus four corner triangles of 3.
constexpr int32_t kIndexCount = 42;

const uint16_t kQuadIndices[kIndexCount] = {
    0, 1, 2, 2, 1, 3,      // inner quad
    4, 0, 8, 8, 0, 2,      // top strip
    5, 6, 0, 0, 6, 1,      // left strip
    1, 7, 3, 3, 7, 11,     // bottom strip
    2, 3, 9, 9, 3, 10,     // right strip
    4, 5, 0, 6, 7, 1, 3, 11, 10, 8, 2, 9, // corners
};

// Corner of each of the 12 vertices (0 left-top, 1 left-bottom, 2 right-top, 3 right-bottom) and
// its edge direction.
const int kCorner[12] = {0, 1, 2, 3, 0, 0, 1, 1, 2, 2, 3, 3};
// Vertices 0 to 3 have no offset and form the inner quad. The other eight repeat the corners, two
// per corner, each pointing outward along one axis with y up: vertex 4 points up and vertex 5
// left, both from the left-top corner.
const float kOffset[12][2] = {{0, 0},  {0, 0}, {0, 0}, {0, 0}, {0, 1}, {-1, 0},
                              {-1, 0}, {0, -1}, {0, 1}, {1, 0}, {1, 0}, {0, -1}};

struct SProgramInfo
{
    const char* name;
    int32_t coordinateSets; // texture coordinate pairs after pos and posOffset
};
// Indexed by ENvStoryboardLayerProgram, so the rows must keep the order of that enum. The name
// also forms the paths of the shader resources.
const SProgramInfo kPrograms[NV_SB_PROGRAM_COUNT] = {
    {"StoryboardDrawImage", 1},
    {"StoryboardDrawMaskedImage", 2},
    {"StoryboardDrawAlphaImage", 2},
    {"StoryboardDrawMaskedAlphaImage", 3},
};

// The alpha factors and the alpha operation are the same for each kind; kinds differ in their
// colour factors, and only kind 3 changes the colour operation. Kind 0 turns blending off and
// leaves the colour factors as the description had them.
void BlendOfKind(int32_t kind, SNvProgramDesc* d)
{
    d->blend = kind != 0;
    d->srcAlpha = 1;
    d->dstAlpha = 7;
    d->alphaOp = 0;
    d->op = 0;
    switch (kind) {
    case 1: d->srcFactor = 1; d->dstFactor = 7; break;
    case 2: d->srcFactor = 4; d->dstFactor = 7; break;
    case 3: d->srcFactor = 1; d->dstFactor = 1; d->op = 2; break;
    case 4: d->srcFactor = 1; d->dstFactor = 3; break;
    case 5: d->srcFactor = 1; d->dstFactor = 1; break;
    case 6: d->srcFactor = 5; d->dstFactor = 3; break;
    default: break;
    }
}

// The (u, v) of a corner for a texture: v = 0 at the top unless the texture's rows run bottom up.
void CornerCoordinate(int corner, bool bottomUp, float* u, float* v)
{
    *u = (corner == 2 || corner == 3) ? 1.0f : 0.0f;
    const bool top = corner == 0 || corner == 2;
    *v = top ? 0.0f : 1.0f;
    // For a bottom-up texture the left-top corner thus gets v = 1 instead of 0.
    if (bottomUp)
        *v = 1.0f - *v;
}

} // namespace

QMatrix4x4 NvStoryboardLayerMvp(const QMatrix4x4& clipCorrection, const CNvRectF& view, const CNvTransform& t)
{
    QMatrix4x4 projection;
    projection.ortho(view.left, view.right, view.bottom, view.top, -1, 1);
    // CNvTransform multiplies row vectors, whereas QMatrix4x4 takes its values row by row for
    // column vectors, so the terms go in transposed: x' = m11·x + m21·y + dx. The projective terms
    // are not carried over.
    const QMatrix4x4 layer(t.m11(), t.m21(), 0, t.dx(),
                           t.m12(), t.m22(), 0, t.dy(),
                           0, 0, 1, 0,
                           0, 0, 0, 1);
    return clipCorrection * projection * layer;
}

CNvStoryboardLayerPrograms::CNvStoryboardLayerPrograms() = default;

CNvStoryboardLayerPrograms::~CNvStoryboardLayerPrograms()
{
    Cleanup();
}

// May be called again: each part is made only if it is not there yet, so a repeated call fills in
// just what is missing. If the index buffer fails, everything is released; if a sampler is
// missing, the rest is kept and the result is false.
bool CNvStoryboardLayerPrograms::Init()
{
    CZebContext* context = CZebContext::GetCurrent();
    if (!context)
        return false;
    if (!m_quadIndices) {
        m_quadIndices = context->CreateBuffer(ZEB_BUFFER_USAGE_INDEX, ZEB_BUFFER_UPDATE_STATIC, sizeof(kQuadIndices));
        if (!m_quadIndices || !NvWriteGpuBuffer(m_quadIndices, kQuadIndices, sizeof(kQuadIndices))) {
            Cleanup();
            return false;
        }
        ++m_objectsMade;
        // The upload holds the buffer until it is committed: an instance that never draws must not
        // leave it pending when it is cleaned up.
        context->CommitBufferUploads();
    }
    SZebSamplerDesc linear;
    linear.minFilter = linear.magFilter = 2;
    // One sampler for each texture a draw can bind: image, mask and alpha.
    for (int i = 0; i < 3; ++i)
        if (!m_linear[i])
            m_linear[i] = context->GetCachedSampler(i, linear);
    if (!m_uniforms)
        m_uniforms = std::make_unique<CNvZebBufferPool>(kUniformBytes, ZEB_BUFFER_USAGE_UNIFORM, 16);
    if (!m_vertices)
        m_vertices = std::make_unique<CNvZebBufferPool>(kVertexBytes, ZEB_BUFFER_USAGE_VERTEX, 16);
    return m_linear[0] && m_linear[1] && m_linear[2];
}

void CNvStoryboardLayerPrograms::Cleanup()
{
    for (auto& table : m_programs)
        for (auto& p : table)
            NvReleaseRef(p);
    NvReleaseRef(m_quadIndices);
    for (auto& s : m_linear)
        NvReleaseRef(s);
    m_uniforms.reset();
    m_vertices.reset();
}

CZebGraphicsPipelineState* CNvStoryboardLayerPrograms::Program(int32_t program, int32_t kind, bool halfFloat)
{
    // These limits keep the index within the table's 14 slots per program, for 7 kinds in 2
    // precisions.
    if (program < 0 || program >= NV_SB_PROGRAM_COUNT || kind < 0 || kind > 6)
        return nullptr;
    // A reference into the table, so the assignment below stores the pipeline. Kind 3 at
    // half-float precision uses slot 2 · 3 + 1 = 7. A failed build leaves the slot null and is
    // tried again on the next call.
    CZebGraphicsPipelineState*& p = m_programs[program][2 * kind + (halfFloat ? 1 : 0)];
    if (p)
        return p;
    const SProgramInfo& info = kPrograms[program];
    SNvProgramAttribute attributes[5];
    const int32_t count = 2 + info.coordinateSets;
    // Each attribute is a pair of floats, hence the 8 byte steps. With three coordinate sets there
    // are 5 attributes and a stride of 40.
    for (int32_t i = 0; i < count; ++i)
        attributes[i] = SNvProgramAttribute{2, 8 * i};
    SNvProgramDesc d;
    d.vertexShader = QStringLiteral(":/shaders/%1.vert.kvc").arg(QLatin1String(info.name));
    d.fragmentShader = QStringLiteral(":/shaders/%1.frag.kvc").arg(QLatin1String(info.name));
    d.stride = 8 * count;
    d.attributes = attributes;
    d.attributeCount = count;
    d.topology = 0;
    BlendOfKind(kind, &d);
    p = NvCreateEffectProgram(CZebContext::GetCurrent(), halfFloat, d, "Failed to load the storyboard layer shaders!",
                              QByteArray("storyboard"));
    if (p)
        ++m_objectsMade;
    return p;
}

// Spares the first draws with these kinds the cost of building. Failures are ignored here, since
// DrawQuad asks Program again and reports them.
void CNvStoryboardLayerPrograms::Precompile()
{
    for (int32_t program = 0; program < NV_SB_PROGRAM_COUNT; ++program)
        for (int32_t kind = 0; kind < 2; ++kind)
            Program(program, kind, false);
}

bool CNvStoryboardLayerPrograms::DrawQuad(const SNvStoryboardQuadDraw& draw)
{
    if (!draw.target || !draw.image || draw.outputWidth <= 0 || draw.outputHeight <= 0 || !m_quadIndices ||
        !m_uniforms || !m_vertices)
        return false;
    const bool masked = draw.mask != nullptr;
    const bool alpha = draw.alpha != nullptr;
    const int32_t program = masked ? (alpha ? NV_SB_PROGRAM_MASKED_ALPHA_IMAGE : NV_SB_PROGRAM_MASKED_IMAGE)
                                   : (alpha ? NV_SB_PROGRAM_ALPHA_IMAGE : NV_SB_PROGRAM_IMAGE);
    // A forced kind of 0 or more bypasses the blend mode. A kind outside 0 to 6 gets no pipeline,
    // and nothing is drawn.
    const int32_t kind =
        draw.forcedKind >= 0 ? draw.forcedKind : SelectStoryboardDrawProgram(draw.blendMode, draw.halfFloat);
    CZebGraphicsPipelineState* pipeline = Program(program, kind, draw.halfFloat);
    if (!pipeline)
        return false;

    float block[30] = {};
    std::memcpy(block, draw.mvp.constData(), 16 * sizeof(float));
    // The size of one output pixel in clip space, which is 2 units wide: at 1920 pixels this is
    // about 0.00104.
    block[16] = 2.0f / float(draw.outputWidth);
    block[17] = 2.0f / float(draw.outputHeight);
    block[18] = draw.antiAlias ? 0.5f : 0.0f;
    block[19] = draw.opacity;
    block[20] = draw.rgbGain;
    block[21] = draw.window.low;
    block[22] = draw.window.middle;
    block[23] = draw.window.high;
    std::memcpy(&block[24], draw.borderColor, 4 * sizeof(float));
    block[28] = draw.window.solidBorder;
    block[29] = draw.window.softBorder;

    // Six floats for the plain image program, up to ten with both mask and alpha. Vertices are
    // packed at this width, so the array is only filled completely in the widest case.
    const int32_t floatsPerVertex = 2 * (2 + kPrograms[program].coordinateSets);
    float vertices[12 * 10] = {};
    const float cornerX[4] = {draw.rect.left, draw.rect.left, draw.rect.right, draw.rect.right};
    const float cornerY[4] = {draw.rect.top, draw.rect.bottom, draw.rect.top, draw.rect.bottom};
    for (int i = 0; i < 12; ++i) {
        const int c = kCorner[i];
        float* v = &vertices[i * floatsPerVertex];
        v[0] = cornerX[c];
        v[1] = cornerY[c];
        v[2] = kOffset[i][0];
        v[3] = kOffset[i][1];
        int k = 4;
        // Coordinate pairs go in the order image, mask, alpha, without a gap for a missing one.
        CornerCoordinate(c, draw.image->IsBottomUp(), &v[k], &v[k + 1]);
        k += 2;
        if (masked) {
            // The mask's coordinates come from the caller as they are; no flip for bottom-up rows
            // is applied to them here.
            v[k] = draw.maskCorners[2 * c];
            v[k + 1] = draw.maskCorners[2 * c + 1];
            k += 2;
        }
        if (alpha)
            CornerCoordinate(c, draw.alpha->IsBottomUp(), &v[k], &v[k + 1]);
    }

    CZebBuffer* uniforms = m_uniforms->Acquire();
    CZebBuffer* vertexBuffer = m_vertices->Acquire();
    // Acquire may add buffers to a pool, so growth past the highest total seen so far is counted
    // as new objects: from 32 to 33 adds one.
    const size_t pooled = m_uniforms->FreeCount() + m_uniforms->InUseCount() + m_vertices->FreeCount() +
                          m_vertices->InUseCount();
    if (pooled > m_pooledSeen) {
        m_objectsMade += int32_t(pooled - m_pooledSeen);
        m_pooledSeen = pooled;
    }
    bool drawn = false;
    // Without a mask only the first 21 floats (84 bytes) are written, up to rgbGain; the pattern
    // window and border values after them matter only with a mask.
    if (uniforms && vertexBuffer && NvWriteGpuBuffer(uniforms, block, masked ? 120 : 84) &&
        NvWriteGpuBuffer(vertexBuffer, vertices, 12 * floatsPerVertex * int32_t(sizeof(float)))) {
        SZebResourceBinding bindings[4] = {SZebResourceBinding::InitBuffer(0, 3, uniforms),
                                           SZebResourceBinding::InitTexture(1, 3, draw.image, m_linear[0])};
        int32_t count = 2;
        if (masked)
            bindings[count++] = SZebResourceBinding::InitTexture(2, 3, draw.mask, m_linear[1]);
        // The alpha texture takes the next free slot, 3 after a mask and 2 without one, and its
        // sampler moves along with it.
        if (alpha)
            bindings[count++] = SZebResourceBinding::InitTexture(masked ? 3 : 2, 3, draw.alpha,
                                                                 m_linear[masked ? 2 : 1]);
        SNvGpuPassDesc pass;
        pass.target = draw.target;
        pass.pipeline = pipeline;
        pass.vertices = vertexBuffer;
        pass.indices = m_quadIndices;
        pass.indexCount = kIndexCount;
        pass.bindings = bindings;
        pass.bindingCount = count;
        pass.loadAction = draw.loadAction;
        drawn = NV_SUCCEEDED(NvEncodeGpuPass(pass));
    }
    // Reached whether or not the pass was drawn, so the references are dropped on both paths.
    NvReleaseRef(uniforms);
    NvReleaseRef(vertexBuffer);
    return drawn;
}

void CNvStoryboardLayerPrograms::TrimPools()
{
    if (m_uniforms)
        m_uniforms->TrimFree();
    if (m_vertices)
        m_vertices->TrimFree();
}

// Meant for the end of a frame: called between draws, it could hand a buffer to a later draw while
// an earlier pass still needs its contents. Before Init there are no pools and this does nothing.
void CNvStoryboardLayerPrograms::Recycle()
{
    if (m_uniforms)
        m_uniforms->RecycleAll();
    if (m_vertices)
        m_vertices->RecycleAll();
}
