// A timeline is heard: a picture track and two audio rows play through the real engine and its
// real components to the end, the paced output's audio reaching a recording silent device, whose
// samples are the rows' known levels at the playback rate; every credit comes back.

#include "engine/audio/nv_audio_effect_members.h"
#include "engine/audio/nv_streaming_audio_output.h"
#include "engine/audio/silent_audio_device.h"
#include "engine/foundation/nv_platform_event_handler.h"
#include "engine/foundation/nv_thread.h"
#include "engine/project/descriptions/nv_engine_timeline_desc.h"
#include "engine/streaming/nv_streaming_context.h"
#include "engine/streaming/nv_streaming_engine.h"
#include "engine/streaming/nv_streaming_output.h"
#include "tests/engine/streaming/heard_components_factory.h"
#include "tests/engine/streaming/streaming_test_support.h"
#include "tests/support/gl_test_environment.h"
#include "tests/support/indexed_clips.h"
#include "tests/support/media_fixtures.h"

#include <gtest/gtest.h>

#include <QCoreApplication>

#include <cmath>

using namespace vantrel::test;

namespace {

constexpr int64_t kSecond = 1000000;

template <typename Condition> bool PumpUntil(Condition condition)
{
    for (int i = 0; i < 15000 && !condition(); ++i) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        NvSleepMilliseconds(1);
    }
    return condition();
}

} // namespace

TEST(TimelineAudioPlayback, TwoRowsPlayToTheEndOnTheSilentDevice)
{
    VANTREL_REQUIRE_GL();
    NvCreateQtEventBridge();
    NvRegisterBuiltinAudioEffects(); // the audio source mixes with the built-in mixer
    const QString clip = IndexedClip();
    const QString quarter = ExpressionWavFixture("heard_dc025_48k.wav", "0.25|0.25", 48000, 3);
    const QString eighth = ExpressionWavFixture("heard_dc0125_441.wav", "0.125|0.125", 44100, 3);
    ASSERT_FALSE(clip.isEmpty() || quarter.isEmpty() || eighth.isEmpty());

    HeardComponentsFactory factory{NvGetStreamingComponentFactory()};
    CallLog log;
    RecordingEngineCallback callback{&log};
    std::unique_ptr<CNvStreamingEngine> engine(NvCreateStreamingEngine(0, &factory));
    ASSERT_TRUE(engine);
    engine->SetCallback(&callback);

    // Pictures for 2 s; a 48 kHz row for 2 s and a 44.1 kHz row joining it at 1 s.
    CNvEngineTimelineDesc d(SNvVideoResolution{320, 240, 1, 1, 1, 1, 0}, {25, 1}, 1, 44100, 2, nullptr);
    d.AddClipToTrack(d.AddTrack(nullptr), clip, 0, 2 * kSecond, 0, 2 * kSecond, false, nullptr, 0);
    ASSERT_TRUE(d.AddClipToAudioTrack(d.AddAudioTrack(), quarter, 0, 2 * kSecond, 0, 2 * kSecond, -1, false, false,
                                      nullptr));
    ASSERT_TRUE(d.AddClipToAudioTrack(d.AddAudioTrack(), eighth, kSecond, 2 * kSecond, 0, kSecond, -1, false, false,
                                      nullptr));
    const int32_t id = engine->AllocateTimelineId();
    ASSERT_TRUE(engine->AddEngineTimeline(&d, id));
    engine->VideoSource()->AddTimeline(id);
    engine->AudioSource()->AddTimeline(id);

    ASSERT_TRUE(engine->PlaybackTimeline(id, 0, 2 * kSecond, 7, SNvVideoResolution{320, 240, 1, 1, 1, 1, 0}, false,
                                         nullptr, 0));
    ASSERT_TRUE(PumpUntil([&] { return log.Count("cb OnPlaybackReachedEnd") == 1; }));
    // Every picture of the 2 s is shown, unless the machine falls behind the clock: then late ones
    // are skipped, never more shown.
    EXPECT_GE(log.Count("cb OnPlaybackPosition"), 1);
    EXPECT_LE(log.Count("cb OnPlaybackPosition"), 50);
    ASSERT_TRUE(PumpUntil([&] { return engine->GetState() == NV_STREAMING_STATE_STOPPED; }));
    EXPECT_EQ(engine->GetAudioCredits(), 14) << "every audio block's credit came back";
    EXPECT_EQ(engine->GetVideoCredits(), engine->GetVideoBudget());

    // The device heard the rows' levels at 44.1 kHz: 0.25 alone, then 0.375 with both.
    std::vector<int16_t> left;
    for (const SWrite& w : factory.devices->Writes())
        for (size_t i = 0; i < w.samples.size(); i += 2)
            left.push_back(w.samples[i]);
    size_t first = 0;
    while (first < left.size() && left[first] == 0)
        ++first; // silence the device played before the audio clock started
    ASSERT_GT(left.size(), first + 44100 + 22050) << "at least 1.5 s of audio reached the device";
    auto meanAround = [&](double seconds) {
        const size_t at = first + size_t(seconds * 44100);
        double sum = 0;
        for (size_t i = at - 500; i < at + 500; ++i)
            sum += left[i];
        return sum / 1000 / 32768.0;
    };
    EXPECT_NEAR(meanAround(0.5), 0.25, 2e-3);
    EXPECT_NEAR(meanAround(1.4), 0.375, 2e-3);
    engine.reset();
}
