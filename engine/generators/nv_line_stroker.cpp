#include "engine/generators/nv_line_stroker.h"

#include "engine/foundation/nv_log.h"
#include "engine/generators/nv_line_stroking_info.h"

#include <algorithm>
#include <cmath>

namespace {

constexpr float kPi = 3.14159274f;
constexpr float kTwoPi = 6.2831855f;
constexpr float kArcStep = 0.52359879f;

struct SV2
{
    float x = 0, y = 0;
};

struct SPoint
{
    SV2 p;
    float w = 0;
    float c[4] = {0, 0, 0, 1};
};

SV2 Sub(SV2 a, SV2 b)
{
    return {a.x - b.x, a.y - b.y};
}

// Directions of zero length stay zero; lengths within 1e-12 of 1 stay as they are.
SV2 NormalizeDirection(SV2 v)
{
    const double sq = double(v.x) * v.x + double(v.y) * v.y;
    if (std::fabs(sq - 1.0) <= 1e-12 || sq <= 1e-12)
        return v;
    const double len = std::sqrt(sq);
    return {float(v.x / len), float(v.y / len)};
}

SV2 NormalizeNormal(SV2 v)
{
    const double sq = double(v.x) * v.x + double(v.y) * v.y;
    if (sq <= 1e-12)
        return {0, 0};
    if (std::fabs(sq - 1.0) <= 1e-12)
        return v;
    const double len = std::sqrt(sq);
    return {float(v.x / len), float(v.y / len)};
}

SV2 NormalOf(SV2 d)
{
    return NormalizeNormal({-d.y, d.x});
}

void Arc(SV2 p, SV2 s, float alpha, float step, std::vector<SV2>* out)
{
    out->clear();
    auto rotate = [&](float phi) {
        const float c = std::cos(phi), sn = std::sin(phi);
        return SV2{p.x + (s.x - p.x) * c - (s.y - p.y) * sn, p.y + (s.x - p.x) * sn + (s.y - p.y) * c};
    };
    if (std::fabs(alpha) > 0) {
        float phi = 0;
        do {
            out->push_back(rotate(phi));
            phi = alpha < 0 ? phi - step : phi + step;
        } while (std::fabs(phi) < std::fabs(alpha));
    }
    out->push_back(rotate(alpha));
}

class CBuilder
{
public:
    explicit CBuilder(SNvLineStrokeWork* work) : m_work(work) {}

    // tolerance: how far (scene units) the mesh may leave the round-jointed stroke where a slight
    // turn is mitred instead of given an arc.
    void Build(const std::vector<SPoint>& s, float tolerance)
    {
        const size_t m = s.size();
        for (size_t i = 0; i < m; ++i) {
            if (i == 0) {
                Begin(s[0], s[1]);
                StartCap(s[0]);
                Join(s[0], s[1]);
                continue;
            }
            SV2 mitre;
            const bool mitred = i + 1 < m && Mitre(s[i], s[i + 1], tolerance, &mitre);
            Segment(s[i], mitred ? mitre : m_n, mitred);
            if (i == m - 1)
                EndCap(s[i]);
            else if (mitred)
                Turn(s[i], s[i + 1]);
            else
                Join(s[i], s[i + 1]);
        }
    }

private:
    uint32_t Add(SV2 pos, SV2 offset, SV2 normal, const float* c)
    {
        SNvLineStrokeWork::SVertex v{
            pos.x, pos.y, offset.x, offset.y, normal.x, normal.y, {c[0], c[1], c[2], c[3]}};
        m_work->vertices.push_back(v);
        return uint32_t(m_work->vertices.size() - 1);
    }
    uint32_t Centre(const SPoint& q) { return Add(q.p, {}, {}, q.c); }
    uint32_t Rim(const SPoint& q, SV2 n, float side)
    {
        return Add({q.p.x + side * q.w * n.x, q.p.y + side * q.w * n.y}, {}, {side * n.x, side * n.y}, q.c);
    }
    uint32_t Fringe(const SPoint& q, SV2 n, float side)
    {
        const SV2 sn{side * n.x, side * n.y};
        return Add({q.p.x + side * q.w * n.x, q.p.y + side * q.w * n.y}, sn, sn, q.c);
    }
    SV2 Pos(uint32_t i) const { return {m_work->vertices[i].x, m_work->vertices[i].y}; }
    void Tri(uint32_t a, uint32_t b, uint32_t c)
    {
        m_work->triangles.push_back(a);
        m_work->triangles.push_back(b);
        m_work->triangles.push_back(c);
    }
    // The fan of an arc's points 1 … last−1 (appended) from prev/prevF; returns the last pair.
    void Fan(const SPoint& q, SV2 centre, size_t last, uint32_t* prev, uint32_t* prevF)
    {
        for (size_t j = 1; j < last; ++j) {
            const SV2 a = m_arc[j];
            const SV2 u = NormalizeNormal(Sub(a, centre));
            const uint32_t rim = Add(a, {}, u, q.c);
            const uint32_t fringe = Add(a, u, u, q.c);
            Tri(m_ctr, rim, *prev);
            Tri(rim, *prev, fringe);
            Tri(*prev, fringe, *prevF);
            *prev = rim;
            *prevF = fringe;
        }
    }

    void Begin(const SPoint& q, const SPoint& next)
    {
        m_d = NormalizeDirection(Sub(next.p, q.p));
        m_n = NormalOf(m_d);
        m_ctr = Centre(q);
        m_l = Rim(q, m_n, 1);
        m_r = Rim(q, m_n, -1);
        m_lf = Fringe(q, m_n, 1);
        m_rf = Fringe(q, m_n, -1);
    }

    void StartCap(const SPoint& q)
    {
        const SV2 centre = Pos(m_ctr);
        Arc(centre, Pos(m_l), kPi, kArcStep, &m_arc);
        uint32_t prev = m_l, prevF = m_lf;
        Fan(q, centre, m_arc.size() - 1, &prev, &prevF);
        Tri(m_ctr, prev, m_r);
        Tri(m_r, prev, m_rf);
        Tri(prev, m_rf, prevF);
    }

    void EndCap(const SPoint& q)
    {
        const SV2 centre = Pos(m_ctr);
        Arc(centre, Pos(m_r), kPi, kArcStep, &m_arc);
        uint32_t prev = m_r, prevF = m_rf;
        Fan(q, centre, m_arc.size() - 1, &prev, &prevF);
        Tri(m_ctr, prev, m_l);
        Tri(prev, m_l, prevF);
        Tri(m_l, prevF, m_lf);
    }

    // The segment to q, ending on rims along n; a mitred end (n the bisector, already lengthened)
    // is shared with the next segment, so the turn needs no join vertices.
    void Segment(const SPoint& q, SV2 n, bool mitred)
    {
        const uint32_t c = Centre(q), l = Rim(q, n, 1), r = Rim(q, n, -1), lf = Fringe(q, n, 1),
                       rf = Fringe(q, n, -1);
        if (mitred) {
            // Fringes and shader normals keep unit length; only the rim positions reach the mitre.
            const double len = std::sqrt(double(n.x) * n.x + double(n.y) * n.y);
            const SV2 u{float(n.x / len), float(n.y / len)};
            for (uint32_t v : {l, lf}) {
                m_work->vertices[v].nx = u.x;
                m_work->vertices[v].ny = u.y;
            }
            for (uint32_t v : {r, rf}) {
                m_work->vertices[v].nx = -u.x;
                m_work->vertices[v].ny = -u.y;
            }
            m_work->vertices[lf].ox = u.x;
            m_work->vertices[lf].oy = u.y;
            m_work->vertices[rf].ox = -u.x;
            m_work->vertices[rf].oy = -u.y;
        }
        Tri(m_ctr, c, m_l);
        Tri(c, m_l, l);
        Tri(m_l, l, m_lf);
        Tri(l, m_lf, lf);
        Tri(m_ctr, c, m_r);
        Tri(c, m_r, r);
        Tri(m_r, r, m_rf);
        Tri(r, m_rf, rf);
        m_ctr = c;
        m_l = l;
        m_r = r;
        m_lf = lf;
        m_rf = rf;
    }

    // The turn from the current direction to the one towards next, in (−π, π]: positive turns
    // towards the + normal side.
    float TurnAngle(const SV2& d2) const
    {
        const float a = std::atan2(m_d.y, m_d.x);
        float delta = std::atan2(d2.y, d2.x) - a;
        if (delta > kPi)
            delta -= kTwoPi;
        else if (delta <= -kPi)
            delta += kTwoPi;
        return delta;
    }

    // True when the turn at q is slight enough that mitring it keeps within the tolerance of the
    // round join (the mitre's tip lies w·(1/cos(Δ/2) − 1) beyond the arc); mitre is then the
    // lengthened bisector normal. Zero-length directions always take the round join.
    bool Mitre(const SPoint& q, const SPoint& next, float tolerance, SV2* mitre) const
    {
        const SV2 d2 = NormalizeDirection(Sub(next.p, q.p));
        const SV2 n2 = NormalOf(d2);
        if ((m_n.x == 0 && m_n.y == 0) || (n2.x == 0 && n2.y == 0))
            return false;
        const float c = m_n.x * n2.x + m_n.y * n2.y; // cos Δ
        if (!(c > 0.5f))
            return false;
        const float half = std::sqrt((1 + c) * 0.5f); // cos(Δ/2)
        if (q.w * (1 / half - 1) > tolerance)
            return false;
        const SV2 b = NormalizeNormal({m_n.x + n2.x, m_n.y + n2.y});
        *mitre = {b.x / half, b.y / half};
        return true;
    }

    // Takes the direction towards next without join geometry (after a mitred segment end).
    void Turn(const SPoint& q, const SPoint& next)
    {
        m_d = NormalizeDirection(Sub(next.p, q.p));
        m_n = NormalOf(m_d);
    }

    // A round join on the outside of the turn, the short way round; the inside gets nothing of its
    // own (the two ribbons overlap there).
    void Join(const SPoint& q, const SPoint& next)
    {
        const SV2 d2 = NormalizeDirection(Sub(next.p, q.p));
        const SV2 n2 = NormalOf(d2);
        const float delta = TurnAngle(d2);
        if (delta < 0) {
            const uint32_t r2 = Rim(q, n2, -1), rf2 = Fringe(q, n2, -1);
            Arc(q.p, Pos(m_l), delta, kArcStep, &m_arc);
            uint32_t prev = m_l, prevF = m_lf;
            Fan(q, q.p, m_arc.size(), &prev, &prevF);
            m_l = prev;
            m_lf = prevF;
            m_r = r2;
            m_rf = rf2;
        } else if (delta > 0) {
            const uint32_t l2 = Rim(q, n2, 1), lf2 = Fringe(q, n2, 1);
            Arc(q.p, Pos(m_r), delta, kArcStep, &m_arc);
            uint32_t prev = m_r, prevF = m_rf;
            Fan(q, q.p, m_arc.size(), &prev, &prevF);
            m_r = prev;
            m_rf = prevF;
            m_l = l2;
            m_lf = lf2;
        }
        m_d = d2;
        m_n = n2;
    }

    SNvLineStrokeWork* m_work;
    std::vector<SV2> m_arc;
    SV2 m_d, m_n;
    uint32_t m_ctr = 0, m_l = 0, m_r = 0, m_lf = 0, m_rf = 0;
};

double DistanceSquaredToSegment(SV2 p, SV2 a, SV2 b)
{
    const double vx = double(b.x) - a.x, vy = double(b.y) - a.y;
    const double qx = double(p.x) - a.x, qy = double(p.y) - a.y;
    const double vv = vx * vx + vy * vy;
    double t = vv > 0 ? (qx * vx + qy * vy) / vv : 0;
    t = std::clamp(t, 0.0, 1.0);
    const double dx = qx - t * vx, dy = qy - t * vy;
    return dx * dx + dy * dy;
}

SV2 Mid(SV2 a, SV2 b)
{
    return {(a.x + b.x) * 0.5f, (a.y + b.y) * 0.5f};
}

double LengthSquared(SV2 v)
{
    return double(v.x) * v.x + double(v.y) * v.y;
}

// Whether a cubic piece (control points c) stays within tolerance of its chord. Either its control
// points do (the piece lies inside their hull), or points sampled along it do with room to spare for
// what lies between samples: between samples h apart a cubic leaves the line through them by at
// most h²·max|B″|/8, and |B″| is largest at an end.
bool IsFlat(const SV2 c[4], float tolerance)
{
    const double t2 = double(tolerance) * tolerance;
    if (DistanceSquaredToSegment(c[1], c[0], c[3]) <= t2 && DistanceSquaredToSegment(c[2], c[0], c[3]) <= t2)
        return true;
    constexpr int kSamples = 16;
    const SV2 a{c[0].x - 2 * c[1].x + c[2].x, c[0].y - 2 * c[1].y + c[2].y};
    const SV2 b{c[1].x - 2 * c[2].x + c[3].x, c[1].y - 2 * c[2].y + c[3].y};
    const double between =
        6 * std::sqrt(std::max(LengthSquared(a), LengthSquared(b))) / (8.0 * kSamples * kSamples);
    if (!(between < tolerance))
        return false;
    const double room = (tolerance - between) * (tolerance - between);
    // Samples by forward differences of the cubic; distances to the chord with its terms computed once.
    const double ax = c[0].x, ay = c[0].y, vx = double(c[3].x) - ax, vy = double(c[3].y) - ay;
    const double vv = vx * vx + vy * vy, inv = vv > 0 ? 1 / vv : 0;
    const double h = 1.0 / kSamples;
    const double cx = 3 * (double(c[1].x) - ax), cy = 3 * (double(c[1].y) - ay);
    const double bx = 3 * (double(c[2].x) - 2 * double(c[1].x) + ax), by = 3 * (double(c[2].y) - 2 * double(c[1].y) + ay);
    const double qx = double(c[3].x) - ax - cx - bx, qy = double(c[3].y) - ay - cy - by;
    double px = 0, py = 0; // relative to c[0]
    double d1x = qx * h * h * h + bx * h * h + cx * h, d1y = qy * h * h * h + by * h * h + cy * h;
    double d2x = 6 * qx * h * h * h + 2 * bx * h * h, d2y = 6 * qy * h * h * h + 2 * by * h * h;
    const double d3x = 6 * qx * h * h * h, d3y = 6 * qy * h * h * h;
    for (int i = 1; i < kSamples; ++i) {
        px += d1x, py += d1y;
        d1x += d2x, d1y += d2y;
        d2x += d3x, d2y += d3y;
        const double t = std::clamp((px * vx + py * vy) * inv, 0.0, 1.0);
        const double ex = px - t * vx, ey = py - t * vy;
        if (ex * ex + ey * ey > room)
            return false;
    }
    return true;
}

// The parameters in [v0, v1) where a cubic piece (control points c) is cut, halving it until every
// piece is flat (IsFlat). False when that takes more than 2^depth pieces.
bool FlatCuts(const SV2 c[4], double v0, double v1, int depth, float tolerance, std::vector<double>* cuts)
{
    if (IsFlat(c, tolerance)) {
        cuts->push_back(v0);
        return true;
    }
    if (depth == 0)
        return false;
    const SV2 ab = Mid(c[0], c[1]), bc = Mid(c[1], c[2]), cd = Mid(c[2], c[3]);
    const SV2 abc = Mid(ab, bc), bcd = Mid(bc, cd), m = Mid(abc, bcd);
    const SV2 left[4] = {c[0], ab, abc, m}, right[4] = {m, bcd, cd, c[3]};
    const double vm = (v0 + v1) * 0.5;
    return FlatCuts(left, v0, vm, depth - 1, tolerance, cuts) &&
           FlatCuts(right, vm, v1, depth - 1, tolerance, cuts);
}

// What one line's stroke points are made with, kept from line to line on the building thread.
struct SStrokeScratch
{
    std::vector<SPoint> points, strokePoints;
    std::vector<SV2> hout, hin;
    std::vector<double> cuts;
};

const std::vector<SPoint>& StrokePoints(const std::vector<SNvLineStrokingPoint>& pts, float tolerance,
                                        SStrokeScratch* scratch)
{
    const size_t n = pts.size();
    std::vector<SPoint>& p = scratch->points;
    p.resize(n);
    for (size_t k = 0; k < n; ++k) {
        p[k].p = {pts[k].x, pts[k].y};
        p[k].w = pts[k].width;
        const float c[4] = {pts[k].r, pts[k].g, pts[k].b, pts[k].a};
        std::copy(c, c + 4, p[k].c);
    }
    if (n <= 3)
        return p;
    std::vector<SV2>& hout = scratch->hout;
    std::vector<SV2>& hin = scratch->hin;
    hout.resize(n);
    hin.resize(n);
    hout[0] = hin[0] = p[0].p;
    hout[n - 1] = hin[n - 1] = p[n - 1].p;
    for (size_t k = 1; k + 1 < n; ++k) {
        const SV2 P = p[k].p, A = p[k + 1].p, B = p[k - 1].p;
        const SV2 d{P.x - ((P.x + A.x) * 0.5f + (P.x + B.x) * 0.5f) * 0.5f,
                    P.y - ((P.y + A.y) * 0.5f + (P.y + B.y) * 0.5f) * 0.5f};
        hout[k] = {A.x + d.x, A.y + d.y};
        hin[k] = {B.x + d.x, B.y + d.y};
    }
    std::vector<SPoint>& s = scratch->strokePoints;
    s.clear();
    std::vector<double>& cuts = scratch->cuts;
    bool truncated = false;
    s.push_back(p[0]);
    const auto sample = [&](size_t k, float v) {
        const float u = 1 - v;
        const float b0 = u * u * u, b1 = 3 * u * u * v, b2 = 3 * u * v * v, b3 = v * v * v;
        SPoint q;
        q.p = {b0 * p[k].p.x + b1 * hout[k].x + b2 * hin[k + 1].x + b3 * p[k + 1].p.x,
               b0 * p[k].p.y + b1 * hout[k].y + b2 * hin[k + 1].y + b3 * p[k + 1].p.y};
        q.w = u * p[k].w + v * p[k + 1].w;
        for (int c = 0; c < 4; ++c)
            q.c[c] = u * p[k].c[c] + v * p[k + 1].c[c];
        s.push_back(q);
    };
    for (size_t k = 1; k + 2 < n && !truncated; ++k) {
        const SV2 chord = Sub(p[k + 1].p, p[k].p);
        const double len = std::sqrt(double(chord.x) * chord.x + double(chord.y) * chord.y);
        const double samples = std::isfinite(len) ? std::trunc(2.0 * len) : 0.0;
        if (samples < 1)
            continue;
        // At most the two samples per unit of chord a curve may have; fewer where the curve is flat
        // enough that its chords stay within the tolerance (a gentle curve needs a few, a straight
        // one none): the stroke keeps its shape and loses the points that only cost vertices.
        const int32_t m = int32_t(std::min(samples, double(CNvLineStroker::kMaxSamplesPerCurve)));
        int depth = 0;
        while ((2 << depth) <= m + 1)
            ++depth;
        cuts.clear();
        const SV2 control[4] = {p[k].p, hout[k], hin[k + 1], p[k + 1].p};
        const bool flat = FlatCuts(control, 0.0, 1.0, depth, tolerance, &cuts);
        if (int32_t(s.size() + (flat ? cuts.size() : size_t(m) + 1)) >=
            CNvLineStroker::kMaxStrokePoints - 2) {
            truncated = true;
            break;
        }
        if (flat) {
            for (double v : cuts)
                sample(k, float(v));
        } else {
            const float inv = 1.0f / float(m + 1);
            for (int32_t i = 0; i <= m; ++i)
                sample(k, float(i) * inv);
        }
    }
    if (truncated)
        NvError() << "A stroked line is limited to " << CNvLineStroker::kMaxStrokePoints << " points";
    s.push_back(p[n - 2]);
    s.push_back(p[n - 1]);
    return s;
}

SNvLineStrokeVertex ClipVertex(const SNvLineStrokeWork::SVertex& v, float w, float h)
{
    SNvLineStrokeVertex out;
    out.pos[0] = 2 * v.x / w - 1;
    out.pos[1] = 2 * (1 - v.y / h) - 1;
    out.posOffset[0] = 2 * v.ox / w;
    out.posOffset[1] = -2 * v.oy / h;
    out.posNormal[0] = 2 * v.nx / w;
    out.posNormal[1] = -2 * v.ny / h;
    std::copy(v.color, v.color + 4, out.color);
    return out;
}

// Splits one line's triangles into meshes of at most kMaxMeshVertices vertices each, converting the
// vertices to clip coordinates on the way; a triangle never straddles two meshes.
void AppendMeshes(const SNvLineStrokeWork& work, float w, float h, std::vector<SNvLineStrokeMesh>* meshes)
{
    if (work.vertices.size() <= size_t(CNvLineStroker::kMaxMeshVertices)) {
        // The whole line fits one mesh: its vertices and triangles go over as they are.
        if (work.triangles.empty())
            return;
        SNvLineStrokeMesh mesh;
        mesh.vertices.resize(work.vertices.size());
        for (size_t i = 0; i < work.vertices.size(); ++i)
            mesh.vertices[i] = ClipVertex(work.vertices[i], w, h);
        mesh.indices.assign(work.triangles.begin(), work.triangles.end() - work.triangles.size() % 3);
        meshes->push_back(std::move(mesh));
        return;
    }
    std::vector<int32_t> local(work.vertices.size(), -1);
    std::vector<uint32_t> used; // vertices mapped in the current mesh, to unmap at its end
    SNvLineStrokeMesh mesh;
    auto flush = [&] {
        for (uint32_t g : used)
            local[g] = -1;
        used.clear();
        if (!mesh.indices.empty())
            meshes->push_back(std::move(mesh));
        mesh = SNvLineStrokeMesh();
    };
    for (size_t t = 0; t + 2 < work.triangles.size(); t += 3) {
        int32_t fresh = 0;
        for (int k = 0; k < 3; ++k)
            fresh += local[work.triangles[t + size_t(k)]] < 0 ? 1 : 0;
        if (int32_t(mesh.vertices.size()) + fresh > CNvLineStroker::kMaxMeshVertices)
            flush();
        for (int k = 0; k < 3; ++k) {
            const uint32_t g = work.triangles[t + size_t(k)];
            if (local[g] < 0) {
                local[g] = int32_t(mesh.vertices.size());
                mesh.vertices.push_back(ClipVertex(work.vertices[g], w, h));
                used.push_back(g);
            }
            mesh.indices.push_back(uint16_t(local[g]));
        }
    }
    flush();
}

} // namespace

float NvLineStrokeTolerance(const CNvLineStrokingInfo* info)
{
    const float side = info ? std::max(info->sceneWidth, info->sceneHeight) : 0.f;
    return std::isfinite(side) && side > 0 ? side * CNvLineStroker::kShapeTolerance : 0.f;
}

void NvStrokeLine(const CNvLineStrokingInfo* info, size_t lineIndex, SNvLineStrokeWork* work)
{
    work->vertices.clear();
    work->triangles.clear();
    work->strokePoints.clear();
    const auto& points = info->lines[lineIndex].points;
    if (points.size() < 2)
        return;
    const float tolerance = NvLineStrokeTolerance(info);
    thread_local SStrokeScratch scratch;
    const std::vector<SPoint>& s = StrokePoints(points, tolerance, &scratch);
    work->strokePoints.reserve(s.size() * 2);
    for (const SPoint& q : s) {
        work->strokePoints.push_back(q.p.x);
        work->strokePoints.push_back(q.p.y);
    }
    work->vertices.reserve(s.size() * 9 + 64);
    work->triangles.reserve(s.size() * 27 + 192);
    CBuilder(work).Build(s, tolerance);
}

std::shared_ptr<const SNvLineStrokeMeshSet> CNvLineStroker::GetStrokeMeshes(const CNvLineStrokingInfo* info)
{
    if (!info)
        return nullptr;
    const auto it = m_cache.find(info->Serial());
    if (it != m_cache.end())
        return it->second;
    ++m_builds;
    auto set = std::make_shared<SNvLineStrokeMeshSet>();
    set->infoSerial = info->Serial();
    SNvLineStrokeWork work;
    for (size_t i = 0; i < info->lines.size(); ++i) {
        if (info->lines[i].points.size() < 2)
            continue;
        NvStrokeLine(info, i, &work);
        AppendMeshes(work, info->sceneWidth, info->sceneHeight, &set->meshes);
    }
    m_cache.emplace(info->Serial(), set);
    return set;
}

void CNvLineStroker::Forget(uint64_t infoSerial)
{
    m_cache.erase(infoSerial);
}
