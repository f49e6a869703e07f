#pragma once
// Shared by the golden tests of the GPU image effects: a resource manager with a GPU frame
// allocator, frames with a chosen geometry, upload of 8-bit pictures, read-back of 8-bit and
// half-float frames as top-down float RGBA, and a frame stand-in that takes the context's command
// buffer the first time its texture is asked for (a render that loses its command buffer midway).

#include "engine/effects/nv_base_video_effect.h"
#include "engine/effects/nv_gpu_frame_helpers.h"
#include "engine/effects/nv_video_effect.h"
#include "engine/render/abstraction/nv_gpu_video_frame.h"
#include "engine/render/abstraction/zeb_context.h"
#include "tests/engine/effects/test_video_effect_support.h"

#include <QtCore/qfloat16.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

namespace vantrel::test {

struct SRgba
{
    double r = 0, g = 0, b = 0, a = 0;
    double& operator[](int i) { return i == 0 ? r : i == 1 ? g : i == 2 ? b : a; }
    double operator[](int i) const { return i == 0 ? r : i == 1 ? g : i == 2 ? b : a; }
};

// Top-down rows of straight-from-texture values (premultiplied where the pictures are).
struct SPicture
{
    int width = 0, height = 0;
    std::vector<SRgba> px;
    SRgba& at(int x, int y) { return px[size_t(y * width + x)]; }
    const SRgba& at(int x, int y) const { return px[size_t(y * width + x)]; }
};

inline CNvComPtr<CFakeResourceManager> GpuEffectManager()
{
    auto m = CNvComPtr<CFakeResourceManager>::Adopt(new CFakeResourceManager(0));
    EXPECT_EQ(NvCreateGpuVideoFrameAllocator(64 << 20, false, true, m->gpuAllocator.ReleaseAndGetAddressOf()),
              NV_NOERROR);
    return m;
}

// What a GPU effect test holds: the render context, a manager with a GPU frame allocator of its own,
// and the effect made on that manager. The allocator shuts down after the effect goes, with the rig.
struct SGpuEffectRig
{
    CZebContext* context;
    CNvComPtr<CFakeResourceManager> manager = GpuEffectManager();
    CNvComPtr<INvVideoEffect> effect;

    explicit SGpuEffectRig(CZebContext* c) : context(c) {}
    ~SGpuEffectRig()
    {
        effect.Reset();
        manager->gpuAllocator->Shutdown();
    }
    SGpuEffectRig(const SGpuEffectRig&) = delete;
    SGpuEffectRig& operator=(const SGpuEffectRig&) = delete;

    // Makes the effect through one of the NvCreate… factories of the built-in GPU effects.
    template <class Factory> void Create(Factory create, const char* name)
    {
        EXPECT_EQ(create(name, manager.Get(), 1, effect.ReleaseAndGetAddressOf()), NV_NOERROR);
    }
    template <class Effect> Effect* As() const
    {
        return static_cast<Effect*>(static_cast<CNvBaseVideoEffect*>(effect.Get()));
    }
};

struct SFrameGeometry
{
    int width = 8, height = 6;
    int centreX = 0, centreY = 0;
    SNvRational par = {1, 1};
    SNvRational proxy = {1, 1};
    int rotation = 0;
};

inline CNvComPtr<INvVideoFrame> GpuFrame(CFakeResourceManager* m, int32_t format, const SFrameGeometry& g)
{
    const SNvImagePosition pos = {g.width, g.height, g.centreX, g.centreY};
    CNvComPtr<INvVideoFrame> f;
    EXPECT_EQ(m->gpuAllocator->AllocateVideoFrame(format, &pos, &g.par, &g.proxy, g.rotation,
                                                  f.ReleaseAndGetAddressOf()),
              NV_NOERROR);
    return f;
}

// 8-bit values of a picture (each channel rounded to the nearest 1/255).
inline std::vector<uint8_t> ToBytes(const SPicture& p)
{
    std::vector<uint8_t> bytes;
    for (const SRgba& c : p.px)
        for (int ch = 0; ch < 4; ++ch) {
            const double v = c[ch] < 0 ? 0 : c[ch] > 1 ? 1 : c[ch];
            bytes.push_back(uint8_t(v * 255.0 + 0.5));
        }
    return bytes;
}

// The picture as the texture will hold it: every value on the 8-bit grid.
inline SPicture Quantised(const SPicture& p)
{
    SPicture q = p;
    const std::vector<uint8_t> b = ToBytes(p);
    for (size_t i = 0; i < q.px.size(); ++i)
        for (int ch = 0; ch < 4; ++ch)
            q.px[i][ch] = b[i * 4 + size_t(ch)] / 255.0;
    return q;
}

// Uploads an 8-bit picture (top row first); the texture is then stored top-down.
inline void Upload(CZebContext* c, INvVideoFrame* f, const SPicture& p)
{
    const std::vector<uint8_t> bytes = ToBytes(p);
    CZebTexture* t = f->GetTexture();
    ASSERT_EQ(t->Size().width, p.width);
    ASSERT_EQ(t->Size().height, p.height);
    ASSERT_TRUE(c->UploadTextureImage(t, bytes.data(), p.width * 4, 0, 0, p.width, p.height, 0, 0));
}

inline SPicture ReadBack(CZebContext* c, INvVideoFrame* f)
{
    CZebTexture* t = f->GetTexture();
    SPicture p;
    p.width = t->Size().width;
    p.height = t->Size().height;
    p.px.resize(size_t(p.width * p.height));
    const bool half = t->Format() == ZEB_FORMAT_RGBA16F;
    const int bpp = half ? 8 : 4;
    std::vector<uint8_t> raw(size_t(p.width * p.height * bpp));
    EXPECT_TRUE(c->DownloadTextureImage(t, raw.data(), p.width * bpp, 0, 0, p.width, p.height, 0, 0));
    for (int y = 0; y < p.height; ++y) {
        const int row = t->IsBottomUp() ? p.height - 1 - y : y;
        for (int x = 0; x < p.width; ++x)
            for (int ch = 0; ch < 4; ++ch) {
                const size_t i = size_t((row * p.width + x) * 4 + ch);
                if (half) {
                    qfloat16 h;
                    std::memcpy(&h, raw.data() + i * 2, 2);
                    p.at(x, y)[ch] = double(float(h));
                } else {
                    p.at(x, y)[ch] = raw[i] / 255.0;
                }
            }
    }
    return p;
}

inline SPicture Solid(int w, int h, SRgba c)
{
    SPicture p;
    p.width = w;
    p.height = h;
    p.px.assign(size_t(w * h), c);
    return p;
}

// A premultiplied picture of varied colours and alphas (transparent and opaque pixels included).
inline SPicture Varied(int w, int h, uint32_t seed)
{
    SPicture p = Solid(w, h, {});
    uint32_t s = seed * 2654435761u + 12345u;
    auto next = [&s]() {
        s = s * 1664525u + 1013904223u;
        return double((s >> 8) & 0xFFFF) / 65535.0;
    };
    const double alphas[] = {0.0, 0.25, 0.5, 0.8, 1.0, 1.0};
    for (SRgba& c : p.px) {
        c.a = alphas[int(next() * 5.999)];
        c.r = next() * c.a;
        c.g = next() * c.a;
        c.b = next() * c.a;
    }
    return Quantised(p);
}

// Frame stand-in over a real GPU frame: the first GetTexture leaves the context encoding, so the
// effect's next pass cannot begin a command buffer. The test ends the encoding afterwards.
class CCommandThiefFrame : public CFakeFrame
{
public:
    CCommandThiefFrame(INvVideoFrame* inner, CZebContext* context)
        : CFakeFrame(inner->GetPixelFormat(), NV_MEMORY_LOCATION_GPU), m_inner(inner), m_context(context)
    {
        inner->GetImagePosition(&m_imagePosition);
        inner->GetPixelAspectRatio(&m_pixelAspectRatio);
        inner->GetProxyScale(&m_proxyScale);
    }
    CZebTexture* GetTexture() override
    {
        if (!m_stolen)
            m_stolen = m_context->BeginCommandEncoding(0) != nullptr;
        return m_inner->GetTexture();
    }
    bool Stolen() const { return m_stolen; }

private:
    CNvComPtr<INvVideoFrame> m_inner;
    CZebContext* m_context;
    bool m_stolen = false;
};

// A geometry of w × h with every other field at its default.
inline SFrameGeometry SizedGeometry(int w, int h)
{
    SFrameGeometry g;
    g.width = w;
    g.height = h;
    return g;
}

// The picture in a GPU frame of the format: an 8-bit upload, stored top row first; any other format,
// or bottomUp, draws it through a copy into a frame of the render layer's own (bottom-up) row order.
inline CNvComPtr<INvVideoFrame> UploadedGpuFrame(CFakeResourceManager* m, CZebContext* c, const SPicture& p,
                                                 int32_t format, bool bottomUp)
{
    CNvComPtr<INvVideoFrame> bytes = GpuFrame(m, NV_PIXFMT_GPU_RGBA8, SizedGeometry(p.width, p.height));
    Upload(c, bytes.Get(), p);
    if (format == NV_PIXFMT_GPU_RGBA8 && !bottomUp)
        return bytes;
    CNvComPtr<INvVideoFrame> f = GpuFrame(m, format, SizedGeometry(p.width, p.height));
    NvCopyGpuVideoFrame(bytes.Get(), f.Get(), m);
    EXPECT_TRUE(f->GetTexture()->IsBottomUp());
    return f;
}

// Fills the whole frame with opaque magenta, a colour a complete draw never leaves.
inline void FillSentinel(CZebContext* c, INvVideoFrame* f)
{
    SZebClearValue sentinel{};
    sentinel.color[0] = sentinel.color[2] = sentinel.color[3] = 1.0f;
    const SZebSize size = f->GetTexture()->Size();
    c->ClearTexture(f->GetTexture(), sentinel, 0, 0, size.width, size.height, 0, 0);
}

// Compares the first `channels` channels of every pixel within the tolerance (NaN never passes),
// reporting the first eight differences; the number of differing values, 1 for another size.
inline int ComparePictureValues(const SPicture& got, const SPicture& want, double tolerance, const char* what,
                                int channels = 4)
{
    int failures = 0;
    EXPECT_EQ(got.width, want.width);
    EXPECT_EQ(got.height, want.height);
    if (got.width != want.width || got.height != want.height)
        return 1;
    for (int y = 0; y < got.height; ++y)
        for (int x = 0; x < got.width; ++x)
            for (int ch = 0; ch < channels; ++ch) {
                const double g = got.at(x, y)[ch], w = want.at(x, y)[ch];
                if (!(std::abs(g - w) <= tolerance) && failures++ < 8)
                    ADD_FAILURE() << what << " pixel " << x << "," << y << " channel " << ch << ": got " << g
                                  << " want " << w;
            }
    return failures;
}

} // namespace vantrel::test
