/*
 * Hands out shared image readers by path and counts, for each cached path, the takers that have
 * not given theirs back. Acquire returns the cached reader or has the factory that fits the path
 * make one, and each reader taken needs one matching Release. Release only lowers the count: the
 * reader stays cached for the next taker until EvictUnused removes it to make room.
 * InstallPreloaded fills the same table with readers nobody has taken yet, up to a limit of its
 * own.
 */
#include "engine/pipeline/nv_image_reader_cache.h"

#include "engine/foundation/nv_log.h"
#include "engine/media/web/nv_web_av_file_info.h"

#include <algorithm>

// The table is sized for the larger limit, since InstallPreloaded tests its own constant and not
// m_limit: a limit of 2 still gives room for 4, a limit of 10 gives 10.
CNvImageReaderCache::CNvImageReaderCache(int32_t limit)
    : m_limit(limit), m_entries(std::max(limit, NV_PRELOAD_IMAGE_READER_LIMIT))
{
}

CNvImageReaderCache::~CNvImageReaderCache()
{
    EvictUnused(-1);
    if (m_entries.Size() > 0) {
        NvError() << "There are still " << m_entries.Size() << " image file readers used by user!";
        m_entries.Clear();
    }
}

void CNvImageReaderCache::SetFactories(INvImageFileReaderFactory* common, INvImageFileReaderFactory* web)
{
    m_commonFactory = CNvComPtr<INvImageFileReaderFactory>(common);
    m_webFactory = CNvComPtr<INvImageFileReaderFactory>(web);
}

INvImageFileReaderFactory* CNvImageReaderCache::FactoryFor(const CNvString& path) const
{
    return NvIsWebAVFilePath(path) ? m_webFactory.Get() : m_commonFactory.Get();
}

CNvComPtr<INvImageFileReader> CNvImageReaderCache::Acquire(const CNvString& path,
                                                           const FailureReporter& onFailure)
{
    if (path.isEmpty())
        return {};
    if (SNvImageReaderCacheEntry* entry = m_entries.Find(path)) {
        ++entry->usageCount;
        return entry->reader;
    }
    if (Size() >= m_limit) {
        EvictUnused(1);
        if (Size() >= m_limit)
            return {};
    }
    const bool web = NvIsWebAVFilePath(path);
    INvImageFileReaderFactory* factory = FactoryFor(path);
    if (!factory) {
        NvError() << (web ? "Missing web image reader factory!" : "Missing image reader factory!");
        return {};
    }
    CNvComPtr<INvImageFileReader> reader;
    const NvResult result = factory->CreateReader(path, 0, reader.ReleaseAndGetAddressOf());
    // A success code without a reader counts as a failure too. Nothing is inserted then, so the
    // next Acquire of the path tries again.
    if (NV_FAILED(result) || !reader) {
        if (onFailure)
            onFailure(path);
        NvError() << "Failed to create image file reader for " << path;
        return {};
    }
    m_entries.Insert(path, SNvImageReaderCacheEntry{reader, 1});
    return reader;
}

void CNvImageReaderCache::Release(INvImageFileReader* reader)
{
    if (!reader)
        return;
    SNvImageReaderCacheEntry* entry = m_entries.Peek(reader->GetPath());
    // The pointer is compared as well as the path, so that another reader of the same file cannot
    // lower this entry's count.
    if (!entry || entry->reader.Get() != reader) {
        NvError() << "Invalid image file reader!";
        return;
    }
    if (entry->usageCount > 0)
        --entry->usageCount;
    else
        NvError() << "Abnormal usage counter!";
}

int32_t CNvImageReaderCache::EvictUnused(int32_t count)
{
    return m_entries.DropLeastRecentlyUsed(
        count < 0 ? Size() : count,
        [](const SNvImageReaderCacheEntry& entry) { return entry.usageCount <= 0; });
}

bool CNvImageReaderCache::InstallPreloaded(const CNvString& path, INvImageFileReader* reader)
{
    if (!reader)
        return false;
    if (Size() >= NV_PRELOAD_IMAGE_READER_LIMIT) {
        EvictUnused(1);
        if (Size() >= NV_PRELOAD_IMAGE_READER_LIMIT) {
            NvWarning()
                << "There is no enough room in image reader cache for the preloaded image file reader!";
            return false;
        }
    }
    if (Contains(path))
        return false;
    // Zero uses: the entry can be evicted until an Acquire raises it to 1.
    m_entries.Insert(path, SNvImageReaderCacheEntry{CNvComPtr<INvImageFileReader>(reader), 0});
    return true;
}

int32_t CNvImageReaderCache::UsageCount(const CNvString& path) const
{
    const SNvImageReaderCacheEntry* entry = m_entries.Peek(path);
    return entry ? entry->usageCount : -1;
}

CNvStringList CNvImageReaderCache::RecencyOrder() const
{
    CNvStringList paths;
    m_entries.ForEach([&](const CNvString& path, const SNvImageReaderCacheEntry&) { paths.append(path); });
    return paths;
}
