#pragma once
// A size filter over the connected components of an RGBA image (format 10): keeps the blobs whose
// pixel count lies in a range and clears everything else. Used to tell small closed spots from long
// edges and contours in a mask. Pure function: no state, no locks.

#include <cstdint>

// One image plane: the first pixel and the distance in bytes from one row to the next.
struct SNvPixelPlane
{
    uint8_t* data = nullptr;
    int32_t pitch = 0;
};

// Clears the destination (width × height, four bytes a pixel, its own pitch) to 0; then a pixel of
// rows 1 … height−2 and columns 1 … width−2 of the source is foreground when its first byte lies in
// [low, high]. Foreground pixels joined through their left, upper or upper-left neighbour form one
// component; every pixel of rows 0 … height−2 and columns 0 … width−2 that belongs to a component
// of minimumSize … maximumSize pixels becomes 0xFF in all four bytes. The last row and column stay
// 0. Any pixel format other than 10 leaves the destination untouched; so do bad planes (logged).
void NvFilterConnectedComponents(const SNvPixelPlane& source, const SNvPixelPlane& destination,
                                 int32_t pixelFormat, int32_t width, int32_t height, int32_t low,
                                 int32_t high, int32_t minimumSize, int32_t maximumSize);
