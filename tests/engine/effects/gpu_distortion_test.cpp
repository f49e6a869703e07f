// "distortion" on real GL against a double-precision host computation of its shifted rows and
// columns: the curve table's encoding, an empty curve, the default wave, the three wrap modes in
// any letter case (and an unknown one), columns, either storage order, wrapping hidden, the curve
// cache and its release with the renderer.

#include "engine/effects/nv_curve_table.h"
#include "engine/effects/nv_distortion.h"
#include "engine/effects/nv_video_effect_registry.h"
#include "tests/engine/effects/stylise_effects_test_support.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace vantrel::test;

namespace {

// One set of parameters, read by Distort() for the effect and by DistortionReference() for the
// host, so both sides always get the same numbers. Rows in the tests may list fewer fields; the
// rest keep these defaults, and Distort({}) is the default wave shifting rows at full strength.
struct SDistortion
{
    const char* curve = nullptr; // null: the default wave
    bool vertical = false;
    double intensity = 1;
    const char* mode = "repeat";
};

// The lambda copies the struct but only the pointers to its texts, so the curve and mode strings
// must live until the settings have been filled.
SettingsFill Distort(const SDistortion& d)
{
    return [=](INvEffectSettings* s) {
        // Null and "" differ: null leaves the parameter unset, while "" sets an empty curve, which
        // the table builder turns into x itself.
        if (d.curve)
            s->SetStringParam(NV_DISTORTION_PARAM_CURVE, QString::fromLatin1(d.curve));
        s->SetBoolParam(NV_DISTORTION_PARAM_IS_VERTICAL, d.vertical);
        s->SetFloatParam(NV_DISTORTION_PARAM_INTENSITY, d.intensity);
        s->SetStringParam(NV_DISTORTION_PARAM_WARP_MODE, QString::fromLatin1(d.mode));
    };
}

// 0 clamp, 1 repeat, 2 mirrored repeat.
int Address(int i, int n, int mode)
{
    // The remainder of a negative number is negative in C++, hence the second step: for n = 32, i
    // = -1 gives (-1 + 32) % 32 = 31.
    if (mode == 1)
        return ((i % n) + n) % n;
    if (mode == 2) {
        // The picture is followed by its mirror image, with the edge texel doubled. For n = 4, i =
        // 4 gives 8 - 1 - 4 = 3, and i = -1 becomes m = 7 and then 0.
        const int period = 2 * n;
        int m = ((i % period) + period) % period;
        return m < n ? m : period - 1 - m;
    }
    return std::clamp(i, 0, n - 1);
}

// Bilinear sampling by hand. Each of the four texels is wrapped on its own, so next to the seam in
// repeat mode the last and the first column are blended.
SRgba SampleWrapped(const SPicture& p, double u, double v, int mode)
{
    // Texel centres lie at half positions: u = 0.5 / width gives fx = 0 and returns the first
    // column unblended.
    const double fx = u * p.width - 0.5, fy = v * p.height - 0.5;
    const int x0 = int(std::floor(fx)), y0 = int(std::floor(fy));
    const double tx = fx - x0, ty = fy - y0;
    auto at = [&](int x, int y) { return p.at(Address(x, p.width, mode), Address(y, p.height, mode)); };
    SRgba r;
    for (int ch = 0; ch < 4; ++ch)
        r[ch] = (at(x0, y0)[ch] * (1 - tx) + at(x0 + 1, y0)[ch] * tx) * (1 - ty) +
                (at(x0, y0 + 1)[ch] * (1 - tx) + at(x0 + 1, y0 + 1)[ch] * tx) * ty;
    return r;
}

// Decodes one table entry: a 16-bit magnitude, high byte first, and a third byte that is 128 or
// more for values that are not negative.
double Entry(const uint8_t* table, int i)
{
    // The interpolation in DistortionReference() asks for entry -1 at the start of the curve and
    // entry 256 at its end; both must read the edge entry.
    i = std::clamp(i, 0, 255);
    const double m = (table[i * 4] * 256 + table[i * 4 + 1]) / 65535.0;
    return table[i * 4 + 2] >= 128 ? m : -m;
}

// The output at (x, y) (y down) shows the input at (x − k·c(y), y) for rows, (x, y + k·c(x)) for columns.
SPicture DistortionReference(const SPicture& in, const SDistortion& d, int mode)
{
    uint8_t table[1024];
    // The reference uses the engine's own table builder, so the render comparisons can't notice a
    // wrong encoding; CurveTableEncodingAndIdentity checks that separately. The wave is spelled
    // out here, which ties the effect's unset curve to this text.
    NvBuildDistortionCurveTable(d.curve ? QString::fromLatin1(d.curve)
                                        : QStringLiteral("(0,0),(0,0),(0.118,0.118),(0.5,0),(0.382,0.118),"
                                                         "(0.618,-0.118)(1,0),(0.882,-0.118),(1,0)"),
                                table);
    SPicture out = in;
    for (int y = 0; y < in.height; ++y)
        for (int x = 0; x < in.width; ++x) {
            const double u = (x + 0.5) / in.width, v = (y + 0.5) / in.height;
            // Columns look up their shift by their x position, rows by their y position.
            const double progress = d.vertical ? u : v;
            // Reads the 256 entries as a linearly filtered texture would: progress 0.5 gives s =
            // 127.5, an equal mix of entries 127 and 128.
            const double s = progress * 256.0 - 0.5, i0 = std::floor(s), f = s - i0;
            const double c = Entry(table, int(i0)) * (1 - f) + Entry(table, int(i0) + 1) * f;
            // With y running down, the opposite signs make a positive value move rows to the right
            // and columns up.
            out.at(x, y) = d.vertical ? SampleWrapped(in, u, v + d.intensity * c, mode)
                                      : SampleWrapped(in, u - d.intensity * c, v, mode);
        }
    return out;
}

// Any name other than the two known ones means clamp, so "clamp" and "wrap" give the same
// reference.
int ModeOf(const char* mode)
{
    const QString m = QString::fromLatin1(mode).toLower();
    return m == "repeat" ? 1 : m == "mirror" ? 2 : 0;
}

} // namespace

TEST(Distortion, CurveTableEncodingAndIdentity)
{
    uint8_t table[1024];
    NvBuildDistortionCurveTable(QString(), table); // x itself
    EXPECT_EQ(table[0], 0);
    // Zero counts as positive, so its sign byte is 255.
    EXPECT_EQ(table[2], 255);
    EXPECT_EQ(table[255 * 4 + 0], 255);
    EXPECT_EQ(table[255 * 4 + 1], 255);
    // 65535 / 255 is 257, so entry 128 holds 128 * 257 = 32896, and both of its bytes are 128.
    const int m = int(128 / 255.0 * 65535 + 0.5);
    EXPECT_EQ(table[128 * 4 + 0], m / 256);
    EXPECT_EQ(table[128 * 4 + 1], m % 256);
    // Beyond ±1 clamps; negative values carry sign 0.
    NvBuildDistortionCurveTable(QStringLiteral("(0,-3)(0,-3)(0,-3)"), table);
    EXPECT_EQ(table[0], 255);
    EXPECT_EQ(table[1], 255);
    EXPECT_EQ(table[2], 0);
    // A string without a token: zeros, so nothing moves.
    NvBuildDistortionCurveTable(QStringLiteral("nothing"), table);
    // The sign byte is left out, since a zero magnitude decodes to no shift with either sign.
    for (int i = 0; i < 256; ++i)
        ASSERT_EQ(table[i * 4] + table[i * 4 + 1], 0);
}

TEST(Distortion, RowsAndColumnsShiftAgainstTheHostInEitherStorageOrder)
{
    VANTREL_REQUIRE_GL();
    OnRenderThread([](CZebContext* c) {
        SDetailRig rig(c, NvCreateDistortionEffect, "distortion");
        CNvComPtr<INvVideoEffect> fromRegistry;
        EXPECT_EQ(
            NvCreateVideoEffect("distortion", rig.manager.Get(), true, fromRegistry.ReleaseAndGetAddressOf()),
            NV_NOERROR);
        const SPicture picture = Smooth(32, 24);
        CNvComPtr<INvVideoFrame> probe = rig.Frame(picture);
        const struct
        {
            double intensity;
            // The limit is on the magnitude: 0.00001 of either sign still passes through, 0.00002
            // must be drawn.
            bool identity;
        } identity[] = {{0, true}, {0.00001, true}, {-0.00001, true}, {0.00002, false}, {1, false}};
        for (const auto& row : identity) {
            int32_t index = -1;
            EXPECT_EQ(rig.PassThrough(Distort({nullptr, false, row.intensity}), probe.Get(), &index),
                      row.identity)
                << row.intensity;
        }
        const SDistortion rows[] = {
            {"", false, 1, "repeat"}, // each row by its own position: the bottom one nearly a whole width
            {nullptr, false, 1, "Repeat"},
            {nullptr, false, 2.5, "MIRROR"},
            {nullptr, true, 1.5, "clamp"},
            {"(0,0.2)(0,0.2)(0.3,0.2)(1,0.2)(0.7,0.2)(1,0.2)", true, 1, "repeat"}, // columns up by 0.2
            {nullptr, false, -3, "wrap"},                                          // unknown: clamped
            {"(0,0)(0,0)(0.5,1)(1,-0.5)(0.5,-1)(1,-0.5)", false, 0.7, "mirror"},
        };
        for (const SDistortion& d : rows)
            for (bool bottomUp : {false, true}) {
                // The picture is described top row first whatever the storage, so one reference
                // serves both orders.
                CNvComPtr<INvVideoFrame> in = rig.Frame(picture, NV_PIXFMT_GPU_RGBA8, bottomUp);
                SPicture got;
                ASSERT_EQ(rig.Render(in.Get(), Distort(d), NV_PIXFMT_GPU_RGBA8, &got), NV_NOERROR);
                EXPECT_EQ(CompareMostly(got, DistortionReference(picture, d, ModeOf(d.mode)), 3.0 / 255,
                                        24.0 / 255, 0.02, "distortion"),
                          0)
                    << (d.curve ? d.curve : "default") << " " << d.vertical << " " << d.intensity << " "
                    << d.mode << " bottom-up " << bottomUp;
            }
        // Columns move up for positive values: a constant 0.2 shows row y + 0.2·h at row y.
        CNvComPtr<INvVideoFrame> in = rig.Frame(picture, NV_PIXFMT_GPU_RGBA8, true);
        SPicture got;
        ASSERT_EQ(rig.Render(in.Get(), Distort({"(0,0.25)(0,0.25)(0,0.25)", true, 1, "clamp"}),
                             NV_PIXFMT_GPU_RGBA8, &got),
                  NV_NOERROR);
        // 0.25 of 24 rows is 6, so row 4 shows row 10 exactly on its centre, without blending.
        EXPECT_NEAR(got.at(10, 4).g, picture.at(10, 10).g, 2.0 / 255);
    });
}

TEST(Distortion, WrappingHiddenReadsTheEdgesAndHalfFloatsMatch)
{
    VANTREL_REQUIRE_GL();
    OnRenderThread([](CZebContext* c) {
        SDetailRig rig(c, NvCreateDistortionEffect, "distortion");
        // Neither side is a power of two, which is what the hidden feature is about.
        const SPicture picture = Smooth(30, 20);
        CNvComPtr<INvVideoFrame> in = rig.Frame(picture);
        const SDistortion d = {"", false, 1, "repeat"};
        NvHideContextFeatureForTests(kNvNonPowerOfTwoRepeatFeature, true);
        // The renderer is dropped after each change of the feature so that the next render sets
        // itself up again under the new state.
        rig.effect->CleanupRenderer();
        SPicture got;
        const NvResult r = rig.Render(in.Get(), Distort(d), NV_PIXFMT_GPU_RGBA8, &got);
        // Restored before the assertion, because a failed ASSERT leaves the lambda at once and
        // would keep the feature hidden for later tests.
        NvHideContextFeatureForTests(kNvNonPowerOfTwoRepeatFeature, false);
        ASSERT_EQ(r, NV_NOERROR);
        // The settings still ask for repeat, but the expected picture is the clamped one, mode 0.
        EXPECT_EQ(
            CompareMostly(got, DistortionReference(picture, d, 0), 3.0 / 255, 24.0 / 255, 0.02, "hidden"), 0);
        rig.effect->CleanupRenderer();
        ASSERT_EQ(rig.Render(in.Get(), Distort(d), NV_PIXFMT_GPU_RGBA8, &got), NV_NOERROR);
        EXPECT_EQ(
            CompareMostly(got, DistortionReference(picture, d, 1), 3.0 / 255, 24.0 / 255, 0.02, "shown"), 0);

        for (bool bottomUp : {false, true}) {
            CNvComPtr<INvVideoFrame> half = HalfPictureFrame(rig, picture, bottomUp);
            const SDistortion wave = {nullptr, true, 2, "mirror"};
            ASSERT_EQ(rig.Render(half.Get(), Distort(wave), NV_PIXFMT_GPU_RGBA16F, &got), NV_NOERROR);
            EXPECT_EQ(
                CompareMostly(got, DistortionReference(picture, wave, 2), 3e-3, 24.0 / 255, 0.02, "half"), 0)
                << bottomUp;
        }
    });
}

TEST(Distortion, TheCurveCacheHoldsSixteenAndGoesWithTheRenderer)
{
    VANTREL_REQUIRE_GL();
    OnRenderThread([](CZebContext* c) {
        SDetailRig rig(c, NvCreateDistortionEffect, "distortion");
        auto* effect = rig.As<CNvDistortion>();
        CNvComPtr<INvVideoFrame> in = rig.Frame(Smooth(8, 6));
        // Seventeen different curves, from 0 to 0.16, are one more than the cache may hold.
        for (int k = 0; k < 17; ++k) {
            // The named array keeps the curve's characters alive until Render() has filled the
            // settings.
            const QByteArray curve = QStringLiteral("(0,%1)(0,%1)(0,%1)").arg(k / 100.0).toLatin1();
            ASSERT_EQ(rig.Render(in.Get(), Distort({curve.constData()}), NV_PIXFMT_GPU_RGBA8, nullptr),
                      NV_NOERROR);
        }
        EXPECT_EQ(effect->CachedCurveCount(), CNvDistortion::kCacheCapacity);
        rig.effect->TrimCachedResources();
        EXPECT_EQ(effect->CachedCurveCount(), 0);
        ASSERT_EQ(rig.Render(in.Get(), Distort({}), NV_PIXFMT_GPU_RGBA8, nullptr), NV_NOERROR);
        EXPECT_EQ(effect->CachedCurveCount(), 1);
        // The textures belong to the render context: they go with the renderer, and come back after.
        rig.effect->CleanupRenderer();
        EXPECT_EQ(effect->CachedCurveCount(), 0);
        ASSERT_EQ(rig.Render(in.Get(), Distort({}), NV_PIXFMT_GPU_RGBA8, nullptr), NV_NOERROR);
        EXPECT_EQ(effect->CachedCurveCount(), 1);
    });
}

TEST(Distortion, SkippedDrawsCopyTheInputAndFail)
{
    VANTREL_REQUIRE_GL();
    OnRenderThread([](CZebContext* c) {
        SDetailRig rig(c, NvCreateDistortionEffect, "distortion");
        // The default settings have intensity 1, which is no pass-through, so there is a real draw
        // to skip.
        ExpectSkippedDrawsCopyTheInputAndFail(c, rig, NvCreateDistortionEffect, "distortion", Distort({}),
                                              ":/shaders/Distortion.frag.kvc");
        ExpectHalfFloatProgramBuiltOnceOnFirstUse(rig, Distort({}), ":/shaders/Distortion.frag.kvc");
        ExpectNoContextFails(c, rig, Distort({}));
    });
}
