// Layers following caption glyphs, on glyph boxes given directly: slots of the character timing,
// placement by mode and alignment, and the sequence frame per glyph.

#include "engine/storyboard/nv_storyboard_glyph_motion.h"

#include <gtest/gtest.h>

namespace {

TEST(GlyphMotion, ProgressThroughTheSlots)
{
    SNvStoryboardGlyphTiming t;
    t.phaseMode = 1;
    t.phaseTime = 2000;
    t.maxPhaseDiff = 100;
    t.paddingTime = 1;
    int32_t index = 0;
    double progress = 0;
    // d capped to 10 · 100 ms, 12 slots of 1000/12 ms; t = 0 is half way through the lead-in slot.
    ASSERT_TRUE(ComputeGlyphMotionProgress(t, 0, 11, 11, &index, &progress));
    EXPECT_EQ(index, -1);
    EXPECT_NEAR(progress, 0.5, 1e-9);
    const double slot = 1000.0 / 12;
    ASSERT_TRUE(ComputeGlyphMotionProgress(t, slot / 2 + 3.25 * slot, 11, 11, &index, &progress));
    EXPECT_EQ(index, 3);
    EXPECT_NEAR(progress, 0.25, 1e-9);

    t.phaseMode = 4; // the same slots from the last glyph backwards
    ASSERT_TRUE(ComputeGlyphMotionProgress(t, slot / 2 + 3.25 * slot, 11, 11, &index, &progress));
    EXPECT_EQ(index, 11 - 3 - 1);
    EXPECT_NEAR(progress, 0.25, 1e-9);

    EXPECT_FALSE(ComputeGlyphMotionProgress(t, 5000, 11, 11, &index, &progress)); // past every slot
    SNvStoryboardGlyphTiming none;
    EXPECT_FALSE(ComputeGlyphMotionProgress(none, 10, 11, 11, &index, &progress)); // no phase time
    EXPECT_FALSE(ComputeGlyphMotionProgress(t, 10, 11, 0, &index, &progress));     // nothing visible

    SNvStoryboardGlyphTiming listed = t;
    listed.phaseMode = 1;
    listed.timingListHit = true;
    listed.timingIndex = 2;
    listed.timingFraction = 0.75;
    ASSERT_TRUE(ComputeGlyphMotionProgress(listed, 123456, 11, 11, &index, &progress));
    EXPECT_EQ(index, 2);
    EXPECT_DOUBLE_EQ(progress, 0.75);
}

TEST(GlyphMotion, PlacementByModeAndAlignment)
{
    const CNvRectF g1(0, 72, 40, 0), l1(0, 72, 400, 0);
    const CNvRectF g2(40, 72, 80, 0), l2 = l1;
    SNvStoryboardGlyphMotion m;
    m.heightMap = 0.5f; // 36 units high
    m.offset = 0.1f;    // 7.2 units: too small for a hop
    const struct
    {
        int32_t mode;
        int32_t hAlign;
        float x, y;
    } cases[] = {
        {0, 1, 20, 79.2f},
        {1, 1, 30, 79.2f},
        {2, 1, 20, 73.8f},
        {3, 1, 30, 79.2f}, // F ≤ 10: straight line
        {1, 0, 18 + 10, 79.2f},
        {1, 2, 22 + 10, 79.2f},
    };
    for (const auto& c : cases) {
        m.mode = c.mode;
        m.horizontalAlign = c.hAlign;
        CNvTransform r;
        ASSERT_TRUE(ComputeGlyphPlacement(m, g1, l1, g2, l2, 72, 100, 100, 0.25, &r));
        float x = 0, y = 0;
        r.map(0, 0, &x, &y);
        EXPECT_NEAR(x, c.x, 1e-4) << c.mode << "/" << c.hAlign;
        EXPECT_NEAR(y, c.y, 1e-4) << c.mode << "/" << c.hAlign;
        r.map(100, 0, &x, &y);
        EXPECT_NEAR(x - c.x, 36, 1e-4); // scaled to the mapped height
    }

    // A real hop: above the higher of the two tops at half way.
    m.mode = 3;
    m.horizontalAlign = 1;
    m.offset = 1;
    CNvTransform hop;
    ASSERT_TRUE(ComputeGlyphPlacement(m, g1, l1, g2, l2, 72, 100, 100, 0.5, &hop));
    float x = 0, y = 0;
    hop.map(0, 0, &x, &y);
    EXPECT_NEAR(x, 40, 1e-4);
    EXPECT_NEAR(y, 72 + 72, 1e-3);
}

TEST(GlyphMotion, DegenerateLayersAndGlyphsDoNotDivideByZero)
{
    const CNvRectF g(0, 72, 40, 0), l(0, 72, 400, 0);
    SNvStoryboardGlyphMotion m;
    m.heightMap = 1;
    CNvTransform r;
    EXPECT_FALSE(ComputeGlyphPlacement(m, g, l, g, l, 72, 0, 50, 0.5, &r));
    EXPECT_FALSE(ComputeGlyphPlacement(m, g, l, g, l, 72, 50, 0, 0.5, &r));
    // The same glyph twice (equal x) under a hop: the parabola has no solution, the move is liner.
    m.mode = 3;
    m.offset = 1;
    ASSERT_TRUE(ComputeGlyphPlacement(m, g, l, g, l, 72, 50, 50, 0.5, &r));
    float x = 0, y = 0;
    r.map(0, 0, &x, &y);
    EXPECT_FLOAT_EQ(x, 20);
    EXPECT_FLOAT_EQ(y, 72 + 72);
}

TEST(GlyphMotion, EndGlyphShiftAndFrames)
{
    const CNvRectF shifted = ShiftEndGlyphBox(CNvRectF(100, 72, 130.7f, 0), 1, 2);
    EXPECT_FLOAT_EQ(shifted.left, 160);
    EXPECT_FLOAT_EQ(shifted.right, 190.7f);
    const CNvRectF back = ShiftEndGlyphBox(CNvRectF(0, 72, 30, 0), -1, -1);
    EXPECT_FLOAT_EQ(back.left, 30);
    EXPECT_EQ(GlyphMotionFrameNumber(4, 3, 0.6), 14);
    EXPECT_EQ(GlyphMotionFrameNumber(4, -1, 0.5), -2);
}

} // namespace
