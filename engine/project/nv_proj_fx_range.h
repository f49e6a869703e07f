#pragma once
// Where a timeline or track effect's ends may move to. Lengths keep within the effect's minimum and
// maximum where those are set (> 0); an in point never goes below 0 unless the maximum length asks.

#include <algorithm>
#include <cstdint>

// The in point for a request, the out point staying where it is.
inline int64_t NvClampFxInPoint(int64_t inPoint, int64_t outPoint, int64_t minLength, int64_t maxLength)
{
    int64_t c = std::min(inPoint, outPoint - 1);
    if (minLength > 0 && outPoint - c < minLength)
        c = outPoint - minLength;
    c = std::max<int64_t>(c, 0);
    if (maxLength > 0 && outPoint - c > maxLength)
        c = outPoint - maxLength;
    return c;
}

// The out point for a request, the in point staying where it is.
inline int64_t NvClampFxOutPoint(int64_t outPoint, int64_t inPoint, int64_t minLength, int64_t maxLength)
{
    int64_t c = std::max(outPoint, inPoint + 1);
    if (minLength > 0 && c - inPoint < minLength)
        c = inPoint + minLength;
    if (maxLength > 0 && c - inPoint > maxLength)
        c = inPoint + maxLength;
    return c;
}
