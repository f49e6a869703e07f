#pragma once
// CNvStreamingEngineStateManager: decides when the engine may start a playback, a seek or an export
// and how it stops. Requests arrive on the GUI thread; each is validated against its engine
// timeline, then run at once (engine stopped), or parked while the running work is stopped first:
// synchronously on the calling thread, or, with engine flag 0x20, on the "Stopper" thread while the
// GUI thread goes on, the parked request running once that stop has finished.
//
// Every field is touched on the GUI thread only, except StopComponents, which runs on the Stopper
// thread for asynchronous stops; the wait object lets a synchronous stop join a running one.

#include "engine/foundation/nv_com_ptr.h"
#include "engine/foundation/nv_object.h"
#include "engine/foundation/nv_rational.h"
#include "engine/foundation/nv_types.h"
#include "engine/foundation/nv_variant.h"
#include "engine/foundation/nv_wait_object.h"
#include "engine/foundation/nv_worker_thread_holder.h"
#include "engine/media/frames/nv_video_resolution.h"
#include "engine/project/descriptions/nv_engine_sizing.h"

#include <atomic>
#include <memory>

class CNvStreamingEngine;

// Playback flags.
enum : uint32_t
{
    NV_PLAYBACK_FLAG_NO_OUTPUT = 0x1, // start neither the streaming output nor the audio source
    NV_PLAYBACK_FLAG_REDUCED_BUDGET = 0x8,
    NV_PLAYBACK_FLAG_PACING_MODE = 0x10,
};

// Stop flags.
enum : uint32_t
{
    NV_STOP_FLAG_COMPONENTS = 0x1, // passed to the components (the file writer ends without flushing)
    NV_STOP_FLAG_ASYNC = 0x2,      // stop asynchronously when the engine allows it
    NV_STOP_FLAG_INTERRUPT = 0x4,  // raise the interruption flag during the stop
    NV_STOP_FLAG_NO_AUTO_INTERRUPT = 0x8,
};

// Compile flags read by the state manager.
enum : uint32_t
{
    NV_COMPILE_FLAG_SOURCE_MODE_A = 0x100,
    NV_COMPILE_FLAG_SOURCE_MODE_B = 0x8000,
    NV_COMPILE_FLAG_REDUCED_BUDGET = 0x4000,
};

// Kinds of the requests the state manager sequences (BaseRequest::type).
enum : int32_t
{
    NV_ENGINE_REQUEST_SEEK = 3,
    NV_ENGINE_REQUEST_PLAYBACK = 4,
    NV_ENGINE_REQUEST_COMPILE = 5,
};

class CNvStreamingEngineStateManager
{
public:
    struct BaseRequest
    {
        explicit BaseRequest(int32_t t) : type(t) {}
        virtual ~BaseRequest() = default;
        int32_t type;
        bool stopAfter = false;
        uint32_t stopAfterFlags = 0;
    };
    struct SeekTimelineRequest : BaseRequest
    {
        SeekTimelineRequest() : BaseRequest(NV_ENGINE_REQUEST_SEEK) {}
        int32_t timelineId = 0;
        int64_t streamTime = 0;
        int32_t liveWindowId = 0;
        SNvVideoResolution resolution{};
        uint32_t flags = 0;
    };
    struct PlaybackTimelineRequest : BaseRequest
    {
        PlaybackTimelineRequest() : BaseRequest(NV_ENGINE_REQUEST_PLAYBACK) {}
        int32_t timelineId = 0;
        int64_t start = 0;
        int64_t end = 0;
        int32_t liveWindowId = 0;
        SNvVideoResolution resolution{};
        bool preload = false;
        CNvComPtr<CNvTimeRemapSegments> timeRemap;
        uint32_t flags = 0;
    };
    struct CompileTimelineRequest : BaseRequest
    {
        CompileTimelineRequest() : BaseRequest(NV_ENGINE_REQUEST_COMPILE) {}
        int32_t timelineId = 0;
        int64_t start = 0;
        int64_t end = 0;
        CNvString outputPath;
        SNvVideoResolution resolution{};
        SNvRational frameRate{0, 1};
        CNvMap<CNvString, CNvVariant> configuration;
        uint32_t flags = 0;
    };

    explicit CNvStreamingEngineStateManager(CNvStreamingEngine* engine);
    ~CNvStreamingEngineStateManager();

    bool PlaybackTimeline(int32_t timelineId, int64_t start, int64_t end, int32_t liveWindowId,
                          const SNvVideoResolution& resolution, bool preload, CNvTimeRemapSegments* timeRemap,
                          uint32_t flags);
    bool SeekTimeline(int32_t timelineId, int64_t streamTime, int32_t liveWindowId,
                      const SNvVideoResolution& resolution, uint32_t flags);
    bool CompileTimeline(int32_t timelineId, int64_t start, int64_t end, const CNvString& outputPath,
                         const SNvVideoResolution& resolution, const SNvRational& frameRate,
                         const CNvMap<CNvString, CNvVariant>& configuration, uint32_t flags);
    void Stop(uint32_t flags);
    // GUI thread, event 2007.
    void OnAsyncStopFinished();

    bool IsStopping() const { return m_stopping.load(std::memory_order_acquire); }
    bool IsAsyncStopping() const { return m_asyncStopping; }
    // The parked request (null when none) and the retained compile request, for checks.
    const BaseRequest* ParkedRequest() const { return m_parked.get(); }
    const CompileTimelineRequest* RetainedCompileRequest() const { return m_retainedCompile.get(); }
    CNvThread* StopperThread() const { return m_stopper.Thread(); }

    // Runs on the Stopper thread for asynchronous stops.
    void StopComponents(uint32_t flags);

private:
    void Submit(std::unique_ptr<BaseRequest> request);
    void Execute(BaseRequest* request);
    bool CheckStopped(const BaseRequest* request);
    void StartPlayback(const PlaybackTimelineRequest* request);
    void StartCompile(const CompileTimelineRequest* request);
    void StopSync(uint32_t flags, bool notify);
    void StopAsync(uint32_t flags);
    void StartAsyncStop(uint32_t flags);
    void Reset(bool notify);
    void ReplacePendingRequest(std::unique_ptr<BaseRequest> request);
    void Retain(std::unique_ptr<BaseRequest> request, bool ran);

    CNvStreamingEngine* const m_engine;
    std::atomic<bool> m_stopping{false};
    bool m_asyncStopping = false;
    bool m_notifyOnReset = false;
    std::unique_ptr<BaseRequest> m_parked;
    std::unique_ptr<CompileTimelineRequest> m_retainedCompile;
    CNvWorkerThreadHolder<> m_stopper; // the "Stopper" thread and its stopper
    CNvWaitObject m_waitObject{true, false};
};
