// Root solvers, areas (against brute-force integration), value ranges (against dense sampling),
// segment evaluation, de Casteljau splits and the texture-coordinate wrap mapping.

#include "engine/foundation/nv_bezier.h"
#include "engine/foundation/nv_tex_coord_wrap_mapping.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>

namespace {

// The cubic with leading coefficient k and roots r0, r1, r2: k·(t−r0)(t−r1)(t−r2).
void CubicFromRoots(double k, double r0, double r1, double r2, double c[4])
{
    c[0] = k;
    c[1] = -k * (r0 + r1 + r2);
    c[2] = k * (r0 * r1 + r0 * r2 + r1 * r2);
    c[3] = -k * r0 * r1 * r2;
}

TEST(CurvesBezier, QuadraticSolver)
{
    double roots[2];
    ASSERT_EQ(NvSolveQuadratic(1, -3, 2, roots), 2);
    EXPECT_DOUBLE_EQ(roots[0], 1);
    EXPECT_DOUBLE_EQ(roots[1], 2);
    ASSERT_EQ(NvSolveQuadratic(-1, 3, -2, roots), 2); // ascending also for a negative leading term
    EXPECT_DOUBLE_EQ(roots[0], 1);
    EXPECT_DOUBLE_EQ(roots[1], 2);
    ASSERT_EQ(NvSolveQuadratic(1e-9, 2, -1, roots), 1); // treated as linear
    EXPECT_DOUBLE_EQ(roots[0], 0.5);
    EXPECT_EQ(NvSolveQuadratic(0, 1e-9, 1, roots), 0);
    EXPECT_EQ(NvSolveQuadratic(1, 0, 1, roots), 0);
    ASSERT_EQ(NvSolveQuadratic(1, -1, 0.25, roots), 1); // double root
    EXPECT_DOUBLE_EQ(roots[0], 0.5);
    EXPECT_DOUBLE_EQ(roots[1], 0.5);
}

TEST(CurvesBezier, CubicSolverEdges)
{
    double c[4];
    double roots[3];
    CubicFromRoots(1, 0.5, 0.5, 0.25, c);
    ASSERT_EQ(NvSolveCubicInUnitInterval(c[0], c[1], c[2], c[3], roots), 2);
    EXPECT_NEAR(roots[0], 0.25, 1e-9);
    EXPECT_NEAR(roots[1], 0.5, 1e-7);

    CubicFromRoots(2, 1.0, -0.5, 3, c);
    ASSERT_EQ(NvSolveCubicInUnitInterval(c[0], c[1], c[2], c[3], roots), 1);
    EXPECT_NEAR(roots[0], 1.0, 1e-12);

    CubicFromRoots(1, 0.2, 0.6, 0.9, c);
    ASSERT_EQ(NvSolveCubicInUnitInterval(c[0], c[1], c[2], c[3], roots), 3);
    EXPECT_NEAR(roots[0], 0.2, 1e-9);
    EXPECT_NEAR(roots[1], 0.6, 1e-9);
    EXPECT_NEAR(roots[2], 0.9, 1e-9);

    CubicFromRoots(1, -0.2, 1.5, 2, c); // all roots outside
    EXPECT_EQ(NvSolveCubicInUnitInterval(c[0], c[1], c[2], c[3], roots), 0);

    // A vanishing leading coefficient falls back to the unrestricted quadratic.
    ASSERT_EQ(NvSolveCubicInUnitInterval(1e-9, 1, -3, 2, roots), 2);
    EXPECT_DOUBLE_EQ(roots[1], 2);
}

// A curve that only touches a value has a double root: rounding must not lose it.
TEST(CurvesBezier, CubicSolverFindsDoubleRoots)
{
    std::mt19937 rng(11);
    std::uniform_real_distribution<double> u(0.02, 0.98);
    std::uniform_real_distribution<double> k(-5, 5);
    int tested = 0;
    for (int i = 0; i < 2000; ++i) {
        const double touch = u(rng);
        const double other = u(rng);
        const double lead = k(rng);
        if (std::fabs(lead) < 0.1 || std::fabs(touch - other) < 0.05)
            continue;
        double c[4];
        CubicFromRoots(lead, touch, touch, other, c);
        double roots[3];
        const int n = NvSolveCubicInUnitInterval(c[0], c[1], c[2], c[3], roots);
        ASSERT_EQ(n, 2) << "touch " << touch << " other " << other << " lead " << lead;
        const double expectLo = std::min(touch, other), expectHi = std::max(touch, other);
        EXPECT_NEAR(roots[0], expectLo, 1e-5);
        EXPECT_NEAR(roots[1], expectHi, 1e-5);
        ++tested;
    }
    EXPECT_GT(tested, 1000);

    // Through the Bezier form: y(t) = 3t(1−t)² ... touching its maximum value 4/9 at t = 1/3.
    const SNvCubicBezier1D bump{0, 1, 0, 0};
    double roots[3];
    const int n = bump.SolveForValue(4.0 / 9.0, roots);
    ASSERT_GE(n, 1);
    EXPECT_NEAR(roots[0], 1.0 / 3.0, 1e-6);
}

TEST(CurvesBezier, SolveForValue)
{
    double roots[3];
    // Handles on the chord: k3 = k2 = 0, one linear root.
    const SNvCubicBezier1D chord{2, 2 + 6.0 / 3, 2 + 2 * 6.0 / 3, 8};
    ASSERT_EQ(chord.SolveForValue(5, roots), 1);
    EXPECT_DOUBLE_EQ(roots[0], 0.5);
    EXPECT_EQ(chord.SolveForValue(9, roots), 0);

    const SNvCubicBezier1D constant{3, 3, 3, 3};
    EXPECT_EQ(constant.SolveForValue(3, roots), -1);
    EXPECT_EQ(constant.SolveForValue(4, roots), 0);
    EXPECT_EQ(constant.SolveForValue(NAN, roots), 0);

    // Every root found reproduces the value; random records.
    std::mt19937 rng(5);
    std::uniform_real_distribution<double> d(-2, 2);
    for (int i = 0; i < 500; ++i) {
        const SNvCubicBezier1D b{d(rng), d(rng), d(rng), d(rng)};
        const double v = d(rng) * 0.5;
        const int count = b.SolveForValue(v, roots);
        for (int r = 0; r < count; ++r) {
            EXPECT_GE(roots[r], 0.0);
            EXPECT_LE(roots[r], 1.0);
            EXPECT_NEAR(b.ValueAt(roots[r]), v, 1e-6);
            if (r > 0) {
                EXPECT_LT(roots[r - 1], roots[r]);
            }
        }
        // A sign change between samples means a root must have been reported nearby.
        for (int s = 0; s < 100; ++s) {
            const double t0 = s / 100.0, t1 = (s + 1) / 100.0;
            if ((b.ValueAt(t0) - v) * (b.ValueAt(t1) - v) < 0) {
                bool found = false;
                for (int r = 0; r < count; ++r)
                    found = found || (roots[r] >= t0 - 1e-9 && roots[r] <= t1 + 1e-9);
                EXPECT_TRUE(found) << "record " << i << " misses a root in [" << t0 << ", " << t1 << "]";
            }
        }
    }
}

double BruteForceArea(const SNvCubicBezier1D& xr, const SNvCubicBezier1D& yr, double T)
{
    // Simpson's rule on y(t)·x'(t).
    const int n = 2000;
    const double h = T / n;
    auto f = [&](double t) {
        const double u = 1 - t;
        const double dx = 3 * u * u * (xr.p1 - xr.p0) + 6 * u * t * (xr.p2 - xr.p1) + 3 * t * t * (xr.p3 - xr.p2);
        return yr.ValueAt(t) * dx;
    };
    double sum = f(0) + f(T);
    for (int i = 1; i < n; ++i)
        sum += f(i * h) * (i % 2 ? 4 : 2);
    return sum * h / 3;
}

TEST(CurvesBezier, AreasMatchBruteForceIntegration)
{
    // Constant y along a chord: c·w.
    const SNvCubicBezier1D xr{0, 1, 2, 3};
    const SNvCubicBezier1D flat{2.5, 2.5, 2.5, 2.5};
    EXPECT_NEAR(xr.AreaUnder(flat, 1), 7.5, 1e-12);

    std::mt19937 rng(9);
    std::uniform_real_distribution<double> d(0, 1);
    for (int i = 0; i < 200; ++i) {
        const double x0 = d(rng) * 10;
        const double w = 0.1 + d(rng) * 5;
        const SNvCubicBezier1D x{x0, x0 + d(rng) * w, x0 + d(rng) * w, x0 + w};
        const SNvCubicBezier1D y{d(rng) * 10, d(rng) * 10, d(rng) * 10, d(rng) * 10};
        for (double T : {0.0, 0.3, 0.77, 1.0}) {
            EXPECT_NEAR(x.AreaUnder(y, T), BruteForceArea(x, y, T), 1e-8 * (1 + w * 10));
            // The integrand is the derivative of the area.
            if (T > 0.01 && T < 0.99) {
                const double h = 1e-6;
                const double numeric = (x.AreaUnder(y, T + h) - x.AreaUnder(y, T - h)) / (2 * h);
                EXPECT_NEAR(x.AreaIntegrand(y, T), numeric, 1e-5 * (1 + std::fabs(numeric)));
            }
            EXPECT_DOUBLE_EQ(x.AreaResidual(y, 1.25, T), x.AreaUnder(y, T) - 1.25);
        }
    }
}

TEST(CurvesBezier, RangeMatchesDenseSampling)
{
    double lo = 0, hi = 0;
    // An S-shaped record overshooting on both sides.
    NvCubicBezierRange(0, 4, -3, 1, &lo, &hi);
    EXPECT_GT(hi, 1.0);
    EXPECT_LT(lo, 0.0);
    // This one stays inside [0, 1]: its extremes are the end points.
    NvCubicBezierRange(0, 2, -1, 1, &lo, &hi);
    EXPECT_DOUBLE_EQ(lo, 0);
    EXPECT_DOUBLE_EQ(hi, 1);
    // Monotone records report their end points.
    NvCubicBezierRange(5, 4, 2, 1, &lo, &hi);
    EXPECT_DOUBLE_EQ(lo, 1);
    EXPECT_DOUBLE_EQ(hi, 5);

    std::mt19937 rng(13);
    std::uniform_real_distribution<double> d(-3, 3);
    for (int i = 0; i < 300; ++i) {
        const SNvCubicBezier1D b{d(rng), d(rng), d(rng), d(rng)};
        NvCubicBezierRange(b.p0, b.p1, b.p2, b.p3, &lo, &hi);
        double slo = b.p0, shi = b.p0;
        for (int s = 0; s <= 4000; ++s) {
            const double v = b.ValueAt(s / 4000.0);
            slo = std::min(slo, v);
            shi = std::max(shi, v);
        }
        EXPECT_NEAR(lo, slo, 1e-6);
        EXPECT_NEAR(hi, shi, 1e-6);
        EXPECT_LE(lo, slo + 1e-12);
        EXPECT_GE(hi, shi - 1e-12);
    }
}

SNvKeyframeCurveKeyData Key(double x, double y, double inX, double inY, double outX, double outY)
{
    return {x, y, inX, inY, outX, outY, inX, inY, outX, outY};
}

TEST(CurvesBezier, SegmentEvaluation)
{
    // A linear segment from (0, 0) to (3, 6).
    const SNvKeyframeCurveKeyData a = Key(0, 0, -1, -2, 1, 2);
    const SNvKeyframeCurveKeyData b = Key(3, 6, 2, 4, 4, 8);
    EXPECT_NEAR(NvEvaluateKeyframeSegment(a, b, 1.5), 3, 1e-12);
    EXPECT_NEAR(NvEvaluateKeyframeSegment(a, b, 0), 0, 1e-12);
    EXPECT_NEAR(NvEvaluateKeyframeSegment(a, b, 3), 6, 1e-12);

    // An x curve that never reaches x: the nearer key, the end key on a tie.
    const SNvKeyframeCurveKeyData c = Key(0, 1, 0, 1, 0, 1);
    const SNvKeyframeCurveKeyData d = Key(0, 5, 0, 5, 0, 5);
    EXPECT_EQ(NvEvaluateKeyframeSegment(c, d, 2), 5);
    const SNvKeyframeCurveKeyData e = Key(2, 7, 2, 7, 2, 7);
    EXPECT_NEAR(NvEvaluateKeyframeSegment(c, e, 1), 4, 1e-12); // reached half way
    // An x curve constant at x counts as never reaching it: the tie goes to the end key.
    const SNvKeyframeCurveKeyData f = Key(4, 9, 4, 9, 4, 9);
    EXPECT_EQ(NvEvaluateKeyframeSegment(f, Key(4, 3, 4, 3, 4, 3), 4), 3);
    // Never reached, nearer the start key.
    EXPECT_EQ(NvEvaluateKeyframeSegment(Key(1, 2, 1, 2, 1, 2), Key(9, 8, 9, 8, 9, 8), -3), 2);
}

TEST(CurvesBezier, DeCasteljauSplitPiecesLieOnTheCurve)
{
    const SNvPoint2D p[4] = {{0, 0}, {1, 3}, {3, -1}, {4, 2}};
    SNvPoint2D left[4], right[4];
    const double t = 0.37;
    NvSplitCubicBezier2D(p, t, left, right);
    const SNvCubicBezier1D bx{p[0].x, p[1].x, p[2].x, p[3].x}, by{p[0].y, p[1].y, p[2].y, p[3].y};
    EXPECT_NEAR(left[3].x, bx.ValueAt(t), 1e-12);
    EXPECT_NEAR(left[3].y, by.ValueAt(t), 1e-12);
    EXPECT_EQ(left[3].x, right[0].x);
    for (double s : {0.1, 0.5, 0.9}) {
        const SNvCubicBezier1D lx{left[0].x, left[1].x, left[2].x, left[3].x};
        const SNvCubicBezier1D ly{left[0].y, left[1].y, left[2].y, left[3].y};
        EXPECT_NEAR(lx.ValueAt(s), bx.ValueAt(s * t), 1e-12);
        EXPECT_NEAR(ly.ValueAt(s), by.ValueAt(s * t), 1e-12);
        const SNvCubicBezier1D rx{right[0].x, right[1].x, right[2].x, right[3].x};
        const SNvCubicBezier1D ry{right[0].y, right[1].y, right[2].y, right[3].y};
        EXPECT_NEAR(rx.ValueAt(s), bx.ValueAt(t + s * (1 - t)), 1e-12);
        EXPECT_NEAR(ry.ValueAt(s), by.ValueAt(t + s * (1 - t)), 1e-12);
    }
}

TEST(CurvesTexCoordWrap, IdentityOnlyFlips)
{
    CNvTexCoordWrapMapping m;
    m.Init(16.0f / 9.0f, 0.5f, 0.5f, 1, 1, 0, 0, 0, 0);
    float out[2];
    const float in[2] = {0.2f, 0.3f};
    m.MapPoint(out, in);
    EXPECT_FLOAT_EQ(out[0], 0.2f);
    EXPECT_FLOAT_EQ(out[1], 0.7f);
    m.Init(16.0f / 9.0f, 0.5f, 0.5f, 1, 1, 0, 0, 0, 1);
    m.MapPoint(out, in);
    EXPECT_FLOAT_EQ(out[1], 0.3f);
}

TEST(CurvesTexCoordWrap, PlacementIsInverted)
{
    // Scaled twice about the centre: sampling at 0.75 reads the texture at 0.625.
    CNvTexCoordWrapMapping m;
    m.Init(2.0f, 0.5f, 0.5f, 2, 2, 0, 0, 0, 1);
    float corners[8] = {0.75f, 0.75f, 0.25f, 0.25f, 0.5f, 0.5f, 1, 0};
    m.MapCorners(corners);
    EXPECT_FLOAT_EQ(corners[0], 0.625f);
    EXPECT_FLOAT_EQ(corners[1], 0.625f);
    EXPECT_FLOAT_EQ(corners[2], 0.375f);
    EXPECT_FLOAT_EQ(corners[4], 0.5f);
    EXPECT_FLOAT_EQ(corners[5], 0.5f);
    EXPECT_FLOAT_EQ(corners[6], 0.75f);
    EXPECT_FLOAT_EQ(corners[7], 0.25f);

    // A tiny rotation is ignored while the translation still applies.
    CNvTexCoordWrapMapping shifted;
    shifted.Init(1.0f, 0.5f, 0.5f, 1, 1, 0.0005f, 0.1f, 0, 1);
    const float in[2] = {0.5f, 0.5f};
    float out[2];
    shifted.MapPoint(out, in);
    EXPECT_FLOAT_EQ(out[0], 0.4f);
    EXPECT_FLOAT_EQ(out[1], 0.5f);
    EXPECT_EQ(shifted.transform.type(), CNvTransform::TxTranslate);

    // A quarter turn about the centre (aspect 1) maps (1, 0.5) to (0.5, 0) in inverse: sampling at
    // the right edge reads what the placement rotated there.
    CNvTexCoordWrapMapping turned;
    turned.Init(1.0f, 0.5f, 0.5f, 1, 1, 90, 0, 0, 1);
    const float edge[2] = {1, 0.5f};
    turned.MapPoint(out, edge);
    EXPECT_NEAR(out[0], 0.5f, 1e-6);
    EXPECT_NEAR(out[1], 0.0f, 1e-6);
}

} // namespace
