#pragma once
// CNvThreadRenderContext: what each rendering thread owns (the video source, the video processor,
// the file writer): its GL context and render context, its host and GPU frame allocators (the GPU
// one owns the thread's texture pool) and its video effect resource manager. A component sets it up
// on its start event and tears it down in its destructor, on its own thread.

#include "engine/foundation/nv_com_ptr.h"

#include <cstdint>

class CZebContext;
class INvVideoEffectResourceManager;
class INvVideoFrameAllocator;
struct SZebOglContextInitParams;

class CNvThreadRenderContext
{
public:
    CNvThreadRenderContext() = default;
    ~CNvThreadRenderContext();
    CNvThreadRenderContext(const CNvThreadRenderContext&) = delete;
    CNvThreadRenderContext& operator=(const CNvThreadRenderContext&) = delete;

    // budget 0: the component does not render on the GPU (no GL context, no GPU allocator). With a
    // budget, params name the device and may carry a GL context; one is made (and stored in params)
    // when they do not. False, with everything torn down, on any failure.
    bool Setup(SZebOglContextInitParams* params, uint64_t budget, bool flag);
    bool IsReady() const { return static_cast<bool>(m_resourceManager); }
    void ReleaseCachedResources();
    void Teardown();

    CZebContext* Context() const { return m_context; }
    INvVideoFrameAllocator* HostAllocator() const { return m_hostAllocator.Get(); }
    INvVideoFrameAllocator* GpuAllocator() const { return m_gpuAllocator.Get(); }
    INvVideoEffectResourceManager* ResourceManager() const { return m_resourceManager.Get(); }

private:
    CZebContext* m_context = nullptr;
    CNvComPtr<INvVideoFrameAllocator> m_hostAllocator;
    CNvComPtr<INvVideoFrameAllocator> m_gpuAllocator;
    CNvComPtr<INvVideoEffectResourceManager> m_resourceManager;
};

// The effect layer's name for the same per-thread holder.
using CNvVideoEffectContext = CNvThreadRenderContext;
