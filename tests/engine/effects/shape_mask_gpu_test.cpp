// "shape mask" on real GL against a host rasterisation of the same meshes (barycentric intensity,
// smoothstep, maximum over regions): hard and feathered rectangles, an ellipse (whose mesh needs
// more than one indexed call), 1–10 overlapping feathered regions with and without the maximum
// blend operation, inverse, keep RGB, half-float, empty and missing region infos, and the failure
// when a scratch frame cannot be had.

#include "engine/effects/nv_effect_settings.h"
#include "engine/effects/nv_gpu_frame_helpers.h"
#include "engine/effects/nv_gpu_image_effect_helpers.h"
#include "engine/effects/nv_shape_mask.h"
#include "engine/effects/nv_mask_generator_region_info.h"
#include "tests/engine/effects/gpu_image_effect_test_support.h"
#include "tests/engine/effects/test_render_thread.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>

using namespace vantrel::test;

namespace {

constexpr int kW = 40, kH = 24;

// Takes x, y pairs in normalised device coordinates. The transform is not touched, so the shape
// depends on the default scale of 1.
SNvMaskRegion Polygon(std::initializer_list<float> xy)
{
    SNvMaskRegion r;
    r.shapeType = NV_MASK_REGION_POLYGON;
    for (float v : xy)
        r.vertices.append(v);
    return r;
}

// a and b are half axes in normalised device coordinates, and angle is in degrees.
SNvMaskRegion Ellipse(float cx, float cy, float a, float b, float angle)
{
    SNvMaskRegion r;
    r.shapeType = NV_MASK_REGION_ELLIPSE;
    r.ellipse[0] = cx;
    r.ellipse[1] = cy;
    r.ellipse[2] = a;
    r.ellipse[3] = b;
    r.ellipse[4] = angle;
    return r;
}

// Adopt takes over the reference of the new object, so the caller has to hold the returned pointer
// for as long as meshes are built or frames rendered from it. The base type is what SetObjectParam
// is given; HostMask gets the region type back through NvAsMaskRegionInfo.
CNvComPtr<CNvFxArbitraryData> Regions(const std::vector<SNvMaskRegion>& regions)
{
    auto* info = new CNvMaskGeneratorRegionInfo();
    for (const SNvMaskRegion& r : regions)
        info->AddRegion(r);
    return CNvComPtr<CNvFxArbitraryData>::Adopt(info);
}

// One set of values drives both the effect and the expected picture. HostMask uses feather,
// intensity and compensation, while inverse and keepRgb come in later, in Expected.
struct SMaskParams
{
    float feather = 0;
    float intensity = 1;
    bool keepRgb = false;
    bool inverse = false;
    bool compensation = false;
};

// Mask value of every output pixel (top row first) from the meshes the effect builds.
std::vector<double> HostMask(const std::vector<SNvMaskRegion>& regions, const SMaskParams& p)
{
    auto object = Regions(regions);
    SNvShapeMaskRenderInfo info;
    info.width = kW;
    info.height = kH;
    info.featherWidth = p.feather;
    info.maskIntensity = p.intensity;
    info.featherCompensation = p.compensation;
    info.regionInfo = NvAsMaskRegionInfo(object.Get());
    CNvShapeMask::BuildMeshes(info);
    std::vector<double> mask(size_t(kW * kH), 0.0);
    for (int y = 0; y < kH; ++y)
        for (int x = 0; x < kW; ++x) {
            // The pixel's centre in normalised device coordinates, with y flipped because row 0 is
            // the top. Pixel (0, 0) becomes x = 0.5 / 40 * 2 - 1 = -0.975 and y = 1 - 0.5 / 24 * 2
            // = 0.958.
            const double px = (x + 0.5) / kW * 2 - 1, py = 1 - (y + 0.5) / kH * 2;
            double best = 0;
            for (const SNvMaskMesh& m : info.meshes) {
                // Within one mesh a later triangle replaces the value of an earlier one, as
                // drawing in index order without blending would. The maximum is taken between
                // meshes only, so this must start at 0 for each mesh.
                double value = 0;
                for (size_t t = 0; t + 2 < m.indices.size(); t += 3) {
                    const float* a = &m.vertices[m.indices[t] * 3u];
                    const float* b = &m.vertices[m.indices[t + 1] * 3u];
                    const float* c = &m.vertices[m.indices[t + 2] * 3u];
                    // Twice the signed area of the triangle. Without feather the ring triangles
                    // collapse to zero area, and skipping them avoids a division by zero below.
                    const double d = (b[0] - a[0]) * (c[1] - a[1]) - (c[0] - a[0]) * (b[1] - a[1]);
                    if (std::abs(d) < 1e-12)
                        continue;
                    // The numerators change sign together with d, so the weights come out the same
                    // for both windings and no triangle is culled.
                    const double l1 = ((b[0] - px) * (c[1] - py) - (c[0] - px) * (b[1] - py)) / d;
                    const double l2 = ((c[0] - px) * (a[1] - py) - (a[0] - px) * (c[1] - py)) / d;
                    const double l3 = 1 - l1 - l2;
                    // The small negative margin keeps a pixel centre that lies on a shared edge
                    // from being lost to both triangles through rounding.
                    if (l1 < -1e-9 || l2 < -1e-9 || l3 < -1e-9)
                        continue;
                    // The intensity is interpolated first and smoothed afterwards, for each pixel.
                    // Smoothing at the vertices would give a straight ramp instead: halfway up to
                    // 0.5 the value is 0.25, which becomes 0.0625 * 2.5 = 0.15625.
                    const double i = std::clamp(l1 * a[2] + l2 * b[2] + l3 * c[2], 0.0, 1.0);
                    value = i * i * (3 - 2 * i);
                }
                best = std::max(best, value);
            }
            mask[size_t(y * kW + x)] = best;
        }
    return mask;
}

// What the effect should give: the mask (or 1 − mask) in all channels, or the input times it.
SPicture Expected(const std::vector<double>& mask, const SMaskParams& p, const SPicture& input)
{
    SPicture out = Solid(kW, kH, {});
    for (size_t i = 0; i < mask.size(); ++i) {
        const double m = p.inverse ? 1 - mask[i] : mask[i];
        // Alpha is treated like the colours. A mask of 0.25 with inverse becomes 0.75, and with
        // keepRgb an input of 0.4 then gives 0.3 in that channel.
        for (int ch = 0; ch < 4; ++ch)
            out.px[i][ch] = p.keepRgb ? input.px[i][ch] * m : m;
    }
    return out;
}

// Returns the number of differing channels but reports just the first six, so that a wrong picture
// does not flood the log. The negated comparison also makes NaN a failure. Both pictures must be
// kW wide, since the reported position is worked out from kW.
int Compare(const SPicture& got, const SPicture& want, double tolerance, const std::string& what)
{
    int failures = 0;
    for (size_t i = 0; i < got.px.size(); ++i)
        for (int ch = 0; ch < 4; ++ch)
            if (!(std::abs(got.px[i][ch] - want.px[i][ch]) <= tolerance) && failures++ < 6)
                ADD_FAILURE() << what << " pixel (" << i % kW << ", " << i / kW << ") channel " << ch
                              << ": got " << got.px[i][ch] << " want " << want.px[i][ch];
    return failures;
}

struct SMaskRig : SGpuEffectRig
{
    explicit SMaskRig(CZebContext* c) : SGpuEffectRig(c) { Create(NvCreateShapeMask, "shape mask"); }

    CNvComPtr<INvVideoFrame> Frame(int32_t format, const SPicture& p)
    {
        SFrameGeometry g;
        g.width = p.width;
        g.height = p.height;
        auto f = GpuFrame(manager.Get(), format, g);
        if (format == NV_PIXFMT_GPU_RGBA8) {
            Upload(context, f.Get(), p);
        } else {
            // Other formats get their pixels through an 8-bit frame and a GPU copy, so the
            // half-float tests start from the same 8-bit input as the RGBA8 ones.
            auto bytes = GpuFrame(manager.Get(), NV_PIXFMT_GPU_RGBA8, g);
            Upload(context, bytes.Get(), p);
            NvCopyGpuVideoFrame(bytes.Get(), f.Get(), manager.Get());
        }
        return f;
    }

    CNvComPtr<INvEffectSettings> Settings(CNvFxArbitraryData* regions, const SMaskParams& p)
    {
        CNvComPtr<INvEffectSettings> s;
        EXPECT_EQ(effect->CreateEffectSettings(s.ReleaseAndGetAddressOf()), NV_NOERROR);
        // With a null pointer the parameter stays unset, which is a different case from an empty
        // list: the effect then passes its input through.
        if (regions)
            s->SetObjectParam(NV_SHAPE_MASK_PARAM_REGION_INFO, regions);
        s->SetFloatParam(NV_SHAPE_MASK_PARAM_FEATHER_WIDTH, p.feather);
        s->SetFloatParam(NV_SHAPE_MASK_PARAM_INTENSITY, p.intensity);
        s->SetBoolParam(NV_SHAPE_MASK_PARAM_KEEP_RGB, p.keepRgb);
        s->SetBoolParam(NV_SHAPE_MASK_PARAM_INVERSE_REGION, p.inverse);
        s->SetBoolParam(NV_SHAPE_MASK_PARAM_FEATHER_COMPENSATION, p.compensation);
        return s;
    }

    // Renders into an output pre-filled with a sentinel colour that must not survive.
    SPicture Render(const std::vector<SNvMaskRegion>& regions, const SMaskParams& p, const SPicture& input,
                    int32_t format, NvResult* result = nullptr)
    {
        auto in = Frame(format, input);
        auto out = Frame(format, Solid(kW, kH, {0.2, 0.9, 0.1, 0.6}));
        auto object = Regions(regions);
        auto s = Settings(object.Get(), p);
        INvVideoFrame* inputs[1] = {in.Get()};
        const NvResult r = effect->Render(inputs, 1, out.Get(), s.Get(), nullptr, 0);
        // A caller that asks for the result judges it itself; otherwise a failed render fails the
        // test. The output is read back in both cases.
        if (result)
            *result = r;
        else
            EXPECT_EQ(r, NV_NOERROR);
        return ReadBack(context, out.Get());
    }
};

// A feathered star-ish polygon and ellipses spread over the picture, overlapping each other.
std::vector<SNvMaskRegion> Overlapping(int count)
{
    std::vector<SNvMaskRegion> regions;
    for (int k = 0; k < count; ++k) {
        // Five columns from -0.7 to 0.7 in steps of 0.35, with the first five regions in the upper
        // row and the rest below. The shapes reach about 0.3 to each side, so neighbours overlap.
        // Region 6, for example, is an ellipse at (-0.35, -0.3) turned by 120 degrees.
        const float cx = -0.7f + 1.4f * float(k % 5) / 4.0f, cy = k < 5 ? 0.25f : -0.3f;
        if (k % 2 == 0)
            regions.push_back(Ellipse(cx, cy, 0.35f, 0.5f, 20.0f * float(k)));
        else
            regions.push_back(Polygon({cx - 0.3f, cy - 0.4f, cx + 0.35f, cy - 0.3f, cx + 0.05f, cy + 0.1f,
                                       cx + 0.25f, cy + 0.5f, cx - 0.35f, cy + 0.35f}));
    }
    return regions;
}

// Hides a context feature for the life of the object and shows it again in the destructor, so a
// test that returns early does not change the ones after it. With hide false the id is -1 and both
// ends do nothing.
struct SFeatureHidden
{
    int32_t id;
    SFeatureHidden(int32_t i, bool hide) : id(hide ? i : -1)
    {
        if (id >= 0)
            NvHideContextFeatureForTests(id, true);
    }
    ~SFeatureHidden()
    {
        if (id >= 0)
            NvHideContextFeatureForTests(id, false);
    }
};

} // namespace

TEST(ShapeMaskGpu, HardRectangleGivesTheIntensitysSmoothstepInsideAndNothingOutside)
{
    VANTREL_REQUIRE_GL();
    OnRenderThread([](CZebContext* c) {
        SMaskRig rig(c);
        const SPicture input = Varied(kW, kH, 7);
        // The sides fall between pixels, not on their centres: x = -0.5 is the border at column 10
        // and y = 0.5 the one at row 6. Edge rules of the rasteriser therefore cannot decide a
        // pixel here.
        const std::vector<SNvMaskRegion> rect = {Polygon({-0.5f, -0.5f, 0.5f, -0.5f, 0.5f, 0.5f, -0.5f, 0.5f})};
        for (float intensity : {1.0f, 0.5f}) {
            SMaskParams p;
            p.intensity = intensity;
            const SPicture got = rig.Render(rect, p, input, NV_PIXFMT_GPU_RGBA8);
            const double inside = intensity * intensity * (3 - 2 * intensity);
            EXPECT_NEAR(got.at(kW / 2, kH / 2).a, inside, 1.0 / 255) << intensity;
            EXPECT_NEAR(got.at(kW / 2, kH / 2).r, inside, 1.0 / 255) << intensity;
            EXPECT_EQ(got.at(1, 1).a, 0.0) << intensity;
            Compare(got, Expected(HostMask(rect, p), p, input), 2.0 / 255, "rect " + std::to_string(intensity));
        }
    });
}

// The ellipse's ring and fill take more than 600 indices, so it is drawn in several indexed calls;
// inside and outside it agrees with the analytic ellipse away from its outline.
TEST(ShapeMaskGpu, EllipseDrawnInSeveralCallsMatchesTheEllipse)
{
    VANTREL_REQUIRE_GL();
    OnRenderThread([](CZebContext* c) {
        SMaskRig rig(c);
        const std::vector<SNvMaskRegion> ellipse = {Ellipse(0.1f, -0.05f, 0.6f, 0.45f, 30.0f)};
        SMaskParams p;
        p.feather = 40;
        {
            // Makes sure that the case really needs several calls. A ring around 80 points takes
            // 480 indices, and cutting an 80-sided polygon into triangles takes 78 of them, 234
            // indices more.
            auto object = Regions(ellipse);
            SNvShapeMaskRenderInfo info;
            info.width = kW;
            info.height = kH;
            info.featherWidth = p.feather;
            info.regionInfo = NvAsMaskRegionInfo(object.Get());
            CNvShapeMask::BuildMeshes(info);
            ASSERT_EQ(info.meshes.size(), 1u);
            EXPECT_GT(info.meshes[0].indices.size(), size_t(CNvShapeMask::kIndicesPerDraw));
        }
        const SPicture input = Solid(kW, kH, {});
        const SPicture got = rig.Render(ellipse, p, input, NV_PIXFMT_GPU_RGBA8);
        Compare(got, Expected(HostMask(ellipse, p), p, input), 2.0 / 255, "feathered ellipse");

        SMaskParams hard;
        const SPicture sharp = rig.Render(ellipse, hard, input, NV_PIXFMT_GPU_RGBA8);
        const double phi = 30.0 * M_PI / 180;
        int checked = 0;
        for (int y = 0; y < kH; ++y)
            for (int x = 0; x < kW; ++x) {
                // The position relative to the ellipse's centre (0.1, -0.05), which the next two
                // lines turn back by 30 degrees so that u and v run along its axes.
                const double px = (x + 0.5) / kW * 2 - 1 - 0.1, py = 1 - (y + 0.5) / kH * 2 + 0.05;
                const double u = px * std::cos(phi) + py * std::sin(phi);
                const double v = -px * std::sin(phi) + py * std::cos(phi);
                // The radius scaled so that the outline is at 1; the divisors are the squares of
                // the half axes 0.6 and 0.45.
                const double r = std::sqrt(u * u / (0.36) + v * v / (0.2025));
                // At its narrowest the skipped band is 0.12 * 0.45 = 0.054 wide on either side, a
                // little more than half a pixel's diagonal of about 0.049.
                if (std::abs(r - 1) < 0.12)
                    continue; // the outline's pixels: a polygon of 80 points and the rasteriser decide
                ++checked;
                EXPECT_EQ(sharp.at(x, y).a, r < 1 ? 1.0 : 0.0) << x << "," << y;
            }
        // Keeps the loop from passing with hardly a pixel compared: more than 480 of the 960 must
        // lie outside the band.
        EXPECT_GT(checked, kW * kH / 2);
    });
}

// Overlapping feathered regions unite by their maximum, identical with the maximum blend operation
// and with the scratch-frame fallback, for one to ten regions, in 8-bit and half-float.
TEST(ShapeMaskGpu, OverlappingFeatheredRegionsUniteByTheirMaximumWithAndWithoutMaxBlend)
{
    VANTREL_REQUIRE_GL();
    for (bool hideMaxBlend : {false, true}) {
        // Has to stand before the rig is created, because the effect reads the capability when it
        // initialises its renderer.
        SFeatureHidden hidden(28, hideMaxBlend);
        OnRenderThread([hideMaxBlend](CZebContext* c) {
            SMaskRig rig(c);
            const SPicture input = Solid(kW, kH, {});
            for (int count : {1, 2, 3, 4, 10})
                for (int32_t format : {NV_PIXFMT_GPU_RGBA8, NV_PIXFMT_GPU_RGBA16F}) {
                    const auto regions = Overlapping(count);
                    SMaskParams p;
                    p.feather = 120;
                    p.compensation = true;
                    p.intensity = 0.9f;
                    const std::string what = std::string(hideMaxBlend ? "no max blend, " : "max blend, ") +
                                             std::to_string(count) + " regions, format " +
                                             std::to_string(format);
                    const SPicture got = rig.Render(regions, p, input, format);
                    Compare(got, Expected(HostMask(regions, p), p, input),
                            format == NV_PIXFMT_GPU_RGBA8 ? 2.0 / 255 : 2e-3, what);
                }
        });
    }
}

TEST(ShapeMaskGpu, InverseAndKeepRgbApplyTheMaskToThePicture)
{
    VANTREL_REQUIRE_GL();
    OnRenderThread([](CZebContext* c) {
        SMaskRig rig(c);
        const SPicture input = Varied(kW, kH, 3);
        const auto regions = Overlapping(3);
        for (int32_t format : {NV_PIXFMT_GPU_RGBA8, NV_PIXFMT_GPU_RGBA16F})
            for (int k = 0; k < 3; ++k) {
                SMaskParams p;
                p.feather = 60;
                // k = 0 is inverse alone, k = 1 keep RGB alone, and k = 2 both together.
                p.inverse = k != 1;
                p.keepRgb = k != 0;
                const std::string what = "inverse " + std::to_string(p.inverse) + " keep rgb " +
                                         std::to_string(p.keepRgb) + " format " + std::to_string(format);
                const SPicture got = rig.Render(regions, p, input, format);
                Compare(got, Expected(HostMask(regions, p), p, input),
                        format == NV_PIXFMT_GPU_RGBA8 ? 2.0 / 255 : 2e-3, what);
            }
    });
}

TEST(ShapeMaskGpu, EmptyRegionListIsTransparentAndAMissingOneIsPassThrough)
{
    VANTREL_REQUIRE_GL();
    OnRenderThread([](CZebContext* c) {
        SMaskRig rig(c);
        const SPicture input = Varied(kW, kH, 5);
        for (bool inverse : {false, true}) {
            SMaskParams p;
            p.inverse = inverse;
            // An empty list gives transparent black even with inverse set, where a plain 1 - 0
            // would have made the picture opaque white.
            Compare(rig.Render({}, p, input, NV_PIXFMT_GPU_RGBA8), Solid(kW, kH, {}), 0, "empty list");
        }
        auto in = rig.Frame(NV_PIXFMT_GPU_RGBA8, input);
        auto out = rig.Frame(NV_PIXFMT_GPU_RGBA8, Solid(kW, kH, {0.2, 0.9, 0.1, 0.6}));
        auto s = rig.Settings(nullptr, SMaskParams());
        INvVideoFrame* inputs[1] = {in.Get()};
        // Starts at an index that is not valid, so the 0 expected below must have been written by
        // the query.
        int32_t index = -1;
        EXPECT_TRUE(rig.effect->QueryPassThroughInput(inputs, 1, s.Get(), nullptr, 0, &index));
        EXPECT_EQ(index, 0);
        auto empty = Regions({});
        auto withEmpty = rig.Settings(empty.Get(), SMaskParams());
        EXPECT_FALSE(rig.effect->QueryPassThroughInput(inputs, 1, withEmpty.Get(), nullptr, 0, &index));
        // Drawn anyway without regions, the picture passes unchanged.
        EXPECT_EQ(rig.effect->Render(inputs, 1, out.Get(), s.Get(), nullptr, 0), NV_NOERROR);
        Compare(ReadBack(c, out.Get()), input, 0.5 / 255, "missing region info");
    });
}

// Without a scratch frame the render fails with the input shown, never success over the sentinel.
TEST(ShapeMaskGpu, MissingScratchFrameFailsWithTheInputCopied)
{
    VANTREL_REQUIRE_GL();
    OnRenderThread([](CZebContext* c) {
        SMaskRig rig(c);
        const SPicture input = Varied(kW, kH, 9);
        auto in = rig.Frame(NV_PIXFMT_GPU_RGBA8, input);
        auto out = rig.Frame(NV_PIXFMT_GPU_RGBA8, Solid(kW, kH, {0.2, 0.9, 0.1, 0.6}));
        auto object = Regions(Overlapping(2));
        SMaskParams p;
        p.inverse = true;
        auto s = rig.Settings(object.Get(), p);
        INvVideoFrame* inputs[1] = {in.Get()};
        // The extra reference keeps the allocator alive through Reset so that it can be put back.
        // Both frames are made before this point, and the allocator returns right after the
        // render, whatever its result.
        CNvComPtr<INvVideoFrameAllocator> kept = rig.manager->gpuAllocator;
        rig.manager->gpuAllocator.Reset();
        const NvResult r = rig.effect->Render(inputs, 1, out.Get(), s.Get(), nullptr, 0);
        rig.manager->gpuAllocator = kept;
        EXPECT_TRUE(NV_FAILED(r));
        Compare(ReadBack(c, out.Get()), input, 0.5 / 255, "no allocator");
    });
}

// Settings keep NaN and values below the minimum; the effect reads them within range.
TEST(ShapeMaskGpu, OutOfRangeSettingsAreReadWithinRange)
{
    VANTREL_REQUIRE_GL();
    OnRenderThread([](CZebContext* c) {
        SMaskRig rig(c);
        const SPicture input = Solid(kW, kH, {});
        const auto regions = Overlapping(2);
        struct SCase
        {
            // NaN falls back to feather 0 and intensity 1, while other values are clamped to
            // 0..1000 and 0..1. So 5000 and 7 must draw like 1000 and 1.
            float feather, intensity, wantFeather, wantIntensity;
        } cases[] = {{NAN, NAN, 0, 1}, {-50, -1, 0, 0}, {5000, 7, 1000, 1}};
        for (const SCase& k : cases) {
            SMaskParams p;
            p.feather = k.feather;
            p.intensity = k.intensity;
            // The host mask is built from the values in range, so a match shows that the effect
            // corrected its settings before building meshes.
            SMaskParams want;
            want.feather = k.wantFeather;
            want.intensity = k.wantIntensity;
            const SPicture got = rig.Render(regions, p, input, NV_PIXFMT_GPU_RGBA8);
            Compare(got, Expected(HostMask(regions, want), want, input), 2.0 / 255,
                    "feather " + std::to_string(k.feather) + " intensity " + std::to_string(k.intensity));
        }
    });
}

// CleanupRenderer drops every GPU object; the next render initialises again and draws the same.
TEST(ShapeMaskGpu, CleanupRendererThenRenderGivesTheSamePixels)
{
    VANTREL_REQUIRE_GL();
    OnRenderThread([](CZebContext* c) {
        SMaskRig rig(c);
        const SPicture input = Varied(kW, kH, 2);
        const auto regions = Overlapping(4);
        SMaskParams p;
        p.feather = 90;
        p.keepRgb = true;
        for (int32_t format : {NV_PIXFMT_GPU_RGBA8, NV_PIXFMT_GPU_RGBA16F}) {
            const SPicture first = rig.Render(regions, p, input, format);
            rig.effect->CleanupRenderer();
            Compare(rig.Render(regions, p, input, format), first, 0, "after CleanupRenderer");
            // The capability is read again at the next initialisation: the fallback draws the same.
            rig.effect->CleanupRenderer();
            // Hidden only after the cleanup: a renderer that is already initialised would go on
            // using the capability it read before.
            NvHideContextFeatureForTests(28, true);
            Compare(rig.Render(regions, p, input, format), first, format == NV_PIXFMT_GPU_RGBA8 ? 1.0 / 255 : 1e-3,
                    "fallback after CleanupRenderer");
            // Shown again before the last cleanup, so that the next format starts with the maximum
            // blend operation and not with the fallback.
            NvHideContextFeatureForTests(28, false);
            rig.effect->CleanupRenderer();
        }
    });
}
