#pragma once
// A float rectangle in y-up coordinates: a non-empty rectangle has left < right and bottom < top.

#include <cstdint>

class CNvRectF
{
public:
    CNvRectF() = default;
    CNvRectF(float left, float top, float right, float bottom) : left(left), top(top), right(right), bottom(bottom) {}

    CNvRectF adjusted(float dLeft, float dBottom, float dRight, float dTop) const
    {
        return CNvRectF(left + dLeft, top + dTop, right + dRight, bottom + dBottom);
    }
    bool isEmpty() const { return !(left < right) || !(bottom < top); }
    bool intersects(const CNvRectF& other) const;
    // The common part, or all zeros when there is none.
    CNvRectF intersected(const CNvRectF& other) const;
    // The bounding rectangle of two non-empty rectangles; an empty operand does not count.
    CNvRectF united(const CNvRectF& other) const;

    // The largest rectangle of the aspect an:ad centred inside this one.
    CNvRectF CropToAspect(int32_t aspectNum, int32_t aspectDen) const;
    // A rectangle of the aspect an:ad whose size is blended between the largest one inside this
    // rectangle (factor 0) and the smallest one containing it (factor 1). Position 0 centres it, +1
    // aligns its bottom (or left) edge with this one's and -1 its top (or right) edge.
    CNvRectF FitToAspect(int32_t aspectNum, int32_t aspectDen, float position, float factor) const;

    float left = 0;
    float top = 0;
    float right = 0;
    float bottom = 0;
};

// Each of the four components differs by less than 0.001.
bool NvIsFloat4FuzzyEqual(const float a[4], const float b[4]);
inline bool NvIsFloat4FuzzyEqual(const CNvRectF& a, const CNvRectF& b)
{
    const float fa[4] = {a.left, a.top, a.right, a.bottom};
    const float fb[4] = {b.left, b.top, b.right, b.bottom};
    return NvIsFloat4FuzzyEqual(fa, fb);
}
