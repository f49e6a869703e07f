#include "engine/effects/nv_effect_settings.h"
#include "engine/effects/nv_gpu_compositor.h"
#include "engine/effects/nv_render_video_effect.h"
#include "tests/engine/effects/gpu_image_effect_test_support.h"
#include "tests/engine/effects/test_render_thread.h"
#include "tests/support/capture_stderr.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <string>
#include <vector>

using namespace vantrel::test;

namespace {

// ---- Host reference of the compositor, in double precision -------------------------------------

struct SRect
{
    double left, top, right, bottom;
};

SRect CanvasRect(const SFrameGeometry& g)
{
    const double left = g.centreX - g.width / 2, top = g.centreY + g.height / 2;
    const double sx = double(g.par.num) / g.par.den * g.proxy.den / g.proxy.num;
    const double sy = double(g.proxy.den) / g.proxy.num;
    return {left * sx, top * sy, (left + g.width) * sx, (top - g.height) * sy};
}

double Quantise(double v, bool half)
{
    if (half)
        return double(float(qfloat16(float(v))));
    v = std::min(1.0, std::max(0.0, v));
    return std::round(v * 255.0) / 255.0;
}

// The mode functions, per channel.
double ModeFunction(int mode, double x, double y)
{
    switch (mode) {
    case 3:
        return x + y - x * y;
    case 5:
        return x + y - 2 * x * y;
    case 6:
        return std::min(x, y);
    case 7:
        return x <= 0 ? 0 : 1 - (1 - y) / std::max(x, 0.001);
    case 8:
        return x + y - 1;
    case 9:
        return std::max(x, y);
    case 10:
        return 1 - x <= 0 ? 0 : y / std::max(1 - x, 0.001);
    case 11:
        return y <= 0.5 ? 2 * y * x : 2 * y + 2 * x - 2 * x * y - 1;
    case 12:
        return x <= 0.5 ? (2 * x - 1) * (y - y * y) + y : (2 * x - 1) * (std::sqrt(y) - y) + y;
    case 13:
        return x <= 0.5 ? std::min(2 * x * y, 1.0) : 2 * x + 2 * y - 2 * y * x - 1;
    case 14:
        if (x <= 0.5)
            return 1 - (2 * x <= 0 ? 0 : (1 - y) / std::max(2 * x, 0.001));
        return y * (1 - x <= 0 ? 1 : 1 / std::max(1 - x, 0.001)) / 2;
    case 15: {
        const double p = 2 * x <= y ? 2 * x : y;
        const double q = y <= 2 * x - 1 ? 2 * x - 1 : p;
        return (y <= 2 * x - 1 && 2 * x - 1 <= y) ? std::min(2 * x, 1.0) : q;
    }
    case 16:
        return y + 2 * x - 1;
    case 17:
        return x >= 1 - y ? 1 : 0;
    case 18:
        return std::abs(y - x);
    default:
        return 0;
    }
}

bool IsFixedForm(int mode, bool half)
{
    return mode == 0 || mode == 2 || mode == 4 || (!half && (mode == 1 || mode == 3 || mode == 5));
}

// One layer over the backdrop; `nudge` moves the inputs of the mode function by a rounding step
// (discontinuous modes may fall either way where the GPU's float arithmetic lands on an edge).
// sdr: a half-float composite of SDR colour, whose program modes take the 8-bit scaling.
SRgba BlendOver(int mode, const SRgba& s, const SRgba& b, double gain, bool half, double nudge,
                bool sdr = false)
{
    SRgba o;
    const double a = s.a;
    if (IsFixedForm(mode, half)) {
        for (int ch = 0; ch < 3; ++ch) {
            const double sc = s[ch], d = b[ch];
            switch (mode) {
            case 1:
                o[ch] = sc * d + d * (1 - a);
                break;
            case 2:
                o[ch] = d - sc;
                break;
            case 3:
                o[ch] = sc + d * (1 - sc);
                break;
            case 4:
                o[ch] = sc + d;
                break;
            case 5:
                o[ch] = sc + d - 2 * sc * d;
                break;
            default:
                o[ch] = sc + d * (1 - a);
                break;
            }
        }
        o.a = a + b.a * (1 - a);
        return o;
    }
    const double maxLuma = half && !sdr ? 5.0 : 1.0;
    for (int ch = 0; ch < 3; ++ch) {
        double r;
        double d = b.a > 0 ? b[ch] / std::max(b.a, 0.001) : 0;
        if (mode == 1) {
            const double t = a > 0 ? s[ch] / std::max(a, 0.001) : 0;
            r = std::min(t, 1.0) * d;
        } else {
            double t = a > 0 ? s[ch] * gain / std::max(a, 0.001) : 0;
            t = t / maxLuma + nudge;
            d = d / maxLuma - nudge;
            r = ModeFunction(mode, t, d) * maxLuma;
        }
        o[ch] = b[ch] * (1 - a) + r * a;
    }
    o.a = b.a * (1 - a) + a;
    return o;
}

struct SRefLayer
{
    SPicture picture; // as uploaded (8-bit values)
    SFrameGeometry geometry;
    int mode = 0;
    double opacity = 1;
    double gain = 1; // applied by program modes only
};

// Sample of the layer at a canvas point (nearest texel); false outside its rectangle.
bool Sample(const SRefLayer& l, double cx, double cy, SRgba* out)
{
    const SRect r = CanvasRect(l.geometry);
    const double u = (cx - r.left) / (r.right - r.left), v = (r.top - cy) / (r.top - r.bottom);
    if (u < 0 || u >= 1 || v < 0 || v >= 1)
        return false;
    const int x = std::min(l.picture.width - 1, int(u * l.picture.width));
    const int y = std::min(l.picture.height - 1, int(v * l.picture.height));
    *out = l.picture.at(x, y);
    return true;
}

// The composite and, per pixel, the values the last layer may give when its mode function sits on
// an edge.
std::vector<SPicture> ReferenceComposites(const std::vector<SRefLayer>& layers, const SFrameGeometry& out,
                                          bool half, bool sdr = false)
{
    const SRect o = CanvasRect(out);
    std::vector<SPicture> results;
    for (double nudge : {0.0, 2e-6, -2e-6}) {
        SPicture p = Solid(out.width, out.height, {});
        for (int y = 0; y < out.height; ++y)
            for (int x = 0; x < out.width; ++x) {
                const double cx = o.left + (x + 0.5) * (o.right - o.left) / out.width;
                const double cy = o.top - (y + 0.5) * (o.top - o.bottom) / out.height;
                SRgba acc;
                for (size_t i = 0; i < layers.size(); ++i) {
                    const SRefLayer& l = layers[i];
                    SRgba s;
                    if (!Sample(l, cx, cy, &s))
                        continue; // outside the layer: the composite so far (transparent for layer 0)
                    for (int ch = 0; ch < 4; ++ch)
                        s[ch] *= l.opacity;
                    int mode = i == 0 ? -1 : (l.mode < 0 || l.mode > 18 ? 0 : l.mode);
                    SRgba next = i == 0 ? s
                                        : BlendOver(mode, s, acc, l.gain, half,
                                                    i + 1 == layers.size() ? nudge : 0, sdr);
                    for (int ch = 0; ch < 4; ++ch)
                        acc[ch] = Quantise(next[ch], half);
                }
                p.at(x, y) = acc;
            }
        results.push_back(p);
    }
    return results;
}

// Each pixel of the rendered picture within tolerance of one of the reference candidates.
void ExpectMatches(const SPicture& got, const std::vector<SPicture>& candidates, bool half,
                   const std::string& what, double linearTolerance = 0)
{
    // 8-bit: one step of rounding. Half float: 1e-3 relative and absolute (half has 11 significant
    // bits; the blend programs divide by alpha, which keeps relative errors of that order).
    int failures = 0;
    for (int y = 0; y < got.height; ++y)
        for (int x = 0; x < got.width; ++x)
            for (int ch = 0; ch < 4; ++ch) {
                const double g = got.at(x, y)[ch];
                bool ok = false;
                double want = 0;
                for (const SPicture& c : candidates) {
                    want = c.at(x, y)[ch];
                    const double tol =
                        std::max(linearTolerance, half ? 1e-3 + 1e-3 * std::abs(want) : 1.0 / 255.0 + 1e-6);
                    ok = ok || std::abs(g - want) <= tol;
                }
                if (!ok && failures++ < 8)
                    ADD_FAILURE() << what << " pixel " << x << "," << y << " channel " << ch << ": got " << g
                                  << " want " << candidates[0].at(x, y)[ch];
            }
}

// ---- Rig ---------------------------------------------------------------------------------------

struct SRig : SGpuEffectRig
{
    explicit SRig(CZebContext* c) : SGpuEffectRig(c) { Create(NvCreateGpuCompositor, "gpu_compositor"); }
    CNvGpuCompositor* Compositor() const { return As<CNvGpuCompositor>(); }

    // Renders the layers into a new output pre-filled with a stale pattern; the result and code.
    NvResult
    Render(const std::vector<SRefLayer>& layers, const SFrameGeometry& outGeometry, int32_t outFormat,
           float hdrGain, SPicture* result, bool withSettings = true,
           const std::function<CNvComPtr<INvVideoFrame>(size_t, CNvComPtr<INvVideoFrame>)>& wrap = {})
    {
        std::vector<CNvComPtr<INvVideoFrame>> frames;
        std::vector<INvVideoFrame*> raw;
        std::vector<int32_t> modes;
        std::vector<float> opacities;
        for (size_t i = 0; i < layers.size(); ++i) {
            CNvComPtr<INvVideoFrame> f = GpuFrame(manager.Get(), NV_PIXFMT_GPU_RGBA8, layers[i].geometry);
            Upload(context, f.Get(), layers[i].picture);
            if (wrap)
                f = wrap(i, f);
            frames.push_back(f);
            raw.push_back(f.Get());
            modes.push_back(layers[i].mode);
            opacities.push_back(float(layers[i].opacity));
        }
        CNvComPtr<INvVideoFrame> out = GpuFrame(manager.Get(), outFormat, outGeometry);
        if (outFormat == NV_PIXFMT_GPU_RGBA8)
            Upload(context, out.Get(), Solid(outGeometry.width, outGeometry.height, {0.9, 0.1, 0.7, 0.6}));
        else
            context->ClearTexture(out->GetTexture(), SZebClearValue{{0.9f, 0.1f, 0.7f, 0.6f}}, 0, 0,
                                  outGeometry.width, outGeometry.height, 0, 0);
        CNvComPtr<INvEffectSettings> settings;
        if (withSettings) {
            EXPECT_EQ(effect->CreateEffectSettings(settings.ReleaseAndGetAddressOf()), NV_NOERROR);
            settings->SetIntArray(NV_GPU_COMPOSITOR_PARAM_MODES, modes.data(), int32_t(modes.size()));
            settings->SetFloatArray(NV_GPU_COMPOSITOR_PARAM_OPACITIES, opacities.data(),
                                    int32_t(opacities.size()));
            settings->SetHdrGain(hdrGain);
        }
        const NvResult r = effect->Render(raw.data(), uint32_t(raw.size()), out.Get(), settings.Get(),
                                          nullptr, wrap ? -1 : 0);
        if (context->CommandState() == ZEB_COMMAND_ENCODING)
            context->EndCommandEncoding(); // taken by a stand-in frame
        *result = ReadBack(context, out.Get());
        return r;
    }
};

SFrameGeometry Geometry(int w, int h, int cx = 0, int cy = 0, SNvRational par = {1, 1},
                        SNvRational proxy = {1, 1})
{
    SFrameGeometry g;
    g.width = w;
    g.height = h;
    g.centreX = cx;
    g.centreY = cy;
    g.par = par;
    g.proxy = proxy;
    return g;
}

// Varied colours, every pixel opaque.
SPicture Opaque(int w, int h, uint32_t seed)
{
    SPicture p = Varied(w, h, seed);
    uint32_t s = seed * 40503u + 7u;
    for (SRgba& c : p.px) {
        s = s * 1664525u + 1013904223u;
        c = {double((s >> 8) & 0xFF) / 255.0, double((s >> 16) & 0xFF) / 255.0, c.r, 1.0};
    }
    return Quantised(p);
}

SNvFrameGeometry CompositeGeometry(const SFrameGeometry& g)
{
    SNvFrameGeometry c;
    c.position = SNvImagePosition{g.width, g.height, g.centreX, g.centreY};
    c.pixelAspectRatio = g.par;
    c.proxyScale = g.proxy;
    return c;
}

} // namespace

TEST(GpuCompositor, DescriptorAndCreation)
{
    CNvComPtr<INvEffectDescriptor> d;
    ASSERT_EQ(NvCreateGpuCompositorDescriptor("gpu_compositor", d.ReleaseAndGetAddressOf()), NV_NOERROR);
    SNvEffectInfo info;
    ASSERT_EQ(d->GetEffectInfo(&info), NV_NOERROR);
    EXPECT_EQ(info.flags, 0x01u);
    EXPECT_EQ(info.maxInputCount, 32);
    EXPECT_EQ(NvCreateGpuCompositorDescriptor("gpu_compositor", nullptr), NV_E_NULL_POINTER);
    // Every GPU image effect needs the thread's resource manager.
    INvVideoEffect* e = reinterpret_cast<INvVideoEffect*>(1);
    EXPECT_EQ(NvCreateGpuCompositor("gpu_compositor", nullptr, 1, &e), NV_E_NULL_POINTER);
    EXPECT_EQ(e, nullptr);
}

TEST(GpuCompositor, EveryBlendModeMatchesTheHostReference)
{
    VANTREL_REQUIRE_GL();
    OnRenderThread([](CZebContext* c) {
        SRig rig(c);
        const SFrameGeometry g = Geometry(7, 5);
        const SPicture base = Varied(g.width, g.height, 1), layer = Varied(g.width, g.height, 2);
        // One instance renders both formats: the half-float programs come in beside the 8-bit ones.
        for (int32_t format : {NV_PIXFMT_GPU_RGBA8, NV_PIXFMT_GPU_RGBA16F}) {
            const bool half = format == NV_PIXFMT_GPU_RGBA16F;
            const double gain = half ? 1.5 : 1.0; // the HDR gain reaches 8-bit layers of half-float output
            for (int mode = -1; mode <= 19; ++mode) {
                const int m = mode == 19 ? 25 : mode;
                std::vector<SRefLayer> layers(2);
                layers[0] = {base, g, 7, 1.0, 1.0}; // a mode on input 0 is ignored
                layers[1] = {layer, g, m, 0.8, IsFixedForm(m, half) || m < 0 || m > 18 ? 1.0 : gain};
                SPicture got;
                ASSERT_EQ(rig.Render(layers, g, format, float(gain), &got), NV_NOERROR);
                ExpectMatches(got, ReferenceComposites(layers, g, half), half,
                              "mode " + std::to_string(m) + (half ? " half" : " 8-bit"));
            }
        }
        // Without settings every layer is normal at full opacity.
        std::vector<SRefLayer> layers = {{base, g, 0, 1, 1}, {layer, g, 0, 1, 1}};
        SPicture got;
        ASSERT_EQ(rig.Render(layers, g, NV_PIXFMT_GPU_RGBA8, 1, &got, false), NV_NOERROR);
        ExpectMatches(got, ReferenceComposites(layers, g, false), false, "no settings");
    });
}

// Over a half-float picture of SDR colour (a placement that kept colours outside the RGB cube) the
// composite holds SDR colour: the blend programs take the 8-bit scaling (not a fifth) and an 8-bit
// layer takes no HDR gain. Over a half-float picture of HDR colour both stay.
TEST(GpuCompositor, OverAHalfFloatPictureOfSdrColourBlendModesTakeTheSdrScaling)
{
    VANTREL_REQUIRE_GL();
    OnRenderThread([](CZebContext* c) {
        SRig rig(c);
        const SFrameGeometry g = Geometry(7, 5);
        const SPicture base = Opaque(g.width, g.height, 3), layer = Varied(g.width, g.height, 4);
        const double gain = 1.5;
        for (bool sdr : {true, false}) {
            // The lowest layer in half floats, marked with its colour.
            auto halfBase = [&](size_t i, CNvComPtr<INvVideoFrame> f) {
                if (i != 0)
                    return f;
                CNvComPtr<INvVideoFrame> h = GpuFrame(rig.manager.Get(), NV_PIXFMT_GPU_RGBA16F, g);
                NvCopyGpuVideoFrame(f.Get(), h.Get(), rig.manager.Get());
                NvMarkSdrHalfFloat(h.Get(), sdr);
                return h;
            };
            for (int mode = 1; mode <= 18; ++mode) {
                std::vector<SRefLayer> layers(2);
                layers[0] = {base, g, 0, 1.0, 1.0};
                layers[1] = {layer, g, mode, 0.8, IsFixedForm(mode, true) || sdr ? 1.0 : gain};
                SPicture got;
                ASSERT_EQ(rig.Render(layers, g, NV_PIXFMT_GPU_RGBA16F, float(gain), &got, true, halfBase),
                          NV_NOERROR);
                ExpectMatches(got, ReferenceComposites(layers, g, true, sdr), true,
                              "mode " + std::to_string(mode) + (sdr ? " SDR" : " HDR"));
            }
        }
    });
}

TEST(GpuCompositor, SubtractKeepsTheOverAlpha)
{
    VANTREL_REQUIRE_GL();
    OnRenderThread([](CZebContext* c) {
        SRig rig(c);
        const SFrameGeometry g = Geometry(4, 2);
        const std::vector<SRefLayer> layers = {{Solid(4, 2, {0.8, 0.6, 0.4, 1}), g, 0, 1, 1},
                                               {Solid(4, 2, {0.2, 0.2, 0.6, 1}), g, 2, 1, 1}};
        for (int32_t format : {NV_PIXFMT_GPU_RGBA8, NV_PIXFMT_GPU_RGBA16F}) {
            SPicture got;
            ASSERT_EQ(rig.Render(layers, g, format, 1, &got), NV_NOERROR);
            const SRgba p = got.at(1, 1);
            const double tol = format == NV_PIXFMT_GPU_RGBA8 ? 1.0 / 255 : 1e-3;
            EXPECT_NEAR(p.a, 1.0, tol) << "opaque minus opaque stays opaque, format " << format;
            EXPECT_NEAR(p.r, 0.6, tol);
            EXPECT_NEAR(p.g, 0.4, tol);
            // Below zero: clamped on 8 bits, kept on half floats.
            EXPECT_NEAR(p.b, format == NV_PIXFMT_GPU_RGBA8 ? 0.0 : -0.2, tol);
        }
    });
}

TEST(GpuCompositor, SmallerLayersAndOtherPixelAspects)
{
    VANTREL_REQUIRE_GL();
    OnRenderThread([](CZebContext* c) {
        SRig rig(c);
        struct
        {
            const char* name;
            SFrameGeometry out, layer;
            bool uniform; // a one-colour layer: linear sampling of it is exact
        } cases[] = {
            {"smaller, off centre", Geometry(10, 8), Geometry(4, 2, 2, -1), false},
            {"smaller, odd size", Geometry(9, 7), Geometry(3, 3, -2, 1), false},
            {"layer pixel aspect 2:1", Geometry(10, 8), Geometry(3, 4, 0, 0, {2, 1}), true},
            {"layer at half resolution", Geometry(10, 8), Geometry(3, 2, 1, 1, {1, 1}, {1, 2}), true},
            {"output pixel aspect 2:1", Geometry(6, 4, 0, 0, {2, 1}), Geometry(4, 4, 1, 0), true},
            {"larger than the output", Geometry(6, 4), Geometry(10, 8, 1, 1), false},
        };
        for (const auto& k : cases) {
            const SPicture layerPicture = k.uniform
                                              ? Solid(k.layer.width, k.layer.height, {0.3, 0.5, 0.1, 0.7})
                                              : Varied(k.layer.width, k.layer.height, 5);
            for (int32_t format : {NV_PIXFMT_GPU_RGBA8, NV_PIXFMT_GPU_RGBA16F})
                for (int mode : {0, 6, 18}) {
                    const bool half = format == NV_PIXFMT_GPU_RGBA16F;
                    SFrameGeometry baseGeometry = k.out;
                    const std::vector<SRefLayer> layers = {
                        {Varied(k.out.width, k.out.height, 9), baseGeometry, 0, 1, 1},
                        {layerPicture, k.layer, mode, 0.9, 1}};
                    SPicture got;
                    ASSERT_EQ(rig.Render(layers, k.out, format, 1, &got), NV_NOERROR);
                    // Linear filtering of 8-bit texels is exact only to about half a step on
                    // llvmpipe, even between equal texels: one 8-bit step for the scaled layers.
                    ExpectMatches(got, ReferenceComposites(layers, k.out, half), half,
                                  std::string(k.name) + " mode " + std::to_string(mode) +
                                      (half ? " half" : ""),
                                  k.uniform ? 1.0 / 255.0 + 1e-6 : 0.0);
                }
        }
        // A first layer smaller than the output leaves transparent black around it.
        const SFrameGeometry out = Geometry(8, 6);
        const std::vector<SRefLayer> alone = {{Solid(2, 2, {1, 1, 1, 1}), Geometry(2, 2, 1, 1), 0, 1, 1}};
        SPicture got;
        ASSERT_EQ(rig.Render(alone, out, NV_PIXFMT_GPU_RGBA8, 1, &got), NV_NOERROR);
        ExpectMatches(got, ReferenceComposites(alone, out, false), false, "lone small layer");
        EXPECT_EQ(got.at(0, 0).a, 0.0);
    });
}

TEST(GpuCompositor, OddAndEvenCountsOfProgramLayers)
{
    VANTREL_REQUIRE_GL();
    OnRenderThread([](CZebContext* c) {
        SRig rig(c);
        const SFrameGeometry out = Geometry(8, 6);
        const SFrameGeometry small = Geometry(4, 2, -1, 1), full = out;
        // Program layers (darken, screen on half floats, difference, overlay) between fixed ones;
        // smaller layers show the composite so far around them, whatever the textures held before.
        struct
        {
            std::vector<int> modes;
            std::vector<bool> smallLayer;
        } cases[] = {
            {{6}, {true}},
            {{6, 18}, {false, true}},
            {{6, 0, 18}, {true, false, true}},
            {{18, 11, 6}, {false, true, true}},
            {{11, 4, 18, 6}, {true, true, false, true}},
        };
        for (const auto& k : cases) {
            for (int32_t format : {NV_PIXFMT_GPU_RGBA8, NV_PIXFMT_GPU_RGBA16F}) {
                const bool half = format == NV_PIXFMT_GPU_RGBA16F;
                std::vector<SRefLayer> layers = {{Varied(out.width, out.height, 20), out, 0, 1, 1}};
                int programs = 0;
                for (size_t i = 0; i < k.modes.size(); ++i) {
                    const SFrameGeometry g = k.smallLayer[i] ? small : full;
                    layers.push_back({Varied(g.width, g.height, uint32_t(30 + i)), g, k.modes[i], 0.85, 1});
                    programs += IsFixedForm(k.modes[i], half) ? 0 : 1;
                }
                SPicture got;
                ASSERT_EQ(rig.Render(layers, out, format, 1, &got), NV_NOERROR);
                std::string name = std::to_string(programs) + " program layers" + (half ? " half" : "");
                // Only the last layer's nudges are tried: earlier layers avoid edges by their modes.
                ExpectMatches(got, ReferenceComposites(layers, out, half), half, name);
                EXPECT_TRUE(rig.Compositor()->HasIntermediateTexture()) << name;
            }
        }
        // The intermediate texture goes with a trim; everything goes with a clean-up, and the next
        // render builds it all again.
        rig.effect->TrimCachedResources();
        EXPECT_FALSE(rig.Compositor()->HasIntermediateTexture());
        rig.effect->CleanupRenderer();
        EXPECT_FALSE(rig.Compositor()->IsRendererReady());
        const std::vector<SRefLayer> again = {{Varied(out.width, out.height, 50), out, 0, 1, 1},
                                              {Varied(small.width, small.height, 51), small, 18, 0.7, 1}};
        SPicture got;
        ASSERT_EQ(rig.Render(again, out, NV_PIXFMT_GPU_RGBA8, 1, &got), NV_NOERROR);
        ExpectMatches(got, ReferenceComposites(again, out, false), false, "after clean-up");
    });
}

TEST(GpuCompositor, LosingTheCommandBufferMidwayFails)
{
    VANTREL_REQUIRE_GL();
    OnRenderThread([](CZebContext* c) {
        SRig rig(c);
        const SFrameGeometry g = Geometry(4, 4);
        const std::vector<SRefLayer> layers = {{Solid(4, 4, {1, 0, 0, 1}), g, 0, 1, 1},
                                               {Solid(4, 4, {0, 1, 0, 1}), g, 0, 0.5, 1},
                                               {Solid(4, 4, {0, 0, 1, 1}), g, 0, 0.5, 1}};
        CCommandThiefFrame* thief = nullptr;
        CNvComPtr<INvVideoFrame> held; // keeps the stand-in alive after the render's frames go
        CapturedStderr err;
        SPicture got;
        const NvResult r = rig.Render(layers, g, NV_PIXFMT_GPU_RGBA8, 1, &got, true,
                                      [&](size_t i, CNvComPtr<INvVideoFrame> f) {
                                          if (i != 2)
                                              return f;
                                          thief = new CCommandThiefFrame(f.Get(), c);
                                          held = CNvComPtr<INvVideoFrame>::Adopt(thief);
                                          return held;
                                      });
        ASSERT_NE(thief, nullptr);
        EXPECT_TRUE(thief->Stolen());
        EXPECT_EQ(r, NV_E_FAIL);
        EXPECT_TRUE(err.Take().contains("No command buffer for layer 2"));
    });
}

// Layers under a layer known opaque (the upload's "opaque-pixels" property) that is drawn in the
// normal mode at full opacity and fills the output are not drawn: the picture is the same, to the
// bit, as the one drawn layer by layer without the property, and only the layers from the hiding
// one up cost a pass.
TEST(GpuCompositor, LayersUnderAnOpaqueFullLayerAreSkippedForTheSamePicture)
{
    VANTREL_REQUIRE_GL();
    OnRenderThread([](CZebContext* c) {
        SRig rig(c);
        const SFrameGeometry out = Geometry(8, 6), small = Geometry(4, 2, -1, 1);
        const SPicture base = Varied(out.width, out.height, 61), cover = Opaque(out.width, out.height, 62),
                       over = Varied(out.width, out.height, 63),
                       coverSmall = Opaque(small.width, small.height, 64);
        struct
        {
            const char* name;
            std::vector<SRefLayer> layers;
            std::vector<bool> opaque; // the property set on the layer's frame
            int passes;               // drawn with the property
        } cases[] = {
            {"opaque normal top", {{base, out, 0, 1, 1}, {cover, out, 0, 1, 1}}, {false, true}, 1},
            {"mode outside the table", {{base, out, 0, 1, 1}, {cover, out, 25, 1, 1}}, {false, true}, 1},
            {"opaque bottom only", {{cover, out, 0, 1, 1}, {over, out, 0, 0.7, 1}}, {true, false}, 2},
            {"half opacity", {{base, out, 0, 1, 1}, {cover, out, 0, 0.5, 1}}, {false, true}, 2},
            {"multiply", {{base, out, 0, 1, 1}, {cover, out, 1, 1, 1}}, {false, true}, 2},
            {"darken program", {{base, out, 0, 1, 1}, {cover, out, 6, 1, 1}}, {false, true}, 2},
            {"smaller top", {{base, out, 0, 1, 1}, {coverSmall, small, 0, 1, 1}}, {false, true}, 2},
            {"without the property", {{base, out, 0, 1, 1}, {cover, out, 0, 1, 1}}, {false, false}, 2},
            {"hiding middle under a normal layer",
             {{base, out, 0, 1, 1}, {over, out, 0, 1, 1}, {cover, out, 0, 1, 1}, {over, out, 0, 0.7, 1}},
             {false, false, true, false},
             2},
            {"hiding middle under a program layer",
             {{base, out, 0, 1, 1}, {cover, out, 0, 1, 1}, {over, out, 18, 0.8, 1}},
             {false, true, false},
             2},
        };
        for (const auto& k : cases)
            for (int32_t format : {NV_PIXFMT_GPU_RGBA8, NV_PIXFMT_GPU_RGBA16F}) {
                const std::string name =
                    std::string(k.name) + (format == NV_PIXFMT_GPU_RGBA16F ? " half" : "");
                SPicture layerByLayer, skipped;
                ASSERT_EQ(rig.Render(k.layers, out, format, 1, &layerByLayer, true,
                                     [](size_t, CNvComPtr<INvVideoFrame> f) { return f; }),
                          NV_NOERROR);
                const int before = rig.Compositor()->PassCount();
                ASSERT_EQ(rig.Render(k.layers, out, format, 1, &skipped, true,
                                     [&](size_t i, CNvComPtr<INvVideoFrame> f) {
                                         f->SetProperty(NV_FRAME_PROPERTY_OPAQUE,
                                                        CNvVariant(bool(k.opaque[i])));
                                         return f;
                                     }),
                          NV_NOERROR);
                EXPECT_EQ(rig.Compositor()->PassCount() - before, k.passes) << name;
                int different = 0;
                for (size_t i = 0; i < skipped.px.size(); ++i)
                    for (int ch = 0; ch < 4; ++ch)
                        different += skipped.px[i][ch] != layerByLayer.px[i][ch] ? 1 : 0;
                EXPECT_EQ(different, 0) << name;
                ExpectMatches(skipped, ReferenceComposites(k.layers, out, format == NV_PIXFMT_GPU_RGBA16F),
                              format == NV_PIXFMT_GPU_RGBA16F, name);
            }
    });
}

// A lowest layer known to be one colour over the whole output at full opacity is cleared to that
// colour, not drawn: its texture is not read (here it holds another colour than the one it is said
// to hold, which only a clear leaves out), into 8-bit and half-float composites alike (the lowest
// layer takes no gain). Anything else about it and it is drawn as before.
TEST(GpuCompositor, ALowestLayerOfOneColourIsClearedToNotDrawn)
{
    VANTREL_REQUIRE_GL();
    OnRenderThread([](CZebContext* c) {
        SRig rig(c);
        const SFrameGeometry out = Geometry(8, 6), small = Geometry(4, 2, -1, 1);
        const SPicture blue = Solid(out.width, out.height, {0.0, 0.0, 1.0, 1.0});
        const SPicture blueSmall = Solid(small.width, small.height, {0.0, 0.0, 1.0, 1.0});
        const SPicture over = Varied(out.width, out.height, 71);
        const int64_t red = 0xFF0000FF; // R 255, G 0, B 0, A 255 as stored
        struct
        {
            const char* name;
            std::vector<SRefLayer> layers;
            bool cleared; // red under the top layer, else the blue the texture holds
        } cases[] = {
            {"full, opaque", {{blue, out, 0, 1, 1}, {over, out, 0, 0.7, 1}}, true},
            {"alone", {{blue, out, 0, 1, 1}}, true},
            {"at half opacity", {{blue, out, 0, 0.5, 1}, {over, out, 0, 0.7, 1}}, false},
            {"smaller than the output", {{blueSmall, small, 0, 1, 1}, {over, out, 0, 0.7, 1}}, false},
        };
        for (const auto& k : cases)
            for (int32_t format : {NV_PIXFMT_GPU_RGBA8, NV_PIXFMT_GPU_RGBA16F}) {
                const std::string name =
                    std::string(k.name) + (format == NV_PIXFMT_GPU_RGBA16F ? " half" : "");
                std::vector<SRefLayer> want = k.layers;
                if (k.cleared)
                    want[0].picture = Solid(out.width, out.height, {1.0, 0.0, 0.0, 1.0});
                SPicture got;
                ASSERT_EQ(rig.Render(k.layers, out, format, 1, &got, true,
                                     [&](size_t i, CNvComPtr<INvVideoFrame> f) {
                                         if (i == 0)
                                             f->SetProperty(NV_FRAME_PROPERTY_SOLID_RGBA8, CNvVariant(red));
                                         return f;
                                     }),
                          NV_NOERROR);
                ExpectMatches(got, ReferenceComposites(want, out, format == NV_PIXFMT_GPU_RGBA16F),
                              format == NV_PIXFMT_GPU_RGBA16F, name);
            }
    });
}

// A frame is said to be of one colour only after every pixel was looked at, and no longer once
// something is drawn into it.
TEST(GpuCompositor, OnlyAFrameOfOneColourThroughoutIsMarkedSo)
{
    VANTREL_REQUIRE_GL();
    OnRenderThread([](CZebContext* c) {
        SRig rig(c);
        const SFrameGeometry g = Geometry(7, 5);
        SPicture grey = Solid(g.width, g.height, {0.2, 0.4, 0.6, 1.0});
        CNvComPtr<INvVideoFrame> frame = GpuFrame(rig.manager.Get(), NV_PIXFMT_GPU_RGBA8, g);
        Upload(c, frame.Get(), grey);
        uint8_t rgba[4] = {};
        EXPECT_FALSE(NvSolidRgba8Colour(frame.Get(), rgba)) << "not looked at yet";
        ASSERT_TRUE(NvMarkSolidRgba8Frame(frame.Get()));
        ASSERT_TRUE(NvSolidRgba8Colour(frame.Get(), rgba));
        EXPECT_EQ(rgba[0], 51);
        EXPECT_EQ(rgba[1], 102);
        EXPECT_EQ(rgba[2], 153);
        EXPECT_EQ(rgba[3], 255);

        // Drawn into: the composite of another picture is not of that colour.
        INvVideoFrame* inputs[1] = {nullptr};
        CNvComPtr<INvVideoFrame> other = GpuFrame(rig.manager.Get(), NV_PIXFMT_GPU_RGBA8, g);
        Upload(c, other.Get(), Varied(g.width, g.height, 5));
        inputs[0] = other.Get();
        const SNvVideoResolution resolution = {g.width, g.height, 1, 1, 1, 1, 0};
        ASSERT_EQ(NvRenderVideoEffectToFrame(rig.effect.Get(), inputs, 1, nullptr, nullptr, 0, &resolution,
                                             frame.Get()),
                  NV_NOERROR);
        EXPECT_FALSE(NvSolidRgba8Colour(frame.Get(), rgba));

        // One pixel off: not marked.
        grey.px[size_t(g.width * 3 + 4)].g = 0.5;
        Upload(c, frame.Get(), grey);
        EXPECT_FALSE(NvMarkSolidRgba8Frame(frame.Get()));
        EXPECT_FALSE(NvSolidRgba8Colour(frame.Get(), rgba));
    });
}

// A layer whose frame says where its content lies (the rest transparent black) is blended there
// only when that changes nothing: over other layers, in a fixed form, sampled texel for texel. Its
// texture here is red throughout, so red outside the rectangle shows where it was drawn whole. A
// truly transparent surround composites to the same bits either way.
TEST(GpuCompositor, ALayerThatSaysWhereItsContentLiesIsDrawnThereOnly)
{
    VANTREL_REQUIRE_GL();
    OnRenderThread([](CZebContext* c) {
        SRig rig(c);
        const SFrameGeometry out = Geometry(12, 8), wide = Geometry(12, 8, 0, 0, {2, 1});
        const SPicture base = Opaque(out.width, out.height, 81);
        const SPicture red = Solid(out.width, out.height, {1.0, 0.0, 0.0, 1.0});
        const int32_t inset[4] = {2, 1, 5, 3}; // off-centre: a flipped rectangle shows
        SPicture insetOnly = Solid(out.width, out.height, {0.0, 0.0, 0.0, 0.0});
        for (int y = inset[1]; y < inset[1] + inset[3]; ++y)
            for (int x = inset[0]; x < inset[0] + inset[2]; ++x)
                insetOnly.at(x, y) = red.at(x, y);
        const int32_t empty[4] = {3, 3, 0, 0}, beyond[4] = {8, 1, 5, 3};
        struct
        {
            const char* name;
            std::vector<SRefLayer> layers;
            const int32_t* rect; // said on the last layer
            bool only;           // drawn over the rectangle only
        } cases[] = {
            {"normal", {{base, out, 0, 1, 1}, {red, out, 0, 1, 1}}, inset, true},
            {"add at half opacity", {{base, out, 0, 1, 1}, {red, out, 4, 0.5, 1}}, inset, true},
            {"nothing placed", {{base, out, 0, 1, 1}, {red, out, 0, 1, 1}}, empty, true},
            {"lowest layer", {{red, out, 0, 1, 1}}, inset, false},
            {"program mode", {{base, out, 0, 1, 1}, {red, out, 6, 1, 1}}, inset, false},
            {"other pixel aspect", {{base, out, 0, 1, 1}, {red, wide, 0, 1, 1}}, inset, false},
            {"rectangle beyond the frame", {{base, out, 0, 1, 1}, {red, out, 0, 1, 1}}, beyond, false},
        };
        for (const auto& k : cases)
            for (int32_t format : {NV_PIXFMT_GPU_RGBA8, NV_PIXFMT_GPU_RGBA16F}) {
                const bool half = format == NV_PIXFMT_GPU_RGBA16F;
                const std::string name = std::string(k.name) + (half ? " half" : "");
                std::vector<SRefLayer> want = k.layers;
                if (k.only)
                    want.back().picture = k.rect == empty ? Solid(out.width, out.height, {}) : insetOnly;
                const int before = rig.Compositor()->ContentOnlyLayerCount();
                SPicture got;
                ASSERT_EQ(rig.Render(k.layers, out, format, 1, &got, true,
                                     [&](size_t i, CNvComPtr<INvVideoFrame> f) {
                                         if (i + 1 == k.layers.size())
                                             NvSetFrameContentRect(f.Get(), k.rect);
                                         return f;
                                     }),
                          NV_NOERROR);
                EXPECT_EQ(rig.Compositor()->ContentOnlyLayerCount() - before, k.only ? 1 : 0) << name;
                ExpectMatches(got, ReferenceComposites(want, out, half), half, name);
            }

        // Truly transparent around the inset: the same bits as the whole layer drawn.
        for (int32_t format : {NV_PIXFMT_GPU_RGBA8, NV_PIXFMT_GPU_RGBA16F}) {
            const std::vector<SRefLayer> layers = {{base, out, 0, 1, 1}, {insetOnly, out, 0, 0.8, 1}};
            SPicture whole, part;
            ASSERT_EQ(rig.Render(layers, out, format, 1, &whole, true,
                                 [](size_t, CNvComPtr<INvVideoFrame> f) { return f; }),
                      NV_NOERROR);
            ASSERT_EQ(rig.Render(layers, out, format, 1, &part, true,
                                 [&](size_t i, CNvComPtr<INvVideoFrame> f) {
                                     if (i == 1)
                                         NvSetFrameContentRect(f.Get(), inset);
                                     return f;
                                 }),
                      NV_NOERROR);
            int different = 0;
            for (size_t i = 0; i < part.px.size(); ++i)
                for (int ch = 0; ch < 4; ++ch)
                    different += part.px[i][ch] != whole.px[i][ch] ? 1 : 0;
            EXPECT_EQ(different, 0) << format;
        }
    });
}

// The question the graph asks before rendering: is the composite one input's pixels as they are?
// Whenever it says so, rendering gives exactly that input.
TEST(GpuCompositor, ACompositeThatIsOneLayerAsItIsIsToldWithItsLayer)
{
    VANTREL_REQUIRE_GL();
    OnRenderThread([](CZebContext* c) {
        SRig rig(c);
        const SFrameGeometry out = Geometry(8, 6), small = Geometry(4, 2, -1, 1);
        struct
        {
            const char* name;
            std::vector<SFrameGeometry> geometries;
            std::vector<int32_t> formats;
            std::vector<bool> opaque;
            std::vector<int32_t> modes;
            std::vector<float> opacities;
            int expected; // -1: not one layer as it is
        } cases[] = {
            {"lone full layer", {out}, {NV_PIXFMT_GPU_RGBA8}, {false}, {0}, {1}, 0},
            {"lone half-float layer", {out}, {NV_PIXFMT_GPU_RGBA16F}, {false}, {0}, {1}, 0},
            {"lone layer at half opacity", {out}, {NV_PIXFMT_GPU_RGBA8}, {true}, {0}, {0.5f}, -1},
            {"lone smaller layer", {small}, {NV_PIXFMT_GPU_RGBA8}, {true}, {0}, {1}, -1},
            {"opaque top",
             {out, out},
             {NV_PIXFMT_GPU_RGBA8, NV_PIXFMT_GPU_RGBA8},
             {false, true},
             {0, 0},
             {1, 1},
             1},
            {"opaque top of another format",
             {out, out},
             {NV_PIXFMT_GPU_RGBA16F, NV_PIXFMT_GPU_RGBA8},
             {false, true},
             {0, 0},
             {1, 1},
             -1},
            {"opaque middle",
             {out, out, out},
             {NV_PIXFMT_GPU_RGBA8, NV_PIXFMT_GPU_RGBA8, NV_PIXFMT_GPU_RGBA8},
             {false, true, false},
             {0, 0, 0},
             {1, 1, 1},
             -1},
            {"top in screen mode",
             {out, out},
             {NV_PIXFMT_GPU_RGBA8, NV_PIXFMT_GPU_RGBA8},
             {false, true},
             {0, 3},
             {1, 1},
             -1},
        };
        for (const auto& k : cases) {
            SCOPED_TRACE(k.name);
            std::vector<CNvComPtr<INvVideoFrame>> frames;
            std::vector<INvVideoFrame*> raw;
            std::vector<SPicture> pictures;
            for (size_t i = 0; i < k.geometries.size(); ++i) {
                const SFrameGeometry& g = k.geometries[i];
                pictures.push_back(k.opaque[i] ? Opaque(g.width, g.height, uint32_t(70 + i))
                                               : Varied(g.width, g.height, uint32_t(70 + i)));
                frames.push_back(GpuFrame(rig.manager.Get(), k.formats[i], g));
                if (k.formats[i] == NV_PIXFMT_GPU_RGBA8)
                    Upload(c, frames.back().Get(), pictures.back());
                else // half floats are filled with one opaque colour
                    c->ClearTexture(frames.back()->GetTexture(), SZebClearValue{{0.3f, 0.6f, 1.5f, 1.0f}}, 0,
                                    0, g.width, g.height, 0, 0);
                frames.back()->SetProperty(NV_FRAME_PROPERTY_OPAQUE, CNvVariant(bool(k.opaque[i])));
                raw.push_back(frames.back().Get());
            }
            CNvComPtr<INvEffectSettings> settings;
            ASSERT_EQ(rig.effect->CreateEffectSettings(settings.ReleaseAndGetAddressOf()), NV_NOERROR);
            settings->SetIntArray(NV_GPU_COMPOSITOR_PARAM_MODES, k.modes.data(), int32_t(k.modes.size()));
            settings->SetFloatArray(NV_GPU_COMPOSITOR_PARAM_OPACITIES, k.opacities.data(),
                                    int32_t(k.opacities.size()));
            uint32_t index = 99;
            const bool asItIs = NvGpuCompositorPassesLayerThrough(
                raw.data(), uint32_t(raw.size()), settings.Get(), CompositeGeometry(out), &index);
            EXPECT_EQ(asItIs ? int(index) : -1, k.expected);
            if (!asItIs)
                continue;
            CNvComPtr<INvVideoFrame> rendered = GpuFrame(rig.manager.Get(), k.formats[0], out);
            ASSERT_EQ(rig.effect->Render(raw.data(), uint32_t(raw.size()), rendered.Get(), settings.Get(),
                                         nullptr, 0),
                      NV_NOERROR);
            const SPicture got = ReadBack(c, rendered.Get());
            const SPicture layer = ReadBack(c, frames[index].Get());
            int different = 0;
            for (size_t i = 0; i < got.px.size(); ++i)
                for (int ch = 0; ch < 4; ++ch)
                    different += got.px[i][ch] != layer.px[i][ch] ? 1 : 0;
            EXPECT_EQ(different, 0);
        }
        // Without settings every layer is normal at full opacity.
        CNvComPtr<INvVideoFrame> bottom = GpuFrame(rig.manager.Get(), NV_PIXFMT_GPU_RGBA8, out);
        CNvComPtr<INvVideoFrame> top = GpuFrame(rig.manager.Get(), NV_PIXFMT_GPU_RGBA8, out);
        top->SetProperty(NV_FRAME_PROPERTY_OPAQUE, CNvVariant(true));
        INvVideoFrame* both[] = {bottom.Get(), top.Get()};
        uint32_t index = 99;
        EXPECT_TRUE(NvGpuCompositorPassesLayerThrough(both, 2, nullptr, CompositeGeometry(out), &index));
        EXPECT_EQ(index, 1u);
    });
}
