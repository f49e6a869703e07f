// The video processor's thread side: its events, the graphs in flight keyed by operation number,
// and the delivery of one finished frame per root output time.

#include "engine/components/nv_streaming_components.h"
#include "engine/components/nv_streaming_engine_host.h"
#include "engine/components/nv_streaming_video_frame_info.h"
#include "engine/effects/nv_deferred_upload_frame.h"
#include "engine/effects/nv_effect_context.h"
#include "engine/effects/nv_render_video_effect.h"
#include "engine/effects/nv_video_effect.h"
#include "engine/effects/nv_video_effect_resource_manager.h"
#include "engine/foundation/nv_log.h"
#include "engine/foundation/nv_stage_clock.h"
#include "engine/media/frames/nv_frame_conform_helpers.h"
#include "engine/media/frames/nv_video_frame.h"
#include "engine/pipeline/nv_streaming_operation.h"
#include "engine/pipeline/nv_streaming_video_graph.h"
#include "engine/pipeline/nv_streaming_video_processor.h"
#include "engine/project/descriptions/nv_engine_timeline.h"
#include "engine/render/abstraction/zeb_context.h"
#include "engine/render/abstraction/zeb_sync_object.h"
#include "engine/render/opengl/nv_opengl_context.h"

#include <QCoreApplication>

#include <atomic>

namespace {

// Frame pools sized for three 1080p frames when the engine names no pool size.
constexpr uint64_t kFallbackPoolBytes = 3ull * 1920 * 1080 * 4;
constexpr int kServiceTimerMs = 10000;
// Engine creation flag bit 10: caption effects keep cached resources only in a bounded list.
constexpr uint32_t kCaptionListFlag = 0x400;
constexpr uint32_t kReduceMemoryFlag = 0x8;

// Interfaces a frame may carry for external GPU effects.
// {BB15F3D2-3E2A-4F65-8029-E62033E789BA}: where the source puts an external effect's object.
constexpr SNvGuid kExternalObjectSlot = {
    0xBB15F3D2, 0x3E2A, 0x4F65, {0x80, 0x29, 0xE6, 0x20, 0x33, 0xE7, 0x89, 0xBA}};
// {32345316-C49F-47AA-BFE9-6F876800432E}: the prepared source frame attached to a finished frame.
constexpr SNvGuid kPreparedSourceSlot = {
    0x32345316, 0xC49F, 0x47AA, {0xBF, 0xE9, 0x6F, 0x87, 0x68, 0x00, 0x43, 0x2E}};

// Operation numbers cross the engine as 32-bit values; the graphs are keyed the same way.
uint64_t OperationKey(uint64_t number) { return uint64_t(uint32_t(number)); }

void AddOnce(std::vector<CNvComPtr<INvVideoFrame>>* list, INvVideoFrame* frame)
{
    if (!frame)
        return;
    for (const auto& held : *list)
        if (held.Get() == frame)
            return;
    list->emplace_back(frame);
}

void AttachSync(std::vector<CNvComPtr<INvVideoFrame>>* list)
{
    if (list->empty())
        return;
    // A deferred picture is drawn when its texture is first asked for: every such draw must come
    // before the fence, or the fence would not cover it.
    for (const auto& frame : *list)
        if (NvIsDrawnOnFirstUse(frame.Get()))
            frame->GetTexture();
    std::vector<INvVideoFrame*> frames;
    frames.reserve(list->size());
    for (const auto& frame : *list)
        frames.push_back(frame.Get());
    NvAttachSyncObjectToFrameList(frames);
}

} // namespace

// ---------------------------------------------------------------------------------------------------
// Events

CNvVideoProcessorNotifyFrameEvent::CNvVideoProcessorNotifyFrameEvent(INvVideoFrame* frame, uint64_t operationNumber,
                                                                     int64_t time, int64_t outputTime,
                                                                     CNvSourceVideoFrameDesc* descriptor)
    : CNvEvent(NV_VIDEO_PROCESSOR_EVENT_NOTIFY_FRAME), frame(frame), operationNumber(operationNumber), time(time),
      outputTime(outputTime), descriptor(descriptor)
{
}

CNvVideoProcessorNotifyFrameEvent::~CNvVideoProcessorNotifyFrameEvent() = default;

CNvVideoProcessorStreamingOperationEvent::CNvVideoProcessorStreamingOperationEvent(SNvStreamingOperation* operation)
    : CNvEvent(NV_VIDEO_PROCESSOR_EVENT_OPERATION), m_operation(operation)
{
}

CNvVideoProcessorStreamingOperationEvent::~CNvVideoProcessorStreamingOperationEvent()
{
    delete m_operation;
}

SNvStreamingOperation* CNvVideoProcessorStreamingOperationEvent::Take()
{
    SNvStreamingOperation* operation = m_operation;
    m_operation = nullptr;
    return operation;
}

CNvVideoProcessorCleanupEffectContextEvent::CNvVideoProcessorCleanupEffectContextEvent(bool clearCaches,
                                                                                       INvEffectContext* context)
    : CNvEvent(NV_VIDEO_PROCESSOR_EVENT_CLEANUP_CONTEXT), clearCaches(clearCaches), context(context)
{
}

CNvVideoProcessorCleanupEffectContextEvent::~CNvVideoProcessorCleanupEffectContextEvent() = default;

// ---------------------------------------------------------------------------------------------------
// Posting (any thread)

void CNvStreamingVideoProcessor::PostNotifyFrame(INvVideoFrame* frame, int32_t operation, int64_t streamTime,
                                                 int64_t sourceTime, CNvSourceVideoFrameDesc* description)
{
    CNvObject::postEvent(this, new CNvVideoProcessorNotifyFrameEvent(frame, uint64_t(uint32_t(operation)),
                                                                     streamTime, sourceTime, description));
}

void CNvStreamingVideoProcessor::PostNotifyTimeline(int32_t operation, int32_t parentSubOperation,
                                                    int32_t subOperation, void* parentLink)
{
    CNvObject::postEvent(this, new CNvVideoProcessorNotifyTimelineEvent(
                                   uint64_t(uint32_t(operation)), uint64_t(uint32_t(parentSubOperation)),
                                   uint64_t(uint32_t(subOperation)), NvNestedTrackOfLink(parentLink)));
}

void CNvStreamingVideoProcessor::PostStreamingOperation(SNvStreamingOperation* operation)
{
    if (operation)
        CNvObject::postEvent(this, new CNvVideoProcessorStreamingOperationEvent(operation));
}

void CNvStreamingVideoProcessor::PostCleanupEffectContextEvent(INvEffectContext* context)
{
    CNvObject::postEvent(this, new CNvVideoProcessorCleanupEffectContextEvent(false, context));
}

void CNvStreamingVideoProcessor::PostReleaseEffectContextCaches(INvEffectContext* context)
{
    CNvObject::postEvent(this, new CNvVideoProcessorCleanupEffectContextEvent(true, context));
}

void CNvStreamingVideoProcessor::SetStoppingFlag(bool stopping)
{
    m_stopping.store(stopping ? 1 : 0, std::memory_order_release);
}

void CNvStreamingVideoProcessor::PostSourceEndEvent()
{
    CNvObject::postEvent(this, new CNvEvent(NV_VIDEO_PROCESSOR_EVENT_SOURCE_END));
}

// ---------------------------------------------------------------------------------------------------
// Processor thread

bool CNvStreamingVideoProcessor::Working() const
{
    return m_notReady.load(std::memory_order_acquire) == 0 && IsReady();
}

void CNvStreamingVideoProcessor::Initialize()
{
    SetUpRenderContext();
    if (!m_timerId)
        m_timerId = startTimer(kServiceTimerMs);
    SetCaptionLimit(m_engine && (m_engine->GetCreationFlags() & kCaptionListFlag) != 0);
}

void CNvStreamingVideoProcessor::SetUpRenderContext()
{
    if (!m_renderInitParams)
        return;
    SZebOglContextInitParams* params = m_renderInitParams.get();
    // The context was made to share with the engine's root; it belongs to the thread that creates
    // it, so it is created here. The GUI thread makes it for this thread and may not answer in time
    // (busy with other work): the parameters are then kept, and the next run tries again.
    if (params->glContext && !params->glContext->IsValid() && !params->glContext->Create(0)) {
        NvError() << "Failed to create OpenGL context for video processor!";
        return;
    }
    uint64_t budget = m_engine ? m_engine->GetPoolSize(NV_POOL_KIND_VIDEO_PROCESSOR) : 0;
    if (budget == 0)
        budget = kFallbackPoolBytes;
    const uint32_t flags = m_engine ? m_engine->GetCreationFlags() : 0;
    if (!m_renderContext.Setup(params, budget, (flags & kReduceMemoryFlag) != 0)) {
        NvError() << "Failed to set up the video processor's render context!";
        return;
    }
    m_manager = CNvComPtr<INvVideoEffectResourceManager>(m_renderContext.ResourceManager());
    m_hostAllocator = CNvComPtr<INvVideoFrameAllocator>(m_renderContext.HostAllocator());
    m_gpuAllocator = CNvComPtr<INvVideoFrameAllocator>(m_renderContext.GpuAllocator());
    m_renderInitParams.reset();
}

void CNvStreamingVideoProcessor::timerEvent(CNvTimerEvent* event)
{
    if (event->timerId() == m_timerId)
        QCoreApplication::processEvents();
}

void CNvStreamingVideoProcessor::customEvent(CNvEvent* event)
{
    switch (event->type()) {
    case NV_VIDEO_PROCESSOR_EVENT_INIT:
        Initialize();
        return;
    case NV_VIDEO_PROCESSOR_EVENT_PRELOADING: {
        const SNvPlaybackStartInfo& info = static_cast<CNvVideoProcessorPlaybackPreloadingEvent*>(event)->info();
        if (m_stopping.load(std::memory_order_acquire) == 0 && IsReady()) {
            // Queued ahead (the engine's largest picture budget), held by the live window (the
            // picture coming, the one to show, the shown one and up to three drawn ones waiting for
            // their fence), and the two being drawn.
            constexpr int kPlaybackTextures = 6 + 6 + 2;
            ReserveOutputTextures(info.resolution, kPlaybackTextures);
            PreloadTimelineEffects(info.timelineId, info.start, info.resolution, info.flags);
        }
        if (m_engine)
            m_engine->PostEngineEvent(new CNvPlaybackPreloadingCompletionEvent(info));
        return;
    }
    case NV_VIDEO_PROCESSOR_EVENT_NEW_RUN:
        m_exportTexturesReserved = false;
        if (!IsReady())
            SetUpRenderContext();
        if (IsReady()) {
            m_notReady.store(0, std::memory_order_release);
            return;
        }
        // A run without a render context makes no picture and its source's end is dropped here, so
        // an export would wait for ever: the engine hears that the run cannot start and ends it.
        NvError() << "The video processor has no render context: the run cannot make any picture!";
        if (m_engine)
            m_engine->PostStatus(NV_STREAMING_STATUS_START_FAILED, 0, 0);
        return;
    case NV_VIDEO_PROCESSOR_EVENT_NOTIFY_FRAME: {
        CNvStageTimer busy(NV_STAGE_GPU);
        HandleNotifyFrame(static_cast<CNvVideoProcessorNotifyFrameEvent*>(event));
        return;
    }
    case NV_VIDEO_PROCESSOR_EVENT_OPERATION: {
        CNvStageTimer busy(NV_STAGE_GPU);
        HandleStreamingOperation(static_cast<CNvVideoProcessorStreamingOperationEvent*>(event)->Take());
        return;
    }
    case NV_VIDEO_PROCESSOR_EVENT_SOURCE_END:
        if (m_stopping.load(std::memory_order_acquire) == 0 && Working() && m_engine)
            m_engine->NotifyVideoStreamEnd();
        return;
    case NV_VIDEO_PROCESSOR_EVENT_CLEANUP_CONTEXT: {
        auto* cleanup = static_cast<CNvVideoProcessorCleanupEffectContextEvent*>(event);
        if (cleanup->context) {
            if (cleanup->clearCaches)
                cleanup->context->ClearCaches();
            else
                cleanup->context->ReleaseResourcesOnce();
        }
        return;
    }
    case NV_VIDEO_PROCESSOR_EVENT_PREPARE_STORYBOARD:
        if (IsReady())
            if (CNvComPtr<INvVideoEffect> storyboard = GetEffect("storyboard"))
                storyboard->PrepareRenderer();
        return;
    case NV_VIDEO_PROCESSOR_EVENT_NOTIFY_TIMELINE:
        HandleNotifyTimeline(*static_cast<CNvVideoProcessorNotifyTimelineEvent*>(event));
        return;
    case NV_STREAMING_EVENT_SYNC_REQUEST:
        HandleSyncRequest(static_cast<CNvStreamingSyncRequestEvent*>(event));
        return;
    default:
        return;
    }
}

void CNvStreamingVideoProcessor::HandleSyncRequest(CNvStreamingSyncRequestEvent* request)
{
    if (request->kind() == NV_SYNC_REQUEST_STOP) {
        m_preparedStills.clear();
        if (m_notReady.load(std::memory_order_acquire) == 0) {
            ReleaseAllGraphs();
            m_notReady.store(1, std::memory_order_release);
        }
        // The sources have stopped before the processor: what the effects kept of this run (echo
        // lines, frame histories) goes now, so that the next run does not start with it. A run that
        // never made a picture may still have registered the audio side's contexts.
        ResetRegisteredEffectContexts();
    } else if (request->kind() == NV_SYNC_REQUEST_RECLAIM) {
        const uint32_t flags = request->flags();
        if (flags & 4u) {
            for (auto& entry : m_effects)
                entry.second->TrimCachedResources();
            if (m_manager)
                m_manager->ReleaseCaches();
        }
        if (flags & 1u)
            m_renderContext.ReleaseCachedResources();
        m_fadePictures.Clear();
        m_preparedStills.clear();
        ClearCaptionList();
        if (CZebContext* context = CZebContext::GetCurrent())
            context->ReleaseCachedResources();
    }
    request->Reply();
}

void CNvStreamingVideoProcessor::ResetRegisteredEffectContexts()
{
    if (m_engine)
        m_engine->ResetSourceObjects();
}

void CNvStreamingVideoProcessor::DeliverOrDrop(INvVideoFrame* frame, const SNvVideoResolution& resolution,
                                               int64_t time, CNvEngineTimeline* timeline,
                                               int32_t streamingNumber,
                                               const CNvStreamingVideoFrameInfo* info, uint32_t flags,
                                               bool grabToHost, bool undrawn)
{
    CNvComPtr<INvVideoFrame> out(frame);
    if (!undrawn && NvIsDrawnOnFirstUse(out.Get())) {
        // It leaves this thread: drawn here, with a fence for the receiver to wait on.
        if (out->GetTexture())
            NvAttachSyncObjectToFrame(out.Get());
        else
            out.Reset();
    }
    if (!out) {
        out = GetBlackFrame(resolution, 12);
        if (out)
            NvAttachSyncObjectToFrame(out.Get());
    }
    if (!out) {
        if (grabToHost)
            DeliverToFrameGrabber(nullptr, time);
        if (m_engine)
            m_engine->ReturnVideoCredit();
        return;
    }
    if (m_engine)
        m_engine->OnProcessedVideoFrame(out.Get(), time, timeline, streamingNumber, info, flags);
    if (grabToHost)
        DeliverToFrameGrabber(out.Get(), time, &resolution);
}

void CNvStreamingVideoProcessor::HandleStreamingOperation(SNvStreamingOperation* operation)
{
    std::unique_ptr<SNvStreamingOperation> owned(operation);
    if (!operation)
        return;
    const bool seek = operation->seek != 0;
    const bool grabToHost = seek && (operation->flags & NV_SEEK_OPERATION_GRAB_FINISHED);
    if ((m_stopping.load(std::memory_order_acquire) != 0 && !seek) || !Working()) {
        if (grabToHost)
            DeliverToFrameGrabber(nullptr, operation->time);
        if (operation->root && m_engine)
            m_engine->ReturnVideoCredit();
        return;
    }
    const uint64_t key = OperationKey(operation->operationNumber);
    auto entry = m_graphs.find(key);
    if (!operation->root && entry == m_graphs.end()) {
        // Its root built no graph and has already been answered (a black frame or its credit): a
        // nested timeline alone makes no picture of that time.
        return;
    }
    std::vector<CNvEngineClip*> clips;
    bool pairs = false;
    if (operation->timeline)
        operation->timeline->GetVideoClipsAt(operation->time, &clips, &pairs);
    CGraphPtr graph(clips.empty() ? nullptr : CreateStreamingVideoGraph(this, *operation, clips, pairs));
    if (graph) {
        if (operation->root) {
            graph->root = graph.get();
            if (entry != m_graphs.end()) {
                // A second root of the same number replaces the first, which gives its credit back.
                SGraphEntry& old = entry->second;
                for (auto& sub : old.subs)
                    sub.second.reset();
                old.subs.clear();
                if (old.main && old.main->seek && (old.main->flags & NV_SEEK_OPERATION_GRAB_FINISHED))
                    DeliverToFrameGrabber(nullptr, old.main->outputTime);
                old.main.reset();
                old.main = std::move(graph);
                if (m_engine)
                    m_engine->ReturnVideoCredit();
            } else {
                m_graphs[key].main = std::move(graph);
            }
        } else {
            graph->root = entry->second.main.get();
            // A nested graph of a number already taken is dropped.
            entry->second.subs.emplace(operation->subOperationNumber, std::move(graph));
        }
        UpdateLiveGraphCount();
        return;
    }
    if (!operation->root)
        return;
    // One frame per root time: a transparent black frame of the output size when nothing plays.
    CNvComPtr<INvVideoFrame> black = GetBlackFrame(operation->resolution, 12);
    if (black) {
        NvAttachSyncObjectToFrame(black.Get());
        if (m_engine)
            m_engine->OnProcessedVideoFrame(black.Get(), operation->time, operation->timeline,
                                            operation->streamingNumber, nullptr, operation->flags);
        if (grabToHost)
            DeliverToFrameGrabber(black.Get(), operation->time);
    } else {
        if (grabToHost)
            DeliverToFrameGrabber(nullptr, operation->time);
        if (m_engine)
            m_engine->ReturnVideoCredit();
    }
}

void CNvStreamingVideoProcessor::HandleNotifyFrame(CNvVideoProcessorNotifyFrameEvent* event)
{
    CNvComPtr<INvVideoFrame> received = std::move(event->frame);
    CNvSourceVideoFrameDesc* descriptor = event->descriptor.Get();
    const uint32_t descriptorFlags = descriptor ? descriptor->flags : 0;
    const bool ownsCredit = (descriptorFlags & NV_SOURCE_FRAME_OWNS_CREDIT) != 0;
    if ((m_stopping.load(std::memory_order_acquire) != 0 && !(descriptorFlags & NV_SOURCE_FRAME_SEEK)) ||
        !Working() || !descriptor) {
        if (ownsCredit && m_engine)
            m_engine->ReturnVideoCredit();
        return;
    }
    auto entry = m_graphs.find(OperationKey(event->operationNumber));
    CNvStreamingVideoGraph* graph = nullptr;
    if (entry != m_graphs.end()) {
        const uint64_t sub = uint64_t(uint32_t(descriptor->subOperation));
        if (entry->second.main && OperationKey(entry->second.main->subOperationNumber) == sub) {
            graph = entry->second.main.get();
        } else {
            for (auto& nested : entry->second.subs)
                if (OperationKey(nested.first) == sub)
                    graph = nested.second.get();
        }
    }
    if (!graph) {
        NvError() << "Couldn't find streaming video graph for streaming number=" << event->operationNumber;
        // The frame's credit is returned so the video source is never starved.
        if (ownsCredit && m_engine)
            m_engine->ReturnVideoCredit();
        return;
    }
    const int32_t track = descriptor->trackIndex;
    CNvEngineTrack* engineTrack = graph->timeline ? graph->timeline->GetVideoTrack(track) : nullptr;
    const bool trackExtra = engineTrack && engineTrack->effectMedia;
    const bool seek = graph->seek;
    const uint32_t flags = graph->flags;
    const bool wantDownload = seek ? (flags & NV_SEEK_OPERATION_DOWNLOAD_FOR_EXTERNAL) != 0
                                   : (flags & NV_PLAYBACK_OPERATION_DOWNLOAD_FOR_EXTERNAL) != 0;
    const bool wantHost = seek ? (flags & NV_SEEK_OPERATION_HOST_FOR_EXTERNAL) != 0
                               : (flags & NV_PLAYBACK_OPERATION_HOST_FOR_EXTERNAL) != 0;

    CNvComPtr<INvUnknown> external;
    if (received) {
        CNvComPtr<INvUnknown> slot;
        if (NV_SUCCEEDED(received->GetObject(kExternalObjectSlot, slot.ReleaseAndGetAddressOf())) && slot)
            external = slot;
        if (external) {
            AttachExternalEffectObject(graph, track, external.Get());
        } else if (wantHost && received->GetMemoryLocation() == 0) {
            received->SetProperty("phys-orient", CNvVariant(received->GetDisplayRotation() * 90));
            AttachExternalEffectObject(graph, track, received.Get());
            external = CNvComPtr<INvUnknown>(received.Get());
        }
    }
    const bool grab = graph->grabPointSet && HasGrabbedFrameDownstream(graph, track);
    // A picture that a layer above already hides is not uploaded: it goes on as no picture, and the
    // composite is the same. Prepared source pictures handed to the grabber are always made.
    const bool hidden =
        !grab && !(!seek && (flags & NV_PLAYBACK_OPERATION_GRAB_PREPARED_SOURCES)) &&
        IsTrackHiddenInComposite(graph, track, received.Get());
    CNvComPtr<INvVideoFrame> prepared;
    if (!hidden)
        prepared = PrepareSourceFrame(received.Get(), graph->timeline.Get(), trackExtra, graph->resolution,
                                      *descriptor, graph->outputTime);
    if (!seek && (flags & NV_PLAYBACK_OPERATION_GRAB_PREPARED_SOURCES) && prepared)
        DeliverToFrameGrabber(prepared.Get(), event->time);
    if (wantDownload && TrackHasExternalGpuEffect(graph, track) && !external && prepared &&
        prepared->GetMemoryLocation() == 1) {
        CNvComPtr<INvVideoFrame> host;
        if (NV_SUCCEEDED(NvDownloadVideoFrameToHostSimple(prepared.Get(), ResourceManager(), 0,
                                                          host.ReleaseAndGetAddressOf())) &&
            host) {
            host->SetStreamTime(event->time);
            AttachExternalEffectObject(graph, track, host.Get());
        }
    }
    std::vector<CNvComPtr<INvVideoFrame>> syncList;
    FeedSourceFrame(graph, prepared.Get(), track, grab, &syncList);
    if (!graph->done) {
        if (received && received->GetMemoryLocation() == 1 && received.Get() != prepared.Get())
            AddOnce(&syncList, received.Get());
        AttachSync(&syncList);
        return;
    }
    CNvStreamingVideoGraph* root = graph->root ? graph->root : entry->second.main.get();
    if (!root) {
        AttachSync(&syncList);
        return;
    }
    if (root != graph && !root->done) {
        if (AnySourceReady(root))
            RunReadySources(root);
        if (!root->done) {
            AttachSync(&syncList);
            return;
        }
    }
    DeliverFinishedGraph(root, &syncList, received.Get(), prepared.Get(), false);
}

namespace {
std::atomic<uint64_t> g_directExportPictures{0};
std::atomic<bool> g_directExportPicturesAllowed{true};
std::atomic<uint64_t> g_planeExportPictures{0};
std::atomic<bool> g_planeExportPicturesAllowed{true};

// The decoded picture behind an undrawn export frame that a writer taking decoded pictures encodes
// as it is, with a reference of the caller's own; null for any other frame.
CNvComPtr<INvVideoFrame> DirectExportHostPicture(INvVideoFrame* frame, const SNvVideoResolution& resolution)
{
    CNvDeferredUploadFrame* deferred = NvPendingDeferredFrame(frame);
    if (!g_directExportPicturesAllowed.load(std::memory_order_relaxed) || !deferred ||
        deferred->Level() != 1.0f || resolution.hdrMode != 0)
        return {};
    bool transformed = false;
    CNvComPtr<INvVideoFrame> host = deferred->HoldUndrawnPlanes(nullptr, &transformed);
    if (!host || transformed || host->GetPixelFormat() != NV_PIXFMT_YUV420P ||
        NvFrameNeedsConforming(host.Get(), resolution, true, nullptr))
        return {};
    // Only a picture already in the stream's colour (limited-range BT.709) is written as it is; any
    // other is converted on the GPU, in floating point, rather than through 8-bit RGB here.
    int32_t matrix = -1, fullRange = -1;
    NvGetYuvColorSpace(host.Get(), &matrix, &fullRange);
    if (matrix != 0 || fullRange != 0)
        return {};
    return host;
}
} // namespace

uint64_t NvPlaneExportPictureCount()
{
    return g_planeExportPictures.load(std::memory_order_relaxed);
}

void NvSetPlaneExportPicturesAllowed(bool allowed)
{
    g_planeExportPicturesAllowed.store(allowed, std::memory_order_relaxed);
}

bool CNvStreamingVideoProcessor::IsPlaneExportPicture(INvVideoFrame* out,
                                                      const SNvVideoResolution& resolution, uint32_t flags)
{
    // An export's frame handed to the grabber, or with its prepared picture, is made on this thread.
    CNvDeferredUploadFrame* deferred = NvPendingDeferredFrame(out);
    if (!deferred || (flags & (NV_PLAYBACK_OPERATION_GRAB_FINISHED | NV_PLAYBACK_OPERATION_ATTACH_PREPARED_SOURCE)) ||
        !m_engine ||
        m_engine->GetState() != NV_STREAMING_STATE_COMPILING || resolution.hdrMode != 0)
        return false;
    INvStreamingFileWriterFeed* writer = m_engine->GetCaptureFileWriter();
    if (!writer)
        return false;
    // The writer opens its file on its own thread, and says only then whether it takes decoded
    // pictures. A picture it could take as it is, made before that, goes to it undrawn: the writer
    // takes it as a direct picture (and counts it so), or draws it when its stream takes other
    // pictures. So every such picture takes the same route whichever thread got there first.
    if (!writer->TakesHostPictures() && DirectExportHostPicture(out, resolution))
        return true;
    // Any other such picture the writer makes itself, straight from the planes when its stream is
    // 8-bit 4:2:0; a picture with a colour transform too: the writer applies it as it converts.
    if (!g_planeExportPicturesAllowed.load(std::memory_order_relaxed))
        return false;
    const CNvComPtr<INvVideoFrame> host = deferred->HoldUndrawnPlanes(nullptr, nullptr);
    if (!host || host->GetPixelFormat() != NV_PIXFMT_YUV420P ||
        NvFrameNeedsConforming(host.Get(), resolution, true, nullptr))
        return false;
    g_planeExportPictures.fetch_add(1, std::memory_order_relaxed);
    return true;
}

uint64_t NvDirectExportPictureCount()
{
    return g_directExportPictures.load(std::memory_order_relaxed);
}

void NvSetDirectExportPicturesAllowed(bool allowed)
{
    g_directExportPicturesAllowed.store(allowed, std::memory_order_relaxed);
}

CNvComPtr<INvVideoFrame> NvTakeDirectExportPicture(INvVideoFrame* frame, const SNvVideoResolution& resolution)
{
    CNvComPtr<INvVideoFrame> host = DirectExportHostPicture(frame, resolution);
    if (host)
        g_directExportPictures.fetch_add(1, std::memory_order_relaxed);
    return host;
}

CNvComPtr<INvVideoFrame>
CNvStreamingVideoProcessor::ExportableHostPicture(INvVideoFrame* out, const SNvVideoResolution& resolution)
{
    if (!m_engine || m_engine->GetState() != NV_STREAMING_STATE_COMPILING)
        return {};
    INvStreamingFileWriterFeed* writer = m_engine->GetCaptureFileWriter();
    if (!writer || !writer->TakesHostPictures())
        return {};
    return NvTakeDirectExportPicture(out, resolution);
}

void CNvStreamingVideoProcessor::DeliverFinishedGraph(CNvStreamingVideoGraph* root,
                                                      std::vector<CNvComPtr<INvVideoFrame>>* syncList,
                                                      INvVideoFrame* received, INvVideoFrame* prepared,
                                                      bool shortForm)
{
    const bool grabToHost = root->seek && (root->flags & NV_SEEK_OPERATION_GRAB_FINISHED);
    CNvComPtr<CNvStreamingVideoFrameInfo> info;
    if (root->cameraSet) {
        info = CNvComPtr<CNvStreamingVideoFrameInfo>::Adopt(new CNvStreamingVideoFrameInfo);
        for (int i = 0; i < 7; ++i)
            info->values[i] = root->camera[i];
    }
    CNvComPtr<INvVideoFrame> out = root->output;
    const int64_t time = root->outputTime;
    // An export frame that is one decoded picture, untouched and in the output's place, goes to the
    // writer as its decoded planes: no upload, no draw, no read-back.
    bool direct = false, undrawn = false;
    if (out && !shortForm && !root->seek) {
        if (CNvComPtr<INvVideoFrame> host = ExportableHostPicture(out.Get(), root->resolution)) {
            out = host;
            direct = true;
        } else {
            // Any other undrawn decoded picture of the output's size is made by the writer from its
            // planes: no 8-bit RGB texture, no draw here.
            undrawn = IsPlaneExportPicture(out.Get(), root->resolution, root->flags);
        }
        if (!direct && !undrawn && !m_exportTexturesReserved && out->GetMemoryLocation() == 1 &&
            root->resolution.hdrMode == 0 && m_engine &&
            m_engine->GetState() == NV_STREAMING_STATE_COMPILING) {
            // The export draws its pictures: the pool gets at once what it keeps while it runs, the
            // writer's credits (three at most) and what one picture is drawn through (an upload, an
            // effect's or a positioner's output and the composite), so that it grows no more later.
            constexpr int kExportTextures = 3 + 3;
            m_exportTexturesReserved = true;
            ReserveOutputTextures(root->resolution, kExportTextures);
        }
    }
    if (out && !shortForm) {
        if (received && received->GetMemoryLocation() == 1 && received != prepared)
            AddOnce(syncList, received);
        // The prepared picture handed on with the frame leaves this thread drawn and fenced.
        if (!root->seek && (root->flags & NV_PLAYBACK_OPERATION_ATTACH_PREPARED_SOURCE) &&
            NvPendingDeferredFrame(prepared))
            AddOnce(syncList, prepared);
        if (!direct && !undrawn && (root->gpuWorkDone || (out.Get() == prepared && prepared != received)))
            AddOnce(syncList, out.Get());
        AttachSync(syncList);
        if (!root->seek) {
            if (root->flags & NV_PLAYBACK_OPERATION_GRAB_FINISHED)
                DeliverToFrameGrabber(out.Get(), time, &root->resolution);
            if ((root->flags & NV_PLAYBACK_OPERATION_ATTACH_PREPARED_SOURCE) && prepared && !direct)
                out->SetObject(kPreparedSourceSlot, prepared);
        }
    } else if (syncList) {
        AttachSync(syncList);
    }
    DeliverOrDrop(out.Get(), root->resolution, time, root->timeline.Get(), root->streamingNumber, info.Get(),
                  root->flags, grabToHost, undrawn);
    RetireEntry(OperationKey(root->operationNumber));
}

void CNvStreamingVideoProcessor::HandleNotifyTimeline(const CNvVideoProcessorNotifyTimelineEvent& event)
{
    if (!Working())
        return;
    auto entry = m_graphs.find(OperationKey(event.operationNumber));
    if (entry == m_graphs.end() || !entry->second.main)
        return;
    SGraphEntry& graphs = entry->second;
    CNvStreamingVideoGraph* main = graphs.main.get();
    CNvStreamingVideoGraph* parent = nullptr;
    if (OperationKey(main->subOperationNumber) == OperationKey(event.parentSubOperation)) {
        parent = main;
    } else {
        for (auto& nested : graphs.subs)
            if (OperationKey(nested.first) == OperationKey(event.parentSubOperation))
                parent = nested.second.get();
    }
    CNvStreamingVideoGraph* nested = nullptr;
    for (auto& sub : graphs.subs)
        if (OperationKey(sub.first) == OperationKey(event.subOperation))
            nested = sub.second.get();
    CNvStreamingTimelineSourceNode* source = nullptr;
    if (parent) {
        auto it = parent->sources.find(event.trackIndex);
        if (it != parent->sources.end() && it->second->GetNodeType() == NV_GRAPH_NODE_TYPE_TIMELINE_SOURCE)
            source = static_cast<CNvStreamingTimelineSourceNode*>(it->second);
    }
    if (!source)
        return; // nothing waits for this nested timeline
    if (nested) {
        nested->root = main;
        source->SetTimelineSourceGraph(nested);
        source->SetTimelineSourceSettled(true);
        return;
    }
    // The nested timeline made no graph: its layer drops out and the parent may now be complete.
    source->SetTimelineSourceSettled(true);
    if (!main->done) {
        if (AnySourceReady(main))
            RunReadySources(main);
        if (!main->done)
            return;
    }
    DeliverFinishedGraph(main, nullptr, nullptr, nullptr, true);
}

void CNvStreamingVideoProcessor::SGraphDeleter::operator()(CNvStreamingVideoGraph* graph) const
{
    DeleteStreamingVideoGraph(graph);
}

void CNvStreamingVideoProcessor::SGraphEntry::Clear()
{
    for (auto& sub : subs)
        sub.second.reset();
    subs.clear();
    main.reset();
}

void CNvStreamingVideoProcessor::RetireEntry(uint64_t key)
{
    auto entry = m_graphs.find(key);
    if (entry == m_graphs.end())
        return;
    entry->second.Clear();
    m_graphs.erase(entry);
    UpdateLiveGraphCount();
}

void CNvStreamingVideoProcessor::ReleaseAllGraphs()
{
    for (auto& entry : m_graphs) {
        for (auto& sub : entry.second.subs)
            sub.second.reset();
        entry.second.subs.clear();
        // A grab waits for its answer: a dropped seek answers with no picture.
        if (CNvStreamingVideoGraph* main = entry.second.main.get())
            if (main->seek && (main->flags & NV_SEEK_OPERATION_GRAB_FINISHED))
                DeliverToFrameGrabber(nullptr, main->outputTime);
        entry.second.main.reset();
        if (m_engine)
            m_engine->ReturnVideoCredit();
    }
    m_graphs.clear();
    UpdateLiveGraphCount();
}
