// The line-stroking info reader (tables of documents, bad input) and the stroker's geometry: vertex
// counts, caps and joins, curve sampling, 16-bit meshes for long lines, the mesh cache, the stroke's
// shape against a computation of its own, and the work a jointed line costs.

#include "engine/generators/nv_line_stroker.h"
#include "engine/generators/nv_line_stroking_info.h"
#include "tests/support/capture_stderr.h"

#include <QJsonDocument>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <memory>

using namespace vantrel::test;

namespace {

struct InfoDeleter
{
    void operator()(CNvLineStrokingInfo* i) const { NvDestroyLineStrokingInfo(i); }
};
using InfoPtr = std::unique_ptr<CNvLineStrokingInfo, InfoDeleter>;

InfoPtr Parse(const char* json)
{
    return InfoPtr(NvParseLineStrokingText(nullptr, QByteArray(json)));
}

struct SCase
{
    const char* name;
    const char* json;
    std::function<void(const CNvLineStrokingInfo*)> check;
    const char* log = nullptr;
};

TEST(LineStrokingInfoTest, ReadsDocumentsAsTheTableSays)
{
    const std::vector<SCase> cases = {
        {"not JSON", "{\"sceneWidth\": 10,", [](const CNvLineStrokingInfo* i) { EXPECT_EQ(i, nullptr); }},
        {"an array", "[1, 2]", [](const CNvLineStrokingInfo* i) { EXPECT_EQ(i, nullptr); }},
        {"no scene height", "{\"sceneWidth\": 100, \"lines\": []}",
         [](const CNvLineStrokingInfo* i) { EXPECT_EQ(i, nullptr); }},
        {"zero scene width", "{\"sceneWidth\": 0, \"sceneHeight\": 100}",
         [](const CNvLineStrokingInfo* i) { EXPECT_EQ(i, nullptr); }},
        {"scene as text", "{\"sceneWidth\": \"100\", \"sceneHeight\": 100}",
         [](const CNvLineStrokingInfo* i) { EXPECT_EQ(i, nullptr); }},
        {"no lines", "{\"sceneWidth\": 100, \"sceneHeight\": 50}",
         [](const CNvLineStrokingInfo* i) {
             ASSERT_NE(i, nullptr);
             EXPECT_EQ(i->sceneWidth, 100.0f);
             EXPECT_EQ(i->sceneHeight, 50.0f);
             EXPECT_TRUE(i->lines.empty());
         }},
        {"line without id",
         "{\"sceneWidth\": 1, \"sceneHeight\": 1, \"lines\": [{\"points\": []}, {\"id\": 0}]}",
         [](const CNvLineStrokingInfo* i) {
             ASSERT_EQ(i->lines.size(), 1u);
             EXPECT_EQ(i->lines[0].id, 0);
         },
         "Invalid line info with id: -1"},
        {"negative id", "{\"sceneWidth\": 1, \"sceneHeight\": 1, \"lines\": [{\"id\": -4}]}",
         [](const CNvLineStrokingInfo* i) { EXPECT_TRUE(i->lines.empty()); },
         "Invalid line info with id: -4"},
        {"point defaults",
         "{\"sceneWidth\": 1, \"sceneHeight\": 1, \"lines\": [{\"id\": 3, \"points\": [{}, "
         "{\"position\": {\"x\": 2, \"y\": \"a\"}, \"width\": 1.5, \"color\": {\"r\": 1, \"a\": 0.5}}]}]}",
         [](const CNvLineStrokingInfo* i) {
             ASSERT_EQ(i->lines.size(), 1u);
             const auto& p = i->lines[0].points;
             ASSERT_EQ(p.size(), 2u);
             EXPECT_EQ(p[0].x, 0.0f);
             EXPECT_EQ(p[0].width, 5.0f);
             EXPECT_EQ(p[0].a, 1.0f);
             EXPECT_EQ(p[0].r, 0.0f);
             EXPECT_EQ(p[1].x, 2.0f);
             EXPECT_EQ(p[1].y, 0.0f);
             EXPECT_EQ(p[1].width, 1.5f);
             EXPECT_EQ(p[1].r, 1.0f);
             EXPECT_EQ(p[1].g, 0.0f);
             EXPECT_EQ(p[1].a, 0.5f);
         }},
        {"same ids both stay",
         "{\"sceneWidth\": 1, \"sceneHeight\": 1, \"lines\": [{\"id\": 1}, {\"id\": 1, \"points\": 5}]}",
         [](const CNvLineStrokingInfo* i) {
             ASSERT_EQ(i->lines.size(), 2u);
             EXPECT_TRUE(i->lines[1].points.empty());
         }},
    };
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.name);
        CapturedStderr err;
        InfoPtr info = Parse(c.json);
        c.check(info.get());
        if (c.log) {
            EXPECT_TRUE(err.Take().contains(c.log)) << c.log;
        }
    }
}

InfoPtr Line(std::vector<std::pair<float, float>> points, float width = 5)
{
    QString json = "{\"sceneWidth\": 200, \"sceneHeight\": 100, \"lines\": [{\"id\": 0, \"points\": [";
    for (size_t i = 0; i < points.size(); ++i)
        json += QString("%1{\"position\": {\"x\": %2, \"y\": %3}, \"width\": %4}")
                    .arg(i ? "," : "")
                    .arg(double(points[i].first))
                    .arg(double(points[i].second))
                    .arg(double(width));
    json += "]}]}";
    return InfoPtr(NvParseLineStrokingText(nullptr, json.toUtf8()));
}

TEST(LineStrokerTest, TwoPointLineHasCapsAndNoJoin)
{
    InfoPtr info = Line({{0, 0}, {100, 0}});
    SNvLineStrokeWork work;
    NvStrokeLine(info.get(), 0, &work);
    // 5 + 12 for the first point, 5 for the second, 12 for the end cap.
    EXPECT_EQ(work.vertices.size(), 34u);
    // Each cap fans 6 arc points of 3 triangles and closes with 3; the segment has 8.
    EXPECT_EQ(work.triangles.size() / 3, 8u + 2u * (6u * 3u + 3u));
    // Every vertex of the start cap lies at half-width 5 from the first point.
    for (size_t i = 5; i < 17; ++i)
        EXPECT_NEAR(std::hypot(work.vertices[i].x, work.vertices[i].y), 5.0, 1e-4);
    // The start cap bulges backwards, the end cap forwards.
    EXPECT_NEAR(work.vertices[5 + 4].x, -5.0f * std::sin(3.14159265f / 2), 1e-4); // rim at 90°
    for (size_t i = 22; i < 34; ++i)
        EXPECT_GE(work.vertices[i].x, 100.0f - 1e-4);
}

TEST(LineStrokerTest, JoinArcsFollowTheTurn)
{
    // +45°: an arc of 3 points on the − side, 2 + 2 × 2 vertices.
    InfoPtr left = Line({{0, 0}, {100, 0}, {200, 100}});
    SNvLineStrokeWork a;
    NvStrokeLine(left.get(), 0, &a);
    EXPECT_EQ(a.vertices.size(), 34u + 5u + 6u);
    // From (1, 0) to (0, −1) the arc takes the short way, 90° on the + side: 0°, 30°, 60°, 90°, so
    // 2 + 2 × 3 vertices (the long way round swept 270° on the other side with 11 points).
    InfoPtr down = Line({{0, 0}, {100, 0}, {100, -100}});
    SNvLineStrokeWork b;
    NvStrokeLine(down.get(), 0, &b);
    EXPECT_EQ(b.vertices.size(), 34u + 5u + 2u + 2u * 3u);
    // The join's arc points all lie on the circle around the corner, and the fan ends on the new rim.
    for (size_t i = 22; i < 22 + 2 + 6; ++i)
        EXPECT_NEAR(std::hypot(b.vertices[i].x - 100, b.vertices[i].y), 5.0, 1e-3) << i;
    const auto& end = b.vertices[22 + 2 + 4];
    EXPECT_NEAR(end.x, 105.0f, 1e-3); // Q + w·n′ with n′ = (1, 0): the outside of the turn
    EXPECT_NEAR(end.y, 0.0f, 1e-3);
}

TEST(LineStrokerTest, CurveSamplingFollowsTheBend)
{
    InfoPtr three = Line({{0, 0}, {10, 0}, {20, 5}});
    SNvLineStrokeWork w3;
    NvStrokeLine(three.get(), 0, &w3);
    EXPECT_EQ(w3.strokePoints.size(), 6u);
    // Four points in a row: the straight middle curve needs no sample beyond its start.
    InfoPtr four = Line({{0, 0}, {10, 0}, {20, 0}, {30, 0}});
    SNvLineStrokeWork w4;
    NvStrokeLine(four.get(), 0, &w4);
    EXPECT_EQ(w4.strokePoints.size() / 2, 1u + 1u + 2u);
    // A bent one gets samples, never more than two per unit of chord (21 here).
    InfoPtr bent = Line({{0, 0}, {10, 0}, {20, 10}, {20, 30}});
    SNvLineStrokeWork wb;
    NvStrokeLine(bent.get(), 0, &wb);
    EXPECT_GT(wb.strokePoints.size() / 2, 1u + 2u + 2u);
    EXPECT_LE(wb.strokePoints.size() / 2, 1u + 29u + 2u);
    // A chord under 0.5 units contributes nothing, not even its first point.
    InfoPtr tiny = Line({{0, 0}, {10, 0}, {10.3f, 0}, {30, 0}});
    SNvLineStrokeWork wt;
    NvStrokeLine(tiny.get(), 0, &wt);
    EXPECT_EQ(wt.strokePoints.size() / 2, 3u);
}

TEST(LineStrokerTest, RepeatedPointsCollapseWithoutFailing)
{
    InfoPtr info = Line({{0, 0}, {0, 0}, {50, 0}});
    SNvLineStrokeWork w;
    NvStrokeLine(info.get(), 0, &w);
    for (const auto& v : w.vertices) {
        EXPECT_TRUE(std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.nx) && std::isfinite(v.ny));
    }
    EXPECT_GT(w.triangles.size(), 0u);
}

QByteArray ZigzagJson(int points, float step, float amplitude, float width, float sceneWidth)
{
    QString json = QString("{\"sceneWidth\": %1, \"sceneHeight\": %2, \"lines\": [{\"id\": 0, \"points\": [")
                       .arg(double(sceneWidth))
                       .arg(double(sceneWidth / 2));
    for (int i = 0; i < points; ++i)
        json += QString("%1{\"position\": {\"x\": %2, \"y\": %3}, \"width\": %4}")
                    .arg(i ? "," : "")
                    .arg(double(10 + i * step))
                    .arg(double(20 + (i % 2) * amplitude))
                    .arg(double(width));
    json += "]}]}";
    return json.toUtf8();
}

TEST(LineStrokerTest, LongLinesSplitIntoSixteenBitMeshes)
{
    // A zigzag of 20,000 right-angled turns: each turn is a round join, well over 65,536 vertices.
    InfoPtr info(NvParseLineStrokingText(nullptr, ZigzagJson(20000, 2, 2, 3, 50000)));
    ASSERT_TRUE(info);
    CNvLineStroker stroker;
    auto set = stroker.GetStrokeMeshes(info.get());
    SNvLineStrokeWork work;
    NvStrokeLine(info.get(), 0, &work);
    ASSERT_GT(work.vertices.size(), 65536u);
    ASSERT_GE(set->meshes.size(), 2u);
    size_t triangles = 0;
    for (const auto& mesh : set->meshes) {
        EXPECT_LE(mesh.vertices.size(), 65536u);
        for (uint16_t i : mesh.indices)
            ASSERT_LT(size_t(i), mesh.vertices.size());
        triangles += mesh.indices.size() / 3;
    }
    EXPECT_EQ(triangles, work.triangles.size() / 3);
    // The triangles are those of the whole line, in order.
    const auto& first = set->meshes[0];
    const auto& v = first.vertices[first.indices[0]];
    EXPECT_FLOAT_EQ(v.pos[0], 2 * work.vertices[work.triangles[0]].x / 50000 - 1);
}

// The stroke a line stands for, computed apart from the stroker: its smoothed centre line sampled
// densely (straight first and last segments, cubic curves between the inner points with handles at
// the neighbouring points moved by the point's offset from its neighbours' midpoints) and the
// half-width interpolated along it. A point belongs to the stroke when it lies within the
// half-width of some piece of that line.
struct SIdealStroke
{
    struct SPiece
    {
        double ax, ay, bx, by, wa, wb;
    };
    std::vector<SPiece> pieces;

    explicit SIdealStroke(const std::vector<SNvLineStrokingPoint>& p)
    {
        const size_t n = p.size();
        std::vector<double> x, y, w;
        const auto add = [&](double px, double py, double pw) {
            x.push_back(px);
            y.push_back(py);
            w.push_back(pw);
        };
        add(p[0].x, p[0].y, p[0].width);
        for (size_t k = 1; n > 3 && k + 2 < n; ++k) {
            const auto handle = [&](size_t i, size_t towards, double* hx, double* hy) {
                const double dx = p[i].x - ((p[i].x + p[i + 1].x) * 0.5 + (p[i].x + p[i - 1].x) * 0.5) * 0.5;
                const double dy = p[i].y - ((p[i].y + p[i + 1].y) * 0.5 + (p[i].y + p[i - 1].y) * 0.5) * 0.5;
                *hx = p[towards].x + dx;
                *hy = p[towards].y + dy;
            };
            double h1x, h1y, h2x, h2y;
            handle(k, k + 1, &h1x, &h1y);
            handle(k + 1, k, &h2x, &h2y);
            for (int i = 0; i < 256; ++i) {
                const double v = i / 256.0, u = 1 - v;
                add(u * u * u * p[k].x + 3 * u * u * v * h1x + 3 * u * v * v * h2x + v * v * v * p[k + 1].x,
                    u * u * u * p[k].y + 3 * u * u * v * h1y + 3 * u * v * v * h2y + v * v * v * p[k + 1].y,
                    u * p[k].width + v * p[k + 1].width);
            }
        }
        for (size_t k = n > 3 ? n - 2 : 1; k < n; ++k)
            add(p[k].x, p[k].y, p[k].width);
        for (size_t i = 0; i + 1 < x.size(); ++i)
            pieces.push_back({x[i], y[i], x[i + 1], y[i + 1], w[i], w[i + 1]});
    }

    // How far each cell centre of a grid (origin x0, y0, square cells) lies outside the stroke
    // (negative: inside, by that much); cells beyond reach of every piece get a large value.
    std::vector<double> OutsideOnGrid(double x0, double y0, double cell, int w, int h, double reach) const
    {
        std::vector<double> out(size_t(w) * size_t(h), 1e30);
        for (const SPiece& s : pieces) {
            const double r = std::max(s.wa, s.wb) + reach;
            const int i0 = std::max(0, int((std::min(s.ax, s.bx) - r - x0) / cell));
            const int i1 = std::min(w - 1, int((std::max(s.ax, s.bx) + r - x0) / cell) + 1);
            const int j0 = std::max(0, int((std::min(s.ay, s.by) - r - y0) / cell));
            const int j1 = std::min(h - 1, int((std::max(s.ay, s.by) + r - y0) / cell) + 1);
            const double vx = s.bx - s.ax, vy = s.by - s.ay, vv = vx * vx + vy * vy;
            for (int j = j0; j <= j1; ++j)
                for (int i = i0; i <= i1; ++i) {
                    const double px = x0 + (i + 0.5) * cell, py = y0 + (j + 0.5) * cell;
                    const double t =
                        vv > 0 ? std::clamp(((px - s.ax) * vx + (py - s.ay) * vy) / vv, 0.0, 1.0) : 0.0;
                    const double d =
                        std::hypot(px - s.ax - t * vx, py - s.ay - t * vy) - (s.wa + t * (s.wb - s.wa));
                    double& o = out[size_t(j) * size_t(w) + size_t(i)];
                    o = std::min(o, d);
                }
        }
        return out;
    }
};

// The mesh's triangles rasterised at the centres of a grid of cells (scene units).
struct SCoverage
{
    double x0, y0, cell;
    int w, h;
    std::vector<uint8_t> in;

    SCoverage(const SNvLineStrokeWork& work, double cellSize) : cell(cellSize)
    {
        double x1 = -1e30, y1 = -1e30;
        x0 = y0 = 1e30;
        for (const auto& v : work.vertices) {
            x0 = std::min(x0, double(v.x));
            y0 = std::min(y0, double(v.y));
            x1 = std::max(x1, double(v.x));
            y1 = std::max(y1, double(v.y));
        }
        x0 -= 2, y0 -= 2;
        w = int((x1 + 2 - x0) / cell) + 1;
        h = int((y1 + 2 - y0) / cell) + 1;
        in.assign(size_t(w) * size_t(h), 0);
        for (size_t t = 0; t + 2 < work.triangles.size(); t += 3) {
            const auto& a = work.vertices[work.triangles[t]];
            const auto& b = work.vertices[work.triangles[t + 1]];
            const auto& c = work.vertices[work.triangles[t + 2]];
            const double area =
                (double(b.x) - a.x) * (double(c.y) - a.y) - (double(b.y) - a.y) * (double(c.x) - a.x);
            if (std::fabs(area) < 1e-12)
                continue;
            const int cx0 = std::max(0, int((std::min({a.x, b.x, c.x}) - x0) / cell) - 1);
            const int cx1 = std::min(w - 1, int((std::max({a.x, b.x, c.x}) - x0) / cell) + 1);
            const int cy0 = std::max(0, int((std::min({a.y, b.y, c.y}) - y0) / cell) - 1);
            const int cy1 = std::min(h - 1, int((std::max({a.y, b.y, c.y}) - y0) / cell) + 1);
            for (int j = cy0; j <= cy1; ++j)
                for (int i = cx0; i <= cx1; ++i) {
                    const double px = x0 + (i + 0.5) * cell, py = y0 + (j + 0.5) * cell;
                    const auto edge = [&](const auto& p, const auto& q) {
                        return ((double(q.x) - p.x) * (py - p.y) - (double(q.y) - p.y) * (px - p.x)) * area;
                    };
                    if (edge(a, b) >= 0 && edge(b, c) >= 0 && edge(c, a) >= 0)
                        in[size_t(j) * size_t(w) + size_t(i)] = 1;
                }
        }
    }
};

// The mesh covers what the line stands for, within a small tolerance: every point well inside the
// stroke is covered and none well outside it, for curves, corners, a jointed zigzag whose turns are
// mitred, and a line of changing width.
TEST(LineStrokerTest, StrokeKeepsItsShape)
{
    struct SRow
    {
        const char* name;
        std::vector<std::pair<float, float>> points;
        float width;
        float widthStep; // added to the width at each next point
    };
    const std::vector<SRow> rows = {
        {"gentle curve", {{20, 50}, {60, 30}, {120, 40}, {170, 80}, {190, 60}}, 6, 0},
        {"sharp corners", {{20, 20}, {100, 20}, {100, 80}, {40, 60}, {180, 70}}, 4, 0},
        {"hairpin", {{20, 30}, {150, 30}, {30, 40}, {160, 60}}, 5, 0},
        {"changing width", {{20, 80}, {60, 20}, {110, 70}, {160, 20}, {190, 60}}, 2, 1.5f},
    };
    std::vector<SRow> all = rows;
    SRow zigzag{"jointed zigzag", {}, 3, 0};
    for (int i = 0; i < 60; ++i)
        zigzag.points.push_back({10.f + i * 2.f, 50.f + (i % 2) * 0.5f});
    all.push_back(zigzag);
    // Inside: the round-jointed ribbon itself leaves up to about a quarter of a unit of the union of
    // the line's pieces uncovered (the inner sides of tight bends, its trapezoids where the width
    // changes), as it did before samples were left out and slight turns mitred. Outside: nothing
    // beyond the stroker's shape tolerance (mitres and flattened curves), with a little to spare.
    for (const SRow& row : all)
        for (int sceneWidth : {200, 2000}) {
            SCOPED_TRACE(row.name);
            SCOPED_TRACE(sceneWidth);
            QString json =
                QString("{\"sceneWidth\": %1, \"sceneHeight\": 100, \"lines\": [{\"id\": 0, \"points\": [")
                    .arg(sceneWidth);
            for (size_t i = 0; i < row.points.size(); ++i)
                json += QString("%1{\"position\": {\"x\": %2, \"y\": %3}, \"width\": %4}")
                            .arg(i ? "," : "")
                            .arg(double(row.points[i].first))
                            .arg(double(row.points[i].second))
                            .arg(double(row.width + row.widthStep * float(i)));
            json += "]}]}";
            InfoPtr info(NvParseLineStrokingText(nullptr, json.toUtf8()));
            ASSERT_TRUE(info);
            SNvLineStrokeWork work;
            NvStrokeLine(info.get(), 0, &work);
            const SIdealStroke ideal(info->lines[0].points);
            const SCoverage mesh(work, 0.1);
            const double margin = 0.3;
            const double beyond = 0.02 + 1.5 * double(NvLineStrokeTolerance(info.get()));
            const std::vector<double> outside =
                ideal.OutsideOnGrid(mesh.x0, mesh.y0, mesh.cell, mesh.w, mesh.h, 1);
            int missing = 0, extra = 0, inside = 0;
            double worstMissing = 0, worstExtra = 0;
            for (int j = 0; j < mesh.h; ++j)
                for (int i = 0; i < mesh.w; ++i) {
                    const double out = outside[size_t(j) * size_t(mesh.w) + size_t(i)];
                    const bool covered = mesh.in[size_t(j) * size_t(mesh.w) + size_t(i)] != 0;
                    inside += out < 0;
                    if (out < -margin && !covered) {
                        ++missing;
                        worstMissing = std::max(worstMissing, -out);
                    }
                    if (out > beyond && covered) {
                        ++extra;
                        worstExtra = std::max(worstExtra, out);
                    }
                }
            EXPECT_GT(inside, 1000);
            EXPECT_EQ(missing, 0) << "deepest uncovered point " << worstMissing << " inside";
            EXPECT_EQ(extra, 0) << "farthest covered point " << worstExtra << " outside";
        }
}

// A jointed line (the zigzag of the benchmark: 200 points 2 units apart, half a unit up and down,
// half-width 3) costs a few vertices a point: its curves between the points are flat enough to need
// no samples and its slight turns are mitred. It used to cost 70 vertices a point (four samples a
// curve, and turns across the x axis fanned the long way round).
TEST(LineStrokerTest, JointedInputCostsFewVertices)
{
    InfoPtr info(NvParseLineStrokingText(nullptr, ZigzagJson(200, 2, 0.5f, 3, 1920)));
    ASSERT_TRUE(info);
    SNvLineStrokeWork work;
    NvStrokeLine(info.get(), 0, &work);
    EXPECT_LE(work.vertices.size(), 200u * 6u);
    EXPECT_LE(work.triangles.size() / 3, 200u * 10u);
    CNvLineStroker stroker;
    size_t vertices = 0;
    for (const auto& mesh : stroker.GetStrokeMeshes(info.get())->meshes)
        vertices += mesh.vertices.size();
    EXPECT_EQ(vertices, work.vertices.size());
}

TEST(LineStrokerTest, ClipCoordinatesAndMeshCache)
{
    InfoPtr info = Line({{0, 0}, {200, 100}});
    CNvLineStroker stroker;
    auto set = stroker.GetStrokeMeshes(info.get());
    ASSERT_EQ(set->meshes.size(), 1u);
    const auto& centre = set->meshes[0].vertices[set->meshes[0].indices[0]];
    EXPECT_FLOAT_EQ(centre.pos[0], -1.0f); // (0, 0) is the top-left corner
    EXPECT_FLOAT_EQ(centre.pos[1], 1.0f);
    EXPECT_EQ(stroker.GetStrokeMeshes(info.get()), set);
    EXPECT_EQ(stroker.BuildCount(), 1);
    // A new info never gets another's meshes, even at a reused address.
    const uint64_t serial = info->Serial();
    info.reset();
    stroker.Forget(serial);
    InfoPtr other = Line({{0, 50}, {10, 50}, {20, 50}});
    auto otherSet = stroker.GetStrokeMeshes(other.get());
    EXPECT_NE(otherSet, set);
    EXPECT_EQ(stroker.BuildCount(), 2);
    EXPECT_EQ(stroker.CachedSetCount(), 1);
    // Lines under two points give no mesh.
    InfoPtr single = Line({{5, 5}});
    EXPECT_TRUE(stroker.GetStrokeMeshes(single.get())->meshes.empty());
}

TEST(LineStrokerTest, AbsurdCoordinatesStayBounded)
{
    InfoPtr info = Line({{0, 0}, {1e30f, 0}, {-1e30f, 1e30f}, {0, 1}});
    ASSERT_TRUE(info);
    CNvLineStroker stroker;
    CapturedStderr err;
    auto set = stroker.GetStrokeMeshes(info.get());
    size_t vertices = 0;
    for (const auto& m : set->meshes)
        vertices += m.vertices.size();
    EXPECT_LT(vertices, size_t(CNvLineStroker::kMaxSamplesPerCurve) * 40u);
}

} // namespace
