/*
 * Turns mask regions (polygons, ellipses and closed cubic curves) into triangle meshes on the CPU
 * and rasterises them so that the output's alpha holds the mask, which can then be inverted and
 * multiplied with the input picture. RenderEffect collects the parameters in one
 * SNvShapeMaskRenderInfo, BuildMeshes appends a mesh for each region and DrawMasks draws them.
 * Overlapping regions combine by maximum, either through a blend operation or through scratch
 * frames. Pipelines, quads and mesh buffers are cached in the effect object, with pipeline variant
 * 0 for 8-bit and 1 for half-float outputs. EnsurePrograms must succeed for a variant before the
 * Draw methods run, since they use the cached pipelines unchecked.
 */
#include "engine/effects/nv_shape_mask.h"

#include "engine/effects/nv_base_effect_descriptor.h"
#include "engine/effects/nv_base_video_effect.h"
#include "engine/effects/nv_described_video_effects.h"
#include "engine/effects/nv_effect_param_reads.h"
#include "engine/effects/nv_effect_settings.h"
#include "engine/effects/nv_gpu_frame_helpers.h"
#include "engine/effects/nv_gpu_image_effect_helpers.h"
#include "engine/effects/nv_release_ref.h"
#include "engine/effects/nv_video_effect_resource_manager.h"
#include "engine/foundation/nv_log.h"
#include "engine/media/frames/nv_video_frame.h"
#include "engine/effects/nv_mask_generator_region_info.h"
#include "engine/render/abstraction/zeb_context.h"
#include "engine/render/abstraction/zeb_graphics_pipeline_desc.h"
#include "engine/render/abstraction/zeb_graphics_render_target.h"
#include "engine/render/abstraction/zeb_resource.h"

#include <QString>

#include <algorithm>
#include <cmath>

// ---- mesh building ----

namespace {

constexpr double kPi = 3.14159265358979323846;

// The sign gives the side: (1,0) against (0,1) yields +1, a counter-clockwise turn with y up, and
// swapped arguments yield -1.
double Cross(double ux, double uy, double vx, double vy) { return ux * vy - uy * vx; }

// Unit vector, leaving near-unit vectors alone and collapsing near-zero ones, so that straight runs compare
// exactly.
void Normalise(double& x, double& y)
{
    const double sq = x * x + y * y;
    if (std::fabs(sq - 1.0) <= 1e-12)
        return;
    // The limit is on the squared length, so vectors up to 1e-6 long become zero instead of being
    // divided by a tiny length.
    if (sq <= 1e-12) {
        x = 0;
        y = 0;
        return;
    }
    const double len = std::sqrt(sq);
    x /= len;
    y /= len;
}

// Turn at vertex k+1 (indices modulo n).
double TurnAt(const std::vector<SNvMaskPoint>& p, size_t k)
{
    // The cross product of the edges a-b and b-c, so the result belongs to the middle vertex b.
    // The modulo lets k run to n - 1, where b is vertex 0 and c is vertex 1.
    const size_t n = p.size();
    const SNvMaskPoint& a = p[k % n];
    const SNvMaskPoint& b = p[(k + 1) % n];
    const SNvMaskPoint& c = p[(k + 2) % n];
    return Cross(double(b.x) - a.x, double(b.y) - a.y, double(c.x) - b.x, double(c.y) - b.y);
}

// Orientation 1 means a positive signed area and 0 a negative one, so a reflex vertex turns
// against that sign. A turn of exactly zero is not reflex: collinear points do not make a polygon
// concave.
bool IsReflex(int32_t orientation, double turn)
{
    return (orientation == 1 && turn < 0) || (orientation == 0 && turn > 0);
}

// Every vertex is examined, the first and last included, so a polygon whose only reflex vertex is its first
// one is not fanned over area outside it. Returns the index before the first reflex vertex, or -1.
long FirstReflex(const std::vector<SNvMaskPoint>& p, int32_t orientation)
{
    const size_t n = p.size();
    if (n < 3)
        return -1;
    for (size_t k = 0; k < n; ++k) {
        // The returned k is the start of the edge that leads into the reflex vertex k + 1;
        // SplitConcavePolygon numbers its vertices from there.
        if (IsReflex(orientation, TurnAt(p, k)))
            return long(k);
    }
    return -1;
}

// Twice the signed area of a, b, c, positive when they turn the polygon's way.
double Turn(const SNvMaskPoint& a, const SNvMaskPoint& b, const SNvMaskPoint& c, int32_t orientation)
{
    const double t = Cross(double(b.x) - a.x, double(b.y) - a.y, double(c.x) - a.x, double(c.y) - a.y);
    // The sign is flipped for clockwise polygons so that callers can read "positive" as "towards
    // the inside" for either orientation.
    return orientation == 1 ? t : -t;
}

// Whether the segment from vertex a leaves a into the polygon's inside.
bool InCone(const std::vector<SNvMaskPoint>& p, size_t a, size_t b, int32_t orientation)
{
    const size_t n = p.size();
    // n is added before subtracting 1 because the indices are unsigned: for a = 0 this gives n - 1
    // instead of wrapping around.
    const SNvMaskPoint& prev = p[(a + n - 1) % n];
    const SNvMaskPoint& next = p[(a + 1) % n];
    if (Turn(p[a], next, prev, orientation) >= 0) // convex corner
        return Turn(p[a], p[b], prev, orientation) > 0 && Turn(p[b], p[a], next, orientation) > 0;
    // At a reflex corner the inside spans more than half a turn, so the test asks whether b lies
    // in the outer wedge and negates it. The wedge includes its borders, so a diagonal running
    // along an adjoining edge is refused here just as the strict comparisons refuse it at a convex
    // corner.
    return !(Turn(p[a], p[b], next, orientation) >= 0 && Turn(p[b], p[a], prev, orientation) >= 0);
}

// Expects c to lie on the line through a and b already, and tells whether it falls within the
// segment, ends included. One coordinate is enough for that; y is used when the segment is
// vertical and x says nothing.
bool Between(const SNvMaskPoint& a, const SNvMaskPoint& b, const SNvMaskPoint& c)
{
    if (a.x != b.x)
        return (a.x <= c.x && c.x <= b.x) || (a.x >= c.x && c.x >= b.x);
    return (a.y <= c.y && c.y <= b.y) || (a.y >= c.y && c.y >= b.y);
}

// Segments ab and cd meet, touching included.
bool SegmentsMeet(const SNvMaskPoint& a, const SNvMaskPoint& b, const SNvMaskPoint& c, const SNvMaskPoint& d)
{
    // Orientation 1 is passed just to get the plain sign. The segments cross properly when c and d
    // lie strictly on opposite sides of ab, and a and b on opposite sides of cd.
    const double abc = Turn(a, b, c, 1), abd = Turn(a, b, d, 1), cda = Turn(c, d, a, 1), cdb = Turn(c, d, b, 1);
    if (((abc > 0 && abd < 0) || (abc < 0 && abd > 0)) && ((cda > 0 && cdb < 0) || (cda < 0 && cdb > 0)))
        return true;
    // A zero means that the point is exactly on the other segment's line. This catches ends that
    // touch and collinear overlaps, which the strict signs above miss.
    return (abc == 0 && Between(a, b, c)) || (abd == 0 && Between(a, b, d)) || (cda == 0 && Between(c, d, a)) ||
           (cdb == 0 && Between(c, d, b));
}

// A cut is accepted when it leaves both ends towards the inside and meets no other edge. The cone
// tests come first since they cost a few products, while the loop visits the whole outline.
bool IsInnerDiagonal(const std::vector<SNvMaskPoint>& p, size_t a, size_t b, int32_t orientation)
{
    const size_t n = p.size();
    if (!InCone(p, a, b, orientation) || !InCone(p, b, a, orientation))
        return false;
    for (size_t e = 0; e < n; ++e) {
        const size_t f = (e + 1) % n;
        // Edges that share an end with the cut touch it there by nature and would make every
        // diagonal fail; the cone tests have already dealt with them.
        if (e == a || f == a || e == b || f == b)
            continue;
        if (SegmentsMeet(p[a], p[b], p[e], p[f]))
            return false;
    }
    return true;
}

// Run before any geometry, because a NaN makes the comparisons used for orientation and splitting
// false and would slip through them. One bad number rejects the whole region.
bool RegionIsFinite(const SNvMaskRegion& region)
{
    for (float v : region.vertices)
        if (!std::isfinite(v))
            return false;
    for (float v : region.ellipse)
        if (!std::isfinite(v))
            return false;
    for (float v : region.transform)
        if (!std::isfinite(v))
            return false;
    return true;
}

} // namespace

// Points come in threes per anchor: the anchor, its incoming handle and its outgoing handle.
// Segment k therefore uses points 3k, 3k+2, then the next anchor's 3k'+1 and 3k'. With six points,
// segment 0 takes 0, 2, 4, 3 and the closing segment takes 3, 5, 1, 0.
SNvMaskPolygon CNvShapeMask::FlattenCubicRegion(const std::vector<SNvMaskPoint>& points)
{
    SNvMaskPolygon out;
    if (points.size() % 3 != 0) {
        NvErrorF("Invalid bezier curve, points num has to be multiple of 3 ...");
        return out;
    }
    const size_t m = points.size() / 3;
    for (size_t k = 0; k < m; ++k) {
        const size_t k2 = (k + 1 == m) ? 0 : k + 1;
        const SNvMaskPoint q[4] = {points[3 * k], points[3 * k + 2], points[3 * k2 + 1], points[3 * k2]};
        bool straight = true;
        bool haveRef = false;
        double rx = 0, ry = 0;
        // The three legs of the control polygon are compared with the first leg that has a length.
        // Parallel and opposite directions both count as straight, so the segment can be replaced
        // by its two ends.
        for (int s = 0; s < 3 && straight; ++s) {
            double dx = double(q[s + 1].x) - q[s].x;
            double dy = double(q[s + 1].y) - q[s].y;
            Normalise(dx, dy);
            // A leg between coinciding points was collapsed to zero by Normalise and has no
            // direction to compare. If all three legs are like this the segment counts as straight
            // and gives two equal points.
            if (std::sqrt(dx * dx + dy * dy) <= 1e-5)
                continue;
            if (!haveRef) {
                rx = dx;
                ry = dy;
                haveRef = true;
                continue;
            }
            const double d = dx * rx + dy * ry;
            if (!(std::fabs(d - 1) <= 1e-5 || std::fabs(d + 1) <= 1e-5))
                straight = false;
        }
        if (straight) {
            // Both ends are stored, so the next segment repeats q[3] as its start; BuildRegionMesh
            // runs RemoveRepeatedPoints on the result for this reason.
            out.points.push_back(q[0]);
            out.points.push_back(q[3]);
            continue;
        }
        // The samples run from t = 0 to 39/40. The end point is left out because the next segment
        // starts with it. At i = 20 the four weights are 0.125, 0.375, 0.375 and 0.125.
        for (int i = 0; i < 40; ++i) {
            const double t = i / 40.0;
            const double u = 1 - t;
            const double b0 = u * u * u, b1 = 3 * u * u * t, b2 = 3 * u * t * t, b3 = t * t * t;
            out.points.push_back({float(b0 * q[0].x + b1 * q[1].x + b2 * q[2].x + b3 * q[3].x),
                                  float(b0 * q[0].y + b1 * q[1].y + b2 * q[2].y + b3 * q[3].y)});
        }
    }
    return out;
}

// Drops a point that equals its predecessor exactly, and a last point that closes onto the first:
// A A B C A becomes A B C. Equal points that are not neighbours stay. The copy at the start keeps
// the polygon's other fields.
SNvMaskPolygon CNvShapeMask::RemoveRepeatedPoints(const SNvMaskPolygon& polygon)
{
    SNvMaskPolygon out = polygon;
    out.points.clear();
    for (const SNvMaskPoint& p : polygon.points) {
        if (!out.points.empty() && out.points.back().x == p.x && out.points.back().y == p.y)
            continue;
        out.points.push_back(p);
    }
    // One removal is enough: neighbours already differ after the loop, so the new last point
    // cannot equal the first as well.
    if (out.points.size() > 1 && out.points.back().x == out.points.front().x &&
        out.points.back().y == out.points.front().y)
        out.points.pop_back();
    return out;
}

// Removes vertices whose edges run along one line, comparing each with its neighbours in the input
// rather than with the last vertex kept. For (0,0), (1,0), (2,0), (2,2) the vertex (1,0) has a
// cosine of 1 and goes, while (2,0) has 0 and stays. Vertex 0 is kept untested, and fewer than
// three points give an empty outline.
SNvMaskPolygon CNvShapeMask::RemoveStraightVertices(const SNvMaskPolygon& polygon)
{
    SNvMaskPolygon out = polygon;
    out.points.clear();
    const std::vector<SNvMaskPoint>& p = polygon.points;
    const size_t n = p.size();
    if (n < 3)
        return out;
    out.points.push_back(p[0]);
    for (size_t k = 1; k < n; ++k) {
        const SNvMaskPoint& next = (k + 1 < n) ? p[k + 1] : p[0];
        const double rx = double(p[k].x) - p[k - 1].x, ry = double(p[k].y) - p[k - 1].y;
        const double qx = double(next.x) - p[k].x, qy = double(next.y) - p[k].y;
        const double rl = std::sqrt(rx * rx + ry * ry), ql = std::sqrt(qx * qx + qy * qy);
        if (rl <= 1e-5)
            continue;
        // With no length to the next point there is no angle to test, so this vertex stays; if
        // that next point is not the first one, the length check above removes it in its own turn.
        if (ql > 1e-5) {
            const double c = (qx * rx + qy * ry) / (ql * rl);
            // A cosine near -1 is a spike that folds back on itself; it is removed like a straight
            // run.
            if (std::fabs(c - 1) <= 1e-5 || std::fabs(c + 1) <= 1e-5)
                continue;
        }
        out.points.push_back(p[k]);
    }
    return out;
}

// Sums the shoelace terms, which gives twice the signed area. The square (0,0), (1,0), (1,1),
// (0,1) sums to 2 and returns 1, counter-clockwise with y up; in reverse order it sums to -2 and
// returns 0. Empty, non-finite and nearly flat outlines return -1, as does a figure of eight whose
// halves cancel.
int32_t CNvShapeMask::ComputeOrientation(const std::vector<SNvMaskPoint>& points)
{
    const size_t n = points.size();
    if (n == 0)
        return -1;
    double s = 0;
    for (size_t k = 0; k < n; ++k) {
        const SNvMaskPoint& a = points[k];
        const SNvMaskPoint& b = points[(k + 1) % n];
        s += double(a.x) * b.y - double(a.y) * b.x;
    }
    if (!std::isfinite(s) || std::fabs(s) <= 1e-5)
        return -1;
    return s > 0 ? 1 : 0;
}

// Fills in orientation and concave together, since the reflex test has no meaning without an
// orientation. False means that the outline encloses no usable area; concave is then -1, which is
// neither convex nor concave.
bool CNvShapeMask::ClassifyPolygon(SNvMaskPolygon& polygon)
{
    polygon.orientation = ComputeOrientation(polygon.points);
    if (polygon.orientation == -1) {
        polygon.concave = -1;
        return false;
    }
    polygon.concave = FirstReflex(polygon.points, polygon.orientation) >= 0 ? 1 : 0;
    return true;
}

// Each point is taken relative to the anchor, scaled, rotated, and moved back by the anchor plus
// the translation. The angle is in degrees and turns counter-clockwise with y up.
SNvMaskPolygon CNvShapeMask::TransformOutline(const SNvMaskPolygon& polygon, const SNvMaskRegion& region,
                                              int32_t width, int32_t height, bool timeline)
{
    const double ax = region.transform[0], ay = region.transform[1];
    const double sx = region.transform[2], sy = region.transform[3];
    const double rho = region.transform[4] * kPi / 180.0;
    const double tx = region.transform[5], ty = region.transform[6];
    const double c = std::cos(rho), s = std::sin(rho);
    const double w = width, h = height;
    SNvMaskPolygon out = polygon;
    for (SNvMaskPoint& p : out.points) {
        const double l = (p.x - ax) * sx, m = (p.y - ay) * sy;
        double o, r;
        if (timeline) {
            o = l * c - m * s;
            r = m * c + l * s;
        } else {
            // Normalised units have different pixel lengths in x and y, so the rotation is done in
            // pixels and divided back; otherwise shapes would shear on non-square frames. At
            // 1920x1080 a quarter turn takes the offset (0.5, 0) to (0, 0.889).
            o = (l * w * c - m * h * s) / w;
            r = (l * w * s + m * h * c) / h;
        }
        p.x = float(ax + tx + o);
        p.y = float(ay + ty + r);
    }
    return out;
}

void CNvShapeMask::OutlineToNdc(SNvMaskPolygon& polygon, int32_t width, int32_t height, uint32_t proxyNum,
                                uint32_t proxyDen)
{
    // A zero numerator would divide by zero: treat it as full resolution.
    if (proxyNum == 0) {
        proxyNum = 1;
        proxyDen = 1;
    }
    // The frame may be a reduced proxy while timeline coordinates refer to the full size, centred
    // on the frame. A 960 wide frame at proxy 1/2 gives 1920, so x = 480 maps to 0.5. The product
    // is formed in 64 bits so that it cannot overflow before the division.
    const uint32_t fullW = uint32_t(uint64_t(uint32_t(width)) * proxyDen / proxyNum);
    const uint32_t fullH = uint32_t(uint64_t(uint32_t(height)) * proxyDen / proxyNum);
    for (SNvMaskPoint& p : polygon.points) {
        p.x = float(2.0 * p.x / double(fullW));
        p.y = float(2.0 * p.y / double(fullH));
    }
}

// Makes one cut at the first reflex vertex and returns the pieces, which may still be concave;
// DecomposeConvex repeats the step. A convex polygon comes back unchanged, and an empty result
// means there is nothing to fill.
std::vector<SNvMaskPolygon> CNvShapeMask::SplitConcavePolygon(const SNvMaskPolygon& polygon)
{
    std::vector<SNvMaskPolygon> out;
    const std::vector<SNvMaskPoint>& p = polygon.points;
    const size_t n = p.size();
    if (n == 0)
        return out;
    if (polygon.concave == 0) {
        out.push_back(polygon);
        return out;
    }
    int failures = 0;
    long i = -1;
    if (polygon.orientation != 0 && polygon.orientation != 1)
        i = 0;
    else
        i = FirstReflex(p, polygon.orientation);
    // A triangle has no diagonal, so splitting needs at least four vertices.
    if (i >= 0 && n >= 4) {
        // Indices relative to i, modulo n: q(k) = P((i + k) mod n); the reflex vertex is q(1).
        auto q = [&](size_t k) { return p[(size_t(i) + k) % n]; };
        const double vx = double(q(1).x) - q(0).x, vy = double(q(1).y) - q(0).y;
        // The first vertex on the inner side of the edge into the reflex vertex is the preferred partner, but
        // the cut to it can cross another edge of the outline and the fans would then cover area outside it:
        // only a true inner diagonal is taken, the preferred side first, any other after.
        size_t partner = 0;
        // Pass 0 tries candidates on the preferred side and pass 1 the others. Zero can stand for
        // "none found" because candidates start at 3: q(0) and q(2) are the reflex vertex's own
        // neighbours and cannot form a diagonal with it.
        for (int pass = 0; pass < 2 && partner == 0 && polygon.orientation != -1; ++pass) {
            for (size_t sIdx = 3; sIdx < n; ++sIdx) {
                const double wx = double(q(sIdx).x) - q(0).x, wy = double(q(sIdx).y) - q(0).y;
                const double c = Cross(vx, vy, wx, wy);
                const bool preferred = (polygon.orientation == 1 && c >= 0) || (polygon.orientation == 0 && c <= 0);
                if (preferred == (pass == 0) && IsInnerDiagonal(p, (size_t(i) + 1) % n, (size_t(i) + sIdx) % n,
                                                                polygon.orientation)) {
                    partner = sIdx;
                    break;
                }
            }
        }
        if (partner != 0) {
            SNvMaskPolygon a, b;
            // Both pieces contain the two ends of the cut, and q(n + 1) wraps round to q(1). With
            // n = 5 and partner 3 they are q1 q2 q3 and q3 q4 q0 q1. Each piece has fewer vertices
            // than the polygon, which is what lets the repeated splitting end.
            for (size_t k = 1; k <= partner; ++k)
                a.points.push_back(q(k));
            for (size_t k = partner; k <= n + 1; ++k)
                b.points.push_back(q(k));
            for (SNvMaskPolygon* piece : {&a, &b}) {
                piece->intensity = polygon.intensity;
                // A piece without area would add nothing to the fill, so it is counted and dropped
                // while the other one may stay.
                if (!ClassifyPolygon(*piece)) {
                    ++failures;
                    continue;
                }
                out.push_back(*piece);
            }
        }
    }
    if (out.empty() && failures < 2) {
        SNvMaskPolygon copy = polygon;
        // A polygon that cannot be split and is still concave would be queued forever (self-intersecting
        // outlines): only a convex copy is kept, anything else is dropped.
        if (ClassifyPolygon(copy) && copy.concave == 0)
            out.push_back(copy);
    }
    return out;
}

// Works in rounds: convex polygons move to the result and the others are replaced by their pieces.
// It ends because a concave piece is smaller than its parent, and SplitConcavePolygon returns an
// unsplit polygon only when it is convex.
std::vector<SNvMaskPolygon> CNvShapeMask::DecomposeConvex(const std::vector<SNvMaskPolygon>& polygons)
{
    std::vector<SNvMaskPolygon> out;
    std::vector<SNvMaskPolygon> work = polygons;
    while (!work.empty()) {
        std::vector<SNvMaskPolygon> next;
        for (const SNvMaskPolygon& poly : work) {
            if (poly.concave == 0) {
                out.push_back(poly);
                continue;
            }
            for (SNvMaskPolygon& piece : SplitConcavePolygon(poly))
                next.push_back(std::move(piece));
        }
        work.swap(next);
    }
    return out;
}

// Returns vertices as x, y, intensity triples: first a ring that fades from 0 outside to the inner
// intensity, then the filled interior. Whatever cannot be drawn gives an empty mesh, so one bad
// region does not stop the others.
SNvMaskMesh CNvShapeMask::BuildRegionMesh(const SNvMaskRegion& region, const SNvShapeMaskRenderInfo& info)
{
    SNvMaskMesh mesh;
    if (!RegionIsFinite(region)) {
        NvErrorF("Shape mask region with non-finite coordinates skipped");
        return mesh;
    }
    SNvMaskPolygon outline;
    if (region.shapeType == NV_MASK_REGION_POLYGON) {
        // The bound k + 1 ignores a trailing x that has no y.
        for (int k = 0; k + 1 < region.vertices.size(); k += 2)
            outline.points.push_back({region.vertices[k], region.vertices[k + 1]});
    } else if (region.shapeType == NV_MASK_REGION_ELLIPSE) {
        const double phi = region.ellipse[4] * kPi / 180.0;
        const double a = region.ellipse[2], b = region.ellipse[3];
        // Eighty steps of 0.07853982 make one full turn, so the last point stops one step before
        // the first and no closing point is repeated. Elements 0 and 1 are the centre, 2 and 3 the
        // half axes and 4 the rotation in degrees.
        for (int i = 0; i < 80; ++i) {
            const double th = i * 0.07853982;
            outline.points.push_back(
                {float(a * std::cos(th) * std::cos(phi) - b * std::sin(th) * std::sin(phi) + region.ellipse[0]),
                 float(a * std::cos(th) * std::sin(phi) + b * std::sin(th) * std::cos(phi) + region.ellipse[1])});
        }
    } else if (region.shapeType == NV_MASK_REGION_CUBIC_CURVE) {
        std::vector<SNvMaskPoint> pts;
        for (int k = 0; k + 1 < region.vertices.size(); k += 2)
            pts.push_back({region.vertices[k], region.vertices[k + 1]});
        // Three points of two coordinates each make one anchor, so the count must be a multiple of
        // six. Testing the raw count also catches an odd one, which the pairing loop would have
        // hidden.
        if (region.vertices.size() % 6 != 0) {
            NvErrorF("Invalid bezier curve, points num has to be multiple of 3 ...");
            return mesh;
        }
        outline = RemoveRepeatedPoints(FlattenCubicRegion(pts));
    } else {
        return mesh;
    }
    if (!ClassifyPolygon(outline))
        return mesh;
    if (region.shapeType == NV_MASK_REGION_CUBIC_CURVE) {
        outline = RemoveStraightVertices(outline);
        // Removing straight vertices can leave fewer than three points, which no longer enclose
        // anything.
        if (outline.points.size() < 3)
            return mesh;
    }
    const size_t n = outline.points.size();
    if (n < 3)
        return mesh;
    // A ring of n points takes 2n vertices and the fill at least n more.
    if (3 * n > kMaxMeshVertices) {
        NvErrorF("Shape mask region with %d outline points is too large for one mesh", int(n));
        return mesh;
    }
    outline = TransformOutline(outline, region, info.width, info.height, info.timelineCoordinates);

    // Feather rings.
    double cx = 0, cy = 0;
    for (const SNvMaskPoint& p : outline.points) {
        cx += p.x;
        cy += p.y;
    }
    // This is the mean of the outline's points, not the centroid of its area, so densely placed
    // points pull it towards them. Feathering scales the outline about this centre.
    cx /= double(n);
    cy /= double(n);
    // f is the feather as a share of each point's distance from the centre. A width of 100 gives
    // 0.4, which puts the outer ring at 1.4 times the distance and the inner ring at 0.6 times.
    // From 250 upwards f reaches 1 and the inner ring has shrunk to the centre.
    const double f = double(info.featherWidth) / 1000.0 * 4.0;
    const float j = info.maskIntensity;
    // Once the inner ring is a single point, a wider feather lowers the peak instead. The factor
    // is 1 at f = 1, so there is no jump, 0.75 at f = 2 and 0.625 at the largest width, where f =
    // 4.
    const float jIn = f >= 1 ? float((1.0 / f + 1.0) * 0.5 * j) : j;
    // A fixed offset added outwards and inwards on top of the proportional one, so the edge stays
    // slightly soft even at feather width 0. Timeline coordinates need it in their own units: a
    // 1920 wide frame gives 15.36.
    double kComp = info.featherCompensation ? 0.004 : 0.0;
    if (info.timelineCoordinates)
        kComp = 2.0 * std::max(info.width, info.height) * kComp;
    SNvMaskPolygon outer = outline, inner = outline;
    outer.intensity = 0;
    inner.intensity = jIn;
    for (size_t k = 0; k < n; ++k) {
        const SNvMaskPoint& p = outline.points[k];
        double dx = p.x - cx, dy = p.y - cy;
        double ux = dx, uy = dy;
        // A vertex lying on the centre normalises to zero, so it gets no offset and no division by
        // zero occurs.
        Normalise(ux, uy);
        outer.points[k] = {float(p.x + f * dx + kComp * ux), float(p.y + f * dy + kComp * uy)};
        if (f >= 1)
            inner.points[k] = {float(cx), float(cy)};
        else
            inner.points[k] = {float(p.x - f * dx - kComp * ux), float(p.y - f * dy - kComp * uy)};
    }
    // Converted only now because the offsets above were computed in timeline units; converting
    // earlier would apply them at the wrong scale.
    if (info.timelineCoordinates) {
        OutlineToNdc(outer, info.width, info.height, info.proxyNum, info.proxyDen);
        OutlineToNdc(inner, info.width, info.height, info.proxyNum, info.proxyDen);
    }

    std::vector<float>& v = mesh.vertices;
    std::vector<uint16_t>& idx = mesh.indices;
    // Outer and inner points alternate, so outline point k has its outer vertex at 2k and its
    // inner one at 2k + 1. The index arithmetic below depends on this order.
    for (size_t k = 0; k < n; ++k) {
        v.insert(v.end(), {outer.points[k].x, outer.points[k].y, 0.0f});
        v.insert(v.end(), {inner.points[k].x, inner.points[k].y, jIn});
    }
    for (size_t k = 0; k < n; ++k) {
        // Two triangles join each outline edge's outer and inner sides, and the last edge wraps to
        // vertex 0. With n = 4 and k = 3 they are 6, 7, 0 and 0, 1, 7.
        const uint16_t a = uint16_t(2 * k), nextOuter = uint16_t(k + 1 < n ? 2 * k + 2 : 0);
        idx.insert(idx.end(), {a, uint16_t(a + 1), nextOuter});
        idx.insert(idx.end(), {nextOuter, uint16_t(nextOuter + 1), uint16_t(a + 1)});
    }
    size_t base = 2 * n;
    for (const SNvMaskPolygon& piece : DecomposeConvex({inner})) {
        const size_t pc = piece.points.size();
        // The earlier 3n limit does not cover this case, since every cut repeats two vertices: a
        // pentagon cut once needs seven. Indices are 16 bits wide and would wrap beyond their
        // range, so the whole mesh is given up.
        if (base + pc > kMaxMeshVertices) {
            NvErrorF("Shape mask region needs more than %d vertices", int(kMaxMeshVertices));
            return SNvMaskMesh();
        }
        for (const SNvMaskPoint& p : piece.points)
            v.insert(v.end(), {p.x, p.y, piece.intensity});
        // A fan from the piece's first vertex, which covers exactly the piece only because it is
        // convex. Four vertices at base 8 give 8, 9, 10 and 8, 10, 11.
        for (size_t e = 2; pc > 2 && e < pc; ++e)
            idx.insert(idx.end(), {uint16_t(base), uint16_t(base + e - 1), uint16_t(base + e)});
        base += pc;
    }
    // Finite input can still overflow through a large scale or translation, so the final values
    // are checked again before they reach the GPU.
    for (float value : v) {
        if (!std::isfinite(value)) {
            NvErrorF("Shape mask region gives non-finite coordinates");
            return SNvMaskMesh();
        }
    }
    return mesh;
}

// Needs the frame size, proxy, feather and coordinate fields of info to be set beforehand. A
// rejected region still adds an empty mesh, so the number of meshes equals the number of regions.
void CNvShapeMask::BuildMeshes(SNvShapeMaskRenderInfo& info)
{
    const CNvList<SNvMaskRegion>* regions = info.regionInfo ? info.regionInfo->MaskRegions() : nullptr;
    if (!regions)
        return;
    for (const SNvMaskRegion& region : *regions)
        info.meshes.push_back(BuildRegionMesh(region, info));
}

// ---- the effect ----

namespace {

// A float parameter read within its declared range; NaN (which the settings keep) reads as the
// default.
double ReadFloat(INvEffectSettings* s, int32_t id, double lo, double hi, double fallback)
{
    return NvReadFloatParam(s, id, fallback, lo, hi);
}

// A scratch frame of the output's geometry, half-float when the output is.
CNvComPtr<INvVideoFrame> ScratchLike(INvVideoFrameAllocator* allocator, INvVideoFrame* output)
{
    SNvImagePosition pos = {0, 0, 0, 0};
    SNvRational par = {1, 1}, proxy = {1, 1};
    output->GetImagePosition(&pos);
    output->GetPixelAspectRatio(&par);
    output->GetProxyScale(&proxy);
    // The format follows the output so that the pipelines of one variant fit the scratch frames
    // and the output alike.
    const int32_t format =
        IsHalfFloatGpuFrame(output) ? NV_PIXFMT_GPU_RGBA16F : NV_PIXFMT_GPU_RGBA8;
    CNvComPtr<INvVideoFrame> frame;
    if (NV_FAILED(allocator->AllocateVideoFrame(format, &pos, &par, &proxy, 0, frame.ReleaseAndGetAddressOf())))
        frame.Reset();
    // A frame without a texture cannot be drawn into, so it is treated as a failed allocation;
    // callers check for null.
    if (frame && !frame->GetTexture())
        frame.Reset();
    return frame;
}

} // namespace

void CNvShapeMaskDesc::GetSubEffectNames(CNvList<CNvByteArray>* names)
{
    if (names)
        names->append(CNvByteArray("gaussian blur"));
}

// The float ranges and defaults are repeated where RenderEffect reads them, so a change here has
// to be made there too.
void CNvShapeMaskDesc::DefineParams()
{
    DefineFloatParam(NV_SHAPE_MASK_PARAM_FEATHER_WIDTH, 0, 0, 1000);
    DefineFloatParam(NV_SHAPE_MASK_PARAM_INTENSITY, 1, 0, 1);
    DefineObjectParam(NV_SHAPE_MASK_PARAM_REGION_INFO, nullptr);
    DefineBoolParam(NV_SHAPE_MASK_PARAM_KEEP_RGB, false);
    DefineBoolParam(NV_SHAPE_MASK_PARAM_INVERSE_REGION, false);
    DefineStringParam(NV_SHAPE_MASK_PARAM_COORDINATE_SYSTEM, 0, CNvString("ndc"));
    DefineBoolParam(NV_SHAPE_MASK_PARAM_FEATHER_COMPENSATION, true);
}

CNvShapeMask::~CNvShapeMask()
{
    DoCleanupRenderer();
}

bool CNvShapeMask::IsPassThrough(INvVideoFrame**, uint32_t, INvEffectSettings* settings, INvEffectContext*,
                                 int32_t, int32_t* inputIndex)
{
    CNvComPtr<CNvFxArbitraryData> object;
    if (settings)
        settings->GetObjectParam(NV_SHAPE_MASK_PARAM_REGION_INFO, object.ReleaseAndGetAddressOf());
    // The test is for a list, not for its length: an empty list still renders, and DrawMasks then
    // clears the output to transparent.
    if (object && object->MaskRegions())
        return false;
    if (inputIndex)
        *inputIndex = 0;
    return true;
}

NvResult CNvShapeMask::InitRenderer()
{
    const NvResult base = CNvBaseGPUVideoEffect::InitRenderer();
    if (NV_FAILED(base))
        return base;
    CZebContext* context = CZebContext::GetCurrent();
    if (!context)
        return NV_E_FAIL;
    // Settles which way regions are combined: with a maximum blend operation they are drawn
    // straight over each other, without it they are merged pairwise in scratch frames.
    // EnsurePrograms builds only the pipelines for the chosen way.
    m_maxBlend = NvContextHasFeature(context, 28);
    const SZebSamplerDesc nearest;
    m_samplers[0] = context->GetCachedSampler(0, nearest);
    m_samplers[1] = context->GetCachedSampler(1, nearest);
    m_indices.Init(ZEB_BUFFER_USAGE_INDEX, ZEB_BUFFER_UPDATE_DYNAMIC);
    m_vertices.Init(ZEB_BUFFER_USAGE_VERTEX, ZEB_BUFFER_UPDATE_DYNAMIC);
    if (!m_samplers[0] || !m_samplers[1]) {
        DoCleanupRenderer();
        return NV_E_FAIL;
    }
    return NV_NOERROR;
}

// Prepares the 8-bit variant ahead of time. The half-float variant is built when RenderEffect
// first meets such an output, and a failure here shows up again there.
void CNvShapeMask::PreparePrograms()
{
    EnsurePrograms(0);
}

// Also runs when InitRenderer fails half way, so it has to cope with members that have not been
// filled yet.
void CNvShapeMask::DoCleanupRenderer()
{
    for (auto& s : m_samplers)
        NvReleaseRef(s);
    for (auto& v : m_copy)
        for (auto& p : v)
            NvReleaseRef(p);
    for (auto& p : m_blend)
        NvReleaseRef(p);
    for (auto& v : m_mask)
        for (auto& p : v)
            NvReleaseRef(p);
    for (auto& q : m_quad)
        NvReleaseRef(q);
    m_indices.Release();
    m_vertices.Release();
}

CZebGraphicsPipelineState* CNvShapeMask::CopyProgram(int variant, int copyVariant)
{
    // A reference into the cache, so the assignment below stores the pipeline as well. If creation
    // yields null, the next call tries again.
    CZebGraphicsPipelineState*& p = m_copy[variant][copyVariant];
    if (p)
        return p;
    static const SNvProgramAttribute kQuad[2] = {{2, 0}, {2, 8}};
    SNvProgramDesc desc;
    desc.vertexShader = QStringLiteral(":/shaders/DrawIdentityTexture2DCommon.vert.kvc");
    desc.fragmentShader = QStringLiteral(":/shaders/CopyTexture2DCommon.frag.kvc");
    desc.attributes = kQuad;
    desc.attributeCount = 2;
    desc.blend = true;
    if (copyVariant == 0) {
        // The picture times the mask already in the target.
        desc.srcFactor = desc.srcAlpha = ZEB_BLEND_DST_ALPHA;
        // With a zero target factor the result is source times target alpha, for colour and alpha
        // alike: an opaque pixel over a mask of 0.25 keeps a quarter of both.
        desc.dstFactor = desc.dstAlpha = ZEB_BLEND_ZERO;
        desc.op = desc.alphaOp = ZEB_BLEND_OP_ADD;
    } else {
        // The target (white) less the mask.
        desc.srcFactor = desc.srcAlpha = ZEB_BLEND_ONE;
        desc.dstFactor = desc.dstAlpha = ZEB_BLEND_ONE;
        // Reverse subtraction computes target minus source, so a mask of 0.3 drawn over white
        // leaves 0.7. DrawCopyPass has to clear to white for this variant.
        desc.op = desc.alphaOp = ZEB_BLEND_OP_REVERSE_SUBTRACT;
    }
    p = NvCreateEffectProgram(CZebContext::GetCurrent(), variant == 1, desc,
                              "Failed to load the shape mask's copy shaders!", EffectName());
    return p;
}

CZebGraphicsPipelineState* CNvShapeMask::BlendProgram(int variant)
{
    CZebGraphicsPipelineState*& p = m_blend[variant];
    if (!p)
        p = NvCreateQuadProgram(CZebContext::GetCurrent(), variant == 1,
                                QStringLiteral(":/shaders/DrawIdentityTexture2DCommon.vert.kvc"),
                                QStringLiteral(":/shaders/MaskGeneratorBlend.frag.kvc"), 2,
                                "Failed to load the shape mask's blend shaders!", EffectName());
    return p;
}

CZebGraphicsPipelineState* CNvShapeMask::MaskProgram(int variant, int blendVariant)
{
    CZebGraphicsPipelineState*& p = m_mask[variant][blendVariant];
    if (p)
        return p;
    // Two floats of position and one of intensity, 12 bytes together, matching the triples that
    // BuildRegionMesh writes.
    static const SNvProgramAttribute kMesh[2] = {{2, 0}, {1, 8}};
    SNvProgramDesc desc;
    desc.vertexShader = QStringLiteral(":/shaders/MaskGenerator.vert.kvc");
    desc.fragmentShader = QStringLiteral(":/shaders/MaskGenerator.frag.kvc");
    desc.stride = 12;
    desc.attributes = kMesh;
    desc.attributeCount = 2;
    desc.topology = 0;
    // The maximum keeps the stronger mask where regions overlap: 0.4 drawn over 0.7 leaves 0.7.
    // Variant 0 has no blending and overwrites, so it suits one mesh per cleared target.
    if (blendVariant == 1) {
        desc.blend = true;
        desc.srcFactor = desc.srcAlpha = ZEB_BLEND_ONE;
        desc.dstFactor = desc.dstAlpha = ZEB_BLEND_ONE;
        desc.op = desc.alphaOp = ZEB_BLEND_OP_MAX;
    }
    p = NvCreateEffectProgram(CZebContext::GetCurrent(), variant == 1, desc,
                              "Failed to load the shape mask's mask shaders!", EffectName());
    return p;
}

bool CNvShapeMask::EnsurePrograms(int variant)
{
    CZebContext* context = CZebContext::GetCurrent();
    if (!context)
        return false;
    bool ok = CopyProgram(variant, 0) && CopyProgram(variant, 1);
    if (m_maxBlend)
        ok = ok && MaskProgram(variant, 1);
    else
        ok = ok && BlendProgram(variant) && MaskProgram(variant, 0);
    // The first quad stands for both, because a failure on either one releases the pair below.
    if (ok && !m_quad[0]) {
        // Plain quad: the top of the target at v = 1; mirrored: at v = 0.
        float quads[2][4][4];
        for (int q = 0; q < 2; ++q)
            for (int c = 0; c < 4; ++c) {
                float xy[2];
                context->GetQuadCorner(c, xy);
                const float v = xy[1] > 0 ? 1.0f : 0.0f;
                quads[q][c][0] = xy[0];
                quads[q][c][1] = xy[1];
                quads[q][c][2] = xy[0] > 0 ? 1.0f : 0.0f;
                quads[q][c][3] = q == 0 ? v : 1.0f - v;
            }
        for (int q = 0; q < 2 && ok; ++q) {
            // Four corners of four floats, x, y, u and v, take 64 bytes.
            m_quad[q] = context->CreateBuffer(ZEB_BUFFER_USAGE_VERTEX, ZEB_BUFFER_UPDATE_DYNAMIC, 64);
            ok = m_quad[q] && NvWriteGpuBuffer(m_quad[q], quads[q], 64);
        }
        if (!ok)
            for (auto& q : m_quad)
                NvReleaseRef(q);
    }
    return ok;
}

bool CNvShapeMask::DrawMesh(int variant, int blendVariant, CZebTexture* target, const SNvMaskMesh& mesh,
                            bool clear)
{
    SNvGpuPassDesc pass;
    pass.target = target;
    pass.pipeline = m_mask[variant][blendVariant];
    pass.loadAction = clear ? ZEB_LOAD_CLEAR : ZEB_LOAD_LOAD;
    if (mesh.indices.empty()) {
        // Nothing to rasterise; a clearing draw still leaves the target transparent.
        if (!clear)
            return true;
        SZebClearValue transparent;
        CZebContext* context = CZebContext::GetCurrent();
        return context && context->ClearTexture(target, transparent, 0, 0, target->Size().width,
                                                target->Size().height, 0, 0);
    }
    const int32_t indexBytes = int32_t(mesh.indices.size() * sizeof(uint16_t));
    const int32_t vertexBytes = int32_t(mesh.vertices.size() * sizeof(float));
    // One pair of buffers serves all meshes and is rewritten before each draw.
    if (!m_indices.Ensure(indexBytes, false) || !m_vertices.Ensure(vertexBytes, false) ||
        !NvWriteGpuBuffer(m_indices.buffer, mesh.indices.data(), indexBytes) ||
        !NvWriteGpuBuffer(m_vertices.buffer, mesh.vertices.data(), vertexBytes))
        return false;
    pass.vertices = m_vertices.buffer;
    pass.indices = m_indices.buffer;
    pass.indexCount = int32_t(mesh.indices.size());
    pass.indicesPerDraw = kIndicesPerDraw;
    return NV_SUCCEEDED(NvEncodeGpuPass(pass));
}

bool CNvShapeMask::DrawCopyPass(int variant, int copyVariant, CZebTexture* source, CZebTexture* target,
                                bool clearToWhite)
{
    const SZebResourceBinding binding = SZebResourceBinding::InitTexture(0, 3, source, m_samplers[0]);
    SNvGpuPassDesc pass;
    pass.target = target;
    pass.pipeline = m_copy[variant][copyVariant];
    // The quad is chosen by the source's row order, so that the picture arrives the right way up.
    pass.vertices = m_quad[source->IsBottomUp() ? 0 : 1];
    pass.bindings = &binding;
    pass.bindingCount = 1;
    pass.loadAction = clearToWhite ? ZEB_LOAD_CLEAR : ZEB_LOAD_LOAD;
    // This colour matters only when the load action clears; the multiplying copy loads the target,
    // because its blend reads the mask stored there.
    for (float& c : pass.clearColor)
        c = 1.0f;
    return NV_SUCCEEDED(NvEncodeGpuPass(pass));
}

bool CNvShapeMask::DrawMaxBlendPass(int variant, CZebTexture* first, CZebTexture* second, CZebTexture* target)
{
    // Scratch masks are drawn by this effect, so both share the target's orientation.
    const SZebResourceBinding bindings[2] = {SZebResourceBinding::InitTexture(0, 3, first, m_samplers[0]),
                                             SZebResourceBinding::InitTexture(1, 3, second, m_samplers[1])};
    SNvGpuPassDesc pass;
    pass.target = target;
    pass.pipeline = m_blend[variant];
    pass.vertices = m_quad[first->IsBottomUp() ? 0 : 1];
    pass.bindings = bindings;
    pass.bindingCount = 2;
    // The old content is not needed, as the result depends on the two sources alone. The target
    // must therefore be a different texture from both.
    pass.loadAction = ZEB_LOAD_DONT_CARE;
    return NV_SUCCEEDED(NvEncodeGpuPass(pass));
}

NvResult CNvShapeMask::DrawMasks(int variant, INvVideoFrame* input, INvVideoFrame* output,
                                 const SNvShapeMaskRenderInfo& info)
{
    CZebContext* context = CZebContext::GetCurrent();
    const size_t n = info.meshes.size();
    if (n == 0) {
        SZebClearValue transparent;
        CZebTexture* t = output->GetTexture();
        return context->ClearTexture(t, transparent, 0, 0, t->Size().width, t->Size().height, 0, 0)
                   ? NV_NOERROR
                   : NV_E_FAIL;
    }
    CNvComPtr<INvVideoFrameAllocator> allocator;
    if (NV_FAILED(ResourceManager()->GetGpuVideoFrameAllocator(allocator.ReleaseAndGetAddressOf())) ||
        !allocator)
        return NV_E_FAIL;
    CNvComPtr<INvVideoFrame> inverseTarget;
    CZebTexture* target = output->GetTexture();
    // Inverting samples the finished mask while writing the output, so the mask first goes to a
    // frame of its own.
    if (info.inverse) {
        inverseTarget = ScratchLike(allocator.Get(), output);
        if (!inverseTarget)
            return NV_E_FAIL;
        target = inverseTarget->GetTexture();
    }
    if (m_maxBlend) {
        // The first mesh clears the target and the others blend onto it. An empty first mesh still
        // clears, so later ones do not blend with old pixels.
        for (size_t k = 0; k < n; ++k)
            if (!DrawMesh(variant, 1, target, info.meshes[k], k == 0))
                return NV_E_FAIL;
    } else if (n == 1) {
        if (!DrawMesh(variant, 0, target, info.meshes[0], true))
            return NV_E_FAIL;
    } else {
        // Without a maximum blend operation regions meet in scratch frames, at most three whatever
        // their count: the accumulated mask, the region just drawn and the next destination.
        CNvComPtr<INvVideoFrame> scratch[3];
        const size_t count = n == 2 ? 2 : 3;
        for (size_t i = 0; i < count; ++i) {
            scratch[i] = ScratchLike(allocator.Get(), output);
            if (!scratch[i])
                return NV_E_FAIL;
        }
        if (n == 2) {
            if (!DrawMesh(variant, 0, scratch[0]->GetTexture(), info.meshes[0], true) ||
                !DrawMesh(variant, 0, scratch[1]->GetTexture(), info.meshes[1], true) ||
                !DrawMaxBlendPass(variant, scratch[0]->GetTexture(), scratch[1]->GetTexture(), target))
                return NV_E_FAIL;
        } else {
            INvVideoFrame* accumulator = scratch[0].Get();
            INvVideoFrame* drawn = scratch[1].Get();
            INvVideoFrame* next = scratch[2].Get();
            if (!DrawMesh(variant, 0, accumulator->GetTexture(), info.meshes[0], true))
                return NV_E_FAIL;
            // With three regions, mesh 1 goes to frame 1 and merges with frame 0 into frame 2. The
            // roles then shift: mesh 2 is drawn into frame 0 and merges with frame 2 straight into
            // the target.
            for (size_t k = 1; k < n; ++k) {
                if (!DrawMesh(variant, 0, drawn->GetTexture(), info.meshes[k], true))
                    return NV_E_FAIL;
                CZebTexture* destination = k + 1 == n ? target : next->GetTexture();
                if (!DrawMaxBlendPass(variant, accumulator->GetTexture(), drawn->GetTexture(), destination))
                    return NV_E_FAIL;
                // What was written accumulates next; the old accumulator is free to draw into and
                // the frame just drawn becomes the next destination.
                INvVideoFrame* oldAccumulator = accumulator;
                INvVideoFrame* oldDrawn = drawn;
                accumulator = next;
                drawn = oldAccumulator;
                next = oldDrawn;
            }
        }
    }
    // Inversion must come before the picture is multiplied in, since that pass takes the output's
    // alpha as the final mask. Without keepRgb the output remains the mask itself.
    if (info.inverse && !DrawCopyPass(variant, 1, target, output->GetTexture(), true))
        return NV_E_FAIL;
    if (info.keepRgb && !DrawCopyPass(variant, 0, input->GetTexture(), output->GetTexture(), false))
        return NV_E_FAIL;
    return NV_NOERROR;
}

NvResult CNvShapeMask::RenderEffect(INvVideoFrame** inputs, uint32_t, INvVideoFrame* output,
                                    INvEffectSettings* s, INvEffectContext*, int32_t)
{
    INvVideoEffectResourceManager* manager = ResourceManager();
    const int variant = IsHalfFloatGpuFrame(output) ? 1 : 0;
    // On failure the input is copied, so the output holds the unmasked picture although an error
    // is returned.
    if (!EnsurePrograms(variant) || !output->GetTexture() || !inputs[0]->GetTexture()) {
        NvError() << "The shape mask cannot be drawn! video effect=" << EffectName();
        NvCopyGpuVideoFrame(inputs[0], output, manager);
        return NV_E_FAIL;
    }
    CNvComPtr<CNvFxArbitraryData> object;
    s->GetObjectParam(NV_SHAPE_MASK_PARAM_REGION_INFO, object.ReleaseAndGetAddressOf());
    SNvShapeMaskRenderInfo info;
    info.regionInfo = object && object->MaskRegions() ? object.Get() : nullptr;
    if (!info.regionInfo) {
        // Callers skip this case through the pass-through question; drawn anyway, the picture
        // passes unchanged.
        NvCopyGpuVideoFrame(inputs[0], output, manager);
        return NV_NOERROR;
    }
    SNvImagePosition pos = {0, 0, 0, 0};
    SNvRational proxy = {1, 1};
    output->GetImagePosition(&pos);
    output->GetProxyScale(&proxy);
    info.width = pos.width;
    info.height = pos.height;
    info.proxyNum = uint32_t(proxy.num);
    info.proxyDen = uint32_t(proxy.den);
    info.featherWidth = float(ReadFloat(s, NV_SHAPE_MASK_PARAM_FEATHER_WIDTH, 0, 1000, 0));
    info.maskIntensity = float(ReadFloat(s, NV_SHAPE_MASK_PARAM_INTENSITY, 0, 1, 1));
    info.keepRgb = s->GetBoolParam(NV_SHAPE_MASK_PARAM_KEEP_RGB);
    info.inverse = s->GetBoolParam(NV_SHAPE_MASK_PARAM_INVERSE_REGION);
    info.featherCompensation = s->GetBoolParam(NV_SHAPE_MASK_PARAM_FEATHER_COMPENSATION);
    // Any other text, including an empty one, selects normalised coordinates.
    info.timelineCoordinates = s->GetStringParam(NV_SHAPE_MASK_PARAM_COORDINATE_SYSTEM)
                                   .compare(QStringLiteral("timeline"), Qt::CaseInsensitive) == 0;
    // Comes after all fields are set, since the meshes depend on them. The region pointer in info
    // is not owning; the local object keeps the data alive until the function returns.
    BuildMeshes(info);
    const NvResult r = DrawMasks(variant, inputs[0], output, info);
    if (NV_FAILED(r)) {
        // A scratch frame or a pass was missing: the output would hold undefined pixels.
        NvError() << "The shape mask could not be drawn completely! video effect=" << EffectName();
        NvCopyGpuVideoFrame(inputs[0], output, manager);
    }
    return r;
}

NvResult NvCreateShapeMaskDescriptor(const CNvByteArray& name, INvEffectDescriptor** descriptor)
{
    return NvCreateBuiltinVideoEffectDescriptor<CNvShapeMaskDesc>(name, descriptor);
}

NvResult NvCreateShapeMask(const CNvByteArray& name, INvVideoEffectResourceManager* manager,
                           uint8_t managerFlag, INvVideoEffect** effect)
{
    return NvCreateBuiltinVideoEffect<CNvShapeMask, CNvShapeMaskDesc>(name, manager, managerFlag, effect);
}
