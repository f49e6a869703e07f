// "spiral blur" against double-precision host computations of its turn pass (the picture turned
// about the centre, uncovered corners filled by mirrored repeats or clamped edges) and its spiral
// pass (16 taps on the arc around the centre): angle 0 gives the turned input, a quarter turn with
// mirrored corners, the radius limit without Full Screen, both orientations, the mipmap choice,
// unusable settings and a render after CleanupRenderer.

#include "engine/effects/nv_spiral_blur.h"
#include "engine/effects/nv_video_effect_registry.h"
#include "tests/engine/effects/blur_family_test_support.h"
#include "tests/support/capture_stderr.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace vantrel::test;

namespace {

// One set of spiral blur settings. The centre runs from -1 to 1 across the frame with y up, radius
// is in pixels, angle and rotation are in degrees. The tests fill it by position, so the order of
// the fields matters.
struct SSpiral
{
    double cx = 0, cy = 0, radius = 2000, angle = 10, rotation = 0;
    bool fullScreen = true, mipmap = false;
};

// The settings are captured by value, so the returned function can be used after a temporary
// SSpiral is gone.
SettingsSetter Spiral(const SSpiral& k)
{
    return [k](INvEffectSettings* s) {
        s->SetFloatParam(NV_SPIRAL_BLUR_PARAM_CENTER_X, k.cx);
        s->SetFloatParam(NV_SPIRAL_BLUR_PARAM_CENTER_Y, k.cy);
        s->SetFloatParam(NV_SPIRAL_BLUR_PARAM_RADIUS, k.radius);
        s->SetFloatParam(NV_SPIRAL_BLUR_PARAM_ANGLE, k.angle);
        s->SetFloatParam(NV_SPIRAL_BLUR_PARAM_ROTATION, k.rotation);
        s->SetBoolParam(NV_SPIRAL_BLUR_PARAM_FULL_SCREEN, k.fullScreen);
        s->SetBoolParam(NV_SPIRAL_BLUR_PARAM_MIPMAP, k.mipmap);
    };
}

// Folds any index into 0 to n - 1 the way mirrored repeat does, with the edge texel appearing
// twice. n must be positive. For n = 4, index -1 gives 0, 4 gives 3 and 5 gives 2.
int Mirror(int i, int n)
{
    const int period = 2 * n;
    // % keeps the sign of the dividend, so the period is added and taken off again to bring
    // negative indices into range.
    int m = ((i % period) + period) % period;
    return m < n ? m : period - 1 - m;
}

SRgba SampleLinearMirrored(const SPicture& p, double u, double v)
{
    // Texel centres lie at half positions; after the shift whole numbers are texels. v = 0 is the
    // top row here.
    const double x = u * p.width - 0.5, y = v * p.height - 0.5;
    // floor and not a plain cast, because a cast would round negative positions towards zero and
    // make the weights negative.
    const int x0 = int(std::floor(x)), y0 = int(std::floor(y));
    const double fx = x - x0, fy = y - y0;
    auto at = [&](int i, int j) { return p.at(Mirror(i, p.width), Mirror(j, p.height)); };
    SRgba r;
    for (int ch = 0; ch < 4; ++ch)
        r[ch] = (1 - fy) * ((1 - fx) * at(x0, y0)[ch] + fx * at(x0 + 1, y0)[ch]) +
                fy * ((1 - fx) * at(x0, y0 + 1)[ch] + fx * at(x0 + 1, y0 + 1)[ch]);
    return r;
}

// The turn pass: each output pixel's canvas point (y up, origin at the frame's centre) taken back
// through the turn about the centre to the picture.
SPicture TurnReference(const SPicture& in, const SSpiral& k, bool mirrored, bool halfFloat)
{
    const int w = in.width, h = in.height;
    // The centre in pixels from the middle of the frame: k.cx = 0.4 at a width of 37 gives 7.4.
    const double cx = w * k.cx / 2, cy = h * k.cy / 2;
    // The sign is reversed because the loop goes from output to picture. A positive rotation thus
    // turns the picture counter-clockwise. Tiny rotations count as none.
    const double a = std::abs(k.rotation) > 1e-5 ? -k.rotation * M_PI / 180 : 0.0;
    SPicture out = Solid(w, h, {});
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const double X = -w / 2.0 + x + 0.5 - cx, Y = h / 2.0 - (y + 0.5) - cy;
            const double vx = X * std::cos(a) - Y * std::sin(a) + cx, vy = X * std::sin(a) + Y * std::cos(a) + cy;
            // Back from y up around the middle to texture units with v = 0 at the top, as both
            // samplers expect.
            const double u = (vx + w / 2.0) / w, v = (h / 2.0 - vy) / h;
            out.at(x, y) = mirrored ? SampleLinearMirrored(in, u, v) : SampleLinear(in, u, v);
        }
    // Rounded as the intermediate frame stores it, since the spiral pass reads the rounded
    // picture.
    return halfFloat ? HalfQuantised(out) : Quantised(out);
}

// Runs the turn first and blurs its result. mirrored affects the turn alone; the spiral taps use
// SampleLinear in either case.
SPicture SpiralReference(const SPicture& source, const SSpiral& k, bool mirrored, bool halfFloat)
{
    const SPicture in = halfFloat ? HalfQuantised(source) : source;
    const SPicture turned = TurnReference(in, k, mirrored, halfFloat);
    const int w = in.width, h = in.height;
    // In pixels with y up: the centre and each pixel.
    const double c[2] = {(k.cx + 1) / 2 * w, (k.cy + 1) / 2 * h};
    // Degrees to radians, then split over the 15 gaps between 16 taps. An angle of 30 gives steps
    // of 2 degrees, from -15 to 15.
    const double step = k.angle * 0.017453292 / 15;
    SPicture out = Solid(w, h, {});
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const double p[2] = {x + 0.5, h - (y + 0.5)};
            const double r[2] = {p[0] - c[0], p[1] - c[1]};
            // Pixels beyond the radius keep the turned picture without any blur; one exactly at
            // the radius is still blurred.
            if (!k.fullScreen && std::hypot(r[0], r[1]) > k.radius) {
                out.at(x, y) = turned.at(x, y);
                continue;
            }
            SRgba sum;
            for (int i = 0; i < 16; ++i) {
                // The middle of the arc falls between taps 7 and 8, so no tap sits on the pixel
                // itself unless the step is a multiple of full turns or the pixel is the centre.
                const double phi = (i - 7.5) * step;
                const double sx = c[0] + r[0] * std::cos(phi) - r[1] * std::sin(phi);
                const double sy = c[1] + r[0] * std::sin(phi) + r[1] * std::cos(phi);
                Accumulate(sum, SampleLinear(turned, sx / w, 1 - sy / h), 1.0 / 16);
            }
            out.at(x, y) = sum;
        }
    return out;
}

// A driver without some capabilities: 14 (full non-power-of-two support) and 30 (explicit levels).
class CMaskedSpiralBlur : public CNvSpiralBlur
{
public:
    // Static because the factory function in SSpiralRig captures nothing and so cannot pass
    // settings to the object it makes. The values are read when the effect asks, not when it is
    // created.
    static inline bool s_without14 = false, s_without30 = false;

protected:
    // Hides the masked capabilities and leaves the other questions to the real context, so the
    // fallbacks can be tested on a driver that has both.
    bool ContextSupports(CZebContext* context, int32_t capability) override
    {
        if ((capability == 14 && s_without14) || (capability == 30 && s_without30))
            return false;
        return CNvSpiralBlur::ContextSupports(context, capability);
    }
};

struct SSpiralRig : SGpuEffectRig
{
    explicit SSpiralRig(CZebContext* c, bool without14 = false, bool without30 = false) : SGpuEffectRig(c)
    {
        // Without masking, the ordinary factory builds the real class and the static flags are
        // neither used nor changed.
        if (!without14 && !without30) {
            Create(NvCreateSpiralBlur, "spiral blur");
            return;
        }
        CMaskedSpiralBlur::s_without14 = without14;
        CMaskedSpiralBlur::s_without30 = without30;
        EXPECT_EQ(NvMakeVideoEffect(
                      new CNvSpiralBlurDesc("spiral blur"),
                      []() -> CNvBaseVideoEffect* { return new CMaskedSpiralBlur(); }, manager.Get(), 1,
                      effect.ReleaseAndGetAddressOf()),
                  NV_NOERROR);
    }
};

} // namespace

// The first two flags must both be true. The third allows sizes that are not powers of two;
// without it 64 × 32 passes, while 37 × 23 and a height of 0 do not.
TEST(SpiralBlurChoice, MipmapPassOnlyWhereLevelsCanBeMadeAndSampled)
{
    EXPECT_TRUE(CNvSpiralBlur::UsesMipmapPass(true, true, true, 37, 23));
    EXPECT_TRUE(CNvSpiralBlur::UsesMipmapPass(true, true, false, 64, 32));
    EXPECT_FALSE(CNvSpiralBlur::UsesMipmapPass(true, true, false, 37, 23));
    EXPECT_FALSE(CNvSpiralBlur::UsesMipmapPass(true, true, false, 64, 0));
    EXPECT_FALSE(CNvSpiralBlur::UsesMipmapPass(true, false, true, 64, 64));
    EXPECT_FALSE(CNvSpiralBlur::UsesMipmapPass(false, true, true, 64, 64));
}

TEST(SpiralBlur, IdentityAtAngleOrRadiusZeroAndTurnedInputAtAngleZero)
{
    VANTREL_REQUIRE_GL();
    OnRenderThread([](CZebContext* c) {
        SSpiralRig rig(c);
        CNvComPtr<INvVideoEffect> fromRegistry;
        EXPECT_EQ(NvCreateVideoEffect("spiral blur", rig.manager.Get(), true, fromRegistry.ReleaseAndGetAddressOf()),
                  NV_NOERROR);
        // The corners depend on what the context can do, so the reference asks the same question
        // as the effect.
        const bool mirrored = c->IsFeatureSupported(14);
        const SPicture picture = StepsRampsDisc(37, 23);
        CNvComPtr<INvVideoFrame> in = UploadedFrame(rig, picture);
        INvVideoFrame* inputs[1] = {in.Get()};
        // The first two rows have angle or radius 0 and count as pass-through in spite of the
        // rotation of 45; the third has a real blur. The direct renders further down still show
        // the turn at angle 0.
        for (const SSpiral& k : {SSpiral{0, 0, 2000, 0, 45}, SSpiral{0, 0, 0, 10, 45}, SSpiral{0, 0, 5, 10, 0}}) {
            CNvComPtr<INvEffectSettings> s;
            ASSERT_EQ(rig.effect->CreateEffectSettings(s.ReleaseAndGetAddressOf()), NV_NOERROR);
            Spiral(k)(s.Get());
            int32_t index = -1;
            EXPECT_EQ(rig.effect->QueryPassThroughInput(inputs, 1, s.Get(), nullptr, 0, &index),
                      k.angle == 0 || k.radius == 0);
        }
        for (bool bottomUp : {false, true}) {
            CNvComPtr<INvVideoFrame> frame = UploadedFrame(rig, picture, NV_PIXFMT_GPU_RGBA8, bottomUp);
            // Angle 0, no turn: every tap lands on the pixel.
            SPicture got;
            ASSERT_EQ(RenderSame(rig, frame.Get(), Spiral({0.3, -0.2, 2000, 0, 0}), NV_PIXFMT_GPU_RGBA8, &got),
                      NV_NOERROR);
            EXPECT_EQ(ComparePictures(got, picture, 1.0 / 255, "angle 0"), 0) << bottomUp;
            // A quarter turn about the centre, the corners the turn uncovers filled by mirrored picture.
            for (const SSpiral& k : {SSpiral{0, 0, 2000, 0, 90}, SSpiral{0.4, 0.2, 2000, 0, 90},
                                     SSpiral{-0.5, 0, 2000, 0, -30}}) {
                SCOPED_TRACE(testing::Message() << (bottomUp ? "bottom-up" : "top-down") << " rotation " << k.rotation
                                                << " centre " << k.cx << "," << k.cy);
                ASSERT_EQ(RenderSame(rig, frame.Get(), Spiral(k), NV_PIXFMT_GPU_RGBA8, &got), NV_NOERROR);
                // At angle 0 the 16 taps coincide, so the turn alone is the reference.
                EXPECT_EQ(ComparePictures(got, TurnReference(picture, k, mirrored, false), 2.0 / 255, "turned"), 0);
            }
        }
        fromRegistry.Reset();
    });
}

TEST(SpiralBlur, SpiralMatchesTheHostInBothOrientations)
{
    VANTREL_REQUIRE_GL();
    OnRenderThread([](CZebContext* c) {
        SSpiralRig rig(c);
        const bool mirrored = c->IsFeatureSupported(14);
        const SPicture picture = StepsRampsDisc(41, 27);
        for (bool bottomUp : {false, true}) {
            CNvComPtr<INvVideoFrame> in = UploadedFrame(rig, picture, NV_PIXFMT_GPU_RGBA8, bottomUp);
            // 5410 is 15 · 360 + 10, one full turn extra per step. The tap factors i - 7.5 are
            // halves, so those turns move the taps by half a turn, and reducing the angle to 10
            // would sample the opposite side. -16230 is -(45 · 360 + 30), with three extra turns
            // per step.
            const SSpiral cases[] = {{0, 0, 2000, 20, 0, true},    {0.3, -0.4, 2000, -45, 0, true},
                                     {0, 0, 8, 60, 0, false},      {-0.2, 0.5, 10, 30, 20, false},
                                     {0.1, 0.1, 2000, 15, 90, true},
                                     // Past fifteen turns the taps still lie at −α/2 + i·α/15:
                                     // an odd multiple of fifteen turns may not be dropped.
                                     {0, 0, 2000, 5410, 0, true},  {0.2, -0.1, 2000, -16230, 0, true}};
            for (const SSpiral& k : cases) {
                SCOPED_TRACE(testing::Message() << (bottomUp ? "bottom-up" : "top-down") << " angle " << k.angle
                                                << " radius " << k.radius << " rotation " << k.rotation);
                SPicture got;
                ASSERT_EQ(RenderSame(rig, in.Get(), Spiral(k), NV_PIXFMT_GPU_RGBA8, &got), NV_NOERROR);
                EXPECT_EQ(ComparePictures(got, SpiralReference(picture, k, mirrored, false), 3.0 / 255, "spiral"), 0);
            }
        }
        // Full Screen off: pixels farther than the radius from the centre are the (unturned) input.
        CNvComPtr<INvVideoFrame> in = UploadedFrame(rig, picture);
        SPicture got;
        ASSERT_EQ(RenderSame(rig, in.Get(), Spiral({0, 0, 6, 90, 0, false}), NV_PIXFMT_GPU_RGBA8, &got), NV_NOERROR);
        // The centre (20.5, 13.5) is the middle of a 41 × 27 frame. The limit of 6.5 leaves half a
        // pixel beyond the radius of 6, so rounding at the border cannot decide the test.
        for (int y = 0; y < 27; ++y)
            for (int x = 0; x < 41; ++x)
                if (std::hypot(x + 0.5 - 20.5, y + 0.5 - 13.5) > 6.5) {
                    for (int ch = 0; ch < 4; ++ch)
                        ASSERT_NEAR(got.at(x, y)[ch], picture.at(x, y)[ch], 1.0 / 255) << x << "," << y;
                }
    });
}

TEST(SpiralBlur, HalfFloatMipmapUnusableSettingsAndCleanup)
{
    VANTREL_REQUIRE_GL();
    OnRenderThread([](CZebContext* c) {
        SSpiralRig rig(c);
        const bool mirrored = c->IsFeatureSupported(14);
        const SPicture picture = StepsRampsDisc(33, 21);
        CNvComPtr<INvVideoFrame> in = UploadedFrame(rig, picture, NV_PIXFMT_GPU_RGBA16F);
        const SSpiral k{0.2, 0.1, 2000, 25, 10, true};
        SPicture got;
        ASSERT_EQ(RenderSame(rig, in.Get(), Spiral(k), NV_PIXFMT_GPU_RGBA16F, &got), NV_NOERROR);
        EXPECT_EQ(ComparePictures(got, SpiralReference(picture, k, mirrored, true), 1e-3, "half"), 0);

        // The mipmap rendering (where the context samples explicit levels): near the centre the taps
        // read the finest levels, so the picture there stays close to the plain one.
        SSpiral mip = k;
        mip.mipmap = true;
        SPicture mipmapped;
        ASSERT_EQ(RenderSame(rig, in.Get(), Spiral(mip), NV_PIXFMT_GPU_RGBA16F, &mipmapped), NV_NOERROR);
        EXPECT_FALSE(HasNaN(mipmapped));
        // Without explicit levels the mipmap setting must lead to the same drawing as before, so
        // the tolerance is zero.
        if (!c->IsFeatureSupported(30)) {
            EXPECT_EQ(ComparePictures(mipmapped, got, 0.0, "mipmap without explicit levels"), 0);
        }

        const double nan = std::numeric_limits<double>::quiet_NaN();
        const double inf = std::numeric_limits<double>::infinity();
        for (double v : {nan, inf, -inf, -1e9, 1e12}) {
            for (bool full : {false, true}) {
                SPicture odd;
                // The same value goes into centre, radius, angle and rotation at once, and full
                // switches Full Screen and mipmap together. The render has to succeed without NaN
                // or a GL error.
                ASSERT_EQ(RenderSame(rig, in.Get(), Spiral({v, v, v, v, v, full, full}), NV_PIXFMT_GPU_RGBA16F, &odd),
                          NV_NOERROR)
                    << v;
                EXPECT_FALSE(HasNaN(odd)) << v;
                EXPECT_EQ(PendingGLError(), 0u) << v;
            }
        }
        for (bool useMipmap : {false, true}) {
            SSpiral m = k;
            m.mipmap = useMipmap;
            SPicture before, after;
            ASSERT_EQ(RenderSame(rig, in.Get(), Spiral(m), NV_PIXFMT_GPU_RGBA16F, &before), NV_NOERROR);
            // What the cleanup dropped has to be built again by the next render, with an identical
            // result, for the plain and the mipmap setting alike.
            rig.effect->CleanupRenderer();
            ASSERT_EQ(RenderSame(rig, in.Get(), Spiral(m), NV_PIXFMT_GPU_RGBA16F, &after), NV_NOERROR);
            EXPECT_EQ(ComparePictures(after, before, 0.0, "after cleanup"), 0) << useMipmap;
        }
    });
}

// Without full non-power-of-two support the turn fills the uncovered corners with clamped edges, and
// the mipmap rendering of a non-power-of-two frame falls back to the plain pass; without explicit
// levels the mipmap rendering is the plain one everywhere.
TEST(SpiralBlur, FallbacksWithoutCapabilities14And30)
{
    VANTREL_REQUIRE_GL();
    OnRenderThread([](CZebContext* c) {
        const SPicture picture = StepsRampsDisc(37, 23);
        {
            SSpiralRig rig(c, true, false);
            CNvComPtr<INvVideoFrame> in = UploadedFrame(rig, picture);
            const SSpiral quarter{0, 0, 2000, 0, 90};
            SPicture got;
            ASSERT_EQ(RenderSame(rig, in.Get(), Spiral(quarter), NV_PIXFMT_GPU_RGBA8, &got), NV_NOERROR);
            // mirrored is false, so the reference clamps at the edges even if the real context
            // could mirror.
            EXPECT_EQ(ComparePictures(got, TurnReference(picture, quarter, false, false), 2.0 / 255, "clamped"), 0);
            const SSpiral k{0.1, 0.2, 2000, 25, 0, true, false};
            SSpiral mip = k;
            mip.mipmap = true;
            SPicture plain, mipmapped;
            ASSERT_EQ(RenderSame(rig, in.Get(), Spiral(k), NV_PIXFMT_GPU_RGBA8, &plain), NV_NOERROR);
            ASSERT_EQ(RenderSame(rig, in.Get(), Spiral(mip), NV_PIXFMT_GPU_RGBA8, &mipmapped), NV_NOERROR);
            // Zero tolerance shows that the mipmap setting was ignored for this 37 × 23 frame.
            EXPECT_EQ(ComparePictures(mipmapped, plain, 0.0, "non-power-of-two without 14"), 0);
            EXPECT_EQ(ComparePictures(plain, SpiralReference(picture, k, false, false), 3.0 / 255, "plain"), 0);
        }
        {
            SSpiralRig rig(c, false, true);
            // Both sides are powers of two, so the size cannot be the reason for the fallback; it
            // has to come from capability 30.
            CNvComPtr<INvVideoFrame> in = UploadedFrame(rig, StepsRampsDisc(32, 16));
            SSpiral k{0.1, 0.2, 2000, 25, 0, true, false};
            SPicture plain, mipmapped;
            ASSERT_EQ(RenderSame(rig, in.Get(), Spiral(k), NV_PIXFMT_GPU_RGBA8, &plain), NV_NOERROR);
            k.mipmap = true;
            ASSERT_EQ(RenderSame(rig, in.Get(), Spiral(k), NV_PIXFMT_GPU_RGBA8, &mipmapped), NV_NOERROR);
            EXPECT_EQ(ComparePictures(mipmapped, plain, 0.0, "without explicit levels"), 0);
        }
        // The flags are static and would otherwise keep their values after this test.
        CMaskedSpiralBlur::s_without14 = CMaskedSpiralBlur::s_without30 = false;
    });
}

// Without its intermediate frame or a command buffer nothing can be drawn: the render fails, and
// the output shows the input where a copy can still be made.
TEST(SpiralBlur, AMissingIntermediateOrALostPassFails)
{
    VANTREL_REQUIRE_GL();
    OnRenderThread([](CZebContext* c) {
        SSpiralRig rig(c);
        const SPicture picture = StepsRampsDisc(21, 13);
        CNvComPtr<INvVideoFrame> in = UploadedFrame(rig, picture);
        CNvComPtr<INvVideoFrame> out = GpuFrame(rig.manager.Get(), NV_PIXFMT_GPU_RGBA8, BlurGeo(21, 13));
        CNvComPtr<INvEffectSettings> s;
        ASSERT_EQ(rig.effect->CreateEffectSettings(s.ReleaseAndGetAddressOf()), NV_NOERROR);
        Spiral({0, 0, 2000, 30})(s.Get());
        // Build the programs first, then take the allocator away.
        INvVideoFrame* inputs[1] = {in.Get()};
        ASSERT_EQ(rig.effect->Render(inputs, 1, out.Get(), s.Get(), nullptr, 0), NV_NOERROR);
        SZebClearValue sentinel{};
        // Red, blue and alpha are set and green stays 0. This overwrites the first render, so the
        // later comparison can succeed only if the failing render writes the input.
        sentinel.color[0] = sentinel.color[2] = sentinel.color[3] = 1.0f;
        c->ClearTexture(out->GetTexture(), sentinel, 0, 0, 21, 13, 0, 0);
        // This reference keeps the allocator alive while the manager is without it, so the same
        // one can be put back afterwards.
        CNvComPtr<INvVideoFrameAllocator> allocator = rig.manager->gpuAllocator;
        rig.manager->gpuAllocator.Reset();
        {
            CapturedStderr err;
            EXPECT_TRUE(NV_FAILED(rig.effect->Render(inputs, 1, out.Get(), s.Get(), nullptr, 0)));
            err.Take();
        }
        rig.manager->gpuAllocator = allocator;
        EXPECT_EQ(ComparePictures(ReadBack(c, out.Get()), picture, 0.5 / 255, "copied input"), 0);

        // The wrapped frame takes the command buffer away during the render. Adopt takes over the
        // reference that new created, so no extra release is needed.
        auto thief = CNvComPtr<INvVideoFrame>::Adopt(new CCommandThiefFrame(in.Get(), c));
        INvVideoFrame* stolen[1] = {thief.Get()};
        CapturedStderr err;
        EXPECT_EQ(rig.effect->Render(stolen, 1, out.Get(), s.Get(), nullptr, 0), NV_E_FAIL);
        // Makes sure that the buffer was really taken, so the failure above has the intended
        // cause.
        EXPECT_TRUE(static_cast<CCommandThiefFrame*>(thief.Get())->Stolen());
        c->EndCommandEncoding();
        err.Take();
    });
}
