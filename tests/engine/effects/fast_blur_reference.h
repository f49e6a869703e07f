#pragma once
// A double-precision host computation of the fast blur: the five halved levels (each texel the mean
// of four bilinear, clamp-to-edge taps of the level before, in the rotated pattern), each rounded to
// the levels' storage, and the radius-weighted sum of the kept levels sampled bilinearly at full size.

#include "engine/effects/nv_fast_blur.h"
#include "tests/engine/effects/gpu_image_effect_test_support.h"

#include <algorithm>
#include <cmath>

namespace vantrel::test {

// (u, v) in texture units with v = 1 at the top of the picture.
inline SRgba SampleBilinearClamp(const SPicture& p, double u, double v)
{
    const double fx = u * p.width - 0.5, fyUp = v * p.height - 0.5;
    const double x0 = std::floor(fx), y0 = std::floor(fyUp);
    const double ax = fx - x0, ay = fyUp - y0;
    auto texel = [&p](double x, double yUp) {
        const int xi = std::clamp(int(x), 0, p.width - 1);
        const int yi = std::clamp(int(yUp), 0, p.height - 1);
        return p.at(xi, p.height - 1 - yi);
    };
    SRgba r;
    for (int ch = 0; ch < 4; ++ch)
        r[ch] = (1 - ax) * (1 - ay) * texel(x0, y0)[ch] + ax * (1 - ay) * texel(x0 + 1, y0)[ch] +
                (1 - ax) * ay * texel(x0, y0 + 1)[ch] + ax * ay * texel(x0 + 1, y0 + 1)[ch];
    return r;
}

inline double StoredAs(double v, bool half)
{
    if (half)
        return double(float(qfloat16(float(v))));
    return std::round(std::clamp(v, 0.0, 1.0) * 255.0) / 255.0;
}

inline SPicture FastBlurReference(const SPicture& input, double radius, bool half)
{
    SPicture levels[CNvFastBlur::kLevels];
    levels[0] = input;
    for (int i = 1; i < CNvFastBlur::kLevels; ++i) {
        const SPicture& src = levels[i - 1];
        SPicture& dst = levels[i];
        dst.width = std::max(src.width / 2, 1);
        dst.height = std::max(src.height / 2, 1);
        dst.px.resize(size_t(dst.width * dst.height));
        const double xs = radius / 32.0 / dst.width, ys = radius / 32.0 / dst.height;
        for (int y = 0; y < dst.height; ++y)
            for (int x = 0; x < dst.width; ++x) {
                const double u = (x + 0.5) / dst.width, v = 1 - (y + 0.5) / dst.height;
                const SRgba taps[4] = {SampleBilinearClamp(src, u + xs, v + 0.36 * ys),
                                       SampleBilinearClamp(src, u + 0.36 * xs, v - ys),
                                       SampleBilinearClamp(src, u - 0.36 * xs, v + ys),
                                       SampleBilinearClamp(src, u - xs, v - 0.36 * ys)};
                for (int ch = 0; ch < 4; ++ch)
                    dst.at(x, y)[ch] =
                        StoredAs(0.25 * (taps[0][ch] + taps[1][ch] + taps[2][ch] + taps[3][ch]), half);
            }
    }
    double weights[CNvFastBlur::kLevels];
    CNvFastBlur::LevelWeights(radius, weights);
    SPicture out = Solid(input.width, input.height, {});
    for (int y = 0; y < out.height; ++y)
        for (int x = 0; x < out.width; ++x) {
            const double u = (x + 0.5) / out.width, v = 1 - (y + 0.5) / out.height;
            for (int k = 0; k < CNvFastBlur::kLevels; ++k) {
                if (weights[k] <= 0)
                    continue;
                const SRgba s = SampleBilinearClamp(levels[k], u, v);
                for (int ch = 0; ch < 4; ++ch)
                    out.at(x, y)[ch] += weights[k] * s[ch];
            }
        }
    return out;
}

} // namespace vantrel::test
