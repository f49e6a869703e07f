/*
 * Keeps free buffers in one stack per exact size, with a mutex guarding the map and the byte total
 * together.
 */
#include "engine/foundation/nv_kept_buffers.h"

uint8_t* CNvKeptBuffers::Take(size_t size)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    auto it = m_kept.find(size);
    if (it == m_kept.end() || it->second.empty())
        return nullptr;
    // Last in, first out: the most recently used memory is reused first.
    uint8_t* buffer = it->second.back();
    it->second.pop_back();
    m_keptBytes -= size;
    return buffer;
}

void CNvKeptBuffers::Give(uint8_t* buffer, size_t size)
{
    if (!buffer)
        return;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_keptBytes + size <= m_limit) {
            m_kept[size].push_back(buffer);
            m_keptBytes += size;
            return;
        }
    }
    // Reached with the lock released, so a slow free does not hold up other threads.
    m_free(buffer);
}

void CNvKeptBuffers::FreeKept()
{
    // Swapping the map out keeps the lock short; the buffers are freed after it is released.
    std::map<size_t, std::vector<uint8_t*>> kept;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        kept.swap(m_kept);
        m_keptBytes = 0;
    }
    for (auto& group : kept)
        for (uint8_t* buffer : group.second)
            m_free(buffer);
}

uint64_t CNvKeptBuffers::KeptBytes()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_keptBytes;
}
