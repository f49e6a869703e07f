#pragma once
// The engine's decode-size reduction: how far a picture may be shrunk while it still covers the box
// it is shown in. Readers hand the result to the decoder as its scaled size, so a 24-megapixel photo
// shown in a 1080p box is decoded at little more than 1080p.

#include <cstdint>

struct SNvSize
{
    int32_t width;
    int32_t height;
};

inline bool operator==(const SNvSize& a, const SNvSize& b)
{
    return a.width == b.width && a.height == b.height;
}
inline bool operator!=(const SNvSize& a, const SNvSize& b)
{
    return !(a == b);
}

// The smallest reduction of `image` that still covers `box`, both sides scaled alike: the box is
// first turned to the image's orientation (its longer side along the image's longer side; a square
// image counts as landscape), then g = max(box width / image width, box height / image height),
// capped at 1, and the result is (image side × g + 0.5) truncated. −1 × −1 means "no reduction": g
// is 1, or a side of the box or of the image is negative or zero (a zero side has no scale).
SNvSize NvLimitSizeToBox(const SNvSize& box, const SNvSize& image);
