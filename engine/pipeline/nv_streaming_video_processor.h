#pragma once
// CNvStreamingVideoProcessor: the engine component between the video source and the output, living
// in "Video Processor Thread" and driven by posted events. For each output time the video source
// announces an operation (1004), then one decoded frame per active clip (1003); the processor builds
// the time's graph when the operation arrives, prepares each frame for the GPU, feeds it in, and
// hands the finished frame to the engine. Several output times may be in flight, keyed by their
// operation number. Every root output time costs one video credit, which the engine gets back when
// the frame is delivered or the operation is dropped.
//
// On the same thread it offers its graphs the per-thread cache of internal video effects,
// transparent black frames, the hand-over of seek results to the engine's frame grabber, the
// preparation of decoded source frames, the preloading of a timeline's effects before playback and
// the bounded list of caption effects that keep cached resources.

#include "engine/components/nv_streaming_component_events.h"
#include "engine/components/nv_streaming_components.h"
#include "engine/effects/nv_reused_host_frames.h"
#include "engine/effects/nv_thread_render_context.h"
#include "engine/foundation/nv_com_ptr.h"
#include "engine/foundation/nv_object.h"
#include "engine/foundation/nv_types.h"
#include "engine/media/frames/nv_video_resolution.h"
#include "engine/pipeline/nv_streaming_operation.h"
#include "engine/project/descriptions/nv_source_frame_desc.h"

#include <atomic>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <set>
#include <unordered_map>
#include <vector>

class CNvEngineTimeline;
class CNvSourceVideoFrameDesc;
class CNvStreamingVideoFrameInfo;
class CNvStreamingVideoGraph;
class INvEffectContext;
class INvStreamingEngineHost;
class INvVideoEffect;
class INvVideoEffectResourceManager;
class INvVideoFrame;
class INvVideoFrameAllocator;
class SNvTimelineCallback;

// Frame-sequence cache budget of one preload run.
constexpr int64_t NV_DEFAULT_CAF_PRELOAD_BUDGET = 734003200;
constexpr int64_t NV_MIN_CAF_PRELOAD_BUDGET = 1048576; // the environment must exceed it
// The caption list evicts once it holds more than this many ids.
constexpr size_t NV_CAPTION_LIST_LIMIT = 100;
// Preload flag bit 7: frame-sequence caches are preloaded within the budget.
constexpr uint32_t NV_PRELOAD_FLAG_CAF = 0x80;

// The budget of a preload run: NV_MAX_CAF_CACHE_MEMORY_SIZE when it is a number above 1 MiB, else
// the default (the variable is read only for preloads that fill frame-sequence caches).
int64_t NvCafPreloadBudget(uint32_t preloadFlags);
// How many of n preload records are preloaded fully: 10 up to 10 records, else a third.
int32_t NvFullyPreloadedRecordCount(int32_t recordCount);

// Export frames that are one decoded picture untouched in the output's place go to the writer as
// their decoded planes. Process-wide: how many did so far, and a switch (on by default) with which
// a measurement of the GPU colour path turns that off.
uint64_t NvDirectExportPictureCount();
void NvSetDirectExportPicturesAllowed(bool allowed);
// The decoded picture behind an undrawn export frame when a writer that takes decoded pictures may
// encode it as it is (full opacity, no colour transform, 8-bit 4:2:0 of the output's size in
// limited-range BT.709, direct pictures allowed), with a reference of the caller's own, counted as
// one direct picture; null otherwise. The processor asks it once the writer has said it takes
// decoded pictures, the writer for the undrawn frames it received before it had said so, so that
// the route of a picture does not depend on which thread got there first.
CNvComPtr<INvVideoFrame> NvTakeDirectExportPicture(INvVideoFrame* frame,
                                                   const SNvVideoResolution& resolution);
// Export frames that are one decoded 8-bit 4:2:0 picture nothing has drawn, of the output's size,
// which cannot go to the writer as they are (another colour description, an opacity, or direct
// pictures switched off), go to the writer undrawn: it converts their planes straight into the
// stream's 8-bit 4:2:0 on the GPU, with no 8-bit RGB texture between (a stream of other pictures
// draws them there). Process-wide: how many did so far, and a switch (on by default) with which a
// measurement of the RGB path turns that off.
uint64_t NvPlaneExportPictureCount();
void NvSetPlaneExportPicturesAllowed(bool allowed);
// An export draws a still picture fitted to the output once and hands on that GPU picture for
// every picture of its clip. Process-wide: how many still pictures exports drew so far, and a
// switch (on by default) with which a test or a measurement draws them for every picture again.
uint64_t NvExportStillDrawCount();
void NvSetExportStillsKept(bool kept);

// Events of the video processor beyond those the engine numbers.
enum : uint16_t
{
    NV_VIDEO_PROCESSOR_EVENT_NOTIFY_FRAME = 1003,     // CNvVideoProcessorNotifyFrameEvent
    NV_VIDEO_PROCESSOR_EVENT_OPERATION = 1004,        // CNvVideoProcessorStreamingOperationEvent
    NV_VIDEO_PROCESSOR_EVENT_CLEANUP_CONTEXT = 1006,  // CNvVideoProcessorCleanupEffectContextEvent
    NV_VIDEO_PROCESSOR_EVENT_PREPARE_STORYBOARD = 1007,
    NV_VIDEO_PROCESSOR_EVENT_NOTIFY_TIMELINE = 1008, // CNvVideoProcessorNotifyTimelineEvent
};

class CNvVideoProcessorNotifyFrameEvent : public CNvEvent
{
public:
    CNvVideoProcessorNotifyFrameEvent(INvVideoFrame* frame, uint64_t operationNumber, int64_t time,
                                      int64_t outputTime, CNvSourceVideoFrameDesc* descriptor);
    ~CNvVideoProcessorNotifyFrameEvent() override;
    CNvComPtr<INvVideoFrame> frame;
    uint64_t operationNumber;
    int64_t time;
    int64_t outputTime;
    CNvComPtr<CNvSourceVideoFrameDesc> descriptor;
};

// Owns its operation until the processor takes it.
class CNvVideoProcessorStreamingOperationEvent : public CNvEvent
{
public:
    explicit CNvVideoProcessorStreamingOperationEvent(SNvStreamingOperation* operation);
    ~CNvVideoProcessorStreamingOperationEvent() override;
    SNvStreamingOperation* Take();

private:
    SNvStreamingOperation* m_operation;
};

class CNvVideoProcessorCleanupEffectContextEvent : public CNvEvent
{
public:
    CNvVideoProcessorCleanupEffectContextEvent(bool clearCaches, INvEffectContext* context);
    ~CNvVideoProcessorCleanupEffectContextEvent() override;
    bool clearCaches;
    CNvComPtr<INvEffectContext> context;
};

class CNvVideoProcessorNotifyTimelineEvent : public CNvEvent
{
public:
    CNvVideoProcessorNotifyTimelineEvent(uint64_t operationNumber, uint64_t parentSubOperation,
                                         uint64_t subOperation, int32_t trackIndex)
        : CNvEvent(NV_VIDEO_PROCESSOR_EVENT_NOTIFY_TIMELINE), operationNumber(operationNumber),
          parentSubOperation(parentSubOperation), subOperation(subOperation), trackIndex(trackIndex)
    {
    }
    uint64_t operationNumber;
    uint64_t parentSubOperation;
    uint64_t subOperation;
    int32_t trackIndex;
};

class CNvStreamingVideoProcessor : public CNvObject, public INvStreamingVideoProcessor
{
public:
    // The engine's processor: its render context is set up on its own thread at event 1000 from the
    // GL parameters, which it takes over (their GL context is created there).
    CNvStreamingVideoProcessor(INvStreamingEngineHost* engine, SZebOglContextInitParams* glParams);
    // A processor over the calling thread's render objects (services and graphs without a thread).
    CNvStreamingVideoProcessor(INvStreamingEngineHost* engine, INvVideoEffectResourceManager* manager,
                               INvVideoFrameAllocator* hostAllocator, INvVideoFrameAllocator* gpuAllocator);
    // Cached effects clean their renderers up here, on the processor's thread; graphs still in
    // flight are dropped and their credits returned.
    ~CNvStreamingVideoProcessor() override;

    // INvStreamingVideoProcessor: callable from any thread, each posts an event.
    CNvObject* Object() override { return this; }
    void PostNotifyFrame(INvVideoFrame* frame, int32_t operation, int64_t streamTime, int64_t sourceTime,
                         CNvSourceVideoFrameDesc* description) override;
    void PostNotifyTimeline(int32_t operation, int32_t parentSubOperation, int32_t subOperation,
                            void* parentLink) override;
    void PostStreamingOperation(SNvStreamingOperation* operation) override;
    void PostCleanupEffectContextEvent(INvEffectContext* context) override;
    void PostReleaseEffectContextCaches(INvEffectContext* context) override;
    void SetStoppingFlag(bool stopping) override;
    void PostSourceEndEvent() override;

    // Processor thread: the render objects of the thread.
    INvVideoEffectResourceManager* ResourceManager() const { return m_manager.Get(); }
    INvVideoFrameAllocator* GpuAllocator() const { return m_gpuAllocator.Get(); }
    INvVideoFrameAllocator* HostAllocator() const { return m_hostAllocator.Get(); }
    bool IsReady() const { return static_cast<bool>(m_manager); }
    // Any thread: operations whose graphs are in flight (diagnostics and tests).
    int32_t LiveGraphCount() const { return m_liveGraphs.load(std::memory_order_acquire); }
    CNvStreamingVideoProcessor(const CNvStreamingVideoProcessor&) = delete;
    CNvStreamingVideoProcessor& operator=(const CNvStreamingVideoProcessor&) = delete;

    // The cached effect of that internal name (created on first use, with its sub-effects), or null.
    // A name that cannot be made (unknown, not rendered yet, a sub-effect missing) is logged once; the
    // nodes that asked for it hand their input on unchanged.
    CNvComPtr<INvVideoEffect> GetEffect(const CNvByteArray& name);
    // An effect of that name drew nothing and its node handed its input on: logged once per name,
    // since the graph renders it again at every output time.
    void NoteRenderFailure(const CNvByteArray& name);
    // Puts an effect into the cache under a name: effects that the built-in registry does not make
    // (those of later subsystems) are handed in this way; null removes the name.
    void CacheEffect(const CNvByteArray& name, INvVideoEffect* effect);
    // A transparent black frame of the resolution: GPU formats 12 and 13 cleared on the GPU, host
    // RGBA8 (10) zero-filled; any other format none.
    CNvComPtr<INvVideoFrame> GetBlackFrame(const SNvVideoResolution& resolution, int32_t pixelFormat);
    // Hands a seek result (or none) to the engine's frame grabber in the host format it wants. With
    // the resolution it was made at: a half-float picture of an SDR timeline holds SDR colour, read
    // back as an 8-bit picture holds it (limited to 0 … 1), not tone-mapped as HDR.
    void DeliverToFrameGrabber(INvVideoFrame* frame, int64_t time,
                               const SNvVideoResolution* resolution = nullptr);
    // The source frame ready for the graph: on the GPU and, as its description asks, fitted to the
    // output resolution (or the timeline's resolution at the clip's proxy scale).
    CNvComPtr<INvVideoFrame> PrepareSourceFrame(INvVideoFrame* frame, CNvEngineTimeline* timeline,
                                                bool trackExtra, const SNvVideoResolution& resolution,
                                                const CNvSourceVideoFrameDesc& descriptor, int64_t time);
    // The fade of two frames by progress made in their own decoded planes, as a deferred picture of
    // the mix, when both are decoded 8-bit 4:2:0 pictures nothing has drawn yet (NvCanFadePendingPictures)
    // and the output is SDR; else null, and the fade is drawn on the GPU. The mix is written into a
    // picture the export keeps for its encoder, or one of the processor's own.
    CNvComPtr<INvVideoFrame> FadePendingPictures(INvVideoFrame* from, INvVideoFrame* to, double progress,
                                                 const SNvVideoResolution& resolution);
    // Prepares the effects of a timeline before it plays: every effect it uses gets its renderer,
    // every effect record its context; with flag bit 7 frame-sequence caches are filled within the
    // budget (fully for the first records), then the GPU work is finished.
    // Before a playback's clock starts: makes the pool hold the textures of the output's size that
    // the playback keeps at once (the pictures queued ahead, those the live window holds, those being
    // drawn), so that none is made, and zero-filled, on this thread while the pictures are due.
    // Within a byte bound; textures the pool has already are reused. An export's first drawn picture
    // makes the pool hold those an export keeps at once, so that none is made later in it. Up to
    // `wanted` textures.
    void ReserveOutputTextures(const SNvVideoResolution& resolution, int wanted);
    void PreloadTimelineEffects(int32_t timelineId, int64_t start, const SNvVideoResolution& resolution,
                                uint32_t flags);
    // Records a caption effect that keeps cached resources; false when the list is full and no
    // callback can clear the oldest one.
    bool TouchCaptionCache(int64_t id, SNvTimelineCallback* callback);
    // Resets every effect context the engine registered for the run that stops, and empties that
    // registry (processor thread, at a stop).
    void ResetRegisteredEffectContexts();
    void SetCaptionLimit(bool enabled) { m_captionLimit = enabled; }
    void ClearCaptionList() { m_captionIds.clear(); }
    const std::deque<int64_t>& CaptionIds() const { return m_captionIds; }

protected:
    void customEvent(CNvEvent* event) override;
    void timerEvent(CNvTimerEvent* event) override;

private:
    // Ends a graph with DeleteStreamingVideoGraph.
    struct SGraphDeleter
    {
        void operator()(CNvStreamingVideoGraph* graph) const;
    };
    using CGraphPtr = std::unique_ptr<CNvStreamingVideoGraph, SGraphDeleter>;
    struct SGraphEntry
    {
        CGraphPtr main;
        std::unordered_map<uint64_t, CGraphPtr> subs;
        // The nested graphs first, then the root.
        void Clear();
    };

    void Initialize();
    // Makes the thread's render context from renderInitParams, which are kept until it is made.
    void SetUpRenderContext();
    void HandleStreamingOperation(SNvStreamingOperation* operation);
    void HandleNotifyFrame(CNvVideoProcessorNotifyFrameEvent* event);
    void HandleNotifyTimeline(const CNvVideoProcessorNotifyTimelineEvent& event);
    void HandleSyncRequest(CNvStreamingSyncRequestEvent* event);
    void DeliverFinishedGraph(CNvStreamingVideoGraph* root, std::vector<CNvComPtr<INvVideoFrame>>* syncList,
                              INvVideoFrame* received, INvVideoFrame* prepared, bool shortForm);
    // One frame per root output time: the frame, or a transparent black one, or the credit back.
    // `undrawn`: a decoded picture nothing has drawn goes on as it is (PlaneExportPicture).
    void DeliverOrDrop(INvVideoFrame* frame, const SNvVideoResolution& resolution, int64_t time,
                       CNvEngineTimeline* timeline, int32_t streamingNumber,
                       const CNvStreamingVideoFrameInfo* info, uint32_t flags, bool grabToHost,
                       bool undrawn = false);
    // The decoded picture behind an export frame that is that picture untouched, when the writer
    // takes it as it is; else null.
    CNvComPtr<INvVideoFrame> ExportableHostPicture(INvVideoFrame* out, const SNvVideoResolution& resolution);
    // Whether an export frame that ExportableHostPicture does not pass on is a decoded 8-bit 4:2:0
    // picture nothing has drawn, of the output's size, that the writer makes from its planes; the
    // graph's flags must hand it to nothing else on this thread.
    bool IsPlaneExportPicture(INvVideoFrame* out, const SNvVideoResolution& resolution, uint32_t flags);
    void RetireEntry(uint64_t operationNumber);
    void ReleaseAllGraphs();
    void UpdateLiveGraphCount() { m_liveGraphs.store(int32_t(m_graphs.size()), std::memory_order_release); }
    bool Working() const;

    INvStreamingEngineHost* m_engine;
    std::unique_ptr<SZebOglContextInitParams> m_renderInitParams;
    CNvThreadRenderContext m_renderContext;
    std::atomic<int32_t> m_stopping{0};
    std::atomic<int32_t> m_notReady{1};
    std::unordered_map<uint64_t, SGraphEntry> m_graphs;
    std::atomic<int32_t> m_liveGraphs{0};
    int m_timerId = 0;
    CNvComPtr<INvVideoEffectResourceManager> m_manager;
    CNvComPtr<INvVideoFrameAllocator> m_hostAllocator;
    CNvComPtr<INvVideoFrameAllocator> m_gpuAllocator;
    std::map<CNvByteArray, CNvComPtr<INvVideoEffect>> m_effects;
    std::set<CNvByteArray> m_failedNames;       // logged once each
    std::set<CNvByteArray> m_renderFailedNames; // logged once each
    std::deque<int64_t> m_captionIds;
    bool m_captionLimit = false;
    // Pictures host-made fades are written into outside an export, filled again once let go.
    CNvReusedHostFrames m_fadePictures{6};
    // A still picture's upload, fitted to the output, kept across an export's pictures: the image
    // source hands on the same decoded picture for every picture of its clip, and drawing it again
    // each time (the timeline's black background under every positioned clip) gives the same pixels.
    struct SPreparedStill
    {
        CNvComPtr<INvVideoFrame> source; // held, so that its address names no other picture
        SNvVideoResolution target;
        float level, gain;
        bool exactAspectOnly;
        CNvComPtr<INvVideoFrame> prepared;
    };
    std::vector<SPreparedStill> m_preparedStills;
    // The pool holds the textures of this run's export pictures (reset at each run).
    bool m_exportTexturesReserved = false;
};
