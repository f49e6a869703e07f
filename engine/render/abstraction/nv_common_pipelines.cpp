/*
 * Builds the shared texture-drawing pipelines on first use and keeps them for later calls. A
 * getter returns its record at once if the pipeline exists or no context is current; otherwise it
 * builds the pipeline, and the first build in a set also makes the buffers its records share.
 * Every record holds its own reference to those buffers, so Release can treat all records alike. A
 * failed build leaves the pipeline null, which callers must expect, and the next call tries again.
 */
#include "engine/render/abstraction/nv_common_pipelines.h"

#include "engine/foundation/nv_log.h"
#include "engine/render/abstraction/zeb_context.h"
#include "engine/render/abstraction/zeb_graphics_pipeline_desc.h"
#include "engine/render/abstraction/zeb_resource.h"

#include <QString>

#include <cstring>
#include <utility>

namespace {

// Clearing the pointer makes a second call harmless, so Release may run explicitly and again from
// the destructor.
template <typename T> void ReleaseRef(T*& p)
{
    if (p) {
        p->Release();
        p = nullptr;
    }
}

// Adds the reference that the receiving record will later drop. Null passes through, so a buffer
// that could not be made ends up as null in each record.
template <typename T> T* Shared(T* p)
{
    if (p)
        p->AddRef();
    return p;
}

// Variants 0 and 1 draw to RGBA8, 2 and 3 to RGBA16F, and the odd ones blend. Out-of-range values
// such as -1 or 4 become 0, which keeps the array lookups in bounds.
int32_t Variant(int32_t variant)
{
    return variant < 0 || variant >= 4 ? 0 : variant;
}

// Texture coordinates of the four quads, vertex order of the context's quad corners.
const float kQuadTexCoords[4][8] = {
    {0, 0, 0, 1, 1, 0, 1, 1}, // flipped
    {0, 1, 0, 0, 1, 1, 1, 0}, // identity
    {1, 0, 1, 1, 0, 0, 0, 1}, // flipped and mirrored
    {1, 1, 1, 0, 0, 1, 0, 0}, // mirrored
};

// Fourteen triangles over twelve vertices. Vertices 0 to 3 form the inner quad (two triangles) and
// 4 to 11 the rim around it: two triangles along each of the four edges and one at each corner.
// The vertex buffer in GetDrawSmoothTexture2D is sized for these twelve.
const uint16_t kSmoothIndices[42] = {0, 1, 2,  2, 1, 3, 4, 0, 8,  8, 0, 2, 5, 6, 0, 0, 6,  1,  1, 7, 3,
                                     3, 7, 11, 2, 3, 9, 9, 3, 10, 4, 5, 0, 6, 7, 1, 3, 11, 10, 8, 2, 9};

// Gives the caller either a filled buffer with one reference to release, or null; a buffer whose
// upload failed is never handed out.
CZebBuffer* MakeStaticBuffer(CZebContext* context, int32_t usage, const void* data, int32_t size)
{
    CZebBuffer* buffer = context->CreateBuffer(usage, 1, size);
    if (!buffer)
        return nullptr;
    if (!buffer->IsValid() || !buffer->UploadData(0, data, size)) {
        buffer->Release();
        return nullptr;
    }
    return buffer;
}

// Only reserves the storage. The contents have to be written before a draw reads them.
CZebBuffer* MakeDynamicBuffer(CZebContext* context, int32_t usage, int32_t size)
{
    CZebBuffer* buffer = context->CreateBuffer(usage, ZEB_BUFFER_UPDATE_DYNAMIC, size);
    if (buffer && !buffer->IsValid()) {
        buffer->Release();
        return nullptr;
    }
    return buffer;
}

// Packs four vertices of four floats, position first and then texture coordinates. That makes 16
// bytes a vertex, matching the layout BuildPipeline sets for two attributes. The orientation is a
// row of kQuadTexCoords and must be 0 to 3.
CZebBuffer* MakeQuad(CZebContext* context, int32_t orientation)
{
    float v[16];
    for (int i = 0; i < 4; ++i) {
        context->GetQuadCorner(i, &v[i * 4]);
        v[i * 4 + 2] = kQuadTexCoords[orientation][i * 2];
        v[i * 4 + 3] = kQuadTexCoords[orientation][i * 2 + 1];
    }
    return MakeStaticBuffer(context, ZEB_BUFFER_USAGE_VERTEX, v, sizeof(v));
}

// Commits uploads only when the context is idle; a getter may also be called while commands are
// under way, and then nothing is committed here.
void CommitIfIdle(CZebContext* context)
{
    if (context->CommandState() == ZEB_COMMAND_IDLE)
        context->CommitBufferUploads();
}

// Builds one pipeline of the common sets: stages from the embedded containers, the variant's
// format and blending, the set's vertex layout.
CZebGraphicsPipelineState* BuildPipeline(CZebContext* context, int32_t variant, const char* name,
                                         const char* vertexName, int32_t attributeCount, int32_t topology,
                                         bool scissor)
{
    SZebRenderTargetFormat format;
    // Expects a variant already limited to 0 to 3 by Variant().
    format.InitSingle(variant >= 2 ? ZEB_FORMAT_RGBA16F : ZEB_FORMAT_RGBA8, -1, -1, 0);
    SZebGraphicsPipelineDesc desc;
    desc.Init(format);
    // The two stages are named separately so that pipelines can share a vertex shader: the copy
    // pipeline uses the one of the identity draw.
    const bool loaded = desc.LoadVertexAndFragment(
        QStringLiteral(":/shaders/") + QString::fromLatin1(vertexName) + ".vert.kvc",
        QStringLiteral(":/shaders/") + QString::fromLatin1(name) + ".frag.kvc");
    if (!loaded) {
        NvError() << "Failed to load the shaders of common pipeline " << name;
        return nullptr;
    }
    // The source colour is taken as already multiplied by its alpha, hence the factor ONE. A
    // source of 0.5 with alpha 0.5 over 0.2 gives 0.5 + 0.2 * 0.5 = 0.6.
    if (variant == 1 || variant == 3) {
        SZebBlendState premultiplied;
        premultiplied.enabled = true;
        premultiplied.srcColor = ZEB_BLEND_ONE;
        premultiplied.dstColor = ZEB_BLEND_ONE_MINUS_SRC_ALPHA;
        premultiplied.srcAlpha = ZEB_BLEND_ONE;
        premultiplied.dstAlpha = ZEB_BLEND_ONE_MINUS_SRC_ALPHA;
        desc.SetBlendState(0, premultiplied);
    }
    desc.topology = topology;
    desc.scissorTest = scissor;
    SZebVertexLayout layout;
    // Every attribute takes 8 bytes, so the stride is 16 for two and 24 for three. Vertex buffer
    // sizes in the getters depend on this.
    const SZebVertexBufferLayout buffer{attributeCount * 8, 0, 1};
    SZebVertexAttribute attributes[3] = {{1, 0, 0, 0, -1}, {1, 8, 0, 1, -1}, {1, 16, 0, 2, -1}};
    layout.SetBuffers(&buffer, &buffer + 1);
    // Passes just the first attributeCount entries, so the count may not exceed the three in the
    // array.
    layout.SetAttributes(attributes, attributes + attributeCount);
    desc.SetVertexLayout(layout);
    CZebGraphicsPipelineState* pipeline = context->CreateGraphicsPipelineState(desc);
    // An invalid pipeline must become null, because the getters take any non-null pipeline as
    // finished.
    if (pipeline && !pipeline->IsValid()) {
        pipeline->Release();
        pipeline = nullptr;
    }
    return pipeline;
}

CZebSampler* NearestSampler(CZebContext* context, int32_t slot)
{
    SZebSamplerDesc nearest; // nearest filtering, no mipmaps, clamped
    return context->GetCachedSampler(slot, nearest);
}

} // namespace

CNvCommonPipelines::~CNvCommonPipelines()
{
    Release();
}

// Drops one reference per record, so a shared buffer goes only when the last record of its set
// lets go. All pointers are null afterwards, and a later getter call builds everything afresh.
void CNvCommonPipelines::Release()
{
    for (auto& r : m_copy) {
        ReleaseRef(r.pipeline);
        for (auto& q : r.quads)
            ReleaseRef(q);
        ReleaseRef(r.sampler);
    }
    for (auto& r : m_identity) {
        ReleaseRef(r.pipeline);
        ReleaseRef(r.uniforms);
        for (auto& q : r.quads)
            ReleaseRef(q);
    }
    for (auto* set : {m_draw, m_drawGain}) {
        for (int i = 0; i < 4; ++i) {
            ReleaseRef(set[i].pipeline);
            ReleaseRef(set[i].uniforms);
            ReleaseRef(set[i].vertices);
        }
    }
    for (auto& pair : m_smooth) {
        for (auto& r : pair) {
            ReleaseRef(r.pipeline);
            ReleaseRef(r.uniforms);
            ReleaseRef(r.vertices);
            ReleaseRef(r.indices);
        }
    }
    for (auto& r : m_setAlpha) {
        ReleaseRef(r.pipeline);
        ReleaseRef(r.vertices);
        for (auto& s : r.samplers)
            ReleaseRef(s);
    }
    ReleaseRef(m_drawParams);
}

ENvQuadOrientation CNvCommonPipelines::QuadFor(const CZebTexture* source, bool flip, bool mirror)
{
    // A missing source counts as not bottom-up and so starts out flipped. A bottom-up texture
    // gives IDENTITY, or FLIPPED when flip is set; no source with both flip and mirror gives
    // MIRRORED.
    bool flipped = !(source && source->IsBottomUp());
    if (flip)
        flipped = !flipped;
    if (mirror)
        return flipped ? NV_QUAD_FLIPPED_MIRRORED : NV_QUAD_MIRRORED;
    return flipped ? NV_QUAD_FLIPPED : NV_QUAD_IDENTITY;
}

// Each variant has its own pipeline and sampler, while the four quads, one per orientation, are
// common to all variants.
const SNvCopyTexture2DPipeline& CNvCommonPipelines::GetCopyTexture2D(int32_t variant)
{
    SNvCopyTexture2DPipeline& r = m_copy[Variant(variant)];
    CZebContext* context = CZebContext::GetCurrent();
    if (r.pipeline || !context)
        return r;
    r.pipeline = BuildPipeline(context, Variant(variant), "CopyTexture2DCommon",
                               "DrawIdentityTexture2DCommon", 2, 1, false);
    // An earlier call whose pipeline failed may have left a sampler here; overwriting it would
    // lose that reference.
    ReleaseRef(r.sampler);
    r.sampler = NearestSampler(context, 0);
    // Any record that holds a quad shows that the set was already made by another variant. Making
    // it again would overwrite references the records still own.
    if (!m_copy[0].quads[0] && !m_copy[1].quads[0] && !m_copy[2].quads[0] && !m_copy[3].quads[0]) {
        CZebBuffer* quads[4];
        for (int q = 0; q < 4; ++q)
            quads[q] = MakeQuad(context, q);
        CommitIfIdle(context);
        for (auto& record : m_copy)
            for (int q = 0; q < 4; ++q)
                record.quads[q] = Shared(quads[q]);
        // The records hold four references to each quad by now; this drops the creator's own.
        for (auto* q : quads)
            ReleaseRef(q);
    }
    return r;
}

// Offers only the flipped quad at 0 and the identity quad at 1, so the mirrored orientations from
// QuadFor have no counterpart here.
const SNvDrawIdentityTexture2DPipeline& CNvCommonPipelines::GetDrawIdentityTexture2D(int32_t variant)
{
    SNvDrawIdentityTexture2DPipeline& r = m_identity[Variant(variant)];
    CZebContext* context = CZebContext::GetCurrent();
    if (r.pipeline || !context)
        return r;
    r.pipeline = BuildPipeline(context, Variant(variant), "DrawIdentityTexture2DCommon",
                               "DrawIdentityTexture2DCommon", 2, 1, false);
    if (!m_identity[0].uniforms && !m_identity[1].uniforms && !m_identity[2].uniforms &&
        !m_identity[3].uniforms) {
        CZebBuffer* uniforms = MakeDynamicBuffer(context, ZEB_BUFFER_USAGE_UNIFORM, 4);
        CZebBuffer* quads[2] = {MakeQuad(context, NV_QUAD_FLIPPED), MakeQuad(context, NV_QUAD_IDENTITY)};
        CommitIfIdle(context);
        for (auto& record : m_identity) {
            record.uniforms = Shared(uniforms);
            record.quads[0] = Shared(quads[0]);
            record.quads[1] = Shared(quads[1]);
        }
        ReleaseRef(uniforms);
        ReleaseRef(quads[0]);
        ReleaseRef(quads[1]);
    }
    return r;
}

// Unlike the copy and identity sets, this one has no fixed quad: its 64-byte vertex buffer holds
// four vertices of 16 bytes that are written for each use. Nothing is uploaded here, so no commit
// is needed.
const SNvDrawTexture2DPipeline& CNvCommonPipelines::GetDrawTexture2D(int32_t variant)
{
    SNvDrawTexture2DPipeline& r = m_draw[Variant(variant)];
    CZebContext* context = CZebContext::GetCurrent();
    if (r.pipeline || !context)
        return r;
    r.pipeline =
        BuildPipeline(context, Variant(variant), "DrawTexture2DCommon", "DrawTexture2DCommon", 2, 1, false);
    if (!m_draw[0].uniforms && !m_draw[1].uniforms && !m_draw[2].uniforms && !m_draw[3].uniforms) {
        CZebBuffer* uniforms = MakeDynamicBuffer(context, ZEB_BUFFER_USAGE_UNIFORM, 68);
        CZebBuffer* vertices = MakeDynamicBuffer(context, ZEB_BUFFER_USAGE_VERTEX, 64);
        for (auto& record : m_draw) {
            record.uniforms = Shared(uniforms);
            record.vertices = Shared(vertices);
        }
        ReleaseRef(uniforms);
        ReleaseRef(vertices);
    }
    return r;
}

// Works like GetDrawTexture2D but with buffers of its own, since its uniform block is 72 bytes
// instead of 68.
const SNvDrawTexture2DPipeline& CNvCommonPipelines::GetDrawTexture2DWithRGBGain(int32_t variant)
{
    SNvDrawTexture2DPipeline& r = m_drawGain[Variant(variant)];
    CZebContext* context = CZebContext::GetCurrent();
    if (r.pipeline || !context)
        return r;
    r.pipeline = BuildPipeline(context, Variant(variant), "DrawTexture2DWithRGBGain",
                               "DrawTexture2DWithRGBGain", 2, 1, false);
    if (!m_drawGain[0].uniforms && !m_drawGain[1].uniforms && !m_drawGain[2].uniforms &&
        !m_drawGain[3].uniforms) {
        CZebBuffer* uniforms = MakeDynamicBuffer(context, ZEB_BUFFER_USAGE_UNIFORM, 72);
        CZebBuffer* vertices = MakeDynamicBuffer(context, ZEB_BUFFER_USAGE_VERTEX, 64);
        for (auto& record : m_drawGain) {
            record.uniforms = Shared(uniforms);
            record.vertices = Shared(vertices);
        }
        ReleaseRef(uniforms);
        ReleaseRef(vertices);
    }
    return r;
}

// Scissoring is fixed when a pipeline is built, so each variant has one pipeline with it and one
// without. All these records share the same three buffers.
const SNvDrawSmoothTexture2DPipeline& CNvCommonPipelines::GetDrawSmoothTexture2D(int32_t variant,
                                                                                 bool scissor)
{
    SNvDrawSmoothTexture2DPipeline& r = m_smooth[Variant(variant)][scissor ? 1 : 0];
    CZebContext* context = CZebContext::GetCurrent();
    if (r.pipeline || !context)
        return r;
    r.pipeline = BuildPipeline(context, Variant(variant), "DrawSmoothTexture2DCommon",
                               "DrawSmoothTexture2DCommon", 3, 0, scissor);
    // Looks through every record, as the first build may have been for any variant with or without
    // scissor.
    bool shared = false;
    for (auto& pair : m_smooth)
        for (auto& record : pair)
            shared = shared || record.uniforms;
    if (!shared) {
        CZebBuffer* uniforms = MakeDynamicBuffer(context, ZEB_BUFFER_USAGE_UNIFORM, 128);
        // Twelve vertices of 24 bytes, the stride for three attributes, make 288.
        CZebBuffer* vertices = MakeDynamicBuffer(context, ZEB_BUFFER_USAGE_VERTEX, 288);
        CZebBuffer* indices =
            MakeStaticBuffer(context, ZEB_BUFFER_USAGE_INDEX, kSmoothIndices, sizeof(kSmoothIndices));
        CommitIfIdle(context);
        for (auto& pair : m_smooth) {
            for (auto& record : pair) {
                record.uniforms = Shared(uniforms);
                record.vertices = Shared(vertices);
                record.indices = Shared(indices);
            }
        }
        ReleaseRef(uniforms);
        ReleaseRef(vertices);
        ReleaseRef(indices);
    }
    return r;
}

// Binds two textures, so each record keeps a sampler for slot 0 and one for slot 1. Both are
// released before being replaced, in case an earlier pipeline build failed.
const SNvSetAlphaPipeline& CNvCommonPipelines::GetSetAlpha(int32_t variant)
{
    SNvSetAlphaPipeline& r = m_setAlpha[Variant(variant)];
    CZebContext* context = CZebContext::GetCurrent();
    if (r.pipeline || !context)
        return r;
    r.pipeline = BuildPipeline(context, Variant(variant), "SetAlphaCommon", "SetAlphaCommon", 3, 1, false);
    ReleaseRef(r.samplers[0]);
    ReleaseRef(r.samplers[1]);
    r.samplers[0] = NearestSampler(context, 0);
    r.samplers[1] = NearestSampler(context, 1);
    if (!m_setAlpha[0].vertices && !m_setAlpha[1].vertices && !m_setAlpha[2].vertices &&
        !m_setAlpha[3].vertices) {
        // Four vertices with three 8-byte attributes: 4 * 24 = 96.
        CZebBuffer* vertices = MakeDynamicBuffer(context, ZEB_BUFFER_USAGE_VERTEX, 96);
        for (auto& record : m_setAlpha)
            record.vertices = Shared(vertices);
        ReleaseRef(vertices);
    }
    return r;
}

// Fills one buffer that is reused by every call, so new values replace the previous ones. The
// result is borrowed: this object keeps the reference and the caller must not release it. It is
// null if the buffer could not be made.
CZebBuffer* CNvCommonPipelines::UpdateDrawParamsBuffer(int32_t mode, const float* values, bool flag)
{
    CZebContext* context = CZebContext::GetCurrent();
    if (!m_drawParams && context)
        m_drawParams = MakeDynamicBuffer(context, ZEB_BUFFER_USAGE_UNIFORM, 20);
    if (!m_drawParams || !context)
        return m_drawParams;
    uint8_t block[20];
    // Modes other than 1 and 2 are sent as 0.
    const int32_t code = mode == 1 ? 1 : mode == 2 ? 2 : 0;
    float a = values ? values[0] : 1000.0f;
    if (a < 100.0f)
        a = 1000.0f;
    float b = values ? values[1] : 0.0f;
    // Falls back to a after a itself has been corrected, so the order matters: {400, 50} gives 400
    // and 400, while {50, 0} or null values give 1000 and 1000.
    if (b < 100.0f)
        b = a;
    const float hundred = 100.0f;
    const int32_t f = flag ? 1 : 0;
    // Five 4-byte fields are packed at fixed offsets to fill the 20-byte block; the shader's
    // uniform block has to use the same order.
    std::memcpy(block, &code, 4);
    std::memcpy(block + 4, &a, 4);
    std::memcpy(block + 8, &b, 4);
    std::memcpy(block + 12, &hundred, 4);
    std::memcpy(block + 16, &f, 4);
    // The block is complete before mapping, so the mapped range gets a single copy. If mapping
    // fails, the buffer is returned with its former contents.
    if (void* mapped = context->MapBufferRange(m_drawParams, 0, 20)) {
        std::memcpy(mapped, block, 20);
        context->UnmapBufferRange(mapped);
    }
    return m_drawParams;
}
