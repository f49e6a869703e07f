#pragma once
// Small geometric and colour routines of the glyph cache, the path renderer and the stroker: the
// 256-texel gradient ramp of gradient fills, 2D vector lengths and normalisation, and the
// evaluators that give the offset points of quadratic and cubic segments when a path is stroked.

#include "engine/foundation/nv_point.h"
#include "engine/foundation/nv_types.h"

#include <vector>

struct SNvGradientStop
{
    float red = 0.f;
    float green = 0.f;
    float blue = 0.f;
    float alpha = 1.f;
    float position = 0.f;
};

constexpr int kNvGradientRampTexels = 256;
constexpr int kNvGradientRampBytes = kNvGradientRampTexels * 4;

// Fills out (1024 bytes, RGBA8 texels) with the ramp of the stops. Channels are clamped to
// 0..255 (a NaN channel gives 0) before they become bytes.
void BuildGradientRamp(const std::vector<SNvGradientStop>& stops, bool premultiply, uint8_t* out);

float Vec2Length(const CNvVector2D& v);
float Vec2LengthSquared(const CNvVector2D& v);
struct SNvVec2d
{
    double x, y;
};
void NormalizeVec2d(SNvVec2d* v);
CNvVector2D NormalizedVec2f(const CNvVector2D& v);
// The stroker's rule for directions: unit vectors unchanged, a degenerate one becomes (1, 0).
CNvVector2D NvNormalizedDirection(double x, double y);

// Offset point and unit tangent of one side of a stroked quadratic segment. A evaluates the
// segment forwards, B the reversed segment (both are given their points in the order walked).
// The stored end normals are those of the forward segment: A turns them a quarter to the left
// into its tangent, B (walking backwards) a quarter to the right.
struct SNvQuadOffsetEvaluatorBase
{
    CNvPointF p0, p1, p2;
    float distance = 0.f;
    CNvPointF startPoint, endPoint;   // exact end points of the offset curve
    CNvVector2D startNormal, endNormal; // normals at those ends
    CNvVector2D K, D;                 // B′(t) = t·K + D

    void Init(const CNvPointF& a, const CNvPointF& b, const CNvPointF& c, float d);
};

struct NvQuadOffsetEvaluatorA : SNvQuadOffsetEvaluatorBase
{
    void operator()(float t, CNvPointF* point, CNvVector2D* tangent) const;
};

struct NvQuadOffsetEvaluatorB : SNvQuadOffsetEvaluatorBase
{
    void operator()(float t, CNvPointF* point, CNvVector2D* tangent) const;
};

// The same for cubic segments, B′(t) = t²·A + t·D + E.
struct SNvCubicOffsetEvaluatorBase
{
    CNvPointF p0, p1, p2, p3;
    float distance = 0.f;
    CNvPointF startPoint, endPoint;
    CNvVector2D startNormal, endNormal;
    CNvVector2D A, D, E;

    void Init(const CNvPointF& a, const CNvPointF& b, const CNvPointF& c, const CNvPointF& e, float d);
};

struct NvCubicOffsetEvaluatorA : SNvCubicOffsetEvaluatorBase
{
    void operator()(float t, CNvPointF* point, CNvVector2D* tangent) const;
};

struct NvCubicOffsetEvaluatorB : SNvCubicOffsetEvaluatorBase
{
    void operator()(float t, CNvPointF* point, CNvVector2D* tangent) const;
};
