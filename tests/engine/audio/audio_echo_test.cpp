// The echo member through the render entry, against the comb recurrence y[t] = x[t] + g·y[t − D]
// computed here in double precision.

#include "engine/audio/nv_audio_echo.h"
#include "engine/foundation/nv_result.h"
#include "tests/engine/audio/audio_test_support.h"
#include "tests/support/capture_stderr.h"

#include <gtest/gtest.h>

using namespace vantrel::test;

namespace {

std::vector<double> CombReference(const std::vector<double>& x, size_t delay, double feedback)
{
    std::vector<double> y(x.size());
    for (size_t t = 0; t < x.size(); ++t)
        y[t] = x[t] + (t >= delay ? feedback * y[t - delay] : 0.0);
    return y;
}

struct SEcho
{
    CNvComPtr<INvAudioEffect> effect = MakeEffect("audio_echo");
    CNvComPtr<INvEffectSettings> settings = MakeSettings(effect.Get());
    CNvComPtr<INvEffectContext> context = MakeContext(effect.Get());

    SEcho(double delay, double feedback)
    {
        settings->SetFloatParam(NV_AUDIO_ECHO_DELAY, delay);
        settings->SetFloatParam(NV_AUDIO_ECHO_FEEDBACK, feedback);
    }

    // Renders the channels in blocks of `block` frames and gathers the output channels.
    std::vector<std::vector<double>> Run(int32_t format, const std::vector<std::vector<double>>& x,
                                         size_t block, int32_t rate = 48000)
    {
        return RenderInBlocks(effect.Get(), settings.Get(), context.Get(), format, x, block, rate,
                              [](INvAudioSamples* in, INvAudioSamples* out, size_t n) {
                                  EXPECT_NE(out, in);
                                  EXPECT_EQ(out->GetActualSampleCount(), int32_t(n));
                              });
    }
};

std::vector<double> Noise(size_t n, unsigned seed)
{
    return UniformNoise(n, seed, 0.5);
}

} // namespace

TEST(AudioEcho, ImpulseRepeatsEveryDelayAtPowersOfTheFeedback)
{
    SEcho echo(0.5, 0.5);
    std::vector<double> x(24000 * 5 + 10, 0.0);
    x[3] = 1.0;
    // 1024-frame blocks, so the repeats fall inside blocks and the delay line wraps mid-block.
    const std::vector<std::vector<double>> y = echo.Run(NV_SAMPLEFMT_FLT, {x}, 1024);
    ASSERT_EQ(y.size(), 1u);
    for (size_t t = 0; t < x.size(); ++t) {
        const bool repeat = t >= 3 && (t - 3) % 24000 == 0;
        const double expected = repeat ? std::pow(0.5, double((t - 3) / 24000)) : 0.0;
        ASSERT_EQ(y[0][t], expected) << "sample " << t;
    }
}

TEST(AudioEcho, MatchesTheCombRecurrenceForEveryLayout)
{
    // 10 ms delay (480 frames) against 1024- and 333-frame blocks; feedback above 1 grows unbounded.
    for (double feedback : {0.7, 1.2}) {
        for (size_t block : {size_t(1024), size_t(333)}) {
            SCOPED_TRACE(testing::Message() << "feedback " << feedback << " block " << block);
            const std::vector<std::vector<double>> x = {Noise(5000, 1), Noise(5000, 2)};
            const std::vector<double> left = CombReference(x[0], 480, feedback);
            const std::vector<double> right = CombReference(x[1], 480, feedback);
            const std::vector<double> mono = CombReference(x[0], 480, feedback);
            SEcho interleaved(0.01, feedback), planar(0.01, feedback), single(0.01, feedback);
            const auto a = interleaved.Run(NV_SAMPLEFMT_FLT, x, block);
            const auto b = planar.Run(NV_SAMPLEFMT_FLTP, x, block);
            const auto m = single.Run(NV_SAMPLEFMT_FLT, {x[0]}, block);
            ASSERT_EQ(a.size(), 2u);
            ASSERT_EQ(b.size(), 2u);
            ASSERT_EQ(m.size(), 1u);
            EXPECT_EQ(a, b); // the same samples whatever the layout
            for (size_t t = 0; t < x[0].size(); ++t) {
                const double tolerance = 1e-5 * std::max(1.0, std::abs(left[t]) + std::abs(right[t]));
                ASSERT_NEAR(a[0][t], left[t], tolerance) << t;
                ASSERT_NEAR(a[1][t], right[t], tolerance) << t;
                ASSERT_NEAR(m[0][t], mono[t], tolerance) << t;
            }
        }
    }
}

TEST(AudioEcho, FeedbackZeroGivesANewBlockEqualToTheInput)
{
    SEcho echo(0.01, 0.0);
    const std::vector<std::vector<double>> x = {Noise(3000, 3), Noise(3000, 4)};
    EXPECT_EQ(echo.Run(NV_SAMPLEFMT_FLT, x, 1024), x); // Run also checks that each output is a new object
}

TEST(AudioEcho, DelayChangeRestartsFromSilenceAndFeedbackChangeDoesNot)
{
    SEcho echo(0.01, 0.5);
    std::vector<double> impulse(1000, 0.0);
    impulse[0] = 1.0;
    const std::vector<double> silence(1000, 0.0);
    ASSERT_EQ(echo.Run(NV_SAMPLEFMT_FLT, {impulse}, 1000)[0][480], 0.5);

    // A feedback change keeps the line: the repeat at 960 comes out at 0.5·0.25.
    echo.settings->SetFloatParam(NV_AUDIO_ECHO_FEEDBACK, 0.25);
    std::vector<double> y = echo.Run(NV_SAMPLEFMT_FLT, {silence}, 1000)[0];
    // The first block held the repeats at 480 (0.5) and 960 (0.25); the second block holds 1440 and
    // 1920, each a quarter of the one before with the new feedback.
    for (size_t t = 0; t < y.size(); ++t) {
        const double expected = t == 440 ? 0.0625 : t == 920 ? 0.015625 : 0.0;
        EXPECT_EQ(y[t], expected) << t;
    }

    // A delay change starts a silent line and says so once.
    CapturedStderr captured;
    echo.settings->SetFloatParam(NV_AUDIO_ECHO_DELAY, 0.02);
    y = echo.Run(NV_SAMPLEFMT_FLT, {silence}, 1000)[0];
    EXPECT_EQ(y, silence);
    EXPECT_EQ(captured.Take().count("Incompatible echo context! Reinitialize"), 1);
    y = echo.Run(NV_SAMPLEFMT_FLT, {impulse}, 1000)[0];
    EXPECT_EQ(y[960], 0.25);
    EXPECT_EQ(y[480], 0.0);
    EXPECT_FALSE(captured.Take().contains("Incompatible echo context"));

    // A reset forgets the line as well.
    echo.context->Reset();
    EXPECT_EQ(echo.Run(NV_SAMPLEFMT_FLT, {silence}, 1000)[0], silence);
}

TEST(AudioEcho, DelayBelowOneFrameFails)
{
    SEcho echo(0.001, 0.5);
    // 0.001 s at 500 Hz is half a frame.
    CNvComPtr<INvAudioSamples> in = MakeBlock(NV_SAMPLEFMT_FLT, 1, 64, Sine, 500);
    CNvComPtr<INvAudioSamples> out;
    EXPECT_EQ(RenderOne(echo.effect.Get(), in.Get(), echo.settings.Get(), echo.context.Get(), &out),
              NV_E_FAIL);
    EXPECT_FALSE(out);
    // The same context still works at a rate where the delay is a frame.
    in = MakeBlock(NV_SAMPLEFMT_FLT, 1, 64, Sine, 1000);
    EXPECT_EQ(RenderOne(echo.effect.Get(), in.Get(), echo.settings.Get(), echo.context.Get(), &out),
              NV_NOERROR);
    EXPECT_TRUE(out);
}
