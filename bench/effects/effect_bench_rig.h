#pragma once
// What the full-HD effect benchmarks start from: an OpenGL render context made current, host and
// GPU frame allocators with an effect resource manager over them (the built-in effects
// registered), RGBA8 GPU frames, and the test pattern most of them feed their effects.

#include "engine/effects/nv_video_effect_registry.h"
#include "engine/effects/nv_video_effect_resource_manager.h"
#include "engine/media/frames/nv_host_video_frame.h"
#include "engine/render/abstraction/nv_gpu_video_frame.h"
#include "engine/render/abstraction/zeb_context.h"
#include "engine/render/abstraction/zeb_device.h"
#include "tests/engine/render/render_test_support.h"

#include <cstdint>
#include <vector>

struct SEffectBenchRig
{
    static constexpr int kFrameWidth = 1920;
    static constexpr int kFrameHeight = 1080;

    CZebDevice* device = nullptr;
    CZebContext* context = nullptr;
    CNvComPtr<INvVideoFrameAllocator> host, gpu;
    CNvComPtr<INvVideoEffectResourceManager> manager;

    // False when there is no GL context or no resource manager.
    bool Open()
    {
        NvRegisterBuiltinVideoEffects();
        device = CZebDevice::Create(ZEB_BACKEND_OPENGL);
        context = vantrel::test::CreateRenderContext(device);
        if (!context || !context->MakeCurrent())
            return false;
        NvCreateHostVideoFrameAllocator(0, host.ReleaseAndGetAddressOf());
        NvCreateGpuVideoFrameAllocator(512ull << 20, false, true, gpu.ReleaseAndGetAddressOf());
        NvCreateVideoEffectResourceManager(host.Get(), gpu.Get(), true, manager.ReleaseAndGetAddressOf());
        return manager != nullptr;
    }

    // After the benchmarks, once their own effects and frames are released: the manager and the
    // allocators go while the context is still current, then the context.
    void Close()
    {
        manager->Shutdown();
        manager.Reset();
        gpu->Shutdown();
        context->DoneCurrent();
        delete context;
        context = nullptr;
    }

    CNvComPtr<INvVideoFrame> GpuFrame(int w = kFrameWidth, int h = kFrameHeight) const
    {
        static const SNvRational one = {1, 1};
        const SNvImagePosition pos = {w, h, 0, 0};
        CNvComPtr<INvVideoFrame> f;
        gpu->AllocateVideoFrame(NV_PIXFMT_GPU_RGBA8, &pos, &one, &one, 0, f.ReleaseAndGetAddressOf());
        return f;
    }

    // An opaque pattern of ramps and crossings with no flat area, over a full-size frame.
    void UploadPattern(INvVideoFrame* frame) const
    {
        const int w = kFrameWidth, h = kFrameHeight;
        std::vector<uint8_t> pixels(size_t(w) * size_t(h) * 4);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                uint8_t* p = &pixels[(size_t(y) * size_t(w) + size_t(x)) * 4];
                p[0] = uint8_t(x * 7 + y);
                p[1] = uint8_t(y * 3 + x / 5);
                p[2] = uint8_t(x ^ y);
                p[3] = 255;
            }
        context->UploadTextureImage(frame->GetTexture(), pixels.data(), w * 4, 0, 0, w, h, 0, 0);
    }
};
