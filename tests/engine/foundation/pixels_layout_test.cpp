// Plane layouts of the engine's pixel formats against libavutil's image layout functions for the
// same formats, at odd and even sizes and several alignments; row offsets and vertical flips.

#include "engine/foundation/nv_pixel_helpers.h"
#include "tests/support/capture_stderr.h"

#include <gtest/gtest.h>

#include <cstring>
#include <numeric>
#include <vector>

extern "C" {
#include <libavutil/imgutils.h>
#include <libavutil/pixdesc.h>
}

using vantrel::test::CapturedStderr;

namespace {

// One engine format number and the libavutil format whose memory layout it has to share byte for
// byte.
struct FormatPair
{
    int32_t engine;
    AVPixelFormat av;
};

// Numbers 12 and 13 are left out because those formats have no planes to compare;
// PlaneWidthsAndCounts covers them. An entry added here goes through the complete size and
// alignment sweep.
const FormatPair kFormats[] = {
    {0, AV_PIX_FMT_YUV420P}, {1, AV_PIX_FMT_YUYV422},  {2, AV_PIX_FMT_YUV422P},      {3, AV_PIX_FMT_UYVY422},
    {4, AV_PIX_FMT_NV12},    {5, AV_PIX_FMT_NV21},     {6, AV_PIX_FMT_GRAY8},        {7, AV_PIX_FMT_RGB24},
    {8, AV_PIX_FMT_BGR24},   {9, AV_PIX_FMT_ARGB},     {10, AV_PIX_FMT_RGBA},        {11, AV_PIX_FMT_BGRA},
    {14, AV_PIX_FMT_YUV420P10LE}, {15, AV_PIX_FMT_YUV422P10LE}, {16, AV_PIX_FMT_P010LE},
};

class PixelsLayout : public ::testing::TestWithParam<FormatPair>
{
};

// Each format runs through 11 widths, 7 heights and 5 alignments, 385 layouts. The odd sizes
// matter most, since there chroma has to round up; the larger alignments bring in row padding.
TEST_P(PixelsLayout, MatchesLibavutil)
{
    const FormatPair f = GetParam();
    const AVPixFmtDescriptor* desc = av_pix_fmt_desc_get(f.av);
    ASSERT_NE(desc, nullptr);
    EXPECT_EQ(NvPlaneCountOfPixFmt(f.engine), av_pix_fmt_count_planes(f.av));
    for (int w : {1, 2, 3, 5, 16, 17, 33, 640, 641, 1919, 1920}) {
        for (int h : {1, 2, 3, 7, 480, 481, 1080}) {
            for (int align : {1, 4, 16, 32, 64}) {
                SCOPED_TRACE(testing::Message() << "format " << f.engine << " " << w << "x" << h << " align " << align);
                // libavutil reports failure as a negative number, so the value is checked before
                // it is cast to unsigned or used as a buffer size.
                const int avSize = av_image_get_buffer_size(f.av, w, h, align);
                ASSERT_GT(avSize, 0);
                EXPECT_EQ(NvImageBufferSizeOfPixFmt(f.engine, w, h, align), uint32_t(avSize));

                std::vector<uint8_t> buffer(static_cast<size_t>(avSize));
                // Both layouts are computed from the same base address, so their plane pointers
                // can be compared directly.
                uint8_t* avData[4] = {};
                int avLinesize[4] = {};
                ASSERT_GE(av_image_fill_arrays(avData, avLinesize, buffer.data(), f.av, w, h, align), 0);
                SNvImagePlanes planes;
                ASSERT_TRUE(NvFillImagePlanesOfPixFmt(&planes, buffer.data(), f.engine, w, h, align));
                // All four slots are compared, not just those the format uses: the planes it lacks
                // must come out null with pitch 0.
                for (int p = 0; p < 4; ++p) {
                    EXPECT_EQ(planes.planes[p], avData[p]) << "plane " << p;
                    EXPECT_EQ(planes.pitches[p], avLinesize[p]) << "plane " << p;
                }
                // These are row lengths without alignment, which is what NvPlaneRowBytesOfPixFmt
                // returns; the pitches above may be longer.
                int minimal[4] = {};
                ASSERT_GE(av_image_fill_linesizes(minimal, f.av, w), 0);
                for (int p = 0; p < NvPlaneCountOfPixFmt(f.engine); ++p) {
                    EXPECT_EQ(NvPlaneRowBytesOfPixFmt(f.engine, w, p), minimal[p]) << "plane " << p;
                    const bool chroma = p > 0 && !(desc->flags & AV_PIX_FMT_FLAG_RGB);
                    // Negating around the shift rounds up instead of down: for h = 7 and a shift
                    // of 1, -7 >> 1 is -4, giving 4 rows where 7 >> 1 would give 3. Formats with
                    // full-height chroma have a shift of 0 and keep h.
                    const int rows = chroma ? -((-h) >> desc->log2_chroma_h) : h;
                    EXPECT_EQ(NvPlaneHeightOfPixFmt(f.engine, h, p), rows) << "plane " << p;
                }
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(EngineFormats, PixelsLayout, ::testing::ValuesIn(kFormats));

// The expected numbers are written out by hand, so these checks hold without libavutil.
TEST(PixelsLayout, PlaneWidthsAndCounts)
{
    // Chroma samples: ⌈w/2⌉ for planar and semi-planar formats; packed 4:2:2 rows are 2⌈w/2⌉ wide.
    EXPECT_EQ(NvPlaneWidthOfPixFmt(0, 5, 0), 5);
    EXPECT_EQ(NvPlaneWidthOfPixFmt(0, 5, 1), 3);
    EXPECT_EQ(NvPlaneWidthOfPixFmt(14, 5, 2), 3);
    EXPECT_EQ(NvPlaneWidthOfPixFmt(15, 5, 1), 3);
    // 4:2:2 halves only the width, so all 5 chroma rows remain.
    EXPECT_EQ(NvPlaneHeightOfPixFmt(15, 5, 1), 5);
    // Interleaved chroma is counted in pairs: the width is 3, although such a row holds 6 samples.
    EXPECT_EQ(NvPlaneWidthOfPixFmt(4, 5, 1), 3);
    EXPECT_EQ(NvPlaneWidthOfPixFmt(16, 5, 1), 3);
    // Two neighbouring pixels share their chroma in packed 4:2:2, so a row of 5 is stored as 6.
    EXPECT_EQ(NvPlaneWidthOfPixFmt(1, 5, 0), 6);
    EXPECT_EQ(NvPlaneWidthOfPixFmt(3, 5, 0), 6);
    EXPECT_EQ(NvPlaneWidthOfPixFmt(2, 5, 1), 3);
    EXPECT_EQ(NvPlaneWidthOfPixFmt(10, 5, 0), 5);
    EXPECT_EQ(NvPlaneWidthOfPixFmt(10, 5, 1), 0); // no such plane
    for (int f : {12, 13, 17, -1})
        EXPECT_EQ(NvPlaneCountOfPixFmt(f), 0);
    // With alignment 4 the luma pitch is 8 and 3 rows take 24 bytes; each chroma plane has pitch 4
    // and 2 rows, 8 bytes. 24 + 8 + 8 = 40.
    EXPECT_EQ(NvImageBufferSizeOfPixFmt(0, 5, 3, 4), 40u);

    // GPU formats get no planes.
    uint8_t byte = 0;
    SNvImagePlanes planes;
    // The junk fill proves that the nulls and zeros checked below were written by the call. It
    // returns true here, unlike for a refused size.
    std::memset(&planes, 0xAB, sizeof(planes));
    EXPECT_TRUE(NvFillImagePlanesOfPixFmt(&planes, &byte, 12, 64, 64, 4));
    for (int p = 0; p < 4; ++p) {
        EXPECT_EQ(planes.planes[p], nullptr);
        EXPECT_EQ(planes.pitches[p], 0);
    }
    EXPECT_EQ(NvImageBufferSizeOfPixFmt(13, 64, 64, 4), 0u);
}

// The sum has to be tested as well as each plane. At 60000 × 60000 and alignment 64, luma takes
// 60032 × 60000 = 3,601,920,000 bytes and one chroma plane 30016 × 30000 = 900,480,000: each fits
// in 32 bits, together they pass 4,294,967,296. The last case is exactly one row of 131072 bytes
// below that limit.
TEST(PixelsLayout, AbsurdSizesAreRefusedNotWrapped)
{
    CapturedStderr captured;
    // 40000 × 40000 RGBA is 6.4 GB: a 32-bit sum would wrap to a small, under-allocated buffer.
    EXPECT_EQ(NvImageBufferSizeOfPixFmt(10, 40000, 40000, 4), 0u);
    // Two planes that fit alone but not together.
    EXPECT_EQ(NvImageBufferSizeOfPixFmt(0, 60000, 60000, 64), 0u);
    EXPECT_EQ(NvImageBufferSizeOfPixFmt(0, -2, 4, 4), 0u);
    uint8_t byte = 0;
    // Deliberately not initialised: a refusing call must itself leave a null plane and a zero
    // pitch, so that a caller who ignores the result holds no stray pointer.
    SNvImagePlanes planes;
    EXPECT_FALSE(NvFillImagePlanesOfPixFmt(&planes, &byte, 10, 40000, 40000, 4));
    EXPECT_EQ(planes.planes[0], nullptr);
    EXPECT_EQ(planes.pitches[0], 0);
    EXPECT_TRUE(captured.Take().contains("is too large or invalid."));
    // Just under the limit is still laid out.
    EXPECT_EQ(NvImageBufferSizeOfPixFmt(10, 32768, 32767, 1), uint32_t(32768) * 4 * 32767);
}

TEST(PixelsLayout, OffsetMovesChromaHalfAsFar)
{
    std::vector<uint8_t> buffer(NvImageBufferSizeOfPixFmt(0, 16, 8, 4));
    SNvImagePlanes planes, moved;
    ASSERT_TRUE(NvFillImagePlanesOfPixFmt(&planes, buffer.data(), 0, 16, 8, 4));
    // The luma pitch is 16 and the chroma pitch 8. Three luma rows are one and a half chroma rows,
    // rounded down to 1.
    NvOffsetImagePlanes(&planes, 0, 3, &moved);
    EXPECT_EQ(moved.planes[0], planes.planes[0] + 3 * 16);
    EXPECT_EQ(moved.planes[1], planes.planes[1] + 1 * 8);
    EXPECT_EQ(moved.planes[2], planes.planes[2] + 1 * 8);
    // A plane the format lacks stays null instead of becoming null plus an offset.
    EXPECT_EQ(moved.planes[3], nullptr);
    EXPECT_EQ(moved.pitches[1], 8);

    // Odd offsets do not cancel out: chroma went forward 1 row and now goes back 2, ending one row
    // before its start, while luma is back where it began.
    SNvImagePlanes back;
    NvOffsetImagePlanes(&moved, 0, -3, &back); // ⌊−3/2⌋ = −2 chroma rows
    EXPECT_EQ(back.planes[0], planes.planes[0]);
    EXPECT_EQ(back.planes[1], planes.planes[1] - 1 * 8);

    std::vector<uint8_t> packed(NvImageBufferSizeOfPixFmt(15, 10, 8, 4));
    ASSERT_TRUE(NvFillImagePlanesOfPixFmt(&planes, packed.data(), 15, 10, 8, 4));
    NvOffsetImagePlanes(&planes, 15, 3, &moved); // 4:2:2 chroma has every row
    EXPECT_EQ(moved.planes[1], planes.planes[1] + 3 * planes.pitches[1]);
}

// The heights cover a single row, which stays in place, an even count, and an odd count whose
// middle row stays. With h = 5 the 4:2:0 chroma planes have 3 rows.
TEST(PixelsLayout, FlipSwapsRowsOfEveryPlane)
{
    for (int format : {0, 4, 7, 10, 15, 16}) {
        for (int h : {1, 4, 5}) {
            const int w = 7;
            std::vector<uint8_t> buffer(NvImageBufferSizeOfPixFmt(format, w, h, 16));
            // The bytes count up and wrap at 256, filling padding as well as pixels. Pitches are
            // at most 32 here and planes at most 5 rows high, so no two rows of a plane are alike
            // and a misplaced row shows.
            std::iota(buffer.begin(), buffer.end(), uint8_t(0));
            // The flip works in place, so the copy has to be taken first.
            const std::vector<uint8_t> original = buffer;
            SNvImagePlanes planes;
            ASSERT_TRUE(NvFillImagePlanesOfPixFmt(&planes, buffer.data(), format, w, h, 16));
            ASSERT_TRUE(NvFlipImageVertically(&planes, format, w, h));
            for (int p = 0; p < NvPlaneCountOfPixFmt(format); ++p) {
                const int rows = NvPlaneHeightOfPixFmt(format, h, p);
                // The plane's offset is the same in both buffers, which lets the untouched copy be
                // addressed without a second set of plane pointers.
                const size_t offset = size_t(planes.planes[p] - buffer.data());
                const int64_t rowBytes = NvPlaneRowBytesOfPixFmt(format, w, p);
                for (int r = 0; r < rows; ++r) {
                    EXPECT_EQ(std::memcmp(buffer.data() + offset + size_t(r) * planes.pitches[p],
                                          original.data() + offset + size_t(rows - 1 - r) * planes.pitches[p],
                                          size_t(rowBytes)),
                              0)
                        << "format " << format << " h " << h << " plane " << p << " row " << r;
                    // Alignment padding is left alone.
                    EXPECT_EQ(std::memcmp(buffer.data() + offset + size_t(r) * planes.pitches[p] + rowBytes,
                                          original.data() + offset + size_t(r) * planes.pitches[p] + rowBytes,
                                          size_t(planes.pitches[p] - rowBytes)),
                              0);
                }
            }
        }
    }
}

// The loop runs one number past each end of the format range, where every predicate must be false.
// The texture formats 12 and 13 count as alpha-capable but not as YUV.
TEST(PixelsLayout, Predicates)
{
    for (int f = -1; f <= 17; ++f) {
        EXPECT_EQ(NvIsYuvPixFmt(f), (f >= 0 && f <= 5) || (f >= 14 && f <= 16)) << f;
        EXPECT_EQ(NvIsHighBitDepthYuvPixFmt(f), f >= 14 && f <= 16) << f;
        EXPECT_EQ(NvIsAlphaCapablePixFmt(f), f >= 9 && f <= 13) << f;
        EXPECT_EQ(NvIsTexturePixFmt(f), f == 12 || f == 13) << f;
        EXPECT_EQ(NvIsHighPrecisionTexturePixFmt(f), f == 13) << f;
    }
}

} // namespace
