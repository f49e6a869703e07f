#pragma once
// The separable neighbourhood kernels of highpass, inflation and surface blur: how many taps a
// radius gives, which compiled shader variant draws them, whether their spacing falls on whole
// texels, and the reading of their parameters within the declared ranges.

#include <cstdint>

struct SNvTapKernel
{
    int32_t taps = 3;    // odd, 3 … 23
    int32_t half = 1;    // taps / 2: the spacing is radius / half
    int32_t variant = 3; // highpass and inflation shaders exist for 3, 7, 11, 15, 19 and 23 taps
};

// A parameter read within [minimum, maximum]; NaN reads as 0 (then clamped). Settings keep
// whatever was set, so every renderer reads its values through this.
double NvParamInRange(double value, double minimum, double maximum);

// Taps 3 − 2·trunc(−0.5·r) in float (3 + 2·⌊r/2⌋), their half, and the variant: the taps when the
// half is odd, two more when it is even. r is taken as given (callers clamp it first).
SNvTapKernel NvTapKernelForRadius(float radius);

// True when the radius is within 0.01 of a multiple of the half, so that every tap of spacing
// radius / half lands on a texel centre.
bool NvIsWholeTapStep(float radius, int32_t half);

// 1 / (threshold × 2.5) for the colour-difference weighting. The threshold is floored at 1e-4: a
// threshold of 0 would make the factor infinite and a tap equal to the centre weigh 0 × ∞ = NaN;
// floored, equal taps weigh 1 and every other tap 0.
float NvDistNormFactor(double threshold);
