// Curve strings come from storyboard descriptions and presets: any text must give colour-remap and
// distortion tables in range, every sampled value finite, and the level composition no NaN.

#include "engine/effects/nv_curve_table.h"

#include <QString>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QString text = QString::fromUtf8(reinterpret_cast<const char*>(data), int(size));
    NvSampleCurveString(text, 256, [](int, double y) {
        if (!std::isfinite(y))
            std::abort();
    });
    uint8_t remap[256];
    NvBuildColorRemapCurveTable(text, remap);
    uint8_t distortion[1024];
    NvBuildDistortionCurveTable(text, distortion);
    for (int i = 0; i < 256; ++i)
        if (distortion[i * 4 + 2] != 0 && distortion[i * 4 + 2] != 255)
            std::abort();
    // The first bytes as the eight level ends: the composition stays a number for any ends in 0 … 1.
    if (size >= 8) {
        float ends[8];
        for (int i = 0; i < 8; ++i)
            ends[i] = data[i] / 255.0f;
        float slope = 0, intercept = 0;
        NvComposeLevelMaps(ends[0], ends[1], ends[2], ends[3], ends[4], ends[5], ends[6], ends[7], &slope,
                           &intercept);
        if (std::isnan(slope) || std::isnan(intercept))
            std::abort();
    }
    return 0;
}
