#pragma once
// Process-wide counts of the big buffers the engine makes: host buffers of frames, images and
// sample blocks, and GPU textures. A loop that runs in steady state (an export once it is going)
// reuses what it made and leaves these counts where they were; tests read them to check that.

#include <cstdint>

enum ENvBufferKind : int32_t
{
    NV_BUFFER_KIND_HOST = 0,    // host memory of frames, images and audio blocks
    NV_BUFFER_KIND_TEXTURE = 1, // GPU textures
    NV_BUFFER_KIND_PICTURE = 2, // planes decoders write their pictures into
    NV_BUFFER_KIND_COUNT = 3,
};

void NvCountBufferMade(ENvBufferKind kind);
// How many buffers of a kind were made since the process began.
uint64_t NvBuffersMade(ENvBufferKind kind);
