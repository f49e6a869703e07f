#pragma once
// Buffers of frames and sample blocks: aligned to 64 bytes so that row operations of the converter
// and the copiers can use aligned vector loads.

#include "engine/foundation/nv_buffer_counters.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

constexpr size_t NV_BUFFER_ALIGNMENT = 64;

// Null on failure or for a size of 0.
inline uint8_t* NvAlignedMalloc(size_t size)
{
    if (size == 0)
        return nullptr;
    void* p = nullptr;
    if (posix_memalign(&p, NV_BUFFER_ALIGNMENT, size) != 0)
        return nullptr;
    NvCountBufferMade(NV_BUFFER_KIND_HOST);
    return static_cast<uint8_t*>(p);
}

inline void NvAlignedFree(void* p)
{
    std::free(p);
}
