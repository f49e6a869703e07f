// "noise wave" on real GL against a host computation of the row shifts: the flat cases that leave
// the picture as it is, waves and jitter at several times in either storage order of the input,
// half-float output, a wave length of 0, and the draws that cannot happen.

#include "engine/effects/nv_noise_wave.h"
#include "engine/effects/nv_video_effect_registry.h"
#include "tests/engine/effects/stylise_effects_test_support.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace vantrel::test;

namespace {

struct SWave
{
    double length, amplify, magnitude, frequency;
    int64_t microseconds;
};

SettingsFill NoiseWave(const SWave& w)
{
    return [=](INvEffectSettings* s) {
        s->SetFloatParam(NV_NOISE_WAVE_PARAM_WAVE_LENGTH, w.length);
        s->SetFloatParam(NV_NOISE_WAVE_PARAM_WAVE_AMPLIFY, w.amplify);
        s->SetFloatParam(NV_NOISE_WAVE_PARAM_NOISE_MAGNITUDE, w.magnitude);
        s->SetFloatParam(NV_NOISE_WAVE_PARAM_WAVE_FREQUENCY, w.frequency);
        s->SetTimes(w.microseconds, 0, 10000000);
    };
}

float Clock(int64_t microseconds)
{
    return float(double(microseconds) / 1200000.0 + 0.1);
}

// The wave's shift of a row counted from the top of the picture.
double WaveShift(const SWave& w, double row)
{
    const double length = std::max(w.length, 1e-4);
    return std::sin(row / length + double(Clock(w.microseconds)) * w.frequency) * w.amplify;
}

// Without jitter: every row moved by its wave shift; bilinear sampling, alpha with the colour.
SPicture NoiseWaveReference(const SPicture& in, const SWave& w)
{
    SPicture out = in;
    for (int y = 0; y < in.height; ++y) {
        const double row = (y + 0.5) / in.height;
        for (int x = 0; x < in.width; ++x)
            out.at(x, y) = Sample(in, (x + 0.5) / in.width + WaveShift(w, row), row, true);
    }
    return out;
}

// A picture whose red is its own texture coordinate x: a sample tells how far it was moved.
SPicture Ruler(int w, int h)
{
    SPicture p = Solid(w, h, {});
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            p.at(x, y) = {(x + 0.5) / w, 0.5, 0.25, 1};
    return p;
}

} // namespace

TEST(NoiseWave, IsRegisteredAndNeverAnIdentity)
{
    VANTREL_REQUIRE_GL();
    OnRenderThread([](CZebContext* c) {
        SDetailRig rig(c, NvCreateNoiseWaveEffect, "noise wave");
        CNvComPtr<INvVideoEffect> fromRegistry;
        EXPECT_EQ(
            NvCreateVideoEffect("noise wave", rig.manager.Get(), true, fromRegistry.ReleaseAndGetAddressOf()),
            NV_NOERROR);
        CNvComPtr<INvVideoEffect> bare;
        EXPECT_EQ(NvCreateNoiseWaveEffect("noise wave", nullptr, 1, bare.ReleaseAndGetAddressOf()),
                  NV_E_NULL_POINTER);
        CNvComPtr<INvVideoFrame> in = rig.Frame(Smooth(8, 6));
        int32_t index = -1;
        EXPECT_FALSE(rig.PassThrough(NoiseWave({0.05, 0, 0, 1, 0}), in.Get(), &index));
    });
}

TEST(NoiseWave, ShiftsTheRowsAsTheHostInEitherStorageOrder)
{
    VANTREL_REQUIRE_GL();
    OnRenderThread([](CZebContext* c) {
        SDetailRig rig(c, NvCreateNoiseWaveEffect, "noise wave");
        const SPicture picture = Smooth(48, 32);
        const SWave rows[] = {
            {0.05, 0.0, 0.0, 1, 0},       // flat: the picture as it is
            {0.5, 0.0, 0.0, 50, 7000000}, // still flat at any time
            {0.05, 0.1, 0.0, 1, 0},       // the wave alone
            {0.2, 0.05, 0.0, 3, 2500000}, // a longer wave later on
            {0.0, 0.02, 0.0, 1, 0},       // no wave length: floored, never divided by zero
        };
        for (bool bottomUp : {false, true}) {
            CNvComPtr<INvVideoFrame> in = rig.Frame(picture, NV_PIXFMT_GPU_RGBA8, bottomUp);
            for (const SWave& row : rows) {
                SPicture got;
                ASSERT_EQ(rig.Render(in.Get(), NoiseWave(row), NV_PIXFMT_GPU_RGBA8, &got), NV_NOERROR);
                EXPECT_TRUE(AllFinite(got));
                EXPECT_EQ(CompareMostly(got, NoiseWaveReference(picture, row), 2.0 / 255, 0.06, 0.03, "wave"),
                          0)
                    << row.length << " " << row.amplify << " " << row.microseconds << " bottom-up "
                    << bottomUp;
                if (row.amplify == 0) {
                    EXPECT_EQ(Compare(got, picture, 0.5 / 255, "flat"), 0);
                }
            }
        }
    });
}

// The jitter is a hash the host cannot reproduce bit for bit: on a ruler picture each row shows
// how far it moved; beyond the wave's shift the move lies in 0 … magnitude, differs from row to
// row and from frame to frame, and is the same for either storage order.
TEST(NoiseWave, JittersEveryRowWithinTheMagnitude)
{
    VANTREL_REQUIRE_GL();
    OnRenderThread([](CZebContext* c) {
        SDetailRig rig(c, NvCreateNoiseWaveEffect, "noise wave");
        // As many rows as a 720p picture: the jitter's hash must see the same row in either order
        // on every one of them.
        const int w = 256, h = 720;
        const SPicture ruler = Ruler(w, h);
        const SWave rows[] = {{0.05, 0.0, 0.05, 1, 1200000}, {0.1, 0.02, 0.04, 10, 4800000}};
        for (const SWave& row : rows) {
            std::vector<double> jitters[2];
            for (bool bottomUp : {false, true}) {
                CNvComPtr<INvVideoFrame> in = rig.Frame(ruler, NV_PIXFMT_GPU_RGBA8, bottomUp);
                SPicture got;
                ASSERT_EQ(rig.Render(in.Get(), NoiseWave(row), NV_PIXFMT_GPU_RGBA8, &got), NV_NOERROR);
                for (int y = 0; y < h; ++y) {
                    const double moved = got.at(w / 2, y).r - ruler.at(w / 2, y).r;
                    const double jitter = moved - WaveShift(row, (y + 0.5) / h);
                    EXPECT_GE(jitter, -2.0 / 255) << y;
                    EXPECT_LE(jitter, row.magnitude + 2.0 / 255) << y;
                    // The whole row moves together.
                    EXPECT_NEAR(got.at(w / 4, y).r - ruler.at(w / 4, y).r, moved, 1.5 / 255) << y;
                    jitters[bottomUp].push_back(jitter);
                }
            }
            double lo = 1, hi = -1;
            for (int y = 0; y < h; ++y) {
                EXPECT_NEAR(jitters[0][size_t(y)], jitters[1][size_t(y)], 1.5 / 255)
                    << "either storage order " << y;
                lo = std::min(lo, jitters[0][size_t(y)]);
                hi = std::max(hi, jitters[0][size_t(y)]);
            }
            EXPECT_GT(hi - lo, row.magnitude / 3) << "rows jitter apart";
        }
        // Another frame, another jitter.
        CNvComPtr<INvVideoFrame> in = rig.Frame(ruler);
        SPicture early, late;
        ASSERT_EQ(rig.Render(in.Get(), NoiseWave({0.05, 0, 0.05, 1, 0}), NV_PIXFMT_GPU_RGBA8, &early),
                  NV_NOERROR);
        ASSERT_EQ(rig.Render(in.Get(), NoiseWave({0.05, 0, 0.05, 1, 40000}), NV_PIXFMT_GPU_RGBA8, &late),
                  NV_NOERROR);
        int moved = 0;
        for (int y = 0; y < h; ++y)
            moved += std::abs(early.at(w / 2, y).r - late.at(w / 2, y).r) > 2.0 / 255;
        EXPECT_GT(moved, h / 4);
    });
}

TEST(NoiseWave, HalfFloatOutputMatchesTheHost)
{
    VANTREL_REQUIRE_GL();
    OnRenderThread([](CZebContext* c) {
        SDetailRig rig(c, NvCreateNoiseWaveEffect, "noise wave");
        const SPicture picture = Smooth(40, 40);
        const SWave wave{0.1, 0.04, 0.0, 2, 3000000};
        for (bool bottomUp : {false, true}) {
            CNvComPtr<INvVideoFrame> in = HalfPictureFrame(rig, picture, bottomUp);
            SPicture got;
            ASSERT_EQ(rig.Render(in.Get(), NoiseWave(wave), NV_PIXFMT_GPU_RGBA16F, &got), NV_NOERROR);
            EXPECT_EQ(CompareMostly(got, NoiseWaveReference(picture, wave), 4e-3, 0.05, 0.03, "half"), 0)
                << bottomUp;
        }
    });
}

TEST(NoiseWave, SkippedDrawsCopyTheInputAndFailAndTheProgramsLiveUntilTheCleanUp)
{
    VANTREL_REQUIRE_GL();
    OnRenderThread([](CZebContext* c) {
        SDetailRig rig(c, NvCreateNoiseWaveEffect, "noise wave");
        const SWave wave{0.05, 0.05, 0.01, 1, 1000000};
        ExpectSkippedDrawsCopyTheInputAndFail(c, rig, NvCreateNoiseWaveEffect, "noise wave", NoiseWave(wave),
                                              ":/shaders/NoiseWave.frag.kvc");
        ExpectHalfFloatProgramBuiltOnceOnFirstUse(rig, NoiseWave(wave), ":/shaders/NoiseWave.frag.kvc");
        ExpectNoContextFails(c, rig, NoiseWave(wave));
    });
}
