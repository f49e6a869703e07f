#pragma once
// The host image converter's common ground: per-format plane geometry, scratch-buffer layout, image
// copies, vertically flipped views, the conversion context that owns the scratch buffers, and the
// converter's own log routine.
//
// An image is a pixel format (the engine's formats 0-16 except the GPU formats 12 and 13), a width, a
// height and a plane description. Pitches may be negative: the base pointer then addresses the first
// row to process and later rows lie at lower addresses. The converter never owns its argument planes
// and takes no locks; each caller owns its context.

#include "engine/foundation/nv_pixel_helpers.h"

#include <cstdint>

// Two scratch buffers, 64-byte aligned, kept between calls and grown on demand.
struct SNvImageConvertBuffers
{
    uint8_t* buffers[2];
    uint32_t capacities[2];
};

// The conversion pair serves the intermediates of NvcDirectConvertImage, the scaling pair those of
// NvcConvertImage. A caller that only converts at equal size may hold just an SNvImageConvertBuffers.
struct SNvImageConvertContext
{
    SNvImageConvertBuffers conversion;
    SNvImageConvertBuffers scaling;
};

// Samples of a chroma line (or rows of a 4:2:0 chroma plane) for a width (or height): (x + 1) / 2.
inline uint32_t NvcHalfSize(uint32_t value)
{
    return uint32_t((uint64_t(value) + 1) / 2);
}

uint32_t NvcPlaneCountOfPixFmt(int32_t pixelFormat);
// Bytes of pixel data in one line of a plane, without padding.
uint32_t NvcGetLineInfoForImagePlane(int32_t pixelFormat, uint32_t width, uint32_t plane);
// Rows of a plane.
uint32_t NvcGetActualHeightForImagePlane(int32_t pixelFormat, uint32_t height, uint32_t plane);
// Bytes of an image whose plane pitches are rounded up to `alignment` (a power of two); 0 when the
// format is invalid or the size does not fit in 32 bits.
uint32_t NvcGetImageBufferSize(int32_t pixelFormat, uint32_t width, uint32_t height, uint32_t alignment);
void NvcLayoutImageBuffer(SNvImagePlanes* planes, uint8_t* buffer, int32_t pixelFormat, uint32_t width,
                          uint32_t height, uint32_t alignment);
void NvcCopyImage(const SNvImagePlanes* source, const SNvImagePlanes* destination, int32_t pixelFormat,
                  uint32_t width, uint32_t height);
// A view whose first row is the source's last row; `view` may be `source` itself.
void NvcFlipImageView(const SNvImagePlanes* source, int32_t pixelFormat, uint32_t height,
                      SNvImagePlanes* view);
// Rows of width x 4 bytes (kind 0), width x 2 bytes (kind 1) or width bytes (any other kind).
void NvcCopyPlaneRows(const uint8_t* source, int32_t sourcePitch, uint8_t* destination,
                      int32_t destinationPitch, uint32_t width, uint32_t rows, int32_t elementKind);

void NvcInitImageConvertContext(SNvImageConvertContext* context);
void NvcReleaseConvertBuffers(SNvImageConvertBuffers* buffers);
void NvcReleaseImageConvertContext(SNvImageConvertContext* context);
void NvcResetImageConvertContext(SNvImageConvertContext* context);

// Lays out an image of the format and size in buffer `index` of the pair, growing the buffer when it
// is too small (capacity rounded up to 32 KiB); false when the memory cannot be had.
bool NvcPrepareScratchImage(SNvImageConvertBuffers* buffers, int index, int32_t pixelFormat, uint32_t width,
                            uint32_t height, SNvImagePlanes* image);

// True when every plane the format uses has a base pointer; logs and returns false otherwise, so a
// caller's missing plane fails the operation instead of crashing it.
bool NvcHasImagePlanes(const SNvImagePlanes* planes, int32_t pixelFormat);

// The converter's log: printf-style, written to the debugger output (stderr) only.
void NvcLog(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Chooses between the vector row routines and their scalar twins (both give the same bytes); on by
// default. For tests and benchmarks that compare the two.
void NvcSetVectorRoutinesEnabled(bool enabled);
bool NvcVectorRoutinesEnabled();
