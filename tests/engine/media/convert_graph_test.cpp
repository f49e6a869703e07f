// The converter's front: the path table, every pair of it on small and odd sizes against per-pixel
// references, banded conversion, scratch-buffer use and the planner of conversion and scaling.
#include "engine/media/convert/nv_image_convert.h"
#include "engine/media/convert/nv_image_scale.h"
#include "tests/engine/media/convert_test_image.h"
#include "tests/support/capture_stderr.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

namespace {

using vantrel::test::ConvertTestImage;
using vantrel::test::IsRgbFormat;

// Ties the release of the scratch buffers to scope. A failing ASSERT returns from the test body at
// once, and the destructor still frees what the conversions allocated.
struct ContextHolder
{
    ContextHolder() { NvcInitImageConvertContext(&context); }
    ~ContextHolder() { NvcReleaseImageConvertContext(&context); }
    SNvImageConvertContext context;
};

// Builds the pair list by probing the lookup, not by reading the table. The range starts below
// zero, so the lookup also has to cope with a negative format id.
std::vector<std::pair<int32_t, int32_t>> AllPairs()
{
    std::vector<std::pair<int32_t, int32_t>> pairs;
    for (int32_t s = -1; s <= 17; ++s)
        for (int32_t d = -1; d <= 17; ++d)
            if (NvcHasConversionPath(s, d))
                pairs.emplace_back(s, d);
    return pairs;
}

TEST(ConvertGraph, PathTableHoldsTheFiftyFivePairsWithTheirIntermediates)
{
    // The table's own count and the probed count must agree. An entry whose formats lie outside
    // the probed range would raise the first number but not the second.
    EXPECT_EQ(NvcConversionPathCount(), 55u);
    EXPECT_EQ(AllPairs().size(), 55u);
    struct Row
    {
        int32_t source, target, first, second;
    };
    // A path holds up to two intermediate formats, and -1 marks an unused slot. The row {1, 11, 0,
    // 10} means 1 to 0, 0 to 10, then 10 to 11, while {11, 10, -1, -1} is a single step.
    const Row rows[] = {{0, 9, 10, -1},  {1, 11, 0, 10},   {2, 4, 0, -1},   {3, 9, 0, 10},  {6, 7, 0, -1},
                        {11, 0, 10, -1}, {11, 10, -1, -1}, {10, 9, -1, -1}, {5, 4, -1, -1}, {1, 5, -1, -1}};
    for (const Row& row : rows) {
        // No row expects 7, so a slot that the lookup leaves unwritten shows up as a mismatch.
        int32_t path[2] = {7, 7};
        ASSERT_TRUE(NvcGetConversionPath(row.source, row.target, path)) << row.source << "->" << row.target;
        EXPECT_EQ(path[0], row.first);
        EXPECT_EQ(path[1], row.second);
    }
    // Nine source ids (0 to 6, 10 and 11) times seven target ids make 63. Less the five
    // same-format pairs and the three pairs from 11 refused below, that is the 55 counted above.
    for (auto [s, d] : AllPairs()) {
        EXPECT_TRUE(d == 0 || d == 4 || d == 5 || d == 7 || d == 9 || d == 10 || d == 11) << s << "->" << d;
        EXPECT_FALSE(s == 7 || s == 8 || s == 9 || s >= 12) << s << "->" << d;
    }
    // The table is not closed under chaining: 11 to 10 and 10 to 9 both exist, yet 11 to 9 is
    // refused. A lookup that searched for routes by itself would fail here.
    EXPECT_FALSE(NvcHasConversionPath(11, 5));
    EXPECT_FALSE(NvcHasConversionPath(11, 7));
    EXPECT_FALSE(NvcHasConversionPath(11, 9));
    EXPECT_FALSE(NvcHasConversionPath(0, 0));
    // Adding a pair that exists leaves it unchanged.
    NvcAddConversionPath(0, 9, 11, 11);
    // The attempted addition named 11 for both slots, so a first slot of 10 shows the old entry
    // won. The add call takes no context and the table outlives this test, which is why a pair
    // that already exists is used.
    int32_t path[2];
    ASSERT_TRUE(NvcGetConversionPath(0, 9, path));
    EXPECT_EQ(path[0], 10);
    EXPECT_EQ(NvcConversionPathCount(), 55u);
}

// What a YUV-family source holds for pixel (x, y) once brought to 4:2:0: luma and the chroma of the
// top-left pixel of its 2 x 2 block (the even row for 4:2:2 sources).
int ExpectedLuma(const ConvertTestImage& s, uint32_t x, uint32_t y, bool full)
{
    const int luma = s.Luma(x, y);
    // Format 6 is grey with values 0 to 255, squeezed here into 16 to 235 by 56283 / 65536, about
    // 219 / 255. For 255 this gives (14352165 + 32768) >> 16 = 219, plus 16 is 235; for 0 it gives
    // 16.
    if (s.Format() == 6 && !full)
        return ((luma * 56283 + 32768) >> 16) + 16;
    // Other sources keep their luma as it is, because range and matrix matter only when crossing
    // between YUV and RGB.
    return luma;
}

void ExpectedChroma(const ConvertTestImage& s, uint32_t x, uint32_t y, int* u, int* v)
{
    // Clearing the low bit of both coordinates finds the top-left pixel of the block, so pixel (3,
    // 5) reads the chroma at (2, 4). Chroma on the odd rows of a 4:2:2 source therefore never
    // enters the expected values.
    s.Chroma(x & ~1u, y & ~1u, u, v);
}

// One parameter of the suite: a format pair from the table and the picture size used for both
// source and target.
struct GraphCase
{
    int32_t source, target;
    uint32_t width, height;
};

// GoogleTest needs unique names made of letters, digits and underscores. Pair and size together
// are unique, for example 0to9_35x7.
std::string CaseName(const testing::TestParamInfo<GraphCase>& info)
{
    return std::to_string(info.param.source) + "to" + std::to_string(info.param.target) + "_" +
           std::to_string(info.param.width) + "x" + std::to_string(info.param.height);
}

// Crosses the 55 pairs with six sizes, which gives 330 cases for each parameterised test.
std::vector<GraphCase> GraphCases()
{
    // Odd sizes leave half-filled chroma blocks at the right and bottom edges, and 1 x 1 has
    // nothing but such a block. Widths 35 and 40 leave 3 and 8 pixels over after 32, so loops that
    // work in groups also have to finish a tail.
    const std::pair<uint32_t, uint32_t> sizes[] = {{1, 1}, {2, 2}, {3, 5}, {5, 3}, {35, 7}, {40, 6}};
    std::vector<GraphCase> cases;
    for (auto [s, d] : AllPairs())
        for (auto [w, h] : sizes)
            cases.push_back({s, d, w, h});
    return cases;
}

class ConvertGraphPair : public testing::TestWithParam<GraphCase>
{
};

// Four branches follow from which side is RGB. Conversions that stay within YUV or within RGB must
// be exact, while those that cross are measured against a floating-point reference, with the
// largest error collected and checked once per picture.
TEST_P(ConvertGraphPair, MatchesThePerPixelReferenceForEveryMatrixAndRange)
{
    const GraphCase c = GetParam();
    ConvertTestImage source(c.source, c.width, c.height);
    // The seed depends on size and source format alone, so a failure repeats, and all six matrix
    // and range combinations convert the same picture.
    source.FillRandom(c.width * 131 + c.height * 7 + uint32_t(c.source));
    for (int32_t matrix : {0, 1, 2}) {
        for (int32_t full : {0, 1}) {
            SCOPED_TRACE("matrix " + std::to_string(matrix) + " full " + std::to_string(full));
            // A new context per combination keeps scratch contents of an earlier run from hiding a
            // step that did not write its output.
            ContextHolder holder;
            ConvertTestImage target(c.target, c.width, c.height);
            ASSERT_TRUE(NvcDirectConvertImage(&holder.context, source.Planes(), c.source, c.width, c.height,
                                              target.Planes(), c.target, matrix, full));
            ASSERT_TRUE(target.GuardsIntact());
            int worst = 0;
            for (uint32_t y = 0; y < c.height; ++y) {
                for (uint32_t x = 0; x < c.width; ++x) {
                    if (!IsRgbFormat(c.source) && !IsRgbFormat(c.target)) {
                        // Exact equality for all three matrices also shows that the matrix has no
                        // influence when no RGB is involved.
                        ASSERT_EQ(target.Luma(x, y), ExpectedLuma(source, x, y, full == 1)) << x << "," << y;
                        int u, v, eu, ev;
                        target.Chroma(x, y, &u, &v);
                        ExpectedChroma(source, x, y, &eu, &ev);
                        ASSERT_EQ(u, eu) << x << "," << y;
                        ASSERT_EQ(v, ev) << x << "," << y;
                    } else if (!IsRgbFormat(c.source)) {
                        int u, v, rgba[4];
                        ExpectedChroma(source, x, y, &u, &v);
                        double expected[3];
                        vantrel::test::ReferenceYuvToRgb(ExpectedLuma(source, x, y, full == 1), u, v, matrix,
                                                         full == 1, expected);
                        target.Rgba(x, y, rgba);
                        // Rounding the error up makes the limit strict: an error of 2.1 counts as
                        // 3 and fails, where plain truncation to int would let 2.9 pass as 2.
                        for (int ch = 0; ch < 3; ++ch)
                            worst = std::max(worst, int(std::ceil(std::abs(rgba[ch] - expected[ch]))));
                        // YUV sources carry no alpha, so the result must be opaque.
                        ASSERT_EQ(rgba[3], 255);
                    } else if (IsRgbFormat(c.target)) {
                        int in[4], out[4];
                        source.Rgba(x, y, in);
                        target.Rgba(x, y, out);
                        // Target 7 stores three bytes per pixel, so its alpha has no counterpart
                        // in the source and is left out.
                        for (int ch = 0; ch < (c.target == 7 ? 3 : 4); ++ch)
                            ASSERT_EQ(out[ch], in[ch]) << x << "," << y << " channel " << ch;
                    } else {
                        int rgba[4];
                        source.Rgba(x, y, rgba);
                        double yuv[3];
                        vantrel::test::ReferenceRgbToYuv(rgba[0], rgba[1], rgba[2], matrix, full == 1, yuv);
                        worst = std::max(worst, int(std::ceil(std::abs(target.Luma(x, y) - yuv[0]))));
                        // One chroma sample serves a 2 x 2 block, so it is compared once, at the
                        // block's top-left pixel, while luma is compared at each pixel.
                        if (x % 2 == 0 && y % 2 == 0) {
                            // Chroma of the block's mean colour (an odd edge repeats its last pixel).
                            double mean[3] = {0, 0, 0};
                            // Clamping keeps the number of samples at four. At width 3 the block
                            // at x = 2 uses columns 2 and 2, and in a 1 x 1 picture the single
                            // pixel counts four times, so dividing by 4 still gives the mean.
                            const uint32_t xs[2] = {x, std::min(x + 1, c.width - 1)};
                            const uint32_t ys[2] = {y, std::min(y + 1, c.height - 1)};
                            for (uint32_t by : ys)
                                for (uint32_t bx : xs) {
                                    source.Rgba(bx, by, rgba);
                                    for (int ch = 0; ch < 3; ++ch)
                                        mean[ch] += rgba[ch] / 4.0;
                                }
                            vantrel::test::ReferenceRgbToYuv(mean[0], mean[1], mean[2], matrix, full == 1,
                                                             yuv);
                            int u, v;
                            target.Chroma(x, y, &u, &v);
                            worst = std::max(worst, int(std::ceil(std::abs(u - yuv[1]))));
                            worst = std::max(worst, int(std::ceil(std::abs(v - yuv[2]))));
                        }
                    }
                }
            }
            // Two steps of tolerance leave room for integer arithmetic and rounding. The exact
            // branches never touch worst, so for them this holds trivially.
            EXPECT_LE(worst, 2);
        }
    }
}

// Converts the same picture three ways, whole with vector routines, whole with scalar ones, and in
// bands, and expects identical bytes. No reference is needed here because the test above already
// ties the whole-frame result to one.
TEST_P(ConvertGraphPair, BandsOfRowsGiveTheWholeFrameBytesAndVectorEqualsScalar)
{
    const GraphCase c = GetParam();
    ConvertTestImage source(c.source, c.width, c.height);
    source.FillRandom(c.width * 31 + c.height + uint32_t(c.target));
    ContextHolder holder;
    ConvertTestImage whole(c.target, c.width, c.height);
    ASSERT_TRUE(NvcDirectConvertImage(&holder.context, source.Planes(), c.source, c.width, c.height,
                                      whole.Planes(), c.target, 1, 0));

    // The switch is global, not part of the context. The result is kept in a variable and asserted
    // after the switch is back on, since an ASSERT in between would leave later tests running on
    // scalar routines.
    NvcSetVectorRoutinesEnabled(false);
    ConvertTestImage scalar(c.target, c.width, c.height);
    const bool scalarDone = NvcDirectConvertImage(&holder.context, source.Planes(), c.source, c.width,
                                                  c.height, scalar.Planes(), c.target, 1, 0);
    NvcSetVectorRoutinesEnabled(true);
    ASSERT_TRUE(scalarDone);
    EXPECT_EQ(scalar.Bytes(), whole.Bytes());

    // Bands start at even rows; each band has its own buffer pair, as the host copier does.
    ConvertTestImage banded(c.target, c.width, c.height);
    for (uint32_t first = 0; first < c.height;) {
        // The first band has 2 rows and later ones up to 4, so height 7 splits into 2, 4 and 1.
        // Starts at 0, 2 and 6 keep each 2 x 2 chroma block inside one band, and just the last
        // band can have an odd number of rows.
        const uint32_t rows = std::min<uint32_t>(first == 0 ? 2 : 4, c.height - first);
        SNvImagePlanes from, to;
        // The format is needed because planes advance at different rates: in a 4:2:0 picture, luma
        // row 2 goes with chroma row 1.
        NvOffsetImagePlanes(source.Planes(), c.source, int32_t(first), &from);
        NvOffsetImagePlanes(banded.Planes(), c.target, int32_t(first), &to);
        SNvImageConvertBuffers band{};
        const bool done = NvcDirectConvertImage(&band, &from, c.source, c.width, rows, &to, c.target, 1, 0);
        // Released before the assertion, so a failed band does not leak its buffers.
        NvcReleaseConvertBuffers(&band);
        ASSERT_TRUE(done);
        first += rows;
    }
    EXPECT_EQ(banded.Bytes(), whole.Bytes());
    EXPECT_TRUE(banded.GuardsIntact());
}

// The generator runs before any test body, so the path table has to answer without a context
// having been initialised.
INSTANTIATE_TEST_SUITE_P(AllPairs, ConvertGraphPair, testing::ValuesIn(GraphCases()), CaseName);

TEST(ConvertGraph, BandsConvertOnSeveralThreadsWithTheirOwnBuffers)
{
    // As the host copier does: one buffer pair per band, all bands at once.
    const uint32_t w = 258, h = 96, bands = 4;
    ConvertTestImage source(4, w, h), whole(11, w, h), banded(11, w, h);
    source.FillRandom(12);
    ContextHolder holder;
    ASSERT_TRUE(NvcDirectConvertImage(&holder.context, source.Planes(), 4, w, h, whole.Planes(), 11, 2, 1));
    std::vector<std::thread> threads;
    // Each thread writes its own int element, so no lock is needed. A vector of bool would pack
    // the results into shared storage and make these writes race.
    std::vector<int> results(bands, 0);
    for (uint32_t band = 0; band < bands; ++band) {
        // The band number is captured by value because the loop changes it while threads are
        // running. Everything else is captured by reference and outlives the threads, which are
        // joined below.
        threads.emplace_back([&, band] {
            const uint32_t rows = h / bands;
            SNvImagePlanes from, to;
            NvOffsetImagePlanes(source.Planes(), 4, int32_t(band * rows), &from);
            NvOffsetImagePlanes(banded.Planes(), 11, int32_t(band * rows), &to);
            SNvImageConvertBuffers buffers{};
            // Repeating with the same pair also covers calls that find buffers left by an earlier
            // one. Five successes are expected from each band.
            for (int repeat = 0; repeat < 5; ++repeat)
                results[band] += NvcDirectConvertImage(&buffers, &from, 4, w, rows, &to, 11, 2, 1) ? 1 : 0;
            NvcReleaseConvertBuffers(&buffers);
        });
    }
    // No assertion may return between starting and joining, because destroying a joinable
    // std::thread terminates the program.
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_EQ(results, std::vector<int>(bands, 5));
    EXPECT_EQ(banded.Bytes(), whole.Bytes());
}

TEST(ConvertGraph, EveryPairAlsoConvertsWhileChangingSize)
{
    // Each entry is a source size and a target size: one enlarges, one shrinks, and one starts
    // from a single pixel.
    const std::pair<uint32_t, uint32_t> sizes[][2] = {{{7, 5}, {12, 9}}, {{12, 9}, {5, 3}}, {{1, 1}, {3, 2}}};
    for (auto [s, d] : AllPairs()) {
        for (const auto& size : sizes) {
            SCOPED_TRACE(std::to_string(s) + "->" + std::to_string(d) + " from " +
                         std::to_string(size[0].first) + "x" + std::to_string(size[0].second));
            ConvertTestImage source(s, size[0].first, size[0].second);
            source.FillRandom(uint32_t(s * 19 + d));
            ConvertTestImage vector(d, size[1].first, size[1].second),
                scalar(d, size[1].first, size[1].second);
            ContextHolder holder;
            ASSERT_TRUE(NvcConvertImage(&holder.context, source.Planes(), s, size[0].first, size[0].second,
                                        vector.Planes(), d, size[1].first, size[1].second, 0, 0));
            EXPECT_TRUE(vector.GuardsIntact());
            // No reference picture exists for the resized output, so the check is that both kinds
            // of routine agree byte for byte. As above, the switch is restored before anything can
            // return.
            NvcSetVectorRoutinesEnabled(false);
            const bool done =
                NvcConvertImage(&holder.context, source.Planes(), s, size[0].first, size[0].second,
                                scalar.Planes(), d, size[1].first, size[1].second, 0, 0);
            NvcSetVectorRoutinesEnabled(true);
            ASSERT_TRUE(done);
            EXPECT_EQ(vector.Bytes(), scalar.Bytes());
        }
    }
}

TEST(ConvertGraph, IntermediatesUseTheConversionPairAndAreReused)
{
    ContextHolder holder;
    ConvertTestImage source(0, 64, 32);
    source.FillRandom(1);
    ConvertTestImage argb(9, 64, 32);
    ASSERT_TRUE(NvcDirectConvertImage(&holder.context, source.Planes(), 0, 64, 32, argb.Planes(), 9, 0, 0));
    ASSERT_NE(holder.context.conversion.buffers[0], nullptr);
    EXPECT_EQ(holder.context.conversion.buffers[1], nullptr);
    // The path 0 to 10 to 9 has one intermediate, so just buffer 0 is filled. A 64 x 32 RGBA
    // picture needs 8192 bytes, yet the capacity is 32768; with the sizes below, this fits
    // rounding up to multiples of 32768.
    EXPECT_EQ(holder.context.conversion.capacities[0], 32768u);
    EXPECT_EQ(holder.context.scaling.buffers[0], nullptr);
    // The ARGB result is the RGBA result reordered.
    ConvertTestImage rgba(10, 64, 32);
    ASSERT_TRUE(NvcDirectConvertImage(&holder.context, source.Planes(), 0, 64, 32, rgba.Planes(), 10, 0, 0));
    for (uint32_t y = 0; y < 32; ++y)
        for (uint32_t x = 0; x < 64; ++x) {
            // Rgba hands back channels in one order whatever the byte order of the format, so
            // equal arrays mean the pictures differ in layout alone.
            int a[4], b[4];
            argb.Rgba(x, y, a);
            rgba.Rgba(x, y, b);
            ASSERT_EQ(std::vector<int>(a, a + 4), std::vector<int>(b, b + 4));
        }

    const uint8_t* first = holder.context.conversion.buffers[0];
    ASSERT_TRUE(NvcDirectConvertImage(&holder.context, source.Planes(), 0, 64, 32, argb.Planes(), 9, 0, 0));
    // An unchanged address shows that a request which fits the present capacity does not allocate
    // again.
    EXPECT_EQ(holder.context.conversion.buffers[0], first);

    ConvertTestImage yuyv(1, 200, 100);
    yuyv.FillRandom(2);
    ConvertTestImage bgra(11, 200, 100);
    // Passes the buffer pair itself instead of the context, as the band tests do. Going from 1
    // through 0 and 10 to 11 needs both buffers, and the first has to grow because 38400 exceeds
    // 32768.
    ASSERT_TRUE(NvcDirectConvertImage(&holder.context.conversion, yuyv.Planes(), 1, 200, 100, bgra.Planes(),
                                      11, 1, 0));
    EXPECT_EQ(holder.context.conversion.capacities[0],
              65536u); // YUV420P 200 x 100 at pitches 256, 128: 38400
    EXPECT_EQ(holder.context.conversion.capacities[1], 98304u); // RGBA 200 x 100 at pitch 832: 83200
    // Reset empties the pair, and the holder's destructor still releases the context afterwards,
    // so release has to accept a context that was already reset.
    NvcResetImageConvertContext(&holder.context);
    EXPECT_EQ(holder.context.conversion.buffers[0], nullptr);
    EXPECT_EQ(holder.context.conversion.capacities[1], 0u);
}

TEST(ConvertGraph, UnsupportedPairsFailWithTheirMessages)
{
    ContextHolder holder;
    ConvertTestImage bgra(11, 4, 4), nv21(5, 4, 4), p10(14, 4, 4), yuv(0, 4, 4), yuyv(1, 4, 4), rgb(7, 4, 4);
    // Take is called after each failing conversion, so every comparison sees the message of that
    // call alone.
    vantrel::test::CapturedStderr err;
    EXPECT_FALSE(NvcDirectConvertImage(&holder.context, bgra.Planes(), 11, 4, 4, nv21.Planes(), 5, 0, 0));
    EXPECT_EQ(err.Take(), "Pixel format conversion from 11 to 5 is not supported!\n");
    // The step table does know 14 to 0, as the ten-bit test below shows, but this entry point
    // accepts only pairs from the path table.
    EXPECT_FALSE(NvcDirectConvertImage(&holder.context, p10.Planes(), 14, 4, 4, yuv.Planes(), 0, 0, 0));
    EXPECT_EQ(err.Take(), "Pixel format conversion from 14 to 0 is not supported!\n");
    ConvertTestImage yuyvLarge(1, 8, 8);
    EXPECT_FALSE(NvcConvertImage(&holder.context, yuyv.Planes(), 1, 4, 4, yuyvLarge.Planes(), 1, 8, 8, 0, 0));
    EXPECT_EQ(err.Take(), "Scaling image from pixel format 1 to 1 is not supported!\n");
    ConvertTestImage yuvLarge(0, 8, 8);
    EXPECT_FALSE(NvcConvertImage(&holder.context, rgb.Planes(), 7, 4, 4, yuvLarge.Planes(), 0, 8, 8, 0, 0));
    EXPECT_EQ(err.Take(), "Scaling image from pixel format 7 to 0 is not supported!\n");
    // The single-step function does not chain through intermediates and reports with its own
    // wording, which begins with "Direct".
    EXPECT_FALSE(NvcConvertImageStep(yuv.Planes(), 0, 4, 4, yuyv.Planes(), 1, 0, 0));
    EXPECT_EQ(err.Take(), "Direct pixel format conversion from 0 to 1 is not supported!\n");

    // A missing plane fails the call instead of crashing it.
    SNvImagePlanes missing = *yuv.Planes();
    missing.planes[2] = nullptr;
    ConvertTestImage rgba(10, 4, 4), rgbaSmall(10, 2, 2);
    EXPECT_FALSE(NvcDirectConvertImage(&holder.context, &missing, 0, 4, 4, rgba.Planes(), 10, 0, 0));
    EXPECT_EQ(err.Take(), "Plane 2 of an image of pixel format 0 is missing!\n");
    EXPECT_FALSE(NvcConvertImage(&holder.context, &missing, 0, 4, 4, rgbaSmall.Planes(), 10, 2, 2, 0, 0));
    EXPECT_FALSE(err.Take().isEmpty());
}

TEST(ConvertGraph, TenBitStepsRunThroughTheStepTable)
{
    ConvertTestImage p10(14, 5, 3), out8(0, 5, 3), p010(16, 5, 3), p422(15, 5, 3);
    // The second argument limits the random samples to 1023, the largest 10-bit code.
    p10.FillRandom(3, 1023);
    p422.FillRandom(4, 1023);
    EXPECT_TRUE(NvcConvertImageStep(p10.Planes(), 14, 5, 3, out8.Planes(), 0, 0, 0));
    EXPECT_EQ(out8.Luma(4, 2), p10.Sample16(0, 4, 2) >> 2);
    EXPECT_TRUE(NvcConvertImageStep(p10.Planes(), 14, 5, 3, p010.Planes(), 16, 0, 0));
    // In the interleaved chroma plane, sample 1 is the V of the first pair, taken from plane 2.
    // Shifting left by 6 puts the ten bits at the top of the word, so 1023 becomes 0xFFC0.
    EXPECT_EQ(p010.Sample16(1, 1, 1), uint16_t(p10.Sample16(2, 0, 1) << 6));
    EXPECT_TRUE(NvcConvertImageStep(p422.Planes(), 15, 5, 3, out8.Planes(), 0, 0, 0));
    // Three source rows give two chroma rows. Row 2 has no partner to be averaged with, so it is
    // reduced alone.
    EXPECT_EQ(out8.Row(1, 1)[2], p422.Sample16(1, 2, 2) >> 2);
}

TEST(ConvertGraph, PlannerConvertsAtTheSmallerSize)
{
    using Plan = std::vector<std::pair<int32_t, int32_t>>;
    // Flattens a plan into comparable pairs: kind 1 is a conversion shown with its target format,
    // and the other kind is scaling, shown with -1. A refused plan becomes {-9, -9}, which cannot
    // be mistaken for an empty one.
    auto plan = [](int32_t s, int32_t d, bool shrink) {
        std::vector<SNvImageConvertStep> steps;
        Plan out;
        if (!NvcPlanConvertScale(s, d, shrink, &steps))
            return Plan{{-9, -9}};
        for (const SNvImageConvertStep& step : steps)
            out.emplace_back(step.kind, step.kind == 1 ? step.targetFormat : -1);
        return out;
    };
    EXPECT_EQ(plan(0, 10, true), (Plan{{0, -1}, {1, 10}}));
    EXPECT_EQ(plan(10, 0, false), (Plan{{1, 0}, {0, -1}}));
    EXPECT_EQ(plan(0, 10, false), (Plan{{1, 10}, {0, -1}}));
    // Neither 2 nor 7 is scaled directly, so the plan converts to 0, scales there and converts
    // again.
    EXPECT_EQ(plan(2, 7, true), (Plan{{1, 0}, {0, -1}, {1, 7}}));
    EXPECT_EQ(plan(2, 0, false), (Plan{{1, 0}, {0, -1}}));
    EXPECT_EQ(plan(1, 1, true), (Plan{{-9, -9}}));
    EXPECT_EQ(plan(7, 0, true), (Plan{{-9, -9}}));
    // Format 2 can be converted to 0 and scaled, but the table has no way back to 2, so the plan
    // is refused.
    EXPECT_EQ(plan(2, 2, false), (Plan{{-9, -9}}));
}

TEST(ConvertGraph, ConvertImageScalesThenConvertsWhenShrinkingAndTheReverseWhenEnlarging)
{
    ContextHolder holder;
    ConvertTestImage yuv(0, 64, 36);
    yuv.FillRandom(5);
    // Shrinking: scale in YUV420P into scaling buffer 0, then convert into the destination.
    ConvertTestImage rgba(10, 32, 18);
    ASSERT_TRUE(NvcConvertImage(&holder.context, yuv.Planes(), 0, 64, 36, rgba.Planes(), 10, 32, 18, 0, 0));
    // One scaling buffer is enough, because the last step writes straight into the destination.
    // The expected picture is then built by hand from the same two steps at the same sizes.
    EXPECT_NE(holder.context.scaling.buffers[0], nullptr);
    EXPECT_EQ(holder.context.scaling.buffers[1], nullptr);
    ConvertTestImage small(0, 32, 18), expected(10, 32, 18);
    ASSERT_TRUE(NvcScaleImage(nullptr, yuv.Planes(), 0, 64, 36, small.Planes(), 32, 18));
    ASSERT_TRUE(
        NvcDirectConvertImage(&holder.context, small.Planes(), 0, 32, 18, expected.Planes(), 10, 0, 0));
    EXPECT_EQ(rgba.Bytes(), expected.Bytes());

    // Enlarging: convert to YUV420P at the small size, then scale.
    ConvertTestImage large(0, 64, 36), expectedLarge(0, 64, 36), converted(0, 32, 18);
    // The shrunk picture from above is now the source, and a different matrix and range show that
    // both are passed on to the conversion step.
    ASSERT_TRUE(NvcConvertImage(&holder.context, rgba.Planes(), 10, 32, 18, large.Planes(), 0, 64, 36, 1, 1));
    ASSERT_TRUE(
        NvcDirectConvertImage(&holder.context, rgba.Planes(), 10, 32, 18, converted.Planes(), 0, 1, 1));
    ASSERT_TRUE(NvcScaleImage(nullptr, converted.Planes(), 0, 32, 18, expectedLarge.Planes(), 64, 36));
    EXPECT_EQ(large.Bytes(), expectedLarge.Bytes());

    // Neither side scalable: YUV422P to RGB24 goes through YUV420P scaled in the middle.
    ConvertTestImage p422(2, 30, 20), rgb(7, 15, 10), mid(0, 30, 20), midSmall(0, 15, 10),
        rgbExpected(7, 15, 10);
    p422.FillRandom(6);
    ASSERT_TRUE(NvcConvertImage(&holder.context, p422.Planes(), 2, 30, 20, rgb.Planes(), 7, 15, 10, 2, 0));
    ASSERT_TRUE(NvcDirectConvertImage(&holder.context, p422.Planes(), 2, 30, 20, mid.Planes(), 0, 2, 0));
    ASSERT_TRUE(NvcScaleImage(nullptr, mid.Planes(), 0, 30, 20, midSmall.Planes(), 15, 10));
    ASSERT_TRUE(
        NvcDirectConvertImage(&holder.context, midSmall.Planes(), 0, 15, 10, rgbExpected.Planes(), 7, 2, 0));
    EXPECT_EQ(rgb.Bytes(), rgbExpected.Bytes());
    EXPECT_TRUE(rgb.GuardsIntact());

    // Same format, same size: a plain copy; NV12 to NV21 swaps every chroma pair.
    ConvertTestImage nv12(4, 7, 5), copy(4, 7, 5), nv21(5, 7, 5);
    nv12.FillRandom(7);
    ASSERT_TRUE(NvcConvertImage(&holder.context, nv12.Planes(), 4, 7, 5, copy.Planes(), 4, 7, 5, 0, 0));
    EXPECT_EQ(copy.Bytes(), nv12.Bytes());
    ASSERT_TRUE(NvcConvertImage(&holder.context, nv12.Planes(), 4, 7, 5, nv21.Planes(), 5, 7, 5, 0, 0));
    EXPECT_EQ(nv21.Row(1, 2)[0], nv12.Row(1, 2)[1]);
    // Width 7 gives four chroma pairs, so bytes 6 and 7 are the last pair, half of which lies past
    // the picture's edge, in the last of three chroma rows.
    EXPECT_EQ(nv21.Row(1, 2)[7], nv12.Row(1, 2)[6]);
}

} // namespace
