// The reverb member through the render entry, against a direct double-precision implementation of
// its comb and all-pass recurrences written here from the network's definition.

#include "engine/audio/nv_audio_reverb.h"
#include "engine/foundation/nv_result.h"
#include "tests/engine/audio/audio_test_support.h"
#include "tests/support/capture_stderr.h"

#include <gtest/gtest.h>

using namespace vantrel::test;

namespace {

// Checks the reverb by running the same signal through the effect and through a model kept in this
// test, then comparing the two sample by sample. One SParams drives both sides: SReverb writes it
// into the effect's settings, and Reference builds one SReferenceChannel per input channel from
// it. Sizes and Feedback supply the model's figures and are also compared directly with the fields
// of the effect's context. That context carries the filter state from one Run to the next, so a
// test that needs silence at the start takes a new SReverb or resets the context.
struct SParams
{
    // Percentages, except preDelay in milliseconds and wetGain in decibels. The tests fill this
    // struct by position, so a reordered or inserted field would silently change their cases.
    double reverberance = 50, damping = 50, roomScale = 75, stereoDepth = 100, preDelay = 10, wetGain = -1;
    bool wetOnly = false;
};

const int kCombs[8] = {1116, 1188, 1277, 1356, 1422, 1491, 1557, 1617};
const int kAllPasses[4] = {225, 341, 441, 556};

// The two constants pin the ends of an exponential curve. At 0 the exponent reduces to -1/a = ln
// 0.7, giving 1 - 0.7 = 0.3; at 100 it is ln 0.02, giving 0.98. Over the 0 to 100 range the result
// stays below 1, so the combs die away.
double Feedback(double reverberance)
{
    const double a = -1.0 / std::log(0.7);
    const double b = 100.0 / (std::log(0.02) * a + 1.0);
    return 1.0 - std::exp((reverberance - b) / (a * b));
}

// Sizes of one filter array: 8 combs then 4 all-passes; the offset's sign alternates over all 12.
std::vector<int> Sizes(const SParams& p, double rate, int array)
{
    // Room scale 0 still leaves a tenth of the full length, so no comb shrinks to an empty buffer.
    const double r = rate / 44100.0, scale = p.roomScale / 100.0 * 0.9 + 0.1;
    const double offset = array * p.stereoDepth / 100.0;
    std::vector<int> sizes;
    for (int k = 0; k < 12; ++k) {
        const double d = (k % 2 == 0 ? 1 : -1) * offset;
        // Room scale shortens the combs and their stereo offset, but not the all-passes. At 48
        // kHz, room 30 and depth 37, the first comb of array 0 is 1116 * 0.37 * 1.0884 = 449.4, so
        // 449 samples; array 1 adds 12 * 0.37 to the base and gets 451.
        const double length = k < 8 ? r * scale * (kCombs[k] + 12 * d) : r * (kAllPasses[k - 8] + 12 * d);
        sizes.push_back(int(std::floor(length + 0.5)));
    }
    return sizes;
}

// One channel's networks in double precision, fed the whole pre-delayed signal.
struct SReferenceChannel
{
    // A ring buffer whose length is the delay. The slot at position holds what was written
    // buffer.size() steps earlier, so each step must read, then overwrite, then move back.
    struct SLine
    {
        std::vector<double> buffer;
        size_t position = 0;
        double stored = 0;
        double Read() const { return buffer[position]; }
        void Back() { position = position == 0 ? buffer.size() - 1 : position - 1; }
    };
    double feedback, damping, gain;
    size_t preDelay;
    std::vector<std::vector<SLine>> arrays; // 12 lines per array
    std::vector<double> history;            // the channel's input so far

    SReferenceChannel(const SParams& p, double rate, bool stereo)
    {
        feedback = Feedback(p.reverberance);
        // Maps 0 to 100 % onto a low-pass coefficient from 0.2 to 0.5.
        damping = p.damping / 100.0 * 0.3 + 0.2;
        // Decibels to a linear factor, times a fixed scale: -1 dB gives 0.891 * 0.015 = 0.0134.
        gain = std::pow(10.0, p.wetGain / 20.0) * 0.015;
        preDelay = size_t(std::floor(p.preDelay / 1000.0 * rate + 0.5));
        SParams q = p;
        if (!stereo)
            q.stereoDepth = 0;
        // Depth 0 gives one array; any depth above 0 up to 100 gives two, since 0.37 already
        // rounds up to 1.
        const int count = int(std::ceil(q.stereoDepth / 100.0)) + 1;
        for (int n = 0; n < count; ++n) {
            std::vector<SLine> lines;
            for (int size : Sizes(q, rate, n))
                lines.push_back(SLine{std::vector<double>(size_t(size), 0.0)});
            arrays.push_back(lines);
        }
    }

    // Wet output of every array for the next input sample.
    std::vector<double> Step(double x)
    {
        history.push_back(x);
        const size_t t = history.size() - 1;
        // Silence until the pre-delay has filled: at 10 ms and 48 kHz the first input sample
        // enters the filters at step 480.
        const double v = t >= preDelay ? history[t - preDelay] : 0.0;
        std::vector<double> wet;
        for (auto& lines : arrays) {
            double out = 0;
            // The combs run in parallel: each gets the same v, and their outputs are summed.
            for (int k = 7; k >= 0; --k) {
                SLine& c = lines[size_t(k)];
                const double y = c.Read();
                // A one-pole low-pass inside the feedback loop, (1 - damping) * y + damping *
                // stored. The comb's output takes the unfiltered y; only what is fed back is
                // damped.
                c.stored = y + (c.stored - y) * damping;
                c.buffer[c.position] = v + c.stored * feedback;
                c.Back();
                out += y;
            }
            // The all-passes run in series, each taking the previous one's output. Their direct
            // path passes the input at once with its sign flipped, so they add no delay before the
            // first wet sample.
            for (int k = 11; k >= 8; --k) {
                SLine& a = lines[size_t(k)];
                const double y = a.Read();
                a.buffer[a.position] = out + y * 0.5;
                a.Back();
                out = y - out;
            }
            wet.push_back(out * gain);
        }
        return wet;
    }
};

// Expects at least one channel and equal lengths, because the first channel's length drives the
// loop. Both inputs are stepped before any stereo output is formed, since each output averages the
// wet signal of both. Output w takes array w of each input, or the only array when there is no
// depth; the dry signal stays in its own channel.
std::vector<std::vector<double>> Reference(const SParams& p, double rate,
                                           const std::vector<std::vector<double>>& x)
{
    const bool stereo = x.size() == 2;
    std::vector<SReferenceChannel> channels;
    for (size_t c = 0; c < x.size(); ++c)
        channels.emplace_back(p, rate, stereo);
    const double dryGain = p.wetOnly ? 0.0 : 1.0;
    std::vector<std::vector<double>> y(x.size(), std::vector<double>(x[0].size()));
    for (size_t t = 0; t < x[0].size(); ++t) {
        std::vector<std::vector<double>> wet;
        for (size_t c = 0; c < x.size(); ++c)
            wet.push_back(channels[c].Step(x[c][t]));
        if (!stereo) {
            y[0][t] = dryGain * x[0][t] + wet[0][0];
            continue;
        }
        for (size_t w = 0; w < 2; ++w)
            y[w][t] = dryGain * x[w][t] +
                      0.5 * (wet[0][std::min(w, wet[0].size() - 1)] + wet[1][std::min(w, wet[1].size() - 1)]);
    }
    return y;
}

struct SReverb
{
    // The effect must stay declared first: members are initialised in this order, and the settings
    // and the context are made from it.
    CNvComPtr<INvAudioEffect> effect = MakeEffect("audio_reverb");
    CNvComPtr<INvEffectSettings> settings = MakeSettings(effect.Get());
    CNvComPtr<INvEffectContext> context = MakeContext(effect.Get());

    explicit SReverb(const SParams& p) { Set(p); }
    void Set(const SParams& p)
    {
        settings->SetFloatParam(NV_AUDIO_REVERB_REVERBERANCE, p.reverberance);
        settings->SetFloatParam(NV_AUDIO_REVERB_DAMPING, p.damping);
        settings->SetFloatParam(NV_AUDIO_REVERB_ROOM_SCALE, p.roomScale);
        settings->SetFloatParam(NV_AUDIO_REVERB_STEREO_DEPTH, p.stereoDepth);
        settings->SetFloatParam(NV_AUDIO_REVERB_PRE_DELAY, p.preDelay);
        settings->SetFloatParam(NV_AUDIO_REVERB_WET_GAIN, p.wetGain);
        settings->SetBoolParam(NV_AUDIO_REVERB_WET_ONLY, p.wetOnly);
    }
    CNvAudioReverbContext* State() { return dynamic_cast<CNvAudioReverbContext*>(context.Get()); }

    std::vector<std::vector<double>> Run(const std::vector<std::vector<double>>& x, size_t block,
                                         int32_t rate = 48000)
    {
        return RenderInBlocks(effect.Get(), settings.Get(), context.Get(), NV_SAMPLEFMT_FLT, x, block, rate);
    }
};

std::vector<double> Noise(size_t n, unsigned seed)
{
    return UniformNoise(n, seed, 0.5);
}

// The loops follow the shape of a, so b needs at least as many channels and samples.
double MaxDifference(const std::vector<std::vector<double>>& a, const std::vector<std::vector<double>>& b)
{
    double worst = 0;
    for (size_t c = 0; c < a.size(); ++c)
        for (size_t t = 0; t < a[c].size(); ++t)
            worst = std::max(worst, std::abs(a[c][t] - b[c][t]));
    return worst;
}

} // namespace

TEST(AudioReverb, FilterSizesAndFeedbackFollowTheParameters)
{
    struct SCase
    {
        double rate, roomScale, depth, reverberance;
        int channels;
    };
    for (const SCase& c :
         {SCase{44100, 100, 100, 0, 2}, SCase{48000, 75, 100, 100, 2}, SCase{48000, 30, 37, 50, 2},
          SCase{44100, 100, 100, 50, 1}, SCase{22050, 0, 0, 80, 2}}) {
        SCOPED_TRACE(testing::Message() << c.rate << " Hz, room " << c.roomScale << ", depth " << c.depth);
        SParams p;
        p.roomScale = c.roomScale;
        p.stereoDepth = c.depth;
        p.reverberance = c.reverberance;
        SReverb reverb(p);
        // The filters are inspected after a render; 64 frames of silence are enough, as only sizes
        // and feedback are read.
        reverb.Run(std::vector<std::vector<double>>(size_t(c.channels), std::vector<double>(64, 0.0)), 64,
                   int32_t(c.rate));
        CNvAudioReverbContext* state = reverb.State();
        ASSERT_TRUE(state);
        ASSERT_EQ(state->channels.size(), size_t(c.channels));
        // Changed after the effect got its settings, so the effect still sees the case's depth and
        // has to ignore it by itself.
        if (c.channels == 1)
            p.stereoDepth = 0; // a mono input has no stereo depth
        for (const SNvAudioReverbChannel& channel : state->channels) {
            EXPECT_NEAR(channel.feedback, Feedback(c.reverberance), 1e-6);
            ASSERT_EQ(channel.arrays.size(), p.stereoDepth > 0 ? 2u : 1u);
            for (size_t n = 0; n < channel.arrays.size(); ++n) {
                const std::vector<int> sizes = Sizes(p, c.rate, int(n));
                for (int k = 0; k < 8; ++k)
                    EXPECT_EQ(channel.arrays[n].combs[k].size, sizes[size_t(k)])
                        << "array " << n << " comb " << k;
                for (int k = 0; k < 4; ++k)
                    EXPECT_EQ(channel.arrays[n].allPasses[k].size, sizes[size_t(8 + k)]) << "all-pass " << k;
            }
        }
    }
    // The figures themselves: base lengths at 44.1 kHz and full room; 1116 + 12 for the second array.
    EXPECT_EQ(Sizes(SParams{50, 50, 100, 100, 10, -1, false}, 44100, 0)[0], 1116);
    EXPECT_EQ(Sizes(SParams{50, 50, 100, 100, 10, -1, false}, 44100, 0)[7], 1617);
    EXPECT_EQ(Sizes(SParams{50, 50, 100, 100, 10, -1, false}, 44100, 1)[0], 1128);
    EXPECT_NEAR(Feedback(0), 0.3, 1e-12);
    EXPECT_NEAR(Feedback(100), 0.98, 1e-12);
}

TEST(AudioReverb, MatchesTheDirectImplementation)
{
    struct SCase
    {
        SParams p;
        int channels;
        size_t block;
    };
    const SCase cases[] = {
        {SParams{}, 2, 1500},                                // defaults; blocks longer than one pass
        {SParams{0, 0, 100, 100, 0, 10, false}, 2, 1024},    // least reverberance, no pre-delay
        {SParams{100, 100, 20, 37, 25, -10, false}, 2, 700}, // most reverberance, partial depth
        {SParams{70, 30, 60, 0, 5, 0, false}, 2, 1024},      // stereo without depth: one array per channel
        {SParams{50, 50, 75, 100, 10, -1, true}, 2, 512},    // wet only
        {SParams{90, 10, 100, 100, 3, 3, false}, 1, 1100},   // mono: depth ignored
    };
    for (const SCase& c : cases) {
        SCOPED_TRACE(testing::Message() << "reverberance " << c.p.reverberance << " depth " << c.p.stereoDepth
                                        << " channels " << c.channels);
        std::vector<std::vector<double>> x;
        // Different seeds per channel, so swapped or wrongly mixed channels would show. 6000
        // frames let even the longest comb here, 1617 * 1.0884 = 1760 samples, feed back several
        // times.
        for (int ch = 0; ch < c.channels; ++ch)
            x.push_back(Noise(6000, unsigned(10 + ch)));
        SReverb reverb(c.p);
        const auto got = reverb.Run(x, c.block);
        ASSERT_EQ(got.size(), x.size());
        const auto expected = Reference(c.p, 48000, x);
        EXPECT_LT(MaxDifference(got, expected), 1e-4);
        // The wet part is really there (the comparison is not of two dry signals).
        EXPECT_GT(MaxDifference(expected, c.p.wetOnly ? std::vector<std::vector<double>>(
                                                            x.size(), std::vector<double>(6000, 0.0))
                                                      : x),
                  1e-3);
    }
}

TEST(AudioReverb, StereoInputWithoutDepthServesBothOutputsFromItsOneArray)
{
    SParams p;
    p.stereoDepth = 0;
    // With the dry signal mixed in, the left output alone would carry the impulse and the outputs
    // could not be equal.
    p.wetOnly = true;
    SReverb reverb(p);
    std::vector<double> impulse(4000, 0.0);
    impulse[0] = 1.0;
    const auto got = reverb.Run({impulse, std::vector<double>(4000, 0.0)}, 1024);
    ASSERT_EQ(got.size(), 2u);
    ASSERT_EQ(reverb.State()->channels[0].arrays.size(), 1u);
    // Both outputs carry half the left channel's one network, and nothing else.
    const auto expected = Reference(p, 48000, {impulse, std::vector<double>(4000, 0.0)});
    EXPECT_LT(MaxDifference(got, expected), 1e-6);
    EXPECT_EQ(got[0], got[1]);
    EXPECT_GT(MaxDifference(got, {std::vector<double>(4000, 0.0), std::vector<double>(4000, 0.0)}), 1e-3);
}

TEST(AudioReverb, PreDelayShiftsTheWetSignal)
{
    std::vector<double> impulse(6000, 0.0);
    impulse[0] = 1.0;
    // Returns the vector's size when every sample is zero.
    auto firstNonZero = [](const std::vector<double>& v) {
        return size_t(std::find_if(v.begin(), v.end(), [](double s) { return s != 0.0; }) - v.begin());
    };
    SParams p;
    // Otherwise the dry impulse at frame 0 would be the first non-zero sample.
    p.wetOnly = true;
    p.preDelay = 0;
    // In the model this is the shortest comb's length, 1116 * 0.775 * 1.0884 = 941 frames, so the
    // delayed response starts at 1421, well within the 6000 rendered.
    const size_t undelayed = firstNonZero(SReverb(p).Run({impulse}, 1024)[0]);
    p.preDelay = 10; // 480 frames at 48 kHz
    const std::vector<double> delayed = SReverb(p).Run({impulse}, 1024)[0];
    EXPECT_GT(undelayed, 0u);
    EXPECT_EQ(firstNonZero(delayed), undelayed + 480);
    EXPECT_LT(undelayed + 480, delayed.size());
}

TEST(AudioReverb, ParametersHoldUntilTheContextIsInitialisedAgain)
{
    const std::vector<std::vector<double>> a = {Noise(2048, 20), Noise(2048, 21)};
    const std::vector<std::vector<double>> b = {Noise(2048, 22), Noise(2048, 23)};
    // The second set differs from the first in every field, so adopting any of it early can
    // disturb the comparison.
    SParams first, second{100, 0, 10, 20, 100, 8, true};

    SReverb steady(first);
    steady.Run(a, 1024);
    const auto expected = steady.Run(b, 1024);

    SReverb changed(first);
    changed.Run(a, 1024);
    changed.Set(second);
    // Both reverbs have rendered block a first, so their states match and the outputs must be
    // equal to the bit.
    EXPECT_EQ(changed.Run(b, 1024), expected);

    // After a reset the new parameters apply, from silence.
    changed.context->Reset();
    EXPECT_LT(MaxDifference(changed.Run(b, 1024), Reference(second, 48000, b)), 1e-4);
}

TEST(AudioReverb, WetOnlyGivesTheTailOfEarlierBlocks)
{
    SParams p;
    p.wetOnly = true;
    SReverb reverb(p);
    std::vector<double> impulse(2048, 0.0);
    impulse[0] = 1.0;
    const std::vector<double> silence(4096, 0.0);
    // The model starts from silence on every call, so it gets impulse and silence as one signal;
    // its first 2048 frames are dropped below to line up with the second Run.
    std::vector<double> whole = impulse;
    whole.insert(whole.end(), silence.begin(), silence.end());
    reverb.Run({impulse, impulse}, 1024);
    const auto tail = reverb.Run({silence, silence}, 1024);
    const auto expected = Reference(p, 48000, {whole, whole});
    for (size_t c = 0; c < 2; ++c) {
        const std::vector<double> reference(expected[c].begin() + 2048, expected[c].end());
        EXPECT_LT(MaxDifference({tail[c]}, {reference}), 1e-6);
        EXPECT_GT(MaxDifference({tail[c]}, {silence}), 1e-3); // the tail is there
    }
}

TEST(AudioReverb, RateChangeStartsAgainWithOneLogLine)
{
    SReverb reverb(SParams{});
    std::vector<double> impulse(1024, 0.0);
    impulse[0] = 1.0;
    reverb.Run({impulse}, 1024, 44100);
    // Starts after the first render, so only what the rate change logs is counted.
    CapturedStderr captured;
    const auto got = reverb.Run({impulse}, 1024, 48000);
    EXPECT_EQ(captured.Take().count("Incompatible reverb context! Reinitialize"), 1);
    EXPECT_EQ(reverb.State()->sampleRate, 48000);
    // The new wet signal would start at frame 480 + 941 = 1421, beyond this block, so only the dry
    // impulse is expected. State kept from the 44.1 kHz run would show at 441 + 865 - 1024 = frame
    // 282.
    EXPECT_LT(MaxDifference(got, Reference(SParams{}, 48000, {impulse})), 1e-6);
}
