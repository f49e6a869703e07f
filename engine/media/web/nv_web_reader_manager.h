#pragma once
// The one place through which the engine fetches media that lies on an HTTP server. It issues every
// GET of the web readers, keeps one reader per remote file or playlist, merges repeated requests and
// aborts those nobody counts on any more, writes downloaded slices into the slice cache (bounded in
// files) and lets decoding threads wait for new data while the engine can break those waits.
//
// All network work runs on the GUI thread: the manager is a platform event handler, so the requests
// readers post on decoding threads are handled there. Decoding threads only post, look readers up and
// wait on the manager's condition variable; the GUI thread never waits for them.
//
// Safety: only http(s) URLs are fetched and redirects are followed only to http(s), a bounded number
// of times; TLS peers are verified (the process's default TLS configuration is left alone); every
// request has a transfer time-out; a download that keeps failing makes its waiters give up after a
// bounded number of retries; slice files are written and deleted only below the footage folder.
//
// The streaming engine makes one manager per engine on the GUI thread (its factory is not part of the
// media library); tests make it directly.

#include "engine/foundation/nv_com_ptr.h"
#include "engine/foundation/nv_event.h"
#include "engine/foundation/nv_platform_event_handler.h"
#include "engine/foundation/nv_types.h"
#include "engine/media/web/nv_web_readers.h"

#include <QElapsedTimer>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <shared_mutex>

class QNetworkAccessManager;
class QNetworkReply;
class QObject;

enum : uint16_t
{
    NV_WEB_EVENT_REQUEST = 1001,
    NV_WEB_EVENT_CANCEL = 1002,
    NV_WEB_EVENT_RESET_USAGE = 1003,
    NV_WEB_EVENT_WAITING_STATUS = 1004,
};

class CNvWebRequestEvent : public CNvEvent
{
public:
    CNvWebRequestEvent(CNvBaseWebReader* reader, int32_t index, int32_t priorityClass, bool prefetch)
        : CNvEvent(NV_WEB_EVENT_REQUEST), reader(reader), index(index), priorityClass(priorityClass),
          prefetch(prefetch)
    {
    }
    CNvComPtr<CNvBaseWebReader> reader;
    int32_t index;
    int32_t priorityClass; // 0 demand, 1 prefetch
    bool prefetch;
};

class CNvCancelWebRequestEvent : public CNvEvent
{
public:
    CNvCancelWebRequestEvent(CNvBaseWebReader* reader, int32_t index)
        : CNvEvent(NV_WEB_EVENT_CANCEL), reader(reader), index(index)
    {
    }
    CNvComPtr<CNvBaseWebReader> reader;
    int32_t index;
};

class CNvWaitingStatusChangeEvent : public CNvEvent
{
public:
    CNvWaitingStatusChangeEvent(bool video, bool waiting)
        : CNvEvent(NV_WEB_EVENT_WAITING_STATUS), video(video), waiting(waiting)
    {
    }
    bool video;
    bool waiting;
};

struct SNvWebRequest
{
    QNetworkReply* reply = nullptr;
    CNvString url;
    CNvString localPath; // slices only
    CNvComPtr<CNvBaseWebReader> reader;
    int32_t index = 0;
    int32_t demandCount = 0;
    int32_t prefetchCount = 0;
    bool finishedEarly = false;  // a region reply aborted after it delivered what was wanted
    bool headersChecked = false; // a region reply's status and Content-Range were looked at
    bool refused = false;        // aborted for a bad reply or redirect: a failure, not a cancel
    bool cancelled = false;      // aborted because nobody counts on it (Qt reports its own transfer
                                 // time-outs as cancellations too: those are failures)
    std::unique_ptr<class CNvRangeReplyAssembler> assembler;
    ~SNvWebRequest();
};

// Kind of the waiting notices and counts.
enum ENvWebWaitKind : int32_t
{
    NV_WEB_WAIT_AUDIO = 0,
    NV_WEB_WAIT_VIDEO = 1, // also the image reader
};

class CNvWebReaderManager : public CNvPlatformEventHandler
{
public:
    // Bounds that tests lower.
    struct SSettings
    {
        // Folder of the caches; empty: the user's cache location + "/webasset". When no such location
        // can be had the slice cache is off (slices fail; regions still work).
        CNvString cacheRoot;
        int32_t maxSliceFiles = 2048;     // the cache is trimmed when it holds more files ...
        int32_t trimmedSliceFiles = 1536; // ... down to this many
        int32_t retryDelayMs = 3000;      // waiters retry a failed download after this long
        int32_t maxRetries = 3;           // a waiter gives up after this many further failures
        int32_t transferTimeoutMs = 30000; // a request with no data for this long fails
        int32_t maxRedirects = 5;
        int64_t regionSize = 1048576;
        int32_t regionCacheLimit = 32;
    };
    // Waiting notice: (video kind, waiting started) on the GUI thread.
    using WaitingNotice = std::function<void(bool video, bool waiting)>;

    // GUI thread, with a Qt application object.
    CNvWebReaderManager();
    explicit CNvWebReaderManager(const SSettings& settings);
    ~CNvWebReaderManager() override;

    void SetWaitingNotice(WaitingNotice notice) { m_notice = std::move(notice); }
    const SSettings& Settings() const { return m_settings; }
    const CNvString& FootageFolder() const { return m_footageFolder; }
    bool IsSliceCacheEnabled() const { return !m_footageFolder.isEmpty(); }

    // Any thread.
    CNvComPtr<CNvSliceFilesWebReader> GetSliceFilesReader(const CNvString& path);
    CNvComPtr<CNvRegionWebReader> GetRegionReader(const CNvString& url, int64_t totalSize);

    bool WaitForWebData(uint32_t generation, bool interruptible = false);
    void BeginWaiting(int32_t kind);
    void EndWaiting(int32_t kind);
    void SetAbortAllWaits(bool value);
    void SetAbortInterruptibleWaits(bool value);
    void PostResetRequestUsage();
    void WakeWaiters();
    uint32_t Generation() const { return m_generation.load(std::memory_order_acquire); }
    // The wait of a decoder: under the mutex, false at once when a wait-breaking flag applies; true
    // when the generation has moved past the given one. Used by the slice demuxer's own wait loop.
    bool IsWaitBroken(bool interruptible);

    // Milliseconds since the manager was made (the readers' access stamps).
    int64_t ClockMs() const { return m_clock.elapsed(); }
    // Stamp of a slice that was just written: larger than every clock reading.
    static int64_t NextWriteStamp();

    // GUI thread, for tests: requests in flight and their counts.
    int32_t QueuedRequestCount() const { return int32_t(m_queue.size()); }
    const SNvWebRequest* FindQueuedRequest(const CNvBaseWebReader* reader, int32_t index) const;
    int32_t SliceFileCount() const;

    // Whether a local path lies below the footage folder once both are made canonical.
    bool IsPathInFootageFolder(const CNvString& path) const;

    void event(CNvEvent* event) override;

private:
    void HandleWebRequest(CNvBaseWebReader* reader, int32_t index, int32_t priorityClass, bool prefetch);
    void OnRegionData(SNvWebRequest* record);
    void OnReplyFinished(QNetworkReply* reply);
    void FailRequest(SNvWebRequest* record);
    void AbortIdleRequests();
    void RemoveRequest(SNvWebRequest* record);
    void TrimSliceFiles();
    void ScheduleRetryWake();
    static void WakeIfAlive(CNvWebReaderManager* manager, int64_t id);

    SSettings m_settings;
    CNvString m_cacheRoot;
    CNvString m_footageFolder;
    WaitingNotice m_notice;

    // std::shared_mutex rather than QReadWriteLock: the thread checker sees into it.
    mutable std::shared_mutex m_readersLock;
    CNvHash<CNvString, CNvComPtr<CNvSliceFilesWebReader>> m_sliceReaders;
    CNvHash<CNvString, CNvComPtr<CNvRegionWebReader>> m_regionReaders;
    CNvHash<CNvString, bool> m_sliceFiles; // guarded by m_readersLock too

    QElapsedTimer m_clock;
    std::unique_ptr<QNetworkAccessManager> m_network;
    std::unique_ptr<QObject> m_watcher;
    std::deque<std::unique_ptr<SNvWebRequest>> m_queue;

    std::mutex m_mutex;
    std::condition_variable m_condition;
    std::atomic<uint32_t> m_generation{0};
    bool m_abortAll = false;
    bool m_abortInterruptible = false;
    std::atomic<int32_t> m_waiters[2] = {{0}, {0}};
};
