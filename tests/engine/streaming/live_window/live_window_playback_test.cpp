// Real decoded playback shown in a live window, end to end: a project timeline of two marked clips
// (each picture shows its clip and picture number) plays through the streaming context with the
// engine's own components into a shown CNvLiveWindowWidget under xcb. What the widget shows is read
// back from its framebuffer whenever its frame changes: the pictures come in timeline order and each
// is the decoded source picture its time maps to. Frames may be dropped on the way (late frames,
// several frames arriving between two GUI turns), so the test counts and orders, it never times.

#include "engine/foundation/nv_buffer_counters.h"
#include "engine/foundation/nv_thread.h"
#include "engine/project/nv_proj_clip.h"
#include "engine/project/nv_proj_timeline.h"
#include "engine/project/nv_proj_track.h"
#include "engine/streaming/nv_live_window_widget.h"
#include "engine/streaming/nv_streaming_context.h"
#include "engine/streaming/nv_streaming_engine.h"
#include "tests/engine/streaming/context_fixture.h"
#include "tests/support/capture_stderr.h"
#include "tests/support/gl_test_environment.h"
#include "tests/support/indexed_clips.h"
#include "tests/support/test_environment.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QImage>
#include <QWindow>
#include <gtest/gtest.h>

namespace vantrel::test {
namespace {

constexpr int64_t kSecond = 1000000;
constexpr int kFps = 25;
constexpr int64_t kFrame = kSecond / kFps;
constexpr int kWidth = 320, kHeight = 180;
// The timeline: clip 0's pictures 0–49 over [0, 2 s), then clip 1's pictures 25–74 over [2 s, 4 s).
constexpr int64_t kCut = 2 * kSecond;
constexpr int64_t kEnd = 4 * kSecond;
constexpr int64_t kSecondClipTrimIn = 1 * kSecond;

// The mark (clip × 512 + picture) the timeline shows at an output time.
int ExpectedMark(int64_t streamTime)
{
    const int k = int(streamTime / kFrame);
    const int cutFrame = int(kCut / kFrame);
    return k < cutFrame ? k : kMarkClipStride + int(kSecondClipTrimIn / kFrame) + k - cutFrame;
}

// The mark of a shown picture of a marked clip, read from the middle of its band of blocks (bright
// or dark in green, the luma), or -1 when a block is unclear. The picture fills the image.
int ShownMarkOf(const QImage& image, const SMarkedClip& clip)
{
    if (image.isNull())
        return -1;
    const int y = int((clip.height - clip.BandHeight() / 2.0) * image.height() / clip.height);
    int mark = 0;
    for (int bit = 0; bit < kMarkBits; ++bit) {
        const int x = int((bit + 0.5) * image.width() / kMarkBits);
        const int value = qGreen(image.pixel(x, y));
        if (value > 160)
            mark |= 1 << bit;
        else if (value > 90)
            return -1;
    }
    return mark;
}

struct SShown
{
    int64_t streamTime;
    int mark;
};

class LiveWindowPlayback : public ::testing::Test
{
protected:
    void SetUp() override
    {
        VANTREL_REQUIRE_GL();
        ASSERT_EQ(QGuiApplication::platformName(), QStringLiteral("xcb"));
        for (int i = 0; i < 2; ++i) {
            marked[i].clip = i;
            marked[i].width = kWidth;
            marked[i].height = kHeight;
            marked[i].fps = kFps;
            marked[i].frames = 100;
            paths[i] = MarkedClip(marked[i]);
            ASSERT_FALSE(paths[i].isEmpty());
        }
        // The engine's own components: real decoding, the video processor, the paced output and
        // the frame synchronizer.
        NvSetStreamingComponentFactory(nullptr);
        context = CNvStreamingContext::Init(nullptr, 0x20004);
        ASSERT_NE(context, nullptr);
        context->SetCallback(&app);

        ASSERT_TRUE(context->CreateTimeline(SNvVideoResolution{kWidth, kHeight, 1, 1, 1, 1, 0},
                                            SNvRational{kFps, 1}, SNvAudioResolution{44100, 0, 2}, &timeline,
                                            0));
        ASSERT_NE(timeline, nullptr);
        app.names[timeline] = "T";
        CNvProjVideoTrack* track = nullptr;
        timeline->AppendVideoTrack(&track);
        ASSERT_NE(track, nullptr);
        EXPECT_EQ(track->AppendClipTrimmed(paths[0], 0, kCut, nullptr), 0);
        EXPECT_EQ(
            track->AppendClipTrimmed(paths[1], kSecondClipTrimIn, kSecondClipTrimIn + kEnd - kCut, nullptr),
            1);
        track->Release();
        ASSERT_EQ(timeline->GetDuration(), kEnd);

        widget = std::make_unique<CNvLiveWindowWidget>();
        widget->setFillMode(CNvLiveWindowWidget::FillModeStretch);
        widget->resize(kWidth, kHeight);
        widget->show();
        ASSERT_TRUE(PumpUntil([this] {
            return widget->windowHandle() && widget->windowHandle()->isExposed() && widget->isValid();
        }));
        ASSERT_TRUE(context->ConnectTimelineWithLiveWindow(timeline, widget.get()));
    }
    void TearDown() override
    {
        if (context)
            context->Stop(0);
        if (widget)
            widget->ReleaseRenderTarget();
        widget.reset();
        if (context && timeline)
            context->RemoveTimeline(timeline);
        if (timeline)
            timeline->Release();
        CNvStreamingContext::Close();
        context = nullptr;
    }

    // Serves the GUI thread until the condition holds; the bound only keeps a broken build from
    // hanging the suite.
    template <typename Condition> bool PumpUntil(Condition condition)
    {
        QElapsedTimer timer;
        timer.start();
        while (!condition()) {
            if (timer.elapsed() > 60000)
                return false;
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
            NvSleepMilliseconds(1);
        }
        return true;
    }
    // What the widget shows now, as the mark read back from its framebuffer.
    int ShownMark() { return ShownMarkOf(widget->grabFramebuffer(), marked[0]); }
    // Records the widget's picture when a frame of another time has reached it since the last call.
    void RecordShown(std::vector<SShown>* shown)
    {
        if (!widget->DisplayedFrame())
            return;
        const int64_t t = widget->DisplayedStreamTime();
        if (!shown->empty() && shown->back().streamTime == t)
            return;
        shown->push_back({t, ShownMark()});
    }
    CNvStreamingEngine* Engine() { return context->GetStreamingEngine(); }

    SMarkedClip marked[2];
    QString paths[2];
    CallLog log;
    RecordingAppCallback app{&log};
    CNvStreamingContext* context = nullptr;
    CNvProjTimeline* timeline = nullptr;
    std::unique_ptr<CNvLiveWindowWidget> widget;
};

TEST_F(LiveWindowPlayback, PlaybackShowsTheDecodedPicturesInOrderAndSeeksShowTheirPicture)
{
    ASSERT_EQ(ExpectedMark(0), 0);
    ASSERT_EQ(ExpectedMark(kCut - kFrame), 49);
    ASSERT_EQ(ExpectedMark(kCut), kMarkClipStride + 25);

    ASSERT_TRUE(context->PlaybackTimeline(timeline, 0, -1, 1, false, 0));
    std::vector<SShown> shown;
    ASSERT_TRUE(PumpUntil([&] {
        RecordShown(&shown);
        return log.Count("app OnPlaybackReachedEnd T") > 0;
    }));
    EXPECT_TRUE(PumpUntil([&] {
        RecordShown(&shown);
        return context->GetStreamingEngineState() == 0;
    }));
    // The last frames may still be on their way to the widget.
    for (int i = 0; i < 20; ++i) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        NvSleepMilliseconds(5);
        RecordShown(&shown);
    }
    EXPECT_EQ(log.Count("app OnPlaybackReachedEnd T"), 1);
    ASSERT_NE(Engine(), nullptr);
    EXPECT_EQ(Engine()->GetVideoCredits(), Engine()->GetVideoBudget());

    // Every shown picture is the one its time maps to, and time only goes forward.
    ASSERT_FALSE(shown.empty());
    int wrong = 0, fromFirst = 0, fromSecond = 0;
    for (size_t i = 0; i < shown.size(); ++i) {
        const SShown& s = shown[i];
        SCOPED_TRACE(testing::Message() << "shown " << i << " at " << s.streamTime);
        EXPECT_GE(s.streamTime, 0);
        EXPECT_LT(s.streamTime, kEnd);
        EXPECT_EQ(s.streamTime % kFrame, 0);
        if (i > 0) {
            EXPECT_GT(s.streamTime, shown[i - 1].streamTime);
        }
        if (s.mark != ExpectedMark(s.streamTime) && ++wrong <= 10)
            ADD_FAILURE() << "shows " << s.mark << ", expected " << ExpectedMark(s.streamTime);
        (s.streamTime < kCut ? fromFirst : fromSecond) += 1;
    }
    EXPECT_EQ(wrong, 0);
    // Drops are allowed, but both clips were seen, and playback is more than a few stills (at
    // real-time speed, which a sanitized build does not reach).
    if (!vantrel::test::kThreadSanitized) {
        EXPECT_GT(fromFirst, 0);
        EXPECT_GT(fromSecond, 0);
        EXPECT_GE(shown.size(), 10u) << "of " << kEnd / kFrame << " pictures";
    }
    RecordProperty("shown", int(shown.size()));

    // Seeks show their picture in the widget: in the first clip, just after the cut, and back.
    for (int64_t t : {kSecond, kCut + 12 * kFrame, kFrame}) {
        SCOPED_TRACE(testing::Message() << "seek to " << t);
        ASSERT_TRUE(context->SeekTimeline(timeline, t, 1, 0));
        ASSERT_TRUE(
            PumpUntil([&] { return widget->DisplayedFrame() && widget->DisplayedStreamTime() == t; }));
        EXPECT_EQ(ShownMark(), ExpectedMark(t));
    }
    context->Stop(0);
    EXPECT_TRUE(PumpUntil([&] { return context->GetStreamingEngineState() == 0; }));
    EXPECT_EQ(Engine()->GetVideoCredits(), Engine()->GetVideoBudget());
}

// The first playback of a fresh engine, prepared as the editor plays (effects preloaded): every texture
// it draws into is made before its first picture reaches the widget. A texture made later is made
// (and zero-filled) on the processor's thread while pictures are due, and the pictures behind it come
// late. The GUI thread is kept busy for a moment after the first picture, as a loaded machine does:
// the pictures queued ahead and those the live window holds are then all in use at once.
TEST_F(LiveWindowPlayback, AFirstPlaybackMakesNoTextureOnceItsFirstPictureIsShown)
{
    ASSERT_TRUE(context->PlaybackTimeline(timeline, 0, -1, 0, true, 0));
    ASSERT_TRUE(PumpUntil([&] { return widget->DisplayedFrame() != nullptr; }));
    const uint64_t made = NvBuffersMade(NV_BUFFER_KIND_TEXTURE);
    NvSleepMilliseconds(400);
    int shown = 0;
    int64_t last = -1;
    ASSERT_TRUE(PumpUntil([&] {
        if (widget->DisplayedFrame() && widget->DisplayedStreamTime() != last) {
            last = widget->DisplayedStreamTime();
            ++shown;
        }
        return log.Count("app OnPlaybackReachedEnd T") > 0;
    }));
    EXPECT_EQ(NvBuffersMade(NV_BUFFER_KIND_TEXTURE) - made, 0u)
        << "textures made after the first picture, " << shown << " pictures shown";
    if (!vantrel::test::kThreadSanitized)
        EXPECT_GE(shown, 10);
    context->Stop(0);
    EXPECT_TRUE(PumpUntil([&] { return context->GetStreamingEngineState() == 0; }));
}

} // namespace
} // namespace vantrel::test
