/*
 * Exercises the helpers that read, write and copy a frame's YUV colour properties, that decide
 * whether a frame must be conformed to a resolution, and that map one rectangle onto another.
 * HostFrame allocates host-memory frames for the first two groups, while the mapping is checked on
 * plain rectangles. Two tables drive the earlier tests; the mapping test makes call after call
 * into the same output variables.
 */
#include "engine/foundation/nv_com_ptr.h"
#include "engine/media/frames/nv_frame_conform_helpers.h"
#include "engine/media/frames/nv_host_video_frame.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

// The checks are EXPECT because gtest's ASSERT macros return without a value and do not compile in
// a function that returns a frame.
CNvComPtr<INvVideoFrame> HostFrame(int32_t format, int32_t width, int32_t height, SNvRational par = {1, 1},
                                   int32_t rotation = 0, SNvRational proxy = {1, 1})
{
    CNvComPtr<INvVideoFrameAllocator> allocator;
    EXPECT_EQ(NvCreateHostVideoFrameAllocator(0, allocator.ReleaseAndGetAddressOf()), NV_NOERROR);
    const SNvImagePosition pos = {width, height, 0, 0};
    CNvComPtr<INvVideoFrame> frame;
    EXPECT_EQ(
        allocator->AllocateVideoFrame(format, &pos, &par, &proxy, rotation, frame.ReleaseAndGetAddressOf()),
        NV_NOERROR);
    return frame;
}

const SNvVideoResolution k1080 = {1920, 1080, 1, 1, 1, 1, 0};

} // namespace

TEST(FrameColorSpace, ReadWriteAndCopyBetweenYuvFramesOnly)
{
    auto yuv = HostFrame(NV_PIXFMT_YUV420P, 16, 16);
    int32_t matrix = -1, full = -1;
    NvGetYuvColorSpace(yuv.Get(), &matrix, &full);
    EXPECT_EQ(matrix, 0);
    EXPECT_EQ(full, 0);

    struct
    {
        int32_t matrix, full, expectedMatrix, expectedFull;
    } cases[] = {{1, 1, 1, 1}, {2, 0, 2, 0}, {5, 1, 0, 1}, {-1, 2, 0, 0}, {0, 1, 0, 1}};
    // The rows share one frame, so a bad value must reset the old one: matrix 5 after 2 reads back
    // as 0, and range 2 after 1 reads back as 0.
    for (const auto& c : cases) {
        NvSetYuvColorSpace(yuv.Get(), c.matrix, c.full);
        NvGetYuvColorSpace(yuv.Get(), &matrix, &full);
        EXPECT_EQ(matrix, c.expectedMatrix) << c.matrix;
        EXPECT_EQ(full, c.expectedFull) << c.full;
    }

    // Neither value is a default, so a copy that did nothing would show.
    NvSetYuvColorSpace(yuv.Get(), 2, 1);
    auto p010 = HostFrame(NV_PIXFMT_P010, 16, 16);
    auto rgba = HostFrame(NV_PIXFMT_RGBA, 16, 16);
    NvCopyYuvColorSpace(yuv.Get(), p010.Get());
    NvCopyYuvColorSpace(yuv.Get(), rgba.Get());
    NvGetYuvColorSpace(p010.Get(), &matrix, &full);
    EXPECT_EQ(matrix, 2);
    EXPECT_EQ(full, 1);
    EXPECT_FALSE(rgba->GetProperty(NV_FRAME_PROPERTY_YUV_COLOR_MATRIX).IsValid());
}

TEST(FrameConforming, SizeAspectProxyAndRotationDecide)
{
    // near reports a matching displayed shape: 1440 × 4/3 = 1920 gives 16:9, and 1080x1920 under
    // rotation 3 gives 1920x1080. It is false when nothing needs conforming or an exact match is
    // asked.
    struct
    {
        const char* name;
        int32_t width, height;
        SNvRational par, proxy;
        int32_t rotation;
        bool exact;
        bool needs, near;
    } cases[] = {
        {"same format", 1920, 1080, {1, 1}, {1, 1}, 0, false, false, false},
        {"rotated", 1920, 1080, {1, 1}, {1, 1}, 1, false, true, false},
        {"anamorphic 16:9", 1440, 1080, {4, 3}, {1, 1}, 0, false, true, true},
        {"anamorphic, exact asked", 1440, 1080, {4, 3}, {1, 1}, 0, true, true, false},
        {"4:3", 1440, 1080, {1, 1}, {1, 1}, 0, false, true, false},
        {"rotated portrait", 1080, 1920, {1, 1}, {1, 1}, 3, false, true, true},
        {"other proxy scale", 1920, 1080, {1, 1}, {1, 2}, 0, false, true, true},
        {"2/2 pixels", 1920, 1080, {2, 2}, {1, 1}, 0, false, false, false},
    };
    for (const auto& c : cases) {
        auto frame = HostFrame(NV_PIXFMT_RGBA, c.width, c.height, c.par, c.rotation, c.proxy);
        bool near = true;
        EXPECT_EQ(NvFrameNeedsConforming(frame.Get(), k1080, c.exact, &near), c.needs) << c.name;
        EXPECT_EQ(near, c.near) << c.name;
    }
}

TEST(FrameConforming, RectMappingBlendsTowardsTheSecondSource)
{
    const CNvRectF bounds(-100, 100, 100, -100);
    const CNvRectF source(-50, 50, 50, -50);
    const CNvRectF target(0, 100, 100, 0);
    const CNvRectF second(-100, 100, 100, -100);
    float sx, sy, cx, cy, ox, oy;
    bool clipped = true;
    // With progress 0 only the first source counts: the scale is 100 / 100 = 1 and the offset is
    // the target's centre, (50, 50).
    NvComputeRectMapping(bounds, source, target, second, 0.0f, &sx, &sy, &cx, &cy, &ox, &oy, &clipped);
    EXPECT_FLOAT_EQ(sx, 1.0f);
    EXPECT_FLOAT_EQ(sy, 1.0f);
    EXPECT_FLOAT_EQ(cx, 0.0f);
    EXPECT_FLOAT_EQ(ox, 50.0f);
    EXPECT_FLOAT_EQ(oy, 50.0f);
    EXPECT_FALSE(clipped);

    // The second source is 200 wide, so its scale is 100 / 200 = 0.5. Both sources share a centre,
    // which leaves the offset alone.
    NvComputeRectMapping(bounds, source, target, second, 0.5f, &sx, &sy, &cx, &cy, &ox, &oy, &clipped);
    EXPECT_FLOAT_EQ(sx, 0.75f); // halfway between 1 and 0.5
    EXPECT_FLOAT_EQ(ox, 50.0f);
    EXPECT_FALSE(clipped);

    // One unit outside is tolerated, more is clipped; the second source counts only with progress.
    const CNvRectF slightly(-101, 50, 50, -50), beyond(-102, 50, 50, -50);
    NvComputeRectMapping(bounds, slightly, target, second, 0.0f, &sx, &sy, &cx, &cy, &ox, &oy, &clipped);
    EXPECT_FALSE(clipped);
    NvComputeRectMapping(bounds, beyond, target, second, 0.0f, &sx, &sy, &cx, &cy, &ox, &oy, &clipped);
    EXPECT_TRUE(clipped);
    NvComputeRectMapping(bounds, source, target, beyond, 0.0f, &sx, &sy, &cx, &cy, &ox, &oy, &clipped);
    EXPECT_FALSE(clipped);
    // Blended a quarter of the way, the left edge would be -63, well inside the bounds. The
    // expected clipping therefore comes from the second source's own edge at -102.
    NvComputeRectMapping(bounds, source, target, beyond, 0.25f, &sx, &sy, &cx, &cy, &ox, &oy, &clipped);
    EXPECT_TRUE(clipped);
}
