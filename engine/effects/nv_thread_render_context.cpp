/*
 * Builds and dismantles the objects a thread renders with. Setup goes from the bottom up: GL
 * context, render context, host allocator, GPU allocator, then the resource manager, which is
 * given both allocators. Teardown starts with the manager and ends with the render context, so the
 * GPU objects go while their context still exists. As the manager is made last, its presence marks
 * a completed Setup.
 */
#include "engine/effects/nv_thread_render_context.h"

#include "engine/effects/nv_video_effect_resource_manager.h"
#include "engine/foundation/nv_log.h"
#include "engine/media/frames/nv_host_video_frame.h"
#include "engine/render/abstraction/nv_gpu_video_frame.h"
#include "engine/render/abstraction/zeb_context.h"
#include "engine/render/opengl/nv_opengl_context.h"

CNvThreadRenderContext::~CNvThreadRenderContext()
{
    Teardown();
}

bool CNvThreadRenderContext::Setup(SZebOglContextInitParams* params, uint64_t budget, bool flag)
{
    // With a zero budget params is never touched and may be null; the manager then gets a null GPU
    // allocator.
    if (budget != 0) {
        if (!params)
            return false;
        if (!params->glContext) {
            params->glContext = new CNvOpenGLContext();
            // Textures then pass between this thread and the preview's GL context.
            NvShareWithGuiGlobalContext(params->glContext);
            if (!params->glContext->Create(0)) {
                NvError() << "Failed to create OpenGL context!";
                delete params->glContext;
                params->glContext = nullptr;
                Teardown();
                return false;
            }
        } else if (!params->glContext->IsValid()) {
            return false;
        }
        if (!params->glContext->MakeCurrent()) {
            NvError() << "makeCurrent() failed!";
            Teardown();
            return false;
        }
        // On a repeated Setup the old render context goes before its replacement is made.
        if (m_context) {
            m_context->DoneCurrent();
            delete m_context;
            m_context = nullptr;
        }
        m_context = CZebContext::CreateOglContext(params, 0);
        if (!m_context || !m_context->MakeCurrent()) {
            NvError() << "Failed to create OpenGL ZEBA context!";
            Teardown();
            return false;
        }
    }
    if (NV_FAILED(NvCreateHostVideoFrameAllocator(0, m_hostAllocator.ReleaseAndGetAddressOf())) ||
        !m_hostAllocator) {
        Teardown();
        return false;
    }
    // A success code without an object counts as a failure too, here and for the other two
    // factories.
    if (budget != 0 && (NV_FAILED(NvCreateGpuVideoFrameAllocator(budget, flag, true,
                                                                 m_gpuAllocator.ReleaseAndGetAddressOf())) ||
                        !m_gpuAllocator)) {
        Teardown();
        return false;
    }
    if (NV_FAILED(NvCreateVideoEffectResourceManager(m_hostAllocator.Get(), m_gpuAllocator.Get(), true,
                                                     m_resourceManager.ReleaseAndGetAddressOf())) ||
        !m_resourceManager) {
        NvError() << "Failed to create video effect resource manager!";
        Teardown();
        return false;
    }
    return true;
}

void CNvThreadRenderContext::ReleaseCachedResources()
{
    if (!m_resourceManager)
        return;
    // The manager's caches go first, so that the allocators' Cleanup can also drop what those
    // caches held.
    m_resourceManager->ReleaseCaches();
    if (m_gpuAllocator)
        m_gpuAllocator->Cleanup();
    if (m_hostAllocator)
        m_hostAllocator->Cleanup();
}

// Works on a half-finished Setup and can be repeated, because each member is checked and then
// emptied. Reset drops only this holder's reference, which is why Shutdown is called explicitly
// before it.
void CNvThreadRenderContext::Teardown()
{
    if (m_resourceManager) {
        m_resourceManager->Shutdown();
        m_resourceManager.Reset();
    }
    if (m_hostAllocator) {
        m_hostAllocator->Shutdown();
        m_hostAllocator.Reset();
    }
    if (m_gpuAllocator) {
        m_gpuAllocator->Shutdown();
        m_gpuAllocator.Reset();
    }
    if (m_context) {
        m_context->DoneCurrent();
        delete m_context;
        m_context = nullptr;
    }
}
