/*
 * Renders small pictures through the GPU 2D transform effect and compares the pixels read back
 * with a placement worked out on the host. A case is a map from parameter id to value: the rig
 * turns it into effect settings for the draw, and the same map yields the expected matrix,
 * wrapping and texture mapping, so both sides start from the same numbers. Descriptor, creation
 * and crop arithmetic are tested without GL; the other tests run inside a render thread callback.
 * The last two go through the render entry, where handing the input on is judged by pointer
 * identity, not by pixels.
 */
#include "engine/effects/nv_effect_settings.h"
#include "engine/effects/nv_gpu_frame_helpers.h"
#include "engine/effects/nv_gpu_transform2d.h"
#include "engine/effects/nv_render_video_effect.h"
#include "tests/engine/effects/gpu_placement_reference.h"
#include "tests/engine/effects/test_render_thread.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <map>
#include <string>

using namespace vantrel::test;

namespace {

// A driver without repeat and mirrored-repeat wrapping.
class CNoRepeatTransform2D : public CNvGpuTransform2D
{
protected:
    // Answering false sends the effect down the path where Expected() assumes clamped edges,
    // whatever wrap mode the case sets.
    bool HasRepeatCapability(CZebContext*) override { return false; }
};

// Pictures and outputs share one canvas. With both centres at 0, 0 a 6 x 4 picture in a 12 x 8
// output covers columns 3 to 8 and rows 2 to 5.
SFrameGeometry Geo(int w, int h, int cx = 0, int cy = 0)
{
    SFrameGeometry g;
    g.width = w;
    g.height = h;
    g.centreX = cx;
    g.centreY = cy;
    return g;
}

using SParams = std::map<int32_t, double>;

// Holds one effect instance, either the stock one or the subclass without repeat support, and
// draws single frames with it. Each Render() call makes its own settings and output, so no
// parameter leaks from one case to the next.
struct SRig : SGpuEffectRig
{
    SRig(CZebContext* c, bool repeat) : SGpuEffectRig(c)
    {
        if (repeat) {
            Create(NvCreateGpuTransform2D, "gpu_transform2d");
        } else {
            // Made through the generic call with its own factory lambda, since the object has to
            // be the subclass. The name matches the other branch, so the two rigs differ only in
            // the wrap capability.
            EXPECT_EQ(NvMakeVideoEffect(
                          new CNvGpuTransform2DDesc("gpu_transform2d"),
                          []() -> CNvBaseVideoEffect* { return new CNoRepeatTransform2D(); }, manager.Get(),
                          1, effect.ReleaseAndGetAddressOf()),
                      NV_NOERROR);
        }
    }
    // Calls the effect's own Render() directly, without asking about pass-through, so a case at
    // rest is really drawn here. The effect's result code is returned for the caller to check; a
    // null result skips the read-back, which suits a render that is meant to fail.
    NvResult Render(INvVideoFrame* in, const SFrameGeometry& outGeometry, int32_t outFormat,
                    const SParams& params, SPicture* result, const float* background = nullptr,
                    float gain = 1, int32_t flags = 0)
    {
        CNvComPtr<INvEffectSettings> s;
        EXPECT_EQ(effect->CreateEffectSettings(s.ReleaseAndGetAddressOf()), NV_NOERROR);
        for (const auto& [id, value] : params) {
            // The map stores every value as a double, so the id decides which typed setter is
            // called. An id missing from these branches is taken for a float parameter, and a new
            // menu or bool parameter needs its own branch.
            if (id == NV_GPU_TRANSFORM2D_PARAM_WRAP_MODE)
                s->SetMenuParam(id, uint32_t(value));
            else if (id == NV_GPU_TRANSFORM2D_PARAM_NORMALIZED || id == NV_GPU_TRANSFORM2D_PARAM_MIPMAP)
                s->SetBoolParam(id, value != 0);
            else
                s->SetFloatParam(id, value);
        }
        // Without a background the parameter is left unset, so the effect's own default applies.
        if (background)
            s->SetColorParam(NV_GPU_TRANSFORM2D_PARAM_BACKGROUND_COLOR, background[0], background[1],
                             background[2], background[3]);
        s->SetHdrGain(gain);
        CNvComPtr<INvVideoFrame> out = GpuFrame(manager.Get(), outFormat, outGeometry);
        // The output is cleared before the draw because pixels outside the picture or the crop are
        // compared too; without this they would hold whatever the new texture contained.
        context->ClearTexture(out->GetTexture(), SZebClearValue{}, 0, 0, outGeometry.width,
                              outGeometry.height, 0, 0);
        INvVideoFrame* inputs[1] = {in};
        const NvResult r = effect->Render(inputs, 1, out.Get(), s.Get(), nullptr, flags);
        // An encoding still open at this point has to be ended before the picture is read back,
        // and before the next case starts its own work on the same context.
        if (context->CommandState() == ZEB_COMMAND_ENCODING)
            context->EndCommandEncoding(); // taken by a stand-in frame
        if (result)
            *result = ReadBack(context, out.Get());
        return r;
    }
};

// The fallback is the value the reference assumes for a parameter that the case does not set, such
// as 1 for a scale or opacity and 0 for an angle or translation.
double P(const SParams& p, int32_t id, double fallback)
{
    auto it = p.find(id);
    return it == p.end() ? fallback : it->second;
}

// The transform's placement in the reference's terms (picture of square pixels).
SPlacement Expected(const SFrameGeometry& in, const SFrameGeometry& out, const SParams& p, bool repeat)
{
    SPlacement pl;
    CanvasRectOf(in, &pl.left, &pl.top, &pl.right, &pl.bottom);
    double ax = P(p, 400, 0), ay = P(p, 500, 0), tx = P(p, 600, 0), ty = P(p, 700, 0);
    // Normalised anchors and translations count in half picture sizes. For a picture 8 wide and 6
    // high, an anchor of 0.5, -1 becomes 2, -3 and a translation of -0.5, 0.5 becomes -2, 1.5
    // canvas units.
    if (P(p, 2300, 0) != 0) {
        // The canvas grows upwards, so the height is top minus bottom.
        const double hw = (pl.right - pl.left) / 2, hh = (pl.top - pl.bottom) / 2;
        ax *= hw;
        tx *= hw;
        ay *= hh;
        ty *= hh;
    }
    // QTransform products apply from left to right: the anchor moves to the origin, then scale,
    // rotation, the move back together with the translation, and last the projection. Swapping
    // scale and rotation would shear a rotated picture whose scales differ.
    QTransform t = QTransform::fromTranslate(-ax, -ay) * QTransform::fromScale(P(p, 100, 1), P(p, 200, 1)) *
                   QTransform().rotate(P(p, 300, 0)) * QTransform::fromTranslate(tx + ax, ty + ay) *
                   OrthoOf(out);
    // A tilt is a plain foreshortening without perspective: 60 degrees gives cos 60 = 0.5. Tilt
    // about Y narrows x and tilt about X flattens y. It comes after the projection, so the picture
    // shrinks towards the centre of the output and not towards its own centre or anchor.
    t = t * QTransform::fromScale(std::cos(P(p, 320, 0) * M_PI / 180), std::cos(P(p, 310, 0) * M_PI / 180));
    pl.toClip = t;
    pl.opacity = P(p, 800, 1);
    const int wrap = int(P(p, 900, 0));
    // Menu value 0 clamps, 1 mirrors and the remaining values repeat. Without the capability all
    // of them clamp.
    pl.wrap = !repeat || wrap == 0 ? REF_CLAMP : wrap == 1 ? REF_MIRROR : REF_REPEAT;
    QTransform tex;
    const double tax = P(p, 1000, 0), tay = P(p, 1100, 0);
    // The member calls on a QTransform work the other way round from the product above: the last
    // call acts on the point first. A texture coordinate therefore has the anchor subtracted, is
    // scaled, then rotated, and at the end gets the anchor and the translation added.
    tex.translate(P(p, 1500, 0) + tax, P(p, 1600, 0) + tay);
    if (std::abs(P(p, 1400, 0)) > 0.001) {
        // Texture coordinates run from 0 to 1 on both axes, so a rotation would skew a picture
        // that is not square. Read in the order of effect, u is stretched by the aspect ratio (8 /
        // 6 = 1.33), rotated, and shrunk back.
        const double a = (pl.right - pl.left) / (pl.top - pl.bottom);
        tex.scale(1 / a, 1);
        tex.rotate(P(p, 1400, 0));
        tex.scale(a, 1);
    }
    tex.scale(P(p, 1200, 1), P(p, 1300, 1));
    tex.translate(-tax, -tay);
    // The matrix is captured by value because the placement outlives this function.
    pl.texture = [tex](double* u, double* v) {
        // The reference counts v downwards, so v is flipped before the matrix and flipped back
        // after it. A texture translation of -0.125 in y thus adds 0.125 to the reference's v.
        const QPointF q = tex.map(QPointF(*u, 1 - *v)); // texture coordinates grow upwards
        *u = q.x();
        *v = 1 - q.y();
    };
    return pl;
}

} // namespace

TEST(GpuTransform2D, DescriptorAndCreation)
{
    CNvComPtr<INvEffectDescriptor> d;
    ASSERT_EQ(NvCreateGpuTransform2DDescriptor("gpu_transform2d", d.ReleaseAndGetAddressOf()), NV_NOERROR);
    SNvEffectInfo info;
    ASSERT_EQ(d->GetEffectInfo(&info), NV_NOERROR);
    EXPECT_EQ(info.flags, 0x03u);
    // Starts as a non-null dummy, so the check for null below proves that a failed creation clears
    // the caller's pointer.
    INvVideoEffect* e = reinterpret_cast<INvVideoEffect*>(1);
    EXPECT_EQ(NvCreateGpuTransform2D("gpu_transform2d", nullptr, 1, &e), NV_E_NULL_POINTER);
    EXPECT_EQ(e, nullptr);
}

TEST(GpuTransform2D, CropScissorRectangles)
{
    struct
    {
        double left, top, right, bottom;
        int w, h;
        bool cropping;
        int rect[4];
    } cases[] = {
        {-1, 1, 1, -1, 1920, 1080, false, {0, 0, 0, 0}},
        {-0.5, 1, 0.5, -1, 1920, 1080, true, {480, 0, 960, 1080}},
        {0.25, 1, 0.25, -1, 1920, 1080, true, {1200, 0, 1, 1080}}, // right = left: one column
        {-1, 0.5, 1, 0.5, 1920, 1080, true, {0, 270, 1920, 1}},    // top = bottom: one row
        {-1, 1, 1, -1.00000005, 1920, 1080, false, {0, 0, 0, 0}},  // within the threshold
        {0.999, -0.999, 1, -1, 100, 100, true, {99, 99, 1, 1}},    // clamped into the output
    };
    for (const auto& k : cases) {
        int rect[4] = {0, 0, 0, 0};
        EXPECT_EQ(CNvGpuTransform2D::CropScissor(k.left, k.top, k.right, k.bottom, k.w, k.h, rect),
                  k.cropping);
        // Where nothing is cropped, the zeros in the table are placeholders, and the contents of
        // the rectangle are not part of what is tested.
        if (k.cropping) {
            for (int i = 0; i < 4; ++i)
                EXPECT_EQ(rect[i], k.rect[i]) << k.left << " " << k.right << " " << i;
        }
    }
}

// Draws all 16 cases with and without repeat support into 8-bit and half-float outputs, 64 renders
// in total.
TEST(GpuTransform2D, TransformsMatchTheHostReference)
{
    VANTREL_REQUIRE_GL();
    OnRenderThread([](CZebContext* c) {
        struct
        {
            const char* name;
            SParams params;
        } cases[] = {
            {"defaults", {}},
            {"translation in canvas units", {{600, 3}, {700, -2}}},
            {"normalised translation 1: half the width", {{2300, 1}, {600, 1}}},
            {"normalised anchor and translation",
             {{2300, 1}, {400, 0.5}, {500, -1}, {600, -0.5}, {700, 0.5}}},
            {"rotation 90", {{300, 90}}},
            {"rotation 30 about an anchor", {{300, 30}, {400, 2}, {500, 1}}},
            {"scale 1.5 and 0.5", {{100, 1.5}, {200, 0.5}}},
            {"tilt X 60", {{310, 60}}},
            {"tilt Y 60", {{320, 60}}},
            {"opacity", {{800, 0.4}}},
            {"texture scale 0.5: a quarter enlarged", {{1200, 0.5}, {1300, 0.5}}},
            {"texture translation", {{1500, 0.25}, {1600, -0.125}}},
            {"texture rotation 90 about the centre", {{1400, 90}, {1000, 0.5}, {1100, 0.5}}},
            {"texture scale 2, repeat", {{1200, 2}, {1300, 2}, {900, 2}}},
            {"texture scale 2, mirrored repeat", {{1200, 2}, {1300, 2}, {900, 1}}},
            {"texture scale 2, clamped", {{1200, 2}, {1300, 2}, {900, 0}}},
        };
        // The picture sits one unit off the centre, which tells a transform about its own centre
        // from one about the canvas centre. The larger output leaves room for it to move, turn and
        // grow.
        const SFrameGeometry in = Geo(8, 6, 1, 0), out = Geo(16, 12);
        const SPicture picture = Varied(in.width, in.height, 7);
        for (bool repeat : {true, false}) {
            // One rig and one uploaded frame serve both formats and all cases, so state left
            // behind by an earlier draw would show up as a mismatch in a later one.
            SRig rig(c, repeat);
            CNvComPtr<INvVideoFrame> frame = GpuFrame(rig.manager.Get(), NV_PIXFMT_GPU_RGBA8, in);
            Upload(c, frame.Get(), picture);
            for (int32_t format : {NV_PIXFMT_GPU_RGBA8, NV_PIXFMT_GPU_RGBA16F})
                for (const auto& k : cases) {
                    SPicture got;
                    ASSERT_EQ(rig.Render(frame.Get(), out, format, k.params, &got), NV_NOERROR) << k.name;
                    const SPlacement pl = Expected(in, out, k.params, repeat);
                    // Bilinear filtering of 8-bit texels: exact to about half a step on llvmpipe,
                    // plus the quantised weights.
                    const std::string name = std::string(k.name) + (repeat ? "" : ", no repeat capability") +
                                             (format == NV_PIXFMT_GPU_RGBA16F ? ", half" : "");
                    EXPECT_GE(ExpectPlacement(got, picture, pl, 3.0 / 255, name), 8) << name;
                }
        }
    });
}

// The output is larger than the picture, so the background shows both around it and through it at
// opacity 0.7.
TEST(GpuTransform2D, BackgroundAndGainIntoHalfFloat)
{
    VANTREL_REQUIRE_GL();
    OnRenderThread([](CZebContext* c) {
        SRig rig(c, true);
        const SFrameGeometry in = Geo(6, 4), out = Geo(12, 8);
        const SPicture picture = Varied(6, 4, 8);
        CNvComPtr<INvVideoFrame> frame = GpuFrame(rig.manager.Get(), NV_PIXFMT_GPU_RGBA8, in);
        Upload(c, frame.Get(), picture);
        const float background[4] = {0.5f, 0.25f, 1.0f, 0.8f};
        for (int32_t format : {NV_PIXFMT_GPU_RGBA8, NV_PIXFMT_GPU_RGBA16F}) {
            const bool half = format == NV_PIXFMT_GPU_RGBA16F;
            SPicture got;
            const SParams params = {{800, 0.7}};
            ASSERT_EQ(rig.Render(frame.Get(), out, format, params, &got, background, 2.0f), NV_NOERROR);
            SPlacement pl = Expected(in, out, params, true);
            const double g = half ? 2.0 : 1.0; // the gain reaches the background of half-float output only
            // Colours are premultiplied by the background's alpha of 0.8. In half float with gain
            // 2, red is 0.5 x 2 x 0.8 = 0.8 and blue 1 x 2 x 0.8 = 1.6, beyond 1; in 8 bits they
            // are 0.4 and 0.8.
            pl.background = {0.5 * g * 0.8, 0.25 * g * 0.8, std::min(half ? 9.0 : 1.0, 1.0 * g * 0.8), 0.8};
            pl.blendOverBackground = true;
            EXPECT_GE(ExpectPlacement(got, picture, pl, 3.0 / 255, half ? "half" : "8-bit"), 8);
        }
    });
}

TEST(GpuTransform2D, SoftEdgeAndCrop)
{
    VANTREL_REQUIRE_GL();
    OnRenderThread([](CZebContext* c) {
        SRig rig(c, true);
        // An opaque picture moved a quarter pixel right: the column beyond its right edge lies half
        // way along the half-pixel ramp; the one beyond its left edge is clear of it.
        const SFrameGeometry in = Geo(6, 4), out = Geo(12, 8);
        CNvComPtr<INvVideoFrame> frame = GpuFrame(rig.manager.Get(), NV_PIXFMT_GPU_RGBA8, in);
        Upload(c, frame.Get(), Solid(6, 4, {1, 1, 1, 1}));
        SPicture got;
        ASSERT_EQ(rig.Render(frame.Get(), out, NV_PIXFMT_GPU_RGBA8, {{600, 0.25}}, &got), NV_NOERROR);
        // Unmoved, the picture covers columns 3 to 8, so it now spans 3.25 to 9.25. The centre of
        // column 9 lies at 9.5, 0.25 outside: half of the ramp, alpha 0.5. Column 2 has its centre
        // at 2.5, 0.75 outside and past the ramp. Columns 3 and 8 have their centres inside and
        // stay opaque. Rows 2 to 5 are the picture's own.
        for (int y = 2; y < 6; ++y) {
            EXPECT_NEAR(got.at(9, y).a, 0.5, 0.06) << y; // ramp
            EXPECT_NEAR(got.at(8, y).a, 1.0, 1.0 / 255) << y;
            EXPECT_NEAR(got.at(2, y).a, 0.0, 1.0 / 255) << y;
            EXPECT_NEAR(got.at(3, y).a, 1.0, 1.0 / 255) << y;
        }
        // Rotated a little, the outline is smoothed: alphas strictly between 0 and 1 along it.
        ASSERT_EQ(rig.Render(frame.Get(), out, NV_PIXFMT_GPU_RGBA8, {{300, 10}}, &got), NV_NOERROR);
        // Without smoothing each alpha would be about 0 or 1 and this count would stay near zero.
        int partial = 0;
        for (const SRgba& p : got.px)
            partial += p.a > 0.05 && p.a < 0.95 ? 1 : 0;
        EXPECT_GE(partial, 8);

        // Crop left -0.5, right 0.5 on 1920 wide: columns 480 .. 1439 only.
        const SFrameGeometry wide = Geo(1920, 2);
        CNvComPtr<INvVideoFrame> full = GpuFrame(rig.manager.Get(), NV_PIXFMT_GPU_RGBA8, wide);
        Upload(c, full.Get(), Solid(1920, 2, {0, 1, 0, 1}));
        ASSERT_EQ(rig.Render(full.Get(), wide, NV_PIXFMT_GPU_RGBA8, {{1800, -0.5}, {2000, 0.5}}, &got),
                  NV_NOERROR);
        // The columns sit on both sides of each crop edge, 479 | 480 and 1439 | 1440. Equality is
        // exact because a crop cuts hard, without the soft ramp of the outline, and the columns
        // outside keep the cleared value.
        for (int y = 0; y < 2; ++y)
            for (int x : {0, 479, 480, 1000, 1439, 1440, 1919}) {
                const bool inside = x >= 480 && x < 1440;
                EXPECT_EQ(got.at(x, y).g, inside ? 1.0 : 0.0) << x;
                EXPECT_EQ(got.at(x, y).a, inside ? 1.0 : 0.0) << x;
            }
    });
}

TEST(GpuTransform2D, MissingCommandBufferFails)
{
    VANTREL_REQUIRE_GL();
    OnRenderThread([](CZebContext* c) {
        SRig rig(c, true);
        CNvComPtr<INvVideoFrame> frame = GpuFrame(rig.manager.Get(), NV_PIXFMT_GPU_RGBA8, Geo(4, 4));
        Upload(c, frame.Get(), Solid(4, 4, {1, 1, 1, 1}));
        auto thief = CNvComPtr<INvVideoFrame>::Adopt(new CCommandThiefFrame(frame.Get(), c));
        // The frame takes the command buffer during the render, so the effect must report failure
        // instead of drawing. No picture is asked for.
        EXPECT_EQ(rig.Render(thief.Get(), Geo(4, 4), NV_PIXFMT_GPU_RGBA8, {}, nullptr, nullptr, 1, -1),
                  NV_E_FAIL);
        // The mipmapped path draws the same picture.
        SPicture got;
        // Rendering with the same rig also shows that the effect still works after the failed
        // call.
        ASSERT_EQ(rig.Render(frame.Get(), Geo(4, 4), NV_PIXFMT_GPU_RGBA8, {{2200, 1}}, &got), NV_NOERROR);
        EXPECT_NEAR(got.at(1, 1).r, 1.0, 1.0 / 255);
    });
}

// Vertical shift, rotation and vertical scale change their direction or origin if an effect
// applies them to the stored rows instead of the upright picture. The two renders are compared
// with each other, not with the reference.
TEST(GpuTransform2D, TextureOperationsDoNotDependOnRowOrder)
{
    VANTREL_REQUIRE_GL();
    OnRenderThread([](CZebContext* c) {
        SRig rig(c, true);
        const SFrameGeometry in = Geo(8, 6), out = Geo(8, 6);
        CNvComPtr<INvVideoFrame> topDown = GpuFrame(rig.manager.Get(), NV_PIXFMT_GPU_RGBA8, in);
        Upload(c, topDown.Get(), Varied(8, 6, 4));
        // The same picture in a texture the GPU rendered (stored bottom row first).
        CNvComPtr<INvVideoFrame> bottomUp = GpuFrame(rig.manager.Get(), NV_PIXFMT_GPU_RGBA8, in);
        NvCopyGpuVideoFrame(topDown.Get(), bottomUp.Get(), rig.manager.Get());
        // Both checks are preconditions: if the two textures were stored the same way round, the
        // comparison below would prove nothing.
        ASSERT_TRUE(bottomUp->GetTexture()->IsBottomUp());
        ASSERT_FALSE(topDown->GetTexture()->IsBottomUp());
        const SParams params = {{1600, 0.25}, {1400, 30}, {1300, 0.5}, {900, 2}};
        SPicture a, b;
        ASSERT_EQ(rig.Render(topDown.Get(), out, NV_PIXFMT_GPU_RGBA8, params, &a), NV_NOERROR);
        ASSERT_EQ(rig.Render(bottomUp.Get(), out, NV_PIXFMT_GPU_RGBA8, params, &b), NV_NOERROR);
        for (size_t i = 0; i < a.px.size(); ++i)
            for (int ch = 0; ch < 4; ++ch)
                ASSERT_NEAR(a.px[i][ch], b.px[i][ch], 1.0 / 255) << i;
    });
}

// At rest the picture would be drawn texel for texel where its canvas rectangle lies, over
// transparent black: the render entry hands the input itself on, without a pass; any setting that
// moves, fades, samples differently, crops or backs it renders.
TEST(GpuTransform2D, AtRestTheInputIsHandedOnWhereTheOutputIsItsOwnCanvas)
{
    VANTREL_REQUIRE_GL();
    OnRenderThread([](CZebContext* c) {
        // A comparison with NaN is false, so a range check written the wrong way round would take
        // it for a value at rest. The NaN rows require a render.
        const double nan = std::numeric_limits<double>::quiet_NaN();
        // An anchor alone changes nothing, as it is subtracted and added back around a scale of 1
        // and a rotation of 0. Scales off by 0.0005 still count as 1, while one of 1.01 does not.
        struct
        {
            const char* name;
            SParams params;
            bool atRest;
        } cases[] = {
            {"defaults", {}, true},
            {"anchor alone, mipmaps, repeat", {{400, 3}, {500, -2}, {2200, 1}, {900, 2}, {1000, 0.5}}, true},
            {"scale within the skipped margin", {{100, 1.0005}, {1300, 0.9995}}, true},
            {"mirrored", {{100, -1}}, false},
            {"scale Y", {{200, 1.01}}, false},
            {"rotation", {{300, 0.01}}, false},
            {"tilt X", {{310, 1}}, false},
            {"tilt Y", {{320, 1}}, false},
            {"translation X", {{600, 0.5}}, false},
            {"normalised translation Y", {{2300, 1}, {700, 0.01}}, false},
            {"opacity", {{800, 0.99}}, false},
            {"texture scale", {{1200, 2}}, false},
            {"texture rotation", {{1400, 5}}, false},
            {"texture translation", {{1600, 0.1}}, false},
            {"crop", {{1800, -0.5}}, false},
            {"background colour", {{-1, 0.5}}, false},
            {"NaN scale", {{100, nan}}, false},
            {"NaN crop edge", {{2100, nan}}, false},
        };
        SRig rig(c, true);
        const SFrameGeometry in = Geo(8, 6);
        const SPicture picture = Varied(in.width, in.height, 9);
        CNvComPtr<INvVideoFrame> frame = GpuFrame(rig.manager.Get(), NV_PIXFMT_GPU_RGBA8, in);
        Upload(c, frame.Get(), picture);
        INvVideoFrame* inputs[1] = {frame.Get()};
        // The same 8 x 6 size as the input, so the frame handed on and a drawn one would cover the
        // same canvas.
        const SNvVideoResolution own = {8, 6, 1, 1, 1, 1, 0};
        for (const auto& k : cases) {
            CNvComPtr<INvEffectSettings> s;
            ASSERT_EQ(rig.effect->CreateEffectSettings(s.ReleaseAndGetAddressOf()), NV_NOERROR);
            for (const auto& [id, value] : k.params) {
                // The same choice of setter as in SRig::Render, plus the id -1, a marker used only
                // by this table. It never reaches rig.Render(), which has no branch for it,
                // because its row is not at rest.
                if (id == NV_GPU_TRANSFORM2D_PARAM_WRAP_MODE)
                    s->SetMenuParam(id, uint32_t(value));
                else if (id == NV_GPU_TRANSFORM2D_PARAM_NORMALIZED || id == NV_GPU_TRANSFORM2D_PARAM_MIPMAP)
                    s->SetBoolParam(id, value != 0);
                else if (id == -1) // the background's alpha alone
                    s->SetColorParam(NV_GPU_TRANSFORM2D_PARAM_BACKGROUND_COLOR, 0, 0, 0, float(value));
                else
                    s->SetFloatParam(id, value);
            }
            int32_t index = -1;
            EXPECT_EQ(rig.effect->QueryPassThroughInput(inputs, 1, s.Get(), nullptr, 0, &index), k.atRest) << k.name;
            CNvComPtr<INvVideoFrame> out;
            ASSERT_EQ(NvRenderVideoEffect(rig.effect.Get(), inputs, 1, s.Get(), nullptr, 0, &own,
                                          out.ReleaseAndGetAddressOf()),
                      NV_NOERROR)
                << k.name;
            // The decision is checked twice: in the effect's answer above and here in what the
            // render entry does with it. Only the very same frame object counts as handed on.
            EXPECT_EQ(out.Get() == frame.Get(), k.atRest) << k.name;
            if (!k.atRest)
                continue;
            // What it hands on is what it draws: the at-rest render onto the same canvas.
            SPicture drawn;
            // rig.Render() does not ask about pass-through, so this is a real draw.
            ASSERT_EQ(rig.Render(frame.Get(), in, NV_PIXFMT_GPU_RGBA8, k.params, &drawn), NV_NOERROR) << k.name;
            EXPECT_EQ(ComparePictureValues(drawn, picture, 1.0 / 255, k.name), 0);
        }

        // The render entry can leave an encoding open, and rows that are not at rest skip
        // rig.Render(), which would have ended it.
        if (c->CommandState() == ZEB_COMMAND_ENCODING)
            c->EndCommandEncoding();
    });
}

// At rest over a picture already in the output's place, rendering through the helpers hands the
// input frame on (the pass would copy it: the soft edge lies outside the picture); any parameter
// that moves, fades, crops or resamples it, a background that shows, or a picture elsewhere on the
// canvas renders a new frame.
TEST(GpuTransform2D, AtRestOverAPictureInPlaceHandsItOn)
{
    VANTREL_REQUIRE_GL();
    OnRenderThread([](CZebContext* c) {
        SRig rig(c, true);
        const SNvVideoResolution resolution{16, 8, 1, 1, 1, 1, 0};
        CNvComPtr<INvVideoFrame> inPlace = GpuFrame(rig.manager.Get(), NV_PIXFMT_GPU_RGBA8, Geo(16, 8));
        // Half the canvas size and two units off its centre, so a handed-on frame does not fill
        // the requested resolution.
        CNvComPtr<INvVideoFrame> elsewhere = GpuFrame(rig.manager.Get(), NV_PIXFMT_GPU_RGBA8, Geo(8, 4, 2, 0));
        Upload(c, inPlace.Get(), Solid(16, 8, {1, 0.5, 0.25, 1}));
        Upload(c, elsewhere.Get(), Solid(8, 4, {1, 0.5, 0.25, 1}));
        struct SCase
        {
            const char* name;
            SParams params;
            // Sets a black background with alpha 1. It forces a render even though the opaque 16 x
            // 8 picture would hide it completely: the setting decides, not the picture's contents.
            bool opaqueBackground;
            bool inPlace;
            bool handedOn;
        };
        const SCase cases[] = {
            {"defaults", {}, false, true, true},
            // A picture elsewhere on the canvas is handed on too: the frame carries its place, and a
            // texel-for-texel draw with or without mipmaps would put the same texels there.
            {"defaults, picture elsewhere", {}, false, false, true},
            {"scale", {{NV_GPU_TRANSFORM2D_PARAM_SCALE_X, 1.5}}, false, true, false},
            {"rotation", {{NV_GPU_TRANSFORM2D_PARAM_ROTATION, 10}}, false, true, false},
            {"tilt", {{NV_GPU_TRANSFORM2D_PARAM_ROTATION_Y, 20}}, false, true, false},
            {"translation", {{NV_GPU_TRANSFORM2D_PARAM_TRANS_X, 1}}, false, true, false},
            {"opacity", {{NV_GPU_TRANSFORM2D_PARAM_OPACITY, 0.5}}, false, true, false},
            {"texture scale", {{NV_GPU_TRANSFORM2D_PARAM_TEX_SCALE_Y, 2}}, false, true, false},
            {"texture translation", {{NV_GPU_TRANSFORM2D_PARAM_TEX_TRANS_X, 0.25}}, false, true, false},
            {"crop", {{NV_GPU_TRANSFORM2D_PARAM_CROP_LEFT, -0.5}}, false, true, false},
            {"mipmaps", {{NV_GPU_TRANSFORM2D_PARAM_MIPMAP, 1}}, false, true, true},
            {"opaque background", {}, true, true, false},
        };
        for (const SCase& k : cases) {
            // The assertions below carry no message of their own; the trace adds the name of the
            // row to a failure.
            SCOPED_TRACE(k.name);
            CNvComPtr<INvEffectSettings> s;
            ASSERT_EQ(rig.effect->CreateEffectSettings(s.ReleaseAndGetAddressOf()), NV_NOERROR);
            for (const auto& [id, value] : k.params) {
                if (id == NV_GPU_TRANSFORM2D_PARAM_MIPMAP)
                    s->SetBoolParam(id, value != 0);
                else
                    s->SetFloatParam(id, value);
            }
            if (k.opaqueBackground)
                s->SetColorParam(NV_GPU_TRANSFORM2D_PARAM_BACKGROUND_COLOR, 0, 0, 0, 1);
            INvVideoFrame* inputs[1] = {k.inPlace ? inPlace.Get() : elsewhere.Get()};
            CNvComPtr<INvVideoFrame> out;
            ASSERT_EQ(NvRenderVideoEffect(rig.effect.Get(), inputs, 1, s.Get(), nullptr, 0, &resolution,
                                          out.ReleaseAndGetAddressOf()),
                      NV_NOERROR);
            if (c->CommandState() == ZEB_COMMAND_ENCODING)
                c->EndCommandEncoding();
            ASSERT_TRUE(out);
            // Identity with the frame passed in tells a hand-on from a new frame, so the pixels
            // need no reading.
            EXPECT_EQ(out.Get() == inputs[0], k.handedOn);
        }
    });
}
