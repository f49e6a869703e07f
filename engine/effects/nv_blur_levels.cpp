/*
 * Turns a blur length into a level count and a mix factor, and fills the quad that reads two
 * levels.
 */
#include "engine/effects/nv_blur_levels.h"

#include "engine/effects/nv_gpu_image_effect_helpers.h"
#include "engine/render/abstraction/zeb_context.h"

#include <algorithm>
#include <cmath>

int NvFloorLog2(int64_t v)
{
    if (v <= 0)
        return -1;
    int log = 0;
    while (v > 1) {
        v >>= 1;
        ++log;
    }
    return log;
}

int NvBlurLengthLevels(double length)
{
    if (!(length >= 1.0))
        return 0;
    // The cap keeps the cast within the int64 range. L = 61 gives 60 / 15 = 4, hence 2 + 1 = 3
    // levels.
    const int64_t q = int64_t(std::trunc(std::min(length, 1e9) - 1.0)) / 15;
    return q > 0 ? NvFloorLog2(q) + 1 : 0;
}

double NvBlurLevelCrossFade(double length, int count)
{
    if (count < 1)
        return 0.0;
    // L = 45 with count = 2 gives 45 / 30 − 1 = 0.5.
    return std::min(length / (15.0 * std::ldexp(1.0, count - 1)) - 1.0, 1.0);
}

bool NvWriteTwoCoordinateQuad(CZebContext* context, CZebBuffer* buffer, bool mirrorFirst)
{
    if (!context || !buffer)
        return false;
    float vertices[4][6];
    const bool bottomUp[2] = {!mirrorFirst, true};
    NvFillQuadVertices(context, bottomUp, 2, &vertices[0][0]);
    return NvWriteGpuBuffer(buffer, vertices, sizeof(vertices));
}
