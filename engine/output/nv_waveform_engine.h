#pragma once
// Peak data for drawing waveforms: for each group of a fixed number of samples, the smallest and the
// largest sample of each channel (files of more than one channel are mixed to stereo first). Requests
// come from the GUI thread; a worker on "Waveform Engine Worker" decodes with cached FFmpeg audio
// readers, converts the blocks to float with the copier and computes the peaks, one request at a
// time, oldest first. Results come back on the GUI thread to the requester's CNvWaveformGetter;
// the 16 most recent whole-file results are kept (within a bound in bytes), so redrawing a clip
// costs no decoding, and a whole-file request of another getter for the same file and resolution
// that is still waiting is joined instead of computed again. Requesters share one copy of a result.

#include "engine/foundation/nv_platform_event_handler.h"
#include "engine/foundation/nv_ref_counted_obj_base.h"
#include "engine/foundation/nv_types.h"
#include "engine/foundation/nv_worker_thread_holder.h"

#include <atomic>
#include <cstdint>
#include <deque>
#include <list>
#include <mutex>
#include <utility>
#include <vector>

class CNvWaveformEngineWorker;

constexpr int32_t NV_WAVEFORM_CACHE_CAPACITY = 16;
// Bytes of peaks the cache keeps at most (a fine resolution of a long file is large).
constexpr int64_t NV_WAVEFORM_CACHE_BYTE_LIMIT = 64 * 1024 * 1024;
// A cached whole-file result answers requests whose samples per group lie this close to its own.
constexpr int64_t NV_WAVEFORM_GROUP_TOLERANCE = 10;
constexpr int32_t NV_WAVEFORM_READER_CAPACITY = 64;

// The application's receiver of peaks; called on the GUI thread only.
class CNvWaveformGetter : public CNvRefCountedObjBase
{
public:
    // Per group its minimum then its maximum: left for channel 0, right for channel 1 (empty for
    // mono files). The lists are valid during the call only.
    virtual void OnWaveformReady(int64_t /*requestId*/, int64_t /*samplesPerGroup*/, int64_t /*startGroup*/,
                                 const CNvVector<float>& /*left*/, const CNvVector<float>& /*right*/)
    {
    }
    // The file yielded no complete group.
    virtual void OnWaveformEmpty(int64_t /*requestId*/, int64_t /*samplesPerGroup*/) {}

protected:
    ~CNvWaveformGetter() override = default;
};

struct SNvWaveformRequest
{
    int64_t id = 0;
    CNvWaveformGetter* getter = nullptr; // one reference
    CNvString path;
    int64_t samplesPerGroup = 0;
    int64_t startGroup = 0;
    int64_t groupCount = 0; // <= 0: up to the end of the file
    CNvVector<float> left;
    CNvVector<float> right;
    // Other getters' whole-file requests answered by this one: (id, getter with one reference).
    std::vector<std::pair<int64_t, CNvWaveformGetter*>> joined;

    // A request from the start for the whole file; only these are cached and merged.
    bool IsWholeFile() const { return startGroup == 0 && groupCount <= 0; }
};

class CNvWaveformEngine : public CNvPlatformEventHandler
{
public:
    CNvWaveformEngine();
    ~CNvWaveformEngine() override;

    void event(CNvEvent* event) override;

    // GUI thread. The request id, or 0 for a null getter, an empty path, samples per group <= 0 or a
    // negative start group. A cached whole-file result is handed to the getter before this returns.
    int64_t RequestWaveform(CNvWaveformGetter* getter, const CNvString& path, int64_t samplesPerGroup,
                            int64_t startGroup, int64_t groupCount);
    // GUI thread. id > 0 cancels that request, id <= 0 all; a cancelled request is never reported.
    // Results already waiting for delivery are still delivered.
    void CancelTask(int64_t id);
    int32_t PendingRequestCount();

private:
    friend class CNvWaveformEngineWorker;

    struct SCacheEntry
    {
        CNvString path;
        int64_t samplesPerGroup = 0;
        CNvVector<float> left;
        CNvVector<float> right;
    };

    void DeliverResults();
    // The cached entry answering (path, samples per group), or end(). The ±10 tolerance is no
    // ordering, so the few entries are searched one by one.
    std::list<SCacheEntry>::iterator FindCached(const CNvString& path, int64_t samplesPerGroup);
    static void FreeRequest(SNvWaveformRequest* request);
    void SendCommand(int32_t code);

    std::mutex m_mutex; // guards the two queues
    std::deque<SNvWaveformRequest*> m_requests;
    std::deque<SNvWaveformRequest*> m_results;
    int64_t m_nextId = 1;
    std::atomic<int64_t> m_runningId{0};
    std::atomic<int64_t> m_cancelledId{0};
    // The running request answers other getters too: cancelling its own id does not stop it.
    std::atomic<bool> m_runningShared{false};
    std::list<SCacheEntry> m_cache; // most recent first; GUI thread only
    int64_t m_cacheBytes = 0;

    CNvWorkerThreadHolder<CNvWaveformEngineWorker> m_worker; // runs "Waveform Engine Worker"
};
