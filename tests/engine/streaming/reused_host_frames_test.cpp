// The export's kept host frames: a frame is filled again only once nobody else holds it, so a
// picture an encoder still holds is never overwritten.

#include "engine/media/frames/nv_host_video_frame.h"
#include "engine/effects/nv_reused_host_frames.h"

#include <gtest/gtest.h>

namespace {

// Keeps small host frames in a CNvReusedHostFrames list and judges from reference counts and
// returned pointers what the list holds, hands out and drops. A test calls Keep while it still
// holds the frame itself, then resets its own pointer and asks TakeFree for a frame of a given
// geometry. The list's own reference is what keeps the frame alive between those two steps.
CNvComPtr<INvVideoFrame> Frame(int width, int height)
{
    CNvComPtr<INvVideoFrameAllocator> allocator;
    NvCreateHostVideoFrameAllocator(0, allocator.ReleaseAndGetAddressOf());
    const SNvImagePosition position{width, height, 0, 0};
    const SNvRational one{1, 1};
    CNvComPtr<INvVideoFrame> frame;
    allocator->AllocateVideoFrame(NV_PIXFMT_YUV420P, &position, &one, &one, 0,
                                  frame.ReleaseAndGetAddressOf());
    return frame;
}

// References held on the frame besides the caller's one.
int32_t OtherHolders(INvVideoFrame* frame)
{
    // Release returns the count that is left, so this pair reads the count without changing it.
    // With the caller and the list holding the frame, that is 2 and the result is 1.
    frame->AddRef();
    return int32_t(frame->Release()) - 1;
}

} // namespace

TEST(ReusedHostFrames, AFrameIsHandedOutAgainOnlyOnceEveryoneElseLetItGo)
{
    CNvReusedHostFrames frames(4);
    CNvComPtr<INvVideoFrame> first = Frame(8, 4);
    ASSERT_TRUE(first);
    const SNvFrameGeometry geometry = NvFrameGeometryOf(first.Get());
    frames.Keep(first.Get());
    frames.Keep(first.Get());
    EXPECT_FALSE(frames.TakeFree(geometry)) << "still held by its writer";

    // A raw pointer adds no reference, so the frame's identity can be checked later without
    // counting as a holder.
    INvVideoFrame* const raw = first.Get();
    first.Reset(); // the writer lets it go
    CNvComPtr<INvVideoFrame> again = frames.TakeFree(geometry);
    EXPECT_EQ(again.Get(), raw);
    EXPECT_EQ(OtherHolders(again.Get()), 1) << "kept once, however often it was kept";
    EXPECT_FALSE(frames.TakeFree(geometry)) << "handed out and held again";
}

TEST(ReusedHostFrames, AFreeFrameOfAnotherSizeIsLetGoAndTheListHasItsLimit)
{
    CNvReusedHostFrames frames(2);
    CNvComPtr<INvVideoFrame> small = Frame(8, 4);
    const SNvFrameGeometry smallGeometry = NvFrameGeometryOf(small.Get());
    frames.Keep(small.Get());
    EXPECT_EQ(OtherHolders(small.Get()), 1);
    small.Reset();

    // Never given to the list: it only supplies a geometry that no kept frame has.
    CNvComPtr<INvVideoFrame> large = Frame(16, 8);
    EXPECT_FALSE(frames.TakeFree(NvFrameGeometryOf(large.Get())));
    EXPECT_FALSE(frames.TakeFree(smallGeometry)) << "the free frame of the old size was let go";

    CNvComPtr<INvVideoFrame> kept[3] = {Frame(16, 8), Frame(16, 8), Frame(16, 8)};
    for (auto& frame : kept)
        frames.Keep(frame.Get());
    EXPECT_EQ(OtherHolders(kept[0].Get()), 1);
    EXPECT_EQ(OtherHolders(kept[1].Get()), 1);
    EXPECT_EQ(OtherHolders(kept[2].Get()), 0) << "no room for a third";
    frames.Clear();
    EXPECT_EQ(OtherHolders(kept[0].Get()), 0);
}
