/*
 * Works in double precision on cubic Bezier segments, one coordinate at a time. Solving for a
 * value turns the control points into power-basis coefficients, subtracts the value from the
 * constant term, and picks the cubic, quadratic or linear solver by which leading coefficient is
 * not negligible. Keyframe evaluation chains two steps: it solves x for the parameter, then
 * evaluates y there. The area methods integrate the product of one coordinate and the derivative
 * of the other as a polynomial. Nothing here keeps state between calls.
 */
#include "engine/foundation/nv_bezier.h"

#include <algorithm>
#include <cmath>

namespace {

// Absolute limit under which the solvers count a leading coefficient as zero and drop to the next
// lower degree instead of dividing by it.
constexpr double kDegenerate = 1e-8;
// A discriminant this small against the size of its own terms is rounding noise: treating it as
// zero keeps a double root (a curve that only touches a value) from being lost.
constexpr double kRelativeDiscriminant = 1e-12;
// A few dozen units of rounding of the normalised cubic's coefficients.
constexpr double kCubicRounding = 1e-14;

// Keeps the sign: the cube root of a negative number is negative.
inline double SignedCbrt(double x) { return std::cbrt(x); }

// NaN fails both comparisons, so an undefined parameter is rejected.
inline bool InUnit(double t) { return t >= 0.0 && t <= 1.0; }

// b² − 4ac, snapped to 0 when it is within rounding noise of it.
inline double QuadraticDiscriminant(double a, double b, double c)
{
    const double bb = b * b;
    const double ac4 = 4 * a * c;
    const double disc = bb - ac4;
    if (std::fabs(disc) <= kRelativeDiscriminant * std::max(bb, std::fabs(ac4)))
        return 0;
    return disc;
}

// Both real roots of a quadratic with a non-negligible leading coefficient, ascending (equal at a
// double root); false when it has none.
bool SortedQuadraticRoots(double a, double b, double c, double* t0, double* t1)
{
    const double disc = QuadraticDiscriminant(a, b, c);
    // Written as a negation so that a NaN discriminant also means no roots; the outputs then stay
    // unwritten.
    if (!(disc >= 0))
        return false;
    const double root = std::sqrt(disc);
    *t0 = (-b - root) / (2 * a);
    *t1 = (-b + root) / (2 * a);
    // A negative a reverses the order: a = -1, b = 1, c = 0 gives 1 first and 0 second.
    if (*t0 > *t1)
        std::swap(*t0, *t1);
    return true;
}

// Sorted roots of a quadratic with a non-negligible leading coefficient, limited to [0, 1].
int32_t QuadraticInUnit(double a, double b, double c, double roots[3])
{
    double t0, t1;
    if (!SortedQuadraticRoots(a, b, c, &t0, &t1))
        return 0;
    int32_t n = 0;
    if (InUnit(t0))
        roots[n++] = t0;
    if (InUnit(t1) && t1 != t0)
        roots[n++] = t1;
    return n;
}

// Inserts t keeping roots[0..n) ascending.
void InsertSorted(double t, double roots[3], int32_t* n)
{
    // The caller must leave room for one more entry; larger roots shift up a slot until t fits.
    int32_t i = *n;
    while (i > 0 && roots[i - 1] > t) {
        roots[i] = roots[i - 1];
        --i;
    }
    roots[i] = t;
    ++*n;
}

// The curve's coefficients in the power basis: k3·t³ + k2·t² + k1·t + k0.
struct SPowerBasis
{
    double k3, k2, k1, k0;
};

SPowerBasis PowerBasis(const SNvCubicBezier1D& c)
{
    return {-c.p0 + 3 * c.p1 - 3 * c.p2 + c.p3, 3 * c.p0 - 6 * c.p1 + 3 * c.p2, 3 * (c.p1 - c.p0), c.p0};
}

} // namespace

double SNvCubicBezier1D::ValueAt(double t) const
{
    const double u = 1 - t;
    return u * u * u * p0 + 3 * u * u * t * p1 + 3 * u * t * t * p2 + t * t * t * p3;
}

int32_t NvSolveQuadratic(double a, double b, double c, double roots[2])
{
    if (std::fabs(a) < kDegenerate) {
        // With neither a quadratic nor a linear term there is no single root to report, so even c
        // = 0 returns 0.
        if (std::fabs(b) < kDegenerate)
            return 0;
        roots[0] = -c / b;
        return 1;
    }
    double t0, t1;
    if (!SortedQuadraticRoots(a, b, c, &t0, &t1))
        return 0;
    roots[0] = t0;
    roots[1] = t1;
    return t0 != t1 ? 2 : 1;
}

int32_t NvSolveCubicInUnitInterval(double a, double b, double c, double d, double roots[3])
{
    if (std::fabs(a) < kDegenerate)
        return NvSolveQuadratic(b, c, d, roots);

    const double bn = b / a;
    const double cn = c / a;
    const double dn = d / a;
    // Substituting t = x - bn/3 removes the square term and leaves x³ + p·x + q = 0; s below
    // undoes the shift.
    const double p = cn - bn * bn / 3;
    const double q = 2 * bn * bn * bn / 27 + dn - cn * bn / 3;
    const double p3 = p * p * p / 27;
    const double q2 = q * q / 4;
    double delta = p3 + q2;
    // Rounding in p and q grows with the size of the terms they are made of, not with p and q
    // themselves (which vanish together at a double root).
    const double pScale = std::fabs(cn) + bn * bn / 3;
    const double qScale = 2 * std::fabs(bn * bn * bn) / 27 + std::fabs(dn) + std::fabs(cn * bn) / 3;
    // An error dp in p moves p³/27 by p²/9·dp, and an error dq in q moves q²/4 by |q|/2·dq, hence
    // the two weights.
    const double noise = kCubicRounding * (p * p / 9 * pScale + std::fabs(q) / 2 * qScale);
    if (std::fabs(delta) <= std::max(noise, kRelativeDiscriminant * std::max(std::fabs(p3), q2)))
        delta = 0;
    const double h = -q / 2;
    const double s = -bn / 3;

    int32_t n = 0;
    if (delta < 0) {
        // A negative delta requires a negative p, because q²/4 cannot be negative, so r is not
        // zero in the division below.
        const double m = std::fabs(p);
        const double r = std::sqrt(m * m * m / 27);
        // Rounding can push the ratio just past ±1, where acos would return NaN.
        const double phi = std::acos(std::clamp(h / r, -1.0, 1.0));
        const double k = 2 * std::sqrt(m / 3);
        // With phi in [0, π], t1 is the largest root, t2 the middle one and t3 the smallest, so
        // inserting them in this order needs the sorted insert.
        const double t1 = s + k * std::cos(phi / 3);
        const double t2 = s - k * std::cos((phi + M_PI) / 3);
        const double t3 = s - k * std::cos((phi - M_PI) / 3);
        if (InUnit(t1))
            InsertSorted(t1, roots, &n);
        if (InUnit(t2) && t2 != t1)
            InsertSorted(t2, roots, &n);
        if (InUnit(t3) && t3 != t1 && t3 != t2)
            InsertSorted(t3, roots, &n);
    } else if (delta == 0) {
        // One simple root at s + 2u and a double root at s - u. For (t - 0.8)(t - 0.2)², s = 0.4
        // and h = 0.008, so u = 0.2 and the roots are 0.8 and 0.2, swapped into ascending order.
        const double u = SignedCbrt(h);
        double lo = 2 * u + s;
        double hi = s - u;
        if (lo > hi)
            std::swap(lo, hi);
        if (InUnit(lo))
            roots[n++] = lo;
        if (InUnit(hi) && hi != lo)
            roots[n++] = hi;
    } else if (delta > 0) {
        // One real root, by Cardano's formula. A NaN delta matches none of the three branches and
        // yields no roots.
        const double root = std::sqrt(delta);
        const double t = SignedCbrt(h + root) + SignedCbrt(h - root) + s;
        if (InUnit(t))
            roots[n++] = t;
    }
    return n;
}

int32_t SNvCubicBezier1D::SolveForValue(double v, double roots[3]) const
{
    const SPowerBasis basis = PowerBasis(*this);
    const double k3 = basis.k3;
    const double k2 = basis.k2;
    const double k1 = basis.k1;
    const double k0 = basis.k0 - v;
    // Lower degrees are handled here rather than by the cubic solver's own fallback, which would
    // let roots outside [0, 1] through.
    if (std::fabs(k3) >= kDegenerate)
        return NvSolveCubicInUnitInterval(k3, k2, k1, k0, roots);
    if (std::fabs(k2) >= kDegenerate)
        return QuadraticInUnit(k2, k1, k0, roots);
    if (std::fabs(k1) >= kDegenerate) {
        const double t = -k0 / k1;
        if (!InUnit(t))
            return 0;
        roots[0] = t;
        return 1;
    }
    // This comparison is exact: a flat curve that misses v by any amount returns 0, not -1.
    return k0 == 0 ? -1 : 0;
}

namespace {

struct SAreaCoefficients
{
    double c[7];
};

// Multiplies y(t) by x′(t) = 3·x3·t² + 2·x2·t + x1 and integrates term by term, so c[n] belongs to
// Tⁿ. For example, t¹ collects x1·y1 + 2·x2·y0, which is halved into c[2]. The constant of x drops
// out in the derivative.
SAreaCoefficients AreaCoefficients(const SNvCubicBezier1D& xr, const SNvCubicBezier1D& yr)
{
    const SPowerBasis x = PowerBasis(xr);
    const SPowerBasis y = PowerBasis(yr);
    const double x3 = x.k3, x2 = x.k2, x1 = x.k1;
    const double y3 = y.k3, y2 = y.k2, y1 = y.k1, y0 = y.k0;
    SAreaCoefficients a;
    a.c[0] = 0;
    a.c[1] = x1 * y0;
    a.c[2] = x1 * y1 / 2 + x2 * y0;
    a.c[3] = (2 * x2 * y1) / 3 + x3 * y0 + x1 * y2 / 3;
    a.c[4] = x2 * y2 / 2 + 0.75 * x3 * y1 + x1 * y3 / 4;
    a.c[5] = (3 * x3 * y2 + 2 * x2 * y3) / 5;
    a.c[6] = x3 * y3 / 2;
    return a;
}

} // namespace

double SNvCubicBezier1D::AreaUnder(const SNvCubicBezier1D& y, double T) const
{
    const SAreaCoefficients a = AreaCoefficients(*this, y);
    double sum = 0;
    for (int n = 1; n <= 6; ++n)
        sum += a.c[n] * std::pow(T, n);
    return sum;
}

double SNvCubicBezier1D::AreaIntegrand(const SNvCubicBezier1D& y, double T) const
{
    const SAreaCoefficients a = AreaCoefficients(*this, y);
    double sum = 0;
    // At T = 0 the first term still counts, since pow(0, 0) is 1, and the sum is c[1].
    for (int n = 1; n <= 6; ++n)
        sum += n * a.c[n] * std::pow(T, n - 1);
    return sum;
}

// Zero where the area reaches the target; as the target is constant, AreaIntegrand is also the
// slope of this function.
double SNvCubicBezier1D::AreaResidual(const SNvCubicBezier1D& y, double target, double T) const
{
    return AreaUnder(y, T) - target;
}

void NvCubicBezierRange(double p0, double p1, double p2, double p3, double* minimum, double* maximum)
{
    // e, f and g are the coefficients of B′(t), whose roots are the possible interior extremes.
    // Points 0, 1, 1, 0 give e = 0, f = -6, g = 3, so t = 0.5 and the maximum is 0.75.
    const double e = 3 * (-p0 + 3 * p1 - 3 * p2 + p3);
    const double f = 6 * (p0 - 2 * p1 + p2);
    const double g = 3 * (p1 - p0);
    double candidates[2];
    int n = 0;
    if (e != 0) {
        const double disc = f * f - 4 * e * g;
        if (disc >= 0) {
            const double root = std::sqrt(disc);
            candidates[n++] = (-f - root) / (2 * e);
            candidates[n++] = (-f + root) / (2 * e);
        }
    } else if (f != 0) {
        candidates[n++] = -g / f;
    }
    const SNvCubicBezier1D curve{p0, p1, p2, p3};
    // Seeding both bounds with one endpoint keeps lo <= hi, which is what makes the else-if tests
    // sufficient.
    double lo = p0, hi = p0;
    for (int i = 0; i < n; ++i) {
        const double t = candidates[i];
        if (!InUnit(t))
            continue;
        const double v = curve.ValueAt(t);
        if (v < lo)
            lo = v;
        else if (v > hi)
            hi = v;
    }
    if (p3 < lo)
        lo = p3;
    else if (p3 > hi)
        hi = p3;
    if (minimum)
        *minimum = lo;
    if (maximum)
        *maximum = hi;
}

double NvEvaluateKeyframeSegment(const SNvKeyframeCurveKeyData& s, const SNvKeyframeCurveKeyData& e, double x)
{
    const SNvCubicBezier1D xr{s.x, s.effectiveOutX, e.effectiveInX, e.x};
    double roots[3];
    if (xr.SolveForValue(x, roots) > 0) {
        const SNvCubicBezier1D yr{s.y, s.effectiveOutY, e.effectiveInY, e.y};
        // If x is reached more than once, the smallest parameter wins.
        return yr.ValueAt(roots[0]);
    }
    // Without a usable parameter, the nearer key supplies y; a tie goes to the end key.
    return std::fabs(e.x - x) <= std::fabs(x - s.x) ? e.y : s.y;
}

void NvSplitCubicBezier2D(const SNvPoint2D p[4], double t, SNvPoint2D left[4], SNvPoint2D right[4])
{
    auto lerp = [t](const SNvPoint2D& a, const SNvPoint2D& b) {
        return SNvPoint2D{a.x + (b.x - a.x) * t, a.y + (b.y - a.y) * t};
    };
    const SNvPoint2D q1 = lerp(p[0], p[1]);
    const SNvPoint2D q2 = lerp(p[1], p[2]);
    const SNvPoint2D q3 = lerp(p[2], p[3]);
    const SNvPoint2D r1 = lerp(q1, q2);
    const SNvPoint2D r2 = lerp(q2, q3);
    const SNvPoint2D s = lerp(r1, r2);
    // All reads of p finish before the first write, so left or right may be the same array as p.
    const SNvPoint2D p0 = p[0], p3 = p[3];
    left[0] = p0;
    left[1] = q1;
    left[2] = r1;
    left[3] = s;
    right[0] = s;
    right[1] = r2;
    right[2] = q3;
    right[3] = p3;
}
