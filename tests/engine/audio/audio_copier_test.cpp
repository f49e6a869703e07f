// The sample format copier: identity, conversions against double-precision references, channel
// maps (including ones that name channels the input does not have) and the converter cache.

#include "engine/audio/nv_audio_copier.h"
#include "engine/foundation/nv_result.h"
#include "tests/engine/audio/audio_test_support.h"
#include "tests/support/capture_stderr.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

using namespace vantrel::test;

namespace {

// An empty map leaves the channel map parameter unset instead of storing a zero-length array, so
// the copier works with its default channel layout.
CNvComPtr<INvEffectSettings> CopierSettings(INvAudioEffect* copier, int32_t format, int32_t channels,
                                            std::vector<int32_t> map = {})
{
    CNvComPtr<INvEffectSettings> settings = MakeSettings(copier);
    settings->SetMenuParam(NV_AUDIO_COPIER_SAMPLE_FORMAT, uint32_t(format));
    settings->SetIntParam(NV_AUDIO_COPIER_CHANNEL_COUNT, channels);
    if (!map.empty())
        settings->SetIntArray(NV_AUDIO_COPIER_CHANNEL_MAP, map.data(), int32_t(map.size()));
    return settings;
}

// Through the render entry, as every caller of the copier but the waveform engine uses it.
NvResult Copy(INvAudioEffect* copier, INvAudioSamples* input, INvEffectSettings* settings,
              CNvComPtr<INvAudioSamples>* out)
{
    CNvComPtr<INvAudioEffectResourceManager> manager;
    NvCreateAudioEffectResourceManager(HostAllocator().Get(), manager.ReleaseAndGetAddressOf());
    INvAudioSamples* inputs[1] = {input};
    // ReleaseAndGetAddressOf drops whatever block the caller's pointer still holds, so a test can
    // pass the same variable to several copies in a row.
    return NvRenderAudioEffect(copier, manager.Get(), inputs, 1, settings, nullptr, 0,
                               out->ReleaseAndGetAddressOf());
}

// Size of one quantisation step with full scale at 1.0. The remainder by 5 gives the interleaved
// and the planar form of a sample type the same step. The other types are finer than 1e-6, which
// is then simply the allowed error.
double Lsb(int32_t format)
{
    switch (format % 5) {
    case 0:
        return 1.0 / 128.0;
    case 1:
        return 1.0 / 32768.0;
    default:
        return 1e-6;
    }
}

} // namespace

// Compares pointers, so the pass-through makes no copy, and writing into the result would change
// the input. The {1, 0} map is ignored since no conversion runs;
// ChannelMapSwapsWhenAConversionRuns shows the same map at work.
TEST(AudioCopier, SameFormatAndChannelsIsTheInputItselfWhateverTheMap)
{
    CNvComPtr<INvAudioEffect> copier = MakeEffect("audio_copier");
    ASSERT_TRUE(copier);
    CNvComPtr<INvAudioSamples> in = MakeBlock(NV_SAMPLEFMT_S16, 2, 100, Ramp);
    for (const std::vector<int32_t>& map : {std::vector<int32_t>{}, std::vector<int32_t>{1, 0}}) {
        CNvComPtr<INvAudioSamples> out;
        ASSERT_EQ(
            Copy(copier.Get(), in.Get(), CopierSettings(copier.Get(), NV_SAMPLEFMT_S16, 2, map).Get(), &out),
            NV_NOERROR);
        EXPECT_EQ(out.Get(), in.Get());
    }
}

TEST(AudioCopier, ConvertsEveryFormatPairToTheReference)
{
    CNvComPtr<INvAudioEffect> copier = MakeEffect("audio_copier");
    for (int32_t from = NV_SAMPLEFMT_U8; from <= NV_SAMPLEFMT_LAST; ++from) {
        CNvComPtr<INvAudioSamples> in = MakeBlock(from, 2, 37, Sine);
        for (int32_t to = NV_SAMPLEFMT_U8; to <= NV_SAMPLEFMT_LAST; ++to) {
            if (to == from)
                continue;
            SCOPED_TRACE(testing::Message() << from << " -> " << to);
            CNvComPtr<INvAudioSamples> out;
            ASSERT_EQ(Copy(copier.Get(), in.Get(), CopierSettings(copier.Get(), to, 2).Get(), &out),
                      NV_NOERROR);
            ASSERT_EQ(out->GetSampleFormat(), to);
            ASSERT_EQ(out->GetActualSampleCount(), 37);
            ASSERT_EQ(out->GetSampleRate(), 48000);
            // The coarser of the two formats sets the limit: U8 to S16 allows 1/128, not 1/32768.
            // The extra 1e-9 keeps a difference of exactly one step from failing through rounding.
            // Samples are compared with the input block as stored, so the loss in making that
            // block does not count.
            const double tolerance = std::max(Lsb(from), Lsb(to)) + 1e-9;
            for (int f = 0; f < 37; ++f)
                for (int ch = 0; ch < 2; ++ch)
                    ASSERT_NEAR(SampleAt(out.Get(), f, ch), SampleAt(in.Get(), f, ch), tolerance) << f;
        }
    }
}

TEST(AudioCopier, ChannelMapSwapsWhenAConversionRuns)
{
    CNvComPtr<INvAudioEffect> copier = MakeEffect("audio_copier");
    CNvComPtr<INvAudioSamples> in = MakeBlock(NV_SAMPLEFMT_S16, 2, 50, Ramp);
    CNvComPtr<INvAudioSamples> out;
    ASSERT_EQ(
        Copy(copier.Get(), in.Get(), CopierSettings(copier.Get(), NV_SAMPLEFMT_FLT, 2, {1, 0}).Get(), &out),
        NV_NOERROR);
    for (int f = 0; f < 50; ++f) {
        // Map element k names the input channel that feeds output channel k. No tolerance is
        // needed, because a 16-bit sample divided by 32768 fits exactly in a float.
        ASSERT_DOUBLE_EQ(SampleAt(out.Get(), f, 0), SampleAt(in.Get(), f, 1));
        ASSERT_DOUBLE_EQ(SampleAt(out.Get(), f, 1), SampleAt(in.Get(), f, 0));
    }
    // A map longer than the input's channels is cut to them.
    ASSERT_EQ(Copy(copier.Get(), in.Get(),
                   CopierSettings(copier.Get(), NV_SAMPLEFMT_FLT, 2, {1, 0, 5, 7}).Get(), &out),
              NV_NOERROR);
    // The cut leaves {1, 0}, so 5 and 7 are never checked against the two input channels; within
    // that length such elements would be refused, as the next test shows.
    EXPECT_DOUBLE_EQ(SampleAt(out.Get(), 3, 0), SampleAt(in.Get(), 3, 1));
}

TEST(AudioCopier, RefusesMapElementsNamingMissingChannels)
{
    CNvComPtr<INvAudioEffect> copier = MakeEffect("audio_copier");
    struct SCase
    {
        int channels;
        std::vector<int32_t> map;
    };
    // Mono has only channel 0, so 1 is out of range; with two channels 2 is one too many, even
    // after a valid first element; negative numbers are refused too. No map is longer than its
    // input's channel count, so cutting cannot remove the bad element.
    const SCase cases[] = {{1, {1}}, {2, {0, 2}}, {2, {-1, 0}}};
    for (const SCase& c : cases) {
        SCOPED_TRACE(testing::Message() << c.channels << " channels, map[0]=" << c.map[0]);
        CNvComPtr<INvAudioSamples> in = MakeBlock(NV_SAMPLEFMT_FLT, c.channels, 32, Sine);
        // Capture has to begin before the copy, which is when the log line is written.
        CapturedStderr captured;
        CNvComPtr<INvAudioSamples> out;
        // The output format differs from the input's, otherwise the two-channel cases would pass
        // straight through and the map would not be looked at.
        EXPECT_EQ(Copy(copier.Get(), in.Get(), CopierSettings(copier.Get(), NV_SAMPLEFMT_S16, 2, c.map).Get(),
                       &out),
                  NV_E_FAIL);
        EXPECT_FALSE(out);
        EXPECT_TRUE(captured.Take().contains("Channel map element")) << "no log line";
    }
}

TEST(AudioCopier, MonoSpreadsToStereoAtCentreLevel)
{
    CNvComPtr<INvAudioEffect> copier = MakeEffect("audio_copier");
    CNvComPtr<INvAudioSamples> in = MakeBlock(NV_SAMPLEFMT_FLT, 1, 64, Sine);
    CNvComPtr<INvAudioSamples> out;
    ASSERT_EQ(Copy(copier.Get(), in.Get(), CopierSettings(copier.Get(), NV_SAMPLEFMT_FLT, 2).Get(), &out),
              NV_NOERROR);
    ASSERT_EQ(out->GetChannelCount(), 2);
    // The centre share sqrt(0.5) times a gain of 1.414 is about 0.99985, not 1. At a sample of 0.5
    // a plain duplicate would be off by about 7.5e-5, far over the 1e-6 limit, so this tells the
    // mix from a copy.
    const double level = 1.414 * std::sqrt(0.5);
    for (int f = 0; f < 64; ++f)
        for (int ch = 0; ch < 2; ++ch)
            ASSERT_NEAR(SampleAt(out.Get(), f, ch), SampleAt(in.Get(), f, 0) * level, 1e-6) << f;
}

// Surround sound mixed down to stereo, as an export of a 5.1 or 3.0 clip to stereo does it: every
// input channel a full-scale sine in phase (the most a downmix must hold) comes out below full
// scale in every output format, at about the input's level.
TEST(AudioCopier, SurroundDownmixStaysBelowFullScale)
{
    const struct
    {
        int channels;
        int32_t format;
    } cases[] = {{6, NV_SAMPLEFMT_FLT}, {6, NV_SAMPLEFMT_FLTP}, {6, NV_SAMPLEFMT_S16},
                 {6, NV_SAMPLEFMT_DBL}, {3, NV_SAMPLEFMT_FLT},  {3, NV_SAMPLEFMT_S32}};
    CNvComPtr<INvAudioEffect> copier = MakeEffect("audio_copier");
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.channels << " channels to format " << c.format);
        // One period is about 126 frames (2π / 0.05), so 512 frames hold four of them and the
        // sampled peak comes very close to 0.95.
        CNvComPtr<INvAudioSamples> in = MakeBlock(NV_SAMPLEFMT_FLT, c.channels, 512,
                                                  [](int f, int) { return 0.95 * std::sin(0.05 * f); });
        CNvComPtr<INvAudioSamples> out;
        ASSERT_EQ(Copy(copier.Get(), in.Get(), CopierSettings(copier.Get(), c.format, 2).Get(), &out),
                  NV_NOERROR);
        ASSERT_EQ(out->GetChannelCount(), 2);
        double peak = 0;
        for (int f = 0; f < 512; ++f)
            for (int ch = 0; ch < 2; ++ch)
                peak = std::max(peak, std::abs(SampleAt(out.Get(), f, ch)));
        // Adding a centre at 0.707 to a full side channel would reach about 0.95 * 1.707 = 1.62.
        // Float output would show that value and integer output would clip near 1.0, so a limit of
        // 0.99 catches both.
        EXPECT_LT(peak, 0.99);
        EXPECT_GT(peak, 0.9) << "the downmix keeps the input's level";
    }
}

TEST(AudioCopier, CacheKeepsTheFiveMostRecentConversionsFirst)
{
    RegisterAudioEffects();
    CNvComPtr<INvAudioEffect> effect = MakeEffect("audio_copier");
    // The cache list is not on the effect interface, so the test needs the concrete class.
    auto* copier = dynamic_cast<CNvAudioCopier*>(effect.Get());
    ASSERT_NE(copier, nullptr);
    CNvComPtr<INvAudioSamples> in = MakeBlock(NV_SAMPLEFMT_FLT, 2, 16, Sine);
    // Six targets, one more than the cache holds, and none equal to the input's format, since a
    // pass-through would need no converter.
    const int32_t targets[] = {NV_SAMPLEFMT_U8,  NV_SAMPLEFMT_S16,  NV_SAMPLEFMT_S32,
                               NV_SAMPLEFMT_DBL, NV_SAMPLEFMT_S16P, NV_SAMPLEFMT_FLTP};
    // Calls the effect directly on one copier object, whose cache lasts from call to call. Input
    // and channel count stay the same, so only the output format tells the conversions apart.
    auto render = [&](int32_t to) {
        CNvComPtr<INvAudioSamples> out;
        CNvComPtr<INvEffectSettings> settings = CopierSettings(effect.Get(), to, 2);
        INvAudioSamples* inputs[1] = {in.Get()};
        ASSERT_EQ(effect->Render(inputs, 1, settings.Get(), nullptr, 0, out.ReleaseAndGetAddressOf()),
                  NV_NOERROR);
    };
    auto order = [&] {
        std::vector<int32_t> formats;
        for (const auto& key : copier->CachedConversions())
            formats.push_back(key.outputFormat);
        return formats;
    };
    for (int32_t to : targets)
        render(to);
    // Newest first: the sixth conversion pushed out U8, the first one made.
    EXPECT_EQ(order(), (std::vector<int32_t>{NV_SAMPLEFMT_FLTP, NV_SAMPLEFMT_S16P, NV_SAMPLEFMT_DBL,
                                             NV_SAMPLEFMT_S32, NV_SAMPLEFMT_S16}));
    render(NV_SAMPLEFMT_S32); // a hit moves to the front
    EXPECT_EQ(order(), (std::vector<int32_t>{NV_SAMPLEFMT_S32, NV_SAMPLEFMT_FLTP, NV_SAMPLEFMT_S16P,
                                             NV_SAMPLEFMT_DBL, NV_SAMPLEFMT_S16}));
    render(NV_SAMPLEFMT_U8); // the first conversion was dropped: built anew, the oldest goes
    // S16 was last because the S32 hit moved only S32; the new U8 converter goes to the front and
    // S16 drops out.
    EXPECT_EQ(order(), (std::vector<int32_t>{NV_SAMPLEFMT_U8, NV_SAMPLEFMT_S32, NV_SAMPLEFMT_FLTP,
                                             NV_SAMPLEFMT_S16P, NV_SAMPLEFMT_DBL}));
}
