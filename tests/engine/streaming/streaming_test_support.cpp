/*
 * Replaces the streaming engine's components with fakes that write what they are asked to do into
 * a CallLog instead of handling media. FakeFactory hands them to the engine and keeps pointers to
 * them, so a test can post work to a component, hold back its replies or read its counters. Events
 * reach a component through customEvent, which deals with test functions and sync requests itself
 * and passes the rest to OnEvent. Fakes run on several threads, so the log has its own lock, and
 * credits for frames the fake output does not keep go back to the engine.
 */
#include "tests/engine/streaming/streaming_test_support.h"

#include "engine/audio/nv_audio_output.h"
#include "engine/foundation/nv_rect.h"
#include "engine/media/frames/nv_host_video_frame.h"
#include "engine/media/web/nv_web_reader_manager.h"
#include "engine/project/descriptions/nv_engine_timeline_desc.h"
#include "engine/render/abstraction/zeb_context.h"

#include <algorithm>
#include <sstream>

namespace vantrel::test {

void CallLog::Add(const std::string& line)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_lines.push_back(line);
}

// Returns a copy made under the lock, so a test can walk the lines while other threads go on
// adding.
std::vector<std::string> CallLog::Lines() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_lines;
}

std::vector<std::string> CallLog::With(const std::string& prefix) const
{
    std::vector<std::string> out;
    // Lines() takes the lock itself. Holding m_mutex here as well would deadlock, since a
    // std::mutex cannot be locked twice by one thread.
    for (const std::string& line : Lines())
        if (line.compare(0, prefix.size(), prefix) == 0)
            out.push_back(line);
    return out;
}

void CallLog::Clear()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_lines.clear();
}

// Runs fn on the object's thread and returns once it has finished, which is why the lambda may
// capture locals by reference. Called from the object's own thread it would wait forever, because
// the event could not be delivered.
void RunOn(CNvObject* object, const std::function<void()>& fn)
{
    CNvWaitObject done(true, false);
    CNvObject::postEvent(object, new RunEvent([&] {
                             fn();
                             done.Set();
                         }));
    done.Wait(NV_WAIT_INFINITE);
}

// The empty function has to pass through the object's queue, so events posted before it have been
// handled on return, as long as they are handled in the order of posting.
void Flush(CNvObject* object)
{
    RunOn(object, [] {});
}

// ---------------------------------------------------------------------------------------------------

std::atomic<int> FakeComponent::s_alive{0};

FakeComponent::FakeComponent(const char* tag, CallLog* log, INvStreamingEngineHost* engine,
                             uint16_t initEvent)
    : m_tag(tag), m_log(log), m_engine(engine), m_initEvent(initEvent)
{
    s_alive.fetch_add(1);
}

FakeComponent::~FakeComponent()
{
    s_alive.fetch_sub(1);
}

std::string FakeComponent::InitThreadName() const
{
    // customEvent writes the name on the component's thread, so the copy is taken under the same
    // lock.
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_initThreadName;
}

void FakeComponent::customEvent(CNvEvent* event)
{
    if (event->type() == kRunEvent) {
        static_cast<RunEvent*>(event)->fn();
        return;
    }
    // There is no return in this branch: the init event goes on to OnEvent and is logged there
    // like other events.
    if (event->type() == m_initEvent) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_initThreadName = CNvThread::currentThread()->objectName().toStdString();
        m_initPriority.store(CNvThread::currentThread()->priority());
    }
    if (event->type() == NV_STREAMING_EVENT_SYNC_REQUEST) {
        auto* request = static_cast<CNvStreamingSyncRequestEvent*>(event);
        Log("2000 kind " + std::to_string(request->kind()) + " flags " + std::to_string(request->flags()));
        if (onRequest)
            onRequest();
        // Blocks the component's thread with the request unanswered, so a test can look at the
        // engine in the middle of a wait. onRequest has run by then, so it fires even when the
        // reply is held.
        if (m_hold.load())
            m_release.Wait(NV_WAIT_INFINITE);
        // Cleared before the reply, so whoever waits for the reply finds the component already
        // stopped.
        if (request->kind() == NV_SYNC_REQUEST_STOP)
            m_running.store(false);
        request->Reply();
        return;
    }
    OnEvent(event);
}

void FakeComponent::OnEvent(CNvEvent* event)
{
    Log(std::to_string(event->type()));
}

void FakeVideoSource::QueueSeekRequest(int32_t timelineId, int64_t streamTime, int32_t liveWindowId,
                                       const SNvVideoResolution&, uint32_t seekFlags)
{
    // Set on the caller's thread, not through an event, so the source counts as running as soon as
    // the call returns.
    m_running.store(true);
    Log("seek id " + std::to_string(timelineId) + " t " + std::to_string(streamTime) + " lw " +
        std::to_string(liveWindowId) + " flags " + std::to_string(seekFlags));
}

void FakeVideoSource::OnEvent(CNvEvent* event)
{
    switch (event->type()) {
    // Credits are counted and not logged, which keeps them out of the lines a test compares.
    case NV_VIDEO_SOURCE_EVENT_VIDEO_CREDIT:
        creditEvents.fetch_add(1);
        return;
    case NV_VIDEO_SOURCE_EVENT_START_PLAYBACK: {
        auto* start = static_cast<CNvVideoSourceStartPlaybackEvent*>(event);
        m_running.store(true);
        Log("1011 id " + std::to_string(start->timelineId()) + " start " + std::to_string(start->start()) +
            " end " + std::to_string(start->end()) + " flags " + std::to_string(start->flags()));
        return;
    }
    case NV_VIDEO_SOURCE_EVENT_OUTPUT_DELAY: {
        auto* delay = static_cast<CNvVideoSourceVideoOutputDelayEvent*>(event);
        Log("1022 delay " + std::to_string(delay->delayUs()) + " t " + std::to_string(delay->streamTime()));
        return;
    }
    default:
        FakeComponent::OnEvent(event);
    }
}

void FakeVideoProcessor::OnEvent(CNvEvent* event)
{
    if (event->type() == NV_VIDEO_PROCESSOR_EVENT_PRELOADING) {
        // A copy, so changing it below leaves the event and the line just logged as they were.
        SNvPlaybackStartInfo info = static_cast<CNvVideoProcessorPlaybackPreloadingEvent*>(event)->info();
        Log("1001 id " + std::to_string(info.timelineId) + " lw " + std::to_string(info.liveWindowId));
        const Preload mode = preload.load();
        if (mode == Preload::Silent)
            return;
        // A request for live window 1000 is answered for 1001, giving the engine a completion that
        // does not match what it asked for.
        if (mode == Preload::AnswerMismatched)
            info.liveWindowId += 1;
        m_engine->PostEngineEvent(new CNvPlaybackPreloadingCompletionEvent(info));
        return;
    }
    FakeComponent::OnEvent(event);
}

void FakeAudioSource::OnEvent(CNvEvent* event)
{
    switch (event->type()) {
    case NV_AUDIO_SOURCE_EVENT_AUDIO_CREDIT:
        creditEvents.fetch_add(1);
        return;
    case NV_AUDIO_SOURCE_EVENT_START_PLAYBACK: {
        auto* start = static_cast<CNvAudioSourceStartPlaybackEvent*>(event);
        m_running.store(true);
        Log("1002 id " + std::to_string(start->timelineId()) + " start " + std::to_string(start->start()) +
            " end " + std::to_string(start->end()));
        return;
    }
    default:
        FakeComponent::OnEvent(event);
    }
}

void FakeFileWriter::PostStart(const SNvFileWriterStartInfo& info)
{
    {
        // The block ends the lock before Log takes the log's own, so the two are never nested
        // here.
        std::lock_guard<std::mutex> lock(m_startMutex);
        m_lastStart = info;
    }
    Log("start " + info.path.toStdString() + " " + std::to_string(info.start) + " " +
        std::to_string(info.end) + " flags " + std::to_string(info.flags));
}

// ---------------------------------------------------------------------------------------------------

std::atomic<int> FakeOutput::s_alive{0};

FakeOutput::FakeOutput(CallLog* log, INvStreamingEngineHost* engine) : m_log(log), m_engine(engine)
{
    s_alive.fetch_add(1);
}

FakeOutput::~FakeOutput()
{
    // The thread is ended and joined before the count drops, so a test that sees s_alive fall
    // knows the thread is gone.
    m_thread.quit();
    m_thread.wait();
    s_alive.fetch_sub(1);
}

void FakeOutput::StartOutput(CNvEngineTimeline*, int64_t start, CNvTimeRemapSegments*, bool pacingMode)
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_running = true;
    }
    m_log->Add("output start " + std::to_string(start) + " pacing " + std::to_string(pacingMode));
}

// A frame is either queued, keeping its credit until the stop, or refused with its credit returned
// at once. The running check and the insertion share one lock; otherwise a stop between them would
// leave a frame in the queue of a stopped output.
void FakeOutput::QueueFrame(INvVideoFrame* frame, int64_t, const CNvStreamingVideoFrameInfo*)
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_running) {
            m_queue.emplace_back(frame);
            return;
        }
    }
    m_engine->ReturnVideoCredit();
}

void FakeOutput::StopOutput()
{
    std::vector<CNvComPtr<INvVideoFrame>> dropped;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Taking the whole queue under the lock lets the credits go back without holding it. Three
        // queued frames give three credits and "output stop 3"; a second stop finds nothing,
        // returns none and logs "output stop 0".
        dropped.swap(m_queue);
        m_running = false;
    }
    for (size_t i = 0; i < dropped.size(); ++i)
        m_engine->ReturnVideoCredit();
    m_log->Add("output stop " + std::to_string(dropped.size()));
}

int FakeOutput::QueuedFrames()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return int(m_queue.size());
}

void FakeLiveWindowContainer::SetCanvasRect(const CNvRectF& rect)
{
    // Edges in the order left, top, right, bottom, not a position and a size.
    canvas[0] = rect.left;
    canvas[1] = rect.top;
    canvas[2] = rect.right;
    canvas[3] = rect.bottom;
}

// ---------------------------------------------------------------------------------------------------

namespace {

class FakeEnumerator : public INvCaptureDeviceEnumerator
{
public:
    explicit FakeEnumerator(int32_t count) : m_count(count) {}
    int32_t GetDeviceCount() override { return m_count; }

private:
    int32_t m_count;
};

class FakeSynchronizer : public CNvObject
{
public:
    explicit FakeSynchronizer(CallLog* log) : m_log(log) {}
    ~FakeSynchronizer() override { m_log->Add("synchronizer destroyed"); }

private:
    // Borrowed: the destructor still writes to the log, so the log must outlive the synchronizer.
    CallLog* m_log;
};

} // namespace

INvStreamingVideoSource* FakeFactory::CreateVideoSource(INvStreamingEngineHost* engine,
                                                        SZebOglContextInitParams* params)
{
    // The factory takes over params and frees them, so the caller must not use them afterwards.
    // makeSource does not receive them.
    delete params;
    source = makeSource ? makeSource(&log, engine) : new FakeVideoSource(&log, engine);
    return source;
}

INvStreamingVideoProcessor* FakeFactory::CreateVideoProcessor(INvStreamingEngineHost* engine,
                                                              SZebOglContextInitParams* params)
{
    delete params;
    processor = new FakeVideoProcessor(&log, engine);
    return processor;
}

INvStreamingAudioSource* FakeFactory::CreateAudioSource(INvStreamingEngineHost* engine)
{
    audio = new FakeAudioSource(&log, engine);
    return audio;
}

INvStreamingOutputComponent* FakeFactory::CreateStreamingOutput(INvStreamingEngineHost* engine)
{
    output = new FakeOutput(&log, engine);
    return output;
}

INvStreamingFileWriterFeed* FakeFactory::CreateFileWriterFeed(INvStreamingEngineHost* engine,
                                                              SZebOglContextInitParams* params)
{
    // Freed before the early return, so they do not leak when no writer is made.
    delete params;
    if (!makeWriter)
        return nullptr;
    writer = new FakeFileWriter(&log, engine);
    return writer;
}

INvCaptureDeviceEnumerator* FakeFactory::CreateCaptureDeviceEnumerator()
{
    return new FakeEnumerator(deviceCount);
}

CNvAbstractAudioOutputDeviceInfo* FakeFactory::CreateDefaultAudioOutputDeviceInfo()
{
    if (!hasAudioDevice)
        return nullptr;
    // Starts as null, so a lookup that writes nothing gives the same result as having no device.
    CNvAbstractAudioOutputDeviceInfo* info = nullptr;
    GetDefaultAudioOutputDeviceInfo(&info);
    return info;
}

CNvWebReaderManager* FakeFactory::CreateWebReaderManager()
{
    return new CNvWebReaderManager;
}

namespace {
// Shared by the factories of the whole process, so ids do not repeat between them: the first
// container gets 1000, the next 1001.
std::atomic<int32_t> g_nextFakeLiveWindowId{1000};

class CountedContainer : public FakeLiveWindowContainer
{
public:
    CountedContainer(std::atomic<int>* alive, int32_t mode, QWidget* widget)
        : FakeLiveWindowContainer(g_nextFakeLiveWindowId.fetch_add(1), mode, widget), m_alive(alive)
    {
        m_alive->fetch_add(1);
    }
    ~CountedContainer() override { m_alive->fetch_sub(1); }

private:
    std::atomic<int>* m_alive;
};
} // namespace

INvLiveWindowContainer* FakeFactory::CreateLiveWindowContainer(CNvStreamingContext* context, int32_t mode,
                                                               QWidget* widget)
{
    // A container from this hook is neither counted nor listed here, so ContainerWithId finds it
    // only if the test adds it to the list.
    if (makeContainer)
        return makeContainer(context, mode, widget);
    auto* container = new CountedContainer(&aliveContainers, mode, widget);
    containers.push_back(container);
    return container;
}

CNvObject* FakeFactory::CreateFrameSynchronizer(CNvStreamingContext* context, SZebOglContextInitParams* params)
{
    // Unlike makeSource, this hook receives params and with them the duty to free them.
    if (makeSynchronizer)
        return makeSynchronizer(context, params);
    delete params;
    synchronizer = new FakeSynchronizer(&log);
    return synchronizer;
}

FakeLiveWindowContainer* FakeFactory::ContainerWithId(int32_t id)
{
    // Nothing here takes a destroyed container off the list, so look up ids only while the listed
    // ones are alive.
    for (FakeLiveWindowContainer* container : containers)
        if (container->GetLiveWindowId() == id)
            return container;
    return nullptr;
}

// ---------------------------------------------------------------------------------------------------

void RecordingEngineCallback::OnVideoFrameReady(INvVideoFrame*, int64_t t, int32_t lw,
                                                const CNvStreamingVideoFrameInfo*)
{
    Add("OnVideoFrameReady", {t, lw});
}

void RecordingEngineCallback::OnStreamingEngineStateChanged(int32_t state)
{
    // The hook runs before the line is added, so anything it logs itself stands ahead of the state
    // change.
    if (onStateChanged)
        onStateChanged(state);
    Add("OnStreamingEngineStateChanged", {state});
}

void RecordingEngineCallback::Add(const char* name, std::initializer_list<int64_t> args)
{
    std::ostringstream line;
    // The "cb " prefix lets With pick out the callbacks. State 3 becomes "cb
    // OnStreamingEngineStateChanged 3", the form the storm test parses.
    line << "cb " << name;
    for (int64_t arg : args)
        line << ' ' << arg;
    m_log->Add(line.str());
}

std::unique_ptr<CNvEngineTimelineDesc> TenSecondDescription(int32_t width, int32_t height, int32_t sampleRate)
{
    const SNvVideoResolution resolution{width, height, 1, 1, 1, 1, 0};
    auto description =
        std::make_unique<CNvEngineTimelineDesc>(resolution, SNvRational{25, 1}, 1, sampleRate, 2, nullptr);
    const int32_t track = description->AddTrack(nullptr);
    // Times are in microseconds, so 0 to 10000000 is the ten seconds that give the timeline its
    // length.
    description->AddClipToTrack(track, "v.mp4", 0, 10000000, 0, 10000000, false, nullptr, 0);
    return description;
}

CNvComPtr<INvVideoFrame> SmallFrame()
{
    CNvComPtr<INvVideoFrameAllocator> allocator;
    NvCreateHostVideoFrameAllocator(0, allocator.ReleaseAndGetAddressOf());
    SNvImagePosition position{16, 16, 0, 0};
    SNvRational aspect{1, 1};
    CNvComPtr<INvVideoFrame> frame;
    allocator->AllocateVideoFrame(NV_PIXFMT_YUV420P, &position, &aspect, &aspect, 0,
                                  frame.ReleaseAndGetAddressOf());
    return frame;
}

} // namespace vantrel::test
