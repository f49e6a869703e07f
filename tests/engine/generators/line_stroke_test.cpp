// The line-stroking info reader (tables of documents, bad input) and the stroker's geometry: vertex
// counts, caps and joins, curve sampling, 16-bit meshes for long lines and the mesh cache.

#include "engine/generators/nv_line_stroker.h"
#include "engine/generators/nv_line_stroking_info.h"
#include "tests/support/capture_stderr.h"

#include <QJsonDocument>

#include <gtest/gtest.h>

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
        {"line without id", "{\"sceneWidth\": 1, \"sceneHeight\": 1, \"lines\": [{\"points\": []}, {\"id\": 0}]}",
         [](const CNvLineStrokingInfo* i) {
             ASSERT_EQ(i->lines.size(), 1u);
             EXPECT_EQ(i->lines[0].id, 0);
         },
         "Invalid line info with id: -1"},
        {"negative id", "{\"sceneWidth\": 1, \"sceneHeight\": 1, \"lines\": [{\"id\": -4}]}",
         [](const CNvLineStrokingInfo* i) { EXPECT_TRUE(i->lines.empty()); }, "Invalid line info with id: -4"},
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
    // From (1, 0) to (0, −1): Δ = +3π/2 sweeps 270° on the − side. The accumulated single-precision
    // step ends a hair short of 3π/2 after nine steps, so (as a cap's 180°) the arc has 0°, 30° … 240°,
    // a point just short of 270° and 270°: 11 points.
    InfoPtr down = Line({{0, 0}, {100, 0}, {100, -100}});
    SNvLineStrokeWork b;
    NvStrokeLine(down.get(), 0, &b);
    EXPECT_EQ(b.vertices.size(), 34u + 5u + 2u + 2u * 10u);
    // The join's arc points all lie on the circle around the corner, and the fan ends on the new rim.
    for (size_t i = 22; i < 22 + 2 + 20; ++i)
        EXPECT_NEAR(std::hypot(b.vertices[i].x - 100, b.vertices[i].y), 5.0, 1e-3) << i;
    const auto& end = b.vertices[22 + 2 + 18];
    EXPECT_NEAR(end.x, 95.0f, 1e-3); // Q − w·n′ with n′ = (1, 0)
    EXPECT_NEAR(end.y, 0.0f, 1e-3);
}

TEST(LineStrokerTest, CurveSamplingOnlyBetweenInnerPoints)
{
    InfoPtr three = Line({{0, 0}, {10, 0}, {20, 5}});
    SNvLineStrokeWork w3;
    NvStrokeLine(three.get(), 0, &w3);
    EXPECT_EQ(w3.strokePoints.size(), 6u);
    // Four points: 2 × 10 = 20 samples between the second and third points.
    InfoPtr four = Line({{0, 0}, {10, 0}, {20, 0}, {30, 0}});
    SNvLineStrokeWork w4;
    NvStrokeLine(four.get(), 0, &w4);
    EXPECT_EQ(w4.strokePoints.size() / 2, 1u + 21u + 2u);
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

TEST(LineStrokerTest, LongLinesSplitIntoSixteenBitMeshes)
{
    // A four-point line whose middle chord is 8,000 units gives 16,000 samples, 80,000 vertices.
    QString json = "{\"sceneWidth\": 10000, \"sceneHeight\": 100, \"lines\": [{\"id\": 0, \"points\": ["
                   "{\"position\": {\"x\": 0, \"y\": 50}}, {\"position\": {\"x\": 10, \"y\": 50}},"
                   "{\"position\": {\"x\": 8010, \"y\": 50}}, {\"position\": {\"x\": 8020, \"y\": 50}}]}]}";
    InfoPtr info(NvParseLineStrokingText(nullptr, json.toUtf8()));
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
    EXPECT_FLOAT_EQ(v.pos[0], 2 * work.vertices[work.triangles[0]].x / 10000 - 1);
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
