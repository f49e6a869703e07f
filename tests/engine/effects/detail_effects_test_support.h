#pragma once
// Shared by the golden tests of the detail effects (bilateral filter, denoise, sharpen, beauty, edge,
// definition): a rig that uploads pictures in either storage order and renders with settings filled
// by a callback into an output pre-filled with a sentinel, picture comparison, the GL error check,
// host sampling with clamp-to-edge (nearest and bilinear), and the double-precision host computation
// of the bilateral filter that the others build on.

#include "engine/effects/nv_effect_settings.h"
#include "engine/effects/nv_gpu_frame_helpers.h"
#include "tests/engine/effects/gpu_image_effect_test_support.h"
#include "tests/engine/effects/test_render_thread.h"

#include <QOpenGLContext>
#include <QOpenGLFunctions>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <vector>

namespace vantrel::test {
// Each family of effect tests keeps its helpers apart: equal names with other meanings live in
// the same test program.
inline namespace detail_effects {

inline SFrameGeometry Geo(int w, int h)
{
    return SizedGeometry(w, h);
}

// Drains the GL error queue; the number of errors that were pending.
inline int GlErrors()
{
    QOpenGLContext* gl = QOpenGLContext::currentContext();
    EXPECT_NE(gl, nullptr) << "the render context's GL context is current";
    if (!gl)
        return 0;
    int n = 0;
    while (gl->functions()->glGetError() != GL_NO_ERROR && n < 100)
        ++n;
    return n;
}

// How the driver turns a float into a half float when it writes a render target: some (llvmpipe)
// truncate toward zero, others round to the nearest. The rig probes it once per render context.
inline bool& HalfWritesTruncate()
{
    static bool truncate = false;
    return truncate;
}

inline double ToHalf(double v)
{
    qfloat16 h = qfloat16(float(v));
    if (HalfWritesTruncate() && std::abs(double(float(h))) > std::abs(v)) {
        uint16_t bits;
        std::memcpy(&bits, &h, 2);
        if (bits & 0x7FFF)
            --bits;
        std::memcpy(static_cast<void*>(&h), &bits, 2);
    }
    return double(float(h));
}

using SettingsFill = std::function<void(INvEffectSettings*)>;

struct SDetailRig : SGpuEffectRig
{
    template <class Factory> SDetailRig(CZebContext* c, Factory create, const char* name) : SGpuEffectRig(c)
    {
        Create(create, name);
        // 191/255 lies just below a half float: a truncating driver stores the half below it.
        CNvComPtr<INvVideoFrame> bytes = GpuFrame(manager.Get(), NV_PIXFMT_GPU_RGBA8, Geo(1, 1));
        Upload(context, bytes.Get(), Solid(1, 1, {191 / 255.0, 191 / 255.0, 191 / 255.0, 1}));
        CNvComPtr<INvVideoFrame> half = GpuFrame(manager.Get(), NV_PIXFMT_GPU_RGBA16F, Geo(1, 1));
        NvCopyGpuVideoFrame(bytes.Get(), half.Get(), manager.Get());
        HalfWritesTruncate() = ReadBack(context, half.Get()).at(0, 0).r < 0.749;
    }

    // The picture in a frame of the format; bottomUp stores it the other way round (as rendered
    // frames are), so both orientations of an input can be tried.
    CNvComPtr<INvVideoFrame> Frame(const SPicture& p, int32_t format = NV_PIXFMT_GPU_RGBA8,
                                   bool bottomUp = false)
    {
        return UploadedGpuFrame(manager.Get(), context, p, format, bottomUp);
    }

    CNvComPtr<INvEffectSettings> Settings(const SettingsFill& fill)
    {
        CNvComPtr<INvEffectSettings> s;
        EXPECT_EQ(effect->CreateEffectSettings(s.ReleaseAndGetAddressOf()), NV_NOERROR);
        if (fill)
            fill(s.Get());
        return s;
    }

    // Renders into an output of the given size (the input's when 0) pre-filled with a sentinel
    // colour that must not survive.
    NvResult Render(INvVideoFrame* in, const SettingsFill& fill, int32_t outFormat, SPicture* result,
                    int outW = 0, int outH = 0)
    {
        const SZebSize size = in->GetTexture()->Size();
        CNvComPtr<INvVideoFrame> out =
            GpuFrame(manager.Get(), outFormat, Geo(outW ? outW : size.width, outH ? outH : size.height));
        Sentinel(out.Get());
        CNvComPtr<INvEffectSettings> s = Settings(fill);
        INvVideoFrame* inputs[1] = {in};
        const NvResult r = effect->Render(inputs, 1, out.Get(), s.Get(), nullptr, 0);
        if (result)
            *result = ReadBack(context, out.Get());
        return r;
    }

    void Sentinel(INvVideoFrame* out) { FillSentinel(context, out); }

    bool PassThrough(const SettingsFill& fill, INvVideoFrame* in, int32_t* index)
    {
        CNvComPtr<INvEffectSettings> s = Settings(fill);
        INvVideoFrame* inputs[1] = {in};
        return effect->QueryPassThroughInput(inputs, 1, s.Get(), nullptr, 0, index);
    }
};

inline int Compare(const SPicture& got, const SPicture& want, double tolerance, const char* what)
{
    return ComparePictureValues(got, want, tolerance, what);
}

// Like Compare, for chains that amplify one 8-bit step: every value within hardTolerance, and at most
// the given share of them beyond tolerance. The number of values beyond hardTolerance, plus one when
// too many lie beyond tolerance.
inline int CompareMostly(const SPicture& got, const SPicture& want, double tolerance, double hardTolerance,
                         double share, const char* what)
{
    if (got.width != want.width || got.height != want.height)
        return Compare(got, want, tolerance, what);
    int beyond = 0;
    for (size_t i = 0; i < got.px.size(); ++i)
        for (int ch = 0; ch < 4; ++ch)
            beyond += !(std::abs(got.px[i][ch] - want.px[i][ch]) <= tolerance);
    const int total = int(got.px.size()) * 4;
    const int failures = Compare(got, want, hardTolerance, what);
    EXPECT_LE(beyond, int(share * total))
        << what << ": " << beyond << " of " << total << " values beyond " << tolerance;
    return failures + (beyond > int(share * total) ? 1 : 0);
}

inline bool AllFinite(const SPicture& p)
{
    for (const SRgba& c : p.px)
        for (int ch = 0; ch < 4; ++ch)
            if (!std::isfinite(c[ch]))
                return false;
    return true;
}

// Values settings must survive: NaN, infinities, far outside every declared range.
inline const std::vector<double>& HostileValues()
{
    static const std::vector<double> values = {std::numeric_limits<double>::quiet_NaN(),
                                               std::numeric_limits<double>::infinity(),
                                               -std::numeric_limits<double>::infinity(),
                                               -1e9,
                                               -3,
                                               1e9};
    return values;
}

// A picture with steps, ramps and a disc, straight colours premultiplied, partly transparent.
inline SPicture Pattern(int w, int h)
{
    SPicture p = Solid(w, h, {});
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const double a = x < w / 5 ? 0.5 : 1.0;
            const double dx = x - w * 0.6, dy = y - h * 0.45;
            const bool disc = dx * dx + dy * dy < (h * 0.3) * (h * 0.3);
            SRgba c;
            c.r = disc ? 0.9 : double(x) / (w - 1);
            c.g = y < h / 2 ? 0.15 : 0.7;
            c.b = disc ? 0.2 : double(y) / (h - 1);
            c.a = 1;
            for (int ch = 0; ch < 4; ++ch)
                c[ch] *= a;
            p.at(x, y) = c;
        }
    return Quantised(p);
}

// What an intermediate frame holds: 8-bit rounding of a whole picture, or half-float rounding.
inline SPicture Stored(const SPicture& p, bool eightBit)
{
    SPicture q = p;
    for (SRgba& c : q.px)
        for (int ch = 0; ch < 4; ++ch)
            c[ch] = eightBit ? std::round(std::clamp(c[ch], 0.0, 1.0) * 255.0) / 255.0 : ToHalf(c[ch]);
    return q;
}

// Texture sampling with clamp-to-edge at texture coordinates (u, v) of a picture: nearest or bilinear.
inline SRgba Sample(const SPicture& p, double u, double v, bool linear)
{
    const double fx = u * p.width - 0.5, fy = v * p.height - 0.5;
    auto at = [&p](int x, int y) {
        return p.at(std::clamp(x, 0, p.width - 1), std::clamp(y, 0, p.height - 1));
    };
    if (!linear)
        return at(int(std::floor(fx + 0.5)), int(std::floor(fy + 0.5)));
    const int x0 = int(std::floor(fx)), y0 = int(std::floor(fy));
    const double tx = fx - x0, ty = fy - y0;
    SRgba r;
    for (int ch = 0; ch < 4; ++ch)
        r[ch] = (at(x0, y0)[ch] * (1 - tx) + at(x0 + 1, y0)[ch] * tx) * (1 - ty) +
                (at(x0, y0 + 1)[ch] * (1 - tx) + at(x0 + 1, y0 + 1)[ch] * tx) * ty;
    return r;
}

inline std::vector<double> BilateralWeights(int taps)
{
    std::vector<double> w(static_cast<size_t>(taps));
    const double c = (taps - 1) / 2.0, sigma = 0.75 * c;
    double sum = 0;
    for (int k = 0; k < taps; ++k)
        sum += w[size_t(k)] = std::exp(-(k - c) * (k - c) / (2 * sigma * sigma));
    for (double& v : w)
        v /= sum;
    return w;
}

// One filter pass of the bilateral filter into a target of w × h, taps two target texels apart.
inline SPicture BilateralPass(const SPicture& src, int w, int h, int taps, double norm, bool horizontal,
                              bool linear)
{
    const std::vector<double> weights = BilateralWeights(taps);
    const int c = (taps - 1) / 2;
    SPicture out = Solid(w, h, {});
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const double u = (x + 0.5) / w, v = (y + 0.5) / h;
            const SRgba centre = Sample(src, u, v, linear);
            SRgba sum;
            double weightSum = weights[size_t(c)];
            for (int ch = 0; ch < 4; ++ch)
                sum[ch] = centre[ch] * weights[size_t(c)];
            for (int i = 0; i < taps; ++i) {
                if (i == c)
                    continue;
                const double du = horizontal ? 2.0 * (i - c) / w : 0, dv = horizontal ? 0 : 2.0 * (i - c) / h;
                const SRgba s = Sample(src, u + du, v + dv, linear);
                const double d =
                    std::sqrt((s.r - centre.r) * (s.r - centre.r) + (s.g - centre.g) * (s.g - centre.g) +
                              (s.b - centre.b) * (s.b - centre.b));
                const double wt = weights[size_t(i)] * (1 - std::min(d * norm, 1.0));
                for (int ch = 0; ch < 4; ++ch)
                    sum[ch] += s[ch] * wt;
                weightSum += wt;
            }
            for (int ch = 0; ch < 4; ++ch)
                out.at(x, y)[ch] = sum[ch] / weightSum;
        }
    return out;
}

inline int BilateralTaps(int sampleCount)
{
    const int r = std::clamp(sampleCount, 3, 10);
    return r % 2 ? r : r + 1;
}

// The bilateral filter into an output of w × h (the input's size when 0).
inline SPicture BilateralReference(const SPicture& in, double intensity, double norm, int sampleCount,
                                   bool eightBit, int w = 0, int h = 0)
{
    w = w ? w : in.width;
    h = h ? h : in.height;
    const int taps = BilateralTaps(sampleCount);
    const bool resized = w != in.width || h != in.height;
    const SPicture a = Stored(BilateralPass(in, w, h, taps, norm, true, resized), eightBit);
    const SPicture b = Stored(BilateralPass(a, w, h, taps, norm, false, false), eightBit);
    SPicture out = Solid(w, h, {});
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const SRgba i = Sample(in, (x + 0.5) / w, (y + 0.5) / h, false);
            for (int ch = 0; ch < 4; ++ch)
                out.at(x, y)[ch] = i[ch] * (1 - intensity) + b.at(x, y)[ch] * intensity;
        }
    return out;
}

// The unsharp mask: a seven-tap Gaussian (spread radius / 3) across, stored, then down; the input
// pushed away from the blur by the amount.
inline SPicture SharpenReference(const SPicture& in, double radius, double amount, bool eightBit)
{
    double w[7];
    const double s = 2 * (radius / 3) * (radius / 3);
    double sum = 0;
    for (int k = -3; k <= 3; ++k)
        sum += w[k + 3] = std::exp(-k * k / s);
    SPicture across = Solid(in.width, in.height, {}), down = across, out = across;
    for (int y = 0; y < in.height; ++y)
        for (int x = 0; x < in.width; ++x)
            for (int k = -3; k <= 3; ++k)
                for (int ch = 0; ch < 4; ++ch)
                    across.at(x, y)[ch] += w[k + 3] / sum * in.at(std::clamp(x + k, 0, in.width - 1), y)[ch];
    across = Stored(across, eightBit);
    for (int y = 0; y < in.height; ++y)
        for (int x = 0; x < in.width; ++x)
            for (int k = -3; k <= 3; ++k)
                for (int ch = 0; ch < 4; ++ch)
                    down.at(x, y)[ch] +=
                        w[k + 3] / sum * across.at(x, std::clamp(y + k, 0, in.height - 1))[ch];
    for (size_t i = 0; i < out.px.size(); ++i)
        for (int ch = 0; ch < 4; ++ch)
            out.px[i][ch] = in.px[i][ch] + amount * (in.px[i][ch] - down.px[i][ch]);
    return Stored(out, eightBit);
}

} // namespace detail_effects
} // namespace vantrel::test
