#pragma once
// What the storyboard frame benchmarks start from: an OpenGL render context made current and a
// resource manager with a GPU frame allocator and the host-to-GPU copier (the storyboard uploads
// its pictures and glyph masks through it), the GPU compositor too when a benchmark blends.

#include "bench/bench_gl_quad.h"
#include "engine/effects/nv_gpu_compositor.h"
#include "engine/effects/nv_host_gpu_copier.h"
#include "engine/render/abstraction/nv_common_pipelines.h"
#include "engine/render/abstraction/nv_gpu_video_frame.h"
#include "engine/render/abstraction/zeb_context.h"
#include "engine/render/abstraction/zeb_device.h"
#include "engine/render/abstraction/zeb_graphics_render_target.h"
#include "tests/engine/effects/test_video_effect_support.h"
#include "tests/engine/render/render_test_support.h"

#include <cstring>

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

    // The linear sampler the render layer's textured quads are drawn with.
    CZebSampler* LinearSampler() const
    {
        SZebSamplerDesc linear;
        linear.minFilter = linear.magFilter = 2;
        return context->GetCachedSampler(0, linear);
    }

    // One pass of the render layer drawing a textured quad over `target` (width × height) through
    // the common DrawTexture2D pipeline `p`: `quad` holds the four vertices as clip-space x, y and
    // texture u, v; `clear` clears the target first, else the quad blends over it.
    void DrawQuad(const SNvDrawTexture2DPipeline& p, CZebTexture* texture, CZebSampler* sampler,
                  const float quad[16], INvVideoFrame* target, int width, int height, bool clear) const
    {
        float uniforms[17] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 1};
        void* mapped = context->MapBufferRange(p.uniforms, 0, sizeof(uniforms));
        std::memcpy(mapped, uniforms, sizeof(uniforms));
        context->UnmapBufferRange(mapped);
        mapped = context->MapBufferRange(p.vertices, 0, 16 * sizeof(float));
        std::memcpy(mapped, quad, 16 * sizeof(float));
        context->UnmapBufferRange(mapped);
        const SZebResourceBinding entries[2] = {SZebResourceBinding::InitBuffer(0, 3, p.uniforms),
                                                SZebResourceBinding::InitTexture(1, 2, texture, sampler)};
        CZebShaderResourceBindings* bindings = context->CreateShaderResourceBindings(entries, 2);
        BenchDrawQuadPass(context, target->GetTexture(), p.pipeline, p.vertices, bindings, width, height,
                          clear ? ZEB_LOAD_CLEAR : ZEB_LOAD_LOAD);
        bindings->Release();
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
