// Bilinear scaling: fixed-point positions, the two blend forms, and agreement with a double-precision
// bilinear computation at the same positions.
#include "engine/media/convert/nv_image_convert_context.h"
#include "engine/media/convert/nv_image_scale.h"
#include "tests/engine/media/convert_test_image.h"
#include "tests/support/capture_stderr.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

namespace {

using vantrel::test::ConvertTestImage;

// Tail blend form, for destination rows shorter than one group.
int Tail(int a, int b, uint32_t f)
{
    // f is a fraction in 1/65536 units, and adding 32768 before the shift rounds to nearest.
    // Tail(10, 200, 21845) computes 190 x 21845 + 32768 = 4183318, which shifts down to 63, so the
    // result is 73.
    return a + (((b - a) * int(f) + 32768) >> 16);
}

// Both planes are tightly packed, with the pitch equal to the row bytes. The 0xEE fill gives bytes
// the scaler leaves unwritten a fixed value that stands out in a failed comparison.
std::vector<uint8_t> Scale(const std::vector<uint8_t>& source, uint32_t sw, uint32_t sh, uint32_t dw,
                           uint32_t dh, int32_t kind)
{
    const uint32_t bytes = kind == 0 ? 4 : kind == 1 ? 2 : 1;
    std::vector<uint8_t> destination(size_t(dw) * dh * bytes, 0xEE);
    NvcScalePlaneBilinear(source.data(), int32_t(sw * bytes), sw, sh, destination.data(), int32_t(dw * bytes),
                          dw, dh, kind);
    return destination;
}

TEST(ConvertScale, EnlargingTwoByTwo)
{
    const std::vector<uint8_t> source = {10, 200, 90, 30};
    const std::vector<uint8_t> out = Scale(source, 2, 2, 4, 4, 2);
    // The numerator is 65535, so three steps land on exactly 65535. The last column thus stays in
    // source column 0 with a fraction just under one, and its right neighbour is column 1 rather
    // than a column past the row.
    const uint32_t step = 21845; // (2 x 65536 - 65537) / 3
    // Row 0 is source row 0 resampled; column 3 blends columns 0 and 1 with fraction 65535.
    EXPECT_EQ(out[0], 10);
    EXPECT_EQ(out[1], Tail(10, 200, step));
    EXPECT_EQ(out[3], Tail(10, 200, 3 * step));
    // Row 3 blends the resampled rows 0 and 1 with weight 255 on row 1.
    const int top = Tail(10, 200, 3 * step), bottom = Tail(90, 30, 3 * step);
    // The weights add up to 256, and 128 rounds the shift. Here top is 200 and bottom is 30, so
    // (200 + 7650 + 128) >> 8 gives 31.
    EXPECT_EQ(out[15], (top * 1 + bottom * 255 + 128) >> 8);
}

TEST(ConvertScale, HalvingBlendsEachTwoByTwoBlock)
{
    std::vector<uint8_t> source(16);
    for (size_t i = 0; i < 16; ++i)
        source[i] = uint8_t(i * 13 + 5);
    const std::vector<uint8_t> out = Scale(source, 4, 4, 2, 2, 2);
    // Halving puts the first position at 0.5 on both axes. These two values are source columns 0
    // and 1 after averaging rows 0 and 1: (5 + 57 + 1) / 2 = 31 and (18 + 70 + 1) / 2 = 44. The
    // horizontal blend at 32768 then gives 38.
    const int row0 = (source[0] + source[4] + 1) / 2, row1 = (source[1] + source[5] + 1) / 2;
    EXPECT_EQ(out[0], Tail(row0, row1, 32768));
}

TEST(ConvertScale, EdgesOfEachAxis)
{
    // Height 3 to 6: rows move monotonically from source row 0 to source row 2.
    const std::vector<uint8_t> column = {0, 100, 250};
    const std::vector<uint8_t> tall = Scale(column, 1, 3, 1, 6, 2);
    EXPECT_EQ(tall.front(), 0);
    EXPECT_TRUE(std::is_sorted(tall.begin(), tall.end()));
    // With a step of 131071 / 5 = 26214, the last row sits at 131070, just short of source row 2.
    // The result comes close to 250 without having to equal it, hence the loose bound.
    EXPECT_GT(tall.back(), 200);
    // Same width, new height: columns are taken exactly.
    std::vector<uint8_t> grid(5 * 4);
    for (size_t i = 0; i < grid.size(); ++i)
        grid[i] = uint8_t(i * 11);
    const std::vector<uint8_t> sameWidth = Scale(grid, 5, 4, 5, 2, 2);
    // Equal widths give a step of 65536 and a start of 0, so no column has a fraction. Going from
    // 4 rows to 2 puts output row 0 halfway between source rows 0 and 1, as in (0 + 55 + 1) / 2 =
    // 28 for x = 0.
    for (int x = 0; x < 5; ++x)
        EXPECT_EQ(sameWidth[size_t(x)], (grid[size_t(x)] + grid[size_t(5 + x)] + 1) / 2);
    // A one-pixel-wide plane repeats its column.
    const std::vector<uint8_t> wide = Scale({7, 9}, 1, 2, 3, 5, 2);
    // The enlarging step formula would have 65536 - 65537 = -1 as its numerator for one source
    // column, so this width is a case of its own. There is no second column to blend with, and the
    // three bytes of a row must match.
    for (int y = 0; y < 5; ++y) {
        EXPECT_EQ(wide[size_t(3 * y)], wide[size_t(3 * y + 1)]);
        EXPECT_EQ(wide[size_t(3 * y)], wide[size_t(3 * y + 2)]);
    }
}

TEST(ConvertScale, GroupedAndTailFormsAcrossARow)
{
    // 20 destination bytes: 16 by the grouped form, 4 by the tail form.
    std::vector<uint8_t> source(7);
    // Alternating 3 and 251 makes neighbours differ by 248 in both directions, so rounding is
    // exercised for rising and falling blends.
    for (size_t i = 0; i < source.size(); ++i)
        source[i] = uint8_t(i % 2 ? 251 : 3);
    const std::vector<uint8_t> out = Scale(source, 7, 1, 20, 1, 2);
    // This is 393215 / 19 = 20695. The last position, 19 x 20695 = 393205, falls in column 5, so
    // its right neighbour is column 6, the last one.
    const uint32_t step = (7u * 65536 - 65537) / 19;
    for (uint32_t i = 0; i < 20; ++i) {
        const uint32_t x = i * step, f = x & 0xFFFF;
        const int a = source[x >> 16], b = f ? source[(x >> 16) + 1] : a;
        // The grouped form drops the lowest bit of f, keeps one extra result bit through the first
        // shift and rounds it away in the second. It can differ from Tail by one: for a difference
        // of 248 and f = 133 it adds 0 where Tail adds 1. The expected value must therefore switch
        // form at byte 16.
        const int expected = i < 16 ? a + (((((b - a) * 4 * int(f / 2)) >> 16) + 1) >> 1) : Tail(a, b, f);
        EXPECT_EQ(out[i], expected) << i;
    }
}

// Double-precision bilinear at the same 16.16 positions; the fixed-point result stays within 2.
TEST(ConvertScale, AgreesWithDoublePrecisionBilinear)
{
    // The cases reduce both axes, enlarge both, and mix the two: 33x17 to 70x9 widens while losing
    // rows, and 19x23 to 7x50 does the opposite. Each pixel size appears.
    const struct
    {
        uint32_t sw, sh, dw, dh;
        int32_t kind;
    } cases[] = {{64, 48, 40, 30, 2},
                 {40, 30, 64, 48, 2},
                 {33, 17, 70, 9, 1},
                 {19, 23, 7, 50, 0},
                 {96, 54, 64, 36, 0}};
    for (const auto& c : cases) {
        const uint32_t bytes = c.kind == 0 ? 4 : c.kind == 1 ? 2 : 1;
        std::vector<uint8_t> source(size_t(c.sw) * c.sh * bytes);
        for (uint32_t y = 0; y < c.sh; ++y)
            for (uint32_t x = 0; x < c.sw * bytes; ++x)
                source[y * c.sw * bytes + x] = uint8_t(128 + 120 * std::sin(x * 0.3 + y * 0.2));
        const std::vector<uint8_t> out = Scale(source, c.sw, c.sh, c.dw, c.dh, c.kind);
        // Enlarging starts at 0 and ends just before the last source sample. Reducing or keeping
        // the size centres each output sample on the span it covers: 64 to 40 gives step 104857
        // and start 52428 - 32768 = 19660.
        auto axis = [](uint32_t s, uint32_t d, uint32_t* step, uint32_t* start) {
            if (s < d) {
                *step = uint32_t((uint64_t(s) * 65536 - 65537) / (d - 1));
                *start = 0;
            } else {
                *step = uint32_t(uint64_t(s) * 65536 / d);
                *start = *step / 2 - 32768;
            }
        };
        uint32_t xs, x0, ys, y0;
        axis(c.sw, c.dw, &xs, &x0);
        axis(c.sh, c.dh, &ys, &y0);
        int worst = 0;
        for (uint32_t v = 0; v < c.dh; ++v) {
            const double py = std::min<double>(y0 + double(v) * ys, (c.sh - 1) * 65536.0) / 65536.0;
            for (uint32_t u = 0; u < c.dw; ++u) {
                const double px = (x0 + double(u) * xs) / 65536.0;
                const uint32_t ix = uint32_t(px), iy = uint32_t(py);
                // On the last row or column the neighbour is the sample itself, so the reference
                // never indexes past the source.
                const uint32_t ix1 = std::min(ix + 1, c.sw - 1), iy1 = std::min(iy + 1, c.sh - 1);
                const double fx = px - ix, fy = py - iy;
                for (uint32_t ch = 0; ch < bytes; ++ch) {
                    auto at = [&](uint32_t x, uint32_t y) {
                        return double(source[(y * c.sw + x) * bytes + ch]);
                    };
                    const double expected = (at(ix, iy) * (1 - fx) + at(ix1, iy) * fx) * (1 - fy) +
                                            (at(ix, iy1) * (1 - fx) + at(ix1, iy1) * fx) * fy;
                    // Rounding the deviation up means a limit of 2 really bounds the difference at
                    // 2.0; truncating would let 2.9 pass.
                    worst = std::max(worst,
                                     int(std::ceil(std::abs(out[(v * c.dw + u) * bytes + ch] - expected))));
                }
            }
        }
        EXPECT_LE(worst, 2) << c.sw << "x" << c.sh << " to " << c.dw << "x" << c.dh;
    }
}

TEST(ConvertScale, VectorAndScalarGiveTheSameBytes)
{
    const struct
    {
        uint32_t sw, sh, dw, dh;
    } sizes[] = {{1920, 9, 1280, 6}, {37, 20, 101, 41}, {100, 3, 99, 7},
                 {64, 64, 17, 5},    {5, 70, 300, 2},   {2, 2, 40, 3}};
    for (const auto& size : sizes)
        for (int32_t kind : {0, 1, 2}) {
            const uint32_t bytes = kind == 0 ? 4 : kind == 1 ? 2 : 1;
            std::vector<uint8_t> source(size_t(size.sw) * size.sh * bytes);
            // A fixed function of the index gives scattered but repeatable bytes, so a failure can
            // be reproduced without a seed.
            for (size_t i = 0; i < source.size(); ++i)
                source[i] = uint8_t((i * 2654435761u) >> 13);
            // The source ends exactly at its last byte, so a read past the row would show under ASan.
            const std::vector<uint8_t> vector = Scale(source, size.sw, size.sh, size.dw, size.dh, kind);
            NvcSetVectorRoutinesEnabled(false);
            const std::vector<uint8_t> scalar = Scale(source, size.sw, size.sh, size.dw, size.dh, kind);
            // The switch outlasts the call that sets it, so it goes back on before the ASSERT,
            // which leaves the test at once on a mismatch.
            NvcSetVectorRoutinesEnabled(true);
            ASSERT_EQ(vector, scalar)
                << size.sw << "x" << size.sh << " to " << size.dw << "x" << size.dh << " kind " << kind;
        }
}

TEST(ConvertScale, ImagesScalePlaneByPlane)
{
    ConvertTestImage yuv(0, 5, 5), small(0, 3, 3);
    yuv.FillRandom(1);
    ASSERT_TRUE(NvcScaleImage(nullptr, yuv.Planes(), 0, 5, 5, small.Planes(), 3, 3));
    EXPECT_TRUE(small.GuardsIntact());
    // The chroma planes go from 3 x 3 to 2 x 2.
    uint8_t chroma[4];
    // Scaling plane 1 directly is the reference for what the image call wrote. The output here is
    // packed at 2 bytes a row, while the image has its own pitch, so rows are compared one by one.
    NvcScalePlaneBilinear(yuv.Row(1, 0), yuv.Planes()->pitches[1], 3, 3, chroma, 2, 2, 2, 2);
    EXPECT_EQ(std::vector<uint8_t>(chroma, chroma + 2),
              std::vector<uint8_t>(small.Row(1, 0), small.Row(1, 0) + 2));
    EXPECT_EQ(std::vector<uint8_t>(chroma + 2, chroma + 4),
              std::vector<uint8_t>(small.Row(1, 1), small.Row(1, 1) + 2));

    // These formats are checked for success and for writes outside the image area, not for pixel
    // values. The odd 17 x 9 size makes halved chroma dimensions round up.
    for (int32_t format : {4, 5, 6, 9, 10, 11}) {
        ConvertTestImage in(format, 17, 9), up(format, 30, 20), down(format, 8, 5);
        in.FillRandom(uint32_t(format));
        EXPECT_TRUE(NvcScaleImage(nullptr, in.Planes(), format, 17, 9, up.Planes(), 30, 20));
        EXPECT_TRUE(NvcScaleImage(nullptr, in.Planes(), format, 17, 9, down.Planes(), 8, 5));
        EXPECT_TRUE(up.GuardsIntact());
        EXPECT_TRUE(down.GuardsIntact());
    }
    // NV12 chroma pairs are filtered as units: a plane of constant pairs stays constant.
    ConvertTestImage nv(4, 9, 7), nvOut(4, 20, 3);
    for (int32_t y = 0; y < 4; ++y)
        for (int32_t x = 0; x < 5; ++x) {
            nv.Row(1, y)[2 * x] = 40;
            nv.Row(1, y)[2 * x + 1] = 220;
        }
    ASSERT_TRUE(NvcScaleImage(nullptr, nv.Planes(), 4, 9, 7, nvOut.Planes(), 20, 3));
    // Row 1 is the last of the two output chroma rows. Blending neighbouring bytes instead of
    // neighbouring pairs would mix 40 with 220 and show at once.
    for (int32_t x = 0; x < 10; ++x) {
        EXPECT_EQ(nvOut.Row(1, 1)[2 * x], 40);
        EXPECT_EQ(nvOut.Row(1, 1)[2 * x + 1], 220);
    }
}

TEST(ConvertScale, UnscalableFormatsAndSizesFail)
{
    ConvertTestImage yuyv(1, 4, 4), out(1, 2, 2);
    vantrel::test::CapturedStderr err;
    EXPECT_FALSE(NvcScaleImage(nullptr, yuyv.Planes(), 1, 4, 4, out.Planes(), 2, 2));
    EXPECT_EQ(err.Take(), "Direct scaling for pixel format 1 is not supported!\n");
    ConvertTestImage grey(6, 2, 2);
    // A width of 70000 in 16.16 form needs 70000 x 65536, which does not fit 32 bits. The buffer
    // holds only 2 x 2 pixels, so the call has to refuse before it reads any.
    EXPECT_FALSE(NvcScaleImage(nullptr, grey.Planes(), 6, 70000, 1, grey.Planes(), 2, 2));
    EXPECT_FALSE(err.Take().isEmpty());
}

} // namespace
