// Execution of the OpenGL command buffer: Commit replays the records into GL calls through the
// context's state cache, with the command buffer's own caches for texture units, buffer binding
// points and uniform values so that repeated draws with the same bindings cost no GL call.

#include "engine/foundation/nv_log.h"
#include "engine/foundation/nv_wait_progress.h"
#include "engine/render/abstraction/zeb_buffer_upload_manager.h"
#include "engine/render/abstraction/zeb_graphics_render_target.h"
#include "engine/render/opengl/zeb_ogl_command_buffer.h"
#include "engine/render/opengl/zeb_ogl_context.h"
#include "engine/render/opengl/zeb_ogl_pipeline_state.h"
#include "engine/render/opengl/zeb_ogl_resources.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <memory>
#include <thread>

namespace {

// Barrier bits ExecPassBarrier passes to glMemoryBarrier for textures; the constant below serves
// buffers.
constexpr GLbitfield kTextureBarrier = 0x528;
constexpr GLbitfield kBufferBarrier = 0x7207;

// The engine's value is the index into the table, so the order of the entries must not change: 6
// gives GL_SRC_ALPHA. Values outside 0 to 18 give GL_ZERO.
GLenum BlendFactor(int32_t v)
{
    static const GLenum table[] = {GL_ZERO,
                                   GL_ONE,
                                   GL_SRC_COLOR,
                                   GL_ONE_MINUS_SRC_COLOR,
                                   GL_DST_COLOR,
                                   GL_ONE_MINUS_DST_COLOR,
                                   GL_SRC_ALPHA,
                                   GL_ONE_MINUS_SRC_ALPHA,
                                   GL_DST_ALPHA,
                                   GL_ONE_MINUS_DST_ALPHA,
                                   GL_CONSTANT_COLOR,
                                   GL_ONE_MINUS_CONSTANT_COLOR,
                                   GL_CONSTANT_ALPHA,
                                   GL_ONE_MINUS_CONSTANT_ALPHA,
                                   GL_SRC_ALPHA_SATURATE,
                                   GL_SRC1_COLOR,
                                   GL_ONE_MINUS_SRC1_COLOR,
                                   GL_SRC1_ALPHA,
                                   GL_ONE_MINUS_SRC1_ALPHA};
    return v >= 0 && v < int32_t(sizeof(table) / sizeof(table[0])) ? table[v] : GL_ZERO;
}

// Value 0 and unknown values mean addition.
GLenum BlendOp(int32_t v)
{
    switch (v) {
    case 1:
        return GL_FUNC_SUBTRACT;
    case 2:
        return GL_FUNC_REVERSE_SUBTRACT;
    case 3:
        return GL_MIN;
    case 4:
        return GL_MAX;
    default:
        return GL_FUNC_ADD;
    }
}

// The table ends at 6; 7 and values out of range give GL_ALWAYS.
GLenum CompareFunc(int32_t v)
{
    static const GLenum table[] = {GL_NEVER,   GL_LESS,     GL_EQUAL, GL_LEQUAL,
                                   GL_GREATER, GL_NOTEQUAL, GL_GEQUAL};
    return v >= 0 && v < 7 ? table[v] : GL_ALWAYS;
}

// Value 1 and unknown values keep the stencil as it is.
GLenum StencilOp(int32_t v)
{
    switch (v) {
    case 0:
        return GL_ZERO;
    case 2:
        return GL_REPLACE;
    case 3:
        return GL_INCR;
    case 4:
        return GL_DECR;
    case 5:
        return GL_INVERT;
    case 6:
        return GL_INCR_WRAP;
    case 7:
        return GL_DECR_WRAP;
    default:
        return GL_KEEP;
    }
}

// How one vertex attribute is handed to GL. With integer set, the shader reads whole numbers and
// the attribute needs glVertexAttribIPointer; normalized maps unsigned bytes to 0 to 1.
struct SAttribFormat
{
    GLenum type;
    GLint components;
    bool normalized;
    bool integer;
};

// Formats come in groups of four, one group per type, with one to four components inside a group.
// Format 6 has 6 % 4 + 1 = 3 components and lies below 8, so it is three normalized unsigned
// bytes; format 17 is two signed integers.
SAttribFormat AttribFormat(int32_t format)
{
    // Unknown formats are read as a single float.
    if (format < 0 || format > 19)
        return {GL_FLOAT, 1, false, false};
    const GLint n = format % 4 + 1;
    if (format < 4)
        return {GL_FLOAT, n, false, false};
    if (format < 8)
        return {GL_UNSIGNED_BYTE, n, true, false};
    if (format < 12)
        return {GL_UNSIGNED_SHORT, n, false, true};
    if (format < 16)
        return {GL_UNSIGNED_INT, n, false, true};
    return {GL_INT, n, false, true};
}

// Goes back through CZebTexture*, the type under which the recorder stored the pointer, before the
// downcast.
CZebOglTexture* OglTexture(void* p)
{
    return static_cast<CZebOglTexture*>(static_cast<CZebTexture*>(p));
}

// GL numbers the six cube faces in a row from positive X, so face 2 is positive Y. For other
// textures the face is ignored.
GLenum FaceTarget(CZebOglTexture* t, int32_t face)
{
    return t->IsCubeMap() ? GLenum(GL_TEXTURE_CUBE_MAP_POSITIVE_X + face) : t->Target();
}

// Detaches every point of the context's framebuffer but colour 0, so that what an earlier pass left
// there (a depth buffer of another size) cannot make the framebuffer incomplete: without
// ARB_framebuffer_object every attachment must have the same size.
void DetachAllButColor0(CZebOglContext* ctx)
{
    // Four is also the most colour points ExecBeginPass fills.
    const int32_t limit = std::min(ctx->TrackedColorAttachments(), 4);
    for (int32_t j = 1; j < limit; ++j)
        ctx->FramebufferTexture2D(GLenum(GL_COLOR_ATTACHMENT0 + j), GL_TEXTURE_2D, 0, 0, 1);
    ctx->FramebufferRenderbuffer(GL_DEPTH_ATTACHMENT, 0);
    ctx->FramebufferRenderbuffer(GL_STENCIL_ATTACHMENT, 0);
}

} // namespace

// Gives a texture without mipmaps a minifying filter that does not ask for them, since GL treats
// it as incomplete otherwise. The call acts on the bound texture, so the caller must bind it to
// the active unit first. Returns true only when the filter was changed.
bool CZebOglTexture::MakeBaseLevelComplete()
{
    CZebOglContext* context = OglContext();
    if (!context)
        return false;
    // The test is made again under the lock, as the filter may have changed since
    // HasBaseLevelMinFilter looked.
    std::lock_guard<std::mutex> lock(m_paramsLock);
    if (m_params[0] == GL_NEAREST || m_params[0] == GL_LINEAR)
        return false;
    context->GL()->TexParameteri(m_target, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    m_params[0] = GL_NEAREST;
    return true;
}

// The same test without any GL call, so ExecBeginPass can skip the bind when nothing has to
// change.
bool CZebOglTexture::HasBaseLevelMinFilter()
{
    std::lock_guard<std::mutex> lock(m_paramsLock);
    return m_params[0] == GL_NEAREST || m_params[0] == GL_LINEAR;
}

namespace {
// Milliseconds Commit sleeps after replaying a recording that was not empty; 0 means no sleep.
// Atomic, so one thread can set it while another commits.
std::atomic<int32_t> g_passDelayMs{0};
} // namespace

void CZebOglContext::SetPassDelayForTesting(int32_t milliseconds)
{
    // Negative values become 0, which turns the delay off.
    g_passDelayMs.store(std::max(0, milliseconds), std::memory_order_release);
}

// Replays the recording in order and then empties it. Uploads run first, the caches are marked
// unknown, and each record goes through Execute. The pass records and held references stay until
// Reset.
void CZebOglCommandBuffer::Commit()
{
    CZebOglContext* context = m_oglContext;
    // Uploads first: the recorded commands read what the effects wrote into their buffers.
    if (CZebBufferUploadManager* manager = context->UploadManager())
        for (const SZebUploadRecord& r : manager->PendingUploads())
            HoldResource(r.buffer);
    // The loop above has already taken references on the buffers with pending uploads, so they
    // stay alive while the recording is replayed.
    context->DoCommitBufferUploads();
    // Other GL code may have changed the bindings since the last Commit, so nothing remembered
    // from it may be relied on. The first bind of each unit and slot therefore reaches GL.
    std::fill(std::begin(m_unitValid), std::end(m_unitValid), false);
    for (SBufferBinding& b : m_bufferBindings)
        b.valid = false;
    m_executing = 1;
    if (context->IsGLContextCurrent()) {
        // A software driver builds a shader's code inside the first draw that uses it.
        const CNvRenderWorkScope working;
        // Lives for the whole replay: an index buffer stays in force until the next index bind,
        // also across passes.
        SIndexState index;
        for (const SZebOglCommand& c : m_commands)
            Execute(c, index);
        if (!m_commands.empty()) {
            if (const int32_t delay = g_passDelayMs.load(std::memory_order_acquire); delay > 0)
                std::this_thread::sleep_for(std::chrono::milliseconds(delay));
            // Reached only after records were really replayed, not for an empty recording or a
            // context that is not current.
            context->NoteCompletedPasses();
        }
    } else {
        NvError() << "OpengGL context is not ready when commiting commands!";
    }
    // Done on both paths: records that could not be replayed are dropped and do not turn up in the
    // next Commit.
    m_commands.clear();
    m_executing = 0;
}

// Carries out one record. Each case reads the slots as the recording method filled them, so a
// change to the layout must be made on both sides.
void CZebOglCommandBuffer::Execute(const SZebOglCommand& c, SIndexState& index)
{
    CZebOglContext* ctx = m_oglContext;
    CNvOpenGLFunctions* gl = ctx->GL();
    switch (c.kind) {
    case ZEB_OGL_CMD_BEGIN_PASS:
        ExecBeginPass(static_cast<CZebGraphicsRenderTarget*>(c.p[0]));
        break;
    case ZEB_OGL_CMD_BIND_GRAPHICS_PIPELINE:
        ExecBindGraphicsPipeline(static_cast<CZebOglGraphicsPipelineState*>(c.p[0]));
        break;
    case ZEB_OGL_CMD_BIND_RESOURCES:
        ExecBindResources(static_cast<CZebOglGraphicsPipelineState*>(c.p[0]),
                          static_cast<CZebOglComputePipelineState*>(c.p[1]),
                          static_cast<CZebShaderResourceBindings*>(c.p[2]));
        break;
    case ZEB_OGL_CMD_BIND_VERTEX_BUFFERS:
        ExecBindVertexBuffers(c);
        break;
    case ZEB_OGL_CMD_BIND_INDEX_BUFFER:
        ExecBindIndexBuffer(c, index);
        break;
    case ZEB_OGL_CMD_VIEWPORT:
        // The flipped float rectangle is cut to integers here, toward zero: 610.5 becomes 610.
        ctx->SetViewport(int32_t(c.f[0]), int32_t(c.f[1]), int32_t(c.f[2]), int32_t(c.f[3]));
        ctx->SetDepthRange(c.f[4], c.f[5]);
        break;
    case ZEB_OGL_CMD_SCISSOR:
        // Sets only the box. Whether it has an effect is decided by the scissor test, which the
        // pipeline bind turns on or off.
        gl->Scissor(c.i[0], c.i[1], c.i[2], c.i[3]);
        break;
    case ZEB_OGL_CMD_CLEAR: {
        const GLbitfield mask = GLbitfield(c.i[0]);
        // glClear is cut by the scissor box and obeys the write masks, so both must be opened
        // first or parts of the target would keep old values. The pipeline bind that follows in
        // the pass sets them again.
        ctx->SetScissorTestEnabled(false);
        if (mask & GL_COLOR_BUFFER_BIT) {
            ctx->SetColorMask(true, true, true, true);
            ctx->SetClearColor(c.f[0], c.f[1], c.f[2], c.f[3]);
        }
        if (mask & GL_DEPTH_BUFFER_BIT) {
            ctx->SetDepthMask(true);
            ctx->SetClearDepth(c.f[4]);
        }
        if (mask & GL_STENCIL_BUFFER_BIT) {
            // GL keeps one stencil write mask per face, and both are opened.
            ctx->SetStencilMask(false, 0xFFFFFFFFu);
            ctx->SetStencilMask(true, 0xFFFFFFFFu);
            ctx->SetClearStencil(c.i[1]);
        }
        gl->Clear(mask);
        break;
    }
    case ZEB_OGL_CMD_BLEND_CONSTANTS:
        ctx->SetBlendColor(c.f[0], c.f[1], c.f[2], c.f[3]);
        break;
    case ZEB_OGL_CMD_STENCIL_REFERENCE: {
        const SZebGraphicsPipelineDesc& d = static_cast<CZebOglGraphicsPipelineState*>(c.p[0])->Desc();
        // Replaces the reference the pipeline bind set and repeats the pipeline's compare function
        // and read mask, because GL takes the three in one call.
        ctx->SetStencilFunc(true, CompareFunc(d.stencilFront.compare), c.i[0], d.stencilReadMask);
        ctx->SetStencilFunc(false, CompareFunc(d.stencilBack.compare), c.i[0], d.stencilReadMask);
        break;
    }
    case ZEB_OGL_CMD_DRAW: {
        auto* p = static_cast<CZebOglGraphicsPipelineState*>(c.p[0]);
        if (!p) {
            NvWarning() << "No graphics pipeline active for draw!";
            break;
        }
        // A single instance takes the plain call. Without instancing support the geometry is drawn
        // once, whatever the count.
        if (c.i[2] != 1 && ctx->HasCap(ZEB_OGL_CAP_INSTANCING) && gl->DrawArraysInstanced)
            gl->DrawArraysInstanced(p->PrimitiveMode(), c.i[1], c.i[0], c.i[2]);
        else
            gl->DrawArrays(p->PrimitiveMode(), c.i[1], c.i[0]);
        break;
    }
    case ZEB_OGL_CMD_DRAW_INDEXED: {
        auto* p = static_cast<CZebOglGraphicsPipelineState*>(c.p[0]);
        // No index bind has been replayed yet, or the last one failed and reset the state.
        if (!index.type) {
            NvWarning() << "No attached index buffer!";
            break;
        }
        if (!p) {
            NvWarning() << "No graphics pipeline active for drawIndexed!";
            break;
        }
        // With a bound index buffer GL reads this pointer as a byte offset into it. First index
        // 300 with 2-byte indices and a bind offset of 64 gives 300 * 2 + 64 = 664.
        const void* offset = reinterpret_cast<const void*>(uintptr_t(c.i[1]) * uintptr_t(index.size) +
                                                           uintptr_t(index.offset));
        const GLenum mode = p->PrimitiveMode();
        const int32_t baseVertex = c.i[4];
        if (c.i[2] != 1 && ctx->HasCap(ZEB_OGL_CAP_INSTANCING) && gl->DrawElementsInstanced) {
            if (baseVertex && gl->DrawElementsInstancedBaseVertex)
                gl->DrawElementsInstancedBaseVertex(mode, c.i[0], index.type, offset, c.i[2], baseVertex);
            else
                gl->DrawElementsInstanced(mode, c.i[0], index.type, offset, c.i[2]);
        } else if (baseVertex && gl->DrawElementsBaseVertex) {
            gl->DrawElementsBaseVertex(mode, c.i[0], index.type, offset, baseVertex);
        } else {
            gl->DrawElements(mode, c.i[0], index.type, offset);
        }
        break;
    }
    case ZEB_OGL_CMD_RESOLVE:
        ExecResolve(c);
        break;
    case ZEB_OGL_CMD_END_PASS:
        ExecEndPass(static_cast<CZebGraphicsRenderTarget*>(c.p[1]));
        break;
    case ZEB_OGL_CMD_BIND_COMPUTE_PIPELINE: {
        auto* p = static_cast<CZebOglComputePipelineState*>(c.p[0]);
        // A compute pipeline has no other state to set than its program.
        if (p && p->Program())
            ctx->UseProgram(p->Program()->program);
        break;
    }
    case ZEB_OGL_CMD_DISPATCH:
        ExecDispatch(c);
        break;
    case ZEB_OGL_CMD_COPY_TEXTURE:
        ExecCopyTexture(c);
        break;
    case ZEB_OGL_CMD_GENERATE_MIPMAP: {
        CZebOglTexture* t = OglTexture(c.p[0]);
        // glGenerateMipmap works on the texture bound to the active unit. BindTextureToUnit makes
        // unit 0 active even when its cache lets it skip the bind.
        BindTextureToUnit(t, 0);
        if (gl->GenerateMipmap)
            gl->GenerateMipmap(t->Target());
        break;
    }
    case ZEB_OGL_CMD_PASS_BARRIER:
        ExecPassBarrier(c.i[0]);
        break;
    default:
        break;
    }
}

// Points the context's framebuffer at the target of the pass. Each colour, depth and stencil point
// is set or emptied, so nothing from the pass before can stay attached.
void CZebOglCommandBuffer::ExecBeginPass(CZebGraphicsRenderTarget* target)
{
    CZebOglContext* ctx = m_oglContext;
    // A pass starts from the vertex array object it draws with, bound for real: GL code outside the
    // engine (Qt's, a host's) may have bound another one behind the cache, and an indexed draw
    // through an object without the index buffer reads its indices from nowhere.
    ctx->BindVertexArray(ctx->IsCoreProfile() ? ctx->DefaultVertexArray() : 0, true);
    const int32_t n = std::min<int32_t>(int32_t(target->colorAttachments.size()), 4);
    // Core OpenGL ES 2 has no glDrawBuffers; it draws to colour 0 alone.
    if (!ctx->IsES2()) {
        GLenum buffers[4];
        for (int32_t j = 0; j < n; ++j)
            buffers[j] = GLenum(GL_COLOR_ATTACHMENT0 + j);
        ctx->SetDrawBuffers(n, buffers);
    }
    const bool implicit = (target->option & ZEB_RENDER_TARGET_IMPLICIT_MULTISAMPLE) != 0;
    for (int32_t j = 0; j < n; ++j) {
        const SZebColorAttachment& a = target->colorAttachments[size_t(j)];
        const GLenum point = GLenum(GL_COLOR_ATTACHMENT0 + j);
        if (a.texture) {
            CZebOglTexture* t = OglTexture(a.texture);
            // Textures with mipmaps are left alone. The others are fixed once, and after that the
            // filter check passes without a bind.
            if (!t->IsMipmapped() && !t->HasBaseLevelMinFilter()) {
                // Checked before binding: the common case (filter already set) costs no GL call.
                BindTextureToUnit(t, 0);
                t->MakeBaseLevelComplete();
            }
            // Only targets with implicit multisampling pass on the sample count of the attachment;
            // for the rest it is 1.
            ctx->FramebufferTexture2D(point, FaceTarget(t, a.face), t->Name(), a.level,
                                      implicit ? a.samples : 1);
        } else if (a.renderBuffer) {
            ctx->FramebufferRenderbuffer(point, static_cast<CZebOglRenderBuffer*>(a.renderBuffer)->Name(0));
        } else {
            // An attachment with neither texture nor render buffer empties its point.
            ctx->FramebufferTexture2D(point, GL_TEXTURE_2D, 0, 0, 1);
        }
    }
    // Empties the points a pass with more attachments may have filled: with n = 1 and a limit of
    // 4, points 1, 2 and 3.
    const int32_t limit = std::min(ctx->TrackedColorAttachments(), 4);
    for (int32_t j = n; j < limit; ++j)
        ctx->FramebufferTexture2D(GLenum(GL_COLOR_ATTACHMENT0 + j), GL_TEXTURE_2D, 0, 0, 1);
    if (auto* ds = static_cast<CZebOglRenderBuffer*>(target->depthStencil)) {
        // A packed buffer holds depth and stencil in one GL object, so the same name goes to both
        // points.
        if (ds->IsPacked()) {
            ctx->FramebufferRenderbuffer(GL_DEPTH_ATTACHMENT, ds->Name(0));
            ctx->FramebufferRenderbuffer(GL_STENCIL_ATTACHMENT, ds->Name(0));
        } else {
            ctx->FramebufferRenderbuffer(GL_DEPTH_ATTACHMENT, ds->HasDepth() ? ds->Name(0) : 0);
            // Unpacked buffers keep their stencil in the second name, with or without depth.
            ctx->FramebufferRenderbuffer(GL_STENCIL_ATTACHMENT, ds->Name(1));
        }
    } else {
        ctx->FramebufferRenderbuffer(GL_DEPTH_ATTACHMENT, 0);
        ctx->FramebufferRenderbuffer(GL_STENCIL_ATTACHMENT, 0);
    }
}

// Sets the fixed state of the pipeline and makes its program current. State that has no effect
// while its test is off is not touched, so it may still hold values from an earlier pipeline.
void CZebOglCommandBuffer::ExecBindGraphicsPipeline(CZebOglGraphicsPipelineState* p)
{
    CZebOglContext* ctx = m_oglContext;
    const SZebGraphicsPipelineDesc& d = p->Desc();
    ctx->SetScissorTestEnabled(d.scissorTest);
    // Mode 0 culls nothing, 1 culls front faces, and other values cull back faces.
    if (d.cullMode == 0) {
        ctx->SetCullEnabled(false);
    } else {
        ctx->SetCullEnabled(true);
        ctx->SetCullFace(d.cullMode == 1 ? GL_FRONT : GL_BACK);
    }
    ctx->SetFrontFace(d.frontFace ? GL_CW : GL_CCW);
    // Without a colour format, a write mask or a blend state, the colour mask and blending stay as
    // they were. Entry 0 sets them for the whole framebuffer.
    if (!d.renderTargetFormat.colorFormats.empty() && !d.colorWriteMasks.empty() && !d.blendStates.empty()) {
        const int32_t mask = d.colorWriteMasks[0];
        // Bits 1, 2, 4 and 8 allow writing red, green, blue and alpha: a mask of 7 writes colour
        // and keeps the alpha.
        ctx->SetColorMask(mask & 1, mask & 2, mask & 4, mask & 8);
        const SZebBlendState& b = d.blendStates[0];
        if (b.enabled) {
            ctx->SetBlendEnabled(true);
            ctx->SetBlendEquation(BlendOp(b.colorOp), BlendOp(b.alphaOp));
            ctx->SetBlendFunc(BlendFactor(b.srcColor), BlendFactor(b.dstColor), BlendFactor(b.srcAlpha),
                              BlendFactor(b.dstAlpha));
        } else {
            ctx->SetBlendEnabled(false);
        }
    }
    // With the test off GL does not write depth either, so the depth mask, the compare function
    // and the offset need no update.
    if (d.depthTest) {
        ctx->SetDepthTestEnabled(true);
        ctx->SetDepthMask(d.depthWrite);
        ctx->SetDepthFunc(CompareFunc(d.depthCompare));
        // A slope within 0.00001 of zero counts as none, which avoids an exact comparison of
        // floats. Units 2 with slope 0 still turn the offset on.
        if (d.depthBiasUnits == 0 && std::abs(d.depthBiasSlope) <= 0.00001f) {
            ctx->SetPolygonOffsetFillEnabled(false);
        } else {
            ctx->SetPolygonOffsetFillEnabled(true);
            ctx->SetPolygonOffset(d.depthBiasSlope, float(d.depthBiasUnits));
        }
    } else {
        ctx->SetDepthTestEnabled(false);
    }
    if (d.stencilTest) {
        ctx->SetStencilTestEnabled(true);
        ctx->SetStencilMask(false, d.stencilWriteMask);
        ctx->SetStencilMask(true, d.stencilWriteMask);
        // Each face gets its own record: front faces the front record, back faces the back one.
        ctx->SetStencilFunc(true, CompareFunc(d.stencilFront.compare), d.stencilReference, d.stencilReadMask);
        ctx->SetStencilOp(true, StencilOp(d.stencilFront.failOp), StencilOp(d.stencilFront.depthFailOp),
                          StencilOp(d.stencilFront.passOp));
        ctx->SetStencilFunc(false, CompareFunc(d.stencilBack.compare), d.stencilReference, d.stencilReadMask);
        ctx->SetStencilOp(false, StencilOp(d.stencilBack.failOp), StencilOp(d.stencilBack.depthFailOp),
                          StencilOp(d.stencilBack.passOp));
    } else {
        ctx->SetStencilTestEnabled(false);
    }
    // Program 0 leaves no program in use when the pipeline has none.
    ctx->UseProgram(p->Program() ? p->Program()->program : 0);
}

// Makes the unit active and binds the texture there, skipping the bind when the cache shows it is
// already in place. Callers rely on the unit being active afterwards, as they go on with GL calls
// that act on the bound texture.
void CZebOglCommandBuffer::BindTextureToUnit(CZebOglTexture* texture, int32_t unit)
{
    CZebOglContext* ctx = m_oglContext;
    if (unit < 0 || unit >= ctx->TrackedTextureUnits()) {
        ctx->SetActiveTexture(unit); // logs the unit-limit error
        return;
    }
    ctx->SetActiveTexture(unit);
    // Other targets, such as cube maps, have their own binding point on the same unit. They are
    // bound each time and leave the cached 2D name correct.
    if (texture->Target() != GL_TEXTURE_2D) {
        ctx->GL()->BindTexture(texture->Target(), texture->Name());
        return;
    }
    // After Commit has cleared the flag, the first bind goes to GL even if the old name in the
    // cache matches.
    if (unit < 8 && (!m_unitValid[unit] || m_unitCache[unit] != texture->Name())) {
        ctx->GL()->BindTexture(GL_TEXTURE_2D, texture->Name());
        m_unitCache[unit] = texture->Name();
        m_unitValid[unit] = true;
    }
}

// Makes sure that the current one of a double-buffered buffer's two GL objects holds the host
// data. Both objects are created on first use; then the whole host copy is sent and the copy is
// marked, so further draws return early.
bool CZebOglCommandBuffer::UploadCurrentCopy(CZebOglBuffer* buffer)
{
    CZebOglContext* ctx = m_oglContext;
    CNvOpenGLFunctions* gl = ctx->GL();
    if (!buffer || !buffer->IsValid())
        return false;
    const int32_t current = buffer->CurrentCopy();
    if (buffer->Uploaded(current))
        return true;
    GLuint* names = buffer->MutableNames();
    const GLenum target = buffer->Target();
    // Both copies get their storage together and without data, so later uploads only fill memory
    // that exists.
    if (!names[0]) {
        gl->GenBuffers(2, names);
        // Clears older errors, so that the check after glBufferData reports a failure of these
        // calls and not of earlier ones.
        ctx->FlushGLErrors();
        const GLenum hint =
            buffer->UpdateMode() == ZEB_BUFFER_UPDATE_DYNAMIC ? GL_DYNAMIC_DRAW : GL_STATIC_DRAW;
        for (int k = 0; k < 2; ++k) {
            ctx->BindBuffer(target, names[k]);
            gl->BufferData(target, buffer->ByteSize(), nullptr, hint);
        }
        const GLenum error = gl->GetError();
        if (error != GL_NO_ERROR) {
            NvErrorF("glBufferData() failed for buffer object with target=0x%x and size=%d! errno=0x%x",
                     target, buffer->ByteSize(), error);
            // Names set back to 0 make the next call try again. The context must forget its
            // bindings, since GL unbinds a deleted buffer and may hand out the same name later.
            gl->DeleteBuffers(2, names);
            names[0] = names[1] = 0;
            ctx->ForgetBufferBindings();
            return false;
        }
    }
    // A shader wrote to this buffer, and that write must be finished before new data goes over it,
    // or the two could land in the wrong order.
    if (ctx->HasCap(ZEB_OGL_CAP_COMPUTE) && ctx->IsIncoherentWrite(buffer)) {
        gl->MemoryBarrier(kBufferBarrier);
        ctx->ClearIncoherentWrite(buffer);
    }
    ctx->BindBuffer(target, names[current]);
    gl->BufferSubData(target, 0, buffer->ByteSize(), buffer->HostCopy());
    buffer->SetUploaded(current);
    return true;
}

void CZebOglCommandBuffer::BindBufferRangeCached(GLenum target, int32_t slot, GLuint name, int32_t offset,
                                                 int32_t size)
{
    // The slot covers both kinds of buffer, and its low four bits are the GL index: storage
    // binding 3 uses slot 19, and 19 & 15 = 3.
    SBufferBinding& b = m_bufferBindings[slot];
    if (b.valid && b.name == name && b.offset == offset && b.size == size)
        return;
    m_oglContext->GL()->BindBufferRange(target, GLuint(slot & 15), name, offset, size);
    // The indexed bind also sets the generic binding point: keep the context's cache truthful (a
    // cache that already names this buffer is right and costs no call).
    m_oglContext->BindBuffer(target, name);
    b = {name, offset, size, true};
}

// Feeds one uniform buffer entry to the program. If the program has a block at this binding, a
// real GL buffer is created, updated and bound; otherwise the values are sent one by one through
// EmulateUniforms.
void CZebOglCommandBuffer::ExecUniformBuffer(SZebOglProgram* program, CZebOglBuffer* buffer, int32_t binding,
                                             int32_t offset, int32_t size)
{
    CZebOglContext* ctx = m_oglContext;
    CNvOpenGLFunctions* gl = ctx->GL();
    if (!program->HasUniformBlockBinding(binding)) {
        EmulateUniforms(program, buffer, binding, offset);
        return;
    }
    GLuint* names = buffer->MutableNames();
    // Storage is made on first use and filled with the whole host copy in the same call.
    if (!names[0]) {
        gl->GenBuffers(1, names);
        ctx->FlushGLErrors();
        ctx->BindBuffer(GL_UNIFORM_BUFFER, names[0]);
        gl->BufferData(GL_UNIFORM_BUFFER, buffer->ByteSize(), buffer->HostCopy(),
                       buffer->UpdateMode() == ZEB_BUFFER_UPDATE_DYNAMIC ? GL_DYNAMIC_DRAW : GL_STATIC_DRAW);
        const GLenum error = gl->GetError();
        if (error != GL_NO_ERROR) {
            NvErrorF("glBufferData() failed for uniform buffer object with size=%d! errno=0x%x",
                     buffer->ByteSize(), error);
            // With the name back at 0, the next use tries to create the buffer again.
            gl->DeleteBuffers(1, names);
            names[0] = 0;
            ctx->ForgetBufferBindings();
            return;
        }
        buffer->ClearDirtyRange(); // the whole host copy went in with the storage
    }
    // Only the changed bytes are sent, and clearing the range keeps the next bind of the same
    // buffer free of uploads.
    if (buffer->DirtySize() > 0) {
        ctx->BindBuffer(GL_UNIFORM_BUFFER, names[0]);
        gl->BufferSubData(GL_UNIFORM_BUFFER, buffer->DirtyOffset(), buffer->DirtySize(),
                          buffer->HostCopy() + buffer->DirtyOffset());
        buffer->ClearDirtyRange();
    }
    if (binding >= 0 && binding < 16 && ctx->HasCap(ZEB_OGL_CAP_UNIFORM_BUFFER) && gl->BindBufferRange) {
        // A size of 0 stands for the rest of the buffer: 1024 bytes with offset 256 bind 768.
        const int32_t bytes = size ? size : buffer->ByteSize() - offset;
        BindBufferRangeCached(GL_UNIFORM_BUFFER, binding, names[0], offset, bytes);
    }
}

// Reads the values of the program's uniforms for this binding from the host copy, laid out as
// std140, and sends them with glUniform calls. Single values are compared with a cache first;
// matrices and arrays are sent each time. The program must already be current, which
// ExecBindResources sees to.
void CZebOglCommandBuffer::EmulateUniforms(SZebOglProgram* program, CZebOglBuffer* buffer, int32_t binding,
                                           int32_t offset)
{
    CZebOglContext* ctx = m_oglContext;
    CNvOpenGLFunctions* gl = ctx->GL();
    const uint8_t* host = buffer->HostCopy();
    const int64_t limit = buffer->ByteSize();
    for (const SZebOglEmulatedUniform& u : program->emulatedUniforms) {
        if (u.binding != binding)
            continue;
        // 64-bit sums, so that large offsets cannot wrap and slip past the range check.
        const int64_t start = int64_t(offset) + u.offset;
        const int32_t type = u.type;
        // Types 1 to 4 are floats with that many components. Types 14 to 17 and 22 to 25 are sent
        // as integers with one to four components, 18 to 21 as unsigned integers, and 5, 8 and 11
        // are square matrices of 2, 3 and 4 columns.
        const bool isFloat = type >= 1 && type <= 4;
        const bool isInt = (type >= 14 && type <= 17) || (type >= 22 && type <= 25);
        const bool isUint = type >= 18 && type <= 21;
        const bool isMatrix = type == 5 || type == 8 || type == 11;
        if (!isFloat && !isInt && !isUint && !isMatrix) {
            NvWarningF("Uniform with buffer binding=%d, buffer offset=%d has unsupported type %d", binding,
                       u.offset, type);
            continue;
        }
        // The glUniform calls for unsigned integers exist only from version 3 on.
        if (isUint && ctx->GLMajor() < 3)
            continue;
        // A count of 0 means a single value, which is still one element to send.
        const int32_t elements = std::max(u.arrayCount, 1);
        const int32_t columns = type == 5 ? 2 : type == 8 ? 3 : type == 11 ? 4 : 1;
        // std140: every array element and matrix column starts on 16 bytes.
        const int64_t needed = u.arrayCount > 0 || isMatrix ? int64_t(elements) * columns * 16
                               : isFloat                    ? (type - 0) * 4
                               : isInt                      ? ((type >= 22 ? type - 22 : type - 14) + 1) * 4
                                                            : (type - 17) * 4;
        // A mat3 array of 2 needs 2 * 3 * 16 = 96 bytes; at start 64 in a buffer of 128 bytes it
        // ends at 160 and is skipped. A single vec3 needs only 12 bytes.
        if (start < 0 || start + needed > limit)
            continue; // a layout that does not fit the bound buffer is never read past its end
        const uint8_t* data = host + start;
        if (isMatrix) {
            // A column of four floats fills its 16 bytes, so the host data is already packed and
            // goes to GL as it is.
            if (type == 11) {
                gl->UniformMatrix4fv(u.location, elements, GL_FALSE, reinterpret_cast<const GLfloat*>(data));
                continue;
            }
            // Room for 288 floats, or 32 matrices of 3 by 3. An array of 40 needs 360 and takes
            // the heap.
            float packed[2 * 9 * 16];
            std::unique_ptr<float[]> heap;
            float* out = packed;
            const int32_t values = elements * columns * columns;
            if (values > int32_t(sizeof(packed) / sizeof(float))) {
                heap.reset(new float[size_t(values)]);
                out = heap.get();
            }
            // Drops the padding behind each column, since GL expects the columns back to back. In
            // a mat3 array, element 1 column 2 is column 5 overall: it is read from byte 80 and
            // written to float 15.
            for (int32_t e = 0; e < elements; ++e)
                for (int32_t col = 0; col < columns; ++col)
                    std::memcpy(out + (e * columns + col) * columns, data + (e * columns + col) * 16,
                                size_t(columns) * 4);
            if (type == 5)
                gl->UniformMatrix2fv(u.location, elements, GL_FALSE, out);
            else
                gl->UniformMatrix3fv(u.location, elements, GL_FALSE, out);
            continue;
        }
        // Gives the component count from the type number: float type 3, integer types 16 and 24
        // and unsigned type 20 all have three.
        const int32_t components = isFloat ? type
                                   : isInt ? (type >= 22 ? type - 22 : type - 14) + 1
                                           : type - 17;
        if (u.arrayCount > 0) {
            uint32_t stack[1024];
            std::unique_ptr<uint32_t[]> heap;
            // Four-component elements have no padding and are sent straight from the host copy.
            // The cast only lets one pointer serve both cases; nothing is written through it while
            // it points there.
            uint32_t* out = reinterpret_cast<uint32_t*>(const_cast<uint8_t*>(data));
            if (components < 4) {
                const int32_t values = u.arrayCount * components;
                out = stack;
                // An array of 400 three-component values needs 1200 words, more than the stack
                // buffer holds.
                if (values > 1024) {
                    heap.reset(new uint32_t[size_t(values)]);
                    out = heap.get();
                }
                // Takes the leading components of each 16-byte element and leaves out the padding.
                for (int32_t e = 0; e < u.arrayCount; ++e)
                    std::memcpy(out + e * components, data + e * 16, size_t(components) * 4);
            }
            const GLsizei n = u.arrayCount;
            if (isFloat) {
                auto* f = reinterpret_cast<const GLfloat*>(out);
                (components == 1   ? gl->Uniform1fv
                 : components == 2 ? gl->Uniform2fv
                 : components == 3 ? gl->Uniform3fv
                                   : gl->Uniform4fv)(u.location, n, f);
            } else if (isInt) {
                auto* v = reinterpret_cast<const GLint*>(out);
                (components == 1   ? gl->Uniform1iv
                 : components == 2 ? gl->Uniform2iv
                 : components == 3 ? gl->Uniform3iv
                                   : gl->Uniform4iv)(u.location, n, v);
            } else {
                auto* v = reinterpret_cast<const GLuint*>(out);
                (components == 1   ? gl->Uniform1uiv
                 : components == 2 ? gl->Uniform2uiv
                 : components == 3 ? gl->Uniform3uiv
                                   : gl->Uniform4uiv)(u.location, n, v);
            }
            continue;
        }
        // Unused components stay 0, so the cache entry written below has no undefined parts.
        uint32_t values[4] = {0, 0, 0, 0};
        std::memcpy(values, data, size_t(components) * 4);
        // The cache sits in the program because GL keeps uniform values per program. It therefore
        // stays correct when other programs are used in between, and Commit does not clear it.
        SZebOglUniformValue& cached = program->uniformCache[u.location];
        // A different component count forces a send, whatever the values are.
        bool same = cached.components == components;
        for (int32_t k = 0; same && k < components; ++k) {
            if (isFloat) {
                float a, b;
                // The words are copied into floats because reading them through a float pointer
                // would break the aliasing rules.
                std::memcpy(&a, &values[k], 4);
                std::memcpy(&b, &cached.values[k], 4);
                same = a == b; // NaN never equals itself: such values are sent every time
            } else {
                same = values[k] == cached.values[k];
            }
        }
        if (same)
            continue;
        if (isFloat) {
            auto* f = reinterpret_cast<const GLfloat*>(values);
            if (components == 1)
                gl->Uniform1f(u.location, f[0]);
            else
                (components == 2   ? gl->Uniform2fv
                 : components == 3 ? gl->Uniform3fv
                                   : gl->Uniform4fv)(u.location, 1, f);
        } else if (isInt) {
            auto* v = reinterpret_cast<const GLint*>(values);
            if (components == 1)
                gl->Uniform1i(u.location, v[0]);
            else
                (components == 2   ? gl->Uniform2iv
                 : components == 3 ? gl->Uniform3iv
                                   : gl->Uniform4iv)(u.location, 1, v);
        } else {
            if (components == 1)
                gl->Uniform1ui(u.location, values[0]);
            else
                (components == 2   ? gl->Uniform2uiv
                 : components == 3 ? gl->Uniform3uiv
                                   : gl->Uniform4uiv)(u.location, 1, values);
        }
        // Stored only after the value was sent, so the cache matches what the program holds.
        cached.components = components;
        std::memcpy(cached.values, values, sizeof(values));
    }
}

// Binds the entries of one bindings object for the given program, each by its kind: uniform
// buffers, sampled textures, images and storage buffers. The last two need a compute pipeline and
// a context that can run it.
void CZebOglCommandBuffer::ExecBindResources(CZebOglGraphicsPipelineState* graphics,
                                             CZebOglComputePipelineState* compute,
                                             CZebShaderResourceBindings* bindings)
{
    CZebOglContext* ctx = m_oglContext;
    CNvOpenGLFunctions* gl = ctx->GL();
    // The recorder sets one of the two pipelines. Without a linked program nothing is bound.
    SZebOglProgram* program = graphics ? graphics->Program() : compute ? compute->Program() : nullptr;
    if (!program || !program->program || !bindings)
        return;
    // Uniforms are program state: the program must be current before glUniform* calls.
    ctx->UseProgram(program->program);
    const bool computeCapable = ctx->HasCap(ZEB_OGL_CAP_COMPUTE);
    // Texture units are handed out in entry order, not by binding number: textures at bindings 4
    // and 7 get units 0 and 1.
    int32_t unit = 0;
    bool textureBound = false;
    bool imageBound = false;
    for (const SZebResourceBinding& e : bindings->Entries()) {
        switch (e.kind) {
        case 0: {
            auto* buffer = static_cast<CZebOglBuffer*>(static_cast<CZebBuffer*>(e.resource));
            if (buffer && buffer->IsValid())
                ExecUniformBuffer(program, buffer, e.binding, e.u.range.offset, e.u.range.size);
            break;
        }
        case 1: {
            const SZebOglSamplerUniform* sampler = nullptr;
            for (const SZebOglSamplerUniform& s : program->samplers)
                if (s.binding == e.binding) {
                    sampler = &s;
                    break;
                }
            // The program does not sample this binding, so the entry uses up no unit.
            if (!sampler)
                break;
            SZebOglUniformValue& cached = program->uniformCache[sampler->location];
            // The sampler uniform holds the unit number. It is sent only when it differs from what
            // the program already has, which spares the call for repeated draws.
            if (cached.components != 1 || cached.values[0] != uint32_t(unit)) {
                gl->Uniform1i(sampler->location, unit);
                cached.components = 1;
                cached.values[0] = uint32_t(unit);
            }
            auto* texture = static_cast<CZebOglTexture*>(static_cast<CZebTexture*>(e.resource));
            // Must come before the sampling parameters below, which without a sampler object are
            // set on the texture itself.
            BindTextureToUnit(texture, unit);
            textureBound = true;
            if (auto* s = static_cast<CZebOglSampler*>(e.u.sampler)) {
                if (s->Name())
                    ctx->BindSampler(unit, s->Name());
                else
                    texture->SetGLSamplingParams(s->MinFilter(), s->MagFilter(), s->WrapS(), s->WrapT());
            }
            ++unit;
            break;
        }
        case 2:
        case 3:
        case 4: {
            if (!computeCapable || !compute || !gl->BindImageTexture)
                break;
            auto* texture = static_cast<CZebOglTexture*>(static_cast<CZebTexture*>(e.resource));
            // Kind 2 is read, 3 is written, and 4 is both.
            const GLenum access = e.kind == 2 ? GL_READ_ONLY : e.kind == 3 ? GL_WRITE_ONLY : GL_READ_WRITE;
            // For a cube map the layered flag makes all its faces reachable from the shader; other
            // textures bind as a single layer.
            gl->BindImageTexture(GLuint(e.binding), texture->Name(), e.u.mipLevel, texture->IsCubeMap(), 0,
                                 access, texture->GLFormat().internalFormat);
            imageBound = true;
            break;
        }
        case 5:
        case 6:
        case 7: {
            // The limit of 16 keeps the slot 16 + binding inside the 32 cached slots.
            if (!computeCapable || !compute || e.binding < 0 || e.binding >= 16 || !gl->BindBufferRange)
                break;
            auto* buffer = static_cast<CZebOglBuffer*>(static_cast<CZebBuffer*>(e.resource));
            const int32_t bytes = e.u.range.size ? e.u.range.size : buffer->ByteSize() - e.u.range.offset;
            BindBufferRangeCached(GL_SHADER_STORAGE_BUFFER, 16 + e.binding, buffer->Name(0), e.u.range.offset,
                                  bytes);
            break;
        }
        default:
            break;
        }
    }
    // Textures sampled by a graphics program do not lead here, as emptying the points would take
    // away the targets of the running pass.
    if ((textureBound && compute) || imageBound) {
        // A texture sampled or written by a compute program must not stay attached for drawing.
        const int32_t limit = std::min(ctx->TrackedColorAttachments(), 4);
        for (int32_t j = 0; j < limit; ++j)
            ctx->FramebufferTexture2D(GLenum(GL_COLOR_ATTACHMENT0 + j), GL_TEXTURE_2D, 0, 0, 1);
    }
}

// Sets up the vertex attributes of the pipeline from the packed buffer list in the record. Each
// attribute finds its buffer by the original slot number, and locations that end up without a
// buffer are switched off at the end.
void CZebOglCommandBuffer::ExecBindVertexBuffers(const SZebOglCommand& c)
{
    CZebOglContext* ctx = m_oglContext;
    CNvOpenGLFunctions* gl = ctx->GL();
    auto* pipeline = static_cast<CZebOglGraphicsPipelineState*>(c.p[4]);
    const SZebVertexLayout& layout = pipeline->Desc().vertexLayout;
    const int32_t count = c.i[8];
    const int32_t layouts = int32_t(layout.bufferLayouts.size());
    if (count == 0 && layouts > 0) {
        NvWarning() << "Vertex buffer count you provided is less than what graphics pipeline want!";
        return;
    }
    // Turns an original slot into the packed position. With i[4] = 0 and i[5] = 2, slot 2 gives 1
    // and slot 1 gives -1.
    auto entryOf = [&](int32_t index) -> int32_t {
        for (int32_t k = 0; k < count; ++k)
            if (c.i[4 + k] == index)
                return k;
        return -1;
    };
    // Only warns here; the attributes that use the missing buffer are skipped one by one below.
    for (int32_t li = 0; li < layouts; ++li)
        if (entryOf(li) < 0)
            NvWarningF("Couldn't find vbo for binding %d!", li);
    bool enabled[8] = {};
    uint32_t divisors[8] = {};
    for (const SZebVertexAttribute& a : layout.attributes) {
        if (a.location < 0 || a.location >= 8) {
            NvWarning() << "Vertex attribute array location exceed limits!";
            continue;
        }
        const int32_t k = entryOf(a.bufferIndex);
        if (k < 0 || a.bufferIndex >= layouts) {
            NvWarning() << "Couldn't find vertex attribute's vertex buffer!";
            continue;
        }
        auto* buffer = static_cast<CZebOglBuffer*>(static_cast<CZebBuffer*>(c.p[k]));
        // A failed upload skips the attribute, so its location stays off and GL does not read from
        // a buffer without data.
        if (buffer->IsDoubleBuffered() && !UploadCurrentCopy(buffer))
            continue;
        const SZebVertexBufferLayout& bl = layout.bufferLayouts[size_t(a.bufferIndex)];
        const SAttribFormat f = AttribFormat(a.format);
        const GLuint name = buffer->Name(buffer->IsDoubleBuffered() ? buffer->CurrentCopy() : 0);
        // glVertexAttribPointer remembers the buffer bound at the time of the call, so the bind
        // has to come first.
        ctx->BindBuffer(GL_ARRAY_BUFFER, name);
        // An offset into the bound buffer and not a real address: a bind offset of 256 and an
        // attribute offset of 12 give 268.
        const void* pointer = reinterpret_cast<const void*>(uintptr_t(uint32_t(c.i[k]) + uint32_t(a.offset)));
        if (!f.integer) {
            gl->VertexAttribPointer(GLuint(a.location), f.components, f.type, f.normalized, bl.stride,
                                    pointer);
        } else if (gl->VertexAttribIPointer) {
            gl->VertexAttribIPointer(GLuint(a.location), f.components, f.type, bl.stride, pointer);
        } else {
            NvWarning() << "Integer vertex attributes is not supported in this device!";
            continue;
        }
        enabled[a.location] = true;
        // An input rate of 1 steps per instance, once every stepRate instances; a divisor of 0
        // steps per vertex.
        divisors[a.location] = bl.inputRate == 1 ? uint32_t(bl.stepRate) : 0;
    }
    const int32_t tracked = std::min(ctx->TrackedVertexAttribs(), 8);
    const bool instancing = ctx->HasCap(ZEB_OGL_CAP_INSTANCING);
    // Goes through all tracked locations, so arrays an earlier pipeline turned on are turned off
    // when this one does not use them.
    for (int32_t loc = 0; loc < tracked; ++loc) {
        ctx->SetVertexAttribArrayEnabled(loc, enabled[loc]);
        if (instancing && enabled[loc])
            ctx->SetVertexAttribDivisor(loc, divisors[loc]);
    }
}

// Binds the index buffer and notes its type, index size and offset for the indexed draws that
// follow.
void CZebOglCommandBuffer::ExecBindIndexBuffer(const SZebOglCommand& c, SIndexState& index)
{
    CZebOglContext* ctx = m_oglContext;
    auto* buffer = static_cast<CZebOglBuffer*>(static_cast<CZebBuffer*>(c.p[0]));
    if (buffer->IsDoubleBuffered() && !UploadCurrentCopy(buffer)) {
        ctx->BindBuffer(GL_ELEMENT_ARRAY_BUFFER, 0);
        // Without data, the reset type makes later indexed draws warn and stop instead of using
        // the indices of an earlier buffer.
        index = SIndexState();
        return;
    }
    index.type = GLenum(c.i[1]);
    index.size = index.type == GL_UNSIGNED_SHORT ? 2 : 4;
    index.offset = c.i[0];
    ctx->BindBuffer(GL_ELEMENT_ARRAY_BUFFER,
                    buffer->Name(buffer->IsDoubleBuffered() ? buffer->CurrentCopy() : 0));
}

// Copies a multisampled attachment into its resolve texture by a blit. The source goes on the read
// framebuffer, the resolve texture on colour 0 of the context's framebuffer, which loses the
// attachments of the pass. The next ExecBeginPass sets them again.
void CZebOglCommandBuffer::ExecResolve(const SZebOglCommand& c)
{
    CZebOglContext* ctx = m_oglContext;
    CNvOpenGLFunctions* gl = ctx->GL();
    if (!ctx->HasCap(ZEB_OGL_CAP_BLIT))
        return;
    auto* rb = static_cast<CZebOglRenderBuffer*>(static_cast<CZebRenderBuffer*>(c.p[1]));
    if (c.p[0]) {
        CZebOglTexture* source = OglTexture(c.p[0]);
        gl->FramebufferTexture2D(GL_READ_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GLenum(c.i[0]), source->Name(),
                                 c.i[1]);
    } else if (rb) {
        gl->FramebufferRenderbuffer(GL_READ_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, rb->Name(0));
    } else {
        // The attachment has no source to read.
        return;
    }
    CZebOglTexture* resolve = OglTexture(c.p[2]);
    ctx->FramebufferTexture2D(GL_COLOR_ATTACHMENT0, FaceTarget(resolve, c.i[8]), resolve->Name(), c.i[9], 1);
    DetachAllButColor0(ctx);
    const GLenum drawBuffer = GL_COLOR_ATTACHMENT0;
    // The pass may have drawn to several colour buffers, while the blit must reach only the
    // resolve texture.
    ctx->SetDrawBuffers(1, &drawBuffer);
    ctx->SetReadBuffer(GL_COLOR_ATTACHMENT0);
    // A blit is clipped by the scissor box: the pass's scissor must not cut the resolve.
    ctx->SetScissorTestEnabled(false);
    // The recorder has already flipped both rows. Blits take corners, not sizes: row 420 with
    // height 200 runs to 620. Source and destination have the same size, which GL requires when it
    // resolves samples.
    const int32_t sx = c.i[2], sy = c.i[3], w = c.i[4], h = c.i[5], dx = c.i[6], dy = c.i[7];
    if (rb && rb->UsesEXTMultisample() && gl->BlitFramebufferEXT)
        gl->BlitFramebufferEXT(sx, sy, sx + w, sy + h, dx, dy, dx + w, dy + h, GL_COLOR_BUFFER_BIT,
                               GL_NEAREST);
    else if (gl->BlitFramebuffer)
        gl->BlitFramebuffer(sx, sy, sx + w, sy + h, dx, dy, dx + w, dy + h, GL_COLOR_BUFFER_BIT, GL_NEAREST);
    // Takes the source off the read framebuffer, so it is not left attached when it is used
    // elsewhere.
    if (c.p[0])
        gl->FramebufferTexture2D(GL_READ_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, 0, 0);
    else
        gl->FramebufferRenderbuffer(GL_READ_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, 0);
}

// Tells the driver which attachments need not be kept after the pass, which can save it from
// storing them. It runs before the resolve records, while the framebuffer still has the targets of
// the pass.
void CZebOglCommandBuffer::ExecEndPass(CZebGraphicsRenderTarget* target)
{
    CNvOpenGLFunctions* gl = m_oglContext->GL();
    if (!gl->InvalidateFramebuffer || !target)
        return;
    // Four colour points plus depth and stencil are the most that can be added.
    GLenum points[6];
    GLsizei n = 0;
    if (target->colorStoreAction == ZEB_STORE_DONT_CARE) {
        // An attachment with a resolve texture is kept, because the resolve record that follows
        // still reads it.
        for (size_t j = 0; j < target->colorAttachments.size() && j < 4; ++j)
            if (!target->colorAttachments[j].GetResolveTexture())
                points[n++] = GLenum(GL_COLOR_ATTACHMENT0 + j);
    }
    if (auto* ds = static_cast<CZebOglRenderBuffer*>(target->depthStencil)) {
        if (ds->IsPacked()) {
            // Depth and stencil share one buffer, so it is given up only when neither has to be
            // stored.
            if (target->depthStoreAction == ZEB_STORE_DONT_CARE &&
                target->stencilStoreAction == ZEB_STORE_DONT_CARE) {
                points[n++] = GL_DEPTH_ATTACHMENT;
                points[n++] = GL_STENCIL_ATTACHMENT;
            }
        } else {
            if (ds->HasDepth() && ds->Name(0) && target->depthStoreAction == ZEB_STORE_DONT_CARE)
                points[n++] = GL_DEPTH_ATTACHMENT;
            const GLuint stencil = ds->Name(1);
            if (ds->HasStencil() && stencil && target->stencilStoreAction == ZEB_STORE_DONT_CARE)
                points[n++] = GL_STENCIL_ATTACHMENT;
        }
    }
    if (n)
        gl->InvalidateFramebuffer(GL_FRAMEBUFFER, n, points);
}

// Issues one glMemoryBarrier for what the pass uses and shaders have written. A written buffer and
// a written texture put both sets of bits into a single call; when nothing was written no call is
// made.
void CZebOglCommandBuffer::ExecPassBarrier(int32_t passIndex)
{
    CZebOglContext* ctx = m_oglContext;
    if (!ctx->HasCap(ZEB_OGL_CAP_COMPUTE) || passIndex < 0 || size_t(passIndex) >= m_passRecords.size())
        return;
    const SPassRecord& record = m_passRecords[size_t(passIndex)];
    // Writes made through another context carry no mark here, so this flag alone is enough to ask
    // for the texture barrier.
    GLbitfield bits = record.crossContext ? kTextureBarrier : 0;
    for (CZebResource* r : record.resources) {
        if (!ctx->IsIncoherentWrite(r))
            continue;
        bits |= r->GetType() == ZEB_RESOURCE_BUFFER ? kBufferBarrier : kTextureBarrier;
        // The barrier below covers the write, so later passes need not wait for it again until a
        // new dispatch marks the resource.
        ctx->ClearIncoherentWrite(r);
    }
    if (bits)
        ctx->GL()->MemoryBarrier(bits);
}

void CZebOglCommandBuffer::ExecDispatch(const SZebOglCommand& c)
{
    CZebOglContext* ctx = m_oglContext;
    if (!ctx->HasCap(ZEB_OGL_CAP_COMPUTE) || !ctx->GL()->DispatchCompute)
        return;
    ctx->GL()->DispatchCompute(GLuint(c.i[0]), GLuint(c.i[1]), GLuint(c.i[2]));
    // Marked after the dispatch, for the kinds a shader can write: images 3 and 4, buffers 6 and
    // 7. The marks live in the context and outlast this recording, so a later one sees them
    // through TrackingActive.
    if (auto* bindings = static_cast<CZebShaderResourceBindings*>(c.p[0]))
        for (const SZebResourceBinding& e : bindings->Entries())
            if (e.resource && (e.kind == 3 || e.kind == 4 || e.kind == 6 || e.kind == 7))
                ctx->MarkIncoherentWrite(e.resource);
}

// Copies a rectangle between textures by the best way the context offers: a direct image copy, a
// blit for a multisampled destination, or a copy from a framebuffer into the bound texture. The
// recorder has already flipped the rows.
void CZebOglCommandBuffer::ExecCopyTexture(const SZebOglCommand& c)
{
    CZebOglContext* ctx = m_oglContext;
    CNvOpenGLFunctions* gl = ctx->GL();
    CZebOglTexture* src = OglTexture(c.p[0]);
    CZebOglTexture* dst = OglTexture(c.p[1]);
    const int32_t sx = c.i[2], sy = c.i[3], w = c.i[4], h = c.i[5], dx = c.i[8], dy = c.i[9];
    if (ctx->HasCap2(ZEB_OGL_CAP2_COPY_IMAGE) && gl->CopyImageSubData) {
        // The direct copy requires complete textures, so those without mipmaps get a filter that
        // does not ask for any.
        for (CZebOglTexture* t : {src, dst}) {
            if (!t->IsMipmapped()) {
                BindTextureToUnit(t, 0);
                t->SetGLFilterParams(GL_NEAREST, GL_NEAREST);
            }
        }
        ctx->FlushGLErrors();
        gl->CopyImageSubData(src->Name(), FaceTarget(src, c.i[0]), c.i[1], sx, sy, 0, dst->Name(),
                             FaceTarget(dst, c.i[6]), c.i[7], dx, dy, 0, w, h, 1);
        return;
    }
    // glCopyTexSubImage2D has no multisample target, so such a destination is drawn to through a
    // framebuffer. Without blit support nothing is copied.
    if (dst->SampleCount() > 1) {
        if (!gl->BlitFramebuffer)
            return;
        gl->FramebufferTexture2D(GL_READ_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, FaceTarget(src, c.i[0]),
                                 src->Name(), c.i[1]);
        ctx->FramebufferTexture2D(GL_COLOR_ATTACHMENT0, FaceTarget(dst, c.i[6]), dst->Name(), c.i[7], 1);
        DetachAllButColor0(ctx);
        ctx->FlushGLErrors();
        // Blits are cut by the scissor box, and the last pipeline may have left the test on.
        ctx->SetScissorTestEnabled(false);
        gl->BlitFramebuffer(sx, sy, sx + w, sy + h, dx, dy, dx + w, dy + h, GL_COLOR_BUFFER_BIT, GL_NEAREST);
        gl->FramebufferTexture2D(GL_READ_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, 0, 0);
        return;
    }
    // With separate read and draw framebuffers only the read side changes, and the attachments of
    // the last pass stay in place.
    if (ctx->HasCap(ZEB_OGL_CAP_BLIT)) {
        gl->FramebufferTexture2D(GL_READ_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, FaceTarget(src, c.i[0]),
                                 src->Name(), c.i[1]);
        ctx->SetReadBuffer(GL_COLOR_ATTACHMENT0);
    } else {
        // The source is read through the context's framebuffer, which still holds the last pass's
        // attachments.
        DetachAllButColor0(ctx);
        ctx->FramebufferTexture2D(GL_COLOR_ATTACHMENT0, FaceTarget(src, c.i[0]), src->Name(), c.i[1], 1,
                                  true);
    }
    // The copy writes into the texture bound to the active unit, so the destination has to be
    // bound there.
    BindTextureToUnit(dst, 0);
    ctx->FlushGLErrors();
    gl->CopyTexSubImage2D(FaceTarget(dst, c.i[6]), c.i[7], dx, dy, sx, sy, w, h);
    // Detaches the source again, so that sampling it later does not clash with it still being
    // attached to a framebuffer.
    if (ctx->HasCap(ZEB_OGL_CAP_BLIT))
        gl->FramebufferTexture2D(GL_READ_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, 0, 0);
    else
        ctx->FramebufferTexture2D(GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, 0, 0, 1, true);
}
