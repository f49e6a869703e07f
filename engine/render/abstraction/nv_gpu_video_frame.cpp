/*
 * Makes video frames whose picture is a texture lent by a pool, and gives the texture back when
 * the frame dies. The allocator checks the request, takes a texture from its pool and wraps it in
 * a frame together with the picture's geometry. Each frame made here holds a reference to the
 * allocator, which owns the pool, so the pool is still there when the texture has to go back. The
 * pool itself deals with the thread the return comes from.
 */
#include "engine/render/abstraction/nv_gpu_video_frame.h"

#include "engine/foundation/nv_thread.h"
#include "engine/render/abstraction/nv_texture_manager.h"
#include "engine/render/abstraction/zeb_context.h"
#include "engine/render/abstraction/zeb_device.h"
#include "engine/render/abstraction/zeb_resource.h"
#include "engine/render/opengl/zeb_ogl_resources.h"

#include <cstring>

CNvGpuVideoFrame::CNvGpuVideoFrame(CNvGpuVideoFrameAllocator* allocator, CZebTexture* texture,
                                   int32_t pixelFormat, const SNvImagePosition& imagePosition,
                                   const SNvRational& pixelAspectRatio, const SNvRational& proxyScale,
                                   int32_t displayRotation)
    : m_allocator(allocator), m_texture(texture)
{
    if (m_allocator)
        m_allocator->AddRef();
    m_pixelFormat = pixelFormat;
    m_memoryLocation = NV_MEMORY_LOCATION_GPU;
    m_imagePosition = imagePosition;
    m_pixelAspectRatio = pixelAspectRatio;
    m_proxyScale = proxyScale;
    m_displayRotation = displayRotation;
}

CNvGpuVideoFrame::~CNvGpuVideoFrame()
{
    // The texture goes back before the allocator is let go, because that release may be the last
    // one and take the pool with it. ReleaseTexture uses up the frame's reference; a frame without
    // an allocator drops the reference itself.
    if (m_texture && m_allocator)
        m_allocator->TextureManager()->ReleaseTexture(m_texture);
    else if (m_texture)
        m_texture->Release();
    if (m_allocator)
        m_allocator->Release();
}

NvResult CNvGpuVideoFrame::NonDelegatingQueryInterface(const SNvGuid& iid, void** out)
{
    if (!out)
        return NV_E_NULL_POINTER;
    if (iid == IID_INvVideoFrameTextureControl)
        return GetInterface(static_cast<INvVideoFrameTextureControl*>(this), out);
    return CNvBaseVideoFrame::NonDelegatingQueryInterface(iid, out);
}

NvResult CNvGpuVideoFrame::GetPlanes(SNvVideoFramePlanes* out)
{
    if (!out)
        return NV_E_NULL_POINTER;
    // The pixels are in a texture, so there are no planes in memory to describe; the caller gets
    // success with a zeroed structure.
    std::memset(out, 0, sizeof(*out));
    return NV_NOERROR;
}

CNvThread* CNvGpuVideoFrame::GetOwnerThread()
{
    return m_allocator ? m_allocator->TextureManager()->thread() : nullptr;
}

CNvGpuVideoFrameAllocator::CNvGpuVideoFrameAllocator(uint64_t budget, bool creationFlag, bool threadBound)
    : m_manager(new CNvTextureManager(budget, creationFlag, threadBound)), m_threadBound(threadBound)
{
}

CNvGpuVideoFrameAllocator::~CNvGpuVideoFrameAllocator()
{
    // A thread-bound pool must not be torn down on another thread, so there its deletion is passed
    // on with deleteLater; otherwise it is deleted at once.
    if (m_threadBound && CNvThread::currentThread() != m_manager->thread())
        m_manager->deleteLater();
    else
        delete m_manager;
}

NvResult CNvGpuVideoFrameAllocator::NonDelegatingQueryInterface(const SNvGuid& iid, void** out)
{
    if (!out)
        return NV_E_NULL_POINTER;
    if (iid == IID_INvVideoFrameAllocator)
        return GetInterface(static_cast<INvVideoFrameAllocator*>(this), out);
    return CNvLightUnknown::NonDelegatingQueryInterface(iid, out);
}

NvResult CNvGpuVideoFrameAllocator::AllocateVideoFrame(int32_t pixelFormat,
                                                       const SNvImagePosition* imagePosition,
                                                       const SNvRational* pixelAspectRatio,
                                                       const SNvRational* proxyScale, int32_t displayRotation,
                                                       INvVideoFrame** out)
{
    if (!out)
        return NV_E_NULL_POINTER;
    *out = nullptr;
    if (!imagePosition || !pixelAspectRatio || !proxyScale)
        return NV_E_NULL_POINTER;
    if ((pixelFormat != NV_PIXFMT_GPU_RGBA8 && pixelFormat != NV_PIXFMT_GPU_RGBA16F) ||
        imagePosition->width <= 0 || imagePosition->height <= 0 || pixelAspectRatio->num <= 0 ||
        pixelAspectRatio->den <= 0 || proxyScale->num <= 0 || proxyScale->den <= 0)
        return NV_E_INVALID_ARGUMENT;
    const int32_t format = pixelFormat == NV_PIXFMT_GPU_RGBA16F ? ZEB_FORMAT_RGBA16F : ZEB_FORMAT_RGBA8;
    // The texture arrives with a reference for the caller, which the frame below takes over. Null
    // stands for every refusal of the pool, such as a wrong thread or no room in time.
    CZebTexture* texture = m_manager->AllocateTexture(format, imagePosition->width, imagePosition->height);
    if (!texture)
        return NV_E_GPU_RESOURCES_UNAVAILABLE;
    CZebContext* owner = texture->GetContext();
    // Set on reused textures as well as new ones, so the frame starts with a known orientation;
    // NvTextureOrientationFlagIsZero reads this mark back.
    if (owner && owner->GetBackendType() == ZEB_BACKEND_OPENGL)
        static_cast<CZebOglTexture*>(texture)->SetBottomUp(true);
    auto* frame = new CNvGpuVideoFrame(this, texture, pixelFormat, *imagePosition, *pixelAspectRatio,
                                       *proxyScale, displayRotation);
    *out = frame; // construction reference
    return NV_NOERROR;
}

NvResult CNvGpuVideoFrameAllocator::Cleanup()
{
    // The pool reports a refused call in the log, so the result here is NV_NOERROR either way.
    m_manager->Cleanup();
    return NV_NOERROR;
}

NvResult CNvGpuVideoFrameAllocator::Shutdown()
{
    // Frames may still be alive at this point; their textures are then freed one by one as they
    // come back.
    m_manager->Shutdown();
    return NV_NOERROR;
}

void CNvGpuVideoFrameAllocator::PrintDebugInfo()
{
    m_manager->PrintDebugInfo();
}

NvResult NvCreateGpuVideoFrameAllocator(uint64_t budget, bool creationFlag, bool threadBound,
                                        INvVideoFrameAllocator** out)
{
    if (!out)
        return NV_E_NULL_POINTER;
    *out = new CNvGpuVideoFrameAllocator(budget, creationFlag, threadBound);
    return NV_NOERROR;
}
