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
    const int64_t q = int64_t(std::trunc(std::min(length, 1e9) - 1.0)) / 15;
    return q > 0 ? NvFloorLog2(q) + 1 : 0;
}

double NvBlurLevelCrossFade(double length, int count)
{
    if (count < 1)
        return 0.0;
    return std::min(length / (15.0 * std::ldexp(1.0, count - 1)) - 1.0, 1.0);
}

bool NvWriteTwoCoordinateQuad(CZebContext* context, CZebBuffer* buffer, bool mirrorFirst)
{
    if (!context || !buffer)
        return false;
    float vertices[4][6];
    for (int c = 0; c < 4; ++c) {
        float xy[2];
        context->GetQuadCorner(c, xy);
        const float u = xy[0] > 0 ? 1.0f : 0.0f, v = xy[1] > 0 ? 1.0f : 0.0f;
        vertices[c][0] = xy[0];
        vertices[c][1] = xy[1];
        vertices[c][2] = u;
        vertices[c][3] = mirrorFirst ? 1.0f - v : v;
        vertices[c][4] = u;
        vertices[c][5] = v;
    }
    return NvWriteGpuBuffer(buffer, vertices, sizeof(vertices));
}
