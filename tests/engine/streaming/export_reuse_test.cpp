// An export in steady state reuses what it made in its first second: the host buffers of frames and
// sample blocks (the audio source's mixes, the feed's converted and repacked encoder frames, the
// kept download frames) and, but for the pool reaching its peak, the GPU textures. Counted with the engine's
// own buffer counters from the progress report past the first second to the end of the export; no clock is
// read.

#include "engine/foundation/nv_buffer_counters.h"
#include "engine/media/frames/nv_host_audio_samples.h"
#include "engine/pipeline/nv_streaming_video_processor.h"
#include "engine/project/nv_proj_timeline.h"
#include "engine/project/nv_proj_track.h"
#include "engine/project/nv_proj_transition.h"
#include "engine/streaming/nv_streaming_context.h"
#include "tests/engine/streaming/context_fixture.h"
#include "tests/support/indexed_clips.h"
#include "tests/support/media_fixtures.h"
#include "tests/support/test_environment.h"

#include <QCoreApplication>

#include <gtest/gtest.h>

using namespace vantrel::test;

namespace {

constexpr int64_t kSecond = 1000000;

// Takes the counts when the export reports that its first second is behind it, and again when it
// finishes.
class CountingAppCallback : public RecordingAppCallback
{
public:
    using RecordingAppCallback::RecordingAppCallback;

    void OnCompileProgress(CNvProjTimeline* t, int32_t percent) override
    {
        RecordingAppCallback::OnCompileProgress(t, percent);
        if (percent >= firstSecondPercent && !counted) {
            counted = true;
            host = NvBuffersMade(NV_BUFFER_KIND_HOST);
            textures = NvBuffersMade(NV_BUFFER_KIND_TEXTURE);
        }
    }
    void OnCompileFinished(CNvProjTimeline* t, bool custom, int32_t result, const CNvString& text,
                           int32_t r) override
    {
        if (counted) {
            hostAfter = NvBuffersMade(NV_BUFFER_KIND_HOST) - host;
            texturesAfter = NvBuffersMade(NV_BUFFER_KIND_TEXTURE) - textures;
        }
        RecordingAppCallback::OnCompileFinished(t, custom, result, text, r);
    }

    int32_t firstSecondPercent = 100;
    bool counted = false;
    uint64_t host = 0, textures = 0;
    uint64_t hostAfter = 0, texturesAfter = 0;
};

} // namespace

TEST(ExportReuse, NothingIsMadeAfterTheFirstSecond)
{
    VANTREL_REQUIRE_GL();
    // Four seconds of pictures and sound (the sound's blocks go through the feed's conversion and
    // its repacking into the encoder's frames), the whole clip exported.
    SMarkedClip marked;
    marked.frames = 120;
    const QString clip = MarkedClip(marked);
    ASSERT_FALSE(clip.isEmpty());

    // The ways a picture reaches the encoder: as decoded (the clip is untouched), converted from its
    // planes on the GPU, and drawn on the GPU in RGB and read back, which every frame with an effect
    // or a blend takes.
    struct
    {
        const char* name;
        bool direct, planes;
        // Drawn pictures find what the export keeps in the pool from its first one on. Pictures
        // converted from their planes use textures that grow to the most frames the pipeline holds
        // at once and then stay: a late peak may still add one, a texture per frame would add a
        // hundred.
        int mostTextures;
    } ways[] = {{"decoded pictures", true, true, 0},
                {"through the GPU from the planes", false, true, 2},
                {"drawn on the GPU", false, false, 0}};
    for (const auto& way : ways) {
        SCOPED_TRACE(way.name);
        NvSetDirectExportPicturesAllowed(way.direct);
        NvSetPlaneExportPicturesAllowed(way.planes);
        CallLog log;
        CountingAppCallback app(&log);
        // Past 1 s of 4 s, with a margin for the report's rounding.
        app.firstSecondPercent = 30;
        NvSetStreamingComponentFactory(nullptr);
        CNvStreamingContext* context = CNvStreamingContext::Init(nullptr, 0);
        ASSERT_NE(context, nullptr);
        context->SetCallback(&app);
        CNvProjTimeline* timeline = nullptr;
        ASSERT_TRUE(context->CreateTimeline(SNvVideoResolution{marked.width, marked.height, 1, 1, 1, 1, 0},
                                            SNvRational{marked.fps, 1}, SNvAudioResolution{48000, 0, 2},
                                            &timeline, 0));
        app.names[timeline] = "t";
        CNvProjVideoTrack* track = nullptr;
        timeline->AppendVideoTrack(&track);
        ASSERT_NE(track, nullptr);
        ASSERT_EQ(track->AppendClip(clip, nullptr), 0);
        const QString out = MakeTempDir("export-reuse") + "/reuse.mp4";
        ASSERT_TRUE(context->CompileTimeline(timeline, 0, 4 * kSecond, out, 0, 0, 1.0f, {}, 0));
        for (int i = 0; i < 120000 && log.Count("app OnCompileFinished") == 0; ++i) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
            NvSleepMilliseconds(1);
        }
        EXPECT_EQ(log.With("app OnCompileFinished"),
                  std::vector<std::string>{"app OnCompileFinished t 0 0 0 0"});
        ASSERT_TRUE(app.counted) << "no progress report past the first second";
        NvSetDirectExportPicturesAllowed(true);
        NvSetPlaneExportPicturesAllowed(true);
        EXPECT_EQ(app.hostAfter, 0u) << "host buffers made after the first second";
        EXPECT_LE(app.texturesAfter, uint64_t(way.mostTextures))
            << "GPU textures made after the first second";

        track->Release();
        context->RemoveTimeline(timeline);
        timeline->Release();
        CNvStreamingContext::Close();
    }
}

// A dissolve that starts past the first second: its pictures are mixed into pictures the export kept
// from its start and its sound's crossfade runs on kept blocks, so the export still makes no host
// buffer and no texture once its first second is behind it.
TEST(ExportReuse, ADissolvePastTheFirstSecondMakesNothingNew)
{
    VANTREL_REQUIRE_GL();
    SMarkedClip marked;
    marked.frames = 90;
    marked.clip = 0;
    const QString a = MarkedClip(marked);
    marked.clip = 1;
    const QString b = MarkedClip(marked);
    ASSERT_FALSE(a.isEmpty());
    ASSERT_FALSE(b.isEmpty());

    CallLog log;
    CountingAppCallback app(&log);
    // Past 1 s of 5 s, with a margin for the report's rounding; the dissolve spans 2 s to 3 s.
    app.firstSecondPercent = 25;
    NvSetStreamingComponentFactory(nullptr);
    CNvStreamingContext* context = CNvStreamingContext::Init(nullptr, 0);
    ASSERT_NE(context, nullptr);
    context->SetCallback(&app);
    CNvProjTimeline* timeline = nullptr;
    ASSERT_TRUE(context->CreateTimeline(SNvVideoResolution{marked.width, marked.height, 1, 1, 1, 1, 0},
                                        SNvRational{marked.fps, 1}, SNvAudioResolution{48000, 0, 2}, &timeline, 0));
    app.names[timeline] = "t";
    CNvProjVideoTrack* track = nullptr;
    timeline->AppendVideoTrack(&track);
    ASSERT_NE(track, nullptr);
    ASSERT_EQ(track->AppendClipTrimmed(a, 0, 2500000, nullptr), 0);
    ASSERT_EQ(track->AppendClipTrimmed(b, 500000, 3 * kSecond, nullptr), 1);
    CNvProjVideoTransition* fade = nullptr;
    ASSERT_TRUE(track->SetBuiltinTransition(0, "Fade", &fade));
    ASSERT_NE(fade, nullptr);
    fade->SetDuration(kSecond, 0);
    fade->Release();
    const QString out = MakeTempDir("export-reuse") + "/dissolve.mp4";
    ASSERT_TRUE(context->CompileTimeline(timeline, 0, 5 * kSecond, out, 0, 0, 1.0f, {}, 0));
    for (int i = 0; i < 120000 && log.Count("app OnCompileFinished") == 0; ++i) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        NvSleepMilliseconds(1);
    }
    EXPECT_EQ(log.With("app OnCompileFinished"), std::vector<std::string>{"app OnCompileFinished t 0 0 0 0"});
    ASSERT_TRUE(app.counted) << "no progress report past the first second";
    EXPECT_EQ(app.hostAfter, 0u) << "host buffers made after the first second";
    EXPECT_EQ(app.texturesAfter, 0u) << "GPU textures made after the first second";

    track->Release();
    context->RemoveTimeline(timeline);
    timeline->Release();
    CNvStreamingContext::Close();
}

// The allocator's own part: a released block's buffer serves the next block of its size, so a
// stream of blocks makes no new buffer; one of another size gets its own.
TEST(ExportReuse, SampleBlocksRunOnTheBuffersOfReleasedOnes)
{
    CNvComPtr<INvAudioSamplesAllocator> allocator;
    ASSERT_EQ(NvCreateHostAudioSamplesAllocator(allocator.ReleaseAndGetAddressOf()), 0);
    CNvComPtr<INvAudioSamples> block;
    ASSERT_EQ(allocator->AllocateAudioSamples(3, 48000, 1024, 2, block.ReleaseAndGetAddressOf()), 0);
    SNvAudioSamplesPlanes first = {};
    block->GetPlanes(&first);
    block.Reset();

    const uint64_t before = NvBuffersMade(NV_BUFFER_KIND_HOST);
    for (int i = 0; i < 50; ++i) {
        ASSERT_EQ(allocator->AllocateAudioSamples(3, 48000, 1024, 2, block.ReleaseAndGetAddressOf()), 0);
        SNvAudioSamplesPlanes planes = {};
        block->GetPlanes(&planes);
        EXPECT_EQ(planes.planes[0], first.planes[0]);
        block.Reset();
    }
    EXPECT_EQ(NvBuffersMade(NV_BUFFER_KIND_HOST), before);

    CNvComPtr<INvAudioSamples> other;
    ASSERT_EQ(allocator->AllocateAudioSamples(3, 48000, 441, 2, other.ReleaseAndGetAddressOf()), 0);
    const uint64_t grown = NvBuffersMade(NV_BUFFER_KIND_HOST);
    EXPECT_GT(grown, before) << "a block of another size gets buffers of its own";
    // The size grew by a few buffers at once: a second block of it, the first still held, makes none.
    CNvComPtr<INvAudioSamples> second;
    ASSERT_EQ(allocator->AllocateAudioSamples(3, 48000, 441, 2, second.ReleaseAndGetAddressOf()), 0);
    EXPECT_EQ(NvBuffersMade(NV_BUFFER_KIND_HOST), grown);
    // A block may outlive its allocator: its buffer is then freed with it.
    allocator.Reset();
    other.Reset();
    second.Reset();
}
