// "local highlight" on real GL with a synthetic 104-point face and a Gaussian stand-in
// (sub_effect_doubles.h). The reference projects the ring in double precision, finds each pixel's
// triangle and interpolated region value, samples the stand-in's half-size blur bilinearly and
// applies f = [luma(s)·luma(s − g)·(1 − |region|)² ≥ 0.045], out = mix(s, lifted s, f·strength);
// outside the ring the output is the input.

#include "engine/effects/nv_local_highlight.h"
#include "engine/effects/nv_render_video_effect.h"
#include "engine/effects/nv_storyboard3d_fake_face_landmarks.h"
#include "engine/effects/nv_video_effect_registry.h"
#include "tests/engine/effects/sub_effect_doubles.h"
#include "tests/engine/effects/test_render_thread.h"
#include "tests/support/capture_stderr.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

using namespace vantrel::test;

namespace {

// Both sides are even, so the half-size blur is exactly 32 × 20 pixels. The ring of Face() spans
// about 45 × 30 pixels in this frame, enough to hold many bright spots.
constexpr int kW = 64, kH = 40;
// Vertical field of view in degrees. The settings made here leave the effect's own parameter
// alone, so this must equal the default checked in the descriptor test, or the reference ring and
// the drawn ring would differ in size.
constexpr double kFov = 20.4079;
constexpr double kDepth = 10;
const double kPi = std::acos(-1.0);

double FocalLength()
{
    // Dividing by 360 instead of 180 gives half the angle in radians: 0.178, whose tangent is
    // about 0.18, so the result is about 5.556. At depth 10 a point 1.8 units up lands on the top
    // edge, clip y = 1.
    return 1.0 / std::tan(kFov * kPi / 360.0);
}

// World point that projects to clip (cx, cy) at the face's depth in a W × H frame.
void Unproject(double cx, double cy, float* out)
{
    // The inverse of ProjectRing. The camera looks along −z, hence the negative depth. For cx =
    // 0.25 the x written is 0.25 · 1.6 · 10 / 5.556 ≈ 0.72.
    const double aspect = double(kW) / kH;
    out[0] = float(cx * aspect * kDepth / FocalLength());
    out[1] = float(cy * kDepth / FocalLength());
    out[2] = float(-kDepth);
}

// 104 points (or `count`): landmarks 0 and 32 half a clip unit apart, the ring around (0.05, -0.05):
// outer contour 84…95 from the left over the top, inner 96…103 likewise.
CNvComPtr<CNvStoryboard3DFakeFaceLandmarks> Face(int count = 104, double shiftX = 0, double shiftY = 0)
{
    auto face = CNvComPtr<CNvStoryboard3DFakeFaceLandmarks>::Adopt(new CNvStoryboard3DFakeFaceLandmarks());
    face->points.resize(count * 3);
    // Indices past the end are skipped, so the same code builds faces that are too short:
    // Face(103) lacks just the last inner ring point, and Face(0) writes nothing.
    auto set = [&](int i, double cx, double cy) {
        if (i < count)
            Unproject(cx, cy, face->points.data() + 3 * i);
    };
    for (int i = 0; i < count; ++i)
        set(i, 0.05, -0.05);
    set(0, -0.25, 0.1);
    set(32, 0.25, 0.1);
    // The angle falls from π in steps of 30°: j = 0 is the left end at (−0.65, −0.05), j = 3 the
    // top at (0.05, 0.70), j = 6 the right end at (0.75, −0.05), and the rest return along the
    // bottom.
    for (int j = 0; j < 12; ++j) {
        const double a = kPi - j * kPi / 6;
        set(84 + j, 0.05 + 0.7 * std::cos(a), -0.05 + 0.75 * std::sin(a));
    }
    for (int i = 0; i < 8; ++i) {
        const double a = kPi - i * kPi / 4;
        set(96 + i, 0.05 + 0.3 * std::cos(a), -0.05 + 0.3 * std::sin(a));
    }
    // The shift is in world units and is subtracted, so a model matrix translating by (shiftX,
    // shiftY) brings the face back to its place. z stays as it is, which keeps the projection's
    // divisor unchanged.
    if (shiftX != 0 || shiftY != 0)
        for (int i = 0; i < count; ++i) {
            face->points[3 * i] -= float(shiftX);
            face->points[3 * i + 1] -= float(shiftY);
        }
    return face;
}

// Mid-grey skin with brighter spots every few pixels, some translucent, and a transparent patch.
SPicture Spots()
{
    SPicture p = Solid(kW, kH, {0.42, 0.40, 0.38, 1});
    for (int y = 0; y < kH; ++y)
        for (int x = 0; x < kW; ++x) {
            if (x % 4 == 1 && y % 3 == 1)
                p.at(x, y) = {0.78, 0.74, 0.70, 1};
            // These positions are a subset of the opaque spots above, so the order matters: pixel
            // (5, 4) matches both rules and ends translucent. Colours are premultiplied, a
            // straight 0.85 being stored as 0.8 · 0.85 = 0.68.
            if (x % 8 == 5 && y % 6 == 4)
                p.at(x, y) = {0.8 * 0.85, 0.8 * 0.80, 0.8 * 0.75, 0.8};
            // The patch comes last because it also replaces the translucent spot at (29, 10). It
            // lies between the inner and outer contours, so the lift, which divides by alpha,
            // meets alpha 0.
            if (x >= 28 && x < 31 && y >= 9 && y < 11)
                p.at(x, y) = {0, 0, 0, 0};
        }
    return Quantised(p);
}

// Slot j holds the projection of landmark RingLandmarks()[j]. RingIndices() and RingRegions()
// count in these slots, not in landmark numbers.
struct SRing
{
    double x[20], y[20]; // pixels, y from the top
};

// Reads the points without a length check, so the face must hold every landmark that
// RingLandmarks() names. The shift is added before projecting, which mirrors the translation a
// model matrix applies.
SRing ProjectRing(const CNvStoryboard3DFakeFaceLandmarks* face, double shiftX = 0, double shiftY = 0)
{
    SRing r;
    const double f = FocalLength(), aspect = double(kW) / kH;
    for (int j = 0; j < 20; ++j) {
        const float* p = face->points.data() + 3 * CNvLocalHighlightEffect::RingLandmarks()[j];
        const double cx = f / aspect * (p[0] + shiftX) / -p[2], cy = f * (p[1] + shiftY) / -p[2];
        // Clip y points up while pixel rows count down, hence the turned sign for y. The outer
        // contour's right end at clip (0.75, −0.05) becomes pixel position (56, 21).
        r.x[j] = (cx + 1) / 2 * kW;
        r.y[j] = (1 - cy) / 2 * kH;
    }
    return r;
}

// Region value at a pixel centre; `sure` false when the centre lies on the mesh's boundary.
bool RegionAt(const SRing& ring, double px, double py, double* region, bool* sure)
{
    const uint16_t* idx = CNvLocalHighlightEffect::RingIndices();
    // A centre counts as loosely inside with a smallest weight down to −0.002 and as tightly
    // inside from 0.002. When only the loose test passes, the verdict hangs on rounding and is
    // reported as unsure; this also happens on an edge shared by two triangles.
    bool insideLoose = false, insideTight = false;
    for (int t = 0; t < 20; ++t) {
        const int a = idx[3 * t], b = idx[3 * t + 1], c = idx[3 * t + 2];
        const double det = (ring.y[b] - ring.y[c]) * (ring.x[a] - ring.x[c]) +
                           (ring.x[c] - ring.x[b]) * (ring.y[a] - ring.y[c]);
        // A triangle without area has no barycentric weights; skipping it avoids dividing by zero
        // below.
        if (std::abs(det) < 1e-9)
            continue;
        const double l0 =
            ((ring.y[b] - ring.y[c]) * (px - ring.x[c]) + (ring.x[c] - ring.x[b]) * (py - ring.y[c])) / det;
        const double l1 =
            ((ring.y[c] - ring.y[a]) * (px - ring.x[c]) + (ring.x[a] - ring.x[c]) * (py - ring.y[c])) / det;
        const double l2 = 1 - l0 - l1;
        const double m = std::min({l0, l1, l2});
        // The first triangle found supplies the value. Outside the mesh *region is never written,
        // so callers set it beforehand.
        if (m >= -2e-3 && !insideLoose) {
            insideLoose = true;
            const float* rv = CNvLocalHighlightEffect::RingRegions();
            *region = l0 * rv[a] + l1 * rv[b] + l2 * rv[c];
        }
        if (m >= 2e-3)
            insideTight = true;
    }
    *sure = insideLoose == insideTight;
    return insideLoose;
}

double Luma(double r, double g, double b)
{
    return 0.2126 * r + 0.7152 * g + 0.0722 * b;
}

// Compares with the reference; pixels on the mesh boundary or with f within 0.004 of the threshold
// are left out (their verdict depends on rounding). Returns the failures; *changed counts pixels lifted.
int CompareHighlight(const SPicture& got, const SPicture& in, const SPicture& blur, const SRing& ring,
                     double strength, double tolerance, int* changed)
{
    int failures = 0;
    *changed = 0;
    for (int y = 0; y < kH; ++y)
        for (int x = 0; x < kW; ++x) {
            const SRgba& s = in.at(x, y);
            SRgba want = s;
            double region = 0;
            bool sure = true;
            if (RegionAt(ring, x + 0.5, y + 0.5, &region, &sure)) {
                // The row counts from the top but v is passed growing upward: row 0 asks for v = 1
                // − 0.5 / 40 = 0.9875.
                const SRgba g = SampleBilinearClamp(blur, (x + 0.5) / kW, 1 - (y + 0.5) / kH);
                // The weight is 1 where the region value is 0 and falls to 0 at ±1. With luma 0.78
                // over a blur of 0.45 the product is 0.257: a region of 0.5 gives 0.064 and lifts,
                // a region of 0.7 gives 0.023 and does not.
                const double r = 1 - std::abs(region);
                const double fv = Luma(s.r, s.g, s.b) * Luma(s.r - g.r, s.g - g.g, s.b - g.b) * r * r;
                if (!sure || std::abs(fv - 0.045) < 0.004)
                    continue;
                if (fv >= 0.045 && s.a > 0) {
                    for (int ch = 0; ch < 3; ++ch) {
                        // The square root works on the straight colour, so alpha is divided out
                        // and multiplied back. For 0.68 at alpha 0.8: √0.85 · 0.8 ≈ 0.738, and
                        // strength 0.5 goes halfway, to 0.709. The cap at 1 covers a colour
                        // rounded above its alpha.
                        const double lifted = std::sqrt(std::min(s[ch] / s.a, 1.0)) * s.a;
                        want[ch] = s[ch] + (lifted - s[ch]) * strength;
                    }
                    *changed += strength > 0;
                }
            } else if (!sure) {
                continue;
            }
            // Alpha is compared too and must be unchanged. The test is written as "not within
            // tolerance" so that a NaN fails it; past eight reports failures are still counted,
            // only not printed.
            for (int ch = 0; ch < 4; ++ch)
                if (!(std::abs(got.at(x, y)[ch] - want[ch]) <= tolerance) && failures++ < 8)
                    ADD_FAILURE() << "pixel " << x << "," << y << " channel " << ch << ": got "
                                  << got.at(x, y)[ch] << " want " << want[ch];
        }
    return failures;
}

struct SHighlightRig : SGpuEffectRig
{
    // Filled in by MakeDouble and read by the tests for the blur's last parameters and output. It
    // stays null when the rig is built without a blur.
    CHostDouble* blur = nullptr;

    explicit SHighlightRig(CZebContext* c, bool withBlur = true) : SGpuEffectRig(c)
    {
        Create(NvCreateLocalHighlightEffect, "local highlight");
        if (withBlur)
            effect->SetNamedObject(
                "gaussian blur", MakeDouble("gaussian blur", manager.Get(), GaussianFunction(), &blur).Get());
    }

    CNvComPtr<INvEffectSettings> Settings(CNvFxArbitraryData* face, double strength,
                                          const std::vector<float>& model = {})
    {
        // A null face or an empty model leaves that parameter unset, which is how the tests reach
        // the effect's behaviour without it.
        CNvComPtr<INvEffectSettings> s = SettingsOf(effect.Get());
        s->SetFloatParam(NV_LOCAL_HIGHLIGHT_PARAM_STRENGTH, strength);
        if (face)
            s->SetObjectParam(NV_LOCAL_HIGHLIGHT_PARAM_LANDMARKS, face);
        if (!model.empty())
            s->SetFloatArray(NV_LOCAL_HIGHLIGHT_PARAM_MODEL_MATRIX, model.data(), int32_t(model.size()));
        return s;
    }
};

NvResult RenderOnce(INvVideoEffect* effect, INvVideoFrame* in, INvVideoFrame* out, INvEffectSettings* s)
{
    // Calls the effect directly, without the pass-through query, so even an identity case has to
    // write the output given.
    INvVideoFrame* inputs[1] = {in};
    return effect->Render(inputs, 1, out, s, nullptr, 0);
}

} // namespace

TEST(LocalHighlight, DescriptorDeclaresItsParametersAndLandmarkObject)
{
    CNvComPtr<INvEffectDescriptor> d;
    ASSERT_EQ(NvCreateLocalHighlightEffectDescriptor("local highlight", d.ReleaseAndGetAddressOf()),
              NV_NOERROR);
    CNvList<CNvByteArray> names;
    d->GetSubEffectNames(&names);
    EXPECT_EQ(names, (CNvList<CNvByteArray>{"gaussian blur"}));
    EXPECT_DOUBLE_EQ(d->GetParamDef(NV_LOCAL_HIGHLIGHT_PARAM_FIELD_OF_VIEW)->value.floatValue.defaultValue,
                     20.4079);
    CNvFxArbitraryData* object = nullptr;
    d->CreateParamObject(NV_LOCAL_HIGHLIGHT_LANDMARKS_OBJECT, &object);
    ASSERT_NE(object, nullptr);
    EXPECT_NE(dynamic_cast<CNvStoryboard3DFakeFaceLandmarks*>(object), nullptr);
    object->Release();
    CNvFxArbitraryData* none = nullptr;
    // Asked with the parameter's id instead of the object's id, the descriptor must create
    // nothing; the pointer starts as null, so a stray object would show.
    d->CreateParamObject(NV_LOCAL_HIGHLIGHT_PARAM_LANDMARKS, &none);
    EXPECT_EQ(none, nullptr);
}

// 8-bit outputs round once (half a step) after a bilinear blur sample (a step): 1.5/255; half
// floats 2e-3. The half width of 0.25 clip units gives the blur radius 0.25² × 64 = 4.
TEST(LocalHighlight, LiftsBrightSpotsInsideTheRingAsTheHostComputes)
{
    VANTREL_REQUIRE_GL();
    OnRenderThread([](CZebContext* c) {
        SHighlightRig rig(c);
        auto face = Face();
        const SPicture spots = Spots();
        const SRing ring = ProjectRing(face.Get());
        for (double strength : {0.5, 1.0, 0.0})
            for (int32_t format : {NV_PIXFMT_GPU_RGBA8, NV_PIXFMT_GPU_RGBA16F})
                for (bool bottomUp : {false, true}) {
                    const bool half = format == NV_PIXFMT_GPU_RGBA16F;
                    SCOPED_TRACE(testing::Message()
                                 << "strength " << strength << (half ? " RGBA16F" : " RGBA8")
                                 << (bottomUp ? " upright" : " upside-down"));
                    CNvComPtr<INvVideoFrame> in = PictureFrame(rig, spots, format, bottomUp);
                    CNvComPtr<INvVideoFrame> out = SentinelFrame(rig, format, kW, kH);
                    auto s = rig.Settings(face.Get(), strength);
                    ASSERT_EQ(RenderOnce(rig.effect.Get(), in.Get(), out.Get(), s.Get()), NV_NOERROR);
                    EXPECT_NEAR(rig.blur->lastParams[0], 4.0, 1e-4);
                    // The blur's frame is RGBA8 even when the picture is in half floats.
                    EXPECT_EQ(rig.blur->lastOutputFormat, NV_PIXFMT_GPU_RGBA8);
                    EXPECT_EQ(rig.blur->lastOutput.width, kW / 2);
                    EXPECT_EQ(rig.blur->lastOutput.height, kH / 2);
                    int changed = 0;
                    // The reference samples the pixels the blur double really produced, so errors
                    // of the blur itself do not enter the comparison.
                    EXPECT_EQ(CompareHighlight(ReadBack(c, out.Get()), Stored(spots, half),
                                               rig.blur->lastOutput, ring, strength, half ? 2e-3 : 1.5 / 255,
                                               &changed),
                              0);
                    if (strength > 0) {
                        EXPECT_GT(changed, 5);
                    }
                }
    });
}

// Model matrices: 16 column-major values are used (a translation of the face cancels a shift of
// its points); 15 or 17 values mean the identity.
TEST(LocalHighlight, ModelMatrixOfSixteenValuesMovesTheFaceOthersAreIgnored)
{
    VANTREL_REQUIRE_GL();
    OnRenderThread([](CZebContext* c) {
        SHighlightRig rig(c);
        const SPicture spots = Spots();
        CNvComPtr<INvVideoFrame> in = PictureFrame(rig, spots, NV_PIXFMT_GPU_RGBA8, true);
        auto render = [&](CNvFxArbitraryData* face, const std::vector<float>& model) {
            CNvComPtr<INvVideoFrame> out = SentinelFrame(rig, NV_PIXFMT_GPU_RGBA8, kW, kH);
            auto s = rig.Settings(face, 1.0, model);
            EXPECT_EQ(RenderOnce(rig.effect.Get(), in.Get(), out.Get(), s.Get()), NV_NOERROR);
            return ReadBack(c, out.Get());
        };
        auto face = Face();
        const SPicture plain = render(face.Get(), {});
        int changed = 0;
        EXPECT_EQ(CompareHighlight(plain, spots, rig.blur->lastOutput, ProjectRing(face.Get()), 1.0,
                                   1.5 / 255, &changed),
                  0);
        for (int count : {15, 17}) {
            std::vector<float> model(size_t(count), 0.0f);
            // Column-major, so element 12 is the x translation. All other values are 0, so reading
            // this matrix at all would change the picture.
            model[12] = 3; // would be a translation if it were read
            EXPECT_EQ(CountDifferences(render(face.Get(), model), plain, 0, "ignored model"), 0) << count;
        }
        // World units: at depth 10 this is about 8.9 pixels across and 4.4 pixels vertically, far
        // more than the comparison would forgive if the matrix were ignored.
        const double dx = 0.8, dy = -0.4;
        auto shifted = Face(104, dx, dy);
        std::vector<float> translate = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, float(dx), float(dy), 0, 1};
        const SPicture moved = render(shifted.Get(), translate);
        EXPECT_EQ(CompareHighlight(moved, spots, rig.blur->lastOutput, ProjectRing(shifted.Get(), dx, dy),
                                   1.0, 1.5 / 255, &changed),
                  0);
        EXPECT_GT(changed, 5);
    });
}

TEST(LocalHighlight, WithoutAUsableFaceTheInputPassesThrough)
{
    VANTREL_REQUIRE_GL();
    OnRenderThread([](CZebContext* c) {
        SHighlightRig rig(c);
        const SPicture spots = Spots();
        CNvComPtr<INvVideoFrame> in = PictureFrame(rig, spots, NV_PIXFMT_GPU_RGBA8, false);
        INvVideoFrame* inputs[1] = {in.Get()};
        const SNvVideoResolution resolution = {kW, kH, 1, 1, 1, 1, 0};
        auto shortFace = Face(103);
        auto emptyFace = Face(0);
        for (CNvFxArbitraryData* face :
             {static_cast<CNvFxArbitraryData*>(nullptr), static_cast<CNvFxArbitraryData*>(shortFace.Get()),
              static_cast<CNvFxArbitraryData*>(emptyFace.Get())}) {
            auto s = rig.Settings(face, 1.0);
            CNvComPtr<INvVideoFrame> out;
            ASSERT_EQ(NvRenderVideoEffect(rig.effect.Get(), inputs, 1, s.Get(), nullptr, 0, &resolution,
                                          out.ReleaseAndGetAddressOf()),
                      NV_NOERROR);
            // The very same frame comes back, not a copy of it.
            EXPECT_EQ(out.Get(), in.Get());
            // Rendered directly (as a sub-effect would be): the input is copied, nothing is read
            // past the list.
            CNvComPtr<INvVideoFrame> direct = SentinelFrame(rig, NV_PIXFMT_GPU_RGBA8, kW, kH);
            EXPECT_EQ(RenderOnce(rig.effect.Get(), in.Get(), direct.Get(), s.Get()), NV_NOERROR);
            EXPECT_EQ(CountDifferences(ReadBack(c, direct.Get()), spots, 0.5 / 255, "direct"), 0);
        }
        // The counterpart: with a complete face the effect must refuse to pass through. The render
        // count then proves that none of the renders above, direct ones included, reached the
        // blur.
        auto face = Face();
        auto s = rig.Settings(face.Get(), 1.0);
        int32_t index = -1;
        EXPECT_FALSE(rig.effect->QueryPassThroughInput(inputs, 1, s.Get(), nullptr, 0, &index));
        EXPECT_EQ(rig.blur->renders, 0);
    });
}

TEST(LocalHighlight, MissingAllocatorFailsMissingBlurFallsBackToAnUnblurredCopy)
{
    VANTREL_REQUIRE_GL();
    OnRenderThread([](CZebContext* c) {
        const SPicture spots = Spots();
        auto face = Face();
        {
            SHighlightRig rig(c, false);
            CNvComPtr<INvVideoFrame> in = PictureFrame(rig, spots, NV_PIXFMT_GPU_RGBA8, true);
            CNvComPtr<INvVideoFrame> out = SentinelFrame(rig, NV_PIXFMT_GPU_RGBA8, kW, kH);
            auto s = rig.Settings(face.Get(), 1.0);
            CapturedStderr log;
            ASSERT_EQ(RenderOnce(rig.effect.Get(), in.Get(), out.Get(), s.Get()), NV_NOERROR);
            EXPECT_TRUE(log.Take().contains("No gaussian blur for the local highlight"));
            // Outside the ring the output is the input; inside, the copy stands in for the blur.
            const SPicture got = ReadBack(c, out.Get());
            const SRing ring = ProjectRing(face.Get());
            int outside = 0, differing = 0;
            for (int y = 0; y < kH; ++y)
                for (int x = 0; x < kW; ++x) {
                    double region = 0;
                    bool sure = true;
                    // Pixels on the mesh are skipped because this blur is not the double's and
                    // there is no recorded output to compare with.
                    if (RegionAt(ring, x + 0.5, y + 0.5, &region, &sure) || !sure)
                        continue;
                    ++outside;
                    for (int ch = 0; ch < 4; ++ch)
                        differing += std::abs(got.at(x, y)[ch] - spots.at(x, y)[ch]) > 0.5 / 255;
                }
            // At least a third of the 2560 pixels must really have been checked, or the zero below
            // would prove little.
            EXPECT_GT(outside, kW * kH / 3);
            EXPECT_EQ(differing, 0);
        }
        SHighlightRig rig(c);
        auto bare = CNvComPtr<CFakeResourceManager>::Adopt(new CFakeResourceManager(0));
        CNvComPtr<INvVideoEffect> lonely;
        ASSERT_EQ(
            NvCreateLocalHighlightEffect("local highlight", bare.Get(), 1, lonely.ReleaseAndGetAddressOf()),
            NV_NOERROR);
        // This effect gets a working blur, made with the other rig's manager, so the allocator is
        // the one thing it lacks.
        lonely->SetNamedObject(
            "gaussian blur",
            MakeDouble("gaussian blur", rig.manager.Get(), GaussianFunction(), nullptr).Get());
        CNvComPtr<INvVideoFrame> in = PictureFrame(rig, spots, NV_PIXFMT_GPU_RGBA8, false);
        CNvComPtr<INvVideoFrame> out = SentinelFrame(rig, NV_PIXFMT_GPU_RGBA8, kW, kH);
        auto s = rig.Settings(face.Get(), 1.0);
        CapturedStderr log;
        EXPECT_EQ(RenderOnce(lonely.Get(), in.Get(), out.Get(), s.Get()), NV_E_FAIL);
        EXPECT_TRUE(log.Take().contains("No GPU frame allocator! video effect=local highlight"));
        EXPECT_EQ(CountDifferences(ReadBack(c, out.Get()), spots, 0.5 / 255, "copied"), 0);
        // The effect is released before the manager it was created with is shut down.
        lonely.Reset();
        bare->Shutdown();
        CNvComPtr<INvVideoEffect> fromRegistry;
        EXPECT_EQ(NvCreateVideoEffect("local highlight", rig.manager.Get(), true,
                                      fromRegistry.ReleaseAndGetAddressOf()),
                  NV_NOERROR);
    });
}

TEST(LocalHighlight, OnePixelFramesRenderWithAOnePixelBlur)
{
    VANTREL_REQUIRE_GL();
    OnRenderThread([](CZebContext* c) {
        SHighlightRig rig(c);
        auto face = Face();
        const SPicture dot = Quantised(Solid(1, 1, {0.7, 0.6, 0.5, 1}));
        CNvComPtr<INvVideoFrame> in = PictureFrame(rig, dot, NV_PIXFMT_GPU_RGBA8, true);
        CNvComPtr<INvVideoFrame> out = SentinelFrame(rig, NV_PIXFMT_GPU_RGBA8, 1, 1);
        auto s = rig.Settings(face.Get(), 1.0);
        ASSERT_EQ(RenderOnce(rig.effect.Get(), in.Get(), out.Get(), s.Get()), NV_NOERROR);
        // Half of one pixel is 0 in whole numbers, so the effect has to round the blur's size up
        // to 1.
        EXPECT_EQ(rig.blur->lastOutput.width, 1);
        EXPECT_EQ(rig.blur->lastOutput.height, 1);
        // The blur of one pixel is that pixel: nothing is brighter than its surroundings.
        EXPECT_EQ(CountDifferences(ReadBack(c, out.Get()), dot, 1.0 / 255, "1x1"), 0);
    });
}
