#pragma once
// The engine's rounding of floating values to integers: floor(x + 0.5) in the value's own
// precision. C++ leaves converting NaN or a value outside the target range undefined: NaN gives 0,
// the others saturate, and both clear *ok when it is given.

#include <cmath>
#include <limits>

template <typename Int, typename Float> Int NvRoundSaturating(Float x, bool* ok = nullptr)
{
    const Float r = std::floor(x + Float(0.5));
    const Float low = Float(std::numeric_limits<Int>::min());
    // Both bounds are exact powers of two (or zero) in any floating type.
    const Float highExclusive = Float(std::numeric_limits<Int>::max() / 2 + 1) * Float(2);
    if (std::isnan(r) || r < low || r >= highExclusive) {
        if (ok)
            *ok = false;
        if (std::isnan(r))
            return 0;
        return r < low ? std::numeric_limits<Int>::min() : std::numeric_limits<Int>::max();
    }
    return Int(r);
}
