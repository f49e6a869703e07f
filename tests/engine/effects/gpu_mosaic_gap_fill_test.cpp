// "mosaic" and "pixel gap fill" on real GL against host computations: square cells laid from the
// picture's top-left corner (96-pixel cells on a full-HD frame, one cell over the whole frame), the
// identity cell sizes, the one-pixel checkerboard that keeps the alpha, either storage order of the
// input, half-float output, and the draws that cannot happen.

#include "engine/effects/nv_mosaic.h"
#include "engine/effects/nv_pixel_gap_fill.h"
#include "engine/effects/nv_video_effect_registry.h"
#include "tests/engine/effects/stylise_effects_test_support.h"

#include <gtest/gtest.h>

#include <cmath>

namespace vantrel::test {
namespace mosaic_gap_fill_tests {

SettingsFill Mosaic(double unit, bool alignCenter = false)
{
    return [=](INvEffectSettings* s) {
        s->SetFloatParam(NV_MOSAIC_PARAM_UNIT_SIZE, unit);
        s->SetBoolParam(NV_MOSAIC_PARAM_ALIGN_CENTER, alignCenter);
    };
}

// Each output pixel takes the mean of the input, sampled nearest, at the two corners of its cell;
// cells are `unit` of the width wide and as many pixels high, counted from the picture's top-left.
SPicture MosaicReference(const SPicture& in, double unit)
{
    SPicture out = in;
    const double cu = unit, cv = unit * in.width / in.height;
    for (int y = 0; y < in.height; ++y)
        for (int x = 0; x < in.width; ++x) {
            const double u = (x + 0.5) / in.width, v = (y + 0.5) / in.height;
            const SRgba hi = Sample(in, std::ceil(u / cu) * cu, std::ceil(v / cv) * cv, false);
            const SRgba lo = Sample(in, std::floor(u / cu) * cu, std::floor(v / cv) * cv, false);
            for (int ch = 0; ch < 4; ++ch)
                out.at(x, y)[ch] = (hi[ch] + lo[ch]) / 2;
        }
    return out;
}

// Varied colours and alphas constant over the texel pairs (2m − 1, 2m) in both directions: a cell
// corner on an even texel boundary samples the same colour from either side of it.
SPicture Paired(int w, int h, uint32_t seed)
{
    const SPicture base = Varied(w / 2 + 1, h / 2 + 1, seed);
    SPicture p = Solid(w, h, {});
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            p.at(x, y) = base.at((x + 1) / 2, (y + 1) / 2);
    return p;
}

const SettingsFill kNoParams = [](INvEffectSettings*) {};

// Black, with the input's alpha, wherever column plus row is even; the input elsewhere.
SPicture GapFillReference(const SPicture& in)
{
    SPicture out = in;
    for (int y = 0; y < in.height; ++y)
        for (int x = 0; x < in.width; ++x)
            if ((x + y) % 2 == 0)
                out.at(x, y) = {0, 0, 0, in.at(x, y).a};
    return out;
}

TEST(Mosaic, IsRegisteredAndTinyCellsPassThrough)
{
    VANTREL_REQUIRE_GL();
    OnRenderThread([](CZebContext* c) {
        SDetailRig rig(c, NvCreateMosaicEffect, "mosaic");
        CNvComPtr<INvVideoEffect> fromRegistry;
        EXPECT_EQ(
            NvCreateVideoEffect("mosaic", rig.manager.Get(), true, fromRegistry.ReleaseAndGetAddressOf()),
            NV_NOERROR);
        CNvComPtr<INvVideoFrame> in = rig.Frame(Smooth(8, 6));
        const struct
        {
            double unit;
            bool identity;
        } rows[] = {{0, true},        {0.00001, true}, {-0.00001, true}, {-1, true},
                    {0.00002, false}, {0.05, false},   {1, false}};
        for (const auto& row : rows) {
            int32_t index = -1;
            EXPECT_EQ(rig.PassThrough(Mosaic(row.unit), in.Get(), &index), row.identity) << row.unit;
            if (row.identity) {
                EXPECT_EQ(index, 0);
            }
        }
    });
}

TEST(Mosaic, FullHdCellsOfNinetySixPixelsFromThePicturesTop)
{
    VANTREL_REQUIRE_GL();
    OnRenderThread([](CZebContext* c) {
        SDetailRig rig(c, NvCreateMosaicEffect, "mosaic");
        const SPicture picture = Smooth(1920, 1080);
        const SPicture want = MosaicReference(picture, 0.05);
        // Stored bottom row first, as rendered frames are (the upright order is tried on small frames).
        {
            const bool bottomUp = true;
            CNvComPtr<INvVideoFrame> in = rig.Frame(picture, NV_PIXFMT_GPU_RGBA8, bottomUp);
            SPicture got;
            ASSERT_EQ(rig.Render(in.Get(), Mosaic(0.05), NV_PIXFMT_GPU_RGBA8, &got), NV_NOERROR);
            EXPECT_EQ(CompareMostly(got, want, 1.5 / 255, 2.0 / 255, 0.001, "96-px cells"), 0) << bottomUp;
            // One colour over each 96 × 96 cell, another in the next; the last row of cells, cut
            // off at the frame's bottom, starts at row 1056.
            for (auto [x0, y0] : {std::pair{0, 0}, {96, 96}, {1824, 960}, {960, 1056}})
                for (auto [dx, dy] : {std::pair{95, 0}, {0, 95}, {95, 95}}) {
                    if (y0 + dy >= 1080)
                        continue;
                    for (int ch = 0; ch < 4; ++ch)
                        EXPECT_EQ(got.at(x0, y0)[ch], got.at(x0 + dx, y0 + dy)[ch]) << x0 << "," << y0;
                }
            EXPECT_GT(std::abs(got.at(95, 95).r - got.at(96, 95).r), 5.0 / 255);
            EXPECT_GT(std::abs(got.at(95, 1055).g - got.at(95, 1056).g), 5.0 / 255);
        }
    });
}

TEST(Mosaic, CellSizesAndOutputsAgainstTheHost)
{
    VANTREL_REQUIRE_GL();
    OnRenderThread([](CZebContext* c) {
        SDetailRig rig(c, NvCreateMosaicEffect, "mosaic");
        const SPicture picture = Paired(64, 36, 7);
        const struct
        {
            double unit;
            int32_t format;
            bool bottomUp, alignCenter;
        } rows[] = {{0.125, NV_PIXFMT_GPU_RGBA8, false, false}, {0.125, NV_PIXFMT_GPU_RGBA8, true, true},
                    {0.2, NV_PIXFMT_GPU_RGBA8, true, false},    {1, NV_PIXFMT_GPU_RGBA8, false, false},
                    {1, NV_PIXFMT_GPU_RGBA8, true, false},      {0.125, NV_PIXFMT_GPU_RGBA16F, false, false},
                    {0.125, NV_PIXFMT_GPU_RGBA16F, true, false}};
        for (const auto& row : rows) {
            CNvComPtr<INvVideoFrame> in = row.format == NV_PIXFMT_GPU_RGBA16F
                                              ? HalfPictureFrame(rig, picture, row.bottomUp)
                                              : rig.Frame(picture, NV_PIXFMT_GPU_RGBA8, row.bottomUp);
            SPicture got;
            ASSERT_EQ(rig.Render(in.Get(), Mosaic(row.unit, row.alignCenter), row.format, &got), NV_NOERROR);
            const double tolerance = row.format == NV_PIXFMT_GPU_RGBA16F ? 2e-3 : 1.0 / 255;
            EXPECT_EQ(Compare(got, MosaicReference(picture, row.unit), tolerance, "mosaic"), 0)
                << row.unit << " bottom-up " << row.bottomUp << " format " << row.format;
        }
        // One cell over the whole frame: the mean of the top-left and bottom-right pixels.
        CNvComPtr<INvVideoFrame> in = rig.Frame(picture, NV_PIXFMT_GPU_RGBA8, true);
        SPicture got;
        ASSERT_EQ(rig.Render(in.Get(), Mosaic(1), NV_PIXFMT_GPU_RGBA8, &got), NV_NOERROR);
        for (int ch = 0; ch < 4; ++ch)
            EXPECT_NEAR(got.at(30, 20)[ch], (picture.at(0, 0)[ch] + picture.at(63, 35)[ch]) / 2, 1.0 / 255);
    });
}

TEST(Mosaic, SkippedDrawsCopyTheInputAndFailAndTheProgramsLiveUntilTheCleanUp)
{
    VANTREL_REQUIRE_GL();
    OnRenderThread([](CZebContext* c) {
        SDetailRig rig(c, NvCreateMosaicEffect, "mosaic");
        ExpectSkippedDrawsCopyTheInputAndFail(c, rig, NvCreateMosaicEffect, "mosaic", Mosaic(0.25),
                                              ":/shaders/Mosaic.frag.kvc");
        ExpectHalfFloatProgramBuiltOnceOnFirstUse(rig, Mosaic(0.25), ":/shaders/Mosaic.frag.kvc");
        ExpectNoContextFails(c, rig, Mosaic(0.25));
    });
}

TEST(PixelGapFill, CheckerboardFromThePicturesTopKeepsTheAlphaInEveryOutput)
{
    VANTREL_REQUIRE_GL();
    OnRenderThread([](CZebContext* c) {
        SDetailRig rig(c, NvCreatePixelGapFillEffect, "pixel gap fill");
        CNvComPtr<INvVideoEffect> fromRegistry;
        EXPECT_EQ(NvCreateVideoEffect("pixel gap fill", rig.manager.Get(), true,
                                      fromRegistry.ReleaseAndGetAddressOf()),
                  NV_NOERROR);
        int32_t index = -1;
        CNvComPtr<INvVideoFrame> small = rig.Frame(Smooth(8, 6));
        EXPECT_FALSE(rig.PassThrough(kNoParams, small.Get(), &index)) << "never an identity";
        // Even and odd heights: a bottom-first texture of even height counts its rows the other way.
        const struct
        {
            SPicture picture;
            int32_t format;
            bool bottomUp;
        } rows[] = {{Varied(10, 6, 3), NV_PIXFMT_GPU_RGBA8, false},
                    {Varied(10, 6, 3), NV_PIXFMT_GPU_RGBA8, true},
                    {Varied(9, 7, 4), NV_PIXFMT_GPU_RGBA8, true},
                    {Solid(8, 4, {1, 1, 1, 1}), NV_PIXFMT_GPU_RGBA8, false},
                    {Solid(8, 4, {0, 0, 0, 0}), NV_PIXFMT_GPU_RGBA8, true},
                    {Varied(10, 6, 3), NV_PIXFMT_GPU_RGBA16F, false},
                    {Varied(10, 6, 3), NV_PIXFMT_GPU_RGBA16F, true}};
        for (const auto& row : rows) {
            CNvComPtr<INvVideoFrame> in = row.format == NV_PIXFMT_GPU_RGBA16F
                                              ? HalfPictureFrame(rig, row.picture, row.bottomUp)
                                              : rig.Frame(row.picture, NV_PIXFMT_GPU_RGBA8, row.bottomUp);
            SPicture got;
            ASSERT_EQ(rig.Render(in.Get(), kNoParams, row.format, &got), NV_NOERROR);
            EXPECT_EQ(Compare(got, GapFillReference(row.picture), 1e-3, "gap fill"), 0)
                << row.picture.width << "x" << row.picture.height << " bottom-up " << row.bottomUp;
        }
    });
}

TEST(PixelGapFill, SkippedDrawsCopyTheInputAndFailAndTheProgramsLiveUntilTheCleanUp)
{
    VANTREL_REQUIRE_GL();
    OnRenderThread([](CZebContext* c) {
        SDetailRig rig(c, NvCreatePixelGapFillEffect, "pixel gap fill");
        ExpectSkippedDrawsCopyTheInputAndFail(c, rig, NvCreatePixelGapFillEffect, "pixel gap fill", kNoParams,
                                              ":/shaders/PixelGapFill.frag.kvc");
        ExpectHalfFloatProgramBuiltOnceOnFirstUse(rig, kNoParams, ":/shaders/PixelGapFill.frag.kvc");
        ExpectNoContextFails(c, rig, kNoParams);
    });
}

} // namespace mosaic_gap_fill_tests
} // namespace vantrel::test
