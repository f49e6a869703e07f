// The placement of a source frame on the canvas, computed without a GPU, against values worked out
// by hand from the frame and target rectangles.

#include "engine/project/descriptions/nv_source_frame_desc.h"

#include <gtest/gtest.h>

#include <functional>

namespace {

// What one case expects back from the placement. In the region cases the offsets are the centre
// negated, so the chosen point of the picture lands in the middle of the target.
struct Expected
{
    float scaleX, scaleY, centreX, centreY, offsetX, offsetY;
    bool fill, identity, blurred;
};

struct PlacementCase
{
    // Shown by SCOPED_TRACE, so a failure inside the shared loop names its case.
    const char* name;
    // Changes only what the case is about; the rest of the description keeps its constructor
    // defaults and the background colour set in the loop.
    std::function<void(CNvSourceVideoFrameDesc&)> set;
    CNvRectF frame;
    bool nearEqualAspect;
    Expected expected;
};

const SNvVideoResolution kTarget{1920, 1080, 1, 1, 1, 1, 0};
const CNvRectF kTargetRect(-960, 540, 960, -540);
const CNvRectF k43(-640, 480, 640, -480); // 1280 x 960 canvas units
const CNvRectF k169(-640, 360, 640, -360);
// The fit scale keeps the whole 1280 x 960 frame visible: 1080 / 960 = 1.125 against 1920 / 1280 =
// 1.5. The fill scale takes the larger and crops top and bottom.
constexpr float kFit = 1.125f; // min(1080 / 960, 1920 / 1280)
constexpr float kFill = 1.5f;  // max(...)

TEST(SourcePlacement, MatchesTheWorkedOutTransform)
{
    const PlacementCase cases[] = {
        {"fit zoom in half way",
         [](auto& d) { d.progress = 0.5f; },
         k43,
         false,
         {kFit * 1.05f, kFit * 1.05f, 0, 0, 0, 0, false, false, false}},
        {"fit zoom out a quarter",
         [](auto& d) {
             // Mode 1 starts at 1.1 times the fit scale and loses 0.1 times the progress, so a
             // quarter of the way gives 1.075, and 1.125 * 1.075 is about 1.209.
             d.imageMotionMode = 1;
             d.progress = 0.25f;
         },
         k43,
         false,
         {kFit * (1.1f - 0.025f), kFit * (1.1f - 0.025f), 0, 0, 0, 0, false, false, false}},
        {"fill when nearly the same shape",
         [](auto& d) { d.flags |= NV_SOURCE_FRAME_NO_MOTION; },
         k43,
         true,
         {kFill, kFill, 0, 0, 0, 0, true, false, false}},
        {"no ambiguous crop keeps fit",
         [](auto& d) { d.flags |= NV_SOURCE_FRAME_NO_MOTION | NV_SOURCE_FRAME_NO_AMBIGUOUS_CROP; },
         k43,
         true,
         {kFit, kFit, 0, 0, 0, 0, false, false, false}},
        {"same shape is the identity shape",
         [](auto& d) {
             // Identity here means equal shape, not a scale of one: 1280 x 720 fills 1920 x 1080
             // at 1.5. Nothing is left uncovered, so background mode 1 gives no blur.
             d.flags |= NV_SOURCE_FRAME_NO_MOTION;
             d.backgroundMode = 1;
         },
         k169,
         false,
         {1.5f, 1.5f, 0, 0, 0, 0, false, true, false}},
        {"source rectangle breaks the identity",
         [](auto& d) {
             d.flags |= NV_SOURCE_FRAME_NO_MOTION;
             d.backgroundMode = 1;
             // Moving only the left edge in from -1 is enough to lose the identity, and background
             // mode 1 then does give a blurred background.
             d.sourceRect[0] = -0.5f;
         },
         k169,
         false,
         {1.5f, 1.5f, 0, 0, 0, 0, false, false, true}},
        {"region to region at 0.25",
         [](auto& d) {
             d.imageMotionMode = 2;
             d.progress = 0.25f;
             // The middle quarter of the picture, then its top right quarter (normalised).
             d.startRegion = CNvRectF(-0.5f, 0.5f, 0.5f, -0.5f);
             // Both regions are 640 x 480 units, so the scales stay at 3 and 2.25 and only the
             // centre moves: from (0, 0) towards (320, 240), reaching (80, 60) at a quarter.
             d.endRegion = CNvRectF(0, 1, 1, 0);
         },
         k43,
         false,
         {0.75f * 1920 / 640 + 0.25f * 1920 / 640, 0.75f * 1080 / 480 + 0.25f * 1080 / 480, 0.25f * 320,
          0.25f * 240, -0.25f * 320, -0.25f * 240, false, false, false}},
        {"region held at its start",
         [](auto& d) {
             d.imageMotionMode = 2;
             d.progress = 0.7f;
             // Without motion the progress of 0.7 has no effect and the start region is used as it
             // is.
             d.flags |= NV_SOURCE_FRAME_NO_MOTION;
             d.startRegion = CNvRectF(-0.5f, 0.5f, 0.5f, -0.5f);
             d.endRegion = CNvRectF(0, 1, 1, 0);
         },
         k43,
         false,
         {3.0f, 2.25f, 0, 0, 0, 0, false, false, false}},
        {"region clamped into the frame",
         [](auto& d) {
             d.imageMotionMode = 2;
             // The left edge, about -1.56, is cut to -1. That leaves a region 640 wide and 960
             // tall centred at x = -320, hence scales of 3 and 1.125.
             d.startRegion = CNvRectF(-1000.0f / 640, 1, 0, -1);
         },
         k43,
         false,
         {1920.0f / 640, 1080.0f / 960, -320, 0, 320, 0, false, false, false}},
        {"zoom modes only turn a region into zoom in",
         [](auto& d) {
             d.imageMotionMode = 2;
             // With this flag the region mode falls back to the zoom, which begins at exactly the
             // fit scale while the progress is at its default.
             d.flags |= NV_SOURCE_FRAME_ZOOM_MODES_ONLY;
         },
         k43,
         false,
         {kFit, kFit, 0, 0, 0, 0, false, false, false}},
        {"quarter-turned region with its centre turned",
         [](auto& d) {
             d.imageMotionMode = 2;
             d.extraRotation = 1;
             d.flags |= NV_SOURCE_FRAME_TURN_REGION_CENTRES;
             // Centre (0.3, 0.3) turns to (0.3, -0.3); 0.4 wide, and as tall on a 16:9 target; on
             // a picture 4 units across, twice that.
             d.startRegion = CNvRectF(0.1f, 0.4f, 0.5f, 0.2f);
         },
         CNvRectF(-2, 2, 2, -2),
         false,
         {1920 / 0.8f, 1080 / 0.8f, 0.6f, -0.6f, -0.6f, 0.6f, false, false, false}},
    };
    for (const PlacementCase& c : cases) {
        SCOPED_TRACE(c.name);
        CNvSourceVideoFrameDesc* d = new CNvSourceVideoFrameDesc(true, false, false, 0, 0, nullptr);
        // Set before the case runs its own changes. The value 0.5 differs from the 0 a blurred
        // background reports, so the checks below can tell the two apart.
        d->backgroundColor[0] = 0.5f;
        d->backgroundColor[3] = 1.0f;
        c.set(*d);
        const SNvSourcePlacement p =
            NvComputeSourcePlacement(*d, kTarget, c.frame, kTargetRect, c.nearEqualAspect);
        // Relative for scales above one and absolute otherwise: a scale of 2400 may be off by 2.4,
        // while centres and offsets get a flat 0.001.
        const float tolerance = 1e-3f;
        EXPECT_NEAR(p.scaleX, c.expected.scaleX, tolerance * std::max(1.0f, c.expected.scaleX));
        EXPECT_NEAR(p.scaleY, c.expected.scaleY, tolerance * std::max(1.0f, c.expected.scaleY));
        EXPECT_NEAR(p.centreX, c.expected.centreX, tolerance);
        EXPECT_NEAR(p.centreY, c.expected.centreY, tolerance);
        EXPECT_NEAR(p.offsetX, c.expected.offsetX, tolerance);
        EXPECT_NEAR(p.offsetY, c.expected.offsetY, tolerance);
        EXPECT_EQ(p.fill, c.expected.fill);
        EXPECT_EQ(p.identity, c.expected.identity);
        EXPECT_EQ(p.blurredBackground, c.expected.blurred);
        // A blurred background replaces the description's colour with black at 0.2 alpha;
        // otherwise the colour passes through unchanged.
        if (c.expected.blurred) {
            EXPECT_EQ(p.background[0], 0.0f);
            EXPECT_FLOAT_EQ(p.background[3], 0.2f);
        } else {
            EXPECT_EQ(p.background[0], 0.5f);
            EXPECT_EQ(p.background[3], 1.0f);
        }
        EXPECT_EQ(p.sourceRect[0], d->sourceRect[0]);
        EXPECT_EQ(p.transformParameter, 1.0f);
        // Gives up the reference held since construction; the placement was returned by value and
        // is not used after this.
        d->Release();
    }
}

TEST(SourcePlacement, DescriptionDefaults)
{
    CNvSourceVideoFrameDesc* d = new CNvSourceVideoFrameDesc(true, false, true, 7, 9, nullptr);
    // Compared for equality, so a further flag set by the constructor would fail as well as a
    // missing one.
    EXPECT_EQ(d->flags, NV_SOURCE_FRAME_IMAGE | NV_SOURCE_FRAME_OWNS_CREDIT);
    EXPECT_EQ(d->trackIndex, 7);
    EXPECT_EQ(d->subOperation, 9);
    EXPECT_EQ(d->transformParameter, 1.0f);
    EXPECT_EQ(d->highPrecisionParameter, 1.0f);
    EXPECT_EQ(d->value64, 1);
    // The default rectangle runs left, top, right, bottom from -1 to 1 with y upwards, which is
    // the whole picture.
    EXPECT_EQ(d->sourceRect[0], -1.0f);
    EXPECT_EQ(d->sourceRect[1], 1.0f);
    EXPECT_EQ(d->sourceRect[2], 1.0f);
    EXPECT_EQ(d->sourceRect[3], -1.0f);
    EXPECT_EQ(d->RefCount(), 1);
    d->Release();
}

} // namespace
