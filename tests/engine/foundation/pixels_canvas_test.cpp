// Centred image rectangles: bounds, float rectangles, mapping between pixel grids; NDC conversions
// and the bitwise rectangle comparison.

#include "engine/foundation/nv_centered_rect.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

TEST(PixelsCanvas, BoundsOfOddAndEvenSizes)
{
    const SNvIntRect b = CNvCenteredRect{5, 3, 10, 10}.ToBounds();
    EXPECT_EQ(b.left, 8);
    EXPECT_EQ(b.top, 11);
    EXPECT_EQ(b.right, 13);
    EXPECT_EQ(b.bottom, 8);
    const SNvIntRect e = CNvCenteredRect{1920, 1080, 0, 0}.ToBounds();
    EXPECT_EQ(e.left, -960);
    EXPECT_EQ(e.right, 960);
    EXPECT_EQ(e.top, 540);
    EXPECT_EQ(e.bottom, -540);
}

TEST(PixelsCanvas, ToRectFScalesByAspectAndProxy)
{
    const CNvCenteredRect r{100, 50, 0, 0};
    CNvRectF f = r.ToRectF({1, 1}, {1, 1});
    EXPECT_FLOAT_EQ(f.left, -50);
    EXPECT_FLOAT_EQ(f.top, 25);
    f = r.ToRectF({4, 3}, {1, 1});
    EXPECT_FLOAT_EQ(f.left, -50 * 4.0f / 3);
    EXPECT_FLOAT_EQ(f.right, 50 * 4.0f / 3);
    EXPECT_FLOAT_EQ(f.top, 25);
    f = r.ToRectF({4, 3}, {1, 2}); // a half-size proxy: everything doubles
    EXPECT_FLOAT_EQ(f.left, -50 * 4.0f / 3 * 2);
    EXPECT_FLOAT_EQ(f.top, 50);
    EXPECT_FLOAT_EQ(f.bottom, -50);
    f = r.ToRectF({0, 0}, {1, 0}); // unusable ratios do not produce infinities
    EXPECT_TRUE(std::isfinite(f.left) && std::isfinite(f.top));
}

TEST(PixelsCanvas, MapToPixelGrid)
{
    const CNvCenteredRect r{5, 3, 10, 10};
    const CNvCenteredRect same = r.MapToPixelGrid({1, 1}, {1, 1}, {1, 1}, {1, 1});
    EXPECT_TRUE(NvIsRectEqual(same, r));

    // A half-size proxy target: half the pixels, grown outwards to whole pixels.
    const CNvCenteredRect half = CNvCenteredRect{1920, 1080, 0, 0}.MapToPixelGrid({1, 1}, {1, 1}, {1, 1}, {1, 2});
    EXPECT_EQ(half.width, 960u);
    EXPECT_EQ(half.height, 540u);
    EXPECT_EQ(half.centerX, 0);
    EXPECT_EQ(half.centerY, 0);

    const CNvCenteredRect odd = CNvCenteredRect{5, 5, 1, 1}.MapToPixelGrid({1, 1}, {1, 1}, {1, 1}, {1, 2});
    // Bounds −1..4 scaled by 0.5 → −0.5..2 → whole pixels −1..2.
    EXPECT_EQ(odd.width, 3u);
    EXPECT_EQ(odd.height, 3u);
    EXPECT_EQ(odd.centerX, 0);
    EXPECT_EQ(odd.centerY, 1);

    // Less than a pixel still comes out one pixel wide and high.
    const CNvCenteredRect tiny = CNvCenteredRect{1, 1, 0, 0}.MapToPixelGrid({1, 1}, {1, 1}, {1, 1}, {1, 100});
    EXPECT_EQ(tiny.width, 1u);
    EXPECT_EQ(tiny.height, 1u);

    // Anamorphic source into a square-pixel target widens x only.
    const CNvCenteredRect wide = CNvCenteredRect{100, 100, 0, 0}.MapToPixelGrid({2, 1}, {1, 1}, {1, 1}, {1, 1});
    EXPECT_EQ(wide.width, 200u);
    EXPECT_EQ(wide.height, 100u);
}

TEST(PixelsCanvas, NdcRoundTrips)
{
    const CNvRectF r(-960, 540, 960, -540);
    EXPECT_FLOAT_EQ(NvNdcToX(-1, r), -960);
    EXPECT_FLOAT_EQ(NvNdcToX(1, r), 960);
    EXPECT_FLOAT_EQ(NvNdcToY(1, r), 540);
    EXPECT_FLOAT_EQ(NvNdcToY(0, r), 0);
    for (float v : {-1.0f, -0.25f, 0.0f, 0.6f, 1.0f}) {
        EXPECT_NEAR(NvXToNdc(NvNdcToX(v, r), r), v, 1e-6);
        EXPECT_NEAR(NvYToNdc(NvNdcToY(v, r), r), v, 1e-6);
    }
}

TEST(PixelsCanvas, RectEqualityIsBitwise)
{
    EXPECT_TRUE(NvIsRectEqual(CNvCenteredRect{1, 2, 3, 4}, CNvCenteredRect{1, 2, 3, 4}));
    EXPECT_FALSE(NvIsRectEqual(CNvCenteredRect{1, 2, 3, 4}, CNvCenteredRect{1, 2, 3, 5}));
    EXPECT_FALSE(NvIsRectEqual(CNvCenteredRect{0, 2, 3, 4}, CNvCenteredRect{1, 2, 3, 4}));
    EXPECT_FALSE(NvIsRectEqual(CNvRectF(0.0f, 1, 1, 0), CNvRectF(-0.0f, 1, 1, 0))); // bits, not values
    EXPECT_TRUE(NvIsRectEqual(CNvRectF(0.5f, 1, 1, 0), CNvRectF(0.5f, 1, 1, 0)));
}

} // namespace
