// The host side of "shape": the path and gradient description parsers (malformed parts skipped,
// either letter case, the exact number count), the rectangle, rounded rectangle and ellipse
// outlines (radius clamp, square corners at a tiny radius), and the context's cache of the built
// outline (kept when only other values or a relative 1e-6 change, rebuilt otherwise).

#include "engine/effects/nv_effect_settings.h"
#include "engine/effects/nv_shape.h"
#include "tests/engine/effects/test_video_effect_support.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

using Commands = std::vector<uint8_t>;
// Short aliases let the tables below spell an expected command list in the same letters as the
// description text it comes from.
constexpr uint8_t M = SNvShapePath::Move, L = SNvShapePath::Line, Q = SNvShapePath::Quad,
                  C = SNvShapePath::Cubic;

// Compares each coordinate with an absolute tolerance, strictly below 0.001, so expected values
// may be written with rounded constants. A NaN coordinate fails, since any comparison with NaN is
// false.
bool Near(const CNvPointF& p, float x, float y)
{
    return std::abs(p.x - x) < 1e-3f && std::abs(p.y - y) < 1e-3f;
}

} // namespace

TEST(ShapePath, NumbersNeedParenthesesAndTheirExactCount)
{
    const struct
    {
        const char* text;
        // How many numbers the caller demands: the parser reports failure both for too few and for
        // too many, so "(1)" and "(1,2,3)" are each refused when 2 is asked for.
        int expected;
        bool ok;
        std::vector<float> numbers;
    } rows[] = {
        {"(0,0)", 2, true, {0, 0}},
        {"(1.5, -2)", 2, true, {1.5f, -2}},
        {"(1,,2)", 2, true, {1, 2}}, // empty parts dropped
        {"(a,2)", 2, true, {0, 2}},  // unreadable text reads 0
        {"(1,2,3,4,5,6)", 6, true, {1, 2, 3, 4, 5, 6}},
        {"(1,2,3)", 2, false, {}},
        {"(1)", 2, false, {}},
        {"()", 2, false, {}},
        {"(1,2", 2, false, {}},
        {"1,2)", 2, false, {}},
        {" (1,2)", 2, false, {}}, // nothing may stand before the parenthesis
        {"", 2, false, {}},
        {"(", 2, false, {}},
    };
    for (const auto& row : rows) {
        std::vector<float> numbers;
        EXPECT_EQ(NvParseShapePathNumbers(QString::fromUtf8(row.text), row.expected, &numbers), row.ok)
            << row.text;
        // The numbers are compared only for accepted text; what a refused parse leaves in the
        // vector is not pinned down here.
        if (row.ok) {
            EXPECT_EQ(numbers, row.numbers) << row.text;
        }
    }
    // The text is well formed and the count matches, so only the null output can cause this
    // refusal.
    EXPECT_FALSE(NvParseShapePathNumbers("(1,2)", 2, nullptr));
}

TEST(ShapePath, DescriptionsBuildTheirCommandsAndSkipMalformedParts)
{
    const struct
    {
        const char* text;
        Commands commands;
        // Points are counted over the whole outline: a move or a line adds one, a quad two and a
        // cubic three. The first row therefore gives 1 + 1 + 2 + 3 + 1 = 8.
        size_t points;
        // Emptiness is not the same as having no commands: the row with a lone move keeps one
        // command and one point and still counts as empty.
        bool empty;
    } rows[] = {
        {"M(0,0);L(100,0);Q(150,50,100,100);C(50,150,0,150,0,100);L(0,0)", {M, L, Q, C, L}, 8, false},
        {"m(0,0);l(10,0);q(1,2,3,4);c(1,2,3,4,5,6)", {M, L, Q, C}, 7, false},
        {"M (0,0);L(10,0)", {L}, 1, false},                         // a blank before the parenthesis
        {"X(1,2);M(0,0);L(5,5)", {M, L}, 2, false},                 // another letter
        {"M(0,0);L(1,2,3);L(4,4);Q(1,1);C(1,2)", {M, L}, 2, false}, // wrong counts
        {" M(0,0) ; ; L(3,4) ;", {M, L}, 2, false},                 // trimmed, empty parts dropped
        {"M(5,5)", {M}, 1, true},                                   // a single move is empty
        {"", {}, 0, true},
        {";;;", {}, 0, true},
        {"M", {}, 0, true},
    };
    for (const auto& row : rows) {
        const SNvShapePath p = NvBuildShapePathFromDescription(QString::fromUtf8(row.text));
        EXPECT_EQ(p.commands, row.commands) << row.text;
        EXPECT_EQ(p.points.size(), row.points) << row.text;
        EXPECT_EQ(p.IsEmpty(), row.empty) << row.text;
    }
    // The table checks only how many points there are; this checks their order. The points lie in
    // one flat list, so index 0 belongs to the move, 1 and 2 to the quad (control, then end) and 3
    // to 5 to the cubic, whose end is last.
    const SNvShapePath p = NvBuildShapePathFromDescription("M(0,0);Q(150,50,100,100);C(50,150,0,150,0,90)");
    ASSERT_EQ(p.points.size(), 6u);
    EXPECT_TRUE(Near(p.points[1], 150, 50));
    EXPECT_TRUE(Near(p.points[2], 100, 100));
    EXPECT_TRUE(Near(p.points[5], 0, 90));
}

TEST(ShapePath, GradientsReadTwoPointsAndPairsOfStops)
{
    CNvPointF start, end;
    std::vector<SNvShapeGradientStop> stops;
    // The third part alternates colour and position, separated by bars, so its four items make two
    // stops: red at 0 and blue at 1.
    ASSERT_TRUE(NvParseShapeGradient("(-100,0);(100,0);(1,0,0,1|0|0,0,1,1|1)", &start, &end, &stops));
    EXPECT_TRUE(Near(start, -100, 0));
    EXPECT_TRUE(Near(end, 100, 0));
    ASSERT_EQ(stops.size(), 2u);
    EXPECT_EQ(stops[0].color[0], 1);
    EXPECT_EQ(stops[0].color[2], 0);
    EXPECT_EQ(stops[0].position, 0);
    EXPECT_EQ(stops[1].color[2], 1);
    EXPECT_EQ(stops[1].position, 1);

    const struct
    {
        const char* text;
        bool ok;
        // Checked on refused rows as well, so a failed parse must leave a vector that came in
        // empty still empty.
        size_t stops;
    } rows[] = {
        {"(0,0);(1,1);(1,0|0.5)", true, 1},           // missing colour components read 0
        {"(0,0);(1,1);(1,0,0,1|0|0,1,0,1)", true, 1}, // an odd last item is ignored
        {"(0,0);(1,1);(1,0,0,1)", false, 0},          // no pair
        {"(0,0);(1,1);()", false, 0},
        {"(0,0);(1,1)", false, 0},                   // two parts
        {"(0,0);(1,1);(1,0,0,1|0);(2,2)", false, 0}, // four parts
        {"0,0;(1,1);(1,0,0,1|0)", false, 0},         // a part without parentheses
        {"", false, 0},
        {";;(1,1,1,1|0)", false, 0},
    };
    for (const auto& row : rows) {
        // A fresh vector for each row keeps stops of an earlier row out of the count.
        std::vector<SNvShapeGradientStop> s;
        CNvPointF a, b;
        EXPECT_EQ(NvParseShapeGradient(QString::fromUtf8(row.text), &a, &b, &s), row.ok) << row.text;
        EXPECT_EQ(s.size(), row.stops) << row.text;
    }
    // The vector still holds the two stops of the first parse; clearing it makes sure that index 0
    // below comes from the parse that follows.
    stops.clear();
    ASSERT_TRUE(NvParseShapeGradient("(0,0);(1,1);(1,0|0.5)", &start, &end, &stops));
    EXPECT_EQ(stops[0].color[0], 1);
    // Alpha gets no special default: left out, it reads 0 like the other components, which makes
    // the stop fully transparent.
    EXPECT_EQ(stops[0].color[3], 0);
    EXPECT_EQ(stops[0].position, 0.5f);
}

TEST(ShapePath, RectanglesAndEllipses)
{
    // Square corners at a radius of 0.00001: five points, y up.
    SNvShapePath r = NvBuildShapeRectangle(10, 20, 200, 100, 0.00001f);
    // The fifth point repeats the first to close the outline. With centre (10, 20) and half sizes
    // 100 and 50, x runs from -90 to 110 and y from -30 to 70.
    EXPECT_EQ(r.commands, (Commands{M, L, L, L, L}));
    EXPECT_TRUE(Near(r.points[0], -90, 70));
    EXPECT_TRUE(Near(r.points[1], 110, 70));
    EXPECT_TRUE(Near(r.points[2], 110, -30));
    EXPECT_TRUE(Near(r.points[4], -90, 70));
    // Rounded: four lines and four quarter arcs.
    r = NvBuildShapeRectangle(0, 0, 200, 100, 10);
    // The outline starts on the top edge just after the left corner, at x = -100 + 10. Index 1
    // ends the top line, 2 and 3 are the control points of the first arc, and 4 is its end on the
    // right edge, at y = 50 - 10.
    EXPECT_EQ(r.commands, (Commands{M, L, C, L, C, L, C, L, C}));
    EXPECT_TRUE(Near(r.points[0], -90, 50));
    EXPECT_TRUE(Near(r.points[1], 90, 50));
    EXPECT_TRUE(Near(r.points[2], 90 + 0.5522847f * 10, 50));
    EXPECT_TRUE(Near(r.points[4], 100, 40));
    // A radius beyond half the shorter side is clamped: a square of radius half its side is a circle.
    r = NvBuildShapeRectangle(0, 0, 100, 100, 80);
    // The radius of 80 becomes 50, so the top line shrinks to zero length and both its ends fall
    // on (0, 50). The line is still emitted, which keeps the arc's end at index 4.
    EXPECT_TRUE(Near(r.points[0], 0, 50));
    EXPECT_TRUE(Near(r.points[1], 0, 50));
    EXPECT_TRUE(Near(r.points[4], 50, 0));
    EXPECT_TRUE(Near(r.points.back(), 0, 50));
    const SNvShapePath e = NvBuildShapeEllipse(5, -5, 40, 20);
    // Each cubic adds three points, so every third index lies on the curve. With half axes 20 and
    // 10 around (5, -5) they run top, right, bottom, left and back to the top.
    EXPECT_EQ(e.commands, (Commands{M, C, C, C, C}));
    EXPECT_TRUE(Near(e.points[0], 5, 5));
    EXPECT_TRUE(Near(e.points[3], 25, -5));
    EXPECT_TRUE(Near(e.points[6], 5, -15));
    EXPECT_TRUE(Near(e.points[9], -15, -5));
    EXPECT_TRUE(Near(e.points[12], 5, 5));
}

TEST(ShapePath, TheContextRebuildsTheOutlineOnlyWhenItsValuesChange)
{
    auto manager =
        CNvComPtr<vantrel::test::CFakeResourceManager>::Adopt(new vantrel::test::CFakeResourceManager(0));
    CNvComPtr<INvVideoEffect> effect;
    ASSERT_EQ(NvCreateShapeEffect("shape", manager.Get(), 1, effect.ReleaseAndGetAddressOf()), NV_NOERROR);
    CNvComPtr<INvEffectContext> context;
    ASSERT_EQ(effect->CreateEffectContext(0, context.ReleaseAndGetAddressOf()), NV_NOERROR);
    // The build count and the outline are reached through the concrete class. The pointer is only
    // borrowed, so the smart pointer above must stay alive while it is used.
    auto* shape = dynamic_cast<CNvShapeContext*>(context.Get());
    ASSERT_TRUE(shape);
    CNvComPtr<INvEffectSettings> s;
    ASSERT_EQ(effect->CreateEffectSettings(s.ReleaseAndGetAddressOf()), NV_NOERROR);
    s->SetFloatParam(NV_SHAPE_PARAM_WIDTH, 200);
    s->SetFloatParam(NV_SHAPE_PARAM_HEIGHT, 100);
    s->SetFloatParam(NV_SHAPE_PARAM_BORDER_RADIUS, 5);
    const struct
    {
        const char* what;
        std::function<void()> change;
        // A running total since the context was created, not a count per step, so the steps depend
        // on their order: inserting or moving one shifts the later numbers.
        int builds;
    } steps[] = {
        {"first", [] {}, 1},
        {"same", [] {}, 1},
        {"colour", [&] { s->SetColorParam(NV_SHAPE_PARAM_COLOR, 1, 0, 0, 1); }, 1},
        {"placement", [&] { s->SetFloatParam(NV_SHAPE_PARAM_ROTATION, 30); }, 1},
        {"width by 1e-6", [&] { s->SetFloatParam(NV_SHAPE_PARAM_WIDTH, 200 * (1 + 1e-6)); }, 1},
        {"width by 1e-3", [&] { s->SetFloatParam(NV_SHAPE_PARAM_WIDTH, 200.2); }, 2},
        {"radius", [&] { s->SetFloatParam(NV_SHAPE_PARAM_BORDER_RADIUS, 6); }, 3},
        {"ellipse", [&] { s->SetMenuParam(NV_SHAPE_PARAM_TYPE, 1); }, 4},
        {"radius of an ellipse", [&] { s->SetFloatParam(NV_SHAPE_PARAM_BORDER_RADIUS, 9); }, 4},
        {"centre from 0", [&] { s->SetFloatParam(NV_SHAPE_PARAM_CENTER_X, 1e-3); }, 5},
        {"path",
         [&] {
             // Both values change before the single update, so the switch to a path costs one
             // build, from 5 to 6.
             s->SetMenuParam(NV_SHAPE_PARAM_TYPE, 2);
             s->SetStringParam(NV_SHAPE_PARAM_PATH_DESC, "M(0,0);L(1,1);L(2,0)");
         },
         6},
        {"same path", [] {}, 6},
        {"other path", [&] { s->SetStringParam(NV_SHAPE_PARAM_PATH_DESC, "M(0,0);L(1,1);L(3,0)"); }, 7},
    };
    for (const auto& step : steps) {
        step.change();
        shape->UpdatePath(s.Get());
        EXPECT_EQ(shape->BuildCount(), step.builds) << step.what;
        // The outline must be present after a kept step as well as after a rebuild; stopping here
        // also protects the dereference after the loop.
        ASSERT_TRUE(shape->Path()) << step.what;
    }
    // The last description has one move and two lines, hence three points, with nothing left over
    // from earlier outlines.
    EXPECT_EQ(shape->Path()->points.size(), 3u);
    // Resetting drops the outline but not the count: the next update builds again although no
    // setting changed, taking the total from 7 to 8.
    context->Reset();
    EXPECT_FALSE(shape->Path());
    shape->UpdatePath(s.Get());
    EXPECT_EQ(shape->BuildCount(), 8);
}
