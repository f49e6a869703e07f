#pragma once
// Memory layout of the engine's pixel formats 0–16 (planes, plane sizes, row bytes, buffer size,
// plane pointers, row offsets, vertical flip), their classification, and a connected-component
// marker over RGBA images. Pure functions: no state, no locks.
//
// Host images keep all planes in one buffer, in plane order, without gaps; the pitch of a plane is
// its row bytes rounded up to the row alignment.

#include <cstdint>

// Four plane pointers and their row pitches in bytes; planes a format does not use are null / 0.
struct SNvImagePlanes
{
    uint8_t* planes[4];
    int32_t pitches[4];
};

int32_t NvPlaneCountOfPixFmt(int32_t pixelFormat);
// Rows of a plane (0 for a plane the format does not have).
int32_t NvPlaneHeightOfPixFmt(int32_t pixelFormat, int32_t height, int32_t plane);
// Samples (sample pairs for interleaved chroma) of a plane's row (0 for a missing plane).
int32_t NvPlaneWidthOfPixFmt(int32_t pixelFormat, int32_t width, int32_t plane);
// Row bytes of a plane before alignment (0 for a missing plane).
int64_t NvPlaneRowBytesOfPixFmt(int32_t pixelFormat, int32_t width, int32_t plane);

// Sizes are worked out in 64 bits; an image whose buffer would not fit in 32 bits is refused:
// the size is then 0 and the description left cleared, with an error logged.
uint32_t NvImageBufferSizeOfPixFmt(int32_t pixelFormat, int32_t width, int32_t height, int32_t alignment);
bool NvFillImagePlanesOfPixFmt(SNvImagePlanes* planes, uint8_t* buffer, int32_t pixelFormat, int32_t width,
                               int32_t height, int32_t alignment);
// The same planes moved down by `rows` rows (half as many for vertically subsampled chroma).
void NvOffsetImagePlanes(const SNvImagePlanes* planes, int32_t pixelFormat, int32_t rows, SNvImagePlanes* out);
bool NvFlipImageVertically(const SNvImagePlanes* planes, int32_t pixelFormat, int32_t width, int32_t height);

bool NvIsYuvPixFmt(int32_t pixelFormat);
bool NvIsHighBitDepthYuvPixFmt(int32_t pixelFormat);
bool NvIsAlphaCapablePixFmt(int32_t pixelFormat);
bool NvIsTexturePixFmt(int32_t pixelFormat);
bool NvIsHighPrecisionTexturePixFmt(int32_t pixelFormat);

// Marks, in an RGBA (format 10) output image, the pixels of 8-connected-from-above components of
// input pixels whose first byte lies in [low, high] and whose tally lies in [minimumTally,
// maximumTally]: 255 in all four bytes, else 0. The outer ring of pixels is never marked. Other
// formats leave the output untouched.
void NvMarkConnectedComponents(const SNvImagePlanes* input, const SNvImagePlanes* output, int32_t pixelFormat,
                               int32_t width, int32_t height, float low, float high, uint32_t minimumTally,
                               uint32_t maximumTally);
