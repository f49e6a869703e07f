/*
 * Float vector arithmetic whose lengths are worked out in double; both normalising functions share
 * one squared-length helper, and the normal of two vectors is their cross product passed through
 * the normaliser.
 */
#include "engine/foundation/nv_vector3d.h"

#include <cmath>

SNvVector3D NvCrossProduct(const SNvVector3D& a, const SNvVector3D& b)
{
    return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}

float NvDotProduct(const SNvVector3D& a, const SNvVector3D& b) { return a.x * b.x + a.y * b.y + a.z * b.z; }

namespace {
double SquaredLength(const SNvVector3D& v)
{
    return double(v.x) * double(v.x) + double(v.y) * double(v.y) + double(v.z) * double(v.z);
}
} // namespace

float NvVector3DLength(const SNvVector3D& v) { return float(std::sqrt(SquaredLength(v))); }

void NvVector3DNormalize(SNvVector3D* v)
{
    if (!v)
        return;
    const double len = SquaredLength(*v);
    // Both tolerances apply to the squared length, so a vector shorter than about 1e-6 counts as
    // zero: (1e-7, 0, 0) gives 1e-14 and is left alone.
    if (std::fabs(len - 1.0) < 1e-12 || std::fabs(len) < 1e-12)
        return;
    const double root = std::sqrt(len);
    v->x = float(v->x / root);
    v->y = float(v->y / root);
    v->z = float(v->z / root);
}

SNvVector3D NvVector3DNormalized(const SNvVector3D& v)
{
    const double len = SquaredLength(v);
    if (std::fabs(len - 1.0) < 1e-12)
        return v;
    if (std::fabs(len) < 1e-12)
        return {0, 0, 0};
    const double root = std::sqrt(len);
    return {float(v.x / root), float(v.y / root), float(v.z / root)};
}

SNvVector3D NvVector3DNormal(const SNvVector3D& a, const SNvVector3D& b)
{
    // Swapping a and b flips the result; equal inputs give {0, 0, 0}.
    return NvVector3DNormalized(NvCrossProduct(a, b));
}
