#pragma once
// A store of released buffers by size, shared by a stream of equal pictures: a buffer given back
// serves the next picture of its size at once, so the stream runs on memory already in use instead
// of first-touching fresh pages (a fault per 4 KB, on a virtual machine dearer than writing the
// picture) or zero-filling new ones. Buffers come back as they were left, not zeroed: every user
// writes what it later reads. At most `limit` bytes of free buffers are kept; beyond that a buffer
// given back is freed.

#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <vector>

class CNvKeptBuffers
{
public:
    using FreeFunction = void (*)(void*);

    CNvKeptBuffers(uint64_t limit, FreeFunction free) : m_limit(limit), m_free(free) {}
    CNvKeptBuffers(const CNvKeptBuffers&) = delete;
    CNvKeptBuffers& operator=(const CNvKeptBuffers&) = delete;
    ~CNvKeptBuffers() { FreeKept(); }

    // A kept buffer of exactly this size, or null when none is kept.
    uint8_t* Take(size_t size);
    // Any thread: keeps the buffer when the limit allows, frees it otherwise. Null is ignored.
    void Give(uint8_t* buffer, size_t size);
    // Frees every kept buffer (buffers still in use come back as usual).
    void FreeKept();
    // Bytes of free buffers kept now.
    uint64_t KeptBytes();

private:
    const uint64_t m_limit;
    const FreeFunction m_free;
    std::mutex m_mutex;
    std::map<size_t, std::vector<uint8_t*>> m_kept;
    uint64_t m_keptBytes = 0;
};
