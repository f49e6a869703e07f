/*
 * Builds vector paths as a list of commands with a matching list of points, and turns them into
 * stroke outlines. Drawing calls append to the two lists; before stroking they are cut into closed
 * runs of line, quadratic and cubic segments, whose tangents and joins are worked out once and
 * kept until the path changes. The stroke walks each run twice, forwards on one side and backwards
 * on the other, alternating joins and offsets, each starting where the last one ended. Curved
 * offsets are approximated by recursively split quadratics. The QPainterPath conversions and the
 * iterator work on the same two lists.
 */
#include "engine/text/nv_graphics_path.h"

#include "engine/foundation/nv_bezier.h"
#include "engine/foundation/nv_log.h"
#include "engine/text/nv_vector_routines.h"

#include <QPainterPath>

#include <cmath>

namespace {

// Compared with squared lengths, so it stands for a length of 1e-6.
constexpr double kTinySquared = 1e-12;
// Compared per axis, not with a distance.
constexpr float kSamePoint = 1e-5f;

// A NaN difference compares false, so on that axis the points count as equal.
bool Differs(const CNvPointF& a, const CNvPointF& b)
{
    return std::fabs(a.x - b.x) > kSamePoint || std::fabs(a.y - b.y) > kSamePoint;
}

double SquaredLength(double x, double y)
{
    return x * x + y * y;
}

// A quarter turn of the tangent: (1, 0) gives (0, -1). Where the code needs the tangent back from
// a stored normal it uses the inverse, (-n.y, n.x).
CNvVector2D Normal(const CNvVector2D& t)
{
    return {t.y, -t.x};
}

float Dot(const CNvVector2D& a, const CNvVector2D& b)
{
    return a.x * b.x + a.y * b.y;
}

CNvPointF Offset(const CNvPointF& p, float h, const CNvVector2D& n)
{
    return {p.x + h * n.x, p.y + h * n.y};
}

// 0 straight on, 1 reversal, 2 or 3 a turn (3 when it turns towards positive cross products).
uint32_t JoinKind(const CNvVector2D& p, const CNvVector2D& c)
{
    const float dot = Dot(p, c);
    // Expects unit vectors. A cosine of 0.999 is about 2.6 degrees, so bends smaller than that get
    // no join at all.
    if (dot >= 0.999f)
        return 0;
    if (dot <= -0.999f)
        return 1;
    // With Normal as defined, a turn from (1, 0) to (0, 1) has cross product 1 and its outer
    // corner on the +h side. Kind 3 therefore means the forward walk sees the outer side, kind 2
    // that the backward walk does.
    return p.x * c.y - p.y * c.x > 0.f ? 3 : 2;
}

// Where the line through a along da meets the line through b along db.
bool IntersectLines(const CNvPointF& a, const CNvVector2D& da, const CNvPointF& b, const CNvVector2D& db, CNvPointF* out)
{
    const double det = double(da.x) * db.y - double(da.y) * db.x;
    // For unit directions the determinant is the sine of the angle between the lines, so nearly
    // parallel lines are refused before the division. On failure *out is left untouched.
    if (std::fabs(det) < 1e-6)
        return false;
    // s may be negative: the lines are endless, and the meeting point can lie behind a.
    const double s = ((double(b.x) - a.x) * db.y - (double(b.y) - a.y) * db.x) / det;
    const double x = a.x + s * da.x;
    const double y = a.y + s * da.y;
    // Tested after narrowing, since a finite double can still be too large for a float.
    if (!std::isfinite(float(x)) || !std::isfinite(float(y)))
        return false;
    *out = {float(x), float(y)};
    return true;
}

CNvVector2D LineDirection(const CNvPointF& a, const CNvPointF& b)
{
    return NvNormalizedDirection(double(b.x) - a.x, double(b.y) - a.y);
}

// The derivative is exactly zero when the control point next to that end coincides with it; the
// chord from first to last point then stands in for the tangent.
CNvVector2D CurveDirection(double x, double y, const CNvPointF& p0, const CNvPointF& last)
{
    if (x == 0.0 && y == 0.0) {
        x = double(last.x) - p0.x;
        y = double(last.y) - p0.y;
    }
    return NormalizedVec2f({float(x), float(y)});
}

// Types 0, 1 and 2 are line, quadratic and cubic. The curve cases use the Bézier derivative at t =
// 0, degree times the first leg.
CNvVector2D StartTangent(const SNvPathSegment& s)
{
    switch (s.type) {
    case 0:
        return LineDirection(s.p[0], s.p[1]);
    case 1:
        return CurveDirection(2.0 * (double(s.p[1].x) - s.p[0].x), 2.0 * (double(s.p[1].y) - s.p[0].y), s.p[0], s.p[2]);
    default:
        return CurveDirection(3.0 * (double(s.p[1].x) - s.p[0].x), 3.0 * (double(s.p[1].y) - s.p[0].y), s.p[0], s.p[3]);
    }
}

CNvVector2D EndTangent(const SNvPathSegment& s)
{
    switch (s.type) {
    case 0:
        return LineDirection(s.p[0], s.p[1]);
    case 1:
        return CurveDirection(2.0 * (double(s.p[2].x) - s.p[1].x), 2.0 * (double(s.p[2].y) - s.p[1].y), s.p[0], s.p[2]);
    default:
        return CurveDirection(3.0 * (double(s.p[3].x) - s.p[2].x), 3.0 * (double(s.p[3].y) - s.p[2].y), s.p[0], s.p[3]);
    }
}

// A segment of type n has n + 2 points, so its last one is at index n + 1.
const CNvPointF& EndPoint(const SNvPathSegment& s)
{
    return s.p[s.type + 1];
}

SNvPathSegment LineSegment(const CNvPointF& a, const CNvPointF& b)
{
    SNvPathSegment s;
    s.type = 0;
    s.p[0] = a;
    s.p[1] = b;
    return s;
}

// Appends a quadratic only if it really bends. Degenerate ones become lines or vanish, so the
// offset code gets no curve whose control polygon is flat.
void AddQuad(std::vector<SNvPathSegment>* out, const CNvPointF& p0, const CNvPointF& p1, const CNvPointF& p2)
{
    const double d1x = double(p1.x) - p0.x, d1y = double(p1.y) - p0.y;
    const double d2x = double(p2.x) - p1.x, d2y = double(p2.y) - p1.y;
    const bool zero1 = SquaredLength(d1x, d1y) <= kTinySquared;
    const bool zero2 = SquaredLength(d2x, d2y) <= kTinySquared;
    if (zero1 && zero2)
        return;
    if (zero1 || zero2) {
        out->push_back(LineSegment(p0, p2));
        return;
    }
    if (JoinKind(NvNormalizedDirection(d1x, d1y), NvNormalizedDirection(d2x, d2y)) >= 2) {
        SNvPathSegment s;
        s.type = 1;
        s.p[0] = p0, s.p[1] = p1, s.p[2] = p2;
        out->push_back(s);
        return;
    }
    // Collinear: the curve runs to its turning point (if it has one inside) and on to the end.
    const double ax = double(p0.x) - 2.0 * p1.x + p2.x, ay = double(p0.y) - 2.0 * p1.y + p2.y;
    const double a2 = SquaredLength(ax, ay);
    // The derivative is zero where (p1 - p0) + t * a = 0, solved here by projecting on a. On a
    // line with p0 = 0, p1 = 10, p2 = 0, a is -20 and t = 200 / 400 = 0.5, so the curve becomes 0
    // to 5 and back to 0. Evenly spaced points give a2 = 0, and -1 selects the single line.
    const double t = a2 > 0.0 ? ((double(p0.x) - p1.x) * ax + (double(p0.y) - p1.y) * ay) / a2 : -1.0;
    if (t > 0.0 && t < 1.0) {
        const double u = 1.0 - t;
        const CNvPointF q{float(u * u * p0.x + 2 * t * u * p1.x + t * t * p2.x),
                          float(u * u * p0.y + 2 * t * u * p1.y + t * t * p2.y)};
        out->push_back(LineSegment(p0, q));
        out->push_back(LineSegment(q, p2));
    } else {
        out->push_back(LineSegment(p0, p2));
    }
}

// The cubic counterpart of AddQuad: nothing, lines or one cubic, depending on how many of the
// three legs have length and whether they are parallel.
void AddCubic(std::vector<SNvPathSegment>* out, const CNvPointF& p0, const CNvPointF& p1, const CNvPointF& p2,
              const CNvPointF& p3)
{
    const CNvPointF pts[4] = {p0, p1, p2, p3};
    SNvVec2d d[3];
    bool zero[3];
    int nonZero = 0;
    for (int i = 0; i < 3; ++i) {
        d[i] = {double(pts[i + 1].x) - pts[i].x, double(pts[i + 1].y) - pts[i].y};
        zero[i] = SquaredLength(d[i].x, d[i].y) <= kTinySquared;
        nonZero += zero[i] ? 0 : 1;
    }
    if (nonZero == 0)
        return;
    if (nonZero == 1) {
        out->push_back(LineSegment(p0, p3));
        return;
    }
    // Compares each leg with the last one that had length, so a zero middle leg doesn't hide a
    // bend between the outer two. One real bend is enough to keep the cubic whole.
    int previous = -1;
    for (int i = 0; i < 3; ++i) {
        if (zero[i])
            continue;
        if (previous >= 0) {
            const CNvVector2D a = NvNormalizedDirection(d[previous].x, d[previous].y);
            const CNvVector2D b = NvNormalizedDirection(d[i].x, d[i].y);
            const float dot = Dot(a, b);
            if (dot > -0.999f && dot < 0.999f) {
                SNvPathSegment s;
                s.type = 2;
                s.p[0] = p0, s.p[1] = p1, s.p[2] = p2, s.p[3] = p3;
                out->push_back(s);
                return;
            }
        }
        previous = i;
    }
    // Collinear: split where the speed along the line vanishes (B′·B″ = 0).
    const double ax = double(p1.x) - p0.x, ay = double(p1.y) - p0.y;
    const double ex = double(p0.x) - 2.0 * p1.x + p2.x, ey = double(p0.y) - 2.0 * p1.y + p2.y;
    const double fx = 3.0 * (double(p1.x) - p2.x) + p3.x - p0.x, fy = 3.0 * (double(p1.y) - p2.y) + p3.y - p0.y;
    // With A = p1 - p0 and the E and F above, B′ is proportional to A + 2Et + Ft² and B″ to E +
    // Ft; their product gives these four coefficients. For 0, 10, 10, 0 on a line, A = 10, E =
    // -10, F = 0, leaving 200t - 100 = 0. The root 0.5 gives the point 7.5, so the result is 0 to
    // 7.5 and back.
    double roots[3];
    const int count = NvSolveCubicInUnitInterval(fx * fx + fy * fy, 3.0 * (ex * fx + ey * fy),
                                                 2.0 * (ex * ex + ey * ey) + ax * fx + ay * fy, ax * ex + ay * ey, roots);
    CNvPointF from = p0;
    for (int i = 0; i < count; ++i) {
        const double t = roots[i];
        if (!(t > 0.0 && t < 1.0))
            continue;
        const double u = 1.0 - t;
        const double a = u * u * u, b = 3 * u * u * t, c = 3 * u * t * t, e = t * t * t;
        const CNvPointF q{float(a * p0.x + b * p1.x + c * p2.x + e * p3.x), float(a * p0.y + b * p1.y + c * p2.y + e * p3.y)};
        // A split point on either end would only produce a line without length.
        if (!Differs(q, p0) || !Differs(q, p3))
            continue;
        out->push_back(LineSegment(from, q));
        from = q;
    }
    out->push_back(LineSegment(from, p3));
}

// Every subpath ends up closed, even one drawn open, because the stroke treats its segments as a
// ring. Runs without segments are dropped, so each list in the cache has at least one entry;
// StrokeOutline relies on that when it reads segments[0] and takes indices modulo the size.
void CloseSubpath(std::vector<SNvPathSegment>* current, const CNvPointF& point, const CNvPointF& first,
                  std::vector<std::vector<SNvPathSegment>>* cache)
{
    if (Differs(point, first))
        current->push_back(LineSegment(point, first));
    if (!current->empty())
        cache->push_back(std::move(*current));
    // A moved-from vector has no guaranteed content; clearing makes it ready for the next subpath.
    current->clear();
}

// Stores in each segment the join at its start, between the end of the segment before it and its
// own beginning. The normal at a segment's own end is therefore found in its successor, as
// previousNormal.
void ComputeJoins(std::vector<SNvPathSegment>* segments)
{
    const size_t n = segments->size();
    std::vector<CNvVector2D> starts(n), ends(n);
    for (size_t i = 0; i < n; ++i) {
        starts[i] = StartTangent((*segments)[i]);
        ends[i] = EndTangent((*segments)[i]);
    }
    for (size_t i = 0; i < n; ++i) {
        SNvPathSegment& s = (*segments)[i];
        // The first segment follows the last one; in a run of one segment it follows itself.
        const CNvVector2D& p = ends[i == 0 ? n - 1 : i - 1];
        const CNvVector2D& c = starts[i];
        s.joinKind = JoinKind(p, c);
        s.previousNormal = Normal(p);
        s.startNormal = Normal(c);
        if (s.joinKind != 0) {
            if (s.joinKind == 1) {
                // At a reversal the two normals cancel, so their sum has no direction. The
                // opposite of the new tangent points past the tip, where the cap belongs.
                s.joinDirection = {-c.x, -c.y};
            } else {
                // The sum of the two unit normals bisects the corner.
                SNvVec2d sum{double(s.previousNormal.x) + s.startNormal.x, double(s.previousNormal.y) + s.startNormal.y};
                const double length = std::sqrt(sum.x * sum.x + sum.y * sum.y);
                s.joinDirection = length > 1e-12 ? CNvVector2D{float(sum.x / length), float(sum.y / length)} : c;
            }
            // Chosen so that the round join's cubic passes at exactly h from the corner in its
            // middle. With c the cosine between bisector and normal, the cubic's midpoint lies at
            // h * (c / 4 + 3 / 4 * factor), which is h for this factor. A 90 degree turn gives
            // about 1.098, a reversal 1.333.
            s.roundJoinFactor = 1.f + (1.f - Dot(s.joinDirection, s.previousNormal)) / 3.f;
        }
    }
}

// Approximates an offset curve given by its evaluator with quadratic pieces.
template <typename Evaluator> class CurveExtruder
{
public:
    // The evaluator is held by reference and must outlive the extruder.
    CurveExtruder(const Evaluator& evaluator, CNvGraphicsPath* out) : m_evaluator(evaluator), m_out(out) {}

    // The start point isn't emitted: the output's current point must already be there, which the
    // preceding join or MoveTo sees to.
    void Run()
    {
        CNvPointF a, b;
        CNvVector2D ta, tb;
        m_evaluator(0.f, &a, &ta);
        m_evaluator(1.f, &b, &tb);
        Piece(a, ta, 0.f, b, tb, 1.f);
    }

    int Emitted() const { return m_emitted; }

private:
    // Emits the stretch from t0 to t1 as a line or a quadratic, or halves it. Points and tangents
    // at both ends are passed in so that they aren't evaluated again for each half.
    void Piece(const CNvPointF& a, const CNvVector2D& ta, float t0, const CNvPointF& b, const CNvVector2D& tb, float t1)
    {
        const double cx = double(b.x) - a.x, cy = double(b.y) - a.y;
        if (SquaredLength(cx, cy) <= kTinySquared) {
            Line(b);
            return;
        }
        const CNvVector2D chord = NvNormalizedDirection(cx, cy);
        // Kinds 0 and 1 both mean parallel to the chord, whichever way the tangent points.
        if (JoinKind(ta, chord) <= 1 && JoinKind(tb, chord) <= 1) {
            Line(b);
            return;
        }
        const float tm = (t0 + t1) * 0.5f;
        CNvPointF m;
        CNvVector2D tmv;
        m_evaluator(tm, &m, &tmv);
        CNvPointF k;
        // The crossing of the two end tangents is the control point that makes a quadratic leave a
        // and reach b in the right directions. Parallel tangents, as in an S-shaped stretch, have
        // none, so the stretch must be halved.
        if (!IntersectLines(a, ta, b, tb, &k)) {
            if (m_depth < 16) {
                Split(a, ta, t0, m, tmv, tm, b, tb, t1);
            } else {
                NvWarning() << "CurveExtruder: recursion depth is too large!";
                Line(b);
            }
            return;
        }
        if (Accepts(a, k, b, m, tmv)) {
            Quad(k, b);
            return;
        }
        // Sixteen levels limit a curve to 65536 pieces; at the limit the current approximation is
        // emitted as it is, so the outline stays connected.
        if (m_depth < 16) {
            Split(a, ta, t0, m, tmv, tm, b, tb, t1);
        } else {
            NvWarning() << "CurveExtruder: recursion depth is too large(2)!";
            Quad(k, b);
        }
    }

    static bool Accepts(const CNvPointF& a, const CNvPointF& k, const CNvPointF& b, const CNvPointF& m,
                        const CNvVector2D& tm)
    {
        const double qx = 0.25 * a.x + 0.5 * k.x + 0.25 * b.x, qy = 0.25 * a.y + 0.5 * k.y + 0.25 * b.y;
        // Accepts when the quadratic's middle is less than half a unit from the curve's. For a
        // quarter circle of radius 5 the gap is about 0.30, which passes; for radius 10 it is
        // about 0.61, which goes on to the tests below.
        if (SquaredLength(qx - m.x, qy - m.y) < 0.25)
            return true;
        // Signed distances from the line through M across the curve (M's normal direction).
        const double da = (double(a.x) - m.x) * tm.x + (double(a.y) - m.y) * tm.y;
        const double dk = (double(k.x) - m.x) * tm.x + (double(k.y) - m.y) * tm.y;
        const double db = (double(b.x) - m.x) * tm.x + (double(b.y) - m.y) * tm.y;
        double roots[2];
        // The middles needn't correspond at the same parameter, so this looks for where the
        // quadratic crosses the normal line through M: the three distances are the Bézier
        // coefficients of its distance from that line.
        const int count = NvSolveQuadratic(da - 2.0 * dk + db, 2.0 * (dk - da), da, roots);
        int inside = 0;
        double t = 0.0;
        for (int i = 0; i < count; ++i) {
            if (roots[i] >= 0.0 && roots[i] <= 1.0) {
                ++inside;
                t = roots[i];
            }
        }
        // No crossing, or two, leaves no single point to compare with M.
        if (inside != 1)
            return false;
        const double u = 1.0 - t;
        const double cx = u * u * a.x + 2 * t * u * k.x + t * t * b.x, cy = u * u * a.y + 2 * t * u * k.y + t * t * b.y;
        if (!(SquaredLength(cx - m.x, cy - m.y) < 0.25))
            return false;
        const double kax = double(k.x) - a.x, kay = double(k.y) - a.y;
        const double kbx = double(k.x) - b.x, kby = double(k.y) - b.y;
        if (SquaredLength(kax, kay) <= kTinySquared || SquaredLength(kbx, kby) <= kTinySquared)
            return true;
        // The angle at the control point must be at least 90 degrees, so one piece accepted here
        // turns by no more than a quarter circle.
        return kax * kbx + kay * kby <= 0.0;
    }

    // The first half must come first: pieces are appended to the output in path order.
    void Split(const CNvPointF& a, const CNvVector2D& ta, float t0, const CNvPointF& m, const CNvVector2D& tm, float tmid,
               const CNvPointF& b, const CNvVector2D& tb, float t1)
    {
        ++m_depth;
        Piece(a, ta, t0, m, tm, tmid);
        Piece(m, tm, tmid, b, tb, t1);
        --m_depth;
    }

    void Line(const CNvPointF& b)
    {
        m_out->LineTo(b);
        ++m_emitted;
    }
    void Quad(const CNvPointF& k, const CNvPointF& b)
    {
        m_out->QuadTo(k, b);
        ++m_emitted;
    }

    const Evaluator& m_evaluator;
    CNvGraphicsPath* m_out;
    int m_depth = 0;
    int m_emitted = 0;
};

// One side of a stroke: h is +half width forwards, the mirror walks with −half width.
void ForwardJoin(const SNvPathSegment& s, float h, int join, CNvGraphicsPath* out)
{
    const CNvPointF& p0 = s.p[0];
    // e is where the previous segment's offset ended, the output's current point; g is where this
    // segment's offset begins.
    const CNvPointF e = Offset(p0, h, s.previousNormal);
    const CNvPointF g = Offset(p0, h, s.startNormal);
    switch (s.joinKind) {
    case 0:
        return;
    // The +h side is the inner one here. The two offsets are just connected, without trimming
    // their overlap.
    case 2:
        out->LineTo(g);
        return;
    default:
        break;
    }
    const CNvVector2D previousTangent{-s.previousNormal.y, s.previousNormal.x};
    const CNvVector2D tangent{-s.startNormal.y, s.startNormal.x};
    // Only a real outer corner gets a miter; a reversal falls through to the straight edge at the
    // end.
    if (join == CNvGraphicsPath::MiterJoin && s.joinKind == 3) {
        CNvPointF miter;
        if (IntersectLines(e, previousTangent, g, tangent, &miter)) {
            const double dx = double(miter.x) - e.x, dy = double(miter.y) - e.y;
            // The distance from e to the tip is h times the tangent of half the turn: h at 90
            // degrees, over 4h beyond about 152 degrees. Past that the tip is left out and the
            // join is a bevel.
            if (std::sqrt(dx * dx + dy * dy) <= 4.0 * h)
                out->LineTo(miter);
        }
        out->LineTo(g);
        return;
    }
    if (join == CNvGraphicsPath::RoundJoin) {
        // w is the point midway between the cubic's control points. The first one lies on the
        // previous tangent through e, the second is its mirror image about w, which makes the
        // curve leave and arrive along the offsets.
        const CNvPointF w = Offset(p0, h * s.roundJoinFactor, s.joinDirection);
        CNvPointF c1;
        if (IntersectLines(w, {-s.joinDirection.y, s.joinDirection.x}, e, previousTangent, &c1))
            out->CubicTo(c1, {2.f * w.x - c1.x, 2.f * w.y - c1.y}, g);
        return;
    }
    out->LineTo(g);
}

void BackwardJoin(const SNvPathSegment& s, float h, int join, CNvGraphicsPath* out)
{
    // Walking backwards the current point lies on this segment's start offset and the join
    // leads to the previous segment's end offset, on the −h side.
    const CNvPointF& p0 = s.p[0];
    const CNvPointF e = Offset(p0, -h, s.startNormal);
    const CNvPointF g = Offset(p0, -h, s.previousNormal);
    if (s.joinKind == 0)
        return;
    // A reversal is straight here because ForwardJoin already puts the whole cap on its side; for
    // kind 3 this is the inner side.
    if (s.joinKind != 2) {
        out->LineTo(g);
        return;
    }
    const CNvVector2D incoming{s.startNormal.y, -s.startNormal.x};     // reversed start tangent
    const CNvVector2D outgoing{s.previousNormal.y, -s.previousNormal.x}; // reversed previous tangent
    if (join == CNvGraphicsPath::MiterJoin) {
        CNvPointF miter;
        if (IntersectLines(e, incoming, g, outgoing, &miter)) {
            const double dx = double(miter.x) - e.x, dy = double(miter.y) - e.y;
            if (std::sqrt(dx * dx + dy * dy) <= 4.0 * h)
                out->LineTo(miter);
        }
        out->LineTo(g);
        return;
    }
    if (join == CNvGraphicsPath::RoundJoin) {
        // joinDirection bisects the +h normals, so the negative factor reaches the outer corner on
        // this side.
        const CNvPointF w = Offset(p0, -h * s.roundJoinFactor, s.joinDirection);
        CNvPointF c1;
        if (IntersectLines(w, {-s.joinDirection.y, s.joinDirection.x}, e, incoming, &c1))
            out->CubicTo(c1, {2.f * w.x - c1.x, 2.f * w.y - c1.y}, g);
        return;
    }
    out->LineTo(g);
}

// Expects the output at this segment's start offset. endNormal comes from the next segment, so the
// offset ends exactly where that segment's join begins.
void ForwardOffset(const SNvPathSegment& s, const CNvVector2D& endNormal, float h, CNvGraphicsPath* out)
{
    const CNvPointF end = Offset(EndPoint(s), h, endNormal);
    if (s.type == 0) {
        out->LineTo(end);
        return;
    }
    if (s.type == 1) {
        NvQuadOffsetEvaluatorA evaluator;
        evaluator.Init(s.p[0], s.p[1], s.p[2], h);
        // These are the same end points and normals the joins compute, so that curve and joins can
        // meet without a gap.
        evaluator.startPoint = Offset(s.p[0], h, s.startNormal);
        evaluator.startNormal = s.startNormal;
        evaluator.endPoint = end;
        evaluator.endNormal = endNormal;
        CurveExtruder<NvQuadOffsetEvaluatorA>(evaluator, out).Run();
        return;
    }
    NvCubicOffsetEvaluatorA evaluator;
    evaluator.Init(s.p[0], s.p[1], s.p[2], s.p[3], h);
    evaluator.startPoint = Offset(s.p[0], h, s.startNormal);
    evaluator.startNormal = s.startNormal;
    evaluator.endPoint = end;
    evaluator.endNormal = endNormal;
    CurveExtruder<NvCubicOffsetEvaluatorA>(evaluator, out).Run();
}

// Goes from the segment's end back to its start on the -h side, ending where BackwardJoin for the
// same segment takes over.
void BackwardOffset(const SNvPathSegment& s, const CNvVector2D& endNormal, float h, CNvGraphicsPath* out)
{
    const CNvPointF start = Offset(s.p[0], -h, s.startNormal);
    if (s.type == 0) {
        out->LineTo(start);
        return;
    }
    if (s.type == 1) {
        NvQuadOffsetEvaluatorB evaluator;
        // The control points are given in reverse order, while both normals remain those of the
        // forward direction.
        evaluator.Init(s.p[2], s.p[1], s.p[0], h);
        evaluator.startPoint = Offset(s.p[2], -h, endNormal);
        evaluator.startNormal = endNormal;
        evaluator.endPoint = start;
        evaluator.endNormal = s.startNormal;
        CurveExtruder<NvQuadOffsetEvaluatorB>(evaluator, out).Run();
        return;
    }
    NvCubicOffsetEvaluatorB evaluator;
    evaluator.Init(s.p[3], s.p[2], s.p[1], s.p[0], h);
    evaluator.startPoint = Offset(s.p[3], -h, endNormal);
    evaluator.startNormal = endNormal;
    evaluator.endPoint = start;
    evaluator.endNormal = s.startNormal;
    CurveExtruder<NvCubicOffsetEvaluatorB>(evaluator, out).Run();
}

} // namespace

// A move directly after a move replaces it, so a path holding nothing but moves has exactly one
// command. m_changed isn't set: a move matters to the segments only once something is drawn from
// it, and that sets it.
void CNvGraphicsPath::MoveTo(const CNvPointF& point)
{
    if (!m_commands.empty() && m_commands.back() == Move) {
        m_points.back() = point;
    } else {
        m_commands.push_back(Move);
        m_points.push_back(point);
    }
    m_subpathStart = int32_t(m_points.size()) - 1;
}

// Drawing without a prior move starts at the origin. This also guarantees that the first command
// is a move and that m_points has a last element to read.
void CNvGraphicsPath::EnsureSubpathStart()
{
    if (m_subpathStart == -1)
        MoveTo({0.f, 0.f});
}

void CNvGraphicsPath::LineTo(const CNvPointF& point)
{
    EnsureSubpathStart();
    // Points within 1e-5 of the current one on both axes are dropped, and the cached segments stay
    // valid.
    if (!Differs(point, m_points.back()))
        return;
    m_commands.push_back(Line);
    m_points.push_back(point);
    m_changed = true;
}

// Unlike LineTo it stores even a curve without length; AddQuad sorts those out when segments are
// built.
void CNvGraphicsPath::QuadTo(const CNvPointF& control, const CNvPointF& end)
{
    EnsureSubpathStart();
    m_commands.push_back(Quad);
    m_points.push_back(control);
    m_points.push_back(end);
    m_changed = true;
}

void CNvGraphicsPath::CubicTo(const CNvPointF& control1, const CNvPointF& control2, const CNvPointF& end)
{
    EnsureSubpathStart();
    m_commands.push_back(Cubic);
    m_points.push_back(control1);
    m_points.push_back(control2);
    m_points.push_back(end);
    m_changed = true;
}

// A lone move draws nothing and counts as empty.
bool CNvGraphicsPath::IsEmpty() const
{
    return m_commands.empty() || (m_commands.size() == 1 && m_commands[0] == Move);
}

bool CNvGraphicsPath::HasOnlyFinitePoints() const
{
    for (const CNvPointF& p : m_points) {
        if (!std::isfinite(p.x) || !std::isfinite(p.y))
            return false;
    }
    return true;
}

// The caller takes over the returned object. Coordinates are narrowed from qreal to float.
CNvGraphicsPath* CNvGraphicsPath::FromQPainterPath(const QPainterPath& source)
{
    auto* path = new CNvGraphicsPath();
    const int count = source.elementCount();
    for (int i = 0; i < count; ++i) {
        const QPainterPath::Element e = source.elementAt(i);
        switch (e.type) {
        case QPainterPath::MoveToElement:
            path->MoveTo({float(e.x), float(e.y)});
            break;
        case QPainterPath::LineToElement:
            path->LineTo({float(e.x), float(e.y)});
            break;
        case QPainterPath::CurveToElement:
            // Qt stores a cubic as three consecutive elements, the first control point and two
            // data elements. An incomplete one is logged and skipped.
            if (i + 2 < count && source.elementAt(i + 1).type == QPainterPath::CurveToDataElement &&
                source.elementAt(i + 2).type == QPainterPath::CurveToDataElement) {
                const QPainterPath::Element c2 = source.elementAt(i + 1);
                const QPainterPath::Element end = source.elementAt(i + 2);
                path->CubicTo({float(e.x), float(e.y)}, {float(c2.x), float(c2.y)}, {float(end.x), float(end.y)});
                i += 2;
                break;
            }
            NvWarning() << "Unknown QPainterPath element!";
            break;
        default:
            NvWarning() << "Unknown QPainterPath element!";
            break;
        }
    }
    return path;
}

QPainterPath CNvGraphicsPath::ToQPainterPath() const
{
    QPainterPath path;
    if (IsEmpty())
        return path;
    // Commands carry no index: p advances by 1 for a move or line, 2 for a quadratic and 3 for a
    // cubic, and must stay in step with them.
    size_t p = 0;
    for (uint8_t command : m_commands) {
        switch (command) {
        case Move:
            path.moveTo(m_points[p].x, m_points[p].y);
            p += 1;
            break;
        case Line:
            path.lineTo(m_points[p].x, m_points[p].y);
            p += 1;
            break;
        case Quad:
            // QPainterPath keeps quadratics as cubics, so a path sent there and back returns with
            // cubics in their place.
            path.quadTo(m_points[p].x, m_points[p].y, m_points[p + 1].x, m_points[p + 1].y);
            p += 2;
            break;
        default:
            path.cubicTo(m_points[p].x, m_points[p].y, m_points[p + 1].x, m_points[p + 1].y, m_points[p + 2].x,
                         m_points[p + 2].y);
            p += 3;
            break;
        }
    }
    return path;
}

void CNvGraphicsPath::RebuildSegmentsIfChanged()
{
    if (m_changed) {
        BuildSegments();
        m_changed = false;
    }
}

void CNvGraphicsPath::BuildSegments()
{
    m_segments.clear();
    if (IsEmpty())
        return;
    std::vector<SNvPathSegment> current;
    CNvPointF point, first;
    size_t p = 0;
    const size_t count = m_commands.size();
    for (size_t i = 0; i < count; ++i) {
        switch (m_commands[i]) {
        case Move:
            // A trailing move is ignored and leaves point and first alone, because the
            // CloseSubpath after the loop still needs those of the subpath before it.
            if (i + 1 == count)
                break;
            // The previous subpath has to be closed before point and first are overwritten.
            if (i > 0)
                CloseSubpath(&current, point, first, &m_segments);
            point = first = m_points[p];
            p += 1;
            break;
        case Line:
            current.push_back(LineSegment(point, m_points[p]));
            point = m_points[p];
            p += 1;
            break;
        case Quad:
            AddQuad(&current, point, m_points[p], m_points[p + 1]);
            point = m_points[p + 1];
            p += 2;
            break;
        default:
            AddCubic(&current, point, m_points[p], m_points[p + 1], m_points[p + 2]);
            point = m_points[p + 2];
            p += 3;
            break;
        }
    }
    CloseSubpath(&current, point, first, &m_segments);
    // Joins wait until the runs are complete, since the first segment's join depends on the last
    // segment.
    for (std::vector<SNvPathSegment>& segments : m_segments)
        ComputeJoins(&segments);
}

// Returns a new path owned by the caller, never null: anything that can't be stroked gives an
// empty one. Each run becomes two contours going opposite ways, one on each side.
CNvGraphicsPath* CNvGraphicsPath::StrokeOutline(float width, int join)
{
    auto* out = new CNvGraphicsPath();
    // Written as a negation so that a NaN width is refused as well; an infinite one is caught by
    // the next check.
    if (IsEmpty() || !(width > 0.01f))
        return out;
    if (!HasOnlyFinitePoints() || !std::isfinite(width)) {
        NvError() << "Refused to stroke a path with non-finite points!";
        return out;
    }
    RebuildSegmentsIfChanged();
    const float h = width * 0.5f;
    for (const std::vector<SNvPathSegment>& segments : m_segments) {
        const size_t n = segments.size();
        // Starts at the previous segment's end offset because the loop begins with the first
        // segment's join. The last offset ends at this same point, which closes the contour.
        out->MoveTo(Offset(segments[0].p[0], h, segments[0].previousNormal));
        for (size_t i = 0; i < n; ++i) {
            ForwardJoin(segments[i], h, join, out);
            ForwardOffset(segments[i], segments[(i + 1) % n].previousNormal, h, out);
        }
        out->MoveTo(Offset(segments[0].p[0], -h, segments[0].startNormal));
        for (size_t k = 0; k < n; ++k) {
            // Visits the joins as 0, n - 1, ..., 1, each followed by the segment before it. With
            // four segments the joins are 0, 3, 2, 1 and the offsets 3, 2, 1, 0, ending at the
            // starting point again.
            const size_t i = k == 0 ? 0 : n - k;
            const size_t previous = (i + n - 1) % n;
            BackwardJoin(segments[i], h, join, out);
            BackwardOffset(segments[previous], segments[i].previousNormal, h, out);
        }
    }
    if (!out->HasOnlyFinitePoints()) {
        // Finite but huge coordinates can still overflow in the offsets.
        NvError() << "Refused to stroke a path with non-finite points!";
        out->Release();
        return new CNvGraphicsPath();
    }
    return out;
}

// Keeps only the pointer, so the path must outlive the iteration. A null path ends it at once.
void SNvGraphicsPathIterator::Init(const CNvGraphicsPath* path, bool closeSubpaths)
{
    m_path = path;
    m_close = closeSubpaths;
    m_command = 0;
    m_point = 0;
    m_current = m_first = CNvPointF();
    m_open = false;
    m_ended = !path;
}

// Delivers one element per call, with points[0] the position before it and the new points after
// that. Once the end is reached, further calls keep returning EndElement until Init. The element
// pointer may be null if only the kind is wanted.
int SNvGraphicsPathIterator::Next(SElement* element)
{
    SElement local;
    SElement& e = element ? *element : local;
    e.kind = EndElement;
    if (m_ended)
        return EndElement;
    const auto& commands = m_path->Commands();
    const auto& points = m_path->Points();
    const bool atEnd = m_command >= commands.size();
    const bool atMove = !atEnd && commands[m_command] == CNvGraphicsPath::Move;
    // An open subpath gets its closing line before the next move or the end is handled. The
    // command isn't consumed, and clearing m_open makes the next call go on with it: lines (0, 0)
    // to (10, 0) to (10, 10) are followed by one back to (0, 0), then EndElement.
    if (m_close && m_open && (atEnd || atMove) && Differs(m_current, m_first)) {
        e.kind = LineElement;
        e.points[0] = m_current;
        e.points[1] = m_first;
        m_current = m_first;
        m_open = false;
        return LineElement;
    }
    if (atEnd) {
        m_ended = true;
        return EndElement;
    }
    const uint8_t command = commands[m_command];
    const size_t needed = command == CNvGraphicsPath::Move || command == CNvGraphicsPath::Line ? 1
                          : command == CNvGraphicsPath::Quad                                   ? 2
                          : command == CNvGraphicsPath::Cubic                                  ? 3
                                                                                               : 0;
    // Stops instead of reading past the points when a command is unknown or lacks some of its own.
    // A trailing move is treated as the end, as in BuildSegments.
    if (needed == 0 || m_point + needed > points.size() || (command == CNvGraphicsPath::Move && m_command + 1 == commands.size())) {
        m_ended = true;
        return EndElement;
    }
    e.points[0] = m_current;
    for (size_t i = 0; i < needed; ++i)
        e.points[i + 1] = points[m_point + i];
    m_point += needed;
    ++m_command;
    m_current = e.points[needed];
    if (command == CNvGraphicsPath::Move) {
        m_first = m_current;
        m_open = false;
    } else {
        m_open = true;
    }
    // The command value is handed out as the element kind, so the two sets of constants have to
    // agree.
    e.kind = command;
    return e.kind;
}
