#include "engine/render/opengl/zeb_ogl_context.h"

#include "engine/foundation/nv_buffer_counters.h"
#include "engine/foundation/nv_log.h"
#include "engine/foundation/nv_wait_progress.h"
#include "engine/render/abstraction/zeb_buffer_upload_manager.h"
#include "engine/render/opengl/nv_opengl_context.h"
#include "engine/render/opengl/zeb_ogl_command_buffer.h"
#include "engine/render/opengl/zeb_ogl_resources.h"

#include <QOpenGLContext>
#include <QOpenGLFunctions>

namespace {

// Logs and drops the errors GL has queued, at most ten: a lost context can keep answering with an
// error for ever.
template <typename GetError> void FlushErrors(GetError getError)
{
    for (int i = 0; i < 10; ++i) {
        const GLenum error = getError();
        if (error == GL_NO_ERROR)
            return;
        NvErrorF("Flushed GL error 0x%x", error);
    }
    NvError() << "Two many GL errors!";
}

} // namespace

CZebOglSyncObject::CZebOglSyncObject(CZebContext* context, int32_t kind, GLsync handle)
    : CZebSyncObject(context), m_kind(kind), m_handle(handle)
{
}

CZebOglSyncObject::~CZebOglSyncObject()
{
    CZebOglContextCore* core = OglCore();
    if (core && m_kind == 1 && m_handle) {
        // A fence belongs to the share group: any GL context of the group current on this thread
        // deletes it. Without one a delete would reach no context (or a foreign one), so the owner,
        // or once it is gone the next context of the group, deletes it later.
        CZebOglShareGroup* group = core->ShareGroup();
        if (group && group->IsCurrentOnThisThread())
            core->GL()->DeleteSync(m_handle);
        else
            core->DeferDeletion(EZebOglDeferredKind::Sync, reinterpret_cast<uintptr_t>(m_handle));
    }
    m_handle = nullptr;
}

bool CZebOglSyncObject::Wait(uint64_t timeout)
{
    if (m_kind != 1)
        return true; // made with glFinish: complete from the start
    CZebOglContextCore* core = OglCore();
    if (!core || !m_handle)
        return false;
    // A wait needs a GL context of the fence's share group current on the calling thread: without
    // one the driver answers at once and the fence would read as never signalled. The core keeps
    // the table (and the fence its GL object) even when the creating context is gone meanwhile.
    CZebOglShareGroup* group = core->ShareGroup();
    if (!group || !group->IsCurrentOnThisThread()) {
        NvError() << "Can't wait on a GL fence without a current OpenGL context of its share group on this "
                     "thread!";
        return false;
    }
    const GLenum result = core->GL()->ClientWaitSync(m_handle, GL_SYNC_FLUSH_COMMANDS_BIT, timeout);
    if (result == GL_WAIT_FAILED)
        NvError() << "Waiting on a GL fence failed!";
    return result == GL_ALREADY_SIGNALED || result == GL_CONDITION_SATISFIED;
}

CZebOglContext::CZebOglContext(CZebDevice* device, int32_t option)
    : CZebContext(device, option, new CZebOglContextCore()), m_oglCore(static_cast<CZebOglContextCore*>(Core()))
{
    m_incoherentWrites.reserve(8);
    m_commandBuffer = new CZebOglCommandBuffer(this);
}

CZebOglContext::~CZebOglContext()
{
    const bool rightThread = OwnerThread() == nullptr || CheckThread();
    if (!rightThread) {
        NvError() << "Try to destruct CZebOglContext in a wrong thread!";
        // No GL object is touched: detach everything first so that nothing released below
        // reaches GL from this thread. The queued names and the cached shaders go to the share
        // group, whose next context deletes them.
        ReleasePassFences(false);
        DetachAll();
        ReleaseShaderCaches();
    } else {
        if (!m_incoherentWrites.empty())
            NvWarning() << "Resurces with incoherent writes still exists!";
        if (m_gl && MakeGLContextCurrent()) {
            ReleasePassFences(true);
            if (m_commandBuffer) {
                m_commandBuffer->Release();
                m_commandBuffer = nullptr;
            }
            ClearSamplerCaches();
            // Resources still alive lose their context now: they must not reach this GL context
            // after it is gone. Their names, and anything queued so far, go to the share group.
            DetachAll();
            // Deleted here, while the GL context is current: what this context queued, what the
            // group holds, and the cached shaders. A name released from now on waits in the group
            // for its next context.
            DeleteDeferredObjects();
            ReleaseShaderCaches();
            m_gl->BindFramebuffer(GL_FRAMEBUFFER, 0);
            if (m_drawFramebuffer)
                m_gl->DeleteFramebuffers(1, &m_drawFramebuffer);
            if (m_readFramebuffer)
                m_gl->DeleteFramebuffers(1, &m_readFramebuffer);
            if (m_placeholderTexture)
                m_gl->DeleteTextures(1, &m_placeholderTexture);
            if (m_defaultVertexArray && m_gl->DeleteVertexArrays)
                m_gl->DeleteVertexArrays(1, &m_defaultVertexArray);
            m_glContext->DoneCurrent();
            if (m_ownsGLContext) {
                delete m_glContext;
                m_glContext = nullptr;
            }
        } else {
            ReleasePassFences(false);
            DetachAll();
            ReleaseShaderCaches();
        }
    }
    if (m_commandBuffer) {
        m_commandBuffer->Release();
        m_commandBuffer = nullptr;
    }
    m_incoherentWrites.clear();
    m_gl = nullptr;
}

bool CZebOglContext::Initialize(SZebOglContextInitParams* params)
{
    if (!params)
        return false;
    CNvOpenGLContext* glContext = params->glContext;
    bool owns = false;
    if (glContext) {
        if (!params->keepOwnership) {
            params->glContext = nullptr;
            owns = true;
        }
    } else {
        glContext = new CNvOpenGLContext();
        if (!glContext->Create(0)) {
            delete glContext;
            return false;
        }
        owns = true;
    }
    m_glContext = glContext;
    bool ok = glContext->MakeCurrent();
    if (ok && glContext->Functions()) {
        // The render layer calls GL through the core's copy of the table: fences and resources
        // released after this context is gone still find it.
        *m_oglCore->GL() = *glContext->Functions();
        m_gl = m_oglCore->GL();
        m_oglCore->JoinShareGroup(glContext->NativeContext());
    } else {
        ok = false;
    }
    if (ok) {
        DetectCapabilities();
        if (!CreateDefaultObjects()) {
            glContext->DoneCurrent();
            m_gl = nullptr;
            ok = false;
        }
    }
    if (!ok) {
        if (owns)
            delete glContext;
        m_glContext = nullptr;
        return false;
    }
    m_emulateUniformBlocks = false;
    FlushGLErrors();
    m_ownsGLContext = owns;
    return true;
}

bool CZebOglContext::CreateDefaultObjects()
{
    m_gl->GenFramebuffers(1, &m_drawFramebuffer);
    if (!m_drawFramebuffer) {
        NvError() << "Failed to create fbo!";
        return false;
    }
    if (HasCap(ZEB_OGL_CAP_BLIT)) {
        m_gl->GenFramebuffers(1, &m_readFramebuffer);
        if (!m_readFramebuffer) {
            NvError() << "Failed to create read fbo!";
            return false;
        }
    }
    if (GpuIdentity().vendor == 5) {
        // AMD drivers misbehave when a sampler unit has no complete texture: keep a white one.
        m_gl->GenTextures(1, &m_placeholderTexture);
        m_gl->BindTexture(GL_TEXTURE_2D, m_placeholderTexture);
        if (HasCap2(ZEB_OGL_CAP2_PBO))
            BindBuffer(GL_PIXEL_UNPACK_BUFFER, 0);
        m_gl->TexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, 1, 1, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
        m_gl->TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
        m_gl->TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
        const uint8_t white[4] = {0xFF, 0xFF, 0xFF, 0xFF};
        m_gl->TexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, white);
        m_gl->BindTexture(GL_TEXTURE_2D, 0);
    }
    if (IsCoreProfile()) {
        if (m_gl->GenVertexArrays)
            m_gl->GenVertexArrays(1, &m_defaultVertexArray);
        if (!m_defaultVertexArray) {
            NvError() << "Failed to create default vao!";
            return false;
        }
    }
    return true;
}

CZebTexture* CZebOglContext::CreateTexture(int32_t format, SZebSize size, int32_t sampleCount, int32_t usage)
{
    NvCountBufferMade(NV_BUFFER_KIND_TEXTURE);
    auto* texture = new CZebOglTexture(this, format, size, sampleCount, usage);
    texture->Init();
    return texture;
}

CZebTexture* CZebOglContext::CreateTextureFromNative(const SZebNativeHandle& native, int32_t format,
                                                     SZebSize size, int32_t sampleCount, int32_t usage)
{
    auto* texture = new CZebOglTexture(this, format, size, sampleCount, usage);
    texture->InitFromNative(native);
    return texture;
}

CZebRenderBuffer* CZebOglContext::CreateRenderBuffer(int32_t kind, int32_t format, int32_t stencilFormat,
                                                     SZebSize size, int32_t sampleCount, int32_t flags)
{
    auto* renderBuffer = new CZebOglRenderBuffer(this, kind, format, stencilFormat, size, sampleCount, flags);
    renderBuffer->Init();
    return renderBuffer;
}

CZebBuffer* CZebOglContext::CreateBuffer(int32_t usage, int32_t updateMode, int32_t byteSize)
{
    auto* buffer = new CZebOglBuffer(this, usage, updateMode, byteSize);
    buffer->Init();
    return buffer;
}

CZebBuffer* CZebOglContext::CreateBufferWithData(int32_t usage, int32_t byteSize, const void* data)
{
    // Uniform buffers live in host copies sent at draw time: they take the queued path.
    if ((usage & ZEB_BUFFER_USAGE_UNIFORM) || !data || byteSize <= 0)
        return CZebContext::CreateBufferWithData(usage, byteSize, data);
    auto* buffer = new CZebOglBuffer(this, usage, ZEB_BUFFER_UPDATE_STATIC, byteSize);
    if (!buffer->Init(data)) {
        buffer->Release();
        return nullptr;
    }
    return buffer;
}

CZebShaderResourceBindings*
CZebOglContext::CreateShaderResourceBindings(std::vector<SZebResourceBinding>&& entries)
{
    return new CZebShaderResourceBindings(this, std::move(entries));
}

CZebShaderResourceBindings* CZebOglContext::CreateShaderResourceBindings(const SZebResourceBinding* entries,
                                                                         size_t count)
{
    std::vector<SZebResourceBinding> copy;
    if (entries && count)
        copy.assign(entries, entries + count);
    return new CZebShaderResourceBindings(this, std::move(copy));
}

CZebSyncObject* CZebOglContext::CreateSyncObject()
{
    if (!m_gl)
        return nullptr;
    if (!m_useFinishForSync && HasCap2(ZEB_OGL_CAP2_FENCE)) {
        GLsync handle = m_gl->FenceSync(GL_SYNC_GPU_COMMANDS_COMPLETE, 0);
        if (handle) {
            m_gl->Flush();
            return new CZebOglSyncObject(this, 1, handle);
        }
        NvError() << "Failed to create ARB fence sync object!";
    }
    // Without a fence the caller's work is complete when this returns.
    m_gl->Finish();
    return nullptr;
}

namespace {
// Enough to see a long chain of passes move, few enough that a driver far behind holds little.
constexpr size_t kMaxPassFences = 8;
} // namespace

void CZebOglContext::NoteCompletedPasses()
{
    if (!m_gl || m_useFinishForSync || !HasCap2(ZEB_OGL_CAP2_FENCE))
        return;
    // A context's fences pass in order: the oldest that has not passed holds back the later ones.
    // The poll flushes when that fence has not passed, so that a driver that defers its work until
    // asked gets on with it (a flush at most per pass, never a wait).
    size_t passed = 0;
    while (passed < m_passFences.size()) {
        const GLenum state = m_gl->ClientWaitSync(m_passFences[passed], GL_SYNC_FLUSH_COMMANDS_BIT, 0);
        if (state != GL_ALREADY_SIGNALED && state != GL_CONDITION_SATISFIED)
            break;
        m_gl->DeleteSync(m_passFences[passed]);
        NvNoteRenderProgress();
        ++passed;
    }
    m_passFences.erase(m_passFences.begin(), m_passFences.begin() + std::ptrdiff_t(passed));
    if (m_passFences.size() < kMaxPassFences)
        if (GLsync fence = m_gl->FenceSync(GL_SYNC_GPU_COMMANDS_COMPLETE, 0))
            m_passFences.push_back(fence);
}

void CZebOglContext::ReleasePassFences(bool glCurrent)
{
    for (GLsync fence : m_passFences) {
        if (glCurrent)
            m_gl->DeleteSync(fence);
        else
            m_oglCore->DeferDeletion(EZebOglDeferredKind::Sync, reinterpret_cast<uintptr_t>(fence));
    }
    m_passFences.clear();
}

bool CZebOglContext::PlatformMakeCurrent()
{
    if (!MakeGLContextCurrent())
        return false;
    BindContextFramebuffers();
    DeleteDeferredObjects();
    return true;
}

void CZebOglContext::PlatformDoneCurrent()
{
    if (m_glContext)
        m_glContext->DoneCurrent();
}

void CZebOglContext::BindContextFramebuffers()
{
    if (HasCap(ZEB_OGL_CAP_BLIT)) {
        m_gl->BindFramebuffer(GL_DRAW_FRAMEBUFFER, m_drawFramebuffer);
        m_gl->BindFramebuffer(GL_READ_FRAMEBUFFER, m_readFramebuffer);
    } else {
        m_gl->BindFramebuffer(GL_FRAMEBUFFER, m_drawFramebuffer);
    }
}

CZebSampler* CZebOglContext::CreateSampler(const SZebSamplerDesc& desc)
{
    return new CZebOglSampler(this, desc);
}

CZebCommandBuffer* CZebOglContext::GetCommandBuffer()
{
    if (!m_commandBuffer)
        return nullptr;
    m_commandBuffer->AddRef();
    return m_commandBuffer;
}

void CZebOglContext::ReleaseBackendCaches()
{
    if (m_commandBuffer)
        m_commandBuffer->ReleaseHeldResources();
    ReleaseShaderCaches();
    DeleteDeferredObjects();
}

bool CZebOglContext::SaveBackendState()
{
    // False when the GL context cannot be made current: foreign code must not draw then.
    return ResetGLState(false);
}

bool CZebOglContext::SharesObjectsWith(const CZebContext* other) const
{
    if (other == this)
        return true;
    return other && Core()->SharesObjectsWith(other->Core());
}

bool CZebOglContext::MakeGLContextCurrent()
{
    if (!m_glContext)
        return false;
    if (m_glContext->IsCurrent())
        return true;
    if (!m_glContext->MakeCurrent()) {
        NvWarning() << "ZEBA: Failed to make current OpenGL context!";
        return false;
    }
    return true;
}

bool CZebOglContext::IsGLContextCurrent() const
{
    return m_glContext && m_glContext->IsCurrent();
}

void CZebOglContext::FlushGLErrors()
{
    if (!m_gl)
        return;
    FlushErrors([this] { return m_gl->GetError(); });
}

void CZebOglContext::MarkIncoherentWrite(CZebResource* resource)
{
    if (resource)
        m_incoherentWrites.insert(resource);
}

bool CZebOglContext::IsIncoherentWrite(CZebResource* resource) const
{
    return resource && m_incoherentWrites.count(resource) != 0;
}

void CZebOglContext::ClearIncoherentWrite(CZebResource* resource)
{
    m_incoherentWrites.erase(resource);
}

void CZebOglContext::DeferDeletion(EDeferredKind kind, uintptr_t name)
{
    m_oglCore->DeferDeletion(kind, name);
}

void CZebOglContext::DeleteDeferredObjects()
{
    // Without the GL context current the names stay queued: taking them now would lose them.
    if (!m_gl || !IsGLContextCurrent())
        return;
    std::vector<SZebOglDeferredName> pending;
    m_oglCore->TakeDeferred(pending);
    // Names left by contexts of the share group that are gone: nobody else will delete them.
    if (CZebOglShareGroup* group = m_oglCore->ShareGroup())
        group->TakeQueued(pending);
    for (const SZebOglDeferredName& item : pending) {
        GLuint name = static_cast<GLuint>(item.second);
        switch (item.first) {
        case EDeferredKind::Buffer:
            m_gl->DeleteBuffers(1, &name);
            ForgetBufferBindings();
            break;
        case EDeferredKind::Texture:
            m_gl->DeleteTextures(1, &name);
            ForgetTextureAttachments(name);
            break;
        case EDeferredKind::Sampler:
            ForgetSamplerBindings(name);
            m_gl->DeleteSamplers(1, &name);
            break;
        case EDeferredKind::RenderBuffer:
            m_gl->DeleteRenderbuffers(1, &name);
            ForgetRenderBufferAttachments();
            break;
        case EDeferredKind::Sync:
            m_gl->DeleteSync(reinterpret_cast<GLsync>(item.second));
            break;
        case EDeferredKind::Program:
            m_gl->DeleteProgram(name);
            if (m_program == name)
                m_program = 0;
            break;
        case EDeferredKind::Shader:
            m_gl->DeleteShader(name);
            break;
        }
    }
}

void NvFlushGLErrors()
{
    // Through the toolkit's functions of the calling thread's current context, for effects that
    // draw with raw GL outside a render context's table.
    QOpenGLContext* current = QOpenGLContext::currentContext();
    if (!current)
        return;
    QOpenGLFunctions* f = current->functions();
    FlushErrors([f] { return f->glGetError(); });
}
