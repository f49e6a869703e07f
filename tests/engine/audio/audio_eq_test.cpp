// The thirty-band equaliser through the render entry: its coefficients against a design written
// here, its measured response (least-squares fit of steady sines) against the analytic response of
// the bank, and the per-stream history that lets one instance serve several clips.

#include "engine/audio/nv_audio_eq.h"
#include "engine/foundation/nv_result.h"
#include "tests/engine/audio/audio_test_support.h"

#include <gtest/gtest.h>

#include <complex>
#include <random>
#include <thread>

using namespace vantrel::test;

namespace {

const double kPi = std::acos(-1.0);
// The index into this table is the band number throughout: band 5 is 100 Hz, band 15 is 1 kHz and
// band 29 is 25 kHz. A band's parameter id is 100·(b + 1), so the 1 kHz gain is set through id
// 1600.
const double kCentres[30] = {31,   40,   50,   63,   80,   100,   125,   160,   200,   250,
                             315,  400,  500,  630,  800,  1000,  1250,  1600,  2000,  2500,
                             3200, 4000, 5000, 6300, 8000, 10000, 12500, 16000, 20000, 25000};

struct SCoefficients
{
    double beta = 0, alpha = 0, gamma = 0;
};

// Third-octave band-pass design at 48 kHz with edge gain 1/√2, narrowed to float as the bank keeps it.
SCoefficients Design(double f0)
{
    // t0 is the centre and t1 the lower edge, a sixth of an octave below it, both in radians per
    // sample: for 1 kHz the edge is about 891 Hz.
    const double fs = 48000, t0 = 2 * kPi * f0 / fs, t1 = 2 * kPi * (f0 / std::pow(2.0, 1.0 / 6)) / fs;
    const double g1 = 0.5, c0 = std::cos(t0), c1 = std::cos(t1), s1 = std::sin(t1) * std::sin(t1);
    const double q2 = g1 * c0 * c0 - 2 * g1 * c0 * c1 + g1 - s1;
    const double q1 = 2 * g1 * c1 * c1 + g1 * c0 * c0 - 2 * g1 * c0 * c1 - g1 + s1;
    const double q0 = 0.25 * g1 * c0 * c0 - 0.5 * g1 * c0 * c1 + 0.25 * g1 - 0.25 * s1;
    const double delta = -(q0 - q1 * q1 / (4 * q2)) / q2;
    // delta is the squared half-distance between the roots of q2·x² + q1·x + q0. A negative value
    // means there is no real root; all-zero coefficients then make the band add nothing, where the
    // square root below would give NaN.
    if (delta < 0)
        return {};
    const double h = -q1 / (2 * q2);
    // q0 is a quarter of q2, so the roots multiply to 1/4 and the smaller one lies below a half;
    // that keeps beta = 2x below one and the recursion stable. For 1 kHz x is 0.485075, giving
    // beta 0.97015, alpha 0.014925 and gamma 2 · 0.985075 · cos(2π/48) = 1.95329.
    const double x = std::min(h + std::sqrt(delta), h - std::sqrt(delta));
    return {double(float(2 * x)), double(float(0.5 - x)), double(float(2 * (0.5 + x) * c0))};
}

struct SSetting
{
    // In decibels. Zero is a flat bank rather than silence, since 0 dB becomes a factor of 0.95.
    double gains[30] = {};
    double preamp = 0;
};

// |H| of the bank at frequency f of a signal sampled at `rate` (the design assumes 48 kHz).
double AnalyticMagnitude(const SSetting& s, double f, double rate)
{
    // z1 is a delay of one sample and z2 of two. Only the ratio f / rate enters, so fixed
    // coefficients respond at proportionally shifted frequencies when the rate changes.
    const std::complex<double> z1 = std::polar(1.0, -2 * kPi * f / rate), z2 = z1 * z1;
    // The dry path contributes a quarter of the input whatever the band gains are.
    std::complex<double> sum = 0.25;
    for (int b = 0; b < 30; ++b) {
        const SCoefficients c = Design(kCentres[b]);
        // 0 dB gives 0.95, 12 dB about 3.78 and -12 dB about 0.239, rounded to float so that the
        // reference carries the same precision as the coefficients.
        const double gain = double(float(0.95 * std::pow(10.0, s.gains[b] / 20)));
        // The numerator vanishes at 0 Hz and at half the rate. At the centre gamma = (1 +
        // beta)·cos θ cancels the real part of the denominator and leaves 2·alpha / (1 - beta) =
        // 1, so a band adds its own gain there and less on either side.
        sum += gain * c.alpha * (1.0 - z2) / (1.0 - c.gamma * z1 + c.beta * z2);
    }
    return double(float(0.95 * std::pow(10.0, s.preamp / 20))) * std::abs(sum);
}

struct SEq
{
    // Must stay declared before the settings, which are built from it: members are initialised in
    // declaration order.
    CNvComPtr<INvAudioEffect> effect = MakeEffect("audio_equalizer");
    CNvComPtr<INvEffectSettings> settings = MakeSettings(effect.Get());

    explicit SEq(const SSetting& s)
    {
        for (int b = 0; b < 30; ++b)
            settings->SetFloatParam(100 * (b + 1), s.gains[b]);
        settings->SetFloatParam(NV_AUDIO_EQ_PREAMP, s.preamp);
    }

    CNvComPtr<INvAudioSamples> Render(INvAudioSamples* in, INvEffectContext* context)
    {
        CNvComPtr<INvAudioSamples> out;
        // EXPECT and not ASSERT, because ASSERT cannot be used in a function that returns a value.
        // Callers therefore check the returned block for null themselves.
        EXPECT_EQ(RenderOne(effect.Get(), in, settings.Get(), context, &out), NV_NOERROR);
        return out;
    }

    // Renders a stream in 1024-frame blocks through its own context.
    std::vector<std::vector<double>> Stream(const std::vector<std::vector<double>>& x,
                                            INvEffectContext* context, int32_t rate = 48000)
    {
        std::vector<std::vector<double>> y(x.size());
        // The first channel's length governs the loop, so the other channels must be as long. The
        // last block takes the remainder: 28192 samples make 27 full blocks and one of 544, with
        // the context carrying the history from one to the next.
        for (size_t start = 0; start < x[0].size(); start += 1024) {
            const size_t n = std::min<size_t>(1024, x[0].size() - start);
            std::vector<std::vector<double>> part;
            for (const auto& channel : x)
                part.emplace_back(channel.begin() + long(start), channel.begin() + long(start + n));
            CNvComPtr<INvAudioSamples> in = BlockOf(NV_SAMPLEFMT_FLT, part, rate);
            CNvComPtr<INvAudioSamples> out = Render(in.Get(), context);
            if (!out)
                return {};
            for (size_t c = 0; c < x.size(); ++c) {
                const std::vector<double> got = ChannelOf(out.Get(), int(c));
                y[c].insert(y[c].end(), got.begin(), got.end());
            }
        }
        return y;
    }

    // Steady-state gain at frequency f: a sine through a fresh stream, fitted by least squares.
    double MeasuredMagnitude(double f, int32_t rate)
    {
        // The start-up transient decays by √beta per sample, slowest in the lowest band: beta is
        // about 0.9991 at 31 Hz, and 20000 samples bring it below a thousandth before the fit
        // begins.
        const size_t settle = 20000, measured = 8192;
        // About 26 dB below full scale, as headroom for the boosts; a sine flattened by the output
        // clamp would no longer show the linear gain.
        const double amplitude = 0.05;
        std::vector<double> x(settle + measured);
        for (size_t t = 0; t < x.size(); ++t)
            x[t] = amplitude * std::sin(2 * kPi * f * double(t) / rate);
        CNvComPtr<INvEffectContext> context = MakeContext(effect.Get());
        const std::vector<double> y = Stream({x}, context.Get(), rate)[0];
        // These sums are the normal equations for fitting y ≈ a·sin + b·cos. The window rarely
        // holds whole periods (8192 samples are 170.67 periods of 1 kHz at 48 kHz), so the cross
        // term sc is not zero and the full 2×2 system has to be solved.
        double ss = 0, sc = 0, cc = 0, ys = 0, yc = 0;
        for (size_t t = settle; t < x.size(); ++t) {
            const double s = std::sin(2 * kPi * f * double(t) / rate),
                         c = std::cos(2 * kPi * f * double(t) / rate);
            ss += s * s;
            sc += s * c;
            cc += c * c;
            ys += y[t] * s;
            yc += y[t] * c;
        }
        const double det = ss * cc - sc * sc;
        const double a = (ys * cc - yc * sc) / det, b = (yc * ss - ys * sc) / det;
        // The length of (a, b) is the amplitude whatever the phase shift of the filter, so the
        // delay through the bank does not disturb the result.
        return std::hypot(a, b) / amplitude;
    }
};

double Db(double magnitude)
{
    return 20 * std::log10(magnitude);
}

std::vector<double> Noise(size_t n, unsigned seed, double scale = 0.3)
{
    return UniformNoise(n, seed, scale);
}

SSetting Mixed()
{
    SSetting s;
    // The fixed seed makes each call return the same gains within one build, so solo and shared
    // runs can call it separately. The distribution may produce other numbers with another
    // standard library, which is harmless as references are computed from the returned setting.
    std::mt19937 generator(42);
    std::uniform_real_distribution<double> uniform(-12, 12);
    for (double& g : s.gains)
        g = uniform(generator);
    s.preamp = 3;
    return s;
}

} // namespace

TEST(AudioEqualizer, CoefficientsOfEveryBandFollowTheDesign)
{
    const SNvAudioEqBand* bands = NvAudioEqBands();
    for (int b = 0; b < 30; ++b) {
        SCOPED_TRACE(testing::Message() << kCentres[b] << " Hz");
        EXPECT_EQ(NvAudioEqBandCentre(b), kCentres[b]);
        const SCoefficients c = Design(kCentres[b]);
        EXPECT_NEAR(bands[b].beta, c.beta, 1e-6);
        EXPECT_NEAR(bands[b].alpha, c.alpha, 1e-7);
        EXPECT_NEAR(bands[b].gamma, c.gamma, 1e-6);
    }
    // Fixed figures for 1 kHz, so that an error made alike in Design and in the bank still shows.
    EXPECT_NEAR(bands[15].beta, 0.97015, 5e-6);
    EXPECT_NEAR(bands[15].alpha, 0.014925, 5e-7);
    EXPECT_NEAR(bands[15].gamma, 1.95329, 5e-6);
}

TEST(AudioEqualizer, MeasuredResponseFollowsTheBankAt48kHz)
{
    SSetting boost, cut;
    boost.gains[15] = 12; // 1 kHz
    cut.gains[5] = -12;   // 100 Hz
    const SSetting settings[] = {boost, cut, Mixed()};
    for (const SSetting& s : settings) {
        SEq eq(s);
        for (int b = 0; b < 29; ++b) { // the 25 kHz band lies above half the rate
            const double f = kCentres[b];
            // Compared in decibels so that a cut band is held as tightly as a boosted one: 0.5 dB
            // is about 6 % either way.
            EXPECT_NEAR(Db(eq.MeasuredMagnitude(f, 48000)), Db(AnalyticMagnitude(s, f, 48000)), 0.5)
                << f << " Hz";
        }
    }
    // The analytic figures themselves: the boosted band stands well above the flat bank.
    EXPECT_GT(Db(AnalyticMagnitude(boost, 1000, 48000)) - Db(AnalyticMagnitude(SSetting{}, 1000, 48000)), 6);
}

TEST(AudioEqualizer, At44kHzEveryBandLiesLowerByTheRateRatio)
{
    SSetting s;
    s.gains[15] = 12;
    SEq eq(s);
    // 0.91875. A band designed for 1 kHz at 48 kHz peaks at 918.75 Hz here, because 918.75 / 44100
    // equals 1000 / 48000; the expected value is therefore taken at the nominal centre and 48 kHz.
    const double ratio = 44100.0 / 48000.0;
    for (int b = 10; b < 22; ++b) {
        const double f = kCentres[b] * ratio;
        EXPECT_NEAR(Db(eq.MeasuredMagnitude(f, 44100)), Db(AnalyticMagnitude(s, kCentres[b], 48000)), 0.5)
            << kCentres[b] << " Hz band";
    }
    // 1 kHz itself is no longer the peak at 44.1 kHz.
    EXPECT_LT(eq.MeasuredMagnitude(1000, 44100), eq.MeasuredMagnitude(1000 * ratio, 44100) * 0.95);
}

TEST(AudioEqualizer, SettingsWithinAThousandthOfADecibelPassTheInputItself)
{
    CNvComPtr<INvAudioSamples> in = MakeBlock(NV_SAMPLEFMT_FLT, 2, 256, Sine);
    struct SCase
    {
        double value;
        int id;
        bool identity;
    };
    // The limit itself, 0.001, still counts as flat and 0.0011 does not, in either direction and
    // for a single parameter.
    for (const SCase& c :
         {SCase{0, 100, true}, SCase{0.001, 1600, true}, SCase{-0.001, 3100, true},
          SCase{0.0011, 1600, false}, SCase{-0.0011, 3100, false}, SCase{0.0011, 3000, false}}) {
        SCOPED_TRACE(testing::Message() << "id " << c.id << " value " << c.value);
        SEq eq(SSetting{});
        // In the identity cases the other ids get the opposite sign, so both limits are tried in
        // one render. In the remaining cases they stay at zero, so the one value under test
        // decides alone.
        for (int id = 100; id <= 3100; id += 100)
            eq.settings->SetFloatParam(id, c.id == id ? c.value : (c.identity ? -c.value : 0.0));
        CNvComPtr<INvEffectContext> context = MakeContext(eq.effect.Get());
        CNvComPtr<INvAudioSamples> out = eq.Render(in.Get(), context.Get());
        EXPECT_EQ(out.Get() == in.Get(), c.identity);
        // An identity block leaves the history untouched.
        const auto* state = dynamic_cast<CNvAudioEqContext*>(context.Get());
        ASSERT_TRUE(state);
        // (2 + 256) % 3 is 0, which differs from the starting 2. A block length divisible by three
        // would give 2 in both cases and prove nothing.
        EXPECT_EQ(state->i, c.identity ? 2 : (2 + 256) % 3);
    }
}

TEST(AudioEqualizer, OutputIsClampedToFullScale)
{
    SSetting loud;
    for (double& g : loud.gains)
        g = 20;
    SSetting preamp;
    preamp.preamp = 20;
    for (const SSetting& s : {loud, preamp}) {
        std::vector<double> square(8192);
        // A full-scale square wave of 80 samples per period, 600 Hz at 48 kHz, driven beyond full
        // scale once by band gains of ten and once by the preamp alone.
        for (size_t t = 0; t < square.size(); ++t)
            square[t] = (t / 40) % 2 ? -1.0 : 1.0;
        SEq eq(s);
        CNvComPtr<INvEffectContext> context = MakeContext(eq.effect.Get());
        const std::vector<double> y = eq.Stream({square, square}, context.Get())[0];
        // Exact equality holds because clamped samples land on the limit itself.
        EXPECT_EQ(*std::max_element(y.begin(), y.end()), 1.0);
        EXPECT_EQ(*std::min_element(y.begin(), y.end()), -1.0);
    }
    // With the pre-amplification alone, a quiet sample keeps its dry quarter plus the band sum: a
    // single impulse's first output is 0.25·x·pre + Σ gain·α·x·pre.
    SEq eq(preamp);
    CNvComPtr<INvEffectContext> context = MakeContext(eq.effect.Get());
    std::vector<double> impulse(4, 0.0);
    impulse[0] = 0.01;
    // 20 dB is a factor of ten, so this is 9.5 and the dry part of the first output is 0.25 · 9.5
    // · 0.01 = 0.02375. With an empty history beta and gamma do not matter yet, so alpha alone
    // gives each band's share.
    const double pre = double(float(0.95 * 10));
    double first = 0.25 * pre * 0.01;
    for (int b = 0; b < 30; ++b)
        first += double(float(0.95)) * Design(kCentres[b]).alpha * pre * 0.01;
    EXPECT_NEAR(eq.Stream({impulse}, context.Get())[0][0], first, 1e-6);
}

TEST(AudioEqualizer, MonoLeavesTheSecondChannelsHistoryAlone)
{
    SEq eq(Mixed());
    CNvComPtr<INvEffectContext> context = MakeContext(eq.effect.Get());
    eq.Stream({Noise(3000, 1)}, context.Get());
    const auto* state = dynamic_cast<CNvAudioEqContext*>(context.Get());
    ASSERT_TRUE(state);
    float channel0 = 0, channel1 = 0;
    for (int b = 0; b < 30; ++b)
        for (int h = 0; h < 3; ++h) {
            // Absolute values keep entries of opposite sign from cancelling, so a zero sum means
            // that each entry is zero.
            channel0 += std::abs(state->y[0][b][h]) + std::abs(state->x[0][b][h]);
            channel1 += std::abs(state->y[1][b][h]) + std::abs(state->x[1][b][h]);
        }
    EXPECT_GT(channel0, 0.0f);
    EXPECT_EQ(channel1, 0.0f);
}

// The audio source keeps one instance per effect and shares it between clips: each clip's stream
// has its own context, so interleaving their blocks changes neither.
TEST(AudioEqualizer, StreamsSharingOneInstanceEachMatchTheirSoloOutput)
{
    const SSetting s = Mixed();
    const std::vector<std::vector<double>> a = {Noise(8192, 2), Noise(8192, 3)};
    const std::vector<std::vector<double>> b = {Noise(8192, 4, 0.9), Noise(8192, 5, 0.9)};
    const auto soloA = SEq(s).Stream(a, MakeContext(SEq(s).effect.Get()).Get());
    const auto soloB = SEq(s).Stream(b, MakeContext(SEq(s).effect.Get()).Get());

    SEq shared(s);
    CNvComPtr<INvEffectContext> contextA = MakeContext(shared.effect.Get());
    CNvComPtr<INvEffectContext> contextB = MakeContext(shared.effect.Get());
    std::vector<std::vector<double>> gotA(2), gotB(2);
    for (size_t start = 0; start < 8192; start += 1024) {
        // The tuples hold pointers, so the samples are appended to gotA and gotB themselves and
        // not to copies.
        for (auto [x, context, got] :
             {std::make_tuple(&a, contextA.Get(), &gotA), std::make_tuple(&b, contextB.Get(), &gotB)}) {
            std::vector<std::vector<double>> part;
            for (const auto& channel : *x)
                part.emplace_back(channel.begin() + long(start), channel.begin() + long(start + 1024));
            CNvComPtr<INvAudioSamples> in = BlockOf(NV_SAMPLEFMT_FLT, part);
            CNvComPtr<INvAudioSamples> out = shared.Render(in.Get(), context);
            ASSERT_TRUE(out);
            for (int c = 0; c < 2; ++c) {
                const std::vector<double> samples = ChannelOf(out.Get(), c);
                (*got)[size_t(c)].insert((*got)[size_t(c)].end(), samples.begin(), samples.end());
            }
        }
    }
    // Bit-exact, because the same arithmetic runs on the same samples; any trace of the other
    // stream would show.
    EXPECT_EQ(gotA, soloA);
    EXPECT_EQ(gotB, soloB);

    // The check can see bleeding: one history shared by both streams changes the second stream.
    CNvComPtr<INvEffectContext> one = MakeContext(shared.effect.Get());
    shared.Stream(a, one.Get());
    EXPECT_NE(shared.Stream(b, one.Get()), soloB);
    // and a reset returns a context to silence
    one->Reset();
    EXPECT_EQ(shared.Stream(b, one.Get()), soloB);
}

// Two threads rendering their own streams through one instance (each with its own context) share
// nothing mutable; run under ThreadSanitizer.
TEST(AudioEqualizer, StreamsOnTwoThreadsThroughOneInstance)
{
    const SSetting s = Mixed();
    SEq shared(s);
    CNvComPtr<INvEffectContext> warm = MakeContext(shared.effect.Get());
    shared.Stream({Noise(16, 9)}, warm.Get()); // the first render prepares the instance once
    // got has both elements before a thread starts, so each thread assigns its own element and the
    // outer vector does not reallocate underneath them.
    std::vector<std::vector<std::vector<double>>> inputs, solo, got(2);
    for (unsigned k = 0; k < 2; ++k) {
        inputs.push_back({Noise(16384, 10 + 2 * k), Noise(16384, 11 + 2 * k)});
        solo.push_back(SEq(s).Stream(inputs.back(), MakeContext(SEq(s).effect.Get()).Get()));
    }
    std::vector<std::thread> threads;
    for (size_t k = 0; k < 2; ++k)
        threads.emplace_back([&, k] {
            CNvComPtr<INvEffectContext> context = MakeContext(shared.effect.Get());
            got[k] = shared.Stream(inputs[k], context.Get());
        });
    for (std::thread& t : threads)
        t.join();
    EXPECT_EQ(got[0], solo[0]);
    EXPECT_EQ(got[1], solo[1]);
}
