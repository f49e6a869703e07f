/*
 * Draws small pictures through a GPU resizing effect and compares the pixels read back with a
 * placement computed on the host in doubles. A case holds the two geometries, the option word and
 * the settings. The rig turns the settings part into an effect settings object, while the option
 * word travels separately as a render argument, so a test has to hand over both from the same
 * case. Expected rebuilds that case as a transform, gain and background for the comparison. The GL
 * tests run their bodies as lambdas on a render thread, so a failing ASSERT leaves only the
 * lambda.
 */
#include "engine/effects/nv_effect_settings.h"
#include "engine/effects/nv_gpu_resizer.h"
#include "tests/engine/effects/gpu_placement_reference.h"
#include "tests/engine/effects/test_render_thread.h"
#include "tests/support/capture_stderr.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

using namespace vantrel::test;

namespace {

// The defaults describe a centred, square-pixel, upright canvas. Rotation counts quarter turns,
// since Expected turns by -90 degrees times this number.
SFrameGeometry Geo(int w, int h, int cx = 0, int cy = 0, SNvRational par = {1, 1}, int rotation = 0)
{
    SFrameGeometry g;
    g.width = w;
    g.height = h;
    g.centreX = cx;
    g.centreY = cy;
    g.par = par;
    g.rotation = rotation;
    return g;
}

// The option word packs several choices: bit 0 selects fitting instead of free positioning, and
// the bits from 8 up hold the fit mode, so 1 | 0x200 is fit mode 2. The default values are
// neutral: no scaling, no pan, full fill and opacity, transparent black background.
struct SResizerCase
{
    std::string name;
    SFrameGeometry in, out;
    int32_t option = 0;
    double scale = 1, pan = 0, fill = 1, opacity = 1;
    bool mirror = false;
    SRgba background;
};

// The values are passed on by position, so the parameter order here has to stay in step with the
// field order of SResizerCase. Two swapped doubles would still compile and quietly test something
// else.
SResizerCase Case(std::string name, SFrameGeometry in, SFrameGeometry out, int32_t option = 0,
                  double scale = 1, double pan = 0, double fill = 1, double opacity = 1, bool mirror = false,
                  SRgba background = {})
{
    return SResizerCase{std::move(name), in, out, option, scale, pan, fill, opacity, mirror, background};
}

struct SRig : SGpuEffectRig
{
    explicit SRig(CZebContext* c) : SGpuEffectRig(c) { Create(NvCreateGPUResizer, "gpu_resizer"); }
    CNvGPUResizer* Resizer() const { return As<CNvGPUResizer>(); }

    // The gain is not a numbered parameter but goes through its own setter. The background colour
    // is handed over unpremultiplied; Expected does the multiplication by alpha on its side.
    CNvComPtr<INvEffectSettings> Settings(const SResizerCase& k, float gain = 1)
    {
        CNvComPtr<INvEffectSettings> s;
        // EXPECT rather than ASSERT, because ASSERT returns without a value and so does not
        // compile in a function that returns one.
        EXPECT_EQ(effect->CreateEffectSettings(s.ReleaseAndGetAddressOf()), NV_NOERROR);
        s->SetFloatParam(NV_GPU_RESIZER_PARAM_SCALE, k.scale);
        s->SetFloatParam(NV_GPU_RESIZER_PARAM_PAN, k.pan);
        s->SetFloatParam(NV_GPU_RESIZER_PARAM_FILL_BLEND, k.fill);
        s->SetFloatParam(NV_GPU_RESIZER_PARAM_OPACITY, k.opacity);
        s->SetBoolParam(NV_GPU_RESIZER_PARAM_MIRROR_X, k.mirror);
        s->SetColorParam(NV_GPU_RESIZER_PARAM_BACKGROUND_COLOR, float(k.background.r), float(k.background.g),
                         float(k.background.b), float(k.background.a));
        s->SetHdrGain(gain);
        return s;
    }

    // Renders one input into a new output frame and returns the effect's own result, so callers
    // can test refusals as well as pictures. A null result skips the read-back. A negative flags
    // value replaces the option word; zero or a positive one leaves option in force.
    NvResult Render(INvVideoFrame* in, const SFrameGeometry& outGeometry, int32_t outFormat,
                    INvEffectSettings* s, int32_t option, SPicture* result, int32_t flags = 0)
    {
        CNvComPtr<INvVideoFrame> out = GpuFrame(manager.Get(), outFormat, outGeometry);
        // The output starts in a conspicuous colour, so pixels the effect fails to draw do not
        // pass for a black or transparent background.
        context->ClearTexture(out->GetTexture(), SZebClearValue{{0.9f, 0.1f, 0.7f, 0.6f}}, 0, 0,
                              outGeometry.width, outGeometry.height, 0, 0);
        INvVideoFrame* inputs[1] = {in};
        const NvResult r = effect->Render(inputs, 1, out.Get(), s, nullptr, flags >= 0 ? option : flags);
        if (context->CommandState() == ZEB_COMMAND_ENCODING)
            context->EndCommandEncoding(); // taken by a stand-in frame
        if (result)
            *result = ReadBack(context, out.Get());
        return r;
    }
};

// The resizer's placement of the case, in the reference's terms.
SPlacement Expected(const SResizerCase& k, bool halfOutput, double gain)
{
    SPlacement pl;
    const int rotation = k.in.rotation;
    // The gain counts only for half-float outputs; an 8-bit output is expected to ignore it.
    const double bgGain = halfOutput ? gain : 1;
    // Colour is premultiplied and alpha takes no gain. Background {1, 0.5, 0, 0.5} at gain 1.25
    // becomes {0.625, 0.3125, 0, 0.5}.
    pl.background = {k.background.r * bgGain * k.background.a, k.background.g * bgGain * k.background.a,
                     k.background.b * bgGain * k.background.a, k.background.a};
    // One non-zero channel is enough, even with alpha 0. Only the all-zero default counts as no
    // background.
    pl.blendOverBackground =
        k.background.r != 0 || k.background.g != 0 || k.background.b != 0 || k.background.a != 0;
    pl.opacity = k.opacity;
    pl.rgbGain = halfOutput ? gain : 1;
    // On this path the case's scale is not used; on the positioning path below, pan and fill are
    // not used.
    if (k.option & 1) {
        FitPlacement(k.in, k.out, k.option >> 8, k.pan, k.fill, k.mirror, &pl);
        return pl;
    }
    // QTransform products apply from left to right. The mirror comes first and so flips about x =
    // 0, not about the picture's own centre.
    QTransform t;
    if (k.mirror)
        t = QTransform::fromScale(-1, 1);
    CanvasRectOf(k.in, &pl.left, &pl.top, &pl.right, &pl.bottom);
    const double mx = (pl.left + pl.right) / 2, my = (pl.top + pl.bottom) / 2;
    // Moving the centre to the origin and back keeps it fixed while turning and scaling. With mx =
    // 2 and scale 2, x = 5 goes to 3, then 6, then 8, while x = 2 stays at 2. The projection has
    // to come last, as the earlier steps work in canvas units.
    t = t * QTransform::fromTranslate(-mx, -my) * QTransform().rotate(-90.0 * rotation) *
        QTransform::fromScale(k.scale, k.scale) * QTransform::fromTranslate(mx, my) * OrthoOf(k.out);
    pl.toClip = t;
    return pl;
}

} // namespace

TEST(GpuResizer, DescriptorAndCreation)
{
    CNvComPtr<INvEffectDescriptor> d;
    ASSERT_EQ(NvCreateGPUResizerDescriptor("gpu_resizer", d.ReleaseAndGetAddressOf()), NV_NOERROR);
    SNvEffectInfo info;
    ASSERT_EQ(d->GetEffectInfo(&info), NV_NOERROR);
    EXPECT_EQ(info.flags, 0x01u);
    // A non-null start value, never dereferenced, so the null check below proves that the failing
    // factory cleared the pointer.
    INvVideoEffect* e = reinterpret_cast<INvVideoEffect*>(1);
    EXPECT_EQ(NvCreateGPUResizer("gpu_resizer", nullptr, 1, &e), NV_E_NULL_POINTER);
    EXPECT_EQ(e, nullptr);
}

// Runs each case into an 8-bit and a half-float output. The input stays 8-bit in both, because a
// half-float input would not take the gain.
TEST(GpuResizer, PlacementsMatchTheHostReference)
{
    VANTREL_REQUIRE_GL();
    OnRenderThread([](CZebContext* c) {
        SRig rig(c);
        const SRgba grey = {0.2, 0.4, 0.6, 1.0};
        const std::vector<SResizerCase> cases = {
            Case("identity copy at half opacity", Geo(8, 6), Geo(8, 6), 0, 1, 0, 1, 0.5),
            Case("position, smaller output canvas", Geo(8, 6, 1, 1), Geo(12, 10, -1, 0)),
            Case("position, scale 2 about the centre", Geo(6, 4, 2, 1), Geo(16, 12), 0, 2),
            Case("position, scale 0.5 mirrored", Geo(8, 8), Geo(10, 10), 0, 0.5, 0, 1, 1, true),
            Case("position, pixel aspect 2:1 output", Geo(8, 6), Geo(6, 6, 0, 0, {2, 1})),
            Case("position, quarter turn", Geo(6, 4, 0, 0, {1, 1}, 1), Geo(8, 8, 0, 0, {1, 1}, 0)),
            Case("fit 0, wide into tall, background", Geo(8, 4), Geo(6, 12), 1, 1, 0, 1, 1, false, grey),
            Case("fit 0, tall into wide", Geo(4, 8), Geo(12, 6), 1),
            Case("fit 1, fill, centred", Geo(8, 4), Geo(6, 12), 1 | 0x100, 1, 0, 1),
            Case("fit 1, fill, pan 1", Geo(8, 4), Geo(6, 12), 1 | 0x100, 1, 1, 1),
            Case("fit 1, half fill, pan -0.5, tall into wide", Geo(4, 8), Geo(12, 6), 1 | 0x100, 1, -0.5,
                 0.5),
            Case("fit 2, stretch", Geo(8, 4), Geo(6, 12), 1 | 0x200),
            Case("fit 3, stretch, mirrored", Geo(4, 8), Geo(12, 6), 1 | 0x300, 1, 0, 1, 1, true),
            Case("fit 0, quarter turn", Geo(8, 4, 0, 0, {1, 1}, 1), Geo(8, 12), 1),
            Case("fit 0, half turn", Geo(8, 4, 0, 0, {1, 1}, 2), Geo(8, 12), 1),
            Case("fit 1, three quarter turn, background at half opacity", Geo(8, 4, 0, 0, {1, 1}, 3),
                 Geo(12, 8), 1 | 0x100, 1, 0.5, 0.3, 0.6, false, {1, 0.5, 0, 0.5}),
        };
        for (int32_t format : {NV_PIXFMT_GPU_RGBA8, NV_PIXFMT_GPU_RGBA16F}) {
            const bool half = format == NV_PIXFMT_GPU_RGBA16F;
            for (const SResizerCase& k : cases) {
                const SPicture picture = Varied(k.in.width, k.in.height, 3);
                CNvComPtr<INvVideoFrame> in = GpuFrame(rig.manager.Get(), NV_PIXFMT_GPU_RGBA8, k.in);
                Upload(c, in.Get(), picture);
                const float gain = half ? 1.25f : 1.0f;
                auto s = rig.Settings(k, gain);
                SPicture got;
                ASSERT_EQ(rig.Render(in.Get(), k.out, format, s.Get(), k.option, &got), NV_NOERROR) << k.name;
                SPlacement pl = Expected(k, half, gain);
                // The exact comparison hangs on the case's name starting with "identity". Renaming
                // that case would move it to the filtered reference and the wider tolerance
                // without any error.
                const bool identity = k.name.rfind("identity", 0) == 0;
                pl.nearest = identity;
                // A one-to-one copy is exact up to rounding; bilinear filtering of 8-bit texels is
                // exact to about half a step on llvmpipe, and the weights add another.
                const double tolerance = identity ? (half ? 2e-3 : 1.0 / 255 + 1e-6) : 3.0 / 255;
                const int compared =
                    ExpectPlacement(got, picture, pl, tolerance, k.name + (half ? " half" : ""));
                EXPECT_GE(compared, 8) << k.name; // enough pixels away from the outline
            }
        }
    });
}

// Bit 1 of the option word, added at the render call, asks for mipmaps. The case stretches 16×8 to
// 8×4, so both axes shrink by exactly two and the expected value is a plain mean.
TEST(GpuResizer, MipmappedMinificationAveragesTheTexels)
{
    VANTREL_REQUIRE_GL();
    OnRenderThread([](CZebContext* c) {
        SRig rig(c);
        const SFrameGeometry in = Geo(16, 8), out = Geo(8, 4);
        const SPicture picture = Varied(16, 8, 11);
        CNvComPtr<INvVideoFrame> frame = GpuFrame(rig.manager.Get(), NV_PIXFMT_GPU_RGBA8, in);
        Upload(c, frame.Get(), picture);
        const SResizerCase k = Case("mipmap", in, out, 1 | 0x200);
        auto s = rig.Settings(k);
        SPicture got;
        ASSERT_EQ(rig.Render(frame.Get(), out, NV_PIXFMT_GPU_RGBA8, s.Get(), k.option | 2, &got), NV_NOERROR);
        // Half size exactly: level 1 of the chain, each texel the mean of a 2×2 block (tolerance:
        // the level is stored on 8 bits, then filtered once more).
        for (int y = 0; y < 4; ++y)
            for (int x = 0; x < 8; ++x)
                for (int ch = 0; ch < 4; ++ch) {
                    // Output texel (3, 1), for example, averages input texels (6, 2), (7, 2), (6,
                    // 3) and (7, 3).
                    const double mean =
                        (picture.at(2 * x, 2 * y)[ch] + picture.at(2 * x + 1, 2 * y)[ch] +
                         picture.at(2 * x, 2 * y + 1)[ch] + picture.at(2 * x + 1, 2 * y + 1)[ch]) /
                        4;
                    EXPECT_NEAR(got.at(x, y)[ch], mean, 3.0 / 255) << x << "," << y << " ch " << ch;
                }
    });
}

TEST(GpuResizer, GainIsWrittenOnEveryDrawAndHdrInputsDrawPlainly)
{
    VANTREL_REQUIRE_GL();
    OnRenderThread([](CZebContext* c) {
        SRig rig(c);
        const SFrameGeometry g = Geo(6, 4);
        const SPicture picture = Solid(6, 4, {0.2, 0.1, 0.05, 1});
        CNvComPtr<INvVideoFrame> sdr = GpuFrame(rig.manager.Get(), NV_PIXFMT_GPU_RGBA8, g);
        CNvComPtr<INvVideoFrame> hdr = GpuFrame(rig.manager.Get(), NV_PIXFMT_GPU_RGBA8, g);
        Upload(c, sdr.Get(), picture);
        Upload(c, hdr.Get(), picture);
        // Both frames hold the same pixels, so a difference between the two renders can come only
        // from these properties.
        hdr->SetProperty(NV_FRAME_PROPERTY_COLOR_TRANSFER, CNvVariant(int32_t(1)));
        hdr->SetProperty(NV_FRAME_PROPERTY_HDR_INFO, CNvVariant(CNvByteArray(8, '\0')));
        auto s = rig.Settings(Case("gain", g, g), 2.5f);
        SPicture got;
        // An 8-bit picture into half floats takes the gain ...
        ASSERT_EQ(rig.Render(sdr.Get(), g, NV_PIXFMT_GPU_RGBA16F, s.Get(), 0, &got), NV_NOERROR);
        // 0.2 is exactly 51/255, so no storage error is multiplied by the gain, and the result
        // should be 0.5.
        EXPECT_NEAR(got.at(2, 2).r, 0.2 * 2.5, 2e-3);
        EXPECT_FLOAT_EQ(rig.Resizer()->LastRgbGain(), 2.5f);
        // ... one with an HDR transfer is drawn as it is, not with the gain left from before.
        ASSERT_EQ(rig.Render(hdr.Get(), g, NV_PIXFMT_GPU_RGBA16F, s.Get(), 0, &got), NV_NOERROR);
        EXPECT_FLOAT_EQ(rig.Resizer()->LastRgbGain(), 1.0f);
        for (int y = 0; y < 4; ++y)
            for (int x = 0; x < 6; ++x) {
                EXPECT_NEAR(got.at(x, y).r, 0.2, 2e-3) << x << "," << y;
                // 0.05 is stored as 13/255, about 0.051, which already uses up half of this
                // tolerance.
                EXPECT_NEAR(got.at(x, y).b, 0.05, 2e-3);
                EXPECT_NEAR(got.at(x, y).a, 1.0, 2e-3);
            }
        // A half-float input is never scaled again.
        CNvComPtr<INvVideoFrame> halfIn = GpuFrame(rig.manager.Get(), NV_PIXFMT_GPU_RGBA16F, g);
        // Puts the last gain back to 2.5 first. Without this draw the 1.0 expected below could
        // simply be left over from the HDR render. No pixels are uploaded to the half-float input,
        // as only the gain is checked.
        ASSERT_EQ(rig.Render(sdr.Get(), g, NV_PIXFMT_GPU_RGBA16F, s.Get(), 0, nullptr), NV_NOERROR);
        ASSERT_EQ(rig.Render(halfIn.Get(), g, NV_PIXFMT_GPU_RGBA16F, s.Get(), 0, nullptr), NV_NOERROR);
        EXPECT_FLOAT_EQ(rig.Resizer()->LastRgbGain(), 1.0f);
    });
}

TEST(GpuResizer, RefusalsAndMissingCommandBuffer)
{
    VANTREL_REQUIRE_GL();
    OnRenderThread([](CZebContext* c) {
        SRig rig(c);
        CNvComPtr<INvVideoFrame> in = GpuFrame(rig.manager.Get(), NV_PIXFMT_GPU_RGBA8, Geo(4, 4));
        Upload(c, in.Get(), Solid(4, 4, {1, 1, 1, 1}));
        CapturedStderr err;
        // The input is upright and the output asks for a quarter turn, in fit mode; that change of
        // rotation is what gets refused.
        EXPECT_EQ(rig.Render(in.Get(), Geo(4, 4, 0, 0, {1, 1}, 1), NV_PIXFMT_GPU_RGBA8, nullptr, 1, nullptr),
                  NV_E_INVALID_ARGUMENT);
        // The text has to match the effect's message letter for letter, including its spelling.
        EXPECT_TRUE(err.Take().contains(
            "You can't change image's display rotaton to a from zero to a non-zero value!"));
        auto thief = CNvComPtr<INvVideoFrame>::Adopt(new CCommandThiefFrame(in.Get(), c));
        // The final -1 goes through the flags override, so the effect receives -1 instead of the
        // option 0.
        EXPECT_EQ(rig.Render(thief.Get(), Geo(8, 8), NV_PIXFMT_GPU_RGBA8, nullptr, 0, nullptr, -1),
                  NV_E_FAIL);
        // Without settings: scale 1, opacity 1, no background: an exact copy.
        SPicture got;
        // This render follows two failed ones on the same rig, so it also shows that they left the
        // effect usable. White survives 8-bit storage exactly, which allows the strict comparison
        // with 1.0; the clear colour has green 0.1.
        ASSERT_EQ(rig.Render(in.Get(), Geo(4, 4), NV_PIXFMT_GPU_RGBA8, nullptr, 0, &got), NV_NOERROR);
        EXPECT_EQ(got.at(3, 3).g, 1.0);
    });
}
