#pragma once
// Recording fakes of the streaming engine's components. Each lives in the engine thread the engine
// moves it to, logs every event and call in order, answers the engine's stop and reclaim requests
// (or holds them until released), answers preloading with its completion, and runs work handed to
// it on its own thread, so that a test can take and return credits or post frames and statuses from
// the very thread a real component would use.

#include "engine/components/nv_streaming_components.h"
#include "engine/foundation/nv_com_ptr.h"
#include "engine/foundation/nv_event.h"
#include "engine/foundation/nv_object.h"
#include "engine/foundation/nv_thread.h"
#include "engine/foundation/nv_wait_object.h"
#include "engine/media/frames/nv_video_frame.h"
#include "engine/streaming/nv_streaming_context.h"
#include "engine/streaming/nv_streaming_engine.h"
#include "engine/streaming/nv_streaming_engine_callback.h"

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace vantrel::test {

// An ordered, thread-safe record of what happened.
class CallLog
{
public:
    void Add(const std::string& line);
    std::vector<std::string> Lines() const;
    // Lines starting with the prefix, in order.
    std::vector<std::string> With(const std::string& prefix) const;
    int Count(const std::string& prefix) const { return int(With(prefix).size()); }
    void Clear();

private:
    mutable std::mutex m_mutex;
    std::vector<std::string> m_lines;
};

// Runs a function on the receiver's thread (handled by every fake).
constexpr uint16_t kRunEvent = 1999;
class RunEvent : public CNvEvent
{
public:
    explicit RunEvent(std::function<void()> fn) : CNvEvent(kRunEvent), fn(std::move(fn)) {}
    std::function<void()> fn;
};
// Runs fn on the object's thread and waits for it.
void RunOn(CNvObject* object, const std::function<void()>& fn);
// Returns once every event posted to the object before has been handled.
void Flush(CNvObject* object);

// What every fake component shares: the log, the thread it was initialised on, the stop answer.
class FakeComponent : public CNvObject
{
public:
    FakeComponent(const char* tag, CallLog* log, INvStreamingEngineHost* engine, uint16_t initEvent);
    ~FakeComponent() override;

    // Holds stop and reclaim requests unanswered until ReleaseHeldRequests.
    void HoldRequests(bool hold) { m_hold.store(hold); }
    void ReleaseHeldRequests() { m_release.Set(); }
    // Run on the component's thread when a stop or reclaim request arrives, before it is answered.
    std::function<void()> onRequest;
    // Whether a start (or seek) came and no stop since: what a real component produces in.
    bool IsRunning() const { return m_running.load(); }
    std::string InitThreadName() const;
    int InitThreadPriority() const { return m_initPriority.load(); }
    static int Alive() { return s_alive.load(); }

protected:
    void customEvent(CNvEvent* event) override;
    virtual void OnEvent(CNvEvent* event);
    void Log(const std::string& text) { m_log->Add(m_tag + " " + text); }

    std::string m_tag;
    CallLog* m_log;
    INvStreamingEngineHost* m_engine;
    uint16_t m_initEvent;

private:
    mutable std::mutex m_mutex;
    std::string m_initThreadName;
    std::atomic<int> m_initPriority{-1};
    std::atomic<bool> m_hold{false};

protected:
    std::atomic<bool> m_running{false};

private:
    CNvWaitObject m_release{false, false};
    static std::atomic<int> s_alive;
};

class FakeVideoSource : public FakeComponent, public INvStreamingVideoSource
{
public:
    FakeVideoSource(CallLog* log, INvStreamingEngineHost* engine) : FakeComponent("source", log, engine, 1000)
    {
    }
    CNvObject* Object() override { return this; }
    void QueueSeekRequest(int32_t timelineId, int64_t streamTime, int32_t liveWindowId,
                          const SNvVideoResolution& resolution, uint32_t seekFlags) override;
    void SetStopping(bool stopping) override { Log(stopping ? "stopping on" : "stopping off"); }
    void AddTimeline(int32_t timelineId) override { Log("add " + std::to_string(timelineId)); }
    bool RemoveTimeline(int32_t timelineId) override
    {
        Log("remove " + std::to_string(timelineId));
        return true;
    }
    std::atomic<int> creditEvents{0};

protected:
    void OnEvent(CNvEvent* event) override;
};

class FakeVideoProcessor : public FakeComponent, public INvStreamingVideoProcessor
{
public:
    enum class Preload
    {
        Answer,
        AnswerMismatched,
        Silent
    };
    FakeVideoProcessor(CallLog* log, INvStreamingEngineHost* engine)
        : FakeComponent("processor", log, engine, 1000)
    {
    }
    CNvObject* Object() override { return this; }
    void PostNotifyFrame(INvVideoFrame*, int32_t operation, int64_t, int64_t,
                         CNvSourceVideoFrameDesc*) override
    {
        Log("frame " + std::to_string(operation));
    }
    void PostNotifyTimeline(int32_t operation, int32_t, int32_t, void*) override
    {
        Log("timeline " + std::to_string(operation));
    }
    void PostStreamingOperation(SNvStreamingOperation*) override { Log("operation"); }
    void PostCleanupEffectContextEvent(INvEffectContext*) override { Log("cleanup context"); }
    void PostReleaseEffectContextCaches(INvEffectContext*) override { Log("release caches"); }
    void SetStoppingFlag(bool stopping) override { Log(stopping ? "stopping on" : "stopping off"); }
    void PostSourceEndEvent() override { Log("source end"); }
    std::atomic<Preload> preload{Preload::Answer};

protected:
    void OnEvent(CNvEvent* event) override;
};

class FakeAudioSource : public FakeComponent, public INvStreamingAudioSource
{
public:
    FakeAudioSource(CallLog* log, INvStreamingEngineHost* engine) : FakeComponent("audio", log, engine, 1001)
    {
    }
    CNvObject* Object() override { return this; }
    void SetStopping(bool stopping) override { Log(stopping ? "stopping on" : "stopping off"); }
    void AddTimeline(int32_t timelineId) override { Log("add " + std::to_string(timelineId)); }
    bool RemoveTimeline(int32_t timelineId) override
    {
        Log("remove " + std::to_string(timelineId));
        return true;
    }
    std::atomic<int> creditEvents{0};

protected:
    void OnEvent(CNvEvent* event) override;
};

class FakeFileWriter : public FakeComponent, public INvStreamingFileWriterFeed
{
public:
    FakeFileWriter(CallLog* log, INvStreamingEngineHost* engine) : FakeComponent("writer", log, engine, 1000)
    {
    }
    CNvObject* Object() override { return this; }
    void PostStart(const SNvFileWriterStartInfo& info) override;
    // Consumes at once: the credit goes back.
    void PostVideoFrame(INvVideoFrame*, int64_t) override { m_engine->ReturnVideoCredit(); }
    void PostAudioSamples(INvAudioSamples*, int64_t) override { m_engine->ReturnAudioCredit(); }
    void PostVideoStreamEnd() override { Log("video end"); }
    void PostSourceEndEvent() override { Log("source end"); }
    void SetAudioEnabled(bool enabled) override { Log(enabled ? "audio on" : "audio off"); }
    void SetStoppingFlag(bool stopping) override { Log(stopping ? "stopping on" : "stopping off"); }
    void AbortWithSourceError() override { Log("abort 4"); }
    // What the last PostStart carried.
    SNvFileWriterStartInfo LastStart()
    {
        std::lock_guard<std::mutex> lock(m_startMutex);
        return m_lastStart;
    }

private:
    std::mutex m_startMutex;
    SNvFileWriterStartInfo m_lastStart;
};

// The streaming output: its own thread; keeps queued frames until it stops, then returns their credits.
class FakeOutput : public INvStreamingOutputComponent
{
public:
    FakeOutput(CallLog* log, INvStreamingEngineHost* engine);
    ~FakeOutput() override;
    CNvThread* Thread() override { return &m_thread; }
    void StartOutput(CNvEngineTimeline*, int64_t start, CNvTimeRemapSegments*, bool pacingMode) override;
    void QueueFrame(INvVideoFrame* frame, int64_t streamTime, const CNvStreamingVideoFrameInfo*) override;
    void MarkEndOfStream() override { m_log->Add("output end of stream"); }
    void PushAudioSamples(INvAudioSamples*, int64_t) override { m_engine->ReturnAudioCredit(); }
    void StopOutput() override;
    void RequestQuit() override { m_thread.quit(); }
    int QueuedFrames();
    std::string ThreadName() const { return m_thread.objectName().toStdString(); }
    int ThreadPriority() const { return m_thread.priority(); }
    static int Alive() { return s_alive.load(); }

private:
    CallLog* m_log;
    INvStreamingEngineHost* m_engine;
    CNvThread m_thread;
    std::mutex m_mutex;
    std::vector<CNvComPtr<INvVideoFrame>> m_queue;
    bool m_running = false;
    static std::atomic<int> s_alive;
};

// A live-window container that counts what reaches it.
class FakeLiveWindowContainer : public INvLiveWindowContainer
{
public:
    FakeLiveWindowContainer(int32_t id, int32_t mode, QWidget* widget)
        : m_id(id), m_mode(mode), m_widget(widget)
    {
    }
    int32_t GetLiveWindowId() override { return m_id; }
    QWidget* Widget() override { return m_widget; }
    int32_t GetMode() override { return m_mode; }
    void SetMode(int32_t mode) override { m_mode = mode; }
    CNvProjTimeline* GetTimeline() override { return m_timeline; }
    void AttachTimeline(CNvProjTimeline* timeline) override { m_timeline = timeline; }
    void DetachTimeline() override { m_timeline = nullptr; }
    void SetCanvasRect(const CNvRectF& rect) override;
    void PresentFrame(INvVideoFrame*, int64_t, const CNvStreamingVideoFrameInfo*) override
    {
        presented.fetch_add(1);
    }
    std::atomic<int> presented{0};
    float canvas[4] = {0, 0, 0, 0};

private:
    int32_t m_id;
    int32_t m_mode;
    QWidget* m_widget;
    CNvProjTimeline* m_timeline = nullptr;
};

class FakeFactory : public INvStreamingComponentFactory
{
public:
    CallLog log;
    FakeVideoSource* source = nullptr;
    FakeVideoProcessor* processor = nullptr;
    FakeAudioSource* audio = nullptr;
    FakeOutput* output = nullptr;
    FakeFileWriter* writer = nullptr;
    CNvObject* synchronizer = nullptr;
    std::vector<FakeLiveWindowContainer*> containers; // every one made (destroyed ones stay listed)
    std::atomic<int> aliveContainers{0};
    int32_t deviceCount = 2;
    bool hasAudioDevice = true;
    bool makeWriter = true;
    // When set, these make the video source, the live-window containers and the synchronizer, and
    // hear the closing notice, instead of the recording fakes.
    std::function<FakeVideoSource*(CallLog*, INvStreamingEngineHost*)> makeSource;
    std::function<INvLiveWindowContainer*(CNvStreamingContext*, int32_t, QWidget*)> makeContainer;
    std::function<CNvObject*(CNvStreamingContext*, SZebOglContextInitParams*)> makeSynchronizer;
    std::function<void(CNvStreamingContext*)> onContextClosing;

    INvStreamingVideoSource* CreateVideoSource(INvStreamingEngineHost* engine,
                                               SZebOglContextInitParams* params) override;
    INvStreamingVideoProcessor* CreateVideoProcessor(INvStreamingEngineHost* engine,
                                                     SZebOglContextInitParams* params) override;
    INvStreamingAudioSource* CreateAudioSource(INvStreamingEngineHost* engine) override;
    INvStreamingOutputComponent* CreateStreamingOutput(INvStreamingEngineHost* engine) override;
    INvStreamingFileWriterFeed* CreateFileWriterFeed(INvStreamingEngineHost* engine,
                                                     SZebOglContextInitParams* params) override;
    INvCaptureDeviceEnumerator* CreateCaptureDeviceEnumerator() override;
    CNvAbstractAudioOutputDeviceInfo* CreateDefaultAudioOutputDeviceInfo() override;
    CNvWebReaderManager* CreateWebReaderManager() override;
    INvLiveWindowContainer* CreateLiveWindowContainer(CNvStreamingContext* context, int32_t mode,
                                                      QWidget* widget) override;
    CNvObject* CreateFrameSynchronizer(CNvStreamingContext* context,
                                       SZebOglContextInitParams* params) override;
    void NotifyLiveWindowsContextClosing(CNvStreamingContext* context) override
    {
        log.Add("factory context closing");
        if (onContextClosing)
            onContextClosing(context);
    }
    FakeLiveWindowContainer* ContainerWithId(int32_t id);
};

// Records every engine notice as a line ("cb <Name> <args>").
class RecordingEngineCallback : public INvStreamingEngineCallback
{
public:
    explicit RecordingEngineCallback(CallLog* log) : m_log(log) {}
    void OnVideoFrameReady(INvVideoFrame*, int64_t t, int32_t lw, const CNvStreamingVideoFrameInfo*) override;
    void OnPlaybackPreloadCompleted(int32_t id) override { Add("OnPlaybackPreloadCompleted", {id}); }
    void OnFirstVideoFramePresented(int32_t id) override { Add("OnFirstVideoFramePresented", {id}); }
    void OnCaptureDeviceCapability(int32_t i) override { Add("OnCaptureDeviceCapability", {i}); }
    void OnCapturePreviewResolution(int32_t i) override { Add("OnCapturePreviewResolution", {i}); }
    void OnCaptureDeviceStarted(int32_t i) override { Add("OnCaptureDeviceStarted", {i}); }
    void OnCaptureDeviceError(int32_t i, int32_t r) override { Add("OnCaptureDeviceError", {i, r}); }
    void OnCaptureDeviceStopped(int32_t i) override { Add("OnCaptureDeviceStopped", {i}); }
    void OnCaptureDeviceNotice(bool f, int32_t v) override { Add("OnCaptureDeviceNotice", {f, v}); }
    void OnCaptureDeviceReserved(int32_t i) override { Add("OnCaptureDeviceReserved", {i}); }
    void OnCaptureRecordingDuration(int32_t i, int64_t d, int64_t s) override
    {
        Add("OnCaptureRecordingDuration", {i, d, s});
    }
    void OnCaptureRecordingFinished(int32_t i) override { Add("OnCaptureRecordingFinished", {i}); }
    void OnCaptureRecordingFailed(int32_t i) override { Add("OnCaptureRecordingFailed", {i}); }
    void OnPlaybackPosition(int32_t id, int64_t t) override { Add("OnPlaybackPosition", {id, t}); }
    void OnPlaybackStopped(int32_t id) override { Add("OnPlaybackStopped", {id}); }
    void OnPlaybackReachedEnd(int32_t id) override { Add("OnPlaybackReachedEnd", {id}); }
    void OnCompileProgress(int32_t id, int32_t p) override { Add("OnCompileProgress", {id, p}); }
    void OnCompileProgressFine(int32_t id, float p) override
    {
        Add("OnCompileProgressFine", {id, int64_t(p * 100)});
    }
    void OnCompileFinished(int32_t id, bool custom, int32_t result, const CNvString&, int32_t r) override
    {
        Add("OnCompileFinished", {id, custom, result, r});
    }
    void OnStreamingEngineStateChanged(int32_t state) override;
    void OnTimelineFileError(int32_t id, int32_t code, const CNvString&) override
    {
        Add("OnTimelineFileError", {id, code});
    }
    void OnFileError(int32_t kind, const CNvString&) override { Add("OnFileError", {kind}); }
    void OnOutputDelay(int32_t id, int64_t d, bool video) override { Add("OnOutputDelay", {id, d, video}); }
    void OnSeekCompleted(int32_t id, int64_t t) override { Add("OnSeekCompleted", {id, t}); }
    void OnWebDataWaiting(bool video, bool waiting) override { Add("OnWebDataWaiting", {video, waiting}); }
    void OnAudioPeakLevels(int32_t id, float, float, int64_t t) override
    {
        Add("OnAudioPeakLevels", {id, t});
    }

    // Called on every state change notice before it is logged (credits at that moment, say).
    std::function<void(int32_t)> onStateChanged;

private:
    void Add(const char* name, std::initializer_list<int64_t> args);
    CallLog* m_log;
};

// A timeline description of one video track and one 10 s clip (no media is opened to build it).
std::unique_ptr<CNvEngineTimelineDesc> TenSecondDescription(int32_t width = 1280, int32_t height = 720,
                                                            int32_t sampleRate = 44100);
// A small counted host frame.
CNvComPtr<INvVideoFrame> SmallFrame();

} // namespace vantrel::test
