/*
 * Checks video frames held in host memory: how the allocator lays planes out in one buffer, which
 * requests it refuses, how recycled buffers are shared, and which pixels result when a frame is
 * built from raw data. The allocation tests go through Allocator() and Allocate() and read the
 * result back with GetPlanes(). The recycling test counts bytes in a pool shared between
 * allocators, so it empties that pool before and after its checks. The transform tests fill small
 * images with known values and compare output pixels with the source pixels computed for them.
 */
#include "engine/foundation/nv_buffer_counters.h"
#include "engine/foundation/nv_com_ptr.h"
#include "engine/media/frames/nv_aligned_memory.h"
#include "engine/media/frames/nv_host_frame_from_data.h"
#include "engine/media/frames/nv_host_image.h"
#include "engine/media/frames/nv_host_video_frame.h"

#include <gtest/gtest.h>

#include <cstring>
#include <tuple>
#include <vector>

namespace {

// One row of the layout table. Pitches and heights hold one entry per plane, so their length also
// tells the test how many planes the format uses. An alignment of 0 asks for the default, which
// the test expects to equal 4 bytes.
struct LayoutCase
{
    int32_t format;
    int32_t width;
    int32_t height;
    int32_t alignment;
    std::vector<int32_t> pitches;
    std::vector<int32_t> heights;
};

class FramesHostLayout : public ::testing::TestWithParam<LayoutCase>
{
};

// Uses EXPECT because ASSERT returns without a value and so does not compile in a function that
// returns one.
CNvComPtr<INvVideoFrameAllocator> Allocator(int32_t alignment)
{
    CNvComPtr<INvVideoFrameAllocator> allocator;
    EXPECT_EQ(NvCreateHostVideoFrameAllocator(alignment, allocator.ReleaseAndGetAddressOf()), NV_NOERROR);
    return allocator;
}

// The defaults describe a plain picture: square pixels, no proxy scaling and no rotation. A test
// therefore spells out only the argument it is about, and the order matters: the first rational is
// the pixel aspect ratio, the second the proxy scale.
NvResult Allocate(INvVideoFrameAllocator* allocator, int32_t format, int32_t w, int32_t h,
                  CNvComPtr<INvVideoFrame>* out, SNvRational par = {1, 1}, SNvRational proxy = {1, 1},
                  int32_t rotation = 0)
{
    const SNvImagePosition position = {w, h, 0, 0};
    return allocator->AllocateVideoFrame(format, &position, &par, &proxy, rotation,
                                         out->ReleaseAndGetAddressOf());
}

} // namespace

TEST_P(FramesHostLayout, PitchesPlanesAndAlignedBuffer)
{
    const LayoutCase& c = GetParam();
    CNvComPtr<INvVideoFrameAllocator> allocator = Allocator(c.alignment);
    CNvComPtr<INvVideoFrame> frame;
    ASSERT_EQ(Allocate(allocator.Get(), c.format, c.width, c.height, &frame), NV_NOERROR);
    EXPECT_EQ(frame->GetPixelFormat(), c.format);
    EXPECT_EQ(frame->GetMemoryLocation(), NV_MEMORY_LOCATION_HOST);
    EXPECT_EQ(frame->GetTexture(), nullptr);
    SNvVideoFramePlanes planes{};
    ASSERT_EQ(frame->GetPlanes(&planes), NV_NOERROR);
    // The start of the buffer must lie on a 64-byte boundary even in the rows whose pitch
    // alignment is 0 or 4; the two alignments are separate.
    EXPECT_EQ(reinterpret_cast<uintptr_t>(planes.planes[0]) % 64, 0u);
    // Serves as the offset of the next plane while the loop runs and as the total size afterwards.
    // For 1920x1080 YUV420P, plane 1 starts at 1920 * 1080 = 2073600, plane 2 at 2073600 + 960 *
    // 540 = 2592000, and the total is 3110400. This only holds if the planes follow each other
    // without gaps.
    size_t expectedSize = 0;
    for (size_t i = 0; i < 4; ++i) {
        if (i < c.pitches.size()) {
            EXPECT_EQ(planes.pitches[i], c.pitches[i]) << "plane " << i;
            EXPECT_EQ(planes.planes[i], planes.planes[0] + expectedSize) << "plane " << i;
            expectedSize += size_t(c.pitches[i]) * size_t(c.heights[i]);
        } else {
            EXPECT_EQ(planes.planes[i], nullptr);
            EXPECT_EQ(planes.pitches[i], 0);
        }
    }
    // The size function gets 4 where the allocator got 0, so this also ties the allocator's
    // default to 4 bytes.
    EXPECT_EQ(NvImageBufferSizeOfPixFmt(c.format, c.width, c.height, c.alignment == 0 ? 4 : c.alignment),
              expectedSize);
    // Every byte of the buffer is ours to write (ASan catches an undersized allocation).
    std::fill(planes.planes[0], planes.planes[0] + expectedSize, 0x5a);
}

// Odd sizes show the rounding order: chroma is halved upwards first, then the row is padded. NV12
// at 1281x721 has 641 chroma pairs, 1282 bytes, padded to 1284, in 361 rows. P010 at width 5 needs
// 10 luma bytes, padded to 12, and 3 chroma pairs of 4 bytes, which are 12 already. YUYV at width
// 5 stores whole pixel pairs, so 6 pixels * 2 bytes = 12.
INSTANTIATE_TEST_SUITE_P(
    Formats, FramesHostLayout,
    ::testing::Values(LayoutCase{NV_PIXFMT_YUV420P, 1920, 1080, 0, {1920, 960, 960}, {1080, 540, 540}},
                      LayoutCase{NV_PIXFMT_NV12, 1281, 721, 4, {1284, 1284}, {721, 361}},
                      LayoutCase{NV_PIXFMT_YUV420P, 3, 3, 4, {4, 4, 4}, {3, 2, 2}},
                      LayoutCase{NV_PIXFMT_YUYV422, 5, 2, 0, {12}, {2}},
                      LayoutCase{NV_PIXFMT_YUV422P, 7, 3, 16, {16, 16, 16}, {3, 3, 3}},
                      LayoutCase{NV_PIXFMT_RGB24, 5, 3, 4, {16}, {3}},
                      LayoutCase{NV_PIXFMT_BGRA, 3, 3, 64, {64}, {3}},
                      LayoutCase{NV_PIXFMT_YUV420P10, 5, 5, 4, {12, 8, 8}, {5, 3, 3}},
                      LayoutCase{NV_PIXFMT_YUV422P10, 5, 2, 4, {12, 8, 8}, {2, 2, 2}},
                      LayoutCase{NV_PIXFMT_P010, 5, 3, 4, {12, 12}, {3, 2}}));

TEST(FramesHostAllocator, RefusesInvalidRequestsWithoutAFrame)
{
    CNvComPtr<INvVideoFrameAllocator> allocator = Allocator(0);
    CNvComPtr<INvVideoFrame> frame;
    // The last argument is the proxy scale; a zero numerator is refused although the aspect ratio
    // is fine.
    EXPECT_EQ(Allocate(allocator.Get(), NV_PIXFMT_RGBA, 4, 4, &frame, {1, 1}, {0, 1}), NV_E_INVALID_ARGUMENT);
    EXPECT_FALSE(frame);
    EXPECT_EQ(Allocate(allocator.Get(), NV_PIXFMT_RGBA, 0, 4, &frame), NV_E_INVALID_ARGUMENT);
    EXPECT_EQ(Allocate(allocator.Get(), NV_PIXFMT_RGBA, 4, -4, &frame), NV_E_INVALID_ARGUMENT);
    EXPECT_EQ(Allocate(allocator.Get(), 17, 4, 4, &frame), NV_E_INVALID_ARGUMENT);
    EXPECT_EQ(Allocate(allocator.Get(), -1, 4, 4, &frame), NV_E_INVALID_ARGUMENT);
    // Here it is the pixel aspect ratio that has a zero denominator.
    EXPECT_EQ(Allocate(allocator.Get(), NV_PIXFMT_RGBA, 4, 4, &frame, {1, 0}), NV_E_INVALID_ARGUMENT);
    EXPECT_FALSE(frame);
    // With all pointers null and no place for the result, the answer is the null-pointer error and
    // not the invalid-argument one.
    EXPECT_EQ(allocator->AllocateVideoFrame(NV_PIXFMT_RGBA, nullptr, nullptr, nullptr, 0, nullptr),
              NV_E_NULL_POINTER);
    // A picture whose buffer would not fit 32 bits is refused, not wrapped around.
    EXPECT_EQ(Allocate(allocator.Get(), NV_PIXFMT_RGBA, 65536, 65536, &frame), NV_E_OUT_OF_MEMORY);
    // 65536 * 65536 * 4 bytes is 2^34, whose low 32 bits are all zero, so a wrapped size would
    // pass for an empty buffer.
    EXPECT_FALSE(frame);

    INvVideoFrameAllocator* bad = nullptr;
    // 3 is not a power of two, unlike the alignments 4, 16 and 64 that the layout table uses. The
    // output pointer must still be null after the refusal.
    EXPECT_EQ(NvCreateHostVideoFrameAllocator(3, &bad), NV_E_INVALID_ARGUMENT);
    EXPECT_EQ(bad, nullptr);
    EXPECT_EQ(NvCreateHostVideoFrameAllocator(0, nullptr), NV_E_NULL_POINTER);
}

TEST(FramesHostAllocator, KeepsTheGivenGeometryAndGivesTextureFormatsNoPlanes)
{
    CNvComPtr<INvVideoFrameAllocator> allocator = Allocator(0);
    // Cleanup on an allocator that has made no frames succeeds, and the allocations below show
    // that it stays usable afterwards.
    EXPECT_EQ(allocator->Cleanup(), NV_NOERROR);
    CNvComPtr<INvVideoFrame> frame;
    ASSERT_EQ(Allocate(allocator.Get(), NV_PIXFMT_YUV420P, 720, 576, &frame, {16, 15}, {1, 2}, 3),
              NV_NOERROR);
    SNvRational par{}, proxy{};
    frame->GetPixelAspectRatio(&par);
    frame->GetProxyScale(&proxy);
    EXPECT_EQ(par.num, 16);
    EXPECT_EQ(par.den, 15);
    EXPECT_EQ(proxy.den, 2);
    EXPECT_EQ(frame->GetDisplayRotation(), 3);

    // A GPU format is accepted by the host allocator, but its frame has no planes to read.
    ASSERT_EQ(Allocate(allocator.Get(), NV_PIXFMT_GPU_RGBA16F, 8, 8, &frame), NV_NOERROR);
    SNvVideoFramePlanes planes{};
    // A leftover value that GetPlanes has to overwrite; with a zeroed struct the test could not
    // tell clearing from leaving it alone.
    planes.pitches[0] = 99;
    ASSERT_EQ(frame->GetPlanes(&planes), NV_NOERROR);
    EXPECT_EQ(planes.planes[0], nullptr);
    EXPECT_EQ(planes.pitches[0], 0);
    EXPECT_EQ(frame->GetPlanes(nullptr), NV_E_NULL_POINTER);
}

TEST(FramesHostAllocator, RecycledBuffersServeLaterFramesOfTheirSizeWithinTheBound)
{
    // The pool outlives single allocators and tests, so buffers kept from earlier work would spoil
    // the exact byte counts below.
    NvFreeRecycledHostFrameBuffers();
    CNvComPtr<INvVideoFrameAllocator> recycling;
    ASSERT_EQ(NvCreateRecyclingHostVideoFrameAllocator(16, recycling.ReleaseAndGetAddressOf()), NV_NOERROR);
    INvVideoFrameAllocator* bad = nullptr;
    EXPECT_EQ(NvCreateRecyclingHostVideoFrameAllocator(3, &bad), NV_E_INVALID_ARGUMENT);
    EXPECT_EQ(bad, nullptr);

    // The luma pitch 1280 and the chroma pitch 640 are multiples of 16 already, so no padding
    // enters the sum: 921600 + 2 * 230400 = 1382400 bytes.
    const uint64_t size = 1280 * 720 + 2 * 640 * 360;
    CNvComPtr<INvVideoFrame> frame;
    ASSERT_EQ(Allocate(recycling.Get(), NV_PIXFMT_YUV420P, 1280, 720, &frame), NV_NOERROR);
    SNvVideoFramePlanes planes{};
    frame->GetPlanes(&planes);
    // Only the address is remembered, to recognise the same buffer when a later frame receives it.
    const uint8_t* buffer = planes.planes[0];
    // Dropping the last reference moves the buffer into the pool, which then holds exactly one
    // picture.
    frame.Reset();
    EXPECT_EQ(NvRecycledHostFrameBytesKept(), size);

    // The next frame of that size, from any recycling allocator (the first one gone), takes it.
    recycling.Reset();
    ASSERT_EQ(NvCreateRecyclingHostVideoFrameAllocator(16, recycling.ReleaseAndGetAddressOf()), NV_NOERROR);
    // Taken just before the allocation; an unchanged count afterwards proves that no new host
    // buffer was made.
    const uint64_t made = NvBuffersMade(NV_BUFFER_KIND_HOST);
    ASSERT_EQ(Allocate(recycling.Get(), NV_PIXFMT_YUV420P, 1280, 720, &frame), NV_NOERROR);
    frame->GetPlanes(&planes);
    EXPECT_EQ(planes.planes[0], buffer);
    EXPECT_EQ(NvBuffersMade(NV_BUFFER_KIND_HOST), made);
    // A buffer in use by a frame no longer counts as kept.
    EXPECT_EQ(NvRecycledHostFrameBytesKept(), 0u);
    // Puts the buffer back, which is why the pool is expected to hold one picture again after the
    // plain allocator's turn.
    frame.Reset();

    // A plain allocator's frames free their buffers.
    CNvComPtr<INvVideoFrameAllocator> plain = Allocator(16);
    ASSERT_EQ(Allocate(plain.Get(), NV_PIXFMT_YUV420P, 640, 360, &frame), NV_NOERROR);
    frame.Reset();
    EXPECT_EQ(NvRecycledHostFrameBytesKept(), size);

    // Released beyond the bound, buffers are freed instead of kept.
    std::vector<CNvComPtr<INvVideoFrame>> many(size_t(NV_RECYCLED_HOST_FRAME_KEEP_BYTES / size + 3));
    for (CNvComPtr<INvVideoFrame>& f : many)
        ASSERT_EQ(Allocate(recycling.Get(), NV_PIXFMT_YUV420P, 1280, 720, &f), NV_NOERROR);
    // All frames are alive together until here, so they cannot reuse each other's buffers, and
    // their buffers come back in one burst.
    many.clear();
    EXPECT_LE(NvRecycledHostFrameBytesKept(), NV_RECYCLED_HOST_FRAME_KEEP_BYTES);
    // Together with the upper limit this means the pool is filled until one more picture would not
    // fit. In the small example of bound 10 and size 3 it keeps 9, which is above 7 and not above
    // 10.
    EXPECT_GT(NvRecycledHostFrameBytesKept(), NV_RECYCLED_HOST_FRAME_KEEP_BYTES - size);
    // Leaves the shared pool empty for the tests that run later.
    NvFreeRecycledHostFrameBuffers();
    EXPECT_EQ(NvRecycledHostFrameBytesKept(), 0u);
}

TEST(FramesHostWrapper, ExposesTheGivenPlanesWithSquareProxyScale)
{
    // 64 bytes hold exactly four rows of 16 bytes, a 4x4 RGBA picture without padding. The test
    // hands the buffer to the wrapper and does not free it itself.
    uint8_t* buffer = NvAlignedMalloc(64);
    SNvVideoFramePlanes planes{};
    planes.planes[0] = buffer;
    planes.pitches[0] = 16;
    const SNvRational par = {4, 3};
    CNvComPtr<INvVideoFrame> frame = CNvComPtr<INvVideoFrame>::Adopt(
        new CNvHostVideoFrameWrapper(buffer, &planes, NV_PIXFMT_RGBA, 4, 4, &par, 1));
    SNvVideoFramePlanes got{};
    ASSERT_EQ(frame->GetPlanes(&got), NV_NOERROR);
    EXPECT_EQ(got.planes[0], buffer);
    EXPECT_EQ(got.pitches[0], 16);
    SNvImagePosition position{};
    frame->GetImagePosition(&position);
    EXPECT_EQ(position, (SNvImagePosition{4, 4, 0, 0}));
    SNvRational proxy{};
    frame->GetProxyScale(&proxy);
    // The constructor takes no proxy scale, so the frame has to report 1:1 even with a 4:3 pixel
    // aspect ratio.
    EXPECT_EQ(proxy.num, 1);
    EXPECT_EQ(proxy.den, 1);
    EXPECT_EQ(frame->GetDisplayRotation(), 1);
}

TEST(FramesHostImage, BufferOnlyForRealPicturesAndFreedByTheLastRelease)
{
    SNvHostImage* image = nullptr;
    NvAllocateHostImage(&image, 5, 3, NV_PIXFMT_YUV420P);
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(image->refCount.load(), 1);
    ASSERT_NE(image->buffer, nullptr);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(image->buffer) % 64, 0u);
    EXPECT_EQ(image->planes.planes[0], image->buffer);
    // Rows are padded to 4 bytes: 5 luma bytes become 8, and the 3 chroma samples of a 5-pixel row
    // become 4.
    EXPECT_EQ(image->planes.pitches[0], 8);
    EXPECT_EQ(image->planes.pitches[1], 4);
    // Stands in for a second holder, so that the first release below must only count down.
    image->refCount.fetch_add(1);
    NvReleaseHostImageBuffer(image); // 2 → 1: still alive
    EXPECT_EQ(image->refCount.load(), 1);
    NvReleaseHostImageBuffer(image); // freed (ASan reports a leak otherwise)

    // Width, height and format of pictures that cannot exist: a zero width, a zero height, an
    // unaccepted format and a negative width.
    for (auto [w, h, f] :
         {std::tuple{0, 4, 0}, std::tuple{4, 0, 0}, std::tuple{4, 4, 17}, std::tuple{-4, 4, 0}}) {
        NvAllocateHostImage(&image, w, h, f);
        // The image struct is still created when there is no buffer, so callers test the buffer,
        // not the pointer, and owe a release in either case.
        ASSERT_NE(image, nullptr);
        EXPECT_EQ(image->buffer, nullptr);
        EXPECT_EQ(image->planes.planes[0], nullptr);
        EXPECT_EQ(image->planes.pitches[0], 0);
        NvReleaseHostImageBuffer(image);
    }
}

TEST(FramesFitSize, RotationExchangesSidesAndTheTargetCropsToEven)
{
    struct Row
    {
        int32_t w, h, rotation;
        SNvRational target;
        bool hasTarget;
        int32_t outW, outH;
    };
    // The sides are exchanged first for rotations 1 and 3, then one side is cut to the target and
    // rounded to even. 1920x1080 turned once is 1080x1920; at 16:9 the height becomes 1080 * 9 /
    // 16 = 607.5, so 608. Only the side that is cut is rounded: 641x481 at 1:1 gives width 482
    // while the height stays at the odd 481.
    const Row rows[] = {
        {1920, 1080, 1, {16, 9}, true, 1080, 608},  {1920, 1080, 1, {0, 0}, false, 1080, 1920},
        {1920, 1080, 0, {16, 9}, true, 1920, 1080}, {1920, 1080, 0, {1, 1}, true, 1080, 1080},
        {1280, 720, 2, {4, 3}, true, 960, 720},     {640, 480, 3, {9, 16}, true, 360, 640},
        {641, 481, 0, {1, 1}, true, 482, 481}, // 481 rounds up to 482, not above the width
        {100, 100, 0, {0, 1}, true, 100, 100}, // a ratio with a zero term is no target
    };
    for (const Row& r : rows) {
        SNvVideoResolution out{};
        // A row without a target passes null, while the row with the ratio 0:1 passes a real
        // pointer; both must give the full rotated size.
        NvComputeFitSize(r.w, r.h, r.rotation, r.hasTarget ? &r.target : nullptr, &out);
        EXPECT_EQ(out.width, r.outW) << r.w << "x" << r.h << " rot " << r.rotation;
        EXPECT_EQ(out.height, r.outH) << r.w << "x" << r.h << " rot " << r.rotation;
        EXPECT_EQ(out.pixelAspectNum, 1);
        EXPECT_EQ(out.pixelAspectDen, 1);
        EXPECT_EQ(out.proxyScaleNum, 1);
        EXPECT_EQ(out.proxyScaleDen, 1);
        EXPECT_EQ(out.hdrMode, 0);
    }
}

TEST(FramesFromData, RefusesFormatsItCannotTransform)
{
    CNvComPtr<INvVideoFrameAllocator> allocator = Allocator(0);
    std::vector<uint8_t> pixels(64 * 64 * 4, 0);
    SNvVideoFramePlanes planes{};
    planes.planes[0] = pixels.data();
    // 128 bytes are one row of 64 YUYV pixels at 2 bytes each, and also enough for the 16-pixel
    // RGBA rows used further down.
    planes.pitches[0] = 128;
    // A non-null marker that is not dereferenced; the first refused call has to overwrite it with
    // null.
    INvVideoFrame* frame = reinterpret_cast<INvVideoFrame*>(0x1);
    NvCreateHostVideoFrameFromData(&planes, NV_PIXFMT_YUYV422, 64, 32, 0, false, false, nullptr,
                                   allocator.Get(), &frame);
    EXPECT_EQ(frame, nullptr);
    // The format is fine here, but rotations count quarter turns from 0 to 3, so 4 is refused.
    NvCreateHostVideoFrameFromData(&planes, NV_PIXFMT_RGBA, 16, 16, 4, false, false, nullptr, allocator.Get(),
                                   &frame);
    EXPECT_EQ(frame, nullptr);
    // Format and rotation are valid this time and only the allocator is missing.
    NvCreateHostVideoFrameFromData(&planes, NV_PIXFMT_RGBA, 16, 16, 0, false, false, nullptr, nullptr,
                                   &frame);
    EXPECT_EQ(frame, nullptr);
}

namespace {

// Reference of the combined flip, mirror and quarter turn: the source pixel shown at (u, v).
std::pair<int, int> SourceOf(int u, int v, int w, int h, int rotation, bool mirror, bool flip)
{
    // Works backwards from an output position. Mirror reverses the source column and flip the
    // source row, whatever the rotation. With w = 6, h = 4 and rotation 1, output (0, 0) shows
    // source (0, 3), the bottom left corner, which is a clockwise quarter turn; with flip it shows
    // (0, 0).
    int x = 0, y = 0;
    switch (rotation) {
    case 0:
        x = mirror ? w - 1 - u : u;
        y = v;
        break;
    case 1:
        // For the quarter turns the output is h wide and w high, so v walks along the source
        // columns and u along its rows.
        x = mirror ? w - 1 - v : v;
        y = h - 1 - u;
        break;
    case 2:
        // The half turn reverses the columns already, and mirroring reverses them back, which
        // leaves plain u.
        x = mirror ? u : w - 1 - u;
        y = h - 1 - v;
        break;
    default:
        x = mirror ? v : w - 1 - v;
        y = u;
        break;
    }
    if (flip)
        y = h - 1 - y;
    return {x, y};
}

uint32_t PixelAt(const SNvVideoFramePlanes& planes, int x, int y)
{
    // Rows are found through the pitch because the allocator may pad them. Copying the four bytes
    // avoids reading a uint32_t through a byte pointer.
    uint32_t value;
    std::memcpy(&value, planes.planes[0] + y * planes.pitches[0] + x * 4, 4);
    return value;
}

} // namespace

TEST(FramesFromData, RotationsMirrorsAndFlipsOfASmallImage)
{
    const int w = 6, h = 4;
    std::vector<uint32_t> pixels(w * h);
    // The 24 pixels get 1 to 24 in their top byte, so all differ and none equals a zeroed output
    // pixel.
    for (int i = 0; i < w * h; ++i)
        pixels[i] = 0x01000000u * uint32_t(i + 1);
    SNvVideoFramePlanes source{};
    source.planes[0] = reinterpret_cast<uint8_t*>(pixels.data());
    source.pitches[0] = w * 4;
    CNvComPtr<INvVideoFrameAllocator> allocator = Allocator(0);
    for (int rotation = 0; rotation < 4; ++rotation) {
        for (bool mirror : {false, true}) {
            for (bool flip : {false, true}) {
                CNvComPtr<INvVideoFrame> frame;
                NvCreateHostVideoFrameFromData(&source, NV_PIXFMT_RGBA, w, h, rotation, mirror, flip, nullptr,
                                               allocator.Get(), frame.ReleaseAndGetAddressOf());
                ASSERT_TRUE(frame) << rotation << mirror << flip;
                SNvImagePosition position{};
                frame->GetImagePosition(&position);
                const bool quarter = rotation % 2 == 1;
                ASSERT_EQ(position.width, quarter ? h : w);
                ASSERT_EQ(position.height, quarter ? w : h);
                // The turn is carried out on the pixels, so the frame must not ask the display to
                // rotate them again.
                EXPECT_EQ(frame->GetDisplayRotation(), 0);
                SNvVideoFramePlanes planes{};
                frame->GetPlanes(&planes);
                for (int v = 0; v < position.height; ++v) {
                    for (int u = 0; u < position.width; ++u) {
                        auto [x, y] = SourceOf(u, v, w, h, rotation, mirror, flip);
                        ASSERT_EQ(PixelAt(planes, u, v), pixels[y * w + x])
                            << "rotation " << rotation << " mirror " << mirror << " flip " << flip << " at "
                            << u << "," << v;
                    }
                }
            }
        }
    }
}

TEST(FramesFromData, CropsAroundTheCentreToTheTargetRatio)
{
    // 10×4 BGRA cropped to 1:1: columns from ((10 − 4) / 2) rounded down to even = 2.
    const int w = 10, h = 4;
    std::vector<uint32_t> pixels(w * h);
    for (int i = 0; i < w * h; ++i)
        pixels[i] = uint32_t(i);
    SNvVideoFramePlanes source{};
    source.planes[0] = reinterpret_cast<uint8_t*>(pixels.data());
    source.pitches[0] = w * 4;
    const SNvRational square = {1, 1};
    CNvComPtr<INvVideoFrameAllocator> allocator = Allocator(0);
    CNvComPtr<INvVideoFrame> frame;
    NvCreateHostVideoFrameFromData(&source, NV_PIXFMT_BGRA, w, h, 0, false, false, &square, allocator.Get(),
                                   frame.ReleaseAndGetAddressOf());
    ASSERT_TRUE(frame);
    SNvImagePosition position{};
    frame->GetImagePosition(&position);
    // The crop yields a smaller picture with zero offsets, not the full picture with a cropping
    // position.
    EXPECT_EQ(position, (SNvImagePosition{4, 4, 0, 0}));
    SNvVideoFramePlanes planes{};
    frame->GetPlanes(&planes);
    // Output (0, 1) must be source pixel 1 * 10 + 0 + 2 = 12.
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 4; ++x)
            EXPECT_EQ(PixelAt(planes, x, y), pixels[y * w + x + 2]);
}

TEST(FramesFromData, Nv12ChromaPairsStayTogetherAndTheCropStartsOnAChromaSample)
{
    // 8×4 NV12 cropped to 1:1 at column 2 and rotated 90 degrees.
    const int w = 8, h = 4;
    std::vector<uint8_t> y(w * h), uv(w * h / 2);
    for (int i = 0; i < w * h; ++i)
        y[i] = uint8_t(i);
    // The eight chroma pairs run from (100, 200) to (107, 207). Both halves of a pair carry the
    // same offset, so a pair that is split or swapped shows up.
    for (int i = 0; i < w * h / 4; ++i) {
        uv[2 * i] = uint8_t(100 + i);
        uv[2 * i + 1] = uint8_t(200 + i);
    }
    SNvVideoFramePlanes source{};
    source.planes[0] = y.data();
    source.planes[1] = uv.data();
    source.pitches[0] = w;
    source.pitches[1] = w;
    const SNvRational square = {1, 1};
    CNvComPtr<INvVideoFrameAllocator> allocator = Allocator(0);
    CNvComPtr<INvVideoFrame> frame;
    NvCreateHostVideoFrameFromData(&source, NV_PIXFMT_NV12, w, h, 1, false, false, &square, allocator.Get(),
                                   frame.ReleaseAndGetAddressOf());
    ASSERT_TRUE(frame);
    // Output luma (0, 0) must be y[3 * 8 + 0 + 2] = 26, the bottom left pixel of the crop, as
    // expected for a clockwise turn.
    SNvVideoFramePlanes planes{};
    frame->GetPlanes(&planes);
    // Luma: D(u, v) = S(v + 2, 3 − u) within the crop.
    for (int v = 0; v < 4; ++v)
        for (int u = 0; u < 4; ++u)
            EXPECT_EQ(planes.planes[0][v * planes.pitches[0] + u], y[(3 - u) * w + v + 2]);
    // Chroma (2×2 pairs): D(u, v) = S(v + 1, 1 − u), each pair intact.
    for (int v = 0; v < 2; ++v) {
        for (int u = 0; u < 2; ++u) {
            const uint8_t* d = planes.planes[1] + v * planes.pitches[1] + 2 * u;
            // Index of the source pair, with w / 2 = 4 pairs in a row. Luma column 2 is chroma
            // column 1, hence the + 1. For u = 0, v = 0 it is 1 * 4 + 0 + 1 = 5, the pair (105,
            // 205).
            const int s = (1 - u) * (w / 2) + v + 1;
            EXPECT_EQ(d[0], 100 + s);
            EXPECT_EQ(d[1], 200 + s);
        }
    }
}
