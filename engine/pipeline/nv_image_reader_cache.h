#pragma once
// The video source's small cache of still-image readers, keyed by file path, beside its pooled video
// readers. An entry counts the clips that took its reader; only entries nobody holds are evicted,
// least recently taken first. Used on the video source's thread only: no lock.

#include "engine/foundation/nv_com_ptr.h"
#include "engine/foundation/nv_lru_cache.h"
#include "engine/foundation/nv_types.h"
#include "engine/media/images/nv_image_file_reader.h"

#include <cstdint>
#include <functional>

struct SNvImageReaderCacheEntry
{
    CNvComPtr<INvImageFileReader> reader;
    int32_t usageCount = 0;
};

// The preloader installs at most this many entries, whatever the cache's own limit.
constexpr int32_t NV_PRELOAD_IMAGE_READER_LIMIT = 4;

class CNvImageReaderCache
{
public:
    using FailureReporter = std::function<void(const CNvString& path)>;

    explicit CNvImageReaderCache(int32_t limit);
    // Evicts the idle entries; entries still held are logged and freed.
    ~CNvImageReaderCache();
    CNvImageReaderCache(const CNvImageReaderCache&) = delete;
    CNvImageReaderCache& operator=(const CNvImageReaderCache&) = delete;

    void SetFactories(INvImageFileReaderFactory* common, INvImageFileReaderFactory* web);
    INvImageFileReaderFactory* FactoryFor(const CNvString& path) const;

    // The cached reader of the path (one more use) or a new one; empty when the cache is full of
    // readers in use (silently) or the reader cannot be made (reported and logged).
    CNvComPtr<INvImageFileReader> Acquire(const CNvString& path, const FailureReporter& onFailure);
    void Release(INvImageFileReader* reader);
    // Removes up to count idle entries, least recently taken first (count < 0: all of them).
    int32_t EvictUnused(int32_t count);
    // A reader made ahead by the preloader, cached idle; false (dropped) when no room or the path
    // is cached already.
    bool InstallPreloaded(const CNvString& path, INvImageFileReader* reader);

    bool Contains(const CNvString& path) const { return m_entries.Peek(path) != nullptr; }
    int32_t Size() const { return m_entries.Size(); }
    int32_t Limit() const { return m_limit; }
    // -1 when the path is not cached.
    int32_t UsageCount(const CNvString& path) const;
    // Paths from the most to the least recently taken.
    CNvStringList RecencyOrder() const;

private:
    int32_t m_limit;
    CNvComPtr<INvImageFileReaderFactory> m_commonFactory;
    CNvComPtr<INvImageFileReaderFactory> m_webFactory;
    // Most recently taken first. The cache checks its limits before it adds an entry, so the LRU
    // never drops one by itself: a reader in use stays cached for as long as a clip holds it.
    CNvLruCache<CNvString, SNvImageReaderCacheEntry> m_entries;
};
