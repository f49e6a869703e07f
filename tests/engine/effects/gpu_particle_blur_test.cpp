// "particle blur" is random: every output pixel must be its own input pixel mixed, by its own alpha,
// with an input pixel lying along the angle (counter-clockwise on the picture) within the radius.
// Radius 0 leaves the picture as it was, transparent pixels keep themselves, and a render whose
// pass cannot be encoded fails.

#include "engine/effects/nv_particle_blur.h"
#include "engine/effects/nv_video_effect_registry.h"
#include "tests/engine/effects/blur_family_test_support.h"
#include "tests/support/capture_stderr.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace vantrel::test;

namespace {

SettingsSetter Particles(double radius, double angle)
{
    return [=](INvEffectSettings* s) {
        s->SetFloatParam(NV_PARTICLE_BLUR_PARAM_RADIUS, radius);
        s->SetFloatParam(NV_PARTICLE_BLUR_PARAM_ANGLE, angle);
    };
}

// Pixels whose centre lies within 0.75 pixel of the line through (x, y) along the angle (y up on
// the picture) and within radius + 1 of it along the line, edges clamped.
std::vector<SRgba> Candidates(const SPicture& in, int x, int y, double radius, double degrees)
{
    // dx and dy form a unit vector, so the dot product below is a distance in pixels along the
    // line and the cross product a distance from it.
    const double a = degrees * M_PI / 180.0, dx = std::cos(a), dy = -std::sin(a); // picture rows go down
    std::vector<SRgba> out;
    // The square has to contain the whole strip. For radius 3 the farthest accepted offset is
    // about 4.07 pixels, and reach is 5.
    const int reach = int(std::ceil(radius)) + 2;
    for (int j = -reach; j <= reach; ++j)
        for (int i = -reach; i <= reach; ++i) {
            // At 45 degrees the offset (1, 0) lies 0.71 along and 0.71 across and is accepted; (2,
            // 0) lies 1.41 across and is not. The absolute value of along takes in both directions
            // from the pixel.
            const double along = i * dx + j * dy, across = std::abs(-i * dy + j * dx);
            if (std::abs(along) <= radius + 1 && across <= 0.75)
                out.push_back(Texel(in, x + i, y + j));
        }
    return out;
}

// The random choice cannot be predicted, so each output pixel is searched for among its
// candidates. The pixel itself is one of them, so an unblurred picture passes here; the test that
// renders vary is what demands movement.
int CountStrayPixels(const SPicture& got, const SPicture& in, double radius, double degrees, double tolerance)
{
    int stray = 0;
    for (int y = 0; y < in.height; ++y)
        for (int x = 0; x < in.width; ++x) {
            const SRgba& own = in.at(x, y);
            bool found = false;
            for (const SRgba& c : Candidates(in, x, y, radius, degrees)) {
                bool match = true;
                // The four channels must match the same candidate. The pixel's own alpha sets the
                // mix: 0 keeps the pixel, 1 takes the candidate, 0.5 gives their midpoint.
                for (int ch = 0; ch < 4 && match; ++ch)
                    match = std::abs(got.at(x, y)[ch] - (own[ch] + (c[ch] - own[ch]) * own.a)) <= tolerance;
                if (match) {
                    found = true;
                    break;
                }
            }
            // The increment runs for each stray pixel, but only the first four are reported, so a
            // broken render does not flood the log.
            if (!found && stray++ < 4)
                ADD_FAILURE() << "pixel " << x << "," << y << " at angle " << degrees << " is no input pixel";
        }
    return stray;
}

// Distinct colours per pixel, opaque except for a transparent band and a half-transparent one.
SPicture Distinct(int w, int h)
{
    SPicture p = Solid(w, h, {});
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            // Row 3 is fully transparent and row 5 half transparent; the test of transparent
            // pixels reads row 3 by number, so the two must change together.
            const double a = y == 3 ? 0.0 : y == 5 ? 0.5 : 1.0;
            // Premultiplied colour in which red encodes the column and green the row. At width 27
            // neighbouring opaque columns differ by 1/28, about 0.036, well above the 2/255
            // tolerance used when matching.
            p.at(x, y) = {a * (x + 1) / double(w + 1), a * (y + 1) / double(h + 1), a * ((x * 7 + y * 3) % 11) / 10.0,
                          a};
        }
    return Quantised(p);
}

struct SParticleRig : SGpuEffectRig
{
    explicit SParticleRig(CZebContext* c) : SGpuEffectRig(c) { Create(NvCreateParticleBlur, "particle blur"); }
};

} // namespace

TEST(ParticleBlur, SeedStaysWithinTenThousand)
{
    EXPECT_EQ(CNvParticleBlurEffect::SeedFromTicks(0), 0.0f);
    EXPECT_EQ(CNvParticleBlurEffect::SeedFromTicks(10000), 10000.0f);
    EXPECT_EQ(CNvParticleBlurEffect::SeedFromTicks(70000), 10000.0f);
    // The expected values fit repeated division by 7 while the number exceeds 10000: 70000 becomes
    // exactly 10000 and stops, whereas 70007 becomes 10001 and is divided once more.
    EXPECT_FLOAT_EQ(CNvParticleBlurEffect::SeedFromTicks(70007), 10001.0f / 7.0f);
    for (double t : {1e6, 1e12, 123456789.0})
        EXPECT_LE(CNvParticleBlurEffect::SeedFromTicks(t), 10000.0f);
    // No division brings infinity below the limit, so it is expected to give 0.
    EXPECT_EQ(CNvParticleBlurEffect::SeedFromTicks(std::numeric_limits<double>::infinity()), 0.0f);
}

TEST(ParticleBlur, OutputPixelsComeFromAlongTheAngleWithinTheRadius)
{
    VANTREL_REQUIRE_GL();
    OnRenderThread([](CZebContext* c) {
        SParticleRig rig(c);
        CNvComPtr<INvVideoEffect> fromRegistry;
        EXPECT_EQ(NvCreateVideoEffect("particle blur", rig.manager.Get(), true, fromRegistry.ReleaseAndGetAddressOf()),
                  NV_NOERROR);
        const SPicture picture = Distinct(27, 17);
        for (bool bottomUp : {false, true}) {
            CNvComPtr<INvVideoFrame> in = UploadedFrame(rig, picture, NV_PIXFMT_GPU_RGBA8, bottomUp);
            // Lines at 0 and 90 degrees look the same after a vertical flip, but 45 and 135 swap.
            // The diagonals therefore show whether the angle is still counter-clockwise for a
            // bottom-up input.
            for (double angle : {0.0, 90.0, 45.0, 135.0}) {
                for (double radius : {3.0, 8.0}) {
                    SCOPED_TRACE(testing::Message() << (bottomUp ? "bottom-up" : "top-down") << " angle " << angle
                                                    << " radius " << radius);
                    SPicture got;
                    ASSERT_EQ(RenderSame(rig, in.Get(), Particles(radius, angle), NV_PIXFMT_GPU_RGBA8, &got),
                              NV_NOERROR);
                    EXPECT_EQ(CountStrayPixels(got, picture, radius, angle, 2.0 / 255), 0);
                    // Transparent pixels keep their own colour.
                    for (int x = 0; x < 27; ++x)
                        EXPECT_EQ(got.at(x, 3).a, 0.0);
                }
            }
        }
        fromRegistry.Reset();
    });
}

TEST(ParticleBlur, RadiusZeroLeavesThePictureAndRendersVary)
{
    VANTREL_REQUIRE_GL();
    OnRenderThread([](CZebContext* c) {
        SParticleRig rig(c);
        const SPicture picture = Distinct(23, 13);
        CNvComPtr<INvVideoFrame> in = UploadedFrame(rig, picture, NV_PIXFMT_GPU_RGBA16F);
        INvVideoFrame* inputs[1] = {in.Get()};
        CNvComPtr<INvEffectSettings> s;
        ASSERT_EQ(rig.effect->CreateEffectSettings(s.ReleaseAndGetAddressOf()), NV_NOERROR);
        s->SetFloatParam(NV_PARTICLE_BLUR_PARAM_RADIUS, 0);
        int32_t index = -1;
        // Radius 0 leaves the picture unchanged, yet the effect must not report the input as a
        // pass-through, so the comparison below checks a real render.
        EXPECT_FALSE(rig.effect->QueryPassThroughInput(inputs, 1, s.Get(), nullptr, 0, &index));
        SPicture got;
        ASSERT_EQ(RenderSame(rig, in.Get(), Particles(0, 30), NV_PIXFMT_GPU_RGBA16F, &got), NV_NOERROR);
        // The input was stored as half floats, so the reference is rounded the same way before
        // comparing.
        EXPECT_EQ(ComparePictures(got, HalfQuantised(picture), 1e-3, "radius 0"), 0);
        // The seed follows the processor clock: burn some of it between renders.
        SPicture first, second;
        ASSERT_EQ(RenderSame(rig, in.Get(), Particles(10, 0), NV_PIXFMT_GPU_RGBA16F, &first), NV_NOERROR);
        const std::clock_t start = std::clock();
        // std::clock counts processor time, which a sleep would hardly advance, so the loop spins
        // for a fiftieth of a second to let the seed change.
        while (std::clock() - start < CLOCKS_PER_SEC / 50) {
        }
        ASSERT_EQ(RenderSame(rig, in.Get(), Particles(10, 0), NV_PIXFMT_GPU_RGBA16F, &second), NV_NOERROR);
        int differing = 0;
        // At angle 0 pixels move only along their row, where red changes from column to column and
        // green does not, so comparing red is enough.
        for (size_t i = 0; i < first.px.size(); ++i)
            differing += first.px[i].r != second.px[i].r;
        EXPECT_GT(differing, 0);
    });
}

TEST(ParticleBlur, UnusableSettingsCleanupAndALostPass)
{
    VANTREL_REQUIRE_GL();
    OnRenderThread([](CZebContext* c) {
        SParticleRig rig(c);
        const SPicture picture = Distinct(19, 11);
        CNvComPtr<INvVideoFrame> in = UploadedFrame(rig, picture, NV_PIXFMT_GPU_RGBA16F);
        const double nan = std::numeric_limits<double>::quiet_NaN();
        const double inf = std::numeric_limits<double>::infinity();
        // Each value is used as both radius and angle. What is drawn for such settings is left
        // open; the render must succeed without NaN or a GL error.
        for (double v : {nan, inf, -inf, -10.0, 1e9}) {
            SPicture got;
            ASSERT_EQ(RenderSame(rig, in.Get(), Particles(v, v), NV_PIXFMT_GPU_RGBA16F, &got), NV_NOERROR) << v;
            EXPECT_FALSE(HasNaN(got)) << v;
            EXPECT_EQ(PendingGLError(), 0u) << v;
        }
        // Radius 0 makes the picture deterministic, so a render after CleanupRenderer must match.
        SPicture before, after;
        ASSERT_EQ(RenderSame(rig, in.Get(), Particles(0, 45), NV_PIXFMT_GPU_RGBA16F, &before), NV_NOERROR);
        // The next render has to work from a cleaned-up renderer, and the zero tolerance demands
        // exactly the same pixels.
        rig.effect->CleanupRenderer();
        ASSERT_EQ(RenderSame(rig, in.Get(), Particles(0, 45), NV_PIXFMT_GPU_RGBA16F, &after), NV_NOERROR);
        EXPECT_EQ(ComparePictures(after, before, 0.0, "after cleanup"), 0);

        // The pass cannot begin encoding: a failure, not success with the output undrawn.
        auto thief = CNvComPtr<INvVideoFrame>::Adopt(new CCommandThiefFrame(in.Get(), c));
        // Capturing starts before the render so that the expected error message is caught and can
        // be checked at the end.
        CapturedStderr err;
        CNvComPtr<INvVideoFrame> out = GpuFrame(rig.manager.Get(), NV_PIXFMT_GPU_RGBA16F, BlurGeo(19, 11));
        CNvComPtr<INvEffectSettings> s;
        ASSERT_EQ(rig.effect->CreateEffectSettings(s.ReleaseAndGetAddressOf()), NV_NOERROR);
        INvVideoFrame* inputs[1] = {thief.Get()};
        EXPECT_EQ(rig.effect->Render(inputs, 1, out.Get(), s.Get(), nullptr, 0), NV_E_FAIL);
        // Shows that the wrapper really interfered; without this check a failure for some other
        // reason could pass as the one under test.
        EXPECT_TRUE(static_cast<CCommandThiefFrame*>(thief.Get())->Stolen());
        // Encoding is ended by hand here, because the failed pass did not do it and the context is
        // used again after this test.
        c->EndCommandEncoding();
        EXPECT_TRUE(err.Take().contains("No command buffer"));
    });
}
