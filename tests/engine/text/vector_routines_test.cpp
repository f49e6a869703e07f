// Gradient ramps (stop selection, interpolation, clamped channels) and the vector routines and
// offset evaluators of the stroker.

#include "engine/text/nv_vector_routines.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <limits>

namespace {

using Ramp = std::array<uint8_t, kNvGradientRampBytes>;

Ramp Build(const std::vector<SNvGradientStop>& stops, bool premultiply)
{
    Ramp ramp;
    // Seeded with 171, a value no row expects, so a byte the builder leaves unwritten cannot pass
    // for a computed one.
    ramp.fill(0xAB);
    BuildGradientRamp(stops, premultiply, ramp.data());
    return ramp;
}

// Texel k takes bytes 4k to 4k + 3, red first and alpha last; widening to int lets it compare
// directly with the tables' expected arrays.
std::array<int, 4> Texel(const Ramp& ramp, int k)
{
    return {ramp[4 * k], ramp[4 * k + 1], ramp[4 * k + 2], ramp[4 * k + 3]};
}

} // namespace

// Texel k samples position k / 256, so the last one stops short of 1, and channels are truncated,
// not rounded: 255/256 * 255 = 254.004 gives 254, and 0.5 * 255 = 127.5 gives 127. In the row read
// at texel 166, (166/256 - 0.5) / 0.3 = 0.495 of the way to blue gives 128 red and 126 blue.
// Premultiplying comes before clamping: 0.5 * 3 = 1.5 gives 255, where clamping alpha first would
// leave 127.
TEST(GradientRamp, TexelTable)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const struct {
        const char* what;
        std::vector<SNvGradientStop> stops;
        bool premultiply;
        int texel;
        std::array<int, 4> expected;
    } rows[] = {
        {"black to white, first", {{0, 0, 0, 1, 0}, {1, 1, 1, 1, 1}}, false, 0, {0, 0, 0, 255}},
        {"black to white, last", {{0, 0, 0, 1, 0}, {1, 1, 1, 1, 1}}, false, 255, {254, 254, 254, 255}},
        {"black to white, middle", {{0, 0, 0, 1, 0}, {1, 1, 1, 1, 1}}, true, 128, {127, 127, 127, 255}},
        {"single, premultiplied", {{1, 0, 0, 0.5f, 0.3f}}, true, 77, {127, 0, 0, 127}},
        {"single, straight", {{1, 0, 0, 0.5f, 0.3f}}, false, 200, {255, 0, 0, 255}},
        {"no usable stop", {{1, 0, 0, 1, 1.5f}, {0, 1, 0, 1, -0.1f}}, true, 9, {255, 255, 255, 255}},
        {"0.2 after 0.5 dropped", {{1, 0, 0, 1, 0.5f}, {0, 1, 0, 1, 0.2f}, {0, 0, 1, 1, 0.8f}}, false, 64, {255, 0, 0, 255}},
        {"0.2 after 0.5 dropped, between", {{1, 0, 0, 1, 0.5f}, {0, 1, 0, 1, 0.2f}, {0, 0, 1, 1, 0.8f}}, false, 166, {128, 0, 126, 255}},
        {"after the last", {{1, 0, 0, 1, 0.1f}, {0, 0, 1, 1, 0.5f}}, false, 200, {0, 0, 255, 255}},
        {"channels above 1 clamp", {{4, -2, 0.5f, 3, 0}}, false, 0, {255, 0, 127, 255}},
        {"premultiplied above 1 clamps", {{4, 1, 0.5f, 3, 0}}, true, 0, {255, 255, 255, 255}},
        {"NaN channels give 0", {{nan, 1, 1, nan, 0}}, true, 0, {0, 0, 0, 0}},
        {"NaN position ignored", {{0, 1, 0, 1, nan}, {1, 0, 0, 1, 0.5f}}, false, 3, {255, 0, 0, 255}},
    };
    for (const auto& row : rows)
        EXPECT_EQ(Texel(Build(row.stops, row.premultiply), row.texel), row.expected) << row.what;
}

TEST(GradientRamp, StopsBetweenTwoTexelsAreSteppedOver)
{
    // Red at 0, green and yellow squeezed between texels 128 and 129, blue at 1: texel 129 blends
    // from green (the stop the walk left) to blue; yellow never shows.
    const float green = 128.2f / 256.f, yellow = 128.6f / 256.f;
    const Ramp ramp = Build({{1, 0, 0, 1, 0}, {0, 1, 0, 1, green}, {1, 1, 0, 1, yellow}, {0, 0, 1, 1, 1}}, false);
    // The blend is (129 - 128.2) / (256 - 128.2) = 0.006, so green stays near 253; starting from
    // yellow instead would put red near 254.
    const auto t = Texel(ramp, 129);
    EXPECT_EQ(t[0], 0);
    EXPECT_GT(t[1], 250);
    // 100 / 128.2 = 0.78 of the way: about 56 red and 198 green.
    const auto before = Texel(ramp, 100); // red to green
    EXPECT_GT(before[0], 0);
    EXPECT_GT(before[1], 150);
}

TEST(VectorRoutines, LengthsAndNormalisation)
{
    EXPECT_FLOAT_EQ(Vec2Length({3, 4}), 5.f);
    EXPECT_FLOAT_EQ(Vec2LengthSquared({3, 4}), 25.f);
    // Dividing by the zero length would give NaN, which fails both equality checks.
    const CNvVector2D zero = NormalizedVec2f({0, 0});
    EXPECT_EQ(zero.x, 0.f);
    EXPECT_EQ(zero.y, 0.f);
    const CNvVector2D unit = NormalizedVec2f({3, 4});
    EXPECT_FLOAT_EQ(unit.x, 0.6f);
    EXPECT_FLOAT_EQ(unit.y, 0.8f);
    // Too short to normalise: the vector must come back untouched, neither scaled to 1 nor zeroed.
    SNvVec2d tiny{1e-7, 0};
    NormalizeVec2d(&tiny);
    EXPECT_EQ(tiny.x, 1e-7);
    SNvVec2d big{0, 5};
    NormalizeVec2d(&big);
    EXPECT_DOUBLE_EQ(big.y, 1.0);
    // Unlike NormalizedVec2f, a zero direction yields a usable unit vector along x.
    const CNvVector2D fallback = NvNormalizedDirection(0, 0);
    EXPECT_EQ(fallback.x, 1.f);
}

TEST(VectorRoutines, QuadraticOffsetEvaluators)
{
    NvQuadOffsetEvaluatorA a;
    // All three control points coincide, so the curve has no direction of its own.
    a.Init({2, 3}, {2, 3}, {2, 3}, 1.5f);
    CNvPointF p;
    CNvVector2D t;
    a(0.5f, &p, &t);
    EXPECT_FLOAT_EQ(p.x, 2.f);
    EXPECT_FLOAT_EQ(p.y, 1.5f); // offset along (0, −1)

    // A bent segment: interior points lie at the distance from the curve, the ends are the stored ones.
    a.Init({0, 0}, {5, 10}, {10, 0}, 2.f);
    // Overwritten after Init with a point far off the curve, so that only a stored start can give
    // -7.
    a.startPoint = {-7, -7};
    // The tangent at 0 comes from this normal, turned to (1, 0); the curve's own direction there,
    // (5, 10), would give x = 0.447.
    a.startNormal = {0, -1};
    a(0.f, &p, &t);
    EXPECT_EQ(p.x, -7.f);
    EXPECT_FLOAT_EQ(t.x, 1.f);
    // The curve's midpoint is (5, 5), heading along +x.
    a(0.5f, &p, &t);
    EXPECT_FLOAT_EQ(p.x, 5.f);
    EXPECT_FLOAT_EQ(p.y, 5.f - 2.f);

    NvQuadOffsetEvaluatorB b;
    b.Init({10, 0}, {5, 10}, {0, 0}, 2.f);
    // The same normal as above, yet this evaluator turns it to the opposite tangent.
    b.startNormal = {0, -1};
    b(0.f, &p, &t);
    EXPECT_FLOAT_EQ(t.x, -1.f); // walking backwards
    b(0.5f, &p, &t);
    EXPECT_FLOAT_EQ(p.y, 5.f + 2.f); // the other side
}
