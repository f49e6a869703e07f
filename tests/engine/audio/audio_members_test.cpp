// The mixer, fading and volume members through the render entry, against double-precision
// references computed from the fixtures' known samples.

#include "engine/audio/nv_audio_mixer.h"
#include "engine/effects/nv_audio_effect.h"
#include "engine/foundation/nv_result.h"
#include "tests/engine/audio/audio_test_support.h"
#include "tests/support/capture_stderr.h"

#include <gtest/gtest.h>

#include <array>
#include <limits>

using namespace vantrel::test;

namespace {

CNvComPtr<INvAudioEffectResourceManager> Manager()
{
    // Runs on each render, since RenderWith asks for a new manager every time.
    RegisterAudioEffects();
    CNvComPtr<INvAudioEffectResourceManager> manager;
    NvCreateAudioEffectResourceManager(HostAllocator().Get(), manager.ReleaseAndGetAddressOf());
    return manager;
}

NvResult RenderWith(INvAudioEffect* effect, std::vector<INvAudioSamples*> inputs, INvEffectSettings* settings,
                    CNvComPtr<INvAudioSamples>* out)
{
    // ReleaseAndGetAddressOf drops the block left from an earlier render, so one `out` can serve
    // several calls in a row.
    return NvRenderAudioEffect(effect, Manager().Get(), inputs.data(), int32_t(inputs.size()), settings,
                               nullptr, 0, out->ReleaseAndGetAddressOf());
}

// Quantisation of a reference value to the block format: 16-bit truncation with saturation.
double Quantised(double value, int32_t format)
{
    // Float formats hold the value as it is, with neither rounding nor saturation.
    if (format != NV_SAMPLEFMT_S16)
        return value;
    // Truncation goes towards zero: 1.6 steps become 1 and -1.6 become -1. Positive full scale
    // saturates, as 1.0 would be 32768 and is held at 32767, while -1.0 fits exactly.
    return std::max(-32768.0, std::min(32767.0, std::trunc(value * 32768.0))) / 32768.0;
}

void SetGains(INvEffectSettings* settings, const std::vector<std::array<float, 4>>& perInput)
{
    // The order matches the four columns of each input's gains: left to left, left to right, right
    // to right, right to left. The last two are easily swapped.
    const int32_t ids[4] = {NV_AUDIO_MIXER_LEFT_TO_LEFT, NV_AUDIO_MIXER_LEFT_TO_RIGHT,
                            NV_AUDIO_MIXER_RIGHT_TO_RIGHT, NV_AUDIO_MIXER_RIGHT_TO_LEFT};
    // Turns one row per input into one array per parameter: rows {0.5, 0.25, 0.75, 0.125} and {10,
    // 0, -1, 0.5} set left-to-left to {0.5, 10} and right-to-left to {0.125, 0.5}.
    for (int k = 0; k < 4; ++k) {
        std::vector<float> values;
        for (const auto& gains : perInput)
            values.push_back(gains[size_t(k)]);
        settings->SetFloatArray(ids[k], values.data(), int32_t(values.size()));
    }
}

} // namespace

TEST(AudioMixer, SumsEachInputThroughItsOwnGainMatrix)
{
    CNvComPtr<INvAudioEffect> mixer = MakeEffect("audio_mixer");
    ASSERT_TRUE(mixer);
    for (int32_t format : {NV_SAMPLEFMT_S16, NV_SAMPLEFMT_FLT}) {
        for (int frames : {1, 7, 1024}) {
            SCOPED_TRACE(testing::Message() << "format " << format << " frames " << frames);
            CNvComPtr<INvAudioSamples> a = MakeBlock(format, 2, frames, Ramp);
            CNvComPtr<INvAudioSamples> b = MakeBlock(format, 2, frames, Sine);
            CNvComPtr<INvAudioSamples> c = MakeBlock(format, 2, frames, Sine);
            CNvComPtr<INvEffectSettings> settings = MakeSettings(mixer.Get());
            // The third input takes the defaults (1, 0, 1, 0): the arrays hold two elements.
            const std::vector<std::array<float, 4>> gains = {{0.5f, 0.25f, 0.75f, 0.125f}, {10, 0, -1, 0.5f}};
            SetGains(settings.Get(), gains);
            CNvComPtr<INvAudioSamples> out;
            ASSERT_EQ(RenderWith(mixer.Get(), {a.Get(), b.Get(), c.Get()}, settings.Get(), &out), NV_NOERROR);
            ASSERT_EQ(out->GetActualSampleCount(), frames);
            // The second input's gains as they take effect: 10 is held at 32767 / 4096 =
            // 7.999755859375 and -1 at 0, while 0 and 0.5 lie within the range and pass unchanged.
            const double g1[4] = {7.999755859375, 0, 0, 0.5};
            for (int f = 0; f < frames; ++f) {
                const double aL = SampleAt(a.Get(), f, 0), aR = SampleAt(a.Get(), f, 1);
                const double bL = SampleAt(b.Get(), f, 0), bR = SampleAt(b.Get(), f, 1);
                const double cL = SampleAt(c.Get(), f, 0), cR = SampleAt(c.Get(), f, 1);
                // Saturation applies again after each input in 16 bits.
                double left = Quantised(0.5 * aL + 0.125 * aR, format);
                double right = Quantised(0.25 * aL + 0.75 * aR, format);
                left = Quantised(left + g1[0] * bL + g1[3] * bR, format);
                right = Quantised(right + g1[1] * bL + g1[2] * bR, format);
                left = Quantised(left + cL, format);
                right = Quantised(right + cR, format);
                // Just over one 16-bit step, as the mixer's integer arithmetic may end one step
                // away from the double-precision reference; the extra hundredth absorbs rounding
                // in the comparison.
                const double tolerance = format == NV_SAMPLEFMT_S16 ? 1.01 / 32768.0 : 1e-5;
                ASSERT_NEAR(SampleAt(out.Get(), f, 0), left, tolerance) << f;
                ASSERT_NEAR(SampleAt(out.Get(), f, 1), right, tolerance) << f;
            }
        }
    }
}

TEST(AudioMixer, IdentityOnlyForOneInputWithUnityGainsSet)
{
    CNvComPtr<INvAudioEffect> mixer = MakeEffect("audio_mixer");
    CNvComPtr<INvAudioSamples> a = MakeBlock(NV_SAMPLEFMT_S16, 2, 64, Ramp);
    CNvComPtr<INvEffectSettings> settings = MakeSettings(mixer.Get());

    // No gains set: not an identity, but rendered through the defaults it is unchanged.
    CNvComPtr<INvAudioSamples> out;
    ASSERT_EQ(RenderWith(mixer.Get(), {a.Get()}, settings.Get(), &out), NV_NOERROR);
    // Identity is judged by the object and not by its content: here the samples are equal but the
    // block is a new one.
    EXPECT_NE(out.Get(), a.Get());
    for (int f = 0; f < 64; ++f)
        for (int ch = 0; ch < 2; ++ch)
            ASSERT_EQ(SampleAt(out.Get(), f, ch), SampleAt(a.Get(), f, ch));

    SetGains(settings.Get(), {{1, 0, 1, 0}});
    ASSERT_EQ(RenderWith(mixer.Get(), {a.Get()}, settings.Get(), &out), NV_NOERROR);
    EXPECT_EQ(out.Get(), a.Get());
    // Unity gains do not make an identity with two inputs, since their sum differs from either.
    ASSERT_EQ(RenderWith(mixer.Get(), {a.Get(), a.Get()}, settings.Get(), &out), NV_NOERROR);
    EXPECT_NE(out.Get(), a.Get());
    // A deviation of 0.005 from unity is already enough for a real mix.
    SetGains(settings.Get(), {{1.005f, 0, 1.005f, 0}});
    ASSERT_EQ(RenderWith(mixer.Get(), {a.Get()}, settings.Get(), &out), NV_NOERROR);
    EXPECT_NE(out.Get(), a.Get());
}

TEST(AudioMixer, NaNGainsCountAsZero)
{
    CNvComPtr<INvAudioEffect> mixer = MakeEffect("audio_mixer");
    const float nan = std::numeric_limits<float>::quiet_NaN();
    for (int32_t format : {NV_SAMPLEFMT_S16, NV_SAMPLEFMT_FLT}) {
        CNvComPtr<INvAudioSamples> a = MakeBlock(format, 2, 9, [](int, int) { return 0.75; });
        CNvComPtr<INvEffectSettings> settings = MakeSettings(mixer.Get());
        // Left is fed by NaN alone, from both input channels, and must come out silent. Right
        // keeps its unity gain and shows that a NaN does not spread to the other output.
        SetGains(settings.Get(), {{nan, 0, 1, nan}});
        CNvComPtr<INvAudioSamples> out;
        ASSERT_EQ(RenderWith(mixer.Get(), {a.Get()}, settings.Get(), &out), NV_NOERROR);
        for (int f = 0; f < 9; ++f) {
            EXPECT_EQ(SampleAt(out.Get(), f, 0), 0.0) << format;
            EXPECT_NEAR(SampleAt(out.Get(), f, 1), 0.75, 1e-6) << format;
        }
    }
}

TEST(AudioFading, CrossFadesLinearlyByProgress)
{
    CNvComPtr<INvAudioEffect> fading = MakeEffect("audio_fading");
    ASSERT_TRUE(fading);
    // Planar float too: the engine's mixes are crossfaded as they are.
    for (int32_t format : {NV_SAMPLEFMT_S16, NV_SAMPLEFMT_FLT, NV_SAMPLEFMT_FLTP}) {
        CNvComPtr<INvAudioSamples> a = MakeBlock(format, 2, 1024, Ramp);
        CNvComPtr<INvAudioSamples> b = MakeBlock(format, 2, 1024, Sine);
        // The end points differ: 0 hands the first input on, while 1 still renders a new block
        // that equals the second input.
        for (double p : {0.0, 0.25, 0.5, 1.0}) {
            SCOPED_TRACE(testing::Message() << "format " << format << " p " << p);
            CNvComPtr<INvEffectSettings> settings = MakeSettings(fading.Get());
            settings->SetFloatParam(100, p);
            CNvComPtr<INvAudioSamples> out;
            ASSERT_EQ(RenderWith(fading.Get(), {a.Get(), b.Get()}, settings.Get(), &out), NV_NOERROR);
            if (p == 0.0) {
                EXPECT_EQ(out.Get(), a.Get()); // the input itself
                continue;
            }
            EXPECT_NE(out.Get(), b.Get());
            EXPECT_EQ(out->GetSampleFormat(), format) << "mixed in the inputs' own format";
            for (int f = 0; f < 1024; ++f) {
                for (int ch = 0; ch < 2; ++ch) {
                    // In 16 bits the faded first input is truncated before the second is added,
                    // and the sum is truncated again. With both samples at 3 steps and p = 0.25,
                    // 2.25 becomes 2, then 2.75 becomes 2, where a single truncation of the sum
                    // would give 3.
                    const double expected = Quantised(Quantised((1 - p) * SampleAt(a.Get(), f, ch), format) +
                                                          p * SampleAt(b.Get(), f, ch),
                                                      format);
                    const double tolerance = format == NV_SAMPLEFMT_S16 ? 1.01 / 32768.0 : 1e-6;
                    ASSERT_NEAR(SampleAt(out.Get(), f, ch), expected, tolerance) << f;
                    if (p == 1.0) {
                        // At full progress the first input is weighted by zero, so the second must
                        // come through exactly, without the tolerance allowed above.
                        ASSERT_EQ(SampleAt(out.Get(), f, ch), SampleAt(b.Get(), f, ch)) << f;
                    }
                }
            }
        }
    }
}

TEST(AudioFading, RefusesInputsOfDifferentLengths)
{
    CNvComPtr<INvAudioEffect> fading = MakeEffect("audio_fading");
    CNvComPtr<INvAudioSamples> a = MakeBlock(NV_SAMPLEFMT_FLT, 2, 1024, Ramp);
    CNvComPtr<INvAudioSamples> b = MakeBlock(NV_SAMPLEFMT_FLT, 2, 1000, Sine);
    CNvComPtr<INvEffectSettings> settings = MakeSettings(fading.Get());
    settings->SetFloatParam(100, 0.5);
    // Has to exist before the render, because the refusal is logged during the call.
    CapturedStderr captured;
    CNvComPtr<INvAudioSamples> out;
    EXPECT_EQ(RenderWith(fading.Get(), {a.Get(), b.Get()}, settings.Get(), &out), NV_E_INVALID_ARGUMENT);
    EXPECT_FALSE(out);
    // The message counts inputs from zero, so "1th" is the second input, the one compared with the
    // first. The wording is matched literally.
    EXPECT_TRUE(captured.Take().contains(
        "The 1th input samples' sample count is not matching! audio effect=audio_fading"));
}

TEST(AudioVolume, AlwaysHandsItsInputOn)
{
    CNvComPtr<INvAudioEffect> volume = MakeEffect("audio_volume");
    ASSERT_TRUE(volume);
    CNvComPtr<INvEffectSettings> settings = MakeSettings(volume.Get());
    // Neither these values nor a planar 32-bit block of six channels makes a difference: the
    // effect returns the same object, so a volume of zero does not silence anything here.
    settings->SetFloatParam(100, 0.0);
    settings->SetFloatParam(200, 3.0);
    CNvComPtr<INvAudioSamples> a = MakeBlock(NV_SAMPLEFMT_S32P, 6, 32, Sine);
    CNvComPtr<INvAudioSamples> out;
    ASSERT_EQ(RenderWith(volume.Get(), {a.Get()}, settings.Get(), &out), NV_NOERROR);
    EXPECT_EQ(out.Get(), a.Get());
}
