#include "engine/project/nv_aspect_ratio.h"

#include <cmath>

namespace {

struct SAspectClass
{
    float ratio;
    int32_t flag;
};

// Width over height of a class, from its two whole-number terms.
constexpr float Ratio(int width, int height)
{
    return float(width) / float(height);
}

// Scan order matters: a later class replaces an earlier one only when strictly closer.
constexpr SAspectClass kClasses[] = {
    {Ratio(16, 9), 1},      {Ratio(9, 16), 4},   {Ratio(1, 1), 2},     {Ratio(4, 3), 8},
    {Ratio(3, 4), 16},      {Ratio(2, 1), 32},   {Ratio(1, 2), 64},    {Ratio(239, 100), 128},
    {Ratio(255, 100), 256}, {Ratio(21, 9), 512}, {Ratio(9, 21), 1024},
};

} // namespace

int32_t NvAspectRatioFlagOfRatio(float ratio)
{
    int32_t flag = kClasses[0].flag;
    float best = std::fabs(ratio - kClasses[0].ratio);
    for (const SAspectClass& c : kClasses) {
        const float distance = std::fabs(ratio - c.ratio);
        if (distance < best) {
            best = distance;
            flag = c.flag;
        }
    }
    return flag;
}

int32_t NvAspectRatioIndexToFlag(int32_t index)
{
    return index >= 1 && index <= 10 ? int32_t(1) << index : 1;
}

int32_t NvAspectRatioFlagToIndex(int32_t flag)
{
    for (int32_t index = 1; index <= 10; ++index) {
        if (flag == (int32_t(1) << index))
            return index;
    }
    return 0;
}
