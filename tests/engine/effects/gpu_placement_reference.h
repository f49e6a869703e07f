#pragma once
// Host reference of a picture drawn under an affine placement: for every output pixel the point of
// the picture it shows (inverse mapping in double precision), a bilinear sample with the chosen
// wrapping, and the background where the picture does not reach. Pixels whose centres lie within
// a pixel of the picture's outline are left out: rasterisation rules and the soft edge decide
// them, and the tests check those separately.

#include "tests/engine/effects/gpu_image_effect_test_support.h"

#include <QTransform>

#include <algorithm>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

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

// What a placement draws into a width × height output. known[i] is false for pixels whose centres
// lie within a pixel of the picture's outline; inside[i] says whether the picture covers pixel i.
inline SPicture PredictPlacement(int width, int height, const SPicture& picture, const SPlacement& pl,
                                 std::vector<char>* known, std::vector<char>* inside = nullptr)
{
    bool invertible = false;
    const QTransform fromClip = pl.toClip.inverted(&invertible);
    EXPECT_TRUE(invertible);
    auto covers = [&](double cx, double cy, double* u, double* v) {
        const QPointF p = fromClip.map(QPointF(cx, cy));
        *u = (p.x() - pl.left) / (pl.right - pl.left);
        *v = (pl.top - p.y()) / (pl.top - pl.bottom);
        return *u >= 0 && *u <= 1 && *v >= 0 && *v <= 1;
    };
    SPicture out = Solid(width, height, pl.background);
    known->assign(size_t(width * height), 0);
    if (inside)
        inside->assign(size_t(width * height), 0);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const double cx = (x + 0.5) / width * 2 - 1, cy = 1 - (y + 0.5) / height * 2;
            const double ex = 2.0 / width, ey = 2.0 / height; // one pixel
            double u, v;
            const bool in = covers(cx, cy, &u, &v);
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
                edge = edge || covers(cx + d.first, cy + d.second, &uu, &vv) != in;
            }
            const size_t i = size_t(y * width + x);
            (*known)[i] = !edge;
            if (inside)
                (*inside)[i] = in;
            if (!in)
                continue;
            if (pl.texture)
                pl.texture(&u, &v);
            SRgba c = pl.nearest ? picture.at(std::min(picture.width - 1, int(u * picture.width)),
                                              std::min(picture.height - 1, int(v * picture.height)))
                                 : Bilinear(picture, u, v, pl.wrap);
            for (int ch = 0; ch < 3; ++ch)
                c[ch] *= pl.rgbGain;
            for (int ch = 0; ch < 4; ++ch)
                c[ch] *= pl.opacity;
            SRgba& want = out.at(x, y);
            for (int ch = 0; ch < 4; ++ch)
                want[ch] = c[ch] + (pl.blendOverBackground ? pl.background[ch] * (1 - c.a) : 0.0);
        }
    return out;
}

// Compares the rendered picture with the reference; returns how many pixels were compared.
inline int ExpectPlacement(const SPicture& got, const SPicture& picture, const SPlacement& pl,
                           double tolerance, const std::string& what)
{
    std::vector<char> known, inside;
    const SPicture want = PredictPlacement(got.width, got.height, picture, pl, &known, &inside);
    int compared = 0, failures = 0;
    for (int y = 0; y < got.height; ++y)
        for (int x = 0; x < got.width; ++x) {
            const size_t i = size_t(y * got.width + x);
            if (!known[i])
                continue;
            ++compared;
            for (int ch = 0; ch < 4; ++ch)
                if (std::abs(got.at(x, y)[ch] - want.at(x, y)[ch]) > tolerance && failures++ < 8)
                    ADD_FAILURE() << what << " pixel " << x << "," << y << " channel " << ch << ": got "
                                  << got.at(x, y)[ch] << " want " << want.at(x, y)[ch]
                                  << (inside[i] ? " (picture)" : " (outside)");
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

// The resizer's fit-mode placement of an input into an output by display aspect ratio: variant 0
// letter-box, 1 pan-and-scan by the fill blend and pan, 2 and 3 stretch; the input turned by its
// display rotation and optionally mirrored. Sets the picture's rectangle and its map to clip space.
inline void FitPlacement(const SFrameGeometry& in, const SFrameGeometry& out, int variant, double pan,
                         double fillBlend, bool mirror, SPlacement* pl)
{
    QTransform t;
    if (mirror)
        t = QTransform::fromScale(-1, 1);
    const double g = out.width * double(out.par.num) / out.par.den / out.height;
    const double o = in.width * double(in.par.num) / in.par.den / in.height;
    pl->left = -o / 2;
    pl->right = o / 2;
    pl->top = 0.5;
    pl->bottom = -0.5;
    const bool turned = in.rotation == 1 || in.rotation == 3;
    const double w = turned ? 1 : o, h = turned ? o : 1, r = turned ? 1 / o : o;
    const double fit = std::min(1 / h, g / w), fill = std::max(1 / h, g / w);
    if (in.rotation != 0)
        t = t * QTransform().rotate(-90.0 * in.rotation);
    switch (variant & 3) {
    case 0:
        t = t * QTransform::fromScale(fit, fit);
        break;
    case 1: {
        const double s = fit + (fill - fit) * fillBlend;
        t = t * QTransform::fromScale(s, s) *
            (r >= g ? QTransform::fromTranslate((s * w - g) * 0.5 * -pan, 0)
                    : QTransform::fromTranslate(0, (s * h - 1) * 0.5 * -pan));
        break;
    }
    default:
        t = t * QTransform::fromScale(g / w, 1 / h);
        break;
    }
    pl->toClip = t * Ortho(-g / 2, g / 2, -0.5, 0.5);
}

} // namespace vantrel::test
