#pragma once
// Caches of decoded frame-sequence frames, by file and frame index, in least-recently-used order
// under a limit on the number of frames they hold.
//   - CNvCafCacheManager decodes on the caller's thread when a frame is missing.
//   - CNvCafAsyncCacheManager decodes on a thread pool: the owner requests frames (one, or a whole
//     file), pool workers decode them each with a reader of its own, and lookups wait for the frame
//     they need. Neither requests nor preloading let the cache grow past its limit for good: decoded
//     frames are dropped for new requests, and preloading stops once the cache is full.

#include "engine/foundation/nv_com_ptr.h"
#include "engine/foundation/nv_rational.h"
#include "engine/foundation/nv_thread_pool.h"
#include "engine/foundation/nv_types.h"
#include "engine/media/caf/nv_caf_reader.h"
#include "engine/media/frames/nv_video_frame.h"

#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <optional>

// What every lookup answers: the colour frame, the alpha frame (null without an alpha video) and
// the sequence's pixel aspect ratio.
struct SNvCafFrameResult
{
    CNvComPtr<INvVideoFrame> colour;
    CNvComPtr<INvVideoFrame> alpha;
    SNvRational pixelAspectRatio = {1, 1};

    void Reset()
    {
        colour.Reset();
        alpha.Reset();
        pixelAspectRatio = {1, 1};
    }
};

// What a cache keeps of a sequence, copied from a reader when the path is first used.
struct SNvCafFileInfo
{
    CNvString path;
    int32_t defaultLoopMode = -1;
    std::optional<SNvCafRepeatPattern> repeatPattern;
    int32_t width = 0;
    int32_t height = 0;
    SNvRational pixelAspectRatio = {1, 1};
    SNvRational frameRate = {25, 1};
    uint32_t frameCount = 0;

    const SNvCafRepeatPattern* Pattern() const { return repeatPattern ? &*repeatPattern : nullptr; }
};
SNvCafFileInfo NvCopyCafFileInfo(CNvCafReader* reader);

struct SNvCafFileRecord;

struct SNvCafFrameEntry
{
    SNvCafFileRecord* record = nullptr;
    uint32_t index = 0;
    CNvComPtr<INvVideoFrame> colour;
    CNvComPtr<INvVideoFrame> alpha;
    std::list<SNvCafFrameEntry*>::iterator link;
    // The pending decode of the asynchronous cache; null once decoded.
    CNvComPtr<CNvSimpleRunnable> task;
};

struct SNvCafFileRecord
{
    SNvCafFileInfo info;
    std::map<uint32_t, std::unique_ptr<SNvCafFrameEntry>> frames;
};

// The records, the recency list (most recent first) and the frame count both caches keep.
class CNvCafFrameStore
{
public:
    SNvCafFileRecord* Find(const CNvString& path) const;
    SNvCafFileRecord* Add(SNvCafFileInfo info);
    static SNvCafFrameEntry* FindEntry(SNvCafFileRecord* record, uint32_t index);
    // A new entry at the front of the recency list.
    SNvCafFrameEntry* Insert(SNvCafFileRecord* record, uint32_t index);
    void Touch(SNvCafFrameEntry* entry);
    // Drops least recently used entries while more than `limit` are held, skipping entries whose
    // decode is pending; a record left without entries goes too.
    void Trim(uint32_t limit);
    // The first entry whose decode is pending, or null.
    SNvCafFrameEntry* FirstPending() const;
    void RemoveAll();
    uint32_t Count() const { return m_count; }
    uint32_t RecordCount() const { return uint32_t(m_records.size()); }

private:
    void Remove(SNvCafFrameEntry* entry);

    std::map<CNvString, std::unique_ptr<SNvCafFileRecord>> m_records;
    std::list<SNvCafFrameEntry*> m_recency;
    uint32_t m_count = 0;
};

class CNvCafCacheManagerBase
{
public:
    virtual ~CNvCafCacheManagerBase() = default;

    // The frame at a play time (µs); a negative loop mode means the file's default mode.
    virtual void GetFrameAtTime(const CNvString& path, int64_t time, int32_t loopMode,
                                SNvCafFrameResult* out) = 0;
    virtual void GetCachedFrame(const CNvString& path, uint32_t index, SNvCafFrameResult* out) = 0;
    // The loop mode is used as given: a negative mode yields frames inside the sequence only.
    virtual void GetCachedFrameAtTime(const CNvString& path, int64_t time, int32_t loopMode,
                                      SNvCafFrameResult* out) = 0;
    virtual void Clear() = 0;
};

// Used by one thread; no lock.
class CNvCafCacheManager : public CNvCafCacheManagerBase
{
public:
    explicit CNvCafCacheManager(uint32_t frameLimit) : m_limit(frameLimit) {}
    ~CNvCafCacheManager() override;

    void GetFrameAtTime(const CNvString& path, int64_t time, int32_t loopMode,
                        SNvCafFrameResult* out) override;
    void GetCachedFrame(const CNvString& path, uint32_t index, SNvCafFrameResult* out) override;
    void GetCachedFrameAtTime(const CNvString& path, int64_t time, int32_t loopMode,
                              SNvCafFrameResult* out) override;
    void Clear() override;
    // Decodes frames 0.. (all of them when maximumCount is negative) on the caller's thread.
    bool PreloadFrames(const CNvString& path, int32_t maximumCount);

    uint32_t CachedFrameCount() const { return m_store.Count(); }
    bool IsFrameCached(const CNvString& path, uint32_t index) const;

private:
    CNvCafReader* GetReader(const CNvString& path);
    SNvCafFileRecord* LookUpRecord(const CNvString& path);

    const uint32_t m_limit;
    std::map<CNvString, std::unique_ptr<CNvCafReader>> m_readers;
    CNvCafFrameStore m_store;
};

// One owning thread (the render thread of its effects) calls every operation; pool workers decode.
// The mutex guards the records, the recency list, the count, the reader pool and the entries'
// pending tasks and frames; waiting for a decode always happens with it released.
class CNvCafAsyncCacheManager : public CNvCafCacheManagerBase
{
public:
    // The pool is not owned and must outlive the cache.
    CNvCafAsyncCacheManager(CNvThreadPool* pool, uint32_t frameLimit);
    ~CNvCafAsyncCacheManager() override;

    // Decoding happens on the pool only: nothing here, the out record is left as it is.
    void GetFrameAtTime(const CNvString&, int64_t, int32_t, SNvCafFrameResult*) override {}
    // Waits for a pending decode of the frame.
    void GetCachedFrame(const CNvString& path, uint32_t index, SNvCafFrameResult* out) override;
    void GetCachedFrameAtTime(const CNvString& path, int64_t time, int32_t loopMode,
                              SNvCafFrameResult* out) override;
    // Waits for pending decodes, then drops every frame, record and reader.
    void Clear() override;

    // Requests the file's frames from the first on, until the cache holds as many frames (decoded
    // and pending) as its limit.
    void PreloadFile(const CNvString& path);
    // Queues one frame for decoding (an already cached or pending frame only becomes the most
    // recent); decoded frames beyond the limit are dropped, least recently used first.
    void RequestFrame(const CNvString& path, uint32_t index);

    uint32_t CachedFrameCount();
    bool IsFrameCached(const CNvString& path, uint32_t index);
    uint32_t PooledReaderCount();

private:
    // A reader of the path: a pooled one (removed from the pool) or a new one; null when the file
    // cannot be opened.
    std::unique_ptr<CNvCafReader> TakeReader(const CNvString& path);
    void GiveBackReader(std::unique_ptr<CNvCafReader> reader);
    // Called with the mutex held; releases it while a reader is opened.
    SNvCafFileRecord* LookUpRecord(const CNvString& path, std::unique_lock<std::mutex>& lock);
    // Called with the mutex held; releases it to start the decode.
    void Request(SNvCafFileRecord* record, uint32_t index, std::unique_lock<std::mutex>& lock);
    // Waits, with the mutex released, for the entry's pending decode.
    static void WaitForDecode(SNvCafFrameEntry* entry, std::unique_lock<std::mutex>& lock);
    void Decode(SNvCafFrameEntry* entry);

    const uint32_t m_limit;
    CNvThreadPool* const m_pool;
    std::mutex m_mutex;
    CNvCafFrameStore m_store;
    std::multimap<CNvString, std::unique_ptr<CNvCafReader>> m_readers;
};
