#pragma once
// A picture format as the engine's timelines and outputs describe it.

#include <cstdint>

struct SNvVideoResolution
{
    int32_t width;
    int32_t height;
    int32_t pixelAspectNum;
    int32_t pixelAspectDen;
    int32_t proxyScaleNum;
    int32_t proxyScaleDen;
    int32_t hdrMode; // 0 none, 1 and 2 the two HDR variants
};
