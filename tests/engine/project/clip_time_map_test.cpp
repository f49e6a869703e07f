// The clip's time mappings between file and timeline times, as one set: floor(x + 0.5) rounding,
// speed 1 mapped exactly, the curve family taking the curve as its average speed, and the forms
// measured from the clip's end.

#include "engine/project/nv_proj_clip.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

SNvClipTimeMap Map(int64_t in, int64_t out, int64_t trimIn, int64_t trimOut, double speed, double span = 1.0,
                   double area = 1.0)
{
    SNvClipTimeMap m;
    m.inPoint = in;
    m.outPoint = out;
    m.trimIn = trimIn;
    m.trimOut = trimOut;
    m.speed = speed;
    m.curveSpan = span;
    m.curveArea = area;
    return m;
}

TEST(ClipTimeMap, SpeedFamily)
{
    struct
    {
        double speed;
        int64_t length;
        int64_t duration; // timeline length of `length`
    } cases[] = {
        {1.0, 3000000, 3000000},
        {2.0, 3000000, 1500000},
        {2.0, 3, 2},  // 1.5 rounds up
        {2.0, 1, 1},  // 0.5 rounds up
        {3.0, 10, 3}, // 3.33 rounds down
        {0.5, 7, 14},
        {0.3, 10, 33},  // 33.33
        {100.0, 49, 0}, // 0.49
        {100.0, 50, 1}, // 0.5
        {0.01, 1, 100},
    };
    for (const auto& c : cases) {
        const SNvClipTimeMap m = Map(1000, 1000 + c.duration, 500, 500 + c.length, c.speed);
        EXPECT_EQ(m.TimelineDurationBySpeed(c.length), c.duration) << c.speed << " " << c.length;
        // Positions run from the in point and the trim in.
        EXPECT_EQ(m.TimelinePosBySpeed(500 + c.length), 1000 + c.duration) << c.speed;
        EXPECT_EQ(m.TimelinePosBySpeed(500), 1000);
        EXPECT_EQ(m.ClipPosBySpeed(1000), 500);
        // From the end the same clip maps its trim in back to its in point.
        EXPECT_EQ(m.TimelinePosBySpeedFromEnd(500), 1000) << c.speed;
        EXPECT_EQ(m.ClipPosBySpeedFromEnd(1000 + c.duration), 500 + c.length);
    }
}

TEST(ClipTimeMap, SpeedOneIsExactEvenForHugeTimes)
{
    // 2^60 is beyond a double's exact integers plus one: the exact path must not go through doubles.
    const int64_t big = (int64_t(1) << 60) + 1;
    const SNvClipTimeMap m = Map(big, big + 10, 3, 13, 1.0);
    EXPECT_EQ(m.TimelinePosBySpeed(4), big + 1);
    EXPECT_EQ(m.ClipPosBySpeed(big + 9), 12);
    EXPECT_EQ(m.TimelineDurationBySpeed(big), big);
    EXPECT_EQ(m.ClipPosBySpeedFromEnd(big + 9), 12);
}

TEST(ClipTimeMap, RoundingIsFloorOfHalfUpAlsoBelowZero)
{
    // floor(x + 0.5): −2.5 → −2, −2.6 → −3 (not away from zero).
    const SNvClipTimeMap m = Map(0, 100, 10, 60, 2.0);
    EXPECT_EQ(m.TimelinePosBySpeed(5), -2); // (5 − 10) / 2 = −2.5
    EXPECT_EQ(m.ClipPosBySpeed(-3), 4);     // 10 + (−3 × 2)
    const SNvClipTimeMap slow = Map(0, 100, 0, 30, 0.3);
    EXPECT_EQ(slow.ClipPosBySpeed(-5), -1); // −1.5 → −1
    EXPECT_EQ(slow.ClipPosBySpeed(-6), -2); // −1.8 → −2
}

TEST(ClipTimeMap, CurveFamilyUsesTheAverageSpeed)
{
    // A curve over x ∈ [0, 1] with area 2 plays at twice the speed on average.
    const SNvClipTimeMap m = Map(1000, 2000, 100, 2100, 2.0, 1.0, 2.0);
    EXPECT_EQ(m.TimelineDurationByCurve(2000), 1000);
    EXPECT_EQ(m.TimelineDurationByCurve(3), 2); // 1.5
    EXPECT_EQ(m.TimelinePosByCurveAverage(false, 1100), 1500);
    EXPECT_EQ(m.TimelinePosByCurveAverage(true, 1100), 1500);
    EXPECT_EQ(m.ClipPosByCurveAverage(false, 1500), 1100);
    EXPECT_EQ(m.ClipPosByCurveAverage(true, 1500), 1100);
    // From the end the out point anchors the mapping.
    const SNvClipTimeMap shifted = Map(1000, 2003, 100, 2100, 2.0, 1.0, 2.0);
    EXPECT_EQ(shifted.TimelinePosByCurveAverage(true, 2100), 2003);
    EXPECT_EQ(shifted.ClipPosByCurveAverage(true, 2003), 2100);
    EXPECT_EQ(shifted.ClipPosByCurveAverage(false, 1000), 100);
}

TEST(ClipTimeMap, SanitizedSpeeds)
{
    struct
    {
        double requested;
        bool accepted;
        double stored;
    } cases[] = {
        {1.0, true, 1.0},
        {0.001, true, 0.01},
        {250.0, true, 100.0},
        {0.0, false, 0},
        {-2.0, false, 0},
        {std::numeric_limits<double>::quiet_NaN(), false, 0},
        {std::numeric_limits<double>::infinity(), false, 0},
        {2.5, true, 2.5},
    };
    for (const auto& c : cases) {
        double stored = -7;
        EXPECT_EQ(NvSanitizeClipSpeed(c.requested, &stored), c.accepted) << c.requested;
        if (c.accepted) {
            EXPECT_EQ(stored, c.stored) << c.requested;
        }
    }
}

} // namespace
