// "vr rotation" and "liquefaction" on real GL against double-precision host computations of where
// each output pixel samples: the panorama turned about either axis (half a turn swaps the halves,
// a whole turn, or millions of degrees of them, changes nothing), liquefaction outwards and inwards
// with its type in any letter case, a circle on a wide frame, the identity of an empty type, the
// guarded centre and divisor, either storage order of the input, half-float output, and the draws
// that cannot happen.

#include "engine/effects/nv_liquefaction.h"
#include "engine/effects/nv_video_effect_registry.h"
#include "engine/effects/nv_vr_rotation.h"
#include "tests/engine/effects/stylise_effects_test_support.h"

#include <gtest/gtest.h>

#include <cmath>

namespace vantrel::test {
namespace vr_liquefaction_tests {

SettingsFill Vr(double angleX, double angleY)
{
    return [=](INvEffectSettings* s) {
        s->SetFloatParam(NV_VR_ROTATION_PARAM_ANGLE_X, angleX);
        s->SetFloatParam(NV_VR_ROTATION_PARAM_ANGLE_Y, angleY);
    };
}

// Bilinear sampling that wraps across the width and clamps across the height.
SRgba SampleWrapped(const SPicture& p, double u, double v)
{
    const double fx = u * p.width - 0.5, fy = v * p.height - 0.5;
    auto at = [&p](int x, int y) {
        return p.at(((x % p.width) + p.width) % p.width, std::clamp(y, 0, p.height - 1));
    };
    const int x0 = int(std::floor(fx)), y0 = int(std::floor(fy));
    const double tx = fx - x0, ty = fy - y0;
    SRgba r;
    for (int ch = 0; ch < 4; ++ch)
        r[ch] = (at(x0, y0)[ch] * (1 - tx) + at(x0 + 1, y0)[ch] * tx) * (1 - ty) +
                (at(x0, y0 + 1)[ch] * (1 - tx) + at(x0 + 1, y0 + 1)[ch] * tx) * ty;
    return r;
}

// The turn in double: Ry(−x) applied after Rx(−y) as Qt composes them; the shader multiplies the
// direction as a row vector, that is by the transpose.
SPicture VrReference(const SPicture& in, double angleX, double angleY)
{
    const double ax = -angleX * M_PI / 180, ay = -angleY * M_PI / 180;
    const double rx[3][3] = {{1, 0, 0}, {0, std::cos(ay), -std::sin(ay)}, {0, std::sin(ay), std::cos(ay)}};
    const double ry[3][3] = {{std::cos(ax), 0, std::sin(ax)}, {0, 1, 0}, {-std::sin(ax), 0, std::cos(ax)}};
    double m[3][3] = {};
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            for (int k = 0; k < 3; ++k)
                m[i][j] += rx[i][k] * ry[k][j];
    SPicture out = in;
    for (int y = 0; y < in.height; ++y)
        for (int x = 0; x < in.width; ++x) {
            const double u = (x + 0.5) / in.width, v = (y + 0.5) / in.height;
            const double phi = (1 - u) * 2 * M_PI, theta = (1 - v) * M_PI;
            const double d[3] = {std::sin(theta) * std::sin(phi), std::cos(theta),
                                 std::sin(theta) * std::cos(phi)};
            double t[3] = {};
            for (int j = 0; j < 3; ++j)
                for (int i = 0; i < 3; ++i)
                    t[j] += d[i] * m[i][j];
            double f = std::atan2(t[0], t[2]) / (2 * M_PI) + 1;
            f -= std::floor(f);
            out.at(x, y) = SampleWrapped(in, 1 - f, std::asin(std::clamp(t[1], -1.0, 1.0)) / M_PI + 0.5);
        }
    return out;
}

// A panorama whose colours run smoothly round the width (its two ends meet) and down the height.
SPicture Panorama(int w, int h)
{
    SPicture p = Solid(w, h, {});
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const double a = 2 * M_PI * (x + 0.5) / w, v = (y + 0.5) / h;
            p.at(x, y) = {0.5 + 0.45 * std::sin(a), 0.5 + 0.45 * std::cos(2 * a) * (1 - v), v, 1};
        }
    return Quantised(p);
}

struct SLiquefy
{
    double x = 0.5, y = 0.5, radius = 0.25;
    const char* type = "";
};

SettingsFill Liquefy(const SLiquefy& l)
{
    return [=](INvEffectSettings* s) {
        s->SetFloatParam(NV_LIQUEFACTION_PARAM_POINT_X, l.x);
        s->SetFloatParam(NV_LIQUEFACTION_PARAM_POINT_Y, l.y);
        s->SetFloatParam(NV_LIQUEFACTION_PARAM_RADIUS, l.radius);
        s->SetStringParam(NV_LIQUEFACTION_PARAM_TYPE, QString::fromLatin1(l.type));
    };
}

// Where each pixel of the picture (y from the top) samples, nearest; the point itself, and "out"
// outside the circle that stays in place, sample the pixel itself.
SPicture LiquefyReference(const SPicture& in, const SLiquefy& l)
{
    const bool inwards = QString::fromLatin1(l.type).compare(QLatin1String("in"), Qt::CaseInsensitive) == 0;
    const double hw = double(in.height) / in.width, a = (1 - l.radius) * 2;
    SPicture out = in;
    for (int y = 0; y < in.height; ++y)
        for (int x = 0; x < in.width; ++x) {
            const double u = (x + 0.5) / in.width, v = (y + 0.5) / in.height;
            const double tx = (u - l.x) / hw, ty = v - l.y, len = std::hypot(tx, ty);
            double sx = tx, sy = ty;
            if (len > 0 && !inwards && len < a) {
                const double f = a * std::pow(len / a, 1 + 2 * l.radius) / len;
                sx = tx * f;
                sy = ty * f;
            } else if (len > 0 && inwards) {
                const double f = (len + 2 * l.radius) / (a + 2 * l.radius) * a / len;
                sx = tx * f;
                sy = ty * f;
            }
            out.at(x, y) = Sample(in, sx * hw + l.x, sy + l.y, false);
        }
    return out;
}

TEST(VRRotation, TurnsThePanoramaAgainstTheHostInEitherStorageOrder)
{
    VANTREL_REQUIRE_GL();
    OnRenderThread([](CZebContext* c) {
        SDetailRig rig(c, NvCreateVRRotationEffect, "vr rotation");
        CNvComPtr<INvVideoEffect> fromRegistry;
        EXPECT_EQ(NvCreateVideoEffect("vr rotation", rig.manager.Get(), true,
                                      fromRegistry.ReleaseAndGetAddressOf()),
                  NV_NOERROR);
        const SPicture picture = Panorama(64, 32);
        int32_t index = -1;
        CNvComPtr<INvVideoFrame> upright = rig.Frame(picture);
        EXPECT_FALSE(rig.PassThrough(Vr(0, 0), upright.Get(), &index)) << "the pass runs at angles 0 too";
        const struct
        {
            double x, y;
        } rows[] = {{0, 0}, {0.00001, -0.00001}, {90, 0}, {-45, 0}, {0, 30}, {0, -60}, {120, 40}, {-200, 75}};
        for (bool bottomUp : {false, true}) {
            CNvComPtr<INvVideoFrame> in = rig.Frame(picture, NV_PIXFMT_GPU_RGBA8, bottomUp);
            for (const auto& row : rows) {
                SPicture got;
                ASSERT_EQ(rig.Render(in.Get(), Vr(row.x, row.y), NV_PIXFMT_GPU_RGBA8, &got), NV_NOERROR);
                EXPECT_EQ(
                    CompareMostly(got, VrReference(picture, row.x, row.y), 2.0 / 255, 12.0 / 255, 0.03, "vr"),
                    0)
                    << row.x << " " << row.y << " bottom-up " << bottomUp;
            }
            // Half a turn about y swaps the halves; whole turns change nothing.
            SPicture half, got;
            ASSERT_EQ(rig.Render(in.Get(), Vr(180, 0), NV_PIXFMT_GPU_RGBA8, &half), NV_NOERROR);
            SPicture swapped = picture;
            for (int y = 0; y < 32; ++y)
                for (int x = 0; x < 64; ++x)
                    swapped.at(x, y) = picture.at((x + 32) % 64, y);
            EXPECT_EQ(CompareMostly(half, swapped, 2.0 / 255, 4.0 / 255, 0.02, "half a turn"), 0) << bottomUp;
            for (double whole : {360.0, -720.0, 3600000.0}) {
                ASSERT_EQ(rig.Render(in.Get(), Vr(whole, 0), NV_PIXFMT_GPU_RGBA8, &got), NV_NOERROR);
                EXPECT_EQ(CompareMostly(got, picture, 2.0 / 255, 4.0 / 255, 0.02, "whole turns"), 0) << whole;
            }
            ASSERT_EQ(rig.Render(in.Get(), Vr(0, 360), NV_PIXFMT_GPU_RGBA8, &got), NV_NOERROR);
            EXPECT_EQ(CompareMostly(got, picture, 2.0 / 255, 4.0 / 255, 0.02, "whole vertical turn"), 0);
        }
        for (bool bottomUp : {false, true}) {
            CNvComPtr<INvVideoFrame> in = HalfPictureFrame(rig, picture, bottomUp);
            SPicture got;
            ASSERT_EQ(rig.Render(in.Get(), Vr(70, -35), NV_PIXFMT_GPU_RGBA16F, &got), NV_NOERROR);
            EXPECT_EQ(CompareMostly(got, VrReference(picture, 70, -35), 2.0 / 255, 12.0 / 255, 0.03, "half"),
                      0)
                << bottomUp;
        }
    });
}

TEST(VRRotation, WithoutAResourceManagerItIsMadeButRefusesToRender)
{
    VANTREL_REQUIRE_GL();
    OnRenderThread([](CZebContext* c) {
        SDetailRig rig(c, NvCreateVRRotationEffect, "vr rotation");
        CNvComPtr<INvVideoEffect> bare;
        ASSERT_EQ(NvCreateVRRotationEffect("vr rotation", nullptr, 1, bare.ReleaseAndGetAddressOf()),
                  NV_NOERROR);
        const SPicture picture = Panorama(16, 8);
        CNvComPtr<INvVideoFrame> in = rig.Frame(picture);
        CNvComPtr<INvVideoFrame> out = GpuFrame(rig.manager.Get(), NV_PIXFMT_GPU_RGBA8, Geo(16, 8));
        rig.Sentinel(out.Get());
        CNvComPtr<INvEffectSettings> s;
        ASSERT_EQ(bare->CreateEffectSettings(s.ReleaseAndGetAddressOf()), NV_NOERROR);
        Vr(90, 0)(s.Get());
        INvVideoFrame* inputs[1] = {in.Get()};
        CapturedStderr err;
        EXPECT_EQ(bare->Render(inputs, 1, out.Get(), s.Get(), nullptr, 0), NV_E_FAIL);
        EXPECT_TRUE(err.Take().contains("No resource manager")) << "logged";
        const SPicture got = ReadBack(c, out.Get());
        EXPECT_EQ(got.at(3, 3).r, 1.0) << "nothing drawn";
        EXPECT_EQ(got.at(3, 3).g, 0.0) << "nothing drawn";
        bare.Reset();

        ExpectSkippedDrawsCopyTheInputAndFail(c, rig, NvCreateVRRotationEffect, "vr rotation", Vr(90, 20),
                                              ":/shaders/VRRotation.frag.kvc");
        ExpectHalfFloatProgramBuiltOnceOnFirstUse(rig, Vr(90, 20), ":/shaders/VRRotation.frag.kvc");
        ExpectNoContextFails(c, rig, Vr(90, 20));
    });
}

TEST(Liquefaction, TypesInAnyLetterCaseAndAnythingElseIsTheIdentity)
{
    VANTREL_REQUIRE_GL();
    OnRenderThread([](CZebContext* c) {
        SDetailRig rig(c, NvCreateLiquefactionEffect, "liquefaction");
        CNvComPtr<INvVideoEffect> fromRegistry;
        EXPECT_EQ(NvCreateVideoEffect("liquefaction", rig.manager.Get(), true,
                                      fromRegistry.ReleaseAndGetAddressOf()),
                  NV_NOERROR);
        CNvComPtr<INvVideoFrame> in = rig.Frame(Smooth(8, 6));
        const struct
        {
            const char* type;
            bool identity;
        } rows[] = {{"", true},     {"in", false},  {"IN", false},   {"Out", false},
                    {"oUT", false}, {"out ", true}, {"inner", true}, {"none", true}};
        for (const auto& row : rows) {
            int32_t index = -1;
            SLiquefy l;
            l.type = row.type;
            EXPECT_EQ(rig.PassThrough(Liquefy(l), in.Get(), &index), row.identity) << row.type;
            if (row.identity) {
                EXPECT_EQ(index, 0);
            }
        }
        // Settings left at their defaults: the empty type.
        int32_t index = -1;
        EXPECT_TRUE(rig.PassThrough([](INvEffectSettings*) {}, in.Get(), &index));
    });
}

TEST(Liquefaction, PushesAndPullsAgainstTheHostInEitherStorageOrderAndOutput)
{
    VANTREL_REQUIRE_GL();
    OnRenderThread([](CZebContext* c) {
        SDetailRig rig(c, NvCreateLiquefactionEffect, "liquefaction");
        const SPicture picture = Smooth(64, 36);
        const SLiquefy rows[] = {{0.5, 0.5, 0.25, "out"}, {0.5, 0.5, 0.25, "in"},  {0.3, 0.2, 0.1, "OUT"},
                                 {0.7, 0.6, 0.4, "In"},   {0.2, 0.8, 0.05, "out"}, {0.5, 0.5, 1.5, "in"}};
        for (bool bottomUp : {false, true})
            for (const SLiquefy& row : rows) {
                CNvComPtr<INvVideoFrame> in = rig.Frame(picture, NV_PIXFMT_GPU_RGBA8, bottomUp);
                SPicture got;
                ASSERT_EQ(rig.Render(in.Get(), Liquefy(row), NV_PIXFMT_GPU_RGBA8, &got), NV_NOERROR);
                EXPECT_EQ(CompareMostly(got, LiquefyReference(picture, row), 1.0 / 255, 12.0 / 255, 0.03,
                                        "liquefaction"),
                          0)
                    << row.type << " " << row.x << "," << row.y << " r " << row.radius << " bottom-up "
                    << bottomUp;
            }
        for (bool bottomUp : {false, true}) {
            CNvComPtr<INvVideoFrame> in = HalfPictureFrame(rig, picture, bottomUp);
            SPicture got;
            const SLiquefy row{0.3, 0.2, 0.1, "out"};
            ASSERT_EQ(rig.Render(in.Get(), Liquefy(row), NV_PIXFMT_GPU_RGBA16F, &got), NV_NOERROR);
            EXPECT_EQ(CompareMostly(got, LiquefyReference(picture, row), 2e-3, 12.0 / 255, 0.03, "half"), 0)
                << bottomUp;
        }
    });
}

TEST(Liquefaction, SwellsACircleOnAWideFrameWithoutFoldingAndGuardsItsCentre)
{
    VANTREL_REQUIRE_GL();
    OnRenderThread([](CZebContext* c) {
        SDetailRig rig(c, NvCreateLiquefactionEffect, "liquefaction");
        // Columns and rows numbered in the colours: where a pixel sampled can be read back.
        SPicture picture = Solid(64, 36, {});
        for (int y = 0; y < 36; ++y)
            for (int x = 0; x < 64; ++x)
                picture.at(x, y) = {x / 255.0, y / 255.0, 0.5, 1};
        picture = Quantised(picture);
        CNvComPtr<INvVideoFrame> in = rig.Frame(picture);
        // "out" swells the picture from the point as far across as down (a circle in pixels, not
        // an ellipse), and at every strength without folding it back at the middle: along each
        // way out from the point the pixels sample ever further out, nearer the point than
        // themselves, and the far side of the point is never seen (it was, turned inside out,
        // inside the circle of the radius).
        for (double radius : {0.25, 0.45, 0.6, 0.9}) {
            const SLiquefy out{32.5 / 64, 18.5 / 36, radius, "out"};
            SPicture got;
            ASSERT_EQ(rig.Render(in.Get(), Liquefy(out), NV_PIXFMT_GPU_RGBA8, &got), NV_NOERROR);
            for (int d = 9; d <= 17; d += 4)
                EXPECT_NEAR(got.at(32 + d, 18).r * 255 - 32, 18 - got.at(32, 18 - d).g * 255, 1.01)
                    << "across and down differ at " << d << " r " << radius;
            double last = 32;
            for (int x = 33; x < 64; ++x) {
                const double sampled = got.at(x, 18).r * 255;
                EXPECT_GE(sampled, last - 0.01) << "folds back at column " << x << " r " << radius;
                EXPECT_LE(sampled, x + 0.01) << "column " << x << " r " << radius;
                last = sampled;
            }
            double up = 18;
            for (int y = 17; y >= 0; --y) {
                const double sampled = got.at(32, y).g * 255;
                EXPECT_LE(sampled, up + 0.01) << "folds back at row " << y << " r " << radius;
                up = sampled;
            }
            // The point itself has no direction: it samples itself.
            EXPECT_NEAR(got.at(32, 18).r * 255, 32, 0.01);
            EXPECT_NEAR(got.at(32, 18).g * 255, 18, 0.01);
        }
        // "out" at a radius of 1 or more keeps no circle in place: every pixel samples itself.
        for (int32_t format : {NV_PIXFMT_GPU_RGBA8, NV_PIXFMT_GPU_RGBA16F}) {
            SPicture got;
            ASSERT_EQ(rig.Render(in.Get(), Liquefy({0.5, 0.5, 1.2, "out"}), format, &got), NV_NOERROR);
            EXPECT_TRUE(AllFinite(got));
            EXPECT_EQ(Compare(got, picture, 1e-3, "radius 1.2"), 0) << format;
        }
        ExpectSkippedDrawsCopyTheInputAndFail(c, rig, NvCreateLiquefactionEffect, "liquefaction",
                                              Liquefy({0.4, 0.5, 0.2, "in"}),
                                              ":/shaders/Liquefaction.frag.kvc");
        ExpectHalfFloatProgramBuiltOnceOnFirstUse(rig, Liquefy({0.4, 0.5, 0.2, "in"}),
                                                  ":/shaders/Liquefaction.frag.kvc");
        ExpectNoContextFails(c, rig, Liquefy({0.4, 0.5, 0.2, "in"}));
    });
}

} // namespace vr_liquefaction_tests
} // namespace vantrel::test
