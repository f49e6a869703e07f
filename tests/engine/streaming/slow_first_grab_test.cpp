// A grab whose picture takes longer to decode than the grab's limit (a big clip on a busy
// machine, made slow here by a delay on every packet sent to the decoder) still gets its picture
// while the decoding moves on, and so does one whose effect takes longer to draw (a software driver
// on a busy machine, made slow here by a delay on every drawing pass) while its passes complete; a
// grab that nothing answers still gives up.

#include "engine/media/readers/nv_ffmpeg_video_reader.h"
#include "engine/foundation/nv_wait_progress.h"
#include "engine/project/nv_proj_clip.h"
#include "engine/project/nv_proj_timeline.h"
#include "engine/project/nv_proj_track.h"
#include "engine/render/opengl/zeb_ogl_context.h"
#include "engine/streaming/nv_streaming_context.h"
#include "engine/streaming/nv_streaming_image_grabber.h"
#include "tests/engine/streaming/context_fixture.h"

#include <QImage>

#include <gtest/gtest.h>

using namespace vantrel::test;

namespace {

// A 2 s clip of 320 × 240 at 25 fps in one group of pictures.
QString OneGroupOfPicturesClip()
{
    return RequiredMediaFixture({"-f", "lavfi", "-i", "testsrc2=size=320x240:rate=25", "-t", "2", "-c:v",
                                 "libx264", "-g", "50", "-pix_fmt", "yuv420p"},
                                QStringLiteral("slow_grab_one_gop.mp4"));
}

} // namespace

TEST(SlowGrab, WaitsWhileThePicturesPacketsGoIntoTheDecoder)
{
    VANTREL_REQUIRE_GL();
    // The picture at 0.8 s needs the 21 packets from the key frame on.
    const QString clip = OneGroupOfPicturesClip();
    ASSERT_FALSE(clip.isEmpty());
    SEngineTimelineRig rig;
    ASSERT_NO_FATAL_FAILURE(rig.Open(clip));
    CNvStreamingContext* context = rig.context;
    CNvProjTimeline* timeline = rig.timeline;

    struct SDelay
    {
        explicit SDelay(int32_t ms) { CNvFFmpegVideoReader::SetPacketDelayForTesting(ms); }
        ~SDelay() { CNvFFmpegVideoReader::SetPacketDelayForTesting(0); }
    };
    // A grab through the context readies the engine's copy of the timeline.
    EXPECT_FALSE(context->GrabImageFromTimeline(timeline, 0, 1, 1, 0).isNull());
    QImage image;
    {
        // About 8 s of decoding against a limit of 5 s without progress (the engine's start before
        // the first packet is not progress: the limit leaves room for it on a busy machine).
        const SDelay delay(400);
        CNvStreamingImageGrabber grabber(context->GetStreamingEngine());
        grabber.SetTimeoutForTesting(5000);
        image = grabber.Grab(context->GetEngineTimelineId(timeline), 800000, 1, 1, 0);
    }
    EXPECT_FALSE(image.isNull());
    if (!image.isNull())
        EXPECT_EQ(image.size(), QSize(320, 240));
}

TEST(SlowGrab, WaitsWhileTheEffectsDrawingPassesComplete)
{
    VANTREL_REQUIRE_GL();
    const QString clip = OneGroupOfPicturesClip();
    ASSERT_FALSE(clip.isEmpty());
    SEngineTimelineRig rig;
    ASSERT_NO_FATAL_FAILURE(rig.Open(clip));
    CNvStreamingContext* context = rig.context;
    CNvProjTimeline* timeline = rig.timeline;
    // Cartoon draws a chain of passes, each reading the one before.
    CNvProjVideoFx* fx = nullptr;
    ASSERT_TRUE(rig.video->AppendBuiltinFx("Cartoon", &fx, 0, -1));
    fx->Release();

    struct SDelay
    {
        explicit SDelay(int32_t ms) { CZebOglContext::SetPassDelayForTesting(ms); }
        ~SDelay() { CZebOglContext::SetPassDelayForTesting(0); }
    };
    // The first grab readies the engine's copy of the timeline and the effect's programs.
    EXPECT_FALSE(context->GrabImageFromTimeline(timeline, 0, 1, 1, 0).isNull());
    QImage image;
    uint64_t passes = 0;
    {
        // Every pass lasts 0.8 s or more against a limit of 5 s without progress, and nothing is
        // left to decode while the effect draws.
        const SDelay delay(800);
        CNvStreamingImageGrabber grabber(context->GetStreamingEngine());
        grabber.SetTimeoutForTesting(5000);
        const uint64_t before = NvCompletedRenderPasses();
        image = grabber.Grab(context->GetEngineTimelineId(timeline), 400000, 1, 1, 0);
        passes = NvCompletedRenderPasses() - before;
    }
    // Enough passes that drawing alone outlasted the limit.
    EXPECT_GE(passes, 7u);
    EXPECT_FALSE(image.isNull());
    if (!image.isNull())
        EXPECT_EQ(image.size(), QSize(320, 240));
}
