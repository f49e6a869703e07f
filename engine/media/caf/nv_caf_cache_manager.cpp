/*
 * Finds frames of CAF sequences by path and play time or index, and decodes those not yet held.
 * Both caches share a frame store in which file records own the entries and a recency list points
 * at them. The synchronous cache reads a missing frame before it answers; the asynchronous one
 * inserts an entry with a pending task, and a worker writes the frames into it later. The cached
 * lookups start no decoding, so frames must be preloaded or requested first. Trimming destroys a
 * record along with its last entry, so a record pointer outlasts a trim only while one of its
 * entries remains.
 */
#include "engine/media/caf/nv_caf_cache_manager.h"

#include "engine/foundation/nv_log.h"
#include "engine/media/images/nv_qimage_video_frame.h"

#include <iterator>
#include <new>

// Copies by value, the repeat pattern included, so that lookups can compute frame indices without
// a reader. In the asynchronous cache the reader may be in a worker's hands by then.
SNvCafFileInfo NvCopyCafFileInfo(CNvCafReader* reader)
{
    SNvCafFileInfo info;
    info.path = reader->GetPath();
    info.defaultLoopMode = reader->GetDefaultLoopMode();
    info.frameCount = reader->GetFrameCount(); // loads the table of "MP4 " files first
    if (const SNvCafRepeatPattern* pattern = reader->GetRepeatPattern())
        info.repeatPattern = *pattern;
    info.width = int32_t(reader->GetWidth());
    info.height = int32_t(reader->GetHeight());
    info.pixelAspectRatio = reader->GetPixelAspectRatio();
    info.frameRate = reader->GetFrameRate();
    return info;
}

// ---------------------------------------------------------------------------------------------------

SNvCafFileRecord* CNvCafFrameStore::Find(const CNvString& path) const
{
    auto it = m_records.find(path);
    return it == m_records.end() ? nullptr : it->second.get();
}

// Replaces any record already stored under the path, which would leave its entries dangling in the
// recency list. Callers therefore look the path up first.
SNvCafFileRecord* CNvCafFrameStore::Add(SNvCafFileInfo info)
{
    auto record = std::make_unique<SNvCafFileRecord>();
    record->info = std::move(info);
    // The record owns the path after the move, so the map key is read through this pointer; it
    // stays valid when ownership passes to the map.
    SNvCafFileRecord* raw = record.get();
    m_records[raw->info.path] = std::move(record);
    return raw;
}

SNvCafFrameEntry* CNvCafFrameStore::FindEntry(SNvCafFileRecord* record, uint32_t index)
{
    auto it = record->frames.find(index);
    return it == record->frames.end() ? nullptr : it->second.get();
}

// The index must not be in the record yet: overwriting an entry would destroy it while the recency
// list still points at it. Callers check with FindEntry first.
SNvCafFrameEntry* CNvCafFrameStore::Insert(SNvCafFileRecord* record, uint32_t index)
{
    auto entry = std::make_unique<SNvCafFrameEntry>();
    entry->record = record;
    entry->index = index;
    m_recency.push_front(entry.get());
    // The stored iterator lets Touch and Remove reach the list node in constant time, without a
    // search.
    entry->link = m_recency.begin();
    SNvCafFrameEntry* raw = entry.get();
    record->frames[index] = std::move(entry);
    ++m_count;
    return raw;
}

void CNvCafFrameStore::Touch(SNvCafFrameEntry* entry)
{
    // Splicing moves the node itself, so the entry's link stays valid.
    m_recency.splice(m_recency.begin(), m_recency, entry->link);
}

void CNvCafFrameStore::Remove(SNvCafFrameEntry* entry)
{
    // Fetched first because the entry is gone once it is erased from its record, and the record is
    // still needed to see whether it became empty.
    SNvCafFileRecord* record = entry->record;
    m_recency.erase(entry->link);
    --m_count;
    record->frames.erase(entry->index); // destroys the entry and its frames
    if (record->frames.empty())
        m_records.erase(record->info.path);
}

// Walks from the least recent end. With the recency order A, B, C, B pending and a limit of 1, C
// is removed, B is skipped and A is removed, which leaves B. If too many entries are pending, the
// count stays above the limit until a later trim.
void CNvCafFrameStore::Trim(uint32_t limit)
{
    auto it = m_recency.end();
    while (m_count > limit && it != m_recency.begin()) {
        --it;
        SNvCafFrameEntry* entry = *it;
        if (entry->task)
            continue; // still decoding: its worker writes into it
        // Taken before the removal invalidates the iterator; the decrement at the top of the loop
        // then lands on the entry in front of the removed one.
        const auto next = std::next(it);
        Remove(entry); // erases `it`
        it = next;
    }
}

SNvCafFrameEntry* CNvCafFrameStore::FirstPending() const
{
    for (SNvCafFrameEntry* entry : m_recency) {
        if (entry->task)
            return entry;
    }
    return nullptr;
}

// Does not look at pending tasks. A worker holds a plain pointer to its entry, so the asynchronous
// cache waits for its decodes before calling this.
void CNvCafFrameStore::RemoveAll()
{
    m_recency.clear();
    m_records.clear();
    m_count = 0;
}

// ---------------------------------------------------------------------------------------------------

CNvCafCacheManager::~CNvCafCacheManager()
{
    Clear();
}

// Readers stay open until Clear, whatever the frame limit does to the records. A path that fails
// to open is not remembered, so the next call tries again.
CNvCafReader* CNvCafCacheManager::GetReader(const CNvString& path)
{
    auto it = m_readers.find(path);
    if (it != m_readers.end())
        return it->second.get();
    auto reader = std::make_unique<CNvCafReader>(path);
    if (!reader->IsOpen())
        return nullptr;
    CNvCafReader* raw = reader.get();
    m_readers[path] = std::move(reader);
    return raw;
}

// A new record starts without frames. It goes when its last frame is removed or when the store is
// emptied, so a record may exist with nothing decoded.
SNvCafFileRecord* CNvCafCacheManager::LookUpRecord(const CNvString& path)
{
    if (SNvCafFileRecord* record = m_store.Find(path))
        return record;
    CNvCafReader* reader = GetReader(path);
    if (!reader) {
        NvError() << "Failed to get CAF reader for " << path;
        return nullptr;
    }
    return m_store.Add(NvCopyCafFileInfo(reader));
}

// Leaves the recency order alone, so asking does not change which frame is dropped next.
bool CNvCafCacheManager::IsFrameCached(const CNvString& path, uint32_t index) const
{
    SNvCafFileRecord* record = m_store.Find(path);
    return record && CNvCafFrameStore::FindEntry(record, index);
}

void CNvCafCacheManager::GetFrameAtTime(const CNvString& path, int64_t time, int32_t loopMode,
                                        SNvCafFrameResult* out)
{
    if (!out)
        return;
    out->Reset();
    if (path.isEmpty())
        return;
    SNvCafFileRecord* record = LookUpRecord(path);
    if (!record || record->info.frameCount == 0)
        return;
    const int32_t mode = loopMode < 0 ? record->info.defaultLoopMode : loopMode;
    const uint32_t index = NvGetCafFrameIndex(record->info.frameRate, record->info.frameCount, time, mode,
                                              record->info.Pattern());
    if (index == NV_CAF_NO_FRAME)
        return;
    // Copied because the trim below may destroy the record. With a limit of 0 the frame just
    // inserted is dropped at once, yet the caller still gets the frame and its ratio.
    const SNvRational ratio = record->info.pixelAspectRatio;

    if (SNvCafFrameEntry* entry = CNvCafFrameStore::FindEntry(record, index)) {
        m_store.Touch(entry);
        out->colour = entry->colour;
        out->pixelAspectRatio = ratio;
        return;
    }

    CNvCafReader* reader = GetReader(path);
    if (!reader) {
        NvError() << "Failed to get CAF reader for " << path;
        return;
    }
    // A failed read or conversion returns before anything is inserted, so the next call for this
    // frame reads it again.
    const QImage image = reader->ReadFrameImage(index);
    if (image.isNull())
        return;
    CNvComPtr<INvVideoFrame> frame;
    NvCreateVideoFrameFromImage(image, 0, frame.ReleaseAndGetAddressOf());
    if (!frame)
        return;
    SNvCafFrameEntry* entry = m_store.Insert(record, index);
    entry->colour = frame;
    m_store.Trim(m_limit); // may drop the record: nothing of it is used below
    out->colour = frame;
    out->pixelAspectRatio = ratio;
}

void CNvCafCacheManager::GetCachedFrame(const CNvString& path, uint32_t index, SNvCafFrameResult* out)
{
    if (!out)
        return;
    out->Reset();
    if (path.isEmpty())
        return;
    SNvCafFileRecord* record = m_store.Find(path);
    if (!record)
        return;
    SNvCafFrameEntry* entry = CNvCafFrameStore::FindEntry(record, index);
    if (!entry)
        return;
    m_store.Touch(entry);
    out->colour = entry->colour;
    out->alpha = entry->alpha;
    out->pixelAspectRatio = record->info.pixelAspectRatio;
}

// Opens no file: the index comes from the stored record alone. A path without a record, or a frame
// that was never decoded, leaves the result in its reset state.
void CNvCafCacheManager::GetCachedFrameAtTime(const CNvString& path, int64_t time, int32_t loopMode,
                                              SNvCafFrameResult* out)
{
    if (!out)
        return;
    out->Reset();
    if (path.isEmpty())
        return;
    SNvCafFileRecord* record = m_store.Find(path);
    if (!record)
        return; // nothing of the file is cached
    const uint32_t index = NvGetCafFrameIndex(record->info.frameRate, record->info.frameCount, time, loopMode,
                                              record->info.Pattern());
    if (index == NV_CAF_NO_FRAME)
        return;
    GetCachedFrame(path, index, out);
}

void CNvCafCacheManager::Clear()
{
    m_readers.clear();
    m_store.RemoveAll();
}

// Returns true when each wanted frame was decoded or already present, even if the final trim then
// drops some of them. A file without frames also counts as success.
bool CNvCafCacheManager::PreloadFrames(const CNvString& path, int32_t maximumCount)
{
    if (path.isEmpty())
        return false;
    SNvCafFileRecord* record = LookUpRecord(path);
    if (!record)
        return false;
    if (record->info.frameCount == 0)
        return true;
    // For a file of 100 frames, a maximum of 10 gives 10, 250 gives 100, 0 gives none and a
    // negative value gives 100.
    uint32_t count = record->info.frameCount;
    if (maximumCount >= 0 && uint32_t(maximumCount) < count)
        count = uint32_t(maximumCount);
    CNvCafReader* reader = GetReader(path);
    if (!reader) {
        NvError() << "Failed to get CAF reader for " << path;
        return false;
    }
    for (uint32_t index = 0; index < count; ++index) {
        if (SNvCafFrameEntry* entry = CNvCafFrameStore::FindEntry(record, index)) {
            m_store.Touch(entry);
            continue;
        }
        CNvComPtr<INvVideoFrame> colour;
        CNvComPtr<INvVideoFrame> alpha;
        reader->ReadFrame(index, colour.ReleaseAndGetAddressOf(), alpha.ReleaseAndGetAddressOf());
        // A missing alpha frame is no failure. Frames decoded before the failing one stay cached,
        // within the limit.
        if (!colour) {
            m_store.Trim(m_limit);
            return false;
        }
        SNvCafFrameEntry* entry = m_store.Insert(record, index);
        entry->colour = colour;
        entry->alpha = alpha;
    }
    // Trimming waits until the loop is done because the loop keeps using the record. With a limit
    // of 4 and 10 frames preloaded into an empty cache, frames 6 to 9 remain.
    m_store.Trim(m_limit);
    return true;
}

// ---------------------------------------------------------------------------------------------------

CNvCafAsyncCacheManager::CNvCafAsyncCacheManager(CNvThreadPool* pool, uint32_t frameLimit)
    : m_limit(frameLimit), m_pool(pool)
{
}

// Tasks capture this cache and point at its entries, so destruction must wait for them, which
// Clear does.
CNvCafAsyncCacheManager::~CNvCafAsyncCacheManager()
{
    Clear();
}

// Takes the mutex itself, so the caller must not hold it. Removing the reader from the pool gives
// the calling thread sole use of it until it is handed back.
std::unique_ptr<CNvCafReader> CNvCafAsyncCacheManager::TakeReader(const CNvString& path)
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        auto it = m_readers.find(path);
        if (it != m_readers.end()) {
            std::unique_ptr<CNvCafReader> reader = std::move(it->second);
            m_readers.erase(it);
            return reader;
        }
    }
    // Opened without the lock: the owner's lookups need not wait for a file to open.
    auto reader = std::make_unique<CNvCafReader>(path);
    if (!reader->IsOpen())
        return nullptr;
    return reader;
}

void CNvCafAsyncCacheManager::GiveBackReader(std::unique_ptr<CNvCafReader> reader)
{
    // Called with the mutex held.
    const CNvString path = reader->GetPath();
    // The multimap accepts several readers of one path, as happens when workers decode frames of
    // the same file at the same time.
    m_readers.emplace(path, std::move(reader));
}

// Pointers to other records stay valid across the unlocked stretch, since workers neither add nor
// remove records.
SNvCafFileRecord* CNvCafAsyncCacheManager::LookUpRecord(const CNvString& path,
                                                        std::unique_lock<std::mutex>& lock)
{
    if (SNvCafFileRecord* record = m_store.Find(path))
        return record;
    lock.unlock();
    // The reader is this thread's alone while its information is copied (workers take pooled
    // readers); it goes back to the pool afterwards.
    std::unique_ptr<CNvCafReader> reader = TakeReader(path);
    std::optional<SNvCafFileInfo> info;
    if (reader)
        info = NvCopyCafFileInfo(reader.get());
    lock.lock();
    if (!reader) {
        NvError() << "Failed to get CAF reader for " << path;
        return nullptr;
    }
    GiveBackReader(std::move(reader));
    // Only the owner adds records, so none appeared meanwhile.
    return m_store.Add(std::move(*info));
}

void CNvCafAsyncCacheManager::WaitForDecode(SNvCafFrameEntry* entry, std::unique_lock<std::mutex>& lock)
{
    // This reference keeps the task alive during the wait, because Decode resets the one in the
    // entry.
    CNvComPtr<CNvSimpleRunnable> task = entry->task;
    if (!task)
        return;
    // Decode needs the mutex to store its frames, so waiting with it held would never end.
    lock.unlock();
    task->WaitForDone(NV_WAIT_INFINITE);
    lock.lock();
}

void CNvCafAsyncCacheManager::Decode(SNvCafFrameEntry* entry)
{
    // The entry stays while its decode is pending (trimming skips it, Clear waits for it), and
    // its path and index never change.
    const CNvString path = entry->record->info.path;
    const uint32_t index = entry->index;
    std::unique_ptr<CNvCafReader> reader = TakeReader(path);
    CNvComPtr<INvVideoFrame> colour;
    CNvComPtr<INvVideoFrame> alpha;
    if (reader)
        reader->ReadFrame(index, colour.ReleaseAndGetAddressOf(), alpha.ReleaseAndGetAddressOf());

    // Frames, cleared task and returned reader are published under one lock: whoever sees the task
    // null also sees the final frames. If the reader could not be opened or the read gave nothing,
    // the entry stays with null frames, and further requests only move it to the front.
    std::lock_guard<std::mutex> lock(m_mutex);
    entry->colour = std::move(colour);
    entry->alpha = std::move(alpha);
    entry->task.Reset();
    if (reader)
        GiveBackReader(std::move(reader));
}

void CNvCafAsyncCacheManager::Request(SNvCafFileRecord* record, uint32_t index,
                                      std::unique_lock<std::mutex>& lock)
{
    if (SNvCafFrameEntry* entry = CNvCafFrameStore::FindEntry(record, index)) {
        m_store.Touch(entry);
        return;
    }
    if (!m_pool) {
        NvError() << "The thread pool is invalid!";
        return;
    }
    SNvCafFrameEntry* entry = m_store.Insert(record, index);
    auto* task = new (std::nothrow) CNvSimpleRunnable(
        [this](void* data) {
            Decode(static_cast<SNvCafFrameEntry*>(data));
            return 0;
        },
        entry);
    if (!task) {
        m_store.Trim(m_limit);
        return;
    }
    // Set before the trim, so that the new entry counts as pending and is not dropped, and before
    // the start, because Decode clears it and may finish at once.
    entry->task = CNvComPtr<CNvSimpleRunnable>::Adopt(task);
    // Decoded frames make room for the new request; pending ones cannot be dropped.
    m_store.Trim(m_limit);
    // Once the mutex is released, a worker may reset the entry's reference; this one keeps the
    // task valid through the call to Start.
    CNvComPtr<CNvSimpleRunnable> start = entry->task;
    lock.unlock();
    m_pool->Start(start.Get()); // a pool without workers runs the task here, taking the mutex
    lock.lock();
}

void CNvCafAsyncCacheManager::RequestFrame(const CNvString& path, uint32_t index)
{
    if (path.isEmpty())
        return;
    std::unique_lock<std::mutex> lock(m_mutex);
    SNvCafFileRecord* record = LookUpRecord(path, lock);
    if (!record || record->info.frameCount == 0)
        return;
    Request(record, index, lock);
}

void CNvCafAsyncCacheManager::PreloadFile(const CNvString& path)
{
    if (path.isEmpty())
        return;
    std::unique_lock<std::mutex> lock(m_mutex);
    SNvCafFileRecord* record = LookUpRecord(path, lock);
    if (!record)
        return;
    const uint32_t frameCount = record->info.frameCount;
    for (uint32_t index = 0; index < frameCount; ++index) {
        // The record may have been dropped by trimming while the lock was released.
        record = m_store.Find(path);
        if (!record)
            record = LookUpRecord(path, lock);
        if (!record)
            return;
        SNvCafFrameEntry* entry = CNvCafFrameStore::FindEntry(record, index);
        // An entry that exists passes even when the cache is full, since Request only moves it to
        // the front. With a limit of 3, an empty cache and a file of 5 frames, frames 0, 1 and 2
        // are requested and the loop ends at 3.
        if (!entry && m_store.Count() >= m_limit)
            return; // full: more requests would only push out what was just decoded
        Request(record, index, lock);
    }
}

void CNvCafAsyncCacheManager::GetCachedFrame(const CNvString& path, uint32_t index, SNvCafFrameResult* out)
{
    if (!out)
        return;
    out->Reset();
    if (path.isEmpty())
        return;
    std::unique_lock<std::mutex> lock(m_mutex);
    SNvCafFileRecord* record = m_store.Find(path);
    if (!record)
        return;
    if (SNvCafFrameEntry* entry = CNvCafFrameStore::FindEntry(record, index)) {
        // Only this thread removes entries, so the entry outlives the wait.
        WaitForDecode(entry, lock);
        m_store.Touch(entry);
        out->colour = entry->colour;
        out->alpha = entry->alpha;
        out->pixelAspectRatio = record->info.pixelAspectRatio;
    }
    // Drops entries that were still pending at earlier trims. With a limit of 2 and frames 0 to 3
    // requested in order and now decoded, looking up frame 0 moves it to the front, and frames 1
    // and 2 are dropped. The result holds its own references, so it is unaffected.
    m_store.Trim(m_limit);
}

void CNvCafAsyncCacheManager::GetCachedFrameAtTime(const CNvString& path, int64_t time, int32_t loopMode,
                                                   SNvCafFrameResult* out)
{
    if (!out)
        return;
    out->Reset();
    if (path.isEmpty())
        return;
    uint32_t index;
    {
        // This scope ends before GetCachedFrame is called, because that method locks the same
        // mutex, which is not recursive. The index stays valid in between, as only the owning
        // thread changes the records.
        std::lock_guard<std::mutex> lock(m_mutex);
        SNvCafFileRecord* record = m_store.Find(path);
        if (!record)
            return; // nothing of the file is cached
        index = NvGetCafFrameIndex(record->info.frameRate, record->info.frameCount, time, loopMode,
                                   record->info.Pattern());
    }
    if (index == NV_CAF_NO_FRAME)
        return;
    GetCachedFrame(path, index, out);
}

void CNvCafAsyncCacheManager::Clear()
{
    std::unique_lock<std::mutex> lock(m_mutex);
    // The search starts afresh after each wait, because other decodes may have finished while the
    // mutex was released. Each decode clears its task and the owner adds none meanwhile, so the
    // loop ends.
    while (SNvCafFrameEntry* entry = m_store.FirstPending())
        WaitForDecode(entry, lock);
    m_store.RemoveAll();
    // Every decode has ended, so every reader is back in the pool.
    m_readers.clear();
}

// Pending entries are included, so the count may exceed the limit for a time.
uint32_t CNvCafAsyncCacheManager::CachedFrameCount()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_store.Count();
}

// True for a pending entry as well, and for one whose decode produced no frames; it does not wait.
bool CNvCafAsyncCacheManager::IsFrameCached(const CNvString& path, uint32_t index)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    SNvCafFileRecord* record = m_store.Find(path);
    return record && CNvCafFrameStore::FindEntry(record, index);
}

// Readers that workers are using at the moment are not counted, as they are out of the pool.
uint32_t CNvCafAsyncCacheManager::PooledReaderCount()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return uint32_t(m_readers.size());
}
