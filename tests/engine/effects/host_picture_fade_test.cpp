// The host fade of two decoded 8-bit 4:2:0 pictures: every sample of every plane is the mix of its
// two sources rounded to the nearest level (odd sizes included), the progress is held to [0, 1], the
// result takes the first picture's colour description, and pictures that do not match are refused
// with the target left as it was.

#include "engine/effects/nv_host_picture_fade.h"
#include "engine/foundation/nv_com_ptr.h"
#include "engine/media/frames/nv_frame_conform_helpers.h"
#include "engine/media/frames/nv_host_video_frame.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

CNvComPtr<INvVideoFrame> Picture(int width, int height, int seed)
{
    CNvComPtr<INvVideoFrameAllocator> allocator;
    NvCreateHostVideoFrameAllocator(0, allocator.ReleaseAndGetAddressOf());
    const SNvImagePosition position{width, height, 0, 0};
    const SNvRational one{1, 1};
    CNvComPtr<INvVideoFrame> frame;
    allocator->AllocateVideoFrame(NV_PIXFMT_YUV420P, &position, &one, &one, 0,
                                  frame.ReleaseAndGetAddressOf());
    if (!frame)
        return frame;
    SNvVideoFramePlanes planes{};
    frame->GetPlanes(&planes);
    for (int p = 0; p < 3; ++p) {
        const int w = p ? (width + 1) / 2 : width, h = p ? (height + 1) / 2 : height;
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                planes.planes[p][y * planes.pitches[p] + x] =
                    uint8_t((x * 37 + y * 91 + p * 53 + seed * 113) % 256);
    }
    return frame;
}

uint8_t At(INvVideoFrame* frame, int plane, int x, int y)
{
    SNvVideoFramePlanes planes{};
    frame->GetPlanes(&planes);
    return planes.planes[plane][y * planes.pitches[plane] + x];
}

} // namespace

TEST(HostPictureFade, EverySampleIsTheRoundedMixOfItsSources)
{
    constexpr int kWidth = 9, kHeight = 7;
    CNvComPtr<INvVideoFrame> from = Picture(kWidth, kHeight, 1), to = Picture(kWidth, kHeight, 2);
    CNvComPtr<INvVideoFrame> out = Picture(kWidth, kHeight, 3);
    ASSERT_TRUE(from && to && out);
    NvSetYuvColorSpace(from.Get(), 1, 1);
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // {asked, used}: outside [0, 1] is held to it, NaN counts as 0.
    const double cases[][2] = {{0.0, 0.0}, {0.3, 0.3}, {0.5, 0.5},  {1.0 / 3.0, 1.0 / 3.0},
                               {1.0, 1.0}, {1.7, 1.0}, {-0.2, 0.0}, {nan, 0.0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c[0]);
        ASSERT_TRUE(NvFadeHostPictures(from.Get(), to.Get(), c[0], out.Get()));
        for (int p = 0; p < 3; ++p) {
            const int w = p ? (kWidth + 1) / 2 : kWidth, h = p ? (kHeight + 1) / 2 : kHeight;
            for (int y = 0; y < h; ++y)
                for (int x = 0; x < w; ++x) {
                    const double a = At(from.Get(), p, x, y), b = At(to.Get(), p, x, y);
                    const double exact = a + (b - a) * c[1];
                    ASSERT_LE(std::fabs(At(out.Get(), p, x, y) - exact), 0.51)
                        << "plane " << p << " at " << x << "," << y;
                }
        }
    }
    int32_t matrix = 0, fullRange = 0;
    NvGetYuvColorSpace(out.Get(), &matrix, &fullRange);
    EXPECT_EQ(matrix, 1);
    EXPECT_EQ(fullRange, 1);
}

TEST(HostPictureFade, PicturesThatDoNotMatchAreRefusedAndTheTargetKept)
{
    CNvComPtr<INvVideoFrame> from = Picture(8, 6, 1), wider = Picture(10, 6, 2), out = Picture(8, 6, 3);
    ASSERT_TRUE(from && wider && out);
    const uint8_t before = At(out.Get(), 0, 0, 0);
    EXPECT_FALSE(NvFadeHostPictures(from.Get(), wider.Get(), 0.5, out.Get()));
    EXPECT_FALSE(NvFadeHostPictures(from.Get(), from.Get(), 0.5, wider.Get()));
    EXPECT_EQ(At(out.Get(), 0, 0, 0), before);
    // Frames that are not decoded pictures waiting to be drawn are never faded on the host.
    EXPECT_FALSE(NvCanFadePendingPictures(from.Get(), out.Get()));
    EXPECT_FALSE(NvCanFadePendingPictures(nullptr, nullptr));
}
