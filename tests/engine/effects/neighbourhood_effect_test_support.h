#pragma once
// Shared by the golden tests of the neighbourhood effects (highpass, inflation, surface blur,
// emptiness, XY derivative, tangent field, freckle): frames uploaded in either texture orientation
// and in either format, renders into a sentinel-filled output, comparison with a stated tolerance,
// and double-precision host computations of the separable tap kernels.

#include "engine/effects/nv_effect_settings.h"
#include "engine/effects/nv_gpu_frame_helpers.h"
#include "engine/effects/nv_render_video_effect.h"
#include "tests/engine/effects/fast_blur_reference.h"
#include "tests/engine/effects/gpu_image_effect_test_support.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>

namespace vantrel::test {
// Each family of effect tests keeps its helpers apart: equal names with other meanings live in
// the same test program.
inline namespace neighbourhood_effects {

inline SFrameGeometry Geo(int w, int h)
{
    return SizedGeometry(w, h);
}

// The picture in a GPU frame of the format; bottomUp asks for the render layer's own row order
// (drawn from a top-down upload), otherwise the texture is stored top row first.
inline CNvComPtr<INvVideoFrame> UploadedFrame(SGpuEffectRig& rig, const SPicture& p, int32_t format,
                                              bool bottomUp)
{
    return UploadedGpuFrame(rig.manager.Get(), rig.context, p, format, bottomUp);
}

using SettingsFill = std::function<void(INvEffectSettings*)>;

// Renders the rig's effect straight through Render (as a composite calls its sub-effects) into a
// sentinel-filled output of the format and size.
inline NvResult RenderInto(SGpuEffectRig& rig, INvVideoFrame* in, const SettingsFill& fill, int32_t format,
                           int w, int h, SPicture* result)
{
    CNvComPtr<INvEffectSettings> s;
    EXPECT_EQ(rig.effect->CreateEffectSettings(s.ReleaseAndGetAddressOf()), NV_NOERROR);
    if (fill)
        fill(s.Get());
    CNvComPtr<INvVideoFrame> out = GpuFrame(rig.manager.Get(), format, Geo(w, h));
    FillSentinel(rig.context, out.Get());
    INvVideoFrame* inputs[1] = {in};
    const NvResult r = rig.effect->Render(inputs, 1, out.Get(), s.Get(), nullptr, 0);
    if (result)
        *result = ReadBack(rig.context, out.Get());
    return r;
}

inline int ComparePictures(const SPicture& got, const SPicture& want, double tolerance, const char* what,
                           int channels = 4)
{
    return ComparePictureValues(got, want, tolerance, what, channels);
}

inline SPicture Stored(SPicture p, bool half)
{
    for (SRgba& c : p.px)
        for (int ch = 0; ch < 4; ++ch)
            c[ch] = StoredAs(c[ch], half);
    return p;
}

// One axis of a tap kernel: out(x, y) = combine(taps), tap i read bilinearly (clamp to edge) at
// (i − centre)·step texture units along the axis from the texel centre.
inline SPicture AlongAxis(const SPicture& in, int taps, double stepU, double stepV,
                          const std::function<SRgba(const std::vector<SRgba>&)>& combine)
{
    SPicture out = in;
    const int centre = taps / 2;
    std::vector<SRgba> samples(static_cast<size_t>(taps));
    for (int y = 0; y < in.height; ++y)
        for (int x = 0; x < in.width; ++x) {
            const double u = (x + 0.5) / in.width, v = 1 - (y + 0.5) / in.height;
            for (int i = 0; i < taps; ++i)
                samples[size_t(i)] =
                    SampleBilinearClamp(in, u + (i - centre) * stepU, v + (i - centre) * stepV);
            out.at(x, y) = combine(samples);
        }
    return out;
}

// The colour-difference weighting of the edge-preserving passes over a row of taps.
inline SRgba EdgePreservingMean(const std::vector<SRgba>& taps, double distNormFactor)
{
    const SRgba& centre = taps[taps.size() / 2];
    SRgba sum = centre;
    double total = 1;
    for (size_t i = 0; i < taps.size(); ++i) {
        if (i == taps.size() / 2)
            continue;
        const SRgba& s = taps[i];
        const double d = std::sqrt((s.r - centre.r) * (s.r - centre.r) + (s.g - centre.g) * (s.g - centre.g) +
                                   (s.b - centre.b) * (s.b - centre.b));
        const double w = 1 - std::min(d * distNormFactor, 1.0);
        for (int ch = 0; ch < 4; ++ch)
            sum[ch] += w * s[ch];
        total += w;
    }
    for (int ch = 0; ch < 4; ++ch)
        sum[ch] /= total;
    return sum;
}

// Taps, half and variant from a radius, worked out independently of the engine's helper.
struct SRefKernel
{
    int taps, half, variant;
};
inline SRefKernel RefKernel(double radius)
{
    const int taps = 3 + 2 * int(std::floor(radius / 2));
    const int half = taps / 2;
    return {taps, half, half % 2 == 1 ? taps : taps + 2};
}

inline double RefDistNormFactor(double threshold)
{
    return 1.0 / (std::max(threshold, 1e-4) * 2.5);
}

} // namespace neighbourhood_effects
} // namespace vantrel::test
