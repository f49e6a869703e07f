// The wah-wah member through the render entry, against the swept biquad computed here in double
// precision: a low-pass redesigned every 30 samples from the oscillator's position.

#include "engine/audio/nv_audio_wahwah.h"
#include "engine/foundation/nv_result.h"
#include "tests/engine/audio/audio_test_support.h"
#include "tests/support/capture_stderr.h"

#include <gtest/gtest.h>

using namespace vantrel::test;

namespace {

const double kPi = std::acos(-1.0);

struct SParams
{
    // Reference takes frequency in hertz, phase in degrees, depth and offset in percent. Resonance
    // is a divisor there, so it must not be zero.
    double frequency = 1.5, phase = 0, depth = 70, resonance = 2.5, offset = 30;
};

// One channel of the sweep. `resonanceAt(t)` gives the resonance in force for sample t (the block's).
std::vector<double> Reference(const SParams& p, double rate, double extraPhase, const std::vector<double>& x,
                              const std::function<double(size_t)>& resonanceAt)
{
    // The step is the oscillator's advance in radians per sample: 1.5 Hz at 48000 gives about
    // 0.000196.
    const double step = p.frequency * 2 * kPi / rate, phase = p.phase * kPi / 180 + extraPhase;
    const double depth = p.depth / 100, offset = p.offset / 100;
    double b0 = 0, b1 = 0, b2 = 0, a0 = 0, a1 = 0, a2 = 0, x1 = 0, x2 = 0, y1 = 0, y2 = 0;
    std::vector<double> y(x.size());
    for (size_t t = 0; t < x.size(); ++t) {
        // `t` counts from the start of the stream, not of a block, so the designs stay on
        // multiples of 30 however the effect's input is cut.
        if (t % 30 == 0) {
            // The oscillator counter is one-based: the design at sample 0 uses 1, the one at
            // sample 30 uses 31.
            const double n = double(t + 1);
            // The cosine is mapped to 0 .. 1 and then into the range from offset to offset + depth
            // * (1 - offset). The defaults sweep from 0.3 to 0.3 + 0.7 * 0.7 = 0.79.
            const double f = (1 + std::cos(n * step + phase)) / 2 * depth * (1 - offset) + offset;
            // The exponential spreads the sweep evenly over octaves, and f = 1 lands on half the
            // sample rate. At 48000 the default range of 0.3 to 0.79 is about 360 Hz to 6.8 kHz.
            const double w = kPi * std::exp((f - 1) * 6);
            const double alpha = std::sin(w) / (2 * resonanceAt(t));
            b0 = b2 = (1 - std::cos(w)) / 2;
            b1 = 1 - std::cos(w);
            a0 = 1 + alpha;
            a1 = -2 * std::cos(w);
            a2 = 1 - alpha;
        }
        // The history holds plain samples and is kept across redesigns, so a new set of
        // coefficients continues the same signal. Dividing by a0 here saves normalising the other
        // five.
        y[t] = (b0 * x[t] + b1 * x1 + b2 * x2 - a1 * y1 - a2 * y2) / a0;
        // The older value moves first; in the other order both slots would hold the newest sample.
        x2 = x1;
        x1 = x[t];
        y2 = y1;
        y1 = y[t];
    }
    return y;
}

std::vector<double> Reference(const SParams& p, double rate, double extraPhase, const std::vector<double>& x)
{
    return Reference(p, rate, extraPhase, x, [&](size_t) { return p.resonance; });
}

// One effect with its settings and its stream. Successive runs on one object continue that stream,
// while a new object starts with empty history.
struct SWahwah
{
    // The effect has to stay declared first, because members are initialised in declaration order
    // and the next two are made from it.
    CNvComPtr<INvAudioEffect> effect = MakeEffect("audio_wahwah");
    CNvComPtr<INvEffectSettings> settings = MakeSettings(effect.Get());
    CNvComPtr<INvEffectContext> context = MakeContext(effect.Get());

    explicit SWahwah(const SParams& p) { Set(p); }
    void Set(const SParams& p)
    {
        settings->SetFloatParam(NV_AUDIO_WAHWAH_FREQUENCY, p.frequency);
        settings->SetFloatParam(NV_AUDIO_WAHWAH_PHASE, p.phase);
        settings->SetFloatParam(NV_AUDIO_WAHWAH_DEPTH, p.depth);
        settings->SetFloatParam(NV_AUDIO_WAHWAH_RESONANCE, p.resonance);
        settings->SetFloatParam(NV_AUDIO_WAHWAH_OFFSET, p.offset);
    }

    std::vector<std::vector<double>> Run(int32_t format, const std::vector<std::vector<double>>& x,
                                         size_t block, int32_t rate = 48000)
    {
        return RenderInBlocks(effect.Get(), settings.Get(), context.Get(), format, x, block, rate,
                              [format](INvAudioSamples*, INvAudioSamples* out, size_t) {
                                  // Checked for each block, so a silent conversion to another
                                  // format fails even when the values agree.
                                  EXPECT_EQ(out->GetSampleFormat(), format);
                              });
    }
};

std::vector<double> Noise(size_t n, unsigned seed)
{
    return UniformNoise(n, seed, 0.9);
}

void ExpectNear(const std::vector<double>& got, const std::vector<double>& expected, double tolerance)
{
    // The size check guards the indexing below. A failed ASSERT leaves only this helper, so the
    // calling test goes on.
    ASSERT_EQ(got.size(), expected.size());
    for (size_t t = 0; t < got.size(); ++t)
        ASSERT_NEAR(got[t], expected[t], tolerance) << "sample " << t;
}

} // namespace

TEST(AudioWahwah, MatchesTheSweptBiquadInEveryLayout)
{
    // The third case pins f to 1: w is pi, numerator and denominator coincide, and the filter
    // passes its input through almost unchanged.
    const SParams cases[] = {SParams{}, SParams{4, 90, 100, 10, 0}, SParams{0.1, 359, 0, 0.1, 100},
                             SParams{2.2, 45, 55, 0.7, 12}};
    for (const SParams& p : cases) {
        // Neither size is a multiple of 30, so designs fall inside blocks: with 77, the first one
        // in the second block is at its frame 13, stream sample 90.
        for (size_t block : {size_t(1024), size_t(77)}) {
            SCOPED_TRACE(testing::Message() << "frequency " << p.frequency << " resonance " << p.resonance
                                            << " block " << block);
            const std::vector<std::vector<double>> x = {Noise(9000, 1), Noise(9000, 2)};
            const std::vector<double> left = Reference(p, 44100, 0, x[0]);
            const std::vector<double> right = Reference(p, 44100, kPi, x[1]);
            const auto interleaved = SWahwah(p).Run(NV_SAMPLEFMT_FLT, x, block, 44100);
            const auto planar = SWahwah(p).Run(NV_SAMPLEFMT_FLTP, x, block, 44100);
            const auto mono = SWahwah(p).Run(NV_SAMPLEFMT_FLT, {x[0]}, block, 44100);
            ASSERT_EQ(interleaved.size(), 2u);
            // Exact equality, because the layout may change where samples are stored but not the
            // arithmetic on them.
            EXPECT_EQ(interleaved, planar);
            ExpectNear(interleaved[0], left, 1e-6);
            ExpectNear(interleaved[1], right, 1e-6);
            ExpectNear(mono[0], left, 1e-6);
        }
    }
}

TEST(AudioWahwah, FirstSampleIsFilteredByAFreshDesign)
{
    SParams p;
    SWahwah wah(p);
    // An impulse: the first output is b0/a0 of the design at counter 1 (not zero, not NaN).
    const auto y = wah.Run(NV_SAMPLEFMT_FLT, {{1.0}}, 1);
    const double expected = Reference(p, 48000, 0, {1.0})[0];
    ASSERT_EQ(y.size(), 1u);
    // Keeps the next check meaningful: the expected value is about 0.16, so an output of zero
    // cannot pass.
    EXPECT_GT(expected, 1e-4);
    EXPECT_NEAR(y[0][0], expected, 1e-7);
}

TEST(AudioWahwah, SecondChannelSweepsHalfACycleBehind)
{
    SParams p;
    p.phase = 30;
    const std::vector<double> x = Noise(6000, 5);
    // Both channels get the same input, so a difference between them can come only from the
    // oscillator's phase.
    const auto stereo = SWahwah(p).Run(NV_SAMPLEFMT_FLT, {x, x}, 1024);
    SParams shifted = p;
    // 30 + 180 degrees: a mono run from there must reproduce the second channel.
    shifted.phase = 210;
    const auto mono = SWahwah(shifted).Run(NV_SAMPLEFMT_FLT, {x}, 1024);
    ASSERT_EQ(stereo.size(), 2u);
    ExpectNear(stereo[1], mono[0], 1e-6);
    // and the two channels do differ
    double difference = 0;
    for (size_t t = 0; t < x.size(); ++t)
        difference = std::max(difference, std::abs(stereo[0][t] - stereo[1][t]));
    EXPECT_GT(difference, 0.01);
}

TEST(AudioWahwah, ResonanceFollowsAtTheNextDesignOtherParametersWaitForAReset)
{
    const std::vector<double> x = Noise(2000, 7);
    const std::vector<double> first(x.begin(), x.begin() + 1000), second(x.begin() + 1000, x.end());
    SParams p;
    SWahwah wah(p);
    std::vector<double> y = wah.Run(NV_SAMPLEFMT_FLT, {first}, 1000)[0];
    // 1000 is not a multiple of 30: the new resonance first applies at the design of sample 1020.
    SParams changed{4, 180, 10, 8, 90};
    wah.Set(changed);
    const std::vector<double> tail = wah.Run(NV_SAMPLEFMT_FLT, {second}, 1000)[0];
    y.insert(y.end(), tail.begin(), tail.end());
    // The reference keeps the other old parameters and asks for the resonance only at designs, so
    // sample 990 still gets 2.5 and sample 1020 gets 8.
    ExpectNear(y, Reference(p, 48000, 0, x, [](size_t t) { return t < 1000 ? 2.5 : 8.0; }), 1e-6);
    // Not the old resonance throughout: the change is audible.
    const std::vector<double> unchanged = Reference(p, 48000, 0, x);
    EXPECT_GT(std::abs(y[1999] - unchanged[1999]) + std::abs(y[1500] - unchanged[1500]), 1e-4);

    // After a reset every new value applies from the first sample.
    wah.context->Reset();
    // The reference starts with empty history and counter 1, so a match shows that the reset
    // clears both as well as taking the new values.
    ExpectNear(wah.Run(NV_SAMPLEFMT_FLT, {x}, 1024)[0], Reference(changed, 48000, 0, x), 1e-6);
}

TEST(AudioWahwah, RateChangeStartsAgainWithOneLogLine)
{
    SParams p;
    SWahwah wah(p);
    const std::vector<double> x = Noise(1000, 9);
    wah.Run(NV_SAMPLEFMT_FLT, {x}, 1000, 44100);
    // Capturing starts after the 44100 run, so the count covers only the block that changes the
    // rate.
    CapturedStderr captured;
    const auto y = wah.Run(NV_SAMPLEFMT_FLT, {x}, 1000, 48000);
    EXPECT_EQ(captured.Take().count("Incompatible change pitch context! Reinitialize"), 1);
    // Matching a fresh reference shows that filter history and sweep position from the first run
    // are gone.
    ExpectNear(y[0], Reference(p, 48000, 0, x), 1e-6);
}

TEST(AudioWahwah, LoudInputAtHighResonancePassesBeyondFullScale)
{
    SParams p{1.5, 0, 100, 10, 30};
    std::vector<double> square(4800);
    // Half periods of 60 samples make a 400 Hz square wave at 48000, which the sweep crosses.
    for (size_t t = 0; t < square.size(); ++t)
        square[t] = (t / 60) % 2 ? -1.0 : 1.0;
    const std::vector<double> y = SWahwah(p).Run(NV_SAMPLEFMT_FLT, {square}, 1024)[0];
    ExpectNear(y, Reference(p, 48000, 0, square), 1e-5);
    // Float output is not limited to full scale, so the resonant peaks must come through above 1.
    EXPECT_GT(*std::max_element(y.begin(), y.end()), 1.0);
}
