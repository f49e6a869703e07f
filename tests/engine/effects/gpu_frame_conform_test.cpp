// Frame conforming against the real resizer and compositor: every path is compared with a host
// reference of what it should show. The blur of the blurred-background path is a stand-in that
// mirrors its input, so the reference can tell the background from the filled copy it came from.

#include "engine/effects/nv_base_effect_descriptor.h"
#include "engine/effects/nv_base_video_effect.h"
#include "engine/effects/nv_effect_settings.h"
#include "engine/effects/nv_gpu_frame_helpers.h"
#include "engine/effects/nv_video_effect_registry.h"
#include "engine/effects/nv_video_effect_resource_manager.h"
#include "engine/media/frames/nv_host_video_frame.h"
#include "tests/engine/effects/fast_blur_reference.h"
#include "tests/engine/effects/gpu_placement_reference.h"
#include "tests/engine/effects/test_render_thread.h"
#include "tests/support/capture_stderr.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

using namespace vantrel::test;

namespace {

class CMirrorBlurDesc : public CNvBaseEffectDescriptor
{
public:
    explicit CMirrorBlurDesc(const CNvByteArray& name) : CNvBaseEffectDescriptor(name) {}

protected:
    uint32_t GetEffectFlags() override { return 0x01; }
    void DefineParams() override { DefineFloatParam(100, 0, 0, 1000); }
};

// Stands in for the blur: copies its input mirrored and notes the radius it was given.
class CMirrorBlur : public CNvBaseGPUVideoEffect
{
public:
    double radius = -1;
    int renders = 0;

protected:
    NvResult RenderEffect(INvVideoFrame** inputs, uint32_t, INvVideoFrame* output, INvEffectSettings* s,
                          INvEffectContext*, int32_t) override
    {
        radius = s ? s->GetFloatParam(100) : -1;
        ++renders;
        NvCopyGpuVideoFrameEx(inputs[0], output, ResourceManager(), true, false);
        return NV_NOERROR;
    }
};

// A manager lending the registry's resizer and compositor and the mirroring blur.
struct SConformRig
{
    CZebContext* context;
    CNvComPtr<CFakeResourceManager> manager = GpuEffectManager();
    CMirrorBlur* blur = nullptr;

    explicit SConformRig(CZebContext* c) : context(c)
    {
        EXPECT_EQ(NvCreateVideoEffect("gpu_resizer", manager.Get(), true,
                                      manager->resizer.ReleaseAndGetAddressOf()),
                  NV_NOERROR);
        EXPECT_EQ(NvCreateVideoEffect("gpu_compositor", manager.Get(), true,
                                      manager->compositor.ReleaseAndGetAddressOf()),
                  NV_NOERROR);
        INvVideoEffect* face = nullptr;
        EXPECT_EQ(NvMakeVideoEffect(
                      new CMirrorBlurDesc("fast blur"),
                      []() -> CNvBaseVideoEffect* { return new CMirrorBlur(); }, manager.Get(), 1, &face),
                  NV_NOERROR);
        blur = static_cast<CMirrorBlur*>(static_cast<CNvBaseVideoEffect*>(face));
        manager->fastBlur = CNvComPtr<INvVideoEffect>::Adopt(face);
    }
    ~SConformRig()
    {
        manager->gpuAllocator->Shutdown();
        manager->Shutdown();
    }
};

struct SConformCase
{
    std::string name;
    SFrameGeometry frame;
    SNvVideoResolution target;
    SNvConformOptions options;
    bool force = false;
};

SFrameGeometry Frame(int w, int h, SNvRational par = {1, 1}, int rotation = 0)
{
    SFrameGeometry g;
    g.width = w;
    g.height = h;
    g.par = par;
    g.rotation = rotation;
    return g;
}

SNvConformOptions Options(float level = 1, int32_t mirror = 0, int32_t backgroundMode = 0,
                          SRgba background = {}, float gain = 1)
{
    SNvConformOptions o;
    o.resizerLevel = level;
    o.mirror = mirror;
    o.backgroundMode = backgroundMode;
    o.backgroundColor[0] = float(background.r);
    o.backgroundColor[1] = float(background.g);
    o.backgroundColor[2] = float(background.b);
    o.backgroundColor[3] = float(background.a);
    o.rgbGain = gain;
    return o;
}

SNvConformOptions Given(float offset, float fill)
{
    SNvConformOptions o;
    o.useGivenPlacement = true;
    o.placementOffset = offset;
    o.fillFactor = fill;
    return o;
}

double QuantiseTo(double v, bool half)
{
    if (half)
        return double(float(qfloat16(float(v))));
    return std::round(std::min(1.0, std::max(0.0, v)) * 255.0) / 255.0;
}

SPicture Quantise(SPicture p, bool half)
{
    for (SRgba& c : p.px)
        for (int ch = 0; ch < 4; ++ch)
            c[ch] = QuantiseTo(c[ch], half);
    return p;
}

double DisplayAspect(const SFrameGeometry& g)
{
    const double a = double(g.par.num) / g.par.den * g.width / g.height;
    return g.rotation == 1 || g.rotation == 3 ? 1 / a : a;
}

SFrameGeometry TargetGeometry(const SNvVideoResolution& t)
{
    SFrameGeometry g;
    g.width = t.width;
    g.height = t.height;
    g.par = {t.pixelAspectNum, t.pixelAspectDen};
    g.proxy = {t.proxyScaleNum, t.proxyScaleDen};
    return g;
}

// The frame has the target's geometry; otherwise whether the display aspects are near-equal.
bool Matching(const SConformCase& k)
{
    const SFrameGeometry out = TargetGeometry(k.target);
    return k.frame.width == out.width && k.frame.height == out.height &&
           k.frame.par.num * out.par.den == out.par.num * k.frame.par.den && k.frame.rotation == 0;
}

bool Near(const SConformCase& k)
{
    return !Matching(k) && !k.options.exactAspectOnly &&
           std::abs(DisplayAspect(k.frame) - DisplayAspect(TargetGeometry(k.target))) <= 0.05;
}

bool BlurredBackground(const SConformCase& k)
{
    return k.options.backgroundMode == 1 && !Near(k);
}

// What conforming shows: the picture fitted into the target by display aspect ratio (letter-boxed
// when the aspects differ, filling when they are within 0.05, or by the given fill and pan), faded
// by the level and drawn over the background colour. In background mode 1 (aspects not near) it is
// the letter-boxed picture over a 20% black veil, laid over the blurred copy of the picture that
// fills the target. known marks the pixels away from every outline. realBlur: the copy is blurred
// by the registry's fast blur at radius 64 (its host computation) instead of mirrored by the stand-in.
SPicture Expected(const SConformCase& k, const SPicture& picture, std::vector<char>* known,
                  bool realBlur = false)
{
    const SNvConformOptions& o = k.options;
    const SFrameGeometry out = TargetGeometry(k.target);
    const bool matching = Matching(k), near = Near(k);
    const bool half = k.target.hdrMode == 1;
    const double pan = o.useGivenPlacement ? o.placementOffset : 0;
    const double fill = o.useGivenPlacement ? o.fillFactor : near ? 1 : 0;
    const double gain = half ? o.rgbGain : 1;

    auto draw = [&](double drawPan, double drawFill, SRgba background, double rgbGain,
                    std::vector<char>* mask) {
        SPlacement pl;
        FitPlacement(k.frame, out, 1, drawPan, drawFill, o.mirror != 0, &pl);
        pl.nearest = matching;
        pl.opacity = std::min(1.0, double(o.resizerLevel));
        pl.rgbGain = rgbGain;
        const double clearGain = half ? rgbGain : 1;
        pl.background = {background.r * clearGain * background.a, background.g * clearGain * background.a,
                         background.b * clearGain * background.a, background.a};
        pl.blendOverBackground =
            background.r != 0 || background.g != 0 || background.b != 0 || background.a != 0;
        return Quantise(PredictPlacement(out.width, out.height, picture, pl, mask), half);
    };

    if (!BlurredBackground(k)) {
        const float* c = o.backgroundColor;
        return draw(pan, fill, {c[0], c[1], c[2], c[3]}, gain, known);
    }
    const SRgba veil = {0, 0, 0, 0.2};
    std::vector<char> fittedKnown, filledKnown;
    const SPicture fitted = draw(pan, fill, veil, gain, &fittedKnown);
    const SPicture filled = draw(0, 1, veil, 1, &filledKnown);
    SPicture result = fitted;
    known->assign(fittedKnown.size(), 0);
    // The filled copy has the frame's own (8-bit) format.
    const SPicture blurred = realBlur ? FastBlurReference(Quantise(filled, false), 64, false) : SPicture();
    for (int y = 0; y < out.height; ++y)
        for (int x = 0; x < out.width; ++x) {
            const int mx = realBlur ? x : out.width - 1 - x; // the stand-in blur mirrors
            const SRgba& f = fitted.at(x, y);
            SRgba b = realBlur ? blurred.at(x, y) : filled.at(mx, y);
            for (int ch = 0; ch < 4; ++ch)
                b[ch] = QuantiseTo(b[ch], false); // the blurred copy has the frame's own (8-bit) format
            for (int ch = 0; ch < 4; ++ch)
                result.at(x, y)[ch] = QuantiseTo(f[ch] + b[ch] * (1 - f.a), half);
            const size_t i = size_t(y * out.width + x);
            (*known)[i] = fittedKnown[i] && (realBlur || filledKnown[size_t(y * out.width + mx)]);
        }
    return result;
}

int ExpectPicture(const SPicture& got, const SPicture& want, const std::vector<char>& known, double tolerance,
                  const std::string& what)
{
    int compared = 0, failures = 0;
    EXPECT_EQ(got.width, want.width) << what;
    EXPECT_EQ(got.height, want.height) << what;
    if (got.width != want.width || got.height != want.height)
        return 0;
    for (int y = 0; y < got.height; ++y)
        for (int x = 0; x < got.width; ++x) {
            if (!known[size_t(y * got.width + x)])
                continue;
            ++compared;
            for (int ch = 0; ch < 4; ++ch)
                if (std::abs(got.at(x, y)[ch] - want.at(x, y)[ch]) > tolerance && failures++ < 8)
                    ADD_FAILURE() << what << " pixel " << x << "," << y << " channel " << ch << ": got "
                                  << got.at(x, y)[ch] << " want " << want.at(x, y)[ch];
        }
    return compared;
}

const SNvVideoResolution kTarget = {32, 18, 1, 1, 1, 1, 0};
const SNvVideoResolution kHalfFloatTarget = {32, 18, 1, 1, 1, 1, 1};
const SRgba kSlate = {0.2, 0.4, 0.6, 1};

} // namespace

TEST(FrameConform, EachPathShowsItsPlacementOverItsBackground)
{
    VANTREL_REQUIRE_GL();
    OnRenderThread([](CZebContext* c) {
        SConformRig rig(c);
        const std::vector<SConformCase> cases = {
            {"matching frame, forced: an exact copy", Frame(32, 18), kTarget, Options(), true},
            {"matching frame at level 0.5: the copy at half opacity", Frame(32, 18), kTarget, Options(0.5f)},
            {"matching frame mirrored", Frame(32, 18), kTarget, Options(1, 1)},
            {"near-equal aspect fills the target", Frame(18, 10), kTarget, Options()},
            {"anamorphic pixels of the same display aspect fill the target", Frame(12, 9, {4, 3}), kTarget,
             Options()},
            {"portrait letter-boxed over the background colour", Frame(9, 16), kTarget,
             Options(1, 0, 0, kSlate)},
            {"letter-box at level 0.6 over a half-transparent background", Frame(24, 8), kTarget,
             Options(0.6f, 0, 0, {1, 0.5, 0, 0.5})},
            {"given placement: fill 1, pan 1", Frame(9, 16), kTarget, Given(1, 1)},
            {"given placement: half fill, pan -0.5", Frame(24, 8), kTarget, Given(-0.5f, 0.5f)},
            {"quarter-turned frame turned and letter-boxed", Frame(16, 9, {1, 1}, 1), kTarget,
             Options(1, 0, 0, kSlate)},
            {"half-float target: a fill with the RGB gain", Frame(18, 10), kHalfFloatTarget,
             Options(1, 0, 0, {}, 2.5f)},
            {"background mode 1 with near-equal aspects: a plain fill", Frame(18, 10), kTarget,
             Options(1, 0, 1, kSlate)},
            {"blurred background: the letter-boxed picture over its filled copy", Frame(9, 16), kTarget,
             Options(1, 0, 1)},
            {"blurred background at level 0.5, mirrored", Frame(24, 8), kTarget, Options(0.5f, 1, 1)},
            {"blurred background into half floats with the RGB gain", Frame(9, 16), kHalfFloatTarget,
             Options(1, 0, 1, {}, 2.0f)},
        };
        int seed = 1;
        for (const SConformCase& k : cases) {
            SCOPED_TRACE(k.name);
            const SPicture picture = Varied(k.frame.width, k.frame.height, uint32_t(seed++));
            CNvComPtr<INvVideoFrame> frame = GpuFrame(rig.manager.Get(), NV_PIXFMT_GPU_RGBA8, k.frame);
            Upload(c, frame.Get(), picture);
            CNvComPtr<INvVideoFrame> out;
            ASSERT_EQ(NvConformVideoFrame(frame.Get(), k.target, rig.manager.Get(),
                                          rig.manager->gpuAllocator.Get(), k.force, &k.options,
                                          out.ReleaseAndGetAddressOf()),
                      NV_NOERROR);
            ASSERT_TRUE(out);
            ASSERT_NE(out.Get(), frame.Get());
            const bool half = k.target.hdrMode == 1;
            EXPECT_EQ(out->GetPixelFormat(), half ? NV_PIXFMT_GPU_RGBA16F : NV_PIXFMT_GPU_RGBA8);
            EXPECT_EQ(out->GetDisplayRotation(), 0);
            std::vector<char> known;
            const SPicture want = Expected(k, picture, &known);
            // A one-to-one copy is exact up to a rounding step. Bilinear filtering of 8-bit texels
            // is within about half a step on llvmpipe and the weights add another, so a single draw
            // stays within 3 steps; the blurred-background composite adds a rounded draw and the
            // composite's own rounding (4 steps). The RGB gain scales the errors of half floats.
            const bool oneToOne = Matching(k), blurred = BlurredBackground(k);
            const double step = 1.0 / 255;
            const double tolerance = (oneToOne  ? step + 1e-6
                                      : blurred ? 4 * step
                                                : 3 * step) *
                                     std::max(1.0, double(half ? k.options.rgbGain : 1));
            const int compared = ExpectPicture(ReadBack(c, out.Get()), want, known, tolerance, k.name);
            EXPECT_GE(compared, k.target.width * k.target.height / 3);
        }
        EXPECT_EQ(rig.blur->radius, 64.0);
        EXPECT_EQ(rig.blur->renders, 3);
    });
}

// The engine's own manager makes the tools by name. No blur is built yet, so the blurred-background
// path fails with the registry's answer, and it does so before drawing anything.
TEST(FrameConform, TheEngineManagerConformsAndBlursTheBackgroundWithTheRealBlur)
{
    VANTREL_REQUIRE_GL();
    OnRenderThread([](CZebContext* c) {
        CNvComPtr<INvVideoFrameAllocator> host, gpu;
        ASSERT_EQ(NvCreateHostVideoFrameAllocator(0, host.ReleaseAndGetAddressOf()), NV_NOERROR);
        ASSERT_EQ(NvCreateGpuVideoFrameAllocator(64 << 20, false, true, gpu.ReleaseAndGetAddressOf()),
                  NV_NOERROR);
        CNvComPtr<INvVideoEffectResourceManager> manager;
        ASSERT_EQ(
            NvCreateVideoEffectResourceManager(host.Get(), gpu.Get(), true, manager.ReleaseAndGetAddressOf()),
            NV_NOERROR);
        const SConformCase k = {"letter-box", Frame(9, 16), kTarget, Options(1, 0, 0, kSlate)};
        const SPicture picture = Varied(9, 16, 7);
        const SNvImagePosition pos = {9, 16, 0, 0};
        const SNvRational one = {1, 1};
        CNvComPtr<INvVideoFrame> frame;
        ASSERT_EQ(
            gpu->AllocateVideoFrame(NV_PIXFMT_GPU_RGBA8, &pos, &one, &one, 0, frame.ReleaseAndGetAddressOf()),
            NV_NOERROR);
        Upload(c, frame.Get(), picture);
        CNvComPtr<INvVideoFrame> out;
        ASSERT_EQ(NvConformVideoFrame(frame.Get(), k.target, manager.Get(), gpu.Get(), false, &k.options,
                                      out.ReleaseAndGetAddressOf()),
                  NV_NOERROR);
        ASSERT_TRUE(out);
        std::vector<char> known;
        const SPicture want = Expected(k, picture, &known);
        EXPECT_GE(ExpectPicture(ReadBack(c, out.Get()), want, known, 3.0 / 255, k.name), 100);

        // The blurred background comes from the registry's fast blur through the same manager.
        const SConformCase blurred = {"blurred background", Frame(9, 16), kTarget, Options(1, 0, 1)};
        ASSERT_EQ(NvConformVideoFrame(frame.Get(), blurred.target, manager.Get(), gpu.Get(), false,
                                      &blurred.options, out.ReleaseAndGetAddressOf()),
                  NV_NOERROR);
        ASSERT_TRUE(out);
        const SPicture wantBlurred = Expected(blurred, picture, &known, true);
        // The blur's own 3 steps against its host computation, then the composite's 4.
        EXPECT_GE(ExpectPicture(ReadBack(c, out.Get()), wantBlurred, known, 7.0 / 255, blurred.name), 100);
        // The blur shows: the background differs from the mirrored stand-in's and from a plain fill.
        std::vector<char> mirroredKnown;
        const SPicture mirrored = Expected(blurred, picture, &mirroredKnown);
        double largest = 0;
        for (size_t i = 0; i < mirrored.px.size(); ++i)
            for (int ch = 0; ch < 4; ++ch)
                largest = std::max(largest, std::abs(mirrored.px[i][ch] - wantBlurred.px[i][ch]));
        EXPECT_GT(largest, 0.1);
        frame.Reset();
        out.Reset();
        manager->Shutdown();
        gpu->Shutdown();
    });
}
