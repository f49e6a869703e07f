// The tempo-and-pitch member through the render entry. Pitch is measured by the peak of a
// Hann-windowed FFT with parabolic interpolation; lengths against the tempo and rate within the
// processor's latency.

#include "engine/audio/nv_audio_soundtouch.h"
#include "engine/foundation/nv_result.h"
#include "tests/engine/audio/audio_test_support.h"
#include "tests/support/capture_stderr.h"
#include "tests/support/tone_analysis.h"

#include <gtest/gtest.h>

#include <complex>

using namespace vantrel::test;

namespace {

const double kPi = std::acos(-1.0);
constexpr int32_t kRate = 48000;
// What the processor may hold back or pad at the end: a little over its 100 ms of latency.
constexpr double kLatencySeconds = 0.15;

// Frequency of the strongest component of `x` from `start`, over 16384 samples.
double PeakFrequency(const std::vector<double>& x, size_t start, double rate = kRate)
{
    const size_t n = 16384;
    EXPECT_GE(x.size(), start + n);
    if (x.size() < start + n)
        return 0;
    return vantrel::test::DominantFrequency(std::vector<double>(x.begin() + long(start), x.begin() + long(start + n)), rate);
}

std::vector<double> Tone(double frequency, double seconds, double rate = kRate)
{
    std::vector<double> x(size_t(seconds * rate));
    for (size_t t = 0; t < x.size(); ++t)
        x[t] = 0.5 * std::sin(2 * kPi * frequency * double(t) / rate);
    return x;
}

struct STouch
{
    CNvComPtr<INvAudioEffect> effect = MakeEffect("audio_soundtouch");
    CNvComPtr<INvEffectSettings> settings = MakeSettings(effect.Get());
    CNvComPtr<INvEffectContext> context = MakeContext(effect.Get());

    STouch(double tempo, double pitch, double rate, bool speech = false, bool tempoEnabled = true)
    {
        Set(tempo, pitch, rate);
        settings->SetBoolParam(NV_AUDIO_SOUNDTOUCH_SPEECH, speech);
        settings->SetBoolParam(NV_AUDIO_SOUNDTOUCH_TEMPO_ENABLED, tempoEnabled);
    }
    void Set(double tempo, double pitch, double rate)
    {
        settings->SetFloatParam(NV_AUDIO_SOUNDTOUCH_TEMPO, tempo);
        settings->SetFloatParam(NV_AUDIO_SOUNDTOUCH_PITCH, pitch);
        settings->SetFloatParam(NV_AUDIO_SOUNDTOUCH_RATE, rate);
    }

    // Renders `x` (each channel the same) in 1024-frame blocks and appends channel 0 of what comes out.
    void Feed(const std::vector<double>& x, std::vector<double>* y, int channels = 1, int32_t rate = kRate,
              std::vector<bool>* passedThrough = nullptr)
    {
        for (size_t start = 0; start < x.size(); start += 1024) {
            const size_t n = std::min<size_t>(1024, x.size() - start);
            std::vector<double> part(x.begin() + long(start), x.begin() + long(start + n));
            CNvComPtr<INvAudioSamples> in =
                BlockOf(NV_SAMPLEFMT_FLT, std::vector<std::vector<double>>(size_t(channels), part), rate);
            CNvComPtr<INvAudioSamples> out;
            ASSERT_EQ(RenderOne(effect.Get(), in.Get(), settings.Get(), context.Get(), &out), NV_NOERROR);
            if (passedThrough)
                passedThrough->push_back(out.Get() == in.Get());
            if (!out)
                continue;
            EXPECT_EQ(out->GetSampleFormat(), NV_SAMPLEFMT_FLT);
            EXPECT_EQ(out->GetChannelCount(), channels);
            EXPECT_EQ(out->GetSampleRate(), rate);
            const std::vector<double> got = ChannelOf(out.Get(), 0);
            y->insert(y->end(), got.begin(), got.end());
        }
    }

    size_t Drain(std::vector<double>* y)
    {
        CNvComPtr<INvAudioSamples> tail;
        EXPECT_EQ(effect->Flush(context.Get(), 0, tail.ReleaseAndGetAddressOf()), NV_NOERROR);
        if (!tail)
            return 0;
        const std::vector<double> got = ChannelOf(tail.Get(), 0);
        y->insert(y->end(), got.begin(), got.end());
        return got.size();
    }
};

} // namespace

TEST(AudioSoundTouch, NoChangeIsAnIdentityWhateverTheFlags)
{
    for (bool speech : {false, true})
        for (bool enabled : {false, true}) {
            STouch touch(0, 0, 0, speech, enabled);
            CNvComPtr<INvAudioSamples> in = MakeBlock(NV_SAMPLEFMT_FLT, 2, 1024, Sine);
            CNvComPtr<INvAudioSamples> out;
            ASSERT_EQ(
                RenderOne(touch.effect.Get(), in.Get(), touch.settings.Get(), touch.context.Get(), &out),
                NV_NOERROR);
            EXPECT_EQ(out.Get(), in.Get());
        }
    // A tempo that is switched off is no identity: the processor runs, and lags.
    STouch off(100, 0, 0, false, false);
    std::vector<double> y;
    std::vector<bool> passed;
    off.Feed(Tone(440, 0.5), &y, 1, kRate, &passed);
    EXPECT_EQ(std::count(passed.begin(), passed.end(), true), 0);
    EXPECT_LT(y.size(), size_t(0.5 * kRate));
    EXPECT_GT(y.size(), size_t((0.5 - kLatencySeconds) * kRate));
    EXPECT_NEAR(PeakFrequency(y, 2000), 440, 440 * 0.005);
}

TEST(AudioSoundTouch, TempoPitchAndRateChangeLengthAndFrequency)
{
    struct SCase
    {
        double tempo, pitch, rate;
        bool speech;
        double frequency, lengthFactor;
    };
    const SCase cases[] = {
        {100, 0, 0, false, 440, 0.5}, // twice as fast, same pitch
        {100, 0, 0, true, 440, 0.5},  // the same with the speech windows
        {-50, 0, 0, false, 440, 2.0}, // half as fast
        {0, 12, 0, false, 880, 1.0},  // an octave up, same length
        {0, 0, 100, false, 880, 0.5}, // rate: both together
    };
    for (const SCase& c : cases) {
        SCOPED_TRACE(testing::Message() << "tempo " << c.tempo << " pitch " << c.pitch << " rate " << c.rate
                                        << (c.speech ? " speech" : ""));
        STouch touch(c.tempo, c.pitch, c.rate, c.speech);
        std::vector<double> y;
        touch.Feed(Tone(440, 2.0), &y, 2);
        const size_t before = y.size();
        EXPECT_GT(touch.Drain(&y), 0u); // the flush gives the tail
        EXPECT_GT(y.size(), before);
        EXPECT_NEAR(double(y.size()) / kRate, 2.0 * c.lengthFactor, kLatencySeconds);
        EXPECT_NEAR(PeakFrequency(y, y.size() / 2 - 8192), c.frequency, c.frequency * 0.005);
    }
}

TEST(AudioSoundTouch, SpeechWindowsChangeTheStretch)
{
    // A pure tone stretches to the same tone whatever the windows; a beat of two tones shows where
    // the windows are spliced.
    STouch music(50, 0, 0, false), speech(50, 0, 0, true);
    std::vector<double> a, b;
    std::vector<double> x = Tone(300, 1.0);
    const std::vector<double> second = Tone(331, 1.0);
    for (size_t t = 0; t < x.size(); ++t)
        x[t] += second[t];
    music.Feed(x, &a);
    speech.Feed(x, &b);
    const size_t n = std::min(a.size(), b.size());
    ASSERT_GT(n, 10000u);
    double difference = 0;
    for (size_t t = 0; t < n; ++t)
        difference = std::max(difference, std::abs(a[t] - b[t]));
    EXPECT_GT(difference, 0.01);
}

TEST(AudioSoundTouch, PitchChangeWaitsForAResetTempoAndRateDoNot)
{
    STouch touch(0, 0.0001, 0); // not an identity, pitch practically unchanged
    std::vector<double> y;
    touch.Feed(Tone(440, 0.5), &y);
    touch.Set(0, 12, 0);
    y.clear();
    touch.Feed(Tone(440, 1.0), &y);
    EXPECT_NEAR(PeakFrequency(y, y.size() - 16384), 440, 440 * 0.005);

    touch.Set(0, 12, 100); // the rate applies on the next block
    y.clear();
    touch.Feed(Tone(440, 1.5), &y);
    EXPECT_NEAR(PeakFrequency(y, y.size() - 16384), 880, 880 * 0.005);

    touch.context->Reset();
    touch.Set(0, 12, 0);
    y.clear();
    touch.Feed(Tone(440, 1.0), &y);
    EXPECT_NEAR(PeakFrequency(y, y.size() - 16384), 880, 880 * 0.005);
}

TEST(AudioSoundTouch, SampleRateChangeRecreatesTheProcessorWithOneLogLine)
{
    STouch touch(50, 0, 0);
    std::vector<double> y;
    touch.Feed(Tone(440, 0.3, 44100), &y, 2, 44100);
    CapturedStderr captured;
    y.clear();
    touch.Feed(Tone(440, 1.0), &y, 2, kRate);
    EXPECT_EQ(captured.Take().count("Incompatible change pitch context! Reinitialize"), 1);
    touch.Drain(&y);
    EXPECT_NEAR(double(y.size()) / kRate, 1.0 / 1.5, kLatencySeconds);
    EXPECT_NEAR(PeakFrequency(y, y.size() / 2 - 8192), 440, 440 * 0.005);
}

TEST(AudioSoundTouch, FlushOfAnUnusedContextGivesNothing)
{
    STouch touch(50, 0, 0);
    std::vector<double> y;
    EXPECT_EQ(touch.Drain(&y), 0u);
    CNvComPtr<INvAudioSamples> tail;
    EXPECT_EQ(touch.effect->Flush(nullptr, 0, tail.ReleaseAndGetAddressOf()), NV_NOERROR);
    EXPECT_FALSE(tail);
    // After a reset the held samples are gone too.
    touch.Feed(Tone(440, 0.5), &y);
    touch.context->Reset();
    EXPECT_EQ(touch.Drain(&y), 0u);
}

// A clip speed curve crossing 0 %: while the processor still holds samples the effect is no
// identity, so those samples come out in order instead of being skipped.
TEST(AudioSoundTouch, ReturningToNoChangeKeepsWhatTheProcessorHolds)
{
    STouch touch(10, 0, 0);
    std::vector<double> y;
    touch.Feed(Tone(440, 1.0), &y);
    const size_t before = y.size();
    EXPECT_LT(before, size_t(kRate / 1.1)); // the processor holds the rest

    touch.Set(0, 0, 0);
    std::vector<bool> passed;
    const std::vector<double> next = Tone(880, 1.0); // the input after the crossing, told apart by pitch
    touch.Feed(next, &y, 1, kRate, &passed);
    EXPECT_EQ(std::count(passed.begin(), passed.end(), true), 0);
    // What the processor held (440 Hz) comes out first, then the new input.
    ASSERT_GT(y.size(), before + 2048);
    std::vector<double> firstAfter(y.begin() + long(before), y.begin() + long(before) + 2048);
    firstAfter.resize(16384, 0.0);
    EXPECT_NEAR(PeakFrequency(firstAfter, 0), 440, 440 * 0.01);
    EXPECT_NEAR(PeakFrequency(y, y.size() - 16384), 880, 880 * 0.005);
    // No time is lost: everything comes out in the end.
    touch.Drain(&y);
    EXPECT_NEAR(double(y.size()) / kRate, 1.0 / 1.1 + 1.0, kLatencySeconds);

    // Once reset, no change is an identity again.
    touch.context->Reset();
    passed.clear();
    std::vector<double> z;
    touch.Feed(Tone(440, 0.1), &z, 1, kRate, &passed);
    EXPECT_EQ(std::count(passed.begin(), passed.end(), false), 0);
}

TEST(AudioSoundTouch, ASlowTempoKeepsItsSoundOnTheInputsTimeLineToItsEnd)
{
    // Left a steady tone, right the same tone at a level rising with the input's time: the ratio of
    // their levels over a window of output is the input time that window plays. Below normal tempo
    // the stretch on its own runs ahead of the input, so fed as the audio source feeds a clip (the
    // input, then silence until the output lasts what the tempo says) the input ran out early and
    // the end was silent. The whole input given in one block settles as well as in the source's
    // blocks of 1024.
    constexpr double kSeconds = 4.0;
    constexpr size_t kWindow = kRate / 5;
    const std::pair<double, size_t> cases[] = {
        {-50.0, 1024}, {-25.0, 1024}, {-50.0, size_t(kSeconds * kRate)}};
    for (const auto& [tempo, firstBlock] : cases) {
        SCOPED_TRACE(testing::Message() << "tempo " << tempo << ", first block " << firstBlock);
        const double speed = 1 + tempo / 100;
        STouch touch(tempo, 0, 0);
        const std::vector<double> left = Tone(440, kSeconds);
        std::vector<double> right(left.size());
        for (size_t t = 0; t < left.size(); ++t)
            right[t] = left[t] * (0.05 + 0.225 * double(t) / kRate);
        const size_t length = size_t(kSeconds * kRate / speed);
        std::vector<double> heardLeft, heardRight;
        for (size_t start = 0, block = firstBlock; heardLeft.size() < length; start += block, block = 1024) {
            ASSERT_LT(start, 4 * left.size()) << "the output never reached the tempo's length";
            std::vector<std::vector<double>> part(2, std::vector<double>(block, 0.0));
            for (size_t t = start; t < std::min(start + block, left.size()); ++t) {
                part[0][t - start] = left[t];
                part[1][t - start] = right[t];
            }
            CNvComPtr<INvAudioSamples> in = BlockOf(NV_SAMPLEFMT_FLT, part, kRate);
            CNvComPtr<INvAudioSamples> out;
            ASSERT_EQ(
                RenderOne(touch.effect.Get(), in.Get(), touch.settings.Get(), touch.context.Get(), &out),
                NV_NOERROR);
            if (!out)
                continue;
            const std::vector<double> l = ChannelOf(out.Get(), 0), r = ChannelOf(out.Get(), 1);
            heardLeft.insert(heardLeft.end(), l.begin(), l.end());
            heardRight.insert(heardRight.end(), r.begin(), r.end());
        }
        heardLeft.resize(length);
        heardRight.resize(length);

        size_t run = 0, longest = 0;
        for (double v : heardLeft) {
            run = std::abs(v) < 0.01 ? run + 1 : 0;
            longest = std::max(longest, run);
        }
        EXPECT_LE(longest, size_t(kRate * 3 / 1000)) << "no gap of more than 3 ms, the end included";
        double drift = 0;
        int windows = 0;
        for (size_t start = 0; start + kWindow <= length; start += kWindow / 2, ++windows) {
            double l = 0, r = 0;
            for (size_t t = start; t < start + kWindow; ++t) {
                l += heardLeft[t] * heardLeft[t];
                r += heardRight[t] * heardRight[t];
            }
            const double played = (std::sqrt(r / l) - 0.05) / 0.225;
            const double heard = double(start + kWindow / 2) / kRate;
            EXPECT_NEAR(played, heard * speed, 0.02) << "at " << heard << " s";
            drift += played - heard * speed;
        }
        EXPECT_NEAR(drift / windows, 0.0, 0.01) << "ahead of the input on average";
        // The stream's end drains to the length the tempo gives the input, no further.
        STouch drained(tempo, 0, 0);
        std::vector<double> y;
        drained.Feed(left, &y);
        drained.Drain(&y);
        EXPECT_NEAR(double(y.size()), double(left.size()) / speed, 1.0);
    }
}
