// Colour conversions of the host converter: coefficient tables, the fixed points of each range,
// odd sizes, and agreement with a double-precision computation and with swscale.
#include "engine/media/convert/nv_color_convert.h"
#include "engine/media/convert/nv_image_convert.h"
#include "tests/engine/media/convert_test_image.h"

#include <gtest/gtest.h>

extern "C" {
#include <libavutil/pixfmt.h>
#include <libswscale/swscale.h>
}

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

namespace {

using vantrel::test::ConvertTestImage;

// Checks RGB and YUV conversion in both directions against independent yardsticks. Small helpers
// flatten the coefficient structs into integer lists, so that a matrix and range can be compared
// with a literal table. The conversions then run on colours with a known result, on odd sizes, and
// with the vector routines on and off. Finally the same images go through swscale and the largest
// difference is bounded. Images are described by format code, 10 being RGBA and 0, 4 and 5 the
// 4:2:0 layouts. The vector switch outlives a single call, so a test that turns it off must turn
// it on again.
std::vector<int> Weights(int32_t matrix, int32_t full)
{
    SNvRgbToYuvCoefficients c;
    NvcBuildRgbToYuvCoefficients(matrix, full, &c);
    std::vector<int> out;
    for (int i = 0; i < 9; ++i) {
        // All eight lanes must hold the same weight, or pixels would change colour with their
        // position in the vector. After this check lane 0 can stand for the rest.
        for (int lane = 1; lane < 8; ++lane)
            EXPECT_EQ(c.weights[i][lane], c.weights[i][0]);
        out.push_back(c.weights[i][0]);
    }
    // The offsets follow the nine weights, so a list holds 11 numbers: the Y, U and V rows in R,
    // G, B order, then the luma and chroma offsets.
    out.push_back(c.yOffset[15]);
    out.push_back(c.chromaOffset[0]);
    return out;
}

// Flattens the inverse coefficients to six numbers: the luma gain, V to R, U to G, V to G, U to B,
// and the luma offset.
std::vector<int> Gains(int32_t matrix, int32_t full)
{
    SNvYuvToRgbCoefficients c;
    NvcBuildYuvToRgbCoefficients(matrix, full, &c);
    std::vector<int> out;
    for (int i = 0; i < 5; ++i)
        out.push_back(c.gains[i][7]);
    out.push_back(c.yOffset[3]);
    return out;
}

TEST(ConvertColor, RgbToYuvWeightsPerMatrixAndRange)
{
    // Y, U and V rows; every row is balanced so greys have neutral chroma and white the top of the range.
    EXPECT_EQ(Weights(1, 0), (std::vector<int>{66, 129, 25, 38, 74, 112, 112, 94, 18, 16, 128}));
    // Weights are magnitudes in units of 1/256. Luma sums to 58 + 149 + 13 = 220, so white gives
    // 255 * 220 / 256 = 219, and 16 more is 235. In the U row 31 + 81 equals the 112 of blue,
    // which cancels on greys.
    EXPECT_EQ(Weights(2, 0), (std::vector<int>{58, 149, 13, 31, 81, 112, 112, 103, 9, 16, 128}));
    // In full range luma sums to 77 + 150 + 29 = 256, so white stays 255 with no offset, and the
    // chroma peak is 127 instead of 112.
    EXPECT_EQ(Weights(1, 1), (std::vector<int>{77, 150, 29, 43, 84, 127, 127, 106, 21, 0, 128}));
    // Matrix code 0 is BT.709, as for YUV input.
    EXPECT_EQ(Weights(0, 0), (std::vector<int>{47, 157, 16, 26, 86, 112, 112, 102, 10, 16, 128}));
    EXPECT_EQ(Weights(7, 0), Weights(1, 0));
    // Full-range BT.2020 uses the standard Cb/Cr scaling (not 0.436/0.615).
    EXPECT_EQ(Weights(2, 1), (std::vector<int>{67, 174, 15, 36, 91, 127, 127, 117, 10, 0, 128}));
}

TEST(ConvertColor, YuvToRgbGainsPerMatrixAndRange)
{
    // Gains are fixed point with 8192 as 1.0. For V to R, 1.5748 * 255 / 254 * 8192 rounds to
    // 12952.
    EXPECT_EQ(Gains(0, 1), (std::vector<int>{8192, 12952, 1541, 3850, 15261, 0}));
    EXPECT_EQ(Gains(1, 1), (std::vector<int>{8192, 11530, 2830, 5873, 14573, 0}));
    // Limited range stretches 219 luma steps and 224 chroma steps to 255: 255 / 219 * 8192 rounds
    // to 9539, and 1.5748 * 255 / 224 * 8192 to 14686.
    EXPECT_EQ(Gains(0, 0), (std::vector<int>{9539, 14686, 1747, 4366, 17305, 16}));
    EXPECT_EQ(Gains(2, 0), (std::vector<int>{9539, 13752, 1535, 5328, 17545, 16}));
    EXPECT_EQ(Gains(1, 0), (std::vector<int>{9539, 13075, 3209, 6660, 16525, 16}));
    EXPECT_EQ(Gains(5, 0), Gains(1, 0));
    // Full-range BT.2020: the inverse of the standard matrix (R from V 1.4746 x 255/254).
    EXPECT_EQ(Gains(2, 1), (std::vector<int>{8192, 12127, 1353, 4699, 15473, 0}));
}

// Converts tightly packed RGBA, at least 4 * w * h bytes, and returns the Y, U and V bytes in that
// order, which callers index directly. Rows are copied singly because the image may pad them. The
// guard check here covers each caller.
std::vector<uint8_t> RgbaToYuv(const std::vector<uint8_t>& rgba, uint32_t w, uint32_t h, int32_t matrix,
                               int32_t full)
{
    ConvertTestImage source(10, w, h), target(0, w, h);
    for (uint32_t y = 0; y < h; ++y)
        memcpy(source.Row(0, int32_t(y)), rgba.data() + 4 * w * y, 4 * w);
    NvcRgbaToYuv420P(source.Planes(), target.Planes(), w, h, matrix, full);
    EXPECT_TRUE(target.GuardsIntact());
    return target.Bytes();
}

TEST(ConvertColor, FixedPointsOfEachRange)
{
    const std::vector<uint8_t> white(16, 255),
        black = {0, 0, 0, 255, 0, 0, 0, 255, 0, 0, 0, 255, 0, 0, 0, 255};
    EXPECT_EQ(RgbaToYuv(white, 2, 2, 1, 0), (std::vector<uint8_t>{235, 235, 235, 235, 128, 128}));
    EXPECT_EQ(RgbaToYuv(black, 2, 2, 1, 0), (std::vector<uint8_t>{16, 16, 16, 16, 128, 128}));
    for (int32_t matrix : {0, 1, 2}) {
        EXPECT_EQ(RgbaToYuv(white, 2, 2, matrix, 1), (std::vector<uint8_t>{255, 255, 255, 255, 128, 128}));
        EXPECT_EQ(RgbaToYuv(white, 2, 2, matrix, 0), (std::vector<uint8_t>{235, 235, 235, 235, 128, 128}));
        // Every grey keeps neutral chroma.
        for (int grey = 0; grey < 256; grey += 17) {
            // A 1 x 1 image yields Y, U and V at indexes 0, 1 and 2. The step of 17 visits 16
            // greys and lands exactly on both 0 and 255.
            const std::vector<uint8_t> g = {uint8_t(grey), uint8_t(grey), uint8_t(grey), 255};
            for (int32_t full : {0, 1}) {
                const std::vector<uint8_t> yuv = RgbaToYuv(g, 1, 1, matrix, full);
                EXPECT_EQ(yuv[1], 128) << matrix << " " << full << " " << grey;
                EXPECT_EQ(yuv[2], 128) << matrix << " " << full << " " << grey;
            }
        }
    }
    // Full-range BT.2020 pure red stays within range rather than clipping.
    const std::vector<uint8_t> red = {255, 0, 0, 255};
    // The red weight of V is 127, and 127 * 255 / 256 is 126.5, so the sample ends at 128 + 126 =
    // 254.
    EXPECT_EQ(RgbaToYuv(red, 1, 1, 2, 1)[2], 254);

    for (int32_t matrix : {0, 1, 2}) {
        ConvertTestImage yuv(0, 2, 2), rgba(10, 2, 2);
        uint8_t* y = yuv.Row(0, 0);
        // In the opposite direction, 16 and 235 with neutral chroma must expand to exactly 0 and
        // 255. One U and one V sample serve all four pixels.
        y[0] = 16, y[1] = 235;
        yuv.Row(0, 1)[0] = 16, yuv.Row(0, 1)[1] = 235;
        yuv.Row(1, 0)[0] = 128;
        yuv.Row(2, 0)[0] = 128;
        NvcYuv420PToRgba(yuv.Planes(), rgba.Planes(), 2, 2, matrix, 0);
        EXPECT_EQ(std::vector<uint8_t>(rgba.Row(0, 0), rgba.Row(0, 0) + 8),
                  (std::vector<uint8_t>{0, 0, 0, 255, 255, 255, 255, 255}));
    }
}

TEST(ConvertColor, OddSizesPairTheLastRowWithItself)
{
    // Height 1: the only row converts as a pair with itself; its chroma comes from that row alone.
    const std::vector<uint8_t> row = {200, 10, 10, 255, 10, 200, 10, 255, 10, 10, 200, 255};
    const std::vector<uint8_t> yuv = RgbaToYuv(row, 3, 1, 1, 0);
    // Chroma sizes round up, so 3 x 1 gives 3 luma, 2 U and 2 V bytes. The second block therefore
    // has U at index 4 and V at index 6. The check is fatal because the lines below index into the
    // result.
    ASSERT_EQ(yuv.size(), 3u + 2u + 2u);
    double expected[3];
    // Second block: the last column alone.
    vantrel::test::ReferenceRgbToYuv(10, 10, 200, 1, false, expected);
    EXPECT_NEAR(yuv[4], expected[1], 1.5);
    EXPECT_NEAR(yuv[6], expected[2], 1.5);

    // NV21 bytes read as NV12 swap the roles of U and V.
    ConvertTestImage nv(4, 3, 3), asNv12(10, 3, 3), asNv21(10, 3, 3), planar(0, 3, 3), expectedRgba(10, 3, 3);
    nv.FillRandom(9);
    NvcNv12ToRgba(nv.Planes(), asNv12.Planes(), 3, 3, 1, 0, false);
    NvcNv12ToRgba(nv.Planes(), asNv21.Planes(), 3, 3, 1, 0, true);
    EXPECT_NE(asNv12.Bytes(), asNv21.Bytes());
    for (int32_t y = 0; y < 3; ++y)
        memcpy(planar.Row(0, y), nv.Row(0, y), 3);
    for (int32_t i = 0; i < 2; ++i)
        for (int32_t x = 0; x < 2; ++x) {
            planar.Row(2, i)[x] = nv.Row(1, i)[2 * x]; // NV21: V first
            planar.Row(1, i)[x] = nv.Row(1, i)[2 * x + 1];
        }
    NvcYuv420PToRgba(planar.Planes(), expectedRgba.Planes(), 3, 3, 1, 0);
    // Both calls see the same samples and differ just in how chroma is stored, so the bytes must
    // match exactly, without a tolerance.
    EXPECT_EQ(asNv21.Bytes(), expectedRgba.Bytes());
    EXPECT_TRUE(asNv21.GuardsIntact());
}

TEST(ConvertColor, VectorRowsGiveTheScalarBytesOnWideRows)
{
    const std::pair<std::vector<int32_t>, std::vector<int32_t>> directions[] = {{{0, 4, 5}, {7, 10}},
                                                                                {{10}, {0, 4, 5}}};
    // Widths 31, 67 and 130 are not multiples of 8, so they leave pixels over at the end of a row;
    // 67 is 8 * 8 + 3. Five rows leave the last one unpaired for 4:2:0.
    for (uint32_t width : {8u, 16u, 31u, 67u, 130u}) {
        for (const auto& [sources, destinations] : directions)
            for (int32_t destination : destinations) {
                for (int32_t source : sources) {
                    ConvertTestImage in(source, width, 5), vector(destination, width, 5),
                        scalar(destination, width, 5);
                    in.FillRandom(width + uint32_t(source));
                    for (int32_t matrix : {0, 1, 2})
                        for (int32_t full : {0, 1}) {
                            ASSERT_TRUE(NvcConvertImageStep(in.Planes(), source, width, 5, vector.Planes(),
                                                            destination, matrix, full));
                            // The switch is off for one call and on again before the comparison. A
                            // failing ASSERT leaves the test at once, and later tests would
                            // otherwise run without the vector routines.
                            NvcSetVectorRoutinesEnabled(false);
                            NvcConvertImageStep(in.Planes(), source, width, 5, scalar.Planes(), destination,
                                                matrix, full);
                            NvcSetVectorRoutinesEnabled(true);
                            ASSERT_EQ(vector.Bytes(), scalar.Bytes())
                                << source << "->" << destination << " " << width;
                            ASSERT_TRUE(vector.GuardsIntact());
                        }
                }
            }
    }
}

TEST(ConvertColor, HsvHelpers)
{
    float r, g, b;
    // A hue of -60 wraps to 300 degrees, which is magenta: red and blue full, green zero.
    NvcHsvToRgb(-60.0f, 1.0f, 1.0f, &r, &g, &b);
    EXPECT_FLOAT_EQ(r, 1.0f);
    EXPECT_FLOAT_EQ(g, 0.0f);
    EXPECT_FLOAT_EQ(b, 1.0f);
    float r0, g0, b0;
    NvcHsvToRgb(360.0f, 0.5f, 0.8f, &r, &g, &b);
    NvcHsvToRgb(0.0f, 0.5f, 0.8f, &r0, &g0, &b0);
    EXPECT_FLOAT_EQ(r, r0);
    EXPECT_FLOAT_EQ(g, g0);
    EXPECT_FLOAT_EQ(b, b0);
    NvcHsvToRgb(123.0f, 0.0f, 0.3f, &r, &g, &b);
    EXPECT_FLOAT_EQ(r, 0.3f);
    EXPECT_FLOAT_EQ(b, 0.3f);
    // Round trips through every sextant.
    for (float hue = 5.0f; hue < 360.0f; hue += 50.0f) {
        float h, s, v;
        // The hues 5, 55, 105, 155, 205, 255, 305 and 355 touch all six sextants. At 355 red is
        // largest and blue exceeds green, so the inverse has to bring a negative angle back into 0
        // to 360.
        NvcHsvToRgb(hue, 0.6f, 0.9f, &r, &g, &b);
        NvcRgbToHsv(r, g, b, &h, &s, &v);
        EXPECT_NEAR(h, hue, 1e-3);
        EXPECT_NEAR(s, 0.6f, 1e-5);
        EXPECT_NEAR(v, 0.9f, 1e-6);
    }
    float h, s, v;
    // Black has a largest channel of 0, so dividing by it would give NaN; saturation and hue must
    // come out as 0 instead.
    NvcRgbToHsv(0.0f, 0.0f, 0.0f, &h, &s, &v);
    EXPECT_EQ(s, 0.0f);
    EXPECT_EQ(h, 0.0f);
}

// swscale doing the same conversion. Chroma is kept smooth so its sample positions matter little.
struct SwsCase
{
    // Code of the YUV side, whichever way the conversion runs; the other side is RGBA.
    int32_t format;
    int32_t matrix;
    int32_t full;
};

// Codes other than 0 and 2 become BT.601, the same fallback the coefficient tables show for 5 and
// 7.
int SwsColorspace(int32_t matrix)
{
    return matrix == 0 ? SWS_CS_ITU709 : matrix == 2 ? SWS_CS_BT2020 : SWS_CS_ITU601;
}

// Unlisted codes become RGBA, so a further YUV format needs its own branch here.
AVPixelFormat AvFormat(int32_t format)
{
    switch (format) {
    case 0:
        return AV_PIX_FMT_YUV420P;
    case 4:
        return AV_PIX_FMT_NV12;
    case 5:
        return AV_PIX_FMT_NV21;
    default:
        return AV_PIX_FMT_RGBA;
    }
}

// Converts at unchanged size with swscale. Returns false when no context can be made or when fewer
// rows than the height come out.
bool SwsConvert(const ConvertTestImage& in, ConvertTestImage* out, int32_t matrix, int32_t full)
{
    const uint32_t w = in.Width(), h = in.Height();
    SwsContext* sws =
        sws_getContext(int(w), int(h), AvFormat(in.Format()), int(w), int(h), AvFormat(out->Format()),
                       SWS_POINT | SWS_ACCURATE_RND, nullptr, nullptr, nullptr);
    if (!sws)
        return false;
    const int* coefficients = sws_getCoefficients(SwsColorspace(matrix));
    const bool fromYuv = in.Format() != 10;
    // The two range flags belong to source and destination in turn. The RGB side is given as full
    // range, 1, and the YUV side takes full. Brightness 0 with contrast and saturation at 1 << 16,
    // which is 1.0 in 16.16 fixed point, leaves colours unadjusted. This has to precede sws_scale.
    sws_setColorspaceDetails(sws, coefficients, fromYuv ? full : 1, coefficients, fromYuv ? 1 : full, 0,
                             1 << 16, 1 << 16);
    const uint8_t* const src[4] = {in.Planes()->planes[0], in.Planes()->planes[1], in.Planes()->planes[2],
                                   nullptr};
    const int srcStride[4] = {in.Planes()->pitches[0], in.Planes()->pitches[1], in.Planes()->pitches[2], 0};
    uint8_t* const dst[4] = {out->Planes()->planes[0], out->Planes()->planes[1], out->Planes()->planes[2],
                             nullptr};
    const int dstStride[4] = {out->Planes()->pitches[0], out->Planes()->pitches[1], out->Planes()->pitches[2],
                              0};
    const int rows = sws_scale(sws, src, srcStride, 0, int(h), dst, dstStride);
    sws_freeContext(sws);
    return rows == int(h);
}

class ConvertColorSwscale : public testing::TestWithParam<SwsCase>
{
};

TEST_P(ConvertColorSwscale, YuvToRgbaAgreesWithSwscale)
{
    const SwsCase c = GetParam();
    const uint32_t w = 64, h = 32;
    ConvertTestImage yuv(c.format, w, h), ours(10, w, h), theirs(10, w, h);
    yuv.FillRandom(11);
    // Smooth chroma across the whole range of hues.
    for (uint32_t y = 0; y < h / 2; ++y)
        for (uint32_t x = 0; x < w / 2; ++x) {
            // With x up to 31 and y up to 15, u runs from 16 to 233 and v from 240 down to 45, so
            // neither wraps nor leaves the limited chroma range.
            const uint8_t u = uint8_t(16 + x * 7), v = uint8_t(240 - y * 13);
            if (c.format == 0) {
                yuv.Row(1, int32_t(y))[x] = u;
                yuv.Row(2, int32_t(y))[x] = v;
            } else {
                yuv.Row(1, int32_t(y))[2 * x] = c.format == 4 ? u : v;
                yuv.Row(1, int32_t(y))[2 * x + 1] = c.format == 4 ? v : u;
            }
        }
    // Squeezes the random luma into 16 to 235, since values outside would be clipped: 0 gives 16,
    // 128 gives 16 + 109 = 125, and 255 gives 235.
    if (c.full == 0)
        for (uint32_t y = 0; y < h; ++y)
            for (uint32_t x = 0; x < w; ++x)
                yuv.Row(0, int32_t(y))[x] = uint8_t(16 + yuv.Row(0, int32_t(y))[x] * 219 / 255);
    ASSERT_TRUE(NvcConvertImageStep(yuv.Planes(), c.format, w, h, ours.Planes(), 10, c.matrix, c.full));
    ASSERT_TRUE(SwsConvert(yuv, &theirs, c.matrix, c.full));
    int worst = 0;
    for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < w; ++x)
            for (int ch = 0; ch < 4; ++ch)
                worst = std::max(worst, std::abs(ours.Row(0, int32_t(y))[4 * x + uint32_t(ch)] -
                                                 theirs.Row(0, int32_t(y))[4 * x + uint32_t(ch)]));
    EXPECT_LE(worst, 3);
    // EXPECT does not stop the test, so the margin is recorded even when the limit is exceeded.
    RecordProperty("worst", worst);
}

TEST_P(ConvertColorSwscale, RgbaToYuvAgreesWithSwscale)
{
    const SwsCase c = GetParam();
    const uint32_t w = 64, h = 32;
    ConvertTestImage rgba(10, w, h), ours(c.format, w, h), theirs(c.format, w, h);
    // Constant 2 x 2 blocks of slowly varying colour, so chroma siting and filters agree.
    for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < w; ++x) {
            uint8_t* p = rgba.Row(0, int32_t(y)) + 4 * x;
            // Halving x and y first gives the four pixels of a block one colour. Red reaches 248
            // and green falls to 15, while blue reaches 155 + 135 = 290 in the last block and
            // wraps to 34.
            p[0] = uint8_t((x / 2) * 8);
            p[1] = uint8_t(255 - (y / 2) * 16);
            p[2] = uint8_t(((x / 2) * 5 + (y / 2) * 9) % 256);
            p[3] = 255;
        }
    ASSERT_TRUE(NvcConvertImageStep(rgba.Planes(), 10, w, h, ours.Planes(), c.format, c.matrix, c.full));
    ASSERT_TRUE(SwsConvert(rgba, &theirs, c.matrix, c.full));
    int worstLuma = 0, worstChroma = 0;
    for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < w; ++x) {
            // Luma and Chroma take pixel coordinates, so one loop serves planar and interleaved
            // layouts.
            worstLuma = std::max(worstLuma, std::abs(ours.Luma(x, y) - theirs.Luma(x, y)));
            // Away from the edges, where swscale's chroma filter reaches past the image.
            if (x >= 4 && y >= 4 && x + 4 < w && y + 4 < h) {
                int u0, v0, u1, v1;
                ours.Chroma(x, y, &u0, &v0);
                theirs.Chroma(x, y, &u1, &v1);
                worstChroma = std::max({worstChroma, std::abs(u0 - u1), std::abs(v0 - v1)});
            }
        }
    EXPECT_LE(worstLuma, 2);
    EXPECT_LE(worstChroma, 3);
}

std::vector<SwsCase> SwsCases()
{
    // Three layouts, three matrices and two ranges make 18 cases, each run by both tests.
    std::vector<SwsCase> cases;
    for (int32_t format : {0, 4, 5})
        for (int32_t matrix : {0, 1, 2})
            for (int32_t full : {0, 1})
                cases.push_back({format, matrix, full});
    return cases;
}

INSTANTIATE_TEST_SUITE_P(Matrices, ConvertColorSwscale, testing::ValuesIn(SwsCases()),
                         [](const testing::TestParamInfo<SwsCase>& info) {
                             // Builds names such as format4_matrix2_full. gtest needs them unique,
                             // which the three fields together ensure.
                             return "format" + std::to_string(info.param.format) + "_matrix" +
                                    std::to_string(info.param.matrix) +
                                    (info.param.full ? "_full" : "_limited");
                         });

} // namespace
