#pragma once
// The centred integer rectangle in which frames carry their image position (pixels, y up), its
// conversions to bounds, to float rectangles and between pixel grids, and conversions between a
// float rectangle and normalised device coordinates.

#include "engine/foundation/nv_rational.h"
#include "engine/foundation/nv_rect.h"

#include <cstdint>

struct SNvIntRect
{
    int32_t left;
    int32_t top;
    int32_t right;
    int32_t bottom;
};

class CNvCenteredRect
{
public:
    // left = centre x − ⌊width/2⌋, right = left + width, top = centre y + ⌊height/2⌋, bottom = top − height.
    SNvIntRect ToBounds() const;
    // The bounds as floats, x scaled by the pixel aspect ratio and both by the inverse proxy scale.
    CNvRectF ToRectF(const SNvRational& pixelAspect, const SNvRational& proxyScale) const;
    // This rectangle of a source grid (pixel aspect p1, proxy scale s1) in a target grid (p2, s2),
    // grown to whole pixels and at least one pixel wide and high.
    CNvCenteredRect MapToPixelGrid(const SNvRational& p1, const SNvRational& s1, const SNvRational& p2,
                                   const SNvRational& s2) const;

    uint32_t width;
    uint32_t height;
    int32_t centerX;
    int32_t centerY;
};

float NvNdcToX(float x, const CNvRectF& rect);
float NvNdcToY(float y, const CNvRectF& rect);
float NvXToNdc(float x, const CNvRectF& rect);
float NvYToNdc(float y, const CNvRectF& rect);

// Bitwise comparison of two 16-byte rectangles.
bool NvIsRectEqual(const CNvCenteredRect& a, const CNvCenteredRect& b);
bool NvIsRectEqual(const CNvRectF& a, const CNvRectF& b);
