/*
 * Holds what has been fetched from the web for decoders: byte regions of one remote file in
 * memory, and the local paths of a playlist's downloaded slices. Neither reader does network work.
 * A request method checks the index, records the manager's generation and posts an event; the
 * outcome comes back through the store, set-file and add-failure methods. The region reader guards
 * its table, recency list and failure counts with one mutex. The slice reader pairs a shared lock
 * with atomic per-slice counters, so that a file in use cannot be taken away.
 */
#include "engine/media/web/nv_web_readers.h"

#include "engine/foundation/nv_log.h"
#include "engine/media/web/nv_web_reader_manager.h"

#include <algorithm>

// The count rounds up: 2,500,000 bytes in regions of 1,048,576 make 3 regions. The cache limit is
// at least 2 because trimming keeps three quarters of it; a limit of 1 would keep 0 and drop the
// region just stored.
CNvRegionWebReader::CNvRegionWebReader(CNvWebReaderManager* manager, const CNvString& url, int64_t totalSize,
                                       int64_t regionSize, int32_t cacheLimit)
    : CNvBaseWebReader(manager), m_url(url), m_totalSize(std::max<int64_t>(totalSize, 0)),
      m_regionSize(std::max<int64_t>(regionSize, 1)),
      m_regionCount(int32_t((m_totalSize + m_regionSize - 1) / m_regionSize)), m_cacheLimit(std::max(cacheLimit, 2))
{
}

CNvRegionWebReader::~CNvRegionWebReader()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_table.clear();
    m_recency.clear();
}

// Every region is full size except possibly the last: with 2,500,000 bytes and regions of
// 1,048,576, region 2 has 402,848 bytes. An index out of range gives 0.
int64_t CNvRegionWebReader::RegionLength(int32_t index) const
{
    if (index < 0 || index >= m_regionCount)
        return 0;
    return std::min(m_regionSize, m_totalSize - int64_t(index) * m_regionSize);
}

// An empty result means either a bad index or a region that is not cached.
CNvByteArray CNvRegionWebReader::ReadRegion(int32_t index)
{
    if (index < 0 || index >= m_regionCount)
        return {};
    std::lock_guard<std::mutex> lock(m_mutex);
    auto it = m_table.find(index);
    if (it == m_table.end())
        return {};
    // Moving the node to the back marks it as most recently used. Splicing keeps list iterators
    // valid, so the table entry needs no update.
    m_recency.splice(m_recency.end(), m_recency, it.value());
    return it.value()->bytes;
}

// Does not count as a use: the region keeps its place in the eviction order.
bool CNvRegionWebReader::IsRegionCached(int32_t index)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_table.contains(index);
}

bool CNvRegionWebReader::RequestRegion(int32_t index, bool prefetch, uint32_t* generation)
{
    if (index < 0 || index >= m_regionCount)
        return false;
    // Read before posting. If it were read afterwards, data that arrived in between would already
    // be included, and a waiter would sleep through it.
    if (generation)
        *generation = m_manager->Generation();
    m_manager->postEvent(new CNvWebRequestEvent(this, index, prefetch ? 1 : 0, prefetch));
    return true;
}

// Accepts only a complete region, so a short or overlong reply never reaches a reader. Storing a
// cached index again replaces its bytes and makes it the newest.
bool CNvRegionWebReader::StoreRegion(int32_t index, const CNvByteArray& bytes)
{
    if (index < 0 || index >= m_regionCount || bytes.size() != RegionLength(index))
        return false;
    std::lock_guard<std::mutex> lock(m_mutex);
    auto it = m_table.find(index);
    if (it != m_table.end()) {
        it.value()->bytes = bytes;
        m_recency.splice(m_recency.end(), m_recency, it.value());
    } else {
        m_recency.push_back({index, bytes});
        m_table.insert(index, std::prev(m_recency.end()));
    }
    TrimRegions();
    return true;
}

// Call with m_mutex held. Going below the limit leaves room for several stores before the next
// trim: with a limit of 32, the 33rd region brings the cache down to 24.
void CNvRegionWebReader::TrimRegions()
{
    if (int32_t(m_recency.size()) <= m_cacheLimit)
        return;
    const int32_t keep = m_cacheLimit * 3 / 4;
    while (int32_t(m_recency.size()) > keep) {
        // The table entry goes first, since its key is read from the node that is then popped.
        m_table.remove(m_recency.front().index);
        m_recency.pop_front();
    }
}

int32_t CNvRegionWebReader::CachedRegionCount()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return int32_t(m_recency.size());
}

int32_t CNvRegionWebReader::FailureCount(int32_t index)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_failures.value(index);
}

// A later successful store does not reset this count, so it is a running total to compare with an
// earlier reading.
void CNvRegionWebReader::AddFailure(int32_t index)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    ++m_failures[index];
}

// The playlist must not be null. The loop reads m_playlist because the parameter has already been
// moved from.
CNvSliceFilesWebReader::CNvSliceFilesWebReader(CNvWebReaderManager* manager,
                                               std::unique_ptr<CNvWebAVFileInfo> playlist)
    : CNvBaseWebReader(manager), m_playlist(std::move(playlist))
{
    for (const CNvWebAVFileInfo::SSlice& slice : m_playlist->slices) {
        auto state = std::make_unique<SNvWebSliceState>();
        state->start = slice.start;
        state->duration = slice.duration;
        m_slices.push_back(std::move(state));
    }
}

bool CNvSliceFilesWebReader::IsSliceReady(int32_t index)
{
    std::shared_lock<std::shared_mutex> lock(m_lock);
    return index >= 0 && index < SliceCount() && !m_slices[size_t(index)]->localPath.isEmpty();
}

// On true the caller holds one use of the slice and must give it back with ReleaseSlice. On false
// nothing is held, though a valid index still gets its access stamp renewed.
bool CNvSliceFilesWebReader::AcquireSlice(int32_t index, int64_t* start, int64_t* duration, CNvString* path)
{
    const int64_t now = m_manager->ClockMs();
    std::shared_lock<std::shared_mutex> lock(m_lock);
    if (index < 0 || index >= SliceCount())
        return false;
    SNvWebSliceState& slice = *m_slices[size_t(index)];
    slice.accessStamp.store(now);
    if (slice.localPath.isEmpty())
        return false;
    // Counted under the same shared lock as the path check. TakeUnusedSliceFile needs the lock
    // exclusively, so it cannot remove the file between the two.
    slice.users.fetch_add(1);
    if (start)
        *start = slice.start;
    if (duration)
        *duration = slice.duration;
    if (path)
        *path = slice.localPath;
    return true;
}

void CNvSliceFilesWebReader::ReleaseSlice(int32_t index)
{
    std::shared_lock<std::shared_mutex> lock(m_lock);
    if (index < 0 || index >= SliceCount())
        return;
    // fetch_sub returns the value before the subtraction: 1 is the last proper release, while 0 or
    // less means a release without a matching acquire.
    if (m_slices[size_t(index)]->users.fetch_sub(1) <= 0)
        NvError() << "Web reader's usage counter was descreased below zero!";
}

// True means only that the request was posted. The generation is left untouched when the result is
// false.
bool CNvSliceFilesWebReader::RequestSlice(int32_t index, bool prefetch, uint32_t* generation)
{
    {
        std::shared_lock<std::shared_mutex> lock(m_lock);
        if (index < 0 || index >= SliceCount())
            return false;
    }
    // Without a slice cache nothing can be stored: the request could only fail.
    if (!m_manager->IsSliceCacheEnabled())
        return false;
    if (generation)
        *generation = m_manager->Generation();
    m_manager->postEvent(new CNvWebRequestEvent(this, index, prefetch ? 1 : 0, prefetch));
    return true;
}

void CNvSliceFilesWebReader::CancelSliceRequest(int32_t index)
{
    if (index < 0 || index >= SliceCount())
        return;
    m_manager->postEvent(new CNvCancelWebRequestEvent(this, index));
}

int32_t CNvSliceFilesWebReader::Users(int32_t index)
{
    std::shared_lock<std::shared_mutex> lock(m_lock);
    return index >= 0 && index < SliceCount() ? m_slices[size_t(index)]->users.load() : 0;
}

int64_t CNvSliceFilesWebReader::AccessStamp(int32_t index)
{
    std::shared_lock<std::shared_mutex> lock(m_lock);
    return index >= 0 && index < SliceCount() ? m_slices[size_t(index)]->accessStamp.load() : -1;
}

int32_t CNvSliceFilesWebReader::FailureCount(int32_t index)
{
    std::shared_lock<std::shared_mutex> lock(m_lock);
    return index >= 0 && index < SliceCount() ? m_slices[size_t(index)]->failures.load() : 0;
}

void CNvSliceFilesWebReader::AddFailure(int32_t index)
{
    std::shared_lock<std::shared_mutex> lock(m_lock);
    if (index >= 0 && index < SliceCount())
        m_slices[size_t(index)]->failures.fetch_add(1);
}

// The first file wins: when the slice already has a path, the new one is refused and the caller
// still has to deal with its file.
bool CNvSliceFilesWebReader::SetSliceFile(int32_t index, const CNvString& path, int64_t stamp)
{
    std::unique_lock<std::shared_mutex> lock(m_lock);
    if (index < 0 || index >= SliceCount() || !m_slices[size_t(index)]->localPath.isEmpty())
        return false;
    m_slices[size_t(index)]->localPath = path;
    m_slices[size_t(index)]->accessStamp.store(stamp);
    return true;
}

// Passes the file to the caller and clears the path in one step under the exclusive lock, so from
// then on the slice counts as not downloaded. Empty when there is no file or someone still uses
// it.
CNvString CNvSliceFilesWebReader::TakeUnusedSliceFile(int32_t index)
{
    std::unique_lock<std::shared_mutex> lock(m_lock);
    if (index < 0 || index >= SliceCount())
        return {};
    SNvWebSliceState& slice = *m_slices[size_t(index)];
    if (slice.localPath.isEmpty() || slice.users.load() >= 1)
        return {};
    return std::exchange(slice.localPath, CNvString());
}

// Appends index and access stamp pairs without clearing the list. The result is a snapshot: a
// slice may be acquired right after, which is why TakeUnusedSliceFile checks the users again.
void CNvSliceFilesWebReader::CollectUnusedSlices(std::vector<std::pair<int32_t, int64_t>>* out)
{
    std::shared_lock<std::shared_mutex> lock(m_lock);
    for (int32_t i = 0; i < SliceCount(); ++i) {
        const SNvWebSliceState& slice = *m_slices[size_t(i)];
        if (!slice.localPath.isEmpty() && slice.users.load() == 0)
            out->emplace_back(i, slice.accessStamp.load());
    }
}
