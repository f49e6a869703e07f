/*
 * Works in doubles on the two sizes alone and keeps no state between calls.
 */
#include "engine/foundation/nv_size_limit.h"

#include <algorithm>
#include <cmath>

SNvSize NvLimitSizeToBox(const SNvSize& box, const SNvSize& image)
{
    constexpr SNvSize kNoReduction = {-1, -1};
    if (box.width <= 0 || box.height <= 0 || image.width <= 0 || image.height <= 0)
        return kNoReduction;

    const bool imageLandscape = image.width >= image.height;
    const bool boxLandscape = box.width >= box.height;
    const double boxWidth = imageLandscape == boxLandscape ? box.width : box.height;
    const double boxHeight = imageLandscape == boxLandscape ? box.height : box.width;

    // A 6000×4000 image with a 1080×1920 box: the box turns to 1920×1080, the ratios are 0.32 and
    // 0.27, and the larger gives 1920×1280.
    const double scale = std::min(1.0, std::max(boxWidth / image.width, boxHeight / image.height));
    if (!(scale < 1.0))
        return kNoReduction;
    return {int32_t(std::trunc(image.width * scale + 0.5)), int32_t(std::trunc(image.height * scale + 0.5))};
}
