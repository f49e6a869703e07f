// Decoded YUV pictures travel to the compositor undrawn: prepared source frames keep their planes
// (and the opacity they fade by), the compositor converts them as it blends them, and anything else
// that asks for the texture gets exactly what the upload (and the fading) would have drawn.

#include "engine/effects/nv_basic_cc.h"
#include "engine/effects/nv_deferred_upload_frame.h"
#include "engine/effects/nv_effect_settings.h"
#include "engine/effects/nv_fill_color.h"
#include "engine/effects/nv_gpu_compositor.h"
#include "engine/effects/nv_host_gpu_copier.h"
#include "engine/effects/nv_render_video_effect.h"
#include "engine/effects/nv_video_effect.h"
#include "engine/effects/nv_video_effect_resource_manager.h"
#include "engine/media/frames/nv_frame_conform_helpers.h"
#include "engine/pipeline/nv_streaming_video_processor.h"
#include "tests/engine/effects/gpu_image_effect_test_support.h"
#include "tests/engine/effects/decoded_yuv_reference.h"
#include "tests/engine/effects/test_render_thread.h"
#include "tests/engine/pipeline/pipeline_test_support.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <memory>
#include <string>

namespace vantrel::test {
namespace {

// A host picture of pseudo-random samples over the whole code range (out-of-gamut colours
// included, so the clamping shows).
CNvComPtr<INvVideoFrame> HostPicture(INvVideoFrameAllocator* allocator, int32_t format, int w, int h,
                                     uint32_t seed, int32_t matrix = 0, int32_t full = 0)
{
    const SNvImagePosition position{w, h, 0, 0};
    const SNvRational one{1, 1};
    CNvComPtr<INvVideoFrame> frame;
    EXPECT_EQ(allocator->AllocateVideoFrame(format, &position, &one, &one, 0, frame.ReleaseAndGetAddressOf()),
              NV_NOERROR);
    if (!frame)
        return frame;
    if (matrix != 0 || full != 0)
        NvSetYuvColorSpace(frame.Get(), matrix, full);
    SNvVideoFramePlanes planes{};
    EXPECT_EQ(frame->GetPlanes(&planes), NV_NOERROR);
    uint32_t s = seed * 2654435761u + 12345u;
    auto next = [&s]() {
        s = s * 1664525u + 1013904223u;
        return s >> 8;
    };
    const int cw = (w + 1) / 2, ch = (h + 1) / 2;
    const bool tenBit = format == NV_PIXFMT_YUV420P10;
    const int planeCount = format == NV_PIXFMT_NV12 ? 2 : 3;
    for (int p = 0; p < planeCount; ++p) {
        const int pw = p == 0 ? w : format == NV_PIXFMT_NV12 ? 2 * cw : cw;
        const int ph = p == 0 ? h : ch;
        for (int y = 0; y < ph; ++y) {
            uint8_t* row = planes.planes[p] + int64_t(y) * planes.pitches[p];
            for (int x = 0; x < pw; ++x) {
                if (tenBit)
                    reinterpret_cast<uint16_t*>(row)[x] = uint16_t(next() % 1024);
                else
                    row[x] = uint8_t(next() & 0xFF);
            }
        }
    }
    return frame;
}

// One layer (premultiplied, times its alpha factor) in a fixed blend form over the composite so far.
SRgba Over(int mode, SRgba s, const SRgba& d)
{
    SRgba o;
    for (int c = 0; c < 3; ++c)
        o[c] = mode == 1   ? s[c] * d[c] + d[c] * (1 - s.a)
               : mode == 3 ? s[c] + d[c] * (1 - s[c])
                           : s[c] + d[c] * (1 - s.a);
    o.a = s.a + d.a * (1 - s.a);
    return o;
}

int CompareWithin(const SPicture& got, const SPicture& want, double tolerance, const std::string& what)
{
    int failures = 0;
    for (int y = 0; y < want.height; ++y)
        for (int x = 0; x < want.width; ++x)
            for (int c = 0; c < 4; ++c)
                if (std::abs(got.at(x, y)[c] - want.at(x, y)[c]) > tolerance && failures++ < 6)
                    ADD_FAILURE() << what << " pixel " << x << "," << y << " channel " << c << ": got "
                                  << got.at(x, y)[c] * 255 << " want " << want.at(x, y)[c] * 255;
    return failures;
}

bool SameBytes(const SPicture& a, const SPicture& b)
{
    return a.width == b.width && a.height == b.height && ToBytes(a) == ToBytes(b);
}

CNvComPtr<CNvSourceVideoFrameDesc> Decoded(float opacity)
{
    auto d = CNvComPtr<CNvSourceVideoFrameDesc>::Adopt(
        new CNvSourceVideoFrameDesc(false, false, false, 0, 0, nullptr));
    d->flags |= NV_SOURCE_FRAME_DECODING;
    d->opacity = opacity;
    return d;
}

struct SProcessorRig
{
    SRenderThreadServices services;
    RecordingEngine engine;
    std::unique_ptr<CNvStreamingVideoProcessor> processor;
    void Create()
    {
        ASSERT_NO_FATAL_FAILURE(services.Create());
        processor = std::make_unique<CNvStreamingVideoProcessor>(
            &engine, services.manager.Get(), services.hostAllocator.Get(), services.gpuAllocator.Get());
    }
    ~SProcessorRig()
    {
        processor.reset();
        if (services.manager)
            services.Shutdown();
    }
    CNvComPtr<INvVideoFrame> Prepare(INvVideoFrame* host, float opacity, int w, int h)
    {
        return processor->PrepareSourceFrame(host, nullptr, false, Resolution(w, h), *Decoded(opacity), 0);
    }
    // The old road: upload, then fitting at the level.
    CNvComPtr<INvVideoFrame> Eager(INvVideoFrame* host, float level)
    {
        CNvComPtr<INvVideoFrame> uploaded;
        EXPECT_EQ(NvUploadVideoFrameToGpu(host, services.manager.Get(), uploaded.ReleaseAndGetAddressOf()),
                  NV_NOERROR);
        if (std::fabs(level - 1.0f) <= 0.001f || !uploaded)
            return uploaded;
        SNvImagePosition p{};
        host->GetImagePosition(&p);
        SNvConformOptions options;
        options.resizerLevel = level;
        CNvComPtr<INvVideoFrame> out;
        EXPECT_EQ(NvConformVideoFrame(uploaded.Get(), Resolution(p.width, p.height), services.manager.Get(),
                                      services.gpuAllocator.Get(), false, &options,
                                      out.ReleaseAndGetAddressOf()),
                  NV_NOERROR);
        return out;
    }
    CNvComPtr<INvVideoFrame> Composite(const std::vector<INvVideoFrame*>& layers,
                                       const std::vector<int32_t>& modes, const std::vector<float>& opacities,
                                       int w, int h)
    {
        CNvComPtr<INvVideoEffect> compositor = processor->GetEffect("gpu_compositor");
        CNvComPtr<INvEffectSettings> settings;
        EXPECT_TRUE(compositor);
        if (!compositor)
            return {};
        compositor->CreateEffectSettings(settings.ReleaseAndGetAddressOf());
        settings->SetIntArray(NV_GPU_COMPOSITOR_PARAM_MODES, modes.data(), int32_t(modes.size()));
        settings->SetFloatArray(NV_GPU_COMPOSITOR_PARAM_OPACITIES, opacities.data(),
                                int32_t(opacities.size()));
        const SNvVideoResolution size = Resolution(w, h);
        std::vector<INvVideoFrame*> inputs = layers;
        CNvComPtr<INvVideoFrame> out;
        EXPECT_EQ(NvRenderVideoEffect(compositor.Get(), inputs.data(), uint32_t(inputs.size()),
                                      settings.Get(), nullptr, 0, &size, out.ReleaseAndGetAddressOf()),
                  NV_NOERROR);
        return out;
    }
    CNvGpuCompositor* Compositor()
    {
        CNvComPtr<INvVideoEffect> e = processor->GetEffect("gpu_compositor");
        return static_cast<CNvGpuCompositor*>(static_cast<CNvBaseVideoEffect*>(e.Get()));
    }
};

bool IsPendingDeferred(INvVideoFrame* frame)
{
    return NvPendingDeferredFrame(frame) != nullptr;
}

} // namespace

// Each picture drawn on first use of its texture is, byte for byte, what the upload and the fading
// draw; it is drawn once, then forgets its planes.
TEST(DeferredUpload, AskedForItsTextureTheFrameHoldsWhatTheUploadDraws)
{
    VANTREL_REQUIRE_GL();
    OnRenderThread([](CZebContext* c) {
        SProcessorRig rig;
        ASSERT_NO_FATAL_FAILURE(rig.Create());
        struct SCase
        {
            int32_t format;
            int w, h;
            float level;
            int32_t matrix, full;
        };
        const SCase cases[] = {
            {NV_PIXFMT_YUV420P, 16, 10, 1.0f, 0, 0},   {NV_PIXFMT_YUV420P, 13, 7, 0.5f, 1, 1},
            {NV_PIXFMT_NV12, 16, 10, 1.0f, 0, 0},      {NV_PIXFMT_NV12, 12, 8, 0.3f, 0, 0},
            {NV_PIXFMT_YUV420P10, 16, 10, 1.0f, 0, 0}, {NV_PIXFMT_YUV420P10, 11, 9, 0.75f, 1, 0},
        };
        uint32_t seed = 1;
        for (const SCase& k : cases) {
            const std::string what =
                "format " + std::to_string(k.format) + " level " + std::to_string(k.level);
            CNvComPtr<INvVideoFrame> host =
                HostPicture(rig.services.hostAllocator.Get(), k.format, k.w, k.h, seed++, k.matrix, k.full);
            ASSERT_TRUE(host);
            CNvComPtr<INvVideoFrame> prepared = rig.Prepare(host.Get(), k.level, k.w, k.h);
            ASSERT_TRUE(prepared) << what;
            auto* deferred = NvPendingDeferredFrame(prepared.Get());
            ASSERT_TRUE(deferred) << what << ": travels undrawn";
            EXPECT_EQ(prepared->GetMemoryLocation(), NV_MEMORY_LOCATION_GPU);
            EXPECT_EQ(prepared->GetPixelFormat(), NV_PIXFMT_GPU_RGBA8);
            EXPECT_EQ(deferred->Level(), k.level) << what;
            EXPECT_EQ(prepared->GetProperty(NV_FRAME_PROPERTY_OPAQUE).ToBool(), k.level == 1.0f) << what;
            EXPECT_EQ(deferred->ConversionCount(), 0);

            CNvComPtr<INvVideoFrame> eager = rig.Eager(host.Get(), k.level);
            ASSERT_TRUE(eager);
            const SPicture got = ReadBack(c, prepared.Get());
            EXPECT_TRUE(SameBytes(got, ReadBack(c, eager.Get()))) << what;
            EXPECT_TRUE(prepared->GetTexture());
            EXPECT_EQ(deferred->ConversionCount(), 1) << what << ": drawn once";
            EXPECT_FALSE(deferred->PendingHostFrame()) << what << ": the planes are let go";
            EXPECT_FALSE(IsPendingDeferred(prepared.Get()));
        }
    });
}

// Two mixing tracks: the compositor converts both pictures in its own draws (one pass for a pair in
// the normal mode), within one step of a float reference; a layer the compositor cannot draw that
// way (a mode that reads the backdrop, a turned picture) is drawn, byte for byte, as the old road
// draws it.
TEST(DeferredUpload, TheCompositorConvertsWhileItBlends)
{
    VANTREL_REQUIRE_GL();
    OnRenderThread([](CZebContext* c) {
        SProcessorRig rig;
        ASSERT_NO_FATAL_FAILURE(rig.Create());
        struct SCase
        {
            const char* what;
            int32_t lower, upper; // host formats
            float lowerLevel, upperLevel;
            int32_t mode;
            float layerOpacity; // the compositor's opacity of the upper layer
            int passes;         // compositor passes drawn
            int direct;         // layers drawn from their planes
        };
        const SCase cases[] = {
            {"8-bit pair, upper faded", NV_PIXFMT_YUV420P, NV_PIXFMT_YUV420P, 1.0f, 0.5f, 0, 1.0f, 1, 2},
            {"NV12 pair", NV_PIXFMT_NV12, NV_PIXFMT_NV12, 1.0f, 0.5f, 0, 1.0f, 1, 2},
            {"10-bit pair", NV_PIXFMT_YUV420P10, NV_PIXFMT_YUV420P10, 1.0f, 0.25f, 0, 1.0f, 1, 2},
            {"layer opacity", NV_PIXFMT_YUV420P, NV_PIXFMT_YUV420P, 1.0f, 1.0f, 0, 0.4f, 1, 2},
            {"faded lower", NV_PIXFMT_YUV420P, NV_PIXFMT_YUV420P10, 0.6f, 0.5f, 0, 1.0f, 2, 2},
            {"mixed 8-bit kinds", NV_PIXFMT_NV12, NV_PIXFMT_YUV420P, 1.0f, 0.5f, 0, 1.0f, 1, 2},
            {"multiply", NV_PIXFMT_YUV420P, NV_PIXFMT_YUV420P, 1.0f, 0.5f, 1, 1.0f, 2, 2},
            {"screen", NV_PIXFMT_YUV420P, NV_PIXFMT_NV12, 1.0f, 0.7f, 3, 1.0f, 2, 2},
            {"upper hides lower", NV_PIXFMT_YUV420P, NV_PIXFMT_YUV420P, 1.0f, 1.0f, 0, 1.0f, 1, 1},
        };
        const int w = 45, h = 9; // odd, and wide enough for the packing's 16-sample steps and their tails
        uint32_t seed = 100;
        for (const SCase& k : cases) {
            CNvComPtr<INvVideoFrame> lowerHost =
                HostPicture(rig.services.hostAllocator.Get(), k.lower, w, h, seed++);
            CNvComPtr<INvVideoFrame> upperHost =
                HostPicture(rig.services.hostAllocator.Get(), k.upper, w, h, seed++, 1, 0);
            CNvComPtr<INvVideoFrame> lower = rig.Prepare(lowerHost.Get(), k.lowerLevel, w, h);
            CNvComPtr<INvVideoFrame> upper = rig.Prepare(upperHost.Get(), k.upperLevel, w, h);
            ASSERT_TRUE(IsPendingDeferred(lower.Get()) && IsPendingDeferred(upper.Get())) << k.what;
            CNvGpuCompositor* compositor = rig.Compositor();
            ASSERT_TRUE(compositor);
            const int passes = compositor->PassCount(), direct = compositor->DirectYuvLayerCount();
            CNvComPtr<INvVideoFrame> out =
                rig.Composite({lower.Get(), upper.Get()}, {0, k.mode}, {1.0f, k.layerOpacity}, w, h);
            ASSERT_TRUE(out) << k.what;
            EXPECT_EQ(compositor->PassCount() - passes, k.passes) << k.what;
            EXPECT_EQ(compositor->DirectYuvLayerCount() - direct, k.direct) << k.what;
            // Composited from the planes: neither picture was drawn on its own.
            EXPECT_TRUE(IsPendingDeferred(upper.Get())) << k.what;
            EXPECT_TRUE(IsPendingDeferred(lower.Get())) << k.what;

            const SPicture a = DecodedYuvColours(lowerHost.Get(), true), b = DecodedYuvColours(upperHost.Get(), true);
            SPicture want = Solid(w, h, {});
            for (int y = 0; y < h; ++y)
                for (int x = 0; x < w; ++x) {
                    SRgba bottom = a.at(x, y), top = b.at(x, y);
                    for (int ch = 0; ch < 4; ++ch) {
                        bottom[ch] *= k.lowerLevel;
                        top[ch] *= k.upperLevel * k.layerOpacity;
                        // Drawn in two passes, the composite so far is held in the 8-bit output and
                        // the fixed blending takes the layer's colour on that grid too.
                        if (k.passes == 2) {
                            bottom[ch] = std::round(bottom[ch] * 255.0) / 255.0;
                            top[ch] = std::round(top[ch] * 255.0) / 255.0;
                        }
                    }
                    want.at(x, y) = Over(k.mode, top, bottom);
                }
            EXPECT_EQ(CompareWithin(ReadBack(c, out.Get()), want, 1.0 / 255 + 1e-6, k.what), 0) << k.what;
        }

        // Layers the compositor cannot convert in its draw keep the old road, byte for byte.
        struct SOldRoad
        {
            const char* what;
            int32_t mode;
            int32_t upperRotation;
        };
        for (const SOldRoad& k :
             {SOldRoad{"overlay reads the backdrop", 11, 0}, SOldRoad{"turned upper", 0, 1}}) {
            CNvComPtr<INvVideoFrame> lowerHost =
                HostPicture(rig.services.hostAllocator.Get(), NV_PIXFMT_YUV420P, w, h, seed++);
            CNvComPtr<INvVideoFrame> upperHost =
                HostPicture(rig.services.hostAllocator.Get(), NV_PIXFMT_YUV420P, w, h, seed++);
            upperHost->SetDisplayRotation(k.upperRotation);
            // Prepared for the compositor as the graph does (a turned picture is not fitted here).
            CNvComPtr<INvVideoFrame> lower = rig.Prepare(lowerHost.Get(), 1.0f, w, h);
            INvVideoFrame* upper = nullptr;
            CNvComPtr<INvVideoFrame> upperDeferred;
            ASSERT_EQ(NvCreateDeferredUploadFrame(upperHost.Get(), rig.services.manager.Get(), 0.5f,
                                                  upperDeferred.ReleaseAndGetAddressOf()),
                      NV_NOERROR);
            upper = upperDeferred.Get();
            CNvComPtr<INvVideoFrame> deferredOut =
                rig.Composite({lower.Get(), upper}, {0, k.mode}, {1.0f, 0.8f}, w, h);
            EXPECT_FALSE(IsPendingDeferred(upper)) << k.what << ": drawn on its own";
            CNvComPtr<INvVideoFrame> eagerLower = rig.Eager(lowerHost.Get(), 1.0f);
            CNvComPtr<INvVideoFrame> eagerUpper = rig.Eager(upperHost.Get(), 0.5f);
            ASSERT_TRUE(deferredOut && eagerLower && eagerUpper);
            eagerUpper->SetDisplayRotation(k.upperRotation);
            CNvComPtr<INvVideoFrame> eagerOut =
                rig.Composite({eagerLower.Get(), eagerUpper.Get()}, {0, k.mode}, {1.0f, 0.8f}, w, h);
            ASSERT_TRUE(eagerOut);
            EXPECT_TRUE(SameBytes(ReadBack(c, deferredOut.Get()), ReadBack(c, eagerOut.Get()))) << k.what;
        }
    });
}

// What the hiding cull reads: an opaque deferred picture hides what lies under it, a faded one
// does not; and a deferred picture handed on alone leaves the processor drawn.
TEST(DeferredUpload, OpaquePixelsAndTheHidingCullStayRight)
{
    VANTREL_REQUIRE_GL();
    OnRenderThread([](CZebContext* c) {
        SProcessorRig rig;
        ASSERT_NO_FATAL_FAILURE(rig.Create());
        const int w = 8, h = 6;
        CNvComPtr<INvVideoFrame> lowerHost =
            HostPicture(rig.services.hostAllocator.Get(), NV_PIXFMT_YUV420P, w, h, 7);
        CNvComPtr<INvVideoFrame> upperHost =
            HostPicture(rig.services.hostAllocator.Get(), NV_PIXFMT_YUV420P, w, h, 8);
        CNvComPtr<INvVideoFrame> lower = rig.Prepare(lowerHost.Get(), 1.0f, w, h);
        CNvComPtr<INvVideoFrame> opaque = rig.Prepare(upperHost.Get(), 1.0f, w, h);
        CNvComPtr<INvVideoFrame> faded = rig.Prepare(upperHost.Get(), 0.5f, w, h);
        SNvFrameGeometry geometry;
        geometry.position = SNvImagePosition{w, h, 0, 0};
        INvVideoFrame* hiding[] = {lower.Get(), opaque.Get()};
        INvVideoFrame* mixing[] = {lower.Get(), faded.Get()};
        EXPECT_EQ(NvGpuCompositorLowestVisibleLayer(hiding, 2, nullptr, geometry), 1u);
        EXPECT_EQ(NvGpuCompositorLowestVisibleLayer(mixing, 2, nullptr, geometry), 0u);
        EXPECT_TRUE(IsPendingDeferred(opaque.Get())) << "reading the property draws nothing";

        // The composite of the hiding pair is the upper picture as the upload draws it.
        CNvComPtr<INvVideoFrame> out = rig.Composite({lower.Get(), opaque.Get()}, {0, 0}, {1.0f, 1.0f}, w, h);
        ASSERT_TRUE(out);
        CNvComPtr<INvVideoFrame> eager = rig.Eager(upperHost.Get(), 1.0f);
        EXPECT_TRUE(SameBytes(ReadBack(c, out.Get()), ReadBack(c, eager.Get())));
    });
}

// A colour look over a decoded picture nothing has drawn yet is drawn by the picture's upload: the
// look's output stays undrawn, carrying the look's colour transform, and when asked for its texture
// one upload pass draws both. The picture is the look's over the upload without the 8-bit rounding
// between them (within one step of the two passes; the colour offset also within half a step of a
// double-precision reference). A picture the upload cannot draw that way (faded, NV12) or a look
// that is no such transform (a correction by tones) gets the look's own pass, byte for byte as
// before.
TEST(DeferredUpload, AColourLookOverAnUndrawnPictureIsDrawnByItsUpload)
{
    VANTREL_REQUIRE_GL();
    OnRenderThread([](CZebContext* c) {
        SProcessorRig rig;
        ASSERT_NO_FATAL_FAILURE(rig.Create());
        CNvComPtr<INvVideoEffect> copierEffect;
        ASSERT_EQ(rig.services.manager->GetHostGpuCopier(copierEffect.ReleaseAndGetAddressOf()), NV_NOERROR);
        auto* copier = dynamic_cast<CNvHostGPUCopier*>(copierEffect.Get());
        ASSERT_TRUE(copier);
        const float warm[4] = {1.0f, 0.9f, 0.8f, 1.0f};
        const auto offset = [](const float* colour) {
            return [colour](INvEffectSettings* s) {
                s->SetColorParam(NV_COLOR_OFFSET_PARAM_COLOR, colour[0], colour[1], colour[2], colour[3]);
            };
        };
        const auto correction = [](bool tones) {
            return [tones](INvEffectSettings* s) {
                s->SetBoolParam(NV_BASIC_CC_PARAM_PROCESS_TONES, tones);
                const ENvBasicCCGroup group = tones ? NV_BASIC_CC_MIDTONES : NV_BASIC_CC_MASTER;
                s->SetFloatParam(NvBasicCCParamId(group, NV_BASIC_CC_SATURATION), 1.4);
                s->SetFloatParam(NvBasicCCParamId(group, NV_BASIC_CC_CONTRAST), 1.3);
                s->SetFloatParam(NvBasicCCParamId(group, NV_BASIC_CC_GAIN_RED), 1.2);
                s->SetFloatParam(NvBasicCCParamId(group, NV_BASIC_CC_OFFSET_MASTER), -0.05);
                s->SetFloatParam(NvBasicCCParamId(group, NV_BASIC_CC_BALANCE_STRENGTH), 0.3);
            };
        };
        const float cool[4] = {0.2f, 0.7f, 1.0f, 1.0f};
        const float grey[4] = {1.0f, 1.0f, 1.0f, 0.5f};
        struct SCase
        {
            const char* effect;
            std::function<void(INvEffectSettings*)> set;
            const float* colour; // the colour offset's colour, for its double-precision reference
            int32_t format;
            int w, h;
            float level;
            int32_t matrix, full;
            bool byUpload;
        };
        const SCase cases[] = {
            {"color offset", offset(warm), warm, NV_PIXFMT_YUV420P, 16, 10, 1.0f, 0, 0, true},
            {"color offset", offset(cool), cool, NV_PIXFMT_YUV420P, 13, 7, 1.0f, 1, 1, true},
            {"color offset", offset(grey), grey, NV_PIXFMT_YUV420P, 12, 8, 1.0f, 0, 0, true},
            {"basic cc", correction(false), nullptr, NV_PIXFMT_YUV420P, 16, 10, 1.0f, 0, 0, true},
            {"color offset", offset(warm), warm, NV_PIXFMT_YUV420P, 12, 8, 0.5f, 0, 0, false},
            {"color offset", offset(warm), warm, NV_PIXFMT_NV12, 16, 10, 1.0f, 0, 0, false},
            {"basic cc", correction(true), nullptr, NV_PIXFMT_YUV420P, 16, 10, 1.0f, 0, 0, false},
        };
        uint32_t seed = 40;
        for (const SCase& k : cases) {
            const std::string what = std::string(k.effect) + " format " + std::to_string(k.format) + " level " +
                                     std::to_string(k.level) + " seed " + std::to_string(seed);
            CNvComPtr<INvVideoEffect> look = rig.processor->GetEffect(k.effect);
            ASSERT_TRUE(look) << what;
            CNvComPtr<INvVideoFrame> host =
                HostPicture(rig.services.hostAllocator.Get(), k.format, k.w, k.h, seed++, k.matrix, k.full);
            ASSERT_TRUE(host);
            CNvComPtr<INvEffectSettings> settings;
            ASSERT_EQ(look->CreateEffectSettings(settings.ReleaseAndGetAddressOf()), NV_NOERROR);
            k.set(settings.Get());
            const SNvVideoResolution size = Resolution(k.w, k.h);

            // The two passes: the upload, then the look drawn over it.
            CNvComPtr<INvVideoFrame> eager = rig.Eager(host.Get(), k.level);
            ASSERT_TRUE(eager);
            INvVideoFrame* eagerInputs[1] = {eager.Get()};
            CNvComPtr<INvVideoFrame> twoPasses;
            ASSERT_EQ(NvRenderVideoEffect(look.Get(), eagerInputs, 1, settings.Get(), nullptr, 0, &size,
                                          twoPasses.ReleaseAndGetAddressOf()),
                      NV_NOERROR);
            ASSERT_NE(twoPasses.Get(), eager.Get()) << what << ": the look changes the picture";
            const SPicture reference = ReadBack(c, twoPasses.Get());

            CNvComPtr<INvVideoFrame> prepared = rig.Prepare(host.Get(), k.level, k.w, k.h);
            ASSERT_TRUE(prepared && NvPendingDeferredFrame(prepared.Get())) << what;
            INvVideoFrame* inputs[1] = {prepared.Get()};
            CNvComPtr<INvVideoFrame> out;
            ASSERT_EQ(NvRenderVideoEffect(look.Get(), inputs, 1, settings.Get(), nullptr, 0, &size,
                                          out.ReleaseAndGetAddressOf()),
                      NV_NOERROR);
            ASSERT_TRUE(out);
            auto* carried = NvPendingDeferredFrame(out.Get());
            if (!k.byUpload) {
                EXPECT_FALSE(carried) << what << ": the look draws its own pass";
                EXPECT_TRUE(SameBytes(ReadBack(c, out.Get()), reference)) << what;
                continue;
            }
            ASSERT_TRUE(carried) << what << ": the look's output stays undrawn";
            EXPECT_TRUE(carried->HasColourTransform());
            EXPECT_FALSE(carried->PendingHostFrame()) << what << ": its planes alone are not its picture";
            EXPECT_EQ(NvPendingDeferredFrame(prepared.Get())->ConversionCount(), 0) << what;
            EXPECT_TRUE(out->GetProperty(NV_FRAME_PROPERTY_OPAQUE).ToBool());

            const int32_t drawsBefore = copier->DrawCount();
            const SPicture got = ReadBack(c, out.Get());
            EXPECT_EQ(copier->DrawCount() - drawsBefore, 1) << what << ": one upload pass draws both";
            EXPECT_EQ(carried->ConversionCount(), 1);
            EXPECT_FALSE(NvPendingDeferredFrame(out.Get()));
            EXPECT_EQ(CompareWithin(got, reference, 1.01 / 255.0, what + " against the two passes"), 0);
            if (!k.colour)
                continue;

            // The colour offset in double precision over the upload's colours (its own arithmetic).
            float yuv[3];
            NvColourToYuv(k.colour, yuv);
            SPicture want = DecodedYuvColours(host.Get(), true);
            for (int y = 0; y < want.height; ++y)
                for (int x = 0; x < want.width; ++x) {
                    SRgba& p = want.at(x, y);
                    const double Y = (0.2126 * p[0] + 0.7152 * p[1] + 0.0722 * p[2]) * yuv[0];
                    const double U = -0.09991 * p[0] - 0.33609 * p[1] + 0.436 * p[2] + yuv[1];
                    const double V = 0.615 * p[0] - 0.55861 * p[1] - 0.05639 * p[2] + yuv[2];
                    const double rgb[3] = {Y + 1.28033 * V, Y - 0.21482 * U - 0.38059 * V, Y + 2.12798 * U};
                    for (int ch = 0; ch < 3; ++ch)
                        p[ch] = std::min(1.0, std::max(0.0, rgb[ch]));
                }
            EXPECT_EQ(CompareWithin(got, want, 0.6 / 255.0, what + " against the reference"), 0);
        }
    });
}

} // namespace vantrel::test
