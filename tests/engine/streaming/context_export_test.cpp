// The first export of a new streaming context, through its compile operation with the engine's real
// components: the engine is made by the export itself, whose reclaim request reaches the video
// processor while the processor still makes its GL context. Every picture comes out in order.

#include "engine/project/nv_proj_timeline.h"
#include "engine/project/nv_proj_track.h"
#include "engine/streaming/nv_streaming_context.h"
#include "tests/engine/streaming/context_fixture.h"
#include "tests/support/capture_stderr.h"
#include "tests/support/indexed_clips.h"
#include "tests/support/media_fixtures.h"
#include "tests/support/media_probe.h"
#include "tests/support/test_environment.h"

#include <QCoreApplication>

#include <gtest/gtest.h>

using namespace vantrel::test;

namespace {

constexpr int kToolWaitMs = 120000;

template <typename Condition> bool PumpUntil(Condition condition)
{
    for (int i = 0; i < 120000 && !condition(); ++i) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        NvSleepMilliseconds(1);
    }
    return condition();
}

// The index an indexed clip's picture shows in 8-bit luma, or -1 when a block is unclear.
int LumaIndexOf(const uint8_t* luma, int width, int height)
{
    const int block = width / 8;
    const uint8_t* row = luma + size_t(width) * size_t(height / 2);
    int index = 0;
    for (int bit = 0; bit < 8; ++bit) {
        const int value = row[bit * block + block / 2];
        if (value > 160)
            index |= 1 << bit;
        else if (value > 90)
            return -1;
    }
    return index;
}

} // namespace

TEST(ContextExport, TheFirstExportOfANewEngineRendersEveryPicture)
{
    VANTREL_REQUIRE_GL();
    const QString clip = IndexedClip();
    ASSERT_FALSE(clip.isEmpty());
    // Declared before the rig: the context reports to it until the rig closes the context.
    CallLog log;
    RecordingAppCallback app{&log};
    SEngineTimelineRig rig;
    ASSERT_NO_FATAL_FAILURE(rig.Open(clip, 320, 240));
    CNvStreamingContext* context = rig.context;
    CNvProjTimeline* timeline = rig.timeline;
    context->SetCallback(&app);
    app.names[timeline] = "t";
    // Making the timeline and its track does not make the engine either.
    ASSERT_EQ(context->GetStreamingEngine(), nullptr) << "the export makes the engine";

    const QString path = MakeTempDir("context-export") + "/first.mp4";
    CapturedStderr logged;
    ASSERT_TRUE(context->CompileTimeline(timeline, 0, 1000000, path, 0, 0, 1.0f, {}, 0));
    ASSERT_TRUE(PumpUntil([&] { return log.Count("app OnCompileFinished") > 0; }));
    EXPECT_EQ(log.With("app OnCompileFinished"), std::vector<std::string>{"app OnCompileFinished t 0 0 0 0"});
    const QByteArray text = logged.Take();
    EXPECT_FALSE(text.contains("did not create the offscreen surface in time"));
    EXPECT_FALSE(text.contains("Failed to create OpenGL context for video processor"));

    const QJsonObject video = ProbedStreamOf(ProbeStreamsAndFormat(path, kToolWaitMs), "video");
    ASSERT_EQ(video.value("width").toInt(), 320);
    ASSERT_EQ(video.value("height").toInt(), 240);
    const QByteArray luma = DecodeFileLuma(path, kToolWaitMs);
    const size_t picture = 320 * 240;
    ASSERT_EQ(size_t(luma.size()), 25 * picture);
    for (int k = 0; k < 25; ++k)
        EXPECT_EQ(LumaIndexOf(reinterpret_cast<const uint8_t*>(luma.constData()) + k * picture, 320, 240), k)
            << "picture " << k;
}

// What the compile flags leave out of an export: without audio the file holds only its video
// stream, without video only its audio stream, and with neither flag both.
TEST(ContextExport, CompileFlagsLeaveOutTheStreamsTheyName)
{
    VANTREL_REQUIRE_GL();
    const QString clip = IndexedClip();
    ASSERT_FALSE(clip.isEmpty());
    const QString tone =
        ExpressionWavFixture(QStringLiteral("export_flags_tone_1s.wav"),
                             QStringLiteral("0.25*sin(2*PI*440*t)|0.25*sin(2*PI*440*t)"), 48000, 1.0);
    ASSERT_FALSE(tone.isEmpty());
    // Declared before the rig: the context reports to it until the rig closes the context.
    CallLog log;
    RecordingAppCallback app{&log};
    SEngineTimelineRig rig;
    ASSERT_NO_FATAL_FAILURE(rig.Open(clip));
    rig.context->SetCallback(&app);
    app.names[rig.timeline] = "t";
    CNvProjAudioTrack* audio = nullptr;
    rig.timeline->AppendAudioTrack(&audio);
    ASSERT_NE(audio, nullptr);
    EXPECT_EQ(audio->AppendClip(tone, nullptr), 0);
    audio->Release();

    const struct
    {
        const char* name;
        uint32_t flags;
        bool video;
        bool audio;
    } cases[] = {
        {"both", 0, true, true},
        {"no audio", NV_STREAMING_CONTEXT_COMPILE_FLAG_NO_AUDIO, true, false},
        {"no video", NV_STREAMING_CONTEXT_COMPILE_FLAG_NO_VIDEO, false, true},
    };
    const QString folder = MakeTempDir("context-export-flags");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QString path = folder + QStringLiteral("/export%1.mp4").arg(c.flags);
        log.Clear();
        ASSERT_TRUE(rig.context->CompileTimeline(rig.timeline, 0, 1000000, path, 0, 0, 1.0f, {}, c.flags));
        ASSERT_TRUE(PumpUntil([&] { return log.Count("app OnCompileFinished") > 0; }));
        EXPECT_EQ(log.With("app OnCompileFinished"),
                  std::vector<std::string>{"app OnCompileFinished t 0 0 0 0"});
        const QJsonObject probe = ProbeStreamsAndFormat(path, kToolWaitMs);
        EXPECT_EQ(!ProbedStreamOf(probe, "video").isEmpty(), c.video);
        EXPECT_EQ(!ProbedStreamOf(probe, "audio").isEmpty(), c.audio);
    }
}
