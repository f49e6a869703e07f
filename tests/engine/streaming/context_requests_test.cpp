// The streaming context's playback, seek, stop, compile and grab requests as the engine receives
// them, over recording components; the video source stands in for the processor and answers each
// seek with a host frame whose pixels tell the time it was made for.

#include "engine/streaming/nv_streaming_image_grabber.h"
#include "tests/engine/streaming/answering_source.h"
#include "tests/engine/streaming/context_fixture.h"

#include <QImage>

namespace vantrel::test {
namespace {

// Every scenario here runs over a source that answers seeks itself, so a test steers the outcome
// through its answer setting and then checks that the engine came back to rest.
class ContextRequestsTest : public ContextTest
{
protected:
    void SetUp() override
    {
        ContextTest::SetUp();
        // A fatal failure or skip in the base SetUp only returns from that function, so without
        // this check the code below would go on with a context that may not exist.
        if (HasFatalFailure() || IsSkipped())
            return;
        // The hook must be in place before EnsureStreamingEngine, which is the call that makes the
        // engine and its components. The lambda keeps a plain pointer for the tests to steer; the
        // fixture never deletes it.
        factory.makeSource = [this](CallLog* l, INvStreamingEngineHost* engine) {
            answering = new AnsweringSource(l, engine);
            return answering;
        };
        ASSERT_TRUE(context->EnsureStreamingEngine());
    }
    // After every scenario: nothing in flight, no grabber left, the engine at rest.
    void ExpectEngineAtRest()
    {
        // The flush comes first so that the values below are read after the source has caught up,
        // not while it still works.
        Flush(answering);
        // Credits equal to the budget mean that every frame credit handed out has been given back.
        EXPECT_EQ(Engine()->GetVideoCredits(), Engine()->GetVideoBudget());
        EXPECT_EQ(Engine()->GetGrabberPixelFormat(), -1);
        EXPECT_EQ(context->GetStreamingEngineState(), 0);
    }
    AnsweringSource* answering = nullptr;
};

TEST_F(ContextRequestsTest, AGrabShowsTheFrameAtItsTimeAndLeavesThePositionAlone)
{
    CNvProjTimeline* t = NewTimeline("T");
    // The position is parked at a time that none of the cases below uses, so a grab that moved it
    // would show. Flag 0x80 lets a mode 0 seek go ahead without a live window.
    ASSERT_TRUE(context->SeekTimeline(t, 500000, 0, 0x80));
    Flush(answering);
    ASSERT_EQ(context->GetTimelineCurrentPosition(t), 500000);
    // Drops the parking seek, so the log counts below hold the grabs alone.
    log.Clear();

    struct SCase
    {
        int64_t time;
        int32_t num, den;
        int32_t width, height;
    };
    // The full size is 1280×720, so 1:2 gives 640×360 and 1:4 gives 320×180. The 3:3 row shows
    // that a ratio not in lowest terms still means full size.
    const SCase cases[] = {
        {1200000, 1, 1, 1280, 720}, {0, 1, 2, 640, 360},
        {1999000, 1, 4, 320, 180},  {40000, 1, 20, 128, 72}, // 64 × 36 is raised to the smallest proxy size
        {1200000, 3, 3, 1280, 720},
    };
    for (const SCase& c : cases) {
        SCOPED_TRACE(testing::Message() << "t " << c.time << " scale " << c.num << ":" << c.den);
        const QImage image = context->GrabImageFromTimeline(t, c.time, c.num, c.den, 0);
        ASSERT_FALSE(image.isNull());
        EXPECT_EQ(image.format(), QImage::Format_RGBA8888_Premultiplied);
        EXPECT_EQ(image.width(), c.width);
        EXPECT_EQ(image.height(), c.height);
        // The expected pixel depends on both the time and the width, so a frame made for another
        // seek or another scale fails. Checking two opposite corners also catches rows copied with
        // a wrong stride.
        EXPECT_EQ(image.pixel(0, 0), ExpectedPixel(c.time, c.width));
        EXPECT_EQ(image.pixel(c.width - 1, c.height - 1), ExpectedPixel(c.time, c.width));
        EXPECT_EQ(context->GetTimelineCurrentPosition(t), 500000);
        ExpectEngineAtRest();
    }
    // Each grab seeks without a live window and with bit 0x1 added.
    const std::vector<std::string> seeks = log.With("source seek");
    // One seek for each grab; the count has to hold before the first entry is read.
    ASSERT_EQ(seeks.size(), std::size(cases));
    // The grab was asked for with flags 0, so the 1 seen here is the added bit alone. The entry
    // still holds the id the seek used, because a grab does not drop the engine copy.
    EXPECT_EQ(seeks[0], "source seek id " + std::to_string(context->FindTimelineEntry(t)->engineTimelineId) +
                            " t 1200000 lw 0 flags 1");
    EXPECT_EQ(log.Count("source grabbed"), int(std::size(cases)));
}

TEST_F(ContextRequestsTest, InvalidProxyScalesFailBeforeSeeking)
{
    CNvProjTimeline* t = NewTimeline("T");
    // Zero and negative values are tried in both the numerator and the denominator.
    const int32_t scales[][2] = {{0, 1}, {1, 0}, {-1, 2}, {1, -2}};
    for (const auto& s : scales) {
        // A fresh capture for each scale, so a message left by an earlier one cannot satisfy the
        // check.
        CapturedStderr err;
        EXPECT_TRUE(context->GrabImageFromTimeline(t, 0, s[0], s[1], 0).isNull());
        EXPECT_TRUE(err.Take().contains("Invalid proxy scale!")) << s[0] << ":" << s[1];
        ExpectEngineAtRest();
    }
    EXPECT_EQ(log.Count("source seek"), 0);
}

TEST_F(ContextRequestsTest, AGrabAnsweredWithNothingFailsWithItsLog)
{
    CNvProjTimeline* t = NewTimeline("T");
    answering->answer = AnsweringSource::Answer::Nothing;
    // The id is fetched beforehand because the message names it. Asking builds the engine copy,
    // and the grab then uses that same copy, as nothing edits the timeline in between.
    const int32_t id = context->GetEngineTimelineId(t);
    CapturedStderr err;
    EXPECT_TRUE(context->GrabImageFromTimeline(t, 700000, 1, 1, 0).isNull());
    EXPECT_TRUE(
        err.Take().contains(QStringLiteral("Failed to grab video frame from timeline(id=%1) at stream "
                                           "time(700000)!")
                                .arg(id)
                                .toUtf8()));
    ExpectEngineAtRest();
}

TEST_F(ContextRequestsTest, AnUnansweredGrabGivesUpAndALateAnswerFindsNoGrabber)
{
    CNvProjTimeline* t = NewTimeline("T");
    // With its answer held back, the source takes the seek but delivers nothing, so the grab can
    // only end by its timeout.
    answering->answer = AnsweringSource::Answer::Hold;
    const int32_t id = context->GetEngineTimelineId(t);
    CapturedStderr err;
    {
        // The grabber is made directly, not through the context, so that its timeout can be
        // shortened. The inner scope destroys it before the held answer is released.
        CNvStreamingImageGrabber grabber(Engine());
        grabber.SetTimeoutForTesting(200);
        EXPECT_TRUE(grabber.Grab(id, 300000, 1, 1, 0).isNull());
    }
    EXPECT_TRUE(err.Take().contains("Failed to grab video frame from timeline"));
    EXPECT_EQ(Engine()->GetGrabberPixelFormat(), -1);
    // The processor's answer arrives after the grabber is gone: it must not reach it.
    answering->answer = AnsweringSource::Answer::Frame;
    // The answer is given on the source's own thread, as a real late one would be. The source
    // finds no grabber to hand the frame to, and the credits must still come back.
    RunOn(answering, [&] { answering->AnswerPending(); });
    EXPECT_EQ(log.Count("source grabbed"), 0);
    ExpectEngineAtRest();
}

TEST_F(ContextRequestsTest, GrabsOfUnknownTimelinesFail)
{
    EXPECT_TRUE(context->GrabImageFromTimeline(nullptr, 0, 1, 1, 0).isNull());
    CapturedStderr err;
    // Going straight to the grabber gets past the context's own timeline lookup, so here the
    // unknown engine id itself is refused.
    CNvStreamingImageGrabber grabber(Engine());
    EXPECT_TRUE(grabber.Grab(4242, 0, 1, 1, 0).isNull());
    EXPECT_TRUE(err.Take().contains("Invalid timeline id=4242"));
    ExpectEngineAtRest();
}

TEST_F(ContextRequestsTest, ConvertingFramesAcceptsOnlyHostRgba)
{
    CapturedStderr err;
    EXPECT_TRUE(CNvStreamingImageGrabber::ConvertFrameToImage(nullptr).isNull());
    EXPECT_TRUE(err.Take().contains("Input grabbed video frame is null!"));
    // A small frame of pixel format 0, which is valid but not the RGBA layout the conversion
    // takes.
    CNvComPtr<INvVideoFrame> yuv = SmallFrame();
    EXPECT_TRUE(CNvStreamingImageGrabber::ConvertFrameToImage(yuv.Get()).isNull());
    EXPECT_TRUE(err.Take().contains("Unexpected pixel format(0)!"));
}

TEST_F(ContextRequestsTest, SeeksAndPlaybackNeedALiveWindowUnlessToldOtherwise)
{
    CNvProjTimeline* t = NewTimeline("T");
    CapturedStderr err;
    // Without 0x80 even a mode 0 seek is refused when no window is connected.
    EXPECT_FALSE(context->SeekTimeline(t, 100000, 0, 0));
    EXPECT_FALSE(context->SeekTimeline(t, 100000, 1, 0x80)); // mode 1 needs the widget's size
    EXPECT_FALSE(context->PlaybackTimeline(t, 0, -1, 0, false, 0));
    // One message for each of the three refusals above, and none of them got as far as the source.
    EXPECT_EQ(err.Take().count("This timeline has not been connected with a live window!"), 3);
    EXPECT_EQ(log.Count("source seek"), 0);
    // Flag 0x80 lifts the need for a window, not the need for a timeline.
    EXPECT_FALSE(context->SeekTimeline(nullptr, 0, 0, 0x80));

    QWidget widget;
    ASSERT_TRUE(context->ConnectTimelineWithLiveWindow(t, &widget));
    const int32_t lw = context->GetLiveWindowId(&widget);
    const int32_t id = context->GetEngineTimelineId(t);
    // The same mode 1 that was refused above now passes, since the connected widget supplies a
    // size. The log shows the window's id and the caller's 0x4 reaching the source.
    ASSERT_TRUE(context->SeekTimeline(t, 100000, 1, 0x4));
    Flush(answering);
    EXPECT_EQ(log.With("source seek").back(),
              "source seek id " + std::to_string(id) + " t 100000 lw " + std::to_string(lw) + " flags 4");
    // The frame that answered the seek travelled on to the window's container, exactly once.
    EXPECT_EQ(factory.ContainerWithId(lw)->presented.load(), 1);

    // A negative end plays to the timeline's end.
    ASSERT_TRUE(context->PlaybackTimeline(t, 0, -1, 0, false, 0));
    Flush(answering);
    EXPECT_EQ(context->GetStreamingEngineState(), 3);
    EXPECT_EQ(log.With("source 1011").back(), "source 1011 id " + std::to_string(id) + " start 0 end " +
                                                  std::to_string(t->GetDuration()) + " flags 0");
    // The state is read straight after the call with no flush, so the stop has to be complete when
    // it returns.
    context->Stop(0x2);
    EXPECT_EQ(context->GetStreamingEngineState(), 0);
    ExpectEngineAtRest();
}

TEST_F(ContextRequestsTest, StopsPassTheCallersLowBitsAndKeepInterruptionsTheirs)
{
    CNvProjTimeline* t = NewTimeline("T");
    struct SCase
    {
        uint32_t flags;
        uint32_t seen; // by the components; this engine has no asynchronous stops, so 0x2 goes
    };
    // The components see 0x8 in every row, plus the caller's 0x1 and 0x4. So 0x4 becomes 0xC,
    // while 0xFFF0 holds none of the low bits and leaves just 0x8.
    const SCase cases[] = {{0x0, 0x8}, {0x1, 0x9}, {0x2, 0x8}, {0x4, 0xC}, {0xFFF0, 0x8}};
    for (const SCase& c : cases) {
        ASSERT_TRUE(context->SeekTimeline(t, 100000, 0, 0x80));
        Flush(answering);
        // Cleared after the seek, so the last "source 2000" entry can only come from the stop
        // under test.
        log.Clear();
        context->Stop(c.flags);
        // The log prints flags in decimal, so 0xC is matched as "12".
        EXPECT_EQ(log.With("source 2000").back(), "source 2000 kind 0 flags " + std::to_string(c.seen))
            << "stop flags " << c.flags;
        ExpectEngineAtRest();
    }
}

TEST_F(ContextRequestsTest, ThePositionOfAnEditedTimelineIsTheCachedOne)
{
    CNvProjTimeline* t = NewTimeline("T");
    EXPECT_EQ(context->GetTimelineCurrentPosition(t), 0);
    ASSERT_TRUE(context->SeekTimeline(t, 800000, 0, 0x80));
    Flush(answering);
    EXPECT_EQ(context->GetTimelineCurrentPosition(t), 800000);
    // Invalidating drops the engine copy, so the next read has to come from the position cached in
    // the entry. Reading must not rebuild the copy just to answer.
    context->InvalidateEngineTimeline(t);
    EXPECT_EQ(context->GetTimelineCurrentPosition(t), 800000);
    EXPECT_EQ(context->FindTimelineEntry(t)->engineTimelineId, 0); // no new copy was built
    CapturedStderr err;
    EXPECT_EQ(context->GetTimelineCurrentPosition(nullptr), 0);
    EXPECT_TRUE(err.Take().contains("failed to get timelineInfo"));
}

TEST_F(ContextRequestsTest, ACompileHandsTheEngineTheGradedSizeAndTheCompletedConfiguration)
{
    CNvProjTimeline* t = NewTimeline("T"); // 1280×720 at 25 fps
    // The writer has to exist before the loop flushes it and reads its start info.
    ASSERT_TRUE(factory.writer != nullptr || Engine()->PrepareFileWriter());

    struct SCase
    {
        uint32_t customHeight;
        const char* encoder;
        int32_t width, height;
        // The height the option holds after the compile. It can differ from the output height:
        // 1080 stays 1080 although the file is written at 720.
        uint32_t keptHeight;
    };
    // Widths follow from the 16:9 timeline: 144 lines give 256, and 32 lines give 56.9, which
    // rounds to 57 and is then aligned to 58.
    const SCase cases[] = {
        {0, "libx264", 256, 144, 144}, // raised to 144 and kept
        {20, "GIF", 58, 32, 32},       // GIF may go down to 32 (width 57 aligned to 2)
        {360, "libx264", 640, 360, 360},
        {1080, "libx264", 1280, 720, 1080}, // no upscaling: the timeline's own size
    };
    for (const SCase& c : cases) {
        SCOPED_TRACE(testing::Message() << "custom " << c.customHeight << " " << c.encoder);
        context->SetCompileOption(c.customHeight);
        // The configuration is left incomplete on purpose. Keys given here must survive, the
        // 30000/1001 rate replaces the timeline's 25 fps, and the missing multiplier is filled
        // from the 1.5 passed to the call.
        CNvMap<CNvString, CNvVariant> config;
        config.insert(QStringLiteral("video-encoder-name"), CNvVariant(QString::fromLatin1(c.encoder)));
        config.insert(QStringLiteral("video-bitrate-grade"), CNvVariant(int32_t(0)));
        config.insert(QStringLiteral("fps-num"), CNvVariant(int32_t(30000)));
        config.insert(QStringLiteral("fps-den"), CNvVariant(int32_t(1001)));
        CapturedStderr err;
        ASSERT_TRUE(context->CompileTimeline(t, 0, 1000000, QStringLiteral("/tmp/out.mp4"), 256, 1, 1.5f,
                                             config, 0x1 | 0x100));
        Flush(factory.writer);
        EXPECT_TRUE(err.Take().contains(
            QStringLiteral("Compile video with size=%1x%2").arg(c.width).arg(c.height).toUtf8()));
        // Read after the flush, once the start request has been handled by the writer.
        const SNvFileWriterStartInfo start = factory.writer->LastStart();
        EXPECT_EQ(start.resolution.width, c.width);
        EXPECT_EQ(start.resolution.height, c.height);
        EXPECT_EQ(start.frameRate.num, 30000);
        EXPECT_EQ(start.frameRate.den, 1001);
        // The writer gets flags of its own: the request's 0x101 arrives as 0x4.
        EXPECT_EQ(start.flags, 0x4u);
        EXPECT_EQ(start.configuration.value(QStringLiteral("video-bitrate-grade")).ToInt(),
                  0); // the caller's
        EXPECT_FLOAT_EQ(
            float(start.configuration.value(QStringLiteral("video-bitrate-multiplier")).ToDouble()), 1.5f);
        EXPECT_EQ(context->GetCompileOption(), c.keptHeight);
        context->Stop(0);
    }
    // The pointer is not null but its timeline has been removed from the context, so the compile
    // is refused before anything starts.
    CNvProjTimeline* gone = NewTimeline("G");
    ASSERT_TRUE(context->RemoveTimeline(gone));
    CapturedStderr err;
    EXPECT_FALSE(context->CompileTimeline(gone, 0, 1, QString(), 0, 0, 1.0f, {}, 0));
    EXPECT_TRUE(err.Take().contains("Invalid timeline object!"));
}

} // namespace
} // namespace vantrel::test
