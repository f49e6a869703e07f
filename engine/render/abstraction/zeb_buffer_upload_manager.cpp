/*
 * Keeps GPU buffer writes in host memory until the backend copies them in a batch, and packs
 * uniform values into bytes. Map and Upload take a staging block and a counted buffer reference;
 * Unmap moves a mapping to the pending queue, where Upload puts its record directly. Once the
 * backend has copied the queue, FinishCommit returns the blocks to a pool keyed by capacity, from
 * which AcquireBlock serves later requests. The uniform writer works apart from this: Init sets
 * its memory and base, and writes go through Reserve, which advances the shared offset.
 */
#include "engine/render/abstraction/zeb_buffer_upload_manager.h"

#include "engine/foundation/nv_log.h"
#include "engine/foundation/nv_transform.h"
#include "engine/render/abstraction/zeb_context.h"
#include "engine/render/abstraction/zeb_resource.h"

#include <cstdlib>
#include <cstring>

CZebBufferUploadManager::CZebBufferUploadManager()
{
    m_mappings.reserve(8);
}

CZebBufferUploadManager::~CZebBufferUploadManager()
{
    if (!m_mappings.empty())
        NvWarning() << "Some buffer is still mapped!";
    if (!m_pendingUploads.empty())
        NvWarningF("%d Buffer upload operations are still pending!",
                   static_cast<int>(m_pendingUploads.size()));
    // Each record owns one block and one buffer reference, whether mapped or pending, and such a
    // block is not in the free pool, so no block is freed twice here.
    for (auto* records : {&m_mappings, &m_pendingUploads}) {
        for (SZebUploadRecord& r : *records) {
            FreeBlock(r.block);
            r.buffer->Release();
        }
        records->clear();
    }
    FreeFreeBlocks();
}

void CZebBufferUploadManager::FreeBlock(SZebStagingBlock* block)
{
    if (!block)
        return;
    std::free(block->memory);
    delete block;
}

void CZebBufferUploadManager::FreeFreeBlocks()
{
    for (auto& entry : m_freeBlocks)
        FreeBlock(entry.second);
    m_freeBlocks.clear();
}

SZebStagingBlock* CZebBufferUploadManager::AcquireBlock(int32_t size)
{
    if (size <= 0)
        return nullptr;
    // The smallest free block that fits is taken: with capacities 128, 256 and 512 free, a request
    // for 200 gets the 256 one. It leaves the pool while in use.
    auto it = m_freeBlocks.lower_bound(size);
    if (it != m_freeBlocks.end()) {
        SZebStagingBlock* block = it->second;
        m_freeBlocks.erase(it);
        return block;
    }
    SZebStagingBlock* block = nullptr;
    if (!m_freeBlocks.empty()) {
        // Grow the largest free block rather than keep a pool of blocks too small for the sizes
        // now asked for.
        auto largest = std::prev(m_freeBlocks.end());
        block = largest->second;
        m_freeBlocks.erase(largest);
        std::free(block->memory);
        block->memory = nullptr;
        block->capacity = 0;
    } else {
        block = new SZebStagingBlock;
    }
    // Rounds up to a multiple of 128, so 200 becomes 256. The sum is 64-bit because a size close
    // to the int32 limit would wrap; a rounded size over that limit counts as a failed allocation.
    const int64_t capacity = (static_cast<int64_t>(size) + 127) & ~int64_t(127);
    block->memory =
        capacity <= 0x7FFFFFFF ? static_cast<uint8_t*>(std::malloc(static_cast<size_t>(capacity))) : nullptr;
    if (!block->memory) {
        delete block;
        return nullptr;
    }
    block->capacity = static_cast<int32_t>(capacity);
    return block;
}

void* CZebBufferUploadManager::Map(CZebBuffer* buffer, int32_t offset, int32_t size)
{
    if (!buffer || size <= 0)
        return nullptr;
    if (offset < 0 || static_cast<int64_t>(offset) + size > buffer->ByteSize()) {
        NvError() << "Mapping buffer data out of range!";
        return nullptr;
    }
    SZebStagingBlock* block = AcquireBlock(size);
    if (!block)
        return nullptr;
    // The reference keeps the buffer alive until FinishCommit or the destructor drops it, even if
    // the caller releases its own first.
    buffer->AddRef();
    m_mappings.push_back(SZebUploadRecord{buffer, offset, block, size});
    return block->memory;
}

void CZebBufferUploadManager::Unmap(void* data)
{
    if (!data)
        return;
    for (auto it = m_mappings.begin(); it != m_mappings.end(); ++it) {
        // Only the exact pointer Map returned matches, not one inside the block. The record moves
        // over with its block and reference, so no count changes.
        if (it->block->memory == data) {
            m_pendingUploads.push_back(*it);
            m_mappings.erase(it);
            return;
        }
    }
    NvWarning() << "Unmap buffer failed cause mappedBufferDataPtr can't be found.";
}

bool CZebBufferUploadManager::Upload(CZebBuffer* buffer, int32_t offset, const void* source, int32_t size)
{
    if (!buffer || !source || size <= 0)
        return false;
    if (offset < 0 || static_cast<int64_t>(offset) + size > buffer->ByteSize()) {
        NvError() << "Upload buffer data out of range!";
        return false;
    }
    SZebStagingBlock* block = AcquireBlock(size);
    if (!block)
        return false;
    // The bytes are copied now, so the caller may reuse or free the source as soon as this
    // returns.
    std::memcpy(block->memory, source, static_cast<size_t>(size));
    buffer->AddRef();
    m_pendingUploads.push_back(SZebUploadRecord{buffer, offset, block, size});
    return true;
}

void CZebBufferUploadManager::FinishCommit()
{
    for (SZebUploadRecord& r : m_pendingUploads) {
        m_freeBlocks.emplace(r.block->capacity, r.block);
        r.buffer->Release();
    }
    m_pendingUploads.clear();
}

SZebBufferMapping MapZebBuffer(CZebBuffer* buffer, int32_t offset, int32_t size, void** outData)
{
    SZebBufferMapping mapping;
    CZebContext* context = buffer ? buffer->GetContext() : nullptr;
    if (context) {
        if (void* data = context->MapBufferRange(buffer, offset, size)) {
            mapping.context = context;
            mapping.data = data;
        }
    }
    if (outData)
        *outData = mapping.data;
    return mapping;
}

void UnmapZebBuffer(SZebBufferMapping& mapping)
{
    if (mapping.context && mapping.data)
        mapping.context->UnmapBufferRange(mapping.data);
    mapping.context = nullptr;
    mapping.data = nullptr;
}

void SZebUniformWriter::Init(void* memory, uint32_t base)
{
    data = static_cast<uint8_t*>(memory);
    ownsStorage = memory == nullptr;
    capacity = 0;
    baseOffset = base;
    offset = base;
}

void SZebUniformWriter::Free()
{
    if (ownsStorage)
        std::free(data);
    data = nullptr;
    ownsStorage = false;
    capacity = 0;
}

uint8_t* SZebUniformWriter::Reserve(uint32_t alignment, uint32_t size)
{
    // Alignment applies to the absolute offset, not to the start of data. With base 256, offset
    // 260, alignment 16 and size 12, aligned is 272, needed is 28, empty own storage grows to 256
    // bytes, the result is data + 16 and offset becomes 284.
    const uint32_t aligned = (offset + alignment - 1) / alignment * alignment;
    const uint32_t needed = aligned - baseOffset + size;
    if (ownsStorage && capacity < needed) {
        const uint32_t grown = (needed + 255u) & ~255u;
        void* p = std::realloc(data, grown);
        if (!p)
            return nullptr;
        data = static_cast<uint8_t*>(p);
        capacity = grown;
    }
    if (!data)
        return nullptr;
    offset = aligned + size;
    return data + (aligned - baseOffset);
}

void SZebUniformWriter::WriteInt(int32_t v)
{
    if (uint8_t* p = Reserve(4, 4))
        std::memcpy(p, &v, 4);
}

void SZebUniformWriter::WriteFloat(float v)
{
    if (uint8_t* p = Reserve(4, 4))
        std::memcpy(p, &v, 4);
}

void SZebUniformWriter::WriteVec2(const float* v)
{
    if (uint8_t* p = Reserve(8, 8))
        std::memcpy(p, v, 8);
}

void SZebUniformWriter::WriteVec3(const float* v)
{
    // Aligned like a vec4 but only 12 bytes long, so a float written next lands in the last 4
    // bytes of the same 16.
    if (uint8_t* p = Reserve(16, 12))
        std::memcpy(p, v, 12);
}

void SZebUniformWriter::WriteIVec3(const int32_t* v)
{
    if (uint8_t* p = Reserve(16, 12))
        std::memcpy(p, v, 12);
}

void SZebUniformWriter::WriteVec4(const void* v)
{
    if (uint8_t* p = Reserve(16, 16))
        std::memcpy(p, v, 16);
}

void SZebUniformWriter::WriteVec2Pair(const float* v)
{
    // Laid out as a vec2 array: std140 spaces elements 16 bytes apart, so the pairs land at 0 and
    // 16.
    if (uint8_t* p = Reserve(16, 32)) {
        std::memcpy(p, v, 8);
        std::memcpy(p + 16, v + 2, 8);
    }
}

void SZebUniformWriter::WriteFloatArray(const float* values, uint32_t n)
{
    if (n == 0)
        return;
    // Each float takes a 16-byte slot, the std140 array stride, so three values use 48 bytes.
    if (uint8_t* p = Reserve(16, 16 * n))
        for (uint32_t i = 0; i < n; ++i)
            std::memcpy(p + 16 * i, values + i, 4);
}

void SZebUniformWriter::WriteVec3Array(const float* values, uint32_t n)
{
    if (n == 0)
        return;
    if (uint8_t* p = Reserve(16, 16 * n))
        for (uint32_t i = 0; i < n; ++i)
            std::memcpy(p + 16 * i, values + 3 * i, 12);
}

void SZebUniformWriter::WriteMat3(const float* m)
{
    if (uint8_t* p = Reserve(16, 48))
        for (int i = 0; i < 3; ++i)
            std::memcpy(p + 16 * i, m + 3 * i, 12);
}

void SZebUniformWriter::WriteMat3FromTransform(const CNvTransform& t)
{
    // The translation dx, dy starts the third group of three, which WriteMat3 stores as the third
    // 16-byte column.
    const float m[9] = {t.m11(), t.m12(), t.m13(), t.m21(), t.m22(), t.m23(), t.dx(), t.dy(), t.m33()};
    WriteMat3(m);
}

void SZebUniformWriter::WriteMat4(const float* m)
{
    if (uint8_t* p = Reserve(16, 64))
        std::memcpy(p, m, 64);
}
