// "emptiness" and "xy derivative" on real GL against double-precision host computations, in RGBA8
// and RGBA16F from upright and upside-down inputs, with their edge cases.

#include "engine/effects/nv_emptiness.h"
#include "engine/effects/nv_video_effect_registry.h"
#include "engine/effects/nv_xy_derivative.h"
#include "tests/engine/effects/neighbourhood_effect_test_support.h"
#include "tests/engine/effects/test_render_thread.h"
#include "tests/support/capture_stderr.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <limits>

using namespace vantrel::test;

namespace {

// Renders two GPU effects on a GL context and compares the pixels read back with the same
// arithmetic done in doubles on the host. The reference functions work on pictures stored top row
// first and pass their results through Stored to model the output format. Each test runs inside
// OnRenderThread with a rig of its own, so no effect or frame carries over between tests. The
// tests that loop over kFormats also loop over both row orders; the expected picture does not
// depend on the row order, so both must give the same result.
constexpr int32_t kFormats[2] = {NV_PIXFMT_GPU_RGBA8, NV_PIXFMT_GPU_RGBA16F};

// Nearest texel at (u, v), v = 1 at the top, clamped to the edge.
SRgba Nearest(const SPicture& p, double u, double v)
{
    const int x = std::clamp(int(std::floor(u * p.width)), 0, p.width - 1);
    // The row is found counting upwards and flipped on return, because v grows upwards while
    // pictures store the top row first. With height 20, v = 0.975 gives yUp 19 and so picture row
    // 0.
    const int yUp = std::clamp(int(std::floor(v * p.height)), 0, p.height - 1);
    return p.at(x, p.height - 1 - yUp);
}

// Separable nine-tap blur: the horizontal pass runs first and the vertical pass reads its stored
// result. Taps are length / 8 pixels apart whatever the picture size, since the division by width
// or height only turns pixels into texture coordinates.
SPicture EmptinessReference(const SPicture& in, double length, bool half)
{
    // Each weight is half the one before. The divisor 2.875 is 1 + 2 * (0.5 + 0.25 + 0.125 +
    // 0.0625), the centre tap once and the others on both sides, so a flat picture keeps its
    // colour.
    const double w[5] = {1 / 2.875, 0.5 / 2.875, 0.25 / 2.875, 0.125 / 2.875, 0.0625 / 2.875};
    auto pass = [&](const SPicture& src, bool horizontal) {
        SPicture out = src;
        // For length 8 and width 100 this is 0.01, exactly one texel; length 24 gives three texels
        // and length 40 five.
        const double su = horizontal ? length / src.width * 0.125 : 0;
        const double sv = horizontal ? 0 : length / src.height * 0.125;
        for (int y = 0; y < src.height; ++y)
            for (int x = 0; x < src.width; ++x) {
                // Texel centres are used, so a step of whole texels lands on another centre, well
                // away from the boundary where nearest sampling could pick either neighbour.
                const double u = (x + 0.5) / src.width, v = 1 - (y + 0.5) / src.height;
                SRgba sum;
                for (int j = -4; j <= 4; ++j) {
                    const SRgba s = Nearest(src, u + j * su, v + j * sv);
                    for (int ch = 0; ch < 4; ++ch)
                        sum[ch] += w[std::abs(j)] * s[ch];
                }
                out.at(x, y) = sum;
            }
        // Storing inside the pass makes the second pass start from rounded values, so the
        // reference rounds twice. Rounding only the final sum would model a different computation.
        return Stored(out, half);
    };
    return pass(pass(in, true), false);
}

// Takes 3x3 Sobel gradients of each colour channel and sums their products over red, green and
// blue. Red holds gx·gx, green gx·gy and blue gy·gy moved to (gyy + 1) / 2; the input's alpha is
// ignored and the output's is 1.
SPicture XYDerivativeReference(const SPicture& in, bool half)
{
    SPicture out = in;
    auto at = [&](int x, int y) {
        // Coordinates outside the picture repeat the edge texel, so a border pixel takes its
        // missing neighbours from its own row or column and a flat picture has no gradient there.
        return in.at(std::clamp(x, 0, in.width - 1), std::clamp(y, 0, in.height - 1));
    };
    for (int y = 0; y < in.height; ++y)
        for (int x = 0; x < in.width; ++x) {
            // y grows downwards in the picture: "top" is y − 1.
            const SRgba tl = at(x - 1, y - 1), t = at(x, y - 1), tr = at(x + 1, y - 1), l = at(x - 1, y),
                        r = at(x + 1, y), bl = at(x - 1, y + 1), b = at(x, y + 1), br = at(x + 1, y + 1);
            double gxx = 0, gxy = 0, gyy = 0;
            for (int ch = 0; ch < 3; ++ch) {
                // A channel rising by 0.02 per pixel to the right gives 0.04 * (1 + 2 + 1) = 0.16
                // here, adding 0.0256 to gxx.
                const double gx = (tr[ch] - tl[ch]) + 2 * (r[ch] - l[ch]) + (br[ch] - bl[ch]);
                // Top minus bottom, so gy is positive when the picture gets brighter upwards.
                // Swapping the order would leave gyy alone but negate gxy.
                const double gy = (tl[ch] - bl[ch]) + 2 * (t[ch] - b[ch]) + (tr[ch] - br[ch]);
                gxx += gx * gx;
                gxy += gx * gy;
                gyy += gy * gy;
            }
            out.at(x, y) = {gxx, gxy, (gyy + 1) * 0.5, 1};
        }
    return Stored(out, half);
}

SettingsFill Length(double length)
{
    // The length is captured by value, so the returned callback stays valid after this function
    // has returned.
    return [=](INvEffectSettings* s) { s->SetFloatParam(NV_EMPTINESS_PARAM_LENGTH, length); };
}

} // namespace

TEST(Emptiness, WeightsHalveAndSumToOne)
{
    VANTREL_REQUIRE_GL();
    OnRenderThread([](CZebContext* c) {
        SGpuEffectRig rig(c);
        rig.Create(NvCreateEmptiness, "emptiness");
        const float* w = rig.As<CNvEmptiness>()->Weights();
        const double want[5] = {0.3478261, 0.173913, 0.0869565, 0.0434783, 0.0217391};
        // The centre weight counts once and the other four twice, as each serves a tap on both
        // sides: 0.3478 + 2 * 0.3261 = 1.
        double sum = w[0];
        for (int k = 0; k < 5; ++k) {
            EXPECT_NEAR(w[k], want[k], 1e-6);
            if (k > 0)
                sum += 2 * w[k];
        }
        EXPECT_NEAR(sum, 1.0, 1e-6);
    });
}

// Length 8 on 100 pixels: taps one pixel apart (nearest sampling) reaching ±4 pixels; longer lengths
// spread them. 8-bit: two roundings, 2/255; half floats 2e-3.
TEST(Emptiness, MatchesTheHostComputationInBothFormatsAndOrientations)
{
    VANTREL_REQUIRE_GL();
    OnRenderThread([](CZebContext* c) {
        SGpuEffectRig rig(c);
        rig.Create(NvCreateEmptiness, "emptiness");
        const SPicture picture = Varied(100, 20, 21);
        for (int32_t format : kFormats)
            for (bool bottomUp : {false, true}) {
                const bool half = format == NV_PIXFMT_GPU_RGBA16F;
                CNvComPtr<INvVideoFrame> in = UploadedFrame(rig, picture, format, bottomUp);
                // The taps reach 4, 12 and 20 pixels either way. On 20 rows the longest vertical
                // pass runs past the edge from every row, which exercises the clamping.
                for (double length : {8.0, 24.0, 40.0}) {
                    SCOPED_TRACE(testing::Message()
                                 << "format " << format << " bottom-up " << bottomUp << " length " << length);
                    SPicture got;
                    ASSERT_EQ(RenderInto(rig, in.Get(), Length(length), format, 100, 20, &got), NV_NOERROR);
                    EXPECT_EQ(ComparePictures(got, EmptinessReference(picture, length, half),
                                              half ? 2e-3 : 2.0 / 255, "emptiness"),
                              0);
                }
            }
        // One bright pixel with length 8: its row carries exactly the tap weights, one per pixel.
        SPicture dot = Solid(100, 20, {0, 0, 0, 0});
        dot.at(50, 10) = {1, 1, 1, 1};
        CNvComPtr<INvVideoFrame> in = UploadedFrame(rig, dot, NV_PIXFMT_GPU_RGBA16F, false);
        SPicture got;
        ASSERT_EQ(RenderInto(rig, in.Get(), Length(8), NV_PIXFMT_GPU_RGBA16F, 100, 20, &got), NV_NOERROR);
        const double w[5] = {0.3478261, 0.173913, 0.0869565, 0.0434783, 0.0217391};
        // The vertical pass scales the dot's own row by the centre weight, hence the factor w[0]:
        // about 0.121 at dx 0 and 0.0605 at dx 1. Offsets 5 and 6 must stay at zero, which shows
        // that the kernel ends at four taps.
        for (int dx = -6; dx <= 6; ++dx)
            EXPECT_NEAR(got.at(50 + dx, 10).a, std::abs(dx) > 4 ? 0 : w[std::abs(dx)] * w[0], 2e-4) << dx;
    });
}

TEST(Emptiness, LengthZeroPassesThroughAndBadLengthsAreClamped)
{
    VANTREL_REQUIRE_GL();
    OnRenderThread([](CZebContext* c) {
        SGpuEffectRig rig(c);
        ASSERT_EQ(
            NvCreateVideoEffect("emptiness", rig.manager.Get(), true, rig.effect.ReleaseAndGetAddressOf()),
            NV_NOERROR);
        const SPicture picture = Varied(16, 8, 22);
        CNvComPtr<INvVideoFrame> in = UploadedFrame(rig, picture, NV_PIXFMT_GPU_RGBA8, false);
        INvVideoFrame* inputs[1] = {in.Get()};
        // The target has the input's own size, so the length is the only thing that differs
        // between the renders below.
        const SNvVideoResolution res = {16, 8, 1, 1, 1, 1, 0};
        for (double length : {0.0, 0.001, 8.0}) {
            CNvComPtr<INvEffectSettings> s;
            ASSERT_EQ(rig.effect->CreateEffectSettings(s.ReleaseAndGetAddressOf()), NV_NOERROR);
            s->SetFloatParam(NV_EMPTINESS_PARAM_LENGTH, length);
            CNvComPtr<INvVideoFrame> out;
            ASSERT_EQ(NvRenderVideoEffect(rig.effect.Get(), inputs, 1, s.Get(), nullptr, 0, &res,
                                          out.ReleaseAndGetAddressOf()),
                      NV_NOERROR);
            // Compares frame pointers, not pixels: a pass-through hands back the input frame
            // itself. Length 0.001 still counts as a pass-through, while 8 must give a new frame.
            EXPECT_EQ(out.Get() == in.Get(), length <= 0.001) << length;
        }
        // NaN reads as 0 (every tap on the centre: the picture unchanged); 1×1 frames render.
        SPicture got;
        ASSERT_EQ(RenderInto(rig, in.Get(), Length(std::numeric_limits<double>::quiet_NaN()),
                             NV_PIXFMT_GPU_RGBA8, 16, 8, &got),
                  NV_NOERROR);
        EXPECT_EQ(ComparePictures(got, picture, 1.0 / 255, "NaN length"), 0);
        const SPicture one = Quantised(Solid(1, 1, {0.2, 0.4, 0.6, 0.8}));
        CNvComPtr<INvVideoFrame> tiny = UploadedFrame(rig, one, NV_PIXFMT_GPU_RGBA8, false);
        // On a single texel the tap step is 40 * 0.125 = 5 whole picture widths. Every tap clamps
        // to that texel, and weights that sum to 1 return its colour.
        ASSERT_EQ(RenderInto(rig, tiny.Get(), Length(40), NV_PIXFMT_GPU_RGBA8, 1, 1, &got), NV_NOERROR);
        EXPECT_EQ(ComparePictures(got, one, 1.0 / 255, "1x1"), 0);
    });
}

TEST(XYDerivative, FlatPictureGivesZeroGradientsAndHalfBlue)
{
    VANTREL_REQUIRE_GL();
    OnRenderThread([](CZebContext* c) {
        SGpuEffectRig rig(c);
        ASSERT_EQ(NvCreateVideoEffect("xy derivative", rig.manager.Get(), true,
                                      rig.effect.ReleaseAndGetAddressOf()),
                  NV_NOERROR);
        const SPicture flat = Quantised(Solid(12, 7, {0.3, 0.5, 0.7, 1}));
        // All differences vanish, so blue is (0 + 1) * 0.5. Eight bits have no exact 0.5 (127/255
        // and 128/255 lie either side), so the comparison needs some tolerance even for a perfect
        // result.
        const SPicture want = Solid(12, 7, {0, 0, 0.5, 1});
        for (int32_t format : kFormats)
            for (bool bottomUp : {false, true}) {
                CNvComPtr<INvVideoFrame> in = UploadedFrame(rig, flat, format, bottomUp);
                SPicture got;
                ASSERT_EQ(RenderInto(rig, in.Get(), nullptr, format, 12, 7, &got), NV_NOERROR);
                EXPECT_EQ(ComparePictures(got, want, 1.0 / 255, "flat"), 0) << format << " " << bottomUp;
            }
    });
}

// Gradients are taken up the picture in either row order: an upside-down input would otherwise
// flip the sign of gx·gy. 8-bit output rounds (and clamps) once: 1/255; half floats 2e-3 relative.
TEST(XYDerivative, MatchesTheHostComputationInBothFormatsAndOrientations)
{
    VANTREL_REQUIRE_GL();
    OnRenderThread([](CZebContext* c) {
        SGpuEffectRig rig(c);
        rig.Create(NvCreateXYDerivative, "xy derivative");
        // Gentle ramps keep the products inside [0, 1] for the 8-bit output.
        SPicture ramp = Solid(17, 11, {});
        for (int y = 0; y < 11; ++y)
            for (int x = 0; x < 17; ++x)
                ramp.at(x, y) = {0.02 * x, 0.03 * y, 0.01 * (x + y) + 0.05 * ((x * 7 + y * 3) % 4), 1};
        // The reference has to start from values that 8 bits can hold. The Sobel weights add up to
        // 8 in magnitude, so rounding errors of half a step per texel could shift a gradient by up
        // to 8/510, about 0.016.
        ramp = Quantised(ramp);
        const SPicture varied = Varied(15, 9, 23);
        for (int32_t format : kFormats)
            for (bool bottomUp : {false, true}) {
                const bool half = format == NV_PIXFMT_GPU_RGBA16F;
                // The cast gives both list elements one type; &ramp alone is a pointer to
                // non-const, and the braced list could not be deduced.
                for (const SPicture* p : {static_cast<const SPicture*>(&ramp), &varied}) {
                    if (!half && p == &varied)
                        continue; // its products leave [0, 1]; the half-float output keeps them
                    SCOPED_TRACE(testing::Message() << "format " << format << " bottom-up " << bottomUp);
                    CNvComPtr<INvVideoFrame> in = UploadedFrame(rig, *p, format, bottomUp);
                    SPicture got;
                    ASSERT_EQ(RenderInto(rig, in.Get(), nullptr, format, p->width, p->height, &got),
                              NV_NOERROR);
                    const SPicture want = XYDerivativeReference(*p, half);
                    if (half) {
                        // The tolerance grows with the expected value because half floats have
                        // relative precision: a product of 4 may be off by 0.01, one near 0 by
                        // 0.002.
                        for (size_t i = 0; i < got.px.size(); ++i)
                            for (int ch = 0; ch < 4; ++ch)
                                ASSERT_NEAR(got.px[i][ch], want.px[i][ch],
                                            2e-3 * (1 + std::abs(want.px[i][ch])))
                                    << i << " " << ch;
                    } else {
                        EXPECT_EQ(ComparePictures(got, want, 1.0 / 255, "derivative"), 0);
                    }
                }
            }
    });
}

// Without a command buffer the pass used to be skipped with success reported over an unwritten
// output; now the render fails with a log line.
TEST(XYDerivative, ALostCommandBufferFailsTheRender)
{
    VANTREL_REQUIRE_GL();
    OnRenderThread([](CZebContext* c) {
        SGpuEffectRig rig(c);
        rig.Create(NvCreateXYDerivative, "xy derivative");
        CNvComPtr<INvVideoFrame> real = UploadedFrame(rig, Varied(8, 6, 24), NV_PIXFMT_GPU_RGBA8, false);
        auto thief = CNvComPtr<CCommandThiefFrame>::Adopt(new CCommandThiefFrame(real.Get(), c));
        CNvComPtr<INvVideoFrame> out = GpuFrame(rig.manager.Get(), NV_PIXFMT_GPU_RGBA8, Geo(8, 6));
        CNvComPtr<INvEffectSettings> s;
        ASSERT_EQ(rig.effect->CreateEffectSettings(s.ReleaseAndGetAddressOf()), NV_NOERROR);
        // The effect gets the wrapper instead of the real frame, so the command buffer is lost
        // during Render itself and not before it.
        INvVideoFrame* inputs[1] = {thief.Get()};
        CapturedStderr err;
        const NvResult r = rig.effect->Render(inputs, 1, out.Get(), s.Get(), nullptr, 0);
        // Checked before the result, so that a failure with some other cause cannot pass for the
        // lost command buffer. If nothing was stolen, the lambda ends here and EndCommandEncoding
        // is not called.
        ASSERT_TRUE(thief->Stolen());
        c->EndCommandEncoding();
        EXPECT_EQ(r, NV_E_FAIL);
        EXPECT_TRUE(err.Take().contains("XY derivative cannot be drawn"));
    });
}
