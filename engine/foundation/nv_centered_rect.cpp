/*
 * Converts centred integer rectangles to edges, scaled float rectangles and other pixel grids, and
 * compares rectangles bit by bit. ToBounds is the common first step of both scaling methods, and
 * MapToPixelGrid rebuilds a centre that ToBounds turns back into the same edges.
 */
#include "engine/foundation/nv_centered_rect.h"

#include <cmath>
#include <cstring>
#include <limits>

static_assert(sizeof(CNvCenteredRect) == 16, "an image position is 16 bytes");
static_assert(sizeof(CNvRectF) == 16, "a float rectangle is 16 bytes");

namespace {

// A ratio that cannot be used (zero parts) counts as 1:1 instead of producing infinities.
inline bool IsUsable(const SNvRational& r) { return r.num != 0 && r.den != 0; }

inline float Ratio(const SNvRational& r) { return IsUsable(r) ? float(r.num) / float(r.den) : 1.0f; }

// Saturates instead of overflowing, and NaN becomes the minimum. The maximum rounds up to 2³¹ as a
// float, so whatever passes the second test fits.
inline int32_t ToInt32(float v)
{
    if (!(v > float(std::numeric_limits<int32_t>::min())))
        return std::numeric_limits<int32_t>::min();
    if (!(v < float(std::numeric_limits<int32_t>::max())))
        return std::numeric_limits<int32_t>::max();
    return int32_t(v);
}

// Compares representations, not values: 0.0 and -0.0 differ, while identical NaN patterns match. T
// must be 16 bytes, as asserted above.
template <typename T> bool SixteenBytesEqual(const T& a, const T& b)
{
    uint64_t wa[2], wb[2];
    std::memcpy(wa, &a, 16);
    std::memcpy(wb, &b, 16);
    return wa[0] == wb[0] && wa[1] == wb[1];
}

} // namespace

SNvIntRect CNvCenteredRect::ToBounds() const
{
    // The 64-bit sums avoid overflow in between. An odd width puts the extra pixel on the right:
    // width 5 at centre 0 spans -2 to 3.
    const int64_t left = int64_t(centerX) - int64_t(width >> 1);
    const int64_t top = int64_t(centerY) + int64_t(height >> 1);
    return {int32_t(left), int32_t(top), int32_t(left + width), int32_t(top - int64_t(height))};
}

CNvRectF CNvCenteredRect::ToRectF(const SNvRational& p, const SNvRational& s) const
{
    const SNvIntRect b = ToBounds();
    CNvRectF r(float(b.left), float(b.top), float(b.right), float(b.bottom));
    float sx = 1;
    if (IsUsable(p) && p.num != p.den)
        sx = float(p.num) / float(p.den);
    float sy = 1;
    if (IsUsable(s) && s.num != s.den)
        sy = float(s.den) / float(s.num);
    // x takes both the pixel aspect and the inverse proxy scale, y only the latter.
    sx *= sy;
    if (sx != 1) {
        r.left *= sx;
        r.right *= sx;
    }
    if (sy != 1) {
        r.top *= sy;
        r.bottom *= sy;
    }
    return r;
}

CNvCenteredRect CNvCenteredRect::MapToPixelGrid(const SNvRational& p1, const SNvRational& s1, const SNvRational& p2,
                                                const SNvRational& s2) const
{
    const float sx = Ratio(p1) / Ratio(s1) / Ratio(p2) * Ratio(s2);
    const float sy = Ratio(s2) / Ratio(s1);
    const SNvIntRect b = ToBounds();
    // The 0.001 margin stops rounding noise from adding a pixel: a left edge of 9.9995 becomes 10
    // rather than 9, and a right edge of 20.0005 becomes 20 rather than 21.
    const int64_t x0 = ToInt32(std::floor(float(b.left) * sx + 0.001f));
    int64_t x1 = ToInt32(std::ceil(float(b.right) * sx - 0.001f));
    const int64_t y0 = ToInt32(std::floor(float(b.bottom) * sy + 0.001f));
    int64_t y1 = ToInt32(std::ceil(float(b.top) * sy - 0.001f));
    if (x1 <= x0)
        x1 = x0 + 1;
    if (y1 <= y0)
        y1 = y0 + 1;
    CNvCenteredRect r;
    r.width = uint32_t(x1 - x0);
    r.height = uint32_t(y1 - y0);
    // Uses the same halving as ToBounds, so odd sizes keep their edges.
    r.centerX = int32_t(x0 + (r.width >> 1));
    r.centerY = int32_t(y1 - (r.height >> 1));
    return r;
}

// -1 maps to the left edge and 1 to the right; for y, -1 is the bottom, as y points up.
float NvNdcToX(float x, const CNvRectF& rect) { return (rect.right - rect.left) * ((x + 1) * 0.5f) + rect.left; }

float NvNdcToY(float y, const CNvRectF& rect) { return (rect.top - rect.bottom) * ((y + 1) * 0.5f) + rect.bottom; }

float NvXToNdc(float x, const CNvRectF& rect) { return (x - rect.left) / (rect.right - rect.left) * 2 - 1; }

float NvYToNdc(float y, const CNvRectF& rect) { return (y - rect.bottom) / (rect.top - rect.bottom) * 2 - 1; }

bool NvIsRectEqual(const CNvCenteredRect& a, const CNvCenteredRect& b) { return SixteenBytesEqual(a, b); }

bool NvIsRectEqual(const CNvRectF& a, const CNvRectF& b) { return SixteenBytesEqual(a, b); }
