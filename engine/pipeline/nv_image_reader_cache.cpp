#include "engine/pipeline/nv_image_reader_cache.h"

#include "engine/foundation/nv_log.h"
#include "engine/media/web/nv_web_av_file_info.h"

CNvImageReaderCache::CNvImageReaderCache(int32_t limit) : m_limit(limit) {}

CNvImageReaderCache::~CNvImageReaderCache()
{
    EvictUnused(-1);
    if (!m_entries.empty()) {
        NvError() << "There are still " << int32_t(m_entries.size()) << " image file readers used by user!";
        for (auto& entry : m_entries)
            delete entry.second;
        m_entries.clear();
        m_recency.clear();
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
    const auto found = m_entries.find(path);
    if (found != m_entries.end()) {
        SNvImageReaderCacheEntry* entry = found->second;
        m_recency.splice(m_recency.begin(), m_recency, entry->recency);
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
    if (NV_FAILED(result) || !reader) {
        if (onFailure)
            onFailure(path);
        NvError() << "Failed to create image file reader for " << path;
        return {};
    }
    auto* entry = new SNvImageReaderCacheEntry;
    entry->path = path;
    entry->reader = reader;
    entry->usageCount = 1;
    entry->recency = m_recency.insert(m_recency.begin(), entry);
    m_entries[path] = entry;
    return reader;
}

void CNvImageReaderCache::Release(INvImageFileReader* reader)
{
    if (!reader)
        return;
    const auto found = m_entries.find(reader->GetPath());
    if (found == m_entries.end() || found->second->reader.Get() != reader) {
        NvError() << "Invalid image file reader!";
        return;
    }
    SNvImageReaderCacheEntry* entry = found->second;
    if (entry->usageCount > 0)
        --entry->usageCount;
    else
        NvError() << "Abnormal usage counter!";
}

void CNvImageReaderCache::Remove(SNvImageReaderCacheEntry* entry)
{
    m_entries.erase(entry->path);
    m_recency.erase(entry->recency);
    delete entry;
}

int32_t CNvImageReaderCache::EvictUnused(int32_t count)
{
    if (count < 0)
        count = Size();
    int32_t removed = 0;
    for (auto it = m_recency.end(); removed < count && it != m_recency.begin();) {
        --it;
        SNvImageReaderCacheEntry* entry = *it;
        if (entry->usageCount > 0)
            continue;
        it = std::next(it) == m_recency.end() ? m_recency.end() : std::next(it);
        Remove(entry);
        ++removed;
    }
    return removed;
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
    auto* entry = new SNvImageReaderCacheEntry;
    entry->path = path;
    entry->reader = CNvComPtr<INvImageFileReader>(reader);
    entry->usageCount = 0;
    entry->recency = m_recency.insert(m_recency.begin(), entry);
    m_entries[path] = entry;
    return true;
}

int32_t CNvImageReaderCache::UsageCount(const CNvString& path) const
{
    const auto found = m_entries.find(path);
    return found == m_entries.end() ? -1 : found->second->usageCount;
}

CNvStringList CNvImageReaderCache::RecencyOrder() const
{
    CNvStringList paths;
    for (const SNvImageReaderCacheEntry* entry : m_recency)
        paths.append(entry->path);
    return paths;
}
