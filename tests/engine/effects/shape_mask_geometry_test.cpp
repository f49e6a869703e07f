/*
 * Checks on the CPU the triangle meshes that CNvShapeMask builds from mask regions. Small helpers
 * turn point lists into regions and read positions and intensities back out of a mesh. They rely
 * on one layout: an outline of n points gives n pairs of outer and inner vertices followed by the
 * fill vertices, and the indices hold 2n ring triangles before the fill. ExpectFilledExactly
 * compares that fill with the outline, while other tests work out ring positions, curve samples
 * and coordinate conversions by hand. Refused regions must come back as empty meshes.
 */
#include "engine/effects/nv_shape_mask.h"
#include "engine/foundation/nv_com_ptr.h"
#include "engine/effects/nv_mask_generator_region_info.h"
#include "tests/support/capture_stderr.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>

namespace {

struct Pt
{
    double x, y;
};

// The list holds x, y pairs. Type 0 reads them as polygon corners and type 1 as cubic triples; for
// type 2 it stays empty and the caller fills r.ellipse.
SNvMaskRegion Region(int32_t type, const std::vector<float>& vertices)
{
    SNvMaskRegion r;
    r.shapeType = type;
    for (float v : vertices)
        r.vertices.append(v);
    r.transform[2] = 1; // unit scale
    r.transform[3] = 1;
    return r;
}

SNvShapeMaskRenderInfo Info(float feather = 0, bool compensation = false, float intensity = 1)
{
    SNvShapeMaskRenderInfo info;
    info.width = 64;
    info.height = 48;
    info.featherWidth = feather;
    info.featherCompensation = compensation;
    info.maskIntensity = intensity;
    return info;
}

Pt Vertex(const SNvMaskMesh& m, size_t i) { return {m.vertices[3 * i], m.vertices[3 * i + 1]}; }
float Intensity(const SNvMaskMesh& m, size_t i) { return m.vertices[3 * i + 2]; }

// Shoelace sum in which the modulo joins the last point to the first. The sign depends on the
// outline's direction, so callers that accept both directions take the absolute value.
double SignedArea(const std::vector<Pt>& p)
{
    double s = 0;
    for (size_t k = 0; k < p.size(); ++k)
        s += p[k].x * p[(k + 1) % p.size()].y - p[k].y * p[(k + 1) % p.size()].x;
    return s / 2;
}

bool Inside(const std::vector<Pt>& poly, Pt q)
{
    bool in = false;
    for (size_t i = 0, j = poly.size() - 1; i < poly.size(); j = i++) {
        // The comparisons differ only if the edge spans q.y, so horizontal edges drop out before
        // the division by the height difference. Where the outline passes through q.y at a corner,
        // only one of the two edges counts.
        if ((poly[i].y > q.y) != (poly[j].y > q.y) &&
            q.x < (poly[j].x - poly[i].x) * (q.y - poly[i].y) / (poly[j].y - poly[i].y) + poly[i].x)
            in = !in;
    }
    return in;
}

// Fill triangles are the ones after the 2n ring triangles.
std::vector<std::array<Pt, 3>> FillTriangles(const SNvMaskMesh& m, size_t n)
{
    std::vector<std::array<Pt, 3>> out;
    // The 2n ring triangles take 6n indices. For a rectangle the fill therefore starts at index 24
    // of 30 and yields two triangles.
    for (size_t t = 6 * n; t + 2 < m.indices.size(); t += 3)
        out.push_back({Vertex(m, m.indices[t]), Vertex(m, m.indices[t + 1]), Vertex(m, m.indices[t + 2])});
    return out;
}

double TriArea(const std::array<Pt, 3>& t)
{
    return ((t[1].x - t[0].x) * (t[2].y - t[0].y) - (t[1].y - t[0].y) * (t[2].x - t[0].x)) / 2;
}

// The fill covers the outline exactly: the triangle areas add up to the outline's area and every
// non-degenerate triangle lies inside it (so none overlaps the outside or another).
void ExpectFilledExactly(const SNvMaskMesh& mesh, const std::vector<Pt>& poly)
{
    const size_t n = poly.size();
    ASSERT_GE(mesh.vertices.size() / 3, 2 * n);
    // FillTriangles reads vertices through these indices without a check, so a bad index has to
    // end the helper before that call.
    for (uint16_t i : mesh.indices)
        ASSERT_LT(i, mesh.vertices.size() / 3);
    double sum = 0;
    for (const auto& t : FillTriangles(mesh, n)) {
        const double a = std::fabs(TriArea(t));
        sum += a;
        // Slivers add next to nothing to the sum, and their centroid can lie on the outline
        // itself, where Inside may answer either way.
        if (a > 1e-6) {
            const Pt c{(t[0].x + t[1].x + t[2].x) / 3, (t[0].y + t[1].y + t[2].y) / 3};
            EXPECT_TRUE(Inside(poly, c)) << "fill triangle centroid " << c.x << "," << c.y << " outside";
        }
    }
    // With absolute areas an overlap pushes the sum above the outline's area and a gap leaves it
    // below. The tolerance is relative for areas above 1 and a fixed 1e-4 otherwise.
    EXPECT_NEAR(sum, std::fabs(SignedArea(poly)), 1e-4 * std::max(1.0, std::fabs(SignedArea(poly))));
}

std::vector<float> Flat(const std::vector<Pt>& p)
{
    std::vector<float> f;
    for (const Pt& q : p) {
        f.push_back(float(q.x));
        f.push_back(float(q.y));
    }
    return f;
}

// The rotation comes before the reversal, so a reversed outline ends with the chosen start vertex.
// For the L, start 3 puts (1, 1) first, or last with reverse. start must not exceed the size.
std::vector<Pt> Rotated(std::vector<Pt> p, size_t start, bool reverse)
{
    std::rotate(p.begin(), p.begin() + start, p.end());
    if (reverse)
        std::reverse(p.begin(), p.end());
    return p;
}

} // namespace

TEST(ShapeMaskGeometry, RectangleIsTwoFanTrianglesInsideCoincidentRings)
{
    const std::vector<Pt> rect{{-0.5, -0.25}, {0.5, -0.25}, {0.5, 0.75}, {-0.5, 0.75}};
    const SNvMaskMesh mesh = CNvShapeMask::BuildRegionMesh(Region(0, Flat(rect)), Info(0, false, 0.8f));
    ASSERT_EQ(mesh.vertices.size(), 3u * 12);
    ASSERT_EQ(mesh.indices.size(), 3u * (8 + 2));
    for (size_t k = 0; k < 4; ++k) {
        // Without feather both rings sit on the outline, and only the intensity tells them apart:
        // 0 on the outer vertices, the full 0.8 on the inner ones and on the fill.
        EXPECT_FLOAT_EQ(Vertex(mesh, 2 * k).x, rect[k].x);
        EXPECT_FLOAT_EQ(Vertex(mesh, 2 * k + 1).y, rect[k].y);
        EXPECT_FLOAT_EQ(Intensity(mesh, 2 * k), 0.0f);
        EXPECT_FLOAT_EQ(Intensity(mesh, 2 * k + 1), 0.8f);
        EXPECT_FLOAT_EQ(Intensity(mesh, 8 + k), 0.8f);
    }
    // Fill vertices begin at 2n = 8, and this convex outline is cut as a fan from the first of
    // them.
    const std::vector<uint16_t> fill(mesh.indices.end() - 6, mesh.indices.end());
    EXPECT_EQ(fill, (std::vector<uint16_t>{8, 9, 10, 8, 10, 11}));
    ExpectFilledExactly(mesh, rect);
}

// An L in every starting vertex and both orientations: the reflex vertex is also first or last.
TEST(ShapeMaskGeometry, LShapeSplitsIntoConvexPiecesWhereverItsReflexVertexIs)
{
    const std::vector<Pt> l{{0, 0}, {2, 0}, {2, 1}, {1, 1}, {1, 2}, {0, 2}};
    for (size_t start = 0; start < l.size(); ++start) {
        for (bool reverse : {false, true}) {
            SCOPED_TRACE(::testing::Message() << "start " << start << " reverse " << reverse);
            const std::vector<Pt> poly = Rotated(l, start, reverse);
            SNvShapeMaskRenderInfo info = Info();
            const SNvMaskMesh mesh = CNvShapeMask::BuildRegionMesh(Region(0, Flat(poly)), info);
            ExpectFilledExactly(mesh, poly);
            SNvMaskPolygon p;
            for (const Pt& q : poly)
                p.points.push_back({float(q.x), float(q.y)});
            ASSERT_TRUE(CNvShapeMask::ClassifyPolygon(p));
            EXPECT_EQ(p.concave, 1);
            const auto pieces = CNvShapeMask::DecomposeConvex({p});
            // The only reflex corner, (1, 1), needs a single cut, hence two convex pieces.
            EXPECT_EQ(pieces.size(), 2u);
            for (const auto& piece : pieces)
                EXPECT_EQ(piece.concave, 0);
        }
    }
}

TEST(ShapeMaskGeometry, RandomSimplePolygonsAreFilledExactly)
{
    std::mt19937 rng(19);
    std::uniform_real_distribution<double> radius(0.2, 1.0);
    std::uniform_int_distribution<int> count(3, 24);
    for (int trial = 0; trial < 200; ++trial) {
        // Star-shaped around the origin with strictly increasing angles: always simple.
        const int n = count(rng);
        std::vector<Pt> poly;
        for (int k = 0; k < n; ++k) {
            // Vertex k lies between k and k + 0.5 steps of 360/n degrees, so neighbours are less
            // than 1.5 steps apart. Even for n = 3 that is under 180 degrees, which keeps the
            // origin inside the outline.
            const double a = 2 * M_PI * (k + 0.5 * std::uniform_real_distribution<double>(0, 1)(rng)) / n;
            const double r = radius(rng);
            poly.push_back({r * std::cos(a), r * std::sin(a)});
        }
        if (trial % 2)
            std::reverse(poly.begin(), poly.end());
        SCOPED_TRACE(::testing::Message() << "trial " << trial);
        ExpectFilledExactly(CNvShapeMask::BuildRegionMesh(Region(0, Flat(poly)), Info()), poly);
    }
}

TEST(ShapeMaskGeometry, SelfIntersectingOutlinesTerminateWithIndicesInRange)
{
    const std::vector<std::vector<Pt>> shapes{
        {{0, 0}, {1, 1}, {1, 0}, {0, 1}},                                 // bow tie
        {{0, 1}, {0.59, -0.81}, {-0.95, 0.31}, {0.95, 0.31}, {-0.59, -0.81}}, // pentagram
        {{0, 0}, {2, 0}, {2, 2}, {1, -1}, {0, 2}, {3, 1}, {-1, 1}},
    };
    std::vector<std::vector<Pt>> all = shapes;
    std::mt19937 rng(7);
    std::uniform_real_distribution<double> coord(-1, 1);
    for (int trial = 0; trial < 300; ++trial) {
        std::vector<Pt> poly(4 + trial % 9);
        for (Pt& q : poly)
            q = {coord(rng), coord(rng)};
        all.push_back(poly);
    }
    for (const auto& shape : all) {
        // The two halves of the bow tie cancel to a signed area of 0, so area cannot be compared
        // here as in the tests above. Feather and compensation are on to move the ring points too.
        const SNvMaskMesh mesh = CNvShapeMask::BuildRegionMesh(Region(0, Flat(shape)), Info(100, true));
        for (uint16_t i : mesh.indices)
            EXPECT_LT(i, mesh.vertices.size() / 3);
        EXPECT_EQ(mesh.indices.size() % 3, 0u);
    }
}

TEST(ShapeMaskGeometry, StraightCubicBecomesThePolygonOfItsAnchors)
{
    // Anchors of a square; each control point lies on the segment towards its neighbour anchor.
    const std::vector<Pt> anchors{{-0.5, -0.5}, {0.5, -0.5}, {0.5, 0.5}, {-0.5, 0.5}};
    std::vector<float> v;
    for (size_t k = 0; k < 4; ++k) {
        // Adding 3 modulo 4 steps back one anchor without going negative. A triple is stored as
        // anchor, control towards the previous anchor, control towards the next.
        const Pt a = anchors[k], prev = anchors[(k + 3) % 4], next = anchors[(k + 1) % 4];
        const std::vector<Pt> triple{a, {a.x + (prev.x - a.x) / 3, a.y + (prev.y - a.y) / 3},
                                     {a.x + (next.x - a.x) / 3, a.y + (next.y - a.y) / 3}};
        for (float f : Flat(triple))
            v.push_back(f);
    }
    const SNvMaskMesh mesh = CNvShapeMask::BuildRegionMesh(Region(1, v), Info());
    // Straight sides reduce to their end points, so 4 outline points give 8 ring and 4 fill
    // vertices. Sampling 40 points a side would make an outline of 160.
    ASSERT_EQ(mesh.vertices.size() / 3, 12u);
    for (size_t k = 0; k < 4; ++k) {
        EXPECT_FLOAT_EQ(Vertex(mesh, 2 * k).x, anchors[k].x);
        EXPECT_FLOAT_EQ(Vertex(mesh, 2 * k).y, anchors[k].y);
    }
    ExpectFilledExactly(mesh, anchors);
}

TEST(ShapeMaskGeometry, CurvedCubicSamplesFortyPointsOfTheBezier)
{
    // One anchor pair with bulging controls.
    SNvMaskPolygon flat = CNvShapeMask::FlattenCubicRegion(
        {{0, 0}, {0, -1}, {1, 1}, {2, 0}, {3, 1}, {1, -1}});
    // The curve is closed, so two anchors make two segments of 40 samples. Sample 10 is t = 10/40,
    // where x = 0.421875 + 0.421875 + 0.03125 = 0.875 and y = 0.5625. Sample 40 starts the second
    // segment at (2, 0).
    ASSERT_EQ(flat.points.size(), 80u);
    // Segment 0: Q0 = (0,0), Q1 = (1,1), Q2 = (3,1), Q3 = (2,0); check t = 0.25 against the Bernstein form.
    const double t = 0.25, u = 0.75;
    const double x = 3 * u * u * t * 1 + 3 * u * t * t * 3 + t * t * t * 2;
    const double y = 3 * u * u * t * 1 + 3 * u * t * t * 1;
    EXPECT_NEAR(flat.points[10].x, x, 1e-6);
    EXPECT_NEAR(flat.points[10].y, y, 1e-6);
    EXPECT_FLOAT_EQ(flat.points[40].x, 2);
}

TEST(ShapeMaskGeometry, BadCubicIsLoggedAndLeavesTheNextRegionIntact)
{
    const std::vector<Pt> rect{{-0.5, -0.5}, {0.5, -0.5}, {0.5, 0.5}, {-0.5, 0.5}};
    auto info = CNvComPtr<CNvMaskGeneratorRegionInfo>::Adopt(new CNvMaskGeneratorRegionInfo());
    info->AddRegion(Region(0, Flat(rect)));
    info->AddRegion(Region(1, Flat({{0, 0}, {1, 0}, {1, 1}, {0, 1}, {0, 0.5}, {0.5, 0}, {0.2, 0.2}})));
    info->AddRegion(Region(7, Flat(rect)));                         // unknown type
    info->AddRegion(Region(0, Flat({{0, 0}, {1, 1}, {2, 2}})));     // zero area
    info->AddRegion(Region(0, Flat({{0.1, 0.1}, {0.9, 0.1}, {0.5, 0.9}})));
    SNvShapeMaskRenderInfo ri = Info(40, true);
    ri.regionInfo = info.Get();
    vantrel::test::CapturedStderr captured;
    CNvShapeMask::BuildMeshes(ri);
    EXPECT_NE(captured.Take().indexOf("Invalid bezier curve, points num has to be multiple of 3 ..."), -1);
    // A refused region keeps an empty mesh in its place, so mesh k still belongs to region k.
    ASSERT_EQ(ri.meshes.size(), 5u);
    EXPECT_FALSE(ri.meshes[0].vertices.empty());
    for (int k : {1, 2, 3}) {
        EXPECT_TRUE(ri.meshes[k].vertices.empty());
        EXPECT_TRUE(ri.meshes[k].indices.empty());
    }
    // The last region is built again by itself with the same settings. Exact equality shows that
    // the refused regions before it left nothing in its mesh.
    const SNvMaskMesh alone =
        CNvShapeMask::BuildRegionMesh(Region(0, Flat({{0.1, 0.1}, {0.9, 0.1}, {0.5, 0.9}})), ri);
    EXPECT_EQ(ri.meshes[4].vertices, alone.vertices);
    EXPECT_EQ(ri.meshes[4].indices, alone.indices);
}

TEST(ShapeMaskGeometry, EmptyRegionListGivesNoMeshes)
{
    auto info = CNvComPtr<CNvMaskGeneratorRegionInfo>::Adopt(new CNvMaskGeneratorRegionInfo());
    SNvShapeMaskRenderInfo ri = Info();
    ri.regionInfo = info.Get();
    CNvShapeMask::BuildMeshes(ri);
    EXPECT_TRUE(ri.meshes.empty());
}

TEST(ShapeMaskGeometry, FeatherRingsFollowTheWidth)
{
    const std::vector<Pt> tri{{-0.4, -0.2}, {0.6, -0.2}, {0.1, 0.8}};
    const Pt c{0.1, 0.4 / 3};
    struct Case
    {
        float feather;
        double outerFactor; // outer point = c + outerFactor·(p − c)
        float jIn;
        bool innerAtCentre;
    };
    // The expected factors are 1 + feather / 250 outside and 1 - feather / 250 inside, measured
    // from the centroid. At 125 the corner (0.6, -0.2) goes out to x = 0.1 + 1.5 * 0.5 = 0.85 and
    // in to 0.35.
    for (const Case& cs : {Case{0, 1, 0.6f, false}, Case{125, 1.5, 0.6f, false}, Case{250, 2, 0.6f, true},
                           Case{1000, 5, 0.625f * 0.6f, true}}) {
        SCOPED_TRACE(cs.feather);
        const SNvMaskMesh mesh = CNvShapeMask::BuildRegionMesh(Region(0, Flat(tri)), Info(cs.feather, false, 0.6f));
        for (size_t k = 0; k < 3; ++k) {
            EXPECT_NEAR(Vertex(mesh, 2 * k).x, c.x + cs.outerFactor * (tri[k].x - c.x), 1e-5);
            EXPECT_NEAR(Vertex(mesh, 2 * k).y, c.y + cs.outerFactor * (tri[k].y - c.y), 1e-5);
            EXPECT_NEAR(Intensity(mesh, 2 * k + 1), cs.jIn, 1e-6);
            // At 1000 the subtraction would give 2 - 5 = -3 and throw the inner ring past the
            // centre, so the flag holds it at 0.
            const double innerFactor = cs.innerAtCentre ? 0 : 2 - cs.outerFactor;
            EXPECT_NEAR(Vertex(mesh, 2 * k + 1).x, c.x + innerFactor * (tri[k].x - c.x), 1e-5);
            EXPECT_NEAR(Vertex(mesh, 2 * k + 1).y, c.y + innerFactor * (tri[k].y - c.y), 1e-5);
        }
    }
}

TEST(ShapeMaskGeometry, CompensationAddsAFixedRadialBand)
{
    const std::vector<Pt> rect{{-0.5, -0.5}, {0.5, -0.5}, {0.5, 0.5}, {-0.5, 0.5}};
    const SNvMaskMesh mesh = CNvShapeMask::BuildRegionMesh(Region(0, Flat(rect)), Info(0, true));
    for (size_t k = 0; k < 4; ++k) {
        // The band runs along the ray from the centre, not along x and y. Here len is 0.7071, so
        // an outer corner at 0.5 moves to 0.5 * (1 + 0.005657) = 0.502828.
        const double len = std::hypot(rect[k].x, rect[k].y);
        EXPECT_NEAR(Vertex(mesh, 2 * k).x, rect[k].x * (1 + 0.004 / len), 1e-6);
        EXPECT_NEAR(Vertex(mesh, 2 * k + 1).y, rect[k].y * (1 - 0.004 / len), 1e-6);
    }
}

TEST(ShapeMaskGeometry, EllipseIsEightyRotatedPoints)
{
    SNvMaskRegion r = Region(2, {});
    const float e[5] = {0.1f, -0.2f, 0.5f, 0.25f, 30};
    std::copy(e, e + 5, r.ellipse);
    const SNvMaskMesh mesh = CNvShapeMask::BuildRegionMesh(r, Info());
    ASSERT_GE(mesh.vertices.size() / 3, 160u);
    const double phi = M_PI / 6;
    // Every seventh point is enough to cover the full turn. Point 0 lies at x = 0.1 + 0.5 * cos
    // 30° = 0.533 and y = -0.2 + 0.25 = 0.05.
    for (size_t i = 0; i < 80; i += 7) {
        const double th = 2 * M_PI * i / 80;
        // The ellipse point is a rotated (a cos, b sin) pair around the centre.
        const double ex = 0.5 * std::cos(th), ey = 0.25 * std::sin(th);
        EXPECT_NEAR(Vertex(mesh, 2 * i).x, 0.1 + ex * std::cos(phi) - ey * std::sin(phi), 1e-5);
        EXPECT_NEAR(Vertex(mesh, 2 * i).y, -0.2 + ex * std::sin(phi) + ey * std::cos(phi), 1e-5);
    }
}

TEST(ShapeMaskGeometry, TransformRotatesInOutputPixels)
{
    // 90° on a 64×48 picture: the NDC point (0.5, 0) is 16 px right, which becomes 16 px up = 16/24 NDC.
    SNvMaskRegion r = Region(0, {});
    r.transform[4] = 90;
    // This shift in x is applied after the rotation. Applied before it, the point would be (0.6,
    // 0), and its 19.2 px would turn into y = 0.8 with x left at 0.
    r.transform[5] = 0.1f;
    SNvMaskPolygon p;
    p.points = {{0.5f, 0}};
    const SNvMaskPolygon out = CNvShapeMask::TransformOutline(p, r, 64, 48, false);
    EXPECT_NEAR(out.points[0].x, 0.1, 1e-6);
    EXPECT_NEAR(out.points[0].y, 16.0 / 24.0, 1e-6);
    // With the last argument true the rotation ignores the picture's aspect, so a length of 0.5
    // stays 0.5.
    const SNvMaskPolygon tl = CNvShapeMask::TransformOutline(p, r, 64, 48, true);
    EXPECT_NEAR(tl.points[0].x, 0.1, 1e-6);
    EXPECT_NEAR(tl.points[0].y, 0.5, 1e-6);
}

TEST(ShapeMaskGeometry, TimelineCoordinatesUseTheFullResolutionSize)
{
    SNvMaskPolygon p;
    p.points = {{960, 0}, {0, -540}};
    struct Case
    {
        uint32_t num, den;
        int32_t w, h;
    };
    // The size is scaled by den / num before the division: 960 x 540 at 1/2 counts as 1920 x 1080,
    // whose half width 960 maps to 1. A zero numerator leaves the size as given.
    for (const Case& cs : {Case{1, 2, 960, 540}, Case{1, 1, 1920, 1080}, Case{0, 5, 1920, 1080}}) {
        SNvMaskPolygon q = p;
        CNvShapeMask::OutlineToNdc(q, cs.w, cs.h, cs.num, cs.den);
        EXPECT_FLOAT_EQ(q.points[0].x, 1);
        EXPECT_FLOAT_EQ(q.points[1].y, -1);
    }
}

TEST(ShapeMaskGeometry, NonFiniteOrOversizedRegionsAreRefused)
{
    vantrel::test::CapturedStderr captured;
    const float nan = std::numeric_limits<float>::quiet_NaN();
    EXPECT_TRUE(CNvShapeMask::BuildRegionMesh(Region(0, {0, 0, 1, 0, nan, 1}), Info()).vertices.empty());
    SNvMaskRegion inf = Region(0, {0, 0, 1, 0, 1, 1});
    inf.transform[5] = std::numeric_limits<float>::infinity();
    EXPECT_TRUE(CNvShapeMask::BuildRegionMesh(inf, Info()).vertices.empty());
    // 30,000 points on a circle: the ring alone would need 60,000 vertices and the fill 30,000 more.
    std::vector<float> big;
    for (int k = 0; k < 30000; ++k) {
        big.push_back(float(std::cos(2 * M_PI * k / 30000)));
        big.push_back(float(std::sin(2 * M_PI * k / 30000)));
    }
    // The mesh uses 16-bit indices, which reach 65,536 vertices at most, so 90,000 cannot be
    // addressed and the region is refused.
    EXPECT_TRUE(CNvShapeMask::BuildRegionMesh(Region(0, big), Info()).vertices.empty());
    EXPECT_FALSE(captured.Take().isEmpty());
}

// A region whose transform was never set keeps its own size: the default scale is 1, not 0 (which
// collapsed every such region to its anchor).
TEST(ShapeMaskGeometry, UntransformedRegionKeepsItsSize)
{
    // Built by hand because Region() sets the scale itself and would hide a wrong default.
    SNvMaskRegion r;
    r.shapeType = NV_MASK_REGION_POLYGON;
    for (float v : {-0.5f, -0.5f, 0.5f, -0.5f, 0.5f, 0.5f, -0.5f, 0.5f})
        r.vertices.append(v);
    EXPECT_EQ(r.transform[2], 1.0f);
    EXPECT_EQ(r.transform[3], 1.0f);
    const SNvMaskMesh mesh = CNvShapeMask::BuildRegionMesh(r, Info());
    ExpectFilledExactly(mesh, {{-0.5, -0.5}, {0.5, -0.5}, {0.5, 0.5}, {-0.5, 0.5}});
}
