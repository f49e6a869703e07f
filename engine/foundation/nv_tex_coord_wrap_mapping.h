#pragma once
// Maps texture coordinates through the inverse of a placement (anchor, scale, rotation,
// translation) so a renderer can sample a placed texture in its own coordinates.

#include "engine/foundation/nv_transform.h"

#include <cstdint>

class CNvTexCoordWrapMapping
{
public:
    // orientation 1 keeps texture y; 0 flips it to 1 − y.
    void Init(float aspect, float anchorU, float anchorV, float sx, float sy, float rotationDegrees, float tx, float ty,
              int32_t orientation);
    // dst and src are (u, v) pairs; they may be the same array.
    void MapPoint(float dst[2], const float src[2]) const;
    // Four (u, v) pairs mapped in place, in the order given.
    void MapCorners(float corners[8]) const;

    float aspect = 1;
    int32_t orientation = 1;
    CNvTransform transform;
};
