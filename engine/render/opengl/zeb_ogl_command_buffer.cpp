// Recording of the OpenGL command buffer: every call becomes a fixed-size record holding
// references on what it uses; nothing here touches GL.

#include "engine/render/opengl/zeb_ogl_command_buffer.h"

#include "engine/foundation/nv_log.h"
#include "engine/render/abstraction/zeb_graphics_render_target.h"
#include "engine/render/opengl/zeb_ogl_context.h"
#include "engine/render/opengl/zeb_ogl_pipeline_state.h"
#include "engine/render/opengl/zeb_ogl_resources.h"

namespace {

// Records added to the array's capacity each time it is full, so growth is linear: from 1024
// records room is made for 2048, then for 3072.
constexpr size_t kCommandGrowth = 1024;

// Unchecked downcast: the texture must come from the OpenGL backend. Null stays null.
CZebOglTexture* OglTexture(CZebTexture* t)
{
    return static_cast<CZebOglTexture*>(t);
}

// Kinds 3 and 4 are the ones ExecBindResources binds as write-only and read-write images; kind 2
// is bound read-only and gives false.
bool IsWriteImage(int32_t kind)
{
    return kind == 3 || kind == 4;
}

} // namespace

CZebOglCommandBuffer::CZebOglCommandBuffer(CZebOglContext* context)
    : CZebCommandBuffer(context), m_oglContext(context)
{
}

// Gives back one reference for each AddRef of DoBeginGraphicsPass. A target used by two passes is
// in the list twice and is released twice.
CZebOglCommandBuffer::~CZebOglCommandBuffer()
{
    for (CZebGraphicsRenderTarget* target : m_heldTargets)
        target->Release();
    m_heldTargets.clear();
}

void CZebOglCommandBuffer::BeginEncoding(int32_t option)
{
    m_encoding = true;
    m_option = option;
}

void CZebOglCommandBuffer::EndEncoding()
{
    m_encoding = false;
}

// Adds a zeroed record and returns it for the caller to fill, so slots a caller leaves alone read
// as 0 or null at replay. The reference points into the vector: fill it before the next Append,
// which may move the array.
SZebOglCommand& CZebOglCommandBuffer::Append(int32_t kind)
{
    if (m_commands.size() == m_commands.capacity())
        m_commands.reserve(m_commands.capacity() + kCommandGrowth);
    m_commands.emplace_back();
    SZebOglCommand& c = m_commands.back();
    c.kind = kind;
    return c;
}

// Tells whether resource use must be noted for barriers. The context learns of shader writes only
// when ExecDispatch runs during Commit, so a dispatch that is recorded but not yet replayed has to
// be remembered through m_dispatchRecorded.
bool CZebOglCommandBuffer::TrackingActive() const
{
    return m_oglContext->HasCap(ZEB_OGL_CAP_COMPUTE) &&
           (m_oglContext->HasIncoherentWrites() || m_dispatchRecorded);
}

// Notes that the current pass uses the resource. The set drops duplicates and takes no reference;
// keeping the resource alive is the job of HoldResource at the call sites.
void CZebOglCommandBuffer::TrackResource(CZebResource* resource)
{
    if (!resource)
        return;
    // The vector is indexed by pass number, so pass 2 needs a size of 3.
    if (m_passRecords.size() <= size_t(m_passIndex))
        m_passRecords.resize(size_t(m_passIndex) + 1);
    m_passRecords[size_t(m_passIndex)].resources.insert(resource);
}

// Records the barrier at the start of a pass, before it is known what the pass will use. This
// works because ExecPassBarrier looks at the pass record during Commit, when everything tracked
// later in the same pass is already in it.
void CZebOglCommandBuffer::PassBarrierStep()
{
    if (!m_oglContext->HasCap(ZEB_OGL_CAP_COMPUTE))
        return;
    if (m_passRecords.size() <= size_t(m_passIndex))
        m_passRecords.resize(size_t(m_passIndex) + 1);
    // The record carries the index and not a pointer, as m_passRecords may reallocate while
    // recording goes on.
    Append(ZEB_OGL_CMD_PASS_BARRIER).i[0] = m_passIndex;
}

// Opens a pass and records, in this order, the barrier, the attachment of the target and the
// clear. A target without size leaves m_target null, and the viewport, scissor, pipeline and draw
// calls that follow then record nothing.
void CZebOglCommandBuffer::DoBeginGraphicsPass(CZebGraphicsRenderTarget* target, int32_t)
{
    int32_t width = 0, height = 0;
    target->GetTargetSize(&width, &height);
    if (width <= 0 || height <= 0)
        return;
    // Rendering leaves rows in GL's bottom-up order. The flag is set while recording because
    // CopyTexture reads it while recording, to decide whether y must be flipped.
    for (SZebColorAttachment& a : target->colorAttachments) {
        if (a.texture)
            OglTexture(a.texture)->SetBottomUp(true);
        if (CZebTexture* resolve = a.GetResolveTexture())
            OglTexture(resolve)->SetBottomUp(true);
    }
    m_target = target;
    m_targetWidth = width;
    m_targetHeight = height;
    // The records keep a raw pointer to the target, so this reference has to last until they have
    // been replayed.
    target->AddRef();
    m_heldTargets.push_back(target);
    PassBarrierStep();
    // Attachments without a texture pass null here, which TrackResource ignores.
    if (TrackingActive())
        for (SZebColorAttachment& a : target->colorAttachments)
            TrackResource(a.texture);
    Append(ZEB_OGL_CMD_BEGIN_PASS).p[0] = target;
    // Every pass binds its pipeline again: the clear and resolve of passes change the state a
    // pipeline bind sets.
    m_lastGraphicsPipeline = nullptr;

    // Gathers the buffers whose load action is a clear. With colour and depth cleared the mask is
    // 0x4000 | 0x100 = 0x4100; with a mask of 0 no clear is recorded and the old contents stay.
    GLbitfield mask = 0;
    if (!target->colorAttachments.empty() && target->colorLoadAction == ZEB_LOAD_CLEAR)
        mask |= GL_COLOR_BUFFER_BIT;
    if (CZebRenderBuffer* ds = target->depthStencil) {
        if (ds->HasDepth() && target->depthLoadAction == ZEB_LOAD_CLEAR)
            mask |= GL_DEPTH_BUFFER_BIT;
        if (ds->HasStencil() && target->stencilLoadAction == ZEB_LOAD_CLEAR)
            mask |= GL_STENCIL_BUFFER_BIT;
    }
    if (mask) {
        SZebOglCommand& c = Append(ZEB_OGL_CMD_CLEAR);
        c.i[0] = int32_t(mask);
        for (int k = 0; k < 4; ++k)
            c.f[k] = target->clearColor[k];
        c.f[4] = target->depthClearValue;
        c.i[1] = target->stencilClearValue;
    }
}

// Records one blit for each attachment that has a valid resolve texture. The sample count comes
// from the pipeline last set in the pass, so this must run before DoEndGraphicsPass drops
// m_graphicsPipeline. Targets with implicit multisampling are left out: ExecBeginPass attaches
// their textures with a sample count instead.
void CZebOglCommandBuffer::RecordResolves()
{
    CZebGraphicsRenderTarget* target = m_target;
    if (!target || !m_graphicsPipeline || m_graphicsPipeline->Desc().sampleCount <= 1 ||
        (target->option & ZEB_RENDER_TARGET_IMPLICIT_MULTISAMPLE))
        return;
    const bool topDownResolve = m_oglContext->IsFeatureSupported(8);
    for (SZebColorAttachment& a : target->colorAttachments) {
        CZebTexture* resolve = a.GetResolveTexture();
        if (!resolve || !resolve->IsValid())
            continue;
        int32_t srcW = 0, srcH = 0;
        if (!a.GetAttachmentSize(&srcW, &srcH))
            continue;
        int32_t x = 0, y = 0, w = 0, h = 0;
        // Only the origin is taken from the region; the size comes from GetResolveSize, and an
        // empty one skips the attachment.
        a.GetResolveRegion(&x, &y, nullptr, nullptr);
        a.GetResolveSize(&w, &h);
        if (w <= 0 || h <= 0)
            continue;
        const SZebSize rs = ZebMipLevelSize(resolve->Size(), a.GetResolveLevel());
        SZebOglCommand& c = Append(ZEB_OGL_CMD_RESOLVE);
        c.p[0] = a.texture;
        // At most one of the two source slots is set, and a texture wins over a render buffer.
        // ExecResolve tests them in the same order.
        c.p[1] = a.texture ? nullptr : a.renderBuffer;
        c.p[2] = resolve;
        if (a.texture)
            c.i[0] = int32_t(a.texture->IsCubeMap() ? GL_TEXTURE_CUBE_MAP_POSITIVE_X + a.face
                                                    : OglTexture(a.texture)->Target());
        c.i[1] = a.level;
        c.i[2] = x;
        // Flips the rectangle to a bottom-left origin: with srcH 720, y 100 and h 200 the blit
        // starts at row 720 - 200 - 100 = 420.
        c.i[3] = srcH - h - y;
        c.i[4] = w;
        c.i[5] = h;
        c.i[6] = x;
        // The destination row is either flipped by the height of the resolve level or equal to the
        // source row. With the numbers above and a level 512 high, that is 212 or 420; the two
        // agree when both heights are equal.
        c.i[7] = topDownResolve ? rs.height - h - y : c.i[3];
        c.i[8] = a.GetResolveFace();
        c.i[9] = a.GetResolveLevel();
    }
}

// Closes the pass. The end record comes before the resolves, which is why ExecEndPass must not
// invalidate attachments that have a resolve texture.
void CZebOglCommandBuffer::DoEndGraphicsPass()
{
    if (m_target) {
        SZebOglCommand& c = Append(ZEB_OGL_CMD_END_PASS);
        c.p[0] = m_graphicsPipeline;
        c.p[1] = m_target;
        RecordResolves();
    }
    // Advances even when the pass had no size, so that each pass keeps a number of its own for its
    // barrier record.
    ++m_passIndex;
    m_target = nullptr;
    m_targetWidth = m_targetHeight = -1;
    m_graphicsPipeline = nullptr;
    m_bindings = nullptr;
}

void CZebOglCommandBuffer::DoSetGraphicsPipelineState(CZebGraphicsPipelineState* pipeline)
{
    auto* p = static_cast<CZebOglGraphicsPipelineState*>(pipeline);
    if (!m_target)
        return;
    // A mismatch leaves the pipeline set before it in force.
    if (!m_target->IsCompatible(p->Desc().renderTargetFormat)) {
        NvError() << "Graphics pass's render target is not compatible with graphices pipeline!";
        return;
    }
    m_target->CheckSampleCounts(p->Desc().sampleCount);
    HoldResource(p);
    m_graphicsPipeline = p;
    m_computePipeline = nullptr;
    // A bind is recorded only when the pipeline changes. Graphics and compute share GL's one
    // current program, so binding one kind forgets the last of the other and forces its next bind
    // to be recorded.
    if (p != m_lastGraphicsPipeline) {
        Append(ZEB_OGL_CMD_BIND_GRAPHICS_PIPELINE).p[0] = p;
        m_lastGraphicsPipeline = p;
        m_lastComputePipeline = nullptr;
    }
}

void CZebOglCommandBuffer::DoSetVertexBuffers(const SZebVertexBufferBinding* bindings, int32_t count,
                                              CZebBuffer* indexBuffer, uint32_t indexOffset, bool indices32)
{
    if (!m_graphicsPipeline) {
        NvError() << "You must call SetGraphicsPipelineState() before calling SetVertexBuffers()!";
        return;
    }
    const bool tracking = TrackingActive();
    if (count > 0) {
        // The record has four pointer slots for buffers, p[0] to p[3]; p[4] holds the pipeline,
        // whose vertex layout is needed at replay.
        if (count > 4) {
            NvWarning() << "Too much vertex buffers!";
            count = 4;
        }
        SZebOglCommand& c = Append(ZEB_OGL_CMD_BIND_VERTEX_BUFFERS);
        c.p[4] = m_graphicsPipeline;
        int32_t n = 0;
        // Packs the valid buffers together and keeps the original slot of each in i[4 + n]. With
        // slots 0 and 2 valid and slot 1 null, p[0] and p[1] are filled, i[4] = 0, i[5] = 2 and
        // i[8] = 2.
        for (int32_t k = 0; k < count; ++k) {
            CZebBuffer* buffer = bindings[k].buffer;
            if (tracking)
                TrackResource(buffer);
            if (!buffer || !buffer->IsValid())
                continue;
            HoldResource(buffer);
            c.p[n] = buffer;
            c.i[n] = int32_t(bindings[k].offset);
            c.i[4 + n] = k;
            ++n;
        }
        c.i[8] = n;
    }
    // Without an index buffer nothing is recorded, so a later indexed draw goes on using the one
    // bound before.
    if (indexBuffer && indexBuffer->IsValid()) {
        if (tracking)
            TrackResource(indexBuffer);
        HoldResource(indexBuffer);
        SZebOglCommand& c = Append(ZEB_OGL_CMD_BIND_INDEX_BUFFER);
        c.p[0] = indexBuffer;
        c.i[0] = int32_t(indexOffset);
        c.i[1] = int32_t(indices32 ? GL_UNSIGNED_INT : GL_UNSIGNED_SHORT);
    }
}

void CZebOglCommandBuffer::DoSetViewport(const SZebViewport& v)
{
    if (v.width < 0 || v.height < 0 || !m_target)
        return;
    SZebOglCommand& c = Append(ZEB_OGL_CMD_VIEWPORT);
    c.f[0] = v.x;
    // Flips y by the target height: in a target 720 high, y 10 and height 100 give 720 - 110 =
    // 610.
    c.f[1] = float(m_targetHeight) - (v.y + v.height);
    c.f[2] = v.width;
    c.f[3] = v.height;
    c.f[4] = v.minDepth;
    c.f[5] = v.maxDepth;
}

void CZebOglCommandBuffer::DoSetScissor(const SZebScissorRect& r)
{
    if (r.width < 0 || r.height < 0 || !m_target)
        return;
    SZebOglCommand& c = Append(ZEB_OGL_CMD_SCISSOR);
    // Converted before the flip, so y and height are added as the integers GL receives: y 20 and
    // height 50 in a target 720 high give 650.
    const int32_t x = int32_t(r.x), y = int32_t(r.y), w = int32_t(r.width), h = int32_t(r.height);
    c.i[0] = x;
    c.i[1] = m_targetHeight - (y + h);
    c.i[2] = w;
    c.i[3] = h;
}

void CZebOglCommandBuffer::SetBlendConstants(float r, float g, float b, float a)
{
    SZebOglCommand& c = Append(ZEB_OGL_CMD_BLEND_CONSTANTS);
    c.f[0] = r;
    c.f[1] = g;
    c.f[2] = b;
    c.f[3] = a;
}

void CZebOglCommandBuffer::SetStencilReference(int32_t reference)
{
    if (!m_graphicsPipeline) {
        NvWarning() << "StencilRef: No active graphics pipeline!";
        return;
    }
    if (!m_graphicsPipeline->Desc().stencilTest)
        return;
    // GL sets the reference together with the compare function and read mask, so the pipeline goes
    // along to supply both at replay.
    SZebOglCommand& c = Append(ZEB_OGL_CMD_STENCIL_REFERENCE);
    c.p[0] = m_graphicsPipeline;
    c.i[0] = reference;
}

// The pipeline may be null here; Execute then warns and skips the draw.
void CZebOglCommandBuffer::DoDraw(int32_t vertexCount, int32_t firstVertex, int32_t instanceCount,
                                  int32_t firstInstance)
{
    if (!m_target)
        return; // the pass was not begun (no size): nothing to draw into
    SZebOglCommand& c = Append(ZEB_OGL_CMD_DRAW);
    c.p[0] = m_graphicsPipeline;
    c.p[1] = m_target;
    c.i[0] = vertexCount;
    c.i[1] = firstVertex;
    c.i[2] = instanceCount;
    c.i[3] = firstInstance;
}

void CZebOglCommandBuffer::DoDrawIndexed(int32_t indexCount, int32_t firstIndex, int32_t baseVertex,
                                         int32_t instanceCount, int32_t firstInstance)
{
    if (!m_target)
        return;
    SZebOglCommand& c = Append(ZEB_OGL_CMD_DRAW_INDEXED);
    c.p[0] = m_graphicsPipeline;
    c.p[1] = m_target;
    c.i[0] = indexCount;
    c.i[1] = firstIndex;
    c.i[2] = instanceCount;
    c.i[3] = firstInstance;
    // Slots 0 to 3 have the same layout as in a plain draw; the base vertex goes behind them.
    c.i[4] = baseVertex;
}

void CZebOglCommandBuffer::DoBeginBlitPass()
{
    PassBarrierStep();
}

void CZebOglCommandBuffer::BeginComputePass()
{
    // No validating front operation enters the compute pass: this is its entry.
    if (!GetContext() || !CheckPass("BeginComputePass", ZEB_PASS_NONE))
        return;
    PassBarrierStep();
    m_currentPass = ZEB_PASS_COMPUTE;
}

void CZebOglCommandBuffer::EndComputePass()
{
    // A second call finds the pass already closed and returns, so m_passIndex moves once per pass.
    if (m_currentPass != ZEB_PASS_COMPUTE)
        return;
    ++m_passIndex;
    m_computePipeline = nullptr;
    m_bindings = nullptr;
    m_currentPass = ZEB_PASS_NONE;
}

void CZebOglCommandBuffer::DoEndBlitPass()
{
    ++m_passIndex;
}

void CZebOglCommandBuffer::SetComputePipelineState(CZebComputePipelineState* pipeline)
{
    if (!pipeline || !pipeline->IsValid() || m_currentPass != ZEB_PASS_COMPUTE)
        return;
    auto* p = static_cast<CZebOglComputePipelineState*>(pipeline);
    HoldResource(p);
    m_computePipeline = p;
    // At most one of the two current pipelines is set, and that is how a bindings record tells
    // which program it belongs to.
    m_graphicsPipeline = nullptr;
    if (p != m_lastComputePipeline) {
        Append(ZEB_OGL_CMD_BIND_COMPUTE_PIPELINE).p[0] = p;
        m_lastComputePipeline = p;
        m_lastGraphicsPipeline = nullptr;
    }
}

void CZebOglCommandBuffer::Dispatch(int32_t x, int32_t y, int32_t z)
{
    if (m_currentPass != ZEB_PASS_COMPUTE || !m_computePipeline)
        return;
    SZebOglCommand& c = Append(ZEB_OGL_CMD_DISPATCH);
    // May be null. ExecDispatch reads the bindings to learn which resources the shader writes.
    c.p[0] = m_bindings;
    c.i[0] = x;
    c.i[1] = y;
    c.i[2] = z;
    // From here on TrackingActive is true on a compute-capable context, so later passes note what
    // they use.
    m_dispatchRecorded = true;
}

void CZebOglCommandBuffer::DoSetShaderResourceBindings(CZebShaderResourceBindings* bindings)
{
    if (m_currentPass == ZEB_PASS_GRAPHICS && !m_graphicsPipeline) {
        NvError() << "You must call SetGraphicsPipelineState() before calling SetShaderResourceBindings()!";
        return;
    }
    if (m_currentPass != ZEB_PASS_GRAPHICS && !m_computePipeline) {
        NvError() << "You must call SetComputePipelineState() before calling SetShaderResourceBindings()!";
        return;
    }
    const bool compute = m_oglContext->HasCap(ZEB_OGL_CAP_COMPUTE);
    for (const SZebResourceBinding& e : bindings->Entries()) {
        // Images written by compute are marked as not bottom-up, the opposite of render targets,
        // so a later copy does not flip their rows.
        if (m_currentPass == ZEB_PASS_COMPUTE && IsWriteImage(e.kind) && e.resource)
            OglTexture(static_cast<CZebTexture*>(e.resource))->SetBottomUp(false);
        // A texture owned by another context may have writes this context has no mark for. The
        // flag makes ExecPassBarrier issue the texture barrier without looking for one.
        if (compute && e.resource && e.kind >= 1 && e.kind <= 4 && e.resource->GetContext() != GetContext()) {
            if (m_passRecords.size() <= size_t(m_passIndex))
                m_passRecords.resize(size_t(m_passIndex) + 1);
            m_passRecords[size_t(m_passIndex)].crossContext = true;
        }
    }
    m_bindings = bindings;
    HoldResource(bindings);
    if (TrackingActive())
        for (const SZebResourceBinding& e : bindings->Entries())
            TrackResource(e.resource);
    SZebOglCommand& c = Append(ZEB_OGL_CMD_BIND_RESOURCES);
    c.p[0] = m_graphicsPipeline;
    c.p[1] = m_computePipeline;
    c.p[2] = bindings;
}

void CZebOglCommandBuffer::CopyTexture(CZebTexture* source, int32_t sourceFace, int32_t sourceLevel,
                                       int32_t x, int32_t y, int32_t width, int32_t height,
                                       CZebTexture* destination, int32_t destinationFace,
                                       int32_t destinationLevel, int32_t dx, int32_t dy)
{
    if (!source || !destination || !source->IsValid() || !destination->IsValid())
        return;
    // OpenGL ES 2 can attach only level 0 to a framebuffer, and the copy fallback reads its source
    // through one.
    if (sourceLevel != 0 && !m_oglContext->HasCap(ZEB_OGL_CAP_DESKTOP_OR_ES3)) {
        NvWarning() << "Copy texture from a non-base level is not supported!";
        return;
    }
    if (TrackingActive()) {
        TrackResource(source);
        TrackResource(destination);
    }
    if (m_oglContext->HasCap(ZEB_OGL_CAP_COMPUTE) && source->GetContext() != GetContext()) {
        if (m_passRecords.size() <= size_t(m_passIndex))
            m_passRecords.resize(size_t(m_passIndex) + 1);
        m_passRecords[size_t(m_passIndex)].crossContext = true;
    }
    // Rows are copied without being turned, so the destination takes over the source's
    // orientation. This must come before the destination y is worked out below, which reads the
    // flag.
    OglTexture(destination)->SetBottomUp(source->IsBottomUp());
    HoldResource(source);
    HoldResource(destination);
    SZebOglCommand& c = Append(ZEB_OGL_CMD_COPY_TEXTURE);
    c.p[0] = source;
    c.p[1] = destination;
    const SZebSize ss = ZebMipLevelSize(source->Size(), sourceLevel);
    const SZebSize ds = ZebMipLevelSize(destination->Size(), destinationLevel);
    c.i[0] = sourceFace;
    c.i[1] = sourceLevel;
    c.i[2] = x;
    // The flip uses the height of the copied mip level, not of the base: for a level 256 high,
    // height 64 and y 16 give row 176.
    c.i[3] = source->IsBottomUp() ? ss.height - height - y : y;
    c.i[4] = width;
    c.i[5] = height;
    c.i[6] = destinationFace;
    c.i[7] = destinationLevel;
    c.i[8] = dx;
    c.i[9] = destination->IsBottomUp() ? ds.height - height - dy : dy;
}

void CZebOglCommandBuffer::DoGenerateMipmap(CZebTexture* texture)
{
    // Notes the texture in the current pass, so that the barrier at the pass start covers a shader
    // write to the level the mipmaps are built from.
    if (TrackingActive())
        TrackResource(texture);
    HoldResource(texture);
    Append(ZEB_OGL_CMD_GENERATE_MIPMAP).p[0] = texture;
}

// Returns the recording state to its start and gives up the references. The records point to what
// is released here, so it belongs after Commit, which empties them.
void CZebOglCommandBuffer::Reset()
{
    m_encoding = false;
    m_option = 0;
    m_currentPass = ZEB_PASS_NONE;
    m_target = nullptr;
    m_targetWidth = m_targetHeight = -1;
    m_graphicsPipeline = nullptr;
    m_computePipeline = nullptr;
    m_bindings = nullptr;
    m_passIndex = 0;
    m_lastGraphicsPipeline = nullptr;
    m_lastComputePipeline = nullptr;
    m_dispatchRecorded = false;
    // Cleared together with the pass index going back to 0, since barrier records address this
    // vector by that index.
    m_passRecords.clear();
    ReleaseHeldList();
    std::vector<CZebGraphicsRenderTarget*> targets;
    // Emptied before the loop, so that the member list holds no pointer to a target that is being
    // released.
    targets.swap(m_heldTargets);
    for (CZebGraphicsRenderTarget* target : targets)
        target->Release();
}

void CZebOglCommandBuffer::ReleaseRecordingStorage()
{
    // Swapping with an empty vector frees the memory, where clear would keep the capacity. The
    // next Append starts again from capacity 0.
    std::vector<SZebOglCommand>().swap(m_commands);
    std::vector<SPassRecord>().swap(m_passRecords);
    std::vector<CZebGraphicsRenderTarget*> targets;
    targets.swap(m_heldTargets);
    for (CZebGraphicsRenderTarget* target : targets)
        target->Release();
}
