#pragma once
// One texture per decoded frame of frame-sequence (CAF) files, for the effects that play them: a
// play time becomes the texture of the right frame, uploaded once and served from the cache while
// the sequence loops, ping-pongs or stands still. The cache is bounded either by a number of
// textures (mode 0) or by the bytes they hold (mode 1) and evicts least recently used first.
// Sequence information and readers outlive eviction; only Clear closes readers. The cache belongs
// to its effect's render thread and has no lock; decoding on other threads happens only inside the
// frame cache it may be given (the engine's asynchronous one, or frames a preload decoded earlier).

#include "engine/foundation/nv_com_ptr.h"
#include "engine/foundation/nv_rational.h"
#include "engine/foundation/nv_types.h"
#include "engine/media/caf/nv_caf_cache_manager.h"

#include <cstdint>
#include <list>
#include <map>
#include <memory>

class CNvCafReader;
class CZebTexture;
class INvVideoEffectResourceManager;

struct SNvCafTextureRecord;

struct SNvCafTextureEntry
{
    SNvCafTextureRecord* record = nullptr;
    uint32_t index = 0;
    CNvComPtr<CZebTexture> texture;
    uint64_t bytes = 0;
    std::list<SNvCafTextureEntry*>::iterator link;
};

// What the cache keeps of a sequence: its information and its frames' textures by index.
struct SNvCafTextureRecord
{
    SNvCafFileInfo info;
    std::map<uint32_t, std::unique_ptr<SNvCafTextureEntry>> frames;
};

// The answer of the time lookups: the frame's texture (one reference) and the sequence's pixel
// aspect ratio.
struct SNvCafTextureResult
{
    CNvComPtr<CZebTexture> texture;
    SNvRational pixelAspectRatio = {1, 1};

    void Reset()
    {
        texture.Reset();
        pixelAspectRatio = {1, 1};
    }
};

class CNvCafTextureCache
{
public:
    enum ELimitMode : int32_t
    {
        LIMIT_FRAME_COUNT = 0,
        LIMIT_MEMORY = 1,
    };

    // Frame-count mode. Holds a reference to the owner for its uploads.
    CNvCafTextureCache(INvVideoEffectResourceManager* owner, uint32_t frameLimit);
    ~CNvCafTextureCache();
    CNvCafTextureCache(const CNvCafTextureCache&) = delete;
    CNvCafTextureCache& operator=(const CNvCafTextureCache&) = delete;

    // Closes every reader and drops every record and texture.
    void Clear();
    // The open reader of the path (opened and kept on first use); null when it cannot be opened.
    CNvCafReader* OpenReader(const CNvString& path);
    // The sequence's record, made from its reader on first use; null (logged) without a reader.
    SNvCafTextureRecord* GetSequenceInfo(const CNvString& path);
    // The texture entry of frame i, uploaded on a miss from the frame cache's decoded frame when it
    // has one, else decoded here. No trimming: the caller trims.
    SNvCafTextureEntry* GetFrameTexture(SNvCafTextureRecord* record, CNvCafCacheManagerBase* frameCache,
                                        uint32_t index);
    // The texture shown at a play time (µs); a negative loop mode means the file's default mode.
    bool GetTextureAtTime(const CNvString& path, int64_t time, int32_t loopMode, SNvCafTextureResult* out);
    bool GetTextureAtTimeEx(CNvCafCacheManagerBase* frameCache, const CNvString& path, int64_t time,
                            int32_t loopMode, SNvCafTextureResult* out);
    // Uploads frames 0, 1, ... until the last, a failure, or the cache is over its limit.
    void PreloadAllFrames(CNvCafCacheManagerBase* frameCache, const CNvString& path);

    uint32_t GetFrameCount(const CNvString& path) const;
    SNvRational GetFrameRate(const CNvString& path) const;
    // -1 × -1 without a record.
    void GetImageSize(const CNvString& path, int32_t* width, int32_t* height) const;
    // True when every frame of the sequence has a texture.
    bool IsCached(const CNvString& path) const;

    void SetMaxFrameCount(uint32_t count);
    void SetMaxMemory(uint64_t bytes);

    int32_t LimitMode() const { return m_mode; }
    uint32_t CachedTextureCount() const { return m_count; }
    uint64_t CachedBytes() const { return m_bytes; }
    // Textures made since the cache was created (a measure of upload work).
    uint64_t UploadCount() const { return m_uploads; }
    bool IsFrameCached(const CNvString& path, uint32_t index) const;

private:
    bool IsOverLimit() const;
    void Trim();
    const SNvCafTextureRecord* Find(const CNvString& path) const;

    CNvComPtr<INvVideoEffectResourceManager> m_owner;
    uint32_t m_frameLimit;
    uint64_t m_memoryLimit = 0;
    std::map<CNvString, std::unique_ptr<CNvCafReader>> m_readers;
    std::map<CNvString, std::unique_ptr<SNvCafTextureRecord>> m_records;
    std::list<SNvCafTextureEntry*> m_recency; // most recent first
    int32_t m_mode = LIMIT_FRAME_COUNT;
    uint32_t m_count = 0;
    uint64_t m_bytes = 0;
    uint64_t m_uploads = 0;
};
