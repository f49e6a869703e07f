#pragma once
// The local faces of remote media, shared by every decoder of one resource and kept by the web reader
// manager (one per URL or playlist):
// - CNvRegionWebReader: a remote file read by byte ranges, cut into regions (1 MiB) kept in a small
//   least-recently-used memory cache;
// - CNvSliceFilesWebReader: a web AV playlist whose slices are downloaded whole into the local slice
//   cache; it knows per slice whether its file is complete and how many decoders use it.
// Both count the failed downloads per region or slice, so that a waiting decoder can give up after a
// bounded number of retries instead of waiting for ever.

#include "engine/foundation/nv_ref_counted_obj_base.h"
#include "engine/foundation/nv_types.h"
#include "engine/media/web/nv_web_av_file_info.h"

#include <atomic>
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <vector>

class CNvWebReaderManager;

class CNvBaseWebReader : public CNvRefCountedObjBase
{
public:
    enum EType : int32_t
    {
        TypeSliceFiles = 0,
        TypeRegion = 1,
    };
    virtual int32_t GetType() const = 0;
    CNvWebReaderManager* Manager() const { return m_manager; }

protected:
    explicit CNvBaseWebReader(CNvWebReaderManager* manager) : m_manager(manager) {}

    CNvWebReaderManager* m_manager;
};

class CNvRegionWebReader : public CNvBaseWebReader
{
public:
    CNvRegionWebReader(CNvWebReaderManager* manager, const CNvString& url, int64_t totalSize,
                       int64_t regionSize = 1048576, int32_t cacheLimit = 32);

    int32_t GetType() const override { return TypeRegion; }

    const CNvString& Url() const { return m_url; }
    int64_t TotalSize() const { return m_totalSize; }
    int64_t RegionSize() const { return m_regionSize; }
    int32_t RegionCount() const { return m_regionCount; }
    int32_t CacheLimit() const { return m_cacheLimit; }
    // The real length of a region (the last one may be short); 0 outside the file.
    int64_t RegionLength(int32_t index) const;

    // The cached bytes of the region; empty when not cached or out of range. A hit makes the region the
    // most recently used.
    CNvByteArray ReadRegion(int32_t index);
    bool IsRegionCached(int32_t index);
    // Posts a request to the manager; false for an index outside the file. *generation (when given)
    // receives the manager's generation read before posting.
    bool RequestRegion(int32_t index, bool prefetch, uint32_t* generation);

    // Main thread: stores one complete region (its length must be the region's real length; anything
    // else is refused) and trims the cache.
    bool StoreRegion(int32_t index, const CNvByteArray& bytes);
    int32_t CachedRegionCount();

    // Failed downloads of a region, ever (counted by the manager).
    int32_t FailureCount(int32_t index);
    void AddFailure(int32_t index);

protected:
    ~CNvRegionWebReader() override;

private:
    struct SEntry
    {
        int32_t index;
        CNvByteArray bytes;
    };
    void TrimRegions();

    const CNvString m_url;
    const int64_t m_totalSize;
    const int64_t m_regionSize;
    const int32_t m_regionCount;
    const int32_t m_cacheLimit;
    std::mutex m_mutex;
    std::list<SEntry> m_recency; // least recently used first
    CNvHash<int32_t, std::list<SEntry>::iterator> m_table;
    CNvHash<int32_t, int32_t> m_failures;
};

struct SNvWebSliceState
{
    int64_t start = 0;
    int64_t duration = 0;
    CNvString localPath;
    std::atomic<int32_t> users{0};
    std::atomic<int64_t> accessStamp{-1};
    std::atomic<int32_t> failures{0};
};

class CNvSliceFilesWebReader : public CNvBaseWebReader
{
public:
    // Takes the playlist (which has at least one slice).
    CNvSliceFilesWebReader(CNvWebReaderManager* manager, std::unique_ptr<CNvWebAVFileInfo> playlist);

    int32_t GetType() const override { return TypeSliceFiles; }

    const CNvWebAVFileInfo& Playlist() const { return *m_playlist; }
    int32_t SliceCount() const { return int32_t(m_slices.size()); }

    bool IsSliceReady(int32_t index);
    bool AcquireSlice(int32_t index, int64_t* start, int64_t* duration, CNvString* path);
    void ReleaseSlice(int32_t index);
    bool RequestSlice(int32_t index, bool prefetch, uint32_t* generation);
    void CancelSliceRequest(int32_t index);

    int32_t Users(int32_t index);
    int64_t AccessStamp(int32_t index);
    int32_t FailureCount(int32_t index);
    void AddFailure(int32_t index);

    // Manager side (main thread). Sets the local path when the slice has none yet; false otherwise.
    bool SetSliceFile(int32_t index, const CNvString& path, int64_t stamp);
    // Takes the path of an unused slice (leaving it empty); empty when it has none or is in use.
    CNvString TakeUnusedSliceFile(int32_t index);
    // (index, stamp) of every local slice nobody uses.
    void CollectUnusedSlices(std::vector<std::pair<int32_t, int64_t>>* out);

protected:
    ~CNvSliceFilesWebReader() override = default;

private:
    // A standard lock, which the thread sanitizer sees: the read-ahead asks whether a slice is
    // here from the reader's thread while the manager files slices on its own.
    std::shared_mutex m_lock;
    std::vector<std::unique_ptr<SNvWebSliceState>> m_slices;
    std::unique_ptr<CNvWebAVFileInfo> m_playlist;
};
