// "zoom blur" against double-precision host computations of its plain (16 taps toward the centre)
// and mipmap (two downscaled levels cross-faded) renderings: the centre pixel unchanged, corner
// streaks, centre (1, 1), level counts, small inputs, both orientations, half floats, unusable
// settings, a render after CleanupRenderer and a pass that cannot be encoded.

#include "engine/effects/nv_blur_levels.h"
#include "engine/effects/nv_gpu_resizer.h"
#include "engine/effects/nv_video_effect_registry.h"
#include "engine/effects/nv_zoom_blur.h"
#include "tests/engine/effects/blur_family_test_support.h"
#include "tests/support/capture_stderr.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace vantrel::test;

namespace {

SettingsSetter Zoom(double length, double cx, double cy, bool mipmap)
{
    return [=](INvEffectSettings* s) {
        s->SetFloatParam(NV_ZOOM_BLUR_PARAM_LENGTH, length);
        s->SetFloatParam(NV_ZOOM_BLUR_PARAM_CENTER_X, cx);
        s->SetFloatParam(NV_ZOOM_BLUR_PARAM_CENTER_Y, cy);
        s->SetBoolParam(NV_ZOOM_BLUR_PARAM_MIPMAP, mipmap);
    };
}

SPicture Downscaled(const SPicture& p, int k, bool halfFloat)
{
    // Each side is halved k times, rounding down and stopping at 1: 37 x 23 with k = 2 becomes 9 x
    // 5.
    int w = p.width, h = p.height;
    for (int i = 0; i < k; ++i) {
        w = std::max(w / 2, 1);
        h = std::max(h / 2, 1);
    }
    SPicture out = Solid(w, h, {});
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            out.at(x, y) = SampleLinear(p, (x + 0.5) / w, (y + 0.5) / h);
    return halfFloat ? HalfQuantised(out) : Quantised(out);
}

// In picture coordinates (v down) the centre is ((cx + 1) / 2, (1 − cy) / 2).
SPicture ZoomReference(const SPicture& source, double length, double cx, double cy, bool mipmap, bool halfFloat)
{
    const SPicture in = halfFloat ? HalfQuantised(source) : source;
    const int w = in.width, h = in.height;
    // Maps -1..1 to 0..1 and flips the vertical axis: (1, 1) becomes (1, 0), the top right corner,
    // and (0.3, -0.5) becomes (0.65, 0.75).
    const double c[2] = {(cx + 1) / 2, (1 - cy) / 2};
    // Any count below 1 means the plain rendering: a and b both stay the input and p stays 0.
    const int count = mipmap ? CNvZoomBlur::MipmapLevelCount(length, w, h) : 0;
    // a is the finer of the two levels and b the next smaller one. With a count of 1, a is the
    // full-size input itself.
    const SPicture a = count >= 2 ? Downscaled(in, count - 1, halfFloat) : in;
    const SPicture b = count >= 1 ? Downscaled(in, count, halfFloat) : in;
    const double p = count >= 1 ? NvBlurLevelCrossFade(length, count) : 0;
    SPicture out = Solid(w, h, {});
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const double t[2] = {(x + 0.5) / w, (y + 0.5) / h};
            double d[2] = {c[0] - t[0], c[1] - t[1]};
            // Beyond half a frame from the centre the direction is scaled down to length 0.5, so
            // the streak stops growing with distance.
            const double scale = std::max(1.0, 2 * std::hypot(d[0], d[1]));
            // Tap 0 is the pixel itself and tap 15 lies length / w * 2 * d / scale away. With
            // length 10, an offset of 0.25 along x gives a 5 pixel streak, and 0.5 or more gives
            // the full 10. Both axes divide by the width.
            const double shift[2] = {length / w * d[0] / scale * 2 / 15, length / w * d[1] / scale * 2 / 15};
            SRgba sum;
            for (int k = 0; k < 16; ++k) {
                const double u = t[0] + k * shift[0], v = t[1] + k * shift[1];
                SRgba s = SampleLinear(a, u, v);
                if (count >= 1) {
                    const SRgba s2 = SampleLinear(b, u, v);
                    // The two levels are blended at each tap, before the sixteen taps are
                    // averaged.
                    for (int ch = 0; ch < 4; ++ch)
                        s[ch] += (s2[ch] - s[ch]) * p;
                }
                Accumulate(sum, s, 1.0 / 16);
            }
            out.at(x, y) = sum;
        }
    return out;
}

// The mipmap rendering needs manager->resizer for its levels; the last test removes it and expects
// the draw to fail.
struct SZoomRig : SGpuEffectRig
{
    explicit SZoomRig(CZebContext* c) : SGpuEffectRig(c)
    {
        Create(NvCreateZoomBlur, "zoom blur");
        EXPECT_EQ(NvCreateGPUResizer("gpu_resizer", manager.Get(), 1, manager->resizer.ReleaseAndGetAddressOf()),
                  NV_NOERROR);
    }
    // The resizer holds the manager: let it go first.
    ~SZoomRig() { manager->resizer.Reset(); }
};

} // namespace

TEST(ZoomBlurLevels, CountsFromTheSmallerSide)
{
    // Length 15 gives no level and 16 gives the first, which starts faintly with a cross-fade of
    // 1/15.
    EXPECT_EQ(CNvZoomBlur::MipmapLevelCount(15, 1920, 1080), 0);
    EXPECT_EQ(CNvZoomBlur::MipmapLevelCount(16, 1920, 1080), 1);
    EXPECT_NEAR(NvBlurLevelCrossFade(16, 1), 1.0 / 15, 1e-12);
    EXPECT_EQ(CNvZoomBlur::MipmapLevelCount(1000, 1920, 1080), 6); // ⌊log₂ ⌊1080 / 16⌋⌋ = 6
    // Length 100 stays below the limit of 6 that the height sets, so here the length decides the
    // count.
    EXPECT_EQ(CNvZoomBlur::MipmapLevelCount(100, 1920, 1080), 3);
    // Only "below 1" is required, as zero and negative counts both mean the plain rendering. 20 /
    // 16 and 31 / 16 round down to 1, whose logarithm is 0, while 15 / 16 rounds down to 0.
    EXPECT_LT(CNvZoomBlur::MipmapLevelCount(1000, 20, 20), 1);
    EXPECT_LT(CNvZoomBlur::MipmapLevelCount(1000, 1920, 31), 1);
    EXPECT_LT(CNvZoomBlur::MipmapLevelCount(1000, 1920, 15), 1);
    // 32 is the smallest side that allows a level: 32 / 16 = 2, whose logarithm is 1.
    EXPECT_EQ(CNvZoomBlur::MipmapLevelCount(1000, 32, 32), 1);
}

TEST(ZoomBlur, PlainRenderingMatchesTheHost)
{
    VANTREL_REQUIRE_GL();
    OnRenderThread([](CZebContext* c) {
        SZoomRig rig(c);
        CNvComPtr<INvVideoEffect> fromRegistry;
        EXPECT_EQ(NvCreateVideoEffect("zoom blur", rig.manager.Get(), true, fromRegistry.ReleaseAndGetAddressOf()),
                  NV_NOERROR);
        const SPicture picture = StepsRampsDisc(37, 23);
        for (bool bottomUp : {false, true}) {
            CNvComPtr<INvVideoFrame> in = UploadedFrame(rig, picture, NV_PIXFMT_GPU_RGBA8, bottomUp);
            struct SCase
            {
                double length, cx, cy;
            };
            // The centres are the middle, a point at the lower right, the top right corner and the
            // left edge. Length 50 exceeds the width of 37, so some taps land outside the picture
            // and the edge handling has to agree too.
            for (const SCase& k : {SCase{10, 0, 0}, SCase{30, 0.3, -0.5}, SCase{20, 1, 1}, SCase{50, -1, 0.2}}) {
                SCOPED_TRACE(testing::Message() << (bottomUp ? "bottom-up" : "top-down") << " length " << k.length
                                                << " centre " << k.cx << "," << k.cy);
                SPicture got;
                ASSERT_EQ(RenderSame(rig, in.Get(), Zoom(k.length, k.cx, k.cy, false), NV_PIXFMT_GPU_RGBA8, &got),
                          NV_NOERROR);
                EXPECT_EQ(ComparePictures(got, ZoomReference(picture, k.length, k.cx, k.cy, false, false), 2.0 / 255,
                                          "plain"),
                          0);
            }
        }
        fromRegistry.Reset();
    });
}

TEST(ZoomBlur, CentrePixelStaysSharp)
{
    VANTREL_REQUIRE_GL();
    OnRenderThread([](CZebContext* c) {
        SZoomRig rig(c);
        // An odd size puts a pixel centre exactly on the frame's centre.
        const SPicture picture = StepsRampsDisc(31, 21);
        CNvComPtr<INvVideoFrame> in = UploadedFrame(rig, picture);
        for (bool mipmap : {false, true}) {
            SPicture got;
            ASSERT_EQ(RenderSame(rig, in.Get(), Zoom(200, 0, 0, mipmap), NV_PIXFMT_GPU_RGBA8, &got), NV_NOERROR);
            // Pixel (15, 10) has its centre at 15.5 / 31 = 10.5 / 21 = 0.5, so its offset to the
            // blur centre is zero and all sixteen taps read the same point, whatever the length.
            for (int ch = 0; ch < 4; ++ch)
                EXPECT_NEAR(got.at(15, 10)[ch], picture.at(15, 10)[ch], mipmap ? 0.25 : 1.0 / 255) << mipmap;
        }
    });
}

TEST(ZoomBlur, MipmapRenderingMatchesTheHostInBothOrientations)
{
    VANTREL_REQUIRE_GL();
    OnRenderThread([](CZebContext* c) {
        SZoomRig rig(c);
        // The smaller side of 64 allows up to two levels, as 64 / 16 = 4, so the lengths below can
        // reach both the case where a is the input and the case where a is itself downscaled.
        const SPicture picture = StepsRampsDisc(96, 64);
        for (bool bottomUp : {false, true}) {
            CNvComPtr<INvVideoFrame> in = UploadedFrame(rig, picture, NV_PIXFMT_GPU_RGBA8, bottomUp);
            for (double length : {16.0, 20.0, 40.0}) {
                SCOPED_TRACE(testing::Message() << (bottomUp ? "bottom-up" : "top-down") << " length " << length);
                SPicture got;
                ASSERT_EQ(RenderSame(rig, in.Get(), Zoom(length, 0.4, 0.6, true), NV_PIXFMT_GPU_RGBA8, &got),
                          NV_NOERROR);
                EXPECT_EQ(ComparePictures(got, ZoomReference(picture, length, 0.4, 0.6, true, false), 3.0 / 255,
                                          "mipmap"),
                          0);
            }
        }
        // A 20 × 20 input always takes the plain rendering.
        const SPicture small = StepsRampsDisc(20, 20);
        CNvComPtr<INvVideoFrame> in = UploadedFrame(rig, small);
        SPicture plain, mip;
        ASSERT_EQ(RenderSame(rig, in.Get(), Zoom(500, 0.1, 0.1, false), NV_PIXFMT_GPU_RGBA8, &plain), NV_NOERROR);
        ASSERT_EQ(RenderSame(rig, in.Get(), Zoom(500, 0.1, 0.1, true), NV_PIXFMT_GPU_RGBA8, &mip), NV_NOERROR);
        // The tolerance is zero because both draws must take the same path; any use of a
        // downscaled level would show.
        EXPECT_EQ(ComparePictures(mip, plain, 0.0, "20x20"), 0);
    });
}

TEST(ZoomBlur, HalfFloatUnusableSettingsCleanupAndALostPass)
{
    VANTREL_REQUIRE_GL();
    OnRenderThread([](CZebContext* c) {
        SZoomRig rig(c);
        // The smaller side of 40 allows one level, as 40 / 16 rounds down to 2, so the mipmap
        // cases here cross-fade the input with a single smaller picture.
        const SPicture picture = StepsRampsDisc(64, 40);
        CNvComPtr<INvVideoFrame> in = UploadedFrame(rig, picture, NV_PIXFMT_GPU_RGBA16F);
        for (bool mipmap : {false, true}) {
            SPicture got;
            ASSERT_EQ(RenderSame(rig, in.Get(), Zoom(24, -0.2, 0.3, mipmap), NV_PIXFMT_GPU_RGBA16F, &got), NV_NOERROR);
            EXPECT_EQ(ComparePictures(got, ZoomReference(picture, 24, -0.2, 0.3, mipmap, true), 1e-3, "half"), 0)
                << mipmap;
        }
        const double nan = std::numeric_limits<double>::quiet_NaN();
        const double inf = std::numeric_limits<double>::infinity();
        // Each value is used as the length and as both centre coordinates. The draw must succeed
        // without NaN in the output or a pending GL error; the picture itself is not pinned down.
        for (double v : {nan, inf, -inf, -5.0, 1e12}) {
            for (bool mipmap : {false, true}) {
                SPicture got;
                ASSERT_EQ(RenderSame(rig, in.Get(), Zoom(v, v, v, mipmap), NV_PIXFMT_GPU_RGBA16F, &got), NV_NOERROR)
                    << v;
                EXPECT_FALSE(HasNaN(got)) << v;
                EXPECT_EQ(PendingGLError(), 0u) << v;
            }
        }
        INvVideoFrame* inputs[1] = {in.Get()};
        CNvComPtr<INvEffectSettings> s;
        ASSERT_EQ(rig.effect->CreateEffectSettings(s.ReleaseAndGetAddressOf()), NV_NOERROR);
        // With length 0 all sixteen taps fall on the pixel itself, so the effect must offer its
        // input for pass-through.
        s->SetFloatParam(NV_ZOOM_BLUR_PARAM_LENGTH, 0);
        int32_t index = -1;
        EXPECT_TRUE(rig.effect->QueryPassThroughInput(inputs, 1, s.Get(), nullptr, 0, &index));
        for (bool mipmap : {false, true}) {
            SPicture before, after;
            ASSERT_EQ(RenderSame(rig, in.Get(), Zoom(40, 0.5, 0.5, mipmap), NV_PIXFMT_GPU_RGBA16F, &before), NV_NOERROR);
            // The effect must set itself up again on the next draw and give exactly the same
            // picture, hence the zero tolerance.
            rig.effect->CleanupRenderer();
            ASSERT_EQ(RenderSame(rig, in.Get(), Zoom(40, 0.5, 0.5, mipmap), NV_PIXFMT_GPU_RGBA16F, &after), NV_NOERROR);
            EXPECT_EQ(ComparePictures(after, before, 0.0, "after cleanup"), 0) << mipmap;
        }
        // A pass that cannot be encoded, or a level the resizer cannot make: a failure.
        for (bool mipmap : {false, true}) {
            auto thief = CNvComPtr<INvVideoFrame>::Adopt(new CCommandThiefFrame(in.Get(), c));
            CapturedStderr err;
            CNvComPtr<INvVideoFrame> out = GpuFrame(rig.manager.Get(), NV_PIXFMT_GPU_RGBA16F, BlurGeo(64, 40));
            ASSERT_EQ(rig.effect->CreateEffectSettings(s.ReleaseAndGetAddressOf()), NV_NOERROR);
            Zoom(40, 0, 0, mipmap)(s.Get());
            INvVideoFrame* stolen[1] = {thief.Get()};
            EXPECT_EQ(rig.effect->Render(stolen, 1, out.Get(), s.Get(), nullptr, 0), NV_E_FAIL) << mipmap;
            // Confirms that the failure came from the thief frame having acted, not from some
            // other cause.
            EXPECT_TRUE(static_cast<CCommandThiefFrame*>(thief.Get())->Stolen());
            c->EndCommandEncoding();
            err.Take();
        }
        // The local reference keeps the resizer alive while the manager goes without it, so that
        // it can be put back at the end.
        CNvComPtr<INvVideoEffect> resizer = rig.manager->resizer;
        rig.manager->resizer.Reset();
        CapturedStderr err;
        SPicture got;
        EXPECT_EQ(RenderSame(rig, in.Get(), Zoom(40, 0, 0, true), NV_PIXFMT_GPU_RGBA16F, &got), NV_E_FAIL);
        // Although the draw reports failure, the output must still hold the unblurred input.
        EXPECT_EQ(ComparePictures(got, HalfQuantised(picture), 1e-3, "copied input"), 0);
        rig.manager->resizer = resizer;
    });
}
