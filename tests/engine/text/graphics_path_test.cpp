// Graphics paths: building rules, conversion to and from QPainterPath, the iterator, the closed
// stroker (areas of a stroked square per join, thin widths, curves, refusal of non-finite input)
// and the small float buffers.

#include "engine/text/nv_graphics_path.h"
#include "tests/support/capture_stderr.h"

#include <QPainterPath>
#include <QPolygonF>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>

using vantrel::test::CapturedStderr;

namespace {

// Lets unique_ptr end ownership through Release() instead of delete. Each PathPtr makes that call
// once for the pointer it was given, so one raw path must not go into two of them.
struct PathDeleter
{
    void operator()(CNvGraphicsPath* path) const
    {
        if (path)
            path->Release();
    }
};
using PathPtr = std::unique_ptr<CNvGraphicsPath, PathDeleter>;

PathPtr NewPath()
{
    return PathPtr(new CNvGraphicsPath());
}

// Only three sides are drawn. The fourth, from the last corner back to (0, 0), is left to the
// stroker, which closes each contour itself. Clockwise is meant with y pointing down: (0,0),
// (side,0), (side,side), (0,side).
PathPtr Square(float side, bool clockwise = true)
{
    PathPtr path = NewPath();
    path->MoveTo({0, 0});
    if (clockwise) {
        path->LineTo({side, 0});
        path->LineTo({side, side});
        path->LineTo({0, side});
    } else {
        path->LineTo({0, side});
        path->LineTo({side, side});
        path->LineTo({side, 0});
    }
    return path;
}

// Non-zero winding coverage measured on a fine grid, for outlines whose contours overlap.
double WindingArea(const QPainterPath& path, double step = 0.04)
{
    // Works on a copy because the fill rule has to change: Qt's default odd-even rule would turn
    // areas covered twice by overlapping contours into holes.
    QPainterPath filled = path;
    filled.setFillRule(Qt::WindingFill);
    const QRectF box = filled.boundingRect();
    double area = 0;
    // Samples the centre of each grid cell and adds step² per hit, 0.0016 at the default step. A
    // 12 × 12 box takes 300 × 300 samples, so a larger shape needs a coarser step to stay quick.
    // An empty path has an empty box and gives 0.
    for (double y = box.top() + step / 2; y < box.bottom(); y += step)
        for (double x = box.left() + step / 2; x < box.right(); x += step)
            area += filled.contains(QPointF(x, y)) ? step * step : 0;
    return area;
}

// Walks the outline with the iterator's own closing turned off, so each contour has to return to
// its start by its own segments. An empty path passes, which the callers with extreme input rely
// on.
bool ContoursAreClosedAndFinite(const CNvGraphicsPath& path)
{
    SNvGraphicsPathIterator it;
    it.Init(&path, false);
    SNvGraphicsPathIterator::SElement e;
    CNvPointF first, last;
    // Set once a segment has followed a move. A move with nothing after it therefore counts as
    // closed.
    bool open = false;
    // The tolerance is 0.001 for coordinates up to 1 and a thousandth of the larger value beyond
    // that, so at 1e6 a gap of 1000 still passes. A fixed tolerance would reject huge contours for
    // float rounding alone.
    auto near = [](float a, float b) { return std::fabs(a - b) <= 1e-3f * std::max(1.f, std::max(std::fabs(a), std::fabs(b))); };
    auto closes = [&] { return !open || (near(first.x, last.x) && near(first.y, last.y)); };
    while (it.Next(&e) != SNvGraphicsPathIterator::EndElement) {
        for (const CNvPointF& p : e.points)
            if (!std::isfinite(p.x) || !std::isfinite(p.y))
                return false;
        // A new move ends the contour before it, so that one is checked before its start point is
        // overwritten.
        if (e.kind == SNvGraphicsPathIterator::MoveElement) {
            if (!closes())
                return false;
            first = last = e.points[1];
            open = false;
        } else {
            // The kind doubles as the index of the segment's end point: points[0] is the current
            // point, a line ends at points[1] and a quad at points[2].
            last = e.points[e.kind];
            open = true;
        }
    }
    // The last contour has no later move to trigger its check.
    return closes();
}

} // namespace

TEST(GraphicsPath, BuildingRules)
{
    PathPtr path = NewPath();
    EXPECT_TRUE(path->IsEmpty());
    path->MoveTo({1, 1});
    // A move straight after a move replaces it: one command remains, holding (2, 2), and the path
    // still counts as empty.
    path->MoveTo({2, 2});
    EXPECT_TRUE(path->IsEmpty());
    ASSERT_EQ(path->Commands().size(), 1u);
    EXPECT_FLOAT_EQ(path->Points()[0].x, 2.f);
    // A line of about 0.000005 is dropped as coincident with the current point, while the next
    // one, of about 0.00002, is kept. The limit lies between the two.
    path->LineTo({2.000005f, 2.f});
    EXPECT_EQ(path->Commands().size(), 1u);
    path->LineTo({2.00002f, 2.f});
    EXPECT_EQ(path->Commands().size(), 2u);

    PathPtr implicit = NewPath();
    // Drawing without a move first inserts one at the origin, so the quad leaves two commands
    // behind.
    implicit->QuadTo({1, 1}, {2, 0});
    ASSERT_EQ(implicit->Commands().size(), 2u);
    EXPECT_EQ(implicit->Commands()[0], CNvGraphicsPath::Move);
    EXPECT_FLOAT_EQ(implicit->Points()[0].x, 0.f);
    EXPECT_FALSE(implicit->IsEmpty());
}

TEST(GraphicsPath, QPainterPathRoundTrip)
{
    QPainterPath source;
    source.moveTo(0, 0);
    source.lineTo(10, 0);
    source.cubicTo(12, 3, 12, 7, 10, 10);
    // The current point (10, 10) differs from the start, so Qt adds a line back to (0, 0). That is
    // the second 1 in the expected commands.
    source.closeSubpath();
    source.moveTo(20, 20);
    source.lineTo(25, 20);
    PathPtr path(CNvGraphicsPath::FromQPainterPath(source));
    const std::vector<uint8_t> expected = {0, 1, 3, 1, 0, 1};
    EXPECT_EQ(path->Commands(), expected);
    const QPainterPath back = path->ToQPainterPath();
    // Qt stores a cubic as three elements while the path keeps it as one command, so the six
    // commands must come back as eight elements.
    ASSERT_EQ(back.elementCount(), source.elementCount());
    for (int i = 0; i < back.elementCount(); ++i) {
        EXPECT_EQ(back.elementAt(i).type, source.elementAt(i).type) << i;
        EXPECT_NEAR(back.elementAt(i).x, source.elementAt(i).x, 1e-5) << i;
        EXPECT_NEAR(back.elementAt(i).y, source.elementAt(i).y, 1e-5) << i;
    }
    EXPECT_TRUE(PathPtr(CNvGraphicsPath::FromQPainterPath(QPainterPath()))->IsEmpty());
    PathPtr onlyMove = NewPath();
    onlyMove->MoveTo({3, 3});
    // QPainterPath also reports a lone move as empty, so this holds whether or not the move is
    // carried over.
    EXPECT_TRUE(onlyMove->ToQPainterPath().isEmpty());
    EXPECT_TRUE(PathPtr(onlyMove->StrokeOutline(2, 1))->IsEmpty());
}

TEST(GraphicsPath, IteratorClosesSubpathsWhenAsked)
{
    PathPtr path = NewPath();
    path->MoveTo({0, 0});
    path->LineTo({4, 0});
    path->QuadTo({4, 4}, {0, 4});
    path->MoveTo({10, 10});
    path->LineTo({12, 10});
    path->MoveTo({50, 50}); // a trailing move ends the iteration
    // Kinds are 0 move, 1 line, 2 quad and 4 end. With closing on, each subpath gains one line
    // back to its start: after the quad in the first, after the line in the second. The trailing
    // move shows up in neither row.
    const struct { bool close; std::vector<int> kinds; } rows[] = {
        {false, {0, 1, 2, 0, 1, 4}},
        {true, {0, 1, 2, 1, 0, 1, 1, 4}},
    };
    for (const auto& row : rows) {
        SNvGraphicsPathIterator it;
        it.Init(path.get(), row.close);
        SNvGraphicsPathIterator::SElement e;
        std::vector<int> kinds;
        int kind;
        // The end element is recorded too. The cap of 20 keeps an iterator that never ends from
        // hanging the test.
        do {
            kind = it.Next(&e);
            kinds.push_back(kind);
        } while (kind != SNvGraphicsPathIterator::EndElement && kinds.size() < 20);
        EXPECT_EQ(kinds, row.kinds) << row.close;
    }
    SNvGraphicsPathIterator it;
    it.Init(path.get(), true);
    SNvGraphicsPathIterator::SElement e;
    it.Next(&e);
    it.Next(&e);
    it.Next(&e);
    ASSERT_EQ(e.kind, SNvGraphicsPathIterator::QuadElement);
    EXPECT_FLOAT_EQ(e.points[0].x, 4.f); // the current point comes first
    EXPECT_FLOAT_EQ(e.points[2].y, 4.f);
    // The fourth element is the added closing line, from (0, 4) back to the subpath's start at (0,
    // 0).
    it.Next(&e);
    ASSERT_EQ(e.kind, SNvGraphicsPathIterator::LineElement);
    EXPECT_FLOAT_EQ(e.points[1].x, 0.f);
    EXPECT_FLOAT_EQ(e.points[1].y, 0.f);
}

TEST(GraphicsPathStroke, SquareAreasPerJoin)
{
    // Side 10, width 2: the ring between the squares of side 12 and 8 is 80 with mitred corners,
    // 4 × ½ less with bevelled ones, in between with round ones; either orientation.
    for (bool clockwise : {true, false}) {
        PathPtr square = Square(10, clockwise);
        const double miter = WindingArea(PathPtr(square->StrokeOutline(2, CNvGraphicsPath::MiterJoin))->ToQPainterPath());
        const double bevel = WindingArea(PathPtr(square->StrokeOutline(2, CNvGraphicsPath::BevelJoin))->ToQPainterPath());
        const double round = WindingArea(PathPtr(square->StrokeOutline(2, CNvGraphicsPath::RoundJoin))->ToQPainterPath());
        EXPECT_NEAR(miter, 80.0, 0.5) << clockwise;
        EXPECT_NEAR(bevel, 78.0, 0.3) << clockwise;
        // A round corner covers a quarter disc, π/4 ≈ 0.785, where a mitre covers 1 and a bevel
        // 0.5. The expected area is about 80 − 4 × 0.215 = 79.14, well inside both margins.
        EXPECT_GT(round, bevel + 0.5) << clockwise;
        EXPECT_LT(round, miter - 0.2) << clockwise;
    }
    PathPtr square = Square(10);
    PathPtr round(square->StrokeOutline(2, CNvGraphicsPath::RoundJoin));
    int cubics = 0;
    for (uint8_t c : round->Commands())
        cubics += c == CNvGraphicsPath::Cubic;
    EXPECT_EQ(cubics, 4); // one per outer corner
    const QRectF box = PathPtr(square->StrokeOutline(2, CNvGraphicsPath::MiterJoin))->ToQPainterPath().boundingRect();
    // The mitred outline reaches half the width, 1, beyond the square's 0 to 10.
    EXPECT_NEAR(box.left(), -1.0, 1e-4);
    EXPECT_NEAR(box.right(), 11.0, 1e-4);
}

TEST(GraphicsPathStroke, ThinWidthsAndOpenPolylines)
{
    PathPtr square = Square(10);
    // Width 0.01 gives an empty path and 0.02 below still gives an outline, so the cutoff lies
    // between them. A negative width is treated like one that is too thin.
    EXPECT_TRUE(PathPtr(square->StrokeOutline(0.01f, 1))->IsEmpty());
    EXPECT_TRUE(PathPtr(square->StrokeOutline(-3.f, 1))->IsEmpty());
    PathPtr thin(square->StrokeOutline(0.02f, 1));
    EXPECT_FALSE(thin->IsEmpty());
    const QRectF thinBox = thin->ToQPainterPath().boundingRect();
    EXPECT_NEAR(thinBox.left(), -0.01, 1e-4);
    EXPECT_NEAR(thinBox.bottom(), 10.01, 1e-4);

    // An open polyline is closed first: its closing edge is stroked too.
    PathPtr open = NewPath();
    open->MoveTo({0, 0});
    open->LineTo({10, 0});
    open->LineTo({10, 10});
    PathPtr stroke(open->StrokeOutline(1, CNvGraphicsPath::BevelJoin));
    QPainterPath q = stroke->ToQPainterPath();
    q.setFillRule(Qt::WindingFill);
    EXPECT_TRUE(q.contains(QPointF(5, 5)));   // on the closing diagonal
    // The nearest edge is x = 10 at distance 2, and the stroke reaches only 0.5 from each edge.
    EXPECT_FALSE(q.contains(QPointF(8, 3)));  // inside the triangle, off the stroke
    EXPECT_TRUE(ContoursAreClosedAndFinite(*stroke));
}

TEST(GraphicsPathStroke, CurvesAndCollinearTurns)
{
    // A circle of radius 10 stroked with width 2 is a ring of area π(11² − 9²) = 40π.
    QPainterPath circle;
    circle.addEllipse(QPointF(0, 0), 10, 10);
    PathPtr path(CNvGraphicsPath::FromQPainterPath(circle));
    PathPtr ring(path->StrokeOutline(2, CNvGraphicsPath::RoundJoin));
    EXPECT_TRUE(ContoursAreClosedAndFinite(*ring));
    EXPECT_NEAR(WindingArea(ring->ToQPainterPath()), 40.0 * M_PI, 0.6);

    // A collinear cubic that runs forward and back turns into lines through its turning point.
    PathPtr backAndForth = NewPath();
    backAndForth->MoveTo({0, 0});
    backAndForth->CubicTo({10, 0}, {10, 0}, {2, 0});
    // Brings the segment lists up to date with the commands before they are read; there is one
    // list per subpath.
    backAndForth->RebuildSegmentsIfChanged();
    ASSERT_EQ(backAndForth->Segments().size(), 1u);
    const auto& segments = backAndForth->Segments()[0];
    ASSERT_EQ(segments.size(), 3u); // out to the turning point, back, and the closing line
    for (const SNvPathSegment& s : segments)
        EXPECT_EQ(s.type, 0u);
    // x(t) = 30t − 30t² + 2t³, whose derivative is zero at t ≈ 0.528, giving x ≈ 7.771. The other
    // root lies outside 0 to 1.
    EXPECT_NEAR(segments[0].p[1].x, 7.771f, 0.01f); // where 30 − 60t + 6t² = 0
    EXPECT_EQ(segments[1].joinKind, 1u);
    PathPtr stroked(backAndForth->StrokeOutline(1, CNvGraphicsPath::RoundJoin));
    QPainterPath q = stroked->ToQPainterPath();
    q.setFillRule(Qt::WindingFill);
    EXPECT_TRUE(q.contains(QPointF(7.2, 0.2)));
    // The stroke ends near 7.771 + 0.5 = 8.27. A stroke led out to the control points at x = 10
    // would cover this point.
    EXPECT_FALSE(q.contains(QPointF(9, 0)));

    // A quadratic whose control lies on the chord is a line; a bent one stays a curve.
    PathPtr quads = NewPath();
    quads->MoveTo({0, 0});
    quads->QuadTo({5, 0}, {10, 0});
    quads->QuadTo({10, 10}, {0, 10});
    quads->RebuildSegmentsIfChanged();
    ASSERT_EQ(quads->Segments().size(), 1u);
    EXPECT_EQ(quads->Segments()[0][0].type, 0u);
    EXPECT_EQ(quads->Segments()[0][1].type, 1u);
}

TEST(GraphicsPathStroke, NonFinitePointsAreRefused)
{
    const float values[] = {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                            -std::numeric_limits<float>::infinity()};
    for (float v : values) {
        PathPtr path = Square(10);
        path->LineTo({v, 5});
        // Must exist before the stroke call, or the warning would be written before the capture
        // starts.
        CapturedStderr err;
        PathPtr stroke(path->StrokeOutline(2, CNvGraphicsPath::MiterJoin));
        EXPECT_TRUE(stroke->IsEmpty()) << v;
        EXPECT_TRUE(stroke->HasOnlyFinitePoints());
        EXPECT_TRUE(err.Take().contains("non-finite")) << v;
    }
    // The side is finite, but 3e38 plus half the width is 3.5e38, above the largest float of about
    // 3.4e38. The result may be empty or an outline, as long as no overflowed coordinate gets into
    // it.
    PathPtr huge = Square(3e38f);
    EXPECT_TRUE(ContoursAreClosedAndFinite(*PathPtr(huge->StrokeOutline(1e38f, CNvGraphicsPath::RoundJoin))));
}

TEST(SmallFloatBuffers, ResizeMovesBetweenInlineAndHeapStorage)
{
    SmallFloatBuffer64 buffer;
    buffer.Resize(10, 64);
    EXPECT_EQ(buffer.data, buffer.inlineData);
    for (int i = 0; i < 10; ++i)
        buffer.data[i] = float(i);
    // The first argument is the size, the second the wanted capacity. Asking for more than the 64
    // inline floats moves the data to the heap, and the values already written must move along.
    buffer.Resize(100, 100);
    EXPECT_NE(buffer.data, buffer.inlineData);
    EXPECT_EQ(buffer.capacity, 100);
    EXPECT_EQ(buffer.size, 100);
    EXPECT_FLOAT_EQ(buffer.data[9], 9.f);
    buffer.Resize(5, 64);
    EXPECT_EQ(buffer.data, buffer.inlineData);
    EXPECT_EQ(buffer.capacity, 64);
    EXPECT_FLOAT_EQ(buffer.data[4], 4.f);
    SmallFloatBuffer256 large;
    large.Resize(300, 300);
    large.data[299] = 1.f;
    // A wanted capacity of 10 fits inline, so the buffer returns there and reports the full 256,
    // which also holds the 200 elements.
    large.Resize(200, 10);
    EXPECT_EQ(large.data, large.inlineData);
    EXPECT_EQ(large.capacity, 256);
}

TEST(GraphicsPathStroke, RandomPathsGiveFiniteClosedOutlines)
{
    // Seeded random paths of every command kind, with coincident points, huge and tiny
    // coordinates: every stroke is finite and made of closed contours.
    uint32_t state = 12345;
    auto next = [&state] {
        state = state * 1664525u + 1013904223u;
        // The low bits of a generator modulo 2³² repeat after very short cycles, and the callers
        // take small remainders, so the lowest eight bits are dropped.
        return state >> 8;
    };
    // Five draws in eight fall in −100 to 99.99. The others give zero, a whole number from 0 to 2,
    // or a value up to 999,000, so one path can mix very different scales.
    auto coordinate = [&]() -> float {
        switch (next() % 8) {
        case 0:
            return 0.f;
        case 1:
            return float(next() % 3); // many coincident points
        case 2:
            return 1e6f * float(next() % 1000) / 1000.f;
        default:
            return float(next() % 20000) / 100.f - 100.f;
        }
    };
    for (int round = 0; round < 300; ++round) {
        PathPtr path = NewPath();
        const int commands = 1 + int(next() % 12);
        for (int i = 0; i < commands; ++i) {
            switch (next() % 4) {
            case 0:
                path->MoveTo({coordinate(), coordinate()});
                break;
            case 1:
                path->LineTo({coordinate(), coordinate()});
                break;
            case 2:
                path->QuadTo({coordinate(), coordinate()}, {coordinate(), coordinate()});
                break;
            default:
                path->CubicTo({coordinate(), coordinate()}, {coordinate(), coordinate()}, {coordinate(), coordinate()});
                break;
            }
        }
        // Widths run from 0 to 39.99, so some rounds fall below the thin limit and yield an empty
        // outline, which passes as well.
        const float width = float(next() % 4000) / 100.f;
        for (int join = 0; join < 3; ++join) {
            CapturedStderr quiet; // deep curves may warn about the extruder's depth
            PathPtr stroke(path->StrokeOutline(width, join));
            ASSERT_TRUE(ContoursAreClosedAndFinite(*stroke)) << round << " join " << join;
        }
    }
}
