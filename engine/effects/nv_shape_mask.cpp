// CNvShapeMaskDesc: the descriptor of this effect. Its renderer is not built yet, so its registry row has no
// create-effect function and asking for the effect answers "not available".

#include "engine/effects/nv_shape_mask.h"

#include "engine/effects/nv_base_effect_descriptor.h"
#include "engine/effects/nv_base_video_effect.h"
#include "engine/effects/nv_described_video_effects.h"
#include "engine/foundation/nv_log.h"
#include "engine/project/nv_mask_generator_region_info.h"

#include <algorithm>
#include <cmath>

namespace {

class CNvShapeMaskDesc : public CNvBaseEffectDescriptor
{
public:
    explicit CNvShapeMaskDesc(const CNvByteArray& name) : CNvBaseEffectDescriptor(name) {}

protected:
    // GPU frames with settings; the output keeps only the pixel aspect.
    uint32_t GetEffectFlags() override { return 0x43; }
    void DefineParams() override
    {
        DefineFloatParam(100, 0, 0, 1000); // feather width
        DefineFloatParam(150, 1, 0, 1);
        DefineObjectParam(200, nullptr);             // region info
        DefineBoolParam(300, false);                 // keep rgb
        DefineBoolParam(400, false);                 // inverse region
        DefineStringParam(500, 0, CNvString("ndc")); // coordinate system
        DefineBoolParam(600, true);                  // feather compensation
    }
};

} // namespace

NvResult NvCreateShapeMaskDescriptor(const CNvByteArray& name, INvEffectDescriptor** descriptor)
{
    return NvCreateBuiltinVideoEffectDescriptor<CNvShapeMaskDesc>(name, descriptor);
}

// ---- mesh building ----

namespace {

constexpr double kPi = 3.14159265358979323846;

double Cross(double ux, double uy, double vx, double vy) { return ux * vy - uy * vx; }

// Unit vector, leaving near-unit vectors alone and collapsing near-zero ones, so that straight runs compare
// exactly.
void Normalise(double& x, double& y)
{
    const double sq = x * x + y * y;
    if (std::fabs(sq - 1.0) <= 1e-12)
        return;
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
    const size_t n = p.size();
    const SNvMaskPoint& a = p[k % n];
    const SNvMaskPoint& b = p[(k + 1) % n];
    const SNvMaskPoint& c = p[(k + 2) % n];
    return Cross(double(b.x) - a.x, double(b.y) - a.y, double(c.x) - b.x, double(c.y) - b.y);
}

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
        if (IsReflex(orientation, TurnAt(p, k)))
            return long(k);
    }
    return -1;
}

// Twice the signed area of a, b, c, positive when they turn the polygon's way.
double Turn(const SNvMaskPoint& a, const SNvMaskPoint& b, const SNvMaskPoint& c, int32_t orientation)
{
    const double t = Cross(double(b.x) - a.x, double(b.y) - a.y, double(c.x) - a.x, double(c.y) - a.y);
    return orientation == 1 ? t : -t;
}

// Whether the segment from vertex a leaves a into the polygon's inside.
bool InCone(const std::vector<SNvMaskPoint>& p, size_t a, size_t b, int32_t orientation)
{
    const size_t n = p.size();
    const SNvMaskPoint& prev = p[(a + n - 1) % n];
    const SNvMaskPoint& next = p[(a + 1) % n];
    if (Turn(p[a], next, prev, orientation) >= 0) // convex corner
        return Turn(p[a], p[b], prev, orientation) > 0 && Turn(p[b], p[a], next, orientation) > 0;
    return !(Turn(p[a], p[b], next, orientation) >= 0 && Turn(p[b], p[a], prev, orientation) >= 0);
}

bool Between(const SNvMaskPoint& a, const SNvMaskPoint& b, const SNvMaskPoint& c)
{
    if (a.x != b.x)
        return (a.x <= c.x && c.x <= b.x) || (a.x >= c.x && c.x >= b.x);
    return (a.y <= c.y && c.y <= b.y) || (a.y >= c.y && c.y >= b.y);
}

// Segments ab and cd meet, touching included.
bool SegmentsMeet(const SNvMaskPoint& a, const SNvMaskPoint& b, const SNvMaskPoint& c, const SNvMaskPoint& d)
{
    const double abc = Turn(a, b, c, 1), abd = Turn(a, b, d, 1), cda = Turn(c, d, a, 1), cdb = Turn(c, d, b, 1);
    if (((abc > 0 && abd < 0) || (abc < 0 && abd > 0)) && ((cda > 0 && cdb < 0) || (cda < 0 && cdb > 0)))
        return true;
    return (abc == 0 && Between(a, b, c)) || (abd == 0 && Between(a, b, d)) || (cda == 0 && Between(c, d, a)) ||
           (cdb == 0 && Between(c, d, b));
}

bool IsInnerDiagonal(const std::vector<SNvMaskPoint>& p, size_t a, size_t b, int32_t orientation)
{
    const size_t n = p.size();
    if (!InCone(p, a, b, orientation) || !InCone(p, b, a, orientation))
        return false;
    for (size_t e = 0; e < n; ++e) {
        const size_t f = (e + 1) % n;
        if (e == a || f == a || e == b || f == b)
            continue;
        if (SegmentsMeet(p[a], p[b], p[e], p[f]))
            return false;
    }
    return true;
}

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
        for (int s = 0; s < 3 && straight; ++s) {
            double dx = double(q[s + 1].x) - q[s].x;
            double dy = double(q[s + 1].y) - q[s].y;
            Normalise(dx, dy);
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
            out.points.push_back(q[0]);
            out.points.push_back(q[3]);
            continue;
        }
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

SNvMaskPolygon CNvShapeMask::RemoveRepeatedPoints(const SNvMaskPolygon& polygon)
{
    SNvMaskPolygon out = polygon;
    out.points.clear();
    for (const SNvMaskPoint& p : polygon.points) {
        if (!out.points.empty() && out.points.back().x == p.x && out.points.back().y == p.y)
            continue;
        out.points.push_back(p);
    }
    if (out.points.size() > 1 && out.points.back().x == out.points.front().x &&
        out.points.back().y == out.points.front().y)
        out.points.pop_back();
    return out;
}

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
        if (ql > 1e-5) {
            const double c = (qx * rx + qy * ry) / (ql * rl);
            if (std::fabs(c - 1) <= 1e-5 || std::fabs(c + 1) <= 1e-5)
                continue;
        }
        out.points.push_back(p[k]);
    }
    return out;
}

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
    const uint32_t fullW = uint32_t(uint64_t(uint32_t(width)) * proxyDen / proxyNum);
    const uint32_t fullH = uint32_t(uint64_t(uint32_t(height)) * proxyDen / proxyNum);
    for (SNvMaskPoint& p : polygon.points) {
        p.x = float(2.0 * p.x / double(fullW));
        p.y = float(2.0 * p.y / double(fullH));
    }
}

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
    if (i >= 0 && n >= 4) {
        // Indices relative to i, modulo n: q(k) = P((i + k) mod n); the reflex vertex is q(1).
        auto q = [&](size_t k) { return p[(size_t(i) + k) % n]; };
        const double vx = double(q(1).x) - q(0).x, vy = double(q(1).y) - q(0).y;
        // The first vertex on the inner side of the edge into the reflex vertex is the preferred partner, but
        // the cut to it can cross another edge of the outline and the fans would then cover area outside it:
        // only a true inner diagonal is taken, the preferred side first, any other after.
        size_t partner = 0;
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
            for (size_t k = 1; k <= partner; ++k)
                a.points.push_back(q(k));
            for (size_t k = partner; k <= n + 1; ++k)
                b.points.push_back(q(k));
            for (SNvMaskPolygon* piece : {&a, &b}) {
                piece->intensity = polygon.intensity;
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

SNvMaskMesh CNvShapeMask::BuildRegionMesh(const SNvMaskRegion& region, const SNvShapeMaskRenderInfo& info)
{
    SNvMaskMesh mesh;
    if (!RegionIsFinite(region)) {
        NvErrorF("Shape mask region with non-finite coordinates skipped");
        return mesh;
    }
    SNvMaskPolygon outline;
    if (region.shapeType == NV_MASK_REGION_POLYGON) {
        for (int k = 0; k + 1 < region.vertices.size(); k += 2)
            outline.points.push_back({region.vertices[k], region.vertices[k + 1]});
    } else if (region.shapeType == NV_MASK_REGION_ELLIPSE) {
        const double phi = region.ellipse[4] * kPi / 180.0;
        const double a = region.ellipse[2], b = region.ellipse[3];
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
    cx /= double(n);
    cy /= double(n);
    const double f = double(info.featherWidth) / 1000.0 * 4.0;
    const float j = info.maskIntensity;
    const float jIn = f >= 1 ? float((1.0 / f + 1.0) * 0.5 * j) : j;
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
        Normalise(ux, uy);
        outer.points[k] = {float(p.x + f * dx + kComp * ux), float(p.y + f * dy + kComp * uy)};
        if (f >= 1)
            inner.points[k] = {float(cx), float(cy)};
        else
            inner.points[k] = {float(p.x - f * dx - kComp * ux), float(p.y - f * dy - kComp * uy)};
    }
    if (info.timelineCoordinates) {
        OutlineToNdc(outer, info.width, info.height, info.proxyNum, info.proxyDen);
        OutlineToNdc(inner, info.width, info.height, info.proxyNum, info.proxyDen);
    }

    std::vector<float>& v = mesh.vertices;
    std::vector<uint16_t>& idx = mesh.indices;
    for (size_t k = 0; k < n; ++k) {
        v.insert(v.end(), {outer.points[k].x, outer.points[k].y, 0.0f});
        v.insert(v.end(), {inner.points[k].x, inner.points[k].y, jIn});
    }
    for (size_t k = 0; k < n; ++k) {
        const uint16_t a = uint16_t(2 * k), nextOuter = uint16_t(k + 1 < n ? 2 * k + 2 : 0);
        idx.insert(idx.end(), {a, uint16_t(a + 1), nextOuter});
        idx.insert(idx.end(), {nextOuter, uint16_t(nextOuter + 1), uint16_t(a + 1)});
    }
    size_t base = 2 * n;
    for (const SNvMaskPolygon& piece : DecomposeConvex({inner})) {
        const size_t pc = piece.points.size();
        if (base + pc > kMaxMeshVertices) {
            NvErrorF("Shape mask region needs more than %d vertices", int(kMaxMeshVertices));
            return SNvMaskMesh();
        }
        for (const SNvMaskPoint& p : piece.points)
            v.insert(v.end(), {p.x, p.y, piece.intensity});
        for (size_t e = 2; pc > 2 && e < pc; ++e)
            idx.insert(idx.end(), {uint16_t(base), uint16_t(base + e - 1), uint16_t(base + e)});
        base += pc;
    }
    for (float value : v) {
        if (!std::isfinite(value)) {
            NvErrorF("Shape mask region gives non-finite coordinates");
            return SNvMaskMesh();
        }
    }
    return mesh;
}

void CNvShapeMask::BuildMeshes(SNvShapeMaskRenderInfo& info)
{
    if (!info.regionInfo)
        return;
    for (const SNvMaskRegion& region : info.regionInfo->Regions())
        info.meshes.push_back(BuildRegionMesh(region, info));
}
