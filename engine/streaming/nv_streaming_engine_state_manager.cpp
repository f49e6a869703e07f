/*
 * Turns playback, seek and export requests into component starts, and makes sure running work is
 * stopped before conflicting work begins. A request is validated, then either executed at once or
 * held in the single parked slot while the Stopper thread shuts the components down. That thread
 * posts an event back, upon which OnAsyncStopFinished resets the engine and executes the parked
 * request. Synchronous stops run the same StopComponents and Reset on the calling thread, first
 * joining an asynchronous stop already under way. The asynchronous flag and the parked slot belong
 * to the GUI thread, so they need no lock.
 */
#include "engine/streaming/nv_streaming_engine_state_manager.h"

#include "engine/components/nv_streaming_components.h"
#include "engine/foundation/nv_event.h"
#include "engine/foundation/nv_log.h"
#include "engine/foundation/nv_thread.h"
#include "engine/media/web/nv_web_reader_manager.h"
#include "engine/project/descriptions/nv_engine_timeline.h"
#include "engine/streaming/nv_streaming_engine.h"
#include "engine/render/opengl/nv_opengl_context.h"
#include "engine/streaming/nv_streaming_engine_callback.h"

#include <algorithm>

namespace {

// Handled only by the Stopper object, whose customEvent ignores other types.
constexpr uint16_t NV_STOPPER_EVENT_ASYNC_STOP = 1001;

// Type 1001 to the Stopper: stop the components with these flags.
class CNvStreamingEngineAsyncStopEvent : public CNvEvent
{
public:
    explicit CNvStreamingEngineAsyncStopEvent(uint32_t flags)
        : CNvEvent(NV_STOPPER_EVENT_ASYNC_STOP), m_flags(flags)
    {
    }
    uint32_t flags() const { return m_flags; }

private:
    uint32_t m_flags;
};

// Rounds a × num / den to nearest in 128 bits (half away from zero).
int64_t Rescale(int64_t a, int64_t num, int64_t den)
{
    // A 64-bit product with 1000000 would overflow once a passes about 9.2e12. den must be
    // positive. For 5 × 1 / 2 the half is 1 and (5 + 1) / 2 gives 3; for -5 it is (-5 - 1) / 2,
    // which gives -3.
    const __int128 product = __int128(a) * num;
    const __int128 half = den / 2;
    return int64_t(product >= 0 ? (product + half) / den : (product - half) / den);
}

void LogInvalidTimeline(int32_t id)
{
    NvErrorF("Invalid timeline id=%d", id);
}

} // namespace

// Lives in the "Stopper" thread and runs asynchronous stops there.
class CNvStreamingEngineStateManagerStopper : public CNvObject
{
public:
    CNvStreamingEngineStateManagerStopper(CNvStreamingEngineStateManager* manager, CNvStreamingEngine* engine,
                                          CNvWaitObject* done)
        : m_manager(manager), m_engine(engine), m_done(done)
    {
    }

protected:
    void customEvent(CNvEvent* event) override
    {
        if (event->type() != NV_STOPPER_EVENT_ASYNC_STOP)
            return;
        // The cast relies on the type check above, since type 1001 is posted only with this event
        // class.
        m_manager->StopComponents(static_cast<CNvStreamingEngineAsyncStopEvent*>(event)->flags());
        // The finish event is queued before the wait object is set. StopSync counts on this order:
        // once its wait returns, the event is already there to be delivered by sendPostedEvents.
        m_engine->PostEngineEvent(new CNvEvent(NV_STREAMING_EVENT_ASYNC_STOP_FINISHED));
        m_done->Set();
    }

private:
    // These pointers are borrowed. The manager owns the thread holder and the wait object, and its
    // destructor stops the thread before they go away.
    CNvStreamingEngineStateManager* m_manager;
    CNvStreamingEngine* m_engine;
    CNvWaitObject* m_done;
};

// The stopper thread is not started here but by the first asynchronous stop. The function given to
// the holder is for waiting on that thread while still serving surface requests.
CNvStreamingEngineStateManager::CNvStreamingEngineStateManager(CNvStreamingEngine* engine)
    : m_engine(engine), m_stopper(&NvWaitThreadServingSurfaces)
{
}

CNvStreamingEngineStateManager::~CNvStreamingEngineStateManager()
{
    // Must be explicit: m_waitObject is declared after m_stopper and so is destroyed before it,
    // while a stop still running on the thread would signal it.
    m_stopper.Stop();
}

// ---------------------------------------------------------------------------------------------------
// Requests

bool CNvStreamingEngineStateManager::PlaybackTimeline(int32_t timelineId, int64_t start, int64_t end,
                                                      int32_t liveWindowId,
                                                      const SNvVideoResolution& resolution, bool preload,
                                                      CNvTimeRemapSegments* timeRemap, uint32_t flags)
{
    // The flag is up during a synchronous stop and during Reset, so a request made from a callback
    // raised there is refused. An asynchronous stop does not raise it while the components shut
    // down, which is why requests can be parked meanwhile.
    if (IsStopping()) {
        NvError() << "You can't playback timeline while streaming engine is being stopped!";
        return false;
    }
    CNvEngineTimeline* timeline = m_engine->GetEngineTimeline(timelineId);
    if (!timeline) {
        LogInvalidTimeline(timelineId);
        return false;
    }
    const int64_t duration = timeline->Duration();
    if (duration <= 0) {
        NvError() << "Timeline is empty!";
        return false;
    }
    // A start equal to the duration is refused because nothing would be left to play; SeekTimeline
    // does accept that position.
    if (start < 0 || start >= duration) {
        NvError() << "start time out of bound!";
        return false;
    }
    if (end >= 0 && start >= end) {
        NvError() << "end time is less than or equal to start time!";
        return false;
    }
    auto request = std::make_unique<PlaybackTimelineRequest>();
    request->timelineId = timelineId;
    request->start = start;
    // A negative end means the end of the timeline, and a later one is cut back to it. With a
    // duration of 5000000, both -1 and 8000000 become 5000000.
    request->end = end < 0 ? duration : std::min(end, duration);
    request->liveWindowId = liveWindowId;
    request->resolution = resolution;
    request->preload = preload;
    // Held through CNvComPtr instead of the raw pointer because a parked request outlives this
    // call.
    request->timeRemap = CNvComPtr<CNvTimeRemapSegments>(timeRemap);
    request->flags = flags;
    Submit(std::move(request));
    return true;
}

// Does its own dispatch instead of using Submit: a seek can join a seeking engine without a stop,
// while Submit would stop anything that is not already stopped.
bool CNvStreamingEngineStateManager::SeekTimeline(int32_t timelineId, int64_t streamTime,
                                                  int32_t liveWindowId, const SNvVideoResolution& resolution,
                                                  uint32_t flags)
{
    if (IsStopping()) {
        NvError() << "You can't seek timeline while streaming engine is being stopped!";
        return false;
    }
    CNvEngineTimeline* timeline = m_engine->GetEngineTimeline(timelineId);
    if (!timeline) {
        LogInvalidTimeline(timelineId);
        return false;
    }
    if (streamTime < 0 || streamTime > timeline->Duration()) {
        NvError() << "timestamp out of bound!";
        return false;
    }
    auto request = std::make_unique<SeekTimelineRequest>();
    request->timelineId = timelineId;
    request->streamTime = streamTime;
    request->liveWindowId = liveWindowId;
    request->resolution = resolution;
    request->flags = flags;

    const int32_t state = m_engine->GetState();
    const bool seekRunsNow = state == NV_STREAMING_STATE_STOPPED || state == NV_STREAMING_STATE_SEEKING;
    if (!(m_engine->GetCreationFlags() & NV_ENGINE_FLAG_ASYNC_STOP)) {
        if (!seekRunsNow)
            StopSync(0, false);
        Execute(request.get());
    } else if (m_asyncStopping) {
        // Tested before seekRunsNow because the engine can still report the seeking state while
        // its components are being stopped; executing now would queue work on a source that is
        // shutting down.
        ReplacePendingRequest(std::move(request));
    } else if (seekRunsNow) {
        Execute(request.get());
    } else {
        // Playback or an export is running, so the seek waits in the parked slot until the stop
        // begun here has finished.
        ReplacePendingRequest(std::move(request));
        StartAsyncStop(0);
    }
    return true;
}

// Validates an export, moves its start back to an audio block boundary and submits it. The range
// checks use the aligned start, not the one passed in.
bool CNvStreamingEngineStateManager::CompileTimeline(int32_t timelineId, int64_t start, int64_t end,
                                                     const CNvString& outputPath,
                                                     const SNvVideoResolution& resolution,
                                                     const SNvRational& frameRate,
                                                     const CNvMap<CNvString, CNvVariant>& configuration,
                                                     uint32_t flags)
{
    if (IsStopping()) {
        NvError() << "You can't compile timeline while streaming engine is being stopped!";
        return false;
    }
    if (!m_engine->PrepareFileWriter()) {
        NvError() << "PrepareFileWriter() failed!";
        return false;
    }
    if (outputPath.isEmpty()) {
        NvError() << "Empty AV file path!";
        return false;
    }
    CNvEngineTimeline* timeline = m_engine->GetEngineTimeline(timelineId);
    if (!timeline) {
        LogInvalidTimeline(timelineId);
        return false;
    }
    const int64_t duration = timeline->Duration();
    // Exports start on a whole 1024-sample audio block of the output rate.
    int64_t alignedStart = start;
    const int32_t rate = timeline->TimelineAudioFormat().sampleRate;
    if (rate > 0) {
        // At 48000 Hz a start of 1000000 is 48000 samples; dropping the remainder 896 leaves
        // 47104, or 46 blocks, which converts back to 981333. Without a sample rate the start
        // stays as given.
        int64_t samples = Rescale(start, rate, 1000000);
        samples -= samples % 1024;
        alignedStart = Rescale(samples, 1000000, rate);
    }
    if (alignedStart < 0 || alignedStart >= duration) {
        NvError() << "start time out of bound!";
        return false;
    }
    // Unlike playback, a negative end has no special meaning here and is refused, since
    // alignedStart is at least 0 by now.
    if (end <= alignedStart) {
        NvError() << "end time is less than or equal to start time!";
        return false;
    }
    auto request = std::make_unique<CompileTimelineRequest>();
    request->timelineId = timelineId;
    request->start = alignedStart;
    request->end = std::min(end, duration);
    request->outputPath = outputPath;
    request->resolution = resolution;
    request->frameRate = frameRate;
    request->configuration = configuration;
    request->flags = flags;
    Submit(std::move(request));
    return true;
}

// Runs a playback or export at once if the engine is stopped or may be stopped synchronously;
// otherwise parks it, replacing whatever was parked, and makes sure an asynchronous stop is
// running. The caller has already validated the request and gets no word on whether it ran or was
// parked.
void CNvStreamingEngineStateManager::Submit(std::unique_ptr<BaseRequest> request)
{
    bool ran = true;
    if (!(m_engine->GetCreationFlags() & NV_ENGINE_FLAG_ASYNC_STOP)) {
        if (m_engine->GetState() != NV_STREAMING_STATE_STOPPED)
            StopSync(0, false);
        Execute(request.get());
    } else if (m_asyncStopping) {
        // A stop is already under way, and its completion will pick up the parked request, so no
        // second stop is started.
        ran = false;
    } else if (m_engine->GetState() == NV_STREAMING_STATE_STOPPED) {
        Execute(request.get());
    } else {
        ran = false;
    }
    if (ran) {
        Retain(std::move(request), true);
        return;
    }
    // Read before the move, which leaves request null.
    const bool compile = request->type == NV_ENGINE_REQUEST_COMPILE;
    m_parked = std::move(request);
    // A newly parked export supersedes the retained one; it is retained in its turn once
    // OnAsyncStopFinished has executed it.
    if (compile)
        m_retainedCompile.reset();
    if (!m_asyncStopping)
        StartAsyncStop(0);
}

// Takes over an export request that has been executed, so that it stays readable through
// RetainedCompileRequest. Requests of other kinds are freed when this returns.
void CNvStreamingEngineStateManager::Retain(std::unique_ptr<BaseRequest> request, bool ran)
{
    // The type tag makes the downcast valid, because the CompileTimelineRequest constructor is
    // what sets it.
    if (ran && request && request->type == NV_ENGINE_REQUEST_COMPILE)
        m_retainedCompile.reset(static_cast<CompileTimelineRequest*>(request.release()));
}

// Only the newest request survives: of seeks to 10, 20 and 30 made during one stop, just 30 runs.
// A stopAfter mark on the replaced request goes with it.
void CNvStreamingEngineStateManager::ReplacePendingRequest(std::unique_ptr<BaseRequest> request)
{
    m_parked = std::move(request);
}

// Borrows the request, which the caller still owns afterwards. Whatever the components need is
// passed on by value in start infos, events or the source's seek call.
void CNvStreamingEngineStateManager::Execute(BaseRequest* request)
{
    switch (request->type) {
    case NV_ENGINE_REQUEST_SEEK: {
        auto* seek = static_cast<SeekTimelineRequest*>(request);
        const int32_t state = m_engine->GetState();
        if (state != NV_STREAMING_STATE_STOPPED && state != NV_STREAMING_STATE_SEEKING)
            return;
        // Looked up again because a parked request may run long after its validation, and the
        // timeline may have been removed since.
        CNvEngineTimeline* timeline = m_engine->GetEngineTimeline(seek->timelineId);
        if (!timeline) {
            LogInvalidTimeline(seek->timelineId);
            return;
        }
        timeline->SetCurrentPosition(seek->streamTime);
        // Only the first seek of a run sets up the pipeline and announces the state. Later seeks
        // find the engine seeking and merely queue their position at the source.
        if (state == NV_STREAMING_STATE_STOPPED) {
            const SNvVideoResolution& size = timeline->VideoResolution();
            m_engine->SetupVideoPipeline(size.width, size.height, false, false);
            m_engine->SetState(NV_STREAMING_STATE_SEEKING, 0, true);
            if (INvStreamingVideoProcessor* processor = m_engine->VideoProcessor())
                CNvStreamingEngine::PostPlainEvent(processor->Object(), NV_VIDEO_PROCESSOR_EVENT_NEW_RUN);
        }
        if (INvStreamingVideoSource* source = m_engine->VideoSource())
            source->QueueSeekRequest(seek->timelineId, seek->streamTime, seek->liveWindowId, seek->resolution,
                                     seek->flags);
        return;
    }
    case NV_ENGINE_REQUEST_PLAYBACK:
        StartPlayback(static_cast<PlaybackTimelineRequest*>(request));
        return;
    case NV_ENGINE_REQUEST_COMPILE:
        StartCompile(static_cast<CompileTimelineRequest*>(request));
        return;
    default:
        return;
    }
}

// Tests two conditions because they can differ: during OnAsyncStopFinished the state becomes
// stopped in Reset while m_asyncStopping is still set.
bool CNvStreamingEngineStateManager::CheckStopped(const BaseRequest* request)
{
    if (m_engine->GetState() != NV_STREAMING_STATE_STOPPED) {
        NvErrorF("Process streaming request (%d) while no in stopped state!", request->type);
        return false;
    }
    if (m_asyncStopping) {
        NvErrorF("Process streaming request (%d) while stopping streaming components async!", request->type);
        return false;
    }
    return true;
}

// Sets position, pipeline, current ids and state before any component is told to start, so the
// components find the engine ready for this run.
void CNvStreamingEngineStateManager::StartPlayback(const PlaybackTimelineRequest* request)
{
    if (!CheckStopped(request))
        return;
    CNvEngineTimeline* timeline = m_engine->GetEngineTimeline(request->timelineId);
    if (!timeline) {
        LogInvalidTimeline(request->timelineId);
        return;
    }
    timeline->SetCurrentPosition(request->start);
    const SNvVideoResolution& size = timeline->VideoResolution();
    m_engine->SetupVideoPipeline(size.width, size.height, false,
                                 (request->flags & NV_PLAYBACK_FLAG_REDUCED_BUDGET) != 0);
    m_engine->SetCurrentIds(request->timelineId, request->liveWindowId);
    m_engine->SetState(NV_STREAMING_STATE_PLAYING, 0, true);

    SNvPlaybackStartInfo info;
    info.timelineId = request->timelineId;
    info.start = request->start;
    info.end = request->end;
    info.liveWindowId = request->liveWindowId;
    info.resolution = request->resolution;
    info.timeRemap = request->timeRemap;
    info.flags = request->flags;
    // For a preload only the video processor is told, and it receives the complete start info;
    // StartPlaybackComponents is not called from here.
    if (request->preload) {
        if (INvStreamingVideoProcessor* processor = m_engine->VideoProcessor())
            CNvObject::postEvent(processor->Object(), new CNvVideoProcessorPlaybackPreloadingEvent(info));
        return;
    }
    m_engine->StartPlaybackComponents(info, timeline);
}

// Starts an export from the receiving end: the file writer and the video processor get their
// events before the video and audio sources do, so they are notified before data is requested.
void CNvStreamingEngineStateManager::StartCompile(const CompileTimelineRequest* request)
{
    if (!CheckStopped(request))
        return;
    CNvEngineTimeline* timeline = m_engine->GetEngineTimeline(request->timelineId);
    if (!timeline) {
        LogInvalidTimeline(request->timelineId);
        return;
    }
    const SNvVideoResolution& size = timeline->VideoResolution();
    m_engine->SetupVideoPipeline(size.width, size.height, true,
                                 (request->flags & NV_COMPILE_FLAG_REDUCED_BUDGET) != 0);
    // An export shows nothing in a live window, hence the window id 0.
    m_engine->SetCurrentIds(request->timelineId, 0);
    m_engine->SetState(NV_STREAMING_STATE_COMPILING, 0, true);

    if (INvStreamingFileWriterFeed* writer = m_engine->FileWriter()) {
        SNvFileWriterStartInfo info;
        info.path = request->outputPath;
        info.start = request->start;
        info.end = request->end;
        info.resolution = request->resolution;
        info.frameRate = request->frameRate;
        info.audioResolution = timeline->TimelineAudioFormat();
        info.configuration = request->configuration;
        info.flags = request->flags;
        writer->PostStart(info);
    }
    if (INvStreamingVideoProcessor* processor = m_engine->VideoProcessor())
        CNvStreamingEngine::PostPlainEvent(processor->Object(), NV_VIDEO_PROCESSOR_EVENT_NEW_RUN);
    // Bit 64 is set in each variant: mode A gives 64 + 32 = 96 and mode B gives 64 + 2048 = 2112.
    // Mode A wins if a caller sets both flags.
    uint32_t startFlags = 64;
    if (request->flags & NV_COMPILE_FLAG_SOURCE_MODE_A)
        startFlags = 96;
    else if (request->flags & NV_COMPILE_FLAG_SOURCE_MODE_B)
        startFlags = 2112;
    // An export the writer writes as HDR (an HDR output size, HEVC and a transfer asked for, as the
    // writer decides) keeps its pictures in half floats from the decoder on: an 8-bit working picture
    // would be tone-mapped to SDR on its upload and then written with the HDR curve.
    const bool hdrOutput = request->resolution.hdrMode != 0 &&
                           NvExportEncoderTakesHdr(request->configuration) &&
                           NvExportHdrTransferKind(request->configuration) != 0;
    if (INvStreamingVideoSource* source = m_engine->VideoSource())
        CNvObject::postEvent(source->Object(),
                             new CNvVideoSourceStartPlaybackEvent(
                                 request->timelineId, request->start, request->end, request->resolution,
                                 request->frameRate, nullptr, startFlags, hdrOutput));
    if (INvStreamingAudioSource* audio = m_engine->AudioSource())
        CNvObject::postEvent(audio->Object(), new CNvAudioSourceStartPlaybackEvent(
                                                  request->timelineId, request->start, request->end));
}

// ---------------------------------------------------------------------------------------------------
// Stops

void CNvStreamingEngineStateManager::Stop(uint32_t flags)
{
    // Without the engine's asynchronous option the flag is dropped, and the call blocks in
    // StopSync until the components have stopped.
    if (!(m_engine->GetCreationFlags() & NV_ENGINE_FLAG_ASYNC_STOP))
        flags &= ~NV_STOP_FLAG_ASYNC;
    if (flags & NV_STOP_FLAG_ASYNC)
        StopAsync(flags);
    else
        StopSync(flags, true);
}

// During a running stop this starts no second one but decides what becomes of the parked request.
// On an engine already stopped it does nothing.
void CNvStreamingEngineStateManager::StopAsync(uint32_t flags)
{
    if (m_asyncStopping) {
        if (m_parked && m_parked->type == NV_ENGINE_REQUEST_SEEK) {
            // A parked seek is kept, so its position is still processed; the requested stop
            // follows it from OnAsyncStopFinished with these flags.
            m_parked->stopAfter = true;
            m_parked->stopAfterFlags = flags;
        } else {
            // A parked playback or export is dropped, as it would start after the user asked to
            // stop. The running stop may have been a silent one made for that request, so it now
            // has to announce the stopped state.
            m_parked.reset();
            m_notifyOnReset = true;
        }
        return;
    }
    if (m_engine->GetState() != NV_STREAMING_STATE_STOPPED) {
        StartAsyncStop(flags);
        // Set after StartAsyncStop, which clears it; in the reverse order the stop would go
        // unannounced.
        m_notifyOnReset = true;
    }
}

// Hands the component shutdown to the Stopper thread, which is created on first use and kept for
// later stops. The engine state does not change here but in Reset, once the finish event is
// handled.
void CNvStreamingEngineStateManager::StartAsyncStop(uint32_t flags)
{
    if (m_asyncStopping)
        return;
    if (!m_stopper) {
        auto* stopper = new CNvStreamingEngineStateManagerStopper(this, m_engine, &m_waitObject);
        stopper->setObjectName(QStringLiteral("stopper"));
        m_stopper.Start(stopper, QStringLiteral("Stopper"));
    }
    // Must precede the post: resetting afterwards could wipe out the signal of a stop that has
    // already finished, and StopSync would then wait forever.
    m_waitObject.Reset();
    m_asyncStopping = true;
    m_notifyOnReset = false;
    CNvObject::postEvent(m_stopper.Worker(), new CNvStreamingEngineAsyncStopEvent(flags));
}

// Completes an asynchronous stop on the GUI thread, either from the posted event or from StopSync.
// The check on m_asyncStopping makes a second call for the same stop harmless.
void CNvStreamingEngineStateManager::OnAsyncStopFinished()
{
    if (!m_asyncStopping)
        return;
    Reset(m_notifyOnReset);
    std::unique_ptr<BaseRequest> parked = std::move(m_parked);
    // Has to be cleared before Execute, since CheckStopped turns away a playback or export while
    // it is set.
    m_asyncStopping = false;
    m_notifyOnReset = false;
    if (!parked)
        return;
    Execute(parked.get());
    if (parked->stopAfter) {
        // If another asynchronous stop has begun by now, the deferred stop joins it; otherwise it
        // starts one of its own, provided the engine is running.
        if (m_asyncStopping) {
            StopAsync(parked->stopAfterFlags);
        } else if (m_engine->GetState() != NV_STREAMING_STATE_STOPPED) {
            StartAsyncStop(parked->stopAfterFlags);
            m_notifyOnReset = true;
        }
    }
    Retain(std::move(parked), true);
}

// Stops on the calling thread and returns with the engine reset. If an asynchronous stop is
// running, it is waited for and completed first, and a second stop follows only if a parked seek
// has set the engine running again.
void CNvStreamingEngineStateManager::StopSync(uint32_t flags, bool notify)
{
    if (m_asyncStopping) {
        // A parked seek still runs after the running stop; anything else parked is dropped.
        if (m_parked) {
            if (m_parked->type == NV_ENGINE_REQUEST_SEEK)
                m_parked->stopAfter = false;
            else
                m_parked.reset();
        }
        // The stop in progress may reach a component making its GL context, which needs a surface
        // from this thread.
        NvWaitServingSurfaces([this](uint32_t ms) { return m_waitObject.Wait(ms); }, NV_WAIT_INFINITE);
        // Delivers the finish event now instead of leaving it to the event loop, so the state
        // checks below see the completed stop.
        m_engine->sendPostedEvents(NV_STREAMING_EVENT_ASYNC_STOP_FINISHED);
        // An engine whose delivery has ended (it is being destroyed) gets no 2007 any more.
        if (m_asyncStopping)
            OnAsyncStopFinished();
        if (m_engine->GetState() == NV_STREAMING_STATE_STOPPED) {
            // The asynchronous stop may have ended silently, so Reset runs once more with the
            // caller's wish for a notice.
            Reset(notify);
            return;
        }
    } else {
        if (m_engine->GetState() == NV_STREAMING_STATE_STOPPED)
            return;
        // An engine created with the interrupt option raises the interruption flag on each stop
        // that reaches this branch, unless the caller opts out.
        if (!(flags & NV_STOP_FLAG_NO_AUTO_INTERRUPT) &&
            (m_engine->GetCreationFlags() & NV_ENGINE_FLAG_INTERRUPT_ON_STOP))
            flags |= NV_STOP_FLAG_INTERRUPT;
    }
    // Raised for the whole shutdown so that new requests are refused until the components are
    // down; Reset then raises it again for its own notices.
    m_stopping.store(true, std::memory_order_release);
    StopComponents(flags);
    m_stopping.store(false, std::memory_order_release);
    Reset(notify);
}

// Shuts the components down from the sources towards the file writer, so that those producing data
// end before those receiving it. Each stopping flag is raised around its own component's stop and
// lowered afterwards, leaving the component ready for the next run. Missing components are
// skipped.
void CNvStreamingEngineStateManager::StopComponents(uint32_t flags)
{
    m_engine->SetComponentsStopping(true);
    CNvWebReaderManager* web = m_engine->GetWebReaderManager();
    // Waits on web data are aborted until both sources have stopped, so that a source blocked in
    // such a wait can get to its stop.
    if (web)
        web->SetAbortAllWaits(true);
    if (flags & NV_STOP_FLAG_INTERRUPT)
        m_engine->SetInterruption(true);
    if (INvStreamingVideoSource* source = m_engine->VideoSource()) {
        source->SetStopping(true);
        m_engine->StopComponent(source->Object(), flags);
        source->SetStopping(false);
    }
    if (INvStreamingAudioSource* audio = m_engine->AudioSource()) {
        audio->SetStopping(true);
        m_engine->StopComponent(audio->Object(), flags);
        audio->SetStopping(false);
    }
    if (web)
        web->SetAbortAllWaits(false);
    if (INvStreamingVideoProcessor* processor = m_engine->VideoProcessor()) {
        processor->SetStoppingFlag(true);
        m_engine->StopComponent(processor->Object(), flags);
        processor->SetStoppingFlag(false);
    }
    if (INvStreamingOutputComponent* output = m_engine->Output())
        output->StopOutput();
    m_engine->ClearFirstFrame();
    if (INvStreamingFileWriterFeed* writer = m_engine->FileWriter()) {
        writer->SetStoppingFlag(true);
        m_engine->StopComponent(writer->Object(), flags);
        writer->SetStoppingFlag(false);
    }
    // Lowered only after the writer, so that the interruption covers every component stopped
    // above.
    if (flags & NV_STOP_FLAG_INTERRUPT)
        m_engine->SetInterruption(false);
    m_engine->SetComponentsStopping(false);
}

// Brings the engine back to its idle state once the components have stopped. The order matters:
// queued notices first, then the state change, then the playback notice, and last the clearing of
// ids and budget.
void CNvStreamingEngineStateManager::Reset(bool notify)
{
    // Taken before SetState overwrites it, because it decides whether a playback has ended.
    const int32_t previous = m_engine->GetState();
    // The former value is put back at the end rather than a plain false, so a stop that had
    // already raised the flag keeps it.
    const bool wasStopping = m_stopping.exchange(true, std::memory_order_acq_rel);
    // Notices already queued are handled now, as during a stop: positions and progress are dropped,
    // ends, finished exports and errors still reach the callback.
    static const int kQueuedTypes[] = {
        NV_STREAMING_EVENT_CAPTURE_CAPS,      NV_STREAMING_EVENT_CAPTURE_PREVIEW_RES,
        NV_STREAMING_EVENT_CAPTURE_DURATION,  NV_STREAMING_EVENT_AUDIO_OUTPUT,
        NV_STREAMING_EVENT_PRELOAD_COMPLETED, NV_STREAMING_EVENT_STATUS,
        NV_STREAMING_EVENT_COMPILE_FINISHED};
    for (int type : kQueuedTypes)
        m_engine->sendPostedEvents(type);
    m_engine->SetState(NV_STREAMING_STATE_STOPPED, 0, notify);
    if (previous == NV_STREAMING_STATE_PLAYING)
        if (INvStreamingEngineCallback* callback = m_engine->GetCallback())
            callback->OnPlaybackStopped(m_engine->GetCurrentTimelineId());
    m_engine->ResetCaptureFields();
    // Comes after the flush and the callback, both of which may still need the ids of the run that
    // has ended.
    m_engine->SetCurrentIds(0, 0);
    m_engine->ResetVideoBudget();
    m_stopping.store(wasStopping, std::memory_order_release);
}
