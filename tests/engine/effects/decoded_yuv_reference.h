#pragma once
// A decoded 4:2:0 host picture's colours in doubles, as its upload to the GPU means them: what the
// tests of every route that reads decoded planes (the upload, the deferred upload, the positioner's
// planes route) compare against.

#include "engine/effects/nv_host_gpu_copier.h"
#include "engine/media/frames/nv_frame_conform_helpers.h"
#include "engine/media/frames/nv_video_frame.h"
#include "tests/engine/effects/gpu_image_effect_test_support.h"

#include <algorithm>
#include <cstdint>

namespace vantrel::test {

// 8- or 10-bit YUV 4:2:0, planar or NV12: chroma sample i / 2 serves pixel i, the copier's YUV to
// RGB numbers for the picture's colour space, opaque. With limit, each colour is limited to 0 … 1
// as an uploaded texture holds it; without, out-of-gamut colours stay as the arithmetic gives them.
inline SPicture DecodedYuvColours(INvVideoFrame* host, bool limit)
{
    SNvImagePosition position{};
    host->GetImagePosition(&position);
    SNvVideoFramePlanes planes{};
    host->GetPlanes(&planes);
    int32_t matrix = 0, full = 0;
    NvGetYuvColorSpace(host, &matrix, &full);
    const int32_t index = NvHostGpuCopierMatrixIndex(matrix, full);
    double g[5];
    NvHostGpuCopierYuvToRgb(index, g);
    const int32_t format = host->GetPixelFormat();
    const bool tenBit = format == NV_PIXFMT_YUV420P10;
    const bool nv12 = format == NV_PIXFMT_NV12;
    const SNvYuvOffsets zero = NvHostGpuCopierYuvOffsets(index, tenBit);
    const double scale = tenBit ? 1023.0 : 255.0;
    auto sample = [&](int p, int x, int y) {
        const uint8_t* row = planes.planes[p] + int64_t(y) * planes.pitches[p];
        return (tenBit ? reinterpret_cast<const uint16_t*>(row)[x] : row[x]) / scale;
    };
    auto limited = [limit](double v) { return limit ? std::min(1.0, std::max(0.0, v)) : v; };
    SPicture out = Solid(position.width, position.height, {});
    for (int y = 0; y < position.height; ++y)
        for (int x = 0; x < position.width; ++x) {
            const double Y = sample(0, x, y) - zero.luma;
            const double U = (nv12 ? sample(1, 2 * (x / 2), y / 2) : sample(1, x / 2, y / 2)) - zero.chroma;
            const double V = (nv12 ? sample(1, 2 * (x / 2) + 1, y / 2) : sample(2, x / 2, y / 2)) - zero.chroma;
            out.at(x, y) = {limited(g[0] * Y + g[1] * V), limited(g[0] * Y - g[2] * U - g[3] * V),
                            limited(g[0] * Y + g[4] * U), 1.0};
        }
    return out;
}

} // namespace vantrel::test
