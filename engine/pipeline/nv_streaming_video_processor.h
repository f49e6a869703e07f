#pragma once
// CNvStreamingVideoProcessor: the services the video processor offers its graphs and event handlers
// on its own thread: the per-thread cache of internal video effects, transparent black frames, the
// hand-over of seek results to the engine's frame grabber, the preparation of decoded source frames
// for the graph (upload and fitting to the output), the preloading of a timeline's effects before
// playback within a byte budget for frame-sequence caches, and the bounded list of caption effects
// that keep cached resources. The processor's thread, events and graphs are built on top of these.

#include "engine/foundation/nv_com_ptr.h"
#include "engine/foundation/nv_types.h"
#include "engine/media/frames/nv_video_resolution.h"

#include <cstdint>
#include <deque>
#include <map>
#include <set>

class CNvEngineTimeline;
class CNvSourceVideoFrameDesc;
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

class CNvStreamingVideoProcessor
{
public:
    CNvStreamingVideoProcessor(INvStreamingEngineHost* engine, INvVideoEffectResourceManager* manager,
                               INvVideoFrameAllocator* hostAllocator, INvVideoFrameAllocator* gpuAllocator);
    // Cached effects clean their renderers up here, on the processor's thread.
    ~CNvStreamingVideoProcessor();
    CNvStreamingVideoProcessor(const CNvStreamingVideoProcessor&) = delete;
    CNvStreamingVideoProcessor& operator=(const CNvStreamingVideoProcessor&) = delete;

    // The cached effect of that internal name (created on first use, with its sub-effects), or null.
    CNvComPtr<INvVideoEffect> GetEffect(const CNvByteArray& name);
    // A transparent black frame of the resolution: GPU formats 12 and 13 cleared on the GPU, host
    // RGBA8 (10) zero-filled; any other format none.
    CNvComPtr<INvVideoFrame> GetBlackFrame(const SNvVideoResolution& resolution, int32_t pixelFormat);
    // Hands a seek result (or none) to the engine's frame grabber in the host format it wants.
    void DeliverToFrameGrabber(INvVideoFrame* frame, int64_t time);
    // The source frame ready for the graph: on the GPU and, as its description asks, fitted to the
    // output resolution (or the timeline's resolution at the clip's proxy scale).
    CNvComPtr<INvVideoFrame> PrepareSourceFrame(INvVideoFrame* frame, CNvEngineTimeline* timeline,
                                                bool trackExtra, const SNvVideoResolution& resolution,
                                                const CNvSourceVideoFrameDesc& descriptor, int64_t time);
    // Prepares the effects of a timeline before it plays: every effect it uses gets its renderer,
    // every effect record its context; with flag bit 7 frame-sequence caches are filled within the
    // budget (fully for the first records), then the GPU work is finished.
    void PreloadTimelineEffects(int32_t timelineId, int64_t start, const SNvVideoResolution& resolution,
                                uint32_t flags);
    // Records a caption effect that keeps cached resources; false when the list is full and no
    // callback can clear the oldest one.
    bool TouchCaptionCache(int64_t id, SNvTimelineCallback* callback);
    void SetCaptionLimit(bool enabled) { m_captionLimit = enabled; }
    void ClearCaptionList() { m_captionIds.clear(); }
    const std::deque<int64_t>& CaptionIds() const { return m_captionIds; }

private:
    INvStreamingEngineHost* m_engine;
    CNvComPtr<INvVideoEffectResourceManager> m_manager;
    CNvComPtr<INvVideoFrameAllocator> m_hostAllocator;
    CNvComPtr<INvVideoFrameAllocator> m_gpuAllocator;
    std::map<CNvByteArray, CNvComPtr<INvVideoEffect>> m_effects;
    std::set<CNvByteArray> m_failedNames; // logged once each
    std::deque<int64_t> m_captionIds;
    bool m_captionLimit = false;
};
