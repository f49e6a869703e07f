#pragma once
// What the storyboard frame benchmarks start from: an OpenGL render context made current and a
// resource manager with a GPU frame allocator and the host-to-GPU copier (the storyboard uploads
// its pictures and glyph masks through it), the GPU compositor too when a benchmark blends.

#include "engine/effects/nv_gpu_compositor.h"
#include "engine/effects/nv_host_gpu_copier.h"
#include "engine/render/abstraction/nv_gpu_video_frame.h"
#include "engine/render/abstraction/zeb_context.h"
#include "engine/render/abstraction/zeb_device.h"
#include "tests/engine/effects/test_video_effect_support.h"
#include "tests/engine/render/render_test_support.h"

struct SStoryboardGlRig
{
    CZebDevice* device = nullptr;
    CZebContext* context = nullptr;
    CNvComPtr<vantrel::test::CFakeResourceManager> manager;

    // False when there is no GL context.
    bool Open(bool withCompositor = false)
    {
        device = CZebDevice::Create(ZEB_BACKEND_OPENGL);
        context = vantrel::test::CreateRenderContext(device);
        if (!context || !context->MakeCurrent())
            return false;
        manager = CNvComPtr<vantrel::test::CFakeResourceManager>::Adopt(new vantrel::test::CFakeResourceManager(0));
        NvCreateGpuVideoFrameAllocator(512ull << 20, false, true, manager->gpuAllocator.ReleaseAndGetAddressOf());
        NvCreateHostGPUCopier("host_gpu_copier", manager.Get(), 1, manager->hostGpuCopier.ReleaseAndGetAddressOf());
        if (withCompositor)
            NvCreateGpuCompositor("gpu_compositor", manager.Get(), 1, manager->compositor.ReleaseAndGetAddressOf());
        return true;
    }

    CNvComPtr<INvVideoFrame> GpuFrame(int w, int h) const
    {
        static const SNvRational one = {1, 1};
        const SNvImagePosition pos = {w, h, 0, 0};
        CNvComPtr<INvVideoFrame> f;
        manager->gpuAllocator->AllocateVideoFrame(NV_PIXFMT_GPU_RGBA8, &pos, &one, &one, 0, f.ReleaseAndGetAddressOf());
        return f;
    }

    // After the benchmarks, once their own frames are released: the effects, the allocator and the
    // manager go while the context is still current.
    void Close()
    {
        manager->compositor.Reset();
        manager->hostGpuCopier.Reset();
        manager->gpuAllocator->Shutdown();
        manager->Shutdown();
        context->DoneCurrent();
    }
};
