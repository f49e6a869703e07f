#pragma once
// Stand-ins for the sub-effects the composite looks (glows, skin smoothing, local highlight) take as
// named objects: GPU effects that read their input back, compute a small, exactly stated host
// function in double precision and upload the result into their output (which leaves the output
// stored top row first, as any upload does). Each records what it was asked and what it wrote, so a
// test builds its reference from the very values the composite then sampled.
//
// The functions, as the tests' references use them:
// - Gaussian: the input resampled bilinearly to the output size, then a separable Gaussian of
//   sigma = radius / 2 over taps |k| <= ceil(radius) (normalised, clamp to edge), all four channels.
// - Alpha edge: e = the largest |alpha(p) - alpha(q)| over the four neighbours q of p, alpha taken as
//   1 where it is above the threshold (parameter 300) and 0 elsewhere; the output is (e, e, e, e).
// - Dilation (the inflation stand-in): the largest value of each channel over the square of
//   half-width round(radius) around the pixel.
// - Detail (the highpass stand-in): (O - B + 0.5, B.a) with B the Gaussian of the input at the
//   radius (parameter 100).

#include "engine/effects/nv_base_effect_descriptor.h"
#include "engine/effects/nv_base_video_effect.h"
#include "engine/effects/nv_effect_settings.h"
#include "engine/effects/nv_gpu_frame_helpers.h"
#include "tests/engine/effects/fast_blur_reference.h"
#include "tests/engine/effects/gpu_image_effect_test_support.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <vector>

namespace vantrel::test {
// Each family of effect tests keeps its helpers apart: equal names with other meanings live in
// the same test program.
inline namespace sub_effect_doubles {

using HostFunction =
    std::function<SPicture(const SPicture& input, INvEffectSettings* settings, int width, int height)>;

class CDoubleDesc : public CNvBaseEffectDescriptor
{
public:
    explicit CDoubleDesc(const CNvByteArray& name) : CNvBaseEffectDescriptor(name) {}

protected:
    // The output may differ from the input in size, as the blur's does.
    uint32_t GetEffectFlags() override { return 0xC3; }
    void DefineParams() override
    {
        DefineFloatParam(100, 5, 0, 1000);
        DefineFloatParam(200, 0, 0, 1);
        DefineFloatParam(300, 0, 0, 1);
    }
};

// Writes a picture into a GPU frame's texture (8-bit or half float), top row first.
inline bool WritePicture(CZebContext* c, INvVideoFrame* f, const SPicture& p)
{
    CZebTexture* t = f->GetTexture();
    if (!t || t->Size().width != p.width || t->Size().height != p.height)
        return false;
    if (t->Format() != ZEB_FORMAT_RGBA16F) {
        const std::vector<uint8_t> bytes = ToBytes(p);
        return c->UploadTextureImage(t, bytes.data(), p.width * 4, 0, 0, p.width, p.height, 0, 0);
    }
    std::vector<qfloat16> halves;
    for (const SRgba& px : p.px)
        for (int ch = 0; ch < 4; ++ch)
            halves.push_back(qfloat16(float(px[ch])));
    return c->UploadTextureImage(t, halves.data(), p.width * 8, 0, 0, p.width, p.height, 0, 0);
}

class CHostDouble : public CNvBaseGPUVideoEffect
{
public:
    HostFunction function;
    int renders = 0;
    double lastParams[3] = {0, 0, 0};
    SPicture lastInput, lastOutput; // the output as stored (read back after the upload)
    int32_t lastOutputFormat = 0;

protected:
    NvResult RenderEffect(INvVideoFrame** inputs, uint32_t, INvVideoFrame* output, INvEffectSettings* s,
                          INvEffectContext*, int32_t) override
    {
        CZebContext* c = CZebContext::GetCurrent();
        ++renders;
        for (int i = 0; i < 3; ++i)
            lastParams[i] = s->GetFloatParam(100 * (i + 1));
        lastInput = ReadBack(c, inputs[0]);
        const SZebSize size = output->GetTexture()->Size();
        if (!WritePicture(c, output, function(lastInput, s, size.width, size.height)))
            return NV_E_FAIL;
        lastOutput = ReadBack(c, output);
        lastOutputFormat = output->GetPixelFormat();
        return NV_NOERROR;
    }
};

// A double made on the manager; *raw lends the object for inspection while the pointer lives.
inline CNvComPtr<INvVideoEffect> MakeDouble(const char* name, INvVideoEffectResourceManager* manager,
                                            HostFunction function, CHostDouble** raw)
{
    CNvComPtr<INvVideoEffect> e;
    EXPECT_EQ(NvMakeVideoEffect(
                  new CDoubleDesc(name), []() -> CNvBaseVideoEffect* { return new CHostDouble(); }, manager,
                  1, e.ReleaseAndGetAddressOf()),
              NV_NOERROR);
    CHostDouble* d = static_cast<CHostDouble*>(static_cast<CNvBaseVideoEffect*>(e.Get()));
    d->function = std::move(function);
    if (raw)
        *raw = d;
    return e;
}

inline SPicture Resampled(const SPicture& in, int w, int h)
{
    if (in.width == w && in.height == h)
        return in;
    SPicture out = Solid(w, h, {});
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            out.at(x, y) = SampleBilinearClamp(in, (x + 0.5) / w, 1 - (y + 0.5) / h);
    return out;
}

inline SPicture GaussianPicture(const SPicture& input, double radius, int w, int h)
{
    SPicture p = Resampled(input, w, h);
    const int taps = int(std::ceil(std::max(radius, 0.0)));
    if (taps == 0)
        return p;
    const double sigma = radius / 2;
    std::vector<double> weights(size_t(2 * taps + 1));
    double sum = 0;
    for (int k = -taps; k <= taps; ++k)
        sum += weights[size_t(k + taps)] = std::exp(-k * k / (2 * sigma * sigma));
    for (double& wk : weights)
        wk /= sum;
    for (int pass = 0; pass < 2; ++pass) {
        SPicture q = p;
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                SRgba acc;
                for (int k = -taps; k <= taps; ++k) {
                    const int sx = pass == 0 ? std::clamp(x + k, 0, w - 1) : x;
                    const int sy = pass == 1 ? std::clamp(y + k, 0, h - 1) : y;
                    for (int ch = 0; ch < 4; ++ch)
                        acc[ch] += weights[size_t(k + taps)] * p.at(sx, sy)[ch];
                }
                q.at(x, y) = acc;
            }
        p = q;
    }
    return p;
}

inline SPicture AlphaEdgePicture(const SPicture& input, double threshold)
{
    SPicture out = input;
    auto inside = [&](int x, int y) {
        x = std::clamp(x, 0, input.width - 1);
        y = std::clamp(y, 0, input.height - 1);
        return input.at(x, y).a > threshold ? 1.0 : 0.0;
    };
    for (int y = 0; y < input.height; ++y)
        for (int x = 0; x < input.width; ++x) {
            const double a = inside(x, y);
            double e = 0;
            for (const auto& d :
                 {std::make_pair(1, 0), std::make_pair(-1, 0), std::make_pair(0, 1), std::make_pair(0, -1)})
                e = std::max(e, std::abs(inside(x + d.first, y + d.second) - a));
            out.at(x, y) = {e, e, e, e};
        }
    return out;
}

inline SPicture DilatedPicture(const SPicture& input, double radius)
{
    const int r = int(std::lround(std::max(radius, 0.0)));
    SPicture out = input;
    for (int y = 0; y < input.height; ++y)
        for (int x = 0; x < input.width; ++x) {
            SRgba m;
            for (int dy = -r; dy <= r; ++dy)
                for (int dx = -r; dx <= r; ++dx) {
                    const SRgba& s = input.at(std::clamp(x + dx, 0, input.width - 1),
                                              std::clamp(y + dy, 0, input.height - 1));
                    for (int ch = 0; ch < 4; ++ch)
                        m[ch] = std::max(m[ch], s[ch]);
                }
            out.at(x, y) = m;
        }
    return out;
}

inline SPicture DetailPicture(const SPicture& input, double radius)
{
    const SPicture b = GaussianPicture(input, radius, input.width, input.height);
    SPicture out = input;
    for (size_t i = 0; i < out.px.size(); ++i)
        out.px[i] = {input.px[i].r - b.px[i].r + 0.5, input.px[i].g - b.px[i].g + 0.5,
                     input.px[i].b - b.px[i].b + 0.5, b.px[i].a};
    return out;
}

inline HostFunction GaussianFunction()
{
    return [](const SPicture& in, INvEffectSettings* s, int w, int h) {
        return GaussianPicture(in, s->GetFloatParam(100), w, h);
    };
}

inline HostFunction AlphaEdgeFunction()
{
    return [](const SPicture& in, INvEffectSettings* s, int w, int h) {
        return Resampled(AlphaEdgePicture(in, s->GetFloatParam(300)), w, h);
    };
}

inline HostFunction DilationFunction()
{
    return [](const SPicture& in, INvEffectSettings* s, int w, int h) {
        return Resampled(DilatedPicture(in, s->GetFloatParam(100)), w, h);
    };
}

inline HostFunction DetailFunction()
{
    return [](const SPicture& in, INvEffectSettings* s, int w, int h) {
        return Resampled(DetailPicture(in, s->GetFloatParam(100)), w, h);
    };
}

// Stored values of a picture (8-bit steps or half floats), as a texture of that format holds it.
inline SPicture Stored(const SPicture& p, bool half)
{
    SPicture q = p;
    for (SRgba& c : q.px)
        for (int ch = 0; ch < 4; ++ch)
            c[ch] = StoredAs(c[ch], half);
    return q;
}

// A GPU frame holding the picture: stored top row first (as uploaded) or drawn bottom row first (as
// rendered), in the given format.
inline CNvComPtr<INvVideoFrame> PictureFrame(SGpuEffectRig& rig, const SPicture& p, int32_t format,
                                             bool bottomUp)
{
    SFrameGeometry g;
    g.width = p.width;
    g.height = p.height;
    CNvComPtr<INvVideoFrame> stored = GpuFrame(rig.manager.Get(), format, g);
    EXPECT_TRUE(WritePicture(rig.context, stored.Get(), p));
    if (!bottomUp)
        return stored;
    CNvComPtr<INvVideoFrame> drawn = GpuFrame(rig.manager.Get(), format, g);
    NvCopyGpuVideoFrame(stored.Get(), drawn.Get(), rig.manager.Get());
    EXPECT_TRUE(drawn->GetTexture()->IsBottomUp());
    return drawn;
}

// An output frame pre-filled with a sentinel colour that a render must not leave behind.
inline CNvComPtr<INvVideoFrame> SentinelFrame(SGpuEffectRig& rig, int32_t format, int w, int h)
{
    SFrameGeometry g;
    g.width = w;
    g.height = h;
    CNvComPtr<INvVideoFrame> out = GpuFrame(rig.manager.Get(), format, g);
    SZebClearValue sentinel{};
    sentinel.color[0] = 1.0f;
    sentinel.color[1] = 0.0f;
    sentinel.color[2] = 1.0f;
    sentinel.color[3] = 1.0f;
    rig.context->ClearTexture(out->GetTexture(), sentinel, 0, 0, w, h, 0, 0);
    return out;
}

// Counts (and reports the first few) channel differences above the tolerance.
inline int CountDifferences(const SPicture& got, const SPicture& want, double tolerance, const char* what)
{
    EXPECT_EQ(got.width, want.width) << what;
    EXPECT_EQ(got.height, want.height) << what;
    if (got.width != want.width || got.height != want.height)
        return 1;
    int failures = 0;
    for (int y = 0; y < got.height; ++y)
        for (int x = 0; x < got.width; ++x)
            for (int ch = 0; ch < 4; ++ch)
                if (!(std::abs(got.at(x, y)[ch] - want.at(x, y)[ch]) <= tolerance) && failures++ < 8)
                    ADD_FAILURE() << what << " pixel " << x << "," << y << " channel " << ch << ": got "
                                  << got.at(x, y)[ch] << " want " << want.at(x, y)[ch];
    return failures;
}

inline CNvComPtr<INvEffectSettings> SettingsOf(INvVideoEffect* effect)
{
    CNvComPtr<INvEffectSettings> s;
    EXPECT_EQ(effect->CreateEffectSettings(s.ReleaseAndGetAddressOf()), NV_NOERROR);
    return s;
}

} // namespace sub_effect_doubles
} // namespace vantrel::test
