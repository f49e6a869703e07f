/*
 * Turns curve strings into byte tables and folds two level adjustments into one line. The table
 * builders parse a text once, evaluate it at evenly spaced points, and replace non-finite values
 * before clamping and rounding.
 */
#include "engine/effects/nv_curve_table.h"

#include "engine/foundation/nv_keyframe_curve.h"

#include <algorithm>
#include <cmath>

const char* const kNvIdentityCurveString = "(0,0),(0,0),(0.333333,0),(1,0),(0.666667,0),(1,0)";

namespace {

// std::clamp would let a NaN through to the integer casts, so it is replaced first.
double Finite(double v)
{
    return std::isfinite(v) ? v : 0.0;
}

} // namespace

void NvSampleCurveString(const CNvString& text, int count, const std::function<void(int, double)>& sample)
{
    if (count <= 0)
        return;
    CNvKeyframeCurveList* curve = text.isEmpty() ? nullptr : NvParseKeyframeCurveText(text);
    for (int i = 0; i < count; ++i) {
        // A single sample sits at x = 0, which avoids dividing by zero.
        const double x = count > 1 ? double(i) / double(count - 1) : 0.0;
        sample(i, text.isEmpty() ? x : Finite(CNvKeyframeCurveList::ValueAt(curve, x)));
    }
    if (curve)
        CNvKeyframeCurveList::Destroy(curve);
}

void NvBuildColorRemapCurveTable(const CNvString& text, uint8_t table[256])
{
    CNvKeyframeCurveList* curve = nullptr;
    if (!text.isEmpty() && text != QLatin1String(kNvIdentityCurveString))
        curve = NvParseKeyframeCurveText(text);
    for (int i = 0; i < 256; ++i) {
        // No curve means identity, also when the parser returned null.
        if (!curve) {
            table[i] = uint8_t(i);
            continue;
        }
        const double y =
            std::clamp(Finite(CNvKeyframeCurveList::ValueAt(curve, double(i) / 255.0)), 0.0, 1.0);
        table[i] = uint8_t(int(y * 255.0 + 0.5));
    }
    if (curve)
        CNvKeyframeCurveList::Destroy(curve);
}

void NvBuildDistortionCurveTable(const CNvString& text, uint8_t table[1024])
{
    NvSampleCurveString(text, 256, [table](int i, double y) {
        const double v = std::clamp(y, -1.0, 1.0);
        // For -0.5, m is 32768, stored as bytes 128 and 0 with sign 0.
        const int m = int(std::fabs(v) * 65535.0 + 0.5);
        table[i * 4 + 0] = uint8_t(m / 256);
        table[i * 4 + 1] = uint8_t(m % 256);
        table[i * 4 + 2] = v >= 0 ? 255 : 0;
        table[i * 4 + 3] = 255;
    });
}

void NvComposeLevelMaps(float a, float b, float c, float d, float e, float f, float g, float h, float* slope,
                        float* intercept)
{
    if (std::fabs(b - a) < 0.0001f)
        b = a <= b ? a + 0.0001f : a - 0.0001f;
    if (std::fabs(f - e) < 0.0001f)
        f = e <= f ? e + 0.0001f : e - 0.0001f;
    // The result is g + r * (c + (x - a) * (d - c) / (b - a) - e), with no clamp between the two
    // maps.
    const float r = (h - g) / (f - e);
    const float s = (d - c) / (b - a) * r;
    *slope = s;
    *intercept = r * c - s * a - r * e + g;
}
