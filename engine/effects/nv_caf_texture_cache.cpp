/*
 * Keeps decoded CAF sequence frames as textures, up to a limit counted in frames or in bytes. A
 * time request goes from path to sequence record, from time to frame index, and from index to
 * texture, which is decoded and uploaded on a miss. Records own their entries, while one recency
 * list across all sequences points at them, newest first. That list, the count and the byte total
 * must change together with the records. Trim() evicts from the list's old end, so entry and
 * record pointers may not be used after it.
 */
#include "engine/effects/nv_caf_texture_cache.h"

#include "engine/effects/nv_image_textures.h"
#include "engine/effects/nv_video_effect_resource_manager.h"
#include "engine/foundation/nv_log.h"
#include "engine/media/caf/nv_caf_reader.h"
#include "engine/media/frames/nv_video_frame.h"
#include "engine/render/abstraction/zeb_resource.h"

#include <new>

CNvCafTextureCache::CNvCafTextureCache(INvVideoEffectResourceManager* owner, uint32_t frameLimit)
    : m_owner(owner), m_frameLimit(frameLimit)
{
}

CNvCafTextureCache::~CNvCafTextureCache()
{
    Clear();
}

void CNvCafTextureCache::Clear()
{
    // The recency list holds raw pointers into the records, so both are emptied together. This
    // also closes the readers, which Trim() leaves open; the upload counter runs on.
    m_readers.clear();
    m_recency.clear();
    m_records.clear();
    m_count = 0;
    m_bytes = 0;
}

CNvCafReader* CNvCafTextureCache::OpenReader(const CNvString& path)
{
    if (path.isEmpty())
        return nullptr;
    auto it = m_readers.find(path);
    if (it != m_readers.end())
        return it->second.get();
    std::unique_ptr<CNvCafReader> reader(new (std::nothrow) CNvCafReader(path));
    // A file that fails to open is not remembered, so a later call tries it again.
    if (!reader || !reader->IsOpen())
        return nullptr;
    CNvCafReader* opened = reader.get();
    m_readers.emplace(path, std::move(reader));
    return opened;
}

SNvCafTextureRecord* CNvCafTextureCache::GetSequenceInfo(const CNvString& path)
{
    // A new record starts without frames. Trim() reaches records only through their entries, so
    // one that never got a frame stays until Clear().
    auto it = m_records.find(path);
    if (it != m_records.end())
        return it->second.get();
    CNvCafReader* reader = OpenReader(path);
    if (!reader) {
        NvError() << "Failed to get CAF reader for " << path;
        return nullptr;
    }
    auto record = std::make_unique<SNvCafTextureRecord>();
    record->info = NvCopyCafFileInfo(reader);
    SNvCafTextureRecord* made = record.get();
    m_records.emplace(path, std::move(record));
    return made;
}

SNvCafTextureEntry* CNvCafTextureCache::GetFrameTexture(SNvCafTextureRecord* record,
                                                        CNvCafCacheManagerBase* frameCache, uint32_t index)
{
    if (!record)
        return nullptr;
    auto found = record->frames.find(index);
    if (found != record->frames.end()) {
        SNvCafTextureEntry* entry = found->second.get();
        // Moves the node to the front without copying it, so entry->link stays valid and the frame
        // becomes the last to be evicted.
        m_recency.splice(m_recency.begin(), m_recency, entry->link);
        return entry;
    }
    const CNvString& path = record->info.path;
    // The reader is needed even if the frame cache could deliver the picture: without one, a miss
    // fails here.
    CNvCafReader* reader = OpenReader(path);
    if (!reader) {
        NvError() << "Failed to get CAF reader for " << path;
        return nullptr;
    }
    CNvComPtr<INvVideoFrame> colour, alpha;
    if (frameCache) {
        SNvCafFrameResult decoded;
        frameCache->GetCachedFrame(path, index, &decoded);
        colour = decoded.colour;
        alpha = decoded.alpha;
    }
    if (!colour) {
        // Drops any alpha the frame cache gave without a colour frame, so that both planes come
        // from the same read.
        alpha.Reset();
        reader->ReadFrame(index, colour.ReleaseAndGetAddressOf(), alpha.ReleaseAndGetAddressOf());
    }
    if (!colour)
        return nullptr;
    CNvComPtr<CZebTexture> texture = CNvComPtr<CZebTexture>::Adopt(
        alpha ? NvUploadVideoFrameWithAlphaToTexture(colour.Get(), alpha.Get(), m_owner.Get())
              : NvUploadVideoFrameToTexture(colour.Get(), m_owner.Get()));
    if (!texture) {
        NvError() << "Failed to allocate texture for frame(index=" << index << ") from " << path;
        return nullptr;
    }
    ++m_uploads;
    auto entry = std::make_unique<SNvCafTextureEntry>();
    entry->record = record;
    entry->index = index;
    entry->texture = texture;
    // In 64 bits: the largest textures hold more than 4 GiB.
    entry->bytes =
        uint64_t(texture->Size().width) * uint64_t(texture->Size().height) * texture->BytesPerTexel();
    // The entry's link must be set while its node is at the front; Trim() later finds the entry
    // from the list's end. The limit is not applied here, because the caller still uses the
    // returned pointer.
    m_recency.push_front(entry.get());
    entry->link = m_recency.begin();
    SNvCafTextureEntry* made = entry.get();
    record->frames.emplace(index, std::move(entry));
    ++m_count;
    m_bytes += made->bytes;
    return made;
}

bool CNvCafTextureCache::GetTextureAtTime(const CNvString& path, int64_t time, int32_t loopMode,
                                          SNvCafTextureResult* out)
{
    return GetTextureAtTimeEx(nullptr, path, time, loopMode, out);
}

bool CNvCafTextureCache::GetTextureAtTimeEx(CNvCafCacheManagerBase* frameCache, const CNvString& path,
                                            int64_t time, int32_t loopMode, SNvCafTextureResult* out)
{
    if (!out)
        return false;
    // Cleared first, so that a failure on any path below leaves no earlier texture in the result.
    out->Reset();
    SNvCafTextureRecord* record = GetSequenceInfo(path);
    if (!record || record->info.frameCount == 0)
        return false;
    // A negative loop mode selects the default stored with the sequence.
    if (loopMode < 0)
        loopMode = record->info.defaultLoopMode;
    const uint32_t index = NvGetCafFrameIndex(record->info.frameRate, record->info.frameCount, time, loopMode,
                                              record->info.Pattern());
    if (index == NV_CAF_NO_FRAME)
        return false;
    SNvCafTextureEntry* entry = GetFrameTexture(record, frameCache, index);
    if (!entry)
        return false;
    // Both values are taken before Trim(), which may evict this very entry: with a limit of 0
    // frames it goes at once, and its record too if it held no other frame.
    out->texture = entry->texture;
    out->pixelAspectRatio = record->info.pixelAspectRatio;
    Trim();
    return true;
}

void CNvCafTextureCache::PreloadAllFrames(CNvCafCacheManagerBase* frameCache, const CNvString& path)
{
    SNvCafTextureRecord* record = GetSequenceInfo(path);
    if (!record)
        return;
    const uint32_t frameCount = record->info.frameCount;
    for (uint32_t i = 0; i < frameCount; ++i) {
        // Stops at the first failure or once the limit is passed, without trimming. Starting empty
        // with a limit of 10 frames, a longer sequence gets 11 textures, and the eleventh stays
        // until the next Trim().
        if (!GetFrameTexture(record, frameCache, i) || IsOverLimit())
            break;
    }
}

const SNvCafTextureRecord* CNvCafTextureCache::Find(const CNvString& path) const
{
    // Looks up without opening the file or changing the recency order. The getters built on it
    // therefore give their fallback values until GetSequenceInfo() has made the record, and again
    // after its last frame is evicted.
    auto it = m_records.find(path);
    return it == m_records.end() ? nullptr : it->second.get();
}

uint32_t CNvCafTextureCache::GetFrameCount(const CNvString& path) const
{
    const SNvCafTextureRecord* record = Find(path);
    return record ? record->info.frameCount : 0;
}

SNvRational CNvCafTextureCache::GetFrameRate(const CNvString& path) const
{
    const SNvCafTextureRecord* record = Find(path);
    return record ? record->info.frameRate : SNvRational{0, 1};
}

void CNvCafTextureCache::GetImageSize(const CNvString& path, int32_t* width, int32_t* height) const
{
    const SNvCafTextureRecord* record = Find(path);
    // Either pointer may be null; an unknown sequence reports -1 for both sizes.
    if (width)
        *width = record ? record->info.width : -1;
    if (height)
        *height = record ? record->info.height : -1;
}

bool CNvCafTextureCache::IsCached(const CNvString& path) const
{
    if (path.isEmpty())
        return false;
    const SNvCafTextureRecord* record = Find(path);
    if (!record || record->frames.empty())
        return false;
    // True only while every frame is held, so a single eviction turns it false.
    return record->frames.size() == record->info.frameCount;
}

bool CNvCafTextureCache::IsFrameCached(const CNvString& path, uint32_t index) const
{
    const SNvCafTextureRecord* record = Find(path);
    return record && record->frames.count(index) != 0;
}

void CNvCafTextureCache::SetMaxFrameCount(uint32_t count)
{
    m_frameLimit = count;
    // The setter called last decides which limit counts; the other value is kept but ignored. A
    // lower limit takes effect at once.
    m_mode = LIMIT_FRAME_COUNT;
    Trim();
}

void CNvCafTextureCache::SetMaxMemory(uint64_t bytes)
{
    m_memoryLimit = bytes;
    m_mode = LIMIT_MEMORY;
    Trim();
}

bool CNvCafTextureCache::IsOverLimit() const
{
    // Reaching the limit exactly is allowed; only going beyond it evicts.
    return m_mode == LIMIT_MEMORY ? m_bytes > m_memoryLimit : m_count > m_frameLimit;
}

void CNvCafTextureCache::Trim()
{
    while (IsOverLimit() && !m_recency.empty()) {
        SNvCafTextureEntry* entry = m_recency.back();
        m_recency.pop_back();
        SNvCafTextureRecord* record = entry->record;
        // The totals and the index are read from the entry before the erase below destroys it.
        --m_count;
        m_bytes -= entry->bytes;
        const uint32_t index = entry->index;
        record->frames.erase(index); // destroys the entry and releases its texture
        if (record->frames.empty()) {
            // The reader stays open: the sequence's information can be made again without reopening.
            const CNvString path = record->info.path;
            // Erasing destroys the record together with its info.path, hence the copy of the key.
            m_records.erase(path);
        }
    }
}
