// "definition" against its double-precision host computation on real GL: the statistics grids, the
// whole chain (grey, reductions, bilateral-smoothed mean and contrast maps, spread, the adjustment) in
// both storage orders and in half floats, pictures of 32 pixels or less, flat pictures, a missing
// sub-effect, hostile settings and a cleanup in between.

#include "engine/effects/nv_bilateral_filter.h"
#include "engine/effects/nv_definition.h"
#include "engine/effects/nv_video_effect_registry.h"
#include "tests/engine/effects/detail_effects_test_support.h"

#include <gtest/gtest.h>

using namespace vantrel::test;

namespace {

// The values are captured by copy, so the returned setter can run after this call has ended.
SettingsFill Definition(double intensity, double boost)
{
    return [=](INvEffectSettings* s) {
        s->SetFloatParam(NV_DEFINITION_PARAM_INTENSITY, intensity);
        s->SetFloatParam(NV_DEFINITION_PARAM_HIGHLIGHT_BOOST, boost);
    };
}

// Each target pixel takes one sample at its own centre in normalised coordinates, so sizes need
// not be multiples of each other. At equal sizes the centres coincide and the result is a plain
// copy.
SPicture Resample(const SPicture& src, int w, int h, bool linear)
{
    SPicture out = Solid(w, h, {});
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            out.at(x, y) = Sample(src, (x + 0.5) / w, (y + 0.5) / h, linear);
    return out;
}

// Halvings while the halved width stays above the target's, then one draw into the target.
SPicture Reduce(const SPicture& src, int tw, int th, bool eightBit)
{
    SPicture cur = src;
    int w = src.width / 2, h = src.height / 2;
    // From 16x12 to 1x1 this draws 8x6, 4x3 and 2x1, then stops at width 1 and leaves the last
    // draw to the return. From 32x24 to 16x12 it draws nothing. Only the width ends the loop.
    while (w > tw) {
        // The height can halve to 0 while the width is still above the target, so at least one row
        // is kept.
        const int lh = std::max(h, 1);
        // Every step is stored before the next one reads it, so the rounding of the storage format
        // builds up as it does over a chain of real render targets.
        cur = Stored(Resample(cur, w, lh, !(w == cur.width && lh == cur.height)), eightBit);
        w /= 2;
        h /= 2;
    }
    // Runs even when source and target sizes match; the filter is then switched off and the draw
    // is an exact copy.
    return Stored(Resample(cur, tw, th, !(tw == cur.width && th == cur.height)), eightBit);
}

// Moves x away from the local mean on a square-root scale. With x = 0.25, meanRoot = 0.4 and c =
// 2: r = 0.5, d = 0.25, y = 0.5 + 0.25 * 2 * 0.1 = 0.55, and the result is 0.3025. A c of 0 gives
// x back for x in 0..1.
double Push(double x, double meanRoot, double c)
{
    const double r = std::sqrt(std::max(x, 0.0));
    // Zero at r = 0 and r = 1 and largest at 0.5, so black and white stay put and midtones move
    // most.
    const double d = r * (1 - r);
    const double y = std::clamp(r + d * (-c) * (meanRoot - r), 0.0, 1.0);
    return y * y;
}

// Repeats the effect's passes in order, storing each intermediate picture in the tested format.
// Leaving out one Stored call would make the reference more exact than the GPU can be and break
// the tight tolerances.
SPicture DefinitionReference(const SPicture& in, double intensity, double boost, bool eightBit)
{
    const CNvDefinition::SGrids g = CNvDefinition::Grids(in.width, in.height);
    const bool same = g.largeWidth == in.width && g.largeHeight == in.height;
    SPicture large = Resample(in, g.largeWidth, g.largeHeight, !same);
    for (SRgba& c : large.px) {
        const double luma = 0.2126 * c.r + 0.7152 * c.g + 0.0722 * c.b;
        c = {luma, luma, luma, c.a};
    }
    large = Stored(large, eightBit);
    // The small mean map is smoothed at full intensity with norm factor 4.5 and five taps, the
    // same call that later smooths the contrast map.
    const SPicture mean =
        Stored(BilateralReference(Reduce(large, g.smallWidth, g.smallHeight, eightBit), 1, 4.5, 5, eightBit),
               eightBit);
    // The smoothed mean is enlarged to the large grid so that each grey pixel can be compared with
    // the mean around it.
    SPicture variance = Resample(mean, g.largeWidth, g.largeHeight, true);
    for (size_t i = 0; i < variance.px.size(); ++i) {
        const double d = large.px[i].r - variance.px[i].r;
        variance.px[i] = {d * d, d * d, d * d, d * d};
    }
    // The squared differences are averaged down first and the root is taken afterwards, which
    // gives a root-mean-square deviation for each small cell. Taking the root before averaging
    // would give a different figure.
    SPicture spread = Reduce(Stored(variance, eightBit), g.smallWidth, g.smallHeight, eightBit);
    for (SRgba& c : spread.px)
        for (int ch = 0; ch < 4; ++ch)
            c[ch] = std::sqrt(std::max(c[ch], 0.0));
    spread = Stored(spread, eightBit);
    // The average spread of the whole picture, against which each cell is judged below.
    const double meanSpread = Reduce(spread, 1, 1, eightBit).at(0, 0).r;
    SPicture map = mean;
    for (size_t i = 0; i < map.px.size(); ++i) {
        const double m = mean.px[i].r, s = spread.px[i].r;
        // Cells no busier than the average get the full factor 1; a cell with twice the average
        // spread gets 0.5^1.15, about 0.45. The 0.001 floor avoids a division by zero, and in a
        // flat picture meanSpread is 0, so k is 0. The second factor raises bright cells: at m = 1
        // and boost 1 it is 3.
        const double k =
            std::pow(std::clamp(meanSpread / std::max(s, 0.001), 0.0, 1.0), 1.15) * (1 + 2 * m * m * boost);
        // The tenth keeps the map storable in 8 bits: with boost 1, k reaches at most 3 and is
        // stored as 0.3. The reader multiplies by 30, so the strength in use is 3k.
        map.px[i] = {k * 0.1, k * 0.1, k * 0.1, k * 0.1};
    }
    const SPicture contrast =
        Stored(BilateralReference(Stored(map, eightBit), 1, 4.5, 5, eightBit), eightBit);
    SPicture out = in;
    for (int y = 0; y < in.height; ++y)
        for (int x = 0; x < in.width; ++x) {
            const double u = (x + 0.5) / in.width, v = (y + 0.5) / in.height;
            // The factor 30 also magnifies rounding: one 8-bit step in the contrast map changes c
            // by 30/255, about 0.12.
            const double m = Sample(mean, u, v, true).r, c = 30 * Sample(contrast, u, v, true).r;
            const double root = std::sqrt(std::max(m, 0.0));
            SRgba& p = out.at(x, y);
            // Brightness and two colour-difference values, so that the brightness alone can be
            // pushed and the colour added back unchanged.
            const double yy = 0.299 * p.r + 0.587 * p.g + 0.114 * p.b;
            const double ii = 0.5959 * p.r - 0.2746 * p.g - 0.3213 * p.b;
            const double qq = 0.2115 * p.r - 0.5227 * p.g + 0.3112 * p.b;
            const double ny = std::clamp(Push(yy, root, c), 0.0, 1.0);
            const double luma[3] = {std::clamp(ny + 0.956 * ii + 0.619 * qq, 0.0, 1.0),
                                    std::clamp(ny - 0.272 * ii - 0.647 * qq, 0.0, 1.0),
                                    std::clamp(ny - 1.106 * ii + 1.703 * qq, 0.0, 1.0)};
            for (int ch = 0; ch < 3; ++ch) {
                const double channel = std::clamp(Push(p[ch], root, c), 0.0, 1.0);
                // Three quarters of the separately pushed channel and one quarter of the
                // brightness-only result.
                const double adjusted = channel + (luma[ch] - channel) * 0.25;
                // Intensity blends from the input to the adjusted value, so 0 returns the input.
                // Alpha is left out of the loop and keeps its value.
                p[ch] = p[ch] + (adjusted - p[ch]) * intensity;
            }
        }
    return Stored(out, eightBit);
}

// A picture with contrast that varies by region: a disc, ramps, and noise in one corner.
SPicture Scene(int w, int h)
{
    SPicture p = Pattern(w, h);
    const SPicture noise = Varied(w, h, 17);
    for (int y = 0; y < h / 3; ++y)
        for (int x = 0; x < w / 3; ++x) {
            SRgba n = noise.at(x, y);
            n.a = 1;
            p.at(x, y) = {0.3 + 0.4 * n.r, 0.3 + 0.4 * n.g, 0.3 + 0.4 * n.b, 1};
        }
    // Rounded to 8 bits here, so that the uploaded frame and the host reference start from the
    // same values.
    return Quantised(p);
}

// Holds the bilateral filter next to the effect, so that a test can also clean up the filter's own
// renderer. The filter is created even when withFilter is false; it is just not handed to the
// effect.
struct SDefinitionRig : SDetailRig
{
    CNvComPtr<INvVideoEffect> filter;

    explicit SDefinitionRig(CZebContext* c, bool withFilter = true)
        : SDetailRig(c, NvCreateDefinition, "definition")
    {
        // A constructor cannot use the ASSERT macros, which return from the function, so a failure
        // is recorded here and the test goes on.
        EXPECT_EQ(
            NvCreateBilateralFilter("bilateral filter", manager.Get(), 1, filter.ReleaseAndGetAddressOf()),
            NV_NOERROR);
        if (withFilter)
            effect->SetNamedObject("bilateral filter", filter.Get());
    }
};

} // namespace

TEST(DefinitionGrids, FollowTheLongerSide)
{
    const struct
    {
        // Picture size, then the small grid, then the large grid. In each row the large grid is
        // the small one times the same power of two on both sides, such as 16x11 times 64 =
        // 1024x704, so the halvings end exactly on the small grid. For 20x12 the factor is 1.
        int w, h, sw, sh, lw, lh;
    } rows[] = {{1920, 1080, 16, 16, 1024, 1024},
                {1280, 720, 16, 11, 1024, 704},
                {720, 1280, 11, 16, 704, 1024},
                {100, 100, 25, 16, 100, 64},
                {3840, 2160, 16, 16, 2048, 2048},
                {20, 12, 16, 12, 16, 12},
                {1, 1, 1, 16, 1, 16},
                {40, 24, 16, 12, 32, 24}};
    for (const auto& r : rows) {
        const CNvDefinition::SGrids g = CNvDefinition::Grids(r.w, r.h);
        EXPECT_EQ(g.smallWidth, r.sw) << r.w << "x" << r.h;
        EXPECT_EQ(g.smallHeight, r.sh) << r.w << "x" << r.h;
        EXPECT_EQ(g.largeWidth, r.lw) << r.w << "x" << r.h;
        EXPECT_EQ(g.largeHeight, r.lh) << r.w << "x" << r.h;
    }
}

TEST(Definition, IsRegisteredAndIdentityAtIntensityZero)
{
    VANTREL_REQUIRE_GL();
    // An ASSERT inside the lambda leaves only the lambda, not the test function around it.
    OnRenderThread([](CZebContext* c) {
        SDefinitionRig rig(c);
        CNvComPtr<INvVideoEffect> fromRegistry;
        EXPECT_EQ(
            NvCreateVideoEffect("definition", rig.manager.Get(), true, fromRegistry.ReleaseAndGetAddressOf()),
            NV_NOERROR);
        const SPicture picture = Scene(40, 24);
        CNvComPtr<INvVideoFrame> in = rig.Frame(picture);
        // 0.000005 lies below the pass-through limit of 0.00001 and must count as zero, while 0.2
        // must render.
        for (double v : {0.0, 0.000005, 0.2}) {
            int32_t index = -1;
            EXPECT_EQ(rig.PassThrough(Definition(v, 0.5), in.Get(), &index), v <= 0.00001) << v;
        }
        SPicture same;
        ASSERT_EQ(rig.Render(in.Get(), Definition(0, 1), NV_PIXFMT_GPU_RGBA8, &same), NV_NOERROR);
        // Half an 8-bit step of tolerance means that the 8-bit values have to be equal.
        EXPECT_EQ(Compare(same, picture, 0.5 / 255, "intensity 0"), 0);
    });
}

TEST(Definition, MatchesTheHostChainInBothStorageOrdersAndHalfFloats)
{
    VANTREL_REQUIRE_GL();
    OnRenderThread([](CZebContext* c) {
        SDefinitionRig rig(c);
        const SPicture picture = Scene(40, 24);
        // Full strength with half boost, a half blend with full boost, and no boost at all.
        const double cases[][2] = {{1, 0.5}, {0.5, 1}, {1, 0}};
        for (bool bottomUp : {false, true}) {
            CNvComPtr<INvVideoFrame> in = rig.Frame(picture, NV_PIXFMT_GPU_RGBA8, bottomUp);
            for (const auto& k : cases) {
                SPicture got;
                ASSERT_EQ(rig.Render(in.Get(), Definition(k[0], k[1]), NV_PIXFMT_GPU_RGBA8, &got),
                          NV_NOERROR);
                // The contrast map is stored in 8 bits and read thirty-fold through llvmpipe's 8-bit
                // bilinear weights: a few values land one or two steps beyond the chain's 3.
                EXPECT_EQ(CompareMostly(got, DefinitionReference(picture, k[0], k[1], true), 3.0 / 255,
                                        6.0 / 255, 0.01, "8-bit"),
                          0)
                    << k[0] << " " << k[1] << " bottom-up " << bottomUp;
            }
        }
        // The source is rounded to half floats first, so the reference and the uploaded frame
        // share their input, and the 1e-3 limit measures the chain alone.
        const SPicture half = Stored(Scene(40, 24), false);
        CNvComPtr<INvVideoFrame> in = rig.Frame(half, NV_PIXFMT_GPU_RGBA16F, true);
        SPicture got;
        ASSERT_EQ(rig.Render(in.Get(), Definition(1, 0.5), NV_PIXFMT_GPU_RGBA16F, &got), NV_NOERROR);
        EXPECT_EQ(Compare(got, DefinitionReference(half, 1, 0.5, false), 1e-3, "half"), 0);
    });
}

// At 32 pixels or less the grids coincide: every reduction still draws (a copy), so the maps are
// made from the picture and not from frames nobody drew.
TEST(Definition, TinyPicturesUseDrawnMaps)
{
    VANTREL_REQUIRE_GL();
    OnRenderThread([](CZebContext* c) {
        SDefinitionRig rig(c);
        for (const SFrameGeometry& g : {Geo(20, 12), Geo(16, 16), Geo(7, 3)}) {
            const SPicture picture = Stored(Scene(g.width, g.height), false);
            const SPicture want = DefinitionReference(picture, 1, 1, false);
            // Guards against an empty pass: if the reference barely differed from the picture, an
            // effect that did nothing would match it too.
            double change = 0;
            for (size_t i = 0; i < want.px.size(); ++i)
                for (int ch = 0; ch < 3; ++ch)
                    change = std::max(change, std::abs(want.px[i][ch] - picture.px[i][ch]));
            EXPECT_GT(change, 8.0 / 255) << "the picture must change visibly";
            CNvComPtr<INvVideoFrame> in = rig.Frame(picture, NV_PIXFMT_GPU_RGBA16F);
            SPicture got;
            ASSERT_EQ(rig.Render(in.Get(), Definition(1, 1), NV_PIXFMT_GPU_RGBA16F, &got), NV_NOERROR);
            // The contrast map is read thirty-fold: a rare value lands a step or two beyond 1e-3.
            EXPECT_EQ(CompareMostly(got, want, 1e-3, 3e-3, 0.01, "tiny"), 0)
                << g.width << "x" << g.height << " change " << change;
        }
    });
}

TEST(Definition, FlatStaysFlat)
{
    VANTREL_REQUIRE_GL();
    OnRenderThread([](CZebContext* c) {
        SDefinitionRig rig(c);
        // Without local differences the spread is 0 and so is the push. What remains is rounding,
        // including that of the colour matrices, which are not exact inverses; hence two steps of
        // tolerance.
        for (const SRgba& colour :
             {SRgba{0.2, 0.4, 0.6, 1}, SRgba{0.9, 0.9, 0.9, 1}, SRgba{0.25, 0.1, 0.05, 0.5}}) {
            const SPicture flat = Quantised(Solid(37, 21, colour));
            CNvComPtr<INvVideoFrame> in = rig.Frame(flat);
            SPicture got;
            ASSERT_EQ(rig.Render(in.Get(), Definition(1, 1), NV_PIXFMT_GPU_RGBA8, &got), NV_NOERROR);
            EXPECT_EQ(Compare(got, flat, 2.0 / 255, "flat"), 0);
        }
    });
}

TEST(Definition, WithoutTheFilterTheInputIsCopiedAndTheRenderFails)
{
    VANTREL_REQUIRE_GL();
    OnRenderThread([](CZebContext* c) {
        SDefinitionRig rig(c, false);
        const SPicture picture = Scene(30, 18);
        CNvComPtr<INvVideoFrame> in = rig.Frame(picture);
        SPicture got;
        // Both halves matter: the caller learns of the failure, and the output still holds the
        // picture rather than undefined content.
        EXPECT_EQ(rig.Render(in.Get(), Definition(1, 0.5), NV_PIXFMT_GPU_RGBA8, &got), NV_E_FAIL);
        EXPECT_EQ(Compare(got, picture, 0.5 / 255, "copied input"), 0);
    });
}

TEST(Definition, HostileSettingsAndCleanupKeepThePicture)
{
    VANTREL_REQUIRE_GL();
    OnRenderThread([](CZebContext* c) {
        SDefinitionRig rig(c);
        const SPicture picture = Stored(Scene(33, 20), false);
        CNvComPtr<INvVideoFrame> in = rig.Frame(picture, NV_PIXFMT_GPU_RGBA16F);
        // Drops errors left over from the set-up, so that the checks in the loop see only those
        // raised by the renders.
        GlErrors();
        for (double v : HostileValues())
            for (int32_t id : {NV_DEFINITION_PARAM_INTENSITY, NV_DEFINITION_PARAM_HIGHLIGHT_BOOST}) {
                SPicture got;
                // Sets one parameter at a time; the other keeps its default.
                ASSERT_EQ(rig.Render(
                              in.Get(), [&](INvEffectSettings* s) { s->SetFloatParam(id, v); },
                              NV_PIXFMT_GPU_RGBA16F, &got),
                          NV_NOERROR);
                EXPECT_TRUE(AllFinite(got)) << id << " " << v;
                EXPECT_EQ(GlErrors(), 0) << id << " " << v;
            }
        const double qnan = std::numeric_limits<double>::quiet_NaN();
        SPicture nan, fallback, before, after;
        ASSERT_EQ(rig.Render(in.Get(), Definition(qnan, qnan), NV_PIXFMT_GPU_RGBA16F, &nan), NV_NOERROR);
        ASSERT_EQ(rig.Render(in.Get(), Definition(0.5, 0.5), NV_PIXFMT_GPU_RGBA16F, &fallback), NV_NOERROR);
        // A tolerance of 0 shows that NaN in either parameter acts exactly like 0.5.
        EXPECT_EQ(Compare(nan, fallback, 0, "NaN as default"), 0);
        ASSERT_EQ(rig.Render(in.Get(), Definition(0.9, 0.3), NV_PIXFMT_GPU_RGBA16F, &before), NV_NOERROR);
        // The effect and its filter are separate objects with separate renderers, so both are
        // cleaned up. The next render has to build them again and give the identical picture.
        rig.effect->CleanupRenderer();
        rig.filter->CleanupRenderer();
        ASSERT_EQ(rig.Render(in.Get(), Definition(0.9, 0.3), NV_PIXFMT_GPU_RGBA16F, &after), NV_NOERROR);
        EXPECT_EQ(Compare(after, before, 0, "after cleanup"), 0);
    });
}
