#pragma once
// CNvTextureManager: the texture pool of one rendering thread. It reuses textures of equal format
// and size, keeps the accounted texture memory under a byte budget (waiting up to 400 ms for
// textures to come back when it is exhausted), waits for a texture's fence before handing it out
// again, and accepts releases from any thread by posting them to its own thread.

#include "engine/foundation/nv_event.h"
#include "engine/foundation/nv_object.h"
#include "engine/foundation/nv_wait_object.h"

#include <cstdint>
#include <deque>
#include <list>
#include <unordered_map>

class CZebTexture;

// Carries one released texture (one reference) to the pool's thread.
class CNvReleaseTextureEvent : public CNvEvent
{
public:
    static constexpr uint16_t Type = 1001;
    explicit CNvReleaseTextureEvent(CZebTexture* texture); // takes over a reference
    ~CNvReleaseTextureEvent() override;
    CZebTexture* TakeTexture();

private:
    CZebTexture* m_texture;
};

class CNvTextureManager : public CNvObject
{
public:
    CNvTextureManager(uint64_t budget, bool creationFlag, bool threadBound);
    ~CNvTextureManager() override;

    // A texture with a reference for the caller, or null (no room within 400 ms, wrong thread,
    // shut down, no current render context).
    CZebTexture* AllocateTexture(int32_t format, int32_t width, int32_t height);
    // Takes over the caller's reference; any thread.
    void ReleaseTexture(CZebTexture* texture);
    void Cleanup();
    void Shutdown();
    void PrintDebugInfo();

    // Bytes of a texture as the budget counts them: rows rounded up to 8 bytes.
    static uint64_t AccountedSize(int32_t format, int32_t width, int32_t height);

    // Observers for tests and benchmarks; pool thread only.
    uint64_t BytesInUse() const { return m_bytesInUse; }
    uint64_t FreeCount() const { return m_freeCount; }
    size_t TextureCount() const { return m_allTextures.size(); }
    uint64_t CreatedTextureCount() const { return m_createdCount; }
    bool IsShutDown() const { return m_shutDown; }
    // bytes in use = sum of accounted sizes, free count = lru length = grouped entries, every free
    // entry is owned by the pool.
    bool IsConsistent() const;

protected:
    void customEvent(CNvEvent* event) override;

private:
    struct SEntry
    {
        CZebTexture* texture = nullptr; // one reference
        uint64_t size = 0;
        bool free = false;
        std::list<SEntry*>::iterator lruLink;
    };
    struct SKey
    {
        int32_t format, width, height;
        bool operator==(const SKey& o) const
        {
            return format == o.format && width == o.width && height == o.height;
        }
    };
    struct SKeyHash
    {
        size_t operator()(const SKey& k) const
        {
            return (size_t(uint32_t(k.format)) * 0x9E3779B1u) ^ (size_t(uint32_t(k.width)) << 16) ^
                   size_t(uint32_t(k.height));
        }
    };

    bool OnOwnThread() const;
    void DeliverPostedReleases();
    CZebTexture* TakeFree(const SKey& key);
    void Reclaim(uint64_t needed);
    void ReturnToPool(CZebTexture* texture);
    void DestroyEntry(SEntry* entry);
    void FreeAllFree();
    static SKey KeyOf(CZebTexture* texture);

    bool m_shutDown = false;
    const bool m_threadBound;
    const uint64_t m_budget;
    std::unordered_map<CZebTexture*, SEntry*> m_allTextures;
    std::unordered_map<SKey, std::deque<SEntry*>, SKeyHash> m_freeGroups;
    uint64_t m_freeCount = 0;
    std::list<SEntry*> m_lru; // newest at the front
    uint64_t m_bytesInUse = 0;
    uint64_t m_createdCount = 0;
    CNvWaitObject m_releaseSignal{false, false};
};
