#pragma once
// A plain reference-counted picture buffer, shared between the export writer's threads.

#include "engine/media/frames/nv_video_frame.h"

#include <atomic>

struct SNvHostImage
{
    std::atomic<int32_t> refCount; // 1 at creation
    int32_t width;
    int32_t height;
    int32_t pixelFormat;
    uint8_t* buffer; // 64-byte aligned, or null
    SNvVideoFramePlanes planes;
};

// *out = a new record (null when even the record cannot be made). The buffer, in the engine's host
// layout with rows aligned to 4, exists only for positive sizes and pixel formats 0..16; otherwise
// the plane description stays zero.
void NvAllocateHostImage(SNvHostImage** out, int32_t width, int32_t height, int32_t pixelFormat);
// Drops one reference; the last one frees the buffer and the record.
void NvReleaseHostImageBuffer(SNvHostImage* image);
