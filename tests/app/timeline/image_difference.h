#pragma once
// Pixel comparison for the timeline's painting tests.

#include <QImage>

// Pixels that differ between two images of one size; -1 when the sizes differ.
inline int Differing(const QImage& a, const QImage& b)
{
    if (a.size() != b.size())
        return -1;
    int n = 0;
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x)
            n += a.pixel(x, y) != b.pixel(x, y);
    return n;
}
