// Effects that keep state from one frame or block to the next (the echo's delay line, the reverb's
// tail, the video echo's trail of earlier pictures) start every run afresh: on one engine, an export
// that follows an export of other material equals the same export made first, from a fresh engine.
// Each clip is loud (or white) for its first second and silent (or black) after it; the runs are
// the silent stretch, then the loud one, then the silent stretch again.

#include "engine/project/nv_app_fx_instance.h"
#include "engine/project/nv_proj_clip.h"
#include "engine/project/nv_proj_timeline.h"
#include "engine/project/nv_proj_track.h"
#include "engine/streaming/nv_streaming_context.h"
#include "tests/engine/streaming/context_fixture.h"
#include "tests/support/capture_stderr.h"
#include "tests/support/media_fixtures.h"
#include "tests/support/media_probe.h"
#include "tests/support/test_environment.h"

#include <QCoreApplication>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

using namespace vantrel::test;

namespace {

constexpr int kToolWaitMs = 120000;
constexpr int kRate = 48000;
constexpr int64_t kSecond = 1000000;
// Export flags: each test leaves out the stream it does not examine, so the sound test exports
// without pictures and the picture test without sound.
constexpr uint32_t kNoAudio = 0x4;
constexpr uint32_t kNoVideo = 0x8;

// Root mean square of the samples, summed in double so that a long run of small floats keeps its
// precision. No samples give 0 instead of a division by zero. A plain sine of amplitude 0.5 gives
// about 0.354.
double Rms(const std::vector<float>& samples)
{
    double sum = 0;
    for (float v : samples)
        sum += double(v) * v;
    return samples.empty() ? 0.0 : std::sqrt(sum / double(samples.size()));
}

class EffectStateBetweenRuns : public ::testing::Test
{
protected:
    void SetUp() override
    {
        VANTREL_REQUIRE_GL();
        NvSetStreamingComponentFactory(nullptr); // the engine's real components
        context = CNvStreamingContext::Init(nullptr, 0);
        ASSERT_NE(context, nullptr);
        context->SetCallback(&app);
        ASSERT_TRUE(context->CreateTimeline(SNvVideoResolution{64, 48, 1, 1, 1, 1, 0}, SNvRational{25, 1},
                                            SNvAudioResolution{kRate, 0, 2}, &timeline, 0));
        // The recording callback writes this name for the timeline, which is why Export expects a
        // "t" in the finish line.
        app.names[timeline] = "t";
        folder = MakeTempDir("effect-state");
    }
    // Runs even when SetUp stopped at a failed assertion, hence the checks for null. The clip's
    // reference goes first, then the timeline, and the context is closed last because the timeline
    // is removed through it.
    void TearDown() override
    {
        clip.Reset();
        if (context && timeline) {
            context->RemoveTimeline(timeline);
            timeline->Release();
        }
        CNvStreamingContext::Close();
    }

    // The export's finish notice arrives through the event loop, so waiting has to pump events
    // rather than just sleep. The number of rounds is bounded, so a lost notice fails the test
    // instead of hanging it.
    template <typename Condition> bool PumpUntil(Condition condition)
    {
        for (int i = 0; i < 120000 && !condition(); ++i) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
            NvSleepMilliseconds(1);
        }
        return condition();
    }

    // Exports [start, end) of the timeline into a new file of the folder; its path, or empty.
    QString Export(int64_t start, int64_t end, uint32_t flags, const char* extension)
    {
        // The counter gives each export its own file (run1.m4a, run2.m4a and so on), so a later
        // run cannot overwrite or be mistaken for an earlier one.
        const QString path = folder + QStringLiteral("/run%1.%2").arg(++runs).arg(QLatin1String(extension));
        // Without this the finish line of the previous export would satisfy the wait at once.
        log.Clear();
        if (!context->CompileTimeline(timeline, start, end, path, 0, 0, 1.0f, {}, flags)) {
            ADD_FAILURE() << "the export was refused";
            return {};
        }
        if (!PumpUntil([&] { return log.Count("app OnCompileFinished") > 0; })) {
            ADD_FAILURE() << "the export never finished";
            return {};
        }
        // Comparing the whole list also catches a second finish notice. A mismatch is recorded but
        // does not end the run, so the path is still returned and the samples are compared too.
        EXPECT_EQ(log.With("app OnCompileFinished"),
                  std::vector<std::string>{"app OnCompileFinished t 0 0 0 0"});
        return path;
    }

    CallLog log;
    RecordingAppCallback app{&log};
    CNvStreamingContext* context = nullptr;
    CNvProjTimeline* timeline = nullptr;
    CNvComPtr<CNvProjClip> clip;
    QString folder;
    int runs = 0;
};

TEST_F(EffectStateBetweenRuns, AnAudioEffectHearsNothingOfTheRunBefore)
{
    // At t = 0.5 the factor sgn(1-t)+1 is 2, giving sines of amplitude 0.5; at t = 2 it is 0,
    // giving silence. The two channels carry different tones, 440 and 660 Hz.
    const QString sound = ExpressionWavFixture(QStringLiteral("loud_then_silent_3s.wav"),
                                               // (sgn(1 - t) + 1) / 2: 1 for the first second, 0 after.
                                               QStringLiteral("0.25*sin(2*PI*440*t)*(sgn(1-t)+1)|"
                                                              "0.25*sin(2*PI*660*t)*(sgn(1-t)+1)"),
                                               kRate, 3.0);
    ASSERT_FALSE(sound.isEmpty());
    CNvProjAudioTrack* track = nullptr;
    timeline->AppendAudioTrack(&track);
    ASSERT_NE(track, nullptr);
    CNvProjClip* added = nullptr;
    EXPECT_EQ(track->AppendClip(sound, &added), 0);
    track->Release();
    ASSERT_NE(added, nullptr);
    clip = CNvComPtr<CNvProjClip>::Adopt(added);

    for (const char* effect : {"Audio Echo", "Audio Reverb"}) {
        SCOPED_TRACE(effect);
        CNvProjAudioFx* fx = nullptr;
        ASSERT_TRUE(clip->AppendAudioFx(QString::fromLatin1(effect), &fx));
        // Takes over the reference from AppendAudioFx, so the effect object lives until the end of
        // this pass, past its removal from the clip.
        const CNvComPtr<CNvProjAudioFx> held = CNvComPtr<CNvProjAudioFx>::Adopt(fx);
        // The stretch from 2 s to 3 s starts a full second after the sound has ended. Its source
        // is silent, so anything heard in it later must come from state the effect kept.
        const std::vector<float> fresh =
            DecodeFileAudio(Export(2 * kSecond, 3 * kSecond, kNoVideo, "m4a"), 2, kToolWaitMs);
        const std::vector<float> loud = DecodeFileAudio(Export(0, kSecond, kNoVideo, "m4a"), 2, kToolWaitMs);
        const std::vector<float> after =
            DecodeFileAudio(Export(2 * kSecond, 3 * kSecond, kNoVideo, "m4a"), 2, kToolWaitMs);
        ASSERT_FALSE(fresh.empty());
        EXPECT_GT(Rms(loud), 0.1) << "the effect heard the loud second";
        EXPECT_LT(Rms(fresh), 1e-3) << "the silent stretch is silent from a fresh engine";
        // Must hold before the loop below, which reads both runs at the same index.
        ASSERT_EQ(after.size(), fresh.size());
        float largest = 0;
        for (size_t i = 0; i < fresh.size(); ++i)
            largest = std::max(largest, std::fabs(after[i] - fresh[i]));
        EXPECT_LT(largest, 1e-4f) << "the run after the loud one: rms " << Rms(after);
        // Takes the effect off again, so the reverb is tested alone on the clip and not behind the
        // echo.
        ASSERT_TRUE(clip->RemoveAudioFx(0));
    }
}

TEST_F(EffectStateBetweenRuns, TheVideoEchoShowsNothingOfTheRunBefore)
{
    // White for a second, black after it.
    const QString picture = RequiredMediaFixture({"-f", "lavfi", "-i", "color=c=black:s=64x48:r=25:d=3",
                                                  "-vf", "geq=lum='if(lt(T,1),235,16)':cb=128:cr=128", "-c:v",
                                                  "libx264", "-g", "5", "-pix_fmt", "yuv420p"},
                                                 QStringLiteral("white_then_black_3s.mp4"));
    ASSERT_FALSE(picture.isEmpty());
    CNvProjVideoTrack* track = nullptr;
    timeline->AppendVideoTrack(&track);
    ASSERT_NE(track, nullptr);
    CNvProjClip* added = nullptr;
    EXPECT_EQ(track->AppendClip(picture, &added), 0);
    track->Release();
    ASSERT_NE(added, nullptr);
    clip = CNvComPtr<CNvProjClip>::Adopt(added);
    // AppendClip hands out the general clip type, while the effect is appended through the video
    // clip's interface.
    auto* video = dynamic_cast<CNvProjVideoClip*>(clip.Get());
    ASSERT_NE(video, nullptr);
    CNvProjVideoFx* fx = nullptr;
    ASSERT_TRUE(video->AppendBuiltinFx(QStringLiteral("Video Echo"), &fx, 0, -1));
    const CNvComPtr<CNvProjVideoFx> held = CNvComPtr<CNvProjVideoFx>::Adopt(fx);

    // The same stretch is exported before and after the white second. The echo stays on the clip
    // throughout, so the one difference between the two black runs is what ran before them.
    const QByteArray fresh = DecodeFileLuma(Export(2 * kSecond, 3 * kSecond, kNoAudio, "mp4"), kToolWaitMs);
    const QByteArray white = DecodeFileLuma(Export(0, kSecond, kNoAudio, "mp4"), kToolWaitMs);
    const QByteArray after = DecodeFileLuma(Export(2 * kSecond, 3 * kSecond, kNoAudio, "mp4"), kToolWaitMs);
    ASSERT_FALSE(fresh.isEmpty());
    ASSERT_FALSE(white.isEmpty());
    // QByteArray holds plain char, which is signed on common platforms: luma 235 would read as -21
    // and fail the comparison without the cast.
    EXPECT_GT(uint8_t(white[white.size() / 2]), 150) << "the first run is white";
    EXPECT_LT(uint8_t(*std::max_element(fresh.begin(), fresh.end())), 30) << "black from a fresh engine";
    ASSERT_EQ(after.size(), fresh.size());
    int largest = 0;
    // Compares byte by byte and keeps the largest difference, so a trail in a single picture or
    // corner is enough to fail; an average could hide it.
    for (int i = 0; i < fresh.size(); ++i)
        largest = std::max(largest, std::abs(int(uint8_t(after[i])) - int(uint8_t(fresh[i]))));
    EXPECT_LE(largest, 2) << "the run after the white one shows its trail";
}

} // namespace
