#pragma once
// Host reference of a picture drawn under an affine placement: for every output pixel the point of
// the picture it shows (inverse mapping in double precision), a bilinear sample with the chosen
// wrapping, and the background where the picture does not reach. Pixels whose centres lie within
// a pixel of the picture's outline are left out: rasterisation rules and the soft edge decide
// them, and the tests check those separately.

#include "tests/engine/effects/gpu_image_effect_test_support.h"

#include <QTransform>

#include <cmath>
#include <functional>
#include <string>

namespace vantrel::test {

// Wrap modes of the reference sampler.
enum ERefWrap
{
    REF_CLAMP,
    REF_REPEAT,
    REF_MIRROR,
};

inline int WrapIndex(int i, int n, ERefWrap wrap)
{
    if (wrap == REF_REPEAT)
        return ((i % n) + n) % n;
    if (wrap == REF_MIRROR) {
        const int period = 2 * n;
        int k = ((i % period) + period) % period;
        return k < n ? k : period - 1 - k;
    }
    return i < 0 ? 0 : i >= n ? n - 1 : i;
}

// Bilinear sample of a top-down picture at normalised (u, v), v = 0 at the top.
inline SRgba Bilinear(const SPicture& p, double u, double v, ERefWrap wrap)
{
    const double fx = u * p.width - 0.5, fy = v * p.height - 0.5;
    const int x0 = int(std::floor(fx)), y0 = int(std::floor(fy));
    const double ax = fx - x0, ay = fy - y0;
    SRgba out;
    for (int dy = 0; dy < 2; ++dy)
        for (int dx = 0; dx < 2; ++dx) {
            const double w = (dx ? ax : 1 - ax) * (dy ? ay : 1 - ay);
            const SRgba& c = p.at(WrapIndex(x0 + dx, p.width, wrap), WrapIndex(y0 + dy, p.height, wrap));
            for (int ch = 0; ch < 4; ++ch)
                out[ch] += w * c[ch];
        }
    return out;
}

struct SPlacement
{
    // Picture rectangle in its own coordinates (y up) and the map from them to clip space.
    double left, top, right, bottom;
    QTransform toClip;
    // Maps (u, v) of the picture (v = 0 at the top) to the (u, v) actually sampled.
    std::function<void(double*, double*)> texture;
    ERefWrap wrap = REF_CLAMP;
    bool nearest = false;
    double opacity = 1;
    double rgbGain = 1;
    SRgba background; // premultiplied, as cleared
    bool blendOverBackground = false;
};

// Orthographic map of a rectangle onto clip space.
inline QTransform Ortho(double left, double right, double bottom, double top)
{
    QTransform t;
    t.scale(2.0 / (right - left), 2.0 / (top - bottom));
    t.translate(-(left + right) / 2, -(top + bottom) / 2);
    return t;
}

// Compares the rendered picture with the reference; returns how many pixels were compared.
inline int ExpectPlacement(const SPicture& got, const SPicture& picture, const SPlacement& pl,
                           double tolerance, const std::string& what)
{
    bool invertible = false;
    const QTransform fromClip = pl.toClip.inverted(&invertible);
    EXPECT_TRUE(invertible) << what;
    auto inside = [&](double cx, double cy, double* u, double* v) {
        const QPointF p = fromClip.map(QPointF(cx, cy));
        *u = (p.x() - pl.left) / (pl.right - pl.left);
        *v = (pl.top - p.y()) / (pl.top - pl.bottom);
        return *u >= 0 && *u <= 1 && *v >= 0 && *v <= 1;
    };
    int compared = 0, failures = 0;
    for (int y = 0; y < got.height; ++y)
        for (int x = 0; x < got.width; ++x) {
            const double cx = (x + 0.5) / got.width * 2 - 1, cy = 1 - (y + 0.5) / got.height * 2;
            const double ex = 2.0 / got.width, ey = 2.0 / got.height; // one pixel
            double u, v;
            const bool in = inside(cx, cy, &u, &v);
            bool edge = false;
            for (const auto& d : {std::pair{ex, 0.0},
                                  {-ex, 0.0},
                                  {0.0, ey},
                                  {0.0, -ey},
                                  {ex, ey},
                                  {-ex, ey},
                                  {ex, -ey},
                                  {-ex, -ey}}) {
                double uu, vv;
                edge = edge || inside(cx + d.first, cy + d.second, &uu, &vv) != in;
            }
            if (edge)
                continue;
            SRgba want = pl.background;
            if (in) {
                if (pl.texture)
                    pl.texture(&u, &v);
                SRgba c = pl.nearest ? picture.at(std::min(picture.width - 1, int(u * picture.width)),
                                                  std::min(picture.height - 1, int(v * picture.height)))
                                     : Bilinear(picture, u, v, pl.wrap);
                for (int ch = 0; ch < 3; ++ch)
                    c[ch] *= pl.rgbGain;
                for (int ch = 0; ch < 4; ++ch)
                    c[ch] *= pl.opacity;
                for (int ch = 0; ch < 4; ++ch)
                    want[ch] = c[ch] + (pl.blendOverBackground ? pl.background[ch] * (1 - c.a) : 0.0);
            }
            ++compared;
            for (int ch = 0; ch < 4; ++ch)
                if (std::abs(got.at(x, y)[ch] - want[ch]) > tolerance && failures++ < 8)
                    ADD_FAILURE() << what << " pixel " << x << "," << y << " channel " << ch << ": got "
                                  << got.at(x, y)[ch] << " want " << want[ch]
                                  << (in ? " (picture)" : " (outside)");
        }
    return compared;
}

} // namespace vantrel::test

namespace vantrel::test {

// The canvas rectangle of a frame geometry (y up), as the effects compute it.
inline void CanvasRectOf(const SFrameGeometry& g, double* left, double* top, double* right, double* bottom)
{
    const double l = g.centreX - g.width / 2, t = g.centreY + g.height / 2;
    const double sx = double(g.par.num) / g.par.den * g.proxy.den / g.proxy.num;
    const double sy = double(g.proxy.den) / g.proxy.num;
    *left = l * sx;
    *right = (l + g.width) * sx;
    *top = t * sy;
    *bottom = (t - g.height) * sy;
}

inline QTransform OrthoOf(const SFrameGeometry& g)
{
    double l, t, r, b;
    CanvasRectOf(g, &l, &t, &r, &b);
    return Ortho(l, r, b, t);
}

} // namespace vantrel::test
