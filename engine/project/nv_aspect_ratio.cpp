/*
 * Classifies a picture ratio by the smallest absolute difference in one table, and converts flags
 * to indexes and back by powers of two without that table.
 */
#include "engine/project/nv_aspect_ratio.h"

#include <cmath>

namespace {

struct SAspectClass
{
    float ratio;
    int32_t flag;
};

// Scan order matters: a later class replaces an earlier one only when strictly closer.
constexpr SAspectClass kClasses[] = {
    {16.0f / 9.0f, 1},
    {9.0f / 16.0f, 4},
    {1.0f, 2},
    {4.0f / 3.0f, 8},
    {0.75f, 16},
    {2.0f, 32},
    {0.5f, 64},
    {239.0f / 100.0f, 128},
    {255.0f / 100.0f, 256},
    {21.0f / 9.0f, 512},
    {9.0f / 21.0f, 1024},
};

} // namespace

int32_t NvAspectRatioFlagOfRatio(float ratio)
{
    int32_t flag = kClasses[0].flag;
    float best = std::fabs(ratio - kClasses[0].ratio);
    for (const SAspectClass& c : kClasses) {
        const float distance = std::fabs(ratio - c.ratio);
        // A NaN ratio fails every comparison and keeps flag 1; 2.35 moves from 32 to 128 (0.04
        // away), then to 512 (0.017 away).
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
        // Only an exact match counts, so combined flags such as 6 give 0.
        if (flag == (int32_t(1) << index))
            return index;
    }
    return 0;
}
