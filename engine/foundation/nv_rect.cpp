/*
 * Intersects, unites and refits y-up rectangles, and compares four floats with a tolerance.
 * Intersection takes the inner edges and union the outer ones, with isEmpty deciding which results
 * or operands count. Both aspect functions share FitToAspect, which divides by the height and the
 * aspect, so neither may be zero.
 */
#include "engine/foundation/nv_rect.h"

#include <algorithm>
#include <cmath>

bool CNvRectF::intersects(const CNvRectF& other) const
{
    // Strict comparisons: rectangles that merely share an edge do not intersect.
    return std::max(left, other.left) < std::min(right, other.right) &&
           std::max(bottom, other.bottom) < std::min(top, other.top);
}

CNvRectF CNvRectF::intersected(const CNvRectF& other) const
{
    const CNvRectF r(std::max(left, other.left), std::min(top, other.top), std::min(right, other.right),
                     std::max(bottom, other.bottom));
    return r.isEmpty() ? CNvRectF() : r;
}

CNvRectF CNvRectF::united(const CNvRectF& other) const
{
    const bool thisEmpty = isEmpty();
    const bool otherEmpty = other.isEmpty();
    if (!thisEmpty && !otherEmpty) {
        return CNvRectF(std::min(left, other.left), std::max(top, other.top), std::max(right, other.right),
                        std::min(bottom, other.bottom));
    }
    // With two empty operands, other is returned with its edges unchanged.
    if (!thisEmpty)
        return *this;
    return other;
}

CNvRectF CNvRectF::CropToAspect(int32_t aspectNum, int32_t aspectDen) const
{
    // At factor 0 the result already spans the full height or width, so the position has nothing
    // to shift.
    return FitToAspect(aspectNum, aspectDen, 0, 0);
}

CNvRectF CNvRectF::FitToAspect(int32_t aspectNum, int32_t aspectDen, float position, float factor) const
{
    const float w0 = right - left;
    const float h0 = top - bottom;
    const float a = float(aspectNum) / float(aspectDen);
    const float p = (position + 1) / 2;
    CNvRectF r;
    // This rectangle is at least as wide as the aspect. For 16 by 9 fitted to 1:1, factor 0 gives
    // 9 by 9, factor 1 gives 16 by 16, and 0.5 gives 12.5 by 12.5.
    if (w0 / h0 >= a) {
        const float w = (w0 - a * h0) * factor + a * h0;
        const float h = w / a;
        r.left = left + (w0 - w) / 2;
        r.right = right - (w0 - w) / 2;
        r.bottom = bottom + (h0 - h) * (1 - p);
        r.top = r.bottom + h;
    } else {
        const float h = (h0 - w0 / a) * factor + w0 / a;
        const float w = h * a;
        r.bottom = bottom + (h0 - h) / 2;
        r.top = top - (h0 - h) / 2;
        r.left = left + (w0 - w) * (1 - p);
        r.right = r.left + w;
    }
    return r;
}

bool NvIsFloat4FuzzyEqual(const float a[4], const float b[4])
{
    for (int i = 0; i < 4; ++i) {
        // Negated so that a NaN component counts as different.
        if (!(std::fabs(a[i] - b[i]) < 0.001f))
            return false;
    }
    return true;
}
