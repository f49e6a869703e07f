// The video source in capture mode, on its own thread with a render context of its own, against a
// recording stand-in for the engine and for the file-writer feed: the notices of a preview start in
// their order, recordings by the device or through the file writer with their status codes and
// refusals, the capture timeline with and without background clips, frames dropped until effects
// arrive, the orientation variants, time stamps going back, and whole credit budgets afterwards.

#include "engine/audio/nv_audio_effect_members.h"
#include "engine/components/nv_capture_events.h"
#include "engine/foundation/nv_thread.h"
#include "engine/foundation/nv_wait_object.h"
#include "engine/media/frames/nv_audio_samples.h"
#include "engine/media/frames/nv_host_audio_samples.h"
#include "engine/pipeline/nv_streaming_operation.h"
#include "engine/pipeline/nv_streaming_video_source.h"
#include "engine/project/catalogue/nv_catalogue_app_fx_desc.h"
#include "engine/project/descriptions/nv_engine_timeline.h"
#include "engine/project/descriptions/nv_streaming_capture_fx_desc.h"
#include "engine/project/nv_app_fx_desc.h"
#include "engine/project/nv_app_fx_instance.h"
#include "engine/render/abstraction/nv_texture_manager.h"
#include "engine/render/abstraction/zeb_context.h"
#include "engine/render/abstraction/zeb_device.h"
#include "tests/engine/pipeline/capture/capture_test_support.h"
#include "tests/support/capture_stderr.h"
#include "tests/support/media_fixtures.h"

#include <QTemporaryDir>

#include <sstream>

namespace vantrel::test {
namespace {

// The file-writer feed as far as a capture recording goes: what it was told, and replies.
class CFakeFeed : public CNvObject, public INvStreamingFileWriterFeed
{
public:
    explicit CFakeFeed(CCreditHost* host) : m_host(host) {}
    CNvObject* Object() override { return this; }
    void PostStart(const SNvFileWriterStartInfo& info) override
    {
        std::lock_guard<std::mutex> lock(mutex);
        starts.push_back(info);
    }
    void PostVideoFrame(INvVideoFrame*, int64_t) override { m_host->ReturnVideoCredit(); }
    void PostAudioSamples(INvAudioSamples*, int64_t) override
    {
        ++audioBlocks;
        m_host->ReturnAudioCredit();
    }
    void PostVideoStreamEnd() override
    {
        ++videoEnds;
        Note("video end");
    }
    void PostSourceEndEvent() override
    {
        ++sourceEnds;
        Note("source end");
    }
    void SetAudioEnabled(bool enabled) override { Note(enabled ? "audio on" : "audio off"); }
    void SetStoppingFlag(bool) override {}
    void Note(const std::string& call)
    {
        std::lock_guard<std::mutex> lock(mutex);
        calls.push_back(call);
    }
    std::vector<std::string> Calls()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return calls;
    }
    void AbortWithSourceError() override {}

    std::mutex mutex;
    std::vector<SNvFileWriterStartInfo> starts;
    std::vector<std::string> calls;
    std::atomic<int> audioBlocks{0}, videoEnds{0}, sourceEnds{0}, stops{0};

protected:
    void customEvent(CNvEvent* event) override
    {
        if (event->type() == NV_STREAMING_EVENT_SYNC_REQUEST) {
            Note("stop");
            ++stops;
            static_cast<CNvStreamingSyncRequestEvent*>(event)->Reply();
        }
    }

private:
    CCreditHost* m_host;
};

// The engine: credits, and every notice, operation and source frame in one ordered log.
class CCaptureHost : public CCreditHost
{
public:
    CCaptureHost() : CCreditHost(6, 14) {}

    int32_t GetState(int32_t* subState) override
    {
        if (subState)
            *subState = 0;
        return state.load();
    }
    void PostStatus(int32_t code, int64_t value, int64_t value2, const CNvString&) override
    {
        Log("status " + std::to_string(code) + " " + std::to_string(value) + " " + std::to_string(value2));
    }
    void PostEngineEvent(CNvEvent* event) override
    {
        Log("event " + std::to_string(event->type()));
        delete event;
    }
    void PostStreamingOperation(SNvStreamingOperation* operation) override
    {
        {
            std::lock_guard<std::mutex> lock(mutex);
            operationTimes.push_back(operation->time);
        }
        delete operation;
        // The processor finishes the time at once: its credit comes back.
        ReturnVideoCredit();
    }
    void PostSourceFrame(INvVideoFrame* frame, int32_t, int64_t streamTime, int64_t,
                         CNvSourceVideoFrameDesc* description) override
    {
        std::lock_guard<std::mutex> lock(mutex);
        frames.push_back({description ? description->trackIndex : -1, streamTime, frame != nullptr});
    }
    INvStreamingFileWriterFeed* GetCaptureFileWriter() override { return feed; }
    void SetCaptureFileWriterRecording(bool recording, int64_t) override
    {
        Log(recording ? "writing on" : "writing off");
    }

    void Log(const std::string& line)
    {
        std::lock_guard<std::mutex> lock(mutex);
        log.push_back(line);
    }
    std::vector<std::string> Log()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return log;
    }
    bool Has(const std::string& line)
    {
        std::lock_guard<std::mutex> lock(mutex);
        return std::find(log.begin(), log.end(), line) != log.end();
    }
    size_t FrameCount(int32_t track)
    {
        std::lock_guard<std::mutex> lock(mutex);
        size_t n = 0;
        for (const SFrame& f : frames)
            n += f.track == track ? 1 : 0;
        return n;
    }
    size_t OperationCount()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return operationTimes.size();
    }

    struct SFrame
    {
        int32_t track;
        int64_t time;
        bool hasFrame;
    };
    std::atomic<int32_t> state{NV_STREAMING_STATE_CAPTURE_PREVIEW};
    INvStreamingFileWriterFeed* feed = nullptr;
    std::mutex mutex;
    std::vector<std::string> log;
    std::vector<SFrame> frames;
    std::vector<int64_t> operationTimes;
};

// Records the switches of an effect with orientation variants.
class CVariantTarget : public CNvLightUnknown, public INvCaptureRotationVariantTarget
{
public:
    NV_DECLARE_IUNKNOWN
    NvResult NonDelegatingQueryInterface(const SNvGuid& iid, void** out) override
    {
        return CNvLightUnknown::NonDelegatingQueryInterface(iid, out);
    }
    void EnableElement(const CNvString& name, bool enabled) override
    {
        std::lock_guard<std::mutex> lock(mutex);
        state[name.toStdString()] = enabled;
    }
    std::map<std::string, bool> State()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return state;
    }
    std::mutex mutex;
    std::map<std::string, bool> state;
};

class CaptureSource : public ::testing::Test
{
protected:
    void SetUp() override
    {
        VANTREL_REQUIRE_GL();
        NvRegisterBuiltinVideoEffects();
        device = CNvComPtr<CZebDevice>::Adopt(CZebDevice::Create(ZEB_BACKEND_OPENGL));
        ASSERT_TRUE(device);
        feed = new CFakeFeed(&host);
        host.feed = feed;
        feedThread = new CNvThread;
        feed->moveToThread(feedThread);
        feedThread->start();
        source = new CNvStreamingVideoSource(&host, new SZebOglContextInitParams(device.Get(), nullptr, false));
        thread = new CNvThread;
        thread->setObjectName(CNvString("Video Source Thread"));
        source->moveToThread(thread);
        thread->start();
        CNvObject::postEvent(source, new CNvEvent(NV_VIDEO_SOURCE_EVENT_INIT));
    }
    void TearDown() override
    {
        if (source) {
            Stop();
            source->deleteLater();
            thread->quit();
            CGlCaptureThread::PumpUntil([&] { return thread->isFinished(); });
            thread->wait();
            delete thread;
            EXPECT_EQ(host.videoLeft.load(), host.videoBudget);
            EXPECT_EQ(host.audioLeft.load(), host.audioBudget);
        }
        feedThread->quit();
        feedThread->wait();
        delete feedThread;
        delete feed;
    }

    bool PumpUntil(const std::function<bool()>& condition, int ms = 30000)
    {
        for (int i = 0; i < ms && !condition(); ++i) {
            QCoreApplication::processEvents(QEventLoop::AllEvents);
            QThread::msleep(1);
        }
        return condition();
    }
    void Post(CNvEvent* event) { CNvObject::postEvent(source, event); }
    // The source's stop: the stop request the engine sends, answered after the capture teardown.
    void Stop()
    {
        CNvWaitObject wait(true, false);
        Post(new CNvStreamingSyncRequestEvent(&wait, NV_SYNC_REQUEST_STOP, 0));
        PumpUntil([&] { return wait.Wait(0); });
    }
    void StartEmulated(int32_t flags = 0, CNvStreamingCaptureFxDesc* fx = nullptr)
    {
        Post(new CNvVideoSourceStartCaptureEvent(0, 0, flags, fx, 0, 0));
        ASSERT_TRUE(PumpUntil([&] { return host.Has("status 0 0 0"); }));
    }
    void StartBuffer(int32_t index = 1)
    {
        Post(new CNvVideoSourceStartBufferCaptureEvent(index, 320, 240, {25, 1}, 0, false, 0));
        ASSERT_TRUE(PumpUntil([&] { return host.Has("status 0 " + std::to_string(index) + " 0"); }));
    }
    // Runs fn on the source's thread and waits for it.
    void OnSource(const std::function<void()>& fn)
    {
        std::atomic<bool> done{false};
        std::thread waiter([&] {
            source->CallOnSourceThread(fn);
            done = true;
        });
        PumpUntil([&] { return done.load(); });
        waiter.join();
    }

    CCaptureHost host;
    CFakeFeed* feed = nullptr;
    CNvThread* feedThread = nullptr;
    CNvComPtr<CZebDevice> device;
    CNvStreamingVideoSource* source = nullptr;
    CNvThread* thread = nullptr;
    QTemporaryDir dir;
};

TEST_F(CaptureSource, PreviewStartPostsFormatThenCapabilitiesThenStatusZero)
{
    StartEmulated();
    const std::vector<std::string> log = host.Log();
    const std::vector<std::string> expected = {"event 2004", "event 2003", "status 0 0 0"};
    ASSERT_GE(log.size(), expected.size());
    EXPECT_EQ(std::vector<std::string>(log.begin(), log.begin() + 3), expected);
    EXPECT_TRUE(PumpUntil([&] { return host.FrameCount(0) >= 3; }));
    EXPECT_GE(host.OperationCount(), 3u);
    bool capturing = false;
    OnSource([&] { capturing = !source->IsIdle() && source->Mode() == NV_SOURCE_MODE_NONE; });
    EXPECT_TRUE(capturing);
    Stop();
    EXPECT_TRUE(host.Has("status 1 0 0"));
}

TEST_F(CaptureSource, FileWriterRecordingStartsTheFeedAndEndsItOnStop)
{
    StartEmulated();
    const QString path = dir.filePath(QStringLiteral("deep/rec.mp4"));
    Post(new CNvVideoSourceStartRecordingEvent(path, 1.5f, {{QStringLiteral("video-bitrate"), CNvVariant(int32_t(900))}},
                                               0x2));
    ASSERT_TRUE(PumpUntil([&] { return host.Has("status 4 0 0"); }));
    EXPECT_TRUE(QDir(dir.filePath(QStringLiteral("deep"))).exists());
    {
        std::lock_guard<std::mutex> lock(feed->mutex);
        ASSERT_EQ(feed->starts.size(), 1u);
        const SNvFileWriterStartInfo& info = feed->starts[0];
        EXPECT_EQ(info.path, path);
        EXPECT_EQ(info.end, -1);
        EXPECT_EQ(info.flags, 0x1u);
        EXPECT_EQ(info.frameRate.num, 25);
        EXPECT_EQ(info.audioResolution.channelCount, 2);
        EXPECT_TRUE(info.configuration.value("video-intra-frame-only").ToBool());
        EXPECT_EQ(info.configuration.value("video-bitrate").ToInt(), 900);
        EXPECT_FLOAT_EQ(info.configuration.value("video-bitrate-multiplier").ToFloat(), 1.5f);
        EXPECT_EQ(info.configuration.value("video-bitrate-grade").ToInt(), 2);
    }
    // While recording, the device's audio goes to the feed.
    EXPECT_TRUE(PumpUntil([&] { return feed->audioBlocks.load() >= 2; }));
    bool writing = false;
    OnSource([&] { writing = source->Capture().IsFileWriterRecording(); });
    EXPECT_TRUE(writing);

    CNvWaitObject wait(true, false);
    Post(new CNvVideoSourceStopRecordingSyncEvent(&wait));
    ASSERT_TRUE(PumpUntil([&] { return wait.Wait(0); }));
    EXPECT_EQ(feed->videoEnds.load(), 1);
    EXPECT_EQ(feed->sourceEnds.load(), 1);
    EXPECT_EQ(feed->stops.load(), 1);
    EXPECT_TRUE(host.Has("writing off"));
    OnSource([&] { writing = source->Capture().IsFileWriterRecording() || source->Capture().IsRecording(); });
    EXPECT_FALSE(writing);
}

TEST_F(CaptureSource, AStopNobodyWaitsForTurnsTheWritersSoundOffBeforeItStops)
{
    StartEmulated();
    Post(new CNvVideoSourceStartRecordingEvent(dir.filePath(QStringLiteral("rec.mp4")), 1.0f, {}, 0));
    ASSERT_TRUE(PumpUntil([&] { return host.Has("status 4 0 0"); }));
    Post(new CNvVideoSourceStopRecordingSyncEvent(nullptr));
    ASSERT_TRUE(PumpUntil([&] { return feed->stops.load() == 1; }));
    EXPECT_EQ(feed->Calls(), (std::vector<std::string>{"video end", "source end", "audio off", "stop"}));

    // A stop that waits for the writer leaves its sound alone: the writer has finished when it answers.
    Post(new CNvVideoSourceStartRecordingEvent(dir.filePath(QStringLiteral("rec2.mp4")), 1.0f, {}, 0));
    ASSERT_TRUE(PumpUntil([&] {
        std::lock_guard<std::mutex> lock(feed->mutex);
        return feed->starts.size() == 2;
    }));
    CNvWaitObject wait(true, false);
    Post(new CNvVideoSourceStopRecordingSyncEvent(&wait));
    ASSERT_TRUE(PumpUntil([&] { return wait.Wait(0); }));
    EXPECT_EQ(feed->Calls(), (std::vector<std::string>{"video end", "source end", "audio off", "stop",
                                                       "video end", "source end", "stop"}));
}

TEST_F(CaptureSource, AReclaimOfCachedResourcesEmptiesTheSourcesFramePool)
{
    StartEmulated();
    ASSERT_TRUE(PumpUntil([&] { return host.FrameCount(0) >= 3; }));
    Stop();
    // The capture's pictures went back to the pool of the source's render objects, kept for reuse.
    uint64_t kept = 0;
    OnSource([&] {
        auto* allocator = dynamic_cast<CNvGpuVideoFrameAllocator*>(source->Capture().CaptureGpuAllocator());
        kept = allocator ? allocator->TextureManager()->FreeCount() : 0;
    });
    ASSERT_GT(kept, 0u);
    for (const auto& [flags, left] : {std::make_pair(2, kept), std::make_pair(1, uint64_t(0))}) {
        CNvWaitObject wait(true, false);
        Post(new CNvStreamingSyncRequestEvent(&wait, NV_SYNC_REQUEST_RECLAIM, flags));
        ASSERT_TRUE(PumpUntil([&] { return wait.Wait(0); }));
        OnSource([&] {
            kept = dynamic_cast<CNvGpuVideoFrameAllocator*>(source->Capture().CaptureGpuAllocator())
                       ->TextureManager()
                       ->FreeCount();
        });
        EXPECT_EQ(kept, left) << "reclaim flags " << flags;
    }
}

TEST_F(CaptureSource, RecordingRefusalsReportStatusSixWithTheirMessages)
{
    CapturedStderr err;
    // Not capturing.
    Post(new CNvVideoSourceStartRecordingEvent(dir.filePath("a.mp4"), 1.0f, {}, 0));
    ASSERT_TRUE(PumpUntil([&] { return host.Has("status 6 0 0"); }));
    EXPECT_TRUE(err.Take().contains("Try to start recording while not capturing!"));
    // A second recording while one runs; the first goes on.
    StartEmulated();
    Post(new CNvVideoSourceStartRecordingEvent(dir.filePath("b.mp4"), 1.0f, {}, 0));
    ASSERT_TRUE(PumpUntil([&] { return host.Has("status 4 0 0"); }));
    Post(new CNvVideoSourceStartRecordingEvent(dir.filePath("c.mp4"), 1.0f, {}, 0));
    ASSERT_TRUE(PumpUntil([&] {
        const std::vector<std::string> log = host.Log();
        return std::count(log.begin(), log.end(), std::string("status 6 0 0")) == 2;
    }));
    EXPECT_TRUE(err.Take().contains("Try to start recording while recording!"));
    bool recording = false;
    OnSource([&] { recording = source->Capture().IsFileWriterRecording(); });
    EXPECT_TRUE(recording);
    {
        std::lock_guard<std::mutex> lock(feed->mutex);
        EXPECT_EQ(feed->starts.size(), 1u);
    }
    // The stop ends the recording synchronously, then closes the device.
    Stop();
    EXPECT_EQ(feed->stops.load(), 1);
    EXPECT_TRUE(host.Has("status 1 0 0"));
}

TEST_F(CaptureSource, DeviceRecordingReportsFourThenFiveThenOneOnStop)
{
    host.state = NV_STREAMING_STATE_CAPTURE_RECORDING;
    StartEmulated();
    const QString path = dir.filePath(QStringLiteral("own.mp4"));
    Post(new CNvVideoSourceStartRecordingEvent(path, 1.0f, {}, 0));
    ASSERT_TRUE(PumpUntil([&] { return host.Has("status 4 0 0"); }));
    bool own = false;
    OnSource([&] { own = source->Capture().DeviceRecords() && !source->Capture().IsFileWriterRecording(); });
    EXPECT_TRUE(own);
    PumpUntil([] { return false; }, 300);
    Post(new CNvVideoSourceStopRecordingSyncEvent(nullptr));
    ASSERT_TRUE(PumpUntil([&] { return host.Has("status 5 0 0"); }));
    EXPECT_TRUE(QFile::exists(path));
    Stop();
    const std::vector<std::string> log = host.Log();
    const auto four = std::find(log.begin(), log.end(), "status 4 0 0");
    const auto five = std::find(log.begin(), log.end(), "status 5 0 0");
    const auto one = std::find(log.begin(), log.end(), "status 1 0 0");
    EXPECT_TRUE(four < five && five < one);
    std::lock_guard<std::mutex> lock(feed->mutex);
    EXPECT_TRUE(feed->starts.empty());
}

TEST_F(CaptureSource, BufferDeviceRecordsThroughTheFileWriterWithoutAudio)
{
    // Outside states 1 and 3 a device would record itself; the buffer device writes nothing of its
    // own, so its recording still goes through the file writer.
    host.state = NV_STREAMING_STATE_CAPTURE_RECORDING;
    StartBuffer(1);
    bool optionFlag = false;
    OnSource([&] { optionFlag = source->Capture().CaptureOptionFlag(); });
    EXPECT_TRUE(optionFlag) << "the buffer device's pending start sets the recording switch";
    Post(new CNvVideoSourceStartRecordingEvent(dir.filePath("buffer.mp4"), 1.0f, {}, 0));
    ASSERT_TRUE(PumpUntil([&] { return host.Has("status 4 1 0"); }));
    {
        std::lock_guard<std::mutex> lock(feed->mutex);
        ASSERT_EQ(feed->starts.size(), 1u);
        EXPECT_EQ(feed->starts[0].flags & 0x10u, 0x10u) << "recorded without audio";
    }
    Stop();
    EXPECT_EQ(feed->stops.load(), 1);
}

TEST_F(CaptureSource, BufferDeviceRecordingWithoutAFileWriterFails)
{
    host.feed = nullptr;
    StartBuffer(1);
    CapturedStderr err;
    Post(new CNvVideoSourceStartRecordingEvent(dir.filePath("none.mp4"), 1.0f, {}, 0));
    ASSERT_TRUE(PumpUntil([&] { return host.Has("status 6 1 0"); }));
    EXPECT_FALSE(host.Has("status 4 1 0"));
    EXPECT_TRUE(err.Take().contains("No file writer to record the capture with!"));
}

TEST_F(CaptureSource, TimeStampGoingBackIsWarnedAndStillProcessed)
{
    StartBuffer(1);
    CNvComPtr<INvVideoFrameAllocator> allocator;
    ASSERT_EQ(NvCreateHostVideoFrameAllocator(0, allocator.ReleaseAndGetAddressOf()), NV_NOERROR);
    SPicture picture;
    picture.width = 320;
    picture.height = 240;
    picture.px.assign(size_t(320 * 240), SRgba{0.1, 0.8, 0.2, 1.0});
    CapturedStderr err;
    ASSERT_EQ(source->SendBufferCaptureFrame(HostRgbaFrame(allocator.Get(), picture).Get(), 5000000), NV_NOERROR);
    ASSERT_TRUE(PumpUntil([&] { return host.FrameCount(0) >= 1; }));
    ASSERT_EQ(source->SendBufferCaptureFrame(HostRgbaFrame(allocator.Get(), picture).Get(), 5080000), NV_NOERROR);
    ASSERT_TRUE(PumpUntil([&] { return host.FrameCount(0) >= 2; }));
    ASSERT_EQ(source->SendBufferCaptureFrame(HostRgbaFrame(allocator.Get(), picture).Get(), 5040000), NV_NOERROR);
    ASSERT_TRUE(PumpUntil([&] { return host.FrameCount(0) >= 3; }));
    EXPECT_TRUE(err.Take().contains("Capture timestamp go back!!!"));
    std::lock_guard<std::mutex> lock(host.mutex);
    ASSERT_EQ(host.frames.size(), 3u);
    EXPECT_EQ(host.frames[0].time, 0);
    EXPECT_EQ(host.frames[1].time, 80000);
    EXPECT_EQ(host.frames[2].time, 40000);
}

TEST_F(CaptureSource, CaptureClipIsOnTrackZeroAloneAndAboveTheLoopingBackgroundClips)
{
    StartEmulated();
    ASSERT_TRUE(PumpUntil([&] { return host.FrameCount(0) >= 1; }));
    int32_t track = -1;
    size_t tracks = 0;
    OnSource([&] {
        track = source->Capture().CaptureClipTrack();
        tracks = source->Capture().CaptureTimeline() ? source->Capture().CaptureTimeline()->VideoTracks().size() : 0;
    });
    // Each description track becomes a pair of engine tracks (the second holds clips joined to the
    // first by transitions): the capture clip is on the first of the only pair.
    EXPECT_EQ(track, 0);
    EXPECT_EQ(tracks, 2u);
    Stop();

    const QString clip = RequiredMediaFixture(
        {"-f", "lavfi", "-i", "testsrc2=size=64x48:rate=25", "-t", "5", "-c:v", "libx264", "-pix_fmt", "yuv420p"},
        QStringLiteral("capture_background_5s.mp4"));
    ASSERT_FALSE(clip.isEmpty());
    auto fx = CNvComPtr<CNvStreamingCaptureFxDesc>::Adopt(new CNvStreamingCaptureFxDesc);
    fx->AddClip(NV_CAPTURE_ROW_BACKGROUND, clip, 5000000, nullptr);
    fx->AddClip(NV_CAPTURE_ROW_BACKGROUND, clip, 5000000, nullptr);
    host.Log("restart");
    Post(new CNvVideoSourceStartCaptureEvent(0, 0, 0, fx.Get(), 0, 0));
    // Background frames (engine track 0) and captured ones (the second pair, engine track 2).
    ASSERT_TRUE(PumpUntil([&] { return host.FrameCount(2) >= 2 && host.FrameCount(0) >= 2; }));
    std::vector<std::pair<int64_t, int64_t>> ranges;
    std::vector<int32_t> repeat;
    OnSource([&] {
        track = source->Capture().CaptureClipTrack();
        CNvEngineTimeline* timeline = source->Capture().CaptureTimeline();
        ASSERT_NE(timeline, nullptr);
        for (int64_t t : {int64_t(0), int64_t(5000000), int64_t(2591999999999)}) {
            CNvEngineClip* background = timeline->FindClipInVideoTrack(0, t);
            ASSERT_NE(background, nullptr) << t;
            ranges.emplace_back(background->sequenceIn, background->sequenceOut);
            repeat.push_back(background->repeatMode);
        }
    });
    EXPECT_EQ(track, 2) << "the capture clip lies on the second description track, above the background";
    ASSERT_EQ(ranges.size(), 3u);
    EXPECT_EQ(ranges[0], std::make_pair(int64_t(0), int64_t(5000000)));
    EXPECT_EQ(ranges[1], std::make_pair(int64_t(5000000), int64_t(2592000000000)));
    EXPECT_EQ(ranges[2], ranges[1]);
    EXPECT_EQ(repeat, (std::vector<int32_t>{0, 2, 2}));
    int64_t start = -1, end = -1;
    fx->GetTimeRange(&start, &end);
    EXPECT_EQ(start, 0);
    EXPECT_EQ(end, 2592000000000);
}

TEST_F(CaptureSource, FramesWaitingForEffectsAreDroppedWithTheirCreditsUntilEffectsArrive)
{
    CapturedStderr err;
    StartEmulated(NV_CAPTURE_FLAG_WAIT_FOR_EFFECTS);
    // Waits for the first drop itself: a fixed wait ends before the first frame on a loaded machine.
    const char* const dropped = "drop no fx Frame, when it must be has fx on frist frame!";
    ASSERT_TRUE(PumpUntil([&] { return err.Peek().contains(dropped); }));
    PumpUntil([] { return false; }, 200);
    EXPECT_EQ(host.FrameCount(0), 0u);
    EXPECT_EQ(host.OperationCount(), 0u);
    EXPECT_TRUE(err.Take().contains(dropped));
    // Every dropped frame gave its credit back: the teardown finds the budget whole.
    Post(new CNvVideoSourceChangeCaptureFxDescEvent(
        CNvComPtr<CNvStreamingCaptureFxDesc>::Adopt(new CNvStreamingCaptureFxDesc).Get()));
    EXPECT_TRUE(PumpUntil([&] { return host.FrameCount(0) >= 2; }));
}

TEST_F(CaptureSource, FocusControlReachesTheDeviceOnlyWhileCapturing)
{
    const CNvRectF rect(-0.5f, 0.5f, 0.5f, -0.5f);
    // Not capturing: no device to reach.
    Post(new CNvVideoSourceCaptureControlEvent(NV_VIDEO_SOURCE_EVENT_FOCUS_RECT, 0, 0.0f, false, &rect));
    StartEmulated();
    EXPECT_FALSE(host.Has("status 3 0 0"));
    // The emulated device answers a focus rectangle with a notification.
    Post(new CNvVideoSourceCaptureControlEvent(NV_VIDEO_SOURCE_EVENT_FOCUS_RECT, 0, 0.0f, false, &rect));
    EXPECT_TRUE(PumpUntil([&] { return host.Has("status 3 0 0"); }));
    // The other controls answer their defaults and change nothing.
    for (uint16_t type : {NV_VIDEO_SOURCE_EVENT_CANCEL_AUTO_FOCUS, NV_VIDEO_SOURCE_EVENT_CONTINUOUS_FOCUS,
                          NV_VIDEO_SOURCE_EVENT_EXPOSURE_RECT, NV_VIDEO_SOURCE_EVENT_ZOOM, NV_VIDEO_SOURCE_EVENT_TORCH,
                          NV_VIDEO_SOURCE_EVENT_EXPOSURE_COMPENSATION, NV_VIDEO_SOURCE_EVENT_STABILIZATION,
                          NV_VIDEO_SOURCE_EVENT_FLASH})
        Post(new CNvVideoSourceCaptureControlEvent(type, 2, 1.5f, type == NV_VIDEO_SOURCE_EVENT_ZOOM));
    const size_t frames = host.FrameCount(0);
    EXPECT_TRUE(PumpUntil([&] { return host.FrameCount(0) > frames + 2; }));
}

TEST(CaptureRotationVariants, OrientationSelectsTheVariantOfItsIndex)
{
    struct SCase
    {
        int32_t orientation;
        int32_t index;
    };
    for (const SCase& c : {SCase{1, 0}, SCase{2, 1}, SCase{3, 2}, SCase{0, 3}, SCase{7, 7}})
        EXPECT_EQ(CNvVideoCaptureSession::RotationVariantIndex(c.orientation), c.index) << c.orientation;
    struct SName
    {
        const char* name;
        bool enabled[4];
    };
    for (const SName& n : {SName{"frame", {true, false, false, false}}, SName{"frame_90", {false, true, false, false}},
                           SName{"frame_180", {false, false, true, false}},
                           SName{"frame_270", {false, false, false, true}},
                           SName{"frame_270X", {true, false, false, false}}})
        for (int32_t index = 0; index < 4; ++index)
            EXPECT_EQ(CNvVideoCaptureSession::RotationVariantEnabled(CNvString::fromLatin1(n.name), index),
                      n.enabled[index])
                << n.name << " " << index;
}

TEST_F(CaptureSource, OrientationZeroEnablesOnlyTheTwoHundredSeventyVariants)
{
    CNvComPtr<CVariantTarget> target = CNvComPtr<CVariantTarget>::Adopt(new CVariantTarget);
    std::vector<SNvCaptureRotationVariant> variants(1);
    variants[0].effect = CNvComPtr<INvCaptureRotationVariantTarget>(target.Get());
    variants[0].names = CNvStringList{"logo", "logo_90", "logo_180", "logo_270"};
    StartEmulated();
    Post(new CNvVideoSourceCaptureRotationVariantsEvent(std::move(variants)));
    ASSERT_TRUE(PumpUntil([&] { return target->State().size() == 4; }));
    const std::map<std::string, bool> expected = {
        {"logo", false}, {"logo_90", false}, {"logo_180", false}, {"logo_270", true}};
    EXPECT_EQ(target->State(), expected);
    int32_t index = -1;
    OnSource([&] { index = source->Capture().CaptureRotationIndex(); });
    EXPECT_EQ(index, 3);
}

} // namespace
} // namespace vantrel::test

namespace vantrel::test {
namespace {

// A stereo S16 block of a 1 kHz tone at the given peak, stamped with a stream time.
CNvComPtr<INvAudioSamples> ToneBlock(int16_t peak, int64_t time)
{
    CNvComPtr<INvAudioSamplesAllocator> allocator;
    CNvComPtr<INvAudioSamples> block;
    if (NV_FAILED(NvCreateHostAudioSamplesAllocator(allocator.ReleaseAndGetAddressOf())) ||
        NV_FAILED(allocator->AllocateAudioSamples(NV_SAMPLEFMT_S16, 44100, 1764, 2, block.ReleaseAndGetAddressOf())))
        return {};
    SNvAudioSamplesPlanes planes{};
    block->GetPlanes(&planes);
    auto* data = reinterpret_cast<int16_t*>(planes.planes[0]);
    for (int i = 0; i < 1764; ++i)
        data[2 * i] = data[2 * i + 1] = int16_t(std::lround(peak * std::sin(2 * M_PI * 1000.0 * i / 44100.0)));
    block->SetActualSampleCount(1764);
    block->SetStreamTime(time);
    return block;
}

// The largest sample magnitude of a block, as a fraction of full scale.
double PeakOf(INvAudioSamples* block)
{
    SNvAudioSamplesPlanes planes{};
    block->GetPlanes(&planes);
    const int32_t count = block->GetActualSampleCount(), channels = block->GetChannelCount();
    double peak = 0;
    switch (block->GetSampleFormat()) {
    case NV_SAMPLEFMT_S16:
        for (int32_t i = 0; i < count * channels; ++i)
            peak = std::max(peak, std::abs(reinterpret_cast<const int16_t*>(planes.planes[0])[i]) / 32768.0);
        break;
    case NV_SAMPLEFMT_FLT:
        for (int32_t i = 0; i < count * channels; ++i)
            peak = std::max(peak, double(std::fabs(reinterpret_cast<const float*>(planes.planes[0])[i])));
        break;
    case NV_SAMPLEFMT_FLTP:
        for (int32_t c = 0; c < channels; ++c)
            for (int32_t i = 0; i < count; ++i)
                peak = std::max(peak, double(std::fabs(reinterpret_cast<const float*>(planes.planes[c])[i])));
        break;
    default:
        return -1;
    }
    return peak;
}

TEST_F(CaptureSource, RecordedSoundRunsThroughTheAudioEffectsAndIsTimedOn)
{
    NvRegisterBuiltinAudioEffects();
    auto eq = CNvComPtr<CNvAppFxDesc>::Adopt(CreateAudioAppFxDesc("Audio EQ"));
    ASSERT_TRUE(eq);
    auto quiet = CNvComPtr<CNvAppFxInstance>::Adopt(eq->CreateInstance());
    ASSERT_TRUE(quiet->SetParamFloat("Global Band Gain", -20));
    auto fx = CNvComPtr<CNvStreamingCaptureFxDesc>::Adopt(new CNvStreamingCaptureFxDesc);
    fx->AddAudioEffect(quiet.Get());
    StartEmulated(0, fx.Get());
    // The description applies with the first captured frame.
    ASSERT_TRUE(PumpUntil([&] { return host.OperationCount() >= 1; }));

    const CNvComPtr<INvAudioSamples> tone = ToneBlock(16000, 1000000);
    ASSERT_TRUE(tone);
    const double inputPeak = PeakOf(tone.Get());
    // Not recording through the file writer: the sound passes unchanged, the very same block.
    CNvComPtr<INvAudioSamples> out;
    OnSource([&] { source->Capture().ApplyRecordingAudioEffects(tone.Get(), &out); });
    EXPECT_EQ(out.Get(), tone.Get());

    Post(new CNvVideoSourceStartRecordingEvent(dir.filePath(QStringLiteral("sound.mp4")), 1.0f, {}, 0));
    ASSERT_TRUE(PumpUntil([&] { return host.Has("status 4 0 0"); }));
    out.Reset();
    OnSource([&] { source->Capture().ApplyRecordingAudioEffects(tone.Get(), &out); });
    ASSERT_TRUE(out);
    EXPECT_NE(out.Get(), tone.Get());
    // 20 dB down: a tenth of the tone, give or take the bands' own shaping.
    const double peak = PeakOf(out.Get());
    EXPECT_GT(peak, 0.0);
    EXPECT_LT(peak, inputPeak * 0.3);
    EXPECT_EQ(out->GetActualSampleCount(), 1764);

    // Sound handed in more than 10 s after where the recorded sound has got to is timed afresh
    // from its own time: the block itself keeps the running time, the next ones follow on from it.
    const int64_t late = 60000000;
    const CNvComPtr<INvAudioSamples> lateTone = ToneBlock(16000, late);
    CNvComPtr<INvAudioSamples> lateOut, nextOut;
    CapturedStderr captured;
    OnSource([&] { source->Capture().ApplyRecordingAudioEffects(lateTone.Get(), &lateOut); });
    EXPECT_TRUE(captured.Take().contains("audio stream with effect delay more then 10 second"));
    ASSERT_TRUE(lateOut);
    EXPECT_LT(lateOut->GetStreamTime(), late - 10000000);
    const CNvComPtr<INvAudioSamples> nextTone = ToneBlock(16000, late + 40000);
    OnSource([&] { source->Capture().ApplyRecordingAudioEffects(nextTone.Get(), &nextOut); });
    ASSERT_TRUE(nextOut);
    EXPECT_GE(nextOut->GetStreamTime(), late);
    EXPECT_LT(nextOut->GetStreamTime(), late + 2000000);
    quiet->Close(nullptr);
}

} // namespace
} // namespace vantrel::test
