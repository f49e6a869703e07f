// "dir blur" against double-precision host computations of its plain (16-tap box) and mipmap
// (shrunk levels, 15 Gaussian taps, cross-fade) renderings: the level and cross-fade table, direction
// classes, 45° = 405°, narrow inputs, both orientations, half floats, unusable settings, a render after
// CleanupRenderer and a pass that cannot be encoded.

#include "engine/effects/nv_blur_levels.h"
#include "engine/effects/nv_dir_blur.h"
#include "engine/effects/nv_video_effect_registry.h"
#include "tests/engine/effects/blur_family_test_support.h"
#include "tests/support/capture_stderr.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace vantrel::test;

namespace {

// Writes all three parameters, so no default takes part in a comparison. Length is in pixels and
// the angle in degrees.
SettingsSetter Dir(double length, double angle, bool mipmap)
{
    return [=](INvEffectSettings* s) {
        s->SetFloatParam(NV_DIR_BLUR_PARAM_LENGTH, length);
        s->SetFloatParam(NV_DIR_BLUR_PARAM_ANGLE, angle);
        s->SetBoolParam(NV_DIR_BLUR_PARAM_MIPMAP, mipmap);
    };
}

// Rounds to the format of the tested frame, half floats or 8 bits.
SPicture Store(const SPicture& p, bool halfFloat)
{
    return halfFloat ? HalfQuantised(p) : Quantised(p);
}

// One bilinear sample per target pixel. When a side halves evenly, the sample falls on the border
// of two pixels and averages them: from width 4 to 2, the first centre is 0.25 * 4 = 1.0.
SPicture Resample(const SPicture& p, int w, int h, bool halfFloat)
{
    SPicture out = Solid(w, h, {});
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            out.at(x, y) = SampleLinear(p, (x + 0.5) / w, (y + 0.5) / h);
    return Store(out, halfFloat);
}

SPicture DirReference(const SPicture& source, double length, double degrees, bool mipmap, bool halfFloat)
{
    // Half-float input is rounded here, so callers pass the unrounded picture. In the 8-bit case
    // the source is taken as it stands.
    const SPicture in = halfFloat ? HalfQuantised(source) : source;
    const int w = in.width, h = in.height;
    const double a = degrees * 0.017453292;
    // One step is a fifteenth of the length, divided by the width or height because sampling uses
    // normalised coordinates. At length 15 and angle 0 a step is exactly one pixel.
    const double sx = std::cos(a) * length / w / 15, sy = -std::sin(a) * length / h / 15; // picture rows go down
    // A count of 0 selects the plain rendering. It also arises with mipmap on, when the blur is
    // short or the picture narrow.
    const int count = mipmap ? CNvDirBlur::MipmapLevelCount(length, w) : 0;
    SPicture out = Solid(w, h, {});
    if (count < 1) {
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                SRgba sum;
                // Sixteen equal taps from -7.5 to 7.5 steps span 15 steps, the full length,
                // centred on the pixel.
                for (int k = 0; k < 16; ++k)
                    Accumulate(sum, SampleLinear(in, (x + 0.5) / w + (k - 7.5) * sx, (y + 0.5) / h + (k - 7.5) * sy),
                               1.0 / 16);
                out.at(x, y) = sum;
            }
        return out;
    }
    const CNvDirBlur::EDirectionClass direction = CNvDirBlur::DirectionClass(degrees);
    SPicture levelA = in, levelB = in;
    for (int level = 1; level <= count; ++level) {
        // Only the axis along the blur shrinks: a vertical blur keeps the width, a horizontal one
        // keeps the height, and a diagonal one halves both. The floor of 1 keeps a thin picture
        // from vanishing.
        const int lw = direction == CNvDirBlur::kVertical ? levelB.width : std::max(levelB.width / 2, 1);
        const int lh = direction == CNvDirBlur::kHorizontal ? levelB.height : std::max(levelB.height / 2, 1);
        // Keeps the last two levels for the cross-fade. With one level, levelA is the full-size
        // input.
        levelA = levelB;
        levelB = Resample(levelB, lw, lh, halfFloat);
    }
    // The share of the smaller level: at length 16 it is 1/15, nearly all levelA, and at length 30
    // it is 1, all levelB.
    const double p = NvBlurLevelCrossFade(length, count);
    double weights[15], total = 0;
    // Gaussian weights with a sigma of 3.5 steps, as 24.5 = 2 * 3.5 * 3.5. The outermost taps
    // weigh e^-2, about 0.14 of the centre. Dividing by the total below keeps the brightness.
    for (int k = 0; k < 15; ++k)
        total += weights[k] = std::exp(-(k - 7.0) * (k - 7.0) / 24.5);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            SRgba sum;
            for (int k = 0; k < 15; ++k) {
                // The step is measured on the full picture, and normalised coordinates let the
                // same u and v address both levels whatever their sizes.
                const double u = (x + 0.5) / w + (k - 7) * sx, v = (y + 0.5) / h + (k - 7) * sy;
                const SRgba ca = SampleLinear(levelA, u, v), cb = SampleLinear(levelB, u, v);
                SRgba mixed;
                for (int ch = 0; ch < 4; ++ch)
                    mixed[ch] = ca[ch] + (cb[ch] - ca[ch]) * p;
                Accumulate(sum, mixed, weights[k] / total);
            }
            out.at(x, y) = sum;
        }
    // Returned without rounding to the output format; the tolerance of the comparison covers that
    // last step.
    return out;
}

struct SDirRig : SGpuEffectRig
{
    explicit SDirRig(CZebContext* c) : SGpuEffectRig(c) { Create(NvCreateDirBlur, "dir blur"); }
};

} // namespace

TEST(DirBlurLevels, LevelCountsCrossFadesAndDirectionClasses)
{
    struct SRow
    {
        double length;
        int count;
        double p;
    };
    // Count n covers lengths above 15 * 2^(n-1) up to 15 * 2^n, and the cross-fade is length / (15
    // * 2^(n-1)) - 1. For 100: n = 3 and 100 / 60 - 1 = 2/3. At 30 the fade has reached 1 and at
    // 31 it restarts near 0 one level further on, so the blur grows without a jump.
    const SRow rows[] = {{0, 0, 0}, {15, 0, 0}, {16, 1, 1.0 / 15}, {30, 1, 1}, {31, 2, 1.0 / 30},
                         {100, 3, 2.0 / 3}, {1000, 7, 1000.0 / 960 - 1}};
    for (const SRow& r : rows) {
        const int count = CNvDirBlur::MipmapLevelCount(r.length, 1920);
        EXPECT_EQ(count, r.count) << r.length;
        // Without a level there is no cross-fade to check.
        if (count >= 1) {
            EXPECT_NEAR(NvBlurLevelCrossFade(r.length, count), r.p, 1e-9) << r.length;
        }
    }
    // Narrow inputs: no level (⌊29 / 15⌋ = 1 gives log₂ 0; below 15, ⌊w / 15⌋ = 0 has no logarithm).
    for (int width : {1, 14, 15, 29})
        EXPECT_LT(CNvDirBlur::MipmapLevelCount(1000, width), 1) << width;
    // The first width that allows a level: 30 / 15 = 2 and its logarithm is 1. That caps the
    // count, although length 1000 gets 7 levels at width 1920.
    EXPECT_EQ(CNvDirBlur::MipmapLevelCount(1000, 30), 1);
    EXPECT_EQ(NvFloorLog2(0), -1);
    EXPECT_EQ(NvFloorLog2(1), 0);
    EXPECT_EQ(NvFloorLog2(128), 7);
    // NaN must give no level rather than an arbitrary integer.
    EXPECT_EQ(NvBlurLengthLevels(std::numeric_limits<double>::quiet_NaN()), 0);

    struct SClass
    {
        double degrees;
        CNvDirBlur::EDirectionClass c;
    };
    // The edges belong to the axis classes: 30 is still horizontal and 60 already vertical. Whole
    // turns drop out, as in 405 = 360 + 45 and 3599990 = 10000 * 360 - 10, and 170 counts as
    // horizontal, being 10 degrees off the axis.
    const SClass classes[] = {{0, CNvDirBlur::kHorizontal},   {25, CNvDirBlur::kHorizontal},
                              {30, CNvDirBlur::kHorizontal},  {45, CNvDirBlur::kDiagonal},
                              {405, CNvDirBlur::kDiagonal},   {60, CNvDirBlur::kVertical},
                              {90, CNvDirBlur::kVertical},    {170, CNvDirBlur::kHorizontal},
                              {270, CNvDirBlur::kVertical},   {-45, CNvDirBlur::kDiagonal},
                              {-90, CNvDirBlur::kVertical},   {3599990, CNvDirBlur::kHorizontal}};
    for (const SClass& c : classes)
        EXPECT_EQ(CNvDirBlur::DirectionClass(c.degrees), c.c) << c.degrees;

}

TEST(DirBlur, PlainRenderingMatchesTheHostInBothOrientations)
{
    VANTREL_REQUIRE_GL();
    OnRenderThread([](CZebContext* c) {
        SDirRig rig(c);
        CNvComPtr<INvVideoEffect> fromRegistry;
        EXPECT_EQ(NvCreateVideoEffect("dir blur", rig.manager.Get(), true, fromRegistry.ReleaseAndGetAddressOf()),
                  NV_NOERROR);
        const SPicture picture = StepsRampsDisc(37, 23);
        for (bool bottomUp : {false, true}) {
            CNvComPtr<INvVideoFrame> in = UploadedFrame(rig, picture, NV_PIXFMT_GPU_RGBA8, bottomUp);
            // The slanted angles 30 and 135 lean opposite ways, so a wrong sign of the vertical
            // step in either storage order would show.
            for (double angle : {0.0, 30.0, 90.0, 135.0}) {
                // With these lengths the taps are 0.4 and exactly 1 pixel apart, which covers
                // sampling between pixels and on regular offsets.
                for (double length : {6.0, 15.0}) {
                    SCOPED_TRACE(testing::Message() << (bottomUp ? "bottom-up" : "top-down") << " angle " << angle
                                                    << " length " << length);
                    SPicture got;
                    ASSERT_EQ(RenderSame(rig, in.Get(), Dir(length, angle, false), NV_PIXFMT_GPU_RGBA8, &got),
                              NV_NOERROR);
                    EXPECT_EQ(ComparePictures(got, DirReference(picture, length, angle, false, false), 2.0 / 255,
                                              "plain"),
                              0);
                }
            }
        }
        fromRegistry.Reset();
    });
}

TEST(DirBlur, MipmapRenderingMatchesTheHostInBothOrientations)
{
    VANTREL_REQUIRE_GL();
    OnRenderThread([](CZebContext* c) {
        SDirRig rig(c);
        // At width 67, 67 / 15 = 4 allows two levels. Lengths 16 and 20 use one and 40 uses two,
        // so both the full-size input and a shrunk level serve as levelA.
        const SPicture picture = StepsRampsDisc(67, 41);
        for (bool bottomUp : {false, true}) {
            CNvComPtr<INvVideoFrame> in = UploadedFrame(rig, picture, NV_PIXFMT_GPU_RGBA8, bottomUp);
            for (double angle : {0.0, 25.0, 45.0, 90.0, 200.0}) {
                for (double length : {16.0, 20.0, 40.0}) {
                    SCOPED_TRACE(testing::Message() << (bottomUp ? "bottom-up" : "top-down") << " angle " << angle
                                                    << " length " << length);
                    SPicture got;
                    ASSERT_EQ(RenderSame(rig, in.Get(), Dir(length, angle, true), NV_PIXFMT_GPU_RGBA8, &got),
                              NV_NOERROR);
                    // One step more tolerance than the plain test, since the shrunk levels are
                    // rounded to 8 bits on the way.
                    EXPECT_EQ(ComparePictures(got, DirReference(picture, length, angle, true, false), 3.0 / 255,
                                              "mipmap"),
                              0);
                }
            }
        }
    });
}

TEST(DirBlur, SameAngleModuloATurnNarrowInputsAndHalfFloats)
{
    VANTREL_REQUIRE_GL();
    OnRenderThread([](CZebContext* c) {
        SDirRig rig(c);
        const SPicture picture = StepsRampsDisc(45, 31);
        CNvComPtr<INvVideoFrame> in = UploadedFrame(rig, picture);
        for (bool mipmap : {false, true}) {
            SPicture a, b;
            ASSERT_EQ(RenderSame(rig, in.Get(), Dir(24, 45, mipmap), NV_PIXFMT_GPU_RGBA8, &a), NV_NOERROR);
            ASSERT_EQ(RenderSame(rig, in.Get(), Dir(24, 405, mipmap), NV_PIXFMT_GPU_RGBA8, &b), NV_NOERROR);
            // One step is allowed, because the two angles give slightly different sines and
            // cosines in floating point.
            EXPECT_EQ(ComparePictures(a, b, 1.0 / 255, "45 against 405"), 0) << mipmap;
        }
        // Narrower than 30 pixels: the mipmap rendering is the plain one.
        const SPicture narrow = StepsRampsDisc(29, 19);
        CNvComPtr<INvVideoFrame> thin = UploadedFrame(rig, narrow);
        SPicture plain, mip;
        ASSERT_EQ(RenderSame(rig, thin.Get(), Dir(200, 10, false), NV_PIXFMT_GPU_RGBA8, &plain), NV_NOERROR);
        ASSERT_EQ(RenderSame(rig, thin.Get(), Dir(200, 10, true), NV_PIXFMT_GPU_RGBA8, &mip), NV_NOERROR);
        // No tolerance: with no level to use, both settings must take the same path.
        EXPECT_EQ(ComparePictures(mip, plain, 0.0, "narrow"), 0);
        // Half floats.
        CNvComPtr<INvVideoFrame> halves = UploadedFrame(rig, picture, NV_PIXFMT_GPU_RGBA16F);
        for (bool mipmap : {false, true}) {
            SPicture got;
            // 60 degrees is in the vertical class, so with mipmap on the levels keep their width
            // and only lose height.
            ASSERT_EQ(RenderSame(rig, halves.Get(), Dir(20, 60, mipmap), NV_PIXFMT_GPU_RGBA16F, &got), NV_NOERROR);
            EXPECT_EQ(ComparePictures(got, DirReference(picture, 20, 60, mipmap, true), 1e-3, "half"), 0) << mipmap;
        }
    });
}

TEST(DirBlur, UnusableSettingsCleanupAndALostPass)
{
    VANTREL_REQUIRE_GL();
    OnRenderThread([](CZebContext* c) {
        SDirRig rig(c);
        const SPicture picture = StepsRampsDisc(41, 27);
        CNvComPtr<INvVideoFrame> in = UploadedFrame(rig, picture, NV_PIXFMT_GPU_RGBA16F);
        INvVideoFrame* inputs[1] = {in.Get()};
        const double nan = std::numeric_limits<double>::quiet_NaN();
        const double inf = std::numeric_limits<double>::infinity();
        // The same value goes into length and angle together. The pixels are not compared with a
        // reference; the render must succeed without NaN and without a GL error.
        for (double v : {nan, inf, -inf, -20.0, 1e12}) {
            for (bool mipmap : {false, true}) {
                SPicture got;
                ASSERT_EQ(RenderSame(rig, in.Get(), Dir(v, v, mipmap), NV_PIXFMT_GPU_RGBA16F, &got), NV_NOERROR) << v;
                EXPECT_FALSE(HasNaN(got)) << v;
                EXPECT_EQ(PendingGLError(), 0u) << v;
            }
        }
        CNvComPtr<INvEffectSettings> s;
        ASSERT_EQ(rig.effect->CreateEffectSettings(s.ReleaseAndGetAddressOf()), NV_NOERROR);
        // Length 0 leaves nothing to blur, so the effect must offer its input for pass-through.
        s->SetFloatParam(NV_DIR_BLUR_PARAM_LENGTH, 0);
        int32_t index = -1;
        EXPECT_TRUE(rig.effect->QueryPassThroughInput(inputs, 1, s.Get(), nullptr, 0, &index));
        for (bool mipmap : {false, true}) {
            SPicture before, after;
            ASSERT_EQ(RenderSame(rig, in.Get(), Dir(33, 70, mipmap), NV_PIXFMT_GPU_RGBA16F, &before), NV_NOERROR);
            // The second render has to rebuild what the cleanup dropped. Both renderings are
            // tried, since each has its own passes.
            rig.effect->CleanupRenderer();
            ASSERT_EQ(RenderSame(rig, in.Get(), Dir(33, 70, mipmap), NV_PIXFMT_GPU_RGBA16F, &after), NV_NOERROR);
            EXPECT_EQ(ComparePictures(after, before, 0.0, "after cleanup"), 0) << mipmap;
        }
        // A pass that cannot be encoded: a failure rather than success with the output undrawn.
        for (bool mipmap : {false, true}) {
            // Wraps the real input in a frame that takes the command encoding away during the
            // render, so the effect starts normally and then cannot encode its pass.
            auto thief = CNvComPtr<INvVideoFrame>::Adopt(new CCommandThiefFrame(in.Get(), c));
            // Holds back what the failing render may print; the text is taken below and not
            // checked.
            CapturedStderr err;
            CNvComPtr<INvVideoFrame> out = GpuFrame(rig.manager.Get(), NV_PIXFMT_GPU_RGBA16F, BlurGeo(41, 27));
            // Fresh settings for each turn, so the zero length set above does not carry over.
            ASSERT_EQ(rig.effect->CreateEffectSettings(s.ReleaseAndGetAddressOf()), NV_NOERROR);
            Dir(40, 10, mipmap)(s.Get());
            INvVideoFrame* stolen[1] = {thief.Get()};
            EXPECT_EQ(rig.effect->Render(stolen, 1, out.Get(), s.Get(), nullptr, 0), NV_E_FAIL) << mipmap;
            // Confirms that the frame really took the encoding; otherwise the failure could have
            // had another cause.
            EXPECT_TRUE(static_cast<CCommandThiefFrame*>(thief.Get())->Stolen());
            // Ends the encoding on the context before the next turn renders again.
            c->EndCommandEncoding();
            err.Take();
        }
    });
}
