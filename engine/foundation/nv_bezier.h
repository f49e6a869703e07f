#pragma once
// Numeric work on one cubic Bezier segment, in double precision: root solvers with the tolerances
// the whole engine shares, the parameter at which a coordinate takes a value, the area under a
// segment of a curve y(x), the value range of a coordinate, evaluation of a y(x) segment between
// two keys and the de Casteljau split. Everything is allocation-free: these run in the innermost
// loops of curve evaluation and speed-curve inversion.

#include <cstdint>

// The ten values handed out for a key of a keyframe curve.
struct SNvKeyframeCurveKeyData
{
    double x, y;
    double inX, inY;             // raw in-handle, as the owner set it
    double outX, outY;           // raw out-handle
    double effectiveInX, effectiveInY;   // in-handle clamped against the neighbouring keys
    double effectiveOutX, effectiveOutY; // out-handle clamped against the neighbouring keys
};

// One coordinate of a cubic Bezier segment:
// B(t) = (1−t)³·p0 + 3(1−t)²t·p1 + 3(1−t)t²·p2 + t³·p3, t in [0, 1].
struct SNvCubicBezier1D
{
    double p0, p1, p2, p3;

    double ValueAt(double t) const;
    // Parameters t in [0, 1] where the curve equals v, ascending and distinct; −1 when the curve is
    // constant and equal to v (every t). Callers treat 0 or less as "never takes the value".
    int32_t SolveForValue(double v, double roots[3]) const;
    // Called on the x record of a y(x) segment: ∫₀ᵀ y(t)·x′(t) dt.
    double AreaUnder(const SNvCubicBezier1D& y, double T) const;
    // y(T)·x′(T), the derivative of AreaUnder.
    double AreaIntegrand(const SNvCubicBezier1D& y, double T) const;
    double AreaResidual(const SNvCubicBezier1D& y, double target, double T) const;
};

// Real roots of a·t² + b·t + c = 0 (not restricted to [0, 1]), ascending.
int32_t NvSolveQuadratic(double a, double b, double c, double roots[2]);
// Real roots of a·t³ + b·t² + c·t + d = 0 in [0, 1], ascending and distinct. A nearly vanishing
// leading coefficient makes it a quadratic, whose roots are then not restricted to [0, 1].
int32_t NvSolveCubicInUnitInterval(double a, double b, double c, double d, double roots[3]);
// Minimum and maximum of B(t) over t in [0, 1].
void NvCubicBezierRange(double p0, double p1, double p2, double p3, double* minimum, double* maximum);
// y of the segment from key `start` to key `end` at x (effective handles).
double NvEvaluateKeyframeSegment(const SNvKeyframeCurveKeyData& start, const SNvKeyframeCurveKeyData& end, double x);

struct SNvPoint2D
{
    double x, y;
};
// De Casteljau split of P0..P3 at t: left = P0, Q1, R1, S; right = S, R2, Q3, P3.
void NvSplitCubicBezier2D(const SNvPoint2D points[4], double t, SNvPoint2D left[4], SNvPoint2D right[4]);
