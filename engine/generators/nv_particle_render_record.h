#pragma once
// What the particle programs draw, prepared on the CPU: per emitter (and per sub-emitter description
// of an emitter) a render record with its program variant, its 64-entry opacity and size tables, its
// colour table, its sprite (one image, or an atlas packed from every frame of every source) and each
// frame's vertex buffer of four vertices per live particle carrying the particle's birth state.

#include "engine/foundation/nv_com_ptr.h"
#include "engine/foundation/nv_types.h"

#include <array>
#include <cstdint>
#include <deque>
#include <list>
#include <map>
#include <memory>
#include <vector>

class CNvParticleEmitterDescription;
class CZebBuffer;
class CZebTexture;
class INvVideoEffectResourceManager;
class CNvParticleQueue;
struct SNvParticle;

constexpr int32_t kNvParticleVertexStride = 72;         // program types 0 and 1
constexpr int32_t kNvParticleRotationVertexStride = 84; // program type 2

struct SNvParticleFrameList
{
    std::vector<std::array<float, 4>> frames; // left, top, right, bottom (normalised, from the top)
    float rate = 0;                           // frames per second; 0 for a still image
    int32_t loopMode = 1;                     // 2 mirror, 3 hold the last frame, else repeat
};

struct CNvParticleSpriteAtlas
{
    ~CNvParticleSpriteAtlas();
    CZebTexture* texture = nullptr;
    std::vector<SNvParticleFrameList> lists; // one per source
};

// The atlas layout for `frames` readable frames whose largest side is `largest`, within `maxSize`:
// false (logged) when no cell of at least one pixel fits.
struct SNvAtlasLayout
{
    int32_t width = 1, height = 1;
    int32_t cell = 0;  // the side frames are drawn at
    int32_t pitch = 0; // cell plus one pixel of gap
    int32_t perRow = 0;
};
bool NvPlanSpriteAtlas(int32_t frames, int32_t largest, int32_t maxSize, SNvAtlasLayout* layout);

// Which frame of a list a particle born at birthTime shows at t (seconds); −1 for none.
int32_t NvSelectSpriteFrame(const SNvParticleFrameList& list, float t, float birthTime);

// The least recently used atlases of one effect instance, keyed by resource folder and sources.
class CNvParticleAtlasCache
{
public:
    static constexpr size_t kCapacity = 32;
    std::shared_ptr<CNvParticleSpriteAtlas> Find(const CNvString& key);
    void Insert(const CNvString& key, std::shared_ptr<CNvParticleSpriteAtlas> atlas);
    void Clear();
    size_t Count() const { return m_entries.size(); }

private:
    std::list<std::pair<CNvString, std::shared_ptr<CNvParticleSpriteAtlas>>> m_entries; // most recent first
};

class CNvParticleRenderRecord
{
public:
    explicit CNvParticleRenderRecord(const CNvParticleEmitterDescription* description);
    ~CNvParticleRenderRecord();
    CNvParticleRenderRecord(const CNvParticleRenderRecord&) = delete;
    CNvParticleRenderRecord& operator=(const CNvParticleRenderRecord&) = delete;

    int32_t Stride() const { return programType == 2 ? kNvParticleRotationVertexStride : kNvParticleVertexStride; }
    // Writes four vertices per particle of each queue, in order, at `out`; returns the vertices written.
    int32_t WriteVertices(const std::vector<const CNvParticleQueue*>& queues, int64_t timeMs,
                          uint8_t* out) const;
    // Fills the vertex buffer for the frame (growing it in 64 KiB steps); vertexCount 0 when none.
    void Fill(const std::vector<const CNvParticleQueue*>& queues, int64_t timeMs);
    CZebTexture* GetColorTable();
    void ReleaseGpuObjects();

    const CNvParticleEmitterDescription* description;
    int32_t programType = 0;
    float opacityTable[64];
    float sizeTable[64];
    CZebBuffer* vertexBuffer = nullptr;
    int32_t vertexCount = 0;
    CZebTexture* colorTable = nullptr;
    std::shared_ptr<CNvParticleSpriteAtlas> atlas;
};

// The atlas of a record's sources: from the cache, or packed and cached. Null on failure.
std::shared_ptr<CNvParticleSpriteAtlas> NvGetSpriteAtlas(const CNvParticleEmitterDescription* description,
                                                         CNvParticleAtlasCache* cache,
                                                         INvVideoEffectResourceManager* manager, int32_t maxTextureSize,
                                                         const CNvString& resourcePrefix);

// The widest vector stores vertices may be written with: 512, 256 or 128 bits, as far as the
// processor has them (by default its widest). Every width writes the same bytes; for tests of each.
void NvLimitParticleVertexStores(int32_t bits);

// Indices of a record's draw: how many, of which width, and the capacity of the shared index buffer.
struct SNvParticleIndexPlan
{
    int32_t count = 0;
    int32_t capacity = 0;
    bool wide = false; // 32-bit
};
SNvParticleIndexPlan NvPlanParticleIndices(int32_t vertexCount, bool supports32BitIndices);
