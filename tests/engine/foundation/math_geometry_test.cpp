// Rectangles, rationals and rescaling (libavutil's av_rescale as the oracle), 3D vectors (QVector3D
// as the oracle) and panorama view bounds.

#include "engine/foundation/nv_panorama_view.h"
#include "engine/foundation/nv_rational.h"
#include "engine/foundation/nv_rect.h"
#include "engine/foundation/nv_vector3d.h"

#include <gtest/gtest.h>

#include <QVector3D>
#include <cmath>
#include <limits>
#include <random>

extern "C" {
#include <libavutil/mathematics.h>
}

namespace {

// Sides come in the constructor's order: left, top, right, bottom. With y pointing up, top is the
// larger y of a non-empty rectangle. The checks do not abort, so one wrong side still lets the
// others report.
void ExpectRect(const CNvRectF& r, float left, float top, float right, float bottom)
{
    EXPECT_FLOAT_EQ(r.left, left);
    EXPECT_FLOAT_EQ(r.top, top);
    EXPECT_FLOAT_EQ(r.right, right);
    EXPECT_FLOAT_EQ(r.bottom, bottom);
}

TEST(MathRect, SetOperationsInYUp)
{
    const CNvRectF a(0, 10, 10, 0);
    const CNvRectF b(5, 15, 15, 5);
    const CNvRectF far(20, 30, 30, 20);
    const CNvRectF empty(3, 3, 3, 3);
    EXPECT_TRUE(a.intersects(b));
    EXPECT_FALSE(a.intersects(far));
    // Both span 10 units, a from 0 and b from 5 on each axis, so the overlap runs from 5 to 10 on
    // both; top is 10 and bottom 5.
    ExpectRect(a.intersected(b), 5, 10, 10, 5);
    // Disjoint rectangles must give all zeros. The plain formula would leave an inverted rectangle
    // with left 20 and right 10.
    ExpectRect(a.intersected(far), 0, 0, 0, 0);
    ExpectRect(a.united(b), 0, 15, 15, 0);
    ExpectRect(a.united(empty), 0, 10, 10, 0);
    ExpectRect(empty.united(a), 0, 10, 10, 0);
    ExpectRect(empty.united(CNvRectF(1, 1, 1, 1)), 1, 1, 1, 1); // neither: the second operand
    EXPECT_TRUE(CNvRectF(0, 0, 1, 1).isEmpty());                // y-down is empty here
    EXPECT_FALSE(a.isEmpty());
    // The second argument moves the bottom and the fourth the top, unlike the constructor's order:
    // top is 10 + 4 = 14 and bottom 0 + 2 = 2.
    ExpectRect(a.adjusted(1, 2, 3, 4), 1, 14, 13, 2);
}

// The wanted aspect is an:ad. A factor of 0 crops inside the source and 1 grows around it;
// position runs from -1 to 1 and says where the result sits along the axis that changes, with 0
// for centred.
struct FitCase
{
    CNvRectF source;
    int an, ad;
    float position, factor;
    CNvRectF expected;
};

class MathRectFit : public ::testing::TestWithParam<FitCase>
{
};

TEST_P(MathRectFit, FitsToAspect)
{
    const FitCase& c = GetParam();
    const CNvRectF r = c.source.FitToAspect(c.an, c.ad, c.position, c.factor);
    ExpectRect(r, c.expected.left, c.expected.top, c.expected.right, c.expected.bottom);
}

// The 2:1 source is 2 wide and 1 high. Factor 0 keeps the height, so the square is 1 wide around x
// = 1, from 0.5 to 1.5. Factor 1 keeps the width, so it is 2 high around y = 0.5, from 1.5 down to
// -0.5. The 1:2 source swaps the axes, which is why position then moves the result sideways.
INSTANTIATE_TEST_SUITE_P(
    Cases, MathRectFit,
    ::testing::Values(FitCase{{0, 1, 2, 0}, 1, 1, 0, 0, {0.5f, 1, 1.5f, 0}},  // crop a 2:1 to a square
                      FitCase{{0, 1, 2, 0}, 1, 1, 0, 1, {0, 1.5f, 2, -0.5f}}, // fit: borders above and below
                      FitCase{{0, 1, 2, 0}, 1, 1, 1, 1, {0, 2, 2, 0}},        // +1 aligns the bottom edges
                      FitCase{{0, 1, 2, 0}, 1, 1, -1, 1, {0, 1, 2, -1}},      // -1 aligns the top edges
                      FitCase{{0, 2, 1, 0}, 1, 1, 0, 0, {0, 1.5f, 1, 0.5f}},  // crop a 1:2 to a square
                      FitCase{{0, 2, 1, 0}, 1, 1, 1, 1, {0, 2, 2, 0}}));      // +1 aligns the left edges

TEST(MathRect, CropToAspectIsFitWithFactorZero)
{
    const CNvRectF r(-1, 1, 1, -1);
    const CNvRectF crop = r.CropToAspect(16, 9);
    EXPECT_TRUE(NvIsFloat4FuzzyEqual(crop, r.FitToAspect(16, 9, 0, 0)));
    // The 2 x 2 square keeps its width and drops to 2 * 9 / 16 = 1.125 high.
    EXPECT_NEAR((crop.right - crop.left) / (crop.top - crop.bottom), 16.0 / 9.0, 1e-5);
    // The tolerance lies between 0.0009 and 0.0011 and applies to each component in either
    // direction; a single component beyond it makes the whole comparison fail.
    const float zero[4] = {0, 0, 0, 0};
    const float small[4] = {0.0009f, -0.0009f, 0, 0};
    const float big[4] = {0, 0, 0.0011f, 0};
    EXPECT_TRUE(NvIsFloat4FuzzyEqual(zero, small));
    EXPECT_FALSE(NvIsFloat4FuzzyEqual(zero, big));
}

TEST(MathRational, Equality)
{
    EXPECT_TRUE(NvIsRationalEqual({30, 1}, {60, 2}));
    EXPECT_TRUE(NvIsRationalEqual({0, 1}, {0, 5}));
    // A zero denominator equals nothing, not even itself, so such a rate cannot pass as a match.
    EXPECT_FALSE(NvIsRationalEqual({1, 0}, {1, 0}));
    // The cross products are 30000 * 1 and 30 * 1001 = 30030, so the NTSC rate stays distinct from
    // 30.
    EXPECT_FALSE(NvIsRationalEqual({30000, 1001}, {30, 1}));
    EXPECT_TRUE(NvIsRationalEqual({-2, 4}, {1, -2}));
    // The cross product here is -2^32, which overflows 32 bits, so the comparison has to be done
    // in a wider type.
    EXPECT_TRUE(NvIsRationalEqual({std::numeric_limits<int32_t>::min(), 2}, {std::numeric_limits<int32_t>::min(), 2}));
    // The common divisor of 30 and 12 is 6, giving -5/2; the sign stays on the numerator.
    SNvRational r{-30, 12};
    NvReduceRational(&r);
    EXPECT_EQ(r.num, -5);
    EXPECT_EQ(r.den, 2);
    SNvRational prime{7, 3};
    NvReduceRational(&prime);
    EXPECT_EQ(prime.num, 7);
    EXPECT_EQ(prime.den, 3);
}

TEST(MathRational, RescaleRoundsHalvesAwayFromZero)
{
    EXPECT_EQ(NvRescale(3, 1, 2), 2);
    EXPECT_EQ(NvRescale(-3, 1, 2), -2);
    EXPECT_EQ(NvMicrosecondsToMilliseconds(1500), 2);
    EXPECT_EQ(NvMicrosecondsToMilliseconds(1499), 1);
    EXPECT_EQ(NvMicrosecondsToMilliseconds(-1500), -2);
    EXPECT_EQ(NvRoundToMilli(0.0015), 2);
    // Unlike NvRescale, this rounds a negative half upwards: -1.5 becomes -1, while +1.5 becomes
    // 2.
    EXPECT_EQ(NvRoundToMilli(-0.0015), -1);
    EXPECT_DOUBLE_EQ(NvScaleByMilli(1500), 1.5);
}

// The least int64 value stands for "no position". It must come out unchanged instead of being
// scaled like an ordinary time.
TEST(MathRational, NoPositionPassesThroughRescaling)
{
    // Arguments outside the domain and results that do not fit report "no position" as well.
    EXPECT_EQ(NvRescale(5, -1, 2), std::numeric_limits<int64_t>::min());
    EXPECT_EQ(NvRescale(5, 1, 0), std::numeric_limits<int64_t>::min());
    EXPECT_EQ(NvRescale(std::numeric_limits<int64_t>::max(), 3, 1), std::numeric_limits<int64_t>::min());
    EXPECT_EQ(NvRescale(-std::numeric_limits<int64_t>::max(), 3, 1), std::numeric_limits<int64_t>::min());
    // The product needs more than 64 bits but the quotient fits, so only the final result may
    // decide whether there is an overflow.
    EXPECT_EQ(NvRescale(std::numeric_limits<int64_t>::max(), 1000, 1000), std::numeric_limits<int64_t>::max());

    const int64_t none = std::numeric_limits<int64_t>::min();
    EXPECT_EQ(NvRescale(none, 1000, 1000000), none);
    EXPECT_EQ(NvRescale(none, 3, 2), none);
    EXPECT_EQ(NvRescaleQ(none, {1, 1000000}, {1, 90000}), none);
    EXPECT_EQ(NvMicrosecondsToMilliseconds(none), none);
}

TEST(MathRational, RescaleMatchesLibavutil)
{
    std::mt19937_64 rng(42);
    for (int i = 0; i < 20000; ++i) {
        // The fixed seed makes failures repeatable. The shifts below give three magnitudes of a,
        // and being arithmetic they keep its sign.
        int64_t a = int64_t(rng());
        if (i % 3 == 1)
            a >>= 20;
        if (i % 3 == 2)
            a >>= 40;
        // Shifting by at least one bit keeps b non-negative; shifts of 1 to 60 cover sizes from 63
        // bits down to 4.
        const int64_t b = int64_t(rng() >> (1 + i % 60));
        // Multiplying i by 7 pairs the shifts differently from those of b. Four remaining bits can
        // all be zero, hence the floor of 1 for the divisor.
        const int64_t c = std::max<int64_t>(1, int64_t(rng() >> (1 + (i * 7) % 60)));
        const int64_t expected = av_rescale(a, b, c);
        // Only results that fit: libavutil reports overflow in its own way.
        const __int128 exact = (__int128)a * b / c;
        // The exact quotient is truncated and may differ from the rounded one by 1; stopping at
        // half the range keeps that difference away from the overflow limits.
        if (exact >= std::numeric_limits<int64_t>::max() / 2 || exact <= std::numeric_limits<int64_t>::min() / 2)
            continue;
        ASSERT_EQ(NvRescale(a, b, c), expected) << a << " * " << b << " / " << c;
    }
    // Every pair is tried, including a base with itself. One tick of 1001/30000 is 33366.67
    // microseconds, so it must arrive as 33367.
    const SNvRational tbs[] = {{1, 1000000}, {1, 90000}, {1001, 30000}, {1, 44100}, {1, 1000}};
    for (const SNvRational& from : tbs) {
        for (const SNvRational& to : tbs) {
            for (int64_t t : {int64_t(0), int64_t(1), int64_t(-1), int64_t(123456789), int64_t(-987654321012)}) {
                EXPECT_EQ(NvRescaleQ(t, from, to), av_rescale_q(t, AVRational{from.num, from.den}, AVRational{to.num, to.den}));
            }
        }
    }
}

TEST(MathVector3D, AgreesWithQVector3D)
{
    std::mt19937 rng(3);
    std::uniform_real_distribution<float> d(-10, 10);
    for (int i = 0; i < 200; ++i) {
        const SNvVector3D a{d(rng), d(rng), d(rng)}, b{d(rng), d(rng), d(rng)};
        const QVector3D qa(a.x, a.y, a.z), qb(b.x, b.y, b.z);
        const QVector3D qc = QVector3D::crossProduct(qa, qb);
        const SNvVector3D c = NvCrossProduct(a, b);
        EXPECT_FLOAT_EQ(c.x, qc.x());
        EXPECT_FLOAT_EQ(c.y, qc.y());
        EXPECT_FLOAT_EQ(c.z, qc.z());
        EXPECT_FLOAT_EQ(NvDotProduct(a, b), QVector3D::dotProduct(qa, qb));
        EXPECT_FLOAT_EQ(NvVector3DLength(a), qa.length());
        const SNvVector3D n = NvVector3DNormalized(a);
        const QVector3D qn = qa.normalized();
        EXPECT_FLOAT_EQ(n.x, qn.x());
        EXPECT_FLOAT_EQ(n.y, qn.y());
        EXPECT_FLOAT_EQ(n.z, qn.z());
        const SNvVector3D normal = NvVector3DNormal(a, b);
        const QVector3D qnormal = QVector3D::normal(qa, qb);
        // Components of a unit vector never exceed 1 in size, so an absolute tolerance suits them,
        // and it stays fair near zero where a comparison by float steps would be very strict.
        EXPECT_NEAR(normal.x, qnormal.x(), 1e-6);
        EXPECT_NEAR(normal.y, qnormal.y(), 1e-6);
        EXPECT_NEAR(normal.z, qnormal.z(), 1e-6);
    }
}

// For a vector too short to normalize, the two forms differ: the returning one gives zero, the
// in-place one leaves its argument alone.
TEST(MathVector3D, ZeroAndUnitVectors)
{
    const SNvVector3D tiny{1e-7f, 0, 0};
    const SNvVector3D z = NvVector3DNormalized(tiny);
    EXPECT_EQ(z.x, 0.0f);
    SNvVector3D inPlace = tiny;
    NvVector3DNormalize(&inPlace);
    EXPECT_EQ(inPlace.x, 1e-7f); // unchanged, not blown up
    SNvVector3D v{3, 0, 4};
    NvVector3DNormalize(&v);
    EXPECT_FLOAT_EQ(v.x, 0.6f);
    EXPECT_FLOAT_EQ(v.z, 0.8f);
    EXPECT_FLOAT_EQ(NvVector3DLength({3, 0, 4}), 5.0f);
}

TEST(MathPanorama, ViewSetupAndPixelSize)
{
    // The angles are in radians, the first counted from the upper pole, so 1.5707964 is the
    // horizon. Only verticalSpan is clamped; fieldOfView keeps the requested 3.0.
    const SNvPanoramaView view = NvPanoramaSetupView(1.5707964f, 3.1415927f, 3.0f, 16.0f / 9.0f);
    EXPECT_FLOAT_EQ(view.verticalSpan, 2.0943952f); // clamped to 120 degrees
    EXPECT_FLOAT_EQ(view.fieldOfView, 3.0f);
    EXPECT_NEAR(view.horizontalSpan, 2.0943952f * 16.0f / 9.0f / std::cos(2.0943952f / 2), 1e-5);
    int32_t w = 0, h = 0;
    NvPanoramaViewPixelSize(view, 3840, 1920, &w, &h);
    // The cosine of 60 degrees is 0.5, so the span is 32/27 of a full turn and the width 4551,
    // more than the panorama's own 3840. The height is 120/180 of 1920.
    EXPECT_EQ(w, int32_t(view.horizontalSpan / (2 * M_PI) * 3840 + 0.5));
    EXPECT_EQ(h, 1280);
}

TEST(MathPanorama, ViewBounds)
{
    const SNvPanoramaView ahead = NvPanoramaSetupView(1.5707964f, 3.1415927f, 1.0f, 1.0f);
    // A very wide vertical angle covers everything.
    ExpectRect(NvPanoramaViewBounds(ahead, 3.0f, 1.0f), 0, 1, 1, 0);
    ExpectRect(NvPanoramaVisibleRect(ahead, 1, 1, true), 0, 1, 1, 0);

    // Looking at the horizon opposite the seam: a band centred on u = 0.5 and v = 0.5.
    const CNvRectF mid = NvPanoramaViewBounds(ahead, 1.0f, 1.0f);
    EXPECT_NEAR((mid.left + mid.right) / 2, 0.5, 1e-4);
    EXPECT_NEAR((mid.top + mid.bottom) / 2, 0.5, 1e-4);
    // One radian out of the π between the poles covers 1/π, about 0.318, of the height.
    EXPECT_NEAR(mid.top - mid.bottom, 1.0 / M_PI, 1e-4);
    EXPECT_LT(mid.left, mid.right);
    // The sign of the scale is dropped: -0.5 gives the same bounds as half the vertical span.
    EXPECT_TRUE(NvIsFloat4FuzzyEqual(NvPanoramaVisibleRect(ahead, 1, -0.5f, false),
                                     NvPanoramaViewBounds(ahead, 0.5f * ahead.verticalSpan, ahead.horizontalSpan)));

    // Looking across the seam wraps around: the whole width.
    const SNvPanoramaView seam = NvPanoramaSetupView(1.5707964f, 0.0f, 1.0f, 1.0f);
    // A view across u = 0 would need two pieces, so the single rectangle has to widen to 0..1.
    const CNvRectF wrapped = NvPanoramaViewBounds(seam, 1.0f, 1.0f);
    EXPECT_FLOAT_EQ(wrapped.left, 0);
    EXPECT_FLOAT_EQ(wrapped.right, 1);

    // Looking down close to the lower pole reaches it.
    const SNvPanoramaView down = NvPanoramaSetupView(2.9f, 1.0f, 1.0f, 1.0f);
    // 2.9 + 0.5 passes π, so the pole is in view and with it every direction around it; the upper
    // edge at 2.9 - 0.5 = 2.4 is still below the horizon.
    const CNvRectF lowerPole = NvPanoramaViewBounds(down, 1.0f, 1.0f);
    EXPECT_FLOAT_EQ(lowerPole.bottom, 0);
    EXPECT_FLOAT_EQ(lowerPole.left, 0);
    EXPECT_FLOAT_EQ(lowerPole.right, 1);
    EXPECT_LT(lowerPole.top, 0.5f);

    // Looking up close to the pole reaches it.
    const SNvPanoramaView up = NvPanoramaSetupView(0.3f, 1.0f, 1.0f, 1.0f);
    const CNvRectF pole = NvPanoramaViewBounds(up, 1.0f, 1.0f);
    EXPECT_FLOAT_EQ(pole.top, 1);
    EXPECT_FLOAT_EQ(pole.left, 0);
    EXPECT_FLOAT_EQ(pole.right, 1);
}

TEST(MathPanorama, OrientationRotatesAboutXThenY)
{
    CNvMatrix4x4 expected;
    // Both arguments are 90 degrees in radians, so the turn about x is -90 + 90 = 0 and the turn
    // about y is 180 - 90 = 90.
    expected.rotate(-90.0f + 90.0f, 1, 0, 0);
    expected.rotate(180.0f - 90.0f, 0, 1, 0);
    const CNvMatrix4x4 m = NvPanoramaOrientation(1.5707964f, 1.5707964f);
    for (int i = 0; i < 16; ++i)
        EXPECT_NEAR(m.constData()[i], expected.constData()[i], 1e-5);
}

} // namespace
