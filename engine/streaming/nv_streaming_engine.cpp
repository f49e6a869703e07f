/*
 * Builds a streaming engine around a video source, a video processor, an audio source and a file
 * writer, which run on worker threads, and an output with a thread of its own. Requests to play,
 * seek, export or capture are accepted on the GUI thread only, and work then reaches the
 * components as posted events. Their results come back through engine methods that read one atomic
 * state word to choose between output, writer and callback. Credits limit how many frames are in
 * flight, so whoever finishes with a frame must give its credit back. Status for the user is
 * posted as events and handed to the callback on the GUI thread.
 */
#include "engine/streaming/nv_streaming_engine.h"

#include "engine/audio/nv_audio_output.h"
#include "engine/components/nv_streaming_notice_events.h"
#include "engine/components/nv_streaming_operation_disposal.h"
#include "engine/effects/nv_effect_context.h"
#include "engine/foundation/nv_light_unknown.h"
#include "engine/foundation/nv_log.h"
#include "engine/foundation/nv_thread.h"
#include "engine/foundation/nv_wait_object.h"
#include "engine/foundation/nv_wait_progress.h"
#include "engine/media/frames/nv_audio_samples.h"
#include "engine/media/frames/nv_host_audio_samples.h"
#include "engine/media/frames/nv_video_frame.h"
#include "engine/media/web/nv_web_reader_manager.h"
#include "engine/project/descriptions/nv_engine_timeline.h"
#include "engine/project/descriptions/nv_engine_timeline_desc.h"
#include "engine/render/abstraction/zeb_context.h"
#include "engine/render/abstraction/zeb_device.h"
#include "engine/render/opengl/nv_opengl_context.h"
#include "engine/streaming/nv_streaming_engine_callback.h"
#include "engine/streaming/nv_streaming_engine_state_manager.h"

#include <QCoreApplication>
#include <QOpenGLContext>
#include <QOpenGLFunctions>
#include <QThread>

#include <algorithm>
#include <cmath>
#include <limits>

// The GUI thread is taken to be the one the application object lives on. With no application
// object the answer is false, so guarded engine calls are refused before it is made and after it
// is destroyed.
bool NvIsOnGuiThread()
{
    QCoreApplication* app = QCoreApplication::instance();
    return app && QThread::currentThread() == app->thread();
}

namespace {

// Returns true when the call must be refused, so callers write "if (Refuse...) return". The
// operation text is used only for the log line.
bool RefuseOffGuiThread(const char* operation)
{
    if (NvIsOnGuiThread())
        return false;
    NvErrorF("CNvStreamingEngine::%s must be called on the GUI thread!", operation);
    return true;
}

// A parameter record for one engine GL thread: a context that shares with the share root, to be
// created on the thread that will use it.
std::unique_ptr<SZebOglContextInitParams> MakeThreadParams(CZebDevice* device, CNvOpenGLContext* shareRoot)
{
    auto context = std::make_unique<CNvOpenGLContext>();
    context->SetShareContext(shareRoot);
    // release() gives up ownership, so from here on the record is what holds the new context
    // object. Create() has not been called on it yet.
    return std::make_unique<SZebOglContextInitParams>(device, context.release(), false);
}

} // namespace

// Carries what NvCreateStreamingEngine prepared into the constructor, so that a GL failure is
// found before an engine exists. Members are destroyed in reverse order: whatever the constructor
// leaves behind goes with the records first, then the device, and the share root last.
struct CNvStreamingEngine::SGlSetup
{
    std::unique_ptr<CNvOpenGLContext> shareRoot;
    CNvComPtr<CZebDevice> device;
    SNvEngineGpuInfo gpuInfo;
    std::unique_ptr<SZebOglContextInitParams> sourceParams;
    std::unique_ptr<SZebOglContextInitParams> processorParams;
    std::unique_ptr<SZebOglContextInitParams> writerParams;
    std::unique_ptr<SZebOglContextInitParams> syncParams;
};

// Zero stands for "not set" and for "not usable" alike; NvEnginePoolSize answers zero with the
// default sizes.
uint64_t NvReadEnginePoolSizeVariable()
{
    const QByteArray text = qgetenv("NV_ENGINE_POOL_SIZE_IN_BYTE");
    if (text.isEmpty())
        return 0;
    // The characters are checked before the conversion, so "-1", "1e9" or "64 MB" is rejected
    // whatever the conversion would make of it. The ok flag then catches digit strings too large
    // for 64 bits.
    bool digitsOnly = true;
    for (char c : text)
        digitsOnly = digitsOnly && c >= '0' && c <= '9';
    bool ok = false;
    const qulonglong value = digitsOnly ? text.toULongLong(&ok, 10) : 0;
    if (!digitsOnly || !ok || value == 0) {
        // At most 64 bytes of the text are logged, so an overlong variable cannot flood the log.
        NvWarningF("Ignoring NV_ENGINE_POOL_SIZE_IN_BYTE=\"%s\": not a positive decimal number of bytes.",
                   text.left(64).constData());
        return 0;
    }
    return value;
}

// Does the GL work first and builds the engine only once the share root and the device exist; a
// failure before that returns null and frees what was made. The factory is needed beyond
// construction, because PrepareFileWriter calls it when a writer is first wanted.
CNvStreamingEngine* NvCreateStreamingEngine(uint32_t engineFlags, INvStreamingComponentFactory* factory)
{
    if (RefuseOffGuiThread("Create"))
        return nullptr;
    if (!factory) {
        NvError() << "No streaming component factory to create the engine's components with!";
        return nullptr;
    }
    CNvStreamingEngine::SGlSetup gl;
    gl.shareRoot = std::make_unique<CNvOpenGLContext>();
    // Sharing has to be arranged before Create(), because a GL context's share group is fixed when
    // the context is created.
    NvShareWithGuiGlobalContext(gl.shareRoot.get());
    if (!gl.shareRoot->Create()) {
        NvError() << "Failed to create OpenGL context for video source!";
        return nullptr;
    }
    gl.device = CNvComPtr<CZebDevice>::Adopt(CZebDevice::Create(ZEB_BACKEND_OPENGL));
    if (!gl.device) {
        NvError() << "Failed to create render device!";
        return nullptr;
    }

    // The GPU probe runs on the share root, on this thread; the record must not delete the root.
    {
        SZebOglContextInitParams probe(gl.device.Get(), gl.shareRoot.get(), true);
        std::unique_ptr<CZebContext> context(CZebContext::CreateOglContext(&probe, 0));
        // A probe that fails is not fatal: gpuInfo then keeps its initial values and the engine is
        // still created. The queries inside need a current context, hence the MakeCurrent() test
        // first.
        if (context && context->MakeCurrent()) {
            if (QOpenGLContext* native = gl.shareRoot->NativeContext()) {
                if (const GLubyte* renderer = native->functions()->glGetString(GL_RENDERER))
                    gl.gpuInfo.rendererName = QString::fromLatin1(reinterpret_cast<const char*>(renderer));
            }
            gl.gpuInfo.maxTextureSize = context->GetLimit(0);
            gl.gpuInfo.capabilityFlag = context->GetBackendFlag(1);
            context->DoneCurrent();
        }
        // The render context goes while the record still names its GL context. Only then is the
        // record's pointer cleared, because gl.shareRoot owns the root and goes on using it after
        // this block.
        context.reset();
        probe.glContext = nullptr;
        // Leaves the root not current on this thread before the records that share with it are
        // handed to the engine's other threads.
        gl.shareRoot->DoneCurrent();
    }

    // One record for each later user. The source and processor records are used up in the
    // constructor, the writer's waits for PrepareFileWriter, and the last one waits for
    // TakeFrameSynchronizerParams.
    gl.sourceParams = MakeThreadParams(gl.device.Get(), gl.shareRoot.get());
    gl.processorParams = MakeThreadParams(gl.device.Get(), gl.shareRoot.get());
    gl.writerParams = MakeThreadParams(gl.device.Get(), gl.shareRoot.get());
    gl.syncParams = MakeThreadParams(gl.device.Get(), gl.shareRoot.get());
    return new CNvStreamingEngine(engineFlags, factory, &gl);
}

// Runs on the GUI thread. A component that cannot be made is logged and left null while
// construction goes on, which is why the methods below test the component pointers before using
// them.
CNvStreamingEngine::CNvStreamingEngine(uint32_t flags, INvStreamingComponentFactory* factory, SGlSetup* gl)
    : m_flags(flags), m_factory(factory),
      // A component may be making or dropping its GL context as it ends, which asks the ending
      // thread (the GUI thread) for an offscreen surface.
      m_videoSourceThread(&NvWaitThreadServingSurfaces), m_videoProcessorThread(&NvWaitThreadServingSurfaces),
      m_audioSourceThread(&NvWaitThreadServingSurfaces), m_fileWriterThread(&NvWaitThreadServingSurfaces)
{
    m_gpuInfo = gl->gpuInfo;
    m_shareRoot = std::move(gl->shareRoot);
    m_device = gl->device;
    NvCreateHostAudioSamplesAllocator(m_audioAllocator.ReleaseAndGetAddressOf());

    int32_t deviceCount = 0;
    // With this flag set no enumerator is made and the device count stays 0, so
    // StartCapturePreview has no valid device index to accept.
    if (!(m_flags & NV_ENGINE_FLAG_NO_CAPTURE_DEVICES)) {
        m_captureEnumerator.reset(m_factory->CreateCaptureDeviceEnumerator());
        // A negative count is raised to 0, because the casts to size_t below would turn it into a
        // huge table size.
        if (m_captureEnumerator)
            deviceCount = std::max(0, m_captureEnumerator->GetDeviceCount());
    }
    // The three tables have one slot more than there are devices: two devices give slots 0 to 2,
    // and no devices still give slot 0.
    m_deviceCapabilities.assign(size_t(deviceCount) + 1, 0);
    m_devicePreviewResolutions.assign(size_t(deviceCount) + 1, 0);
    m_previewResolutions.assign(size_t(deviceCount) + 1, SNvVideoResolution{});

    if (gl->syncParams)
        m_syncParams = std::move(gl->syncParams);
    else
        NvError() << "Failed to create OpenGL context for video frame synchronizer!";

    m_webReaderManager.reset(m_factory->CreateWebReaderManager());
    m_poolSize = NvReadEnginePoolSizeVariable();

    // Starts a component in a fixed order: name, thread, then the init event. Because
    // initialization is an event, the component does it on its own thread, and it is queued ahead
    // of requests the engine posts later. The object name also appears in SyncRequest's error
    // message.
    auto startComponent = [](CNvObject* object, const char* objectName, CNvWorkerThreadHolder<>* thread,
                             const char* threadName, bool hostEventLoop, uint16_t initEvent) {
        object->setObjectName(QString::fromLatin1(objectName));
        thread->Start(object, QString::fromLatin1(threadName), NV_THREAD_PRIORITY_INHERIT, hostEventLoop);
        PostPlainEvent(object, initEvent);
    };

    // The GL record is released to the factory here, so it no longer belongs to the setup
    // structure.
    m_videoSource = m_factory->CreateVideoSource(this, gl->sourceParams.release());
    if (m_videoSource)
        startComponent(m_videoSource->Object(), "video source", &m_videoSourceThread, "Video Source Thread",
                       false, NV_VIDEO_SOURCE_EVENT_INIT);
    else
        NvError() << "Failed to create the video source!";

    // Of the three components started here, this is the one whose thread is asked to host an event
    // loop (the true argument below).
    m_videoProcessor = m_factory->CreateVideoProcessor(this, gl->processorParams.release());
    if (m_videoProcessor)
        startComponent(m_videoProcessor->Object(), "video processor", &m_videoProcessorThread,
                       "Video Processor Thread", true, NV_VIDEO_PROCESSOR_EVENT_INIT);
    else
        NvError() << "Failed to create the video processor!";

    // The writer is not created here but on first use, so its GL record is kept until then.
    m_fileWriterParams = std::move(gl->writerParams);

    m_audioSource = m_factory->CreateAudioSource(this);
    if (m_audioSource)
        startComponent(m_audioSource->Object(), "audio source", &m_audioSourceThread, "Audio Source Thread",
                       false, NV_AUDIO_SOURCE_EVENT_INIT);
    else
        NvError() << "Failed to create the audio source!";

    // May end up null; AddEngineTimeline then creates timelines without audio device capabilities.
    m_audioDeviceInfo =
        CNvComPtr<CNvAbstractAudioOutputDeviceInfo>::Adopt(m_factory->CreateDefaultAudioOutputDeviceInfo());

    m_output.reset(m_factory->CreateStreamingOutput(this));
    // The output brings its own thread instead of using a worker holder. It runs at time-critical
    // priority, while the components inherit theirs.
    if (m_output && m_output->Thread()) {
        m_output->Thread()->setObjectName(QStringLiteral("Output Thread"));
        m_output->Thread()->start(NV_THREAD_PRIORITY_TIME_CRITICAL);
    } else {
        NvError() << "Failed to create the streaming output!";
    }

    // Coming this late does no harm: requests are accepted on the GUI thread only, which is busy
    // in this constructor, and events that components post to the engine meanwhile stay queued.
    m_stateManager = std::make_unique<CNvStreamingEngineStateManager>(this);
    m_interruption = CNvComPtr<CNvInterruptionRefObject>::Adopt(new CNvInterruptionRefObject);
}

// Takes the engine down in dependency order: stop the run while the components can still answer,
// clean up effect contexts and timelines while the processor exists, end the threads, and last
// release the GL objects those threads shared.
CNvStreamingEngine::~CNvStreamingEngine()
{
    // Events queued for the GUI thread must not reach a half-destroyed engine.
    StopDelivery();
    if (m_stateManager)
        m_stateManager->Stop(0);

    // Must run before the map is cleared, since it finds the contexts by walking m_timelines, and
    // before the processor thread ends, since the processor does the cleanup.
    ForEachTimelineEffectContext(true);
    {
        // Each entry holds the one reference gained when AddEngineTimeline created the timeline;
        // it is given back here.
        std::unique_lock<std::shared_mutex> lock(m_timelinesLock);
        for (auto& entry : m_timelines)
            entry.second->Release();
        m_timelines.clear();
    }
    // Posted without waiting, after the effect context cleanup has been requested.
    if (m_videoProcessor)
        ReclaimComponentResources(m_videoProcessor->Object(), 4, true);
    m_stateManager.reset();

    // Each component is deleted on its thread as that thread ends.
    m_videoSourceThread.Stop();
    // Each pointer is cleared right after its thread has stopped, because the object is gone by
    // then; methods that test the pointer afterwards skip the component.
    m_videoSource = nullptr;
    m_videoProcessorThread.Stop();
    m_videoProcessor = nullptr;
    m_audioSourceThread.Stop();
    m_audioSource = nullptr;
    if (m_output) {
        // The quit request has to come before the wait, or the wait would not end. The wait has to
        // end before the output is deleted, or its thread would run on a destroyed object.
        m_output->RequestQuit();
        if (CNvThread* outputThread = m_output->Thread())
            NvWaitThreadServingSurfaces(outputThread);
        m_output.reset();
    }
    // Unlike the pointers above, this one is cleared before the thread stops, so a lookup no
    // longer finds a writer that is about to be deleted.
    m_fileWriter.store(nullptr);
    m_fileWriterThread.Stop();
    // Still set if PrepareFileWriter was not called during the engine's life.
    m_fileWriterParams.reset();

    m_interruption.Reset();
    m_syncParams.reset();
    m_webReaderManager.reset();
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_sourceObjects.clear();
    }
    m_audioAllocator.Reset();
    m_captureEnumerator.reset();
    m_audioDeviceInfo.Reset();
    // The device and then the share root go last, after the threads whose contexts depend on them
    // have ended.
    m_device.Reset();
    m_shareRoot.reset();
}

// ---------------------------------------------------------------------------------------------------
// Callback, state, requests

void CNvStreamingEngine::SetCallback(INvStreamingEngineCallback* callback)
{
    // Stopping first keeps one run from being reported partly to the old callback and partly to
    // the new one. Events already queued go to whichever callback is set when they are handled,
    // because event() looks it up at that moment.
    if (RefuseOffGuiThread("SetCallback"))
        return;
    Stop(0);
    m_callback.store(callback, std::memory_order_release);
}

// Like the two requests below, this checks the thread and passes everything on; whether the
// request can run is the state manager's answer. False can therefore also mean that the call came
// from the wrong thread.
bool CNvStreamingEngine::PlaybackTimeline(int32_t timelineId, int64_t start, int64_t end,
                                          int32_t liveWindowId, const SNvVideoResolution& resolution,
                                          bool preload, CNvTimeRemapSegments* timeRemap, uint32_t flags)
{
    if (RefuseOffGuiThread("PlaybackTimeline"))
        return false;
    return m_stateManager->PlaybackTimeline(timelineId, start, end, liveWindowId, resolution, preload,
                                            timeRemap, flags);
}

bool CNvStreamingEngine::SeekTimeline(int32_t timelineId, int64_t streamTime, int32_t liveWindowId,
                                      const SNvVideoResolution& resolution, uint32_t flags)
{
    if (RefuseOffGuiThread("SeekTimeline"))
        return false;
    return m_stateManager->SeekTimeline(timelineId, streamTime, liveWindowId, resolution, flags);
}

bool CNvStreamingEngine::CompileTimeline(int32_t timelineId, int64_t start, int64_t end,
                                         const CNvString& outputPath, const SNvVideoResolution& resolution,
                                         const SNvRational& frameRate,
                                         const CNvMap<CNvString, CNvVariant>& configuration, uint32_t flags)
{
    if (RefuseOffGuiThread("CompileTimeline"))
        return false;
    return m_stateManager->CompileTimeline(timelineId, start, end, outputPath, resolution, frameRate,
                                           configuration, flags);
}

// False means just that the call came from the wrong thread. True does not tell whether anything
// was running.
bool CNvStreamingEngine::Stop(uint32_t flags)
{
    if (RefuseOffGuiThread("Stop"))
        return false;
    m_stateManager->Stop(flags);
    return true;
}

// State and substate share one atomic word, state in the low 16 bits and substate in the high 16,
// so a single load gives a matching pair. State 3 with substate 2 is stored as 0x00020003.
int32_t CNvStreamingEngine::GetState(int32_t* subState)
{
    const uint32_t word = m_state.load(std::memory_order_acquire);
    if (subState)
        *subState = int32_t(word >> 16);
    return int32_t(word & 0xFFFF);
}

// Swaps in the new word and, if asked, reports a changed state straight from the calling thread
// rather than through an event.
void CNvStreamingEngine::SetState(int32_t state, int32_t subState, bool notify)
{
    // The mask keeps a state wider than 16 bits from spilling into the substate half.
    const uint32_t word = (uint32_t(subState) << 16) | (uint32_t(state) & 0xFFFF);
    const uint32_t old = m_state.exchange(word, std::memory_order_acq_rel);
    // Only the low halves are compared, so going from 0x00020003 to 0x00050003 changes the
    // substate without a notification.
    if ((old & 0xFFFF) != (word & 0xFFFF) && notify) {
        if (INvStreamingEngineCallback* callback = GetCallback())
            callback->OnStreamingEngineStateChanged(state);
    }
}

// Capture passes timeline id 0, which cannot be a real timeline because AddEngineTimeline accepts
// only ids above 0.
void CNvStreamingEngine::SetCurrentIds(int32_t timelineId, int32_t liveWindowId)
{
    m_currentTimelineId.store(timelineId, std::memory_order_release);
    m_currentLiveWindowId.store(liveWindowId, std::memory_order_release);
}

// Does nothing for a null component. For events that carry no data beyond their type.
void CNvStreamingEngine::PostPlainEvent(CNvObject* component, uint16_t type)
{
    if (component)
        CNvObject::postEvent(component, new CNvEvent(type));
}

// Starts the receivers before the producers: first the output, then the processor's new-run event,
// then the video and audio sources, so the first frames of the run do not meet a receiver still
// set up for the previous one. The timeline must not be null. It runs on this path after a preload
// as well, from HandlePreloadCompletion.
void CNvStreamingEngine::StartPlaybackComponents(const SNvPlaybackStartInfo& info,
                                                 CNvEngineTimeline* timeline)
{
    // This flag leaves out both the output and the audio source; the video source and the
    // processor still run.
    const bool noOutput = (info.flags & NV_PLAYBACK_FLAG_NO_OUTPUT) != 0;
    if (!noOutput && m_output)
        m_output->StartOutput(timeline, info.start, info.timeRemap.Get(),
                              (info.flags & NV_PLAYBACK_FLAG_PACING_MODE) != 0);
    if (m_videoProcessor)
        PostPlainEvent(m_videoProcessor->Object(), NV_VIDEO_PROCESSOR_EVENT_NEW_RUN);
    if (m_videoSource)
        CNvObject::postEvent(m_videoSource->Object(),
                             new CNvVideoSourceStartPlaybackEvent(info.timelineId, info.start, info.end,
                                                                  info.resolution, timeline->FrameRate(),
                                                                  info.timeRemap.Get(), info.flags));
    // Samples are only worth decoding when a device can play them, so without one the audio source
    // stays idle and the video runs alone.
    if (!noOutput && HasAudioOutputDevice() && m_audioSource)
        CNvObject::postEvent(m_audioSource->Object(),
                             new CNvAudioSourceStartPlaybackEvent(info.timelineId, info.start, info.end));
}

// ---------------------------------------------------------------------------------------------------
// Capture

namespace {

// Returns true when the capture request must be refused. Once it has returned false, the caller
// may use the video source without testing it again. The thread is checked first, before the state
// manager is touched.
bool RefuseCaptureRequest(CNvStreamingEngine* engine, const char* what)
{
    if (RefuseOffGuiThread(what))
        return true;
    if (engine->StateManager()->IsStopping()) {
        NvErrorF("You can't %s while streaming engine is being stopped!", what);
        return true;
    }
    if (!engine->VideoSource()) {
        NvErrorF("You can't %s without a video source!", what);
        return true;
    }
    return false;
}

} // namespace

// True means that the request was queued. Whether the device really opened is reported later
// through the NV_CAPTURE_STATUS_ codes.
bool CNvStreamingEngine::StartCapturePreview(int32_t deviceIndex, int32_t liveWindowId, int32_t resolutionGrade,
                                             int32_t flags, CNvStreamingCaptureFxDesc* fxDesc, int32_t width,
                                             int32_t height)
{
    if (RefuseCaptureRequest(this, "start capture preview"))
        return false;
    if (deviceIndex < 0 || deviceIndex >= CaptureDeviceCount()) {
        NvError() << "Invalid capture device index=" << deviceIndex;
        return false;
    }
    // Has to come before SetupVideoPipeline, which refuses to change the credits unless the engine
    // is stopped.
    m_stateManager->Stop(0);
    // The 1280x720 fallback serves only to pick the frame budget. The event below carries width
    // and height as they were given, so the source still sees a zero.
    SetupVideoPipeline(width > 0 ? width : 1280, height > 0 ? height : 720, false, false);
    SetCurrentIds(0, liveWindowId);
    m_captureIndex.store(deviceIndex, std::memory_order_release);
    // Ids, capture index and state are set before anything is posted: the source may begin at once
    // on its own thread, and OnProcessedVideoFrame drops frames that arrive while the state is
    // still stopped.
    SetState(NV_STREAMING_STATE_CAPTURE_PREVIEW, 0, true);
    if (m_videoProcessor)
        PostPlainEvent(m_videoProcessor->Object(), NV_VIDEO_PROCESSOR_EVENT_NEW_RUN);
    CNvObject::postEvent(m_videoSource->Object(), new CNvVideoSourceStartCaptureEvent(
                                                      deviceIndex, resolutionGrade, flags, fxDesc, width, height));
    return true;
}

// The variant without a device: the caller supplies the pictures through SendBufferCaptureFrame.
// The size must therefore be known here, and there is no fallback size as in StartCapturePreview.
bool CNvStreamingEngine::StartBufferCapturePreview(int32_t liveWindowId, int32_t width, int32_t height,
                                                   const SNvRational& frameRate, int32_t rotation, bool mirror,
                                                   int32_t flags)
{
    if (RefuseCaptureRequest(this, "start buffer capture preview"))
        return false;
    // Both parts of the frame rate must be positive, as in 30000/1001, which also rules out a zero
    // divisor. Rotation is a code from 0 to 3.
    if (width <= 0 || height <= 0 || frameRate.num <= 0 || frameRate.den <= 0 || rotation < 0 || rotation > 3) {
        NvErrorF("Invalid buffer capture configuration %dx%d at %d/%d, rotation %d!", width, height, frameRate.num,
                 frameRate.den, rotation);
        return false;
    }
    m_stateManager->Stop(0);
    SetupVideoPipeline(width, height, false, false);
    SetCurrentIds(0, liveWindowId);
    const int32_t index = BufferCaptureDeviceIndex();
    m_captureIndex.store(index, std::memory_order_release);
    SetState(NV_STREAMING_STATE_CAPTURE_PREVIEW, 0, true);
    if (m_videoProcessor)
        PostPlainEvent(m_videoProcessor->Object(), NV_VIDEO_PROCESSOR_EVENT_NEW_RUN);
    CNvObject::postEvent(m_videoSource->Object(), new CNvVideoSourceStartBufferCaptureEvent(
                                                      index, width, height, frameRate, rotation, mirror, flags));
    return true;
}

// Recording runs on top of a capture preview, so one has to be started first. The state is not
// changed here, and true means only that the request was queued; success or failure arrives later
// as a status.
bool CNvStreamingEngine::StartCaptureRecording(const CNvString& path, float bitrateMultiplier,
                                               const CNvMap<CNvString, CNvVariant>& options, int32_t flags)
{
    if (RefuseCaptureRequest(this, "start capture recording"))
        return false;
    const int32_t state = GetState();
    if (state != NV_STREAMING_STATE_CAPTURE_PREVIEW && state != NV_STREAMING_STATE_CAPTURE_RECORDING) {
        NvError() << "Try to start recording while not capturing!";
        return false;
    }
    if (path.isEmpty()) {
        NvError() << "Empty AV file path!";
        return false;
    }
    // The writer has to exist before the source hears of the recording, because captured frames
    // look it up as soon as they are to be written. A second recording reuses the same writer.
    if (!PrepareFileWriter()) {
        NvError() << "PrepareFileWriter() failed!";
        return false;
    }
    CNvObject::postEvent(m_videoSource->Object(),
                         new CNvVideoSourceStartRecordingEvent(path, bitrateMultiplier, options, flags));
    return true;
}

void CNvStreamingEngine::StopCaptureRecording(bool synchronous)
{
    if (RefuseOffGuiThread("StopCaptureRecording") || !m_videoSource)
        return;
    // With a null wait object the source has nobody to signal, and this call returns while the
    // recording may still be finishing.
    if (!synchronous) {
        CNvObject::postEvent(m_videoSource->Object(), new CNvVideoSourceStopRecordingSyncEvent(nullptr));
        return;
    }
    // The event points at this object on the stack, so the method must not return before the
    // source has signalled it. That is why the wait has no limit.
    CNvWaitObject waitObject(true, false);
    CNvObject::postEvent(m_videoSource->Object(), new CNvVideoSourceStopRecordingSyncEvent(&waitObject));
    NvWaitServingSurfaces([&waitObject](uint32_t ms) { return waitObject.Wait(ms); }, NV_WAIT_INFINITE);
}

// The description takes effect when the source handles the event. True says only that it was
// queued, and the same holds for SetCaptureRotationVariants below.
bool CNvStreamingEngine::SetCaptureFxDesc(CNvStreamingCaptureFxDesc* fxDesc)
{
    if (RefuseOffGuiThread("SetCaptureFxDesc") || !m_videoSource)
        return false;
    CNvObject::postEvent(m_videoSource->Object(), new CNvVideoSourceChangeCaptureFxDescEvent(fxDesc));
    return true;
}

bool CNvStreamingEngine::SetCaptureRotationVariants(std::vector<SNvCaptureRotationVariant> variants)
{
    if (RefuseOffGuiThread("SetCaptureRotationVariants") || !m_videoSource)
        return false;
    CNvObject::postEvent(m_videoSource->Object(), new CNvVideoSourceCaptureRotationVariantsEvent(std::move(variants)));
    return true;
}

// Has no GUI thread check and posts no event: the frame goes directly to the source on the
// caller's thread, and the source's result comes straight back.
NvResult CNvStreamingEngine::SendBufferCaptureFrame(INvVideoFrame* hostFrame, int64_t timestamp)
{
    if (!m_videoSource)
        return NvResult(0x86666006);
    return m_videoSource->SendBufferCaptureFrame(hostFrame, timestamp);
}

// Returns a default resolution for an index outside the table, and also for a device whose preview
// resolution event has not been handled yet.
SNvVideoResolution CNvStreamingEngine::CapturePreviewResolution(int32_t deviceIndex) const
{
    if (deviceIndex < 0 || size_t(deviceIndex) >= m_previewResolutions.size())
        return SNvVideoResolution{};
    return m_previewResolutions[size_t(deviceIndex)];
}

// Time and frame are read under one lock, so they belong together. The returned pointer holds its
// own reference, which keeps the frame alive when a newer one replaces it. It is null when nothing
// has been captured since the last reset.
CNvComPtr<INvVideoFrame> CNvStreamingEngine::LatestCapturedFrame(int64_t* timestamp)
{
    std::shared_lock<std::shared_mutex> lock(m_capturedFrameLock);
    if (timestamp)
        *timestamp = m_capturedFrameTime;
    return m_capturedFrame;
}

// The posted flag is left alone on purpose of consistency: a delivery still queued finds no frame,
// hands nothing on and clears the flag itself.
void CNvStreamingEngine::ResetCaptureFields()
{
    m_captureIndex.store(0, std::memory_order_release);
    m_captureWriting.store(false, std::memory_order_release);
    m_captureWriteStart.store(0, std::memory_order_release);
    std::unique_lock<std::shared_mutex> lock(m_capturedFrameLock);
    m_capturedFrame.Reset();
    m_capturedFrameTime = 0;
}

// The start time is stored before the flag, so a thread that sees the flag set through an acquire
// load also sees the matching start time.
void CNvStreamingEngine::SetCaptureFileWriterRecording(bool recording, int64_t startTime)
{
    m_captureWriteStart.store(startTime, std::memory_order_release);
    m_captureWriting.store(recording, std::memory_order_release);
}

void CNvStreamingEngine::OnCaptureFrameGrabbed(INvVideoFrame* frame, int64_t timestamp)
{
    {
        std::unique_lock<std::shared_mutex> lock(m_capturedFrameLock);
        m_capturedFrame = CNvComPtr<INvVideoFrame>(frame);
        m_capturedFrameTime = timestamp;
    }
    // One delivery at a time: it hands on whichever frame is the latest when it runs.
    if (!m_capturedFramePosted.exchange(true, std::memory_order_acq_rel))
        postEvent(new CNvEvent(NV_STREAMING_EVENT_CAPTURED_FRAME));
}

// ---------------------------------------------------------------------------------------------------
// Timelines

int32_t CNvStreamingEngine::AllocateTimelineId()
{
    // Looks for a free id but does not reserve it; it counts as used once AddEngineTimeline has
    // put it in the map.
    std::shared_lock<std::shared_mutex> lock(m_timelinesLock);
    for (;;) {
        const int32_t id = m_nextTimelineId;
        // Wraps from 2147483647 to 1 rather than overflowing, so ids stay positive. After a wrap
        // the loop steps over ids that are still in the map.
        m_nextTimelineId = id == std::numeric_limits<int32_t>::max() ? 1 : id + 1;
        if (m_timelines.find(id) == m_timelines.end())
            return id;
    }
}

// Zero and negative values are ignored. An id already in use does no harm, since
// AllocateTimelineId moves past it.
void CNvStreamingEngine::SetNextTimelineId(int32_t id)
{
    if (id > 0)
        m_nextTimelineId = id;
}

bool CNvStreamingEngine::AddEngineTimeline(const CNvEngineTimelineDesc* description, int32_t id)
{
    if (RefuseOffGuiThread("AddEngineTimeline") || !description)
        return false;
    if (id <= 0) {
        NvErrorF("Invalid engine timeline id %d!", id);
        return false;
    }
    {
        // The lock is dropped again before the timeline is built, so readers are not held up by
        // that. No other call can take the id in between, because timelines are added on the GUI
        // thread only.
        std::shared_lock<std::shared_mutex> lock(m_timelinesLock);
        if (m_timelines.find(id) != m_timelines.end()) {
            NvErrorF("Engine timeline id %d is already in use!", id);
            return false;
        }
    }
    // Lives on the stack and is passed by pointer for the Create call below. Without audio device
    // information the pointer stays null.
    SNvAudioDeviceCapabilities capabilities;
    const SNvAudioDeviceCapabilities* device = nullptr;
    if (m_audioDeviceInfo) {
        const SNvAudioOutputFormat preferred = GetAudioOutputPreferredFormat(m_audioDeviceInfo.Get());
        capabilities.preferred.channelCount = preferred.channelCount;
        capabilities.preferred.sampleSize = preferred.bitsPerSample;
        capabilities.preferred.sampleRate = preferred.sampleRate;
        capabilities.preferred.sampleType = preferred.sampleType;
        GetAudioOutputSupportedSampleSizes(m_audioDeviceInfo.Get(), &capabilities.sampleSizes);
        GetAudioOutputSupportedSampleRates(m_audioDeviceInfo.Get(), &capabilities.sampleRates);
        device = &capabilities;
    }
    CNvEngineTimeline* timeline = CNvEngineTimeline::Create(description, device);
    if (!timeline)
        return false;
    // The id is set before the timeline enters the map, so a thread that finds it there also finds
    // its id.
    timeline->SetEngineTimelineId(id);
    std::unique_lock<std::shared_mutex> lock(m_timelinesLock);
    // The map now holds the creation reference, which DestroyEngineTimeline or the destructor
    // gives back.
    m_timelines[id] = timeline;
    return true;
}

// Returns a borrowed pointer without adding a reference; it is good only until the timeline is
// destroyed. Null means an unknown id.
CNvEngineTimeline* CNvStreamingEngine::GetEngineTimeline(int32_t id)
{
    std::shared_lock<std::shared_mutex> lock(m_timelinesLock);
    auto it = m_timelines.find(id);
    return it == m_timelines.end() ? nullptr : it->second;
}

void CNvStreamingEngine::DestroyEngineTimeline(int32_t id)
{
    if (RefuseOffGuiThread("DestroyEngineTimeline"))
        return;
    if (m_stateManager->IsStopping()) {
        NvError() << "You can't destroy timeline while streaming engine is being stopped!";
        return;
    }
    // The run is stopped first so that components are not left working on a timeline that is about
    // to go. This happens even if the id then turns out to be unknown.
    Stop(0);
    CNvEngineTimeline* timeline = nullptr;
    {
        // The entry is taken out under the lock but released after it, so whatever the timeline
        // does while it is destroyed runs without m_timelinesLock held.
        std::unique_lock<std::shared_mutex> lock(m_timelinesLock);
        auto it = m_timelines.find(id);
        if (it != m_timelines.end()) {
            timeline = it->second;
            m_timelines.erase(it);
        }
    }
    if (!timeline) {
        NvError() << "Try to destory invalid timeline!";
        return;
    }
    timeline->Release();
}

// Asks the video processor to clean up each effect context of the timelines when release is true,
// or just to drop their caches when it is false. The work is posted, not done on the calling
// thread.
void CNvStreamingEngine::ForEachTimelineEffectContext(bool release)
{
    std::vector<CNvEngineTimeline*> timelines;
    {
        // The pointers are copied and the lock dropped, so the visits below do not hold it. The
        // copies add no references.
        std::shared_lock<std::shared_mutex> lock(m_timelinesLock);
        for (auto& entry : m_timelines)
            timelines.push_back(entry.second);
    }
    for (CNvEngineTimeline* timeline : timelines) {
        timeline->ForEachEffectContext([this, release](INvEffectContext* context) {
            if (!context)
                return;
            if (!m_videoProcessor) {
                NvError() << (release ? "Failed to release resources from effect context object since video "
                                        "processor is not available!"
                                      : "Failed to clear cached resources from effect context object since "
                                        "video processor is not available!");
                return;
            }
            if (release)
                m_videoProcessor->PostCleanupEffectContextEvent(context);
            else
                m_videoProcessor->PostReleaseEffectContextCaches(context);
        });
    }
}

// ---------------------------------------------------------------------------------------------------
// Resources

bool CNvStreamingEngine::PrepareFileWriter()
{
    // The writer is made on first use and then kept, so later exports and recordings return here.
    if (m_fileWriter.load(std::memory_order_acquire))
        return true;
    INvStreamingFileWriterFeed* writer = m_factory->CreateFileWriterFeed(this, m_fileWriterParams.release());
    if (!writer) {
        NvError() << "Failed to create the file writer!";
        return false;
    }
    writer->Object()->setObjectName(QStringLiteral("file writer"));
    m_fileWriterThread.Start(writer->Object(), QStringLiteral("File Writer Thread"));
    PostPlainEvent(writer->Object(), NV_FILE_WRITER_EVENT_INIT);
    // Published last, after the thread has started and the init event is queued, so that whatever
    // other threads send to the writer lines up behind its initialization.
    m_fileWriter.store(writer, std::memory_order_release);
    return true;
}

// The mask picks components: 1 video source, 2 audio source, 4 video processor, 8 file writer, so
// 5 means video source and processor. With noWait the requests are only posted and a run goes on;
// otherwise the engine is stopped and each component is waited for in turn.
void CNvStreamingEngine::ReclaimResources(uint32_t componentMask, uint32_t flags, bool noWait)
{
    if (RefuseOffGuiThread("ReclaimResources"))
        return;
    if (!noWait)
        Stop(0);
    if ((componentMask & 1) && m_videoSource)
        ReclaimComponentResources(m_videoSource->Object(), flags, noWait);
    if ((componentMask & 2) && m_audioSource)
        ReclaimComponentResources(m_audioSource->Object(), flags, noWait);
    if ((componentMask & 4) && m_videoProcessor) {
        // This 4 is a bit of flags, not of componentMask. Effect caches are posted for release
        // ahead of the reclaim request.
        if (flags & 4)
            ForEachTimelineEffectContext(false);
        ReclaimComponentResources(m_videoProcessor->Object(), flags, noWait);
    }
    if (componentMask & 8) {
        // A writer that has not been needed yet is not created just to be reclaimed.
        if (INvStreamingFileWriterFeed* writer = FileWriter())
            ReclaimComponentResources(writer->Object(), flags, noWait);
    }
}

// Gives one context the cleanup that ForEachTimelineEffectContext(true) gives to those of the
// timelines. It is posted, so the resources may still exist when this returns.
void CNvStreamingEngine::ReleaseEffectContextResources(INvEffectContext* context)
{
    if (!context)
        return;
    if (m_videoProcessor)
        m_videoProcessor->PostCleanupEffectContextEvent(context);
    else
        NvError() << "Failed to release resources from effect context object since video processor is not "
                     "available!";
}

void CNvStreamingEngine::SetImageGrabber(INvStreamingVideoFrameGrabberCallback* grabber)
{
    // The exclusive lock waits for a delivery in progress, so once this returns the previous
    // grabber is no longer being called.
    std::unique_lock<std::shared_mutex> lock(m_grabberLock);
    m_grabber = grabber;
}

int32_t CNvStreamingEngine::GetGrabberPixelFormat()
{
    // The value -1 tells the caller that no grabber is set.
    std::shared_lock<std::shared_mutex> lock(m_grabberLock);
    return m_grabber ? m_grabber->GetPixelFormat() : -1;
}

// False means that no grabber took the frame. The grabber is called with the lock held, so it must
// not call SetImageGrabber from there: that would wait for the lock its own thread holds.
bool CNvStreamingEngine::HandSeekResultToGrabber(INvVideoFrame* frame, int64_t streamTime)
{
    std::shared_lock<std::shared_mutex> lock(m_grabberLock);
    if (!m_grabber)
        return false;
    m_grabber->OnVideoFrameGrabbed(frame, streamTime);
    return true;
}

void CNvStreamingEngine::SetInterruption(bool interrupted)
{
    m_interruption->SetInterrupted(interrupted);
}

// Hands out an added reference, which the caller has to release.
void CNvStreamingEngine::GetInterruptionObject(CNvInterruptionRefObject** object)
{
    if (!object)
        return;
    *object = m_interruption.Get();
    if (*object)
        (*object)->AddRef();
}

// Moves the record out, so only the first call gets it and later ones get null.
std::unique_ptr<SZebOglContextInitParams> CNvStreamingEngine::TakeFrameSynchronizerParams()
{
    return std::move(m_syncParams);
}

// Keeps one reference for each object until ResetSourceObjects. Registering the same pointer again
// has no effect.
void CNvStreamingEngine::RegisterSourceObject(INvUnknown* object)
{
    if (!object)
        return;
    std::lock_guard<std::mutex> lock(m_mutex);
    for (const auto& held : m_sourceObjects)
        if (held.Get() == object)
            return;
    m_sourceObjects.emplace_back(object);
}

void CNvStreamingEngine::ResetSourceObjects()
{
    // Swapping the list out under the lock leaves it empty for new registrations while the old
    // objects are dealt with.
    std::vector<CNvComPtr<INvUnknown>> objects;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        objects.swap(m_sourceObjects);
    }
    // Reset and released outside the lock: a context released last here may reach the engine.
    for (const auto& object : objects) {
        CNvComPtr<INvEffectContext> context;
        // Objects that are not effect contexts fail this query and are simply released with the
        // list. For a context, the query's extra reference ends with each pass of the loop.
        if (NV_SUCCEEDED(object->QueryInterface(
                IID_INvEffectContext, reinterpret_cast<void**>(context.ReleaseAndGetAddressOf()))) &&
            context)
            context->Reset();
    }
}

int32_t CNvStreamingEngine::SourceObjectCount()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return int32_t(m_sourceObjects.size());
}

// Splits the configured total into whole frames: a third for the source, half for the processor
// and a sixth for the writer. With 1920x1080 frames of 8294400 bytes, a total of 199065600 is 24
// frames, which gives 8, 12 and 4.
uint64_t NvEnginePoolSize(uint64_t poolSize, uint32_t engineFlags, int32_t kind)
{
    // Engines with either large-frame flag use the default sizes even when a total is configured.
    if ((engineFlags & (NV_ENGINE_FLAG_LARGE_FRAMES | NV_ENGINE_FLAG_LARGER_FRAMES)) || poolSize == 0)
        return NvDefaultPoolSize(kind, engineFlags);
    const uint64_t frameBytes =
        (engineFlags & NV_ENGINE_FLAG_UHD_POOL_FRAMES) ? 3840ull * 2160 * 4 : 1920ull * 1080 * 4;
    // Ten frames or fewer are too little to share out: up to 82944000 bytes for the smaller frame
    // and 331776000 for the larger one fall back to the defaults. Just above ten frames the three
    // kinds get 3, 5 and 2.
    if (poolSize <= 10 * frameBytes)
        return NvDefaultPoolSize(kind, engineFlags);
    const double frames = double(poolSize) / double(frameBytes);
    double count = 0;
    switch (kind) {
    case NV_POOL_KIND_VIDEO_SOURCE:
        // Adding 0.5 before floor rounds to the nearest whole frame, so a share of 43.15 becomes
        // 43 and one of 21.58 becomes 22.
        count = std::max(2.0, std::floor(frames / 3 + 0.5));
        break;
    case NV_POOL_KIND_VIDEO_PROCESSOR:
        count = std::max(3.0, std::floor(frames * 0.5 + 0.5));
        break;
    case NV_POOL_KIND_FILE_WRITER:
        count = std::max(1.0, std::floor(frames / 6 + 0.5));
        break;
    default:
        return 0;
    }
    return uint64_t(count) * frameBytes;
}

uint64_t CNvStreamingEngine::GetPoolSize(int32_t kind)
{
    return NvEnginePoolSize(m_poolSize, m_flags, kind);
}

bool CNvStreamingEngine::SetupVideoPipeline(int32_t width, int32_t height, bool forCompile, bool reduced)
{
    // Credits are overwritten below. If frames of a run were still out, their credits would come
    // back on top of the new count and exceed the budget.
    if (GetState() != NV_STREAMING_STATE_STOPPED) {
        NvError() << "Setup video pipeline while not in stopped state!";
        return false;
    }
    // The limit is 1920x1080, which itself still gets 6; 3840x2160 has 8294400 pixels and gets 4.
    // The product is formed in 64 bits so that large sizes do not overflow.
    const int32_t n = int64_t(width) * int64_t(height) > 2073600 ? 4 : 6;
    int32_t budget;
    // An export gets half of n, so 3 frames up to 1920x1080 and 2 above, or 1 when reduced. The
    // reduced case is tested before the low-budget flag, so a reduced preview gets 2 with or
    // without that flag.
    if (forCompile)
        budget = reduced ? 1 : n / 2;
    else if (reduced)
        budget = 2;
    else if (m_flags & NV_ENGINE_FLAG_LOW_PREVIEW_BUDGET)
        budget = 3;
    else
        budget = n;
    m_videoBudget.store(budget, std::memory_order_release);
    m_videoCredits.store(budget, std::memory_order_release);
    return true;
}

// Goes back to 6, the full preview budget for sizes up to 1920x1080, without checking the state.
void CNvStreamingEngine::ResetVideoBudget()
{
    m_videoBudget.store(6, std::memory_order_release);
    m_videoCredits.store(6, std::memory_order_release);
}

void CNvStreamingEngine::SyncRequest(CNvObject* component, int32_t kind, uint32_t flags, bool noWait)
{
    if (!component)
        return;
    // The event carries the address of this stack object, so a waiting call may not return until
    // the component has signalled it.
    CNvWaitObject waitObject(true, false);
    CNvObject::postEvent(component,
                         new CNvStreamingSyncRequestEvent(noWait ? nullptr : &waitObject, kind, flags));
    if (noWait)
        return;
    // A component may be making its GL context when the request comes, which needs an offscreen
    // surface from the GUI thread: a GUI thread waiting here serves such requests.
    auto wait = [&](uint32_t milliseconds) {
        return NvWaitServingSurfaces([&](uint32_t ms) { return waitObject.Wait(ms); }, milliseconds);
    };
    // A component busy with a picture (a long effect drawn in software on a busy machine) answers
    // once that picture is done: it is reported only when decoding and drawing stand still for the
    // answer wait.
    const uint32_t answerWaitMs = m_componentAnswerWaitMs.load();
    if (NvWaitWhileProgressing(wait, NvPictureWorkProgress, answerWaitMs, 0, 50) != ENvProgressWait::Done) {
        // The name is the one given when the component was started. With a limit of 5000 ms the
        // text reads "Unable to stop streaming component video source within 5 seconds."
        const QByteArray name = component->objectName().toUtf8();
        NvErrorF("%s%s within %g seconds. System may freeze!",
                 kind == NV_SYNC_REQUEST_STOP ? "Unable to stop streaming component "
                                              : "Unable to reclaim resources for streaming component ",
                 name.constData(), answerWaitMs / 1000.0);
        // Giving up is not possible here, as the component may still signal the object on this
        // stack. The message is logged once and the wait then goes on without a limit.
        wait(NV_WAIT_INFINITE);
    }
}

// Stopping is a waiting call, so the component has answered by the time this returns.
void CNvStreamingEngine::StopComponent(CNvObject* component, uint32_t flags)
{
    SyncRequest(component, NV_SYNC_REQUEST_STOP, flags, false);
}

void CNvStreamingEngine::ReclaimComponentResources(CNvObject* component, uint32_t flags, bool noWait)
{
    SyncRequest(component, NV_SYNC_REQUEST_RECLAIM, flags, noWait);
}

// ---------------------------------------------------------------------------------------------------
// Credits and component traffic

bool CNvStreamingEngine::TryTakeVideoCredit()
{
    // fetch_sub returns the count from before: with one credit left it returns 1 and the credit is
    // taken, with none left it returns 0 and the subtraction is undone. In between the count can
    // be below zero, which other threads read as no credit.
    if (m_videoCredits.fetch_sub(1, std::memory_order_acq_rel) <= 0) {
        m_videoCredits.fetch_add(1, std::memory_order_acq_rel);
        return false;
    }
    return true;
}

void CNvStreamingEngine::ReturnVideoCredit()
{
    // The count goes up before the event is posted, so the source finds the credit there when the
    // event wakes it.
    m_videoCredits.fetch_add(1, std::memory_order_acq_rel);
    if (m_videoSource)
        PostPlainEvent(m_videoSource->Object(), NV_VIDEO_SOURCE_EVENT_VIDEO_CREDIT);
}

bool CNvStreamingEngine::TryTakeAudioCredit()
{
    // Works like TryTakeVideoCredit, on a separate count, so audio and video do not hold each
    // other back.
    if (m_audioCredits.fetch_sub(1, std::memory_order_acq_rel) <= 0) {
        m_audioCredits.fetch_add(1, std::memory_order_acq_rel);
        return false;
    }
    return true;
}

void CNvStreamingEngine::ReturnAudioCredit()
{
    m_audioCredits.fetch_add(1, std::memory_order_acq_rel);
    if (m_audioSource)
        PostPlainEvent(m_audioSource->Object(), NV_AUDIO_SOURCE_EVENT_AUDIO_CREDIT);
}

// Routes samples by state: to the output while playing, to the writer while compiling. Samples
// handed on take their credit with them; in other cases the credit goes back here and the samples
// are dropped.
void CNvStreamingEngine::DeliverAudioSamples(INvAudioSamples* samples, int64_t streamTime)
{
    if (!samples)
        return;
    const int32_t state = GetState();
    if (state == NV_STREAMING_STATE_PLAYING && m_output) {
        m_output->PushAudioSamples(samples, streamTime);
        return;
    }
    if (state == NV_STREAMING_STATE_COMPILING) {
        if (INvStreamingFileWriterFeed* writer = FileWriter()) {
            writer->PostAudioSamples(samples, streamTime);
            return;
        }
    }
    // Also reached when the state calls for an output or a writer that does not exist. Without
    // this return the audio source would in time run out of credits.
    ReturnAudioCredit();
}

void CNvStreamingEngine::NotifyAudioSourceEnd()
{
    // Only an export needs the end of the audio passed on; in other states the notice is dropped.
    if (GetState() == NV_STREAMING_STATE_COMPILING) {
        if (INvStreamingFileWriterFeed* writer = FileWriter())
            writer->PostSourceEndEvent();
    }
}

void CNvStreamingEngine::NotifyVideoSourceEnd()
{
    // The end goes to the processor and not directly to the output or writer, since frames sent
    // earlier may still be in work there. NotifyVideoStreamEnd is the step that reaches the output
    // or writer.
    const int32_t state = GetState();
    if ((state == NV_STREAMING_STATE_PLAYING || state == NV_STREAMING_STATE_COMPILING) && m_videoProcessor)
        m_videoProcessor->PostSourceEndEvent();
}

void CNvStreamingEngine::PostSourceFrame(INvVideoFrame* frame, int32_t operation, int64_t streamTime,
                                         int64_t sourceTime, CNvSourceVideoFrameDesc* description)
{
    if (m_videoProcessor)
        m_videoProcessor->PostNotifyFrame(frame, operation, streamTime, sourceTime, description);
}

void CNvStreamingEngine::PostTrackSettled(int32_t operation, int32_t parentSubOperation, int32_t subOperation,
                                          void* parentLink)
{
    if (m_videoProcessor)
        m_videoProcessor->PostNotifyTimeline(operation, parentSubOperation, subOperation, parentLink);
}

// Takes over the operation: it goes to the processor, or is deleted here when the engine is
// stopped or has no processor. An operation stands for one video credit, so dropping it gives that
// credit back.
void CNvStreamingEngine::PostStreamingOperation(SNvStreamingOperation* operation)
{
    if (!operation)
        return;
    if (GetState() != NV_STREAMING_STATE_STOPPED && m_videoProcessor) {
        m_videoProcessor->PostStreamingOperation(operation);
        return;
    }
    ReturnVideoCredit();
    if (!NvDeleteStreamingOperation(operation))
        NvError() << "Failed to drop a streaming operation: no deleter is registered!";
}

// Decides by state where a finished picture goes. Each frame brings one video credit: either the
// output or writer takes it over along with the frame, or it is returned here. A new branch must
// do exactly one of the two, or the source stalls or exceeds its budget.
void CNvStreamingEngine::OnProcessedVideoFrame(INvVideoFrame* frame, int64_t streamTime,
                                               CNvEngineTimeline* timeline, int32_t liveWindowId,
                                               const CNvStreamingVideoFrameInfo* frameInfo,
                                               uint32_t frameFlags)
{
    if (!frame)
        return;
    // A result that arrives while the components are being stopped belongs to work being dropped.
    if (m_componentsStopping.load(std::memory_order_acquire)) {
        ReturnVideoCredit();
        return;
    }
    INvStreamingEngineCallback* callback = GetCallback();
    switch (GetState()) {
    case NV_STREAMING_STATE_PLAYING:
        // Normal playback is paced: the frame waits in the output, and PresentVideoFrame shows it
        // later. With the flag set it is shown at once from this call, and the position is updated
        // here.
        if (!(frameFlags & NV_PROCESSED_FRAME_SHOW_NOW)) {
            if (m_output)
                m_output->QueueFrame(frame, streamTime, frameInfo);
            else
                ReturnVideoCredit();
            return;
        }
        if (timeline)
            timeline->SetCurrentPosition(streamTime);
        // Live window 0 means that there is nowhere to show the picture.
        if (liveWindowId != 0 && callback)
            callback->OnVideoFrameReady(frame, streamTime, liveWindowId, frameInfo);
        ReturnVideoCredit();
        return;
    // Completion is reported even when there is no window or callback to show the picture, so
    // whoever waits for the seek still hears of it. Timeline id 0 is sent when there is no
    // timeline.
    case NV_STREAMING_STATE_SEEKING:
        if (liveWindowId != 0 && callback)
            callback->OnVideoFrameReady(frame, streamTime, liveWindowId, frameInfo);
        PostStatus(NV_STREAMING_STATUS_SEEK_COMPLETED, timeline ? timeline->EngineTimelineId() : 0,
                   streamTime);
        ReturnVideoCredit();
        return;
    case NV_STREAMING_STATE_COMPILING:
        if (INvStreamingFileWriterFeed* writer = FileWriter()) {
            writer->PostVideoFrame(frame, streamTime);
            return;
        }
        ReturnVideoCredit();
        return;
    case NV_STREAMING_STATE_CAPTURE_PREVIEW:
    case NV_STREAMING_STATE_CAPTURE_RECORDING:
        if (liveWindowId != 0 && callback)
            callback->OnVideoFrameReady(frame, streamTime, liveWindowId, frameInfo);
        // Frames made before the recording started are not part of it.
        if (IsWritingCapture(streamTime)) {
            // The writer takes the credit together with the frame. Without a writer the frame has
            // been shown at most, and its credit goes back below.
            if (INvStreamingFileWriterFeed* writer = FileWriter()) {
                writer->PostVideoFrame(frame, streamTime);
                return;
            }
        }
        ReturnVideoCredit();
        return;
    default:
        ReturnVideoCredit();
        return;
    }
}

void CNvStreamingEngine::NotifyVideoStreamEnd()
{
    // Only playback and export have an end to mark; a seek or a capture ignores it.
    const int32_t state = GetState();
    if (state == NV_STREAMING_STATE_PLAYING && m_output)
        m_output->MarkEndOfStream();
    else if (state == NV_STREAMING_STATE_COMPILING)
        if (INvStreamingFileWriterFeed* writer = FileWriter())
            writer->PostVideoStreamEnd();
}

// Shows a paced frame when its time has come. A frame that arrives after playback has ended is
// dropped. The picture goes to the callback on the calling thread, while the position travels as
// an event to the GUI thread.
void CNvStreamingEngine::PresentVideoFrame(INvVideoFrame* frame, int64_t streamTime,
                                           const CNvStreamingVideoFrameInfo* frameInfo)
{
    if (!frame || GetState() != NV_STREAMING_STATE_PLAYING)
        return;
    // exchange lets one caller through, so the first-frame status is posted once until the flag is
    // reset.
    if (!m_firstFrame.exchange(true, std::memory_order_acq_rel))
        PostStatus(NV_STREAMING_STATUS_FIRST_FRAME, 0, 0);
    if (INvStreamingEngineCallback* callback = GetCallback())
        callback->OnVideoFrameReady(frame, streamTime, GetCurrentLiveWindowId(), frameInfo);
    PostStatus(NV_STREAMING_STATUS_POSITION, 0, streamTime);
}

void CNvStreamingEngine::NotifyPlaybackEnd()
{
    if (GetState() == NV_STREAMING_STATE_PLAYING)
        PostStatus(NV_STREAMING_STATUS_PLAYBACK_END, 0, 0);
}

// The source's event takes the delay times 1000, so 40 ms is sent as 40000, while the status keeps
// milliseconds. The status is posted in other states too.
void CNvStreamingEngine::NotifyVideoOutputDelay(int64_t delayMs, int64_t streamTime)
{
    // The source jumps ahead to the clock's time rather than make pictures that would come late.
    if (GetState() == NV_STREAMING_STATE_PLAYING && m_videoSource)
        CNvObject::postEvent(m_videoSource->Object(),
                             new CNvVideoSourceVideoOutputDelayEvent(delayMs * 1000, streamTime));
    PostStatus(NV_STREAMING_STATUS_VIDEO_DELAY, 0, delayMs);
}

void CNvStreamingEngine::NotifyAudioOutputDelay(int64_t delayMs)
{
    PostStatus(NV_STREAMING_STATUS_AUDIO_DELAY, 0, delayMs);
}

void CNvStreamingEngine::NotifyAudioPeakLevels(const void* levels16Bytes, int64_t time)
{
    postEvent(new CNvStreamingAudioOutputEvent(levels16Bytes, time));
}

void CNvStreamingEngine::NotifyFileError(int32_t kind, const CNvString& path)
{
    PostStatus(NV_STREAMING_STATUS_FILE_ERROR, kind, 0, path);
}

// The meaning of the two values depends on the code, and the sender and HandleStatus must agree on
// it: a seek puts the timeline id in the first and the time in the second, a delay puts its
// milliseconds in the second.
void CNvStreamingEngine::PostStatus(int32_t code, int64_t value, int64_t value2, const CNvString& text)
{
    postEvent(new CNvStreamingStatusEvent(code, value, value2, text));
}

void CNvStreamingEngine::PostEngineEvent(CNvEvent* event)
{
    postEvent(event);
}

// ---------------------------------------------------------------------------------------------------
// Events on the GUI thread

bool CNvStreamingEngine::IsQuiet() const
{
    // Quiet means that neither a plain nor an asynchronous stop is in progress, not that nothing
    // is playing.
    return !m_stateManager->IsStopping() && !m_stateManager->IsAsyncStopping();
}

// For events that end a run. If a stop is already under way, starting another from inside it is
// avoided.
void CNvStreamingEngine::StopIfQuiet()
{
    if (IsQuiet())
        m_stateManager->Stop(0);
}

// Handles what other threads have posted. The type number alone decides the cast, so an event must
// be created with the type that belongs to its class. The callback may be null, in which case the
// engine's own steps still happen.
void CNvStreamingEngine::event(CNvEvent* event)
{
    INvStreamingEngineCallback* callback = GetCallback();
    switch (event->type()) {
    case NV_STREAMING_EVENT_STATUS:
        HandleStatus(static_cast<CNvStreamingStatusEvent*>(event));
        return;
    case NV_STREAMING_EVENT_CAPTURE_CAPS:
        if (callback)
            callback->OnCaptureDeviceCapability(
                static_cast<CNvStreamingCaptureDeviceCapsEvent*>(event)->capabilities.deviceIndex);
        return;
    case NV_STREAMING_EVENT_CAPTURE_PREVIEW_RES: {
        auto* preview = static_cast<CNvStreamingCapturePreviewResEvent*>(event);
        // The table is updated before the callback, so a callback that asks
        // CapturePreviewResolution gets the new value. An index outside the table is not stored.
        if (preview->deviceIndex >= 0 && size_t(preview->deviceIndex) < m_previewResolutions.size())
            m_previewResolutions[size_t(preview->deviceIndex)] = preview->resolution;
        if (callback)
            callback->OnCapturePreviewResolution(preview->deviceIndex);
        return;
    }
    case NV_STREAMING_EVENT_CAPTURE_DURATION: {
        auto* duration = static_cast<CNvStreamingCaptureRecordingDurationEvent*>(event);
        // A duration still queued when the recording has ended is dropped.
        if (GetState() == NV_STREAMING_STATE_CAPTURE_RECORDING && callback)
            callback->OnCaptureRecordingDuration(duration->deviceIndex, duration->duration, duration->start);
        return;
    }
    case NV_STREAMING_EVENT_CAPTURED_FRAME: {
        // The flag is cleared before the frame is read. A frame grabbed after this point posts a
        // new event; clearing it after the read could leave a frame stored in between without a
        // delivery.
        m_capturedFramePosted.store(false, std::memory_order_release);
        int64_t time = 0;
        CNvComPtr<INvVideoFrame> frame = LatestCapturedFrame(&time);
        INvStreamingCapturedVideoFrameGrabberCallback* receiver =
            m_capturedFrameReceiver.load(std::memory_order_acquire);
        if (frame && receiver)
            receiver->OnCapturedVideoFrameGrabbed(frame.Get(), time, CurrentCaptureDeviceIndex());
        return;
    }
    case NV_STREAMING_EVENT_PRELOAD_COMPLETED:
        HandlePreloadCompletion(static_cast<CNvPlaybackPreloadingCompletionEvent*>(event));
        return;
    case NV_STREAMING_EVENT_ASYNC_STOP_FINISHED:
        m_stateManager->OnAsyncStopFinished();
        return;
    case NV_STREAMING_EVENT_AUDIO_OUTPUT: {
        auto* levels = static_cast<CNvStreamingAudioOutputEvent*>(event);
        if (callback)
            callback->OnAudioPeakLevels(GetCurrentTimelineId(), levels->level1(), levels->level2(),
                                        levels->time());
        return;
    }
    case NV_STREAMING_EVENT_COMPILE_FINISHED: {
        auto* finished = static_cast<CNvStreamingCompileFinishedEvent*>(event);
        // Reported before the stop, while the current timeline id is still that of the export.
        if (callback)
            callback->OnCompileFinished(GetCurrentTimelineId(), finished->customWriter(), finished->result(),
                                        finished->text(), 0);
        StopIfQuiet();
        return;
    }
    default:
        NvError() << "Invalid engine event type!";
        return;
    }
}

// Turns status codes into callback calls. Statuses were queued earlier, so the state read here may
// have moved on since they were posted; several cases check it again for that reason.
void CNvStreamingEngine::HandleStatus(const CNvStreamingStatusEvent* status)
{
    INvStreamingEngineCallback* callback = GetCallback();
    const int32_t state = GetState();
    // Read before any case below stops the engine, so the end of playback is reported for the
    // timeline that was playing, whatever the stop does to the current id.
    const int32_t current = GetCurrentTimelineId();
    switch (status->code()) {
    case NV_STREAMING_STATUS_START_FAILED:
    case NV_STREAMING_STATUS_SOURCE_FAILED:
        // An export whose source cannot go on must end, whoever listens.
        if (state == NV_STREAMING_STATE_COMPILING)
            if (INvStreamingFileWriterFeed* writer = FileWriter())
                writer->AbortWithSourceError();
        return;
    // Accepted and dropped on purpose, so that it does not reach the invalid-code error at the
    // end.
    case NV_STREAMING_STATUS_SOURCE_NOTICE:
        return;
    case NV_STREAMING_STATUS_PLAYBACK_END:
        // The stop comes before the callback, the other way round from a finished export, so a
        // listener that starts something new from the callback is not cut off by this stop.
        StopIfQuiet();
        if (callback)
            callback->OnPlaybackReachedEnd(current);
        return;
    case NV_STREAMING_STATUS_POSITION:
        // Positions queued before a stop are not reported while that stop runs.
        if (!m_stateManager->IsStopping() && callback)
            callback->OnPlaybackPosition(current, status->value2());
        return;
    case NV_STREAMING_STATUS_COMPILE_PROGRESS:
        if (!m_stateManager->IsStopping() && callback) {
            // A second value of 1 marks the fine form, which is sent in hundredths: 4250 is
            // reported as 42.5. Otherwise the value is passed on as a whole number.
            if (status->value2() == 1)
                callback->OnCompileProgressFine(current, float(status->value()) / 100.0f);
            else
                callback->OnCompileProgress(current, int32_t(status->value()));
        }
        return;
    case NV_STREAMING_STATUS_WRITER_FAILED:
        // A capture recording that cannot be written fails alone; the preview goes on.
        if (state == NV_STREAMING_STATE_CAPTURE_PREVIEW || state == NV_STREAMING_STATE_CAPTURE_RECORDING) {
            if (callback)
                callback->OnCaptureRecordingFailed(CurrentCaptureDeviceIndex());
            return;
        }
        // Outside capture the run cannot go on without its writer, so it is stopped.
        StopIfQuiet();
        return;
    case NV_STREAMING_STATUS_FIRST_FRAME:
        if (state == NV_STREAMING_STATE_PLAYING && callback)
            callback->OnFirstVideoFramePresented(current);
        return;
    case NV_STREAMING_STATUS_TIMELINE_FILE_ERROR:
        if (callback)
            callback->OnTimelineFileError(current, int32_t(status->value()), status->text());
        return;
    case NV_STREAMING_STATUS_FILE_ERROR:
        if (callback)
            callback->OnFileError(int32_t(status->value()), status->text());
        return;
    case NV_STREAMING_STATUS_VIDEO_DELAY:
    case NV_STREAMING_STATUS_AUDIO_DELAY:
        // Both delay codes share one callback, and the last argument is true for video and false
        // for audio.
        if (callback)
            callback->OnOutputDelay(current, status->value2(),
                                    status->code() == NV_STREAMING_STATUS_VIDEO_DELAY);
        return;
    case NV_STREAMING_STATUS_SEEK_COMPLETED:
        if (callback)
            callback->OnSeekCompleted(int32_t(status->value()), status->value2());
        return;
    case NV_CAPTURE_STATUS_PREVIEW_STARTED:
        if (callback)
            callback->OnCaptureDeviceStarted(int32_t(status->value()));
        return;
    case NV_CAPTURE_STATUS_DEVICE_CLOSED:
        if (callback)
            callback->OnCaptureDeviceStopped(int32_t(status->value()));
        return;
    case NV_CAPTURE_STATUS_DEVICE_FAILED:
        if (callback)
            callback->OnCaptureDeviceError(int32_t(status->value()), int32_t(status->value2()));
        return;
    case NV_CAPTURE_STATUS_NOTIFICATION:
        if (callback)
            callback->OnCaptureDeviceNotice(status->value() != 0, int32_t(status->value2()));
        return;
    case NV_CAPTURE_STATUS_RECORDING_STARTED:
        if (callback)
            callback->OnCaptureDeviceReserved(int32_t(status->value()));
        return;
    case NV_CAPTURE_STATUS_RECORDING_FINISHED:
        if (callback)
            callback->OnCaptureRecordingFinished(int32_t(status->value()));
        return;
    case NV_CAPTURE_STATUS_RECORDING_FAILED:
        if (callback)
            callback->OnCaptureRecordingFailed(int32_t(status->value()));
        return;
    default:
        NvErrorF("Invalid streaming status code %d!", status->code());
        return;
    }
}

// Second half of a playback that began with preloading: starts the components with the start
// information the event carries, after checking that it still describes the current run.
void CNvStreamingEngine::HandlePreloadCompletion(const CNvPlaybackPreloadingCompletionEvent* completion)
{
    const SNvPlaybackStartInfo& info = completion->info();
    if (GetState() != NV_STREAMING_STATE_PLAYING) {
        NvError() << "Invalid streaming engine state for preload completion notification!";
        return;
    }
    // While a stop is in progress the components are not started, but the callback below is still
    // told that the preload finished.
    if (IsQuiet()) {
        // Other ids mean that a different playback has taken over since this preload was
        // requested; starting from the old information would disturb it.
        if (info.timelineId != GetCurrentTimelineId() || info.liveWindowId != GetCurrentLiveWindowId()) {
            NvError() << "Playback information mismatch for preload completion notification!";
            return;
        }
        // Looked up again by id, because the event carries no timeline pointer and the timeline
        // may have been destroyed in the meantime.
        CNvEngineTimeline* timeline = GetEngineTimeline(info.timelineId);
        if (!timeline) {
            NvErrorF("Invalid timeline id(%d) for preload completion notification!", info.timelineId);
            return;
        }
        StartPlaybackComponents(info, timeline);
    }
    if (INvStreamingEngineCallback* callback = GetCallback())
        callback->OnPlaybackPreloadCompleted(info.timelineId);
}
