// The decode-size reduction: a picture shrinks as far as it still covers the box, turned to the
// picture's orientation; no reduction and degenerate sizes answer -1 x -1.

#include "engine/foundation/nv_size_limit.h"

#include <gtest/gtest.h>

namespace {

struct LimitCase
{
    SNvSize box;
    SNvSize image;
    SNvSize expected;
};

class MathSizeLimit : public ::testing::TestWithParam<LimitCase>
{
};

TEST_P(MathSizeLimit, ReducesToCoverTheBox)
{
    const LimitCase& c = GetParam();
    const SNvSize result = NvLimitSizeToBox(c.box, c.image);
    EXPECT_EQ(result.width, c.expected.width);
    EXPECT_EQ(result.height, c.expected.height);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, MathSizeLimit,
    ::testing::Values(
        // The covering reduction: the box's short side decides.
        LimitCase{{1920, 1080}, {4000, 3000}, {1920, 1440}},
        LimitCase{{1920, 1080}, {6000, 4000}, {1920, 1280}},
        // A portrait picture turns the box: 1080 x 1920 against 4000 x 6000.
        LimitCase{{1920, 1080}, {4000, 6000}, {1280, 1920}},
        LimitCase{{1080, 1920}, {6000, 4000}, {1920, 1280}},
        // A square picture counts as landscape.
        LimitCase{{1080, 1920}, {4000, 4000}, {1920, 1920}},
        // Already small enough, or exactly the box: no reduction.
        LimitCase{{1920, 1080}, {1280, 720}, {-1, -1}}, LimitCase{{1920, 1080}, {1920, 1080}, {-1, -1}},
        // Rounding: 333 x 0.5 = 166.5 rounds up.
        LimitCase{{100, 50}, {333, 100}, {167, 50}},
        // Negative or zero sides give no reduction instead of a division by zero or a zero size.
        LimitCase{{-1, -1}, {6000, 4000}, {-1, -1}}, LimitCase{{1920, 1080}, {-1, 4000}, {-1, -1}},
        LimitCase{{1920, 1080}, {0, 4000}, {-1, -1}}, LimitCase{{1920, 1080}, {4000, 0}, {-1, -1}},
        LimitCase{{0, 0}, {6000, 4000}, {-1, -1}}, LimitCase{{0, 1080}, {3, 10000}, {-1, -1}}));

} // namespace
