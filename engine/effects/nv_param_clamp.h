#pragma once
// Settings keep whatever value was set; the looks read their numeric parameters through this so that
// a value outside its declared range (or NaN, read as 0) cannot reach the shaders or the tap counts.

#include "engine/effects/nv_effect_settings.h"

#include <algorithm>
#include <cmath>

inline double NvClampParamValue(double value, double minValue, double maxValue)
{
    if (std::isnan(value))
        value = 0.0;
    return std::clamp(value, minValue, maxValue);
}

inline double NvClampedFloatParam(INvEffectSettings* settings, int32_t id, double minValue, double maxValue)
{
    return NvClampParamValue(settings ? settings->GetFloatParam(id) : 0.0, minValue, maxValue);
}
