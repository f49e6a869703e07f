// The stereo gain-matrix kernels against a double-precision reference, at every frame count
// around the vector step, with clamped, negative and NaN gains.

#include "engine/effects/nv_audio_mix_kernels.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

namespace {

double ClampedGain(double g)
{
    // Written as a negated comparison so that NaN also gives zero; `g <= 0.0` is false for NaN and
    // would let it through.
    if (!(g > 0.0))
        return 0.0;
    // The largest gain is 7.999755859375, so a gain of 9 is expected to act as that value.
    return std::min(g, 8.0 - 1.0 / 4096.0);
}

// left = a·L + d·R, right = b·L + c·R (+ destination), in double precision.
void Reference(const std::vector<double>& in, const std::vector<double>& dst, const float gains[4],
               bool accumulate, std::vector<double>* out)
{
    // The left output uses gains 0 and 3, the right one gains 1 and 2. For {0.3, 0.2, 1.7, 0.05}
    // that is left = 0.3 L + 0.05 R and right = 0.2 L + 1.7 R.
    const double a = ClampedGain(gains[0]), b = ClampedGain(gains[1]), c = ClampedGain(gains[2]),
                 d = ClampedGain(gains[3]);
    out->resize(in.size());
    // Comparing f + 1 with the size keeps an empty input out of the loop without an unsigned
    // subtraction that would wrap.
    for (size_t f = 0; f + 1 < in.size(); f += 2) {
        (*out)[f] = a * in[f] + d * in[f + 1] + (accumulate ? dst[f] : 0.0);
        (*out)[f + 1] = b * in[f] + c * in[f + 1] + (accumulate ? dst[f + 1] : 0.0);
    }
}

std::vector<int16_t> S16Input(int frames)
{
    std::vector<int16_t> v(size_t(2 * frames));
    // Starts at -32768, then -24849, and wraps through the whole 16-bit range. The multiplier is
    // odd, so no value repeats within 65536 samples.
    for (int i = 0; i < 2 * frames; ++i)
        v[size_t(i)] = int16_t(((i * 7919) % 65536) - 32768);
    return v;
}

struct SGainCase
{
    const char* name;
    float gains[4];
};

// After clamping, the negative case leaves left = 0.25 R and right = 0.5 L. The NaN case leaves
// the left output at zero and passes the right channel unchanged.
const SGainCase kGainCases[] = {
    {"identity", {1, 0, 1, 0}},
    {"mono", {0.5f, 0.5f, 0.5f, 0.5f}},
    {"swap", {0, 1, 0, 1}},
    {"uneven", {0.3f, 0.2f, 1.7f, 0.05f}},
    {"above the maximum", {9, 0, 9, 0}},
    {"negative", {-1, 0.5f, -3, 0.25f}},
    {"NaN", {std::numeric_limits<float>::quiet_NaN(), 0, 1, std::numeric_limits<float>::quiet_NaN()}},
};

} // namespace

TEST(AudioMixKernels, S16MatchesTheReferenceTruncatedAndSaturatedAtEveryCount)
{
    for (const SGainCase& gc : kGainCases) {
        // Starting at zero includes the empty call, for which the vectors hold nothing to compare.
        for (int frames = 0; frames <= 17; ++frames) {
            for (bool accumulate : {false, true}) {
                SCOPED_TRACE(testing::Message() << gc.name << " frames=" << frames << " acc=" << accumulate);
                const std::vector<int16_t> in = S16Input(frames);
                std::vector<int16_t> out(in.size());
                // The destination begins with non-zero values between -10000 and 9999, so without
                // accumulation any sample the kernel fails to overwrite stands out.
                for (size_t i = 0; i < out.size(); ++i)
                    out[i] = int16_t(int(i * 1237 % 20000) - 10000);
                const std::vector<double> inD(in.begin(), in.end());
                // Copied before the call, because the kernel writes its result over the same
                // destination.
                const std::vector<double> dstD(out.begin(), out.end());
                std::vector<double> ref;
                Reference(inD, dstD, gc.gains, accumulate, &ref);
                NvMixStereoS16(frames, gc.gains, in.data(), out.data(), accumulate);
                for (size_t i = 0; i < out.size(); ++i) {
                    // Truncation goes toward zero, so -2.7 becomes -2, and saturation follows:
                    // -32768 at the largest gain is about -262136 and ends at -32768.
                    const double expected = std::max(-32768.0, std::min(32767.0, std::trunc(ref[i])));
                    // Single-precision sums may land one step off the double result near a boundary.
                    EXPECT_NEAR(out[i], expected, 1.0) << "sample " << i;
                }
            }
        }
    }
}

TEST(AudioMixKernels, FloatMatchesTheReferenceUnsaturatedAtEveryCount)
{
    for (const SGainCase& gc : kGainCases) {
        for (int frames = 0; frames <= 9; ++frames) {
            for (bool accumulate : {false, true}) {
                SCOPED_TRACE(testing::Message() << gc.name << " frames=" << frames << " acc=" << accumulate);
                std::vector<float> in(size_t(2 * frames));
                std::vector<float> out(in.size());
                for (size_t i = 0; i < in.size(); ++i) {
                    // Inputs reach about 1.5 and gains almost 8, so expected sums go far beyond
                    // full scale and a clamp in the float kernel would be caught.
                    in[i] = float(std::sin(0.7 * double(i))) * 1.5f;
                    out[i] = float(std::cos(0.3 * double(i)));
                }
                const std::vector<double> inD(in.begin(), in.end());
                const std::vector<double> dstD(out.begin(), out.end());
                std::vector<double> ref;
                Reference(inD, dstD, gc.gains, accumulate, &ref);
                NvMixStereoFloat(frames, gc.gains, in.data(), out.data(), accumulate);
                for (size_t i = 0; i < out.size(); ++i) {
                    ASSERT_FALSE(std::isnan(out[i]));
                    // The tolerance grows with the result: 1e-5 near zero, about 1.3e-4 for a sum
                    // of 12.
                    EXPECT_NEAR(out[i], ref[i], 1e-5 * (1.0 + std::fabs(ref[i])));
                }
            }
        }
    }
}

TEST(AudioMixKernels, VectorStepsEqualTheTailFrameForFrame)
{
    const float gains[4] = {0.3f, 0.2f, 1.7f, 0.05f};
    // 23 is prime, so a vector step of any smaller size above one leaves a tail.
    const int frames = 23;
    const std::vector<int16_t> in = S16Input(frames);
    std::vector<int16_t> whole(in.size(), 1000), single(in.size(), 1000);
    NvMixStereoS16(frames, gains, in.data(), whole.data(), true);
    // A call with one frame cannot fill a step of several frames, so this loop gives the tail's
    // result for each position.
    for (int f = 0; f < frames; ++f)
        NvMixStereoS16(1, gains, in.data() + 2 * f, single.data() + 2 * f, true);
    EXPECT_EQ(whole, single);

    std::vector<float> inF(size_t(2 * frames)), wholeF(inF.size(), 0.25f), singleF(inF.size(), 0.25f);
    for (size_t i = 0; i < inF.size(); ++i)
        inF[i] = float(std::sin(double(i)));
    NvMixStereoFloat(frames, gains, inF.data(), wholeF.data(), true);
    for (int f = 0; f < frames; ++f)
        NvMixStereoFloat(1, gains, inF.data() + 2 * f, singleF.data() + 2 * f, true);
    // Compared exactly, without a tolerance: the vector and tail paths must round alike, or a
    // sample would depend on where its block was cut.
    EXPECT_EQ(wholeF, singleF);
}

TEST(AudioMixKernels, S16AccumulationSaturatesInsteadOfWrapping)
{
    const float unity[4] = {1, 0, 1, 0};
    for (int frames : {1, 4, 5}) {
        std::vector<int16_t> in(size_t(2 * frames));
        for (size_t i = 0; i < in.size(); ++i)
            in[i] = (i % 2) ? -30000 : 30000;
        std::vector<int16_t> out(in.size(), 0);
        NvMixStereoS16(frames, unity, in.data(), out.data(), false);
        // The first call stored plus and minus 30000, so this one sums to plus and minus 60000.
        // Wrapping would turn 60000 into -5536, whereas saturation gives 32767.
        NvMixStereoS16(frames, unity, in.data(), out.data(), true);
        for (size_t i = 0; i < out.size(); ++i)
            EXPECT_EQ(out[i], (i % 2) ? -32768 : 32767) << "frames=" << frames << " sample " << i;
    }
}

TEST(AudioMixKernels, NaNGainCountsAsZero)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float gains[4] = {nan, nan, nan, nan};
    for (int frames : {1, 3, 4, 8}) {
        std::vector<int16_t> in(size_t(2 * frames), 12345);
        std::vector<int16_t> out(in.size(), 7);
        // Without accumulation, zero gains must still overwrite the old 7 with silence.
        NvMixStereoS16(frames, gains, in.data(), out.data(), false);
        EXPECT_EQ(out, std::vector<int16_t>(in.size(), 0)) << frames;
        std::vector<float> inF(in.size(), 0.5f), outF(in.size(), 0.25f);
        // With accumulation, zero gains add nothing, so the destination must keep exactly 0.25; a
        // NaN reaching the sum would fail the comparison.
        NvMixStereoFloat(frames, gains, inF.data(), outF.data(), true);
        EXPECT_EQ(outF, std::vector<float>(in.size(), 0.25f)) << frames;
    }
}
