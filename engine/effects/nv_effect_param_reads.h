#pragma once
// Reading effect parameters for rendering. Settings store a value below a parameter's minimum, and
// NaN, as given; an effect reads every value back into its declared range, NaN as the default, so
// no weight, step or level count is ever computed from an undefined number.

#include "engine/effects/nv_effect_settings.h"
#include "engine/effects/nv_release_ref.h"
#include "engine/media/frames/nv_video_frame.h"

#include <algorithm>
#include <cmath>

inline double NvReadFloatParam(INvEffectSettings* settings, int32_t id, double defaultValue, double minimum,
                               double maximum)
{
    const double value = settings ? settings->GetFloatParam(id) : defaultValue;
    return std::isnan(value) ? defaultValue : std::clamp(value, minimum, maximum);
}

// Colour parameters are straight RGBA in 0 … 1; NaN reads as the default component.
inline void NvReadColorParam(INvEffectSettings* settings, int32_t id, const float defaultValue[4], float out[4])
{
    float value[4] = {defaultValue[0], defaultValue[1], defaultValue[2], defaultValue[3]};
    if (settings)
        settings->GetColorParam(id, value);
    for (int i = 0; i < 4; ++i)
        out[i] = std::isnan(value[i]) ? defaultValue[i] : std::clamp(value[i], 0.0f, 1.0f);
}

// How many of the frame's pixels one pixel of the timeline's picture is: the frame's proxy scale
// (a preview, grab or export made at another size than the timeline carries it), 1 when unset.
// Lengths on the picture (a blur's radius or reach, a width, a spread) are given on the timeline's
// picture and multiplied by this, so that a frame of any size shows the same picture.
inline double NvFrameLengthScale(INvVideoFrame* frame)
{
    SNvRational scale = {1, 1};
    if (frame)
        frame->GetProxyScale(&scale);
    return scale.num > 0 && scale.den > 0 ? double(scale.num) / scale.den : 1.0;
}
