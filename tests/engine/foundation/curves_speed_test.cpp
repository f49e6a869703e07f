// Variable-speed curves: parsing and validation of the application's text form, areas against
// brute-force integration of the speed, the area → position inverse, text output and the ramp map.

#include "engine/foundation/nv_keyframe_curve.h"
#include "engine/foundation/nv_speed_curve.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>

namespace {

const char* const kPreset =
    "(0.0,5.3)(-0.13,5.3)(0.13,5.3)(0.4,5.3)(0.27,5.3)(0.42,5.3)(0.45,0.5)(0.43,0.5)(0.48,0.5)";

// A curve made from the application's text, as a clip would hold it.
bool MakeCurve(const char* text, CNvClipSpeedCurve* curve)
{
    CNvKeyframeCurveList* list = NvParseSpeedCurveText(QString::fromUtf8(text));
    return list && curve->ComputeSegmentAreas(list);
}

// ∫ speed dx from x0 to x by the midpoint rule on the curve's own evaluation.
double IntegrateSpeed(const CNvKeyframeCurveList* list, double x0, double x)
{
    const int n = 20000;
    const double h = (x - x0) / n;
    double sum = 0;
    for (int i = 0; i < n; ++i)
        sum += CNvKeyframeCurveList::ValueAt(list, x0 + (i + 0.5) * h);
    return sum * h;
}

TEST(CurvesSpeed, PresetParsesAndConstantSpeedSpansTen)
{
    CNvKeyframeCurveList* list = NvParseSpeedCurveText(QString::fromUtf8(kPreset));
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(CNvKeyframeCurveList::GetKeyCount(list), 3);
    CNvKeyframeCurveList::Destroy(list);

    CNvKeyframeCurveList* constant =
        NvParseSpeedCurveText(QStringLiteral("(0,2)(0,2)(0.3,2)(0.5,2)(0.4,2)(0.6,2)(1,2)(0.8,2)(1,2)"));
    ASSERT_NE(constant, nullptr);
    EXPECT_DOUBLE_EQ(CNvKeyframeCurveList::First(constant)->x, 0);
    EXPECT_DOUBLE_EQ(CNvKeyframeCurveList::Last(constant)->x, 10);
    EXPECT_NEAR(CNvKeyframeCurveList::First(constant)->next->x, 5, 1e-12);
    CNvKeyframeCurveList::Destroy(constant);
}

struct ValidityCase
{
    const char* text;
    bool accepted;
};

class CurvesSpeedValidity : public ::testing::TestWithParam<ValidityCase>
{
};

TEST_P(CurvesSpeedValidity, ParseAcceptsOnlyUsableCurves)
{
    CNvKeyframeCurveList* list = NvParseSpeedCurveText(QString::fromUtf8(GetParam().text));
    EXPECT_EQ(list != nullptr, GetParam().accepted) << GetParam().text;
    CNvKeyframeCurveList::Destroy(list);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CurvesSpeedValidity,
    ::testing::Values(ValidityCase{"(0,0.1)(0,0.1)(0.3,0.1)(1,10)(0.7,10)(1,10)", true},  // the limits
                      ValidityCase{"(0,0.05)(0,0.05)(0.3,0.05)(1,1)(0.7,1)(1,1)", false}, // too slow
                      ValidityCase{"(0,1)(0,1)(0.3,1)(1,10.5)(0.7,10.5)(1,10.5)", false}, // too fast
                      ValidityCase{"(0,1)(0,1)(0.3,1)", false},                           // one key
                      ValidityCase{"", false},
                      ValidityCase{"(0,1)(0,1)(0.3,1)(0,2)(0,2)(0,2)", false}, // duplicate positions
                      // Handles crossing in x between keys.
                      ValidityCase{"(0,1)(0,1)(0.8,1)(1,1)(0.2,1)(1,1)", false},
                      // Keys fine, but the handles pull the speed below 0.1 between them.
                      ValidityCase{"(0,0.2)(0,0.2)(0.3,0.02)(1,0.2)(0.7,0.02)(1,0.2)", false},
                      ValidityCase{"(0,0.2)(0,0.2)(0.3,0.15)(1,0.2)(0.7,0.15)(1,0.2)", true},
                      ValidityCase{"(0,1)(0,1)(0.3,1)(1,nan)(0.7,1)(1,1)", false}));

TEST(CurvesSpeed, AreasMatchIntegrationOfTheSpeed)
{
    CNvClipSpeedCurve curve;
    ASSERT_TRUE(MakeCurve(kPreset, &curve));
    const CNvKeyframeCurveList* keys = curve.Keys();
    const double x0 = curve.X0(), x1 = curve.X1();
    EXPECT_EQ(curve.AreaAt(x0), 0);
    EXPECT_DOUBLE_EQ(curve.AreaAt(x1), curve.TotalArea());
    // At an interior key: the sum of the segments before it.
    const SNvKeyframeCurveKey* mid = CNvKeyframeCurveList::First(keys)->next;
    EXPECT_NEAR(curve.AreaAt(mid->x), IntegrateSpeed(keys, x0, mid->x), 1e-4);
    for (int i = 1; i <= 9; ++i) {
        const double x = x0 + (x1 - x0) * i / 10.0;
        EXPECT_NEAR(curve.AreaAt(x), IntegrateSpeed(keys, x0, x), 1e-4 * curve.TotalArea()) << "x " << x;
    }
    // Positions outside the curve are clamped to its ends.
    EXPECT_EQ(curve.AreaAt(x0 - 3), 0);
    EXPECT_DOUBLE_EQ(curve.AreaAt(x1 + 3), curve.TotalArea());
    EXPECT_EQ(curve.AreaAt(NAN), -1);
}

TEST(CurvesSpeed, PositionForAreaInvertsAreaAt)
{
    std::mt19937 rng(31);
    std::uniform_real_distribution<double> speed(0.2, 9.5);
    std::uniform_real_distribution<double> reach(0.05, 0.45);
    for (int c = 0; c < 40; ++c) {
        // Random keys with handles inside their segments and speeds kept well inside the limits.
        QString text;
        const int keys = 2 + c % 4;
        for (int k = 0; k < keys; ++k) {
            const double x = double(k) / (keys - 1);
            const double y = speed(rng);
            const double w = 1.0 / (keys - 1);
            text += QStringLiteral("(%1,%2)(%3,%2)(%4,%2)").arg(x).arg(y).arg(x - reach(rng) * w).arg(x + reach(rng) * w);
        }
        CNvClipSpeedCurve curve;
        ASSERT_TRUE(MakeCurve(text.toUtf8().constData(), &curve)) << text.toStdString();
        const double x0 = curve.X0(), x1 = curve.X1();
        for (int i = 0; i <= 50; ++i) {
            const double x = x0 + (x1 - x0) * i / 50.0;
            const double area = curve.AreaAt(x);
            EXPECT_NEAR(curve.PositionForArea(area), x - x0, 1e-5) << text.toStdString() << " x " << x;
        }
        EXPECT_DOUBLE_EQ(curve.PositionForArea(curve.TotalArea() * 1.5), x1 - x0);
        EXPECT_DOUBLE_EQ(curve.PositionForArea(curve.TotalArea()), x1 - x0);
    }
}

TEST(CurvesSpeed, UncomputedCurves)
{
    CNvClipSpeedCurve empty;
    EXPECT_EQ(empty.AreaAt(0), -1);
    EXPECT_EQ(empty.TotalArea(), 0);
    EXPECT_EQ(empty.PositionForArea(1), 0);
    EXPECT_TRUE(empty.ToText().isEmpty());
    CNvMap<double, double> map;
    EXPECT_FALSE(empty.BuildRampMap(&map, 0));

    // Keys of equal x collapse table entries: not computed.
    CNvKeyframeCurveList* list = CNvKeyframeCurveList::Create();
    const double a[2] = {1, 1}, b[2] = {1, 2}, c[2] = {2, 2};
    CNvKeyframeCurveList::AddKey(list, a, a, a);
    CNvKeyframeCurveList::AddKey(list, b, b, b);
    CNvKeyframeCurveList::AddKey(list, c, c, c);
    CNvClipSpeedCurve duplicate;
    EXPECT_FALSE(duplicate.ComputeSegmentAreas(list));
    EXPECT_EQ(duplicate.AreaAt(1.5), -1);
    EXPECT_EQ(duplicate.TotalArea(), 0);
}

TEST(CurvesSpeed, ToTextOfAConstantSpeedPrintsEnginePositions)
{
    CNvClipSpeedCurve curve;
    ASSERT_TRUE(MakeCurve("(0,1)(0,1)(0.33,1)(1,1)(0.67,1)(1,1)", &curve));
    EXPECT_EQ(curve.ToText(), QStringLiteral("(0.0000000000,1.0000000000)(0.0000000000,1.0000000000)"
                                             "(3.3000000000,1.0000000000)(10.0000000000,1.0000000000)"
                                             "(6.7000000000,1.0000000000)(10.0000000000,1.0000000000)"));
}

TEST(CurvesSpeed, ToTextRoundTripsThroughTheParser)
{
    // Text → engine form → text → engine form gives the same curve.
    CNvClipSpeedCurve curve;
    ASSERT_TRUE(MakeCurve(kPreset, &curve));
    const QString text = curve.ToText();
    ASSERT_FALSE(text.isEmpty());
    CNvClipSpeedCurve again;
    ASSERT_TRUE(MakeCurve(text.toUtf8().constData(), &again));
    EXPECT_NEAR(again.TotalArea(), curve.TotalArea(), 1e-6 * curve.TotalArea());
    EXPECT_EQ(CNvKeyframeCurveList::GetKeyCount(again.Keys()), CNvKeyframeCurveList::GetKeyCount(curve.Keys()));
    EXPECT_NEAR(again.X1() - again.X0(), curve.X1() - curve.X0(), 1e-6);
}

TEST(CurvesSpeed, CopyIsIndependent)
{
    CNvClipSpeedCurve curve;
    ASSERT_TRUE(MakeCurve(kPreset, &curve));
    CNvClipSpeedCurve copy(curve);
    EXPECT_NE(copy.Keys(), curve.Keys());
    EXPECT_EQ(copy.TotalArea(), curve.TotalArea());
    curve.Reset();
    EXPECT_EQ(curve.TotalArea(), 0);
    EXPECT_GT(copy.TotalArea(), 0);
    EXPECT_NEAR(copy.PositionForArea(copy.AreaAt(3)), 3, 1e-5);
}

TEST(CurvesSpeed, RampMapNeverGoesBelowTheSlowestSpeed)
{
    // Falls from 5 to 0.1 almost at once: a linear ramp keeping the area would go negative.
    CNvClipSpeedCurve curve;
    ASSERT_TRUE(MakeCurve("(0,5)(0,5)(0.02,0.1)(1,0.1)(0.5,0.1)(1,0.1)", &curve));
    CNvMap<double, double> map;
    ASSERT_TRUE(curve.BuildRampMap(&map, 0));
    EXPECT_EQ(map.size(), 3); // start, the 0.1 breakpoint, end
    EXPECT_EQ(map.first(), 5);
    for (auto it = map.cbegin(); it != map.cend(); ++it)
        EXPECT_GE(it.value(), 0.1) << "at " << it.key();
    EXPECT_DOUBLE_EQ(map.lastKey(), curve.X1() - curve.X0());
    // The profile keeps the curve's area.
    double area = 0;
    for (auto it = map.cbegin(); std::next(it) != map.cend(); ++it)
        area += (std::next(it).key() - it.key()) * (it.value() + std::next(it).value()) / 2;
    EXPECT_NEAR(area, curve.TotalArea(), 1e-9 * curve.TotalArea());
}

TEST(CurvesSpeed, RampMapCorrectsDriftOnlyWithAStep)
{
    // After the first segment the linear ramp ends far from the second key's speed.
    const char* text = "(0,1)(0,1)(0.3,4)(0.5,1)(0.4,4)(0.6,1)(1,3)(0.8,3)(1,3)";
    CNvClipSpeedCurve curve;
    ASSERT_TRUE(MakeCurve(text, &curve));
    CNvMap<double, double> plain, corrected;
    ASSERT_TRUE(curve.BuildRampMap(&plain, 0));
    EXPECT_EQ(plain.size(), 3);
    const double step = 0.001;
    ASSERT_TRUE(curve.BuildRampMap(&corrected, step));
    EXPECT_EQ(corrected.size(), 4);
    const double mid = CNvKeyframeCurveList::First(curve.Keys())->next->x - curve.X0();
    ASSERT_TRUE(corrected.contains(mid + 10 * step));
    EXPECT_DOUBLE_EQ(corrected.value(mid + 10 * step), 1); // back to the key's speed
}

} // namespace
