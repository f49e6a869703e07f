/*
 * Init stores the inverse placement, and MapPoint applies it in a space centred on the texture,
 * with x multiplied by the aspect ratio so that rotation does not skew shapes.
 */
#include "engine/foundation/nv_tex_coord_wrap_mapping.h"

#include <cmath>

void CNvTexCoordWrapMapping::Init(float aspectRatio, float anchorU, float anchorV, float sx, float sy,
                                  float rotationDegrees, float tx, float ty, int32_t orientationFlag)
{
    aspect = aspectRatio;
    orientation = orientationFlag;
    transform.reset();
    if (sx == 1 && sy == 1 && rotationDegrees == 0 && tx == 0 && ty == 0)
        return;
    const float ax = (anchorU - 0.5f) * aspectRatio;
    const float ay = anchorV - 0.5f;
    CNvTransform placement;
    // The last call acts on a point first: anchor to the origin, scale, rotate, then back with the
    // translation added.
    placement.translate(aspectRatio * tx + ax, ay + ty);
    if (std::fabs(rotationDegrees) > 0.001f)
        placement.rotate(rotationDegrees, CNvTransform::ZAxis);
    placement.scale(sx, sy);
    placement.translate(-ax, -ay);
    transform = placement.inverted();
}

void CNvTexCoordWrapMapping::MapPoint(float dst[2], const float src[2]) const
{
    // Both are read before any write, since dst may be src.
    const float u = src[0];
    const float v = src[1];
    if (transform.type() == CNvTransform::TxNone) {
        dst[0] = u;
        dst[1] = orientation == 1 ? v : 1 - v;
        return;
    }
    float x, y;
    // With aspect 2 and only tx 0.25 set, u 0.5 gives x 0, the inverse −0.5, and u 0.25.
    transform.map((u - 0.5f) * aspect, v - 0.5f, &x, &y);
    dst[0] = x / aspect + 0.5f;
    dst[1] = orientation != 0 ? y + 0.5f : 1 - (y + 0.5f);
}

void CNvTexCoordWrapMapping::MapCorners(float corners[8]) const
{
    for (int i = 0; i < 4; ++i)
        MapPoint(corners + 2 * i, corners + 2 * i);
}
