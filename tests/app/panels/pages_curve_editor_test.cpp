// The speed-curve editor and its text: reading presets and clip curves into pixels (and refusing
// text that holds no usable curve), writing text the engine takes, the scale kept per width,
// point drags with their clamps, add, delete, reset and the key-point status, and the whole road
// through a clip's curve speed with undo.

#include "tests/app/panels/pages_test_support.h"

#include "app/panels/jn_bezier_curve_editor.h"
#include "app/panels/jn_speed_curve_text.h"
#include "engine/foundation/nv_keyframe_curve.h"
#include "engine/foundation/nv_speed_curve.h"

#include <QSignalSpy>

#include <cmath>
#include <memory>

using namespace pagestest;

namespace {

const QString kPreset = QStringLiteral(
    "(0.0,0.9)(-0.03,0.9)(0.03,0.9)(0.1,0.9)(0.07,0.9)(0.23,0.9)(0.5,7.0)(0.37,7.0)(0.57,7.0)"
    "(0.7,0.4)(0.63,0.4)(0.73,0.4)(0.8,1.0)(0.77,1.0)(0.87,1.0)(1.0,1.0)(0.93,1.0)(1.07,1.0)");

// Whether the engine takes the text as a clip's speed curve.
bool EngineTakes(const QString& text)
{
    // The text has to pass two roads: the plain parse followed by the validator, and the
    // speed-curve parser. A null list from either counts as a refusal. The lists belong to this
    // function, so each answer is kept in a bool before its list is destroyed.
    CNvKeyframeCurveList* raw = NvParseKeyframeCurveText(text);
    const bool valid = raw && NvValidateSpeedCurve(raw);
    CNvKeyframeCurveList::Destroy(raw);
    CNvKeyframeCurveList* parsed = NvParseSpeedCurveText(text);
    const bool parses = parsed != nullptr;
    CNvKeyframeCurveList::Destroy(parsed);
    return valid && parses;
}

// Compares sizes first, since the loop indexes both lists. The fatal assertion leaves only this
// helper, so the calling test carries on after a size mismatch.
void ExpectPointsNear(const QVector<QPointF>& actual, const QVector<QPointF>& expected, double tolerance,
                      const char* what)
{
    ASSERT_EQ(actual.size(), expected.size()) << what;
    for (int i = 0; i < actual.size(); ++i) {
        EXPECT_NEAR(actual[i].x(), expected[i].x(), tolerance) << what << " point " << i;
        EXPECT_NEAR(actual[i].y(), expected[i].y(), tolerance) << what << " point " << i;
    }
}

// The editor in a window of its own, shown at a width, with its emitted texts and statuses.
struct EditorHost
{
    std::unique_ptr<CJNBezierCurveEditor> editor = std::make_unique<CJNBezierCurveEditor>();
    QStringList texts;
    QList<int> statuses;

    // Connects the recorders before the first curve is set and empties them at the end, so a test
    // counts only the signals it causes itself. The lambdas hold this host's address, so a host
    // must stay where it was built. An empty curve gives the flat default: five points at quarters
    // of the width, at 0, 125, 250, 375 and 500 when it is 500 px wide.
    explicit EditorHost(int width, const QString& curve = QString(), bool show = true)
    {
        QObject::connect(editor.get(), &CJNBezierCurveEditor::signalCurveSpeedChange,
                         [this](const QString& text) { texts << text; });
        QObject::connect(editor.get(), &CJNBezierCurveEditor::keyPointIntersectStatus,
                         [this](CJNBezierCurveEditor::IntersectStatus status) { statuses << int(status); });
        editor->resize(width, 120);
        if (show) {
            editor->show();
            // Not an ASSERT, because the fatal form returns from the function and cannot be used
            // in a constructor.
            EXPECT_TRUE(QTest::qWaitForWindowExposed(editor.get()));
        }
        editor->setCurve(curve);
        texts.clear();
        statuses.clear();
    }
    // Rounds to whole pixels, as mouse events need. The index must name an existing point.
    QPoint at(int index) const { return editor->keyPoints().at(index).toPoint(); }
};

// ---------------------------------------------------------------------------------------------------
// Text

TEST(CurveText, ScaleRunsFromTenAtTheTopThroughOneToAFifthAtTheBottom)
{
    // Two straight scales meet at y 60. Above it a pixel is worth 0.15, so y 20 gives 10 - 3 = 7;
    // below it a pixel is worth 0.8 / 60, so y 105 gives 1 - 0.6 = 0.4. Each row is checked in
    // both directions, which keeps the two functions inverse to each other.
    const struct
    {
        double y, speed;
    } rows[] = {{0, 10}, {30, 5.5}, {60, 1}, {90, 0.6}, {120, 0.2}, {67.5, 0.9}, {20, 7}, {105, 0.4}};
    for (const auto& row : rows) {
        EXPECT_NEAR(JNCurveSpeedFromY(row.y), row.speed, 1e-12) << row.y;
        EXPECT_NEAR(JNCurveYFromSpeed(row.speed), row.y, 1e-12) << row.speed;
    }
}

TEST(CurveText, WritesEachPointWithItsHandlesAtAThirdOfTheNeighbouringGaps)
{
    // The gaps are 0.5, a third of which is 0.17 to two decimals. The end points have a neighbour
    // on one side only and use that gap for both handles, so the text runs from -0.17 to 1.17.
    EXPECT_EQ(JNWriteSpeedCurveText({{0, 60}, {250, 60}, {500, 60}}, 1.0 / 500),
              QStringLiteral("(0.00,1.00)(-0.17,1.00)(0.17,1.00)(0.50,1.00)(0.33,1.00)(0.67,1.00)"
                             "(1.00,1.00)(0.83,1.00)(1.17,1.00)"));
    EXPECT_EQ(JNWriteSpeedCurveText({}, 1.0 / 500), QString());
}

TEST(CurveText, PresetGivesSixPointsOverTheWholeWidth)
{
    // Heights follow from the speeds: 0.9 gives 67.5, 7 gives 20, 0.4 gives 105 and 1 gives 60.
    const QVector<QPointF> points = JNReadSpeedCurveText(kPreset, 500);
    ExpectPointsNear(points, {{0, 67.5}, {50, 67.5}, {250, 20}, {350, 105}, {400, 60}, {500, 60}}, 1e-3,
                     "preset");
    // Any x range is stretched over the width.
    const QString doubled = QStringLiteral("(0,1)(0,1)(0,1)(1,2)(1,2)(1,2)(2,1)(2,1)(2,1)");
    // Its handles differ from those of the doubled text even after scaling, so equal results also
    // show that only the key points decide what is read. Both give x 0, 150 and 300.
    const QString single = QStringLiteral("(0,1)(0,1)(0,1)(0.5,2)(1,2)(1,2)(1,1)(1,1)(1,1)");
    ExpectPointsNear(JNReadSpeedCurveText(doubled, 300), JNReadSpeedCurveText(single, 300), 1e-3, "0 … 2");
    EXPECT_EQ(JNReadSpeedCurveText(doubled, 300).last().x(), 300);
}

// One unusable text and the reason shown when its check fails.
struct BadCurveCase
{
    const char* why;
    const char* text;
};

class CurveTextRefusal : public ::testing::TestWithParam<BadCurveCase>
{
};

// Text without a usable curve used to give points of NaN (equal ends, one point) or read past the
// list (no point, a group with one number); now it gives the flat default, and says why.
TEST_P(CurveTextRefusal, GivesTheFlatDefaultAndLogsWhy)
{
    LogRecorder log;
    const QVector<QPointF> points = JNReadSpeedCurveText(QString::fromUtf8(GetParam().text), 400, 5);
    EXPECT_EQ(points, JNDefaultSpeedCurvePoints(400)) << GetParam().why;
    // The comparison above would accept a default that was itself broken, so the numbers are
    // checked on their own.
    for (const QPointF& point : points)
        EXPECT_TRUE(std::isfinite(point.x()) && std::isfinite(point.y()));
    EXPECT_TRUE(log.text().contains(QStringLiteral("flat curve shown"))) << log.text().toStdString();
}

// Key points are the first, fourth and seventh groups, and the malformed groups sit at one of the
// first two, where the reader needs the numbers. Equal end x leaves a range of zero to stretch
// over the width; out of order has its last key point at 0.5 after one at 1.
INSTANTIATE_TEST_SUITE_P(
    Table, CurveTextRefusal,
    ::testing::Values(BadCurveCase{"one key point", "(0.5,1.0)(0.4,1.0)(0.6,1.0)"},
                      BadCurveCase{"no group", "speed"},
                      BadCurveCase{"equal end x", "(0.3,1)(0.2,1)(0.4,1)(0.3,2)(0.2,2)(0.4,2)"},
                      BadCurveCase{"one number", "(0,1)(-0.1,1)(0.1,1)(1)(0.9,1)(1.1,1)"},
                      BadCurveCase{"three numbers", "(0,1,2)(-0.1,1)(0.1,1)(1,1)(0.9,1)(1.1,1)"},
                      BadCurveCase{"not a number", "(0,1)(-0.1,1)(0.1,1)(x,y)(0.9,1)(1.1,1)"},
                      BadCurveCase{"infinite", "(0,1)(-0.1,1)(0.1,1)(inf,1)(0.9,1)(1.1,1)"},
                      BadCurveCase{"not a number (nan)", "(0,nan)(-0.1,1)(0.1,1)(1,1)(0.9,1)(1.1,1)"},
                      BadCurveCase{"out of order", "(0,1)(0,1)(0,1)(1,1)(1,1)(1,1)(0.5,1)(0.5,1)(0.5,1)"},
                      BadCurveCase{"no opening", "0,1)(-0.1,1)(0.1,1)(1,1)(0.9,1)(1.1,1)"}));

// No text is an ordinary state, unlike text that cannot be read, so the same flat default at speed
// 1 comes without a log entry.
TEST(CurveText, EmptyTextGivesTheDefaultSilently)
{
    LogRecorder log;
    EXPECT_EQ(JNReadSpeedCurveText(QString(), 400),
              (QVector<QPointF>{{0, 60}, {100, 60}, {200, 60}, {300, 60}, {400, 60}}));
    EXPECT_TRUE(log.text().isEmpty());
}

TEST(CurveText, SpeedsOutsideTheEnginesRangeComeInsideAndClosePointsGo)
{
    LogRecorder log;
    // The key points are at 0, 0.5, 0.501 and 1. Over 500 px the middle two land at 250 and 250.5,
    // too close to keep both.
    const QVector<QPointF> points =
        JNReadSpeedCurveText(QStringLiteral("(0,40)(0,40)(0,40)(0.5,1)(0.5,1)(0.5,1)(0.501,1)(0.5,1)(0.5,1)"
                                            "(1,0.01)(1,0.01)(1,0.01)"),
                             500, 6);
    ASSERT_EQ(points.size(), 3) << "the point 0.5 px from its neighbour is dropped";
    EXPECT_NEAR(JNCurveSpeedFromY(points[0].y()), 10, 1e-6);
    // The speed 0.01 is raised to 0.1, which is still below the 0.2 at y 120. Reading therefore
    // limits speeds to the engine's range and not to the drawn height.
    EXPECT_NEAR(JNCurveSpeedFromY(points[2].y()), 0.1, 1e-6);
    EXPECT_TRUE(EngineTakes(JNWriteSpeedCurveText(points, 1.0 / 500)));
}

// ---------------------------------------------------------------------------------------------------
// Editor: reading, scale and resizes

TEST(CurveEditor, PresetShowsTheGivenHeightsAndReportsItsText)
{
    EditorHost host(500);
    // The host was built with the default curve and its recorders emptied, so the single text and
    // single status counted below come from this call.
    host.editor->setCurve(kPreset);
    ExpectPointsNear(host.editor->keyPoints(), {{0, 67.5}, {50, 67.5}, {250, 20}, {350, 105}, {400, 60}, {500, 60}},
                     1e-3, "preset");
    EXPECT_EQ(host.editor->loadedPoints(), host.editor->keyPoints());
    ASSERT_EQ(host.texts.size(), 1);
    EXPECT_EQ(host.texts.first(), host.editor->curveText());
    EXPECT_TRUE(host.texts.first().startsWith(QStringLiteral("(0.00,0.90)")));
    EXPECT_TRUE(EngineTakes(host.texts.first()));
    ASSERT_EQ(host.statuses.size(), 1);
    EXPECT_EQ(host.statuses.first(), CJNBezierCurveEditor::EndPointIntersect) << "the time line is at 0";
}

// The scale stayed 1/500 until a resize with a valid old size: a curve laid over another width
// wrote x beyond 1.
TEST(CurveEditor, WritesXPerPixelOfTheWidthTheCurveIsLaidOver)
{
    for (const int width : {300, 800}) {
        // Never shown, so the scale has to be right without a show event. A scale left at 1/500
        // would write the last point of an 800 px curve at x 1.60 and that of a 300 px curve at
        // 0.60.
        EditorHost hidden(width, QString(), false);
        EXPECT_DOUBLE_EQ(hidden.editor->xScale(), 1.0 / width);
        EXPECT_TRUE(hidden.editor->curveText().contains(QStringLiteral("(1.00,1.00)(")))
            << hidden.editor->curveText().toStdString();

        EditorHost shown(width);
        shown.editor->setCurve(kPreset);
        EXPECT_DOUBLE_EQ(shown.editor->xScale(), 1.0 / width);
        EXPECT_TRUE(shown.texts.last().contains(QStringLiteral("(1.00,1.00)(")));
    }
}

// A resize emitted the curve, so every splitter drag re-timed the clip and added undo steps.
TEST(CurveEditor, ResizeRescalesSilently)
{
    EditorHost host(400);
    host.editor->setCurve(kPreset);
    // Puts the line at x 100 of 400, which has to become 200 of 800 because its fraction is what
    // stays.
    host.editor->setCurTimeLinePos(0.25);
    const QVector<QPointF> before = host.editor->keyPoints();
    const QString text = host.editor->curveText();
    // Setting the curve reported a text; it is dropped so that the check after the resize sees
    // only what the resize emits.
    host.texts.clear();

    host.editor->resize(800, 120);
    Pump();
    ASSERT_EQ(host.editor->layoutWidth(), 800);
    for (int i = 0; i < before.size(); ++i) {
        EXPECT_NEAR(host.editor->keyPoints()[i].x(), before[i].x() * 2, 1e-9);
        EXPECT_EQ(host.editor->keyPoints()[i].y(), before[i].y());
        // The loaded points are what a reset goes back to, so they have to be rescaled along with
        // the edited ones.
        EXPECT_NEAR(host.editor->loadedPoints()[i].x(), before[i].x() * 2, 1e-9);
    }
    EXPECT_DOUBLE_EQ(host.editor->lineX(), 200);
    EXPECT_DOUBLE_EQ(host.editor->xScale(), 1.0 / 800);
    EXPECT_TRUE(host.texts.isEmpty()) << "a resize is no edit";
    EXPECT_EQ(host.editor->curveText(), text) << "the same curve in data units";
}

TEST(CurveEditor, ACurveGivenWhileHiddenFollowsTheWidthItIsShownAt)
{
    // Laid out over 100 px first, the middle key point at 0.5 must move from x 50 to 300 once the
    // editor is 600 px wide. Neither the resize nor the show may report a text.
    EditorHost host(100, kPreset, false);
    host.editor->resize(600, 120);
    host.editor->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(host.editor.get()));
    EXPECT_NEAR(host.editor->keyPoints().last().x(), 600, 1e-9);
    EXPECT_NEAR(host.editor->keyPoints()[2].x(), 300, 1e-3);
    EXPECT_TRUE(host.texts.isEmpty());
}

// ---------------------------------------------------------------------------------------------------
// Editor: drags

TEST(CurveEditor, InnerPointsStayBetweenTheirNeighboursAndInsideTheHeight)
{
    EditorHost host(500);
    // The gap is asked of the editor rather than written as a number, so the expected limits
    // follow it.
    const double gap = host.editor->minimumGap();
    EXPECT_GE(gap, 5);
    struct Row
    {
        QPoint to;
        // Point 1 sits between neighbours at x 0 and 250. The first two rows aim past them and
        // past the height, and stop one gap from the neighbour and 5 px from the top or bottom (5
        // and 115 of 120). The last two lie inside the limits and are taken as they are.
        QPointF expected;
    } rows[] = {{{0, -50}, {125 - 125 + gap, 5}},
                {{490, 300}, {250 - gap, 115}},
                {{200, 30}, {200, 30}},
                {{120, 61}, {120, 61}}};
    QPoint held = host.at(1);
    for (const Row& row : rows) {
        host.texts.clear();
        Drag(host.editor.get(), held, row.to);
        const QPointF now = host.editor->keyPoints()[1];
        EXPECT_DOUBLE_EQ(now.x(), std::ceil(row.expected.x())) << row.to.x();
        EXPECT_DOUBLE_EQ(now.y(), row.expected.y()) << row.to.y();
        EXPECT_EQ(host.texts.size(), 1) << "one text per drag";
        EXPECT_FALSE(host.editor->isDragging());
        // The next drag has to start where the point now is, or the press would miss it.
        held = now.toPoint();
    }
}

TEST(CurveEditor, EndPointsMoveOnlyUpAndDown)
{
    EditorHost host(500);
    // The x of the target is ignored: dropping the first point at (100, 30) leaves it at (0, 30),
    // so the curve keeps covering the whole width.
    Drag(host.editor.get(), host.at(0), {100, 30});
    EXPECT_EQ(host.editor->keyPoints().first(), QPointF(0, 30));
    Drag(host.editor.get(), host.at(4), {300, 90});
    EXPECT_EQ(host.editor->keyPoints().last(), QPointF(500, 90));
    EXPECT_EQ(host.texts.size(), 2);
    EXPECT_TRUE(EngineTakes(host.texts.last()));
}

// The last drag position survived a press, so a click on a point after any drag re-emitted the
// unchanged curve.
TEST(CurveEditor, AClickWithoutMovingEmitsNothingAfterAnEarlierDrag)
{
    EditorHost host(500);
    // This drag leaves a last position behind; without it the clicks below would not show whether
    // a press clears it.
    Drag(host.editor.get(), host.at(2), {250, 20});
    ASSERT_EQ(host.texts.size(), 1);
    const QVector<QPointF> points = host.editor->keyPoints();
    for (const int index : {1, 2, 3}) {
        Press(host.editor.get(), host.at(index));
        Release(host.editor.get(), host.at(index));
    }
    EXPECT_EQ(host.texts.size(), 1);
    EXPECT_EQ(host.editor->keyPoints(), points);
}

TEST(CurveEditor, AJitterBelowTheThresholdPutsThePointBack)
{
    EditorHost host(500);
    const QVector<QPointF> points = host.editor->keyPoints();
    // The drag does move the pointer, by 3 px and 4 px, but too little to count as an edit. The
    // points must equal the old ones exactly, not just nearly.
    Drag(host.editor.get(), host.at(1), host.at(1) + QPoint(3, -4));
    EXPECT_TRUE(host.texts.isEmpty());
    EXPECT_EQ(host.editor->keyPoints(), points);
}

TEST(CurveEditor, HidingMidDragRecordsNothing)
{
    EditorHost host(500);
    const QVector<QPointF> points = host.editor->keyPoints();
    Press(host.editor.get(), host.at(2));
    Move(host.editor.get(), {260, 20});
    ASSERT_TRUE(host.editor->isDragging());
    // Hiding ends the drag and puts the point back where it was before the press. The release that
    // follows finds no drag to finish and so must not report a curve.
    host.editor->hide();
    EXPECT_FALSE(host.editor->isDragging());
    EXPECT_EQ(host.editor->keyPoints(), points);
    Release(host.editor.get(), {260, 20});
    EXPECT_TRUE(host.texts.isEmpty());
}

TEST(CurveEditor, TheTimeLinePlacedMidDragLeavesTheHeldPointHeld)
{
    EditorHost host(500);
    Press(host.editor.get(), host.at(2));
    Move(host.editor.get(), {240, 30});
    // Playback moves the time line onto another point meanwhile.
    host.editor->setCurTimeLinePos(375.0 / 500);
    // The selection follows the time line to point 3 (x 375) while point 2 is still held. The
    // moves after this must go by the held point, or point 3 would jump to the pointer.
    ASSERT_EQ(host.editor->selectedIndex(), 3);
    Move(host.editor.get(), {230, 20});
    Release(host.editor.get(), {230, 20});
    EXPECT_EQ(host.editor->keyPoints()[2], QPointF(230, 20));
    EXPECT_EQ(host.editor->keyPoints()[3], QPointF(375, 60));
    EXPECT_EQ(host.texts.size(), 1);
}

TEST(CurveEditor, PressAndMoveOffThePointsMoveOnlyTheTimeLine)
{
    EditorHost host(500);
    QList<double> fractions;
    QObject::connect(host.editor.get(), &CJNBezierCurveEditor::signalCurtimeLinePos,
                     [&](double f) { fractions << f; });
    const QVector<QPointF> points = host.editor->keyPoints();
    // The nearest key points are at x 0 and 125, so this press takes hold of none. It reports 60 /
    // 500; the move to x 600 is beyond the right edge and is held to 1.0, and the release adds no
    // third report.
    Press(host.editor.get(), {60, 100});
    Move(host.editor.get(), {600, 100});
    Release(host.editor.get(), {600, 100});
    EXPECT_EQ(host.editor->keyPoints(), points);
    EXPECT_TRUE(host.texts.isEmpty());
    EXPECT_EQ(fractions, (QList<double>{60.0 / 500, 1.0}));
    EXPECT_EQ(host.statuses.last(), CJNBezierCurveEditor::EndPointIntersect);
}

// Inner points only the drag margin apart wrote the same x at widths above 500 (0.496 and 0.501
// are both "0.50"), and the engine refused the curve.
TEST(CurveEditor, NeighboursStayFarEnoughApartToWriteDifferentX)
{
    EditorHost host(1000);
    // Two drags are needed to reach 496: going there straight from 500 is a move of 4 px, small
    // enough to be put back as jitter.
    Drag(host.editor.get(), host.at(2), {470, 60});
    Drag(host.editor.get(), host.at(2), {496, 60});
    ASSERT_EQ(host.editor->keyPoints()[2].x(), 496);
    // Aims 5 px from point 2, which at this width is only 0.005. Two decimals step by 10 px here,
    // so the gap has to be wider than the 5 px for the two x values to be written differently.
    Drag(host.editor.get(), host.at(3), {496 + 5, 60});
    EXPECT_GE(host.editor->keyPoints()[3].x() - 496, host.editor->minimumGap());
    ASSERT_EQ(host.texts.size(), 3);
    EXPECT_TRUE(EngineTakes(host.texts.last())) << host.texts.last().toStdString();

    // Nor can a point be added that close to another.
    const int before = host.editor->keyPoints().size();
    // x 490 is 6 px from the point at 496, so the add is refused and the point count stays.
    host.editor->setCurTimeLinePos(490.0 / 1000);
    host.editor->addKeyPointAtLine();
    EXPECT_EQ(host.editor->keyPoints().size(), before);
    EXPECT_TRUE(EngineTakes(host.texts.last()));
}

// ---------------------------------------------------------------------------------------------------
// Editor: add, delete, reset and the status

TEST(CurveEditor, StatusFollowsTheTimeLine)
{
    EditorHost host(500);
    // Over 500 px the default points are at 0, 125, 250, 375 and 500. The fraction 0.254 is x 127,
    // 2 px from a point, and still counts as on it; 0.1 and 0.6 are x 50 and 300, far from any.
    const struct
    {
        double fraction;
        int status;
    } rows[] = {{0, CJNBezierCurveEditor::EndPointIntersect}, {1, CJNBezierCurveEditor::EndPointIntersect},
                {0.25, CJNBezierCurveEditor::KeyPointIntersect}, {0.254, CJNBezierCurveEditor::KeyPointIntersect},
                {0.1, CJNBezierCurveEditor::NoIntersect}, {0.6, CJNBezierCurveEditor::NoIntersect}};
    for (const auto& row : rows) {
        host.editor->setCurTimeLinePos(row.fraction);
        ASSERT_FALSE(host.statuses.isEmpty());
        EXPECT_EQ(host.statuses.last(), row.status) << row.fraction;
    }
    EXPECT_TRUE(host.texts.isEmpty());
}

TEST(CurveEditor, AddPutsAPointOnTheDrawnCurveDeleteTakesItResetRestores)
{
    EditorHost host(500, kPreset);
    const QVector<QPointF> loaded = host.editor->keyPoints();

    host.editor->setCurTimeLinePos(0.3); // x 150, on the rising segment from (50, 67.5) to (250, 20)
    host.editor->addKeyPointAtLine();
    ASSERT_EQ(host.editor->keyPoints().size(), 7);
    // The new point goes between those at x 50 and 250, so it takes index 2 and the later ones
    // move up by one.
    const QPointF added = host.editor->keyPoints()[2];
    EXPECT_EQ(added.x(), 150);
    EXPECT_GT(added.y(), 20);
    EXPECT_LT(added.y(), 67.5);
    // The segment is symmetric about its middle, so its middle lies half-way up (within a sample).
    EXPECT_NEAR(added.y(), (67.5 + 20) / 2, 2);
    EXPECT_EQ(host.statuses.last(), CJNBezierCurveEditor::KeyPointIntersect);
    EXPECT_TRUE(host.editor->isPointAtLine());
    ASSERT_EQ(host.texts.size(), 1);
    EXPECT_TRUE(EngineTakes(host.texts.last()));

    host.editor->deleteKeyPointAtLine();
    ExpectPointsNear(host.editor->keyPoints(), loaded, 1e-9, "after delete");
    EXPECT_EQ(host.statuses.last(), CJNBezierCurveEditor::NoIntersect);
    EXPECT_EQ(host.texts.size(), 2);

    // Index 3 is the preset's point at (350, 105) again, now that the added one is gone.
    Drag(host.editor.get(), host.at(3), {300, 110});
    ASSERT_NE(host.editor->keyPoints(), loaded);
    host.editor->resetCurve();
    // Reset returns to the curve given by setCurve, whatever was added, deleted or dragged since.
    // The time line is still at x 150, where that curve has no point, hence the status below.
    EXPECT_EQ(host.editor->keyPoints(), loaded);
    EXPECT_EQ(host.statuses.last(), CJNBezierCurveEditor::NoIntersect);
    EXPECT_EQ(host.texts.last(), JNWriteSpeedCurveText(loaded, 1.0 / 500));
}

TEST(CurveEditor, AddAtOrBeyondTheLastPointAndDeleteOfAnEndChangeNothing)
{
    EditorHost host(500);
    const QVector<QPointF> points = host.editor->keyPoints();
    host.editor->setCurTimeLinePos(1);
    host.editor->addKeyPointAtLine();
    EXPECT_EQ(host.editor->keyPoints(), points);
    EXPECT_EQ(host.texts.size(), 1) << "the unchanged curve is still reported";
    // The end points hold the curve to the full width, so deleting with the line on either of them
    // is refused.
    for (const double fraction : {0.0, 1.0}) {
        host.editor->setCurTimeLinePos(fraction);
        host.editor->deleteKeyPointAtLine();
        EXPECT_EQ(host.editor->keyPoints(), points) << "an end point stays";
    }
    // x 50 lies between points, so there is nothing to delete.
    host.editor->setCurTimeLinePos(0.1);
    host.editor->deleteKeyPointAtLine();
    EXPECT_EQ(host.editor->keyPoints(), points);
}

// ---------------------------------------------------------------------------------------------------
// Through the clip, with undo

class CurveEditorOnClip : public PagesTest
{
public:
    void SetUp() override
    {
        PagesTest::SetUp();
        // A fatal failure or a skip in the base set-up only returns from that function, so it has
        // to be asked for here before the timeline is used.
        if (HasFatalFailure() || IsSkipped())
            return;
        ASSERT_NE(AddVideo(main, 0, 2 * vantrel::test::kSecond), nullptr);
    }
    // Looked up anew on each call, so it gives null once the clip is removed instead of a stale
    // pointer.
    CJNClip* Clip() const { return MainClip(); }

    // The speed panel's part: a curve from the editor goes to the clip and is one step.
    void Wire(CJNBezierCurveEditor* editor)
    {
        // The recorder is the connection's context object, so the connection ends with it. The
        // clip is changed first and the step recorded after, so that the step holds the new curve;
        // with no clip, neither happens.
        QObject::connect(editor, &CJNBezierCurveEditor::signalCurveSpeedChange, &recorder,
                         [this](const QString& text) {
                             if (CJNClip* clip = Clip()) {
                                 EXPECT_TRUE(clip->changeCurvesVariableSpeed(text, true)) << text.toStdString();
                                 recorder.speedChanged();
                             }
                         });
    }

    SnapshotRecorder recorder;
};

TEST_F(CurveEditorOnClip, EmittedTextReadsBackFromTheClipToTheSamePointsAndText)
{
    EditorHost host(500, kPreset);
    // Two texts are tried: the preset as the editor writes it, and one with a dragged point and a
    // point added at x 425, whose height falls on no round speed.
    std::vector<QString> texts{host.editor->curveText()};
    Drag(host.editor.get(), host.at(2), {230, 10});
    host.editor->setCurTimeLinePos(0.85);
    host.editor->addKeyPointAtLine();
    texts.push_back(host.texts.last());
    for (const QString& text : texts) {
        ASSERT_TRUE(EngineTakes(text)) << text.toStdString();
        ASSERT_TRUE(Clip()->changeCurvesVariableSpeed(text, true));
        EXPECT_TRUE(Clip()->isCurveSpeed());
        const QString stored = Clip()->getCurvesSpeedString();
        ASSERT_FALSE(stored.isEmpty());
        EditorHost reader(500, stored);
        // Compared with the points read from the text, not with the editor's own, because two
        // decimals of speed may shift a height slightly.
        ExpectPointsNear(reader.editor->keyPoints(), JNReadSpeedCurveText(text, 500), 1e-3, "read back");
        // Writing what was read gives the same text, so showing a clip's curve again does not
        // drift.
        EXPECT_EQ(reader.editor->curveText(), text);
    }
}

TEST_F(CurveEditorOnClip, EachGestureIsOneStepThatUndoAndRedoWalk)
{
    EditorHost host(500, kPreset);
    // The curve is put on the clip and saved before the editor is wired, so undoing the first
    // gesture has a state with this curve to return to.
    ASSERT_TRUE(Clip()->changeCurvesVariableSpeed(host.editor->curveText(), true));
    Manager().saveCurrentOperation(QStringLiteral("curve applied"));
    Wire(host.editor.get());

    // Moving the time line or clicking a point without moving it is no step.
    ModelState before = ModelState::of(timeline);
    host.editor->setCurTimeLinePos(0.3);
    Press(host.editor.get(), {30, 100});
    Release(host.editor.get(), {30, 100});
    Press(host.editor.get(), host.at(2));
    Release(host.editor.get(), host.at(2));
    ExpectUnchanged(before, timeline, "time line and click");

    // The order matters: the delete takes the point the add made at x 300, and the reset has
    // earlier edits to take back. Positions are read when each gesture runs, since the ones before
    // it move the points.
    const std::vector<std::function<void()>> gestures = {
        [&] { Drag(host.editor.get(), host.at(2), {240, 40}); },
        [&] {
            host.editor->setCurTimeLinePos(0.6);
            host.editor->addKeyPointAtLine();
        },
        [&] {
            host.editor->setCurTimeLinePos(0.6);
            host.editor->deleteKeyPointAtLine();
        },
        [&] { host.editor->resetCurve(); },
    };
    for (size_t i = 0; i < gestures.size(); ++i) {
        SCOPED_TRACE(i);
        before = ModelState::of(timeline);
        // What the panel shows of a curve is what its text holds (speeds to two decimals).
        const QVector<QPointF> pointsBefore = JNReadSpeedCurveText(host.editor->curveText(), 500);
        gestures[i]();
        ExpectOneStep(before, QStringLiteral("speed change"), recorder.names);
        const QString after = StableDump(timeline);
        const QVector<QPointF> pointsAfter = JNReadSpeedCurveText(host.editor->curveText(), 500);

        ASSERT_FALSE(Manager().undo().isEmpty());
        EXPECT_EQ(StableDump(timeline), before.dump);
        // The panel shows the clip's curve again, as the speed panel gives it.
        EditorHost shown(500, Clip()->getCurvesSpeedString());
        ExpectPointsNear(shown.editor->keyPoints(), pointsBefore, 1e-3, "after undo");
        // Besides being checked, the redo brings the clip back in line with the host's editor,
        // from which the next gesture starts.
        ASSERT_FALSE(Manager().redo().isEmpty());
        EXPECT_EQ(StableDump(timeline), after);
        EditorHost redone(500, Clip()->getCurvesSpeedString());
        ExpectPointsNear(redone.editor->keyPoints(), pointsAfter, 1e-3, "after redo");
    }
}

TEST_F(CurveEditorOnClip, AClipDeletedWhileShownIsLeftAloneAndNothingBreaks)
{
    EditorHost host(500, kPreset);
    Wire(host.editor.get());
    main->removeClip(0, false);
    ASSERT_EQ(Clip(), nullptr);
    // Taken after the removal, so the comparison covers only the drag and the reset. The editor
    // still holds its curve and emits texts, and the wired handler finds no clip and records no
    // step.
    const ModelState before = ModelState::of(timeline);
    Drag(host.editor.get(), host.at(2), {240, 40});
    host.editor->resetCurve();
    ExpectUnchanged(before, timeline, "no clip");
}

} // namespace
