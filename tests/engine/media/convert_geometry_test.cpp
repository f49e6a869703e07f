// Plane geometry, scratch layout, copies and flipped views of the host converter.
#include "engine/media/convert/nv_image_convert_context.h"
#include "tests/engine/media/convert_test_image.h"
#include "tests/support/capture_stderr.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using vantrel::test::ConvertTestImage;

// Checks the plane arithmetic beneath the converter: how many planes a format has, how many bytes
// and rows they take, how they share one buffer, and how they are copied or viewed upside down.
// Expected sizes are literals, often for odd dimensions, where the rounding of subsampled chroma
// shows. The copy tests compare visible bytes and check guards, so a stray write is caught as well
// as a wrong row. The last test takes a convert context from init through growing scratch buffers
// to release.
TEST(ConvertGeometry, PlaneTableOfEveryFormat)
{
    struct Row
    {
        int32_t format;
        // Line sizes are in bytes. At width 5 halved chroma rounds up to 3 samples, so format 4
        // needs 3 * 2 = 6 and packed format 1 needs 3 * 4 = 12. One-plane formats expect 0 bytes
        // for plane 1 but still the full 7 rows.
        uint32_t planes, line0, line1, rows0, rows1;
    };
    // Width 5, height 7.
    const Row rows[] = {{0, 3, 5, 3, 7, 4},   {1, 1, 12, 0, 7, 7},  {2, 3, 5, 3, 7, 7},
                        {3, 1, 12, 0, 7, 7},  {4, 2, 5, 6, 7, 4},   {5, 2, 5, 6, 7, 4},
                        {6, 1, 5, 0, 7, 7},   {7, 1, 15, 0, 7, 7},  {8, 1, 15, 0, 7, 7},
                        {9, 1, 20, 0, 7, 7},  {10, 1, 20, 0, 7, 7}, {11, 1, 20, 0, 7, 7},
                        {14, 3, 10, 6, 7, 4}, {15, 3, 10, 6, 7, 7}, {16, 2, 10, 12, 7, 4}};
    for (const Row& r : rows) {
        SCOPED_TRACE(r.format);
        EXPECT_EQ(NvcPlaneCountOfPixFmt(r.format), r.planes);
        EXPECT_EQ(NvcGetLineInfoForImagePlane(r.format, 5, 0), r.line0);
        EXPECT_EQ(NvcGetLineInfoForImagePlane(r.format, 5, 1), r.line1);
        EXPECT_EQ(NvcGetActualHeightForImagePlane(r.format, 7, 0), r.rows0);
        EXPECT_EQ(NvcGetActualHeightForImagePlane(r.format, 7, 1), r.rows1);
        if (r.planes == 3) {
            EXPECT_EQ(NvcGetLineInfoForImagePlane(r.format, 5, 2), r.line1);
            EXPECT_EQ(NvcGetActualHeightForImagePlane(r.format, 7, 2), r.rows1);
        }
    }
}

TEST(ConvertGeometry, BufferSizesAndLayoutAtAlignment64)
{
    // 1920 and 960 are already multiples of 64, so there is no padding: 1920 * 1080 + 2 * 960 *
    // 540 = 3110400.
    EXPECT_EQ(NvcGetImageBufferSize(0, 1920, 1080, 64), 3110400u);
    SNvImagePlanes planes;
    std::vector<uint8_t> buffer(4096);
    NvcLayoutImageBuffer(&planes, buffer.data(), 4, 5, 3, 64);
    EXPECT_EQ(planes.pitches[0], 64);
    EXPECT_EQ(planes.pitches[1], 64);
    EXPECT_EQ(planes.planes[1], buffer.data() + 64 * 3);
    EXPECT_EQ(planes.planes[2], nullptr);
    EXPECT_EQ(planes.pitches[2], 0);
    EXPECT_EQ(NvcGetImageBufferSize(4, 5, 3, 64), 64u * 3 + 64u * 2);
    EXPECT_EQ(NvcGetImageBufferSize(16, 5, 3, 1), 10u * 3 + 12u * 2);
    // Width 33 pads to 48, and its 17 chroma bytes pad to 32. Nine luma rows take 432 bytes and
    // five U rows 160, which puts V at 592.
    NvcLayoutImageBuffer(&planes, buffer.data(), 0, 33, 9, 16);
    EXPECT_EQ(planes.pitches[0], 48);
    EXPECT_EQ(planes.pitches[1], 32);
    EXPECT_EQ(planes.planes[1], buffer.data() + 48 * 9);
    EXPECT_EQ(planes.planes[2], buffer.data() + 48 * 9 + 32 * 5);
    NvcLayoutImageBuffer(nullptr, buffer.data(), 0, 33, 9, 16); // does nothing
    // An image past 32 bits has no size rather than a wrapped one.
    EXPECT_EQ(NvcGetImageBufferSize(10, 65536, 65536, 64), 0u);
}

TEST(ConvertGeometry, GpuAndUnknownFormatsAreInvalidWithTheirMessages)
{
    vantrel::test::CapturedStderr err;
    EXPECT_EQ(NvcPlaneCountOfPixFmt(12), 0u);
    EXPECT_EQ(err.Take(), "NvcPlaneCountOfPixFmt(): Invalid pixel format!\n");
    EXPECT_EQ(NvcGetLineInfoForImagePlane(13, 4, 0), 0u);
    EXPECT_EQ(err.Take(), "NvcGetLineInfoForImagePlane(): Invalid pixel format!\n");
    // Here an invalid format gives the height back unchanged, whereas the plane count and line
    // size above become 0.
    EXPECT_EQ(NvcGetActualHeightForImagePlane(17, 9, 1), 9u);
    EXPECT_EQ(err.Take(), "NvcGetActualHeightForImagePlane(): Invalid pixel format!\n");
    EXPECT_EQ(NvcGetImageBufferSize(13, 4, 4, 64), 0u);
    err.Take();
    uint8_t source[64], destination[64];
    memset(source, 1, sizeof(source));
    memset(destination, 2, sizeof(destination));
    // A pitch of 16 fits four pixels of 4 bytes. The fills differ, so a copied first byte would
    // show as 1.
    SNvImagePlanes s{{source, nullptr, nullptr, nullptr}, {16, 0, 0, 0}};
    SNvImagePlanes d{{destination, nullptr, nullptr, nullptr}, {16, 0, 0, 0}};
    NvcCopyImage(&s, &d, 12, 4, 4);
    EXPECT_EQ(destination[0], 2);
    NvcCopyImage(nullptr, &d, 10, 4, 4);
    EXPECT_EQ(destination[0], 2);
}

TEST(ConvertGeometry, CopyKeepsPaddingAndHandlesPackedAndFlippedPlanes)
{
    for (int32_t format : {0, 1, 2, 4, 7, 10, 14, 16}) {
        SCOPED_TRACE(format);
        ConvertTestImage source(format, 7, 5), padded(format, 7, 5);
        source.FillRandom(uint32_t(format));
        NvcCopyImage(source.Planes(), padded.Planes(), format, 7, 5);
        EXPECT_EQ(padded.Bytes(), source.Bytes());
        EXPECT_TRUE(padded.GuardsIntact());
        // Tightly packed planes take the block copy.
        ConvertTestImage tight(format, 7, 5, 0), tightCopy(format, 7, 5, 0);
        tight.FillRandom(uint32_t(format) + 1);
        NvcCopyImage(tight.Planes(), tightCopy.Planes(), format, 7, 5);
        EXPECT_EQ(tightCopy.Bytes(), tight.Bytes());
        EXPECT_TRUE(tightCopy.GuardsIntact());
        // Copying from a flipped view turns the image upside down.
        SNvImagePlanes flipped;
        // The view holds pointers into the source image, not pixels of its own, so source has to
        // outlive it.
        NvcFlipImageView(source.Planes(), format, 5, &flipped);
        ConvertTestImage upsideDown(format, 7, 5);
        NvcCopyImage(&flipped, upsideDown.Planes(), format, 7, 5);
        // Each plane flips over its own row count. At height 5 format 0 has 3 chroma rows, so
        // chroma row 0 must equal source row 2.
        for (int32_t p = 0; p < NvPlaneCountOfPixFmt(format); ++p) {
            const int32_t rows = source.Rows(p);
            const int64_t bytes = NvPlaneRowBytesOfPixFmt(format, 7, p);
            for (int32_t y = 0; y < rows; ++y)
                ASSERT_EQ(memcmp(upsideDown.Row(p, y), source.Row(p, rows - 1 - y), size_t(bytes)), 0);
        }
    }
}

TEST(ConvertGeometry, FlippedViewOfAFlippedViewIsTheSource)
{
    ConvertTestImage image(0, 9, 7);
    SNvImagePlanes view = *image.Planes();
    // Source and result are the same struct, so the flip must work in place.
    NvcFlipImageView(&view, 0, 7, &view);
    // The view starts at the last row and steps backwards: row 6 of 7 for luma, and row 3 of (7 +
    // 1) / 2 = 4 for chroma.
    EXPECT_EQ(view.planes[0], image.Row(0, 6));
    EXPECT_EQ(view.pitches[0], -image.Planes()->pitches[0]);
    EXPECT_EQ(view.planes[1], image.Row(1, 3));
    NvcFlipImageView(&view, 0, 7, &view);
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(view.planes[i], image.Planes()->planes[i]);
        EXPECT_EQ(view.pitches[i], image.Planes()->pitches[i]);
    }
}

TEST(ConvertGeometry, CopyPlaneRowsByElementKind)
{
    uint8_t source[3 * 16], destination[3 * 16];
    for (int i = 0; i < 48; ++i)
        source[i] = uint8_t(i);
    const struct
    {
        // Kinds 0, 1 and 2 copy elements of 4, 2 and 1 bytes, and 7 is handled like 2. Three
        // elements per row make 12, 6 and 3 bytes.
        int32_t kind;
        size_t bytes;
    } kinds[] = {{0, 12}, {1, 6}, {2, 3}, {7, 3}};
    for (auto k : kinds) {
        // Source bytes run from 0 to 47, so 0xEE cannot come from them and marks what the copy
        // must leave alone.
        memset(destination, 0xEE, sizeof(destination));
        NvcCopyPlaneRows(source, 16, destination, 16, 3, 3, k.kind);
        for (int y = 0; y < 3; ++y)
            for (size_t x = 0; x < 16; ++x)
                ASSERT_EQ(destination[y * 16 + int(x)], x < k.bytes ? source[y * 16 + int(x)] : 0xEE);
    }
}

TEST(ConvertGeometry, ScratchBuffersGrowInGranulesAndAreReused)
{
    SNvImageConvertContext context;
    NvcInitImageConvertContext(&context);
    SNvImagePlanes image;
    ASSERT_TRUE(NvcPrepareScratchImage(&context.conversion, 0, 0, 1920, 1080, &image));
    // The 3110400 bytes needed round up to 95 granules of 32768.
    EXPECT_EQ(context.conversion.capacities[0], 3112960u);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(context.conversion.buffers[0]) % 64, 0u);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(image.planes[1]) % 64, 0u);
    const uint8_t* first = context.conversion.buffers[0];
    ASSERT_TRUE(NvcPrepareScratchImage(&context.conversion, 0, 0, 1920, 1080, &image));
    // A request that already fits keeps its block, so the address must not change.
    EXPECT_EQ(context.conversion.buffers[0], first);
    ASSERT_TRUE(NvcPrepareScratchImage(&context.conversion, 0, 10, 1920, 1080, &image));
    // Four bytes per pixel need 8294400 bytes, more than the block holds, so it grows to 254
    // granules.
    EXPECT_EQ(context.conversion.capacities[0], 8323072u);
    ASSERT_TRUE(NvcPrepareScratchImage(&context.scaling, 1, 6, 10, 10, &image));
    // Ten rows of 64 bytes are just 640, yet they still take a whole granule. The conversion and
    // scaling sets keep separate buffers.
    EXPECT_EQ(context.scaling.capacities[1], 32768u);
    NvcReleaseImageConvertContext(&context);
    // Release also resets pointers and capacities, which is what allows the second call below.
    EXPECT_EQ(context.conversion.buffers[0], nullptr);
    EXPECT_EQ(context.conversion.capacities[0], 0u);
    EXPECT_EQ(context.scaling.buffers[1], nullptr);
    NvcReleaseImageConvertContext(&context); // releasing an empty context is harmless
}

} // namespace
