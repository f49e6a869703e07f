/*
 * A test builds one rig around a render context, fills frames with HostFrame and checks what
 * ReadRgba brings back. The rig holds both allocators and the manager made from them, while the
 * context is borrowed and must stay valid as long as textures are read through it. ReadRgba
 * downloads two texture formats directly and sends others through a draw into an RGBA8 frame, so
 * its results share one layout of four doubles per pixel.
 */
#pragma once
// What the image-texture and texture-cache tests share: the engine's resource manager over the
// thread's allocators, host frames to upload, and the pixels of any texture read back as RGBA
// floats, top row first.

#include "engine/effects/nv_gpu_frame_helpers.h"
#include "engine/effects/nv_video_effect_resource_manager.h"
#include "engine/effects/nv_zeb_texture_video_frame_wrapper.h"
#include "engine/foundation/nv_com_ptr.h"
#include "engine/media/frames/nv_host_video_frame.h"
#include "engine/render/abstraction/nv_gpu_video_frame.h"
#include "engine/render/abstraction/zeb_context.h"
#include "engine/render/abstraction/zeb_resource.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

namespace vantrel::test {

// Splits the bits into sign, five exponent bits and ten mantissa bits. Exponent 0 means zero or a
// subnormal, m * 2^-24; otherwise the implicit leading one makes it (1024 + m) * 2^(e - 25). For
// 0x3C00, e is 15 and m is 0, so the result is 1024 * 2^-10 = 1.
inline double HalfToDouble(uint16_t h)
{
    const int e = (h >> 10) & 31, m = h & 1023;
    const double v = e == 0 ? std::ldexp(m, -24) : std::ldexp(1024 + m, e - 25);
    return (h & 0x8000) ? -v : v;
}

struct STextureRig
{
    CZebContext* context;
    CNvComPtr<INvVideoFrameAllocator> host, gpu;
    CNvComPtr<INvVideoEffectResourceManager> manager;

    explicit STextureRig(CZebContext* c) : context(c)
    {
        EXPECT_EQ(NvCreateHostVideoFrameAllocator(0, host.ReleaseAndGetAddressOf()), NV_NOERROR);
        EXPECT_EQ(NvCreateGpuVideoFrameAllocator(256 << 20, false, true, gpu.ReleaseAndGetAddressOf()),
                  NV_NOERROR);
        // The manager is built from both allocators, so they have to exist first. The checks are
        // EXPECT because gtest's ASSERT macros return from the function and cannot be used in a
        // constructor.
        EXPECT_EQ(
            NvCreateVideoEffectResourceManager(host.Get(), gpu.Get(), true, manager.ReleaseAndGetAddressOf()),
            NV_NOERROR);
    }
    ~STextureRig()
    {
        // The manager goes before the allocators it was built on.
        manager->Shutdown();
        manager.Reset();
        gpu->Shutdown();
        host->Shutdown();
    }

    // A host frame whose byte c of pixel (x, y) is value(x, y, c).
    template <typename F>
    CNvComPtr<INvVideoFrame> HostFrame(int32_t format, int32_t w, int32_t h, int32_t bytesPerPixel, F value,
                                       int32_t rotation = 0)
    {
        const SNvImagePosition pos = {w, h, 0, 0};
        const SNvRational one = {1, 1};
        CNvComPtr<INvVideoFrame> f;
        EXPECT_EQ(host->AllocateVideoFrame(format, &pos, &one, &one, rotation, f.ReleaseAndGetAddressOf()),
                  NV_NOERROR);
        // EXPECT does not stop the function, so a failed allocation has to leave before the planes
        // are read.
        if (!f)
            return f;
        SNvVideoFramePlanes planes;
        f->GetPlanes(&planes);
        for (int y = 0; y < h; ++y) {
            // Rows are found by pitch, since a row in memory may be longer than w * bytesPerPixel.
            uint8_t* row = static_cast<uint8_t*>(planes.planes[0]) + y * planes.pitches[0];
            for (int x = 0; x < w; ++x)
                for (int c = 0; c < bytesPerPixel; ++c)
                    row[x * bytesPerPixel + c] = uint8_t(value(x, y, c));
        }
        return f;
    }

    // RGBA in [0, 1] (beyond for half floats), top row first. One-channel textures are drawn into
    // an RGBA8 frame first, the way an effect samples them.
    std::vector<double> ReadRgba(CZebTexture* t)
    {
        std::vector<double> out;
        if (!t)
            return out;
        // The recursive call ends after one step, because the frame drawn here is RGBA8.
        if (t->Format() != ZEB_FORMAT_RGBA8 && t->Format() != ZEB_FORMAT_RGBA16F) {
            CNvComPtr<INvVideoFrame> wrapped, drawn;
            NvWrapTextureAsVideoFrame(t, {1, 1}, wrapped.ReleaseAndGetAddressOf());
            const SNvImagePosition pos = {t->Size().width, t->Size().height, 0, 0};
            const SNvRational one = {1, 1};
            EXPECT_EQ(gpu->AllocateVideoFrame(NV_PIXFMT_GPU_RGBA8, &pos, &one, &one, 0,
                                              drawn.ReleaseAndGetAddressOf()),
                      NV_NOERROR);
            if (!wrapped || !drawn)
                return out;
            NvCopyGpuVideoFrame(wrapped.Get(), drawn.Get(), manager.Get());
            return ReadRgba(drawn->GetTexture());
        }
        const int w = t->Size().width, h = t->Size().height;
        const bool half = t->Format() == ZEB_FORMAT_RGBA16F;
        std::vector<uint8_t> bytes(size_t(w * h * (half ? 8 : 4)));
        EXPECT_TRUE(context->DownloadTextureImage(t, bytes.data(), w * (half ? 8 : 4), 0, 0, w, h, 0, 0));
        out.resize(size_t(w * h * 4));
        for (int y = 0; y < h; ++y) {
            // A bottom-up texture stores its last row first: with h = 4, output row 0 comes from
            // stored row 3.
            const int row = t->IsBottomUp() ? h - 1 - y : y;
            for (int i = 0; i < w * 4; ++i) {
                // This index counts components, not bytes, so a half float starts at byte at * 2.
                const size_t at = size_t(row * w * 4 + i);
                double v;
                if (half) {
                    uint16_t bits;
                    std::memcpy(&bits, &bytes[at * 2], 2);
                    v = HalfToDouble(bits);
                } else {
                    v = bytes[at] / 255.0;
                }
                out[size_t(y * w * 4 + i)] = v;
            }
        }
        return out;
    }
};

} // namespace vantrel::test
