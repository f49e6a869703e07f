// The frame grid: picture times rounded to the nearest microsecond, the picture shown at a time
// (a time one microsecond before a picture's still shows the one before it), negative times and
// rates that cannot count pictures.

#include "engine/foundation/nv_picture_grid.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace {

constexpr SNvRational kNtsc = {30000, 1001};

TEST(PictureGrid, PictureTimesAreRoundedToTheNearestMicrosecond)
{
    struct
    {
        SNvRational rate;
        int64_t picture, time;
    } rows[] = {
        {{25, 1}, 1, 40000},   {{30, 1}, 1, 33333},   {{30, 1}, 2, 66667},
        {kNtsc, 1, 33367},     {kNtsc, 2, 66733},     {kNtsc, 30, 1001000},
        {{30, 1}, -1, -33333}, {{30, 1}, -2, -66667}, {{0, 1}, 3, 120000}, // 25 fps
        {{30, 0}, 1, 40000},   {{-30, 1}, 1, 40000},  {kNtsc, int64_t(1) << 40, 36687037980125867},
    };
    for (const auto& row : rows)
        EXPECT_EQ(NvTimeOfPicture(row.picture, row.rate), row.time)
            << row.rate.num << "/" << row.rate.den << " picture " << row.picture;
}

TEST(PictureGrid, EachPictureIsShownFromItsOwnTimeUntilTheNext)
{
    for (SNvRational rate : {kNtsc, SNvRational{30, 1}, SNvRational{24000, 1001}, SNvRational{25, 1}}) {
        for (int64_t n : {-3, -1, 0, 1, 2, 29, 30, 1000, 123456}) {
            const int64_t t = NvTimeOfPicture(n, rate);
            EXPECT_EQ(NvNearestPicture(t, rate), n) << n;
            EXPECT_EQ(NvPictureShownAt(t, rate), n) << n;
            EXPECT_EQ(NvPictureShownAt(t - 1, rate), n - 1) << n;
            EXPECT_EQ(NvPictureShownAt(NvTimeOfPicture(n + 1, rate) - 1, rate), n) << n;
            if (n > 0) {
                EXPECT_EQ(NvPictureStartAt(t + 1000, rate), t) << n;
                EXPECT_EQ(NvPictureStartAt(t, rate), t) << n;
            }
        }
    }
    // Nearest: halves away from zero (20 ms is half a picture at 25 fps).
    EXPECT_EQ(NvNearestPicture(19999, {25, 1}), 0);
    EXPECT_EQ(NvNearestPicture(20000, {25, 1}), 1);
    EXPECT_EQ(NvNearestPicture(-20000, {25, 1}), -1);
    EXPECT_EQ(NvNearestPicture(-19999, {25, 1}), 0);
}

TEST(PictureGrid, PictureStartsPassTimesAtOrBeforeZeroAndInvalidRatesThrough)
{
    EXPECT_EQ(NvPictureStartAt(0, kNtsc), 0);
    EXPECT_EQ(NvPictureStartAt(-5000, kNtsc), -5000);
    EXPECT_EQ(NvPictureStartAt(50000, {0, 1}), 50000);
    EXPECT_EQ(NvPictureStartAt(50000, {25, 0}), 50000);
    EXPECT_EQ(NvPictureStartAt(50000, {25, 1}), 40000);
    // "No position" stays what it is.
    EXPECT_EQ(NvTimeOfPicture(INT64_MIN, kNtsc), INT64_MIN);
    EXPECT_EQ(NvNearestPicture(INT64_MIN, kNtsc), INT64_MIN);
}

} // namespace
