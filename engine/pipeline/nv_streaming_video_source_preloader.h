#pragma once
// CNvStreamingVideoSourcePreloader: opens the readers of the clips that start at the next cuts of a
// playing timeline on a thread of its own ("preloader"), so that a cut does not stall on opening
// files. Readers made ahead are handed to the source's pools and image cache as idle readers when
// playback reaches their clip; the source's normal acquisition then reuses them.
//
// Everything but reader creation runs on the video source's thread. The worker only reads the
// requests of the batch it was handed and writes their readers, then their progress (release order)
// and their completion objects. Waits for a worker first raise the preloader's interruption flag,
// which its readers poll, so a worker stuck in a slow open or a network read lets go.

#include "engine/foundation/nv_com_ptr.h"
#include "engine/foundation/nv_object.h"
#include "engine/foundation/nv_size_limit.h"
#include "engine/foundation/nv_types.h"
#include "engine/foundation/nv_wait_object.h"
#include "engine/foundation/nv_worker_thread_holder.h"
#include "engine/media/images/nv_image_file_reader.h"
#include "engine/media/readers/nv_interruption_ref_object.h"
#include "engine/media/readers/nv_video_file_reader.h"

#include <atomic>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <vector>

class CNvEngineClip;
class CNvEngineTimeline;
class CNvStreamingVideoSource;
class SNvClipCallback;
struct SNvVideoReaderPool;

// Preloads start at most this long before their cut, and windows shorter than the minimum plan nothing.
constexpr int64_t NV_PRELOAD_LOOKAHEAD = 5000000;
constexpr int64_t NV_PRELOAD_MIN_WINDOW = 33333;
constexpr int64_t NV_PRELOAD_SECOND_BOUNDARY = 500000;

enum ENvPreloadState : int32_t
{
    NV_PRELOAD_IDLE = 0,
    NV_PRELOAD_PLANNED = 1,
    NV_PRELOAD_RUNNING = 2,
    NV_PRELOAD_FINISHED = 3,
    NV_PRELOAD_INSTALLED = 4,
};

struct SNvPreloadRequest
{
    std::atomic<int32_t> progress{0}; // 0 pending, 1 made by the worker, 2 installed
    int32_t timelineId = 0;
    CNvString path;
    SNvClipCallback* clipCallback = nullptr;
    bool isVideo = true;
    int64_t preloadTime = -1;
    int64_t startTime = -1;
    SNvVideoReaderPool* videoPool = nullptr;
    CNvComPtr<INvVideoFileReaderFactory> videoFactory;
    SNvSize targetSize{-1, -1};
    int32_t rotation = 0;
    CNvComPtr<INvImageFileReaderFactory> imageFactory;
    CNvComPtr<INvVideoFileReader> videoReader;
    CNvComPtr<INvImageFileReader> imageReader;
    CNvWaitObject done{true, false};
    CNvString cueTimes;
};

struct SNvPreloadTimelineState
{
    int32_t state = NV_PRELOAD_IDLE;
    int64_t windowStart = 0;
    int64_t windowEnd = 0;
    std::shared_ptr<CNvWaitObject> workerDone = std::make_shared<CNvWaitObject>(true, false);
};

class CNvStreamingVideoSourcePreloaderWorker;

class CNvStreamingVideoSourcePreloader
{
public:
    explicit CNvStreamingVideoSourcePreloader(CNvStreamingVideoSource* source);
    ~CNvStreamingVideoSourcePreloader();
    CNvStreamingVideoSourcePreloader(const CNvStreamingVideoSourcePreloader&) = delete;
    CNvStreamingVideoSourcePreloader& operator=(const CNvStreamingVideoSourcePreloader&) = delete;

    void UsePreloads(int32_t timelineId, int64_t time);
    void SchedulePreload(CNvEngineTimeline* timeline, int64_t time);
    void ResetPreloads();

    // Raised while the source stops and while the preloader waits for its worker.
    CNvInterruptionRefObject* Interruption() const { return m_interruption.Get(); }
    void SetStopping(bool stopping);

    // For tests: the state of a timeline (-1 without one), its window, and the queued requests.
    int32_t StateOf(int32_t timelineId) const;
    bool WindowOf(int32_t timelineId, int64_t* start, int64_t* end) const;
    size_t QueuedCount() const { return m_queue.size(); }

private:
    struct SPair
    {
        CNvEngineClip* clip;
        int64_t boundary;
    };
    int64_t CollectPreloadCandidates(CNvEngineTimeline* timeline, int64_t time,
                                     const std::vector<CNvEngineClip*>* active,
                                     std::vector<CNvEngineClip*>* out, std::vector<CNvEngineClip*>* segment);
    bool FillPreloadRequest(CNvEngineTimeline* timeline, CNvEngineClip* clip, int64_t boundary,
                            SNvPreloadRequest* request);
    void MakeRoomForPreloads();
    void StartPreloadWorker(int32_t timelineId, int64_t time);
    bool InstallReadyPreloads(int32_t timelineId, int64_t time);
    void InstallPreloadedReader(SNvPreloadRequest* request);
    // Waits for a running worker after raising the interruption flag, so it cannot hang the caller.
    void WaitForWorker(SNvPreloadTimelineState& state);
    INvVideoFileReaderFactory* SoftwareFactory();

    CNvStreamingVideoSource* m_source;
    CNvWorkerThreadHolder<CNvStreamingVideoSourcePreloaderWorker> m_worker; // the "preloader" thread
    std::map<int32_t, SNvPreloadTimelineState> m_timelines;
    std::deque<std::unique_ptr<SNvPreloadRequest>> m_queue;
    CNvComPtr<CNvInterruptionRefObject> m_interruption;
    std::atomic<bool> m_sourceStopping{false};
    CNvComPtr<INvVideoFileReaderFactory> m_softwareFactory; // the FFmpeg factory polling m_interruption
};
