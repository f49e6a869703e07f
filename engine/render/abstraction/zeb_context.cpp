/*
 * Binds a render context to one thread at a time and checks requests before the backend hooks run.
 * MakeCurrent stores the context in a per-thread cell that GetCurrent reads, and DoneCurrent
 * empties it. The command state orders the work: upload commits, clears, image transfers and cache
 * release need it idle, BeginCommandEncoding leaves idle, and EndCommandEncoding submits and
 * returns to it; the external rendering phase takes the context out of idle in the same way.
 * Samplers, staging memory and a scratch block are kept for reuse until ReleaseCachedResources or
 * DetachAll drops them.
 */
#include "engine/render/abstraction/zeb_context.h"

#include "engine/foundation/nv_log.h"
#include "engine/foundation/nv_thread.h"
#include "engine/foundation/nv_thread_storage.h"
#include "engine/render/abstraction/zeb_buffer_upload_manager.h"
#include "engine/render/abstraction/zeb_device.h"
#include "engine/render/abstraction/zeb_external_rendering.h"
#include "engine/render/abstraction/zeb_sync_object.h"
#include "engine/render/opengl/nv_opengl_context.h"
#include "engine/render/opengl/zeb_ogl_context.h"

#include <cstdlib>

namespace {

// One per thread, owned by the thread storage, which deletes the cell but not the context it
// points to.
struct SCurrentContextCell
{
    CZebContext* context = nullptr;
};

CNvThreadStorage& CurrentContextStorage()
{
    static CNvThreadStorage storage([](void* cell) { delete static_cast<SCurrentContextCell*>(cell); });
    return storage;
}

// Corners in triangle strip order: top left, bottom left, top right, bottom right with y up, so
// 0-1-2 and 1-2-3 cover the square.
const float kQuadCorners[4][2] = {{-1.f, 1.f}, {-1.f, -1.f}, {1.f, 1.f}, {1.f, -1.f}};

// Face and level rules shared by clear, upload and download.
bool FaceAndLevelAllowed(const CZebTexture* texture, int32_t face, int32_t level)
{
    // Face 0 is accepted for any texture; 1 to 5 need a cube map. Level 0 below likewise needs no
    // mip chain, while a higher one must exist in the texture's chain.
    if (face != 0 && (!texture->IsCubeMap() || face < 0 || face >= 6))
        return false;
    if (level != 0 && (!texture->IsMipmapped() || level < 0 ||
                       level >= ZebMipLevelCount(texture->Size().width, texture->Size().height)))
        return false;
    return true;
}

bool RectInside(SZebSize levelSize, int32_t x, int32_t y, int32_t width, int32_t height)
{
    if (x < 0 || y < 0 || width < 0 || height < 0)
        return false;
    // Added in 64 bits, since x 2147483000 plus width 1000 would overflow int32 and could pass as
    // inside.
    return static_cast<int64_t>(x) + width <= levelSize.width &&
           static_cast<int64_t>(y) + height <= levelSize.height;
}

// The rectangle of a clear: it starts inside the image, and a zero width or height reaches to the
// image's edge. False when the rectangle does not fit.
bool ResolveClearRect(SZebSize size, int32_t x, int32_t y, int32_t& width, int32_t& height)
{
    if (x < 0 || y < 0 || x >= size.width || y >= size.height)
        return false;
    // On a 1920x1080 image, x 100 with width 0 becomes 1820. A negative width is left as it is and
    // refused by RectInside.
    if (width == 0)
        width = size.width - x;
    if (height == 0)
        height = size.height - y;
    return RectInside(size, x, y, width, height);
}

} // namespace

SZebOglContextInitParams::SZebOglContextInitParams(CZebDevice* d, CNvOpenGLContext* gl, bool keep)
    : device(d), glContext(gl), keepOwnership(keep)
{
    if (device)
        device->AddRef();
}

SZebOglContextInitParams::~SZebOglContextInitParams()
{
    if (!keepOwnership)
        delete glContext; // not taken over by a context
    if (device)
        device->Release();
}

CZebContext::CZebContext(CZebDevice* device, int32_t option, CZebContextCore* core)
    : m_core(CNvComPtr<CZebContextCore>::Adopt(core)), m_device(device), m_option(option),
      m_uploadManager(new CZebBufferUploadManager)
{
    m_core->Attach(this);
    m_clipSpaceCorrection.setToIdentity();
    if (m_device) {
        m_device->AddRef();
        m_device->Register(this);
    }
}

CZebContext::~CZebContext()
{
    DetachAll();
}

// Runs once; m_detached makes the destructor's call do nothing after an explicit one. The device
// reference goes last, so it is held while the command buffer, staging blocks and samplers are
// released.
void CZebContext::DetachAll()
{
    if (m_detached)
        return;
    m_detached = true;
    // An open foreign-GL scope gives its frames back while the context can still take them.
    m_externalHelper.reset();
    // Left in the cell, the pointer would dangle and GetCurrent would go on returning it on this
    // thread.
    if (GetCurrent() == this) {
        NvWarning() << "You should call DoneCurrent() before destructing CZebContext!";
        SetThreadCurrent(nullptr);
    }
    // Resources and sync objects still alive lose their context here; whatever they release later
    // goes through the core.
    m_core->Detach();
    if (m_device)
        m_device->Unregister(this);
    if (m_commandBuffer) {
        m_commandBuffer->Release();
        m_commandBuffer = nullptr;
    }
    m_uploadManager.reset();
    for (auto& cache : m_samplerCaches) {
        for (auto& entry : cache)
            entry.second->Release();
        cache.clear();
    }
    std::free(m_scratch);
    m_scratch = nullptr;
    m_scratchSize = 0;
    if (m_device) {
        m_device->Release();
        m_device = nullptr;
    }
}

void CZebContext::ClearSamplerCaches()
{
    for (auto& cache : m_samplerCaches) {
        // Only the cache's reference goes, so a sampler that a caller still holds a reference to
        // lives on.
        for (auto& entry : cache)
            entry.second->Release();
        cache.clear();
    }
}

void CZebContext::GetQuadCorner(int32_t corner, float* xy) const
{
    if (!xy)
        return;
    if (corner < 0 || corner >= 4)
        corner = 0;
    xy[0] = kQuadCorners[corner][0];
    xy[1] = kQuadCorners[corner][1];
}

CZebContext* CZebContext::CreateOglContext(SZebOglContextInitParams* params, int32_t option)
{
    if (!params || !params->device || params->device->BackendType() != ZEB_BACKEND_OPENGL)
        return nullptr;
    auto* context = new CZebOglContext(params->device, option);
    if (!context->Initialize(params)) {
        delete context;
        return nullptr;
    }
    // Initialisation leaves the GL context current; the render context is made current by its
    // thread through MakeCurrent.
    context->PlatformDoneCurrent();
    return context;
}

CZebContext* CZebContext::GetCurrent()
{
    void** slot = CurrentContextStorage().get();
    if (!slot || !*slot)
        return nullptr;
    return static_cast<SCurrentContextCell*>(*slot)->context;
}

// Creates this thread's cell on first use and keeps it when the context is later set to null.
// Returns the context that was current before.
CZebContext* CZebContext::SetThreadCurrent(CZebContext* context)
{
    CNvThreadStorage& storage = CurrentContextStorage();
    void** slot = storage.get();
    SCurrentContextCell* cell = slot ? static_cast<SCurrentContextCell*>(*slot) : nullptr;
    if (!cell) {
        cell = new SCurrentContextCell;
        storage.set(cell);
    }
    CZebContext* previous = cell->context;
    cell->context = context;
    return previous;
}

bool CZebContext::MakeCurrent()
{
    // Contexts are not switched: the answer is true if this one is already current and false if
    // another is, and that one needs DoneCurrent first.
    if (CZebContext* current = GetCurrent())
        return current == this;
    // Nothing is current on this thread, so here the flag means the context was made current
    // elsewhere and not yet given up with DoneCurrent.
    if (m_madeCurrent)
        return false;
    if (!PlatformMakeCurrent())
        return false;
    m_core->SetOwnerThread(CNvThread::currentThread());
    SetThreadCurrent(this);
    m_madeCurrent = true;
    return true;
}

void CZebContext::DoneCurrent()
{
    // A call from a thread where this context is not current is ignored, so the binding of another
    // thread survives.
    if (GetCurrent() != this)
        return;
    PlatformDoneCurrent();
    SetThreadCurrent(nullptr);
    m_madeCurrent = false;
}

int32_t CZebContext::GetBackendType() const
{
    return m_device ? m_device->BackendType() : -1;
}

bool CZebContext::IsOwnerThread() const
{
    CNvThread* owner = m_core->OwnerThread();
    return owner && owner == CNvThread::currentThread();
}

bool CZebContext::CheckThread() const
{
    if (IsOwnerThread())
        return true;
    NvError() << "You are accessing ZEBA context in a wrong thread!";
    return false;
}

CZebCommandBuffer* CZebContext::BeginCommandEncoding(int32_t option)
{
    if (m_commandState != ZEB_COMMAND_IDLE) {
        NvError() << "Try to begin command encoding while command buffer is not idle!";
        return nullptr;
    }
    CZebCommandBuffer* buffer = GetCommandBuffer();
    if (m_commandBuffer)
        m_commandBuffer->Release();
    // The reference from GetCommandBuffer passes to m_commandBuffer; the caller gets a borrowed
    // pointer and must not use it after EndCommandEncoding without a reference of its own. On null
    // the state stays idle, so another attempt is possible.
    m_commandBuffer = buffer;
    if (!buffer)
        return nullptr;
    m_commandState = ZEB_COMMAND_ENCODING;
    buffer->BeginEncoding(option);
    return buffer;
}

void CZebContext::EndCommandEncoding()
{
    if (m_commandState != ZEB_COMMAND_ENCODING) {
        NvError() << "Try to end command encoding while not currently encoding commands!";
        return;
    }
    m_commandBuffer->CloseOpenPass();
    m_commandBuffer->EndEncoding();
    // The submitting state covers Commit, so that a clear, image upload or new encoding started
    // from inside it is refused; the context is idle again before Reset.
    m_commandState = ZEB_COMMAND_SUBMITTING;
    m_commandBuffer->Commit();
    m_commandState = ZEB_COMMAND_IDLE;
    m_commandBuffer->Reset();
    m_commandBuffer->Release();
    m_commandBuffer = nullptr;
}

bool CZebContext::EnterExternalRenderingPhase()
{
    if (m_commandState != ZEB_COMMAND_IDLE) {
        NvError() << "It not permitted to entering external rendering phase while command buffer "
                     "is not idle!";
        return false;
    }
    m_commandState = ZEB_COMMAND_EXTERNAL;
    if (SaveBackendState())
        return true;
    // A refused phase is never left by its caller: it must not keep the context from encoding.
    m_commandState = ZEB_COMMAND_IDLE;
    return false;
}

void CZebContext::LeaveExternalRenderingPhase()
{
    if (m_commandState != ZEB_COMMAND_EXTERNAL)
        return;
    RestoreBackendState();
    m_commandState = ZEB_COMMAND_IDLE;
}

void CZebContext::CommitBufferUploads()
{
    // Writes queued during encoding stay pending, so data a draw depends on has to be committed
    // before BeginCommandEncoding.
    if (m_commandState != ZEB_COMMAND_IDLE) {
        NvError() << "You can't commit buffer upload operations while command buffer is not idle!";
        return;
    }
    DoCommitBufferUploads();
}

bool CZebContext::ClearTexture(CZebTexture* texture, const SZebClearValue& value, int32_t x, int32_t y,
                               int32_t width, int32_t height, int32_t face, int32_t level)
{
    if (!texture || !texture->IsValid())
        return false;
    if (!FaceAndLevelAllowed(texture, face, level))
        return false;
    if (texture->GetContext() != this) {
        NvError() << "It's not allowed to clear a texture comes from other thread!";
        return false;
    }
    // The rectangle is measured against the chosen mip level, not the full texture, and a zero
    // width or height is replaced by the extent up to the edge.
    if (!ResolveClearRect(ZebMipLevelSize(texture->Size(), level), x, y, width, height))
        return false;
    if (m_commandState != ZEB_COMMAND_IDLE) {
        NvError() << "You can't clear texture while command buffer is not idle!";
        return false;
    }
    return DoClearTexture(texture, value, x, y, width, height, face, level);
}

bool CZebContext::ClearRenderBuffer(CZebRenderBuffer* renderBuffer, const SZebClearValue& value, int32_t x,
                                    int32_t y, int32_t width, int32_t height)
{
    if (!renderBuffer || !renderBuffer->IsValid())
        return false;
    if (!ResolveClearRect(renderBuffer->Size(), x, y, width, height))
        return false;
    if (m_commandState != ZEB_COMMAND_IDLE) {
        NvError() << "You can't clear render buffer while command buffer is not idle!";
        return false;
    }
    return DoClearRenderBuffer(renderBuffer, value, x, y, width, height);
}

bool CZebContext::UploadTextureImage(CZebTexture* texture, const void* source, int32_t pitch, int32_t x,
                                     int32_t y, int32_t width, int32_t height, int32_t face, int32_t level)
{
    // Zero width or height is refused here; the reach-to-the-edge meaning exists only for clears.
    if (!texture || !source || width <= 0 || height <= 0 || !texture->IsValid())
        return false;
    if (!FaceAndLevelAllowed(texture, face, level))
        return false;
    if (texture->GetContext() != this) {
        NvError() << "It's not allowed to upload image data to texture comes from other thread!";
        return false;
    }
    if (!RectInside(ZebMipLevelSize(texture->Size(), level), x, y, width, height))
        return false;
    if (m_commandState != ZEB_COMMAND_IDLE) {
        NvError() << "You can't upload texture while command buffer is not idle!";
        return false;
    }
    return DoUploadTextureImage(texture, source, pitch, x, y, width, height, face, level);
}

bool CZebContext::DownloadTextureImage(CZebTexture* texture, void* destination, int32_t pitch, int32_t x,
                                       int32_t y, int32_t width, int32_t height, int32_t face, int32_t level)
{
    if (!texture || !destination || width <= 0 || height <= 0 || !texture->IsValid())
        return false;
    if (!FaceAndLevelAllowed(texture, face, level))
        return false;
    if (!RectInside(ZebMipLevelSize(texture->Size(), level), x, y, width, height))
        return false;
    // Downloads also need the idle state, so they are refused during encoding, submission and the
    // external phase.
    if (m_commandState != ZEB_COMMAND_IDLE) {
        NvError() << "You can't download texture while command buffer is not idle!";
        return false;
    }
    return DoDownloadTextureImage(texture, destination, pitch, x, y, width, height, face, level);
}

CZebExternalRenderingHelper* CZebContext::GetExternalRenderingHelper()
{
    // Made on first request and owned by the context; the pointer is good until DetachAll.
    if (!m_externalHelper)
        m_externalHelper = std::make_unique<CZebExternalRenderingHelper>(this);
    return m_externalHelper.get();
}

CZebSampler* CZebContext::GetCachedSampler(int32_t slot, const SZebSamplerDesc& desc)
{
    // A bad slot is reported but still served, from slot 0's cache.
    if (slot < 0 || slot > 7) {
        NvError() << "Sampler slot index out of range!";
        slot = 0;
    }
    auto& cache = m_samplerCaches[slot];
    auto it = cache.find(desc);
    if (it != cache.end()) {
        // The caller gets a reference of its own on both paths, for a cached sampler here and a
        // new one below, and must release it.
        it->second->AddRef();
        return it->second;
    }
    CZebSampler* sampler = CreateSampler(desc);
    if (!sampler)
        return nullptr;
    sampler->AddRef(); // the cache's own reference
    cache.emplace(desc, sampler);
    return sampler;
}

void CZebContext::ReleaseCachedResources()
{
    if (m_commandState != ZEB_COMMAND_IDLE) {
        NvError() << "It not permitted to releasing cached resources while command buffer is not "
                     "idle!";
        return;
    }
    ClearSamplerCaches();
    // Frees only blocks waiting for reuse; mapped and pending ones keep their data.
    if (m_uploadManager)
        m_uploadManager->FreeFreeBlocks();
    // Pointers obtained from GrowScratch are invalid after this.
    std::free(m_scratch);
    m_scratch = nullptr;
    m_scratchSize = 0;
    ReleaseBackendCaches();
}

CZebBuffer* CZebContext::CreateBufferWithData(int32_t usage, int32_t byteSize, const void* data)
{
    if (!data || byteSize <= 0)
        return nullptr;
    CZebBuffer* buffer = CreateBuffer(usage, ZEB_BUFFER_UPDATE_STATIC, byteSize);
    // A buffer that is invalid or did not accept the data is released, so the caller gets null
    // instead of a buffer with undefined contents.
    if (buffer && (!buffer->IsValid() || !buffer->UploadData(0, data, byteSize))) {
        buffer->Release();
        return nullptr;
    }
    return buffer;
}

void* CZebContext::MapBufferRange(CZebBuffer* buffer, int32_t offset, int32_t size)
{
    return m_uploadManager ? m_uploadManager->Map(buffer, offset, size) : nullptr;
}

void CZebContext::UnmapBufferRange(void* data)
{
    if (m_uploadManager)
        m_uploadManager->Unmap(data);
}

// Returns a block of at least size bytes, or null. Growing frees the old block without copying, so
// earlier contents and pointers are lost.
uint8_t* CZebContext::GrowScratch(uint64_t size)
{
    if (size <= m_scratchSize && m_scratch)
        return m_scratch;
    // The size is 64-bit so that a large pitch times height cannot wrap into a small buffer; checked
    // before rounding up, which would wrap near the top of the range.
    if (size > 0x7FFFFFFFu)
        return nullptr;
    // Rounds up to whole 4096-byte steps: 5000 becomes 8192. That also makes the size a multiple
    // of 64, which aligned_alloc asks for.
    const uint64_t rounded = (size + 4095u) & ~uint64_t(4095u);
    // 0x7FFFFFFF passes the first check but rounds up to 0x80000000, which is refused here.
    if (rounded > 0x7FFFFFFFu)
        return nullptr;
    std::free(m_scratch);
    m_scratch = static_cast<uint8_t*>(std::aligned_alloc(64, static_cast<size_t>(rounded)));
    m_scratchSize = m_scratch ? static_cast<uint32_t>(rounded) : 0;
    return m_scratch;
}
