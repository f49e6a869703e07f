// "water ripple" on real GL against host computations of its two ripples: the built-in point
// sources without a pattern (and the picture as it is once they have died out), the ring over a
// height-map image at several times, either storage order of the input, half-float output, the
// pattern image reloaded when its path changes, and the draws that cannot happen.

#include "engine/effects/nv_video_effect_registry.h"
#include "engine/effects/nv_water_ripple.h"
#include "engine/media/frames/nv_host_video_frame.h"
#include "tests/engine/effects/stylise_effects_test_support.h"

#include <QImage>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <cmath>

using namespace vantrel::test;

namespace {

// The lambda captures the path and the time by value, so the returned fill stays usable after the
// arguments have gone. Only the first value given to SetTimes varies between cases.
SettingsFill Ripple(const QString& path, int64_t microseconds)
{
    return [=](INvEffectSettings* s) {
        s->SetStringParam(NV_WATER_RIPPLE_PARAM_PATTERN_PATH, path);
        s->SetTimes(microseconds, 0, 100000000);
    };
}

// Turns microseconds into ripple units of 1.2 s with a head start of 0.1: 0 gives 0.1, 900000
// gives 0.85 and 1080000 gives 1.0. The value is rounded to float before the references go on in
// double.
float Clock(int64_t microseconds)
{
    return float(double(microseconds) / 1200000.0 + 0.1);
}

// Floored modulo, like mod in GLSL: for a positive y the result lies in [0, y) even when x is
// negative, where std::fmod would keep the sign. Glsl(-0.09, 12) is 11.91, which is how a source
// that has not started yet stays silent below.
double Glsl(double x, double y)
{
    return x - y * std::floor(x / y);
}

// Six decaying point sources; the summed height refracts and shades the picture. Picture
// coordinates (row 0 at the top), bilinear sampling.
SPicture HeartRiverReference(const SPicture& in, int64_t microseconds, bool eightBit)
{
    const double time = Clock(microseconds);
    SPicture out = in;
    for (int y = 0; y < in.height; ++y)
        for (int x = 0; x < in.width; ++x) {
            const double u = (x + 0.5) / in.width, v = (y + 0.5) / in.height;
            // The cutoff changes the result: the age n wraps every 12, so at 9 s (clock 7.6)
            // source 1 would have 26.91 mod 12 = 2.91 and would ripple again.
            if (time > 2.5) {
                out.at(x, y) = Sample(in, u, v, true);
                continue;
            }
            double h = 0;
            for (int i = 1; i <= 6; ++i) {
                // The sources lie on a slanted line from (0.167, 0.325) to (1.002, 0.45). Scaling
                // dy by height / width measures both offsets in picture widths, which keeps the
                // waves round in pixels.
                const double px = i * 0.167, py = 0.3 + i * 0.025;
                const double dx = u - px, dy = (v - py) * in.height / in.width;
                const double d = std::pow(dx * dx + dy * dy, 0.8);
                // The age of source i; each one starts 0.025 clock units after the one before. For
                // source 1, clock 0.1 gives 11.91, an age whose envelope is zero, and clock 0.6
                // gives 1.71.
                double n = Glsl((time * 5.0 * -0.8 + (i * 0.1 + 0.4)) * -0.9, 12.0);
                // f divides by n. At n = 0 the infinite quotient would meet a front of 0 and turn
                // the whole sum into NaN.
                if (n == 0)
                    n = 0.0001;
                const double xx = d * 50.0;
                // Points the wave has not reached yet contribute nothing. Behind the front, e
                // fades the source linearly from 1 at age 0 to 0 at age 5.
                const double front = xx < 4.712389 * n ? 1 : 0;
                const double e = std::max(1 - n / 5.0, 0.0);
                const double f = e * xx / (6.2831855 * n);
                // The heights of all sources are added before the refraction, which is not linear
                // in h. The 1.1 keeps the divisor above zero at the source itself, where xx is 0.
                h -= 50 * (f * std::sin(xx - 4.712389 * n - 0.15707964) / (xx + 1.1) * front);
            }
            // The same slope nx serves both horizontal axes, hence the factor 2 in the length; N
            // is then a unit vector.
            const double nx = h * 0.02, ny = 17.0, len = std::sqrt(2 * nx * nx + ny * ny);
            const double N[3] = {nx / len, ny / len, nx / len};
            const double eta = 2.5, cosI = N[1];
            // The refract formula of GLSL with the incident vector (0, 1, 0). A negative k leaves
            // bent at zero, so the pixel is read in place; h = 0 does the same, since k is 1 and N
            // has no horizontal part.
            const double k = 1 - eta * eta * (1 - cosI * cosI);
            double bent[3] = {0, 0, 0};
            if (k >= 0)
                for (int a = 0; a < 3; ++a)
                    bent[a] = eta * (a == 1 ? 1 : 0) - (eta * cosI + std::sqrt(k)) * N[a];
            // N has equal horizontal components, so u and v are shifted by the same amount.
            const SRgba c = Sample(in, u + bent[0] * 0.8, v + bent[2] * 0.8, true);
            // Only the colour is shaded and alpha is kept. A height of 20 scales the colour by
            // 0.75; a negative height brightens it.
            const double shade = 1 - h * 0.0125;
            out.at(x, y) = {c.r * shade, c.g * shade, c.b * shade, c.a};
        }
    return Stored(out, eightBit);
}

// The ring over the height map (the pattern drawn upright over the frame).
SPicture PatternRippleReference(const SPicture& in, const SPicture& pattern, int64_t microseconds)
{
    const double time = Clock(microseconds);
    // The ring radius restarts in each clock unit, growing from ln 0.8, about -0.22, towards ln
    // 3.8, about 1.34. Adding 0.8 keeps the argument positive when the fraction is 0.
    const double c = std::log((time - std::floor(time)) * 3.0 + 0.8);
    const double ratio = double(in.height) / in.width;
    SPicture out = in;
    for (int y = 0; y < in.height; ++y)
        for (int x = 0; x < in.width; ++x) {
            const double u = (x + 0.5) / in.width, v = (y + 0.5) / in.height;
            // Distance from the middle of the frame in picture widths, so the ring is a circle in
            // pixels and not an ellipse.
            const double dist = std::hypot(u - 0.5, v * ratio - 0.5 * ratio);
            // The strength peaks at 2 where dist equals c and reaches 0 at c - 0.4 on the inside
            // and c + 0.2 on the outside. With c = -0.22 the outer edge is below zero, so no pixel
            // moves.
            const double offset = dist <= c ? std::max(0.0, 5.0 * dist + 2.0 - 5.0 * c)
                                            : std::max(0.0, -10.0 * dist + 2.0 + 10.0 * c);
            const double sx = 1.0 / in.width, sy = 1.0 / in.height;
            const double h0 = Sample(pattern, u, v, true).r;
            const double hx = 1.2 * Sample(pattern, u + sx, v, true).r;
            // The vertical step compares green from the next row with the red h0, whereas the
            // horizontal step stays in red. Because of the factor 1.2, even a flat map shifts the
            // picture.
            const double hy = 1.2 * Sample(pattern, u, v + sy, true).g;
            // For heights in 0..1 the largest shift is 1.2 * 0.3 * 2 = 0.72, so the clamp does not
            // act on these maps.
            const double du = std::clamp((h0 - hx) * 5.0 * 0.06 * offset, -1.0, 1.0);
            const double dv = std::clamp((h0 - hy) * 5.0 * 0.06 * offset, -1.0, 1.0);
            out.at(x, y) = Sample(in, u + du, v + dv, true);
        }
    return out;
}

// A height map with slopes both ways: red and green waves of different directions.
SPicture HeightMap(int w, int h, double phase)
{
    // Values stay within 0.05 to 0.95, so nothing clips in the PNG. Red and green differ, so a
    // mix-up of channels shows, and the phase gives maps that the reload checks can tell apart.
    SPicture p = Solid(w, h, {});
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            p.at(x, y) = {0.5 + 0.45 * std::sin(x * 0.5 + phase), 0.5 + 0.45 * std::cos(y * 0.4 + 2 * phase),
                          0.2, 1.0};
    return Quantised(p);
}

bool SavePng(const SPicture& p, const QString& path)
{
    QImage image(p.width, p.height, QImage::Format_RGBA8888);
    for (int y = 0; y < p.height; ++y)
        for (int x = 0; x < p.width; ++x) {
            const SRgba c = p.at(x, y);
            image.setPixelColor(x, y, QColor::fromRgbF(c.r, c.g, c.b, c.a));
        }
    return image.save(path, "PNG");
}

// How many values differ by more than the tolerance.
int Differing(const SPicture& a, const SPicture& b, double tolerance)
{
    // Counts channel values, not pixels, so one pixel can add up to 4. If the sizes differ, only
    // the common length is compared.
    int n = 0;
    for (size_t i = 0; i < a.px.size() && i < b.px.size(); ++i)
        for (int ch = 0; ch < 4; ++ch)
            n += std::abs(a.px[i][ch] - b.px[i][ch]) > tolerance;
    return n;
}

// Pattern images reach the GPU through the host-to-GPU copier of the resource manager.
struct SPatternRig : SDetailRig
{
    explicit SPatternRig(CZebContext* c) : SDetailRig(c, NvCreateWaterRippleEffect, "water ripple")
    {
        // These are EXPECT checks because the fatal ASSERT macros of GoogleTest cannot be used in
        // a constructor.
        EXPECT_EQ(NvCreateHostVideoFrameAllocator(1, manager->hostAllocator.ReleaseAndGetAddressOf()),
                  NV_NOERROR);
        EXPECT_EQ(NvCreateVideoEffect("host_gpu_copier", manager.Get(), true,
                                      manager->hostGpuCopier.ReleaseAndGetAddressOf()),
                  NV_NOERROR);
    }
    ~SPatternRig()
    {
        // This body runs before the inherited members are destroyed, so the effect goes first and
        // the copier second, while the manager still exists.
        effect.Reset();
        manager->hostGpuCopier.Reset();
    }
};

} // namespace

TEST(WaterRipple, IsRegisteredAndNeverAnIdentity)
{
    VANTREL_REQUIRE_GL();
    OnRenderThread([](CZebContext* c) {
        SDetailRig rig(c, NvCreateWaterRippleEffect, "water ripple");
        CNvComPtr<INvVideoEffect> fromRegistry;
        EXPECT_EQ(NvCreateVideoEffect("water ripple", rig.manager.Get(), true,
                                      fromRegistry.ReleaseAndGetAddressOf()),
                  NV_NOERROR);
        CNvComPtr<INvVideoEffect> bare;
        EXPECT_EQ(NvCreateWaterRippleEffect("water ripple", nullptr, 1, bare.ReleaseAndGetAddressOf()),
                  NV_E_NULL_POINTER);
        CNvComPtr<INvVideoFrame> in = rig.Frame(Smooth(8, 6));
        int32_t index = -1;
        // At 5 s the clock is about 4.27 and no ripple is left, yet the effect must still decline
        // to pass its input through.
        EXPECT_FALSE(rig.PassThrough(Ripple(QString(), 5000000), in.Get(), &index));
    });
}

TEST(WaterRipple, WithoutAPatternThePointSourcesRippleAsTheHostAndDieOut)
{
    VANTREL_REQUIRE_GL();
    OnRenderThread([](CZebContext* c) {
        SDetailRig rig(c, NvCreateWaterRippleEffect, "water ripple");
        const SPicture picture = Smooth(64, 36);
        // The clock values are 0.1, 0.35, 0.85, 1.6, 0.6, 2.5 and 7.6. The first comes before any
        // source starts, as they begin between 0.125 and 0.25.
        const struct
        {
            QString path;
            int64_t microseconds;
        } rows[] = {{QString(), 0},
                    {QString(), 300000},
                    {QString(), 900000},
                    {QString(), 1800000},
                    {QStringLiteral("/nonexistent/pattern.png"), 600000}, // unreadable: the same ripple
                    {QString(), 2880000},                                 // just past 2.5 units
                    {QString(), 9000000}};
        for (bool bottomUp : {false, true}) {
            // The reference works from the picture, not from the frame, so both storage orders
            // must give the same result.
            CNvComPtr<INvVideoFrame> in = rig.Frame(picture, NV_PIXFMT_GPU_RGBA8, bottomUp);
            for (const auto& row : rows) {
                SPicture got;
                ASSERT_EQ(rig.Render(in.Get(), Ripple(row.path, row.microseconds), NV_PIXFMT_GPU_RGBA8, &got),
                          NV_NOERROR);
                EXPECT_EQ(CompareMostly(got, HeartRiverReference(picture, row.microseconds, true), 2.0 / 255,
                                        0.08, 0.03, "heart river"),
                          0)
                    << row.microseconds << " bottom-up " << bottomUp;
                // Checked against the input itself, so a mistake shared by the shader and the
                // reference cannot hide a leftover ripple.
                if (row.microseconds >= 2880000) {
                    EXPECT_EQ(Compare(got, picture, 0.5 / 255, "died out"), 0) << row.microseconds;
                }
            }
        }
        // Early on the waves move the picture.
        CNvComPtr<INvVideoFrame> in = rig.Frame(picture);
        SPicture got;
        ASSERT_EQ(rig.Render(in.Get(), Ripple(QString(), 900000), NV_PIXFMT_GPU_RGBA8, &got), NV_NOERROR);
        // The picture has 64 * 36 * 4 = 9216 values; an effect that merely copied its input would
        // score 0 here.
        EXPECT_GT(Differing(got, picture, 4.0 / 255), 100) << "rippled";
    });
}

TEST(WaterRipple, APatternRingGrowsOncePerUnitAsTheHostAndReloadsOnAPathChange)
{
    VANTREL_REQUIRE_GL();
    OnRenderThread([](CZebContext* c) {
        SPatternRig rig(c);
        QTemporaryDir dir;
        ASSERT_TRUE(dir.isValid());
        const SPicture picture = Smooth(64, 36);
        const SPicture first = HeightMap(64, 36, 0.0), second = HeightMap(64, 36, 1.3);
        const QString a = dir.filePath("a.png"), b = dir.filePath("b.png");
        ASSERT_TRUE(SavePng(first, a));
        ASSERT_TRUE(SavePng(second, b));
        // 1.08 s is a whole unit (no ring anywhere); the others put the ring across the frame.
        const int64_t times[] = {1080000, 1200000, 1500000, 1900000, 2100000, 7300000};
        for (bool bottomUp : {false, true}) {
            CNvComPtr<INvVideoFrame> in = rig.Frame(picture, NV_PIXFMT_GPU_RGBA8, bottomUp);
            for (int64_t t : times) {
                SPicture got;
                ASSERT_EQ(rig.Render(in.Get(), Ripple(a, t), NV_PIXFMT_GPU_RGBA8, &got), NV_NOERROR);
                EXPECT_EQ(CompareMostly(got, PatternRippleReference(picture, first, t), 2.0 / 255, 0.08, 0.03,
                                        "ring"),
                          0)
                    << t << " bottom-up " << bottomUp;
                if (t == 1080000) {
                    EXPECT_EQ(Compare(got, picture, 0.5 / 255, "no ring"), 0);
                }
            }
        }
        // Another path loads its own image; back on the first path, its file is read again.
        CNvComPtr<INvVideoFrame> in = rig.Frame(picture);
        // At clock 1.35 the radius is ln 1.85, about 0.62, so the ring covers distances from 0.22
        // to 0.82. That is most of the frame, enough for a wrong pattern to show.
        const int64_t t = 1500000;
        SPicture got;
        ASSERT_EQ(rig.Render(in.Get(), Ripple(b, t), NV_PIXFMT_GPU_RGBA8, &got), NV_NOERROR);
        EXPECT_EQ(CompareMostly(got, PatternRippleReference(picture, second, t), 2.0 / 255, 0.08, 0.03, "b"),
                  0);
        // The file is replaced while b is the current pattern. If the effect still kept the first
        // image of a, the next comparison would fail.
        const SPicture rewritten = HeightMap(64, 36, 2.6);
        ASSERT_TRUE(SavePng(rewritten, a));
        ASSERT_EQ(rig.Render(in.Get(), Ripple(a, t), NV_PIXFMT_GPU_RGBA8, &got), NV_NOERROR);
        EXPECT_EQ(CompareMostly(got, PatternRippleReference(picture, rewritten, t), 2.0 / 255, 0.08, 0.03,
                                "a reloaded"),
                  0);
        // The same path again is served from the cache: the file is no longer read.
        ASSERT_TRUE(SavePng(first, a));
        ASSERT_EQ(rig.Render(in.Get(), Ripple(a, t), NV_PIXFMT_GPU_RGBA8, &got), NV_NOERROR);
        // The file holds the first map again, but the expected result still uses the rewritten
        // one, because the path has not changed since the last draw.
        EXPECT_EQ(CompareMostly(got, PatternRippleReference(picture, rewritten, t), 2.0 / 255, 0.08, 0.03,
                                "a cached"),
                  0);
        // Half float, either storage order.
        for (bool bottomUp : {false, true}) {
            CNvComPtr<INvVideoFrame> half = HalfPictureFrame(rig, picture, bottomUp);
            ASSERT_EQ(rig.Render(half.Get(), Ripple(b, t), NV_PIXFMT_GPU_RGBA16F, &got), NV_NOERROR);
            EXPECT_EQ(
                CompareMostly(got, PatternRippleReference(picture, second, t), 4e-3, 0.08, 0.03, "half"), 0)
                << bottomUp;
            // Clearing the path on the same effect must bring back the point sources; the next
            // round of the loop then returns to pattern b.
            ASSERT_EQ(rig.Render(half.Get(), Ripple(QString(), 600000), NV_PIXFMT_GPU_RGBA16F, &got),
                      NV_NOERROR);
            EXPECT_EQ(CompareMostly(got, HeartRiverReference(picture, 600000, false), 4e-3, 0.08, 0.03,
                                    "half heart river"),
                      0)
                << bottomUp;
        }
    });
}

TEST(WaterRipple, SkippedDrawsCopyTheInputAndFailAndTheProgramsLiveUntilTheCleanUp)
{
    VANTREL_REQUIRE_GL();
    OnRenderThread([](CZebContext* c) {
        SDetailRig rig(c, NvCreateWaterRippleEffect, "water ripple");
        // The empty path selects the point sources, whose shader is the one named in these checks.
        // The clock is 0.6, well before the 2.5 cutoff.
        ExpectSkippedDrawsCopyTheInputAndFail(c, rig, NvCreateWaterRippleEffect, "water ripple",
                                              Ripple(QString(), 600000),
                                              ":/shaders/WaterRippleHeartRiver.frag.kvc");
        ExpectHalfFloatProgramBuiltOnceOnFirstUse(rig, Ripple(QString(), 600000),
                                                  ":/shaders/WaterRippleHeartRiver.frag.kvc");
        ExpectNoContextFails(c, rig, Ripple(QString(), 600000));
    });
}
