// Clip speed heard through the whole engine: a project timeline whose audio clip plays a 440 Hz tone
// at a constant speed or along a speed curve is exported, audio only, through the streaming context's
// compile path and decoded back with the ffmpeg tool, or played to a recording preview device. A
// speed that keeps the pitch reaches the audio source as the clip's speed-tuning effect (the first of
// its audio effects); one that does not, as the clip reader's resampling.
//
// The tone's two channels tell where in the source each stretch of output comes from: the left plays
// at a constant level, the right at a level rising linearly with source time, so the ratio of their
// levels over a window is the source time of that window, whatever the time stretch does to both.

#include "engine/foundation/nv_com_ptr.h"
#include "engine/project/nv_app_fx_instance.h"
#include "engine/project/nv_proj_clip.h"
#include "engine/project/nv_proj_clip_filter.h"
#include "engine/project/nv_proj_timeline.h"
#include "engine/project/nv_proj_track.h"
#include "engine/streaming/nv_streaming_context.h"
#include "engine/streaming/nv_streaming_engine.h"
#include "tests/engine/streaming/context_fixture.h"
#include "tests/engine/streaming/heard_components_factory.h"
#include "tests/support/capture_stderr.h"
#include "tests/support/media_fixtures.h"
#include "tests/support/media_probe.h"
#include "tests/support/test_environment.h"
#include "tests/support/tone_analysis.h"

#include <QCoreApplication>

#include <gtest/gtest.h>

#include <cmath>
#include <complex>

using namespace vantrel::test;

namespace {

constexpr int64_t kSecond = 1000000;
constexpr int kRate = 48000;
constexpr int kBlock = 1024;
constexpr double kSourceSeconds = 4.0;
constexpr int kToolWaitMs = 120000;
// How far the heard source time may stray from the clip's mapping: the time stretch holds about
// 100 ms of input and splices whole periods.
constexpr double kSourceTimeTolerance = 0.1;
// How far the heard source time may stray on average over a whole clip.
constexpr double kKeptSourceTimeDrift = 0.01;

// The marked tone: left 0.4 sin(2π 440 t), right the same times (0.05 + 0.225 t).
QString MarkedTone()
{
    return ExpressionWavFixture("speed_tone_440_marked.wav",
                                "0.4*sin(2*PI*440*t)|0.4*(0.05+0.225*t)*sin(2*PI*440*t)", kRate,
                                kSourceSeconds);
}

struct SStereo
{
    std::vector<float> samples; // interleaved left, right
    int rate = kRate;
    size_t Frames() const { return samples.size() / 2; }
    float Left(size_t i) const { return samples[2 * i]; }
    float Right(size_t i) const { return samples[2 * i + 1]; }
};

// The source time (s) heard in the output frames [start, start + n): the marked tone's level ratio.
double SourceTimeOf(const SStereo& y, size_t start, size_t n)
{
    double left = 0, right = 0;
    for (size_t i = start; i < start + n; ++i) {
        left += double(y.Left(i)) * y.Left(i);
        right += double(y.Right(i)) * y.Right(i);
    }
    return left > 0 ? (std::sqrt(right / left) - 0.05) / 0.225 : -1;
}

constexpr size_t kFftSize = 8192;

// The frequency of the left channel's strongest component over kFftSize frames from `start`: the
// peak of a Hann-windowed FFT with parabolic interpolation of the log magnitudes.
double PeakFrequency(const SStereo& y, size_t start)
{
    std::vector<double> window(kFftSize);
    for (size_t i = 0; i < kFftSize; ++i)
        window[i] = double(y.Left(start + i));
    return vantrel::test::DominantFrequency(window, y.rate);
}

// The longest run of left-channel samples below 0.01 in [start, end), in frames. The tone's level is
// 0.4: only a gap in the sound makes a run longer than the few samples around a zero crossing.
size_t LongestQuietRun(const SStereo& y, size_t start, size_t end)
{
    size_t run = 0, longest = 0;
    for (size_t i = start; i < end; ++i) {
        run = std::fabs(y.Left(i)) < 0.01f ? run + 1 : 0;
        longest = std::max(longest, run);
    }
    return longest;
}

class ClipSpeedAudio : public ::testing::Test
{
protected:
    void SetUp() override
    {
        VANTREL_REQUIRE_GL();
        NvSetStreamingComponentFactory(&heard);
        context = CNvStreamingContext::Init(nullptr, 0);
        ASSERT_NE(context, nullptr);
        context->SetCallback(&app);
        tone = MarkedTone();
        ASSERT_FALSE(tone.isEmpty());
    }
    void TearDown() override
    {
        DropTimeline();
        CNvStreamingContext::Close();
        NvSetStreamingComponentFactory(nullptr);
    }
    void DropTimeline()
    {
        toneClip.Reset();
        if (!timeline)
            return;
        context->RemoveTimeline(timeline);
        timeline->Release();
        timeline = nullptr;
    }

    template <typename Condition> bool PumpUntil(Condition condition)
    {
        for (int i = 0; i < 120000 && !condition(); ++i) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
            NvSleepMilliseconds(1);
        }
        return condition();
    }

    // A new 48 kHz stereo timeline holding the marked tone on one audio track; the clip.
    CNvProjClip* NewToneTimeline()
    {
        DropTimeline();
        EXPECT_TRUE(context->CreateTimeline(SNvVideoResolution{320, 240, 1, 1, 1, 1, 0}, SNvRational{25, 1},
                                            SNvAudioResolution{kRate, 0, 2}, &timeline, 0));
        if (!timeline)
            return nullptr;
        app.names[timeline] = "t";
        CNvProjAudioTrack* track = nullptr;
        timeline->AppendAudioTrack(&track);
        if (!track)
            return nullptr;
        CNvProjClip* clip = nullptr;
        EXPECT_EQ(track->AppendClip(tone, &clip), 0);
        track->Release();
        // The reference handed out with the clip is the fixture's to release.
        toneClip = CNvComPtr<CNvProjClip>::Adopt(clip);
        return clip;
    }

    CNvComPtr<CNvProjClip> toneClip;

    // The whole timeline exported audio only (AAC) and decoded back as 48 kHz stereo.
    SStereo Export()
    {
        const QString path = MakeTempDir("clip-speed") + "/speed.m4a";
        log.Clear();
        CapturedStderr logged;
        constexpr uint32_t kNoVideo = 0x8;
        if (!context->CompileTimeline(timeline, 0, timeline->GetDuration(), path, 0, 0, 1.0f, {}, kNoVideo)) {
            ADD_FAILURE() << "the export was refused";
            return {};
        }
        if (!PumpUntil([&] { return log.Count("app OnCompileFinished") > 0; })) {
            ADD_FAILURE() << "the export never finished";
            return {};
        }
        EXPECT_EQ(log.With("app OnCompileFinished"),
                  std::vector<std::string>{"app OnCompileFinished t 0 0 0 0"});
        // The first export makes the engine, whose video processor wants an offscreen surface from the
        // GUI thread while that thread waits for the processor's answer to the export's reclaim.
        EXPECT_FALSE(logged.Take().contains("did not create the offscreen surface in time"));
        const QJsonObject audio = ProbedStreamOf(ProbeStreamsAndFormat(path, kToolWaitMs), "audio");
        EXPECT_EQ(audio.value("sample_rate").toString(), QString::number(kRate));
        EXPECT_EQ(audio.value("channels").toInt(), 2);
        return SStereo{DecodeFileAudio(path, 2, kToolWaitMs)};
    }

    // What the preview plays: the left and right channels as floats, from the first sound on.
    SStereo Play()
    {
        if (!context->EnsureStreamingEngine()) {
            ADD_FAILURE() << "no engine";
            return {};
        }
        CNvStreamingEngine* engine = context->GetStreamingEngine();
        log.Clear();
        // The engine plays the context's copy of the project timeline; no live window is needed to
        // hear it.
        if (!engine->PlaybackTimeline(context->GetEngineTimelineId(timeline), 0, timeline->GetDuration(), 7,
                                      SNvVideoResolution{320, 240, 1, 1, 1, 1, 0}, false, nullptr, 0)) {
            ADD_FAILURE() << "the playback was refused";
            return {};
        }
        if (!PumpUntil([&] { return log.Count("app OnPlaybackReachedEnd t") > 0; }) ||
            !PumpUntil([&] { return engine->GetState() == NV_STREAMING_STATE_STOPPED; })) {
            ADD_FAILURE() << "the playback never reached its end";
            return {};
        }
        SStereo y;
        y.rate = 44100; // the silent device's
        bool sounding = false;
        for (const SWrite& w : heard.devices->Writes()) {
            for (int16_t v : w.samples) {
                sounding = sounding || v != 0; // the device plays silence until the audio clock starts
                if (sounding)
                    y.samples.push_back(float(v) / 32768.0f);
            }
        }
        y.samples.resize(y.samples.size() / 2 * 2);
        return y;
    }

    static INvStreamingComponentFactory* DefaultFactory()
    {
        NvSetStreamingComponentFactory(nullptr);
        return NvGetStreamingComponentFactory();
    }

    HeardComponentsFactory heard{DefaultFactory()};
    CallLog log;
    RecordingAppCallback app{&log};
    CNvStreamingContext* context = nullptr;
    CNvProjTimeline* timeline = nullptr;
    QString tone;
};

struct SConstantSpeedCase
{
    const char* name;
    double speed;
    bool keepPitch;
    double frequency; // heard
};

TEST_F(ClipSpeedAudio, AConstantSpeedPlaysTheSourceThatMuchFasterAtTheKeptOrShiftedPitch)
{
    const SConstantSpeedCase cases[] = {
        {"twice as fast keeping the pitch", 2.0, true, 440.0},
        {"twice as fast, pitch following", 2.0, false, 880.0},
        {"half as fast keeping the pitch", 0.5, true, 440.0},
    };
    for (const SConstantSpeedCase& c : cases) {
        SCOPED_TRACE(c.name);
        CNvProjClip* clip = NewToneTimeline();
        ASSERT_NE(clip, nullptr);
        ASSERT_TRUE(clip->ChangeSpeed(c.speed, c.keepPitch));
        // Keeping the pitch is the tempo effect's work, listed first among the clip's audio effects.
        CNvVector<int64_t> ids;
        clip->GetFxIds(&ids, false);
        ASSERT_EQ(ids.size(), c.keepPitch ? 1 : 0);
        if (c.keepPitch) {
            CNvAppFxInstance* tuning = clip->GetAudioTuningInstance();
            ASSERT_NE(tuning, nullptr);
            EXPECT_EQ(ids[0], tuning->GetEffectId());
            EXPECT_DOUBLE_EQ(tuning->GetParamFloat("Tempo Delta"), (c.speed - 1) * 100);
        }
        const int64_t duration = int64_t(kSourceSeconds / c.speed * kSecond);
        ASSERT_EQ(timeline->GetDuration(), duration);

        const SStereo y = Export();
        const size_t frames = size_t(duration * kRate / kSecond);
        ASSERT_NEAR(double(y.Frames()), double(frames), kBlock) << "the file lasts the timeline";
        const size_t end = std::min(frames, y.Frames());
        for (size_t start = kRate / 10; start + kFftSize <= end; start += kFftSize / 2)
            ASSERT_NEAR(PeakFrequency(y, start), c.frequency, 3.0) << "at " << double(start) / kRate << " s";
        const size_t window = kRate / 5;
        for (size_t start = 0; start + window <= end; start += window) {
            const double heard = double(start + window / 2) / kRate;
            EXPECT_NEAR(SourceTimeOf(y, start, window), heard * c.speed, kSourceTimeTolerance)
                << "at " << heard << " s";
        }
    }
}

struct SSlowEndCase
{
    const char* name;
    double speed;      // constant speed, or 0 for the curve
    const char* curve; // keyframes of a speed curve
};

TEST_F(ClipSpeedAudio, ASlowClipKeepingThePitchPlaysItsWholeSoundToItsEnd)
{
    // The clip's sound ends where its file ends, at the clip's end: the time stretch must neither run
    // ahead of the clip's time mapping (the file would run out early and leave the end silent) nor
    // keep the last of the sound inside when the clip ends.
    const SSlowEndCase cases[] = {
        {"half as fast", 0.5, nullptr},
        {"straight from 1.5x down to 0.5x", 0.0,
         "(0,1.5)(0,1.5)(0.3333333333,1.1666666667)(1,0.5)(0.6666666667,0.8333333333)(1,0.5)"},
    };
    for (const SSlowEndCase& c : cases) {
        SCOPED_TRACE(c.name);
        CNvProjClip* clip = NewToneTimeline();
        ASSERT_NE(clip, nullptr);
        if (c.curve)
            ASSERT_TRUE(clip->ChangeCurvesVariableSpeed(c.curve, true));
        else
            ASSERT_TRUE(clip->ChangeSpeed(c.speed, true));
        ASSERT_NE(clip->GetAudioTuningInstance(), nullptr);
        const int64_t duration = timeline->GetDuration();
        ASSERT_EQ(duration, clip->GetOutPoint());
        // The source time the clip plays at a timeline time (the curve's mapping is the clip's own).
        auto mapped = [&](int64_t t) {
            return c.curve ? double(clip->GetClipPosByTimelinePos(t)) / kSecond
                           : double(t) / kSecond * c.speed;
        };
        ASSERT_NEAR(mapped(duration), kSourceSeconds, 1e-3);

        const SStereo y = Export();
        const size_t frames = size_t(duration * kRate / kSecond);
        ASSERT_NEAR(double(y.Frames()), double(frames), kBlock) << "the file lasts the timeline";
        const size_t end = std::min(frames, y.Frames());
        EXPECT_LE(LongestQuietRun(y, 0, end), size_t(kRate * 3 / 1000)) << "no gap of more than 3 ms";
        for (size_t start = 0; start + kFftSize <= end; start += kFftSize / 2)
            ASSERT_NEAR(PeakFrequency(y, start), 440.0, 3.0) << "at " << double(start) / kRate << " s";
        EXPECT_NEAR(PeakFrequency(y, end - kFftSize), 440.0, 3.0) << "the tone lasts to the end";
        // The source time heard follows the mapping: each window within the tolerance of the
        // stretch's splicing, and on average within a few ms (running ahead, the file would end
        // before the clip does).
        const size_t window = kRate / 5;
        double drift = 0;
        int windows = 0;
        for (size_t start = 0; start + window <= end; start += window / 2, ++windows) {
            const int64_t heard = int64_t(start + window / 2) * kSecond / kRate;
            const double ahead = SourceTimeOf(y, start, window) - mapped(heard);
            EXPECT_NEAR(ahead, 0.0, kSourceTimeTolerance) << "at " << double(heard) / kSecond << " s";
            drift += ahead;
        }
        EXPECT_NEAR(drift / windows, 0.0, kKeptSourceTimeDrift) << "heard ahead of the clip on average";
    }
}

TEST_F(ClipSpeedAudio, TwiceAsFastKeepingThePitchIsWhatThePreviewPlays)
{
    CNvProjClip* clip = NewToneTimeline();
    ASSERT_NE(clip, nullptr);
    ASSERT_TRUE(clip->ChangeSpeed(2.0, true));
    const SStereo y = Play();
    const size_t frames = size_t(kSourceSeconds / 2 * y.rate);
    ASSERT_GE(y.Frames(), frames - kBlock) << "the preview played the whole second";
    const size_t end = std::min(frames, y.Frames());
    for (size_t start = y.rate / 10; start + kFftSize <= end; start += kFftSize / 2)
        ASSERT_NEAR(PeakFrequency(y, start), 440.0, 3.0) << "at " << double(start) / y.rate << " s";
    const size_t window = size_t(y.rate / 5);
    for (size_t start = 0; start + window <= end; start += window) {
        const double heard = double(start + window / 2) / y.rate;
        EXPECT_NEAR(SourceTimeOf(y, start, window), heard * 2, kSourceTimeTolerance)
            << "at " << heard << " s";
    }
}

TEST_F(ClipSpeedAudio, ASpeedCurveThroughNormalSpeedPlaysAlongTheCurveWithoutAGap)
{
    CNvProjClip* clip = NewToneTimeline();
    ASSERT_NE(clip, nullptr);
    // Straight from 2× down to 0.5× at the middle and back up, keeping the pitch: the tempo change
    // passes through 0 % twice on the way.
    ASSERT_TRUE(clip->ChangeCurvesVariableSpeed(
        "(0,2)(0,2)(0.1666666667,1.5)(0.5,0.5)(0.3333333333,1)(0.6666666667,1)(1,2)(0.8333333333,1.5)(1,2)",
        true));
    CNvAppFxInstance* tuning = clip->GetAudioTuningInstance();
    ASSERT_NE(tuning, nullptr);
    CNvMap<int64_t, SNvFxParamVal> keys;
    ASSERT_TRUE(tuning->GetKeyFrames("Tempo Delta", &keys));
    ASSERT_GE(keys.size(), 3);
    EXPECT_GT(keys.first().payload.floatValue, 0);
    EXPECT_GT(keys.last().payload.floatValue, 0);
    EXPECT_TRUE(std::any_of(keys.begin(), keys.end(),
                            [](const SNvFxParamVal& v) { return v.payload.floatValue < 0; }));
    const int64_t duration = timeline->GetDuration();
    ASSERT_EQ(duration, clip->GetOutPoint());

    const SStereo y = Export();
    const size_t frames = size_t(duration * kRate / kSecond);
    ASSERT_NEAR(double(y.Frames()), double(frames), kBlock) << "the file lasts the timeline";
    EXPECT_LE(LongestQuietRun(y, 0, std::min(frames, y.Frames())), size_t(kRate * 3 / 1000))
        << "no gap of more than 3 ms";
    for (size_t start = 0; start + kFftSize <= frames; start += kFftSize / 2)
        ASSERT_NEAR(PeakFrequency(y, start), 440.0, 3.0) << "at " << double(start) / kRate << " s";
    // The source time heard follows the curve (a constant average speed would be 0.3 s off at a
    // quarter of the way).
    const size_t window = kRate / 5;
    for (size_t start = 0; start + window <= frames; start += window) {
        const int64_t heard = int64_t(start + window / 2) * kSecond / kRate;
        EXPECT_NEAR(SourceTimeOf(y, start, window), double(clip->GetClipPosByTimelinePos(heard)) / kSecond,
                    kSourceTimeTolerance)
            << "at " << double(heard) / kSecond << " s";
    }
}

TEST_F(ClipSpeedAudio, ATempoThatRestsAtExactlyNoChangePlaysOnWithoutAJumpInTime)
{
    // The clip's own tempo effect, keyframed from +50 % down to exactly 0 % for a second and back
    // up: while the tempo rests at 0 % the effect's processor still holds the samples it was
    // stretching, which must come out in order rather than be dropped for the input passed on as is
    // (and then heard a second late once the tempo moves again).
    CNvProjClip* clip = NewToneTimeline();
    ASSERT_NE(clip, nullptr);
    CNvProjAudioFx* fx = nullptr;
    ASSERT_TRUE(clip->AppendAudioFx("Audio Basic Tuning", &fx));
    CNvComPtr<CNvProjAudioFx> tuning = CNvComPtr<CNvProjAudioFx>::Adopt(fx);
    const std::pair<int64_t, double> keys[] = {
        {0, 50.0}, {kSecond, 0.0}, {2 * kSecond, 0.0}, {3 * kSecond, 50.0}};
    for (const auto& key : keys)
        ASSERT_TRUE(
            tuning->GetInstance()->SetKeyFrame("Tempo Delta", key.first, SNvFxParamVal::Float(key.second)));
    // The source time reached at timeline time u under that tempo: 1.5 → 1 over the first second,
    // 1 over the next, 1 → 1.5 over the third, 1.5 after.
    auto sourceAt = [](double u) {
        const double a = std::min(u, 1.0), b = std::min(std::max(u - 1, 0.0), 1.0),
                     c = std::min(std::max(u - 2, 0.0), 1.0), d = std::max(u - 3, 0.0);
        return 1.5 * a - 0.25 * a * a + b + c + 0.25 * c * c + 1.5 * d;
    };
    ASSERT_DOUBLE_EQ(sourceAt(3.0), 3.5);

    const SStereo y = Export();
    const size_t end = size_t(3.2 * kRate); // the source runs out at 3.33 s
    ASSERT_GE(y.Frames(), end);
    EXPECT_LE(LongestQuietRun(y, 0, end), size_t(kRate * 3 / 1000)) << "no gap of more than 3 ms";
    for (size_t start = 0; start + kFftSize <= end; start += kFftSize / 2)
        ASSERT_NEAR(PeakFrequency(y, start), 440.0, 3.0) << "at " << double(start) / kRate << " s";
    const size_t window = kRate / 10;
    for (size_t start = 0; start + window <= end; start += window) {
        const double heard = double(start + window / 2) / kRate;
        EXPECT_NEAR(SourceTimeOf(y, start, window), sourceAt(heard), kSourceTimeTolerance)
            << "at " << heard << " s";
    }
}

} // namespace
