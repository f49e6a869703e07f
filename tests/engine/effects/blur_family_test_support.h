#pragma once
// Shared by the golden tests of the blur family and the alpha-edge effects: rendering one input
// into an output pre-filled with a sentinel colour, uploads in either texture orientation and
// either storage, picture comparison, and the host side of the GPU's sampling (nearest and
// bilinear with clamped edges) in picture coordinates: u to the right, v down from the top row,
// both in 0 … 1.

#include "engine/effects/nv_effect_settings.h"
#include "engine/effects/nv_gaussian_blur.h"
#include "engine/effects/nv_gpu_frame_helpers.h"
#include "tests/engine/effects/gpu_image_effect_test_support.h"
#include "tests/engine/effects/test_render_thread.h"

#include <QOpenGLContext>
#include <QOpenGLFunctions>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>

namespace vantrel::test {

inline SFrameGeometry BlurGeo(int w, int h)
{
    return SizedGeometry(w, h);
}

// An 8-bit picture uploaded into a frame of the format; bottomUp stores it bottom row first (drawn
// through a copy) instead of as uploaded.
inline CNvComPtr<INvVideoFrame> UploadedFrame(SGpuEffectRig& rig, const SPicture& p,
                                              int32_t format = NV_PIXFMT_GPU_RGBA8, bool bottomUp = false)
{
    return UploadedGpuFrame(rig.manager.Get(), rig.context, p, format, bottomUp);
}

using SettingsSetter = std::function<void(INvEffectSettings*)>;

// Renders the effect over inputs into a new output of the format and size, pre-filled with opaque
// magenta that a complete draw never leaves.
inline NvResult RenderInto(SGpuEffectRig& rig, INvVideoFrame* in, const SettingsSetter& set, int32_t format,
                           int w, int h, SPicture* result, INvVideoFrame** outFrame = nullptr)
{
    CNvComPtr<INvEffectSettings> s;
    EXPECT_EQ(rig.effect->CreateEffectSettings(s.ReleaseAndGetAddressOf()), NV_NOERROR);
    if (set)
        set(s.Get());
    CNvComPtr<INvVideoFrame> out = GpuFrame(rig.manager.Get(), format, BlurGeo(w, h));
    FillSentinel(rig.context, out.Get());
    INvVideoFrame* inputs[1] = {in};
    const NvResult r = rig.effect->Render(inputs, 1, out.Get(), s.Get(), nullptr, 0);
    if (result)
        *result = ReadBack(rig.context, out.Get());
    if (outFrame)
        *outFrame = out.Detach();
    return r;
}

inline NvResult RenderSame(SGpuEffectRig& rig, INvVideoFrame* in, const SettingsSetter& set, int32_t format,
                           SPicture* result)
{
    const SZebSize size = in->GetTexture()->Size();
    return RenderInto(rig, in, set, format, size.width, size.height, result);
}

inline int ComparePictures(const SPicture& got, const SPicture& want, double tolerance, const char* what)
{
    return ComparePictureValues(got, want, tolerance, what);
}

// The picture as a half-float frame holds it (each value rounded to the nearest half float).
inline SPicture HalfQuantised(const SPicture& p)
{
    SPicture q = p;
    for (SRgba& c : q.px)
        for (int ch = 0; ch < 4; ++ch)
            c[ch] = double(float(qfloat16(float(c[ch]))));
    return q;
}

inline bool HasNaN(const SPicture& p)
{
    for (const SRgba& c : p.px)
        for (int ch = 0; ch < 4; ++ch)
            if (std::isnan(c[ch]))
                return true;
    return false;
}

// Every pending GL error of the current context, drained; 0 when there was none.
inline unsigned PendingGLError()
{
    QOpenGLContext* gl = QOpenGLContext::currentContext();
    if (!gl)
        return 0;
    unsigned first = 0;
    for (int i = 0; i < 16; ++i) {
        const unsigned e = gl->functions()->glGetError();
        if (e == 0)
            break;
        if (!first)
            first = e;
    }
    return first;
}

inline SRgba Texel(const SPicture& p, int x, int y)
{
    return p.at(std::clamp(x, 0, p.width - 1), std::clamp(y, 0, p.height - 1));
}

inline SRgba SampleNearest(const SPicture& p, double u, double v)
{
    return Texel(p, int(std::floor(u * p.width)), int(std::floor(v * p.height)));
}

inline SRgba SampleLinear(const SPicture& p, double u, double v)
{
    const double x = u * p.width - 0.5, y = v * p.height - 0.5;
    const int x0 = int(std::floor(x)), y0 = int(std::floor(y));
    const double fx = x - x0, fy = y - y0;
    SRgba r;
    for (int ch = 0; ch < 4; ++ch)
        r[ch] = (1 - fy) * ((1 - fx) * Texel(p, x0, y0)[ch] + fx * Texel(p, x0 + 1, y0)[ch]) +
                fy * ((1 - fx) * Texel(p, x0, y0 + 1)[ch] + fx * Texel(p, x0 + 1, y0 + 1)[ch]);
    return r;
}

inline void Accumulate(SRgba& sum, const SRgba& c, double weight)
{
    for (int ch = 0; ch < 4; ++ch)
        sum[ch] += weight * c[ch];
}

// A picture of steps, ramps and a disc (premultiplied, some of it transparent), quantised to 8 bits.
inline SPicture StepsRampsDisc(int w, int h)
{
    SPicture p = Solid(w, h, {});
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            SRgba c;
            c.a = x < w / 3 ? 1.0 : x < 2 * w / 3 ? 0.5 + 0.5 * y / double(h) : (y < h / 2 ? 1.0 : 0.0);
            c.r = c.a * (x % 7 < 3 ? 0.9 : 0.1);
            c.g = c.a * double(x) / w;
            c.b = c.a * double(y) / h;
            const double dx = x - 0.6 * w, dy = y - 0.4 * h;
            if (dx * dx + dy * dy < 0.06 * w * h)
                c = {0.2, 0.8, 0.4, 1.0};
            p.at(x, y) = c;
        }
    return Quantised(p);
}

// Both passes on the host; the input and intermediate frames hold 8-bit values, or half floats.
inline SPicture GaussianReference(const SPicture& source, int w, int h, double radius, bool halfFloat)
{
    const SPicture in = halfFloat ? HalfQuantised(source) : source;
    const CNvGaussianBlur::STaps taps = CNvGaussianBlur::ChooseTaps(radius);
    float weights[CNvGaussianBlur::kMaxHalfTaps + 1];
    CNvGaussianBlur::Weights(taps.halfTaps, taps.u, weights);
    auto sample = [&](const SPicture& p, double u, double v) {
        return taps.linear ? SampleLinear(p, u, v) : SampleNearest(p, u, v);
    };
    const int n = taps.halfTaps;
    SPicture middle = Solid(w, h, {});
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            SRgba sum;
            for (int k = -n; k <= n; ++k)
                Accumulate(sum, sample(in, (x + 0.5 + k * taps.spacing) / w, (y + 0.5) / h), weights[std::abs(k)]);
            middle.at(x, y) = sum;
        }
    middle = halfFloat ? HalfQuantised(middle) : Quantised(middle);
    SPicture out = Solid(w, h, {});
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            SRgba sum;
            for (int k = -n; k <= n; ++k)
                Accumulate(sum, sample(middle, (x + 0.5) / w, (y + 0.5 + k * taps.spacing) / h),
                           weights[std::abs(k)]);
            out.at(x, y) = sum;
        }
    return out;
}

} // namespace vantrel::test
