/*
 * Turns gradient stops into a row of RGBA8 texels and computes points and tangents of curves
 * offset sideways by a fixed distance. The ramp filters the stops into rising order, blends them
 * per texel and writes bytes through one clamp. The evaluators need Init first for their
 * derivative coefficients. Init leaves the end points and end normals alone, so these must be
 * filled in before t = 0 or t = 1 is asked for.
 */
#include "engine/text/nv_vector_routines.h"

#include <algorithm>
#include <cmath>

namespace {

uint8_t ChannelByte(float value)
{
    // Colours come from descriptions: outside 0..1 or NaN they would overflow the byte.
    const float scaled = value * 255.f;
    if (!(scaled > 0.f))
        return 0;
    if (scaled >= 255.f)
        return 255;
    // Truncates rather than rounds: 0.5 gives 127.5 and is stored as 127.
    return uint8_t(int(scaled));
}

void WriteTexel(uint8_t* texel, float r, float g, float b, float a, bool premultiply)
{
    // Premultiplied, a red of 1 at alpha 0.5 is stored as 127. Otherwise the alpha is dropped and
    // the texel is opaque.
    if (premultiply) {
        texel[0] = ChannelByte(r * a);
        texel[1] = ChannelByte(g * a);
        texel[2] = ChannelByte(b * a);
        texel[3] = ChannelByte(a);
    } else {
        texel[0] = ChannelByte(r);
        texel[1] = ChannelByte(g);
        texel[2] = ChannelByte(b);
        texel[3] = 255;
    }
}

CNvVector2D QuarterTurnLeft(const CNvVector2D& n)
{
    return {-n.y, n.x};
}

CNvVector2D QuarterTurnRight(const CNvVector2D& n)
{
    return {n.y, -n.x};
}

} // namespace

void BuildGradientRamp(const std::vector<SNvGradientStop>& stops, bool premultiply, uint8_t* out)
{
    if (!out)
        return;
    std::vector<SNvGradientStop> used;
    used.reserve(stops.size());
    for (const SNvGradientStop& stop : stops) {
        if (!(stop.position >= 0.f && stop.position <= 1.f))
            continue;
        // Keeps positions strictly rising, as the walk below needs. Of stops at 0, 0.5, 0.5 and
        // 0.3 only the first two stay.
        if (!used.empty() && !(stop.position > used.back().position))
            continue;
        used.push_back(stop);
    }
    if (used.empty()) {
        // No usable stop gives opaque white, whatever premultiply says.
        std::fill(out, out + kNvGradientRampBytes, uint8_t(255));
        return;
    }
    if (used.size() == 1) {
        const SNvGradientStop& s = used.front();
        for (int k = 0; k < kNvGradientRampTexels; ++k)
            WriteTexel(out + 4 * k, s.red, s.green, s.blue, s.alpha, premultiply);
        return;
    }
    // Walked forwards only: next is the first stop at or after v, from the stop the walk left.
    const size_t count = used.size();
    size_t next = 0;
    size_t from = 0;
    for (int k = 0; k < kNvGradientRampTexels; ++k) {
        // v ends at 255/256, so a last stop at 1 is approached but not reached.
        const float v = float(k) / 256.f;
        if (next < count && v > used[next].position) {
            from = next;
            while (next < count && used[next].position < v)
                ++next;
        }
        float r, g, b, a;
        if (v <= used.front().position) {
            const SNvGradientStop& s = used.front();
            r = s.red, g = s.green, b = s.blue, a = s.alpha;
        } else if (next >= count) {
            const SNvGradientStop& s = used.back();
            r = s.red, g = s.green, b = s.blue, a = s.alpha;
        } else {
            // With stops at 0 and 1, texel 64 has v = 0.25 and lies a quarter of the way from s0
            // to s1. Straight colours are blended; WriteTexel premultiplies afterwards.
            const SNvGradientStop& s0 = used[from];
            const SNvGradientStop& s1 = used[next];
            const float span = s1.position - s0.position;
            const float f = span > 0.f ? (v - s0.position) / span : 0.f;
            r = s0.red + (s1.red - s0.red) * f;
            g = s0.green + (s1.green - s0.green) * f;
            b = s0.blue + (s1.blue - s0.blue) * f;
            a = s0.alpha + (s1.alpha - s0.alpha) * f;
        }
        WriteTexel(out + 4 * k, r, g, b, a, premultiply);
    }
}

float Vec2Length(const CNvVector2D& v)
{
    // Squares in double, so components around 1e30 do not overflow before the root.
    return float(std::sqrt(double(v.x) * v.x + double(v.y) * v.y));
}

float Vec2LengthSquared(const CNvVector2D& v)
{
    return v.x * v.x + v.y * v.y;
}

void NormalizeVec2d(SNvVec2d* v)
{
    const double c = v->x * v->x + v->y * v->y;
    // Unit vectors stay exactly as they are. So do those shorter than about 1e-6, where
    // NormalizedVec2f gives zero instead.
    if (std::fabs(c - 1.0) <= 1e-12 || std::fabs(c) <= 1e-12)
        return;
    const double length = std::sqrt(c);
    v->x /= length;
    v->y /= length;
}

CNvVector2D NormalizedVec2f(const CNvVector2D& v)
{
    const double c = double(v.x) * v.x + double(v.y) * v.y;
    if (std::fabs(c - 1.0) <= 1e-12)
        return v;
    if (std::fabs(c) <= 1e-12)
        return {0.f, 0.f};
    const double length = std::sqrt(c);
    return {float(v.x / length), float(v.y / length)};
}

CNvVector2D NvNormalizedDirection(double x, double y)
{
    const double c = x * x + y * y;
    if (std::fabs(c - 1.0) <= 1e-12)
        return {float(x), float(y)};
    // NaN and infinite input share the fallback of near-zero input, so the caller still gets a
    // unit direction to offset along.
    if (c <= 1e-12 || !std::isfinite(c))
        return {1.f, 0.f};
    const double length = std::sqrt(c);
    return {float(x / length), float(y / length)};
}

void SNvQuadOffsetEvaluatorBase::Init(const CNvPointF& a, const CNvPointF& b, const CNvPointF& c, float d)
{
    p0 = a, p1 = b, p2 = c;
    distance = d;
    // For a = (0, 0), b = (1, 2), c = (2, 0), K is (0, -8) and D is (2, 4), so the derivative at t
    // = 0.5 is (2, 0).
    K = {2.f * (a.x - 2.f * b.x + c.x), 2.f * (a.y - 2.f * b.y + c.y)};
    D = {2.f * (b.x - a.x), 2.f * (b.y - a.y)};
}

namespace {

// Answers both ends from the stored values, free of rounding. The comparison is exact: a t merely
// close to 0 or 1 returns false and is evaluated from the curve.
template <typename Evaluator>
bool EvaluateQuadEnds(const Evaluator& e, float t, CNvPointF* point, CNvVector2D* tangent, bool forward)
{
    if (t != 0.f && t != 1.f)
        return false;
    const CNvVector2D& n = t == 0.f ? e.startNormal : e.endNormal;
    *point = t == 0.f ? e.startPoint : e.endPoint;
    *tangent = forward ? QuarterTurnLeft(n) : QuarterTurnRight(n);
    return true;
}

CNvPointF QuadPoint(const SNvQuadOffsetEvaluatorBase& e, float t)
{
    const float u = 1.f - t;
    return {u * u * e.p0.x + 2.f * t * u * e.p1.x + t * t * e.p2.x, u * u * e.p0.y + 2.f * t * u * e.p1.y + t * t * e.p2.y};
}

} // namespace

void NvQuadOffsetEvaluatorA::operator()(float t, CNvPointF* point, CNvVector2D* tangent) const
{
    if (EvaluateQuadEnds(*this, t, point, tangent, true))
        return;
    // This curve point is then moved by distance along the tangent turned a quarter right: a
    // tangent of (1, 0) moves it by (0, -distance).
    const CNvPointF p = QuadPoint(*this, t);
    double dx = double(t) * K.x + D.x;
    double dy = double(t) * K.y + D.y;
    // The derivative can vanish where the curve doubles back or all points coincide. The chord
    // then gives the direction, or (1, 0) if it is zero too.
    if (dx == 0.0 && dy == 0.0) {
        dx = double(p2.x) - p0.x;
        dy = double(p2.y) - p0.y;
    }
    *tangent = NvNormalizedDirection(dx, dy);
    *point = {p.x + distance * tangent->y, p.y - distance * tangent->x};
}

void NvQuadOffsetEvaluatorB::operator()(float t, CNvPointF* point, CNvVector2D* tangent) const
{
    if (EvaluateQuadEnds(*this, t, point, tangent, false))
        return;
    const CNvPointF p = QuadPoint(*this, t);
    *tangent = NvNormalizedDirection(double(t) * K.x + D.x, double(t) * K.y + D.y);
    *point = {p.x + distance * tangent->y, p.y - distance * tangent->x};
}

void SNvCubicOffsetEvaluatorBase::Init(const CNvPointF& a, const CNvPointF& b, const CNvPointF& c, const CNvPointF& e,
                                       float d)
{
    p0 = a, p1 = b, p2 = c, p3 = e;
    distance = d;
    // Evenly spaced points on a line, such as x = 0, 1, 2, 3, give A = D = 0 and a constant
    // derivative E = 3.
    A = {3.f * (e.x - a.x) + 9.f * (b.x - c.x), 3.f * (e.y - a.y) + 9.f * (b.y - c.y)};
    D = {6.f * (a.x + c.x) - 12.f * b.x, 6.f * (a.y + c.y) - 12.f * b.y};
    E = {3.f * (b.x - a.x), 3.f * (b.y - a.y)};
}

namespace {

CNvPointF CubicPoint(const SNvCubicOffsetEvaluatorBase& e, float t)
{
    const float u = 1.f - t;
    const float a = u * u * u, b = 3.f * u * u * t, c = 3.f * u * t * t, d = t * t * t;
    return {a * e.p0.x + b * e.p1.x + c * e.p2.x + d * e.p3.x, a * e.p0.y + b * e.p1.y + c * e.p2.y + d * e.p3.y};
}

// chordFallback is true for the forward evaluator and decides two things: which way the stored end
// normals turn, and whether a vanishing derivative takes the chord or (1, 0).
void EvaluateCubic(const SNvCubicOffsetEvaluatorBase& e, float t, bool chordFallback, CNvPointF* point,
                   CNvVector2D* tangent)
{
    if (t == 0.f || t == 1.f) {
        const CNvVector2D& n = t == 0.f ? e.startNormal : e.endNormal;
        *point = t == 0.f ? e.startPoint : e.endPoint;
        *tangent = chordFallback ? QuarterTurnLeft(n) : QuarterTurnRight(n);
        return;
    }
    const CNvPointF p = CubicPoint(e, t);
    double dx = double(t) * t * e.A.x + double(t) * e.D.x + e.E.x;
    double dy = double(t) * t * e.A.y + double(t) * e.D.y + e.E.y;
    if (dx == 0.0 && dy == 0.0) {
        if (chordFallback) {
            dx = double(e.p3.x) - e.p0.x;
            dy = double(e.p3.y) - e.p0.y;
        } else {
            dx = 1.0;
            dy = 0.0;
        }
    }
    *tangent = NvNormalizedDirection(dx, dy);
    *point = {p.x + e.distance * tangent->y, p.y - e.distance * tangent->x};
}

} // namespace

void NvCubicOffsetEvaluatorA::operator()(float t, CNvPointF* point, CNvVector2D* tangent) const
{
    EvaluateCubic(*this, t, true, point, tangent);
}

void NvCubicOffsetEvaluatorB::operator()(float t, CNvPointF* point, CNvVector2D* tangent) const
{
    EvaluateCubic(*this, t, false, point, tangent);
}
