/*
 * Pure arithmetic that turns an effect's radius and threshold into tap counts, a sampler choice
 * and a weighting factor.
 */
#include "engine/effects/nv_tap_kernel.h"

#include "engine/effects/nv_param_clamp.h"

#include <algorithm>
#include <cmath>

double NvParamInRange(double value, double minimum, double maximum)
{
    return NvClampParamValue(value, minimum, maximum);
}

SNvTapKernel NvTapKernelForRadius(float radius)
{
    SNvTapKernel k;
    k.taps = int32_t(3.0f - 2.0f * std::trunc(-0.5f * radius));
    k.half = k.taps / 2;
    // Radius 6 gives 9 taps, half 4 and variant 11; radius 4 gives 7, 3 and 7.
    k.variant = k.taps - 2 * (k.half % 2) + 2;
    return k;
}

bool NvIsWholeTapStep(float radius, int32_t half)
{
    const float q = float(half);
    return std::fabs(std::trunc(radius / q + 0.5f) * q - radius) < 0.01f;
}

float NvDistNormFactor(double threshold)
{
    return float(1.0 / (std::max(threshold, 1e-4) * 2.5));
}
