// The video processor on its own thread, driven by events as the engine drives it: operations and
// frames in flight, drops while not ready or stopping, black frames, retired operations, nested
// timelines and stops. After every step: every video credit is back, no graph is left, and no frame
// is held by anyone but its owner.

#include "engine/components/nv_streaming_video_frame_info.h"
#include "engine/foundation/nv_thread.h"
#include "engine/foundation/nv_wait_object.h"
#include "engine/media/frames/nv_host_video_frame.h"
#include "engine/pipeline/nv_streaming_operation.h"
#include "engine/pipeline/nv_streaming_video_processor.h"
#include "engine/project/descriptions/nv_engine_timeline.h"
#include "engine/project/descriptions/nv_engine_timeline_desc.h"
#include "engine/render/abstraction/zeb_context.h"
#include "engine/render/abstraction/zeb_device.h"
#include "engine/render/opengl/nv_opengl_context.h"
#include "tests/engine/pipeline/pipeline_test_support.h"
#include "tests/support/capture_stderr.h"
#include "tests/support/gl_test_environment.h"

#include <QCoreApplication>
#include <QThread>

#include <chrono>
#include <thread>

namespace vantrel::test {
namespace {

constexpr int32_t kBudget = 6;

// The engine side: credits with a budget, every delivered frame kept (to count references), every
// answer to the frame grabber.
class ProcessorHostEngine : public RecordingEngine
{
public:
    struct SDelivered
    {
        CNvComPtr<INvVideoFrame> frame;
        int64_t time;
        int32_t streamingNumber;
        uint32_t flags;
    };
    ProcessorHostEngine() { credits = kBudget; }
    void OnProcessedVideoFrame(INvVideoFrame* frame, int64_t time, CNvEngineTimeline*, int32_t streamingNumber,
                               const CNvStreamingVideoFrameInfo*, uint32_t flags) override
    {
        {
            std::lock_guard<std::mutex> lock(mutex);
            delivered.push_back({CNvComPtr<INvVideoFrame>(frame), time, streamingNumber, flags});
        }
        // Shown at once: the credit comes back as the engine gives it back after a seek.
        ReturnVideoCredit();
    }
    int32_t GetGrabberPixelFormat() override { return 10; }
    bool HandSeekResultToGrabber(INvVideoFrame* frame, int64_t time) override
    {
        std::lock_guard<std::mutex> lock(mutex);
        grabs.push_back({frame != nullptr, time});
        return true;
    }
    std::vector<SDelivered> Delivered()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return delivered;
    }
    std::vector<std::pair<bool, int64_t>> Grabs()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return grabs;
    }
    // Drops every delivered frame; true when nobody else held one.
    bool ReleaseDelivered()
    {
        std::lock_guard<std::mutex> lock(mutex);
        bool alone = true;
        for (SDelivered& d : delivered) {
            d.frame->AddRef();
            alone = alone && d.frame->Release() == 1; // this record's reference only
            d.frame.Reset();
        }
        delivered.clear();
        return alone;
    }

    std::vector<SDelivered> delivered;
    std::vector<std::pair<bool, int64_t>> grabs;
};

int References(INvVideoFrame* frame)
{
    frame->AddRef();
    return frame->Release();
}

// Waits for a condition while the GUI thread keeps serving the processor's surface requests. The
// bound only keeps a broken build from hanging the suite.
bool WaitFor(const std::function<bool()>& condition)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        QCoreApplication::processEvents();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

class ProcessorEvents : public testing::Test
{
protected:
    void SetUp() override
    {
        VANTREL_REQUIRE_GL();
        device = CNvComPtr<CZebDevice>::Adopt(CZebDevice::Create(ZEB_BACKEND_OPENGL));
        auto* gl = new CNvOpenGLContext;
        NvShareWithGuiGlobalContext(gl);
        StartThread(new SZebOglContextInitParams(device.Get(), gl, false));
        ASSERT_TRUE(Sync());
        ASSERT_TRUE(processor->IsReady());
        MakeTimeline();
    }
    // The processor on its thread, with its first event (the render context is made there).
    void StartThread(SZebOglContextInitParams* params)
    {
        processor = new CNvStreamingVideoProcessor(&engine, params);
        thread.setObjectName(QStringLiteral("Video Processor Thread"));
        thread.setHostEventLoopEnabled(true);
        processor->moveToThread(&thread);
        thread.start();
        CNvObject::postEvent(processor, new CNvEvent(NV_VIDEO_PROCESSOR_EVENT_INIT));
    }
    void MakeTimeline()
    {
        // Two tracks with one clip each over [0, 4 s); the picture files are never read here.
        CNvEngineTimelineDesc description(Resolution(), {25, 1}, 1, 44100, 2, nullptr);
        const int32_t a = description.AddTrack(nullptr);
        const int32_t b = description.AddTrack(nullptr);
        description.AddClipToTrack(a, QStringLiteral("a.mp4"), 0, 4000000, 0, 4000000, false, nullptr, 0);
        description.AddClipToTrack(b, QStringLiteral("b.mp4"), 0, 4000000, 0, 4000000, false, nullptr, 0);
        timeline = engine.AddTimeline(description);
        std::vector<CNvEngineClip*> clips;
        timeline->GetVideoClipsAt(1000000, &clips);
        ASSERT_EQ(clips.size(), 2u);
        for (CNvEngineClip* clip : clips)
            trackIndices.push_back(clip->track->index);
    }
    void TearDown() override
    {
        if (!processor)
            return;
        ASSERT_TRUE(Sync());
        EXPECT_TRUE(engine.ReleaseDelivered()) << "a delivered frame is still held elsewhere";
        for (auto& frame : sourceFrames)
            EXPECT_EQ(References(frame.Get()), 1) << "a source frame is still held";
        processor->deleteLater();
        thread.quit();
        WaitFor([this] { return thread.wait(0); });
        EXPECT_EQ(engine.credits.load(), kBudget) << "the processor's end gives back what it held";
    }
    static SNvVideoResolution Resolution() { return SNvVideoResolution{320, 240, 1, 1, 1, 1, 0}; }

    // Round trip through the processor's queue: everything posted before has been handled.
    bool Sync()
    {
        CNvWaitObject wait(true, false);
        CNvObject::postEvent(processor, new CNvStreamingSyncRequestEvent(&wait, NV_SYNC_REQUEST_RECLAIM, 8));
        return WaitFor([&] { return wait.Wait(0); });
    }
    void Start() { CNvObject::postEvent(processor, new CNvEvent(NV_VIDEO_PROCESSOR_EVENT_NEW_RUN)); }
    void Stop()
    {
        CNvWaitObject wait(true, false);
        CNvObject::postEvent(processor, new CNvStreamingSyncRequestEvent(&wait, NV_SYNC_REQUEST_STOP, 0));
        ASSERT_TRUE(WaitFor([&] { return wait.Wait(0); }));
    }
    // A root operation that takes one credit, as the video source does.
    void Operation(uint64_t number, int64_t time, bool seek = false, uint32_t flags = 0, bool root = true,
                   uint64_t sub = 0, CNvEngineTimeline* on = nullptr)
    {
        if (root) {
            ASSERT_TRUE(engine.TryTakeVideoCredit());
        }
        auto* operation = new SNvStreamingOperation;
        operation->SetTimeline(on ? on : timeline);
        operation->root = root;
        operation->operationNumber = number;
        operation->subOperationNumber = sub;
        operation->time = time;
        operation->streamingNumber = 5;
        operation->resolution = Resolution();
        operation->seek = seek ? 1 : 0;
        operation->flags = flags;
        processor->PostStreamingOperation(operation);
    }
    void Frame(uint64_t number, int32_t track, int64_t time, bool seek = false, uint32_t extraFlags = 0,
               uint64_t sub = 0)
    {
        CNvComPtr<INvVideoFrameAllocator> allocator;
        NvCreateHostVideoFrameAllocator(0, allocator.ReleaseAndGetAddressOf());
        const SNvImagePosition position{320, 240, 0, 0};
        const SNvRational one{1, 1};
        CNvComPtr<INvVideoFrame> frame;
        allocator->AllocateVideoFrame(10, &position, &one, &one, 0, frame.ReleaseAndGetAddressOf());
        sourceFrames.push_back(frame);
        auto descriptor = CNvComPtr<CNvSourceVideoFrameDesc>::Adopt(
            new CNvSourceVideoFrameDesc(false, seek, false, track, int32_t(sub), nullptr));
        descriptor->flags |= extraFlags | (seek ? NV_SOURCE_FRAME_SEEK : 0u);
        processor->PostNotifyFrame(frame.Get(), int32_t(number), time, time, descriptor.Get());
    }
    // The balance after a step: credits back, no graph left.
    void ExpectBalanced(const char* step)
    {
        SCOPED_TRACE(step);
        ASSERT_TRUE(Sync());
        EXPECT_EQ(engine.credits.load(), kBudget);
        EXPECT_EQ(processor->LiveGraphCount(), 0);
    }

    ProcessorHostEngine engine;
    CNvComPtr<CZebDevice> device;
    CNvStreamingVideoProcessor* processor = nullptr;
    CNvThread thread;
    CNvEngineTimeline* timeline = nullptr;
    std::vector<int32_t> trackIndices;
    std::vector<CNvComPtr<INvVideoFrame>> sourceFrames;
};

TEST_F(ProcessorEvents, NotReadyDropsOperationsAndFramesAndAnswersGrabs)
{
    Operation(1, 1000000);
    Operation(2, 1000000, true, 1);
    Frame(1, trackIndices[0], 1000000);
    ExpectBalanced("before the first run");
    EXPECT_TRUE(engine.Delivered().empty());
    const auto grabs = engine.Grabs();
    ASSERT_EQ(grabs.size(), 1u);
    EXPECT_FALSE(grabs[0].first) << "a grab seek hears back with no picture";
}

TEST_F(ProcessorEvents, TwoOperationsInFlightAreDeliveredSeparately)
{
    Start();
    Operation(7, 1000000);
    Operation(8, 1040000);
    ASSERT_TRUE(Sync());
    EXPECT_EQ(processor->LiveGraphCount(), 2);
    Frame(8, trackIndices[0], 1040000);
    Frame(8, trackIndices[1], 1040000);
    ASSERT_TRUE(Sync());
    ASSERT_EQ(engine.Delivered().size(), 1u);
    EXPECT_EQ(engine.Delivered()[0].time, 1040000);
    EXPECT_EQ(processor->LiveGraphCount(), 1) << "graph 7 still waits";
    Frame(7, trackIndices[0], 1000000);
    Frame(7, trackIndices[1], 1000000);
    ExpectBalanced("both delivered");
    ASSERT_EQ(engine.Delivered().size(), 2u);
    EXPECT_EQ(engine.Delivered()[1].time, 1000000);
    EXPECT_EQ(engine.Delivered()[1].streamingNumber, 5);
}

TEST_F(ProcessorEvents, ATimeWithoutClipsGetsATransparentBlackFrame)
{
    Start();
    Operation(3, 9000000, true, 1);
    ExpectBalanced("black frame");
    const auto delivered = engine.Delivered();
    ASSERT_EQ(delivered.size(), 1u);
    SNvImagePosition position{};
    delivered[0].frame->GetImagePosition(&position);
    EXPECT_EQ(position.width, 320);
    EXPECT_EQ(position.height, 240);
    EXPECT_EQ(delivered[0].frame->GetPixelFormat(), 12);
    const auto grabs = engine.Grabs();
    ASSERT_EQ(grabs.size(), 1u);
    EXPECT_TRUE(grabs[0].first) << "the grab gets the black picture";
}

TEST_F(ProcessorEvents, AFrameOfARetiredOperationIsLoggedAndGivesBackTheCreditItOwns)
{
    Start();
    Operation(4, 1000000);
    Frame(4, trackIndices[0], 1000000);
    Frame(4, trackIndices[1], 1000000);
    ExpectBalanced("delivered");
    CapturedStderr capture;
    Frame(4, trackIndices[0], 1000000);
    ExpectBalanced("a late frame without a credit of its own");
    EXPECT_TRUE(capture.Take().contains("Couldn't find streaming video graph for streaming number=4"));
    ASSERT_TRUE(engine.TryTakeVideoCredit());
    Frame(4, trackIndices[1], 1000000, false, NV_SOURCE_FRAME_OWNS_CREDIT);
    ExpectBalanced("a late frame that owns a credit");
    Operation(5, 1000000);
    ASSERT_TRUE(engine.TryTakeVideoCredit());
    Frame(5, trackIndices[0], 1000000, false, NV_SOURCE_FRAME_OWNS_CREDIT, 3);
    ASSERT_TRUE(Sync());
    EXPECT_EQ(engine.credits.load(), kBudget - 1) << "only the sub-operation frame's credit came back";
    EXPECT_EQ(processor->LiveGraphCount(), 1);
    Frame(5, trackIndices[0], 1000000);
    Frame(5, trackIndices[1], 1000000);
    ExpectBalanced("operation 5 delivered");
    EXPECT_EQ(engine.Delivered().size(), 2u);
}

TEST_F(ProcessorEvents, StoppingDropsPlaybackButStillServesSeeks)
{
    Start();
    processor->SetStoppingFlag(true);
    Operation(6, 1000000);
    Frame(6, trackIndices[0], 1000000);
    ExpectBalanced("playback dropped while stopping");
    Operation(7, 1000000, true);
    Frame(7, trackIndices[0], 1000000, true);
    Frame(7, trackIndices[1], 1000000, true);
    ExpectBalanced("seek served while stopping");
    EXPECT_EQ(engine.Delivered().size(), 1u);
    processor->SetStoppingFlag(false);
}

TEST_F(ProcessorEvents, ARepeatedRootReplacesTheFirstAndNestedGraphsWithoutRootAreDropped)
{
    Start();
    Operation(9, 1000000);
    Operation(9, 1000000);
    ASSERT_TRUE(Sync());
    EXPECT_EQ(engine.credits.load(), kBudget - 1) << "the replaced root gave its credit back";
    Frame(9, trackIndices[0], 1000000);
    Frame(9, trackIndices[1], 1000000);
    ExpectBalanced("the replacing root delivered");
    EXPECT_EQ(engine.Delivered().size(), 1u);

    // A root without clips is answered at once; a nested operation of its number must not start an
    // entry of its own (it would never be delivered nor give a credit back).
    Operation(10, 9000000);
    Operation(10, 1000000, false, 0, false, 1);
    Frame(10, trackIndices[0], 1000000, false, 0, 1);
    ExpectBalanced("nested graph of a root without graph");
    EXPECT_EQ(engine.Delivered().size(), 2u);
}

TEST_F(ProcessorEvents, ANestedTimelineWithoutGraphSettlesItsParent)
{
    CNvEngineTimelineDesc emptyDescription(Resolution(), {25, 1}, 1, 44100, 2, nullptr);
    CNvEngineTimeline* nested = engine.AddTimeline(emptyDescription);
    CNvEngineTimelineDesc description(Resolution(), {25, 1}, 1, 44100, 2, nullptr);
    const int32_t a = description.AddTrack(nullptr);
    const int32_t b = description.AddTrack(nullptr);
    description.AddTimelineClipToTrack(a, nested->EngineTimelineId(), 0, 4000000, 0, 4000000, false, nullptr, 0);
    description.AddClipToTrack(b, QStringLiteral("b.mp4"), 0, 4000000, 0, 4000000, false, nullptr, 0);
    CNvEngineTimeline* parent = engine.AddTimeline(description);
    std::vector<CNvEngineClip*> clips;
    parent->GetVideoClipsAt(1000000, &clips);
    ASSERT_EQ(clips.size(), 2u);
    const int32_t nestedTrack = clips[0]->clipType == 3 ? clips[0]->track->index : clips[1]->track->index;
    const int32_t plainTrack = clips[0]->clipType == 3 ? clips[1]->track->index : clips[0]->track->index;

    Start();
    Operation(11, 1000000, false, 0, true, 0, parent);
    Frame(11, plainTrack, 1000000);
    Operation(11, 1000000, false, 0, false, 1, nested);
    ASSERT_TRUE(Sync());
    EXPECT_EQ(processor->LiveGraphCount(), 1) << "the parent waits for its nested timeline";
    EXPECT_TRUE(engine.Delivered().empty());
    processor->PostNotifyTimeline(11, 0, 1, NvNestedTrackLink(nestedTrack));
    ExpectBalanced("settled without a nested graph");
    EXPECT_EQ(engine.Delivered().size(), 1u);
}

TEST_F(ProcessorEvents, AStopDropsGraphsInFlightAndASecondStopOnlyReplies)
{
    Start();
    Operation(12, 1000000);
    Operation(13, 1040000, true, 1);
    Frame(12, trackIndices[0], 1000000);
    ASSERT_TRUE(Sync());
    EXPECT_EQ(processor->LiveGraphCount(), 2);
    EXPECT_TRUE(engine.Grabs().empty());
    Stop();
    ExpectBalanced("first stop");
    const auto grabs = engine.Grabs();
    ASSERT_EQ(grabs.size(), 1u) << "the grab seek dropped by the stop still hears back";
    EXPECT_FALSE(grabs[0].first);
    EXPECT_EQ(grabs[0].second, 1040000);
    Stop();
    ExpectBalanced("second stop");
    Operation(14, 1000000);
    ExpectBalanced("not ready after a stop");
    EXPECT_TRUE(engine.Delivered().empty());
}

// A processor whose render context is not there when its thread starts.
class ProcessorWithoutContext : public ProcessorEvents
{
protected:
    void SetUp() override
    {
        VANTREL_REQUIRE_GL();
        device = CNvComPtr<CZebDevice>::Adopt(CZebDevice::Create(ZEB_BACKEND_OPENGL));
        MakeTimeline();
    }
};

// Without a render context a run makes no picture and its source's end is dropped: the engine must
// hear that the run cannot start, or an export waits for ever.
TEST_F(ProcessorWithoutContext, ARunThatCannotMakePicturesIsReportedAsNotStarting)
{
    CapturedStderr err;
    StartThread(nullptr);
    ASSERT_TRUE(Sync());
    ASSERT_FALSE(processor->IsReady());
    Start();
    Operation(1, 5000000);
    ASSERT_TRUE(engine.TryTakeVideoCredit()); // the frame's own credit
    Frame(1, trackIndices[0], 1000000, false, NV_SOURCE_FRAME_OWNS_CREDIT);
    ExpectBalanced("a run without a render context");
    EXPECT_TRUE(engine.Delivered().empty());
    EXPECT_EQ(engine.CountStatus(NV_STREAMING_STATUS_START_FAILED), 1);
    EXPECT_NE(err.Take().indexOf("The video processor has no render context"), -1);
}

// The GUI thread makes the GL contexts of the engine's threads. When it is busy for longer than a
// thread waits for it (an export's first work on a loaded machine), the processor starts without
// its context; the next run makes it, and works.
TEST_F(ProcessorWithoutContext, AContextTheGuiThreadMadeTooLateIsMadeForTheNextRun)
{
    CapturedStderr err;
    // The processor gives up on the GUI thread after a short wait here (30 s in the editor).
    auto* context = new CNvOpenGLContext;
    context->SetGuiThreadWait(50);
    StartThread(new SZebOglContextInitParams(device.Get(), context, false));
    // This thread waits without serving anything until the processor has given up on its context.
    CNvWaitObject initialized(true, false);
    CNvObject::postEvent(processor,
                         new CNvStreamingSyncRequestEvent(&initialized, NV_SYNC_REQUEST_RECLAIM, 8));
    ASSERT_TRUE(initialized.Wait(300000)) << "the processor never finished its first event";
    ASSERT_FALSE(processor->IsReady()) << "the context was made without the GUI thread";
    EXPECT_NE(err.Take().indexOf("Failed to create OpenGL context for video processor!"), -1);

    // The next run waits as long as the editor's would: the GUI thread serves it however busy the
    // machine is. The processor thread is idle now, and keeps the context until it is made.
    context->SetGuiThreadWait(30000);
    Start();
    ASSERT_TRUE(Sync());
    EXPECT_TRUE(processor->IsReady());
    EXPECT_EQ(engine.CountStatus(NV_STREAMING_STATUS_START_FAILED), 0);
    Operation(1, 5000000); // no clip there: a black frame
    ExpectBalanced("the run after the late context");
    const auto delivered = engine.Delivered();
    ASSERT_EQ(delivered.size(), 1u);
    EXPECT_EQ(delivered[0].time, 5000000);
}

} // namespace
} // namespace vantrel::test
