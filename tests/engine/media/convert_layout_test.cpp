// Sample layout conversions, mask multiplication and the 10-bit and 16-bit conversions.
#include "engine/media/convert/nv_high_bit_convert.h"
#include "engine/media/convert/nv_image_convert_context.h"
#include "engine/media/convert/nv_layout_convert.h"
#include "tests/engine/media/convert_test_image.h"

#include <gtest/gtest.h>

#include <iterator>
#include <string>
#include <vector>

namespace {

using vantrel::test::ConvertTestImage;

// A 5 x 3 picture has three chroma columns and two chroma rows. The last column comes from a
// half-used pixel pair, and the last chroma row from a luma row without a partner.
TEST(ConvertLayout, PackedOddSizesTakeChromaFromEvenRowsAndTouchNothingMore)
{
    ConvertTestImage yuyv(1, 5, 3), planar(0, 5, 3), nv21(5, 5, 3);
    yuyv.FillRandom(1);
    NvcDeinterleavePackedRows(yuyv.Planes(), planar.Planes(), 5, 3);
    // The final argument puts V before U in the interleaved plane, as the byte checks below
    // confirm.
    NvcYuyvToSemiPlanar(yuyv.Planes(), nv21.Planes(), 5, 3, true);
    EXPECT_TRUE(planar.GuardsIntact());
    EXPECT_TRUE(nv21.GuardsIntact());
    for (uint32_t y = 0; y < 3; ++y)
        for (uint32_t x = 0; x < 5; ++x) {
            ASSERT_EQ(planar.Luma(x, y), yuyv.Luma(x, y));
            ASSERT_EQ(nv21.Luma(x, y), yuyv.Luma(x, y));
        }
    for (uint32_t i = 0; i < 2; ++i)
        for (uint32_t cx = 0; cx < 3; ++cx) {
            // A packed pair takes four bytes: Y0, U, Y1, V. Chroma row 1 comes from packed row 2,
            // so the chroma of packed row 1 is dropped, not averaged.
            const uint8_t* packed = yuyv.Row(0, int32_t(2 * i));
            EXPECT_EQ(planar.Row(1, int32_t(i))[cx], packed[4 * cx + 1]);
            EXPECT_EQ(planar.Row(2, int32_t(i))[cx], packed[4 * cx + 3]);
            EXPECT_EQ(nv21.Row(1, int32_t(i))[2 * cx], packed[4 * cx + 3]); // V first
            EXPECT_EQ(nv21.Row(1, int32_t(i))[2 * cx + 1], packed[4 * cx + 1]);
        }

    // This order puts chroma first: U, Y0, V, Y1. The second pair starts at byte 4, so pixel 2 has
    // its luma at byte 5, U at byte 4 and V at byte 6.
    ConvertTestImage uyvy(3, 3, 2), fromUyvy(0, 3, 2);
    uyvy.FillRandom(2);
    NvcUyvyToYuv420P(uyvy.Planes(), fromUyvy.Planes(), 3, 2);
    EXPECT_TRUE(fromUyvy.GuardsIntact());
    EXPECT_EQ(fromUyvy.Luma(2, 1), uyvy.Row(0, 1)[5]); // Y0 of the second pair
    EXPECT_EQ(fromUyvy.Row(1, 0)[1], uyvy.Row(0, 0)[4]);
    EXPECT_EQ(fromUyvy.Row(2, 0)[1], uyvy.Row(0, 0)[6]);
}

// Five rows give three chroma rows, copied unchanged from source rows 0, 2 and 4. The 10-bit
// version of this reduction averages two rows instead, so the two rules must not be swapped.
TEST(ConvertLayout, Yuv422PHalvesItsChromaRows)
{
    ConvertTestImage source(2, 6, 5), target(0, 6, 5);
    source.FillRandom(3);
    NvcYuv422PToYuv420P(source.Planes(), target.Planes(), 6, 5);
    for (int32_t i = 0; i < 3; ++i)
        for (int p = 1; p <= 2; ++p)
            EXPECT_EQ(memcmp(target.Row(p, i), source.Row(p, 2 * i), 3), 0);
    EXPECT_TRUE(target.GuardsIntact());
}

TEST(ConvertLayout, GrayToYuvPerRange)
{
    ConvertTestImage grey(6, 3, 3), limited(0, 3, 3), full(0, 3, 3);
    // Both ends of the range and a middle value. For limited range, 128 gives (7204224 + 32768) >>
    // 16 = 110, plus 16 is 126; full range keeps the values as they are.
    grey.Row(0, 0)[0] = 0, grey.Row(0, 0)[1] = 255, grey.Row(0, 0)[2] = 128;
    NvcGray8ToYuv420P(grey.Planes(), limited.Planes(), 3, 3, 0);
    NvcGray8ToYuv420P(grey.Planes(), full.Planes(), 3, 3, 1);
    EXPECT_EQ(limited.Row(0, 0)[0], 16);
    EXPECT_EQ(limited.Row(0, 0)[1], 235);
    EXPECT_EQ(limited.Row(0, 0)[2], 126);
    EXPECT_EQ(full.Row(0, 0)[1], 255);
    EXPECT_EQ(full.Row(0, 0)[2], 128);
    // Grey has no colour, so chroma is the neutral 128 whatever the range. A 3 x 3 picture has 2 x
    // 2 chroma samples.
    for (int32_t i = 0; i < 2; ++i)
        for (int32_t x = 0; x < 2; ++x)
            EXPECT_EQ(limited.Row(2, i)[x], 128);
    EXPECT_TRUE(limited.GuardsIntact());
}

TEST(ConvertLayout, RgbByteOrders)
{
    ConvertTestImage rgba(10, 5, 2), rgb(7, 5, 2), argb(9, 5, 2), bgra(11, 5, 2), back(10, 5, 2);
    rgba.FillRandom(4);
    NvcRgbaToRgb24(rgba.Planes(), rgb.Planes(), 5, 2);
    NvcRgbaToArgb(rgba.Planes(), argb.Planes(), 5, 2);
    NvcSwapRedBlue(rgba.Planes(), bgra.Planes(), 5, 2);
    // Exchanging red and blue is its own inverse, so applying it twice must restore the original
    // bytes.
    NvcSwapRedBlue(bgra.Planes(), back.Planes(), 5, 2);
    // Looks at pixel 4 of the second row, the last of an odd width, where a loop working in groups
    // has to handle the remainder. Its offset is 16 at four bytes per pixel and 12 at three.
    const uint8_t* p = rgba.Row(0, 1) + 16;
    EXPECT_EQ(std::vector<uint8_t>(rgb.Row(0, 1) + 12, rgb.Row(0, 1) + 15),
              (std::vector<uint8_t>{p[0], p[1], p[2]}));
    EXPECT_EQ(std::vector<uint8_t>(argb.Row(0, 1) + 16, argb.Row(0, 1) + 20),
              (std::vector<uint8_t>{p[3], p[0], p[1], p[2]}));
    EXPECT_EQ(std::vector<uint8_t>(bgra.Row(0, 1) + 16, bgra.Row(0, 1) + 20),
              (std::vector<uint8_t>{p[2], p[1], p[0], p[3]}));
    EXPECT_EQ(back.Bytes(), rgba.Bytes());
    EXPECT_TRUE(rgb.GuardsIntact());
}

TEST(ConvertLayout, MultiplyByMask)
{
    ConvertTestImage image(10, 3, 1);
    uint8_t* p = image.Row(0, 0);
    for (int i = 0; i < 12; ++i)
        p[i] = uint8_t(i * 23);
    // Replaces 184 with 255 in the first byte of the third pixel, so that full intensity meets the
    // half mask.
    p[8] = 255;
    // The multiplication overwrites its own input, so the original bytes have to be saved first.
    const std::vector<uint8_t> before(p, p + 12);
    const uint8_t mask[3] = {255, 0, 128};
    NvcMultiplyByMask(image.Planes(), image.Planes(), mask, 3, 3, 1); // in place
    // A mask of 255 leaves the pixel exactly as it was, and 0 clears all four bytes, alpha
    // included.
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(p[i], before[size_t(i)]);
        EXPECT_EQ(p[4 + i], 0);
    }
    EXPECT_EQ(p[8], 128);
    for (int i = 9; i < 12; ++i) {
        const uint32_t x = before[size_t(i)], product = x * 128;
        // Divides by 255 without a division, to within half a step. For 207 the product is 26496,
        // and (26496 + 103 + 128) >> 8 = 104, where the exact value is 103.9.
        EXPECT_EQ(p[i], (product + (product >> 8) + 128) >> 8);
        EXPECT_NEAR(p[i], x * 128 / 255.0, 0.5);
    }
}

TEST(ConvertHighBit, TenBitToEightBit)
{
    ConvertTestImage p10(14, 5, 3), out(0, 5, 3);
    p10.FillRandom(5, 1023);
    // Edge codes: 1023 >> 2 is 255, and 4 >> 2 is 1, the smallest code that does not become zero.
    p10.SetSample16(0, 0, 0, 1023);
    p10.SetSample16(0, 1, 0, 4);
    p10.SetSample16(0, 2, 0, 0xFFFF); // out-of-range samples keep the low 8 bits of v / 4
    NvcConvertYuv420P10ToYuv420P(p10.Planes(), out.Planes(), 5, 3);
    EXPECT_EQ(out.Row(0, 0)[0], 255);
    EXPECT_EQ(out.Row(0, 0)[1], 1);
    EXPECT_EQ(out.Row(0, 0)[2], 255);
    for (int32_t p = 0; p < 3; ++p)
        for (int32_t y = 0; y < p10.Rows(p); ++y)
            for (int32_t x = 0; x < (p == 0 ? 5 : 3); ++x)
                ASSERT_EQ(out.Row(p, y)[x], uint8_t(p10.Sample16(p, x, y) >> 2));
    EXPECT_TRUE(out.GuardsIntact());

    ConvertTestImage p422(15, 5, 3), out422(0, 5, 3);
    p422.FillRandom(6, 1023);
    // Averaging two rows and dropping two bits are one shift by 3, rounded down. Here 1023 + 1021
    // = 2044, and 2044 >> 3 = 255; rounding to nearest would give 256, which does not fit a byte.
    p422.SetSample16(1, 0, 0, 1023);
    p422.SetSample16(1, 0, 1, 1021);
    NvcConvert10BitPlanarTo8Bit(p422.Planes(), out422.Planes(), 5, 3);
    EXPECT_EQ(out422.Row(1, 0)[0], 255);
    for (int32_t p = 1; p <= 2; ++p)
        for (int32_t x = 0; x < 3; ++x) {
            EXPECT_EQ(out422.Row(p, 0)[x], (p422.Sample16(p, x, 0) + p422.Sample16(p, x, 1)) >> 3);
            EXPECT_EQ(out422.Row(p, 1)[x], p422.Sample16(p, x, 2) >> 2); // odd last row alone
        }
    EXPECT_TRUE(out422.GuardsIntact());
}

// The widths 15, 16 and 33 lie around multiples of 16, and 1920 is a whole video row, so both full
// groups and remainders are compared.
TEST(ConvertHighBit, VectorAndScalarGiveTheSameBytes)
{
    for (uint32_t width : {1u, 15u, 16u, 33u, 1920u}) {
        for (int32_t format : {14, 15}) {
            ConvertTestImage in(format, width, 5), vector(0, width, 5), scalar(0, width, 5);
            // Samples beyond 10 bits are deliberate, because the two kinds of routine could narrow
            // them differently. For 1024, the shift gives 256, which truncates to 0 but saturates
            // to 255. Two samples of 65535 also add up to more than 16 bits hold.
            in.FillRandom(width, 65535);
            auto run = [&](ConvertTestImage* out) {
                if (format == 14)
                    NvcConvertYuv420P10ToYuv420P(in.Planes(), out->Planes(), width, 5);
                else
                    NvcConvert10BitPlanarTo8Bit(in.Planes(), out->Planes(), width, 5);
            };
            run(&vector);
            NvcSetVectorRoutinesEnabled(false);
            run(&scalar);
            // The switch is global, so it goes back on before an assertion can leave the test.
            NvcSetVectorRoutinesEnabled(true);
            ASSERT_EQ(vector.Bytes(), scalar.Bytes()) << format << " " << width;
            ASSERT_TRUE(vector.GuardsIntact());
        }
    }
}

// P010 to NV12 keeps the top 8 of the 10 significant bits, rounded down as the planar 10-bit
// reduction rounds, whatever the low 6 bits hold: on odd sizes, through both routine kinds, the
// bytes equal the planar reduction of the same 10-bit picture, and nothing past the rows is written.
TEST(ConvertHighBit, P010ToNV12ReducesByThePlanarRule)
{
    // Each expected value is the sample's top byte. 0x00FF holds code 3 and gives 0, while 0x0100
    // holds code 4 and gives 1. 0x40C0 holds code 259, and 259 / 4 = 64.75 must become 64, not 65.
    const struct
    {
        uint16_t sample;
        uint8_t expected;
    } edges[] = {{0xFFC0, 255}, {0xFFFF, 255}, {0x8000, 128}, {0x803F, 128}, {0x40C0, 64},
                 {0x0100, 1},   {0x00FF, 0},   {0x00C0, 0},   {0, 0}};
    for (uint32_t width : {1u, 5u, 16u, 33u, 1921u})
        for (uint32_t height : {1u, 2u, 5u})
            for (bool vector : {true, false}) {
                const std::string what =
                    std::to_string(width) + "x" + std::to_string(height) + (vector ? " vector" : " scalar");
                ConvertTestImage p010(16, width, height), nv12(4, width, height);
                p010.FillRandom(width * 7 + height, 65535);
                // Two samples per pair, with the pair count rounded up: width 5 has 6 chroma
                // samples, width 1 has 2.
                const uint32_t chromaSamples = 2 * ((width + 1) / 2);
                // Edge samples where the rows are long enough: along the first Y row and the last
                // chroma row.
                for (uint32_t i = 0; i < std::size(edges); ++i) {
                    if (i < width)
                        p010.SetSample16(0, int32_t(i), 0, edges[i].sample);
                    // Written after the random fill, which would otherwise overwrite the edges.
                    // The last chroma row is used because a write or read that runs too far is
                    // likeliest to matter there.
                    if (i < chromaSamples)
                        p010.SetSample16(1, int32_t(i), p010.Rows(1) - 1, edges[i].sample);
                }
                // The same picture as planar 10-bit codes, reduced by the planar routine.
                ConvertTestImage p10(14, width, height), planar8(0, width, height);
                for (int32_t y = 0; y < p010.Rows(0); ++y)
                    for (uint32_t x = 0; x < width; ++x)
                        p10.SetSample16(0, int32_t(x), y, uint16_t(p010.Sample16(0, int32_t(x), y) >> 6));
                // Splits the interleaved plane as it shifts: even samples go to plane 1 as U, odd
                // ones to plane 2 as V.
                for (int32_t y = 0; y < p010.Rows(1); ++y)
                    for (uint32_t x = 0; x < (width + 1) / 2; ++x)
                        for (int32_t c = 0; c < 2; ++c)
                            p10.SetSample16(1 + c, int32_t(x), y,
                                            uint16_t(p010.Sample16(1, int32_t(2 * x) + c, y) >> 6));
                // The planar reference is computed with vector routines on in both passes. Only
                // the P010 routine runs under the chosen setting.
                NvcConvertYuv420P10ToYuv420P(p10.Planes(), planar8.Planes(), width, height);

                NvcSetVectorRoutinesEnabled(vector);
                NvcConvertP010ToNV12(p010.Planes(), nv12.Planes(), width, height);
                NvcSetVectorRoutinesEnabled(true);
                // The fixed values are checked first, so an error shared by the P010 and the
                // planar routine cannot pass unnoticed.
                for (uint32_t i = 0; i < std::size(edges); ++i) {
                    if (i < width)
                        ASSERT_EQ(nv12.Row(0, 0)[i], edges[i].expected) << what << " edge " << i;
                    if (i < chromaSamples)
                        ASSERT_EQ(nv12.Row(1, nv12.Rows(1) - 1)[i], edges[i].expected)
                            << what << " chroma edge " << i;
                }
                for (int32_t y = 0; y < nv12.Rows(0); ++y)
                    for (uint32_t x = 0; x < width; ++x)
                        ASSERT_EQ(nv12.Row(0, y)[x], planar8.Row(0, y)[x]) << what << " Y " << x << "," << y;
                for (int32_t y = 0; y < nv12.Rows(1); ++y)
                    for (uint32_t x = 0; x < (width + 1) / 2; ++x) {
                        ASSERT_EQ(nv12.Row(1, y)[2 * x], planar8.Row(1, y)[x])
                            << what << " U " << x << "," << y;
                        ASSERT_EQ(nv12.Row(1, y)[2 * x + 1], planar8.Row(2, y)[x])
                            << what << " V " << x << "," << y;
                    }
                ASSERT_TRUE(nv12.GuardsIntact()) << what;
                ASSERT_TRUE(p010.GuardsIntact()) << what;
            }
}

// Covers two conversions: packing planar 10-bit samples into the top bits of 16-bit words, and the
// reverse shift with a bias added.
TEST(ConvertHighBit, P010PackingAndRows)
{
    ConvertTestImage p10(14, 5, 3), p010(16, 5, 3);
    p10.FillRandom(7, 1023);
    NvcYuv420P10ToP010(p10.Planes(), p010.Planes(), 5, 3);
    for (int32_t y = 0; y < 2; ++y)
        for (int32_t x = 0; x < 3; ++x) {
            EXPECT_EQ(p010.Sample16(1, 2 * x, y), uint16_t(p10.Sample16(1, x, y) << 6));
            EXPECT_EQ(p010.Sample16(1, 2 * x + 1, y), uint16_t(p10.Sample16(2, x, y) << 6));
        }
    EXPECT_EQ(p010.Sample16(0, 4, 2), uint16_t(p10.Sample16(0, 4, 2) << 6));
    EXPECT_TRUE(p010.GuardsIntact());

    ConvertTestImage source(16, 5, 3), biased(16, 5, 3);
    const uint16_t samples[3] = {0xFFC0, 0x8000, 0};
    // The expected values are (sample >> 6) + 1024: 0xFFC0 gives 1023 + 1024 = 2047, 0x8000 gives
    // 512 + 1024 = 1536, and 0 gives the bias itself.
    const uint16_t expected[3] = {2047, 1536, 1024};
    for (int32_t p = 0; p < 2; ++p)
        for (int32_t y = 0; y < source.Rows(p); ++y)
            for (int32_t x = 0; x < (p == 0 ? 5 : 6); ++x)
                source.SetSample16(p, x, y, samples[(x + y) % 3]);
    NvcConvertP010Rows(source.Planes(), biased.Planes(), 5, 3, 1024);
    for (int32_t p = 0; p < 2; ++p)
        for (int32_t y = 0; y < source.Rows(p); ++y)
            for (int32_t x = 0; x < (p == 0 ? 5 : 6); ++x)
                ASSERT_EQ(biased.Sample16(p, x, y), expected[(x + y) % 3]);
    EXPECT_TRUE(biased.GuardsIntact());
}

// Packed 16-bit 4:2:2 rows (Y0, U, Y1, V) as the GPU reads them back, stored as a YUYV-shaped plane
// of 16-bit samples.
struct Packed16
{
    // Each pair of pixels takes 8 bytes, and 6 more pad the row. Width 9 gives a pitch of 46, so
    // rows do not start at multiples of 8 and a reader must follow the pitch.
    Packed16(uint32_t w, uint32_t h) : width(w), height(h), pitch(int32_t(8 * ((w + 1) / 2) + 6))
    {
        data.assign(size_t(pitch) * h, 0);
        // Runs over whole pairs, so with an odd width the unused second luma of the last pair is
        // filled as well.
        for (uint32_t y = 0; y < h; ++y)
            for (uint32_t i = 0; i < 2 * ((w + 1) / 2); ++i) {
                const uint16_t v = uint16_t((y * 977 + i * 131 + 900) % 2048);
                memcpy(data.data() + size_t(pitch) * y + 4 * i, &v, 2);
                // The chroma slot at step i is U when i is even and V when it is odd. Values stay
                // below 2048, so some lie under the bias of 1024 and some over it.
                const uint16_t c = uint16_t((y * 313 + i * 71 + 1000) % 2048);
                memcpy(data.data() + size_t(pitch) * y + 4 * i + 2, &c, 2);
            }
        // The descriptor points into data, so data must not be resized after this.
        planes = {{data.data(), nullptr, nullptr, nullptr}, {pitch, 0, 0, 0}};
    }
    uint16_t At(uint32_t x, uint32_t y, int component) const // component 0 Y of pixel x, 1 U, 2 V
    {
        const uint32_t group = x / 2;
        // The index counts 16-bit samples, four to a pair. Pixel 5 is in group 2: its luma is
        // sample 10, its U sample 9 and its V sample 11.
        const uint32_t index =
            component == 0 ? 4 * group + 2 * (x % 2) : 4 * group + (component == 1 ? 1 : 3);
        uint16_t v;
        memcpy(&v, data.data() + size_t(pitch) * y + 2 * index, 2);
        return v;
    }
    uint32_t width, height;
    int32_t pitch;
    std::vector<uint8_t> data;
    SNvImagePlanes planes;
};

// The three targets differ in chroma: planar 4:2:0 and P010 take it from even rows, while planar
// 4:2:2 keeps it for each row.
TEST(ConvertHighBit, PackedRowsSplitIntoEachLayoutWithAndWithoutBias)
{
    const uint32_t w = 9, h = 5;
    const Packed16 packed(w, h);
    for (bool biased : {false, true}) {
        const uint16_t bias = biased ? 1024 : 0;
        ConvertTestImage p420(14, w, h), p422(15, w, h), p010(16, w, h);
        NvcDeinterleavePackedRowsDispatch(&packed.planes, p420.Planes(), w, h, biased);
        NvcSplitRowsDispatchA(&packed.planes, p422.Planes(), w, h, biased);
        NvcSplitRowsDispatchB(&packed.planes, p010.Planes(), w, h, biased);
        for (uint32_t y = 0; y < h; ++y)
            for (uint32_t x = 0; x < w; ++x) {
                // The subtraction wraps modulo 65536 when a value lies below the bias. The first
                // luma is 900, so with bias it becomes 65412, and the P010 sample keeps the low 16
                // bits of that shifted by 6, which is 57600.
                const uint16_t luma = uint16_t(packed.At(x, y, 0) - bias);
                ASSERT_EQ(p420.Sample16(0, int32_t(x), int32_t(y)), luma);
                ASSERT_EQ(p422.Sample16(0, int32_t(x), int32_t(y)), luma);
                ASSERT_EQ(p010.Sample16(0, int32_t(x), int32_t(y)), uint16_t(luma << 6));
                if (x % 2 != 0)
                    continue;
                const uint16_t u = uint16_t(packed.At(x, y, 1) - bias),
                               v = uint16_t(packed.At(x, y, 2) - bias);
                ASSERT_EQ(p422.Sample16(1, int32_t(x / 2), int32_t(y)), u);
                ASSERT_EQ(p422.Sample16(2, int32_t(x / 2), int32_t(y)), v);
                // Planar 4:2:2 has been compared by now; the checks that follow apply to even rows
                // only.
                if (y % 2 != 0)
                    continue;
                ASSERT_EQ(p420.Sample16(1, int32_t(x / 2), int32_t(y / 2)), u);
                ASSERT_EQ(p420.Sample16(2, int32_t(x / 2), int32_t(y / 2)), v);
                // With x even, the pair for column x / 2 starts at sample x, so no doubling is
                // needed.
                ASSERT_EQ(p010.Sample16(1, int32_t(x), int32_t(y / 2)), uint16_t(u << 6));
                ASSERT_EQ(p010.Sample16(1, int32_t(x + 1), int32_t(y / 2)), uint16_t(v << 6));
            }
        EXPECT_TRUE(p420.GuardsIntact());
        EXPECT_TRUE(p422.GuardsIntact());
        EXPECT_TRUE(p010.GuardsIntact());
    }
    // Biased splitting of 1024 gives 0 and of 1000 gives 65512.
    Packed16 one(1, 1);
    // One whole pair in the order Y0, U, Y1, V. It overwrites the 8 bytes that the constructor
    // filled for a 1 x 1 picture.
    const uint16_t samples[4] = {1024, 1000, 0, 0};
    memcpy(one.data.data(), samples, 8);
    ConvertTestImage out(15, 1, 1);
    NvcSplitRowsDispatchA(&one.planes, out.Planes(), 1, 1, true);
    EXPECT_EQ(out.Sample16(0, 0, 0), 0);
    // The difference of -24 is kept in 16-bit two's complement, not clamped to zero, so a reader
    // of signed samples gets it back unchanged.
    EXPECT_EQ(out.Sample16(1, 0, 0), 65512);
}

} // namespace
