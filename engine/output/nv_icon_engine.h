#pragma once
// Thumbnails of media files at given times, for the timeline's clip blocks and the material lists.
// Requests come from the GUI thread; a worker on "Icon Engine Worker Thread" opens files with pooled
// FFmpeg video readers, decodes the picture near the asked time, crops it centred to the thumbnail's
// shape in display terms, scales and turns it upright (image files are read scaled by the image
// reader). A request may name the size it is shown at: the picture is then scaled straight to it.
// Results come back on the GUI thread, enter a cache bounded by bytes and reach the requester's
// CNvIconGetter; a later request for the same file and size within one frame at 30 fps of a cached
// time is answered from the cache at once, and one waiting or under way is joined, never decoded
// twice. The worker takes the most urgent request first (see SNvIconRequestOptions).

#include "engine/foundation/nv_platform_event_handler.h"
#include "engine/foundation/nv_ref_counted_obj_base.h"
#include "engine/foundation/nv_types.h"
#include "engine/foundation/nv_worker_thread_holder.h"

#include <QImage>
#include <QSize>

#include <atomic>
#include <cstdint>
#include <deque>
#include <list>
#include <map>
#include <mutex>
#include <vector>

class CNvIconEngineWorker;
struct SNvImageConvertContext;
class CNvInterruptionRefObject;

// Request flag: a key frame near the time is good enough (faster; cached apart from exact ones).
constexpr int32_t NV_ICON_FLAG_KEY_FRAME = 1;
// Half the cache's time window in µs: one frame at 30 frames per second.
constexpr int64_t NV_ICON_CACHE_TIME_WINDOW = 33333;
// Bytes of thumbnail pictures the cache keeps at most: the least recently used go first.
constexpr int64_t NV_ICON_CACHE_BYTE_LIMIT = 32 * 1024 * 1024;
// Size given to the engine when NV_ICON_SIZE is absent, not a number or below 1.
constexpr int32_t NV_DEFAULT_ICON_SIZE = 160;

// A thumbnail, shared by reference count between the engine, its cache and the application.
struct SNvIconResult
{
    QImage image;
    int32_t flags = 0;     // 0 for thumbnails made by this engine
    int64_t timestamp = 0; // µs: the time the thumbnail was asked for
    std::atomic<int32_t> refCount{1};
};

SNvIconResult* CreateIconResult(const QImage& image, int32_t flags, int64_t timestamp);
void AddRefIconResult(SNvIconResult* result);
// Frees the record and its image when the last reference goes; null is ignored.
void ReleaseIconResult(SNvIconResult* result);
// A new record (count 1) with the same image and flags and the given timestamp.
SNvIconResult* CopyIconResult(const SNvIconResult* result, int64_t timestamp);

// The application's receiver of thumbnails; called on the GUI thread only.
class CNvIconGetter : public CNvRefCountedObjBase
{
public:
    // A notification this engine never raises.
    virtual void OnImageReady(SNvIconResult* /*thumbnail*/) {}
    // The thumbnail of a request: valid during the call; a getter that keeps it adds a reference.
    virtual void OnIconReady(SNvIconResult* /*thumbnail*/, int64_t /*requestId*/) {}

protected:
    ~CNvIconGetter() override = default;
};

// What a request asks for besides its file, time and flags.
struct SNvIconRequestOptions
{
    // The size the thumbnail is shown at, in pixels: the picture's centre is cropped to this shape
    // and scaled straight to it (sides rounded up to even). Empty: the engine's own size.
    QSize size;
    // Lower is more urgent: the worker takes the most urgent request first; among equal ones the
    // next picture of the file it read last (forward in time, which costs no seek), else the oldest.
    int32_t priority = 0;
};

// A further requester of a picture already asked for (the same file, flags and size, a time within
// the cache's window): told with its own id and time when the picture is made.
struct SNvIconWaiter
{
    int64_t id = 0;
    CNvIconGetter* getter = nullptr; // one reference
    int64_t time = 0;
};

struct SNvIconRequest
{
    int64_t id = 0;
    CNvIconGetter* getter = nullptr; // one reference
    CNvString path;
    int64_t time = 0;
    int32_t flags = 0;
    SNvIconResult* result = nullptr; // one reference once made
    QSize size;                      // empty: the engine's size
    int32_t priority = 0;
    std::vector<SNvIconWaiter> joined;
};

// The cache key of a path: key-frame thumbnails are kept apart from exact ones, and thumbnails made
// for a size apart from those of other sizes.
CNvString NvIconCacheKey(const CNvString& path, int32_t flags);
CNvString NvIconCacheKey(const CNvString& path, int32_t flags, const QSize& size);

// The icon size of the streaming context: NV_ICON_SIZE read as a decimal number (text without leading
// digits counts as 0); NV_DEFAULT_ICON_SIZE when absent or below 1.
int32_t NvIconSizeFromEnvironment();
// The engine's thumbnail size S from the size argument: rounded up to even, then kept in 64 … 512.
int32_t NvIconEngineSize(int32_t size);
// The reader pool's limit: NV_MAX_ICON_READER when it is 1 … 127, else 64.
int32_t NvMaxIconReaderFromEnvironment();

// Fills a W × H RGBA image (target planes) from a picture of w × h stored pixels with pixel aspect
// ratio n/d: the centre of the picture is cropped to the target's shape in display terms, then
// converted and scaled with the context's scratch buffers. False for odd target sides, GPU or 10-bit formats,
// a crop of one pixel or less, or a failed conversion.
bool NvConvertFrameToIcon(SNvImageConvertContext* context, uint8_t* const sourcePlanes[4],
                          const int32_t sourcePitches[4], int32_t pixelFormat, int32_t width, int32_t height,
                          int32_t aspectNum, int32_t aspectDen, uint8_t* const targetPlanes[4],
                          const int32_t targetPitches[4], int32_t targetWidth, int32_t targetHeight,
                          int32_t colorMatrix, int32_t fullRange);

class CNvIconEngine : public CNvPlatformEventHandler
{
public:
    // size: the requested thumbnail size (see NvIconEngineSize). Starts the worker thread.
    explicit CNvIconEngine(int32_t size);
    ~CNvIconEngine() override;

    void event(CNvEvent* event) override;

    // GUI thread. The request id, or 0 for a null getter, an empty path or a negative time. A cached
    // thumbnail is handed to the getter before this returns.
    int64_t RequestIcon(CNvIconGetter* getter, const CNvString& path, int64_t time, int32_t flags);
    int64_t RequestIcon(CNvIconGetter* getter, const CNvString& path, int64_t time, int32_t flags,
                        const SNvIconRequestOptions& options);
    // GUI thread. True with a new record (one reference, the caller's) on a hit within ±33,333 µs
    // among the thumbnails made for `size` (empty: the engine's size).
    bool GetIconFromCache(const CNvString& path, int64_t time, SNvIconResult** thumbnail, int32_t flags,
                          const QSize& size = QSize());
    // GUI thread. Drops the pending requests with this id (all of them for id <= 0); requests the
    // worker holds or that wait for delivery are still delivered.
    void CancelTask(int64_t id);
    void CancelTasksOfGetter(CNvIconGetter* getter);

    // The cache's bound in bytes (NV_ICON_CACHE_BYTE_LIMIT unless set), what it holds, and how many
    // pictures the worker has made so far.
    void SetCacheByteLimit(int64_t bytes);
    int64_t CacheBytes();
    int32_t CacheCount();
    int64_t MadeCount() const { return m_madeCount.load(); }
    // Requests queued, held by the worker or waiting for delivery.
    int32_t UnfinishedCount();

    // The thumbnail size S and the reader pool's limit, as the worker uses them.
    int32_t IconSize() const;
    int32_t ReaderLimit() const;

private:
    friend class CNvIconEngineWorker;
    struct SNvImageConvertContext;

    struct SCacheEntry
    {
        CNvString key;
        int64_t time = 0;
        SNvIconResult* thumbnail = nullptr;
        int64_t bytes = 0;
    };
    using CCacheList = std::list<SCacheEntry>;
    using CTimeMap = std::map<int64_t, CCacheList::iterator>;

    void DeliverResults();
    void TrimCache();
    void Shutdown();
    // Called with the cache mutex held. The entry of the key's map within the window, or end().
    CTimeMap::iterator FindCached(CTimeMap& times, int64_t time);
    static void FreeRequest(SNvIconRequest* request);
    void SendCommand(int32_t code);
    // Called with the request mutex held by the worker: the request to make next, taken out of the
    // pending queue; null when none waits.
    SNvIconRequest* TakeNextRequest();

    CNvWorkerThreadHolder<CNvIconEngineWorker> m_worker; // runs "Icon Engine Worker Thread"
    CNvInterruptionRefObject* m_stop = nullptr;

    std::mutex m_requestMutex;
    std::deque<SNvIconRequest*> m_pending;
    std::deque<SNvIconRequest*> m_finished;
    SNvIconRequest* m_current = nullptr; // held by the worker
    CNvString m_lastPath;                // the file and time the worker read last
    int64_t m_lastTime = 0;
    int64_t m_nextId = 1;
    std::atomic<int64_t> m_madeCount{0};

    std::mutex m_cacheMutex;
    CNvHash<CNvString, CTimeMap> m_cache;
    CCacheList m_cacheList; // most recent first
    int32_t m_cacheCount = 0;
    int64_t m_cacheBytes = 0;
    int64_t m_cacheByteLimit = NV_ICON_CACHE_BYTE_LIMIT;
};
