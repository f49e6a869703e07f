// "page curl": its host mesh alone first (the line functions, 202 points at the axis angles and
// about 274 at most elsewhere, a flat page at progress 0 in every quadrant, the curl's heights,
// quads sorted from low to high, the shadow's projection and the curl height at which no shadow is
// cast), then on real GL against host computations: progress 0 over black under the half-
// transparent shadow, the shadow switched off, two inputs revealing input 1 where no part of the
// page or its shadow lies, either storage order, half-float output built only when asked, and the
// draws that cannot happen.

#include "engine/effects/nv_effect_descriptor.h"
#include "engine/effects/nv_page_curl.h"
#include "engine/effects/nv_video_effect_registry.h"
#include "tests/engine/effects/stylise_effects_test_support.h"

#include <QMatrix4x4>
#include <QVector3D>
#include <gtest/gtest.h>

#include <cmath>

namespace vantrel::test {
namespace page_curl_tests {

// One setting of the effect, turned into parameters by Curl and into a mesh description by Shape.
// The defaults are a flat page with the shadow on, so a test names only what it changes.
struct SCurl
{
    // The angle is in degrees. The radius is a factor and not a length: the cylinder's radius is
    // page width × 0.3 × factor, so 0.5 on a page 640 wide gives 96.
    double progress = 0, angle = 70, radius = 0.5;
    // 0 turns the page over, and what passes half a turn lies flat on top; 1 rolls it up, further
    // turns lying on a smaller cylinder.
    int mode = 0;
    bool shadow = true;
};

// Writes the one progress to both progress parameters, so the same filler serves draws with one
// input and with two. A test that must tell the two apart overwrites one of them afterwards. The
// curl is captured by value because the returned function outlives the argument.
SettingsFill Curl(const SCurl& curl)
{
    return [=](INvEffectSettings* s) {
        s->SetFloatParam(NV_PAGE_CURL_PARAM_PROGRESS, curl.progress);
        s->SetFloatParam(NV_PAGE_CURL_PARAM_TRANSITION_PROGRESS, curl.progress);
        s->SetFloatParam(NV_PAGE_CURL_PARAM_ANGLE, curl.angle);
        s->SetFloatParam(NV_PAGE_CURL_PARAM_RADIUS, curl.radius);
        s->SetMenuParam(NV_PAGE_CURL_PARAM_MODE, uint32_t(curl.mode));
        s->SetBoolParam(NV_PAGE_CURL_PARAM_SHADOW, curl.shadow);
    };
}

// The page is centred on the origin with y pointing up, so top is the larger value: 1920 × 1080
// gives left −960, top 540, right 960 and bottom −540.
CNvRectF Page(double w, double h)
{
    return CNvRectF(float(-w / 2), float(h / 2), float(w / 2), float(-h / 2));
}

// Mind the order of the arguments: the angle comes before the progress here, while SCurl lists the
// progress first.
SNvPageCurlShape Shape(double angle, double progress, int mode = 0, double radius = 0.5)
{
    SNvPageCurlShape s;
    s.angle = angle;
    s.progress = progress;
    s.mode = mode;
    s.radius = radius;
    return s;
}

TEST(PageCurlMesh, LineFunctions)
{
    // Each line is given by the three coefficients of a·x + b·y + c = 0, and the results are
    // written through the last two pointers.
    double x = 0, y = 0;
    // x − y = 0 and x + y − 2 = 0 meet at (1, 1); parallel lines do not meet.
    ASSERT_TRUE(NvIntersectLines(1, -1, 0, 1, 1, -2, &x, &y));
    EXPECT_DOUBLE_EQ(x, 1);
    EXPECT_DOUBLE_EQ(y, 1);
    // x − y = 0 and x − y + 5 = 0 share a direction, so there is no meeting point, and x and y
    // must not be read after the false result.
    EXPECT_FALSE(NvIntersectLines(1, -1, 0, 1, -1, 5, &x, &y));
    EXPECT_FALSE(NvIntersectLines(2, -2, 0, 1, -1, 5, &x, &y)) << "parallel though not equal";
    // y = 3 and x = −4: one coefficient of each line is 0, so a solution that divided by a single
    // coefficient would break here.
    ASSERT_TRUE(NvIntersectLines(0, 1, -3, 1, 0, 4, &x, &y));
    EXPECT_DOUBLE_EQ(x, -4);
    EXPECT_DOUBLE_EQ(y, 3);
    // The foot of (2, 0) on x − y = 0 is (1, 1); a point on the line is its own foot.
    ASSERT_TRUE(NvProjectPointOnLine(2, 0, 1, -1, 0, &x, &y));
    EXPECT_DOUBLE_EQ(x, 1);
    EXPECT_DOUBLE_EQ(y, 1);
    ASSERT_TRUE(NvProjectPointOnLine(3, 3, 1, -1, 0, &x, &y));
    EXPECT_DOUBLE_EQ(x, 3);
    EXPECT_DOUBLE_EQ(y, 3);
    // With a and b both 0 there is no line and its normal has length 0, so a projection would
    // divide by zero; the function has to refuse.
    EXPECT_FALSE(NvProjectPointOnLine(3, 3, 0, 0, 1, &x, &y));
}

// Checks the flat mesh in three ways: bounds and texture coordinates of the two point lists, then
// winding and total area of the triangles made from them, then the exact order of the points at 0
// and 90 degrees.
TEST(PageCurlMesh, FlatMeshesOfEveryAngleCoverThePageInEqualLists)
{
    const CNvRectF page = Page(1920, 1080);
    // At the axis angles each of the two lists has exactly 101 points. At other angles the count
    // varies with where the cut meets the corners, so only a range is asked for, with a lower
    // floor close to an axis.
    const struct
    {
        double angle;
        int least, most;
    } rows[] = {{0, 202, 202},   {180, 202, 202}, {360, 202, 202}, {90, 202, 202},  {270, 202, 202},
                {45, 200, 276},  {70, 200, 276},  {30, 200, 276},  {135, 200, 276}, {200, 200, 276},
                {250, 200, 276}, {315, 200, 276}, {0.5, 100, 276}, {89.5, 100, 276}};
    for (const auto& row : rows) {
        for (bool flip : {false, true}) {
            std::vector<SNvPageCurlVertex> v;
            const int32_t count = CNvPageCurl::BuildFlatMesh(page, row.angle, flip, &v);
            ASSERT_EQ(size_t(count), v.size());
            // The points form two lists of equal length, one after the other, so the second starts
            // at count / 2; an odd count would leave a point without its partner.
            EXPECT_EQ(count % 2, 0);
            EXPECT_GE(count, row.least) << row.angle;
            EXPECT_LE(count, row.most) << row.angle;
            for (const SNvPageCurlVertex& p : v) {
                // The bounds leave 0.2 of a unit for float rounding where the cut meets the page's
                // edges.
                ASSERT_GE(p.x, -960.2f) << row.angle;
                ASSERT_LE(p.x, 960.2f) << row.angle;
                ASSERT_GE(p.y, -540.2f) << row.angle;
                ASSERT_LE(p.y, 540.2f) << row.angle;
                EXPECT_EQ(p.z, 0.0f);
                // Texture coordinates follow the position (t the other way for a flipped input).
                EXPECT_NEAR(p.s, p.x / 1920 + 0.5, 1e-4) << row.angle;
                // At the top edge, y = 540, t is 1 for an ordinary input and 0 for a flipped one;
                // s does not depend on the flip.
                EXPECT_NEAR(p.t, flip ? 0.5 - p.y / 1080 : p.y / 1080 + 0.5, 1e-4) << row.angle;
            }
        }
    }
    // Every triangle of the flat page faces the camera (counter-clockwise) and lies on the page, on
    // ordinary pages and on long thin ones whose corners the cut meets in another order.
    for (const CNvRectF& shape : {Page(1920, 1080), Page(1600, 24), Page(24, 1600), Page(64, 36)})
        for (double angle : {10.0, 45.0, 70.0, 110.0, 160.0, 200.0, 250.0, 290.0, 340.0}) {
            std::vector<uint16_t> indices;
            std::vector<SNvPageCurlVertex> flat;
            // Progress 0 gives the page still flat but already as indexed triangles, which is what
            // the winding and area checks need.
            CNvPageCurl::BuildCurledMesh(Shape(angle, 0), false, shape, &indices, &flat);
            ASSERT_FALSE(indices.empty());
            double area = 0;
            for (size_t k = 0; k + 2 < indices.size(); k += 3) {
                const SNvPageCurlVertex &a = flat[indices[k]], &b = flat[indices[k + 1]],
                                        &c = flat[indices[k + 2]];
                // The cross product of two edges is twice the signed area, positive when
                // counter-clockwise: (0, 0), (2, 0), (0, 2) gives 4. The small negative allowance
                // is for strips that shrink to almost nothing at a corner.
                const double twice = (b.x - a.x) * (c.y - a.y) - (b.y - a.y) * (c.x - a.x);
                ASSERT_GE(twice, -1e-3) << angle << " triangle " << k / 3;
                area += twice / 2;
            }
            for (const SNvPageCurlVertex& v : flat) {
                ASSERT_GE(v.x, shape.left - 0.2f);
                ASSERT_LE(v.x, shape.right + 0.2f);
                ASSERT_GE(v.y, shape.bottom - 0.2f);
                ASSERT_LE(v.y, shape.top + 0.2f);
            }
            const double page = double(shape.right - shape.left) * (shape.top - shape.bottom);
            // As no triangle counts negatively, a gap makes the sum too small and an overlap makes
            // it too large; 1 % is left for the corners.
            EXPECT_NEAR(area, page, page * 0.01) << angle << ": the strips cover the page once";
        }
    // At 0 degrees the strips stack up the page: list 1 the left edge, list 2 the right edge.
    std::vector<SNvPageCurlVertex> v;
    // Of the 202 points, 0 to 100 are list 1 and 101 to 201 are list 2, so v[100] ends the first
    // list and v[101] starts the second.
    ASSERT_EQ(CNvPageCurl::BuildFlatMesh(page, 0, false, &v), 202);
    EXPECT_FLOAT_EQ(v[0].x, -960);
    EXPECT_FLOAT_EQ(v[0].y, -540);
    EXPECT_FLOAT_EQ(v[100].y, 540);
    EXPECT_FLOAT_EQ(v[101].x, 960);
    // At 90 degrees they stand side by side from the right: list 1 the bottom, list 2 the top.
    ASSERT_EQ(CNvPageCurl::BuildFlatMesh(page, 90, false, &v), 202);
    EXPECT_FLOAT_EQ(v[0].x, 960);
    EXPECT_FLOAT_EQ(v[0].y, -540);
    EXPECT_FLOAT_EQ(v[100].x, -960);
    EXPECT_FLOAT_EQ(v[101].y, 540);
}

TEST(PageCurlMesh, ProgressZeroStaysFlatAndACurlRisesToTwiceTheRadiusSortedFromLowToHigh)
{
    const CNvRectF page = Page(640, 360);
    // The cylinder's radius for the default factor: 640 × 0.3 × 0.5 = 96, so the curl may rise to
    // 192.
    const double r = 640 * 0.3 * 0.5;
    for (double angle : {0.0, 30.0, 70.0, 90.0, 135.0, 180.0, 200.0, 270.0, 300.0, 359.0}) {
        for (int mode : {0, 1}) {
            std::vector<uint16_t> indices;
            std::vector<SNvPageCurlVertex> curled, flat;
            CNvPageCurl::BuildCurledMesh(Shape(angle, 0, mode), false, page, &indices, &curled);
            // n is the number of points in one list, which bound n − 1 strips. Each strip has four
            // vertices of its own, shared with no neighbour, so whole quads can be sorted. At 0
            // degrees n is 101, giving 100 quads, 400 vertices and 600 indices.
            const int32_t n = CNvPageCurl::BuildFlatMesh(page, angle, false, &flat) / 2;
            ASSERT_EQ(curled.size(), size_t(4 * (n - 1))) << angle;
            ASSERT_EQ(indices.size(), size_t(6 * (n - 1))) << angle;
            for (const SNvPageCurlVertex& p : curled)
                ASSERT_NEAR(p.z, 0.0f, 1e-6) << angle << " mode " << mode;
            for (size_t k = 0; k + 5 < indices.size(); k += 6) {
                // The first vertex of the quad: the second quad starts at index 6 and so at vertex
                // 4. Its triangles are (b, b+2, b+1) and (b+1, b+2, b+3), which share the edge
                // from b+1 to b+2 and turn the same way.
                const uint16_t b = uint16_t(k / 6 * 4);
                EXPECT_EQ(std::vector<uint16_t>(indices.begin() + long(k), indices.begin() + long(k) + 6),
                          (std::vector<uint16_t>{b, uint16_t(b + 2), uint16_t(b + 1), uint16_t(b + 1),
                                                 uint16_t(b + 2), uint16_t(b + 3)}));
            }

            CNvPageCurl::BuildCurledMesh(Shape(angle, 0.5, mode), false, page, &indices, &curled);
            double highest = 0, previous = -1;
            for (size_t q = 0; q < curled.size(); q += 4) {
                // Vertices 1 and 3 of a quad stand for its height. Since the quads are drawn in
                // index order, this key must never fall, or a low part of the page would be drawn
                // after a higher one. Starting from −1 lets the first quad lie at height 0.
                const double key = curled[q + 1].z + curled[q + 3].z;
                EXPECT_GE(key, previous) << angle;
                previous = key;
            }
            for (const SNvPageCurlVertex& p : curled) {
                ASSERT_TRUE(std::isfinite(p.x) && std::isfinite(p.y) && std::isfinite(p.z));
                // A cylinder of radius r resting on the page is 2r high at its top, and nothing
                // may rise above that.
                ASSERT_LE(p.z, 2 * r + 1e-3) << angle;
                highest = std::max(highest, double(p.z));
                const double len = std::sqrt(p.nx * p.nx + p.ny * p.ny + p.nz * p.nz);
                // A normal has length 1 or is left at zero; anything between would mean it was
                // never normalised.
                EXPECT_TRUE(len < 1e-6 || std::abs(len - 1) < 1e-4) << len;
            }
            EXPECT_GT(highest, r) << angle << " mode " << mode << ": half way the page has curled";
        }
    }
    // Turning: the part carried beyond half a turn lies flat on top at 2r.
    std::vector<uint16_t> indices;
    std::vector<SNvPageCurlVertex> curled;
    CNvPageCurl::BuildCurledMesh(Shape(0, 0.9, 0, 0.2), false, page, &indices, &curled);
    int onTop = 0;
    // Here r is 640 × 0.3 × 0.2 = 38.4, so the carried part lies at 76.8. More than 20 such
    // vertices are wanted, as a few could touch that height at the cylinder's top alone.
    for (const SNvPageCurlVertex& p : curled)
        onTop += std::abs(p.z - 2 * 640 * 0.3 * 0.2) < 1e-3;
    EXPECT_GT(onTop, 20);
    // Rolling: turns beyond the first lie on a smaller cylinder, r × (1 − progress / 2).
    CNvPageCurl::BuildCurledMesh(Shape(0, 0.9, 1, 0.05), false, page, &indices, &curled);
    // r is 9.6, so the outer cylinder reaches 19.2 and the smaller one, at progress 0.9, 19.2 × (1
    // − 0.45) = 10.56. The count takes vertices that have left the page and lie no higher than
    // that.
    const double small = 640 * 0.3 * 0.05;
    int inner = 0;
    for (const SNvPageCurlVertex& p : curled) {
        ASSERT_LE(p.z, 2 * small + 1e-3);
        inner += p.z > 1e-3 && p.z <= 2 * small * (1 - 0.45) + 1e-3;
    }
    EXPECT_GT(inner, 0);
}

TEST(PageCurlMesh, TheShadowFallsFromTheLightAndIsNotCastFromAtOrAboveIt)
{
    // Only x and y are set, as the point is meant to lie on the page at height 0, where it is its
    // own shadow.
    SNvPageCurlVertex flat;
    flat.x = 100;
    flat.y = -50;
    const SNvPageCurlVertex onPage = CNvPageCurl::ShadowOf(flat);
    EXPECT_FLOAT_EQ(onPage.x, 100);
    EXPECT_FLOAT_EQ(onPage.y, -50);
    EXPECT_FLOAT_EQ(onPage.z, 0);
    // From (0, 900, 900) through (0, 0, 450) the ray meets z = 0 at (0, −900).
    SNvPageCurlVertex raised;
    // The ray from height 900 has gone half way down at 450, so the step from light to point is
    // doubled: y = 900 + 2 × (0 − 900) = −900.
    raised.z = 450;
    const SNvPageCurlVertex cast = CNvPageCurl::ShadowOf(raised);
    EXPECT_FLOAT_EQ(cast.x, 0);
    EXPECT_FLOAT_EQ(cast.y, -900);
    // 2r = width × 0.6 × factor: 1920 × 0.6 × 0.5 = 576 casts, × 1 = 1152 does not; 1500 × 0.6 = 900 does
    // not.
    EXPECT_TRUE(CNvPageCurl::ShadowCast(Shape(70, 0.5, 0, 0.5), Page(1920, 1080)));
    EXPECT_FALSE(CNvPageCurl::ShadowCast(Shape(70, 0.5, 0, 1), Page(1920, 1080)));
    EXPECT_FALSE(CNvPageCurl::ShadowCast(Shape(70, 0.5, 0, 1), Page(1500, 1000)));
    // The closest case on the casting side: 1498 × 0.6 = 898.8 is just below the light's height of
    // 900.
    EXPECT_TRUE(CNvPageCurl::ShadowCast(Shape(70, 0.5, 0, 1), Page(1498, 1000)));
}

// Progress 0: the flat page blended (source alpha over) onto black that the shadow of the flat
// page has darkened by half, or onto plain opaque black without the shadow.
SPicture FlatReference(const SPicture& in, bool shadow)
{
    SPicture out = in;
    // The alpha of the black ground. A shadow of alpha 0.5 blended over opaque black leaves 0.5 ×
    // 0.5 + 1 × 0.5 = 0.75; its colour stays 0, so only the alpha shows that it was drawn.
    const double ground = shadow ? 0.75 : 1.0;
    for (SRgba& c : out.px) {
        const double a = c.a;
        // Alpha is blended by the same rule as the colours and so is multiplied by itself. For a =
        // 0.5 over the shadow: 0.25 + 0.75 × 0.5 = 0.625. An opaque pixel hides the ground
        // entirely.
        c = {c.r * a, c.g * a, c.b * a, a * a + ground * (1 - a)};
    }
    return out;
}

// Pixels of the output that no triangle of the curled page, nor of its shadow when cast, covers.
std::vector<bool> Uncovered(const SCurl& curl, int w, int h)
{
    const CNvRectF page = Page(w, h);
    std::vector<uint16_t> indices;
    std::vector<SNvPageCurlVertex> vertices;
    // The mesh comes from the same CNvPageCurl functions that the mesh tests above check; what is
    // worked out afresh here is the projection and which pixels the triangles reach.
    CNvPageCurl::BuildCurledMesh(Shape(curl.angle, curl.progress, curl.mode, curl.radius), false, page,
                                 &indices, &vertices);
    QMatrix4x4 view, projection;
    view.lookAt(QVector3D(0, 0, 3000), QVector3D(0, 0, 0), QVector3D(0, 1, 0));
    // The field of view is chosen so that the plane z = 0, seen from 3000 away, fills the output
    // exactly: one page unit is one pixel. For h = 36 it is about 0.69 degrees. Raised parts come
    // nearer to the camera and so look slightly larger. 57.29578 turns radians into degrees.
    projection.perspective(float(2.0 * std::atan(h * 0.5 / 3000.0) * 57.29578), float(w) / h, 0.1f, 10000.0f);
    std::vector<bool> uncovered(size_t(w * h), true);
    auto cover = [&](const std::vector<SNvPageCurlVertex>& mesh) {
        std::vector<QPointF> screen;
        for (const SNvPageCurlVertex& v : mesh) {
            const QVector3D ndc = projection.map(view.map(QVector3D(v.x, v.y, v.z)));
            // From −1 … 1 to pixels, with y turned over because row 0 of a picture is the top one.
            // QMatrix4x4::map has already divided by w.
            screen.emplace_back((ndc.x() + 1) / 2 * w, (1 - ndc.y()) / 2 * h);
        }
        // Tests every triangle against every pixel, which is affordable only for small pictures
        // such as the 64 × 36 used here.
        for (size_t k = 0; k < indices.size(); k += 3) {
            const QPointF a = screen[indices[k]], b = screen[indices[k + 1]], c = screen[indices[k + 2]];
            for (int y = 0; y < h; ++y)
                for (int x = 0; x < w; ++x) {
                    const QPointF p(x + 0.5, y + 0.5);
                    // Signed distances from the three edges; a margin of 1.5 pixels, as edges may go
                    // either way.
                    auto side = [](QPointF u, QPointF v, QPointF q) {
                        // The floor on the length keeps an edge of no length from dividing by
                        // zero; its distance is then 0, which passes both tests below and so never
                        // marks a pixel as uncovered by mistake.
                        const double length = std::max(std::hypot(v.x() - u.x(), v.y() - u.y()), 1e-9);
                        return ((v.x() - u.x()) * (q.y() - u.y()) - (v.y() - u.y()) * (q.x() - u.x())) /
                               length;
                    };
                    const double s1 = side(a, b, p), s2 = side(b, c, p), s3 = side(c, a, p);
                    const double margin = 1.5;
                    // All three distances on one side means inside, for either winding, since a
                    // part of the page that has turned over winds the other way. The margin widens
                    // each triangle, so pixels near an edge count as covered and only clear ones
                    // are compared.
                    if ((s1 >= -margin && s2 >= -margin && s3 >= -margin) ||
                        (s1 <= margin && s2 <= margin && s3 <= margin))
                        uncovered[size_t(y * w + x)] = false;
                }
        }
    };
    cover(vertices);
    // A shadow covers pixels only when it is switched on and the curl also stays below the light.
    if (curl.shadow &&
        CNvPageCurl::ShadowCast(Shape(curl.angle, curl.progress, curl.mode, curl.radius), page)) {
        // The shadow's vertices keep the order of the page's, because cover reads both meshes
        // through the same indices.
        std::vector<SNvPageCurlVertex> shadow;
        for (const SNvPageCurlVertex& v : vertices)
            shadow.push_back(CNvPageCurl::ShadowOf(v));
        cover(shadow);
    }
    return uncovered;
}

TEST(PageCurl, ProgressZeroIsThePageOverBlackUnderItsShadowInEitherStorageOrderAndOutput)
{
    VANTREL_REQUIRE_GL();
    OnRenderThread([](CZebContext* c) {
        SDetailRig rig(c, NvCreatePageCurlEffect, "page curl");
        CNvComPtr<INvVideoEffect> fromRegistry;
        EXPECT_EQ(
            NvCreateVideoEffect("page curl", rig.manager.Get(), true, fromRegistry.ReleaseAndGetAddressOf()),
            NV_NOERROR);
        SNvEffectInfo info;
        ASSERT_EQ(fromRegistry->GetEffectInfo(&info), NV_NOERROR);
        EXPECT_EQ(info.maxInputCount, 2);
        EXPECT_EQ(info.progressParamId, NV_PAGE_CURL_PARAM_TRANSITION_PROGRESS);
        const SPicture picture = Smooth(64, 36);
        // Not every combination is drawn: the rows mix angles in several quadrants with both
        // shadow settings, both storage orders and both formats. At progress 0 the angle must make
        // no difference to the picture.
        const struct
        {
            double angle;
            bool shadow, bottomUp;
            int32_t format;
        } rows[] = {{70, true, false, NV_PIXFMT_GPU_RGBA8},   {70, true, true, NV_PIXFMT_GPU_RGBA8},
                    {0, true, true, NV_PIXFMT_GPU_RGBA8},     {90, false, false, NV_PIXFMT_GPU_RGBA8},
                    {200, false, true, NV_PIXFMT_GPU_RGBA8},  {300, true, false, NV_PIXFMT_GPU_RGBA8},
                    {135, true, true, NV_PIXFMT_GPU_RGBA16F}, {70, false, false, NV_PIXFMT_GPU_RGBA16F}};
        for (const auto& row : rows) {
            // The input has the same format as the output, so the half-float rows carry half
            // floats from end to end.
            CNvComPtr<INvVideoFrame> in = row.format == NV_PIXFMT_GPU_RGBA16F
                                              ? HalfPictureFrame(rig, picture, row.bottomUp)
                                              : rig.Frame(picture, NV_PIXFMT_GPU_RGBA8, row.bottomUp);
            SCurl curl;
            curl.angle = row.angle;
            curl.shadow = row.shadow;
            SPicture got;
            ASSERT_EQ(rig.Render(in.Get(), Curl(curl), row.format, &got), NV_NOERROR);
            EXPECT_EQ(
                CompareMostly(got, FlatReference(picture, row.shadow), 1.5 / 255, 4.0 / 255, 0.01, "flat"), 0)
                << row.angle << " shadow " << row.shadow << " bottom-up " << row.bottomUp << " format "
                << row.format;
        }
        // A page 1600 wide curls with 2r = 960, at or above the light: no shadow is cast, even at
        // progress 0 with the shadow on.
        const SPicture wide = Smooth(1600, 24);
        CNvComPtr<INvVideoFrame> in = rig.Frame(wide, NV_PIXFMT_GPU_RGBA8, true);
        SCurl big;
        big.radius = 1;
        SPicture got;
        ASSERT_EQ(rig.Render(in.Get(), Curl(big), NV_PIXFMT_GPU_RGBA8, &got), NV_NOERROR);
        EXPECT_EQ(CompareMostly(got, FlatReference(wide, false), 1.5 / 255, 4.0 / 255, 0.01, "no shadow"), 0);
    });
}

TEST(PageCurl, HalfWayWithTwoInputsInput1ShowsWhereNoPageNorShadowLies)
{
    VANTREL_REQUIRE_GL();
    OnRenderThread([](CZebContext* c) {
        SDetailRig rig(c, NvCreatePageCurlEffect, "page curl");
        const int w = 64, h = 36;
        // A plain colour, so that pixels still showing the page can be told by their value alone
        // when they are counted below.
        const SPicture first = Solid(w, h, {0.9, 0.2, 0.1, 1});
        const SPicture second = Smooth(w, h);
        const SCurl rows[] = {{0.5, 70, 0.5, 0, true},  {0.5, 70, 0.5, 1, false}, {0.3, 200, 0.3, 0, true},
                              {0.45, 0, 0.5, 0, false}, {0.5, 300, 0.4, 1, true}, {0.4, 120, 0.5, 0, true}};
        for (bool bottomUp : {false, true})
            for (const SCurl& row : rows) {
                CNvComPtr<INvVideoFrame> in0 = rig.Frame(first, NV_PIXFMT_GPU_RGBA8, bottomUp);
                // Input 1 is stored the opposite way round from input 0, so using one input's
                // orientation for both would turn a picture upside down and fail.
                CNvComPtr<INvVideoFrame> in1 = rig.Frame(second, NV_PIXFMT_GPU_RGBA8, !bottomUp);
                CNvComPtr<INvVideoFrame> out = GpuFrame(rig.manager.Get(), NV_PIXFMT_GPU_RGBA8, Geo(w, h));
                // Marks the output beforehand, so that a pixel the effect leaves undrawn can be
                // recognised.
                rig.Sentinel(out.Get());
                CNvComPtr<INvEffectSettings> s = rig.Settings(Curl(row));
                // The transition's progress is the only one read with two inputs.
                s->SetFloatParam(NV_PAGE_CURL_PARAM_PROGRESS, 0);
                INvVideoFrame* inputs[2] = {in0.Get(), in1.Get()};
                ASSERT_EQ(rig.effect->Render(inputs, 2, out.Get(), s.Get(), nullptr, 0), NV_NOERROR);
                const SPicture got = ReadBack(c, out.Get());
                const std::vector<bool> uncovered = Uncovered(row, w, h);
                // Both counts must pass a twentieth of the picture, 115 of 2304 pixels. Without
                // that the comparison could succeed with no uncovered pixel to look at, or with
                // the page gone altogether.
                int revealed = 0, page = 0;
                for (int y = 0; y < h; ++y)
                    for (int x = 0; x < w; ++x) {
                        if (uncovered[size_t(y * w + x)]) {
                            ++revealed;
                            for (int ch = 0; ch < 4; ++ch)
                                ASSERT_NEAR(got.at(x, y)[ch], second.at(x, y)[ch], 1.0 / 255)
                                    << x << "," << y << " angle " << row.angle << " bottom-up " << bottomUp;
                        }
                        page += std::abs(got.at(x, y).r - 0.9) < 2.0 / 255 &&
                                std::abs(got.at(x, y).g - 0.2) < 2.0 / 255;
                    }
                EXPECT_GT(revealed, w * h / 20) << row.angle << " " << row.progress;
                EXPECT_GT(page, w * h / 20) << "the flat rest of the page is still there: angle " << row.angle
                                            << " progress " << row.progress << " bottom-up " << bottomUp;
                EXPECT_EQ(got.at(0, 0).g == 0.0 && got.at(0, 0).r == 1.0, false) << "the sentinel is covered";
            }
        // At progress 0 the page hides input 1 wholly.
        CNvComPtr<INvVideoFrame> in0 = rig.Frame(first);
        CNvComPtr<INvVideoFrame> in1 = rig.Frame(second);
        CNvComPtr<INvVideoFrame> out = GpuFrame(rig.manager.Get(), NV_PIXFMT_GPU_RGBA8, Geo(w, h));
        CNvComPtr<INvEffectSettings> s = rig.Settings(Curl({}));
        // The progress for one input is set far from 0 on purpose: if it were read here, the page
        // would curl and input 1 would show. The first picture is opaque, so the shadow under it
        // cannot be seen either.
        s->SetFloatParam(NV_PAGE_CURL_PARAM_PROGRESS, 0.7);
        INvVideoFrame* inputs[2] = {in0.Get(), in1.Get()};
        ASSERT_EQ(rig.effect->Render(inputs, 2, out.Get(), s.Get(), nullptr, 0), NV_NOERROR);
        EXPECT_EQ(Compare(ReadBack(c, out.Get()), first, 1.0 / 255, "progress 0"), 0);
        // With one input the uncovered part is opaque black.
        SPicture got;
        SCurl half;
        half.progress = 0.5;
        // With the shadow off, the ground has alpha 1 wherever the page is not; under a shadow it
        // would be 0.75.
        half.shadow = false;
        ASSERT_EQ(rig.Render(in0.Get(), Curl(half), NV_PIXFMT_GPU_RGBA8, &got), NV_NOERROR);
        const std::vector<bool> uncovered = Uncovered(half, w, h);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                if (uncovered[size_t(y * w + x)]) {
                    ASSERT_EQ(got.at(x, y).r, 0.0) << x << "," << y;
                    ASSERT_EQ(got.at(x, y).a, 1.0) << x << "," << y;
                }
    });
}

TEST(PageCurl, HalfFloatProgramsOnlyForHalfFloatAndSkippedDrawsCopyTheInputAndFail)
{
    VANTREL_REQUIRE_GL();
    OnRenderThread([](CZebContext* c) {
        SDetailRig rig(c, NvCreatePageCurlEffect, "page curl");
        SCurl curl;
        curl.progress = 0.4;
        // Comes first, while this rig's effect has not drawn anything yet, because it looks at the
        // first use of the half-float program.
        ExpectHalfFloatProgramBuiltOnceOnFirstUse(rig, Curl(curl), ":/shaders/PageCurl.frag.kvc");
        const SPicture picture = Smooth(12, 8);
        CNvComPtr<INvVideoFrame> in = rig.Frame(picture);
        SPicture got;
        {
            CapturedStderr err;
            // The setting outlasts the call, so it is put back to 0 right after the draw;
            // otherwise the later blocks could fail for this reason instead of their own.
            NvFailGpuBufferWritesForTests(1);
            EXPECT_EQ(rig.Render(in.Get(), Curl(curl), NV_PIXFMT_GPU_RGBA8, &got), NV_E_FAIL);
            NvFailGpuBufferWritesForTests(0);
            EXPECT_TRUE(err.Take().contains("Failed to map the"));
            EXPECT_EQ(Compare(got, picture, 0.5 / 255, "copied on a failed mapping"), 0);
        }
        {
            CNvComPtr<INvVideoFrame> real = GpuFrame(rig.manager.Get(), NV_PIXFMT_GPU_RGBA8, Geo(12, 8));
            auto thief = CNvComPtr<CCommandThiefFrame>::Adopt(new CCommandThiefFrame(real.Get(), c));
            CNvComPtr<INvEffectSettings> s = rig.Settings(Curl(curl));
            INvVideoFrame* inputs[1] = {in.Get()};
            CapturedStderr err;
            // The result is kept and judged only after the encoding has been ended, and that is
            // done only once Stolen() has confirmed that the thief came into play. The blocks
            // below draw on the same context.
            const NvResult r = rig.effect->Render(inputs, 1, thief.Get(), s.Get(), nullptr, 0);
            ASSERT_TRUE(thief->Stolen());
            c->EndCommandEncoding();
            EXPECT_EQ(r, NV_E_FAIL);
            EXPECT_FALSE(err.Take().isEmpty());
        }
        {
            // The programs must be dropped first: an effect that still held its program would draw
            // without looking for the hidden shader.
            rig.effect->CleanupRenderer();
            CapturedStderr err;
            NvHideShaderForTests(QStringLiteral(":/shaders/PageCurl.vert.kvc"));
            EXPECT_EQ(rig.Render(in.Get(), Curl(curl), NV_PIXFMT_GPU_RGBA8, &got), NV_E_FAIL);
            NvHideShaderForTests(QString());
            EXPECT_TRUE(err.Take().contains("Failed to build the page curl program!"));
            EXPECT_EQ(Compare(got, picture, 0.5 / 255, "copied without a program"), 0);
        }
        // Two inputs without common pipelines: input 1 cannot be drawn.
        {
            // This manager borrows the rig's GPU allocator but offers no common pipelines.
            // Creating the effect still succeeds; the lack shows only when a second input has to
            // be drawn.
            auto bare = CNvComPtr<CNoPipelinesResourceManager>::Adopt(new CNoPipelinesResourceManager());
            bare->gpuAllocator = rig.manager->gpuAllocator;
            CNvComPtr<INvVideoEffect> effect;
            ASSERT_EQ(NvCreatePageCurlEffect("page curl", bare.Get(), 1, effect.ReleaseAndGetAddressOf()),
                      NV_NOERROR);
            CNvComPtr<INvVideoFrame> out = GpuFrame(rig.manager.Get(), NV_PIXFMT_GPU_RGBA8, Geo(12, 8));
            CNvComPtr<INvEffectSettings> s;
            ASSERT_EQ(effect->CreateEffectSettings(s.ReleaseAndGetAddressOf()), NV_NOERROR);
            // There is no rig around this effect, so the filler is applied directly to settings
            // that the effect itself created.
            Curl(curl)(s.Get());
            INvVideoFrame* inputs[2] = {in.Get(), in.Get()};
            CapturedStderr err;
            EXPECT_EQ(effect->Render(inputs, 2, out.Get(), s.Get(), nullptr, 0), NV_E_FAIL);
            EXPECT_TRUE(err.Take().contains("No common pipelines"));
        }
        // After all these failures the same effect must draw again, building anew the program it
        // could not build before, and no GL error may be left over.
        EXPECT_EQ(rig.Render(in.Get(), Curl(curl), NV_PIXFMT_GPU_RGBA8, &got), NV_NOERROR);
        EXPECT_EQ(GlErrors(), 0);
        ExpectNoContextFails(c, rig, Curl(curl));
    });
}

} // namespace page_curl_tests
} // namespace vantrel::test
