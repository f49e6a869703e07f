#pragma once
// Buffer mapping and batched uploads. Effects never write GPU memory directly: a mapping hands out
// host staging memory, and unmapping or an explicit upload queues a copy that the backend performs
// in one batch when the context commits uploads. Staging blocks are recycled by capacity.

#include <cstddef>
#include <cstdint>
#include <map>
#include <vector>

class CZebBuffer;
class CZebContext;
class CNvTransform;

struct SZebStagingBlock
{
    uint8_t* memory = nullptr;
    int32_t capacity = 0; // a multiple of 128
};

struct SZebUploadRecord
{
    CZebBuffer* buffer = nullptr; // counted reference
    int32_t offset = 0;
    SZebStagingBlock* block = nullptr;
    int32_t size = 0;
};

class CZebBufferUploadManager
{
public:
    CZebBufferUploadManager();
    ~CZebBufferUploadManager();
    CZebBufferUploadManager(const CZebBufferUploadManager&) = delete;
    CZebBufferUploadManager& operator=(const CZebBufferUploadManager&) = delete;

    void* Map(CZebBuffer* buffer, int32_t offset, int32_t size);
    void Unmap(void* data);
    bool Upload(CZebBuffer* buffer, int32_t offset, const void* source, int32_t size);

    const std::vector<SZebUploadRecord>& PendingUploads() const { return m_pendingUploads; }
    // Returns every pending block to the pool and empties the queue (after the backend copied it).
    void FinishCommit();
    void FreeFreeBlocks();

    size_t FreeBlockCount() const { return m_freeBlocks.size(); }
    std::vector<int32_t> FreeBlockCapacities() const
    {
        std::vector<int32_t> capacities;
        for (const auto& entry : m_freeBlocks)
            capacities.push_back(entry.first);
        return capacities;
    }
    size_t MappingCount() const { return m_mappings.size(); }

private:
    SZebStagingBlock* AcquireBlock(int32_t size);
    static void FreeBlock(SZebStagingBlock* block);

    std::multimap<int32_t, SZebStagingBlock*> m_freeBlocks;
    std::vector<SZebUploadRecord> m_pendingUploads;
    std::vector<SZebUploadRecord> m_mappings;
};

// A scoped mapping on the caller's stack; both fields null when the mapping failed.
struct SZebBufferMapping
{
    CZebContext* context = nullptr;
    void* data = nullptr;
};

SZebBufferMapping MapZebBuffer(CZebBuffer* buffer, int32_t offset, int32_t size, void** outData);
void UnmapZebBuffer(SZebBufferMapping& mapping);

// Lays uniform data out by the std140 rules of GLSL uniform blocks.
struct SZebUniformWriter
{
    uint8_t* data = nullptr;
    bool ownsStorage = false;
    uint32_t capacity = 0;
    uint32_t baseOffset = 0;
    uint32_t offset = 0;

    // memory null: the writer grows storage of its own.
    void Init(void* memory, uint32_t base);
    void Free();

    void WriteInt(int32_t v);
    void WriteFloat(float v);
    void WriteVec2(const float* v);
    void WriteVec3(const float* v);
    void WriteIVec3(const int32_t* v);
    void WriteVec4(const void* v);
    void WriteVec2Pair(const float* v); // four floats: two vec2
    void WriteFloatArray(const float* values, uint32_t n);
    void WriteVec3Array(const float* values, uint32_t n);
    void WriteMat3(const float* m);
    void WriteMat3FromTransform(const CNvTransform& t);
    void WriteMat4(const float* m);

private:
    // Aligns, grows own storage; null when the write must be dropped.
    uint8_t* Reserve(uint32_t alignment, uint32_t size);
};
