// "vortex" on real GL against a double-precision host computation of the twist: the identity
// radius, an untwisted disc, a full turn that keeps the rim and the alpha, either storage order of
// the input, half-float output, and the draws that cannot happen.

#include "engine/effects/nv_video_effect_registry.h"
#include "engine/effects/nv_vortex.h"
#include "tests/engine/effects/stylise_effects_test_support.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace vantrel::test;

namespace {

SettingsFill Vortex(double radius, double angle)
{
    return [=](INvEffectSettings* s) {
        s->SetFloatParam(NV_VORTEX_PARAM_RADIUS, radius);
        s->SetFloatParam(NV_VORTEX_PARAM_ANGLE, angle);
    };
}

// The picture twisted as it stands upright: in a square space of 512 units, a point at distance r
// from the centre inside the disc takes its colour from the point turned by 2 × angle × (1 − (r/R)²);
// the alpha stays the texel's own. Nearest sampling.
SPicture VortexReference(const SPicture& in, double radius, double angle)
{
    const double res = 512.0, discRadius = res * radius;
    SPicture out = in;
    for (int y = 0; y < in.height; ++y)
        for (int x = 0; x < in.width; ++x) {
            const double u = (x + 0.5) / in.width * res, v = (y + 0.5) / in.height * res;
            const double dx = u - res / 2, dy = v - res / 2, r = std::hypot(dx, dy);
            double pu = u, pv = v;
            if (r < discRadius) {
                const double f = r / discRadius;
                const double beta = std::atan2(dy, dx) + angle * M_PI / 180.0 * 2.0 * (1.0 - f * f);
                pu = res / 2 + std::cos(beta) * r;
                pv = res / 2 + std::sin(beta) * r;
            }
            const SRgba s = Sample(in, pu / res, pv / res, false);
            out.at(x, y) = {s.r, s.g, s.b, in.at(x, y).a};
        }
    return out;
}

} // namespace

TEST(Vortex, IsRegisteredAndATinyRadiusPassesThrough)
{
    VANTREL_REQUIRE_GL();
    OnRenderThread([](CZebContext* c) {
        SDetailRig rig(c, NvCreateVortexEffect, "vortex");
        CNvComPtr<INvVideoEffect> fromRegistry;
        EXPECT_EQ(
            NvCreateVideoEffect("vortex", rig.manager.Get(), true, fromRegistry.ReleaseAndGetAddressOf()),
            NV_NOERROR);
        CNvComPtr<INvVideoEffect> bare;
        EXPECT_EQ(NvCreateVortexEffect("vortex", nullptr, 1, bare.ReleaseAndGetAddressOf()),
                  NV_E_NULL_POINTER);
        CNvComPtr<INvVideoFrame> in = rig.Frame(Smooth(8, 6));
        const struct
        {
            double radius;
            bool identity;
        } rows[] = {{0, true},
                    {0.001, true},
                    {-1, true},
                    {0.0011, false},
                    {0.5, false},
                    {1, false},
                    {std::numeric_limits<double>::quiet_NaN(), false}};
        for (const auto& row : rows) {
            int32_t index = -1;
            EXPECT_EQ(rig.PassThrough(Vortex(row.radius, 90), in.Get(), &index), row.identity) << row.radius;
            if (row.identity) {
                EXPECT_EQ(index, 0);
            }
        }
    });
}

TEST(Vortex, TwistsTheDiscAgainstTheHostInEitherStorageOrderAndKeepsTheAlpha)
{
    VANTREL_REQUIRE_GL();
    OnRenderThread([](CZebContext* c) {
        SDetailRig rig(c, NvCreateVortexEffect, "vortex");
        const SPicture picture = Smooth(48, 32);
        const struct
        {
            double radius, angle;
        } rows[] = {{0.0011, 200}, {0.5, 0}, {0.3, 0}, {0.5, 90}, {0.35, -140}, {0.5, 360}, {1, 45}};
        for (bool bottomUp : {false, true}) {
            CNvComPtr<INvVideoFrame> in = rig.Frame(picture, NV_PIXFMT_GPU_RGBA8, bottomUp);
            for (const auto& row : rows) {
                SPicture got;
                ASSERT_EQ(rig.Render(in.Get(), Vortex(row.radius, row.angle), NV_PIXFMT_GPU_RGBA8, &got),
                          NV_NOERROR);
                const SPicture want = VortexReference(picture, row.radius, row.angle);
                // A sample that falls on a texel boundary may take its neighbour: a few values only.
                EXPECT_EQ(CompareMostly(got, want, 1.0 / 255, 12.0 / 255, 0.03, "vortex"), 0)
                    << row.radius << " " << row.angle << " bottom-up " << bottomUp;
                if (row.angle == 0) {
                    EXPECT_EQ(Compare(got, picture, 0.5 / 255, "no twist"), 0) << row.radius;
                }
                // The alpha never moves.
                for (int y = 0; y < got.height; ++y)
                    for (int x = 0; x < got.width; ++x)
                        ASSERT_NEAR(got.at(x, y).a, picture.at(x, y).a, 0.5 / 255) << x << "," << y;
            }
            // A full turn: the rim and everything beyond it unchanged, the centre turned twice round.
            SPicture got;
            ASSERT_EQ(rig.Render(in.Get(), Vortex(0.5, 360), NV_PIXFMT_GPU_RGBA8, &got), NV_NOERROR);
            for (auto [x, y] : {std::pair{0, 0}, {47, 0}, {0, 31}, {47, 31}, {1, 1}, {46, 30}}) {
                for (int ch = 0; ch < 4; ++ch)
                    EXPECT_NEAR(got.at(x, y)[ch], picture.at(x, y)[ch], 0.5 / 255) << x << "," << y;
            }
            for (int ch = 0; ch < 4; ++ch)
                EXPECT_NEAR(got.at(24, 16)[ch], picture.at(24, 16)[ch], 4.0 / 255);
            // A quarter turn moves the colours away from where they were.
            ASSERT_EQ(rig.Render(in.Get(), Vortex(0.5, 90), NV_PIXFMT_GPU_RGBA8, &got), NV_NOERROR);
            int moved = 0;
            for (size_t i = 0; i < got.px.size(); ++i)
                moved += std::abs(got.px[i].r - picture.px[i].r) > 8.0 / 255;
            EXPECT_GT(moved, int(got.px.size()) / 4);
        }
    });
}

TEST(Vortex, HalfFloatOutputMatchesTheHost)
{
    VANTREL_REQUIRE_GL();
    OnRenderThread([](CZebContext* c) {
        SDetailRig rig(c, NvCreateVortexEffect, "vortex");
        const SPicture picture = Smooth(40, 40);
        for (bool bottomUp : {false, true}) {
            CNvComPtr<INvVideoFrame> in = HalfPictureFrame(rig, picture, bottomUp);
            SPicture got;
            ASSERT_EQ(rig.Render(in.Get(), Vortex(0.45, 120), NV_PIXFMT_GPU_RGBA16F, &got), NV_NOERROR);
            EXPECT_EQ(CompareMostly(got, VortexReference(picture, 0.45, 120), 2e-3, 12.0 / 255, 0.03, "half"),
                      0)
                << bottomUp;
        }
    });
}

TEST(Vortex, SkippedDrawsCopyTheInputAndFailAndTheProgramsLiveUntilTheCleanUp)
{
    VANTREL_REQUIRE_GL();
    OnRenderThread([](CZebContext* c) {
        SDetailRig rig(c, NvCreateVortexEffect, "vortex");
        ExpectSkippedDrawsCopyTheInputAndFail(c, rig, NvCreateVortexEffect, "vortex", Vortex(0.4, 90),
                                              ":/shaders/Vortex.frag.kvc");
        ExpectHalfFloatProgramBuiltOnceOnFirstUse(rig, Vortex(0.4, 90), ":/shaders/Vortex.frag.kvc");
        // An input of another image position than the output's is refused by validation.
        CNvComPtr<INvVideoFrame> in = rig.Frame(Smooth(12, 8));
        SPicture got;
        EXPECT_EQ(rig.Render(in.Get(), Vortex(0.4, 90), NV_PIXFMT_GPU_RGBA8, &got, 10, 8),
                  NV_E_INVALID_ARGUMENT);
        ExpectNoContextFails(c, rig, Vortex(0.4, 90));
    });
}
